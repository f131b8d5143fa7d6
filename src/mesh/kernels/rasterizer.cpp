/*
 * Fills triangles into a window of raster planes, samples textures and images bilinearly, and
 * stores float pixels in images of several element types. A triangle is cut into rows and column
 * spans; for each pixel of a span the linearly interpolated vertex elements go to a pixel
 * function, which writes through pointers stepped along with the pixel. The default pixel function
 * tests depth first, then takes colour from a texture or from the vertex elements. The texture and
 * image samplers share one bilinear kernel that differs only in source range and output range. No
 * state is kept between calls, so results depend on the arguments and on what the target planes
 * already hold.
 */
#include "mesh/kernels/rasterizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace orb {
namespace {

// Keys and span ends beyond this are outside every window a caller can address; clamping there
// keeps the integer conversions defined for any finite coordinate.
constexpr double kKeyLimit = 1099511627776.0;  // 2^40

// Rounding up makes [rowKey(a), rowKey(b)) the integers r with a <= r < b: 1.2 to 4.0 gives 2 and
// 3. Two triangles that meet at 4.0 therefore never both cover 4. Columns use the same rule.
// Infinities clamp to the limit, but NaN would pass through the clamp into the integer cast, so
// callers must exclude it first.
std::int64_t rowKey(float y) {
    return static_cast<std::int64_t>(std::clamp<double>(std::ceil(y), -kKeyLimit, kKeyLimit));
}

bool finitePosition(const RasterVertex& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]);
}

// An edge crossing x = x0 + (y - y0) * slope, evaluated per row.
struct EdgeWalk {
    float x0 = 0;
    float y0 = 0;
    float slope = 0;
    // Computing from the row number, instead of adding the slope row by row, gives the same
    // crossing wherever the window makes the loop start.
    float at(std::int64_t row) const { return x0 + (static_cast<float>(row) - y0) * slope; }
};

// The two y values must differ; callers ensure this by comparing row keys first, since different
// keys imply different y. They also pass the vertex with the smaller key first, so two triangles
// sharing an edge compute the same crossings and their spans abut.
EdgeWalk edge(const RasterVertex& from, const RasterVertex& to) {
    return {from[0], from[1], (to[0] - from[0]) / (to[1] - from[1])};
}

// Calls the pixel function for columns [xs, xe) of raster row y.
void drawSpan(std::int64_t y, std::int64_t xs, std::int64_t xe, RasterVertex fragment,
              const float* gx, const RasterContext& context, const RasterTarget& target,
              PixelFunction fn) {
    // Needs y >= target.top and xs >= target.left, or the unsigned casts wrap; the caller has
    // clipped both. With left 10, top 5 and width 100, pixel (13, 7) has index 2 * 100 + 3 = 203,
    // and in a three-channel colour plane its offset is 609. Rows follow each other without
    // padding.
    const std::size_t index = static_cast<std::size_t>(y - target.top) * target.width +
                              static_cast<std::size_t>(xs - target.left);
    const std::size_t ch = static_cast<std::size_t>(std::max(0, target.channels));
    RasterPixel px;
    px.width = target.width;
    px.height = target.height;
    px.channels = target.channels;
    px.left = target.left;
    px.top = target.top;
    px.depth = target.depth ? target.depth + index : nullptr;
    px.weight = target.weight ? target.weight + index : nullptr;
    px.colorF = target.colorF ? target.colorF + index * ch : nullptr;
    px.color16 = target.color16 ? target.color16 + index * ch : nullptr;
    px.mask = target.mask ? target.mask + index : nullptr;
    px.color8 = target.color8 ? target.color8 + index * ch : nullptr;
    // The fragment is a copy, so stepping it by the column gradient leaves the caller's values
    // alone. Absent planes stay null and must not be stepped, because the pixel function tests for
    // null.
    for (std::int64_t x = xs; x < xe; ++x) {
        fn(fragment, context, px);
        for (int k = 0; k < RasterVertex::kElements; ++k) {
            fragment[k] += gx[k];
        }
        if (px.depth) {
            ++px.depth;
        }
        if (px.weight) {
            ++px.weight;
        }
        if (px.colorF) {
            px.colorF += ch;
        }
        if (px.color16) {
            px.color16 += ch;
        }
        if (px.mask) {
            ++px.mask;
        }
        if (px.color8) {
            px.color8 += ch;
        }
    }
}

template <class Out>
Out toUnsigned(float v, float largest) {
    // Written as a negated comparison because every comparison with NaN is false; zero and
    // negative values take this branch too.
    if (!(v > 0)) {
        return 0;  // also NaN
    }
    // The upper clamp comes before the cast, which is undefined for values that don't fit. The
    // cast drops the fraction: 127.5 becomes 127.
    return static_cast<Out>(std::min(v, largest));
}

