// Linked into every test program: XDG_CONFIG_HOME points at a fresh folder of the program's
// own before any test runs, so that no test reads or writes the operator's settings file, and
// programs that the tests start inherit it.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

class TestConfigHome {
public:
    TestConfigHome() {
        char pattern[] = "/tmp/torvex-config-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        path_ = pattern;
        ::setenv("XDG_CONFIG_HOME", pattern, 1);
    }
    ~TestConfigHome() {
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

const TestConfigHome home;

} // namespace
