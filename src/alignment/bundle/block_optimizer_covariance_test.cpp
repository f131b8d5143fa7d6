#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/bundle/testing/dense_covariance.h"
#include "alignment/bundle/testing/synthetic_block.h"

namespace orb {
namespace block_optimizer_covariance_test {

using SFM::BlockOptimizer;

constexpr std::int32_t kPlaneFlags = (1 << kParamF) | (1 << kParamK1);

// A second plane of sensor 0 (frame type, f and k1 estimated, its rotation in the camera free)
// in every camera, seeing each tie point its camera sees through plane 0: the true point
// projected through the true camera and the plane, with the block's pixel noise.
void addSecondPlane(testing::SyntheticBlock& s, std::uint64_t seed) {
    CameraBlock& b = s.block;
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0, 0.5);
    BlockSensor plane = b.sensors[0];
    plane.plane = 1;
    plane.rotationFixed = false;
    plane.fitFlags = kPlaneFlags;
    plane.calibration = testing::syntheticCalibration(Calibration::frame);
    plane.calibration.f = 1100;
    plane.calibration.k1 = 0.03;
    testing::perturbRotation(plane.planeRotation, 0.04, rng);
    const std::uint64_t sensor = b.sensors.size();
    b.sensors.push_back(plane);
    const std::uint32_t firstImage = static_cast<std::uint32_t>(b.images.size());
    for (std::uint64_t c = 0; c < b.cameras.size(); ++c) {
        BlockImage image;
        image.camera = c;
        image.sensor = sensor;
        image.plane = 1;
        image.cameraKey = b.cameras[c].key;
        b.images.push_back(image);
    }
    const CameraBlock& truth = s.truth;
    std::vector<BlockObservation> obs;
    std::vector<std::uint64_t> ofs{0};
    for (std::size_t t = 0; t + 1 < b.ofs.size(); ++t) {
        const double* X = truth.points[t].position;
        for (std::uint64_t o = b.ofs[t]; o < b.ofs[t + 1]; ++o) {
            obs.push_back(b.obs[o]);
        }
        for (std::uint64_t o = b.ofs[t]; o < b.ofs[t + 1]; ++o) {
            const std::uint64_t camera = b.images[b.obs[o].image].camera;
            const BlockCamera& cam = truth.cameras[camera];
            const double* c = truth.stations[cam.station].position;
            vector3<double> v{0, 0, 0};
            for (int r = 0; r < 3; ++r) {
                double u = 0;
                for (int k = 0; k < 3; ++k) {
                    u += cam.rotation[3 * r + k] * (X[k] - c[k]);
                }
                for (int q = 0; q < 3; ++q) {
                    (q == 0 ? v.x : q == 1 ? v.y : v.z) += plane.planeRotation[3 * q + r] * u;
                }
            }
            const vector2<double> p = plane.calibration.project(v);
            if (v.z < 1 || p.x < 20 || p.y < 20 || p.x > plane.calibration.width - 20.0 ||
                p.y > plane.calibration.height - 20.0) {
                continue;
            }
            BlockObservation ob = b.obs[o];
            ob.image = firstImage + static_cast<std::uint32_t>(camera);
            ob.x = static_cast<float>(p.x + noise(rng));
            ob.y = static_cast<float>(p.y + noise(rng));
            obs.push_back(ob);
        }
        ofs.push_back(obs.size());
    }
    b.obs = obs;
    b.ofs = ofs;
}

// With more than one plane, and a plane whose rotation is estimated too, every plane's stored
// covariance is the calibration part of sigma0^2 (J^T J)^-1 at the adjusted values: the leading
// terms x terms corner of a plane block that ends with its 3 rotation increments, taken row by
// row from a block wider than the terms.
TEST(BlockOptimizer, CovarianceOfEveryPlaneMatchesADenseInverseWithAFreePlaneRotation) {
    testing::SyntheticOptions o;
    o.cameras = 6;
    o.points = 50;
    o.markers = 0;
    o.sensorTypes = {Calibration::frame};
    o.seed = 21;
    testing::SyntheticBlock s = testing::makeSyntheticBlock(o);
    s.block.sensors[0].fitFlags =
        (1 << kParamF) | (1 << kParamCx) | (1 << kParamCy) | (1 << kParamK1);
    addSecondPlane(s, 4);
    BundleOptions options;
    options.verbosity = 0;
    options.tolerance = 1e-10;
    options.maxIterations = 30;
    {
        BlockOptimizer settle(s.block);
        ASSERT_TRUE(settle.solve(options, nullptr));
    }
    options.maxIterations = 0;
    options.calibrationCovariance = true;
    BlockOptimizer opt(s.block);
    ASSERT_TRUE(opt.solve(options, nullptr));
    ASSERT_EQ(opt.planeBlocks.size(), 2u);
    ASSERT_FALSE(opt.planeBlocks[1].planeRotationFixed);

    testing::DenseCovariance dense;
    ASSERT_TRUE(testing::denseCovariance(opt, 1e-6, dense));
    const std::vector<std::vector<std::int32_t>> ids = {{kParamF, kParamCx, kParamCy, kParamK1},
                                                        {kParamF, kParamK1}};
    for (std::size_t sensor = 0; sensor < 2; ++sensor) {
        const BlockSensor& plane = s.block.sensors[sensor];
        ASSERT_EQ(plane.covarianceParams, ids[sensor]) << "plane " << sensor;
        const std::size_t n = ids[sensor].size();
        ASSERT_EQ(plane.covariance.size(), n * n) << "plane " << sensor;
        const std::size_t code =
            1 + opt.antennaBlocks.size() + static_cast<std::size_t>(opt.planeIndex[sensor]);
        const std::size_t start = dense.offsets[opt.blockPosition[code]];
        ASSERT_EQ(dense.offsets[opt.blockPosition[code] + 1] - start, n + 3 * sensor);
        const std::vector<double> expected = dense.block(start, n);
        ASSERT_EQ(expected.size(), n * n);
        // Within 1e-4 of the entry's scale sqrt(C_rr C_cc): the finite differences limit the
        // oracle.
        EXPECT_LT(testing::largestScaledDifference(plane.covariance, expected, n), 1e-4)
            << "plane " << sensor;
    }
}

}  // namespace block_optimizer_covariance_test

}  // namespace orb
