/*
 * Tests the rectification functions on pinhole cameras with known intrinsics, rotation and centre.
 * Camera composes the projection matrix handed to the code under test, project gives the true
 * image of a world point, and apply carries that pixel through a homography. Expected values come
 * from hand-computed cases or from properties that must hold for any valid pair, such as equal
 * rows, a forward z axis and no shear.
 */
#include "dense/depth/rectification_geometry.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "numeric/projection_matrix.h"
#include "numeric/rotation.h"

namespace orb {
namespace rectification_geometry_test {

Matrix3x3 intrinsics(double f, double cx, double cy) {
    Matrix3x3 K = Matrix3x3::identity();
    K(0, 0) = K(1, 1) = f;
    K(0, 2) = cx;
    K(1, 2) = cy;
    return K;
}

// Holds a camera in both forms: P is the input of the tested functions, while K, R and C serve
// project, which thus does not depend on P being decomposed correctly. P is composed once in the
// constructor and does not follow later changes to the other members.
struct Camera {
    Matrix3x3 K, R;  // R: world to camera
    vector3<double> C;
    double P[12];
    Camera(const Matrix3x3& K_, const Matrix3x3& R_, const vector3<double>& C_)
        : K(K_), R(R_), C(C_) {
        composeProjection(P, K, R, C);
    }
};

// X must not lie in the camera's focal plane, where q.z is 0.
vector2<double> project(const Camera& c, const vector3<double>& X) {
    const vector3<double> q = c.K * (c.R * (X - c.C));
    return {q.x / q.z, q.y / q.z};
}

vector2<double> apply(const Matrix3x3& H, const vector2<double>& p) {
    const vector3<double> q = H * vector3<double>(p.x, p.y, 1);
    return {q.x / q.z, q.y / q.z};
}

void expectNear(const Matrix3x3& a, const Matrix3x3& b, double tolerance) {
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
    }
}

// For a rotation the transpose is also the inverse, which is how the tests use it.
Matrix3x3 transposed(const Matrix3x3& m) {
    Matrix3x3 t;
    transpose(m, t);
    return t;
}

TEST(RectifyingRotations, SideBySideCamerasNeedNone) {
    const Camera a(intrinsics(800, 320, 240), Matrix3x3::identity(), {0, 0, 0});
    const Camera b(intrinsics(800, 320, 240), Matrix3x3::identity(), {2, 0, 0});
    Matrix3x3 RA, RB;
    EXPECT_TRUE(rectifyingRotations(a.P, b.P, RA, RB));
    expectNear(RA, Matrix3x3::identity(), 1e-12);
    // The tolerance is looser than for RA because B's rows come out of a singular value
    // decomposition, A's from plain cross products.
    expectNear(RB, Matrix3x3::identity(), 1e-9);
    Matrix3x3 HA, HB;
    const double fn = rectifyingHomographies(a.P, b.P, HA, HB, 640, 480, 1);
    EXPECT_NEAR(fn, 800, 1e-9);
    Matrix3x3 invK;
    ASSERT_TRUE(invert(a.K, invK));
    // The rectified principal point is (640 / 2, 480 / 2) = (320, 240) and fn is 800, which is K
    // again, so HA is the identity here.
    expectNear(HA, intrinsics(800, 320, 240) * invK, 1e-9);
}

TEST(RectifyingRotations, ConsistentPairSharesOneRectifiedOrientation) {
    const Matrix3x3 RA0 = rotationY(0.1) * rotationX(-0.05);
    // Both cameras are turned about several axes and the baseline has all three components, so no
    // term of the derivation drops out.
    const Matrix3x3 RB0 = rotationY(-0.15) * rotationZ(0.08) * rotationX(0.04);
    const Camera a(intrinsics(900, 400, 300), RA0, {0.3, -0.1, 0.2});
    const Camera b(intrinsics(950, 410, 290), RB0, {2.1, 0.4, -0.3});
    Matrix3x3 RA, RB;
    ASSERT_TRUE(rectifyingRotations(a.P, b.P, RA, RB));
    // B's rotation relative to A, and the baseline in A's frame.
    const Matrix3x3 R = RB0 * transposed(RA0);
    // After rectification both cameras must have the same world orientation: RB R = RA, hence RB =
    // RA R^T.
    expectNear(RB, RA * transposed(R), 1e-9);
    const vector3<double> baseline = RA0 * (b.C - a.C);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(RA(0, c), baseline[c] / baseline.norm(), 1e-12);
    }
    EXPECT_GT(RA(2, 2), 0);
    // Rectified: every point maps to one row in both images.
    Matrix3x3 HA, HB;
    (void)rectifyingHomographies(a.P, b.P, HA, HB, 800, 600, 1);
    // The points differ in depth as well as in position, because rows have to agree whatever the
    // depth.
    for (const vector3<double>& X :
         {vector3<double>(1, 0.5, 10), vector3<double>(-2, 1, 7), vector3<double>(3, -2, 15)}) {
        const vector2<double> ua = apply(HA, project(a, X));
        const vector2<double> ub = apply(HB, project(b, X));
        EXPECT_NEAR(ua.y, ub.y, 1e-6);
        EXPECT_GT(ua.x, ub.x) << "A sees the point further right: positive disparity";
    }
    // A divisor scales the focal length down.
    EXPECT_NEAR(rectifyingHomographies(a.P, b.P, HA, HB, 800, 600, 2),
                (900 + 900 + 950 + 950) * 0.25 / 2, 1e-9);
}

