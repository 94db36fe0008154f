// A recording serial layer for tests: every call is logged with its arguments, any call can be
// told to fail, and bytes travel both ways (the test plays the other end of the line).
#pragma once

#include "platform/Serial.h"
#include "platform/SyncEvent.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Shared by the layer and its devices; one lock keeps the log in the order the calls happened.
struct FakeSerialWorld {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::vector<DCB> states;
    std::vector<COMMTIMEOUTS> timeouts;
    std::set<std::string> failing;
    std::function<bool(const DCB&)> rejectState;

    // Logs the call; true when the test told it to fail. Called with `mutex` held.
    bool Record(const std::string& name, const std::string& args = {});
};

// One fake device; each CreateFile hands out a new handle to it, and a handle that was closed
// stays dead even after the device is opened again (as a closed descriptor would).
class FakeSerialPort {
public:
    FakeSerialPort(std::shared_ptr<FakeSerialWorld> world, uint32_t handle);

    // The test's end of the line.
    void Arrive(const std::string& bytes);
    // Line events and latched error bits, with bytes that arrived at the same moment.
    void RaiseLineEvent(uint32_t events, uint32_t errors, const std::string& bytes = {});
    std::string Written() const;
    bool Rts() const;
    bool Dtr() const;
    bool IsOpen() const;
    // While held, writes stay under way until released, aborted or the device is closed.
    void HoldWrites(bool hold);
    // The settings the device reports before anything was set.
    void SetPresentState(const DCB& dcb);
    uint32_t Mask() const;

    // The calls of one opening, made through the handle that CreateFile hands out.
    bool SetupComm(uint64_t gen, uint32_t inQueue, uint32_t outQueue);
    bool PurgeComm(uint64_t gen, uint32_t flags);
    bool GetCommState(uint64_t gen, DCB& dcb);
    bool SetCommState(uint64_t gen, const DCB& dcb);
    bool GetCommTimeouts(uint64_t gen, COMMTIMEOUTS& timeouts);
    bool SetCommTimeouts(uint64_t gen, const COMMTIMEOUTS& timeouts);
    bool SetCommMask(uint64_t gen, uint32_t mask);
    bool WaitCommEvent(uint64_t gen, uint32_t& mask, SyncEvent& wake);
    bool ClearCommError(uint64_t gen, uint32_t& errors, COMSTAT* stat);
    bool EscapeCommFunction(uint64_t gen, uint32_t function);
    IoStatus ReadFile(uint64_t gen, uint8_t* buffer, uint32_t count, uint32_t& done);
    IoStatus GetReadResult(uint64_t gen, uint32_t& done);
    IoStatus WriteFile(uint64_t gen, const uint8_t* data, uint32_t count, uint32_t& done);
    IoStatus GetWriteResult(uint64_t gen, uint32_t& done);
    void CloseHandle(uint64_t gen);

    // Opens the device again for the layer's next CreateFile; the new handle's generation.
    uint64_t Reopen();
    uint32_t Handle() const { return handle_; }

private:
    IoStatus ProgressRead(uint64_t gen, uint32_t& done);
    bool Current(uint64_t gen) const { return open_ && gen == gen_; }

    std::shared_ptr<FakeSerialWorld> world_;
    const uint32_t handle_;
    SyncEvent signal_{true};
    bool open_ = false;
    uint64_t gen_ = 0;
    DCB dcb_;
    COMMTIMEOUTS timeouts_;
    uint32_t mask_ = 0;
    uint32_t events_ = 0;
    uint32_t errors_ = 0;
    bool rts_ = false;
    bool dtr_ = false;
    bool hold_ = false;
    std::deque<uint8_t> input_;
    std::string written_;
    struct {
        uint8_t* buffer = nullptr;
        uint32_t count = 0;
        uint32_t done = 0;
        bool pending = false;
        bool aborted = false;
        bool timed = false;
        std::chrono::steady_clock::time_point deadline;
    } read_;
    struct {
        const uint8_t* data = nullptr;
        uint32_t count = 0;
        bool pending = false;
        bool aborted = false;
    } write_;
};

class FakeSerialLayer final : public SerialLayer {
public:
    FakeSerialLayer();

    // A device that CreateFile can open under `name` (one opener at a time).
    std::shared_ptr<FakeSerialPort> AddDevice(const std::string& name);
    std::shared_ptr<FakeSerialPort> Device(const std::string& name) const;

    std::shared_ptr<SerialPort> CreateFile(const std::string& name) override;

    // Every call so far, as "Name(args)", in order.
    std::vector<std::string> Calls() const;
    // The calls whose name starts with `prefix`.
    std::vector<std::string> CallsOf(const std::string& prefix) const;
    std::vector<DCB> States() const;
    std::vector<COMMTIMEOUTS> TimeoutsSet() const;
    void ClearCalls();

    // The named call fails from now on (or works again).
    void Fail(const std::string& call, bool fail = true);
    // SetCommState fails for every record this says the port rejects.
    void RejectState(std::function<bool(const DCB&)> rejects);

private:
    std::shared_ptr<FakeSerialWorld> world_;
    std::map<std::string, std::shared_ptr<FakeSerialPort>> devices_;
    uint32_t nextHandle_ = 100;
};

// The log text of a settings record, as SetCommState entries show it.
std::string DescribeDcb(const DCB& dcb);
