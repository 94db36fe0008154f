/*
 * Keeps a single help window, built on the first request and reused afterwards, that shows the
 * help pages in a text browser with contents and back buttons. A QPointer in a function static
 * refers to it, so the pointer turns null by itself when the owner destroys the window, and the
 * next request builds a new one.
 */
#include "app/HelpViewer.h"

#include "app/WindowKeys.h"
#include "platform/widgets/Forms.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>

namespace {

class HelpWindowImpl : public QWidget {
public:
    explicit HelpWindowImpl(QWidget* owner) : QWidget(owner, Qt::Window) {
        setObjectName("HelpWindow");
        setWindowTitle(QStringLiteral("TORVEX ヘルプ"));
        setFont(FormFont());
        resize(Scale96(560), Scale96(480));

        auto* contents = new QPushButton(QStringLiteral("目次(&C)"), this);
        auto* back = new QPushButton(QStringLiteral("戻る(&B)"), this);
        browser_ = new QTextBrowser(this);
        browser_->setObjectName("HelpBrowser");
        browser_->setOpenExternalLinks(false);
        // backwardAvailable reports only later changes, so the button's starting state is set
        // here.
        back->setEnabled(false);
        connect(contents, &QPushButton::clicked, this, &HelpWindowImpl::ShowContents);
        connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
        connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);

        auto* buttons = new QHBoxLayout;
        buttons->addWidget(contents);
        buttons->addWidget(back);
        buttons->addStretch();
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(buttons);
        layout->addWidget(browser_);
        AddWindowKeys(this, owner, ShowHelpContents);
    }

    void ShowContents() {
        // On the contents page already, the source is not set again and the page only scrolls to
        // its top.
        if (browser_->source() != HelpContentsUrl())
            browser_->setSource(HelpContentsUrl());
        browser_->verticalScrollBar()->setValue(0);
    }

private:
    QTextBrowser* browser_ = nullptr;
};

QPointer<HelpWindowImpl>& TheHelpWindow() {
    static QPointer<HelpWindowImpl> window;
    return window;
}

} // namespace

QUrl HelpContentsUrl() {
    return QUrl(QStringLiteral("qrc:/help/index.html"));
}

void ShowHelpContents(QWidget* owner) {
    QPointer<HelpWindowImpl>& window = TheHelpWindow();
    if (window.isNull())
        window = new HelpWindowImpl(owner);
    window->ShowContents();
    window->show();
    window->raise();
    window->activateWindow();
}

void CloseHelp() {
    QPointer<HelpWindowImpl>& window = TheHelpWindow();
    // Deleting null does nothing, so this also works when help was never opened or went with its
    // owner.
    delete window.data();
    window.clear();
}

QWidget* HelpWindow() {
    return TheHelpWindow().data();
}
