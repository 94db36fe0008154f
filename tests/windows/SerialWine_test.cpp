// The Windows serial layer under Wine, against a pseudo-terminal that the Wine prefix maps to
// COM1 (Wine's serial driver on a Linux pty, not a Windows driver): the calls the port
// component makes, with the line settings as the driver received them, bytes both ways, an
// XOFF from the instrument, and a hang-up. The modem-line shim answers the line ioctls that a
// pty cannot (ModemLinesShim.c).
#include "tests/comm/PtyPair.h"
#include "tests/windows/WineProgram.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace wine_program;

const char* const kComm = "COM1";

// A probe under Wine, one call per line (tests/windows/SerialWin32Probe.cpp).
class Probe {
public:
    Probe(const std::string& program, const std::string& errorLog, const std::string& settingsLog,
          const std::string& linesLog) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        std::vector<std::string> env =
            EnvironmentWith(With(WineEnvironment(), {std::string("LD_PRELOAD=") + TORVEX_MODEM_SHIM,
                                                     "TORVEX_LINE_SETTINGS_LOG=" + settingsLog,
                                                     "TORVEX_MODEM_LINES_LOG=" + linesLog}));
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string wine = Wine();
        const std::string exe = std::string(TORVEX_WINDOWS_BUILD) + "/" + program;
        char* argv[] = {const_cast<char*>(wine.c_str()), const_cast<char*>(exe.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The wine server takes the pty as its terminal: it gets a session of its own, and
        // its messages go to a file.
        posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        if (posix_spawn(&pid_, wine.c_str(), &actions, &attr, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(in[0]);
        ::close(out[1]);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
    }
    ~Probe() {
        if (pid_ > 0) {
            Send("quit");
            std::fclose(to_);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (from_)
            std::fclose(from_);
    }

    void Send(const std::string& command) {
        std::fprintf(to_, "%s\n", command.c_str());
        std::fflush(to_);
    }
    std::string Answer() {
        char line[65536];
        if (!std::fgets(line, sizeof line, from_))
            return "(no answer)";
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    std::string Call(const std::string& command) {
        Send(command);
        return Answer();
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

class SerialWine : public ::testing::Test {
protected:
    // The layer's probe (SerialWin32Probe.cpp); CommXWine runs the component's.
    virtual std::string Program() const { return "serial_win32_probe.exe"; }

    void SetUp() override {
        if (!WineAndMingwInstalled())
            GTEST_SKIP() << "Wine or mingw-w64 is not installed (scripts/install-deps --windows)";
        ASSERT_TRUE(fs::exists(std::string(TORVEX_WINDOWS_BUILD) + "/" + Program()))
            << "the Windows build is missing: make windows";
        ASSERT_TRUE(PreparePrefix());
        ASSERT_TRUE(pty_.Ok());
        std::error_code ignored;
        fs::remove(Prefix() + "/com1", ignored);
        fs::create_symlink(pty_.SlavePath(), Prefix() + "/com1");
        // The test's own hold on the slave keeps the line up between the probe's openings and
        // is where it reads the settings the driver got.
        slave_ = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
        const std::string logs = std::string(TORVEX_WINDOWS_BUILD) + "/" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        settingsLog_ = logs + ".settings.log";
        fs::remove(settingsLog_, ignored);
        linesLog_ = logs + ".lines.log";
        fs::remove(linesLog_, ignored);
        probe_ = std::make_unique<Probe>(Program(), logs + ".wine.log", settingsLog_, linesLog_);
    }
    void TearDown() override {
        probe_.reset();
        if (slave_ >= 0)
            ::close(slave_);
    }

    // The component's opening: buffers, both purges, the settings, time-outs, event mask.
    void OpenAsTheComponent(const std::string& settings) {
        ASSERT_EQ(probe_->Call(std::string("open ") + kComm).substr(0, 2), "ok");
        ASSERT_EQ(probe_->Call("setup 2048 2048"), "ok");
        ASSERT_EQ(probe_->Call("purge 0x0005"), "ok");
        ASSERT_EQ(probe_->Call("purge 0x000A"), "ok");
        ASSERT_EQ(probe_->Call("settings " + settings), "ok");
        ASSERT_EQ(probe_->Call("timeouts 3000 3000"), "ok");
        ASSERT_EQ(probe_->Call("mask 0x00C1"), "ok");
    }

    // The settings the driver was last asked for (a pty itself keeps only some of them).
    termios Line() const {
        termios t{};
        std::ifstream log(settingsLog_);
        std::string line, last;
        while (std::getline(log, line))
            last = line;
        std::istringstream in(last);
        unsigned ospeed = 0, ispeed = 0;
        in >> ospeed >> ispeed >> std::oct >> t.c_iflag >> t.c_oflag >> t.c_cflag >> t.c_lflag;
        cfsetospeed(&t, ospeed);
        cfsetispeed(&t, ispeed);
        return t;
    }

    PtyPair pty_;
    int slave_ = -1;
    std::string settingsLog_;
    std::string linesLog_;

    // The modem lines RTS and DTR as the driver was last asked to set them ("RTS=1 DTR=1").
    std::string Lines() const {
        std::ifstream log(linesLog_);
        std::string line, last;
        while (std::getline(log, line))
            last = line;
        return last;
    }
    std::unique_ptr<Probe> probe_;
};

struct LineCase {
    const char* settings; // rate, data bits, parity, stop bits, flags word, XON/XOFF limit
    speed_t speed;
    tcflag_t size;
    bool parity, odd, twoStop, rtsCts, xonXoff;
};

TEST_F(SerialWine, TheDriverGetsTheLineSettingsOfEachFlowControl) {
    const LineCase cases[] = {
        {"9600 8 0 0 0x1313 512", B9600, CS8, false, false, false, false, true},      // XON/XOFF
        {"19200 7 2 2 0x2017 511", B19200, CS7, true, false, true, true, false},      // RTS/CTS
        {"4800 8 1 0 0x102B 0", B4800, CS8, true, true, false, false, false},         // DTR/DSR
        {"115200 8 0 0 0x1013 512", B115200, CS8, false, false, false, false, false}, // none
        {"2400 7 1 0 0x0013 512", B2400, CS7, true, true, false, false, false},       // half high
    };
    OpenAsTheComponent(cases[0].settings);
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.settings);
        ASSERT_EQ(probe_->Call(std::string("settings ") + c.settings), "ok");
        const termios t = Line();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t) == 0 ? c.speed : cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity);
        if (c.parity) {
            EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
        }
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtsCts);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.xonXoff);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xonXoff);
        // A raw line: nothing added, changed or echoed.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    }
    EXPECT_EQ(probe_->Call("gettimeouts"), "ok 4294967295 0 3000 0 3000");
    // The characters the component sets travel with the settings record.
    EXPECT_EQ(probe_->Call("getstate").substr(0, 2), "ok");
    EXPECT_NE(probe_->Call("getstate").find(" 17 19"), std::string::npos);
}

TEST_F(SerialWine, EveryByteValueArrivesAndLeavesUnchanged) {
    OpenAsTheComponent("9600 8 0 0 0x1013 512");
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    ASSERT_TRUE(pty_.Send(all));
    // The receive thread's way: a line event, the count waiting, then the read.
    EXPECT_EQ(probe_->Call("wait"), "ok 1");
    std::string got;
    while (got.size() < all.size()) {
        const std::string waiting = probe_->Call("inque");
        ASSERT_EQ(waiting.substr(0, 3), "ok ") << waiting;
        const unsigned count = std::stoul(waiting.substr(3));
        if (count == 0) {
            ASSERT_EQ(probe_->Call("wait").substr(0, 2), "ok");
            continue;
        }
        const std::string read = probe_->Call("read " + std::to_string(count));
        ASSERT_EQ(read.substr(0, 3), "ok ") << read;
        got += read.substr(3);
    }
    EXPECT_EQ(got, Hex(all));

    EXPECT_EQ(probe_->Call("write " + Hex(all)), "ok 256");
    EXPECT_EQ(Hex(pty_.Receive(all.size())), Hex(all));
}

TEST_F(SerialWine, AnXoffFromTheInstrumentHoldsTheOutputUntilXon) {
    OpenAsTheComponent("9600 8 0 0 0x1313 512");
    // A byte after the XOFF: once it waits in the port, the driver has taken the XOFF before
    // it (the terminal's line discipline handles the bytes in order, on a thread of its own, so
    // an empty queue alone does not tell that the XOFF has been handled yet).
    ASSERT_TRUE(pty_.Send("\x13"
                          "A"));
    EXPECT_EQ(probe_->Call("wait"), "ok 1");
    EXPECT_EQ(probe_->Call("read 1"), "ok 41");
    EXPECT_EQ(probe_->Call("inque"), "ok 0 0"); // the XOFF itself was not received as data
    probe_->Send("write 2a3f0d");
    EXPECT_EQ(pty_.Receive(3, std::chrono::milliseconds(300)), "");
    ASSERT_TRUE(pty_.Send("\x11"));
    EXPECT_EQ(pty_.Receive(3), "*?\r");
    EXPECT_EQ(probe_->Answer(), "ok 3");
}

TEST_F(SerialWine, AHangUpKeepsWhatWasReadAndTheWakeEventStillEndsTheWait) {
    OpenAsTheComponent("9600 8 0 0 0x1313 512");
    ASSERT_TRUE(pty_.Send("+1.234E+00\r\n"));
    EXPECT_EQ(probe_->Call("wait"), "ok 1");
    const std::string read = probe_->Call("read 12");
    EXPECT_EQ(read, "ok " + Hex("+1.234E+00\r\n"));
    ::close(slave_);
    slave_ = -1;
    pty_.CloseMaster();
    // The gone line fails the calls that ask the driver; a wait for line events (which under
    // Wine on a pty never ends by itself) ends when the receive thread's wake event is set, as
    // Close sets it.
    EXPECT_EQ(probe_->Call("inque").substr(0, 4), "fail");
    EXPECT_EQ(probe_->Call("read 3"), "fail -");
    EXPECT_EQ(probe_->Call("wait 200"), "fail 0");
    EXPECT_EQ(probe_->Call("close"), "ok");
    EXPECT_EQ(read, "ok " + Hex("+1.234E+00\r\n"));
}

TEST_F(SerialWine, TheWakeEventEndsAWaitOnAQuietLine) {
    OpenAsTheComponent("9600 8 0 0 0x1313 512");
    EXPECT_EQ(probe_->Call("wait 100"), "fail 0");
    // The port goes on: the next byte is the next event.
    ASSERT_TRUE(pty_.Send("7"));
    EXPECT_EQ(probe_->Call("wait"), "ok 1");
    EXPECT_EQ(probe_->Call("read 1"), "ok 37");
}

// The port component itself (TCommX) under Wine: what the window opens and reads with.
class CommXWine : public SerialWine {
protected:
    std::string Program() const override { return "commx_win32_probe.exe"; }

