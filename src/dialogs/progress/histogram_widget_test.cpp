#include "dialogs/progress/histogram_widget.h"

#include "dialogs/progress/testing/progress_test_support.h"
#include "foundation/testing/processor_time.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

// The histogram widget as a person uses it: drawn pixels of a grabbed image, presses and drags of
// the left button, the wheel.

namespace orb {
namespace histogram_widget_test {

const QColor kFill(40, 160, 40);

// One bin of 10 (bin 5, count 100) over 0..10: the view is 3..7 and counts 0..110.
Histogram oneBin() {
    Histogram h;
    h.min = 0;
    h.max = 10;
    h.bins.assign(10, 0.0);
    h.bins[5] = 100;
    return h;
}

using testing::ApplicationFirst;

struct Shown {
    ApplicationFirst application;
    HistogramWidget widget;
    explicit Shown(int mode) {
        widget.resize(256, 192);  // plot area 8..247 x 16..175: 240 x 160 pixels
        widget.setSelectionMode(mode);
        widget.setFillColor(kFill);
        widget.setLineColor(kFill);
        widget.setHistogram(oneBin());
        widget.show();
    }
    // The pixel of value v and count c.
    QPoint at(double v, double c) const {
        const double x =
            8 + (v - widget.viewMinimum()) * 240 / (widget.viewMaximum() - widget.viewMinimum());
        const double y = 16 + (110 - c) * 160 / 110;
        return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
    }
    QImage image() { return widget.grab().toImage(); }
};

TEST(HistogramWidget, FitsTheViewAndDrawsTheCurve) {
    Shown s(0);
    EXPECT_DOUBLE_EQ(s.widget.viewMinimum(), 3.0);  // two bins before the first non-empty one
    EXPECT_DOUBLE_EQ(s.widget.viewMaximum(), 7.0);
    const QImage image = s.image();
    // The triangle peaks at bin 5's centre (5.5); half-way up it is filled, beside it not.
    EXPECT_EQ(image.pixelColor(s.at(5.5, 50)), kFill);
    EXPECT_EQ(image.pixelColor(s.at(5.5, 95)), kFill);
    EXPECT_NE(image.pixelColor(s.at(4.0, 50)), kFill);
    EXPECT_NE(image.pixelColor(s.at(5.5, 105)), kFill);

    Histogram empty;
    empty.min = -1;
    empty.max = 1;
    empty.bins.assign(4, 0.0);
    s.widget.setHistogram(empty);
    EXPECT_DOUBLE_EQ(s.widget.viewMinimum(), -1.0);
    EXPECT_DOUBLE_EQ(s.widget.viewMaximum(), 1.0);
    const QImage blank = s.image();
    for (int x = 10; x < 246; x += 7) {
        ASSERT_NE(blank.pixelColor(x, 120), kFill) << x;  // no curve at all
    }
}

TEST(HistogramWidget, DraggingDrawsOutARange) {
    Shown s(2);
    QSignalSpy changed(&s.widget, &HistogramWidget::selectionChanged);
    const QPoint press = s.at(5.0, 50);
    QTest::mousePress(&s.widget, Qt::LeftButton, {}, press);
    ASSERT_EQ(changed.count(), 1);
    const double pressed = changed[0][0].toDouble();
    EXPECT_NEAR(pressed, 5.0, 0.02);
    EXPECT_EQ(changed[0][1].toDouble(), pressed);
    QTest::mouseMove(&s.widget, s.at(4.0, 50));
    ASSERT_GE(changed.count(), 2);
    EXPECT_NEAR(changed.last()[0].toDouble(), 4.0, 0.02);  // left of the press: (drag, press)
    EXPECT_EQ(changed.last()[1].toDouble(), pressed);
    QTest::mouseMove(&s.widget, s.at(6.5, 50));
    EXPECT_EQ(changed.last()[0].toDouble(), pressed);  // right of it: (press, drag)
    EXPECT_NEAR(changed.last()[1].toDouble(), 6.5, 0.02);
    QTest::mouseRelease(&s.widget, Qt::LeftButton, {}, s.at(6.5, 50));
    const int afterRelease = changed.count();
    QTest::mouseMove(&s.widget, s.at(4.5, 50));
    EXPECT_EQ(changed.count(), afterRelease);  // released: moving changes nothing

    // The band between the two values is drawn over the plot's top, where the curve is not.
    const QImage image = s.image();
    const QColor band = image.pixelColor(s.at(6.0, 108));
    const QColor outside = image.pixelColor(s.at(3.5, 108));
    EXPECT_NE(band, outside);
    EXPECT_GT(band.red(), band.green());

    // Pressing within 5 pixels of an edge moves that edge instead of starting anew.
    const QPoint nearEdge = s.at(6.5, 50) + QPoint(3, 0);
    QTest::mousePress(&s.widget, Qt::LeftButton, {}, nearEdge);
    EXPECT_EQ(changed.last()[0].toDouble(), pressed);
    EXPECT_GT(changed.last()[1].toDouble(), 6.5);
    QTest::mouseRelease(&s.widget, Qt::LeftButton, {}, nearEdge);

    // A press on the margin starts nothing; setSelection never emits.
    const int before = changed.count();
    QTest::mousePress(&s.widget, Qt::LeftButton, {}, QPoint(3, 100));
    s.widget.setSelection(3.5, 4.5);
    EXPECT_EQ(changed.count(), before);
    EXPECT_EQ(s.widget.firstValue(), 3.5);
}

TEST(HistogramWidget, ZoomStaysBoundedAndPaintingEnds) {
    Shown s(1);
    const QPoint centre = s.at(5.0, 50);
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(centre), QPointF(s.widget.mapToGlobal(centre)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&s.widget, &event);
    };
    wheel(120);  // one notch forward narrows the range to about 0.787 of its width
    EXPECT_NEAR(s.widget.viewMaximum() - s.widget.viewMinimum(), 4 * std::pow(1.002, -120), 1e-9);
    const testing::ProcessorStopwatch work;
    for (int i = 0; i < 400; ++i) {
        wheel(1200);
    }
    const double narrow = s.widget.viewMaximum() - s.widget.viewMinimum();
    EXPECT_GT(narrow, 0);
    EXPECT_GE(narrow, 1e-6 * 10 * 0.999);  // a millionth of the histogram's range
    (void)s.image();                       // the grid of the deepest zoom ends
    for (int i = 0; i < 800; ++i) {
        wheel(-1200);
    }
    const double wide = s.widget.viewMaximum() - s.widget.viewMinimum();
    EXPECT_TRUE(std::isfinite(wide));
    EXPECT_LE(wide, 1e6 * 10 * 1.001);
    (void)s.image();
    EXPECT_LT(work.seconds(), 5.0);
}

}  // namespace histogram_widget_test
}  // namespace orb
