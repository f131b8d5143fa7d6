/*
 * Builds a coloured dense point cloud from a frame's depth maps, tile by tile. The path starts
 * with a selection pass that finds which cameras see the region and measures the average
 * resolution, from which the cell size and the tiles follow. Each tile then has its depth, weight
 * and normal images loaded into caches, its depth maps filtered against overlapping cameras, and
 * the result accumulated with colours in a grid whose points go into an octree. The selection has
 * to come first, since the later steps read the camera volumes and the resolution it leaves
 * behind. The caches live for one tile and are written outside the parallel loops, which read them
 * without a lock.
 */
#include "dense/building/dense_cloud_builder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "dense/building/accumulation_grid.h"
#include "dense/building/depth_filter.h"
#include "dense/building/depth_fusion.h"
#include "dense/building/internal/stage_timer.h"
#include "dense/building/transform_helpers.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/components/depth_maps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "image/core/image.h"
#include "image/processing/warp.h"

namespace orb {

namespace {

// The code below reads transform(0) of cameras that passed this test, so the check for a transform
// belongs with the enabled flag.
bool usable(const Camera& camera) {
    return camera.base()->enabled() && camera.base()->hasTransform(0);
}

// A frame calibration whose distortion terms that can move a point are all 0.
bool distortionFree(const Calibration& c) {
    return c.type == Calibration::frame && c.k1 == 0 && c.k2 == 0 && c.k3 == 0 && c.k4 == 0 &&
           c.p1 == 0 && c.p2 == 0 && c.s1 == 0 && c.s2 == 0;
}

// A depth image holding a copy of a decoded one-channel depth map; null when it has no pixels or
// another layout.
std::shared_ptr<DepthImage> copyDepth(const typed_image<float>& decoded) {
    // Callers treat null as "no depth for this camera" and skip it or pass the null on, so an
    // unsuitable map raises no error here.
    if (decoded.empty() || decoded.channels != 1 || decoded.width == 0 || decoded.height == 0) {
        return nullptr;
    }
    auto image = std::make_shared<DepthImage>(decoded.width, decoded.height);
    // Copied row by row because the decoded image's rows are `stride` apart while the copy's rows
    // are packed at `width`.
    for (std::size_t y = 0; y < decoded.height; ++y) {
        std::copy(decoded.data + y * decoded.stride,
                  decoded.data + y * decoded.stride + decoded.width,
                  image->data + y * decoded.width);
    }
    return image;
}

void checkFrame(const std::shared_ptr<Frame>& frame) {
    if (!frame) {
        throw null_frame();
    }
}

// Number of valid points at the deepest level.
std::uint64_t leafPointCount(const DensePoints& points) {
    // Guards the `levels - 1` below, which would ask for a negative depth in an octree without
    // levels.
    if (points.levels <= 0 || points.nodes.empty()) {
        return 0;
    }
    std::uint64_t n = 0;
    const DenseTree::Index index = octreeIndex(points);
    for (const DenseTree::NodeCursor& c : DenseTree::nodesAtDepth(index, points.levels - 1)) {
        const std::size_t node = std::size_t(c.node);
        for (std::uint64_t i = 0; i < points.pointCount[node]; ++i) {
            // Removed points stay in the arrays and carry only a flag, so pointCount alone would
            // count too many.
            n += points.points[points.firstPoint[node] + i].isRemoved() ? 0 : 1;
        }
    }
    return n;
}

}  // namespace

// Density is a percentage of points per area, hence the square root: 100 gives a cell of
// resolution_, 400 a cell of half that, 25 one of twice that. It needs a density above 0, which
// build checks, and a resolution_ already measured.
double DenseCloudBuilder::workingCellSize() const {
    return resolution_ / std::sqrt(density / 100.0);
}

// Fills `volumes` with the cameras whose depth reaches into the region, and sets resolution_ to
// the mean of their coverage sums. Tests run from cheap to costly: the camera's own box test
// first, then the decoded depth's volume. A camera failing any of them leaves no volume and adds 0
// to the sums.
void DenseCloudBuilder::selectCameras(const std::shared_ptr<Frame>& frame, DepthMaps& depthMaps,
                                      Volumes& volumes, const ProgressCallback& progress) {
    checkFrame(frame);
    volumes.clear();
    const auto cameras = frame->camerasByKeys(frame->enabledCameraKeys());
    internal::StageTimer timer;
    std::mutex mutex;
    std::size_t accepted = 0;
    double sum = 0;
    std::int64_t count = 0;
    std::uint64_t keptBytes = 0;
    // Each camera's coverage sums, added in camera order after the loop: added as the threads
    // finish, the resolution (and so every point's cell) would change in its last bits from run
    // to run.
    std::vector<double> cameraSums(cameras.size(), 0.0);
    std::vector<std::int64_t> cameraCounts(cameras.size(), 0);
    selectedDepths_.clear();
    // Each iteration works on its own depth image and takes the mutex only to publish results, so
    // decoding and measuring run in parallel.
    internal::parallelFor(cameras.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        const Camera& camera = *cameras[i];
        if (!usable(camera) || !camera.base()->seesBox(region, 0)) {
            return;
        }
        const auto map = depthMaps.depthMap(camera.key, false);
        if (!map) {
            return;
        }
        const auto depth = copyDepth(map->image());
        if (!depth) {
            return;
        }
        // The pose and calibration have to be on the image before the volume is made, as
        // CameraVolume::of gets nothing but the depth image.
        depth->transform = camera.base()->transform(0);
        depth->calibration = map->calibration;
        const CameraVolume volume = CameraVolume::of(*depth);
        if (!volume.seesBox(region)) {
            return;
        }
        double cameraSum = 0;
        std::int64_t cameraCount = 0;
        accumulateRegionCoverage(depth.get(), region, 0.0f, cameraSum, cameraCount);
        // What depthImage would load for this camera, so that loading need not decode it again.
        const bool keep = keepSelected_ && camera.photo(0);
        // depthImage gives null for a camera without photo(0) unless it finds an image already
        // held, so such a camera must not be kept here; otherwise the first tile would use it and
        // later tiles would not.
        if (keep) {
            // The same preparation as at the end of depthImage; the two have to stay alike, or the
            // first tile would be filtered with other calibrations than the rest. It comes after
            // the volume and coverage were taken, so those are measured with the map's own
            // calibration type.
            depth->extraCoefficients = {};
            if (distortionFree(depth->calibration)) {
                depth->calibration.type = Calibration::ideal;
            }
        }
        std::lock_guard lock(mutex);
        const std::uint64_t bytes = depth->pixelCount() * sizeof(float);
        // Which cameras fit the budget depends on the order the threads finish in. That changes
        // only the work saved: one left out is decoded again by depthImage.
        if (keep && keptBytes + bytes <= kSelectedDepthBudget) {
            keptBytes += bytes;
            selectedDepths_[camera.key] = depth;
        }
        ++accepted;
        // Counted and reported under the lock, so the value never goes back. Rejected cameras do
        // not advance it: 30 accepted of 40 end at 75, and the call after the loop brings it to
        // 100.
        progress.setProgress(100.0 * double(accepted) / double(cameras.size()));
        volumes[camera.key] = volume;
        cameraSums[i] = cameraSum;
        cameraCounts[i] = cameraCount;
    });
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        sum += cameraSums[i];
        count += cameraCounts[i];
    }
    progress.setProgress(100);
    logOut() << "selected " << volumes.size() << " cameras in " << timer.seconds() << " sec"
             << std::endl;
    // With no camera accepted, sum and count are both 0 and resolution_ becomes 0 instead of the
    // NaN of 0 / 0. planTiles and build test for exactly that 0.
    resolution_ = count == 0 ? sum : sum / double(count);
}

