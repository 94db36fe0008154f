// Whole runs of the window against the simulated instrument on a pseudo-terminal, with the
// operator acting while the run is in progress.
#include "app/PlotView.h"
#include "app/PlotWindow.h"
#include "app/RememberedSettings.h"
#include "comm/CommX.h"
#include "instrument/SimulatedInstrument.h"
#include "measurement/JournalReader.h"
#include "measurement/NumText.h"
#include "tests/app/MainFormFixture.h"
#include "tests/support/PaintCounter.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kClosedHandle = 0xFFFFFFFF;

// Steps the operator takes while the code under test runs its own event loop: each waits
// until its condition holds, then acts, in order.
class OperatorScript {
public:
    OperatorScript() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(5);
    }
    void Then(std::function<bool()> when, std::function<void()> act) {
        steps_.push_back({std::move(when), std::move(act)});
    }
    bool Done() const { return steps_.empty(); }

private:
    struct Step {
        std::function<bool()> when;
        std::function<void()> act;
    };
    void Poll() {
        if (steps_.empty() || running_ || !steps_.front().when())
            return;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        running_ = true;
        step.act();
        running_ = false;
    }

    QTimer timer_;
    std::deque<Step> steps_;
    bool running_ = false;
};

int ShownCount(const TForm1& form) {
    return form.Label22->text().toInt();
}

class MainFormRun : public MainFormTest {
protected:
    static InstrumentOptions Options(bool fast, std::vector<std::string> values = {}) {
        InstrumentOptions options;
        options.fast = fast;
        options.values = std::move(values);
        return options;
    }

    // The instrument on COM1; a fast one sends its whole reply at once.
    void StartInstrument(InstrumentOptions options) {
        instrument = std::make_unique<SimulatedInstrument>(std::move(options));
        instrument->Start();
        setenv("TORVEX_COM1", instrument->SlavePath().c_str(), 1);
    }

    // Ten values at a 10 ms interval, read as fast as they arrive.
    void ShortRunSettings() {
        TypeInto(form->SpinEdit2, QStringLiteral("1"));
        TypeInto(form->SpinEdit1, QStringLiteral("1"));
        TypeInto(form->SpinEdit3, QStringLiteral("-99"));
    }

    void TearDown() override {
        if (instrument)
            instrument->Stop();
        unsetenv("TORVEX_COM1");
    }

    std::unique_ptr<SimulatedInstrument> instrument;
};

const std::vector<std::string> kOneToTen = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};

TEST_F(MainFormRun, RunShowsItsValuesStatisticsAndEnablesSave) {
    StartInstrument(Options(true, kOneToTen));
    ShortRunSettings();
    std::string captionDuringRun;
    OperatorScript script;
    script.Then([&] { return form->RunInProgress(); },
                [&] { captionDuringRun = form->Button1->text().toStdString(); });

    form->Button1->click();

    EXPECT_EQ(captionDuringRun, "測定中");
    EXPECT_EQ(form->Button1->text().toStdString(), "測定開始");
    // The break that stops what an earlier program left going, then the command.
    EXPECT_EQ(instrument->CommandLines(), (std::vector<std::string>{"B", "@C,1,,,,1,1,"}));
    EXPECT_EQ(Caption(form->Label8), "@C,1,,,,1,1,");
    EXPECT_EQ(form->Run.SampleCount, 10);
    EXPECT_EQ(Caption(form->Label16), "5.5");
    EXPECT_EQ(Caption(form->Label17), "2.87228132326901");
    EXPECT_EQ(Caption(form->Label22), "10");
    EXPECT_EQ(form->Memo1->toPlainText().toStdString(), "10＝10");
    EXPECT_TRUE(form->Save1->isEnabled());
    EXPECT_FALSE(form->Run.DataSaved);
    EXPECT_FALSE(form->Run.NoRunYet);
    EXPECT_NE(form->CommX1->Handle(), kClosedHandle); // the port stays open after a run
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_TRUE(dialogs.messages.empty());

    // Choosing the same port again closes it; the next run opens it again.
    Choose(form->ComboBox2, QStringLiteral("COM1"));
    EXPECT_EQ(form->CommX1->Handle(), kClosedHandle);
    EXPECT_EQ(form->CommX1->PortNo(), 1);
}

