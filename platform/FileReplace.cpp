// The all-or-nothing replacement of result files and the putting back of a save that was
// killed half-way, the same on every system; FileReplaceSystem.h holds the calls that differ.
//
// Every temporary of a save is a hidden file in its target's folder whose name carries the
// save's token, its role and its target's name: "tmp" a file being written where unnamed ones
// are not available; "new" a finished file, named just before it replaces its target; "old"
// the earlier target kept as a backup; "none" a marker that the target did not exist; "keep" a
// backup of a save that spans folders. A save that finds the temporaries of a save whose owner
// is gone puts its folder in order: while any "new" of a token is left, the replacement was not
// complete and the earlier files go back in place; without one, it was, and only the backups
// are left to remove.
#include "platform/FileReplace.h"

#include "platform/Exceptions.h"
#include "platform/FileReplaceSystem.h"
#include "platform/TextFile.h"
#include "platform/TextFileInternal.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <utility>

namespace {

// Puts back or finishes what the save of one token left in `folder`.
void RecoverSave(const std::string& folder, const std::vector<SaveTemporary>& files) {
    std::set<std::string> notReplaced;
    for (const SaveTemporary& file : files)
        if (file.role == "new")
            notReplaced.insert(file.base);
    const bool complete = notReplaced.empty();
    const auto path = [&](const std::string& name) { return InFolder(folder, name); };
    const auto placeable = [](const SaveTemporary& file) {
        return (file.role != "old" && file.role != "none") || CarriesWholeBase(file);
    };
    if (!complete && !std::all_of(files.begin(), files.end(), placeable))
        return; // nothing is removed that could not be put back

    for (const SaveTemporary& file : files) {
        if (file.role != "old")
            continue;
        if (complete) {
            SysUnlink(path(file.name));
        } else {
            // Puts the earlier file back; a backup that is a second name of the target
            // is simply removed.
            if (SysRename(path(file.name), path(file.base)) != 0)
                return; // leave everything for a later save
            SysUnlink(path(file.name));
        }
    }
    for (const SaveTemporary& file : files) {
        if (file.role != "none")
            continue;
        if (!complete && notReplaced.count(file.base) == 0)
            SysUnlink(path(file.base)); // a new file where there was none
        SysUnlink(path(file.name));
    }
    for (const SaveTemporary& file : files)
        if (file.role == "new" || file.role == "tmp")
            SysUnlink(path(file.name));
}

} // namespace

// Removes the temporaries of saves into `folder` whose owners are gone, putting back the
// earlier files of a save that was killed half-way. `now` is the folder's own clock.
void RemoveStaleTemporaries(const std::string& folder, time_t now) {
    std::map<std::string, std::vector<SaveTemporary>> saves;
    for (SaveTemporary& temporary : LeftTemporariesIn(folder))
        saves[temporary.token].push_back(std::move(temporary));
    for (const auto& [token, files] : saves) {
        const bool acrossFolders =
            std::any_of(files.begin(), files.end(), [](const SaveTemporary& file) {
                return file.role == "keep"; // no one folder can tell how it ended
            });
        if (!acrossFolders)
            IfSaveEnded(folder, token, files, now, [&] { RecoverSave(folder, files); });
    }
}

// Puts finished files in place together: each is named in its folder, each earlier target is
// kept reachable under a backup name (a second hard link, or renamed away where the file system
// has no hard links), then the new files replace their targets. A failure puts every earlier
// file back; a kill leaves the names from which the next save into the folder does the same.
class FileGroupCommit {
public:
    explicit FileGroupCommit(std::vector<TextFileWriter*> files) {
        for (TextFileWriter* file : files) {
            Entry entry;
            entry.file = file;
            entries_.push_back(std::move(entry));
        }
    }

