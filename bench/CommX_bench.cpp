// The port component over a pseudo-terminal pair: CPU cost of an idle open port, and the
// throughput of Write and ReadByte against a plain write()/read() loop on the same pair.
// Run: build/bench/comm_bench   (each case reports its own figures as counters)
#include "bench/ClockSeconds.h"
#include "comm/CommX.h"
#include "platform/EventPump.h"
#include "tests/comm/PtyPair.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <time.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kMiB = 1 << 20;

// The letters repeat every 26 bytes, so index 27 holds 'B'. BM_ReadByte1MiB compares by index,
// which exposes a changed byte and most shifts, though not a shift by a multiple of 26.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('A' + i % 26);
    return s;
}

// The application idles in its event loop; so does this.
void IdleFor(std::chrono::seconds duration) {
    const auto end = Clock::now() + duration;
    // An early return from the wait only leads to another turn, and the last wait can carry the
    // loop slightly past `duration`.
    while (Clock::now() < end)
        WaitForEvents(100ms);
}

void OpenOn(TCommX& comm, const PtyPair& pty) {
    pty.PointCom(1);
    comm.SetFlowCtrl(cfcNone);
    comm.Open();
}

// A plain raw descriptor of the slave end, as a program without the component would use it.
int PlainSlave(const PtyPair& pty) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the benchmark.
    int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    // With VMIN 1 and VTIME 0 a read blocks until at least one byte is there, with no time limit,
    // which the byte-by-byte loop in BM_ReadByte1MiB relies on.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Drains the master until `size` bytes came; the seconds it took from `start`.
double DrainMaster(const PtyPair& pty, size_t size, Clock::time_point start) {
    size_t got = 0;
    char buffer[65536];
    while (got < size) {
        ssize_t n = ::read(pty.Master(), buffer, sizeof buffer);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else {
            // After an empty or failed read, waits up to 10 ms for data and tries again. Only the
            // full `size` ends the loop, so the sender must deliver all of it.
            pollfd p{pty.Master(), POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_IdleOpenPortCpu(benchmark::State& state) {
    for (auto _ : state) {
        PtyPair pty;
        TCommX comm;
        // The component already exists here, so the two idle periods differ only in the port being
        // open. The process clock also counts the CPU of other threads.
        const double closedStart = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        IdleFor(10s);
        const double closedCpu = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - closedStart;
        OpenOn(comm, pty);
        const double openStart = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        IdleFor(10s);
        const double openCpu = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - openStart;
        comm.Close();
        state.counters["cpu_ms_closed_10s"] = closedCpu * 1000;
        state.counters["cpu_ms_open_10s"] = openCpu * 1000;
        // A share of one core: 0.05 s of CPU in the 10 s gives 0.005, half a percent.
        state.counters["cpu_share_open"] = openCpu / 10.0;
    }
}
// One iteration idles for about 20 s, so the count is fixed instead of left to the library.
BENCHMARK(BM_IdleOpenPortCpu)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Write1MiB(benchmark::State& state) {
    const std::string data = Pattern(kMiB);
    for (auto _ : state) {
        PtyPair pty;
        // Plain loop: write() in blocks of the component's default size.
        int fd = PlainSlave(pty);
        auto start = Clock::now();
        // Writing needs its own thread: a terminal's buffer is far smaller than 1 MiB, so the
        // writes would block with nobody draining the master.
        std::thread writer([&] {
            for (size_t off = 0; off < data.size();) {
                ssize_t n =
                    ::write(fd, data.data() + off, std::min<size_t>(2048, data.size() - off));
                // A write may take less than was offered; `off` moves on by what was taken, and a
                // failed write is repeated.
                if (n > 0)
                    off += static_cast<size_t>(n);
            }
        });
        const double plain = DrainMaster(pty, data.size(), start);
        writer.join();
        ::close(fd);

        TCommX comm;
        OpenOn(comm, pty);
        double component = 0;
        start = Clock::now();
        // The roles swap here, so that the component sends from the main thread. `component` is
        // set in the reader thread and may be read only after the join.
        std::thread reader([&] { component = DrainMaster(pty, data.size(), start); });
        comm.SendString(data);
        reader.join();
        comm.Close();

        // The 1.0 is the 1 MiB sent, so 0.02 s gives 50 MiB/s. Counters are assigned, not summed:
        // the last iteration's figures are reported. A time ratio above 1 means the component was
        // slower.
        state.counters["plain_MiB_per_s"] = 1.0 / plain;
        state.counters["component_MiB_per_s"] = 1.0 / component;
        state.counters["component_over_plain_time"] = component / plain;
    }
}
BENCHMARK(BM_Write1MiB)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ReadByte1MiB(benchmark::State& state) {
    const std::string data = Pattern(kMiB);
    for (auto _ : state) {
        PtyPair pty;
        // The thread refers to `data` and `pty`, so it must be joined before they go out of scope.
        auto feed = [&] { return std::thread([&] { pty.Send(data); }); };
        int fd = PlainSlave(pty);
        auto start = Clock::now();
        std::thread writer = feed();
        size_t ok = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            char byte;
            // A failed read uses up its turn too, so the loop is bounded and the shortfall shows
            // in `ok`.
            if (::read(fd, &byte, 1) == 1 && byte == data[i])
                ++ok;
        }
        const double plain = std::chrono::duration<double>(Clock::now() - start).count();
        writer.join();
        ::close(fd);

        TCommX comm;
        OpenOn(comm, pty);
        start = Clock::now();
        // Assigning to a thread that is still joinable would end the program, hence the join
        // above.
        writer = feed();
        size_t okComponent = 0;
        for (size_t i = 0; i < data.size(); ++i)
            if (comm.ReadByte() == static_cast<uint8_t>(data[i]))
                ++okComponent;
        const double component = std::chrono::duration<double>(Clock::now() - start).count();
        writer.join();
        comm.Close();

        // Checked after both timings, so that figures from a faulty transfer are reported as an
        // error.
        if (ok != data.size() || okComponent != data.size())
            state.SkipWithError("bytes were lost or changed");
        state.counters["plain_MiB_per_s"] = 1.0 / plain;
        state.counters["component_MiB_per_s"] = 1.0 / component;
        state.counters["component_over_plain_time"] = component / plain;
    }
}
BENCHMARK(BM_ReadByte1MiB)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
