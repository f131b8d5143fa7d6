#include "foundation/matrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orb {

TEST(Matrix4x4, InverseOfRigidTransformUndoesIt) {
    const double c = std::cos(0.3), s = std::sin(0.3);
    Matrix4x4 t = {{c, -s, 0, 5, s, c, 0, -2, 0, 0, 1, 7, 0, 0, 0, 1}};
    Matrix4x4 p = t * inverse(t);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(p.m[i], Matrix4x4::identity().m[i], 1e-12) << i;
    }
}

TEST(Matrix4x4, InverseOfSingularMatrixIsZero) {
    Matrix4x4 t = Matrix4x4::identity();
    t.m[4] = t.m[5] = t.m[6] = t.m[7] = 0;  // a zero row
    Matrix4x4 r = inverse(t);
    for (double v : r.m) {
        EXPECT_EQ(v, 0.0);
    }
}

TEST(Matrix4x4, RotationAndScaleParts) {
    Matrix4x4 d = Matrix4x4::identity();
    d(0, 0) = 2, d(1, 1) = 3, d(2, 2) = 4;
    EXPECT_EQ(scalePart(d), vector3<double>(2, 3, 4));
    EXPECT_EQ(rotationPart(d), Matrix3x3::identity());

    Matrix4x4 mirror = Matrix4x4::identity();
    mirror(0, 0) = -1;
    EXPECT_EQ(scalePart(mirror).x, 1.0);
    EXPECT_EQ(rotationPart(mirror)(0, 0), -1.0);

    Matrix4x4 zeroCol = d;
    zeroCol(0, 0) = 0;
    Matrix3x3 r = rotationPart(zeroCol);
    EXPECT_EQ(r(0, 0), 0.0);
    EXPECT_EQ(r(1, 1), 1.0);
    EXPECT_EQ(r(2, 2), 1.0);
}

}  // namespace orb
