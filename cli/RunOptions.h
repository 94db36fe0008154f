// torvex-run's command line: the options it takes, how they are read, and the help text that
// lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the command line asks for; what it leaves out keeps the window's start-up value.
struct RunOptions {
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

inline constexpr const char* RunSynopsis = "usage: torvex-run [--dry-run] [OPTION]...\n"
                                           "       torvex-run --list-ports\n";

// Accepts "--name value", "--name=value" and "-h"; the last of a repeated option holds. Throws
// UsageError for a command line it cannot read.
RunOptions ParseRunOptions(int argc, char** argv);

// The text of --help: the synopsis, every option with its help, the endings and exit statuses.
std::string RunHelpText();
