/*
 * Keeps the state of the settings controls in plain members, so the handlers can be driven without
 * a window. An action stores its new value first and then calls the matching handler through Run,
 * which keeps exceptions from reaching the caller. Setting a caption only stores text and calls no
 * handler.
 */
#include "measurement/HeadlessSettingsControls.h"

#include "measurement/NumText.h"
#include "platform/Exceptions.h"

int32_t HeadlessSettingsControls::SpinBox::Value() const {
    try {
        return StrToInt(text);
    } catch (const EConvertError&) {
        // Text that StrToInt refuses counts as the minimum, so Leave finds it within range and
        // keeps it as typed.
        return minimum;
    }
}

void HeadlessSettingsControls::Run(void (SettingsHandlers::*handler)()) {
    if (handlers_ == nullptr)
        return;
    // EAbort ends a handler silently; another Exception is kept as the text of an error box.
    try {
        (handlers_->*handler)();
    } catch (const EAbort&) {
    } catch (const Exception& error) {
        errorBoxes_.push_back(ErrorBoxText(error.Message()));
    }
}

void HeadlessSettingsControls::Edit(SpinBox& box, const std::string& text,
                                    void (SettingsHandlers::*handler)()) {
    if (box.text == text)
        return;
    // Stored before the handler runs, so a handler that sets the same value again returns at the
    // comparison above and does not recurse.
    box.text = text;
    Run(handler);
}

void HeadlessSettingsControls::Leave(SpinBox& box, void (SettingsHandlers::*handler)()) {
    const int32_t value = box.Value();
    // Corrected through Edit, so the handler hears of it: with limits 1 and 100, a typed 250
    // becomes 100.
    if (value < box.minimum)
        Edit(box, IntToStr(box.minimum), handler);
    else if (value > box.maximum)
        Edit(box, IntToStr(box.maximum), handler);
}

void HeadlessSettingsControls::ClickMicrosecond() {
    if (microsecond_)
        return;
    microsecond_ = true;
    Run(&SettingsHandlers::RadioButton1Click);
}

void HeadlessSettingsControls::ClickMillisecond() {
    if (!microsecond_)
        return;
    microsecond_ = false;
    Run(&SettingsHandlers::RadioButton2Click);
}

void HeadlessSettingsControls::TypeCount(const std::string& text) {
    Edit(count_, text, &SettingsHandlers::SpinEdit1Change);
}

void HeadlessSettingsControls::TypeInterval(const std::string& text) {
    Edit(interval_, text, &SettingsHandlers::SpinEdit2Change);
}

void HeadlessSettingsControls::LeaveCount() {
    Leave(count_, &SettingsHandlers::SpinEdit1Change);
}

void HeadlessSettingsControls::LeaveInterval() {
    Leave(interval_, &SettingsHandlers::SpinEdit2Change);
}

void HeadlessSettingsControls::ChooseSpeed(const std::string& text) {
    speed_ = text;
    Run(&SettingsHandlers::ComboBox1Change);
}

void HeadlessSettingsControls::ChooseConversion(const std::string& text) {
    conversion_ = text;
    Run(&SettingsHandlers::ComboBox3Change);
}

void HeadlessSettingsControls::SetIntervalValue(int32_t value) {
    Edit(interval_, IntToStr(value), &SettingsHandlers::SpinEdit2Change);
}

void HeadlessSettingsControls::SetCaption(SettingsCaption label, const std::string& text) {
    captions_[label] = text;
}

std::string HeadlessSettingsControls::Caption(SettingsCaption label) const {
    const auto found = captions_.find(label);
    return found == captions_.end() ? std::string() : found->second;
}
