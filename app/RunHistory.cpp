#include "app/RunHistory.h"

#include "app/PlotExport.h"
#include "app/WindowKeys.h"
#include "platform/ConfigFile.h"
#include "platform/Exceptions.h"
#include "platform/widgets/Guard.h"

#include <QDateTime>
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

QString EndText(const JournalRun& run) {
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
        break;
    }
    return QStringLiteral("エラー: ") + Text(run.ErrorMessage);
}

} // namespace

JournalLimits StoredJournalLimits(std::string* notice) {
    const JournalLimits defaults;
    JournalLimits limits;
    const auto file = OpenConfigFile();
    bool damaged = false;
    // A whole number within the range of its box in the history window; anything else, an
    // empty value included, is the default: a damaged limit must not remove the history.
    const auto read = [&](const char* key, int maximum, int64_t fallback) -> int64_t {
        if (!file->contains(QLatin1String(key)))
            return fallback;
        bool ok = false;
        const int value = file->value(QLatin1String(key)).toString().trimmed().toInt(&ok);
        if (ok && value >= 1 && value <= maximum)
            return value;
        damaged = true;
        return fallback;
    };
    limits.MaxAgeDays =
        static_cast<int32_t>(read("Journal/MaxAgeDays", kMaxJournalAgeDays, defaults.MaxAgeDays));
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
    settings.setValue("Journal/MaxTotalMB",
                      static_cast<qlonglong>(limits.MaxTotalBytes / (1024 * 1024)));
}

QString StartTimeText(const std::string& started) {
    const QDateTime time = QDateTime::fromString(Text(started), Qt::ISODateWithMs);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))
                          : Text(started);
}

std::vector<QString> HistoryRowTexts(const JournalRun& run) {
    const QString settings = PlotSettingsText(run.Settings, QString());
    QString mean = Text(run.MeanText);
    QString stdDev = Text(run.StdDevText);
    if (mean.isEmpty() && !run.Values.empty()) {
        try {
            const RestoredRun restored = RestoreRun(run);
            mean = Text(restored.Run.MeanText);
            stdDev = Text(restored.Run.StdDevText);
        } catch (const Exception&) {
            mean = stdDev = QStringLiteral("-");
        }
    }
    return {StartTimeText(run.Started),
            settings,
            QString::number(run.Values.size()),
            mean,
            stdDev,
            Text(run.Note),
            EndText(run),
            run.SavedTo.empty() ? QStringLiteral("(未保存)") : Text(run.SavedTo.back())};
}

TRunHistory::TRunHistory(std::string folder, Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Window), folder_(std::move(folder)), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("RunHistory1"));
    setWindowTitle(QStringLiteral("測定履歴"));

    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHeaderLabels({QStringLiteral("開始日時"), QStringLiteral("モード・設定"),
                            QStringLiteral("データ数"), QStringLiteral("平均値"),
                            QStringLiteral("標準偏差"), QStringLiteral("メモ"),
                            QStringLiteral("終了"), QStringLiteral("保存先")});

    graph_ = new QPushButton(QStringLiteral("グラフに表示(&G)"), this);
    save_ = new QPushButton(QStringLiteral("保存(&S)..."), this);
    note_ = new QPushButton(QStringLiteral("メモを変更(&N)..."), this);
    auto* refresh = new QPushButton(QStringLiteral("最新の状態に更新(&U)"), this);
    auto* close = new QPushButton(QStringLiteral("閉じる"), this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {graph_, save_, note_, refresh})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(close);

    const JournalLimits limits = StoredJournalLimits();
    age_ = new QSpinBox(this);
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
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    layout->addLayout(keep);
    layout->addWidget(where);

    connect(graph_, &QPushButton::clicked, this, Guarded([this] {
                if (const JournalRun* run = Selected(); run && actions_.showInGraph)
                    actions_.showInGraph(*run);
            }));
    connect(save_, &QPushButton::clicked, this, Guarded([this] {
                if (const JournalRun* run = Selected(); run && actions_.save) {
                    const FocusReturn back;
                    actions_.save(*run);
                    Refresh();
                }
            }));
    connect(note_, &QPushButton::clicked, this, Guarded([this] {
                const JournalRun* run = Selected();
                if (run == nullptr)
                    return;
                bool ok = false;
                const QString note = QInputDialog::getText(this, QStringLiteral("メモを変更"),
                                                           QStringLiteral("この測定のメモ:"),
                                                           QLineEdit::Normal, Text(run->Note), &ok);
                if (ok && !ChangeNote(note))
                    throw Exception("測定の記録 " + run->Path +
                                    " にメモを書き込めません (別のプログラムが測定中か、"
                                    "記録が消されています)");
            }));
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        for (QPushButton* button : {graph_, save_, note_})
            button->setEnabled(Selected() != nullptr);
    });
    connect(refresh, &QPushButton::clicked, this, Guarded([this] { Refresh(); }));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(age_, &QSpinBox::valueChanged, this, [this] { LimitsChanged(); });
    connect(size_, &QSpinBox::valueChanged, this, [this] { LimitsChanged(); });
    resize(900, 420);
    AddWindowKeys(this, parent);
    Refresh();
}

void TRunHistory::LimitsChanged() {
    StoreJournalLimits({age_->value(), int64_t{size_->value()} * 1024 * 1024});
}

void TRunHistory::Refresh() {
    PruneJournals(folder_, StoredJournalLimits());
    runs_.clear();
    list_->clear();
    for (const std::string& file : JournalFiles(folder_)) {
        std::optional<JournalRun> run = ReadJournal(file);
        if (!run || run->Values.empty())
            continue;
        const std::vector<QString> texts = HistoryRowTexts(*run);
        auto* item = new QTreeWidgetItem(list_, QStringList(texts.begin(), texts.end()));
        item->setToolTip(kSavedColumn, texts[kSavedColumn]);
        // The values are read again when a run is used, so that a long history stays small.
        run->Values = {};
        runs_.push_back(std::move(*run));
    }
    for (int column = 0; column < list_->columnCount(); ++column)
        list_->resizeColumnToContents(column);
    if (list_->topLevelItemCount() > 0)
        list_->setCurrentItem(list_->topLevelItem(0));
    for (QPushButton* button : {graph_, save_, note_})
        button->setEnabled(Selected() != nullptr);
}

bool TRunHistory::ChangeNote(const QString& note) {
    QTreeWidgetItem* item = list_->currentItem();
    const JournalRun* selected = Selected();
    if (selected == nullptr || !actions_.setNote)
        return false;
    JournalRun& run = runs_[static_cast<size_t>(list_->indexOfTopLevelItem(item))];
    const std::string text = note.trimmed().toStdString();
    if (!actions_.setNote(run, text))
        return false;
    run.Note = text;
    item->setText(kNoteColumn, Text(text));
    return true;
}

const JournalRun* TRunHistory::Selected() const {
    QTreeWidgetItem* item = list_->currentItem();
    if (item == nullptr || !item->isSelected())
        return nullptr;
    const int row = list_->indexOfTopLevelItem(item);
    return row >= 0 && static_cast<size_t>(row) < runs_.size() ? &runs_[static_cast<size_t>(row)]
                                                               : nullptr;
}
