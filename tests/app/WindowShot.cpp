// torvex-window-shot: the picture of the main window after a run for the README. It runs one
// measurement against the simulated instrument and saves what the screen shows of the window.
// With a mode (ms or us) and a second file it takes the main window and the graph window in
// the middle of a run on a line paced at 9600 bit/s instead, to show the run's progress.
#include "app/MainForm.h"
#include "app/PlotWindow.h"
#include "instrument/SimulatedInstrument.h"
#include "measurement/NumText.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Guard.h"
#include "platform/widgets/QtOperatorDialogs.h"
#include "platform/widgets/SpinEdit.h"

#include <QComboBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const bool during = argc == 4;
    if (argc != 2 && !during) {
        std::fprintf(stderr, "usage: torvex-window-shot OUTPUT.png [ms|us GRAPH.png]\n");
        return 2;
    }
    const bool microsecond = during && std::string(argv[2]) == "us";
    TApplication application(argc, argv);
    InitNumberLocale();

    InstrumentOptions options;
    options.fast = !during;
    options.lineRate = during ? 9600 : 0;
    options.decimals = 1;
    SimulatedInstrument instrument(options);
    instrument.Start();
    setenv("TORVEX_COM1", instrument.SlavePath().c_str(), 1);

    QtOperatorDialogs dialogs;
    const ScopedGuardDialogs errorBoxes(dialogs);
    TForm1 form(dialogs);
    dialogs.SetOwner(&form);
    form.show();

    // A short run at 10 ms intervals with a speed, so that every read-out has a value.
    form.SpinEdit2->SetValue(1);
    form.SpinEdit1->SetValue(30);
    form.SpinEdit3->SetValue(-99);
    form.ComboBox1->setCurrentIndex(form.ComboBox1->findText(QStringLiteral("0.1")));
    emit form.ComboBox1->activated(form.ComboBox1->currentIndex());

    int result = 1;
    if (during) {
        // 300 values at 10 ms, or 600 values sampled at 1000 μs and then sent at the line rate.
        if (microsecond) {
            form.RadioButton1->setChecked(true);
            form.SpinEdit2->SetValue(100);
            form.SpinEdit1->SetValue(60);
        } else {
            form.SpinEdit1->SetValue(30);
            form.SpinEdit3->SetValue(0);
        }
        form.Graph1Click();
        QTimer::singleShot(300, &form, [&] {
            QTimer::singleShot(microsecond ? 2500 : 1800, &form, [&] {
                const QPixmap shot = form.screen()->grabWindow(form.winId());
                const QPixmap graph = form.screen()->grabWindow(form.Graph()->winId());
                result = shot.save(QString::fromLocal8Bit(argv[1]), "PNG") &&
                                 graph.save(QString::fromLocal8Bit(argv[3]), "PNG")
                             ? 0
                             : 1;
                form.Button2->click();
            });
            form.Button1->click();
            form.Run.DataSaved = true;
            form.close();
        });
        TApplication::exec();
        instrument.Stop();
        return result;
    }
    QTimer::singleShot(200, &form, [&] {
        form.Button1->click();
        // Let the last paint of the run reach the screen before it is read back.
        QTimer::singleShot(300, &form, [&] {
            const QPixmap shot = form.screen()->grabWindow(form.winId());
            result = shot.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
            form.Run.DataSaved = true;
            form.close();
        });
    });
    TApplication::exec();
    instrument.Stop();
    return result;
}
