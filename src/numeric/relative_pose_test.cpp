/*
 * Checks two- and three-view pose recovery, refinement and inlier marking largely against
 * synthetic scenes whose true cameras are known. The usual path is a scene from a fixed seed,
 * cameras composed from it, points projected to pixels, then a comparison of the returned matrices
 * with the truth. The refinements rewrite their matrices in place, so true cameras needed
 * afterwards are copied first. The Jacobian tests bypass the optimiser and call the residual
 * callbacks directly. The trace test changes a process-wide level and has to put it back to 0 for
 * whichever test runs next.
 */
#include "numeric/relative_pose.h"

#include "foundation/testing/log_capture.h"
#include "numeric/levenberg_marquardt.h"
#include "numeric/numeric_trace.h"
#include "numeric/testing/synthetic_two_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace orb {
namespace relative_pose_test {

using synthetic::distanceUpToScale;

// Copies the left 3x3 block, skipping the fourth entry of each row of four. That block is a
// rotation only when the matrix carries no intrinsics, as in the [R | t] written by
// decomposeEssential; pixel cameras go through decomposeProjection instead.
Matrix3x3 rotationOf(const double* P) {
    Matrix3x3 R;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            R.m[3 * r + c] = P[4 * r + c];
        }
    }
    return R;
}

// Requires [I | 0] exactly, without a tolerance, so the first camera has to be written as
// constants rather than come out of a computation that rounds.
void expectCanonicalFirst(const double* P1) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(r == c ? 1.0 : 0.0, P1[4 * r + c]);
        }
    }
}

TEST(RelativePose, EssentialFromPoseIsCrossProductTimesRotation) {
    std::mt19937 rng(1);
    const Matrix3x3 R = synthetic::randomRotation(rng, 1.0);
    const double t[3] = {0.3, -0.5, 0.8};
    Matrix3x3 E;
    essentialFromPose(E, R, t);
    const Matrix3x3 want = synthetic::essential(R, vector3<double>(t[0], t[1], t[2]));
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(want.m[i], E.m[i], 1e-15);
    }
    // E still holds the previous product here, so this also shows that a zero translation
    // overwrites all nine entries instead of leaving old ones behind.
    const double zero[3] = {0, 0, 0};
    essentialFromPose(E, R, zero);
    for (double v : E.m) {
        EXPECT_EQ(0.0, v);
    }
}

TEST(RelativePose, DecomposeEssentialPicksThePoseThatSeesThePoints) {
    std::mt19937 rng(42);
    for (int trial = 0; trial < 50; ++trial) {
        const auto scene = synthetic::makeScene(rng, 30, 1.0);
        Matrix3x3 E;
        const double t[3] = {scene.t.x, scene.t.y, scene.t.z};
        essentialFromPose(E, scene.R, t);
        // An essential matrix is defined only up to scale and sign. The factor -1 must not flip
        // the recovered pose, and 3.7 must not leak into the translation length.
        for (double sign : {1.0, -1.0, 3.7}) {
            Matrix3x3 scaled;
            for (int i = 0; i < 9; ++i) {
                scaled.m[i] = E.m[i] * sign;
            }
            double P1[12], P2[12];
            ASSERT_TRUE(decomposeEssential(scaled, P1, P2, scene.first.data(), scene.second.data(),
                                           scene.points.size(), nullptr));
            expectCanonicalFirst(P1);
            EXPECT_LT(synthetic::rotationDistance(rotationOf(P2), scene.R), 1e-9);
            // The components are compared directly, with no rescaling, which works because P2 gets
            // a unit translation and the scene's translation has unit length too.
            EXPECT_NEAR(scene.t.x, P2[3], 1e-9);
            EXPECT_NEAR(scene.t.y, P2[7], 1e-9);
            EXPECT_NEAR(scene.t.z, P2[11], 1e-9);
        }
    }
}

