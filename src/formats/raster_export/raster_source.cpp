/*
 * Turns a stored pyramid of heights or colours into georeferenced blocks in the coordinate system
 * an export asks for. setLevels comes first: it fills the geometry, channels and boundaries that
 * the other methods read, and so replaces an earlier band choice or boundary set. readBlock maps a
 * block's corners back into the raster, reads the window under them at one level, then copies
 * pixels that share its grid or resamples them under the boundary mask. Image blocks carry alpha,
 * while heights mark holes with a no-data value. levelFor, extentIn, onStoredGrid and isBlockEmpty
 * help to plan blocks without reading pixels.
 */
#include "formats/raster_export/raster_source.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "dem/elevation.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/raster_export/internal/bilinear_cell.h"
#include "formats/raster_export/internal/window_read.h"
#include "foundation/exceptions.h"
#include "foundation/parallel_for.h"
#include "image/processing/polygon_fill.h"
#include "numeric/contour_simplify.h"

namespace orb {

RasterLevels::~RasterLevels() = default;
OrthophotoReader::~OrthophotoReader() = default;

namespace {

// A DEM seen as export levels. Cells that no stored tile covers read as the DEM's no-data value
// (the DEM's own reader leaves them 0, which an export would take for a height of zero).
class ElevationLevels : public RasterLevels {
  public:
    explicit ElevationLevels(std::shared_ptr<Elevation> dem) : dem_(std::move(dem)) {}
    const CoordinateSystem& crs() const override { return dem_->crs(); }
    int levelCount() const override { return dem_->levelCount(); }
    std::uint64_t width(int level) const override { return dem_->width(level); }
    std::uint64_t height(int level) const override { return dem_->height(level); }
    vector2<double> topLeft(int level) const override { return dem_->topLeft(level); }
    vector2<double> bottomRight(int level) const override { return dem_->bottomRight(level); }
    bool findTile(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                  std::uint64_t h) const override {
        return dem_->hasTilesInRegion(level, x, y, w, h);
    }
    bool isElevation() const override { return true; }
    ImageDataType dataType() const override { return ImageDataType::F32; }
    ChannelLayout channelLayout() const override {
        ChannelLayout layout;
        layout.count = 1;
        layout.Z = 0;
        return layout;
    }
    float noDataValue() const override { return dem_->nodataValue(); }
    std::shared_ptr<Frame> frame() const override { return dem_->frame(); }
    void readRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image& image, typed_image<unsigned char>& mask) const override;

  private:
    std::shared_ptr<Elevation> dem_;
};

void ElevationLevels::readRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                                 std::uint64_t h, Image& image,
                                 typed_image<unsigned char>& mask) const {
    typed_image<float> values(w, h, 1);
    dem_->readRegion(level, x, y, w, h, values);
    // Which cells some tile covers: footprints scaled to the level (first cell truncated, end
    // rounded up, as the tile files hold them).
    std::vector<unsigned char> covered(w * h, 0);
    // Number of full-resolution cells along one cell of the level: level 3 gives 8. The clamp
    // keeps a negative or excessive level out of the shift.
    const std::uint64_t scale = std::uint64_t{1} << std::clamp(level, 0, Elevation::kMaxLevel);
    for (const Elevation::Tile& tile : dem_->tiles()) {
        std::uint64_t fx0, fy0, fx1, fy1;
        // A tile without a footprint covers nothing, so its cells become no-data unless another
        // tile covers them.
        if (!dem_->tileFootprint(tile, fx0, fy0, fx1, fy1)) {
            continue;
        }
        // Rounding down at the start and up at the end counts a partly covered cell as covered. At
        // level 2 a footprint from 100 to 301 becomes (100 / 4) = 25 to (301 + 3) / 4 = 76.
        const std::uint64_t lx0 = fx0 / scale, ly0 = fy0 / scale;
        const std::uint64_t lx1 = (fx1 + scale - 1) / scale, ly1 = (fy1 + scale - 1) / scale;
        // The tile's range is cut to the window asked for. When the two do not meet, cx1 is not
        // above cx0 and the unsigned difference would wrap, which is why the fill count below is
        // tested first.
        const std::uint64_t cx0 = std::max(lx0, x), cx1 = std::min(lx1, x + w);
        const std::uint64_t cy0 = std::max(ly0, y), cy1 = std::min(ly1, y + h);
        for (std::uint64_t r = cy0; r < cy1; ++r) {
            std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>((r - y) * w + (cx0 - x)),
                        cx1 > cx0 ? cx1 - cx0 : 0, 1);
        }
    }
    const float nodata = dem_->nodataValue();
    for (std::uint64_t r = 0; r < h; ++r) {
        for (std::uint64_t c = 0; c < w; ++c) {
            if (covered[r * w + c] == 0) {
                values.at(c, r, 0) = nodata;
            }
        }
    }
    // Channel 0 is marked as the height, in agreement with channelLayout(), before the image is
    // made from the buffer.
    values.Z = 0;
    image = Image(values);
    // Heights carry their holes in the values themselves, so the mask is handed back empty.
    mask = typed_image<unsigned char>();
}

// A box in the order min x, min y, max x, max y, turned inside out so that the first finite point
// given to widen sets all four sides. A box that got no point stays inverted, and clipWindow
// answers that with its default window.
std::array<double, 4> invertedExportBox() {
    const double big = std::numeric_limits<double>::max();
    return {big, big, -big, -big};
}

// The box side is the first argument of min and max, so a NaN coordinate compares false and leaves
// the side as it was. A point that fails to transform to a number therefore does not spoil the
// box.
void widen(std::array<double, 4>& box, const vector2<double>& p) {
    box[0] = std::min(box[0], p.x);
    box[1] = std::min(box[1], p.y);
    box[2] = std::max(box[2], p.x);
    box[3] = std::max(box[3], p.y);
}

// The comparisons are strict, so boxes that share just an edge or a corner count as touching.
bool boxesDisjoint(const std::array<double, 4>& a, const std::array<double, 4>& b) {
    return a[2] < b[0] || b[2] < a[0] || a[3] < b[1] || b[3] < a[1];
}

