/*
 * Checks on literal names how an extension is found and replaced: the period itself belongs to the
 * extension, and a period in a directory name does not count.
 */
#include "measurement/FileNames.h"

#include <gtest/gtest.h>

namespace {

TEST(FileNamesTest, ExtensionIsFromTheLastPeriodAfterTheLastSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"run1.csv", ".csv"},
        {"run1", ""},
        {"/data/run1.CSV", ".CSV"},
        {"a.b/run1", ""},
        {"a.b/run1.txt", ".txt"},
        {"run1.tar.gz", ".gz"},
        {"run1.", "."},
        {"/d/測定.csv", ".csv"},
        {"", ""},
    };
    for (const auto& [name, extension] : cases)
        EXPECT_EQ(ExtractFileExt(name), extension) << name;
}

TEST(FileNamesTest, ChangingCutsBeforeThePeriodOrAppends) {
    EXPECT_EQ(ChangeFileExt("run1.csv", ".std"), "run1.std");
    EXPECT_EQ(ChangeFileExt("run1", ".csv"), "run1.csv");
    EXPECT_EQ(ChangeFileExt("a.b/run1", ".std"), "a.b/run1.std");
    EXPECT_EQ(ChangeFileExt("/d/DATA.CSV", ".std"), "/d/DATA.std");
    // A lone trailing period already counts as the extension, so it is replaced and not doubled.
    EXPECT_EQ(ChangeFileExt("run1.", ".csv"), "run1.csv");
}

} // namespace
