// The size of the frame that the window manager will put around a window, asked before the
// window is shown, so that a window can be given its outer size without being resized on the
// screen afterwards.
#pragma once

#include <QMargins>
#include <chrono>

class QWindow;

// Asks the window manager for the frame extents of `window` (created, not yet shown) and waits
// up to `wait` for the answer. Null margins when there is no X11 window manager that answers
// (offscreen, Wayland, no window manager).
QMargins RequestFrameExtents(QWindow* window,
                             std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