// The count, the pane and the graph are shown at most once every LiveUpdates::MinGap: with a
// clock that stands still, a run of 200 values sets the count once as it begins and once as
// it ends, and the pane lists every tenth value all the same.
TEST_F(MainFormRun, ARunUpdatesTheWindowAtABoundedRate) {
    std::vector<std::string> values;
    for (int i = 1; i <= 200; ++i)
        values.push_back(std::to_string(i));
    StartInstrument(Options(true, values));
    TypeInto(form->SpinEdit2, QStringLiteral("1"));
    TypeInto(form->SpinEdit1, QStringLiteral("20"));
    TypeInto(form->SpinEdit3, QStringLiteral("-99"));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const auto stopped = LiveUpdates::Clock::now();
    form->SetLiveClock([stopped] { return stopped; });
    const PaintCounter countPaints(form->Label22);
    const PaintCounter panePaints(form->Memo1->viewport());
    // The progress as the run goes: 200 values at 10 ms are 2 s.
    std::string timesDuringRun, graphTitleDuringRun;
    OperatorScript script;
    script.Then([&] { return form->RunInProgress() && form->Run.Measuring; },
                [&] {
                    timesDuringRun = Caption(form->Label26);
                    graphTitleDuringRun = form->Graph()->windowTitle().toStdString();
                });

    form->Button1->click();
    QApplication::processEvents();

    EXPECT_EQ(timesDuringRun, "経過 0:00  残り 0:02");
    EXPECT_EQ(graphTitleDuringRun, "グラフ — 測定中 0%  残り 0:02");
    EXPECT_EQ(Caption(form->Label25), "／ 200");
    EXPECT_EQ(form->ProgressBar1->value(), 1000);
    EXPECT_TRUE(form->ProgressBar1->isVisible());
    EXPECT_EQ(Caption(form->Label26), "経過 0:00");
    EXPECT_EQ(Caption(form->Label27), ""); // the millisecond mode has one phase
    EXPECT_EQ(form->Graph()->windowTitle().toStdString(), "グラフ");
    EXPECT_EQ(form->Graph()->View()->Axis().PlannedCount, 200);

    ASSERT_EQ(form->Run.SampleCount, 200);
    EXPECT_LE(form->CountUpdates(), 2);
    EXPECT_LE(countPaints.paints, 8); // with those of the target beside it
    EXPECT_LE(panePaints.paints, 8);
    EXPECT_EQ(Caption(form->Label22), "200");
    std::string listed;
    for (int n = 10; n <= 200; n += 10)
        listed += (listed.empty() ? "" : "\n") + std::to_string(n) + "＝" + std::to_string(n);
    EXPECT_EQ(form->Memo1->toPlainText().toStdString(), listed);
    EXPECT_EQ(form->Graph()->ValueCount(), 200);
}

// On a line paced at 9600 bit/s, an instrument sending a value every 10 ms: the window's loop
// reads the values that arrive between two updates together, waiting about once an update
// (10 times a second) rather than once a value, and still holds every value.
TEST_F(MainFormRun, TheLoopWaitsAboutOnceAnUpdateNotOnceAValue) {
    InstrumentOptions options = Options(false);
    options.lineRate = 9600;
    StartInstrument(options);
    TypeInto(form->SpinEdit2, QStringLiteral("1"));
    TypeInto(form->SpinEdit1, QStringLiteral("30")); // 300 values, 3 s
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const int before = form->LoopWaits();

    form->Button1->click();

    ASSERT_EQ(form->Run.SampleCount, 300);
    EXPECT_TRUE(dialogs.errors.empty()); // an ending other than the one asked for is told
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(Caption(form->Label22), "300");
    EXPECT_EQ(form->Memo1->blockCount(), 30);
    EXPECT_EQ(form->Graph()->ValueCount(), 300);
    // About 30 updates in 3 s: for each a wait in which it is painted and one to the next, and
    // a few before the reply. A loop that waits for each value waits more than 300 times.
    EXPECT_LT(form->LoopWaits() - before, 250);
}

