#pragma once

// Ceres Solver as the independent minimiser of the bundle adjustment tests, behind plain types:
// ceres_bundle.h (the problem written for Ceres) takes most of a minute to compile, so only
// ceres_oracle.cpp includes it. The test program defines ORB_HAVE_CERES when Ceres was found;
// without it these functions throw std::logic_error, and the tests that need them skip with a
// message instead of calling them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/bundle/camera_block.h"

namespace orb::testing {

// Number of calibration terms a Ceres intrinsics block carries: f .. s2.
constexpr int kCeresIntrinsics = 15;

// The projection of the Ceres problem (projectTemplated of ceres_bundle.h) over doubles: sensor
// type, frame size in pixels, the kCeresIntrinsics calibration terms k, a camera-frame point u;
// writes the pixel (x, y).
void ceresProjection(int type, double width, double height, const double* k, const double* u,
                     double* pixel);

// What Ceres reached on a block.
struct CeresSolution {
    bool usable = false;             // Summary::IsSolutionUsable
    std::string report;              // Summary::BriefReport
    double finalCost = 0;            // Summary::final_cost
    std::size_t iterations = 0;      // Summary::iterations.size()
    std::size_t residualBlocks = 0;  // residual blocks of the problem
};

// Builds the Ceres problem of the block as CeresBundle::build does (no robust loss, Huber or
// Cauchy with the given scale; the calibration terms of `estimated` per sensor when given)
// and solves it with the sparse Schur solver, at most 200 iterations, every tolerance 1e-16, two
// threads.
CeresSolution solveWithCeres(const CameraBlock& block, RobustKind robustKind, double robustScale,
                             const std::vector<std::int32_t>* estimated = nullptr);

}  // namespace orb::testing
