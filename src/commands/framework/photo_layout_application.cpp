/*
 * Turns a chosen layout into document objects. addPhotoGroups loads the files, builds the layouts
 * from their headers, picks one and applies it; applyPhotoLayout then picks or makes a chunk for
 * each plan and fills it. Filling adds the cameras with their photos and sensors, sorts them, and
 * reads references last, since these come from the photos just opened. Notification blocks are
 * nested from workspace to chunk to camera, and the final notifications are sent after they have
 * ended. The only state shared between calls is the installed chooser, guarded by a mutex.
 */
#include "commands/framework/photo_layout_application.h"
#include "commands/framework/photo_settings.h"

#include <QSettings>
#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "alignment/sfm/chunk_georeference.h"
#include "commands/framework/abstract_command.h"
#include "crs/coordinate_system.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/camera_reference.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/notification_block.h"
#include "document/model/photo.h"
#include "document/model/sensor_assignment.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// The mutex guards the chooser; both installing it and copying it for a call take the lock.
struct ChooserSeam {
    std::mutex mutex;
    PhotoLayoutChooser chooser;
};

// The static is created on first use, so a chooser can be installed during program start whatever
// the order in which other statics are initialised.
ChooserSeam& chooserSeam() {
    static ChooserSeam seam;
    return seam;
}

// Whether the photos of this proposal go into the job's target chunk (or the new chunk that
// stands for a missing one).
bool fillsTargetChunk(const PhotoLayout& layout) {
    // One plan without a name gives true. Two plans, or one plan with a name, give false, and then
    // every plan gets a new chunk.
    return layout.chunks.size() == 1 && layout.chunks.front().name.empty();
}

// The job's camera group when it is a group of `chunk`, else none.
std::shared_ptr<CameraGroup> groupIn(const Chunk& chunk, const AddPhotosJob& job) {
    if (!job.cameraGroup) {
        return nullptr;
    }
    // Groups are compared by identity, not by key, since another chunk may have a group with the
    // same key.
    for (const auto& group : chunk.cameraGroups()) {
        if (group == job.cameraGroup) {
            return group;
        }
    }
    return nullptr;
}

std::shared_ptr<Workspace> workspaceOfJob(const AddPhotosJob& job) {
    // The job's own workspace wins over that of the target chunk.
    return job.workspace ? job.workspace : workspaceOf(job.chunk);
}

// The chunk a plan fills: a new one for a named or one of several plans, else the target.
std::shared_ptr<Chunk> chooseChunk(const PhotoLayout& layout, const ChunkPlan& plan,
                                   const AddPhotosJob& job, Workspace* workspace) {
    if (!fillsTargetChunk(layout)) {
        std::shared_ptr<Chunk> chunk = Chunk::create();
        chunk->setLabel(plan.name);
        // The label is set before the insertion, so the chunk already has its name when it enters
        // the workspace.
        if (!workspace->insertChunk(chunk)) {
            throw std::runtime_error("Can't add chunk " + plan.name);
        }
        return chunk;
    }
    // The workspace is used here only when there is no target chunk; applyPhotoLayout has already
    // thrown if both are missing.
    return job.chunk ? job.chunk : workspace->addChunk();
}

// One camera of a plan with its photos; the camera is returned.
std::shared_ptr<CameraBase> buildCamera(Chunk& chunk, const CameraPlan& plan,
                                        const std::shared_ptr<CameraGroup>& group,
                                        SensorAssigner& sensors) {
    // Frames are added but never removed: a camera with three frame plans brings a chunk with one
    // frame to three, and a later camera with two leaves it at three.
    while (chunk.frameCount() < plan.frames.size()) {
        chunk.addFrame();
    }
    const std::shared_ptr<CameraBase> camera = chunk.addCamera();
    NotificationBlock<CameraBase> quiet(*camera);
    camera->setLabel(plan.name);
    camera->setGroup(group);
    for (std::size_t l = 0; l < plan.frames.size(); ++l) {
        const FramePlan& frame = plan.frames[l];
        // A frame in which this camera has no photo keeps its place: the index l still advances,
        // so the following plans land in their own frames.
        if (frame.planes.empty()) {
            continue;
        }
        const std::shared_ptr<Camera> frameCamera = chunk.frameAt(l)->cameraByKey(camera->key);
        // Becomes false when the frame has no camera for the key or when a photo does not open.
        // The orientation below relies on it: when it is true, photo 0 exists, because empty
        // frames were skipped.
        bool complete = frameCamera != nullptr;
        for (std::size_t i = 0; i < frame.planes.size() && frameCamera; ++i) {
            const PhotoPlane& plane = frame.planes[i];
            auto photo = Photo::create();
            if (photo->open(plane.path, plane.page, plane.header(), plane.times)) {
                frameCamera->setPhoto(photo, static_cast<int>(i));
            } else {
                complete = false;  // the plane stays without a photo
            }
        }
        // An orientation of 0 counts as not yet set, so the first complete frame with another
        // value decides and later frames do not replace it.
        if (complete && camera->orientation() == 0) {
            camera->setOrientation(frameCamera->photo(0)->orientation());
        }
    }
    std::vector<ImageInfo> headers;
    // front() needs at least one frame plan, which fillChunk ensures. The headers come from the
    // plan and not from the opened photos, so the camera gets its sensor even when a photo failed
    // to open.
    if (!plan.frames.front().planes.empty()) {
        for (const PhotoPlane& plane : plan.frames.front().planes) {
            headers.push_back(plane.header());
        }
        camera->setSensor(sensors.findOrCreateSensorForPlanes(headers));
    }
    return camera;
}

