#include "platform/SerialTermios.h"

#include "platform/SyncEvent.h"
#include "platform/TermiosSettings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/serial.h>
#include <mutex>
#include <poll.h>
#include <shared_mutex>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace serial_termios {

int Ioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

} // namespace serial_termios

namespace {

using Clock = std::chrono::steady_clock;
using namespace serial_termios;

// Bytes taken from the driver in one read() and handed out from user space, so that reading
// byte by byte costs no system call per byte.
constexpr size_t kReadAhead = 4096;
// The most that asking for the queue takes from the driver ahead of the reads; beyond it the
// bytes stay in the driver, whose XON/XOFF then holds the sender back.
constexpr size_t kTakenAheadLimit = 64 * 1024;

uint32_t ErrorBitsBetween(const serial_icounter_struct& from, const serial_icounter_struct& to) {
    uint32_t bits = 0;
    if (to.overrun != from.overrun)
        bits |= CE_OVERRUN;
    if (to.buf_overrun != from.buf_overrun)
        bits |= CE_RXOVER;
    if (to.parity != from.parity)
        bits |= CE_RXPARITY;
    if (to.frame != from.frame)
        bits |= CE_FRAME;
    if (to.brk != from.brk)
        bits |= CE_BREAK;
    return bits;
}

class TermiosPort final : public SerialPort {
public:
    TermiosPort(int fd, const termios2& t)
        : fd_(fd), hang_up_on_close_((t.c_cflag & HUPCL) != 0), dcb_(DcbFromTermios(t)) {
        if (auto c = ReadCounters())
            errorBase_ = waitBase_ = *c;
        epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
        // Edge-triggered: one wake-up per arrival, not one per pass while bytes sit unread.
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLET;
        ev.data.fd = fd_;
        ::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd_, &ev);
        ev.events = EPOLLIN;
        ev.data.fd = closed_event_.Fd();
        ::epoll_ctl(epfd_, EPOLL_CTL_ADD, closed_event_.Fd(), &ev);
    }

    ~TermiosPort() override { CloseHandle(); }

    uint32_t NativeHandle() const override { return static_cast<uint32_t>(fd_); }

    // The driver's queues have fixed sizes on Linux; the request is accepted as it stands.
    bool SetupComm(uint32_t, uint32_t) override { return Usable(); }

    bool PurgeComm(uint32_t flags) override {
        std::shared_lock guard(io_);
        if (closed_)
            return false;
        {
            std::lock_guard lock(state_);
            if ((flags & PURGE_TXABORT) && write_.pending) {
                write_.aborted = true;
                tx_abort_.Set();
            }
            if ((flags & PURGE_RXABORT) && read_.pending)
                read_.aborted = true;
            if (flags & PURGE_RXCLEAR) {
                known_in_queue_ = 0;
                ahead_begin_ = ahead_end_ = 0;
            }
        }
        bool ok = true;
        if (flags & PURGE_TXCLEAR)
            ok = Ioctl(fd_, TCFLSH, reinterpret_cast<void*>(TCOFLUSH)) == 0 && ok;
        if (flags & PURGE_RXCLEAR)
            ok = Ioctl(fd_, TCFLSH, reinterpret_cast<void*>(TCIFLUSH)) == 0 && ok;
        return ok;
    }

    bool GetCommState(DCB& dcb) override {
        std::shared_lock guard(io_);
        if (closed_)
            return false;
        std::lock_guard lock(state_);
        dcb = dcb_;
        return true;
    }

    bool SetCommState(const DCB& dcb) override {
        std::shared_lock guard(io_);
        if (closed_)
            return false;
        termios2 present{};
        if (Ioctl(fd_, TCGETS2, &present) < 0)
            return false;
        auto wanted = TermiosFromDcb(dcb, present);
        if (!wanted || Ioctl(fd_, TCSETS2, &*wanted) < 0)
            return false;
        termios2 applied{};
        if (Ioctl(fd_, TCGETS2, &applied) < 0)
            return false;
        // A driver that cannot do the framing or the rate puts another in its place.
        if (!DriverKeptSettings(dcb, applied)) {
            Ioctl(fd_, TCSETS2, &present);
            return false;
        }
        // Modem line ioctls fail on ptys (ENOTTY); the lines are then simply not there.
        ModemLines lines = ModemLinesFromDcb(dcb);
        if (lines.raise)
            Ioctl(fd_, TIOCMBIS, &lines.raise);
        if (lines.drop)
            Ioctl(fd_, TIOCMBIC, &lines.drop);
        std::lock_guard lock(state_);
        dcb_ = dcb;
        return true;
    }

