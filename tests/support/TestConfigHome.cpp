// Linked into every test program: XDG_CONFIG_HOME and XDG_DATA_HOME point at fresh folders of
// the program's own before any test runs, so that no test reads or writes the operator's
// settings file or journal of runs, and programs that the tests start inherit them.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

class TestFolder {
public:
    explicit TestFolder(const char* variable) {
        char pattern[] = "/tmp/torvex-home-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        path_ = pattern;
        ::setenv(variable, pattern, 1);
    }
    ~TestFolder() {
        // A forked child that exits normally must not take the folder from its parent.
        if (::getpid() == owner_) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }

private:
    std::string path_;
    pid_t owner_ = ::getpid();
};

const TestFolder configHome("XDG_CONFIG_HOME");
const TestFolder dataHome("XDG_DATA_HOME");

} // namespace
