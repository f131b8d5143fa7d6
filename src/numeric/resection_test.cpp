/*
 * Checks the camera resection against synthetic scenes whose true pose is known. makeScene draws a
 * pose and camera-space points, carries the points into the world and projects them with
 * TestCalibration, optionally adding noise and gross outliers; the tests hand the matches to the
 * solvers, RANSAC loops and refinements and compare the outcome with the truth through Pose and
 * rotationDistance. Scenes come from a seeded std::mt19937 and RANSAC samples from a separate
 * SampleGenerator, so neither stream disturbs the other. Scene values can still vary between
 * standard libraries, whose distributions are not standardised, so the checks use tolerances and
 * bounds.
 */
#include "numeric/resection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

namespace orb {
namespace resection_test {

using V2 = vector2<double>;
using V3 = vector3<double>;

// A small camera model for the tests: ideal pinhole (type 0), frame with one radial term k1
// (type 1) and an equirectangular panorama (type 4), with the conventions of the camera module:
// principal point as offset from the image centre, affinity b1 added to f on x, skew b2.
struct TestCalibration {
    // Values other than 1 and 4 behave as the ideal pinhole, because the methods test for just
    // these two.
    int type = 0;
    double width = 1200, height = 900;
    // With the defaults the optical axis lands on pixel (1200/2 + 7, 900/2 - 4) = (607, 446). k1
    // has an effect only for type 1.
    double f = 1000, cx = 7, cy = -4, b1 = 0, b2 = 0, k1 = 0;

    // Normalised coordinates come first, then affinity and principal point. With the default
    // pinhole, X = (1, 0.5, 5) gives lx = 0.2, ly = 0.1 and the pixel (607 + 200, 446 + 100) =
    // (807, 546).
    V2 project(const V3& X) const {
        double lx, ly;
        if (type == 4) {
            // Longitude and latitude in radians, so f is pixels per radian here and a full turn
            // spans 2 * pi * f pixels when b1 is 0.
            lx = std::atan2(X.x, X.z);
            ly = std::atan2(X.y, std::sqrt(X.x * X.x + X.z * X.z));
        } else {
            // A point in the camera plane (z = 0) lands on the principal point instead of
            // producing infinity or NaN.
            const double g = X.z == 0 ? 0.0 : 1.0 / X.z;
            lx = X.x * g;
            ly = X.y * g;
            if (type == 1) {
                const double d = 1 + k1 * (lx * lx + ly * ly);
                lx *= d;
                ly *= d;
            }
        }
        return {width / 2 + cx + (f + b1) * lx + b2 * ly, height / 2 + cy + f * ly};
    }

    // Inverse of project up to the length of the ray: frames return z = 1, panoramas a unit
    // vector. For the default pinhole, pixel (807, 546) gives y0 = 100 / 1000 = 0.1 and x0 = 200 /
    // 1000 = 0.2.
    V3 unproject(const V2& p) const {
        // y0 has to come before x0, because the skew term b2 * y0 must be taken off x before
        // dividing by f + b1.
        const double y0 = (p.y - height / 2 - cy) / f;
        const double x0 = (p.x - width / 2 - cx - b2 * y0) / (f + b1);
        if (type == 4) {
            return {std::cos(y0) * std::sin(x0), std::sin(y0), std::cos(y0) * std::cos(x0)};
        }
        double x = x0, y = y0;
        if (type == 1) {
            // Fixed-point inversion of the radial factor: each pass divides the distorted
            // coordinates by the factor at the current estimate. The error shrinks by roughly 2 *
            // |k1| * r^2 per pass, so five passes suit the small k1 used here but leave a tiny
            // remainder; type 1 rays are therefore close, not exact.
            for (int pass = 0; pass < 5; ++pass) {
                const double d = 1 + k1 * (x * x + y * y);
                x = x0 / d;
                y = y0 / d;
            }
        }
        return {x, y, 1.0};
    }

    // Returns projected minus observed. The residual callbacks add the observation back, so for a
    // panorama they report a position on the same side of the seam as the observation.
    V2 projectBounded(const V3& X, const V2& observed) const {
        V2 r = project(X) - observed;
        if (type == 4) {
            const double pi = std::numbers::pi;
            // Wraps the x difference by one turn when the two positions lie on opposite sides of
            // the panorama's seam. With f = 1000, a difference of 6200 exceeds pi * f = 3141.6 and
            // becomes 6200 - 6283.2 = -83.2 pixels.
            if (r.x < -pi * f) {
                r.x += 2 * pi * f;
            }
            if (r.x > pi * f) {
                r.x -= 2 * pi * f;
            }
        }
        return r;
    }

