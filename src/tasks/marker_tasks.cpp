// The marker tasks: detecting targets into markers, tracking marker projections through the
// frames and snapping them onto target centres. Each task searches first and writes only once
// every search of the run is done, so a failed or cancelled run leaves the markers as they were.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "image/core/image.h"
#include "tasks/editing_tasks.h"
#include "tasks/marker_coded.h"
#include "tasks/marker_matching.h"
#include "tasks/marker_noncoded.h"
#include "tasks/marker_refine.h"
#include "tasks/marker_tracking.h"

namespace orb {

namespace {

// A marker the detection will add: its label (empty: the chunk's next default label) and its
// pinned projections on plane 0.
struct DetectedMarker {
    // Left empty by the cross and circle branch of detectFrameMarkers; the coded branch sets it.
    std::string label;
    std::vector<std::pair<EntityKey, vector2<float>>> projections;
};

// What the search of one frame hands to installDetections. coded decides whether notifications are
// held back while the markers are added.
struct FrameDetections {
    std::shared_ptr<Frame> frame;
    bool coded = false;
    std::vector<DetectedMarker> markers;
};

// The grey photo a detector searches. Fails: null_photo, null_image.
typed_image<unsigned char> detectionImage(const Camera& camera) {
    // Detection treats a missing photo or an empty image as an error that ends the run, whereas
    // refineFrameMarkers skips such a camera.
    if (!camera.photo(0)) {
        throw null_photo();
    }
    typed_image<unsigned char> grey =
        camera.image(ChannelLayout(ChannelLayout::kGray), false, false);
    if (grey.width == 0 || grey.height == 0) {
        throw null_image();
    }
    return grey;
}

// Gathers what the matcher needs to know of one camera: pose, calibration, group and the
// projections that markers already have on it. It reads plane 0 throughout and changes nothing.
MatchingCamera matchingCameraOf(const Camera& camera,
                                const std::vector<std::shared_ptr<Marker>>& markers) {
    const std::shared_ptr<CameraBase>& base = camera.base();
    MatchingCamera out;
    out.key = base->key;
    out.aligned = base->hasTransform(0);
    out.calibration = base->calibration(0);
    const std::array<double, 12> pose = base->pose(0);
    for (int i = 0; i < 12; ++i) {
        out.pose[i] = pose[static_cast<std::size_t>(i)];
    }
    out.centre = base->center(0);
    // A camera in no group leaves group and station at their defaults.
    if (const std::shared_ptr<CameraGroup> group = base->group()) {
        out.group = group->key;
        out.station = group->type() == CameraGroup::Station;
    }
    for (const std::shared_ptr<Marker>& marker : markers) {
        // Asked first because a marker need not have a projection on this camera.
        if (marker->hasProjectionByKey(base->key, 0)) {
            const vector2<float> p = marker->projectionByKey(base->key, 0).coord;
            out.existing.emplace_back(p.x, p.y);
        }
    }
    return out;
}

// Searches the photos of one frame; changes nothing.
FrameDetections detectFrameMarkers(const TaskDetectMarkers& task,
                                   const std::shared_ptr<Frame>& frame,
                                   const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    if (!frame->chunk()) {
        throw null_chunk();
    }
    progress.setStatus("Detecting markers...");
    FrameDetections out;
    out.frame = frame;
    // Types 8 (crosses) and 9 (circles) give positions without a number, so detections of
    // different photos have to be matched into markers. Other types go to the coded branch below,
    // where the number read from the target does that work.
    if (task.targetType == 8 || task.targetType == 9) {
        const std::vector<std::shared_ptr<Camera>> cameras =
            frame->camerasByKeys(frame->alignedCameraKeys());
        const std::vector<std::shared_ptr<Marker>> markers = frame->markers();
        std::vector<MatchingCamera> matching;
        std::vector<MatchingDetection> detections;
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            progress.setProgress(static_cast<double>(i) * 100 /
                                 static_cast<double>(cameras.size()));
            if (!cameras[i]->base()->hasTransform(0)) {
                continue;
            }
            const typed_image<unsigned char> grey = detectionImage(*cameras[i]);
            const std::vector<TargetDetection> found =
                task.targetType == 8 ? detectCrossTargets(grey)
                                     : detectCircleTargets(grey, task.tolerance, task.inverted);
            for (const TargetDetection& d : found) {
                // matching.size() is the index this camera gets when it is pushed after the loop.
                // It can differ from i because cameras without a transform are skipped: if the
                // second of three is skipped, the third has i = 2 but index 1.
                detections.push_back({matching.size(), d.x, d.y, d.size});
            }
            // Pushed even when nothing was found, and after the camera's detections, which already
            // refer to this position.
            matching.push_back(matchingCameraOf(*cameras[i], markers));
        }
        const NonCodedMatches matches =
            matchNonCodedDetections(matching, detections, task.tolerance);
        logOut() << nonCodedMatchSummary(matches) << std::endl;
        // Each group lists indices into detections, and each detection leads through its camera
        // index to a key in matching; neither list may be reordered before this point.
        for (const std::vector<std::size_t>& group : matches.markers) {
            DetectedMarker marker;
            for (std::size_t index : group) {
                const MatchingDetection& d = detections[index];
                marker.projections.emplace_back(
                    matching[d.camera].key,
                    vector2<float>(static_cast<float>(d.x), static_cast<float>(d.y)));
            }
            out.markers.push_back(std::move(marker));
        }
        return out;
    }
    out.coded = true;
    // The accepted codes depend on the task alone, so they are worked out once for all photos of
    // the frame.
    const std::vector<int> codes =
        codedTargetCodes(codedTargetBits(task.targetType), task.extended, task.noParity);
    CodedTargetSettings settings;
    settings.bits = codedTargetBits(task.targetType);
    settings.tolerance = task.tolerance;
    settings.inverted = task.inverted;
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    // Collects sightings by target number, so a target seen on three photos becomes one marker
    // with three projections. The map's order also means markers are added by ascending number.
    std::map<int, DetectedMarker> byNumber;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        progress.setProgress(static_cast<double>(i) * 100 / static_cast<double>(cameras.size()));
        const typed_image<unsigned char> grey = detectionImage(*cameras[i]);
        const std::map<int, vector2<float>> found = detectCodedTargets(grey, codes, settings);
        logOut() << cameras[i]->base()->label() << ": " << found.size() << " markers" << std::endl;
        for (const auto& [number, position] : found) {
            // A photo adds at most one projection per number, because found is itself keyed by
            // number.
            byNumber[number].projections.emplace_back(cameras[i]->base()->key, position);
        }
    }
    for (auto& [number, marker] : byNumber) {
        marker.label = "target " + std::to_string(number);
        out.markers.push_back(std::move(marker));
    }
    return out;
}

