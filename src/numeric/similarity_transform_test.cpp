/*
 * Checks the similarity fit, its two robust wrappers, the inlier recount and the median against
 * hand-worked transforms, an Eigen oracle and synthetic scenes whose truth is known. makeScene
 * builds such a scene from a seed: the transform, the point pairs and a 0/1 mask that serves both
 * as input mask and as expected output mask. Tests pass its arrays to a fit and measure the result
 * with maxDifference, or with largestResidual where no true matrix is kept. Where a write must or
 * must not happen, T, the mask or the reason starts at a marker value that gives the outcome away.
 * Random data comes from fixed seeds, and the tests share no state.
 */
#include "numeric/similarity_transform.h"

#include "numeric/testing/eigen_oracle.h"  // Eigen: the oracle of the closed-form similarity
#include "numeric/testing/large_coordinates.h"
#include "numeric/testing/synthetic_two_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace orb {
namespace similarity_transform_test {

struct SimilarityScene {
    double T[16];  // ground truth
    std::vector<double> source, target;
    // Holds exactly 0 or 1, because the tests pass it as a selection mask and also compare it byte
    // for byte with the masks the robust wrappers write.
    std::vector<unsigned char> inlier;
};

// n random source points mapped by a random similarity (scale in [0.5, 3]); the first
// outlierShare of them (then shuffled in) replaced by targets at least 5 units from their image.
// Inlier targets move uniformly within ±noise per coordinate.
SimilarityScene makeScene(unsigned seed, int n, double noise, double outlierShare) {
    // One generator feeds every draw, so the order of draws is part of the scene: inserting or
    // moving a draw changes everything after it for the same seed, and the tolerances below would
    // then be tried on other data.
    std::mt19937 rng(seed);
    SimilarityScene s;
    const Matrix3x3 R = synthetic::randomRotation(rng, 3.0);
    const double scale = synthetic::uniform(rng, 0.5, 3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            s.T[4 * r + c] = scale * R.m[3 * r + c];
        }
        s.T[4 * r + 3] = synthetic::uniform(rng, -10, 10);
    }
    s.T[12] = s.T[13] = s.T[14] = 0;
    s.T[15] = 1;
    // Rounded to the nearest count, not truncated: a share of 0.3 gives 30 outliers of 100 points
    // and 6 of 20, which is where the expected inlier count of 70 comes from.
    const int outliers = static_cast<int>(std::lround(outlierShare * n));
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) {
        order[i] = i;
    }
    // Spreads the outliers over the whole array. The first entries of order become outliers, so
    // without the shuffle they would fill the lowest indices.
    std::shuffle(order.begin(), order.end(), rng);
    s.source.resize(3 * n);
    s.target.resize(3 * n);
    s.inlier.assign(n, 1);
    for (int k = 0; k < n; ++k) {
        const int i = order[k];
        double p[3], q[3];
        for (double& v : p) {
            v = synthetic::uniform(rng, -5, 5);
        }
        for (int r = 0; r < 3; ++r) {
            // The noise is added to the target after the scale, so its bound is in target units:
            // at most √3 × noise from the exact image, or about 0.017 for a noise of 0.01.
            q[r] = s.T[4 * r] * p[0] + s.T[4 * r + 1] * p[1] + s.T[4 * r + 2] * p[2] +
                   s.T[4 * r + 3] + synthetic::uniform(rng, -noise, noise);
        }
        if (k < outliers) {
            s.inlier[i] = 0;
            double d;
            double o[3];
            // Redraws until the squared distance reaches 25, so an outlier lies at least 5 units
            // from the noisy image q. The offsets span ±20 per axis and the rejected ball fills
            // under 1 % of that cube, so a second draw is rare.
            do {
                d = 0;
                for (int r = 0; r < 3; ++r) {
                    o[r] = q[r] + synthetic::uniform(rng, -20, 20);
                    d += (o[r] - q[r]) * (o[r] - q[r]);
                }
            } while (d < 25);
            std::copy(o, o + 3, q);
        }
        // Stored at the shuffled index i, the same one that inlier uses, so source, target and
        // mask stay in step.
        std::copy(p, p + 3, &s.source[3 * i]);
        std::copy(q, q + 3, &s.target[3 * i]);
    }
    return s;
}