    // The window's settings: 9600 bit/s, 8 bits, no parity, 1 stop bit, XON/XOFF.
    void OpenAsTheWindow() {
        for (const char* set : {"set BitRate 9600", "set CharSize 8", "set FlowCtrl 2",
                                "set ParityBit 0", "set StopBit 0"})
            ASSERT_EQ(probe_->Call(set), "ok");
        ASSERT_EQ(probe_->Call("open"), "ok");
    }
};

TEST_F(CommXWine, OpenAppliesEveryLineSettingAndEachFlowControlItsWord) {
    OpenAsTheWindow();
    EXPECT_EQ(probe_->Call("dcb"), "ok 9600 8 0 0 0x1313 512 512 17 19 0");
    termios t = Line();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    EXPECT_EQ(probe_->Call("open"), "fail ポートは、すでにオープンされています");

    struct FlowCase {
        int ordinal;
        const char* word;
        bool rtsCts, xonXoff;
    };
    const FlowCase flows[] = {{0, "0x2017", true, false},  {1, "0x102b", false, false},
                              {2, "0x1313", false, true},  {3, "0x13", false, false},
                              {4, "0x1013", false, false}, {5, "0x1013", false, false},
                              {6, "0x1013", false, false}};
    for (const FlowCase& f : flows) {
        SCOPED_TRACE(f.ordinal);
        ASSERT_EQ(probe_->Call("set FlowCtrl " + std::to_string(f.ordinal)), "ok");
        EXPECT_EQ(probe_->Call("dcb"), std::string("ok 9600 8 0 0 ") + f.word + " 512 512 17 19 0");
        t = Line();
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, f.rtsCts);
        EXPECT_EQ((t.c_iflag & IXON) != 0, f.xonXoff);
    }
    ASSERT_EQ(probe_->Call("set BitRate 19200"), "ok");
    ASSERT_EQ(probe_->Call("set CharSize 7"), "ok");
    ASSERT_EQ(probe_->Call("set ParityBit 1"), "ok");
    ASSERT_EQ(probe_->Call("set StopBit 2"), "ok");
    ASSERT_EQ(probe_->Call("set BufLenReceive 2047"), "ok");
    EXPECT_EQ(probe_->Call("dcb"), "ok 19200 7 1 2 0x1013 511 511 17 19 0");
    t = Line();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB),
              tcflag_t(CS7 | PARENB | PARODD | CSTOPB));
    EXPECT_EQ(probe_->Call("close"), "ok 4294967295");
}

