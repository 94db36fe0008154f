#include "platform/BackgroundAppender.h"
#include "tests/support/TempDirTest.h"

#include <chrono>
#include <thread>

namespace {

using BackgroundAppenderTest = TempDirTest;

// The file's text, without the zeros that files of earlier versions kept ahead of their end.
std::string TextOf(const std::string& bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

TEST_F(BackgroundAppenderTest, EveryAppendIsInTheFileWhenItReturns) {
    BackgroundAppender file;
    int error = 0;
    ASSERT_TRUE(file.Create(Path("f"), error)) << error;
    struct Burst {
        const char* text;
        bool afterIdle; // long after the last sync: the syncer sleeps until an append wakes it
    };
    // The second burst comes while the syncer, having synced the first, waits for more.
    std::string expected;
    for (const Burst burst : {Burst{"a\n", false}, Burst{"b\nc\n", false}, Burst{"d\n", true}}) {
        if (burst.afterIdle)
            std::this_thread::sleep_for(std::chrono::seconds(2));
        file.Append(burst.text);
        expected += burst.text;
        // Read through another descriptor at once: a crash from here on loses nothing.
        EXPECT_EQ(TextOf(Read(Path("f"))), expected);
    }
    file.Append("e\n");
    file.Finish();
    EXPECT_EQ(Read(Path("f")), expected + "e\n");
    file.Append("f\n");
    EXPECT_EQ(Read(Path("f")), expected + "e\nf\n");
    EXPECT_EQ(file.Error(), 0);
}

TEST_F(BackgroundAppenderTest, AFileLeftByACrashLosesItsZerosAndItsCutLineWhenOpenedAgain) {
    Write(Path("f"), std::string("a\nb\nc") + std::string(5000, '\0'));
    BackgroundAppender file;
    int error = 0;
    ASSERT_TRUE(file.OpenExisting(Path("f"), error)) << error;
    file.Append("closed\n");
    EXPECT_EQ(TextOf(Read(Path("f"))), "a\nb\nclosed\n");
    file.Finish();
    EXPECT_EQ(Read(Path("f")), "a\nb\nclosed\n");
}

} // namespace