// Just the vertices are transformed. The ring's edges are taken as straight lines between them in
// the new system, and the vertex order is kept.
BoundaryRing transformRing(const BoundaryRing& ring, const CoordinateSystem& from,
                           const CoordinateSystem& to) {
    BoundaryRing out;
    out.reserve(ring.size());
    for (const vector2<double>& p : ring) {
        out.push_back(CoordinateSystem::transform2d(p, from, to));
    }
    return out;
}

// Applies the matrix to the point (x, y, 0) and divides by the homogeneous coordinate, which need
// not be 1 because the matrix may be projective.
vector2<double> mapThrough(const Matrix4x4& m, double x, double y) {
    const double w = m(3, 0) * x + m(3, 1) * y + m(3, 3);
    return {(m(0, 0) * x + m(0, 1) * y + m(0, 3)) / w, (m(1, 0) * x + m(1, 1) * y + m(1, 3)) / w};
}

// Side of the square cells and tiles over which one linearised transform is used.
constexpr std::uint64_t kCellSize = 256;

struct CellOrigin {
    std::uint64_t x;
    std::uint64_t y;
};

// Origins run row by row. Cells at the right and lower edges may be smaller than kCellSize, and
// the user of an origin has to cut them: a width of 600 gives origins 0, 256 and 512, the last
// cell being 88 wide. A zero width or height gives no cells.
std::vector<CellOrigin> cellOrigins(std::uint64_t width, std::uint64_t height) {
    std::vector<CellOrigin> cells;
    for (std::uint64_t y = 0; y < height; y += kCellSize) {
        for (std::uint64_t x = 0; x < width; x += kCellSize) {
            cells.push_back({x, y});
        }
    }
    return cells;
}

}  // namespace

// Turns a range of pixel coordinates into a half-open window of whole cells inside the raster. The
// margin widens the upper side alone: 10.7 to 20.3 with margin 2 in a width of 100 gives x0 = 10
// and x1 = 22, so cells 10 to 21. A range past the far edge, such as 120 to 130, gives 100 to 100,
// an empty window. Non-finite or inverted input gives the default window.
SourceWindow clipWindow(double minX, double minY, double maxX, double maxY, std::uint64_t width,
                        std::uint64_t height, int margin) {
    SourceWindow window;
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) ||
        !std::isfinite(maxY) || minX > maxX || minY > maxY) {
        return window;
    }
    // The order matters: converting a negative or too large double to an unsigned integer is
    // undefined, so the value is brought into range while it is still a double.
    const auto clamp = [](double v, std::uint64_t limit) {
        // trunc toward zero, then into [0, limit], all in double before any integer conversion.
        const double t = std::clamp(std::trunc(v), 0.0, static_cast<double>(limit));
        return static_cast<std::uint64_t>(t);
    };
    window.x0 = clamp(minX, width);
    window.y0 = clamp(minY, height);
    // The end is held at or above the start, so that the unsigned width cannot wrap.
    window.x1 = std::max(window.x0, clamp(std::trunc(maxX) + margin, width));
    window.y1 = std::max(window.y0, clamp(std::trunc(maxY) + margin, height));
    return window;
}

// Wraps the DEM as levels, so heights and colours share one path from here on. A null DEM leaves
// the source as it was.
void RasterSource::setElevation(const std::shared_ptr<Elevation>& dem) {
    if (!dem) {
        return;
    }
    setLevels(std::make_shared<ElevationLevels>(dem));
}

// Takes over a raster and caches what describes it at level 0. Null levels change nothing.
// Channels, no-data value and boundaries are all set anew, so setBand and setBoundaries have to be
// called after this, not before. The chosen raster transform is left alone.
void RasterSource::setLevels(const std::shared_ptr<const RasterLevels>& levels) {
    if (!levels) {
        return;
    }
    levels_ = levels;
    topLeft_ = levels->topLeft(0);
    bottomRight_ = levels->bottomRight(0);
    crs_ = levels->crs();
    width_ = levels->width(0);
    height_ = levels->height(0);
    levelCount_ = levels->levelCount();
    dataType_ = levels->dataType();
    channels_ = levels->channelLayout();
    // An image gets an alpha channel to show its holes, so its no-data value is a plain 0. A DEM
    // keeps its single channel and its own no-data value.
    if (levels->isElevation()) {
        noDataValue_ = levels->noDataValue();
    } else {
        channels_.addAlpha();
        noDataValue_ = 0;
    }
    const std::shared_ptr<Frame> frame = levels->frame();
    // This relies on crs_ being set above, because the frame's shapes are transformed into it.
    takeFrameBoundaries(frame);
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    // Without a chunk or a frame base the transform is null, and a block read with a raster
    // transform switched on then throws.
    colorTransform_ = chunk && chunk->frameBase() ? chunk->frameBase()->rasterTransform() : nullptr;
}

// Replaces the block's pixels by computed values (float) or palette colours (bytes). The mask must
// already be final, because it decides which pixels are cleared, and the alpha must not be there
// yet, because the whole image is replaced.
void RasterSource::applyColorTransform(GeoImage& block) const {
    if (!colorTransform_) {
        throw std::runtime_error("Can't apply raster transform");
    }
    Image values;
    if (rasterTransform_ == RasterTransformValue) {
        typed_image<float> v = colorTransform_->evaluate(block.image);
        for (size_t y = 0; y < v.height && !v.empty(); ++y) {
            for (size_t x = 0; x < v.width; ++x) {
                // A pixel outside the mask is set to 0 whatever the transform gave for it, so
                // holes have one fixed content.
                if (block.mask.at(x, y, 0) == 0) {
                    v.at(x, y, 0) = 0;
                }
            }
        }
        values = Image(v);
    } else {
        typed_image<unsigned char> c = colorTransform_->applyToSource(block.image);
        for (size_t y = 0; y < c.height && !c.empty(); ++y) {
            for (size_t x = 0; x < c.width; ++x) {
                if (block.mask.at(x, y, 0) == 0) {
                    for (int k = 0; k < c.channels; ++k) {
                        c.at(x, y, k) = 0;
                    }
                }
            }
        }
        values = Image(c);
    }
    // The mask is still the old one and belongs to the old size, so a result that is empty or of
    // another size cannot be used with it.
    if (values.empty() || values.width != block.image.width ||
        values.height != block.image.height) {
        throw std::runtime_error("Can't apply raster transform");
    }
    block.image = std::move(values);
}

