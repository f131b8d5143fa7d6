#include "dense/stereo/wta_optimizer.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "dense/stereo/cost_volume.h"
#include "foundation/internal/parallel_for.h"

namespace orb {

namespace {

// First index of the smallest cost in [lo, hi).
std::int64_t wtaFirstMinimum(const std::uint16_t* c, std::int64_t lo, std::int64_t hi) {
    std::int64_t best = lo;
    for (std::int64_t k = lo + 1; k < hi; ++k) {
        if (c[k] < c[best]) {
            best = k;
        }
    }
    return best;
}

// Border and curvature tests of a winner; true when it may be written.
bool wtaAccepts(const std::uint16_t* c, std::int64_t best, std::int64_t lo, std::int64_t hi,
                int minCurvature) {
    if (best == lo || best == hi - 1) {
        return false;
    }
    const int curvature = int{c[best - 1]} + int{c[best + 1]} - 2 * int{c[best]};
    return curvature >= minCurvature;
}

// Write test and stores of an accepted winner; true when written.
bool wtaStore(const std::uint16_t* c, std::int64_t best, std::int64_t dmin, float* disparity,
              float* aux) {
    const float cost = static_cast<float>(c[best]);
    if (cost >= *aux) {
        return false;
    }
    const float a = static_cast<float>(c[best - 1]) - cost;
    const float b = static_cast<float>(c[best + 1]) - cost;
    *aux = cost;
    *disparity = (static_cast<float>(best) + wtaSubpixelOffset(a, b)) + static_cast<float>(dmin);
    return true;
}

}  // namespace

float wtaSubpixelOffset(float a, float b) {
    if (!(static_cast<double>(a) + static_cast<double>(b) > 0.01)) {
        return 0.0f;
    }
    if (b > a) {
        const float r = a / b;
        return (r * r + r) * 0.25f - 0.5f;
    }
    const float r = b / a;
    return 0.5f - (r * r + r) * 0.25f;
}

StereoOptWTA::StereoOptWTA(int minCurvature, int crossCheck)
    : minCurvature_(minCurvature), crossCheck_(crossCheck) {}

bool StereoOptWTA::prepare8u(const std::uint8_t*, const std::uint8_t*, std::int64_t width,
                             std::int64_t height, std::int32_t channels) {
    imageWidth_ = width;
    imageHeight_ = height;
    channels_ = channels;
    return true;
}

bool StereoOptWTA::prepareFloat(const float*, const float*, std::int64_t width, std::int64_t height,
                                std::int32_t channels) {
    imageWidth_ = width;
    imageHeight_ = height;
    channels_ = channels;
    return true;
}

bool StereoOptWTA::regionInside(std::int64_t x0, std::int64_t y0, std::int64_t width,
                                std::int64_t height) const {
    return imageWidth_ > 0 && x0 >= 0 && y0 >= 0 && width >= 0 && height >= 0 &&
           width <= imageWidth_ - x0 && height <= imageHeight_ - y0;
}

void StereoOptWTA::selectRow(std::int64_t y, const std::uint16_t* costs, float* outDisparity,
                             float* outAux) const {
    const std::int64_t rowStart = y * width_;
    for (std::int64_t i = 0; i < width_; ++i) {
        const std::int64_t X = x0_ + i;
        const std::uint16_t* c = costs + (rowStart + i) * ndisp_;
        const std::int64_t lo = std::clamp<std::int64_t>(X + 1 - dmin_ - imageWidth_, 0, ndisp_);
        const std::int64_t hi = std::clamp<std::int64_t>(X + 1 - dmin_, 0, ndisp_);
        if (lo >= hi) {
            continue;
        }
        const std::int64_t best = wtaFirstMinimum(c, lo, hi);
        if (!wtaAccepts(c, best, lo, hi, minCurvature_)) {
            continue;
        }
        if (crossCheck_ != 0) {
            // Region pixels X' = X + (j - best) compare with the same right column at index j.
            const std::int64_t jLo = std::clamp<std::int64_t>(x0_ + best - X, 0, ndisp_);
            const std::int64_t jHi = std::clamp<std::int64_t>(x0_ + width_ + best - X, 0, ndisp_);
            std::int64_t winner = best;
            std::uint16_t smallest = c[best];
            for (std::int64_t j = jLo; j < jHi; ++j) {
                const std::int64_t other = i + (j - best);
                const std::uint16_t v = costs[(rowStart + other) * ndisp_ + j];
                if (v < smallest) {
                    smallest = v;
                    winner = j;
                }
            }
            if (std::abs(winner - best) > 1) {
                continue;
            }
        }
        (void)wtaStore(c, best, dmin_, outDisparity + rowStart + i, outAux + rowStart + i);
    }
}

bool StereoOptWTA::optimize(std::int64_t x0, std::int64_t y0, std::int64_t dmin, std::int64_t width,
                            std::int64_t height, std::int64_t ndisp, const std::uint16_t* costs,
                            float* outDisparity, float* outAux) {
    if (!regionInside(x0, y0, width, height) || ndisp < 0) {
        return false;
    }
    x0_ = x0;
    y0_ = y0;
    dmin_ = dmin;
    width_ = width;
    height_ = height;
    ndisp_ = ndisp;
    internal::parallelForEach(static_cast<size_t>(height), [&](size_t y) {
        selectRow(static_cast<std::int64_t>(y), costs, outDisparity, outAux);
    });
    return true;
}

bool StereoOptWTA::optimizeRanged(StereoCostVolume& volume, float* outDisparity, float* outAux) {
    if (!regionInside(volume.x0, volume.y0, volume.width, volume.height)) {
        return false;
    }
    const std::int64_t W = imageWidth_;
    const std::int64_t width = volume.width;
    const auto none = std::numeric_limits<std::int32_t>::max();
    const int threads = internal::loopThreads();
    std::vector<std::vector<std::int32_t>> scratch(static_cast<size_t>(std::max(1, threads)));
    internal::parallelForSlots(
        static_cast<size_t>(volume.height), internal::evenChunk(volume.height, threads), threads,
        [&](size_t row, int slot) {
            auto& s = scratch[static_cast<size_t>(slot)];
            s.assign(static_cast<size_t>(3 * W), none);
            std::int32_t* chosen = s.data();
            std::int32_t* rightDisp = chosen + W;
            std::int32_t* rightCost = rightDisp + W;
            const auto y = static_cast<std::int64_t>(row);
            for (std::int64_t i = 0; i < width; ++i) {
                const std::int64_t X = volume.x0 + i;
                const std::int64_t m = volume.dmin(i, y);
                const std::int64_t n = volume.ndisp(i, y);
                const std::uint16_t* c = volume.costs(i, y);
                const std::int64_t lo = std::clamp<std::int64_t>(X - m - W + 1, 0, n);
                const std::int64_t hi = std::min(n, std::max<std::int64_t>(0, X - m + 1));
                if (lo >= hi) {
                    continue;
                }
                std::int64_t best = lo;
                for (std::int64_t k = lo; k < hi; ++k) {
                    if (c[k] < c[best]) {
                        best = k;
                    }
                    const std::int64_t R = X - (m + k);
                    if (c[k] < rightCost[R]) {
                        rightCost[R] = c[k];
                        rightDisp[R] = static_cast<std::int32_t>(m + k);
                    }
                }
                if (!wtaAccepts(c, best, lo, hi, minCurvature_)) {
                    continue;
                }
                const std::int64_t at = y * width + i;
                if (wtaStore(c, best, m, outDisparity + at, outAux + at)) {
                    chosen[i] = static_cast<std::int32_t>(m + best);
                }
            }
            if (crossCheck_ == 0) {
                return;
            }
            for (std::int64_t i = 0; i < width; ++i) {
                if (chosen[i] == none) {
                    continue;
                }
                const std::int64_t d = chosen[i];
                const std::int64_t R = volume.x0 + i - d;
                if (std::abs(std::int64_t{rightDisp[R]} - d) > 1) {
                    outDisparity[y * width + i] = kStereoInvalid;
                    outAux[y * width + i] = kStereoInvalid;
                }
            }
        });
    return true;
}

void StereoOptWTA::selectRowInt(const std::uint16_t* costRow, std::int32_t* outIndex,
                                std::int32_t* outCurvature) const {
    for (std::int64_t i = 0; i < width_; ++i) {
        outIndex[i] = 0;
        outCurvature[i] = 0;
        const std::int64_t X = x0_ + i;
        const std::uint16_t* c = costRow + i * ndisp_;
        const std::int64_t lo = std::clamp<std::int64_t>(X + 1 - dmin_ - imageWidth_, 0, ndisp_);
        const std::int64_t hi = std::clamp<std::int64_t>(X + 1 - dmin_, 0, ndisp_);
        if (hi - lo < 2) {
            continue;
        }
        const std::int64_t best = wtaFirstMinimum(c, lo, hi);
        if (best == lo || best == hi - 1) {
            continue;
        }
        const int curvature = int{c[best - 1]} + int{c[best + 1]} - 2 * int{c[best]};
        outCurvature[i] = curvature;
        if (curvature < minCurvature_) {
            continue;
        }
        if (crossCheck_ != 0) {
            // Region pixels i - m at index best - m and i + m at index best + m share the right
            // column of (i, best).
            bool cheaper = false;
            for (std::int64_t m = 1; m < std::min<std::int64_t>(best, i) && !cheaper; ++m) {
                cheaper = costRow[(i - m) * ndisp_ + best - m] < c[best];
            }
            for (std::int64_t m = 1; m < std::min(ndisp_ - best, width_ - i) && !cheaper; ++m) {
                cheaper = costRow[(i + m) * ndisp_ + best + m] < c[best];
            }
            if (cheaper) {
                continue;
            }
        }
        outIndex[i] = static_cast<std::int32_t>(best);
    }
}

}  // namespace orb
