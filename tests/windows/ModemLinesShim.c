/* For the tests under Wine only: a pseudo-terminal has no modem lines, so the ioctls that Wine's
 * serial driver makes for them (the lines, their change counters, waits for a change, the
 * transmitter's state) fail on one, and with them every WaitCommEvent, EscapeCommFunction and
 * GetCommModemStatus. Loaded with LD_PRELOAD into the Wine process, this answers those ioctls on
 * a pseudo-terminal as a cabled instrument would: CTS, DSR and CD up, RTS and DTR as last set,
 * no line ever changing, the transmitter always empty. Every other ioctl and every other device
 * go to the system unchanged.
 *
 * TORVEX_MODEM_LINES_LOG, when set, names a file that gets one line per change of RTS or DTR
 * ("RTS=1 DTR=0"), so that a test can see what the program asked of the lines.
 *
 * TORVEX_LINE_SETTINGS_LOG, when set, names a file that gets one line per tcsetattr() on a
 * pseudo-terminal with the settings as the driver was asked for them ("ospeed ispeed iflag
 * oflag cflag lflag", the flags in octal).
 *
 * A pty keeps neither a character size other than 8 nor parity; a UART driver does. So that
 * Wine, which reads the settings back before each change, builds on what it asked for, the
 * character size and parity last set on a pty are handed back by tcgetattr(). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

static pthread_mutex_t lines_lock = PTHREAD_MUTEX_INITIALIZER;
static int raised_lines = 0; /* TIOCM_RTS and TIOCM_DTR as last set */

static int is_pty_slave(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    /* Unix98 pseudo-terminal slaves: majors 136 to 143. */
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

static void log_lines(int lines) {
    const char* path = getenv("TORVEX_MODEM_LINES_LOG");
    if (path == NULL || *path == 0)
        return;
    FILE* f = fopen(path, "a");
    if (f == NULL)
        return;
    fprintf(f, "RTS=%d DTR=%d\n", (lines & TIOCM_RTS) != 0, (lines & TIOCM_DTR) != 0);
    fclose(f);
}

static void set_lines(int lines) {
    lines &= TIOCM_RTS | TIOCM_DTR;
    pthread_mutex_lock(&lines_lock);
    const int changed = lines != raised_lines;
    raised_lines = lines;
    pthread_mutex_unlock(&lines_lock);
    if (changed)
        log_lines(lines);
}

static int get_lines(void) {
    pthread_mutex_lock(&lines_lock);
    const int lines = raised_lines;
    pthread_mutex_unlock(&lines_lock);
    return lines | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
}

/* The character size and parity last asked for on each pty descriptor, with its device. */
#define KEPT_FDS 1024
static const tcflag_t kept_bits = CSIZE | PARENB | PARODD | CMSPAR;
static struct {
    int valid;
    dev_t rdev;
    tcflag_t cflag;
} kept[KEPT_FDS];

static dev_t device_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_rdev : 0;
}

int tcgetattr(int fd, struct termios* t) {
    typedef int (*tcgetattr_fn)(int, struct termios*);
    static tcgetattr_fn real_tcgetattr;
    if (real_tcgetattr == NULL)
        real_tcgetattr = (tcgetattr_fn)dlsym(RTLD_NEXT, "tcgetattr");
    const int result = real_tcgetattr(fd, t);
    if (result == 0 && fd >= 0 && fd < KEPT_FDS && is_pty_slave(fd)) {
        pthread_mutex_lock(&lines_lock);
        if (kept[fd].valid && kept[fd].rdev == device_of(fd))
            t->c_cflag = (t->c_cflag & ~kept_bits) | kept[fd].cflag;
        pthread_mutex_unlock(&lines_lock);
    }
    return result;
}