    bool GetCommTimeouts(COMMTIMEOUTS& t) override {
        std::shared_lock guard(io_);
        if (closed_)
            return false;
        std::lock_guard lock(state_);
        t = timeouts_;
        return true;
    }

    bool SetCommTimeouts(const COMMTIMEOUTS& t) override {
        std::shared_lock guard(io_);
        if (closed_)
            return false;
        std::lock_guard lock(state_);
        timeouts_ = t;
        return true;
    }

    bool SetCommMask(uint32_t mask) override {
        std::shared_lock guard(io_);
        if (closed_)
            return false;
        std::lock_guard lock(state_);
        mask_ = mask;
        return true;
    }

    bool WaitCommEvent(uint32_t& mask, SyncEvent& wake) override {
        mask = 0;
        std::shared_lock guard(io_);
        if (closed_ || hung_up_)
            return false;
        if (wake_fd_ != wake.Fd()) {
            if (wake_fd_ >= 0)
                ::epoll_ctl(epfd_, EPOLL_CTL_DEL, wake_fd_, nullptr);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = wake.Fd();
            if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, wake.Fd(), &ev) < 0)
                return false;
            wake_fd_ = wake.Fd();
        }
        for (;;) {
            epoll_event events[4];
            ++watching_;
            int n = ::epoll_wait(epfd_, events, 4, -1);
            --watching_;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            uint32_t happened = 0;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd != fd_)
                    return false; // woken or closed
                if (events[i].events & (EPOLLHUP | EPOLLERR)) {
                    // The device is gone; only closing the port helps now.
                    hung_up_ = true;
                    return false;
                }
                if ((events[i].events & EPOLLIN) && NewBytesArrived())
                    happened |= EV_RXCHAR;
            }
            if (auto c = ReadCounters()) {
                std::lock_guard lock(state_);
                uint32_t bits = ErrorBitsBetween(waitBase_, *c);
                waitBase_ = *c;
                if (bits & CE_BREAK)
                    happened |= EV_BREAK;
                if (bits & (CE_OVERRUN | CE_RXOVER | CE_RXPARITY | CE_FRAME))
                    happened |= EV_ERR;
            }
            std::lock_guard lock(state_);
            if (happened & mask_) {
                mask = happened & mask_;
                return true;
            }
        }
    }

    bool ClearCommError(uint32_t& errors, COMSTAT* stat) override {
        errors = 0;
        std::shared_lock guard(io_);
        if (closed_)
            return false;
        // The driver is asked only for what the caller wants to know. While a line wait takes
        // the bytes from the driver as they arrive, bytes already taken answer without asking
        // it: the caller reads them first, and asks again.
        bool ask = stat != nullptr;
        if (ask && watching_.load() > 0 && !hung_up_) {
            std::lock_guard lock(state_);
            ask = AheadCount() == 0;
        }
        int inQueue = 0;
        if (ask && Ioctl(fd_, TIOCINQ, &inQueue) < 0) {
            // A device that vanished still lets the bytes already taken from it be read.
            std::lock_guard lock(state_);
            if (AheadCount() == 0)
                return false;
            stat->cbInQue = AheadCount();
            stat->cbOutQue = 0;
            return true;
        }
        int outQueue = 0;
        // Only output written since the driver last held none can still be there.
        const uint64_t written = written_.load();
        if (stat != nullptr && written != drained_.load()) {
            if (Ioctl(fd_, TIOCOUTQ, &outQueue) < 0)
                outQueue = 0;
            else if (outQueue == 0)
                drained_.store(written);
        }
        auto c = ReadCounters();
        std::lock_guard lock(state_);
        if (c) {
            errors = ErrorBitsBetween(errorBase_, *c);
            errorBase_ = *c;
        }
        if (stat != nullptr) {
            if (inQueue > 0)
                inQueue = static_cast<int>(TakeFromDriver(static_cast<uint32_t>(inQueue)));
            stat->cbInQue = static_cast<uint32_t>(inQueue) + AheadCount();
            stat->cbOutQue = static_cast<uint32_t>(std::max(outQueue, 0));
        }
        return true;
    }

    bool EscapeCommFunction(uint32_t function) override {
        std::shared_lock guard(io_);
        if (closed_)
            return false;
        int line = 0;
        switch (function) {
        case SETRTS:
            line = TIOCM_RTS;
            return Ioctl(fd_, TIOCMBIS, &line) == 0;
        case CLRRTS:
            line = TIOCM_RTS;
            return Ioctl(fd_, TIOCMBIC, &line) == 0;
        case SETDTR:
            line = TIOCM_DTR;
            return Ioctl(fd_, TIOCMBIS, &line) == 0;
        case CLRDTR:
            line = TIOCM_DTR;
            return Ioctl(fd_, TIOCMBIC, &line) == 0;
        case SETBREAK:
            return Ioctl(fd_, TIOCSBRK, nullptr) == 0;
        case CLRBREAK:
            return Ioctl(fd_, TIOCCBRK, nullptr) == 0;
        default:
            return false;
        }
    }

    IoStatus ReadFile(uint8_t* buffer, uint32_t count, uint32_t& done) override {
        done = 0;
        std::shared_lock guard(io_);
        if (closed_)
            return IoStatus::Failed;
        std::lock_guard lock(state_);
        if (read_.pending)
            return IoStatus::Failed;
        read_ = ReadOp{};
        read_.buffer = buffer;
        read_.count = count;
        read_.deadline = ReadDeadline(timeouts_, count, Clock::now());
        read_.pending = true;
        return ProgressRead(done);
    }

    IoStatus GetReadResult(uint32_t& done) override {
        done = 0;
        std::shared_lock guard(io_);
        if (closed_)
            return IoStatus::Failed;
        std::lock_guard lock(state_);
        if (!read_.pending)
            return IoStatus::Failed;
        return ProgressRead(done);
    }

    IoStatus WriteFile(const uint8_t* data, uint32_t count, uint32_t& done) override {
        done = 0;
        std::shared_lock guard(io_);
        if (closed_)
            return IoStatus::Failed;
        std::lock_guard lock(state_);
        if (write_.pending)
            return IoStatus::Failed;
        tx_abort_.Reset();
        write_ = WriteOp{};
        write_.data = data;
        write_.count = count;
        write_.deadline = WriteDeadline(timeouts_, count, Clock::now());
        write_.pending = true;
        IoStatus s = ProgressWrite();
        if (s != IoStatus::Pending)
            Finish(write_, done);
        return s;
    }

    IoStatus GetWriteResult(uint32_t& done) override {
        done = 0;
        std::shared_lock guard(io_);
        for (;;) {
            int waitMs = -1;
            {
                std::lock_guard lock(state_);
                if (!write_.pending)
                    return IoStatus::Failed;
                IoStatus s = closed_ ? IoStatus::Failed : ProgressWrite();
                if (s == IoStatus::Pending && write_.deadline) {
                    auto left = std::chrono::ceil<std::chrono::milliseconds>(*write_.deadline -
                                                                             Clock::now());
                    if (left.count() <= 0)
                        s = IoStatus::Done; // the write time-out ends it with what was sent
                    else
                        waitMs = static_cast<int>(left.count());
                }
                if (s != IoStatus::Pending) {
                    Finish(write_, done);
                    return s;
                }
            }
            pollfd fds[3] = {
                {fd_, POLLOUT, 0}, {tx_abort_.Fd(), POLLIN, 0}, {closed_event_.Fd(), POLLIN, 0}};
            if (::poll(fds, 3, waitMs) < 0 && errno != EINTR) {
                std::lock_guard lock(state_);
                Finish(write_, done);
                return IoStatus::Failed;
            }
        }
    }

    void CloseHandle() override {
        if (closed_.exchange(true))
            return;
        closed_event_.Set();
        std::unique_lock guard(io_);
        // The raw channel clears "hang up on close"; the next program to close the port
        // finds it as it was before this one opened it, so that its close drops DTR and RTS.
        if (hang_up_on_close_) {
            termios2 t{};
            if (Ioctl(fd_, TCGETS2, &t) == 0 && !(t.c_cflag & HUPCL)) {
                t.c_cflag |= HUPCL;
                Ioctl(fd_, TCSETS2, &t);
            }
        }
        ::close(fd_);
        ::close(epfd_);
    }

