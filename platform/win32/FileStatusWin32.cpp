// The appender holds its file with write access and shares only reading: a probe that asks
// for reading while sharing no writer fails with a sharing violation while it is held.
#include "platform/FileStatus.h"
#include "platform/win32/Utf16.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <windows.h>

bool FileHeldByAppender(const std::string& path) {
    const HANDLE file = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

int FolderAccessError(const std::string& folder) {
    // Access rights on Windows are lists the attributes do not show: a file is created there.
    const QString path = QString::fromStdString(folder);
    if (!QFileInfo(path).isDir())
        return ENOENT;
    QTemporaryFile probe(path + "/.torvex-access-XXXXXX");
    return probe.open() ? 0 : EACCES;
}

bool FileChangeNsAndSize(const std::string& path, int64_t& changedNs, int64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data))
        return false;
    const uint64_t ticks =
        (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    // 100 ns ticks since 1601.
    changedNs = (static_cast<int64_t>(ticks) - 116444736000000000LL) * 100;
    size = static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
    return true;
}

bool FileChangeAndSize(const std::string& path, int64_t& changedSeconds, int64_t& size) {
    int64_t changedNs = 0;
    if (!FileChangeNsAndSize(path, changedNs, size))
        return false;
    changedSeconds = changedNs / 1000000000;
    return true;
}

bool RemoveFileNamed(const std::string& path) {
    return ::DeleteFileW(WideFromUtf8(path).c_str()) != 0;
}

bool NameTaken(const std::string& path) {
    if (::GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD error = ::GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}
