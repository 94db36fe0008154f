// The system's side of the result files' replacement (FileReplace.cpp): the calls that differ
// from one system to another, each system's file defining them (FileReplacePosix.cpp,
// win32/FileReplaceWin32.cpp). The steps of a save and of putting back a killed one are the
// same everywhere and stay in FileReplace.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// One hidden temporary of a save, as its name tells it.
struct SaveTemporary {
    std::string name;     // in its folder
    std::string base;     // the target's name, shortened when it is too long to carry whole
    std::string token;    // shared by the files of one save
    std::string role;     // "tmp", "new", "old", "none" or "keep"
    uint64_t written = 0; // the last write in the system's own units, where its scan gives it
};

// Whether a temporary's name carries its target's name whole, so that it can be put back.
bool CarriesWholeBase(const SaveTemporary& temporary);
// "folder/name" for a name in `folder`.
std::string InFolder(const std::string& folder, const std::string& name);
// The names of the save temporaries in `folder`, in any order.
std::vector<std::string> TemporaryNamesIn(const std::string& folder);
// The temporaries of saves that a save into `folder` looks at, as the folder holds them.
std::vector<SaveTemporary> LeftTemporariesIn(const std::string& folder);
// Calls `recover` when the owner of the save `token`, whose `files` are left in `folder`, is
// certainly gone, keeping other saves away from them while it runs; `now` is the folder's own
// clock.
void IfSaveEnded(const std::string& folder, const std::string& token,
                 const std::vector<SaveTemporary>& files, time_t now,
                 const std::function<void()>& recover);

// Gives the finished file `fd` (named `scratchName`, or unnamed where that is empty) the name
// `name` in its folder; 0, or -1 with errno set.
int SysNameFinished(int fd, const std::string& scratchName, const std::string& name);
// Whether `target` exists, to be replaced: a folder or a write-protected file raises access
// denied, any other failure to look at it raises, a missing one is false.
bool ReplaceableTargetExists(const std::string& target, const std::string& fileName);
// Creates the empty marker `name`; 0, or -1 with errno set.
int SysCreateMarker(const std::string& name);
// Puts the finished file `from` in place of the target `to`; 0, or -1 with errno set.
int SysReplace(const std::string& from, const std::string& to);
// The tokens of saves that this process is making, where the system tells a save's owner by
// its token: a save into the same folder leaves their temporaries alone.
void MarkTokenLive(const std::string& token, bool live);
// Makes the names now in `folder` durable, where the system needs that asked for.
void SyncFolder(const std::string& folder);
