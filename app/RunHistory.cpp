/*
 * Shows the journaled runs of one folder as a filtered, sorted list and runs the operator's
 * commands on the selected ones. Refresh prunes the folder and reads the summaries into all_; Fill
 * then derives shown_, the indices in all_ that pass the filter, and makes one row for each in the
 * same order. A row therefore leads to its run through shown_ and then all_, and the three must
 * change together. A new filter or order needs Fill alone. The list works on summaries; a full
 * journal is read when a command needs it, and the caller's Actions do the showing, saving, note
 * writing and asking.
 */
#include "app/RunHistory.h"

#include "app/CompareView.h"
#include "app/PlotAxis.h"
#include "app/PlotExport.h"
#include "app/RunStatisticsTable.h"
#include "app/WindowKeys.h"
#include "measurement/NumText.h"
#include "platform/ConfigFile.h"
#include "platform/Exceptions.h"
#include "platform/widgets/Guard.h"

#include <QCheckBox>
#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QString EndText(const RunSummary& run) {
    // Without an end on record, InUse tells a run still being measured from one whose program went
    // away.
    if (!run.Ended)
        return run.InUse ? QStringLiteral("測定中") : QStringLiteral("途中で停止 (異常終了)");
    switch (run.End) {
    case RunEnd::EndMarker:
        return QStringLiteral("終了 (FIN)");
    case RunEnd::BreakAnswer:
        return QStringLiteral("中止 (B)");
    case RunEnd::QuietLine:
        return QStringLiteral("受信が途絶えて終了");
    case RunEnd::LostConnection:
        return QStringLiteral("接続が切れて終了");
    case RunEnd::Stopped:
        return QStringLiteral("打ち切り (ウィンドウを閉じた)");
    case RunEnd::Error:
        // Leaves the switch for the line below, which adds the run's own message; the other cases
        // have returned by then.
        break;
    }
    return QStringLiteral("エラー: ") + Text(run.ErrorMessage);
}

} // namespace

// Reads both limits, each with its own fallback, so one damaged value does not discard the other.
// `notice` is written just when something was damaged; otherwise the caller's text stays as it
// was.
JournalLimits StoredJournalLimits(std::string* notice) {
    const JournalLimits defaults;
    JournalLimits limits;
    const auto file = OpenConfigFile();
    bool damaged = false;
    // A whole number within the range of its box in the history window; anything else, an
    // empty value included, is the default: a damaged limit must not remove the history.
    const auto read = [&](const char* key, int maximum, int64_t fallback) -> int64_t {
        // A key that is not there is the normal state before the operator sets a limit, so it
        // gives the default without counting as damage.
        if (!file->contains(QLatin1String(key)))
            return fallback;
        bool ok = false;
        // Spaces around the number are accepted: " 30 " gives 30. "0", "-1", "30 days" and a
        // number too large for int count as damaged.
        const int value = file->value(QLatin1String(key)).toString().trimmed().toInt(&ok);
        if (ok && value >= 1 && value <= maximum)
            return value;
        damaged = true;
        return fallback;
    };
    limits.MaxAgeDays =
        static_cast<int32_t>(read("Journal/MaxAgeDays", kMaxJournalAgeDays, defaults.MaxAgeDays));
    // The file holds megabytes, the struct bytes. `read` returns int64_t so that the product is
    // made in 64 bits: the largest limit, 1000000 MB, is 1048576000000 bytes, far beyond a 32-bit
    // int.
    limits.MaxTotalBytes =
        read("Journal/MaxTotalMB", kMaxJournalTotalMB, defaults.MaxTotalBytes / (1024 * 1024)) *
        1024 * 1024;
    if (damaged && notice != nullptr)
        *notice = "設定ファイル " + ConfigFilePath() +
                  " の測定履歴を残す期間または全体の上限 ([Journal] MaxAgeDays, MaxTotalMB) "
                  "が正しくないため、既定値 (" +
                  std::to_string(defaults.MaxAgeDays) + " 日、" +
                  std::to_string(defaults.MaxTotalBytes / (1024 * 1024)) +
                  " MB) を使います。\n測定履歴のウィンドウで設定し直してください。";
    return limits;
}

