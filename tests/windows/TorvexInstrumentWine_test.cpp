// torvex-instrument.exe under Wine, serving COM2, with torvex-run.exe on COM1: the two ports of
// the Wine prefix are the slaves of two pseudo-terminals that the test bridges to each other,
// a null-modem pair made in the test. This exercises Wine's serial driver on Linux ptys (both
// programs under the modem-line shim), not com0com on Windows: its pacing, its hand-over of
// written bytes and its driver settings are the pty's. In both measuring modes the values that
// torvex-run.exe saved must be exactly the readings that the instrument recorded as sent, and
// the instrument must set its port as asked and end on Ctrl-C with its record complete.
#include "tests/windows/WineProgram.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace wine_program;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Two pseudo-terminals whose masters pass every byte to each other, a null-modem cable
// between their slaves. The slaves are held open (the masters then never see a hang-up while a
// program has closed its port) and raw, so that nothing is echoed or changed before a program
// sets its port.
class PtyBridge {
public:
    PtyBridge() {
        for (int i = 0; i < 2; ++i) {
            master_[i] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
            char name[128];
            if (master_[i] < 0 || ::grantpt(master_[i]) != 0 || ::unlockpt(master_[i]) != 0 ||
                ::ptsname_r(master_[i], name, sizeof name) != 0)
                throw std::runtime_error("no pseudo-terminal");
            slave_[i] = name;
            hold_[i] = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
            termios raw{};
            if (hold_[i] < 0 || ::tcgetattr(hold_[i], &raw) != 0)
                throw std::runtime_error("cannot open " + slave_[i]);
            ::cfmakeraw(&raw);
            ::tcsetattr(hold_[i], TCSANOW, &raw);
        }
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { Run(); });
    }
    ~PtyBridge() {
        const uint64_t one = 1;
        if (::write(stop_, &one, sizeof one) < 0) {
        }
        thread_.join();
        for (int fd : {master_[0], master_[1], hold_[0], hold_[1], stop_})
            ::close(fd);
    }
    const std::string& Slave(int i) const { return slave_[i]; }

private:
    void Run() {
        std::string toward[2]; // bytes to write to master i
        for (;;) {
            pollfd fds[3] = {{stop_, POLLIN, 0}};
            for (int i = 0; i < 2; ++i) {
                short events = toward[1 - i].size() < 65536 ? POLLIN : 0;
                if (!toward[i].empty())
                    events |= POLLOUT;
                fds[1 + i] = {master_[i], events, 0};
            }
            if (::poll(fds, 3, -1) < 0)
                continue;
            if (fds[0].revents & POLLIN)
                return;
            for (int i = 0; i < 2; ++i) {
                if (fds[1 + i].revents & POLLIN) {
                    char buffer[4096];
                    const ssize_t n = ::read(master_[i], buffer, sizeof buffer);
                    if (n > 0)
                        toward[1 - i].append(buffer, static_cast<size_t>(n));
                }
                if ((fds[1 + i].revents & POLLOUT) && !toward[i].empty()) {
                    const ssize_t n = ::write(master_[i], toward[i].data(), toward[i].size());
                    if (n > 0)
                        toward[i].erase(0, static_cast<size_t>(n));
                }
            }
        }
    }

    int master_[2] = {-1, -1};
    int hold_[2] = {-1, -1};
    std::string slave_[2];
    int stop_ = -1;
    std::thread thread_;
};

// One reply in the instrument's record: the readings it sent and how the reply ended.
struct RecordedReply {
    std::vector<std::string> sent;
    std::string end;
};

// The replies of the record, by the command line that asked for each.
std::map<std::string, RecordedReply> RecordedReplies(const std::string& record) {
    std::map<std::string, RecordedReply> replies;
    RecordedReply* current = nullptr;
    for (const std::string& line : Lines(record)) {
        if (line.starts_with("received \"@")) {
            current = &replies[line.substr(10, line.size() - 13)]; // without the quotes and \r
        } else if (current && line.starts_with("sent ")) {
            current->sent.push_back(line.substr(5));
        } else if (current && line.starts_with("reply ")) {
            current->end = line.substr(6);
            current = nullptr;
        }
    }
    return replies;
}

// The values column of a saved .csv file, after its heading.
std::vector<double> SavedValues(const std::string& csv) {
    std::vector<double> values;
    const std::vector<std::string> lines = Lines(csv);
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty())
            continue;
        const size_t comma = lines[i].rfind(',');
        values.push_back(
            comma == std::string::npos ? NAN : std::strtod(lines[i].c_str() + comma + 1, nullptr));
    }
    return values;
}

class TorvexInstrumentWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WineAndMingwInstalled())
            GTEST_SKIP() << "Wine or mingw-w64 is not installed (scripts/install-deps --windows)";
        for (const char* exe : {"torvex-instrument.exe", "torvex-run.exe"})
            ASSERT_TRUE(fs::exists(Build() + "/" + exe)) << "the Windows build is missing";
        ASSERT_TRUE(PreparePrefix());
        logs_ = Build() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        out_ = logs_ + ".files";
        std::error_code ignored;
        fs::remove_all(out_, ignored);
        fs::create_directories(out_);
    }

    static std::string Build() { return TORVEX_WINDOWS_BUILD; }

    std::vector<std::string> Env(const std::string& settingsLog) const {
        return With(WineEnvironment(), {std::string("LD_PRELOAD=") + TORVEX_MODEM_SHIM,
                                        "TORVEX_LINE_SETTINGS_LOG=" + settingsLog});
    }

    // Starts torvex-instrument.exe on COM2 with `options` and waits until it prints its port,
    // which it does once it serves it; -1 when it does not.
    pid_t StartInstrument(std::vector<std::string> options) {
        std::vector<std::string> command{Wine(), Build() + "/torvex-instrument.exe", "--port",
                                         "COM2"};
        command.insert(command.end(), options.begin(), options.end());
        const std::string logs = logs_ + ".instrument";
        fs::remove(logs + ".settings.log");
        const pid_t instrument = Spawn(command, Env(logs + ".settings.log"), logs);
        if (instrument <= 0)
            return -1;
        const bool serving = WaitFor(
            [&] { return Slurp(logs + ".out").find("COM2") != std::string::npos; }, instrument);
        if (!serving) {
            ADD_FAILURE() << "torvex-instrument.exe does not serve COM2: " << Slurp(logs + ".err");
            ::kill(instrument, SIGKILL);
            WaitExit(instrument);
            return -1;
        }
        return instrument;
    }
    std::string InstrumentLogs() const { return logs_ + ".instrument"; }

    // Waits until `done` holds or `program` has ended; the bound is for a broken build, not a
    // measurement.
    static bool WaitFor(const std::function<bool()>& done, pid_t program) {
        for (auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
             std::chrono::steady_clock::now() < giveUp;) {
            if (done())
                return true;
            int status = 0;
            if (::waitpid(program, &status, WNOHANG) == program)
                return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }

    std::string logs_;
    std::string out_;
};

