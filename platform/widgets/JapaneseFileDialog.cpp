/*
 * Gives Qt's file dialog Japanese type names and columns wide enough for their texts. The icon
 * provider supplies the type names. The size, type and date columns are measured and set at once,
 * while the name column and the dialog's width wait for the event loop, when the layout is known.
 */
#include "platform/widgets/JapaneseFileDialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

namespace {

class JapaneseIconProvider : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override { return JapaneseFileType(info); }
};

JapaneseIconProvider& Provider() {
    // Static because a dialog does not own its icon provider, which has to outlive it.
    static JapaneseIconProvider provider;
    return provider;
}

} // namespace

QString JapaneseFileType(const QFileInfo& info) {
    // Tested before isDir(), since a root is a directory too.
    if (info.isRoot())
        return QStringLiteral("ドライブ");
    if (info.isDir())
        return QStringLiteral("フォルダー");
    // exists() follows the link, so only a link whose target is missing gets this text.
    if (info.isSymLink() && !info.exists())
        return QStringLiteral("ショートカット");
    // Only the part after the last dot counts: "log.tar.gz" gives "GZ ファイル".
    const QString suffix = info.suffix();
    if (suffix.isEmpty())
        return QStringLiteral("ファイル");
    return suffix.toUpper() + QStringLiteral(" ファイル");
}

void MakeJapanese(QFileDialog& dialog) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setIconProvider(&Provider());
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr)
        return;
    QHeaderView* header = view->header();
    const QFontMetrics metrics(view->font());
    const int pad = 2 * metrics.horizontalAdvance(QLatin1Char('M'));
    // The widest of each column's likely texts: a size, a type and a date as the model shows it.
    const QString date = QLocale::system().toString(QDateTime(QDate(2088, 12, 28), QTime(23, 58)),
                                                    QLocale::ShortFormat);
    const int widths[] = {
        metrics.horizontalAdvance(QStringLiteral("1,023.99 KiB")),
        std::max(metrics.horizontalAdvance(QStringLiteral("ショートカット")),
                 metrics.horizontalAdvance(QStringLiteral("WWWW ファイル"))),
        metrics.horizontalAdvance(date),
    };
    int others = 0;
    // Column 0 is the name, so columns 1 to 3 take widths[0] to widths[2]; a section that is
    // already wider keeps its width.
    for (int column = 1; column <= 3 && column < header->count(); ++column) {
        const int width = std::max(header->sectionSize(column), widths[column - 1] + pad);
        header->resizeSection(column, width);
        others += width;
    }
    // Once laid out, the dialog grows (as far as the screen allows) until the name keeps room
    // for about twenty characters beside the other columns, so the date is never cut off.
    const int name = 20 * metrics.horizontalAdvance(QLatin1Char('x'));
    // With the dialog as context object the call is dropped if the dialog is destroyed first,
    // which the captured reference relies on.
    QTimer::singleShot(0, &dialog, [&dialog, view, header, name, others] {
        const int missing = name + others - view->viewport()->width();
        if (missing > 0) {
            const QScreen* screen = dialog.screen();
            const int room =
                screen ? screen->availableGeometry().width() - dialog.frameGeometry().width()
                       : missing;
            // With 120 pixels missing and room for 80, the dialog grows by 80; a negative room
            // counts as 0, which keeps the bounds of clamp in order.
            dialog.resize(dialog.width() + std::clamp(missing, 0, std::max(room, 0)),
                          dialog.height());
        }
        // The name gets what the other columns leave, but at least the width of about ten
        // characters.
        header->resizeSection(0, std::max(view->viewport()->width() - others, name / 2));
    });
}
