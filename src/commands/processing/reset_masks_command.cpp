/*
 * Turns a choice of photos into the camera keys of one mask-resetting task, then runs that task on
 * frames here or records it for the network. Configuring has to come first, since both routes use
 * the keys and the workspace flag it leaves behind.
 */
#include "commands/processing/reset_masks_command.h"

#include "commands/processing/internal/command_frames.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {

CommandResetMasks::CommandResetMasks(const std::shared_ptr<Camera>& camera) {
    if (camera) {
        // Held signed so that -1 can mean no photo; key 0 is a real camera.
        currentCamera = static_cast<std::int64_t>(camera->base()->key);
    }
}

bool CommandResetMasks::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->frameCount() > 0 && chunk->cameraCount() > 0;
}

bool CommandResetMasks::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    // Must come before the next line, where hasSelection() reads selection_. Keys given at
    // construction win over the chunk's own selection.
    selection_ = preselected.empty() ? chunk->selectedCameraKeys() : preselected;
    applyTo = hasCurrentPhoto() ? CurrentPhoto : hasSelection() ? SelectedPhotos : AllPhotos;
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    // An empty key set means every camera: a current photo or a selection that is not there
    // must not widen to all of them.
    if ((applyTo == CurrentPhoto && !hasCurrentPhoto()) ||
        (applyTo == SelectedPhotos && !hasSelection())) {
        return false;
    }
    // Drops what an earlier configuration left. For AllPhotos the set then stays empty, which the
    // task takes as every camera.
    task_.cameras.clear();
    entireWorkspace = false;
    if (applyTo == CurrentPhoto) {
        task_.cameras.insert(static_cast<EntityKey>(currentCamera));
    } else if (applyTo == SelectedPhotos) {
        task_.cameras = selection_;
    } else if (applyTo == EntireWorkspacePhotos) {
        entireWorkspace = true;
    }
    return true;
}

void CommandResetMasks::processChunk(const std::shared_ptr<Chunk>& chunk,
                                     const ProgressCallback& progress) {
    internal::applyToFrameList(task_, internal::collectFrames(chunk, framesChosen, entireWorkspace),
                               progress);
}

bool CommandResetMasks::createChunkTasks(std::vector<NetworkTask>& tasks,
                                         const std::vector<std::shared_ptr<Chunk>>& chunks) {
    // Frames of all given chunks go into one list, so a single call records them together.
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        const auto some = internal::collectFrames(chunk, framesChosen, entireWorkspace, false);
        frames.insert(frames.end(), some.begin(), some.end());
    }
    internal::appendFramesRecord(task_, tasks, frames);
    return true;
}

}  // namespace orb
