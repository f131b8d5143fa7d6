/*
 * Checks the small matrix kernels against known values, algebraic properties and a second way to
 * the same result. A typical test builds a matrix from known angles, vectors or random entries,
 * runs the kernel, then rebuilds the input from the output and compares. The rotation vector tests
 * take their inputs from rodriguesToMatrix, which is itself held to rotationZ, to its fixed axis
 * and to central differences, so a change there can show up in many tests at once. Random inputs
 * come from generators with fixed seeds, local to their test; no mutable state is shared and the
 * tests may run in any order.
 */
#include "numeric/rotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace orb {
namespace rotation_test {

constexpr double kPi = std::numbers::pi;

// Kept apart from determinant3x3 so that the kernel has something to be compared with.
// Determinant3x3 demands bit equality between the two on random entries, so the order of the
// factors and terms matters: a regrouping that is equal in algebra can differ in the last bit.
double det3(const Matrix3x3& m) {
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
           m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

// Absolute tolerance per entry. A failing entry does not stop the loop, so one run lists all the
// entries that are off.
void expectMatrixNear(const Matrix3x3& a, const Matrix3x3& b, double tol) {
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
    }
}

void expectRotation(const Matrix3x3& r, double tol) {
    Matrix3x3 rt, p;
    transpose(r, rt);
    multiplyMatrix3x3(r, rt, p);
    expectMatrixNear(p, Matrix3x3::identity(), tol);
    EXPECT_NEAR(det3(r), 1.0, tol);
}

// Each component lies in [-scale, scale), so the length can reach scale * sqrt(3): 5.2 for scale
// 3, beyond a half turn. The braces fix the order of the draws as x, y, z.
vector3<double> randomVector(std::mt19937& rng, double scale) {
    std::uniform_real_distribution<double> d(-scale, scale);
    return {d(rng), d(rng), d(rng)};
}

// ---------------------------------------------------------------- Rodrigues

TEST(RodriguesToMatrix, TinyVectorsGiveIdentityAndTheFixedDerivative) {
    // 1e-17 is not zero but lies below the 2^-52 (2.2e-16) limit, so both vectors must take the
    // identity branch and give the same J.
    for (const vector3<double>& r : {vector3<double>(0, 0, 0), vector3<double>(1e-17, 0, 0)}) {
        Matrix3x3 R;
        double J[27];
        rodriguesToMatrix(r, R, J);
        EXPECT_EQ(R, Matrix3x3::identity());
        for (int i = 0; i < 27; ++i) {
            const double expect = (i == 5 || i == 15 || i == 19)   ? -1.0
                                  : (i == 7 || i == 11 || i == 21) ? 1.0
                                                                   : 0.0;
            EXPECT_EQ(J[i], expect) << i;
        }
    }
}

TEST(RodriguesToMatrix, GivesARotationAboutTheVectorByItsLength) {
    std::mt19937 rng(1);
    for (int i = 0; i < 50; ++i) {
        const vector3<double> r = randomVector(rng, 2.0);
        Matrix3x3 R;
        rodriguesToMatrix(r, R);
        expectRotation(R, 1e-14);
        vector3<double> axisImage;
        transformVector(R, r, axisImage);
        // A rotation leaves its own axis where it is, so r must map to itself. This holds for
        // either sense of turning; the quarter turn about z below settles the sense.
        EXPECT_NEAR((axisImage - r).norm(), 0, 1e-14);
        // The rotation angle from the trace.
        EXPECT_NEAR(std::acos((R(0, 0) + R(1, 1) + R(2, 2) - 1) / 2), r.norm(), 1e-7);
    }
    // Counter-clockwise about +z: x goes to y.
    Matrix3x3 R;
    rodriguesToMatrix({0, 0, kPi / 2}, R);
    expectMatrixNear(R, rotationZ(kPi / 2), 1e-15);
    EXPECT_NEAR(R(1, 0), 1.0, 1e-15);
}

TEST(RodriguesToMatrix, JacobianMatchesCentralDifferences) {
    std::mt19937 rng(2);
    // The fixed vectors cover a general direction, an angle of about 2.4e-4 where sin and 1 - cos
    // are small, and an angle near pi with two zero components.
    std::vector<vector3<double>> vectors = {{0.3, -0.2, 0.9}, {1e-4, 2e-4, -1e-4}, {0, 0, 3.0}};
    for (int i = 0; i < 20; ++i) {
        vectors.push_back(randomVector(rng, 3.0));
    }
    // With this step the truncation error is of order h^2 = 1e-12 and the rounding error about
    // 1e-16 / h = 1e-10, both well under the 1e-8 allowed. A much smaller h would let rounding
    // dominate.
    const double h = 1e-6;
    for (const auto& r : vectors) {
        Matrix3x3 R;
        double J[27];
        rodriguesToMatrix(r, R, J);
        for (int k = 0; k < 3; ++k) {
            vector3<double> rp = r, rm = r;
            rp[k] += h;
            rm[k] -= h;
            Matrix3x3 Rp, Rm;
            rodriguesToMatrix(rp, Rp);
            rodriguesToMatrix(rm, Rm);
            for (int e = 0; e < 9; ++e) {
                EXPECT_NEAR(J[9 * k + e], (Rp.m[e] - Rm.m[e]) / (2 * h), 1e-8)
                    << "component " << k << " entry " << e;
            }
        }
    }
}

TEST(MatrixToRodrigues, RoundTripsRotationsBelowAHalfTurn) {
    std::mt19937 rng(3);
    // Below pi a rotation has a single shortest vector, so the vectors themselves can be compared.
    // At pi, r and -r give the same matrix, which is why the half turn tests compare matrices or
    // check signs instead.
    std::uniform_real_distribution<double> angle(1e-3, kPi - 1e-3);
    for (int i = 0; i < 100; ++i) {
        vector3<double> axis = randomVector(rng, 1.0);
        axis = axis / axis.norm();
        const vector3<double> r = axis * angle(rng);
        Matrix3x3 R;
        rodriguesToMatrix(r, R);
        vector3<double> back;
        matrixToRodrigues(R, back);
        EXPECT_NEAR((back - r).norm(), 0, 1e-9) << i;
    }
}

TEST(MatrixToRodrigues, HalfTurnTakesItsSignsFromTheMatrix) {
    const vector3<double> axis(1 / std::sqrt(2.0), 1 / std::sqrt(2.0), 0);
    Matrix3x3 R;
    // A half turn about a unit axis k is R = 2 k k^T - I. Here that is [[0, 1, 0], [1, 0, 0], [0,
    // 0, -1]] up to rounding: the antisymmetric part vanishes, and the relative sign of x and y is
    // left only in R01 = 2 kx ky = 1.
    rodriguesToMatrix(axis * kPi, R);
    vector3<double> r;
    matrixToRodrigues(R, r);
    EXPECT_NEAR(r.norm(), kPi, 1e-7);
    EXPECT_NEAR(r.x, kPi / std::sqrt(2.0), 1e-7);
    EXPECT_NEAR(r.y, kPi / std::sqrt(2.0), 1e-7);  // R01 > 0
    EXPECT_NEAR(r.z, 0, 1e-7);

    // Axis (1, -1, 0): R01 < 0 flips the second component.
    rodriguesToMatrix(vector3<double>(1, -1, 0) * (kPi / std::sqrt(2.0)), R);
    // Here R01 is about -1, so x and y must differ in sign, with the first non-zero component
    // taken positive.
    matrixToRodrigues(R, r);
    EXPECT_GT(r.x, 0);
    EXPECT_LT(r.y, 0);
    Matrix3x3 again;
    rodriguesToMatrix(r, again);
    expectMatrixNear(again, R, 1e-7);
}

TEST(MatrixToRodrigues, HalfTurnsAboutAxesInTheYZPlaneKeepTheirAxis) {
    // k_x = 0 leaves R01 and R02 zero, so only R12 tells (0, 1, 1) from (0, 1, -1).
    for (const vector3<double>& axis : {vector3<double>(0, 1, -1), vector3<double>(0, 1, 1),
                                        vector3<double>(0, -2, 1), vector3<double>(1e-9, 1, -1)}) {
        SCOPED_TRACE(::testing::Message() << axis.x << " " << axis.y << " " << axis.z);
        Matrix3x3 R;
        // Scaling by pi / norm makes each a half turn whatever the axis length. For (0, 1, -1) R12
        // = 2 ky kz is -1, for (0, 1, 1) it is +1. With x at 1e-9 R01 is only about 1e-9, so a
        // method that took signs from it would rest on a tiny entry.
        rodriguesToMatrix(axis * (kPi / axis.norm()), R);
        vector3<double> r;
        matrixToRodrigues(R, r);
        // Compared as matrices because the axis may come back negated: (0, -2, 1) has a negative
        // first non-zero component, and its negative describes the same half turn.
        Matrix3x3 again;
        rodriguesToMatrix(r, again);
        expectMatrixNear(again, R, 1e-7);
    }
}

// Within 1e-5 of a half turn the vector keeps the rotation to rounding: its axis from the
// matrix's symmetric part and its angle from both parts, not from square roots of diagonal sums
// near zero (whose rounding would turn it by 1.5e-8) nor from an arc cosine near -1; and a
// rotation short of a half turn keeps its sense (the axis and its negative are then two
// rotations, 2 (pi - angle) apart).
TEST(MatrixToRodrigues, RotationsNearAHalfTurnComeBackToRounding) {
    // The axis need not have unit length, as the loop divides by its norm. The tolerance bounds
    // each entry of the rebuilt matrix, not the vector.
    const struct Case {
        const char* named;
        vector3<double> axis;
        double shortOfHalf;  // pi minus the angle
        double tolerance;
    } kCases[] = {
        {"half turn about x", {1, 0, 0}, 0, 1e-14},
        {"half turn about a slanted axis", {0.3, -0.9, 0.3}, 0, 1e-14},
        {"short of a half turn, x negative", {-0.6, 0.8, 0}, 5e-6, 1e-14},
        {"just inside the half turn branch", {-0.2, 0.3, 0.9}, 0.99e-5, 1e-14},
        // The general branch's axis from v = 2 sin(angle) k keeps some 1e-16 / sin(angle) of it
        // there.
        {"just outside it", {-0.2, 0.3, 0.9}, 1.01e-5, 1e-10},
        {"a hair short", {0.5, 0.5, -0.7}, 1e-9, 1e-14},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.named);
        const vector3<double> r = c.axis * ((kPi - c.shortOfHalf) / c.axis.norm());
        Matrix3x3 R;
        rodriguesToMatrix(r, R);
        // A nadir camera through a chunk frame: the exact matrix, then each entry one rounding
        // off, as a product of transforms leaves it.
        for (const double off : {0.0, 1.1e-16}) {
            Matrix3x3 noisy = R;
            for (int i = 0; i < 9; ++i) {
                // Signs alternate and the size grows with i, so mirrored entries get different
                // offsets: with off = 1.1e-16 entry 1 moves by -1.21e-16 and entry 3 by -1.43e-16.
                // The error thus has an antisymmetric part too, the part that carries the sense of
                // the axis.
                noisy.m[i] += (i % 2 == 0 ? off : -off) * (1 + 0.1 * i);
            }
            vector3<double> back;
            matrixToRodrigues(noisy, back);
            Matrix3x3 again;
            rodriguesToMatrix(back, again);
            // Compared with the clean R, not with the noisy input. A flipped axis would show: for
            // a rotation 5e-6 short of a half turn it turns the result by 1e-5, far above 1e-14.
            expectMatrixNear(again, R, c.tolerance);
        }
    }
}

