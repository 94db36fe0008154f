#include "instrument/SimulatedInstrument.h"

#include "instrument/Reply.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reply bytes produced ahead of the line: enough to keep the terminal busy, little enough
// that a break discards the rest at once.
constexpr size_t kRoomAhead = 8192;
constexpr size_t kLongestLine = 256;
// How long the master is left alone after a hang-up, since poll reports one continuously.
constexpr auto kHangUpPause = std::chrono::milliseconds(50);
// The longest the instrument waits for the program to read a reply before it hangs up.
constexpr auto kHangUpLinger = std::chrono::seconds(2);
// The least time between the last byte and a hang-up that waits for the reader: the terminal
// hands written bytes to the reader's queue a moment later, and a hang-up discards them.
constexpr auto kHangUpSettle = std::chrono::milliseconds(20);

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::string Printable(std::string_view bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c == '\r') {
            text += "\\r";
        } else if (c < 0x20 || c >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

timespec ToTimespec(Clock::duration wait) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    ns = std::max<int64_t>(ns, 0);
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

SimulatedInstrument::SimulatedInstrument(InstrumentOptions options)
    : options_(std::move(options)) {}

SimulatedInstrument::~SimulatedInstrument() {
    try {
        Stop();
    } catch (...) {
    }
}

void SimulatedInstrument::Start() {
    if (master_ >= 0) {
        throw std::logic_error("the simulated instrument is already started");
    }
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
        if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
            ThrowErrno("grantpt/unlockpt");
        }
        char name[PATH_MAX];
        if (int error = ptsname_r(master_, name, sizeof name); error != 0) {
            throw std::system_error(error, std::generic_category(), "ptsname_r");
        }
        slavePath_ = name;
        if (options_.holdSlave) {
            slaveHold_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (slaveHold_ < 0) {
                ThrowErrno("open " + slavePath_);
            }
        }
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) {
            ThrowErrno("eventfd");
        }
        if (!options_.linkPath.empty()) {
            struct stat status {};
            if (lstat(options_.linkPath.c_str(), &status) == 0) {
                // Replaces a link left by an instrument that was killed, never a real file.
                if (!S_ISLNK(status.st_mode)) {
                    throw std::system_error(EEXIST, std::generic_category(), options_.linkPath);
                }
                unlink(options_.linkPath.c_str());
            }
            if (symlink(slavePath_.c_str(), options_.linkPath.c_str()) != 0) {
                ThrowErrno("symlink " + options_.linkPath);
            }
            linkMade_ = true;
        }
        stopping_ = false;
        thread_ = std::thread(&SimulatedInstrument::Run, this);
    } catch (...) {
        CloseDescriptors();
        throw;
    }
}

void SimulatedInstrument::Stop() {
    if (thread_.joinable()) {
        stopping_ = true;
        uint64_t one = 1;
        ssize_t written = write(wake_, &one, sizeof one);
        (void)written;
        thread_.join();
    }
    CloseDescriptors();
}

