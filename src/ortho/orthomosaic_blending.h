#pragma once

// Pieces of the orthomosaic's region blending that carry its decisions: the bounds of every
// photo's pixels in a window of the seamline partition, the placement of a photo's raster in a
// level grid with the checked read of a rectangle from it, and the split of a normalised level
// into output pixels and a mask.
//
// Threads: stateless functions; the outputs belong to the caller.

#include <cstdint>
#include <map>
#include <string>

#include "foundation/typed_image.h"
#include "foundation/vector.h"
#include "image/core/image.h"
#include "ortho/orthoimage_block.h"
#include "ortho/orthomosaic.h"

namespace orb {

// The inclusive rectangle of one photo's pixels in a partition window (window columns and rows
// from 0); empty while maxX < minX or maxY < minY.
struct ImageBounds {
    std::uint64_t minX = ~std::uint64_t{0};
    std::uint64_t minY = ~std::uint64_t{0};
    std::uint64_t maxX = 0;
    std::uint64_t maxY = 0;
    bool empty() const { return maxX < minX || maxY < minY; }
};
// Bounds by photo key, ascending.
using ImageBoundsMap = std::map<std::uint32_t, ImageBounds>;

// Merges the bounds of every key of the window (one channel of keys; 0xFFFFFFFF, no photo, is
// skipped) into `bounds`: a key already there gets the union.
void extractBoundaries(const typed_image<unsigned int>& partition, ImageBoundsMap& bounds);

// Column and row of the level-L grid of the mosaic at which a raster whose georeferenced
// top-left corner is `corner` lies: (corner - topLeft(L)) over the level's pixel size, rounded
// half away from zero. A corner beyond the 64-bit range (or not a number) is clamped to +-2^62,
// where no read can succeed.
vector2<std::int64_t> rasterPlacement(const Orthomosaic& mosaic, const vector2<double>& corner,
                                      int level);

// Reads the level-grid rectangle [x0, x1) x [y0, y1) from the open raster of `reader` placed at
// (column, row) with the raster's size (width x height), into `out`, which must then hold
// `type` with `channels` channels.
// Fails: std::runtime_error "region overflow: reading [a, b] - [c, d] from WxH image" (the
// rectangle relative to the raster) when it does not lie inside the raster: a read with negative
// or too large offsets would give another part of the photo or none; "Can't read image: <key>"
// when the read fails or gives another type or channel count.
void readPlacedRegion(OrthoimageStore::Reader& reader, const vector2<std::int64_t>& placement,
                      std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                      ImageDataType type, int channels, std::uint32_t key, Image& out);

// The element type of weights and normalised sums of a pixel type: signed 16-bit for 8-bit
// pixels, signed 32-bit for 16-bit, signed 64-bit for 32-bit, float and double for themselves.
template <class T>
struct BlendWeight;
template <>
struct BlendWeight<unsigned char> {
    using type = std::int16_t;
};
template <>
struct BlendWeight<unsigned short> {
    using type = std::int32_t;
};
template <>
struct BlendWeight<unsigned int> {
    using type = std::int64_t;
};
template <>
struct BlendWeight<float> {
    using type = float;
};
template <>
struct BlendWeight<double> {
    using type = double;
};

// Splits a normalised level (c colour channels then the alpha, of the weight type) into the
// output image (c channels of T, clamped to [lo, hi]) and its mask: 255 where the clamped alpha
// is non-zero, 0 elsewhere. Any non-zero alpha counts, so a float level, whose full alpha is
// 1.0, is not read as transparent by a mask threshold of half of 255.
// Fails: std::invalid_argument when the sizes or channel counts disagree.
template <class T>
void splitImageAndMask(const typed_image<typename BlendWeight<T>::type>& normalised,
                       typed_image<T>& image, typed_image<unsigned char>& mask,
                       typename BlendWeight<T>::type lo, typename BlendWeight<T>::type hi,
                       int channels);

}  // namespace orb
