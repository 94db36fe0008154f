/*
 * Turns errno values into Windows I/O error codes and those into the Japanese text for an error
 * box. Raising maps the errno first; the constructor then picks the message from the mapped code.
 * A reason stays apart from the message until the box text is built, where it takes a line of its
 * own.
 */
#include "platform/Exceptions.h"

#include <cerrno>

EInOutError::EInOutError(int errorCode, std::string reason)
    : Exception(MessageFor(errorCode)), errorCode_(errorCode), reason_(std::move(reason)) {}

std::string EInOutError::MessageFor(int errorCode) {
    switch (errorCode) {
    case 2:
        return "ファイルが見つかりません";
    case 3:
        return "不正なファイル名です";
    case 4:
        return "オープンしたファイルが多すぎます";
    case 5:
        return "ファイルへのアクセスが拒否されました";
    case 100:
        return "ファイルの末尾以降を読み込みました";
    case 101:
        return "ディスクがいっぱいです";
    case 106:
        return "入力値が数値ではありません";
    default:
        return "I/O エラー (" + std::to_string(errorCode) + ")";
    }
}

// EInOutError's codes are those of Windows; the errno values of the run-time library map to
// them here, the one place where system errors become I/O error codes.
int InOutErrorCode(int errnoValue) {
    switch (errnoValue) {
    case ENOENT:
        return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return 5;
    case ENOSPC:
    case EDQUOT:
        return 101;
    case EILSEQ:
        return 1113;
    }
    // An errno not mapped above may equal a code that has its own message: EIO is 5 on Linux and
    // would read as access denied, so it becomes 1117.
    switch (errnoValue) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 100:
    case 101:
    case 106:
        return 1117;
    }
    return errnoValue;
}

void RaiseInOutError(int errnoValue) {
    throw EInOutError(InOutErrorCode(errnoValue));
}

void RaiseNotInCodePage932() {
    throw EInOutError(InOutErrorCode(EILSEQ), "コード ページ 932 にない文字があります");
}

std::string ErrorBoxText(const std::string& message) {
    if (message.empty())
        return message;
    const auto last = static_cast<unsigned char>(message.back());
    // "I/O エラー (1117)" ends in ")", below "." in ASCII, and stays as is; Japanese endings have
    // bytes from 0x80 up and get the period.
    if (last < 0x80 && last <= '.')
        return message;
    return message + ".";
}

std::string InOutErrorText(const EInOutError& error) {
    std::string text = ErrorBoxText(error.Message());
    if (!error.Reason().empty())
        text += "\n" + error.Reason();
    return text;
}
