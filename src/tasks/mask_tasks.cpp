// Inverting and removing camera masks, frame by frame.

#include <stdexcept>
#include <utility>

#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

// The frame's cameras the task edits, in ascending key order; keys without a camera in the frame
// are passed over.
std::vector<std::shared_ptr<Camera>> maskCameras(const std::shared_ptr<Frame>& frame,
                                                 const KeySet& chosen) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    return frame->camerasByKeys(chosen.empty() ? chunk->cameraKeys() : chosen);
}

std::string cameraLabel(const Camera& camera) {
    return camera.base() ? camera.base()->label() : std::string();
}

}  // namespace

void TaskInvertMasks::applyToFrame(const std::shared_ptr<Frame>& frame,
                                   const ProgressCallback& progress) {
    validateParams();
    const std::vector<std::shared_ptr<Camera>> list = maskCameras(frame, cameras);
    progress.setStatus("Inverting masks...");
    // Every inverted mask is made before one is stored: a mask that does not decode fails the
    // frame with its camera named, and no mask of the frame is replaced or lost.
    std::vector<std::pair<std::shared_ptr<Camera>, std::shared_ptr<Mask>>> inverted;
    const double n = static_cast<double>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        progress.setProgress(static_cast<double>(i) * 100 / n);
        const std::shared_ptr<Mask> mask = list[i]->mask(0);
        if (!mask) {
            continue;
        }
        std::shared_ptr<Mask> negative = mask->inverted();
        if (!negative) {
            throw std::runtime_error("Can't decode mask of camera " + cameraLabel(*list[i]));
        }
        inverted.emplace_back(list[i], std::move(negative));
    }
    for (const auto& [camera, mask] : inverted) {
        camera->setMask(mask, 0);
    }
    progress.setProgress(100);
}

void TaskResetMasks::applyToFrame(const std::shared_ptr<Frame>& frame,
                                  const ProgressCallback& progress) {
    validateParams();
    const std::vector<std::shared_ptr<Camera>> list = maskCameras(frame, cameras);
    progress.setStatus("Removing masks...");
    // Progress (and with it a cancel) comes before the first removal, so a cancelled run removes
    // nothing.
    const double n = static_cast<double>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        progress.setProgress(static_cast<double>(i) * 100 / n);
    }
    progress.checkAborted();
    for (const std::shared_ptr<Camera>& camera : list) {
        camera->removeMask(0);
    }
    progress.setProgress(100);
}

}  // namespace orb
