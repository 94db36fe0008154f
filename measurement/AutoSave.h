// Saving every finished run without a dialog: the file name made from a pattern of fields,
// made unique in the chosen folder so that nothing is ever overwritten.
#pragma once

#include "measurement/ResultFiles.h"
#include "measurement/RunState.h"
#include "measurement/SamplingSettings.h"

#include <chrono>
#include <cstdint>
#include <string>

inline constexpr const char* kDefaultNamePattern = "{date}_{time}_{note}";

// What the fields of a name pattern stand for.
struct NameFields {
    std::chrono::system_clock::time_point Started; // {date} yyyymmdd, {time} hhmmss, local
    std::string Note;                              // {note}
    int32_t Count = 0;                             // {count}
    std::string ModeLetter = "C";                  // {mode}: "ms" for C, "us" for L
};

// The pattern with its fields filled in; "{{" and "}}" are braces, an unknown field stays as
// written.
std::string ExpandNamePattern(const std::string& pattern, const NameFields& fields);

// `name` made fit to be a file name on any disk the operator may use: the characters
// / \ : * ? " < > | and control characters become "_", blanks, periods, "_" and "-" at the
// ends are dropped, and a name longer than 200 bytes is cut at a character's boundary. An
// empty result is "run".
std::string SafeFileName(const std::string& name);

// The data file `folder`/`base`.csv, or with "_2", "_3", ... added when that data file or its
// statistics file (or anything else of the name) is there already.
std::string UniqueDataFileName(const std::string& folder, const std::string& base);

// Where and how finished runs are saved without a dialog.
struct AutoSaveTarget {
    std::string Folder;
    std::string Pattern = kDefaultNamePattern;
    friend bool operator==(const AutoSaveTarget&, const AutoSaveTarget&) = default;
};

// Saves the run under the next free name that the pattern gives in the target's folder (made
// when missing), both files or neither, as SaveData does; raises EInOutError or EConvertError
// when it cannot and leaves DataSaved as it was.
SavedFiles AutoSaveRun(const AutoSaveTarget& target, const NameFields& fields, RunState& run,
                       const SamplingSettings& settings, const SaveWindowValues& window);