// The largest absolute difference over the first count entries. With 16 it covers the translation
// and the fixed bottom row as well as the rotation, all under one tolerance.
double maxDifference(const double* a, const double* b, int count) {
    double worst = 0;
    for (int i = 0; i < count; ++i) {
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    }
    return worst;
}

TEST(EstimateSimilarity, RecoversAScaledQuarterTurnAndShift) {
    // target = 2 · Rz(90°) · source + (1, 2, 3).
    const double source[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The images are (1, 2, 3), (1, 4, 3), (-1, 2, 3) and (1, 2, 5). The formula is written out by
    // hand, so the expected matrix does not rest on another routine.
    double target[12];
    for (int i = 0; i < 4; ++i) {
        const double* p = source + 3 * i;
        target[3 * i] = -2 * p[1] + 1;
        target[3 * i + 1] = 2 * p[0] + 2;
        target[3 * i + 2] = 2 * p[2] + 3;
    }
    const double expected[16] = {0, -2, 0, 1, 2, 0, 0, 2, 0, 0, 2, 3, 0, 0, 0, 1};
    double T[16];
    ASSERT_TRUE(estimateSimilarity(T, source, target, 4, nullptr, true, nullptr));
    EXPECT_LT(maxDifference(T, expected, 16), 1e-12);

    // Without scale: the pure rotation, and t = cd − R·cs.
    ASSERT_TRUE(estimateSimilarity(T, source, target, 4, nullptr, false, nullptr));
    // Centroids of the four pairs; for example the target x is (1 + 1 − 1 + 1) / 4 = 0.5. With the
    // scale fixed at 1 the shift becomes cd − R·cs = (0.75, 2.25, 3.25) instead of (1, 2, 3),
    // since the fit still has to map one centroid onto the other.
    const double cs[3] = {0.25, 0.25, 0.25};
    const double cd[3] = {0.5, 2.5, 3.5};
    const double R[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(R[3 * r + c], T[4 * r + c], 1e-12);
        }
        EXPECT_NEAR(cd[r] - (R[3 * r] * cs[0] + R[3 * r + 1] * cs[1] + R[3 * r + 2] * cs[2]),
                    T[4 * r + 3], 1e-12);
    }
}

TEST(EstimateSimilarity, AgreesWithEigenUmeyamaOnNoisyPoints) {
    // Umeyama's rotation is the same least-squares rotation; its scale is the one-sided least
    // squares scale, whereas ours is the symmetric √(Sd / Ss), so the scale is checked on its own.
    for (unsigned seed = 1; seed <= 10; ++seed) {
        // Noise is needed here: on exact points the one-sided and the symmetric scale coincide,
        // and the comparison could not tell which of them the fit computes.
        const auto s = makeScene(seed, 40, 0.05, 0);
        const eigen_oracle::RigidAndSymmetricScale oracle =
            eigen_oracle::umeyamaRigid3D(s.source.data(), s.target.data(), 40);
        double T[16];
        ASSERT_TRUE(
            estimateSimilarity(T, s.source.data(), s.target.data(), 40, nullptr, false, nullptr));
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                EXPECT_NEAR(oracle.transform[4 * r + c], T[4 * r + c], 1e-10) << "seed " << seed;
            }
        }

        // The rotation does not depend on the scale, so the expected upper block is the oracle's
        // rigid one times its scale. The shift does depend on it (t = cd − s·R·cs), hence the
        // separate oracle.shift instead of the last column of the rigid transform.
        const double scale = oracle.scale;
        ASSERT_TRUE(
            estimateSimilarity(T, s.source.data(), s.target.data(), 40, nullptr, true, nullptr));
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(scale * oracle.transform[4 * r + c], T[4 * r + c], 1e-10)
                    << "seed " << seed;
            }
            EXPECT_NEAR(oracle.shift[r], T[4 * r + 3], 1e-9) << "seed " << seed;
        }
    }
}

