/*
 * Turns two 8-bit images into rows of truncated 16-bit matching costs, count_ values per left
 * pixel. The classes share one clamped loop and differ in the difference they pass to it:
 * StereoCostAD reads samples straight from the borrowed images, while StereoCostRank compares
 * ranks that setImages computed beforehand. Range and images must therefore be set before rows are
 * computed; until then count_ is 0 and nothing is written. Clamping gives border pixels
 * ordinary-looking costs, so markOutOfRange has to run after the costs are written.
 */
#include "dense/stereo/pixel_costs.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/parallel_for.h"

namespace orb {

namespace {

// The costs of one pixel against the clamped right columns; diff(xr) gives the summed channel
// difference of the left pixel and right column xr.
template <class Diff>
void pixelCostsClamped(std::int64_t x, std::int64_t width, std::int64_t first, std::int64_t count,
                       int maxCost, std::uint16_t* out, Diff&& diff) {
    for (std::int64_t k = 0; k < count; ++k) {
        // With x = 5, first = 2 and width 10, k = 0 to 3 give columns 3, 2, 1, 0, and k = 4 gives
        // -1, which is clamped to 0 and repeats the border cost.
        const std::int64_t xr = std::clamp<std::int64_t>(x - first - k, 0, width - 1);
        // The minimum is taken in 64 bits before narrowing. Three squared channels can reach 3 x
        // 255 x 255 = 195075, which would wrap in 16 bits; maxCost is at most 65535, so the cast
        // keeps the value.
        out[k] = static_cast<std::uint16_t>(std::min<std::int64_t>(maxCost, diff(xr)));
    }
}

}  // namespace

void markOutOfRange(std::uint16_t* costs, std::int64_t imageWidth, std::int64_t x0,
                    std::int64_t width, std::int64_t dmin, std::int64_t ndisp) {
    for (std::int64_t i = 0; i < width; ++i) {
        for (std::int64_t k = 0; k < ndisp; ++k) {
            // With x0 = 0, dmin = 2 and i = 3 the column is 1 - k, so k = 0 and 1 stay and k = 2
            // onwards is marked. The upper bound matters for a negative dmin, where the column can
            // pass the right edge.
            const std::int64_t xr = x0 + i - dmin - k;
            if (xr < 0 || xr >= imageWidth) {
                costs[i * ndisp + k] = 65535;
            }
        }
    }
}

StereoCostAD::StereoCostAD(int maxCost) : StereoCostAD(maxCost, false) {}

// The clamp keeps the truncated cost within 16 bits; a negative maxCost becomes 0 and makes every
// cost 0.
StereoCostAD::StereoCostAD(int maxCost, bool squared)
    : maxCost_(std::clamp(maxCost, 0, 65535)), squared_(squared) {}

StereoCostSD::StereoCostSD(int maxCost) : StereoCostAD(maxCost, true) {}

bool StereoCostAD::setDisparityRange(std::int64_t first, std::int64_t count, std::int64_t factor) {
    first_ = first;
    count_ = count;
    factor_ = factor;
    return true;
}

// Keeps just the pointers and checks nothing; computeRow does the checking for each row.
bool StereoCostAD::setImages(const std::uint8_t* left, const std::uint8_t* right,
                             std::int64_t width, std::int64_t height, int channels) {
    left_ = left;
    right_ = right;
    width_ = width;
    height_ = height;
    channels_ = channels;
    return true;
}

bool StereoCostAD::computeRow(std::int64_t y, std::uint16_t* costs) const {
    if ((channels_ != 1 && channels_ != 3) || left_ == nullptr || right_ == nullptr || y < 0 ||
        y >= height_ || count_ <= 0) {
        return true;
    }
    // Rows are packed without padding and channels are interleaved, so the stride is width_ x
    // channels_ samples.
    const std::uint8_t* l = left_ + y * width_ * channels_;
    const std::uint8_t* r = right_ + y * width_ * channels_;
    for (std::int64_t x = 0; x < width_; ++x) {
        pixelCostsClamped(
            x, width_, first_, count_, maxCost_, costs + x * count_, [&](std::int64_t xr) {
                std::int64_t sum = 0;
                for (int c = 0; c < channels_; ++c) {
                    const int d = int{l[x * channels_ + c]} - int{r[xr * channels_ + c]};
                    // Channels are summed before truncation. Samples (10, 20, 30) against (13, 18,
                    // 30) give 3 + 2 + 0 = 5, or 9 + 4 + 0 = 13 when squared.
                    sum += squared_ ? d * d : std::abs(d);
                }
                return sum;
            });
    }
    return true;
}

StereoCostRank::StereoCostRank(int windowWidth, int windowHeight, int maxCost)
    : windowWidth_(std::max(1, windowWidth)),
      windowHeight_(std::max(1, windowHeight)),
      maxCost_(std::clamp(maxCost, 0, 65535)) {}

bool StereoCostRank::setDisparityRange(std::int64_t first, std::int64_t count,
                                       std::int64_t factor) {
    if (factor != 1) {
        return false;
    }
    first_ = first;
    count_ = count;
    return true;
}

void StereoCostRank::rankImage(const std::uint8_t* image, std::vector<std::uint16_t>& out) const {
    // An even window reaches one sample further right and down than left and up: width 5 covers x
    // - 2 to x + 2, width 4 covers x - 1 to x + 2.
    const std::int64_t rx = (windowWidth_ - 1) / 2;
    const std::int64_t ry = (windowHeight_ - 1) / 2;
    const int ch = channels_;
    // Each task writes its own output row and only reads the image, so the rows need no locking.
    internal::parallelForEach(static_cast<size_t>(height_), [&](size_t row) {
        const auto y = static_cast<std::int64_t>(row);
        for (std::int64_t x = 0; x < width_; ++x) {
            // The last two tests matter for even windows. With image width 10 and window width 4,
            // x = 8 passes x < 9, but 8 - 1 + 4 = 11 exceeds 10, so 7 is the last column ranked.
            const bool inside = x >= rx && x < width_ - rx && y >= ry && y < height_ - ry &&
                                x - rx + windowWidth_ <= width_ &&
                                y - ry + windowHeight_ <= height_;
            for (int c = 0; c < ch; ++c) {
                int rank = 0;
                if (inside) {
                    const int centre = image[(y * width_ + x) * ch + c];
                    for (std::int64_t j = y - ry; j < y - ry + windowHeight_; ++j) {
                        for (std::int64_t i = x - rx; i < x - rx + windowWidth_; ++i) {
                            // The comparison is strict, so the centre itself and equal samples add
                            // nothing; a 5 x 5 window gives ranks 0 to 24.
                            rank += image[(j * width_ + i) * ch + c] < centre ? 1 : 0;
                        }
                    }
                }
                out[static_cast<size_t>((y * width_ + x) * ch + c)] =
                    static_cast<std::uint16_t>(rank);
            }
        }
    });
}

bool StereoCostRank::setImages(const std::uint8_t* left, const std::uint8_t* right,
                               std::int64_t width, std::int64_t height, int channels) {
    if ((channels != 1 && channels != 3) || width <= 0 || height <= 0 || left == nullptr ||
        right == nullptr) {
        return false;
    }
    // rankImage takes the size and channels from the members and writes by index, so they are
    // stored and both vectors resized before it runs.
    width_ = width;
    height_ = height;
    channels_ = channels;
    const auto n = static_cast<size_t>(width * height * channels);
    leftRank_.resize(n);
    rightRank_.resize(n);
    rankImage(left, leftRank_);
    rankImage(right, rightRank_);
    return true;
}

// Returns int so that two ranks can be subtracted without wrapping. Coordinates and channel are
// not checked; the caller keeps them inside the images.
int StereoCostRank::rank(bool leftImage, std::int64_t x, std::int64_t y, int c) const {
    const auto& r = leftImage ? leftRank_ : rightRank_;
    return r[static_cast<size_t>((y * width_ + x) * channels_ + c)];
}

bool StereoCostRank::computeRows(std::int64_t y0, std::int64_t rows, std::uint16_t* costs) const {
    // All or nothing: with height 10, y0 = 8 and rows = 3, 3 exceeds 2 and not even the valid rows
    // are written. Subtracting y0 avoids overflow in y0 + rows.
    if (y0 < 0 || rows <= 0 || rows > height_ - y0 || count_ <= 0) {
        return true;
    }
    internal::parallelForEach(static_cast<size_t>(rows), [&](size_t row) {
        const auto r = static_cast<std::int64_t>(row);
        const std::int64_t y = y0 + r;
        // Output is indexed from y0, not from the image top, and each task fills a separate slice
        // of width_ x count_ costs.
        std::uint16_t* out = costs + r * width_ * count_;
        for (std::int64_t x = 0; x < width_; ++x) {
            pixelCostsClamped(x, width_, first_, count_, maxCost_, out + x * count_,
                              [&](std::int64_t xr) {
                                  std::int64_t sum = 0;
                                  for (int c = 0; c < channels_; ++c) {
                                      sum += std::abs(rank(true, x, y, c) - rank(false, xr, y, c));
                                  }
                                  return sum;
                              });
        }
    });
    return true;
}

}  // namespace orb
