// The termios serial layer on a device: the opener, then the device calls on a
// pseudo-terminal pair.
#include "platform/SerialOpen.h"
#include "platform/SerialTermios.h"
#include "platform/SyncEvent.h"
#include "platform/TermiosSettings.h"
#include "tests/comm/PtyPair.h"
#include "tests/platform/DcbRecord.h"
#include "tests/support/OrdinaryUser.h"
#include "tests/support/TempDirTest.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;
using namespace serial_termios;

namespace {

// Builds a small imitation of sysfs in the temporary folder.
class SysTree : public TempDirTest {
protected:
    // Hides the base class's Write: it takes a path relative to the folder and makes the missing
    // parent folders first. The base version has to be called by its qualified name, or this one
    // would call itself.
    void Write(const std::string& relative, const std::string& text) {
        std::filesystem::create_directories((dir / relative).parent_path());
        TempDirTest::Write(Path(relative), text);
    }
};

// A fake /sys: serial-core ports publish their UART type, 0 for a port without a chip.
TEST_F(SysTree, APortWithoutHardwareIsKnownByItsUartType) {
    // The port is found by its device number, major:minor, and the value ends in a newline as
    // sysfs writes it.
    Write("dev/char/4:64/type", "4\n");
    Write("dev/char/4:65/type", "0\n");
    const std::string root = dir.string();
    EXPECT_FALSE(SerialPortWithoutHardware(makedev(4, 64), root));
    EXPECT_TRUE(SerialPortWithoutHardware(makedev(4, 65), root));
    // USB adapters and pseudo-terminals publish no type: they are never taken for phantoms.
    EXPECT_FALSE(SerialPortWithoutHardware(makedev(188, 0), root));
}

// Opens the slave end of a pseudo-terminal as the port while the test plays the instrument at the
// master end. Each test starts at 9600 baud, 8 data bits, no parity, one stop bit and no flow
// control.
class TermiosDevice : public ::testing::Test {
protected:
    // A failed ASSERT in here keeps the test body from running, so the tests may use `port`
    // without checking it.
    void SetUp() override {
        ASSERT_TRUE(pty.Ok());
        port = OpenTermiosDevice(pty.SlavePath());
        ASSERT_TRUE(port);
        ASSERT_TRUE(port->SetCommState(Record(9600, 8, 0, 0, 0x1013)));
    }
    // Reads end at once with the bytes that have arrived.
    bool ReadWhatHasArrived() {
        // The other fields stay zero, the case in which the read deadline is `now`.
        COMMTIMEOUTS atOnce;
        atOnce.ReadIntervalTimeout = MAXDWORD;
        return port->SetCommTimeouts(atOnce);
    }
    // Sends `bytes` from the far end and gives them time to reach the port.
    bool Arrive(const std::string& bytes) {
        const bool sent = pty.Send(bytes);
        std::this_thread::sleep_for(20ms);
        return sent;
    }
    // Declared before the port, so that the port is destroyed first, while the far end still
    // exists.
    PtyPair pty;
    std::shared_ptr<SerialPort> port;
};

TEST_F(TermiosDevice, SettingsAreKeptOrRefusedWhole) {
    // 9 data bits are already refused by the mapping, so the settings in force must read back
    // unchanged.
    DCB bad = Record(9600, 9, 0, 0, 0x1013);
    EXPECT_FALSE(port->SetCommState(bad));
    DCB now;
    ASSERT_TRUE(port->GetCommState(now));
    EXPECT_EQ(now, Record(9600, 8, 0, 0, 0x1013));
    EXPECT_FALSE(port->SetCommState(Record(9600, 8, 0, ONE5STOPBITS, 0x1013)));
    // 250000 has no constant of its own, so this also takes a custom rate through the real driver.
    const DCB odd = Record(250000, 8, NOPARITY, TWOSTOPBITS, 0x1313);
    EXPECT_TRUE(port->SetCommState(odd));
    // A pseudo-terminal has neither parity nor 7 data bits: its driver silently puts 8 data
    // bits without parity in their place, which the read-back refuses.
    EXPECT_FALSE(port->SetCommState(Record(9600, 8, EVENPARITY, ONESTOPBIT, 0x1313)));
    EXPECT_FALSE(port->SetCommState(Record(9600, 7, NOPARITY, ONESTOPBIT, 0x1313)));
    ASSERT_TRUE(port->GetCommState(now));
    EXPECT_EQ(now, odd);
    termios2 t{};
    // Asks the driver itself, so the check does not rest on what the port object reports.
    ASSERT_EQ(::ioctl(static_cast<int>(port->NativeHandle()), TCGETS2, &t), 0);
    EXPECT_EQ(t.c_ospeed, 250000u); // the refused settings were taken back
    EXPECT_TRUE(t.c_cflag & CSTOPB);
}

// The raw channel clears "hang up on close"; closing the port puts back what the device had,
// so that the next program's close drops DTR and RTS again (a pty here: the flag is the tty's).
TEST(TermiosHangUpOnClose, ClosingThePortLeavesTheFlagAsItWasFound) {
    for (const bool before : {true, false}) {
        PtyPair pty;
        ASSERT_TRUE(pty.Ok());
        const int other = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(other, 0);
        termios2 t{};
        ASSERT_EQ(::ioctl(other, TCGETS2, &t), 0);
        t.c_cflag = before ? (t.c_cflag | HUPCL) : (t.c_cflag & ~tcflag_t(HUPCL));
        ASSERT_EQ(::ioctl(other, TCSETS2, &t), 0);

        auto port = OpenTermiosDevice(pty.SlavePath());
        ASSERT_TRUE(port);
        ASSERT_TRUE(port->SetCommState(Record(9600, 8, 0, 0, 0x1313)));
        ASSERT_EQ(::ioctl(other, TCGETS2, &t), 0);
        EXPECT_FALSE(t.c_cflag & HUPCL) << "cleared while the port is open";
        port->CloseHandle();
        ASSERT_EQ(::ioctl(other, TCGETS2, &t), 0);
        EXPECT_EQ((t.c_cflag & HUPCL) != 0, before) << "found with HUPCL " << before;
        ::close(other);
    }
}

TEST_F(TermiosDevice, ReportsEachArrivalOnceNotWhileBytesSitUnread) {
    // Breaks and errors are asked for as well, yet only the arrival may show up in the mask.
    ASSERT_TRUE(port->SetCommMask(EV_RXCHAR | EV_BREAK | EV_ERR));
    SyncEvent wake;
    ASSERT_TRUE(pty.Send("a"));
    uint32_t mask = 0;
    ASSERT_TRUE(port->WaitCommEvent(mask, wake));
    EXPECT_EQ(mask, EV_RXCHAR);

    // -1 stands for a wait that has not returned. It is atomic because the test reads it while the
    // thread may write it.
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        uint32_t m = 0;
        result = port->WaitCommEvent(m, wake) ? int(m) : 0;
    });
    // The unread byte alone does not wake the wait again.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(result, -1);
    ASSERT_TRUE(pty.Send("b"));
    waiter.join();
    EXPECT_EQ(result, int(EV_RXCHAR));

    // The wake event ends a wait, and stays signalled for its owner.
    std::thread woken([&] {
        uint32_t m = 0;
        result = port->WaitCommEvent(m, wake) ? 1 : 0;
    });
    // It does not matter whether the thread is already waiting: the event stays signalled, so a
    // wait that starts later ends too.
    wake.Set();
    woken.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(wake.Wait(0ms));

    // Starts at a value other than 0, so that the check proves the call wrote it.
    uint32_t errors = 7;
    COMSTAT stat;
    ASSERT_TRUE(port->ClearCommError(errors, &stat));
    // Pseudo-terminals keep no error counts, so no bits are ever made up.
    EXPECT_EQ(errors, 0u);
    // The a and the b: waiting for events has taken neither out of the queue.
    EXPECT_EQ(stat.cbInQue, 2u);
}

