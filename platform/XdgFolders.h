// The base folders of the XDG layout that the program keeps its files under.
#pragma once

#include <string>

// $HOME, or the user's home folder in the password database when HOME is unset or empty;
// empty when neither names one.
std::string HomeFolder();

// $variable when it holds an absolute path (a relative one is invalid and ignored), else
// HomeFolder()/underHome; empty when neither is usable.
std::string XdgBaseFolder(const char* variable, const char* underHome);
