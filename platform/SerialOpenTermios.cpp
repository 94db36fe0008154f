#include "platform/SerialOpen.h"
#include "platform/SerialTermios.h"
#include "platform/TermiosSettings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace serial_termios {

bool SerialPortWithoutHardware(dev_t rdev, const std::string& sysRoot) {
    // Serial-core ports publish their UART type; 0 is a port the kernel reserves without a chip.
    std::ifstream type(sysRoot + "/dev/char/" + std::to_string(major(rdev)) + ":" +
                       std::to_string(minor(rdev)) + "/type");
    std::string value;
    return static_cast<bool>(type >> value) && value == "0";
}

} // namespace serial_termios

namespace {

using namespace serial_termios;

class TermiosLayer final : public SerialLayer {
public:
    std::shared_ptr<SerialPort> CreateFile(const std::string& name) override {
        lastFailure_ = {};
        const std::string path = ComDevicePath(name);
        if (path.empty()) {
            lastFailure_ = {name, "", ENODEV};
            return nullptr;
        }
        int error = 0;
        auto port = OpenTermiosDevice(path, &error);
        if (!port)
            lastFailure_ = {name, path, error};
        return port;
    }

    OpenFailure LastOpenFailure() const override { return lastFailure_; }

private:
    OpenFailure lastFailure_;
};

// The descriptor of the opened and locked device, or -1 with the error code in `error`.
int OpenLocked(const std::string& path, termios2& t, int& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int openError = errno;
    struct stat st {};
    const bool statted = fd >= 0 ? ::fstat(fd, &st) == 0 : ::stat(path.c_str(), &st) == 0;
    if (statted && S_ISCHR(st.st_mode) && SerialPortWithoutHardware(st.st_rdev)) {
        error = ENXIO;
    } else if (fd < 0) {
        error = openError;
    } else if (Ioctl(fd, TCGETS2, &t) < 0) {
        error = errno;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
        // The lock is on the open file, so the kernel drops it with the holder's last
        // descriptor however the holder ends, killed included: it never goes stale. It keeps
        // out every opener that asks for it (this program, torvex-run, tools that lock the
        // same way such as picocom), root as well, but not a plain open that asks for none.
        // TIOCEXCL is not used: after a killed holder it stays on the tty while any other
        // descriptor of it is open, refusing every ordinary user (never root) from then on.
        error = errno == EWOULDBLOCK ? EBUSY : errno;
    } else {
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

std::shared_ptr<SerialPort> OpenTermiosDevice(const std::string& path, int* error) {
    termios2 t{};
    int code = 0;
    const int fd = OpenLocked(path, t, code);
    if (error != nullptr)
        *error = code;
    if (fd < 0)
        return nullptr;
    return AdoptTermiosDevice(fd, t);
}

int ProbeTermiosDevice(const std::string& path) {
    termios2 t{};
    int code = 0;
    const int fd = OpenLocked(path, t, code);
    if (fd >= 0)
        ::close(fd);
    return code;
}

std::string OpenErrorText(int error) {
    std::string text = std::strerror(error);
    if (error == EACCES || error == EPERM)
        text += " (the user must be in the dialout group: sudo usermod -aG dialout $USER, "
                "then log in again)";
    else if (error == EBUSY)
        text += " (another program has the port open)";
    else if (error == ENXIO)
        text += " (no serial hardware behind this port)";
    return text;
}

std::shared_ptr<SerialLayer> TermiosSerialLayer() {
    return std::make_shared<TermiosLayer>();
}