// Cuts the region into boxes and keeps those at least one selected camera sees, in the plan's
// order. For a region of 10 x 10 x 1 and a cell of 1/1024 the plan has 10240 x 10240 x 1024 cells
// in 3 x 3 x 1 tiles.
std::vector<Region> DenseCloudBuilder::planTiles(const std::shared_ptr<Frame>& frame) {
    std::vector<Region> tiles;
    // A resolution of 0 would make the cell size 0, for which planTileBoxes throws; an empty list
    // lets the caller decide.
    if (cameraVolumes_.empty() || resolution_ == 0) {
        return tiles;
    }
    const TilePlan plan = planTileBoxes(region, workingCellSize());
    logOut() << "working volume: " << plan.cells[0] << "x" << plan.cells[1] << "x" << plan.cells[2]
             << std::endl;
    logOut() << "tiles: " << plan.counts[0] << "x" << plan.counts[1] << "x" << plan.counts[2]
             << std::endl;
    for (const Region& tile : plan.tiles) {
        if (!collectCameras(frame, tile).empty()) {
            tiles.push_back(tile);
        }
    }
    return tiles;
}

// Looks only among the cameras in cameraVolumes_, so one rejected by the selection never comes
// back for a tile. Both box tests have to pass: the camera's own, and that of the volume taken
// from its depths.
KeySet DenseCloudBuilder::collectCameras(const std::shared_ptr<Frame>& frame,
                                         const Region& box) const {
    checkFrame(frame);
    KeySet keys;
    for (const auto& [key, volume] : cameraVolumes_) {
        const auto camera = frame->cameraByKey(key);
        if (camera && usable(*camera) && camera->base()->seesBox(box, 0) && volume.seesBox(box)) {
            keys.insert(key);
        }
    }
    return keys;
}

