// Plug and unplug notices from libudev's monitor: udev's own, sent once it has made the device's
// links, where udev runs; the kernel's, without the links, where it does not (containers).
#include "platform/SerialDeviceWatch.h"

#include <libudev.h>
#include <unistd.h>

namespace {

class UdevWatch final : public SerialDeviceWatch {
public:
    UdevWatch(udev* context, udev_monitor* monitor) : context_(context), monitor_(monitor) {}
    ~UdevWatch() override {
        udev_monitor_unref(monitor_);
        udev_unref(context_);
    }
    UdevWatch(const UdevWatch&) = delete;
    UdevWatch& operator=(const UdevWatch&) = delete;

    int Descriptor() const override { return udev_monitor_get_fd(monitor_); }

    bool TakeNotices() override {
        bool any = false;
        // The monitor's socket does not block: a null device means nothing waits any more.
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            any = true;
            udev_device_unref(device);
        }
        return any;
    }

private:
    udev* context_;
    udev_monitor* monitor_;
};

} // namespace

std::unique_ptr<SerialDeviceWatch> WatchSerialDevices() {
    udev* context = udev_new();
    if (context == nullptr)
        return nullptr;
    // libudev's "udev" monitor stays silent where no udev daemon announces itself.
    const char* source = ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, source);
    if (monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor != nullptr)
            udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::make_unique<UdevWatch>(context, monitor);
}