void StoreJournalLimits(const JournalLimits& limits) {
    const auto file = OpenConfigFile();
    QSettings& settings = *file;
    settings.setValue("Journal/MaxAgeDays", limits.MaxAgeDays);
    // Bytes go back to the megabytes that StoredJournalLimits expects. The cast picks one QVariant
    // constructor: int64_t can be `long`, which has none of its own.
    settings.setValue("Journal/MaxTotalMB",
                      static_cast<qlonglong>(limits.MaxTotalBytes / (1024 * 1024)));
}

QString StartTimeText(const std::string& started) {
    // A text with a zone is converted: "2024-05-01T03:00:00.000Z" shows as 2024/05/01 12:00:00
    // nine hours east of UTC. A text without a zone already counts as local time.
    const QDateTime time = QDateTime::fromString(Text(started), Qt::ISODateWithMs);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))
                          : Text(started);
}

std::vector<QString> HistoryRowTexts(const RunSummary& run) {
    // A run without numbers shows "-", so that its Min and Max fields are not taken for measured
    // values.
    const auto number = [&run](double value) {
        return run.HasNumbers ? Text(FloatToStr(value)) : QStringLiteral("-");
    };
    // Sized by the enumerator that ends HistoryColumn and filled by index, so a new column must be
    // given its text here as well as its header label and its sort key.
    std::vector<QString> texts(kHistoryColumns);
    texts[kStartColumn] = StartTimeText(run.Started);
    texts[kSettingsColumn] = PlotSettingsText(run.Settings, QString());
    texts[kCountColumn] = QString::number(run.Count);
    texts[kMeanColumn] = run.HasNumbers ? Text(run.MeanText) : QStringLiteral("-");
    texts[kStdDevColumn] = run.HasNumbers ? Text(run.StdDevText) : QStringLiteral("-");
    texts[kMinColumn] = number(run.Min);
    texts[kMaxColumn] = number(run.Max);
    texts[kPeakToPeakColumn] = number(run.Max - run.Min);
    texts[kNoteColumn] = Text(run.Note);
    texts[kEndColumn] = EndText(run);
    texts[kSavedColumn] = run.SavedTo.empty() ? QStringLiteral("(未保存)") : Text(run.SavedTo);
    return texts;
}

