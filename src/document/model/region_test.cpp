#include "document/model/region.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/angles.h"

namespace orb {
namespace {

Matrix4x4 similarity(const vector3<double>& ypr, double s, const vector3<double>& t) {
    const Matrix3x3 r = ypr2mat(ypr);
    Matrix4x4 m;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = s * r(i, j);
        }
        m(i, 3) = t[i];
    }
    m(3, 3) = 1;
    return m;
}

TEST(ChunkTransform, AbsentPartsActAsIdentity) {
    ChunkTransform t;
    t.translation_ = {1, 2, 3};
    t.scale_ = 5;
    EXPECT_EQ(t.matrix(), Matrix4x4::identity());
    t.setMatrix(Matrix4x4::identity());
    EXPECT_TRUE(t.isComplete());
    EXPECT_EQ(t.translation(), vector3<double>(0, 0, 0));
    EXPECT_EQ(t.scale(), 1);
}

TEST(ChunkTransform, MatrixRoundTripsEverySimilarity) {
    const struct {
        vector3<double> ypr;
        double s;
        vector3<double> t;
    } cases[] = {{{0, 0, 0}, 1, {0, 0, 0}},
                 {{30, 10, -5}, 2.5, {100, -3, 7}},
                 {{200, -80, 170}, 1e-3, {6.4e6, 1e5, -2e4}}};
    for (const auto& c : cases) {
        const Matrix4x4 m = similarity(c.ypr, c.s, c.t);
        ChunkTransform t;
        t.setMatrix(m);
        EXPECT_NEAR(t.scale(), c.s, 1e-12 * c.s);
        const Matrix4x4 back = t.matrix();
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(back.m[i], m.m[i], 1e-9 * (1 + std::abs(m.m[i])));
        }
    }
}

TEST(ChunkTransform, UnequalColumnsGiveUnitColumnsAndRmsScale) {
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 0) = 2;
    ChunkTransform t;
    t.setMatrix(m);
    EXPECT_EQ(t.rotation(), Matrix3x3::identity());
    EXPECT_NEAR(t.scale(), std::sqrt(2.0), 1e-15);
    m(1, 1) = 0;
    t.setMatrix(m);
    EXPECT_EQ(t.rotation()(1, 1), 0);
    EXPECT_NEAR(t.scale(), std::sqrt(5.0 / 3), 1e-15);
}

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

}  // namespace
}  // namespace orb
