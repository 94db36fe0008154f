#include "app/ProgramIcon.h"
#include "tests/support/QtTestSupport.h"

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
