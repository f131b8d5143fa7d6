#pragma once

// One orthomosaic build, from the settings a user chose to the grid the photos are rectified
// onto: the settings (public members, assigned by the build task or job after construction), the
// values derived from them by `initialize` (output system, pixel grid, corners, channel layout and
// data type) and the surface renderer that orthorectifies the photos.
//
// Conventions: output units are those of `outputCrs`; `region` and extents are (min x, min y,
// max x, max y), empty when min > max; the grid's level-0 pixel (c, r) spans from topLeft +
// (c, r) times the pixel size, which is negative in y for the usual north-up grid.
//
// Owns: its settings, systems and renderer (shared with whoever asks for it).
// Threads: one thread at a time.
// Fails: exceptions as listed per operation; a builder that failed is not reused.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"
#include "image/core/image.h"
#include "ortho/orthoimage_block.h"
#include "ortho/orthomosaic_tiles.h"

namespace orb {

class Camera;
class Chunk;
class Frame;
class Orthomosaic;
class OrthoimageRendererDem;
class OrthoimageRendererMesh;
class ProgressCallback;

class OrthomosaicBuilder {
  public:
    // Surfaces the photos are rectified onto.
    enum Surface : int { kElevationSurface = 0, kMeshSurface = 1 };
    using Extent = std::array<double, 4>;

    OrthomosaicBuilder();

    // Checks and completes the settings, fills the derived members and creates and analyses the
    // renderer of `settings.orthoSurface` (progress 0 to 2 percent of `progress`). The grid
    // passes checkRasterPlan (crs/raster_plan.h: cells that are no ground distance) with
    // `folder`, where the mosaic is written, before any photo is rectified.
    // Fails: as Settings::check; null_frame, null_chunk; "Empty extent" without a region or surface
    // extent; "Zero resolution", "Invalid resolution", "Invalid dimension", "Invalid tile size",
    // "Grid size overflow" from the grid; checkRasterPlan's refusals ("orthomosaic of <W> x <H>
    // cells refused: ..."); the renderer's analysis errors pass through (null_model and
    // "Unsupported datum transformation" from the mesh surface among them).
    void initialize(const std::shared_ptr<Frame>& frame, const std::string& folder,
                    const ProgressCallback& progress);
    // Creates and binds the surface renderer alone and gives the surface's extent in output
    // units (the region estimate); `region` is neither read nor changed.
    // Fails: null_frame, null_chunk; "Empty region" when the surface gives no extent; as
    // initialize for the surface.
    Extent createRenderer(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);

    // --- Orthorectification into an image block ---
    // Writes the orthophoto pyramid of every camera of `keys` (those that cover something) into
    // a new image block at `blockPath` (written under a temporary name, renamed when complete).
    // Fails: null_frame; "Null renderer" before initialize; "Can't create file: <path>";
    // "Can't write pyramid data"; "Can't write file: <path>"; the first error of a camera
    // (rendering, photos, aborted) after the loop, other cameras not started then.
    void rectifyImages(const std::shared_ptr<Frame>& frame, const std::set<int>& keys,
                       const std::string& blockPath, const ProgressCallback& progress) const;
    // One camera's pyramid: `levelCount` levels, level 0 the orthophoto cut to what it covers
    // and padded on its top and left to a grid position that the first ten coarser levels
    // divide, so that every level's pixels lie on the mosaic's level grid; `info` its extent
    // and the camera centre. False, with nothing filled, when the camera covers nothing.
    // Fails: null_chunk; as renderCamera.
    [[nodiscard]] bool rectifyCamera(const std::shared_ptr<Frame>& frame,
                                     const std::shared_ptr<Camera>& camera,
                                     OrthoimageBlock::ImageInfo& info,
                                     std::vector<OrthomosaicTileLevel>& levels) const;
    // The camera's orthophoto over the window of its footprint in the mosaic grid (at most twice
    // the photo's larger side, around the camera, clipped to the grid); (x, y) the window's
    // level-0 position. Empty image and mask when the footprint is empty or misses the grid.
    // The footprint comes from the mesh renderer when both exist, the pixels from the DEM one.
    // Fails: "Null renderer"; the renderer's errors.
    void renderCamera(const std::shared_ptr<Frame>& frame, const std::shared_ptr<Camera>& camera,
                      Image& image, typed_image<unsigned char>& mask, std::int64_t& x,
                      std::int64_t& y) const;
    // (x, y, width, height) of the smallest rectangle holding every non-zero pixel of a
    // one-channel mask; all zero for a mask without such a pixel or of other channels.
    static std::array<std::uint64_t, 4> maskBounds(const typed_image<unsigned char>& mask);

    // --- State file (hands a build from one node of a distributed job to the next) ---
    // Writes the settings, the derived grid and the surface renderer's state (of `orthoSurface`;
    // none for other values) as fixed little-endian fields. False without writing when the
    // stream is already failed, and for a tile size, level count or text that the layout cannot
    // hold unchanged (nothing is truncated); else the renderer stream's result.
    [[nodiscard]] bool save(std::ostream& stream) const;
    // Reads what save wrote and recreates the renderer bound to the frame's DEM or model.
    // Numbers that size or drive anything (text lengths, level count, tile sizes, grid size,
    // channel layout) are checked before they are used: false for a short, failed or damaged
    // stream or a text that names no system; the members read before keep their new values and
    // the builder is not to be used then.
    // Fails: the renderer load's exceptions (null_frame, null_elevation, the mesh analysis').
    [[nodiscard]] bool load(std::istream& stream, const std::shared_ptr<Frame>& frame);
    // save into a file under a temporary name in the same folder, renamed into place when
    // complete and closed without error; false (old file untouched, temporary removed) else.
    [[nodiscard]] bool writeState(const std::string& path) const;
    // load from a file; false when it does not open. Fails: as load.
    [[nodiscard]] bool readState(const std::string& path, const std::shared_ptr<Frame>& frame);

