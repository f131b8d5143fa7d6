#pragma once

// DenseCloudBuilder: turns the depth maps of one frame into its dense point cloud. It keeps the
// cameras whose depth maps see the working region (with their viewing volumes) and estimates the
// point spacing from them, cuts the region into tiles, and per tile filters each camera's depth
// map against its overlapping neighbours (depth_filter.h), accumulates the filtered depths with
// colours into a grid and extracts the tile's points (accumulation_grid.h). The tiles' octrees
// are merged into one DensePoints octree, which becomes the single in-memory tile of the given
// DenseCloud, in chunk coordinates (identity transform).
//
// The working cell size is resolution / sqrt(density / 100). Callers set `region` and `density`
// before any stage runs; `build` runs all stages, the distributed job calls them one by one.
// Console lines: "selected <n> cameras in <s> sec", "working volume: AxBxC", "tiles: AxBxC", then
// per tile "selected <n> cameras", "preloading data... done in <s> sec", "filtering depth
// maps... done in <s> sec", "preloading data... done in <s> sec", "accumulating data... done in
// <s> sec", the extraction's lines, and last "<n> points extracted".
// Owns: its caches and volumes. Borrows: the depth maps (setDepthMaps, buildTile).
// Threads: one build at a time; its loops run on the worker pool (a tile's cameras are filtered
// several at once when there are enough of them; the cloud is the same at every thread count).

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "dense/building/camera_volume.h"
#include "dense/building/depth_image.h"
#include "document/model/entity_table.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"
#include "foundation/region.h"
#include "foundation/typed_image.h"

namespace orb {

class Camera;
class DenseCloud;
class DensePoints;
class DepthMaps;
class Frame;
struct FilterScratch;

class DenseCloudBuilder {
  public:
    using Volumes = std::map<EntityKey, CameraVolume>;

    // The whole local build into `cloud`, a new empty cloud: transform, one tile and the meta keys
    // "dense_cloud/resolution", "dense_cloud/duration" (the seconds of this call: the cloud stage,
    // not the depth maps before it), "dense_cloud/depth_downscale" and
    // "dense_cloud/depth_filter_mode" (the last two copied from the depth maps' "depth/..." keys
    // when present). The cloud receives nothing unless every tile succeeded.
    // Fails: null_dense_cloud, null_depth_maps, null_frame (foundation/exceptions.h), then
    // std::runtime_error "Zero resolution" (no camera sees the region through its depth map),
    // "Empty region list" (no tile with cameras), "Empty point list", "Invalid density" (not
    // positive and finite), and the stages' failures, "Aborted by user" among them.
    void build(const std::shared_ptr<Frame>& frame, DepthMaps* depthMaps, DenseCloud* cloud,
               const ProgressCallback& progress);

    void setResolution(double value) { resolution_ = value; }
    void setCameraVolumes(const Volumes& volumes) { cameraVolumes_ = volumes; }
    void setDepthMaps(DepthMaps* depthMaps) { depthMaps_ = depthMaps; }
    double resolution() const { return resolution_; }
    const Volumes& cameraVolumes() const { return cameraVolumes_; }
    // resolution / sqrt(density / 100).
    double workingCellSize() const;

    // --- Camera selection and tiles ---
    // Fills `volumes` with the enabled, aligned cameras whose depth maps see `region` and sets
    // the resolution to their mean pixel footprint inside it (0 when there is none). Progress
    // 100 x accepted / cameras after each accepted one, then 100.
    void selectCameras(const std::shared_ptr<Frame>& frame, DepthMaps& depthMaps, Volumes& volumes,
                       const ProgressCallback& progress);
    // The tiles of `region` that some camera sees, x fastest; empty without volumes or
    // resolution. Fails: "Invalid tile plan" (camera_volume.h).
    std::vector<Region> planTiles(const std::shared_ptr<Frame>& frame);
    // The keys of the volumes' cameras that are enabled, aligned and see `box`.
    KeySet collectCameras(const std::shared_ptr<Frame>& frame, const Region& box) const;
    // The cameras other than `reference` whose volumes overlap its volume, in the given order.
    std::vector<std::shared_ptr<Camera>> findOverlappingCameras(
        const std::vector<std::shared_ptr<Camera>>& cameras,
        const std::shared_ptr<Camera>& reference) const;

