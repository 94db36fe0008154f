/*
 * Drives one serial port from the main thread, with Port_ being non-null as the single test for
 * "open". Open reads the driver's settings into Dcb_, lays the stored properties over them one by
 * one and then starts the two threads. Outgoing bytes are copied into blocks, counted in the
 * shared CommLink and passed to the transmit thread, while Read talks to the port directly.
 * Reports come back through NotifyWindow_ to NotifyWndProc, which calls the assigned handlers.
 * Write and Read process events while they wait, so a handler can close or reopen the port in the
 * middle of them, and they check the state again after each wait.
 */
#include "comm/CommX.h"

#include "comm/CommThreads.h"
#include "platform/EventPump.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

using namespace std::chrono_literals;

namespace {
const char* const kAlreadyOpen = "ポートは、すでにオープンされています";
const char* const kCannotOpen = "ポートをオープンできませんでした";
const char* const kBufferFailed = "通信用ポートのバッファを準備できませんでした";
const char* const kBitRateFailed = "通信速度の設定でエラーが発生しました";
const char* const kCharSizeFailed = "通信ビット数の設定でエラーが発生しました";
const char* const kParityFailed = "通信パリティチェックの設定でエラーが発生しました";
const char* const kStopBitFailed = "通信ストップビット数の設定でエラーが発生しました";
const char* const kFlowCtrlFailed = "通信フロー制御の設定で失敗しました";
const char* const kTimeoutsFailed = "通信タイムアウト時間の設定で失敗しました";
const char* const kTransThreadFailed = "送信用スレッドを生成できませんでした";
const char* const kReceiveThreadFailed = "受信用スレッドを生成できませんでした";

// The abort half ends operations under way and the clear half empties the driver's queue. With the
// clear half alone, a write that is held back would go on waiting.
constexpr uint32_t kPurgeOutput = PURGE_TXABORT | PURGE_TXCLEAR;
constexpr uint32_t kPurgeInput = PURGE_RXABORT | PURGE_RXCLEAR;
constexpr uint32_t kWatchedEvents = EV_RXCHAR | EV_BREAK | EV_ERR;

// Blocks the main thread without handling events, so no handler runs during Open, Close or
// PurgeTrans on account of these waits. The loops in Write and Read use WaitForEvents instead.
void Pause(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}
} // namespace

// All the words share the low bits 0x0003. The one for cfcHalfHigh differs from the one for
// cfcHalfLow only in bit 0x1000, and the default case returns the same word as cfcHalfLow.
uint32_t FlowCtrlFlags(TCommFlowCtrls flowCtrl) {
    switch (flowCtrl) {
    case cfcRtsCts:
        return 0x2017;
    case cfcDtrDsr:
        return 0x102B;
    case cfcXonXoff:
        return 0x1313;
    case cfcHalfHigh:
        return 0x0013;
    case cfcHalfLow:
        return 0x1013;
    default:
        return 0x1013;
    }
}

TCustomCommX::TCustomCommX(QObject* AOwner) : TCustomCommX(AOwner, SystemSerialLayer()) {}

// A null layer falls back to the system's ports, so Layer_ can be used without a check in Open.
TCustomCommX::TCustomCommX(QObject* AOwner, std::shared_ptr<SerialLayer> layer)
    : QObject(AOwner), Layer_(layer ? std::move(layer) : SystemSerialLayer()) {
    NotifyWindow_ = NotifyWindow::Allocate([this](TMessage& m) { NotifyWndProc(m); });
    // GetCommState expects the record's size to be filled in beforehand.
    Dcb_.DCBlength = sizeof(DCB);
}

// The port is closed first, while the window its threads report to is still in place. The window's
// callback holds a bare `this` and the threads share ownership of the window, so it is released
// explicitly here instead of being left to the last owner.
TCustomCommX::~TCustomCommX() {
    Close();
    NotifyWindow_->Release();
}

uint32_t TCustomCommX::Handle() const {
    return IsOpen() ? Port_->NativeHandle() : 0xFFFFFFFFu;
}

void TCustomCommX::SetOnReceive(TCommReceiveEvent Value) {
    OnReceive_ = std::move(Value);
    UpdateListening();
}