TRunHistory::TRunHistory(std::string folder, Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Window), folder_(std::move(folder)), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("RunHistory1"));
    setWindowTitle(QStringLiteral("測定履歴"));

    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Cuts a long text in the middle, which keeps both the start of a path and its file name
    // readable.
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setHeaderLabels(
        {QStringLiteral("開始日時"), QStringLiteral("モード・設定"), QStringLiteral("データ数"),
         QStringLiteral("平均値"), QStringLiteral("標準偏差"), QStringLiteral("最小"),
         QStringLiteral("最大"), QStringLiteral("ピーク間"), QStringLiteral("メモ"),
         QStringLiteral("終了"), QStringLiteral("保存先")});
    list_->header()->setSortIndicatorShown(true);
    list_->header()->setSectionsClickable(true);
    list_->header()->setSortIndicator(kStartColumn, Qt::DescendingOrder);
    // The tree's own sorting stays off, since it would move rows without shown_. A click on the
    // column in use turns the order round; another column starts ascending, except the start time,
    // which begins with the newest run.
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        const bool descending = column == sortColumn_ ? !descending_ : column == kStartColumn;
        SortBy(static_cast<HistoryColumn>(column), descending);
    });

    // The filter: a range of days and a text in the note.
    dated_ = new QCheckBox(QStringLiteral("期間(&P):"), this);
    from_ = new QDateEdit(QDate::currentDate().addMonths(-1), this);
    to_ = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* box : {from_, to_}) {
        box->setCalendarPopup(true);
        box->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
        box->setEnabled(false);
    }
    noteFilter_ = new QLineEdit(this);
    noteFilter_->setPlaceholderText(QStringLiteral("メモに含まれる文字"));
    noteFilter_->setClearButtonEnabled(true);
    shownCount_ = new QLabel(this);
    auto* filters = new QHBoxLayout;
    filters->addWidget(dated_);
    filters->addWidget(from_);
    filters->addWidget(new QLabel(QStringLiteral("～"), this));
    filters->addWidget(to_);
    filters->addSpacing(12);
    auto* noteLabel = new QLabel(QStringLiteral("メモ(&M):"), this);
    noteLabel->setBuddy(noteFilter_);
    filters->addWidget(noteLabel);
    filters->addWidget(noteFilter_, 1);
    filters->addWidget(shownCount_);
    connect(dated_, &QCheckBox::toggled, this, [this](bool on) {
        from_->setEnabled(on);
        to_->setEnabled(on);
        FilterChanged();
    });
    connect(from_, &QDateEdit::dateChanged, this, [this] { FilterChanged(); });
    connect(to_, &QDateEdit::dateChanged, this, [this] { FilterChanged(); });
    connect(noteFilter_, &QLineEdit::textChanged, this, [this] { FilterChanged(); });

    graph_ = new QPushButton(QStringLiteral("グラフに表示(&G)"), this);
    save_ = new QPushButton(QStringLiteral("保存(&S)..."), this);
    note_ = new QPushButton(QStringLiteral("メモを変更(&N)..."), this);
    delete_ = new QPushButton(QStringLiteral("削除(&D)..."), this);
    statistics_ = new QPushButton(QStringLiteral("統計(&T)"), this);
    compare_ = new QPushButton(QStringLiteral("比較(&C)"), this);
    compare_->setToolTip(QStringLiteral("選んだ 2 つ以上の測定を 1 つのグラフに重ねて表示します"));
    statistics_->setToolTip(QStringLiteral("選んだ測定の統計と、平均値の平均・標準偏差"));
    auto* refresh = new QPushButton(QStringLiteral("最新の状態に更新(&U)"), this);
    auto* close = new QPushButton(QStringLiteral("閉じる"), this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {graph_, save_, note_, statistics_, compare_, delete_, refresh})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(close);

    const JournalLimits limits = StoredJournalLimits();
    age_ = new QSpinBox(this);
    // The range comes before the value: a new QSpinBox ends at 99 and would cut a stored 365 down
    // to that.
    age_->setRange(1, kMaxJournalAgeDays);
    age_->setValue(limits.MaxAgeDays);
    age_->setSuffix(QStringLiteral(" 日"));
    size_ = new QSpinBox(this);
    size_->setRange(1, kMaxJournalTotalMB);
    size_->setValue(static_cast<int>(limits.MaxTotalBytes / (1024 * 1024)));
    size_->setSuffix(QStringLiteral(" MB"));
    auto* keep = new QHBoxLayout;
    keep->addWidget(new QLabel(QStringLiteral("記録を残す期間:"), this));
    keep->addWidget(age_);
    keep->addWidget(new QLabel(QStringLiteral("全体の上限:"), this));
    keep->addWidget(size_);
    keep->addStretch();
    auto* where = new QLabel(QStringLiteral("記録の場所: ") + Text(folder_), this);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    layout->addLayout(keep);
    layout->addWidget(where);

    // Selected() throws when the journal cannot be read, and Qt does not support exceptions
    // leaving a slot, so the button commands are wrapped in Guarded.
    connect(graph_, &QPushButton::clicked, this, Guarded([this] {
                if (const std::optional<JournalRun> run = Selected(); run && actions_.showInGraph)
                    actions_.showInGraph(*run);
            }));
    connect(save_, &QPushButton::clicked, this, Guarded([this] {
                if (const std::optional<JournalRun> run = Selected(); run && actions_.save) {
                    const FocusReturn back;
                    actions_.save(*run);
                    // Reads the folder again so that the saved column can show the new place. Fill
                    // then makes the top row the selected one.
                    Refresh();
                }
            }));
    connect(note_, &QPushButton::clicked, this, Guarded([this] {
                const std::optional<JournalRun> run = Selected();
                if (!run)
                    return;
                bool ok = false;
                const QString note = QInputDialog::getText(this, QStringLiteral("メモを変更"),
                                                           QStringLiteral("この測定のメモ:"),
                                                           QLineEdit::Normal, Text(run->Note), &ok);
                // `ok` tells OK from Cancel and says nothing of the text, so an emptied box is a
                // valid answer that clears the note.
                if (ok && !ChangeNote(note))
                    throw Exception("測定の記録 " + run->Path +
                                    " にメモを書き込めません (別のプログラムが測定中か、"
                                    "記録が消されています)");
            }));
    connect(delete_, &QPushButton::clicked, this, Guarded([this] { DeleteSelected(); }));
    connect(statistics_, &QPushButton::clicked, this, Guarded([this] { ShowStatistics(); }));
    connect(compare_, &QPushButton::clicked, this, Guarded([this] { CompareSelected(); }));
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { EnableButtons(); });
    connect(refresh, &QPushButton::clicked, this, Guarded([this] { Refresh(); }));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // Connected after both boxes hold the stored limits. LimitsChanged reads both, so a signal
    // from filling the first box would have come before size_ was made.
    connect(age_, &QSpinBox::valueChanged, this, [this] { LimitsChanged(); });
    connect(size_, &QSpinBox::valueChanged, this, [this] { LimitsChanged(); });
    resize(900, 420);
    AddWindowKeys(this, parent);
    // Comes last because Fill uses the list, the count label and the buttons.
    Refresh();
}

