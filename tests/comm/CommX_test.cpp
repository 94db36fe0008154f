// The port component against the recording fake: exact calls, values and their order.
#include "comm/CommX.h"
#include "platform/WorkerThreads.h"
#include "tests/comm/CommTestSupport.h"
#include "tests/support/SerialFake.h"

#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

// Gives each test a component on a fake layer with one device, COM1. The state the device starts
// with differs from the component's defaults in every field set here, for example 1200 against
// 9600 and 7 bits against 8, so the recorded calls show which step of Open changes which field.
class CommXFake : public ::testing::Test {
protected:
    CommXFake() {
        DCB present;
        present.DCBlength = sizeof(DCB);
        present.BaudRate = 1200;
        present.ByteSize = 7;
        present.Parity = EVENPARITY;
        present.StopBits = TWOSTOPBITS;
        present.Flags = 0xFFFF;
        present.XonChar = 0x55;
        present.XoffChar = 0x66;
        present.ErrorChar = 0x07;
        com1->SetPresentState(present);
    }

    // The state sent last. Before the first one it is a fresh DCB, because back() on an empty
    // vector is undefined.
    DCB LastState() const {
        auto states = layer->States();
        return states.empty() ? DCB{} : states.back();
    }

    // The order of these members matters: com1 and comm are both built from layer, so it has to be
    // declared first. Being last, comm is destroyed first, while the fake it talks to still
    // exists.
    std::shared_ptr<FakeSerialLayer> layer = std::make_shared<FakeSerialLayer>();
    std::shared_ptr<FakeSerialPort> com1 = layer->AddDevice("COM1");
    TCommX comm{nullptr, layer};
};

// Five calls prepare the port, five SetCommState calls follow, and three set the time-outs and the
// event mask. The states go out one setting at a time, which lets a refusal be tied to the setting
// that caused it. Both limits in the last state are a quarter of the receive buffer: 2048 / 4 =
// 512.
TEST_F(CommXFake, OpenRunsItsStepsInOrderWithTheExactValues) {
    comm.Open();
    auto calls = layer->Calls();
    // Keeps the 13 calls of Open itself and cuts off what may follow once the port is running. If
    // there were fewer, resize would fill up with empty strings and the comparison would fail.
    calls.resize(13);
    EXPECT_THAT(calls, ElementsAre("CreateFile(COM1)", "SetupComm(2048,2048)", "PurgeComm(0x5)",
                                   "PurgeComm(0xA)", "GetCommState()",
                                   // bit rate first; the other fields are still what the port held
                                   "SetCommState(BaudRate=9600 ByteSize=7 Parity=2 StopBits=2 "
                                   "Flags=0xFFFF XonLim=0 XoffLim=0 XonChar=0x11 XoffChar=0x13 "
                                   "ErrorChar=0x00)",
                                   "SetCommState(BaudRate=9600 ByteSize=8 Parity=2 StopBits=2 "
                                   "Flags=0xFFFF XonLim=0 XoffLim=0 XonChar=0x11 XoffChar=0x13 "
                                   "ErrorChar=0x00)",
                                   "SetCommState(BaudRate=9600 ByteSize=8 Parity=0 StopBits=2 "
                                   "Flags=0xFFFF XonLim=0 XoffLim=0 XonChar=0x11 XoffChar=0x13 "
                                   "ErrorChar=0x00)",
                                   "SetCommState(BaudRate=9600 ByteSize=8 Parity=0 StopBits=0 "
                                   "Flags=0xFFFF XonLim=0 XoffLim=0 XonChar=0x11 XoffChar=0x13 "
                                   "ErrorChar=0x00)",
                                   "SetCommState(BaudRate=9600 ByteSize=8 Parity=0 StopBits=0 "
                                   "Flags=0x2017 XonLim=512 XoffLim=512 XonChar=0x11 XoffChar=0x13 "
                                   "ErrorChar=0x00)",
                                   "GetCommTimeouts()", "SetCommTimeouts(0xFFFFFFFF,0,3000,0,3000)",
                                   "SetCommMask(0xC1)"));
    EXPECT_EQ(LastState().DCBlength, 28u);
    EXPECT_NE(comm.Handle(), 0xFFFFFFFFu);
    EXPECT_EQ(comm.PendingBytes(), 0);
}