// The references of the new cameras from their frame-0 photos' metadata.
void readCameraReferences(Chunk& chunk, const std::vector<std::shared_ptr<CameraBase>>& cameras,
                          bool hadReference, bool loadRotation, bool loadAccuracy) {
    const CoordinateSystem wgs84("EPSG::4326");
    const std::shared_ptr<Frame> frame = chunk.frameAt(0);
    for (const auto& camera : cameras) {
        const std::shared_ptr<Camera> frameCamera = frame->cameraByKey(camera->key);
        // Each step may give null: no camera in frame 0, no photo in its first plane or no
        // metadata. Such a camera simply gets no reference.
        const std::shared_ptr<Photo> photo = frameCamera ? frameCamera->photo(0) : nullptr;
        const std::shared_ptr<MetaData> meta = photo ? photo->meta() : nullptr;
        if (!meta) {
            continue;
        }
        const CameraReference reference = referenceFromExif(*meta, loadRotation, loadAccuracy);
        if (!reference.hasLocation && !reference.hasRotation) {
            continue;
        }
        // The system is switched only when some photo really brings a location or rotation, so
        // photos without either leave the chunk's system alone.
        if (!(chunk.frameBase()->crs() == wgs84) && !hadReference) {
            chunk.setCrs(wgs84);
        }
        // A chunk that held locations in another system keeps that system, and the references of
        // the new photos are dropped here instead of being stored in the wrong coordinates.
        if (chunk.frameBase()->crs() == wgs84) {
            camera->setReference(reference);
        }
    }
    // The fit is for the reference tools; a chunk without enough references keeps its transform.
    (void)updateTransform(chunk.shared_from_this());
}

void fillChunk(Chunk& chunk, const ChunkPlan& plan, const AddPhotosJob& job, bool loadRotation,
               bool loadAccuracy) {
    NotificationBlock<Chunk> quiet(chunk);
    // Photos' positions must not switch the system of a chunk that holds references already.
    const bool hadReference = chunk.holdsReferenceLocation();
    SensorAssigner sensors;
    // The chunk's existing cameras are handed over before new ones are added, and one assigner
    // serves the whole plan, so that equal photos can share a sensor across its cameras.
    sensors.assignSensors(chunk.shared_from_this());
    const std::shared_ptr<CameraGroup> group = groupIn(chunk, job);
    std::vector<std::shared_ptr<CameraBase>> added;
    for (const CameraPlan& camera : plan.cameras) {
        // buildCamera reads the first frame plan without checking, so a camera without frames must
        // be skipped here.
        if (!camera.frames.empty()) {
            added.push_back(buildCamera(chunk, camera, group, sensors));
        }
    }
    // Sorting changes positions only; `added` holds pointers, so the references below still reach
    // the right cameras.
    chunk.sortCameras();
    if (chunk.frameCount() > 0) {
        readCameraReferences(chunk, added, hadReference, loadRotation, loadAccuracy);
    }
}

}  // namespace

PhotoLayoutChooser installPhotoLayoutChooser(PhotoLayoutChooser chooser) {
    const std::lock_guard<std::mutex> lock(chooserSeam().mutex);
    // After the swap the parameter holds the previous chooser, which is returned so that a caller
    // can put it back later.
    std::swap(chooserSeam().chooser, chooser);
    return chooser;
}

