#pragma once

// Pieces of the orthomosaic's region blending that carry its decisions: the bounds of every
// photo's pixels in a window of the seamline partition, the placement of a photo's raster in a
// level grid with the checked read of a rectangle from it, the weighted accumulation of the
// photos into one accumulator per pyramid level, and the split of a normalised level into
// output pixels and a mask.
//
// Weights: every blending mode but average takes partition weights (a photo has the full weight
// exactly on the pixels the partition gives it); average takes mask weights (the full weight
// wherever the photo's level-0 mask is set). The weights of coarser levels are the binomial
// reductions of level 0's, so seams soften level by level. Mosaic blending alone splits each
// photo's levels into bands (each level minus the expansion of the next coarser one) before they
// are added, and the level blend collapses the normalised bands again (multi-band blending).
//
// Threads: extractBoundaries, rasterPlacement, readPlacedRegion: stateless, outputs belong to
// the caller. accumulateImages runs its photos on the worker pool (see there);
// splitImageAndMask splits its rows over it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"
#include "image/core/image.h"
#include "image/processing/blend_accumulator.h"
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

// Per pixel type: the element type of weights, combined images and normalised levels (signed
// 16-bit for 8-bit pixels, signed 32-bit for 16-bit, signed 64-bit for 32-bit, float and double
// for themselves), the full weight of partition and of mask weights, and the range a normalised
// colour is clamped to on output.
template <class T>
struct BlendWeight;
template <>
struct BlendWeight<unsigned char> {
    using type = short;
    static constexpr type kPartitionWeight = 32767;
    static constexpr type kMaskWeight = 255;
    static constexpr type kLowest = 0;
    static constexpr type kHighest = 255;
};
template <>
struct BlendWeight<unsigned short> {
    using type = int;
    static constexpr type kPartitionWeight = 65535;
    static constexpr type kMaskWeight = 65535;
    static constexpr type kLowest = 0;
    static constexpr type kHighest = 65535;
};
template <>
struct BlendWeight<unsigned int> {
    using type = long long;
    static constexpr type kPartitionWeight = 65535;
    static constexpr type kMaskWeight = 65535;
    static constexpr type kLowest = 0;
    static constexpr type kHighest = 4294967295LL;
};
template <>
struct BlendWeight<float> {
    using type = float;
    static constexpr type kPartitionWeight = 1.0f;
    static constexpr type kMaskWeight = 1.0f;
    static constexpr type kLowest = -3.4028234663852886e38f;
    static constexpr type kHighest = 3.4028234663852886e38f;
};
template <>
struct BlendWeight<double> {
    using type = double;
    static constexpr type kPartitionWeight = 1.0;
    static constexpr type kMaskWeight = 1.0;
    static constexpr type kLowest = -1.7976931348623157e308;
    static constexpr type kHighest = 1.7976931348623157e308;
};

// The accumulator of one pyramid level for pixel type T: c colour sums then the weight sum.
template <class T>
using LevelAccumulator = typed_image<BlendAccumulator<typename BlendWeight<T>::type>>;

// What one run of accumulateImages reads. The partition window is one channel of photo keys
// (0xFFFFFFFF: none) whose origin (xOrigin, yOrigin) is its first level-0 pixel; `bounds` is
// extractBoundaries of it and holds every participant's key; `participants` are indices into
// `images` (the store's allImages, which the reader's opens take).
struct BlendInputs {
    const Orthomosaic* mosaic = nullptr;
    const typed_image<unsigned int>* partition = nullptr;
    const ImageBoundsMap* bounds = nullptr;
    const std::vector<OrthoimageBlock::ImageInfo>* images = nullptr;
    const std::vector<int>* participants = nullptr;
};

// Adds every participant, weighted, into the accumulators (level L at index L, each placed by
// its origin in the level-L grid; c + 1 channels, c the mosaic's channel count). Per photo: the
// base weight (partition or mask weights, see the file's manual), its reductions to every
// level, then from the coarsest level down the photo's pixels over the part of each
// accumulator its weight reaches (a level whose weight misses its accumulator ends the photo's
// reading: finer ones miss too), the band split for mosaic blending, and last the addition into
// every level with a progress report of 100 x done / participants.
// A weight that the reduction spreads past the edge of a coarser raster counts as 0 there (the
// photo has no pixels to give); a weight at level 0 outside the photo's raster means the
// partition or mask names pixels the photo lacks: "region overflow: reading [a, b] - [c, d]
// from WxH image", the rectangle relative to the raster.
// Threads: photos are handed out one at a time to the worker pool's threads. The reader is used
// under one process-wide lock, the accumulators and the progress under a second; everything
// else is per photo. The inputs are only read.
// Fails: the first failure of any photo ("Can't open mask: <key>", "Can't read mask: <key>",
// "Can't open image: <key>", "Can't read image: <key>", the overflow above, an abort of the
// progress, allocation) is recorded in `holder` and the photos not yet begun are skipped;
// nothing is thrown. Photos added before stay in the accumulators.
template <class T>
void accumulateImages(const BlendInputs& inputs, std::vector<LevelAccumulator<T>>& accumulators,
                      OrthoimageStore::Reader& reader, ExceptionHolder& holder,
                      const ProgressCallback& progress);

// Splits a normalised level (c colour channels then the alpha, of the weight type) into the
// output image (c channels of T, clamped to [lo, hi]) and its mask: 255 where the clamped alpha
// is non-zero, 0 elsewhere. Rows are split over the worker pool. Any non-zero alpha counts, so a
// float level, whose full alpha is 1.0, is not read as transparent by a mask threshold of half of
// 255. Fails: std::invalid_argument when the sizes or channel counts disagree.
template <class T>
void splitImageAndMask(const typed_image<typename BlendWeight<T>::type>& normalised,
                       typed_image<T>& image, typed_image<unsigned char>& mask,
                       typename BlendWeight<T>::type lo, typename BlendWeight<T>::type hi,
                       int channels);

}  // namespace orb
