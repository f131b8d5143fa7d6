#pragma once

// Conversion of pixels and images between channel layouts and data types.
//
// PixelConverter compares a source and a target ChannelLayout once and records which source
// channel feeds each target channel; the row kernels convertPixels<S, D> apply that map to runs of
// packed pixels. Value rules between the five sample types:
//   integer -> integer: shifts (widening to the left, narrowing keeps the high bits; U8 255 is
//     U16 65280), no rounding;
//   integer -> float: v / max in double precision (then rounded to single for F32);
//   float -> integer: below 0 or NaN gives 0, above 1 gives the maximum, otherwise v * max
//     truncated (F32 -> U8/U16 multiplies in single precision, every other pair in double);
//   float -> float: widening or rounding to single, no clamping.
// A missing alpha is filled with the full-scale value (255, 65535, 4294967295, 1.0). An intensity
// made from colour is (R * 0.212671 + G * 0.71516) + B * 0.072169 in double precision, brought
// to the source type (truncated for integers) and then converted like a copied value.
//
// Threads: a PixelConverter is written by init() only, then may be read by many threads; the
// conversions run on the calling thread except the Parallel forms, which share the rows over the
// worker pool. Fails: the empty image for unusable sources or types; std::bad_alloc,
// std::runtime_error ("Negative channel count") and, for a run of a type without a kernel,
// std::invalid_argument.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb {

// Decides, once per image or stream of rows, which source channel feeds each target channel.
// After init() the converter is only read, so one converter may serve several threads.
class PixelConverter {
  public:
    // Channel map codes below zero.
    static constexpr int32_t kZero = -1;       // write 0
    static constexpr int32_t kFullScale = -2;  // write the target type's full-scale value
    static constexpr int32_t kIntensity = -3;  // write the intensity derived from source R, G, B

    // An empty converter: both layouts empty, empty map.
    PixelConverter() = default;

    // Builds the channel map from the two layouts and stores both unchanged. Roles count only when
    // valid for their own layout; the target's colorSource and alphaSource only when they are
    // source channel indices. Returns true (no pair of layouts is refused). Throws
    // std::runtime_error "Negative channel count" for a negative target count.
    bool init(const ChannelLayout& source, const ChannelLayout& target);

    // True when source and target have the same count and every target channel copies the source
    // channel of the same index (also for a count of 0 or less).
    bool isIdentity() const;

    const ChannelLayout& sourceLayout() const { return source_; }
    const ChannelLayout& targetLayout() const { return target_; }
    // One code per target channel: a source channel index (>= 0) or one of the codes above.
    const std::vector<int32_t>& channelMap() const { return map_; }

  private:
    ChannelLayout source_;
    ChannelLayout target_;
    std::vector<int32_t> map_;
};

// Converts `count` consecutive packed pixels from src (sourceLayout().count elements of S per
// pixel) into dst (targetLayout().count elements of D per pixel) by the converter's map. Touches
// no memory outside the two runs; src and dst must not overlap. Instantiated for every pair of
// unsigned char, unsigned short, unsigned int, float and double.
template <class S, class D>
void convertPixels(const PixelConverter& converter, const S* src, D* dst, size_t count);

// The same with an explicit feature mask (bits of cpuFeatures(), foundation/cpu_features.h):
// vector kernels for common rearrangements of 8- and 16-bit pixels (copies, reordering, added
// alpha, colour to intensity) run only when their bits are set, and 0 gives the plain loops. The
// result is the same for every mask.
template <class S, class D>
void convertPixels(const PixelConverter& converter, const S* src, D* dst, size_t count,
                   int features);

// convertPixels chosen at run time by the data types of the two runs. Throws
// std::invalid_argument naming the type when either type has no kernel (only U8, U16, U32, F32
// and F64 have one), so that a caller never receives unconverted bytes.
void convertPixelRun(const PixelConverter& converter, ImageDataType sourceType, const void* src,
                     ImageDataType targetType, void* dst, size_t count);

// A new packed image in the target layout and data type: the source's width and height, the
// target layout's count of channels, origin (0, 0), roles from the target layout (kept when valid
// for that count). The source (read through its own stride) is described to the converter by its
// channel count and roles. An image without data, a source type or a target type other than U8,
// U16, U32, F32 and F64 give the empty Image. Throws std::bad_alloc when the result cannot be
// allocated and std::runtime_error for a negative target count. Never returns the source itself.
Image convertImage(const Image& source, const ChannelLayout& layout, ImageDataType type);

// The same, with the rows shared out in blocks over the worker pool. Conversions served by the
// vector kernels (see convertPixels with a feature mask) run near memory speed and take one
// thread per few million pixels only, up to the OpenMP maximum. Gives exactly the result of
// convertImage.
Image convertImageParallel(const Image& source, const ChannelLayout& layout, ImageDataType type);

// Typed converters, one serial and one parallel function per pair of sample types, named
// convertImage<S>To<D> and convertImage<S>To<D>Parallel (S, D among U8, U16, U32, F32, F64),
// e.g. convertImageU8ToF32(const typed_image<unsigned char>&, const ChannelLayout&) ->
// typed_image<float>. Same rules as convertImage; a source without data gives the empty image.
#define ORB_DECLARE_TYPED_CONVERTERS(SN, ST, DN, DT)                                  \
    typed_image<DT> convertImage##SN##To##DN(const typed_image<ST>& source,           \
                                             const ChannelLayout& layout);            \
    typed_image<DT> convertImage##SN##To##DN##Parallel(const typed_image<ST>& source, \
                                                       const ChannelLayout& layout);
#define ORB_DECLARE_TYPED_CONVERTERS_FROM(SN, ST)             \
    ORB_DECLARE_TYPED_CONVERTERS(SN, ST, U8, unsigned char)   \
    ORB_DECLARE_TYPED_CONVERTERS(SN, ST, U16, unsigned short) \
    ORB_DECLARE_TYPED_CONVERTERS(SN, ST, U32, unsigned int)   \
    ORB_DECLARE_TYPED_CONVERTERS(SN, ST, F32, float)          \
    ORB_DECLARE_TYPED_CONVERTERS(SN, ST, F64, double)
ORB_DECLARE_TYPED_CONVERTERS_FROM(U8, unsigned char)
ORB_DECLARE_TYPED_CONVERTERS_FROM(U16, unsigned short)
ORB_DECLARE_TYPED_CONVERTERS_FROM(U32, unsigned int)
ORB_DECLARE_TYPED_CONVERTERS_FROM(F32, float)
ORB_DECLARE_TYPED_CONVERTERS_FROM(F64, double)
#undef ORB_DECLARE_TYPED_CONVERTERS_FROM
#undef ORB_DECLARE_TYPED_CONVERTERS

// The typed converter behind the named functions above, for generic code over sample types.
template <class S, class D>
typed_image<D> convertTypedImage(const typed_image<S>& source, const ChannelLayout& layout,
                                 bool parallel);

}  // namespace orb
