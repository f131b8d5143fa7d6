/*
 * Gets a pixel size from the chunk's current frame, lets the dialog change it and hands the result
 * to the embedded task. configureChunk puts the estimate and the stored tile options into task_,
 * runLocalChunk adds the questions for the user, and processChunk makes the checks that need no
 * user, so a step that never saw the dialog is still checked. They share task_ and framesChosen,
 * which decides whose photos are checked. applyProperties copies back what the property members
 * hold, so properties has to have filled them first.
 */
#include "commands/processing/tiled_model_command.h"

#include <QCoreApplication>
#include <QSettings>
#include <cmath>
#include <stdexcept>

#include "commands/processing/command_choosers.h"
#include "commands/processing/photo_check.h"
#include "commands/processing/processing_settings.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/region.h"
#include "foundation/exceptions.h"

namespace orb {

namespace {

constexpr int kTileSizes[] = {256, 512, 1024, 2048, 4096, 8192};

// Qt looks a text up by context as well as by wording, so labels go through this context and
// messages through "Errors"; a text with no translation comes back unchanged.
QString tiledText(const char* text) {
    return QCoreApplication::translate("BuildTiledModelDialog", text);
}

std::string tiledErrorText(const char* text) {
    return QCoreApplication::translate("Errors", text).toStdString();
}

// NaN already fails the comparison, but infinity is above 0 and needs the isfinite test. Zero
// fails too; processChunk accepts it by a test of its own.
bool usablePixelSize(double size) {
    return std::isfinite(size) && size > 0;
}

}  // namespace

bool CommandBuildTiledModel::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskBuildTiledModel().isApplicableToChunk(chunk);
}

void CommandBuildTiledModel::loadSettings(QSettings& settings) {
    task_.faceSize = setting::kTilesFaceSize.value(settings, task_.faceSize);
    task_.networkDistribute =
        setting::kParallelBuildTiledModel.value(settings, task_.networkDistribute);
}

// The pointers returned are to members of this command and must not outlive it. Clearing the
// choices first keeps a second call from listing them twice.
std::vector<CommandProperty*> CommandBuildTiledModel::properties() {
    source_.setName(tiledText("Source data"));
    source_.clearChoices();
    source_.addChoice(tiledText("Dense cloud"), 0);
    source_.addChoice(tiledText("Mesh"), 1);
    source_.setValue(dataSourceCode(task_.sourceData, kTiledSourceCodes));
    pixelSize_.setName(tiledText("Pixel size"));
    pixelSize_.setValue(task_.pixelSize);
    tileSize_.setName(tiledText("Tile size"));
    tileSize_.clearChoices();
    for (int size : kTileSizes) {
        tileSize_.addChoice(QString::number(size), size);
    }
    tileSize_.setValue(task_.tileSize);
    return {&source_, &pixelSize_, &tileSize_};
}

void CommandBuildTiledModel::applyProperties() {
    (void)dataSourceFromCode(source_.value.toInt(), kTiledSourceCodes, task_.sourceData);
    // Text that is not a number converts to 0, which processChunk accepts as a request for the
    // frame's own resolution.
    task_.pixelSize = pixelSize_.value.toDouble();
    task_.tileSize = tileSize_.value.toInt();
}

void CommandBuildTiledModel::estimatePixelSize(const std::shared_ptr<Chunk>& chunk,
                                               const ProgressCallback& progress) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        throw null_frame();
    }
    // A frame resolution of 0.002 under a chunk scale of 5 gives a pixel size of 0.01.
    task_.pixelSize = frame->resolution(progress) * chunk->frameBase()->transform().scale();
}

bool CommandBuildTiledModel::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    // Reset first, so that an estimate that throws leaves 0, which the check below rejects, and
    // not the size of an earlier run.
    task_.pixelSize = 0;
    try {
        runCommandJob(
            [&](const ProgressCallback& progress) { estimatePixelSize(chunk, progress); });
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
    }
    // A NaN or infinite estimate is no size either: the dialog would show it and the build
    // would fail on it.
    if (!usablePixelSize(task_.pixelSize)) {
        task_.pixelSize = 0;
        commandDialogs().showError(tiledErrorText("Can't estimate pixel size"));
        return false;
    }
    QSettings settings;
    task_.tileSize = setting::kTilesTileSize.value(settings, task_.tileSize);
    task_.faceSize = setting::kTilesFaceSize.value(settings, task_.faceSize);
    // The dialog writes framesChosen directly, so a refused dialog must have the earlier choice
    // put back.
    const std::set<std::uint64_t> before = framesChosen;
    if (!AbstractCommand::configureChunk(chunk)) {
        framesChosen = before;
        return false;
    }
    // Reached after an accepted dialog alone, so a cancel leaves the stored tile size as it was.
    setting::kTilesTileSize.setValue(settings, task_.tileSize);
    return true;
}

void CommandBuildTiledModel::processChunk(const std::shared_ptr<Chunk>& chunk,
                                          const ProgressCallback& progress) {
    // 0 asks the task for the frame's own resolution; anything else must be a size.
    if (!(task_.pixelSize == 0 || usablePixelSize(task_.pixelSize))) {
        // NaN equals nothing and is not usable, so it ends here with infinities and negative
        // sizes: 0 and 0.01 pass, -1 throws.
        throw std::invalid_argument("Invalid pixel size");
    }
    requireUnchangedPhotos(camerasRead(chunk), progress);
    AbstractCommand::processChunk(chunk, progress);
}

std::vector<std::shared_ptr<Camera>> CommandBuildTiledModel::camerasRead(
    const std::shared_ptr<Chunk>& chunk) const {
    // The photos of every frame it is built for (the textures are taken from them).
    const KeySet keys = framesToProcess(chunk);
    // With framesChosen at {5} on a chunk of two frames there are no keys, hence no cameras and no
    // photo to check.
    return keys.empty() ? std::vector<std::shared_ptr<Camera>>() : enabledCameras(chunk, keys);
}

bool CommandBuildTiledModel::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return false;
    }
    // Tested before the image check, so that the user is not asked about photos for a run that
    // cannot go ahead.
    if (frame->path().empty()) {
        commandDialogs().showError(
            tiledErrorText("Please save project in ORX format before processing"));
        return false;
    }
    // A choice naming no frame of the chunk reads no photo: nothing to ask about.
    if (!framesToProcess(chunk).empty() && !commandChoosers().checkImages(camerasRead(chunk))) {
        return false;
    }
    return AbstractCommand::runLocalChunk(chunk);
}

}  // namespace orb
