// Reading windows of an orthomosaic's levels, masks and partition from its tile files.

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "formats/raster/geotiff_reader.h"
#include "formats/raster/tiled_grid.h"
#include "image/core/image.h"
#include "ortho/orthomosaic.h"

namespace orb {

namespace {

using WindowSpan = unsigned __int128;

// The part of one tile that a window of a level meets, in tile pixels of that level, and where
// it lands in the window.
struct TilePart {
    std::uint64_t sx = 0, sy = 0, sw = 0, sh = 0;  // in the tile's level image
    std::uint64_t column = 0, row = 0;             // in the window
};

// The overlap of a tile's footprint [x0, x1) x [y0, y1) at a level with the window; false when
// they do not overlap.
bool tilePart(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1, int level,
              std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h, TilePart& part) {
    if (!TiledGrid::windowOverlaps(level, x, y, w, h, x0, y0, x1, y1)) {
        return false;
    }
    const std::uint64_t ox = x0 >> level;
    const std::uint64_t oy = y0 >> level;
    part.sx = x > ox ? x - ox : 0;
    part.sy = y > oy ? y - oy : 0;
    const WindowSpan c1 =
        std::min<WindowSpan>(TiledGrid::levelSize(x1 - x0, level), WindowSpan{x} + w - ox);
    const WindowSpan r1 =
        std::min<WindowSpan>(TiledGrid::levelSize(y1 - y0, level), WindowSpan{y} + h - oy);
    if (c1 <= part.sx || r1 <= part.sy) {
        return false;
    }
    part.sw = static_cast<std::uint64_t>(c1) - part.sx;
    part.sh = static_cast<std::uint64_t>(r1) - part.sy;
    part.column = ox + part.sx - x;
    part.row = oy + part.sy - y;
    return true;
}

// Makes `image` w x h of the type and channel count unless it is already; then zero.
void prepareImage(Image& image, std::uint64_t w, std::uint64_t h, const ChannelLayout& layout,
                  int dataType) {
    const int tag = dataType;
    if (image.width != w || image.height != h || image.channels != layout.count ||
        static_cast<int>(image.dataType) != tag || image.empty()) {
        if (layout.count < 0) {
            throw std::runtime_error("Negative channel count");
        }
        if (tag < 1 || tag > 10) {
            throw std::runtime_error("Invalid data type");
        }
        const ImageDataType type = static_cast<ImageDataType>(tag);
        const size_t bytes =
            imageByteCount(w, h, static_cast<size_t>(layout.count), elementSize(type));
        Image fresh;
        fresh.buffer = ImageBuffer(bytes);
        fresh.data = fresh.buffer.data();
        fresh.dataType = type;
        fresh.width = w;
        fresh.height = h;
        fresh.channels = layout.count;
        fresh.stride = w * static_cast<size_t>(layout.count) * elementSize(type);
        image = fresh;
    }
    image.R = layout.valid(layout.R);
    image.G = layout.valid(layout.G);
    image.B = layout.valid(layout.B);
    image.A = layout.valid(layout.A);
    image.I = layout.valid(layout.I);
    image.Z = layout.valid(layout.Z);
    const size_t rowBytes =
        image.width * static_cast<size_t>(image.channels) * elementSize(image.dataType);
    for (size_t r = 0; r < image.height && rowBytes > 0; ++r) {
        std::memset(static_cast<unsigned char*>(image.data) + r * image.stride, 0, rowBytes);
    }
}

template <class T>
void prepareGrid(typed_image<T>& grid, std::uint64_t w, std::uint64_t h) {
    if (grid.width != w || grid.height != h || grid.channels != 1 || grid.empty()) {
        (void)imageByteCount(w, h, 1, sizeof(T));  // throws std::bad_alloc on overflow
        grid = typed_image<T>(w, h, 1);
    }
}

// Reads a tile part into the window `out` (any Image sharing the output's buffer) at its place.
// The directory must hold exactly the output's type and channel count and reach the part, so
// that the reader fills the view in place instead of a buffer of its own.
bool readPart(TiffReader& reader, const Image& out, const TilePart& part) {
    if (reader.dataType != out.dataType || reader.channelCount != out.channels ||
        WindowSpan{reader.width} < WindowSpan{part.sx} + part.sw ||
        WindowSpan{reader.height} < WindowSpan{part.sy} + part.sh) {
        return false;
    }
    Image view = out;
    view.width = part.sw;
    view.height = part.sh;
    unsigned char* const at =
        static_cast<unsigned char*>(out.data) + part.row * out.stride +
        part.column * static_cast<size_t>(out.channels) * elementSize(out.dataType);
    view.data = at;
    return reader.readRegion(static_cast<uint32_t>(part.sx), static_cast<uint32_t>(part.sy),
                             static_cast<uint32_t>(part.sw), static_cast<uint32_t>(part.sh),
                             view) &&
           view.data == at;
}

}  // namespace

void Orthomosaic::readRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                             std::uint64_t h, Image& image,
                             typed_image<unsigned char>& mask) const {
    readWindow(level, x, y, w, h, &image, &mask);
}