// -I (a transform scaled by a negative factor) is no rotation; it gives the zero vector, never NaN.
TEST(MatrixToRodrigues, TheReflectionThroughTheOriginGivesZero) {
    Matrix3x3 R = Matrix3x3::identity();
    for (const int i : {0, 4, 8}) {
        // Each diagonal entry is about -2.9e-39, so the matrix is a tiny negative multiple of the
        // identity: it tests the scale and the reflection together.
        R.m[i] = 1.0 / -3.5e38;
    }
    // Filled with nines so that a return without writing r would fail the check.
    vector3<double> r(9, 9, 9);
    matrixToRodrigues(R, r);
    EXPECT_EQ(r, vector3<double>(0, 0, 0));
}

TEST(MatrixToRodrigues, OrthonormalisesItsInputFirst) {
    Matrix3x3 R;
    rodriguesToMatrix({0.4, -0.3, 0.2}, R);
    Matrix3x3 noisy = R;
    noisy(0, 1) += 1e-4;
    noisy(2, 2) -= 2e-4;
    // The orthonormal factor of noisy, independently: polar decomposition by iteration.
    Matrix3x3 q = noisy;
    // Newton's iteration Q <- (Q + Q^-T) / 2 keeps the singular vectors and takes each singular
    // value s to (s + 1/s) / 2. One step turns 1.0002 into about 1.00000002, so 30 steps are far
    // more than needed. The limit is the orthonormal matrix nearest to the input, the one
    // matrixToRodrigues should find by itself.
    for (int it = 0; it < 30; ++it) {
        Matrix3x3 inv, invT;
        ASSERT_TRUE(invert(q, inv));
        transpose(inv, invT);
        for (int i = 0; i < 9; ++i) {
            q.m[i] = 0.5 * (q.m[i] + invT.m[i]);
        }
    }
    vector3<double> fromNoisy, fromClean;
    matrixToRodrigues(noisy, fromNoisy);
    // q is already orthonormal, so the projection inside matrixToRodrigues leaves it as it is up
    // to rounding. A difference between the two vectors therefore comes from how noisy was
    // projected.
    matrixToRodrigues(q, fromClean);
    EXPECT_NEAR((fromNoisy - fromClean).norm(), 0, 1e-12);
}

