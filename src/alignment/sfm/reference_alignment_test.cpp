/*
 * Checks the reference fit, the weight formula, the random sampling and the block-to-block fit
 * against a similarity chosen in advance. Each recovery test pushes positions through `Similarity`
 * (or its inverse), hands the pairs to the code under test and compares the result with the same
 * `Similarity`. Wrong or weightless pairs are mixed in to show they have no influence, and
 * refusals are checked by their reason and by what stays unset or untouched. Random data comes
 * from fixed seeds, so the expected inlier counts can be exact.
 */
#include "alignment/sfm/reference_alignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "alignment/bundle/testing/synthetic_block.h"
#include "alignment/sfm/point_triangulation.h"
#include "alignment/sfm/testing/small_blocks.h"
#include "foundation/testing/log_capture.h"
#include "numeric/rotation.h"
#include "numeric/testing/large_coordinates.h"

namespace orb {
namespace reference_alignment_test {

// A known similarity X -> s G X + t.
struct Similarity {
    double s = 2.5;
    Matrix3x3 G;
    double t[3] = {100, -40, 7};

    // The vector is axis times angle, with length sqrt(0.74), about 0.86 rad, so the rotation is
    // far from identity and turns about no coordinate axis.
    Similarity() { rodriguesToMatrix({0.3, -0.7, 0.4}, G); }

    void apply(const double* X, double* Y) const {
        for (int i = 0; i < 3; ++i) {
            Y[i] = s * (G(i, 0) * X[0] + G(i, 1) * X[1] + G(i, 2) * X[2]) + t[i];
        }
    }
    // G is a rotation, so its transpose is its inverse: the indices are swapped against `apply`,
    // and the translation must come off before rotating and dividing by s.
    void applyInverse(const double* Y, double* X) const {
        const double d[3] = {Y[0] - t[0], Y[1] - t[1], Y[2] - t[2]};
        for (int i = 0; i < 3; ++i) {
            X[i] = (G(0, i) * d[0] + G(1, i) * d[1] + G(2, i) * d[2]) / s;
        }
    }
    // Largest difference of M from [s G | t].
    double distance(const Matrix4x4& M) const {
        double e = 0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                e = std::max(e, std::abs(M(i, j) - s * G(i, j)));
            }
            // Translation errors are divided by 100, the size of the largest component of t, to
            // weigh them like the matrix entries. A distance below 1e-3 therefore still allows 0.1
            // in translation.
            e = std::max(e, std::abs(M(i, 3) - t[i]) / 100);
        }
        return e;
    }
};

// modelThreshold is a factor on point footprints and matters only to `alignGroup`;
// `alignPointGroups` takes its tolerances as an argument. The round messages are expected even
// with verbose at 0.
AlignmentSettings quietSettings() {
    AlignmentSettings s;
    s.modelThreshold = 3;
    s.confidence = kAlignmentConfidence;
    s.verbose = 0;
    return s;
}

// No markers are made, so the cameras are the sole source of reference pairs in tests that start
// from this block.
testing::SyntheticBlock ring(std::uint64_t seed) {
    testing::SyntheticOptions options;
    options.cameras = 12;
    options.points = 400;
    options.markers = 0;
    options.sensorTypes = {Calibration::frame};
    options.seed = seed;
    return testing::makeSyntheticBlock(options);
}

// The tolerance is relative for scale, absolute for rotation entries and 100 times wider for
// translation: 1e-9 allows 2.5e-9, 1e-9 and 1e-7. A failed ASSERT leaves only this helper, and the
// calling test runs on.
void expectBlockTransform(const CameraBlock& block, const Similarity& S, double tolerance) {
    ASSERT_TRUE(block.hasTranslation && block.hasRotation && block.hasScale);
    EXPECT_NEAR(block.scale, S.s, tolerance * S.s);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(block.rotation[i], S.G.m[i], tolerance) << i;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(block.translation[i], S.t[i], tolerance * 100) << i;
    }
}

// Every camera carries its true world position as reference; one camera with an accuracy of 0
// (weight matrix zero) points at a wrong place and must not count.
TEST(ReferenceAlignment, RecoversAKnownSimilarityFromCameraReferences) {
    const Similarity S;
    CameraBlock block = ring(5).truth;
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        BlockCamera& camera = block.cameras[c];
        camera.hasLocationReference = true;
        S.apply(block.stations[camera.station].position, camera.referenceLocation);
        // All nine entries are cleared first, so that only the diagonal set below can give the
        // camera a weight.
        std::fill(camera.locationWeight, camera.locationWeight + 9, 0.0);
        if (c == 3) {
            // With equal weight for all twelve cameras this shift would move the mean of the
            // targets by about 1000 / 12 = 83, far beyond the tolerances checked below.
            camera.referenceLocation[0] += 1000;  // accuracy 0: no weight at all
        } else {
            camera.locationWeight[0] = camera.locationWeight[4] = camera.locationWeight[8] = 100;
        }
    }
    EXPECT_EQ(SimilarityRefusal::None, fitReferenceTransform(block));
    expectBlockTransform(block, S, 1e-9);

    // This starts again from a cleared transform and then runs the iterative adjustment, so the
    // result is held to 1e-6 instead of the 1e-9 of the direct fit.
    EXPECT_EQ(SimilarityRefusal::None, alignToReference(block));
    expectBlockTransform(block, S, 1e-6);
}

