// torvex-run: applies the sampling settings through the same handlers as the window and either
// prints what the window's read-outs would show (--dry-run) or runs one measurement on a serial
// port with the window's run logic, printing the listed values and the statistics.
#include "comm/CommX.h"
#include "measurement/CommXPort.h"
#include "measurement/FileNames.h"
#include "measurement/HeadlessSettingsControls.h"
#include "measurement/MeasurementRun.h"
#include "measurement/NumText.h"
#include "measurement/ResultFiles.h"
#include "measurement/SettingsHandlers.h"
#include "platform/Exceptions.h"
#include "platform/TextFile.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <charconv>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* Usage =
    "usage: torvex-run [--dry-run] [--port COMn|DEVICE] [--mode ms|us] [--interval N]\n"
    "                  [--count N] [--speed TEXT] [--conversion none|density|voltage]\n"
    "                  [--correction N] [--out FILE [--force]]\n"
    "  --dry-run      apply the settings and print the command and the read-outs\n"
    "  --port P       COM1..COM5 as the window maps them, or a device path (default COM1)\n"
    "  --mode ms|us   millisecond (default) or microsecond mode\n"
    "  --interval N   interval box value (ms: 1..9999, us: 5..250)\n"
    "  --count N      count box value (ms: 1..9999, us: 1..1500)\n"
    "  --speed TEXT   speed box text in mm/sec (default 0)\n"
    "  --conversion C conversion of the readings (default none)\n"
    "  --correction N receive interval correction in ms, -99..99 (default 0)\n"
    "  --out FILE     save the data file and the statistics file (.csv added when FILE has\n"
    "                 no extension); an existing file is kept unless --force is given\n"
    "Without --dry-run one measurement runs: listed values on stdout, the mean and the\n"
    "standard deviation at the end. Ctrl-C sends the break command; a second one ends the\n"
    "run at once. Exit status: 0 with data, 3 when no value arrived, 2 usage, 1 other errors.\n";

struct Options {
    bool help = false;
    bool dryRun = false;
    bool microsecond = false;
    std::optional<int32_t> interval;
    std::optional<int32_t> count;
    std::optional<std::string> speed;
    std::string port = "COM1";
    std::string conversion = "無変換";
    int32_t correction = 0;
    std::optional<std::string> out;
    bool force = false;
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

struct OptionRule {
    std::string_view name;
    bool takesValue;
    std::function<void(Options&, const std::string&)> apply;
};

const std::vector<OptionRule>& Rules() {
    static const std::vector<OptionRule> rules = {
        {"--help", false, [](Options& o, const std::string&) { o.help = true; }},
        {"--dry-run", false, [](Options& o, const std::string&) { o.dryRun = true; }},
        {"--mode", true,
         [](Options& o, const std::string& v) {
             if (v != "ms" && v != "us")
                 throw UsageError{"--mode must be ms or us, not '" + v + "'"};
             o.microsecond = v == "us";
         }},
        {"--interval", true,
         [](Options& o, const std::string& v) { o.interval = ParseBoxValue("--interval", v); }},
        {"--count", true,
         [](Options& o, const std::string& v) { o.count = ParseBoxValue("--count", v); }},
        {"--speed", true, [](Options& o, const std::string& v) { o.speed = v; }},
        {"--port", true, [](Options& o, const std::string& v) { o.port = v; }},
        {"--conversion", true,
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
        {"--correction", true,
         [](Options& o, const std::string& v) {
             o.correction = ParseBoxValue("--correction", v);
             if (o.correction < -99 || o.correction > 99)
                 throw UsageError{"--correction must lie within -99..99, not " + v};
         }},
        {"--out", true, [](Options& o, const std::string& v) { o.out = v; }},
        {"--force", false, [](Options& o, const std::string&) { o.force = true; }},
    };
    return rules;
}

// Accepts "--name value" and "--name=value".
Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::optional<std::string> value;
        if (const auto equals = argument.find('=');
            argument.starts_with("--") && equals != std::string::npos) {
            value = argument.substr(equals + 1);
            argument.resize(equals);
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& candidate : Rules())
            if (candidate.name == argument)
                rule = &candidate;
        if (rule == nullptr)
            throw UsageError{"unknown option '" + argument + "'"};
        if (rule->takesValue && !value) {
            if (i + 1 >= argc)
                throw UsageError{argument + " needs a value"};
            value = argv[++i];
        } else if (!rule->takesValue && value) {
            throw UsageError{argument + " takes no value"};
        }
        rule->apply(options, value.value_or(""));
    }
    return options;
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

// The terminal in place of the window: listed lines on stdout, the running count as a progress
// bar on stderr when that is a terminal, messages on stderr.
class TerminalView final : public RunView, public OperatorDialogs {
public:
    TerminalView(int32_t correction, int32_t requested)
        : correction_(correction), requested_(requested), progress_(isatty(STDERR_FILENO) == 1) {}

