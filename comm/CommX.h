// The serial port component: owns one COM port, applies the line settings held in its
// properties, queues outgoing bytes to a transmit thread, watches the line with a receive
// thread that reports to the main thread, and offers polling reads. Every member function is
// called on the main thread, which runs a Qt event loop.
#pragma once

#include "platform/Exceptions.h"
#include "platform/NotifyWindow.h"
#include "platform/Serial.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum TCommParityBits : uint8_t { cpbNone, cpbOdd, cpbEven };
enum TCommStopBits : uint8_t { csb1, csb1p5, csb2 };
enum TCommFlowCtrls : uint8_t {
    cfcRtsCts,
    cfcDtrDsr,
    cfcXonXoff,
    cfcHalfHigh,
    cfcHalfLow,
    cfcNone
};

// Configuration failures of the port; the message is one of the component's fixed texts.
class ECommError : public Exception {
public:
    using Exception::Exception;
};

// The port did not open: the component's own message, and why.
class ECommOpenError : public ECommError {
public:
    ECommOpenError(std::string message, OpenFailure cause)
        : ECommError(std::move(message)), cause_(std::move(cause)) {}
    const OpenFailure& Cause() const noexcept { return cause_; }

private:
    OpenFailure cause_;
};

// The error box text of a port that did not open: the component's message as its first line,
// then the device and the reason, `reason` wording the system's error code.
std::string PortOpenErrorText(const ECommOpenError& error, std::string (*reason)(int error));

class TCustomCommX;
using TCommReceiveEvent = std::function<void(TCustomCommX* Sender, int32_t ReceiveSize)>;
using TCommBreakEvent = std::function<void(TCustomCommX* Sender)>;
using TCommErrEvent = std::function<void(TCustomCommX* Sender, int32_t ErrorState)>;

constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_COMM_RECEIVE = WM_USER + 256;
constexpr uint32_t WM_COMM_BREAK = WM_USER + 257;
constexpr uint32_t WM_COMM_ERROR = WM_USER + 258;
// Line error bits that are reported: overrun, parity, framing.
constexpr uint32_t CommReportedErrors = 0x0E;
// Blocks that may wait for the transmit thread before Write waits itself.
constexpr int32_t MaxPendingBlocks = 32;

// The 32-bit flags word of the settings record for a flow control mode (any ordinal above
// cfcHalfLow acts as cfcNone).
uint32_t FlowCtrlFlags(TCommFlowCtrls flowCtrl);

struct CommLink;
class TCommTransThread;
class TCommReceiveThread;

class TCustomCommX : public QObject {
public:
    // Uses the real serial ports.
    explicit TCustomCommX(QObject* AOwner = nullptr);
    // Uses `layer` for the ports (tests pass the recording fake).
    TCustomCommX(QObject* AOwner, std::shared_ptr<SerialLayer> layer);
    ~TCustomCommX() override;
    TCustomCommX(const TCustomCommX&) = delete;
    TCustomCommX& operator=(const TCustomCommX&) = delete;

    // Raises ECommError with the failing step's message; a failure after the device was
    // opened closes it again first.
    void Open();
    // Does nothing when closed; the worker threads end on their own about a second later.
    // What was given to Write first goes out to the line, for as long as the line keeps
    // taking it or, while it is held back (an XOFF from the far end), up to TimeOutTrans.
    void Close();
    // Bytes given to Write during the last opening that never reached the line: cut off by the
    // last Close or by a write that failed or ran into the write time-out. Purges the owner
    // asked for are not counted. Open sets it to 0.
    int64_t UnsentAtClose() const { return UnsentAtClose_; }

    int32_t PortNo() const { return PortNo_; }
    void SetPortNo(int32_t Value);
    int32_t BitRate() const { return BitRate_; }
    void SetBitRate(int32_t Value);
    int32_t CharSize() const { return CharSize_; }
    void SetCharSize(int32_t Value);
    TCommParityBits ParityBit() const { return ParityBit_; }
    void SetParityBit(TCommParityBits Value);
    TCommStopBits StopBit() const { return StopBit_; }
    void SetStopBit(TCommStopBits Value);
    TCommFlowCtrls FlowCtrl() const { return FlowCtrl_; }
    void SetFlowCtrl(TCommFlowCtrls Value);
    int32_t TimeOutTrans() const { return TimeOutTrans_; }
    void SetTimeOutTrans(int32_t Value);
    int32_t TimeOutReceive() const { return TimeOutReceive_; }
    void SetTimeOutReceive(int32_t Value);
    int32_t BufLenTrans() const { return BufLenTrans_; }
    void SetBufLenTrans(int32_t Value);
    int32_t BufLenReceive() const { return BufLenReceive_; }
    void SetBufLenReceive(int32_t Value);
    // The open port's handle; 0xFFFFFFFF while closed.
    uint32_t Handle() const;

