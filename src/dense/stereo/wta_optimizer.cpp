#include "dense/stereo/wta_optimizer.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "dense/stereo/cost_volume.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

// The smaller of two vectors of unsigned 16-bit lanes, in SSE2 (which lacks the instruction).
inline __m128i wtaMin(__m128i a, __m128i b) {
    return _mm_sub_epi16(a, _mm_subs_epu16(a, b));
}

inline __m128i wtaLoad(const std::uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// First index of the smallest cost in [lo, hi): the smallest value first, eight lanes at a time,
// then the first place that holds it.
std::int64_t wtaFirstMinimum(const std::uint16_t* c, std::int64_t lo, std::int64_t hi) {
    std::int64_t k = lo;
    __m128i lanes = _mm_set1_epi16(-1);
    for (; k + 8 <= hi; k += 8) {
        lanes = wtaMin(lanes, wtaLoad(c + k));
    }
    alignas(16) std::uint16_t lane[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), lanes);
    std::uint16_t smallest = *std::min_element(lane, lane + 8);
    for (; k < hi; ++k) {
        smallest = std::min(smallest, c[k]);
    }
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(smallest));
    for (k = lo; k + 8 <= hi; k += 8) {
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(wtaLoad(c + k), wanted));
        if (mask != 0) {
            return k + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
        }
    }
    while (c[k] != smallest) {
        ++k;
    }
    return k;
}

// For the check: every right column's cheapest cost over one row of the region and the first
// (smallest) disparity index that has it. Index j of region pixel i compares with the right column
// of entry j - i + width - 1; a row's entries are visited pixel by pixel, so for each entry in
// increasing j, and only a strictly smaller cost replaces the one kept. Costs of 65535 leave an
// entry alone, which then never beats a winner. ndisp must be below 65536.
// This is one pixel's visit (the row's pixels in increasing i, the tables first filled with
// 65535 and 0); it returns the smallest of the pixel's costs c[0, ndisp) when ndisp is a multiple
// of 8, else -1.
int wtaPixelDiagonals(const std::uint16_t* c, std::int64_t i, std::int64_t width,
                      std::int64_t ndisp, std::uint16_t* cheapest, std::uint16_t* first) {
    std::uint16_t* kept = cheapest + (width - 1 - i);
    std::uint16_t* at = first + (width - 1 - i);
    const __m128i none = _mm_setzero_si128();
    __m128i lanes = _mm_set1_epi16(-1);
    std::int64_t j = 0;
    __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    for (; j + 8 <= ndisp; j += 8) {
        const __m128i k = wtaLoad(kept + j);
        const __m128i v = wtaLoad(c + j);
        lanes = wtaMin(lanes, v);
        const __m128i over = _mm_subs_epu16(k, v);  // > 0 where c is smaller
        const __m128i stay = _mm_cmpeq_epi16(over, none);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + j), _mm_sub_epi16(k, over));
        const __m128i was = wtaLoad(at + j);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + j),
                         _mm_or_si128(_mm_and_si128(stay, was), _mm_andnot_si128(stay, index)));
        index = _mm_add_epi16(index, _mm_set1_epi16(8));
    }
    const bool whole = j == ndisp;
    for (; j < ndisp; ++j) {
        if (c[j] < kept[j]) {
            kept[j] = c[j];
            at[j] = static_cast<std::uint16_t>(j);
        }
    }
    if (!whole) {
        return -1;
    }
    alignas(16) std::uint16_t lane[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), lanes);
    return *std::min_element(lane, lane + 8);
}

