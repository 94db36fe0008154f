// The program's end of the simulated instrument's line for tests: the pseudo-terminal's slave
// in raw mode, read byte for byte without the serial component.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>
#include <vector>

class SlaveLine {
public:
    explicit SlaveLine(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            throw std::runtime_error("cannot open " + path);
        }
        termios settings{};
        tcgetattr(fd_, &settings);
        cfmakeraw(&settings);
        tcsetattr(fd_, TCSANOW, &settings);
    }
    ~SlaveLine() { close(fd_); }
    SlaveLine(const SlaveLine&) = delete;
    SlaveLine& operator=(const SlaveLine&) = delete;

    void Send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = write(fd_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<size_t>(n));
            } else if (errno != EINTR && errno != EAGAIN) {
                throw std::runtime_error("write to the slave failed");
            }
        }
    }

    // Reads until `done` holds for everything read so far, or until the limit, which is only
    // a safety net against a hanging test; returns everything read.
    std::string ReadUntil(const std::function<bool(const std::string&)>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(received_)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            // Short slices, so that a condition that does not depend on new bytes is seen.
            ReadOnce(static_cast<int>(std::min<int64_t>(left.count(), 20)));
        }
        return received_;
    }
    std::string ReadUntilEndsWith(std::string_view end) {
        return ReadUntil([end](const std::string& s) { return s.ends_with(end); });
    }
    std::string ReadUntilSize(size_t size) {
        return ReadUntil([size](const std::string& s) { return s.size() >= size; });
    }
    // Reads whatever arrives within `period` (used to show that nothing does).
    std::string ReadFor(std::chrono::milliseconds period) {
        size_t before = received_.size();
        auto deadline = std::chrono::steady_clock::now() + period;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            ReadOnce(static_cast<int>(left.count()));
        }
        return received_.substr(before);
    }
    // Reads until `total` bytes have arrived since the line was opened, forgotten ones included.
    std::string ReadUntilTotal(uint64_t total) {
        return ReadUntil([&](const std::string&) { return total_ >= total; });
    }
    const std::string& Received() const { return received_; }
    // Starts the next reading afresh; the total keeps counting.
    void Forget() { received_.clear(); }

private:
    bool ReadOnce(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        int ready = poll(&p, 1, timeoutMs);
        if (ready <= 0) {
            return ready < 0 && errno == EINTR;
        }
        char buffer[65536];
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            received_.append(buffer, static_cast<size_t>(n));
            total_ += static_cast<uint64_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    std::string received_;
    uint64_t total_ = 0;
};

// A reply as the program's loops take it apart: the leading bytes, the readings (the fields of
// the millisecond mode; the records of the microsecond mode without their last three bytes),
// whether "FIN" closed it, and whatever followed the end or was malformed.
struct ParsedReply {
    std::string leading;
    std::vector<std::string> readings;
    bool fin = false;
    std::string rest;
};

inline ParsedReply ParseMillisecondReply(const std::string& bytes) {
    ParsedReply reply;
    reply.leading = bytes.substr(0, 1);
    size_t pos = reply.leading.size();
    while (pos < bytes.size()) {
        size_t comma = bytes.find(',', pos);
        if (comma == std::string::npos) {
            break;
        }
        std::string field = bytes.substr(pos, comma - pos);
        pos = comma + 1;
        if (field == "FIN") {
            reply.fin = true;
            break;
        }
        reply.readings.push_back(field);
    }
    reply.rest = bytes.substr(pos);
    return reply;
}

inline ParsedReply ParseMicrosecondReply(const std::string& bytes) {
    ParsedReply reply;
    reply.leading = bytes.substr(0, 2);
    size_t pos = reply.leading.size();
    while (pos < bytes.size()) {
        size_t cr = bytes.find('\r', pos);
        if (cr == std::string::npos) {
            break;
        }
        std::string record = bytes.substr(pos, cr - pos);
        if (record == "FIN") {
            reply.fin = true;
            pos = cr + 1;
            break;
        }
        if (record.size() < 4 || record[record.size() - 3] != ',') {
            break; // a record without its three tail bytes is malformed
        }
        reply.readings.push_back(record.substr(0, record.size() - 3));
        pos = cr + 1;
    }
    reply.rest = bytes.substr(pos);
    return reply;
}
