// A main window that shows one label of Japanese text: the second yardstick of
// bench/fresh_process_figures, for a window that must find, open and measure a Japanese font
// before it is shown, which the empty window never does.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle("label");
    window.setCentralWidget(new QLabel(QString::fromUtf8("測定開始"), &window));
    window.resize(479, 386);
    window.show();
    return application.exec();
}
