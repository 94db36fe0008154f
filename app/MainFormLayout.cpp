// The main window's layout: its controls and menu in pixels at 96 dpi, their names and tab
// order, and the fitting of the outer frame to the layout's size once the window is shown.
#include "app/MainFormLayout.h"

#include "app/MainForm.h"
#include "app/PaneScrollBar.h"
#include "platform/widgets/Forms.h"
#include "platform/widgets/FrameExtents.h"
#include "platform/widgets/SpinEdit.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace {

// The width of the ten digits in the window's own font at 96 dpi, 6 pixels each.
constexpr int kDesignDigitsWidth = 60;

// Condenses a stand-in font that is wider than the window's own, so that what fitted in the
// original layout fits here too.
QFont CondensedToFit(const QFont& base, const QString& text, int width) {
    QFont font = base;
    font.setStretch(100);
    const int natural = QFontMetrics(font).horizontalAdvance(text);
    if (natural > width && natural > 0)
        font.setStretch(std::max(60, 100 * width / natural));
    return font;
}

QLabel* CaptionLabel(QWidget* parent, const char* caption, int left, int top, int width,
                     int height) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceControl(label, left, top, width, height);
    label->setProperty("designWidth", label->width());
    label->resize(label->width(), std::max(label->height(), label->fontMetrics().height()));
    FitCaption(label);
    return label;
}

// A read-out of fixed size that clips what does not fit. Its digits are as wide as in the
// window's own font, and its height follows the font so that descenders are not cut off.
QLabel* ValueLabel(QWidget* parent, int left, int top, int width, int height) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceControl(label, left, top, width, height);
    label->setFont(
        CondensedToFit(parent->font(), QStringLiteral("0123456789"), Scale96(kDesignDigitsWidth)));
    label->resize(label->width(), std::max(label->height(), label->fontMetrics().height()));
    // A fixed size spares the window a layout request each time the text changes.
    label->setFixedSize(label->size());
    return label;
}

QComboBox* DropDown(QWidget* parent, const QStringList& items, int left, int top, int width,
                    int height) {
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    // The operator's text stays as typed: no completion, nothing added to the list.
    box->setCompleter(nullptr);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    PlaceControl(box, left, top, width, height);
    return box;
}

TSpinEdit* SpinBox(QWidget* parent, int minimum, int maximum, int value, int maxLength, int left,
                   int top, int width, int height) {
    auto* box = new TSpinEdit(parent);
    box->SetMinValue(minimum);
    box->SetMaxValue(maximum);
    box->SetMaxLength(maxLength);
    box->SetValue(value);
    PlaceControl(box, left, top, width, height);
    return box;
}

// Gives a menu or an item the name that tests and the operator's tools find it by.
template <class T> T* Named(T* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

} // namespace

void FitCaption(QLabel* label) {
    const int width = label->property("designWidth").toInt();
    label->setFont(CondensedToFit(label->parentWidget()->font(), label->text(), width));
    label->resize(std::max(width, label->sizeHint().width()), label->height());
}

