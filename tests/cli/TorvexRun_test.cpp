// Runs the built torvex-run and checks exactly what it prints and how it exits.
#include "TorvexRunProgram.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The status starts at -1, which matches none of the exit codes 0, 1 and 2 the tests expect, so an
// Outcome that was not filled in cannot pass for a finished run.
struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
};

// Takes the exit status from Wait first and copies both texts afterwards, so they are read once
// the program has ended. The copies outlive the Program object, which goes away on return.
Outcome RunTorvexRun(const std::vector<std::string>& arguments) {
    torvex_run_test::Program program(arguments);
    Outcome outcome;
    outcome.status = program.Wait();
    outcome.out = program.out;
    outcome.err = program.err;
    return outcome;
}

} // namespace

TEST(TorvexRun, DryRunPrintsTheStartUpReadOuts) {
    const Outcome run = RunTorvexRun({"--dry-run"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "command: @C,1,,,,5,10,\n"
                       "time: 5000 ｍｓ\n"
                       "pitch: 0 μｍ\n"
                       "length: 0 ｍｍ\n");
    EXPECT_EQ(run.err, "");
}

// In these rows the time is interval times count, with a further factor of 100 in ms mode: 5 x 10
// x 100 = 5000, but 10 x 10 = 100 in us mode. The length is that time in seconds times the speed:
// 5 s x 0.1 = 0.5. The largest row gives 9999 x 9999 x 100 = 9998000100, which does not fit in 32
// bits. The last row leaves the interval out and gets 10, where ms mode starts with 5.
TEST(TorvexRun, DryRunGivesTheWorkedReadOuts) {
    struct Row {
        std::vector<std::string> arguments;
        const char* out;
    };
    const Row rows[] = {
        {{"--mode", "ms", "--interval", "5", "--count", "10", "--speed", "0.1"},
         "command: @C,1,,,,5,10,\ntime: 5000 ｍｓ\npitch: 5 μｍ\nlength: 0.5 ｍｍ\n"},
        {{"--mode", "us", "--interval", "10", "--count", "10", "--speed", "0.1"},
         "command: @L,1,,,,10,10,1,\ntime: 100 ｍｓ\npitch: 0.1 μｍ\nlength: 0.01 ｍｍ\n"},
        {{"--mode=us", "--interval=5", "--count=1500", "--speed=0.02"},
         "command: @L,1,,,,5,1500,1,\ntime: 7500 ｍｓ\npitch: 0.01 μｍ\nlength: 0.15 ｍｍ\n"},
        {{"--speed", "1.0", "--count", "9999", "--interval", "9999"},
         "command: @C,1,,,,9999,9999,\ntime: 9998000100 ｍｓ\npitch: 99990 μｍ\n"
         "length: 9998000.1 ｍｍ\n"},
        {{"--mode", "us", "--count", "7"},
         "command: @L,1,,,,10,7,1,\ntime: 70 ｍｓ\npitch: 0 μｍ\nlength: 0 ｍｍ\n"},
    };
    for (const Row& row : rows) {
        // The option under test comes after --dry-run, so a row lists just what differs from the
        // start-up values.
        std::vector<std::string> arguments{"--dry-run"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const Outcome run = RunTorvexRun(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, "");
    }
}

// The rows sit just outside the limits: an interval of 0 or 10000, in us mode 4 or 251, a count of
// 0 or 10000, in us mode 1501. That last row names the mode after the count, and 1501 would fit ms
// mode, so the count has to be judged once the whole line is read. Standard output stays empty
// even with --dry-run, so nothing may be printed before the check is complete.
TEST(TorvexRun, BadCommandLinesExitWithTwoAndAUsageHint) {
    const std::vector<std::string> rows[] = {
        {"--conversion", "raw"},
        {"--correction", "100"},
        {"--port", "LPT1"},
        {"--port", "COM6"},
        {"--force"},
        {"--name", "{note}"},
        {"--out", "a", "--out-dir", "b"},
        {"--dry-run", "--bogus"},
        {"--dry-run", "--mode", "ns"},
        {"--dry-run", "--interval"},
        {"--dry-run", "--interval", "0"},
        {"--dry-run", "--interval", "10000"},
        {"--dry-run", "--mode", "us", "--interval", "4"},
        {"--dry-run", "--mode", "us", "--interval", "251"},
        {"--dry-run", "--count", "0"},
        {"--dry-run", "--count", "10000"},
        {"--dry-run", "--count", "1501", "--mode", "us"},
        {"--dry-run", "--count", "12x"},
        {"--dry-run", "--count", ""},
        {"--dry-run=yes"},
        {"--dry-run", "COM1"},
        {"-x"},
    };
    for (const auto& arguments : rows) {
        const Outcome run = RunTorvexRun(arguments);
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("usage: torvex-run"), std::string::npos) << run.err;
    }
}

TEST(TorvexRun, HelpAndVersionPrintToStdoutAndExitWithZero) {
    for (const char* help : {"-h", "--help"}) {
        const Outcome run = RunTorvexRun({help});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out.starts_with("usage: torvex-run")) << run.out;
        for (const char* option :
             {"--dry-run", "--port", "--mode", "--interval", "--count", "--speed", "--conversion",
              "--correction", "--out", "--force", "--version", "Exit status:"})
            EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    const Outcome version = RunTorvexRun({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version is joined to the text by the compiler, so TORVEX_VERSION has to be a string
    // literal.
    EXPECT_EQ(version.out, "torvex-run " TORVEX_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

// The count is given twice, once in each form. The later 20 gives 7 x 20 x 100 = 14000; had the
// first one held, the time would read 2100.
TEST(TorvexRun, OptionsTakeTheirValueEitherWayAndTheLastOneHolds) {
    const Outcome run = RunTorvexRun({"--dry-run", "--count=3", "--count", "20", "--interval=7"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "command: @C,1,,,,7,20,\ntime: 14000 ｍｓ\npitch: 0 μｍ\nlength: 0 ｍｍ\n");
}

// A bad speed is told apart from a bad command line: status 1 and the message alone, without the
// usage hint. The text is quoted back as typed, even when empty, while 1e400 is a well-formed
// number beyond the range of a double and gets the overflow message instead.
TEST(TorvexRun, ASpeedThatIsNotANumberExitsWithOneAndTheErrorBoxText) {
    struct Row {
        const char* speed;
        const char* err;
    };
    const Row rows[] = {
        {"abc", "'abc' は浮動小数点数ではありません.\n"},
        {"", "'' は浮動小数点数ではありません.\n"},
        {"1,5", "'1,5' は浮動小数点数ではありません.\n"},
        {"1e400", "浮動小数点数のオーバーフロー.\n"},
    };
    for (const Row& row : rows) {
        const Outcome run = RunTorvexRun({"--dry-run", "--speed", row.speed});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, row.err);
    }
}

// The five COM names with their devices, where each came from and whether it exists, then the
// devices found.
TEST(TorvexRun, ListPortsShowsEachComNameWithItsDeviceAndSource) {
    // XDG_CONFIG_HOME must be set, because a std::string cannot be built from a null pointer. It
    // must also point at a directory meant for tests, since the torvex folder below it is removed
    // whole afterwards.
    const std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/torvex";
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program reads it.
    std::ofstream(folder + "/torvex.conf")
        << "[Ports]\nCOM2=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n";
    ::setenv("TORVEX_COM3", "/dev/pts/77", 1);
    ::setenv("TORVEX_COM5", "/dev/null", 1); // present, whatever it is
    // The program sees the two variables through its environment, so they are set before it
    // starts. They are taken back before the checks, so that a failed assertion cannot leave them
    // to later tests.
    const Outcome run = RunTorvexRun({"--list-ports"});
    ::unsetenv("TORVEX_COM3");
    ::unsetenv("TORVEX_COM5");
    std::filesystem::remove_all(folder);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The built-in ports are marked as this machine has them; the adapter and the pseudo-terminal
    // named here are nowhere, /dev/null is everywhere.
    auto builtIn = [](const char* path) {
        return std::string(path) + "  (default)" +
               (std::filesystem::exists(path) ? "" : "  missing") + "\n";
    };
    const std::string ports =
        "COM1  " + builtIn("/dev/ttyS0") +
        "COM2  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0  (saved)  missing\n"
        "COM3  /dev/pts/77  (environment TORVEX_COM3)  missing\n"
        "COM4  " +
        builtIn("/dev/ttyS3") + "COM5  /dev/null  (environment TORVEX_COM5)\n";
    // This has to be an ASSERT: the next line cuts at ports.size(), and substr throws when the
    // output is shorter than that.
    ASSERT_EQ(run.out.substr(0, ports.size()), ports);
    const std::string devices = run.out.substr(ports.size());
    // What is plugged in differs from machine to machine, so either a list or the line saying
    // there is none will do.
    EXPECT_TRUE(devices.starts_with("serial devices found:\n") ||
                devices == "no serial devices found\n")
        << devices;
    EXPECT_EQ(devices.find("/dev/pts/"), std::string::npos); // pseudo-terminals are no devices
}
