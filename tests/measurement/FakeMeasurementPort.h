// A scripted port and clock for the receive loops: replies arrive in batches exactly as
// scripted once a command line was sent on the open port, and waits take no real time.
#pragma once

#include "measurement/MeasurementPort.h"
#include "measurement/ReceiveLoops.h"
#include "platform/Exceptions.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class FakePaceClock;

class FakeMeasurementPort : public MeasurementPort {
public:
    // The next batch becomes waiting when the queue is empty and the loop asks or reads;
    // an entry of -1 is a read that fails although the queue counted it.
    void Reply(const std::string& bytes) {
        batches.emplace_back();
        for (unsigned char c : bytes)
            batches.back().push_back(c);
    }
    void ReplyWithFailedRead(const std::string& before, const std::string& after) {
        Reply(before);
        batches.back().push_back(-1);
        for (unsigned char c : after)
            batches.back().push_back(c);
    }

    // The line stays silent for `ms` ticks of `clock`, counted from the first look at the
    // empty queue, before the next batch arrives.
    void Silence(uint32_t ms) {
        batches.emplace_back();
        silences.push_back({batches.size() - 1, ms});
    }
    // Bytes still on their way from an earlier reply: they wait as soon as the port opens.
    void Stale(const std::string& bytes) { stale.assign(bytes.begin(), bytes.end()); }
    // The connection is lost once the batches are used up: the queue reads 0, reads fail.
    void HangUpAfterReply() { hangUp = true; }
    // The break the run sends before its command gets no answer: the run then waits for a
    // quiet line.
    void IgnoreBreakBeforeCommand() { answerIdleBreak = false; }

    void Close() override {
        calls.push_back("Close");
        open = false;
        commanded = false;
    }
    void Open() override {
        calls.push_back("Open");
        if (!openError.empty())
            throw Exception(openError);
        open = true;
        commanded = false;
    }
    bool SendString(const std::string& text) override {
        calls.push_back("Send");
        if (!open)
            return false;
        sent += text;
        if (text.starts_with("@"))
            commanded = true;
        // An instrument between replies answers the break at once, after what is still on
        // its way.
        if (text == kBreakCommand && !commanded && answerIdleBreak)
            idleAnswers.push_back('B');
        if (onSend)
            onSend(text);
        return true;
    }
    int32_t InQueCount() override {
        Arrive();
        return open ? static_cast<int32_t>(queue.size()) : 0;
    }
    int32_t ReadByte() override {
        Arrive();
        if (onRead)
            onRead();
        if (!open || queue.empty())
            return -1;
        const int b = queue.front();
        queue.pop_front();
        return b;
    }
    int32_t OutQueCount() override { return heldOut; }
    int32_t BitRate() const override { return 9600; }
    bool ConnectionLost() override {
        return open && hangUp && commanded && batches.empty() && queue.empty();
    }
    void CancelRead() override {
        calls.push_back("CancelRead");
        queue.clear();
    }
    // A port that wakes the loop's waits when bytes arrive, if `canWake`.
    bool WakeOnArrival(bool wake) override {
        wakeOnArrival = wake && canWake;
        return canWake;
    }

    std::vector<std::string> calls;
    std::string sent;
    std::string openError;
    bool open = false;
    std::deque<std::vector<int>> batches;
    std::deque<int> queue;
    std::function<void(const std::string&)> onSend;
    std::function<void()> onRead;
    bool commanded = false;
    bool hangUp = false;
    bool answerIdleBreak = true;
    bool canWake = false;
    bool wakeOnArrival = false;
    std::vector<unsigned char> idleAnswers;
    int32_t heldOut = 0; // bytes that OutQueCount reports as not yet sent
    std::vector<unsigned char> stale;
    FakePaceClock* clock = nullptr;

private:
    struct SilenceAt {
        size_t batch; // index in `batches` of the empty batch that stands for the silence
        uint32_t ms;
    };
    void Arrive();

    std::vector<SilenceAt> silences;
    size_t taken = 0; // batches taken so far
    bool silent = false;
    uint32_t silentSince = 0;
};

class FakePaceClock : public PaceClock {
public:
    uint32_t Ticks() override { return ticks; }
    void ProcessMessages() override {
        if (onPump)
            onPump();
    }
    void WaitForEvents(std::chrono::milliseconds timeout) override {
        waits.push_back(static_cast<uint32_t>(timeout.count()));
        const auto wait = static_cast<uint32_t>(timeout.count());
        // An event of the operator's ends the wait at its tick, as a real one wakes the loop.
        if (eventAt && *eventAt - ticks <= wait && *eventAt - ticks < 0x80000000u) {
            ticks = *eventAt;
            eventAt.reset();
        } else {
            ticks += wait;
        }
        if (onPump)
            onPump();
    }

    std::chrono::milliseconds GatherFor() override {
        return gather ? gather() : std::chrono::milliseconds(0);
    }

    uint32_t ticks = 1000;
    // The tick at which a wait for events ends early (the operator presses a button).
    std::optional<uint32_t> eventAt;
    std::vector<uint32_t> waits;
    std::function<void()> onPump;
    std::function<std::chrono::milliseconds()> gather;
};

inline void FakeMeasurementPort::Arrive() {
    if (!queue.empty())
        return;
    if (open && !stale.empty()) {
        queue.assign(stale.begin(), stale.end());
        stale.clear();
        return;
    }
    if (open && !idleAnswers.empty()) {
        queue.assign(idleAnswers.begin(), idleAnswers.end());
        idleAnswers.clear();
        return;
    }
    while (commanded && queue.empty() && !batches.empty()) {
        for (const SilenceAt& s : silences) {
            if (s.batch != taken)
                continue;
            if (!silent) {
                silent = true;
                silentSince = clock->ticks;
            }
            if (clock->ticks - silentSince < s.ms)
                return;
            silent = false;
        }
        queue.assign(batches.front().begin(), batches.front().end());
        batches.pop_front();
        ++taken;
    }
}
