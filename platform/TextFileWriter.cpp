// What the writers of text files share on every system: the text, its conversion and its
// writing; the system's side is in TextFile.cpp and win32/TextFileWin32.cpp, the replacement
// of the target in FileReplace.cpp.
#include "platform/Exceptions.h"
#include "platform/TextFile.h"
#include "platform/TextFileInternal.h"
#include "platform/WriteFully.h"

void TextFileWriter::WriteLine(std::string_view utf8) {
    text_.append(utf8);
    text_.append("\r\n");
}

void TextFileWriter::WriteText(std::string_view utf8) {
    text_.append(utf8);
}

void TextFileWriter::Finish() {
    if (finished_)
        return;
    const std::string bytes = ToCodePage932(text_);
    if (const int error = WriteFully(fd_, bytes.data(), bytes.size(), TextFileCalls().write))
        RaiseInOutError(error);
    SyncWritten();
    finished_ = true;
    std::string().swap(text_);
}

void CheckCanWrite(const std::string& fileName) {
    const TextFileWriter probe(fileName);
}
