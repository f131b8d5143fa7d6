/*
 * Prepares and runs the dense cloud step on the parameters in embeddedTask. Before a dialog
 * configureChunk loads all stored settings into it, while loadSettings refreshes just the fields
 * no dialog shows. Photos are looked at twice: runLocalChunk asks the user, and processChunk
 * throws if they are missing or changed.
 */
#include "commands/processing/build_dense_cloud_command.h"

#include <QSettings>

#include "commands/processing/command_choosers.h"
#include "commands/processing/photo_check.h"
#include "commands/processing/processing_settings.h"
#include "document/model/frame.h"

namespace orb {

bool CommandBuildDenseCloud::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    // A default task answers, so the result doesn't depend on the parameters of a command, and
    // none is needed to ask. A null chunk gives false.
    return chunk && TaskBuildDenseCloud().isApplicableToChunk(chunk);
}

void CommandBuildDenseCloud::loadSettings(QSettings& settings) {
    // Read into a scratch task because the loader fills the quality and filtering too. Loaded
    // straight into embeddedTask, a job set to downscale 1 would take on the remembered quality.
    TaskBuildDenseCloud stored;
    loadBuildDenseCloudSettings(settings, stored);
    embeddedTask.pointThreshold = stored.pointThreshold;
    embeddedTask.imageCacheSize = stored.imageCacheSize;
    embeddedTask.optimizeRange = stored.optimizeRange;
    embeddedTask.storeDepth = stored.storeDepth;
    embeddedTask.networkDistribute = stored.networkDistribute;
}

bool CommandBuildDenseCloud::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    loadBuildDenseCloudSettings(settings, embeddedTask);
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    // Reached only when the base call succeeded, so a cancelled dialog leaves the remembered
    // choices as they were.
    saveBuildDenseCloudSettings(settings, embeddedTask);
    return true;
}

std::vector<CommandProperty*> CommandBuildDenseCloud::properties() {
    constexpr const char* kContext = "BuildDenseCloudDialog";
    // The choice value is the downscale itself: "Medium" puts 4 into embeddedTask.downscale, and a
    // larger number means lower quality.
    fillProperty(quality_, kContext, "Quality", embeddedTask.downscale,
                 {{"Ultra high", 1}, {"High", 2}, {"Medium", 4}, {"Low", 8}, {"Lowest", 16}});
    fillProperty(filtering_, kContext, "Depth filtering", embeddedTask.filterMode,
                 {{"Disabled", 3}, {"Mild", 0}, {"Moderate", 1}, {"Aggressive", 2}});
    fillProperty(reuse_, kContext, "Reuse depth maps", embeddedTask.reuseDepth);
    // The groups are filled after their members and refer to them by pointer, so applyProperties
    // can read quality_, filtering_ and reuse_ directly.
    fillGroup(general_, "AlignPhotosDialog", "General", {&quality_});
    fillGroup(advanced_, "AlignPhotosDialog", "Advanced", {&filtering_, &reuse_});
    return {&general_, &advanced_};
}

void CommandBuildDenseCloud::applyProperties() {
    // A group has no value of its own to test, so its empty child list shows that properties has
    // not run. Going on would set downscale and filterMode to 0.
    if (general_.children.empty()) {
        return;  // never handed out: nothing was edited
    }
    embeddedTask.downscale = quality_.value.toInt();
    embeddedTask.filterMode = filtering_.value.toInt();
    embeddedTask.reuseDepth = reuse_.value.toBool();
}

bool CommandBuildDenseCloud::isProcessed(const std::shared_ptr<Chunk>& chunk) const {
    return everyFrameHas(chunk, &Frame::hasDenseCloud);
}

std::vector<std::shared_ptr<Camera>> CommandBuildDenseCloud::camerasRead(
    const std::shared_ptr<Chunk>& chunk) const {
    const KeySet keys = framesToProcess(chunk);
    return keys.empty() ? std::vector<std::shared_ptr<Camera>>() : enabledCameras(chunk, keys);
}

void CommandBuildDenseCloud::processChunk(const std::shared_ptr<Chunk>& chunk,
                                          const ProgressCallback& progress) {
    if (!isApplicableTo(chunk)) {
        throwNotApplicable(embeddedTask.whyNotApplicable(chunk));
    }
    // Keep this between the applicability test and the task: a refusal here leaves the earlier
    // cloud in place.
    requireUnchangedPhotos(camerasRead(chunk), progress);
    ProcessingCommand::processChunk(chunk, progress);
}

bool CommandBuildDenseCloud::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    // A choice naming no frame of the chunk reads no photo: nothing to ask about.
    if (!framesToProcess(chunk).empty() && !commandChoosers().checkImages(camerasRead(chunk))) {
        return false;
    }
    return AbstractCommand::runLocalChunk(chunk);
}

}  // namespace orb
