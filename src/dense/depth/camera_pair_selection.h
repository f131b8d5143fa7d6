#pragma once

// Camera pair selection: which cameras receive a depth map and against which neighbours each is
// matched. Two cameras that see enough of the same tie point tracks inside the region form a
// pair, and so do two cameras that both see a marker; each pair's rectified geometry is set up at
// once (disparity_range.h). DepthMapBuilder::selectCameraPairs runs the whole selection; the
// steps are here for the distributed job and the tests.
//
// Threads: the functions below are called on one thread, or (selectNeighbourPairs and what it
// calls) from the selection's parallel loop, each thread with its own scratch and output; the
// projections cache guards itself.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "dense/depth/depth_map_records.h"

namespace orb {

class Camera;
class Frame;
class ProjectionsCache;

// Shared tie point tracks by camera key pair (smaller key first); only pairs that share a track.
using SharedTrackTable = std::map<std::pair<int, int>, std::int32_t>;

// A tie point by track id; valid when its point is flagged valid and its w is not 0.
struct TrackPoint {
    float x = 0, y = 0, z = 0;
    bool valid = false;
};

// The cameras that see the region (CameraBase::seesBox, plane 0), in order; all of them when the
// settings have no region.
std::vector<std::shared_ptr<Camera>> camerasInRegion(
    const DepthMapSettings& settings, const std::vector<std::shared_ptr<Camera>>& cameras);

// Sorts by track, and stores back, the frame's points and the candidates' master-plane
// projections found out of track order, printing "warning: fixed not sorted points buffer" and
// "warning: fixed <n> not sorted projections buffers".
// Fails: disk_io_error when a holder cannot be read.
void repairTrackOrder(const Frame& frame, const std::set<int>& candidateKeys,
                      ProjectionsCache& cache);

// Rebuilds `table` from one sort of the (track, camera) observations of the candidates'
// master planes, counting only tracks whose point is valid and (with a region) inside it.
// Fails: disk_io_error when a holder cannot be read.
void countSharedTracks(const DepthMapSettings& settings, const Frame& frame,
                       const std::set<int>& candidateKeys, SharedTrackTable& table,
                       ProjectionsCache& cache);

// One record per track id of the point cloud (its track count).
std::vector<TrackPoint> trackPoints(const Frame& frame);

// The valid track points that both cameras observe on their master planes (and, with a region,
// that lie in it), into `out`; with `outside`, the number of those the region left out.
// Fails: null_camera for a missing camera; disk_io_error when projections cannot be read.
void commonTiePoints(const std::shared_ptr<Camera>& a, const std::shared_ptr<Camera>& b,
                     ProjectionsCache& cache, const DepthMapSettings& settings,
                     const std::vector<TrackPoint>& tracks, std::vector<vector3<float>>& out,
                     std::size_t* outside = nullptr);

// The triangulated positions of the markers that both cameras see on plane 0 (and, with a
// region, that lie in it), into `out`. False only when a camera is missing.
[[nodiscard]] bool commonMarkerPoints(const Frame& frame, const std::shared_ptr<Camera>& a,
                                      const std::shared_ptr<Camera>& b,
                                      const DepthMapSettings& settings,
                                      std::vector<vector3<float>>& out);

// The pairs of reference camera `a` among `candidates` into `out`: neighbours that share at
// least t = max(c / 10, pointThreshold) tracks (c the largest count of a's pairs) and have at
// least t common points, or share a marker, and whose set-up succeeds; then those whose angle is
// below min(a tenth of the best, one degree) are dropped.
// Fails: null_point_cloud without tie points; null_camera, disk_io_error as above.
void selectNeighbourPairs(const DepthMapSettings& settings, const Frame& frame,
                          const std::vector<std::shared_ptr<Camera>>& candidates,
                          const std::shared_ptr<Camera>& a, CameraPairs& out, PairScratch& scratch,
                          const SharedTrackTable& table, const std::vector<TrackPoint>& tracks,
                          ProjectionsCache& cache);

}  // namespace orb