TEST_F(CommXWine, OpenRaisesDtrAndRtsAndCloseDropsThem) {
    OpenAsTheWindow();
    EXPECT_EQ(Lines(), "RTS=1 DTR=1");
    EXPECT_EQ(probe_->Call("close"), "ok 4294967295");
    EXPECT_EQ(Lines(), "RTS=0 DTR=0");
}

TEST_F(CommXWine, EveryByteOfAReplyIsReadInOrder) {
    OpenAsTheWindow();
    const std::string reply = "+1.23456E-03\r\n-9.87654E+02\r\n";
    ASSERT_TRUE(pty_.Send(reply));
    std::string got;
    while (got.size() < reply.size()) {
        const std::string waiting = probe_->Call("inque");
        ASSERT_EQ(waiting.substr(0, 3), "ok ");
        for (int n = std::stoi(waiting.substr(3)); n > 0; --n) {
            const std::string byte = probe_->Call("readbyte");
            ASSERT_EQ(byte.substr(0, 3), "ok ");
            got += char(std::stoi(byte.substr(3)));
        }
    }
    EXPECT_EQ(got, reply);
    // Nothing more: a read of an empty line gives -1 after the read time-out.
    ASSERT_EQ(probe_->Call("set TimeOutReceive 50"), "ok");
    EXPECT_EQ(probe_->Call("readbyte"), "ok -1");
}

