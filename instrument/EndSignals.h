// The signals that end torvex-instrument, one file per system: SIGINT, SIGTERM and SIGHUP on
// Linux (instrument/posix/), the console's Ctrl-C, Ctrl-Break and close on Windows
// (instrument/win32/). The program waits for one and then stops the instrument on its normal
// path, so that the link is removed and the record is complete.
#pragma once

// Takes the end signals from their default action; call before any thread starts.
void HoldEndSignals();

// Waits until an end signal arrives.
void WaitForEndSignal();
