// The application object: takes its title from the executable and catches, as a last line
// of defence, any error that a handler lets escape into Qt's event delivery.
#pragma once

#include <QApplication>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    // Reports an escaping error in the standard error box (silent for EAbort) instead of
    // letting it unwind through Qt's event loop.
    bool notify(QObject* receiver, QEvent* event) override;
};
