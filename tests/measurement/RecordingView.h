// Records what a run shows, in the order it is shown.
#pragma once

#include "measurement/MeasurementRun.h"

#include <string>
#include <vector>

// Keeps what a run sends to its view for comparison afterwards: counts, lines, stored values,
// captions and outcomes as growing lists, the command and the statistics texts as their latest
// value. ClearResults empties one run's listing, while stored, captions and outcomes go on
// collecting over several runs. Correction alone hands something back to the run, from a field the
// test sets.
class RecordingView : public RunView {
public:
    void ShowCount(int32_t number) override { counts.push_back(number); }
    void ListLine(const std::string& line) override { lines.push_back(line); }
    void ValueStored(int32_t number, double value) override { stored.push_back({number, value}); }
    void ShowCommand(const std::string& text) override { command = text; }
    void SetStartCaption(const std::string& caption) override { captions.push_back(caption); }
    // Counted as well as carried out, since an emptied list looks the same as one never filled.
    void ClearResults() override {
        ++clears;
        lines.clear();
        counts.clear();
        mean.clear();
        stdDev.clear();
    }
    void ShowStatistics(const std::string& meanText, const std::string& stdDevText) override {
        mean = meanText;
        stdDev = stdDevText;
    }
    void EnableSave() override { saveEnabled = true; }
    int32_t Correction() override { return correction; }
    void RunEnded(const RunOutcome& outcome) override { outcomes.push_back(outcome); }

    struct Stored {
        int32_t number;
        double value;
    };
    std::vector<int32_t> counts;
    std::vector<std::string> lines;
    std::vector<Stored> stored;
    std::string command;
    std::vector<std::string> captions;
    int clears = 0;
    std::string mean;
    std::string stdDev;
    bool saveEnabled = false;
    int32_t correction = 0;
    std::vector<RunOutcome> outcomes;
};
