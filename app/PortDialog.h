// The port dialog (設定 > ポートの設定): lists the serial devices present and assigns a
// device to each of COM1 to COM5, showing at once whether each can be opened. Assignments
// use the device's /dev/serial/by-id name where it has one, so they survive re-plugging.
#pragma once

#include "platform/PortAssignments.h"
#include "platform/SerialDeviceWatch.h"
#include "platform/SerialDevices.h"

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

inline constexpr int kPortCount = 5;

// The port number for the port box's text: "COM1" to "COM5" give 1 to 5, byte for byte and
// case-sensitively; any other text, the empty one included, gives 0.
int PortNumberOfText(const std::string& text);

// Where COMn's device comes from, in the operator's words.
std::string PortSourceText(PortSource source, int number);
// Whether a device can be opened, in the operator's words, for an error code of the probe.
std::string PortStateText(int error);
// "COM1: /dev/ttyUSB0（ポートの設定で割り当て）", or a note for a name that is no port.
std::string PortToolTip(const std::string& portText);

// The devices, how a device is probed (an error code, 0 when it opens) and the notices of
// devices plugged in or removed: the real ones when left empty, or a stand-in in tests.
struct PortDialogSources {
    std::function<std::vector<SerialDevice>()> list;
    std::function<int(const std::string&)> probe;
    std::function<std::unique_ptr<SerialDeviceWatch>()> watch = {};
};

class TPortDialog : public QDialog {
    Q_OBJECT
public:
    // `ownDevice`: the device the window has open now, reported as in use by the window.
    explicit TPortDialog(QWidget* parent, PortDialogSources sources = {},
                         std::string ownDevice = {});

    // The device chosen for COM1..COM5; empty for the built-in port. A name that TORVEX_COMn
    // decides keeps its saved assignment.
    std::array<std::string, kPortCount> Assignments() const;
    // Lists the devices again and checks every port again.
    void Refresh();

    // How long after a plug or unplug notice the list is made again: a device comes with
    // several notices, and udev makes its by-id link just after the first.
    static constexpr int kSettleMs = 250;

    QLabel* Summary = nullptr;
    QTreeWidget* DeviceList = nullptr;
    std::array<QComboBox*, kPortCount> Choices{};
    std::array<QLabel*, kPortCount> States{};
    QPushButton* RefreshButton = nullptr;

private:
    std::string ChosenPath(int index) const;
    void FillChoices();
    void ShowState(int index);

    PortDialogSources sources_;
    std::string ownDevice_;
    std::vector<SerialDevice> devices_;
    std::unique_ptr<SerialDeviceWatch> watch_;
    QTimer* settle_ = nullptr;
};

// Shows the dialog; on OK saves the assignments that changed and returns true.
bool ExecutePortDialog(QWidget* parent, const std::string& ownDevice);
