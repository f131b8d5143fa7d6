/*
 * Pins down the scale and inverse helpers on matrices whose answers can be worked out by hand,
 * including the degenerate inputs that must give 0. The tests share no state.
 */
#include "dense/building/transform_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orb {
namespace transform_helpers_test {

// Neither the translation nor the 7 in the corner lies in the upper-left block, so a scale that
// read them would miss the expected value.
Matrix4x4 similarity(double scale) {
    // A rotation of 30 degrees about z, scaled, with a translation that must not count.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    Matrix4x4 t = Matrix4x4::identity();
    t(0, 0) = scale * c;
    t(0, 1) = -scale * s;
    t(1, 0) = scale * s;
    t(1, 1) = scale * c;
    t(2, 2) = scale;
    t(0, 3) = 100;
    t(3, 3) = 7;
    return t;
}

TEST(TransformScale, IsTheRootMeanSquareColumnLength) {
    EXPECT_NEAR(transformScale(similarity(2.5)), 2.5, 1e-15);
    EXPECT_NEAR(transformScale(similarity(0.001)), 0.001, 1e-18);
    EXPECT_EQ(transformScale(Matrix4x4::identity()), 1.0);
    Matrix4x4 stretched = Matrix4x4::identity();
    stretched(0, 0) = 2;  // columns of length 2, 1, 1: sqrt(6 / 3)
    EXPECT_DOUBLE_EQ(transformScale(stretched), std::sqrt(2.0));
}

TEST(TransformScale, IsZeroWhenTheBlockHasNoPositiveSize) {
    Matrix4x4 zero;
    zero(0, 3) = 5;  // translation only
    EXPECT_EQ(transformScale(zero), 0.0);
    // One NaN inside the block makes the whole sum NaN, which must come out as 0 rather than
    // spread to the caller.
    Matrix4x4 nan = Matrix4x4::identity();
    nan(1, 2) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(transformScale(nan), 0.0);
}

TEST(Inverse3x3, IsTheAdjugateOverTheDeterminant) {
    Matrix3x3 m;
    const double values[9] = {2, -1, 0.5, 1, 3, -2, 0, 4, 1};
    std::copy(values, values + 9, m.m);
    // Works out to 2 * 11 + 1 * 1 + 0.5 * 4 = 25, so the expected return value is 0.04.
    const double det = 2 * (3 * 1 - (-2) * 4) - (-1) * (1 * 1 - (-2) * 0) + 0.5 * (1 * 4 - 3 * 0);
    Matrix3x3 inv;
    EXPECT_DOUBLE_EQ(inverse3x3(m, inv), 1 / det);
    EXPECT_DOUBLE_EQ(inv(0, 0), (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) / det);
    // An off-diagonal entry tells the inverse from its transpose: (0, 1) is (2 + 1) / 25 = 0.12,
    // while (1, 0) is -0.04.
    EXPECT_DOUBLE_EQ(inv(0, 1), (m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2)) / det);
    const Matrix3x3 product = m * inv;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(product(r, c), r == c ? 1.0 : 0.0, 1e-15);
        }
    }
}

TEST(Inverse3x3, WritesIntoItsOwnInput) {
    Matrix3x3 m = Matrix3x3::identity();
    // The determinant is 4 * 0.5 * -2 = -4. All entries are powers of two, so the inverse has no
    // rounding and can be compared exactly.
    m(0, 0) = 4;
    m(1, 1) = 0.5;
    m(2, 2) = -2;
    EXPECT_DOUBLE_EQ(inverse3x3(m, m), -1.0 / 4);
    EXPECT_EQ(m(0, 0), 0.25);
    EXPECT_EQ(m(1, 1), 2.0);
    EXPECT_EQ(m(2, 2), -0.5);
}

TEST(Inverse3x3, SingularGivesZerosAndZero) {
    Matrix3x3 singular;
    const double rows[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};  // row 1 = 2 x row 0
    std::copy(rows, rows + 9, singular.m);
    Matrix3x3 out = Matrix3x3::identity();
    EXPECT_EQ(inverse3x3(singular, out), 0.0);
    EXPECT_EQ(out, Matrix3x3());
    // Just inside: a tiny but non-zero determinant is still inverted.
    singular(1, 2) = 6 + 1e-12;
    // The changed entry has cofactor -1, so the determinant is now about -1e-12.
    EXPECT_NE(inverse3x3(singular, out), 0.0);
    EXPECT_NE(out, Matrix3x3());
}

}  // namespace transform_helpers_test
}  // namespace orb
