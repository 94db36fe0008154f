/*
 * Finds the reason by trying: it writes one 4096-byte block to an unnamed file in the folder,
 * syncs it, and turns the error met into a message.
 */
#include "platform/FolderWriteProbe.h"

#include "platform/Exceptions.h"
#include "platform/TextFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

int ErrorOfWriting(const std::string& folder) {
    // A file without a name leaves nothing behind, whatever happens to the program.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const std::string block(4096, ' ');
    int error = 0;
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
        error = errno != 0 ? errno : ENOSPC;
    else if (::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    return error;
}

} // namespace

std::string WhyFolderCannotBeWritten(const std::string& folder) {
    const int error = ErrorOfWriting(folder);
    if (error == 0)
        return {};
    // EROFS is picked out first because InOutErrorCode folds it into 5 together with EACCES, which
    // would lose the read-only reason.
    return error == EROFS ? "読み取り専用の場所です"
                          : EInOutError::MessageFor(InOutErrorCode(error));
}
