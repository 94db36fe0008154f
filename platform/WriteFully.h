// The one loop that writes a whole buffer to a file for the files that must hold every byte:
// a short write goes on with the rest, EINTR retries, a write that makes no progress means
// that no room is left.
#pragma once

#include <cstddef>
#include <sys/types.h>

// A replacement of the write system call, for tests that inject a full disk or a failing device.
using WriteCall = ssize_t (*)(int fd, const void* data, size_t size);

// Writes all `size` bytes of `data` with `write` (the system's own when null); 0, or the errno
// of the failure.
int WriteFully(int fd, const char* data, size_t size, WriteCall write = nullptr);
