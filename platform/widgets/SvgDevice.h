// The paint device of an SVG drawing, from Qt's SVG module where the build has it.
#pragma once

#include <QPaintDevice>
#include <QSize>
#include <QString>
#include <memory>

// A device that writes what is painted on it to `path` as SVG at 96 dpi; null where the build
// has no SVG module (the Windows build without qtsvg), so that the caller reports a failure.
std::unique_ptr<QPaintDevice> OpenSvgDevice(const QString& path, QSize size, const QString& title,
                                            const QString& description);
// False where OpenSvgDevice always gives null: the export offers no SVG.
bool SvgAvailable();
