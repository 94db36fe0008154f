// Plug and unplug notices on Windows: a hidden top-level window of the calling thread takes
// WM_DEVICECHANGE. The system sends every top-level window DBT_DEVICEARRIVAL and
// DBT_DEVICEREMOVECOMPLETE for a port (DBT_DEVTYP_PORT, "COM3"), and the window registers for
// the notices of the serial port interface (GUID_DEVINTERFACE_COMPORT) as well, which drivers
// announce without a port broadcast. A message-only window would get neither broadcast, so the
// window is an ordinary one that is never shown. The notice is handed on by a message the
// window posts to itself, so `ready` runs from the event loop (Qt's, or any that dispatches
// the thread's messages), never from inside the system's call.
#include "platform/SerialDeviceWatch.h"

// dbt.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on

#include <cstring>
#include <utility>

namespace {

// GUID_DEVINTERFACE_COMPORT (ntddser.h), the interface of every serial port.
constexpr GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
const wchar_t kWindowClass[] = L"TorvexSerialDeviceWatch";
constexpr UINT kNoticesWait = WM_APP + 1;

// True for a notice of a serial port: a port named "COM...", or the serial port interface.
bool IsSerialNotice(WPARAM event, LPARAM data) {
    if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || data == 0)
        return false;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (header->dbch_devicetype == DBT_DEVTYP_PORT) {
        const auto* port = reinterpret_cast<const DEV_BROADCAST_PORT_W*>(header);
        // LPT ports come with the same notice.
        return header->dbch_size >= sizeof(DEV_BROADCAST_PORT_W) &&
               ::_wcsnicmp(port->dbcp_name, L"COM", 3) == 0;
    }
    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
        header->dbch_size >= sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) {
        const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
        return std::memcmp(&device->dbcc_classguid, &kComPortInterface, sizeof(GUID)) == 0;
    }
    return false;
}

class Win32Watch final : public SerialDeviceWatch {
public:
    explicit Win32Watch(HWND window) : window_(window) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kComPortInterface;
        // Without it the port broadcasts still come.
        registration_ =
            ::RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    ~Win32Watch() override {
        if (registration_ != nullptr)
            ::UnregisterDeviceNotification(registration_);
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }

    void Listen(std::function<void()> ready) override {
        ready_ = std::move(ready);
        if (waiting_)
            Post();
    }

    bool TakeNotices() override { return std::exchange(serial_, false); }

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<Win32Watch*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr && message == WM_DEVICECHANGE) {
            self->serial_ = self->serial_ || IsSerialNotice(w, l);
            self->waiting_ = true;
            self->Post();
            return TRUE;
        }
        if (self != nullptr && message == kNoticesWait) {
            self->posted_ = false;
            if (self->waiting_ && self->ready_) {
                self->waiting_ = false;
                self->ready_();
            }
            return 0;
        }
        return ::DefWindowProcW(window, message, w, l);
    }

private:
    void Post() {
        if (!posted_ && ready_)
            posted_ = ::PostMessageW(window_, kNoticesWait, 0, 0) != 0;
    }

    HWND window_;
    HDEVNOTIFY registration_ = nullptr;
    std::function<void()> ready_;
    bool serial_ = false;  // a serial port's notice came since the last TakeNotices
    bool waiting_ = false; // a notice came since `ready` was last called
    bool posted_ = false;
};

} // namespace

std::unique_ptr<SerialDeviceWatch> WatchSerialDevices() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Win32Watch::Procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    if (::RegisterClassW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    const HWND window =
        ::CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kWindowClass, L"", WS_POPUP, 0, 0, 0,
                          0, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return nullptr;
    return std::make_unique<Win32Watch>(window);
}
