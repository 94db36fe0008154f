// The run-time library's exception classes. Every failure of the program is one of these;
// the message is fixed where the error is raised and is UTF-8 inside the program.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A text that is not a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The silent abort: abandons the running handler and is never shown.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// A failed open, write or close of a file; the message is chosen by the error code. The
// reason, where known, says what the fixed message cannot (the folder is gone, the name is a
// folder...); it is shown on a line of its own below the message.
class EInOutError : public Exception {
public:
    explicit EInOutError(int errorCode, std::string reason = {});
    int ErrorCode() const noexcept { return errorCode_; }
    const std::string& Reason() const noexcept { return reason_; }

    // The fixed message of an I/O error code (2, 3, 4, 5, 100, 101, 106, otherwise "I/O エラー
    // (n)").
    static std::string MessageFor(int errorCode);

private:
    int errorCode_;
    std::string reason_;
};

class EInvalidOp : public Exception {
public:
    EInvalidOp() : Exception("不正な浮動小数点数演算命令") {}
};

class EZeroDivide : public Exception {
public:
    EZeroDivide() : Exception("0 による浮動小数点数除算") {}
};

class EOverflow : public Exception {
public:
    EOverflow() : Exception("浮動小数点数のオーバーフロー") {}
};

// Integer division by zero.
class EDivByZero : public Exception {
public:
    EDivByZero() : Exception("ゼロによる除算") {}
};

// The I/O error code for an errno value; the one place where system errors become EInOutError
// codes (ENOENT 2, ENOTDIR/ENAMETOOLONG/EINVAL 3, EMFILE/ENFILE 4, EACCES/EPERM/EROFS/EISDIR 5,
// ENOSPC/EDQUOT 101, EILSEQ 1113, Windows' "no mapping for the Unicode character", the same on
// every system; any other errno is its own value, except that one which would read as one of
// the fixed codes (EIO is 5) becomes 1117, the device I/O error).
int InOutErrorCode(int errnoValue);
[[noreturn]] void RaiseInOutError(int errnoValue);
// A text holds a character that code page 932 cannot hold: EILSEQ's error, with the reason.
[[noreturn]] void RaiseNotInCodePage932();

// The text of the standard error box for an error message: the message followed by "."
// unless it is empty or already ends in "." or a lower character (blank, "!", ",", ")"...);
// a message ending in a multi-byte character always gets the period.
std::string ErrorBoxText(const std::string& message);

// What the operator is shown for an I/O error: the error box text of its message, then its
// reason on a second line when it has one.
std::string InOutErrorText(const EInOutError& error);