void TRunHistory::LimitsChanged() {
    // Stores the limits without pruning. Typing 365 passes through 3 and 36, and a prune at each
    // step would remove runs that the finished number keeps. The widening comes before the
    // product: 4096 MB is already too many bytes for a 32-bit int.
    StoreJournalLimits({age_->value(), int64_t{size_->value()} * 1024 * 1024});
}

// Prunes before reading, so that the list holds no run the limits have just removed. all_ is
// replaced, which ends the life of the pointers that Shown() and SelectedRuns() gave before; copy
// what is needed beyond this call.
void TRunHistory::Refresh() {
    PruneJournals(folder_, StoredJournalLimits());
    all_ = ReadRunSummaries(folder_);
    Fill();
}

void TRunHistory::FilterChanged() {
    HistoryFilter filter;
    if (dated_->isChecked()) {
        // Packs a date into one number whose order is that of the calendar: 2024/05/01 gives
        // 20240501, which is less than 20241231.
        const auto day = [](const QDate& date) {
            return date.year() * 10000 + date.month() * 100 + date.day();
        };
        filter.FromDay = day(from_->date());
        filter.ToDay = day(to_->date());
    }
    filter.NoteText = noteFilter_->text().trimmed().toStdString();
    // Built anew from the boxes, so with the period unchecked the days go back to the defaults of
    // HistoryFilter.
    filter_ = filter;
    Fill();
}

void TRunHistory::SetFilter(const HistoryFilter& filter) {
    filter_ = filter;
    Fill();
}

void TRunHistory::SortBy(HistoryColumn column, bool descending) {
    sortColumn_ = column;
    descending_ = descending;
    // Sets the arrow to the order the list really has, also when the call does not come from a
    // header click. This does not emit sectionClicked, so it does not lead back here.
    list_->header()->setSortIndicator(column,
                                      descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    Fill();
}

void TRunHistory::Fill() {
    // The sort key of each column, looked up by column number; the order must be that of
    // HistoryColumn.
    static constexpr HistoryKey kKeys[kHistoryColumns] = {
        HistoryKey::Start,  HistoryKey::Settings, HistoryKey::Count, HistoryKey::Mean,
        HistoryKey::StdDev, HistoryKey::Min,      HistoryKey::Max,   HistoryKey::PeakToPeak,
        HistoryKey::Note,   HistoryKey::End,      HistoryKey::Saved};
    shown_ = FilterAndSort(all_, filter_, kKeys[sortColumn_], descending_);
    // Columns are fitted to their texts when the list was empty before, so widths the operator has
    // set survive a refill of a list with rows.
    const bool first = list_->topLevelItemCount() == 0;
    list_->setUpdatesEnabled(false);
    list_->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(shown_.size()));
    for (const size_t index : shown_) {
        const std::vector<QString> texts = HistoryRowTexts(all_[index]);
        auto* item = new QTreeWidgetItem(QStringList(texts.begin(), texts.end()));
        item->setToolTip(kSavedColumn, texts[kSavedColumn]);
        item->setToolTip(kNoteColumn, texts[kNoteColumn]);
        for (int column :
             {kCountColumn, kMeanColumn, kStdDevColumn, kMinColumn, kMaxColumn, kPeakToPeakColumn})
            item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        items.push_back(item);
    }
    // Hands over the rows in one step, and the tree owns them from here. Their order must stay
    // that of shown_, by which SelectedIndex and SelectedRuns find the run of a row.
    list_->addTopLevelItems(items);
    if (first)
        for (int column = 0; column < list_->columnCount(); ++column)
            list_->resizeColumnToContents(column);
    list_->setUpdatesEnabled(true);
    // Making the row current also selects it, so the buttons for a single run work at once. The
    // selection from before the refill is not kept.
    if (list_->topLevelItemCount() > 0)
        list_->setCurrentItem(list_->topLevelItem(0));
    shownCount_->setText(QString::number(shown_.size()) + QStringLiteral(" / ") +
                         QString::number(all_.size()) + QStringLiteral(" 件"));
    // Needed for a list left empty: clearing the tree drops the selection without a selection
    // signal.
    EnableButtons();
}