// Each row makes one step fail on a component and fake of its own, then checks the message and
// that nothing stays open.
TEST_F(CommXFake, EveryFailingStepOfOpenRaisesItsMessageAndLeavesThePortClosed) {
    struct Row {
        const char* what;
        // Runs before Open. For a setting it picks a value that differs from the default and has
        // the fake refuse just that value, so the earlier steps pass: the bit rate goes out while
        // the old character size is still in the state, and the 9 is refused one step later.
        std::function<void(TCommX&, FakeSerialLayer&)> arrange;
        std::string message;
        // False where opening the device itself fails, so there is nothing to close and no closing
        // calls are expected.
        bool deviceWasOpened;
    };
    const Row rows[] = {
        {"missing device", [](TCommX& c, FakeSerialLayer&) { c.SetPortNo(9); }, kCannotOpen, false},
        {"port number 0", [](TCommX& c, FakeSerialLayer&) { c.SetPortNo(0); }, kCannotOpen, false},
        {"buffers", [](TCommX&, FakeSerialLayer& l) { l.Fail("SetupComm"); },
         "通信用ポートのバッファを準備できませんでした", true},
        {"bit rate",
         [](TCommX& c, FakeSerialLayer& l) {
             c.SetBitRate(12345);
             l.RejectState([](const DCB& d) { return d.BaudRate == 12345; });
         },
         "通信速度の設定でエラーが発生しました", true},
        {"char size",
         [](TCommX& c, FakeSerialLayer& l) {
             c.SetCharSize(9);
             l.RejectState([](const DCB& d) { return d.ByteSize == 9; });
         },
         "通信ビット数の設定でエラーが発生しました", true},
        {"parity",
         [](TCommX& c, FakeSerialLayer& l) {
             c.SetParityBit(cpbOdd);
             l.RejectState([](const DCB& d) { return d.Parity == ODDPARITY; });
         },
         "通信パリティチェックの設定でエラーが発生しました", true},
        {"stop bits",
         [](TCommX& c, FakeSerialLayer& l) {
             c.SetStopBit(csb1p5);
             l.RejectState([](const DCB& d) { return d.StopBits == ONE5STOPBITS; });
         },
         "通信ストップビット数の設定でエラーが発生しました", true},
        {"flow control",
         [](TCommX& c, FakeSerialLayer& l) {
             c.SetFlowCtrl(cfcDtrDsr);
             l.RejectState([](const DCB& d) { return d.Flags == 0x102B; });
         },
         "通信フロー制御の設定で失敗しました", true},
        {"time-outs", [](TCommX&, FakeSerialLayer& l) { l.Fail("SetCommTimeouts"); },
         "通信タイムアウト時間の設定で失敗しました", true},
        {"transmit thread", [](TCommX&, FakeSerialLayer&) { FailWorkerThreadStartsForTesting(1); },
         "送信用スレッドを生成できませんでした", true},
        {"receive thread",
         [](TCommX&, FakeSerialLayer&) { FailWorkerThreadStartsForTesting(1, 1); },
         "受信用スレッドを生成できませんでした", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new fake for each row, since injected failures and recorded calls would otherwise
        // carry over into the next one.
        auto fake = std::make_shared<FakeSerialLayer>();
        auto device = fake->AddDevice("COM1");
        TCommX c(nullptr, fake);
        row.arrange(c, *fake);
        EXPECT_EQ(MessageOf([&] { c.Open(); }), row.message);
        // The thread failure is set through a free function and not on this row's fake, so it has
        // to be switched off before the next row opens a port.
        FailWorkerThreadStartsForTesting(0);
        EXPECT_EQ(c.Handle(), 0xFFFFFFFFu);
        EXPECT_EQ(c.InQueCount(), 0);
        EXPECT_FALSE(device->IsOpen());
        if (row.deviceWasOpened) {
            // Closing on the way out drops DTR, then RTS, and closes the device.
            EXPECT_THAT(fake->CallsOf("EscapeCommFunction"),
                        ElementsAre("EscapeCommFunction(6)", "EscapeCommFunction(4)"));
            EXPECT_EQ(fake->CallsOf("CloseHandle").size(), 1u);
        }
    }
    // The thread that had started before the receive thread failed was told to stop.
    EXPECT_TRUE(WaitForWorkerThreads(5s));
}

TEST_F(CommXFake, OpenWhileOpenRaisesAndLeavesThePortAlone) {
    comm.Open();
    const uint32_t handle = comm.Handle();
    // Cleared so that the empty list below speaks for the second Open alone.
    layer->ClearCalls();
    EXPECT_EQ(MessageOf([&] { comm.Open(); }), kAlreadyOpen);
    EXPECT_EQ(comm.Handle(), handle);
    EXPECT_TRUE(layer->Calls().empty());
    EXPECT_TRUE(comm.SendString("still here"));
    // The bytes are written by a worker thread after SendString has returned, so the test has to
    // wait for them.
    EXPECT_TRUE(WaitUntil([&] { return com1->Written() == "still here"; }));
}

// The setters accept values no port could use, such as port -3 or 99 bits, without raising.
// Whether a value works is found out by Open.
TEST_F(CommXFake, WhileClosedNothingTouchesThePort) {
    comm.SetPortNo(-3);
    comm.SetBitRate(0);
    comm.SetCharSize(99);
    comm.SetParityBit(static_cast<TCommParityBits>(7));
    comm.SetStopBit(csb1p5);
    comm.SetFlowCtrl(static_cast<TCommFlowCtrls>(200));
    comm.SetTimeOutTrans(-1);
    comm.SetTimeOutReceive(-1);
    comm.SetBufLenTrans(0);
    comm.SetBufLenReceive(3);
    comm.SetRTS(true);
    comm.SetDTR(true);
    comm.PurgeReceive();
    comm.PurgeTrans();
    comm.Close();
    uint8_t buffer[4];
    EXPECT_EQ(comm.InQueCount(), 0);
    EXPECT_FALSE(comm.Write("abc", 3));
    EXPECT_FALSE(comm.SendString("abc"));
    // Zero bytes count as sent even on a closed port, and the pointer may then be null. The length
    // therefore has to be looked at before the port's state.
    EXPECT_TRUE(comm.SendString(""));
    EXPECT_TRUE(comm.Write(nullptr, 0));
    EXPECT_EQ(comm.Read(buffer, 4), -1);
    EXPECT_EQ(comm.ReadByte(), -1);
    EXPECT_TRUE(layer->Calls().empty());
    // Every value stays stored as given.
    EXPECT_EQ(comm.PortNo(), -3);
    EXPECT_EQ(comm.CharSize(), 99);
    EXPECT_EQ(comm.ParityBit(), 7);
    EXPECT_EQ(comm.FlowCtrl(), 200);
    EXPECT_EQ(comm.BufLenReceive(), 3);
}

// Other tests lean on these values: the exact calls of Open contain 9600, 8, 2048 and 3000, and
// the flags word 0x2017 belongs to cfcRtsCts. A changed default has to be followed there too.
TEST_F(CommXFake, ConstructionDefaults) {
    EXPECT_EQ(comm.PortNo(), 1);
    EXPECT_EQ(comm.BitRate(), 9600);
    EXPECT_EQ(comm.CharSize(), 8);
    EXPECT_EQ(comm.ParityBit(), cpbNone);
    EXPECT_EQ(comm.StopBit(), csb1);
    EXPECT_EQ(comm.FlowCtrl(), cfcRtsCts);
    EXPECT_EQ(comm.TimeOutTrans(), 3000);
    EXPECT_EQ(comm.TimeOutReceive(), 3000);
    EXPECT_EQ(comm.BufLenTrans(), 2048);
    EXPECT_EQ(comm.BufLenReceive(), 2048);
    EXPECT_EQ(comm.Handle(), 0xFFFFFFFFu);
    EXPECT_EQ(comm.Dcb().DCBlength, 28u);
    EXPECT_FALSE(comm.OnReceive());
}

// The port starts with 0xFFFF in its flags, and none of it survives: the word is replaced, not
// merged. Ordinals outside the enumeration, here 6 and 255, get the same word as cfcNone.
TEST_F(CommXFake, FlowControlWritesTheWholeFlagsWord) {
    comm.Open();
    const std::pair<int, uint32_t> rows[] = {
        {cfcRtsCts, 0x2017},  {cfcDtrDsr, 0x102B}, {cfcXonXoff, 0x1313}, {cfcHalfHigh, 0x0013},
        {cfcHalfLow, 0x1013}, {cfcNone, 0x1013},   {6, 0x1013},          {255, 0x1013},
    };
    for (auto [flow, word] : rows) {
        SCOPED_TRACE(flow);
        EXPECT_EQ(FlowCtrlFlags(static_cast<TCommFlowCtrls>(flow)), word);
        comm.SetFlowCtrl(static_cast<TCommFlowCtrls>(flow));
        EXPECT_EQ(LastState().Flags, word);
        EXPECT_EQ(LastState().XonLim, 512);
    }
}

// The limit is a quarter of the receive buffer, rounded down: 2048 gives 512, 2047 gives 511 and 3
// gives 0. A new size therefore takes two calls, SetupComm for the buffers and then a state that
// carries the new limits, with the flags unchanged.
TEST_F(CommXFake, ReceiveBufferSizeSetsTheXonXoffLimits) {
    comm.Open();
    for (auto [size, limit] : {std::pair{2048, 512}, {2047, 511}, {3, 0}}) {
        SCOPED_TRACE(size);
        layer->ClearCalls();
        comm.SetBufLenReceive(size);
        auto calls = layer->Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], "SetupComm(" + std::to_string(size) + ",2048)");
        EXPECT_EQ(LastState().XonLim, limit);
        EXPECT_EQ(LastState().XoffLim, limit);
        EXPECT_EQ(LastState().Flags, 0x2017u);
    }
}

