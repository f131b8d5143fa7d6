#pragma once

// The raster export source: one raster component of a frame (a DEM today; an orthomosaic
// plugs in through RasterLevels) prepared for export, with the export options that change what
// is delivered (band, raster transform mode, no-data value) and the boundary polygons of the
// frame's shapes. Exporters plan with `extentIn`, `levelFor` and `isBlockEmpty` and read every
// output block with `readBlock`.
//
// Pixel geometry as in geo_image.h. Boundaries: polygon shapes marked "outer" include, "inner"
// exclude; a pixel is covered when its centre lies in some outer ring (or there is none) and in
// no inner ring (even-odd rule inside each ring).
//
// Calling order: construct; `setElevation` (or `setLevels`); optionally `setBand`,
// `setRasterTransform`, `setNoDataValue`; then queries and reads.
// Owns: its boundary rings; shares the component.
// Threads: set-up on one thread; afterwards queries and `readBlock` may run on any number of
// threads at once (all intermediate data is local to the call).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "crs/coordinate_system.h"
#include "formats/raster_export/geo_image.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"
#include "image/core/image.h"

namespace orb {

class Elevation;
class Frame;
struct ColorTransform;

// The raster transform mode of exports.
enum RasterTransformType : int {
    RasterTransformNone = 0,
    RasterTransformValue = 1,
    RasterTransformPalette = 2,
};

// What the export source needs of a raster component with a pyramid of levels: level L has
// pixels 2^L times as large as level 0. An orthomosaic component implements it to become an
// export source.
// Threads: every member may be called from several threads at once.
class RasterLevels {
  public:
    virtual ~RasterLevels();
    virtual const CoordinateSystem& crs() const = 0;
    virtual int levelCount() const = 0;
    virtual std::uint64_t width(int level) const = 0;
    virtual std::uint64_t height(int level) const = 0;
    virtual vector2<double> topLeft(int level) const = 0;
    virtual vector2<double> bottomRight(int level) const = 0;
    // True when some stored tile intersects the window of the level.
    virtual bool findTile(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                          std::uint64_t h) const = 0;
    // True for heights (one float channel, no-data value, no mask).
    virtual bool isElevation() const = 0;
    virtual ImageDataType dataType() const = 0;
    // Channel count and roles as stored (before the export adds its alpha).
    virtual ChannelLayout channelLayout() const = 0;
    // The component's own no-data value (elevation only).
    virtual float noDataValue() const = 0;
    // The frame that owns the component; null when gone or none.
    virtual std::shared_ptr<Frame> frame() const = 0;
    // Reads the w x h window at (x, y) of the level into `image` (the component's type and
    // channels, 0 where nothing is stored) and, for colour data, its coverage into `mask`
    // (0 no data, 255 data). Fails: std::runtime_error from the component's files.
    virtual void readRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                            std::uint64_t h, Image& image,
                            typed_image<unsigned char>& mask) const = 0;
};

// What the export needs of the orthophotos kept beside a component (one orthorectified photo
// per camera, each a pyramid of levels with a coverage mask): a reader selects one raster of
// one photo and reads windows of it. An orthomosaic's image blocks implement it.
// Threads: one reader per thread; it keeps its selected raster between calls.
class OrthophotoReader {
  public:
    virtual ~OrthophotoReader();
    // Select the image (or mask) raster of photo `photo` at `level`; false when there is none.
    [[nodiscard]] virtual bool openImage(int photo, int level) = 0;
    [[nodiscard]] virtual bool openMask(int photo, int level) = 0;
    // Of the selected raster: its outer corners in the component's system and its size.
    virtual vector2<double> origin() const = 0;
    virtual vector2<double> bottomRight() const = 0;
    virtual std::uint64_t width() const = 0;
    virtual std::uint64_t height() const = 0;
    // A window of the selected raster in its own type (a mask as one 8-bit channel).
    [[nodiscard]] virtual bool readRegion(std::uint64_t x, std::uint64_t y, std::uint64_t w,
                                          std::uint64_t h, Image& out) = 0;
};

// The source window of one block read: [x0, x1) x [y0, y1) of a level of W x H pixels.
struct SourceWindow {
    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
    std::uint64_t x1 = 0;
    std::uint64_t y1 = 0;
    std::uint64_t width() const { return x1 - x0; }
    std::uint64_t height() const { return y1 - y0; }
};

