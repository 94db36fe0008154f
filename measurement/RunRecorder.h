// What a run tells whoever keeps a record of it (the journal): the start, the command line,
// every value as received and how the run ended. Called on the main thread; must be cheap and
// must never raise, since it runs in the middle of the receive loop.
#pragma once

#include "measurement/RunOutcome.h"
#include "measurement/SamplingSettings.h"

#include <cstdint>
#include <string>

class RunRecorder {
public:
    virtual ~RunRecorder() = default;

    // A run begins with these settings and receive interval correction.
    virtual void RunStarted(const SamplingSettings& settings, int32_t correction) = 0;
    // The line sent to the instrument, carriage return included.
    virtual void CommandSent(const std::string& line) = 0;
    // One value as received (its exact text) and the conversion code it was converted with.
    virtual void ValueReceived(const std::string& text, const std::string& convCode) = 0;
    // The run ended; the texts are empty when no statistics were computed.
    virtual void RunEnded(RunEnd how, int32_t count, const std::string& meanText,
                          const std::string& stdDevText, const std::string& errorMessage) = 0;
};
