#include "platform/BackgroundAppender.h"
#include "tests/support/TempDirTest.h"

#include <chrono>
#include <thread>

namespace {

class BackgroundAppenderTest : public TempDirTest {
protected:
    // Waits, with a generous limit, until the file holds `bytes`; returns what it holds.
    std::string WaitFor(const std::string& bytes) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string now = Read(Path("f"));
        while (now != bytes && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            now = Read(Path("f"));
        }
        return now;
    }
};

TEST_F(BackgroundAppenderTest, EveryBurstOfAppendsReachesTheFileWithoutFinish) {
    BackgroundAppender file;
    int error = 0;
    ASSERT_TRUE(file.Create(Path("f"), error)) << error;
    struct Burst {
        const char* text;
        bool afterIdle; // long after the last write: the writer sleeps until an append wakes it
    };
    // The second burst comes while the writer, having written the first, waits for more.
    std::string expected;
    for (const Burst burst : {Burst{"a\n", false}, Burst{"b\nc\n", false}, Burst{"d\n", true}}) {
        if (burst.afterIdle)
            std::this_thread::sleep_for(std::chrono::seconds(2));
        file.Append(burst.text);
        expected += burst.text;
        EXPECT_EQ(WaitFor(expected), expected);
    }
    file.Append("e\n");
    file.Finish(); // written at once, and so is anything appended after it
    EXPECT_EQ(Read(Path("f")), expected + "e\n");
    file.Append("f\n");
    EXPECT_EQ(Read(Path("f")), expected + "e\nf\n");
    EXPECT_EQ(file.Error(), 0);
}

} // namespace
