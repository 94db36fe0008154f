// The measuring instrument, simulated on a line of its own (instrument/InstrumentLine.h: a
// pseudo-terminal on Linux, a COM port on Windows): it answers the command line with the reply
// of its mode, honours the break command and XON/XOFF, and records what it saw and sent so that
// tests can compare the program's samples with the readings on the line.
#pragma once

#include "instrument/InstrumentOptions.h"

class InstrumentLine;

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the instrument has seen and sent so far.
struct InstrumentRecord {
    std::vector<std::string> commandLines; // every line received, without its carriage return
    int breaks = 0;                        // break commands answered
    int replies = 0;                       // measuring commands answered
    int repliesEnded = 0;                  // replies completed, broken off or replaced
    // When the latest reply ended, by the instrument's own clock: for a completed reply, when
    // its "FIN" was wholly on the line.
    std::chrono::steady_clock::time_point endedAt{};
    bool replying = false; // a reply is being produced or sent
    bool paused = false;   // an XOFF holds the output
    int xoffs = 0;
    bool hungUp = false; // the instrument has closed its end of the line for good
    // The readings of the latest reply whose bytes are wholly on the line, as sent, and the
    // same as numbers (NaN where the text is garbled).
    std::vector<std::string> sentTexts;
    std::vector<double> sentValues;
    std::string sentBytes;     // the latest reply's bytes put on the line so far
    uint64_t bytesWritten = 0; // every byte put on the line, break answers included
};

class SimulatedInstrument {
public:
    explicit SimulatedInstrument(InstrumentOptions options = {});
    ~SimulatedInstrument();
    SimulatedInstrument(const SimulatedInstrument&) = delete;
    SimulatedInstrument& operator=(const SimulatedInstrument&) = delete;

    // Opens the line (the pseudo-terminal and its link, the COM port) and the record file, and
    // starts answering on its own thread; throws std::system_error when one cannot be opened.
    void Start();
    // Stops the thread, closes the line (removing the link) and the record file; safe to call
    // twice.
    void Stop();
    // The port the program opens: the slave's device path, the COM port; empty before Start.
    const std::string& SlavePath() const { return slavePath_; }

    InstrumentRecord Record() const;
    std::vector<std::string> CommandLines() const;
    bool BreakSeen() const;
    std::vector<std::string> SentTexts() const;
    std::vector<double> SentValues() const;
    // Cheap to ask often, unlike the whole record.
    uint64_t BytesWritten() const;
    int RepliesEnded() const;

    // Waits until `done` holds for the record (checked under the record's lock, so keep it
    // short) or the timeout has passed; tells which.
    bool WaitUntil(const std::function<bool(const InstrumentRecord&)>& done,
                   std::chrono::milliseconds timeout) const;
    // Waits until `count` replies have ended.
    bool WaitForReplies(int count, std::chrono::milliseconds timeout) const;

private:
    // The state of the line on the instrument's thread, with what it does with it.
    struct Responder;

    void Run();
    // To stderr with --verbose, and to the record file.
    void Log(const std::string& message) const;
    // To the record file alone.
    void Note(const std::string& lines) const;
    void Close();

    const InstrumentOptions options_;
    std::string slavePath_;
    std::unique_ptr<InstrumentLine> line_;
    std::FILE* recordFile_ = nullptr; // written by the instrument's thread alone
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    InstrumentRecord record_;
};
