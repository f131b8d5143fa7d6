#include "commands/processing/point_selection_commands.h"

#include <QSettings>
#include <QString>
#include <utility>
#include <vector>

#include "alignment/features/matching_types.h"
#include "alignment/features/tracks.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"

namespace orb {

namespace {

constexpr int kByMasks = 0;
constexpr int kByColor = 1;

}  // namespace

// --- Select Points by Color ---

CommandSelectPointsColor::CommandSelectPointsColor() {
    task_.method = kByColor;
}

bool CommandSelectPointsColor::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskSelectDensePoints().isApplicableToChunk(chunk);
}

bool CommandSelectPointsColor::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    task_.method = kByColor;
    QSettings settings;
    task_.color = settings.value("main/dense_select_color", task_.color).toInt();
    task_.channels = settings.value("main/dense_select_channels", task_.channels).toInt();
    task_.tolerance = static_cast<std::int32_t>(
        settings.value("main/dense_select_tolerance", static_cast<double>(task_.tolerance))
            .toDouble());
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    settings.setValue("main/dense_select_color", task_.color);
    settings.setValue("main/dense_select_channels", task_.channels);
    settings.setValue("main/dense_select_tolerance", task_.tolerance);
    return true;
}

void CommandSelectPointsColor::processChunk(const std::shared_ptr<Chunk>& chunk,
                                            const ProgressCallback& progress) {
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
    task_.softness = settings.value("main/dense_select_softness", task_.softness).toFloat();
    task_.cameras = chunk->selectedCameraKeys();
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    settings.setValue("main/dense_select_softness",
                      QString::number(static_cast<double>(task_.softness), 'g', 6));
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
    tiepointLimit = settings.value("main/match_tiepoint_limit", tiepointLimit).toInt();
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    settings.setValue("main/match_tiepoint_limit", tiepointLimit);
    return true;
}

void CommandThinPoints::processChunk(const std::shared_ptr<Chunk>& chunk,
                                     const ProgressCallback& progress) {
    if (!chunk) {
        throw null_chunk();
    }
    const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
    const std::size_t n = frames.size();
    std::vector<std::pair<std::shared_ptr<Frame>, std::shared_ptr<PointCloud>>> thinned;
    const MatchingParams params;
    for (std::size_t i = 0; i < n; ++i) {
        progress.setProgress(100.0 * i / n);
        progress.checkAborted();
        const std::shared_ptr<PointCloud> cloud = frames[i]->pointCloud();
        if (!cloud) {
            continue;
        }
        std::shared_ptr<PointCloud> result =
            selectTracks(params, *frames[i], *cloud, tiepointLimit);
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