void TCustomCommX::SetOnBreak(TCommBreakEvent Value) {
    OnBreak_ = std::move(Value);
    UpdateListening();
}

void TCustomCommX::SetOnError(TCommErrEvent Value) {
    OnError_ = std::move(Value);
    UpdateListening();
}

void TCustomCommX::SetWatchLine(bool Value) {
    WatchLine_ = Value;
    UpdateListening();
}

// The value is kept even while closed, and StartThreads hands it to the next receive thread. The
// result depends on Listened because a thread with nobody listening sleeps and would notice no
// arrival.
bool TCustomCommX::SetWakeOnArrival(bool Value) {
    WakeOnArrival_ = Value;
    if (!ReceiveThread_)
        return false;
    ReceiveThread_->SetWakeOnArrival(Value);
    return Listened();
}

// Does nothing while closed. StartThreads passes the same two values to a new thread, so the
// setters may be called before or after Open.
void TCustomCommX::UpdateListening() {
    if (ReceiveThread_) {
        ReceiveThread_->SetReportsReceived(static_cast<bool>(OnReceive_));
        ReceiveThread_->SetListening(Listened());
    }
}

// With no device name in the cause the text is the first line alone, and `reason` is not called.
std::string PortOpenErrorText(const ECommOpenError& error, std::string (*reason)(int error)) {
    std::string text = ErrorBoxText(error.Message());
    if (!error.Cause().name.empty())
        text += "\n" + OpenFailureText(error.Cause(), reason);
    return text;
}

void TCustomCommX::Open() {
    if (IsOpen())
        throw ECommError(kAlreadyOpen);
    auto port = Layer_->CreateFile("COM" + std::to_string(PortNo_));
    if (!port)
        throw ECommOpenError(kCannotOpen, Layer_->LastOpenFailure());
    // From here IsOpen is true, which ApplyBufferSizes and ApplyTimeouts need in order to do
    // anything, and Close needs in order to undo a failed opening.
    Port_ = std::move(port);
    ConnectionLost_ = false;
    UnsentAtClose_ = 0;
    try {
        Link_ = std::make_shared<CommLink>();
        Link_->FlowCtrl = FlowCtrl_;
        ApplyBufferSizes();
        Port_->PurgeComm(kPurgeOutput);
        Port_->PurgeComm(kPurgeInput);
        // Overwrites Dcb_ with the driver's current settings, so everything taken from the
        // properties has to come after it. The three characters set next have no call of their
        // own; they go out with the record that ApplyBitRate sends.
        Port_->GetCommState(Dcb_);
        Dcb_.XonChar = 0x11;
        Dcb_.XoffChar = 0x13;
        Dcb_.ErrorChar = 0x00;
        ApplyBitRate();
        ApplyCharSize();
        ApplyParityBit();
        ApplyStopBit();
        ApplyFlowCtrl();
        ApplyTimeouts();
        Port_->SetCommMask(kWatchedEvents);
        StartThreads();
    } catch (...) {
        // Also ends a transmit thread that is already running when the receive thread could not be
        // started. The original exception is then passed on.
        Close();
        throw;
    }
}

// Each member is set only after Resume has succeeded, so a thread that failed to start leaves a
// null pointer, which Close, Read, Write and PurgeTrans test for.
void TCustomCommX::StartThreads() {
    TransThread_.reset();
    ReceiveThread_.reset();
    try {
        auto thread = std::make_shared<TCommTransThread>(Link_, Port_, NotifyWindow_);
        thread->Resume();
        TransThread_ = std::move(thread);
    } catch (...) {
        throw ECommError(kTransThreadFailed);
    }
    try {
        auto thread = std::make_shared<TCommReceiveThread>(Port_, NotifyWindow_);
        // The flags are set before Resume so that the thread body finds them in place from its
        // first look.
        thread->SetReportsReceived(static_cast<bool>(OnReceive_));
        thread->SetWakeOnArrival(WakeOnArrival_);
        thread->SetListening(Listened());
        thread->Resume();
        ReceiveThread_ = std::move(thread);
    } catch (...) {
        throw ECommError(kReceiveThreadFailed);
    }
    Pause(100ms);
}

