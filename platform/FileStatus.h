// What the journal asks of the file system beyond reading and writing: whether another
// program holds a file open for appending, a folder's write access, a file's age and size,
// and removing a file. Paths are UTF-8.
#pragma once

#include <cstdint>
#include <string>

// True when a program holds `path` open for appending (its BackgroundAppender's lock).
bool FileHeldByAppender(const std::string& path);
// 0 when files can be created in `folder`; else the errno value of the reason.
int FolderAccessError(const std::string& folder);
// The file's last change (seconds since 1970, UTC) and size; false when it cannot be read.
bool FileChangeAndSize(const std::string& path, int64_t& changedSeconds, int64_t& size);
// Removes the file; false when it could not.
bool RemoveFileNamed(const std::string& path);
