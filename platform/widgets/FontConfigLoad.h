// The system's font configuration, read on a thread of its own while the application object
// connects to the display, so that the window's first text does not wait for it (on Linux the
// font library parses some sixty configuration files and its caches the first time a text is
// measured). Where the system needs no such reading, nothing runs.
#pragma once

#include <thread>

class FontConfigLoad {
public:
    // Starts the reading. The process's locale is set from the environment first, as the
    // application object sets it, so that the reading never meets a change of locale.
    FontConfigLoad();
    // Waits until the reading is done; the destructor waits too.
    void Wait();
    ~FontConfigLoad();
    FontConfigLoad(const FontConfigLoad&) = delete;
    FontConfigLoad& operator=(const FontConfigLoad&) = delete;

private:
    std::thread reader_;
};
