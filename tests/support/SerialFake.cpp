/*
 * Simulates serial devices in memory so that a test can play the far end of the line. A call on an
 * opened handle goes to its device together with the generation number of that opening, and the
 * device refuses it once that number is no longer current. The layer, its devices and the call log
 * share one mutex; a condition variable wakes a held write, and a separate event wakes a thread
 * waiting for line events. Reads and writes run in two steps: ReadFile or WriteFile starts the
 * operation and may report Pending, then GetReadResult or GetWriteResult carries it to its end.
 */
#include "tests/support/SerialFake.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>

namespace {
using Clock = std::chrono::steady_clock;

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}
} // namespace

std::string DescribeDcb(const DCB& d) {
    char text[256];
    // The uint8_t casts keep each character at two hex digits; 0x91 held in a signed char would
    // otherwise be widened and print as 0xFFFFFF91.
    std::snprintf(text, sizeof text,
                  "BaudRate=%u ByteSize=%u Parity=%u StopBits=%u Flags=0x%04X XonLim=%u "
                  "XoffLim=%u XonChar=0x%02X XoffChar=0x%02X ErrorChar=0x%02X",
                  d.BaudRate, d.ByteSize, d.Parity, d.StopBits, d.Flags, d.XonLim, d.XoffLim,
                  uint8_t(d.XonChar), uint8_t(d.XoffChar), uint8_t(d.ErrorChar));
    return text;
}

// The entry is added before the failure lookup, so a call that is told to fail still shows in the
// log. The lookup uses the bare name, whatever the arguments are.
bool FakeSerialWorld::Record(const std::string& name, const std::string& args) {
    calls.push_back(name + "(" + args + ")");
    return failing.count(name) != 0;
}

FakeSerialPort::FakeSerialPort(std::shared_ptr<FakeSerialWorld> world, uint32_t handle)
    : world_(std::move(world)), handle_(handle) {
    // These values differ from a zeroed record, so code that reads the state and changes only some
    // fields carries the others through to SetCommState, where the log shows them.
    dcb_.DCBlength = sizeof(DCB);
    dcb_.BaudRate = 1200;
    dcb_.ByteSize = 7;
    dcb_.Flags = 0xFFFF;
    dcb_.XonChar = 0x55;
    dcb_.XoffChar = 0x66;
    dcb_.ErrorChar = 0x07;
}

void FakeSerialPort::Arrive(const std::string& bytes) {
    {
        // Bytes and event bit change under one lock, so a waiter that sees EV_RXCHAR also finds
        // the bytes queued.
        std::lock_guard lock(world_->mutex);
        input_.insert(input_.end(), bytes.begin(), bytes.end());
        events_ |= EV_RXCHAR;
    }
    signal_.Set();
}

// The bits are added to those still latched. Bytes passed here do not imply EV_RXCHAR; the caller
// includes it in `events` if the waiter should see it.
void FakeSerialPort::RaiseLineEvent(uint32_t events, uint32_t errors, const std::string& bytes) {
    {
        std::lock_guard lock(world_->mutex);
        input_.insert(input_.end(), bytes.begin(), bytes.end());
        events_ |= events;
        errors_ |= errors;
    }
    signal_.Set();
}

std::string FakeSerialPort::Written() const {
    std::lock_guard lock(world_->mutex);
    return written_;
}
bool FakeSerialPort::Rts() const {
    std::lock_guard lock(world_->mutex);
    return rts_;
}
bool FakeSerialPort::Dtr() const {
    std::lock_guard lock(world_->mutex);
    return dtr_;
}
bool FakeSerialPort::IsOpen() const {
    std::lock_guard lock(world_->mutex);
    return open_;
}
uint32_t FakeSerialPort::Mask() const {
    std::lock_guard lock(world_->mutex);
    return mask_;
}

void FakeSerialPort::HoldWrites(bool hold) {
    {
        std::lock_guard lock(world_->mutex);
        hold_ = hold;
    }
    // A GetWriteResult blocked on the hold checks its condition again only when notified.
    world_->changed.notify_all();
}

