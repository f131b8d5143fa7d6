/*
 * Checks that a rectified camera's projection and unprojection agree with its plain calibration,
 * undo each other, and give identical bits whether a direction comes from one call or from terms
 * shared along a row or down a column. The tests start from one fixed camera and change its warp,
 * skew, centre or type. For the warped type, the bitwise tests take their expected directions from
 * a formula written out here, so they pin down rounding as well as value. The closing tests cover
 * the limits of the settings and the worker's sample rate.
 */
#include "dense/depth/depth_map_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace orb {
namespace depth_map_records_test {

RectifiedCamera rectifiedCamera() {
    RectifiedCamera c;
    c.calibration.type = Calibration::transverse_spherical;
    c.calibration.width = 1000;
    c.calibration.height = 2000;
    // One radian of phi is f rows, so the 2000 rows cover exactly one full turn; f is about
    // 318.31. The tests' row and column ranges depend on this.
    c.calibration.f = 2000 / (2 * M_PI);
    c.calibration.cx = 12.5;
    c.calibration.cy = -40;
    c.calibration.b1 = 3;
    c.calibration.b2 = 0.5;
    c.calibration.hasDistortion = false;
    return c;
}

// Two of the points have negative z: a projection that covers a full turn in phi must place them
// too. The first has positive z and also serves the ideal type.
const vector3<double> kPoints[] = {
    {0.3, -0.2, 1}, {-2, 0.5, 0.4}, {0.01, 3, -1}, {5, -1, -2}, {0, 0, 1},
};

TEST(ProjectRectified, WithoutWarpIsTheTransverseSphericalProjection) {
    const RectifiedCamera c = rectifiedCamera();
    for (const vector3<double>& p : kPoints) {
        const vector2<double> ours = projectRectified(c, p);
        const vector2<double> theirs = c.calibration.project(p);
        EXPECT_NEAR(ours.x, theirs.x, 1e-9);
        EXPECT_NEAR(ours.y, theirs.y, 1e-9);
    }
}

TEST(ProjectRectified, OtherTypesIgnoreTheWarp) {
    RectifiedCamera c = rectifiedCamera();
    c.calibration.type = Calibration::ideal;
    c.warp = {0.2, 0.1, 0.3, -0.1};
    const vector2<double> ours = projectRectified(c, kPoints[0]);
    // Exact equality, not a tolerance: with a nonzero warp set, the result must still be the
    // calibration's own projection.
    EXPECT_EQ(ours, c.calibration.project(kPoints[0]));
    EXPECT_EQ(unprojectRectified(c, ours).x, c.calibration.unproject(ours).x);
}

TEST(UnprojectRectified, InvertsTheWarpedProjection) {
    for (const std::array<double, 4>& warp :
         {std::array<double, 4>{0, 0, 0, 0}, {0.1, 0.2, -0.05, 0.07}, {-0.3, -0.25, 0.1, 0.2}}) {
        RectifiedCamera c = rectifiedCamera();
        c.warp = warp;
        // Columns span alpha in (-pi/2, pi/2) about 512.5, rows phi in (-pi, pi] about 960.
        for (double u : {20.5, 250.5, 500.5, 1000.5}) {
            // The outer rows stay just inside the seam where phi wraps: (1950.5 - 960) / 318.31 is
            // 3.112, below pi. A row past the seam would come back a full turn (2000 rows) away
            // and fail the round trip.
            for (double v : {-30.5, 700.5, 1950.5}) {
                const vector3<double> d = unprojectRectified(c, {u, v});
                EXPECT_NEAR(d.norm(), 1.0, 1e-12);
                const vector2<double> back = projectRectified(c, d);
                EXPECT_NEAR(back.x, u, 1e-8) << warp[0] << " " << u << " " << v;
                EXPECT_NEAR(back.y, v, 1e-8);
            }
        }
    }
}

// The direction of a type 5 pixel as its formula states it, every term computed at the pixel.
vector3<double> directionAtPixel(const RectifiedCamera& camera, double u, double v) {
    const Calibration& c = camera.calibration;
    const double phi = (v - double(c.height) / 2 - c.cy) / c.f;
    // The skew moves the column by b2 times phi, so alpha depends on the row unless b2 is zero.
    // That is why tangents can be shared down a column only without skew.
    const double alpha = (u - double(c.width) / 2 - c.cx - c.b2 * phi) / (c.f + c.b1);
    const double offset =
        camera.warp[0] + camera.warp[2] * std::cos(phi) + camera.warp[3] * std::sin(phi);
    // The scale is applied before the offset is subtracted. Results are compared bit for bit, so
    // regrouping this expression, even into an algebraically equal one, can break the tests.
    const double q = std::exp(-camera.warp[1]) * std::tan(alpha) - offset;
    const vector3<double> d(q, std::sin(phi), std::cos(phi));
    const double length = d.norm();
    return length >= 1e-20 ? d / length : vector3<double>();
}

bool sameBits(const vector3<double>& a, const vector3<double>& b) {
    // Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs with the same bits.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(UnprojectRectified, RowTermsSharedAlongARowGiveTheSameBits) {
    // Warps, principal points and skews that make every row term matter; rows and columns off the
    // pixel centres as the disparities make them.
    struct Case {
        std::array<double, 4> warp;
        double b2, cx, cy;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 0.5, 12.3, -40.1},
        {{0.1, 0.2, -0.05, 0.07}, 0.5, -7.77, -40.1},
        {{-0.3, -0.25, 0.1, 0.2}, -2.25, 0.1, 333.3},
    };
    for (const Case& k : cases) {
        RectifiedCamera c = rectifiedCamera();
        c.warp = k.warp;
        c.calibration.b2 = k.b2;
        c.calibration.cx = k.cx;
        c.calibration.cy = k.cy;
        for (double v : {-30.5, 0.5, 700.5, 1234.567, 1950.5}) {
            const RectifiedRow row = rectifiedRow(c.calibration, c.warp, v);
            // Columns may leave alpha's range here, since only equal bits are asked for and no
            // round trip. With cx = -7.77 the centre is 492.23, and (999.9 - 492.23) / 321.31 is
            // 1.580, just past pi/2.
            for (double u : {-3.3, 0.5, 20.5, 250.7, 500.5, 777.1, 999.9}) {
                const vector3<double> expected = directionAtPixel(c, u, v);
                EXPECT_TRUE(sameBits(unprojectRectified(c.calibration, row, u), expected))
                    << u << " " << v;
                EXPECT_TRUE(sameBits(unprojectRectified(c, {u, v}), expected)) << u << " " << v;
            }
        }
    }
    // Other types unproject through their calibration at the row's coordinate.
    RectifiedCamera ideal = rectifiedCamera();
    ideal.calibration.type = Calibration::ideal;
    // The row has to carry its coordinate 123.5 for this type as well, because the call below
    // passes only the column.
    const RectifiedRow row = rectifiedRow(ideal.calibration, ideal.warp, 123.5);
    EXPECT_TRUE(sameBits(unprojectRectified(ideal.calibration, row, 45.5),
                         ideal.calibration.unproject({45.5, 123.5})));
}

