// torvex-run measuring for real: the built program against the simulated instrument on a
// pseudo-terminal.
#include "TorvexRunProgram.h"
#include "instrument/SimulatedInstrument.h"
#include "measurement/JournalReader.h"
#include "measurement/MeasurementRun.h"
#include "measurement/NumText.h"
#include "measurement/RunJournal.h"
#include "platform/Exceptions.h"
#include "platform/SerialOpen.h"
#include "tests/support/OrdinaryUser.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <locale.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using torvex_run_test::Program;
using torvex_run_test::Slurp;

// Fixture for tests that start torvex-run as a separate process. A test calls Start to bring up a
// simulated instrument, builds the command line with Arguments, runs it through Program, and
// compares exit status, stdout and stderr with what the simulator recorded. Program objects are
// locals of the test body, so their destructors wait for the process while the instrument is still
// up; TearDown stops it only afterwards.
class TorvexRunMeasure : public ::testing::Test {
protected:
    // May be called again within one test: the new simulator replaces and destroys the former one,
    // so its records start empty. The looping tests stop the old one first.
    void Start(InstrumentOptions options = {}) {
        instrument = std::make_unique<SimulatedInstrument>(std::move(options));
        instrument->Start();
    }
    void TearDown() override {
        // Null when a test is skipped before Start, as the dialout test is without root.
        if (instrument)
            instrument->Stop();
        // Empty unless MakeOutDir ran. Only the last folder made is remembered, so a test should
        // call MakeOutDir once.
        if (!outDir.empty())
            std::filesystem::remove_all(outDir);
    }
    // A fresh folder for the result files, removed after the test.
    void MakeOutDir(const std::string& name) {
        // The process number keeps test processes that run side by side out of each other's
        // folders.
        outDir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(outDir);
    }
    // Needs Start first, since the port path comes from the simulator. Tests that want another
    // port build their argument list by hand.
    std::vector<std::string> Arguments(std::vector<std::string> more) const {
        std::vector<std::string> arguments{"--port", instrument->SlavePath()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
    // What the program must print for these received values.
    static std::string Expected(const std::vector<double>& values, bool broken = false) {
        std::string text;
        // Readings are numbered from 1, so index 0 holds a filler that the count given to
        // ComputeStatistics leaves out. Three readings make four samples and a count of 3.
        std::vector<double> samples{0.0};
        for (size_t i = 1; i <= values.size(); ++i) {
            samples.push_back(values[i - 1]);
            if (i % 10 == 0)
                text += std::to_string(i) + "＝" + FloatToStr(values[i - 1]) + "\n";
        }
        if (broken)
            text += "B\n";
        const Statistics s = ComputeStatistics(samples, static_cast<int32_t>(values.size()));
        return text + "平 均 値 " + s.MeanText + "\n標準偏差 " + s.StdDevText + "\n受信データ数 " +
               std::to_string(values.size()) + "\n";
    }

    std::unique_ptr<SimulatedInstrument> instrument;
    std::string outDir;
};

// --count is in tens of readings, so 3 asks for 30. The same 3 appears undivided in the command
// sent, after the interval.
TEST_F(TorvexRunMeasure, MillisecondRunListsEveryTenthValueAndTheStatistics) {
    Start();
    Program run(Arguments({"--interval", "1", "--count", "3"}));
    EXPECT_EQ(run.Wait(), 0) << run.err;
    const std::vector<double> sent = instrument->SentValues();
    ASSERT_EQ(sent.size(), 30u);
    EXPECT_EQ(run.out, Expected(sent));
    EXPECT_EQ(run.err, "");
    // The break that stops whatever an earlier program left going, then the command.
    EXPECT_EQ(instrument->CommandLines(), (std::vector<std::string>{"B", "@C,1,,,,1,3,"}));
}

// On a terminal stderr carries the progress line, redrawn in place and erased before the
// results, which go to stdout alone; elsewhere stderr stays empty (the tests above).
TEST_F(TorvexRunMeasure, OnATerminalStderrShowsTheProgressLineAndErasesIt) {
    Start();
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    char outPath[] = "/tmp/torvex-run-out-XXXXXX";
    const int out = mkstemp(outPath);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, terminal, STDERR_FILENO);
    std::vector<std::string> storage{
        TORVEX_RUN, "--port", instrument->SlavePath(), "--interval", "1", "--count", "3"};
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, TORVEX_RUN, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(terminal);
    // The terminal is read as the program writes, so that it never waits on a full one.
    std::string shown;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<size_t>(n));
    });
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    reader.join();
    close(master);
    close(out);
    const std::string printed = Slurp(outPath);
    unlink(outPath);

    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << shown;
    EXPECT_EQ(printed, Expected(instrument->SentValues()));
    EXPECT_NE(shown.find("\r["), std::string::npos) << shown;
    EXPECT_NE(shown.find("/30  経過 "), std::string::npos) << shown;
    const std::string erased = "\r\x1b[K";
    ASSERT_GE(shown.size(), erased.size());
    EXPECT_EQ(shown.substr(shown.size() - erased.size()), erased) << shown;
}