// While values arrive the times follow them: every change a value brings to the window (the
// count, the pane, the bar, the times) is painted in the same update of the window, and the
// progress timer, there for waits without values, adds no update of its own. The clock moves
// 10 ms with each value the instrument sends at its pace.
TEST_F(MainFormRun, WhileValuesArriveTheWindowMakesOneUpdateForEachShowing) {
    std::vector<std::string> values;
    for (int i = 1; i <= 200; ++i)
        values.push_back(std::to_string(i));
    StartInstrument(Options(false, values));
    TypeInto(form->SpinEdit2, QStringLiteral("1"));
    TypeInto(form->SpinEdit1, QStringLiteral("20"));
    TypeInto(form->SpinEdit3, QStringLiteral("-99"));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const auto start = LiveUpdates::Clock::now();
    const auto sent = [&] { return static_cast<int>(instrument->SentValues().size()); };
    form->SetLiveClock([&] { return start + std::chrono::milliseconds(10 * sent()); });
    int updatesDuringRun = 0, showsDuringRun = 0, ticksDuringRun = 0;
    std::string timesAtTheEnd;
    std::optional<UpdateCounter> windowUpdates;
    const PaintCounter barPaints(form->ProgressBar1);
    OperatorScript script;
    script.Then([&] { return form->Graph()->ValueCount() >= 20; },
                [&] {
                    windowUpdates.emplace(form.get());
                    showsDuringRun = -form->LiveShows();
                    ticksDuringRun = -form->ProgressTicks();
                });
    script.Then([&] { return form->Graph()->ValueCount() >= 180; },
                [&] {
                    updatesDuringRun = windowUpdates->updates;
                    showsDuringRun += form->LiveShows();
                    ticksDuringRun += form->ProgressTicks();
                    timesAtTheEnd = Caption(form->Label26);
                });

    form->Button1->click();
    QApplication::processEvents();

    ASSERT_EQ(form->Run.SampleCount, 200);
    EXPECT_EQ(ticksDuringRun, 0);
    EXPECT_GE(showsDuringRun, 12); // every 100 ms of the clock: ten values
    EXPECT_LE(updatesDuringRun, showsDuringRun + 1);
    // The bar's paint joins the window's update, as often as the bar repaints itself: once its
    // filled part has grown by the style's chunk (9 pixels of its 93), and at its ends. The
    // screen shows it full.
    EXPECT_GE(barPaints.paints, 3);
    EXPECT_LE(barPaints.paints, 16);
    EXPECT_EQ(form->ProgressBar1->value(), 1000);
    EXPECT_TRUE(OnScreen(form->ProgressBar1) == PaintedAnew(form->ProgressBar1));
    EXPECT_EQ(timesAtTheEnd.substr(0, std::string("経過 0:01").size()), "経過 0:01");
}

TEST_F(MainFormRun, StopButtonEndsTheRunWithTheValuesReceived) {
    StartInstrument(Options(false));
    TypeInto(form->SpinEdit2, QStringLiteral("1"));
    TypeInto(form->SpinEdit1, QStringLiteral("100")); // 1000 values, ten seconds unless stopped
    OperatorScript script;
    script.Then([&] { return ShownCount(*form) >= 5; }, [&] { form->Button2->click(); });

    form->Button1->click();

    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(instrument->BreakSeen());
    EXPECT_GE(form->Run.SampleCount, 4);
    EXPECT_LT(form->Run.SampleCount, 999);
    EXPECT_TRUE(form->Memo1->toPlainText().endsWith(QStringLiteral("B")));
    const std::vector<double> sent = instrument->SentValues();
    ASSERT_GE(sent.size(), static_cast<size_t>(form->Run.SampleCount));
    for (int i = 1; i <= form->Run.SampleCount; ++i)
        ASSERT_EQ(form->Run.Samples[i], sent[i - 1]) << i;
    EXPECT_TRUE(form->Save1->isEnabled());

    // After the run the stop button sends nothing (the two breaks: before the command, stop).
    const uint64_t written = instrument->BytesWritten();
    form->Button2->click();
    EXPECT_FALSE(instrument->WaitUntil([](const InstrumentRecord& r) { return r.breaks > 2; },
                                       std::chrono::milliseconds(300)));
    EXPECT_EQ(instrument->BytesWritten(), written);
}

