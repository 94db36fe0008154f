#include "platform/WriteFully.h"

#include <cerrno>
#include <unistd.h>

int WriteFully(int fd, const char* data, size_t size, WriteCall write) {
    while (size > 0) {
        const ssize_t written = write ? write(fd, data, size) : ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return ENOSPC; // a write that makes no progress means no room is left
        data += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}
