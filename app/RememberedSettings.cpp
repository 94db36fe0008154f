/*
 * Moves the window's settings between a RememberedSettings value and the "MainWindow" group of the
 * settings file. Loading begins with the struct's start-up values and puts a stored port, number,
 * speed, folder or name in place of one when it passes its check, so a bad entry costs no more
 * than itself. The mode is read before the interval and the count, because it decides their
 * ranges. Each function opens the file for itself, so nothing is shared between calls but the
 * group name; loading and saving must agree on the keys and on the texts "us" and "true".
 */
#include "app/RememberedSettings.h"

#include "app/PortDialog.h"
#include "measurement/Extended.h"
#include "measurement/NumText.h"
#include "platform/ConfigFile.h"
#include "platform/Exceptions.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kGroup = QStringLiteral("MainWindow");

std::string ReadText(const QSettings& file, const char* key) {
    return file.value(QLatin1String(key)).toString().toStdString();
}

// The whole number under `key` when it lies within minimum..maximum, else `fallback`.
int32_t ReadNumber(const QSettings& file, const char* key, int32_t minimum, int32_t maximum,
                   int32_t fallback) {
    // A missing key reads as an empty text, for which toInt clears `ok`, as it does for a number
    // too large for int. A number out of range is not clamped: 251 for 5..250 with fallback 10
    // gives 10, not 250.
    bool ok = false;
    const int value = file.value(QLatin1String(key)).toString().toInt(&ok);
    return ok && value >= minimum && value <= maximum ? value : fallback;
}

// A number that also fits the double the settings keep it in.
bool IsNumberText(const std::string& text) {
    // The number itself is dropped; what counts is whether one of the two calls throws.
    try {
        StoreDouble(StrToFloat(text));
        return true;
    } catch (const Exception&) {
        return false;
    }
}

} // namespace

bool HasRememberedSettings() {
    const auto file = OpenConfigFile();
    // childGroups() lists the groups below the current one, so it has to be asked at the root,
    // before a beginGroup.
    return file->childGroups().contains(kGroup);
}

RememberedSettings LoadRememberedSettings() {
    RememberedSettings settings;
    const auto file = OpenConfigFile();
    file->beginGroup(kGroup);
    if (const std::string port = ReadText(*file, "Port"); PortNumberOfText(port) != 0)
        settings.port = port;
    settings.microsecond = ReadText(*file, "Mode") == "us";
    // The ranges of the boxes in the mode; outside them a box keeps the value it starts with.
    if (settings.microsecond) {
        // The fallback is written out because the struct's interval of 5 is the start value of the
        // millisecond mode. A stored 400 becomes 10 here but stays 400 in the millisecond mode.
        settings.interval = ReadNumber(*file, "Interval", 5, 250, 10);
        settings.count = ReadNumber(*file, "Count", 1, 1500, settings.count);
    } else {
        settings.interval = ReadNumber(*file, "Interval", 1, 9999, settings.interval);
        settings.count = ReadNumber(*file, "Count", 1, 9999, settings.count);
    }
    if (const std::string speed = ReadText(*file, "Speed"); IsNumberText(speed))
        settings.speed = speed;
    const std::string conversion = ReadText(*file, "Conversion");
    for (const char* item : {"無変換", "濃度", "電圧"})
        if (conversion == item)
            settings.conversion = conversion;
    settings.correction = ReadNumber(*file, "Correction", -99, 99, settings.correction);
    // A folder deleted or unmounted since the last session fails isDir(), and saveFolder stays
    // empty.
    if (const QString folder = file->value(QStringLiteral("SaveFolder")).toString();
        QDir::isAbsolutePath(folder) && QFileInfo(folder).isDir())
        settings.saveFolder = folder.toStdString();
    // The name must stay a plain file name within the save folder. "." and ".." hold no slash but
    // name directories, so they are refused by themselves.
    if (const std::string name = ReadText(*file, "SaveName");
        !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..")
        settings.saveName = name;
    settings.graphGeometry = file->value(QStringLiteral("GraphGeometry")).toByteArray();
    // setValue() with a bool reads back as the text "true" or "false"; any other text, or none,
    // leaves the graph closed.
    settings.graphOpen = file->value(QStringLiteral("GraphOpen")).toString() == "true";
    return settings;
}

std::string SaveRememberedSettings(const RememberedSettings& settings) {
    const auto file = OpenConfigFile();
    file->beginGroup(kGroup);
    const auto text = [&](const char* key, const std::string& value) {
        file->setValue(QLatin1String(key), QString::fromStdString(value));
    };
    text("Port", settings.port);
    text("Mode", settings.microsecond ? "us" : "ms");
    file->setValue(QStringLiteral("Interval"), settings.interval);
    file->setValue(QStringLiteral("Count"), settings.count);
    text("Speed", settings.speed);
    text("Conversion", settings.conversion);
    file->setValue(QStringLiteral("Correction"), settings.correction);
    text("SaveFolder", settings.saveFolder);
    text("SaveName", settings.saveName);
    file->setValue(QStringLiteral("GraphGeometry"), settings.graphGeometry);
    file->setValue(QStringLiteral("GraphOpen"), settings.graphOpen);
    // Leaves the group, so the file is back at its root when WriteConfigFile gets it.
    file->endGroup();
    return WriteConfigFile(*file);
}

void ForgetRememberedSettings() {
    const auto file = OpenConfigFile();
    file->remove(kGroup);
}
