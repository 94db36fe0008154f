// The result files of a run: the data file (x, a comma and the value per sample) and the
// statistics file beside it, written in code page 932 with CR LF line ends.
#pragma once

#include "measurement/RunState.h"
#include "measurement/SamplingSettings.h"

#include <cstdint>
#include <functional>
#include <string>

// What a save reads from the window at the moment of saving (not the settings of the run).
struct SaveWindowValues {
    int32_t IntervalBoxValue = 5;          // the interval box's value
    bool MicrosecondMode = false;          // the microsecond mode button is selected
    std::string SpeedText = "0";           // the speed box's text
    std::string ConversionText = "無変換"; // the conversion box's text
};

// Called while the rows are built, after every SaveProgressRows rows, so that the window can
// keep its event loop turning during a long save. The window must keep the run, the save
// and the close from starting again meanwhile (for example by pumping without user input).
using SaveProgress = std::function<void(int32_t rowsDone, int32_t rowCount)>;
inline constexpr int32_t SaveProgressRows = 2000;

// The header line: the x unit ("μｓ" when the speed text is exactly "0", else "μｍ") and the
// value column's title for the conversion box's text.
std::string DataFileHeader(const SaveWindowValues& window);

// The x step between rows: with speed "0" the interval box's value (microsecond mode) or 1000
// times it (millisecond mode), otherwise the sampling pitch as TableS shows it. Raises
// EConvertError for a speed text that is not a number.
double DataFileStep(const SamplingSettings& settings, const SaveWindowValues& window);

// The rows a save writes: SampleCount, but never more than the samples present.
int32_t DataFileRowCount(const RunState& run);

// The statistics file that belongs to the data file `dataName`: the same name with ".std".
std::string StatisticsFileName(const std::string& dataName);

// Checks that SaveData could write both files under `dataName` now, without writing anything;
// raises the EInOutError that the save would raise and, when `failedName` is given, stores the
// name that failed in it. A data file name ending in ".std" (or reaching the statistics file
// through a link) is access denied; a missing code page 932 converter fails on the data file.
// Each error has its reason.
void CheckSaveTargets(const std::string& dataName, std::string* failedName = nullptr);

// The files a completed save wrote.
struct SavedFiles {
    std::string DataFile;
    std::string StatisticsFile;
};

// Writes the data file under `dialogFileName` and the statistics file under the same name with
// ".std", both or neither. On success `dialogFileName` becomes the data file's name with ".csv"
// and DataSaved is set; on failure (EInOutError, EConvertError) nothing is written or changed.
// A data file name ending in ".std" fails with the access-denied I/O error.
SavedFiles SaveData(std::string& dialogFileName, RunState& run, const SamplingSettings& settings,
                    const SaveWindowValues& window, const SaveProgress& progress = {});