    void Run() {
        for (Entry& entry : entries_)
            entry.file->Finish();
        if (entries_.size() == 2 &&
            SameTarget(entries_[0].file->target_, entries_[1].file->target_))
            throw EInOutError(InOutErrorCode(EACCES), // the second would replace the first
                              entries_[1].file->fileName_ + " は " + entries_[0].file->fileName_ +
                                  " と同じファイルです");
        std::set<std::string> folders;
        for (const Entry& entry : entries_)
            folders.insert(FolderPath(entry.file->target_));
        const bool acrossFolders = folders.size() > 1;
        const std::string token = NewToken();
        MarkTokenLive(token, true);
        try {
            for (Entry& entry : entries_)
                NameNewFile(entry, token);
            for (Entry& entry : entries_)
                KeepEarlierFile(entry, token, acrossFolders);
            for (Entry& entry : entries_)
                Replace(entry);
        } catch (...) {
            if (PutBack()) {
                RemoveBackups();
                RemoveNewNames();
            } else {
                // Even the way back failed: every name stays for the next save to put back.
                for (Entry& entry : entries_)
                    entry.file->scratchName_.clear();
            }
            MarkTokenLive(token, false);
            throw;
        }
        RemoveBackups();
        MarkTokenLive(token, false);
        for (const std::string& folder : folders)
            SyncFolder(folder);
    }

private:
    enum class Backup { Nothing, Linked, ToMove, Moved, Marker };
    struct Entry {
        TextFileWriter* file = nullptr;
        std::string newName;
        std::string backupName;
        Backup backup = Backup::Nothing;
        bool replaced = false;
    };

    static void NameNewFile(Entry& entry, const std::string& token) {
        TextFileWriter& file = *entry.file;
        const std::string name = TemporaryName(file.target_, token, "new");
        if (SysNameFinished(file.fd_, file.scratchName_, name) != 0)
            RaiseInOutError(errno);
        entry.newName = name;
        file.scratchName_ = name;
    }

    static void KeepEarlierFile(Entry& entry, const std::string& token, bool acrossFolders) {
        const std::string& target = entry.file->target_;
        // Checked again: the folder may have changed since the file was begun.
        if (ReplaceableTargetExists(target, entry.file->fileName_)) {
            entry.backupName = TemporaryName(target, token, acrossFolders ? "keep" : "old");
            entry.backup = SysLink(target, entry.backupName) == 0 ? Backup::Linked : Backup::ToMove;
            return;
        }
        entry.backupName = TemporaryName(target, token, "none");
        if (SysCreateMarker(entry.backupName) != 0) {
            const int error = errno;
            entry.backupName.clear();
            RaiseCreateError(error, target);
        }
        entry.backup = Backup::Marker;
    }

    static void Replace(Entry& entry) {
        TextFileWriter& file = *entry.file;
        if (entry.backup == Backup::ToMove) {
            if (SysRename(file.target_, entry.backupName) != 0)
                RaiseInOutError(errno);
            entry.backup = Backup::Moved;
        }
        if (SysReplace(entry.newName, file.target_) != 0)
            RaiseInOutError(errno);
        entry.replaced = true;
        file.scratchName_.clear();
        file.committed_ = true;
    }

    // Puts every earlier file back in place; false when one could not be.
    bool PutBack() noexcept {
        bool allBack = true;
        for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
            const std::string& target = entry->file->target_;
            const bool earlierAway = entry->backup == Backup::Moved ||
                                     (entry->backup == Backup::Linked && entry->replaced);
            if (earlierAway) {
                if (SysRename(entry->backupName, target) == 0)
                    entry->backupName.clear();
                else
                    allBack = false;
            } else if (entry->backup == Backup::Marker && entry->replaced) {
                if (SysUnlink(target) != 0 && errno != ENOENT)
                    allBack = false;
            }
            if (entry->replaced) {
                entry->replaced = false;
                entry->file->committed_ = false;
            }
        }
        return allBack;
    }

    void RemoveBackups() noexcept {
        for (Entry& entry : entries_)
            if (!entry.backupName.empty() && entry.backup != Backup::ToMove) {
                SysUnlink(entry.backupName);
                entry.backupName.clear();
            }
    }

    void RemoveNewNames() noexcept {
        for (Entry& entry : entries_)
            if (!entry.file->committed_ && !entry.file->scratchName_.empty()) {
                SysUnlink(entry.file->scratchName_);
                entry.file->scratchName_.clear();
            }
    }

    std::vector<Entry> entries_;
};

void TextFileWriter::Commit() {
    FileGroupCommit({this}).Run();
}

void CommitTogether(TextFileWriter& first, TextFileWriter& second) {
    FileGroupCommit({&first, &second}).Run();
}

std::vector<std::string> SaveTemporariesIn(const std::string& folder) {
    std::vector<std::string> names = TemporaryNamesIn(folder);
    std::sort(names.begin(), names.end());
    return names;
}
