/*
 * Checks how sampling settings and entered number texts become the instrument command and the
 * derived quantities. Default-constructed settings are the millisecond mode, and Microsecond()
 * supplies the other one, so most functions are tried with both. Numbers go in and come out as
 * text, which makes results depend on the process-wide decimal separator.
 */
#include "measurement/NumText.h"
#include "measurement/SamplingSettings.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

namespace {

SamplingSettings Microsecond() {
    SamplingSettings settings;
    settings.ModeLetter = "L";
    settings.IntervalUnit = 100;
    settings.TimeScale = 1000.0;
    return settings;
}

} // namespace

// The microsecond command carries one more field, a closing 1.
TEST(CommandText, HasSevenFieldsInMillisecondModeAndEightOtherwise) {
    SamplingSettings settings;
    settings.IntervalParam = "5";
    settings.CountParam = "10";
    EXPECT_EQ(CommandText(settings), "@C,1,,,,5,10,");
    settings = Microsecond();
    settings.IntervalParam = "10";
    settings.CountParam = "10";
    EXPECT_EQ(CommandText(settings), "@L,1,,,,10,10,1,");
    EXPECT_EQ(CommandText(SamplingSettings{}), "@C,1,,,,,,"); // fields not yet derived
}

TEST(CommandFields, DivideTowardZero) {
    const SamplingSettings ms;
    const SamplingSettings us = Microsecond();
    EXPECT_EQ(NumData("100"), "10");
    EXPECT_EQ(NumData("999990"), "99999");
    // Rounding down would give -2 here; the division drops the fraction instead.
    EXPECT_EQ(NumData("-15"), "-1");
    EXPECT_EQ(SampI(ms, "50"), "5");
    EXPECT_EQ(SampI(us, "1000"), "10");
    EXPECT_EQ(SampI(us, "150"), "1");
    EXPECT_EQ(SampI(us, "-150"), "-1");
}

TEST(DerivedQuantities, FollowTheModesTimeScale) {
    const SamplingSettings ms;
    const SamplingSettings us = Microsecond();
    // Speed times interval divided by the time scale: 0.1 * 50 / 1 = 5, and in microseconds 0.1 *
    // 1000 / 1000 = 0.1.
    EXPECT_EQ(TableS(ms, "0.1", "50"), "5");
    EXPECT_EQ(TableS(us, "0.1", "1000"), "0.1");
    EXPECT_EQ(SamplingTime(ms, "100", "50"), "5000");
    EXPECT_EQ(SamplingTime(us, "15000", "500"), "7500");
    // The product is divided by the time scale and by another 1000: 1.0 * 99990 * 99990 / 1000 =
    // 9998000.1, and 0.02 * 500 * 15000 / 1000 / 1000 = 0.15.
    EXPECT_EQ(SamplingLength(ms, "1.0", "99990", "99990"), "9998000.1");
    EXPECT_EQ(SamplingLength(us, "0.02", "500", "15000"), "0.15");
    EXPECT_EQ(SamplingLength(ms, " -0.5 ", "50", "100"), "-2.5");
}

TEST(DerivedQuantities, FollowTheRegionalSeparator) {
    const SamplingSettings ms;
    SetDecimalSeparator(',');
    EXPECT_EQ(TableS(ms, "0,02", "50"), "1");
    EXPECT_EQ(SamplingLength(ms, "0,3", "50", "100"), "1,5");
    // With the comma in force, a point is no longer accepted as separator.
    EXPECT_THROW(TableS(ms, "0.02", "50"), EConvertError);
    // The separator outlives the test, so the point is put back for the tests that follow.
    SetDecimalSeparator('.');
}

TEST(DerivedQuantities, RaiseOnBadSpeedAndOnOverflow) {
    const SamplingSettings ms;
    try {
        TableS(ms, "", "50");
        FAIL();
    } catch (const EConvertError& error) {
        EXPECT_EQ(error.Message(), "'' は浮動小数点数ではありません");
    }
    EXPECT_THROW(SamplingLength(ms, "abc", "50", "100"), EConvertError);
    // Beyond a double as an input, and beyond a double once the product is stored.
    EXPECT_THROW(TableS(ms, "1e400", "50"), EOverflow);
    EXPECT_THROW(SamplingLength(ms, "1e308", "99990", "99990"), EOverflow);
}

TEST(DerivedQuantities, InputsAreHeldAsDoublesBeforeTheProducts) {
    const SamplingSettings ms;
    // The extended value of the 16-digit text would give ...114 and ...463.
    EXPECT_EQ(TableS(ms, "0.1868053072986749", "40650"), "7593.63574169113");
    EXPECT_EQ(TableS(ms, "0.3376107494834348", "86250"), "29118.9271429462");
}
