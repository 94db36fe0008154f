// The port component over a real pseudo-terminal pair: bytes on the wire, the input queue,
// read time-outs, exclusive opening and a device that vanishes while open.
#include "comm/CommX.h"
#include "measurement/InstrumentLine.h"
#include "tests/comm/CommTestSupport.h"
#include "tests/comm/PtyPair.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>

using namespace std::chrono_literals;

namespace {

std::chrono::milliseconds ProcessCpuTime() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::milliseconds(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

class CommXPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok());
        pty.PointCom(1);
        // The line settings the main window uses.
        ConfigureInstrumentLine(comm);
    }

    PtyPair pty;
    TCommX comm;
};

TEST_F(CommXPty, SendStringPutsExactlyItsBytesOnTheWire) {
    comm.Open();
    const std::string command = "@C,1,,,,5,10,\r";
    EXPECT_TRUE(comm.SendString(command));
    EXPECT_EQ(pty.Receive(command.size()), command);
    // Nothing more follows: no line feed is added to the carriage return.
    EXPECT_EQ(pty.Receive(1, 200ms), "");
}

TEST_F(CommXPty, InQueCountAndReadByteSeeWhatArrived) {
    comm.Open();
    EXPECT_EQ(comm.InQueCount(), 0);
    ASSERT_TRUE(pty.Send(std::string("ab\xFF", 3)));
    // The count may lag the write by a moment.
    EXPECT_TRUE(PumpUntil([&] { return comm.InQueCount() == 3; }));
    EXPECT_EQ(comm.ReadByte(), 'a');
    EXPECT_EQ(comm.ReadByte(), 'b');
    EXPECT_EQ(comm.ReadByte(), 255);
    EXPECT_EQ(comm.InQueCount(), 0);

    ASSERT_TRUE(pty.Send("12345"));
    char buffer[8] = {};
    EXPECT_TRUE(PumpUntil([&] { return comm.InQueCount() == 5; }));
    EXPECT_EQ(comm.Read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer), "12345");
}

TEST_F(CommXPty, ReadTimesOutWithMinusOneWhileEventsAreHandled) {
    comm.SetTimeOutReceive(200);
    comm.Open();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(comm.ReadByte(), -1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GT(ticks, 0);
    // It waited for the time-out rather than giving up at once.
    EXPECT_GE(elapsed, 150ms);

    // Bytes that arrive during a read complete it.
    char buffer[4] = {};
    QTimer::singleShot(20, [&] { pty.Send("xyz"); });
    EXPECT_EQ(comm.Read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer), "xyz");
}

TEST_F(CommXPty, CloseInsideAPendingReadEndsItWithMinusOne) {
    comm.Open();
    QTimer::singleShot(30, [&] { comm.Close(); });
    EXPECT_EQ(comm.ReadByte(), -1);
    EXPECT_EQ(comm.Handle(), 0xFFFFFFFFu);
}

TEST_F(CommXPty, OpenTwiceRaisesAndTheFirstOpeningStillWorks) {
    comm.Open();
    EXPECT_EQ(MessageOf([&] { comm.Open(); }), kAlreadyOpen);
    EXPECT_NE(comm.Handle(), 0xFFFFFFFFu);
    EXPECT_TRUE(comm.SendString("ok\r"));
    EXPECT_EQ(pty.Receive(3), "ok\r");
}

TEST_F(CommXPty, AMissingDeviceCannotBeOpened) {
    ::setenv("TORVEX_COM1", "/dev/torvex-no-such-device", 1);
    EXPECT_EQ(MessageOf([&] { comm.Open(); }), kCannotOpen);
    EXPECT_EQ(comm.Handle(), 0xFFFFFFFFu);
    EXPECT_EQ(comm.InQueCount(), 0);
    // Numbers without a device name behind them fail the same way.
    comm.SetPortNo(0);
    EXPECT_EQ(MessageOf([&] { comm.Open(); }), kCannotOpen);
}