void TRunHistory::EnableButtons() {
    // True when the current row is selected, even if others are too. Graph, save and note then act
    // on the current row, while delete, statistics and compare take the whole selection.
    const bool one = SelectedIndex() >= 0;
    for (QPushButton* button : {graph_, save_, note_})
        button->setEnabled(one);
    delete_->setEnabled(!list_->selectedItems().isEmpty());
    statistics_->setEnabled(!list_->selectedItems().isEmpty());
    compare_->setEnabled(list_->selectedItems().size() >= 2);
}

// Reads every selected journal in full before the window is touched, so one unreadable file ends
// the command with the earlier comparison still in place.
void TRunHistory::CompareSelected() {
    std::vector<CompareRun> runs;
    QString xTitle;
    for (const RunSummary* summary : SelectedRuns()) {
        const std::optional<JournalRun> journal = ReadJournal(summary->Path);
        if (!journal)
            throw Exception("測定の記録を読み込めません: " + summary->Path);
        const RestoredRun restored = RestoreRun(*journal);
        const SamplingSettings& s = restored.Settings;
        const PlotAxis axis =
            PlotAxisFor(s.ModeLetter, s.IntervalText, s.SpeedText, "", s.ConvCode);
        // The first run with a title names the x axis for the whole graph; each run brings its own
        // step.
        if (xTitle.isEmpty())
            xTitle = Text(axis.XTitle) +
                     (axis.XUnit.empty()
                          ? QString()
                          : QStringLiteral(" (") + Text(axis.XUnit) + QStringLiteral(")"));
        QString label = StartTimeText(journal->Started);
        if (!journal->Note.empty())
            label = Text(journal->Note) + QStringLiteral("  ") + label;
        // Element 0 of Samples is left out: {s0, s1, s2} is passed on as {s1, s2}. This relies on
        // RestoreRun giving at least that one element.
        runs.push_back(
            {label,
             {std::vector<double>(restored.Run.Samples.begin() + 1, restored.Run.Samples.end()),
              axis.Step}});
    }
    // Made once, owned by this window and reused. Without WA_QuitOnClose, a comparison still open
    // does not keep the program running after its other windows have closed.
    if (compareWindow_ == nullptr) {
        compareWindow_ = new TCompareWindow(this);
        compareWindow_->setAttribute(Qt::WA_QuitOnClose, false);
    }
    compareWindow_->ShowRuns(std::move(runs), xTitle);
}

void TRunHistory::ShowStatistics() {
    if (statisticsWindow_ == nullptr)
        statisticsWindow_ = new TRunStatistics(this);
    statisticsWindow_->ShowRuns(SelectedRuns());
    statisticsWindow_->show();
    statisticsWindow_->raise();
}

std::vector<const RunSummary*> TRunHistory::Shown() const {
    std::vector<const RunSummary*> runs;
    for (const size_t index : shown_)
        runs.push_back(&all_[index]);
    return runs;
}

