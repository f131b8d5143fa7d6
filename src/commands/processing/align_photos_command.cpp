/*
 * Runs photo alignment as two tasks in a row, matching and then camera alignment, and offers
 * camera alignment alone as a second command. Locally, configureChunk() settles parameters and
 * consent, runLocalChunk() checks the images, and processChunk() does the work, putting the
 * earlier tie points back if the second task fails. For network runs, createChunkTasks() turns the
 * same two tasks into records in the same order. Both tasks are members of the command, so
 * settings, properties and processing act on the same parameter values.
 */
#include "commands/processing/align_photos_command.h"

#include <QCoreApplication>
#include <QSettings>
#include <stdexcept>

#include "commands/processing/command_choosers.h"
#include "commands/processing/internal/tie_points_backup.h"
#include "commands/processing/photo_check.h"
#include "commands/processing/processing_settings.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "tasks/network_base_path.h"

namespace orb {

namespace {

constexpr const char* kAlignContext = "AlignPhotosDialog";

// The frames of the chunks, chunk by chunk in list order.
std::vector<std::shared_ptr<Frame>> framesOf(const std::vector<std::shared_ptr<Chunk>>& chunks) {
    // Two chunks with three and one frames give four entries, the first chunk's three ahead of the
    // other's one. An empty chunk list gives an empty result.
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        for (const std::shared_ptr<Frame>& frame : chunk->framesNoLoad()) {
            frames.push_back(frame);
        }
    }
    return frames;
}

}  // namespace

// --- Align Photos ---

bool CommandAlignPhotos::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && TaskMatchPhotos().isApplicableToChunk(chunk);
}

std::string CommandAlignPhotos::replaceQuestion() {
    return QCoreApplication::translate(
               "Confirmations",
               "The current alignment and what was built on it will be replaced. Continue?")
        .toStdString();
}

void CommandAlignPhotos::processChunk(const std::shared_ptr<Chunk>& chunk,
                                      const ProgressCallback& progress) {
    if (!isApplicable(chunk)) {
        // The static test uses a default task, while the reason in the message comes from the
        // command's own matching task.
        throwNotApplicable(matching.whyNotApplicable(chunk));
    }
    // Both steps check their parameters before the chunk changes at all.
    matching.validateParams();
    alignment.validateParams();
    // Runs before the backup and the matching, so a refusal here leaves the chunk untouched.
    requireUnchangedPhotos(camerasRead(chunk), progress);
    // Must be taken before the matching, which replaces the tie points; afterwards there would be
    // nothing earlier to return to.
    const internal::TiePointsBackup tiePoints(chunk);
    {
        // The scope ends this stage's adaptor before the next begins. Matching that is half done
        // shows as 37.5 overall, and alignment that is half done as 87.5.
        const ProgressAdaptor part(progress, 0, 75, true);
        matching.applyToChunk(chunk, part);
    }
    // Only the alignment is guarded: matching installs its tie points once complete, so a failure
    // there has nothing to undo.
    try {
        const ProgressAdaptor part(progress, 75, 100, true);
        alignment.applyToChunk(chunk, part);
    } catch (...) {
        // The alignment restored the poses itself; the tie points they were found with return.
        tiePoints.restore();
        // The same exception goes on to the caller, so a cancel still arrives as a cancel and not
        // as an ordinary error.
        throw;
    }
}

bool CommandAlignPhotos::createChunkTasks(std::vector<NetworkTask>& tasks,
                                          const std::vector<std::shared_ptr<Chunk>>& chunks) {
    const PathRoot root{networkBasePath()};
    ParamMap matchParams;
    matching.saveParams(matchParams, root);
    ParamMap alignParams;
    alignment.saveParams(alignParams, root);
    // Matching is recorded per frame and alignment per chunk. One chunk with three frames gives
    // two records: the first lists three frames, the second one chunk.
    tasks.emplace_back(TaskMatchPhotos::kName, matchParams, framesOf(chunks));
    tasks.emplace_back(TaskAlignCameras::kName, alignParams, chunks);
    // One step: the new tie points wait for the alignment, and an alignment that fails leaves
    // the tie points and poses the project had.
    tasks.back().continuesStep = true;
    return true;
}

void CommandAlignPhotos::loadSettings(QSettings& settings) {
    // Loaded into a scratch task so that only values properties() does not show are copied over.
    // With a downscale of 4 in the job and 8 in the store, the job keeps 4, while the tree count
    // follows the store.
    TaskMatchPhotos storedMatch;
    loadMatchPhotosSettings(settings, storedMatch);
    matching.blobThreshold = storedMatch.blobThreshold;
    matching.treeCount = storedMatch.treeCount;
    matching.neighbourChecks = storedMatch.neighbourChecks;
    matching.selectNeighbors = storedMatch.selectNeighbors;
    matching.networkDistribute = storedMatch.networkDistribute;
    TaskAlignCameras storedAlign;
    loadAlignCamerasSettings(settings, storedAlign);
    alignment.hierarchicalThreshold = storedAlign.hierarchicalThreshold;
    alignment.networkDistribute = storedAlign.networkDistribute;
}

