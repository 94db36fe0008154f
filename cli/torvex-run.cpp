// torvex-run: applies the sampling settings through the same handlers as the window and either
// prints what the window's read-outs would show (--dry-run) or runs one measurement on a serial
// port with the window's run logic, printing the listed values and the statistics.
#include "cli/RunOptions.h"
#include "cli/TerminalView.h"
#include "comm/CommX.h"
#include "measurement/AutoSave.h"
#include "measurement/CommXPort.h"
#include "measurement/FileNames.h"
#include "measurement/HeadlessSettingsControls.h"
#include "measurement/MeasurementRun.h"
#include "measurement/NumText.h"
#include "measurement/ResultFiles.h"
#include "measurement/RunJournal.h"
#include "measurement/RunProgress.h"
#include "measurement/SettingsHandlers.h"
#include "platform/Exceptions.h"
#include "platform/PortAssignments.h"
#include "platform/Serial.h"
#include "platform/SerialDevices.h"
#include "platform/SerialTermios.h"
#include "platform/ShownText.h"
#include "platform/SignalNotifier.h"
#include "platform/TextFile.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

void CheckRange(const char* option, int32_t value, int32_t minimum, int32_t maximum,
                const char* mode) {
    if (value < minimum || value > maximum)
        throw UsageError{std::string(option) + " must lie within " + IntToStr(minimum) + ".." +
                         IntToStr(maximum) + " in " + mode + " mode, not " + IntToStr(value)};
}

// Operates the settings controls as the options say, as an operator would in the window.
void ApplySettings(const RunOptions& options, HeadlessSettingsControls& controls,
                   SettingsHandlers& handlers) {
    const char* mode = options.microsecond ? "us" : "ms";
    if (options.interval)
        CheckRange("--interval", *options.interval, options.microsecond ? 5 : 1,
                   options.microsecond ? 250 : 9999, mode);
    if (options.count)
        CheckRange("--count", *options.count, 1, options.microsecond ? 1500 : 9999, mode);

    controls.Connect(handlers);
    handlers.FormCreate();
    if (options.microsecond)
        controls.ClickMicrosecond();
    if (options.interval)
        controls.TypeInterval(IntToStr(*options.interval));
    if (options.count)
        controls.TypeCount(IntToStr(*options.count));
    if (options.speed)
        controls.ChooseSpeed(*options.speed);
    controls.ChooseConversion(options.conversion);
}

bool ReportErrorBoxes(const HeadlessSettingsControls& controls) {
    for (const std::string& text : controls.ErrorBoxes())
        std::cerr << text << '\n';
    return !controls.ErrorBoxes().empty();
}

int DryRun(const RunOptions& options) {
    SamplingSettings settings;
    HeadlessSettingsControls controls;
    SettingsHandlers handlers(settings, controls);
    ApplySettings(options, controls, handlers);
    if (ReportErrorBoxes(controls))
        return 1;
    std::cout << "command: " << controls.Caption(SettingsCaption::Label8) << '\n'
              << "time: " << controls.Caption(SettingsCaption::Label13) << '\n'
              << "pitch: " << controls.Caption(SettingsCaption::Label14) << '\n'
              << "length: " << controls.Caption(SettingsCaption::Label19) << '\n';
    return 0;
}

// Where the device of a COMn came from, as --list-ports prints it.
const char* SourceText(PortSource source) {
    switch (source) {
    case PortSource::Environment:
        return "environment";
    case PortSource::Saved:
        return "saved";
    default:
        return "default";
    }
}

