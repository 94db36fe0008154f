// The application's style: the one Qt chose (the system's, or -style), with the icon of the
// button for menus that do not fit made when it is first drawn. Qt asks the style for that
// icon whenever it makes a menu bar, and the style reads it from image files in a way that
// first loads every image plugin of the system (on Linux GIF, ICO, JPEG and SVG with Qt's SVG
// library: some 4 M instructions and 0.4 MB before the window's first picture), for a button
// that shows only when the window is too narrow for its menus.
#pragma once

#include <QProxyStyle>

class TApplicationStyle final : public QProxyStyle {
public:
    // Takes `base`, the style that draws everything.
    explicit TApplicationStyle(QStyle* base);

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

// Gives the application the style of Qt's choice in a TApplicationStyle.
void InstallApplicationStyle();
