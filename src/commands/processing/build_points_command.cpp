/*
 * Finds tie points in two stages, matching and then triangulation, each with its own parameter
 * object. processChunk runs both in turn and puts the old points back if either fails.
 * createChunkTasks describes the same pair as two linked network tasks. Settings reach both
 * objects in configureChunk, but loadSettings touches the matching alone.
 */
#include "commands/processing/build_points_command.h"

#include <QSettings>

#include "commands/processing/command_choosers.h"
#include "commands/processing/internal/tie_points_backup.h"
#include "commands/processing/photo_check.h"
#include "commands/processing/processing_settings.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "tasks/network_base_path.h"

namespace orb {

bool CommandBuildPoints::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    // Only the matching task is asked, since triangulation works on what the matching produces.
    return chunk && TaskMatchPhotos().isApplicableToChunk(chunk);
}

void CommandBuildPoints::processChunk(const std::shared_ptr<Chunk>& chunk,
                                      const ProgressCallback& progress) {
    if (!isApplicable(chunk)) {
        throwNotApplicable(matching.whyNotApplicable(chunk));
    }
    // Both parameter sets are checked up front, so a bad triangulation value is reported before
    // the long matching starts.
    matching.validateParams();
    triangulation.validateParams();
    requireUnchangedPhotos(camerasRead(chunk), progress);
    // Taken before the matching changes a frame, and outside the try block so that the handler can
    // reach it.
    const internal::TiePointsBackup tiePoints(chunk);
    try {
        {
            // Matching gets the range 0 to 90 and triangulation 90 to 100. The inner block ends
            // the first adaptor before the second is made.
            const ProgressAdaptor part(progress, 0, 90, true);
            matching.applyToChunk(chunk, part);
        }
        const ProgressAdaptor part(progress, 90, 100, true);
        triangulation.applyToChunk(chunk, part);
    } catch (...) {
        // A frame matched before the failure holds untriangulated tracks: the old points return.
        tiePoints.restore();
        // Rethrown unchanged, so the caller can still tell an abort from an error.
        throw;
    }
}

bool CommandBuildPoints::createChunkTasks(std::vector<NetworkTask>& tasks,
                                          const std::vector<std::shared_ptr<Chunk>>& chunks) {
    const PathRoot root{networkBasePath()};
    // Matching is split by frame and triangulation by chunk: two chunks with 3 and 1 frames give 4
    // entries here, while the second task gets the 2 chunks. The chunks must not be null.
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        for (const std::shared_ptr<Frame>& frame : chunk->framesNoLoad()) {
            frames.push_back(frame);
        }
    }
    ParamMap matchParams;
    matching.saveParams(matchParams, root);
    ParamMap triangulateParams;
    triangulation.saveParams(triangulateParams, root);
    tasks.emplace_back(TaskMatchPhotos::kName, matchParams, frames);
    // Has to follow the matching task and be the last one added, because tasks.back() below marks
    // it as the continuation.
    tasks.emplace_back(TaskTriangulatePoints::kName, triangulateParams, chunks);
    // One step: the new matches wait for their triangulation, and one that fails leaves the tie
    // points the project had.
    tasks.back().continuesStep = true;
    return true;
}

void CommandBuildPoints::loadSettings(QSettings& settings) {
    // A scratch task again: five fields are copied, and the other matching parameters of a job
    // stay as they are.
    TaskMatchPhotos stored;
    loadMatchPhotosSettings(settings, stored);
    matching.blobThreshold = stored.blobThreshold;
    matching.treeCount = stored.treeCount;
    matching.neighbourChecks = stored.neighbourChecks;
    matching.selectNeighbors = stored.selectNeighbors;
    matching.networkDistribute = stored.networkDistribute;
}

bool CommandBuildPoints::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    loadMatchPhotosSettings(settings, matching);
    loadBuildPointsSettings(settings, triangulation);
    // Set after the load, so the chunk's own masks decide whatever the settings held.
    matching.filterMask = chunk->hasMasks();
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    saveMatchPhotosSettings(settings, matching);
    saveBuildPointsSettings(settings, triangulation);
    return true;
}

bool CommandBuildPoints::isProcessed(const std::shared_ptr<Chunk>& chunk) const {
    return everyFrameHas(chunk, &Frame::hasPointCloud);
}

std::vector<std::shared_ptr<Camera>> CommandBuildPoints::camerasRead(
    const std::shared_ptr<Chunk>& chunk) const {
    // No frame choice is passed, as both stages are applied to the whole chunk.
    return enabledCameras(chunk, {});
}

bool CommandBuildPoints::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    return commandChoosers().checkImages(camerasRead(chunk)) &&
           AbstractCommand::runLocalChunk(chunk);
}

}  // namespace orb
