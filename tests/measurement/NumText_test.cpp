/*
 * Fixes by exact expected results how numbers become text and text becomes numbers: integers,
 * doubles written to at most 15 significant digits, and extended-precision reading. Most tests
 * walk a table of inputs and name the failing row by streaming its text. The rejection tests
 * expect an EConvertError whose message quotes the entire input. The conversions depend on two
 * pieces of shared state, the program's decimal separator and the C locale, so a test that changes
 * either has to put it back for the next one.
 */
#include "measurement/NumText.h"
#include "platform/Exceptions.h"

#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Every test starts from the "." separator and leaves it there.
class NumText : public ::testing::Test {
protected:
    // The separator outlives a single test. TearDown also runs after a fatal assertion has left a
    // test early, so a comma set halfway through does not reach the next test.
    void SetUp() override { SetDecimalSeparator('.'); }
    void TearDown() override { SetDecimalSeparator('.'); }
};

// Rounds correctly to 15 significant digits in one step, as the contrast to FloatToStr. Its
// exponent has another form ("e-05" against "E-5"), so its result is compared only with texts
// written in that form.
std::string OneRounding15(double value) {
    // The longest text at this precision, sign and three-digit exponent included, is well under 64
    // characters, so the result's error code need not be looked at.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    // to_chars writes no terminating zero; the end of the text is result.ptr.
    return std::string(buffer, result.ptr);
}

} // namespace

TEST_F(NumText, IntToStrWritesPlainDecimal) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(50000), "50000");
    EXPECT_EQ(IntToStr(-7), "-7");
    EXPECT_EQ(IntToStr(2147483647), "2147483647");
    // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is
    // applied only after the literal has its type.
    EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
}

