/*
 * Names the serial device for a port number, 1 giving /dev/ttyS0, and checks paths.
 */
#include "platform/PortAssignments.h"

#include <filesystem>

std::string DefaultComDevice(int number) {
    return "/dev/ttyS" + std::to_string(number - 1);
}

bool ComDevicePresent(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}
