#include "platform/ConfigFile.h"

#include "platform/Exceptions.h"
#include "platform/TextFile.h"
#include "platform/XdgFolders.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Why nothing can be written into `folder`, as the system tells a file of about the settings'
// size; 0 when such a file can be written there after all.
int WhyFolderCannotBeWritten(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const std::string block(4096, ' ');
    int error = 0;
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
        error = errno != 0 ? errno : ENOSPC;
    else if (::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    return error;
}

} // namespace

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
    const std::string folder = QFileInfo(file.fileName()).absolutePath().toStdString();
    QDir().mkpath(QString::fromStdString(folder));
    const int error = WhyFolderCannotBeWritten(folder);
    const std::string why = error == EROFS ? "読み取り専用の場所です"
                            : error != 0   ? EInOutError::MessageFor(InOutErrorCode(error))
                                           : "書き込みに失敗しました";
    return "設定ファイル (" + path + ") を書き込めません: " + why +
           "\n設定の変更は、次に起動したときには元に戻っています。";
}