// Small rotations come back to rounding, on both sides of the sine below which the vector is
// taken from the antisymmetric part alone: a camera 1e-6 rad off the identity is stored as it
// is, not as the identity (1 mm at 1 km). The identity itself gives exactly zero.
TEST(MatrixToRodrigues, SmallRotationsComeBackToRounding) {
    const struct Case {
        const char* named;
        vector3<double> axis;
        double angle;
    } kCases[] = {
        {"no rotation", {1, 0, 0}, 0},
        {"a hair", {0.3, -0.9, 0.3}, 1e-13},
        {"a microradian about x", {1, 0, 0}, 1e-6},
        {"a microradian about a slanted axis", {-0.6, 0.8, 0.2}, 1e-6},
        {"just inside the small sine", {0.5, 0.5, -0.7}, 0.99e-5},
        {"just outside it", {0.5, 0.5, -0.7}, 1.01e-5},
        {"a milliradian", {-0.2, 0.3, 0.9}, 1e-3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.named);
        const vector3<double> r = c.axis * (c.angle / c.axis.norm());
        Matrix3x3 R;
        rodriguesToMatrix(r, R);
        // The exact matrix, each entry one rounding off (a product of transforms), and scaled as
        // a camera through a chunk transform (the scale is dropped).
        for (const double off : {0.0, 1.1e-16}) {
            for (const double scale : {1.0, 1000.0}) {
                Matrix3x3 input = R;
                for (int i = 0; i < 9; ++i) {
                    // The offset is added before scaling, so the relative error is the same at
                    // both scales. A common positive factor does not change the nearest
                    // orthonormal matrix, so the same vector is expected for 1 and 1000.
                    input.m[i] = (input.m[i] + (i % 2 == 0 ? off : -off) * (1 + 0.1 * i)) * scale;
                }
                vector3<double> back(9, 9, 9);
                matrixToRodrigues(input, back);
                // Exact zero is asked only of the unperturbed identity, at both scales. With off
                // set the input is no longer symmetric, and the tolerance checks below apply.
                if (c.angle == 0 && off == 0) {
                    EXPECT_EQ(back, vector3<double>(0, 0, 0));
                    continue;
                }
                // So far below a half turn the vector is unique, so it can be compared directly.
                // The bound is absolute: for the 1e-13 angle it still demands about two correct
                // digits, which returning zero would not meet.
                EXPECT_NEAR((back - r).norm(), 0, 1e-15) << "off " << off << " scale " << scale;
                Matrix3x3 again;
                rodriguesToMatrix(back, again);
                expectMatrixNear(again, R, 1e-15);
            }
        }
    }
}

