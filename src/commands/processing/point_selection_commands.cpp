/*
 * Selects dense cloud points by colour or by masks and thins tie points. Each configureChunk loads
 * the remembered settings into the command, shows the dialog through the base class and stores the
 * values only when it was accepted. The two selection commands leave the work to their task,
 * whereas thinning does its own work, frame by frame, in processChunk.
 */
#include "commands/processing/point_selection_commands.h"

#include <QSettings>
#include <QString>
#include <utility>
#include <vector>

#include "alignment/features/matching_types.h"
#include "alignment/features/tracks.h"
#include "commands/processing/processing_settings.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"

namespace orb {

namespace {

// The values of the task's method that tell the two selection commands apart.
constexpr int kByMasks = 0;
constexpr int kByColor = 1;

}  // namespace

// --- Select Points by Color ---

CommandSelectPointsColor::CommandSelectPointsColor() {
    task_.method = kByColor;
}

bool CommandSelectPointsColor::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    // A default task is enough for the question, so the static check needs no command object.
    return TaskSelectDensePoints().isApplicableToChunk(chunk);
}

bool CommandSelectPointsColor::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    task_.method = kByColor;
    QSettings settings;
    // The task's present values serve as fallbacks for settings that were never stored.
    task_.color = setting::kDenseSelectColor.value(settings, task_.color);
    task_.channels = setting::kDenseSelectChannels.value(settings, task_.channels);
    task_.tolerance = setting::kDenseSelectTolerance.value(settings, task_.tolerance);
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    setting::kDenseSelectColor.setValue(settings, task_.color);
    setting::kDenseSelectChannels.setValue(settings, task_.channels);
    setting::kDenseSelectTolerance.setValue(settings, task_.tolerance);
    return true;
}

void CommandSelectPointsColor::processChunk(const std::shared_ptr<Chunk>& chunk,
                                            const ProgressCallback& progress) {
    // Set again because the task can be edited from outside through task() or select() after
    // construction.
    task_.method = kByColor;
    AbstractCommand::processChunk(chunk, progress);
}

// --- Select Points by Masks ---

bool CommandSelectPointsMasks::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskSelectDensePoints().isApplicableToChunk(chunk);
}

bool CommandSelectPointsMasks::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    task_.method = kByMasks;
    task_.softness = setting::kDenseSelectSoftness.value(settings, task_.softness);
    // The cameras selected now are the dialog's starting choice; unlike the softness they are not
    // remembered in the settings.
    task_.cameras = chunk->selectedCameraKeys();
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    setting::kDenseSelectSoftness.setValue(settings, task_.softness);
    return true;
}

// --- Thin Points ---

bool CommandThinPoints::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->hasPointCloud();
}

bool CommandThinPoints::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    tiepointLimit = setting::kMatchTiepointLimit.value(settings, tiepointLimit);
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    setting::kMatchTiepointLimit.setValue(settings, tiepointLimit);
    return true;
}

// Works in two passes: the first makes a thinned cloud for each frame that has tie points, the
// second installs them. Any exception in the first pass leaves before a frame was touched.
void CommandThinPoints::processChunk(const std::shared_ptr<Chunk>& chunk,
                                     const ProgressCallback& progress) {
    if (!chunk) {
        throw null_chunk();
    }
    const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
    const std::size_t n = frames.size();
    std::vector<std::pair<std::shared_ptr<Frame>, std::shared_ptr<PointCloud>>> thinned;
    // Default matching parameters; the limit per image is passed to selectTracks separately.
    const MatchingParams params;
    for (std::size_t i = 0; i < n; ++i) {
        // Reports the share of frames already done: with 4 frames 0, 25, 50 and 75. The 100.0
        // keeps the division from truncating.
        progress.setProgress(100.0 * i / n);
        progress.checkAborted();
        const std::shared_ptr<PointCloud> cloud = frames[i]->pointCloud();
        // A frame without tie points is skipped and is no failure.
        if (!cloud) {
            continue;
        }
        std::shared_ptr<PointCloud> result =
            selectTracks(params, *frames[i], *cloud, tiepointLimit);
        // A result without tracks counts as a failure of the whole command, so a frame never has
        // its tie points replaced by an empty cloud.
        if (!result || result->trackCount() == 0) {
            throw null_point_cloud();
        }
        thinned.emplace_back(frames[i], std::move(result));
    }
    // Installed together, so a failure above leaves every frame as it was.
    for (auto& [frame, cloud] : thinned) {
        frame->setPointCloud(cloud);
    }
}

}  // namespace orb