// A read that cannot finish at once returns Pending and is then asked for its result. Three bytes
// are wanted but only two come, so it ends at the 50 ms limit as Done with a count of 2, not as a
// failure.
TEST_F(TermiosDevice, ReadsCompleteOnTheirBytesOrAtTheTimeOut) {
    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutConstant = 50;
    ASSERT_TRUE(port->SetCommTimeouts(t));
    uint8_t buffer[8] = {};
    uint32_t done = 99;
    ASSERT_EQ(port->ReadFile(buffer, 3, done), IoStatus::Pending);
    ASSERT_TRUE(pty.Send("xy"));
    IoStatus s;
    while ((s = port->GetReadResult(done)) == IoStatus::Pending)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(s, IoStatus::Done);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "xy");

    ASSERT_TRUE(Arrive("\xFF"));
    // The one byte wanted is already there, so the read is Done within the call and needs no
    // GetReadResult.
    EXPECT_EQ(port->ReadFile(buffer, 1, done), IoStatus::Done);
    EXPECT_EQ(buffer[0], 0xFF);
}

// Bytes are taken from the driver in one go and handed out from the device's own buffer: the
// queue count covers both, nothing is lost or reordered between them, and a purge empties both.
TEST_F(TermiosDevice, BytesReadAheadStillCountAsWaitingUntilReadOrPurged) {
    ASSERT_TRUE(ReadWhatHasArrived());
    ASSERT_TRUE(Arrive("abcdef"));
    uint8_t byte = 0;
    uint32_t done = 0;
    ASSERT_EQ(port->ReadFile(&byte, 1, done), IoStatus::Done);
    EXPECT_EQ(byte, 'a');
    ASSERT_TRUE(Arrive("gh"));
    uint32_t errors = 0;
    COMSTAT stat;
    ASSERT_TRUE(port->ClearCommError(errors, &stat));
    // Five left of abcdef plus the two of gh.
    EXPECT_EQ(stat.cbInQue, 7u);
    std::string rest;
    uint8_t buffer[4] = {};
    ASSERT_EQ(port->ReadFile(buffer, 4, done), IoStatus::Done);
    rest.append(reinterpret_cast<char*>(buffer), done);
    // With the at-once time-outs an empty queue gives Done with a count of 0, which ends the loop.
    while (port->ReadFile(&byte, 1, done) == IoStatus::Done && done == 1)
        rest += static_cast<char>(byte);
    EXPECT_EQ(rest, "bcdefgh");

    ASSERT_TRUE(Arrive("ijk"));
    ASSERT_EQ(port->ReadFile(&byte, 1, done), IoStatus::Done);
    EXPECT_EQ(byte, 'i');
    // j and k are still unread here. The count of 0 and the l that is read next show that neither
    // comes back.
    EXPECT_TRUE(port->PurgeComm(PURGE_RXABORT | PURGE_RXCLEAR));
    ASSERT_TRUE(port->ClearCommError(errors, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
    ASSERT_TRUE(Arrive("l"));
    ASSERT_EQ(port->ReadFile(&byte, 1, done), IoStatus::Done);
    EXPECT_EQ(byte, 'l');
}

TEST_F(TermiosDevice, APurgeAbortsAWriteThatIsUnderWay) {
    const std::string chunk(65536, 'w');
    uint32_t done = 0;
    // Nobody reads the master, so the pty fills up and a write stays under way.
    IoStatus s = IoStatus::Done;
    // Writes until one no longer completes at once. The limit of 64 chunks, 4 MiB, keeps the loop
    // finite if that does not happen.
    for (int i = 0; i < 64 && s == IoStatus::Done; ++i)
        s = port->WriteFile(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), done);
    ASSERT_EQ(s, IoStatus::Pending);
    std::atomic<int> result{-1};
    // GetWriteResult holds its caller while the write is under way, so it needs a thread of its
    // own and the purge comes from this one.
    std::thread writer([&] {
        uint32_t n = 0;
        result = static_cast<int>(port->GetWriteResult(n));
    });
    std::this_thread::sleep_for(50ms);
    // Still -1: the writer is really waiting, so what ends it below is the purge.
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(port->PurgeComm(PURGE_TXABORT | PURGE_TXCLEAR));
    writer.join();
    EXPECT_EQ(result, static_cast<int>(IoStatus::Failed));
}

TEST_F(TermiosDevice, AHungUpDeviceFailsInsteadOfWaiting) {
    ASSERT_TRUE(port->SetCommMask(EV_RXCHAR));
    COMMTIMEOUTS t;
    // A minute, so that a read which waited for its time-out instead of noticing the hang-up would
    // stand out.
    t.ReadTotalTimeoutConstant = 60000;
    ASSERT_TRUE(port->SetCommTimeouts(t));
    pty.CloseMaster();
    SyncEvent wake;
    uint32_t mask = 0;
    EXPECT_FALSE(port->WaitCommEvent(mask, wake));
    // Asked twice, because the hang-up must go on being reported and not just the first time.
    EXPECT_FALSE(port->WaitCommEvent(mask, wake));
    uint8_t byte;
    uint32_t done = 0;
    EXPECT_EQ(port->ReadFile(&byte, 1, done), IoStatus::Failed);
    EXPECT_EQ(port->WriteFile(&byte, 1, done), IoStatus::Failed);
    port->CloseHandle();
    // A closed port fails its calls as well. The record is a throwaway that lives to the end of
    // the statement.
    EXPECT_FALSE(port->GetCommState(*std::make_unique<DCB>()));
}

TEST_F(TermiosDevice, BytesReadAheadOfAHangUpCanStillBeReadThenTheQueryFails) {
    ASSERT_TRUE(ReadWhatHasArrived());
    ASSERT_TRUE(Arrive("abc"));
    uint8_t byte = 0;
    uint32_t done = 0;
    // Reading one byte takes all three from the driver, so b and c are in the port's own buffer
    // when the far end goes away.
    ASSERT_EQ(port->ReadFile(&byte, 1, done), IoStatus::Done);
    pty.CloseMaster();
    uint32_t errors = 0;
    COMSTAT stat;
    ASSERT_TRUE(port->ClearCommError(errors, &stat));
    EXPECT_EQ(stat.cbInQue, 2u);
    uint8_t rest[2] = {};
    ASSERT_EQ(port->ReadFile(rest, 2, done), IoStatus::Done);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), done), "bc");
    EXPECT_FALSE(port->ClearCommError(errors, &stat)); // now only the gone device is left
}

