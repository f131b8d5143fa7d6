#pragma once

// One block of raster export: pixels, coverage, placement. The block readers of the export
// source (raster_source.h) fill it, the exporters encode it.
//
// Pixel geometry: a block of W x H pixels spans from `topLeft` (outer corner of pixel (0, 0)) to
// `bottomRight` (far corner of pixel (W - 1, H - 1)) in `crs`; the step per axis is their signed
// difference over the size, pixel centres lie at half steps.
//
// Coverage: elevation blocks (`isElevation`) mark cells without data by `noDataValue` and carry
// no mask; colour blocks carry an 8-bit mask (0 no data, non-zero data) that appendMaskAlpha
// folds into an alpha channel before they are encoded.
//
// Threads: a block is prepared and encoded by one thread at a time; copies share pixels.

#include <ostream>

#include "crs/coordinate_system.h"
#include "foundation/typed_image.h"
#include "foundation/variant.h"
#include "foundation/vector.h"
#include "image/core/image.h"
#include "image/core/image_format.h"

namespace orb {

struct GeoImage {
    Image image;
    typed_image<unsigned char> mask;
    CoordinateSystem crs;
    vector2<double> topLeft{0, 0};
    vector2<double> bottomRight{0, 0};
    float noDataValue = 0;
    bool isElevation = false;
    bool full = false;
    bool empty = false;

    // A new image of the type, size and the layout's channel count (roles from the layout when
    // its count is the channel count, else none), pixels not cleared; with `withMask` a new
    // one-channel 8-bit mask of the same size, not cleared. All sizes and the type 0: empty image.
    // Fails: std::runtime_error "Negative channel count" or "Invalid data type" (type outside
    // 1..10), std::bad_alloc for a size that overflows; the block is unchanged then.
    void allocate(ImageDataType type, size_t width, size_t height, const ChannelLayout& layout,
                  bool withMask);
    void setCrs(const CoordinateSystem& system) { crs = system; }
    void setExtent(const vector2<double>& first, const vector2<double>& second) {
        topLeft = first;
        bottomRight = second;
    }
    void setNoDataValue(float value) { noDataValue = value; }
    void setIsElevation(bool value) { isElevation = value; }
    void setFull(bool value) { full = value; }
    void setEmpty(bool value) { empty = value; }
};

// Folds the block's mask into its image as the alpha channel: full value (255, 65535,
// 4294967295, or 1.0 for floats) where the mask is non-zero, 0 where it is 0. An image without an
// alpha role gets a new channel after its last one (role A); an image that already has one keeps
// its channel count and has that channel overwritten from the mask. Images of other data types
// than U8, U16, U32, F32 and F64, and empty images, are left unchanged.
// Fails: std::runtime_error "Wrong buffer dimensions" when the mask does not have the image's
// size and one channel; std::bad_alloc. The block is unchanged then.
void appendMaskAlpha(GeoImage& block);

// Writes the block's image to `out`: format TIFF as a georeferenced TIFF (crs and corners of the
// block; options unused), any other format through the image front end with the options (key 2:
// JPEG quality). False for a format without a writer, an image without pixels or a failed write.
[[nodiscard]] bool encodeBlock(const GeoImage& block, std::ostream& out, ImageFormat format,
                               const TagMap& options);

}  // namespace orb
