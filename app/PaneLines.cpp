#include "app/PaneLines.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

void ListInPane(QPlainTextEdit& pane, const QString& lines) {
    const QScrollBar* bar = pane.verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    pane.appendPlainText(lines);
    const int listed = static_cast<int>(lines.count(QLatin1Char('\n'))) + 1;
    // The lines that kept their shaped text in the last update lie before the ones listed now.
    QTextBlock block = pane.document()->lastBlock();
    for (int i = 0; block.isValid() && i < listed + 2 * kPaneLinesKeptShaped;
         ++i, block = block.previous())
        block.layout()->setCacheEnabled(following && i < kPaneLinesKeptShaped);
}