// F5 starts a run and Shift+F5 stops it, from the main window and from the graph the operator
// watches; Ctrl+S saves.
TEST_F(MainFormRun, KeysStartStopAndSaveAsTheButtonsAndTheMenuDo) {
    StartInstrument(Options(false));
    TypeInto(form->SpinEdit2, QStringLiteral("1"));
    TypeInto(form->SpinEdit1, QStringLiteral("100")); // 1000 values, ten seconds unless stopped
    ShowActive();
    OperatorScript script;
    script.Then([&] { return form->RunInProgress(); }, [&] { form->Graph1->trigger(); });
    script.Then(
        [&] { return ShownCount(*form) >= 5 && QApplication::activeWindow() == form->Graph(); },
        [&] { QTest::keyClick(form->Graph()->View(), Qt::Key_F5, Qt::ShiftModifier); });

    QTest::keyClick(form->Memo1, Qt::Key_F5);

    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(instrument->BreakSeen());
    EXPECT_GE(form->Run.SampleCount, 4);
    EXPECT_LT(form->Run.SampleCount, 999);
    EXPECT_FALSE(form->RunInProgress());

    TempFolder folder;
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }));
    form->SpinEdit3->setFocus();
    dialogs.saveAnswers = {folder / "keys.csv"};
    QTest::keyClick(form->SpinEdit3, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(form->Run.DataSaved);
    EXPECT_TRUE(std::filesystem::exists(folder / "keys.std"));
    // The graph's exports of the saved run go beside its data file.
    EXPECT_EQ(form->Graph()->RunInfo().DataFile.toStdString(), folder / "keys.csv");
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(MainFormRun, UnsavedDataQuestionBeforeTheNextRun) {
    StartInstrument(Options(true, kOneToTen));
    ShortRunSettings();
    form->Button1->click();
    ASSERT_EQ(form->Run.SampleCount, 10);

    // Yes and a cancelled save dialog start nothing.
    dialogs.answers.push_back(DialogResult::Yes);
    dialogs.saveAnswers.push_back(std::nullopt);
    form->Button1->click();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].caption, "保存確認");
    EXPECT_EQ(dialogs.questions[0].buttons, DialogButtons::YesNoCancel);
    EXPECT_EQ(instrument->CommandLines().size(), 2u); // the first run's break and command
    EXPECT_EQ(Caption(form->Label16), "5.5");
    EXPECT_EQ(form->Button1->text().toStdString(), "測定開始");
    EXPECT_TRUE(dialogs.errors.empty());

    // Yes and a declined overwrite question start nothing either: the old values stay.
    TempFolder folder;
    std::ofstream(folder / "old.csv") << "keep";
    dialogs.answers = {DialogResult::Yes, DialogResult::No};
    dialogs.saveAnswers.push_back(folder / "old.csv");
    form->Button1->click();
    EXPECT_EQ(dialogs.questions.size(), 3u);
    EXPECT_EQ(dialogs.questions[2].caption, "上書き確認");
    EXPECT_EQ(instrument->CommandLines().size(), 2u); // the first run's break and command
    EXPECT_EQ(Caption(form->Label16), "5.5");
    EXPECT_FALSE(form->Run.DataSaved);
    EXPECT_TRUE(dialogs.errors.empty());

    // Cancel starts nothing and asks nothing more: the old values stay, unsaved.
    dialogs.answers.push_back(DialogResult::Cancel);
    form->Button1->click();
    EXPECT_EQ(dialogs.questions.size(), 4u);
    EXPECT_EQ(instrument->CommandLines().size(), 2u);
    EXPECT_EQ(Caption(form->Label16), "5.5");
    EXPECT_EQ(form->Button1->text().toStdString(), "測定開始");
    EXPECT_TRUE(form->Save1->isEnabled());
    EXPECT_FALSE(form->Run.DataSaved);
    EXPECT_TRUE(dialogs.errors.empty());

    // No starts the run; the old values are replaced.
    TypeInto(form->SpinEdit1, QStringLiteral("1"));
    dialogs.answers.push_back(DialogResult::No);
    form->Button1->click();
    EXPECT_EQ(instrument->CommandLines().size(), 4u);
    EXPECT_EQ(form->Run.SampleCount, 10);
    EXPECT_FALSE(form->Run.DataSaved);
}

// During a run the last run has been saved or discarded, and the run itself has not ended:
// every way to a save says so and writes nothing, and the run is saved once it has ended.
TEST_F(MainFormRun, NoSaveWhileARunIsReceiving) {
    StartInstrument(Options(true, kOneToTen));
    ShortRunSettings();
    form->Button1->click();
    ASSERT_EQ(form->Run.SampleCount, 10);
    JournalRun discarded;
    discarded.Path = form->Journal().LastDataJournal();
    instrument->Stop();
    StartInstrument(Options(false));
    TypeInto(form->SpinEdit3, QStringLiteral("0"));
    TypeInto(form->SpinEdit1, QStringLiteral("100")); // 1000 values, ten seconds unless stopped
    ShowActive();
    TempFolder folder;

    bool greyed = false;
    OperatorScript script;
    script.Then([&] { return ShownCount(*form) >= 3; },
                [&] {
                    greyed = !form->Save1->isEnabled();
                    QTest::keyClick(form->SpinEdit1, Qt::Key_S, Qt::ControlModifier);
                    form->Save1->trigger();
                    EXPECT_FALSE(form->Save1Click());
                    form->SaveJournalRun(discarded); // the history window's save
                    form->Button2->click();
                });

    dialogs.answers.push_back(DialogResult::No); // the first run is discarded
    dialogs.saveAnswers.push_back(folder / "never.csv");
    QTest::keyClick(form->SpinEdit1, Qt::Key_F5);

    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(greyed);
    EXPECT_EQ(dialogs.messages,
              std::vector<std::string>(
                  3, "測定中は保存できません\r\n測定が終わってから保存してください"));
    EXPECT_TRUE(dialogs.offeredFileNames.empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "never.csv"));
    ASSERT_GE(form->Run.SampleCount, 3);
    EXPECT_LT(form->Run.SampleCount, 1000);
    EXPECT_FALSE(form->Run.DataSaved);

    // Once the run has ended its values are what the key saves.
    EXPECT_TRUE(form->Save1->isEnabled());
    QTest::keyClick(form->SpinEdit1, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(form->Run.DataSaved);
    std::ifstream saved(folder / "never.csv", std::ios::binary);
    std::stringstream bytes;
    bytes << saved.rdbuf();
    const std::string text = bytes.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), form->Run.SampleCount + 1);
    EXPECT_EQ(dialogs.messages.size(), 3u);
    EXPECT_TRUE(dialogs.errors.empty());
}