TEST(RelativePose, DecomposeEssentialCountsOnlyMaskedPairs) {
    std::mt19937 rng(43);
    auto scene = synthetic::makeScene(rng, 20);
    // Turn the first 15 pairs into the mirrored configuration (points behind both cameras), so
    // that they vote for another candidate; masked out, they no longer count.
    for (int i = 0; i < 15; ++i) {
        // With both bearings negated, depth2·x2 = R·(depth1·x1) + t becomes the same equation with
        // -t, so these pairs have positive depths under [R | -t]. The epipolar constraint still
        // holds, since the two signs cancel in x2ᵀ·E·x1.
        scene.first[i] = -scene.first[i];
        scene.second[i] = -scene.second[i];
    }
    Matrix3x3 E;
    const double t[3] = {scene.t.x, scene.t.y, scene.t.z};
    essentialFromPose(E, scene.R, t);
    double P1[12], P2[12];
    // Pairs 0 to 14 stay masked out and the five untouched pairs 15 to 19 are selected, so the
    // true pose wins by their votes alone.
    std::vector<unsigned char> mask(20, 0);
    for (int i = 15; i < 20; ++i) {
        mask[i] = 1;
    }
    decomposeEssential(E, P1, P2, scene.first.data(), scene.second.data(), 20, mask.data());
    EXPECT_LT(synthetic::rotationDistance(rotationOf(P2), scene.R), 1e-9);
    EXPECT_NEAR(scene.t.x, P2[3], 1e-9);

    // A null mask selects all 20 pairs: 15 votes for [R | -t] against 5 for [R | t], hence the
    // opposite sign expected for the translation.
    decomposeEssential(E, P1, P2, scene.first.data(), scene.second.data(), 20, nullptr);
    EXPECT_NEAR(-scene.t.x, P2[3], 1e-9);
}

TEST(RelativePose, DecomposeEssentialWithoutPairsReturnsTheFirstCandidate) {
    std::mt19937 rng(44);
    const auto scene = synthetic::makeScene(rng, 1);
    Matrix3x3 E;
    const double t[3] = {scene.t.x, scene.t.y, scene.t.z};
    essentialFromPose(E, scene.R, t);
    double P1[12], P2[12], Q1[12], Q2[12];
    decomposeEssential(E, P1, P2, scene.first.data(), scene.second.data(), 0, nullptr);
    // With every pair masked out the result is the same: the first candidate, all votes 0.
    const unsigned char none[1] = {0};
    // Here n is 1 and the single pair is masked, while the call before had n = 0. Both leave the
    // votes level at zero, and since votes choose a candidate without altering it, the results can
    // be compared exactly.
    decomposeEssential(E, Q1, Q2, scene.first.data(), scene.second.data(), 1, none);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(P2[i], Q2[i]);
    }
    // The translation must have unit length even when no pair took part in the choice.
    const double norm = std::sqrt(P2[3] * P2[3] + P2[7] * P2[7] + P2[11] * P2[11]);
    EXPECT_NEAR(1.0, norm, 1e-12);
}

