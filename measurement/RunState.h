// The data of the last run with data and the flags that guard it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RunState {
    // Values of the last run with data, used from index 1 (element 0 is unused), so
    // Samples.size() is SampleCount + 1 once a run with data has ended.
    std::vector<double> Samples;
    int32_t SampleCount = 0;
    std::string MeanText;
    std::string StdDevText;
    bool Measuring = false; // a run was started and has not yet ended with data
    bool DataSaved = true;  // no unsaved data
    bool NoRunYet = true;   // no run with data since the program started
};
