/*
 * Keeps a run on disk as text lines while it is being received, and later adds marks to the same
 * file. In JournalSession, RunStarted creates the file and writes its header, CommandSent and
 * ValueReceived add lines, RunEnded writes the end, and Saved, SetNote and Closed append marks. A
 * non-null running_ means that a file was created; without one the recording calls do nothing. A
 * write error goes through CheckFailure and Report to the handler and does not stop the run. The
 * free functions hold the escaping and the end keywords that writing and reading must share.
 */
#include "measurement/RunJournal.h"

#include "measurement/NumText.h"
#include "platform/Exceptions.h"
#include "platform/FileStatus.h"
#include "platform/TextFile.h"
#include "platform/XdgFolders.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {

struct EndName {
    RunEnd how;
    const char* keyword;
};
// Searched in both directions, by RunEndKeyword and RunEndFromKeyword. The keywords are stored in
// journal files, so changing one makes existing end lines unreadable. The array size must equal
// the number of rows: a row left over would hold a null keyword.
constexpr std::array<EndName, 6> kEndNames{{{RunEnd::EndMarker, "fin"},
                                            {RunEnd::BreakAnswer, "break"},
                                            {RunEnd::QuietLine, "quiet"},
                                            {RunEnd::LostConnection, "lost"},
                                            {RunEnd::Stopped, "stopped"},
                                            {RunEnd::Error, "error"}}};

// The percent sign is escaped too, so that a literal "%0D" in a text comes back as typed and not
// as a carriage return. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
bool NeedsEscape(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '%';
}

void AppendEscaped(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        // Where char is signed, a UTF-8 byte such as 0xE3 would be negative, count as below 0x20
        // and index hex out of range; the cast prevents both.
        const auto c = static_cast<unsigned char>(ch);
        if (!NeedsEscape(c)) {
            out += ch;
            continue;
        }
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
}

// One "key value" line, the value escaped.
void AppendField(std::string& out, const char* key, const std::string& value) {
    out += key;
    out += ' ';
    AppendEscaped(out, value);
    out += '\n';
}

// The UTC start time as the file records it and as the file is named.
std::pair<std::string, std::string> StartStamps() {
    using namespace std::chrono;
    // Read once for both texts, so that the recorded start and the file name agree. The name has
    // "-" where the record has ":", as in 06-49-37.123Z for 06:49:37.123Z.
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char record[48];
    char name[48];
    const auto stamp = [&](char* out, size_t size, char timeSeparator) {
        std::snprintf(out, size, "%04d-%02u-%02uT%02d%c%02d%c%02d.%03dZ", int(date.year()),
                      unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                      timeSeparator, int(time.minutes().count()), timeSeparator,
                      int(time.seconds().count()), int(time.subseconds().count()));
    };
    stamp(record, sizeof record, ':');
    stamp(name, sizeof name, '-');
    return {record, name};
}

} // namespace

std::string DefaultJournalFolder() {
    const std::string base = XdgBaseFolder("XDG_DATA_HOME", ".local/share");
    return base.empty() ? std::string() : base + "/torvex/runs";
}

std::string JournalFolderProblem(const std::string& folder) {
    if (folder.empty())
        return "ホームフォルダが分からないため (HOME が設定されていません)、測定の記録と設定は"
               "残せません。\nデータは測定後に保存してください。";
    std::error_code created;
    std::filesystem::create_directories(folder, created);
    if (created)
        return JournalFailureMessage(folder, created.value());
    if (const int error = FolderAccessError(folder))
        return JournalFailureMessage(folder, error);
    return {};
}

std::string RunEndKeyword(RunEnd how) {
    for (const EndName& name : kEndNames)
        if (name.how == how)
            return name.keyword;
    return "error";
}

// On an unknown keyword `how` keeps the caller's value, so the result must be tested before it is
// used.
bool RunEndFromKeyword(const std::string& keyword, RunEnd& how) {
    for (const EndName& name : kEndNames)
        if (keyword == name.keyword) {
            how = name.how;
            return true;
        }
    return false;
}

std::string JournalEscape(const std::string& text) {
    std::string out;
    AppendEscaped(out, text);
    return out;
}