TEST(UnprojectRectified, ColumnTangentsSharedDownAColumnGiveTheSameBits) {
    // Without skew (b2 zero of either sign) the tangents serve every row, including the column
    // whose alpha is exactly zero (u = width / 2 + cx) and rows above and below the centre, where
    // b2 phi is a zero of either sign; with skew, or a type without alpha, there are none.
    struct Case {
        std::array<double, 4> warp;
        double b2, cx;
        bool tangents;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 0.0, 12.5, true},
        {{0.1, 0.2, -0.05, 0.07}, -0.0, -7.5, true},
        {{-0.3, -0.25, 0.1, 0.2}, 0.0, 0.0, true},
        {{0.1, 0.2, -0.05, 0.07}, 1e-300, 12.5, false},
        {{0.1, 0.2, -0.05, 0.07}, 0.5, 12.5, false},
    };
    // The columns run from -4.5 to 1006.5 in whole steps. They hit the zero of alpha exactly for
    // cx = 12.5 (512.5, index 517) and cx = -7.5 (492.5, index 497); for cx = 0 the centre 500
    // falls between two columns.
    const double first = -4.5;
    const std::size_t count = 1012;
    for (const Case& k : cases) {
        RectifiedCamera c = rectifiedCamera();
        c.warp = k.warp;
        c.calibration.b2 = k.b2;
        c.calibration.cx = k.cx;
        const std::vector<double> tangents = rectifiedColumnTangents(c.calibration, first, count);
        // Even a skew of 1e-300 must yield no tangents: only an exact zero of either sign
        // qualifies. The size is asserted because the loop below indexes the tangents.
        ASSERT_EQ(tangents.size(), k.tangents ? count : 0) << k.b2;
        if (!k.tangents) {
            continue;
        }
        // Rows 959.5 and 960.5 lie half a row either side of the centre 960, so phi is about
        // -0.0016 and 0.0016 and the zero b2 phi changes sign between them.
        for (double v : {-30.5, 0.5, 959.5, 960.5, 1234.567, 1950.5}) {
            const RectifiedRow row = rectifiedRow(c.calibration, c.warp, v);
            for (std::size_t i = 0; i < count; ++i) {
                // Halves of this size are exact in double, so rebuilding the column from its index
                // adds no rounding.
                const double u = first + double(i);
                EXPECT_TRUE(sameBits(unprojectRectified(c.calibration, row, u, tangents[i]),
                                     directionAtPixel(c, u, v)))
                    << u << " " << v << " b2 " << k.b2;
            }
        }
    }
    // A row whose phi is not finite takes the row form (b2 phi is then not a zero).
    RectifiedCamera c = rectifiedCamera();
    c.calibration.b2 = 0;
    const std::vector<double> tangents = rectifiedColumnTangents(c.calibration, 0.5, 4);
    RectifiedRow row = rectifiedRow(c.calibration, c.warp, 10.5);
    // Zero times infinity is NaN, so the row form's alpha is no longer the one the shared tangent
    // was taken from. Index 2 below is column 0.5 + 2 = 2.5.
    row.phi = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(sameBits(unprojectRectified(c.calibration, row, 2.5, tangents[2]),
                         unprojectRectified(c.calibration, row, 2.5)));
    RectifiedCamera ideal = rectifiedCamera();
    ideal.calibration.type = Calibration::ideal;
    // With the skew at zero, the empty result can only be due to the type.
    ideal.calibration.b2 = 0;
    EXPECT_TRUE(rectifiedColumnTangents(ideal.calibration, 0.5, 4).empty());
}

