/*
 * Rescales brightness, averages samples and converts between linear values and 8-bit display
 * values for images of several element types. The public overloads are thin: typed ones call one
 * shared template, and the Image ones pick the element type from the data type tag first.
 * Brightness changes and stretching work in place and on the calling thread, and both store
 * through the same clamping helper. The two conversions build a small lookup table, allocate a new
 * image, and fill it row by row through a helper that may spread the rows over several threads.
 * Alpha is recognised in one place and treated separately in each operation.
 */
#include "image/processing/tone.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "foundation/block_pool.h"

namespace orb {

namespace {

// Entries of the display table of toneMapToU8.
constexpr int kDisplayTableSize = 512;
// Display gamma exponent 1/2.2 as the single-precision constant the table is built with.
constexpr float kDisplayExponent = 1.0f / 2.2f;
// Linearisation exponent 2.2 as a single-precision constant.
constexpr float kLinearExponent = 2.2f;
// Entries of the linearisation table (one per 8-bit value).
constexpr int kLinearTableSize = 256;
// Largest 8-bit sample.
constexpr float kU8Max = 255.0f;

// The largest value an element type holds (finite for the floating types).
template <class T>
constexpr double typeMaximum() {
    // A double holds every integer up to 32 bits exactly, so comparing a product with this limit
    // is exact for the integer types used here.
    return static_cast<double>(std::numeric_limits<T>::max());
}

// Stores a non-negative product with the upper clamp of its type (and 0 for NaN or a negative
// product of the integer types, which a non-negative factor never gives).
template <class T>
T storeScaled(double p) {
    // For unsigned char, 200 × 1.5 = 300 is stored as 255, and 33 × 1.5 = 49.5 is stored as 49.
    if constexpr (std::is_integral_v<T>) {
        // The clamp has to come before the cast, because converting an out-of-range floating value
        // to an integer type is undefined in C++.
        if (p > typeMaximum<T>()) {
            return std::numeric_limits<T>::max();
        }
        return p > 0.0 ? static_cast<T>(p) : T(0);
    } else {
        // For float this turns a product such as 1e39 into the largest finite float; for double
        // only an infinite product exceeds the limit. NaN fails the comparison and is stored as
        // NaN, and a negative product keeps its sign.
        if (p > typeMaximum<T>()) {
            return std::numeric_limits<T>::max();
        }
        return static_cast<T>(p);
    }
}

// Gives -1 when the A role is negative or names a channel the image does not have. No channel
// index equals -1, so callers then treat every channel as colour without a separate test.
template <class T>
int32_t alphaIndex(const typed_image<T>& image) {
    return image.A >= 0 && image.A < image.channels ? image.A : -1;
}

// Carries the channel roles over to a new image, replacing a role that does not fit by -1. The
// limit is the channel count of the target, so the target must already have its final size; an A
// role of 3 on a 3-channel target becomes -1.
template <class S, class D>
void copyValidRoles(const typed_image<S>& from, typed_image<D>& to) {
    auto valid = [&](int32_t role) { return role >= 0 && role < to.channels ? role : -1; };
    to.R = valid(from.R);
    to.G = valid(from.G);
    to.B = valid(from.B);
    to.A = valid(from.A);
    to.I = valid(from.I);
    to.Z = valid(from.Z);
}

// Applies f(sample) to every colour sample (alpha skipped).
template <class T, class F>
void forColourSamples(typed_image<T>& image, F f) {
    const int32_t alpha = alphaIndex(image);
    const size_t ch = static_cast<size_t>(image.channels);
    for (size_t y = 0; y < image.height; ++y) {
        // The pointer is fetched anew for each row, so padding between rows is never read or
        // changed.
        T* row = image.row(y);
        for (size_t x = 0; x < image.width; ++x) {
            for (size_t c = 0; c < ch; ++c) {
                if (static_cast<int32_t>(c) != alpha) {
                    T& s = row[x * ch + c];
                    s = f(s);
                }
            }
        }
    }
}

// Scales in double, which represents every 32-bit integer sample exactly. A factor of exactly 1
// returns before any sample is touched.
template <class T>
void adjust(typed_image<T>& image, double factor) {
    if (image.empty() || factor == 1.0) {
        return;
    }
    forColourSamples(image, [factor](T s) { return storeScaled<T>(double(s) * factor); });
}

// Works in two passes: find the largest sample, then scale by the type's maximum over it. With a
// largest unsigned char sample of 51 the factor is 255 / 51 = 5, so a sample of 20 becomes 100.
template <class T>
void stretch(typed_image<T>& image) {
    if (image.empty()) {
        return;
    }
    const size_t n = image.width * static_cast<size_t>(image.channels);
    double top = 0.0;
    // The search covers alpha although the scaling skips it. An 8-bit image with an alpha sample
    // of 255 therefore gets a factor of 1 and stays unchanged.
    for (size_t y = 0; y < image.height; ++y) {
        const T* row = image.row(y);
        for (size_t i = 0; i < n; ++i) {
            if (double(row[i]) > top) {
                top = double(row[i]);
            }
        }
    }
    // The maximum starts at 0, so it is also 0 when all samples are negative or NaN. Returning
    // here keeps the division below from having a zero divisor.
    if (top == 0.0) {
        return;
    }
    const double factor = typeMaximum<T>() / top;
    // Only double images can fail this test: integer maxima are at least 1 here, and the largest
    // float divided by the smallest positive one still fits in a double.
    if (std::isfinite(factor)) {
        adjust(image, factor);
        return;
    }
    // The type's maximum over a largest sample below 1 overflows a double: scale each sample
    // by its ratio to the largest one instead, so zeros stay zeros instead of 0 × ∞ = NaN.
    forColourSamples(image,
                     [top](T s) { return storeScaled<T>(double(s) / top * typeMaximum<T>()); });
}

// Sums in double over the selected pixels and counts samples, not pixels: three colour channels
// add three to the count for each pixel.
template <class T>
double mean(const typed_image<T>& image, const typed_image<unsigned char>& mask) {
    // This comes before the mask check, so an image without pixels gives 0 whatever the size of
    // the mask.
    if (image.empty()) {
        return 0.0;
    }
    const bool masked = !mask.empty();
    if (masked && (mask.width != image.width || mask.height != image.height)) {
        throw std::invalid_argument("Mask size differs from the image size");
    }
    const int32_t alpha = alphaIndex(image);
    const size_t ch = static_cast<size_t>(image.channels);
    double sum = 0.0;
    size_t count = 0;
    for (size_t y = 0; y < image.height; ++y) {
        const T* row = image.row(y);
        const unsigned char* m = masked ? mask.row(y) : nullptr;
        for (size_t x = 0; x < image.width; ++x) {
            // Only the first channel of the mask decides; further mask channels are stepped over.
            // A zero there drops all samples of the pixel.
            if (masked && m[x * static_cast<size_t>(mask.channels)] == 0) {
                continue;
            }
            for (size_t c = 0; c < ch; ++c) {
                if (static_cast<int32_t>(c) != alpha) {
                    sum += double(row[x * ch + c]);
                    ++count;
                }
            }
        }
    }
    // Reached with nothing counted when the mask is zero everywhere or the only channel is alpha;
    // the division below would otherwise be 0 / 0.
    if (count == 0) {
        return 0.0;
    }
    // The round trip through the element type drops what it cannot hold: unsigned char samples 10
    // and 15 average 12.5 and return 12.
    return double(static_cast<T>(sum / double(count)));
}

// The display table: floor(255 × (i / 512)^(1/2.2)) with the rounding steps that give exactly
// those values.
void displayTable(unsigned char* table) {
    // Entry 0 is 0, entry 256 is 0.5^(1/2.2) × 255 = 186.08, stored as 186, and the last entry,
    // 511, is 254.
    for (int i = 0; i < kDisplayTableSize; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(kDisplayTableSize);
        const float p = static_cast<float>(std::pow(double(t), double(kDisplayExponent)));
        table[i] = static_cast<unsigned char>(static_cast<int>(p * kU8Max));
    }
}

// Calls f(y) for every row, on the library's pool for a large image: one thread per share of
// work (none woken for a small image), rows in blocks taken by whichever thread is free. Every
// row is mapped alone, so the result does not depend on the split.
template <class F>
void parallelRows(size_t height, size_t samplesPerRow, F f) {
    // Samples per thread, about half a millisecond of table look-ups on one core, and per block.
    constexpr size_t kSamplesPerThread = size_t(1) << 19;
    // Blocks are smaller than one thread's share, so a thread that finishes early can take more
    // rows.
    constexpr size_t kBlockSamples = size_t(1) << 16;
    const int threads = internal::threadsForWork(height * samplesPerRow, kSamplesPerThread,
                                                 internal::loopThreads());
    // With 12000 samples per row, a block is 65536 / 12000 = 5 rows. The outer maximum keeps at
    // least one row per block for wider rows, the inner one avoids division by zero. A single
    // thread takes the whole height as one block.
    const size_t rowsPerBlock =
        threads > 1 ? std::max<size_t>(1, kBlockSamples / std::max<size_t>(1, samplesPerRow))
                    : height;
    // The callback may run on several threads at once, so it may write only to its own row and
    // must treat everything shared as read-only.
    internal::runRowBlocks(height, rowsPerBlock, threads, [&](size_t y0, size_t y1, int) {
        for (size_t y = y0; y < y1; ++y) {
            f(y);
        }
    });
}

// C is float for the float member and double for the double member.
template <class T>
typed_image<unsigned char> toneMap(const typed_image<T>& image, double key) {
    if (image.empty()) {
        return typed_image<unsigned char>();
    }
    unsigned char table[kDisplayTableSize];
    displayTable(table);
    // The gain maps a sample equal to key to 0.5. It is rounded to single precision even for
    // double images, and only then widened to the sample type.
    const float g = static_cast<float>(0.5 / key);
    typed_image<unsigned char> out(image.width, image.height, image.channels);
    copyValidRoles(image, out);
    const int32_t alpha = alphaIndex(image);
    const size_t ch = static_cast<size_t>(image.channels);
    const T gain = static_cast<T>(g);
    // The callback refers to the table and output in this stack frame, so all rows have to be
    // finished before the function returns. Both are set up beforehand; the rows then only read
    // the table.
    parallelRows(image.height, image.width * ch, [&](size_t y) {
        const T* s = image.row(y);
        unsigned char* d = out.row(y);
        for (size_t x = 0; x < image.width; ++x) {
            for (size_t c = 0; c < ch; ++c) {
                const size_t i = x * ch + c;
                if (static_cast<int32_t>(c) == alpha) {
                    T a = s[i];
                    a = a > T(0) ? a : T(0);  // NaN gives 0
                    a = a < T(1) ? a : T(1);
                    // Alpha bypasses the gain and the gamma table: 0.5 gives 127.5, stored as 127.
                    d[i] = static_cast<unsigned char>(
                        std::clamp(static_cast<int>(a * T(kU8Max)), 0, 255));
                } else {
                    T v = s[i] * gain;
                    // The order of the comparison matters: NaN > 0 is false, so NaN becomes 0.
                    // Limiting the value before the integer cast also keeps infinities and huge
                    // samples from reaching an undefined conversion.
                    v = v > T(0) ? v : T(0);
                    v = v < T(1) ? v : T(1);
                    // A value of exactly 1 gives 512, one past the table, and is pulled back to
                    // 511. With a key of 0.25 the gain is 2, so a sample of 0.125 becomes 0.25,
                    // picks entry 128 and shows as 135.
                    const int n = std::clamp(static_cast<int>(v * T(kDisplayTableSize)), 0,
                                             kDisplayTableSize - 1);
                    d[i] = table[n];
                }
            }
        }
    });
    return out;
}

}  // namespace

// Another element type would need its own overload here and its own case in the switch of the
// Image overload.
void adjustBrightness(typed_image<unsigned char>& image, double factor) {
    adjust(image, factor);
}
void adjustBrightness(typed_image<unsigned short>& image, double factor) {
    adjust(image, factor);
}
void adjustBrightness(typed_image<unsigned int>& image, double factor) {
    adjust(image, factor);
}
void adjustBrightness(typed_image<float>& image, double factor) {
    adjust(image, factor);
}
void adjustBrightness(typed_image<double>& image, double factor) {
    adjust(image, factor);
}

// Nothing is copied back after the call, so the change reaches the image only through samples the
// view shares with it. The tag must match the stored element type, since it alone selects the
// view.
void adjustBrightness(Image& image, double factor) {
    if (image.empty()) {
        return;
    }
    switch (image.dataType) {
        case ImageDataType::U8: {
            typed_image<unsigned char> view(image);
            adjust(view, factor);
            break;
        }
        case ImageDataType::U16: {
            typed_image<unsigned short> view(image);
            adjust(view, factor);
            break;
        }
        case ImageDataType::U32: {
            typed_image<unsigned int> view(image);
            adjust(view, factor);
            break;
        }
        case ImageDataType::F32: {
            typed_image<float> view(image);
            adjust(view, factor);
            break;
        }
        case ImageDataType::F64: {
            typed_image<double> view(image);
            adjust(view, factor);
            break;
        }
        default:
            break;
    }
}

void stretchToFullRange(typed_image<unsigned char>& image) {
    stretch(image);
}
void stretchToFullRange(typed_image<unsigned short>& image) {
    stretch(image);
}
void stretchToFullRange(typed_image<unsigned int>& image) {
    stretch(image);
}
void stretchToFullRange(typed_image<float>& image) {
    stretch(image);
}
void stretchToFullRange(typed_image<double>& image) {
    stretch(image);
}

// As with brightness, the scaling is done through a typed view with no write-back step; an
// unlisted tag leaves the image as it is.
void stretchToFullRange(Image& image) {
    if (image.empty()) {
        return;
    }
    switch (image.dataType) {
        case ImageDataType::U8: {
            typed_image<unsigned char> view(image);
            stretch(view);
            break;
        }
        case ImageDataType::U16: {
            typed_image<unsigned short> view(image);
            stretch(view);
            break;
        }
        case ImageDataType::U32: {
            typed_image<unsigned int> view(image);
            stretch(view);
            break;
        }
        case ImageDataType::F32: {
            typed_image<float> view(image);
            stretch(view);
            break;
        }
        case ImageDataType::F64: {
            typed_image<double> view(image);
            stretch(view);
            break;
        }
        default:
            break;
    }
}

double meanColorValue(const typed_image<unsigned char>& image,
                      const typed_image<unsigned char>& mask) {
    return mean(image, mask);
}
double meanColorValue(const typed_image<unsigned short>& image,
                      const typed_image<unsigned char>& mask) {
    return mean(image, mask);
}
double meanColorValue(const typed_image<unsigned int>& image,
                      const typed_image<unsigned char>& mask) {
    return mean(image, mask);
}
double meanColorValue(const typed_image<float>& image, const typed_image<unsigned char>& mask) {
    return mean(image, mask);
}
double meanColorValue(const typed_image<double>& image, const typed_image<unsigned char>& mask) {
    return mean(image, mask);
}

double meanColorValue(const Image& image, const typed_image<unsigned char>& mask) {
    if (image.empty()) {
        return 0.0;
    }
    switch (image.dataType) {
        case ImageDataType::U8:
            return mean(typed_image<unsigned char>(image), mask);
        case ImageDataType::U16:
            return mean(typed_image<unsigned short>(image), mask);
        case ImageDataType::U32:
            return mean(typed_image<unsigned int>(image), mask);
        case ImageDataType::F32:
            return mean(typed_image<float>(image), mask);
        case ImageDataType::F64:
            return mean(typed_image<double>(image), mask);
        // An unlisted tag returns 0 without looking at the mask, so a mask of another size does
        // not throw here.
        default:
            return 0.0;
    }
}

typed_image<unsigned char> toneMapToU8(const typed_image<float>& image, double key) {
    return toneMap(image, key);
}

typed_image<unsigned char> toneMapToU8(const typed_image<double>& image, double key) {
    return toneMap(image, key);
}

Image toneMapToU8(const Image& image, double key) {
    if (image.empty()) {
        return Image();
    }
    switch (image.dataType) {
        case ImageDataType::F32:
            return Image(toneMap(typed_image<float>(image), key));
        case ImageDataType::F64:
            return Image(toneMap(typed_image<double>(image), key));
        // Integer images end up here too: they get an empty result, not a converted copy.
        default:
            return Image();
    }
}

typed_image<float> toLinearFloat(const typed_image<unsigned char>& image) {
    if (image.empty()) {
        return typed_image<float>();
    }
    float table[kLinearTableSize];
    // One entry per possible byte, so a sample can index the table without a range check. Entry 0
    // is 0, entry 255 is exactly 1, and entry 128 is about 0.2195.
    for (int i = 0; i < kLinearTableSize; ++i) {
        const float t = static_cast<float>(i) / kU8Max;
        table[i] = static_cast<float>(std::pow(double(t), double(kLinearExponent)));
    }
    typed_image<float> out(image.width, image.height, image.channels);
    copyValidRoles(image, out);
    const int32_t alpha = alphaIndex(image);
    const size_t ch = static_cast<size_t>(image.channels);
    parallelRows(image.height, image.width * ch, [&](size_t y) {
        const unsigned char* s = image.row(y);
        float* d = out.row(y);
        for (size_t x = 0; x < image.width; ++x) {
            for (size_t c = 0; c < ch; ++c) {
                const size_t i = x * ch + c;
                // Alpha is only divided by 255, so 128 becomes about 0.502 as alpha but about
                // 0.2195 as colour.
                d[i] = static_cast<int32_t>(c) == alpha ? static_cast<float>(s[i]) / kU8Max
                                                        : table[s[i]];
            }
        }
    });
    return out;
}

}  // namespace orb
