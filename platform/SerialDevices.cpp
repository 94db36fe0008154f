/*
 * Builds the sorted list of serial devices from terminal records, leaving out those without
 * hardware. A device's by-id name comes from its record's own links or, when they hold none, from
 * a map of the folder's links keyed by the path they resolve to. PreferredDeviceName stands apart
 * from that path and picks one name from several sources.
 */
#include "platform/SerialDevices.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByIdPrefix = "/dev/serial/by-id/";

std::string Canonical(const std::string& path) {
    std::error_code error;
    // Follows symbolic links and accepts a path that does not exist; on an error the path is
    // compared as given.
    const fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

// "ttyUSB10" sorts after "ttyUSB9": the name's letters, then its number.
std::tuple<std::string, long, std::string> SortKey(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    // "ttyUSB10" gives "ttyUSB" and 10; a name without a trailing number gets -1 and sorts before
    // the same letters with one.
    const long number = digits < name.size() ? std::stol(name.substr(digits)) : -1;
    return {name.substr(0, digits), number, path};
}

// The first by-id name among udev's links, empty when there is none.
std::string ByIdLink(const std::vector<std::string>& links) {
    std::string first;
    for (const std::string& link : links)
        if (link.starts_with(kByIdPrefix) && (first.empty() || link < first))
            first = link;
    return first;
}

} // namespace

std::string PreferredDeviceName(const DeviceNameSources& names) {
    if (!names.descriptor.empty())
        return names.descriptor;
    if (!names.encoded.empty() && names.encoded != names.numericId)
        return names.encoded;
    // Here the encoded name is empty or just the numeric ID, so it is the last resort.
    return names.database.empty() ? names.encoded : names.database;
}

std::vector<SerialDevice> SerialDevicesFrom(const std::vector<TtyRecord>& records,
                                            const std::string& byIdFolder) {
    // The by-id links in the folder, by the device they lead to.
    std::map<std::string, std::string> byIdOf;
    std::error_code error;
    // A folder that cannot be opened, for example a missing one, sets the error and gives an empty
    // range instead of throwing.
    for (const auto& entry : fs::directory_iterator(byIdFolder, error)) {
        const std::string link = entry.path().string();
        const std::string target = Canonical(link);
        auto [it, added] = byIdOf.emplace(target, link);
        // When several links lead to one device the smallest name wins, as in ByIdLink, so
        // directory order does not matter.
        if (!added)
            it->second = std::min(it->second, link);
    }

    std::vector<SerialDevice> devices;
    for (const TtyRecord& record : records) {
        // A record without a uartType passes, since only the value "0" is refused.
        if (!record.hasDevice || record.devnode.empty() || record.uartType == "0")
            continue;
        std::string byId = ByIdLink(record.links);
        if (byId.empty())
            if (auto it = byIdOf.find(Canonical(record.devnode)); it != byIdOf.end())
                byId = it->second;
        SerialDevice device{record.devnode, std::move(byId), record.description,
                            record.manufacturer, record.serialNumber};
        devices.push_back(std::move(device));
    }
    std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
        return SortKey(a.kernelPath) < SortKey(b.kernelPath);
    });
    return devices;
}

std::vector<SerialDevice> ListSerialDevices() {
    return SerialDevicesFrom(UdevTtyRecords(), std::string(kByIdPrefix));
}
