// The port dialog offscreen, with a stand-in device list and probe.
#include "app/PortDialog.h"
#include "platform/Serial.h"
#include "tests/support/ConfigFolderTest.h"
#include "tests/support/QtTestSupport.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

// Runs the port dialog against a device list, a probe and, where a test needs one, a device watch
// that the test itself supplies, and compares the texts it shows. The sources read the fixture's
// members at each call, so a test alters those members and then makes the dialog refresh, by its
// button or by a notice through a pipe. Saved assignments and the TORVEX_COMn variables must be in
// place before the dialog is built. The last test goes through ExecutePortDialog instead and looks
// at what is saved afterwards.
const std::string kFtdi = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

class PortDialogTest : public ConfigFolderTest {
protected:
    void SetUp() override {
        TestApp();
        ConfigFolderTest::SetUp();
        // A variable inherited from the shell would override the assignment of its port. The names
        // count from 1 while Choices and States count from 0, so COM3 is index 2.
        for (int n = 1; n <= 5; ++n)
            ::unsetenv(ComVariable(n).c_str());
        SerialDevice ftdi{"/dev/ttyUSB0", kFtdi, "FT232R USB UART", "FTDI", "A50285BI"};
        // This device has no by-id link, so the dialog is expected to list it under its plain /dev
        // path, where the FTDI one goes by its link.
        SerialDevice acm{"/dev/ttyACM0", "", "USB CDC", "", ""};
        // The order matters: the tests expect the ACM device in row 0 and the FTDI one in row 1,
        // and count key presses by it.
        devices = {acm, ftdi};
    }
    // The environment belongs to the whole process, so a COM3 override left set would reach later
    // tests. It is the one variable that tests here set.
    void TearDown() override {
        ::unsetenv("TORVEX_COM3");
        ConfigFolderTest::TearDown();
    }

    // Both functions capture the fixture, so a later change to devices or errors is seen at the
    // next call, even by a dialog already open. No watch is given here; a test that wants one sets
    // it on the returned value.
    PortDialogSources Sources() {
        return {[this] { return devices; },
                [this](const std::string& path) {
                    probed.push_back(path);
                    auto it = errors.find(path);
                    // The result is an errno value, with 0 for a port that opens. A path missing
                    // from the map counts as absent: /dev/ttyS0 is not in it, so it gives ENOENT.
                    return it == errors.end() ? ENOENT : it->second;
                }};
    }

    static std::string State(const TPortDialog& dialog, int index) {
        return dialog.States[index]->text().toStdString();
    }

    std::vector<SerialDevice> devices;
    // Each entry leads to a different state text: usable, no access, no hardware, in use.
    std::map<std::string, int> errors{
        {kFtdi, 0}, {"/dev/ttyACM0", EACCES}, {"/dev/ttyS1", ENXIO}, {"/dev/ttyS2", EBUSY}};
    std::vector<std::string> probed;
};

