// The application's style: the style Qt chose, with nothing of the window's start waiting for
// Qt's image plugins, and every picture as that style draws it.
#include "platform/widgets/ApplicationStyle.h"
#include "tests/support/QtTestSupport.h"

#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmapCache>
#include <QStyleFactory>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The image plugins of Qt that this process has loaded (Linux: its memory map names them).
bool ImagePluginLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

QImage Picture(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

} // namespace

// A main window with a menu bar and a group box, as the program's, is made and painted without
// loading an image plugin (Qt's style would load them all to read two pictures of its own);
// the group box's frame and the icon of the menu bar's button for menus that do not fit are
// the pictures the style draws when it reads them itself.
TEST(ApplicationStyle, TheWindowStartsWithoutImagePluginsAndDrawsAsItsStyle) {
    TestApp();
    ASSERT_TRUE(QFile::exists(QStringLiteral("/proc/self/maps"))) << "Linux only";
    ASSERT_FALSE(ImagePluginLoaded());
    const auto* style = qobject_cast<const QProxyStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name().toStdString(), "fusion");
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
    auto* box = new QGroupBox(QStringLiteral("受信データ"));
    window.setCentralWidget(box);
    window.resize(200, 120);
    const QImage first = Picture(window);
    const QIcon extension =
        QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    EXPECT_FALSE(ImagePluginLoaded());

    // Fusion as Qt makes it, reading its pictures itself.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPixmapCache::clear();
    EXPECT_EQ(Picture(window), first);
    const QIcon fusionExtension = fusion->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    for (const int size : {16, 32})
        EXPECT_EQ(extension.pixmap(size).toImage(), fusionExtension.pixmap(size).toImage()) << size;
    EXPECT_FALSE(extension.isNull());
}