// Rebuilds both ring lists from the frame's polygon shapes. Shapes that are no polygon or have no
// boundary role are passed over, inner boundaries go to the cut-out list, and the remaining ones
// go to the outer list. With no frame or no shapes both lists end empty, which rasterizeBoundary
// treats as the whole raster being wanted.
void RasterSource::takeFrameBoundaries(const std::shared_ptr<Frame>& frame) {
    outer_.clear();
    inner_.clear();
    if (!frame) {
        return;
    }
    const std::shared_ptr<Shapes> shapes = frame->shapes();
    if (!shapes) {
        return;
    }
    const CoordinateSystem shapesCrs = shapes->crs();
    for (const std::shared_ptr<Shape>& shape : shapes->shapes()) {
        if (!shape || shape->type != Shape::Polygon || shape->boundary == Shape::NoBoundary) {
            continue;
        }
        BoundaryRing ring = transformRing(shape->vertices(), shapesCrs, crs_);
        (shape->boundary == Shape::InnerBoundary ? inner_ : outer_).push_back(std::move(ring));
    }
}

// Replaces the rings outright. They must be in the raster's own coordinate system, since later
// steps transform them from crs_.
void RasterSource::setBoundaries(std::vector<BoundaryRing> outer, std::vector<BoundaryRing> inner) {
    outer_ = std::move(outer);
    inner_ = std::move(inner);
}

// Makes one stored band the intensity channel. The channel count stays the same and just the roles
// change. The last channel is the alpha added by setLevels, hence the band + 1 test: with red,
// green, blue and alpha, bands 0 to 2 are accepted and 3 is not. An index out of range is still
// kept in band_ but leaves the channels alone, as does band 0 of a one-channel DEM.
void RasterSource::setBand(int band) {
    band_ = band;
    if (band >= 0 && band + 1 < channels_.count) {
        ChannelLayout layout;
        layout.count = channels_.count;
        layout.A = channels_.count - 1;
        layout.I = band;
        channels_ = layout;
    }
}

// Describes a finished image block without reading one. A raster transform replaces the stored
// channels by one value or by colours, and alpha is added to either. Elevation ignores the
// transform and keeps its own channel.
ChannelLayout RasterSource::outputChannelLayout() const {
    if (!isElevation() && rasterTransform_ == RasterTransformValue) {
        return ChannelLayout(ChannelLayout::kGrayAlpha);
    }
    if (!isElevation() && rasterTransform_ == RasterTransformPalette) {
        return ChannelLayout(ChannelLayout::kRGBA);
    }
    return channels_;
}

// Has to agree with applyColorTransform, which yields floats for values and bytes for palette
// colours.
ImageDataType RasterSource::outputDataType() const {
    if (!isElevation() && rasterTransform_ == RasterTransformValue) {
        return ImageDataType::F32;
    }
    if (!isElevation() && rasterTransform_ == RasterTransformPalette) {
        return ImageDataType::U8;
    }
    return dataType_;
}

// Bounding box of the wanted area in the target system, as min x, min y, max x, max y.
std::array<double, 4> RasterSource::extentIn(const CoordinateSystem& target) const {
    std::array<double, 4> box = invertedExportBox();
    // Into degrees a raster across 180 E keeps one unbroken range (179.9 to 180.1, not a box
    // from -179.9 to 179.9 around the world): each longitude in the turn of the centre's.
    const double centre = target.isGeographic() ? sourceCentreIn(target).x : NAN;
    const auto inTarget = [&](const vector2<double>& p) {
        const vector2<double> q = CoordinateSystem::transform2d(p, crs_, target);
        return vector2<double>{target.longitudeNear(q.x, centre), q.y};
    };
    // With outer boundaries the rings alone set the box, even where they reach past the raster.
    // Inner rings just remove area, so they play no part.
    if (!outer_.empty()) {
        for (const BoundaryRing& ring : outer_) {
            for (const vector2<double>& p : ring) {
                widen(box, inTarget(p));
            }
        }
        return box;
    }
    const vector2<double> corners[] = {{topLeft_.x, topLeft_.y},
                                       {bottomRight_.x, topLeft_.y},
                                       {topLeft_.x, bottomRight_.y},
                                       {bottomRight_.x, bottomRight_.y}};
    for (const vector2<double>& p : corners) {
        widen(box, inTarget(p));
    }
    return box;
}

vector2<double> RasterSource::sourceCentreIn(const CoordinateSystem& target) const {
    return CoordinateSystem::transform2d(
        {(topLeft_.x + bottomRight_.x) / 2, (topLeft_.y + bottomRight_.y) / 2}, crs_, target);
}

// Mean ground size of a level-0 pixel in metres, taking the scale of both axes at the raster's
// centre. A raster of 2000 m by 1000 m with 1000 by 500 pixels gives 2 for each axis and so 2. A
// raster without pixels gives 0, which avoids the division.
double RasterSource::pixelSize() const {
    if (width_ == 0 || height_ == 0) {
        return 0;
    }
    const vector2<double> centre{(topLeft_.x + bottomRight_.x) / 2,
                                 (topLeft_.y + bottomRight_.y) / 2};
    const auto m = crs_.metersPerUnit(centre);
    return (std::abs(topLeft_.x - bottomRight_.x) * m.first / static_cast<double>(width_) +
            std::abs(topLeft_.y - bottomRight_.y) * m.second / static_cast<double>(height_)) *
           0.5;
}

// Unlike pixelSize this stays in the units of the raster's system and keeps the axes apart. The
// absolute values allow for rows that run from high y to low y.
vector2<double> RasterSource::gridPixelSize() const {
    if (width_ == 0 || height_ == 0) {
        return {0, 0};
    }
    return {std::abs(bottomRight_.x - topLeft_.x) / static_cast<double>(width_),
            std::abs(topLeft_.y - bottomRight_.y) / static_cast<double>(height_)};
}

