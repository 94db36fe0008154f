// torvex-run.exe under Wine, end to end: the simulated instrument serves a pseudo-terminal that
// the Wine prefix maps to COM1 (Wine's serial driver on a Linux pty, not a Windows driver),
// and the Linux torvex-run gets the same reply from an instrument of its own. The listed
// values, the statistics, the exit status and the result files must be byte for byte the
// same; a line end on the Windows console is CR LF, which the comparison of the printed text
// leaves out.
#include "instrument/SimulatedInstrument.h"
#include "tests/windows/WineProgram.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace wine_program;

std::string WithoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

class TorvexRunWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WineAndMingwInstalled())
            GTEST_SKIP() << "Wine or mingw-w64 is not installed (scripts/install-deps --windows)";
        ASSERT_TRUE(fs::exists(Exe())) << "the Windows build is missing: make windows";
        ASSERT_TRUE(PreparePrefix());
        logs_ = std::string(TORVEX_WINDOWS_BUILD) + "/" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        out_ = logs_ + ".files";
        std::error_code ignored;
        fs::remove_all(out_, ignored);
        fs::create_directories(out_ + "/windows");
        fs::create_directories(out_ + "/linux");
    }

    static std::string Exe() { return std::string(TORVEX_WINDOWS_BUILD) + "/torvex-run.exe"; }

    // One run of torvex-run.exe on COM1 against an instrument with `options`; its files are
    // saved as windows/run.csv and .std when `save`.
    Outcome RunWindows(const InstrumentOptions& options, std::vector<std::string> arguments,
                       bool save = true,
                       const std::function<void(SimulatedInstrument&, pid_t)>& whileRunning = {}) {
        SimulatedInstrument instrument(options);
        instrument.Start();
        std::error_code ignored;
        fs::remove(Prefix() + "/com1", ignored);
        fs::create_symlink(instrument.SlavePath(), Prefix() + "/com1");
        std::vector<std::string> command{Wine(), Exe(), "--port", "COM1"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        if (save) {
            command.push_back("--out");
            command.push_back(WindowsPath(out_ + "/windows/run.csv"));
        }
        const Outcome outcome = RunProgram(
            command,
            With(WineEnvironment(), {std::string("LD_PRELOAD=") + TORVEX_MODEM_SHIM,
                                     "TORVEX_LINE_SETTINGS_LOG=" + logs_ + ".settings.log",
                                     "TORVEX_MODEM_LINES_LOG=" + logs_ + ".lines.log"}),
            logs_ + ".windows", [&](pid_t pid) {
                if (whileRunning)
                    whileRunning(instrument, pid);
            });
        windowsCommands_ = instrument.CommandLines();
        instrument.Stop();
        return outcome;
    }

    // The same with the Linux build on the instrument's pty.
    Outcome RunLinux(const InstrumentOptions& options, std::vector<std::string> arguments,
                     bool save = true) {
        SimulatedInstrument instrument(options);
        instrument.Start();
        std::vector<std::string> command{TORVEX_RUN, "--port", instrument.SlavePath(),
                                         "--no-journal"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        if (save) {
            command.push_back("--out");
            command.push_back(out_ + "/linux/run.csv");
        }
        const Outcome outcome = RunProgram(command, {}, logs_ + ".linux");
        linuxCommands_ = instrument.CommandLines();
        instrument.Stop();
        return outcome;
    }

    // Both builds on the same reply: the same status, text and files.
    void ExpectTheSameRun(const InstrumentOptions& options, const std::vector<std::string>& args,
                          int expectedStatus) {
        const Outcome windows = RunWindows(options, args);
        const Outcome linux = RunLinux(options, args);
        EXPECT_EQ(linux.status, expectedStatus) << linux.err;
        EXPECT_EQ(windows.status, linux.status) << windows.err;
        EXPECT_EQ(WithoutCarriageReturns(windows.out), linux.out);
        EXPECT_EQ(windowsCommands_, linuxCommands_);
        for (const char* extension : {".csv", ".std"}) {
            const std::string linuxFile = Slurp(out_ + "/linux/run" + extension);
            EXPECT_FALSE(linuxFile.empty()) << extension;
            EXPECT_EQ(Slurp(out_ + "/windows/run" + extension), linuxFile) << extension;
        }
    }

    std::string logs_;
    std::string out_;
    std::vector<std::string> windowsCommands_;
    std::vector<std::string> linuxCommands_;
};

InstrumentOptions Values(std::vector<std::string> values) {
    InstrumentOptions options;
    options.values = std::move(values);
    options.fast = true;
    return options;
}

TEST_F(TorvexRunWine, AMillisecondRunGivesTheSameValuesAndFilesAsOnLinux) {
    std::vector<std::string> values;
    for (int i = 0; i < 30; ++i)
        values.push_back(std::to_string(1000 + i * 37 % 211) + "." + std::to_string(i % 10));
    InstrumentOptions options = Values(values);
    options.decimals = 1;
    ExpectTheSameRun(options, {"--interval", "1", "--count", "3", "--speed", "2.5"}, 0);
    EXPECT_EQ(windowsCommands_, (std::vector<std::string>{"B", "@C,1,,,,1,3,"}));
}

TEST_F(TorvexRunWine, AMicrosecondRunWithVoltageConversionGivesTheSameFiles) {
    InstrumentOptions options = Values({"2047", "1000", "3", "1999"});
    options.extraValues = 6;
    ExpectTheSameRun(options,
                     {"--mode", "us", "--interval", "5", "--count", "1", "--conversion", "voltage",
                      "--correction", "-3"},
                     0);
}

TEST_F(TorvexRunWine, TheInstrumentsBreakAnswerEndsTheRunAlike) {
    InstrumentOptions options = Values({"1200", "1300", "1400", "1500"});
    options.breakAt = 12;
    // Fewer values than asked for: told, and the files hold the eleven that arrived.
    ExpectTheSameRun(options, {"--interval", "1", "--count", "3"}, 5);
}

TEST_F(TorvexRunWine, AnXoffAndXonFromTheInstrumentAreNoData) {
    // XOFF and XON are the line's flow control (the driver holds the output), never values.
    InstrumentOptions options;
    options.script = std::string("\x06\x13") + "1111,2222,\x11" + "3333,FIN,";
    // Three values of the thirty asked for: the run tells so (status 5) and saves them.
    ExpectTheSameRun(options, {"--interval", "1", "--count", "3"}, 5);
    EXPECT_NE(Slurp(out_ + "/windows/run.csv").find("3333"), std::string::npos);
}

TEST_F(TorvexRunWine, AHangUpKeepsEveryValueThatArrived) {
    InstrumentOptions options = Values({"1234", "1235", "1236"});
    options.hangUpAfter = 7;
    const Outcome windows = RunWindows(options, {"--interval", "1", "--count", "3"}, false);
    const Outcome linux = RunLinux(options, {"--interval", "1", "--count", "3"}, false);
    EXPECT_NE(linux.status, 0);
    EXPECT_EQ(windows.status, linux.status) << windows.err;
    EXPECT_EQ(WithoutCarriageReturns(windows.out), linux.out);
    EXPECT_NE(linux.out.find("受信データ数 7"), std::string::npos) << linux.out;
}

TEST_F(TorvexRunWine, CtrlCSendsTheBreakCommandAndKeepsTheValuesThatArrived) {
    // Wine hands SIGINT to the console program as its Ctrl-C event.
    const Outcome windows = RunWindows(
        InstrumentOptions{}, {"--interval", "10", "--count", "100"}, true,
        [](SimulatedInstrument& instrument, pid_t pid) {
            EXPECT_TRUE(instrument.WaitUntil(
                [](const InstrumentRecord& record) { return record.sentBytes.size() >= 30; },
                std::chrono::seconds(60)));
            ::kill(pid, SIGINT);
        });
    EXPECT_EQ(windows.status, 0) << windows.err;
    EXPECT_NE(windows.err.find("break sent"), std::string::npos) << windows.err;
    ASSERT_FALSE(windowsCommands_.empty());
    EXPECT_EQ(windowsCommands_.back(), "B");
    // Every value that arrived is in the file: as many rows as the count says, and the heading.
    const std::string csv = Slurp(out_ + "/windows/run.csv");
    const std::string counted = "受信データ数 ";
    const size_t at = windows.out.rfind(counted);
    ASSERT_NE(at, std::string::npos) << windows.out;
    const int received = std::atoi(windows.out.c_str() + at + counted.size());
    EXPECT_GE(received, 5);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), received + 1);
}

TEST_F(TorvexRunWine, TheDryRunAndTheHelpAreTheSameAsOnLinux) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--dry-run", "--interval", "5", "--count", "3", "--speed",
                                   "1.5"},
          std::vector<std::string>{"--dry-run", "--mode", "us", "--interval", "250"},
          std::vector<std::string>{"--help"}}) {
        std::vector<std::string> windowsCommand{Wine(), Exe()};
        windowsCommand.insert(windowsCommand.end(), args.begin(), args.end());
        std::vector<std::string> linuxCommand{TORVEX_RUN};
        linuxCommand.insert(linuxCommand.end(), args.begin(), args.end());
        const Outcome windows = RunProgram(
            windowsCommand, With(WineEnvironment(), {"LC_ALL=de_DE.UTF-8"}), logs_ + ".windows");
        const Outcome linux = RunProgram(linuxCommand, {"LC_ALL=de_DE.UTF-8"}, logs_ + ".linux");
        EXPECT_EQ(windows.status, linux.status) << args.front();
        EXPECT_EQ(WithoutCarriageReturns(windows.out), linux.out) << args.front();
    }
}

} // namespace