TEST(EstimateSimilarity, RecoversTheTruthFromExactPoints) {
    for (unsigned seed = 11; seed <= 20; ++seed) {
        const auto s = makeScene(seed, 12, 0, 0);
        double T[16];
        ASSERT_TRUE(
            estimateSimilarity(T, s.source.data(), s.target.data(), 12, nullptr, true, nullptr));
        EXPECT_LT(maxDifference(T, s.T, 16), 1e-11) << "seed " << seed;
    }
}

TEST(EstimateSimilarity, MaskAndWeightsSelectThePointsThatCount) {
    // Six of the 20 points are outliers at least 5 units off. Letting one of them into the fit
    // would push T far beyond the 1e-11 tolerance.
    auto s = makeScene(21, 20, 0, 0.3);
    double T[16];
    ASSERT_TRUE(estimateSimilarity(T, s.source.data(), s.target.data(), 20, s.inlier.data(), true,
                                   nullptr));
    EXPECT_LT(maxDifference(T, s.T, 16), 1e-11);
    // Zero weights on the outliers do the same as a mask.
    std::vector<double> weights(20);
    for (int i = 0; i < 20; ++i) {
        // The inlier weights are deliberately uneven, from 0.5 upwards. The inlier pairs are
        // exact, so any positive weights must give the same transform, and only the zeros decide
        // which points count.
        weights[i] = s.inlier[i] ? 0.5 + i : 0;
    }
    ASSERT_TRUE(
        estimateSimilarity(T, s.source.data(), s.target.data(), 20, nullptr, true, weights.data()));
    EXPECT_LT(maxDifference(T, s.T, 16), 1e-11);
}

TEST(EstimateSimilarity, MirroredPointsStillGiveAProperRotation) {
    auto s = makeScene(22, 10, 0, 0);
    for (int i = 0; i < 10; ++i) {
        // Negating one axis flips the handedness, so the best orthogonal match has determinant −1,
        // and the fit must settle for the best matrix with determinant +1.
        s.target[3 * i] = -s.target[3 * i];  // mirror the target set
    }
    double T[16];
    ASSERT_TRUE(
        estimateSimilarity(T, s.source.data(), s.target.data(), 10, nullptr, false, nullptr));
    // Determinant of the upper 3x3 block. The fit above fixes the scale at 1; with a free scale s
    // this value would be s³ and would say nothing about the rotation alone.
    const double det = T[0] * (T[5] * T[10] - T[6] * T[9]) - T[1] * (T[4] * T[10] - T[6] * T[8]) +
                       T[2] * (T[4] * T[9] - T[5] * T[8]);
    EXPECT_NEAR(1, det, 1e-12);
}