    const TCommReceiveEvent& OnReceive() const { return OnReceive_; }
    void SetOnReceive(TCommReceiveEvent Value);
    const TCommBreakEvent& OnBreak() const { return OnBreak_; }
    void SetOnBreak(TCommBreakEvent Value);
    const TCommErrEvent& OnError() const { return OnError_; }
    void SetOnError(TCommErrEvent Value);
    // While set, the receive thread watches the line and takes the bytes from the driver as
    // they arrive even with no handler assigned (a hang-up, which makes the driver discard
    // what it holds, then finds them already read); it reports received characters only to
    // an assigned OnReceive, so an owner that polls is not woken for every arrival.
    bool WatchLine() const { return WatchLine_; }
    void SetWatchLine(bool Value);
    // While set, the receive thread wakes the main thread's event loop when characters arrive
    // or the line fails, so that a wait for input (WaitForEvents) ends at once; an owner sets
    // it only around such a wait, so that arrivals while it does other things wake nothing.
    // True when the open port can do so (its line is watched).
    bool SetWakeOnArrival(bool Value);

    void SetRTS(bool Value);
    void SetDTR(bool Value);
    // Aborts a pending read and empties the driver's input queue.
    void PurgeReceive();
    // Bytes waiting in the input queue; 0 when closed or when the driver cannot be asked.
    int32_t InQueCount();
    // Bytes given to Write that have not yet left for the line: those still queued to the
    // transmit thread and those the driver holds; 0 when closed.
    int32_t OutQueCount();
    // True once the open port stopped answering: the driver could not be asked for its queue
    // or a read failed with it (the device hung up or vanished). Open clears it.
    bool ConnectionLost() const { return IsOpen() && ConnectionLost_; }

    // Queues the bytes to the transmit thread in blocks of at most BufLenTrans; waits,
    // handling events, only while 32 blocks are pending. False when closed, without a
    // transmit thread, or for a negative count or BufLenTrans below 1.
    virtual bool Write(const void* Data, int32_t Count);
    bool SendString(const std::string& Text);
    // Aborts the output and waits until everything queued is finished.
    void PurgeTrans();

    // Reads up to Count bytes, handling events while the read is under way; the count read
    // (fewer at the read time-out) or -1.
    virtual int32_t Read(void* Buffer, int32_t Count);
    // One byte as 0 to 255, or -1.
    int32_t ReadByte();

    // Turns the notification messages into the events; drops them while closed.
    void NotifyWndProc(TMessage& Message);

    // The component's own view of its state, for tests and diagnostics.
    const DCB& Dcb() const { return Dcb_; }
    int32_t PendingBytes() const;
    int32_t PendingBlocks() const;

protected:
    void NotifyReceive();
    void NotifyBreak();
    void NotifyError(int32_t ErrorState);

private:
    bool IsOpen() const { return Port_ != nullptr; }
    // True while one of the three events is assigned, so that line events have a taker, or
    // while the line is watched for its bytes.
    bool Listened() const { return OnReceive_ || OnBreak_ || OnError_ || WatchLine_; }
    // Tells the receive thread whether its reports have a taker.
    void UpdateListening();
    void StartThreads();
    void ApplyTimeouts();
    void ApplyBufferSizes();
    void ApplyBitRate();
    void ApplyCharSize();
    void ApplyParityBit();
    void ApplyStopBit();
    void ApplyFlowCtrl();
    // Waits while the output still goes out; what is left when it stops moving.
    int64_t AwaitOutput();

    std::shared_ptr<SerialLayer> Layer_;
    std::shared_ptr<NotifyWindow> NotifyWindow_;
    TCommReceiveEvent OnReceive_;
    TCommBreakEvent OnBreak_;
    TCommErrEvent OnError_;
    bool WatchLine_ = false;
    bool WakeOnArrival_ = false;
    std::shared_ptr<TCommTransThread> TransThread_;
    std::shared_ptr<TCommReceiveThread> ReceiveThread_;
    // The open port and what this opening shares with its threads; null while closed.
    std::shared_ptr<SerialPort> Port_;
    std::shared_ptr<CommLink> Link_;
    int32_t PortNo_ = 1;
    int32_t BitRate_ = 9600;
    int32_t CharSize_ = 8;
    TCommParityBits ParityBit_ = cpbNone;
    TCommStopBits StopBit_ = csb1;
    TCommFlowCtrls FlowCtrl_ = cfcRtsCts;
    int32_t TimeOutTrans_ = 3000;
    int32_t TimeOutReceive_ = 3000;
    int32_t BufLenTrans_ = 2048;
    int32_t BufLenReceive_ = 2048;
    DCB Dcb_;
    bool Reading_ = false;
    bool ConnectionLost_ = false;
    int64_t UnsentAtClose_ = 0;
};

// The published component; adds nothing to TCustomCommX.
class TCommX : public TCustomCommX {
public:
    using TCustomCommX::TCustomCommX;
};
