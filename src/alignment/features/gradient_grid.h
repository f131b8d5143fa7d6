#pragma once

// Gradient-histogram descriptors of keypoints, sampled from a Gaussian scale space
// (GradientGrid), and the interface of such descriptors (pyramidal_descriptor).
//
// Threads: a GradientGrid is immutable after construction; concurrent calls are safe, and a call
// shares its points over the worker pool. Fails:
// false when a point cannot be stored or its window does not fit.

#include <cstdint>
#include <vector>

#include "alignment/features/gaussian_pyramid.h"
#include "alignment/features/keypoint_set.h"

namespace orb {

// A descriptor computed from a Gaussian scale space.
class pyramidal_descriptor {
  public:
    virtual ~pyramidal_descriptor() = default;
    // Describes every point of `in` into `out` (which may be `in`). Points whose octave and level
    // lie outside the pyramid, without a dominant orientation, or too near the border are dropped;
    // a point with several orientations becomes several points.
    // Fails: false when a point cannot be stored (exhausted memory).
    [[nodiscard]] virtual bool describe(const gaussian_pyramid& pyramid, const KeypointSet& in,
                                        KeypointSet& out) = 0;
};

// Gradient-histogram descriptors: an l x l grid of h-bin histograms of gradient directions
// (128 values for l = 4, h = 8), sampled on a fixed 4l x 4l grid in the frame of the keypoint's
// orientation, Gaussian-weighted (sigma l / 2 cells), shared trilinearly between cells and bins,
// normalised, clipped at 0.2 and normalised again. A cell is 3 sigma pixels wide. Value index
// (cellRow x l + cellColumn) x h + bin; cell columns run along the orientation, bin b is the
// direction b x 360 / h degrees anticlockwise from it. Gradients are central differences with y
// pointing up. Orientations are radians in [-pi, pi).
// Output order: the points of `in` in their order, each point's orientations in histogram order
// (independent of the thread count).
// Threads: immutable after construction; concurrent calls are safe.
class GradientGrid : public pyramidal_descriptor {
  public:
    GradientGrid(int gridSize, int bins);

    [[nodiscard]] bool describe(const gaussian_pyramid& pyramid, const KeypointSet& in,
                                KeypointSet& out) override;

    // Up to maxCount dominant orientations (radians) of the point (x, y) of scale sigma, all in
    // the plane's pixels (centres at + 0.5): peaks of the 36-bin orientation histogram within 80 %
    // of the highest, interpolated. Returns the number written; 0 near the border or without a
    // strict peak.
    int orientations(const float* plane, size_t stride, size_t width, size_t height, float x,
                     float y, float sigma, float* result, int maxCount) const;

    // Fills `length` floats at `descriptor` for the point at (x, y), scale sigma, orientation
    // theta. Fails: false (descriptor unspecified) when the window does not fit inside the plane.
    [[nodiscard]] bool compute(const float* plane, size_t stride, size_t width, size_t height,
                               float* descriptor, float x, float y, float sigma,
                               float orientation) const;

    int32_t gridSize = 4;
    int32_t bins = 8;
    int32_t length = 128;
    std::vector<float> weights;  // 4l x 4l sample weights, row-major
};

}  // namespace orb
