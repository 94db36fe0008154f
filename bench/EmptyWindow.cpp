// The smallest Qt Widgets program with a window: the yardstick for the start-up time and memory
// of the real program in bench/fresh_process_figures.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("empty");
    window.resize(640, 480);
    window.show();
    return application.exec();
}