TEST(EstimateSimilarity, DegenerateInputIsRejectedWithTheTransformUntouched) {
    using R = SimilarityRefusal;
    struct Case {
        const char* name;
        std::vector<double> source, target;
        // Empty means that a null pointer is passed, so each point weighs 1.
        std::vector<double> weights;
        SimilarityRefusal why;
    };
    // Each case breaks one condition and keeps the other side well spread, so the expected reason
    // is unambiguous. Decimals such as 0.1 or 1.7 have no exact double, so the collinear sources
    // lie on their line only up to rounding, and the check has to absorb that. The repeated point
    // (0.1, 0.7, 1e3) must likewise count as one point although its coordinates are inexact.
    const std::vector<Case> cases = {
        {"two points", {0, 0, 0, 1, 0, 0}, {0, 0, 0, 2, 0, 0}, {}, R::TooFewPoints},
        {"coincident sources",
         {1, 2, 3, 1, 2, 3, 1, 2, 3},
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {},
         R::SourceCoincident},
        {"coincident sources away from the origin",
         {0.1, 0.7, 1e3, 0.1, 0.7, 1e3, 0.1, 0.7, 1e3, 0.1, 0.7, 1e3},
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
         {},
         R::SourceCoincident},
        {"coincident targets",
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {5, 5, 5, 5, 5, 5, 5, 5, 5},
         {},
         R::TargetCoincident},
        {"collinear sources",
         {0.1, 0.2, 0.3, 1.1, 1.7, 2.3, 2.1, 3.2, 4.3, -0.9, -1.3, -1.7},
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
         {},
         R::SourceCollinear},
        {"collinear targets",
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {0, 0, 0, 1, 1, 1, 3, 3, 3},
         {},
         R::TargetCollinear},
        // Ten metres of a UTM line, each coordinate rounded to the double nearest the line.
        {"collinear sources at a UTM northing",
         {500000.0, 5000000.0, 200.0, 500003.1, 5000004.3, 201.7, 500006.2, 5000008.6, 203.4,
          500009.3, 5000012.9, 205.1},
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
         {},
         R::SourceCollinear},
        {"zero weights",
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {0, 0, 0},
         R::NoWeight},
        {"non-finite point",
         {0, 0, 0, 1, 0, 0, 0, NAN, 0},
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {},
         R::NotFinite},
        {"non-finite weight",
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {1, INFINITY, 1},
         R::NotFinite},
    };
    for (const auto& c : cases) {
        double T[16];
        // A marker that none of these fits could leave in all 16 entries; the loop over T below
        // finds any write made before the refusal.
        std::fill(T, T + 16, 7.0);
        for (bool withScale : {true, false}) {
            // Starts at None, which no case expects, so a refusal that forgets to report its
            // reason fails the comparison.
            SimilarityRefusal why = R::None;
            EXPECT_FALSE(estimateSimilarity(T, c.source.data(), c.target.data(),
                                            c.source.size() / 3, nullptr, withScale,
                                            c.weights.empty() ? nullptr : c.weights.data(), &why))
                << c.name;
            EXPECT_EQ(c.why, why) << c.name;
            EXPECT_STRNE("", similarityRefusalText(why)) << c.name;
            for (double v : T) {
                EXPECT_EQ(7.0, v) << c.name;
            }
        }
    }
    // A mask that selects only two of three points, and a mask over no points.
    const double source[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const unsigned char mask[3] = {1, 0, 1};
    double T[16];
    SimilarityRefusal why = R::None;
    EXPECT_FALSE(estimateSimilarity(T, source, source, 3, mask, true, nullptr, &why));
    EXPECT_EQ(R::TooFewPoints, why);
    // Passes no reason pointer, so this also covers a refusal with the default null argument,
    // which must not be written through.
    EXPECT_FALSE(estimateSimilarity(T, source, source, 0, mask, true, nullptr));
}

// The largest |s·R·p + t − q| over the points.
double largestResidual(const double* T, const std::vector<double>& source,
                       const std::vector<double>& target) {
    // Takes the largest residual, not a mean, so one badly mapped point cannot be averaged away.
    // The sum is formed at the full magnitude of the coordinates, and near 5,000,000 one unit of
    // rounding is 2^-30, about 9.3e-10, so even a perfect transform leaves residuals of that
    // order.
    double worst = 0;
    for (std::size_t i = 0; i < source.size() / 3; ++i) {
        double d2 = 0;
        for (int r = 0; r < 3; ++r) {
            const double e = T[4 * r] * source[3 * i] + T[4 * r + 1] * source[3 * i + 1] +
                             T[4 * r + 2] * source[3 * i + 2] + T[4 * r + 3] - target[3 * i + r];
            d2 += e * e;
        }
        worst = std::max(worst, std::sqrt(d2));
    }
    return worst;
}

TEST(EstimateSimilarity, FitsSmallSitesAtMapAndGeocentricMagnitudes) {
    struct Origin {
        const char* name;
        double x, y, z;
    };
    const Origin origins[] = {
        {"UTM", 500000, 5000000, 200},
        {"geocentric", 4202000.5, 171000.25, 4778000.75},
    };
    const double sizes[] = {0.5, 5, 50, 500, 5000};
    std::mt19937 rng(11);
    const Matrix3x3 R = synthetic::randomRotation(rng, 3.0);
    for (const Origin& o : origins) {
        for (const double size : sizes) {
            for (bool internalSource : {true, false}) {
                SCOPED_TRACE(std::string(o.name) + " site " + std::to_string(size) + " m" +
                             (internalSource ? " from internal coordinates" : " from world"));
                // Ten points across the site; the source is either a chunk's own frame (unit
                // extent, as a reference fit sees it) or another world frame at the same
                // magnitude shifted by 30 m (as chunk alignment sees it).
                std::vector<double> source, target;
                for (int i = 0; i < 10; ++i) {
                    double p[3];
                    for (double& v : p) {
                        v = synthetic::uniform(rng, -0.5, 0.5);
                    }
                    const double world[3] = {o.x, o.y, o.z};
                    for (int r = 0; r < 3; ++r) {
                        const double rotated =
                            R.m[3 * r] * p[0] + R.m[3 * r + 1] * p[1] + R.m[3 * r + 2] * p[2];
                        target.push_back(world[r] + size * rotated);
                        // Both kinds of source share the rotation R but differ in scale. From
                        // internal coordinates the fit must find scale = size, from 0.5 up to
                        // 5000; from world coordinates it must find scale 1 with a shift of
                        // millions of units, where the small site is easily lost in rounding.
                        source.push_back(internalSource ? p[r] : world[r] + 30 + size * p[r]);
                    }
                }
                double T[16];
                // Starts at a refusal on purpose: a successful fit has to overwrite it with None.
                SimilarityRefusal why = SimilarityRefusal::TooFewPoints;
                ASSERT_TRUE(estimateSimilarity(T, source.data(), target.data(), 10, nullptr, true,
                                               nullptr, &why))
                    << similarityRefusalText(why);
                EXPECT_EQ(SimilarityRefusal::None, why);
                // A few units of rounding of the target coordinates (about 1e-9 m there).
                EXPECT_LT(largestResidual(T, source, target), 1e-7);
            }
        }
    }
}

TEST(EstimateSimilarity, RefusesOnlyWhatRoundingOfTheCoordinatesCannotResolve) {
    // Every coordinate near 2^22 m, where the resolution is 8 units of 2^-30 m: 2^-27 m.
    const double C = 4194304.0;
    // The offsets used below, 1.25, 0.75, 2 and 1.5 times this value, are 10, 6, 16 and 12 units
    // of 2^-30. Near C these are exact doubles, so the point sets have precisely the intended
    // spread and rounding cannot move a case across its threshold.
    const double resolution = std::ldexp(1.0, -27);
    const std::vector<double> target = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Corners of a regular tetrahedron: spread 12 h², 8 h² of it off any line.
    auto tetrahedron = [&](double h) {
        // Four alternate corners of a cube, each at squared distance 3 h² from the centre. At h =
        // 1.25 resolutions the total is 18.75 resolution² with 12.5 off any line. At 0.75 it is
        // 6.75 with 4.5 off any line, so such a set is also within the limit for a line, and the
        // case expects the coincident reason to take precedence.
        const double v[12] = {1, 1, 1, 1, -1, -1, -1, 1, -1, -1, -1, 1};
        std::vector<double> p;
        for (double x : v) {
            p.push_back(C + h * x);
        }
        return p;
    };
    // A 3 m line along x with the points off it by ±g across it: 4 g² off the line.
    auto line = [&](double g) {
        const double t[4] = {-1.5, -0.5, 0.5, 1.5};
        // The signs sum to 0 and are uncorrelated with t, so the centroid stays on the line and
        // the main line stays along x; the whole 4 g² then counts as deviation from it. That is 16
        // resolution² at twice the resolution and 9 at 1.5 times, either side of the 12 reached at
        // √3.
        const double e[4] = {1, -1, -1, 1};
        std::vector<double> p;
        for (int i = 0; i < 4; ++i) {
            p.insert(p.end(), {C + t[i], C + g * e[i], C});
        }
        return p;
    };
    // Two planar sets whose pairing fixes the rotation only through the second singular value of
    // their cross-covariance: its singular values are 2 and d, the gap between the last two
    // targets.
    const std::vector<double> cross = {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0};
    // The x pairs contribute 1 + 1 = 2 to the cross-covariance and the y pairs 1 − (1 − d) = d.
    // With d = 4e-12 the ratio is 2e-12, twice the limit; with d = 1e-12 it is half of it. Both
    // sets span a plane on their own, so neither collinear check can refuse first.
    auto paired = [](double d) {
        return std::vector<double>{1, 0, 0, -1, 0, 0, 0, 1, 0, 0, 1 - d, 0};
    };
    struct Case {
        const char* name;
        std::vector<double> source, target;
        SimilarityRefusal why;
    };
    const Case cases[] = {
        {"spread 1.25 times the resolution", tetrahedron(1.25 * resolution), target,
         SimilarityRefusal::None},
        {"spread 0.75 times the resolution", tetrahedron(0.75 * resolution), target,
         SimilarityRefusal::SourceCoincident},
        // The threshold off the line is sqrt(3) times the resolution.
        {"off the line by twice the resolution", line(2 * resolution), target,
         SimilarityRefusal::None},
        {"off the line by 1.5 times the resolution", line(1.5 * resolution), target,
         SimilarityRefusal::SourceCollinear},
        {"second singular value at twice the ratio", cross, paired(4 * kSimilarityDegenerateRatio),
         SimilarityRefusal::None},
        {"second singular value at half the ratio", cross, paired(kSimilarityDegenerateRatio),
         SimilarityRefusal::RotationUndefined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double T[16];
        SimilarityRefusal why = SimilarityRefusal::TooFewPoints;
        const bool fitted = estimateSimilarity(T, c.source.data(), c.target.data(), 4, nullptr,
                                               true, nullptr, &why);
        EXPECT_EQ(c.why == SimilarityRefusal::None, fitted);
        EXPECT_EQ(c.why, why) << similarityRefusalText(why);
    }
}

// References along one line at map and geocentric magnitudes fitted from points that span a
// plane are refused, and the reason names the line's side: the target points, or the source
// points when the sides are swapped. Off the line by twice the resolution they span a plane.
TEST(EstimateSimilarity, NamesTheSideOnOneLineAtMapAndGeocentricMagnitudes) {
    struct Case {
        const char* name;
        // The 1.5 and 2 bracket √3 ≈ 1.73, the same threshold off a line as in the test above.
        double offLine;  // in units of the line's resolution
        SimilarityRefusal onTarget, onSource;
    };
    const Case cases[] = {
        {"on the line", 0, SimilarityRefusal::TargetCollinear, SimilarityRefusal::SourceCollinear},
        {"off it by 1.5 times the resolution", 1.5, SimilarityRefusal::TargetCollinear,
         SimilarityRefusal::SourceCollinear},
        {"off it by twice the resolution", 2, SimilarityRefusal::None, SimilarityRefusal::None},
    };
    for (const testing::LargeOrigin& o : testing::kLargeOrigins) {
        for (const double size : testing::kSiteSizes) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(o.name) + " site " + std::to_string(size) + " m " +
                             c.name);
                const testing::LineAndPlane sets(o.at, size, c.offLine);
                // The same two sets are used both ways round, so a reason tied to a fixed side
                // would fail in one of the two directions.
                for (const bool lineIsTarget : {true, false}) {
                    const std::vector<double>& source = lineIsTarget ? sets.plane : sets.line;
                    const std::vector<double>& target = lineIsTarget ? sets.line : sets.plane;
                    const SimilarityRefusal expected = lineIsTarget ? c.onTarget : c.onSource;
                    double T[16];
                    SimilarityRefusal why = SimilarityRefusal::TooFewPoints;
                    EXPECT_EQ(estimateSimilarity(T, source.data(), target.data(), 4, nullptr, true,
                                                 nullptr, &why),
                              expected == SimilarityRefusal::None);
                    EXPECT_EQ(why, expected) << similarityRefusalText(why);
                    if (expected != SimilarityRefusal::None) {
                        const std::string text = similarityRefusalText(why);
                        const char* named = lineIsTarget ? "target points" : "source points";
                        // Searches for the bare word, which is stricter than the phrase above: the
                        // text may not mention the other side at all, or a reader could look for
                        // the fault in the wrong set.
                        const char* other = lineIsTarget ? "source" : "target";
                        EXPECT_NE(text.find(named), std::string::npos) << text;
                        EXPECT_EQ(text.find(other), std::string::npos) << text;
                    }
                }
            }
        }
    }
}

