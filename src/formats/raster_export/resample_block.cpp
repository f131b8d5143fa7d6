/*
 * Fills a target image block from a source image block by bilinear sampling. The target's data
 * type selects one instantiation of a shared template, which checks the buffers, draws the
 * boundary into the target mask and then works through the target in tiles. Each tile maps its
 * pixel centres back into the source with a single matrix. The target mask carries state between
 * the steps: it first says which pixels lie inside the boundary, and ends up saying which ones
 * received data.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "formats/raster_export/internal/bilinear_cell.h"
#include "formats/raster_export/raster_source.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

// Tiles of the target over which one linearised transform is used.
constexpr std::uint64_t kResampleTile = 256;

// Integer samples are rounded to the nearest value and kept within the type (truncation would
// turn four samples of 255 into 254); floats go to the nearest representable value.
template <class T>
T storeSample(double value) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(value);
    } else {
        // The largest integer type used here has 32 bits, so a double holds its maximum exactly
        // and the clamped upper bound still fits the cast.
        const double top = static_cast<double>(std::numeric_limits<T>::max());
        return static_cast<T>(std::clamp(std::round(value), 0.0, top));
    }
}

template <class T>
void resampleTyped(const RasterSource& source, const GeoImage& from, GeoImage& to) {
    // Nothing copies target back into to.image, so the result relies on this object sharing that
    // image's pixels.
    const typed_image<T> target(to.image);
    const typed_image<T> input(from.image);
    if (target.empty()) {
        return;  // a block of no pixels: nothing to write
    }
    // An empty source passes this check and the source mask check below, so the loop still zeroes
    // the target's pixels.
    if (target.channels != input.channels && !input.empty()) {
        throw std::runtime_error("Wrong buffer dimensions");
    }
    // The caller must allocate the target mask beforehand, one channel at the target's size,
    // because it is both read and written for each pixel.
    if (to.mask.width != target.width || to.mask.height != target.height || to.mask.channels != 1 ||
        (to.mask.empty() && target.width * target.height > 0)) {
        throw std::runtime_error("Wrong buffer dimensions");
    }
    if (!input.empty() && (from.mask.width != input.width || from.mask.height != input.height ||
                           from.mask.channels != 1)) {
        throw std::runtime_error("Wrong buffer dimensions");
    }
    // Must precede the loop, which takes any nonzero mask value as inside the boundary and then
    // overwrites it.
    source.rasterizeBoundary(to.mask, to.topLeft, to.bottomRight, to.crs);
    const std::uint64_t W = target.width, H = target.height;
    const std::uint64_t sW = input.width, sH = input.height;
    const size_t channels = static_cast<size_t>(target.channels);
    // Both spans are signed: with y falling from 5000 to 4750 over 500 rows, dy is -250 and the
    // centre of row 0 lies at 4999.75.
    const double dx = to.bottomRight.x - to.topLeft.x, dy = to.bottomRight.y - to.topLeft.y;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> tiles;
    for (std::uint64_t y = 0; y < H; y += kResampleTile) {
        for (std::uint64_t x = 0; x < W; x += kResampleTile) {
            tiles.emplace_back(x, y);
        }
    }
    // Tiles don't overlap, so workers write separate pixels and mask cells and need no lock.
    internal::parallelFor(tiles.size(), 1, internal::loopThreads(), [&](size_t k) {
        const auto [x0, y0] = tiles[k];
        // The last column and row of tiles may be narrower: a width of 600 gives tiles of 256, 256
        // and 88.
        const std::uint64_t tw = std::min(W - x0, kResampleTile);
        const std::uint64_t th = std::min(H - y0, kResampleTile);
        const double ex = static_cast<double>(x0) * dx / static_cast<double>(W) + to.topLeft.x;
        const double ey = static_cast<double>(y0) * dy / static_cast<double>(H) + to.topLeft.y;
        // Tile centre, as the corner plus half the tile's ground size: for W 600, dx 300 and x0
        // 512, the corner is 256 from the left edge, the tile 44 wide and the centre at 278.
        const double cx = (static_cast<double>(tw) * dx / static_cast<double>(W) + ex + ex) * 0.5;
        const double cy = (static_cast<double>(th) * dy / static_cast<double>(H) + ey + ey) * 0.5;
        // Inverted because the loop goes from target ground position to source position.
        const Matrix4x4 m = inverse(source.localTransformAt({cx, cy}, to.crs));
        for (std::uint64_t i = y0; i < y0 + th; ++i) {
            for (std::uint64_t j = x0; j < x0 + tw; ++j) {
                T* pixel = &target.at(j, i, 0);
                // Zeroed before any test, so every early exit below leaves a zero pixel.
                std::fill_n(pixel, channels, T(0));
                unsigned char& covered = to.mask.at(j, i, 0);
                if (covered == 0) {
                    continue;
                }
                // Cleared until a sample is found; each later continue thus leaves the pixel
                // marked as without data.
                covered = 0;
                const double X =
                    (static_cast<double>(j) + 0.5) * dx / static_cast<double>(W) + to.topLeft.x;
                const double Y =
                    (static_cast<double>(i) + 0.5) * dy / static_cast<double>(H) + to.topLeft.y;
                const double w = m(3, 0) * X + m(3, 1) * Y + m(3, 3);
                const double xs = (m(0, 0) * X + m(0, 1) * Y + m(0, 3)) / w;
                const double ys = (m(1, 0) * X + m(1, 1) * Y + m(1, 3)) / w;
                // Subtracting 0.5 makes whole numbers fall on sample centres: with 512 columns
                // from 1000 to 6120, xs 1005 gives u 0.
                const double u = (xs - from.topLeft.x) * static_cast<double>(sW) /
                                     (from.bottomRight.x - from.topLeft.x) -
                                 0.5;
                const double v = (ys - from.topLeft.y) * static_cast<double>(sH) /
                                     (from.bottomRight.y - from.topLeft.y) -
                                 0.5;
                std::uint64_t iu = 0, iv = 0;
                double fu = 0, fv = 0;
                if (!internal::bilinearCell(u, sW, iu, fu) ||
                    !internal::bilinearCell(v, sH, iv, fv)) {
                    continue;
                }
                // An output pixel on a stored sample (the usual export on the stored grid) is
                // that sample: one mask test and a copy, the same values the weights would give.
                const double su0 = internal::snapFraction(fu), sv0 = internal::snapFraction(fv);
                if ((su0 == 0 || su0 == 1) && (sv0 == 0 || sv0 == 1)) {
                    // A snapped fraction of 1 selects the next sample, so iu 7 becomes column 8.
                    const std::uint64_t cu = iu + static_cast<std::uint64_t>(su0);
                    const std::uint64_t cv = iv + static_cast<std::uint64_t>(sv0);
                    if (from.mask.at(cu, cv, 0) != 0) {
                        covered = 255;
                        std::copy_n(&input.at(cu, cv, 0), channels, pixel);
                    }
                    continue;
                }
                const internal::BilinearWeights weights = internal::bilinearWeights(fu, fv);
                const std::uint64_t su[4] = {iu, iu + 1, iu, iu + 1};
                const std::uint64_t sv[4] = {iv, iv, iv + 1, iv + 1};
                bool known = true;
                for (int n = 0; n < 4; ++n) {
                    // One missing neighbour that carries weight rejects the pixel, so no-data
                    // values never blend in. A zero weight short-circuits the mask read, as that
                    // neighbour may lie past the last column or row.
                    known = known && (weights.w[n] == 0 || from.mask.at(su[n], sv[n], 0) != 0);
                }
                if (!known) {
                    continue;
                }
                covered = 255;
                for (size_t c = 0; c < channels; ++c) {
                    double value = 0;
                    for (int n = 0; n < 4; ++n) {
                        if (weights.w[n] != 0) {
                            value += static_cast<double>(input.at(su[n], sv[n], c)) * weights.w[n];
                        }
                    }
                    pixel[c] = storeSample<T>(value);
                }
            }
        }
    });
}

}  // namespace

// The target's type alone picks T, and the source image is wrapped with the same T. Other types
// throw before either image is touched.
void resampleBlock(const RasterSource& source, const GeoImage& from, GeoImage& to) {
    switch (to.image.dataType) {
        case ImageDataType::U8:
            return resampleTyped<unsigned char>(source, from, to);
        case ImageDataType::U16:
            return resampleTyped<unsigned short>(source, from, to);
        case ImageDataType::U32:
            return resampleTyped<unsigned int>(source, from, to);
        case ImageDataType::F32:
            return resampleTyped<float>(source, from, to);
        case ImageDataType::F64:
            return resampleTyped<double>(source, from, to);
        default:
            throw std::runtime_error("Unsupported orthomosaic data type");
    }
}

}  // namespace orb
