// The smallest Qt Widgets program with a main window: the yardstick for the start-up time and
// memory of the real program in bench/fresh_process_figures.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle("empty");
    window.resize(479, 386);
    window.show();
    return application.exec();
}
