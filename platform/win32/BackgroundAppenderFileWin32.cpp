// The appender's system calls on Windows. The file is opened with write access and shared
// only for reading: that is its lock (no second appender and no other writer can open it, and
// FileHeldByAppender sees it), and it cannot be removed or renamed while held. The descriptor
// is the run-time library's over that handle, opened for appending in binary mode, so that the
// shared appends write through it unchanged. Blocks ahead are reserved with the file's
// allocation size; FlushFileBuffers makes the appends durable.
#include "platform/BackgroundAppender.h"
#include "platform/win32/Utf16.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

std::atomic<AppendAllocateFunction> allocateFunction{nullptr};

constexpr int64_t kMarkRoom = 8 * 1024;
constexpr int64_t kAllocateStep = 32 * 1024;

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// The allocation size of the file (its reserved blocks); 0 or an errno value.
int Allocate(int fd, int64_t size) {
    if (const AppendAllocateFunction allocate = allocateFunction.load())
        return allocate(fd, 0, 0, static_cast<off_t>(size)) == 0 ? 0 : errno;
    FILE_ALLOCATION_INFO info{};
    info.AllocationSize.QuadPart = size;
    if (::SetFileInformationByHandle(HandleOf(fd), FileAllocationInfo, &info, sizeof info))
        return 0;
    return ErrnoFromWin32(::GetLastError());
}

int64_t SizeOf(HANDLE file) {
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

// The length of the file's bytes up to and with its last line end: what a crash left whole.
int64_t WholeLinesLength(HANDLE file) {
    char buffer[4096];
    int64_t end = SizeOf(file);
    if (end < 0)
        return -1;
    while (end > 0) {
        const int64_t start = end > int64_t{sizeof buffer} ? end - int64_t{sizeof buffer} : 0;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(start);
        at.OffsetHigh = static_cast<DWORD>(start >> 32);
        DWORD got = 0;
        if (!::ReadFile(file, buffer, static_cast<DWORD>(end - start), &got, &at) ||
            got != end - start)
            return -1;
        for (DWORD i = got; i > 0; --i)
            if (buffer[i - 1] == '\n')
                return start + i;
        end = start;
    }
    return 0;
}

int CutTo(HANDLE file, int64_t length) {
    LARGE_INTEGER at{};
    at.QuadPart = length;
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(file))
        return ErrnoFromWin32(::GetLastError());
    return 0;
}

bool IdentityOf(HANDLE file, uint64_t& volume, uint64_t& index, DWORD* links = nullptr) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info))
        return false;
    volume = info.dwVolumeSerialNumber;
    index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    if (links != nullptr)
        *links = info.nNumberOfLinks;
    return true;
}

} // namespace

void SetAppendAllocateFunction(AppendAllocateFunction allocate) {
    allocateFunction.store(allocate);
}

bool BackgroundAppender::Create(const std::string& fileName, int& error) {
    return Open(fileName, CREATE_NEW, error);
}

bool BackgroundAppender::OpenExisting(const std::string& fileName, int& error) {
    return Open(fileName, OPEN_EXISTING, error);
}

bool BackgroundAppender::Open(const std::string& fileName, int flags, int& error) {
    const HANDLE file =
        ::CreateFileW(WideFromUtf8(fileName).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                      nullptr, static_cast<DWORD>(flags), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // Another program holds it: as a lock held elsewhere.
        error = code == ERROR_SHARING_VIOLATION ? EWOULDBLOCK : ErrnoFromWin32(code);
        return false;
    }
    // A file left by a crash: a line cut short is no record.
    const int64_t whole = WholeLinesLength(file);
    int failure = whole < 0 ? EIO : 0;
    if (failure == 0 && whole != SizeOf(file))
        failure = CutTo(file, whole);
    uint64_t volume = 0;
    uint64_t index = 0;
    if (failure == 0 && !IdentityOf(file, volume, index))
        failure = ErrnoFromWin32(::GetLastError());
    const int fd = failure == 0
                       ? ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY)
                       : -1;
    if (fd < 0) {
        error = failure != 0 ? failure : EMFILE;
        ::CloseHandle(file);
        return false;
    }
    Start(fd, fileName, whole, volume, index);
    return true;
}

BackgroundAppender::~BackgroundAppender() {
    Finish();
    if (fd_ < 0)
        return;
    // The blocks reserved beyond the end are given back.
    const int64_t length = static_cast<int64_t>(length_.load());
    if (allocated_ > length && SizeOf(HandleOf(fd_)) == length)
        (void)Allocate(fd_, length);
    ::_close(fd_);
}

bool BackgroundAppender::Room(size_t more) {
    const int64_t needed = static_cast<int64_t>(length_.load() + more) + kMarkRoom;
    if (!allocating_ || needed <= allocated_)
        return true;
    const int64_t target = needed + kAllocateStep;
    const int failure = Allocate(fd_, target);
    if (failure == 0) {
        allocated_ = target;
        return true;
    }
    if (failure == ENOSPC) {
        errno = ENOSPC;
        return false;
    }
    allocating_ = false; // a file system that reserves nothing ahead: plain writes
    return true;
}

int BackgroundAppender::SyncData() {
    return ::FlushFileBuffers(HandleOf(fd_)) ? 0 : ErrnoFromWin32(::GetLastError());
}

bool BackgroundAppender::StillNamed(int64_t& size) {
    const HANDLE held = HandleOf(fd_);
    uint64_t volume = 0;
    uint64_t index = 0;
    DWORD links = 0;
    bool same = IdentityOf(held, volume, index, &links) && links > 0;
    if (same) {
        const HANDLE named = ::CreateFileW(WideFromUtf8(fileName_).c_str(), 0,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        uint64_t namedVolume = 0;
        uint64_t namedIndex = 0;
        same = named != INVALID_HANDLE_VALUE && IdentityOf(named, namedVolume, namedIndex) &&
               namedVolume == device_ && namedIndex == inode_;
        if (named != INVALID_HANDLE_VALUE)
            ::CloseHandle(named);
    }
    if (!same || volume != device_ || index != inode_)
        return false;
    size = SizeOf(held);
    return true;
}

int BackgroundAppender::CutToWholeLines() {
    const HANDLE file = HandleOf(fd_);
    const int64_t whole = WholeLinesLength(file);
    if (whole < 0)
        return EIO;
    if (const int failure = CutTo(file, whole))
        return failure;
    length_ = static_cast<size_t>(whole);
    return 0;
}
