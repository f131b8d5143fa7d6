#include "alignment/sfm/block_refinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "alignment/bundle/testing/synthetic_block.h"
#include "alignment/sfm/testing/block_accuracy.h"
#include "alignment/sfm/testing/small_blocks.h"
#include "foundation/testing/log_capture.h"
#include "numeric/rotation.h"

namespace orb {
namespace block_refinement_test {

AlignmentSettings refinementSettings() {
    AlignmentSettings s;
    s.modelThreshold = 3;
    s.filterThreshold = 3;
    s.sigma = 3;
    s.minImages = 2;
    s.filterSigma = true;
    s.adaptiveFitting = false;
    s.confidence = kAlignmentConfidence;
    s.verbose = 0;
    return s;
}

// Scene size of the ring: the diameter of the widest camera ring.
constexpr double kRingScene = 2 * 30 * 1.3;

void expectRecovered(const CameraBlock& block, const CameraBlock& truth) {
    const testing::BlockAccuracy accuracy = testing::blockAccuracy(block, truth);
    ASSERT_TRUE(accuracy.fitted);
    EXPECT_EQ(accuracy.aligned, truth.cameras.size());
    EXPECT_LT(accuracy.maxRotationDegrees, 0.1);
    EXPECT_LT(accuracy.maxPositionError, 0.005 * kRingScene);
}

// Start poses off by about 0.3 degree and 0.3 units (already beyond the bounds), so only the
// adjustment can bring them back; the outliers must be filtered out on the way.
TEST(BlockRefinement, RefineBlockRecoversTheCamerasOfANoisyRing) {
    testing::SyntheticBlock synthetic = testing::noisyRing(21);
    CameraBlock& block = synthetic.block;
    std::mt19937_64 rng(5);
    std::normal_distribution<double> gauss(0, 0.3);
    for (std::size_t c = 1; c < block.cameras.size(); ++c) {
        testing::perturbRotation(block.cameras[c].rotation, 0.005, rng);
        for (double& v : block.stations[block.cameras[c].station].position) {
            v += gauss(rng);
        }
    }
    const testing::BlockAccuracy before = testing::blockAccuracy(block, synthetic.truth);
    EXPECT_GT(before.maxRotationDegrees, 0.1);

    testing::LogCapture log;
    refineBlock(block, 20, true, refinementSettings(), nullptr, 20.0);
    const std::string out = log.out();
    EXPECT_NE(out.find("optimized in "), std::string::npos) << out;
    expectRecovered(block, synthetic.truth);
    // The gross outliers (20 pixels and more) are gone from the valid points.
    EXPECT_LT(pointVariance(block), 1.0);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// On exact data no round changes the points: without sigma filtering the first round ends the
// refinement; with it all five rounds run. Progress ends at 100 either way.
TEST(BlockRefinement, RefineBlockRunsOneRoundWhenNothingChangesUnlessSigmaFiltering) {
    testing::SyntheticOptions options;
    options.cameras = 12;
    options.points = 300;
    options.markers = 0;
    options.noise = 0;
    options.sensorTypes = {Calibration::frame};
    const testing::SyntheticBlock synthetic = testing::makeSyntheticBlock(options);
    struct Case {
        bool sigmaFiltering;
        std::size_t rounds;
    };
    for (const Case c : {Case{false, 1}, Case{true, 5}}) {
        CameraBlock block = synthetic.truth;
        struct Last final : SFM::Progress {
            double last = -1;
            void progress(double percent) override { last = percent; }
            void status(const char*) override {}
        } progress;
        testing::LogCapture log;
        refineBlock(block, 5, c.sigmaFiltering, refinementSettings(), &progress, 3.0);
        const std::string out = log.out();
        EXPECT_EQ(occurrences(out, "adjusting: "), c.rounds) << out;
        EXPECT_EQ(occurrences(out, "optimized in "), 1u);
        EXPECT_EQ(progress.last, 100.0);
    }
}

// The true block with the noisy observations, its poses off by about a pixel: close enough for
// the points to be triangulated afresh, as in a block appended from aligned parts.
CameraBlock nearTruth(const testing::SyntheticBlock& synthetic, std::uint64_t seed) {
    CameraBlock block = synthetic.truth;
    block.obs = synthetic.block.obs;
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gauss(0, 0.02);
    for (std::size_t c = 1; c < block.cameras.size(); ++c) {
        testing::perturbRotation(block.cameras[c].rotation, 0.0005, rng);
        for (double& v : block.stations[block.cameras[c].station].position) {
            v += gauss(rng);
        }
    }
    return block;
}

// Two aligned parts appended into one block keep one copy of the shared sensor and antenna each:
// refine merges them (focal length averaged by image count), re-triangulates and adjusts.
TEST(BlockRefinement, RefineMergesAppendedPartsAndRecoversTheCameras) {
    const testing::SyntheticBlock synthetic = testing::noisyRing(22);
    CameraBlock block = nearTruth(synthetic, 1);
    const std::size_t sensors = block.sensors.size();
    const std::size_t antennas = block.antennas.size();
    // The second half of the cameras goes through duplicated sensor and antenna records.
    for (std::size_t s = 0; s < sensors; ++s) {
        BlockSensor copy = block.sensors[s];
        copy.calibration.f *= 1.002;
        block.sensors.push_back(copy);
    }
    for (std::size_t a = 0; a < antennas; ++a) {
        block.antennas.push_back(block.antennas[a]);
    }
    for (std::size_t c = block.cameras.size() / 2; c < block.cameras.size(); ++c) {
        block.cameras[c].antenna += antennas;
        block.images[c].sensor += sensors;
    }
    testing::LogCapture log;
    const bool ok = refine(block, refinementSettings(), static_cast<SFM::Progress*>(nullptr));
    const std::string out = log.out();
    EXPECT_TRUE(ok) << out;
    ASSERT_EQ(block.sensors.size(), sensors);
    ASSERT_EQ(block.antennas.size(), antennas);
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        EXPECT_EQ(block.images[c].sensor, c % sensors);
        EXPECT_EQ(block.cameras[c].antenna, c % antennas);
    }
    for (std::size_t s = 0; s < sensors; ++s) {
        const double f = synthetic.truth.sensors[s].calibration.f;
        EXPECT_NEAR(block.sensors[s].calibration.f, f, 1e-3 * f) << s;
    }
    expectRecovered(block, synthetic.truth);
}

// A block without points has point variance 0: acceptable only below a positive threshold (a
// variance equal to the threshold is rejected).
TEST(BlockRefinement, RefineAcceptsOnlyAVarianceBelowTheThreshold) {
    struct Case {
        double modelThreshold;
        bool accepted;
    };
    const Case cases[] = {{0, false}, {1e-9, true}, {3, true}};
    for (const Case& c : cases) {
        testing::SmallBlock b;
        const double c0[3] = {0, 0, 0}, c1[3] = {1, 0, 0};
        b.addCamera(c0);
        b.addCamera(c1);
        AlignmentSettings settings = refinementSettings();
        settings.modelThreshold = c.modelThreshold;
        testing::LogCapture log;
        const bool ok = refine(b.block, settings, static_cast<SFM::Progress*>(nullptr));
        EXPECT_EQ(ok, c.accepted) << c.modelThreshold;
    }
}

// Two cameras one unit apart see points ten units ahead; the first observation of each point is
// shifted by dx pixels and divided by the key point size.
TEST(BlockRefinement, PointVarianceIsTheRmsOfTheScaledResiduals) {
    struct PointCase {
        float dx, size;
        std::int32_t flags;
    };
    struct Case {
        std::vector<PointCase> points;
        bool thirdCameraUnaligned;
        double expected;
    };
    const Case cases[] = {
        {{}, false, 0},
        {{{3, 1, kPointValid}}, false, std::sqrt(9.0 / 3)},
        {{{3, 1, kPointValid}, {4, 2, kPointValid}}, false, std::sqrt(13.0 / 5)},
        {{{3, 1, kPointValid}, {100, 1, 0}}, false, std::sqrt(9.0 / 3)},  // invalid: ignored
        {{{3, 1, kPointValid | kPointInFixedCamerasOnly}}, false, std::sqrt(9.0 / 3)},
        {{{3, 1, kPointValid}}, true, std::sqrt(9.0 / 3)},  // unaligned views do not count
    };
    for (const Case& c : cases) {
        testing::SmallBlock b;
        const double c0[3] = {0, 0, 0}, c1[3] = {1, 0, 0}, c2[3] = {0, 1, 0};
        b.addCamera(c0);
        b.addCamera(c1);
        b.addCamera(c2, -1, 0, !c.thirdCameraUnaligned);
        const double X[3] = {0.5, 0.2, 10};
        for (const PointCase& p : c.points) {
            const std::vector<std::uint32_t> views = c.thirdCameraUnaligned
                                                         ? std::vector<std::uint32_t>{0, 1, 2}
                                                         : std::vector<std::uint32_t>{0, 1};
            const std::size_t k = b.addPoint(X, views, p.dx, p.size, p.flags);
            std::copy(X, X + 3, b.block.points[k].position);
        }
        if (c.thirdCameraUnaligned) {
            b.block.obs.back().x += 50;
        }
        EXPECT_NEAR(pointVariance(b.block), c.expected, 1e-4) << c.expected;
    }
}

TEST(BlockRefinement, AdjustChangesNothingButTheCovariance) {
    testing::SyntheticBlock synthetic = testing::noisyRing(24);
    CameraBlock block = synthetic.block;
    adjust(block);
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(block.cameras[c].rotation[i], synthetic.block.cameras[c].rotation[i]);
        }
    }
    for (std::size_t s = 0; s < block.stations.size(); ++s) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(block.stations[s].position[i], synthetic.block.stations[s].position[i]);
        }
    }
    for (std::size_t p = 0; p < block.points.size(); ++p) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(block.points[p].position[i], synthetic.block.points[p].position[i]);
        }
    }
    for (std::size_t s = 0; s < block.sensors.size(); ++s) {
        EXPECT_EQ(block.sensors[s].calibration.f, synthetic.block.sensors[s].calibration.f);
        EXPECT_FALSE(block.sensors[s].covariance.empty()) << s;
    }
}