// The caption names the file the run on screen went to; the next run is saved nowhere yet.
TEST_F(MainFormRun, CaptionNamesTheSavedFileUntilTheNextRun) {
    StartInstrument(Options(true, kOneToTen));
    ShortRunSettings();
    form->Button1->click();
    ASSERT_EQ(form->Run.SampleCount, 10);
    TempFolder folder;
    dialogs.saveAnswers.push_back(folder / "first");
    ASSERT_TRUE(form->Save1Click());
    EXPECT_EQ(form->windowTitle().toStdString(),
              "TORVEX　Sampling Program - first.csv (" +
                  fs::path(folder / "first.csv").parent_path().string() + ")");

    form->Button1->click(); // saved: nothing is asked
    EXPECT_EQ(form->Run.SampleCount, 10);
    EXPECT_FALSE(form->Run.DataSaved);
    EXPECT_EQ(form->windowTitle().toStdString(), "TORVEX　Sampling Program");
    EXPECT_TRUE(dialogs.questions.empty());
}

// The settings of one session, remembered at its end, are those the next session sends.
TEST_F(MainFormRun, ACountSetInOneSessionIsSentInTheNext) {
    {
        TForm1 last(dialogs);
        TypeInto(last.SpinEdit2, QStringLiteral("1"));
        TypeInto(last.SpinEdit1, QStringLiteral("3"));
        TypeInto(last.SpinEdit3, QStringLiteral("-99"));
        SaveRememberedSettings(last.Remembered());
    }
    StartInstrument(Options(true, kOneToTen));
    TForm1 next(dialogs);
    next.Restore(LoadRememberedSettings());
    next.Button1->click();
    EXPECT_EQ(instrument->CommandLines(), (std::vector<std::string>{"B", "@C,1,,,,1,3,"}));
    EXPECT_EQ(next.Run.SampleCount, 10);
    EXPECT_TRUE(dialogs.errors.empty());
    ForgetRememberedSettings();
}

TEST_F(MainFormRun, PortNumberZeroReportsThatThePortCannotBeOpened) {
    TypeInto(form->ComboBox2, QStringLiteral("COM6"));
    form->Button1->click();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0],
              "ポートをオープンできませんでした.\nCOM0: 見つかりません（接続を確認してください）.");
    EXPECT_EQ(form->Button1->text().toStdString(), "測定中");
    EXPECT_FALSE(form->RunInProgress());
}

