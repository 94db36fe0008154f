// torvex-history-shot: pictures of 測定履歴 with three noted runs selected, of the table of
// their statistics and of their comparison, for the documentation. Run under an X server with a
// window manager: torvex-history-shot HISTORY.png STATISTICS.png [OVERLAY.png DIFFERENCE.png]
// (scripts/screenshot-history).
#include "app/CompareView.h"
#include "app/RunHistory.h"
#include "app/RunStatisticsTable.h"
#include "measurement/RunJournal.h"
#include "platform/widgets/Application.h"

#include <QComboBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: torvex-history-shot HISTORY.png STATISTICS.png "
                             "[OVERLAY.png DIFFERENCE.png]\n");
        return 2;
    }
    TApplication application(argc, argv);
    const std::string folder = DefaultJournalFolder();
    // Three profiles of one sample; the third taken at twice the interval.
    for (int run = 0; run < 3; ++run) {
        const std::string note = "試料 S-0" + std::to_string(run + 1);
        JournalSession program(folder, {{}, {}, [note] { return note; }});
        SamplingSettings settings;
        if (run == 2)
            settings.IntervalText = "100";
        const int count = run == 2 ? 100 : 200;
        program.RunStarted(settings, 0);
        for (int i = 0; i < count; ++i) {
            const double x = (run == 2 ? 2 * i : i) / 200.0;
            const double value =
                1000 + 40 * std::sin(6.2831853 * x * 2) + 6 * run + 3 * std::sin(97.0 * i + run);
            program.ValueReceived(std::to_string(value), "0");
        }
        program.RunEnded(RunEnd::EndMarker, count, "", "", "");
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
    bool ok = shoot(history, argv[1]) && shoot(*history.StatisticsWindow(), argv[2]);
    if (argc == 5) {
        history.StatisticsWindow()->hide();
        history.CompareSelected();
        TCompareWindow& compare = *history.CompareWindow();
        compare.move(40, 40);
        QTest::qWait(800);
        compare.View()->SetHoverX(4000);
        QTest::qWait(300);
        ok = ok && shoot(compare, argv[3]);
        compare.ReferenceBox()->setCurrentIndex(3); // the oldest run as the reference
        QTest::qWait(500);
        ok = ok && shoot(compare, argv[4]);
    }
    return ok ? 0 : 1;
}
