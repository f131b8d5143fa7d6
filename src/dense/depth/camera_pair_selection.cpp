/*
 * Chooses, for each requested camera, the neighbours its depth map will be matched against. The
 * work narrows in stages: cameras are filtered by state and region, shared tracks are counted once
 * for all pairs into a table, and each reference camera then uses that table to discard weak
 * neighbours cheaply before intersecting track lists and setting up geometry. The track lists must
 * be put in order before any intersection, because the merge relies on it. Everything the parallel
 * loop shares is prepared beforehand; each iteration writes only its own result slot and its
 * thread's scratch, and failures surface after the loop.
 */
#include "dense/depth/camera_pair_selection.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "dense/depth/depth_map_builder.h"
#include "dense/depth/disparity_range.h"
#include "document/components/point_cloud.h"
#include "document/components/projections_cache.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"

namespace orb {

namespace {

// A pair is dropped when its angle is below a tenth of the camera's best, capped at one degree.
constexpr double kAngleFraction = 0.1;
// In radians, the unit of the pair angles it is compared with.
constexpr double kOneDegree = 0.017453292519943295;

// Makes the key independent of argument order, so that a pair stored as (3, 8) is also found when
// 8 is the reference and 3 the neighbour.
std::pair<int, int> keyPair(int a, int b) {
    return {std::min(a, b), std::max(a, b)};
}

// Without a region every position passes, so callers need no separate case for it.
bool trackInRegion(const DepthMapSettings& settings, float x, float y, float z) {
    return !settings.hasRegion() || settings.region.contains({x, y, z});
}

}  // namespace

std::vector<std::shared_ptr<Camera>> camerasInRegion(
    const DepthMapSettings& settings, const std::vector<std::shared_ptr<Camera>>& cameras) {
    if (!settings.hasRegion()) {
        return cameras;
    }
    std::vector<std::shared_ptr<Camera>> kept;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        if (camera->base()->seesBox(settings.region, 0)) {
            kept.push_back(camera);
        }
    }
    return kept;
}

// Must run before commonTiePoints, whose merge would silently miss common tracks in an unsorted
// list. Only the candidates' projections are checked, since no others are read by the selection.
void repairTrackOrder(const Frame& frame, const std::set<int>& candidateKeys,
                      ProjectionsCache& cache) {
    const std::shared_ptr<PointCloud> cloud = frame.pointCloud();
    if (!cloud) {
        return;
    }
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    if (points && !PointCloud::Points::isSortedByTrack(*points)) {
        // The sort works on a copy that then replaces the list in the cloud, so the list just read
        // is not reordered under anyone who still holds it.
        auto sorted = std::make_shared<PointCloud::Points>();
        sorted->elements = points->elements;
        PointCloud::Points::sortByTrack(*sorted);
        cloud->setPoints(sorted);
        logOut() << "warning: fixed not sorted points buffer" << std::endl;
    }
    int fixed = 0;
    for (const std::shared_ptr<Camera>& camera : frame.cameras()) {
        if (candidateKeys.count(camera->key) == 0) {
            continue;
        }
        const int plane = camera->masterPlane();
        if (!cache.contains(*camera, plane)) {
            continue;
        }
        const std::shared_ptr<PointCloud::Projections> projections = cache.get(*camera, plane);
        if (projections && !PointCloud::Projections::isSortedByTrack(*projections)) {
            auto sorted = std::make_shared<PointCloud::Projections>();
            sorted->elements = projections->elements;
            PointCloud::Projections::sortByTrack(*sorted);
            // Stored through the cache, which is where the later steps fetch projections from.
            cache.set(*camera, sorted, plane);
            ++fixed;
        }
    }
    if (fixed > 0) {
        logOut() << "warning: fixed " << fixed << " not sorted projections buffers" << std::endl;
    }
}

