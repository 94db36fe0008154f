/*
 * Turns the words after the program's name into an InstrumentArgs and holds the help text.
 * ParseInstrumentArgs ties each long option to a setter or a flag that writes straight into the
 * result, builds getopt_long's table from those two maps and then runs the scan. A setter returns
 * false for a bad value, which ends the scan with a message in `error`. Fields set before that
 * point keep their values, so `error` has to be looked at before the options are used. getopt_long
 * keeps its position in process-wide variables, so two threads must not parse at once.
 */
#include "instrument/InstrumentArgs.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <getopt.h>
#include <map>
#include <optional>
#include <vector>

// The extern declaration in the header gives this const array external linkage; without it the
// array would be private to this file. As a raw string it shows backslashes as typed, so \\.\COM10
// and \r appear literally.
const char kInstrumentUsage[] =
    R"(Usage: torvex-instrument [options]
Simulates the measuring instrument. On Linux it serves a pseudo-terminal and prints the
slave's path on one line; on Windows it serves the COM port given by --port (one end of a
virtual null-modem pair such as com0com, whose other end the program opens) and prints the
port's name. It then answers command lines until SIGINT or SIGTERM (Ctrl-C on Windows).

  --link PATH        make PATH a symbolic link to the slave (removed at the end; Linux)
  --port COMn        serve this COM port, e.g. COM2 or \\.\COM10 (Windows, where it is needed);
                     set to 8N1 at the --line-rate (default 9600 bit/s), XON/XOFF handled by
                     the instrument itself
  --seed N           seed of the signal's noise (default 1)
  --noise X          noise amplitude in raw units (default 8)
  --offset X         added to every reading (default 0)
  --decimals D       digits after the point in each reading, 0 to 9 (default 0)
  --line-rate BPS    pace the bytes at the line speed of BPS bit/s (default: unpaced)
  --fast             ignore the sampling time: replies go out as fast as the line allows
  --verbose          log what arrives and what is answered to stderr
  --record FILE      write what --verbose logs to FILE, and each reading once it is wholly on
                     the line ("sent 1234"), a line each as it happens
  --finish-replies   a command that arrives during a reply waits until the reply is complete
                     (by default it replaces the reply); the break command still ends it
Faults (K counts the values of one reply from 1):
  --garbage-at K     send value K garbled ("12x4")
  --stall-at K       send nothing for --stall-ms T milliseconds before value K
  --stall-ms T
  --extra M          send M values more than asked
  --stop-after K     stop the reply after K values, without "FIN"
  --hang-up-after K  stop the reply after K values and, once they were read, close the line
                     for good (as an unplugged USB adapter does)
  --hang-up-delay T  with --hang-up-after, close the line T milliseconds after the last value
                     went out, whether or not the program has read it
  --break-at K       put a "B" inside value K
  --script BYTES     answer every command with exactly BYTES (escapes \r \n \t \\ \xHH)
  --values LIST      send these comma-separated readings in place of the signal
  -h, --help         show this text and exit
  --version          show the version and exit
Exit status: 0 after SIGINT, SIGTERM or Ctrl-C (or --help, --version), 1 when the line (the
pseudo-terminal, the COM port) or the record file cannot be opened, 2 for a bad command line.
)";

namespace {

// The whole text has to be a decimal number: "12x" fails because `last` stops before the end, and
// a leading space or plus sign fails too. `value` may be written even when the result is false,
// for instance with a number outside low to high, and it stays untouched when no number is found
// or it overflows, so callers set it to 0 first.
bool ParseInt(const std::string& text, long long low, long long high, long long& value) {
    const char* end = text.data() + text.size();
    auto [last, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && last == end && value >= low && value <= high;
}

// strtod stops at the first character it can't use, so comparing `end` with the end of the text
// rejects trailing characters. An empty text would pass that comparison, hence its own test.
// isfinite turns away "inf", "nan" and overflows such as "1e999". `value` is overwritten even on
// failure.
bool ParseReal(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(value);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// Works in a single pass, so an escaped backslash followed by r gives those two characters and not
// a carriage return. An unknown escape, or one cut short by the end of the text, sets `ok` to
// false and returns the bytes decoded so far. Empty text is sound and gives no bytes.
std::string DecodeEscapes(const std::string& text, bool& ok) {
    ok = true;
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i == text.size()) {
            ok = false;
            return bytes;
        }
        switch (text[i]) {
        case 'r':
            bytes += '\r';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 't':
            bytes += '\t';
            break;
        case '\\':
            bytes += '\\';
            break;
        case 'x': {
            // The bounds tests make a missing digit count as a bad one, so "\x4" at the end fails.
            // "\x41" gives 4 * 16 + 1 = 65, the letter A.
            int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                ok = false;
                return bytes;
            }
            bytes += static_cast<char>(high * 16 + low);
            // Leaves i on the second digit; the loop's own step then moves past it.
            i += 2;
            break;
        }
        default:
            ok = false;
            return bytes;
        }
    }
    return bytes;
}