TEST_F(PortDialogTest, ListsTheDevicesAndTellsForEachPortWhetherItOpens) {
    TPortDialog dialog(nullptr, Sources());
    EXPECT_EQ(dialog.windowTitle().toStdString(), "ポートの設定");
    ASSERT_EQ(dialog.DeviceList->topLevelItemCount(), 2);
    const QTreeWidgetItem* row = dialog.DeviceList->topLevelItem(1);
    EXPECT_EQ(row->text(0).toStdString(), kFtdi);
    EXPECT_EQ(row->text(1).toStdString(), "/dev/ttyUSB0");
    EXPECT_EQ(row->text(2).toStdString(), "FT232R USB UART");
    EXPECT_EQ(row->text(3).toStdString(), "FTDI");
    EXPECT_EQ(row->text(4).toStdString(), "A50285BI");
    EXPECT_EQ(dialog.DeviceList->topLevelItem(0)->text(0).toStdString(), "/dev/ttyACM0");

    // Without assignments every name stands for its built-in port.
    EXPECT_EQ(dialog.Choices[0]->currentText().toStdString(), "既定 (/dev/ttyS0)");
    EXPECT_EQ(State(dialog, 0), "/dev/ttyS0: 見つかりません（接続を確認してください）");
    EXPECT_EQ(State(dialog, 1), "/dev/ttyS1: ハードウェアがありません");
    EXPECT_EQ(State(dialog, 2), "/dev/ttyS2: 使用中です（ほかのプログラムが開いています）");
    for (QComboBox* box : dialog.Choices)
        ASSERT_EQ(box->count(), 3); // the built-in port and the two devices

    // From the keyboard: the arrow keys choose a device, which is checked at once.
    dialog.show();
    // The key presses below need a shown window whose boxes can take the focus.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.Choices[0]->setFocus();
    // The box starts at item 0, the built-in port; the first press reaches item 1, the ACM device,
    // and the second item 2, the FTDI one.
    QTest::keyClick(dialog.Choices[0], Qt::Key_Down);
    QTest::keyClick(dialog.Choices[0], Qt::Key_Down);
    EXPECT_EQ(dialog.Choices[0]->currentText().toStdString(), kFtdi);
    EXPECT_EQ(State(dialog, 0), kFtdi + ": 使用できます");
    dialog.Choices[1]->setFocus();
    QTest::keyClick(dialog.Choices[1], Qt::Key_Down);
    EXPECT_EQ(State(dialog, 1),
              "/dev/ttyACM0: アクセス権がありません（dialout グループへの追加が必要です: "
              "sudo usermod -aG dialout $USER の後、ログインし直してください）");
    // A typed path is checked when the typing ends.
    dialog.Choices[3]->lineEdit()->selectAll();
    QTest::keyClicks(dialog.Choices[3]->lineEdit(), QStringLiteral("/dev/ttyS2"));
    // Return ends the editing, which is what sets off the check of a typed path.
    QTest::keyClick(dialog.Choices[3]->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(State(dialog, 3), "/dev/ttyS2: 使用中です（ほかのプログラムが開いています）");

    // An empty entry means the built-in port: COM3 and COM5 were not touched.
    EXPECT_EQ(dialog.Assignments(),
              (std::array<std::string, 5>{kFtdi, "/dev/ttyACM0", "", "/dev/ttyS2", ""}));
}

TEST_F(PortDialogTest, RefreshFindsADevicePluggedInAndKeepsTheChoices) {
    devices.clear();
    TPortDialog dialog(nullptr, Sources());
    EXPECT_EQ(dialog.DeviceList->topLevelItemCount(), 0);
    EXPECT_NE(dialog.Summary->text().indexOf(QStringLiteral("見つかりません")), -1);
    // This text is not an item of the box, so it survives only if the refresh carries it over when
    // the items are made again.
    dialog.Choices[4]->setEditText(QStringLiteral("/dev/ttyS2"));

    devices.push_back({"/dev/ttyUSB0", kFtdi, "FT232R USB UART", "FTDI", "A50285BI"});
    dialog.RefreshButton->click();
    ASSERT_EQ(dialog.DeviceList->topLevelItemCount(), 1);
    // Item 0 is the built-in port, so the first device is item 1.
    EXPECT_EQ(dialog.Choices[0]->itemText(1).toStdString(), kFtdi);
    EXPECT_EQ(dialog.Choices[4]->currentText().toStdString(), "/dev/ttyS2");
    EXPECT_EQ(State(dialog, 4), "/dev/ttyS2: 使用中です（ほかのプログラムが開いています）");
}

// Notices as udev's monitor gives them: a byte in a pipe is one notice, of a terminal device
// when it is 't'.
class PipeWatch final : public SerialDeviceWatch {
public:
    // The read end must not block, because TakeNotices reads until the pipe is empty and would
    // otherwise hang on its last read.
    PipeWatch() { EXPECT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
    ~PipeWatch() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int Descriptor() const override { return fds_[0]; }
    // Takes all waiting bytes in one call, since a byte left behind would keep the descriptor
    // readable. One 't' among them is enough: "xt" gives true, "x" alone false.
    bool TakeNotices() override {
        bool tty = false;
        char notice = 0;
        while (::read(fds_[0], &notice, 1) == 1)
            tty = tty || notice == 't';
        // Counted for notices of other devices too, so a test can tell that a notice was handled
        // even when nothing in the dialog changes.
        ++taken;
        return tty;
    }
    void Notice(char kind) { ASSERT_EQ(::write(fds_[1], &kind, 1), 1); }

    int taken = 0;

private:
    int fds_[2] = {-1, -1};
};

// A device plugged in or removed shows in the open dialog without 更新, TPortDialog::kSettleMs
// after the notices; the operator's choices stay.
TEST_F(PortDialogTest, TheListFollowsDevicesPluggedInAndRemoved) {
    devices.clear();
    // Only borrowed: the unique_ptr made below is handed over to the caller, and this pointer is
    // good for as long as the watch lives.
    PipeWatch* watch = nullptr;
    PortDialogSources sources = Sources();
    int lists = 0;
    sources.list = [this, &lists] {
        ++lists;
        return devices;
    };
    sources.watch = [&watch] {
        auto made = std::make_unique<PipeWatch>();
        watch = made.get();
        return made;
    };
    TPortDialog dialog(nullptr, sources);
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(dialog.DeviceList->topLevelItemCount(), 0);
    dialog.Choices[4]->setEditText(QStringLiteral("/dev/ttyS2"));

    // A plug sends several notices at once; the list is made again once for them.
    devices.push_back({"/dev/ttyUSB0", kFtdi, "ACME Lab RS-232 Cable", "ACME", "A50285BI"});
    // Building the dialog may already have called the list function, so the calls are counted from
    // here.
    const int listsBefore = lists;
    for (int i = 0; i < 3; ++i)
        watch->Notice('t');
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.DeviceList->topLevelItemCount() == 1; }, 5000));
    // The list is already right at this point; the extra wait gives a second, unwanted listing
    // time to show up in the count.
    QTest::qWait(2 * TPortDialog::kSettleMs);
    EXPECT_EQ(lists, listsBefore + 1);
    EXPECT_EQ(dialog.DeviceList->topLevelItem(0)->text(2).toStdString(), "ACME Lab RS-232 Cable");
    EXPECT_EQ(dialog.Choices[0]->itemText(1).toStdString(), kFtdi);
    EXPECT_EQ(dialog.Choices[4]->currentText().toStdString(), "/dev/ttyS2");
    EXPECT_EQ(State(dialog, 0), "/dev/ttyS0: 見つかりません（接続を確認してください）");

    // A notice of no terminal (a USB hub, say) changes nothing; the unplug does.
    const int taken = watch->taken;
    watch->Notice('x');
    // That nothing changes cannot be waited for directly, so the test waits until the notice has
    // been taken, then past the settling time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch->taken > taken; }, 5000));
    QTest::qWait(2 * TPortDialog::kSettleMs);
    EXPECT_EQ(lists, listsBefore + 1);
    devices.clear();
    watch->Notice('t');
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.DeviceList->topLevelItemCount() == 0; }, 5000));
    EXPECT_EQ(dialog.Choices[0]->count(), 1);
}

