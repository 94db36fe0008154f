// The settings record as termios settings and back, without a device.
#include "platform/TermiosSettings.h"
#include "tests/platform/DcbRecord.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace serial_termios;

namespace {

// The starting settings are the opposite of a raw channel: line editing, echo, CR translation,
// output processing, 7 bits with parity, hang-up on close and VMIN 1. A flag missing from a result
// was therefore cleared by the conversion, not absent from the start.
termios2 Cooked() {
    termios2 t{};
    t.c_iflag = ICRNL | IXON | IGNBRK | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag = B38400 | CS7 | PARENB | HUPCL;
    t.c_cc[VMIN] = 1;
    return t;
}

TEST(TermiosFromDcb, BuildsARawChannelWithTheRecordsFraming) {
    auto t = TermiosFromDcb(Record(9600, 8, NOPARITY, ONESTOPBIT, 0x1313), Cooked());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->c_cflag & CBAUD, tcflag_t(B9600));
    EXPECT_EQ(t->c_ospeed, 9600u);
    EXPECT_EQ(t->c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(t->c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL));
    EXPECT_TRUE(t->c_cflag & CREAD);
    EXPECT_TRUE(t->c_cflag & CLOCAL);
    // Compared whole, not by mask, so ICRNL, IGNBRK and BRKINT from the starting settings must all
    // be gone. INPCK is expected even with NOPARITY, because it follows the record's parity-check
    // flag (0x0002) and not its parity field.
    EXPECT_EQ(t->c_iflag, tcflag_t(IXON | IXOFF | INPCK));
    EXPECT_FALSE(t->c_oflag & OPOST);
    EXPECT_FALSE(t->c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    // With VMIN at 0 a read is not held back until a first byte comes.
    EXPECT_EQ(t->c_cc[VMIN], 0);
    EXPECT_EQ(t->c_cc[VSTART], 0x11);
    EXPECT_EQ(t->c_cc[VSTOP], 0x13);
}

// Each row names the bits it looks at and the value they must have; a mask of 0 checks nothing in
// that word. For mark parity the mask takes in PARENB, PARODD and CMSPAR, and all three must be
// set, while even parity must leave PARENB alone of the three.
TEST(TermiosFromDcb, MapsEachFieldOrRefusesIt) {
    struct Row {
        const char* what;
        DCB dcb;
        bool accepted;
        tcflag_t cflagMask;
        tcflag_t cflag;
        tcflag_t iflagMask;
        tcflag_t iflag;
    };
    const Row rows[] = {
        {"standard rate", Record(115200, 8, 0, 0, 0x1013), true, CBAUD, B115200, 0, 0},
        {"other rate", Record(12345, 8, 0, 0, 0x1013), true, CBAUD, BOTHER, 0, 0},
        {"rate 0", Record(0, 8, 0, 0, 0x1013), false, 0, 0, 0, 0},
        {"5 bits", Record(9600, 5, 0, 0, 0x1013), true, CSIZE, CS5, 0, 0},
        {"6 bits", Record(9600, 6, 0, 0, 0x1013), true, CSIZE, CS6, 0, 0},
        {"7 bits", Record(9600, 7, 0, 0, 0x1013), true, CSIZE, CS7, 0, 0},
        {"4 bits", Record(9600, 4, 0, 0, 0x1013), false, 0, 0, 0, 0},
        {"9 bits", Record(9600, 9, 0, 0, 0x1013), false, 0, 0, 0, 0},
        {"odd", Record(9600, 8, ODDPARITY, 0, 0x1013), true, PARENB | PARODD | CMSPAR,
         PARENB | PARODD, INPCK, INPCK},
        {"even", Record(9600, 8, EVENPARITY, 0, 0x1013), true, PARENB | PARODD | CMSPAR, PARENB, 0,
         0},
        {"mark", Record(9600, 8, MARKPARITY, 0, 0x1013), true, PARENB | PARODD | CMSPAR,
         PARENB | PARODD | CMSPAR, 0, 0},
        {"parity 5", Record(9600, 8, 5, 0, 0x1013), false, 0, 0, 0, 0},
        {"no parity check", Record(9600, 8, EVENPARITY, 0, 0x1011), true, 0, 0, INPCK, 0},
        {"two stop bits", Record(9600, 8, 0, TWOSTOPBITS, 0x1013), true, CSTOPB, CSTOPB, 0, 0},
        {"1.5 stop bits", Record(9600, 8, 0, ONE5STOPBITS, 0x1013), false, 0, 0, 0, 0},
        {"rts/cts", Record(9600, 8, 0, 0, 0x2017), true, CRTSCTS, CRTSCTS, IXON | IXOFF, 0},
        {"dtr/dsr", Record(9600, 8, 0, 0, 0x102B), true, CRTSCTS, 0, IXON | IXOFF, 0},
        {"xon/xoff", Record(9600, 8, 0, 0, 0x1313), true, CRTSCTS, 0, IXON | IXOFF, IXON | IXOFF},
        {"half duplex", Record(9600, 8, 0, 0, 0x0013), true, CRTSCTS, 0, IXON | IXOFF, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto t = TermiosFromDcb(row.dcb, Cooked());
        ASSERT_EQ(t.has_value(), row.accepted);
        // A refused row has no settings to look at, so its masks stay 0.
        if (!t)
            continue;
        EXPECT_EQ(t->c_cflag & row.cflagMask, row.cflag);
        EXPECT_EQ(t->c_iflag & row.iflagMask, row.iflag);
        // The numeric rate must be exact for standard and other rates alike: 12345 selects BOTHER
        // and is carried here.
        EXPECT_EQ(t->c_ospeed, row.dcb.BaudRate);
    }
    // With XON/XOFF on, one character cannot mean both stop and start, so the record is refused.
    DCB same = Record(9600, 8, 0, 0, 0x1313);
    same.XoffChar = same.XonChar;
    EXPECT_FALSE(TermiosFromDcb(same, Cooked()));
}

// The dtr/dsr and half-duplex flags of the table above are not tried here: both expect CRTSCTS,
// IXON and IXOFF clear, so these bits could not tell them apart on the way back.
TEST(TermiosFromDcb, ReadsBackAsTheSameRecord) {
    for (uint32_t flags : {0x1313u, 0x2017u, 0x1013u}) {
        DCB wanted = Record(57600, 7, ODDPARITY, TWOSTOPBITS, flags);
        auto t = TermiosFromDcb(wanted, Cooked());
        ASSERT_TRUE(t);
        DCB back = DcbFromTermios(*t);
        EXPECT_EQ(back.BaudRate, 57600u);
        EXPECT_EQ(back.ByteSize, 7);
        EXPECT_EQ(back.Parity, ODDPARITY);
        EXPECT_EQ(back.StopBits, TWOSTOPBITS);
        EXPECT_EQ(back.Flags, flags) << std::hex << flags;
        EXPECT_EQ(back.XonChar, 0x11);
        EXPECT_EQ(back.DCBlength, 28u);
    }
}

// What a driver puts in place of settings it cannot do: anything but the rate within 2% refuses.
TEST(DriverKeptSettings, RefusesFramingParityStopBitsOrRateThatTheDriverReplaced) {
    const DCB wanted = Record(9600, 8, NOPARITY, ONESTOPBIT, 0x1313);
    const termios2 asked = *TermiosFromDcb(wanted, Cooked());
    // Clears before it sets, so that a multi-bit field is replaced: CS7 merely or-ed into CS8
    // would still read as CS8. Both speeds change together with the flags.
    auto with = [&](tcflag_t clear, tcflag_t set, unsigned ospeed = 9600) {
        termios2 t = asked;
        t.c_cflag = (t.c_cflag & ~clear) | set;
        t.c_ospeed = t.c_ispeed = ospeed;
        return t;
    };
    struct Row {
        const char* what;
        termios2 applied;
        bool kept;
    };
    // At 9600 the 2% allowance is 192 baud: 9650 is 50 off and kept, 9900 is 300 off and refused.
    const Row rows[] = {
        {"as asked", asked, true},
        {"7 data bits", with(CSIZE, CS7), false},
        {"parity added", with(0, PARENB), false},
        {"two stop bits", with(0, CSTOPB), false},
        {"another standard rate", with(CBAUD, B4800, 4800), false},
        {"nearby odd rate", with(CBAUD, BOTHER, 9650), true},
        {"rate 3% off", with(CBAUD, BOTHER, 9900), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DriverKeptSettings(wanted, row.applied), row.kept) << row.what;
    // Mark parity on a driver without it comes back as odd parity.
    const DCB mark = Record(9600, 8, MARKPARITY, ONESTOPBIT, 0x1313);
    termios2 noMark = *TermiosFromDcb(mark, Cooked());
    // The untouched settings must pass first, so that the refusal below can only come from the
    // lost CMSPAR bit.
    EXPECT_TRUE(DriverKeptSettings(mark, noMark));
    noMark.c_cflag &= ~tcflag_t(CMSPAR);
    EXPECT_FALSE(DriverKeptSettings(mark, noMark));
}

TEST(ModemLinesFromDcb, RaisesAndDropsWhatTheModesAskFor) {
    auto lines = [](uint32_t flags) {
        auto m = ModemLinesFromDcb(Record(9600, 8, 0, 0, flags));
        return std::pair{m.raise, m.drop};
    };
    EXPECT_EQ(lines(0x1013), (std::pair{TIOCM_DTR | TIOCM_RTS, 0}));
    EXPECT_EQ(lines(0x0013), (std::pair{TIOCM_DTR, TIOCM_RTS}));
    // RTS is neither raised nor dropped here: under RTS/CTS flow control the driver moves that
    // line itself.
    EXPECT_EQ(lines(0x2017), (std::pair{TIOCM_DTR, 0}));
    EXPECT_EQ(lines(0x0003), (std::pair{0, TIOCM_DTR | TIOCM_RTS}));
}

// The record is built up step by step, so each check also rests on the fields set before it. The
// time is passed in, which lets the deadlines be compared exactly.
TEST(Deadlines, FollowTheTimeoutRecord) {
    const auto now = std::chrono::steady_clock::now();
    COMMTIMEOUTS t;
    // All fields zero means no time limit, so there is no deadline.
    EXPECT_FALSE(ReadDeadline(t, 10, now));
    t.ReadIntervalTimeout = MAXDWORD;
    EXPECT_EQ(ReadDeadline(t, 10, now), now);
    t.ReadTotalTimeoutConstant = 3000;
    EXPECT_EQ(ReadDeadline(t, 10, now), now + 3000ms);
    t.ReadTotalTimeoutMultiplier = 2;
    // The multiplier counts per requested byte: 3000 + 2 * 10 = 3020 ms.
    EXPECT_EQ(ReadDeadline(t, 10, now), now + 3020ms);
    // The read fields set so far must not give a write a deadline.
    EXPECT_FALSE(WriteDeadline(t, 10, now));
    t.WriteTotalTimeoutConstant = 500;
    EXPECT_EQ(WriteDeadline(t, 10, now), now + 500ms);
}

} // namespace
