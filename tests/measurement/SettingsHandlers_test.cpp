/*
 * Drives the sampling settings logic through headless controls, typing and clicking as a user
 * would, and checks both the stored settings and the captions shown. Control actions run the
 * handlers, which update SamplingSettings and then refresh the read-outs that ReadOuts gathers for
 * comparison. Box numbers are multiplied before they are stored: the interval by 10 or 100
 * depending on the mode, the count by 10. Two tests build fresh objects for each table row,
 * because a mode or value left by one row would change the next.
 */
#include "measurement/HeadlessSettingsControls.h"
#include "measurement/SettingsHandlers.h"

#include <gtest/gtest.h>

namespace {

using enum SettingsCaption;

// The command carries the numbers as they stand in the boxes, while time, pitch and length are
// worked out from the multiplied values.
struct ReadOuts {
    std::string command, time, pitch, length;
    bool operator==(const ReadOuts&) const = default;
};

// Lets a failed EXPECT_EQ print the four captions as readable text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const ReadOuts& r) {
    return out << r.command << " | " << r.time << " | " << r.pitch << " | " << r.length;
}

// The window as it stands after start-up, operated through the headless controls.
class Settings : public ::testing::Test {
protected:
    // Start-up leaves millisecond mode selected with 5 and 10 in the boxes, which the tests below
    // take as their starting point.
    Settings() {
        controls.Connect(handlers);
        handlers.FormCreate();
    }

    ReadOuts Shown() const {
        return {controls.Caption(Label8), controls.Caption(Label13), controls.Caption(Label14),
                controls.Caption(Label19)};
    }

    // Members are built in this order, so settings and controls exist before handlers receives
    // them, and handlers is destroyed first.
    SamplingSettings settings;
    HeadlessSettingsControls controls;
    SettingsHandlers handlers{settings, controls};
};

} // namespace

TEST_F(Settings, StartUpShowsTheDefaults) {
    // The boxes hold 5 and 10, stored as 50 and 100, so the time is 50 × 100 = 5000. Speed 0 makes
    // both pitch and length 0.
    EXPECT_EQ(Shown(), (ReadOuts{"@C,1,,,,5,10,", "5000 ｍｓ", "0 μｍ", "0 ｍｍ"}));
    EXPECT_EQ(controls.Caption(Label2), "ﾃﾞｰﾀ点数 (10～99990)");
    EXPECT_EQ(controls.Caption(Label3), "　10～99990(ｍs)");
    EXPECT_EQ(controls.Caption(Label24), "× 10");
    EXPECT_EQ(settings.ModeLetter, "C");
    EXPECT_EQ(settings.IntervalText, "50");
    EXPECT_EQ(settings.CountText, "100");
    EXPECT_EQ(settings.SpeedText, "0");
    EXPECT_EQ(settings.ConvCode, "0");
    EXPECT_EQ(settings.IntervalParam, "");
    EXPECT_EQ(settings.CountParam, "");
}

TEST_F(Settings, WorkedSettingsGiveTheListedReadOuts) {
    struct Row {
        bool microsecond;
        const char* interval;
        const char* count;
        const char* speed;
        ReadOuts shown;
    };
    // Time is stored interval × stored count / TimeScale, with the scale 1 for milliseconds and
    // 1000 for microseconds. In the second row 10 becomes 1000 μs and 10 becomes 100 points,
    // giving 100000 / 1000 = 100 ms. Pitch is 1000 × 0.1 / 1000 = 0.1 μm, and length is 100 × 0.1
    // / 1000 = 0.01 mm.
    const Row rows[] = {
        {false, "5", "10", "0.1", {"@C,1,,,,5,10,", "5000 ｍｓ", "5 μｍ", "0.5 ｍｍ"}},
        {true, "10", "10", "0.1", {"@L,1,,,,10,10,1,", "100 ｍｓ", "0.1 μｍ", "0.01 ｍｍ"}},
        {true, "5", "1500", "0.02", {"@L,1,,,,5,1500,1,", "7500 ｍｓ", "0.01 μｍ", "0.15 ｍｍ"}},
        {false,
         "9999",
         "9999",
         "1.0",
         {"@C,1,,,,9999,9999,", "9998000100 ｍｓ", "99990 μｍ", "9998000.1 ｍｍ"}},
        {false, "37", "421", "0", {"@C,1,,,,37,421,", "1557700 ｍｓ", "0 μｍ", "0 ｍｍ"}},
        {true, "250", "3", "0", {"@L,1,,,,250,3,1,", "750 ｍｓ", "0 μｍ", "0 ｍｍ"}},
    };
    for (const Row& row : rows) {
        SamplingSettings fresh;
        HeadlessSettingsControls window;
        SettingsHandlers logic(fresh, window);
        window.Connect(logic);
        logic.FormCreate();
        // The mode comes before the typing, because entering a mode overwrites the interval box
        // with that mode's default.
        if (row.microsecond)
            window.ClickMicrosecond();
        window.TypeInterval(row.interval);
        window.TypeCount(row.count);
        window.ChooseSpeed(row.speed);
        // An error would stop the refresh and leave older captions in place, so this is checked
        // before the read-outs are compared.
        EXPECT_TRUE(window.ErrorBoxes().empty());
        const ReadOuts shown{window.Caption(Label8), window.Caption(Label13),
                             window.Caption(Label14), window.Caption(Label19)};
        EXPECT_EQ(shown, row.shown);
    }
}

