#pragma once

// StereoOptCVDP: edge-constrained dynamic programming in the manner of Birchfield and Tomasi's
// pixel-to-pixel matching, over a whole single-channel 8-bit pair: a per-row dynamic programme
// with a match reward of 5 and an occlusion penalty of 25 in which occlusions may only start at
// intensity edges, then vertical smoothing and propagation of reliable runs along columns and
// rows that stops at edges. Reached through its own operations; the stage operations refuse.
//
// Costs: count values per pixel for the whole image, row by row; position p of a pixel's
// programme (1 .. count + 1) reads the cost of index p - 1, the last position the last index.
// Output indices are position - 1, truncated to 8 bits; pixel 0 of each row is not decided by
// the programme (0 unless smoothing or propagation reach it).
// Borrows: the images given to setImages. Threads: runs on the calling thread; one caller at a
// time.

#include <cstdint>
#include <vector>

#include "dense/stereo/scanline_optimizers.h"

namespace orb {

class StereoOptCVDP : public StereoOptScanline {
  public:
    StereoOptCVDP();
    // Indices of the whole image into out1 (as floats); out2 is not touched. The region must be
    // the whole image (x0 = y0 = 0, the image's width and height), single-channel, with a count
    // of at least 1; otherwise false and nothing written.
    bool compute(std::int64_t x0, std::int64_t y0, std::int64_t width, std::int64_t height,
                 const std::uint16_t* costs, float* out1, float* out2);

    // The edge flags of the last compute (image width x height bytes): 1 an intensity edge of
    // the left image before the pixel, 2 one of the right image after it, 4 a vertical edge.
    const std::vector<std::uint8_t>& flags() const { return flags_; }

  private:
    void rowFlags(std::int64_t y);
    void matchRow(std::int64_t y, const std::uint16_t* costs, std::vector<std::int32_t>& out);
    void verticalEdges();

    std::vector<std::uint8_t> flags_;
    std::vector<std::uint8_t> state_;
    std::vector<std::int32_t> cost_;
};

}  // namespace orb
