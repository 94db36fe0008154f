// The main window's layout: its caption, frame and font, where every control sits, the menu
// and the order of the tab key.
#include "app/DigitsReadout.h"
#include "platform/widgets/AppTitle.h"
#include "tests/app/MainFormFixture.h"
#include "tests/support/PaintCounter.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

namespace {

using MainFormStartUp = MainFormTest;

TEST_F(MainFormStartUp, WindowHasItsCaptionFrameAndFont) {
    EXPECT_EQ(form->windowTitle().toStdString(), "TORVEX　Sampling Program");
    // Every box the program shows is captioned with the application's title: the same words.
    EXPECT_EQ(ApplicationTitle().toStdString(), "TORVEX　Sampling Program");
    EXPECT_EQ(form->pos(), QPoint(276, 106));
    EXPECT_EQ(form->size(), QSize(479, 386)); // no frame on the offscreen screen
    EXPECT_EQ(form->font().pixelSize(), 12);
    EXPECT_TRUE(form->font().families().contains(QStringLiteral("ＭＳ Ｐゴシック")));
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
    for (const Row& row : readOuts) {
        EXPECT_EQ(row.control->pos(), row.rect.topLeft())
            << row.control->objectName().toStdString();
        EXPECT_EQ(row.control->width(), row.rect.width())
            << row.control->objectName().toStdString();
    }
    EXPECT_EQ(form->Label20->pos(), QPoint(208, 165));
    EXPECT_EQ(form->Label3->parentWidget(), form->GroupBox1);
    EXPECT_EQ(form->Label3->pos(), QPoint(48, 28));
    EXPECT_EQ(form->Label24->pos(), QPoint(196, 28));
    // Captions fit their design width, condensed where the stand-in font is wider.
    for (const QLabel* caption : {form->Label1, form->Label2, form->Label3, form->Label20}) {
        EXPECT_GE(caption->width(), caption->sizeHint().width());
        EXPECT_EQ(caption->width(), caption->property("designWidth").toInt());
    }
    EXPECT_EQ(form->Label3->geometry().right() < form->SpinEdit2->geometry().left(), true);
}

TEST_F(MainFormStartUp, MenuHasItsItemsAndSaveIsDisabled) {
    const QList<QAction*> top = form->menuBar()->actions();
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
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
    // RadioButton1 is not selected, so Tab passes it by and stops at the selected mode button.
    // The stop button comes right after the start button.
    const QWidget* expected[] = {form->Button2,      form->ComboBox1, form->SpinEdit1,
                                 form->RadioButton2, form->SpinEdit2, form->Edit1,
                                 form->Memo1,        form->ComboBox2, form->ComboBox3,
                                 form->SpinEdit3,    form->Button1};
    for (const QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QWidget* focused = QApplication::focusWidget();
        while (focused != nullptr && focused->parentWidget() != nullptr &&
               focused->focusProxy() == nullptr &&
               qobject_cast<const QComboBox*>(focused) == nullptr &&
               qobject_cast<const TSpinEdit*>(focused->parentWidget()) != nullptr)
            focused = focused->parentWidget();
        if (focused != nullptr &&
            qobject_cast<const QComboBox*>(focused->parentWidget()) != nullptr)
            focused = focused->parentWidget();
        ASSERT_EQ(focused, next) << next->objectName().toStdString() << " expected, got "
                                 << (focused ? focused->objectName().toStdString() : "none");
    }
}

// The count's box reaches under the target beside it (both where the layout puts them); a new
// count repaints its digits and not the target, and the largest count still shows whole.
TEST_F(MainFormStartUp, ANewCountRepaintsOnlyItsOwnDigits) {
    ShowActive();
    form->Label25->setText(QStringLiteral("／ 99990"));
    QApplication::processEvents();
    const PaintCounter count(form->Label22);
    const PaintCounter target(form->Label25);
    for (int n = 1; n <= 20; ++n) {
        form->Label22->setText(QString::number(n * 4999));
        QApplication::processEvents();
    }
    EXPECT_GE(count.paints, 20);
    EXPECT_EQ(target.paints, 0);
    EXPECT_GE(form->Label22->contentsRect().width(),
              form->Label22->fontMetrics().horizontalAdvance(QStringLiteral("99990")));
}

// The count's digits are drawn from layouts made once, pixel for pixel as the label draws
// them: what the screen shows after each new count is what the label's own paint gives.
TEST_F(MainFormStartUp, TheCountIsDrawnAsTheLabelDrawsIt) {
    ShowActive();
    ASSERT_NE(form->CountReadout(), nullptr);
    EXPECT_TRUE(form->CountReadout()->DrawsDigits());
    QLabel* count = form->Label22;
    // The label's own paint, without the read-out: the filter is taken off for it.
    const auto labelsOwn = [&] {
        count->removeEventFilter(form->CountReadout());
        const QImage image = PaintedAnew(count);
        count->installEventFilter(form->CountReadout());
        return image;
    };
    for (const char* text : {"1", "10", "200", "4711", "99990", "12345", "80808", "0"}) {
        count->setText(QString::fromLatin1(text));
        QApplication::processEvents();
        const QImage shown = OnScreen(count);
        ASSERT_FALSE(shown.isNull());
        EXPECT_TRUE(shown == labelsOwn()) << text;
        EXPECT_TRUE(PaintedAnew(count) == labelsOwn()) << text;
    }
    // Text other than digits is the label's to draw.
    count->setText(QStringLiteral("－"));
    QApplication::processEvents();
    EXPECT_TRUE(OnScreen(count) == labelsOwn());
}

// The threads of this process by name.
QStringList ThreadNames() {
    QStringList names;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

// The pane's scroll bar, repainted whenever a run lists a line, is painted on the window's
// thread: Qt's painter hands fills of a hundred rows and more to a pool of threads, which the
// scroll bar's style spares it. It looks as the application's style paints it.
TEST_F(MainFormStartUp, ThePanesScrollBarIsPaintedOnTheWindowsThreadInTheApplicationsLook) {
    ShowActive();
    QScrollBar* bar = form->Memo1->verticalScrollBar();
    ASSERT_GT(bar->height(), 100);
    QImage banded(bar->size(), QImage::Format_ARGB32_Premultiplied);
    banded.fill(Qt::magenta);
    bar->render(&banded);
    EXPECT_FALSE(ThreadNames().contains(QStringLiteral("Thread (pooled)")))
        << ThreadNames().join(u',').toStdString();

    QStyle* own = bar->style();
    bar->setStyle(QApplication::style());
    QImage plain(bar->size(), QImage::Format_ARGB32_Premultiplied);
    plain.fill(Qt::magenta);
    bar->render(&plain);
    bar->setStyle(own);
    EXPECT_TRUE(banded == plain);
}

// Until what the last change asked for, and what that asked for in turn, is done.
void Settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

QRect ThumbOf(const QScrollBar* bar) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        bar);
}

