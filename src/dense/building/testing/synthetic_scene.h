#pragma once

// A synthetic scene with a known surface for depth fusion tests: a square ground plane z = 0 with
// a box standing on it, seen by pinhole cameras with known poses; each camera's depth image is
// computed by casting its pixel rays against the scene. Distances to the true surface and the
// coverage of its visible part measure what fusion produced.

#include <cstdint>
#include <memory>
#include <vector>

#include "dense/building/depth_image.h"
#include "dense/building/testing/fusion_score.h"
#include "foundation/vector.h"

namespace orb::testing {

struct SyntheticScene {
    double groundHalf = 10.0;                 // ground covers [-g, g] x [-g, g] at z = 0
    vector3<double> boxMin{-2.0, -2.0, 0.0};  // the box on the ground
    vector3<double> boxMax{2.0, 2.0, 2.0};

    // Distance along the ray (origin + t * direction) to the first surface hit; 0 for none.
    double cast(const vector3<double>& origin, const vector3<double>& direction) const;
    // Distance of a point to the nearest surface (ground patch or box faces).
    double distance(const vector3<double>& p) const;
    // Points on the visible surface (ground outside the box footprint, box top and sides) every
    // `spacing`, inside the square [-reach, reach]^2.
    std::vector<vector3<double>> surfaceSamples(double spacing, double reach) const;
};

// A pinhole camera (ideal calibration, width x height, focal f) at `eye` looking at `target`,
// its depth image cast against the scene (z depth, 0 where nothing is hit).
std::shared_ptr<DepthImage> renderDepth(const SyntheticScene& scene, const vector3<double>& eye,
                                        const vector3<double>& target, std::uint64_t width,
                                        std::uint64_t height, double f);

// Replaces a share of the valid pixels (every `period`-th by a fixed pseudo-random choice) by a
// depth `factor` times the true one: the floating outliers a stereo matcher leaves behind.
void addOutliers(DepthImage& depth, unsigned seed, double share, double factor);

// Accuracy and completeness against the scene (fusion_score.h), both over the square
// [-reach, reach]^2 (points outside it are not scored).
FusionScore scoreFusion(const SyntheticScene& scene, const std::vector<vector3<double>>& points,
                        double outlierDistance, double tolerance, double sampleSpacing,
                        double reach);

}  // namespace orb::testing