// The refusal holds even within one process, and the probe gives the same error as a real open.
TEST_F(TermiosDevice, ASecondOpenerIsRefusedUntilTheFirstCloses) {
    int error = 0;
    EXPECT_FALSE(OpenTermiosDevice(pty.SlavePath(), &error));
    EXPECT_EQ(error, EBUSY);
    EXPECT_EQ(ProbeTermiosDevice(pty.SlavePath()), EBUSY);
    port->CloseHandle();
    // The probe must not keep the port: the open right after it has to succeed.
    EXPECT_EQ(ProbeTermiosDevice(pty.SlavePath()), 0);
    // The returned port is not kept and goes at the end of the statement. The next line checks
    // that success resets the earlier EBUSY to 0.
    EXPECT_TRUE(OpenTermiosDevice(pty.SlavePath(), &error));
    EXPECT_EQ(error, 0);
    // This path exists and can be opened but is no terminal, which is told apart from a missing
    // path.
    EXPECT_FALSE(OpenTermiosDevice("/dev/null", &error));
    EXPECT_EQ(error, ENOTTY);
    EXPECT_EQ(ProbeTermiosDevice("/nonexistent/tty"), ENOENT);
    EXPECT_NE(OpenErrorText(EACCES).find("dialout"), std::string::npos);
}

