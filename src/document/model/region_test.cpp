/*
 * Checks ChunkTransform against matrices built by similarity() and against hand-made ones that are
 * no similarity. Together the cases cover parts without flags, the round trip through setMatrix()
 * and matrix(), and columns of unequal or zero length.
 */
#include "document/model/region.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/testing/similarity.h"

namespace orb {
namespace region_test {

using testing::similarity;

TEST(ChunkTransform, AbsentPartsActAsIdentity) {
    ChunkTransform t;
    // The values are stored but no flag is set, so neither may show in the matrix.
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
            // The tolerance grows with the entry: about 1e-9 near zero, about 6.4e-3 for the
            // translation of 6.4e6.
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
    // The column lengths are now 2, 0 and 1, so the mean square is (4 + 0 + 1) / 3; the zero
    // column still counts in the divisor.
    m(1, 1) = 0;
    t.setMatrix(m);
    EXPECT_EQ(t.rotation()(1, 1), 0);
    EXPECT_NEAR(t.scale(), std::sqrt(5.0 / 3), 1e-15);
}

}  // namespace region_test

}  // namespace orb
