#pragma once

// StereoCostMI: the mutual-information matching cost. calibrate builds, from a pair and a prior
// disparity image, a table of costs per channel and sample pair (left a, right b): the smoothed
// joint entropy term of (a, b) minus the smoothed marginal terms, scaled into
// 0 .. maxCost / channels - 1. computeRows then sums the table over the channels for every
// pixel and disparity whose right pixel lies in the image, truncated at maxCost. Reached through
// its own operations; the stage operations refuse (false).
// Owns: the table. Borrows: the images given to calibrate, which computeRows reads; they must
// outlive it. Threads: one caller at a time; rows run on the worker pool.

#include <cstdint>
#include <vector>

#include "dense/stereo/stereo_stages.h"

namespace orb {

class StereoCostMI : public StereoCost {
  public:
    explicit StereoCostMI(int maxCost);

    // Stores the range; false (nothing changed) unless factor is 1.
    bool setDisparityRange(std::int64_t first, std::int64_t count, std::int64_t factor);
    // Builds the table from the pixels whose prior disparity (width x height floats; the largest
    // finite float, infinities and NaN meaning none) is finite and whose partner x - round(p)
    // lies in the image, and keeps the images for computeRows. False (table and images
    // unchanged) for a channel count other than 1 or 3, a non-positive size, or when no pixel
    // qualifies: without samples the table would mean nothing.
    bool calibrate(const std::uint8_t* left, const std::uint8_t* right, const float* prior,
                   std::int64_t width, std::int64_t height, int channels);
    // Costs of rows y0 .. y0 + rows - 1, columns x0 .. x0 + width - 1 (row r at costs + r x width
    // x count); costs without a right pixel are left as they are. True; nothing is written
    // before a calibrate or for rows and columns outside the images.
    bool computeRows(std::int64_t x0, std::int64_t y0, std::int64_t width, std::int64_t rows,
                     std::uint16_t* costs) const;

    // The table entry of channel c for left sample a and right sample b.
    int tableCost(int c, int a, int b) const;

  private:
    int maxCost_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    int channels_ = 0;
    std::int64_t first_ = 0;
    std::int64_t count_ = 0;
    std::vector<std::uint16_t> table_;
    const std::uint8_t* left_ = nullptr;
    const std::uint8_t* right_ = nullptr;
};

}  // namespace orb
