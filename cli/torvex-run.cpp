// torvex-run: applies the sampling settings through the same handlers as the window and either
// prints what the window's read-outs would show (--dry-run) or runs one measurement on a serial
// port with the window's run logic, printing the listed values and the statistics.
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

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <charconv>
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

struct Options {
    bool help = false;
    bool version = false;
    bool dryRun = false;
    bool listPorts = false;
    bool microsecond = false;
    std::optional<int32_t> interval;
    std::optional<int32_t> count;
    std::optional<std::string> speed;
    std::string port = "COM1";
    std::string conversion = "無変換";
    int32_t correction = 0;
    std::optional<std::string> out;
    bool force = false;
    bool noJournal = false;
    std::string note;
    std::optional<std::string> outDir;
    std::optional<std::string> namePattern;
};

// A bad command line: the message goes to stderr with the usage hint, exit status 2.
struct UsageError {
    std::string message;
};

int32_t ParseBoxValue(const std::string& option, const std::string& text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end)
        throw UsageError{option + " needs a whole number, not '" + text + "'"};
    return value;
}

// One row per option: its names, the placeholder of its value (none for a switch), its help
// lines and what it does to the options. A new option is one new row.
struct OptionRule {
    QStringList names;
    QString valueName;
    std::string help;
    std::function<void(Options&, const std::string&)> apply;
};

const std::vector<OptionRule>& Rules() {
    static const std::vector<OptionRule> rules = {
        {{"h", "help"},
         {},
         "show this help and exit",
         [](Options& o, const std::string&) { o.help = true; }},
        {{"version"},
         {},
         "show the version and exit",
         [](Options& o, const std::string&) { o.version = true; }},
        {{"dry-run"},
         {},
         "apply the settings and print the command and the\n"
         "read-outs, without running",
         [](Options& o, const std::string&) { o.dryRun = true; }},
        {{"list-ports"},
         {},
         "print COM1..COM5 with the device each stands for\n"
         "and where that comes from (\"missing\" when it\n"
         "does not exist), then the serial devices found",
         [](Options& o, const std::string&) { o.listPorts = true; }},
        {{"port"},
         "COMn|DEVICE",
         "COM1..COM5 as the window maps them, or a device\n"
         "path (default COM1)",
         [](Options& o, const std::string& v) { o.port = v; }},
        {{"mode"},
         "ms|us",
         "millisecond (default) or microsecond mode",
         [](Options& o, const std::string& v) {
             if (v != "ms" && v != "us")
                 throw UsageError{"--mode must be ms or us, not '" + v + "'"};
             o.microsecond = v == "us";
         }},
        {{"interval"},
         "N",
         "interval box value (ms: 1..9999, us: 5..250)",
         [](Options& o, const std::string& v) { o.interval = ParseBoxValue("--interval", v); }},
        {{"count"},
         "N",
         "count box value (ms: 1..9999, us: 1..1500)",
         [](Options& o, const std::string& v) { o.count = ParseBoxValue("--count", v); }},
        {{"speed"},
         "TEXT",
         "speed box text in mm/sec (default 0)",
         [](Options& o, const std::string& v) { o.speed = v; }},
        {{"conversion"},
         "none|density|voltage",
         "conversion of the readings (default none)",
         [](Options& o, const std::string& v) {
             if (v == "none")
                 o.conversion = "無変換";
             else if (v == "density")
                 o.conversion = "濃度";
             else if (v == "voltage")
                 o.conversion = "電圧";
             else
                 throw UsageError{"--conversion must be none, density or voltage, not '" + v + "'"};
         }},
        {{"correction"},
         "N",
         "receive interval correction in ms, -99..99\n"
         "(default 0)",
         [](Options& o, const std::string& v) {
             o.correction = ParseBoxValue("--correction", v);
             if (o.correction < -99 || o.correction > 99)
                 throw UsageError{"--correction must lie within -99..99, not " + v};
         }},
        {{"out"},
         "FILE",
         "save the values to the data file FILE (.csv added\n"
         "when FILE has no extension) and the mean and the\n"
         "standard deviation to the statistics file beside\n"
         "it, FILE with .std in place of its extension; both\n"
         "are checked before the port is opened, and an\n"
         "existing data or statistics file stops torvex-run\n"
         "before it measures unless --force is given",
         [](Options& o, const std::string& v) { o.out = v; }},
        {{"force"},
         {},
         "with --out, replace an existing data file and\n"
         "statistics file",
         [](Options& o, const std::string&) { o.force = true; }},
        {{"note"},
         "TEXT",
         "the run's note (a sample name, any text): kept in\n"
         "the journal and shown in the window's 測定履歴",
         [](Options& o, const std::string& v) { o.note = v; }},
        {{"out-dir"},
         "DIR",
         "save the run in the folder DIR (made when missing)\n"
         "under a name made by --name, never replacing a\n"
         "file: _2, _3, ... is added instead; the data file\n"
         "saved is printed as the line \"保存先 FILE\"",
         [](Options& o, const std::string& v) { o.outDir = v; }},
        {{"name"},
         "PATTERN",
         "with --out-dir, the name of the files without\n"
         "extension; {date} {time} (the run's start, local),\n"
         "{note}, {count} (values received), {mode} (ms, us);\n"
         "characters no file name may hold become _; the\n"
         "default is {date}_{time}_{note}",
         [](Options& o, const std::string& v) { o.namePattern = v; }},
        {{"no-journal"},
         {},
         "keep no journal of the run (by default every run\n"
         "is journaled in $XDG_DATA_HOME/torvex/runs)",
         [](Options& o, const std::string&) { o.noJournal = true; }},
    };
    return rules;
}