// Gives the cameras whose volume meets that of `reference`, without `reference` itself. A null
// reference, or one the selection left without a volume, has no overlaps and gives an empty list.
std::vector<std::shared_ptr<Camera>> DenseCloudBuilder::findOverlappingCameras(
    const std::vector<std::shared_ptr<Camera>>& cameras,
    const std::shared_ptr<Camera>& reference) const {
    std::vector<std::shared_ptr<Camera>> result;
    const auto own = reference ? cameraVolumes_.find(reference->key) : cameraVolumes_.end();
    if (own == cameraVolumes_.end()) {
        return result;
    }
    // Decided in parallel, kept in the given order so that runs agree.
    std::vector<char> overlaps(cameras.size(), 0);
    // Each iteration writes its own char. A vector<bool> packs several flags into one byte, and
    // threads writing neighbouring flags would race.
    internal::parallelFor(cameras.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        if (!cameras[i] || cameras[i] == reference) {
            return;
        }
        const auto it = cameraVolumes_.find(cameras[i]->key);
        overlaps[i] = it != cameraVolumes_.end() && it->second.overlaps(own->second);
    });
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (overlaps[i]) {
            result.push_back(cameras[i]);
        }
    }
    return result;
}

void DenseCloudBuilder::buildTile(const std::shared_ptr<Frame>& frame, const Region& tile,
                                  DepthMaps* depthMaps, DensePoints& octree,
                                  const Matrix4x4& transform, const ProgressCallback& progress) {
    // depthImage decodes from depthMaps_ when it finds no held image, so this must be set before
    // preloadData.
    depthMaps_ = depthMaps;
    const KeySet keys = collectCameras(frame, tile);
    logOut() << "selected " << keys.size() << " cameras" << std::endl;
    if (!keys.empty()) {
        preloadData(frame, keys);
        selectedDepths_.clear();  // only the first tile's loading reads them
        filterDepthMaps(frame, keys, tile, octree, transform, progress);
    }
}

