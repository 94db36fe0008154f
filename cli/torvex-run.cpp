// torvex-run: applies the sampling settings through the same handlers as the window and prints
// what the window's read-outs would show.
#include "measurement/HeadlessSettingsControls.h"
#include "measurement/NumText.h"
#include "measurement/SettingsHandlers.h"
#include "platform/Exceptions.h"

#include <charconv>
#include <clocale>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* Usage =
    "usage: torvex-run --dry-run [--mode ms|us] [--interval N] [--count N] [--speed TEXT]\n"
    "  --dry-run      apply the settings and print the command and the read-outs\n"
    "  --mode ms|us   millisecond (default) or microsecond mode\n"
    "  --interval N   interval box value (ms: 1..9999, us: 5..250)\n"
    "  --count N      count box value (ms: 1..9999, us: 1..1500)\n"
    "  --speed TEXT   speed box text in mm/sec (default 0)\n";

struct Options {
    bool help = false;
    bool dryRun = false;
    bool microsecond = false;
    std::optional<int32_t> interval;
    std::optional<int32_t> count;
    std::optional<std::string> speed;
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

int DryRun(const Options& options) {
    const char* mode = options.microsecond ? "us" : "ms";
    if (options.interval)
        CheckRange("--interval", *options.interval, options.microsecond ? 5 : 1,
                   options.microsecond ? 250 : 9999, mode);
    if (options.count)
        CheckRange("--count", *options.count, 1, options.microsecond ? 1500 : 9999, mode);

    SamplingSettings settings;
    HeadlessSettingsControls controls;
    SettingsHandlers handlers(settings, controls);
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

    if (!controls.ErrorBoxes().empty()) {
        for (const std::string& text : controls.ErrorBoxes())
            std::cerr << text << '\n';
        return 1;
    }
    std::cout << "command: " << controls.Caption(SettingsCaption::Label8) << '\n'
              << "time: " << controls.Caption(SettingsCaption::Label13) << '\n'
              << "pitch: " << controls.Caption(SettingsCaption::Label14) << '\n'
              << "length: " << controls.Caption(SettingsCaption::Label19) << '\n';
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
        if (!options.dryRun)
            throw UsageError{"only --dry-run is available"};
        return DryRun(options);
    } catch (const UsageError& error) {
        std::cerr << "torvex-run: " << error.message << '\n' << Usage;
        return 2;
    } catch (const Exception& error) {
        std::cerr << ErrorBoxText(error.Message()) << '\n';
        return 1;
    }
}
