#pragma once

// The software triangle rasteriser: draws one triangle into a set of image planes, interpolating a
// record of twelve floats across it and handing every covered pixel to a pixel function. The
// built-in pixel function makes it a depth-tested renderer into colour, depth, weight and mask
// planes with optional bilinear texture lookup. Also the texture samplers that pixel function uses
// and the pixel store with which the model renders write their output pixels.
//
// Conventions. Pixel centres lie on integers: a point at continuous image position X (pixel i
// spanning [i, i + 1)) is passed as x = X - 0.5, likewise for y. Fill rule: sample point (x, y) is
// drawn when it lies inside the triangle, a point exactly on a top or left edge inside, one on a
// bottom or right edge outside, so two triangles sharing an edge cover each point of it once.
// Interpolation is affine in screen space; perspective correction is the pixel function's task
// (elements 9 to 11). Sample values: an 8-bit value v stands for v / 255, a 16-bit one for
// v / 65535, a float for itself; conversions to integers truncate toward zero.
//
// Threads: no shared state; several threads may draw at once into distinct targets. Nothing
// guards one target against concurrent writers.
// Fails: nothing is reported; degenerate triangles and non-finite coordinates draw nothing.

#include <cstddef>
#include <cstdint>

#include "foundation/typed_image.h"

namespace orb {

// Twelve floats interpolated alike across a triangle. The roles that defaultPixelFunction and the
// callers give them: 0 column x, 1 row y, 2 depth (the larger value is kept), 3 weight (written
// to the weight plane, times 255 to the mask plane), 4 free for custom pixel functions, 5 to 8
// colour (four channels in [0, 1]), 9 s times q, 10 t times q, 11 q (1 for an affine texture
// mapping, the reciprocal view depth for a perspective-correct one).
struct RasterVertex {
    static constexpr int kElements = 12;
    float e[kElements] = {};

    float& operator[](int k) { return e[k]; }
    float operator[](int k) const { return e[k]; }
};

// The planes drawn into; every plane is optional (null when absent) and covers the same window.
// Raster pixel (x, y) lies at element (y - top) * width + (x - left) of a one-value plane and at
// that index times `channels` of a colour plane.
// Borrows: every plane; the caller keeps them alive and large enough for the window.
struct RasterTarget {
    float* depth = nullptr;            // depth buffer, one float per pixel
    float* weight = nullptr;           // weight image, one float per pixel
    float* colorF = nullptr;           // colour image, `channels` floats per pixel
    std::uint16_t* color16 = nullptr;  // colour image, `channels` 16-bit values per pixel
    std::uint8_t* mask = nullptr;      // mask image, one byte per pixel
    std::uint8_t* color8 = nullptr;    // colour image, `channels` bytes per pixel
    std::uint64_t width = 0;           // window width in pixels; also every plane's row stride
    std::uint64_t height = 0;          // window height in rows
    std::int32_t channels = 0;         // channel count of the three colour planes
    std::int32_t left = 0;             // raster column of the window's first column
    std::int32_t top = 0;              // raster row of the window's first row
};

// What a pixel function gets for the current pixel: the target's plane pointers advanced to the
// pixel (null for absent planes), then the target's sizes and window.
struct RasterPixel {
    float* depth = nullptr;
    float* weight = nullptr;
    float* colorF = nullptr;
    std::uint16_t* color16 = nullptr;
    std::uint8_t* mask = nullptr;
    std::uint8_t* color8 = nullptr;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::int32_t channels = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
};

// A non-owning view of a texture with exactly one plane set. Channel k of texel (column c, row r)
// is element r * stride + c * channels + k. A float texture holds values in [0, 1].
// Borrows: the plane; the caller keeps the pixels alive for the duration of the calls.
struct TextureView {
    const std::uint8_t* data8 = nullptr;
    const std::uint16_t* data16 = nullptr;
    const float* dataF = nullptr;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t channels = 0;
    std::uint64_t stride = 0;  // elements between the starts of two rows
};

// What the pixel function samples: a texture or none.
// Borrows: the texture view.
struct RasterContext {
    const TextureView* texture = nullptr;
};

// Called for every covered pixel with the interpolated fragment; writes through the plane
// pointers of the pixel. Must not change the fragment (the rasteriser steps from it).
using PixelFunction = void (*)(const RasterVertex& fragment, const RasterContext& context,
                               const RasterPixel& pixel);

// Draws the triangle (a, b, c), either winding, no culling, and calls `pixelFunction` (null means
// defaultPixelFunction) for every covered pixel of the target's window, rows top to bottom, each
// row left to right. The planes are written only through the pixel function. Triangles whose
// vertices share one row key (ceil(y)), collinear ones and ones with a non-finite x or y draw
// nothing.
void rasterizeTriangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                       const RasterContext& context, const RasterTarget& target,
                       PixelFunction pixelFunction = nullptr);

// The built-in pixel function, in this order: with a depth plane, rejects the pixel when the stored
// depth is greater than or equal to element 2 (a NaN on either side passes) and otherwise stores
// it; with colour planes, fills them from the context's texture at (e9 / e11, e10 / e11), or
// without a texture from elements 5 to 8 clamped to [0, 1] (channels beyond the fourth 0); with a
// weight plane stores element 3; with a mask plane stores trunc(255 * element 3), clamped to a
// byte.
void defaultPixelFunction(const RasterVertex& fragment, const RasterContext& context,
                          const RasterPixel& pixel);

// Bilinear texture lookups at the normalised position (s, t) (0 and 1 the outer borders): reads
// the texel grid at (s * width - 0.5, t * height - 0.5) in single precision, edges clamped, and
// writes all n outputs: channels below the texture's count converted from the plane's type (8-bit
// / 255, 16-bit / 65535, float as is) to the output's (times 255 or 65535, truncated, clamped to
// the type's range), channels beyond it 0. Positions outside the texture read the edge texels; a
// non-finite position reads the texel at 0. A view without a plane or of zero size gives zeros.
void sampleTexture32f(const TextureView& texture, float* out, int n, float s, float t);
void sampleTexture8u(const TextureView& texture, std::uint8_t* out, int n, float s, float t);
void sampleTexture16u(const TextureView& texture, std::uint16_t* out, int n, float s, float t);

// sampleTexture32f over a typed image (its width, height, channels, stride and data).
void sampleImage32f(const typed_image<float>& image, float* out, int n, double s, double t);
void sampleImage32f(const typed_image<unsigned char>& image, float* out, int n, double s, double t);

// Writes every channel of pixel (column x, row y): channel i < count from values[i], later channels
// 0. Floats are stored unchanged; the 8-bit and 16-bit forms store 0 below 0, the largest value
// above 1, else trunc(value * 255) or trunc(value * 65535) (a NaN stores 0). No bounds check: the
// caller passes a pixel of the image.
void storePixel(typed_image<float>& image, std::size_t x, std::size_t y, const float* values,
                int count);
void storePixel(typed_image<unsigned char>& image, std::size_t x, std::size_t y,
                const float* values, int count);
void storePixel(typed_image<unsigned short>& image, std::size_t x, std::size_t y,
                const float* values, int count);

}  // namespace orb