// Count and speed survive the switch although the new mode has a lower count maximum. The count is
// cut to 1500 only on leaving the box, and going back to milliseconds does not bring 5000 back.
TEST_F(Settings, EnteringAModeResetsTheIntervalAndKeepsCountAndSpeed) {
    controls.TypeCount("5000");
    controls.TypeInterval("7");
    controls.ChooseSpeed("0.5");
    controls.ClickMicrosecond();
    EXPECT_EQ(settings.ModeLetter, "L");
    EXPECT_EQ(settings.IntervalUnit, 100);
    EXPECT_EQ(settings.TimeScale, 1000.0);
    EXPECT_EQ(settings.IntervalText, "1000");
    EXPECT_EQ(controls.IntervalText(), "10");
    EXPECT_EQ(controls.IntervalMinimum(), 5);
    EXPECT_EQ(controls.IntervalMaximum(), 250);
    EXPECT_EQ(controls.CountMaximum(), 1500);
    EXPECT_EQ(controls.Caption(Label2), "ﾃﾞｰﾀ点数 (10～15000)");
    EXPECT_EQ(controls.Caption(Label3), "　500～25000(μs)");
    EXPECT_EQ(controls.Caption(Label24), "× 100");
    // The count stays above the caption's 15000 until the box loses the focus.
    EXPECT_EQ(settings.CountText, "50000");
    EXPECT_EQ(settings.SpeedText, "0.5");
    EXPECT_EQ(Shown(), (ReadOuts{"@L,1,,,,10,5000,1,", "50000 ｍｓ", "0.5 μｍ", "25 ｍｍ"}));
    controls.LeaveCount();
    EXPECT_EQ(controls.CountText(), "1500");
    EXPECT_EQ(settings.CountText, "15000");

    controls.ClickMillisecond();
    EXPECT_EQ(settings.ModeLetter, "C");
    EXPECT_EQ(settings.IntervalText, "50");
    EXPECT_EQ(controls.IntervalText(), "5");
    EXPECT_EQ(controls.IntervalMinimum(), 1);
    EXPECT_EQ(controls.CountMaximum(), 9999);
    EXPECT_EQ(controls.Caption(Label24), "× 10");
    // The interval is back at 50 and the cut count is stored as 15000, so the time is 750000 ms,
    // the pitch 50 × 0.5 = 25 μm and the length 375 mm.
    EXPECT_EQ(Shown(), (ReadOuts{"@C,1,,,,5,1500,", "750000 ｍｓ", "25 μｍ", "375 ｍｍ"}));
    EXPECT_TRUE(controls.ErrorBoxes().empty());
}

// A second run of the mode handler would put the default 5 back in the box, so the surviving 7
// shows that it did not run.
TEST_F(Settings, SelectingTheSelectedModeRunsNothing) {
    controls.TypeInterval("7");
    controls.ClickMillisecond();
    EXPECT_EQ(settings.IntervalText, "70");
    EXPECT_EQ(controls.IntervalText(), "7");
}

TEST_F(Settings, ABoxWithoutANumberCountsAsItsMinimum) {
    struct Row {
        bool microsecond;
        const char* interval;
        const char* count;
        const char* intervalText;
        const char* countText;
    };
    // The minimum is multiplied like a typed number: interval 1 × 10 = 10 or 5 × 100 = 500, count
    // 1 × 10 = 10. "1O" ends in the letter O, so the whole text counts as no number rather than as
    // 1.
    const Row rows[] = {
        {false, "", "", "10", "10"},
        {true, "", "-", "500", "10"},
        {false, "-", "abc", "10", "10"},
        {true, "1O", " ", "500", "10"},
    };
    for (const Row& row : rows) {
        SamplingSettings fresh;
        HeadlessSettingsControls window;
        SettingsHandlers logic(fresh, window);
        window.Connect(logic);
        logic.FormCreate();
        if (row.microsecond)
            window.ClickMicrosecond();
        window.TypeInterval(row.interval);
        window.TypeCount(row.count);
        EXPECT_EQ(fresh.IntervalText, row.intervalText) << row.interval;
        EXPECT_EQ(fresh.CountText, row.countText) << row.count;
        window.LeaveInterval(); // the minimum is in range, so the text stays as typed
        EXPECT_EQ(window.IntervalText(), row.interval);
    }
}

