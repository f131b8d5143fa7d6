/*
 * Smooths a block of matching costs in place, replacing each cost by a mean weighted by colour
 * likeness in both images. The constructor tabulates the weights; setDisparityRange and setImages
 * record what to work on, and both must precede aggregateRows. That call snapshots the costs, then
 * fills rows in parallel through weightedMean, which only reads the snapshot, the weight table and
 * the borrowed images.
 */
#include "dense/stereo/asw_aggregation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/parallel_for.h"

namespace orb {

StereoAggrASW::StereoAggrASW(int windowWidth, int windowHeight, float spatialGamma,
                             float colourGamma)
    : windowWidth_(std::max(1, windowWidth)),
      windowHeight_(std::max(1, windowHeight)),
      spatialGamma_(spatialGamma),
      colourGamma_(colourGamma),
      colourWeights_(768) {
    // Summed differences reach at most 3 x 255 = 765, so the 768 entries cover both channel counts
    // and lookups need no bounds check.
    for (int j = 0; j < 768; ++j) {
        colourWeights_[static_cast<size_t>(j)] =
            static_cast<float>(std::exp(-j / static_cast<double>(colourGamma)));
    }
    const int rx = (windowWidth_ - 1) / 2;
    const int ry = (windowHeight_ - 1) / 2;
    // The size is rounded up to a multiple of 4: a 3 x 3 window has 9 weights in 12 entries, the
    // last three staying 0.
    distanceWeights_.resize(static_cast<size_t>((windowWidth_ * windowHeight_ + 3) / 4 * 4));
    size_t at = 0;
    // Offsets start at -rx and run for the full width, so an even window leans to the positive
    // side: width 4 gives rx = 1 and offsets -1 to 2.
    for (int i = -rx; i <= -rx + windowWidth_ - 1; ++i) {
        for (int j = -ry; j <= -ry + windowHeight_ - 1; ++j) {
            distanceWeights_[at++] =
                std::exp(-std::sqrt(static_cast<float>(i * i + j * j)) / spatialGamma);
        }
    }
}

bool StereoAggrASW::setDisparityRange(std::int64_t first, std::int64_t count, std::int64_t factor) {
    first_ = first;
    count_ = count;
    factor_ = factor;
    return true;
}

bool StereoAggrASW::setImages(const std::uint8_t* left, const std::uint8_t* right,
                              std::int64_t width, std::int64_t height, int channels) {
    // A refused call keeps the earlier images. Null pointers pass here and are caught by
    // aggregateRows.
    if ((channels != 1 && channels != 3) || width <= 0 || height <= 0) {
        return false;
    }
    left_ = left;
    right_ = right;
    imageWidth_ = width;
    imageHeight_ = height;
    channels_ = channels;
    return true;
}

int StereoAggrASW::difference(const std::uint8_t* image, std::int64_t a, std::int64_t b) const {
    int sum = 0;
    for (int c = 0; c < channels_; ++c) {
        sum += std::abs(int{image[a * channels_ + c]} - int{image[b * channels_ + c]});
    }
    return sum;
}

double StereoAggrASW::weightedMean(std::int64_t x, std::int64_t r, std::int64_t y0,
                                   std::int64_t rows, std::int64_t d, std::int64_t k,
                                   const std::vector<std::uint16_t>& in) const {
    const std::int64_t rx = (windowWidth_ - 1) / 2;
    const std::int64_t ry = (windowHeight_ - 1) / 2;
    const std::int64_t W = imageWidth_;
    const std::int64_t y = y0 + r;
    double num = 0.0;
    double den = 0.0;
    for (std::int64_t j = -ry; j <= -ry + windowHeight_ - 1; ++j) {
        const std::int64_t rr = r + j;
        if (rr < 0 || rr >= rows || y + j < 0 || y + j >= imageHeight_) {
            continue;
        }
        for (std::int64_t i = -rx; i <= -rx + windowWidth_ - 1; ++i) {
            const std::int64_t xl = x + i;
            // The right window is the left one shifted by d, and a position counts only if it lies
            // inside both images.
            const std::int64_t xr = x - d + i;
            if (xl < 0 || xl >= W || xr < 0 || xr >= W) {
                continue;
            }
            const float wl =
                colourWeights_[static_cast<size_t>(difference(left_, (y + j) * W + xl, y * W + x))];
            const float wr = colourWeights_[static_cast<size_t>(
                difference(right_, (y + j) * W + xr, y * W + x - d))];
            const double w = static_cast<double>(wl * wr);
            num += w * in[static_cast<size_t>((rr * W + xl) * count_ + k)];
            den += w;
        }
    }
    return num / den;
}

bool StereoAggrASW::aggregateRows(std::int64_t y0, std::int64_t width, std::int64_t rows,
                                  std::uint16_t* costs) {
    if (left_ == nullptr || right_ == nullptr || count_ <= 0 || width != imageWidth_ || y0 < 0 ||
        rows <= 0 || rows > imageHeight_ - y0) {
        return false;
    }
    const std::int64_t W = imageWidth_;
    // Neighbours still need the unaggregated costs after out has been overwritten, possibly by
    // another row's worker, so weightedMean reads this copy.
    const std::vector<std::uint16_t> in(costs, costs + rows * W * count_);
    internal::parallelForEach(static_cast<size_t>(rows), [&](size_t row) {
        const auto r = static_cast<std::int64_t>(row);
        for (std::int64_t x = 0; x < W; ++x) {
            std::uint16_t* out = costs + (r * W + x) * count_;
            for (std::int64_t k = 0; k < count_; ++k) {
                const std::int64_t d = first_ + k;
                // x - d must fall in [0, W). With W = 8, d = 3 leaves x = 3 to 7 and d = -2 leaves
                // x = 0 to 5.
                if (x < std::max<std::int64_t>(0, d) || x >= std::min(W, W + d)) {
                    out[k] = 65535;
                    continue;
                }
                // The centre always takes part with weight 1, so the mean is defined.
                const double mean = weightedMean(x, r, y0, rows, d, k, in);
                // The cast drops the fraction, and means above 257 hit the limit, since 255 x 257
                // = 65535.
                out[k] = static_cast<std::uint16_t>(std::clamp(255.0 * mean, 0.0, 65535.0));
            }
        }
    });
    return true;
}

}  // namespace orb