// Setting a value the port already has is not skipped, so two equal bit rates give two calls.
// Changing one time-out or one buffer size sends its partner again as it was: 200 goes out with
// 3000, and 512 with 2048.
TEST_F(CommXFake, SettersWhileOpenApplyAtOnceAndRepeatForTheSameValue) {
    comm.Open();
    layer->ClearCalls();
    comm.SetBitRate(9600);
    comm.SetBitRate(9600);
    comm.SetTimeOutReceive(200);
    comm.SetBufLenTrans(512);
    EXPECT_THAT(layer->Calls(),
                ElementsAre(::testing::StartsWith("SetCommState(BaudRate=9600"),
                            ::testing::StartsWith("SetCommState(BaudRate=9600"),
                            "GetCommTimeouts()", "SetCommTimeouts(0xFFFFFFFF,0,200,0,3000)",
                            "SetupComm(2048,512)"));
    // Ordinals the port does not know change nothing and raise nothing.
    layer->ClearCalls();
    comm.SetParityBit(static_cast<TCommParityBits>(3));
    comm.SetStopBit(static_cast<TCommStopBits>(9));
    EXPECT_TRUE(layer->Calls().empty());
    // The unknown ordinal is stored all the same, even though no call was made for it.
    EXPECT_EQ(comm.ParityBit(), 3);
}

