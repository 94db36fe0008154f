/*
 * Passes argument lists to ParseInstrumentArgs and checks the structure it returns: the option
 * values, the help and version flags, and the error text. One test covers accepted input and the
 * state without arguments, the other a table of lists that must be refused. Success is an empty
 * error text and refusal a non-empty one, so the wording of messages is not fixed here.
 */
#include "instrument/InstrumentArgs.h"

#include <gtest/gtest.h>

namespace {

TEST(InstrumentArgs, ReadsEveryOption) {
    // Mixes both spellings, `--seed=9` and `--noise 2.5`. The -100 after --offset begins with a
    // dash and must still be taken as its value.
    InstrumentArgs a = ParseInstrumentArgs(
        {"--link",    "/tmp/com1",       "--seed=9", "--noise",         "2.5",  "--offset",
         "-100",      "--decimals",      "1",        "--line-rate",     "9600", "--fast",
         "--verbose", "--garbage-at",    "3",        "--stall-at",      "4",    "--stall-ms",
         "250",       "--extra",         "5",        "--stop-after",    "0",    "--break-at",
         "6",         "--hang-up-after", "7",        "--hang-up-delay", "30",   "--finish-replies",
         "--script",  "A\\r\\x06\\\\",   "--values", "1000,12.5,-3"});
    ASSERT_EQ(a.error, "");
    const InstrumentOptions& o = a.options;
    EXPECT_EQ(o.linkPath, "/tmp/com1");
    EXPECT_EQ(o.seed, 9u);
    EXPECT_EQ(o.noise, 2.5);
    EXPECT_EQ(o.offset, -100.0);
    EXPECT_EQ(o.decimals, 1);
    EXPECT_EQ(o.lineRate, 9600);
    EXPECT_TRUE(o.fast);
    EXPECT_TRUE(o.verbose);
    EXPECT_EQ(o.garbageAt, 3);
    EXPECT_EQ(o.stallAt, 4);
    EXPECT_EQ(o.stallMs, 250);
    EXPECT_EQ(o.extraValues, 5);
    EXPECT_EQ(o.stopAfter, 0);
    EXPECT_EQ(o.breakAt, 6);
    EXPECT_EQ(o.hangUpAfter, 7);
    EXPECT_EQ(o.hangUpDelayMs, 30);
    EXPECT_TRUE(o.finishReplies);
    // The argument holds backslash sequences as plain text; the parser turns them into four bytes:
    // A, carriage return, 0x06 and one backslash.
    EXPECT_EQ(o.script, std::string("A\r\x06\\"));
    EXPECT_EQ(o.values, (std::vector<std::string>{"1000", "12.5", "-3"}));
    EXPECT_FALSE(a.help);

    InstrumentArgs defaults = ParseInstrumentArgs({});
    EXPECT_EQ(defaults.error, "");
    // These options have a state of their own for "not given", because zero is a real request:
    // `--stop-after 0` above yields 0, not an absent value.
    EXPECT_FALSE(defaults.options.stopAfter);
    EXPECT_FALSE(defaults.options.hangUpAfter);
    EXPECT_FALSE(defaults.options.hangUpDelayMs);
    EXPECT_FALSE(defaults.options.finishReplies);
    EXPECT_FALSE(defaults.options.script);
    EXPECT_TRUE(ParseInstrumentArgs({"--help"}).help);
    EXPECT_TRUE(ParseInstrumentArgs({"-h"}).help);
    EXPECT_TRUE(ParseInstrumentArgs({"--version"}).version);
    // When an option is repeated, the last one wins.
    EXPECT_EQ(ParseInstrumentArgs({"--seed", "1", "--seed=2"}).options.seed, 2u);
}

TEST(InstrumentArgs, RejectsWhatItCannotUse) {
    // Besides unknown names and missing values, the rows hold near misses: 1e999 overflows a
    // double, \x4 has one hex digit instead of two, and --stall-at and --hang-up-delay lack the
    // option they depend on.
    std::vector<std::vector<std::string>> rows = {
        {"--bogus"},
        {"--seed"},
        {"--seed", "x"},
        {"--noise", "1e999"},
        {"--decimals", "10"},
        {"--line-rate", "0"},
        {"--extra", "-1"},
        {"--script", "\\q"},
        {"--script", "\\x4"},
        {"--values", "1,,2"},
        {"--stall-at", "3"},
        {"--hang-up-delay", "30"},
        {"--link", ""},
        {"--fast=1"},
        {"--garbage-at", "2x"},
        {"extra"},
        {"--fast", "-x"},
    };
    for (const auto& row : rows) {
        EXPECT_NE(ParseInstrumentArgs(row).error, "") << row[0];
    }
}

} // namespace
