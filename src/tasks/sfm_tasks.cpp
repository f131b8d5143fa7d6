// Tasks on the structure from motion of an aligned chunk: optimising cameras, triangulating tie
// points again, refining tie points.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/bundle/camera_block.h"
#include "alignment/sfm/alignment_params.h"
#include "alignment/sfm/block_loading.h"
#include "alignment/sfm/block_maintenance.h"
#include "alignment/sfm/block_refinement.h"
#include "alignment/sfm/block_storing.h"
#include "alignment/sfm/reference_alignment.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "tasks/editing_tasks.h"
#include "tasks/task_params.h"

namespace orb {

namespace {

// The parts of the old transform the new one lacks are kept (the block found no reference to
// fit them, so the chunk's internal frame did not change): returns their names.
std::string keepMissingParts(const ChunkTransform& before, ChunkTransform& after) {
    std::string kept;
    auto keep = [&](bool had, bool& has, const char* name) {
        if (had && !has) {
            has = true;
            kept += (kept.empty() ? "" : " ") + std::string(name);
        }
    };
    if (before.hasRotation && !after.hasRotation) {
        after.rotation_ = before.rotation_;
    }
    keep(before.hasRotation, after.hasRotation, "rotation");
    if (before.hasTranslation && !after.hasTranslation) {
        after.translation_ = before.translation_;
    }
    keep(before.hasTranslation, after.hasTranslation, "translation");
    if (before.hasScale && !after.hasScale) {
        after.scale_ = before.scale_;
    }
    keep(before.hasScale, after.hasScale, "scale");
    return kept;
}

}  // namespace

// --- Optimize cameras ---

void TaskOptimizeCameras::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                       const ProgressCallback& progress) {
    if (!chunk) {
        throw null_chunk();
    }
    validateParams();
    // The debug settings reach the solver unchecked by the dialog: an endless or empty run, or
    // a cost without scale, is refused before anything is read.
    if (maxIter < 1 || maxIter > kMaxMaxIter) {
        throw task_parameter_error("maxIter", "out of range");
    }
    if (!(costSigma > 0) || !std::isfinite(costSigma)) {
        throw task_parameter_error("costSigma", "out of range");
    }
    if (!(epsilon >= 0) || !std::isfinite(epsilon)) {
        throw task_parameter_error("epsilon", "out of range");
    }
    if (!chunk->hasPointCloud()) {
        throw null_point_cloud();
    }
    const std::uint32_t mask = fitMask();
    progress.setStatus("Optimizing camera locations...");
    const auto start = internal::StageClock::now();

    // The whole adjustment runs on the block; the chunk changes only once it succeeded.
    CameraBlock block;
    loadFromChunk(block, chunk, chunk->cameraKeys());
    loadPoints(block, chunk);  // reads every tie point cloud: storing below reads nothing new
    removeInvalid(block, 1);
    for (BlockSensor& sensor : block.sensors) {
        sensor.fitFlags = static_cast<std::int32_t>(mask);
    }
    const SimilarityRefusal refusal = alignToReference(block);
    optimize(block, maxIter, robustKindFromNumber(costFunction), false, verbose, &progress, epsilon,
             costSigma);
    adjust(block);
    progress.checkAborted();

    const ChunkTransform before = chunk->frameBase()->transform();
    storeCameras(block, chunk);
    storePoints(block, chunk);
    // What was built on the old poses no longer fits them.
    chunk->removeDepthMaps();
    chunk->removeDenseCloud();
    chunk->removeModel();

    ChunkTransform after = chunk->frameBase()->transform();
    const std::string kept = keepMissingParts(before, after);
    if (!kept.empty()) {
        chunk->setTransform(after);
        const std::string why = refusal == SimilarityRefusal::None
                                    ? std::string()
                                    : " (" + referenceFitRefusalText(refusal) + ")";
        logOut() << "optimize: the references fix no " << kept << "; kept those of the chunk"
                 << " transform" << why << std::endl;
    } else if (refusal != SimilarityRefusal::None && refusal != SimilarityRefusal::TooFewPoints) {
        // References that are there but fix nothing are named even with no transform to keep.
        logOut() << "optimize: the camera and marker references fix no similarity: "
                 << referenceFitRefusalText(refusal) << std::endl;
    }
    const double seconds = internal::secondsSince(start);
    auto meta =
        chunk->meta() ? std::make_shared<MetaData>(*chunk->meta()) : std::make_shared<MetaData>();
    meta->removePrefix("optimize");
    meta->setValue("optimize/duration", doubleToString(seconds));
    const std::string names = fitFlagNames();
    if (!names.empty()) {
        meta->setValue("optimize/fit_flags", names);
    }
    if (!kept.empty()) {
        meta->setValue("optimize/kept", kept);
    }
    chunk->setMeta(meta);
}

// --- Triangulate points ---

void TaskTriangulatePoints::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                         const ProgressCallback& progress) {
    if (!chunk) {
        throw null_chunk();
    }
    validateParams();
    if (!chunk->hasPointCloud()) {
        throw null_point_cloud();
    }
    AlignmentParams params;
    params.method = AlignmentMethod::Sequential;
    params.filterThreshold = filterThreshold;
    params.modelThreshold = modelThreshold;
    params.angleThreshold = angleThreshold;
    params.matchLevel = matchLevel;
    params.confidence = 0.99f;
    params.minImages = minImages;
    // Every tie point cloud is read before the first one is written, so a cloud that cannot be
    // read fails the run with nothing changed.
    triangulatePoints(params, chunk, &progress);
}

// --- Refine points ---

void TaskRefinePoints::applyToFrame(const std::shared_ptr<Frame>& frame, const ProgressCallback&) {
    if (!frame) {
        throw null_frame();
    }
    if (!frame->chunk()) {
        throw null_chunk();
    }
    validateParams();
    // The refinement that would use the re-matched pairs does not exist: say so before matching
    // every pair at full resolution for nothing.
    throw std::runtime_error("Not implemented: tie point refinement is not available");
}

}  // namespace orb