// Cameras estimated on a plane referenced along one line at a map or geocentric origin: the fit
// is refused in the words of georeferencing naming the reference locations, and the cameras
// estimated on one line against references on a plane name the estimated positions instead.
TEST(ReferenceAlignment, ARefusedFitNamesTheSideOnOneLineAtLargeCoordinates) {
    struct Case {
        const char* name;
        double offLine;  // in units of the line's resolution
        bool stationsOnTheLine;
        SimilarityRefusal why;
        const char* named;  // part of the reason
        const char* notNamed;
    };
    // The first two cases bracket the limit: 1.5 resolutions off the line is still refused as
    // collinear, while 2 is enough for a fit.
    const Case cases[] = {
        {"references off the line by 1.5 resolutions", 1.5, false,
         SimilarityRefusal::TargetCollinear, "the reference locations lie on one line",
         "estimated"},
        {"references off the line by 2 resolutions", 2, false, SimilarityRefusal::None, "", ""},
        {"stations on the line", 0, true, SimilarityRefusal::SourceCollinear,
         "the referenced cameras and markers are estimated on one line", "reference locations"},
    };
    for (const testing::LargeOrigin& o : testing::kLargeOrigins) {
        for (const double size : testing::kSiteSizes) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(o.name) + " site " + std::to_string(size) + " m, " +
                             c.name);
                const testing::LineAndPlane sets(o.at, size, c.offLine);
                // With the stations on the line, the references are the plane moved to the site.
                testing::SmallBlock b;
                for (int i = 0; i < 4; ++i) {
                    // Station i and reference i come from the same index of the two sets, four
                    // pairs in all, so a refusal is due to their shape and not to their number.
                    const double* station =
                        c.stationsOnTheLine ? &sets.line[3 * i] : &sets.plane[3 * i];
                    b.addCamera(station);
                    BlockCamera& camera = b.block.cameras.back();
                    camera.hasLocationReference = true;
                    for (int k = 0; k < 3; ++k) {
                        camera.referenceLocation[k] = c.stationsOnTheLine
                                                          ? o.at[k] + size * sets.plane[3 * i + k]
                                                          : sets.line[3 * i + k];
                    }
                    camera.locationWeight[0] = camera.locationWeight[4] = camera.locationWeight[8] =
                        10;
                }
                const SimilarityRefusal why = fitReferenceTransform(b.block);
                EXPECT_EQ(why, c.why) << referenceFitRefusalText(why);
                // The rotation flag is set by a successful fit alone, so a refused block must not
                // carry it.
                EXPECT_EQ(b.block.hasRotation, c.why == SimilarityRefusal::None);
                const std::string text = referenceFitRefusalText(why);
                EXPECT_NE(text.find(c.named), std::string::npos) << text;
                // An empty string is found at position 0 of any text, so the negative check would
                // fail for the case that has nothing to exclude.
                if (*c.notNamed != '\0') {
                    EXPECT_EQ(text.find(c.notNamed), std::string::npos) << text;
                }
            }
        }
    }
}

TEST(ReferenceAlignment, ReferenceWeightIsTheInverseGeometricMeanOfTheAccuracies) {
    struct Case {
        double w[9];
        double expected;
    };
    // In the first case the determinant is 1/2 * 1/4 * 1/8 = 1/64, whose cube root is 1/4. The
    // mirrored matrix has determinant -1 and gives 0; the rotated one has determinant 1 although
    // two of its diagonal entries are 0.
    const Case cases[] = {
        {{1 / 2.0, 0, 0, 0, 1 / 4.0, 0, 0, 0, 1 / 8.0}, 1 / 4.0},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},   // accuracy 0: the zero matrix, weight 0
        {{-1, 0, 0, 0, 1, 0, 0, 0, 1}, 0},  // a mirrored weight is no weight
        {{0, 1, 0, -1, 0, 0, 0, 0, 1}, 1},  // a rotated unit weight
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(referenceWeight(c.w), c.expected, 1e-15);
    }
}