// A plug while the operator has a box's list open waits until the list is closed.
TEST_F(PortDialogTest, AnOpenListIsNotPulledAwayByAPlug) {
    PipeWatch* watch = nullptr;
    PortDialogSources sources = Sources();
    sources.watch = [&watch] {
        auto made = std::make_unique<PipeWatch>();
        watch = made.get();
        return made;
    };
    TPortDialog dialog(nullptr, sources);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.Choices[1]->showPopup();
    ASSERT_TRUE(dialog.Choices[1]->view()->isVisible());

    devices.push_back({"/dev/ttyUSB1", "", "USB2.0-Serial", "", ""});
    watch->Notice('t');
    // Well past the settling time, so a refresh that did not wait for the popup would have
    // happened by now.
    QTest::qWait(3 * TPortDialog::kSettleMs);
    EXPECT_TRUE(dialog.Choices[1]->view()->isVisible());
    EXPECT_EQ(dialog.DeviceList->topLevelItemCount(), 2);

    dialog.Choices[1]->hidePopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.DeviceList->topLevelItemCount() == 3; }, 5000));
    // The built-in port and three devices.
    EXPECT_EQ(dialog.Choices[1]->count(), 4);
}

TEST_F(PortDialogTest, TheEnvironmentDecidesWhereItIsSetAndTheWindowsOwnPortIsNamed) {
    SaveComDevice(1, kFtdi);
    ::setenv("TORVEX_COM3", "/dev/pts/77", 1);
    // The third argument is the device this window has open. The probe would answer 0 for it, yet
    // the state must name the window as the user.
    TPortDialog dialog(nullptr, Sources(), kFtdi);
    EXPECT_EQ(dialog.Choices[0]->currentText().toStdString(), kFtdi);
    EXPECT_EQ(State(dialog, 0), kFtdi + ": このウィンドウが使用中です");
    EXPECT_FALSE(dialog.Choices[2]->isEnabled());
    // The path is not in errors, so the probe answers ENOENT; the text puts the variable's name
    // before that result.
    EXPECT_EQ(State(dialog, 2),
              "環境変数 TORVEX_COM3 で指定: /dev/pts/77: 見つかりません（接続を確認してください）");
    EXPECT_EQ(PortToolTip("COM3"), "COM3: /dev/pts/77（環境変数 TORVEX_COM3 で指定）");
    EXPECT_EQ(PortToolTip("COM1"), "COM1: " + kFtdi + "（ポートの設定で割り当て）");
    EXPECT_EQ(PortToolTip("COM2"), "COM2: /dev/ttyS1（既定）");
    // Only COM1 to COM5 exist, so any other name gets a request to choose one of them instead of a
    // path.
    EXPECT_EQ(PortToolTip("COM6"), "COM1～COM5 のどれかを選んでください");
}