// Once the pane holds many lines a new one moves the thumb by less than a pixel: the scroll bar
// is repainted only when a line moves its thumb, and the screen shows it as a whole paint of it
// would after every line.
TEST_F(MainFormStartUp, ThePanesScrollBarIsRepaintedOnlyWhenItsThumbMoves) {
    ShowActive();
    QScrollBar* bar = form->Memo1->verticalScrollBar();
    for (int n = 1; n <= 40; ++n)
        form->Memo1->appendPlainText(QStringLiteral("%1＝%1").arg(n));
    Settle();
    ASSERT_FALSE(OnScreen(bar).isNull());
    const PaintCounter counter(bar);
    int paints = 0, moves = 0;
    QRect thumb = ThumbOf(bar);
    for (int n = 41; n <= 200; ++n) {
        const int before = counter.paints;
        form->Memo1->appendPlainText(QStringLiteral("%1＝%1").arg(n));
        Settle();
        paints += counter.paints - before;
        moves += ThumbOf(bar) != thumb;
        thumb = ThumbOf(bar);
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_TRUE(OnScreen(bar) == PaintedAnew(bar)) << "after line " << n;
    }
    EXPECT_GT(moves, 0);
    EXPECT_LT(moves, 80);
    // At most one paint besides: the offscreen window's activation may still settle meanwhile.
    EXPECT_GE(paints, moves);
    EXPECT_LE(paints, moves + 1);
}

// The rows of the bar that a paint covers.
class PaintedRows : public QObject {
public:
    explicit PaintedRows(QWidget* widget) { widget->installEventFilter(this); }
    int most = 0;
    bool watching = true;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (watching && event->type() == QEvent::Paint) {
            int rows = 0;
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
                rows += rect.height();
            most = std::max(most, rows);
        }
        return false;
    }
};

// The bar's paint covers it whole: the pane's frame and the window beneath it are not painted
// again each time a line moves the thumb, only the rows that the thumb's ends cross are, and
// the screen still shows the bar as it is.
TEST_F(MainFormStartUp, ThePanesScrollBarIsPaintedWithoutWhatLiesBeneathIt) {
    ShowActive();
    QScrollBar* bar = form->Memo1->verticalScrollBar();
    for (int n = 1; n <= 20; ++n)
        form->Memo1->appendPlainText(QStringLiteral("%1＝%1").arg(n));
    Settle();
    const PaintCounter frame(form->Memo1), window(form->centralWidget());
    PaintedRows painted(bar);
    QRect thumb = ThumbOf(bar);
    int moves = 0;
    for (int n = 21; n <= 60; ++n) {
        form->Memo1->appendPlainText(QStringLiteral("%1＝%1").arg(n));
        Settle();
        moves += ThumbOf(bar) != thumb;
        thumb = ThumbOf(bar);
        painted.watching = false; // a paint of its own
        EXPECT_TRUE(OnScreen(bar) == PaintedAnew(bar)) << "after line " << n;
        painted.watching = true;
    }
    ASSERT_GT(moves, 10);
    EXPECT_TRUE(bar->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(frame.paints, 0);
    EXPECT_EQ(window.paints, 0);
    EXPECT_LT(painted.most, bar->height() / 4);
}

} // namespace