void TForm1::CreateControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);

    Label1 = CaptionLabel(client, "ﾃｰﾌﾞﾙｽﾋﾟｰﾄﾞ(mm/sec)", 232, 43, 117, 12);
    Label2 = CaptionLabel(client, "ﾃﾞｰﾀ点数 (10～99990)", 232, 75, 114, 12);
    Label4 = CaptionLabel(client, "送信コマンド", 8, 8, 63, 12);
    Label5 = CaptionLabel(client, "ｻﾝﾌﾟﾘﾝｸﾞﾋﾟｯﾁ", 208, 216, 69, 12);
    Label11 = CaptionLabel(client, "ｼﾘｱﾙﾎﾟｰﾄNo.", 232, 11, 69, 12);
    Label6 = CaptionLabel(client, "測定時間", 208, 192, 48, 12);
    Label10 = CaptionLabel(client, "受信データ", 24, 96, 57, 12);
    Label12 = CaptionLabel(client, "データ変換", 24, 43, 57, 12);
    Label13 = ValueLabel(client, 264, 192, 97, 12);
    Label14 = ValueLabel(client, 280, 216, 81, 12);
    Label8 = ValueLabel(client, 88, 8, 129, 12);
    Label9 = CaptionLabel(client, "平 均 値", 208, 264, 44, 12);
    Label15 = CaptionLabel(client, "標準偏差", 208, 288, 48, 12);
    Label16 = ValueLabel(client, 264, 264, 97, 12);
    Label17 = ValueLabel(client, 264, 288, 97, 12);
    Label18 = CaptionLabel(client, "測定長", 208, 240, 36, 12);
    Label19 = ValueLabel(client, 264, 240, 97, 12);
    Label20 = CaptionLabel(client, "受信ｲﾝﾀｰﾊﾞﾙﾀｲﾑの補正( -99 ～ 99)", 208, 165, 190, 12);
    Label21 = CaptionLabel(client, "受信ﾃﾞｰﾀ数", 208, 312, 60, 12);
    Label22 = ValueLabel(client, 272, 312, 97, 12);
    Label23 = CaptionLabel(client, "× 10", 420, 76, 28, 12);

    ComboBox1 =
        DropDown(client, {"0", "0.02", "0.04", "0.1", "0.2", "0.5", "1.0"}, 368, 40, 65, 20);
    ComboBox1->setEditText(QStringLiteral("0"));

    Button1 = new QPushButton(QStringLiteral("測定開始"), client);
    PlaceControl(Button1, 376, 216, 67, 33);

    GroupBox1 = new QGroupBox(QStringLiteral("ｻﾝﾌﾟﾘﾝｸﾞ間隔"), client);
    PlaceControl(GroupBox1, 224, 96, 241, 57);
    Label3 = CaptionLabel(GroupBox1, "　10～99990(ｍs)", 48, 28, 87, 12);
    Label24 = CaptionLabel(GroupBox1, "× 10", 196, 28, 28, 12);
    RadioButton1 = new QRadioButton(QStringLiteral("μs"), GroupBox1);
    PlaceControl(RadioButton1, 8, 16, 41, 17);
    RadioButton2 = new QRadioButton(QStringLiteral("ｍs"), GroupBox1);
    PlaceControl(RadioButton2, 8, 32, 41, 17);
    RadioButton2->setChecked(true);
    SpinEdit2 = SpinBox(GroupBox1, 1, 9999, 5, 5, 144, 24, 49, 21);

    SpinEdit1 = SpinBox(client, 1, 9999, 10, 5, 368, 72, 49, 21);

    Memo1 = new QPlainTextEdit(client);
    Memo1->setVerticalScrollBar(new TPaneScrollBar(Qt::Vertical));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setTabChangesFocus(true);
    PlaceControl(Memo1, 24, 112, 169, 209);

    // The note of the next run: kept from run to run, so that "S-01" becomes "S-02" with a key.
    Label28 = CaptionLabel(client, "メモ", 24, 72, 57, 12);
    Edit1 = new QLineEdit(client);
    Edit1->setPlaceholderText(QStringLiteral("試料名など"));
    Edit1->setToolTip(QStringLiteral("次の測定のメモ: 測定の記録、測定履歴、グラフに残ります"));
    PlaceControl(Edit1, 88, 68, 129, 20);

    ComboBox2 = DropDown(client, {"COM1", "COM2", "COM3", "COM4", "COM5"}, 304, 8, 65, 20);
    ComboBox3 = DropDown(client, {"無変換", "濃度", "電圧"}, 88, 40, 129, 20);
    ComboBox3->setEditText(QStringLiteral("無変換"));

    Button2 = new QPushButton(QStringLiteral("測定中止"), client);
    PlaceControl(Button2, 376, 280, 67, 33);

    SpinEdit3 = SpinBox(client, -99, 99, 0, 0, 400, 160, 49, 21);
    CreateProgressControls(client);

    SetDefaultButton(this, Button1);

    // Object names let tests and the operator's tools find the controls by the names they know.
    for (auto [widget, name] :
         std::initializer_list<std::pair<QWidget*, const char*>>{{Label1, "Label1"},
                                                                 {Label2, "Label2"},
                                                                 {Label4, "Label4"},
                                                                 {Label5, "Label5"},
                                                                 {Label11, "Label11"},
                                                                 {Label6, "Label6"},
                                                                 {Label10, "Label10"},
                                                                 {Label12, "Label12"},
                                                                 {Label13, "Label13"},
                                                                 {Label14, "Label14"},
                                                                 {Label8, "Label8"},
                                                                 {Label9, "Label9"},
                                                                 {Label15, "Label15"},
                                                                 {Label16, "Label16"},
                                                                 {Label17, "Label17"},
                                                                 {Label18, "Label18"},
                                                                 {Label19, "Label19"},
                                                                 {Label20, "Label20"},
                                                                 {Label21, "Label21"},
                                                                 {Label22, "Label22"},
                                                                 {Label23, "Label23"},
                                                                 {Label28, "Label28"},
                                                                 {Edit1, "Edit1"},
                                                                 {ComboBox1, "ComboBox1"},
                                                                 {Button1, "Button1"},
                                                                 {GroupBox1, "GroupBox1"},
                                                                 {Label3, "Label3"},
                                                                 {Label24, "Label24"},
                                                                 {RadioButton1, "RadioButton1"},
                                                                 {RadioButton2, "RadioButton2"},
                                                                 {SpinEdit2, "SpinEdit2"},
                                                                 {SpinEdit1, "SpinEdit1"},
                                                                 {Memo1, "Memo1"},
                                                                 {ComboBox2, "ComboBox2"},
                                                                 {ComboBox3, "ComboBox3"},
                                                                 {Button2, "Button2"},
                                                                 {SpinEdit3, "SpinEdit3"}})
        widget->setObjectName(QString::fromLatin1(name));
}