PhotoLayoutChoice describePhotoLayoutChoice(const PhotoLayout& layout, const AddPhotosJob& job) {
    PhotoLayoutChoice choice;
    choice.text = layout.label;
    for (const ChunkPlan& chunk : layout.chunks) {
        choice.chunkCameras.push_back(static_cast<int>(chunk.cameras.size()));
        for (const CameraPlan& camera : chunk.cameras) {
            choice.multiframe = choice.multiframe || camera.frames.size() >= 2;
            for (const FramePlan& frame : camera.frames) {
                choice.multiband = choice.multiband || frame.planes.size() >= 2;
            }
        }
    }
    // False also when there is no target and a new chunk will take its place.
    choice.intoTargetChunk = job.chunk != nullptr && fillsTargetChunk(layout);
    // Several bands win over the other two properties: two chunks with multi-plane frames still
    // get the multiplane icon. Otherwise the chunk count and then the frame count decide.
    if (choice.multiband) {
        choice.icon = ":/images/icon32_chunk_multiplane.png";
    } else if (layout.chunks.size() == 1) {
        choice.icon = choice.multiframe ? ":/images/icon32_chunk_multiframe.png"
                                        : ":/images/icon32_chunk.png";
    } else {
        choice.icon = choice.multiframe ? ":/images/icon32_chunks_multiframe.png"
                                        : ":/images/icon32_chunks.png";
    }
    return choice;
}

std::optional<std::size_t> choosePhotoLayout(const std::vector<PhotoLayout>& layouts,
                                             const AddPhotosJob& job) {
    if (layouts.empty()) {
        return std::nullopt;
    }
    if (layouts.size() < 2) {
        return 0;
    }
    PhotoLayoutChooser chooser;
    {
        // The chooser is copied under the lock and called after it is released. It may wait for
        // the user, and installing another chooser from within that call would deadlock if the
        // lock were still held.
        const std::lock_guard<std::mutex> lock(chooserSeam().mutex);
        chooser = chooserSeam().chooser;
    }
    if (!chooser) {
        return 0;  // headless: the dialog's first row
    }
    std::vector<PhotoLayoutChoice> choices;
    for (const PhotoLayout& layout : layouts) {
        choices.push_back(describePhotoLayoutChoice(layout, job));
    }
    const std::optional<std::size_t> chosen = chooser(choices);
    if (!chosen || *chosen >= layouts.size()) {
        return std::nullopt;
    }
    return chosen;
}

void applyPhotoLayout(const PhotoLayout& layout, const AddPhotosJob& job) {
    QSettings settings;
    // Both settings are read once before the loop, so all chunks of the operation follow the same
    // values.
    const bool loadRotation = setting::kLoadXmpOrientation.value(settings);
    const bool loadAccuracy = setting::kLoadXmpAccuracy.value(settings);
    const std::shared_ptr<Workspace> workspace = workspaceOfJob(job);
    // Without a workspace only one case can go on: a single unnamed plan with a target chunk. The
    // check comes before the first chunk is made, so a failure leaves the document as it was.
    if (!workspace && (!fillsTargetChunk(layout) || !job.chunk)) {
        throw std::runtime_error("No workspace");
    }
    const bool targetWasThere = job.chunk != nullptr;
    bool targetFilled = false;
    {
        // The block exists only if there is a workspace, and it ends with this scope, before
        // notifyModified below; an exception ends it too.
        std::optional<NotificationBlock<Workspace>> quiet;
        if (workspace) {
            quiet.emplace(*workspace);
        }
        for (const ChunkPlan& plan : layout.chunks) {
            const std::shared_ptr<Chunk> chunk = chooseChunk(layout, plan, job, workspace.get());
            // Stays false when the job has no target, because the chunk just chosen is never null.
            targetFilled = targetFilled || chunk == job.chunk;
            fillChunk(*chunk, plan, job, loadRotation, loadAccuracy);
        }
    }
    if (workspace) {
        workspace->notifyModified(kWorkspaceChunks);
    }
    if (targetWasThere && targetFilled) {
        // Its own listeners (a pane showing it) learn of the new cameras too.
        job.chunk->notifyModified(kChunkCameras | kChunkFrames);
    }
}

// The layouts are built after loading because they need the page headers. A cancelled choice
// returns before the left-out warning, which is shown only once photos have been added.
bool addPhotoGroups(AddPhotosJob& job) {
    if (!loadPhotoGroupsShown(job)) {
        return false;
    }
    const std::vector<PhotoLayout> layouts = buildPhotoLayouts(job);
    const std::optional<std::size_t> chosen = choosePhotoLayout(layouts, job);
    if (!chosen) {
        return false;
    }
    applyPhotoLayout(layouts[*chosen], job);
    showPhotosLeftOut(job);
    return true;
}

}  // namespace orb
