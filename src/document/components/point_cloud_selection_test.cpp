/*
 * Runs the shape selections and the ray pick on small clouds with hand-computed window positions.
 * A scene links a cloud to a chunk through a frame, because the shapes need the chunk's transform,
 * and reads back the indices of the selected points. Most shape tests share one list of seven
 * points, of which three can be selected and four share a window position but must be refused. The
 * pick tests use a cloud without a chunk.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "document/components/point_cloud.h"
#include "document/components/testing/point_cloud_test_support.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {
namespace point_cloud_selection_test {

using namespace point_cloud_test;

// A view in which window x = 10 x + 50, window y = 10 y + 50 and the depth is z.
Matrix4x4 view() {
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 0) = m(1, 1) = 10;
    m(0, 3) = m(1, 3) = 50;
    return m;
}

// The window positions given for kPoints hold only while the new chunk's transform leaves
// coordinates as they are.
struct Scene {
    explicit Scene(const std::vector<P>& list) {
        chunk = Chunk::create();
        frame = chunk->addFrameWithKey(0);
        cloud = std::make_shared<PointCloud>();
        cloud->setPoints(points(list));
        frame->setPointCloud(cloud);
    }
    // Reads the flags of the points themselves, so the tests check selectedCount() separately.
    std::vector<int> selected() const {
        std::vector<int> out;
        const auto& e = cloud->points()->elements;
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (e[i].selected()) {
                out.push_back(static_cast<int>(i));
            }
        }
        return out;
    }
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<PointCloud> cloud;
};

// Window positions (50, 50), (60, 50), (55, 60), (55, 55) with w 0, (55, 55) with w 2,
// (55, 55) invalid, (55, 55) beyond the far plane.
const std::vector<P> kPoints = {{0, 0, 0, 1, 1, 0},         {1, 0, 0, 1, 1, 1},
                                {0.5f, 1, 0, 1, 1, 2},      {0.5f, 0.5f, 0, 0, 1, 3},
                                {0.5f, 0.5f, 0, 2, 1, 4},   {0.5f, 0.5f, 0, 1, 0, 5},
                                {0.5f, 0.5f, 1.5f, 1, 1, 6}};

TEST(PointCloudSelection, RectangleIncludesLeftAndBottomEdgesInEitherDirection) {
    struct Case {
        vector2<double> a, b;
    };
    // The three drags describe the same square from 50 to 60. Point 0 sits on its low corner and
    // is taken; points 1 and 2 lie on the high edges, at x 60 and y 60, and are not.
    for (const Case& c :
         {Case{{50, 50}, {60, 60}}, Case{{60, 60}, {50, 50}}, Case{{60, 50}, {50, 60}}}) {
        Scene s(kPoints);
        s.cloud->selectRectangle(view(), c.a, c.b, 0);
        EXPECT_EQ(s.selected(), (std::vector<int>{0}));
        EXPECT_EQ(s.cloud->selectedCount(), 1);
    }
    Scene s(kPoints);
    // One unit of margin on each side brings in points 1 and 2. Points 3 to 6 also fall within
    // this square, yet stay out.
    s.cloud->selectRectangle(view(), {49, 49}, {61, 61}, 1);
    EXPECT_EQ(s.selected(), (std::vector<int>{0, 1, 2}));
}

TEST(PointCloudSelection, CircleExcludesItsRimAndModesCombine) {
    Scene s(kPoints);
    s.cloud->selectCircle(view(), {50, 50}, 0, 10);  // (60, 50) lies on the rim
    EXPECT_EQ(s.selected(), (std::vector<int>{0}));
    // The small circle holds point 1 alone, so point 0 can only remain because mode 1 adds.
    s.cloud->selectCircle(view(), {60, 50}, 1, 0.5);
    EXPECT_EQ(s.selected(), (std::vector<int>{0, 1}));
    s.cloud->selectRectangle(view(), {0, 0}, {1, 1}, -1);  // subtracts nothing
    EXPECT_EQ(s.selected(), (std::vector<int>{0, 1}));
    s.cloud->selectCircle(view(), {50, 50}, -1, 1);
    EXPECT_EQ(s.selected(), (std::vector<int>{1}));
    s.cloud->selectRectangle(view(), {0, 0}, {1, 1}, 0);  // replaces with nothing
    EXPECT_TRUE(s.selected().empty());
    EXPECT_EQ(s.cloud->selectedCount(), 0);
}

TEST(PointCloudSelection, ShapesSkipDirectionsOddWInvalidAndFarPoints) {
    Scene s(kPoints);
    // Only (55, 55) lies in this square, so each of points 3 to 6 has to be refused for its own
    // reason: w 0, w 2, not valid, depth 1.5.
    s.cloud->selectRectangle(view(), {54, 54}, {56, 56}, 0);
    EXPECT_TRUE(s.selected().empty());
    s.cloud->invertSelection();  // the valid ones, w whatever
    EXPECT_EQ(s.selected(), (std::vector<int>{0, 1, 2, 3, 4, 6}));
    EXPECT_EQ(s.cloud->selectedCount(), 6);
}

TEST(PointCloudSelection, FreeformUsesTheMaskPixelUnderThePoint) {
    Scene s(kPoints);
    // A side of 61 is needed for row 60 to exist, where point 2 falls.
    typed_image<unsigned char> mask(61, 61, 1);
    mask.clear();
    mask.data[50 * mask.stride + 50] = 1;  // (50, 50)
    mask.data[60 * mask.stride + 55] = 1;  // (55, 60)
    mask.data[55 * mask.stride + 55] = 1;  // where only unselectable points lie
    s.cloud->selectFreeform(view(), mask, 0);
    // Point 1 at (60, 50) is within the mask, but its pixel is zero.
    EXPECT_EQ(s.selected(), (std::vector<int>{0, 2}));
    s.cloud->selectFreeform(view(), typed_image<unsigned char>(), -1);  // no pixels: nothing
    EXPECT_EQ(s.selected(), (std::vector<int>{0, 2}));
}

TEST(PointCloudSelection, WithoutChunkNothingIsSelected) {
    auto cloud = std::make_shared<PointCloud>();
    // Flags 3 make the point valid and selected from the start. Mode 0 clears it, and without a
    // chunk the rectangle around it cannot select it again.
    cloud->setPoints(points({{0, 0, 0, 1, 3, 0}}));
    cloud->selectRectangle(view(), {0, 0}, {100, 100}, 0);
    EXPECT_FALSE(cloud->points()->elements[0].selected());
    EXPECT_EQ(cloud->selectedCount(), 0);
}

TEST(PointCloudSelection, PickReturnsTheFootOfTheNearestPoint) {
    auto cloud = std::make_shared<PointCloud>();
    cloud->setPoints(points({{5, 1, 0, 1, 1, 0},
                             {3, 0.5f, 0, 1, 1, 1},
                             {4, 0.1f, 0, 1, 0, 2},     // invalid
                             {-2, 0, 0, 1, 1, 3},       // behind
                             {7, 0.2f, 0, 0, 1, 4}}));  // direction
    vector3<double> out(9, 9, 9);
    // Along the x axis point 1 has squared distance 0.25 and point 0 has 1. The three points
    // marked below them would be closer, at 0.01, 0 and 0.04, so skipping them decides the result.
    ASSERT_TRUE(cloud->pick({0, 0, 0}, {2, 0, 0}, out));
    EXPECT_EQ(out, vector3<double>(3, 0, 0));
    // Equal ends: zero direction, the point nearest the origin wins, the origin comes back.
    ASSERT_TRUE(cloud->pick({1, 1, 1}, {1, 1, 1}, out));
    EXPECT_EQ(out, vector3<double>(1, 1, 1));
    vector3<double> untouched(9, 9, 9);
    // All points have x below 10 and so lie behind the start, which leaves nothing to return.
    EXPECT_FALSE(cloud->pick({10, 0, 0}, {11, 0, 0}, untouched));
    EXPECT_EQ(untouched, vector3<double>(9, 9, 9));
}

}  // namespace point_cloud_selection_test
}  // namespace orb
