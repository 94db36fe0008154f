// What the main window's layout shares with the rest of the window.
#pragma once

class QLabel;

// Caption labels keep their design width; a caption the stand-in font makes wider is condensed.
void FitCaption(QLabel* label);