    void ShowCount(int32_t number) override {
        if (!progress_ || number == shown_)
            return;
        shown_ = number;
        const auto now = std::chrono::steady_clock::now();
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
    void ClearResults() override {}
    void ShowStatistics(const std::string&, const std::string&) override {}
    void EnableSave() override {}
    int32_t Correction() override { return correction_; }

    DialogResult Ask(const std::string&, const std::string&, DialogButtons) override {
        return DialogResult::No; // a fresh run has nothing unsaved to ask about
    }
    void ShowMessage(const std::string& text) override {
        EraseProgress();
        std::cerr << text << '\n';
    }
    void ShowError(const std::string& message) override {
        EraseProgress();
        std::cerr << ErrorBoxText(message) << '\n';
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
    void Draw() {
        constexpr int kWidth = 30;
        const int filled =
            requested_ > 0
                ? static_cast<int>(std::min<int64_t>(kWidth, int64_t{shown_} * kWidth / requested_))
                : 0;
        std::cerr << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] "
                  << shown_ << '/' << requested_ << std::flush;
    }

    int32_t correction_;
    int32_t requested_;
    bool progress_;
    int32_t shown_ = 0;
    std::chrono::steady_clock::time_point drawn_{};
};

// Ctrl-C reaches the main thread through a pipe, so that it also wakes a pacing wait.
int signalPipe[2] = {-1, -1};

extern "C" void OnInterrupt(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

int RealRun(const Options& options, int& argc, char** argv) {
    if (options.force && !options.out)
        throw UsageError{"--force needs --out"};
    const int32_t portNumber = PortNumber(options.port);

    SamplingSettings settings;
    HeadlessSettingsControls controls;
    SettingsHandlers handlers(settings, controls);
    ApplySettings(options, controls, handlers);
    if (ReportErrorBoxes(controls))
        return 1;

    std::string outName;
    if (options.out) {
        outName = *options.out;
        if (ExtractFileExt(outName).empty())
            outName += ".csv";
        if (!options.force && FileExists(outName)) {
            std::cerr << outName << " はすでに存在します (--force で上書きします)\n";
            return 1;
        }
    }

    QCoreApplication application(argc, argv);
    TCommX comm;
    // The line settings that the window gives its component when it is created.
    comm.SetBitRate(9600);
    comm.SetCharSize(8);
    comm.SetFlowCtrl(cfcXonXoff);
    comm.SetParityBit(cpbNone);
    comm.SetStopBit(csb1);
    comm.SetPortNo(portNumber);
    CommXPort port(comm);

    RunState state;
    TerminalView view(options.correction, StrToInt(settings.CountText));
    MeasurementRun run(settings, state, port, view, view, [] {});

    if (pipe(signalPipe) != 0)
        throw Exception("pipe: " + std::string(strerror(errno)));
    QSocketNotifier interrupts(signalPipe[0], QSocketNotifier::Read);
    int interruptCount = 0;
    QObject::connect(&interrupts, &QSocketNotifier::activated, [&] {
        char byte = 0;
        [[maybe_unused]] const auto got = read(signalPipe[0], &byte, 1);
        if (++interruptCount == 1) {
            view.Note("break sent; Ctrl-C again ends the run at once");
            run.Button2Click();
        } else {
            std::signal(SIGINT, SIG_DFL);
            run.RequestStop();
        }
    });
    std::signal(SIGINT, OnInterrupt);

    try {
        run.Button1Click();
    } catch (...) {
        view.EraseProgress();
        comm.Close();
        throw;
    }
    view.EraseProgress();
    std::signal(SIGINT, SIG_DFL);
    comm.Close();
    if (state.NoRunYet)
        return 3; // the zero-data message has been shown

    std::cout << "平 均 値 " << state.MeanText << '\n'
              << "標準偏差 " << state.StdDevText << '\n'
              << std::flush;
    if (options.out) {
        SaveWindowValues window;
        window.IntervalBoxValue = controls.IntervalValue();
        window.MicrosecondMode = controls.MicrosecondSelected();
        window.SpeedText = controls.SpeedText();
        window.ConversionText = controls.ConversionText();
        SaveData(outName, state, settings, window);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    InitDecimalSeparator();
    try {
        const Options options = Parse(argc, argv);
        if (options.help) {
            std::cout << Usage;
            return 0;
        }
        return options.dryRun ? DryRun(options) : RealRun(options, argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "torvex-run: " << error.message << '\n' << Usage;
        return 2;
    } catch (const Exception& error) {
        std::cerr << ErrorBoxText(error.Message()) << '\n';
        return 1;
    }
}