void Orthomosaic::readImageRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                                  std::uint64_t h, Image& image) const {
    readWindow(level, x, y, w, h, &image, nullptr);
}

void Orthomosaic::readMaskRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                                 std::uint64_t h, typed_image<unsigned char>& mask) const {
    readWindow(level, x, y, w, h, nullptr, &mask);
}

void Orthomosaic::readWindow(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                             std::uint64_t h, Image* image,
                             typed_image<unsigned char>* mask) const {
    if (level < 0 || level > kMaxLevel) {
        throw std::runtime_error("Invalid level");
    }
    if (image) {
        prepareImage(*image, w, h, channelLayout, dataType);
    }
    if (mask) {
        prepareGrid(*mask, w, h);
        mask->clear();
    }
    // The level's image directory; beyond the stored levels there is none.
    const long long directory = (static_cast<long long>(levelCount) - 1 - level) * 2;
    for (const Tile& tile : tiles) {
        std::uint64_t x0, y0, x1, y1;
        TilePart part;
        if (!tileFootprint(tile, x0, y0, x1, y1) ||
            !tilePart(x0, y0, x1, y1, level, x, y, w, h, part)) {
            continue;
        }
        TiffReader reader;
        const int first = image ? static_cast<int>(directory) : static_cast<int>(directory + 1);
        if (directory < 0 || !reader.open(tile.path) || !reader.setDirectory(first)) {
            throw std::runtime_error("Can't open tile: " + tile.path);
        }
        if (image && !readPart(reader, *image, part)) {
            throw std::runtime_error("Can't read tile: " + tile.path);
        }
        if (!mask) {
            continue;
        }
        if (image && !reader.setDirectory(first + 1)) {
            throw std::runtime_error("Can't open tile: " + tile.path);
        }
        if (!readPart(reader, Image(*mask), part)) {
            throw std::runtime_error("Can't read tile: " + tile.path);
        }
    }
    if (mask) {
        // Any non-zero stored value means data (a mask written from float values holds 1):
        // readers threshold at half, so every set sample becomes 255.
        for (size_t r = 0; r < mask->height; ++r) {
            unsigned char* row = mask->row(r);
            for (size_t c = 0; c < mask->width; ++c) {
                row[c] = row[c] != 0 ? 255 : 0;
            }
        }
    }
}

void Orthomosaic::readPartition(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                                typed_image<unsigned int>& keys) const {
    prepareGrid(keys, w, h);
    for (size_t r = 0; r < keys.height; ++r) {
        std::fill_n(keys.row(r), keys.width, 0xFFFFFFFFu);
    }
    for (const Tile& tile : tiles) {
        std::uint64_t x0, y0, x1, y1;
        TilePart part;
        if (!tileFootprint(tile, x0, y0, x1, y1) ||
            !tilePart(x0, y0, x1, y1, 0, x, y, w, h, part)) {
            continue;
        }
        TiffReader reader;
        if (tile.mask.empty() || !reader.open(tile.mask)) {
            throw std::runtime_error("Can't open tile: " + tile.path);
        }
        if (!readPart(reader, Image(keys), part)) {
            throw std::runtime_error("Can't read tile: " + tile.path);
        }
    }
}

}  // namespace orb
