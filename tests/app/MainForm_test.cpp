/*
 * Drives the main window through its own controls, menus and keys, then checks what it shows,
 * keeps and writes to disk. The fixture supplies the window as form, and as dialogs an object that
 * takes the place of the message and file boxes. A test queues its answers in dialogs before the
 * action that raises a box, then reads back the questions, errors and offered file names recorded
 * there. The test groups are aliases of that fixture or classes derived from it, and the save and
 * close groups add a temporary folder. Tests that build further windows pass them the same
 * dialogs, so errors add up across those windows.
 */
#include "app/HelpViewer.h"
#include "app/PlotWindow.h"
#include "app/RunHistory.h"
#include "comm/CommX.h"
#include "platform/TextFile.h"
#include "platform/widgets/AppTitle.h"
#include "tests/app/MainFormFixture.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps carriage returns and code page 932 bytes as they are on disk, which the exact
// comparisons of saved files rely on. A file that can't be opened reads as an empty string, so a
// missing file shows up as a mismatch and not as a crash.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

using MainFormStartUp = MainFormTest;

TEST_F(MainFormStartUp, WindowHasItsCaptionFrameAndFont) {
    // toStdString() gives UTF-8, so the literals here are compared as UTF-8 bytes. The gap in the
    // title is a full-width space; an ASCII space would fail the comparison.
    EXPECT_EQ(form->windowTitle().toStdString(), "TORVEX　Sampling Program");
    // Every box the program shows is captioned with the application's title: the same words.
    EXPECT_EQ(ApplicationTitle().toStdString(), "TORVEX　Sampling Program");
    EXPECT_EQ(form->pos(), QPoint(276, 106));
    EXPECT_EQ(form->size(), QSize(479, 386)); // no frame on the offscreen screen
    EXPECT_EQ(form->font().pixelSize(), 12);
    EXPECT_TRUE(form->font().families().contains(QStringLiteral("ＭＳ Ｐゴシック")));
    // The hint asks the platform for a thin border that can't be dragged, so its absence keeps the
    // window resizable.
    EXPECT_FALSE(form->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
    // Every control uses the window's font (read-outs condensed to the original digit width).
    for (QWidget* control :
         {static_cast<QWidget*>(form->Label8), static_cast<QWidget*>(form->Memo1),
          static_cast<QWidget*>(form->Button1)}) {
        EXPECT_EQ(control->font().families(), form->font().families());
        EXPECT_EQ(control->font().pixelSize(), 12);
    }
}

TEST_F(MainFormStartUp, ControlsSitWhereTheLayoutPutsThem) {
    struct Row {
        QWidget* control;
        QRect rect;
    };
    // Position and size are both compared, since these controls don't depend on the width of a
    // text. geometry() is relative to the parent widget, so a control inside a group box has
    // coordinates counted from that box.
    const Row rows[] = {
        {form->ComboBox1, {368, 40, 65, 20}},  {form->Button1, {376, 216, 67, 33}},
        {form->GroupBox1, {224, 96, 241, 57}}, {form->RadioButton1, {8, 16, 41, 17}},
        {form->RadioButton2, {8, 32, 41, 17}}, {form->SpinEdit2, {144, 24, 49, 21}},
        {form->SpinEdit1, {368, 72, 49, 21}},  {form->Memo1, {24, 112, 169, 209}},
        {form->ComboBox2, {304, 8, 65, 20}},   {form->ComboBox3, {88, 40, 129, 20}},
        {form->Button2, {376, 280, 67, 33}},   {form->SpinEdit3, {400, 160, 49, 21}},
        {form->Edit1, {88, 68, 129, 20}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.control->geometry(), row.rect) << row.control->objectName().toStdString();

    // Labels: the position binds; read-outs keep their width and clip, captions fit their text.
    const Row readOuts[] = {
        {form->Label13, {264, 192, 97, 12}}, {form->Label14, {280, 216, 81, 12}},
        {form->Label8, {88, 8, 129, 12}},    {form->Label16, {264, 264, 97, 12}},
        {form->Label17, {264, 288, 97, 12}}, {form->Label19, {264, 240, 97, 12}},
        {form->Label22, {272, 312, 97, 12}},
    };
    // Only the corner and the width are checked; the height in the table isn't compared, because
    // it follows the font.
    for (const Row& row : readOuts) {
        EXPECT_EQ(row.control->pos(), row.rect.topLeft())
            << row.control->objectName().toStdString();
        EXPECT_EQ(row.control->width(), row.rect.width())
            << row.control->objectName().toStdString();
    }
    EXPECT_EQ(form->Label20->pos(), QPoint(208, 165));
    // The parent is checked first because the position only has a meaning relative to it: (48, 28)
    // inside GroupBox1 is another place than (48, 28) in the window.
    EXPECT_EQ(form->Label3->parentWidget(), form->GroupBox1);
    EXPECT_EQ(form->Label3->pos(), QPoint(48, 28));
    EXPECT_EQ(form->Label24->pos(), QPoint(196, 28));
    // Captions fit their design width, condensed where the stand-in font is wider.
    for (const QLabel* caption : {form->Label1, form->Label2, form->Label3, form->Label20}) {
        // The two checks work together: the text must need no more than the width it has, and that
        // width must still be the designed one, so a caption can't pass by growing over its
        // neighbour.
        EXPECT_GE(caption->width(), caption->sizeHint().width());
        EXPECT_EQ(caption->width(), caption->property("designWidth").toInt());
    }
    // right() is the last pixel column inside the label (left + width - 1), so a strict less-than
    // means the caption and the spin box share no column.
    EXPECT_EQ(form->Label3->geometry().right() < form->SpinEdit2->geometry().left(), true);
}

// The read-outs must agree with the boxes from the start: interval 5 × 10 = 50 ms and count 10 ×
// 10 = 100 points give 5000 ms, while speed 0 makes both the pitch and the length 0.
TEST_F(MainFormStartUp, ControlsShowTheirStartUpState) {
    EXPECT_EQ(form->ComboBox2->currentText().toStdString(), "COM1");
    EXPECT_EQ(form->ComboBox1->currentText().toStdString(), "0");
    EXPECT_EQ(form->ComboBox3->currentText().toStdString(), "無変換");
    EXPECT_EQ(Caption(form->Label8), "@C,1,,,,5,10,");
    EXPECT_EQ(Caption(form->Label13), "5000 ｍｓ");
    EXPECT_EQ(Caption(form->Label14), "0 μｍ");
    EXPECT_EQ(Caption(form->Label19), "0 ｍｍ");
    EXPECT_EQ(Caption(form->Label2), "ﾃﾞｰﾀ点数 (10～99990)");
    EXPECT_EQ(Caption(form->Label3), "　10～99990(ｍs)");
    EXPECT_EQ(Caption(form->Label24), "× 10");
    EXPECT_EQ(Caption(form->Label23), "× 10");
    EXPECT_EQ(Caption(form->Label20), "受信ｲﾝﾀｰﾊﾞﾙﾀｲﾑの補正( -99 ～ 99)");
    for (const QLabel* empty : {form->Label16, form->Label17, form->Label22})
        EXPECT_TRUE(empty->text().isEmpty()) << empty->objectName().toStdString();
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
    EXPECT_FALSE(form->Memo1->isReadOnly());
    EXPECT_EQ(form->Button1->text().toStdString(), "測定開始");
    EXPECT_EQ(form->Button2->text().toStdString(), "測定中止");
    EXPECT_TRUE(form->Button1->isDefault());
    EXPECT_TRUE(form->RadioButton2->isChecked());
    EXPECT_FALSE(form->RadioButton1->isChecked());

    struct Spin {
        TSpinEdit* box;
        int minimum, maximum;
        const char* text;
    };
    for (const Spin& s : {Spin{form->SpinEdit1, 1, 9999, "10"}, Spin{form->SpinEdit2, 1, 9999, "5"},
                          Spin{form->SpinEdit3, -99, 99, "0"}}) {
        EXPECT_EQ(s.box->MinValue(), s.minimum);
        EXPECT_EQ(s.box->MaxValue(), s.maximum);
        EXPECT_EQ(s.box->Text().toStdString(), s.text);
    }
    // Five characters are allowed although the maximum 9999 has four digits, so a number above the
    // range can be typed. It is brought back into range only when the focus leaves the box.
    EXPECT_EQ(form->SpinEdit1->MaxLength(), 5);
    EXPECT_EQ(form->SpinEdit2->MaxLength(), 5);

    const auto items = [](const QComboBox* box) {
        QStringList list;
        for (int i = 0; i < box->count(); ++i)
            list << box->itemText(i);
        return list;
    };
    EXPECT_EQ(items(form->ComboBox1),
              QStringList({"0", "0.02", "0.04", "0.1", "0.2", "0.5", "1.0"}));
    EXPECT_EQ(items(form->ComboBox2), QStringList({"COM1", "COM2", "COM3", "COM4", "COM5"}));
    EXPECT_EQ(items(form->ComboBox3), QStringList({"無変換", "濃度", "電圧"}));

    EXPECT_EQ(form->Settings.ModeLetter, "C");
    EXPECT_EQ(form->Settings.ConvCode, "0");
    // The two flags go together at start-up: no run has been made, and the data counts as saved,
    // so closing an untouched window raises no question.
    EXPECT_TRUE(form->Run.NoRunYet);
    EXPECT_TRUE(form->Run.DataSaved);
    EXPECT_FALSE(form->Run.Measuring);
    EXPECT_EQ(form->SaveDialogFileName(), "MyData.csv");
}

// The port number must already match the COM1 shown in ComboBox2, although nothing has been chosen
// yet. The handle with all 32 bits set is what the component reports while it is closed.
TEST_F(MainFormStartUp, SerialComponentIsClosedWithTheLineSettings) {
    EXPECT_EQ(form->CommX1->parent(), form.get());
    EXPECT_EQ(form->CommX1->Handle(), 0xFFFFFFFFu);
    EXPECT_EQ(form->CommX1->PortNo(), 1);
    EXPECT_EQ(form->CommX1->BitRate(), 9600);
    EXPECT_EQ(form->CommX1->CharSize(), 8);
    EXPECT_EQ(form->CommX1->FlowCtrl(), cfcXonXoff);
    EXPECT_EQ(form->CommX1->ParityBit(), cpbNone);
    EXPECT_EQ(form->CommX1->StopBit(), csb1);
}

TEST_F(MainFormStartUp, MenuHasItsItemsAndSaveIsDisabled) {
    const QList<QAction*> top = form->menuBar()->actions();
    // The size is asserted, not just expected, in this and the later menu checks: the test has to
    // stop before it indexes past the end of a shorter list.
    ASSERT_EQ(top.size(), 5);
    EXPECT_EQ(top[0]->text().toStdString(), "ﾌｧｲﾙ(&F)");
    EXPECT_EQ(top[1]->text().toStdString(), "測定(&M)");
    EXPECT_EQ(top[1]->menu(), form->Measure1);
    EXPECT_EQ(top[2]->text().toStdString(), "表示(&V)");
    EXPECT_EQ(top[2]->menu(), form->View1);
    EXPECT_EQ(top[3]->text().toStdString(), "設定(&O)");
    EXPECT_EQ(top[3]->menu(), form->Settings1);
    EXPECT_EQ(top[4]->text().toStdString(), "ﾍﾙﾌﾟ(&H)");

    const QList<QAction*> measure = form->Measure1->actions();
    ASSERT_EQ(measure.size(), 2);
    EXPECT_EQ(measure[0], form->Start1);
    EXPECT_EQ(form->Start1->text().toStdString(), "測定開始(&S)");
    EXPECT_EQ(form->Start1->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(measure[1], form->Stop1);
    EXPECT_EQ(form->Stop1->text().toStdString(), "測定中止(&T)");
    EXPECT_EQ(form->Stop1->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F5));

    const QList<QAction*> settings = form->Settings1->actions();
    // Separators are actions too, so this count of 4 is three commands and one separator.
    ASSERT_EQ(settings.size(), 4);
    EXPECT_EQ(settings[0], form->Ports1);
    EXPECT_EQ(form->Ports1->text().toStdString(), "ポートの設定(&P)...");
    EXPECT_EQ(settings[1], form->AutoSave1);
    EXPECT_EQ(form->AutoSave1->text().toStdString(), "自動保存(&A)...");
    EXPECT_TRUE(settings[2]->isSeparator());
    EXPECT_EQ(settings[3], form->Defaults1);
    EXPECT_EQ(form->Defaults1->text().toStdString(), "初期設定に戻す(&R)");

    const QList<QAction*> file = form->File1->actions();
    ASSERT_EQ(file.size(), 3);
    EXPECT_EQ(file[0], form->Save1);
    EXPECT_EQ(form->Save1->text().toStdString(), "保存(&S)");
    EXPECT_FALSE(form->Save1->isEnabled());
    EXPECT_EQ(form->Save1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_TRUE(file[1]->isSeparator());
    EXPECT_EQ(file[2]->text().toStdString(), "終了(&X)");
    EXPECT_EQ(file[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(file[2]->isEnabled());

    const QList<QAction*> help = form->Help1->actions();
    ASSERT_EQ(help.size(), 2);
    EXPECT_EQ(help[0]->text().toStdString(), "TORVEXのﾍﾙﾌﾟ(&H)");
    EXPECT_EQ(help[0]->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(help[1]->text().toStdString(), "ﾊﾞｰｼﾞｮﾝ情報(&A)");

    const QList<QAction*> view = form->View1->actions();
    ASSERT_EQ(view.size(), 2);
    EXPECT_EQ(view[0], form->Graph1);
    EXPECT_EQ(view[1], form->History1);
    EXPECT_EQ(form->History1->text().toStdString(), "測定履歴(&R)...");
    EXPECT_EQ(form->Graph1->text().toStdString(), "グラフ(&G)");
    EXPECT_EQ(form->Graph1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
    EXPECT_TRUE(form->Graph1->isEnabled());
}

TEST_F(MainFormStartUp, TabGoesThroughTheControlsInTheirOrder) {
    ShowActive();
    // The window has to be active before this check, because focusWidget() is null while no window
    // of the application has the keyboard focus.
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
    // RadioButton1 is not selected, so Tab passes it by and stops at the selected mode button.
    // The stop button comes right after the start button.
    const QWidget* expected[] = {form->Button2,      form->ComboBox1, form->SpinEdit1,
                                 form->RadioButton2, form->SpinEdit2, form->Edit1,
                                 form->Memo1,        form->ComboBox2, form->ComboBox3,
                                 form->SpinEdit3,    form->Button1};
    // Each key goes to whatever holds the focus now, so the list is walked as an operator would
    // walk it. Memo1 has to pass Tab on instead of inserting a tab character, or the walk would
    // end there. The last step returns to Button1, which closes the circle.
    for (const QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QWidget* focused = QApplication::focusWidget();
        // The focus may sit on the line edit inside a spin box, while the expected list names the
        // spin box itself. This climbs from the inner widget to the TSpinEdit, and the next step
        // does the same for the line edit of a combo box.
        while (focused != nullptr && focused->parentWidget() != nullptr &&
               focused->focusProxy() == nullptr &&
               qobject_cast<const QComboBox*>(focused) == nullptr &&
               qobject_cast<const TSpinEdit*>(focused->parentWidget()) != nullptr)
            focused = focused->parentWidget();
        if (focused != nullptr &&
            qobject_cast<const QComboBox*>(focused->parentWidget()) != nullptr)
            focused = focused->parentWidget();
        // A wrong stop ends the test at once, since the following Tab presses would start from the
        // wrong place and report errors that mean nothing.
        ASSERT_EQ(focused, next) << next->objectName().toStdString() << " expected, got "
                                 << (focused ? focused->objectName().toStdString() : "none");
    }
}

using PortBox = MainFormTest;

// The match is exact: other case, a leading or trailing space, a missing digit or a number outside
// the list gives port 0. Good and bad texts alternate, so a port left over from the row before
// would be noticed.
TEST_F(PortBox, PortNamesGiveTheirNumbersAndEverythingElseZero) {
    struct Row {
        const char* typed;
        int portNo;
    };
    const Row rows[] = {{"COM3", 3}, {"COM5", 5},  {"com3", 0}, {"COM3 ", 0}, {"COM6", 0}, {"", 0},
                        {"COM1", 1}, {" COM2", 0}, {"COM", 0},  {"COM2", 2},  {"COM12", 0}};
    for (const Row& row : rows) {
        TypeInto(form->ComboBox2, QString::fromUtf8(row.typed));
        EXPECT_EQ(form->CommX1->PortNo(), row.portNo) << '"' << row.typed << '"';
    }
    // Picking from the list is another way into the box than typing, so it is checked separately.
    // The expected number is the fourth character: for "COM4", '4' - '0' = 4.
    for (const char* name : {"COM4", "COM2", "COM1"}) {
        Choose(form->ComboBox2, QString::fromLatin1(name));
        EXPECT_EQ(form->CommX1->PortNo(), name[3] - '0');
    }
}

// The port follows each keystroke without waiting for Enter or for the focus to leave: "C", "CO"
// and "COM" give 0 and the closing "3" gives port 3. An editable combo box in Qt completes text
// inline by default, which could turn the first "C" into a full port name and set a port too
// early.
TEST_F(PortBox, TypingCharacterByCharacterSetsThePortAtEveryCharacter) {
    TypeInto(form->ComboBox2, QString());
    EXPECT_EQ(form->CommX1->PortNo(), 0);
    std::vector<int> seen;
    for (const QChar c : QStringLiteral("COM3")) {
        QTest::keyClick(form->ComboBox2->lineEdit(), c.toLatin1());
        seen.push_back(form->CommX1->PortNo());
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 0, 3}));
    EXPECT_EQ(form->ComboBox2->currentText().toStdString(), "COM3"); // nothing was completed
}

using SettingsControlsOfTheWindow = MainFormTest;

TEST_F(SettingsControlsOfTheWindow, WorkedSettingsShowTheirReadOuts) {
    struct Row {
        bool microsecond;
        const char* interval;
        const char* count;
        const char* speed;
        const char* command;
        const char* time;
        const char* pitch;
        const char* length;
    };
    // Row 1: 5 × 10 = 50 ms and 10 × 10 = 100 points give 5000 ms; 50 ms at 0.1 mm/s is a pitch of
    // 5 μm, and 100 of those make 0.5 mm. Row 2 uses × 100 μs: 1000 μs × 100 points = 100 ms. Row
    // 4 gives 99990 × 99990 = 9998000100 ms, more than 32 bits can hold. The command carries the
    // numbers as typed in the boxes, without the factors.
    const Row rows[] = {
        {false, "5", "10", "0.1", "@C,1,,,,5,10,", "5000 ｍｓ", "5 μｍ", "0.5 ｍｍ"},
        {true, "10", "10", "0.1", "@L,1,,,,10,10,1,", "100 ｍｓ", "0.1 μｍ", "0.01 ｍｍ"},
        {true, "5", "1500", "0.02", "@L,1,,,,5,1500,1,", "7500 ｍｓ", "0.01 μｍ", "0.15 ｍｍ"},
        {false, "9999", "9999", "1.0", "@C,1,,,,9999,9999,", "9998000100 ｍｓ", "99990 μｍ",
         "9998000.1 ｍｍ"},
        {true, "37", "3", "0", "@L,1,,,,37,3,1,", "111 ｍｓ", "0 μｍ", "0 ｍｍ"},
    };
    for (const Row& row : rows) {
        // A new window for each row keeps the mode and texts of one row from reaching the next.
        // The mode is clicked before the interval is typed because switching the mode puts its own
        // starting interval in the box and would overwrite the typed one.
        TForm1 window(dialogs);
        (row.microsecond ? window.RadioButton1 : window.RadioButton2)->click();
        TypeInto(window.SpinEdit2, QString::fromLatin1(row.interval));
        TypeInto(window.SpinEdit1, QString::fromLatin1(row.count));
        // Two of the speeds are picked from the list and the rest are typed, so both ways of
        // changing the box have to refresh the read-outs.
        if (QString::fromLatin1(row.speed) == QStringLiteral("1.0") ||
            QString::fromLatin1(row.speed) == QStringLiteral("0.1"))
            Choose(window.ComboBox1, QString::fromLatin1(row.speed));
        else
            TypeInto(window.ComboBox1, QString::fromLatin1(row.speed));
        EXPECT_EQ(Caption(window.Label8), row.command);
        EXPECT_EQ(Caption(window.Label13), row.time) << row.command;
        EXPECT_EQ(Caption(window.Label14), row.pitch) << row.command;
        EXPECT_EQ(Caption(window.Label19), row.length) << row.command;
    }
    // Checked once after the loop, because the windows share dialogs and an error from an earlier
    // row would still be recorded.
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(SettingsControlsOfTheWindow, ModeButtonsSwitchRangesCaptionsAndTheInterval) {
    TypeInto(form->SpinEdit1, QStringLiteral("5000"));
    TypeInto(form->SpinEdit2, QStringLiteral("7"));
    form->RadioButton1->click();
    EXPECT_EQ(form->Settings.ModeLetter, "L");
    // Changing to this mode replaces the typed 7 with 10, and the factor becomes 100: 10 × 100 =
    // 1000 μs. The limits 5 and 250 are the caption's 500 and 25000 divided by that factor.
    EXPECT_EQ(form->Settings.IntervalText, "1000");
    EXPECT_EQ(form->SpinEdit2->Text().toStdString(), "10");
    EXPECT_EQ(form->SpinEdit2->MinValue(), 5);
    EXPECT_EQ(form->SpinEdit2->MaxValue(), 250);
    // Lowering the maximum doesn't touch the text at once: the box still holds 5000, which the
    // command below shows.
    EXPECT_EQ(form->SpinEdit1->MaxValue(), 1500);
    EXPECT_EQ(Caption(form->Label2), "ﾃﾞｰﾀ点数 (10～15000)");
    EXPECT_EQ(Caption(form->Label3), "　500～25000(μs)");
    EXPECT_EQ(Caption(form->Label24), "× 100");
    EXPECT_EQ(Caption(form->Label8), "@L,1,,,,10,5000,1,");
    // The count stays as typed until the focus leaves its box.
    EXPECT_EQ(form->Settings.CountText, "50000");
    // Leaving the box applies the new maximum: 5000 becomes 1500, and the stored count becomes
    // 1500 × 10 = 15000.
    Leave(form->SpinEdit1);
    EXPECT_EQ(form->SpinEdit1->Text().toStdString(), "1500");
    EXPECT_EQ(form->Settings.CountText, "15000");

    // Selecting the selected mode again runs nothing.
    TypeInto(form->SpinEdit2, QStringLiteral("20"));
    form->RadioButton1->click();
    // 20 × 100 is still in place. Had the click run the mode change again, the interval would be
    // back at 10 × 100 = 1000.
    EXPECT_EQ(form->Settings.IntervalText, "2000");

    form->RadioButton2->click();
    EXPECT_EQ(form->Settings.ModeLetter, "C");
    // Switching back starts this mode at its own interval, 5 × 10 = 50 ms, whatever was typed in
    // the other mode.
    EXPECT_EQ(form->Settings.IntervalText, "50");
    EXPECT_EQ(form->SpinEdit2->MinValue(), 1);
    EXPECT_EQ(form->SpinEdit2->MaxValue(), 9999);
    EXPECT_EQ(form->SpinEdit1->MaxValue(), 9999);
    EXPECT_EQ(Caption(form->Label3), "　10～99990(ｍs)");
    EXPECT_EQ(Caption(form->Label24), "× 10");
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(SettingsControlsOfTheWindow, EmptyAndOutOfRangeBoxesCountAsTheirMinimumOrAsTyped) {
    // An empty box counts as its minimum before the factor is applied: 1 × 10 = 10 here, and 5 ×
    // 100 = 500 after the mode switch further down.
    TypeInto(form->SpinEdit2, QString());
    EXPECT_EQ(form->Settings.IntervalText, "10");
    TypeInto(form->SpinEdit1, QString());
    EXPECT_EQ(form->Settings.CountText, "10");
    TypeInto(form->SpinEdit1, QStringLiteral("99999"));
    // While the focus stays in the box, a value over the maximum is taken as typed: 99999 × 10 =
    // 999990. CountParam holds the same number without the factor.
    EXPECT_EQ(form->Settings.CountText, "999990");
    EXPECT_EQ(form->Settings.CountParam, "99999");
    TypeInto(form->SpinEdit1, QStringLiteral("123456")); // five characters at most
    EXPECT_EQ(form->SpinEdit1->Text().toStdString(), "12345");
    Leave(form->SpinEdit1);
    // The 12345 that was left in the box is cut to the maximum on leaving it: 9999 × 10 = 99990.
    EXPECT_EQ(form->Settings.CountText, "99990");
    form->RadioButton1->click();
    TypeInto(form->SpinEdit2, QString());
    EXPECT_EQ(form->Settings.IntervalText, "500");
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(SettingsControlsOfTheWindow, SpeedThatIsNoNumberShowsTheErrorBoxAndKeepsTheReadOuts) {
    // A valid speed goes in first so that the read-outs hold 5 μm and 0.5 mm. With the start-up
    // speed they would show 0, and a read-out wrongly reset to 0 couldn't be told from one that
    // was kept.
    Choose(form->ComboBox1, QStringLiteral("0.1"));
    TypeInto(form->ComboBox1, QStringLiteral("x"));
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0], "'x' は浮動小数点数ではありません.");
    EXPECT_EQ(Caption(form->Label14), "5 μｍ");
    EXPECT_EQ(Caption(form->Label19), "0.5 ｍｍ");
    // The stored text does take the bad entry, unlike the read-outs. That is why the mode switch
    // below meets the same conversion error again.
    EXPECT_EQ(form->Settings.SpeedText, "x");

    // Switching mode: the nested interval change and the refresh each report it once.
    form->RadioButton1->click();
    // One error from typing and two from the mode switch make 3.
    EXPECT_EQ(dialogs.errors.size(), 3u);
    EXPECT_EQ(form->Settings.ModeLetter, "L");
    EXPECT_EQ(Caption(form->Label3), "　500～25000(μs)");
    // Label3 already has the new range while Label24 keeps its old factor. Together these checks
    // fix how far the switch gets when the speed can't be converted.
    EXPECT_EQ(Caption(form->Label24), "× 10");
    EXPECT_EQ(Caption(form->Label14), "5 μｍ");

    Choose(form->ComboBox1, QStringLiteral("0.2"));
    // A valid speed brings the read-outs back in step with the mode: 10 × 100 μs = 1 ms, and at
    // 0.2 mm/s that is 0.2 μm.
    EXPECT_EQ(Caption(form->Label14), "0.2 μｍ");
    EXPECT_EQ(Caption(form->Label8), "@L,1,,,,10,10,1,");
    EXPECT_EQ(dialogs.errors.size(), 3u);
}

TEST_F(SettingsControlsOfTheWindow, ConversionBoxSetsTheCodeOnlyForItsThreeTexts) {
    Choose(form->ComboBox3, QStringLiteral("電圧"));
    EXPECT_EQ(form->Settings.ConvCode, "2");
    TypeInto(form->ComboBox3, QStringLiteral("abc"));
    // The code is moved to "2" beforehand because the start-up code is "0": an unknown text that
    // fell back to the default would be noticed here.
    EXPECT_EQ(form->Settings.ConvCode, "2");
    Choose(form->ComboBox3, QStringLiteral("濃度"));
    EXPECT_EQ(form->Settings.ConvCode, "1");
}

TEST_F(SettingsControlsOfTheWindow, EnterInASpinBoxPressesTheStartButton) {
    ShowActive();
    int presses = 0;
    // Observed only: the run itself is exercised against the instrument elsewhere.
    QObject::connect(form->Button1, &QPushButton::pressed, [&] { ++presses; });
    // This cuts only the connections from Button1 to the window, so a press starts no run. The
    // counter was connected without naming the window as receiver, so it keeps working.
    form->Button1->disconnect(form.get());
    // Return on the main keyboard and Enter on the keypad are different key codes in Qt; each is
    // sent once, hence the two presses.
    QTest::keyClick(form->SpinEdit1, Qt::Key_Return);
    QTest::keyClick(form->SpinEdit2, Qt::Key_Enter);
    EXPECT_EQ(presses, 2);
    QTest::keyClick(form->Memo1, Qt::Key_Return); // the text pane takes Enter for a new line
    EXPECT_EQ(presses, 2);
}

// The save through the window: the values of its controls at the time of the save.
class SaveFromTheWindow : public MainFormTest {
protected:
    // Joining a name to the folder with / gives text that can be added to an expected message as
    // well as handed to the file functions.
    TempFolder folder;
};

TEST_F(SaveFromTheWindow, WorkedRowsFollowTheControlsAtTheTimeOfTheSave) {
    struct Row {
        bool microsecond;
        const char* interval;
        const char* speed;
        std::string rows;
    };
    const std::string valueTitle = " , Value\r\n";
    // The first column depends on the speed. At speed 0 it is time, with μs in the title. At 0.1
    // it is position in steps of the pitch, 50 ms × 0.1 mm/s = 5 μm, giving 5, 10 and 15.
    const Row table[] = {
        {true, "10", "0", "μｓ" + valueTitle + "10,1.5\r\n20,2\r\n30,2.25\r\n"},
        {false, "5", "0", "μｓ" + valueTitle + "5000,1.5\r\n10000,2\r\n15000,2.25\r\n"},
        {false, "5", "0.1", "μｍ" + valueTitle + "5,1.5\r\n10,2\r\n15,2.25\r\n"},
    };
    int n = 0;
    for (const Row& row : table) {
        TForm1 window(dialogs);
        (row.microsecond ? window.RadioButton1 : window.RadioButton2)->click();
        TypeInto(window.SpinEdit2, QString::fromLatin1(row.interval));
        TypeInto(window.ComboBox1, QString::fromLatin1(row.speed));
        // Samples are counted from index 1: element 0 is a filler that appears in no expected row,
        // so three samples need four elements. The mean of 1.5, 2 and 2.25 is 5.75 / 3, the text
        // set below.
        window.Run.Samples = {0.0, 1.5, 2.0, 2.25};
        window.Run.SampleCount = 3;
        window.Run.MeanText = "1.91666666666667";
        window.Run.StdDevText = "0.311804782231162";
        window.Run.NoRunYet = false;
        window.Run.DataSaved = false;
        // Save1 starts disabled, and a disabled action ignores trigger(), so without this nothing
        // would be written.
        window.Save1->setEnabled(true);
        // Each row gets a new name, run1 to run3, so no overwrite question comes up. The names
        // have no extension, and the save is expected to add .csv.
        const std::string name = folder / ("run" + std::to_string(++n));
        dialogs.saveAnswers.push_back(name);
        window.Save1->trigger();
        EXPECT_EQ(ReadBytes(name + ".csv"), ToCodePage932(row.rows));
        EXPECT_TRUE(window.Run.DataSaved);
        EXPECT_EQ(window.SaveDialogFileName(), name + ".csv");
    }
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(SaveFromTheWindow, ExtensionAndOverwriteQuestionsDecideWhatIsWritten) {
    PretendRunWithData({1.5, 2.0, 2.25});

    // Capitals are another extension: No writes nothing.
    dialogs.saveAnswers.push_back(folder / "DATA.CSV");
    // The answer has to be queued before the trigger, because the question is raised and answered
    // while the save is still running.
    dialogs.answers.push_back(DialogResult::No);
    form->Save1->trigger();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].caption, "拡張子の確認");
    EXPECT_EQ(dialogs.questions[0].text,
              "ファイルの拡張子が CSV 以外ですが保存してよろしいですか？");
    EXPECT_FALSE(fs::exists(folder / "DATA.CSV"));
    EXPECT_FALSE(form->Run.DataSaved);

    // Yes writes the data under the chosen name and the statistics beside it.
    dialogs.saveAnswers.push_back(folder / "run1.txt");
    dialogs.answers.push_back(DialogResult::Yes);
    form->Save1->trigger();
    EXPECT_TRUE(fs::exists(folder / "run1.txt"));
    // The statistics file takes the data file's name with the extension replaced, so run1.txt
    // gives run1.std. The deviation divides by the number of samples: the squares sum to about
    // 0.29167, and the root of a third of that is 0.3118.
    EXPECT_EQ(ReadBytes(folder / "run1.std"),
              ToCodePage932("平 均 値 1.91666666666667\r\n標準偏差 0.311804782231162\r\n"));
    // The name offered next time ends in .csv although the data went to run1.txt.
    EXPECT_EQ(form->SaveDialogFileName(), folder / "run1.csv");
    EXPECT_TRUE(form->Run.DataSaved);
    // The caption says where the run went: the data file's own name, and its folder.
    const std::string savedCaption = "TORVEX　Sampling Program - run1.txt (" +
                                     fs::path(folder / "run1.txt").parent_path().string() + ")";
    EXPECT_EQ(form->windowTitle().toStdString(), savedCaption);

    // An existing data file answered No at the overwrite question stays as it was.
    form->Run.DataSaved = false;
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the save looks at the file.
    std::ofstream(folder / "old.csv") << "keep";
    dialogs.saveAnswers.push_back(folder / "old.csv");
    dialogs.answers.push_back(DialogResult::No);
    form->Save1->trigger();
    // The three questions are the extension of DATA.CSV, the extension of run1.txt and now the
    // overwrite. The name old.csv has the expected extension and raises only the last.
    ASSERT_EQ(dialogs.questions.size(), 3u);
    EXPECT_EQ(dialogs.questions[2].caption, "上書き確認");
    EXPECT_EQ(dialogs.questions[2].text,
              folder / "old.csv" + "はすでに存在します\r\n上書きしますか？");
    EXPECT_EQ(ReadBytes(folder / "old.csv"), "keep");
    EXPECT_FALSE(form->Run.DataSaved);

    // A cancelled dialog is the silent abort: no box, nothing changed.
    dialogs.saveAnswers.push_back(std::nullopt);
    form->Save1->trigger();
    EXPECT_TRUE(dialogs.errors.empty());
    // The declined save still left its mark on the dialog: the next one offers old.csv.
    EXPECT_EQ(dialogs.offeredFileNames.back(), folder / "old.csv");
    // Neither the declined overwrite nor the cancelled dialog saved anything: the caption stays.
    EXPECT_EQ(form->windowTitle().toStdString(), savedCaption);
}

TEST_F(SaveFromTheWindow, FailedSaveShowsTheErrorBox) {
    PretendRunWithData({1.0});
    // The name ends in .csv and no such file exists, so neither question is raised and the save
    // runs straight into the missing folder.
    dialogs.saveAnswers.push_back(folder / "missing/run.csv");
    form->Save1->trigger();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    // The error box's line, then the folder that does not exist.
    EXPECT_EQ(dialogs.errors[0],
              "不正なファイル名です.\nフォルダー " + (folder / "missing") + " がありません.");
    EXPECT_FALSE(form->Run.DataSaved);
    EXPECT_EQ(form->windowTitle().toStdString(), "TORVEX　Sampling Program");
}

// The close question: closing the shown window with unsaved data.
class CloseQuestion : public SaveFromTheWindow {
protected:
    // The window already exists when this runs; it is shown first because close() is asked of a
    // visible window in these tests. Three unsaved samples are what make the close raise its
    // question.
    void SetUp() override {
        ShowActive();
        PretendRunWithData({1.5, 2.0, 2.25});
    }
    // Expects exactly one question so far, so a test must call this before a second one can be
    // raised. A failed ASSERT leaves only this helper, not the test that called it.
    void ExpectAsked() {
        ASSERT_EQ(dialogs.questions.size(), 1u);
        EXPECT_EQ(dialogs.questions[0].caption, "終了確認");
        EXPECT_EQ(dialogs.questions[0].text,
                  "測定されたデータが保存されていません\r\n保存しますか？\r\n\r\n"
                  "「いいえ」を選択すると測定されたデータを保存せずに\r\n終了します！");
        EXPECT_EQ(dialogs.questions[0].buttons, DialogButtons::YesNoCancel);
    }
};

TEST_F(CloseQuestion, CancelKeepsTheWindowOpen) {
    dialogs.answers.push_back(DialogResult::Cancel);
    // close() returns false when the window refuses the close event, which is how these tests tell
    // a refusal from a real close.
    EXPECT_FALSE(form->close());
    ExpectAsked();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(CloseQuestion, NoClosesWithoutSaving) {
    dialogs.answers.push_back(DialogResult::No);
    EXPECT_TRUE(form->close());
    ExpectAsked();
    EXPECT_FALSE(form->isVisible());
    // An empty list means that the file dialog was not opened at all, not just that nothing was
    // written.
    EXPECT_TRUE(dialogs.offeredFileNames.empty());
}

TEST_F(CloseQuestion, YesSavesThenCloses) {
    dialogs.answers.push_back(DialogResult::Yes);
    dialogs.saveAnswers.push_back(folder / "last");
    EXPECT_TRUE(form->close());
    ExpectAsked();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(fs::exists(folder / "last.csv"));
    EXPECT_TRUE(fs::exists(folder / "last.std"));
}

TEST_F(CloseQuestion, YesWithACancelledDialogStaysOpenSilently) {
    dialogs.answers.push_back(DialogResult::Yes);
    // Yes alone doesn't allow the close: only a save that went through does, so cancelling the
    // file dialog counts as keeping the window.
    dialogs.saveAnswers.push_back(std::nullopt);
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_FALSE(form->Run.DataSaved);
}

// Declining the overwrite question inside the close question loses nothing: the window stays
// open with the data unsaved, and a later close can still save it.
TEST_F(CloseQuestion, YesThenADeclinedOverwriteStaysOpenWithTheData) {
    std::ofstream(folder / "old.csv") << "keep";
    // The answers are used in the order in which the questions come: Yes to saving before the
    // close, then No to overwriting old.csv.
    dialogs.answers = {DialogResult::Yes, DialogResult::No};
    dialogs.saveAnswers.push_back(folder / "old.csv");
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(dialogs.questions.size(), 2u);
    EXPECT_EQ(dialogs.questions[1].caption, "上書き確認");
    EXPECT_EQ(ReadBytes(folder / "old.csv"), "keep");
    EXPECT_FALSE(form->Run.DataSaved);
    EXPECT_EQ(form->Run.SampleCount, 3);
    EXPECT_TRUE(dialogs.errors.empty());

    // The second close asks again because the data is still unsaved, and this time it gets a name
    // that is free.
    dialogs.answers.push_back(DialogResult::Yes);
    dialogs.saveAnswers.push_back(folder / "new");
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(fs::exists(folder / "new.csv"));
}

// A save from the close question that fails shows the standard error box and keeps the window.
TEST_F(CloseQuestion, YesThenAFailedSaveShowsTheErrorBoxAndStaysOpen) {
    dialogs.answers.push_back(DialogResult::Yes);
    dialogs.saveAnswers.push_back(folder / "missing/run.csv");
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{"不正なファイル名です.\nフォルダー " +
                                                       (folder / "missing") + " がありません."});
    EXPECT_FALSE(form->Run.DataSaved);
}

TEST_F(CloseQuestion, ExitAsksTheSameQuestionAndSavedDataClosesAtOnce) {
    dialogs.answers.push_back(DialogResult::Cancel);
    form->Exit1->trigger();
    ExpectAsked();
    EXPECT_TRUE(form->isVisible());
    // With the flag set, the same menu item closes without asking, so the number of questions
    // stays at 1.
    form->Run.DataSaved = true;
    form->Exit1->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(dialogs.questions.size(), 1u);
}

using HelpAndAbout = MainFormTest;

TEST_F(HelpAndAbout, F1AnywhereAndTheMenuItemOpenTheHelpContents) {
    ShowActive();
    // The casts give the list one element type, since the three widgets are of different classes.
    // For the combo box, the inner line edit is used because that is the widget that receives the
    // keys.
    for (QWidget* focus :
         {static_cast<QWidget*>(form->SpinEdit1), static_cast<QWidget*>(form->Memo1),
          static_cast<QWidget*>(form->ComboBox2->lineEdit())}) {
        // A help window left from the round before would satisfy the check, so it is closed first.
        // Closing it can move the activation elsewhere, so the main window is activated again
        // before the key is sent.
        CloseHelp();
        ASSERT_EQ(HelpWindow(), nullptr);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_F1);
        ASSERT_NE(HelpWindow(), nullptr) << focus->objectName().toStdString();
        EXPECT_TRUE(HelpWindow()->isVisible());
    }
    CloseHelp();
    // About1 opens the help contents; the about box belongs to About2.
    form->About1->trigger();
    ASSERT_NE(HelpWindow(), nullptr);
    EXPECT_TRUE(HelpWindow()->isVisible());
    CloseHelp();
}

// The graph, the history and the help close with Esc and Ctrl+W, as dialogs and tabs do, and
// F1 opens the help from each of them as from the main window.
TEST_F(HelpAndAbout, EscAndCtrlWCloseTheOtherWindowsAndF1OpensTheHelpFromThem) {
    ShowActive();
    // Activates the main window, lets the given function open another one, and returns that window
    // only after waiting for it to become active. Activation arrives through the event loop, so a
    // key sent without the wait could reach the wrong window.
    const auto open = [this](QWidget* (*which)(TForm1&)) {
        // Only the widgets' own active window tells where the keys go.
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }));
        QWidget* window = which(*form);
        EXPECT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }));
        return window;
    };
    // These lambdas capture nothing, so they convert to plain function pointers; that is why the
    // main window is passed in as an argument.
    QWidget* (*const windows[])(TForm1&) = {
        [](TForm1& f) -> QWidget* {
            f.Graph1->trigger();
            return f.PlotWindow1;
        },
        [](TForm1& f) -> QWidget* {
            f.History1->trigger();
            return f.RunHistory1;
        },
        [](TForm1& f) -> QWidget* {
            f.About1->trigger();
            return HelpWindow();
        },
    };
    for (const QKeyCombination key :
         {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
        for (auto* which : windows) {
            QWidget* window = open(which);
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(window->isVisible());
            // The key goes to the child that holds the window's focus, as a real key press would.
            // A window without such a child gets the key itself.
            QWidget* focus = window->focusWidget() ? window->focusWidget() : window;
            QTest::keyClick(focus, key.key(), key.keyboardModifiers());
            EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
        }
    }
    // Only the graph and the history are tried, the first two entries; the third is the help
    // window itself.
    for (int i = 0; i < 2; ++i) {
        CloseHelp();
        QWidget* window = open(windows[i]);
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_F1);
        ASSERT_NE(HelpWindow(), nullptr) << window->objectName().toStdString();
        EXPECT_TRUE(HelpWindow()->isVisible());
        window->close();
    }
    CloseHelp();
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(HelpAndAbout, AboutItemShowsAModalBoxThatReturnsToTheWindow) {
    ShowActive();
    std::vector<std::string> shown; // the class of each box, which is freed after use
    // Two rounds show that the item works again after the first box has been closed and freed.
    for (int use = 0; use < 2; ++use) {
        // The handler is set before the trigger because a modal box holds up the caller until it
        // closes. The Esc sent from the handler is what lets trigger() return.
        WhenModalShown([&](QWidget* box) {
            shown.push_back(box->metaObject()->className());
            QTest::keyClick(box, Qt::Key_Escape);
        });
        form->About2->trigger();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown, (std::vector<std::string>{"TAboutBox", "TAboutBox"}));
    EXPECT_TRUE(dialogs.errors.empty());
}

