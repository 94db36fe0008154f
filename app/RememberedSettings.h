// The window's settings as the program keeps them between sessions in the settings file:
// written as they change and when the program ends, read when it starts. Every value is checked on
// reading; one that is missing, damaged or no longer fits its box is the start-up value.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>

struct RememberedSettings {
    std::string port = "COM1";
    bool microsecond = false;
    int32_t interval = 5; // the interval box: 5 in the millisecond mode at start
    int32_t count = 10;
    std::string speed = "0";
    std::string conversion = "無変換";
    int32_t correction = 0;
    std::string saveFolder; // empty: the save dialog's own default
    std::string saveName = "MyData.csv";
    QByteArray graphGeometry;
    bool graphOpen = false;

    friend bool operator==(const RememberedSettings&, const RememberedSettings&) = default;
};

// The remembered settings, or the start-up values when the file holds none.
RememberedSettings LoadRememberedSettings();
// True when the settings file holds the window's settings.
bool HasRememberedSettings();
// Gives back "" when the settings are on file, otherwise the notice that they could not be
// written (WriteConfigFile).
std::string SaveRememberedSettings(const RememberedSettings& settings);
// Removes the window's settings from the file (the port assignments stay).
void ForgetRememberedSettings();