TEST(RelativePose, RelativePoseMovesTheFirstCameraToTheOrigin) {
    std::mt19937 rng(5);
    const Matrix3x3 K1 = synthetic::intrinsics(900, 320, 240);
    const Matrix3x3 K2 = synthetic::intrinsics(1100, 300, 250);
    const Matrix3x3 R1 = synthetic::randomRotation(rng, 1.0);
    const Matrix3x3 R2 = synthetic::randomRotation(rng, 1.0);
    const vector3<double> C1(1, 2, 3), C2(2, 1.5, 2.5);
    double P1[12], P2[12];
    composeProjection(P1, K1, R1, C1);
    composeProjection(P2, K2, R2, C2);
    // Images of world points before the change of frame.
    std::vector<vector3<double>> world;
    std::vector<vector2<double>> image1, image2;
    for (int i = 0; i < 10; ++i) {
        const vector3<double> X = R1 * synthetic::uniformPoint(rng, -1, 1, -1, 1, 4, 6);
        // R1ᵀ·X + C1 is world; above X was built in the first camera's frame.
        Matrix3x3 R1t;
        transpose(R1, R1t);
        world.push_back(R1t * (R1 * X) + C1);
    }
    // The pixels have to be recorded now, because relativePose overwrites P1 and P2 and the
    // original cameras are not kept.
    for (const auto& X : world) {
        image1.push_back(synthetic::project(P1, X));
        image2.push_back(synthetic::project(P2, X));
    }
    relativePose(P1, P2);
    Matrix3x3 K, R;
    vector3<double> C;
    decomposeProjection(P1, K, R, C);
    EXPECT_LT(synthetic::rotationDistance(R, Matrix3x3::identity()), 1e-12);
    EXPECT_LT(C.norm(), 1e-9);
    // Only the frame may change. The calibration has to survive the decomposition and
    // recomposition of the matrix.
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(K1.m[i], K.m[i], 1e-9);
    }
    // The same points expressed in the first camera's frame project to the same pixels.
    for (size_t i = 0; i < world.size(); ++i) {
        const vector3<double> Xc = R1 * (world[i] - C1);
        const auto a = synthetic::project(P1, Xc);
        const auto b = synthetic::project(P2, Xc);
        EXPECT_NEAR(image1[i].x, a.x, 1e-7);
        EXPECT_NEAR(image1[i].y, a.y, 1e-7);
        EXPECT_NEAR(image2[i].x, b.x, 1e-7);
        EXPECT_NEAR(image2[i].y, b.y, 1e-7);
    }
}

// A first camera that already sits at the origin makes the change of frame an identity, so the
// call must return its input. The entries are compared without removing a common factor, which
// also pins down the scale of the matrices.
TEST(RelativePose, RelativePoseLeavesACanonicalPairUnchanged) {
    std::mt19937 rng(6);
    const Matrix3x3 K1 = synthetic::intrinsics(800, 400, 300);
    const Matrix3x3 K2 = synthetic::intrinsics(850, 410, 290);
    double P1[12], P2[12], Q1[12], Q2[12];
    composeProjection(P1, K1, Matrix3x3::identity(), vector3<double>(0, 0, 0));
    composeProjection(P2, K2, synthetic::randomRotation(rng, 0.5), vector3<double>(1, 0.2, 0.1));
    std::copy(P1, P1 + 12, Q1);
    std::copy(P2, P2 + 12, Q2);
    relativePose(Q1, Q2);
    for (int i = 0; i < 12; ++i) {
        // The tolerance grows with the entry because pixel-scaled and unscaled values share a
        // matrix: an entry of 800 may move by about 8e-7, an entry of 0 by 1e-9.
        EXPECT_NEAR(P1[i], Q1[i], 1e-9 * (1 + std::fabs(P1[i])));
        EXPECT_NEAR(P2[i], Q2[i], 1e-9 * (1 + std::fabs(P2[i])));
    }
}

// Two cameras with the pixels they see. Index i refers to the same scene point in first, second
// and points.
struct PixelPair {
    double P1[12], P2[12];
    std::vector<vector2<double>> first, second;
    std::vector<vector3<double>> points;
};

// Builds the first camera at the origin, so the scene points are already in its frame and the
// refined cameras, which are returned in that frame, can be compared with P1 and P2 directly. The
// noise is a standard deviation in pixels, applied independently to both coordinates in both
// images.
PixelPair makePixelPair(std::mt19937& rng, int n, double noise) {
    PixelPair p;
    const auto scene = synthetic::makeScene(rng, n);
    const Matrix3x3 K1 = synthetic::intrinsics(1000, 500, 400);
    const Matrix3x3 K2 = synthetic::intrinsics(1200, 480, 410);
    composeProjection(p.P1, K1, Matrix3x3::identity(), vector3<double>(0, 0, 0));
    composeProjection(p.P2, K2, scene.R, scene.C);
    std::normal_distribution<double> jitter(0.0, noise);
    for (const auto& X : scene.points) {
        auto a = synthetic::project(p.P1, X);
        auto b = synthetic::project(p.P2, X);
        // Zero noise skips the jitter, so the pixels are exact projections and no random numbers
        // are drawn for it.
        if (noise > 0) {
            a = a + vector2<double>(jitter(rng), jitter(rng));
            b = b + vector2<double>(jitter(rng), jitter(rng));
        }
        p.first.push_back(a);
        p.second.push_back(b);
    }
    p.points = scene.points;
    return p;
}