    // Pushes a unit step along each camera axis through the same stages as project (normalisation,
    // distortion, affinity) by the chain rule. Frames need X.z non-zero, and panoramas need a
    // point off the vertical axis, since both are divisors.
    void projectDerivatives(double* out, const V3& X, const V2&) const {
        for (int axis = 0; axis < 3; ++axis) {
            const double e[3] = {axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0,
                                 axis == 2 ? 1.0 : 0.0};
            double dx, dy;
            if (type == 4) {
                const double rho2 = X.x * X.x + X.z * X.z, rho = std::sqrt(rho2);
                // Differentials of the two arc tangents: (z dx - x dz) / (x^2 + z^2) for the
                // longitude, and for the latitude the same rule applied to y and rho, with d rho =
                // (x dx + z dz) / rho.
                dx = (e[0] * X.z - e[2] * X.x) / rho2;
                dy = (e[1] * rho - (e[0] * X.x + e[2] * X.z) * X.y / rho) / (X.y * X.y + rho2);
            } else {
                const double g = 1.0 / X.z, x = X.x * g, y = X.y * g;
                dx = e[0] * g - e[2] * x * g;
                dy = e[1] * g - e[2] * y * g;
                if (type == 1) {
                    const double d = 1 + k1 * (x * x + y * y);
                    // Both new differentials need the undistorted dx and dy, so they go into
                    // temporaries before either is overwritten. The 2 * k1 terms come from the
                    // radial factor itself changing with x and y.
                    const double ddx = (d + 2 * k1 * x * x) * dx + 2 * k1 * x * y * dy;
                    const double ddy = 2 * k1 * x * y * dx + (d + 2 * k1 * y * y) * dy;
                    dx = ddx;
                    dy = ddy;
                }
            }
            // Mirrors the last line of project: the skew b2 feeds dy into x, while y depends on f
            // alone. The constant principal point drops out.
            out[2 * axis] = (f + b1) * dx + b2 * dy;
            out[2 * axis + 1] = f * dy;
        }
    }
};

// Makes a mismatch between the test model and the concept a compile error here, rather than inside
// the templates that use it.
static_assert(ResectionCalibration<TestCalibration>);

// Rotation of a unit quaternion (w, x, y, z), computed here independently of the code under test.
Matrix3x3 quaternionRotation(double w, double x, double y, double z) {
    // The arguments may have any non-zero length, since they are normalised first; the tests pass
    // raw random numbers or (1, small, small, small). Four zeros would divide by zero.
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    w /= n, x /= n, y /= n, z /= n;
    Matrix3x3 R;
    R.m[0] = 1 - 2 * (y * y + z * z);
    R.m[1] = 2 * (x * y - w * z);
    R.m[2] = 2 * (x * z + w * y);
    R.m[3] = 2 * (x * y + w * z);
    R.m[4] = 1 - 2 * (x * x + z * z);
    R.m[5] = 2 * (y * z - w * x);
    R.m[6] = 2 * (x * z - w * y);
    R.m[7] = 2 * (y * z + w * x);
    R.m[8] = 1 - 2 * (x * x + y * y);
    return R;
}

// The transpose of a rotation is its inverse, so this takes a camera-space direction back to world
// space.
V3 transposeTimes(const Matrix3x3& R, const V3& v) {
    return {R(0, 0) * v.x + R(1, 0) * v.y + R(2, 0) * v.z,
            R(0, 1) * v.x + R(1, 1) * v.y + R(2, 1) * v.z,
            R(0, 2) * v.x + R(1, 2) * v.y + R(2, 2) * v.z};
}

// |R1 - R2|_F / sqrt(2): the rotation angle between them for small angles, and well conditioned
// near zero (unlike the arc cosine of the trace).
double rotationDistance(const Matrix3x3& R1, const Matrix3x3& R2) {
    // For rotations an angle a apart the result is 2 * sin(a / 2): a = 0.01 gives 0.00999996, and
    // the largest possible value is 2, at half a turn.
    double sum = 0;
    for (int k = 0; k < 9; ++k) {
        sum += (R1.m[k] - R2.m[k]) * (R1.m[k] - R2.m[k]);
    }
    return std::sqrt(sum / 2);
}

// Holds the centre C instead of t, so a test can compare camera positions directly; toArray and
// fromArray convert to and from the 12-double [R | t].
struct Pose {
    Matrix3x3 R;
    V3 C;

    // The last column is t = -R C. With R the identity and C = (1, 2, 3), entries 3, 7 and 11
    // become -1, -2 and -3.
    void toArray(double* pose) const {
        const V3 RC = R * C;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                pose[4 * i + j] = R(i, j);
            }
            pose[4 * i + 3] = -RC[i];
        }
    }

    static Pose fromArray(const double* pose) {
        Pose p;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                p.R(i, j) = pose[4 * i + j];
            }
        }
        // Solves t = -R C for C with the transpose in place of an inverse, which holds only when R
        // is orthonormal.
        p.C = -transposeTimes(p.R, V3(pose[3], pose[7], pose[11]));
        return p;
    }
};

// Synthetic scene: a camera pose, world points seen by it and their exact image points.
struct Scene {
    Pose truth;
    // world, image and outlier run in parallel: entry j of each describes match j.
    std::vector<V3> world;
    std::vector<V2> image;
    std::vector<bool> outlier;
};

