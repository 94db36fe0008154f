// Windows places a window by its outer frame itself: nothing to ask before it is shown.
#include "platform/widgets/FrameExtents.h"

QMargins RequestFrameExtents(QWindow*, std::chrono::milliseconds) {
    return {};
}