TEST(DepthMapSettings, DefaultsAndChecks) {
    const DepthMapSettings defaults;
    // An empty string means the settings are usable; otherwise the text is the complaint.
    EXPECT_EQ(defaults.check(), "");
    EXPECT_FALSE(defaults.hasRegion());
    EXPECT_EQ(defaults.p2, 2000);
    EXPECT_EQ(defaults.pointThreshold, 100);
    EXPECT_TRUE(defaults.useMarkers);
    struct Case {
        std::function<void(DepthMapSettings&)> change;
        bool usable;
    };
    // Each change is applied alone to fresh defaults. The NAN case matters because NaN < 0 is
    // false, so a plain test for negative values would let it through.
    const Case cases[] = {
        {[](DepthMapSettings& s) { s.downscale = 0; }, false},
        {[](DepthMapSettings& s) { s.downscale = 1; }, true},
        {[](DepthMapSettings& s) { s.p1 = -1; }, false},
        {[](DepthMapSettings& s) { s.filterThreshold = NAN; }, false},
        {[](DepthMapSettings& s) { s.sigmaSpace = -0.5f; }, false},
        {[](DepthMapSettings& s) { s.imageCacheSize = -1; }, false},
        {[](DepthMapSettings& s) { s.pointThreshold = -1; }, false},
        {[](DepthMapSettings& s) { s.pointThreshold = 0; }, true},
        {[](DepthMapSettings& s) {
             s.region.size = {1, -1, 1};
         },
         false},
        {[](DepthMapSettings& s) {
             // The size keeps its default, so a centre that is not finite is refused even when no
             // size was set.
             s.region.center = {INFINITY, 0, 0};
         },
         false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        DepthMapSettings s;
        cases[i].change(s);
        EXPECT_EQ(s.check().empty(), cases[i].usable) << i << ": " << s.check();
    }
    DepthMapSettings withRegion;
    // A tiny extent along a single axis is enough to count as a region.
    withRegion.region.size = {0, 0, 1e-9};
    EXPECT_TRUE(withRegion.hasRegion());
}

TEST(DepthWorkerContext, SamplesPerSecond) {
    DepthWorkerContext idle;
    // No samples over no seconds must read as 0, not as the NaN that 0 / 0 would give.
    EXPECT_EQ(idle.samplesPerSecond(), 0.0f);
    EXPECT_FALSE(idle.cache());
    DepthWorkerContext busy;
    busy.totalSamples = 3000;
    busy.totalDisparitySeconds = 1.5;
    // 3000 samples / 1.5 seconds = 2000, exact in float, so equality is fine.
    EXPECT_EQ(busy.samplesPerSecond(), 2000.0f);
}

}  // namespace depth_map_records_test
}  // namespace orb
