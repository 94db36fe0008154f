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
// The same with the change in nanoseconds since 1970 (as finely as the file system keeps it).
bool FileChangeNsAndSize(const std::string& path, int64_t& changedNs, int64_t& size);
// True when something has the name `path` (a file, a folder, a link, even a broken one) or
// the name cannot be checked.
bool NameTaken(const std::string& path);
// Removes the file; false when it could not.
bool RemoveFileNamed(const std::string& path);