// One bilinear kernel per source plane and output type: blends in the source's units, then
// converts to the output's: value / srcMax * outMax, or the value itself where the two units agree
// (so that an 8-bit texel sampled into 8 bits comes back unchanged).
template <class Src, class Out>
void bilinearTexels(const Src* plane, const TextureView& tex, Out* out, int n, float s, float t,
                    float srcMax, float outMax) {
    const float w = static_cast<float>(tex.width);
    const float h = static_cast<float>(tex.height);
    // Texel centres lie at half-integers of s * w. With w = 4, s = 0.5 gives x = 1.5, an equal
    // blend of columns 1 and 2; s = 0 gives x = -0.5, where both taps clamp to column 0.
    float x = s * w - 0.5f;
    float y = t * h - 0.5f;
    // Outside [-1, size] every tap reads the edge texel, so clamping there changes no value and
    // keeps floor() convertible; a NaN position reads the first texel.
    x = std::isnan(x) ? 0.f : std::clamp(x, -1.f, w);
    y = std::isnan(y) ? 0.f : std::clamp(y, -1.f, h);
    const float fi = std::floor(x);
    const float fj = std::floor(y);
    const float fx = x - fi;
    const float fy = y - fj;
    const auto i = static_cast<std::int64_t>(fi);
    const auto j = static_cast<std::int64_t>(fj);
    const auto lastC = static_cast<std::int64_t>(tex.width) - 1;
    const auto lastR = static_cast<std::int64_t>(tex.height) - 1;
    const auto c0 = static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, lastC));
    const auto c1 = static_cast<std::size_t>(std::clamp<std::int64_t>(i + 1, 0, lastC));
    const auto r0 = static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, lastR));
    const auto r1 = static_cast<std::size_t>(std::clamp<std::int64_t>(j + 1, 0, lastR));
    const std::size_t ch = tex.channels;
    // The stride counts elements of Src, not bytes, because it is added to a typed pointer.
    const Src* p00 = plane + r0 * tex.stride + c0 * ch;
    const Src* p01 = plane + r0 * tex.stride + c1 * ch;
    const Src* p10 = plane + r1 * tex.stride + c0 * ch;
    const Src* p11 = plane + r1 * tex.stride + c1 * ch;
    for (int k = 0; k < n; ++k) {
        // Outputs beyond the texture's channels become 0, which also keeps the reads inside the
        // texel.
        if (static_cast<std::size_t>(k) >= ch) {
            out[k] = 0;
            continue;
        }
        float v = static_cast<float>(p00[k]) * (1 - fx) * (1 - fy) +
                  static_cast<float>(p01[k]) * fx * (1 - fy) +
                  static_cast<float>(p10[k]) * (1 - fx) * fy + static_cast<float>(p11[k]) * fx * fy;
        if (srcMax != outMax) {
            v = v / srcMax * outMax;
        }
        // Float output is stored unclamped, so a float texture may return values outside [0, 1];
        // integer output is clamped to its range.
        if constexpr (std::is_same_v<Out, float>) {
            out[k] = v;
        } else {
            out[k] = toUnsigned<Out>(v, outMax);
        }
    }
}

// Reads the 8-bit, then the 16-bit, then the float plane, each if set (a view holds one).
template <class Out>
void sampleTexture(const TextureView& tex, Out* out, int n, float s, float t, float outMax) {
    // An empty texture has no edge texel to clamp to (the last index would be -1), so the output
    // is zeroed instead.
    if (tex.width == 0 || tex.height == 0 ||
        (tex.data8 == nullptr && tex.data16 == nullptr && tex.dataF == nullptr)) {
        std::fill(out, out + std::max(0, n), Out(0));
        return;
    }
    if (tex.data8) {
        bilinearTexels(tex.data8, tex, out, n, s, t, 255.f, outMax);
    }
    if (tex.data16) {
        bilinearTexels(tex.data16, tex, out, n, s, t, 65535.f, outMax);
    }
    if (tex.dataF) {
        bilinearTexels(tex.dataF, tex, out, n, s, t, 1.f, outMax);
    }
}

// Takes values in units where 1 is full scale; the caller must keep x and y inside the image.
// Channels past count become 0, and so do negative and NaN values. In 8 bits, 0.5 is stored as
// 127.
template <class T>
void storeScaled(typed_image<T>& image, std::size_t x, std::size_t y, const float* values,
                 int count, float largest) {
    T* px = image.data + y * image.stride + x * static_cast<std::size_t>(image.channels);
    for (int i = 0; i < image.channels; ++i) {
        if (i >= count) {
            px[i] = 0;
        } else if (values[i] > 1) {
            px[i] = static_cast<T>(largest);
        } else {
            px[i] = toUnsigned<T>(values[i] * largest, largest);
        }
    }
}

}  // namespace

