// Saves what the Windows desktop shows as a PNG file, through the system's own screen copy
// (Qt's grab of the screen is a GDI copy on Windows): the picture of the window that the tests
// under Wine look at.
//   screen_grab.exe FILE.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 2)
        return 2;
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    return !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