TEST_F(CommXWine, AnXoffHoldsTheCommandUntilXon) {
    OpenAsTheWindow();
    // The byte after the XOFF arrives once the driver has taken the XOFF (see above).
    ASSERT_TRUE(pty_.Send("\x13"
                          "A"));
    EXPECT_EQ(probe_->Call("readbyte"), "ok 65");
    EXPECT_EQ(probe_->Call("inque"), "ok 0");
    EXPECT_EQ(probe_->Call("send 2a3f0d"), "ok");
    EXPECT_EQ(pty_.Receive(3, std::chrono::milliseconds(300)), "");
    ASSERT_TRUE(pty_.Send("\x11"));
    EXPECT_EQ(pty_.Receive(3), "*?\r");
}

TEST_F(CommXWine, AHangUpKeepsWhatWasReadAndTheComponentGoesOn) {
    OpenAsTheWindow();
    ASSERT_TRUE(pty_.Send("+1.5\r\n"));
    std::string got;
    while (got.size() < 6) {
        const std::string byte = probe_->Call("readbyte");
        ASSERT_EQ(byte.substr(0, 3), "ok ");
        if (byte != "ok -1")
            got += char(std::stoi(byte.substr(3)));
    }
    ::close(slave_);
    slave_ = -1;
    pty_.CloseMaster();
    EXPECT_EQ(probe_->Call("inque"), "ok 0");
    EXPECT_EQ(probe_->Call("close"), "ok 4294967295");
    EXPECT_EQ(got, "+1.5\r\n");
    // A port that is not there any more: the opening fails with the component's message.
    EXPECT_EQ(probe_->Call("set PortNo 7"), "ok");
    EXPECT_EQ(probe_->Call("open").substr(0, 40),
              std::string("fail ポートをオープンできませんでした").substr(0, 40));
}

} // namespace
