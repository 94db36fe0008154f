/*
 * Builds a dialog around a read-only grid and fills it from the text form of a table of runs.
 * ShowRuns stores the table, renders it as tab-separated lines and splits those into cells; Copy
 * renders the same stored table again, so it needs no access to the grid.
 */
#include "app/RunStatisticsTable.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TRunStatistics::TRunStatistics(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("RunStatistics1"));
    setWindowTitle(QStringLiteral("選んだ測定の統計"));
    grid_ = new QTableWidget(this);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->verticalHeader()->setVisible(false);
    copy_ = new QPushButton(QStringLiteral("コピー(&C)"), this);
    auto* close = new QPushButton(QStringLiteral("閉じる"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copy_);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid_, 1);
    layout->addLayout(buttons);
    connect(copy_, &QPushButton::clicked, this, &TRunStatistics::Copy);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    resize(860, 320);
}

void TRunStatistics::ShowRuns(const std::vector<const RunSummary*>& runs) {
    table_ = TabulateRuns(runs);
    // The grid shows the same cells as the copied text.
    const QStringList lines =
        QString::fromStdString(RunsTableText(table_)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    grid_->clear();
    // clear() keeps the old dimensions, so both counts are set anew; the columns must exist before
    // their labels are set. The header line is no grid row: 6 lines give 5 rows.
    grid_->setColumnCount(static_cast<int>(lines.front().split(QLatin1Char('\t')).size()));
    grid_->setRowCount(static_cast<int>(lines.size() - 1));
    grid_->setHorizontalHeaderLabels(lines.front().split(QLatin1Char('\t')));
    for (int row = 1; row < lines.size(); ++row) {
        const QStringList cells = lines[row].split(QLatin1Char('\t'));
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column >= 2)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The last two lines are set in bold: of 6 lines, indexes 4 and 5, which land in grid
            // rows 3 and 4.
            if (row >= lines.size() - 2) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            // The grid takes ownership of the item.
            grid_->setItem(row - 1, column, item);
        }
    }
    grid_->resizeColumnsToContents();
}

void TRunStatistics::Copy() const {
    QApplication::clipboard()->setText(QString::fromStdString(RunsTableText(table_)));
}