    // --- Depth loading and filtering ---
    // Runs one tile: its cameras' depth maps loaded, filtered and accumulated into `octree`
    // (points mapped through the inverse of `transform`).
    void buildTile(const std::shared_ptr<Frame>& frame, const Region& tile, DepthMaps* depthMaps,
                   DensePoints& octree, const Matrix4x4& transform,
                   const ProgressCallback& progress);
    // Loads the depth images, weights and, within kNormalCacheBudget, normals (depth_fusion.h) of
    // the cameras into the caches (kept entries stay).
    void preloadData(const std::shared_ptr<Frame>& frame, const KeySet& keys);
    // The camera's depth image (cached, or loaded from the depth maps; a frame calibration
    // without distortion becomes an ideal pinhole); null without a plane-0 photo, a depth map or
    // pixels, or for a depth map that is not one channel of the calibration's size.
    std::shared_ptr<DepthImage> depthImage(const Camera& camera) const;
    // The camera's validity weights (cached, or computed from `depth`); null without `depth`.
    std::shared_ptr<typed_image<float>> weightImage(const Camera& camera,
                                                    const std::shared_ptr<DepthImage>& depth) const;
    // The camera's depth image fused with its overlapping neighbours among `candidates`; the
    // unfiltered image without neighbours; null when the camera has no depth image. `scratch`
    // (depth_filter.h) may carry the neighbours' renderings from one call to the next.
    std::shared_ptr<DepthImage> filterDepthMap(const std::shared_ptr<Frame>& frame,
                                               const KeySet& candidates, EntityKey key,
                                               FilterScratch* scratch = nullptr);
    // filterDepthMap of every camera of `keys`, in ascending key order (null for one that is not
    // enabled and aligned or has no depth image): several cameras at once when there are enough
    // of them (as a tile's are), each image the same as filterDepthMap's. Progress
    // 100 x started / cameras as each camera starts. Fails: as filterDepthMap, the first failure
    // rethrown after the loop.
    std::vector<std::shared_ptr<DepthImage>> filterDepthMaps(const std::shared_ptr<Frame>& frame,
                                                             const KeySet& candidates,
                                                             const KeySet& keys,
                                                             const ProgressCallback& progress);

    // --- Accumulation ---
    // Colours each filtered camera from its photo (reprojected into the depth map's geometry)
    // and accumulates the tile. Fails: "Null depth image" for a camera without a filtered image,
    // null_photo, "Can't load image: <path> (<why>)", "Image size mismatch: <path>" (a photo of
    // another size than its sensor's), null_image.
    void accumulateTile(const std::shared_ptr<Frame>& frame,
                        const std::vector<std::shared_ptr<Camera>>& cameras,
                        const std::vector<std::shared_ptr<DepthImage>>& filtered,
                        const Region& tile, DensePoints& octree, const Matrix4x4& transform,
                        const ProgressCallback& progress);
    // The distributed job's form: the filtered depth maps stored in `stored` (a decoded map
    // without pixels leaves its camera out) with colour images the job prepared, parallel to the
    // cameras. Fails: null_depth_maps, "Null depth map" for a camera without one, "Invalid
    // accumulation input"; the grid's failures.
    void accumulateStoredTile(
        const std::vector<std::shared_ptr<Camera>>& cameras, DepthMaps* stored,
        const std::vector<std::shared_ptr<typed_image<std::uint8_t>>>& colours, const Region& tile,
        DensePoints& octree, const Matrix4x4& transform, const ProgressCallback& progress);
    // Accumulates depth images (null entries skipped) with colour images (null or empty: black)
    // into a grid over `tile` with the working cell size and extracts its points into `octree`.
    // Fails: "Invalid accumulation input" for lists of different lengths; the grid's failures.
    void accumulate(const std::vector<Matrix4x4>& transforms,
                    const std::vector<std::shared_ptr<DepthImage>>& depthImages,
                    const std::vector<std::shared_ptr<typed_image<std::uint8_t>>>& colours,
                    const std::vector<Calibration>& calibrations, const Region& tile,
                    DensePoints& octree, const Matrix4x4& transform,
                    const ProgressCallback& progress);

    Region region;         // the working box, chunk coordinates
    double density = 100;  // percent, relative to the resolution

    // Scratch that filtering may hold for cameras filtered at the same time, bytes: neighbour
    // renderings of one camera take a depth and a weight image of its size per camera of the tile.
    static constexpr std::uint64_t kFilterScratchBudget = std::uint64_t(1) << 30;
    // Normal images kept for a tile's filtering, bytes (16 a pixel): cameras in key order get one
    // while the total fits; the others' normals are computed where needed, to the same result.
    static constexpr std::uint64_t kNormalCacheBudget = std::uint64_t(1) << 29;
    // Depth images that build's camera selection decoded and keeps for the first tile's loading,
    // bytes: cameras get one while the total fits; the others are decoded again.
    static constexpr std::uint64_t kSelectedDepthBudget = std::uint64_t(1) << 28;

  private:
    // The camera's cached normal image; null when preloadData made none.
    std::shared_ptr<typed_image<float>> cachedNormals(const Camera& camera) const;
    // Of `count` cameras filtered against `neighbourhood` (the cameras they may overlap), how
    // many at the same time, each then with single-threaded loops: up to the loop threads when
    // there are at least two cameras per thread and their scratch fits kFilterScratchBudget;
    // otherwise 1.
    int camerasFilteredAtOnce(std::size_t count,
                              const std::vector<std::shared_ptr<Camera>>& neighbourhood) const;
    void filterDepthMaps(const std::shared_ptr<Frame>& frame, const KeySet& keys,
                         const Region& tile, DensePoints& octree, const Matrix4x4& transform,
                         const ProgressCallback& progress);

    DepthMaps* depthMaps_ = nullptr;
    Volumes cameraVolumes_;
    std::map<EntityKey, std::shared_ptr<DepthImage>> depthCache_;
    std::map<EntityKey, std::shared_ptr<typed_image<float>>> weightCache_;
    std::map<EntityKey, std::shared_ptr<typed_image<float>>> normalCache_;
    // Set by build around its camera selection: the selection then keeps the depth images it
    // decoded in selectedDepths_, in depthImage's form, for the first tile's preloadData.
    bool keepSelected_ = false;
    std::map<EntityKey, std::shared_ptr<DepthImage>> selectedDepths_;
    double resolution_ = 0;
};

}  // namespace orb
