/*
 * Averages float rasters down by a whole factor while skipping no-data samples, and grows 8-bit
 * images into their empty pixels. Both functions deal with unusable input first, then let
 * forEachRowBlock split the output rows into blocks. The reduction writes straight into its
 * result. The filling reads the image, writes a scratch copy and copies that back after each pass,
 * so a pass never sees its own output.
 */
#include "image/processing/nodata_fill.h"

#include <cstring>
#include <vector>

#include "image/processing/internal/parallel_row_blocks.h"

namespace orb {

typed_image<float> downscaleByFactorNoData(const typed_image<float>& source, int factor,
                                           float noData) {
    if (source.data == nullptr || factor < 1 || static_cast<size_t>(factor) > source.width ||
        static_cast<size_t>(factor) > source.height) {
        return typed_image<float>();
    }
    const size_t f = static_cast<size_t>(factor);
    const size_t outWidth = source.width / f;
    const size_t outHeight = source.height / f;
    typed_image<float> out(outWidth, outHeight, source.channels);
    // Must come before the cast below, which would turn a negative channel count into a huge
    // size_t.
    if (source.channels <= 0) {
        return out;
    }
    const size_t ch = static_cast<size_t>(source.channels);

    // Offsets of the block's samples from its first one, and of each output element's block from
    // the start of its row band: the inner loop is then lookups and additions only.
    std::vector<size_t> block(f * f);
    // With factor 2, stride 4 and one channel, block becomes {0, 1, 4, 5} and columns {0, 2}. The
    // second output element thus averages samples 2, 3, 6 and 7 of its band.
    for (size_t r = 0; r < f; ++r) {
        for (size_t q = 0; q < f; ++q) {
            block[r * f + q] = r * source.stride + q * ch;
        }
    }
    const size_t rowElements = outWidth * ch;
    std::vector<size_t> columns(rowElements);
    for (size_t x = 0; x < outWidth; ++x) {
        for (size_t c = 0; c < ch; ++c) {
            columns[x * ch + c] = x * f * ch + c;
        }
    }

    forEachRowBlock(outHeight, true, [&](size_t begin, size_t end) {
        for (size_t y = begin; y < end; ++y) {
            const float* band = source.data + y * f * source.stride;
            float* dst = out.row(y);
            for (size_t e = 0; e < rowElements; ++e) {
                const float* first = band + columns[e];
                double sum = 0;
                size_t count = 0;
                for (size_t offset : block) {
                    const float v = first[offset];
                    if (!(v == noData)) {
                        sum += v;
                        ++count;
                    }
                }
                // The count test also avoids 0 / 0, which would give NaN instead of noData. A
                // block of 1, 2, noData, 3 has sum 6 and count 3, so it yields 2.
                dst[e] = count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : noData;
            }
        }
    });
    return out;
}

namespace {

// Emptiness test of one pixel for the channel counts that define it.
inline bool emptyPixel(const unsigned char* p, int channels) {
    switch (channels) {
        case 1:
            return p[0] == 0;
        case 3:
            return p[0] == 0 && p[1] == 0 && p[2] == 0;
        default:  // 4
            return p[3] == 0;
    }
}

}  // namespace

bool fillEmptyPixelsU8(typed_image<unsigned char>& image, int passes) {
    if (image.data == nullptr) {
        return false;
    }
    const int channels = image.channels;
    // Past this point channels is 1, 3 or 4. The default case of emptyPixel and the four-element
    // sums array below both rely on that.
    if (passes <= 0 || (channels != 1 && channels != 3 && channels != 4)) {
        return true;
    }
    const size_t w = image.width;
    const size_t h = image.height;
    const size_t ch = static_cast<size_t>(channels);
    const size_t rowBytes = w * ch;
    imageByteCount(w, h, ch, 1);  // std::bad_alloc for an absurd size
    // Rows are packed here without padding, so scratch is addressed by rowBytes and the image by
    // its own row access.
    std::vector<unsigned char> scratch(rowBytes * h);

    for (int pass = 0; pass < passes; ++pass) {
        forEachRowBlock(h, true, [&](size_t begin, size_t end) {
            for (size_t y = begin; y < end; ++y) {
                unsigned char* dst = scratch.data() + y * rowBytes;
                const size_t yLo = y > 0 ? y - 1 : 0;
                const size_t yHi = y + 1 < h ? y + 1 : h - 1;
                for (size_t x = 0; x < w; ++x) {
                    const unsigned char* p = &image.at(x, y, 0);
                    unsigned char* out = dst + x * ch;
                    if (!emptyPixel(p, channels)) {
                        // Kept pixels must be written too, because the whole scratch image
                        // replaces the old one after the pass.
                        std::memcpy(out, p, ch);
                        continue;
                    }
                    // The border pixels take the part of their neighbourhood inside the image, so
                    // valid pixels at the edge are kept and holes there are closed too.
                    const size_t xLo = x > 0 ? x - 1 : 0;
                    const size_t xHi = x + 1 < w ? x + 1 : w - 1;
                    // The centre is empty, so at most 8 neighbours add up to 8 * 255 = 2040 per
                    // channel, far from overflow.
                    unsigned sums[4] = {0, 0, 0, 0};
                    unsigned count = 0;
                    for (size_t ny = yLo; ny <= yHi; ++ny) {
                        for (size_t nx = xLo; nx <= xHi; ++nx) {
                            const unsigned char* q = &image.at(nx, ny, 0);
                            if (emptyPixel(q, channels)) {
                                continue;
                            }
                            for (size_t c = 0; c < ch; ++c) {
                                sums[c] += q[c];
                            }
                            ++count;
                        }
                    }
                    for (size_t c = 0; c < ch; ++c) {
                        // With 1 or 4 channels the deciding value of each counted neighbour is at
                        // least 1, so its mean is too, and the filled pixel counts as non-empty in
                        // the next pass.
                        out[c] = count > 0 ? static_cast<unsigned char>(sums[c] / count) : 0;
                    }
                }
            }
        });
        // Runs after the row blocks are done, since they still read neighbouring rows of the
        // image.
        for (size_t y = 0; y < h; ++y) {
            std::memcpy(image.row(y), scratch.data() + y * rowBytes, rowBytes);
        }
    }
    return true;
}

}  // namespace orb
