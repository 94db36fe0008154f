#include "platform/widgets/SvgDevice.h"

#include <QRect>
#include <QSvgGenerator>

std::unique_ptr<QPaintDevice> OpenSvgDevice(const QString& path, QSize size, const QString& title,
                                            const QString& description) {
    auto svg = std::make_unique<QSvgGenerator>();
    svg->setFileName(path);
    svg->setSize(size);
    svg->setViewBox(QRect(QPoint(0, 0), size));
    svg->setResolution(96);
    svg->setTitle(title);
    svg->setDescription(description);
    return svg;
}

bool SvgAvailable() {
    return true;
}
