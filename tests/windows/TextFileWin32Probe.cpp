// The text files of the Windows build (platform/win32/TextFileWin32.cpp, FileReplaceWin32.cpp)
// under the system's own file calls, for TextFileWine_test.cpp. Each mode prints one row per
// case, fields separated by TAB, with the folder given written as <dir>:
//   textfile_win32_probe.exe failures DIR   case, I/O error code (0 for none), the text the
//                                           operator is shown (" | " for its line break), and
//                                           whether the earlier file and folder stayed as they
//                                           were ("kept" or what changed)
//   textfile_win32_probe.exe long DIR       name length, code, files left in the folder
//   textfile_win32_probe.exe kills DIR      a save of b.csv / b.std killed by TerminateProcess
//                                           before each of its name changes in turn, then the
//                                           next save into the folder: hard links (1 or 0),
//                                           pair existed (1 or 0), kill point, "killed" or
//                                           "completed", the pair found ("old", "new", "none"
//                                           or what was found), temporaries left, files
//   textfile_win32_probe.exe way-back DIR   the statistics file cannot be put in place, and
//                                           neither can the earlier data file: what the save
//                                           leaves, then what the next save makes of it
//   textfile_win32_probe.exe in-progress DIR
//                                           a save of another process held before each of
//                                           its name changes while this one saves into the
//                                           folder: its temporaries must stay, and it must
//                                           complete once it goes on
//   textfile_win32_probe.exe pause DIR AT   (for `in-progress`) the save, held before name
//                                           change AT
//   textfile_win32_probe.exe save DIR KILL LINKS   (for `kills`) the save, killed before name
//                                           change KILL (0: never); LINKS 0: as on a file
//                                           system without hard links
//   textfile_win32_probe.exe hold FILE SHARE       (for `failures`) keeps FILE open with the
//                                           share mode SHARE until told to let it go
#include "platform/Exceptions.h"
#include "platform/FileReplace.h"
#include "platform/TextFile.h"
#include "platform/TextFileInternal.h"
#include "platform/win32/Utf16.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>
#include <windows.h>

