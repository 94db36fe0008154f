// Counts the paint events a widget receives, for tests of what a change repaints.
#pragma once

#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QWidget>

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// Counts the updates of a window: each paints what changed since the last one and sends it to
// the screen in one go.
class UpdateCounter : public QObject {
public:
    explicit UpdateCounter(QWidget* window) { window->installEventFilter(this); }
    int updates = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        updates += event->type() == QEvent::UpdateRequest;
        return false;
    }
};

// What the screen holds of a widget: its rectangle of its window's backing store, as the last
// updates left it (on the offscreen platform, whose backing store is an image).
inline QImage OnScreen(QWidget* widget) {
    QWidget* window = widget->window();
    const auto* store = dynamic_cast<QImage*>(window->backingStore()->paintDevice());
    if (store == nullptr)
        return {};
    return store->copy(QRect(widget->mapTo(window, QPoint()), widget->size()))
        .convertToFormat(QImage::Format_RGB32);
}

// The widget painted anew, to compare with what the screen holds.
inline QImage PaintedAnew(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}
