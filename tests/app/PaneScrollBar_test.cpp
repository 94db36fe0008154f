// The received-values pane's scroll bar and its style: every paint shows what the
// application's style paints, wherever the thumb is and however long it is, in every state.
#include "app/BandedScrollBarStyle.h"
#include "app/PaneScrollBar.h"
#include "tests/support/QtTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleOptionSlider>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using PaneScrollBarTest = QtAppTest;

QImage Painted(QStyle* style, const QStyleOptionSlider& option, const QWidget* widget) {
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    style->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, widget);
    return image;
}

struct Place {
    int range, value;
};

// The places a run takes the thumb to: lines added with the pane at its bottom (the thumb
// shortening at the bottom end), the operator's scrolling up and down again, and the top.
std::vector<Place> RunOfPlaces() {
    std::vector<Place> places;
    for (int range = 0; range <= 240; ++range)
        places.push_back({range, range});
    for (int value = 240; value >= 0; value -= 7)
        places.push_back({240, value});
    for (int range = 240; range <= 300; ++range)
        places.push_back({range, 100});
    for (int value = 0; value <= 5000; value += 97)
        places.push_back({5000, value});
    places.push_back({5000, 1});
    places.push_back({5000, 4999});
    places.push_back({5000, 5000});
    return places;
}

TEST_F(PaneScrollBarTest, EveryPaintIsTheApplicationStylesWhereverTheThumbIs) {
    struct State {
        const char* name;
        QStyle::State add, remove;
        QStyle::SubControls active;
    };
    const State states[] = {
        {"at rest", {}, {}, QStyle::SC_None},
        {"mouse over the thumb", QStyle::State_MouseOver, {}, QStyle::SC_ScrollBarSlider},
        {"thumb dragged", QStyle::State_Sunken, {}, QStyle::SC_ScrollBarSlider},
        {"mouse over the lower arrow", QStyle::State_MouseOver, {}, QStyle::SC_ScrollBarAddLine},
        {"upper arrow pressed", QStyle::State_Sunken, {}, QStyle::SC_ScrollBarSubLine},
        {"page above pressed", QStyle::State_Sunken, {}, QStyle::SC_ScrollBarSubPage},
        {"window inactive", {}, QStyle::State_Active, QStyle::SC_None},
        {"disabled", {}, QStyle::State_Enabled, QStyle::SC_None},
    };
    // The pane's size, and one whose bar is painted in a single band.
    for (const QSize size : {QSize(14, 207), QSize(14, 80)}) {
        TPaneScrollBar bar(Qt::Vertical);
        bar.resize(size);
        for (const State& state : states) {
            TBandedScrollBarStyle own;
            QStyleOptionSlider option;
            option.initFrom(&bar);
            option.rect = QRect(QPoint(), size);
            option.orientation = Qt::Vertical;
            option.subControls = QStyle::SC_All;
            option.state = (option.state | state.add) & ~state.remove;
            option.activeSubControls = state.active;
            if (!(option.state & QStyle::State_Enabled))
                option.palette.setCurrentColorGroup(QPalette::Disabled);
            option.minimum = 0;
            option.pageStep = 16;
            option.singleStep = 1;
            int wrong = 0;
            std::string first;
            for (const Place place : RunOfPlaces()) {
                option.maximum = place.range;
                option.sliderPosition = option.sliderValue = place.value;
                const QImage expected = Painted(QApplication::style(), option, &bar);
                // The second paint of the same place is put together from the first.
                for (int paint = 0; paint < 2; ++paint) {
                    if (Painted(&own, option, &bar) == expected)
                        continue;
                    if (wrong++ == 0)
                        first = std::to_string(place.range) + "/" + std::to_string(place.value);
                }
            }
            EXPECT_EQ(wrong, 0) << state.name << ", " << size.height()
                                << " rows, first at range/value " << first;
        }
    }
}

} // namespace
