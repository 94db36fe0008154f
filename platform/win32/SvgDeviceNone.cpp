// The Windows build without Qt's SVG module: no SVG drawings.
#include "platform/widgets/SvgDevice.h"

std::unique_ptr<QPaintDevice> OpenSvgDevice(const QString&, QSize, const QString&, const QString&) {
    return nullptr;
}

bool SvgAvailable() {
    return false;
}
