// The seamline partition: which photo supplies each level-0 pixel of a region.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "image/processing/distance_transform.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/orthomosaic_tiles.h"

namespace orb {

namespace {

// The value of a covered mask pixel before its distance transform, and the mask threshold.
constexpr float kInside = 1000000.0f;
// The same threshold seeds the distance grid and picks the pixels whose value is feathered, so
// both steps agree on where the edge lies.
constexpr unsigned char kCovered = 128;

// Level-0 pixel scale of the mosaic along x and y (pixels per map unit).
struct PixelScale {
    // The scales are signed. With map y pointing up, sy is negative: an extent from y = 60 down to
    // 0 over 60 rows gives sy = -1, so map y 50 lands on row 10.
    double x0 = 0, y0 = 0, sx = 0, sy = 0;
    double column(double mapX) const { return (mapX - x0) * sx; }
    double row(double mapY) const { return (mapY - y0) * sy; }
};

PixelScale pixelScale(const Orthomosaic& m) {
    const vector2<double> a = m.topLeft(0);
    const vector2<double> b = m.bottomRight(0);
    PixelScale s;
    s.x0 = a.x;
    s.y0 = a.y;
    s.sx = static_cast<double>(m.width(0)) / (b.x - a.x);
    s.sy = static_cast<double>(m.height(0)) / (b.y - a.y);
    return s;
}

// A double clamped into [low, high] before it becomes an integer (NaN gives low): extents from
// files may put a photo anywhere, and out-of-range conversions are undefined.
std::int64_t clampToInt(double value, std::int64_t low, std::int64_t high) {
    // Written as a negated comparison because NaN fails every comparison and so takes this branch.
    if (!(value > static_cast<double>(low))) {
        return low;
    }
    if (value >= static_cast<double>(high)) {
        return high;
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace

OrthomosaicEditor::OrthomosaicEditor(std::shared_ptr<Orthomosaic> mosaic,
                                     std::shared_ptr<OrthoimageStore> store)
    : mosaic_(std::move(mosaic)), store_(std::move(store)) {}

// The farthest point of a rectangle from any point is a corner, so this bounds the distance from a
// photo's centre to any place in its rectangle. It runs over the whole store, not just the chosen
// photos, so weights do not depend on the region or on the include and exclude sets.
double OrthomosaicEditor::maxFootprintRadius() const {
    const PixelScale s = pixelScale(*mosaic_);
    double reach = 0;
    for (const auto& info : store_->allImages()) {
        for (const double cx : {info.left, info.right}) {
            for (const double cy : {info.top, info.bottom}) {
                const double dx = (cx - info.centerX) * s.sx;
                const double dy = (cy - info.centerY) * s.sy;
                // The argument order matters: std::max returns its first argument when the second
                // is NaN, so a record with a NaN centre leaves reach unchanged.
                reach = std::max(reach, std::sqrt(dx * dx + dy * dy));
            }
        }
    }
    return reach;
}

// Reads the mask window at (x, y) with a margin around it, so that edges just outside the window
// still lower the coverage inside it. Distances come out the same however a photo is cut into
// windows.
void OrthomosaicEditor::readFeatheredMask(OrthoimageStore::Reader& reader, std::uint32_t x,
                                          std::uint32_t y, typed_image<unsigned char>& out) {
    const std::uint64_t mw = reader.width(), mh = reader.height();
    // The subtraction is guarded because the values are unsigned: with a margin of 10, x = 9
    // starts at 0 instead of wrapping round.
    const std::uint64_t gx0 = x > kFeatherPixels ? x - kFeatherPixels : 0;
    const std::uint64_t gy0 = y > kFeatherPixels ? y - kFeatherPixels : 0;
    const std::uint64_t gx1 =
        std::min<std::uint64_t>(mw, std::uint64_t{x} + out.width + kFeatherPixels);
    const std::uint64_t gy1 =
        std::min<std::uint64_t>(mh, std::uint64_t{y} + out.height + kFeatherPixels);
    // The margin may be cut off at the raster's border, but the requested window itself must fit,
    // since the copy loop below reads all of it.
    if (gx1 < std::uint64_t{x} + out.width || gy1 < std::uint64_t{y} + out.height) {
        throw std::runtime_error("Can't read orthophoto");  // the window leaves the raster
    }
    Image grown;
    if (!reader.readRegion(static_cast<std::uint32_t>(gx0), static_cast<std::uint32_t>(gy0),
                           static_cast<std::uint32_t>(gx1 - gx0),
                           static_cast<std::uint32_t>(gy1 - gy0), grown) ||
        grown.dataType != ImageDataType::U8 || grown.channels != 1) {
        throw std::runtime_error("Can't read orthophoto");
    }
    const typed_image<unsigned char> mask(grown);
    typed_image<float> grid(mask.width, mask.height, 1);
    for (std::size_t r = 0; r < mask.height; ++r) {
        for (std::size_t c = 0; c < mask.width; ++c) {
            // Uncovered pixels are the zeros that distances are measured from. If the window holds
            // none, the large value remains and gives full coverage.
            grid.at(c, r, 0) = mask.at(c, r, 0) >= kCovered ? kInside : 0.0f;
        }
    }
    // The stride counts floats here, while the transform is given it in bytes.
    if (!distanceTransform(grid.data, grid.stride * sizeof(float), grid.width, grid.height)) {
        throw std::bad_alloc();
    }
    for (std::size_t r = 0; r < out.height; ++r) {
        for (std::size_t c = 0; c < out.width; ++c) {
            // Shifts window coordinates into the grown image; the shift is smaller than the margin
            // near the left or top border.
            const std::size_t gc = x - gx0 + c, gr = y - gy0 + r;
            unsigned char a = mask.at(gc, gr, 0);
            if (a >= kCovered) {
                // The transform leaves squared distances, hence the root. Coverage rises by a
                // tenth per pixel: 5 pixels from the edge gives 127 (127.5 truncated), and beyond
                // 10 it is 255. The lower limit of 1 keeps a covered pixel from turning into 0,
                // which means uncovered.
                const float e = std::sqrt(grid.at(gc, gr, 0));
                a = e * 0.1f > 1.0f ? 255
                                    : static_cast<unsigned char>(
                                          std::max(1, static_cast<int>(e * 0.1f * 255.0f)));
            }
            out.at(c, r, 0) = a;
        }
    }
}

// Each pixel goes to the photo with the greatest weight, (reach - distance to its centre) times
// its feathered coverage. Photos are tried nearest first, and a mask is opened only if its photo
// could still win some pixel.
void OrthomosaicEditor::computePartition(std::int64_t x, std::int64_t y,
                                         typed_image<unsigned int>& partition,
                                         const std::set<std::uint32_t>& include,
                                         const std::set<std::uint32_t>& exclude,
                                         const typed_image<unsigned char>& regionMask,
                                         const ProgressCallback& progress) const {
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t rw = static_cast<std::int64_t>(partition.width);
    const std::int64_t rh = static_cast<std::int64_t>(partition.height);
    const bool masked = !regionMask.empty();
    // An empty mask allows the whole region; otherwise it is indexed with partition coordinates,
    // so the sizes must be equal.
    if (masked && (regionMask.width != partition.width || regionMask.height != partition.height ||
                   regionMask.channels != 1)) {
        throw std::runtime_error("Region mask does not match the partition");
    }
    auto allowed = [&](std::int64_t i, std::int64_t j) {
        return !masked ||
               regionMask.at(static_cast<std::size_t>(i), static_cast<std::size_t>(j), 0) != 0;
    };
    const double reach = maxFootprintRadius();
    const PixelScale s = pixelScale(*mosaic_);
    // The region in map units.
    const double ax = s.x0 + static_cast<double>(x) / s.sx;
    const double bx = s.x0 + static_cast<double>(x + rw) / s.sx;
    const double ay = s.y0 + static_cast<double>(y) / s.sy;
    const double by = s.y0 + static_cast<double>(y + rh) / s.sy;
    // The corners are sorted because a negative scale makes the first one the larger.
    const double xmin = std::min(ax, bx), xmax = std::max(ax, bx);
    const double ymin = std::min(ay, by), ymax = std::max(ay, by);

    typed_image<float> weight(partition.width, partition.height, 1);
    weight.clear();
    for (std::int64_t j = 0; j < rh; ++j) {
        for (std::int64_t i = 0; i < rw; ++i) {
            if (allowed(i, j)) {
                // Pixels the mask shuts out are not reset, so they keep what an earlier
                // computation left there.
                partition.at(i, j, 0) = kNoPhoto;
            }
        }
    }
    const std::vector<OrthoimageBlock::ImageInfo> images = store_->allImages();
    std::vector<std::pair<float, int>> candidates;
    for (std::size_t k = 0; k < images.size(); ++k) {
        const auto& info = images[k];
        const auto id = static_cast<std::uint32_t>(info.id);
        // An empty include set admits every photo, and exclude wins over include. The rectangle
        // test is inclusive, so a photo that merely touches the region gets through and is dropped
        // later by the pixel clipping.
        if ((!exclude.empty() && exclude.count(id) != 0) ||
            (!include.empty() && include.count(id) == 0) ||
            std::min(info.left, info.right) > xmax || std::max(info.left, info.right) < xmin ||
            std::min(info.top, info.bottom) > ymax || std::max(info.top, info.bottom) < ymin) {
            continue;
        }
        const double dx = (info.centerX - (xmin + xmax) / 2) * s.sx;
        const double dy = (info.centerY - (ymin + ymax) / 2) * s.sy;
        const float distance = static_cast<float>(std::sqrt(dx * dx + dy * dy));
        if (!std::isfinite(distance)) {
            continue;  // a damaged record would break the candidates' order
        }
        // Stores the position in the store's list, not the photo's id, because openMask takes that
        // position.
        candidates.emplace_back(distance, static_cast<int>(k));
    }
    // Near photos set high weights early, which lets the bounding pass reject far ones without
    // reading their masks. Equal distances fall back to store order, so the result is repeatable.
    std::sort(candidates.begin(), candidates.end());
    const std::shared_ptr<OrthoimageStore::Reader> reader = store_->createReader();
    if (!reader) {
        throw std::runtime_error("Can't create image reader");
    }
    // Up to 2^53 a double holds every integer exactly, and sums of a few such values stay well
    // inside 64 bits.
    const std::int64_t kFar = std::int64_t{1} << 53;
    std::size_t skipped = 0;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        progress.setProgress(100.0 * static_cast<double>(c) /
                             static_cast<double>(candidates.size()));
        const auto& info = images[static_cast<std::size_t>(candidates[c].second)];
        // The photo's level-0 rectangle, clamped before any conversion.
        const std::int64_t column = clampToInt(std::round(s.column(info.left)), -kFar, kFar);
        const std::int64_t row = clampToInt(std::round(s.row(info.top)), -kFar, kFar);
        // Adding 0.5 before truncation rounds to nearest. A reversed or NaN extent becomes 0, so
        // the photo is skipped as empty below.
        const std::int64_t width = clampToInt((info.right - info.left) * s.sx + 0.5, 0, kFar);
        const std::int64_t height = clampToInt((info.bottom - info.top) * s.sy + 0.5, 0, kFar);
        // From here i and j count from the region's corner. With x = 60 and a 100-pixel photo at
        // column 0, a region 5 wide is clipped to 0..5.
        std::int64_t i0 = std::max<std::int64_t>(0, column - x);
        std::int64_t j0 = std::max<std::int64_t>(0, row - y);
        std::int64_t i1 = std::min<std::int64_t>(rw, column - x + width);
        std::int64_t j1 = std::min<std::int64_t>(rh, row - y + height);
        if (i0 >= i1 || j0 >= j1) {
            ++skipped;
            continue;
        }
        // The 0.5 makes whole i and j stand for pixel centres: with x = 0, a centre at column 40.5
        // gives nx = 40, exactly 10 from pixel 50.
        const double nx = s.column(info.centerX) - static_cast<double>(x) - 0.5;
        const double ny = s.row(info.centerY) - static_cast<double>(y) - 0.5;
        auto squared = [&](std::int64_t i, std::int64_t j) {
            const double dx = static_cast<double>(i) - nx, dy = static_cast<double>(j) - ny;
            return dx * dx + dy * dy;
        };
        // Bounding pass: the pixels this photo could still win with full coverage.
        std::int64_t bi0 = i1, bj0 = j1, bi1 = i0, bj1 = j0;
        for (std::int64_t j = j0; j < j1; ++j) {
            for (std::int64_t i = i0; i < i1; ++i) {
                if (!allowed(i, j)) {
                    continue;
                }
                // With full coverage the weight is reach - distance, which beats the stored weight
                // only if the distance is below reach - weight. Comparing squares avoids a root
                // per pixel. Feathering can only lower the weight, so no winnable pixel is missed.
                const double left = reach - weight.at(i, j, 0);
                if (partition.at(i, j, 0) == kNoPhoto || squared(i, j) < left * left) {
                    bi0 = std::min(bi0, i);
                    bj0 = std::min(bj0, j);
                    bi1 = std::max(bi1, i + 1);
                    bj1 = std::max(bj1, j + 1);
                }
            }
        }
        if (bi0 >= bi1 || bj0 >= bj1) {
            ++skipped;
            continue;
        }
        if (!reader->openMask(candidates[c].second, 0)) {
            throw std::runtime_error("Can't open mask: " +
                                     std::to_string(static_cast<std::uint32_t>(info.id)));
        }
        // Mask offsets are derived from the rectangle, so a mask of another size, such as 90
        // columns for a rectangle of 100, would not line up. The photo is passed over and the run
        // goes on.
        if (std::int64_t(reader->width()) != width || std::int64_t(reader->height()) != height) {
            logOut() << "image size mismatch\n";
            continue;
        }
        typed_image<unsigned char> coverage(static_cast<std::size_t>(bi1 - bi0),
                                            static_cast<std::size_t>(bj1 - bj0), 1);
        // Converts region to photo coordinates; the clipping above keeps both offsets from being
        // negative.
        readFeatheredMask(*reader, static_cast<std::uint32_t>(x + bi0 - column),
                          static_cast<std::uint32_t>(y + bj0 - row), coverage);
        for (std::int64_t j = bj0; j < bj1; ++j) {
            for (std::int64_t i = bi0; i < bi1; ++i) {
                const unsigned char a = coverage.at(i - bi0, j - bj0, 0);
                // The bounding box can also enclose masked-out pixels, so the mask is checked
                // again.
                if (a == 0 || !allowed(i, j)) {
                    continue;
                }
                // The constant is 1/255. With reach 100, a photo 10 pixels away at coverage 127
                // weighs about 44.8 and loses to one 50 away at 255, which weighs 50.
                double u = (reach - std::sqrt(squared(i, j))) * a * 0.00392156862745098;
                // Rounding the rectangle to whole pixels can put a pixel centre slightly beyond
                // reach.
                if (u < 0) {
                    logOut() << "negative weight\n";
                    u = 0;
                }
                // The kNoPhoto test lets even a weight of 0 claim a free pixel. The strict
                // comparison leaves ties with the earlier candidate.
                if (partition.at(i, j, 0) == kNoPhoto || u > weight.at(i, j, 0)) {
                    weight.at(i, j, 0) = static_cast<float>(u);
                    partition.at(i, j, 0) = static_cast<std::uint32_t>(info.id);
                }
            }
        }
    }
    const double seconds = std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logOut() << candidates.size() - skipped << " of " << candidates.size() << " processed in "
             << seconds << " sec\n";
}

void OrthomosaicEditor::writePartitionTile(const Orthomosaic::Tile& tile,
                                           const typed_image<unsigned int>& partition) const {
    std::string error;
    // Turns the false result and its message into an exception, the way computePartition reports
    // its failures.
    if (!writePartitionFile(*mosaic_, tile, partition, error)) {
        throw std::runtime_error("Can't write tile: " + error);
    }
}

}  // namespace orb