void TForm1::CreateMenu() {
    File1 = Named(menuBar()->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)")), "File1");
    Save1 = Named(File1->addAction(QStringLiteral("保存(&S)")), "Save1");
    Save1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    N1 = Named(File1->addSeparator(), "N1");
    // While Save1 is greyed by a run its key still gets an answer.
    saveRefused_ = new QShortcut(Save1->shortcut(), this);
    saveRefused_->setContext(Qt::WindowShortcut);
    saveRefused_->setEnabled(false);
    Exit1 = Named(File1->addAction(QStringLiteral("終了(&X)")), "Exit1");
    Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    // F5 starts as it runs or refreshes in most programs; Shift+F5 stops, as it ends what F5
    // started in the development tools. Esc stops nothing: a reflex Esc must not cut short a
    // run of hours.
    Measure1 = Named(menuBar()->addMenu(QStringLiteral("測定(&M)")), "Measure1");
    Start1 = Named(Measure1->addAction(QStringLiteral("測定開始(&S)")), "Start1");
    Start1->setShortcut(QKeySequence(Qt::Key_F5));
    Stop1 = Named(Measure1->addAction(QStringLiteral("測定中止(&T)")), "Stop1");
    Stop1->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5));

    View1 = Named(menuBar()->addMenu(QStringLiteral("表示(&V)")), "View1");
    Graph1 = Named(View1->addAction(QStringLiteral("グラフ(&G)")), "Graph1");
    Graph1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    Graph1->setShortcutContext(Qt::WindowShortcut);
    History1 = Named(View1->addAction(QStringLiteral("測定履歴(&R)...")), "History1");

    Settings1 = Named(menuBar()->addMenu(QStringLiteral("設定(&O)")), "Settings1");
    Ports1 = Named(Settings1->addAction(QStringLiteral("ポートの設定(&P)...")), "Ports1");
    AutoSave1 = Named(Settings1->addAction(QStringLiteral("自動保存(&A)...")), "AutoSave1");
    Settings1->addSeparator();
    Defaults1 = Named(Settings1->addAction(QStringLiteral("初期設定に戻す(&R)")), "Defaults1");

    Help1 = Named(menuBar()->addMenu(QStringLiteral("ﾍﾙﾌﾟ(&H)")), "Help1");
    About1 = Named(Help1->addAction(QStringLiteral("TORVEXのﾍﾙﾌﾟ(&H)")), "About1");
    // F1 works anywhere in the window, also while the menu is closed.
    About1->setShortcut(QKeySequence(Qt::Key_F1));
    About1->setShortcutContext(Qt::WindowShortcut);
    About2 = Named(Help1->addAction(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報(&A)")), "About2");
}

void TForm1::SetTabOrder() {
    // The group box's controls take its place in the window's order.
    // The stop button follows the start button, so that Tab reaches it at once during a run.
    const QWidget* order[] = {Button1,   Button2, ComboBox1, SpinEdit1, RadioButton1, RadioButton2,
                              SpinEdit2, Edit1,   Memo1,     ComboBox2, ComboBox3,    SpinEdit3};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
    for (QWidget* label : findChildren<QLabel*>())
        label->setFocusPolicy(Qt::NoFocus);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (outerSizeFitted_)
        return;
    outerSizeFitted_ = true;
    // The window is not on the screen yet: a window manager that tells its frame now lets the
    // outer size be right from the first picture.
    const QMargins frame = RequestFrameExtents(windowHandle());
    if (!frame.isNull()) {
        FitOuterSize(frame);
        return;
    }
    FitOuterSizeOnceFramed(20);
}

void TForm1::FitOuterSizeOnceFramed(int attempts) {
    // Without an answer beforehand, the frame is known a little after the window is shown.
    QTimer::singleShot(std::chrono::milliseconds(50), this, [this, attempts] {
        const QWindow* window = windowHandle();
        const QMargins frame = window != nullptr ? window->frameMargins() : QMargins();
        if (!frame.isNull())
            FitOuterSize(frame);
        else if (attempts > 1)
            FitOuterSizeOnceFramed(attempts - 1);
    });
}

void TForm1::FitOuterSize(const QMargins& frame) {
    // The layout gives the outer frame's place and size; the client area goes inside it.
    if (frame.isNull())
        return;
    setGeometry(Scale96(QRect(kMainLeft, kMainTop, kMainWidth, kMainHeight)) - frame);
}