// Adds the found markers to their frame and sorts the chunk's markers. Should a document
// operation fail half-way, the markers added so far are removed again.
void installDetections(const FrameDetections& found) {
    const std::shared_ptr<Chunk> chunk = found.frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    // Keys of the markers added by this call, which is what the catch block takes out again.
    KeySet added;
    // Coded detections are added with notifications blocked. The value returned here is put back
    // on both ways out; in the other case the flag is left alone and wasBlocked goes unused.
    const bool wasBlocked =
        found.coded ? chunk->blockNotifications(true) : chunk->notificationsBlocked();
    try {
        for (const DetectedMarker& detected : found.markers) {
            const std::shared_ptr<Marker> marker = found.frame->addMarker();
            // Thrown inside the try block, so markers added before this one are removed as well.
            if (!marker) {
                throw null_chunk();
            }
            // Recorded before the label and projections are set; a failure in either must remove
            // this marker too.
            added.insert(marker->key);
            if (!detected.label.empty()) {
                marker->base()->setLabel(detected.label);
            }
            for (const auto& [camera, position] : detected.projections) {
                marker->setProjectionByKey(camera, MarkerProjection{position, true}, 0);
            }
        }
    } catch (...) {
        // Done before the notification state is restored, so for coded targets the removal runs
        // under the same block as the additions.
        chunk->removeMarkers(added);
        if (found.coded) {
            chunk->blockNotifications(wasBlocked);
        }
        throw;
    }
    if (found.coded) {
        chunk->blockNotifications(wasBlocked);
    }
    // Sorting waits until the whole frame is in and notifications are back in their former state.
    chunk->sortMarkers();
}

// --- Refinement ---

struct RefinedProjection {
    // Held as a pointer, so installRefined needs no second lookup by key.
    std::shared_ptr<Marker> marker;
    EntityKey camera = 0;
    MarkerProjection projection;
};

