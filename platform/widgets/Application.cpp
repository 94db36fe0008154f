#include "platform/widgets/Application.h"

#include "platform/widgets/AppTitle.h"
#include "platform/widgets/Guard.h"

#include <QLibraryInfo>
#include <QTranslator>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    SetApplicationTitle(ApplicationTitleFromPath(applicationFilePath()));
    // The display name stays unset: Qt would append it to every window caption.
    setApplicationName(ApplicationTitle());
    // The whole window is Japanese, so Qt's own texts (the file dialog, context menus, button
    // texts) are Japanese too, whatever the system's language.
    auto* translator = new QTranslator(this);
    if (translator->load(QStringLiteral("qtbase_ja"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
    else
        delete translator;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}
