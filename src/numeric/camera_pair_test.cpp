/*
 * Checks the recovered camera pair against synthetic scenes whose pose is known and, where OpenCV
 * is built in, against its recoverPose. Each test takes K2 back out of P2 to compare the rotation
 * and baseline themselves. The true baseline is divided by its length first, since only its
 * direction can be recovered. Further cases cover how the mask steers the vote and what happens
 * when no pair votes.
 */
#include "numeric/camera_pair.h"

#include "numeric/rotation.h"
#include "numeric/testing/fundamental_test_scene.h"
#include "numeric/testing/opencv_oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orb {
namespace camera_pair_test {

using fundamental_scene::makePairs;

// Splits P2 = K2·[R | t] with the known K2 into R and t.
void splitCamera(const double* P2, const double* K2, Matrix3x3& R, vector3<double>& t) {
    // ASSERT_TRUE works only in a function returning void, so the results leave through R and t.
    double Kinv[9];
    ASSERT_TRUE(invert3x3(K2, Kinv));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            R.m[3 * r + c] =
                Kinv[3 * r] * P2[c] + Kinv[3 * r + 1] * P2[4 + c] + Kinv[3 * r + 2] * P2[8 + c];
        }
        t[r] = Kinv[3 * r] * P2[3] + Kinv[3 * r + 1] * P2[7] + Kinv[3 * r + 2] * P2[11];
    }
}

Matrix3x3 toMatrix(const double* m) {
    Matrix3x3 M;
    std::copy(m, m + 9, M.m);
    return M;
}

TEST(CalibratedCameras, RecoverTheTrueRotationAndBaselineDirection) {
    for (unsigned seed = 1; seed <= 10; ++seed) {
        const auto s = makePairs(seed, 30, 0, 0);
        double P1[12], P2[12];
        EXPECT_EQ(1, calibratedCamerasFromFundamental(s.F, P1, P2, s.K1, s.K2, s.points1.data(),
                                                      s.points2.data(), s.size(), nullptr));
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // Exact equality holds because K1 is copied into P1, not computed.
                EXPECT_EQ(s.K1[3 * r + c], P1[4 * r + c]);
            }
            EXPECT_EQ(0, P1[4 * r + 3]);
        }
        Matrix3x3 R;
        vector3<double> t;
        splitCamera(P2, s.K2, R, t);
        EXPECT_LT(synthetic::rotationDistance(R, toMatrix(s.R)), 1e-9) << "seed " << seed;
        const double tn = std::hypot(s.t[0], s.t[1], s.t[2]);
        EXPECT_NEAR(1, t.norm(), 1e-12);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(s.t[k] / tn, t[k], 1e-9) << "seed " << seed;
        }
    }
}

TEST(CalibratedCameras, AgreeWithOpenCVRecoverPoseOnNoisyPairs) {
#ifdef ORB_HAVE_OPENCV
    // OpenCV chooses among the same four decompositions of E = K2ᵀ·F·K1 by the same cheirality
    // vote, on points normalised by each camera's own calibration.
    for (unsigned seed = 11; seed <= 15; ++seed) {
        const auto s = makePairs(seed, 80, 0.5, 0.2);
        double FK1[9], E[9];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // E is multiplied out here from the same F that the tested function receives, so
                // both sides factor the same matrix and the noise in the points can affect only
                // the vote.
                FK1[3 * r + c] = s.F[3 * r] * s.K1[c] + s.F[3 * r + 1] * s.K1[3 + c] +
                                 s.F[3 * r + 2] * s.K1[6 + c];
            }
        }
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                E[3 * r + c] =
                    s.K2[r] * FK1[c] + s.K2[3 + r] * FK1[3 + c] + s.K2[6 + r] * FK1[6 + c];
            }
        }
        double K1inv[9], K2inv[9];
        ASSERT_TRUE(invert3x3(s.K1, K1inv));
        ASSERT_TRUE(invert3x3(s.K2, K2inv));
        std::vector<double> n1, n2;  // x, y interleaved
        for (std::size_t i = 0; i < s.size(); ++i) {
            // The oracle gets just the inliers, the same selection that the mask gives the tested
            // function below.
            if (!s.inlier[i]) {
                continue;
            }
            const double* a = &s.points1[2 * i];
            const double* b = &s.points2[2 * i];
            // The y row leaves out K1inv[3], and no division follows: this relies on calibrations
            // with a zero below the diagonal and last row (0, 0, 1), whose inverses have the same
            // form.
            n1.insert(n1.end(),
                      {K1inv[0] * a[0] + K1inv[1] * a[1] + K1inv[2], K1inv[4] * a[1] + K1inv[5]});
            n2.insert(n2.end(),
                      {K2inv[0] * b[0] + K2inv[1] * b[1] + K2inv[2], K2inv[4] * b[1] + K2inv[5]});
        }
        const opencv_oracle::RelativePose theirs = opencv_oracle::recoverPose(E, n1, n2);

        double P1[12], P2[12];
        calibratedCamerasFromFundamental(s.F, P1, P2, s.K1, s.K2, s.points1.data(),
                                         s.points2.data(), s.size(), s.inlier.data());
        Matrix3x3 R, oracle;
        vector3<double> t;
        splitCamera(P2, s.K2, R, t);
        for (int k = 0; k < 9; ++k) {
            oracle.m[k] = theirs.rotation[k];
        }
        EXPECT_LT(synthetic::rotationDistance(R, oracle), 1e-9) << "seed " << seed;
        for (int k = 0; k < 3; ++k) {
            // Both baselines have unit length, so they are compared directly, sign included.
            EXPECT_NEAR(theirs.translation[k], t[k], 1e-9) << "seed " << seed;
        }
    }
