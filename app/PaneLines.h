// Lists lines at the end of the received-values pane, beyond the reach of the pane's undo. While
// the pane follows the newest line, each live update lays out the line it lists and the one before
// it and draws the last few lines again at once; Qt's text layout throws away what it shaped once a
// line is laid out, and shapes it again to draw it. The last lines keep what was shaped until they
// have been drawn, and the lines before them let it go at their next drawing, so that the pane's
// memory stays that of its text.
#pragma once

class QPlainTextEdit;
class QString;

// The lines at the end of the pane that keep their shaped text.
inline constexpr int kPaneLinesKeptShaped = 2;

void ListInPane(QPlainTextEdit& pane, const QString& lines);