std::string JournalUnescape(const std::string& text) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a "%" among the last two characters is copied
        // as it is. A "%" not followed by two digits of 0-9 or A-F, such as "%0d", is copied too;
        // nothing is refused.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = digit(text[i + 1]);
            const int low = digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%0D" gives 0 × 16 + 13 = 13. Skipping two here and one in the loop moves past
                // all three characters.
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool AppendJournalLine(const std::string& path, const std::string& line) {
    BackgroundAppender file;
    int error = 0;
    if (!file.OpenExisting(path, error))
        return false;
    file.Finish();
    file.AppendMark(line + "\n");
    return file.Error() == 0;
}

std::string JournalFailureMessage(const std::string& folder, int error) {
    // The error codes of the result files make a read-only disk a refused access.
    const std::string why = error == kAppendFileCut ? "測定中に記録のファイルが切り詰められました"
                            : error == kAppendFileGone
                                ? "測定中に記録のファイルが削除されたか置き換えられました"
                            : error == EROFS ? "読み取り専用の場所です"
                                             : EInOutError::MessageFor(InOutErrorCode(error));
    return "測定の記録 (" + folder + ") を書き込めません: " + why +
           "\n測定はこのまま続きます。データは終了後に保存してください。";
}

JournalSession::JournalSession(std::string folder, JournalSources sources)
    : folder_(std::move(folder)), sources_(std::move(sources)) {}

JournalSession::~JournalSession() = default;

void JournalSession::Append(const std::string& line) {
    if (!running_)
        return;
    running_->Append(line);
    CheckFailure();
}

void JournalSession::CheckFailure() {
    if (running_ && running_->Error() != 0)
        Report(running_->Error());
}

void JournalSession::Report(int error) {
    if (reported_)
        return;
    // Set before the handler runs, so a handler that leads back here gives no second message.
    // RunStarted clears it for the next run.
    reported_ = true;
    if (onFailure_)
        onFailure_(JournalFailureMessage(folder_, error));
}

std::string JournalSession::CheckFolder() {
    if (off_)
        return {};
    std::string problem = JournalFolderProblem(folder_);
    off_ = !problem.empty();
    return problem;
}

void JournalSession::RunStarted(const SamplingSettings& settings, int32_t correction) {
    if (!Enabled())
        return;
    // The run of the window before this one is no longer its last run: nothing to offer back.
    for (BackgroundAppender* file : {running_.get(), adopted_.get()})
        if (file != nullptr)
            file->AppendMark("superseded\n");
    // The marks above need the handles, so these are released after them. Until Create succeeds
    // running_ is null, and the other recorder calls do nothing.
    running_.reset();
    adopted_.reset();
    lastData_.clear();
    reported_ = false;
    values_ = 0;
    convCode_ = settings.ConvCode;

    std::error_code made;
    std::filesystem::create_directories(folder_, made);
    const auto [started, stamp] = StartStamps();
    auto file = std::make_unique<BackgroundAppender>();
    // A folder that could not be made skips the loop below, and its error is the one reported.
    int error = made.value();
    bool created = false;
    // Two programs may start a run in the same millisecond.
    for (int attempt = 0; attempt < 10 && !created && !made; ++attempt) {
        // The first try is the stamp with ".run", the next ones add "_1" up to "_9". EEXIST alone
        // leads to another try, since a refused access would not change with the name.
        const std::string name =
            folder_ + "/" + stamp + (attempt == 0 ? "" : "_" + std::to_string(attempt)) + ".run";
        created = file->Create(name, error);
        if (!created && error != EEXIST)
            break;
    }
    if (!created) {
        Report(error);
        return;
    }
    running_ = std::move(file);
    runOpen_ = true;

    // The sources may be unset: window, port and device then have default or empty values, and the
    // note line is left out.
    const SaveWindowValues window = sources_.window ? sources_.window() : SaveWindowValues{};
    const auto [port, device] =
        sources_.port ? sources_.port() : std::pair<std::string, std::string>{};
    std::string header = "torvex-journal 2\n";
    const auto field = [&header](const char* key, const std::string& value) {
        AppendField(header, key, value);
    };
    field("started", started);
    field("mode", settings.ModeLetter);
    field("interval-text", settings.IntervalText);
    field("count-text", settings.CountText);
    field("speed", settings.SpeedText);
    field("conversion", settings.ConvCode);
    field("interval-box", IntToStr(window.IntervalBoxValue));
    field("microsecond", window.MicrosecondMode ? "1" : "0");
    field("speed-box", window.SpeedText);
    field("conversion-box", window.ConversionText);
    field("correction", IntToStr(correction));
    field("port", port);
    field("device", device);
    if (const std::string note = sources_.note ? sources_.note() : std::string(); !note.empty())
        field("note", note);
    running_->Append(header);
    if (const int failed = running_->Error()) {
        // A file without its header is no journal: none is left behind.
        const std::string name = running_->FileName();
        // The name was copied first because the reset destroys its owner. With running_ null the
        // rest of the run is not recorded.
        running_.reset();
        runOpen_ = false;
        (void)RemoveFileNamed(name);
        Report(failed);
    }
}