void FakeSerialPort::SetPresentState(const DCB& dcb) {
    std::lock_guard lock(world_->mutex);
    dcb_ = dcb;
}

// Starts a new generation, which is what keeps older handles dead although the device is open
// again. Unread input and latched events and errors are dropped; settings, mask, RTS, DTR and the
// written text carry over.
uint64_t FakeSerialPort::Reopen() {
    std::lock_guard lock(world_->mutex);
    open_ = true;
    ++gen_;
    events_ = errors_ = 0;
    input_.clear();
    signal_.Reset();
    return gen_;
}

bool FakeSerialPort::SetupComm(uint64_t gen, uint32_t inQueue, uint32_t outQueue) {
    std::lock_guard lock(world_->mutex);
    // Record stands first so that a call through a dead handle is logged too. The queue sizes go
    // into the log and nowhere else.
    return !world_->Record("SetupComm", std::to_string(inQueue) + "," + std::to_string(outQueue)) &&
           Current(gen);
}

bool FakeSerialPort::PurgeComm(uint64_t gen, uint32_t flags) {
    {
        std::lock_guard lock(world_->mutex);
        if (world_->Record("PurgeComm", Hex(flags)) || !Current(gen))
            return false;
        // An abort only marks the operation; the next GetReadResult or GetWriteResult turns the
        // mark into Failed and ends it. With nothing pending there is nothing to mark.
        if ((flags & PURGE_TXABORT) && write_.pending)
            write_.aborted = true;
        if ((flags & PURGE_RXABORT) && read_.pending)
            read_.aborted = true;
        if (flags & PURGE_RXCLEAR)
            input_.clear();
    }
    // Wakes a GetWriteResult that is blocked on a held write, so it can notice the abort.
    world_->changed.notify_all();
    return true;
}

bool FakeSerialPort::GetCommState(uint64_t gen, DCB& dcb) {
    std::lock_guard lock(world_->mutex);
    if (world_->Record("GetCommState") || !Current(gen))
        return false;
    dcb = dcb_;
    return true;
}

bool FakeSerialPort::SetCommState(uint64_t gen, const DCB& dcb) {
    std::lock_guard lock(world_->mutex);
    // Kept before the checks, so States() also lists settings that were refused.
    world_->states.push_back(dcb);
    if (world_->Record("SetCommState", DescribeDcb(dcb)) || !Current(gen))
        return false;
    // The predicate runs with the mutex held, so it must not call back into the layer or a device:
    // std::mutex cannot be taken twice by one thread. A refusal leaves the present settings
    // unchanged.
    if (world_->rejectState && world_->rejectState(dcb))
        return false;
    dcb_ = dcb;
    return true;
}

bool FakeSerialPort::GetCommTimeouts(uint64_t gen, COMMTIMEOUTS& timeouts) {
    std::lock_guard lock(world_->mutex);
    if (world_->Record("GetCommTimeouts") || !Current(gen))
        return false;
    timeouts = timeouts_;
    return true;
}

bool FakeSerialPort::SetCommTimeouts(uint64_t gen, const COMMTIMEOUTS& t) {
    std::lock_guard lock(world_->mutex);
    world_->timeouts.push_back(t);
    if (world_->Record("SetCommTimeouts", Hex(t.ReadIntervalTimeout) + "," +
                                              std::to_string(t.ReadTotalTimeoutMultiplier) + "," +
                                              std::to_string(t.ReadTotalTimeoutConstant) + "," +
                                              std::to_string(t.WriteTotalTimeoutMultiplier) + "," +
                                              std::to_string(t.WriteTotalTimeoutConstant)) ||
        !Current(gen))
        return false;
    timeouts_ = t;
    return true;
}

bool FakeSerialPort::SetCommMask(uint64_t gen, uint32_t mask) {
    std::lock_guard lock(world_->mutex);
    if (world_->Record("SetCommMask", Hex(mask)) || !Current(gen))
        return false;
    mask_ = mask;
    return true;
}

