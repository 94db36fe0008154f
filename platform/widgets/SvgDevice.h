// The paint device of an SVG drawing: a paint engine of our own that writes SVG 1.1 with
// nothing but Qt Gui, so every build has it.
#pragma once

#include <QPaintDevice>
#include <QSize>
#include <QString>
#include <memory>

// A device that writes what is painted on it to `path` as an SVG 1.1 drawing at 96 dpi: one user
// unit is one pixel, the view box is `size`, the drawing carries `title` and `description`.
// QPainter::begin fails when the file cannot be created; QPainter::end writes it in one go and
// fails when it cannot be written (nothing half-written is left under `path`).
// Drawn: paths, lines, polylines, polygons, rectangles, ellipses, images (as PNG), text (as text
// elements with the font's family, size, weight and style); pens with their width, colour,
// dashes, caps and joins; solid brushes; transforms; clipping. Brushes other than solid colours
// are drawn in their colour.
std::unique_ptr<QPaintDevice> OpenSvgDevice(const QString& path, QSize size, const QString& title,
                                            const QString& description);
// Every build writes SVG drawings.
bool SvgAvailable();
