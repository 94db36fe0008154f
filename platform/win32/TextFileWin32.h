// Shared by the text files of Windows (TextFileWin32.cpp, FileReplaceWin32.cpp).
#pragma once

#include "platform/TextFileInternal.h"

#include <string>
#include <vector>

// The calls that tests installed with SetTextFileSystemCalls.
const TextFileSystemCalls& TextFileCalls();
bool IsSeparator(char c);
// The errno value of the last Win32 error.
int LastErrno();
// The names of the save temporaries in `folder`, sorted.
std::vector<std::string> TemporariesOf(const std::string& folder);
// The token of a save temporary's name ("" for another name), and the tokens of saves that
// this process is making: a save into the same folder leaves their temporaries alone.
std::string TokenOf(const std::string& temporaryName);
void MarkTokenLive(const std::string& token, bool live);
// Puts the finished file `from` in place of the target `to` (ReplaceFileW over an existing
// one, so that it keeps its attributes and permissions; MoveFileExW written through
// otherwise); 0, or -1 with errno set. Preceded by `beforeNameChange`, as SysRename.
int SysReplace(const std::string& from, const std::string& to);
