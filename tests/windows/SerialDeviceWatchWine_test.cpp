// The plug notices of the Windows build under Wine on a virtual X server: the probe
// (DeviceWatchWin32Probe.cpp) watches, and for each notice a second Windows process broadcasts
// WM_DEVICECHANGE to every top-level window as the system does when a port comes or goes.
// This exercises Wine's delivery of the broadcast between processes and the watch's reading
// of it; that Windows itself sends these notices when a USB adapter is plugged in, and that
// the interface registration brings the notices of drivers without a port broadcast, only
// real Windows can show.
#include "tests/windows/WineProgram.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace wine_program;

TEST(SerialDeviceWatchWine, PortNoticesWakeTheWatchAndOthersOnlyWakeIt) {
    if (!WineAndMingwInstalled() || std::system("command -v xvfb-run >/dev/null") != 0)
        GTEST_SKIP() << "Wine, mingw-w64 or Xvfb is not installed (scripts/install-deps --windows)";
    const std::string exe = std::string(TORVEX_WINDOWS_BUILD) + "/device_watch_win32_probe.exe";
    ASSERT_TRUE(fs::exists(exe)) << "the Windows build is missing: make windows";
    ASSERT_TRUE(PreparePrefix());

    // A wine server left by an earlier test has that test's display, or none: this session
    // gets one of its own.
    const std::string session = "'" + WineServer() + "' -k 2>/dev/null; '" + WineServer() +
                                "' -w 2>/dev/null; '" + Wine() + "' '" + exe + "'; rc=$?; '" +
                                WineServer() + "' -k 2>/dev/null; exit $rc";
    const Outcome outcome = RunUnderWine(
        {"xvfb-run", "-a", "-s", "-screen 0 640x480x24 -nolisten tcp", "sh", "-c", session},
        std::string(TORVEX_WINDOWS_BUILD) + "/device-watch-under-wine");
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;

    // notice, times the watch called back, what TakeNotices said
    const std::vector<std::vector<std::string>> expected = {
        {"before", "0", "0"},
        {"port-arrival-COM7", "1", "1"},
        {"port-removal-COM7", "1", "1"},
        {"port-arrival-LPT2", "1", "0"},
        {"volume-arrival", "1", "0"},
        {"comport-interface-arrival", "1", "1"},
        {"hid-interface-arrival", "1", "0"},
        {"nodes-changed", "1", "0"},
        {"comport-interface-removal", "1", "1"},
        {"again", "0", "0"},
    };
    EXPECT_EQ(Rows(outcome.out), expected) << outcome.out;
}

} // namespace