// Without three references only the scale bars set the scale.
TEST(ReferenceAlignment, FallsBackToTheScaleOfTheScaleBars) {
    struct Case {
        double distance;
        double weight;
        double secondCameraX;  // the bar's measured length
        bool hasScale;
        double scale;
    };
    // The first bar gives w D / d = 1 * 10 / 5 over a weight sum of 1, hence 2. The second sits
    // exactly on the minimum length, which is excluded because a length must be above it. Where no
    // bar counts, the scale reads 1 with its flag off.
    const Case cases[] = {
        {10, 1, 5, true, 2},
        {2.220446049250313e-16, 1, 5, false, 1},  // reference length at 2^-52 is ignored
        {10, 1, 0, false, 1},                     // coincident ends are ignored
        {10, 0, 5, false, 1},                     // accuracy 0: weight 0, no scale
    };
    for (const Case& c : cases) {
        testing::SmallBlock b;
        const double c0[3] = {0, 0, 0};
        const double c1[3] = {c.secondCameraX, 0, 0};
        b.addCamera(c0);
        b.addCamera(c1);
        // Two referenced cameras are too few for a similarity.
        for (BlockCamera& camera : b.block.cameras) {
            camera.hasLocationReference = true;
            camera.locationWeight[0] = camera.locationWeight[4] = camera.locationWeight[8] = 1;
        }
        // This reference is unrelated to the bar's length of 10, so the expected scale of 2 shows
        // that the bar was used and not the two camera references.
        b.block.cameras[1].referenceLocation[0] = 50;
        BlockScalebar bar;
        // The ends index the camera list because both camera flags are set below; the bar's
        // measured length is thus the distance between the two stations.
        bar.point0 = 0;
        bar.point1 = 1;
        bar.point0IsCamera = bar.point1IsCamera = 1;
        bar.distance = c.distance;
        bar.weight = c.weight;
        b.block.scalebars.push_back(bar);
        // Stale flags are planted to show that the fit clears an earlier transform even when it
        // then refuses.
        b.block.hasTranslation = b.block.hasRotation = true;
        EXPECT_EQ(SimilarityRefusal::TooFewPoints, fitReferenceTransform(b.block));
        EXPECT_FALSE(b.block.hasTranslation);
        EXPECT_FALSE(b.block.hasRotation);
        EXPECT_EQ(b.block.hasScale, c.hasScale) << c.distance << " " << c.weight;
        EXPECT_DOUBLE_EQ(b.block.scale, c.scale);
    }
}

// Random points carried by a known similarity, 10% of them moved far away.
struct PointSets {
    // Positions are flat (x, y, z) triples, three numbers per pair, while tolerances and outlier
    // hold one entry per pair; all follow the same order.
    std::vector<double> source, target, tolerances;
    std::vector<unsigned char> outlier;
};

PointSets pointSets(const Similarity& S, std::size_t n, double outlierShare, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uni(-10, 10);
    std::normal_distribution<double> noise(0, 0.001);
    PointSets p;
    for (std::size_t k = 0; k < n; ++k) {
        const double X[3] = {uni(rng), uni(rng), uni(rng)};
        double Y[3];
        S.apply(X, Y);
        // The outliers are the first pairs: a share of 0.1 of 60 marks k = 0 to 5.
        const bool out = static_cast<double>(k) < outlierShare * static_cast<double>(n);
        for (double& y : Y) {
            // An outlier moves by 5 to 15 on each axis, at least 8.6 in total, while the noise of
            // 0.001 stays far inside the tolerance of 0.05. The two groups cannot be confused
            // under the true model.
            y += out ? 5 + std::abs(uni(rng)) : noise(rng);
        }
        p.source.insert(p.source.end(), X, X + 3);
        p.target.insert(p.target.end(), Y, Y + 3);
        p.tolerances.push_back(0.05);
        p.outlier.push_back(out ? 1 : 0);
    }
    return p;
}

TEST(ReferenceAlignment, RansacSimilaritySeparatesOutliers) {
    const Similarity S;
    for (const double share : {0.0, 0.1, 0.4}) {
        const PointSets p = pointSets(S, 60, share, 11);
        Matrix4x4 M;
        // The mask starts at 7, a value the sampling does not write, so an entry left unset fails
        // the comparison below.
        std::vector<unsigned char> mask(60, 7);
        const std::uint64_t count = ransacSimilarity(M, p.source.data(), p.target.data(), 60,
                                                     mask.data(), p.tolerances.data(), 0.99, 3);
        // The shares leave 60, 54 and 36 inliers. At 36 of 60 the confidence of 0.99 lowers the
        // cap to log(0.01) / log(1 - 0.6^3), about 19 samples.
        EXPECT_EQ(count, 60 - static_cast<std::uint64_t>(share * 60)) << share;
        EXPECT_LT(S.distance(M), 1e-3) << share;
        for (std::size_t k = 0; k < 60; ++k) {
            EXPECT_EQ(mask[k], p.outlier[k] ? 0 : 1) << k;
        }
    }
}