// Blocks until an event in the mask is latched; false means the handle is dead, `wake` was
// signalled or poll failed. Only reported bits are cleared: with events 0x09 and mask 0x01 it
// returns 0x01 and keeps 0x08 for a later mask. These waits are not logged.
bool FakeSerialPort::WaitCommEvent(uint64_t gen, uint32_t& mask, SyncEvent& wake) {
    mask = 0;
    for (;;) {
        {
            std::lock_guard lock(world_->mutex);
            if (!Current(gen))
                return false;
            if (events_ & mask_) {
                mask = events_ & mask_;
                events_ &= ~mask;
                return true;
            }
            // Reset while the lock is still held. Arrive changes the events under the lock and
            // signals afterwards, so its signal comes after this reset; resetting after the unlock
            // could erase it and leave poll asleep.
            signal_.Reset();
        }
        pollfd fds[2] = {{wake.Fd(), POLLIN, 0}, {signal_.Fd(), POLLIN, 0}};
        // There is no time limit, and a poll interrupted by a signal just leads to another round.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return false;
        // `wake` is left set; resetting it is up to its owner. Events already latched are reported
        // before it is looked at.
        if (fds[0].revents & POLLIN)
            return false;
    }
}

bool FakeSerialPort::ClearCommError(uint64_t gen, uint32_t& errors, COMSTAT* stat) {
    errors = 0;
    std::lock_guard lock(world_->mutex);
    if (world_->Record("ClearCommError") || !Current(gen))
        return false;
    // Reading the errors clears them, so each latched bit is reported once; a failed call leaves
    // them latched.
    errors = errors_;
    errors_ = 0;
    if (stat != nullptr) {
        stat->cbInQue = static_cast<uint32_t>(input_.size());
    }
    return true;
}

bool FakeSerialPort::EscapeCommFunction(uint64_t gen, uint32_t function) {
    std::lock_guard lock(world_->mutex);
    if (world_->Record("EscapeCommFunction", std::to_string(function)) || !Current(gen))
        return false;
    // Other function codes are logged and succeed without changing a line.
    switch (function) {
    case SETRTS:
        rts_ = true;
        break;
    case CLRRTS:
        rts_ = false;
        break;
    case SETDTR:
        dtr_ = true;
        break;
    case CLRDTR:
        dtr_ = false;
        break;
    default:
        break;
    }
    return true;
}

// Shared step of ReadFile and GetReadResult, run with the mutex held. The abort check comes before
// the copying, so input still queued stays for a later read, while bytes already copied are
// counted in `done` even on failure.
IoStatus FakeSerialPort::ProgressRead(uint64_t gen, uint32_t& done) {
    if (!Current(gen) || read_.aborted) {
        read_.pending = false;
        done = read_.done;
        return IoStatus::Failed;
    }
    while (read_.done < read_.count && !input_.empty()) {
        read_.buffer[read_.done++] = input_.front();
        input_.pop_front();
    }
    // Queued bytes were taken before the clock is checked, so a timed-out read still returns what
    // it got. A count of 0 is done at once.
    if (read_.done == read_.count || (read_.timed && Clock::now() >= read_.deadline)) {
        read_.pending = false;
        done = read_.done;
        return IoStatus::Done;
    }
    return IoStatus::Pending;
}

// The buffer must stay valid until the read ends, because later GetReadResult calls copy into it.
// A second read fails while one is pending and leaves the first alone.
IoStatus FakeSerialPort::ReadFile(uint64_t gen, uint8_t* buffer, uint32_t count, uint32_t& done) {
    done = 0;
    std::lock_guard lock(world_->mutex);
    if (world_->Record("ReadFile", std::to_string(count)) || !Current(gen) || read_.pending)
        return IoStatus::Failed;
    read_.buffer = buffer;
    read_.count = count;
    read_.done = 0;
    read_.pending = true;
    read_.aborted = false;
    const auto& t = timeouts_;
    // Multiplier 10, count 8 and constant 100 give 180 ms. The 64-bit product keeps large settings
    // from wrapping.
    const uint64_t total =
        uint64_t(t.ReadTotalTimeoutMultiplier) * count + t.ReadTotalTimeoutConstant;
    // With a total of 0, an interval of MAXDWORD makes the deadline now, so the read ends at once
    // with what is queued; any other interval leaves it waiting until the buffer is full.
    read_.timed = total != 0 || t.ReadIntervalTimeout == MAXDWORD;
    read_.deadline = Clock::now() + std::chrono::milliseconds(total);
    return ProgressRead(gen, done);
}