TEST_F(Settings, ANumberBeyondTheMaximumIsUsedUntilTheBoxLosesTheFocus) {
    // Typing stores 99999 × 10 = 999990 without clamping; leaving the box puts 9999 in it and
    // stores 99990.
    controls.TypeCount("99999");
    EXPECT_EQ(settings.CountText, "999990");
    EXPECT_EQ(settings.CountParam, "99999");
    EXPECT_EQ(controls.Caption(Label8), "@C,1,,,,5,99999,");
    controls.LeaveCount();
    EXPECT_EQ(controls.CountText(), "9999");
    EXPECT_EQ(settings.CountText, "99990");
    // Zero is a number, so it is used as typed, unlike an empty box. Leaving the box raises it to
    // the minimum 1, stored as 10.
    controls.TypeInterval("0");
    EXPECT_EQ(settings.IntervalText, "0");
    controls.LeaveInterval();
    EXPECT_EQ(settings.IntervalText, "10");
}

// The bad text is still stored in SpeedText, but the refresh fails before any read-out changes, so
// all four keep their former values.
TEST_F(Settings, ABadSpeedStopsTheRefreshUntilItIsANumberAgain) {
    controls.TypeCount("20");
    const ReadOuts before = Shown();
    controls.ChooseSpeed("");
    ASSERT_EQ(controls.ErrorBoxes().size(), 1u);
    EXPECT_EQ(controls.ErrorBoxes()[0], "'' は浮動小数点数ではありません.");
    EXPECT_EQ(settings.SpeedText, "");
    EXPECT_EQ(Shown(), before);

    // The mode still switches; the box's change runs too and fails in the same place.
    controls.ClickMicrosecond();
    // One error came from the speed and two from this click: the mode's own refresh, and the
    // interval change set off when the box goes from 5 to 10.
    EXPECT_EQ(controls.ErrorBoxes().size(), 3u);
    EXPECT_EQ(settings.ModeLetter, "L");
    EXPECT_EQ(settings.IntervalText, "1000");
    EXPECT_EQ(settings.IntervalParam, "10");
    EXPECT_EQ(settings.CountParam, "20");
    EXPECT_EQ(controls.IntervalText(), "10");
    EXPECT_EQ(controls.CountMaximum(), 1500);
    EXPECT_EQ(controls.Caption(Label2), "ﾃﾞｰﾀ点数 (10～15000)");
    EXPECT_EQ(controls.Caption(Label3), "　500～25000(μs)");
    // The multiplier caption is set after the point of failure, so it still shows the old mode,
    // whereas the range captions above are already new.
    EXPECT_EQ(controls.Caption(Label24), "× 10");
    EXPECT_EQ(Shown(), before);

    controls.ChooseConversion("濃度"); // not affected
    EXPECT_EQ(settings.ConvCode, "1");

    controls.ChooseSpeed("0.2");
    EXPECT_EQ(controls.ErrorBoxes().size(), 3u);
    EXPECT_EQ(Shown(), (ReadOuts{"@L,1,,,,10,20,1,", "200 ｍｓ", "0.2 μｍ", "0.04 ｍｍ"}));
}

TEST_F(Settings, TheModeSwitchRunsTheIntervalChangeOnlyWhenTheBoxTextChanges) {
    controls.TypeInterval("10"); // the microsecond default already shows
    controls.ChooseSpeed("x");
    // The box already holds 10, so no interval change follows and the click adds one error instead
    // of two.
    controls.ClickMicrosecond();
    EXPECT_EQ(controls.ErrorBoxes().size(), 2u);
}

TEST_F(Settings, TheConversionBoxSetsOnlyConvCode) {
    const ReadOuts before = Shown();
    const struct {
        const char* text;
        // Only an exact match sets a code; other texts keep the previous one. The rows therefore
        // depend on their order: "abc" keeps the 2 set by "電圧", and "電圧 " with its trailing space
        // keeps the 0 set before it.
        const char* code;
    } rows[] = {{"濃度", "1"}, {"電圧", "2"},   {"abc", "2"},  {"", "2"},
                {"濃", "2"},   {"無変換", "0"}, {"電圧 ", "0"}};
    for (const auto& row : rows) {
        controls.ChooseConversion(row.text);
        EXPECT_EQ(settings.ConvCode, row.code) << row.text;
    }
    EXPECT_EQ(Shown(), before);
}

TEST_F(Settings, TheSpeedChangeRestoresTimeScaleFromTheModeLetter) {
    controls.ClickMicrosecond();
    // With the scale left at 1 the pitch would come out as 1000 × 0.1 = 100 μm; the restored 1000
    // gives 0.1.
    settings.TimeScale = 1.0;
    controls.ChooseSpeed("0.1");
    EXPECT_EQ(settings.TimeScale, 1000.0);
    EXPECT_EQ(controls.Caption(Label14), "0.1 μｍ");
}
