#include "platform/widgets/Application.h"

#include "platform/widgets/AppTitle.h"
#include "platform/widgets/Guard.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    SetApplicationTitle(ApplicationTitleFromPath(applicationFilePath()));
    // The display name stays unset: Qt would append it to every window caption.
    setApplicationName(ApplicationTitle());
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}
