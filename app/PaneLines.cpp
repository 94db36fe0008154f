#include "app/PaneLines.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

void ListInPane(QPlainTextEdit& pane, const QString& lines) {
    const QScrollBar* bar = pane.verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    // A listed line is the run's, not an edit of the operator's: the pane's undo does not take it
    // back. What the operator typed before it can no longer be undone either, as in an edit
    // control whose text is replaced without undo.
    QTextDocument* document = pane.document();
    document->setUndoRedoEnabled(false);
    pane.appendPlainText(lines);
    document->setUndoRedoEnabled(true);
    const int listed = static_cast<int>(lines.count(QLatin1Char('\n'))) + 1;
    // The lines that kept their shaped text in the last update lie before the ones listed now.
    QTextBlock block = pane.document()->lastBlock();
    for (int i = 0; block.isValid() && i < listed + 2 * kPaneLinesKeptShaped;
         ++i, block = block.previous())
        block.layout()->setCacheEnabled(following && i < kPaneLinesKeptShaped);
}
