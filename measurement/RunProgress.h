// How far a run has got, for the operator: the values asked for, the share done, the time
// since the start and the time still to go. In the microsecond mode the instrument first
// samples for the measurement time and then sends the values at the line rate; the two phases
// are told apart.
#pragma once

#include "measurement/SamplingSettings.h"

#include <cstdint>
#include <string>

struct RunPlan {
    int32_t Target = 0;       // values asked for
    bool Microsecond = false; // two phases: sampling, then the transfer
    int64_t SamplingMs = 0;   // the measurement time (the whole run in the millisecond mode)
    int64_t TransferMs = 0;   // the transfer of the values at the line rate (microsecond mode)
    int64_t TotalMs() const { return SamplingMs + TransferMs; }
};

// The bytes of one microsecond-mode record as the transfer is estimated: four digits of a
// reading, the three bytes of its status field and the carriage return.
inline constexpr int64_t kRecordBytes = 8;

// The plan of a run with these settings (as the window shows them when the run starts) on a
// line of `bitRate` bit/s (10 bits a byte). Settings that are no numbers give an empty plan.
RunPlan PlanRun(const SamplingSettings& settings, int32_t bitRate);

struct ProgressTexts {
    std::string Target; // "／ 2000"
    int Permille = 0;   // share done, 0..1000
    std::string Times;  // "経過 0:12  残り 0:08"
    std::string Phases; // microsecond mode: "サンプリング中 0.6 s → 転送 4.9 s"; else empty
    std::string Line; // torvex-run's line: "1234/2000  経過 0:12  残り 0:08"
};

// The texts after `count` values and `elapsedMs` since the start. The time to go is that of
// the values outstanding at the planned pace: in the microsecond mode, before the first value,
// the rest of the sampling and the whole transfer.
ProgressTexts ProgressOf(const RunPlan& plan, int32_t count, int64_t elapsedMs);

// "0:08", "12:03", "1:02:03"; whole seconds, rounded up for a time to go.
std::string ClockText(int64_t ms, bool roundUp = false);
