#include "app/ProgramIcon.h"

#include <QImageReader>
#include <QPixmap>

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // Read as the PNG files they are: a reader left to find the format by itself loads
        // every image plugin of the system first (GIF, ICO, JPEG, SVG and the SVG library),
        // to ask each whether it reads "png".
        QImageReader reader(QStringLiteral(":/icons/torvex-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}
