// Bringing a tie point cloud back to a consistent state after its cameras changed.

#include <ostream>
#include <vector>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/log.h"

namespace orb {

namespace {

void printCount(const char* before, std::uint64_t count, const char* after) {
    logOut() << before << count << after << std::endl;
}

// The camera plane has a camera in the frame and that camera a transform for the plane.
bool isAligned(const std::shared_ptr<Frame>& frame, EntityKey key, int plane) {
    if (!frame) {
        return false;
    }
    auto camera = frame->cameraByKey(key);
    return camera && camera->base() && camera->base()->hasTransform(plane);
}

// What the first pass over the projections finds, per track and in all.
struct TrackTally {
    std::vector<std::uint32_t> projections;  // projections of each track
    std::vector<std::uint64_t> aligned;      // of those, in aligned camera planes
    std::uint64_t invalid = 0;               // out-of-range track ids removed
    std::uint64_t multiple = 0;              // repeated track ids removed
};

// Removes the projection sets of cameras (planes) the chunk no longer has; true when any.
bool dropProjectionsOfMissingCameras(PointCloud& cloud, const Chunk& chunk) {
    PointCloud::ProjectionKeys gone;
    for (const PointCloud::ProjectionKey& key : cloud.projectionKeys()) {
        auto camera = chunk.cameraByKey(key.first);
        if (!camera || key.second < 0 || key.second >= camera->planeCount()) {
            gone.insert(key);
        }
    }
    if (gone.empty()) {
        return false;
    }
    cloud.removeProjectionsOfPairs(gone);
    printCount("removed projections for ", gone.size(), " cameras");
    return true;
}

// First pass (progress 0 to 50): repairs the projection sets whose track ids are out of range or
// repeated, counts each track's projections into the tally and removes the sets left empty;
// true when any was removed.
bool repairProjections(PointCloud& cloud, const std::shared_ptr<Frame>& owner, std::uint64_t n,
                       const ProgressCallback& progress, TrackTally& tally) {
    const PointCloud::ProjectionKeys keys = cloud.projectionKeys();
    PointCloud::ProjectionKeys empty;
    std::size_t i = 0;
    for (const PointCloud::ProjectionKey& key : keys) {
        progress.setProgress(static_cast<double>(i++) * 50.0 / static_cast<double>(keys.size()));
        auto h = cloud.projections(key.first, key.second, false);
        if (!h) {
            continue;
        }
        if (!PointCloud::checkProjectionTracks(*h, n)) {
            auto repaired = PointCloud::copyProjections(*h);
            PointCloud::markBadProjectionTracks(*repaired, n, tally.invalid, tally.multiple);
            PointCloud::compactProjections(*repaired);
            cloud.setProjections(key.first, repaired, key.second);
            h = repaired;
        }
        const bool aligned = isAligned(owner, key.first, key.second);
        for (const PointCloud::Projection& p : h->elements) {
            if (p.track_id < n) {
                ++tally.projections[p.track_id];
                tally.aligned[p.track_id] += aligned ? 1 : 0;
            }
        }
        if (h->elements.empty()) {
            empty.insert(key);
        }
    }
    cloud.removeProjectionsOfPairs(empty);
    return !empty.empty();
}

// Repairs the points' track ids as the projections' (adding to the tally's counts) and disables
// the valid points seen from fewer than two aligned camera planes; returns how many.
std::uint64_t disableUnderseenPoints(PointCloud& cloud, std::uint64_t n, TrackTally& tally) {
    std::uint64_t disabled = 0;
    if (auto p = cloud.points()) {
        if (!PointCloud::checkPointTracks(*p, n)) {
            auto repaired = PointCloud::copyPoints(*p);
            PointCloud::markBadPointTracks(*repaired, n, tally.invalid, tally.multiple);
            PointCloud::compactPoints(*repaired);
            cloud.setPoints(repaired);
            p = repaired;
        }
        for (PointCloud::Point& point : p->elements) {
            if (point.valid() && point.track_id < n && tally.aligned[point.track_id] < 2) {
                point.flags &= ~PointCloud::Point::kValid;
                ++disabled;
            }
        }
    }
    return disabled;
}

// Second pass (progress 50 to 100), only when some track has fewer than two projections: deletes
// those tracks and renumbers the rest in points and projections, removing the projection sets
// left empty; true when any set was removed.
bool dropThinTracks(PointCloud& cloud, const PointCloud::Tracks& current,
                    const std::vector<std::uint32_t>& projectionCount,
                    const ProgressCallback& progress) {
    const std::uint64_t n = current.elements.size();
    bool dropTracks = false;
    for (std::uint64_t j = 0; j < n && !dropTracks; ++j) {
        dropTracks = projectionCount[j] < 2;
    }
    if (!dropTracks) {
        return false;
    }
    std::vector<std::uint32_t> renumber(n, kNoTrack);
    auto kept = std::make_shared<PointCloud::Tracks>();
    std::uint64_t removed = 0;
    for (std::uint64_t j = 0; j < n; ++j) {
        if (projectionCount[j] >= 2) {
            renumber[j] = static_cast<std::uint32_t>(kept->elements.size());
            kept->elements.push_back(current.elements[j]);
        } else {
            ++removed;
        }
    }
    printCount("removed ", removed, " tracks");
    cloud.setTracks(kept);
    auto mapped = [&](std::uint32_t id) { return id < n ? renumber[id] : kNoTrack; };

    if (auto p = cloud.points()) {
        auto renumbered = PointCloud::copyPoints(*p);
        for (PointCloud::Point& point : renumbered->elements) {
            point.track_id = mapped(point.track_id);
        }
        PointCloud::compactPoints(*renumbered);
        cloud.setPoints(renumbered);
    }

    const PointCloud::ProjectionKeys keys = cloud.projectionKeys();
    PointCloud::ProjectionKeys empty;
    std::size_t i = 0;
    for (const PointCloud::ProjectionKey& key : keys) {
        progress.setProgress(50.0 +
                             static_cast<double>(i++) * 50.0 / static_cast<double>(keys.size()));
        auto h = cloud.projections(key.first, key.second, false);
        if (!h) {
            continue;
        }
        auto renumbered = PointCloud::copyProjections(*h);
        for (PointCloud::Projection& projection : renumbered->elements) {
            projection.track_id = mapped(projection.track_id);
        }
        PointCloud::compactProjections(*renumbered);
        cloud.setProjections(key.first, renumbered, key.second);
        if (renumbered->elements.empty()) {
            empty.insert(key);
        }
    }
    cloud.removeProjectionsOfPairs(empty);
    return !empty.empty();
}

}  // namespace

void PointCloud::cleanup(const ProgressCallback& progress) {
    const std::shared_ptr<Frame> owner = frame();
    const std::shared_ptr<Chunk> ownerChunk = owner ? owner->chunk() : nullptr;
    progress.setStatus("Updating point cloud...");
    // Removing projection sets changes what the archive must hold, so it counts as a change
    // like any other: without it a save would keep the removed projections.
    bool changed = ownerChunk && dropProjectionsOfMissingCameras(*this, *ownerChunk);

    const std::shared_ptr<Tracks> currentTracks = tracks();
    if (!currentTracks) {
        logOut() << "no tracks in point cloud" << std::endl;
        const ProjectionKeys all = projectionKeys();
        removeProjectionsOfPairs(all);
        setPoints(nullptr);
        if (changed || !all.empty()) {
            modified_ = true;
            notifyModified();
        }
        return;
    }

    const std::uint64_t n = currentTracks->elements.size();
    TrackTally tally;
    tally.projections.assign(n, 0);
    tally.aligned.assign(n, 0);
    const bool emptied = repairProjections(*this, owner, n, progress, tally);
    changed = changed || emptied;
    const std::uint64_t disabled = disableUnderseenPoints(*this, n, tally);

    if (tally.invalid > 0) {
        printCount("removed ", tally.invalid, " invalid indices");
        changed = true;
    }
    if (tally.multiple > 0) {
        printCount("removed ", tally.multiple, " multiple indices");
        changed = true;
    }
    if (disabled > 0) {
        printCount("disabled ", disabled, " points");
        changed = true;
    }
    if (dropThinTracks(*this, *currentTracks, tally.projections, progress)) {
        changed = true;
    }

    updateValidCount();
    if (changed) {
        modified_ = true;
        notifyModified();
    }
}

}  // namespace orb
