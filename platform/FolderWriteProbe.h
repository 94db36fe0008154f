// Why a folder takes no file: the system's own reason, found by writing a file there.
#pragma once

#include <string>

// The reason, in the operator's words, why a file of a few kilobytes cannot be written into
// `folder` (a read-only place, access denied, a full disk, ...); empty when one can be written
// there after all.
std::string WhyFolderCannotBeWritten(const std::string& folder);