void TCustomCommX::Close() {
    if (!IsOpen())
        return;
    // The purge below would drop what is still on its way, the last break command included,
    // and the instrument would go on sending after the program has ended. Before the lines
    // drop, so that a handshake still lets it out.
    UnsentAtClose_ = AwaitOutput();
    SetDTR(false);
    SetRTS(false);
    // Must come before Terminate: PurgeTrans waits for the transmit thread to bring the pending
    // count down to zero, which a thread that has ended would not do.
    PurgeTrans();
    PurgeReceive();
    Pause(100ms);
    if (TransThread_) {
        // The stop is requested before the event is set, so that the woken thread finds the
        // request.
        TransThread_->Terminate();
        TransThread_->WakeEvent().Set();
    }
    if (ReceiveThread_) {
        ReceiveThread_->Terminate();
        ReceiveThread_->WaitEvent().Set();
    }
    TransThread_.reset();
    ReceiveThread_.reset();
    // Drops reports of this opening that are still queued, so that they cannot reach a handler
    // after the port has been opened again.
    Link_->Closed.request_stop();
    Link_.reset();
    // Closed explicitly because the threads still share ownership of the port object; resetting
    // Port_ alone would leave the device open until they end.
    Port_->CloseHandle();
    Port_.reset();
    Pause(100ms);
}

// Looks every millisecond and gives up only when the total has not shrunk for TimeOutTrans, so the
// limit runs from the last progress and not from the start. With 3000, a total that falls from 500
// to 400 after 2900 ms gets about another 3000 ms; if it then stays at 400, the result is 400 plus
// the bytes already lost. A time-out of zero or below ends the wait at the first check.
int64_t TCustomCommX::AwaitOutput() {
    if (!Link_)
        return 0;
    // Still on its way, and already lost, as one consistent pair.
    const auto count = [this](int64_t& lost) {
        int64_t pending;
        {
            std::lock_guard lock(Link_->PendingLock);
            pending = Link_->PendingBytes;
            lost = Link_->Unsent;
        }
        uint32_t errors = 0;
        COMSTAT stat;
        return pending + (Port_->ClearCommError(errors, &stat) ? stat.cbOutQue : 0);
    };
    const auto patience = std::chrono::milliseconds(std::max(TimeOutTrans_, 0));
    int64_t lost = 0;
    int64_t left = count(lost);
    auto moved = std::chrono::steady_clock::now();
    while (left > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now - moved >= patience)
            break;
        Pause(1ms);
        const int64_t still = count(lost);
        if (still < left)
            moved = now;
        // Progress is measured against the previous look, not against the lowest total seen.
        left = still;
    }
    return left + lost;
}

// An open port is closed and opened under the new number. If that opening throws, the component
// stays closed and keeps the new number.
void TCustomCommX::SetPortNo(int32_t Value) {
    PortNo_ = Value;
    if (IsOpen()) {
        Close();
        Open();
    }
}

// As in the other setters, the value is stored first. While closed it simply waits for Open; while
// open it is applied at once and may throw.
void TCustomCommX::SetBitRate(int32_t Value) {
    BitRate_ = Value;
    if (IsOpen())
        ApplyBitRate();
}

void TCustomCommX::SetCharSize(int32_t Value) {
    CharSize_ = Value;
    if (IsOpen())
        ApplyCharSize();
}

void TCustomCommX::SetParityBit(TCommParityBits Value) {
    ParityBit_ = Value;
    if (IsOpen())
        ApplyParityBit();
}

void TCustomCommX::SetStopBit(TCommStopBits Value) {
    StopBit_ = Value;
    if (IsOpen())
        ApplyStopBit();
}

// The transmit thread's copy changes before the driver's settings do, so it holds the new mode
// even if ApplyFlowCtrl throws.
void TCustomCommX::SetFlowCtrl(TCommFlowCtrls Value) {
    FlowCtrl_ = Value;
    if (Link_)
        Link_->FlowCtrl = Value;
    if (IsOpen())
        ApplyFlowCtrl();
}

void TCustomCommX::SetTimeOutTrans(int32_t Value) {
    TimeOutTrans_ = Value;
    ApplyTimeouts();
}