// The window of a level of `width` x `height` pixels that covers the continuous pixel box
// [minX, maxX] x [minY, maxY] with `margin` pixels beyond its far side (2 for bilinear
// sampling), clipped to the raster: never beyond it, never of negative size, and empty for a box
// that is not finite or lies wholly outside.
SourceWindow clipWindow(double minX, double minY, double maxX, double maxY, std::uint64_t width,
                        std::uint64_t height, int margin);

using BoundaryRing = std::vector<vector2<double>>;

class RasterSource {
  public:
    RasterSource() = default;

    // Makes the DEM the source (extent, size, levels, no-data, layout Z) and takes its frame's
    // boundaries; null changes nothing.
    // Fails: disk_io_error when the frame's shapes cannot be loaded (the DEM stays set, no
    // boundaries).
    void setElevation(const std::shared_ptr<Elevation>& dem);
    // Makes any component the source, as setElevation does (an orthomosaic's layout gains an
    // alpha channel, its no-data value is 0) and takes the raster transform of its frame's chunk
    // (none without one); null changes nothing.
    void setLevels(const std::shared_ptr<const RasterLevels>& levels);
    // Replaces the raster transform (formula and palette) that the transform modes apply.
    void setColorTransform(std::shared_ptr<const ColorTransform> transform) {
        colorTransform_ = std::move(transform);
    }
    // Replaces the boundaries (rings in the source's system).
    void setBoundaries(std::vector<BoundaryRing> outer, std::vector<BoundaryRing> inner);
    void setBand(int band);
    void setRasterTransform(int mode) { rasterTransform_ = mode; }
    void setNoDataValue(float value) { noDataValue_ = value; }

    bool isElevation() const { return levels_ && levels_->isElevation(); }
    float noDataValue() const { return noDataValue_; }
    int levelCount() const { return levelCount_; }
    const CoordinateSystem& crs() const { return crs_; }
    vector2<double> topLeft() const { return topLeft_; }
    vector2<double> bottomRight() const { return bottomRight_; }
    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    const std::vector<BoundaryRing>& outerBoundaries() const { return outer_; }
    const std::vector<BoundaryRing>& innerBoundaries() const { return inner_; }

    ChannelLayout outputChannelLayout() const;
    ImageDataType outputDataType() const;
    // Box (min x, min y, max x, max y) in `target` of the outer rings, or of the four level-0
    // corners when there are none. In a geographic target its longitudes lie within half a turn
    // of the raster centre's, so a raster across 180 E gives one unbroken range past 180.
    std::array<double, 4> extentIn(const CoordinateSystem& target) const;
    // The raster's centre in `target`.
    vector2<double> sourceCentreIn(const CoordinateSystem& target) const;
    // Mean ground size of a level-0 pixel in metres (not grid units: in UTM 1/0.9996 of the
    // cell near the central meridian); the figure a user compares with metres they enter.
    double pixelSize() const;
    // The stored level-0 cell in units of the source's own system (width, height; positive); (0,
    // 0) without pixels. An export in that system at this size is the component cell for cell.
    vector2<double> gridPixelSize() const;
    // `region` (min x, min y, max x, max y, in the source's system) widened to whole stored
    // cells and clipped to the raster, its corners computed from the raster's own corners so
    // that they lie on the stored grid lines exactly; unchanged when the source has no pixels
    // or the region is empty or not finite.
    std::array<double, 4> onStoredGrid(const std::array<double, 4>& region) const;
    // The coarsest level whose pixels are at most 1.1 times the output pixel of a w x h grid
    // spanning c1..c2 in `target`, within [0, levelCount - 1]; 0 when the sizes are not usable.
    int levelFor(std::uint64_t w, std::uint64_t h, const vector2<double>& c1,
                 const vector2<double>& c2, const CoordinateSystem& target) const;
    // True when an output block c1..c2 in `target` has nothing to export: outside every outer
    // ring, outside the raster, or over no stored tile.
    bool isBlockEmpty(const vector2<double>& c1, const vector2<double>& c2,
                      const CoordinateSystem& target) const;
    // Source to target coordinates linearised near `p` (given in `target`), row-major 4 x 4.
    // In a geographic source `p` maps to a longitude within half a turn of the raster's centre
    // (so do the blocks of isBlockEmpty), so that a raster across 180 E is read on both sides.
    Matrix4x4 localTransformAt(const vector2<double>& p, const CoordinateSystem& target) const;
    // Fills the mask (pixels spanning c1..c2 in `target`) with the coverage: 255 covered, 0 not.
    void rasterizeBoundary(typed_image<unsigned char>& mask, const vector2<double>& c1,
                           const vector2<double>& c2, const CoordinateSystem& target) const;