// Loads what filtering reads for these cameras in three passes: depths and weights in parallel,
// then the choice of which cameras get normals, then those normals in parallel. The caches are
// filled only at the end, because the loops look things up in them at the same time.
void DenseCloudBuilder::preloadData(const std::shared_ptr<Frame>& frame, const KeySet& keys) {
    checkFrame(frame);
    const auto cameras = frame->camerasByKeys(keys);
    internal::StageTimer timer;
    logOut() << "preloading data... " << std::flush;
    std::vector<std::shared_ptr<DepthImage>> depths(cameras.size());
    std::vector<std::shared_ptr<typed_image<float>>> weights(cameras.size());
    std::vector<std::shared_ptr<typed_image<float>>> normals(cameras.size());
    internal::parallelFor(cameras.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        // The depth comes first, as the weights are computed from it when none are cached.
        depths[i] = depthImage(*cameras[i]);
        weights[i] = weightImage(*cameras[i], depths[i]);
    });
    // Normals only help filtering, so they are left out past the budget (the kept ones count).
    std::uint64_t normalBytes = 0;
    // Four floats a pixel, so 16 bytes: a 1000 x 1000 depth image takes 16 million bytes of the
    // budget.
    for (const auto& [key, n] : normalCache_) {
        normalBytes += n ? n->width * n->height * 4 * sizeof(float) : 0;
    }
    std::vector<char> withNormals(cameras.size(), 0);
    // Chosen on one thread in camera order, so the same cameras get normals in each run. One too
    // large for what is left is passed over, and a smaller one after it may still fit.
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const std::uint64_t bytes = depths[i] ? depths[i]->pixelCount() * 4 * sizeof(float) : 0;
        if (bytes > 0 && !normalCache_.count(cameras[i]->key) &&
            normalBytes + bytes <= kNormalCacheBudget) {
            normalBytes += bytes;
            withNormals[i] = 1;
        }
    }
    internal::parallelFor(cameras.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        if (withNormals[i]) {
            normals[i] = depthNormalImage(*depths[i]);
        }
    });
    // Written on the calling thread after the loops; entries already present stay.
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // A null depth is stored too. depthImage then returns the cached null at once and does not
        // try to decode the map again for this tile.
        depthCache_.emplace(cameras[i]->key, depths[i]);
        weightCache_.emplace(cameras[i]->key, weights[i]);
        if (normals[i]) {
            normalCache_.emplace(cameras[i]->key, normals[i]);
        }
    }
    logOut() << "done in " << timer.seconds() << " sec" << std::endl;
}

// Looks in the tile's cache, then among the images kept by the selection, and decodes the map only
// when both miss. It stores nothing itself, which lets the parallel loops call it; preloadData
// does the storing. Null means the camera has no photo(0), no map or no usable pixels. The image
// is shared with the cache, so a caller that changed it would change it for the others.
std::shared_ptr<DepthImage> DenseCloudBuilder::depthImage(const Camera& camera) const {
    const auto cached = depthCache_.find(camera.key);
    if (cached != depthCache_.end()) {
        return cached->second;
    }
    const auto selected = selectedDepths_.find(camera.key);
    if (selected != selectedDepths_.end()) {
        return selected->second;
    }
    if (!camera.photo(0) || !depthMaps_) {
        return nullptr;
    }
    const auto map = depthMaps_->depthMap(camera.key, true);
    if (!map) {
        return nullptr;
    }
    auto image = copyDepth(map->image());
    if (!image) {
        return nullptr;
    }
    image->transform = camera.base()->transform(0);
    image->calibration = map->calibration;
    // Must match what selectCameras does to the images it keeps.
    if (distortionFree(image->calibration)) {
        image->calibration.type = Calibration::ideal;
    }
    image->extraCoefficients = {};
    return image;
}

// A cached entry wins over `depth`, even a null one. Without an entry the weights are computed
// anew and not stored, so calling this before preloadData repeats the work on each call.
std::shared_ptr<typed_image<float>> DenseCloudBuilder::weightImage(
    const Camera& camera, const std::shared_ptr<DepthImage>& depth) const {
    const auto cached = weightCache_.find(camera.key);
    if (cached != weightCache_.end()) {
        return cached->second;
    }
    return depth ? depthWeights(*depth) : nullptr;
}

