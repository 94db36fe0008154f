// The settings controls without a window, behaving as the window's do: torvex-run and the tests
// operate the settings through it as an operator would.
#pragma once

#include "measurement/SettingsHandlers.h"

#include <map>
#include <string>
#include <vector>

class HeadlessSettingsControls : public SettingsControls {
public:
    // From now on the operator actions and the nested change of the interval box reach these.
    void Connect(SettingsHandlers& handlers) { handlers_ = &handlers; }

    // Operator actions; each handler runs inside a guard that records the error box it would show.
    // Selects a mode button; its click handler runs only when the button was not selected.
    void ClickMicrosecond();
    void ClickMillisecond();
    // Edits a spin box's text; its change handler runs when the text changes.
    void TypeCount(const std::string& text);
    void TypeInterval(const std::string& text);
    // Focus leaves a spin box: a number outside the range is replaced by the nearer bound.
    void LeaveCount();
    void LeaveInterval();
    // Types or chooses a text; the change handler runs every time.
    void ChooseSpeed(const std::string& text);
    void ChooseConversion(const std::string& text);

    // The texts of the error boxes shown so far, oldest first.
    const std::vector<std::string>& ErrorBoxes() const { return errorBoxes_; }
    std::string Caption(SettingsCaption label) const;
    const std::string& CountText() const { return count_.text; }
    const std::string& IntervalText() const { return interval_.text; }
    int32_t CountMaximum() const { return count_.maximum; }
    int32_t IntervalMinimum() const { return interval_.minimum; }
    int32_t IntervalMaximum() const { return interval_.maximum; }

    int32_t CountValue() const override { return count_.Value(); }
    void SetCountMaximum(int32_t maximum) override { count_.maximum = maximum; }
    int32_t IntervalValue() const override { return interval_.Value(); }
    void SetIntervalMaximum(int32_t maximum) override { interval_.maximum = maximum; }
    void SetIntervalMinimum(int32_t minimum) override { interval_.minimum = minimum; }
    void SetIntervalValue(int32_t value) override;
    bool MicrosecondSelected() const override { return microsecond_; }
    std::string SpeedText() const override { return speed_; }
    std::string ConversionText() const override { return conversion_; }
    void SetCaption(SettingsCaption label, const std::string& text) override;

private:
    struct SpinBox {
        std::string text;
        int32_t minimum;
        int32_t maximum;
        int32_t Value() const;
    };

    void Run(void (SettingsHandlers::*handler)());
    void Edit(SpinBox& box, const std::string& text, void (SettingsHandlers::*handler)());
    void Leave(SpinBox& box, void (SettingsHandlers::*handler)());

    SettingsHandlers* handlers_ = nullptr;
    // The controls as the window starts.
    SpinBox count_{"10", 1, 9999};
    SpinBox interval_{"5", 1, 9999};
    bool microsecond_ = false;
    std::string speed_ = "0";
    std::string conversion_ = "無変換";
    std::map<SettingsCaption, std::string> captions_{
        {SettingsCaption::Label2, "ﾃﾞｰﾀ点数 (10～99990)"},
        {SettingsCaption::Label3, "　10～99990(ｍs)"},
        {SettingsCaption::Label24, "× 10"},
    };
    std::vector<std::string> errorBoxes_;
};
