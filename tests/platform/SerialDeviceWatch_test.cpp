// The real plug and unplug notices: the kernel announces a device again when "change" is written
// to its uevent file in sysfs, which root may do (elsewhere the test is skipped).
#include "platform/SerialDeviceWatch.h"

#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace {

bool Announce(const char* ueventFile) {
    std::ofstream file(ueventFile);
    file << "change\n";
    file.flush();
    return static_cast<bool>(file);
}

bool WaitReadable(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 5000) == 1;
}

TEST(SerialDeviceWatch, TellsATerminalsNoticeFromOthersAndNeverBlocks) {
    const auto watch = WatchSerialDevices();
    if (!watch)
        GTEST_SKIP() << "this machine gives no device notices";
    EXPECT_GE(watch->Descriptor(), 0);
    EXPECT_FALSE(watch->TakeNotices()); // nothing waits: it returns at once

    if (::access("/sys/class/tty/ptmx/uevent", W_OK) != 0 ||
        ::access("/sys/class/mem/null/uevent", W_OK) != 0)
        GTEST_SKIP() << "sysfs cannot be written here: no notice can be made";
    // A notice of a device of another kind wakes the reader but is no terminal's.
    ASSERT_TRUE(Announce("/sys/class/mem/null/uevent"));
    if (WaitReadable(watch->Descriptor())) {
        EXPECT_FALSE(watch->TakeNotices());
    }
    ASSERT_TRUE(Announce("/sys/class/tty/ptmx/uevent"));
    ASSERT_TRUE(WaitReadable(watch->Descriptor()));
    EXPECT_TRUE(watch->TakeNotices());
    EXPECT_FALSE(watch->TakeNotices());
}

} // namespace
