// A pseudo-terminal pair for tests and benchmarks: the test holds the master end, the
// component opens the slave through TORVEX_COMn.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

// Owns just the master descriptor; the slave is held as a path and is not opened here. The
// constructor reports failure through Ok() and not by throwing, so check that before the other
// calls. Copies are deleted because two owners would close the same descriptor.
class PtyPair {
public:
    PtyPair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // The slave can be opened only after both grantpt and unlockpt have succeeded. If a step
        // fails, slave_ stays empty and Ok() returns false even though the master may be open.
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            slave_ = ::ptsname(master_);
    }
    ~PtyPair() { CloseMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master_ >= 0 && !slave_.empty(); }
    int Master() const { return master_; }
    const std::string& SlavePath() const { return slave_; }

    // Points COMn at this pair's slave end.
    void PointCom(int n) const {
        ::setenv(("TORVEX_COM" + std::to_string(n)).c_str(), slave_.c_str(), 1);
    }

    void CloseMaster() {
        if (master_ >= 0)
            ::close(master_);
        // Makes a second call harmless: the destructor runs after an explicit CloseMaster() too,
        // and the old number may belong to another file by then.
        master_ = -1;
    }

    bool Send(const std::string& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                // A full buffer or an interrupted call is retried after a wait of at most 100 ms;
                // other errors end the send, possibly after part of the bytes went out.
                return false;
            } else {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
        return true;
    }

    // Reads from the master until `count` bytes came or `limit` passed.
    std::string Receive(size_t count,
                        std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            char buffer[4096];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                // Takes whatever one read delivers, so the result can be longer than `count`: with
                // count 3 and 10 bytes waiting it returns all 10. After the time limit it is
                // shorter.
                out.append(buffer, static_cast<size_t>(n));
                continue;
            }
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 20);
        }
        return out;
    }

private:
    int master_ = -1;
    std::string slave_;
};
