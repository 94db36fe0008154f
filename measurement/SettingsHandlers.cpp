/*
 * Keeps the settings, the command text and the read-outs in step with the window's controls. The
 * count, interval and speed handlers store their box's value as text and then call
 * RefreshReadOuts, which derives everything shown from the stored settings. A mode button goes
 * through EnterMode, which writes the interval box and may thereby run SpinEdit2Change before the
 * mode's own settings are stored. RefreshReadOuts must therefore run again once they are complete.
 */
#include "measurement/SettingsHandlers.h"

#include "measurement/NumText.h"

namespace {

// The boxes hold at most five characters, but a longer text must still not be undefined.
int32_t Times(int32_t factor, int32_t value) {
    // Unsigned multiplication wraps modulo 2^32 where signed overflow would be undefined: 10 times
    // 429496730 comes out as 4.
    return static_cast<int32_t>(static_cast<uint32_t>(factor) * static_cast<uint32_t>(value));
}

const char* const MillisecondCountCaption = "ﾃﾞｰﾀ点数 (10～99990)";
const char* const MicrosecondCountCaption = "ﾃﾞｰﾀ点数 (10～15000)";
const char* const MillisecondIntervalCaption = "　10～99990(ｍs)";
const char* const MicrosecondIntervalCaption = "　500～25000(μs)";

} // namespace

// What entering a sampling mode sets: the captions, the ranges and start value of the boxes
// and the settings of the mode, the two modes differing only in these values.
struct SettingsHandlers::SamplingMode {
    const char* countCaption;
    const char* intervalCaption;
    // The limits count box steps, while the captions give the multiplied values: 1500 steps of 10
    // are 15000 points, and 250 steps of 100 are 25000 μs. Change a limit and its caption
    // together.
    int32_t countMaximum;
    int32_t intervalMaximum;
    int32_t intervalMinimum;
    // This value times the mode's factor must equal intervalText, as 10 × 100 = 1000 and 5 × 10 =
    // 50, or the box and the stored interval would disagree.
    int32_t intervalValue;
    const char* intervalText;
    int32_t intervalUnit;
    const char* modeLetter;
    double timeScale;
    const char* intervalFactorCaption;
};

namespace {

// RadioButton1 (μs) and RadioButton2 (ms).
constexpr SettingsHandlers::SamplingMode kMicrosecondMode{
    .countCaption = MicrosecondCountCaption,
    .intervalCaption = MicrosecondIntervalCaption,
    .countMaximum = 1500,
    .intervalMaximum = 250,
    .intervalMinimum = 5,
    .intervalValue = 10,
    .intervalText = "1000",
    .intervalUnit = 100,
    .modeLetter = "L",
    .timeScale = 1000.0,
    .intervalFactorCaption = "× 100",
};
// The interval text, unit, letter and time scale here match what FormCreate sets, so the program
// starts in this mode.
constexpr SettingsHandlers::SamplingMode kMillisecondMode{
    .countCaption = MillisecondCountCaption,
    .intervalCaption = MillisecondIntervalCaption,
    .countMaximum = 9999,
    .intervalMaximum = 9999,
    .intervalMinimum = 1,
    .intervalValue = 5,
    .intervalText = "50",
    .intervalUnit = 10,
    .modeLetter = "C",
    .timeScale = 1.0,
    .intervalFactorCaption = "× 10",
};

} // namespace

void SettingsHandlers::FormCreate() {
    settings_.ModeLetter = "C";
    settings_.IntervalText = "50";
    settings_.CountText = "100";
    settings_.SpeedText = "0";
    settings_.IntervalUnit = 10;
    settings_.TimeScale = 1.0;
    // The command fields stay empty until the first handler, so the command caption is fixed.
    controls_.SetCaption(SettingsCaption::Label8, "@C,1,,,,5,10,");
    // Computed from the values just stored, so it must follow them: 100 × 50 / 1 shows 5000.
    controls_.SetCaption(SettingsCaption::Label13,
                         SamplingTime(settings_, settings_.CountText, settings_.IntervalText) +
                             MillisecondSuffix);
    controls_.SetCaption(SettingsCaption::Label14, std::string("0") + MicrometreSuffix);
    controls_.SetCaption(SettingsCaption::Label19, std::string("0") + MillimetreSuffix);
    settings_.ConvCode = "0";
}