// Outliers fill the front of the arrays. With count = 120 and outlierRatio = 0.35, (j + 0.5) / 120
// < 0.35 holds for j = 0 to 41, giving 42 outliers and 78 inliers. noise is the standard deviation
// per axis in pixels and applies to inliers only.
Scene makeScene(const TestCalibration& cal, std::mt19937& rng, int count, double outlierRatio = 0,
                double noise = 0) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Scene s;
    // Adding 1 keeps w at or above zero and the quaternion away from zero length. C++ leaves the
    // evaluation order of the arguments open, so one seed may give different scenes under
    // different compilers.
    s.truth.R = quaternionRotation(1.0 + u(rng), u(rng), u(rng), u(rng));
    s.truth.C = V3(5 * u(rng), 5 * u(rng), 5 * u(rng));
    for (int j = 0; j < count; ++j) {
        V3 Xc;
        if (cal.type == 4) {
            // All around the panorama centre.
            Xc = V3(u(rng), 0.6 * u(rng), u(rng));
            // Rescales the direction to a distance between 2 and 8: u = -1 gives 2 + 0, u = 1
            // gives 2 + 6.
            Xc = Xc * ((2 + 6 * (u(rng) + 1) / 2) / Xc.norm());
        } else {
            // Depths run from 4 to 10, in front of the camera. x / z stays within 0.45 and y / z
            // within 0.35, so with f = 1000 an ideal pinhole sees the points between 157 and 1057
            // in x and 96 and 796 in y, inside the 1200 x 900 image.
            const double depth = 4 + 3 * (u(rng) + 1);
            Xc = V3(0.45 * u(rng) * depth, 0.35 * u(rng) * depth, depth);
        }
        // Inverts Xc = R (X - C), so the true pose maps this world point back onto Xc.
        s.world.push_back(s.truth.C + transposeTimes(s.truth.R, Xc));
        V2 p = cal.project(Xc);
        const bool isOutlier = (j + 0.5) / count < outlierRatio;
        if (isOutlier) {
            // Far from the true position: at least 60 pixels away.
            const double angle = std::numbers::pi * u(rng);
            // The displacement is 60 to 460 pixels in a random direction, far beyond the
            // thresholds of a few pixels used in the tests.
            p += V2(std::cos(angle), std::sin(angle)) * (60 + 200 * (u(rng) + 1));
        } else {
            // The normal values are drawn even when noise is 0, so changing the noise level alone
            // keeps the same pose and points for a seed.
            p += V2(gauss(rng), gauss(rng)) * noise;
        }
        s.image.push_back(p);
        s.outlier.push_back(isOutlier);
    }
    return s;
}

// The number of values drawn from `used` since it was seeded with seed (-1 beyond a million).
long drawsSinceSeed(const SampleGenerator& used, unsigned seed) {
    SampleGenerator probe(seed);
    for (long i = 0; i < 1000000; ++i) {
        // Compares whole generator states, not outputs, and does so before stepping, so an unused
        // generator gives 0. The caller's generator is only read.
        if (probe == used) {
            return i;
        }
        probe();
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------

TEST(Resection, ThreePointPoseContainsTrueSolutionAndEverySolutionFitsTheRays) {
    TestCalibration cal;
    std::mt19937 rng(3);
    for (int trial = 0; trial < 50; ++trial) {
        const Scene s = makeScene(cal, rng, 3);
        V3 b[3];
        for (int i = 0; i < 3; ++i) {
            // Directions of arbitrary length, as the caller may pass them.
            b[i] = cal.unproject(s.image[i]) * (0.5 + i);
        }
        double poses[kMaxP3PPoses * kPoseSize];
        const int count = solveP3P(poses, s.world.data(), b);
        ASSERT_GE(count, 1) << trial;
        ASSERT_LE(count, kMaxP3PPoses);
        // Up to four poses can fit three rays and their order says nothing about which is the true
        // one, so the closest to the truth is looked for.
        double bestRotation = 1e9, bestCentre = 1e9;
        for (int p = 0; p < count; ++p) {
            const Pose pose = Pose::fromArray(poses + p * kPoseSize);
            bestRotation = std::min(bestRotation, rotationDistance(pose.R, s.truth.R));
            bestCentre = std::min(bestCentre, (pose.C - s.truth.C).norm());
            for (int i = 0; i < 3; ++i) {
                const V3 Xc = pose.R * (s.world[i] - pose.C);
                const V3 dir = b[i] / b[i].norm();
                // A cosine near +1, not -1, also demands that the point lies in front of the
                // camera along its ray. b is normalised because its vectors were given different
                // lengths.
                EXPECT_NEAR(Xc.dot(dir) / Xc.norm(), 1.0, 1e-9) << trial << " pose " << p;
            }
        }
        EXPECT_LT(bestRotation, 1e-8) << trial;
        EXPECT_LT(bestCentre, 1e-7) << trial;
    }
}

TEST(Resection, ThreePointPoseRejectsDegenerateSamples) {
    const V3 X[3] = {{0, 0, 5}, {1, 0, 5}, {0, 1, 6}};
    const V3 b[3] = {{0, 0, 1}, {0.2, 0, 1}, {0, 0.17, 1}};
    double poses[kMaxP3PPoses * kPoseSize];
    // Control: the unmodified sample has a solution, so a zero below comes from the one change
    // that each case makes.
    ASSERT_GT(solveP3P(poses, X, b), 0);

    struct Case {
        const char* name;
        V3 X[3];
        V3 b[3];
    };
    // The first two cases put points closer together than 1e-4; the last two exceed the ray cosine
    // limit of 0.99999999. In the last, the rays are about 1e-4 / 1.02 = 0.98e-4 rad apart, a
    // cosine of about 0.999999995.
    const Case kCases[] = {
        {"points 1e-5 apart", {X[0], X[0] + V3(1e-5, 0, 0), X[2]}, {b[0], b[1], b[2]}},
        {"points 2 and 3 coincide", {X[0], X[1], X[1]}, {b[0], b[1], b[2]}},
        {"parallel rays", {X[0], X[1], X[2]}, {b[0], b[0] * 3.0, b[2]}},
        {"rays within 1e-4 rad", {X[0], X[1], X[2]}, {b[0], b[1], b[1] + V3(0, 1e-4, 0)}},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(solveP3P(poses, c.X, c.b), 0) << c.name;
    }
}

TEST(Resection, AbsoluteOrientationRecoversRotationAndCentre) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        const Matrix3x3 R0 = quaternionRotation(u(rng), u(rng), u(rng), u(rng));
        const V3 C0(10 * u(rng), 10 * u(rng), 10 * u(rng));
        V3 X[3], Y[3];
        for (int i = 0; i < 3; ++i) {
            X[i] = V3(3 * u(rng), 3 * u(rng), 3 * u(rng));
            // Y follows the model exactly, so the tolerances below cover rounding alone. Three
            // points span only a plane; the remaining axis is settled by requiring a proper
            // rotation.
            Y[i] = R0 * (X[i] - C0);
        }
        Matrix3x3 R;
        V3 C;
        EXPECT_TRUE(absoluteOrientationThreePoints(X, Y, R, C));
        EXPECT_LT(rotationDistance(R, R0), 1e-10) << trial;
        EXPECT_LT((C - C0).norm(), 1e-9) << trial;
    }
}

