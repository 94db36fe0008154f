/*
 * Estimates how long a run takes and words its progress for the operator. PlanRun derives the
 * times from the settings and the bit rate; ProgressOf sets the values received and the time
 * elapsed against that plan and formats the result with Seconds and ClockText. Nothing is kept
 * between calls.
 */
#include "measurement/RunProgress.h"

#include "measurement/NumText.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstdio>

namespace {

// One decimal, as the phases are told: "0.6 s".
std::string Seconds(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%lld s", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000 / 100));
    return text;
}

} // namespace

RunPlan PlanRun(const SamplingSettings& settings, int32_t bitRate) {
    RunPlan plan;
    try {
        plan.Target = StrToInt(settings.CountText);
        plan.Microsecond = settings.ModeLetter != "C";
        plan.SamplingMs =
            StrToInt(SamplingTime(settings, settings.CountText, settings.IntervalText));
    } catch (const Exception&) {
        // A new plan, because Target may already be set when a later text fails.
        return RunPlan{};
    }
    plan.Target = std::max(plan.Target, 0);
    plan.SamplingMs = std::max<int64_t>(plan.SamplingMs, 0);
    // Bytes × 10 bits × 1000 ms, divided by the bit rate and rounded up: 2000 values at 38400
    // bit/s give 160,000,000 / 38400, so 4167 ms. A bit rate of 0 counts as 1, which avoids a
    // division by zero.
    if (plan.Microsecond)
        plan.TransferMs =
            (int64_t{plan.Target} * kRecordBytes * 10 * 1000 + std::max(bitRate, 1) - 1) /
            std::max(bitRate, 1);
    return plan;
}

std::string ClockText(int64_t ms, bool roundUp) {
    ms = std::max<int64_t>(ms, 0);
    // 7001 ms gives 8 s when rounded up, so a time to go reads 0:00 only when nothing is left.
    const int64_t seconds = roundUp ? (ms + 999) / 1000 : ms / 1000;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

ProgressTexts ProgressOf(const RunPlan& plan, int32_t count, int64_t elapsedMs) {
    ProgressTexts texts;
    const int32_t target = plan.Target;
    const int32_t outstanding = std::max(target - count, 0);
    texts.Target = "／ " + IntToStr(target);
    int64_t remaining = 0;
    int64_t done = 0;
    if (plan.Microsecond) {
        const bool sampling = count == 0;
        if (sampling) {
            // Capped, so that sampling that takes longer than planned still leaves the whole
            // transfer to go. With 600 ms and 4900 ms planned, 5300 ms remain after 200 ms.
            done = std::min(elapsedMs, plan.SamplingMs);
            remaining = plan.SamplingMs - done + plan.TransferMs;
        } else {
            const int64_t sent =
                target > 0 ? plan.TransferMs * std::min(count, target) / target : 0;
            done = plan.SamplingMs + sent;
            remaining = plan.TransferMs - sent;
        }
        texts.Phases = std::string(sampling ? "サンプリング中 " : "サンプリング ") +
                       Seconds(plan.SamplingMs) + (sampling ? " → 転送 " : " → 転送中 ") +
                       Seconds(plan.TransferMs);
        texts.Permille = plan.TotalMs() > 0 ? static_cast<int>(done * 1000 / plan.TotalMs()) : 0;
    } else {
        // 20000 ms planned for 2000 values, with 1234 received, leaves 20000 × 766 / 2000 = 7660
        // ms, shown as 0:08.
        remaining = target > 0 ? plan.SamplingMs * outstanding / target : 0;
        texts.Permille =
            target > 0 ? static_cast<int>(int64_t{std::min(count, target)} * 1000 / target) : 0;
    }
    texts.Permille = std::clamp(texts.Permille, 0, 1000);
    texts.Times = "経過 " + ClockText(elapsedMs) + "  残り " + ClockText(remaining, true);
    texts.Line = IntToStr(count) + "/" + IntToStr(target) + "  " + texts.Times;
    return texts;
}