// The first index of `smallest`, which c[0, n) holds (n a multiple of 8).
std::int64_t wtaFirstOf(const std::uint16_t* c, std::int64_t n, std::uint16_t smallest) {
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(smallest));
    std::int64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(wtaLoad(c + k), wanted));
        if (mask != 0) {
            return k + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
        }
    }
    return k;  // not reached: c holds its smallest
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
                             float* outAux, std::vector<std::uint16_t>& scratch) const {
    const std::int64_t rowStart = y * width_;
    const std::uint16_t* row = costs + rowStart * ndisp_;
    // The check over a right column's costs, once per row rather than once per pixel.
    const bool diagonals = crossCheck_ != 0 && ndisp_ < 65536;
    std::uint16_t* cheapest = nullptr;
    std::uint16_t* first = nullptr;
    if (diagonals) {
        // Each pixel's winner as its costs pass through the check's tables (they are then in
        // the cache, and their smallest comes with the pass), then the check once the tables
        // hold the whole row: the winners of wtaFirstMinimum, the tables of wtaRowDiagonals.
        const std::int64_t entries = width_ + ndisp_ - 1;
        scratch.resize(static_cast<size_t>(2 * (width_ + ndisp_) + width_));
        cheapest = scratch.data();
        first = cheapest + width_ + ndisp_;
        std::uint16_t* winners = first + width_ + ndisp_;
        std::fill(cheapest, cheapest + entries, std::uint16_t{65535});
        std::fill(first, first + entries, std::uint16_t{0});
        constexpr std::uint16_t kNone = 65535;  // ndisp is below 65536: no index is 65535 here
        for (std::int64_t i = 0; i < width_; ++i) {
            const std::int64_t X = x0_ + i;
            const std::uint16_t* c = row + i * ndisp_;
            const int smallest = wtaPixelDiagonals(c, i, width_, ndisp_, cheapest, first);
            const std::int64_t lo =
                std::clamp<std::int64_t>(X + 1 - dmin_ - imageWidth_, 0, ndisp_);
            const std::int64_t hi = std::clamp<std::int64_t>(X + 1 - dmin_, 0, ndisp_);
            winners[i] = kNone;
            if (lo >= hi) {
                continue;
            }
            const std::int64_t best =
                lo == 0 && hi == ndisp_ && smallest >= 0
                    ? wtaFirstOf(c, ndisp_, static_cast<std::uint16_t>(smallest))
                    : wtaFirstMinimum(c, lo, hi);
            if (wtaAccepts(c, best, lo, hi, minCurvature_)) {
                winners[i] = static_cast<std::uint16_t>(best);
            }
        }
        for (std::int64_t i = 0; i < width_; ++i) {
            if (winners[i] == kNone) {
                continue;
            }
            const std::int64_t best = winners[i];
            const std::uint16_t* c = row + i * ndisp_;
            const std::int64_t entry = best - i + width_ - 1;
            const std::int64_t winner = cheapest[entry] < c[best] ? first[entry] : best;
            if (std::abs(winner - best) > 1) {
                continue;
            }
            (void)wtaStore(c, best, dmin_, outDisparity + rowStart + i, outAux + rowStart + i);
        }
        return;
    }
    for (std::int64_t i = 0; i < width_; ++i) {
        const std::int64_t X = x0_ + i;
        const std::uint16_t* c = row + i * ndisp_;
        const std::int64_t lo = std::clamp<std::int64_t>(X + 1 - dmin_ - imageWidth_, 0, ndisp_);
        const std::int64_t hi = std::clamp<std::int64_t>(X + 1 - dmin_, 0, ndisp_);
        if (lo >= hi) {
            continue;
        }
        const std::int64_t best = wtaFirstMinimum(c, lo, hi);
        if (!wtaAccepts(c, best, lo, hi, minCurvature_)) {
            continue;
        }
        if (diagonals) {
            const std::int64_t entry = best - i + width_ - 1;
            const std::int64_t winner = cheapest[entry] < c[best] ? first[entry] : best;
            if (std::abs(winner - best) > 1) {
                continue;
            }
        } else if (crossCheck_ != 0) {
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

bool StereoOptWTA::beginRows(std::int64_t x0, std::int64_t y0, std::int64_t dmin,
                             std::int64_t width, std::int64_t height, std::int64_t ndisp) {
    if (!regionInside(x0, y0, width, height) || ndisp < 0) {
        return false;
    }
    x0_ = x0;
    y0_ = y0;
    dmin_ = dmin;
    width_ = width;
    height_ = height;
    ndisp_ = ndisp;
    return true;
}

bool StereoOptWTA::optimize(std::int64_t x0, std::int64_t y0, std::int64_t dmin, std::int64_t width,
                            std::int64_t height, std::int64_t ndisp, const std::uint16_t* costs,
                            float* outDisparity, float* outAux) {
    if (!beginRows(x0, y0, dmin, width, height, ndisp)) {
        return false;
    }
    const int threads = internal::loopThreads();
    std::vector<std::vector<std::uint16_t>> scratch(static_cast<size_t>(std::max(1, threads)));
    internal::parallelForSlots(static_cast<size_t>(height), internal::evenChunk(height, threads),
                               threads, [&](size_t y, int slot) {
                                   selectRow(static_cast<std::int64_t>(y), costs, outDisparity,
                                             outAux, scratch[static_cast<size_t>(slot)]);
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
