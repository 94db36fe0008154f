// The instrument's line on Linux: the master of a pseudo-terminal, whose slave the program
// opens, with an eventfd that wakes the wait and, when asked for, a symbolic link to the slave.
#include "instrument/InstrumentLine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Reads errno itself, so it must come straight after the failing call, before another call can
// overwrite it.
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Splits a wait into whole seconds and the remaining nanoseconds: 1.5 s becomes {1, 500000000}. A
// deadline already past gives a negative wait, which ppoll would refuse with EINVAL; it is raised
// to zero, so the poll just looks and returns.
timespec ToTimespec(InstrumentLine::Clock::duration wait) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    ns = std::max<int64_t>(ns, 0);
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

class PtyLine final : public InstrumentLine {
public:
    explicit PtyLine(const InstrumentOptions& options);
    ~PtyLine() override { Close(); }

    const std::string& Name() const override { return slavePath_; }
    Io Write(std::string_view data, size_t& count) override;
    Io Read(char* buffer, size_t size, size_t& count) override;
    Ready Wait(bool watchInput, bool watchOutput, std::optional<Clock::time_point> until) override;
    void Wake() override;
    bool OutputOnItsWay() override;
    void HangUp() override;

private:
    void Close();

    std::string linkPath_;
    std::string slavePath_;
    // Set only once this object's own symlink call has succeeded, so Close leaves alone a link it
    // did not make.
    bool linkMade_ = false;
    int master_ = -1;
    // Open only with holdSlave. It keeps the terminal from reporting a hang-up when the program
    // closes its end, and lets OutputOnItsWay look into the slave's queue.
    int slaveHold_ = -1;
    int wake_ = -1;
};

PtyLine::PtyLine(const InstrumentOptions& options) : linkPath_(options.linkPath) {
    // The destructor does not run for a constructor that throws, so the handler closes whatever
    // was opened so far.
    try {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0) {
            ThrowErrno("posix_openpt");
        }
        // Descriptor flags only: the master's terminal settings are the slave's too on Linux.
        if (fcntl(master_, F_SETFD, FD_CLOEXEC) != 0 ||
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
            ThrowErrno("fcntl");
        }
        // The slave cannot be opened until it is unlocked, so this comes before the open below and
        // before the name is given out.
        if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
            ThrowErrno("grantpt/unlockpt");
        }
        char name[PATH_MAX];
        // The error number is taken from the return value, not from errno, hence no ThrowErrno
        // here.
        if (int error = ptsname_r(master_, name, sizeof name); error != 0) {
            throw std::system_error(error, std::generic_category(), "ptsname_r");
        }
        slavePath_ = name;
        if (options.holdSlave) {
            slaveHold_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (slaveHold_ < 0) {
                ThrowErrno("open " + slavePath_);
            }
        }
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) {
            ThrowErrno("eventfd");
        }
        if (!linkPath_.empty()) {
            struct stat status {};
            // lstat looks at the link itself, so a link whose terminal is gone is still found;
            // stat would report nothing there and symlink would then fail with EEXIST.
            if (lstat(linkPath_.c_str(), &status) == 0) {
                // Replaces a link left by an instrument that was killed, never a real file.
                if (!S_ISLNK(status.st_mode)) {
                    throw std::system_error(EEXIST, std::generic_category(), linkPath_);
                }
                unlink(linkPath_.c_str());
            }
            if (symlink(slavePath_.c_str(), linkPath_.c_str()) != 0) {
                ThrowErrno("symlink " + linkPath_);
            }
            linkMade_ = true;
        }
    } catch (...) {
        Close();
        throw;
    }
}

