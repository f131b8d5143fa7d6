/*
 * Learns from a prior disparity which left and right samples go together and prices disparities by
 * that. calibrate counts sample pairs, turns the counts into log terms with miSmooth run before
 * and after the logarithm, and swaps the finished table in; computeRows then only looks values up
 * through tableCost. The table does not depend on the disparity range, so setDisparityRange and
 * calibrate may come in either order, but computeRows writes nothing until both have succeeded
 * with a positive count.
 */
#include "dense/stereo/mutual_information_cost.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/parallel_for.h"
#include "image/processing/separable_filter.h"

namespace orb {

namespace {

constexpr int kMiLevels = 256;

// Seven Gaussian taps of sigma 3, summing to 1.
std::vector<float> miKernel() {
    std::vector<float> k(7);
    float sum = 0.0f;
    for (int e = -3; e <= 3; ++e) {
        // The divisor 18 is 2 x 3 x 3, so before normalising the centre tap is 1 and the outer
        // taps are exp(-0.5), about 0.61.
        k[static_cast<size_t>(e + 3)] = std::exp(static_cast<float>(-e * e) / 18.0f);
        sum += k[static_cast<size_t>(e + 3)];
    }
    for (float& v : k) {
        v /= sum;
    }
    return k;
}

// Smooths a 256 x 256 plane in both directions and two 256-sample rows in place.
void miSmooth(std::vector<float>& joint, std::vector<float>& left, std::vector<float>& right,
              const std::vector<float>& kernel) {
    (void)separableFilterSerial(joint.data(), kMiLevels, joint.data(), kMiLevels, kMiLevels,
                                kMiLevels, 1, kernel.data(), 7, kernel.data(), 7, 0);
    // The marginals get the same taps as the joint plane, so the three stay comparable when
    // calibrate subtracts them.
    convolveRow(left.data(), left.data(), kMiLevels, kernel.data(), 7);
    convolveRow(right.data(), right.data(), kMiLevels, kernel.data(), 7);
}

}  // namespace

// The upper bound lets computeRows narrow its truncated sum to 16 bits without wrapping.
StereoCostMI::StereoCostMI(int maxCost) : maxCost_(std::clamp(maxCost, 0, 65535)) {}

bool StereoCostMI::setDisparityRange(std::int64_t first, std::int64_t count, std::int64_t factor) {
    if (factor != 1) {
        return false;
    }
    first_ = first;
    count_ = count;
    return true;
}

bool StereoCostMI::calibrate(const std::uint8_t* left, const std::uint8_t* right,
                             const float* prior, std::int64_t width, std::int64_t height,
                             int channels) {
    if ((channels != 1 && channels != 3) || width <= 0 || height <= 0 || left == nullptr ||
        right == nullptr || prior == nullptr) {
        return false;
    }
    const size_t plane = kMiLevels * kMiLevels;
    std::vector<float> hist(plane * static_cast<size_t>(channels), 0.0f);
    double n = 0.0;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const float p = prior[y * width + x];
            // The magnitude limit also keeps llround within the 64-bit range; beyond that its
            // result would be unspecified.
            if (!std::isfinite(p) || p == std::numeric_limits<float>::max() ||
                std::fabs(p) > 1e15f) {
                continue;
            }
            const std::int64_t xr = x - static_cast<std::int64_t>(std::llround(p));
            if (xr < 0 || xr >= width) {
                continue;
            }
            for (int c = 0; c < channels; ++c) {
                const int a = left[(y * width + x) * channels + c];
                const int b = right[(y * width + xr) * channels + c];
                // Within a channel's plane the left sample picks the row and the right one the
                // column: a = 64, b = 191 lands at 64 x 256 + 191 = 16575. tableCost and the
                // marginal loops rely on this layout.
                hist[static_cast<size_t>(c) * plane + static_cast<size_t>(a * kMiLevels + b)] +=
                    1.0f;
            }
            n += 1.0;
        }
    }
    if (n == 0.0) {
        return false;
    }
    const std::vector<float> kernel = miKernel();
    // A floor of a tenth of one sample's share keeps the logarithm finite for pairs that never
    // occurred. It also fixes the range lo .. hi used for scaling; n is at least 1 here, so hi is
    // above lo.
    const double eps = 0.1 / n;
    const double lo = std::log(eps) / n;
    const double hi = -std::log(eps) / n;
    // Each channel gets an equal share of the maximum: 255 over 3 channels gives q = 85, entries
    // up to 84 and a sum of at most 252.
    const int q = maxCost_ / channels;
    std::vector<std::uint16_t> table(plane * static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        std::vector<float> joint(hist.begin() + static_cast<std::ptrdiff_t>(c * plane),
                                 hist.begin() + static_cast<std::ptrdiff_t>((c + 1) * plane));
        std::vector<float> pl(kMiLevels, 0.0f);
        std::vector<float> pr(kMiLevels, 0.0f);
        for (size_t i = 0; i < plane; ++i) {
            joint[i] = static_cast<float>(joint[i] / n);
            pl[i / kMiLevels] += joint[i];
            pr[i % kMiLevels] += joint[i];
        }
        miSmooth(joint, pl, pr, kernel);
        const auto entropy = [&](float v) {
            return static_cast<float>(-std::log(std::max(eps, static_cast<double>(v))) / n);
        };
        std::transform(joint.begin(), joint.end(), joint.begin(), entropy);
        std::transform(pl.begin(), pl.end(), pl.begin(), entropy);
        std::transform(pr.begin(), pr.end(), pr.begin(), entropy);
        miSmooth(joint, pl, pr, kernel);
        for (size_t i = 0; i < plane; ++i) {
            const double m = static_cast<double>(joint[i]) - pl[i / kMiLevels] - pr[i % kMiLevels];
            // The 1 / n in the terms also sits in lo and hi, so it cancels here. Frequent pairs
            // have a low m and a low cost; m = 0 falls midway, at 127 for q = 255.
            const double scaled = (std::min(hi, std::max(lo, m)) - lo) * (q - 1) / (hi - lo);
            table[static_cast<size_t>(c) * plane + i] =
                static_cast<std::uint16_t>(std::clamp(std::trunc(scaled), 0.0, 65535.0));
        }
    }
    // State changes only from here on, after the last failing return, so a refused calibration
    // leaves the previous one usable.
    table_.swap(table);
    width_ = width;
    height_ = height;
    channels_ = channels;
    left_ = left;
    right_ = right;
    return true;
}

