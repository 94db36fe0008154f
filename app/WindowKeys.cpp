/*
 * Ties closing and help keys to a window, and separately restores activation and focus after a
 * command. A FocusReturn must be constructed before the command opens its dialogs, since it
 * samples the active window then and acts on it in its destructor.
 */
#include "app/WindowKeys.h"

#include <QApplication>
#include <QKeySequence>
#include <QShortcut>

void AddWindowKeys(QWidget* window, QWidget* helpOwner, void (*showHelp)(QWidget* owner)) {
    QList<QKeySequence> closeKeys = {QKeySequence(Qt::Key_Escape),
                                     QKeySequence(Qt::CTRL | Qt::Key_W)};
    // Two shortcuts of one key in one window would block each other.
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Close))
        if (!closeKeys.contains(keys))
            closeKeys.append(keys);
    for (const QKeySequence& keys : closeKeys) {
        auto* shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), window);
    help->setContext(Qt::WindowShortcut);
    // The QPointer turns null if the owner is destroyed first; the help then falls back to
    // `window`, which outlives the connection as its context object.
    const QPointer<QWidget> owner = helpOwner;
    QObject::connect(help, &QShortcut::activated, window,
                     [owner, window, showHelp] { showHelp(owner ? owner.data() : window); });
}

FocusReturn::FocusReturn()
    : window_(QApplication::activeWindow()), focus_(QApplication::focusWidget()) {}

FocusReturn::~FocusReturn() {
    if (window_.isNull() || !window_->isVisible() || QApplication::activeModalWidget() != nullptr)
        return;
    window_->raise();
    window_->activateWindow();
    // The control may have been deleted or moved to another window meanwhile.
    if (!focus_.isNull() && focus_->window() == window_)
        focus_->setFocus(Qt::OtherFocusReason);
}
