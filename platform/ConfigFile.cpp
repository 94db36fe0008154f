#include "platform/ConfigFile.h"

#include <cstdlib>

std::string ConfigFilePath() {
    std::string folder;
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        folder = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        folder = std::string(home) + "/.config";
    else
        folder = "/tmp";
    return folder + "/torvex/torvex.conf";
}

std::unique_ptr<QSettings> OpenConfigFile() {
    return std::make_unique<QSettings>(QString::fromStdString(ConfigFilePath()),
                                       QSettings::IniFormat);
}