TEST(RansacSimilarity, SeparatesThirtyPercentOutliers) {
    for (unsigned seed = 30; seed < 35; ++seed) {
        SampleGenerator sampler(seed);
        const auto s = makeScene(seed, 100, 0.01, 0.3);
        double T[16];
        // Filled with 9, neither 0 nor 1, so the comparison with s.inlier also proves that every
        // entry was rewritten.
        std::vector<unsigned char> mask(100, 9);
        // The count can be exact because the groups are far apart: inliers lie within about 0.017
        // of their true image and outliers about 5 away or more, with the threshold of 0.5 between
        // them. T itself gets the loose tolerance of 0.1, since it comes from three noisy points.
        EXPECT_EQ(70u, ransacSimilarity(T, s.source.data(), s.target.data(), 100, mask.data(), true,
                                        0.5, 0.99, sampler))
            << "seed " << seed;
        EXPECT_EQ(s.inlier, mask) << "seed " << seed;
        EXPECT_LT(maxDifference(T, s.T, 16), 0.1) << "seed " << seed;
    }
}

TEST(RansacSimilarity, ThreeExactPairsAreFittedAtOnce) {
    SampleGenerator sampler(3);
    // With three points every sample is the same triple, so the smallest accepted input must
    // succeed without any choice of points.
    const auto s = makeScene(36, 3, 0, 0);
    double T[16];
    unsigned char mask[3] = {};
    EXPECT_EQ(3u, ransacSimilarity(T, s.source.data(), s.target.data(), 3, mask, true, 1e-6, 0.99,
                                   sampler));
    EXPECT_LT(maxDifference(T, s.T, 16), 1e-11);
    EXPECT_EQ(
        0u, ransacSimilarity(T, s.source.data(), s.target.data(), 2, mask, true, 1, 0.99, sampler));
}

