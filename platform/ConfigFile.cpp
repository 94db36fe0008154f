#include "platform/ConfigFile.h"

#include "platform/FolderWriteProbe.h"
#include "platform/XdgFolders.h"

#include <QDir>
#include <QFileInfo>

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

std::string WriteConfigFile(QSettings& file) {
    if (file.fileName().isEmpty())
        return {};
    file.sync();
    if (file.status() == QSettings::NoError)
        return {};
    const std::string path = file.fileName().toStdString();
    QString folder = QFileInfo(file.fileName()).absolutePath();
    QDir().mkpath(folder);
    // A folder that could not be made: why the nearest folder above it takes nothing new (a
    // read-only config folder), rather than that the settings' folder is not there.
    while (!QFileInfo::exists(folder) && !QDir(folder).isRoot())
        folder = QFileInfo(folder).absolutePath();
    std::string why = WhyFolderCannotBeWritten(folder.toStdString());
    if (why.empty())
        why = "書き込みに失敗しました";
    return "設定ファイル (" + path + ") を書き込めません: " + why +
           "\n設定の変更は、次に起動したときには元に戻っています。";
}