TEST_F(NumText, FloatToStrGivesTheListedTexts) {
    struct Row {
        double value;
        const char* text;
    };
    // Fifteen significant digits with trailing zeros dropped: 0.1 + 0.2 is slightly more than 0.3
    // and still gives "0.3". 1e15 needs sixteen digits before the point and so takes the exponent
    // form.
    const Row rows[] = {
        {1, "1"},
        {0.5, "0.5"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {0.1 + 0.2, "0.3"},
        {-2.25, "-2.25"},
        {100, "100"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {0.000015, "1.5E-5"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {123456789012345678.0, "1.23456789012346E17"},
        {0, "0"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FloatToStr(row.value), row.text) << row.text;
}

TEST_F(NumText, FloatToStrExponentBoundariesAndSigns) {
    struct Row {
        double value;
        const char* text;
    };
    // E in the notes is the exponent with the value written as 0.ddd times ten to the E:
    // 0.00012345 is 0.12345 times 10^-3, so E = -3. The rows show fixed form at -3 and 15,
    // exponent form at -4 and 16.
    const Row rows[] = {
        {-0.0, "0"},
        {999999999999999.0, "999999999999999"}, // E = 15: fixed
        {1e16, "1E16"},
        {-1e15, "-1E15"},
        {1234567890123456.0, "1.23456789012346E15"}, // E = 16
        {0.001, "0.001"},
        {0.00012345, "0.00012345"}, // E = -3: fixed
        {0.000099999, "9.9999E-5"}, // E = -4: exponent form
        {-0.00001, "-1E-5"},
        {1.5e300, "1.5E300"},
        {DBL_MAX, "1.79769313486232E308"},
        {DBL_MIN, "2.2250738585072E-308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        {10.5, "10.5"},
        // An exact half in the 16th digit goes away from zero, not to even.
        {1e14 + 0.5, "100000000000001"},
        {-(1e14 + 0.5), "-100000000000001"},
        // The carry from the 15th digit runs through every nine and can move the exponent.
        {0x1.fffffffffffffp-1, "1"},
        {999999999999999.875, "1E15"},
        {-99999999999999.99, "-100000000000000"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FloatToStr(row.value), row.text) << row.text;
}

// These doubles lie just below a half in the 16th digit: their exact expansions continue with
// 4995..., which 18 digits round to ...500, so the second rounding goes up where one rounding
// to 15 digits would go down.
TEST_F(NumText, FloatToStrRoundsTwiceNeverOnce) {
    struct Row {
        double value;
        const char* once; // the single rounding, which must not be what we write
        const char* twice;
    };
    // Exact values: 1.000000000000144995127..., 2.500000000000694999613...,
    // 0.3000000000001254996107..., 1.000000000000334998630...E-5.
    const Row rows[] = {
        {0x1.000000000028dp+0, "1.00000000000014", "1.00000000000015"},
        {0x1.400000000061dp+1, "2.50000000000069", "2.5000000000007"},
        {-0x1.400000000061dp+1, "-2.50000000000069", "-2.5000000000007"},
        {0x1.3333333333c08p-2, "0.300000000000125", "0.300000000000126"},
        {0x1.4f8b588e370aap-17, "1.00000000000033e-05", "1.00000000000034E-5"},
    };
    // The first check proves that the input tells the two methods apart; without it a badly chosen
    // double would pass either way. For the first row, 1.000000000000144995... becomes
    // 1.00000000000014500 at 18 digits, and the half then goes up to ...15.
    for (const Row& row : rows) {
        EXPECT_EQ(OneRounding15(row.value), row.once) << row.twice;
        EXPECT_EQ(FloatToStr(row.value), row.twice) << row.twice;
    }
}

TEST_F(NumText, FloatToStrUsesTheGivenSeparatorNotTheLocale) {
    SetDecimalSeparator(',');
    EXPECT_EQ(FloatToStr(0.5), "0,5");
    EXPECT_EQ(FloatToStr(0.000015), "1,5E-5");
    EXPECT_EQ(FloatToStr(100), "100");
    // A separator passed as an argument wins over the program's for that call.
    EXPECT_EQ(FloatToStr(0.5, '.'), "0.5");
    EXPECT_EQ(FloatToStr(-1234.5678, '.'), "-1234.5678");
}

TEST_F(NumText, StrToIntAcceptsDecimalAndHex) {
    struct Row {
        const char* text;
        int32_t value;
    };
    // Hex digits give the 32-bit pattern, so $FFFFFFFF is -1, whereas decimal input must lie
    // within the signed range. Leading zeros do not count towards the width: $000000001 has nine
    // digits and is accepted, $100000000 is not.
    const Row rows[] = {
        {" 12", 12},
        {"   12", 12},
        {"+12", 12},
        {"-0", 0},
        {"-12", -12},
        {"007", 7},
        {"$1F", 31},
        {"$1f", 31},
        {"x1F", 31},
        {"X1F", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {" $10", 16},
        {"$FFFFFFFF", -1},
        {"$80000000", -2147483647 - 1},
        {"$7FFFFFFF", 2147483647},
        {"$000000001", 1},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(StrToInt(row.text), row.value) << row.text;
}

TEST_F(NumText, StrToIntRejectsWithTheWholeText) {
    // Only leading spaces are skipped, not tabs or trailing spaces, and a sign may not stand
    // before a hex prefix.
    const char* const rejected[] = {
        "12 ", "",           " ",     "1.0",  "2147483648", "-2147483649", "99999999999", "+",
        "-",   "+ 12",       "\t12",  "12a",  "$",          "0x",          "-$1F",        "+0x1F",
        "$1G", "$100000000", "1,000", "１２", "1e3",        "--1",
    };
    for (const char* text : rejected) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(), std::string("'") + text + "' は整数ではありません");
        }
    }
}

TEST_F(NumText, StrToFloatAcceptsTheGrammar) {
    struct Row {
        const char* text;
        long double value;
    };
    // Compared as long double without tolerance, so a parser that went through double would fail
    // at 0.1 and 1e4000. An exponent letter without digits counts as exponent zero.
    const Row rows[] = {
        {" 1.5 ", 1.5L},     {"1e3", 1000.0L},      {"1E", 1.0L},  {"1E+", 1.0L}, {"1e-2", 0.01L},
        {"2.5E+2", 250.0L},  {".", 0.0L},           {"5.", 5.0L},  {".5", 0.5L},  {"-.5", -0.5L},
        {"+7", 7.0L},        {"  -0.02  ", -0.02L}, {"0.1", 0.1L}, // extended, not the double 0.1
        {"1e4000", 1e4000L}, {"1e-5000", 0.0L},                    // underflow is not an error
        {"00012.50", 12.5L},
    };
    for (const Row& row : rows)
        EXPECT_EQ(StrToFloat(row.text), row.value) << row.text;
    // -0.0 == 0.0 holds, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(StrToFloat("-0")));
}

TEST_F(NumText, StrToFloatRejectsWithTheWholeText) {
    // Overflow is an error although underflow gives zero. Spaces are allowed around the number,
    // not inside it, and forms that strtod takes, such as "0x10", "inf" and "nan", are refused.
    const char* const rejected[] = {
        "",     "-",   "+",       " ",       "abc", "1,5",   "1.5x", "1.2.3", "E5",  "1e5.5",
        "1 e3", "- 1", "1e99999", "-1e5000", "\t1", "1_000", "0x10", "inf",   "nan", "1.5\n",
    };
    for (const char* text : rejected) {
        try {
            StrToFloat(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(), std::string("'") + text + "' は浮動小数点数ではありません");
        }
    }
}

TEST_F(NumText, StrToFloatFollowsTheSeparator) {
    SetDecimalSeparator(',');
    EXPECT_EQ(StrToFloat("1,5"), 1.5L);
    EXPECT_EQ(StrToFloat(","), 0.0L);
    // -0.25 times ten: no digit is needed before the separator.
    EXPECT_EQ(StrToFloat("-,25e1"), -2.5L);
    EXPECT_THROW(StrToFloat("0.02"), EConvertError);
    EXPECT_THROW(StrToFloat("1.000,5"), EConvertError);
}

TEST_F(NumText, AbcGivesTheMessageTheErrorBoxShowsWithAPeriod) {
    try {
        StrToFloat("abc");
        FAIL();
    } catch (const EConvertError& error) {
        EXPECT_EQ(ErrorBoxText(error.Message()), "'abc' は浮動小数点数ではありません.");
    }
}

// Under a decimal-comma locale (scripts/install-deps generates both) the program's numbers keep
// their ".": the number texts, printf and strtod alike, while texts keep the user's locale.
TEST_F(NumText, NumbersKeepThePointUnderADecimalCommaLocale) {
    for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(locale);
        // Must precede the setlocale call below, which takes the locale from the environment,
        // where LC_ALL overrides the other locale variables.
        ASSERT_EQ(::setenv("LC_ALL", locale, 1), 0);
        ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr)
            << locale << " is not generated: run scripts/install-deps as root";
        // Without a decimal comma actually in force, the checks below would pass without proving
        // anything.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
        // Set wrong on purpose, so that the "." expected below can only come from
        // InitNumberLocale.
        SetDecimalSeparator(',');
        InitNumberLocale();
        EXPECT_EQ(DecimalSeparator(), '.');
        EXPECT_EQ(FloatToStr(201.5), "201.5");
        EXPECT_EQ(StrToFloat("1312.79"), 1312.79L);
        EXPECT_THROW(StrToFloat("1312,79"), EConvertError);
        char printed[16];
        std::snprintf(printed, sizeof printed, "%g", 0.5);
        EXPECT_STREQ(printed, "0.5");
        // With a comma locale still active for numbers, strtod would stop at the point and return
        // 0.
        EXPECT_EQ(std::strtod("0.5", nullptr), 0.5);
        // A null locale argument only queries the setting; the character type category must still
        // be the user's.
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), locale);
    }
    ::unsetenv("LC_ALL");
    // The locale belongs to the whole process, and TearDown resets only the separator.
    std::setlocale(LC_ALL, "C");
}

TEST_F(NumText, StrToFloatWithAGivenSeparatorIgnoresTheProgramOne) {
    SetDecimalSeparator(',');
    EXPECT_EQ(StrToFloat("1312.79", '.'), 1312.79L);
    // The given separator replaces the program's instead of being accepted beside it, so the comma
    // is refused here.
    EXPECT_THROW(StrToFloat("1312,79", '.'), EConvertError);
}