    // --- The whole build (orthomosaic_build.cpp) ---
    // initialize (0..2 %), the cameras that see the mosaic, colour correction when chosen
    // (2..22 %), every photo into one image block (to 50 %), the tiles they reach, partition and
    // tile images by an OrthomosaicEditor (50..100 %), the duration, then the archive at
    // `archivePath`; every file lies in the archive's folder (created when missing). The caller
    // loads the archive; a failed build leaves its files for the caller to remove.
    // Fails: "Empty camera list"; "Too many tiles: <columns>x<rows>" before any photo is
    // rectified; "Can't create folder: <folder>"; "Can't save orthomosaic: <path>"; the errors
    // of every step (aborted included) pass through.
    void build(const std::shared_ptr<Frame>& frame, const std::string& archivePath,
               const ProgressCallback& progress);
    // The keys of the cameras whose footprint meets the grid (the mesh renderer's answer when it
    // exists, else the DEM renderer's). Fails: null_frame.
    void computeFootprints(const std::shared_ptr<Frame>& frame, std::set<int>& keys) const;
    // Fails: "Null renderer" without a renderer; the renderer's errors.
    void calculateColorCorrection(const std::shared_ptr<Frame>& frame, const std::set<int>& keys,
                                  const ProgressCallback& progress);
    // A new mosaic with this grid, system, layout and blending settings and their meta keys.
    std::shared_ptr<Orthomosaic> createOrthomosaic() const;
    // Loads the mosaic's image blocks into a new store and gives the tiles the photos reach.
    // Fails: "Can't open image block: <path>"; as selectTiles.
    std::shared_ptr<OrthoimageStore> openImageBlocks(
        const Orthomosaic& mosaic,
        std::vector<std::pair<std::uint64_t, std::uint64_t>>& tiles) const;

    // What the caller asks of the build. initialize completes it: an invalid `projectionCrs`
    // becomes the chunk's system (the DEM's for the elevation surface) and the three pixel
    // sizes become the grid's, so the state file hands the next node the settings as built.
    struct Settings {
        int projectionType = 0;          // 0: laid out in projectionCrs; 1: on projectionMatrix
        CoordinateSystem projectionCrs;  // the chunk's system when not valid
        Matrix4x4 projectionMatrix;      // world point to plane (projection type 1), row-major
        Extent region{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                      -std::numeric_limits<double>::max(),
                      -std::numeric_limits<double>::max()};  // requested; empty: whole surface
        int sizeType = 0;                 // 0: pixel size from resolution; 1: from dimension
        double resolution = 0;            // ground pixel size in metres; 0: surface's estimate
        double resolutionX = 0;           // pixel size in output units, used when both are set
        double resolutionY = 0;           //
        int dimension = 0;                // largest side in pixels (size type 1)
        int orthoSurface = kMeshSurface;  // Surface
        int blendingMode = 3;             // 0 average, 1 min, 2 max, 3 mosaic, 4 disabled
        int holeFillingDepth = 0;         // levels whose holes are filled
        int tiffTileWidth = 128;          // internal TIFF tiles of every raster
        int tiffTileHeight = 128;         //
        int levelCount = 10;              // pyramid levels of the image blocks and the mosaic
        int jpegQuality = 90;             // of 8-bit RGB(A) rasters
        bool northUp = false;             // turn south- or west-oriented projections
        bool colorCorrection = false;     // colour-correct the photos before rectifying them

        // Refuses codes and counts no build can honour, before anything is read (the grid's own
        // checks of sizes and tiles follow in initialize). Fails: std::invalid_argument
        // "Invalid projection type" (not 0 or 1), "Invalid surface" (not a Surface), "Invalid
        // blending mode" (not 0 to 4), "Invalid level count" (not 1 to
        // OrthoimageBlock::kMaxLevelCount - 1, what the state file can carry), "Invalid JPEG
        // quality" (not 0 to 100), "Invalid region" (a NaN bound).
        void check() const;
    };

    Settings settings;

    // --- Derived by initialize ---
    int dataType = 2;  // ImageDataType tag of the first usable camera's photos: 2, 4, 6, 7, 10
    ChannelLayout channelLayout{ChannelLayout::kRGB};  // of those photos
    CoordinateSystem outputCrs;   // projectionCrs, or the local system for type 1
    vector2<double> topLeft;      // output position of the grid's top-left corner
    vector2<double> bottomRight;  // and of its bottom-right corner
    std::uint64_t width = 0;      // level-0 pixels, at least 2
    std::uint64_t height = 0;     //
    std::int64_t tileWidth = 0;   // mosaic tile size in level-0 pixels (32 TIFF tiles)
    std::int64_t tileHeight = 0;  //
    std::shared_ptr<OrthoimageRendererDem> demRenderer;
    std::shared_ptr<OrthoimageRendererMesh> meshRenderer;

  private:
    // The channel layout and data type of the mosaic from the first usable camera's photos.
    void scanPhotoLayouts(const Frame& frame);
    // Creates the renderer of the surface; returns its extent and resolution estimate.
    // `initializing`: the full analysis with the data type (initialize), else only the extent
    // (createRenderer). The other surface's renderer is dropped.
    void bindSurface(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress,
                     bool initializing, Extent& extent, double& estimate);
    // A chunk-internal point in output coordinates: through the chunk transform and the planar
    // matrix (projection type 1), else into the output system (longitudes on the side of 180° E
    // the mosaic's grid runs).
    vector3<double> outputPosition(const Chunk& chunk, const vector3<double>& point) const;
};

}  // namespace orb
