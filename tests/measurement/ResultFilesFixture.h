// A temporary folder and the run of three samples 1.5, 2 and 2.25 that the result-file tests
// save, with helpers to read back raw bytes.
#pragma once

#include "measurement/ResultFiles.h"
#include "measurement/RunState.h"
#include "measurement/SamplingSettings.h"
#include "tests/support/TempDirTest.h"

#include <string>

class ResultFilesFixture : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        run.Samples = {0.0, 1.5, 2.0, 2.25};
        run.SampleCount = 3;
        run.MeanText = "1.91666666666667";
        run.StdDevText = "0.311804782231162";
        run.DataSaved = false;
        run.NoRunYet = false;
    }

    // The millisecond mode with the interval box at 5, as after start-up.
    void MillisecondMode(const std::string& speed) {
        settings = SamplingSettings{};
        settings.SpeedText = speed;
        window = SaveWindowValues{5, false, speed, "無変換"};
    }
    // The microsecond mode with the interval box at 10.
    void MicrosecondMode(const std::string& speed) {
        settings = SamplingSettings{};
        settings.ModeLetter = "L";
        settings.IntervalText = "1000";
        settings.IntervalUnit = 100;
        settings.TimeScale = 1000.0;
        settings.SpeedText = speed;
        window = SaveWindowValues{10, true, speed, "無変換"};
    }

    // Code page 932 bytes of the header units and the statistics labels.
    static constexpr const char* kMicroSecond = "\x83\xCA\x82\x93";
    static constexpr const char* kMicroMetre = "\x83\xCA\x82\x8D";
    static constexpr const char* kMeanLabel = "\x95\xBD\x20\x8B\xCF\x20\x92\x6C\x20";
    static constexpr const char* kStdDevLabel = "\x95\x57\x8F\x80\x95\xCE\x8D\xB7\x20";

    RunState run;
    SamplingSettings settings;
    SaveWindowValues window;
};
