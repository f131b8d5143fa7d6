#include "foundation/region.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/testing/similarity.h"

namespace orb {
namespace region_test {

using testing::similarity;

TEST(Region, ApplyTransformMovesScalesAndRotates) {
    Region r;
    r.center = {1, 2, 3};
    r.size = {2, 4, 6};
    Region moved = r;
    moved.applyTransform(similarity({0, 0, 0}, 1, {10, 0, 0}));
    EXPECT_EQ(moved.center, vector3<double>(11, 2, 3));
    EXPECT_EQ(moved.size, r.size);
    Region scaled = r;
    scaled.applyTransform(similarity({0, 0, 0}, 2, {0, 0, 0}));
    EXPECT_EQ(scaled.size, vector3<double>(4, 8, 12));
    EXPECT_EQ(scaled.rot, Matrix3x3::identity());
}

TEST(Region, ContainsTestsTheClosedBoxOnItsOwnAxes) {
    Region box;
    box.center = {1, 0, 0};
    box.size = {2, 6, 4};
    // Turned a quarter about z: the box's x axis runs along chunk y, its y axis along chunk -x.
    box.rot = Matrix3x3();
    box.rot(1, 0) = 1;
    box.rot(0, 1) = -1;
    box.rot(2, 2) = 1;
    struct Case {
        vector3<double> p;
        bool inside;
    };
    const Case cases[] = {
        {{1, 0, 0}, true},          // centre
        {{1, 1, 0}, true},          // on the face of the box's x axis (half size 1, chunk y)
        {{1, 1.000001, 0}, false},  // just outside it
        {{4, 0, 2}, true},          // corner: half size 3 along chunk x, 2 along z
        {{4.000001, 0, 0}, false},  // just outside along chunk x
        {{1, 0, -2.000001}, false}, {{1, std::nan(""), 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(box.contains(c.p), c.inside) << c.p.x << ", " << c.p.y << ", " << c.p.z;
    }
    // A region of zero size holds its centre alone.
    Region none;
    EXPECT_TRUE(none.contains({0, 0, 0}));
    EXPECT_FALSE(none.contains({0, 1e-300, 0}));
}

TEST(Region, IntersectionTestsCountTouchingAsIntersecting) {
    Region unit;
    unit.size = {1, 1, 1};
    Region other = unit;
    other.center = {1, 0, 0};  // shares a face
    EXPECT_TRUE(unit.intersects(other));
    other.center = {2.1, 0, 0};
    EXPECT_FALSE(unit.intersects(other));
    Region point;  // zero size at the origin
    EXPECT_TRUE(point.intersectsBox({0, -1, -1, 1, 1, 1}));
    EXPECT_FALSE(point.intersectsBox({0.1, -1, -1, 1, 1, 1}));
    // A box rotated 45 degrees about z touches the unit cube only through its corner region.
    Region turned = unit;
    turned.rot = ypr2mat({45, 0, 0});
    turned.center = {1.2, 0, 0};
    EXPECT_TRUE(unit.intersects(turned));
    turned.center = {1.3, 0, 0};
    EXPECT_FALSE(unit.intersects(turned));
}

TEST(Box3, EmptyUntilAPointIsAdded) {
    Box3 b = emptyBox();
    EXPECT_TRUE(isEmptyBox(b));
    addToBox(b, {1, 2, 3});
    EXPECT_FALSE(isEmptyBox(b));
    EXPECT_EQ(b, (Box3{1, 2, 3, 1, 2, 3}));
}

}  // namespace region_test

}  // namespace orb
