/*
 * Checks how a title is made from an executable's path: the last part of the path, up to its first
 * dot, with the first character kept and the rest in lower case.
 */
#include "platform/widgets/AppTitle.h"
#include "tests/support/QtTestSupport.h"

#include <gtest/gtest.h>

TEST(ApplicationTitleFromPath, TakesTheNameBeforeTheFirstDotWithTheRestInLowerCase) {
    struct Row {
        QString path;
        QString title;
    };
    // my.tool.exe is cut at the first dot, not the last, and .hidden has nothing before its dot,
    // so its title is empty. U+1D400 takes two QChars, and the pair has to stay whole.
    const Row rows[] = {
        {"/usr/bin/torvex", "torvex"}, // the first character keeps its case
        {"/usr/bin/Torvex", "Torvex"},
        {"SAMPLER.EXE", "Sampler"},
        {"my.tool.exe", "my"},
        {"/opt/Lab.Tools/v1.2/TORVEX", "Torvex"}, // dots in folders do not cut
        {"/home/lab/bin/tORVEX", "torvex"},
        {"/x/ÉCHANTILLON.bin", "Échantillon"},
        {"/x/ＴＯＲＶＥＸ", "Ｔｏｒｖｅｘ"},
        {"/x/計測ABC", "計測abc"},
        {QString::fromUtf8("/x/\U0001D400BC"), QString::fromUtf8("\U0001D400bc")},
        {"/x/.hidden", ""},
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ApplicationTitleFromPath(row.path), row.title) << row.path.toStdString();
}

TEST(ApplicationTitleFromPath, ExecutablesDifferingOnlyInCaseAfterTheFirstLetterShareATitle) {
    EXPECT_EQ(ApplicationTitleFromPath("/bin/TorVex"), ApplicationTitleFromPath("/bin/TORVEX"));
    EXPECT_EQ(ApplicationTitleFromPath("/bin/SAMPLER.EXE"),
              ApplicationTitleFromPath("/bin/Sampler.exe"));
    EXPECT_NE(ApplicationTitleFromPath("/bin/torvex"), ApplicationTitleFromPath("/bin/Torvex"));
}

TEST(ApplicationTitle, ComesFromTheRunningExecutable) {
    // The application object has to exist before the title is asked for.
    TestApp();
    EXPECT_EQ(ApplicationTitle(), "widgets_test");
    EXPECT_EQ(QCoreApplication::applicationName(), "widgets_test");
}