// Widens a region outwards to whole level-0 cells and cuts it to the raster, so that blocks laid
// on it can match stored pixels. With x from 1000 to 1020 in 20 cells, 1003.4 to 1007.2 becomes
// 1003 to 1008.
std::array<double, 4> RasterSource::onStoredGrid(const std::array<double, 4>& region) const {
    // The comparisons are written negated so that a NaN fails them as well. An unusable region or
    // an empty raster gives the region back unchanged.
    if (width_ == 0 || height_ == 0 || !(region[0] <= region[2]) || !(region[1] <= region[3]) ||
        !std::isfinite(region[0]) || !std::isfinite(region[1]) || !std::isfinite(region[2]) ||
        !std::isfinite(region[3])) {
        return region;
    }
    // Cell edges are counted from the raster's own corners on each axis, whichever way it runs.
    const auto axis = [](double a, double b, std::uint64_t n, double lo, double hi) {
        const double step = (b - a) / static_cast<double>(n);
        const auto edge = [&](double v, bool up) {
            const double k = (v - a) / step;
            // A region edge on a grid line (to the rounding of its arithmetic) stays on it.
            const double r = std::round(k);
            // Without the tolerance an edge computed as 2.9999999999 would be floored to 2 and
            // take in a needless extra cell. The clamp after it cuts the region at the raster's
            // border.
            const double c = std::abs(k - r) < 1e-6 ? r : (up ? std::ceil(k) : std::floor(k));
            return std::clamp(c, 0.0, static_cast<double>(n));
        };
        const bool ascending = step > 0;
        // The near edge is the one closest to the raster's first corner, which on a descending
        // axis is the higher value. With y from 5000 down to 4990 in 10 cells, 4992.3 to 4996.5
        // gives k1 = floor(3.5) = 3 and k2 = ceil(7.7) = 8, thus 4992 to 4997.
        const double k1 = edge(ascending ? lo : hi, false), k2 = edge(ascending ? hi : lo, true);
        // The last edge is returned as the stored corner itself, since a + n * step may differ
        // from it by rounding.
        const auto at = [&](double k) { return k == static_cast<double>(n) ? b : a + k * step; };
        return std::pair<double, double>{std::min(at(k1), at(k2)), std::max(at(k1), at(k2))};
    };
    const auto [x0, x1] = axis(topLeft_.x, bottomRight_.x, width_, region[0], region[2]);
    const auto [y0, y1] = axis(topLeft_.y, bottomRight_.y, height_, region[1], region[3]);
    return {x0, y0, x1, y1};
}

// Picks the coarsest level whose pixels still suit an output of w by h pixels between two opposite
// corners. Sizes are compared in metres, and a level is taken to double the pixel size of the one
// before.
int RasterSource::levelFor(std::uint64_t w, std::uint64_t h, const vector2<double>& c1,
                           const vector2<double>& c2, const CoordinateSystem& target) const {
    if (w == 0 || h == 0 || levelCount_ <= 1) {
        return 0;
    }
    const vector2<double> centre{(c1.x + c2.x) / 2, (c1.y + c2.y) / 2};
    const auto m = target.metersPerUnit(centre);
    const double out = (std::abs(c1.x - c2.x) * m.first / static_cast<double>(w) +
                        std::abs(c1.y - c2.y) * m.second / static_cast<double>(h)) *
                       0.5;
    const double src = pixelSize();
    // The factor 1.1 accepts a level slightly coarser than the output. For a source of 0.5 m, an
    // output of 1.9 m gives log2(4.18), about 2.06, so level 2, whereas 1.8 m gives log2(3.96),
    // about 1.99, so level 1.
    const double level = std::floor(std::log(1.1 * out / src) / std::log(2.0));
    if (!(level > 0)) {
        return 0;  // also NaN from a zero or unusable size
    }
    // The comparison is made in double, so a huge or infinite result becomes the last level before
    // any conversion to int.
    return level >= levelCount_ - 1 ? levelCount_ - 1 : static_cast<int>(level);
}

// Tells without reading pixels whether a block can be skipped. True means no levels, no outer ring
// touching the block, or no stored tile beneath it. False is no promise of data: inner rings are
// not looked at, and a tile that is found may still hold holes.
bool RasterSource::isBlockEmpty(const vector2<double>& c1, const vector2<double>& c2,
                                const CoordinateSystem& target) const {
    if (!levels_) {
        return true;
    }
    // The rings are tested in the target system, where the block is an upright rectangle.
    if (!outer_.empty()) {
        const std::array<double, 4> block = {std::min(c1.x, c2.x), std::min(c1.y, c2.y),
                                             std::max(c1.x, c2.x), std::max(c1.y, c2.y)};
        const bool touched = std::any_of(outer_.begin(), outer_.end(), [&](const auto& ring) {
            return polygonTouchesBox(block, transformRing(ring, crs_, target));
        });
        if (!touched) {
            return true;
        }
    }
    std::array<double, 4> box = invertedExportBox();
    for (const vector2<double>& p :
         {c1, vector2<double>{c2.x, c1.y}, vector2<double>{c1.x, c2.y}, c2}) {
        const vector2<double> q = CoordinateSystem::transform2d(p, target, crs_);
        widen(box, {ownLongitude(q.x), q.y});
    }
    // Scale from map units to level-0 pixels, with its sign. For y from 5000 down to 4990 in 10
    // rows sy is -1, so the lower bound 4992 maps to row 8 and the upper bound 4997 to row 3. That
    // is why the pairs are swapped into order below.
    const double sx = static_cast<double>(width_) / (bottomRight_.x - topLeft_.x);
    const double sy = static_cast<double>(height_) / (bottomRight_.y - topLeft_.y);
    double px0 = (box[0] - topLeft_.x) * sx, px1 = (box[2] - topLeft_.x) * sx;
    double py0 = (box[1] - topLeft_.y) * sy, py1 = (box[3] - topLeft_.y) * sy;
    if (px0 > px1) {
        std::swap(px0, px1);
    }
    if (py0 > py1) {
        std::swap(py0, py1);
    }
    // The margin of 1 turns the truncated upper coordinate into an exclusive end, so the cell
    // holding the block's far edge is looked at too.
    const SourceWindow window = clipWindow(px0, py0, px1, py1, width_, height_, 1);
    if (window.width() == 0 || window.height() == 0) {
        return true;
    }
    return !levels_->findTile(0, window.x0, window.y0, window.width(), window.height());
}