namespace {

std::string dir; // "Z:\...\folder", no closing separator

std::string Path(const std::string& name) {
    return dir + "\\" + name;
}

std::string Shown(std::string text) {
    for (size_t at; (at = text.find(dir)) != std::string::npos;)
        text.replace(at, dir.size(), "<dir>");
    for (size_t at; (at = text.find('\n')) != std::string::npos;)
        text.replace(at, 1, " | ");
    return text;
}

std::string Read(const std::string& name) {
    const HANDLE file = ::CreateFileW(WideFromUtf8(name).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(none)";
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        text.append(buffer, n);
    ::CloseHandle(file);
    return text;
}

void Write(const std::string& name, const std::string& text) {
    const HANDLE file = ::CreateFileW(WideFromUtf8(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD n = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    ::CloseHandle(file);
}

// The names in the folder, without "." and "..".
std::set<std::string> Entries(const std::string& folder = dir) {
    std::set<std::string> names;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileW(WideFromUtf8(folder + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = Utf8FromWide(entry.cFileName);
        if (name != "." && name != "..")
            names.insert(name);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return names;
}

std::string Joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ",") + name;
    return text.empty() ? "-" : text;
}

void Empty(const std::string& folder = dir) {
    for (const std::string& name : Entries(folder)) {
        const std::wstring path = WideFromUtf8(folder + "\\" + name);
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            Empty(folder + "\\" + name);
            ::RemoveDirectoryW(path.c_str());
        } else {
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(path.c_str());
        }
    }
}

// The code and the operator's text of the I/O error `action` raises; 0 and "" for none.
std::pair<int, std::string> Outcome(const std::function<void()>& action) {
    try {
        action();
    } catch (const EInOutError& error) {
        return {error.ErrorCode(), Shown(InOutErrorText(error))};
    }
    return {0, ""};
}

void SaveOne(const std::string& name, const std::string& line) {
    TextFileWriter file(name);
    file.WriteLine(line);
    file.Commit();
}

void SavePair(const std::string& data, const std::string& stats) {
    TextFileWriter first(Path("b.csv"));
    TextFileWriter second(Path("b.std"));
    first.WriteLine(data);
    second.WriteLine(stats);
    CommitTogether(first, second);
}

int NoHardLinks(const char*, const char*) {
    errno = EPERM;
    return -1;
}

// A copy of this probe with `arguments`, started; its process handle.
HANDLE Start(const std::string& arguments) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + WideFromUtf8(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return nullptr;
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

DWORD Finish(HANDLE process) {
    DWORD code = 1;
    ::WaitForSingleObject(process, INFINITE);
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return code;
}

const wchar_t kHeld[] = L"Local\\torvex-textfile-probe-held";
const wchar_t kRelease[] = L"Local\\torvex-textfile-probe-release";

int Hold(const std::string& name, DWORD share) {
    const HANDLE file = ::CreateFileW(WideFromUtf8(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    const HANDLE held = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, kHeld);
    const HANDLE release = ::OpenEventW(SYNCHRONIZE, FALSE, kRelease);
    ::SetEvent(held);
    ::WaitForSingleObject(release, INFINITE);
    ::CloseHandle(file);
    return 0;
}

// Runs `action` while another process has `name` open with `share`.
void WhileHeld(const std::string& name, DWORD share, const std::function<void()>& action) {
    const HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, kHeld);
    const HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, kRelease);
    const HANDLE holder = Start("hold \"" + name + "\" " + std::to_string(share));
    const HANDLE waits[] = {held, holder};
    if (holder != nullptr && ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0)
        action();
    else
        std::printf("holder\tdid not start\n");
    ::SetEvent(release);
    if (holder != nullptr)
        Finish(holder);
    ::CloseHandle(held);
    ::CloseHandle(release);
}

int Failures() {
    Write(Path("plain"), "x");
    ::CreateDirectoryW(WideFromUtf8(Path("folder")).c_str(), nullptr);
    ::CreateDirectoryW(WideFromUtf8(Path("sub")).c_str(), nullptr);
    Write(Path("readonly.csv"), "old");
    ::SetFileAttributesW(WideFromUtf8(Path("readonly.csv")).c_str(), FILE_ATTRIBUTE_READONLY);
    Write(Path("held.csv"), "old");
    Write(Path("a.csv"), "old");
    const std::set<std::string> before = Entries();

    const auto row = [&](const char* what, const std::pair<int, std::string>& outcome,
                         const std::string& kept = {}) {
        std::string state = "kept";
        if (Entries() != before)
            state = "entries " + Joined(Entries());
        else if (!kept.empty() && Read(Path(kept)) != "old")
            state = kept + " holds '" + Shown(Read(Path(kept))) + "'";
        std::printf("%s\t%d\t%s\t%s\n", what, outcome.first, outcome.second.c_str(), state.c_str());
        std::fflush(stdout);
    };
    const auto save = [](const std::string& name, const std::string& line = "new") {
        return Outcome([&] { SaveOne(name, line); });
    };
    row("missing folder", save(Path("missing\\a.csv")));
    row("file for a folder", save(Path("plain\\a.csv")));
    row("name is a folder", save(Path("folder")));
    row("name ends in a separator", save(Path("sub\\")));
    row("empty name", save(""));
    row("read-only file", save(Path("readonly.csv")), "readonly.csv");
    row("not in code page 932", save(Path("a.csv"), "1€"), "a.csv");
    row("two names of one file", Outcome([] {
            TextFileWriter first(Path("a.csv"));
            TextFileWriter second(Path("A.CSV"));
            first.WriteLine("new");
            second.WriteLine("new");
            CommitTogether(first, second);
        }),
        "a.csv");
    // Another program has the file open: one that lets others read only (as an editor that
    // holds its file), one that lets others read and write it but not remove or rename it, one
    // that lets them do everything. The folder is looked at once it has let the file go.
    const DWORD shares[] = {FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};
    const char* const held[] = {"in use, others may read", "in use, not to be renamed",
                                "in use, shared for everything"};
    for (int i = 0; i < 3; ++i) {
        std::pair<int, std::string> outcome{-1, "not run"};
        WhileHeld(Path("held.csv"), shares[i], [&] { outcome = save(Path("held.csv")); });
        row(held[i], outcome, i < 2 ? "held.csv" : "");
    }
    std::printf("held.csv after\t%s\n", Shown(Read(Path("held.csv"))).c_str());
    // The temporary was hidden while it was written; the result file is not.
    SaveOne(Path("shown.csv"), "x");
    const DWORD shown = ::GetFileAttributesW(WideFromUtf8(Path("shown.csv")).c_str());
    std::printf("shown.csv hidden\t%d\n",
                shown != INVALID_FILE_ATTRIBUTES && (shown & FILE_ATTRIBUTE_HIDDEN) ? 1 : 0);
    ::SetFileAttributesW(WideFromUtf8(Path("readonly.csv")).c_str(), FILE_ATTRIBUTE_NORMAL);
    return 0;
}

// Names of every length up to the longest the folder takes, plain and Japanese (three bytes a
// character in UTF-8, one UTF-16 unit), each created and then replaced as a pair.
int LongNames() {
    std::vector<std::string> bases;
    for (size_t length = 200; length <= 251; ++length)
        bases.push_back(std::string(length, 'n'));
    std::string japanese;
    for (int i = 0; i < 83; ++i)
        japanese += "測";
    bases.push_back(japanese);        // 249 bytes + ".csv"
    bases.push_back(japanese + "定"); // 252 bytes + ".csv": longer than the folder takes
    for (const std::string& base : bases) {
        Empty();
        int code = 0;
        std::string text;
        for (int save = 0; save < 2 && code == 0; ++save)
            std::tie(code, text) = Outcome([&] {
                TextFileWriter first(Path(base + ".csv"));
                TextFileWriter second(Path(base + ".std"));
                first.WriteLine("data" + std::to_string(save));
                second.WriteLine("stats" + std::to_string(save));
                CommitTogether(first, second);
            });
        const bool both = Read(Path(base + ".csv")) == "data1\r\n" &&
                          Read(Path(base + ".std")) == "stats1\r\n" && Entries().size() == 2;
        std::printf("%zu\t%d\t%s\t%s\n", base.size() + 4, code, text.c_str(),
                    code == 0 ? (both ? "pair" : Joined(Entries()).c_str())
                              : Joined(Entries()).c_str());
        std::fflush(stdout);
    }
    Empty();
    return 0;
}

int killAt = 0;
int step = 0;

void KillHere() {
    if (++step == killAt)
        ::TerminateProcess(::GetCurrentProcess(), 9);
}

int Save(int kill, bool links) {
    TextFileSystemCalls calls;
    killAt = kill;
    calls.beforeNameChange = KillHere;
    if (!links)
        calls.link = NoHardLinks;
    SetTextFileSystemCalls(&calls);
    SavePair("new data", "new stats");
    return 0;
}

// For `in-progress`: the save waits before name change `pauseAt` until told to go on.
int pauseAt = 0;

void PauseHere() {
    if (++step != pauseAt)
        return;
    const HANDLE held = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, kHeld);
    const HANDLE release = ::OpenEventW(SYNCHRONIZE, FALSE, kRelease);
    ::SetEvent(held);
    ::WaitForSingleObject(release, INFINITE);
    ::CloseHandle(held);
    ::CloseHandle(release);
}

int Pause(int at) {
    TextFileSystemCalls calls;
    pauseAt = at;
    calls.beforeNameChange = PauseHere;
    SetTextFileSystemCalls(&calls);
    SavePair("new data", "new stats");
    return 0;
}

// A save of another process held before each of its name changes in turn while this one saves
// into the same folder: pause point, whether the other save was still going on, whether its
// temporaries were left as they were, its exit code, the pair it made, temporaries left.
int InProgress() {
    bool completed = false;
    for (int at = 1; !completed && at < 30; ++at) {
        Empty();
        Write(Path("b.csv"), "old data");
        Write(Path("b.std"), "old stats");
        const HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, kHeld);
        const HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, kRelease);
        const HANDLE saver = Start("pause \"" + dir + "\" " + std::to_string(at));
        const HANDLE waits[] = {held, saver};
        const bool paused = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
        completed = !paused;
        const auto before = SaveTemporariesIn(dir);
        const auto [error, text] = Outcome([] { SaveOne(Path("other.csv"), "other"); });
        const bool left = SaveTemporariesIn(dir) == before && error == 0;
        ::SetEvent(release);
        const DWORD code = Finish(saver);
        ::CloseHandle(held);
        ::CloseHandle(release);
        const bool newPair =
            Read(Path("b.csv")) == "new data\r\n" && Read(Path("b.std")) == "new stats\r\n";
        std::printf("%d\t%s\t%d\t%lu\t%s\t%zu\n", at, paused ? "going on" : "done", left ? 1 : 0,
                    static_cast<unsigned long>(code), newPair ? "new" : "not new",
                    SaveTemporariesIn(dir).size());
        std::fflush(stdout);
    }
    return 0;
}