// The true pose has zero reprojection error up to rounding, so the refinement has nothing to gain
// by moving. Although the baseline length is free, it must not drift either: a different length
// changes only the fourth column of P2, which is not a common factor of the matrix.
TEST(RelativePose, RefinementKeepsTheTruePoseOnNoiseFreePixels) {
    std::mt19937 rng(8);
    auto pair = makePixelPair(rng, 40, 0.0);
    double P1[12], P2[12];
    std::copy(pair.P1, pair.P1 + 12, P1);
    std::copy(pair.P2, pair.P2 + 12, P2);
    ASSERT_TRUE(
        refineRelativePose(P1, P2, pair.first.data(), pair.second.data(), 40, nullptr, 1e-6, 100));
    EXPECT_LT(distanceUpToScale(P1, pair.P1, 12), 1e-9);
    EXPECT_LT(distanceUpToScale(P2, pair.P2, 12), 1e-8);
}

// From the true pose and from a perturbed one, the refinement reaches the same minimum of the
// reprojection error: the maximum-likelihood pose under the pixel noise.
TEST(RelativePose, RefinementConvergesToTheSameOptimumFromAPerturbedPose) {
    std::mt19937 rng(9);
    auto pair = makePixelPair(rng, 80, 0.3);
    Matrix3x3 K2, R2;
    vector3<double> C2;
    decomposeProjection(pair.P2, K2, R2, C2);
    std::vector<unsigned char> mask(80, 1);
    // One pair is left out through the mask. Both runs below use the same mask, since a different
    // selection would give a different error function and therefore a different minimum.
    mask[3] = 0;

    double A1[12], A2[12];
    std::copy(pair.P1, pair.P1 + 12, A1);
    std::copy(pair.P2, pair.P2 + 12, A2);
    refineRelativePose(A1, A2, pair.first.data(), pair.second.data(), 80, mask.data(), 1e-12, 100);

    Matrix3x3 dR;
    rodriguesToMatrix(vector3<double>(0.01, -0.015, 0.008), dR);
    double B1[12], B2[12];
    std::copy(pair.P1, pair.P1 + 12, B1);
    // The start is off by a rotation of about 0.0197 rad, the length of the vector above, and by a
    // centre shift of about 0.07.
    composeProjection(B2, K2, dR * R2, C2 + vector3<double>(0.05, -0.03, 0.04));
    ASSERT_TRUE(refineRelativePose(B1, B2, pair.first.data(), pair.second.data(), 80, mask.data(),
                                   1e-12, 100));

    Matrix3x3 Ka, Ra, Kb, Rb;
    vector3<double> Ca, Cb;
    decomposeProjection(A2, Ka, Ra, Ca);
    decomposeProjection(B2, Kb, Rb, Cb);
    EXPECT_LT(synthetic::rotationDistance(Ra, Rb), 1e-7);
    // Scaling the centre and all points together leaves the pixels unchanged, so the two runs may
    // end with different baseline lengths. Only the directions of the centres are comparable.
    EXPECT_LT((Ca / Ca.norm() - Cb / Cb.norm()).norm(), 1e-6);
    // And the optimum is near the truth for 0.3 pixels of noise.
    EXPECT_LT(synthetic::rotationDistance(Rb, R2), 3e-3);
    // The refinement varies pose and points but not the calibration, so K2 has to come back as it
    // went in.
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(K2.m[i], Kb.m[i], 1e-9 * (1 + std::fabs(K2.m[i])));
    }
}