// The returned matrix leads from the raster's system to the target, linearised around p, although
// p itself is given in target coordinates. It is built the other way round first, because the
// longitude turn has to be corrected on the raster's side, and then inverted. Callers that need to
// go from a block into the raster invert it once more.
Matrix4x4 RasterSource::localTransformAt(const vector2<double>& p,
                                         const CoordinateSystem& target) const {
    Matrix4x4 toSource = CoordinateSystem::localTransformTo({p.x, p.y, 0}, target, crs_);
    // The point lands in the raster's own turn: from UTM 60 S or Web Mercator a place at
    // 180.0003 E reads the cells stored at 180.0003, not nothing at -179.9997.
    const double w = toSource(3, 0) * p.x + toSource(3, 1) * p.y + toSource(3, 3);
    const double x = (toSource(0, 0) * p.x + toSource(0, 1) * p.y + toSource(0, 3)) / w;
    const double shift = ownLongitude(x) - x;
    if (shift != 0 && std::isfinite(shift)) {
        for (int k = 0; k < 4; ++k) {
            // Adding shift times the bottom row to the x row moves the result by exactly the shift
            // even for a projective matrix, since the division by w cancels the factor. For x =
            // -179.9997 in a raster around 180 the shift is 360.
            toSource(0, k) += shift * toSource(3, k);
        }
    }
    return inverse(toSource);
}

// The raster's centre decides the turn: with a centre at 180, -179.5 becomes 180.5, the longitude
// under which the cells are stored.
double RasterSource::ownLongitude(double longitude) const {
    return crs_.longitudeNear(longitude, (topLeft_.x + bottomRight_.x) / 2);
}

// Draws the wanted area into the mask, whose size fixes the pixel grid between c1 and c2. All
// outer rings are joined first and the inner ones are cut out afterwards, so an inner ring cuts
// through whichever outer ring it overlaps. With no outer ring the start is a full mask rather
// than an empty one.
void RasterSource::rasterizeBoundary(typed_image<unsigned char>& mask, const vector2<double>& c1,
                                     const vector2<double>& c2,
                                     const CoordinateSystem& target) const {
    const size_t wm = mask.width, hm = mask.height;
    if (mask.empty() || wm == 0 || hm == 0) {
        return;
    }
    for (size_t y = 0; y < hm; ++y) {
        std::fill_n(mask.row(y), wm, outer_.empty() ? 255 : 0);
    }
    const std::array<double, 4> block = {std::min(c1.x, c2.x), std::min(c1.y, c2.y),
                                         std::max(c1.x, c2.x), std::max(c1.y, c2.y)};
    std::vector<unsigned char> scratch(wm * hm);
    // Draws one ring into scratch. False means that the ring misses the block and scratch still
    // holds an earlier ring, so the caller must not use it then.
    const auto fill = [&](const BoundaryRing& ring) {
        const BoundaryRing mapped = transformRing(ring, crs_, target);
        std::array<double, 4> own = invertedExportBox();
        for (const vector2<double>& p : mapped) {
            widen(own, p);
        }
        if (mapped.empty() || boxesDisjoint(own, block)) {
            return false;
        }
        PolygonRing pixels;
        for (const vector2<double>& p : mapped) {
            // Dividing by the signed extent puts c1 at pixel (0, 0) whichever way the axes run.
            // For corners (1000, 5000) and (1020, 4990) on a mask of 20 by 10, the point (1005,
            // 4997) lands at (5, 3).
            pixels.push_back({static_cast<float>((p.x - c1.x) * wm / (c2.x - c1.x)),
                              static_cast<float>((p.y - c1.y) * hm / (c2.y - c1.y))});
        }
        // The one buffer serves all rings in turn, so the previous ring has to be wiped first.
        std::fill(scratch.begin(), scratch.end(), 0);
        fillPolygons({pixels}, scratch.data(), wm, static_cast<int>(wm), static_cast<int>(hm), 0);
        return true;
    };
    for (const BoundaryRing& ring : outer_) {
        if (fill(ring)) {
            for (size_t y = 0; y < hm; ++y) {
                for (size_t x = 0; x < wm; ++x) {
                    mask.row(y)[x] |= scratch[y * wm + x];
                }
            }
        }
    }
    for (const BoundaryRing& ring : inner_) {
        if (fill(ring)) {
            for (size_t y = 0; y < hm; ++y) {
                for (size_t x = 0; x < wm; ++x) {
                    // The complement is computed as an int, so it is cut back to a byte before it
                    // clears the ring's pixels.
                    mask.row(y)[x] &= static_cast<unsigned char>(~scratch[y * wm + x]);
                }
            }
        }
    }
}

// Even-odd test that counts the edges crossed by a ray from p towards greater x. The ring is
// closed by the modulo, so the first vertex need not be repeated, and a repeated one adds an edge
// without length that is not counted. An empty ring gives false.
bool pointInPolygon(const BoundaryRing& ring, const vector2<double>& p) {
    bool inside = false;
    for (size_t i = 0, n = ring.size(); i < n; ++i) {
        const vector2<double>& a = ring[i];
        const vector2<double>& b = ring[(i + 1) % n];
        // An edge counts when one end lies above p.y and the other at or below it. A vertex
        // exactly at the ray's height is thus not counted twice as the ray passes through, and a
        // horizontal edge fails the test, so the division below has a non-zero divisor.
        if ((p.y < b.y) != (p.y < a.y)) {
            const double x = (b.x - a.x) * (p.y - a.y) / (b.y - a.y);
            if (x > p.x - a.x) {
                inside = !inside;
            }
        }
    }
    return inside;
}

