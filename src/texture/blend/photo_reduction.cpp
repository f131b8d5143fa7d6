/*
 * Shrinks images by a whole-number factor, averaging square blocks of pixels per channel, and
 * reduces a calibration by the same factor. Both image overloads share one template and differ
 * only in the type that accumulates the sums. Image and calibration sizes round up through the
 * same helper, so equal sizes going in give equal target sizes.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include "texture/blend/texture_renderer.h"

namespace orb {

namespace {

// Adding the remainder test instead of computing n + d - 1 keeps large n from wrapping; d must be
// nonzero, which the callers' early returns for factors up to 1 ensure.
std::uint64_t ceilDiv(std::uint64_t n, std::uint64_t d) {
    return n / d + (n % d != 0 ? 1 : 0);
}

// Block means over whole rows of blocks: sums per output element in Sum, then the division (8-bit
// truncates toward zero, float divides in double and rounds once).
template <class T, class Sum>
typed_image<T> blockMeans(const typed_image<T>& in, int factor) {
    if (in.empty() || factor <= 1) {
        return in;
    }
    const std::size_t d = static_cast<std::size_t>(factor);
    const std::size_t w = in.width, h = in.height;
    const std::size_t ch = static_cast<std::size_t>(std::max(0, in.channels));
    typed_image<T> out(ceilDiv(w, d), ceilDiv(h, d), in.channels);
    out.R = in.R, out.G = in.G, out.B = in.B, out.A = in.A, out.I = in.I, out.Z = in.Z;
    // One output row of accumulators is reused for each row of blocks, so it must be cleared every
    // time.
    std::vector<Sum> sums(out.width * ch);
    for (std::size_t oy = 0; oy < out.height; ++oy) {
        std::fill(sums.begin(), sums.end(), Sum{0});
        const std::size_t y0 = oy * d, y1 = std::min(h, y0 + d);
        for (std::size_t y = y0; y < y1; ++y) {
            const T* row = in.row(y);
            for (std::size_t x = 0; x < w; ++x) {
                Sum* s = &sums[(x / d) * ch];
                for (std::size_t c = 0; c < ch; ++c) {
                    s[c] += static_cast<Sum>(row[x * ch + c]);
                }
            }
        }
        T* outRow = out.row(oy);
        for (std::size_t ox = 0; ox < out.width; ++ox) {
            // Blocks at the right and bottom edges may be partial, so the divisor counts only
            // pixels really summed: width 10 with factor 4 gives 3 columns, the last covering x 8
            // and 9.
            const std::size_t x0 = ox * d, x1 = std::min(w, x0 + d);
            const Sum count = static_cast<Sum>((x1 - x0) * (y1 - y0));
            for (std::size_t c = 0; c < ch; ++c) {
                outRow[ox * ch + c] = static_cast<T>(sums[ox * ch + c] / count);
            }
        }
    }
    return out;
}

}  // namespace

Calibration reduceCalibration(const Calibration& calibration, int d) {
    if (d <= 1) {
        return calibration;
    }
    return reducedCalibration(calibration, static_cast<double>(d),
                              ceilDiv(calibration.width, static_cast<std::uint64_t>(d)),
                              ceilDiv(calibration.height, static_cast<std::uint64_t>(d)));
}

typed_image<unsigned char> reduceByBlocks(const typed_image<unsigned char>& image, int d) {
    return blockMeans<unsigned char, std::uint64_t>(image, d);
}

typed_image<float> reduceByBlocks(const typed_image<float>& image, int d) {
    return blockMeans<float, double>(image, d);
}

}  // namespace orb