TEST(ReferenceAlignment, RansacSimilarityNeedsThreePairs) {
    const Similarity S;
    const PointSets p = pointSets(S, 2, 0, 1);
    // M and the mask start with recognisable values so that any write on the refused path shows.
    Matrix4x4 M = Matrix4x4::identity();
    unsigned char mask[2] = {5, 5};
    EXPECT_EQ(
        ransacSimilarity(M, p.source.data(), p.target.data(), 2, mask, p.tolerances.data(), 0.99),
        0u);
    EXPECT_EQ(M, Matrix4x4::identity());
    EXPECT_EQ(mask[0], 5);
}

std::vector<BlockPoint> asPoints(const std::vector<double>& xyz, std::int32_t flags) {
    std::vector<BlockPoint> out(xyz.size() / 3);
    for (std::size_t k = 0; k < out.size(); ++k) {
        std::copy(&xyz[3 * k], &xyz[3 * k] + 3, out[k].position);
        out[k].flags = flags;
    }
    return out;
}

TEST(ReferenceAlignment, PointGroupsNeedThreeValidPairs) {
    const Similarity S;
    struct Case {
        std::size_t pairs;
        std::int32_t flagsOfTheThird;
        std::uint64_t expected;
    };
    // Clearing the third source point's flag drops its pair although the target point stays valid:
    // three pairs become two and are refused, four become three and still fit.
    const Case cases[] = {{2, kPointValid, 0}, {3, 0, 0}, {3, kPointValid, 3}, {4, 0, 3}};
    for (const Case& c : cases) {
        const PointSets p = pointSets(S, c.pairs, 0, 2);
        std::vector<BlockPoint> source = asPoints(p.source, kPointValid);
        const std::vector<BlockPoint> target = asPoints(p.target, kPointValid);
        if (c.pairs >= 3) {
            source[2].flags = c.flagsOfTheThird;
        }
        Matrix4x4 M;
        testing::LogCapture log;
        const std::uint64_t count =
            alignPointGroups(source, target, p.tolerances, M, quietSettings(), 1);
        const std::string out = log.out();
        EXPECT_EQ(count, c.expected) << c.pairs;
        if (c.expected == 0) {
            // The whole output is compared, so no round message may appear beside the refusal.
            EXPECT_EQ(out, "Not enough points to align\n");
        } else {
            EXPECT_NE(out.find("Aligning groups by 3 points"), std::string::npos) << out;
            // Rounds are numbered from 0, so iteration 4 is the last of the five refits and proves
            // that none was skipped.
            EXPECT_NE(out.find("iteration 4: 3 points"), std::string::npos) << out;
            EXPECT_LT(S.distance(M), 1e-3);
        }
    }
}

// Block B holds every other track of block A, carried into its own frame by the inverse of a known
// similarity; 10% of B's points are moved far off and one of A's shared points is at infinity.
TEST(ReferenceAlignment, AlignGroupRecoversTheSimilarityBetweenBlocks) {
    const Similarity S;
    CameraBlock a = ring(9).truth;
    // The pair tolerances are 3 times the footprints of a's points, so these must be computed
    // before `alignGroup` runs.
    updateFootprints(a);
    CameraBlock b = a;
    // Only the points are replaced; b's cameras stay in a's frame, which does not matter because
    // the fit pairs points alone.
    b.points.clear();
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> uni(-1, 1);
    std::uint64_t good = 0;
    for (std::size_t k = 0; k < a.points.size(); k += 2) {
        // The copy keeps the track id that pairs the two points, and is taken before a's point may
        // be marked infinite, so b's copy stays finite.
        BlockPoint p = a.points[k];
        S.applyInverse(a.points[k].position, p.position);
        if ((k / 2) % 10 == 0) {
            for (double& v : p.position) {
                // Each axis moves by 2 to 4 in b's frame; scaled by 2.5 the error in a's frame is
                // at least 8.6.
                v += 3 + uni(rng);  // a wrong match
            }
        } else if (k == 4 * 7) {
            // k = 28 is the pair with k / 2 = 14, which the wrong-match rule (multiples of 10)
            // does not take. One unusable point on a's side is enough to drop the pair, so it is
            // not counted as good.
            a.points[k].infinite = true;
        } else {
            ++good;
        }
        b.points.push_back(p);
    }
    Matrix4x4 M;
    testing::LogCapture log;
    // b's points were made with the inverse of S, so the map from b into a is S itself.
    const std::uint64_t count = alignGroup(a, b, M, quietSettings(), 8);
    EXPECT_EQ(count, good);
    // The shared points carry no noise, which allows a much tighter bound than the 1e-3 used for
    // the noisy point sets.
    EXPECT_LT(S.distance(M), 1e-6);
}

}  // namespace reference_alignment_test
}  // namespace orb