// The snapped plane-0 projections of the selected markers of one frame; changes nothing.
std::vector<RefinedProjection> refineFrameMarkers(const std::shared_ptr<Frame>& frame,
                                                  const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    progress.setStatus("Refining markers...");
    // Refinement works on the selected markers only; others in the frame keep their projections.
    const std::vector<std::shared_ptr<Marker>> markers =
        frame->markersByKeys(frame->selectedMarkerKeys());
    // The union of the cameras the markers lie on. Going through cameras on the outside and
    // markers on the inside loads each photo once, however many markers it shows.
    KeySet cameraKeys;
    for (const std::shared_ptr<Marker>& marker : markers) {
        const KeySet keys = marker->projections();
        cameraKeys.insert(keys.begin(), keys.end());
    }
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(cameraKeys);
    std::vector<RefinedProjection> out;
    if (cameras.empty()) {
        return out;
    }
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        progress.setProgress(static_cast<double>(i) * 100 / static_cast<double>(cameras.size()));
        const Camera& camera = *cameras[i];
        // A camera that can't be searched is left out, and its projections stay as they are.
        if (!camera.base()->chunk() || !camera.photo(0)) {
            continue;
        }
        const typed_image<unsigned char> grey =
            camera.image(ChannelLayout(ChannelLayout::kGray), false, false);
        if (grey.width == 0 || grey.height == 0) {
            continue;
        }
        const EntityKey key = camera.base()->key;
        // onCamera and positions grow together, so entry k of both is the same marker. The
        // snapping returns one result per position in the same order, which is what lets the loop
        // below pair them by index.
        std::vector<std::shared_ptr<Marker>> onCamera;
        std::vector<vector2<double>> positions;
        for (const std::shared_ptr<Marker>& marker : markers) {
            if (marker->hasProjectionByKey(key, 0)) {
                const vector2<float> p = marker->projectionByKey(key, 0).coord;
                onCamera.push_back(marker);
                positions.emplace_back(p.x, p.y);
            }
        }
        const std::vector<SnappedProjection> snapped = snapProjectionsToTargets(grey, positions);
        for (std::size_t k = 0; k < snapped.size(); ++k) {
            // Results outside any blob are stored too: the position is unchanged but the
            // projection becomes unpinned, even if it was pinned before.
            out.push_back(
                {onCamera[k], key, MarkerProjection{snapped[k].position, snapped[k].pinned}});
        }
    }
    // The last report of the search. applyToFrame writes only after this function returns, so a
    // cancel raised here still changes nothing.
    progress.setProgress(100);
    return out;
}

// The writing half of refinement, run after all searches have succeeded.
void installRefined(const std::vector<RefinedProjection>& refined) {
    for (const RefinedProjection& r : refined) {
        r.marker->setProjectionByKey(r.camera, r.projection, 0);
    }
}

// --- Tracking ---

// Projections tracked on one camera, not yet written: (frame index, marker key) -> projection.
using StagedTracks = std::map<std::pair<std::size_t, EntityKey>, MarkerProjection>;

// The marker's plane-0 projection on the camera as the run sees it: a staged one first.
std::optional<MarkerProjection> stagedProjection(const StagedTracks& staged, std::size_t frameIndex,
                                                 const Marker& marker, EntityKey camera) {
    // Staged results win over the document because a walk feeds on its own output: what was
    // tracked into a frame at one step is the starting point of the next, though nothing has been
    // written yet.
    const auto it = staged.find({frameIndex, marker.key});
    if (it != staged.end()) {
        return it->second;
    }
    if (marker.hasProjectionByKey(camera, 0)) {
        return marker.projectionByKey(camera, 0);
    }
    // No projection in either place. The walk then leaves the marker out of this step, or reports
    // it as having none on the next frame.
    return std::nullopt;
}

// Tracking compares colour images, while the detectors and the snapping take grey ones.
TrackingPyramid trackingPyramidOf(const Camera& camera) {
    return buildTrackingPyramid(camera.image(ChannelLayout(ChannelLayout::kRGB), false, false),
                                kTrackingLevels);
}