void TCustomCommX::SetTimeOutReceive(int32_t Value) {
    TimeOutReceive_ = Value;
    ApplyTimeouts();
}

// The value is also the largest block Write cuts, and Write reads it for every block, so a change
// made by a handler during a waiting Write applies to the blocks that follow.
void TCustomCommX::SetBufLenTrans(int32_t Value) {
    BufLenTrans_ = Value;
    ApplyBufferSizes();
}

void TCustomCommX::SetBufLenReceive(int32_t Value) {
    BufLenReceive_ = Value;
    if (IsOpen()) {
        ApplyBufferSizes();
        // The XON and XOFF limits are derived from the receive buffer's length, so they have to be
        // sent again when it changes.
        ApplyFlowCtrl();
    }
}

// Like the other Apply methods that use Dcb_, this sends the whole record, so each call repeats
// the settings made before it.
void TCustomCommX::ApplyBitRate() {
    Dcb_.BaudRate = static_cast<uint32_t>(BitRate_);
    if (!Port_->SetCommState(Dcb_))
        throw ECommError(kBitRateFailed);
}

void TCustomCommX::ApplyCharSize() {
    Dcb_.ByteSize = static_cast<uint8_t>(CharSize_ & 0xFF);
    if (!Port_->SetCommState(Dcb_))
        throw ECommError(kCharSizeFailed);
}

// An ordinal outside the three modes leaves the driver's setting as it is and raises nothing.
void TCustomCommX::ApplyParityBit() {
    switch (ParityBit_) {
    case cpbNone:
        Dcb_.Parity = NOPARITY;
        break;
    case cpbOdd:
        Dcb_.Parity = ODDPARITY;
        break;
    case cpbEven:
        Dcb_.Parity = EVENPARITY;
        break;
    default:
        return;
    }
    if (!Port_->SetCommState(Dcb_))
        throw ECommError(kParityFailed);
}

void TCustomCommX::ApplyStopBit() {
    switch (StopBit_) {
    case csb1:
        Dcb_.StopBits = ONESTOPBIT;
        break;
    case csb1p5:
        Dcb_.StopBits = ONE5STOPBITS;
        break;
    case csb2:
        Dcb_.StopBits = TWOSTOPBITS;
        break;
    default:
        return;
    }
    if (!Port_->SetCommState(Dcb_))
        throw ECommError(kStopBitFailed);
}

// The default receive buffer of 2048 gives limits of 512.
void TCustomCommX::ApplyFlowCtrl() {
    // Both limits are a quarter of the input queue, truncated toward zero.
    Dcb_.XonLim = Dcb_.XoffLim = static_cast<uint16_t>(BufLenReceive_ / 4);
    Dcb_.Flags = FlowCtrlFlags(FlowCtrl_);
    if (!Port_->SetCommState(Dcb_))
        throw ECommError(kFlowCtrlFailed);
}

void TCustomCommX::ApplyTimeouts() {
    if (!IsOpen())
        return;
    COMMTIMEOUTS timeouts;
    Port_->GetCommTimeouts(timeouts);
    // A read ends when its bytes are there or at the receive time-out, with what arrived.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = static_cast<uint32_t>(TimeOutReceive_);
    // With a multiplier of zero the time allowed does not grow with the block: 3000 ms applies to
    // one byte as well as to 2048. A constant of zero would mean no write time-out at all.
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = static_cast<uint32_t>(TimeOutTrans_);
    if (!Port_->SetCommTimeouts(timeouts))
        throw ECommError(kTimeoutsFailed);
}

void TCustomCommX::ApplyBufferSizes() {
    if (!IsOpen())
        return;
    if (!Port_->SetupComm(static_cast<uint32_t>(BufLenReceive_),
                          static_cast<uint32_t>(BufLenTrans_)))
        throw ECommError(kBufferFailed);
}

void TCustomCommX::SetRTS(bool Value) {
    if (IsOpen())
        Port_->EscapeCommFunction(Value ? SETRTS : CLRRTS);
}

void TCustomCommX::SetDTR(bool Value) {
    if (IsOpen())
        Port_->EscapeCommFunction(Value ? SETDTR : CLRDTR);
}