// Never waits: the caller asks again while it gets Pending, and an expired deadline is noticed
// only on such a call. Once a read has ended, asking again gives Failed.
IoStatus FakeSerialPort::GetReadResult(uint64_t gen, uint32_t& done) {
    done = 0;
    std::lock_guard lock(world_->mutex);
    if (!read_.pending)
        return IoStatus::Failed;
    return ProgressRead(gen, done);
}

IoStatus FakeSerialPort::WriteFile(uint64_t gen, const uint8_t* data, uint32_t count,
                                   uint32_t& done) {
    done = 0;
    std::lock_guard lock(world_->mutex);
    if (world_->Record("WriteFile", std::to_string(count)) || !Current(gen) || write_.pending)
        return IoStatus::Failed;
    if (!hold_) {
        written_.append(reinterpret_cast<const char*>(data), count);
        done = count;
        return IoStatus::Done;
    }
    // Only the pointer is kept, so the caller's data must stay valid until GetWriteResult returns.
    write_.data = data;
    write_.count = count;
    write_.pending = true;
    write_.aborted = false;
    return IoStatus::Pending;
}

IoStatus FakeSerialPort::GetWriteResult(uint64_t gen, uint32_t& done) {
    done = 0;
    std::unique_lock lock(world_->mutex);
    if (!write_.pending)
        return IoStatus::Failed;
    // Waiting releases the mutex, which lets HoldWrites, PurgeComm or CloseHandle change the
    // condition.
    world_->changed.wait(lock, [&] { return !hold_ || write_.aborted || !Current(gen); });
    write_.pending = false;
    // Abort and close win over a release: nothing is appended to the written text then.
    if (write_.aborted || !Current(gen))
        return IoStatus::Failed;
    written_.append(reinterpret_cast<const char*>(write_.data), write_.count);
    done = write_.count;
    return IoStatus::Done;
}

void FakeSerialPort::CloseHandle(uint64_t gen) {
    {
        std::lock_guard lock(world_->mutex);
        // A stale handle's close is ignored and not logged, so it cannot shut a newer opening.
        if (!Current(gen))
            return;
        // The result is unused: the device closes even when this call is told to fail.
        world_->Record("CloseHandle");
        open_ = false;
    }
    // Wakes both kinds of waiter, GetWriteResult here and WaitCommEvent by the signal; each then
    // finds its generation dead and fails.
    world_->changed.notify_all();
    signal_.Set();
}

namespace {

// One opening of a fake device.
class FakeHandle final : public SerialPort {
public:
    // The generation is fixed for the handle's life. Dropping the handle does not close the
    // device; CloseHandle does.
    FakeHandle(std::shared_ptr<FakeSerialPort> device, uint64_t gen)
        : device_(std::move(device)), gen_(gen) {}
    uint32_t NativeHandle() const override { return device_->Handle(); }
    bool SetupComm(uint32_t in, uint32_t out) override { return device_->SetupComm(gen_, in, out); }
    bool PurgeComm(uint32_t flags) override { return device_->PurgeComm(gen_, flags); }
    bool GetCommState(DCB& dcb) override { return device_->GetCommState(gen_, dcb); }
    bool SetCommState(const DCB& dcb) override { return device_->SetCommState(gen_, dcb); }
    bool GetCommTimeouts(COMMTIMEOUTS& t) override { return device_->GetCommTimeouts(gen_, t); }
    bool SetCommTimeouts(const COMMTIMEOUTS& t) override {
        return device_->SetCommTimeouts(gen_, t);
    }
    bool SetCommMask(uint32_t mask) override { return device_->SetCommMask(gen_, mask); }
    bool WaitCommEvent(uint32_t& mask, SyncEvent& wake) override {
        return device_->WaitCommEvent(gen_, mask, wake);
    }
    bool ClearCommError(uint32_t& errors, COMSTAT* stat) override {
        return device_->ClearCommError(gen_, errors, stat);
    }
    bool EscapeCommFunction(uint32_t f) override { return device_->EscapeCommFunction(gen_, f); }
    IoStatus ReadFile(uint8_t* buffer, uint32_t count, uint32_t& done) override {
        return device_->ReadFile(gen_, buffer, count, done);
    }
    IoStatus GetReadResult(uint32_t& done) override { return device_->GetReadResult(gen_, done); }
    IoStatus WriteFile(const uint8_t* data, uint32_t count, uint32_t& done) override {
        return device_->WriteFile(gen_, data, count, done);
    }
    IoStatus GetWriteResult(uint32_t& done) override { return device_->GetWriteResult(gen_, done); }
    void CloseHandle() override { device_->CloseHandle(gen_); }

private:
    std::shared_ptr<FakeSerialPort> device_;
    const uint64_t gen_;
};

} // namespace