TEST(Resection, AbsoluteOrientationTurnsReflectionIntoRotation) {
    // Y is a mirror image of X: the best proper rotation is returned, never a reflection.
    const V3 X[3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
    // Both triangles have sides sqrt(5), sqrt(10) and sqrt(13), so a proper rotation can carry one
    // onto the other even though the points were mirrored.
    const V3 Y[3] = {{-1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
    Matrix3x3 R;
    V3 C;
    absoluteOrientationThreePoints(X, Y, R, C);
    // A reflection passes the orthogonality check below just as a rotation does; only the sign of
    // the determinant tells them apart, +1 against -1.
    const double det = R(0, 0) * (R(1, 1) * R(2, 2) - R(1, 2) * R(2, 1)) -
                       R(0, 1) * (R(1, 0) * R(2, 2) - R(1, 2) * R(2, 0)) +
                       R(0, 2) * (R(1, 0) * R(2, 1) - R(1, 1) * R(2, 0));
    EXPECT_NEAR(det, 1.0, 1e-12);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double dot = R(0, i) * R(0, j) + R(1, i) * R(1, j) + R(2, i) * R(2, j);
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
        }
    }
}

TEST(Resection, RansacOnNoiseFreeMatchesFindsExactPoseAndMarksAll) {
    for (int type : {0, 1, 4}) {
        TestCalibration cal;
        cal.type = type;
        cal.k1 = type == 1 ? -0.02 : 0.0;
        std::mt19937 rng(21 + type);
        const Scene s = makeScene(cal, rng, 40);
        SampleGenerator sampler(1234);
        double pose[kPoseSize] = {};
        // Starting from 7, a value that RANSAC does not write, shows that every entry is rewritten
        // to 1.
        std::vector<std::uint8_t> mask(40, 7);
        // A confidence of 1.0 leaves the iteration limit unadapted, but a hypothesis that explains
        // all 40 matches still ends the search at once.
        const std::uint64_t inliers =
            ransacCameraPose(pose, cal, s.world, s.image, mask.data(), 1.0, 1.0, sampler);
        EXPECT_EQ(inliers, 40u) << "type " << type;
        for (std::uint8_t m : mask) {
            EXPECT_EQ(m, 1);
        }
        const Pose found = Pose::fromArray(pose);
        // The tolerance is wider than rounding because the type 1 rays carry the remainder of
        // unproject's iteration.
        EXPECT_LT(rotationDistance(found.R, s.truth.R), 1e-6) << "type " << type;
        EXPECT_LT((found.C - s.truth.C).norm(), 1e-5) << "type " << type;
    }
}

TEST(Resection, RansacSeparatesOutliersAndRefinementPolishesPose) {
    TestCalibration cal;
    cal.type = 1;
    cal.k1 = -0.03;
    cal.b1 = 3;
    cal.b2 = 1.5;
    std::mt19937 rng(8);
    // 42 outliers and 78 inliers with 0.5 pixels of noise; the 4 pixel threshold is eight standard
    // deviations, so noise alone hardly ever rejects an inlier.
    const Scene s = makeScene(cal, rng, 120, 0.35, 0.5);
    SampleGenerator sampler(99);
    double pose[kPoseSize] = {};
    std::vector<std::uint8_t> mask(s.world.size(), 0);
    const double threshold = 4.0;
    const std::uint64_t inliers =
        ransacCameraPose(pose, cal, s.world, s.image, mask.data(), threshold, 1.0, sampler);
    std::size_t expectedInliers = 0;
    for (std::size_t j = 0; j < s.world.size(); ++j) {
        expectedInliers += !s.outlier[j];
        if (s.outlier[j]) {
            EXPECT_EQ(mask[j], 0) << j;
        }
    }
    // The best hypothesis passes through three noisy points, so it may miss a match or two at the
    // edge; the upper bound says no outlier slipped in.
    EXPECT_GE(inliers, expectedInliers - 2);
    EXPECT_LE(inliers, expectedInliers);
    const double rotationBefore = rotationDistance(Pose::fromArray(pose).R, s.truth.R);
    EXPECT_LT(rotationBefore, 5e-3);

    // The caller's alternation of refinement and re-marking.
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(refineCameraPose(pose, cal, s.world, s.image, mask.data(), 10, 5e-4));
        // Once no entry changes state, the next refinement would work on the same matches, so the
        // loop stops; five rounds cap it otherwise.
        if (countPoseInliers(pose, cal, s.world, s.image, mask.data(), threshold) == 0) {
            break;
        }
    }
    for (std::size_t j = 0; j < s.world.size(); ++j) {
        EXPECT_EQ(mask[j] != 0, !s.outlier[j]) << j;
    }
    const Pose refined = Pose::fromArray(pose);
    EXPECT_LT(rotationDistance(refined.R, s.truth.R), 1e-3);
    // Refinement must not move the rotation away from the truth; 1e-12 only absorbs rounding.
    EXPECT_LE(rotationDistance(refined.R, s.truth.R), rotationBefore + 1e-12);
    EXPECT_LT((refined.C - s.truth.C).norm(), 0.02 * (1 + s.truth.C.norm()));
}

