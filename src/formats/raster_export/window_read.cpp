#include "formats/raster_export/internal/window_read.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "foundation/parallel_for.h"

namespace orb::internal {

namespace {

// How far (in pixels) a block's corner and its last pixel may lie from the level's grid lines
// for the block to count as on the grid: well inside the millionth of a pixel within which
// resampling takes a stored sample as it is, so both paths give the same pixels.
constexpr double kOnGridTolerance = 1e-7;

// Rows [begin, end) of one strip of a read.
struct StripRows {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Cuts the rows [first, first + count) of a level (counted from the level's row 0) at the
// multiples of kWindowStripRows; the strips' rows are given relative to `first`.
std::vector<StripRows> stripsOf(std::uint64_t first, std::uint64_t count) {
    std::vector<StripRows> strips;
    std::uint64_t row = first;
    const std::uint64_t end = first + count;
    while (row < end) {
        const std::uint64_t next = std::min(end, (row / kWindowStripRows + 1) * kWindowStripRows);
        strips.push_back({row - first, next - first});
        row = next;
    }
    return strips;
}

// The value of an opaque alpha sample: the type's largest integer, 1 for floats.
template <class T>
constexpr T opaqueSample() {
    if constexpr (std::is_floating_point_v<T>) {
        return T(1);
    } else {
        return std::numeric_limits<T>::max();
    }
}

// One strip of a block on the grid: output rows [rows.begin, rows.end); the level's pixels under
// them are read (where the strip meets the level) and copied with their alpha.
template <class T>
void fillOnGridStrip(const RasterLevels& levels, int level, const LevelGridPlace& place,
                     const StripRows& rows, GeoImage& out, bool& anyData, bool& anyHole) {
    const typed_image<T> target(out.image);
    const std::int64_t W = static_cast<std::int64_t>(levels.width(level));
    const std::int64_t H = static_cast<std::int64_t>(levels.height(level));
    const std::int64_t width = static_cast<std::int64_t>(target.width);
    // Output columns [c0, c1) and rows [r0, r1) of the strip lie inside the level.
    const std::int64_t c0 = std::clamp<std::int64_t>(-place.x, 0, width);
    const std::int64_t c1 = std::clamp<std::int64_t>(W - place.x, c0, width);
    const std::int64_t top = static_cast<std::int64_t>(rows.begin);
    const std::int64_t bottom = static_cast<std::int64_t>(rows.end);
    const std::int64_t r0 = std::clamp<std::int64_t>(-place.y, top, bottom);
    const std::int64_t r1 = std::clamp<std::int64_t>(H - place.y, r0, bottom);
    Image stored;
    typed_image<unsigned char> storedMask;
    if (c1 > c0 && r1 > r0) {
        levels.readRegion(level, static_cast<std::uint64_t>(place.x + c0),
                          static_cast<std::uint64_t>(place.y + r0),
                          static_cast<std::uint64_t>(c1 - c0), static_cast<std::uint64_t>(r1 - r0),
                          stored, storedMask);
        const std::uint64_t w = static_cast<std::uint64_t>(c1 - c0);
        const std::uint64_t h = static_cast<std::uint64_t>(r1 - r0);
        if (stored.empty() || stored.width != w || stored.height != h ||
            stored.dataType != out.image.dataType || stored.channels + 1 != target.channels ||
            storedMask.width != w || storedMask.height != h || storedMask.channels != 1) {
            throw std::runtime_error("Wrong buffer dimensions");
        }
    }
    const typed_image<T> input(stored);
    const size_t n = static_cast<size_t>(target.channels) - 1;
    const size_t m = static_cast<size_t>(target.channels);
    const size_t alpha = static_cast<size_t>(target.A);
    bool data = false, hole = false;
    for (std::int64_t r = top; r < bottom; ++r) {
        T* pixel = target.row(static_cast<size_t>(r));
        unsigned char* covered = out.mask.row(static_cast<size_t>(r));
        const bool inside = r >= r0 && r < r1;
        const T* from = inside ? input.row(static_cast<size_t>(r - r0)) : nullptr;
        const unsigned char* storedCovered =
            inside ? storedMask.row(static_cast<size_t>(r - r0)) : nullptr;
        for (std::int64_t c = 0; c < width; ++c, pixel += m) {
            const bool use =
                inside && c >= c0 && c < c1 && covered[c] != 0 && storedCovered[c - c0] != 0;
            if (!use) {
                std::fill_n(pixel, m, T(0));
                covered[c] = 0;
                hole = true;
                continue;
            }
            const T* source = from + static_cast<size_t>(c - c0) * n;
            for (size_t k = 0, s = 0; k < m; ++k) {
                pixel[k] = k == alpha ? opaqueSample<T>() : source[s++];
            }
            covered[c] = 255;
            data = true;
        }
    }
    anyData = data;
    anyHole = hole;
}

template <class T>
void fillOnGrid(const RasterLevels& levels, int level, const LevelGridPlace& place, GeoImage& out,
                bool& anyData, bool& anyHole) {
    // Strips at the level's own row multiples, so each stored tile row is decoded once.
    const std::int64_t firstRow = place.y;
    std::vector<StripRows> strips;
    const std::uint64_t height = out.image.height;
    if (firstRow >= 0) {
        strips = stripsOf(static_cast<std::uint64_t>(firstRow), height);
    } else {
        // Rows above the level form one strip of their own, then the level's strips follow.
        const std::uint64_t above =
            std::min<std::uint64_t>(height, static_cast<std::uint64_t>(-firstRow));
        strips.push_back({0, above});
        for (const StripRows& s : stripsOf(0, height - above)) {
            strips.push_back({s.begin + above, s.end + above});
        }
    }
    std::vector<char> data(strips.size(), 0), hole(strips.size(), 0);
    parallelFor(strips.size(), 1, loopThreads(), [&](size_t k) {
        bool d = false, h = false;
        fillOnGridStrip<T>(levels, level, place, strips[k], out, d, h);
        data[k] = d;
        hole[k] = h;
    });
    anyData = std::any_of(data.begin(), data.end(), [](char v) { return v != 0; });
    anyHole = std::any_of(hole.begin(), hole.end(), [](char v) { return v != 0; });
}

// A packed image of the type, size and channel count, roles unset.
Image packedImage(ImageDataType type, int channels, std::uint64_t width, std::uint64_t height) {
    Image image;
    const size_t rowBytes =
        static_cast<size_t>(width) * static_cast<size_t>(channels) * elementSize(type);
    ImageBuffer buffer(rowBytes * static_cast<size_t>(height));
    image.dataType = type;
    image.width = static_cast<size_t>(width);
    image.height = static_cast<size_t>(height);
    image.channels = channels;
    image.stride = rowBytes;
    image.data = buffer.data();
    image.buffer = std::move(buffer);
    return image;
}

}  // namespace

void readWindowInStrips(const RasterLevels& levels, int level, const SourceWindow& window,
                        Image& image, typed_image<unsigned char>& mask) {
    const std::vector<StripRows> strips = stripsOf(window.y0, window.height());
    const int threads = loopThreads();
    const ImageDataType type = levels.dataType();
    const int channels = levels.channelLayout().count;
    if (strips.size() <= 1 || threads <= 1 || elementSize(type) == 0 || channels <= 0) {
        levels.readRegion(level, window.x0, window.y0, window.width(), window.height(), image,
                          mask);
        return;
    }
    // Each strip is copied into the window as soon as it is read, so that no more than one
    // strip a thread is held beside it. Colour comes with its coverage, heights without.
    const bool withMask = !levels.isElevation();
    Image joined = packedImage(type, channels, window.width(), window.height());
    typed_image<unsigned char> joinedMask;
    if (withMask) {
        joinedMask = typed_image<unsigned char>(window.width(), window.height(), 1);
    }
    std::int32_t roles[6] = {-1, -1, -1, -1, -1, -1};
    parallelFor(strips.size(), 1, threads, [&](size_t k) {
        Image part;
        typed_image<unsigned char> partMask;
        const std::uint64_t rows = strips[k].end - strips[k].begin;
        levels.readRegion(level, window.x0, window.y0 + strips[k].begin, window.width(), rows, part,
                          partMask);
        if (part.empty() || part.width != window.width() || part.height != rows ||
            part.dataType != type || part.channels != channels || partMask.empty() == withMask ||
            (withMask && (partMask.width != window.width() || partMask.height != rows ||
                          partMask.channels != 1))) {
            throw std::runtime_error("Can't load image");
        }
        if (k == 0) {
            const std::int32_t own[6] = {part.R, part.G, part.B, part.A, part.I, part.Z};
            std::copy(std::begin(own), std::end(own), roles);
        }
        for (size_t r = 0; r < part.height; ++r) {
            const size_t row = static_cast<size_t>(strips[k].begin) + r;
            std::memcpy(static_cast<unsigned char*>(joined.data) + row * joined.stride,
                        static_cast<const unsigned char*>(part.data) + r * part.stride,
                        joined.stride);
            if (withMask) {
                std::memcpy(joinedMask.row(row), partMask.row(r), part.width);
            }
        }
    });
    joined.R = roles[0];
    joined.G = roles[1];
    joined.B = roles[2];
    joined.A = roles[3];
    joined.I = roles[4];
    joined.Z = roles[5];
    image = joined;
    mask = joinedMask;
}

LevelGridPlace placeOnLevelGrid(const RasterLevels& levels, int level, std::uint64_t width,
                                std::uint64_t height, const vector2<double>& c1,
                                const vector2<double>& c2, const CoordinateSystem& crs) {
    LevelGridPlace place;
    const std::uint64_t W = levels.width(level), H = levels.height(level);
    if (W == 0 || H == 0 || width == 0 || height == 0 || !(crs == levels.crs())) {
        return place;
    }
    const vector2<double> tl = levels.topLeft(level), br = levels.bottomRight(level);
    const double sx = (br.x - tl.x) / static_cast<double>(W);
    const double sy = (br.y - tl.y) / static_cast<double>(H);
    const double bx = (c2.x - c1.x) / static_cast<double>(width);
    const double by = (c2.y - c1.y) / static_cast<double>(height);
    const double fx = (c1.x - tl.x) / sx, fy = (c1.y - tl.y) / sy;
    const double rx = std::round(fx), ry = std::round(fy);
    // The drift of the block's last pixel from the level's grid, in the level's pixels.
    const double driftX = std::abs(bx - sx) / std::abs(sx) * static_cast<double>(width);
    const double driftY = std::abs(by - sy) / std::abs(sy) * static_cast<double>(height);
    constexpr double kFar = 4.0e18;  // well inside the 64-bit range
    if (!(std::abs(fx - rx) <= kOnGridTolerance) || !(std::abs(fy - ry) <= kOnGridTolerance) ||
        !(driftX <= kOnGridTolerance) || !(driftY <= kOnGridTolerance) || !(std::abs(rx) < kFar) ||
        !(std::abs(ry) < kFar)) {
        return place;
    }
    place.onGrid = true;
    place.x = static_cast<std::int64_t>(rx);
    place.y = static_cast<std::int64_t>(ry);
    return place;
}

void readColourOnGrid(const RasterLevels& levels, int level, const LevelGridPlace& place,
                      GeoImage& out, bool& anyData, bool& anyHole) {
    anyData = false;
    anyHole = false;
    if (out.image.empty()) {
        return;
    }
    switch (out.image.dataType) {
        case ImageDataType::U8:
            return fillOnGrid<unsigned char>(levels, level, place, out, anyData, anyHole);
        case ImageDataType::U16:
            return fillOnGrid<unsigned short>(levels, level, place, out, anyData, anyHole);
        case ImageDataType::U32:
            return fillOnGrid<unsigned int>(levels, level, place, out, anyData, anyHole);
        case ImageDataType::F32:
            return fillOnGrid<float>(levels, level, place, out, anyData, anyHole);
        case ImageDataType::F64:
            return fillOnGrid<double>(levels, level, place, out, anyData, anyHole);
        default:
            throw std::runtime_error("Unsupported orthomosaic data type");
    }
}

}  // namespace orb::internal
