/*
 * Drives the operator's question, message, error and save dialogs as an operator would, with keys
 * and clicks, and checks how they look and what they answer. A modal call blocks until its dialog
 * closes, so each test first hands WhenModalShown the steps to take, then makes the call, and
 * compares afterwards what the steps recorded in local variables. The steps must end by closing
 * the dialog, or the call would not return.
 */
#include "platform/ShownText.h"
#include "platform/widgets/AppTitle.h"
#include "platform/widgets/QtOperatorDialogs.h"
#include "tests/support/QtTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// A copy of what a box showed, for the checks made after the call has returned and the box can no
// longer be asked.
struct ShownBox {
    QString objectName, caption, text;
    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QWidget* parent = nullptr;
    bool centredOnScreen = false;
    Qt::TextFormat format = Qt::AutoText;
};

ShownBox Capture(QMessageBox* box) {
    ShownBox shown;
    shown.objectName = box->objectName();
    shown.caption = box->windowTitle();
    shown.text = box->text();
    shown.icon = box->icon();
    shown.buttons = box->standardButtons();
    shown.defaultButton = box->standardButton(box->defaultButton());
    shown.parent = box->parentWidget();
    // Two pixels of slack, across and down together, for the rounding when an odd size is halved.
    shown.centredOnScreen =
        (box->geometry().center() - box->screen()->geometry().center()).manhattanLength() <= 2;
    shown.format = box->textFormat();
    return shown;
}

// The dialogs are given the address of owner, so owner is declared first and outlives them. It is
// shown, as a main window would be when it asks something.
class DialogsTest : public QtAppTest {
protected:
    DialogsTest() {
        owner.resize(400, 300);
        owner.show();
    }
    QWidget owner;
    QtOperatorDialogs dialogs{&owner};
};

} // namespace