void JournalSession::CommandSent(const std::string& line) {
    if (!running_)
        return;
    std::string record;
    AppendField(record, "command", line);
    Append(record);
}

void JournalSession::ValueReceived(const std::string& text, const std::string& convCode) {
    if (!running_)
        return;
    std::string record;
    if (convCode != convCode_) {
        convCode_ = convCode;
        record = "conversion " + convCode + "\n";
    }
    AppendField(record, "v", text);
    // Counts values received even when writing them failed; RunEnded decides by it whether the
    // file is kept.
    ++values_;
    Append(record);
}

void JournalSession::RunEnded(RunEnd how, int32_t count, const std::string& meanText,
                              const std::string& stdDevText, const std::string& errorMessage) {
    // runOpen_ makes a second call do nothing, while running_ stays set after the end so that
    // later marks still reach the file.
    if (!running_ || !runOpen_)
        return;
    runOpen_ = false;
    if (values_ == 0) {
        // A run without data leaves nothing to find again.
        const std::string name = running_->FileName();
        running_.reset();
        (void)RemoveFileNamed(name);
        return;
    }
    std::string record = "end " + RunEndKeyword(how) + "\n";
    if (!errorMessage.empty())
        AppendField(record, "error", errorMessage);
    record += "count " + IntToStr(count) + "\n";
    if (!meanText.empty()) {
        AppendField(record, "mean", meanText);
        AppendField(record, "stddev", stdDevText);
    }
    // Also into a journal that failed: the end says how many values the run had.
    running_->AppendMark(record);
    running_->Finish();
    CheckFailure();
    // A run that ended in an error keeps its journal but does not become the last run with data,
    // so a later Saved() does not mark it.
    if (how != RunEnd::Error && count > 0)
        lastData_ = running_->FileName();
}

// lastData_ is set even when the file cannot be opened; AppendTo then finds no handle for it and
// tries the path anew for each mark.
void JournalSession::Adopt(const std::string& path) {
    auto file = std::make_unique<BackgroundAppender>();
    int error = 0;
    if (file->OpenExisting(path, error)) {
        file->Finish();
        adopted_ = std::move(file);
    }
    lastData_ = path;
}

// An empty path is what Saved() passes when there is no run with data. The data file is stored as
// an absolute path, so that it does not depend on the working directory.
void JournalSession::MarkSaved(const std::string& path, const std::string& dataFile) {
    if (path.empty())
        return;
    std::error_code ignored;
    AppendTo(path, "saved " + JournalEscape(std::filesystem::absolute(dataFile, ignored).string()));
}

bool JournalSession::SetNote(const std::string& path, const std::string& note) {
    return !path.empty() && AppendTo(path, "note " + JournalEscape(note));
}

// The path must be spelled as FileName() gives it, since the texts are compared; another spelling
// goes on to AppendJournalLine.
bool JournalSession::AppendTo(const std::string& path, const std::string& line) {
    // A journal this program holds is written through its own handle: the lock shuts out
    // every other one, this program's included.
    for (BackgroundAppender* file : {running_.get(), adopted_.get()})
        if (file != nullptr && file->FileName() == path) {
            file->AppendMark(line + "\n");
            return file->Error() == 0;
        }
    return AppendJournalLine(path, line);
}

// closed_ keeps a second call from adding a second mark. KeepOffered() must come before this call
// to have an effect: the files are then finished without the mark.
void JournalSession::Closed() {
    if (closed_)
        return;
    closed_ = true;
    for (BackgroundAppender* file : {running_.get(), adopted_.get()})
        if (file != nullptr) {
            file->Finish();
            if (!keepOffered_)
                file->AppendMark("closed\n");
        }
}