// Starts `body` in a child process as an ordinary user that goes on beside the test; the
// child's id.
template <class F> pid_t StartAsOrdinaryUser(F body) {
    const pid_t child = ::fork();
    // _exit ends the child without running the exit handlers or flushing the buffers it copied
    // from the test process. Status 10 means that it could not become an ordinary user.
    if (child == 0)
        ::_exit(ordinary_user::Become() ? body() : 10);
    return child;
}

// Waits for `child`: its exit status, 100 + the signal that ended it, or -1.
int ExitStatus(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    // A child ended by SIGKILL, signal 9, gives 109, which stays apart from the small codes that
    // the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// An ordinary user: a living holder keeps a second opener out; once the holder is killed (and
// so never closes the port itself) the port opens again, although other descriptors of the
// tty stay open all along (the pseudo-terminal's master, a plain descriptor).
TEST_F(TermiosDevice, AKilledHolderLeavesNoLockBehind) {
    // The fixture holds the port from SetUp and would itself keep the holder out.
    port->CloseHandle();
    // The children run as an ordinary user, who may otherwise have no right to open this terminal.
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0666), 0);
    // Keeps the terminal open past the holder's death. An exclusive mode set on the terminal
    // itself would last until its last descriptor closes, so with this one open it would outlive
    // the holder.
    const int other = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    // Carries one byte from the holder once it has tried to open the port; without it the second
    // opener might get there first.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string path = pty.SlavePath();

    const pid_t holder = StartAsOrdinaryUser([&] {
        auto held = OpenTermiosDevice(path);
        const char byte = held ? 1 : 0;
        if (::write(ready[1], &byte, 1) != 1)
            return 20;
        ::pause();
        return 0;
    });
    ASSERT_GT(holder, 0);
    // The holder never outlives the test, whatever fails.
    struct KillOnExit {
        pid_t pid;
        ~KillOnExit() {
            // On the normal path the holder has already been waited for, so the kill finds no such
            // process and there is nothing to wait for. After an early ASSERT this is what ends
            // it.
            if (::kill(pid, SIGKILL) == 0)
                ::waitpid(pid, nullptr, 0);
        }
    } killHolder{holder};
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1) << "the holder could not open the port";

    // 0 means refused with EBUSY. Getting in, or failing for another reason, gives 30.
    const int second = ordinary_user::Run([&] {
        int error = 0;
        return !OpenTermiosDevice(path, &error) && error == EBUSY ? 0 : 30;
    });
    EXPECT_EQ(second, 0) << "a second opener got in while the holder lives";

    ::kill(holder, SIGKILL);
    // The wait is needed as well as the status: kill only sends the signal, and the holder's
    // descriptors are closed for certain only once it has ended.
    EXPECT_EQ(ExitStatus(holder), 100 + SIGKILL);
    // A failure carries its error number: EBUSY, 16 on Linux, would give 56.
    const int after = ordinary_user::Run([&] {
        int error = 0;
        return OpenTermiosDevice(path, &error) ? 0 : 40 + error;
    });
    EXPECT_EQ(after, 0) << "the killed holder left the port locked";
    ::close(other);
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace
