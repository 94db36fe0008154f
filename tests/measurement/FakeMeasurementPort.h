// A scripted port and clock for the receive loops: replies arrive in batches exactly as
// scripted, and waits take no real time.
#pragma once

#include "measurement/MeasurementPort.h"
#include "measurement/ReceiveLoops.h"
#include "platform/Exceptions.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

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

    void Close() override {
        calls.push_back("Close");
        open = false;
    }
    void Open() override {
        calls.push_back("Open");
        if (!openError.empty())
            throw Exception(openError);
        open = true;
    }
    bool SendString(const std::string& text) override {
        calls.push_back("Send");
        if (!open)
            return false;
        sent += text;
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
        if (!open || queue.empty())
            return -1;
        const int b = queue.front();
        queue.pop_front();
        return b;
    }

    std::vector<std::string> calls;
    std::string sent;
    std::string openError;
    bool open = false;
    std::deque<std::vector<int>> batches;
    std::deque<int> queue;
    std::function<void(const std::string&)> onSend;

private:
    void Arrive() {
        if (queue.empty() && !batches.empty()) {
            queue.assign(batches.front().begin(), batches.front().end());
            batches.pop_front();
        }
    }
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
        ticks += static_cast<uint32_t>(timeout.count());
        if (onPump)
            onPump();
    }

    uint32_t ticks = 1000;
    std::vector<uint32_t> waits;
    std::function<void()> onPump;
};
