// The run-time library's text files, as the result files need them: code-page-932 text with
// CR LF line ends, written atomically so that a failed save never leaves a partial file or
// damages the file it would have replaced.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

// The I/O error code for an errno value; the one place where system errors become EInOutError
// codes (ENOENT 2, ENOTDIR/ENAMETOOLONG/EINVAL 3, EMFILE/ENFILE 4, EACCES/EPERM/EROFS/EISDIR 5,
// ENOSPC/EDQUOT 101; any other errno is its own value, except that one which would read as one
// of the fixed codes (EIO is 5) becomes 1117, the device I/O error).
int InOutErrorCode(int errnoValue);
[[noreturn]] void RaiseInOutError(int errnoValue);

// True when `name` is an existing file; false for a folder or nothing.
bool FileExists(const std::string& name);

// UTF-8 to code page 932; a character that code page 932 cannot hold raises EInOutError (EILSEQ)
// rather than being dropped, since a result file must hold exactly what the program meant.
std::string ToCodePage932(std::string_view utf8);

// One text file written atomically: lines collect in memory, Finish() writes them once to a
// temporary file in the target's folder and syncs it, Commit() renames it over the target.
// Every failure raises EInOutError; a writer destroyed before Commit() removes its temporary.
class TextFileWriter {
public:
    // Creates the temporary file at once, so that a name that cannot be written fails here.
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

    // Converts, writes, syncs and closes the temporary file.
    void Finish();
    // Replaces the target with the finished temporary file.
    void Commit();

private:
    friend void CommitTogether(TextFileWriter& first, TextFileWriter& second);
    void Discard() noexcept;

    std::string fileName_;
    std::string tempName_;
    std::string text_;
    int fd_ = -1;
    bool finished_ = false;
    bool committed_ = false;
};

// Commits two finished files as one step as far as the file system allows: when the second
// cannot be committed the first target gets its earlier content back (or is removed when it did
// not exist before), so a failure leaves both targets as they were.
void CommitTogether(TextFileWriter& first, TextFileWriter& second);

// For tests: replaces the write system call of text files (nullptr restores it), so that a full
// disk or a failing device can be injected.
using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
void SetTextFileWriteFunction(WriteFunction write);
