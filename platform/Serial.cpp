#include "platform/Serial.h"

#include "platform/PortAssignments.h"

std::string ComDevicePath(const std::string& name) {
    const auto device = ResolveComDevice(name);
    return device ? device->path : std::string();
}