// Gathers one (track, camera index) entry per usable projection, sorts them so that each track's
// cameras lie side by side, and adds one to every pair within such a run. The table is left empty
// when there is no point cloud.
void countSharedTracks(const DepthMapSettings& settings, const Frame& frame,
                       const std::set<int>& candidateKeys, SharedTrackTable& table,
                       ProjectionsCache& cache) {
    table.clear();
    const std::shared_ptr<PointCloud> cloud = frame.pointCloud();
    if (!cloud) {
        return;
    }
    const std::uint64_t trackCount = cloud->trackCount();
    // One flag per track id, set when the track has a usable point; a track without one keeps 0
    // and is never counted.
    std::vector<char> flagged(trackCount, 0);
    if (const std::shared_ptr<PointCloud::Points> points = cloud->points()) {
        for (const PointCloud::Point& p : points->elements) {
            // The track id is checked against the track count because it indexes the flags
            // directly; the same check guards the projections below.
            if (p.valid() && p.coord[3] != 0 && p.track_id < trackCount &&
                trackInRegion(settings, p.coord[0], p.coord[1], p.coord[2])) {
                flagged[p.track_id] = 1;
            }
        }
    }
    const std::vector<std::shared_ptr<Camera>> cameras =
        frame.camerasByKeys(KeySet(candidateKeys.begin(), candidateKeys.end()));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> observations;  // (track, camera)
    for (std::size_t j = 0; j < cameras.size(); ++j) {
        const int plane = cameras[j]->masterPlane();
        if (!cache.contains(*cameras[j], plane)) {
            continue;
        }
        if (const auto projections = cache.get(*cameras[j], plane)) {
            for (const PointCloud::Projection& pr : projections->elements) {
                if (pr.track_id < trackCount && flagged[pr.track_id]) {
                    // Stores the position in `cameras`, not the camera key: positions are dense
                    // and non-negative, so two of them pack into one 64-bit number.
                    observations.emplace_back(pr.track_id, std::uint32_t(j));
                }
            }
        }
    }
    std::sort(observations.begin(), observations.end());
    // Counted by camera index pair (smaller first) rather than in a cameras x cameras matrix,
    // which a block of many thousand cameras could not hold.
    std::unordered_map<std::uint64_t, std::int32_t> counts;
    // Each pass handles the run [begin, end) of one track. Track 7 seen by cameras 0, 2 and 5
    // gives the entries (7,0), (7,2), (7,5) and raises the counts of 0-2, 0-5 and 2-5. The work
    // grows with the square of the run length.
    for (std::size_t begin = 0; begin < observations.size();) {
        std::size_t end = begin;
        while (end < observations.size() && observations[end].first == observations[begin].first) {
            ++end;
        }
        for (std::size_t l = begin; l < end; ++l) {
            for (std::size_t m = l + 1; m < end; ++m) {
                const std::uint32_t i = observations[l].second, k = observations[m].second;
                // Equal indices arise when one camera lists the same track twice; a camera is not
                // its own neighbour.
                if (i != k) {
                    // The smaller index goes in the high 32 bits: cameras 2 and 5 give (2 << 32) |
                    // 5 in whichever order they come.
                    ++counts[(std::uint64_t(std::min(i, k)) << 32) | std::max(i, k)];
                }
            }
        }
        begin = end;
    }
    for (const auto& [pairIndex, count] : counts) {
        const int a = cameras[pairIndex >> 32]->key;
        const int b = cameras[pairIndex & 0xffffffffu]->key;
        // The indices are turned back into keys and ordered again, since the smaller index need
        // not belong to the smaller key.
        table[keyPair(a, b)] = count;
    }
}

// Tracks without a usable point keep the default record, whose `valid` is false. The region is
// deliberately not applied here: commonTiePoints needs the points beyond it to count them.
std::vector<TrackPoint> trackPoints(const Frame& frame) {
    const std::shared_ptr<PointCloud> cloud = frame.pointCloud();
    if (!cloud) {
        return {};
    }
    std::vector<TrackPoint> tracks(cloud->trackCount());
    if (const std::shared_ptr<PointCloud::Points> points = cloud->points()) {
        for (const PointCloud::Point& p : points->elements) {
            if (p.valid() && p.coord[3] != 0 && p.track_id < tracks.size()) {
                tracks[p.track_id] = {p.coord[0], p.coord[1], p.coord[2], true};
            }
        }
    }
    return tracks;
}