// Goes from cheap to costly: a vertex within the box, then bounding boxes apart, then edge
// crossings, then containment. The box must be ordered min x, min y, max x, max y and share the
// ring's coordinate system. Touching the border counts as a hit in the vertex test.
bool polygonTouchesBox(const std::array<double, 4>& box, const BoundaryRing& ring) {
    if (ring.empty()) {
        return false;
    }
    std::array<double, 4> own = invertedExportBox();
    for (const vector2<double>& p : ring) {
        if (p.x >= box[0] && p.x <= box[2] && p.y >= box[1] && p.y <= box[3]) {
            return true;
        }
        widen(own, p);
    }
    if (boxesDisjoint(own, box)) {
        return false;
    }
    const vector2<double> corners[] = {
        {box[0], box[1]}, {box[0], box[3]}, {box[2], box[3]}, {box[2], box[1]}};
    for (size_t i = 0, n = ring.size(); i < n; ++i) {
        for (int side = 0; side < 4; ++side) {
            if (segmentsIntersect(ring[i], ring[(i + 1) % n], corners[side],
                                  corners[(side + 1) % 4])) {
                return true;
            }
        }
    }
    // With no vertex inside and no edge crossing, the box lies either wholly inside the ring or
    // wholly outside it, so a single point of it decides.
    return pointInPolygon(ring, {(box[0] + box[2]) / 2, (box[1] + box[3]) / 2});
}

// Fills out with width by height pixels between the opposite corners c1 and c2 given in crs. The
// level is clamped to those that exist, and out is replaced whatever it held. A block beside the
// raster is no error: it comes back marked empty.
void RasterSource::readBlock(GeoImage& out, std::uint64_t width, std::uint64_t height,
                             const vector2<double>& c1, const vector2<double>& c2,
                             const CoordinateSystem& crs, int level) const {
    if (!levels_) {
        throw std::runtime_error("Null orthomosaic");
    }
    level = std::clamp(level, 0, std::max(0, levelCount_ - 1));
    // This single linearisation at the block's centre serves to find the source window.
    const Matrix4x4 toSource =
        inverse(localTransformAt({(c1.x + c2.x) / 2, (c1.y + c2.y) / 2}, crs));
    const vector2<double> tl = levels_->topLeft(level), br = levels_->bottomRight(level);
    const std::uint64_t W = levels_->width(level), H = levels_->height(level);
    std::array<double, 4> box = invertedExportBox();
    for (const vector2<double>& p :
         {c1, vector2<double>{c2.x, c1.y}, vector2<double>{c1.x, c2.y}, c2}) {
        const vector2<double> s = mapThrough(toSource, p.x, p.y);
        // The window is measured in pixels of the chosen level, not of level 0. The signed extents
        // make rows count from the top-left corner downwards.
        widen(box, {(s.x - tl.x) * static_cast<double>(W) / (br.x - tl.x),
                    (s.y - tl.y) * static_cast<double>(H) / (br.y - tl.y)});
    }
    // Margin 2 takes the cell under the far edge and one more beyond it, so that interpolation
    // there has its neighbour.
    const SourceWindow window = clipWindow(box[0], box[1], box[2], box[3], W, H, 2);

    // Heights and transformed colours stay out of this shortcut, as both need a step that a plain
    // copy of pixels does not make.
    if (!levels_->isElevation() && rasterTransform_ == RasterTransformNone) {
        // A block on the level's own grid (the usual export at the stored resolution) is the
        // stored pixels: read straight into it, with no resampling and no second pass for alpha.
        const internal::LevelGridPlace place =
            internal::placeOnLevelGrid(*levels_, level, width, height, c1, c2, crs);
        if (place.onGrid) {
            ChannelLayout layout = channels_;
            layout.removeAlpha();
            layout.addAlpha();
            out = GeoImage();
            out.allocate(dataType_, width, height, layout, true);
            out.setCrs(crs);
            out.setExtent(c1, c2);
            out.setNoDataValue(noDataValue_);
            out.setIsElevation(false);
            // The boundary is drawn into the mask before readColourOnGrid gets the block, so both
            // the wanted area and the stored pixels have a say in the result.
            rasterizeBoundary(out.mask, c1, c2, crs);
            bool anyData = false, anyHole = false;
            internal::readColourOnGrid(*levels_, level, place, out, anyData, anyHole);
            out.setFull(!anyHole);
            out.setEmpty(!anyData);
            return;
        }
    }

    GeoImage source;
    source.isElevation = levels_->isElevation();
    source.noDataValue = levels_->noDataValue();
    source.crs = levels_->crs();
    const double stepX = (br.x - tl.x) / static_cast<double>(W);
    const double stepY = (br.y - tl.y) / static_cast<double>(H);
    // The source block gets the extent of the clipped window rather than of the block asked for.
    // The resampling derives its pixel positions from these corners, so they must match the cells
    // read exactly.
    source.topLeft = {tl.x + static_cast<double>(window.x0) * stepX,
                      tl.y + static_cast<double>(window.y0) * stepY};
    source.bottomRight = {source.topLeft.x + static_cast<double>(window.width()) * stepX,
                          source.topLeft.y + static_cast<double>(window.height()) * stepY};
    // With an empty window the image stays empty. For heights this ends in a block of no-data,
    // since reprojectElevation wants at least 2 by 2 cells, and for colours an empty typed window
    // is set up below.
    if (window.width() > 0 && window.height() > 0) {
        internal::readWindowInStrips(*levels_, level, window, source.image, source.mask);
    }
    if (!source.isElevation && rasterTransform_ != RasterTransformNone && !colorTransform_) {
        throw std::runtime_error("Can't apply raster transform");  // before reading in vain
    }

    // channels_ holds the band choice made by setBand, so an image takes its roles from there and
    // not from the levels.
    ChannelLayout layout = source.isElevation ? levels_->channelLayout() : channels_;
    if (!source.isElevation) {
        layout.removeAlpha();  // resampling keeps the stored channels; the alpha comes last
    }
    out = GeoImage();
    out.allocate(source.isElevation ? ImageDataType::F32 : dataType_, width, height, layout,
                 !source.isElevation);
    out.setCrs(crs);
    out.setExtent(c1, c2);
    out.setNoDataValue(noDataValue_);
    out.setIsElevation(source.isElevation);

    // The two flags are independent: a block with data and holes is neither full nor empty.
    bool anyData = false, anyHole = false;
    if (source.isElevation) {
        reprojectElevation(source, out);
        const typed_image<float> values(out.image);
        for (size_t y = 0; y < values.height; ++y) {
            for (size_t x = 0; x < values.width; ++x) {
                (values.at(x, y, 0) == out.noDataValue ? anyHole : anyData) = true;
            }
        }
    } else {
        if (source.image.empty()) {
            // Nothing of the source lies under the block: an empty window of the stored type.
            source.allocate(dataType_, 0, 0, layout, true);
        }
        resampleBlock(*this, source, out);
        for (size_t y = 0; y < out.mask.height; ++y) {
            for (size_t x = 0; x < out.mask.width; ++x) {
                (out.mask.at(x, y, 0) == 0 ? anyHole : anyData) = true;
            }
        }
    }
    out.setFull(!anyHole);
    out.setEmpty(!anyData);
    if (!out.isElevation) {
        // The transform has to come before the alpha, because it replaces the whole image and
        // would throw away an alpha appended earlier.
        if (rasterTransform_ != RasterTransformNone) {
            applyColorTransform(out);
        }
        appendMaskAlpha(out);
    }
}

