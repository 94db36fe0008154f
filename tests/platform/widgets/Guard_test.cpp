/*
 * Checks how errors thrown in handlers reach the operator. RunGuarded calls an action at once and
 * tells by its result whether it completed, Guarded wraps one for a signal or timer, and the
 * application catches what escapes from an event handler without either. In GuardTest the messages
 * land in a ScriptedDialogs object; the last test lets the real box appear.
 */
#include "platform/Exceptions.h"
#include "platform/widgets/AppTitle.h"
#include "platform/widgets/Guard.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ScriptedDialogs.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// useScripted is built from dialogs, so it has to be declared after it: members are destroyed in
// reverse order, and the redirection ends before its target goes.
class GuardTest : public QtAppTest {
protected:
    ScriptedDialogs dialogs;
    ScopedGuardDialogs useScripted{dialogs};
};

// An object whose event handling fails, as a handler reached without a guard would.
class FailingObject : public QObject {
public:
    // Only the User event throws; other events take their normal course, so the object can live
    // and die as usual.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User)
            throw EConvertError("'x' は整数ではありません");
        return QObject::event(event);
    }
};

} // namespace

// Texts ending in a letter gain a period, while "Stopped!" is shown as it is. The int row shows
// that even a value that is no exception object is caught, with a fixed text.
TEST_F(GuardTest, ShowsEveryErrorButTheSilentAbort) {
    struct Row {
        std::function<void()> fail;
        std::vector<std::string> shown;
    };
    const Row rows[] = {
        {[] { throw EAbort(); }, {}},
        {[] { throw EConvertError("'abc' は浮動小数点数ではありません"); },
         {"'abc' は浮動小数点数ではありません."}},
        {[] { throw EInOutError(5); }, {"ファイルへのアクセスが拒否されました."}},
        // The fixed message first, the reason on a second line.
        {[] { throw EInOutError(3, "フォルダー /data/runs がありません"); },
         {"不正なファイル名です.\nフォルダー /data/runs がありません."}},
        {[] { throw Exception("Stopped!"); }, {"Stopped!"}},
        {[] { throw std::runtime_error("boom"); }, {"boom."}},
        {[] { throw 42; }, {"予期しないエラーが発生しました."}},
    };
    for (const Row& row : rows) {
        // Cleared for each row, or the errors of the rows before would be compared again.
        dialogs.errors.clear();
        EXPECT_FALSE(RunGuarded(row.fail));
        EXPECT_EQ(dialogs.errors, row.shown);
    }
    EXPECT_TRUE(RunGuarded([] {}));
    EXPECT_TRUE(dialogs.questions.empty() && dialogs.messages.empty());
}

TEST_F(GuardTest, AHandlerStopsAtTheErrorAndTheEventLoopGoesOn) {
    QObject context;
    bool afterThrow = false;
    bool nextHandlerRan = false;
    QTimer::singleShot(0, &context, Guarded([&] {
                           throw EConvertError("'' は浮動小数点数ではありません");
                           afterThrow = true;
                       }));
    QTimer::singleShot(0, &context, Guarded([&] { nextHandlerRan = true; }));
    QEventLoop loop;
    // Queued last: the test relies on zero timers firing in the order they were started, so both
    // handlers have run when the loop quits.
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(afterThrow);
    EXPECT_TRUE(nextHandlerRan);
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{"'' は浮動小数点数ではありません."});
}

TEST_F(GuardTest, AnErrorInANestedLoopEndsOnlyItsOwnHandler) {
    QObject context;
    bool outerFinished = false;
    QTimer::singleShot(0, &context, Guarded([&] {
                           // The two failing handlers run inside this nested loop, while the outer
                           // handler is still on the stack. Its last line is reached only if
                           // neither error passes through exec. EAbort leaves no message, so
                           // "inner." is the only one.
                           QEventLoop nested;
                           QTimer::singleShot(0, &context, Guarded([] { throw EAbort(); }));
                           QTimer::singleShot(0, &context,
                                              Guarded([] { throw std::runtime_error("inner"); }));
                           QTimer::singleShot(0, &nested, &QEventLoop::quit);
                           nested.exec();
                           outerFinished = true;
                       }));
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(outerFinished);
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{"inner."});
}

TEST_F(GuardTest, PassesTheSignalsArgumentsOnlyToHandlersThatTakeThem) {
    QLineEdit edit;
    QString seen;
    int plainCalls = 0;
    QObject::connect(&edit, &QLineEdit::textChanged,
                     Guarded([&](const QString& text) { seen = text; }));
    // textChanged carries a QString, which this handler does not take; Guarded has to accept both
    // shapes.
    QObject::connect(&edit, &QLineEdit::textChanged, Guarded([&] { ++plainCalls; }));
    edit.setText("COM3");
    EXPECT_EQ(seen, "COM3");
    EXPECT_EQ(plainCalls, 1);
}

TEST_F(GuardTest, TheApplicationCatchesWhatEscapesAnUnguardedHandler) {
    FailingObject failing;
    // A posted event belongs to Qt, which deletes it, so it comes from the heap. The one sent
    // directly below stays the caller's and can live on the stack.
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    QEvent direct(QEvent::User);
    // An event whose handler threw counts as not handled. The two messages below are one for the
    // posted event and one for this.
    EXPECT_FALSE(QCoreApplication::sendEvent(&failing, &direct));
    EXPECT_EQ(dialogs.errors, std::vector<std::string>(2, "'x' は整数ではありません."));
}

TEST(GuardErrorBox, IsAStopBoxCaptionedWithTheApplicationTitle) {
    TestApp();
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Set up before the error is raised, because RunGuarded does not return until the box is
    // closed.
    WhenModalShown([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_FALSE(RunGuarded([] { throw EInOutError(32); }));
    EXPECT_EQ(caption, ApplicationTitle());
    // The text ends in a bracket, and no period is added to it.
    EXPECT_EQ(text, "I/O エラー (32)");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::Ok);
}
