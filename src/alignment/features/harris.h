#pragma once

// Harris corner detection with sub-pixel positions (Harris) and the interface of single-image
// detectors (basic_detector).
//
// Threads: one detection at a time per object. Fails: false when a keypoint cannot be stored;
// std::bad_alloc for the working images.

#include <cstdint>

#include "alignment/features/keypoint_set.h"

namespace orb {

// A detector working on one single-channel image given as (pixels, row stride in elements,
// width, height). Results replace the contents of `out`; coordinates are pixels of the input with
// pixel centres at integer + 0.5.
class basic_detector {
  public:
    virtual ~basic_detector() = default;
    // 8-bit input. Fails: false when a keypoint cannot be stored.
    [[nodiscard]] virtual bool detect(const unsigned char* pixels, size_t stride, size_t width,
                                      size_t height, KeypointSet& out) = 0;
    // Float input. Fails: false when a keypoint cannot be stored.
    [[nodiscard]] virtual bool detect(const float* pixels, size_t stride, size_t width,
                                      size_t height, KeypointSet& out) = 0;
};

// Harris corners with sub-pixel positions on a working image of every blockSize-th pixel: central
// gradients, structure tensor blurred by a 21-tap Gaussian of sigma 2.4, response
// det - k trace^2, non-maximum suppression over 2 x 2 blocks, a quadric fit for the offset. Every
// corner has scale 2.4 blockSize, level 1, octave 0 and polarity 0; its response is the Harris
// response (8-bit input is scaled by 1/255 first, so thresholds refer to that range).
// Threads: one detection at a time per object.
class Harris : public basic_detector {
  public:
    // blockSize below 1 counts as 1.
    Harris(int blockSize, float threshold, float k);

    // Fails: false when a keypoint cannot be stored; throws std::bad_alloc when the working
    // images cannot be allocated.
    [[nodiscard]] bool detect(const unsigned char* pixels, size_t stride, size_t width,
                              size_t height, KeypointSet& out) override;
    [[nodiscard]] bool detect(const float* pixels, size_t stride, size_t width, size_t height,
                              KeypointSet& out) override;

    // Records the image size and the working size (size / blockSize), as a detection does.
    void setSize(int32_t imageWidth, int32_t imageHeight);

    int32_t width = 0;
    int32_t height = 0;
    int32_t workWidth = 0;
    int32_t workHeight = 0;
    int32_t blockSize = 1;
    float k = 0.06f;
    float threshold = 0.0f;
};

}  // namespace orb