TEST_F(TorvexRunMeasure, MicrosecondRunWithVoltageConversionAndCorrection) {
    InstrumentOptions options;
    // The two values alternate, five of each. The expected figures follow from value × 10 / 2047:
    // 2047 gives 10 and 1000 gives 4.8852. The mean is (10 + 4.8852) / 2 = 7.4426, and the
    // deviation is half the gap, 2.5574, which means dividing by n and not by n - 1.
    options.values = {"2047", "1000"};
    options.extraValues = 8; // the list repeats: ten readings
    Start(options);
    Program run(Arguments({"--mode", "us", "--interval", "5", "--count", "1", "--conversion",
                           "voltage", "--correction", "-3"}));
    EXPECT_EQ(run.Wait(), 0) << run.err;
    EXPECT_EQ(run.out, "10＝4.88519785051295\n平 均 値 7.44259892525647\n"
                       "標準偏差 2.55740107474353\n受信データ数 10\n");
    EXPECT_EQ(instrument->CommandLines(), (std::vector<std::string>{"B", "@L,1,,,,5,1,1,"}));
}

TEST_F(TorvexRunMeasure, NoValueExitsWithThreeAndTheMessage) {
    InstrumentOptions options;
    // The command is answered but no reading follows. The program then prints no statistics at
    // all, so stdout must be empty and the message goes to stderr.
    options.stopAfter = 0;
    Start(options);
    Program run(Arguments({"--interval", "1", "--count", "1"}));
    EXPECT_EQ(run.Wait(), 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "受信エラー！受信データ数が 0 です\n");
}

TEST_F(TorvexRunMeasure, ErrorsExitWithOneAndTheErrorBoxText) {
    InstrumentOptions options;
    // The garbled reading is the first one, sent as 12x4. With nothing received before it, stderr
    // holds the error text alone, without the lines about kept values that
    // ErrorKeepsTheValuesBeforeIt expects.
    options.values = {"1234"};
    options.extraValues = 9;
    options.garbageAt = 1;
    Start(options);
    std::filesystem::remove_all(DefaultJournalFolder());
    Program garbled(Arguments({"--interval", "1", "--count", "1"}));
    EXPECT_EQ(garbled.Wait(), 1);
    EXPECT_EQ(garbled.err, "'12x4' は浮動小数点数ではありません.\n");
    EXPECT_EQ(garbled.out, "");

    // Built without Arguments, which would put the simulator's port on the command line.
    Program missing({"--port", "/nonexistent/tty"});
    EXPECT_EQ(missing.Wait(), 1);
    EXPECT_EQ(missing.err,
              "ポートをオープンできませんでした.\n/nonexistent/tty: No such file or directory\n");
}

TEST_F(TorvexRunMeasure, APortTheUserMayNotOpenIsNamedWithTheDialoutHint) {
    // Only root can switch to another user through setpriv. The check stands before Start, so a
    // skipped test has no instrument to stop.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Start();
    // --clear-groups drops the supplementary groups inherited from root; otherwise one of them
    // might still grant access to the terminal.
    Program denied(Arguments({"--interval", "1", "--count", "1", "--no-journal"}),
                   {"setpriv", "--reuid=" + std::to_string(ordinary_user::Uid()),
                    "--regid=" + std::to_string(ordinary_user::Gid()), "--clear-groups"});
    EXPECT_EQ(denied.Wait(), 1);
    EXPECT_EQ(denied.err, "ポートをオープンできませんでした.\n" + instrument->SlavePath() + ": " +
                              OpenErrorText(EACCES) + "\n");
    // The expected text above comes from the program's own OpenErrorText, so it would follow any
    // change there. This literal search is what pins the hint itself.
    EXPECT_NE(denied.err.find("dialout"), std::string::npos);
}

