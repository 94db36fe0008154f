/*
 * Checks that the texts Qt supplies itself, in a line edit's context menu and in its file dialog,
 * appear in Japanese.
 */
#include "platform/widgets/Application.h"
#include "tests/support/QtTestSupport.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Holds kana or kanji: the text was translated (an English one holds neither).
bool IsJapanese(const QString& text) {
    // The first range is hiragana and katakana, the second the common kanji. Half-width kana lie
    // outside both, so a text made only of them would not count.
    for (const QChar c : text)
        if ((c.unicode() >= 0x3040 && c.unicode() <= 0x30FF) ||
            (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF))
            return true;
    return false;
}

class ApplicationTest : public QtAppTest {};

} // namespace

TEST_F(ApplicationTest, QtsOwnContextMenuIsJapanese) {
    QLineEdit edit(QStringLiteral("abc"));
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    int texts = 0;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        // Counted so that an empty menu cannot pass: the loop alone would then check nothing.
        ++texts;
        EXPECT_TRUE(IsJapanese(action->text())) << action->text().toStdString();
    }
    EXPECT_GE(texts, 5); // undo, redo, cut, copy, paste, delete, select all
}

TEST_F(ApplicationTest, QtsOwnFileDialogIsJapanese) {
    QFileDialog dialog;
    // A native dialog has no Qt child widgets, and the searches by object name below would find
    // nothing.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const auto* nameLabel = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    const auto* typeLabel = dialog.findChild<QLabel*>(QStringLiteral("fileTypeLabel"));
    const auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_TRUE(nameLabel && typeLabel && buttons);
    EXPECT_TRUE(IsJapanese(nameLabel->text())) << nameLabel->text().toStdString();
    EXPECT_TRUE(IsJapanese(typeLabel->text())) << typeLabel->text().toStdString();
    // Both buttons' texts belong to the save mode set above.
    for (const QAbstractButton* button : buttons->buttons())
        EXPECT_TRUE(IsJapanese(button->text())) << button->text().toStdString();
    EXPECT_TRUE(IsJapanese(dialog.windowTitle())) << dialog.windowTitle().toStdString();
}
