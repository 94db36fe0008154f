#include "instrument/SimulatedInstrument.h"

#include "instrument/InstrumentLine.h"
#include "instrument/Reply.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

// Reply bytes produced ahead of the line: enough to keep the terminal busy, little enough
// that a break discards the rest at once.
constexpr size_t kRoomAhead = 8192;
constexpr size_t kLongestLine = 256;
// How long the line is left alone after a hang-up, since a wait reports one continuously.
constexpr auto kHangUpPause = std::chrono::milliseconds(50);
// The longest the instrument waits for the program to read a reply before it hangs up.
constexpr auto kHangUpLinger = std::chrono::seconds(2);
// The least time between the last byte and a hang-up that waits for the reader: the terminal
// hands written bytes to the reader's queue a moment later, and a hang-up discards them.
constexpr auto kHangUpSettle = std::chrono::milliseconds(20);

std::string Printable(std::string_view bytes) {
    std::string text;
    // Unsigned, so that byte 0xE9 compares as 233 and prints as \xE9; as a negative char it would
    // be sign-extended to more hex digits.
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

} // namespace

SimulatedInstrument::SimulatedInstrument(InstrumentOptions options)
    : options_(std::move(options)) {}

SimulatedInstrument::~SimulatedInstrument() {
    // An exception leaving a destructor would end the process, so whatever Stop throws is dropped
    // here.
    try {
        Stop();
    } catch (...) {
    }
}

void SimulatedInstrument::Start() {
    if (line_) {
        throw std::logic_error("the simulated instrument is already started");
    }
    try {
        if (!options_.recordPath.empty()) {
            // Binary: the same lines, ended by LF alone, on every system.
            recordFile_ = std::fopen(options_.recordPath.c_str(), "wb");
            if (recordFile_ == nullptr) {
                throw std::system_error(errno, std::generic_category(),
                                        "open " + options_.recordPath);
            }
        }
        line_ = OpenInstrumentLine(options_);
        slavePath_ = line_->Name();
        stopping_ = false;
        thread_ = std::thread(&SimulatedInstrument::Run, this);
    } catch (...) {
        Close();
        throw;
    }
}

void SimulatedInstrument::Stop() {
    if (thread_.joinable()) {
        stopping_ = true;
        line_->Wake();
        thread_.join();
    }
    Close();
}

void SimulatedInstrument::Close() {
    line_.reset();
    if (recordFile_ != nullptr) {
        std::fclose(recordFile_);
        recordFile_ = nullptr;
    }
}

InstrumentRecord SimulatedInstrument::Record() const {
    // The copy is made under the lock, so the caller gets one consistent state while the worker
    // goes on editing.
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
    // The condition is tested before the first wait and once more at the timeout, so a record that
    // already meets it returns true without waiting.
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
    Note(message + "\n");
}

void SimulatedInstrument::Note(const std::string& lines) const {
    if (recordFile_ != nullptr) {
        // Flushed at once, so that a reader sees every line as it happens, and a kill loses none.
        std::fputs(lines.c_str(), recordFile_);
        std::fflush(recordFile_);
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
        size_t count = 0;
        InstrumentLine::Io io = owner.line_->Write(data.substr(0, allowed), count);
        if (io != InstrumentLine::Io::Done) {
            if (io == InstrumentLine::Io::Failed) {
                masterPausedUntil = now + kHangUpPause;
            }
            blocked = io == InstrumentLine::Io::Later;
            return std::nullopt;
        }
        lineFree += byteTime * static_cast<int64_t>(count);
        if (isAnswer) {
            answer.erase(0, count);
            Change([&](InstrumentRecord& r) { r.bytesWritten += count; });
            continue;
        }
        replyWritten += count;
        pendingPos += count;
        const size_t firstSent = queuedPos;
        Change([&](InstrumentRecord& r) {
            r.bytesWritten += count;
            r.sentBytes.append(data.substr(0, count));
            for (; queuedPos < queued.size() && queued[queuedPos].endOffset <= replyWritten;
                 ++queuedPos) {
                r.sentTexts.push_back(queued[queuedPos].text);
                r.sentValues.push_back(queued[queuedPos].value);
            }
        });
        if (owner.recordFile_ != nullptr && queuedPos > firstSent) {
            std::string lines;
            for (size_t i = firstSent; i < queuedPos; ++i) {
                lines += "sent " + Printable(queued[i].text) + "\n";
            }
            owner.Note(lines);
        }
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
    if (options.hangUpDelayMs ? now < *hangUpBy
                              : now < *hangUpBy && (now < replyDoneAt + kHangUpSettle ||
                                                    owner.line_->OutputOnItsWay())) {
        return;
    }
    owner.line_->HangUp();
    hungUp = true;
    Change([](InstrumentRecord& r) { r.hungUp = true; });
    Log("hung up");
}

// Reads what the program sent, a few rounds at most, and pauses a master that reports no slave.
void SimulatedInstrument::Responder::ReadInput() {
    char buffer[4096];
    for (int round = 0; round < 16; ++round) {
        size_t count = 0;
        InstrumentLine::Io io = owner.line_->Read(buffer, sizeof buffer, count);
        if (io == InstrumentLine::Io::Done) {
            HandleInput(std::string_view(buffer, count));
            continue;
        }
        if (io == InstrumentLine::Io::Failed) {
            masterPausedUntil = Clock::now() + kHangUpPause;
        }
        break;
    }
}

void SimulatedInstrument::Responder::Run() {
    while (!owner.stopping_) {
        if (hungUp) {
            try {
                owner.line_->Wait(false, false, std::nullopt);
            } catch (const std::system_error&) {
                break;
            }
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

        InstrumentLine::Ready ready;
        try {
            ready = owner.line_->Wait(masterUsable, masterUsable && blocked && !paused, wakeAt);
        } catch (const std::system_error& error) {
            Log(std::string("waiting on the line failed: ") + error.what());
            break;
        }
        if (ready.input) {
            ReadInput();
        } else if (ready.failed) {
            // No program holds the other end; nothing can be read until it opens the port again.
            masterPausedUntil = Clock::now() + kHangUpPause;
        }
    }
}

void SimulatedInstrument::Run() {
    Responder(*this).Run();
}