std::vector<const RunSummary*> TRunHistory::SelectedRuns() const {
    std::vector<const RunSummary*> runs;
    // Goes through the rows from the top instead of using selectedItems(), whose order is not that
    // of the list.
    for (int row = 0; row < list_->topLevelItemCount(); ++row)
        if (list_->topLevelItem(row)->isSelected() && static_cast<size_t>(row) < shown_.size())
            runs.push_back(&all_[shown_[static_cast<size_t>(row)]]);
    return runs;
}

int TRunHistory::DeleteSelected() {
    const std::vector<const RunSummary*> runs = SelectedRuns();
    if (runs.empty())
        return 0;
    const std::string question =
        runs.size() == 1
            ? "測定 " + StartTimeText(runs.front()->Started).toStdString() +
                  (runs.front()->Note.empty() ? "" : "（" + runs.front()->Note + "）") +
                  " を測定履歴から削除しますか？"
            : "選んだ測定 " + std::to_string(runs.size()) + " 件を測定履歴から削除しますか？";
    // Without an `ask` action nothing is deleted, the same as for the answer No.
    if (!actions_.ask ||
        !actions_.ask("削除確認", question + "\r\n保存したファイルは削除しません。"
                                             "記録はごみ箱がある場合はごみ箱に移します"))
        return 0;
    int deleted = 0;
    std::vector<std::string> kept;
    for (const RunSummary* run : runs) {
        // A run that a program is measuring is its program's to keep.
        const QString path = Text(run->Path);
        if (JournalInUse(run->Path)) {
            kept.push_back(run->Path);
            continue;
        }
        // moveToTrash fails where there is no trash, for instance on some mounted drives; the file
        // is then removed for good, as the question has announced.
        if (QFile::moveToTrash(path) || QFile::remove(path))
            ++deleted;
        else
            kept.push_back(run->Path);
    }
    // Comes before the throw, so the list matches the folder even when some runs were kept. The
    // pointers in `runs` are invalid from here, which is why `kept` holds copies of the paths.
    Refresh();
    if (!kept.empty()) {
        std::string message = "次の測定の記録は削除できませんでした (測定中か、消せない場所です):";
        for (const std::string& path : kept)
            message += "\n" + path;
        // Takes the place of the return value: with three runs selected and one in use, two are
        // gone and the message names the third.
        throw Exception(message);
    }
    return deleted;
}

int TRunHistory::SelectedIndex() const {
    QTreeWidgetItem* item = list_->currentItem();
    // The current row need not be selected: a Ctrl+click can deselect it and leave it current.
    if (item == nullptr || !item->isSelected())
        return -1;
    const int row = list_->indexOfTopLevelItem(item);
    // Turns the row into an index in all_: with shown_ {4, 0, 7}, row 2 gives 7.
    return row >= 0 && static_cast<size_t>(row) < shown_.size()
               ? static_cast<int>(shown_[static_cast<size_t>(row)])
               : -1;
}

std::optional<JournalRun> TRunHistory::Selected() const {
    const int index = SelectedIndex();
    if (index < 0)
        return std::nullopt;
    std::optional<JournalRun> run = ReadJournal(all_[static_cast<size_t>(index)].Path);
    // An unreadable journal throws, so nullopt keeps the one meaning that no run is selected.
    if (!run)
        throw Exception("測定の記録を読み込めません: " + all_[static_cast<size_t>(index)].Path);
    return run;
}

bool TRunHistory::ChangeNote(const QString& note) {
    // Taken before setNote and used after it, so that action must not refresh this window: all_
    // could then hold another run at this index.
    const int index = SelectedIndex();
    const std::optional<JournalRun> run = Selected();
    if (!run || !actions_.setNote)
        return false;
    const std::string text = note.trimmed().toStdString();
    if (!actions_.setNote(*run, text))
        return false;
    // The summary and the cell follow once the journal has the note, so the list does not show a
    // note that was not written. Changing them in place avoids a refill and keeps the selection;
    // the row keeps its position until the next Fill.
    all_[static_cast<size_t>(index)].Note = text;
    list_->currentItem()->setText(kNoteColumn, Text(text));
    return true;
}
