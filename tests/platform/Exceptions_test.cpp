/*
 * Checks the texts shown for errors and the codes behind them. InOutErrorCode maps a system errno
 * to a fixed code, EInOutError turns that code into its Japanese message, and ErrorBoxText
 * finishes a message for the error box.
 */
#include "platform/Exceptions.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <utility>

// The last character decides: one that sorts after the period gets a period added, while the
// period itself and those before it, such as a space or a comma, do not. An empty message stays
// empty.
TEST(ErrorBoxText, AppendsThePeriodOnlyWhereTheRuleSaysSo) {
    struct Row {
        const char* message;
        const char* shown;
    };
    const Row rows[] = {
        {"", ""},
        {"abc", "abc."},
        {"abc.", "abc."},
        {"abc!", "abc!"},
        {"abc ", "abc "},
        {"abc)", "abc)"},
        {"abc,", "abc,"},
        {"abc-", "abc-"},
        {"abc/", "abc/."}, // "/" comes after "."
        {"'abc' は浮動小数点数ではありません", "'abc' は浮動小数点数ではありません."},
        {"受信エラー！", "受信エラー！."}, // a double-byte character always gets it
        {"ｱ", "ｱ."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ErrorBoxText(row.message), row.shown) << row.message;
}

TEST(EInOutError, MessagesFollowTheSystemErrorCode) {
    EXPECT_EQ(EInOutError(2).Message(), "ファイルが見つかりません");
    EXPECT_EQ(EInOutError(3).Message(), "不正なファイル名です");
    EXPECT_EQ(EInOutError(4).Message(), "オープンしたファイルが多すぎます");
    EXPECT_EQ(EInOutError(5).Message(), "ファイルへのアクセスが拒否されました");
    EXPECT_EQ(EInOutError(100).Message(), "ファイルの末尾以降を読み込みました");
    EXPECT_EQ(EInOutError(101).Message(), "ディスクがいっぱいです");
    EXPECT_EQ(EInOutError(106).Message(), "入力値が数値ではありません");
    // A code without a text of its own falls back to a general message carrying the number.
    EXPECT_EQ(EInOutError(32).Message(), "I/O エラー (32)");
    EXPECT_EQ(EInOutError(32).ErrorCode(), 32);
}

// Several errno values share one code, such as a full disk and an exceeded quota. EFBIG has no
// fixed code and passes through unchanged, so its message is the general one with 27.
TEST(InOutErrorCodeTest, MapsErrnoToTheFixedCodes) {
    const std::pair<int, int> cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3},  {ENAMETOOLONG, 3}, {EINVAL, 3},    {EMFILE, 4},
        {ENFILE, 4},   {EACCES, 5},   {EPERM, 5},        {EROFS, 5},     {EISDIR, 5},
        {ENOSPC, 101}, {EDQUOT, 101}, {EFBIG, EFBIG},    {EILSEQ, 1113}, {EIO, 1117},
    };
    for (const auto& [errnoValue, code] : cases)
        EXPECT_EQ(InOutErrorCode(errnoValue), code) << "errno " << errnoValue;
    EXPECT_EQ(EInOutError(InOutErrorCode(EFBIG)).Message(), "I/O エラー (27)");
}