TEST_F(DialogsTest, AYesNoQuestionHasNoIconAndYesAsDefaultOwnedByTheMainWindow) {
    ShownBox shown;
    WhenModalShown([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        shown = Capture(box);
        // Return goes to the box and not to a button, so the answer Yes comes from the default
        // button.
        QTest::keyClick(box, Qt::Key_Return);
    });
    const DialogResult answer = dialogs.Ask(
        "保存確認", "測定されたデータが保存されていません\r\n保存しますか？", DialogButtons::YesNo);
    EXPECT_EQ(answer, DialogResult::Yes);
    EXPECT_EQ(shown.objectName, kQuestionBoxName);
    EXPECT_EQ(shown.caption, "保存確認");
    // The CR LF of the message has become a single line feed.
    EXPECT_EQ(shown.text, "測定されたデータが保存されていません\n保存しますか？");
    EXPECT_EQ(shown.icon, QMessageBox::NoIcon);
    EXPECT_EQ(shown.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(shown.defaultButton, QMessageBox::Yes);
    EXPECT_EQ(shown.parent, &owner);
}

TEST_F(DialogsTest, AYesNoQuestionIgnoresEscAndTheCloseBox) {
    bool stillShown = false;
    WhenModalShown([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // With only Yes and No there is no answer that Esc could stand for. The box has to survive
        // both this key and close(), and an explicit No then ends it.
        QTest::keyClick(box, Qt::Key_Escape);
        box->close();
        // Read before the click below, which closes the box in any case.
        stillShown = box->isVisible();
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(dialogs.Ask("拡張子の確認", "x", DialogButtons::YesNo), DialogResult::No);
    EXPECT_TRUE(stillShown);
}

TEST_F(DialogsTest, AYesNoCancelQuestionTakesEscAsCancel) {
    ShownBox shown;
    WhenModalShown([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        shown = Capture(box);
        // With a Cancel button present, Esc has a meaning and returns Cancel, though Yes is the
        // default.
        QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_EQ(dialogs.Ask("終了確認", "x", DialogButtons::YesNoCancel), DialogResult::Cancel);
    EXPECT_EQ(shown.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(shown.defaultButton, QMessageBox::Yes);
    EXPECT_EQ(shown.icon, QMessageBox::NoIcon);

    // Capturing another box shows that No is told apart from Cancel when both are offered.
    WhenModalShown([](QWidget* modal) {
        qobject_cast<QMessageBox*>(modal)->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(dialogs.Ask("終了確認", "x", DialogButtons::YesNoCancel), DialogResult::No);
}

TEST_F(DialogsTest, QuestionButtonsReadInJapaneseAndTheirLettersPressThem) {
    QStringList texts;
    WhenModalShown([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        for (const auto which : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
            texts << box->button(which)->text();
        // The letter is pressed without Alt, as in a Windows message box.
        QTest::keyClick(box, Qt::Key_N);
    });
    EXPECT_EQ(dialogs.Ask("終了確認", "x", DialogButtons::YesNoCancel), DialogResult::No);
    // The letter after & is the one that presses the button. Cancel has none; Esc serves it.
    EXPECT_EQ(texts, (QStringList{"はい(&Y)", "いいえ(&N)", "キャンセル"}));

    WhenModalShown([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Y); });
    EXPECT_EQ(dialogs.Ask("保存確認", "x", DialogButtons::YesNo), DialogResult::Yes);

    QString ok;
    WhenModalShown([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ok = box->button(QMessageBox::Ok)->text();
        QTest::keyClick(box, Qt::Key_Return);
    });
    dialogs.ShowError("x");
    EXPECT_EQ(ok, "OK");
}

TEST_F(DialogsTest, ThePlainMessageDialogIsCentredAndClosedByEnterOrEsc) {
    // With a single OK button both keys close the box, and the loop checks each on a box of its
    // own.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        ShownBox shown;
        bool closed = false;
        WhenModalShown([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            shown = Capture(box);
            QTest::keyClick(box, key);
            closed = !box->isVisible();
            // If the key did not close the box, this click does, so that the test fails at the
            // check below instead of hanging in the modal call.
            if (!closed)
                box->button(QMessageBox::Ok)->click();
        });
        dialogs.ShowMessage("データを受信できませんでした");
        EXPECT_TRUE(closed) << key;
        EXPECT_EQ(shown.objectName, kMessageDialogName);
        EXPECT_EQ(shown.caption, ApplicationTitle());
        EXPECT_EQ(shown.text, "データを受信できませんでした"); // no period rule here
        EXPECT_EQ(shown.icon, QMessageBox::NoIcon);
        EXPECT_EQ(shown.buttons, QMessageBox::Ok);
        // Without a parent the box is placed on the screen and not over the main window.
        EXPECT_EQ(shown.parent, nullptr);
        EXPECT_TRUE(shown.centredOnScreen);
    }
}

// Left to Qt::AutoText, a message holding <b> could be taken for rich text and lose its tags. The
// plain format keeps them readable, which matters because messages quote what was typed or
// received.
TEST_F(DialogsTest, TheErrorBoxAppliesThePeriodRuleAndShowsMarkupAsText) {
    ShownBox shown;
    WhenModalShown([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        shown = Capture(box);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    dialogs.ShowError("'<b>1</b>' は整数ではありません");
    EXPECT_EQ(shown.objectName, kErrorBoxName);
    EXPECT_EQ(shown.caption, ApplicationTitle());
    EXPECT_EQ(shown.text, "'<b>1</b>' は整数ではありません.");
    EXPECT_EQ(shown.format, Qt::PlainText);
    EXPECT_EQ(shown.icon, QMessageBox::Critical);
    EXPECT_EQ(shown.buttons, QMessageBox::Ok);
}

TEST_F(DialogsTest, TheErrorBoxWritesOutTheInstrumentsBytesAndCutsALongField) {
    // Shows one message and returns the text the box had, closing it with Esc so that the next
    // call can follow.
    const auto shownText = [this](const std::string& message) {
        QString text;
        WhenModalShown([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            text = box->text();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        dialogs.ShowError(message);
        return text;
    };
    // The literal is split after \x06 because the digits 1411 would otherwise be read as part of
    // the escape. Control bytes, and the byte FF, which cannot occur in UTF-8, come out as four
    // visible characters each: the single byte 1B becomes \x1b.
    EXPECT_EQ(shownText("'\x06"
                        "1411.68\x1b[2J\xff' は浮動小数点数ではありません"),
              "'\\x061411.68\\x1b[2J\\xff' は浮動小数点数ではありません.");
    // The message's own line breaks stay.
    EXPECT_EQ(shownText("ポートをオープンできませんでした.\r\n/dev/ttyS9: 見つかりません"),
              "ポートをオープンできませんでした.\n/dev/ttyS9: 見つかりません.");
    // 1 << 20 is 1048576 sevens, and the x makes 1048577 bytes, the total that the text names.
    // Only the first kQuotedFieldLimit of them are shown, so the x at the end is not seen.
    EXPECT_EQ(
        shownText(QuotedField(std::string(1 << 20, '7') + "x") + " は浮動小数点数ではありません"),
        QString::fromStdString("'" + std::string(kQuotedFieldLimit, '7') +
                               "…'（全 1048577 バイト） は浮動小数点数ではありません."));
}

TEST_F(DialogsTest, TheSaveDialogOffersTheNameShowsOneCsvFilterAndNeverAsksItself) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The chosen name has to exist already, or a dialog that asks about overwriting would have no
    // reason to ask.
    QFile existing(folder.filePath("run1.csv"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();

    // Starts as the opposite of what is expected, so that a step that never ran cannot pass the
    // check.
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QFileDialog::Options options;
    QStringList filters;
    QString shownFilter, offeredName, suffix, directory;
    bool resizable = false;
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        mode = dialog->acceptMode();
        options = dialog->options();
        filters = dialog->nameFilters();
        // These child names are the ones Qt gives the widgets of its own file dialog; a native
        // dialog would have none of them.
        shownFilter = dialog->findChild<QComboBox*>("fileTypeCombo")->currentText();
        offeredName = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
        suffix = dialog->defaultSuffix();
        directory = dialog->directory().absolutePath();
        resizable = dialog->isSizeGripEnabled() && dialog->minimumSize() != dialog->maximumSize();
        // A bare name is typed, and the dialog completes it with the folder it is showing.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("run1.csv");
        QTest::keyClick(dialog->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
    });
    std::string fileName = folder.filePath("MyData.csv").toStdString();
    ASSERT_TRUE(dialogs.ExecuteSaveDialog(fileName));
    // Accepted at once although run1.csv exists: any further question box would have kept the
    // dialog open.
    EXPECT_EQ(fileName, folder.filePath("run1.csv").toStdString()); // no prompt, no suffix
    EXPECT_EQ(mode, QFileDialog::AcceptSave);
    EXPECT_TRUE(options.testFlag(QFileDialog::DontConfirmOverwrite));
    // The filter lets .std files be seen as well, but the box shows only "*.csv", without the
    // patterns in brackets.
    EXPECT_EQ(filters, QStringList{"*.csv (*.csv *.std)"});
    EXPECT_EQ(shownFilter, "*.csv");
    EXPECT_EQ(offeredName, "MyData.csv");
    EXPECT_EQ(directory, QDir(folder.path()).absolutePath());
    EXPECT_TRUE(suffix.isEmpty());
    EXPECT_TRUE(resizable);
}

// The type column reads in Japanese (Qt's catalogue has no text for it), and the size, type
// and date columns are as wide as what they show.
TEST_F(DialogsTest, TheSaveDialogReadsInJapaneseAndShowsItsColumnsWhole) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // One folder and one file, so that the type column has a text of both sorts.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("測定")));
    QFile existing(folder.filePath("run1.csv"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();

    QString folderType, fileType;
    std::vector<std::pair<int, int>> widthsAndTexts; // column width, width of its widest text
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        auto* model = dialog->findChild<QFileSystemModel*>();
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(model, nullptr);
        ASSERT_NE(view, nullptr);
        const QModelIndex root = model->index(folder.path());
        // The model reads the folder in the background and is empty at first, so its rows can be
        // used only after this wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(root) == 2; }));
        // Which row holds the folder is left open; isDir decides where the type text goes.
        for (int row = 0; row < 2; ++row) {
            const QModelIndex name = model->index(row, 0, root);
            (model->isDir(name) ? folderType : fileType) =
                model->index(row, 2, root).data().toString();
        }
        // The four columns fit the list once the dialog has laid itself out.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            // The right edge of the last column: where it starts plus its width must not pass the
            // visible part of the list.
            return view->header()->sectionViewportPosition(3) + view->header()->sectionSize(3) <=
                   view->viewport()->width();
        }));
        const QFontMetrics metrics(view->font());
        // Column 0, the name, is left out, as it has no promised width. Sizes, types and dates are
        // measured in the view's own font.
        for (int column = 1; column <= 3; ++column) {
            // The heading counts as a text of the column: it can be wider than the entries under
            // it.
            int widest =
                metrics.horizontalAdvance(model->headerData(column, Qt::Horizontal).toString());
            for (int row = 0; row < 2; ++row)
                widest = std::max(widest, metrics.horizontalAdvance(
                                              model->index(row, column, root).data().toString()));
            widthsAndTexts.emplace_back(view->header()->sectionSize(column), widest);
        }
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    std::string fileName = folder.filePath("MyData.csv").toStdString();
    EXPECT_FALSE(dialogs.ExecuteSaveDialog(fileName));
    EXPECT_EQ(folderType.toStdString(), "フォルダー");
    EXPECT_EQ(fileType.toStdString(), "CSV ファイル");
    // Checked first because the loop below would pass without comparing anything if the list were
    // empty.
    ASSERT_EQ(widthsAndTexts.size(), 3u);
    for (const auto& [width, text] : widthsAndTexts)
        EXPECT_GT(width, text);
}

TEST_F(DialogsTest, ASaveDialogWithAnotherExtensionOrCancelledKeepsWhatItShould) {
    QTemporaryDir folder;
    WhenModalShown([&](QWidget* modal) {
        auto* edit = modal->findChild<QLineEdit*>("fileNameEdit");
        // An extension other than .csv is taken as typed, with nothing appended to it.
        edit->setText("run1.txt");
        QTest::keyClick(edit, Qt::Key_Return);
    });
    std::string fileName = folder.filePath("MyData.csv").toStdString();
    ASSERT_TRUE(dialogs.ExecuteSaveDialog(fileName));
    EXPECT_EQ(fileName, folder.filePath("run1.txt").toStdString());

    // The second dialog starts from run1.txt, the name the first one stored, and Esc must leave
    // that variable as it was.
    WhenModalShown([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    EXPECT_FALSE(dialogs.ExecuteSaveDialog(fileName));
    EXPECT_EQ(fileName, folder.filePath("run1.txt").toStdString());
}
