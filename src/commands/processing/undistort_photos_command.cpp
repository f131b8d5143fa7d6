/*
 * Turns a choice of cameras, frames and output path into a run of the embedded undistort task.
 * configureChunk settles the choice in task_.cameras, entireWorkspace and task_.path, and the
 * later steps work from these. processChunk and createChunkTasks both begin by refusing a path
 * without a folder and outputs that clash; then the first applies the task to the frames here,
 * while the second appends a record for the network.
 */
#include "commands/processing/undistort_photos_command.h"

#include <QSettings>
#include <QString>
#include <stdexcept>

#include "commands/processing/command_choosers.h"
#include "commands/processing/internal/command_frames.h"
#include "commands/processing/photo_check.h"
#include "commands/processing/processing_settings.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

constexpr const char* kSaveFilter =
    "JPEG (*.jpg);;PNG (*.png);;TIFF (*.tif);;BMP (*.bmp);;All Files (*.*)";

// "out/{filename}.tif" gives "{filename}.tif"; a path without a slash comes back whole, and one
// ending in a slash gives empty text.
std::string afterLastSlash(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CommandUndistortPhotos::CommandUndistortPhotos(const std::shared_ptr<Camera>& camera) {
    // A null camera leaves currentCamera at -1, which hasCurrentPhoto reads as none.
    if (camera) {
        currentCamera = static_cast<std::int64_t>(camera->base()->key);
    }
}

bool CommandUndistortPhotos::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskUndistortPhotos().isApplicableToChunk(chunk);
}

bool CommandUndistortPhotos::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    // Keys given to the constructor win over the chunk's own selection. hasSelection reads
    // selection_, so its answer is meaningful from here on.
    selection_ = preselected.empty() ? chunk->selectedCameraKeys() : preselected;
    QSettings settings;
    fileTemplate = setting::kUndistortTemplate
                       .value(settings, QString::fromStdString(afterLastSlash(task_.path)))
                       .toStdString();
    // The narrowest scope available is offered first; the dialog may change it, which is why it is
    // tested again afterwards.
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
    // Cleared so that no camera of an earlier run stays. The scopes for all photos and for the
    // entire workspace leave the set empty, which stands for every camera.
    task_.cameras.clear();
    entireWorkspace = false;
    if (applyTo == CurrentPhoto) {
        task_.cameras.insert(static_cast<EntityKey>(currentCamera));
    } else if (applyTo == SelectedPhotos) {
        task_.cameras = selection_;
    } else if (applyTo == EntireWorkspacePhotos) {
        entireWorkspace = true;
    }
    // Stored before the chooser opens, so the template is kept even when the chooser is then
    // cancelled.
    setting::kUndistortTemplate.setValue(settings, QString::fromStdString(fileTemplate));
    // Counts the chosen keys, not the chunk's cameras: a chunk of one camera under AllPhotos has
    // an empty set and is asked for a folder.
    if (task_.cameras.size() == 1) {
        task_.path = commandChoosers().saveFile("", kSaveFilter, "");
    } else {
        task_.path = commandChoosers().folder("", "");
        // The folder "/data/out" with "{filename}.png" gives "/data/out/{filename}.png". A cancel
        // must stay empty text: with the template added it would become "/{filename}.png" and pass
        // the test below.
        if (!task_.path.empty()) {
            task_.path += "/" + fileTemplate;
        }
    }
    return !task_.path.empty();
}

void CommandUndistortPhotos::checkOutput() const {
    // A path with no folder part lands beside the photos or in whatever folder the process
    // runs in; the photos' own names would then be written over.
    if (task_.path.find('/') == std::string::npos) {
        throw std::runtime_error("Output folder not set");
    }
}

std::vector<std::shared_ptr<Chunk>> CommandUndistortPhotos::chunksOfRun(
    const std::vector<std::shared_ptr<Chunk>>& chunks) const {
    // The test for an empty list also protects the call of front() below.
    if (!entireWorkspace || chunks.empty()) {
        return chunks;
    }
    const std::shared_ptr<Workspace> document = workspaceOf(chunks.front());
    if (!document) {
        throw null_document();
    }
    return document->chunks();
}

std::vector<PlannedOutput> CommandUndistortPhotos::plannedOutputs(
    const std::vector<std::shared_ptr<Chunk>>& chunks) {
    std::vector<PlannedOutput> outputs;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        if (chunk) {
            // The last argument stays false because chunksOfRun has already widened the list. With
            // true, three chunks of one frame would plan nine frames, and copies would seem to
            // clash with themselves.
            planTaskOutputs(task_, chunk, internal::collectFrames(chunk, framesChosen, false),
                            outputs);
        }
    }
    return outputs;
}

std::vector<std::shared_ptr<Camera>> CommandUndistortPhotos::camerasRead(
    const std::shared_ptr<Chunk>& chunk) const {
    std::vector<std::shared_ptr<Camera>> cameras;
    for (const std::shared_ptr<Frame>& frame :
         internal::collectFrames(chunk, framesChosen, entireWorkspace)) {
        for (const std::shared_ptr<Camera>& camera : task_.camerasToUndistort(*frame)) {
            cameras.push_back(camera);
        }
    }
    return cameras;
}

bool CommandUndistortPhotos::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    // The cameras are those of the whole scope, other chunks' included; when the check is refused
    // the run does not start.
    return commandChoosers().checkImages(camerasRead(chunk)) &&
           AbstractCommand::runLocalChunk(chunk);
}

void CommandUndistortPhotos::processChunk(const std::shared_ptr<Chunk>& chunk,
                                          const ProgressCallback& progress) {
    checkOutput();
    // Given the widened list, so that a clash between two chunks is found before applyToFrameList
    // writes the first file.
    checkChunkOutputs(chunksOfRun({chunk}));
    requireUnchangedPhotos(camerasRead(chunk), progress);
    internal::applyToFrameList(task_, internal::collectFrames(chunk, framesChosen, entireWorkspace),
                               progress);
}

bool CommandUndistortPhotos::createChunkTasks(std::vector<NetworkTask>& tasks,
                                              const std::vector<std::shared_ptr<Chunk>>& chunks) {
    checkOutput();
    checkChunkOutputs(chunksOfRun(chunks));
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        const auto some = internal::collectFrames(chunk, framesChosen, entireWorkspace, false);
        frames.insert(frames.end(), some.begin(), some.end());
    }
    // The frames of the given chunks go into one call, and a record is appended even when no frame
    // was gathered.
    internal::appendFramesRecord(task_, tasks, frames);
    return true;
}

}  // namespace orb