TEST(LocalJacobianParts, RotationTimesScale) {
    for (double angle : {0.0, 0.4, -2.0}) {
        Matrix3x3 H = rotationZ(angle);
        // Multiplies the upper left 2 x 2 block by 2.5; the other elements touched are 0 and H(2,
        // 2) stays 1. The mapping is therefore linear, with the same Jacobian at every point, and
        // the (13, -7) below is arbitrary.
        for (int i = 0; i < 6; ++i) {
            H.m[i] *= 2.5;
        }
        double sx, sy, k;
        localJacobianParts(H, 13, -7, sx, sy, k);
        EXPECT_NEAR(sx, 2.5, 1e-12);
        EXPECT_NEAR(sy, 2.5, 1e-12);
        EXPECT_NEAR(k, 0, 1e-12);
    }
}

TEST(BalancedRectifyingHomographies, SameVerticalScaleAndNoShearAtTheReferencePoints) {
    // Different focal lengths and rotations give the two unbalanced homographies different local
    // scales, so there is something to balance.
    const Camera a(intrinsics(900, 0, 0), rotationY(0.1), {0, 0, 0});
    const Camera b(intrinsics(700, 0, 0), rotationY(-0.2) * rotationX(0.1), {2, 0.3, 0.1});
    const double pA[2] = {50, -30}, pB[2] = {-20, 40};
    Matrix3x3 HA, HB, HA0, HB0;
    ASSERT_TRUE(balancedRectifyingHomographies(a.P, b.P, pA, pB, HA, HB));
    (void)rectifyingHomographies(a.P, b.P, HA0, HB0, 0, 0, 1);
    // The expected scales are derived from the unbalanced homographies of the same pair, so this
    // test covers the balancing step alone.
    double sxA0, syA0, kA0, sxB0, syB0, kB0;
    localJacobianParts(HA0, pA[0], pA[1], sxA0, syA0, kA0);
    localJacobianParts(HB0, pB[0], pB[1], sxB0, syB0, kB0);
    const double t = (1 / syA0 + 1 / syB0) / 2;
    double sx, sy, k;
    localJacobianParts(HA, pA[0], pA[1], sx, sy, k);
    // Horizontal and vertical scale must both equal t * syA0: the homography is locally a rotation
    // times a uniform scale.
    EXPECT_NEAR(sx, t * syA0, 1e-9);
    EXPECT_NEAR(sy, t * syA0, 1e-9);
    EXPECT_NEAR(k, 0, 1e-9);
    localJacobianParts(HB, pB[0], pB[1], sx, sy, k);
    EXPECT_NEAR(sx, t * syB0, 1e-9);
    EXPECT_NEAR(sy, t * syB0, 1e-9);
    EXPECT_NEAR(k, 0, 1e-9);
}

