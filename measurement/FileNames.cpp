/*
 * Splits names at the position ExtensionStart finds, or at none when it returns npos.
 */
#include "measurement/FileNames.h"

namespace {

std::string::size_type ExtensionStart(const std::string& name) {
    const auto period = name.rfind('.');
    if (period == std::string::npos)
        return std::string::npos;
    // A period before the last slash belongs to a folder: "run.1/data" has no extension, while
    // "run.1/data.csv" has ".csv".
    const auto slash = name.rfind('/');
    if (slash != std::string::npos && slash > period)
        return std::string::npos;
    return period;
}

} // namespace

std::string ExtractFileExt(const std::string& name) {
    const auto start = ExtensionStart(name);
    return start == std::string::npos ? std::string() : name.substr(start);
}

std::string ChangeFileExt(const std::string& name, const std::string& extension) {
    const auto start = ExtensionStart(name);
    return (start == std::string::npos ? name : name.substr(0, start)) + extension;
}