void SettingsHandlers::VewCommand() {
    controls_.SetCaption(SettingsCaption::Label8, CommandText(settings_));
}

void SettingsHandlers::RefreshReadOuts() {
    // Both fields must be stored before VewCommand, because CommandText reads them rather than the
    // count and interval texts.
    settings_.CountParam = NumData(settings_.CountText);
    settings_.IntervalParam = SampI(settings_, settings_.IntervalText);
    // The speed is first converted here, so a text that is not a number leaves the command caption
    // as it was, though both command fields are already updated.
    controls_.SetCaption(SettingsCaption::Label14,
                         TableS(settings_, settings_.SpeedText, settings_.IntervalText) +
                             MicrometreSuffix);
    VewCommand();
    controls_.SetCaption(SettingsCaption::Label13,
                         SamplingTime(settings_, settings_.CountText, settings_.IntervalText) +
                             MillisecondSuffix);
    controls_.SetCaption(SettingsCaption::Label19,
                         SamplingLength(settings_, settings_.SpeedText, settings_.IntervalText,
                                        settings_.CountText) +
                             MillimetreSuffix);
}

void SettingsHandlers::SpinEdit1Change() {
    // The box counts tens: 10 in the box is stored as "100", and NumData later divides it back to
    // "10" for the command.
    settings_.CountText = IntToStr(Times(10, controls_.CountValue()));
    RefreshReadOuts();
}

void SettingsHandlers::SpinEdit2Change() {
    // The factor follows the buttons, which a mode switch has already changed when it sets the box.
    const int32_t factor = controls_.MicrosecondSelected() ? 100 : 10;
    settings_.IntervalText = IntToStr(Times(factor, controls_.IntervalValue()));
    RefreshReadOuts();
}

void SettingsHandlers::ComboBox1Change() {
    settings_.SpeedText = controls_.SpeedText();
    RefreshReadOuts();
    // The scale is paired with the mode letter as in EnterMode, and the pitch is drawn again
    // because it is divided by that scale. A speed that is not a number ends the handler before
    // this point.
    settings_.TimeScale = settings_.ModeLetter == "C" ? 1.0 : 1000.0;
    controls_.SetCaption(SettingsCaption::Label14,
                         TableS(settings_, settings_.SpeedText, settings_.IntervalText) +
                             MicrometreSuffix);
}

// Any other text keeps the previous code. Nothing is redrawn, since neither the command text nor a
// read-out uses ConvCode.
void SettingsHandlers::ComboBox3Change() {
    const std::string text = controls_.ConversionText();
    if (text == "無変換")
        settings_.ConvCode = "0";
    else if (text == "濃度")
        settings_.ConvCode = "1";
    else if (text == "電圧")
        settings_.ConvCode = "2";
}

void SettingsHandlers::RadioButton1Click() {
    EnterMode(kMicrosecondMode);
}

void SettingsHandlers::RadioButton2Click() {
    EnterMode(kMillisecondMode);
}

void SettingsHandlers::EnterMode(const SamplingMode& mode) {
    controls_.SetCaption(SettingsCaption::Label2, mode.countCaption);
    controls_.SetCaption(SettingsCaption::Label3, mode.intervalCaption);
    controls_.SetCountMaximum(mode.countMaximum);
    controls_.SetIntervalMaximum(mode.intervalMaximum);
    controls_.SetIntervalMinimum(mode.intervalMinimum);
    // When the shown text changes, SpinEdit2Change runs inside this call with the previous unit
    // and scale. Going from milliseconds to microseconds it stores "1000" but derives 1000 / 10 =
    // 100 for the command, until the refresh below makes it 10.
    controls_.SetIntervalValue(mode.intervalValue);
    // Needed even though the box was just set: if it already showed the same number, no change is
    // raised. A box at 10 in millisecond mode means "100", and would keep that text in microsecond
    // mode.
    settings_.IntervalText = mode.intervalText;
    settings_.IntervalUnit = mode.intervalUnit;
    settings_.ModeLetter = mode.modeLetter;
    settings_.TimeScale = mode.timeScale;
    // Runs after all four settings are stored, so it replaces whatever the nested handler drew
    // from a mixture of both modes.
    RefreshReadOuts();
    controls_.SetCaption(SettingsCaption::Label24, mode.intervalFactorCaption);
}
