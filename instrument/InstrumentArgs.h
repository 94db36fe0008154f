// The command line of torvex-instrument, turned into the instrument's options.
#pragma once

#include "instrument/InstrumentOptions.h"

#include <string>
#include <vector>

struct InstrumentArgs {
    InstrumentOptions options;
    bool help = false;
    bool version = false;
    std::string error; // what was wrong with the command line; empty when it was sound
};

// Reads the arguments after the program's name.
InstrumentArgs ParseInstrumentArgs(const std::vector<std::string>& args);

// Decodes \r, \n, \t, \\ and \xHH in a scripted reply given on the command line.
std::string DecodeEscapes(const std::string& text, bool& ok);

extern const char kInstrumentUsage[];
