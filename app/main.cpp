// Program start: the application object, the main window Form1 and the message loop.
#include "app/HelpViewer.h"
#include "app/MainForm.h"
#include "app/ProgramIcon.h"
#include "app/RememberedSettings.h"
#include "measurement/NumText.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Guard.h"
#include "platform/widgets/QtOperatorDialogs.h"

#include <QTimer>
#include <clocale>

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TApplication::setWindowIcon(ProgramIcon());
    // The decimal separator of the number texts follows the regional settings.
    std::setlocale(LC_ALL, "");
    InitDecimalSeparator();

    QtOperatorDialogs dialogs;
    const ScopedGuardDialogs errorBoxes(dialogs);
    int result = 0;
    {
        TForm1 Form1(dialogs);
        // The settings of the last session; without a settings file the start is the plain one.
        if (HasRememberedSettings())
            Form1.Restore(LoadRememberedSettings());
        Form1.KeepSettingsWritten();
        dialogs.SetOwner(&Form1);
        Form1.show();
        // Asked once the window is on the screen, so that the question has its owner.
        QTimer::singleShot(0, &Form1,
                           [&Form1] { RunGuarded([&Form1] { Form1.OfferRecovery(); }); });
        result = TApplication::exec();
        SaveRememberedSettings(Form1.Remembered());
        dialogs.SetOwner(nullptr);
    }
    CloseHelp();
    return result;
}
