// Which device a COM name stands for: the environment, the saved assignment, the built-in port.
#include "platform/ConfigFile.h"
#include "platform/PortAssignments.h"
#include "platform/Serial.h"
#include "tests/support/TempDirTest.h"

#include <gtest/gtest.h>

namespace {

// Each test has a settings folder of its own.
class PortAssignments : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        // Variables already set in the developer's shell would override the saved and built-in
        // ports, so they are cleared first.
        for (int n = 1; n <= 5; ++n)
            ::unsetenv(ComVariable(n).c_str());
    }
    void TearDown() override {
        // Environment variables belong to the whole process, so one set by a test would otherwise
        // reach the next.
        for (int n = 1; n <= 5; ++n)
            ::unsetenv(ComVariable(n).c_str());
        TempDirTest::TearDown();
    }
};

TEST_F(PortAssignments, EnvironmentThenSavedAssignmentThenBuiltInPort) {
    // Confirms that the settings file lies in the test's own folder before anything is saved to
    // it.
    EXPECT_EQ(ConfigFilePath(), Path("torvex/torvex.conf"));
    SaveComDevice(2, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    SaveComDevice(3, "/dev/ttyUSB1");
    ::setenv("TORVEX_COM3", "/dev/pts/77", 1);

    struct Row {
        const char* name;
        std::string path;
        PortSource source;
    };
    // COM3 has both a saved device and a variable, and the variable wins. COM1 and COM5 have
    // neither, so they get the built-in port, numbered one lower: COM5 is ttyS4.
    const Row rows[] = {
        {"COM1", "/dev/ttyS0", PortSource::Default},
        {"COM2", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
         PortSource::Saved},
        {"COM3", "/dev/pts/77", PortSource::Environment},
        {"COM5", "/dev/ttyS4", PortSource::Default},
    };
    for (const Row& row : rows) {
        const auto device = ResolveComDevice(row.name);
        ASSERT_TRUE(device) << row.name;
        EXPECT_EQ(device->path, row.path) << row.name;
        EXPECT_EQ(device->source, row.source) << row.name;
        EXPECT_EQ(ComDevicePath(row.name), row.path) << row.name;
    }
    // A valid name is exactly "COM" and a number from 1 up, without leading zeros or trailing
    // spaces. Anything else gives an empty path.
    for (const char* bad : {"COM0", "COM-1", "COM", "COMx", "COM01", "LPT1", "COM1 "})
        EXPECT_EQ(ComDevicePath(bad), "") << bad;

    // Removing the assignment gives the built-in port back; the environment still wins.
    SaveComDevice(2, "");
    EXPECT_EQ(ComDevicePath("COM2"), "/dev/ttyS1");
    SaveComDevice(3, "");
    EXPECT_EQ(ComDevicePath("COM3"), "/dev/pts/77");
}

TEST_F(PortAssignments, ADamagedFileFallsBackToTheBuiltInPorts) {
    // The file is written directly rather than through SaveComDevice, so its folder has to be made
    // here.
    std::filesystem::create_directories(dir / "torvex");
    // Combines a relative path, an empty value and a line of broken bytes; none of them may
    // produce a device or stop the lookup.
    Write(Path("torvex/torvex.conf"), "[Ports]\nCOM1=ttyUSB0\nCOM2=\n\x01\xff\xfe garbage [\n");
    EXPECT_EQ(ComDevicePath("COM1"), "/dev/ttyS0"); // not an absolute path
    EXPECT_EQ(ComDevicePath("COM2"), "/dev/ttyS1");
}

} // namespace