    // Reads the output block of width x height pixels spanning c1..c2 in `crs` from `level`
    // (clamped to the source's levels): heights carried into the output system (no-data value
    // where nothing is known) or colour resampled bilinearly with the mask folded into alpha;
    // `full` and `empty` set. `out` is replaced whole. A colour block under a transform mode is
    // the formula's value of each resampled pixel (one float channel, "index value") or its
    // palette colour (8-bit RGB, "index color"), 0 where no data is, then the alpha.
    // Fails: std::runtime_error "Null orthomosaic" without a component, "Can't apply raster
    // transform" for a transform mode without a transform (or one whose formula gives no
    // image), "Unsupported orthomosaic data type", the component's read errors and the
    // coordinate system's errors; `out` holds no usable result then.
    void readBlock(GeoImage& out, std::uint64_t width, std::uint64_t height,
                   const vector2<double>& c1, const vector2<double>& c2,
                   const CoordinateSystem& crs, int level) const;

    // Reads the output block of one photo's orthophoto as `readBlock` does for the component:
    // the window of the photo's raster at `level` under the block (clipped to that raster, so a
    // block partly or wholly beyond it reads what lies inside or nothing), its mask, resampled
    // onto the block with the mask folded into alpha.
    // Fails: std::runtime_error "Null orthomosaic", "Wrong raster type" (an elevation source),
    // "Can't open ortho image", "Can't load image", "Can't open ortho mask", "Can't load mask",
    // "Can't apply raster transform", "Unsupported orthomosaic data type"; the coordinate
    // system's errors.
    void readOrthophotoBlock(GeoImage& out, OrthophotoReader& reader, int photo,
                             std::uint64_t width, std::uint64_t height, const vector2<double>& c1,
                             const vector2<double>& c2, const CoordinateSystem& crs,
                             int level) const;

  private:
    // A longitude of the source's own geographic system moved by whole turns to within half a
    // turn of the raster's centre; any other value unchanged.
    double ownLongitude(double longitude) const;
    void takeFrameBoundaries(const std::shared_ptr<Frame>& frame);
    void reprojectElevation(const GeoImage& source, GeoImage& out) const;
    // Replaces the resampled colour block by its transformed values (rasterTransform_ not none).
    void applyColorTransform(GeoImage& block) const;

    std::shared_ptr<const RasterLevels> levels_;
    CoordinateSystem crs_;
    vector2<double> topLeft_{0, 0};
    vector2<double> bottomRight_{0, 0};
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    int levelCount_ = 0;
    ImageDataType dataType_ = ImageDataType::None;
    ChannelLayout channels_;
    int band_ = -1;
    int rasterTransform_ = RasterTransformNone;
    float noDataValue_ = 0;
    std::vector<BoundaryRing> inner_;
    std::vector<BoundaryRing> outer_;
    std::shared_ptr<const ColorTransform> colorTransform_;
};

// Geometry of the boundary tests (box = min x, min y, max x, max y; bounds included); edges
// meet as numeric's segmentsIntersect (contour_simplify.h) says, touching included.
bool pointInPolygon(const BoundaryRing& ring, const vector2<double>& p);
bool polygonTouchesBox(const std::array<double, 4>& box, const BoundaryRing& ring);

// Carries the colour block `from` (in the source's system) onto the grid of `to` (allocated with
// the same type and channels and a mask; corners and crs set): every target pixel inside the
// boundaries whose source neighbours of non-zero weight all hold data gets their bilinear mean
// (integers rounded to nearest and clamped, floats to nearest) and mask 255; every other pixel 0
// and mask 0. Fails: std::runtime_error "Wrong buffer dimensions" for unequal channel counts or a
// mask of the wrong size (either block); "Unsupported orthomosaic data type"; the coordinate
// system's errors.
void resampleBlock(const RasterSource& source, const GeoImage& from, GeoImage& to);

}  // namespace orb