// The box of an overridden name shows the device actually in use, marked as overridden, not
// the assignment that the variable sets aside; that assignment stays saved as it was.
TEST_F(PortDialogTest, AnOverriddenNameShowsTheDeviceInUseAndKeepsItsAssignment) {
    SaveComDevice(3, kFtdi);
    ::setenv("TORVEX_COM3", "/dev/pts/77", 1);
    TPortDialog dialog(nullptr, Sources());
    EXPECT_EQ(dialog.Choices[2]->currentText().toStdString(),
              "/dev/pts/77（環境変数 TORVEX_COM3 で上書き）");
    EXPECT_EQ(dialog.Choices[2]->toolTip().toStdString(),
              "COM3 は環境変数 TORVEX_COM3 で上書きされています。この変数がある間は、ポートの設定"
              "での割り当て（" +
                  kFtdi + "）は使われません");
    EXPECT_EQ(State(dialog, 2),
              "環境変数 TORVEX_COM3 で指定: /dev/pts/77: 見つかりません（接続を確認してください）");
    // A refresh fills the boxes again, and the override must still be shown after it.
    dialog.Refresh();
    EXPECT_EQ(dialog.Choices[2]->currentText().toStdString(),
              "/dev/pts/77（環境変数 TORVEX_COM3 で上書き）");
    // The text in the box is a label with the variable's name, not a path, so the assignment has
    // to come from what was saved.
    EXPECT_EQ(dialog.Assignments()[2], kFtdi);
    // A name the environment leaves alone shows its assignment as before.
    EXPECT_EQ(dialog.Choices[1]->currentText().toStdString(), "既定 (/dev/ttyS1)");
    EXPECT_TRUE(dialog.Choices[1]->toolTip().isEmpty());
}

// OK saves what changed; the assignment is what COMn resolves to from then on.
TEST_F(PortDialogTest, OkSavesTheAssignmentsAndCancelKeepsThem) {
    const std::string device = Path("ttyUSB9");
    // Set up beforehand, because ExecutePortDialog returns only after the dialog has closed; the
    // function closes it from inside.
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<TPortDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->Choices[1]->setEditText(QString::fromStdString(device));
        // Text that is no path does not stop OK: COM2 is still saved, and COM3 stays without an
        // assignment.
        dialog->Choices[2]->setEditText(QStringLiteral("not a path"));
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(ExecutePortDialog(nullptr, ""));
    EXPECT_EQ(SavedComDevice(2), device);
    EXPECT_EQ(ComDevicePath("COM2"), device);
    EXPECT_EQ(SavedComDevice(3), "");

    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<TPortDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->Choices[1]->currentText().toStdString(), device);
        // Item 0 would take the assignment away if it were saved; Escape drops the change, so the
        // device from the first round remains.
        dialog->Choices[1]->setCurrentIndex(0);
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(ExecutePortDialog(nullptr, ""));
    EXPECT_EQ(SavedComDevice(2), device);
}

} // namespace
