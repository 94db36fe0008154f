/*
 * Maps port numbers to device paths, with one config entry per number. Resolving a name parses its
 * number, then takes the first non-empty path from the environment, the saved entry and the
 * built-in default. Nothing is cached here, so every lookup asks these sources again.
 */
#include "platform/PortAssignments.h"

#include "platform/ConfigFile.h"

#include <charconv>
#include <cstdlib>

namespace {

const QString kPortsGroup = QStringLiteral("Ports");

QString Key(int number) {
    return QStringLiteral("COM%1").arg(number);
}

} // namespace

std::string ComVariable(int number) {
    return "TORVEX_COM" + std::to_string(number);
}

std::string SavedComDevice(int number) {
    const auto config = OpenConfigFile();
    config->beginGroup(kPortsGroup);
    const QString path = config->value(Key(number)).toString();
    // Only an absolute path names a device; anything else in a damaged file is ignored.
    return path.startsWith(QLatin1Char('/')) ? path.toStdString() : std::string();
}

void SaveComDevice(int number, const std::string& path) {
    const auto config = OpenConfigFile();
    config->beginGroup(kPortsGroup);
    if (path.empty())
        config->remove(Key(number));
    else
        config->setValue(Key(number), QString::fromStdString(path));
}

std::optional<ComDevice> ResolveComDevice(const std::string& name) {
    // Four characters at least, so that `*first` below is a digit position and not the end.
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0)
        return std::nullopt;
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size();
    int number = 0;
    auto [end, ec] = std::from_chars(first, last, number);
    // "COM12" gives 12; "COM1x" stops before `last`, "COM99999999999" overflows int and sets `ec`,
    // "COM-1" parses but is below 1.
    if (ec != std::errc() || end != last || number < 1 || *first == '0')
        return std::nullopt;
    // A variable set to an empty string counts as unset.
    if (const char* path = std::getenv(ComVariable(number).c_str());
        path != nullptr && *path != '\0')
        return ComDevice{path, PortSource::Environment};
    if (std::string saved = SavedComDevice(number); !saved.empty())
        return ComDevice{std::move(saved), PortSource::Saved};
    return ComDevice{DefaultComDevice(number), PortSource::Default};
}
