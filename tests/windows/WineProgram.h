// Running a probe of the Windows build under Wine, for the tests of tests/windows: where Wine
// and the build are, the prefix, and one run of a program to its end with its output.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace wine_program {

inline std::string Wine() {
    for (const char* path : {"/usr/lib/wine/wine64", "/usr/bin/wine64"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

inline std::string WineServer() {
    const std::string wine = Wine();
    return wine.substr(0, wine.rfind('/') + 1) + "wineserver";
}

inline bool MingwInstalled() {
    return std::system("command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1") == 0;
}

// Where Wine and mingw-w64 are installed: the tests skip elsewhere.
inline bool WineAndMingwInstalled() {
    return !Wine().empty() && MingwInstalled();
}

inline std::string Prefix() {
    return std::string(TORVEX_WINDOWS_BUILD) + "/wineprefix";
}

// Makes or brings up to date the tests' Wine prefix (tests/windows/wine-prefix.sh); false when
// it could not be.
inline bool PreparePrefix() {
    const std::string prepare = std::string(TORVEX_WINE_PREFIX_SCRIPT) + " '" + Prefix() + "'";
    return std::system(prepare.c_str()) == 0;
}

inline std::string WindowsPath(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return "Z:" + path;
}

// Where Wine finds the DLLs of Qt and of mingw-w64's run-time that Qt's DLLs use.
inline std::string WinePath() {
    std::ifstream named(std::string(TORVEX_WINDOWS_BUILD) + "/qt-prefix");
    std::string qt;
    std::getline(named, qt);
    std::string path;
    for (const std::string& folder :
         {qt + "/bin", std::string("/usr/lib/gcc/x86_64-w64-mingw32/12-posix"),
          std::string("/usr/x86_64-w64-mingw32/lib")})
        path += (path.empty() ? "" : ";") + WindowsPath(folder);
    return path;
}

inline std::string Slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// This process's environment with `changes` (NAME=value each) put in, each in place of any
// entry of the same name: a program's getenv takes the first of two entries, so an appended
// duplicate would be ignored.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        env.push_back(change);
    }
    return env;
}

// What Wine needs to run the build's programs in the tests' prefix.
inline std::vector<std::string> WineEnvironment() {
    return {"WINEPREFIX=" + Prefix(), "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=", "WINEPATH=" + WinePath()};
}

// `first` followed by `then`.
inline std::vector<std::string> With(std::vector<std::string> first,
                                     const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Starts `command` with stdout and stderr to `logs`.out and .err, under LC_ALL=C.UTF-8 and
// `changes` to the environment, in a session of its own (the wine server would take a terminal
// as its own); -1 when it cannot be started.
inline pid_t Spawn(const std::vector<std::string>& command, const std::vector<std::string>& changes,
                   const std::string& logs) {
    std::vector<std::string> all{"LC_ALL=C.UTF-8"};
    all.insert(all.end(), changes.begin(), changes.end());
    std::vector<std::string> env = EnvironmentWith(all);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> storage = command;
    std::vector<char*> argv;
    for (auto& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = logs + ".out";
    const std::string errPath = logs + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (posix_spawnp(&pid, storage.front().c_str(), &actions, &attr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// The exit status, -1 when the program did not exit normally.
inline int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `command` to its end as Spawn starts it, calling `whileRunning` with its process id
// first when given.
inline Outcome RunProgram(const std::vector<std::string>& command,
                          const std::vector<std::string>& changes, const std::string& logs,
                          const std::function<void(pid_t)>& whileRunning = {}) {
    Outcome outcome;
    const pid_t pid = Spawn(command, changes, logs);
    if (pid > 0) {
        if (whileRunning)
            whileRunning(pid);
        outcome.status = WaitExit(pid);
    }
    outcome.out = Slurp(logs + ".out");
    outcome.err = Slurp(logs + ".err");
    return outcome;
}

// Runs a program of the build under Wine in the tests' prefix.
inline Outcome RunUnderWine(const std::vector<std::string>& command, const std::string& logs) {
    return RunProgram(command, WineEnvironment(), logs);
}

// The lines of `text`, each without its line end, each split at TAB.
inline std::vector<std::vector<std::string>> Rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        rows.push_back(std::move(fields));
    }
    return rows;
}

} // namespace wine_program