// Counterpart of readBlock for a single photo that the reader supplies instead of the raster's
// levels. The photo is taken to lie in the raster's own coordinate system. The explicit failures
// all come before out is assigned, so with them the caller's block stays as it was.
void RasterSource::readOrthophotoBlock(GeoImage& out, OrthophotoReader& reader, int photo,
                                       std::uint64_t width, std::uint64_t height,
                                       const vector2<double>& c1, const vector2<double>& c2,
                                       const CoordinateSystem& crs, int level) const {
    if (!levels_) {
        throw std::runtime_error("Null orthomosaic");
    }
    if (levels_->isElevation()) {
        throw std::runtime_error("Wrong raster type");
    }
    const Matrix4x4 toSource =
        inverse(localTransformAt({(c1.x + c2.x) / 2, (c1.y + c2.y) / 2}, crs));
    // The reader has one current image. It must be opened before its corners and size are asked
    // for, and the level is passed on without clamping.
    if (!reader.openImage(photo, level)) {
        throw std::runtime_error("Can't open ortho image");
    }
    const vector2<double> tl = reader.origin(), br = reader.bottomRight();
    const std::uint64_t W = reader.width(), H = reader.height();
    std::array<double, 4> box = invertedExportBox();
    for (const vector2<double>& p :
         {c1, vector2<double>{c2.x, c1.y}, vector2<double>{c1.x, c2.y}, c2}) {
        const vector2<double> s = mapThrough(toSource, p.x, p.y);
        widen(box, {(s.x - tl.x) * static_cast<double>(W) / (br.x - tl.x),
                    (s.y - tl.y) * static_cast<double>(H) / (br.y - tl.y)});
    }
    // Clipped on both sides: a block beyond the photo's far edge reads nothing instead of a
    // window past the raster (or of a size that wrapped below zero).
    const SourceWindow window = clipWindow(box[0], box[1], box[2], box[3], W, H, 1);

    GeoImage source;
    source.crs = levels_->crs();
    source.isElevation = false;
    const double stepX = (br.x - tl.x) / static_cast<double>(W);
    const double stepY = (br.y - tl.y) / static_cast<double>(H);
    source.topLeft = {tl.x + static_cast<double>(window.x0) * stepX,
                      tl.y + static_cast<double>(window.y0) * stepY};
    source.bottomRight = {source.topLeft.x + static_cast<double>(window.width()) * stepX,
                          source.topLeft.y + static_cast<double>(window.height()) * stepY};
    ChannelLayout stored = levels_->channelLayout();
    ImageDataType type = dataType_;
    if (window.width() > 0 && window.height() > 0) {
        // A read of another size than asked for is an error, because the window's corners set
        // above would no longer fit its pixels.
        if (!reader.readRegion(window.x0, window.y0, window.width(), window.height(),
                               source.image) ||
            source.image.width != window.width() || source.image.height != window.height()) {
            throw std::runtime_error("Can't load image");
        }
        type = source.image.dataType;
        // When the channel counts agree the photo takes over the channel roles of the raster.
        // Otherwise it keeps the roles the reader gave it.
        if (source.image.channels == stored.count) {
            source.image.R = stored.R;
            source.image.G = stored.G;
            source.image.B = stored.B;
            source.image.A = stored.A;
            source.image.I = stored.I;
            source.image.Z = stored.Z;
        }
        // This switches the same reader from the photo to its mask, so the pixels must have been
        // read before. The same window is then read again, and the checks below ask for one byte
        // channel of equal size so that mask and image match pixel by pixel.
        if (!reader.openMask(photo, level)) {
            throw std::runtime_error("Can't open ortho mask");
        }
        Image mask;
        if (!reader.readRegion(window.x0, window.y0, window.width(), window.height(), mask) ||
            mask.dataType != ImageDataType::U8 || mask.channels != 1 ||
            mask.width != window.width() || mask.height != window.height()) {
            throw std::runtime_error("Can't load mask");
        }
        source.mask = typed_image<unsigned char>(mask);
    }
    // A photo can be had in its stored colours alone, so a value or palette transform is refused
    // here.
    if (rasterTransform_ != RasterTransformNone) {
        throw std::runtime_error("Can't apply raster transform");
    }
    ChannelLayout layout = stored;
    if (!source.image.empty()) {
        // The layout follows the image that was read, whose channel count may differ from the
        // raster's.
        layout = ChannelLayout();
        layout.count = source.image.channels;
        layout.R = layout.valid(source.image.R);
        layout.G = layout.valid(source.image.G);
        layout.B = layout.valid(source.image.B);
        layout.A = layout.valid(source.image.A);
        layout.I = layout.valid(source.image.I);
        layout.Z = layout.valid(source.image.Z);
    }
    layout.removeAlpha();  // resampling keeps the stored channels; the alpha comes last
    if (source.image.empty()) {
        // Nothing of the photo lies under the block: an empty window of the stored type.
        source.allocate(type, 0, 0, layout, true);
    }
    out = GeoImage();
    out.allocate(type, width, height, layout, true);
    out.setCrs(crs);
    out.setExtent(c1, c2);
    out.setNoDataValue(noDataValue_);
    out.setIsElevation(false);
    resampleBlock(*this, source, out);
    bool anyData = false, anyHole = false;
    for (size_t y = 0; y < out.mask.height; ++y) {
        for (size_t x = 0; x < out.mask.width; ++x) {
            (out.mask.at(x, y, 0) == 0 ? anyHole : anyData) = true;
        }
    }
    out.setFull(!anyHole);
    out.setEmpty(!anyData);
    appendMaskAlpha(out);
}