// An error keeps the values before it: printed, saved with --out, exit status 1 and the
// number kept on stderr.
TEST_F(TorvexRunMeasure, ErrorKeepsTheValuesBeforeIt) {
    InstrumentOptions options;
    options.lineRate = 9600;
    // Counted from 1: five good readings, then the garbled one, which is texts[5] below.
    options.garbageAt = 6;
    Start(options);
    MakeOutDir("torvex-run-error");
    // Emptied so that the run RecoverableRun finds below can only be this one.
    std::filesystem::remove_all(DefaultJournalFolder());
    Program run(Arguments({"--interval", "1", "--count", "2", "--out", outDir + "/kept"}));
    EXPECT_EQ(run.Wait(), 1);
    std::vector<double> sent = instrument->SentValues();
    // The instrument may have sent more readings before the program stopped, so only a lower bound
    // holds. The list is cut to the five good ones before comparing.
    ASSERT_GE(sent.size(), 6u);
    const std::vector<std::string> texts = instrument->SentTexts();
    const std::string garbled = texts[5];
    sent.resize(5);
    EXPECT_EQ(run.out, Expected(sent));
    // The journal holds the values before the error, is named, and is offered back by the
    // window.
    const std::optional<JournalRun> kept = RecoverableRun(DefaultJournalFolder());
    ASSERT_TRUE(kept) << run.err;
    // The journal is compared as text, not as numbers, so a reading must be kept exactly as it was
    // sent.
    EXPECT_EQ(kept->Values, std::vector<std::string>(texts.begin(), texts.begin() + 5));
    EXPECT_EQ(run.err, "'" + garbled + "' は浮動小数点数ではありません.\n" +
                           KeptBeforeErrorText(5, 20) + "\n受信したデータは測定の記録 " +
                           kept->Path + " に残っています\n");
    const std::string data = Slurp(outDir + "/kept.csv");
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 6); // the header and five rows
}