// ---------------------------------------------------------------- RQ and axis rotations

TEST(RqDecomposition, SplitsIntoUpperTriangularTimesRotation) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> d(-5, 5);
    for (int i = 0; i < 50; ++i) {
        Matrix3x3 M;
        for (double& v : M.m) {
            v = d(rng);
        }
        Matrix3x3 R, Q, RQ;
        ASSERT_TRUE(rqDecomposition(M, R, Q));
        // Compared exactly: the entries below the diagonal must be stored as zeros, not left as
        // rounding residue of the Givens steps.
        EXPECT_EQ(R(1, 0), 0.0);
        EXPECT_EQ(R(2, 0), 0.0);
        EXPECT_EQ(R(2, 1), 0.0);
        EXPECT_GE(R(2, 2), 0.0);
        // Since det Q = 1, det M = R00 R11 R22. With R22 >= 0 and R11 <= 0, a non-singular M has
        // R00 of the sign opposite to det M, so the sign of R00 depends on the input and is not
        // checked.
        EXPECT_LE(R(1, 1), 0.0);
        expectRotation(Q, 1e-14);
        multiplyMatrix3x3(R, Q, RQ);
        expectMatrixNear(RQ, M, 1e-13);
    }
}

TEST(RqDecomposition, SingularInputsGiveFiniteFactors) {
    const Matrix3x3 cases[] = {
        Matrix3x3{{1, 2, 3, 4, 5, 6, 0, 0, 0}},  // zero last row
        Matrix3x3{{1, 2, 3, 0, 0, 6, 0, 0, 9}},  // zero pair in the second row
        Matrix3x3{{1, 2, 3, 4, 5, 6, 7, 0, 0}},  // last row along x only
        Matrix3x3{},                             // zero matrix
    };
    for (const auto& M : cases) {
        Matrix3x3 R, Q, RQ;
        ASSERT_TRUE(rqDecomposition(M, R, Q));
        for (double v : R.m) {
            EXPECT_TRUE(std::isfinite(v));
        }
        // Q must be a full rotation even for the zero matrix, where R is zero and the product
        // would match whatever Q was.
        expectRotation(Q, 1e-14);
        EXPECT_EQ(R(1, 0), 0.0);
        EXPECT_EQ(R(2, 0), 0.0);
        EXPECT_EQ(R(2, 1), 0.0);
        multiplyMatrix3x3(R, Q, RQ);
        expectMatrixNear(RQ, M, 1e-14);
    }
}

TEST(RotationAxes, MatchRotationVectorsAlongTheAxes) {
    // For -2.0 the vector (-2, 0, 0) has length 2 and axis -x, the same rotation as -2 about +x.
    // This ties the sign convention of the axis functions to that of the rotation vectors.
    for (double angle : {-2.0, 0.3, 1.2, 3.0}) {
        Matrix3x3 R;
        rodriguesToMatrix({angle, 0, 0}, R);
        expectMatrixNear(rotationX(angle), R, 1e-15);
        rodriguesToMatrix({0, angle, 0}, R);
        expectMatrixNear(rotationY(angle), R, 1e-15);
        rodriguesToMatrix({0, 0, angle}, R);
        expectMatrixNear(rotationZ(angle), R, 1e-15);
    }
}

// ---------------------------------------------------------------- Euler angles

struct OrderCase {
    EulerOrder order;
    const char* name;
    int axes[3];  // 0 = x, 1 = y, 2 = z, first to last
};

const OrderCase kOrders[] = {
    {EulerOrder::XYZ, "XYZ", {0, 1, 2}}, {EulerOrder::XZY, "XZY", {0, 2, 1}},
    {EulerOrder::YXZ, "YXZ", {1, 0, 2}}, {EulerOrder::YZX, "YZX", {1, 2, 0}},
    {EulerOrder::ZXY, "ZXY", {2, 0, 1}}, {EulerOrder::ZYX, "ZYX", {2, 1, 0}},
};