int Kills() {
    int failures = 0;
    for (const bool links : {true, false}) {
        for (const bool existed : {true, false}) {
            bool completed = false;
            for (int kill = 1; !completed && kill < 30; ++kill) {
                Empty();
                if (existed) {
                    Write(Path("b.csv"), "old data");
                    Write(Path("b.std"), "old stats");
                }
                const HANDLE child = Start("save \"" + dir + "\" " + std::to_string(kill) + " " +
                                           (links ? "1" : "0"));
                const DWORD code = child != nullptr ? Finish(child) : 1;
                completed = code == 0;
                // The next save into the folder, of another file, as the same kind of file
                // system.
                TextFileSystemCalls calls;
                if (!links)
                    calls.link = NoHardLinks;
                SetTextFileSystemCalls(&calls);
                const auto [error, text] = Outcome([] { SaveOne(Path("other.csv"), "other"); });
                SetTextFileSystemCalls(nullptr);

                const std::string data = Read(Path("b.csv"));
                const std::string stats = Read(Path("b.std"));
                std::string pair = Shown("data '" + data + "', stats '" + stats + "'");
                if (data == "new data\r\n" && stats == "new stats\r\n")
                    pair = "new";
                else if (existed && data == "old data" && stats == "old stats")
                    pair = "old";
                else if (!existed && data == "(none)" && stats == "(none)")
                    pair = "none";
                const auto temporaries = SaveTemporariesIn(dir);
                const std::set<std::string> files = Entries();
                const bool good = (code == 0 || code == 9) && error == 0 &&
                                  (pair == "new" || pair == "old" || pair == "none") &&
                                  (!completed || pair == "new") && temporaries.empty() &&
                                  files.count("other.csv") == 1 &&
                                  files.size() == (pair == "none" ? 1u : 3u);
                failures += good ? 0 : 1;
                std::printf("%d\t%d\t%d\t%s\t%s\t%zu\t%s%s\n", links ? 1 : 0, existed ? 1 : 0, kill,
                            completed ? "completed" : (code == 9 ? "killed" : "failed"),
                            pair.c_str(), temporaries.size(), Joined(files).c_str(),
                            good ? "" : "\tBAD");
                std::fflush(stdout);
            }
        }
    }
    return failures == 0 ? 0 : 1;
}