TEST(MappedImageBounds, IdentityAndAHorizonAcrossTheImage) {
    const RectifiedBox identity = mappedImageBounds(640, 480, Matrix3x3::identity());
    EXPECT_EQ(identity, (RectifiedBox{0, 0, 640, 480}));
    // Denominator 1 - x / 320: the horizon is the column x = 320; the right half lies behind it
    // and the left half runs off towards +x and (rows shifted down by 10) +y.
    Matrix3x3 H = Matrix3x3::identity();
    H(2, 0) = -1.0 / 320;
    // Without this shift the horizon would meet the top border at a row numerator of exactly 0,
    // which counts as negative and would open the box upwards too.
    H(1, 2) = 10;
    // The left corners have denominator 1 and map to (0, 10) and (0, 490); the right ones have 1 -
    // 640 / 320 = -1 and are ignored. The crossings at x = 320 have positive numerators and open
    // the right and lower sides.
    const RectifiedBox box = mappedImageBounds(640, 480, H);
    EXPECT_EQ(box, (RectifiedBox{0, 10, FLT_MAX, FLT_MAX}));
    // Just in front of the horizon the right-hand corners count; just behind, not.
    H(1, 2) = 0;
    H(2, 0) = -1.0 / 640.5;
    // At x = 640 the denominator is 0.5 / 640.5, so the corner maps to column 819840: far away but
    // finite.
    EXPECT_NEAR(mappedImageBounds(640, 480, H)[2], 640 * 640.5 / 0.5, 1);
    H(2, 0) = -1.0 / 639.5;
    // The horizon now crosses the image at x = 639.5 and the right corners are behind it, so the
    // side is unbounded.
    EXPECT_EQ(mappedImageBounds(640, 480, H)[2], FLT_MAX);
}

TEST(LimitBoxToCentre, CutsToTheRadiusAboutTheMappedCentre) {
    Matrix3x3 H = Matrix3x3::identity();
    // Moves the image centre (320, 240) to (500, 300), making the limiting square 400..600 by
    // 200..400.
    H(0, 2) = 500 - 320;
    H(1, 2) = 300 - 240;
    RectifiedBox box = {0, 0, 2000, 2000};
    limitBoxToCentre(box, 640, 480, H, 100);
    EXPECT_EQ(box, (RectifiedBox{400, 200, 600, 400}));
    // The left side at 450 and the lower side at 250 already lie within the square and must be
    // kept.
    RectifiedBox small = {450, 0, 2000, 250};
    limitBoxToCentre(small, 640, 480, H, 100);
    EXPECT_EQ(small, (RectifiedBox{450, 200, 600, 250}));
}

TEST(CentredRectifyingHomographies, PutTheImageCentreOnTheMiddleColumn) {
    // The principal points lie off the image centre and the cameras are turned, so the centre
    // would not reach column 320 without the shift.
    const Camera a(intrinsics(800, 300, 250), rotationY(0.2), {0, 0, 0});
    const Camera b(intrinsics(800, 340, 230), rotationY(-0.1), {1.5, 0, 0.2});
    Matrix3x3 HA, HB;
    ASSERT_TRUE(centredRectifyingHomographies(a.P, b.P, HA, HB, 640, 480));
    // Only the column is checked, since the shift leaves the rows alone.
    EXPECT_NEAR(apply(HA, {320, 240}).x, 320, 1e-9);
    EXPECT_NEAR(apply(HB, {320, 240}).x, 320, 1e-9);
}

TEST(RectifiedSamplingSteps, ScaleOfTheInverseMapping) {
    Matrix3x3 H = Matrix3x3::identity();
    H(0, 0) = 2;    // two rectified columns per source pixel
    H(1, 1) = 0.5;  // half a rectified row per source pixel
    const double p[2] = {10, 20};
    double sx, sy;
    ASSERT_TRUE(rectifiedSamplingSteps(H, p, sx, sy));
    // The steps are the reciprocals of the scales, 1 / 2 and 1 / 0.5, and for a diagonal H they do
    // not depend on p.
    EXPECT_NEAR(sx, 0.5, 1e-12);
    EXPECT_NEAR(sy, 2, 1e-12);
}

}  // namespace rectification_geometry_test
}  // namespace orb
