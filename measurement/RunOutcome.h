// How a run ended and what it received, for the window, torvex-run and the run journal.
#pragma once

#include <cstdint>

enum class RunEnd {
    EndMarker,      // the instrument's "FIN": the reply is complete
    BreakAnswer,    // the instrument's "B", its answer to the break command
    QuietLine,      // the line stayed quiet longer than the instrument can pause mid-reply
    LostConnection, // the port hung up or a read failed; the values so far are kept
    Stopped,        // stopped at once by the program (the window closing, a second Ctrl-C)
    Error,          // a field that is no number, an overflow, a port that does not open
};

struct RunOutcome {
    RunEnd End = RunEnd::Error;
    int32_t Values = 0;    // values received in this run
    int32_t Requested = 0; // values the command asked for (10 × the count box)
    // The operator asked for the end (the stop button, Ctrl-C, closing the window), so a count
    // short of the request is what was wanted.
    bool OperatorStop = false;
    // A leading byte of the reply, discarded unseen as always, that was a digit, a sign or a
    // decimal point: the reply most likely came without its leading byte and its first value
    // lost its first character. -1 when the leading bytes carried no part of a number.
    int32_t CutLeadByte = -1;
};

// True for a byte that can be part of a reading: a digit, a sign or the decimal point.
inline bool IsNumberByte(int32_t b) {
    return (b >= '0' && b <= '9') || b == '+' || b == '-' || b == '.';
}

// True when the run ended as its command asked: all the values requested up to "FIN" or a
// quiet line, or stopped by the operator. False for a count that differs from the request, a
// "B" nobody asked for, a first value that may have lost its first character, a lost
// connection and an error.
inline bool EndedAsRequested(const RunOutcome& outcome) {
    if (outcome.CutLeadByte >= 0)
        return false;
    switch (outcome.End) {
    case RunEnd::Stopped:
        return true;
    case RunEnd::BreakAnswer:
        return outcome.OperatorStop;
    case RunEnd::EndMarker:
    case RunEnd::QuietLine:
        return outcome.OperatorStop || outcome.Values == outcome.Requested;
    default:
        return false;
    }
}