TEST(Resection, RansacIterationLimitAdaptsOnlyForConfidenceInsideOpenInterval) {
    TestCalibration cal;
    std::mt19937 rng(31);
    // 18 of the 60 matches are outliers, which leaves 42 inliers.
    const Scene s = makeScene(cal, rng, 60, 0.3, 0.2);
    struct Case {
        double confidence;
        bool adaptive;
    };
    const Case kCases[] = {{0.99, true}, {0.5, true},  {1.0, false},
                           {0.0, false}, {1.5, false}, {-0.5, false}};
    constexpr unsigned kSeed = 4242;
    for (const Case& c : kCases) {
        // Every case restarts from the same seed, so differences in the number of draws come from
        // the confidence alone.
        SampleGenerator sampler(kSeed);
        double pose[kPoseSize] = {};
        const std::uint64_t inliers =
            ransacCameraPose(pose, cal, s.world, s.image, nullptr, 2.0, c.confidence, sampler);
        // The function does not report its iterations, so they are inferred from how far the
        // generator advanced.
        const long draws = drawsSinceSeed(sampler, kSeed);
        EXPECT_GT(inliers, 0u) << c.confidence;
        if (c.adaptive) {
            // With all 42 inliers found, the ratio is 0.7 and 0.7^3 = 0.343, so confidence 0.99
            // gives log(0.01) / log(0.657) = 10.96, a limit of 10 samples or about 30 draws. The
            // bound of 300 leaves room for weaker early hypotheses and redraws.
            EXPECT_LT(draws, 300) << c.confidence;
        } else {
            // 500 samples of three draws each, plus the redraws of repeated indices.
            EXPECT_GE(draws, 1500) << c.confidence;
            EXPECT_GE(inliers, 40u) << c.confidence;
        }
    }
}

TEST(Resection, RansacWithTooFewMatchesOrNoInlierWritesNothing) {
    TestCalibration cal;
    std::mt19937 rng(2);
    const Scene s = makeScene(cal, rng, 10);
    double pose[kPoseSize];
    // -3 and 9 are markers that a successful run would overwrite, so any write shows up in the
    // checks below.
    std::fill(pose, pose + kPoseSize, -3.0);
    std::vector<std::uint8_t> mask(10, 9);
    // Two world points against ten image points make n = 2, one short of a sample.
    const std::span<const V3> two(s.world.data(), 2);
    EXPECT_EQ(ransacCameraPose(pose, cal, two, s.image, mask.data(), 1.0, 0.99), 0u);
    // A zero threshold admits no match (the test is strict).
    EXPECT_EQ(ransacCameraPose(pose, cal, s.world, s.image, mask.data(), 0.0, 0.99), 0u);
    for (double v : pose) {
        EXPECT_EQ(v, -3.0);
    }
    for (std::uint8_t m : mask) {
        EXPECT_EQ(m, 9);
    }
}

TEST(Resection, CountPoseInliersReportsChangedEntriesOnly) {
    TestCalibration cal;
    std::mt19937 rng(6);
    const Scene s = makeScene(cal, rng, 6, 0.34);  // entries 0 and 1 are outliers
    double pose[kPoseSize];
    // Under the true pose the inliers have residuals near zero and the outliers at least 60
    // pixels, so a threshold of 1 separates them clearly.
    s.truth.toArray(pose);
    struct Case {
        std::vector<std::uint8_t> before;
        std::uint64_t changed;
    };
    const Case kCases[] = {
        {{0, 0, 1, 1, 1, 1}, 0},
        {{0, 0, 2, 255, 1, 1}, 0},  // non-zero inliers rewritten to 1 without counting
        {{1, 3, 1, 1, 1, 1}, 2},    // outliers marked as inliers become 0
        {{0, 0, 0, 0, 0, 1}, 3},
        {{1, 1, 0, 0, 0, 0}, 6},
    };
    for (const Case& c : kCases) {
        std::vector<std::uint8_t> mask = c.before;
        // The count covers flips in both directions. From {0, 0, 0, 0, 0, 1} entries 2, 3 and 4
        // turn on, giving 3; from {1, 1, 0, 0, 0, 0} two turn off and four turn on, giving 6.
        EXPECT_EQ(countPoseInliers(pose, cal, s.world, s.image, mask.data(), 1.0), c.changed);
        EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 0, 1, 1, 1, 1}));
        // A second pass over the settled mask must report 0, the condition that ends the
        // alternation of refining and re-marking.
        EXPECT_EQ(countPoseInliers(pose, cal, s.world, s.image, mask.data(), 1.0), 0u);
    }
    // Without a mask there is nothing to re-mark.
    EXPECT_EQ(countPoseInliers(pose, cal, s.world, s.image, nullptr, 1.0), 0u);
    EXPECT_EQ(countPoseInliers2(s.truth.R, cal, s.world, s.image, nullptr, 1.0), 0u);
}

