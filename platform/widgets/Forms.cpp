#include "platform/widgets/Forms.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

double ScreenDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
}

// Clicks the focused push button on Enter, or else the default one. The form owns the filter, and
// button_ turns null if the button is destroyed first.
class DefaultButtonFilter : public QObject {
public:
    DefaultButtonFilter(QWidget* form, QPushButton* button) : QObject(form), button_(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // Only Enter that the focused control passed on to the window arrives here.
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        QPushButton* target = focused != nullptr ? focused : button_.data();
        // An unusable button leaves the key unhandled, so the form still receives it.
        if (target == nullptr || !target->isEnabled() || !target->isVisible())
            return false;
        target->click();
        return true;
    }

private:
    QPointer<QPushButton> button_;
};

// Watches a window for its first paint event. The picture goes to the screen at the end of
// the same pass that paints the window and its controls, so the work runs once control is
// back in the event loop.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QWidget* window, std::chrono::milliseconds latest, std::function<void()> then)
        : QObject(window), then_(std::move(then)) {
        window->installEventFilter(this);
        QTimer::singleShot(latest, this, [this] { Run(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !queued_) {
            queued_ = true;
            QTimer::singleShot(0, this, [this] { Run(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Run() {
        if (!then_)
            return;
        parent()->removeEventFilter(this);
        const std::function<void()> then = std::exchange(then_, nullptr);
        deleteLater();
        then();
    }

    std::function<void()> then_;
    bool queued_ = false;
};

// `families` with the first one installed here in front and the others after it as they were.
// Qt takes the first family of the list that it finds either way, but each family before it
// that it does not find costs it a query of the system's fallback fonts for each script the
// font meets (on Linux some 0.5 ms each). The order is looked up once per list.
QStringList InstalledFamilyFirst(const QStringList& families) {
    static QHash<QStringList, QStringList> ordered;
    if (const auto known = ordered.constFind(families); known != ordered.constEnd())
        return *known;
    QStringList result = families;
    const auto installed = std::find_if(families.begin(), families.end(), [](const QString& name) {
        return QFontDatabase::hasFamily(name);
    });
    if (installed != families.end())
        result.move(static_cast<qsizetype>(installed - families.begin()), 0);
    ordered.insert(families, result);
    return result;
}

} // namespace

// At 120 dpi, 12 pixels become 15 and 10 become 13, since 12.5 rounds away from zero.
int Scale96(int pixels) {
    return static_cast<int>(std::lround(pixels * ScreenDpi() / 96.0));
}

QRect Scale96(const QRect& rect) {
    // Width and height are rounded on their own, so edges can shift by a pixel: at 120 dpi, left
    // 10 and width 10 end at 26, not 25.
    return {Scale96(rect.left()), Scale96(rect.top()), Scale96(rect.width()),
            Scale96(rect.height())};
}

void PlaceControl(QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(Scale96(QRect(left, top, width, height)));
}

QFont DesignFont(const QStringList& families, int pixelHeight) {
    QFont font;
    font.setFamilies(InstalledFamilyFirst(families));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(Scale96(pixelHeight));
    return font;
}

QFont FormFont() {
    return DesignFont({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                       QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック")},
                      12);
}

void ApplyFormFont(QWidget* form) {
    form->setFont(FormFont());
}

void SetDefaultButton(QWidget* form, QPushButton* button) {
    button->setDefault(true);
    // Outside a dialog the default flag alone does not make Enter press the button; the filter
    // does.
    form->installEventFilter(new DefaultButtonFilter(form, button));
}

void AfterFirstPaint(QWidget* window, std::chrono::milliseconds latest,
                     std::function<void()> then) {
    new FirstPaintWatch(window, latest, std::move(then));
}
