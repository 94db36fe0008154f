/*
 * Derives the application's title from the executable's file name and keeps it for the process.
 * The first read stores it unless a title was set before; a later set replaces it.
 */
#include "platform/widgets/AppTitle.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <optional>

namespace {

std::optional<QString>& StoredTitle() {
    static std::optional<QString> title;
    return title;
}

QString RunningExecutablePath() {
    // applicationFilePath() needs the application object; before that exists, the path comes from
    // the kernel's link to the running executable.
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

} // namespace

QString ApplicationTitleFromPath(const QString& executablePath) {
    QString name = executablePath.mid(executablePath.lastIndexOf(u'/') + 1);
    // The first dot counts: "/opt/Data.v2.bin" gives "Data", and ".tool" gives an empty title.
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    // The first character may be a surrogate pair; it keeps its case whole.
    const qsizetype firstLength = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(firstLength) + name.mid(firstLength).toLower();
}

QString ApplicationTitle() {
    if (!StoredTitle())
        StoredTitle() = ApplicationTitleFromPath(RunningExecutablePath());
    return *StoredTitle();
}

void SetApplicationTitle(const QString& title) {
    StoredTitle() = title;
}
