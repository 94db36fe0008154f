#include "measurement/ResultFiles.h"

#include "measurement/Extended.h"
#include "measurement/FileNames.h"
#include "measurement/NumText.h"
#include "platform/Exceptions.h"
#include "platform/FileReplace.h"
#include "platform/TextFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The statistics texts were made with the regional separator for the window; in the file the
// separator is always ".", since readers of the file expect it there whatever the region.
std::string WithPointSeparator(std::string number) {
    for (char& c : number) {
        if (c != '-' && std::ispunct(static_cast<unsigned char>(c)))
            c = '.';
    }
    return number;
}

} // namespace

std::string DataFileHeader(const SaveWindowValues& window) {
    std::string header = window.SpeedText == "0" ? "μｓ" : "μｍ";
    if (window.ConversionText == "無変換")
        header += " , Value";
    else if (window.ConversionText == "濃度")
        header += " , density";
    else if (window.ConversionText == "電圧")
        header += " , voltage";
    return header;
}

double DataFileStep(const SamplingSettings& settings, const SaveWindowValues& window) {
    if (window.SpeedText == "0") {
        const double boxValue = window.IntervalBoxValue;
        return window.MicrosecondMode ? boxValue : 1000.0 * boxValue;
    }
    return StoreDouble(StrToFloat(TableS(settings, settings.SpeedText, settings.IntervalText)));
}

int32_t DataFileRowCount(const RunState& run) {
    const auto present = run.Samples.empty() ? 0 : run.Samples.size() - 1;
    return static_cast<int32_t>(
        std::clamp<int64_t>(run.SampleCount, 0, static_cast<int64_t>(present)));
}

std::string StatisticsFileName(const std::string& dataName) {
    return ChangeFileExt(dataName, ".std");
}

namespace {

// The statistics file would replace the data file it belongs to: access denied, and why.
void CheckDistinct(const std::string& dataName, const std::string& statsName) {
    if (statsName == dataName)
        throw EInOutError(InOutErrorCode(EACCES),
                          "データファイルの名前が .std で終わり、統計ファイルと同じ名前になります");
    if (SameTarget(dataName, statsName))
        throw EInOutError(InOutErrorCode(EACCES),
                          "統計ファイル " + statsName + " はデータファイルと同じファイルです");
}

} // namespace

void CheckSaveTargets(const std::string& dataName, std::string* failedName) {
    const std::string statsName = StatisticsFileName(dataName);
    for (const std::string* name : {&dataName, &statsName}) {
        try {
            if (name == &dataName) {
                CheckDistinct(dataName, statsName);
                CheckCodePage932Converter(); // the headers hold Japanese characters
            }
            CheckCanWrite(*name);
        } catch (const EInOutError&) {
            if (failedName != nullptr)
                *failedName = *name;
            throw;
        }
    }
}

SavedFiles SaveData(std::string& dialogFileName, RunState& run, const SamplingSettings& settings,
                    const SaveWindowValues& window, const SaveProgress& progress) {
    const std::string dataName = dialogFileName;
    const std::string statsName = StatisticsFileName(dataName);
    CheckDistinct(dataName, statsName);

    // A copy, so that whatever the progress callback lets happen cannot change what is written.
    const int32_t sampleCount = run.SampleCount;
    const int32_t rows = DataFileRowCount(run);
    const std::vector<double> samples(run.Samples.begin(), run.Samples.begin() + rows + (rows > 0));
    const std::string meanText = run.MeanText;
    const std::string stdDevText = run.StdDevText;

    TextFileWriter data(dataName);
    const double step = DataFileStep(settings, window);
    data.Reserve(static_cast<size_t>(rows) * 40 + 64);
    data.WriteLine(DataFileHeader(window));
    std::string row;
    for (int32_t i = 1; i <= rows; ++i) {
        row = FloatToStr(static_cast<double>(i) * step, '.');
        row += ',';
        row += FloatToStr(samples[static_cast<size_t>(i)], '.');
        data.WriteLine(row);
        if (progress && i % SaveProgressRows == 0)
            progress(i, rows);
    }

    TextFileWriter stats(statsName);
    stats.WriteLine("平 均 値 " + WithPointSeparator(meanText));
    stats.WriteLine("標準偏差 " + WithPointSeparator(stdDevText));
    // Data first: its earlier content can still be put back if the statistics commit fails.
    CommitTogether(data, stats);

    dialogFileName = ChangeFileExt(dataName, ".csv");
    // A run that ended while the save pumped events holds new, unsaved data.
    const bool runUnchanged =
        run.SampleCount == sampleCount && run.Samples.size() >= samples.size() &&
        (samples.empty() ||
         std::memcmp(run.Samples.data(), samples.data(), samples.size() * sizeof(double)) == 0) &&
        run.MeanText == meanText && run.StdDevText == stdDevText;
    if (runUnchanged)
        run.DataSaved = true;
    return {dataName, statsName};
}
