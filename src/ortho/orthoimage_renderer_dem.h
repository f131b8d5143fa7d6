#pragma once

// The orthorectification surface of an orthomosaic built over the frame's DEM. One renderer per
// build: configured (channel layout, data type), bound to the frame's DEM by analyzeDem, which
// measures the DEM once (a 3D box per 256 x 256-cell tile, the extent the aligned cameras see,
// a ground resolution estimate), and then shared read-only by the per-camera work: rendering a
// camera's orthophoto over a window of the output grid, the terrain visibility mask, footprints,
// the cameras that see a region, and the colour correction between overlapping photos.
//
// Conventions:
// - Two systems: the surface system (the DEM grid, its tile boxes and every ground point) and the
//   output system (windows, footprints, extent); analyzeDem sets both to the DEM's own system.
// - Grid: the DEM's level-0 cells; cell (i, j) spans [i, i + 1) x [j, j + 1) in grid coordinates,
//   so gridToSurface(0, 0) is the top-left corner and gridToSurface(W, H) the bottom-right one.
// - Windows: first corner = output position of the outer corner of pixel (0, 0), second corner =
//   that of the opposite outer corner; pixel (c, r) has its centre at first + (c + 0.5, r + 0.5)
//   times the pixel size, which may be negative (a north-up window has y decreasing down).
// - Photos: pixel (i, j) covers [i, i + 1) x [j, j + 1) of the camera's pixel coordinates (the
//   convention of Calibration::project), so a photo is sampled at pixel centres.
// - Chunk coordinates reach the surface system through the chunk transform and the datum shift
//   from the chunk's system to the surface system (the identity when either carries no datum),
//   in every operation: analysis, footprints, visibility, rendering and colour correction.
// - Orthophotos: an image of the renderer's data type (2 U8, 4 U16, 6 U32, 7 F32, 10 F64) with
//   the photo's channels, and an 8-bit one-channel mask, 255 where rendered, 0 where empty.
//
// Owns: its tile boxes, corrections, systems and the DEM raster view (which shares the DEM).
// Threads: configuration, analysis, load and colour correction on one thread; afterwards every
// const operation may run on many threads at once (the DEM raster locks its block cache).
// Fails: exceptions as listed per operation; a renderer whose analysis failed is to be dropped.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "alignment/bundle/color_correction.h"
#include "crs/coordinate_system.h"
#include "dem/elevation_raster.h"
#include "foundation/matrix.h"
#include "foundation/region.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"
#include "image/core/image.h"

namespace orb {

class Camera;
class Chunk;
class CoordinateTransform;
class Elevation;
class Frame;
class Photo;
class ProgressCallback;

class OrthoimageRendererDem {
  public:
    // Min x, min y, min z, max x, max y, max z in the surface system; empty when min > max.
    using TileBox = Box3;
    // Min x, min y, max x, max y; empty when min > max (see emptyExtent).
    using Extent = std::array<double, 4>;

    static constexpr std::uint64_t kTileSize = 256;
    // Windows of the DEM read at once by the analysis (cells a side).
    static constexpr std::uint64_t kAnalysisWindow = 4096;
    // Most tiles of kTileSize the analysis boxes (as many as the DEM builder makes at most): a
    // larger grid, which only a damaged or crafted document can state, would ask for terabytes
    // of boxes and scan for days.
    static constexpr std::uint64_t kMaxSurfaceTiles = std::uint64_t{1} << 22;

    // No DEM bound, data type U8, the RGB layout, an empty extent, resolution 0, no-data -32767.
    OrthoimageRendererDem();
    OrthoimageRendererDem(const OrthoimageRendererDem&) = delete;
    OrthoimageRendererDem& operator=(const OrthoimageRendererDem&) = delete;

