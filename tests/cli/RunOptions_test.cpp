// torvex-run's command line read without starting the program: each argument list gives its
// options or the usage error's exact message.
#include "cli/RunOptions.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Runs ParseRunOptions on argument lists laid out as main receives them, and checks the options or
// the error that come back. The first two tests are tables: a row holds the arguments and either
// the changes they make to default options or the message of the UsageError they raise. Parse
// builds the argv, Fields makes two results comparable, and Joined names the row when a check
// fails. The last test reads the help text alone.
RunOptions Parse(std::vector<std::string> arguments) {
    // The program's name takes the place of argv[0]. It goes in before any pointer is taken,
    // because an insertion can move the strings.
    arguments.insert(arguments.begin(), "torvex-run");
    // The pointers lead into the strings of this function's own copy of the arguments, so they
    // hold only until it returns.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // The closing null pointer is not part of the count: for {"-h"} the count is 2 while argv has
    // 3 entries.
    argv.push_back(nullptr);
    return ParseRunOptions(static_cast<int>(arguments.size()), argv.data());
}

// The tuple holds references, so the options have to outlive it; a temporary lasts just long
// enough for one comparison. An option missing from this list is not compared, so a new field of
// RunOptions belongs here too.
auto Fields(const RunOptions& o) {
    return std::tie(o.help, o.version, o.dryRun, o.listPorts, o.microsecond, o.interval, o.count,
                    o.speed, o.port, o.conversion, o.correction, o.out, o.force, o.noJournal,
                    o.note, o.outDir, o.namePattern);
}

// Puts a space before each argument except the first, so {"--count", "20"} reads as --count 20 in
// a failure message.
std::string Joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments)
        text += (text.empty() ? "" : " ") + argument;
    return text;
}

} // namespace

TEST(RunOptions, EachArgumentListGivesItsOptions) {
    struct Row {
        std::vector<std::string> arguments;
        std::function<void(RunOptions&)> expected; // applied to the defaults
    };
    // An empty function means that the arguments leave the defaults as they are, as when --mode ms
    // follows --mode=us.
    const Row rows[] = {
        {{}, [](RunOptions&) {}},
        {{"-h"}, [](RunOptions& o) { o.help = true; }},
        {{"--help"}, [](RunOptions& o) { o.help = true; }},
        {{"--version"}, [](RunOptions& o) { o.version = true; }},
        {{"--dry-run", "--list-ports"},
         [](RunOptions& o) {
             o.dryRun = true;
             o.listPorts = true;
         }},
        {{"--mode", "us"}, [](RunOptions& o) { o.microsecond = true; }},
        {{"--mode=us", "--mode", "ms"}, [](RunOptions&) {}},
        // Either form of a value, and the last of a repeated option holds.
        {{"--count=3", "--count", "20", "--interval=7"},
         [](RunOptions& o) {
             o.count = 20;
             o.interval = 7;
         }},
        // The ranges of the mode are checked with the settings, not here.
        {{"--interval", "0", "--count", "-5"},
         [](RunOptions& o) {
             o.interval = 0;
             o.count = -5;
         }},
        {{"--speed", "1,5"}, [](RunOptions& o) { o.speed = "1,5"; }},
        {{"--speed="}, [](RunOptions& o) { o.speed = ""; }},
        {{"--conversion", "density"}, [](RunOptions& o) { o.conversion = "濃度"; }},
        {{"--conversion", "voltage"}, [](RunOptions& o) { o.conversion = "電圧"; }},
        {{"--conversion", "voltage", "--conversion", "none"}, [](RunOptions&) {}},
        {{"--correction", "-99"}, [](RunOptions& o) { o.correction = -99; }},
        {{"--correction=99"}, [](RunOptions& o) { o.correction = 99; }},
        // Which options go together is checked before the run, not here.
        {{"--port", "COM6", "--force", "--name", "{note}"},
         [](RunOptions& o) {
             // The name is taken as given, although the help speaks of COM1..COM5.
             o.port = "COM6";
             o.force = true;
             o.namePattern = "{note}";
         }},
        {{"--port", "/dev/ttyUSB0", "--out", "a", "--out-dir", "b", "--note", "試料 1",
          "--no-journal"},
         [](RunOptions& o) {
             o.port = "/dev/ttyUSB0";
             o.out = "a";
             o.outDir = "b";
             // The space is part of a single argument and does not split the note.
             o.note = "試料 1";
             o.noJournal = true;
         }},
        // Bytes of any encoding pass through unchanged.
        {{"--out", "\xe9t\xe9.csv"}, [](RunOptions& o) { o.out = "\xe9t\xe9.csv"; }},
    };
    for (const Row& row : rows) {
        // Starting from the defaults and comparing all the listed fields also catches an argument
        // that changes an option other than its own.
        RunOptions expected;
        row.expected(expected);
        EXPECT_EQ(Fields(Parse(row.arguments)), Fields(expected)) << Joined(row.arguments);
    }
}