constexpr const char* Synopsis = "usage: torvex-run [--dry-run] [OPTION]...\n"
                                 "       torvex-run --list-ports\n";

constexpr const char* Epilogue =
    "Without --dry-run one measurement runs: listed values on stdout, then the\n"
    "mean, the standard deviation and the count line \"受信データ数 N\".\n"
    "The run ends at the instrument's \"FIN\", at its answer to the break command,\n"
    "or when the line has stayed quiet longer than the instrument can pause: four\n"
    "records at the bit rate, plus the interval (ms mode) or the pace (us mode),\n"
    "plus 200 ms. Before its command a run sends the break command and reads away\n"
    "what an earlier reply still sends, so it reads only its own reply. A count\n"
    "other than the one asked for, or a \"B\" that no break asked for, is reported\n"
    "on stderr with both numbers. In the us mode the reply's first bytes are\n"
    "waited for the measuring time plus 100 ms, then as long again plus 3 s.\n"
    "Ctrl-C sends the break command; a second one ends the run at once. SIGTERM\n"
    "and SIGHUP end the run at once with the break command: the statistics are\n"
    "printed, nothing is saved, and the journal keeps the run for the window to\n"
    "offer back.\n"
    "Exit status:\n"
    "  0  the run ended with the values asked for, or was stopped with Ctrl-C (or\n"
    "     --dry-run, --help, --version succeeded)\n"
    "  1  a setting the window would refuse, a port or file error, a held line, or\n"
    "     a value that is no number or overflows: the values before it are still\n"
    "     printed, and saved with --out or --out-dir, and stderr says how many\n"
    "     were kept\n"
    "  2  a bad command line\n"
    "  3  the run ended without a single value\n"
    "  4  the connection was lost during the run; the values received are still\n"
    "     printed, and saved with --out or --out-dir\n"
    "  5  the run ended with a count other than the one asked for (\"FIN\" early\n"
    "     or late, a quiet line, a reply past the count, which gets the break\n"
    "     command), by a \"B\" that no break asked for, or with a discarded leading\n"
    "     byte that was part of a number; the values are printed, and saved with\n"
    "     --out or --out-dir\n"
    "  143, 129  the run was ended by SIGTERM, SIGHUP (128 + the signal's number)\n";

// Command-line arguments pass through as Latin-1 so that every byte of a file name or a
// device path comes back unchanged, whatever the locale's encoding.
QString FromArgument(const char* text) {
    return QString::fromLatin1(text);
}
std::string ToArgument(const QString& text) {
    return text.toLatin1().toStdString();
}

std::string OptionColumn(const OptionRule& rule) {
    std::string column;
    for (const QString& name : rule.names)
        column += (column.empty() ? "" : ", ") + std::string(name.size() == 1 ? "-" : "--") +
                  ToArgument(name);
    if (rule.names.front().size() > 1)
        column.insert(0, "    "); // long-only options line up under the long names
    if (!rule.valueName.isEmpty())
        column += ' ' + ToArgument(rule.valueName);
    return column;
}

std::string HelpText() {
    // Help lines start in one column; an option too wide for it has its help on the next line.
    constexpr std::size_t kColumn = 24;
    const std::string indent(kColumn + 4, ' ');
    std::string text = Synopsis;
    text += "Applies the sampling settings as the window does and runs one measurement.\n\n";
    for (const OptionRule& rule : Rules()) {
        std::string column = OptionColumn(rule);
        if (column.size() > kColumn)
            column += '\n' + indent;
        else
            column.resize(kColumn + 2, ' ');
        std::string help = rule.help;
        for (std::size_t at = help.find('\n'); at != std::string::npos;
             at = help.find('\n', at + 1))
            help.insert(at + 1, indent);
        text += "  " + column + help + '\n';
    }
    return text + '\n' + Epilogue;
}