#else
    GTEST_SKIP() << "OpenCV (calib3d) was not found at build time; no oracle to compare with";
#endif
}

TEST(CalibratedCameras, OnlySelectedPairsVote) {
    // Pairs of points behind both true cameras fit F as well, and vote for the reversed
    // baseline; masked out, they must not change the choice.
    auto s = makePairs(21, 20, 0, 0);
    std::mt19937 rng(21);
    std::vector<unsigned char> mask(s.size(), 1);
    const Matrix3x3 R = toMatrix(s.R);
    // The pairs from behind must outnumber those in front for the unmasked case to flip, which
    // holds while the scene itself brings fewer than 30 of the 60.
    while (mask.size() < 60) {
        vector3<double> X = synthetic::uniformPoint(rng, -2, 2, -1.5, 1.5, 4, 9);
        // Depths drawn from 4 to 9 become -9 to -4, behind the first camera.
        X.z = -X.z;
        const vector3<double> Xc = R * X + vector3<double>(s.t[0], s.t[1], s.t[2]);
        // Keeps only points at least one unit behind the second camera as well; this also keeps
        // the projection away from a division by a depth near zero.
        if (Xc.z > -1) {
            continue;
        }
        const auto a = synthetic::project(s.P1, X);
        const auto b = synthetic::project(s.P2, X);
        s.points1.insert(s.points1.end(), {a.x, a.y});
        s.points2.insert(s.points2.end(), {b.x, b.y});
        // The mask grows with the point arrays, so its size can serve as the pair count n.
        mask.push_back(0);
    }
    const std::size_t n = mask.size();
    const double tn = std::hypot(s.t[0], s.t[1], s.t[2]);
    struct Case {
        const char* name;
        const unsigned char* mask;
        double sign;  // of the expected baseline against the true one
    };
    // Negating both X and t negates the point in each camera and leaves its image unchanged. With
    // R = I, t = (1, 0, 0) and X = (0, 0, -5), the second camera sees (1, 0, -5); with -t and -X
    // it sees (-1, 0, 5), the same ratio x/z = -0.2 but in front. So the pairs from behind elect
    // the reversed baseline.
    const Case cases[] = {{"front pairs selected", mask.data(), 1},
                          {"every pair votes", nullptr, -1}};
    for (const auto& c : cases) {
        double P1[12], P2[12];
        calibratedCamerasFromFundamental(s.F, P1, P2, s.K1, s.K2, s.points1.data(),
                                         s.points2.data(), n, c.mask);
        Matrix3x3 Rest;
        vector3<double> t;
        splitCamera(P2, s.K2, Rest, t);
        // The rotation is the same in both cases; only the baseline changes sign.
        EXPECT_LT(synthetic::rotationDistance(Rest, R), 1e-9) << c.name;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(c.sign * s.t[k] / tn, t[k], 1e-9) << c.name;
        }
    }
}

TEST(CalibratedCameras, WithoutPairsTheFirstDecompositionIsReturned) {
    const auto s = makePairs(22, 10, 0, 0);
    const std::vector<unsigned char> none(s.size(), 0);
    double P1[12], P2[12], Q1[12], Q2[12];
    // Null point arrays are allowed here because with n = 0 the voting loop never reads them.
    EXPECT_EQ(
        1, calibratedCamerasFromFundamental(s.F, P1, P2, s.K1, s.K2, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(1, calibratedCamerasFromFundamental(s.F, Q1, Q2, s.K1, s.K2, s.points1.data(),
                                                  s.points2.data(), s.size(), none.data()));
    for (int k = 0; k < 12; ++k) {
        // With no votes on either side the points play no part, so both calls do the same
        // arithmetic and must agree exactly.
        EXPECT_EQ(P1[k], Q1[k]);
        EXPECT_EQ(P2[k], Q2[k]);
    }
    // Whichever decomposition comes first, it is a rotation and a unit baseline along ±t.
    Matrix3x3 R;
    vector3<double> t;
    splitCamera(P2, s.K2, R, t);
    Matrix3x3 Rt;
    transpose(R, Rt);
    const Matrix3x3 I = R * Rt;
    for (int k = 0; k < 9; ++k) {
        // Indices 0, 4 and 8 are the diagonal of the identity that R times its transpose must
        // give.
        EXPECT_NEAR(k % 4 == 0 ? 1 : 0, I.m[k], 1e-12);
    }
    // Orthogonality alone would also admit a reflection, so the determinant, expanded along the
    // first row, must be +1 and not -1.
    EXPECT_NEAR(1,
                R.m[0] * (R.m[4] * R.m[8] - R.m[5] * R.m[7]) -
                    R.m[1] * (R.m[3] * R.m[8] - R.m[5] * R.m[6]) +
                    R.m[2] * (R.m[3] * R.m[7] - R.m[4] * R.m[6]),
                1e-12);
    const double tn = std::hypot(s.t[0], s.t[1], s.t[2]);
    const double dot = (t[0] * s.t[0] + t[1] * s.t[1] + t[2] * s.t[2]) / tn;
    // Both vectors have unit length here, so a dot product of magnitude 1 means they are parallel;
    // the absolute value accepts either sign.
    EXPECT_NEAR(1, std::fabs(dot), 1e-9);
}

}  // namespace camera_pair_test

}  // namespace orb
