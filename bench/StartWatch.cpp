// Starts a window program and reports, from the moment before its spawn, when its first
// top-level window is mapped (the X server's MapNotify on the root window, received as an
// event, not polled), then its resident memory at a given age: VmHWM and VmRSS from
// /proc/PID/status. The program is then ended with SIGTERM. For bench/fresh_process_figures,
// on an X server without a window manager (whose frames would be mapped windows too) and with
// no other program mapping windows meanwhile.
//   start_watch AGE_MS PROGRAM [ARG]...   prints "MAP_MS VMHWM_KB VMRSS_KB"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace {

double NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

long StatusKb(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: start_watch AGE_MS PROGRAM [ARG]...\n", stderr);
        return 2;
    }
    const double age = std::strtod(argv[1], nullptr);
    int screenNumber = 0;
    xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x)) {
        std::fputs("start_watch: no X display\n", stderr);
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* error = xcb_request_check(
        x, xcb_change_window_attributes_checked(x, screens.data->root, XCB_CW_EVENT_MASK, &mask));
    if (error != nullptr) {
        std::fputs("start_watch: cannot watch the root window\n", stderr);
        return 1;
    }

    const double start = NowMs();
    // The program's own output would mix with the figures.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[2], &quiet, nullptr, argv + 2, environ) != 0) {
        std::perror("start_watch: spawn");
        return 1;
    }
    double mapped = -1;
    pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
    while (mapped < 0) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect)
                mapped = NowMs() - start;
            std::free(event);
        }
        if (mapped >= 0)
            break;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fputs("start_watch: the program ended without a window\n", stderr);
            return 1;
        }
        if (poll(&fd, 1, 100) < 0 && errno != EINTR)
            return 1;
    }
    const double left = age - (NowMs() - start);
    if (left > 0)
        usleep(static_cast<useconds_t>(left * 1000));
    const long hwm = StatusKb(pid, "VmHWM");
    const long rss = StatusKb(pid, "VmRSS");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::printf("%.1f %ld %ld\n", mapped, hwm, rss);
    return 0;
}