TEST(Resection, RefineCameraPoseRecoversTruthFromPerturbedStart) {
    for (int type : {0, 1, 4}) {
        TestCalibration cal;
        cal.type = type;
        cal.k1 = type == 1 ? 0.04 : 0.0;
        std::mt19937 rng(40 + type);
        const Scene s = makeScene(cal, rng, 25);
        Pose start = s.truth;
        // Turns the camera by 2 * atan(0.0269) = 0.054 rad, about 3 degrees, on top of which the
        // centre moves by about 0.07.
        start.R = quaternionRotation(1, 0.01, -0.02, 0.015) * start.R;
        start.C += V3(0.05, -0.03, 0.04);
        double pose[kPoseSize];
        start.toArray(pose);
        // The matches are noise-free, so the optimum is the true pose; the tiny threshold and 50
        // attempts let the driver get close enough for the tight checks below.
        ASSERT_TRUE(refineCameraPose(pose, cal, s.world, s.image, nullptr, 50, 1e-12));
        const Pose refined = Pose::fromArray(pose);
        EXPECT_LT(rotationDistance(refined.R, s.truth.R), 1e-9) << "type " << type;
        EXPECT_LT((refined.C - s.truth.C).norm(), 1e-8) << "type " << type;
    }
}

TEST(Resection, RefineCameraPoseNeedsThreeSelectedMatches) {
    TestCalibration cal;
    std::mt19937 rng(12);
    const Scene s = makeScene(cal, rng, 8);
    double pose[kPoseSize];
    Pose start = s.truth;
    start.C += V3(0.1, 0, 0);
    start.toArray(pose);
    double before[kPoseSize];
    std::copy(pose, pose + kPoseSize, before);
    // Two non-zero entries, 1 and 5, select two matches: four equations for six parameters.
    const std::uint8_t mask[8] = {0, 1, 0, 0, 5, 0, 0, 0};
    EXPECT_FALSE(refineCameraPose(pose, cal, s.world, s.image, mask, 10, 5e-4));
    EXPECT_TRUE(std::equal(pose, pose + kPoseSize, before));
    // Here the shorter image array sets n = 2, so the null mask, which selects everything, still
    // leaves too few matches.
    const std::span<const V2> two(s.image.data(), 2);
    EXPECT_FALSE(refineCameraPose(pose, cal, s.world, two, nullptr, 10, 5e-4));
    EXPECT_TRUE(std::equal(pose, pose + kPoseSize, before));
}

TEST(Resection, RefinementUsesOnlyMaskedMatches) {
    // Outliers that the mask excludes must not pull the pose.
    TestCalibration cal;
    std::mt19937 rng(14);
    const Scene s = makeScene(cal, rng, 30, 0.3);
    std::vector<std::uint8_t> mask(30);
    for (std::size_t j = 0; j < 30; ++j) {
        mask[j] = s.outlier[j] ? 0 : 1;
    }
    Pose start = s.truth;
    start.C += V3(0.02, 0.02, -0.02);
    double pose[kPoseSize];
    start.toArray(pose);
    // An excluded outlier is at least 60 pixels off; letting even one in would move the centre far
    // more than the 1e-8 allowed below.
    ASSERT_TRUE(refineCameraPose(pose, cal, s.world, s.image, mask.data(), 50, 1e-12));
    EXPECT_LT((Pose::fromArray(pose).C - s.truth.C).norm(), 1e-8);
}

// Central differences of a residuals callback against the analytic Jacobian, both layouts.
template <class Residuals, class Jacobian>
void expectJacobianMatchesDifferences(LMProblem& problem, double* parameters, Residuals residuals,
                                      Jacobian jacobian) {
    const std::size_t n = problem.parameterCount, m = problem.residualCount;
    std::vector<double> byRows(n * m), byColumns(n * m), plus(m), minus(m);
    // 1 asks for the row layout and 0 for the column layout; both are filled at the same
    // parameters before these are disturbed.
    ASSERT_EQ(jacobian(problem, parameters, byRows.data(), 1), 0);
    ASSERT_EQ(jacobian(problem, parameters, byColumns.data(), 0), 0);
    for (std::size_t j = 0; j < n; ++j) {
        // The saved value is put back after the two evaluations, since adding and subtracting h
        // could leave a rounding error that builds up across columns.
        const double keep = parameters[j], h = 1e-6;
        parameters[j] = keep + h;
        residuals(problem, parameters, plus.data());
        parameters[j] = keep - h;
        residuals(problem, parameters, minus.data());
        parameters[j] = keep;
        for (std::size_t i = 0; i < m; ++i) {
            // The callbacks return projected positions, not differences from the observations, so
            // this is directly the derivative of the projection.
            const double numeric = (plus[i] - minus[i]) / (2 * h);
            EXPECT_NEAR(byRows[i * n + j], numeric, 1e-4 * (1 + std::fabs(numeric)))
                << "value " << i << " parameter " << j;
            // Both layouts store the same computed number, hence exact equality. With n = 6 and m
            // = 12, value 3 by parameter 2 sits at 3 * 6 + 2 = 20 by rows and at 2 * 12 + 3 = 27
            // by columns.
            EXPECT_EQ(byColumns[j * m + i], byRows[i * n + j]);
        }
    }
}

