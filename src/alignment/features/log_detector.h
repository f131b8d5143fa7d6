#pragma once

// Blob detection by the scale-normalised Laplacian over a Gaussian scale space (LoG), keeping the
// scale space for the descriptor (pyramidal_detector).
//
// Owns: a LoG owns its pyramid until the next detection. Threads: one detection at a time per
// object; a detection runs parallel loops on the worker pool. Fails: false for unusable input, a
// pyramid that cannot be built or a keypoint that cannot be stored.

#include <cstdint>

#include "alignment/features/gaussian_pyramid.h"
#include "alignment/features/keypoint_set.h"

namespace orb {

// A detector that keeps the Gaussian scale space it built, so that a descriptor can sample the
// same images. Inputs and outputs as for basic_detector (alignment/features/harris.h).
class pyramidal_detector {
  public:
    virtual ~pyramidal_detector() = default;
    [[nodiscard]] virtual bool detect(const unsigned char* pixels, size_t stride, size_t width,
                                      size_t height, KeypointSet& out) = 0;
    [[nodiscard]] virtual bool detect(const float* pixels, size_t stride, size_t width,
                                      size_t height, KeypointSet& out) = 0;
    // The scale space of the last detection.
    virtual const gaussian_pyramid& pyramid() const = 0;
};

// Blobs as extrema of the scale-normalised Laplacian s^2 (4 G - sum of the 4 neighbours) over
// position and scale, refined by a 3-D quadric fit, with weak (|v| < threshold / levels) and
// edge-like (curvature ratio >= edgeRatio) responses rejected. Polarity 1 marks bright blobs
// (positive Laplacian), 0 dark ones. Points come out in image pixels, scale in image pixels,
// response |v| x levels, and in a fixed order whatever the thread count (by octave, row, column,
// level).
// Owns: its pyramid, valid until the next detection. Threads: one detection at a time.
class LoG : public pyramidal_detector {
  public:
    // The pyramid gets levels + 2 images per octave. firstOctave as for gaussian_pyramid (a
    // negative value counts as 1); levels below 1 count as 1.
    LoG(int firstOctave, int octaveCount, int levels, int edgeRatio, double sigma0,
        float threshold);

    // Fails: false for null pixels or an empty image, when the pyramid cannot be built or a
    // keypoint cannot be stored.
    [[nodiscard]] bool detect(const unsigned char* pixels, size_t stride, size_t width,
                              size_t height, KeypointSet& out) override;
    [[nodiscard]] bool detect(const float* pixels, size_t stride, size_t width, size_t height,
                              KeypointSet& out) override;
    const gaussian_pyramid& pyramid() const override { return pyramid_; }

    // Bytes the pyramid planes of an image of this size need.
    static size_t memorySize(size_t width, size_t height, int firstOctave, int octaveCount,
                             int levels);

    int32_t levels = 3;
    int32_t octaveCount = 6;
    double sigma0 = 1.6;
    float threshold = 0.0f;
    int32_t edgeRatio = 10;
    int32_t firstOctave = 1;

  private:
    [[nodiscard]] bool detectOctave(int octave, KeypointSet& out);

    gaussian_pyramid pyramid_;
};

}  // namespace orb