Matrix3x3 axisRotation(int axis, double angle) {
    return axis == 0 ? rotationX(angle) : axis == 1 ? rotationY(angle) : rotationZ(angle);
}

// xyz is indexed by axis, not by position in the order. For ZYX the axes are {2, 1, 0}, which
// gives Rz(xyz[2]) * Ry(xyz[1]) * Rx(xyz[0]); postmultiply appends each factor on the right.
Matrix3x3 compose(const OrderCase& c, const double xyz[3]) {
    Matrix3x3 m = axisRotation(c.axes[0], xyz[c.axes[0]]);
    postmultiply(m, axisRotation(c.axes[1], xyz[c.axes[1]]));
    postmultiply(m, axisRotation(c.axes[2], xyz[c.axes[2]]));
    return m;
}

TEST(MatrixToEulerAngles, RecoversAnglesOfEveryOrder) {
    std::mt19937 rng(5);
    // The ranges make the answer unique. The middle angle stays inside +-pi/2 (1.5708), clear of
    // gimbal lock and of the second solution beyond it, and the outer angles stay inside +-pi, so
    // none comes back shifted by a full turn.
    std::uniform_real_distribution<double> outer(-3.0, 3.0), middle(-1.5, 1.5);
    for (const auto& c : kOrders) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 30; ++i) {
            double xyz[3];
            xyz[c.axes[0]] = outer(rng);
            xyz[c.axes[1]] = middle(rng);
            xyz[c.axes[2]] = outer(rng);
            double out[3];
            matrixToEulerAngles(compose(c, xyz), c.order, out[0], out[1], out[2]);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(out[k], xyz[k], 1e-9);
            }
        }
    }
}

TEST(MatrixToEulerAngles, GimbalLockPutsTheRotationIntoTheFirstAngle) {
    for (const auto& c : kOrders) {
        for (double mid : {kPi / 2, -kPi / 2}) {
            SCOPED_TRACE(::testing::Message() << c.name << " middle " << mid);
            double xyz[3];
            xyz[c.axes[0]] = 0.3;
            xyz[c.axes[1]] = mid;
            xyz[c.axes[2]] = 0.2;
            const Matrix3x3 m = compose(c, xyz);
            double out[3];
            // At lock the outer angles act about the same line, so only their sum or difference
            // survives. For ZYX the first angle becomes 0.3 - 0.2 = 0.1 at +pi/2 and 0.3 + 0.2 =
            // 0.5 at -pi/2. The originals cannot be recovered, hence the check on the recomposed
            // matrix.
            matrixToEulerAngles(m, c.order, out[0], out[1], out[2]);
            // The sine is flat at a quarter turn: an entry off by 1e-16 can stand for an angle off
            // by about 1.5e-8, hence 1e-7 here.
            EXPECT_NEAR(out[c.axes[1]], mid, 1e-7);
            EXPECT_EQ(out[c.axes[2]], 0.0);
            expectMatrixNear(compose(c, out), m, 1e-7);
        }
    }
}

TEST(MatrixToEulerAngles, DefaultOrderIsZYXAsInTheWorkedCase) {
    Matrix3x3 m = rotationZ(0.3);
    postmultiply(m, rotationY(kPi / 2));
    postmultiply(m, rotationX(0.2));
    double x, y, z;
    // The overload without an order must agree with the explicit ZYX one, including the lock rule:
    // x is exactly 0 and z takes 0.3 - 0.2 = 0.1.
    matrixToEulerAngles(m, x, y, z);
    EXPECT_NEAR(y, kPi / 2, 1e-7);
    EXPECT_EQ(x, 0.0);
    EXPECT_NEAR(z, 0.1, 1e-7);
}

// ---------------------------------------------------------------- Small matrices

TEST(Invert3x3, InvertsTinyDeterminantsAndRefusesExactZero) {
    Matrix3x3 tiny;
    tiny(0, 0) = 1e-100;
    tiny(1, 1) = 1e-100;
    // The adjugate entries are 1e-200, and 1e-200 / 1e-300 gives 1e100. A threshold on the
    // determinant instead of the test for exact zero would refuse this well-conditioned matrix.
    tiny(2, 2) = 1e-100;  // determinant 1e-300
    Matrix3x3 out;
    ASSERT_TRUE(invert(tiny, out));
    EXPECT_NEAR(out(0, 0), 1e100, 1e85);

    // Row 1 is twice row 0. The determinant is 1 * (4 * 1 - 0) - 2 * (2 * 1 - 0) = 0, and small
    // integers make it exact, so the refusal does not hang on rounding.
    Matrix3x3 singular;
    singular(0, 0) = 1;
    singular(0, 1) = 2;
    singular(1, 0) = 2;
    singular(1, 1) = 4;
    singular(2, 2) = 1;
    Matrix3x3 untouched;
    untouched.m[4] = 123;
    const Matrix3x3 before = untouched;
    EXPECT_FALSE(invert(singular, untouched));
    EXPECT_EQ(untouched, before);
}

