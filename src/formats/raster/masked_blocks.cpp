/*
 * Walks the area common to image and mask in square blocks and takes two passes over each. The
 * first pass sums the colours of the valid pixels, the second writes their mean into the others.
 * The sums must be complete before the first write, and no state passes from one block to the
 * next.
 */
#include "formats/raster/masked_blocks.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace orb {

namespace {

// Largest number of colour channels filled.
constexpr int kFilledChannels = 3;

}  // namespace

void fillMaskedBlocks(typed_image<unsigned char>& image, const typed_image<unsigned char>& mask) {
    if (image.empty() || mask.empty() || image.channels <= 0 || mask.channels <= 0) {
        return;
    }
    const size_t width = std::min(image.width, mask.width);
    const size_t height = std::min(image.height, mask.height);
    // Each pixel steps by the image's own channel count: an RGBA tile is four bytes a pixel.
    const size_t step = static_cast<size_t>(image.channels);
    const size_t maskStep = static_cast<size_t>(mask.channels);
    // Also bounds every index into the three-element arrays below. RGBA gives 3, so the byte at
    // offset 3 is never touched; a two-channel image has both channels filled.
    const int filled = std::min(image.channels, kFilledChannels);
    const size_t block = kMaskedFillBlock;
    for (size_t by = 0; by < height; by += block) {
        const size_t yEnd = std::min(height, by + block);
        for (size_t bx = 0; bx < width; bx += block) {
            const size_t xEnd = std::min(width, bx + block);
            // 32 bits are ample: a full block adds at most 256 * 255 = 65280 per channel.
            std::array<std::uint32_t, kFilledChannels> sum{};
            std::uint32_t count = 0;
            for (size_t y = by; y < yEnd; ++y) {
                const unsigned char* pixels = image.row(y);
                const unsigned char* valid = mask.row(y);
                for (size_t x = bx; x < xEnd; ++x) {
                    if (valid[x * maskStep] == 0) {
                        continue;
                    }
                    for (int c = 0; c < filled; ++c) {
                        sum[static_cast<size_t>(c)] += pixels[x * step + static_cast<size_t>(c)];
                    }
                    ++count;
                }
            }
            // Besides leaving the block alone, this keeps the division below from dividing by
            // zero.
            if (count == 0) {
                continue;
            }
            std::array<unsigned char, kFilledChannels> mean{};
            for (int c = 0; c < filled; ++c) {
                // Valid reds of 10 and 11 give 21 / 2 = 10.
                mean[static_cast<size_t>(c)] =
                    static_cast<unsigned char>(sum[static_cast<size_t>(c)] / count);
            }
            for (size_t y = by; y < yEnd; ++y) {
                unsigned char* pixels = image.row(y);
                const unsigned char* valid = mask.row(y);
                for (size_t x = bx; x < xEnd; ++x) {
                    if (valid[x * maskStep] != 0) {
                        continue;
                    }
                    for (int c = 0; c < filled; ++c) {
                        pixels[x * step + static_cast<size_t>(c)] = mean[static_cast<size_t>(c)];
                    }
                }
            }
        }
    }
}

}  // namespace orb