void commonTiePoints(const std::shared_ptr<Camera>& a, const std::shared_ptr<Camera>& b,
                     ProjectionsCache& cache, const DepthMapSettings& settings,
                     const std::vector<TrackPoint>& tracks, std::vector<vector3<float>>& out,
                     std::size_t* outside) {
    out.clear();
    if (outside != nullptr) {
        *outside = 0;
    }
    if (!a || !b) {
        throw null_camera();
    }
    const int planeA = a->masterPlane(), planeB = b->masterPlane();
    if (!cache.contains(*a, planeA) || !cache.contains(*b, planeB)) {
        return;
    }
    const auto pa = cache.get(*a, planeA);
    const auto pb = cache.get(*b, planeB);
    if (!pa || !pb || pa->elements.empty() || pb->elements.empty()) {
        return;
    }
    // Both lists are in track order (repairTrackOrder): a merge finds the common tracks.
    const auto& la = pa->elements;
    const auto& lb = pb->elements;
    // `j` only moves forward, so the merge is linear in the two lengths. With tracks 2, 5, 9 in
    // `la` and 5, 6, 9 in `lb`, 2 finds nothing, 5 matches at j = 0, and 9 skips 6 and matches at
    // j = 2.
    std::size_t j = 0;
    for (const PointCloud::Projection& projection : la) {
        const std::uint32_t track = projection.track_id;
        while (j < lb.size() && lb[j].track_id < track) {
            ++j;
        }
        // The other list is used up, so no later, larger track can match either.
        if (j == lb.size()) {
            break;
        }
        if (lb[j].track_id != track || track >= tracks.size() || !tracks[track].valid) {
            continue;
        }
        const TrackPoint& t = tracks[track];
        if (trackInRegion(settings, t.x, t.y, t.z)) {
            out.push_back(vector3<float>(t.x, t.y, t.z));
        } else if (outside != nullptr) {
            // Reached only for valid tracks that both cameras observe, so the count covers shared
            // surface and not points seen by one camera alone.
            ++*outside;
        }
    }
}

bool commonMarkerPoints(const Frame& frame, const std::shared_ptr<Camera>& a,
                        const std::shared_ptr<Camera>& b, const DepthMapSettings& settings,
                        std::vector<vector3<float>>& out) {
    out.clear();
    if (!a || !b) {
        return false;
    }
    for (const std::shared_ptr<Marker>& marker : frame.markers()) {
        vector3<double> position;
        // The order matters: the projection tests come first, so triangulation is attempted only
        // for markers both cameras see. A marker that cannot be triangulated is skipped.
        if (!marker->hasProjection(*a, 0) || !marker->hasProjection(*b, 0) ||
            !marker->triangulate(position)) {
            continue;
        }
        // Without a region every marker counts: the closed box of a zero-size region would hold
        // its centre alone and no marker would ever pair two cameras.
        if (!settings.hasRegion() || settings.region.contains(position)) {
            out.push_back(vector3<float>(position));
        }
    }
    return true;
}

// Works in two passes: the first collects the neighbours with enough support, the second filters
// them by angle, which needs the best angle of all collected pairs.
void selectNeighbourPairs(const DepthMapSettings& settings, const Frame& frame,
                          const std::vector<std::shared_ptr<Camera>>& candidates,
                          const std::shared_ptr<Camera>& a, CameraPairs& out, PairScratch& scratch,
                          const SharedTrackTable& table, const std::vector<TrackPoint>& tracks,
                          ProjectionsCache& cache) {
    out.cameraKey = a->key;
    out.pairs.clear();
    if (!frame.hasPointCloud()) {
        throw null_point_cloud();
    }
    const auto shared = [&](const std::shared_ptr<Camera>& b) {
        const auto it = table.find(keyPair(a->key, b->key));
        // The table has no entry for pairs without a shared track, hence the 0.
        return it == table.end() ? 0 : it->second;
    };
    std::int32_t best = 0;
    for (const std::shared_ptr<Camera>& b : candidates) {
        if (b != a) {
            best = std::max(best, shared(b));
        }
    }
    // Integer division: a best count of 304 with a point threshold of 10 gives 30, while a point
    // threshold of 100 would prevail and give 100. The best count is taken over all candidates,
    // including any whose set-up fails later.
    const std::int32_t threshold = std::max(best / 10, settings.pointThreshold);
    const PairCamera reference = pairCamera(a);
    std::vector<vector3<float>> points, markers;
    for (const std::shared_ptr<Camera>& b : candidates) {
        if (b == a) {
            continue;
        }
        markers.clear();
        if (settings.useMarkers) {
            (void)commonMarkerPoints(frame, a, b, settings, markers);  // both cameras exist
        }
        // A table lookup rules out most unsuitable neighbours before their projections are merged.
        // One common marker is enough to bypass this test and the one on the points below.
        if (markers.empty() && shared(b) < threshold) {
            continue;
        }
        std::size_t outside = 0;
        commonTiePoints(a, b, cache, settings, tracks, points, &outside);
        if (markers.empty() && std::int64_t(points.size()) < threshold) {
            continue;
        }
        RectifiedPair pair;
        if (setupRectifiedPair(settings, reference, pairCamera(b), points, markers, pair,
                               scratch)) {
            // Tells later users of the pair that its points do not cover everything both cameras
            // see, because the region left some shared tie points out.
            pair.beyondRegion = outside > 0;
            out.pairs.push_back(pair);
        }
    }
    double bestAngle = 0;
    for (const RectifiedPair& p : out.pairs) {
        bestAngle = std::max(bestAngle, p.angle);
    }
    // With a best angle of 0.2 rad, a tenth is 0.02, so the cap of about 0.01745 applies and a
    // pair at 0.0126 is dropped. If 0.0126 is itself the best, the cut is 0.00126 and the pair
    // stays. The best pair always survives, as the cut is at most a tenth of its angle.
    const double cut = std::min(kAngleFraction * bestAngle, kOneDegree);
    out.pairs.erase(std::remove_if(out.pairs.begin(), out.pairs.end(),
                                   [&](const RectifiedPair& p) { return p.angle < cut; }),
                    out.pairs.end());
}

