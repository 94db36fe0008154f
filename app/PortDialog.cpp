/*
 * Lets the operator tie the names COM1 to COM5 to serial devices, shows for each name whether its
 * device can be opened, and saves the changed assignments. Refresh drives the dialog: it lists the
 * devices, refills the boxes and then checks each name, and it runs at construction, on the button
 * and after a device notice. The text in a box is the working state, read back through ChosenPath,
 * where an empty result means the default device. A name decided by the environment is shown but
 * not editable. Nothing is stored until ExecutePortDialog sees the dialog accepted.
 */
#include "app/PortDialog.h"

#include "app/Utf8Text.h"
#include "platform/SerialOpen.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Takes an index from 0, while the port functions take numbers from 1: index 0 gives "COM1".
std::string ComName(int index) {
    return "COM" + std::to_string(index + 1);
}

// Also serves as a marker: ChosenPath compares a box's text with this string to recognise the
// default, so both must come from here.
std::string DefaultItem(int index) {
    return "既定 (" + DefaultComDevice(index + 1) + ")";
}

// A name that TORVEX_COMn decides: the device in use, marked as set over the assignment.
std::string OverriddenItem(int index, const std::string& path) {
    return path + "（環境変数 " + ComVariable(index + 1) + " で上書き）";
}

std::string OverriddenToolTip(int index, const std::string& saved) {
    return ComName(index) + " は環境変数 " + ComVariable(index + 1) +
           " で上書きされています。この変数がある間は、ポートの設定での割り当て（" +
           (saved.empty() ? DefaultItem(index) : saved) + "）は使われません";
}

// Equal text matches without touching the file system, so even a path that does not exist matches
// itself. With the error_code overload a path that cannot be examined counts as different instead
// of throwing. An empty path matches nothing.
bool SameDevice(const std::string& a, const std::string& b) {
    std::error_code error;
    return !a.empty() && !b.empty() && (a == b || std::filesystem::equivalent(a, b, error));
}

} // namespace

// Matches exactly: "COM3" gives 3, while "com3" or "COM3 " gives 0, which stands for no port. The
// table needs at least kPortCount entries, as the loop is bounded by that and not by the table.
int PortNumberOfText(const std::string& text) {
    static const char* const names[] = {"COM1", "COM2", "COM3", "COM4", "COM5"};
    for (int i = 0; i < kPortCount; ++i)
        if (text == names[i])
            return i + 1;
    return 0;
}

std::string PortSourceText(PortSource source, int number) {
    switch (source) {
    case PortSource::Environment:
        return "環境変数 " + ComVariable(number) + " で指定";
    case PortSource::Saved:
        return "ポートの設定で割り当て";
    default:
        return "既定";
    }
}

// Takes an errno value, with 0 for a device that could be opened. Values without a case of their
// own fall back to the system's text.
std::string PortStateText(int error) {
    switch (error) {
    case 0:
        return "使用できます";
    case ENOENT:
    case ENODEV:
        return "見つかりません（接続を確認してください）";
    case EACCES:
    case EPERM:
        return "アクセス権がありません（dialout グループへの追加が必要です: "
               "sudo usermod -aG dialout $USER の後、ログインし直してください）";
    case EBUSY:
        return "使用中です（ほかのプログラムが開いています）";
    case ENXIO:
        return "ハードウェアがありません";
    case ENOTTY:
        return "シリアルポートではありません";
    default:
        return std::string("開けません（") + std::strerror(error) + "）";
    }
}

std::string PortToolTip(const std::string& portText) {
    const int number = PortNumberOfText(portText);
    const auto device = ResolveComDevice(portText);
    // Both checks must come before the device is dereferenced below.
    if (number == 0 || !device)
        return "COM1～COM5 のどれかを選んでください";
    return portText + ": " + device->path + "（" + PortSourceText(device->source, number) + "）";
}

