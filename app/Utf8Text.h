// The conversions between the UTF-8 texts of measurement/ and platform/ and the window's QString,
// shared by every file of the application shell.
#pragma once

#include <QString>
#include <string>

inline QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

inline std::string Utf8(const QString& text) {
    return text.toStdString();
}