InstrumentArgs ParseInstrumentArgs(const std::vector<std::string>& args) {
    InstrumentArgs result;
    InstrumentOptions& o = result.options;
    // For a plain count and for one that is unset until given.
    auto count = [](auto& field) {
        // Assigning to an optional field also marks it as given, so "--stop-after 0" differs from
        // leaving the option out. The limit of 1,000,000,000 fits an int.
        return [&field](const std::string& v) {
            long long n = 0;
            bool ok = ParseInt(v, 0, 1'000'000'000, n);
            field = static_cast<int>(n);
            return ok;
        };
    };
    auto real = [](double& field) {
        return [&field](const std::string& v) { return ParseReal(v, field); };
    };
    using Setter = std::function<bool(const std::string&)>;
    const std::map<std::string, Setter> valued = {
        {"--link",
         [&](const std::string& v) {
             o.linkPath = v;
             return !v.empty();
         }},
        {"--port",
         [&](const std::string& v) {
             o.portName = v;
             return !v.empty();
         }},
        {"--record",
         [&](const std::string& v) {
             o.recordPath = v;
             return !v.empty();
         }},
        {"--seed",
         [&](const std::string& v) {
             // Parsed straight into the unsigned 64-bit field, so the full range is open, which
             // ParseInt's long long could not hold. A minus sign is refused.
             auto [last, error] = std::from_chars(v.data(), v.data() + v.size(), o.seed);
             return !v.empty() && error == std::errc() && last == v.data() + v.size();
         }},
        {"--noise", real(o.noise)},
        {"--offset", real(o.offset)},
        {"--decimals",
         [&](const std::string& v) {
             long long n = 0;
             bool ok = ParseInt(v, 0, 9, n);
             o.decimals = static_cast<int>(n);
             return ok;
         }},
        {"--line-rate",
         [&](const std::string& v) {
             long long n = 0;
             bool ok = ParseInt(v, 1, 100'000'000, n);
             o.lineRate = static_cast<int>(n);
             return ok;
         }},
        {"--garbage-at", count(o.garbageAt)},
        {"--stall-at", count(o.stallAt)},
        {"--stall-ms", count(o.stallMs)},
        {"--extra", count(o.extraValues)},
        {"--stop-after", count(o.stopAfter)},
        {"--hang-up-after", count(o.hangUpAfter)},
        {"--hang-up-delay", count(o.hangUpDelayMs)},
        {"--break-at", count(o.breakAt)},
        {"--script",
         [&](const std::string& v) {
             bool ok = false;
             o.script = DecodeEscapes(v, ok);
             return ok;
         }},
        {"--values",
         [&](const std::string& v) {
             // A repeated --values replaces the earlier list instead of adding to it.
             o.values.clear();
             size_t begin = 0;
             for (;;) {
                 size_t comma = v.find(',', begin);
                 // For the last item `comma` is npos, and substr cuts the huge length down to the
                 // rest of the text. "5,7" gives "5" and "7"; "5,,7", "5," and an empty list fail
                 // on the empty item. The items are not checked to be numbers.
                 o.values.push_back(v.substr(begin, comma - begin));
                 if (o.values.back().empty()) {
                     return false;
                 }
                 if (comma == std::string::npos) {
                     return true;
                 }
                 begin = comma + 1;
             }
         }},
    };
    const std::map<std::string, bool*> flags = {{"--fast", &o.fast},
                                                {"--finish-replies", &o.finishReplies},
                                                {"--verbose", &o.verbose},
                                                {"--help", &result.help},
                                                {"--version", &result.version}};

    // getopt_long reads the table below: the value of each entry is its place in `setters`
    // (options with a value) or, past their end, in `switches`.
    std::vector<const Setter*> setters;
    std::vector<bool*> switches;
    std::vector<option> table;
    for (const auto& [name, setter] : valued) {
        // The + 2 drops the leading dashes, which getopt_long's names must not have. The table and
        // `setters` point into the maps, which therefore have to stay alive and unchanged during
        // the scan. Numbers follow the map's sorted order.
        table.push_back({name.c_str() + 2, required_argument, nullptr, int(setters.size())});
        setters.push_back(&setter);
    }
    for (const auto& [name, flag] : flags) {
        // Flags are numbered on from the last setter: with 18 valued options, --fast is 18. The
        // total has to stay below 58, the code of ':', or an option's number would be taken for
        // one of the characters tested first in the loop.
        table.push_back(
            {name.c_str() + 2, no_argument, nullptr, int(valued.size() + switches.size())});
        switches.push_back(flag);
    }
    table.push_back({nullptr, 0, nullptr, 0});

    std::vector<std::string> storage{"torvex-instrument"};
    storage.insert(storage.end(), args.begin(), args.end());
    // Filled only once `storage` is complete, since growing that vector could move the strings and
    // leave these pointers dangling.
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    optind = 0; // a fresh scan each call
    opterr = 0; // the messages are ours
    for (;;) {
        // The leading colon makes a missing value come back as ':' instead of '?', so the two get
        // different messages.
        const int found = getopt_long(argc, argv.data(), ":h", table.data(), nullptr);
        if (found == -1)
            break;
        const std::string given = argv[optind - 1];
        if (found == 'h') {
            result.help = true;
        } else if (found == ':') {
            result.error = given + " needs a value";
            return result;
        } else if (found == '?') {
            result.error = "unknown option or unexpected value: " + given;
            return result;
        } else if (found >= 0 && static_cast<size_t>(found) < setters.size()) {
            if (!(*setters[found])(optarg)) {
                result.error = "bad value for " + given.substr(0, given.find('=')) + ": " + optarg;
                return result;
            }
        } else {
            *switches[found - setters.size()] = true;
        }
    }
    // GNU getopt_long moves plain arguments behind the options, so optind now points at the first
    // of them, if there is one.
    if (optind < argc) {
        result.error = "unexpected argument " + std::string(argv[optind]);
        return result;
    }
    // Checked after the scan, so the two options may come in either order. --stall-ms alone is
    // accepted.
    if (o.stallAt > 0 && o.stallMs == 0) {
        result.error = "--stall-at needs --stall-ms";
    }
    // Tests whether the options were given, not their values, so a delay of 0 still needs
    // --hang-up-after. If the check above failed as well, this message replaces its own.
    if (o.hangUpDelayMs && !o.hangUpAfter) {
        result.error = "--hang-up-delay needs --hang-up-after";
    }
    return result;
}