void PtyLine::Close() {
    if (linkMade_) {
        // Removes the link only while it still names this instrument's terminal.
        char target[PATH_MAX];
        // readlink adds no terminating zero; the target is built from the returned length.
        ssize_t length = readlink(linkPath_.c_str(), target, sizeof target - 1);
        if (length >= 0 && std::string(target, static_cast<size_t>(length)) == slavePath_) {
            unlink(linkPath_.c_str());
        }
        linkMade_ = false;
    }
    // Each descriptor goes back to -1, so Close may follow HangUp or a half-finished constructor
    // without closing a number twice.
    for (int* fd : {&wake_, &slaveHold_, &master_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

// May take only part of the data: count tells how much, and the caller offers the rest again. A
// full queue gives Later with count 0.
InstrumentLine::Io PtyLine::Write(std::string_view data, size_t& count) {
    count = 0;
    for (;;) {
        ssize_t n = write(master_, data.data(), data.size());
        if (n >= 0) {
            count = static_cast<size_t>(n);
            return Io::Done;
        }
        if (errno != EINTR) {
            return errno == EAGAIN ? Io::Later : Io::Failed;
        }
    }
}

InstrumentLine::Io PtyLine::Read(char* buffer, size_t size, size_t& count) {
    count = 0;
    for (;;) {
        ssize_t n = read(master_, buffer, size);
        if (n > 0) {
            count = static_cast<size_t>(n);
            return Io::Done;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Nothing at all (no slave is open) or an error other than an empty queue.
        return n < 0 && errno == EAGAIN ? Io::Later : Io::Failed;
    }
}

// Ends on input, room for output, a Wake, the deadline or a signal. Room for output is not
// reported in the result, and an empty result may come before the deadline, so the caller checks
// its own state again.
InstrumentLine::Ready PtyLine::Wait(bool watchInput, bool watchOutput,
                                    std::optional<Clock::time_point> until) {
    // ppoll skips a negative descriptor. The master is left out when nothing is watched because
    // POLLHUP is reported even if not asked for, and would end each wait at once while no slave is
    // open.
    const bool watchMaster = (watchInput || watchOutput) && master_ >= 0;
    pollfd fds[2] = {{wake_, POLLIN, 0},
                     {watchMaster ? master_ : -1,
                      static_cast<short>((watchInput ? POLLIN : 0) | (watchOutput ? POLLOUT : 0)),
                      0}};
    timespec wait{};
    timespec* waitPtr = nullptr;
    if (until) {
        wait = ToTimespec(*until - Clock::now());
        waitPtr = &wait;
    }
    Ready ready;
    if (ppoll(fds, 2, waitPtr, nullptr) < 0) {
        if (errno == EINTR) {
            return ready;
        }
        ThrowErrno("ppoll");
    }
    // Reading sets the eventfd's counter back to zero, so several wakes count as one; left unread,
    // it would end every later wait immediately.
    if (fds[0].revents & POLLIN) {
        uint64_t count = 0;
        ssize_t drained = read(wake_, &count, sizeof count);
        (void)drained;
    }
    // Input goes before a hang-up: bytes the program sent just before closing are still read.
    if (fds[1].revents & POLLIN) {
        ready.input = true;
    } else if (fds[1].revents & (POLLHUP | POLLERR)) {
        // No slave is open; nothing can be read until the program opens the port again.
        ready.failed = true;
    }
    return ready;
}

// Adds to a counter that stays until Wait reads it, so a wake sent before the wait begins is not
// lost.
void PtyLine::Wake() {
    uint64_t one = 1;
    ssize_t written = write(wake_, &one, sizeof one);
    (void)written;
}

bool PtyLine::OutputOnItsWay() {
    // The terminal hands written bytes to the slave's queue; the program has read them once
    // that queue is empty.
    int unread = 0;
    // Without the held slave the queue cannot be seen, and the answer is false.
    return slaveHold_ >= 0 && ioctl(slaveHold_, TIOCINQ, &unread) == 0 && unread > 0;
}

// Closing the master hangs up the program's end. The eventfd stays open so that Wait and Wake
// still work, and the link stays until Close.
void PtyLine::HangUp() {
    for (int* fd : {&master_, &slaveHold_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

} // namespace

std::unique_ptr<InstrumentLine> OpenInstrumentLine(const InstrumentOptions& options) {
    return std::make_unique<PtyLine>(options);
}

// An empty text means the options suit this platform; main prints any other text and exits with
// status 2 before a line is opened.
std::string LineOptionsError(const InstrumentOptions& options) {
    if (!options.portName.empty()) {
        return "--port names a COM port of Windows; here the instrument makes a pseudo-terminal"
               " (--link names a link to it)";
    }
    return {};
}
