// The statistics of the runs selected in 測定履歴 side by side, with the mean of their means
// and the standard deviation of the means; コピー puts the table on the clipboard as
// tab-separated text with a header row, for a spreadsheet.
#pragma once

#include "measurement/RunsTable.h"

#include <QDialog>

class QTableWidget;
class QPushButton;

class TRunStatistics : public QDialog {
    Q_OBJECT

public:
    explicit TRunStatistics(QWidget* parent = nullptr);

    void ShowRuns(const std::vector<const RunSummary*>& runs);
    const RunsTable& Table() const { return table_; }
    QTableWidget* Grid() const { return grid_; }
    QPushButton* CopyButton() const { return copy_; }
    // Puts the table on the clipboard.
    void Copy() const;

private:
    RunsTable table_;
    QTableWidget* grid_ = nullptr;
    QPushButton* copy_ = nullptr;
};