// COM1 to COM5 with the device each resolves to and where that came from, then the devices.
int ListPorts() {
    for (int n = 1; n <= 5; ++n) {
        const std::string name = "COM" + std::to_string(n);
        const ComDevice device = *ResolveComDevice(name);
        // An unplugged adapter or a mistyped path shows here, not only when a run fails to open it.
        std::error_code error;
        const bool missing = !std::filesystem::exists(device.path, error);
        std::cout << name << "  " << device.path << "  (" << SourceText(device.source)
                  << (device.source == PortSource::Environment ? " " + ComVariable(n) : "") << ")"
                  << (missing ? "  missing" : "") << "\n";
    }
    const std::vector<SerialDevice> devices = ListSerialDevices();
    std::cout << (devices.empty() ? "no serial devices found\n" : "serial devices found:\n");
    for (const SerialDevice& device : devices) {
        std::cout << device.StablePath();
        if (!device.byIdPath.empty())
            std::cout << "  (" << device.kernelPath << ")";
        std::string about;
        for (const std::string& part :
             {device.description, device.manufacturer,
              device.serialNumber.empty() ? std::string() : "serial " + device.serialNumber})
            if (!part.empty())
                about += (about.empty() ? "" : ", ") + part;
        if (!about.empty())
            std::cout << "  " << about;
        std::cout << '\n';
    }
    return 0;
}

// COMn as the window numbers its ports; a device path is reached as COM1 through TORVEX_COM1,
// the same mapping the component applies to every port number.
int32_t PortNumber(const std::string& port) {
    if (port.find('/') != std::string::npos) {
        setenv("TORVEX_COM1", port.c_str(), 1);
        return 1;
    }
    if (port.size() == 4 && port.starts_with("COM") && port[3] >= '1' && port[3] <= '5')
        return port[3] - '0';
    throw UsageError{"--port must be COM1..COM5 or a device path, not '" + port + "'"};
}

// An I/O error of a result file: the name and the error box text, the reason on a second line.
void PrintInOutError(const std::string& path, const EInOutError& error) {
    std::cerr << path << ": " << InOutErrorText(error) << '\n';
}

// Checks where --out will save before the port is opened, so that no run is measured only to be
// thrown away: the code page 932 converter is there, the name is no folder, its folder exists
// and can be written, the statistics file is another file, and neither file exists unless
// --force allows replacing it. Prints why it refuses and gives false; `outName` gets the data
// file's name.
bool CheckOut(const std::string& given, bool force, std::string& outName) {
    const auto refuse = [](const std::string& path, const EInOutError& error) {
        PrintInOutError(path, error);
        return false;
    };
    if (given.empty() || given.back() == '/' || DirectoryExists(given)) {
        const std::string path = given.empty() ? "." : given;
        return refuse(path, EInOutError(InOutErrorCode(EISDIR), path + " はフォルダーです"));
    }
    outName = given;
    if (ExtractFileExt(outName).empty())
        outName += ".csv";
    std::string failed;
    try {
        CheckSaveTargets(outName, &failed);
    } catch (const EInOutError& error) {
        return refuse(failed, error);
    }
    if (!force) {
        for (const std::string& name : {outName, StatisticsFileName(outName)})
            if (FileExists(name)) {
                std::cerr << name << " はすでに存在します (--force で上書きします)\n";
                return false;
            }
    }
    return true;
}

std::string UnsentAtCloseText(int64_t unsent) {
    return "ポートを閉じるまでに " + std::to_string(unsent) +
           " バイト（停止コマンドなど）を送信できませんでした。回線が止められています（測定器が "
           "XOFF を送ったまま XON を送っていません）。測定器は送信を続けているかもしれません";
}

// Checks before the port is opened that --out-dir names a folder that is there, or can be made,
// and can be written. Prints why it refuses and gives false.
bool CheckOutDir(const std::string& folder) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    int error = made.value();
    if (error == 0 && !DirectoryExists(folder))
        error = ENOTDIR;
    if (error == 0 && ::access(folder.c_str(), W_OK | X_OK) != 0)
        error = errno;
    if (error == 0)
        return true;
    std::cerr << folder << ": " << ErrorBoxText(EInOutError(InOutErrorCode(error)).Message())
              << '\n';
    return false;
}

