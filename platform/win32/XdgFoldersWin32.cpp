// The base folders on Windows: the user's profile folder and the local application-data
// folder that Qt names for this system. A variable that holds an absolute path still wins, so
// that tests and scripts can point the program elsewhere.
#include "platform/XdgFolders.h"

#include <QDir>
#include <QStandardPaths>
#include <cstdlib>

std::string HomeFolder() {
    return QDir::homePath().toStdString();
}

std::string XdgBaseFolder(const char* variable, const char* underHome) {
    if (const char* set = std::getenv(variable); set != nullptr && QDir::isAbsolutePath(set))
        return QDir::fromNativeSeparators(QString::fromLocal8Bit(set)).toStdString();
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    // XDG_CONFIG_HOME and XDG_DATA_HOME both stand for the local application-data folder.
    (void)underHome;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return folder.isEmpty() ? home + "/" + underHome : folder.toStdString();
}
