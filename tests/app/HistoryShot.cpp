// torvex-history-shot: pictures of 測定履歴 with three noted runs selected and of the table of
// their statistics, for the documentation. Run under an X server with a window manager:
// torvex-history-shot HISTORY.png STATISTICS.png (scripts/screenshot-history).
#include "app/RunHistory.h"
#include "app/RunStatisticsTable.h"
#include "measurement/RunJournal.h"
#include "platform/widgets/Application.h"

#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: torvex-history-shot HISTORY.png STATISTICS.png\n");
        return 2;
    }
    TApplication application(argc, argv);
    const std::string folder = DefaultJournalFolder();
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs{
        {"試料 S-01", {"1000.5", "1002.25", "998.75", "1001", "999.5"}},
        {"試料 S-02", {"1003", "1004.5", "1001.75", "1002", "1005.25"}},
        {"試料 S-03", {"999", "1000.25", "997.5", "1000", "998.75"}}};
    for (const auto& [note, values] : runs) {
        JournalSession program(folder, {{}, {}, [note] { return note; }});
        program.RunStarted(SamplingSettings{}, 0);
        for (const std::string& value : values)
            program.ValueReceived(value, "0");
        program.RunEnded(RunEnd::EndMarker, static_cast<int32_t>(values.size()), "", "", "");
        program.Closed();
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    TRunHistory history(folder, {});
    history.move(20, 20);
    history.resize(1000, 360);
    history.show();
    history.List()->selectAll();
    history.ShowStatistics();
    history.StatisticsWindow()->move(60, 420);
    QTest::qWait(1500);
    const auto shoot = [](QWidget& window, const char* path) {
        const QRect frame = window.frameGeometry();
        return window.screen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(QString::fromLocal8Bit(path));
    };
    const bool ok = shoot(history, argv[1]) && shoot(*history.StatisticsWindow(), argv[2]);
    return ok ? 0 : 1;
}