    // --- Configuration ---
    void setChannelLayout(const ChannelLayout& layout) { channelLayout_ = layout; }
    // Stored unchecked; an unsupported type fails when rendering.
    void setDataType(int dataType) { dataType_ = dataType; }
    // Binds the frame's DEM and analyses it (tile boxes, extent, resolution).
    // Fails: null_frame, null_chunk, null_elevation (renderer unchanged); "Zero resolution" when
    // neither the DEM's metadata nor the cameras give one; "Empty extent" when no aligned camera
    // sees a tile; "DEM too large to orthorectify: W x H cells" past kMaxSurfaceTiles tiles; DEM
    // read and coordinate-system errors pass through.
    void analyzeDem(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    // The second half of analyzeDem, with the frame's DEM. Fails: null_chunk, null_elevation,
    // and as analyzeDem.
    void estimateTileBounds(const std::shared_ptr<Frame>& frame,
                            const std::shared_ptr<Elevation>& dem,
                            const ProgressCallback& progress);
    // Decides from the tile boxes which side of the surface the frame's aligned cameras look
    // from: below when more of them lie under the ground beneath them (or, away from every
    // tile, under the middle of the DEM's height range) than over it. A DEM laid out in a
    // chunk's internal frame often has its height axis pointing away from the cameras; the
    // visibility mask then measures its angles from the other end of the axis. analyzeDem and
    // load call it; false (from above) without tile boxes or aligned cameras.
    // Fails: null_chunk; coordinate-system errors pass through.
    void decideViewingSide(const Frame& frame);

    // --- State ---
    const CoordinateSystem& surfaceCrs() const { return surfaceCrs_; }
    const CoordinateSystem& outputCrs() const { return outputCrs_; }
    // A copy of the output system (the orthomosaic's system).
    CoordinateSystem coordinateSystem() const { return outputCrs_; }
    vector2<double> topLeft() const { return topLeft_; }
    vector2<double> bottomRight() const { return bottomRight_; }
    std::uint64_t gridWidth() const { return gridWidth_; }
    std::uint64_t gridHeight() const { return gridHeight_; }
    std::uint64_t tileColumns() const { return tileColumns_; }
    std::uint64_t tileRows() const { return tileRows_; }
    const std::vector<TileBox>& tileBoxes() const { return tileBoxes_; }
    float nodataValue() const { return nodataValue_; }
    int dataType() const { return dataType_; }
    const ChannelLayout& channelLayout() const { return channelLayout_; }
    const Extent& extent() const { return extent_; }
    double resolution() const { return resolution_; }
    // True when the cameras look at the surface from the low end of its height axis.
    bool seenFromBelow() const { return seenFromBelow_; }
    const std::map<std::uint32_t, ImageColorCorrection>& cameraCorrections() const {
        return cameraCorrections_;
    }
    static Extent emptyExtent();
    static bool isEmptyExtent(const Extent& e) { return !(e[0] <= e[2] && e[1] <= e[3]); }

    // --- Grid conversions ---
    vector2<double> surfaceToGrid(const vector2<double>& p) const;
    vector2<double> gridToSurface(const vector2<double>& g) const;
    // Both corners of (min x, min y, max x, max y) in grid coordinates, each axis sorted.
    Extent surfaceBoxToGrid(const Extent& box) const;

    // The matrix from chunk-internal coordinates to geocentric coordinates of `target`'s datum:
    // the datum shift from the chunk's system (a local one unless the chunk transform is
    // complete) times the chunk transform.
    // Fails: UnsupportedDatumTransform for two datums without a known shift.
    static Matrix4x4 chunkToGeocentric(const Chunk& chunk, const CoordinateSystem& target);
    // Chunk-internal coordinates into `target` through chunkToGeocentric (plain when `target`
    // is no system), longitudes of a geographic `target` within half a turn of
    // `longitudeCentre` (CoordinateTransform::setLongitudeCentre; NaN: as the system gives them).
    static CoordinateTransform chunkTransformTo(const Chunk& chunk, const CoordinateSystem& target,
                                                double longitudeCentre);
    // The longitude the DEM's grid is centred on: chunk points projected into its system are
    // brought to its side of 180° E (a DEM across it runs on past 180 or -180).
    double longitudeCentre() const { return (topLeft_.x + bottomRight_.x) / 2; }

    // --- Camera selection ---
    // Bounding rectangle, in `target` (the output system by default), of every tile the camera
    // sees; empty when it sees none. Fails: null_frame, null_chunk; coordinate-system errors.
    Extent cameraFootprint(const std::shared_ptr<Camera>& camera) const;
    Extent cameraFootprint(const std::shared_ptr<Camera>& camera,
                           const CoordinateSystem& target) const;
    // Keys of the enabled, aligned cameras that see the ground of the rectangle between the two
    // corners (output system). Empty (and "empty region" logged when the region misses the
    // DEM's tiles) without failing; coordinate-system errors pass through.
    std::set<int> camerasForRegion(const std::shared_ptr<Frame>& frame, const vector2<double>& a,
                                   const vector2<double>& b) const;

    // --- Rendering ---
    // 255 for every cell of the height patch (corners patchFirst, patchSecond in the surface
    // system) that the camera sees, 0 where nearer terrain hides it or the cell has no data;
    // `mask` is made the patch size. Heights count towards the camera's side of the surface
    // (seenFromBelow). Fails: null_frame, null_chunk (mask untouched).
    void visibilityMask(const std::shared_ptr<Camera>& camera, const typed_image<float>& heights,
                        const vector2<double>& patchFirst, const vector2<double>& patchSecond,
                        typed_image<unsigned char>& mask) const;
    // The camera's orthophoto over the window (see the conventions). A window that misses the
    // DEM zeroes `image` and `mask` as they stand. Multi-plane cameras stack their planes'
    // channels. Fails: null_frame, null_chunk, null_photo, "Can't load image: <path> (<why>)",
    // "Image size mismatch: <path>" for a photo of another size than its sensor's (the camera's
    // read), "Unsupported orthomosaic data type", std::bad_alloc; DEM and coordinate errors.
    void renderBlock(const std::shared_ptr<Camera>& camera, const vector2<double>& first,
                     const vector2<double>& second, std::uint64_t width, std::uint64_t height,
                     Image& image, typed_image<unsigned char>& mask) const;
    // One plane of the camera over the window, on the given height patch and its visibility,
    // photo loaded in `layout` and corrected by `correction`; `image` is replaced by the result.
    // Fails: as renderBlock.
    void renderPlane(const std::shared_ptr<Camera>& camera, int plane,
                     const typed_image<float>& heights,
                     const typed_image<unsigned char>& visibility,
                     const vector2<double>& patchFirst, const vector2<double>& patchSecond,
                     const vector2<double>& first, const vector2<double>& second,
                     std::uint64_t width, std::uint64_t height, const ChannelLayout& layout,
                     Image& image, typed_image<unsigned char>& mask,
                     const ImageColorCorrection& correction) const;
    // The layout in which a plane's photo is loaded: the file's channels without alpha, the RGB
    // preset for three channels holding R, G and B. The header is read from the photo's bytes
    // when it holds them (as Photo::image decodes them), else from its file. Fails: null_photo;
    // "Can't load image: <path> (<why>)" for a header without channels.
    static ChannelLayout photoChannelLayout(const std::shared_ptr<Photo>& photo);

    // --- Colour correction ---
    // Estimates a correction per camera of `keys` from DEM samples that several cameras see and
    // stores those estimated. Fails: null_chunk, null_elevation; the first error of a camera
    // ("Index overflow", "Can't load image: ...", "Image size mismatch: ...", aborted, ...) after
    // the loop (map unchanged).
    void calculateColorCorrection(const std::shared_ptr<Frame>& frame, const std::set<int>& keys,
                                  const ProgressCallback& progress);
    void setCameraCorrection(int key, const ImageColorCorrection& correction);

    // --- State streams (distributed builds) ---
    // Writes the whole state (not the DEM) in a fixed binary layout; false when the stream is or
    // becomes failed.
    [[nodiscard]] bool save(std::ostream& out) const;
    // Binds the frame's DEM, then reads a state written by save. False for a short stream, an
    // unreadable coordinate system or a count larger than the bytes left (nothing sized from
    // it); the fields read before keep their new values. The viewing side is decided again from
    // the frame's cameras (decideViewingSide) when the frame still has its chunk.
    // Fails: null_frame, null_elevation before anything is read.
    [[nodiscard]] bool load(std::istream& in, const std::shared_ptr<Frame>& frame);

  private:
    template <class T>
    void rectifyPlane(const std::shared_ptr<Camera>& camera, int plane,
                      const typed_image<float>& heights,
                      const typed_image<unsigned char>& visibility,
                      const vector2<double>& patchFirst, const vector2<double>& patchSecond,
                      const vector2<double>& first, const vector2<double>& second,
                      std::uint64_t width, std::uint64_t height, const ChannelLayout& layout,
                      typed_image<T>& image, typed_image<unsigned char>& mask,
                      const ImageColorCorrection& correction) const;
    // The DEM cells under a surface-system box, clipped to the grid: false when none.
    bool patchOf(const Extent& surfaceBox, std::uint64_t (&cells)[4]) const;

    CoordinateSystem surfaceCrs_;
    vector2<double> topLeft_;
    vector2<double> bottomRight_;
    std::uint64_t tileColumns_ = 0;
    std::uint64_t tileRows_ = 0;
    std::vector<TileBox> tileBoxes_;
    std::uint64_t gridWidth_ = 0;
    std::uint64_t gridHeight_ = 0;
    std::uint64_t tileWidth_ = 0;
    std::uint64_t tileHeight_ = 0;
    float nodataValue_ = -32767.0f;
    std::map<std::uint32_t, ImageColorCorrection> cameraCorrections_;
    int dataType_ = 2;
    ChannelLayout channelLayout_{ChannelLayout::kRGB};
    CoordinateSystem outputCrs_;
    Extent extent_;
    double resolution_ = 0;
    bool seenFromBelow_ = false;
    // Mutable: reading heights fills its block cache, under its own lock.
    mutable ElevationRaster elevationRaster_;
};

// The cell index of a grid coordinate, floored, then clamped to [0, limit]: a range of cells
// [floorToCell(lo), floorToCell(hi + 1)) is empty for coordinates beside the grid. Negative and
// non-finite coordinates never reach an unsigned conversion (NaN gives 0).
std::uint64_t floorToCell(double g, std::uint64_t limit);

}  // namespace orb
