// Starts a window program and reports, from the moment before its spawn, when its first
// top-level window is mapped (the X server's MapNotify on the root window, received as an
// event, not polled) and when that window is first painted in full (the X server's Damage
// extension: every rectangle drawn into the window is reported, raw, and the time is taken
// when they cover all of it), then its resident memory at a given age: VmHWM and VmRSS from
// /proc/PID/status. The program is then ended with SIGTERM. For bench/fresh_process_figures,
// on an X server without a window manager (whose frames would be mapped windows too) and with
// no other program mapping windows meanwhile.
//   start_watch AGE_MS PROGRAM [ARG]...   prints "MAP_MS PAINT_MS VMHWM_KB VMRSS_KB"
// (PAINT_MS is -1 when the window was not painted in full before the age.)
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/damage.h>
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

// The part of a window drawn so far, pixel by pixel.
class Coverage {
public:
    // Adds a rectangle drawn into a window of the given size; true once all of it is drawn.
    bool Add(const xcb_rectangle_t& area, const xcb_rectangle_t& window) {
        if (window.width != width_ || window.height != height_) {
            width_ = window.width;
            height_ = window.height;
            drawn_.assign(static_cast<size_t>(width_) * height_, false);
            left_ = drawn_.size();
        }
        const int right = std::min<int>(area.x + area.width, width_);
        const int bottom = std::min<int>(area.y + area.height, height_);
        for (int y = std::max<int>(area.y, 0); y < bottom; ++y)
            for (int x = std::max<int>(area.x, 0); x < right; ++x)
                if (!drawn_[static_cast<size_t>(y) * width_ + x]) {
                    drawn_[static_cast<size_t>(y) * width_ + x] = true;
                    --left_;
                }
        return left_ == 0 && !drawn_.empty();
    }

private:
    int width_ = -1;
    int height_ = -1;
    std::vector<bool> drawn_;
    size_t left_ = 0;
};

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

    // Damage is watched on each top-level window from its creation on, before it can be drawn.
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(x, &xcb_damage_id);
    if (damage == nullptr || !damage->present) {
        std::fputs("start_watch: the X server has no Damage extension\n", stderr);
        return 1;
    }
    std::free(xcb_damage_query_version_reply(
        x, xcb_damage_query_version(x, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));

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
    double painted = -1;
    xcb_window_t window = XCB_NONE;
    std::map<xcb_window_t, Coverage> drawn;
    pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
    while (painted < 0 && NowMs() - start < age) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                xcb_damage_create(x, xcb_generate_id(x), created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
                xcb_flush(x);
                drawn[created->window];
            } else if (type == XCB_MAP_NOTIFY && mapped < 0 &&
                       !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect) {
                mapped = NowMs() - start;
                window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
            } else if (type == damage->first_event + XCB_DAMAGE_NOTIFY) {
                const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                if (drawn[notify->drawable].Add(notify->area, notify->geometry) &&
                    notify->drawable == window && mapped >= 0 && painted < 0)
                    painted = NowMs() - start;
            }
            std::free(event);
        }
        if (painted >= 0)
            break;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fputs("start_watch: the program ended without a window\n", stderr);
            return 1;
        }
        if (poll(&fd, 1, 10) < 0 && errno != EINTR)
            return 1;
    }
    if (mapped < 0) {
        std::fputs("start_watch: no window was mapped before the age\n", stderr);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return 1;
    }
    const double left = age - (NowMs() - start);
    if (left > 0)
        usleep(static_cast<useconds_t>(left * 1000));
    const long hwm = StatusKb(pid, "VmHWM");
    const long rss = StatusKb(pid, "VmRSS");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::printf("%.1f %.1f %ld %ld\n", mapped, painted, hwm, rss);
    return 0;
}
