#include "platform/ConfigFile.h"

#include "platform/XdgFolders.h"

std::string ConfigFilePath() {
    std::string folder = XdgBaseFolder("XDG_CONFIG_HOME", ".config");
    if (folder.empty())
        folder = "/tmp";
    return folder + "/torvex/torvex.conf";
}

std::unique_ptr<QSettings> OpenConfigFile() {
    return std::make_unique<QSettings>(QString::fromStdString(ConfigFilePath()),
                                       QSettings::IniFormat);
}
