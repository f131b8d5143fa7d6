/*
 * Gathers the cameras that the user's choice covers and hands them to the image check, then
 * reports success if it passes. camerasToCheck first settles the frames and then picks cameras
 * within each one. runLocalChunk rejects a frame choice that matches nothing before it gets that
 * far.
 */
#include "commands/processing/check_image_paths_command.h"

#include <QCoreApplication>

#include "commands/processing/command_choosers.h"
#include "commands/processing/internal/command_frames.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"

namespace orb {

bool CommandCheckImagePaths::isApplicableTo(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() != 0;
}

bool CommandCheckImagePaths::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicableTo(chunk)) {
        return false;
    }
    return AbstractCommand::configureChunk(chunk);
}

std::vector<std::shared_ptr<Camera>> CommandCheckImagePaths::camerasToCheck(
    const std::shared_ptr<Chunk>& chunk) const {
    std::vector<std::shared_ptr<Frame>> frames;
    // The entire workspace takes precedence over framesChosen, which is ignored in that case.
    if (cameraChoice == EntireWorkspace) {
        frames = internal::collectFrames(chunk, {}, true);
    } else if (framesChosen.empty()) {
        // Without a current frame the list stays empty, and so does the result.
        if (const std::shared_ptr<Frame> current = chunk->currentFrame()) {
            frames.push_back(current);
        }
    } else {
        frames = internal::collectFrames(chunk, framesChosen, false);
    }
    std::vector<std::shared_ptr<Camera>> cameras;
    for (const std::shared_ptr<Frame>& frame : frames) {
        std::vector<std::shared_ptr<Camera>> some;
        if (cameraChoice == SelectedCameras) {
            // The keys are looked up in each frame separately, so one selected camera can appear
            // once per frame: two keys over three frames give up to six entries.
            some = frame->camerasByKeys(cameraKeys);
        } else if (cameraChoice == AllCameras || cameraChoice == EntireWorkspace) {
            some = frame->cameras();
        }
        cameras.insert(cameras.end(), some.begin(), some.end());
    }
    return cameras;
}

bool CommandCheckImagePaths::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) {
        return false;
    }
    // Only a choice with no matching frame at all is refused; if some positions match, the check
    // goes on with those. Without this test an empty camera list would reach the image check.
    if (cameraChoice != EntireWorkspace && !framesChosen.empty() &&
        internal::collectFrames(chunk, framesChosen, false, false).empty()) {
        commandDialogs().showError(
            QCoreApplication::translate("Errors", "Frame index out of range").toStdString());
        return false;
    }
    if (!commandChoosers().checkImages(camerasToCheck(chunk))) {
        return false;
    }
    commandChoosers().inform(
        QCoreApplication::translate("MissingImagesDialog", "No missing images detected.")
            .toStdString());
    return true;
}

}  // namespace orb