// A refused value stays in the state the component keeps, and each setter sends that state whole.
// Setting 8 bits, which was fine before, then fails because the bit rate of 12345 goes along, and
// the message names the setting being made, not the one at fault.
TEST_F(CommXFake, ARejectedSettingIsSentAgainByLaterSettingsAndByOpen) {
    comm.Open();
    layer->RejectState([](const DCB& d) { return d.BaudRate == 12345; });
    EXPECT_EQ(MessageOf([&] { comm.SetBitRate(12345); }), "通信速度の設定でエラーが発生しました");
    EXPECT_NE(comm.Handle(), 0xFFFFFFFFu);
    EXPECT_EQ(MessageOf([&] { comm.SetCharSize(8); }), "通信ビット数の設定でエラーが発生しました");
    // The fake records a state even when it refuses it, which is how the refused bit rate can be
    // seen here.
    EXPECT_EQ(LastState().BaudRate, 12345u);
    EXPECT_EQ(MessageOf([&] { comm.SetFlowCtrl(cfcXonXoff); }),
              "通信フロー制御の設定で失敗しました");

    comm.Close();
    // Closing does not clear the bad value. Open sends the bit rate first, so this time the
    // message names it.
    EXPECT_EQ(MessageOf([&] { comm.Open(); }), "通信速度の設定でエラーが発生しました");
    EXPECT_EQ(comm.Handle(), 0xFFFFFFFFu);
    // The fake still refuses 12345, so the Open that follows can succeed only because the stored
    // value was replaced.
    comm.SetBitRate(9600);
    EXPECT_EQ(MessageOf([&] { comm.Open(); }), "(no error)");
    EXPECT_EQ(LastState().BaudRate, 9600u);
}

