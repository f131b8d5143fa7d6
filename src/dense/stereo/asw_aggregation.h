#pragma once

// StereoAggrASW: adaptive-support-weight cost aggregation. Each cost becomes the weighted mean
// of the costs of its disparity over the W x H window, a window position q of pixel p weighing
// exp(-D_left(p, q) / colourGamma) x exp(-D_right(p - d, q - d) / colourGamma), D being the
// absolute grey difference (summed over the three channels for colour) to the window's centre;
// the stored cost is the integer part of 255 x the mean. Costs whose right pixel lies outside the
// image become 65535. Window positions outside the image or outside the given cost rows take no
// part. The distance weights are built from spatialGamma but not applied: only the colour
// weights shape the support. Reached through its own operations; the stage operations refuse.
// Borrows: the images given to setImages, which must outlive aggregateRows. Threads: one caller
// at a time; rows run on the worker pool.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dense/stereo/stereo_stages.h"

namespace orb {

class StereoAggrASW : public StereoAggr {
  public:
    StereoAggrASW(int windowWidth, int windowHeight, float spatialGamma, float colourGamma);

    // Stores the first disparity and count (the factor is kept but not read). True.
    bool setDisparityRange(std::int64_t first, std::int64_t count, std::int64_t factor);
    // Stores the 8-bit images (1 or 3 channels). False for another channel count or a
    // non-positive size.
    bool setImages(const std::uint8_t* left, const std::uint8_t* right, std::int64_t width,
                   std::int64_t height, int channels);
    // Aggregates image rows y0 .. y0 + rows - 1, whose costs (rows of `width` pixels, the image
    // width, count costs each) are `costs`, in place. False when the images or the range are
    // not set or the rows leave the image.
    bool aggregateRows(std::int64_t y0, std::int64_t width, std::int64_t rows,
                       std::uint16_t* costs);

    // Colour weight of a difference j (0 .. 765).
    float colourWeight(int j) const { return colourWeights_[static_cast<std::size_t>(j)]; }

  private:
    double weightedMean(std::int64_t x, std::int64_t r, std::int64_t y0, std::int64_t rows,
                        std::int64_t d, std::int64_t k, const std::vector<std::uint16_t>& in) const;
    int difference(const std::uint8_t* image, std::int64_t a, std::int64_t b) const;

    int windowWidth_;
    int windowHeight_;
    float spatialGamma_;
    float colourGamma_;
    std::vector<float> colourWeights_;
    std::vector<float> distanceWeights_;
    std::int64_t first_ = 0;
    std::int64_t count_ = 0;
    std::int64_t factor_ = 1;
    const std::uint8_t* left_ = nullptr;
    const std::uint8_t* right_ = nullptr;
    std::int64_t imageWidth_ = 0;
    std::int64_t imageHeight_ = 0;
    int channels_ = 0;
};

}  // namespace orb