// Both windings are drawn. For (0, 0), (4, 0), (0, 4) the keys are 0, 0, 4, so the upper part is
// empty; at row 1 the long edge is at x = 0 and the lower edge at 4 - 1 = 3, which fills columns 0
// to 2.
void rasterizeTriangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                       const RasterContext& context, const RasterTarget& target,
                       PixelFunction pixelFunction) {
    if (!finitePosition(a) || !finitePosition(b) || !finitePosition(c)) {
        return;
    }
    const PixelFunction fn = pixelFunction ? pixelFunction : defaultPixelFunction;
    const RasterVertex* v[3] = {&a, &b, &c};
    // Sorting by row key, not by y, matches the row loop: vertices with equal keys have no row
    // between them, and they keep their argument order.
    std::stable_sort(v, v + 3, [](const RasterVertex* p, const RasterVertex* q) {
        return rowKey((*p)[1]) < rowKey((*q)[1]);
    });
    const RasterVertex& T = *v[0];
    const RasterVertex& M = *v[1];
    const RasterVertex& B = *v[2];
    const std::int64_t keyT = rowKey(T[1]);
    const std::int64_t keyM = rowKey(M[1]);
    const std::int64_t keyB = rowKey(B[1]);
    if (keyT == keyB) {
        return;
    }
    // Twice the signed area; its sign follows the winding and cancels in the gradients. Zero means
    // collinear vertices, for which no gradient exists.
    const float D = (B[0] - T[0]) * (M[1] - T[1]) - (B[1] - T[1]) * (M[0] - T[0]);
    if (D == 0) {
        return;
    }
    const float r = 1 / D;
    float gx[RasterVertex::kElements];
    float gy[RasterVertex::kElements];
    for (int k = 0; k < RasterVertex::kElements; ++k) {
        // Change of element k per column (gx) and per row (gy) on the plane through the three
        // vertices. For k = 0 these come to 1 and 0, up to rounding, since element 0 is x itself.
        gx[k] = (B[k] - T[k]) * ((M[1] - T[1]) * r) - (M[k] - T[k]) * ((B[1] - T[1]) * r);
        gy[k] = (M[k] - T[k]) * ((B[0] - T[0]) * r) - (B[k] - T[k]) * ((M[0] - T[0]) * r);
    }
    const EdgeWalk longEdge = edge(T, B);
    // A part without rows gets a placeholder that the loop never evaluates, which avoids dividing
    // by a zero height.
    const EdgeWalk upper = keyM > keyT ? edge(T, M) : EdgeWalk{};
    const EdgeWalk lower = keyB > keyM ? edge(M, B) : EdgeWalk{};
    // Rows outside the window are never visited; each row's edges are evaluated at the row.
    const std::int64_t rowBegin = std::max<std::int64_t>(keyT, target.top);
    const std::int64_t rowEnd =
        std::min<std::int64_t>(keyB, target.top + static_cast<std::int64_t>(target.height));
    const std::int64_t colMin = target.left;
    const std::int64_t colMax = target.left + static_cast<std::int64_t>(target.width);
    for (std::int64_t y = rowBegin; y < rowEnd; ++y) {
        const float xL = longEdge.at(y);
        const float xS = y < keyM ? upper.at(y) : lower.at(y);
        // Finite but huge coordinates can overflow to infinity and then give NaN here, which
        // rowKey can't convert.
        if (std::isnan(xL) || std::isnan(xS)) {
            continue;
        }
        // The middle vertex may lie on either side of the long edge, so min and max decide which
        // crossing starts the span.
        const std::int64_t xs = std::max(colMin, rowKey(std::min(xL, xS)));
        const std::int64_t xe = std::min(colMax, rowKey(std::max(xL, xS)));
        if (xs >= xe) {
            continue;
        }
        RasterVertex fragment;
        const float dy = static_cast<float>(y) - T[1];
        for (int k = 0; k < RasterVertex::kElements; ++k) {
            fragment[k] = T[k] + gy[k] * dy;
        }
        // Moving down a row leaves element 0 at T's x, so this is the distance from T to the first
        // column. It is taken before the loop, which changes fragment[0].
        const float dx = static_cast<float>(xs) - fragment[0];
        for (int k = 0; k < RasterVertex::kElements; ++k) {
            fragment[k] += gx[k] * dx;
        }
        drawSpan(y, xs, xe, fragment, gx, context, target, fn);
    }
}

