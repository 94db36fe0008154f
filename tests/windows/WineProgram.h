// Running a probe of the Windows build under Wine, for the tests of tests/windows: where Wine
// and the build are, the prefix, and one run of a program to its end with its output.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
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

inline std::string Prefix() {
    return std::string(TORVEX_WINDOWS_BUILD) + "/wineprefix";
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

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `command` to its end in a session of its own (the wine server would take a terminal as
// its own), with the prefix's environment; stdout and stderr through `logs`.out and .err.
inline Outcome RunUnderWine(const std::vector<std::string>& command, const std::string& logs) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& e :
         {"WINEPREFIX=" + Prefix(), std::string("WINEDEBUG=-all"),
          std::string("WINEDLLOVERRIDES=mscoree,mshtml="), "WINEPATH=" + WinePath()})
        env.push_back(e);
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
    Outcome outcome;
    if (posix_spawnp(&pid, storage.front().c_str(), &actions, &attr, argv.data(), envp.data()) ==
        0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
        }
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    outcome.out = Slurp(outPath);
    outcome.err = Slurp(errPath);
    return outcome;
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
