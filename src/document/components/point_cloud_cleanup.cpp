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

}  // namespace

void PointCloud::cleanup(const ProgressCallback& progress) {
    const std::shared_ptr<Frame> owner = frame();
    const std::shared_ptr<Chunk> ownerChunk = owner ? owner->chunk() : nullptr;
    progress.setStatus("Updating point cloud...");
    // Removing projection sets changes what the archive must hold, so it counts as a change
    // like any other: without it a save would keep the removed projections.
    bool changed = false;

    if (ownerChunk) {
        ProjectionKeys gone;
        for (const ProjectionKey& key : projectionKeys()) {
            auto camera = ownerChunk->cameraByKey(key.first);
            if (!camera || key.second < 0 || key.second >= camera->planeCount()) {
                gone.insert(key);
            }
        }
        if (!gone.empty()) {
            removeProjectionsOfPairs(gone);
            printCount("removed projections for ", gone.size(), " cameras");
            changed = true;
        }
    }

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
    std::vector<std::uint32_t> projectionCount(n, 0);
    std::vector<std::uint64_t> alignedCount(n, 0);
    std::uint64_t invalid = 0;
    std::uint64_t multiple = 0;
    std::uint64_t disabled = 0;

    // First pass: repair the projection sets and count each track's observations.
    {
        const ProjectionKeys keys = projectionKeys();
        ProjectionKeys empty;
        std::size_t i = 0;
        for (const ProjectionKey& key : keys) {
            progress.setProgress(static_cast<double>(i++) * 50.0 /
                                 static_cast<double>(keys.size()));
            auto h = projections(key.first, key.second, false);
            if (!h) {
                continue;
            }
            if (!checkProjectionTracks(*h, n)) {
                auto repaired = copyProjections(*h);
                markBadProjectionTracks(*repaired, n, invalid, multiple);
                compactProjections(*repaired);
                setProjections(key.first, repaired, key.second);
                h = repaired;
            }
            const bool aligned = isAligned(owner, key.first, key.second);
            for (const Projection& p : h->elements) {
                if (p.track_id < n) {
                    ++projectionCount[p.track_id];
                    alignedCount[p.track_id] += aligned ? 1 : 0;
                }
            }
            if (h->elements.empty()) {
                empty.insert(key);
            }
        }
        removeProjectionsOfPairs(empty);
        changed = changed || !empty.empty();
    }

    if (auto p = points()) {
        if (!checkPointTracks(*p, n)) {
            auto repaired = copyPoints(*p);
            markBadPointTracks(*repaired, n, invalid, multiple);
            compactPoints(*repaired);
            setPoints(repaired);
            p = repaired;
        }
        for (Point& point : p->elements) {
            if (point.valid() && point.track_id < n && alignedCount[point.track_id] < 2) {
                point.flags &= ~Point::kValid;
                ++disabled;
            }
        }
    }

    if (invalid > 0) {
        printCount("removed ", invalid, " invalid indices");
        changed = true;
    }
    if (multiple > 0) {
        printCount("removed ", multiple, " multiple indices");
        changed = true;
    }
    if (disabled > 0) {
        printCount("disabled ", disabled, " points");
        changed = true;
    }

    bool dropTracks = false;
    for (std::uint64_t j = 0; j < n && !dropTracks; ++j) {
        dropTracks = projectionCount[j] < 2;
    }
    if (dropTracks) {
        std::vector<std::uint32_t> renumber(n, kNoTrack);
        auto kept = std::make_shared<Tracks>();
        std::uint64_t removed = 0;
        for (std::uint64_t j = 0; j < n; ++j) {
            if (projectionCount[j] >= 2) {
                renumber[j] = static_cast<std::uint32_t>(kept->elements.size());
                kept->elements.push_back(currentTracks->elements[j]);
            } else {
                ++removed;
            }
        }
        printCount("removed ", removed, " tracks");
        setTracks(kept);
        auto mapped = [&](std::uint32_t id) { return id < n ? renumber[id] : kNoTrack; };

        if (auto p = points()) {
            auto renumbered = copyPoints(*p);
            for (Point& point : renumbered->elements) {
                point.track_id = mapped(point.track_id);
            }
            compactPoints(*renumbered);
            setPoints(renumbered);
        }

        const ProjectionKeys keys = projectionKeys();
        ProjectionKeys empty;
        std::size_t i = 0;
        for (const ProjectionKey& key : keys) {
            progress.setProgress(50.0 + static_cast<double>(i++) * 50.0 /
                                            static_cast<double>(keys.size()));
            auto h = projections(key.first, key.second, false);
            if (!h) {
                continue;
            }
            auto renumbered = copyProjections(*h);
            for (Projection& projection : renumbered->elements) {
                projection.track_id = mapped(projection.track_id);
            }
            compactProjections(*renumbered);
            setProjections(key.first, renumbered, key.second);
            if (renumbered->elements.empty()) {
                empty.insert(key);
            }
        }
        removeProjectionsOfPairs(empty);
        changed = changed || !empty.empty();
    }

    updateValidCount();
    if (changed) {
        modified_ = true;
        notifyModified();
    }
}

}  // namespace orb
