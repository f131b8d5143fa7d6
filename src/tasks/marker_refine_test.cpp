#include "tasks/marker_refine.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tasks/marker_regions.h"
#include "tasks/testing/marker_scenes.h"

namespace orb {
namespace marker_refine_test {

using marker_scenes::PhotoStyle;
using marker_scenes::PlaneTarget;
using marker_scenes::TargetKind;

PlaneTarget disc(double x, double y, double radius) {
    PlaneTarget t;
    t.kind = TargetKind::circle;
    t.centre = {x, y};
    t.radius = radius;
    return t;
}

PhotoStyle photoStyle(size_t w, size_t h) {
    PhotoStyle style;
    style.width = w;
    style.height = h;
    style.blurSigma = 0.7;
    style.noiseSigma = 3;
    return style;
}

TEST(SnapProjections, MoveOntoDiscCentresAndPinThem) {
    const PhotoStyle style = photoStyle(300, 200);
    const typed_image<unsigned char> photo = marker_scenes::drawTargets(
        {disc(60.3, 70.6, 5), disc(150.75, 100.2, 9), disc(240.1, 150.9, 14)}, style);
    const std::vector<SnappedProjection> snapped =
        snapProjectionsToTargets(photo, {{62, 72}, {146, 104}, {250, 148}, {100, 30}});
    ASSERT_EQ(snapped.size(), 4u);
    const double truth[3][2] = {{60.3, 70.6}, {150.75, 100.2}, {240.1, 150.9}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(snapped[static_cast<size_t>(i)].pinned) << i;
        EXPECT_NEAR(snapped[static_cast<size_t>(i)].position.x, truth[i][0], 0.1) << i;
        EXPECT_NEAR(snapped[static_cast<size_t>(i)].position.y, truth[i][1], 0.1) << i;
    }
    // Off every disc: kept where it was, unpinned.
    EXPECT_FALSE(snapped[3].pinned);
    EXPECT_EQ(snapped[3].position.x, 100.0f);
    EXPECT_EQ(snapped[3].position.y, 30.0f);
}

TEST(SnapProjections, TheEllipseBoundaryIsTestedInProjectionCoordinates) {
    const PhotoStyle style = photoStyle(200, 200);
    const typed_image<unsigned char> photo =
        marker_scenes::drawTargets({disc(100.4, 99.7, 10)}, style);
    // The blob as the snapping sees it.
    const std::vector<MarkerRegion> blobs = findDarkBlobs(photo, kRefineBlobWindow, false);
    const MarkerRegion* blob = nullptr;
    for (const MarkerRegion& r : blobs) {
        blob = r.keep ? &r : blob;
    }
    ASSERT_NE(blob, nullptr);
    const double cx = blob->meanX + 0.5, cy = blob->meanY + 0.5;
    const double c = std::cos(blob->phi), s = std::sin(blob->phi);
    struct Case {
        double along;  // distance along the major axis, in semi-axes
        bool pinned;
    };
    // Just inside and just outside the ellipse, on both sides of the centre: an ellipse placed on
    // the pixel-index centroid would be half a pixel off one side.
    const Case kCases[] = {{0.98, true}, {1.02, false}, {-0.98, true}, {-1.02, false}};
    for (const Case& k : kCases) {
        const vector2<double> p{cx + k.along * blob->a * c, cy + k.along * blob->a * s};
        const std::vector<SnappedProjection> snapped = snapProjectionsToTargets(photo, {p});
        EXPECT_EQ(snapped[0].pinned, k.pinned) << k.along;
    }
}

TEST(SnapProjections, RingsElongatedBlobsAndSmallPhotosGiveNoTarget) {
    // A ring: a disc with a light hole.
    const PhotoStyle style = photoStyle(300, 200);
    typed_image<unsigned char> ring = marker_scenes::drawTargets({disc(80, 100, 14)}, style);
    const typed_image<unsigned char> hole = marker_scenes::drawTargets({disc(80, 100, 8)}, style);
    for (size_t i = 0; i < 300 * 200; ++i) {
        ring.data[i] = hole.data[i] < 128 ? 220 : ring.data[i];
    }
    EXPECT_FALSE(snapProjectionsToTargets(ring, {{80, 100}})[0].pinned);
    // An ellipse of aspect 2.5, drawn through a stretching homography.
    PhotoStyle stretched = photoStyle(300, 200);
    const double h[9] = {2.5, 0, -150, 0, 1, 0, 0, 0, 1};
    std::copy(h, h + 9, stretched.homography);
    const typed_image<unsigned char> elongated =
        marker_scenes::drawTargets({disc(100, 100, 8)}, stretched);
    EXPECT_FALSE(snapProjectionsToTargets(elongated, {{100, 100}})[0].pinned);
    // Aspect 1.8 is still a target.
    stretched.homography[0] = 1.8;
    stretched.homography[2] = -80;
    const typed_image<unsigned char> oval =
        marker_scenes::drawTargets({disc(100, 100, 8)}, stretched);
    EXPECT_TRUE(snapProjectionsToTargets(oval, {{100, 100}})[0].pinned);
    // Photos narrower or lower than the window have no dark pixel at all.
    for (size_t side : {148u, 149u}) {
        const typed_image<unsigned char> small =
            marker_scenes::drawTargets({disc(side / 2.0, 100, 6)}, photoStyle(side, 200));
        EXPECT_EQ(snapProjectionsToTargets(small, {{side / 2.0, 100}})[0].pinned, side >= 149u)
            << side;
    }
    EXPECT_TRUE(snapProjectionsToTargets(ring, {}).empty());
}

}  // namespace marker_refine_test
}  // namespace orb
