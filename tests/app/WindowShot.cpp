// torvex-window-shot: the picture of the main window after a run for the README. It runs one
// measurement against the simulated instrument and saves what the screen shows of the window.
#include "app/MainForm.h"
#include "instrument/SimulatedInstrument.h"
#include "measurement/NumText.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Guard.h"
#include "platform/widgets/QtOperatorDialogs.h"
#include "platform/widgets/SpinEdit.h"

#include <QComboBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: torvex-window-shot OUTPUT.png\n");
        return 2;
    }
    TApplication application(argc, argv);
    InitNumberLocale();

    InstrumentOptions options;
    options.fast = true;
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