// Setting the number on an open port closes it and opens the new one, even when the number is the
// same.
TEST_F(CommXFake, PortNumberWhileOpenClosesAndOpensTheNewNumber) {
    auto com2 = layer->AddDevice("COM2");
    comm.Open();
    const uint32_t first = comm.Handle();
    comm.SetPortNo(2);
    EXPECT_FALSE(com1->IsOpen());
    EXPECT_TRUE(com2->IsOpen());
    EXPECT_NE(comm.Handle(), first);

    layer->ClearCalls();
    comm.SetPortNo(2);
    EXPECT_EQ(layer->CallsOf("CreateFile"), std::vector<std::string>{"CreateFile(COM2)"});
    EXPECT_EQ(layer->CallsOf("CloseHandle").size(), 1u);

    // No COM5 was added to the fake. The old port is closed before the new one is tried, so a
    // failure leaves nothing open, and the component keeps the number that failed.
    EXPECT_EQ(MessageOf([&] { comm.SetPortNo(5); }), kCannotOpen);
    EXPECT_EQ(comm.PortNo(), 5);
    EXPECT_EQ(comm.Handle(), 0xFFFFFFFFu);
    EXPECT_FALSE(com2->IsOpen());
}

// There is no wait for the worker threads between closing and opening, so those of the first
// opening may still be running. Sending and receiving afterwards show that they do not get in the
// way of the new ones.
TEST_F(CommXFake, CloseThenOpenAtOnceStartsNewThreadsWhileTheOldOnesFinish) {
    comm.Open();
    comm.Close();
    comm.Open();
    EXPECT_TRUE(comm.SendString("again"));
    EXPECT_TRUE(WaitUntil([&] { return com1->Written() == "again"; }));
    com1->Arrive("x");
    EXPECT_EQ(comm.ReadByte(), 'x');
}

TEST_F(CommXFake, WriteCutsTheBytesIntoBlocksOfBufLenTrans) {
    comm.Open();
    // With the write held, the counts stand still and can be compared exactly. The block under way
    // still counts as pending, so all 5000 bytes show: 2048 + 2048 + 904, which is three blocks.
    com1->HoldWrites(true);
    const std::string data(5000, 'a');
    EXPECT_TRUE(comm.SendString(data));
    EXPECT_EQ(comm.PendingBytes(), 5000);
    EXPECT_EQ(comm.PendingBlocks(), 3);
    com1->HoldWrites(false);
    EXPECT_TRUE(WaitUntil([&] { return comm.PendingBytes() == 0 && comm.PendingBlocks() == 0; }));
    EXPECT_THAT(layer->CallsOf("WriteFile"),
                ElementsAre("WriteFile(2048)", "WriteFile(2048)", "WriteFile(904)"));
    EXPECT_EQ(com1->Written(), data);
}

// A block size of zero or less would keep the cutting from moving forward, so Write refuses it, as
// it does a negative count. A count of zero needs no block and succeeds even then.
TEST_F(CommXFake, WriteRefusesCountsAndBlockSizesThatCannotProgress) {
    comm.Open();
    EXPECT_FALSE(comm.Write("abc", -1));
    comm.SetBufLenTrans(0);
    EXPECT_FALSE(comm.Write("abc", 3));
    comm.SetBufLenTrans(-5);
    EXPECT_FALSE(comm.SendString("abc"));
    EXPECT_TRUE(comm.Write("abc", 0));
    EXPECT_EQ(comm.PendingBlocks(), 0);
}

TEST_F(CommXFake, WriteWaitsAtThirtyTwoBlocksHandlingEvents) {
    comm.SetBufLenTrans(16);
    comm.Open();
    com1->HoldWrites(true);
    std::string data;
    // Blocks of 16 letters from an alphabet of 26 start at different letters, the first three at
    // A, Q and G, so neighbours written in the wrong order would show. The 33 blocks are one more
    // than may be pending.
    for (int i = 0; i < 33 * 16; ++i)
        data += static_cast<char>('A' + i % 26);
    // Stays -1 if the timer never runs, which no count of blocks can be.
    int pendingInside = -1;
    QTimer::singleShot(30, [&] {
        pendingInside = comm.PendingBlocks();
        // Nothing else lets the writes go. If SendString did not handle events while it waits,
        // this would not run and the wait would have no end.
        com1->HoldWrites(false);
    });
    EXPECT_TRUE(comm.SendString(data));
    // The timer ran inside the wait, with exactly the limit pending.
    EXPECT_EQ(pendingInside, 32);
    EXPECT_TRUE(WaitUntil([&] { return comm.PendingBytes() == 0; }));
    EXPECT_EQ(com1->Written(), data);
}