using GraphWindow = MainFormTest;

TEST_F(GraphWindow, CtrlGShowsTheGraphBesideTheWindowAndLeavesTheWindowAsItWas) {
    ShowActive();
    // Asking for the graph creates it without showing it, so the test can hold the pointer before
    // Ctrl+G is pressed.
    TPlotWindow* plot = form->Graph();
    ASSERT_NE(plot, nullptr);
    EXPECT_FALSE(plot->isVisible());
    // Both rectangles are taken before the graph appears; opening it must neither move the main
    // window nor shrink its contents.
    const QRect frame = form->frameGeometry();
    const QRect client = form->centralWidget()->geometry();

    QTest::keyClick(form->SpinEdit1, Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(plot->isVisible());
    EXPECT_TRUE(plot->isWindow());
    EXPECT_FALSE(plot->isModal());
    EXPECT_EQ(plot->parentWidget(), form.get());
    const QRect screen = form->screen()->availableGeometry();
    EXPECT_FALSE(plot->frameGeometry().intersects(frame));
    EXPECT_TRUE(screen.contains(plot->frameGeometry()));
    EXPECT_EQ(form->frameGeometry(), frame);
    EXPECT_EQ(form->centralWidget()->geometry(), client);
    EXPECT_EQ(plot->ValueCount(), 0); // no run yet: nothing to show

    // Closed and asked for again from the menu, it comes back where the operator left it.
    plot->move(plot->pos() + QPoint(5, 7));
    const QPoint moved = plot->pos();
    plot->close();
    form->Graph1->trigger();
    EXPECT_TRUE(plot->isVisible());
    EXPECT_EQ(plot->pos(), moved);
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(GraphWindow, ClosesWithTheWindowAndDoesNotKeepTheProgramRunning) {
    ShowActive();
    form->Graph1->trigger();
    // QPointer turns null when its object is deleted, so the last check can tell deletion from
    // mere hiding without touching freed memory.
    QPointer<TPlotWindow> plot = form->Graph();
    ASSERT_TRUE(plot->isVisible());

    // The program's message loop ends when the main window closes, the graph still open.
    bool endedByTheClose = true;
    // A zero timer fires only once the event loop runs, so the close happens inside exec() and can
    // end it.
    QTimer::singleShot(0, form.get(), [&] { form->close(); }); // nothing unsaved: no question
    // If closing the main window didn't end the loop, the test would hang. This timer ends it
    // after 10 seconds and records that the close was not the reason.
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, [&] {
        endedByTheClose = false;
        QCoreApplication::quit();
    });
    hang.start(10000);
    QApplication::exec();
    EXPECT_TRUE(endedByTheClose);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(plot->isVisible());
    // Destroying the main window has to delete its graph as well; until here the graph is only
    // hidden.
    form.reset();
    EXPECT_TRUE(plot.isNull());
}

// The graph may go only after the close has been accepted. Hiding it before the question would
// leave the operator without it after Cancel.
TEST_F(GraphWindow, WindowKeepsItsGraphWhenTheCloseIsRefused) {
    PretendRunWithData({1.5, 2, 2.25});
    ShowActive();
    form->Graph1->trigger();
    dialogs.answers.push_back(DialogResult::Cancel);
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->Graph()->isVisible());
}

} // namespace