// The statistics file cannot take its name, nor can the earlier data file go back.
int StatsIn(const char* from, const char* to) {
    if (std::strstr(from, "-new~b.std") != nullptr && std::strstr(to, "\\b.std") != nullptr) {
        errno = EIO;
        return -1;
    }
    return ::MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING)
               ? 0
               : -1;
}

int NeitherIn(const char* from, const char* to) {
    if (std::strstr(from, "-old~b.csv") != nullptr) {
        errno = EIO;
        return -1;
    }
    return StatsIn(from, to);
}

int WayBack() {
    for (const bool existed : {true, false}) {
        for (const bool wayBackFails : {false, true}) {
            Empty();
            if (existed)
                Write(Path("b.csv"), "old data");
            Write(Path("b.std"), "old stats");
            TextFileSystemCalls calls;
            calls.rename = wayBackFails ? NeitherIn : StatsIn;
            SetTextFileSystemCalls(&calls);
            const auto [code, text] = Outcome([] { SavePair("new data", "new stats"); });
            SetTextFileSystemCalls(nullptr);
            const std::string after = Shown(Read(Path("b.csv"))) + "/" + Read(Path("b.std"));
            const size_t left = SaveTemporariesIn(dir).size();
            SaveOne(Path("other.csv"), "other");
            std::printf("%d\t%d\t%d\t%s\t%s\t%zu\t%s/%s\t%zu\n", existed ? 1 : 0,
                        wayBackFails ? 1 : 0, code, text.c_str(), after.c_str(), left,
                        Read(Path("b.csv")).c_str(), Read(Path("b.std")).c_str(),
                        SaveTemporariesIn(dir).size());
            std::fflush(stdout);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    dir = argv[2];
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/'))
        dir.pop_back();
    if (mode == "hold" && argc == 4)
        return Hold(dir, static_cast<DWORD>(std::stoul(argv[3])));
    if (mode == "save" && argc == 5)
        return Save(std::stoi(argv[3]), std::strcmp(argv[4], "1") == 0);
    if (mode == "pause" && argc == 4)
        return Pause(std::stoi(argv[3]));
    if (mode == "in-progress")
        return InProgress();
    if (mode == "failures")
        return Failures();
    if (mode == "long")
        return LongNames();
    if (mode == "kills")
        return Kills();
    if (mode == "way-back")
        return WayBack();
    return 2;
}
