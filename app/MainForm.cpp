#include "app/MainForm.h"

#include "app/About.h"
#include "app/HelpViewer.h"
#include "app/PlotWindow.h"
#include "app/PortDialog.h"
#include "app/WindowKeys.h"
#include "comm/CommX.h"
#include "measurement/CommXPort.h"
#include "measurement/InstrumentLine.h"
#include "platform/Exceptions.h"
#include "platform/SignalNotifier.h"
#include "platform/widgets/AppTitle.h"
#include "platform/widgets/Forms.h"
#include "platform/widgets/FrameExtents.h"
#include "platform/widgets/Guard.h"
#include "platform/widgets/SpinEdit.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <utility>

namespace {

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

std::string Utf8(const QString& text) {
    return text.toStdString();
}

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

// Caption labels keep their design width; a caption the stand-in font makes wider is condensed.
void FitCaption(QLabel* label) {
    const int width = label->property("designWidth").toInt();
    label->setFont(CondensedToFit(label->parentWidget()->font(), label->text(), width));
    label->resize(std::max(width, label->sizeHint().width()), label->height());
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

// Runs `handler` on every change of the box's text, typed or chosen from the list, and when
// the item already shown is chosen again.
template <class F> void OnComboChange(QComboBox* box, QObject* context, F handler) {
    // Typing and editing by the operator; a choice sets the text by program and is caught below.
    QObject::connect(box->lineEdit(), &QLineEdit::textEdited, context, Guarded(handler));
    QObject::connect(box, &QComboBox::activated, context, Guarded(handler));
}

} // namespace

TForm1::TForm1(OperatorDialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), settingsHandlers_(Settings, *this) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8(kMainCaption));
    // The program's boxes are captioned as its window, not with the executable's file name.
    SetApplicationTitle(windowTitle());
    ApplyFormFont(this);
    CreateControls();
    CreateMenu();
    SetTabOrder();

    liveTimer_ = new QTimer(this);
    liveTimer_->setSingleShot(true);
    connect(liveTimer_, &QTimer::timeout, this, [this] { ScheduleLive(); });

    // The graph window is made when it is first shown or a run begins.

    CommX1 = new TCommX(this);
    port_ = std::make_unique<CommXPort>(*CommX1);
    saveCommand_ = std::make_unique<SaveCommand>(
        dialogs_, Run, Settings,
        [this] {
            return SaveWindowValues{SpinEdit2->Value(), RadioButton1->isChecked(),
                                    Utf8(ComboBox1->currentText()), Utf8(ComboBox3->currentText())};
        },
        [this] { CommX1->Close(); });
    saveCommand_->SetProgress([this](int32_t, int32_t) { PumpDuringSave(); });
    RunView& view = *this;
    run_ = std::make_unique<MeasurementRun>(Settings, Run, *port_, view, dialogs_,
                                            [this] { return Save1Click(); });
    SetUpJournal();

    ConnectHandlers();
    move(Scale96(kMainLeft), Scale96(kMainTop));
    resize(Scale96(kMainWidth), Scale96(kMainHeight));
    RunGuarded([this] { FormCreate(); });
    ShowPortDevice();
    // The first control of the tab order has the focus when the window opens.
    Button1->setFocus();
}

TForm1::~TForm1() = default;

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

