// Starts the built torvex-run with a fixed locale and collects what it prints.
#pragma once

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace torvex_run_test {

std::string Slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One torvex-run started in the background, its output collected in temporary files.
class Program {
public:
    // `launcher` runs before the program, as in "setpriv ... torvex-run ARGUMENTS"; `locale`
    // is its LC_ALL.
    explicit Program(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& launcher = {},
                     const std::string& locale = "C.UTF-8") {
        outFd_ = mkstemp(outPath_);
        errFd_ = mkstemp(errPath_);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outFd_, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errFd_, STDERR_FILENO);
        std::vector<std::string> storage = launcher;
        storage.push_back(TORVEX_RUN);
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : storage)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment{"LC_ALL=" + locale};
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::string_view(*variable).substr(0, 7) != "LC_ALL=")
                environment.emplace_back(*variable);
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, storage.front().c_str(), &actions, nullptr, argv.data(),
                         envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0)
            Wait();
        close(outFd_);
        close(errFd_);
        unlink(outPath_);
        unlink(errPath_);
    }

    void Interrupt() const { kill(pid_, SIGINT); }
    void Signal(int signal) const { kill(pid_, signal); }
    // Ends the program as a crash or a power cut would: no handler of its own runs.
    void Kill() const { kill(pid_, SIGKILL); }
    int Wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
        }
        pid_ = -1;
        out = Slurp(outPath_);
        err = Slurp(errPath_);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out;
    std::string err;

private:
    char outPath_[32] = "/tmp/torvex-run-out-XXXXXX";
    char errPath_[32] = "/tmp/torvex-run-err-XXXXXX";
    int outFd_ = -1;
    int errFd_ = -1;
    pid_t pid_ = -1;
};

} // namespace torvex_run_test
