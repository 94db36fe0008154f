/*
 * Turns a port name into its device path, and an open failure into a text that starts with the
 * device or, without one, the name.
 */
#include "platform/Serial.h"

#include "platform/PortAssignments.h"

std::string ComDevicePath(const std::string& name) {
    const auto device = ResolveComDevice(name);
    return device ? device->path : std::string();
}

std::string OpenFailureText(const OpenFailure& failure, std::string (*reason)(int error)) {
    return (failure.device.empty() ? failure.name : failure.device) + ": " + reason(failure.error);
}
