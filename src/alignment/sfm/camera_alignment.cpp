/*
 * Routes a set of cameras either to incremental alignment of one block or to an installed
 * hierarchical aligner, and carries out the incremental path itself. That path loads the chunk
 * into a local CameraBlock, fixes what was aligned before, aligns and adjusts the block, and
 * writes it back. The hook is one process-wide function object behind a mutex. Fixing cameras has
 * to precede marking points, and storing comes last so that a failed alignment leaves the chunk as
 * it was.
 */
#include "alignment/sfm/camera_alignment.h"

#include <stdexcept>
#include <utility>

#include "alignment/bundle/camera_block.h"
#include "alignment/sfm/block_loading.h"
#include "alignment/sfm/block_refinement.h"
#include "alignment/sfm/block_storing.h"
#include "alignment/sfm/incremental_alignment.h"
#include "alignment/sfm/internal/block_geometry.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "foundation/progress.h"
#include "foundation/thread.h"

namespace orb {

namespace {

// A function-local static is built on first use, so the hook can be installed even while another
// library runs its static initialisers.
Mutex& alignerMutex() {
    static Mutex mutex;
    return mutex;
}

// Hold alignerMutex for as long as the returned reference is used.
HierarchicalAligner& alignerSlot() {
    static HierarchicalAligner aligner;
    return aligner;
}

// Holds what was aligned before the call: the cameras, their stations and their sensor planes.
void fixAlignedCameras(CameraBlock& block) {
    // Walks the images because an image ties a camera to its sensor plane. One camera aligned
    // before fixes the whole plane, so new cameras sharing that plane are aligned with its
    // calibration held.
    for (std::uint64_t i = 0; i < block.images.size(); ++i) {
        if (!internal::imageUsable(block, i)) {
            continue;
        }
        const BlockImage& image = block.images[i];
        BlockCamera& camera = block.cameras[image.camera];
        camera.fixed = true;
        block.stations[camera.station].fixed = true;
        BlockSensor& sensor = block.sensors[image.sensor];
        sensor.calibrationFixed = true;
        sensor.rotationFixed = true;
    }
}

// Bit 1 of a point: every observation lies in a fixed camera of a fully fixed plane.
void markFixedPoints(CameraBlock& block) {
    for (BlockPoint& point : block.points) {
        std::uint64_t begin = 0, end = 0;
        internal::observationRange(block, point, begin, end);
        // Stays true for a point without observations, which therefore gets the bit as well.
        bool allFixed = true;
        for (std::uint64_t o = begin; o < end && allFixed; ++o) {
            const std::uint64_t i = block.obs[o].image;
            if (!internal::imageValid(block, i)) {
                allFixed = false;
                break;
            }
            const BlockImage& image = block.images[i];
            const BlockSensor& sensor = block.sensors[image.sensor];
            allFixed = block.cameras[image.camera].fixed && sensor.calibrationFixed &&
                       sensor.rotationFixed;
        }
        if (allFixed) {
            point.flags |= kPointInFixedCamerasOnly;
        } else {
            point.flags &= ~kPointInFixedCamerasOnly;
        }
    }
}

}  // namespace

void setHierarchicalAligner(HierarchicalAligner aligner) {
    MutexLocker lock(alignerMutex());
    alignerSlot() = std::move(aligner);
}

bool alignCameras(const AlignmentParams& params, const std::shared_ptr<Chunk>& chunk,
                  const KeySet& keys, const ProgressCallback& callback) {
    if (!chunk) {
        throw std::invalid_argument("alignCameras: no chunk");
    }
    bool anyAligned = false;
    for (const auto& camera : chunk->camerasByKeys(keys)) {
        anyAligned = anyAligned || (camera && camera->hasTransform());
    }
    callback.setStatus(kAlignmentStatus);
    if (anyAligned || params.method == AlignmentMethod::Sequential) {
        return alignSequential(params, chunk, keys, callback);
    }
    HierarchicalAligner aligner;
    {
        // The function is copied under the lock and called after its release, so a long alignment
        // neither blocks setHierarchicalAligner nor deadlocks if the aligner calls back into this
        // file.
        MutexLocker lock(alignerMutex());
        aligner = alignerSlot();
    }
    if (!aligner) {
        throw std::runtime_error("Hierarchical alignment is not available");
    }
    return aligner(params, chunk, keys, callback);
}

bool alignSequential(const AlignmentParams& params, const std::shared_ptr<Chunk>& chunk,
                     const KeySet& keys, const ProgressCallback& callback) {
    AlignmentSettings settings;
    toAlignmentSettings(params, settings);
    CameraBlock block;
    loadFromChunk(block, chunk, keys);
    loadPoints(block, chunk);
    fixAlignedCameras(block);
    markFixedPoints(block);
    if (!align(block, settings, &callback)) {
        return false;
    }
    // Has to run before storeCameras, which writes the covariances held in the block's sensors.
    adjust(block);
    storeCameras(block, chunk);
    storePoints(block, chunk);
    return true;
}

void throwNotImplemented(const AlignmentParams&) {
    throw std::runtime_error("Not implemented");
}

}  // namespace orb