TEST(Invert, RandomMatricesTimesTheirInversesGiveIdentityEvenInPlace) {
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> d(-2, 2);
    for (int i = 0; i < 20; ++i) {
        Matrix3x3 a;
        for (double& v : a.m) {
            v = d(rng);
        }
        Matrix3x3 inv = a, prod;
        // Input and output are the same object: a kernel that wrote an entry before reading all of
        // its input would spoil the later ones. The untouched original a is kept for the product
        // check.
        ASSERT_TRUE(invert(inv, inv));
        multiplyMatrix3x3(a, inv, prod);
        expectMatrixNear(prod, Matrix3x3::identity(), 1e-12);

        Matrix4x4 b;
        for (double& v : b.m) {
            v = d(rng);
        }
        Matrix4x4 binv = b, bprod;
        ASSERT_TRUE(invert(binv, binv));
        multiplyMatrix4x4(b, binv, bprod);
        for (int k = 0; k < 16; ++k) {
            EXPECT_NEAR(bprod.m[k], k % 5 == 0 ? 1 : 0, 1e-11);
        }
        // Same values as the foundation's never-failing inverse.
        const Matrix4x4 ref = inverse(b);
        for (int k = 0; k < 16; ++k) {
            // The bound grows with the entry, since a random matrix close to singular has large
            // inverse entries; the 1 keeps it usable for entries near zero.
            EXPECT_NEAR(binv.m[k], ref.m[k], 1e-12 * (1 + std::fabs(ref.m[k])));
        }

        Matrix4x4f f, finv, fprod;
        for (int k = 0; k < 16; ++k) {
            f.m[k] = static_cast<float>(b.m[k]);
        }
        ASSERT_TRUE(invert(f, finv));
        multiplyMatrix4x4(f, finv, fprod);
        const Matrix4x4f id = identity4x4f();
        for (int k = 0; k < 16; ++k) {
            EXPECT_NEAR(fprod.m[k], id.m[k], 1e-3f);
        }
    }
}

TEST(Invert4x4, SingularMatricesFailWithOutputUntouched) {
    Matrix4x4 a = Matrix4x4::identity();
    // Row 2 becomes (1, 1, 0, 0) and row 3 all zeros. Each term of the determinant has a factor
    // from row 3, so it is exactly zero.
    a(2, 0) = 1;
    a(2, 1) = 1;
    a(2, 2) = 0;
    a(2, 3) = 0;
    a(3, 3) = 0;
    a(3, 2) = 0;  // zero last row
    Matrix4x4 out;
    // A marker value, so that a write on the failing path would be seen.
    out.m[7] = 5;
    EXPECT_FALSE(invert(a, out));
    EXPECT_EQ(out.m[7], 5);
    Matrix4x4f zero, fout;
    fout.m[0] = 3;
    EXPECT_FALSE(invert(zero, fout));
    EXPECT_EQ(fout.m[0], 3);
    double raw[16] = {};
    double rawOut[16] = {1};
    EXPECT_FALSE(invert4x4(raw, rawOut));
    EXPECT_EQ(rawOut[0], 1);
}

TEST(SmallMatrices, ProductsTransposesAndVectorTransformsAgree) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(-2, 2);
    Matrix3x3 a, t;
    for (double& v : a.m) {
        v = d(rng);
    }
    for (double& v : t.m) {
        v = d(rng);
    }
    const vector3<double> v(d(rng), d(rng), d(rng));
    Matrix3x3 tT;
    transpose(t, tT);

    Matrix3x3 pre = a;
    premultiply(pre, t);
    expectMatrixNear(pre, t * a, 1e-15);
    pre = a;
    premultiply(pre, t, true);
    expectMatrixNear(pre, tT * a, 1e-15);
    Matrix3x3 post = a;
    postmultiply(post, t);
    expectMatrixNear(post, a * t, 1e-15);
    post = a;
    postmultiply(post, t, true);
    expectMatrixNear(post, a * tT, 1e-15);

    // out starts as the input vector and is passed as both input and output, so writing x before y
    // and z have been computed would give a wrong result.
    vector3<double> out = v;
    transformVector(a, out, out);
    EXPECT_NEAR((out - a * v).norm(), 0, 1e-15);
    Matrix3x3 aT;
    transpose(a, aT);
    transformVector(a, v, out, true);
    EXPECT_NEAR((out - aT * v).norm(), 0, 1e-15);

    // Aliased output of multiply and transpose.
    Matrix3x3 m = a;
    multiplyMatrix3x3(m, t, m);
    expectMatrixNear(m, a * t, 1e-15);
    m = a;
    transpose(m, m);
    EXPECT_EQ(m, aT);

    Matrix4x4 b;
    for (double& x : b.m) {
        x = d(rng);
    }
    Matrix4x4 bt = b;
    transpose(bt, bt);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(bt(r, c), b(c, r));
        }
    }
    Matrix4x4 bb = b;
    multiplyMatrix4x4(bb, b, bb);
    const Matrix4x4 ref = b * b;
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(bb.m[k], ref.m[k], 1e-14);
    }

    const vector3<double> w(d(rng), d(rng), d(rng));
    EXPECT_NEAR((crossProductMatrix(v) * w - v.cross(w)).norm(), 0, 1e-15);
}

