/*
 * Warns before an optimisation that would reset cameras, and maps the task's fit flags to nine
 * named properties and back. configureChunk shows the dialog, runs checkProjections as a job and
 * asks the user only when that finds a camera short of projections. properties and applyProperties
 * share fitProperties_ by index, so their orders must match, and properties has to run first
 * because it fills the values that applyProperties reads.
 */
#include "commands/import/optimize_cameras_command.h"

#include <QCoreApplication>
#include <algorithm>
#include <exception>
#include <map>
#include <vector>

#include "commands/import/internal/command_support.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"

namespace orb {

bool CommandOptimizeCameras::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskOptimizeCameras().isApplicableToChunk(chunk);
}

// Sums the projections of each camera over the frames of the chunk and judges only at the end: two
// in one frame and one in another make three, which is enough.
bool CommandOptimizeCameras::checkProjections(const std::shared_ptr<Chunk>& chunk,
                                              const ProgressCallback& progress) {
    progress.setStatus("Checking tie point projections...");
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->cameras();
    // Markers name cameras by key while counts goes by position; this map joins the two.
    std::map<EntityKey, std::size_t> positionOfKey;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        positionOfKey[cameras[i]->key] = i;
    }
    std::vector<std::uint64_t> counts(cameras.size(), 0);
    const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
    const double n = static_cast<double>(frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const double from = static_cast<double>(f) * 100.0 / n;
        const double to = static_cast<double>(f + 1) * 100.0 / n;
        for (const std::shared_ptr<Marker>& marker : frames[f]->markers()) {
            if (!marker->hasPosition()) {
                continue;
            }
            for (EntityKey key : marker->projections()) {
                // A projection on a key that is not among the chunk's cameras is passed over.
                if (const auto at = positionOfKey.find(key); at != positionOfKey.end()) {
                    ++counts[at->second];
                }
            }
        }
        const std::shared_ptr<PointCloud> cloud = frames[f]->pointCloud();
        // The markers of this frame are already counted, so without tie points the frame is done.
        if (!cloud) {
            progress.setProgress(to);
            continue;
        }
        // The valid track ids of the frame once, sorted: each projection is then one lookup,
        // whatever order the point list keeps.
        std::vector<std::uint32_t> validTracks;
        // Without a point list validTracks stays empty, and no tie point projection of this frame
        // counts.
        if (const auto points = cloud->points()) {
            for (const PointCloud::Point& p : points->elements) {
                if (p.valid()) {
                    validTracks.push_back(p.track_id);
                }
            }
        }
        // binary_search below gives right answers only on a sorted list.
        std::sort(validTracks.begin(), validTracks.end());
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            // A cancelled check leaves through an exception, which configureChunk catches and
            // shows.
            progress.checkAborted();
            // Cameras that are not aligned are not judged at the end, so their projections need no
            // reading.
            if (!cameras[i]->hasTransform(0)) {
                continue;
            }
            const auto projections = cloud->projections(cameras[i]->key, 0);
            if (projections) {
                for (const PointCloud::Projection& p : projections->elements) {
                    if (std::binary_search(validTracks.begin(), validTracks.end(), p.track_id)) {
                        ++counts[i];
                    }
                }
            }
            // Each frame has an equal share, split evenly over the cameras: with two frames and
            // four cameras, the first camera of the second frame ends at 50 + 50 * 1 / 4 = 62.5.
            progress.setProgress(from + (to - from) * static_cast<double>(i + 1) /
                                            static_cast<double>(cameras.size()));
        }
    }
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // Three projections pass and two fail. The alignment test keeps an unaligned camera, whose
        // count may well be 0, from raising the question.
        if (cameras[i]->hasTransform(0) &&
            counts[i] < static_cast<std::uint64_t>(kMinProjections)) {
            return false;
        }
    }
    return true;
}

bool CommandOptimizeCameras::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    if (!commandDialogs().configureChunk(*this, chunk)) {
        return false;
    }
    bool enough = true;
    try {
        // enough is captured by reference and read right after the call, so the runner must have
        // finished the job when it returns.
        runCommandJob([&enough, chunk](const ProgressCallback& progress) {
            enough = checkProjections(chunk, progress);
        });
    } catch (const std::exception& e) {
        // A check that broke off says nothing about the cameras, so the command stops here instead
        // of running without the warning.
        commandDialogs().showFailure(e);
        return false;
    }
    if (enough) {
        return true;
    }
    // Only Yes goes on; another answer leaves the chunk unoptimised.
    return commandDialogs().ask(internal::translated("OptimizeCamerasDialog",
                                                     "Some cameras have insufficient number of "
                                                     "projections and will be reset. Continue?"),
                                true) == CommandDialogs::Yes;
}

std::vector<CommandProperty*> CommandOptimizeCameras::properties() {
    const TaskOptimizeCameras& t = optimizeTask;
    // The row number is what ties a name to its flags in applyProperties, so a row added or moved
    // here must be changed there too. A pair shows as set when either flag is: with fitCx alone
    // the row reads true, and applying it then sets fitCy as well.
    const struct {
        const char* name;
        bool value;
    } rows[9] = {
        {"Fit f", t.fitF},
        {"Fit cx, cy", t.fitCx || t.fitCy},
        {"Fit b1", t.fitB1},
        {"Fit b2", t.fitB2},
        {"Fit k1", t.fitK1},
        {"Fit k2", t.fitK2},
        {"Fit k3", t.fitK3},
        {"Fit k4", t.fitK4},
        {"Fit p1, p2", t.fitP1 || t.fitP2},
    };
    std::vector<CommandProperty*> list;
    for (int i = 0; i < 9; ++i) {
        // The row's text is also the key of its translation, so rewording it loses the translated
        // name.
        fitProperties_[i].setName(
            QCoreApplication::translate("OptimizeCamerasDialog", rows[i].name));
        fitProperties_[i].setValue(rows[i].value);
        // The pointers lead into this command's own array: they are valid only as long as the
        // command lives, and a second call refills the same nine entries.
        list.push_back(&fitProperties_[i]);
    }
    return list;
}

void CommandOptimizeCameras::applyProperties() {
    TaskOptimizeCameras& t = optimizeTask;
    // The index is the row number in properties, from 0 for f to 8 for p1 with p2.
    const auto value = [this](int i) { return fitProperties_[i].value.toBool(); };
    t.fitF = value(0);
    t.fitCx = t.fitCy = value(1);
    t.fitB1 = value(2);
    t.fitB2 = value(3);
    t.fitK1 = value(4);
    t.fitK2 = value(5);
    t.fitK3 = value(6);
    t.fitK4 = value(7);
    t.fitP1 = t.fitP2 = value(8);
    // No property shows p3 and p4, so without this they could keep an earlier value that the user
    // can't see.
    t.fitP3 = false;
    t.fitP4 = false;
}

}  // namespace orb