void TForm1::ConnectHandlers() {
    connect(SpinEdit1, &TSpinEdit::Change, this,
            Guarded([this] { settingsHandlers_.SpinEdit1Change(); }));
    connect(SpinEdit2, &TSpinEdit::Change, this,
            Guarded([this] { settingsHandlers_.SpinEdit2Change(); }));
    OnComboChange(ComboBox1, this, [this] { settingsHandlers_.ComboBox1Change(); });
    OnComboChange(ComboBox3, this, [this] { settingsHandlers_.ComboBox3Change(); });
    OnComboChange(ComboBox2, this, [this] {
        ComboBox2Change();
        ShowPortDevice();
    });
    // Only the selected mode button is a tab stop; the arrow keys move between the two.
    for (QRadioButton* button : {RadioButton1, RadioButton2})
        connect(button, &QRadioButton::toggled, button, [button](bool checked) {
            button->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        });
    RadioButton1->setFocusPolicy(Qt::ClickFocus);
    // Selecting the mode that is already selected runs nothing.
    connect(RadioButton1, &QRadioButton::toggled, this, Guarded([this](bool checked) {
                if (checked)
                    settingsHandlers_.RadioButton1Click();
            }));
    connect(RadioButton2, &QRadioButton::toggled, this, Guarded([this](bool checked) {
                if (checked)
                    settingsHandlers_.RadioButton2Click();
            }));

    connect(Button1, &QPushButton::clicked, this, [this] {
        RunGuarded([this] { Button1Click(); });
        ResumePendingClose();
    });
    connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
    // The menu and its keys press the buttons, so that a run starts and stops exactly as by mouse.
    connect(Start1, &QAction::triggered, Button1, [this] { Button1->click(); });
    connect(Stop1, &QAction::triggered, Button2, [this] { Button2->click(); });
    connect(Save1, &QAction::triggered, this, Guarded([this] {
                const FocusReturn back;
                Save1Click();
            }));
    connect(saveRefused_, &QShortcut::activated, this, Guarded([this] { RefuseSaveDuringRun(); }));
    connect(Exit1, &QAction::triggered, this, Guarded([this] { Exit1Click(); }));
    connect(Graph1, &QAction::triggered, this, Guarded([this] { Graph1Click(); }));
    connect(Ports1, &QAction::triggered, this, Guarded([this] {
                const FocusReturn back;
                Ports1Click();
            }));
    connect(AutoSave1, &QAction::triggered, this, Guarded([this] {
                const FocusReturn back;
                AutoSave1Click();
            }));
    connect(Defaults1, &QAction::triggered, this, Guarded([this] { Defaults1Click(); }));
    connect(History1, &QAction::triggered, this, Guarded([this] { History1Click(); }));
    connect(About1, &QAction::triggered, this, Guarded([this] { Help2Click(); }));
    connect(About2, &QAction::triggered, this, Guarded([this] { ShowAboutBox(); }));
}

void TForm1::FormCreate() {
    Save1->setEnabled(false);
    Run.NoRunYet = true;
    Run.Measuring = false;
    Run.DataSaved = true;
    {
        // Setting the text by program is not an operator's change of port.
        const QSignalBlocker blocker(ComboBox2);
        ComboBox2->setEditText(QStringLiteral("COM1"));
    }
    Button1->setVisible(true);
    ConfigureInstrumentLine(*CommX1);
    // The settings defaults, the four read-outs and the conversion code.
    settingsHandlers_.FormCreate();
    Memo1->clear();
    Button1->setText(QStringLiteral("測定開始"));
}

void TForm1::ComboBox2Change() {
    CommX1->Close();
    CommX1->SetPortNo(PortNumberOfText(Utf8(ComboBox2->currentText())));
}

void TForm1::Button1Click() {
    // A second press during a run returns at once and must leave the graph's run alone.
    if (RunInProgress()) {
        run_->Button1Click();
        return;
    }
    // A run that ends without data, by an error or a cancelled save gives the graph back the
    // last run with data.
    struct CancelOpenPlotRun {
        TForm1& form;
        ~CancelOpenPlotRun() {
            if (form.plotRunOpen_) {
                form.plotRunOpen_ = false;
                form.PlotWindow1->CancelRun();
            }
        }
    } cancelOpenPlotRun{*this};
    struct EndReceiving {
        TForm1& form;
        ~EndReceiving() {
            if (!form.receiving_)
                return; // ended at the question: nothing was greyed
            form.receiving_ = false;
            form.saveRefused_->setEnabled(false);
            form.Save1->setEnabled(form.saveAfterRun_);
        }
    } endReceiving{*this};
    endedWithData_ = false;
    try {
        run_->Button1Click();
    } catch (const ECommOpenError& error) {
        // Under the component's message, the device and why, as torvex-run tells them.
        throw ECommError(PortOpenErrorText(error, PortStateText));
    }
    if (std::exchange(endedWithData_, false))
        AutoSaveLastRun();
}

void TForm1::Button2Click() {
    run_->Button2Click();
}

bool TForm1::RefuseSaveDuringRun() {
    if (!receiving_)
        return false;
    dialogs_.ShowMessage("測定中は保存できません\r\n測定が終わってから保存してください");
    return true;
}

void TForm1::ShowSavedFile(const std::string& dataFile) {
    QString caption = QString::fromUtf8(kMainCaption);
    if (!dataFile.empty()) {
        const QFileInfo file(Text(dataFile));
        caption += QStringLiteral(" - ") + file.fileName() + QStringLiteral(" (") +
                   QDir::toNativeSeparators(file.absolutePath()) + QStringLiteral(")");
    }
    setWindowTitle(caption);
}