TEST_F(CommXFake, CloseInsideTheBlockWaitDiscardsTheQueueAndWriteReturnsFalse) {
    comm.SetBufLenTrans(16);
    comm.Open();
    com1->HoldWrites(true);
    QTimer::singleShot(30, [&] { comm.Close(); });
    // 40 blocks are more than the 32 that may be pending, so the call is still waiting when the
    // timer closes the port. It returns false because not everything was queued.
    EXPECT_FALSE(comm.SendString(std::string(40 * 16, 'z')));
    EXPECT_EQ(comm.Handle(), 0xFFFFFFFFu);
    // Only the block under way was started, and the purge aborted it.
    EXPECT_EQ(layer->CallsOf("WriteFile").size(), 1u);
    EXPECT_EQ(com1->Written(), "");
}

TEST_F(CommXFake, PurgeTransFreesQueuedBlocksWithoutWritingThem) {
    comm.SetBufLenTrans(10);
    comm.Open();
    com1->HoldWrites(true);
    EXPECT_TRUE(comm.SendString(std::string(50, 'q')));
    // Makes sure that one of the five blocks is being written and four are queued, so the purge
    // meets both kinds. Without the wait it could come before the first WriteFile, and the count
    // of one below would not hold.
    EXPECT_TRUE(WaitUntil([&] { return layer->CallsOf("WriteFile").size() == 1; }));
    comm.PurgeTrans();
    // Checked without waiting, so both counts have to be back at zero by the time PurgeTrans
    // returns.
    EXPECT_EQ(comm.PendingBytes(), 0);
    EXPECT_EQ(comm.PendingBlocks(), 0);
    EXPECT_EQ(layer->CallsOf("WriteFile").size(), 1u);
    EXPECT_EQ(com1->Written(), "");
    // Purging is over: new blocks are written again.
    com1->HoldWrites(false);
    EXPECT_TRUE(comm.SendString("ok"));
    EXPECT_TRUE(WaitUntil([&] { return com1->Written() == "ok"; }));
}

// With half duplex, RTS is switched before the writes and back after them. How the blocks group
// into bursts depends on timing, so the test checks the pattern and not one fixed sequence: both
// 3WWW4 and 3W43WW4 are fine for cfcHalfHigh.
TEST_F(CommXFake, HalfDuplexModesTurnRtsAroundEachBurst) {
    // Every burst is the turn-around escape, its writes, and the escape back.
    auto bursts = [](const std::string& seq, char before, char after) {
        size_t i = 0;
        while (i < seq.size()) {
            // A zero stands for no escape. The test for it comes first, so i then stays where it
            // is and no character is used up.
            if (before != 0 && seq[i++] != before)
                return false;
            size_t writes = 0;
            while (i < seq.size() && seq[i] == 'W')
                ++i, ++writes;
            // Turning the line around without writing anything is an error. This also ends the
            // check at a stray escape, as in W3W with no escapes expected.
            if (writes == 0)
                return false;
            if (after != 0 && (i == seq.size() || seq[i++] != after))
                return false;
        }
        // An empty sequence would pass the loop untouched, so it is refused here.
        return !seq.empty();
    };
    struct Row {
        TCommFlowCtrls flow;
        char before;
        char after;
        // The level RTS rests at between bursts, which also tells which escape has to come last.
        bool rtsAfter;
    };
    const Row rows[] = {
        {cfcHalfHigh, '3', '4', false},
        {cfcHalfLow, '4', '3', true},
        {cfcXonXoff, 0, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flow);
        auto fake = std::make_shared<FakeSerialLayer>();
        auto device = fake->AddDevice("COM1");
        TCommX c(nullptr, fake);
        c.SetFlowCtrl(row.flow);
        c.Open();
        // Drops the calls Open made, so that the sequence begins with the first burst.
        fake->ClearCalls();
        ASSERT_TRUE(c.SendString(std::string(5000, 'h')));
        ASSERT_TRUE(WaitUntil([&] { return device->Written().size() == 5000; }));
        // The last byte is written before the line is turned back, so seeing 5000 bytes is not
        // enough. With cfcXonXoff there is no escape to wait for.
        if (row.flow != cfcXonXoff) {
            ASSERT_TRUE(WaitUntil([&] {
                auto e = fake->CallsOf("EscapeCommFunction");
                return !e.empty() && e.back() == (row.rtsAfter ? "EscapeCommFunction(3)"
                                                               : "EscapeCommFunction(4)");
            }));
        }
        std::string sequence;
        for (const auto& call : fake->Calls()) {
            // Turns the calls into one letter each: W for a write, and for an escape the digit at
            // index 19, just after the 18 letters of the name and the bracket.
            if (call.rfind("WriteFile", 0) == 0)
                sequence += 'W';
            else if (call.rfind("EscapeCommFunction", 0) == 0)
                sequence += call.substr(19, 1);
        }
        EXPECT_TRUE(bursts(sequence, row.before, row.after)) << sequence;
        EXPECT_EQ(device->Rts(), row.rtsAfter);
    }
}