TEST(Resection, PoseJacobiansMatchFiniteDifferences) {
    for (int type : {0, 1, 4}) {
        TestCalibration cal;
        cal.type = type;
        cal.k1 = type == 1 ? -0.05 : 0.0;
        cal.b1 = 2;
        cal.b2 = -1;
        std::mt19937 rng(50 + type);
        const Scene s = makeScene(cal, rng, 6);
        std::vector<double> observations;
        for (const V2& p : s.image) {
            // The offsets make the residuals non-zero, as in real use; the derivatives must come
            // out the same regardless.
            observations.push_back(p.x + 0.3);
            observations.push_back(p.y - 0.2);
        }
        PoseRefinementContext<TestCalibration> context{cal, s.world.data()};
        // The problem never reaches the driver, so only the fields that the callbacks and the
        // checker read are set. residualCount is two per point for six points.
        LMProblem problem{};
        problem.residualCount = 12;
        problem.observations = observations.data();
        problem.context = &context;

        problem.parameterCount = 6;
        // Near the true pose, so that the points stay in front of the camera.
        vector3<double> r;
        matrixToRodrigues(s.truth.R, r);
        double poseParameters[6] = {r.x + 0.01,  r.y - 0.01,  r.z,
                                    s.truth.C.x, s.truth.C.y, s.truth.C.z};
        expectJacobianMatchesDifferences(problem, poseParameters,
                                         &cameraPoseResiduals<TestCalibration>,
                                         &cameraPoseJacobian<TestCalibration>);

        // Rotation only: world points relative to the centre.
        std::vector<V3> relative;
        for (const V3& X : s.world) {
            relative.push_back(X - s.truth.C);
        }
        // problem.context points at this object, so the callbacks see the new points without
        // further setup. relative has to stay alive and unchanged while they run.
        context.worldPoints = relative.data();
        problem.parameterCount = 3;
        double rotationParameters[3] = {r.x - 0.02, r.y, r.z + 0.01};
        expectJacobianMatchesDifferences(problem, rotationParameters,
                                         &cameraRotationResiduals<TestCalibration>,
                                         &cameraRotationJacobian<TestCalibration>);
    }
}

TEST(Resection, PoseResidualsAreProjectedPositions) {
    TestCalibration cal;
    cal.type = 1;
    cal.k1 = 0.02;
    std::mt19937 rng(60);
    const Scene s = makeScene(cal, rng, 4);
    // The observations have nothing to do with the scene: they are subtracted in projectBounded
    // and added back by the callback, so they must cancel out of the result.
    std::vector<double> observations = {1, 2, 3, 4, 5, 6, 7, 8};
    PoseRefinementContext<TestCalibration> context{cal, s.world.data()};
    LMProblem problem{};
    problem.parameterCount = 6;
    problem.residualCount = 8;
    problem.observations = observations.data();
    problem.context = &context;
    vector3<double> r;
    matrixToRodrigues(s.truth.R, r);
    const double parameters[6] = {r.x, r.y, r.z, s.truth.C.x, s.truth.C.y, s.truth.C.z};
    double out[8];
    ASSERT_EQ(cameraPoseResiduals<TestCalibration>(problem, parameters, out), 0);
    for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(out[2 * j], s.image[j].x, 1e-7);
        EXPECT_NEAR(out[2 * j + 1], s.image[j].y, 1e-7);
    }
}

TEST(Resection, MinimalPoseRecoversRotationOfTwoDirections) {
    std::mt19937 rng(70);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        const Matrix3x3 R0 = quaternionRotation(u(rng), u(rng), u(rng), u(rng));
        const V3 A[2] = {{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}};
        // A rotation keeps both lengths, so the bisector of A is carried onto the bisector of B
        // and the two frames match exactly.
        const V3 B[2] = {R0 * A[0], R0 * A[1]};
        Matrix3x3 R;
        EXPECT_TRUE(solvePoseMinimal(R, A, B));
        for (int k = 0; k < 9; ++k) {
            EXPECT_NEAR(R.m[k], R0.m[k], 1e-12) << trial;
        }
        // Unequal scales move the bisector: the result is no longer R0.
        const V3 scaled[2] = {B[0] * 1.0, B[1] * 3.0};
        solvePoseMinimal(R, A, scaled);
        EXPECT_GT(rotationDistance(R, R0), 1e-3) << trial;
    }
}

TEST(Resection, RotationOnlyRansacRefineAndCount) {
    TestCalibration cal;
    cal.type = 1;
    cal.k1 = -0.02;
    std::mt19937 rng(80);
    // The first 20 of 80 matches are outliers, leaving 60 inliers.
    Scene s = makeScene(cal, rng, 80, 0.25, 0.3);
    for (V3& X : s.world) {
        X -= s.truth.C;  // relative to the known centre
    }
    SampleGenerator sampler(7);
    Matrix3x3 R;
    // ransacCameraPose2 writes the winning calibration back through this argument, so it gets a
    // copy and cal stays available for comparison.
    TestCalibration estimated = cal;
    std::vector<std::uint8_t> mask(80, 0);
    const std::uint64_t inliers =
        ransacCameraPose2(R, estimated, s.world, s.image, mask.data(), false, 3.0, 1.0, sampler);
    // Two of the 60 inliers may be missed, because the rotation comes from just two noisy matches.
    EXPECT_GE(inliers, 58u);
    EXPECT_EQ(estimated.f, cal.f);  // without focal estimation the calibration is kept
    for (std::size_t j = 0; j < 80; ++j) {
        if (s.outlier[j]) {
            EXPECT_EQ(mask[j], 0) << j;
        }
    }
    EXPECT_LT(rotationDistance(R, s.truth.R), 5e-3);

    ASSERT_TRUE(refineCameraPose2(R, cal, s.world, s.image, mask.data(), 10, 5e-4));
    countPoseInliers2(R, cal, s.world, s.image, mask.data(), 3.0);
    for (std::size_t j = 0; j < 80; ++j) {
        EXPECT_EQ(mask[j] != 0, !s.outlier[j]) << j;
    }
    EXPECT_LT(rotationDistance(R, s.truth.R), 5e-4);
    // The rotation has not changed since the last marking, so nothing may flip.
    EXPECT_EQ(countPoseInliers2(R, cal, s.world, s.image, mask.data(), 3.0), 0u);
}

