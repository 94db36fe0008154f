#include "platform/TextFile.h"

#include "platform/Exceptions.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iconv.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<WriteFunction> writeFunction{nullptr};

ssize_t CallWrite(int fd, const void* data, size_t size) {
    const WriteFunction hook = writeFunction.load();
    return hook ? hook(fd, data, size) : ::write(fd, data, size);
}

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = CallWrite(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            RaiseInOutError(errno);
        }
        if (written == 0)
            RaiseInOutError(ENOSPC); // a write that makes no progress means no room is left
        data += written;
        size -= static_cast<size_t>(written);
    }
}

struct IconvHandle {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    IconvHandle() {
        cd = iconv_open("CP932", "UTF-8");
        if (cd == reinterpret_cast<iconv_t>(-1))
            RaiseInOutError(errno);
    }
    ~IconvHandle() { iconv_close(cd); }
};

// Splits "dir/name" into the folder part (with its slash) and the last component.
std::string FolderOf(const std::string& fileName) {
    const auto slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string BaseOf(const std::string& fileName) {
    const auto slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string RandomSuffix() {
    static std::atomic<unsigned long long> counter{0};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned long long seed = static_cast<unsigned long long>(
                                  std::chrono::steady_clock::now().time_since_epoch().count()) ^
                              (static_cast<unsigned long long>(::getpid()) << 32) ^
                              (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    std::string suffix;
    for (int i = 0; i < 8; ++i) {
        suffix += digits[seed % 36];
        seed /= 36;
    }
    return suffix;
}

void SyncFolder(const std::string& fileName) {
    const std::string folder = FolderOf(fileName);
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // best effort: the rename is done, durability of the entry is a bonus
        ::close(fd);
    }
}

// True when `name` names a folder (without following a last symbolic link).
bool IsFolder(const std::string& name) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int InOutErrorCode(int errnoValue) {
    switch (errnoValue) {
    case ENOENT:
        return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return 5;
    case ENOSPC:
    case EDQUOT:
        return 101;
    }
    switch (errnoValue) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 100:
    case 101:
    case 106:
        return 1117;
    }
    return errnoValue;
}

void RaiseInOutError(int errnoValue) {
    throw EInOutError(InOutErrorCode(errnoValue));
}

bool FileExists(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string ToCodePage932(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::unique_ptr<IconvHandle> converter;
    size_t pos = 0;
    while (pos < utf8.size()) {
        // ASCII is the same in code page 932, so only the other runs go through iconv.
        size_t end = pos;
        while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) < 0x80)
            ++end;
        out.append(utf8.substr(pos, end - pos));
        pos = end;
        while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) >= 0x80)
            ++end;
        if (end == pos)
            continue;
        if (!converter)
            converter = std::make_unique<IconvHandle>();
        std::string run(utf8.substr(pos, end - pos));
        char* in = run.data();
        size_t inLeft = run.size();
        const size_t before = out.size();
        out.resize(before + run.size()); // never longer: 2+ UTF-8 bytes become at most 2 bytes
        char* outPtr = out.data() + before;
        size_t outLeft = run.size();
        if (iconv(converter->cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
            RaiseInOutError(errno == EINVAL ? EILSEQ : errno);
        out.resize(before + (run.size() - outLeft));
        pos = end;
    }
    return out;
}

TextFileWriter::TextFileWriter(std::string fileName) : fileName_(std::move(fileName)) {
    // The same answers that opening the name itself would give.
    if (fileName_.empty())
        RaiseInOutError(ENOENT);
    if (fileName_.back() == '/')
        RaiseInOutError(EISDIR);
    // A long name is shortened so that the temporary's name stays within the name limit.
    const std::string prefix = FolderOf(fileName_) + "." + BaseOf(fileName_).substr(0, 200) + ".";
    for (int attempt = 0;; ++attempt) {
        tempName_ = prefix + RandomSuffix();
        fd_ = ::open(tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            break;
        if (errno == EINTR || (errno == EEXIST && attempt < 100))
            continue;
        const int error = errno;
        tempName_.clear();
        RaiseInOutError(error);
    }
    struct stat existing {};
    if (::stat(fileName_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd_, existing.st_mode & 07777); // a replaced file keeps its permissions
}

TextFileWriter::~TextFileWriter() {
    Discard();
}

void TextFileWriter::Discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !tempName_.empty()) {
        ::unlink(tempName_.c_str());
        tempName_.clear();
    }
}

void TextFileWriter::WriteLine(std::string_view utf8) {
    text_.append(utf8);
    text_.append("\r\n");
}

void TextFileWriter::WriteText(std::string_view utf8) {
    text_.append(utf8);
}

void TextFileWriter::Finish() {
    if (finished_)
        return;
    const std::string bytes = ToCodePage932(text_);
    WriteAll(fd_, bytes.data(), bytes.size());
    while (::fsync(fd_) != 0) {
        if (errno != EINTR)
            RaiseInOutError(errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        RaiseInOutError(errno);
    finished_ = true;
    std::string().swap(text_);
}

void TextFileWriter::Commit() {
    Finish();
    if (::rename(tempName_.c_str(), fileName_.c_str()) != 0)
        RaiseInOutError(errno);
    committed_ = true;
    SyncFolder(fileName_);
}

void CommitTogether(TextFileWriter& first, TextFileWriter& second) {
    first.Finish();
    second.Finish();
    // Exchanging keeps the first target's earlier content under the temporary name, so that it
    // can be put back if the second commit fails; a folder must never be exchanged away.
    if (IsFolder(first.fileName_))
        RaiseInOutError(EISDIR);
    struct stat before {};
    const bool existed = ::lstat(first.fileName_.c_str(), &before) == 0;
    enum class Undo { Nothing, ExchangeBack, Remove } undo = Undo::Nothing;
    if (existed && ::renameat2(AT_FDCWD, first.tempName_.c_str(), AT_FDCWD, first.fileName_.c_str(),
                               RENAME_EXCHANGE) == 0) {
        undo = Undo::ExchangeBack;
    } else {
        // No earlier file, or a file system that cannot exchange: a plain rename.
        if (::rename(first.tempName_.c_str(), first.fileName_.c_str()) != 0)
            RaiseInOutError(errno);
        undo = existed ? Undo::Nothing : Undo::Remove;
        first.tempName_.clear();
    }
    first.committed_ = true;

    if (::rename(second.tempName_.c_str(), second.fileName_.c_str()) != 0) {
        const int error = errno;
        if (undo == Undo::ExchangeBack) {
            // Should even the way back fail, the earlier content stays under the temporary name.
            if (::renameat2(AT_FDCWD, first.tempName_.c_str(), AT_FDCWD, first.fileName_.c_str(),
                            RENAME_EXCHANGE) == 0)
                ::unlink(first.tempName_.c_str());
        } else if (undo == Undo::Remove) {
            ::unlink(first.fileName_.c_str());
        }
        first.tempName_.clear();
        RaiseInOutError(error);
    }
    second.committed_ = true;
    if (undo == Undo::ExchangeBack)
        ::unlink(first.tempName_.c_str()); // the earlier content, no longer needed
    first.tempName_.clear();
    SyncFolder(first.fileName_);
}

void SetTextFileWriteFunction(WriteFunction write) {
    writeFunction.store(write);
}
