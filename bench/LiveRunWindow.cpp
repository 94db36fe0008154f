// live_run_window: one run of the main window on a port given as a device path, for
// bench/live_view_figures, which measures its CPU time against torvex-run's. The count box
// gets COUNT (values = 10 × COUNT) at a 10 ms interval; with "graph" the graph window is open,
// with "us" the run is in the microsecond mode at 1 ms. Ends when the run has ended.
#include "app/MainForm.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Guard.h"
#include "platform/widgets/QtOperatorDialogs.h"
#include "platform/widgets/SpinEdit.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: live_run_window DEVICE COUNT [graph] [us]\n");
        return 2;
    }
    setenv("TORVEX_COM1", argv[1], 1);
    const int count = std::atoi(argv[2]);
    bool graph = false;
    bool microseconds = false;
    for (int i = 3; i < argc; ++i) {
        graph = graph || std::string(argv[i]) == "graph";
        microseconds = microseconds || std::string(argv[i]) == "us";
    }
    TApplication application(argc, argv);
    QtOperatorDialogs dialogs;
    const ScopedGuardDialogs errorBoxes(dialogs);
    TForm1 form(dialogs);
    dialogs.SetOwner(&form);
    form.show();
    if (microseconds) {
        form.RadioButton1->click();
        form.SpinEdit2->SetValue(10); // × 100 µs
    } else {
        form.SpinEdit2->SetValue(1);
    }
    form.SpinEdit1->SetValue(count);
    if (graph)
        form.Graph1Click();
    QTimer::singleShot(500, &form, [&] {
        form.Button1->click();
        std::printf("%d\n", form.Run.SampleCount);
        form.Run.DataSaved = true;
        QTimer::singleShot(0, &form, [&] { TApplication::quit(); });
    });
    TApplication::exec();
    return 0;
}
