/*
 * Public fill functions only choose an element type and a serial or parallel run; two recursive
 * templates do the work. fillMaskedImpl averages the valid pixels into a half-size level, calls
 * itself on that level, then fills its own holes from the result, so data travels down to the
 * coarsest level first and back up as the calls return. fillTransparentImpl takes the same path
 * through halveByAlpha and fillTransparentRows, with alpha in the place of the mask and no limit
 * on the depth. A filled pixel is computed from the coarser level alone, so the order in which
 * rows are visited does not change the result.
 */
#include "image/processing/hole_filling.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "image/processing/internal/parallel_row_blocks.h"

namespace orb {

namespace {

// Written for filled pixels and valid level pixels; the tests on masks ask only for nonzero, so a
// caller's mask may hold other nonzero bytes.
constexpr unsigned char kFilled = 255;

// Position of image pixel p in level pixel units (level pixel centres at whole numbers).
inline double levelPosition(size_t p) {
    // Pixels 0, 1, 2, 3 give -0.25, 0.25, 0.75, 1.25. Pixel 0 lies before the first level centre,
    // so both fill loops have to deal with a negative position.
    return (static_cast<double>(p) + 0.5) / 2 - 0.5;
}

// Mean of n (1 ... 4) candidate values.
template <class T>
struct CandidateMean {
    // Integers: exact sum in 64 bits, divided rounding down.
    using Sum = uint64_t;
    // Four 32-bit maxima still fit the 64-bit sum. The sum is unsigned, so the shifts round down
    // just as the division does: 255 + 255 + 254 = 764 gives 254 for n = 3.
    static T mean(Sum sum, int n) {
        switch (n) {
            case 2:
                return static_cast<T>(sum >> 1);
            case 3:
                return static_cast<T>(sum / 3);
            case 4:
                return static_cast<T>(sum >> 2);
            default:
                return static_cast<T>(sum);
        }
    }
};
template <class F>
struct FloatCandidateMean {
    using Sum = F;
    // The factors 0.5 and 0.25 are powers of two and add no rounding short of underflow; a third
    // has no exact binary form, so that case divides.
    static F mean(Sum sum, int n) {
        switch (n) {
            case 2:
                return sum * F(0.5);
            case 3:
                return sum / F(3);
            case 4:
                return sum * F(0.25);
            default:
                return sum;
        }
    }
};
// Without these two specialisations floating-point images would use the integer version above and
// lose their fractions in the 64-bit sum.
template <>
struct CandidateMean<float> : FloatCandidateMean<float> {};
template <>
struct CandidateMean<double> : FloatCandidateMean<double> {};

template <class T>
void fillMaskedImpl(typed_image<T>& image, typed_image<unsigned char>& mask, int levels) {
    using Mean = CandidateMean<T>;
    using Sum = typename Mean::Sum;
    // Besides rejecting unusable input, the levels test ends the recursion: the call made with
    // levels - 1 = 0 returns here and leaves its level as it was built.
    if (levels <= 0 || image.data == nullptr || mask.data == nullptr || image.channels < 0) {
        return;
    }
    // A 1 x 1 level cannot be halved further, so a levels value larger than needed does no harm.
    if (image.width < 2 && image.height < 2) {
        return;
    }
    if (mask.width != image.width || mask.height != image.height || mask.channels != 1) {
        return;
    }
    const size_t w = image.width;
    const size_t h = image.height;
    const size_t c = static_cast<size_t>(image.channels);
    // Rounding up gives the last column or row of an odd size its own level pixel: width 13 gives
    // 7, and width 1 stays 1.
    const size_t w2 = (w + 1) / 2;
    const size_t h2 = (h + 1) / 2;
    typed_image<T> level(w2, h2, image.channels);
    typed_image<unsigned char> levelMask(w2, h2, 1);

    // Build the level from the valid pixels of each 2 x 2 block.
    for (size_t j = 0; j < h2; ++j) {
        for (size_t i = 0; i < w2; ++i) {
            const T* candidates[4];
            int n = 0;
            const size_t xs[4] = {2 * i, 2 * i + 1, 2 * i, 2 * i + 1};
            const size_t ys[4] = {2 * j, 2 * j, 2 * j + 1, 2 * j + 1};
            for (int q = 0; q < 4; ++q) {
                // The bounds are tested before the mask is read, because at odd sizes the last
                // block reaches one pixel past the image.
                if (xs[q] < w && ys[q] < h && mask.at(xs[q], ys[q], 0) != 0) {
                    // Points at channel 0; the loops below reach the other channels by index from
                    // there.
                    candidates[n++] = &image.at(xs[q], ys[q], 0);
                }
            }
            levelMask.at(i, j, 0) = n > 0 ? kFilled : 0;
            if (n == 0) {
                continue;  // left unset: never read while its level mask is 0
            }
            T* out = &level.at(i, j, 0);
            for (size_t k = 0; k < c; ++k) {
                // A lone candidate is copied without passing through the sum, so n is 2 to 4
                // whenever mean is called.
                if (n == 1) {
                    out[k] = candidates[0][k];
                    continue;
                }
                Sum sum = Sum(candidates[0][k]);
                for (int q = 1; q < n; ++q) {
                    sum += Sum(candidates[q][k]);
                }
                out[k] = Mean::mean(sum, n);
            }
        }
    }

    // Must run between building and pulling: it fills holes of this level in place and marks them
    // in levelMask, and the loop below relies on both.
    fillMaskedImpl(level, levelMask, levels - 1);

    // Pull the holes from the level where all four neighbours hold data.
    for (size_t y = 0; y < h; ++y) {
        const double v = levelPosition(y);
        const double fv = std::floor(v);
        const int64_t rv = static_cast<int64_t>(fv);
        const size_t r0 = rv < 0 ? 0 : static_cast<size_t>(rv);
        // rv is at least -1, so rv + 1 converts to size_t without wrapping. Row 0 has rv = -1 and
        // both rows become 0; with h = 4 and h2 = 2, row 3 has rv = 1 and both become 1.
        const size_t r1 =
            static_cast<size_t>(rv + 1) < h2 - 1 ? static_cast<size_t>(rv + 1) : h2 - 1;
        const double b = v - fv;
        for (size_t x = 0; x < w; ++x) {
            if (mask.at(x, y, 0) != 0) {
                continue;
            }
            const double u = levelPosition(x);
            const double fu = std::floor(u);
            const int64_t cu = static_cast<int64_t>(fu);
            const size_t c0 = cu < 0 ? 0 : static_cast<size_t>(cu);
            const size_t c1 =
                static_cast<size_t>(cu + 1) < w2 - 1 ? static_cast<size_t>(cu + 1) : w2 - 1;
            const double a = u - fu;
            // The weights are never zero here, since a and b are 0.25 or 0.75, so one neighbour
            // without data would bring unset values into the blend. Such a hole stays a hole and
            // keeps its mask byte.
            if (levelMask.at(c0, r0, 0) == 0 || levelMask.at(c1, r0, 0) == 0 ||
                levelMask.at(c0, r1, 0) == 0 || levelMask.at(c1, r1, 0) == 0) {
                continue;
            }
            const T* p00 = &level.at(c0, r0, 0);
            const T* p10 = &level.at(c1, r0, 0);
            const T* p01 = &level.at(c0, r1, 0);
            const T* p11 = &level.at(c1, r1, 0);
            T* out = &image.at(x, y, 0);
            for (size_t k = 0; k < c; ++k) {
                // For pixel (1, 1) a = b = 0.25 and the weights are 9/16, 3/16, 3/16 and 1/16.
                // They sum to 1, so no normalisation is needed; clamped neighbours simply count
                // twice.
                const double value = static_cast<double>(p00[k]) * (1 - a) * (1 - b) +
                                     static_cast<double>(p10[k]) * a * (1 - b) +
                                     static_cast<double>(p01[k]) * (1 - a) * b +
                                     static_cast<double>(p11[k]) * a * b;
                out[k] = static_cast<T>(value);  // truncates toward zero for the integers
            }
            // Later pixels of this pass don't look at this byte. It matters to the calling step,
            // for which this mask is the levelMask.
            mask.at(x, y, 0) = kFilled;
        }
    }
}

// Element traits of the transparent fillers.
template <class T>
struct RgbaTraits;
template <>
struct RgbaTraits<unsigned char> {
    static constexpr unsigned char kOpaque = 255;
};
template <>
struct RgbaTraits<float> {
    static constexpr float kOpaque = 1.0f;
};

constexpr int kRgbaChannels = 4;
constexpr int kAlpha = 3;

// Level rows [begin, end) of the alpha-weighted halving.
template <class T>
void halveRows(const typed_image<T>& image, typed_image<T>& level, size_t begin, size_t end) {
    const size_t w = image.width;
    const size_t h = image.height;
    for (size_t j = begin; j < end; ++j) {
        for (size_t i = 0; i < level.width; ++i) {
            const size_t xs[4] = {2 * i, 2 * i + 1, 2 * i, 2 * i + 1};
            const size_t ys[4] = {2 * j, 2 * j, 2 * j + 1, 2 * j + 1};
            T* out = &level.at(i, j, 0);
            if constexpr (std::is_same_v<T, unsigned char>) {
                // The largest possible sum is 4 * 255 * 255 = 260100, well within 32 bits.
                int32_t sums[3] = {0, 0, 0};
                int32_t weights = 0;
                for (int q = 0; q < 4; ++q) {
                    if (xs[q] < w && ys[q] < h) {
                        const unsigned char* p = &image.at(xs[q], ys[q], 0);
                        const int32_t a = p[kAlpha];
                        for (int k = 0; k < 3; ++k) {
                            sums[k] += a * p[k];
                        }
                        weights += a;
                    }
                }
                // A level pixel gets full alpha as soon as one candidate has any, so from the
                // second level on the candidates with colour weigh the same. With alphas 255 and
                // 85 and values 100 and 10 the result is 26350 / 340 = 77.
                if (weights != 0) {
                    for (int k = 0; k < 3; ++k) {
                        out[k] = static_cast<unsigned char>(sums[k] / weights);
                    }
                    out[kAlpha] = RgbaTraits<T>::kOpaque;
                } else {
                    out[0] = out[1] = out[2] = out[3] = 0;
                }
            } else {
                double sums[3] = {0, 0, 0};
                double weights = 0;
                for (int q = 0; q < 4; ++q) {
                    if (xs[q] < w && ys[q] < h) {
                        const float* p = &image.at(xs[q], ys[q], 0);
                        const float a = p[kAlpha];
                        for (int k = 0; k < 3; ++k) {
                            sums[k] += static_cast<double>(a * p[k]);  // product in single
                        }
                        weights += static_cast<double>(a);
                    }
                }
                // Alphas of opposite sign can cancel, for example 0.5 and -0.5, so the sums need
                // not be zero when the weights are.
                if (weights != 0) {
                    for (int k = 0; k < 3; ++k) {
                        out[k] = static_cast<float>(sums[k] / weights);
                    }
                    out[kAlpha] = RgbaTraits<T>::kOpaque;
                } else {
                    for (int k = 0; k < 3; ++k) {
                        out[k] = static_cast<float>(sums[k]);
                    }
                    out[kAlpha] = 0.0f;
                }
            }
        }
    }
}

// Expects four channels and leaves checking that to its callers.
template <class T>
typed_image<T> halveByAlpha(const typed_image<T>& image, bool parallel) {
    typed_image<T> level((image.width + 1) / 2, (image.height + 1) / 2, kRgbaChannels);
    level.R = image.R;
    level.G = image.G;
    level.B = image.B;
    level.A = image.A;
    level.I = image.I;
    level.Z = image.Z;
    // A role that names no channel of the four-channel level becomes -1 instead of being carried
    // along.
    for (int32_t* role : {&level.R, &level.G, &level.B, &level.A, &level.I, &level.Z}) {
        if (*role < 0 || *role >= kRgbaChannels) {
            *role = -1;
        }
    }
    // Blocks write separate level rows and only read the image, so they need no locking.
    forEachRowBlock(level.height, parallel,
                    [&](size_t begin, size_t end) { halveRows(image, level, begin, end); });
    return level;
}

// Image rows [begin, end) of the fill from a finished level.
template <class T>
void fillTransparentRows(typed_image<T>& image, const typed_image<T>& level, size_t begin,
                         size_t end) {
    const size_t w2 = level.width;
    const size_t h2 = level.height;
    for (size_t y = begin; y < end; ++y) {
        const double v = levelPosition(y);
        size_t top = 0;
        double b = 0;
        // Row 0 sits at -0.25 and takes level row 0 with full weight, as b stays 0; the columns
        // are treated the same way below.
        if (v >= 0) {
            top = static_cast<size_t>(std::floor(v));
            b = v - std::floor(v);
        }
        for (size_t x = 0; x < image.width; ++x) {
            T* out = &image.at(x, y, 0);
            if (!(out[kAlpha] == T(0))) {
                continue;  // NaN alpha is not transparent
            }
            const double u = levelPosition(x);
            size_t left = 0;
            double a = 0;
            if (u >= 0) {
                left = static_cast<size_t>(std::floor(u));
                a = u - std::floor(u);
            }
            const size_t cols[4] = {left, left + 1, left, left + 1};
            const size_t rows[4] = {top, top, top + 1, top + 1};
            const double weights[4] = {(1 - a) * (1 - b), a * (1 - b), (1 - a) * b, a * b};
            double sums[3] = {0, 0, 0};
            double total = 0;
            for (int q = 0; q < 4; ++q) {
                // Neighbours past the right or bottom edge are dropped rather than clamped, which
                // happens at the last pixel of an even size.
                if (cols[q] >= w2 || rows[q] >= h2) {
                    continue;
                }
                // The level's alpha is not consulted: the recursion has already given its
                // transparent pixels a colour.
                const T* p = &level.at(cols[q], rows[q], 0);
                for (int k = 0; k < 3; ++k) {
                    sums[k] += weights[q] * static_cast<double>(p[k]);
                }
                total += weights[q];
            }
            // The total is 1 inside, 0.75 where one side is missing and 0.5625 at a corner where
            // both are. It cannot be 0, since the top-left weight is at least 0.0625.
            const double scale = 1 / total;  // the top-left neighbour always lies inside
            for (int k = 0; k < 3; ++k) {
                out[k] = static_cast<T>(sums[k] * scale);
            }
        }
    }
}

template <class T>
bool fillTransparentImpl(typed_image<T>& image, bool parallel) {
    if (image.data == nullptr || image.channels != kRgbaChannels) {
        return false;
    }
    // Ends the recursion at 1 x 1. If no pixel had alpha, the 8-bit level that arrives here is
    // zero, and black spreads back up.
    if (image.width < 2 && image.height < 2) {
        return true;
    }
    typed_image<T> level = halveByAlpha(image, parallel);
    // The level has to be complete before the rows are filled, because fillTransparentRows uses
    // its colours without checking them.
    const bool result = fillTransparentImpl(level, parallel);
    forEachRowBlock(image.height, parallel, [&](size_t begin, size_t end) {
        fillTransparentRows(image, level, begin, end);
    });
    return result;
}

}  // namespace

void fillMaskedHoles(typed_image<unsigned char>& image, typed_image<unsigned char>& mask,
                     int levels) {
    fillMaskedImpl(image, mask, levels);
}

void fillMaskedHolesU16(typed_image<unsigned short>& image, typed_image<unsigned char>& mask,
                        int levels) {
    fillMaskedImpl(image, mask, levels);
}

void fillMaskedHolesU32(typed_image<unsigned int>& image, typed_image<unsigned char>& mask,
                        int levels) {
    fillMaskedImpl(image, mask, levels);
}

void fillMaskedHolesFloat(typed_image<float>& image, typed_image<unsigned char>& mask, int levels) {
    fillMaskedImpl(image, mask, levels);
}

void fillMaskedHolesDouble(typed_image<double>& image, typed_image<unsigned char>& mask,
                           int levels) {
    fillMaskedImpl(image, mask, levels);
}

bool fillTransparentRgba(typed_image<unsigned char>& image) {
    return fillTransparentImpl(image, false);
}

bool fillTransparentRgbaParallel(typed_image<unsigned char>& image) {
    return fillTransparentImpl(image, true);
}

bool fillTransparentRgbaFloat(typed_image<float>& image) {
    return fillTransparentImpl(image, true);
}

// Performs a single halving without recursion; the check stands here because halveByAlpha has
// none.
typed_image<unsigned char> halveRgbaByAlpha(const typed_image<unsigned char>& image) {
    if (image.data == nullptr || image.channels != kRgbaChannels) {
        return typed_image<unsigned char>();
    }
    return halveByAlpha(image, false);
}

}  // namespace orb