// The component's text stays the first line; under it the device and why, as torvex-run says.
TEST_F(MainFormRun, APortThatDoesNotOpenIsShownWithItsDeviceAndTheReason) {
    StartInstrument(Options(true, kOneToTen));
    ShortRunSettings();
    // Another program holds the line.
    const int holder = ::open(instrument->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    form->Button1->click();
    ::close(holder);
    setenv("TORVEX_COM1", "/nonexistent/tty", 1);
    form->Button1->click();
    ASSERT_EQ(dialogs.errors.size(), 2u);
    EXPECT_EQ(dialogs.errors[0], "ポートをオープンできませんでした.\n" + instrument->SlavePath() +
                                     ": 使用中です（ほかのプログラムが開いています）.");
    EXPECT_EQ(dialogs.errors[1], "ポートをオープンできませんでした.\n/nonexistent/tty: "
                                 "見つかりません（接続を確認してください）.");
    EXPECT_TRUE(form->Run.NoRunYet);
}

TEST_F(MainFormRun, EveryHandlerWorksWhileARunIsInProgress) {
    StartInstrument(Options(true, kOneToTen));
    ShortRunSettings();
    form->Button1->click();
    ASSERT_EQ(form->Run.SampleCount, 10);
    instrument->Stop();
    StartInstrument(Options(false));
    TypeInto(form->SpinEdit3, QStringLiteral("0"));
    TypeInto(form->SpinEdit1, QStringLiteral("100"));
    char pattern[] = "/tmp/torvex-during-XXXXXX";
    const fs::path folder = mkdtemp(pattern);

    OperatorScript script;
    bool aboutShown = false;
    script.Then([&] { return ShownCount(*form) >= 3; },
                [&] {
                    // Settings change at once; the run goes on with what it sent.
                    TypeInto(form->SpinEdit1, QStringLiteral("2"));
                    form->RadioButton1->click();
                    Choose(form->ComboBox1, QStringLiteral("0.5"));
                    // A second start is ignored while the run holds the data.
                    form->Button1->click();
                });
    script.Then([] { return true; },
                [&] {
                    // The last run was discarded and this one has not ended: nothing is saved.
                    EXPECT_FALSE(form->Save1Click());
                });
    script.Then([] { return true; },
                [&] {
                    WhenModalShown([&](QWidget* box) {
                        aboutShown = true;
                        QTest::keyClick(box, Qt::Key_Escape);
                    });
                    form->About2->trigger();
                });
    // Choosing a port closes it: the run ends with what it has received.
    script.Then([&] { return ShownCount(*form) >= 6; },
                [&] { Choose(form->ComboBox2, QStringLiteral("COM2")); });

    dialogs.answers.push_back(DialogResult::No);
    form->Button1->click();

    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(aboutShown);
    EXPECT_EQ(instrument->CommandLines(), (std::vector<std::string>{"B", "@C,1,,,,1,100,"}));
    EXPECT_FALSE(fs::exists(folder / "first.csv"));
    ASSERT_FALSE(dialogs.messages.empty());
    EXPECT_EQ(dialogs.messages[0], "測定中は保存できません\r\n測定が終わってから保存してください");
    EXPECT_GE(form->Run.SampleCount, 5);
    EXPECT_LE(static_cast<size_t>(form->Run.SampleCount) + 1, form->Run.Samples.size());
    EXPECT_EQ(form->CommX1->PortNo(), 2);
    EXPECT_EQ(form->CommX1->Handle(), kClosedHandle);
    EXPECT_EQ(form->Settings.ModeLetter, "L");
    EXPECT_EQ(form->Button1->text().toStdString(), "測定開始");
    EXPECT_TRUE(dialogs.errors.empty());
    fs::remove_all(folder);
}

TEST_F(MainFormRun, ClosingDuringARunStopsItThenAsksTheCloseQuestion) {
    StartInstrument(Options(false));
    TypeInto(form->SpinEdit2, QStringLiteral("1"));
    TypeInto(form->SpinEdit1, QStringLiteral("100"));
    ShowActive();
    bool refused = false;
    OperatorScript script;
    script.Then([&] { return ShownCount(*form) >= 3; },
                [&] {
                    refused = !form->close();
                    EXPECT_TRUE(form->ClosePending());
                    EXPECT_TRUE(dialogs.questions.empty()); // not asked while the run is on
                });

    dialogs.answers.push_back(DialogResult::Cancel); // the first close question: stay
    form->Button1->click();

    EXPECT_TRUE(refused);
    EXPECT_TRUE(instrument->WaitUntil([](const InstrumentRecord& r) { return r.breaks > 1; },
                                      std::chrono::seconds(5)));
    const int kept = form->Run.SampleCount;
    EXPECT_GE(kept, 3);
    EXPECT_FALSE(form->Run.DataSaved);
    QTRY_COMPARE(dialogs.questions.size(), size_t{1});
    EXPECT_EQ(dialogs.questions[0].caption, "終了確認");
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->ClosePending());
    EXPECT_EQ(form->Run.SampleCount, kept);

    // The window closes on the next close once the operator lets the data go.
    dialogs.answers.push_back(DialogResult::No);
    EXPECT_TRUE(form->close());
}

std::vector<double> PlotValues(const TForm1& form) {
    const std::span<const double> values = form.PlotWindow1->View()->Values();
    return {values.begin(), values.end()};
}

std::vector<double> RunValues(const TForm1& form) {
    return {form.Run.Samples.begin() + 1, form.Run.Samples.begin() + 1 + form.Run.SampleCount};
}