bool TForm1::Save1Click() {
    // The last run has been saved or discarded before this run began.
    if (RefuseSaveDuringRun())
        return false;
    bool saved = false;
    AsSave([&] { saved = saveCommand_->Save1Click(); });
    // The graph's exports of this run are proposed beside its data file from now on.
    if (saved && PlotWindow1 != nullptr)
        PlotWindow1->SetDataFile(lastRunStarted_,
                                 QFileInfo(Text(SaveDialogFileName())).absoluteFilePath());
    return saved;
}

void TForm1::Exit1Click() {
    saveCommand_->Exit1Click();
    close();
}

bool TForm1::FormCloseQuery() {
    bool canClose = false;
    AsSave([&] { canClose = saveCommand_->FormCloseQuery(); });
    return canClose;
}

void TForm1::Help2Click() {
    ShowHelpContents(this);
}

void TForm1::ShowAboutBox() {
    ExecuteAboutBox();
}

TPlotWindow* TForm1::Graph() {
    if (PlotWindow1 != nullptr)
        return PlotWindow1;
    PlotWindow1 = new TPlotWindow(this);
    PlotWindow1->setObjectName(QStringLiteral("PlotWindow1"));
    // The graph never keeps the program running once the main window has closed.
    PlotWindow1->setAttribute(Qt::WA_QuitOnClose, false);
    AddWindowKeys(PlotWindow1, this);
    // Start and stop answer their keys also while the operator watches the graph.
    PlotWindow1->addActions({Start1, Stop1});
    if (!graphGeometry_.isEmpty())
        PlotWindow1->RestorePlacement(graphGeometry_);
    return PlotWindow1;
}

void TForm1::Graph1Click() {
    Graph()->ShowBeside(frameGeometry());
}

void TForm1::Ports1Click() {
    const std::string own = CommX1->Handle() != 0xFFFFFFFFu
                                ? ComDevicePath("COM" + std::to_string(CommX1->PortNo()))
                                : std::string();
    if (ExecutePortDialog(this, own)) {
        // The chosen COM name may stand for another device now; the next run opens it.
        CommX1->Close();
        ShowPortDevice();
    }
}

void TForm1::Defaults1Click() {
    if (dialogs_.Ask("初期設定", "設定を起動したときの状態に戻しますか？", DialogButtons::YesNo) !=
        DialogResult::Yes)
        return;
    ForgetRememberedSettings();
    // An open graph stays where the operator has it; a closed one opens beside again.
    if (PlotWindow1 == nullptr)
        graphGeometry_.clear();
    else if (!PlotWindow1->isVisible())
        PlotWindow1->ForgetPlacement();
    Restore(RememberedSettings{});
    SettingsOnFile();
}

RememberedSettings TForm1::Remembered() const {
    RememberedSettings settings;
    settings.port = Utf8(ComboBox2->currentText());
    settings.microsecond = RadioButton1->isChecked();
    settings.interval = SpinEdit2->Value();
    settings.count = SpinEdit1->Value();
    settings.speed = Utf8(ComboBox1->currentText());
    settings.conversion = Utf8(ComboBox3->currentText());
    settings.correction = SpinEdit3->Value();
    const std::filesystem::path file = SaveDialogFileName();
    if (file.is_absolute()) {
        settings.saveFolder = file.parent_path().string();
        settings.saveName = file.filename().string();
    } else {
        settings.saveName = file.string();
    }
    if (PlotWindow1 == nullptr)
        settings.graphGeometry = graphGeometry_;
    else if (PlotWindow1->HasPlacement())
        settings.graphGeometry = PlotWindow1->saveGeometry();
    const bool graphShown = PlotWindow1 != nullptr && PlotWindow1->isVisible();
    settings.graphOpen = isVisible() ? graphShown : graphShownAtClose_;
    return settings;
}