// Puts the three notifications into one list, so that their order can be checked as well as their
// values. The handlers hold a pointer to this object, so it has to stay in place while events can
// still reach them. They run when the test handles events, which is why the list needs no lock.
class Recorder {
public:
    void Attach(TCommX& comm) {
        comm.SetOnError([this](TCustomCommX*, int32_t bits) {
            log.push_back("error " + std::to_string(bits));
        });
        comm.SetOnBreak([this](TCustomCommX*) { log.push_back("break"); });
        comm.SetOnReceive(
            [this](TCustomCommX*, int32_t n) { log.push_back("receive " + std::to_string(n)); });
    }
    std::vector<std::string> log;
};

TEST_F(CommXFake, NotificationsComeAsErrorThenBreakThenReceive) {
    Recorder recorder;
    recorder.Attach(comm);
    comm.Open();
    // Of the three error bits only CE_FRAME, which is 8, reaches the error handler. The break is
    // told through its own notification, and the receive count is the two bytes waiting.
    com1->RaiseLineEvent(EV_RXCHAR | EV_BREAK | EV_ERR, CE_FRAME | CE_BREAK | CE_RXOVER, "xy");
    EXPECT_TRUE(PumpUntil([&] { return recorder.log.size() >= 3; }));
    // Only overrun, parity and framing bits are reported.
    EXPECT_THAT(recorder.log, ElementsAre("error 8", "break", "receive 2"));
}

TEST_F(CommXFake, ReceiveIsNotReportedWhenTheBytesWereAlreadyRead) {
    Recorder recorder;
    recorder.Attach(comm);
    comm.Open();
    com1->Arrive("a");
    // The thread has taken the event once it asked for the error bits.
    ASSERT_TRUE(WaitUntil([&] { return !layer->CallsOf("ClearCommError").empty(); }));
    EXPECT_EQ(comm.ReadByte(), 'a');
    // Its report is handled with the queue empty, so it calls nothing.
    PumpUntil([] { return false; }, 200ms);
    EXPECT_TRUE(recorder.log.empty());
    // Shows that the dropped report did not stop the thread: the next byte is reported, and as a
    // count of one.
    com1->Arrive("b");
    EXPECT_TRUE(PumpUntil([&] { return !recorder.log.empty(); }));
    EXPECT_THAT(recorder.log, ElementsAre("receive 1"));
}

TEST_F(CommXFake, WithoutHandlersLineEventsAreLeftAloneUntilOneIsAssigned) {
    comm.Open();
    com1->RaiseLineEvent(EV_RXCHAR | EV_ERR, CE_OVERRUN, "a");
    // Nobody would take the reports: the thread does not even ask for the error bits.
    PumpUntil([] { return false; }, 200ms);
    EXPECT_TRUE(layer->CallsOf("ClearCommError").empty());

    Recorder recorder;
    // The port stays open here, so handlers have to take effect without opening it again.
    recorder.Attach(comm);
    com1->Arrive("b");
    EXPECT_TRUE(
        PumpUntil([&] { return !recorder.log.empty() && recorder.log.back() == "receive 2"; }));
    // The overrun happened while nobody listened and is not reported afterwards.
    for (const auto& entry : recorder.log)
        EXPECT_EQ(entry.rfind("error", 0), std::string::npos) << entry;
}