TEST_F(CommXPty, ADeviceThatAnotherProcessHoldsCannotBeOpened) {
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Holds the device the way another copy of the program would.
        int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        (void)!::read(release[0], &ok, 1);
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(MessageOf([&] { comm.Open(); }), kCannotOpen);
    EXPECT_EQ(comm.Handle(), 0xFFFFFFFFu);
    (void)!::write(release[1], &ok, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
    // Once the other process let go, the port opens.
    EXPECT_EQ(MessageOf([&] { comm.Open(); }), "(no error)");
}

TEST_F(CommXPty, AVanishedDeviceFailsQuietlyAndTheReplacementOpens) {
    comm.SetTimeOutReceive(2000);
    comm.Open();
    EXPECT_FALSE(comm.ConnectionLost());
    pty.CloseMaster();
    char buffer[4];
    EXPECT_EQ(comm.ReadByte(), -1);
    EXPECT_TRUE(comm.ConnectionLost()); // told apart from a read that timed out
    EXPECT_EQ(comm.Read(buffer, 4), -1);
    EXPECT_EQ(comm.InQueCount(), 0);
    comm.SendString("into the void");

    // Nothing spins on the hang-up: a second of idling costs far less than a second of CPU.
    const auto cpuBefore = ProcessCpuTime();
    PumpUntil([] { return false; }, 1s);
    EXPECT_LT(ProcessCpuTime() - cpuBefore, 500ms);

    comm.Close();
    EXPECT_EQ(comm.Handle(), 0xFFFFFFFFu);

    PtyPair replugged;
    ASSERT_TRUE(replugged.Ok());
    replugged.PointCom(1);
    comm.Open();
    EXPECT_FALSE(comm.ConnectionLost());
    EXPECT_TRUE(comm.SendString("back\r"));
    EXPECT_EQ(replugged.Receive(5), "back\r");
}

TEST_F(CommXPty, PurgeReceiveInsideAPendingReadEndsIt) {
    comm.SetTimeOutReceive(INT32_MAX); // only the purge can end this read
    comm.Open();
    QTimer::singleShot(30, [&] { comm.PurgeReceive(); });
    EXPECT_EQ(comm.ReadByte(), -1);
    EXPECT_FALSE(comm.ConnectionLost());
    ASSERT_TRUE(pty.Send("y"));
    comm.SetTimeOutReceive(2000);
    EXPECT_EQ(comm.ReadByte(), 'y'); // the port goes on working
}

TEST_F(CommXPty, CloseAndReopenAtOnceKeepsWorking) {
    comm.Open();
    comm.Close();
    comm.Open();
    ASSERT_TRUE(pty.Send("z"));
    EXPECT_EQ(comm.ReadByte(), 'z');
}

// The break command that ends a run is still on its way when the port closes: held back by an
// XOFF from the far end, it goes out once the far end lets the line go, or closing says that
// it could not.
TEST_F(CommXPty, OutputHeldBackByAnXoffReachesTheLineAtCloseOrIsCountedAsUnsent) {
    const auto holdLine = [&] {
        // The byte after the XOFF arrives only once the XOFF has been taken.
        ASSERT_TRUE(pty.Send("\x13x"));
        ASSERT_TRUE(PumpUntil([&] { return comm.InQueCount() == 1; }));
        ASSERT_EQ(comm.ReadByte(), 'x');
    };
    comm.Open();
    holdLine();
    ASSERT_TRUE(comm.SendString("B\r"));
    EXPECT_EQ(pty.Receive(1, 200ms), "") << "the line is held";
    std::thread letGo([&] {
        std::this_thread::sleep_for(300ms);
        pty.Send("\x11");
    });
    comm.Close();
    letGo.join();
    EXPECT_EQ(pty.Receive(2), "B\r");
    EXPECT_EQ(comm.UnsentAtClose(), 0);

    // A line that stays held: closing gives up after the write time-out and says how much
    // never left.
    comm.SetTimeOutTrans(300);
    comm.Open();
    holdLine();
    ASSERT_TRUE(comm.SendString("B\r"));
    comm.Close();
    EXPECT_EQ(comm.UnsentAtClose(), 2);
    ASSERT_TRUE(pty.Send("\x11"));
    EXPECT_EQ(pty.Receive(1, 300ms), "");
    comm.Open();
    EXPECT_EQ(comm.UnsentAtClose(), 0);
}

} // namespace
