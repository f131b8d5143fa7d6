/*
 * Replaces each cost by the sum over its window, using two passes of one-dimensional running sums.
 * Once setup has fixed the V values per pixel, aggregate runs filterLines along rows, then along
 * columns; each line is copied to scratch, where boxLine slides a sum over it through
 * boxAccumulate. After a line's first sum, a step costs one subtraction and one addition per
 * value, whatever the window size.
 */
#include "dense/stereo/box_aggregation.h"

#include <emmintrin.h>

#include <algorithm>
#include <new>

#include "foundation/cpu_features.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

// acc += v (add) or acc -= v, over n lanes: wrapping, or saturating in the SSE2 form.
template <bool Saturate>
void boxAccumulate(std::uint16_t* acc, const std::uint16_t* v, std::int64_t n, bool add) {
    std::int64_t k = 0;
    if constexpr (Saturate) {
        for (; k + 8 <= n; k += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + k),
                             add ? _mm_adds_epu16(a, b) : _mm_subs_epu16(a, b));
        }
    }
    for (; k < n; ++k) {
        int s = add ? int{acc[k]} + v[k] : int{acc[k]} - v[k];
        if constexpr (Saturate) {
            s = std::clamp(s, 0, 65535);
        }
        // Without Saturate the cast keeps the low 16 bits, so a later subtraction exactly undoes a
        // wrapped addition. A clipped sum cannot be undone, so the saturating form is exact only
        // while sums stay within 65535.
        acc[k] = static_cast<std::uint16_t>(s);
    }
}

// Running box sum of radius r over n vectors of V values in `line` (a copy of the input),
// written to out[i * step]: positions before 0 stand for the first vector, after n - 1 for the
// last.
template <bool Saturate>
void boxLine(const std::uint16_t* line, std::int64_t n, std::int64_t V, std::int64_t r,
             std::uint16_t* acc, std::uint16_t* out, std::int64_t step) {
    const auto at = [&](std::int64_t i) {
        return line + std::clamp<std::int64_t>(i, 0, n - 1) * V;
    };
    std::fill(acc, acc + V, std::uint16_t{0});
    // With values 1, 2, 3 and r = 1 the first sum is 1 + 1 + 2 = 4; the steps below then give 4 -
    // 1 + 3 = 6 and 6 - 1 + 3 = 8.
    for (std::int64_t i = -r; i <= r; ++i) {
        boxAccumulate<Saturate>(acc, at(i), V, true);
    }
    std::copy(acc, acc + V, out);
    for (std::int64_t i = 1; i < n; ++i) {
        // Subtracting first keeps acc from briefly holding 2r + 2 vectors, which could clip even
        // when the finished sums fit.
        boxAccumulate<Saturate>(acc, at(i - 1 - r), V, false);
        boxAccumulate<Saturate>(acc, at(i + r), V, true);
        std::copy(acc, acc + V, out + i * step);
    }
}

}  // namespace

StereoAggrBox::StereoAggrBox(int windowWidth, int windowHeight)
    : StereoAggrBox(windowWidth, windowHeight, cpuFeatures()) {}

StereoAggrBox::StereoAggrBox(int windowWidth, int windowHeight, int features)
    : windowWidth_(windowWidth), windowHeight_(windowHeight), sse2_((features & kCpuSse2) != 0) {}

bool StereoAggrBox::setup(int value, int a, int b) {
    value_ = value;
    const std::int64_t V = std::int64_t{a} * b;
    // Only a change to V <= 0 throws; the sizes are zeroed first so that aggregate refuses
    // afterwards.
    if (V != a_ * b_ && V <= 0) {
        a_ = b_ = 0;
        scratch_.clear();
        throw std::bad_alloc();
    }
    a_ = a;
    b_ = b;
    return true;
}

void StereoAggrBox::filterLines(std::int64_t lines, std::int64_t length, std::int64_t lineStride,
                                std::int64_t step, int window, std::uint16_t* costs) {
    const std::int64_t V = a_ * b_;
    // Windows of 1 or 2 give r = 0 and leave the costs alone; a window of 4 gives r = 1 and sums
    // three positions.
    const std::int64_t r = (window - 1) / 2;
    if (r <= 0) {
        return;
    }
    const int threads = internal::loopThreads();
    scratch_.resize(static_cast<size_t>(std::max(1, threads)));
    internal::parallelForSlots(
        static_cast<size_t>(lines), internal::evenChunk(static_cast<size_t>(lines), threads),
        threads, [&](size_t l, int slot) {
            auto& s = scratch_[static_cast<size_t>(slot)];
            // Holds the copied line plus one vector for the running sum. The copy is needed
            // because the output overwrites values still to be subtracted.
            s.resize(static_cast<size_t>((length + 1) * V));
            std::uint16_t* line = s.data();
            std::uint16_t* acc = line + length * V;
            std::uint16_t* first = costs + static_cast<std::int64_t>(l) * lineStride;
            for (std::int64_t i = 0; i < length; ++i) {
                std::copy(first + i * step, first + i * step + V, line + i * V);
            }
            if (sse2_) {
                boxLine<true>(line, length, V, r, acc, first, step);
            } else {
                boxLine<false>(line, length, V, r, acc, first, step);
            }
        });
}

bool StereoAggrBox::aggregate(std::int64_t width, std::int64_t height, std::uint16_t* costs) {
    const std::int64_t V = a_ * b_;
    if (width <= 0 || height <= 0 || V <= 0) {
        return false;
    }
    // The second pass adds up the row sums, giving the full rectangle. With width 13 and V = 12,
    // rows start 156 values apart and their pixels 12 apart; for columns the two strides swap.
    filterLines(height, width, width * V, V, windowWidth_, costs);   // along rows
    filterLines(width, height, V, width * V, windowHeight_, costs);  // along columns
    return true;
}

}  // namespace orb