// One pair that cannot be triangulated into the inverse-depth form (here a non-finite pixel)
// used to turn the start error into NaN, so that every step was refused and the pose silently
// came back unrefined.
TEST(RelativePose, RefinementSkipsAPairWithoutAFiniteStartPoint) {
    std::mt19937 rng(10);
    auto pair = makePixelPair(rng, 30, 0.0);
    Matrix3x3 K2, R2;
    vector3<double> C2;
    decomposeProjection(pair.P2, K2, R2, C2);
    Matrix3x3 dR;
    rodriguesToMatrix(vector3<double>(0.01, 0.0, -0.01), dR);
    double P1[12], P2[12];
    std::copy(pair.P1, pair.P1 + 12, P1);
    // The rotation starts about 0.014 rad from the truth while the centre is exact. A refinement
    // that stalled would return this error and miss the 1e-8 bound below by a wide margin.
    composeProjection(P2, K2, dR * R2, C2);
    // Set after the cameras and pixels are complete, so pair 0 is the only bad one. The other 29
    // are noise-free and still determine the true rotation.
    pair.first[0] = vector2<double>(std::nan(""), 400);
    ASSERT_TRUE(
        refineRelativePose(P1, P2, pair.first.data(), pair.second.data(), 30, nullptr, 1e-12, 50));
    Matrix3x3 K, R;
    vector3<double> C;
    decomposeProjection(P2, K, R, C);
    EXPECT_LT(synthetic::rotationDistance(R, R2), 1e-8);
}

TEST(RelativePose, RefinementTracesOnlyWhenAsked) {
    std::mt19937 rng(12);
    auto pair = makePixelPair(rng, 10, 0.2);
    double P1[12], P2[12];
    std::copy(pair.P1, pair.P1 + 12, P1);
    std::copy(pair.P2, pair.P2 + 12, P2);
    // The level is shared by the whole process, so this stops at once if something that ran
    // earlier left it raised; the expectation of an empty log would mean nothing then.
    ASSERT_EQ(0, numericVerbosity());
    testing::LogCapture log;
    refineRelativePose(P1, P2, pair.first.data(), pair.second.data(), 10, nullptr, 1e-6, 10);
    EXPECT_EQ("", log.out());
    setNumericVerbosity(1);
    // Setting the numeric level has to reach the optimiser's own trace level as well, because the
    // line searched for below comes from the sparse driver.
    EXPECT_EQ(1, optimizerTraceLevel());
    log.clear();
    refineRelativePose(P1, P2, pair.first.data(), pair.second.data(), 10, nullptr, 1e-6, 10);
    const std::string trace = log.out();
    // Restored before the check, with the text already copied, so a failure there cannot leave
    // tracing on for later tests.
    setNumericVerbosity(0);
    EXPECT_NE(std::string::npos, trace.find("LM sparse: ")) << trace;
}

