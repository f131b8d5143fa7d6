/*
 * Runs depth reconstruction in sequence for a whole frame, a list of cameras, one camera or one
 * explicit pair. The camera routes share a path: tie points give shared-track counts, these feed
 * the choice of neighbour pairs, and computeCameraDepth turns the chosen pairs into a depth image.
 * The pair route skips that choice and rectifies the two given cameras directly. The worker
 * context carries the settings and the photo cache, and a cache created here stays on it for later
 * calls.
 */
#include "dense/depth/single_worker_depth.h"

#include <set>
#include <stdexcept>

#include "dense/depth/camera_depth.h"
#include "dense/depth/camera_pair_selection.h"
#include "dense/depth/depth_map_cache.h"
#include "dense/depth/disparity_range.h"
#include "dense/depth/pair_depth.h"
#include "document/components/point_cloud.h"
#include "document/components/projections_cache.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"

namespace orb {

namespace {

// Duplicate cameras collapse to one key, so the set can be smaller than the list.
std::set<int> keysOf(const std::vector<std::shared_ptr<Camera>>& cameras) {
    std::set<int> keys;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        keys.insert(camera->key);
    }
    return keys;
}

bool hasProjections(const PointCloud& cloud, const Camera& camera) {
    return cloud.hasProjectionsOfCamera(camera, camera.masterPlane());
}

// Creates the worker's cache and loads the photos of the cameras with projections; returns where
// the reconstruction's range starts (30 after loading, 0 with a cache already there).
double preloadOnWorker(DepthWorkerContext& worker, const PointCloud& cloud,
                       const std::vector<std::shared_ptr<Camera>>& cameras,
                       const ProgressCallback& progress) {
    // An existing cache is kept as it is: it is not resized to the current setting, and no photos
    // are added here.
    if (worker.cache()) {
        return 0;
    }
    const ProgressAdaptor loading(progress, 0, 30, true);
    progress.setStatus("Loading photos...");
    loading.setProgress(0);
    // The product is formed in 64 bits: a setting of 4096 gives 4294967296, one more than 32 bits
    // can hold.
    worker.setCache(std::make_shared<DepthMapBuilderCache>(
        static_cast<std::uint64_t>(worker.settings.imageCacheSize) * 1048576ull));
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // Reported before each load, so it counts cameras already passed: with 4 cameras, i = 2
        // gives 50, which is 15 on the caller's scale.
        loading.setProgress(100.0 * static_cast<double>(i) / static_cast<double>(cameras.size()));
        if (hasProjections(cloud, *cameras[i])) {
            worker.cache()->insert(cameras[i]->key,
                                   loadCameraImage(cameras[i], worker.settings.downscale));
        }
    }
    return 30;
}

}  // namespace

void workerBuildAllDepthMaps(DepthWorkerContext& worker, const std::shared_ptr<Frame>& frame,
                             std::vector<std::shared_ptr<DepthImage>>& out,
                             const ProgressCallback& progress) {
    std::vector<std::shared_ptr<Camera>> cameras;
    for (std::size_t i = 0; i < frame->cameraCount(); ++i) {
        const std::shared_ptr<Camera> camera = frame->cameraAt(i);
        const CameraBase& base = *camera->base();
        const int plane = base.masterPlane();
        if (base.enabled() && base.hasTransform(plane) && base.hasPlane(plane)) {
            cameras.push_back(camera);
        }
    }
    // Cameras filtered out above get no map and are not offered as neighbours either. They also do
    // not count towards the two-camera rule in workerBuildDepthMaps.
    workerBuildDepthMaps(worker, frame, cameras, out, progress);
}

