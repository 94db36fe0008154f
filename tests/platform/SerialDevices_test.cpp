// The device list from records as the device database gives them, and a folder of by-id links.
#include "platform/SerialDevices.h"
#include "tests/support/TempDirTest.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using SerialDevices = TempDirTest;

TtyRecord Tty(std::string devnode, bool hasDevice = true, std::optional<std::string> type = {}) {
    TtyRecord record;
    record.devnode = std::move(devnode);
    record.hasDevice = hasDevice;
    record.uartType = std::move(type);
    return record;
}

TEST_F(SerialDevices, ListsRealPortsWithTheirStableNamesAndLeavesTheRestOut) {
    // Device nodes stand in as plain files; the folder's by-id links point at them.
    std::filesystem::create_directories(dir / "dev" / "serial" / "by-id");
    for (const char* node : {"ttyUSB0", "ttyUSB1", "ttyUSB10", "ttyACM0", "ttyS0", "ttyS1"})
        Write(Path("dev/" + std::string(node)), "");
    const std::string byId = Path("dev/serial/by-id");
    std::filesystem::create_symlink("../../ttyUSB1",
                                    byId + "/usb-Prolific_PL2303_USB_Serial-if00-port0");

    TtyRecord ftdi = Tty(Path("dev/ttyUSB0"));
    ftdi.links = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
                  "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
    ftdi.description = "FT232 Serial (UART) IC";
    ftdi.manufacturer = "Future Technology Devices International, Ltd";
    ftdi.serialNumber = "A50285BI";
    TtyRecord acm = Tty(Path("dev/ttyACM0"));
    acm.description = "USB CDC";
    const std::vector<TtyRecord> records = {
        Tty(Path("dev/ttyUSB10")),
        ftdi,
        Tty(Path("dev/ttyS1"), true, "0"), // reserved by the kernel, no chip behind it
        Tty(Path("dev/ttyUSB1")),
        Tty(Path("dev/ttyS0"), true, "4"), // a 16550A
        acm,
        Tty("/dev/tty3", false), // a virtual console
        Tty("/dev/ptmx", false),
        Tty("", true), // no device node
    };

    const std::vector<SerialDevice> devices = SerialDevicesFrom(records, byId);
    std::vector<std::string> kernel, stable;
    for (const SerialDevice& device : devices) {
        kernel.push_back(std::filesystem::path(device.kernelPath).filename().string());
        stable.push_back(device.StablePath());
    }
    EXPECT_EQ(kernel,
              (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyUSB0", "ttyUSB1", "ttyUSB10"}));
    EXPECT_EQ(stable[2], "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(stable[3], byId + "/usb-Prolific_PL2303_USB_Serial-if00-port0");
    EXPECT_EQ(stable[1], Path("dev/ttyS0")); // no by-id name: the kernel name is the stable one
    EXPECT_EQ(devices[2].description, "FT232 Serial (UART) IC");
    EXPECT_EQ(devices[2].manufacturer, "Future Technology Devices International, Ltd");
    EXPECT_EQ(devices[2].serialNumber, "A50285BI");
    EXPECT_EQ(devices[0].description, "USB CDC");
}

TEST_F(SerialDevices, AMissingByIdFolderListsKernelNamesOnly) {
    Write(Path("ttyUSB0"), "");
    const auto devices = SerialDevicesFrom({Tty(Path("ttyUSB0"))}, Path("no-such-folder"));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].StablePath(), Path("ttyUSB0"));
}

// A vendor-branded cable is shown by its own product string, not by its chip's database name.
TEST(SerialDeviceNames, TheDevicesOwnStringComesFirst) {
    struct Row {
        DeviceNameSources names;
        const char* shown;
    };
    const Row rows[] = {
        {{"ACME Lab RS-232 Cable", "ACME Lab RS-232 Cable", "6001", "FT232 Serial (UART) IC"},
         "ACME Lab RS-232 Cable"},
        // No sysfs attribute at hand: udev's copy of the device's string.
        {{"", "ACME Lab RS-232 Cable", "6001", "FT232 Serial (UART) IC"}, "ACME Lab RS-232 Cable"},
        // A device without a string: udev puts the product number there, the database knows more.
        {{"", "6001", "6001", "FT232 Serial (UART) IC"}, "FT232 Serial (UART) IC"},
        {{"", "6001", "6001", ""}, "6001"},
        {{"", "", "", "16550A"}, "16550A"},
        {{"", "", "", ""}, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PreferredDeviceName(row.names), row.shown) << row.names.encoded;
}

// The machine's own list: whatever it holds, never a virtual console or pseudo-terminal.
TEST(SerialDevicesOfThisMachine, HoldOnlyDevicesWithHardware) {
    for (const SerialDevice& device : ListSerialDevices()) {
        EXPECT_FALSE(device.kernelPath.starts_with("/dev/pts/")) << device.kernelPath;
        EXPECT_NE(device.kernelPath, "/dev/ptmx");
        EXPECT_NE(device.kernelPath, "/dev/tty0");
    }
}

} // namespace
