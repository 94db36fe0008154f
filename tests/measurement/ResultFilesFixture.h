// A temporary folder and the run of three samples 1.5, 2 and 2.25 that the result-file tests
// save, with helpers to read back raw bytes.
#pragma once

#include "measurement/ResultFiles.h"
#include "measurement/RunState.h"
#include "measurement/SamplingSettings.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

class ResultFilesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/torvex-results-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        run.Samples = {0.0, 1.5, 2.0, 2.25};
        run.SampleCount = 3;
        run.MeanText = "1.91666666666667";
        run.StdDevText = "0.311804782231162";
        run.DataSaved = false;
        run.NoRunYet = false;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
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

    std::filesystem::path dir;
    RunState run;
    SamplingSettings settings;
    SaveWindowValues window;
};
