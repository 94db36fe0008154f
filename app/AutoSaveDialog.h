// Settings > 自動保存...: whether every finished run is saved without a dialog, in which folder
// and under which name pattern; kept in the settings file.
#pragma once

#include "measurement/AutoSave.h"

#include <QString>
#include <string>

class QWidget;

struct AutoSaveSettings {
    bool Enabled = false;
    AutoSaveTarget Target;
    friend bool operator==(const AutoSaveSettings&, const AutoSaveSettings&) = default;
};

// As the operator last set them, or off with the default pattern.
AutoSaveSettings StoredAutoSaveSettings();
void StoreAutoSaveSettings(const AutoSaveSettings& settings);

// The name the pattern gives for an example run, for the dialog's preview.
QString AutoSaveExample(const std::string& pattern);

// Shows the dialog with `settings`; true and the new settings when the operator confirmed.
// An enabled setting needs a folder: OK stays unavailable without one.
bool ExecuteAutoSaveDialog(QWidget* parent, AutoSaveSettings& settings);