TEST(Determinant3x3, ExpandsAlongTheFirstRow) {
    struct Case {
        const char* name;
        double m[9];
        double det;
    };
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1},
        {"diagonal", {2, 0, 0, 0, 3, 0, 0, 0, 4}, 24},
        {"row swap", {0, 1, 0, 1, 0, 0, 0, 0, 1}, -1},
        {"upper triangular", {2, 7, -3, 0, -1, 5, 0, 0, 0.5}, -1},
        {"repeated row", {1, 2, 3, 4, 5, 6, 1, 2, 3}, 0},
        {"general", {2, -1, 0, 1, 3, 2, 0, 5, -4}, -48},
    };
    // The entries are small integers and 0.5, so no step rounds and exact comparison is valid. The
    // general case gives 2 * (3 * -4 - 2 * 5) + 1 * (1 * -4 - 2 * 0) = -44 - 4 = -48.
    for (const Case& c : cases) {
        EXPECT_EQ(determinant3x3(c.m), c.det) << c.name;
    }
    // Random matrices: the value the test's own expansion gives, and det(A) det(B) = det(AB).
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> d(-2, 2);
    for (int k = 0; k < 20; ++k) {
        Matrix3x3 a, b, ab;
        for (int i = 0; i < 9; ++i) {
            a.m[i] = d(rng);
            b.m[i] = d(rng);
        }
        EXPECT_EQ(determinant3x3(a.m), det3(a)) << k;
        multiplyMatrix3x3(a, b, ab);
        EXPECT_NEAR(determinant3x3(ab.m), det3(a) * det3(b), 1e-12) << k;
    }
}

TEST(SmallMatrices, ShareTheFoundationArithmeticBitForBit) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> d(-2, 2);
    for (int k = 0; k < 20; ++k) {
        Matrix4x4 m;
        for (double& v : m.m) {
            v = d(rng);
        }
        Matrix4x4 inv;
        ASSERT_TRUE(invert(m, inv));
        EXPECT_EQ(inv, inverse(m)) << k;
        Matrix4x4 product;
        multiplyMatrix4x4(m, inv, product);
        EXPECT_EQ(product, m * inv) << k;  // no negative-zero sum among random values

        Matrix3x3 a;
        // Takes the first nine of the sixteen values as a random 3x3 matrix; it is not the upper
        // left block of m.
        std::copy(m.m, m.m + 9, a.m);
        const vector3<double> v(d(rng), d(rng), d(rng));
        vector3<double> out;
        transformVector(a, v, out);
        const vector3<double> expected = a * v;
        // Compares the bytes, because == would accept -0.0 for +0.0 and the two paths are meant to
        // agree to the last bit.
        EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0) << k;
    }
}