void TCustomCommX::PurgeReceive() {
    if (IsOpen())
        Port_->PurgeComm(kPurgeInput);
}

int32_t TCustomCommX::InQueCount() {
    if (!IsOpen())
        return 0;
    uint32_t errors = 0;
    COMSTAT stat;
    if (!Port_->ClearCommError(errors, &stat)) {
        // A driver that no longer answers is remembered here, since the returned 0 looks the same
        // as an empty queue.
        ConnectionLost_ = true;
        return 0;
    }
    return static_cast<int32_t>(std::min<uint32_t>(stat.cbInQue, INT32_MAX));
}

int32_t TCustomCommX::OutQueCount() {
    if (!IsOpen())
        return 0;
    // The queued bytes are read before the driver's, so a block handed over in between may be
    // counted twice but is not missed. If the driver cannot be asked, its share counts as 0.
    const int64_t pending = PendingBytes();
    uint32_t errors = 0;
    COMSTAT stat;
    const int64_t held = Port_->ClearCommError(errors, &stat) ? stat.cbOutQue : 0;
    return static_cast<int32_t>(std::min<int64_t>(pending + held, INT32_MAX));
}

int32_t TCustomCommX::PendingBytes() const {
    if (!Link_)
        return 0;
    std::lock_guard lock(Link_->PendingLock);
    return Link_->PendingBytes;
}

int32_t TCustomCommX::PendingBlocks() const {
    if (!Link_)
        return 0;
    std::lock_guard lock(Link_->PendingLock);
    return Link_->PendingBlocks;
}

// Returns once the last block is queued, not once it is sent; the bytes are copied, so the
// caller's buffer is free again by then. With BufLenTrans at 2048, 5000 bytes become blocks of
// 2048, 2048 and 904. A false result after a wait can leave earlier blocks already queued, and a
// Write made by a handler during the wait puts its blocks between these.
bool TCustomCommX::Write(const void* Data, int32_t Count) {
    if (Count == 0)
        return true;
    // A negative count or an empty block size could never make progress.
    if (Count < 0 || Data == nullptr)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(Data);
    while (Count > 0) {
        // Handlers run inside the wait below, so the state is looked at afresh every time.
        if (!IsOpen() || !TransThread_ || BufLenTrans_ < 1)
            return false;
        int32_t blocks;
        {
            std::lock_guard lock(Link_->PendingLock);
            blocks = Link_->PendingBlocks;
        }
        // PendingLock is already released here. Holding it while events are handled would keep the
        // transmit thread from lowering the count, and a handler calling Write would lock it a
        // second time.
        if (blocks >= MaxPendingBlocks) {
            ProcessMessages();
            WaitForEvents(1ms);
            continue;
        }
        const int32_t n = std::min(Count, BufLenTrans_);
        TCommTransThread::Block block;
        block.Data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(n)]);
        block.Size = n;
        // Without memory for the block its bytes are skipped.
        if (block.Data) {
            std::memcpy(block.Data.get(), bytes, static_cast<size_t>(n));
            {
                std::lock_guard lock(Link_->PendingLock);
                // Counted before the block is posted; otherwise the thread could finish it and
                // subtract first, taking the totals below zero.
                Link_->PendingBytes += n;
                Link_->PendingBlocks += 1;
            }
            TransThread_->PostBlock(std::move(block));
        }
        Count -= n;
        bytes += n;
    }
    return true;
}

bool TCustomCommX::SendString(const std::string& Text) {
    if (Text.empty())
        return true;
    // Checked before the cast, since a larger size would not fit the 32-bit count.
    if (Text.size() > static_cast<size_t>(INT32_MAX))
        return false;
    return Write(Text.data(), static_cast<int32_t>(Text.size()));
}