void DepthMapBuilder::selectCameraPairs(const std::shared_ptr<Frame>& frame,
                                        const std::set<int>& cameraKeys,
                                        std::vector<CameraPairs>& out,
                                        const ProgressCallback& progress) {
    const auto started = std::chrono::steady_clock::now();
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    if (!cloud) {
        throw null_point_cloud();
    }
    logOut() << "initializing..." << std::endl;
    out.clear();
    std::vector<std::shared_ptr<Camera>> candidates;
    for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
        // A camera without a transform has no known position, so it can serve neither as reference
        // nor as neighbour.
        if (camera->base()->enabled() && camera->base()->hasTransform(camera->masterPlane())) {
            candidates.push_back(camera);
        }
    }
    candidates = camerasInRegion(settings, candidates);
    std::set<int> candidateKeys;
    for (const std::shared_ptr<Camera>& camera : candidates) {
        candidateKeys.insert(camera->key);
    }
    ProjectionsCache cache(cloud, candidateKeys.size());
    // Order matters from here: the repair comes before anything merges track lists, and the table
    // and track points are complete before the parallel loop starts reading them.
    repairTrackOrder(*frame, candidateKeys, cache);
    SharedTrackTable table;
    countSharedTracks(settings, *frame, candidateKeys, table, cache);
    const std::vector<TrackPoint> tracks = trackPoints(*frame);

    // Results are kept by candidate and gathered in candidate order, so that the output does not
    // depend on the number of threads or on which finished first.
    const int threads = internal::loopThreads();
    // One scratch per thread slot, and at least one even if the thread count is reported as 0.
    std::vector<PairScratch> scratch(static_cast<std::size_t>(std::max(1, threads)));
    std::vector<CameraPairs> found(candidates.size());
    std::mutex progressMutex;
    std::size_t done = 0;
    // With two requested keys, say 3 and 8, matching each against the other would cover the same
    // pair twice; only 3 is processed, the set being in ascending order.
    const bool onlySmallerOfTwo = settings.allCameras != 0 && cameraKeys.size() == 2;
    // Every failure goes through the holder, on one thread as on many, so that it comes back
    // as the same exception whatever the thread count.
    ExceptionHolder errors;
    internal::parallelForSlots(candidates.size(), 1, threads, [&](std::size_t i, int slot) {
        const std::shared_ptr<Camera>& camera = candidates[i];
        // Cameras that were not requested get no result of their own, but they remain in
        // `candidates` and can still be chosen as neighbours.
        if (cameraKeys.count(camera->key) == 0 ||
            (onlySmallerOfTwo && camera->key != static_cast<EntityKey>(*cameraKeys.begin()))) {
            return;
        }
        runCapturing(errors, [&] {
            selectNeighbourPairs(settings, *frame, candidates, camera, found[i],
                                 scratch[std::size_t(slot)], table, tracks, cache);
        });
        if (!errors.failed() && !found[i].pairs.empty() && camera->photo(camera->masterPlane())) {
            // The lock covers both the counter and the callback, so progress is reported by one
            // thread at a time and does not go backwards.
            std::lock_guard lock(progressMutex);
            ++done;
            progress.setProgress(double(done) * 100 / double(candidates.size()));
        }
    });
    // Comes before the gathering, so after a failure `out` is empty rather than partly filled.
    rethrowCaptured(errors);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // A candidate lacking a master-plane photo is left out even when it has pairs.
        if (!found[i].pairs.empty() && candidates[i]->photo(candidates[i]->masterPlane())) {
            out.push_back(std::move(found[i]));
        }
    }
    // Needed because the loop counts only cameras that gained pairs but divides by all candidates,
    // so it can end well short of 100.
    progress.setProgress(100);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logOut() << "selected " << out.size() << " cameras from " << candidates.size() << " in "
             << std::max(0.0, seconds) << " sec" << std::endl;
}

}  // namespace orb