TEST(LmedsSimilarity, SeparatesThirtyPercentOutliersWithoutAThreshold) {
    for (unsigned seed = 40; seed < 43; ++seed) {
        SampleGenerator sampler(seed);
        const auto s = makeScene(seed, 100, 0.01, 0.3);
        double T[16];
        std::vector<unsigned char> mask(100, 9);
        // The median of 100 residuals is the 50th smallest of the first 99. With 30 outliers that
        // rank falls among the inliers under a good fit, which is what lets the method do without
        // a threshold.
        const std::size_t count =
            lmedsSimilarity(T, s.source.data(), s.target.data(), 100, mask.data(), true, sampler);
        // Uniform noise: the squared residuals of the inliers stay within 3 × their median
        // for nearly all of them; outliers are far beyond.
        EXPECT_GE(count, 60u) << "seed " << seed;
        EXPECT_LE(count, 70u) << "seed " << seed;
        for (int i = 0; i < 100; ++i) {
            // One-sided on purpose: an inlier may be dropped by the cut at 3 × the median, but no
            // outlier may be kept. Under the true transform inliers have squared residuals of at
            // most 0.0003, outliers about 25.
            EXPECT_FALSE(mask[i] && !s.inlier[i]) << "seed " << seed << " point " << i;
        }
        EXPECT_LT(maxDifference(T, s.T, 16), 0.1) << "seed " << seed;
    }
}