private:
    struct ReadOp {
        uint8_t* buffer = nullptr;
        uint32_t count = 0;
        uint32_t done = 0;
        std::optional<Clock::time_point> deadline;
        bool pending = false;
        bool aborted = false;
    };
    struct WriteOp {
        const uint8_t* data = nullptr;
        uint32_t count = 0;
        uint32_t done = 0;
        std::optional<Clock::time_point> deadline;
        bool pending = false;
        bool aborted = false;
    };

    template <class Op> static void Finish(Op& op, uint32_t& done) {
        done = op.done;
        op.pending = false;
    }

    bool Usable() {
        std::shared_lock guard(io_);
        return !closed_;
    }

    // Tells a real arrival from a wake-up of the tty's wait queues that finds old bytes still
    // unread (the edge-triggered wait then reports them again). The new bytes are taken from
    // the driver at once, which tells the two apart with one call and keeps them from a
    // hang-up, which makes the driver discard what it holds.
    bool NewBytesArrived() {
        std::lock_guard lock(state_);
        if (const uint32_t room = ReadRoom(); room > 0) {
            const ssize_t got = ReadOnceAhead(room);
            if (got > 0)
                return true;
            if (got == 0) {
                known_in_queue_ = 0;
                return false;
            }
        }
        int inQueue = 0;
        if (Ioctl(fd_, TIOCINQ, &inQueue) < 0)
            return true;
        const bool grew = static_cast<uint32_t>(inQueue) > known_in_queue_;
        known_in_queue_ = static_cast<uint32_t>(inQueue);
        return grew;
    }

    // True when the other end is gone (a closed pty master reads as 0 bytes, not as an error).
    bool HungUp() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)))
            hung_up_ = true;
        return hung_up_;
    }

    // Overrun, parity and framing counts of the driver, where it keeps them. A device without
    // them (a pseudo-terminal) is asked once, not on every call.
    std::optional<serial_icounter_struct> ReadCounters() {
        if (!has_counters_)
            return std::nullopt;
        serial_icounter_struct c{};
        if (Ioctl(fd_, TIOCGICOUNT, &c) < 0) {
            if (errno == ENOTTY || errno == EINVAL)
                has_counters_ = false;
            return std::nullopt;
        }
        return c;
    }

    // Bytes read ahead and not yet handed out; called with state_ held.
    uint32_t AheadCount() const { return static_cast<uint32_t>(ahead_end_ - ahead_begin_); }

    // How much one read may take ahead now; called with state_ held.
    uint32_t ReadRoom() const {
        return static_cast<uint32_t>(std::min<size_t>(kReadAhead, kTakenAheadLimit - AheadCount()));
    }

    // One read of at most `take` bytes behind those read ahead: the bytes read, 0 or -1.
    // Called with state_ held.
    ssize_t ReadOnceAhead(size_t take) {
        // Moved to the front only when the room behind them runs short.
        if (ahead_end_ + take > ahead_.size() && ahead_begin_ > 0) {
            std::memmove(ahead_.data(), ahead_.data() + ahead_begin_, AheadCount());
            ahead_end_ -= ahead_begin_;
            ahead_begin_ = 0;
        }
        if (ahead_end_ + take > ahead_.size())
            ahead_.resize(ahead_end_ + take);
        ssize_t n;
        do {
            n = ::read(fd_, ahead_.data() + ahead_end_, take);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            const auto got = static_cast<uint32_t>(n);
            ahead_end_ += got;
            known_in_queue_ -= std::min(known_in_queue_, got);
        }
        return n;
    }

    // Moves the `inQueue` bytes that wait in the driver behind those read ahead, as far as
    // the limit allows; gives how many are left in the driver. Called with state_ held.
    uint32_t TakeFromDriver(uint32_t inQueue) {
        while (inQueue > 0 && AheadCount() < kTakenAheadLimit) {
            const size_t take = std::min<size_t>(inQueue, kTakenAheadLimit - AheadCount());
            const ssize_t n = ReadOnceAhead(take);
            if (n <= 0)
                break;
            inQueue -= std::min(inQueue, static_cast<uint32_t>(n));
        }
        return inQueue;
    }

    // Reads what is there into the pending read, from the bytes read ahead first and then with
    // one read() of the driver; called with state_ held.
    IoStatus ProgressRead(uint32_t& done) {
        ReadOp& op = read_;
        auto fail = [&] {
            Finish(op, done);
            return IoStatus::Failed;
        };
        if (op.aborted)
            return fail();
        // After a short read the driver had nothing more; asking again would only find that.
        bool drained = false;
        while (op.done < op.count) {
            if (ahead_begin_ < ahead_end_) {
                const size_t n = std::min<size_t>(AheadCount(), op.count - op.done);
                std::memcpy(op.buffer + op.done, ahead_.data() + ahead_begin_, n);
                ahead_begin_ += n;
                op.done += static_cast<uint32_t>(n);
                continue;
            }
            if (drained)
                break;
            // A large request goes straight into the caller's buffer.
            const size_t wanted = op.count - op.done;
            const bool direct = wanted >= ahead_.size();
            ssize_t n = direct ? ::read(fd_, op.buffer + op.done, wanted)
                               : ::read(fd_, ahead_.data(), ahead_.size());
            if (n > 0) {
                const auto got = static_cast<size_t>(n);
                known_in_queue_ -= std::min(known_in_queue_, static_cast<uint32_t>(got));
                if (direct) {
                    op.done += static_cast<uint32_t>(got);
                } else {
                    ahead_begin_ = 0;
                    ahead_end_ = got;
                }
                drained = got < (direct ? wanted : ahead_.size());
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return fail();
            if (HungUp())
                return fail();
            break;
        }
        if (op.done == op.count || (op.deadline && Clock::now() >= *op.deadline)) {
            Finish(op, done);
            return IoStatus::Done;
        }
        return IoStatus::Pending;
    }

    // Writes what the driver takes; called with state_ held.
    IoStatus ProgressWrite() {
        WriteOp& op = write_;
        if (op.aborted)
            return IoStatus::Failed;
        while (op.done < op.count) {
            ssize_t n = ::write(fd_, op.data + op.done, op.count - op.done);
            if (n > 0) {
                ++written_;
                op.done += static_cast<uint32_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return HungUp() ? IoStatus::Failed : IoStatus::Pending;
            return IoStatus::Failed;
        }
        return IoStatus::Done;
    }

    const int fd_;
    // Whether the device hung up on close when it was opened.
    const bool hang_up_on_close_;
    int epfd_ = -1;
    int wake_fd_ = -1;
    std::atomic<bool> closed_{false};
    std::atomic<bool> hung_up_{false};
    SyncEvent closed_event_{true};
    SyncEvent tx_abort_{true};
    // Shared by every call that uses the descriptor; CloseHandle takes it alone.
    std::shared_mutex io_;
    std::mutex state_;
    DCB dcb_;
    COMMTIMEOUTS timeouts_;
    uint32_t mask_ = 0;
    // Bytes known to wait in the driver's input queue as of the last arrival, less what was
    // read since.
    uint32_t known_in_queue_ = 0;
    // Bytes taken from the driver that no read has asked for yet: ahead_[begin, end).
    std::vector<uint8_t> ahead_ = std::vector<uint8_t>(kReadAhead);
    size_t ahead_begin_ = 0;
    size_t ahead_end_ = 0;
    std::atomic<bool> has_counters_{true};
    // Threads inside the line wait, which takes new bytes from the driver as they arrive.
    std::atomic<int> watching_{0};
    // Writes that handed bytes to the driver, and how many of them it had sent on when it was
    // last found holding none.
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> drained_{0};
    serial_icounter_struct errorBase_{};
    serial_icounter_struct waitBase_{};
    ReadOp read_;
    WriteOp write_;
};

} // namespace

std::shared_ptr<SerialPort> serial_termios::AdoptTermiosDevice(int fd, const termios2& t) {
    return std::make_shared<TermiosPort>(fd, t);
}