// A pseudo-terminal whose slave is COM2: the test is the program on its master, and takes in
// everything the instrument sends.
class ProgramEnd {
public:
    ProgramEnd() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("no pseudo-terminal");
        hold_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        termios raw{};
        if (hold_ < 0 || ::tcgetattr(hold_, &raw) != 0)
            throw std::runtime_error(std::string("cannot open ") + name);
        ::cfmakeraw(&raw);
        ::tcsetattr(hold_, TCSANOW, &raw);
        slave_ = name;
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] {
            for (;;) {
                pollfd fds[2] = {{stop_, POLLIN, 0}, {master_, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0)
                    continue;
                if (fds[0].revents & POLLIN)
                    return;
                char buffer[4096];
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    received_.append(buffer, static_cast<size_t>(n));
                }
            }
        });
    }
    ~ProgramEnd() {
        const uint64_t one = 1;
        if (::write(stop_, &one, sizeof one) < 0) {
        }
        thread_.join();
        for (int fd : {master_, hold_, stop_})
            ::close(fd);
    }
    const std::string& Slave() const { return slave_; }
    void Send(std::string_view bytes) {
        if (::write(master_, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            throw std::runtime_error("cannot send");
    }
    std::string Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    int master_ = -1;
    int hold_ = -1;
    int stop_ = -1;
    std::string slave_;
    std::thread thread_;
    std::mutex mutex_;
    std::string received_;
};

void PointPortAt(int number, const std::string& slave) {
    const std::string port = Prefix() + "/com" + std::to_string(number);
    std::error_code ignored;
    fs::remove(port, ignored);
    fs::create_symlink(slave, port);
}

TEST_F(TorvexInstrumentWine, TorvexRunSavesExactlyWhatTheInstrumentSentInBothModes) {
    PtyBridge bridge;
    PointPortAt(1, bridge.Slave(0));
    PointPortAt(2, bridge.Slave(1));
    const std::string record = out_ + "/record.txt";
    const std::string instrumentLogs = InstrumentLogs();
    // A paced line, and readings with a decimal, so that the texts are the instrument's own.
    const pid_t instrument = StartInstrument(
        {"--line-rate", "19200", "--decimals", "1", "--record", WindowsPath(record)});
    ASSERT_GT(instrument, 0);

    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"@C,1,,,,1,3,", {"--interval", "1", "--count", "3"}},
        {"@L,1,,,,5,3,1,", {"--mode", "us", "--interval", "5", "--count", "3"}}};
    std::map<std::string, std::string> saved;
    for (const auto& [command, arguments] : runs) {
        SCOPED_TRACE(command);
        const std::string csv = out_ + "/" + arguments.front().substr(2) + ".csv";
        std::vector<std::string> run{Wine(), Build() + "/torvex-run.exe", "--port", "COM1"};
        run.insert(run.end(), arguments.begin(), arguments.end());
        run.insert(run.end(), {"--out", WindowsPath(csv)});
        const std::string runLogs = logs_ + ".run-" + arguments.front().substr(2);
        const pid_t program = Spawn(run, Env(runLogs + ".settings.log"), runLogs);
        ASSERT_GT(program, 0);
        EXPECT_EQ(WaitExit(program), 0) << Slurp(runLogs + ".err");
        EXPECT_NE(Slurp(runLogs + ".out").find("受信データ数 30"), std::string::npos)
            << Slurp(runLogs + ".out");
        saved[command] = Slurp(csv);
    }

    // Ctrl-C (Wine hands SIGINT to the console program as its Ctrl-C event) ends it normally.
    ::kill(instrument, SIGINT);
    EXPECT_EQ(WaitExit(instrument), 0) << Slurp(instrumentLogs + ".err");

    const std::map<std::string, RecordedReply> replies = RecordedReplies(Slurp(record));
    for (const auto& [command, arguments] : runs) {
        SCOPED_TRACE(command);
        ASSERT_EQ(replies.count(command), 1u) << Slurp(record);
        const RecordedReply& reply = replies.at(command);
        EXPECT_EQ(reply.end, "complete");
        ASSERT_EQ(reply.sent.size(), 30u);
        std::vector<double> sent;
        for (const std::string& text : reply.sent) {
            EXPECT_NE(text.find('.'), std::string::npos) << text;
            sent.push_back(std::strtod(text.c_str(), nullptr));
        }
        EXPECT_EQ(SavedValues(saved[command]), sent) << saved[command];
    }
    EXPECT_EQ(replies.size(), runs.size()) << Slurp(record);

    // The instrument's port as the driver was asked for it, last: 19200 bit/s, 8 data bits, no
    // parity, one stop bit, and neither XON/XOFF nor hardware flow control in the driver.
    const std::vector<std::string> settings = Lines(Slurp(instrumentLogs + ".settings.log"));
    ASSERT_FALSE(settings.empty());
    unsigned ospeed = 0, ispeed = 0, iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    ASSERT_EQ(std::sscanf(settings.back().c_str(), "%u %u %o %o %o %o", &ospeed, &ispeed, &iflag,
                          &oflag, &cflag, &lflag),
              6)
        << settings.back();
    EXPECT_EQ(ospeed, unsigned(B19200));
    EXPECT_EQ(ispeed, unsigned(B19200));
    EXPECT_EQ(iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(cflag & CSIZE, unsigned(CS8));
    EXPECT_EQ(cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
}

} // namespace

namespace {

TEST_F(TorvexInstrumentWine, AnXoffFromTheProgramHoldsTheReplyUntilXon) {
    // No XON/XOFF in the driver: both characters reach the instrument, which holds its output
    // between them. A driver that took them for itself would keep XOFF from the instrument; an
    // instrument that did not hold would send the whole reply (0.3 s) before the XON.
    ProgramEnd program;
    PointPortAt(2, program.Slave());
    const std::string record = out_ + "/record.txt";
    const pid_t instrument =
        StartInstrument({"--line-rate", "19200", "--record", WindowsPath(record)});
    ASSERT_GT(instrument, 0);
    program.Send("@C,1,,,,1,3,\r\x13");
    EXPECT_TRUE(
        WaitFor([&] { return Slurp(record).find("\nXOFF\n") != std::string::npos; }, instrument))
        << Slurp(record);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    program.Send("\x11");
    EXPECT_TRUE(WaitFor([&] { return program.Received().ends_with("FIN,"); }, instrument))
        << program.Received();
    ::kill(instrument, SIGINT);
    EXPECT_EQ(WaitExit(instrument), 0) << Slurp(InstrumentLogs() + ".err");

    std::vector<std::string> between;
    int sent = 0;
    bool held = false;
    for (const std::string& line : Lines(Slurp(record))) {
        if (line == "XOFF" || line == "XON") {
            held = line == "XOFF";
        } else if (line.starts_with("sent ")) {
            ++sent;
            if (held)
                between.push_back(line);
        }
    }
    EXPECT_EQ(between, std::vector<std::string>{}) << Slurp(record);
    EXPECT_EQ(sent, 30) << Slurp(record);
    EXPECT_NE(Slurp(record).find("\nXON\n"), std::string::npos) << Slurp(record);
}

} // namespace