void defaultPixelFunction(const RasterVertex& fragment, const RasterContext& context,
                          const RasterPixel& pixel) {
    if (pixel.depth) {
        // Larger depth wins, and on a tie the earlier pixel stays. A rejected fragment returns
        // before any plane is written, so colour, weight and mask stay in step with depth.
        if (*pixel.depth >= fragment[2]) {
            return;
        }
        *pixel.depth = fragment[2];
    }
    const int n = pixel.channels;
    if (n > 0 && (pixel.colorF || pixel.color16 || pixel.color8)) {
        if (context.texture) {
            // Elements 9 and 10 are interpolated linearly and divided by element 11 per pixel, so
            // vertices must supply them already multiplied by their element 11.
            const float inv = 1 / fragment[11];
            const float s = fragment[9] * inv;
            const float t = inv * fragment[10];
            if (pixel.colorF) {
                sampleTexture32f(*context.texture, pixel.colorF, n, s, t);
            }
            if (pixel.color16) {
                sampleTexture16u(*context.texture, pixel.color16, n, s, t);
            }
            if (pixel.color8) {
                sampleTexture8u(*context.texture, pixel.color8, n, s, t);
            }
        } else {
            for (int i = 0; i < n; ++i) {
                // Elements 5 to 8 supply up to four channels; further channels are 0. NaN is
                // replaced before the clamp, which would let it through to the integer casts.
                const float raw = i < 4 ? fragment[5 + i] : 0.f;
                const float value = std::isnan(raw) ? 0.f : std::clamp(raw, 0.f, 1.f);
                if (pixel.colorF) {
                    pixel.colorF[i] = value;
                }
                if (pixel.color16) {
                    pixel.color16[i] = static_cast<std::uint16_t>(value * 65535.f);
                }
                if (pixel.color8) {
                    pixel.color8[i] = static_cast<std::uint8_t>(value * 255.f);
                }
            }
        }
    }
    if (pixel.weight) {
        *pixel.weight = fragment[3];
    }
    // The mask is the weight scaled to 8 bits and clamped, so 0.5 gives 127, while the weight
    // plane takes the value as it is.
    if (pixel.mask) {
        *pixel.mask = toUnsigned<std::uint8_t>(255.f * fragment[3], 255.f);
    }
}

void sampleTexture32f(const TextureView& texture, float* out, int n, float s, float t) {
    sampleTexture(texture, out, n, s, t, 1.f);
}

void sampleTexture8u(const TextureView& texture, std::uint8_t* out, int n, float s, float t) {
    sampleTexture(texture, out, n, s, t, 255.f);
}

void sampleTexture16u(const TextureView& texture, std::uint16_t* out, int n, float s, float t) {
    sampleTexture(texture, out, n, s, t, 65535.f);
}

namespace {
// Wraps the image in a view without copying its pixels. Bytes come out scaled to [0, 1], so 51
// reads as 0.2, while float images keep their own values. A negative channel count becomes 0,
// which makes all outputs 0.
template <class T>
void sampleImage(const typed_image<T>& image, float* out, int n, double s, double t) {
    TextureView view;
    view.width = image.width;
    view.height = image.height;
    view.channels = static_cast<std::uint32_t>(std::max(0, image.channels));
    view.stride = image.stride;
    if constexpr (std::is_same_v<T, float>) {
        view.dataF = image.data;
    } else {
        view.data8 = image.data;
    }
    sampleTexture32f(view, out, n, static_cast<float>(s), static_cast<float>(t));
}
}  // namespace

void sampleImage32f(const typed_image<float>& image, float* out, int n, double s, double t) {
    sampleImage(image, out, n, s, t);
}

void sampleImage32f(const typed_image<unsigned char>& image, float* out, int n, double s,
                    double t) {
    sampleImage(image, out, n, s, t);
}

// Float images take the values unscaled and unclamped, unlike the integer overloads.
void storePixel(typed_image<float>& image, std::size_t x, std::size_t y, const float* values,
                int count) {
    float* px = image.data + y * image.stride + x * static_cast<std::size_t>(image.channels);
    for (int i = 0; i < image.channels; ++i) {
        px[i] = i < count ? values[i] : 0.f;
    }
}

void storePixel(typed_image<unsigned char>& image, std::size_t x, std::size_t y,
                const float* values, int count) {
    storeScaled(image, x, y, values, count, 255.f);
}

void storePixel(typed_image<unsigned short>& image, std::size_t x, std::size_t y,
                const float* values, int count) {
    storeScaled(image, x, y, values, count, 65535.f);
}

}  // namespace orb