void SimulatedInstrument::CloseDescriptors() {
    if (linkMade_) {
        // Removes the link only while it still names this instrument's terminal.
        char target[PATH_MAX];
        ssize_t length = readlink(options_.linkPath.c_str(), target, sizeof target - 1);
        if (length >= 0 && std::string(target, static_cast<size_t>(length)) == slavePath_) {
            unlink(options_.linkPath.c_str());
        }
        linkMade_ = false;
    }
    for (int* fd : {&wake_, &slaveHold_, &master_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

InstrumentRecord SimulatedInstrument::Record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

std::vector<std::string> SimulatedInstrument::CommandLines() const {
    std::lock_guard lock(mutex_);
    return record_.commandLines;
}

bool SimulatedInstrument::BreakSeen() const {
    std::lock_guard lock(mutex_);
    return record_.breaks > 0;
}

std::vector<std::string> SimulatedInstrument::SentTexts() const {
    std::lock_guard lock(mutex_);
    return record_.sentTexts;
}

std::vector<double> SimulatedInstrument::SentValues() const {
    std::lock_guard lock(mutex_);
    return record_.sentValues;
}

uint64_t SimulatedInstrument::BytesWritten() const {
    std::lock_guard lock(mutex_);
    return record_.bytesWritten;
}

int SimulatedInstrument::RepliesEnded() const {
    std::lock_guard lock(mutex_);
    return record_.repliesEnded;
}

bool SimulatedInstrument::WaitUntil(const std::function<bool(const InstrumentRecord&)>& done,
                                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(record_); });
}

bool SimulatedInstrument::WaitForReplies(int count, std::chrono::milliseconds timeout) const {
    return WaitUntil([count](const InstrumentRecord& r) { return r.repliesEnded >= count; },
                     timeout);
}

void SimulatedInstrument::Log(const std::string& message) const {
    if (options_.verbose) {
        std::fprintf(stderr, "torvex-instrument: %s\n", message.c_str());
    }
}

// The instrument's side of the line while it runs: the command line being read, the reply under
// way with its bytes not yet on the line, XON/XOFF, the pacing of the line and the hang-up.
// Only the instrument's thread touches it; what the tests see goes through the record.
struct SimulatedInstrument::Responder {
    explicit Responder(SimulatedInstrument& instrument)
        : owner(instrument), options(instrument.options_),
          byteTime(options.lineRate > 0
                       ? std::chrono::nanoseconds(10'000'000'000LL / options.lineRate)
                       : std::chrono::nanoseconds(0)) {}

    void Run();

private:
    template <class Edit> void Change(Edit&& edit) {
        {
            std::lock_guard lock(owner.mutex_);
            edit(owner.record_);
        }
        owner.changed_.notify_all();
    }
    void Log(const std::string& message) const { owner.Log(message); }

    void EndReply(const char* how);
    void StartReply(const InstrumentCommand& command);
    void HandleLine(const std::string& text);
    void HandleInput(std::string_view bytes);
    std::optional<Clock::time_point> WriteSome(Clock::time_point now, bool& blocked);
    void HangUpWhenRead(Clock::time_point now);
    void ReadInput();

    SimulatedInstrument& owner;
    const InstrumentOptions& options;
    const std::chrono::nanoseconds byteTime;

    std::string line;
    bool skippingLine = false;
    std::optional<Reply> reply;
    uint64_t replyNumber = 0;
    // A command that waits for the reply under way to complete (finishReplies).
    std::optional<InstrumentCommand> waitingCommand;
    std::string pending; // reply bytes not yet on the line, from pendingPos
    size_t pendingPos = 0;
    std::vector<ReplyReading> queued; // readings produced, not yet wholly on the line
    size_t queuedPos = 0;
    uint64_t replyWritten = 0;
    std::string answer; // break answers, which go out before any reply bytes
    bool paused = false;
    Clock::time_point lineFree = Clock::now();
    Clock::time_point masterPausedUntil{};

    std::optional<Clock::time_point> hangUpBy;
    Clock::time_point replyDoneAt{};
    bool hungUp = false;
};

void SimulatedInstrument::Responder::EndReply(const char* how) {
    reply.reset();
    pending.clear();
    pendingPos = 0;
    queued.clear();
    queuedPos = 0;
    Change([](InstrumentRecord& r) {
        r.replying = false;
        ++r.repliesEnded;
        r.endedAt = std::chrono::steady_clock::now();
    });
    Log(std::string("reply ") + how);
}

void SimulatedInstrument::Responder::StartReply(const InstrumentCommand& command) {
    reply.emplace(command, options, replyNumber++, Clock::now());
    replyWritten = 0;
    Change([](InstrumentRecord& r) {
        ++r.replies;
        r.replying = true;
        r.sentTexts.clear();
        r.sentValues.clear();
        r.sentBytes.clear();
    });
    Log("replying with " + std::to_string(reply->Total()) + " values");
}

void SimulatedInstrument::Responder::HandleLine(const std::string& text) {
    Log("received \"" + Printable(text) + "\\r\"");
    Change([&](InstrumentRecord& r) { r.commandLines.push_back(text); });
    if (text == "B") {
        if (reply) {
            EndReply("broken off");
        }
        waitingCommand.reset();
        answer += 'B';
        Change([](InstrumentRecord& r) { ++r.breaks; });
        return;
    }
    std::optional<InstrumentCommand> command = ParseCommand(text);
    if (!command) {
        Log("ignored a garbled line");
        return;
    }
    if (reply && options.finishReplies) {
        waitingCommand = *command;
        Log("the command waits for the reply under way");
        return;
    }
    if (reply) {
        EndReply("replaced by a new command");
    }
    StartReply(*command);
}

void SimulatedInstrument::Responder::HandleInput(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\x13' || c == '\x11') {
            paused = c == '\x13';
            Log(paused ? "XOFF" : "XON");
            Change([&](InstrumentRecord& r) {
                r.paused = paused;
                r.xoffs += paused ? 1 : 0;
            });
        } else if (c == '\r') {
            if (!skippingLine) {
                HandleLine(line);
            }
            line.clear();
            skippingLine = false;
        } else if (c != '\n' && !skippingLine) {
            if (line.size() >= kLongestLine) {
                Log("ignored an overlong line");
                line.clear();
                skippingLine = true;
            } else {
                line += c;
            }
        }
    }
}