TEST_F(MainFormRun, GraphFollowsTheRunAndKeepsTheLastRunWithData) {
    StartInstrument(Options(false));
    TypeInto(form->SpinEdit2, QStringLiteral("1"));
    // 100 values, 10 ms apart: the run reads the 50 sent during its first wait at once, then
    // one as each arrives.
    TypeInto(form->SpinEdit1, QStringLiteral("10"));
    Choose(form->ComboBox3, QStringLiteral("電圧"));
    ShowActive();
    form->Graph1->trigger();
    const TPlotWindow* plot = form->Graph();
    ASSERT_TRUE(plot->isVisible());

    // Every value reaches the graph as it is stored, not only the listed ones.
    std::vector<qsizetype> seen;
    OperatorScript script;
    script.Then([&] { return ShownCount(*form) >= 3; },
                [&] { seen.push_back(plot->ValueCount()); });
    script.Then([&] { return ShownCount(*form) >= 63; },
                [&] { seen.push_back(plot->ValueCount()); });
    form->Button1->click();

    EXPECT_TRUE(script.Done());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_GE(seen[0], 2);
    EXPECT_GE(seen[1], 62);
    EXPECT_LT(seen[0], seen[1]);
    ASSERT_EQ(form->Run.SampleCount, 100);
    EXPECT_EQ(plot->ValueCount(), 100);
    EXPECT_EQ(PlotValues(*form), RunValues(*form));
    EXPECT_FALSE(plot->View()->IsLive());
    EXPECT_EQ(plot->View()->Axis().XUnit, "ms");
    EXPECT_EQ(plot->View()->Axis().Step, 10.0);
    EXPECT_EQ(plot->View()->Axis().YTitle, "電圧");

    // A run that ends without data and one that fails leave the last run with data.
    const std::vector<double> kept = RunValues(*form);
    dialogs.answers.assign(3, DialogResult::No); // the unsaved-data question before each run
    instrument->Stop();
    InstrumentOptions silent = Options(true);
    silent.stopAfter = 0;
    StartInstrument(silent);
    Choose(form->ComboBox1, QStringLiteral("0.5")); // a moving table for the next axis
    form->Button1->click();
    ASSERT_EQ(dialogs.messages.size(), 1u); // the zero-data message
    EXPECT_EQ(PlotValues(*form), kept);
    EXPECT_EQ(plot->View()->Axis().XUnit, "ms");
    EXPECT_FALSE(plot->View()->IsLive());

    TypeInto(form->ComboBox2, QStringLiteral("COM6"));
    form->Button1->click();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(PlotValues(*form), kept);
    EXPECT_FALSE(plot->View()->IsLive());

    // The next run with data replaces it, on the axis of its own settings.
    Choose(form->ComboBox2, QStringLiteral("COM1"));
    instrument->Stop();
    StartInstrument(Options(true, kOneToTen));
    TypeInto(form->SpinEdit1, QStringLiteral("1"));
    form->Button1->click();
    ASSERT_EQ(form->Run.SampleCount, 10);
    EXPECT_EQ(PlotValues(*form), RunValues(*form));
    EXPECT_EQ(plot->View()->Axis().XUnit, "μm");
    EXPECT_EQ(plot->View()->Axis().Step, 5.0); // 0.5 mm/s × 10 ms
}

TEST_F(MainFormRun, GraphOpenedAfterARunShowsThatRun) {
    StartInstrument(Options(true, kOneToTen));
    ShortRunSettings();
    form->Button1->click();
    ASSERT_EQ(form->Run.SampleCount, 10);
    ShowActive();
    QTest::keyClick(form.get(), Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(form->Graph()->isVisible());
    EXPECT_EQ(PlotValues(*form), RunValues(*form));
}

TEST_F(MainFormRun, LostConnectionKeepsTheValuesAndSaysSoInTheErrorBox) {
    InstrumentOptions options;
    options.lineRate = 9600;
    options.hangUpAfter = 12;
    StartInstrument(options);
    TypeInto(form->SpinEdit2, QStringLiteral("1"));
    TypeInto(form->SpinEdit1, QStringLiteral("3"));

    form->Button1->click();

    ASSERT_EQ(form->Run.SampleCount, 12);
    const std::vector<double> sent = instrument->SentValues();
    EXPECT_EQ(RunValues(*form), sent);
    EXPECT_EQ(Caption(form->Label22), "12");
    EXPECT_FALSE(Caption(form->Label16).empty());
    EXPECT_TRUE(form->Save1->isEnabled());
    EXPECT_FALSE(form->Run.DataSaved);
    EXPECT_EQ(form->Button1->text().toStdString(), "測定開始");
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{"データを 12 個受信したところで接続が"
                                                       "切れました（要求 30 個）."});
    EXPECT_EQ(form->CommX1->Handle(), kClosedHandle);
}