TEST_F(CommXFake, ReportsArrivingAfterCloseAreDroppedAndTheSenderIsReleased) {
    Recorder recorder;
    recorder.Attach(comm);
    comm.Open();
    com1->RaiseLineEvent(EV_RXCHAR | EV_ERR, CE_OVERRUN, "late");
    // The receive thread now waits for the main thread, which does not handle events.
    ASSERT_TRUE(WaitUntil([&] { return !layer->CallsOf("ClearCommError").empty(); }));
    // Close must not wait for the receive thread here: that thread is itself waiting for the main
    // thread, and neither would get any further.
    comm.Close();
    EXPECT_FALSE(PumpUntil([&] { return !recorder.log.empty(); }, 300ms));
    EXPECT_TRUE(recorder.log.empty());
    // The thread can end only if its undelivered report lets it go, so this fails when it is left
    // waiting.
    EXPECT_TRUE(WaitForWorkerThreads(5s));
}

// The read fails, but the error bits can still be fetched.
TEST_F(CommXFake, AFailedReadPostsItsErrorBitsForLater) {
    Recorder recorder;
    recorder.Attach(comm);
    comm.Open();
    layer->Fail("ReadFile");
    // No event bits are raised, so the report has to come from the failed read and not from the
    // receive thread. CE_BREAK is filtered out, which leaves CE_RXPARITY, and that is 4.
    com1->RaiseLineEvent(0, CE_RXPARITY | CE_BREAK);
    EXPECT_EQ(comm.ReadByte(), -1);
    // Posted, not handled inside Read.
    EXPECT_TRUE(recorder.log.empty());
    EXPECT_TRUE(PumpUntil([&] { return !recorder.log.empty(); }));
    EXPECT_THAT(recorder.log, ElementsAre("error 4"));
    EXPECT_FALSE(comm.ConnectionLost()); // the driver still answers for the port
}

TEST_F(CommXFake, APortTheDriverNoLongerAnswersForIsALostConnection) {
    comm.Open();
    EXPECT_FALSE(comm.ConnectionLost());
    layer->Fail("ClearCommError");
    // A lost port shows as an empty queue and not as an error. ConnectionLost is what tells the
    // two apart.
    EXPECT_EQ(comm.InQueCount(), 0);
    EXPECT_TRUE(comm.ConnectionLost());
    // Closing forgets the loss, so the next opening starts without it.
    comm.Close();
    EXPECT_FALSE(comm.ConnectionLost());
    // Switches the injected failure off, so that the new opening finds a driver that answers.
    layer->Fail("ClearCommError", false);
    comm.Open();
    EXPECT_FALSE(comm.ConnectionLost());

    // A read that fails while the driver cannot be asked either.
    layer->Fail("ReadFile");
    layer->Fail("ClearCommError");
    EXPECT_EQ(comm.ReadByte(), -1);
    EXPECT_TRUE(comm.ConnectionLost());
}

TEST_F(CommXFake, ReadRefusesNullBuffersAndReadsInsideARead) {
    comm.SetTimeOutReceive(100);
    comm.Open();
    layer->ClearCalls();
    // The null buffer is refused before the port is touched, as the empty call list shows.
    EXPECT_EQ(comm.Read(nullptr, 1), -1);
    EXPECT_TRUE(layer->Calls().empty());
    // Starts at 0, so the -1 below proves that the inner read ran and was refused.
    int inner = 0;
    QTimer::singleShot(10, [&] { inner = comm.ReadByte(); });
    // The timer fires while this read handles events and waits for its 100 ms. The inner read must
    // be turned away without a ReadFile of its own, which is why just one is counted.
    EXPECT_EQ(comm.ReadByte(), -1);
    EXPECT_EQ(inner, -1);
    EXPECT_EQ(layer->CallsOf("ReadFile").size(), 1u);
}

TEST_F(CommXFake, DestroyingAnOpenComponentClosesThePort) {
    {
        TCommX other(nullptr, layer);
        other.SetPortNo(2);
        // The device is looked up when the port opens, so adding it after the number was set is
        // early enough.
        auto com2 = layer->AddDevice("COM2");
        other.Open();
        EXPECT_TRUE(com2->IsOpen());
        // Gives the port bytes to write and bytes that have arrived at the moment it is destroyed,
        // so that closing is tested with work outstanding.
        other.SendString("bye");
        com2->Arrive("pending report");
    }
    // The layer keeps the device after the component is gone, so its state can still be asked for
    // here.
    EXPECT_FALSE(layer->Device("COM2")->IsOpen());
    EXPECT_TRUE(WaitForWorkerThreads(5s));
}

} // namespace