// An ending that differs from the request is never a plain success: both numbers on stderr,
// exit status 5, the values printed all the same.
TEST_F(TorvexRunMeasure, EndingOtherThanAskedExitsWithFive) {
    struct Row {
        const char* what;
        InstrumentOptions options;
        std::string err;
    };
    InstrumentOptions early;
    early.values = {"1", "2", "3", "4", "5", "6", "7"};
    InstrumentOptions late;
    late.extraValues = 25;
    InstrumentOptions merged; // a lost comma joins two readings
    merged.values = {"1001", "1002", "10031004", "1005", "1006", "1007", "1008", "1009", "1010"};
    InstrumentOptions broken;
    broken.breakAt = 4;
    InstrumentOptions unled; // a reply without its leading byte
    unled.script = "1001.25,1002,FIN,";
    const Row rows[] = {
        {"FIN early", early, "受信データ数が要求と異なります（受信 7 個／要求 10 個）\n"},
        // Past the count the break is sent: how many values come before its answer depends
        // on the timing, their number is told.
        {"FIN late", late, "要求した数を超えてデータが届いたため中止コマンドを送りました（受信 "},
        {"merged", merged, "受信データ数が要求と異なります（受信 9 個／要求 10 個）\n"},
        {"no leading byte", unled,
         "応答の先頭で読み捨てたバイト '1' (0x31) は数値の一部です。応答に先頭のバイトがなく、"
         "最初の値が欠けているおそれがあります（受信 2 個／要求 10 個）\n"},
        {"unasked B", broken, "測定器が応答を途中で終えました (B)（受信 3 個／要求 10 個）\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        InstrumentOptions options = row.options;
        options.lineRate = 9600;
        Start(options);
        Program run(Arguments({"--interval", "1", "--count", "1", "--no-journal"}));
        EXPECT_EQ(run.Wait(), 5);
        if (row.err.ends_with("\n"))
            EXPECT_EQ(run.err, row.err);
        else
            EXPECT_TRUE(run.err.starts_with(row.err)) << run.err;
        EXPECT_NE(run.out.find("受信データ数 "), std::string::npos);
        instrument->Stop();
    }
    // The unasked "B" left the reply going: it was stopped and read away up to the answer.
    const InstrumentRecord record = instrument->Record();
    EXPECT_EQ(record.breaks, 2);
    EXPECT_EQ(record.repliesEnded, 1);
}

// A torvex-run killed in the middle of a reply, then a new one: the new run gets its own
// reply, with an instrument that replaces its reply on a new command and with one that
// finishes it first.
TEST_F(TorvexRunMeasure, RunAfterAKilledRunReadsOnlyItsOwnReply) {
    for (bool finishReplies : {false, true}) {
        SCOPED_TRACE(finishReplies ? "finishes" : "replaces");
        InstrumentOptions options;
        options.lineRate = 9600;
        options.finishReplies = finishReplies;
        Start(options);
        Program killed(Arguments({"--count", "20", "--no-journal"})); // 200 values, 10 s
        // Waits for fifteen of the 200 readings, so that the kill falls in the middle of a reply.
        ASSERT_TRUE(instrument->WaitUntil(
            [](const InstrumentRecord& record) { return record.sentValues.size() >= 15; },
            std::chrono::seconds(30)));
        // SIGKILL can't be handled, so the killed program sends no break. The old reply is left
        // for the next run to clear. Waiting for the process afterwards makes sure it has let go
        // of the port.
        killed.Kill();
        killed.Wait();

        Program next(Arguments({"--interval", "1", "--count", "1", "--no-journal"}));
        EXPECT_EQ(next.Wait(), 0) << next.err;
        EXPECT_EQ(next.err, "");
        const std::vector<double> sent = instrument->SentValues();
        // At least fifteen readings went to the killed run, so ten here relies on SentValues
        // covering only the reply to the latest command.
        ASSERT_EQ(sent.size(), 10u);
        EXPECT_EQ(next.out, Expected(sent));
        instrument->Stop();
    }
}

// An interrupt counts as a normal ending: exit status 0 with statistics, unlike the 128 + number
// of SIGTERM and SIGHUP.
TEST_F(TorvexRunMeasure, InterruptSendsTheBreakAndKeepsWhatArrived) {
    Start();
    Program run(Arguments({"--interval", "1", "--count", "1000"})); // 100 s unbroken
    // Twenty readings on their way before the interrupt, out of the 10000 asked for.
    ASSERT_TRUE(instrument->WaitUntil(
        [](const InstrumentRecord& record) { return record.sentValues.size() >= 20; },
        std::chrono::seconds(30)));
    run.Interrupt();
    EXPECT_EQ(run.Wait(), 0) << run.err;
    EXPECT_TRUE(instrument->BreakSeen());
    EXPECT_NE(run.err.find("break sent"), std::string::npos);
    // The run ends at the instrument's "B" and still gives the statistics of what arrived.
    EXPECT_NE(run.out.find("B\n平 均 値 "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("1000＝"), std::string::npos);
}

TEST_F(TorvexRunMeasure, OutWritesBothFilesAndKeepsAnExistingOneWithoutForce) {
    InstrumentOptions options;
    // Ten fixed values with no extras make each run receive the same readings, which lets the
    // forced file be compared byte for byte with the first one.
    options.values = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    Start(options);
    MakeOutDir("torvex-run-out");
    const std::string base = outDir + "/run";

    Program first(Arguments({"--interval", "1", "--count", "1", "--out", base}));
    EXPECT_EQ(first.Wait(), 0) << first.err;
    const std::string data = Slurp(base + ".csv");
    EXPECT_FALSE(data.empty());
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 11); // the header and ten rows
    EXPECT_FALSE(Slurp(base + ".std").empty());

    std::ofstream(base + ".csv", std::ios::binary) << "mine";
    // Given here with its ending and above without it: both forms name the same run.csv. If ".csv"
    // were added twice, the existing file would not be found and the run would succeed.
    Program kept(Arguments({"--interval", "1", "--count", "1", "--out", base + ".csv"}));
    EXPECT_EQ(kept.Wait(), 1);
    EXPECT_EQ(Slurp(base + ".csv"), "mine");

    Program forced(Arguments({"--interval", "1", "--count", "1", "--out", base, "--force"}));
    EXPECT_EQ(forced.Wait(), 0) << forced.err;
    EXPECT_EQ(Slurp(base + ".csv"), data);
}

// Under a decimal-comma locale the readings are still read with their ".", and stdout and both
// files show the numbers alike, with ".". The locales come from scripts/install-deps.
TEST_F(TorvexRunMeasure, DecimalCommaLocaleKeepsThePointOnTheWireOnStdoutAndInTheFiles) {
    InstrumentOptions options;
    options.values = {"1312.79", "201.5", "7"};
    options.extraValues = 7; // the list repeats: the ten readings asked for
    Start(options);
    MakeOutDir("torvex-run-locale");
    for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(locale);
        const locale_t generated = newlocale(LC_ALL_MASK, locale, static_cast<locale_t>(nullptr));
        ASSERT_NE(generated, nullptr)
            << locale << " is not generated: run scripts/install-deps as root";
        freelocale(generated);
        const std::string base = outDir + "/" + std::string(locale, 5); // de_DE, fr_FR
        Program run(Arguments({"--interval", "1", "--count", "1", "--out", base}), {}, locale);
        EXPECT_EQ(run.Wait(), 0) << run.err;
        const std::vector<double> values{1312.79, 201.5,   7,     1312.79, 201.5,
                                         7,       1312.79, 201.5, 7,       1312.79};
        const std::string expected = Expected(values);
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
        std::string rows = " , Value\r\n";
        for (size_t i = 0; i < values.size(); ++i)
            rows += std::to_string((i + 1) * 1000) + "," + FloatToStr(values[i], '.') + "\r\n";
        const std::string csv = Slurp(base + ".csv");
        ASSERT_NE(csv.find(" , Value"), std::string::npos) << csv;
        EXPECT_EQ(csv.substr(csv.find(" , Value")), rows);
        // The statistics as stdout shows them, each after its label.
        const std::string stdFile = Slurp(base + ".std");
        for (const std::string label : {"平 均 値 ", "標準偏差 "}) {
            const size_t at = expected.find(label) + label.size();
            const std::string number = expected.substr(at, expected.find('\n', at) - at);
            EXPECT_NE(stdFile.find(" " + number + "\r\n"), std::string::npos) << stdFile;
        }
        EXPECT_EQ(expected.find(','), std::string::npos);
    }
}

