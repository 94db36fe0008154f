// The program's settings file, $XDG_CONFIG_HOME/torvex/torvex.conf ($HOME/.config when the
// variable is unset; empty without a home folder). The path is looked up on every use, so a test
// that points XDG_CONFIG_HOME at a folder of its own never touches the operator's file.
#pragma once

#include <QSettings>
#include <memory>
#include <string>

std::string ConfigFilePath();

// The settings file opened for reading and writing; written back when the object goes.
std::unique_ptr<QSettings> OpenConfigFile();

// Writes `file` out now. Gives back "" when it is on disk (or when, without a home folder, no
// settings are kept), otherwise the notice for the operator: the file could not be written
// (a read-only or full folder, a folder that cannot be made) and why.
std::string WriteConfigFile(QSettings& file);