void TForm1::Restore(const RememberedSettings& settings) {
    // As the operator would set them: the mode first, since entering a mode resets the interval.
    const auto setCombo = [](QComboBox* box, const std::string& text, auto handler) {
        if (box->currentText() == Text(text))
            return;
        box->setEditText(Text(text));
        RunGuarded(handler);
    };
    setCombo(ComboBox2, settings.port, [this] { ComboBox2Change(); });
    if (settings.microsecond != RadioButton1->isChecked())
        (settings.microsecond ? RadioButton1 : RadioButton2)->setChecked(true);
    SpinEdit2->SetValue(settings.interval);
    SpinEdit1->SetValue(settings.count);
    // A remembered speed that the window cannot work with is the start-up one, without a box.
    if (ComboBox1->currentText() != Text(settings.speed)) {
        ComboBox1->setEditText(Text(settings.speed));
        try {
            settingsHandlers_.ComboBox1Change();
        } catch (const Exception&) {
            ComboBox1->setEditText(Text(RememberedSettings{}.speed));
            RunGuarded([this] { settingsHandlers_.ComboBox1Change(); });
        }
    }
    setCombo(ComboBox3, settings.conversion, [this] { settingsHandlers_.ComboBox3Change(); });
    SpinEdit3->SetValue(settings.correction);
    SetSaveDialogFileName(
        settings.saveFolder.empty()
            ? settings.saveName
            : (std::filesystem::path(settings.saveFolder) / settings.saveName).string());
    if (PlotWindow1 != nullptr)
        PlotWindow1->RestorePlacement(settings.graphGeometry);
    else
        graphGeometry_ = settings.graphGeometry;
    if (settings.graphOpen)
        QTimer::singleShot(0, this, Guarded([this] { Graph1Click(); }));
    ShowPortDevice();
}

void TForm1::ShowPortDevice() {
    ComboBox2->setToolTip(Text(PortToolTip(Utf8(ComboBox2->currentText()))));
}

bool TForm1::RunInProgress() const {
    return run_->RunInProgress();
}

const std::string& TForm1::SaveDialogFileName() const {
    return saveCommand_->DialogFileName();
}

