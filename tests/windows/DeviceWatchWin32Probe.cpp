// The plug notices of the Windows build (platform/win32/SerialDeviceWatchWin32.cpp), exercised
// by the messages the system sends: this probe watches, and for every notice starts a copy of
// itself that broadcasts it to every top-level window (SendMessageTimeoutW to HWND_BROADCAST,
// from another process, as the system's own broadcast comes) and ends. Once that copy has
// ended, its message has been handled; the probe then lets its event loop (Qt's, as in the
// program) run what is posted, and prints one row per notice:
//   <notice> TAB <times the watch called back> TAB <what TakeNotices said, 0 or 1>
//   device_watch_win32_probe.exe            watches and prints the table
//   device_watch_win32_probe.exe send NAME  broadcasts the notice NAME
#include "platform/SerialDeviceWatch.h"

// dbt.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
constexpr GUID kHidInterface = {
    0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

const char* const kNotices[] = {
    "port-arrival-COM7", "port-removal-COM7",         "port-arrival-LPT2",
    "volume-arrival",    "comport-interface-arrival", "hid-interface-arrival",
    "nodes-changed",     "comport-interface-removal"};

LRESULT Broadcast(WPARAM event, const void* data) {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(data),
                          SMTO_ABORTIFHUNG, 20000, &result);
    return static_cast<LRESULT>(result);
}

void BroadcastPort(WPARAM event, const wchar_t* name) {
    std::vector<unsigned char> bytes(sizeof(DEV_BROADCAST_PORT_W) + 16 * sizeof(wchar_t));
    auto* port = reinterpret_cast<DEV_BROADCAST_PORT_W*>(bytes.data());
    port->dbcp_size = static_cast<DWORD>(bytes.size());
    port->dbcp_devicetype = DBT_DEVTYP_PORT;
    std::wcscpy(port->dbcp_name, name);
    Broadcast(event, port);
}

void BroadcastInterface(WPARAM event, const GUID& interfaceClass) {
    const wchar_t name[] = L"\\\\?\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
    std::vector<unsigned char> bytes(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + sizeof name);
    auto* device = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    device->dbcc_size = static_cast<DWORD>(bytes.size());
    device->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    device->dbcc_classguid = interfaceClass;
    std::wcscpy(device->dbcc_name, name);
    Broadcast(event, device);
}

int Send(const std::string& notice) {
    if (notice == "port-arrival-COM7") {
        BroadcastPort(DBT_DEVICEARRIVAL, L"COM7");
    } else if (notice == "port-removal-COM7") {
        BroadcastPort(DBT_DEVICEREMOVECOMPLETE, L"COM7");
    } else if (notice == "port-arrival-LPT2") {
        BroadcastPort(DBT_DEVICEARRIVAL, L"LPT2");
    } else if (notice == "volume-arrival") {
        DEV_BROADCAST_VOLUME volume{};
        volume.dbcv_size = sizeof volume;
        volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
        volume.dbcv_unitmask = 1u << ('X' - 'A');
        Broadcast(DBT_DEVICEARRIVAL, &volume);
    } else if (notice == "comport-interface-arrival") {
        BroadcastInterface(DBT_DEVICEARRIVAL, kComPortInterface);
    } else if (notice == "comport-interface-removal") {
        BroadcastInterface(DBT_DEVICEREMOVECOMPLETE, kComPortInterface);
    } else if (notice == "hid-interface-arrival") {
        BroadcastInterface(DBT_DEVICEARRIVAL, kHidInterface);
    } else if (notice == "nodes-changed") {
        Broadcast(DBT_DEVNODES_CHANGED, nullptr);
    } else {
        return 2;
    }
    return 0;
}

// Starts "probe send NOTICE" and keeps the event loop going until it has ended.
bool SendFromAnotherProcess(QCoreApplication& app, const std::string& notice) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" send " + std::wstring(notice.begin(), notice.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return false;
    while (::MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 60000, QS_ALLINPUT) ==
           WAIT_OBJECT_0 + 1)
        app.processEvents();
    DWORD exitCode = 1;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // What the watch posted to itself while handling the message.
    app.processEvents();
    app.processEvents();
    return exitCode == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "send") == 0)
        return Send(argv[2]);
    QCoreApplication app(argc, argv);
    const auto watch = WatchSerialDevices();
    if (!watch) {
        std::printf("no watch\n");
        return 1;
    }
    int calls = 0;
    std::printf("before\t%d\t%d\n", calls, watch->TakeNotices() ? 1 : 0);
    watch->Listen([&calls] { ++calls; });
    for (const char* notice : kNotices) {
        calls = 0;
        if (!SendFromAnotherProcess(app, notice)) {
            std::printf("%s\tnot sent\n", notice);
            continue;
        }
        std::printf("%s\t%d\t%d\n", notice, calls, watch->TakeNotices() ? 1 : 0);
        std::fflush(stdout);
    }
    // Read once, a notice is gone.
    calls = 0;
    app.processEvents();
    std::printf("again\t%d\t%d\n", calls, watch->TakeNotices() ? 1 : 0);
    return 0;
}
