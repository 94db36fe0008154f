// File-name rules of the run-time library on native paths ("/" separates folders): byte-wise
// and case-sensitive, so ".CSV" is a different extension from ".csv".
#pragma once

#include <string>

// The part of `name` from its last "." on, when that period comes after the last "/";
// otherwise the name has no extension and the result is empty.
std::string ExtractFileExt(const std::string& name);

// `name` cut before its extension's period, followed by `extension`; a name without an
// extension gets `extension` appended.
std::string ChangeFileExt(const std::string& name, const std::string& extension);