// Unlike depths and weights, missing normals are not computed on demand: null means the camera was
// left out by the budget or has no depth.
std::shared_ptr<typed_image<float>> DenseCloudBuilder::cachedNormals(const Camera& camera) const {
    const auto cached = normalCache_.find(camera.key);
    return cached != normalCache_.end() ? cached->second : nullptr;
}

// Picks how many cameras are filtered side by side, between 1 and the thread count, from the
// number of cameras and the scratch memory each would need.
int DenseCloudBuilder::camerasFilteredAtOnce(
    std::size_t count, const std::vector<std::shared_ptr<Camera>>& neighbourhood) const {
    const int threads = internal::loopThreads();
    // Fewer than two cameras a thread would leave threads idle at the end: then one camera at a
    // time, each with its own parallel loops.
    if (threads <= 1 || count < 2 * std::size_t(threads)) {
        return 1;
    }
    // Each camera in flight holds a depth and a weight image of its size per camera it may be
    // filtered against.
    std::uint64_t largest = 0;
    for (const auto& camera : neighbourhood) {
        // After preloadData these are cache hits; without it each camera's map would be decoded
        // here just to learn its size.
        const auto depth = depthImage(*camera);
        largest = std::max<std::uint64_t>(largest, depth ? depth->pixelCount() : 0);
    }
    // For a largest image of 10 million pixels and 20 cameras: 10 million x 8 bytes x 20 = 1.6
    // billion bytes for each camera in flight. The floor of 1 avoids dividing by 0 when no camera
    // has a depth.
    const std::uint64_t perCamera =
        std::max<std::uint64_t>(1, largest * 2 * sizeof(float) * neighbourhood.size());
    const std::uint64_t fit = kFilterScratchBudget / perCamera;
    // A budget smaller than one camera's need gives a fit of 0, raised to 1 so that filtering
    // still goes on.
    return int(std::clamp<std::uint64_t>(fit, 1, std::uint64_t(threads)));
}

// Filters the cameras in `keys` against those in `candidates`. The result has one entry per camera
// of camerasByKeys(keys), in that order, and null where the camera is not usable or has no depth;
// callers pair the two lists by index.
std::vector<std::shared_ptr<DepthImage>> DenseCloudBuilder::filterDepthMaps(
    const std::shared_ptr<Frame>& frame, const KeySet& candidates, const KeySet& keys,
    const ProgressCallback& progress) {
    checkFrame(frame);
    const auto cameras = frame->camerasByKeys(keys);
    std::vector<std::shared_ptr<DepthImage>> filtered(cameras.size());
    // Progress as each camera starts: 100 x started / cameras, the same reports in any order.
    std::mutex progressMutex;
    std::size_t started = 0;
    const int atOnce = camerasFilteredAtOnce(cameras.size(), frame->camerasByKeys(candidates));
    // One scratch per slot and not per camera, so memory grows with `atOnce` and the buffers are
    // used again by the next camera in the slot.
    std::vector<FilterScratch> scratch(std::size_t(std::max(1, atOnce)));
    internal::parallelForSlots(cameras.size(), 1, atOnce, [&](std::size_t i, int slot) {
        {
            std::lock_guard lock(progressMutex);
            // Reported before the count goes up: four cameras give 0, 25, 50 and 75.
            progress.setProgress(100.0 * double(started) / double(cameras.size()));
            ++started;
        }
        if (usable(*cameras[i])) {
            filtered[i] =
                filterDepthMap(frame, candidates, cameras[i]->key, &scratch[std::size_t(slot)]);
        }
    });
    return filtered;
}

