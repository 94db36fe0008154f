/*
 * Turns the command line into a RunOptions and builds the help text, both from the one table that
 * Rules() returns. ParseRunOptions registers every row with Qt's parser, lets it split the
 * arguments, then has each row's apply function write its values into the result. RunHelpText
 * walks the same rows, so an option that is accepted is also listed. A bad command line leaves as
 * a UsageError, thrown either for what the parser rejects or by a row that refuses its value. Text
 * crosses into Qt and back through FromArgument and ToArgument.
 */
#include "cli/RunOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <charconv>
#include <functional>
#include <vector>

namespace {

// Reads the whole text as a decimal number or throws. No range is checked here beyond that of
// int32_t; a caller that needs a narrower one tests the result itself, as the --correction row
// does.
int32_t ParseBoxValue(const std::string& option, const std::string& text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so the end must be compared too:
    // "12x" yields 12 but stops before the x and is refused. "3000000000" sets an error because it
    // overflows, and " 5" or "+5" fails at its first character.
    if (text.empty() || result.ec != std::errc() || result.ptr != end)
        throw UsageError{option + " needs a whole number, not '" + text + "'"};
    return value;
}

// One row per option: its names, the placeholder of its value (none for a switch), its help
// lines and what it does to the options. A new option is one new row.
struct OptionRule {
    // Names stand without dashes. A single letter is a short option, and the first name decides
    // how OptionColumn indents the row.
    QStringList names;
    QString valueName;
    // Line breaks are set by hand; RunHelpText adds the indent after each one, so the text here
    // carries none.
    std::string help;
    // Runs once for each value given, or once with an empty string for a switch that is set. It
    // may throw UsageError.
    std::function<void(RunOptions&, const std::string&)> apply;
};

// The order of the rows is the order of the help list and also the order in which ParseRunOptions
// applies them. The table is built at the first call and shared from then on.
const std::vector<OptionRule>& Rules() {
    static const std::vector<OptionRule> rules = {
        {{"h", "help"},
         {},
         "show this help and exit",
         [](RunOptions& o, const std::string&) { o.help = true; }},
        {{"version"},
         {},
         "show the version and exit",
         [](RunOptions& o, const std::string&) { o.version = true; }},
        {{"dry-run"},
         {},
         "apply the settings and print the command and the\n"
         "read-outs, without running",
         [](RunOptions& o, const std::string&) { o.dryRun = true; }},
        {{"list-ports"},
         {},
         "print COM1..COM5 with the device each stands for\n"
         "and where that comes from (\"missing\" when it\n"
         "does not exist), then the serial devices found",
         [](RunOptions& o, const std::string&) { o.listPorts = true; }},
        {{"port"},
         "COMn|DEVICE",
         "COM1..COM5 as the window maps them, or a device\n"
         "path (default COM1)",
         [](RunOptions& o, const std::string& v) { o.port = v; }},
        {{"mode"},
         "ms|us",
         "millisecond (default) or microsecond mode",
         [](RunOptions& o, const std::string& v) {
             if (v != "ms" && v != "us")
                 throw UsageError{"--mode must be ms or us, not '" + v + "'"};
             // Assigned in both cases rather than only set for us, so that in "--mode us --mode
             // ms" the second value undoes the first.
             o.microsecond = v == "us";
         }},
        {{"interval"},
         "N",
         "interval box value (ms: 1..9999, us: 5..250)",
         [](RunOptions& o, const std::string& v) { o.interval = ParseBoxValue("--interval", v); }},
        {{"count"},
         "N",
         "count box value (ms: 1..9999, us: 1..1500)",
         [](RunOptions& o, const std::string& v) { o.count = ParseBoxValue("--count", v); }},
        {{"speed"},
         "TEXT",
         "speed box text in mm/sec (default 0)",
         [](RunOptions& o, const std::string& v) { o.speed = v; }},
        {{"conversion"},
         "none|density|voltage",
         "conversion of the readings (default none)",
         [](RunOptions& o, const std::string& v) {
             // The plain words of the command line are translated to the Japanese texts that
             // RunOptions carries; "none" gives the same text as the default.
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
         [](RunOptions& o, const std::string& v) {
             // The value is stored before it is tested, which does no harm: a throw abandons the
             // whole result. Both limits are allowed, so -99 and 99 pass and 100 is refused.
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
         [](RunOptions& o, const std::string& v) { o.out = v; }},
        {{"force"},
         {},
         "with --out, replace an existing data file and\n"
         "statistics file",
         [](RunOptions& o, const std::string&) { o.force = true; }},
        {{"note"},
         "TEXT",
         "the run's note (a sample name, any text): kept in\n"
         "the journal and shown in the window's 測定履歴",
         [](RunOptions& o, const std::string& v) { o.note = v; }},
        {{"out-dir"},
         "DIR",
         "save the run in the folder DIR (made when missing)\n"
         "under a name made by --name, never replacing a\n"
         "file: _2, _3, ... is added instead; the data file\n"
         "saved is printed as the line \"保存先 FILE\"",
         [](RunOptions& o, const std::string& v) { o.outDir = v; }},
        {{"name"},
         "PATTERN",
         "with --out-dir, the name of the files without\n"
         "extension; {date} {time} (the run's start, local),\n"
         "{note}, {count} (values received), {mode} (ms, us);\n"
         "characters no file name may hold become _; the\n"
         "default is {date}_{time}_{note}",
         [](RunOptions& o, const std::string& v) { o.namePattern = v; }},
        {{"no-journal"},
         {},
         "keep no journal of the run (by default every run\n"
         "is journaled in $XDG_DATA_HOME/torvex/runs)",
         [](RunOptions& o, const std::string&) { o.noJournal = true; }},
    };
    return rules;
}

// RunHelpText appends this unchanged, so its lines are wrapped by hand. Nothing ties it to the
// table: an option renamed there has to be renamed here as well.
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
    // Each byte becomes one character of the same number: the three UTF-8 bytes E6 BF 83 become
    // three characters, and ToArgument turns them back into those three bytes.
    return QString::fromLatin1(text);
}
// Only characters up to U+00FF survive this, which holds for whatever came in through
// FromArgument.
std::string ToArgument(const QString& text) {
    return text.toLatin1().toStdString();
}

// Builds the left part of a help line: the names h and help give "-h, --help", and port with its
// placeholder gives "    --port COMn|DEVICE".
std::string OptionColumn(const OptionRule& rule) {
    std::string column;
    for (const QString& name : rule.names)
        column += (column.empty() ? "" : ", ") + std::string(name.size() == 1 ? "-" : "--") +
                  ToArgument(name);
    // The four spaces are as wide as "-h, ".
    if (rule.names.front().size() > 1)
        column.insert(0, "    "); // long-only options line up under the long names
    if (!rule.valueName.isEmpty())
        column += ' ' + ToArgument(rule.valueName);
    return column;
}

} // namespace

std::string RunHelpText() {
    // Help lines start in one column; an option too wide for it has its help on the next line.
    constexpr std::size_t kColumn = 24;
    // The help column starts after two leading spaces, 24 for the option and two of gap, 28 in
    // all.
    const std::string indent(kColumn + 4, ' ');
    std::string text = RunSynopsis;
    text += "Applies the sampling settings as the window does and runs one measurement.\n\n";
    for (const OptionRule& rule : Rules()) {
        std::string column = OptionColumn(rule);
        // "    --port COMn|DEVICE" has 22 characters and is padded to 26; with the two leading
        // spaces its help starts at 28. "    --conversion none|density|voltage" has 37, so its
        // help moves to the next line behind the same indent.
        if (column.size() > kColumn)
            column += '\n' + indent;
        else
            column.resize(kColumn + 2, ' ');
        // A copy, because the indents are inserted into it and the table must stay as it is.
        std::string help = rule.help;
        // The search resumes inside the spaces just inserted, which hold no line break, so each
        // original break is handled once and the loop ends.
        for (std::size_t at = help.find('\n'); at != std::string::npos;
             at = help.find('\n', at + 1))
            help.insert(at + 1, indent);
        text += "  " + column + help + '\n';
    }
    return text + '\n' + Epilogue;
}

RunOptions ParseRunOptions(int argc, char** argv) {
    QCommandLineParser parser;
    // Kept parallel to Rules(): options[i] belongs to row i, and the last loop relies on that.
    std::vector<QCommandLineOption> options;
    for (const OptionRule& rule : Rules()) {
        options.emplace_back(rule.names);
        // The value name is what makes the parser expect a value, so it must be set before
        // addOption takes its copy.
        if (!rule.valueName.isEmpty())
            options.back().setValueName(rule.valueName);
        parser.addOption(options.back());
    }
    // The program name goes in as well, since the parser skips the first element.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << FromArgument(argv[i]);
    // parse() only reports failure, whereas process() would print a message and exit by itself.
    // This way an unknown option or a missing value reaches the caller as a UsageError.
    if (!parser.parse(arguments))
        throw UsageError{ToArgument(parser.errorText())};
    if (!parser.positionalArguments().isEmpty())
        throw UsageError{"unexpected argument '" + ToArgument(parser.positionalArguments()[0]) +
                         "'"};

    // Starts from the defaults in RunOptions; rows whose option was not given leave them
    // untouched.
    RunOptions result;
    // Rows are applied in table order, not in the order typed: "--correction 200 --mode x"
    // complains about the mode. Even with --help given, a bad value in another option still
    // throws.
    for (std::size_t i = 0; i < Rules().size(); ++i) {
        const OptionRule& rule = Rules()[i];
        if (rule.valueName.isEmpty()) {
            if (parser.isSet(options[i]))
                rule.apply(result, {});
        } else {
            // The values come in the order typed, so the last one stays. The earlier ones are
            // still checked: "--count x --count 5" is refused.
            for (const QString& value : parser.values(options[i]))
                rule.apply(result, ToArgument(value));
        }
    }
    return result;
}