// --out is checked before the port is opened: a refusal names the path, gives the I/O message,
// writes nothing, sends nothing to the instrument and exits with 1. Permissions are checked as
// an ordinary user (root passes them).
TEST_F(TorvexRunMeasure, OutThatCannotBeSavedStopsBeforeTheRun) {
    Start();
    MakeOutDir("torvex-run-check");
    const std::string d = outDir + "/";
    std::filesystem::create_directories(d + "sub");
    std::filesystem::create_directories(d + "ro");
    std::filesystem::create_directories(d + "wp");
    std::ofstream(d + "old.std") << "mine";
    std::ofstream(d + "wp/run.csv") << "mine";
    ASSERT_EQ(::chmod((d + "ro").c_str(), 0555), 0);
    ASSERT_EQ(::chown((d + "wp").c_str(), ordinary_user::Uid(), ordinary_user::Gid()), 0);
    ASSERT_EQ(::chown((d + "wp/run.csv").c_str(), ordinary_user::Uid(), ordinary_user::Gid()), 0);
    ASSERT_EQ(::chmod((d + "wp/run.csv").c_str(), 0444), 0);
    std::vector<std::string> asOrdinaryUser;
    if (::geteuid() == 0)
        asOrdinaryUser = {"setpriv", "--reuid=" + std::to_string(ordinary_user::Uid()),
                          "--regid=" + std::to_string(ordinary_user::Gid()), "--clear-groups"};
    const auto before = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(outDir))
            names.insert(entry.path().string());
        return names;
    };
    const std::set<std::string> entries = before();
    struct Row {
        std::vector<std::string> out;
        bool ordinaryUser;
        std::string err;
    };
    // The error box's line, then the reason on a line of its own.
    const std::string denied = "ファイルへのアクセスが拒否されました.\n";
    const Row rows[] = {
        {{d + "missing/run"},
         false,
         d + "missing/run.csv: 不正なファイル名です.\nフォルダー " + d + "missing がありません\n"},
        {{d + "sub"}, false, d + "sub: " + denied + d + "sub はフォルダーです\n"},
        {{d}, false, d + ": " + denied + d + " はフォルダーです\n"},
        {{d + "run.std"},
         false,
         d + "run.std: " + denied +
             "データファイルの名前が .std で終わり、統計ファイルと同じ名前になります\n"},
        {{d + "old"}, false, d + "old.std はすでに存在します (--force で上書きします)\n"},
        {{d + "ro/run"}, true, d + "ro/run.csv: " + denied},
        {{d + "wp/run", "--force"}, true, d + "wp/run.csv: " + denied},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.out.front());
        std::vector<std::string> arguments{"--interval", "1", "--count", "1", "--out"};
        arguments.insert(arguments.end(), row.out.begin(), row.out.end());
        Program run(Arguments(arguments),
                    row.ordinaryUser ? asOrdinaryUser : std::vector<std::string>{});
        EXPECT_EQ(run.Wait(), 1);
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(instrument->CommandLines().empty());
    EXPECT_EQ(before(), entries);
    EXPECT_EQ(Slurp(d + "old.std"), "mine");
    EXPECT_EQ(Slurp(d + "wp/run.csv"), "mine");
    ASSERT_EQ(::chmod((d + "ro").c_str(), 0755), 0);
}