// Central differences of the residual callbacks against the analytic Jacobians.
template <int Shared, int Residuals>
void checkJacobian(int (*residuals)(const SparseLMProblem&, const double*, const double*, double*),
                   int (*jacobian)(const SparseLMProblem&, const double*, const double*, double*),
                   const double* context, double* shared, double* blocks, int blockCount) {
    // The callbacks are called without the driver, so the sizes they may read are filled in by
    // hand and the remaining fields stay zero.
    SparseLMProblem problem{};
    problem.sharedCount = Shared;
    problem.blockDof = 3;
    problem.blockStride = 3;
    problem.blockResidualCount = Residuals;
    problem.blockCount = blockCount;
    // The context field takes a pointer to non-const data, hence the cast.
    problem.context = const_cast<double*>(context);
    constexpr int rows = Shared + 3;
    // J holds one run of Residuals values per parameter, and per block first the shared
    // parameters, then the block's three. For the pair case (6 shared, 4 residuals, 3 blocks) that
    // is 9·4·3 = 108 values; block 1, dof 2, residual 3 lies at (1·9 + 6 + 2)·4 + 3 = 71.
    std::vector<double> J(static_cast<size_t>(rows) * Residuals * blockCount);
    ASSERT_EQ(0, jacobian(problem, shared, blocks, J.data()));
    std::vector<double> plus(Residuals * blockCount), minus(Residuals * blockCount);
    // The truncation error of a central difference falls with h², while rounding grows as h
    // shrinks; 1e-6 keeps both well under the 1e-4 relative tolerance for pixel-sized residuals.
    const double h = 1e-6;
    // A shared parameter moves the residuals of all blocks, so one pair of evaluations supplies
    // its derivative for every block.
    for (int p = 0; p < Shared; ++p) {
        const double keep = shared[p];
        shared[p] = keep + h;
        residuals(problem, shared, blocks, plus.data());
        shared[p] = keep - h;
        residuals(problem, shared, blocks, minus.data());
        // Writes back the saved value. Adding h again could leave a rounding error that later
        // parameters would inherit.
        shared[p] = keep;
        for (int b = 0; b < blockCount; ++b) {
            for (int r = 0; r < Residuals; ++r) {
                const double numeric =
                    (plus[b * Residuals + r] - minus[b * Residuals + r]) / (2 * h);
                const double analytic = J[(b * rows + p) * Residuals + r];
                EXPECT_NEAR(numeric, analytic, 1e-4 * (1 + std::fabs(numeric)))
                    << "shared " << p << " block " << b << " residual " << r;
            }
        }
    }
    // A block's parameters are checked against that block's residuals only, as J has no place for
    // derivatives across blocks.
    for (int b = 0; b < blockCount; ++b) {
        for (int k = 0; k < 3; ++k) {
            const double keep = blocks[3 * b + k];
            blocks[3 * b + k] = keep + h;
            residuals(problem, shared, blocks, plus.data());
            blocks[3 * b + k] = keep - h;
            residuals(problem, shared, blocks, minus.data());
            blocks[3 * b + k] = keep;
            for (int r = 0; r < Residuals; ++r) {
                const double numeric =
                    (plus[b * Residuals + r] - minus[b * Residuals + r]) / (2 * h);
                const double analytic = J[(b * rows + Shared + k) * Residuals + r];
                EXPECT_NEAR(numeric, analytic, 1e-4 * (1 + std::fabs(numeric)))
                    << "block " << b << " dof " << k << " residual " << r;
            }
        }
    }
}

TEST(RelativePose, PairJacobianMatchesFiniteDifferences) {
    const Matrix3x3 K1 = synthetic::intrinsics(900, 300, 200);
    const Matrix3x3 K2 = synthetic::intrinsics(1100, 310, 190);
    double context[18];
    std::copy(K1.m, K1.m + 9, context);
    std::copy(K2.m, K2.m + 9, context + 9);
    double shared[6] = {0.1, -0.2, 0.15, 0.8, -0.3, 0.2};
    // Each triple is (X/Z, Y/Z, 1/Z): the first, (0.1, -0.2, 0.2), is the point (0.5, -1, 5). The
    // shared values above are a rotation vector followed by a centre.
    double blocks[9] = {0.1, -0.2, 0.2, -0.3, 0.05, 0.15, 0.0, 0.3, 0.25};
    checkJacobian<6, 4>(relativePairResiduals, relativePairJacobian, context, shared, blocks, 3);
}

TEST(RelativePose, TripleJacobianMatchesFiniteDifferences) {
    const Matrix3x3 K1 = synthetic::intrinsics(900, 300, 200);
    const Matrix3x3 K2 = synthetic::intrinsics(1100, 310, 190);
    const Matrix3x3 K3 = synthetic::intrinsics(1000, 290, 210);
    double context[27];
    std::copy(K1.m, K1.m + 9, context);
    std::copy(K2.m, K2.m + 9, context + 9);
    std::copy(K3.m, K3.m + 9, context + 18);
    // Rotation vector and centre of the second camera, then the same for the third. With 12 shared
    // parameters, 6 residuals and 2 blocks, J has 15·6·2 = 180 values.
    double shared[12] = {0.1, -0.2, 0.15, 0.8, -0.3, 0.2, -0.1, 0.05, 0.2, -0.7, 0.1, 0.3};
    double blocks[6] = {0.1, -0.2, 0.2, -0.3, 0.05, 0.15};
    checkJacobian<12, 6>(relativeTripleResiduals, relativeTripleJacobian, context, shared, blocks,
                         2);
}