// The tile's own cameras serve both as the ones to filter and as the candidates to filter against.
// `cameras` and `filtered` come from the same keys, which keeps their indices in step for
// accumulateTile.
void DenseCloudBuilder::filterDepthMaps(const std::shared_ptr<Frame>& frame, const KeySet& keys,
                                        const Region& tile, DensePoints& octree,
                                        const Matrix4x4& transform,
                                        const ProgressCallback& progress) {
    internal::StageTimer timer;
    logOut() << "filtering depth maps... " << std::flush;
    const auto cameras = frame->camerasByKeys(keys);
    const std::vector<std::shared_ptr<DepthImage>> filtered =
        filterDepthMaps(frame, keys, keys, progress);
    logOut() << "done in " << timer.seconds() << " sec" << std::endl;
    // The filtered images are all that accumulation needs, so the caches are released before the
    // colour images are loaded. The next tile loads its cameras again, also those it shares with
    // this one.
    depthCache_.clear();
    weightCache_.clear();
    normalCache_.clear();
    // The caller's progress has already run through its range while filtering, so accumulation
    // gets an empty callback that cannot set it back.
    accumulateTile(frame, cameras, filtered, tile, octree, transform, ProgressCallback());
}

// Filters one camera's depth against each candidate whose volume overlaps it. Called from several
// threads at once, so it only reads the caches, and `scratch` must not be in use by another call.
std::shared_ptr<DepthImage> DenseCloudBuilder::filterDepthMap(const std::shared_ptr<Frame>& frame,
                                                              const KeySet& candidates,
                                                              EntityKey key,
                                                              FilterScratch* scratch) {
    checkFrame(frame);
    const auto camera = frame->cameraByKey(key);
    if (!camera) {
        return nullptr;
    }
    const WeightedDepth reference{depthImage(*camera), nullptr};
    // Leaves before any weights or neighbours are gathered for a camera without depth.
    if (!reference.depth) {
        return nullptr;
    }
    const WeightedDepth ref{reference.depth, weightImage(*camera, reference.depth),
                            cachedNormals(*camera)};
    std::vector<WeightedDepth> neighbours;
    for (const auto& n : findOverlappingCameras(frame->camerasByKeys(candidates), camera)) {
        const auto depth = depthImage(*n);
        neighbours.push_back({depth, weightImage(*n, depth), cachedNormals(*n)});
    }
    return filterDepthImage(ref, neighbours, scratch);
}

// Loads each camera's colours, brings them into the geometry of its filtered depth and accumulates
// both. The three per-camera lists built here share the index of `cameras` and `filtered`. Nothing
// is skipped: a missing depth, photo or image throws and ends the build.
void DenseCloudBuilder::accumulateTile(const std::shared_ptr<Frame>& frame,
                                       const std::vector<std::shared_ptr<Camera>>& cameras,
                                       const std::vector<std::shared_ptr<DepthImage>>& filtered,
                                       const Region& tile, DensePoints& octree,
                                       const Matrix4x4& transform,
                                       const ProgressCallback& progress) {
    checkFrame(frame);
    if (filtered.size() != cameras.size()) {
        throw std::runtime_error("Invalid accumulation input");
    }
    std::vector<Matrix4x4> transforms(cameras.size());
    std::vector<std::shared_ptr<typed_image<std::uint8_t>>> colours(cameras.size());
    std::vector<Calibration> calibrations(cameras.size());
    internal::StageTimer timer;
    logOut() << "preloading data... " << std::flush;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // filterDepthMaps leaves null for cameras that are not usable or have no depth, so a
        // selected camera whose map could not be loaded again stops here.
        if (!filtered[i]) {
            throw std::runtime_error("Null depth image");
        }
        const CameraBase& base = *cameras[i]->base();
        const int plane = cameras[i]->masterPlane();
        const auto photo = cameras[i]->photo(plane);
        if (!photo) {
            throw null_photo();
        }
        const auto loaded = cameras[i]->image(ChannelLayout(ChannelLayout::kRGB), true, true);
        if (loaded.empty()) {
            throw std::runtime_error(photo->loadFailureMessage());
        }
        // The colours come from the master plane, while the depth is in the pose of sensor 0 with
        // the filtered image's calibration. Warping from one to the other makes a colour pixel and
        // a depth pixel at the same place lie on the same ray.
        auto colour = std::make_shared<typed_image<std::uint8_t>>(
            reprojectImage(loaded, base.transform(plane), base.transform(0),
                           base.calibration(plane), filtered[i]->calibration));
        if (colour->empty()) {
            throw null_image();
        }
        transforms[i] = base.transform(0);
        colours[i] = colour;
        calibrations[i] = filtered[i]->calibration;
    }
    logOut() << "done in " << timer.seconds() << " sec" << std::endl;
    accumulate(transforms, filtered, colours, calibrations, tile, octree, transform, progress);
}