// Accepts "--name value", "--name=value" and "-h"; the last of a repeated option holds.
Options Parse(int argc, char** argv) {
    QCommandLineParser parser;
    std::vector<QCommandLineOption> options;
    for (const OptionRule& rule : Rules()) {
        options.emplace_back(rule.names);
        if (!rule.valueName.isEmpty())
            options.back().setValueName(rule.valueName);
        parser.addOption(options.back());
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << FromArgument(argv[i]);
    if (!parser.parse(arguments))
        throw UsageError{ToArgument(parser.errorText())};
    if (!parser.positionalArguments().isEmpty())
        throw UsageError{"unexpected argument '" + ToArgument(parser.positionalArguments()[0]) +
                         "'"};

    Options result;
    for (std::size_t i = 0; i < Rules().size(); ++i) {
        const OptionRule& rule = Rules()[i];
        if (rule.valueName.isEmpty()) {
            if (parser.isSet(options[i]))
                rule.apply(result, {});
        } else {
            for (const QString& value : parser.values(options[i]))
                rule.apply(result, ToArgument(value));
        }
    }
    return result;
}

void CheckRange(const char* option, int32_t value, int32_t minimum, int32_t maximum,
                const char* mode) {
    if (value < minimum || value > maximum)
        throw UsageError{std::string(option) + " must lie within " + IntToStr(minimum) + ".." +
                         IntToStr(maximum) + " in " + mode + " mode, not " + IntToStr(value)};
}

// Operates the settings controls as the options say, as an operator would in the window.
void ApplySettings(const Options& options, HeadlessSettingsControls& controls,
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

int DryRun(const Options& options) {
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

// The terminal in place of the window: listed lines on stdout, the running count as a progress
// bar on stderr when that is a terminal, messages on stderr.
class TerminalView final : public RunView, public OperatorDialogs {
public:
    TerminalView(int32_t correction, const RunPlan& plan)
        : correction_(correction), plan_(plan), progress_(isatty(STDERR_FILENO) == 1) {}

    // At most ten times a second, when the count changed or a second has passed.
    // The count shows 1 while the first value is awaited; the line counts the values stored.
    void ValueStored(int32_t number, double) override { stored_ = number; }
    void ShowCount(int32_t) override {
        if (!progress_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (stored_ == shown_ && now - drawn_ < std::chrono::seconds(1))
            return;
        shown_ = stored_;
        if (now - drawn_ < std::chrono::milliseconds(100))
            return;
        drawn_ = now;
        Draw();
    }
    void ListLine(const std::string& line) override {
        EraseProgress();
        // The break line carries the instrument's carriage return; the terminal ends lines
        // itself.
        std::string text = line;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        std::cout << text << '\n' << std::flush;
        if (progress_)
            Draw();
    }
    void SetStartCaption(const std::string&) override {}
    void ClearResults() override { started_ = std::chrono::steady_clock::now(); }
    void ShowStatistics(const std::string&, const std::string&) override {}
    void EnableSave() override {}
    int32_t Correction() override { return correction_; }

    DialogResult Ask(const std::string&, const std::string&, DialogButtons) override {
        return DialogResult::No; // a fresh run has nothing unsaved to ask about
    }
    void ShowMessage(const std::string& text) override {
        EraseProgress();
        std::cerr << ShownText(text) << '\n';
    }
    void ShowError(const std::string& message) override {
        EraseProgress();
        std::cerr << ShownText(ErrorBoxText(message)) << '\n';
    }
    bool ExecuteSaveDialog(std::string&) override { return false; }

    void Note(const std::string& text) {
        EraseProgress();
        std::cerr << text << '\n';
    }
    void EraseProgress() {
        if (progress_ && drawn_ != std::chrono::steady_clock::time_point{})
            std::cerr << "\r\x1b[K" << std::flush;
    }

private:
    // "[#####.....] 1234/2000  経過 0:12  残り 0:08" on one line.
    void Draw() {
        constexpr int kWidth = 30;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started_)
                                 .count();
        const ProgressTexts texts = ProgressOf(plan_, shown_, elapsed);
        const int filled = texts.Permille * kWidth / 1000;
        std::cerr << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] "
                  << texts.Line << "\x1b[K" << std::flush;
    }

    int32_t correction_;
    RunPlan plan_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    bool progress_;
    int32_t shown_ = 0;
    int32_t stored_ = 0;
    std::chrono::steady_clock::time_point drawn_{};
};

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

int RealRun(const Options& options, int& argc, char** argv) {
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
    const std::shared_ptr<SerialLayer> layer = SystemSerialLayer();
    TCommX comm(nullptr, layer);
    // The line settings that the window gives its component when it is created.
    ConfigureInstrumentLine(comm);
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
        std::initializer_list<int>{SessionSignal::Interrupt, SessionSignal::Terminate,
                                   SessionSignal::HangUp},
        [&](int signal) {
            if (signal == SessionSignal::Interrupt && ++interruptCount == 1 && endingSignal == 0) {
                view.Note("break sent; Ctrl-C again ends the run at once");
                run.Button2Click();
                return;
            }
            if (signal != SessionSignal::Interrupt && endingSignal == 0) {
                endingSignal = signal;
                // The terminal or the pipe may be gone with the session.
                SignalNotifier::IgnoreBrokenPipe();
            }
            for (const int each :
                 {SessionSignal::Interrupt, SessionSignal::Terminate, SessionSignal::HangUp})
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
            std::string("torvex-run: SIG") + SignalNotifier::Name(endingSignal) +
            ": the run ended with " + IntToStr(state.SampleCount) + " values, not saved" +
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
        const Options options = Parse(argc, argv);
        if (options.help) {
            std::cout << HelpText();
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
                  << Synopsis << "Try 'torvex-run --help' for more information.\n";
        return 2;
    } catch (const Exception& error) {
        std::cerr << ShownText(ErrorBoxText(error.Message())) << '\n';
        return 1;
    }
}