// The walk of one camera from frame `start` to frame `end`; the results go into `staged`.
void trackCameraWalk(const std::vector<std::shared_ptr<Frame>>& frames, const CameraBase& base,
                     std::size_t start, std::size_t end, StagedTracks& staged,
                     const ProgressCallback& progress) {
    // The walk may go either way: from 5 to 2 it takes 3 steps, to frames 4, 3 and 2. With start
    // equal to end there are no steps and nothing is tracked.
    const std::size_t steps = start < end ? end - start : start - end;
    // Pyramid of frame c, or empty when it has yet to be built.
    TrackingPyramid current;
    std::size_t c = start;
    for (std::size_t k = 1; k <= steps; ++k) {
        // Stepping down can't pass below zero, since the number of steps brings c exactly to end.
        const std::size_t next = start < end ? c + 1 : c - 1;
        const std::shared_ptr<Camera> a = frames[c]->cameraByKey(base.key);
        const std::shared_ptr<Camera> b = frames[next]->cameraByKey(base.key);
        // A camera absent from a frame ends the run, unlike a missing photo, which only breaks the
        // chain at that place.
        if (!a || !b) {
            throw null_camera();
        }
        if (!a->photo(0) || !b->photo(0)) {
            // Nothing is tracked over this step, and the pyramid held belongs to a frame the walk
            // is leaving. If frame 3 has no photo, the steps 2 to 3 and 3 to 4 do nothing, and the
            // step from 4 to 5 builds the pyramid of 4 afresh.
            current.clear();
        } else {
            if (current.empty()) {
                current = trackingPyramidOf(*a);
            }
            TrackingPyramid following = trackingPyramidOf(*b);
            if (!base.chunk()) {
                throw null_chunk();
            }
            std::vector<MarkerTrack> projections;
            for (const std::shared_ptr<Marker>& marker : frames[c]->markers()) {
                // Takes in both the projections tracked into this frame a step ago and those the
                // document already had, so the walk also picks up markers placed on frames along
                // the way.
                if (const auto p = stagedProjection(staged, c, *marker, base.key)) {
                    projections.push_back({marker->key, vector2<double>(p->coord.x, p->coord.y)});
                }
            }
            if (!projections.empty()) {
                const std::vector<MarkerTrack> tracked =
                    trackMarkerProjections(current, following, static_cast<double>(base.width(0)),
                                           static_cast<double>(base.height(0)), projections);
                const std::shared_ptr<Frame>& frameB = frames[next];
                // The callback tells the selection what the next frame holds for a marker: no
                // value when the frame lacks the marker, otherwise whether it has a projection on
                // this camera and whether that one is pinned.
                const std::vector<MarkerTrack> written = projectionsToWrite(
                    tracked, [&](uint32_t key) -> std::optional<ProjectionState> {
                        const std::shared_ptr<Marker> marker = frameB->markerByKey(key);
                        if (!marker) {
                            return std::nullopt;
                        }
                        const auto p = stagedProjection(staged, next, *marker, base.key);
                        // p is tested before it is read, so a marker without a projection is
                        // reported as absent and not pinned.
                        return ProjectionState{p.has_value(), p && p->pinned};
                    });
                for (const MarkerTrack& t : written) {
                    // Tracked positions are staged as unpinned, which keeps them distinct from
                    // pinned ones. The entry is filed under next, where the following step looks
                    // for it.
                    staged[{next, t.key}] =
                        MarkerProjection{vector2<float>(static_cast<float>(t.position.x),
                                                        static_cast<float>(t.position.y)),
                                         false};
                }
            }
            // The next frame's pyramid becomes the current one even if there was nothing to track,
            // so a run of frames with photos builds each pyramid once.
            current = std::move(following);
        }
        progress.setProgress(static_cast<double>(k) * 100 / static_cast<double>(steps));
        c = next;
    }
    // With no steps the loop reports nothing, so this is then the walk's only report.
    progress.setProgress(100);
}

// A frame parameter as a frame index: negative values and values past the end select the last.
std::size_t clampedFrameIndex(std::int32_t value, std::size_t frameCount) {
    // Widening with the sign and then reading as unsigned turns a negative value into a huge one,
    // so a single min handles both ends. With 10 frames, -1 and 12 both give 9, and 4 stays 4.
    const auto wide = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    // frameCount must be at least 1, or frameCount - 1 would wrap; the caller throws on an empty
    // frame list first.
    return static_cast<std::size_t>(std::min<std::uint64_t>(wide, frameCount - 1));
}

}  // namespace

// --- Detect markers ---

void TaskDetectMarkers::applyToFrame(const std::shared_ptr<Frame>& frame,
                                     const ProgressCallback& progress) {
    validateParams();
    const FrameDetections found = detectFrameMarkers(*this, frame, progress);
    // The last report (which may cancel) comes before the document changes.
    progress.setProgress(100);
    // The search above works on found alone, so an exception before this line leaves the document
    // untouched.
    installDetections(found);
}