int tcsetattr(int fd, int action, const struct termios* t) {
    typedef int (*tcsetattr_fn)(int, int, const struct termios*);
    static tcsetattr_fn real_tcsetattr;
    if (real_tcsetattr == NULL)
        real_tcsetattr = (tcsetattr_fn)dlsym(RTLD_NEXT, "tcsetattr");
    const char* path = getenv("TORVEX_LINE_SETTINGS_LOG");
    if (t != NULL && fd >= 0 && fd < KEPT_FDS && is_pty_slave(fd)) {
        pthread_mutex_lock(&lines_lock);
        kept[fd].valid = 1;
        kept[fd].rdev = device_of(fd);
        kept[fd].cflag = t->c_cflag & kept_bits;
        pthread_mutex_unlock(&lines_lock);
    }
    if (path != NULL && *path != 0 && t != NULL && is_pty_slave(fd)) {
        FILE* f = fopen(path, "a");
        if (f != NULL) {
            fprintf(f, "%u %u %o %o %o %o\n", (unsigned)cfgetospeed(t), (unsigned)cfgetispeed(t),
                    (unsigned)t->c_iflag, (unsigned)t->c_oflag, (unsigned)t->c_cflag,
                    (unsigned)t->c_lflag);
            fclose(f);
        }
    }
    if (t != NULL && fd >= 0 && fd < KEPT_FDS && is_pty_slave(fd)) {
        /* What the pty does with them anyway: 8 bits, no parity. */
        struct termios asked = *t;
        asked.c_cflag = (asked.c_cflag & ~kept_bits) | CS8;
        return real_tcsetattr(fd, action, &asked);
    }
    return real_tcsetattr(fd, action, t);
}

int ioctl(int fd, unsigned long request, ...) {
    static ioctl_fn real_ioctl;
    if (real_ioctl == NULL)
        real_ioctl = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);

    switch (request) {
    case TIOCMGET:
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMIWAIT:
    case TIOCGICOUNT:
    case TIOCSERGETLSR:
        if (!is_pty_slave(fd))
            break;
        switch (request) {
        case TIOCMGET:
            *(int*)arg = get_lines();
            return 0;
        case TIOCMSET:
            set_lines(*(const int*)arg);
            return 0;
        case TIOCMBIS:
            set_lines(get_lines() | *(const int*)arg);
            return 0;
        case TIOCMBIC:
            set_lines(get_lines() & ~*(const int*)arg);
            return 0;
        case TIOCMIWAIT:
            /* The lines never change: wait until the device is closed. */
            while (fcntl(fd, F_GETFD) != -1)
                usleep(20000);
            errno = EBADF;
            return -1;
        case TIOCGICOUNT: {
            struct serial_icounter_struct* counts = arg;
            *counts = (struct serial_icounter_struct){0};
            return 0;
        }
        case TIOCSERGETLSR:
            *(unsigned int*)arg = TIOCSER_TEMT;
            return 0;
        }
        break;
    default:
        break;
    }
    return real_ioctl(fd, request, arg);
}

/* A process without a controlling terminal that opens a terminal without O_NOCTTY makes it its
 * own: the wine server, a session leader, would then be hung up, and with it every Wine program
 * of the prefix, when the instrument's end of the pseudo-terminal closes. Every open here asks
 * for no controlling terminal; on anything but a terminal the flag does nothing. */
typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);

static mode_t mode_of(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
    static open_fn real_open;
    if (real_open == NULL)
        real_open = (open_fn)dlsym(RTLD_NEXT, "open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return real_open(path, flags | O_NOCTTY, mode);
}

int open64(const char* path, int flags, ...) {
    static open_fn real_open64;
    if (real_open64 == NULL)
        real_open64 = (open_fn)dlsym(RTLD_NEXT, "open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return real_open64(path, flags | O_NOCTTY, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    static openat_fn real_openat;
    if (real_openat == NULL)
        real_openat = (openat_fn)dlsym(RTLD_NEXT, "openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return real_openat(dir, path, flags | O_NOCTTY, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    static openat_fn real_openat64;
    if (real_openat64 == NULL)
        real_openat64 = (openat_fn)dlsym(RTLD_NEXT, "openat64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return real_openat64(dir, path, flags | O_NOCTTY, mode);
}
