// Helpers for windows laid out in pixels at 96 dots per inch: scaling to the screen, the
// window fonts, the default button that Enter presses and the work that waits for a window's
// first picture.
#pragma once

#include <QFont>
#include <QRect>
#include <QStringList>
#include <chrono>
#include <functional>

class QPushButton;
class QWidget;

// A length of the 96 dpi layout on this screen.
int Scale96(int pixels);
QRect Scale96(const QRect& rect);

// Places a control at its position and size of the 96 dpi layout.
void PlaceControl(QWidget* control, int left, int top, int width, int height);

// A font of the first installed family of `families` (falling back to a sans font) whose
// characters are `pixelHeight` pixels high at 96 dpi.
QFont DesignFont(const QStringList& families, int pixelHeight);

// The main window's font: "ＭＳ Ｐゴシック", else IPA P Gothic, 12 pixels at 96 dpi.
QFont FormFont();
// Gives `form` the main window's font; every control without a font of its own inherits it.
void ApplyFormFont(QWidget* form);

// Makes `button` the default button of `form`, a window that is not a dialog: Enter that no
// control uses itself (a spin box, a line edit, a radio button) presses it, while Enter on a
// focused push button presses that button. Dialogs have this built in.
void SetDefaultButton(QWidget* form, QPushButton* button);

// Runs `then` once, as soon as `window` has been painted for the first time and that picture
// has gone to the screen, or after `latest` if the window has not been painted by then (one
// that starts minimised): what the first picture does not need waits for it.
void AfterFirstPaint(QWidget* window, std::chrono::milliseconds latest, std::function<void()> then);
