#include "platform/ConfigFile.h"

#include "platform/XdgFolders.h"

std::string ConfigFilePath() {
    const std::string folder = XdgBaseFolder("XDG_CONFIG_HOME", ".config");
    return folder.empty() ? std::string() : folder + "/torvex/torvex.conf";
}

std::unique_ptr<QSettings> OpenConfigFile() {
    // Without a home folder (no file name) the settings are not kept: a shared folder such as
    // /tmp would mix the settings of every user.
    return std::make_unique<QSettings>(QString::fromStdString(ConfigFilePath()),
                                       QSettings::IniFormat);
}
