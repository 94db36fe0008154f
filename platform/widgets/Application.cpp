#include "platform/widgets/Application.h"

#include "platform/widgets/AppTitle.h"
#include "platform/widgets/ApplicationStyle.h"
#include "platform/widgets/Guard.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <utility>

namespace {

// Under X, Qt sends what it has painted through shared memory, and before it paints over an
// area it has just sent it waits for the X server to answer a request, so that the server is
// done reading it. The window's repaints during a run are small (the count, a line of the
// pane), and each one would cost that round trip; sent inside the request, they cost none.
// Qt reads the setting when it connects to the display; a QT_XCB_NO_MITSHM of the user's is
// left as it is, and programs started from this one do not inherit ours.
bool sharedMemoryOffByUs = false;

int& BeforeDisplay(int& argc) {
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
        qputenv("QT_XCB_NO_MITSHM", "1");
        sharedMemoryOffByUs = true;
    }
    return argc;
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(BeforeDisplay(argc), argv) {
    if (std::exchange(sharedMemoryOffByUs, false))
        qunsetenv("QT_XCB_NO_MITSHM");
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
    InstallApplicationStyle();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}
