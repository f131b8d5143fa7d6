/*
 * Builds the list of cameras whose photos a step reads and turns changed photos into a failure of
 * that step. The caller passes the list from the first function, or one of its own, to the second
 * before it builds anything.
 */
#include "commands/processing/photo_check.h"

#include <stdexcept>

#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo_changes.h"

namespace orb {

std::vector<std::shared_ptr<Camera>> enabledCameras(const std::shared_ptr<Chunk>& chunk,
                                                    const KeySet& frameKeys) {
    std::vector<std::shared_ptr<Camera>> cameras;
    if (!chunk) {
        return cameras;
    }
    const KeySet enabled = chunk->enabledCameraKeys();
    if (enabled.empty()) {
        return cameras;
    }
    // An empty key set means every frame, so a caller whose frame choice matched nothing must not
    // pass that empty result on.
    for (const std::shared_ptr<Frame>& frame :
         chunk->framesByKeys(frameKeys.empty() ? chunk->frameKeys() : frameKeys)) {
        for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(enabled)) {
            cameras.push_back(camera);
        }
    }
    return cameras;
}

void requireUnchangedPhotos(const std::vector<std::shared_ptr<Camera>>& cameras,
                            const ProgressCallback& progress) {
    // The check is no part of the step's progress: the bar stays where the step starts it.
    const ProgressAdaptor held(progress, 0, 0);
    const std::vector<PhotoChange> changes = findChangedPhotos(cameras, held);
    // The search has finished by now, so one exception covers all the changes found.
    if (!changes.empty()) {
        throw std::runtime_error(photoChangesText(changes));
    }
}

}  // namespace orb
