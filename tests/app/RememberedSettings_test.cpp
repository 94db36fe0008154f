// Settings kept between sessions: the file in a temporary config folder, and the window
// restoring them through its controls' handlers.
#include "app/PlotWindow.h"
#include "app/RememberedSettings.h"
#include "app/RunHistory.h"
#include "comm/CommX.h"
#include "platform/ConfigFile.h"
#include "tests/app/MainFormFixture.h"
#include "tests/support/ConfigFolderTest.h"
#include "tests/support/OrdinaryUser.h"

#include <QAction>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <sys/stat.h>

namespace {

class ConfigFolder : public ConfigFolderTest {
protected:
    // Puts raw text where the settings are loaded from, so a test can hand in damaged values. The
    // folder is made first because a fresh config folder may lack it, and making it twice does no
    // harm.
    void WriteFile(const std::string& text) {
        std::filesystem::create_directories(dir / "torvex");
        Write(Path("torvex/torvex.conf"), text);
    }
};

using RememberedSettingsFile = ConfigFolder;

TEST_F(RememberedSettingsFile, NoFileGivesTheStartUpValues) {
    EXPECT_FALSE(HasRememberedSettings());
    EXPECT_EQ(LoadRememberedSettings(), RememberedSettings{});
}

TEST_F(RememberedSettingsFile, WhatIsSavedComesBack) {
    RememberedSettings saved;
    saved.port = "COM4";
    saved.microsecond = true;
    saved.interval = 250;
    saved.count = 1500;
    saved.speed = "0.04";
    saved.conversion = "電圧";
    saved.correction = -99;
    // The folder has to exist: a saved folder that is gone comes back as the start-up value, as a
    // later test shows.
    saved.saveFolder = dir.string();
    saved.saveName = "測定 1.csv";
    // The length is given because the bytes contain a zero; without it the array would end after
    // four of them.
    saved.graphGeometry = QByteArray("\x01\xd9\xd0\xcb\x00\x03", 6);
    saved.graphOpen = true;
    SaveRememberedSettings(saved);
    EXPECT_TRUE(std::filesystem::exists(Path("torvex/torvex.conf")));
    EXPECT_TRUE(HasRememberedSettings());
    EXPECT_EQ(LoadRememberedSettings(), saved);

    ForgetRememberedSettings();
    EXPECT_FALSE(HasRememberedSettings());
}

TEST_F(RememberedSettingsFile, JournalLimitsAreKeptInTheSettingsFile) {
    JournalLimits limits;
    limits.MaxAgeDays = 30;
    // The file keeps this limit in megabytes while the struct holds bytes, so the test takes a
    // whole number of them.
    limits.MaxTotalBytes = 10 * 1024 * 1024;
    StoreJournalLimits(limits);
    EXPECT_TRUE(std::filesystem::exists(Path("torvex/torvex.conf")));
    const JournalLimits back = StoredJournalLimits();
    EXPECT_EQ(back.MaxAgeDays, 30);
    EXPECT_EQ(back.MaxTotalBytes, 10 * 1024 * 1024);
}

// A damaged limit would remove the history: it is the default, and the notice says so.
TEST_F(RememberedSettingsFile, DamagedJournalLimitsAreTheDefaultsWithANotice) {
    const JournalLimits defaults;
    // Text, nothing, a negative number, zero and a number beyond a 32-bit int: each is refused,
    // whichever of the two limits it stands for.
    for (const char* lines :
         {"MaxAgeDays=abc\n", "MaxAgeDays=\n", "MaxTotalMB=x\n", "MaxTotalMB=-5\n",
          "MaxAgeDays=0\nMaxTotalMB=0\n", "MaxAgeDays=99999999999\n"}) {
        SCOPED_TRACE(lines);
        WriteFile(std::string("[Journal]\n") + lines);
        std::string notice;
        const JournalLimits limits = StoredJournalLimits(&notice);
        EXPECT_EQ(limits.MaxAgeDays, defaults.MaxAgeDays);
        EXPECT_EQ(limits.MaxTotalBytes, defaults.MaxTotalBytes);
        EXPECT_THAT(notice, ::testing::HasSubstr("既定値 (365 日、50 MB)"));
    }
    // A limit that is merely absent is no damage: it takes its default without a notice.
    WriteFile("[Journal]\nMaxAgeDays=30\n");
    std::string notice;
    EXPECT_EQ(StoredJournalLimits(&notice).MaxAgeDays, 30);
    EXPECT_EQ(notice, "");
}

// Each value that no longer fits its box, or is damaged, is the start-up value.
TEST_F(RememberedSettingsFile, ValuesThatNoLongerFitFallBackToTheStartUpValues) {
    // Several values lie just past what is accepted: 1501 where 1500 is kept, and a correction of
    // 100. Each is judged by itself, so the valid Mode=us stays although everything around it
    // falls back.
    WriteFile("[MainWindow]\nPort=COM9\nMode=us\nInterval=300\nCount=1501\nSpeed=fast\n"
              "Conversion=raw\nCorrection=100\nSaveFolder=/no/such/folder\nSaveName=a/b.csv\n"
              "GraphOpen=maybe\n");
    RememberedSettings expected;
    expected.microsecond = true;
    expected.interval = 10; // the interval box on entering the microsecond mode
    EXPECT_EQ(LoadRememberedSettings(), expected);

    WriteFile("[MainWindow]\nMode=ms\nInterval=0\nCount=-5\nSpeed=\nCorrection=x\n");
    EXPECT_EQ(LoadRememberedSettings(), RememberedSettings{});

    WriteFile("[MainWindow]\nSpeed=1e400\n"); // beyond a double
    EXPECT_EQ(LoadRememberedSettings(), RememberedSettings{});

    WriteFile(std::string("\x00\xff[Main\x01Window\n==\n\xfe\xfe", 14));
    EXPECT_EQ(LoadRememberedSettings(), RememberedSettings{});
}

// Builds real windows whose message boxes go to a script, so a test can queue the answers and see
// afterwards what was asked or reported.
class RememberedWindow : public ConfigFolder {
protected:
    RememberedWindow() { TestApp(); }
    // The captions in a fixed order, so the read-outs of two windows, or of one at two times,
    // compare in one step.
    static std::vector<std::string> ReadOuts(const TForm1& form) {
        return {Caption(form.Label8),  Caption(form.Label13), Caption(form.Label14),
                Caption(form.Label19), Caption(form.Label2),  Caption(form.Label3),
                Caption(form.Label24)};
    }
    ScriptedDialogs dialogs;
    // Takes dialogs by name, so it must be declared after it; it is then also destroyed first.
    ScopedGuardDialogs guard{dialogs};
};

TEST_F(RememberedWindow, ANewWindowTakesUpWhereTheLastOneLeftOff) {
    std::vector<std::string> before;
    {
        TForm1 form(dialogs);
        // The mode comes first because entering it sets the interval box to 10, which would
        // overwrite an interval typed earlier.
        form.RadioButton1->click();
        TypeInto(form.SpinEdit2, QStringLiteral("20"));
        TypeInto(form.SpinEdit1, QStringLiteral("150"));
        TypeInto(form.ComboBox1, QStringLiteral("0.5"));
        Choose(form.ComboBox3, QStringLiteral("濃度"));
        TypeInto(form.SpinEdit3, QStringLiteral("-7"));
        TypeInto(form.ComboBox2, QStringLiteral("COM2"));
        // Kept as a folder and a name apart, and joined again when the next window restores them.
        form.SetSaveDialogFileName((dir / "run.csv").string());
        before = ReadOuts(form);
        SaveRememberedSettings(form.Remembered());
    }
    TForm1 form(dialogs);
    // The first window is gone by now, so whatever this one shows can have come only through the
    // file.
    form.Restore(LoadRememberedSettings());
    EXPECT_TRUE(form.RadioButton1->isChecked());
    EXPECT_EQ(form.SpinEdit2->Value(), 20);
    EXPECT_EQ(form.SpinEdit1->Value(), 150);
    EXPECT_EQ(form.ComboBox3->currentText().toStdString(), "濃度");
    EXPECT_EQ(form.SpinEdit3->Value(), -7);
    EXPECT_EQ(form.CommX1->PortNo(), 2);
    EXPECT_EQ(form.SaveDialogFileName(), (dir / "run.csv").string());
    // The read-outs and the settings follow, as they do for typing.
    EXPECT_EQ(ReadOuts(form), before);
    EXPECT_EQ(form.Settings.ModeLetter, "L");
    // In this mode the settings hold scaled values: the interval 20 becomes 2000, and the count
    // 150 below becomes 1500.
    EXPECT_EQ(form.Settings.IntervalText, "2000");
    EXPECT_EQ(form.Settings.CountText, "1500");
    EXPECT_EQ(form.Settings.SpeedText, "0.5");
    EXPECT_EQ(form.Settings.ConvCode, "1");
    EXPECT_NE(form.ComboBox2->toolTip().indexOf(QStringLiteral("/dev/ttyS1")), -1);
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(RememberedWindow, ASettingIsOnFileMomentsAfterItChangesWithoutAnExit) {
    TForm1 form(dialogs);
    // Nothing in this test saves by hand; this call alone makes the form write its changes.
    form.KeepSettingsWritten();
    TypeInto(form.SpinEdit1, QStringLiteral("123"));
    TypeInto(form.ComboBox1, QStringLiteral("2.5"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waiting through qWait keeps the event loop running, so the form gets to write. The deadline
    // ends the loop if it does not, and the check below then fails.
    while (LoadRememberedSettings().count != 123 && std::chrono::steady_clock::now() < deadline)
        QTest::qWait(20);
    EXPECT_EQ(LoadRememberedSettings().count, 123);
    EXPECT_EQ(LoadRememberedSettings().speed, "2.5");
}

// A settings folder that cannot be written (here a file stands where it belongs, which stops
// root too): one notice that names the file, however many changes fail, and the writes go on,
// so that the settings reach the file once it can be written again.
TEST_F(RememberedWindow, SettingsThatCannotBeWrittenAreToldOnceAndWrittenLater) {
    Write(Path("torvex"), "not a folder");
    TForm1 form(dialogs);
    form.KeepSettingsWritten();
    const auto boxes = [&form] {
        return form.findChildren<QMessageBox*>(QStringLiteral("SettingsFailureBox"));
    };
    TypeInto(form.SpinEdit1, QStringLiteral("123"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (boxes().isEmpty() && std::chrono::steady_clock::now() < deadline)
        QTest::qWait(20);
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_NE(boxes().front()->text().indexOf(QString::fromStdString(ConfigFilePath())), -1)
        << boxes().front()->text().toStdString();
    EXPECT_FALSE(boxes().front()->isModal());
    TypeInto(form.SpinEdit1, QStringLiteral("124"));
    QTest::qWait(1000); // the second write, which fails as well
    std::filesystem::remove(Path("torvex"));
    TypeInto(form.SpinEdit1, QStringLiteral("125"));
    while (LoadRememberedSettings().count != 125 && std::chrono::steady_clock::now() < deadline)
        QTest::qWait(20);
    EXPECT_EQ(LoadRememberedSettings().count, 125);
    EXPECT_EQ(boxes().size(), 1);
    EXPECT_TRUE(form.SettingsNoticeGiven());
    EXPECT_TRUE(dialogs.errors.empty());
}

// As an ordinary user (root writes anywhere): a read-only settings folder, or one that cannot be
// made in a read-only config folder, gives the notice with the file and the reason; a writable
// one none.
TEST_F(RememberedSettingsFile, AReadOnlyFolderGivesTheNotice) {
    const struct {
        const char* folder;
        bool made; // the settings' own folder is there, read-only
    } cases[] = {{"a read-only settings folder", true},
                 {"a settings folder that cannot be made", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::filesystem::remove_all(dir / "torvex");
        if (c.made) {
            std::filesystem::create_directories(dir / "torvex");
            ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
            ASSERT_EQ(::chmod((dir / "torvex").c_str(), 0555), 0);
        } else {
            ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        }
        const int readOnly = ordinary_user::Run([] {
            const std::string notice = SaveRememberedSettings(RememberedSettings{});
            if (notice.empty())
                return 1;
            return notice.find(ConfigFilePath()) != std::string::npos &&
                           notice.find("ファイルへのアクセスが拒否されました") != std::string::npos
                       ? 0
                       : 2;
        });
        EXPECT_EQ(readOnly, 0) << "1: no notice, 2: a notice without the file or the reason";
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        if (c.made) {
            ASSERT_EQ(::chmod((dir / "torvex").c_str(), 0755), 0);
        }
        EXPECT_EQ(SaveRememberedSettings(RememberedSettings{}), "");
    }
}

// A speed the window cannot work with (its read-outs overflow) is the start-up one, silently.
TEST_F(RememberedWindow, ASpeedTheWindowCannotTakeIsTheStartUpOneWithoutABox) {
    TForm1 form(dialogs);
    RememberedSettings damaged;
    damaged.count = 20;
    // The first is too large for a double; the second fits in one, but the read-outs worked out
    // from it do not.
    for (const char* speed : {"1e400", "1e308"}) {
        damaged.speed = speed;
        form.Restore(damaged);
        EXPECT_EQ(form.ComboBox1->currentText().toStdString(), "0") << speed;
        EXPECT_EQ(form.Settings.SpeedText, "0") << speed;
    }
    // Only the speed was refused; the count restored along with it stays.
    EXPECT_EQ(form.SpinEdit1->Value(), 20);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();
}

TEST_F(RememberedWindow, TheGraphWindowComesBackWhereItWas) {
    QRect where;
    {
        TForm1 form(dialogs);
        form.show();
        form.Graph1->trigger();
        form.Graph()->move(form.Graph()->pos() + QPoint(40, 30));
        where = form.Graph()->geometry();
        // Quitting closes every window after this one; the graph was open all the same.
        ASSERT_TRUE(form.close());
        form.Graph()->close();
        SaveRememberedSettings(form.Remembered());
        EXPECT_TRUE(LoadRememberedSettings().graphOpen);
    }
    TForm1 form(dialogs);
    form.Restore(LoadRememberedSettings());
    EXPECT_FALSE(form.Graph()->isVisible()); // it follows the main window
    QTest::qWait(1);
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.Graph()->isVisible());
    EXPECT_EQ(form.Graph()->geometry(), where);
}

// With an empty folder the window starts exactly as without remembered settings, and the
// menu item gives back that start from anywhere.
TEST_F(RememberedWindow, DefaultsGiveBackTheStartUpState) {
    TForm1 fresh(dialogs);
    const std::vector<std::string> startUp = ReadOuts(fresh);
    const RememberedSettings startUpValues = fresh.Remembered();
    EXPECT_EQ(startUpValues, RememberedSettings{});

    TForm1 form(dialogs);
    form.RadioButton1->click();
    TypeInto(form.SpinEdit1, QStringLiteral("7"));
    TypeInto(form.ComboBox1, QStringLiteral("1.0"));
    TypeInto(form.ComboBox2, QStringLiteral("COM5"));
    SaveRememberedSettings(form.Remembered());

    dialogs.answers.push_back(DialogResult::No);
    form.Defaults1->trigger();
    EXPECT_TRUE(form.RadioButton1->isChecked());
    EXPECT_TRUE(HasRememberedSettings());

    // An open graph stays open and where it is.
    form.show();
    form.Graph1->trigger();
    const QRect graphPlace = form.Graph()->geometry();
    dialogs.answers.push_back(DialogResult::Yes);
    form.Defaults1->trigger();
    EXPECT_TRUE(form.Graph()->isVisible());
    EXPECT_EQ(form.Graph()->geometry(), graphPlace);
    form.Graph()->close();
    ASSERT_EQ(dialogs.questions.size(), 2u);
    EXPECT_EQ(dialogs.questions[1].caption, "初期設定");
    EXPECT_EQ(ReadOuts(form), startUp);
    RememberedSettings after = form.Remembered();
    after.graphGeometry = {}; // where the graph was left, kept as the operator left it
    EXPECT_EQ(after, startUpValues);
    EXPECT_EQ(form.Settings.CountText, "100");
    EXPECT_EQ(form.CommX1->PortNo(), 1);
    EXPECT_FALSE(HasRememberedSettings());
    EXPECT_TRUE(dialogs.errors.empty());
}

} // namespace
