// The history window on its own: its columns, sorting by a header, filtering by note and day,
// and deleting runs after a question.
#include "app/CompareView.h"
#include "app/RunHistory.h"
#include "app/RunStatisticsTable.h"
#include "measurement/JournalReader.h"
#include "measurement/RunJournal.h"
#include "tests/support/QtTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <thread>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Drives the run history against three small journals written to disk, then reads back its list,
// its filters, its question before deleting and the two windows it opens. The fixture builds the
// history first and writes the journals afterwards, so each fixture test calls Refresh before it
// looks at the list. The rows then read blank, 試料 B, 試料 A, and the row numbers in the tests rest
// on that order. The last test needs no journal: it hands its runs straight to a compare window.
class RunHistoryTest : public ::testing::Test {
protected:
    // The body runs after the member initialisers, so history already exists here. What an earlier
    // test left in the folder goes first, because the tests count the files in it.
    RunHistoryTest() {
        std::filesystem::remove_all(folder);
        for (const auto& [note, values] :
             std::vector<std::pair<std::string, std::vector<std::string>>>{
                 {"試料 A", {"1", "3"}}, {"試料 B", {"10", "20", "30"}}, {"blank", {"5"}}}) {
            // Each run gets a session of its own, destroyed at the end of the pass; the last
            // callback supplies the note the tests look for.
            JournalSession program(folder, {{}, {}, [note] { return note; }});
            program.RunStarted(SamplingSettings{}, 0);
            for (const std::string& value : values)
                program.ValueReceived(value, "0");
            program.RunEnded(RunEnd::EndMarker, static_cast<int32_t>(values.size()), "", "", "");
            program.Closed();
            // Keeps the starts of two runs at least 2 ms apart, for the newest-first order the
            // tests rely on.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Reads the rows as they are listed, so one comparison checks both which runs remain and their
    // order.
    std::vector<std::string> Notes() const {
        std::vector<std::string> notes;
        for (int row = 0; row < history->List()->topLevelItemCount(); ++row)
            notes.push_back(history->List()->topLevelItem(row)->text(kNoteColumn).toStdString());
        return notes;
    }

    // Members are initialised in declaration order, and Qt needs its application before the first
    // widget. This member therefore has to stay above history.
    struct AppFirst {
        AppFirst() { TestApp(); }
    } app_;
    std::string folder = DefaultJournalFolder();
    std::vector<std::string> questions;
    bool answer = true;
    std::unique_ptr<TRunHistory> history = MakeHistory();
    // The question callback captures this: it appends to questions and reads answer at the moment
    // it is called, so a test can change the reply between two deletions.
    std::unique_ptr<TRunHistory> MakeHistory() {
        return std::make_unique<TRunHistory>(
            folder,
            TRunHistory::Actions{{}, {}, {}, [this](const std::string&, const std::string& text) {
                                     questions.push_back(text);
                                     return answer;
                                 }});
    }
};

TEST_F(RunHistoryTest, SortsByAHeaderAndFiltersByNoteAndDay) {
    history->Refresh();
    EXPECT_THAT(Notes(), ElementsAre("blank", "試料 B", "試料 A")); // newest first
    QTreeWidgetItem* b = history->List()->topLevelItem(1);
    EXPECT_EQ(b->text(kMinColumn).toStdString(), "10");
    EXPECT_EQ(b->text(kMaxColumn).toStdString(), "30");
    EXPECT_EQ(b->text(kPeakToPeakColumn).toStdString(), "20");
    EXPECT_EQ(b->text(kSavedColumn).toStdString(), "(未保存)");

    // The peak-to-peak values are 0 for blank (one value), 2 for 試料 A (3 - 1) and 20 for 試料 B (30
    // - 10).
    history->List()->header()->sectionClicked(kPeakToPeakColumn); // a new column: ascending
    EXPECT_THAT(Notes(), ElementsAre("blank", "試料 A", "試料 B"));
    history->List()->header()->sectionClicked(kPeakToPeakColumn); // again: the other way
    EXPECT_THAT(Notes(), ElementsAre("試料 B", "試料 A", "blank"));

    // Filtering keeps the descending order set by the second click.
    history->NoteFilterBox()->setText(QStringLiteral("試料"));
    EXPECT_THAT(Notes(), ElementsAre("試料 B", "試料 A"));
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The day as one number, year first, so that a later day is a larger number: 7 March 2025
    // gives 20250307. tm_year counts from 1900 and tm_mon from 0.
    const int32_t today = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
    // At the end of a month this is no calendar day (20250131 gives 20250132), but it is still
    // greater than today.
    history->SetFilter({today + 1, 0, ""});
    EXPECT_TRUE(Notes().empty());
    // The new filter replaces the note typed above, so blank comes back. A small b also finds 試料
    // B, so case does not matter.
    history->SetFilter({today, today, "b"});
    EXPECT_THAT(Notes(), ElementsAre("試料 B", "blank"));
}

TEST_F(RunHistoryTest, DeletesTheSelectedRunsOnlyAfterYes) {
    history->Refresh();
    // Drops any row selected by Refresh, so that exactly two runs are selected below.
    history->List()->clearSelection();
    history->List()->topLevelItem(0)->setSelected(true);
    history->List()->topLevelItem(2)->setSelected(true);
    answer = false;
    EXPECT_EQ(history->DeleteSelected(), 0);
    // Must hold before questions[0] is read.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_THAT(questions[0], HasSubstr("2 件"));
    EXPECT_EQ(JournalFiles(folder).size(), 3u);
    answer = true;
    // Nothing is selected again after the refusal, so this also shows that a "no" leaves the
    // selection as it was.
    EXPECT_EQ(history->DeleteSelected(), 2);
    EXPECT_THAT(Notes(), ElementsAre("試料 B"));
    ASSERT_EQ(JournalFiles(folder).size(), 1u);
    EXPECT_EQ(ReadJournal(JournalFiles(folder).front())->Note, "試料 B");
}

TEST_F(RunHistoryTest, TheStatisticsOfTheSelectedRunsAreCopiedWithTheirRepeatability) {
    history->Refresh();
    history->List()->clearSelection();
    history->List()->topLevelItem(1)->setSelected(true); // 試料 B: 10, 20, 30
    history->List()->topLevelItem(2)->setSelected(true); // 試料 A: 1, 3
    history->StatisticsButton()->click();
    TRunStatistics* window = history->StatisticsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    QTableWidget* grid = window->Grid();
    // Two rows for the runs and two below them, for the mean and the standard deviation of the
    // runs' means.
    ASSERT_EQ(grid->rowCount(), 4);
    EXPECT_EQ(grid->item(0, 1)->text().toStdString(), "試料 B");
    EXPECT_EQ(grid->item(0, 3)->text().toStdString(), "20");
    EXPECT_EQ(grid->item(1, 7)->text().toStdString(), "2");  // peak-to-peak of 1 and 3
    EXPECT_EQ(grid->item(2, 3)->text().toStdString(), "11"); // the mean of 20 and 2
    // The means 20 and 2 lie 9 either side of 11, so this is the square root of (81 + 81) / (2 -
    // 1). Dividing by 2 instead would give 9.
    EXPECT_EQ(grid->item(3, 4)->text().toStdString(), "12.7279220613579");
    window->CopyButton()->click();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(
        QStringLiteral("開始日時\tメモ\tデータ数\t平均値\t標準偏差\t最小\t最大\tピーク間\n")))
        << copied.toStdString();
    EXPECT_EQ(copied.toStdString(), RunsTableText(window->Table()));
    // The header and the four rows, each ended by a line break.
    EXPECT_EQ(copied.count(QLatin1Char('\n')), 5);
}

TEST_F(RunHistoryTest, SelectedRunsAreOverlaidAndComparedWithAReference) {
    history->Refresh();
    EXPECT_FALSE(history->CompareButton()->isEnabled()); // one run is no comparison
    history->List()->selectAll();
    history->CompareButton()->click();
    TCompareWindow* window = history->CompareWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // One entry more than there are runs: the first is no run, so run i stands at entry i + 1.
    ASSERT_EQ(window->ReferenceBox()->count(), 4);
    EXPECT_THAT(window->ReferenceBox()->itemText(3).toStdString(), HasSubstr("試料 A"));
    TCompareView* view = window->View();
    // x = n × 50 ms: the readout names each run's value number 2.
    const std::string readout = view->ReadoutAt(100).toStdString();
    EXPECT_THAT(readout, HasSubstr("x = 100"));
    EXPECT_THAT(readout, HasSubstr("試料 B"));
    // The second of 10, 20, 30; the next line expects the second of 1, 3. The run blank has a
    // single value, at x = 50.
    EXPECT_THAT(readout, HasSubstr("番号 2 = 20"));
    EXPECT_THAT(readout, HasSubstr("番号 2 = 3"));
    window->ReferenceBox()->setCurrentIndex(3); // 試料 A as the reference
    EXPECT_EQ(view->Reference(), 2);
    EXPECT_FALSE(view->Interpolated()); // the same x everywhere
    EXPECT_TRUE(window->NoteLine()->text().isEmpty());
    view->ZoomAbout(100, 0.5);
    // The runs' values span 100, from x = 50 to x = 150, so a smaller range shows that the zoom
    // took effect.
    EXPECT_LT(view->XRange().second - view->XRange().first, 100);

    QTemporaryDir dir;
    for (const char* name : {"c.png", "c.svg", "c.pdf"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        // The format follows from the file name's ending.
        ASSERT_TRUE(view->Export(path, PlotFormatOf(path), QSize(800, 500))) << name;
        EXPECT_GT(QFileInfo(path).size(), 1000) << name;
    }
    // Declared after dir and so destroyed before it: the file is closed by the time the folder is
    // removed.
    QFile svg(dir.filePath(QStringLiteral("c.svg")));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QString drawing = QString::fromUtf8(svg.readAll());
    EXPECT_TRUE(drawing.contains(QStringLiteral("試料 B"))); // the legend goes with the export
    // The caption of the difference from the reference, which was chosen above.
    EXPECT_TRUE(drawing.contains(QStringLiteral("基準との差")));
}

TEST(CompareView, RunsOfAnotherStepAreInterpolatedAndSaySo) {
    // There is no fixture here, so the application has to be made before the window.
    TestApp();
    TCompareWindow window;
    window.ShowRuns({{QStringLiteral("ref"), {{1, 2, 3, 4}, 10}},
                     {QStringLiteral("half"), {{0, 4, 8, 12, 16, 20, 24, 28}, 5}}},
                    QStringLiteral("時間 (ms)"));
    EXPECT_FALSE(window.View()->Interpolated());
    // Entry 1 is ref, with values at 10, 20, 30 and 40. The other run also has values at 5, 15, 25
    // and 35, where ref has none; at 15, for example, one has to be found between 1 and 2.
    window.ReferenceBox()->setCurrentIndex(1);
    EXPECT_TRUE(window.View()->Interpolated());
    EXPECT_THAT(window.NoteLine()->text().toStdString(), HasSubstr("補間"));
    // Grabbing renders the view although the window was never shown.
    const QImage image = window.View()->grab().toImage();
    EXPECT_FALSE(image.isNull());
}

} // namespace