void TaskDetectMarkers::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                     const ProgressCallback& progress) {
    validateParams();
    if (!chunk) {
        throw null_chunk();
    }
    // An empty frames parameter stands for all frames of the chunk.
    const std::vector<std::shared_ptr<Frame>> list =
        frames.empty() ? chunk->frames() : chunk->framesByKeys(frames);
    std::vector<FrameDetections> found;
    const double n = static_cast<double>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Gives each frame an equal part of the progress range: with 4 frames, the second one
        // reports between 25 and 50. An empty list never gets here, so n = 0 is not divided by.
        const ProgressAdaptor slice(progress, static_cast<double>(i) * 100 / n,
                                    static_cast<double>(i + 1) * 100 / n);
        found.push_back(detectFrameMarkers(*this, list[i], slice));
        slice.setProgress(100);
    }
    // Cancelling is still possible at this report, so it has to stay ahead of the first
    // installDetections call.
    progress.setProgress(100);
    for (const FrameDetections& frameFound : found) {
        installDetections(frameFound);
    }
    // installDetections sorts after each frame; without frames it is never called, so the sort is
    // done here.
    if (list.empty()) {
        chunk->sortMarkers();
    }
}

// --- Refine markers ---

void TaskRefineMarkers::applyToFrame(const std::shared_ptr<Frame>& frame,
                                     const ProgressCallback& progress) {
    validateParams();
    const std::vector<RefinedProjection> refined = refineFrameMarkers(frame, progress);
    // refineFrameMarkers has already sent its final report, or had no cameras and returned an
    // empty list, so no further report is needed before writing.
    installRefined(refined);
}

void TaskRefineMarkers::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                     const ProgressCallback& progress) {
    validateParams();
    if (!chunk) {
        throw null_chunk();
    }
    const std::vector<std::shared_ptr<Frame>> list = chunk->frames();
    std::vector<RefinedProjection> refined;
    const double n = static_cast<double>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ProgressAdaptor slice(progress, static_cast<double>(i) * 100 / n,
                                    static_cast<double>(i + 1) * 100 / n);
        std::vector<RefinedProjection> frameRefined = refineFrameMarkers(list[i], slice);
        // Moves the entries over, handing on the marker pointers without copying them;
        // frameRefined is not used again.
        refined.insert(refined.end(), std::make_move_iterator(frameRefined.begin()),
                       std::make_move_iterator(frameRefined.end()));
        // Needed because refineFrameMarkers returns early, without a report of 100, when its
        // markers lie on no camera.
        slice.setProgress(100);
    }
    progress.setProgress(100);
    installRefined(refined);
}

// --- Track markers ---

void TaskTrackMarkers::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                    const ProgressCallback& progress) {
    validateParams();
    if (!chunk) {
        throw null_chunk();
    }
    progress.setStatus("Tracking marker projections...");
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->cameras();
    std::vector<std::shared_ptr<Frame>> frames;
    // One map per camera, in the order of cameras. The keys therefore need no camera part, and the
    // writing loop finds the camera again by the same index.
    std::vector<StagedTracks> staged(cameras.size());
    const double n = static_cast<double>(cameras.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const ProgressAdaptor slice(progress, static_cast<double>(i) * 100 / n,
                                    static_cast<double>(i + 1) * 100 / n);
        if (!cameras[i]) {
            throw null_camera();
        }
        // Fetched once, at the first camera, and shared by all walks so that frame indices mean
        // the same in each. A chunk without cameras never gets here and ends quietly, even if it
        // has no frames.
        if (frames.empty()) {
            frames = chunk->frames();
            if (frames.empty()) {
                throw std::runtime_error("No frames in chunk");
            }
        }
        // Both ends are clamped separately, so start may lie after end; trackCameraWalk then goes
        // backwards.
        const std::size_t start = clampedFrameIndex(frameStart, frames.size());
        const std::size_t end = clampedFrameIndex(frameEnd, frames.size());
        // Each camera is tracked on its own: a walk reads the document and its own staged map,
        // never another camera's results.
        trackCameraWalk(frames, *cameras[i], start, end, staged[i], slice);
    }
    // The last report (which may cancel) comes before the document changes.
    progress.setProgress(100);
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        for (const auto& [where, projection] : staged[i]) {
            // The staged key holds a frame index and a marker key, so the marker is looked up
            // again in its frame; one that is not found is passed over.
            if (const std::shared_ptr<Marker> marker =
                    frames[where.first]->markerByKey(where.second)) {
                marker->setProjectionByKey(cameras[i]->key, projection, 0);
            }
        }
    }
}

}  // namespace orb
