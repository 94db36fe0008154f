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
#include "measurement/InstrumentLine.h"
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
#include "platform/SerialOpen.h"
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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>
#ifndef _WIN32
#include <poll.h>
#endif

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

// The settings controls as the options leave them, with the settings they made.
struct WindowSettings {
    SamplingSettings settings;
    HeadlessSettingsControls controls;
    SettingsHandlers handlers{settings, controls};
};

// Applies the options and prints the error boxes the window would have shown; false if any.
bool ApplyAsTheWindowWould(const RunOptions& options, WindowSettings& window) {
    ApplySettings(options, window.controls, window.handlers);
    return !ReportErrorBoxes(window.controls);
}

int DryRun(const RunOptions& options) {
    WindowSettings window;
    if (!ApplyAsTheWindowWould(options, window))
        return 1;
    std::cout << "command: " << window.controls.Caption(SettingsCaption::Label8) << '\n'
              << "time: " << window.controls.Caption(SettingsCaption::Label13) << '\n'
              << "pitch: " << window.controls.Caption(SettingsCaption::Label14) << '\n'
              << "length: " << window.controls.Caption(SettingsCaption::Label19) << '\n';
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
        const bool missing = !ComDevicePresent(device.path);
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
    if (port.find_first_of("/\\") != std::string::npos) {
        qputenv("TORVEX_COM1", QByteArray::fromStdString(port));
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

// Options that only make sense together, or not at all together.
void CheckOptionsGoTogether(const RunOptions& options) {
    if (options.force && !options.out)
        throw UsageError{"--force needs --out"};
    if (options.out && options.outDir)
        throw UsageError{"--out and --out-dir cannot both be given"};
    if (options.namePattern && !options.outDir)
        throw UsageError{"--name needs --out-dir"};
}

// Checks where --out or --out-dir will save before the port is opened; `outName` gets the data
// file's name of --out.
bool CheckWhereTheRunIsSaved(const RunOptions& options, std::string& outName) {
    if (options.out && !CheckOut(*options.out, options.force, outName))
        return false;
    if (options.outDir && !CheckOutDir(*options.outDir))
        return false;
    return true;
}

// The component on the port, with the line settings that the window gives its component when
// it is created.
struct InstrumentLine {
    explicit InstrumentLine(int32_t portNumber) {
        ConfigureInstrumentLine(comm);
        comm.SetPortNo(portNumber);
    }

    const std::shared_ptr<SerialLayer> layer = SystemSerialLayer();
    TCommX comm{nullptr, layer};
};

// The run's clock. Between two values nothing but the session's signals needs an answer, so
// the pacing wait sleeps in one poll() of the signal pipe, to the microsecond, instead of a
// turn of the event loop; whatever else arrived meanwhile is handled by the run's next turn.
class SessionPaceClock final : public PaceClock {
public:
    // The signals that end the pacing wait at once; null for none (the event loop's wait).
    void Watch(const SignalNotifier* notifier) { notifier_ = notifier; }
    uint32_t Ticks() override { return SystemPaceClock().Ticks(); }
    void ProcessMessages() override { SystemPaceClock().ProcessMessages(); }
    void WaitForEvents(std::chrono::milliseconds timeout) override {
        SystemPaceClock().WaitForEvents(timeout);
    }
    void Sleep(std::chrono::milliseconds timeout) override {
#ifndef _WIN32
        if (const int fd = notifier_ != nullptr ? notifier_->ReadableFd() : -1; fd >= 0) {
            using namespace std::chrono;
            // To the start of the tick `timeout` ticks ahead, as the event loop's wait.
            const auto left =
                floor<milliseconds>(steady_clock::now()) + timeout - steady_clock::now();
            const int64_t ns = std::max<int64_t>(0, duration_cast<nanoseconds>(left).count());
            const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                                static_cast<long>(ns % 1'000'000'000)};
            pollfd waiting{fd, POLLIN, 0};
            // A signal, or one that interrupted the wait, is handled at once.
            if (::ppoll(&waiting, 1, &wait, nullptr) != 0)
                ProcessMessages();
            return;
        }
#endif
        WaitForEvents(timeout);
    }

private:
    const SignalNotifier* notifier_ = nullptr;
};

// One measurement with the window's run logic, journaled, from opening the port to saving the
// values: a real run once the command line and the settings have been checked.
class RunSession {
public:
    RunSession(const RunOptions& options, SamplingSettings& settings,
               const HeadlessSettingsControls& controls, int32_t portNumber)
        : options_(options), settings_(settings), controls_(controls), portNumber_(portNumber),
          line_(portNumber), view_(options.correction, PlanRun(settings, comm_.BitRate())) {}

    // Whatever way the program ends from here on, it ends normally, not by a crash, unless a
    // signal ends the session: then the run stays unclosed, so the window offers it back.
    ~RunSession() {
        clock_.Watch(nullptr);
        sessionSignals_.reset();
        if (endingSignal_ == 0)
            journal_.Closed();
    }

    void KeepAJournal();
    void CatchSessionSignals();
    // Runs the measurement; gives the exit status when the run ended with no values to print.
    std::optional<int> Measure();
    // The exit status of a run that has values: how it ended against what was asked for.
    int EndingStatus() const;
    void PrintStatistics() const;
    bool EndedBySignal() const { return endingSignal_ != 0; }
    int ReportTheSignalsEnding();
    bool SaveToOut(std::string& outName);
    bool SaveToOutDir(std::chrono::system_clock::time_point started);
    // A signal that came after the run ends the program now, with its own status.
    int FinalStatus(int status) const;

private:
    SaveWindowValues WindowValues() const {
        return SaveWindowValues{controls_.IntervalValue(), controls_.MicrosecondSelected(),
                                controls_.SpeedText(), controls_.ConversionText()};
    }
    // Names the journal that holds the run after an error or a lost connection; a run that
    // ended in an error is left for the window to offer back.
    void NameJournal(bool offerBack);
    // What was still queued for the line when the port closed, the break command that ends
    // a stopped run included, either went out or is named here: the instrument may go on
    // sending after the program has ended.
    void ClosePort();

    const RunOptions& options_;
    SamplingSettings& settings_;
    const HeadlessSettingsControls& controls_;
    const int32_t portNumber_;

    InstrumentLine line_;
    TCommX& comm_ = line_.comm;
    CommXPort port_{comm_};
    RunState state_;
    TerminalView view_;
    SessionPaceClock clock_;
    MeasurementRun run_{settings_, state_, port_, view_, view_, [] { return true; }, clock_};
    JournalSession journal_{options_.noJournal ? "" : DefaultJournalFolder(),
                            {[this] {
                                 return std::pair<std::string, std::string>{
                                     options_.port, ComDevicePath("COM" + IntToStr(portNumber_))};
                             },
                             [this] { return WindowValues(); }, [this] { return options_.note; }}};
    int endingSignal_ = 0;
    int interruptCount_ = 0;
    std::unique_ptr<SignalNotifier> sessionSignals_;
};

void RunSession::KeepAJournal() {
    journal_.SetFailureHandler([this](const std::string& message) { view_.Note(message); });
    if (!options_.noJournal)
        if (const std::string problem = journal_.CheckFolder(); !problem.empty())
            view_.Note(problem);
    run_.SetRecorder(&journal_);
}

void RunSession::NameJournal(bool offerBack) {
    if (const std::string file = journal_.RunFile(); !file.empty())
        std::cerr << "受信したデータは測定の記録 " << file << " に残っています\n";
    if (offerBack)
        journal_.KeepOffered();
}

// Signals reach the main thread as events, so that they also wake a pacing wait. Ctrl-C
// is the stop button; SIGTERM and SIGHUP end the run at once with what it has. A second
// signal of either kind ends the process at once.
void RunSession::CatchSessionSignals() {
    sessionSignals_ = std::make_unique<SignalNotifier>(
        std::initializer_list<int>{SessionSignal::Interrupt, SessionSignal::Terminate,
                                   SessionSignal::HangUp},
        [this](int signal) {
            if (signal == SessionSignal::Interrupt && ++interruptCount_ == 1 &&
                endingSignal_ == 0) {
                view_.Note("break sent; Ctrl-C again ends the run at once");
                run_.Button2Click();
                return;
            }
            if (signal != SessionSignal::Interrupt && endingSignal_ == 0) {
                endingSignal_ = signal;
                // The terminal or the pipe may be gone with the session.
                SignalNotifier::IgnoreBrokenPipe();
            }
            for (const int each :
                 {SessionSignal::Interrupt, SessionSignal::Terminate, SessionSignal::HangUp})
                sessionSignals_->Release(each);
            run_.RequestStop();
        });
    clock_.Watch(sessionSignals_.get());
}

void RunSession::ClosePort() {
    comm_.Close();
    if (const int64_t unsent = comm_.UnsentAtClose(); unsent > 0)
        view_.Note(UnsentAtCloseText(unsent));
}

std::optional<int> RunSession::Measure() {
    try {
        run_.Button1Click();
    } catch (const ECommOpenError& error) {
        view_.EraseProgress();
        // The window's message, then the device and the system's reason.
        std::cerr << ShownText(PortOpenErrorText(error, OpenErrorText), true) << '\n';
        return 1;
    } catch (const ECommError& error) {
        view_.EraseProgress();
        ClosePort();
        std::cerr << ErrorBoxText(error.Message()) << '\n';
        NameJournal(true);
        return 1;
    } catch (const Exception& error) {
        view_.EraseProgress();
        ClosePort();
        // The values before the error are the run: printed and saved, and the status says
        // that it ended by an error.
        std::cerr << ShownText(ErrorBoxText(error.Message())) << '\n';
        if (!state_.NoRunYet)
            std::cerr << KeptBeforeErrorText(state_.SampleCount, run_.LastOutcome().Requested)
                      << '\n';
        NameJournal(true);
        if (state_.NoRunYet)
            return 1;
    } catch (...) {
        view_.EraseProgress();
        ClosePort();
        NameJournal(true);
        throw;
    }
    view_.EraseProgress();
    ClosePort();
    // The lost connection, the zero-data message and an ending other than the one asked for
    // have been shown on stderr.
    const bool lost = run_.LastOutcome().End == RunEnd::LostConnection;
    if (lost)
        NameJournal(false);
    if (state_.NoRunYet)
        return endingSignal_ != 0 ? SignalNotifier::ExitStatus(endingSignal_) : lost ? 4 : 3;
    return std::nullopt;
}

int RunSession::EndingStatus() const {
    const RunOutcome& outcome = run_.LastOutcome();
    const bool lost = outcome.End == RunEnd::LostConnection;
    return outcome.End == RunEnd::Error ? 1 : lost ? 4 : EndedAsRequested(outcome) ? 0 : 5;
}

void RunSession::PrintStatistics() const {
    std::cout << "平 均 値 " << state_.MeanText << '\n'
              << "標準偏差 " << state_.StdDevText << '\n'
              << "受信データ数 " << state_.SampleCount << '\n'
              << std::flush;
}

// The session is ending: nothing is saved; the journal holds the run for the window.
int RunSession::ReportTheSignalsEnding() {
    view_.Note(std::string("torvex-run: SIG") + SignalNotifier::Name(endingSignal_) +
               ": the run ended with " + IntToStr(state_.SampleCount) + " values, not saved" +
               (journal_.Enabled() ? "; the journal keeps them for the window to offer back" : ""));
    return SignalNotifier::ExitStatus(endingSignal_);
}

bool RunSession::SaveToOut(std::string& outName) {
    // Files that appeared during the run are someone else's: kept as well.
    std::string checkedName;
    if (!CheckOut(*options_.out, options_.force, checkedName)) {
        NameJournal(true);
        return false;
    }
    try {
        SaveData(outName, state_, settings_, WindowValues());
        journal_.Saved(outName);
    } catch (const EInOutError& error) {
        PrintInOutError(outName, error);
        NameJournal(true);
        return false;
    }
    return true;
}

bool RunSession::SaveToOutDir(std::chrono::system_clock::time_point started) {
    const NameFields fields{started, options_.note, state_.SampleCount, settings_.ModeLetter};
    try {
        const SavedFiles saved =
            AutoSaveRun({*options_.outDir, options_.namePattern.value_or(kDefaultNamePattern)},
                        fields, state_, settings_, WindowValues());
        journal_.Saved(saved.DataFile);
        std::cout << "保存先 " << saved.DataFile << '\n' << std::flush;
    } catch (const Exception& error) {
        std::cerr << *options_.outDir << ": " << ErrorBoxText(error.Message()) << '\n';
        NameJournal(true);
        return false;
    }
    return true;
}

int RunSession::FinalStatus(int status) const {
    QCoreApplication::processEvents();
    return endingSignal_ != 0 ? SignalNotifier::ExitStatus(endingSignal_) : status;
}

int RealRun(const RunOptions& options, int& argc, char** argv) {
    CheckOptionsGoTogether(options);
    const int32_t portNumber = PortNumber(options.port);

    WindowSettings window;
    if (!ApplyAsTheWindowWould(options, window))
        return 1;
    std::string outName;
    if (!CheckWhereTheRunIsSaved(options, outName))
        return 1;

    QCoreApplication application(argc, argv);
    InitNumberLocale();
    RunSession session(options, window.settings, window.controls, portNumber);
    session.KeepAJournal();
    session.CatchSessionSignals();
    const auto started = std::chrono::system_clock::now();
    if (const std::optional<int> status = session.Measure())
        return *status;
    const int status = session.EndingStatus();
    session.PrintStatistics();
    if (session.EndedBySignal())
        return session.ReportTheSignalsEnding();
    if (options.out && !session.SaveToOut(outName))
        return 1;
    if (options.outDir && !session.SaveToOutDir(started))
        return 1;
    return session.FinalStatus(status);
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