void workerBuildDepthMaps(DepthWorkerContext& worker, const std::shared_ptr<Frame>& frame,
                          const std::vector<std::shared_ptr<Camera>>& cameras,
                          std::vector<std::shared_ptr<DepthImage>>& out,
                          const ProgressCallback& progress) {
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    if (!cloud) {
        throw null_point_cloud();
    }
    const double start = preloadOnWorker(worker, *cloud, cameras, progress);
    const std::set<int> keys = keysOf(cameras);
    ProjectionsCache cache(cloud, keys.size());
    SharedTrackTable table;
    // Fills the table that every pair selection below receives, so it has to run before the loop.
    // The table, cache and track points are built once and reused for all cameras.
    countSharedTracks(worker.settings, *frame, keys, table, cache);
    const std::vector<TrackPoint> tracks = trackPoints(*frame);
    const ProgressAdaptor reconstruction(progress, start, 100, true);
    progress.setStatus("Reconstructing depth...");
    reconstruction.setProgress(0);
    PairScratch scratch;
    const double n = static_cast<double>(cameras.size());
    for (std::size_t t = 0; t < cameras.size(); ++t) {
        if (!hasProjections(*cloud, *cameras[t])) {
            continue;
        }
        // Slots are sized by the full list, so a skipped camera leaves a jump in progress. With 4
        // cameras and a start of 30, t = 1 covers 25 to 50 of the reconstruction, or 47.5 to 65
        // overall.
        const ProgressAdaptor slot(reconstruction, 100.0 * t / n, 100.0 * (t + 1) / n, false);
        CameraPairs job;
        selectNeighbourPairs(worker.settings, *frame, cameras, cameras[t], job, scratch, table,
                             tracks, cache);
        // A camera without pairs is passed over here, whereas workerBuildDepthMap throws for it.
        if (job.pairs.empty()) {
            continue;
        }
        // A new image for each camera, because the caller's list keeps it. It is appended only
        // once computed, so an exception never leaves a partial map in the list.
        auto depth = std::make_shared<DepthImage>(0, 0);
        computeCameraDepth(worker, *frame, job, *depth, slot);
        out.push_back(std::move(depth));
        slot.setProgress(100);
        // Tested after a map is appended, so if the first of two cameras was skipped, the second
        // still gets its map. The size is that of the given list, including cameras without
        // projections.
        if (cameras.size() == 2 && worker.settings.allCameras != 0) {
            break;
        }
    }
}

// Builds the tie point tables afresh on each call and does not preload photos, so for many cameras
// workerBuildDepthMaps repeats less work.
void workerBuildDepthMap(DepthWorkerContext& worker, const std::shared_ptr<Frame>& frame,
                         const std::vector<std::shared_ptr<Camera>>& candidates,
                         const std::shared_ptr<Camera>& camera, DepthImage& out,
                         const ProgressCallback& progress) {
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    if (!cloud) {
        // Pair selection needs tie points; this is what it reports without them.
        throw null_point_cloud();
    }
    const std::set<int> keys = keysOf(candidates);
    ProjectionsCache cache(cloud, keys.size());
    SharedTrackTable table;
    countSharedTracks(worker.settings, *frame, keys, table, cache);
    const std::vector<TrackPoint> tracks = trackPoints(*frame);
    PairScratch scratch;
    CameraPairs job;
    selectNeighbourPairs(worker.settings, *frame, candidates, camera, job, scratch, table, tracks,
                         cache);
    if (job.pairs.empty()) {
        throw std::runtime_error("Empty image pairs list");
    }
    computeCameraDepth(worker, *frame, job, out, progress);
}

void workerBuildPairDepthMap(DepthWorkerContext& worker, const std::shared_ptr<Frame>& frame,
                             const std::shared_ptr<PointCloud>& cloud,
                             const std::shared_ptr<Camera>& a, const std::shared_ptr<Camera>& b,
                             DepthImage& out, const ProgressCallback& progress) {
    const DepthMapSettings& settings = worker.settings;
    std::vector<vector3<float>> points, markers;
    std::size_t outside = 0;
    // The cloud may be null. Then points stays empty and only markers can carry the pair past the
    // check below.
    if (cloud) {
        const std::vector<TrackPoint> tracks = trackPoints(*frame);
        ProjectionsCache cache(cloud, 2);
        commonTiePoints(a, b, cache, settings, tracks, points, &outside);
    }
    if (settings.useMarkers) {
        (void)commonMarkerPoints(*frame, a, b, settings, markers);
    }
    // One common marker waives the threshold, even with no tie points. Without markers, a
    // threshold of 10 accepts 10 points and refuses 9.
    if (markers.empty() && points.size() < static_cast<std::size_t>(settings.pointThreshold)) {
        throw std::runtime_error("Not enough matching points");
    }
    RectifiedPair pair;
    pair.referenceKey = a->key;
    pair.neighbourKey = b->key;
    PairScratch scratch;
    // Camera a is passed first and is the reference, so swapping the arguments changes whose
    // geometry the depth is in. This runs before the photos are loaded, so a failed set-up costs
    // no image reading.
    if (!setupRectifiedPair(settings, pairCamera(a), pairCamera(b), points, markers, pair,
                            scratch)) {
        throw std::runtime_error("Failed to rectify image pair");
    }
    // A single point counted as outside is enough to set this; without a cloud the count stays 0.
    pair.beyondRegion = outside > 0;
    const Image photoA = loadCameraImage(a, settings.downscale);
    const Image photoB = loadCameraImage(b, settings.downscale);
    progress.setProgress(10);
    computePairDepth(worker, *frame, pair, photoA, photoB, out,
                     ProgressAdaptor(progress, 10, 100, false));
}

}  // namespace orb