// Fills the height block one pixel at a time: the pixel's centre is mapped into the source window,
// the four heights around it are interpolated, and the result is converted to the target system.
// The block must already be allocated as floats, with corners and system set, because the pixel
// positions come from them.
void RasterSource::reprojectElevation(const GeoImage& source, GeoImage& out) const {
    const typed_image<float> target(out.image);
    const size_t wo = target.width, ho = target.height;
    typed_image<unsigned char> boundary(wo, ho, 1);
    rasterizeBoundary(boundary, out.topLeft, out.bottomRight, out.crs);
    const typed_image<float> values(source.image);
    const std::uint64_t ws = values.width, hs = values.height;
    const float sourceNoData = source.noDataValue;
    const vector2<double> o1 = out.topLeft, o2 = out.bottomRight;
    const vector2<double> s1 = source.topLeft, s2 = source.bottomRight;
    const std::vector<CellOrigin> cells = cellOrigins(wo, ho);
    // In the DEM's own system a height is what it is: the linearised transform would leave it
    // rounding's nanometre off (0 m as 1.7e-9), which no codec packs.
    const bool ownSystem = out.crs == crs_;
    // Cells do not overlap and each writes just its own pixels, so the loop needs no lock. The
    // source, the boundary mask and the matrices' inputs are just read.
    internal::parallelFor(cells.size(), 1, internal::loopThreads(), [&](size_t k) {
        const CellOrigin cell = cells[k];
        const std::uint64_t cw = std::min<std::uint64_t>(wo - cell.x, kCellSize);
        const std::uint64_t ch = std::min<std::uint64_t>(ho - cell.y, kCellSize);
        // The centre is that of the cell as cut at the border: for a width of 600 the third cell
        // is 88 wide and its centre column is 512 + 44 = 556.
        const vector2<double> centre{
            o1.x + (static_cast<double>(cell.x) + static_cast<double>(cw) / 2) * (o2.x - o1.x) /
                       static_cast<double>(wo),
            o1.y + (static_cast<double>(cell.y) + static_cast<double>(ch) / 2) * (o2.y - o1.y) /
                       static_cast<double>(ho)};
        // Both directions come from the same linearisation: toSource finds the place in the DEM
        // and toOutput carries the height back.
        const Matrix4x4 toOutput = localTransformAt(centre, out.crs);
        const Matrix4x4 toSource = inverse(toOutput);
        for (std::uint64_t j = cell.y; j < cell.y + ch; ++j) {
            for (std::uint64_t i = cell.x; i < cell.x + cw; ++i) {
                float& result = target.at(i, j, 0);
                // No-data is written first, so that the early exits below leave a proper hole.
                result = noDataValue_;
                // Interpolation needs two cells along each axis. The test also catches a window
                // that is empty because the block lies beside the DEM.
                if (boundary.at(i, j, 0) == 0 || ws < 2 || hs < 2) {
                    continue;
                }
                const double X =
                    o1.x + (static_cast<double>(i) + 0.5) * (o2.x - o1.x) / static_cast<double>(wo);
                const double Y =
                    o1.y + (static_cast<double>(j) + 0.5) * (o2.y - o1.y) / static_cast<double>(ho);
                const vector2<double> s = mapThrough(toSource, X, Y);
                // Heights belong to cell centres, hence the half cell taken off. For 1 m cells
                // starting at 1000, the place 1003.5 gives 3.5 - 0.5 = 3, exactly on sample 3.
                const double px = (s.x - s1.x) * static_cast<double>(ws) / (s2.x - s1.x) - 0.5;
                const double py = (s.y - s1.y) * static_cast<double>(hs) / (s2.y - s1.y) - 0.5;
                std::uint64_t ix = 0, iy = 0;
                double fx = 0, fy = 0;
                if (!internal::bilinearCell(px, ws, ix, fx) ||
                    !internal::bilinearCell(py, hs, iy, fy)) {
                    continue;
                }
                const internal::BilinearWeights weights = internal::bilinearWeights(fx, fy);
                const float h[4] = {values.at(ix, iy, 0), values.at(ix + 1, iy, 0),
                                    values.at(ix, iy + 1, 0), values.at(ix + 1, iy + 1, 0)};
                double z = 0;
                bool known = true;
                for (int n = 0; n < 4; ++n) {
                    // A neighbour of zero weight is left out of the hole test as well. A pixel
                    // that falls exactly on a sample thus keeps its height even when the cell
                    // beside it is no-data.
                    if (weights.w[n] != 0) {
                        // One no-data neighbour with weight makes the whole pixel a hole, since
                        // its marker would be mixed in as a height: half of 100 and half of -32767
                        // would give -16333.5.
                        known = known && h[n] != sourceNoData;
                        z += h[n] * weights.w[n];
                    }
                }
                if (!known) {
                    continue;
                }
                if (ownSystem) {
                    result = static_cast<float>(z);
                    continue;
                }
                // The height is now known, so the full matrix is applied to (s.x, s.y, z), unlike
                // in mapThrough, which takes the height as 0. The third row yields the height in
                // the target system, and w has to include the z term too.
                const double w = toOutput(3, 0) * s.x + toOutput(3, 1) * s.y + toOutput(3, 2) * z +
                                 toOutput(3, 3);
                result = static_cast<float>((toOutput(2, 0) * s.x + toOutput(2, 1) * s.y +
                                             toOutput(2, 2) * z + toOutput(2, 3)) /
                                            w);
            }
        }
    });
}

}  // namespace orb
