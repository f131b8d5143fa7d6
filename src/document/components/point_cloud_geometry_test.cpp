/*
 * Checks the geometric queries on small clouds whose results can be worked out by hand. Most cases
 * build a cloud without a frame and compare boxes, axes or moved coordinates with exact or nearly
 * exact values. The normals need camera centres, so that case builds a chunk with cameras, a frame
 * and projection lists first. Invalid points and directions are mixed in to show where they are
 * skipped and where they are still handled.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "crs/coordinate_transform.h"
#include "document/components/point_cloud.h"
#include "document/components/testing/point_cloud_test_support.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/region.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"

namespace orb {
namespace point_cloud_geometry_test {

using namespace point_cloud_test;

// The cloud belongs to no frame, which is enough for boxes, axes and transforms but not for
// estimateNormals, which throws without one.
std::shared_ptr<PointCloud> withPoints(const std::vector<P>& list) {
    auto c = std::make_shared<PointCloud>();
    c->setPoints(points(list));
    return c;
}

TEST(PointCloudGeometry, RobustBoxTakesTheTenthAndNinetiethPercentile) {
    std::vector<P> list;
    for (int i = 0; i < 10; ++i) {
        list.push_back({float(i), float(-i), 5, 1, 1, 0});
    }
    list.push_back({100, 100, 100, 1, 0, 0});  // invalid: ignored
    list.push_back({-1, -1, -1, 0, 1, 0});     // direction: ignored
    const Box3 box = withPoints(list)->bounds(Matrix4x4::identity(), Region());
    // Ten points count, so the ranks are 1 and 9. Sorted x runs from 0 to 9 and gives 1 and 9;
    // sorted y runs from -9 to 0 and gives -8 and 0.
    EXPECT_EQ(box, (Box3{1, -8, 5, 9, 0, 5}));

    // One point is below the minimum of two for percentiles, and a cloud that was never given
    // points has nothing to measure; both give the empty box.
    EXPECT_TRUE(
        isEmptyBox(withPoints({{1, 2, 3, 1, 1, 0}})->bounds(Matrix4x4::identity(), Region())));
    EXPECT_TRUE(isEmptyBox(PointCloud().bounds(Matrix4x4::identity(), Region())));
}

TEST(PointCloudGeometry, RegionBoxIsExactAndIncludesTheEdges) {
    auto c = withPoints({{1, 0, 0, 1, 1, 0}, {1.0001f, 0, 0, 1, 1, 0}, {-0.5f, 1, -1, 1, 1, 0}});
    Region r;
    r.size = {2, 2, 2};
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 3) = 10;  // moved after the region test
    const Box3 box = c->bounds(m, r);
    // The x values -0.5 and 1 pass the half size of 1 and are then moved by 10, giving 9.5 and 11.
    // Had the region been tested after the move, no point would have qualified.
    EXPECT_DOUBLE_EQ(box[0], 9.5);
    EXPECT_DOUBLE_EQ(box[3], 11.0);
    EXPECT_DOUBLE_EQ(box[4], 1.0);
    EXPECT_DOUBLE_EQ(box[2], -1.0);

    // A flat region is a region: only points without offset along its first two axes qualify.
    Region flat;
    // The half size along z is 0.5, so the first point lies right on the edge and still counts,
    // while an x of 0.1 already fails the zero size.
    flat.size = {0, 0, 1};
    auto d = withPoints({{0, 0, 0.5f, 1, 1, 0}, {0.1f, 0, 0, 1, 1, 0}});
    EXPECT_EQ(d->bounds(Matrix4x4::identity(), flat), (Box3{0, 0, 0.5, 0, 0, 0.5}));

    // A rotated region: its first axis along chunk y.
    Region turned;
    turned.size = {4, 1, 1};
    // The first column is (0, 1, 0), so the long side of 4 lies along y and takes in 1.9. The
    // point at x = 1.9 has offset -1.9 along the second axis, beyond its half size of 0.5, and is
    // dropped.
    turned.rot = Matrix3x3{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
    auto e = withPoints({{0, 1.9f, 0, 1, 1, 0}, {1.9f, 0, 0, 1, 1, 0}});
    const Box3 eb = e->bounds(Matrix4x4::identity(), turned);
    EXPECT_FLOAT_EQ(static_cast<float>(eb[1]), 1.9f);
    EXPECT_DOUBLE_EQ(eb[0], 0.0);
    EXPECT_DOUBLE_EQ(eb[3], 0.0);
}

TEST(PointCloudGeometry, PrincipalAxesFollowTheSpread) {
    std::vector<P> line;
    for (int i = -5; i <= 5; ++i) {
        // Odd i puts z at plus or minus 0.01, a slight spread off the diagonal. It tilts the first
        // axis by about 0.001, which changes its x and y by less than 1e-6, well within the
        // tolerance.
        line.push_back({float(i), float(i), 0.01f * float(i % 2), 1, 1, 0});
    }
    auto c = withPoints(line);
    const Box3 all{-10, -10, -10, 10, 10, 10};
    const auto axes = c->principalAxes(all, {0, 0, 1}, false);
    const double s = std::sqrt(0.5);
    // Absolute values, since the axis may point either way along the line.
    EXPECT_NEAR(std::fabs(axes[0].x), s, 1e-4);
    EXPECT_NEAR(std::fabs(axes[0].y), s, 1e-4);
    EXPECT_NEAR(axes[0].x * axes[0].y, 0.5, 1e-4);                // same sign: the line's direction
    EXPECT_NEAR(axes[2].dot(axes[0].cross(axes[1])), 1.0, 1e-9);  // right-handed

    // Projected along up = x, the spread lies along y.
    const auto flat = c->principalAxes(all, {1, 0, 0}, true);
    // Without x, y still runs from -5 to 5 while z stays within 0.01 of zero.
    EXPECT_NEAR(std::fabs(flat[0].y), 1.0, 1e-4);

    // No point in the box: the identity axes.
    const auto none = c->principalAxes({20, 20, 20, 30, 30, 30}, {0, 0, 1}, false);
    EXPECT_EQ(none[0], vector3<double>(1, 0, 0));
    EXPECT_EQ(none[2], vector3<double>(0, 0, 1));
}

TEST(PointCloudGeometry, TransformMovesPointsAndRenormalisesDirections) {
    auto c = withPoints({{1, 2, 3, 1, 0, 4}, {0, 0, 1, 0, 1, 5}, {1, 0, 0, 0, 1, 6}});
    Matrix4x4f m;
    m(0, 0) = 2;
    m(1, 1) = 2;
    m(2, 2) = 0;
    m(0, 3) = 1;
    m(3, 3) = 1;
    c->transform(m);
    const auto& p = c->points()->elements;
    // x is 2 * 1 + 1 = 3 and y is 2 * 2 = 4. This point is marked invalid and is moved all the
    // same.
    EXPECT_EQ(p[0].coord[0], 3.0f);
    EXPECT_EQ(p[0].coord[1], 4.0f);
    EXPECT_EQ(p[0].coord[2], 0.0f);
    EXPECT_EQ(p[0].track_id, 4u);
    EXPECT_EQ(p[1].coord[2], 0.0f);  // vanished direction
    EXPECT_EQ(p[2].coord[0], 1.0f);  // unit again
    EXPECT_EQ(p[2].coord[3], 0.0f);
}

}  // namespace point_cloud_geometry_test

}  // namespace orb

namespace orb {
namespace point_cloud_geometry_test {

TEST(PointCloudGeometry, NormalsPointTowardsTheAlignedCamerasThatSeeAPoint) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensorWithKey(0);
    const vector3<double> centres[] = {{0, 0, 10}, {10, 0, 0}, {0, 10, 0}};
    for (EntityKey key : {1u, 2u, 3u}) {
        auto camera = chunk->addCameraWithKey(key);
        camera->setSensor(sensor);
        Matrix4x4 t = Matrix4x4::identity();
        // The translation column is the camera's centre, the one part of its pose that the normals
        // use.
        t(0, 3) = centres[key - 1].x;
        t(1, 3) = centres[key - 1].y;
        t(2, 3) = centres[key - 1].z;
        camera->setTransform(t);
    }
    // The camera stays in the chunk and keeps its projections below, so it is skipped for its
    // missing transform and not for being absent.
    chunk->cameraByKey(3)->resetTransform();
    auto frame = chunk->addFrameWithKey(0);
    auto cloud = std::make_shared<PointCloud>();
    frame->setPointCloud(cloud);
    // Track 0 seen by cameras 1 and 2; track 1 (a direction) by camera 1; track 2 only by the
    // unaligned camera 3; track 3 invalid.
    cloud->setPoints(
        points({{0, 0, 0, 1, 1, 0}, {0, 1, 0, 0, 1, 1}, {5, 5, 5, 1, 1, 2}, {0, 0, 0, 1, 0, 3}}));
    // Track ids must ascend within a list, as the search through the points never goes back. This
    // list also passes over track 2, which has a point.
    cloud->setProjections(1, projections({0, 1, 3}), 0);
    cloud->setProjections(2, projections({0}), 0);
    cloud->setProjections(3, projections({0, 2}), 0);
    std::vector<vector3<float>> normals;
    cloud->estimateNormals(cloud->points(), normals);
    ASSERT_EQ(normals.size(), 4u);
    const float s = static_cast<float>(std::sqrt(0.5));
    // The unit vectors (0, 0, 1) and (1, 0, 0) add up to (1, 0, 1), which has length sqrt(2).
    // Camera 3 also lists this track; had it counted, y would not be zero.
    EXPECT_NEAR(normals[0].x, s, 1e-6);
    EXPECT_NEAR(normals[0].y, 0, 1e-6);
    EXPECT_NEAR(normals[0].z, s, 1e-6);
    EXPECT_EQ(normals[1], vector3<float>(0, -1, 0));
    EXPECT_EQ(normals[2], vector3<float>());
    // Camera 1 lists track 3, but the point is invalid, so its normal keeps the initial zero.
    EXPECT_EQ(normals[3], vector3<float>());

    PointCloud alone;
    // The points are passed in, yet the cloud asked must itself belong to a frame, because the
    // cameras are looked up there.
    EXPECT_THROW(alone.estimateNormals(cloud->points(), normals), null_frame);
}

TEST(PointCloudGeometry, BoundsInTakesTheTransformsOutputCoordinates) {
    auto c = withPoints({{0, 0, 0, 1, 1, 0}, {1, 2, 3, 1, 1, 0}});
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 0) = 2;
    Region r;
    // A region that holds both points selects the exact box, so the expected corners are the
    // points themselves with x doubled.
    r.size = {10, 10, 10};
    EXPECT_EQ(c->boundsIn(CoordinateTransform(m), r), (Box3{0, 0, 0, 2, 2, 3}));
    EXPECT_EQ(c->bounds(m, r), c->boundsIn(CoordinateTransform(m), r));
}

}  // namespace point_cloud_geometry_test

}  // namespace orb