TEST(LmedsSimilarity, AnExactFitKeepsEveryPointAsAnInlier) {
    // Exact points under the identity: the best median is 0 or rounding noise.
    SampleGenerator sampler(4);
    std::vector<double> points;
    for (int i = 0; i < 10; ++i) {
        // The first three points, (0, 0, 0), (1, 0, 2) and (2, 0, 4), lie on one line, so a sample
        // of just these gives no fit and the search has to go on past it.
        points.insert(points.end(), {double(i % 3), double(i / 3), double((i * 7) % 5)});
    }
    double T[16];
    unsigned char mask[10] = {};
    // The comparison with the cut is strict, so a median of 0 would reject every point if the cut
    // were simply 3 × 0. The mean squared norm of these targets is 9.9, so the floor is 9.9e-24, a
    // distance of about 3e-12.
    EXPECT_EQ(10u, lmedsSimilarity(T, points.data(), points.data(), 10, mask, false, sampler));
    for (unsigned char m : mask) {
        EXPECT_EQ(1, m);
    }
    const double I[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_LT(maxDifference(T, I, 16), 1e-12);
}

TEST(LmedsSimilarity, FewerThanThreePointsWriteNothing) {
    const double p[6] = {0, 0, 0, 1, 1, 1};
    // Source and target are the same points, so a transform written by mistake would be the
    // identity and show 1 in T[0]; the 5 in the mask reveals a rewrite in the same way.
    double T[16] = {};
    unsigned char mask[2] = {5, 5};
    EXPECT_EQ(0u, lmedsSimilarity(T, p, p, 2, mask, true));
    EXPECT_EQ(5, mask[0]);
    EXPECT_EQ(0, T[0]);
}

TEST(CountSimilarityInliers, CountsOnlyEntriesThatChangeSide) {
    // Just 12 values, so the recount has no bottom row to read; accessing a fourth row would run
    // past the array.
    const double T[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};  // identity, upper rows only
    const double source[12] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    // The residuals are 0, 0.5, 0.05 and 0. Against the threshold of 0.1 the resulting mask is 1,
    // 0, 1, 1 whatever it held before, and only the returned count varies between the cases.
    const double target[12] = {0, 0, 0, 1, 1, 1.5, 2, 2, 2.05, 3, 3, 3};
    struct Case {
        unsigned char before[4];
        std::size_t changes;
    };
    const Case cases[] = {
        {{1, 0, 1, 1}, 0},  // already right
        {{0, 0, 1, 1}, 1},  // one inlier was marked out
        {{1, 1, 1, 1}, 1},  // the outlier was marked in
        {{2, 0, 2, 2}, 0},  // 2 reads as an inlier and is rewritten as 1
        {{0, 1, 0, 0}, 4},
    };
    for (const auto& c : cases) {
        unsigned char mask[4];
        std::copy(c.before, c.before + 4, mask);
        EXPECT_EQ(c.changes, countSimilarityInliers(T, source, target, 4, mask, 0.1));
        EXPECT_EQ(1, mask[0]);
        EXPECT_EQ(0, mask[1]);
        EXPECT_EQ(1, mask[2]);
        EXPECT_EQ(1, mask[3]);
    }
}

TEST(MedianOfValues, TakesTheMiddleOfTheFirstOddCount) {
    struct Case {
        std::vector<double> values;
        double median;
    };
    const std::vector<Case> cases = {
        {{5, 1, 4, 2}, 4},  // median of 5, 1, 4: the last value is ignored
        {{3, 1, 2}, 2},    {{7}, 7}, {{}, 0}, {{2, 2, 1, 2, 9, 9, 9, 0, 2}, 2}, {{1, 2}, 1},
    };
    for (const auto& c : cases) {
        // Works on a copy because medianOfValues reorders its input and the table is const. The
        // empty case passes n = 0, where the pointer may be null.
        std::vector<double> v = c.values;
        EXPECT_EQ(c.median, medianOfValues(v.data(), v.size()));
    }
}

TEST(MedianOfValues, MatchesSortingForLargeArrays) {
    std::mt19937 rng(5);
    for (std::size_t n : {10u, 11u, 101u, 1000u, 1001u}) {
        std::vector<double> v(n);
        for (double& x : v) {
            // Rounding down to whole numbers leaves at most about 50 distinct values, so the
            // larger arrays are full of ties, which a selection by partitioning has to get
            // through.
            x = std::floor(synthetic::uniform(rng, 0, 50));  // with repeated values
        }
        // Copies the first 2k − 1 values with k = (n + 1) / 2: 9 of 10 for n = 10, all 11 for n =
        // 11. This has to happen before medianOfValues runs, since that call may move the ignored
        // last value into the range.
        std::vector<double> sorted(v.begin(), v.begin() + ((n + 1) / 2) * 2 - 1);
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted[(n + 1) / 2 - 1], medianOfValues(v.data(), n)) << n;
    }
}

}  // namespace similarity_transform_test

}  // namespace orb