TEST(RelativePose, ThreeViewRefinementRecoversPerturbedPoses) {
    std::mt19937 rng(13);
    const auto scene = synthetic::makeScene(rng, 50);
    const Matrix3x3 K = synthetic::intrinsics(1000, 500, 400);
    const Matrix3x3 R3 = synthetic::randomRotation(rng, 0.3);
    const vector3<double> C3(-0.8, 0.3, 0.2);
    double P1[12], P2[12], P3[12];
    composeProjection(P1, K, Matrix3x3::identity(), vector3<double>(0, 0, 0));
    composeProjection(P2, K, scene.R, scene.C);
    composeProjection(P3, K, R3, C3);
    std::vector<vector2<double>> a, b, c;
    for (const auto& X : scene.points) {
        a.push_back(synthetic::project(P1, X));
        b.push_back(synthetic::project(P2, X));
        c.push_back(synthetic::project(P3, X));
    }
    // Noise-free data of the true cameras: nothing to improve.
    double Q1[12], Q2[12], Q3[12];
    std::copy(P1, P1 + 12, Q1);
    std::copy(P2, P2 + 12, Q2);
    std::copy(P3, P3 + 12, Q3);
    // The count comes after the threshold and before the mask, unlike in refineRelativePose.
    // Swapping the two numbers would still compile through implicit conversion.
    ASSERT_TRUE(refineRelativePoseThreeViews(Q1, Q2, Q3, a.data(), b.data(), c.data(), 1e-8, 50,
                                             nullptr, 50));
    EXPECT_LT(distanceUpToScale(Q2, P2, 12), 1e-8);
    EXPECT_LT(distanceUpToScale(Q3, P3, 12), 1e-8);

    // Perturbed third camera: pulled back to the truth (the scale is fixed by the second).
    Matrix3x3 dR;
    rodriguesToMatrix(vector3<double>(0.01, 0.02, -0.01), dR);
    // The first run rewrote Q1 and Q2, so the second run starts again from the true matrices and
    // only the third camera is off.
    std::copy(P2, P2 + 12, Q2);
    std::copy(P1, P1 + 12, Q1);
    composeProjection(Q3, K, dR * R3, C3 + vector3<double>(0.02, 0.03, -0.02));
    refineRelativePoseThreeViews(Q1, Q2, Q3, a.data(), b.data(), c.data(), 1e-12, 50, nullptr, 100);
    Matrix3x3 Kr, Rr;
    vector3<double> Cr;
    // Rotations are compared but not centres: enlarging all centres and points by one factor
    // leaves the pixels as they are, so the centres are determined only up to that factor.
    decomposeProjection(Q3, Kr, Rr, Cr);
    EXPECT_LT(synthetic::rotationDistance(Rr, R3), 1e-6);
    decomposeProjection(Q2, Kr, Rr, Cr);
    EXPECT_LT(synthetic::rotationDistance(Rr, scene.R), 1e-6);
}

