#pragma once

// The scanline disparity optimisers: scanline optimisation (StereoOptSO), three-state dynamic
// programming with occlusions (StereoOptDP) and reliability-based dynamic programming
// (StereoOptRDP). Each optimises every row of a region on its own, with a smoothness penalty P
// that becomes P x M in smooth areas (squared intensity step below T^2, 3 T^2 for colour) of the
// left image. They are reached through their own operations, not through the StereoOpt stage
// operations, which they leave refusing (false).
//
// Costs: unsigned 16-bit, row by row, pixel by pixel, count x factor values per pixel (the
// disparity triple of setDisparityRange); outputs hold disparity indices, not disparities.
// Owns: per-thread path buffers, kept while the sizes stay. Borrows: the left image given to
// setImages, which must outlive compute. Threads: one caller at a time; rows run on the worker
// pool.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "dense/stereo/stereo_stages.h"

namespace orb {

// Penalties of the steps between consecutive pixels along image row `row`: out[j] is P x M when
// the step from pixel j to j + 1 is smooth (squared difference, summed over 3 channels, below
// T^2, or 3 T^2 for colour) and P at an intensity edge; out[imageWidth - 1] is 0. Values are
// clamped into [0, 65535].
void edgePenaltyRow(std::uint16_t* out, const std::uint8_t* image, std::int64_t imageWidth,
                    int channels, std::int64_t row, int P, int T, int M);
// The same for `count` pixels walking down from `column` with a pixel stride of stride x channels
// samples (stride = the image width for a column).
void edgePenaltyColumn(std::uint16_t* out, const std::uint8_t* image, std::int64_t stride,
                       std::int64_t count, int channels, std::int64_t column, int P, int T, int M);

// Image, disparity triple and region bookkeeping shared by the scanline optimisers.
class StereoOptScanline : public StereoOpt {
  public:
    // Stores the pointers and sizes (8-bit samples, 1 or 3 channels). True.
    bool setImages(const std::uint8_t* left, const std::uint8_t* right, std::int64_t imageWidth,
                   std::int64_t imageHeight, int channels);
    // Stores the first disparity, the count and the factor (count x factor costs per pixel). True.
    bool setDisparityRange(std::int64_t first, std::int64_t count, std::int64_t factor);

  protected:
    StereoOptScanline(int P, int T, int M);
    // False when no image is set, the region leaves it or a size is not positive.
    bool regionUsable(std::int64_t x0, std::int64_t y0, std::int64_t width,
                      std::int64_t height) const;
    std::int64_t costsPerPixel() const { return count_ * factor_; }
    // The penalties of region row y (from column x0) into `out` (image width values).
    void rowPenalties(std::int64_t y, std::uint16_t* out) const;
    // Per-thread scratch of at least n int32 values for `slot` (kept between calls).
    std::int32_t* scratch(int slot, size_t n);
    // Stores the region and sizes the per-thread scratch list for the current thread count.
    void beginRegion(std::int64_t x0, std::int64_t y0, std::int64_t width, std::int64_t height);
    // Checks the region (false when unusable), stores it, then calls rowFn(y, penalties, work)
    // for every region row on the worker pool: penalties of the row's steps from column x0 on,
    // and a per-thread work area of workInts int32 values.
    using RowFn = std::function<void(std::int64_t, const std::uint16_t*, std::int32_t*)>;
    bool runRows(std::int64_t x0, std::int64_t y0, std::int64_t width, std::int64_t height,
                 size_t workInts, const RowFn& rowFn);

    int P_;
    int T_;
    int M_;
    const std::uint8_t* left_ = nullptr;
    const std::uint8_t* right_ = nullptr;
    std::int64_t imageWidth_ = 0;
    std::int64_t imageHeight_ = 0;
    int channels_ = 0;
    std::int64_t first_ = 0;
    std::int64_t count_ = 0;
    std::int64_t factor_ = 1;
    std::int64_t x0_ = 0;
    std::int64_t y0_ = 0;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;

  private:
    std::vector<std::vector<std::int32_t>> scratch_;
};

class StereoOptSO : public StereoOptScanline {
  public:
    StereoOptSO(int P, int T, int M);
    // out1 receives each pixel's index as a float; out2 is not touched. False when the region is
    // unusable (see regionUsable). Ties jump to the first smallest index.
    bool compute(std::int64_t x0, std::int64_t y0, std::int64_t width, std::int64_t height,
                 const std::uint16_t* costs, float* out1, float* out2);
};

class StereoOptDP : public StereoOptScanline {
  public:
    // occlusion: the penalty A of every occluded pixel.
    StereoOptDP(int P, int T, int M, int occlusion);
    // out1 receives each pixel's index, 0 for occluded or undecided pixels; out2 is not touched.
    bool compute(std::int64_t x0, std::int64_t y0, std::int64_t width, std::int64_t height,
                 const std::uint16_t* costs, float* out1, float* out2);

  private:
    int occlusion_;
};

class StereoOptRDP : public StereoOptScanline {
  public:
    // reliability: pixels whose second-best path is less than this dearer get index 0.
    StereoOptRDP(int P, int T, int M, int reliability);
    // out1 receives the index along the optimal path (0 where unreliable), out2 the reliability.
    bool compute(std::int64_t x0, std::int64_t y0, std::int64_t width, std::int64_t height,
                 const std::uint16_t* costs, float* out1, float* out2);

  private:
    int reliability_;
};

// Orthogonal reliability dynamic programming over the whole image: a row pass decides the pixels
// whose total path cost (forward plus backward) is within R of the row's reference (the smallest
// total at its first pixel) at exactly one index; a column pass, where decided pixels keep only
// their index open, decides the rest the same way along the columns. Runs on the calling thread.
class StereoOptORDP : public StereoOptScanline {
  public:
    StereoOptORDP(int P, int T, int M, int reliability);
    // Writes the image's index per pixel into outIndex (image width x height int32, 0 for
    // undecided pixels) from costs of the whole image, count values per pixel. False when the
    // images or the range are not set.
    bool compute(const std::uint16_t* costs, std::int32_t* outIndex);

  private:
    int reliability_;
};

}  // namespace orb