TEST(RunOptions, ACommandLineItCannotReadIsAUsageErrorWithItsReason) {
    struct Row {
        std::vector<std::string> arguments;
        const char* message;
    };
    // The values lie just outside what is accepted: 100 and -100 for a range that ends at 99 and
    // -99, and 2147483648, one more than a signed 32-bit number can hold, which is reported as no
    // whole number. Blanks before a number and letters after it are refused as well, rather than
    // skipped or cut off.
    const Row rows[] = {
        {{"--conversion", "raw"}, "--conversion must be none, density or voltage, not 'raw'"},
        {{"--correction", "100"}, "--correction must lie within -99..99, not 100"},
        {{"--correction", "-100"}, "--correction must lie within -99..99, not -100"},
        {{"--correction", "5ms"}, "--correction needs a whole number, not '5ms'"},
        {{"--mode", "ns"}, "--mode must be ms or us, not 'ns'"},
        {{"--count", "12x"}, "--count needs a whole number, not '12x'"},
        {{"--count", ""}, "--count needs a whole number, not ''"},
        {{"--count", " 12"}, "--count needs a whole number, not ' 12'"},
        {{"--interval", "2147483648"}, "--interval needs a whole number, not '2147483648'"},
        {{"--interval"}, "Missing value after '--interval'."},
        {{"--bogus"}, "Unknown option 'bogus'."},
        {{"-x"}, "Unknown option 'x'."},
        {{"--dry-run=yes"}, "Unexpected value after '--dry-run'."},
        {{"--dry-run", "COM1"}, "unexpected argument 'COM1'"},
    };
    for (const Row& row : rows) {
        try {
            Parse(row.arguments);
            // Reached only when Parse returns. An exception of another type is not caught below
            // and fails the test through the framework.
            ADD_FAILURE() << Joined(row.arguments) << " was accepted";
        } catch (const UsageError& error) {
            EXPECT_EQ(error.message, row.message) << Joined(row.arguments);
        }
    }
}

// Short and long names in their columns, the help in one column, continued lines under it, and
// an option too wide for its column with its help on the next line.
TEST(RunOptions, HelpListsEachOptionInTheColumns) {
    const std::string help = RunHelpText();
    // The description follows RunSynopsis directly, so a line break between the two has to be part
    // of RunSynopsis.
    EXPECT_TRUE(help.starts_with(std::string(RunSynopsis) + "Applies the sampling settings"));
    // Each piece starts and ends with a line break, so whole lines are compared, spaces included.
    // The help text starts after 28 characters: --port COMn|DEVICE ends at 24 and leaves room,
    // while --conversion none|density|voltage ends at 39 and pushes its help to the next line.
    for (const char* lines : {
             "\n  -h, --help                show this help and exit\n",
             "\n      --version             show the version and exit\n",
             "\n      --dry-run             apply the settings and print the command and the\n"
             "                            read-outs, without running\n",
             "\n      --port COMn|DEVICE    COM1..COM5 as the window maps them, or a device\n",
             "\n      --conversion none|density|voltage\n"
             "                            conversion of the readings (default none)\n",
         })
        EXPECT_NE(help.find(lines), std::string::npos) << lines;
    // The line breaks on both sides make sure that the heading has a line to itself.
    EXPECT_NE(help.find("\nExit status:\n"), std::string::npos);
}
