// Program start: the application object, the main window Form1 and the message loop.
#include "app/HelpViewer.h"
#include "app/MainForm.h"
#include "app/ProgramIcon.h"
#include "app/RememberedSettings.h"
#include "measurement/NumText.h"
#include "platform/SignalNotifier.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/FontConfigLoad.h"
#include "platform/widgets/Forms.h"
#include "platform/widgets/Guard.h"
#include "platform/widgets/QtOperatorDialogs.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* Help =
    "Usage: torvex [Qt option]...\n"
    "Opens the window of the TORVEX sampling program.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "Qt's own options (-platform, -style, -display ...) pass through to Qt.\n"
    "Exit status:\n"
    "  0  the window was closed (or --help, --version succeeded)\n"
    "  143  SIGTERM ended it, 129 SIGHUP, 130 SIGINT: a run ends as by the stop button\n";

// --help and --version are answered before the application object exists, which would need a
// display; every other argument is Qt's.
int InformationOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
        if (help || std::strcmp(argv[i], "--version") == 0) {
            if (help)
                std::fputs(Help, stdout);
            else
                std::printf("torvex %s\n", TORVEX_VERSION);
            // A full disk or a closed pipe is no success.
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (const int status = InformationOption(argc, argv); status >= 0)
        return status;
    // The font configuration is read while the application object connects to the display.
    FontConfigLoad fontConfig;
    TApplication application(argc, argv);
    fontConfig.Wait();
    // Docks and window lists match the window to its desktop entry by this name.
    TApplication::setDesktopFileName(QStringLiteral(TORVEX_APP_ID));
    // The user's locale for texts and dates; numbers always with ".".
    InitNumberLocale();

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
        // SIGTERM, SIGHUP and Ctrl-C end the session; a second one ends the process at once.
        const std::initializer_list<int> ending{SessionSignal::Terminate, SessionSignal::HangUp,
                                                SessionSignal::Interrupt};
        SignalNotifier sessionSignals(ending, [&](int signal) {
            for (const int each : ending)
                sessionSignals.Release(each);
            dialogs.EndSession();
            Form1.EndSession(signal);
        });
        // The icon (eight sizes decoded and handed to the window manager, some 3 ms) and the
        // question whether to take back an unsaved run wait for the window's first picture,
        // so that the picture is not held up and the question has its owner on the screen; a
        // window not painted within a second (started minimised) gets them then.
        AfterFirstPaint(&Form1, std::chrono::seconds(1), [&Form1] {
            TApplication::setWindowIcon(ProgramIcon());
            RunGuarded([&Form1] { Form1.OfferRecovery(); });
        });
        Form1.show();
        result = TApplication::exec();
        // The window is gone: a failure not told in it yet goes to stderr.
        if (const std::string notice = SaveRememberedSettings(Form1.Remembered());
            !notice.empty() && !Form1.SettingsNoticeGiven())
            std::fprintf(stderr, "%s\n", notice.c_str());
        dialogs.SetOwner(nullptr);
    }
    CloseHelp();
    return result;
}
