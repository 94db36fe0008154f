// The base folders of the XDG layout that the program keeps its files under.
#pragma once

#include <string>

// $variable when it holds an absolute path (a relative one is invalid and ignored), else
// $HOME/underHome; empty when neither is usable.
std::string XdgBaseFolder(const char* variable, const char* underHome);
