#include "platform/widgets/ApplicationStyle.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <QPointer>
#include <QStyleFactory>
#include <QWidget>
#include <optional>

namespace {

// A standard icon of a style, asked of it when the icon is first drawn or measured.
class DeferredStandardIcon final : public QIconEngine {
public:
    DeferredStandardIcon(const QStyle* style, QStyle::StandardPixmap which, const QWidget* widget)
        // Only their const members are called; QPointer keeps no pointer to const.
        : style_(const_cast<QStyle*>(style)), which_(which), widget_(const_cast<QWidget*>(widget)) {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return Icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Icon().availableSizes(mode, state);
    }
    bool isNull() override { return Icon().isNull(); }
    QString key() const override { return QStringLiteral("DeferredStandardIcon"); }
    QIconEngine* clone() const override { return new DeferredStandardIcon(*this); }

private:
    const QIcon& Icon() {
        if (!icon_)
            icon_ = style_ ? style_->standardIcon(which_, nullptr, widget_) : QIcon();
        return *icon_;
    }

    QPointer<QStyle> style_;
    QStyle::StandardPixmap which_;
    QPointer<QWidget> widget_;
    std::optional<QIcon> icon_;
};

// Qt's key of a pixmap read from a file in its pixmap cache: the path, the time of the last
// change and the size, in hexadecimal a byte at a time from the lowest, low digit first.
template <class T> QString HexBytes(T value) {
    static constexpr char digits[] = "0123456789abcdef";
    QString text;
    for (size_t i = 0; i < sizeof(T); ++i) {
        const auto byte = static_cast<unsigned>((value >> (8 * i)) & 0xff);
        text += QLatin1Char(digits[byte & 0xf]);
        text += QLatin1Char(digits[byte >> 4]);
    }
    return text;
}

QString PixmapCacheKey(const QFileInfo& file) {
    constexpr unsigned kPixmapType = 0;
    return QStringLiteral("qt_pixmap") + file.absoluteFilePath() +
           HexBytes(static_cast<unsigned>(file.lastModified().toSecsSinceEpoch())) +
           HexBytes(static_cast<quint64>(file.size())) + HexBytes(kPixmapType);
}

// Fusion draws the frame of every group box from a picture of Qt's, which it reads the first
// time as a file of a format to find out: Qt then loads every image plugin of the system to
// ask each whether it reads PNG, in the middle of the window's first paint. Read here as the
// PNG it is and put in the pixmap cache under the key Fusion's read looks for, the picture is
// the same and no plugin is loaded. Should Qt's key ever differ, Fusion reads it as before.
void CacheFusionGroupBoxFrame() {
    const QFileInfo file(
        QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png"));
    if (!file.exists())
        return;
    QImageReader reader(file.filePath(), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (!image.isNull())
        QPixmapCache::insert(PixmapCacheKey(file), QPixmap::fromImage(image));
}

} // namespace

TApplicationStyle::TApplicationStyle(QStyle* base) : QProxyStyle(base) {}

QIcon TApplicationStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                      const QWidget* widget) const {
    // Only the buttons for what does not fit, asked without an option (menu and tool bars).
    const bool extension = standardIcon == SP_ToolBarHorizontalExtensionButton ||
                           standardIcon == SP_ToolBarVerticalExtensionButton;
    if (!extension || option != nullptr)
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    return QIcon(new DeferredStandardIcon(baseStyle(), standardIcon, widget));
}

void InstallApplicationStyle() {
    const QString name = QApplication::style()->name();
    if (QStyle* base = QStyleFactory::create(name))
        QApplication::setStyle(new TApplicationStyle(base));
    if (name.compare(QLatin1String("Fusion"), Qt::CaseInsensitive) == 0)
        CacheFusionGroupBoxFrame();
}