TPortDialog::TPortDialog(QWidget* parent, PortDialogSources sources, std::string ownDevice)
    : QDialog(parent), sources_(std::move(sources)), ownDevice_(std::move(ownDevice)) {
    // A source left empty falls back to the system's own function, so the {} passed by
    // ExecutePortDialog selects all three.
    if (!sources_.list)
        sources_.list = ListSerialDevices;
    if (!sources_.probe)
        sources_.probe = ProbeTermiosDevice;
    if (!sources_.watch)
        sources_.watch = WatchSerialDevices;
    setObjectName(QStringLiteral("PortDialog"));
    setWindowTitle(QStringLiteral("ポートの設定"));

    auto* layout = new QVBoxLayout(this);
    Summary = new QLabel(this);
    Summary->setWordWrap(true);
    layout->addWidget(Summary);

    DeviceList = new QTreeWidget(this);
    DeviceList->setObjectName(QStringLiteral("DeviceList"));
    DeviceList->setRootIsDecorated(false);
    DeviceList->setHeaderLabels({QStringLiteral("デバイス"), QStringLiteral("カーネル名"),
                                 QStringLiteral("説明"), QStringLiteral("メーカー"),
                                 QStringLiteral("シリアル番号")});
    DeviceList->setMinimumSize(560, 120);
    layout->addWidget(DeviceList);

    auto* grid = new QGridLayout;
    for (int i = 0; i < kPortCount; ++i) {
        // The ampersand makes the digit the shortcut: Alt+1 moves the focus to the box of COM1
        // through the buddy set below.
        auto* name = new QLabel(Text("COM&" + std::to_string(i + 1)), this);
        Choices[i] = new QComboBox(this);
        Choices[i]->setObjectName(Text("Choice" + ComName(i)));
        Choices[i]->setEditable(true);
        // Without a completer a typed path stays as typed, and NoInsert keeps Enter from adding it
        // to the list.
        Choices[i]->setCompleter(nullptr);
        Choices[i]->setInsertPolicy(QComboBox::NoInsert);
        Choices[i]->setMinimumContentsLength(40);
        name->setBuddy(Choices[i]);
        States[i] = new QLabel(this);
        States[i]->setObjectName(Text("State" + ComName(i)));
        States[i]->setWordWrap(true);
        grid->addWidget(name, i, 0);
        grid->addWidget(Choices[i], i, 1);
        grid->addWidget(States[i], i, 2);
        // A choice from the list, or a path typed in, is checked at once.
        connect(Choices[i], &QComboBox::activated, this, [this, i] { ShowState(i); });
        connect(Choices[i]->lineEdit(), &QLineEdit::editingFinished, this,
                [this, i] { ShowState(i); });
    }
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    RefreshButton = buttons->addButton(QStringLiteral("更新(&R)"), QDialogButtonBox::ResetRole);
    RefreshButton->setObjectName(QStringLiteral("RefreshButton"));
    // Otherwise the button would become the default while it has the focus, and Enter would press
    // it.
    RefreshButton->setAutoDefault(false);
    connect(RefreshButton, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Each box starts with what COMn stands for now: the device in use where the environment
    // decides it, else the saved assignment.
    for (int i = 0; i < kPortCount; ++i) {
        const std::string saved = SavedComDevice(i + 1);
        const ComDevice device = *ResolveComDevice(ComName(i));
        if (device.source == PortSource::Environment) {
            Choices[i]->setEditText(Text(OverriddenItem(i, device.path)));
            Choices[i]->setToolTip(Text(OverriddenToolTip(i, saved)));
        } else {
            Choices[i]->setEditText(Text(saved.empty() ? DefaultItem(i) : saved));
        }
    }
    // Must follow the loop above: FillChoices keeps the text it finds in a box, so boxes not yet
    // set would stay blank.
    Refresh();

    // The list follows devices plugged in or removed while the dialog is open.
    watch_ = sources_.watch();
    if (watch_) {
        // Gathers a burst of notices into one refresh. The timer is not restarted while it runs,
        // so the refresh comes kSettleMs after the first notice, or later in further steps of
        // kSettleMs while a list is open.
        settle_ = new QTimer(this);
        settle_->setSingleShot(true);
        settle_->setInterval(kSettleMs);
        connect(settle_, &QTimer::timeout, this, [this] {
            // Making the choices again would close a list the operator has open.
            for (QComboBox* box : Choices)
                if (box->view()->isVisible())
                    return settle_->start();
            Refresh();
        });
        // TakeNotices stands first in the condition so that it is called even while the timer is
        // running.
        watch_->Listen([this] {
            if (watch_->TakeNotices() && !settle_->isActive())
                settle_->start();
        });
    }
}

void TPortDialog::Refresh() {
    devices_ = sources_.list();
    DeviceList->clear();
    for (const SerialDevice& device : devices_) {
        auto* item =
            new QTreeWidgetItem(DeviceList, {Text(device.StablePath()), Text(device.kernelPath),
                                             Text(device.description), Text(device.manufacturer),
                                             Text(device.serialNumber)});
        item->setToolTip(0, Text(device.StablePath()));
    }
    // Column 0 is left out; its full path can be read in the tooltip.
    for (int column = 1; column < DeviceList->columnCount(); ++column)
        DeviceList->resizeColumnToContents(column);
    Summary->setText(
        devices_.empty()
            ? QStringLiteral(
                  "シリアルデバイスが見つかりません。USB シリアル変換器を接続してください。")
            : Text("シリアルデバイスが " + std::to_string(devices_.size()) +
                   " 台あります。COM1～COM5 に割り当てるデバイスを選んでください。"));
    FillChoices();
    // Comes last because ShowState reads the boxes. Every refresh therefore probes the ports
    // again, even if the list is unchanged.
    for (int i = 0; i < kPortCount; ++i)
        ShowState(i);
}

void TPortDialog::FillChoices() {
    for (int i = 0; i < kPortCount; ++i) {
        QComboBox* box = Choices[i];
        // Clearing the box also empties its edit line, so the text is kept and put back. A typed
        // path, or that of a device since unplugged, thus survives a refresh.
        const QString current = box->currentText();
        box->clear();
        box->addItem(Text(DefaultItem(i)));
        for (const SerialDevice& device : devices_)
            box->addItem(Text(device.StablePath()));
        box->setEditText(current);
        // The environment decides this name; the dialog only shows it.
        box->setEnabled(ResolveComDevice(ComName(i))->source != PortSource::Environment);
    }
}

// Gives the assignment to store, not the device to open: both the default item and a blank box
// give an empty string. Blanks around a typed path are dropped.
std::string TPortDialog::ChosenPath(int index) const {
    // The box shows the environment's device; the assignment under it stays as it is.
    if (ResolveComDevice(ComName(index))->source == PortSource::Environment)
        return SavedComDevice(index + 1);
    const std::string text = Choices[index]->currentText().trimmed().toStdString();
    return text == DefaultItem(index) ? std::string() : text;
}

void TPortDialog::ShowState(int index) {
    const int number = index + 1;
    const ComDevice device = *ResolveComDevice(ComName(index));
    std::string path;
    std::string origin;
    if (device.source == PortSource::Environment) {
        path = device.path;
        origin = PortSourceText(PortSource::Environment, number) + ": ";
    } else {
        // An empty choice is checked as the default device, so the label names a real path.
        path = ChosenPath(index);
        if (path.empty())
            path = DefaultComDevice(number);
    }
    // The order matters: text such as "COM9" never reaches the probe, and the device this window
    // holds is reported as its own instead of being probed.
    std::string state;
    if (!path.starts_with("/"))
        state = "デバイスのパス (/dev/...) を選ぶか入力してください";
    else if (SameDevice(path, ownDevice_))
        state = "このウィンドウが使用中です";
    else
        state = PortStateText(sources_.probe(path));
    States[index]->setText(Text(origin + path + ": " + state));
}

// Entry 0 belongs to COM1. Names the environment decides give their saved assignment, not the
// device in use.
std::array<std::string, kPortCount> TPortDialog::Assignments() const {
    std::array<std::string, kPortCount> paths;
    for (int i = 0; i < kPortCount; ++i)
        paths[i] = ChosenPath(i);
    return paths;
}

// Returns true once the dialog is accepted, even when no assignment changed or an entry was passed
// over; on cancel nothing is saved.
bool ExecutePortDialog(QWidget* parent, const std::string& ownDevice) {
    TPortDialog dialog(parent, {}, ownDevice);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const auto paths = dialog.Assignments();
    for (int i = 0; i < kPortCount; ++i) {
        // A name that is no path is no device: the assignment stays as it was.
        const bool usable = paths[i].empty() || paths[i].starts_with("/");
        // A disabled box belongs to the environment and is skipped. An empty path counts as
        // usable: going from a saved "/dev/ttyUSB0" to the default item stores an empty
        // assignment.
        if (dialog.Choices[i]->isEnabled() && usable && paths[i] != SavedComDevice(i + 1))
            SaveComDevice(i + 1, paths[i]);
    }
    return true;
}
