// The journal of runs: every run that receives data is written down as it arrives, one file per
// run, so that a crash, a power cut or a wrong answer never loses it. The journal is an
// addition to the result files; a run goes on whatever happens to its journal.
//
// A journal file is UTF-8 text of "key value" lines ending in LF, in this order:
//   torvex-journal 2                       (1: the first format, without "superseded")
//   started 2026-12-16T06:49:37.123Z      (UTC)
//   mode C | interval-text 50 | count-text 100 | speed 0 | conversion 0
//   interval-box 5 | microsecond 0 | speed-box 0 | conversion-box 無変換
//   correction 0 | port COM1 | device /dev/ttyS0
//   note <the operator's note>             (when there is one)
//   command @C,1,,,,5,10,%0D
//   v <value as received>                  (one line per value)
//   conversion <code>                      (the conversion changed during the run)
//   end fin|break|quiet|lost|stopped|error (then: error <message>, count, mean, stddev)
//   saved <data file>                      (each completed save)
//   note <the operator's note>             (changed afterwards; the last one holds)
//   closed                                 (the program ended normally with this its last run)
//   superseded                             (the program started a later run in its place)
// Bytes below 0x20, 0x7F and "%" in a value are written as %XX. A reader ignores what follows
// the last LF: a line that a crash cut short (and, in files of earlier versions, the zeros of
// the room that a running program kept ahead of its last line).
#pragma once

#include "measurement/ResultFiles.h"
#include "measurement/RunRecorder.h"
#include "platform/BackgroundAppender.h"

#include <functional>
#include <memory>
#include <string>

// $XDG_DATA_HOME/torvex/runs, or ~/.local/share/torvex/runs when that is not set.
std::string DefaultJournalFolder();

// Why the journal cannot be kept in `folder` (empty: no home folder), or empty when it can;
// makes the folder when it is missing.
std::string JournalFolderProblem(const std::string& folder);

// The keyword of an end in the file, and the reverse (false for an unknown keyword).
std::string RunEndKeyword(RunEnd how);
bool RunEndFromKeyword(const std::string& keyword, RunEnd& how);

// %XX for the bytes that would break a line, and back.
std::string JournalEscape(const std::string& text);
std::string JournalUnescape(const std::string& text);

// Appends one line to an existing journal that no running program holds; false otherwise.
bool AppendJournalLine(const std::string& path, const std::string& line);

// Where the journal of a run learns what the run's start alone does not tell.
struct JournalSources {
    // The port as the operator names it and the device it stands for.
    std::function<std::pair<std::string, std::string>()> port;
    // The window's values that a save reads, at the start of the run.
    std::function<SaveWindowValues()> window;
    // The operator's note for the run (a sample name, any text), at the start of the run.
    std::function<std::string()> note;
};

// The journal of the runs of one program: opens a file per run, appends to it, ends it, and
// marks the run of the window's last data as saved and the program as ended normally.
class JournalSession final : public RunRecorder {
public:
    // An empty folder turns the journal off.
    explicit JournalSession(std::string folder, JournalSources sources = {});
    ~JournalSession() override;

    const std::string& Folder() const { return folder_; }
    bool Enabled() const { return !folder_.empty() && !off_; }
    // Checks at the program's start that the folder can be written (an empty one: there is no
    // home folder): when it cannot, the journal is off for the session and the returned
    // message says why, once. Not for a journal turned off on purpose.
    std::string CheckFolder();
    // Told once per run when its journal cannot be written; the run goes on.
    void SetFailureHandler(std::function<void(const std::string& message)> handler) {
        onFailure_ = std::move(handler);
    }

    // RunRecorder
    void RunStarted(const SamplingSettings& settings, int32_t correction) override;
    void CommandSent(const std::string& line) override;
    void ValueReceived(const std::string& text, const std::string& convCode) override;
    void RunEnded(RunEnd how, int32_t count, const std::string& meanText,
                  const std::string& stdDevText, const std::string& errorMessage) override;

    // The file of the run that the window holds as its last run with data (empty for none).
    const std::string& LastDataJournal() const { return lastData_; }
    // The file of the newest run of this program, empty when it left none.
    std::string RunFile() const { return running_ ? running_->FileName() : std::string(); }
    // A journal read back after a crash becomes the last run with data.
    void Adopt(const std::string& path);
    // The last run with data was saved to `dataFile`.
    void Saved(const std::string& dataFile) { MarkSaved(lastData_, dataFile); }
    // The run of the journal `path` was saved to `dataFile`.
    void MarkSaved(const std::string& path, const std::string& dataFile);
    // The note of the run of the journal `path` is now `note` (empty: no note); false when
    // the journal cannot be written (another running program holds it, or it is gone).
    bool SetNote(const std::string& path, const std::string& note);
    // The program ends normally: the newest run of this program is marked closed.
    void Closed();
    // The program ends without the closed mark, so that its newest run is offered back at the
    // next start of the window (a run that ended in an error, or that a signal ended).
    void KeepOffered() { keepOffered_ = true; }

private:
    void Append(const std::string& line);
    // Appends `line` to the journal `path`, through this program's handle when it holds it.
    bool AppendTo(const std::string& path, const std::string& line);
    void CheckFailure();
    void Report(int error);

    std::string folder_;
    JournalSources sources_;
    std::function<void(const std::string&)> onFailure_;
    std::unique_ptr<BackgroundAppender> running_; // the run in progress, or the newest one
    std::unique_ptr<BackgroundAppender> adopted_; // a run recovered from an earlier program
    std::string lastData_;
    std::string convCode_;
    int32_t values_ = 0;
    bool runOpen_ = false; // started and not yet ended
    bool reported_ = false;
    bool closed_ = false;
    bool keepOffered_ = false;
    bool off_ = false; // the folder cannot be written: said once at the start
};

// The message shown when the journal of a run cannot be written.
std::string JournalFailureMessage(const std::string& folder, int error);