// Writes what the line and the terminal take now; tells when the line is next free.
std::optional<Clock::time_point> SimulatedInstrument::Responder::WriteSome(Clock::time_point now,
                                                                           bool& blocked) {
    while (!paused && now >= masterPausedUntil) {
        bool isAnswer = !answer.empty();
        std::string_view data =
            isAnswer ? std::string_view(answer) : std::string_view(pending).substr(pendingPos);
        if (data.empty()) {
            return std::nullopt;
        }
        size_t allowed = std::min<size_t>(data.size(), 4096);
        if (byteTime.count() > 0) {
            // A little credit lets the line catch up after a late wake-up, no more.
            lineFree = std::max(lineFree, now - 8 * byteTime);
            if (now < lineFree) {
                return lineFree;
            }
            allowed = std::min<size_t>(allowed, (now - lineFree) / byteTime + 1);
        }
        ssize_t n = write(owner.master_, data.data(), allowed);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                masterPausedUntil = now + kHangUpPause;
            }
            blocked = errno == EAGAIN;
            return std::nullopt;
        }
        size_t count = static_cast<size_t>(n);
        lineFree += byteTime * static_cast<int64_t>(count);
        if (isAnswer) {
            answer.erase(0, count);
            Change([&](InstrumentRecord& r) { r.bytesWritten += count; });
            continue;
        }
        replyWritten += count;
        pendingPos += count;
        Change([&](InstrumentRecord& r) {
            r.bytesWritten += count;
            r.sentBytes.append(data.substr(0, count));
            for (; queuedPos < queued.size() && queued[queuedPos].endOffset <= replyWritten;
                 ++queuedPos) {
                r.sentTexts.push_back(queued[queuedPos].text);
                r.sentValues.push_back(queued[queuedPos].value);
            }
        });
        if (pendingPos == pending.size()) {
            pending.clear();
            pendingPos = 0;
        }
        if (queuedPos == queued.size()) {
            queued.clear();
            queuedPos = 0;
        }
    }
    return std::nullopt;
}

// Closes the line once the program has read what was sent (or waited long enough).
void SimulatedInstrument::Responder::HangUpWhenRead(Clock::time_point now) {
    int unread = 0;
    if (options.hangUpDelayMs
            ? now < *hangUpBy
            : now < *hangUpBy && (now < replyDoneAt + kHangUpSettle ||
                                  (owner.slaveHold_ >= 0 &&
                                   ioctl(owner.slaveHold_, TIOCINQ, &unread) == 0 && unread > 0))) {
        return;
    }
    for (int* fd : {&owner.master_, &owner.slaveHold_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    hungUp = true;
    Change([](InstrumentRecord& r) { r.hungUp = true; });
    Log("hung up");
}

// Reads what the program sent, a few rounds at most, and pauses a master that reports no slave.
void SimulatedInstrument::Responder::ReadInput() {
    char buffer[4096];
    for (int round = 0; round < 16; ++round) {
        ssize_t n = read(owner.master_, buffer, sizeof buffer);
        if (n > 0) {
            HandleInput(std::string_view(buffer, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || errno != EAGAIN) {
            masterPausedUntil = Clock::now() + kHangUpPause;
        }
        break;
    }
}

void SimulatedInstrument::Responder::Run() {
    while (!owner.stopping_) {
        if (hungUp) {
            pollfd wake{owner.wake_, POLLIN, 0};
            ppoll(&wake, 1, nullptr, nullptr);
            continue;
        }
        Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> due;
        if (reply && !reply->Complete()) {
            size_t held = pending.size() - pendingPos;
            due = held < kRoomAhead ? reply->Produce(now, pending, queued, kRoomAhead - held)
                                    : std::optional(now);
        }
        bool blocked = false;
        std::optional<Clock::time_point> lineWait = WriteSome(now, blocked);
        if (reply && reply->Complete() && pendingPos == pending.size()) {
            EndReply("complete");
            if (options.hangUpAfter) {
                replyDoneAt = now;
                hangUpBy =
                    now +
                    (options.hangUpDelayMs
                         ? std::chrono::milliseconds(*options.hangUpDelayMs)
                         : std::chrono::duration_cast<std::chrono::milliseconds>(kHangUpLinger));
            } else if (waitingCommand) {
                StartReply(*waitingCommand);
                waitingCommand.reset();
                continue;
            }
        }
        if (hangUpBy) {
            HangUpWhenRead(now);
            if (hungUp) {
                continue;
            }
        }

        std::optional<Clock::time_point> wakeAt;
        auto wakeBy = [&](Clock::time_point t) { wakeAt = wakeAt ? std::min(*wakeAt, t) : t; };
        if (due && reply) {
            bool roomNow = pending.size() - pendingPos < kRoomAhead;
            if (*due > now || roomNow) {
                wakeBy(*due);
            }
        }
        if (lineWait && !paused) {
            wakeBy(*lineWait);
        }
        bool masterUsable = now >= masterPausedUntil;
        if (!masterUsable) {
            wakeBy(masterPausedUntil);
        }
        if (hangUpBy) {
            wakeBy(now + std::chrono::milliseconds(2));
        }

        pollfd fds[2] = {{owner.wake_, POLLIN, 0}, {masterUsable ? owner.master_ : -1, POLLIN, 0}};
        if (blocked && !paused) {
            fds[1].events |= POLLOUT;
        }
        timespec wait{};
        timespec* waitPtr = nullptr;
        if (wakeAt) {
            wait = ToTimespec(*wakeAt - now);
            waitPtr = &wait;
        }
        int ready = ppoll(fds, 2, waitPtr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            Log(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            ssize_t drained = read(owner.wake_, &count, sizeof count);
            (void)drained;
        }
        if (fds[1].revents & POLLIN) {
            ReadInput();
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            // No slave is open; nothing can be read until the program opens the port again.
            masterPausedUntil = Clock::now() + kHangUpPause;
        }
    }
}

void SimulatedInstrument::Run() {
    Responder(*this).Run();
}