TEST(RelativePose, EpipolarRemarkingCountsChangesAndIsIdempotent) {
    std::mt19937 rng(14);
    auto pair = makePixelPair(rng, 50, 0.0);
    for (int i = 0; i < 10; ++i) {
        // The shift is about 39 pixels long, but the test sees only its part across the epipolar
        // line. A shift along the line would go unnoticed.
        pair.second[i] = pair.second[i] + vector2<double>(25.0, -30.0);
    }
    std::vector<unsigned char> mask(50, 0);
    // The return value counts changed entries, not inliers. From an all-zero mask the 40 good
    // pairs change to 1 and the 10 displaced ones stay 0; the second call computes the same mask
    // and reports 0.
    EXPECT_EQ(40u, countEpipolarInliersFromCameras(pair.P1, pair.P2, pair.first.data(),
                                                   pair.second.data(), 50, mask.data(), 1.0));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(i < 10 ? 0 : 1, mask[i]);
    }
    EXPECT_EQ(0u, countEpipolarInliersFromCameras(pair.P1, pair.P2, pair.first.data(),
                                                  pair.second.data(), 50, mask.data(), 1.0));
}

TEST(RelativePose, TrifocalRemarkingFindsTheDisplacedTriplets) {
    std::mt19937 rng(15);
    const auto scene = synthetic::makeScene(rng, 30);
    const Matrix3x3 K = synthetic::intrinsics(1000, 500, 400);
    double P1[12], P2[12], P3[12];
    composeProjection(P1, K, Matrix3x3::identity(), vector3<double>(0, 0, 0));
    composeProjection(P2, K, scene.R, scene.C);
    composeProjection(P3, K, synthetic::randomRotation(rng, 0.3), vector3<double>(-1, 0.2, 0.1));
    std::vector<vector2<double>> a, b, c;
    for (const auto& X : scene.points) {
        a.push_back(synthetic::project(P1, X));
        b.push_back(synthetic::project(P2, X));
        c.push_back(synthetic::project(P3, X));
    }
    // Only the third image is disturbed, so the first two views still agree perfectly and the
    // error can be found only by using all three.
    c[4] = c[4] + vector2<double>(0, 12);
    std::vector<unsigned char> mask(30, 1);
    // The mask starts at all ones, so the 29 good triplets do not count as changes and the result
    // is the single entry that flips to 0.
    EXPECT_EQ(1u, countTrifocalInliersFromCameras(P1, P2, P3, a.data(), b.data(), c.data(), 2.0, 30,
                                                  mask.data()));
    EXPECT_EQ(0, mask[4]);
    EXPECT_EQ(0u, countTrifocalInliersFromCameras(P1, P2, P3, a.data(), b.data(), c.data(), 2.0, 30,
                                                  mask.data()));
}

TEST(RelativePose, ProjectionProductsWorkInPlace) {
    std::mt19937 rng(16);
    double P[12], M[9], T[16];
    for (double& v : P) {
        v = synthetic::uniform(rng, -1, 1);
    }
    for (double& v : M) {
        v = synthetic::uniform(rng, -1, 1);
    }
    for (double& v : T) {
        v = synthetic::uniform(rng, -1, 1);
    }
    double out[12], inPlace[12];
    std::copy(P, P + 12, inPlace);
    // With a separate output P must stay untouched, since the expected values below are computed
    // from it.
    premultiplyProjection(P, M, out);
    premultiplyProjection(inPlace, M, nullptr);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            const double want = M[3 * i] * P[j] + M[3 * i + 1] * P[4 + j] + M[3 * i + 2] * P[8 + j];
            EXPECT_NEAR(want, out[4 * i + j], 1e-15);
            // Exact equality shows that the in-place form does not read entries it has already
            // replaced: row 1 of M·P still needs the old row 0.
            EXPECT_EQ(out[4 * i + j], inPlace[4 * i + j]);
        }
    }
    // The previous product overwrote this copy, so it is filled again. In P·T the danger lies
    // within a row, where each new entry needs all four old ones.
    std::copy(P, P + 12, inPlace);
    postmultiplyProjection(P, T, out);
    postmultiplyProjection(inPlace, T, nullptr);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            double want = 0;
            for (int k = 0; k < 4; ++k) {
                want += P[4 * i + k] * T[4 * k + j];
            }
            EXPECT_NEAR(want, out[4 * i + j], 1e-15);
            EXPECT_EQ(out[4 * i + j], inPlace[4 * i + j]);
        }
    }
}

}  // namespace relative_pose_test

}  // namespace orb