// Accumulates depth maps as they are stored, without filtering, with colours the caller has
// prepared. `colours` must follow the order of `cameras`, and each is expected in the geometry of
// its stored map, since no warp is done here.
void DenseCloudBuilder::accumulateStoredTile(
    const std::vector<std::shared_ptr<Camera>>& cameras, DepthMaps* stored,
    const std::vector<std::shared_ptr<typed_image<std::uint8_t>>>& colours, const Region& tile,
    DensePoints& octree, const Matrix4x4& transform, const ProgressCallback& progress) {
    if (!stored) {
        throw null_depth_maps();
    }
    if (colours.size() != cameras.size()) {
        throw std::runtime_error("Invalid accumulation input");
    }
    std::vector<Matrix4x4> transforms(cameras.size());
    std::vector<std::shared_ptr<DepthImage>> depths(cameras.size());
    std::vector<Calibration> calibrations(cameras.size());
    internal::StageTimer timer;
    logOut() << "preloading data... " << std::flush;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // A null camera is treated like a camera without a map: both throw.
        const auto map = cameras[i] ? stored->depthMap(cameras[i]->key, true) : nullptr;
        if (!map) {
            throw std::runtime_error("Null depth map");
        }
        transforms[i] = cameras[i]->base()->transform(0);
        depths[i] = copyDepth(map->image());
        // A map without usable pixels keeps its place with a null depth and a default calibration,
        // so the lists stay aligned with `colours`.
        if (depths[i]) {
            calibrations[i] = map->calibration;
        }
    }
    logOut() << "done in " << timer.seconds() << " sec" << std::endl;
    accumulate(transforms, depths, colours, calibrations, tile, octree, transform, progress);
}

// The common end of both tile paths: fills a grid over the tile and extracts its points into
// `octree`. The cell size comes from resolution_ and density, so the resolution must have been set
// by then.
void DenseCloudBuilder::accumulate(
    const std::vector<Matrix4x4>& transforms,
    const std::vector<std::shared_ptr<DepthImage>>& depthImages,
    const std::vector<std::shared_ptr<typed_image<std::uint8_t>>>& colours,
    const std::vector<Calibration>& calibrations, const Region& tile, DensePoints& octree,
    const Matrix4x4& transform, const ProgressCallback& progress) {
    AccumulationGrid grid;
    grid.init(tile, workingCellSize());
    internal::StageTimer timer;
    logOut() << "accumulating data... " << std::flush;
    AccumulationInput in;
    in.transforms = transforms;
    in.depthImages = depthImages;
    in.colourImages = colours;
    in.calibrations = calibrations;
    // `in` holds only pointers to the progress and the grid; both outlive the call that uses them.
    in.progress = &progress;
    in.grid = &grid;
    accumulateDepthImages(in);
    logOut() << "done in " << timer.seconds() << " sec" << std::endl;
    // Points stored outside the chunk's region would be counted but cropped by every reader.
    grid.extractPoints(octree, transform, &region);
}

