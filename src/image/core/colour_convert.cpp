/*
 * Converts runs of 8-bit pixels between gray, the RGB byte orders, HLS and YUV, taking count
 * pixels packed without gaps and keeping no state between calls. Most public functions only pick a
 * byte order and pass it to a shared loop: one rearranges colour bytes, others encode to gray, HLS
 * or YUV, and two templates decode HLS or YUV through a per-pixel function. Gray sources and BGR
 * to gray have loops of their own. The caller supplies a target large enough for count pixels of
 * the target format.
 */
#include "image/core/colour_convert.h"

#include <algorithm>
#include <cstdint>

#include "image/core/internal/luma_weights.h"

namespace orb {

namespace {

// Integer weights of the BGR intensity, in units of 1/1024.
constexpr int kFixedWeightB = 74;
// The three weights add up to 1024, so white gives 255 * 1024 >> 10 = 255 and the result fits a
// byte without clamping.
constexpr int kFixedWeightG = 732;
constexpr int kFixedWeightR = 218;
constexpr int kFixedShift = 10;

// HLS scale: lightness and saturation 0..240, hue 0..239 in steps of 40 per sixth.
constexpr int kHlsScale = 240;
// Stored when R, G and B are equal and no hue can be computed; decoding ignores the hue when
// saturation is 0.
constexpr int kHueGray = 120;

// BT.601 studio-range coefficients, scaled by 256.
constexpr double kYFromR = 65.738;
// The Y coefficients add up to 219.859, so white gives 56064 after truncation, which is 219 after
// the shift and 235 with the offset.
constexpr double kYFromG = 129.057;
constexpr double kYFromB = 25.064;
// The U coefficients add up to zero, and so do the V ones, which puts every gray at the neutral
// chroma value 128.
constexpr double kUFromR = -37.945;
constexpr double kUFromG = -74.494;
constexpr double kUFromB = 112.439;
constexpr double kVFromR = 112.439;
constexpr double kVFromG = -94.154;
constexpr double kVFromB = -18.285;
constexpr int kYOffset = 16;
constexpr int kChromaOffset = 128;
constexpr double kRgbFromY = 298.082;
constexpr double kRFromV = 408.583;
constexpr double kGFromU = -100.291;
constexpr double kGFromV = -208.120;
constexpr double kBFromU = 516.411;

constexpr unsigned char kOpaque = 255;

// Byte order of the colour formats: offsets of R, G and B and the bytes per pixel.
struct Order {
    // bytes also tells whether there is an alpha: 4 means one at offset 3, in both four-byte
    // orders.
    int r, g, b, bytes;
};
constexpr Order kRGB{0, 1, 2, 3};
constexpr Order kBGR{2, 1, 0, 3};
constexpr Order kRGBA{0, 1, 2, 4};
constexpr Order kBGRA{2, 1, 0, 4};

unsigned char saturate(int v) {
    return static_cast<unsigned char>(std::clamp(v, 0, 255));
}

// Any fraction is cut off, not rounded. These weights are separate from the fixed-point ones
// above, which only convertBGRToGray uses.
unsigned char intensity(int r, int g, int b) {
    return static_cast<unsigned char>(static_cast<int>(
        (r * internal::kWeightR + g * internal::kWeightG) + b * internal::kWeightB));
}

// Rearranges colour bytes between two orders; a four-byte target without a four-byte source
// receives an opaque alpha, a four-byte source into a four-byte target keeps its alpha.
void reorder(const unsigned char* src, Order from, unsigned char* dst, Order to, size_t count) {
    for (size_t p = 0; p < count; ++p, src += from.bytes, dst += to.bytes) {
        // All three bytes are read before any is written, so src and dst may be the same buffer if
        // the target pixel is no larger than the source pixel. A larger target would overwrite
        // pixels not yet read.
        const unsigned char r = src[from.r];
        const unsigned char g = src[from.g];
        const unsigned char b = src[from.b];
        dst[to.r] = r;
        dst[to.g] = g;
        dst[to.b] = b;
        if (to.bytes == 4) {
            dst[3] = from.bytes == 4 ? src[3] : kOpaque;
        }
    }
}

void colourToGray(const unsigned char* src, Order from, unsigned char* dst, size_t count) {
    for (size_t p = 0; p < count; ++p, src += from.bytes) {
        dst[p] = intensity(src[from.r], src[from.g], src[from.b]);
    }
}

// Writes L, H, S.
void hlsFromColour(int r, int g, int b, unsigned char* out) {
    const int mx = std::max({r, g, b});
    const int mn = std::min({r, g, b});
    const int sum = mx + mn;
    // This is half the sum rescaled from 0..255 to 0..240, with 127 added to round to nearest: a
    // sum of 510 gives 240.
    const int lightness = (sum * 120 + 127) / 255;
    int hue = kHueGray;
    int saturation = 0;
    if (mx != mn) {
        const int d = mx - mn;
        // den cannot be zero: with mx above mn the sum lies between 1 and 509. It is also never
        // less than d, which keeps saturation at 240 or below.
        const int den = sum < 256 ? sum : 510 - sum;
        saturation = (d * kHlsScale + den / 2) / den;
        int numerator;
        // The red sector is computed around 240 instead of 0 so that the numerator stays positive
        // when b exceeds g and the rounding works. For 255, 128, 0 it is 66320, giving 260 and,
        // after the wrap below, hue 20; for 255, 0, 128 the hue is 220.
        if (r == mx) {
            numerator = 240 * d + 40 * (g - b);
        } else if (g == mx) {
            numerator = 80 * d + 40 * (b - r);
        } else {
            numerator = 160 * d + 40 * (r - g);
        }
        hue = (numerator + d / 2) / d;
        if (hue > 239) {
            hue -= kHlsScale;
        }
    }
    out[0] = static_cast<unsigned char>(lightness);
    out[1] = static_cast<unsigned char>(hue);
    out[2] = static_cast<unsigned char>(saturation);
}

// Levels of the HLS blend are scaled by 240 * 240 = 57600.
int level(int64_t x) {
    // Adding 28800, half the divisor, rounds to nearest; 57600 maps to 255.
    return static_cast<int>((x * 255 + 28800) / 57600);
}
// Moves from a to b over the 40 hue steps of one sector, with t as the step, then scales like
// level. ramp(0, 57600, 20) reaches 28800 and returns 128.
int ramp(int64_t a, int64_t b, int64_t t) {
    return static_cast<int>(((a + ((b - a) * t + 20) / 40) * 255 + 28800) / 57600);
}

// Reads L, H, S; writes R, G, B. Bytes beyond the nominal ranges (L or S above 240) saturate
// instead of wrapping around.
void colourFromHls(const unsigned char* in, int& r, int& g, int& b) {
    const int64_t l = in[0];
    const int h = in[1];
    const int64_t s = in[2];
    if (s == 0) {
        // This truncates while encoding rounds, and 256 grays share 241 lightness values, so a
        // round trip can lose a step: gray 128 becomes L 120 and returns as 127.
        r = g = b = static_cast<int>((l * 255) / kHlsScale);
    } else {
        // m2 is the level of the strongest channel and m1 that of the weakest; together they make
        // 480 * l. Both formulas agree at l = 120. For L 120, S 240 they give 57600 and 0, the
        // full range.
        const int64_t m2 = l <= 119 ? l * (kHlsScale + s) : (l + s) * kHlsScale - l * s;
        const int64_t m1 = 480 * l - m2;
        // In each sector of 40 one channel stays at m2, one at m1, and the third ramps between
        // them. Hue bytes 240..255 fall into the last branch and run past m1, which the final
        // clamp keeps within a byte.
        if (h < 40) {
            r = level(m2), g = ramp(m1, m2, h), b = level(m1);
        } else if (h < 80) {
            r = ramp(m2, m1, h - 40), g = level(m2), b = level(m1);
        } else if (h < 120) {
            r = level(m1), g = level(m2), b = ramp(m1, m2, h - 80);
        } else if (h < 160) {
            r = level(m1), g = ramp(m2, m1, h - 120), b = level(m2);
        } else if (h < 200) {
            r = ramp(m1, m2, h - 160), g = level(m1), b = level(m2);
        } else {
            r = level(m2), g = level(m1), b = ramp(m2, m1, h - 200);
        }
    }
    r = saturate(r);
    g = saturate(g);
    b = saturate(b);
}

// Truncates a double sum to an integer and shifts it right by 8, rounding toward minus infinity.
int shifted(double sum) {
    // Truncating first matters for grays: a chroma sum that is a tiny negative rounding remainder
    // becomes 0, not -1, so the result stays at 128.
    return static_cast<int>(sum) >> 8;
}

// No clamp is needed: for byte inputs Y stays within 16..235 and both chroma values within
// 16..239.
void yuvFromColour(int r, int g, int b, unsigned char* out) {
    out[0] =
        static_cast<unsigned char>(shifted(kYFromR * r + kYFromG * g + kYFromB * b) + kYOffset);
    out[1] = static_cast<unsigned char>(shifted(kUFromR * r + kUFromG * g + kUFromB * b) +
                                        kChromaOffset);
    out[2] = static_cast<unsigned char>(shifted(kVFromR * r + kVFromG * g + kVFromB * b) +
                                        kChromaOffset);
}

// Many byte triples lie outside the RGB range, so each channel is clamped: Y 255 with neutral
// chroma gives 278 and is stored as 255. Y 235 gives 65279 before the shift and thus 254, so white
// does not survive a round trip exactly.
void colourFromYuv(const unsigned char* in, int& r, int& g, int& b) {
    const double t = kRgbFromY * (in[0] - kYOffset);
    const int u = in[1] - kChromaOffset;
    const int v = in[2] - kChromaOffset;
    r = saturate(shifted(t + kRFromV * v));
    g = saturate(shifted(t + kGFromU * u + kGFromV * v));
    b = saturate(shifted(t + kBFromU * u));
}

void colourToHls(const unsigned char* src, Order from, unsigned char* dst, size_t count) {
    for (size_t p = 0; p < count; ++p, src += from.bytes, dst += 3) {
        hlsFromColour(src[from.r], src[from.g], src[from.b], dst);
    }
}

void colourToYuv(const unsigned char* src, Order from, unsigned char* dst, size_t count) {
    for (size_t p = 0; p < count; ++p, src += from.bytes, dst += 3) {
        yuvFromColour(src[from.r], src[from.g], src[from.b], dst);
    }
}

// Writes three colour bytes and no alpha; the callers here pass three-byte orders only. decode
// must deliver values within 0..255, since the casts would wrap others.
template <class Decode>
void decodeToColour(const unsigned char* src, unsigned char* dst, Order to, size_t count,
                    Decode decode) {
    for (size_t p = 0; p < count; ++p, src += 3, dst += to.bytes) {
        int r, g, b;
        decode(src, r, g, b);
        dst[to.r] = static_cast<unsigned char>(r);
        dst[to.g] = static_cast<unsigned char>(g);
        dst[to.b] = static_cast<unsigned char>(b);
    }
}

// Gray is taken from the decoded RGB, so it follows the same weights as colourToGray.
template <class Decode>
void decodeToGray(const unsigned char* src, unsigned char* dst, size_t count, Decode decode) {
    for (size_t p = 0; p < count; ++p, src += 3) {
        int r, g, b;
        decode(src, r, g, b);
        dst[p] = intensity(r, g, b);
    }
}

}  // namespace

size_t packedPixelBytes(PackedPixelFormat format) {
    switch (format) {
        case PackedPixelFormat::Gray:
            return 1;
        case PackedPixelFormat::RGBA:
        case PackedPixelFormat::BGRA:
            return 4;
        // Any format without its own case counts as three bytes, so a new format of another size
        // needs a case here.
        default:
            return 3;
    }
}

// Gray sources.

void convertGrayToRGB(const unsigned char* src, unsigned char* dst, size_t count) {
    for (size_t p = 0; p < count; ++p, dst += 3) {
        dst[0] = dst[1] = dst[2] = src[p];
    }
}

void convertGrayToRGBA(const unsigned char* src, unsigned char* dst, size_t count) {
    for (size_t p = 0; p < count; ++p, dst += 4) {
        dst[0] = dst[1] = dst[2] = src[p];
        dst[3] = kOpaque;
    }
}

void convertGrayToHLS(const unsigned char* src, unsigned char* dst, size_t count) {
    for (size_t p = 0; p < count; ++p, dst += 3) {
        // Gives the same three values as hlsFromColour for equal channels, where the sum is twice
        // the gray value, without the search for maximum and minimum.
        dst[0] = static_cast<unsigned char>((src[p] * kHlsScale + 127) / 255);
        dst[1] = static_cast<unsigned char>(kHueGray);
        dst[2] = 0;
    }
}

void convertGrayToYUV(const unsigned char* src, unsigned char* dst, size_t count) {
    for (size_t p = 0; p < count; ++p, dst += 3) {
        // Equal channels cancel in both chroma sums, so only Y varies: gray 0 gives 16 and gray
        // 255 gives 235.
        yuvFromColour(src[p], src[p], src[p], dst);
    }
}

// RGB sources.

void convertRGBToGray(const unsigned char* src, unsigned char* dst, size_t count) {
    colourToGray(src, kRGB, dst, count);
}
void convertRGBToBGR(const unsigned char* src, unsigned char* dst, size_t count) {
    reorder(src, kRGB, dst, kBGR, count);
}
void convertRGBToRGBA(const unsigned char* src, unsigned char* dst, size_t count) {
    reorder(src, kRGB, dst, kRGBA, count);
}
void convertRGBToBGRA(const unsigned char* src, unsigned char* dst, size_t count) {
    reorder(src, kRGB, dst, kBGRA, count);
}
void convertRGBToHLS(const unsigned char* src, unsigned char* dst, size_t count) {
    colourToHls(src, kRGB, dst, count);
}
void convertRGBToYUV(const unsigned char* src, unsigned char* dst, size_t count) {
    colourToYuv(src, kRGB, dst, count);
}

// BGR sources.

void convertBGRToGray(const unsigned char* src, unsigned char* dst, size_t count) {
    // Uses integer arithmetic instead of intensity, so the same colour can give a slightly
    // different gray here than through the other orders. Pure green gives 732 * 255 >> 10 = 182.
    for (size_t p = 0; p < count; ++p, src += 3) {
        dst[p] = static_cast<unsigned char>(
            (kFixedWeightB * src[0] + kFixedWeightG * src[1] + kFixedWeightR * src[2]) >>
            kFixedShift);
    }
}
void convertBGRToRGB(const unsigned char* src, unsigned char* dst, size_t count) {
    reorder(src, kBGR, dst, kRGB, count);
}
void convertBGRToBGRA(const unsigned char* src, unsigned char* dst, size_t count) {
    reorder(src, kBGR, dst, kBGRA, count);
}
void convertBGRToRGBA(const unsigned char* src, unsigned char* dst, size_t count) {
    reorder(src, kBGR, dst, kRGBA, count);
}
void convertBGRToHLS(const unsigned char* src, unsigned char* dst, size_t count) {
    colourToHls(src, kBGR, dst, count);
}
void convertBGRToYUV(const unsigned char* src, unsigned char* dst, size_t count) {
    colourToYuv(src, kBGR, dst, count);
}

// RGBA sources.

void convertRGBAToGray(const unsigned char* src, unsigned char* dst, size_t count) {
    // Alpha is stepped over, not blended: a fully transparent pixel gives the same gray as an
    // opaque one. The HLS and YUV conversions from four-byte sources do likewise.
    colourToGray(src, kRGBA, dst, count);
}
void convertRGBAToRGB(const unsigned char* src, unsigned char* dst, size_t count) {
    reorder(src, kRGBA, dst, kRGB, count);
}
void convertRGBAToBGR(const unsigned char* src, unsigned char* dst, size_t count) {
    reorder(src, kRGBA, dst, kBGR, count);
}
void convertRGBAToHLS(const unsigned char* src, unsigned char* dst, size_t count) {
    colourToHls(src, kRGBA, dst, count);
}
void convertRGBAToYUV(const unsigned char* src, unsigned char* dst, size_t count) {
    colourToYuv(src, kRGBA, dst, count);
}

// BGRA sources.

void convertBGRAToGray(const unsigned char* src, unsigned char* dst, size_t count) {
    colourToGray(src, kBGRA, dst, count);
}
void convertBGRAToRGB(const unsigned char* src, unsigned char* dst, size_t count) {
    reorder(src, kBGRA, dst, kRGB, count);
}
void convertBGRAToBGR(const unsigned char* src, unsigned char* dst, size_t count) {
    reorder(src, kBGRA, dst, kBGR, count);
}
void convertBGRAToRGBA(const unsigned char* src, unsigned char* dst, size_t count) {
    // Swapping the first and third bytes is its own inverse, so the same call also turns RGBA into
    // BGRA.
    reorder(src, kBGRA, dst, kRGBA, count);
}
void convertBGRAToHLS(const unsigned char* src, unsigned char* dst, size_t count) {
    colourToHls(src, kBGRA, dst, count);
}
void convertBGRAToYUV(const unsigned char* src, unsigned char* dst, size_t count) {
    colourToYuv(src, kBGRA, dst, count);
}

// HLS and YUV sources.

void convertHLSToGray(const unsigned char* src, unsigned char* dst, size_t count) {
    // L alone would not do: saturated blue, L 120, H 160, S 240, decodes to 0, 0, 255, and its
    // gray then depends on the blue weight.
    decodeToGray(src, dst, count, colourFromHls);
}
void convertHLSToRGB(const unsigned char* src, unsigned char* dst, size_t count) {
    decodeToColour(src, dst, kRGB, count, colourFromHls);
}
void convertHLSToBGR(const unsigned char* src, unsigned char* dst, size_t count) {
    decodeToColour(src, dst, kBGR, count, colourFromHls);
}

void convertYUVToGray(const unsigned char* src, unsigned char* dst, size_t count) {
    // Y is not copied because its scale is narrower than that of gray: with neutral chroma, Y 16
    // decodes to 0 and Y 235 to 254 before weighting.
    decodeToGray(src, dst, count, colourFromYuv);
}
void convertYUVToRGB(const unsigned char* src, unsigned char* dst, size_t count) {
    decodeToColour(src, dst, kRGB, count, colourFromYuv);
}
void convertYUVToBGR(const unsigned char* src, unsigned char* dst, size_t count) {
    decodeToColour(src, dst, kBGR, count, colourFromYuv);
}

}  // namespace orb