void TCustomCommX::PurgeTrans() {
    if (!IsOpen())
        return;
    // Without a transmit thread nothing can be queued, so emptying the driver is enough.
    if (!TransThread_) {
        Port_->PurgeComm(kPurgeOutput);
        return;
    }
    // Set before the first purge, so that blocks still queued are freed and do not refill the
    // driver. The main thread stays in the loop below without handling events, so no new blocks
    // arrive meanwhile.
    TransThread_->Purging = true;
    int32_t pending;
    // One purge is not enough, because the thread may have passed its look at Purging just before
    // it was set and still issue a write. WriteLock is let go before the pause so that the thread
    // can get on. The loop has no time limit and relies on a running thread to bring the count to
    // zero.
    do {
        {
            std::lock_guard lock(Link_->WriteLock);
            Port_->PurgeComm(kPurgeOutput);
        }
        Pause(1ms);
        std::lock_guard lock(Link_->PendingLock);
        pending = Link_->PendingBytes;
    } while (pending != 0);
    TransThread_->Purging = false;
}

int32_t TCustomCommX::Read(void* Buffer, int32_t Count) {
    if (!IsOpen() || !ReceiveThread_ || Buffer == nullptr)
        return -1;
    // Two reads at once would share one pending operation.
    if (Count < 0 || Reading_)
        return -1;
    Reading_ = true;
    // Clears the flag on every way out, including an exception from a handler.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{Reading_};

    // These copies keep the port object alive if a handler closes it. Holding the old link also
    // means a new opening cannot get a CommLink at the same address, so comparing the pointers
    // reliably reveals a reopened port.
    const auto port = Port_;
    const auto link = Link_;
    auto* bytes = static_cast<uint8_t*>(Buffer);
    uint32_t count = 0;
    IoStatus status = port->ReadFile(bytes, static_cast<uint32_t>(Count), count);
    while (status == IoStatus::Pending) {
        status = port->GetReadResult(count);
        if (status != IoStatus::Pending)
            break;
        ProcessMessages();
        WaitForEvents(1ms);
        // A handler may have closed (or closed and reopened) the port meanwhile.
        if (!IsOpen() || !ReceiveThread_ || Link_ != link)
            return -1;
    }
    // A time-out with nothing received also ends here and returns 0, not -1.
    if (status == IoStatus::Done)
        return static_cast<int32_t>(count);
    uint32_t errors = 0;
    COMSTAT stat; // asked for, so that the device itself is asked whether it is still there
    if (!port->ClearCommError(errors, &stat)) {
        // A read that fails on a port the driver no longer answers for: the device is gone.
        if (Link_ == link)
            ConnectionLost_ = true;
    } else if ((errors & CommReportedErrors) != 0) {
        // Only the reported bits are passed on: 0x18, a break together with a framing error,
        // becomes 0x08. The token ties the report to the opening the read belonged to.
        NotifyWindow_->PostMessage(WM_COMM_ERROR, 0, int32_t(errors & CommReportedErrors),
                                   link->Closed.get_token());
    }
    return -1;
}

int32_t TCustomCommX::ReadByte() {
    uint8_t byte = 0;
    // A time-out gives a count of 0, which becomes -1 here, so a received zero byte stays distinct
    // from no byte.
    if (Read(&byte, 1) != 1)
        return -1;
    return byte;
}

void TCustomCommX::NotifyWndProc(TMessage& Message) {
    if (!IsOpen())
        return;
    switch (Message.Msg) {
    case WM_COMM_RECEIVE:
        NotifyReceive();
        break;
    case WM_COMM_BREAK:
        NotifyBreak();
        break;
    case WM_COMM_ERROR:
        NotifyError(Message.LParam);
        break;
    default:
        break;
    }
}

void TCustomCommX::NotifyReceive() {
    if (!OnReceive_)
        return;
    // The count is taken when the message is handled, not when the bytes arrived. If an earlier
    // handler has already read everything, it is 0 and the handler is not called.
    const int32_t n = InQueCount();
    // A copy, so that a handler may replace itself while it runs.
    if (n != 0) {
        const TCommReceiveEvent handler = OnReceive_;
        handler(this, n);
    }
}

void TCustomCommX::NotifyBreak() {
    if (OnBreak_) {
        const TCommBreakEvent handler = OnBreak_;
        handler(this);
    }
}

void TCustomCommX::NotifyError(int32_t ErrorState) {
    if (OnError_) {
        const TCommErrEvent handler = OnError_;
        handler(this, ErrorState);
    }
}
