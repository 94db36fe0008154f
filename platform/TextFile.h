// The run-time library's text files, as the result files need them: code-page-932 text with
// CR LF line ends, written so that a save replaces its files whole or not at all, keeps the
// earlier files reachable until every new one is in place, and leaves no temporary behind that
// outlives the next save into the same folder.
#pragma once

#include <string>
#include <string_view>

// True when `name` is an existing file, also through symbolic links; false for a folder or
// nothing.
bool FileExists(const std::string& name);
// True when `name` is an existing folder, also through symbolic links.
bool DirectoryExists(const std::string& name);

// UTF-8 to code page 932; a character that code page 932 cannot hold raises EInOutError (1113,
// RaiseNotInCodePage932) rather than being dropped, since a result file must hold exactly what the
// program meant. Without the converter it raises EInOutError with a reason naming it.
std::string ToCodePage932(std::string_view utf8);

// True when writing to `a` and to `b` would reach the same file.
bool SameTarget(const std::string& a, const std::string& b);

// One text file written as a whole: lines collect in memory, Finish() writes them to a
// temporary file in the target's folder (unnamed where the file system can, otherwise a hidden
// one of our own that the next save into the folder removes) and syncs it, Commit() puts it in
// place. A symbolic link is written through, so the link stays. Every failure raises
// EInOutError; a writer destroyed before Commit() leaves the target as it was.
class TextFileWriter {
public:
    // Checks the name as creating or truncating it would (a folder or a write-protected file
    // is access denied, a missing folder is path not found) and creates the temporary file at
    // once, so that a name that cannot be written fails here.
    explicit TextFileWriter(std::string fileName);
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    const std::string& FileName() const { return fileName_; }

    // Appends one line (UTF-8, without its line end); the file gets it followed by CR LF.
    void WriteLine(std::string_view utf8);
    // Appends text that already holds its line ends.
    void WriteText(std::string_view utf8);
    void Reserve(size_t bytes) { text_.reserve(bytes); }

    // Converts, writes and syncs the temporary file.
    void Finish();
    // Replaces the target with the finished temporary file.
    void Commit();

private:
    friend class FileGroupCommit;

    // The system's sync of the written temporary, before it is put in place.
    void SyncWritten();

    std::string fileName_;
    std::string target_; // fileName_ with its symbolic links followed
    std::string text_;
    std::string scratchName_; // the named temporary where unnamed ones are not available
    int fd_ = -1;
    bool finished_ = false;
    bool committed_ = false;
};

// Checks that `fileName` could be written now, as TextFileWriter's constructor does, and
// writes nothing.
void CheckCanWrite(const std::string& fileName);

// Checks that the converter to code page 932 (glibc's gconv module CP932) is there; without it
// no text with a Japanese character can be written. Raises EInOutError with a reason naming it.
void CheckCodePage932Converter();
