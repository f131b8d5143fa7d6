#pragma once

// The per-pixel matching costs besides census: absolute difference (StereoCostAD), squared
// difference (StereoCostSD) and the rank transform's absolute difference (StereoCostRank). Cost k
// of pixel (x, y) compares left pixel x with right pixel x - first - k, that column clamped into
// the image (so pixels near the border compare with the border column); costs are summed over
// the channels (1 or 3) and truncated at maxCost. They are reached through their own operations;
// the stage operations refuse (false).
// Borrows (AD, SD): the images given to setImages, which must outlive the row computations.
// Owns (Rank): the two rank images. Threads: one caller at a time; Rank's rows run on the worker
// pool.

#include <cstdint>
#include <vector>

#include "dense/stereo/stereo_stages.h"

namespace orb {

// In one row of a uniform cost buffer (width pixels from image column x0, ndisp costs each), sets
// every cost whose right pixel x - dmin - k lies outside [0, imageWidth) to 65535.
void markOutOfRange(std::uint16_t* costs, std::int64_t imageWidth, std::int64_t x0,
                    std::int64_t width, std::int64_t dmin, std::int64_t ndisp);

// Absolute (or, in StereoCostSD, squared) sample differences.
class StereoCostAD : public StereoCost {
  public:
    explicit StereoCostAD(int maxCost);

    // Stores first disparity, count and factor (the factor is not read). True.
    bool setDisparityRange(std::int64_t first, std::int64_t count, std::int64_t factor);
    // Stores the 8-bit images and their size. True.
    bool setImages(const std::uint8_t* left, const std::uint8_t* right, std::int64_t width,
                   std::int64_t height, int channels);
    // Writes the width x count costs of image row y. True; a channel count other than 1 or 3, or
    // a row outside the images, writes nothing.
    bool computeRow(std::int64_t y, std::uint16_t* costs) const;

  protected:
    StereoCostAD(int maxCost, bool squared);

  private:
    int maxCost_;
    bool squared_;
    const std::uint8_t* left_ = nullptr;
    const std::uint8_t* right_ = nullptr;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    int channels_ = 0;
    std::int64_t first_ = 0;
    std::int64_t count_ = 0;
    std::int64_t factor_ = 1;
};

class StereoCostSD : public StereoCostAD {
  public:
    explicit StereoCostSD(int maxCost);
};

// The rank of a sample is the number of window samples (same channel) smaller than the centre;
// pixels whose window leaves the image get rank 0. The cost is the absolute rank difference.
class StereoCostRank : public StereoCost {
  public:
    StereoCostRank(int windowWidth, int windowHeight, int maxCost);

    // Stores the range; false (nothing changed) unless factor is 1.
    bool setDisparityRange(std::int64_t first, std::int64_t count, std::int64_t factor);
    // Computes both rank images. True; false (nothing changed) for a channel count other than 1
    // or 3 or a non-positive size. Fails: std::bad_alloc when the rank images do not fit.
    bool setImages(const std::uint8_t* left, const std::uint8_t* right, std::int64_t width,
                   std::int64_t height, int channels);
    // Writes image rows y0 .. y0 + rows - 1 (row r at costs + r x width x count). True; rows
    // outside the images write nothing.
    bool computeRows(std::int64_t y0, std::int64_t rows, std::uint16_t* costs) const;

    // The rank of channel c at (x, y) of the left (or right) image.
    int rank(bool leftImage, std::int64_t x, std::int64_t y, int c) const;

  private:
    void rankImage(const std::uint8_t* image, std::vector<std::uint16_t>& out) const;

    int windowWidth_;
    int windowHeight_;
    int maxCost_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    int channels_ = 0;
    std::int64_t first_ = 0;
    std::int64_t count_ = 0;
    std::vector<std::uint16_t> leftRank_;
    std::vector<std::uint16_t> rightRank_;
};

}  // namespace orb