// Sensor key 7 plane 0 appears twice (one image at f 1000, three at f 1040 with a plane rotation
// of 0.4 rad about z); key 9 has no image. Antennas of key 7: one camera at (1, 0, 0), three at the
// origin, one record without cameras.
TEST(BlockRefinement, MergesSensorPlanesAndAntennasWeightedByUse) {
    CameraBlock block;
    const double fs[3] = {1000, 1040, 900};
    const std::int32_t keys[3] = {7, 7, 9};
    for (int s = 0; s < 3; ++s) {
        BlockSensor sensor;
        sensor.key = keys[s];
        sensor.calibration.f = fs[s];
        sensor.calibration.k1 = s == 0 ? 0.1 : 0.2;
        sensor.fitFlags = 1 << s;
        block.sensors.push_back(sensor);
    }
    Matrix3x3 Rz;
    rodriguesToMatrix({0, 0, 0.4}, Rz);
    std::copy(Rz.m, Rz.m + 9, block.sensors[1].planeRotation);
    for (int a = 0; a < 3; ++a) {
        BlockAntenna antenna;
        antenna.sensorKey = 7;
        antenna.location[0] = a == 0 ? 1 : (a == 1 ? 0 : 100);
        block.antennas.push_back(antenna);
    }
    for (std::uint64_t c = 0; c < 4; ++c) {
        BlockCamera camera;
        camera.antenna = c == 0 ? 0 : 1;
        block.cameras.push_back(camera);
        BlockImage image;
        image.camera = c;
        image.sensor = c == 0 ? 0 : 1;
        block.images.push_back(image);
    }
    testing::LogCapture log;
    mergeSensors(block);
    mergeAntennas(block);
    const std::string out = log.out();

    ASSERT_EQ(block.sensors.size(), 1u);
    EXPECT_DOUBLE_EQ(block.sensors[0].calibration.f, 1030);
    EXPECT_DOUBLE_EQ(block.sensors[0].calibration.k1, 0.175);
    EXPECT_EQ(block.sensors[0].fitFlags, 3);
    vector3<double> r;
    Matrix3x3 P;
    std::copy(block.sensors[0].planeRotation, block.sensors[0].planeRotation + 9, P.m);
    matrixToRodrigues(P, r);
    EXPECT_NEAR(r.z, 0.3, 1e-12);
    for (const BlockImage& image : block.images) {
        EXPECT_EQ(image.sensor, 0u);
    }
    ASSERT_EQ(block.antennas.size(), 1u);
    EXPECT_DOUBLE_EQ(block.antennas[0].location[0], 0.25);
    for (const BlockCamera& camera : block.cameras) {
        EXPECT_EQ(camera.antenna, 0u);
    }
    // One calibration line per plane held before the merge, the unused one included.
    EXPECT_EQ(out,
              "f 1000, cx 0, cy 0, k1 0.1, k2 0, k3 0\n"
              "f 1040, cx 0, cy 0, k1 0.2, k2 0, k3 0\n"
              "f 900, cx 0, cy 0, k1 0.2, k2 0, k3 0\n");
}

}  // namespace block_refinement_test

}  // namespace orb
