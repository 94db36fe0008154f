// The line the instrument speaks on, set on the serial component in one place for the window,
// torvex-run, the tests and the benchmarks. Header-only, as CommXPort.h, so that the
// measurement library itself does not depend on the component; whoever includes it links
// torvex_comm.
#pragma once

#include "comm/CommX.h"

// 9600 bit/s, 8 data bits, no parity, 1 stop bit, XON/XOFF flow control.
inline void ConfigureInstrumentLine(TCustomCommX& comm) {
    comm.SetBitRate(9600);
    comm.SetCharSize(8);
    comm.SetFlowCtrl(cfcXonXoff);
    comm.SetParityBit(cpbNone);
    comm.SetStopBit(csb1);
}
