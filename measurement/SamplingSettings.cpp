/*
 * Derives the command fields and the read-outs from decimal text and returns text, leaving the
 * settings unchanged. The two command fields are integer divisions; the read-outs round each input
 * to a double, multiply and divide in long double, and round once more when written. CommandText
 * only joins fields already stored, so those must be derived first.
 */
#include "measurement/SamplingSettings.h"

#include "measurement/Extended.h"
#include "measurement/NumText.h"

namespace {

// Each result is rounded to a double once, where the original stored it, and then written.
std::string Written(long double value) {
    return FloatToStr(StoreDouble(value));
}

// Each input is held as a double before the products, so a 16-digit speed keeps no more digits
// than its double has.
long double Input(const std::string& text) {
    return StoreDouble(StrToFloat(text));
}

} // namespace

std::string NumData(const std::string& countText) {
    return IntToStr(IntDiv(StrToInt(countText), 10));
}

std::string SampI(const SamplingSettings& settings, const std::string& intervalText) {
    // Interval "50" with unit 10 gives "5"; "1000" with unit 100 gives "10".
    return IntToStr(IntDiv(StrToInt(intervalText), settings.IntervalUnit));
}

std::string TableS(const SamplingSettings& settings, const std::string& speedText,
                   const std::string& intervalText) {
    const long double speed = Input(speedText);
    const long double interval = Input(intervalText);
    // Speed 2 and interval 50 at scale 1 give 100; interval 1000 at scale 1000 gives 2.
    return Written(Divide(Checked(speed * interval), settings.TimeScale));
}

std::string SamplingTime(const SamplingSettings& settings, const std::string& countText,
                         const std::string& intervalText) {
    const long double count = Input(countText);
    const long double interval = Input(intervalText);
    return Written(Divide(Checked(count * interval), settings.TimeScale));
}

std::string SamplingLength(const SamplingSettings& settings, const std::string& speedText,
                           const std::string& intervalText, const std::string& countText) {
    const long double speed = Input(speedText);
    const long double interval = Input(intervalText);
    const long double count = Input(countText);
    // Speed 2, interval 50 and count 100 make 10000, which the division by 1000 turns into 10 mm
    // at scale 1.
    const long double product = Checked(Checked(speed * interval) * count);
    return Written(Divide(Divide(product, 1000.0L), settings.TimeScale));
}

std::string CommandText(const SamplingSettings& settings) {
    std::string command = "@" + settings.ModeLetter + ",1,,,," + settings.IntervalParam + "," +
                          settings.CountParam + ",";
    // Modes other than "C" carry one more field: "@C,1,,,,5,10," against "@L,1,,,,10,10,1,".
    if (settings.ModeLetter != "C")
        command += "1,";
    return command;
}