// The box that tells how a run ended comes once the run has ended: its clock has stopped and
// its automatic save is made, so that a box left open for an hour (nobody at the instrument
// when its adapter was pulled) neither adds that hour to the run's time nor keeps the run
// unsaved until someone comes.
TEST_F(MainFormRun, TheBoxThatTellsTheEndingComesAfterTheRunHasEndedAndBeenSaved) {
    char folder[] = "/tmp/torvex-ending-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    form->SetAutoSave({true, {folder, "{count}"}});
    InstrumentOptions lost;
    lost.lineRate = 9600;
    lost.hangUpAfter = 12;
    const struct {
        const char* ending;
        InstrumentOptions options;
        const char* countBox;
        int32_t values;
    } cases[] = {
        {"the connection lost", lost, "3", 12},
        {"FIN before the count asked for", Options(true, kOneToTen), "2", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        StartInstrument(c.options);
        TypeInto(form->SpinEdit2, QStringLiteral("1"));
        TypeInto(form->SpinEdit1, QString::fromLatin1(c.countBox));
        auto now = LiveUpdates::Clock::now();
        form->SetLiveClock([&] { return now; });
        dialogs.errors.clear();
        dialogs.messages.clear();
        std::string timesShown, graphTitleShown, savedShown;
        dialogs.whileShown = [&] {
            timesShown = Caption(form->Label26);
            graphTitleShown = form->Graph()->windowTitle().toStdString();
            savedShown = form->LastAutoSaved();
            now += std::chrono::hours(1); // the box stays open
        };

        form->Button1->click();
        dialogs.whileShown = nullptr;

        ASSERT_EQ(form->Run.SampleCount, c.values);
        EXPECT_EQ(dialogs.errors.size() + dialogs.messages.size(), 1u);
        EXPECT_EQ(timesShown, "経過 0:00");
        EXPECT_EQ(graphTitleShown, "グラフ");
        const std::string saved = std::string(folder) + "/" + std::to_string(c.values) + ".csv";
        EXPECT_EQ(savedShown, saved);
        EXPECT_TRUE(fs::exists(saved));
        EXPECT_EQ(Caption(form->Label26), "経過 0:00");
        EXPECT_TRUE(form->Run.DataSaved);
        instrument->Stop();
        instrument.reset();
    }
    fs::remove_all(folder);
}

// A value that is no number ends the run with its error box, and the values before it are
// the run: listed, counted, with their statistics, savable and unsaved.
TEST_F(MainFormRun, ErrorKeepsTheValuesBeforeItAsTheRun) {
    InstrumentOptions options = Options(true, kOneToTen);
    options.garbageAt = 10; // "10" is sent as "1x"
    StartInstrument(options);
    ShortRunSettings();

    form->Button1->click();

    EXPECT_EQ(dialogs.errors, std::vector<std::string>{"'1x' は浮動小数点数ではありません."});
    ASSERT_EQ(form->Run.SampleCount, 9);
    EXPECT_EQ(RunValues(*form), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Caption(form->Label22), "9");
    EXPECT_EQ(Caption(form->Label16), "5");
    EXPECT_EQ(Caption(form->Label17), "2.58198889747161");
    EXPECT_TRUE(form->Save1->isEnabled());
    EXPECT_FALSE(form->Run.DataSaved);
    EXPECT_EQ(form->Button1->text().toStdString(), "測定開始");
    EXPECT_TRUE(dialogs.messages.empty());
}

// The microsecond mode shows the instrument's phases while the run goes, sampling and then
// sending; once the run has ended, with values or without, no phase is under way any more.
TEST_F(MainFormRun, TheMicrosecondPhasesAreShownOnlyDuringTheRun) {
    for (const std::vector<std::string>& values : {kOneToTen, std::vector<std::string>{}}) {
        SCOPED_TRACE(values.size());
        InstrumentOptions options = Options(true, values);
        if (values.empty())
            options.script = "\r\n"; // the two leading bytes, then nothing
        StartInstrument(options);
        form->RadioButton1->click();
        TypeInto(form->SpinEdit2, QStringLiteral("5"));
        TypeInto(form->SpinEdit1, QStringLiteral("1"));
        std::string phasesDuringRun;
        OperatorScript script;
        script.Then([&] { return form->RunInProgress(); },
                    [&] { phasesDuringRun = Caption(form->Label27); });
        dialogs.answers = {DialogResult::No}; // the second run replaces the first's values

        form->Button1->click();

        if (values.empty())
            EXPECT_EQ(dialogs.messages.back(), kZeroDataMessage);
        else
            EXPECT_EQ(form->Run.SampleCount, 10);
        EXPECT_NE(phasesDuringRun.find("転送"), std::string::npos) << phasesDuringRun;
        EXPECT_EQ(Caption(form->Label27), "");
        EXPECT_EQ(Caption(form->Label26).rfind("経過 ", 0), 0u) << Caption(form->Label26);
        instrument->Stop();
        instrument.reset();
    }
}

// A count other than the one asked for is a notice with both numbers; the values are the run.
TEST_F(MainFormRun, CountOtherThanAskedIsANotice) {
    StartInstrument(Options(true, {"1", "2", "3", "4", "5", "6", "7"}));
    ShortRunSettings();

    form->Button1->click();

    EXPECT_EQ(dialogs.messages,
              std::vector<std::string>{"受信データ数が要求と異なります（受信 7 個／要求 10 個）"});
    EXPECT_EQ(form->Run.SampleCount, 7);
    EXPECT_TRUE(form->Save1->isEnabled());
    EXPECT_TRUE(dialogs.errors.empty());
}

} // namespace
