#include "platform/ShownText.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownText, WritesOutWhatCannotBeShownAndKeepsLineBreaksOnlyWhenAsked) {
    struct Row {
        std::string text;
        bool keepLineBreaks;
        std::string shown;
    };
    const Row rows[] = {
        {"12.5", false, "12.5"},
        {"\x06"
         "1411.68",
         false, "\\x061411.68"},
        {"1\x1b[2J\x7f", false, "1\\x1b[2J\\x7f"},
        // A stray byte, a C1 control, a surrogate and an overlong form; a valid character stays.
        {"\xff\xc2\x9b\xed\xa0\x80\xc0\xaf\xe5\x80\xa4", false,
         "\\xff\\xc2\\x9b\\xed\\xa0\\x80\\xc0\\xaf\xe5\x80\xa4"},
        {"a\xe5\x80", false, "a\\xe5\\x80"}, // a character cut short at the end
        {"a\r\nb\nc", false, "a\\x0d\\x0ab\\x0ac"},
        {"a\r\nb\nc\rd\t", true, "a\r\nb\nc\\x0dd\\x09"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ShownText(row.text, row.keepLineBreaks), row.shown) << row.shown;
}

TEST(QuotedField, QuotesAFieldWholeUpToTheLimitAndCutsALongerOneWithItsLength) {
    const std::string limit(kQuotedFieldLimit, '7');
    EXPECT_EQ(QuotedField(""), "''");
    EXPECT_EQ(QuotedField(limit), "'" + limit + "'");
    EXPECT_EQ(QuotedField(limit + "8"), "'" + limit + "…'（全 65 バイト）");
    // A character across the cut is left out whole, not halved.
    const std::string across = std::string(kQuotedFieldLimit - 1, '7') + "\xe5\x80\xa4";
    EXPECT_EQ(QuotedField(across),
              "'" + std::string(kQuotedFieldLimit - 1, '7') + "…'（全 66 バイト）");
    // Continuation bytes with no lead byte near the cut are cut as they are.
    const std::string stray(100, '\x80');
    EXPECT_EQ(QuotedField(stray), "'" + stray.substr(0, kQuotedFieldLimit) + "…'（全 100 バイト）");
    // A megabyte field gives a message of a line.
    EXPECT_LT(QuotedField(std::string(1 << 20, '5')).size(), 100u);
}

} // namespace