TEST(Resection, RotationOnlyRansacEstimatesFocalLength) {
    TestCalibration truth;  // ideal pinhole
    truth.b1 = 4;
    truth.b2 = 2;
    std::mt19937 rng(90);
    Scene s = makeScene(truth, rng, 50);
    for (V3& X : s.world) {
        X -= s.truth.C;
    }
    TestCalibration guess = truth;
    const double scale = 0.8;
    // f, b1 and b2 shrink together because the estimator applies one common factor, so this error
    // is one it can undo. With f at 800 the projected pair is about 0.8 times as far apart as the
    // observed one, giving a ratio near 1.25 and 800 * 1.25 = 1000; more passes remove what
    // perspective leaves over.
    guess.f *= scale;
    guess.b1 *= scale;
    guess.b2 *= scale;
    SampleGenerator sampler(5);
    Matrix3x3 R;
    std::vector<std::uint8_t> mask(50, 0);
    const std::uint64_t inliers =
        ransacCameraPose2(R, guess, s.world, s.image, mask.data(), true, 2.0, 0.99, sampler);
    EXPECT_GE(inliers, 45u);
    // f, b1 and b2 are rescaled by one common factor.
    EXPECT_NEAR(guess.f / truth.f, 1.0, 2e-3);
    EXPECT_NEAR(guess.b1 / truth.b1, guess.f / truth.f, 1e-12);
    EXPECT_NEAR(guess.b2 / truth.b2, guess.f / truth.f, 1e-12);
    EXPECT_EQ(guess.cx, truth.cx);
    EXPECT_LT(rotationDistance(R, s.truth.R), 2e-3);
}

TEST(Resection, RotationOnlyRansacWithoutInlierLeavesEverythingUntouched) {
    TestCalibration cal;
    std::mt19937 rng(91);
    Scene s = makeScene(cal, rng, 10);
    for (V3& X : s.world) {
        X -= s.truth.C;
    }
    Matrix3x3 R = Matrix3x3::identity();
    TestCalibration c = cal;
    std::vector<std::uint8_t> mask(10, 4);
    // The focal passes rescale a private copy in every sample, yet with no inlier the caller's
    // calibration must keep its f and b1.
    EXPECT_EQ(ransacCameraPose2(R, c, s.world, s.image, mask.data(), true, 0.0, 0.9), 0u);
    // A single world point makes n = 1, below the two that a sample needs.
    const std::span<const V3> one(s.world.data(), 1);
    EXPECT_EQ(ransacCameraPose2(R, c, one, s.image, mask.data(), false, 5.0, 0.9), 0u);
    EXPECT_EQ(R, Matrix3x3::identity());
    EXPECT_EQ(c.f, cal.f);
    EXPECT_EQ(c.b1, cal.b1);
    for (std::uint8_t m : mask) {
        EXPECT_EQ(m, 4);
    }
}

TEST(Resection, RefineCameraPose2AlignsTwoCalibrationsAndNeedsTwoMatches) {
    // The distortion-plot use: directions of a pixel grid mapped onto pixels, starting from the
    // identity without a mask; here the directions are rotated rays of those very pixels.
    TestCalibration b;
    b.type = 1;
    b.k1 = -0.05;
    // A turn of about 2 * 0.00374 = 0.0075 rad, or some 7.5 pixels near the image centre at f =
    // 1000, small enough to start from the identity.
    const Matrix3x3 R0 = quaternionRotation(1, 0.002, -0.003, 0.001);
    std::vector<V3> directions;
    std::vector<V2> pixels;
    for (int gy = 0; gy < 5; ++gy) {
        for (int gx = 0; gx < 6; ++gx) {
            const V2 p(100 + 200 * gx, 100 + 175 * gy);
            pixels.push_back(p);
            // Rotating the ray back by R0 makes R0 the rotation that carries each direction onto
            // its own pixel.
            directions.push_back(transposeTimes(R0, b.unproject(p)));
        }
    }
    Matrix3x3 R = Matrix3x3::identity();
    ASSERT_TRUE(refineCameraPose2(R, b, directions, pixels, nullptr, 10, 5e-4));
    EXPECT_LT(rotationDistance(R, R0), 1e-6);

    Matrix3x3 untouched = Matrix3x3::identity();
    // One selected match is below the minimum of two. The mask has two bytes, so the directions
    // are cut to two as well, which keeps n at 2 although there are 30 pixels.
    const std::uint8_t mask[2] = {0, 1};
    EXPECT_FALSE(refineCameraPose2(untouched, b, std::span<const V3>(directions.data(), 2), pixels,
                                   mask, 10, 5e-4));
    EXPECT_EQ(untouched, Matrix3x3::identity());
}

}  // namespace resection_test

}  // namespace orb