std::vector<CommandProperty*> CommandAlignPhotos::properties() {
    // The choice values are the downscale numbers themselves, not list positions: "Low" puts 4
    // into the task and "Lowest" puts 8.
    fillProperty(accuracy_, kAlignContext, "Accuracy", matching.downscale,
                 {{"Highest", 0}, {"High", 1}, {"Medium", 2}, {"Low", 4}, {"Lowest", 8}});
    fillProperty(preselection_, kAlignContext, "Pair preselection", matching.preselection,
                 {{"Disabled", 0}, {"Generic", 1}, {"Reference", 2}});
    fillProperty(keypoints_, kAlignContext, "Key point limit", matching.keypointLimit);
    fillProperty(tiepoints_, kAlignContext, "Tie point limit", matching.tiepointLimit);
    fillProperty(mask_, kAlignContext, "Constrain features by mask", matching.filterMask);
    fillProperty(fitting_, kAlignContext, "Adaptive camera model fitting",
                 alignment.adaptiveFitting);
    fillGroup(general_, kAlignContext, "General", {&accuracy_, &preselection_});
    fillGroup(advanced_, kAlignContext, "Advanced", {&keypoints_, &tiepoints_, &mask_, &fitting_});
    return {&general_, &advanced_};
}

void CommandAlignPhotos::applyProperties() {
    // Children exist only after properties() has run, so this keeps unfilled fields from
    // overwriting both tasks.
    if (general_.children.empty()) {
        return;  // never handed out: nothing was edited
    }
    matching.downscale = accuracy_.value.toInt();
    matching.preselection = preselection_.value.toInt();
    matching.keypointLimit = keypoints_.value.toInt();
    matching.tiepointLimit = tiepoints_.value.toInt();
    matching.filterMask = mask_.value.toInt() != 0;
    alignment.adaptiveFitting = fitting_.value.toBool();
}

bool CommandAlignPhotos::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    // Unlike loadSettings(), this loads straight into the command's tasks, so stored values can
    // replace visible parameters as well.
    loadMatchPhotosSettings(settings, matching);
    loadAlignCamerasSettings(settings, alignment);
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    // Asked only after the base configuration has succeeded. Tie points alone are enough to ask,
    // even with no camera aligned, and any answer but Yes stops before the settings are saved.
    if ((chunk->alignedCameraCount() > 0 || chunk->hasPointCloud()) &&
        commandDialogs().ask(replaceQuestion(), false) != CommandDialogs::Yes) {
        return false;
    }
    saveMatchPhotosSettings(settings, matching);
    saveAlignCamerasSettings(settings, alignment);
    return true;
}

// --- Align Cameras ---

CommandAlignCameras::CommandAlignCameras(const KeySet& selectedCameras) : fromSelection_(true) {
    // The flag records that a selection was meant, even an empty one. The camera list alone could
    // not tell an empty selection from a batch job for the whole chunk.
    embeddedTask.cameras = selectedCameras;
}

std::string CommandAlignCameras::noSelectionMessage() {
    return QCoreApplication::translate("Errors", "No cameras selected").toStdString();
}

bool CommandAlignCameras::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    // Tested before the chunk, so an empty selection is reported to the user, while a null chunk
    // is refused without a message.
    if (fromSelection_ && embeddedTask.cameras.empty()) {
        commandDialogs().showError(noSelectionMessage());
        return false;
    }
    if (!chunk) {
        return false;
    }
    QSettings settings;
    loadAlignCamerasSettings(settings, embeddedTask);
    // Has to follow the loading, which would otherwise bring back a stored 0. Nothing is saved
    // here, so the user's stored choice stays.
    embeddedTask.adaptiveFitting = true;
    return true;
}

void CommandAlignCameras::processChunk(const std::shared_ptr<Chunk>& chunk,
                                       const ProgressCallback& progress) {
    // Repeated from configureChunk() because this method can be called without it. Here the
    // refusal is an exception, not a dialog.
    if (fromSelection_ && embeddedTask.cameras.empty()) {
        throw std::runtime_error(noSelectionMessage());
    }
    ProcessingCommand<TaskAlignCameras>::processChunk(chunk, progress);
}

std::vector<std::shared_ptr<Camera>> CommandAlignPhotos::camerasRead(
    const std::shared_ptr<Chunk>& chunk) const {
    return enabledCameras(chunk, {});
}

bool CommandAlignPhotos::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    // A refused image check short-circuits, so the base class's run does not start and the result
    // is false.
    return commandChoosers().checkImages(camerasRead(chunk)) &&
           AbstractCommand::runLocalChunk(chunk);
}

}  // namespace orb
