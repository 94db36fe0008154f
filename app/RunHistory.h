// The history window "測定履歴": the journaled runs, newest first, with their settings,
// statistics, note, how each ended and where it was saved; a run's note can be changed; a run can
// be shown in the graph and saved again. Also where the operator sets how long and how much of the
// journal is kept.
#pragma once

#include "measurement/JournalReader.h"
#include "measurement/RunSummary.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class TCompareWindow;
class TRunStatistics;

// The largest limits the history window offers.
inline constexpr int kMaxJournalAgeDays = 36500;
inline constexpr int kMaxJournalTotalMB = 1000000;

// The limits of the journal as the operator set them (QSettings), or the defaults. A damaged
// limit is the default, and `notice` (when given) says so.
JournalLimits StoredJournalLimits(std::string* notice = nullptr);
void StoreJournalLimits(const JournalLimits& limits);

// The start of a journaled run in local time, or its text as journaled when it is no time.
QString StartTimeText(const std::string& started);

// The columns of the list, in their order.
enum HistoryColumn : int {
    kStartColumn,
    kSettingsColumn,
    kCountColumn,
    kMeanColumn,
    kStdDevColumn,
    kMinColumn,
    kMaxColumn,
    kPeakToPeakColumn,
    kNoteColumn,
    kEndColumn,
    kSavedColumn,
    kHistoryColumns
};

// One row of the list: the texts of its columns.
std::vector<QString> HistoryRowTexts(const RunSummary& run);

class TRunHistory : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const JournalRun&)> showInGraph;
        std::function<void(const JournalRun&)> save;
        // The note of the run was changed to `note`; false when it could not be written.
        std::function<bool(const JournalRun&, const std::string& note)> setNote;
        // Asks a Yes/No question; true for Yes.
        std::function<bool(const std::string& caption, const std::string& text)> ask;
    };

    TRunHistory(std::string folder, Actions actions, QWidget* parent = nullptr);

    // Prunes by the limits, then reads the folder again.
    void Refresh();
    // The runs listed, in the order shown.
    std::vector<const RunSummary*> Shown() const;
    // The runs of the selected rows, in the order shown.
    std::vector<const RunSummary*> SelectedRuns() const;
    // The filter and the order of the list, as the boxes and the column headers set them.
    void SetFilter(const HistoryFilter& filter);
    void SortBy(HistoryColumn column, bool descending);
    // Deletes the selected runs after a question: to the desktop's trash where there is one.
    // Gives how many were deleted.
    int DeleteSelected();
    QTreeWidget* List() const { return list_; }
    QPushButton* GraphButton() const { return graph_; }
    QPushButton* SaveButton() const { return save_; }
    QPushButton* NoteButton() const { return note_; }
    QPushButton* DeleteButton() const { return delete_; }
    QPushButton* StatisticsButton() const { return statistics_; }
    // The table of the selected runs' statistics, made when first shown.
    TRunStatistics* StatisticsWindow() const { return statisticsWindow_; }
    // Shows the statistics of the selected runs.
    void ShowStatistics();
    QPushButton* CompareButton() const { return compare_; }
    // The selected runs overlaid in one graph, made when first shown.
    TCompareWindow* CompareWindow() const { return compareWindow_; }
    void CompareSelected();
    QLineEdit* NoteFilterBox() const { return noteFilter_; }
    // Changes the note of the selected run to `note`, as the note button does after its
    // question; false when nothing is selected or the journal cannot be written.
    bool ChangeNote(const QString& note);
    QSpinBox* AgeBox() const { return age_; }
    QSpinBox* SizeBox() const { return size_; }

private:
    // The run of the current row read in full when it is selected, or nullopt.
    std::optional<JournalRun> Selected() const;
    // The index in all_ of the current row when it is selected, or -1.
    int SelectedIndex() const;
    void LimitsChanged();
    void FilterChanged();
    // Fills the list with the runs that pass the filter, in the order chosen.
    void Fill();
    void EnableButtons();

    std::string folder_;
    Actions actions_;
    std::vector<RunSummary> all_;
    std::vector<size_t> shown_; // indices in all_, one per row
    HistoryFilter filter_;
    HistoryColumn sortColumn_ = kStartColumn;
    bool descending_ = true;
    QCheckBox* dated_ = nullptr;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QLineEdit* noteFilter_ = nullptr;
    QLabel* shownCount_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* statistics_ = nullptr;
    TRunStatistics* statisticsWindow_ = nullptr;
    QPushButton* compare_ = nullptr;
    TCompareWindow* compareWindow_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPushButton* graph_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* note_ = nullptr;
    QSpinBox* age_ = nullptr;
    QSpinBox* size_ = nullptr;
};
