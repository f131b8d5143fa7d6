#pragma once

// Post-filters of float disparity images: a 3 x 3 median of the valid values, removal of small
// connected regions, directional filling of invalid pixels and interpolation of small holes.
//
// Conventions: images are row-major with a row stride equal to their width; a pixel holding the
// invalid value (kInvalidDisparity for disparities, 3.4028235e38, the largest finite float) has
// no value. Every filter is constructed empty, sized with resize (which reallocates only when the
// size changes) and then applied in place any number of times to images of exactly that size.
//
// Fails: resize throws std::bad_alloc when memory runs out (the filter keeps no buffer then);
// apply throws std::bad_alloc for exhausted working memory, leaving the image partly filtered.
// Every other call returns true.
// Threads: a filter object is used by one caller at a time; the median and the directional
// filling run their loops on foundation's worker pool, with results independent of the thread
// count. The region filters run on the calling thread.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace orb {

// The value of a pixel without a disparity: the largest finite float (bit pattern 0x7F7FFFFF).
inline constexpr float kInvalidDisparity = std::numeric_limits<float>::max();

// How two valid neighbours' values are compared with a region step: truncated toward zero to a
// whole number first (disparities, whose fractions do not separate surfaces), or as they are
// (heights in any unit, where a fraction of a unit can be a step between surfaces).
enum class RegionSimilarity { TruncatedDifference, Difference };

// Labels the connected regions of similar values of image (width x height) into labels (one int32
// per pixel) and returns how many there are; labels are 0, 1, 2 ... in the order the row-by-row
// scan finds the regions. Two 4-neighbours are similar when both hold `invalid`, or when neither
// does and |trunc(a - b)| <= step (|a - b| <= step with RegionSimilarity::Difference).
// Similarity is judged between direct neighbours only, so a region may drift in value along its
// extent.
std::int32_t labelRegions(const float* image, std::int32_t* labels, std::size_t width,
                          std::size_t height, float invalid, float step,
                          RegionSimilarity similarity = RegionSimilarity::TruncatedDifference);

// 3 x 3 median of the valid values of each pixel's window (positions outside the image and
// invalid values left out): with at most 4 valid values the pixel becomes invalid, with 5 or 6 it
// takes the median of the first five (window order: row above, own row, row below, each left to
// right), with 7 or 8 the median of the first seven, with 9 the median of all. Images one pixel
// wide or high are left unchanged.
// Owns: its scratch copy of the image.
class MedianFilter3x3 {
  public:
    MedianFilter3x3() = default;
    [[nodiscard]] bool resize(std::size_t width, std::size_t height);
    // Filters image (the size of the last resize) in place. Invalid value: kInvalidDisparity.
    [[nodiscard]] bool apply(float* image);

  private:
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    std::vector<float> scratch_;
};

// Makes invalid every connected region (invalid kInvalidDisparity, step 4.0) of fewer than
// minSize pixels.
// Owns: its label buffer.
class RegionSizeFilter {
  public:
    explicit RegionSizeFilter(std::int32_t minSize) : minSize_(minSize) {}
    [[nodiscard]] bool resize(std::int32_t width, std::int32_t height);
    [[nodiscard]] bool apply(float* image);

  private:
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::vector<std::int32_t> labels_;
    std::int32_t minSize_;
};

// Fills invalid pixels (kInvalidDisparity) that see valid values in all eight directions (along
// rows, columns and diagonals) with the second smallest of those eight nearest valid values, the
// background side of an occlusion for disparities. Pixels missing a value in any direction stay
// invalid.
// Owns: the eight nearest values of every pixel.
class HoleFiller {
  public:
    HoleFiller() = default;
    [[nodiscard]] bool resize(std::int32_t width, std::int32_t height);
    [[nodiscard]] bool apply(float* image);

  private:
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::vector<float> nearest_;  // 8 per pixel, in the order of the direction table
};

// Region operations with a caller-chosen invalid value, similarity step and comparison (see
// labelRegions).
// Owns: its label buffer.
class RegionFilter {
  public:
    explicit RegionFilter(float step,
                          RegionSimilarity similarity = RegionSimilarity::TruncatedDifference)
        : step_(step), similarity_(similarity) {}
    [[nodiscard]] bool resize(std::size_t width, std::size_t height);
    // Sets every pixel of a region with fewer than minSize pixels to invalid.
    [[nodiscard]] bool removeSmall(float* image, std::uint64_t minSize, float invalid);
    // Fills every hole (region of invalid pixels) of at most maxHoleSize pixels that does not touch
    // the image border, by inverse-distance weighting of the boundary pixels of the neighbouring
    // region with the lowest mean boundary value (for disparities, the farther surface).
    [[nodiscard]] bool apply(float* image, std::uint64_t maxHoleSize, float invalid);

  private:
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    std::vector<std::int32_t> labels_;
    float step_;
    RegionSimilarity similarity_;
};

}  // namespace orb
