// End to end on a real X server (Xvfb, the xcb platform): the program's window with its own
// dialogs, driven by mouse and keyboard events, measures from the torvex-instrument program on
// a pseudo-terminal and saves the run through the real save dialog.
#include "app/MainForm.h"
#include "comm/CommX.h"
#include "platform/TextFile.h"
#include "platform/widgets/Guard.h"
#include "platform/widgets/QtOperatorDialogs.h"
#include "platform/widgets/SpinEdit.h"
#include "tests/support/QtTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        char pattern[] = "/tmp/torvex-e2e-XXXXXX";
        folder = mkdtemp(pattern);
        link = folder / "com1";
        // Three readings and the end marker, sent as soon as the command arrives.
        instrument.start(
            QString::fromLocal8Bit(TORVEX_INSTRUMENT),
            {"--link", QString::fromStdString(link.string()), "--fast", "--values", "1.5,2,2.25"});
        ASSERT_TRUE(instrument.waitForReadyRead(10000)) << "torvex-instrument did not start";
        ASSERT_TRUE(fs::exists(link));
        setenv("TORVEX_COM1", link.c_str(), 1);
    }

    void TearDown() override {
        instrument.terminate();
        instrument.waitForFinished(5000);
        unsetenv("TORVEX_COM1");
        fs::remove_all(folder);
    }

    fs::path folder;
    fs::path link;
    QProcess instrument;
};

TEST_F(EndToEnd, MeasureAndSaveThroughTheWindow) {
    QtOperatorDialogs dialogs;
    const ScopedGuardDialogs errorBoxes(dialogs);
    TForm1 form(dialogs);
    dialogs.SetOwner(&form);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    // The operator clicks the start button: the run's nested loop returns when it has ended.
    // Three readings for the hundred asked for: the run says so in a notice, with its values.
    std::string notice;
    std::string noticeCaption;
    WhenModalShown([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            notice = box->text().toStdString();
            noticeCaption = box->windowTitle().toStdString();
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(notice, "受信データ数が要求と異なります（受信 3 個／要求 100 個）");
    EXPECT_EQ(noticeCaption, "TORVEX　Sampling Program"); // as the window, not the file name
    EXPECT_EQ(form.Label22->text().toStdString(), "3");
    EXPECT_EQ(form.Label16->text().toStdString(), "1.91666666666667");
    EXPECT_EQ(form.Label17->text().toStdString(), "0.311804782231162");
    ASSERT_TRUE(form.Save1->isEnabled());

    // F5 with the run unsaved asks first; Esc in the real box is Cancel: no run, data kept.
    std::string caption;
    bool cancelShown = false;
    WhenModalShown([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            caption = box->windowTitle().toStdString();
            cancelShown = box->button(QMessageBox::Cancel) != nullptr;
            QTest::keyClick(box, Qt::Key_Escape);
        }
    });
    QTest::keyClick(&form, Qt::Key_F5);
    QTRY_VERIFY(!caption.empty());
    EXPECT_EQ(caption, "保存確認");
    EXPECT_TRUE(cancelShown);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(form.Button1->text().toStdString(), "測定開始");
    EXPECT_EQ(form.Label22->text().toStdString(), "3");
    EXPECT_EQ(form.Label16->text().toStdString(), "1.91666666666667");
    EXPECT_FALSE(form.Run.DataSaved);

    // File > Save from the keyboard; the name is typed into the real save dialog.
    const std::string name = (folder / "run1").string();
    bool dialogSeen = false;
    WhenModalShown([&](QWidget* modal) {
        // A failed check below must not leave the test blocked behind the dialog.
        const auto closeAnyway = qScopeGuard([modal] {
            if (modal->isVisible())
                modal->close();
        });
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialogSeen = true;
        auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(nameEdit, nullptr);
        // Set rather than typed: typing a path opens the completer's list, which takes Enter.
        nameEdit->setText(QString::fromStdString(name));
        QTest::keyClick(nameEdit, Qt::Key_Return);
    });
    QTest::keyClick(&form, Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(form.File1->isVisible());
    QTest::keyClick(form.File1, Qt::Key_S);
    QTRY_VERIFY(fs::exists(name + ".std"));
    EXPECT_TRUE(dialogSeen);

    EXPECT_EQ(ReadBytes(name + ".csv"),
              ToCodePage932("μｓ , Value\r\n5000,1.5\r\n10000,2\r\n15000,2.25\r\n"));
    EXPECT_EQ(ReadBytes(name + ".std"),
              ToCodePage932("平 均 値 1.91666666666667\r\n標準偏差 0.311804782231162\r\n"));
    EXPECT_TRUE(form.Run.DataSaved);

    // File > Exit: the data is saved, so the window closes without a question.
    QTest::keyClick(&form, Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(form.File1->isVisible());
    QTest::keyClick(form.File1, Qt::Key_X);
    QTRY_VERIFY(!form.isVisible());
    EXPECT_EQ(form.CommX1->Handle(), 0xFFFFFFFFu);
}

} // namespace