// Runs the whole build and adds the result to `cloud` as one tile. The cloud is not touched until
// all tiles are merged and points were found, so a build that throws before that leaves it as it
// was.
void DenseCloudBuilder::build(const std::shared_ptr<Frame>& frame, DepthMaps* depthMaps,
                              DenseCloud* cloud, const ProgressCallback& progress) {
    if (!cloud) {
        throw null_dense_cloud();
    }
    if (!depthMaps) {
        throw null_depth_maps();
    }
    checkFrame(frame);
    // Written as !(density > 0) so that NaN is refused as well. An infinite density would give a
    // cell size of 0.
    if (!(density > 0) || !std::isfinite(density)) {
        throw std::runtime_error("Invalid density");
    }
    // The caches are keyed by camera only. Entries left by an earlier build that threw midway
    // would otherwise be taken for this one's images.
    depthCache_.clear();
    weightCache_.clear();
    normalCache_.clear();
    internal::StageTimer timer;
    // The depth images decoded by the selection serve the first tile's loading, and go when
    // build ends, however it ends.
    struct ReleaseSelected {
        DenseCloudBuilder& builder;
        ~ReleaseSelected() {
            builder.keepSelected_ = false;
            builder.selectedDepths_.clear();
        }
    } release{*this};
    // Only this call of selectCameras keeps its decoded images, as only here does a tile's loading
    // follow that reads and releases them.
    keepSelected_ = true;
    selectCameras(frame, *depthMaps, cameraVolumes_, ProgressAdaptor(progress, 0, 10, false));
    keepSelected_ = false;
    if (resolution_ == 0) {
        throw std::runtime_error("Zero resolution");
    }
    const std::vector<Region> tiles = planTiles(frame);
    if (tiles.empty()) {
        throw std::runtime_error("Empty region list");
    }
    // The identity keeps the points in the coordinates of the region, and the same matrix is
    // stored with the cloud, so the two have to change together.
    const Matrix4x4 t = Matrix4x4::identity();
    Box3 bounds = emptyBox();
    for (const auto& corner : boxCorners(region)) {
        addToBox(bounds, corner);
    }
    // A quarter of the measured resolution, whatever the density: at 0.02 and a scale of 1 the
    // step is 0.005.
    const double step = 0.25 * resolution_ / transformScale(t);
    auto points = std::make_shared<DensePoints>();
    points->init(bounds, step);
    for (std::size_t j = 0; j < tiles.size(); ++j) {
        const double n = double(tiles.size());
        // The selection took the first 10 percent and the tiles share the rest equally: three
        // tiles run 10 to 40, 40 to 70 and 70 to 100.
        const ProgressAdaptor tileProgress(progress, 10 + 90 * double(j) / n,
                                           10 + 90 * double(j + 1) / n, false);
        DensePoints tilePoints;
        // The same bounds and step as the merged octree, which the tile's points are inserted into
        // below.
        tilePoints.init(bounds, step);
        buildTile(frame, tiles[j], depthMaps, tilePoints, t, tileProgress);
        if (!points->insertBlock(tilePoints)) {
            throw std::runtime_error("Can't add points to the dense octree");
        }
    }
    // Counted after merging and at the deepest level only, so points held by shallower levels are
    // not counted a second time.
    const std::uint64_t count = leafPointCount(*points);
    logOut() << count << " points extracted" << std::endl;
    if (count == 0) {
        throw std::runtime_error("Empty point list");
    }
    points->hasColours = true;
    cloud->setTransform(t);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = points;
    cloud->addTile(tile);
    MetaData& meta = *cloud->meta();
    meta.setValue("dense_cloud/resolution", doubleToString(resolution_));
    meta.setValue("dense_cloud/duration", doubleToString(timer.seconds()));
    const auto source = depthMaps->meta();
    // Carries the depth settings over under the new prefix, such as depth/depth_downscale to
    // dense_cloud/depth_downscale. A setting the depth maps do not have is left out.
    for (const char* key : {"depth_downscale", "depth_filter_mode"}) {
        if (source && source->contains(std::string("depth/") + key)) {
            meta.setValue(std::string("dense_cloud/") + key,
                          source->value(std::string("depth/") + key));
        }
    }
}

}  // namespace orb
