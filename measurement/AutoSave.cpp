/*
 * Saves a finished run under a file name built from a pattern. AutoSaveRun creates the folder,
 * then passes the pattern through three steps in a fixed order: the fields are filled in, the
 * result is made fit for a file name, and a free number is sought in the folder. Cleaning comes
 * after expansion because a note may hold a slash or a colon, which would otherwise act as part of
 * the path.
 */
#include "measurement/AutoSave.h"

#include "platform/Exceptions.h"
#include "platform/FileStatus.h"
#include "platform/LocalTime.h"
#include "platform/TextFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace {

std::string LocalStamp(std::chrono::system_clock::time_point when, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const std::tm local = LocalCalendarTime(seconds);
    // Room for the longest stamp used here, eight digits and the terminating zero.
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

std::string FieldValue(const std::string& name, const NameFields& fields, bool& known) {
    known = true;
    if (name == "date")
        return LocalStamp(fields.Started, "%Y%m%d");
    if (name == "time")
        return LocalStamp(fields.Started, "%H%M%S");
    if (name == "note")
        return fields.Note;
    if (name == "count")
        return std::to_string(fields.Count);
    if (name == "mode")
        return fields.ModeLetter == "C" ? "ms" : "us";
    // The flag tells an unknown field from a known one with an empty value: an empty note expands
    // to nothing, while "{x}" stays in the name.
    known = false;
    return {};
}

bool Taken(const std::string& path) {
    return NameTaken(path);
}

} // namespace

std::string ExpandNamePattern(const std::string& pattern, const NameFields& fields) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
            out += c;
            ++i;
            continue;
        }
        // A "{" without a later "}" finds no close and is copied as it stands, as is a single "}".
        // With Count 12, "{count}_{x}" gives "12_{x}". A value is appended without being scanned
        // again, so braces in a note stay plain text.
        const size_t close = c == '{' ? pattern.find('}', i) : std::string::npos;
        if (close == std::string::npos) {
            out += c;
            continue;
        }
        bool known = false;
        const std::string value = FieldValue(pattern.substr(i + 1, close - i - 1), fields, known);
        out += known ? value : pattern.substr(i, close - i + 1);
        i = close;
    }
    return out;
}

std::string SafeFileName(const std::string& name) {
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // The comparison needs the unsigned value: where char is signed, UTF-8 bytes from 0x80 up
        // would be negative and count as control characters.
        out += c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", ch) != nullptr ? '_' : ch;
    }
    constexpr size_t kMaxBytes = 200;
    if (out.size() > kMaxBytes) {
        size_t cut = kMaxBytes;
        // If a three-byte character starts at byte 199, out[200] is a continuation byte, so the
        // cut moves back to 199 and drops the character whole.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut; // never inside a UTF-8 character
        out.resize(cut);
    }
    // Trimming follows the replacement and the cut, so it also removes a "_" or blank that these
    // leave at an end; a name of nothing but replaced characters ends up as "run".
    const auto trimmed = [](char c) { return c == ' ' || c == '.' || c == '_' || c == '-'; };
    size_t first = 0;
    while (first < out.size() && trimmed(out[first]))
        ++first;
    size_t last = out.size();
    while (last > first && trimmed(out[last - 1]))
        --last;
    out = out.substr(first, last - first);
    return out.empty() ? "run" : out;
}

std::string UniqueDataFileName(const std::string& folder, const std::string& base) {
    const std::string stem =
        (folder.empty() || folder.back() == '/' ? folder : folder + "/") + base;
    for (int number = 1;; ++number) {
        const std::string candidate = number == 1 ? stem : stem + "_" + std::to_string(number);
        // Both names must be free, so that the data file and its statistics file share one number.
        if (!Taken(candidate + ".csv") && !Taken(candidate + ".std"))
            return candidate + ".csv";
    }
}

SavedFiles AutoSaveRun(const AutoSaveTarget& target, const NameFields& fields, RunState& run,
                       const SamplingSettings& settings, const SaveWindowValues& window) {
    std::error_code made;
    std::filesystem::create_directories(target.Folder, made);
    if (made)
        throw EInOutError(InOutErrorCode(made.value()));
    std::string name =
        UniqueDataFileName(target.Folder, SafeFileName(ExpandNamePattern(target.Pattern, fields)));
    return SaveData(name, run, settings, window);
}
