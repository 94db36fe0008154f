// The program's UTF-8 texts and paths as the wide strings of the Win32 calls, and back.
#pragma once

#include <string>

std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);
// The errno value that stands for a Win32 error code (ENOENT for ERROR_FILE_NOT_FOUND, ENOSPC
// for a full disk, EACCES for access denied or a file in use, ...; EIO for the rest).
int ErrnoFromWin32(unsigned long error);
