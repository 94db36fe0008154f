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

void RaiseInOutError(int errnoValue) {
    throw EInOutError(InOutErrorCode(errnoValue));
}

std::string ErrorBoxText(const std::string& message) {
    if (message.empty())
        return message;
    const auto last = static_cast<unsigned char>(message.back());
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