int StereoCostMI::tableCost(int c, int a, int b) const {
    return table_[static_cast<size_t>((c * kMiLevels + a) * kMiLevels + b)];
}

bool StereoCostMI::computeRows(std::int64_t x0, std::int64_t y0, std::int64_t width,
                               std::int64_t rows, std::uint16_t* costs) const {
    // Comparing against width_ - x0 rather than adding x0 + width avoids overflow for huge
    // arguments.
    if (table_.empty() || x0 < 0 || y0 < 0 || width <= 0 || rows <= 0 || width > width_ - x0 ||
        rows > height_ - y0 || count_ <= 0) {
        return true;
    }
    // Each row writes its own slice of costs and only reads the members, so the rows need no
    // locking.
    internal::parallelForEach(static_cast<size_t>(rows), [&](size_t row) {
        const auto r = static_cast<std::int64_t>(row);
        const std::int64_t y = y0 + r;
        for (std::int64_t x = x0; x < x0 + width; ++x) {
            std::uint16_t* out = costs + (r * width + (x - x0)) * count_;
            // lo and hi bound the indices whose right column lies in 0 .. width_ - 1. For x = 1,
            // first_ = 0, width_ = 64 and count_ = 5 they are 0 and 2, so only indices 0 and 1 are
            // written.
            const std::int64_t lo = std::clamp<std::int64_t>(x - first_ - width_ + 1, 0, count_);
            const std::int64_t hi = std::clamp<std::int64_t>(x - first_ + 1, 0, count_);
            for (std::int64_t k = lo; k < hi; ++k) {
                const std::int64_t xr = x - first_ - k;
                int sum = 0;
                for (int c = 0; c < channels_; ++c) {
                    sum += tableCost(c, left_[(y * width_ + x) * channels_ + c],
                                     right_[(y * width_ + xr) * channels_ + c]);
                }
                out[k] = static_cast<std::uint16_t>(std::min(maxCost_, sum));
            }
        }
    });
    return true;
}

}  // namespace orb