// The folder of --out removed while the run measures: the values are printed, the save fails
// with the error box's line and the missing folder named below it, and the journal keeps them.
TEST_F(TorvexRunMeasure, OutFolderRemovedDuringTheRunIsNamed) {
    InstrumentOptions options;
    options.values = {"1", "2"};
    options.extraValues = 8;
    Start(options);
    MakeOutDir("torvex-run-gone");
    const std::string folder = outDir + "/gone";
    std::filesystem::create_directories(folder);
    Program run(Arguments({"--interval", "20", "--count", "1", "--out", folder + "/run"}));
    // The check before the run has passed once the command reaches the instrument.
    while (instrument->CommandLines().size() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::filesystem::remove_all(folder);
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_NE(run.out.find("受信データ数 10\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.substr(0, run.err.find("受信したデータは")),
              folder + "/run.csv: 不正なファイル名です.\nフォルダー " + folder + " がありません\n");
}

TEST_F(TorvexRunMeasure, ReplyShortOfTheCountWithoutFinIsCountedAndWarned) {
    InstrumentOptions options;
    options.lineRate = 9600;
    options.stopAfter = 12;
    Start(options);
    Program run(Arguments({"--interval", "1", "--count", "3"}));
    EXPECT_EQ(run.Wait(), 5) << run.err;
    EXPECT_EQ(run.out, Expected(instrument->SentValues()));
    EXPECT_NE(run.out.find("受信データ数 12\n"), std::string::npos);
    EXPECT_EQ(run.err, IncompleteReplyText(12, 30) + "\n");
}

TEST_F(TorvexRunMeasure, LostConnectionExitsWithFourAndSavesWhatArrived) {
    InstrumentOptions options;
    options.lineRate = 9600;
    // The connection drops after 12 of 30 readings. This has its own exit status, 4, but the
    // readings are still printed, journaled and written to the --out file.
    options.hangUpAfter = 12;
    Start(options);
    MakeOutDir("torvex-run-lost");
    Program run(
        Arguments({"--mode", "us", "--interval", "5", "--count", "3", "--out", outDir + "/lost"}));
    EXPECT_EQ(run.Wait(), 4) << run.err;
    EXPECT_EQ(run.out, Expected(instrument->SentValues()));
    const std::vector<std::string> journals = JournalFiles(DefaultJournalFolder());
    ASSERT_FALSE(journals.empty());
    // The journal folder isn't emptied in this test, so it relies on JournalFiles putting the
    // latest run first.
    EXPECT_EQ(run.err, ErrorBoxText(LostConnectionText(12, 30)) + "\n受信したデータは測定の記録 " +
                           journals.front() + " に残っています\n");
    const std::string data = Slurp(outDir + "/lost.csv");
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 13); // the header and twelve rows
}

TEST_F(TorvexRunMeasure, SecondInterruptEndsAPendingReadAtOnce) {
    InstrumentOptions options;
    options.script = ""; // silent: the leading reads of the microsecond mode wait for bytes
    Start(options);
    Program run(Arguments({"--mode", "us", "--interval", "5", "--count", "1"}));
    // Waits until the command has been answered, so that the interrupt meets a run already waiting
    // for data.
    ASSERT_TRUE(
        instrument->WaitUntil([](const InstrumentRecord& record) { return record.replies == 1; },
                              std::chrono::seconds(30)));
    run.Interrupt();
    // The first break was sent before the command, the second by the interrupt. Waiting for it
    // proves that the first SIGINT has been handled: pending signals of the same kind don't queue,
    // so two sent in quick succession could arrive as one.
    ASSERT_TRUE(
        instrument->WaitUntil([](const InstrumentRecord& record) { return record.breaks == 2; },
                              std::chrono::seconds(30)));
    run.Interrupt();
    // No reading arrived, so the status is the one for an empty result and not the 0 of an
    // interrupted run with data.
    EXPECT_EQ(run.Wait(), 3);
    EXPECT_EQ(run.err, "break sent; Ctrl-C again ends the run at once\n"
                       "受信エラー！受信データ数が 0 です\n");
}

// A session that ends (SIGTERM, SIGHUP) ends the run as the stop button does: the instrument
// gets the break, the values stay in the journal, unsaved and unclosed so that the window offers
// them back, and the program exits with 128 + the signal's number.
TEST_F(TorvexRunMeasure, ASignalEndsTheRunWithTheBreakAndLeavesItToBeOfferedBack) {
    InstrumentOptions options;
    options.lineRate = 9600;
    Start(options);
    const std::string folder = DefaultJournalFolder();
    MakeOutDir("torvex-signal");
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove_all(folder);
        // Both signals use the same simulator, whose break count keeps growing, so each round
        // compares with the count at its start.
        const int breaks = instrument->Record().breaks;
        const std::string out = outDir + "/run";
        Program run(Arguments({"--interval", "1", "--count", "100", "--out", out}));
        // Mid-run: the program has taken values.
        const auto journaled = [&folder] {
            // Reads the journal while the program is still writing it. No file yet, or one that
            // can't be read yet, counts as 0 and is tried again.
            const std::vector<std::string> files = JournalFiles(folder);
            const std::optional<JournalRun> journal =
                files.empty() ? std::nullopt : ReadJournal(files.front());
            return journal ? journal->Values.size() : 0u;
        };
        // Up to 3000 tries of 10 ms, about 30 s. It polls the journal and not the instrument
        // because a reading that was sent need not have been taken by the program yet.
        for (int tries = 0; tries < 3000 && journaled() < 20; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(journaled(), 20u);
        run.Signal(signal);
        // 143 for SIGTERM (15) and 129 for SIGHUP (1).
        EXPECT_EQ(run.Wait(), 128 + signal) << run.err;
        // One break for the clean start before the command, one for the signal.
        EXPECT_EQ(instrument->Record().breaks, breaks + 2);
        EXPECT_FALSE(std::filesystem::exists(out + ".csv"));
        EXPECT_NE(run.err.find("not saved"), std::string::npos) << run.err;

        const std::optional<JournalRun> offered = RecoverableRun(folder);
        ASSERT_TRUE(offered.has_value());
        EXPECT_TRUE(offered->Ended);
        EXPECT_EQ(offered->End, RunEnd::Stopped);
        // Every value the program took is in the journal, as the instrument sent it.
        const std::vector<std::string> sent = instrument->Record().sentTexts;
        ASSERT_GT(offered->Values.size(), 0u);
        // --count 100 asks for 1000 readings, so fewer than that proves the run was cut.
        ASSERT_LT(offered->Values.size(), 1000u);
        // The instrument can be ahead of the program when the signal comes. The journal must
        // therefore match the beginning of what was sent, not the whole of it.
        ASSERT_LE(offered->Values.size(), sent.size());
        EXPECT_EQ(offered->Values,
                  std::vector<std::string>(sent.begin(), sent.begin() + offered->Values.size()));
        EXPECT_NE(run.out.find("受信データ数 " + std::to_string(offered->Values.size()) + "\n"),
                  std::string::npos)
            << run.out;

        // The next run starts clean: the instrument has stopped the reply that was cut.
        Program next(Arguments({"--interval", "1", "--count", "1", "--no-journal"}));
        EXPECT_EQ(next.Wait(), 0) << next.err;
        EXPECT_NE(next.out.find("受信データ数 10\n"), std::string::npos) << next.out;
    }
}

// Whatever happens to the journal during a run, torvex-run goes on with every value, says once
// that the journal can no longer be written, saves, and the saved run is not offered back; a
// run killed after it is offered back as usual.
TEST_F(TorvexRunMeasure, AJournalCutShortOrRemovedDuringTheRunStopsNothing) {
    InstrumentOptions options;
    options.lineRate = 9600;
    Start(options);
    const std::string folder = DefaultJournalFolder();
    MakeOutDir("torvex-journal-damage");
    const auto journaled = [&folder] {
        const std::vector<std::string> files = JournalFiles(folder);
        const std::optional<JournalRun> journal =
            files.empty() ? std::nullopt : ReadJournal(files.front());
        return journal ? journal->Values.size() : 0u;
    };
    struct Row {
        const char* what;
        void (*damage)(const std::string& path);
    };
    const Row rows[] = {
        {"cut to 0 bytes", [](const std::string& path) { (void)::truncate(path.c_str(), 0); }},
        {"cut to 300 bytes", [](const std::string& path) { (void)::truncate(path.c_str(), 300); }},
        {"removed", [](const std::string& path) { ::unlink(path.c_str()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(folder);
        const std::string out = outDir + "/run";
        std::filesystem::remove(out + ".csv");
        std::filesystem::remove(out + ".std");
        Program run(Arguments({"--interval", "1", "--count", "30", "--out", out}));
        for (int tries = 0; tries < 3000 && journaled() < 60; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(journaled(), 60u);
        row.damage(JournalFiles(folder).front());
        EXPECT_EQ(run.Wait(), 0) << run.err;
        EXPECT_NE(run.out.find("受信データ数 300\n"), std::string::npos) << run.out;
        EXPECT_TRUE(std::filesystem::exists(out + ".csv"));
        size_t told = 0;
        for (size_t at = 0; (at = run.err.find("測定の記録 (", at)) != std::string::npos; ++at)
            ++told;
        EXPECT_EQ(told, 1u) << run.err;
        EXPECT_TRUE(RecoverableRuns(folder).empty());
    }
    // A run killed after them is offered back with the values it took.
    Program killed(Arguments({"--interval", "1", "--count", "30"}));
    for (int tries = 0; tries < 3000 && journaled() < 20; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    killed.Kill();
    killed.Wait();
    const std::optional<JournalRun> offered = RecoverableRun(folder);
    ASSERT_TRUE(offered.has_value());
    EXPECT_GE(offered->Values.size(), 20u);
    EXPECT_TRUE(offered->DamagedLines.empty());
}

TEST_F(TorvexRunMeasure, BytesFromTheInstrumentAreShownEscaped) {
    InstrumentOptions options;
    // The literal is split after \x06 because a hex escape takes every hex digit that follows, and
    // the "1" would be swallowed. The closing comma ends the field, and the leading \x06 isn't
    // part of the text quoted in the error.
    options.script = "\x06"
                     "1\x1b[2J\x7f\xff\xc2\x9b\xe5\x80\xa4,";
    Start(options);
    Program run(Arguments({"--interval", "1", "--count", "1"}));
    EXPECT_EQ(run.Wait(), 1);
    // Controls, DEL, a stray byte and a C1 control are escaped; the valid character stays.
    EXPECT_EQ(run.err,
              "'1\\x1b[2J\\x7f\\xff\\xc2\\x9b\xe5\x80\xa4' は浮動小数点数ではありません.\n");
}

TEST_F(TorvexRunMeasure, ALongFieldIsQuotedCutWithItsLength) {
    InstrumentOptions options;
    // 200000 sevens and an "x" make 200001 bytes. The message quotes the first 64 and gives the
    // full length, so the "x" that spoils the number isn't visible in it.
    options.script = "\x06" + std::string(200000, '7') + "x,";
    Start(options);
    Program run(Arguments({"--interval", "1", "--count", "1"}));
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_EQ(run.err, "'" + std::string(64, '7') +
                           "…'（全 200001 バイト） は浮動小数点数ではありません.\n");
}

TEST_F(TorvexRunMeasure, EveryRunIsJournaledUnlessNoJournalIsGiven) {
    InstrumentOptions options;
    // "1.50" has a trailing zero on purpose: it would be lost if the journal stored numbers and
    // not the received text. With 8 extra readings the two values alternate five times, so the
    // mean is (1.5 + 2) / 2 = 1.75.
    options.values = {"1.50", "2"};
    options.extraValues = 8;
    Start(options);
    const std::string folder = DefaultJournalFolder();
    // Emptied so that the first run can be shown to leave nothing, and the second exactly one
    // file.
    std::filesystem::remove_all(folder);
    MakeOutDir("torvex-journal");

    Program off(Arguments({"--interval", "1", "--count", "1", "--no-journal"}));
    EXPECT_EQ(off.Wait(), 0) << off.err;
    EXPECT_TRUE(JournalFiles(folder).empty());

    Program on(Arguments({"--interval", "1", "--count", "1", "--out", outDir + "/run"}));
    EXPECT_EQ(on.Wait(), 0) << on.err;
    const std::vector<std::string> files = JournalFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    const JournalRun journal = *ReadJournal(files.front());
    EXPECT_EQ(journal.Values, (std::vector<std::string>{"1.50", "2", "1.50", "2", "1.50", "2",
                                                        "1.50", "2", "1.50", "2"}));
    EXPECT_EQ(journal.Port, instrument->SlavePath());
    // The journal keeps the command with its closing carriage return, which the simulator's
    // CommandLines leaves out.
    EXPECT_EQ(journal.Command, "@C,1,,,,1,1,\r");
    EXPECT_TRUE(journal.Ended);
    EXPECT_EQ(journal.MeanText, "1.75");
    // Only the .csv path is recorded, although --out writes a .std file beside it.
    EXPECT_EQ(journal.SavedTo, std::vector<std::string>{outDir + "/run.csv"});
    EXPECT_TRUE(journal.Closed); // the program ended normally
}

// The note goes into the journal; --out-dir saves each run under the pattern's name, never
// over an earlier one, and names the data file it saved.
TEST_F(TorvexRunMeasure, NoteAndOutDirSaveEachRunUnderItsOwnName) {
    InstrumentOptions options;
    options.values = {"1.50", "2"};
    options.extraValues = 8;
    Start(options);
    const std::string folder = DefaultJournalFolder();
    std::filesystem::remove_all(folder);
    MakeOutDir("torvex-run-outdir");
    const std::string target = outDir + "/new";
    const std::vector<std::string> arguments{
        "--interval", "1",         "--count", "1",      "--note",
        "試料/7",     "--out-dir", target,    "--name", "{note}-{count}{mode}"};
    Program first(Arguments(arguments));
    EXPECT_EQ(first.Wait(), 0) << first.err;
    Program second(Arguments(arguments));
    EXPECT_EQ(second.Wait(), 0) << second.err;
    EXPECT_NE(first.out.find("\n保存先 " + target + "/試料_7-10ms.csv\n"), std::string::npos)
        << first.out;
    EXPECT_NE(second.out.find("\n保存先 " + target + "/試料_7-10ms_2.csv\n"), std::string::npos)
        << second.out;
    for (const char* name : {"試料_7-10ms.csv", "試料_7-10ms.std", "試料_7-10ms_2.csv"})
        EXPECT_FALSE(Slurp(target + "/" + name).empty()) << name;
    const std::vector<std::string> files = JournalFiles(folder);
    ASSERT_EQ(files.size(), 2u);
    const JournalRun newest = *ReadJournal(files.front());
    EXPECT_EQ(newest.Note, "試料/7");
    EXPECT_EQ(newest.SavedTo, std::vector<std::string>{target + "/試料_7-10ms_2.csv"});

    // A folder that cannot be made stops the program before the run.
    std::ofstream(outDir + "/file") << "x";
    Program refused(Arguments({"--interval", "1", "--count", "1", "--out-dir", outDir + "/file"}));
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_NE(refused.err.find(outDir + "/file: "), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(JournalFiles(folder).size(), 2u);
}

} // namespace