FakeSerialLayer::FakeSerialLayer() : world_(std::make_shared<FakeSerialWorld>()) {}

// Adding a name again replaces the entry, while handles to the earlier device keep working on that
// one.
std::shared_ptr<FakeSerialPort> FakeSerialLayer::AddDevice(const std::string& name) {
    std::lock_guard lock(world_->mutex);
    auto device = std::make_shared<FakeSerialPort>(world_, nextHandle_++);
    devices_[name] = device;
    return device;
}

std::shared_ptr<FakeSerialPort> FakeSerialLayer::Device(const std::string& name) const {
    std::lock_guard lock(world_->mutex);
    auto it = devices_.find(name);
    return it == devices_.end() ? nullptr : it->second;
}

std::shared_ptr<SerialPort> FakeSerialLayer::CreateFile(const std::string& name) {
    // Carried out of the locked block because IsOpen and Reopen take the same mutex themselves.
    std::shared_ptr<FakeSerialPort> device;
    {
        std::lock_guard lock(world_->mutex);
        if (world_->Record("CreateFile", name))
            return nullptr;
        auto it = devices_.find(name);
        if (it == devices_.end())
            return nullptr;
        device = it->second;
    }
    // One opener at a time, like the exclusive real device.
    if (device->IsOpen())
        return nullptr;
    return std::make_shared<FakeHandle>(device, device->Reopen());
}

std::vector<std::string> FakeSerialLayer::Calls() const {
    std::lock_guard lock(world_->mutex);
    return world_->calls;
}

// The prefix is compared with the whole entry, so "SetComm" finds state, timeout and mask calls,
// and "ReadFile(8" looks into the arguments.
std::vector<std::string> FakeSerialLayer::CallsOf(const std::string& prefix) const {
    std::lock_guard lock(world_->mutex);
    std::vector<std::string> out;
    for (const auto& c : world_->calls)
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c);
    return out;
}

std::vector<DCB> FakeSerialLayer::States() const {
    std::lock_guard lock(world_->mutex);
    return world_->states;
}

std::vector<COMMTIMEOUTS> FakeSerialLayer::TimeoutsSet() const {
    std::lock_guard lock(world_->mutex);
    return world_->timeouts;
}

// Failures set by Fail and the RejectState predicate stay in force.
void FakeSerialLayer::ClearCalls() {
    std::lock_guard lock(world_->mutex);
    world_->calls.clear();
    world_->states.clear();
    world_->timeouts.clear();
}

// Works for names that reach Record; WaitCommEvent, GetReadResult and GetWriteResult do not, so
// naming them has no effect.
void FakeSerialLayer::Fail(const std::string& call, bool fail) {
    std::lock_guard lock(world_->mutex);
    if (fail)
        world_->failing.insert(call);
    else
        world_->failing.erase(call);
}

// An empty function lifts the rule.
void FakeSerialLayer::RejectState(std::function<bool(const DCB&)> rejects) {
    std::lock_guard lock(world_->mutex);
    world_->rejectState = std::move(rejects);
}
