// Shared by the text files of Windows (TextFileWin32.cpp, FileReplaceWin32.cpp).
#pragma once

#include "platform/FileReplaceSystem.h"
#include "platform/TextFileInternal.h"

#include <string>
#include <vector>

bool IsSeparator(char c);
// The errno value of the last Win32 error.
int LastErrno();
// The token of a save temporary's name ("" for another name).
std::string TokenOf(const std::string& temporaryName);
