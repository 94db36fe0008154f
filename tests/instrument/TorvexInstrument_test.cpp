// The torvex-instrument program as a whole, started as a process: the path it prints, its link
// and its end on each signal, its help and the options it refuses.
#include "tests/instrument/SlaveLine.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// torvex-instrument started with its stdout on a pipe.
class InstrumentProcess {
public:
    explicit InstrumentProcess(std::vector<std::string> args) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        args.insert(args.begin(), TORVEX_INSTRUMENT_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        out_ = pipeFds[0];
        if (error != 0) {
            close(out_);
            throw std::runtime_error("cannot start torvex-instrument");
        }
    }
    ~InstrumentProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        close(out_);
    }

    // Everything the program writes on stdout up to its end or up to the first newline.
    std::string ReadLine() {
        std::string text;
        char c = 0;
        while (read(out_, &c, 1) == 1 && c != '\n') {
            text += c;
        }
        return text;
    }
    std::string ReadAll() {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(out_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    void Signal(int signal) { kill(pid_, signal); }
    // The exit status, or -1 when the program did not exit normally.
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST(TorvexInstrument, PrintsThePathKeepsTheLinkAndRemovesItOnEachEndSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        std::string link =
            (fs::path(testing::TempDir()) /
             ("torvex-program-" + std::to_string(getpid()) + "-" + std::to_string(signal)))
                .string();
        InstrumentProcess program({"--link", link, "--fast"});
        std::string path = program.ReadLine();
        ASSERT_TRUE(path.starts_with("/dev/pts/")) << path;
        EXPECT_EQ(fs::read_symlink(link), path);

        SlaveLine line(link);
        line.Send("@C,1,,,,1,1,\r");
        ParsedReply reply = ParseMillisecondReply(line.ReadUntilEndsWith("FIN,"));
        EXPECT_TRUE(reply.fin);
        EXPECT_EQ(reply.readings.size(), 10u);

        program.Signal(signal);
        EXPECT_EQ(program.Wait(), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    }
}

TEST(TorvexInstrument, HelpAndBadOptions) {
    InstrumentProcess help({"--help"});
    EXPECT_TRUE(help.ReadAll().starts_with("Usage: torvex-instrument"));
    EXPECT_EQ(help.Wait(), 0);

    InstrumentProcess version({"--version"});
    EXPECT_EQ(version.ReadAll(), "torvex-instrument " TORVEX_VERSION "\n");
    EXPECT_EQ(version.Wait(), 0);

    // An unknown option, and the COM port of the Windows build, which Linux has no use for.
    for (const char* option : {"--no-such-option", "--port=COM2"}) {
        InstrumentProcess bad({option});
        EXPECT_EQ(bad.ReadAll(), "") << option;
        EXPECT_EQ(bad.Wait(), 2) << option;
    }
}

TEST(TorvexInstrument, RecordsWhatItReceivedAndEachReadingItSent) {
    // The record is how a test of another process (the Windows build under Wine) learns what
    // went on the line: every command line, each reading once wholly sent, the reply's end.
    const std::string record =
        (fs::path(testing::TempDir()) / ("torvex-record-" + std::to_string(getpid()))).string();
    InstrumentProcess program({"--fast", "--line-rate", "9600", "--decimals", "1", "--record",
                               record, "--values", "12.5,1999,0.25"});
    const std::string path = program.ReadLine();
    ASSERT_TRUE(path.starts_with("/dev/pts/")) << path;
    SlaveLine line(path);
    line.Send("@C,1,,,,1,1,\r");
    ParsedReply reply = ParseMillisecondReply(line.ReadUntilEndsWith("FIN,"));
    ASSERT_EQ(reply.readings.size(), 3u);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);

    std::string expected = "received \"@C,1,,,,1,1,\\r\"\nreplying with 3 values\n";
    for (const std::string& reading : reply.readings) {
        expected += "sent " + reading + "\n";
    }
    expected += "reply complete\n";
    std::ifstream file(record, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), expected);
    EXPECT_EQ(reply.readings.front(), "12.5");
    fs::remove(record);

    // A record that cannot be written is an error at the start, before any line is served.
    InstrumentProcess unwritable({"--record", "/nonexistent-folder/record"});
    EXPECT_EQ(unwritable.ReadAll(), "");
    EXPECT_EQ(unwritable.Wait(), 1);
}

} // namespace
