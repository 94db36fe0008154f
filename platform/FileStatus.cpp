/*
 * Answers single questions about a path through direct system calls and keeps no state between
 * them; failure comes back as false or an errno value.
 */
#include "platform/FileStatus.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool FileHeldByAppender(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The shared lock fails with EWOULDBLOCK while another open of the file holds an exclusive
    // one; any other flock failure counts as not held.
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

int FolderAccessError(const std::string& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

bool FileChangeAndSize(const std::string& path, int64_t& changedSeconds, int64_t& size) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    changedSeconds = info.st_mtime;
    size = info.st_size;
    return true;
}

bool RemoveFileNamed(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool NameTaken(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

bool FileChangeNsAndSize(const std::string& path, int64_t& changedNs, int64_t& size) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    // Widened to 64 bits before multiplying: 5 s and 20 ns give 5000000020.
    changedNs = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    size = info.st_size;
    return true;
}
