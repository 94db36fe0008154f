// The terminal devices from libudev: the device's own strings from sysfs, and where udev runs
// its database (by-id links, names from the USB ID database for devices that report none).
#include "platform/SerialDevices.h"

#include <libudev.h>
#include <memory>

namespace {

template <class T, T* (*Unref)(T*)> struct Releaser {
    void operator()(T* object) const { Unref(object); }
};
using Udev = std::unique_ptr<udev, Releaser<udev, udev_unref>>;
using Enumerate = std::unique_ptr<udev_enumerate, Releaser<udev_enumerate, udev_enumerate_unref>>;
using Device = std::unique_ptr<udev_device, Releaser<udev_device, udev_device_unref>>;

std::string Text(const char* value) {
    std::string text = value != nullptr ? value : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// udev's *_ENC values escape every byte outside plain ASCII letters as \xNN.
std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The first of the udev properties that is set, the encoded ones decoded.
std::string Property(udev_device* device, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const std::string value = Text(udev_device_get_property_value(device, name));
        if (!value.empty())
            return std::string_view(name).ends_with("_ENC") ? Unescaped(value) : value;
    }
    return {};
}

std::string Attribute(udev_device* device, const char* name) {
    return device != nullptr ? Text(udev_device_get_sysattr_value(device, name)) : std::string();
}

} // namespace

std::vector<TtyRecord> UdevTtyRecords() {
    std::vector<TtyRecord> records;
    Udev context(udev_new());
    if (!context)
        return records;
    Enumerate enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return records;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        Device device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device)
            continue;
        TtyRecord record;
        record.devnode = Text(udev_device_get_devnode(device.get()));
        // Virtual consoles and pseudo-terminals have no bus device above them.
        record.hasDevice = udev_device_get_parent(device.get()) != nullptr;
        if (const char* type = udev_device_get_sysattr_value(device.get(), "type"))
            record.uartType = Text(type);
        udev_list_entry* link = nullptr;
        udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(device.get()))
            record.links.emplace_back(udev_list_entry_get_name(link));
        // The USB device's own strings; udev's database adds names from the USB ID database.
        udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
        record.description = PreferredDeviceName(
            {Attribute(usb, "product"), Property(device.get(), {"ID_MODEL_ENC"}),
             Property(device.get(), {"ID_MODEL_ID"}),
             Property(device.get(), {"ID_MODEL_FROM_DATABASE"})});
        record.manufacturer = PreferredDeviceName(
            {Attribute(usb, "manufacturer"), Property(device.get(), {"ID_VENDOR_ENC"}),
             Property(device.get(), {"ID_VENDOR_ID"}),
             Property(device.get(), {"ID_VENDOR_FROM_DATABASE"})});
        record.serialNumber = Property(device.get(), {"ID_SERIAL_SHORT"});
        if (record.serialNumber.empty())
            record.serialNumber = Attribute(usb, "serial");
        records.push_back(std::move(record));
    }
    return records;
}
