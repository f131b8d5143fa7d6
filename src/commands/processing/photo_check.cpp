#include "commands/processing/photo_check.h"

#include <vector>

#include "commands/processing/command_choosers.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {

bool checkChunkFrameCameraImages(const std::shared_ptr<Chunk>& chunk, const KeySet& frameKeys,
                                 const KeySet& cameraKeys) {
    std::vector<std::shared_ptr<Camera>> cameras;
    if (chunk && !cameraKeys.empty()) {
        for (const std::shared_ptr<Frame>& frame : chunk->framesByKeys(frameKeys)) {
            for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(cameraKeys)) {
                cameras.push_back(camera);
            }
        }
    }
    return commandChoosers().checkImages(cameras);
}

bool checkChunkFramesImages(const std::shared_ptr<Chunk>& chunk, const KeySet& frameKeys) {
    if (!chunk) {
        return true;  // no photos; the run refuses the chunk itself
    }
    return checkChunkFrameCameraImages(chunk, frameKeys.empty() ? chunk->frameKeys() : frameKeys,
                                       chunk->enabledCameraKeys());
}

bool checkChunkImages(const std::shared_ptr<Chunk>& chunk) {
    return checkChunkFramesImages(chunk, {});
}

}  // namespace orb
