// The header line(s) of the graph above the plot: the count, the statistics and the readout
// under the mouse, laid out left to right and wrapped onto more lines where the window is
// narrow, so that no two texts ever overlap.
#pragma once

#include <QFontMetrics>
#include <QRect>
#include <QStringList>
#include <vector>

// The rectangles of `texts` in order, from `left` to `right` starting at `top`, `gap` pixels
// apart, a new line where the next text would pass `right`; a text wider than the whole line
// gets the whole line (the caller elides it).
std::vector<QRect> FlowHeader(const QStringList& texts, const QFontMetrics& metrics, int left,
                              int right, int top, int gap);

// The height that the rectangles take, from `top`; one line when there are none.
int FlowHeight(const std::vector<QRect>& rects, int top, int lineHeight);
