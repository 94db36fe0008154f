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
// The names of the save temporaries in `folder`.
std::vector<std::string> TemporariesOf(const std::string& folder);
// Puts the finished temporary `from` in place of `to`; an existing `to` is kept as `backup`
// when one is named. False with the system's error set.
bool PutInPlace(const std::string& from, const std::string& to, const std::string& backup);