int RealRun(const RunOptions& options, int& argc, char** argv) {
    if (options.force && !options.out)
        throw UsageError{"--force needs --out"};
    if (options.out && options.outDir)
        throw UsageError{"--out and --out-dir cannot both be given"};
    if (options.namePattern && !options.outDir)
        throw UsageError{"--name needs --out-dir"};
    const int32_t portNumber = PortNumber(options.port);

    SamplingSettings settings;
    HeadlessSettingsControls controls;
    SettingsHandlers handlers(settings, controls);
    ApplySettings(options, controls, handlers);
    if (ReportErrorBoxes(controls))
        return 1;

    std::string outName;
    if (options.out && !CheckOut(*options.out, options.force, outName))
        return 1;
    if (options.outDir && !CheckOutDir(*options.outDir))
        return 1;

    QCoreApplication application(argc, argv);
    InitNumberLocale();
    const std::shared_ptr<SerialLayer> layer = TermiosSerialLayer();
    TCommX comm(nullptr, layer);
    // The line settings that the window gives its component when it is created.
    comm.SetBitRate(9600);
    comm.SetCharSize(8);
    comm.SetFlowCtrl(cfcXonXoff);
    comm.SetParityBit(cpbNone);
    comm.SetStopBit(csb1);
    comm.SetPortNo(portNumber);
    CommXPort port(comm);

    RunState state;
    TerminalView view(options.correction, PlanRun(settings, comm.BitRate()));
    MeasurementRun run(settings, state, port, view, view, [] { return true; });
    const auto windowValues = [&controls] {
        return SaveWindowValues{controls.IntervalValue(), controls.MicrosecondSelected(),
                                controls.SpeedText(), controls.ConversionText()};
    };
    JournalSession journal(options.noJournal ? "" : DefaultJournalFolder(),
                           {[&] {
                                return std::pair<std::string, std::string>{
                                    options.port, ComDevicePath("COM" + IntToStr(portNumber))};
                            },
                            windowValues, [&options] { return options.note; }});
    journal.SetFailureHandler([&view](const std::string& message) { view.Note(message); });
    if (!options.noJournal)
        if (const std::string problem = journal.CheckFolder(); !problem.empty())
            view.Note(problem);
    run.SetRecorder(&journal);
    // Names the journal that holds the run after an error or a lost connection; a run that
    // ended in an error is left for the window to offer back.
    const auto nameJournal = [&journal](bool offerBack) {
        if (const std::string file = journal.RunFile(); !file.empty())
            std::cerr << "受信したデータは測定の記録 " << file << " に残っています\n";
        if (offerBack)
            journal.KeepOffered();
    };
    // Whatever way the program ends from here on, it ends normally, not by a crash, unless a
    // signal ends the session: then the run stays unclosed, so the window offers it back.
    int endingSignal = 0;
    struct CloseJournal {
        JournalSession& journal;
        const int& endingSignal;
        ~CloseJournal() {
            if (endingSignal == 0)
                journal.Closed();
        }
    } closeJournal{journal, endingSignal};

    // Signals reach the main thread as events, so that they also wake a pacing wait. Ctrl-C
    // is the stop button; SIGTERM and SIGHUP end the run at once with what it has. A second
    // signal of either kind ends the process at once.
    int interruptCount = 0;
    std::unique_ptr<SignalNotifier> sessionSignals;
    sessionSignals = std::make_unique<SignalNotifier>(
        std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP}, [&](int signal) {
            if (signal == SIGINT && ++interruptCount == 1 && endingSignal == 0) {
                view.Note("break sent; Ctrl-C again ends the run at once");
                run.Button2Click();
                return;
            }
            if (signal != SIGINT && endingSignal == 0) {
                endingSignal = signal;
                // The terminal or the pipe may be gone with the session.
                std::signal(SIGPIPE, SIG_IGN);
            }
            for (const int each : {SIGINT, SIGTERM, SIGHUP})
                sessionSignals->Release(each);
            run.RequestStop();
        });

    // What was still queued for the line when the port closed, the break command that ends
    // a stopped run included, either went out or is named here: the instrument may go on
    // sending after the program has ended.
    const auto closePort = [&] {
        comm.Close();
        if (const int64_t unsent = comm.UnsentAtClose(); unsent > 0)
            view.Note(UnsentAtCloseText(unsent));
    };

    const auto started = std::chrono::system_clock::now();
    try {
        run.Button1Click();
    } catch (const ECommOpenError& error) {
        view.EraseProgress();
        // The window's message, then the device and the system's reason.
        std::cerr << ShownText(PortOpenErrorText(error, OpenErrorText), true) << '\n';
        return 1;
    } catch (const ECommError& error) {
        view.EraseProgress();
        closePort();
        std::cerr << ErrorBoxText(error.Message()) << '\n';
        nameJournal(true);
        return 1;
    } catch (const Exception& error) {
        view.EraseProgress();
        closePort();
        // The values before the error are the run: printed and saved, and the status says
        // that it ended by an error.
        std::cerr << ShownText(ErrorBoxText(error.Message())) << '\n';
        if (!state.NoRunYet)
            std::cerr << KeptBeforeErrorText(state.SampleCount, run.LastOutcome().Requested)
                      << '\n';
        nameJournal(true);
        if (state.NoRunYet)
            return 1;
    } catch (...) {
        view.EraseProgress();
        closePort();
        nameJournal(true);
        throw;
    }
    view.EraseProgress();
    closePort();
    // The lost connection, the zero-data message and an ending other than the one asked for
    // have been shown on stderr.
    const RunOutcome& outcome = run.LastOutcome();
    const bool lost = outcome.End == RunEnd::LostConnection;
    if (lost)
        nameJournal(false);
    if (state.NoRunYet)
        return endingSignal != 0 ? SignalNotifier::ExitStatus(endingSignal) : lost ? 4 : 3;
    const int status = outcome.End == RunEnd::Error ? 1
                       : lost                       ? 4
                       : EndedAsRequested(outcome)  ? 0
                                                    : 5;

    std::cout << "平 均 値 " << state.MeanText << '\n'
              << "標準偏差 " << state.StdDevText << '\n'
              << "受信データ数 " << state.SampleCount << '\n'
              << std::flush;
    if (endingSignal != 0) {
        // The session is ending: nothing is saved; the journal holds the run for the window.
        view.Note(
            std::string("torvex-run: SIG") + sigabbrev_np(endingSignal) + ": the run ended with " +
            IntToStr(state.SampleCount) + " values, not saved" +
            (journal.Enabled() ? "; the journal keeps them for the window to offer back" : ""));
        return SignalNotifier::ExitStatus(endingSignal);
    }
    if (options.out) {
        // Files that appeared during the run are someone else's: kept as well.
        std::string checkedName;
        if (!CheckOut(*options.out, options.force, checkedName)) {
            nameJournal(true);
            return 1;
        }
        try {
            SaveData(outName, state, settings, windowValues());
            journal.Saved(outName);
        } catch (const EInOutError& error) {
            PrintInOutError(outName, error);
            nameJournal(true);
            return 1;
        }
    }
    if (options.outDir) {
        const NameFields fields{started, options.note, state.SampleCount, settings.ModeLetter};
        try {
            const SavedFiles saved =
                AutoSaveRun({*options.outDir, options.namePattern.value_or(kDefaultNamePattern)},
                            fields, state, settings, windowValues());
            journal.Saved(saved.DataFile);
            std::cout << "保存先 " << saved.DataFile << '\n' << std::flush;
        } catch (const Exception& error) {
            std::cerr << *options.outDir << ": " << ErrorBoxText(error.Message()) << '\n';
            nameJournal(true);
            return 1;
        }
    }
    QCoreApplication::processEvents(); // a signal that came after the run ends the program now
    return endingSignal != 0 ? SignalNotifier::ExitStatus(endingSignal) : status;
}

} // namespace

int main(int argc, char** argv) {
    // The user's locale for texts; numbers always with ".". Set again once the Qt
    // application object exists, which sets the locale itself.
    InitNumberLocale();
    try {
        const RunOptions options = ParseRunOptions(argc, argv);
        if (options.help) {
            std::cout << RunHelpText();
            return 0;
        }
        if (options.version) {
            std::cout << "torvex-run " TORVEX_VERSION "\n";
            return 0;
        }
        if (options.listPorts)
            return ListPorts();
        return options.dryRun ? DryRun(options) : RealRun(options, argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "torvex-run: " << error.message << '\n'
                  << RunSynopsis << "Try 'torvex-run --help' for more information.\n";
        return 2;
    } catch (const Exception& error) {
        std::cerr << ShownText(ErrorBoxText(error.Message())) << '\n';
        return 1;
    }
}
