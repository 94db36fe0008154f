// A helper the guest of the driver rig runs beside torvex-run: what the serial driver itself
// reports of a port, where stty cannot see it (the line-error counters, the modem lines).
//
//   tty-probe DEVICE counters   prints the driver's counters once: rx tx frame parity overrun brk
//   tty-probe DEVICE lines      prints the modem lines the port drives: dtr=0|1 rts=0|1
//   tty-probe DEVICE watch      prints the received-bytes counter every 20 ms until the device
//                               is gone, so that the last line is what reached the driver
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

bool Counters(int fd, serial_icounter_struct& c) {
    std::memset(&c, 0, sizeof c);
    return ::ioctl(fd, TIOCGICOUNT, &c) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tty-probe DEVICE counters|lines|watch\n");
        return 2;
    }
    // Non-blocking, so that the open neither waits for carrier nor becomes a controlling tty.
    const int fd = ::open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const std::string_view what = argv[2];
    serial_icounter_struct c{};
    if (what == "counters") {
        if (!Counters(fd, c)) {
            std::perror("TIOCGICOUNT");
            return 1;
        }
        std::printf("rx=%d tx=%d frame=%d parity=%d overrun=%d brk=%d buf_overrun=%d\n", c.rx, c.tx,
                    c.frame, c.parity, c.overrun, c.brk, c.buf_overrun);
        return 0;
    }
    if (what == "lines") {
        int lines = 0;
        if (::ioctl(fd, TIOCMGET, &lines) != 0) {
            std::perror("TIOCMGET");
            return 1;
        }
        std::printf("dtr=%d rts=%d\n", (lines & TIOCM_DTR) ? 1 : 0, (lines & TIOCM_RTS) ? 1 : 0);
        return 0;
    }
    if (what == "watch") {
        while (Counters(fd, c)) {
            std::printf("rx=%d\n", c.rx);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }
    std::fprintf(stderr, "tty-probe: unknown request %s\n", argv[2]);
    return 2;
}
