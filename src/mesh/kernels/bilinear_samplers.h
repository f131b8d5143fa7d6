#pragma once

// Bilinear lookups of an image at a normalised position (u and v from 0 to 1 across the whole
// image; pixel column i spans u from i / width to (i + 1) / width, its centre at (i + 0.5) /
// width), all channels returned as float32. Positions outside the image read the edge pixels.
// The buffer is row-major with `stride` elements between rows; pixel (c, r) starts at element
// r * stride + c * channels.
// These blend as weighted sums of the four taps and return float32 for shading and texturing; the
// sampler that stores pixels of the element type, with named edge and rounding rules, is
// foundation/bilinear_sampler.h.
// Threads: pure functions. Fails: nothing is reported; a buffer without pixels (null or zero size)
// gives zeros.

#include <cstddef>
#include <cstdint>

#include "foundation/bilinear_sampler.h"
#include "foundation/typed_image.h"

namespace orb {

// Writes n values: for i below `channels` the blend of the four pixels around
// (u * width - 0.5, v * height - 0.5) in double, as float32; zeros beyond.
void sampleBilinear(const float* data, std::size_t width, std::size_t height, std::size_t stride,
                    std::int32_t channels, float* out, double u, double v, std::int32_t n);
// The same over 8-bit pixels; each value is the blend divided by 255 (255 gives exactly 1).
void sampleBilinear8u(const std::uint8_t* data, std::size_t width, std::size_t height,
                      std::size_t stride, std::int32_t channels, float* out, double u, double v,
                      std::int32_t n);

// The two over a typed image's data, size, stride and channel count.
void sampleImageBilinear(const typed_image<float>& image, float* out, std::int32_t n, double u,
                         double v);
void sampleImageBilinear8u(const typed_image<unsigned char>& image, float* out, std::int32_t n,
                           double u, double v);

// A lookup at (u, v) in a width x height image, its taps (foundation/bilinear_sampler.h) worked
// out once for several images of that size (a photo and the depth and quality maps rendered
// for it).
struct BilinearLookup {
    double u = 0.0, v = 0.0;            // the position asked for
    std::size_t width = 0, height = 0;  // the image size the taps are for
    BilinearTaps taps;                  // the pixels and fractions there (none without pixels)
};
BilinearLookup bilinearLookup(std::size_t width, std::size_t height, double u, double v);
// sampleImageBilinear and sampleImageBilinear8u at the lookup's position, bit for bit: through
// its taps for an image of its size, as those functions look up any other.
void sampleImageBilinear(const typed_image<float>& image, float* out, std::int32_t n,
                         const BilinearLookup& at);
void sampleImageBilinear8u(const typed_image<unsigned char>& image, float* out, std::int32_t n,
                           const BilinearLookup& at);

}  // namespace orb
