/*
 * Measures the area and volume of the current frame's model, logs both and hands them to a viewer
 * if one is installed. The viewer lives in a process-wide slot guarded by a mutex, shared by
 * installMeshMetricsViewer and runLocalChunk.
 */
#include "commands/import/area_volume_command.h"

#include <mutex>

#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/log.h"

namespace orb {

namespace {

struct MetricsViewerSeam {
    std::mutex mutex;
    MeshMetricsViewer viewer;
};

MetricsViewerSeam& metricsViewerSeam() {
    static MetricsViewerSeam seam;
    return seam;
}

}  // namespace

// Swaps under the lock and returns the earlier viewer, so a caller can put it back later; an empty
// viewer turns showing off.
MeshMetricsViewer installMeshMetricsViewer(MeshMetricsViewer viewer) {
    MetricsViewerSeam& seam = metricsViewerSeam();
    std::lock_guard<std::mutex> lock(seam.mutex);
    std::swap(seam.viewer, viewer);
    return viewer;
}

bool CommandMeasureAreaVolume::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk || !chunk->frameBase()->transform().hasScale) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    return frame && frame->hasModel();
}

bool CommandMeasureAreaVolume::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk || !chunk->frameBase()->transform().hasScale) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
    if (!model) {
        return false;
    }
    // The job fills a local, so metrics keeps its earlier values if runCommandJob throws.
    MeshMetrics measured;
    runCommandJob(
        [&measured, model](const ProgressCallback&) { measureAreaVolume(measured, model); });
    metrics = measured;
    logOut() << "Area: " << metrics.area << "\n";
    logOut() << "Volume: " << metrics.volume << "\n";
    // The viewer is copied under the lock but called after its release, because std::mutex is not
    // recursive and a viewer that installs another one would otherwise deadlock.
    MeshMetricsViewer viewer;
    {
        MetricsViewerSeam& seam = metricsViewerSeam();
        std::lock_guard<std::mutex> lock(seam.mutex);
        viewer = seam.viewer;
    }
    if (viewer) {
        viewer(metrics);
    }
    return true;
}

}  // namespace orb
