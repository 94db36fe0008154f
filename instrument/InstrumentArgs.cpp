#include "instrument/InstrumentArgs.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

const char kInstrumentUsage[] =
    R"(Usage: torvex-instrument [options]
Simulates the measuring instrument on a pseudo-terminal. Prints the slave's path on one line,
then answers command lines until SIGINT or SIGTERM.

  --link PATH        make PATH a symbolic link to the slave (removed at the end)
  --seed N           seed of the signal's noise (default 1)
  --noise X          noise amplitude in raw units (default 8)
  --offset X         added to every reading (default 0)
  --decimals D       digits after the point in each reading, 0 to 9 (default 0)
  --line-rate BPS    pace the bytes at the line speed of BPS bit/s (default: unpaced)
  --fast             ignore the sampling time: replies go out as fast as the line allows
  --verbose          log what arrives and what is answered to stderr
Faults (K counts the values of one reply from 1):
  --garbage-at K     send value K garbled ("12x4")
  --stall-at K       send nothing for --stall-ms T milliseconds before value K
  --stall-ms T
  --extra M          send M values more than asked
  --stop-after K     stop the reply after K values, without "FIN"
  --hang-up-after K  stop the reply after K values and, once they were read, close the line
                     for good (as an unplugged USB adapter does)
  --break-at K       put a "B" inside value K
  --script BYTES     answer every command with exactly BYTES (escapes \r \n \t \\ \xHH)
  --values LIST      send these comma-separated readings in place of the signal
  --help             show this text
)";

namespace {

bool ParseInt(const std::string& text, long long low, long long high, long long& value) {
    const char* end = text.data() + text.size();
    auto [last, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && last == end && value >= low && value <= high;
}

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
            int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                ok = false;
                return bytes;
            }
            bytes += static_cast<char>(high * 16 + low);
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
    auto count = [](int& field) {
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
        {"--seed",
         [&](const std::string& v) {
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
        {"--stop-after",
         [&](const std::string& v) {
             long long n = 0;
             bool ok = ParseInt(v, 0, 1'000'000'000, n);
             o.stopAfter = static_cast<int>(n);
             return ok;
         }},
        {"--hang-up-after",
         [&](const std::string& v) {
             long long n = 0;
             bool ok = ParseInt(v, 0, 1'000'000'000, n);
             o.hangUpAfter = static_cast<int>(n);
             return ok;
         }},
        {"--break-at", count(o.breakAt)},
        {"--script",
         [&](const std::string& v) {
             bool ok = false;
             o.script = DecodeEscapes(v, ok);
             return ok;
         }},
        {"--values",
         [&](const std::string& v) {
             o.values.clear();
             size_t begin = 0;
             for (;;) {
                 size_t comma = v.find(',', begin);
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
                                                {"--verbose", &o.verbose},
                                                {"--help", &result.help},
                                                {"-h", &result.help}};

    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (size_t equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        if (auto flag = flags.find(name); flag != flags.end() && !value) {
            *flag->second = true;
            continue;
        }
        auto setter = valued.find(name);
        if (setter == valued.end()) {
            result.error = "unknown option " + args[i];
            return result;
        }
        if (!value) {
            if (i + 1 == args.size()) {
                result.error = name + " needs a value";
                return result;
            }
            value = args[++i];
        }
        if (!setter->second(*value)) {
            result.error = "bad value for " + name + ": " + *value;
            return result;
        }
    }
    if (o.stallAt > 0 && o.stallMs == 0) {
        result.error = "--stall-at needs --stall-ms";
    }
    return result;
}