// The window starts without the graph window, the history, the dialogs and the help: each is
// made when it is first needed, and a remembered place of the graph waits for it.
TEST_F(MainFormTest, StartsWithoutTheWindowsThatAreNotYetNeeded) {
    RememberedSettings settings;
    // This widget is never shown; it serves to produce a geometry record in the format that Qt
    // itself writes and can restore.
    QWidget placed;
    placed.setGeometry(300, 200, 500, 400);
    settings.graphGeometry = placed.saveGeometry();
    // Restoring comes before the window is shown, and even with a graph geometry in the settings
    // it must not create the graph.
    form->Restore(settings);
    ShowActive();
    EXPECT_EQ(form->PlotWindow1, nullptr);
    EXPECT_EQ(form->findChild<TPlotWindow*>(), nullptr);
    EXPECT_EQ(form->RunHistory1, nullptr);
    EXPECT_TRUE(form->findChildren<QDialog*>().isEmpty());
    // Until a graph exists, the remembered bytes are handed back unchanged, so a session in which
    // the graph is never opened doesn't lose its place.
    EXPECT_EQ(form->Remembered().graphGeometry, settings.graphGeometry);
    EXPECT_FALSE(form->Remembered().graphOpen);

    form->Graph1->trigger();
    ASSERT_NE(form->PlotWindow1, nullptr);
    EXPECT_TRUE(form->PlotWindow1->isVisible());
    // The size 500 × 400 shows that the waiting geometry was applied when the graph was first
    // made; the position is not compared.
    EXPECT_EQ(form->PlotWindow1->size(), placed.size());
    EXPECT_TRUE(form->Remembered().graphOpen);
}
