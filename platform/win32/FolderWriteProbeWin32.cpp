// Windows has no nameless files: a temporary file is written there and removed again.
#include "platform/FolderWriteProbe.h"

#include <QDir>
#include <QTemporaryFile>

std::string WhyFolderCannotBeWritten(const std::string& folder) {
    const QString path = QString::fromStdString(folder);
    if (!QDir(path).exists())
        return "フォルダーがありません";
    QTemporaryFile file(path + "/.torvex-probe-XXXXXX");
    if (!file.open())
        return file.errorString().toStdString();
    const QByteArray block(4096, ' ');
    if (file.write(block) != block.size() || !file.flush())
        return file.errorString().toStdString();
    return {};
}
