#include "dialogs/progress/profile_widget.h"

#include "dialogs/progress/testing/progress_test_support.h"

#include <QImage>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

// The profile widget as a person sees it: the area's edge at the known height in a grabbed
// image, the readout under the mouse, and the bounded zoom.

namespace orb {
namespace profile_widget_test {

const QColor kArea(Qt::yellow);

struct ProfileFirst {
    ProfileFirst() { testing::ensureApplication(); }
};

struct Plotted {
    ProfileFirst application;
    ProfileWidget widget;
    Plotted() {
        widget.resize(400, 240);  // plot area 50..389 x 20..219: 340 x 200 pixels
        widget.show();
    }
    QPoint at(double distance, double height) const {
        const double x = 50 + (distance - widget.viewDistanceMinimum()) * 340 /
                                  (widget.viewDistanceMaximum() - widget.viewDistanceMinimum());
        const double y = 20 + (widget.viewHeightMaximum() - height) * 200 /
                                  (widget.viewHeightMaximum() - widget.viewHeightMinimum());
        return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
    }
};

ElevationProfile line(std::vector<double> heights, double step) {
    ElevationProfile p;
    for (size_t i = 0; i < heights.size(); ++i) {
        p.points.push_back({static_cast<double>(i) * step, 0.0, heights[i]});
    }
    return p;
}

TEST(ProfileWidget, DrawsTheAreaUpToTheProfileHeight) {
    Plotted s;
    s.widget.setProfile(line({10, 20}, 100));  // 100 m from 10 m up to 20 m
    EXPECT_DOUBLE_EQ(s.widget.length(), 100.0);
    EXPECT_DOUBLE_EQ(s.widget.viewHeightMinimum(), 9.5);
    EXPECT_DOUBLE_EQ(s.widget.viewHeightMaximum(), 20.5);
    EXPECT_DOUBLE_EQ(s.widget.heightAt(50), 15.0);
    const QImage image = s.widget.grab().toImage();
    EXPECT_EQ(image.pixelColor(s.at(50, 14)), kArea);  // below the line at 15 m
    EXPECT_NE(image.pixelColor(s.at(50, 16)), kArea);  // above it
    EXPECT_EQ(image.pixelColor(s.at(90, 18.5)), kArea);
    EXPECT_NE(image.pixelColor(s.at(10, 12.5)), kArea);
}

TEST(ProfileWidget, AFlatProfileIsDrawnAtItsHeight) {
    Plotted s;
    s.widget.setProfile(line({100, 100, 100}, 10));
    EXPECT_LT(s.widget.viewHeightMinimum(), 100.0);
    EXPECT_GT(s.widget.viewHeightMaximum(), 100.0);
    const QImage image = s.widget.grab().toImage();
    EXPECT_EQ(image.pixelColor(s.at(10, 99.8)), kArea);
    EXPECT_NE(image.pixelColor(s.at(10, 100.2)), kArea);  // not clipped at the plot's top
}

TEST(ProfileWidget, ReadsTheHeightUnderTheMouseAndHidesItOverGaps) {
    Plotted s;
    ElevationProfile p = line({10, 20, 0, 30, 40}, 25);
    p.points[2].z = p.noHeight;
    s.widget.setProfile(p);
    EXPECT_DOUBLE_EQ(s.widget.heightAt(12.5), 15.0);
    EXPECT_EQ(s.widget.heightAt(30), p.noHeight);  // a segment touching the gap
    EXPECT_EQ(s.widget.heightAt(-1), p.noHeight);
    EXPECT_EQ(s.widget.heightAt(101), p.noHeight);  // past the end
    QTest::mouseMove(&s.widget, s.at(12.5, 30));
    EXPECT_TRUE(s.widget.isReadoutShown());
    EXPECT_NEAR(s.widget.readoutHeight(), 15.0, 0.2);  // the profile's height, not the cursor's
    QTest::mouseMove(&s.widget, s.at(60, 30));
    EXPECT_FALSE(s.widget.isReadoutShown());
    // The area bridges the gap: the edge from 20 m at 25 m to 30 m at 75 m passes 25 m at 50 m.
    const QImage image = s.widget.grab().toImage();
    EXPECT_EQ(image.pixelColor(s.at(50, 24)), kArea);
    EXPECT_NE(image.pixelColor(s.at(50, 26)), kArea);

    ElevationProfile none = line({0, 0}, 10);
    none.points[0].z = none.noHeight;
    none.points[1].z = none.noHeight;
    s.widget.setProfile(none);
    EXPECT_DOUBLE_EQ(s.widget.viewHeightMinimum(), 0.0);
    EXPECT_DOUBLE_EQ(s.widget.viewHeightMaximum(), 1.0);
}

TEST(ProfileWidget, DragPansAndZoomStaysBounded) {
    Plotted s;
    s.widget.setProfile(line({10, 20}, 100));
    QTest::mousePress(&s.widget, Qt::LeftButton, {}, s.at(50, 12));
    QTest::mouseMove(&s.widget, s.at(60, 12));
    QTest::mouseRelease(&s.widget, Qt::LeftButton, {}, s.at(60, 12));
    EXPECT_NEAR(s.widget.viewDistanceMinimum(), -10.0, 0.5);  // the profile moved right
    EXPECT_DOUBLE_EQ(s.widget.viewHeightMinimum(), 9.5);      // heights stay fitted
    const QPoint centre = s.at(40, 12);
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(centre), QPointF(s.widget.mapToGlobal(centre)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&s.widget, &event);
    };
    for (int i = 0; i < 400; ++i) {
        wheel(1200);
    }
    EXPECT_GE(s.widget.viewDistanceMaximum() - s.widget.viewDistanceMinimum(), 1e-4 * 0.999);
    (void)s.widget.grab();
    for (int i = 0; i < 800; ++i) {
        wheel(-1200);
    }
    EXPECT_LE(s.widget.viewDistanceMaximum() - s.widget.viewDistanceMinimum(), 1e8 * 1.001);
    (void)s.widget.grab();
}

}  // namespace profile_widget_test
}  // namespace orb
