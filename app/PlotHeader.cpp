#include "app/PlotHeader.h"

#include <algorithm>

std::vector<QRect> FlowHeader(const QStringList& texts, const QFontMetrics& metrics, int left,
                              int right, int top, int gap) {
    std::vector<QRect> rects;
    const int line = metrics.height();
    const int room = std::max(right - left, 1);
    int x = left;
    int y = top;
    for (const QString& text : texts) {
        // The advance is rounded to whole pixels, and eliding compares the text's fractional
        // width: one pixel more keeps a text that fits from being cut short.
        const int width = std::min(metrics.horizontalAdvance(text) + 1, room);
        if (x > left && x + width > right) {
            x = left;
            y += line + 2;
        }
        rects.emplace_back(x, y, width, line);
        x += width + gap;
    }
    return rects;
}

int FlowHeight(const std::vector<QRect>& rects, int top, int lineHeight) {
    int bottom = top + lineHeight;
    for (const QRect& rect : rects)
        bottom = std::max(bottom, rect.bottom() + 1);
    return bottom - top;
}