void TForm1::SetSaveDialogFileName(std::string name) {
    saveCommand_->SetDialogFileName(std::move(name));
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A run or a save is under way further down the stack: end the run with what it has,
    // and ask the close question once that has returned, so no data is lost or freed in use.
    if (RunInProgress() || savesInProgress_ > 0) {
        event->ignore();
        closePending_ = true;
        if (RunInProgress())
            RunGuarded([this] { run_->RequestStop(); });
        return;
    }
    closePending_ = false;
    bool canClose = false;
    RunGuarded([&] { canClose = FormCloseQuery(); });
    if (canClose) {
        // Closing hides the graph window with this one; what the operator left is remembered.
        graphShownAtClose_ = PlotWindow1 != nullptr && PlotWindow1->isVisible();
        journal_->Closed();
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm1::EndSession(int signal) {
    if (endingSignal_ != 0)
        return;
    endingSignal_ = signal;
    // Only a run that is receiving: the question before a run ends with the event loops.
    if (RunInProgress() && Run.Measuring)
        RunGuarded([this] { run_->RequestStop(); });
    // The run's loop ends by the stop; the dialogs shown end with their event loops.
    QCoreApplication::exit(SignalNotifier::ExitStatus(signal));
}

void TForm1::ResumePendingClose() {
    if (!closePending_ || RunInProgress() || savesInProgress_ > 0)
        return;
    QTimer::singleShot(0, this, [this] {
        if (closePending_ && isVisible())
            close();
    });
}

void TForm1::PumpDuringSave() {
    // Painting and timers go on; the operator's input waits until the save has ended.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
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

// SettingsControls

int32_t TForm1::CountValue() const {
    return SpinEdit1->Value();
}

void TForm1::SetCountMaximum(int32_t maximum) {
    SpinEdit1->SetMaxValue(maximum);
}

int32_t TForm1::IntervalValue() const {
    return SpinEdit2->Value();
}

void TForm1::SetIntervalMaximum(int32_t maximum) {
    SpinEdit2->SetMaxValue(maximum);
}

void TForm1::SetIntervalMinimum(int32_t minimum) {
    SpinEdit2->SetMinValue(minimum);
}

void TForm1::SetIntervalValue(int32_t value) {
    // The box's change signal runs SpinEdit2Change at once, inside its own guard.
    SpinEdit2->SetValue(value);
}

bool TForm1::MicrosecondSelected() const {
    return RadioButton1->isChecked();
}

std::string TForm1::SpeedText() const {
    return Utf8(ComboBox1->currentText());
}

std::string TForm1::ConversionText() const {
    return Utf8(ComboBox3->currentText());
}

void TForm1::SetCaption(SettingsCaption label, const std::string& text) {
    switch (label) {
    case SettingsCaption::Label2:
        Label2->setText(Text(text));
        FitCaption(Label2);
        break;
    case SettingsCaption::Label3:
        Label3->setText(Text(text));
        FitCaption(Label3);
        break;
    case SettingsCaption::Label24:
        Label24->setText(Text(text));
        FitCaption(Label24);
        break;
    case SettingsCaption::Label8:
        Label8->setText(Text(text));
        break;
    case SettingsCaption::Label13:
        Label13->setText(Text(text));
        break;
    case SettingsCaption::Label14:
        Label14->setText(Text(text));
        break;
    case SettingsCaption::Label19:
        Label19->setText(Text(text));
        break;
    }
}

// RunView

// The loop tells the count on every pass of its waits and every value as it arrives; the
// window shows them together at most once every LiveUpdates::MinGap.
void TForm1::ShowCount(int32_t number) {
    live_.Count(number);
    ScheduleLive();
}

void TForm1::ValueStored(int32_t, double value) {
    live_.Value(value);
    ScheduleLive();
}

void TForm1::ListLine(const std::string& line) {
    // A line ends at its carriage return, as the pane shows it.
    std::string shown = line;
    while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n'))
        shown.pop_back();
    live_.Line(std::move(shown));
    ScheduleLive();
}

void TForm1::SetLiveClock(std::function<LiveUpdates::Clock::time_point()> clock) {
    liveClock_ = std::move(clock);
}

void TForm1::ScheduleLive() {
    const LiveUpdates::Clock::time_point now = liveClock_();
    if (live_.Due(now)) {
        ShowLive(now);
        return;
    }
    if (live_.Pending() && !liveTimer_->isActive())
        liveTimer_->start(std::max(live_.WaitFrom(now), std::chrono::milliseconds(1)));
}

void TForm1::FlushLive() {
    liveTimer_->stop();
    if (live_.Pending())
        ShowLive(liveClock_());
}

void TForm1::ShowLive(LiveUpdates::Clock::time_point now) {
    liveTimer_->stop();
    LiveUpdates::Batch batch = live_.Take(now);
    if (batch.Count) {
        ++countUpdates_;
        Label22->setText(QString::number(*batch.Count));
    }
    if (!batch.Lines.empty()) {
        QString lines;
        for (const std::string& line : batch.Lines) {
            if (!lines.isEmpty())
                lines += QLatin1Char('\n');
            lines += Text(line);
        }
        Memo1->appendPlainText(lines);
    }
    if (!batch.Values.empty()) {
        Graph()->AppendValues(batch.Values);
        // The count shows 1 while the first value is awaited; the progress counts values.
        progressCount_ += static_cast<int32_t>(batch.Values.size());
        ShowProgress();
    }
}

void TForm1::RunEnded(const RunOutcome&) {
    FlushLive();
    EndProgress();
}

void TForm1::ShowCommand(const std::string& text) {
    Label8->setText(Text(text));
}

void TForm1::SetStartCaption(const std::string& caption) {
    Button1->setText(Text(caption));
}

void TForm1::ClearResults() {
    // The results are cleared as the run begins, with the settings it is started with; the
    // pitch is left to the axis so that a speed that is no number does not stop the run.
    PlotAxis axis = PlotAxisFor(Settings.ModeLetter, Settings.IntervalText, Settings.SpeedText, "",
                                Settings.ConvCode);
    axis.PlannedCount = PlanRun(Settings, CommX1->BitRate()).Target;
    Graph()->BeginRun(axis,
                      PlotRunInfo{{}, PlotSettingsText(Settings), {}, Edit1->text().trimmed()});
    plotRunOpen_ = true;
    // From here on the last run is the one being received: nothing is saved until it has ended.
    receiving_ = true;
    ShowSavedFile({});
    saveAfterRun_ = Save1->isEnabled();
    Save1->setEnabled(false);
    saveRefused_->setEnabled(true);
    liveTimer_->stop();
    live_.Reset();
    BeginProgress();
    runNote_ = Edit1->text().trimmed().toStdString();
    Memo1->clear();
    Label16->clear();
    Label17->clear();
    Label22->clear();
}

void TForm1::ShowStatistics(const std::string& meanText, const std::string& stdDevText) {
    // The pane, the count and the graph hold every value before the statistics join them.
    FlushLive();
    Label16->setText(Text(meanText));
    Label17->setText(Text(stdDevText));
    // Shown only once the run's values are committed; the numbers keep every digit.
    const Statistics statistics = ComputeStatistics(Run.Samples, Run.SampleCount);
    plotRunOpen_ = false;
    Graph()->EndRun(statistics.Mean, statistics.StdDev);
    lastRunStarted_ = Graph()->RunInfo().Started;
    endedWithData_ = true;
}

void TForm1::EnableSave() {
    saveAfterRun_ = true;
    if (!receiving_)
        Save1->setEnabled(true);
}

int32_t TForm1::Correction() {
    return SpinEdit3->Value();
}
