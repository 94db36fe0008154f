#include "app/ProgramIcon.h"
#include "tests/support/QtTestSupport.h"

#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

TEST(ProgramIcon, HasEverySizeDrawnAndNotBlank) {
    TestApp();
    const QIcon icon = ProgramIcon();
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        ASSERT_EQ(image.size(), QSize(size, size)) << size;
        // The frame's colour at the edge and the paper's at the middle: a picture, not a blank.
        EXPECT_NE(image.pixelColor(size / 2, 2), image.pixelColor(size / 2, size / 2)) << size;
    }
}

#ifdef __linux__
// Making the icon loads none of the system's image plugins (the libraries mapped into the
// process show it), which the start of the window would pay for in time and memory.
TEST(ProgramIcon, LoadsNoImagePlugin) {
    TestApp();
    const QIcon icon = ProgramIcon();
    ASSERT_FALSE(icon.isNull());
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("/imageformats/")) << mapped.toStdString();
}
#endif
