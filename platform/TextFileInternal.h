// Inside the text files only (TextFile.cpp, FileReplace.cpp, and the tests that replace their
// calls): the replaceable file-system calls, the names both take apart, and the save
// temporaries that a writer writes into.
#pragma once

#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// For tests: the file-system calls of text files, so that a full disk, a file system without
// unnamed temporaries or hard links, a failing rename or a kill between two steps can be
// injected. A null member uses the system's own call.
struct TextFileSystemCalls {
    ssize_t (*write)(int fd, const void* data, size_t size) = nullptr;
    // Makes a second name for an existing file, as a backup of a file about to be replaced.
    int (*link)(const char* existing, const char* newName) = nullptr;
    int (*rename)(const char* from, const char* to) = nullptr;
    // Called before every change of a name in a folder.
    void (*beforeNameChange)() = nullptr;
    bool noUnnamedTemporaries = false;
    // As on a system without glibc's gconv module CP932.
    bool noCodePage932Converter = false;
};
// Installs `calls` (copied); nullptr restores the system's own.
void SetTextFileSystemCalls(const TextFileSystemCalls* calls);
// The calls that tests installed.
const TextFileSystemCalls& TextFileCalls();

// The calls above, or the system's own; each is preceded by `beforeNameChange`.
int SysLink(const std::string& existing, const std::string& newName);
int SysRename(const std::string& from, const std::string& to);
int SysUnlink(const std::string& name);
int SysCreate(const std::string& name);
// Gives an unnamed temporary file a name in its folder.
int SysLinkUnnamed(int fd, const std::string& name);

// The folder part of "dir/name" with its slash ("" for a bare name).
std::string FolderOf(const std::string& fileName);
// The folder to open or scan for "dir/name".
std::string FolderPath(const std::string& fileName);
std::string BaseOf(const std::string& fileName);
bool SameInode(const struct stat& a, const struct stat& b);
// Creating a file in a folder that does not exist is "path not found", not "file not found";
// the second line says which folder is missing.
[[noreturn]] void RaiseCreateError(int errnoValue, const std::string& target);
// A folder where the file should be: access denied, and why.
[[noreturn]] void RaiseIsFolder(const std::string& name);

// The save temporaries (FileReplace.cpp and FileReplaceSystem.h): a new token for the files of one
// save; the name of `target`'s temporary of `role` ("tmp", "new", "old", "none", "keep"); a
// temporary this process is writing, which its own scan leaves alone; and the clean-up of the
// temporaries whose owners are gone, with `now` the folder's own clock.
std::string NewToken();
std::string TemporaryName(const std::string& target, const std::string& token, const char* role);
void MarkLive(int fd, bool live);
void RemoveStaleTemporaries(const std::string& folder, time_t now);