TEST(PlaneEdits, EachEditActsBeforeTheExistingTransform) {
    struct Case {
        const char* name;
        // A plain function pointer; the lambdas in the table capture nothing and so convert to it.
        void (*edit)(Matrix3x3&);
        vector3<double> expect;  // image of the point (2, 3, 1) under the edited identity
    };
    const Case cases[] = {
        {"mirror x", [](Matrix3x3& m) { planeMirror(m, true, false); }, {-2, 3, 1}},
        {"mirror y", [](Matrix3x3& m) { planeMirror(m, false, true); }, {2, -3, 1}},
        {"mirror both", [](Matrix3x3& m) { planeMirror(m, true, true); }, {-2, -3, 1}},
        {"rotate quarter", [](Matrix3x3& m) { planeRotate(m, kPi / 2); }, {3, -2, 1}},
        {"scale", [](Matrix3x3& m) { planeScale(m, 2, 0.5); }, {4, 1.5, 1}},
        {"translate", [](Matrix3x3& m) { planeTranslate(m, -1, 4); }, {1, 7, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix3x3 m = Matrix3x3::identity();
        c.edit(m);
        // The third component 1 lets the translation column act. The quarter turn has c = 0 and s
        // = 1, so (2, 3) goes to (c 2 + s 3, -s 2 + c 3) = (3, -2): clockwise, the opposite sense
        // to rotationZ, which would give (-3, 2).
        EXPECT_NEAR((m * vector3<double>(2, 3, 1) - c.expect).norm(), 0, 1e-15);
    }
    // Edits compose as E * M: translate then scale scales the translation too.
    Matrix3x3 m = Matrix3x3::identity();
    // The origin goes to (1, 1) and then to (2, 2). Had the edits been applied on the right, the
    // scale would act first and the origin would end at (1, 1).
    planeTranslate(m, 1, 1);
    planeScale(m, 2, 2);
    EXPECT_NEAR((m * vector3<double>(0, 0, 1) - vector3<double>(2, 2, 1)).norm(), 0, 1e-15);
}

// ---------------------------------------------------------------- Gram products

TEST(GramProducts, MatchDirectSumsForEveryFormOfDelta) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> d(-1, 1);
    // Height, width and both strides all differ, so a kernel that mixed up two of them would read
    // or write the wrong elements. dstep must be at least 7 because it also serves the height x
    // height result.
    const int height = 7, width = 6, sstep = 9, dstep = 8;
    std::vector<double> S(height * sstep), full(height * sstep), column(height * 2);
    for (auto& v : S) {
        v = d(rng);
    }
    for (auto& v : full) {
        v = d(rng);
    }
    for (auto& v : column) {
        v = d(rng);
    }
    enum Form { kNone, kFull, kColumn };
    for (Form form : {kNone, kFull, kColumn}) {
        SCOPED_TRACE(form);
        const double* delta = form == kNone ? nullptr : form == kFull ? full.data() : column.data();
        const int deltaStep = form == kColumn ? 2 : sstep;
        // A deltaWidth below width is what selects the single column form; its values lie two
        // doubles apart, in column[r * 2].
        const int deltaWidth = form == kColumn ? 1 : width;
        // Element (r, c) of S - Delta, worked out from the definition for the current form; both
        // sums below are built on it.
        auto e = [&](int r, int c) {
            const double s = S[r * sstep + c];
            if (form == kNone) {
                return s;
            }
            if (form == kFull) {
                return s - full[r * sstep + c];
            }
            return s - column[r * 2];
        };
        std::vector<double> D(width * dstep, 0.0);
        transposedProduct(S.data(), sstep, D.data(), dstep, delta, deltaStep, 0.5, width, height,
                          deltaWidth);
        for (int i = 0; i < width; ++i) {
            // Runs over the whole square, not one triangle, so a kernel that computes one half
            // must also have mirrored it into the other.
            for (int j = 0; j < width; ++j) {
                double v = 0;
                for (int r = 0; r < height; ++r) {
                    v += e(r, i) * e(r, j);
                }
                EXPECT_NEAR(D[i * dstep + j], 0.5 * v, 1e-14);
            }
        }
        std::vector<double> E(height * dstep, 0.0);
        productTransposed(S.data(), sstep, E.data(), dstep, delta, deltaStep, 2.0, width, height,
                          deltaWidth);
        for (int i = 0; i < height; ++i) {
            for (int j = 0; j < height; ++j) {
                double v = 0;
                for (int c = 0; c < width; ++c) {
                    // The sum runs along the rows here and down the columns above, which is the
                    // only difference between the two products apart from the scale.
                    v += e(i, c) * e(j, c);
                }
                EXPECT_NEAR(E[i * dstep + j], 2.0 * v, 1e-14);
            }
        }
    }
}

// ---------------------------------------------------------------- Polynomial fit

TEST(PolynomialFit, RecoversAnExactCubic) {
    const double c[4] = {0.5, -1.0, 0.25, 0.125};
    std::vector<double> x, y;
    for (int i = 0; i < 12; ++i) {
        // Twelve points from -2 to 2.4 for four unknowns. They lie on the cubic exactly, so the
        // least-squares fit must return its coefficients, constant term first.
        const double t = -2.0 + 0.4 * i;
        x.push_back(t);
        y.push_back(c[0] + c[1] * t + c[2] * t * t + c[3] * t * t * t);
    }
    double out[4];
    ASSERT_TRUE(polynomialFit(x.data(), y.data(), nullptr, 12, out, 3));
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(out[k], c[k], 1e-10);
    }
}

TEST(PolynomialFit, LargeSigmaSuppressesAnOutlier) {
    std::vector<double> x = {0, 1, 2, 3, 4, 5}, y, sigma(6, 0.01);
    for (double t : x) {
        y.push_back(1 + 2 * t);
    }
    y[3] += 50;
    // The weight of this point drops to about 1e-6 against about 100 for the others, so its 50 too
    // much hardly moves the line.
    sigma[3] = 1e6;
    double out[2];
    ASSERT_TRUE(polynomialFit(x.data(), y.data(), sigma.data(), 6, out, 1));
    EXPECT_NEAR(out[0], 1, 1e-6);
    EXPECT_NEAR(out[1], 2, 1e-6);
    // Without the weights the outlier pulls the line away.
    ASSERT_TRUE(polynomialFit(x.data(), y.data(), nullptr, 6, out, 1));
    // Unweighted, an error of 50 at x = 3 shifts the slope by 50 * 0.5 / 17.5 = 1.43 and the
    // constant by 50 / 6 - 1.43 * 2.5 = 4.76, together about 6.2.
    EXPECT_GT(std::fabs(out[0] - 1) + std::fabs(out[1] - 2), 1);
}

TEST(PolynomialFit, FailsWithoutWritingForTooFewOrDegeneratePoints) {
    double out[3] = {7, 7, 7};
    const double x[3] = {1, 2, 3}, y[3] = {1, 4, 9};
    // Two points cannot fix the three coefficients of a parabola, so the call is refused on the
    // count alone.
    EXPECT_FALSE(polynomialFit(x, y, nullptr, 2, out, 2));
    const double same[3] = {2, 2, 2};
    // There are enough points, but all three give the same row (1, 2, 4). The normal matrix has
    // rank one and its smallest singular value is zero up to rounding, so this reaches the
    // conditioning test rather than the count test.
    EXPECT_FALSE(polynomialFit(same, y, nullptr, 3, out, 2));
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[2], 7);
}

}  // namespace rotation_test

}  // namespace orb
