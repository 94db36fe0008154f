// The settings handlers of the main window: they update SamplingSettings from the settings
// controls and redraw the read-outs, through the small interface below so that the window,
// torvex-run and the tests drive the same logic.
#pragma once

#include "measurement/SamplingSettings.h"

#include <cstdint>
#include <string>

// The captions the settings logic writes.
enum class SettingsCaption {
    Label2,  // count range caption
    Label3,  // interval range caption
    Label8,  // command text read-out
    Label13, // measurement time read-out
    Label14, // sampling pitch read-out
    Label19, // measured length read-out
    Label24, // interval multiplier caption
};

// What the settings logic reads from and writes to the window's settings controls.
class SettingsControls {
public:
    virtual ~SettingsControls() = default;

    // Count box SpinEdit1: the integer its text holds, or its minimum when the text holds none.
    virtual int32_t CountValue() const = 0;
    // Changing a range by program leaves the box's value unchanged, even outside the new range.
    virtual void SetCountMaximum(int32_t maximum) = 0;

    // Interval box SpinEdit2: the integer its text holds, or its minimum when the text holds none.
    virtual int32_t IntervalValue() const = 0;
    virtual void SetIntervalMaximum(int32_t maximum) = 0;
    virtual void SetIntervalMinimum(int32_t minimum) = 0;
    // Raises SpinEdit2Change at once, inside the window's error guard, when the shown text changes.
    virtual void SetIntervalValue(int32_t value) = 0;

    // RadioButton1 "μs" is the selected mode button.
    virtual bool MicrosecondSelected() const = 0;
    // Speed box ComboBox1 and conversion box ComboBox3, as typed or chosen.
    virtual std::string SpeedText() const = 0;
    virtual std::string ConversionText() const = 0;

    virtual void SetCaption(SettingsCaption label, const std::string& text) = 0;
};

// The read-out suffixes, each beginning with a plain blank.
inline constexpr const char* MicrometreSuffix = " μｍ";
inline constexpr const char* MillisecondSuffix = " ｍｓ";
inline constexpr const char* MillimetreSuffix = " ｍｍ";

class SettingsHandlers {
public:
    SettingsHandlers(SamplingSettings& settings, SettingsControls& controls)
        : settings_(settings), controls_(controls) {}

    // The settings part of the window's creation: start-up values and the four read-outs.
    void FormCreate();

    void SpinEdit1Change();
    void SpinEdit2Change();
    void ComboBox1Change();
    void ComboBox3Change();
    void RadioButton1Click();
    void RadioButton2Click();

    // Shows the command text of the current settings in Label8.
    void VewCommand();
    // Recomputes the command fields and redraws the four read-outs; stops at a speed text
    // that is not a number, leaving the later read-outs as they were.
    void RefreshReadOuts();

    // The values that tell the two sampling modes apart (SettingsHandlers.cpp).
    struct SamplingMode;

private:
    void EnterMode(const SamplingMode& mode);

    SamplingSettings& settings_;
    SettingsControls& controls_;
};
