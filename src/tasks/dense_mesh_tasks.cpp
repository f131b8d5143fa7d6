// The work of the dense cloud and model editing tasks: selecting and compacting dense points,
// classifying the ground, closing holes, decimating and smoothing a model. The algorithms live in
// the dense and mesh libraries; these tasks check their inputs, report status and install the
// result in the frame only once it is complete.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "dense/building/ground_classification.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_compaction.h"
#include "dense/storage/dense_cloud_selection.h"
#include "dense/storage/dense_point_selection.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "mesh/generation/mesh_decimation.h"
#include "mesh/generation/mesh_hole_closing.h"
#include "mesh/generation/mesh_smoothing.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

std::shared_ptr<Chunk> liveChunkOf(const std::shared_ptr<Frame>& frame) {
    std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    return chunk;
}

std::shared_ptr<DenseCloud> denseCloudOf(const std::shared_ptr<Frame>& frame) {
    std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    if (!cloud) {
        throw null_dense_cloud();
    }
    return cloud;
}

std::shared_ptr<MeshModel> modelOf(const std::shared_ptr<Frame>& frame) {
    std::shared_ptr<MeshModel> model = frame->model();
    if (!model) {
        throw null_model();
    }
    return model;
}

// The closing report of a task whose edit is already made: a cancel arriving now is too late to
// take back the edit, and must not report a finished task as failed.
void reportDone(const ProgressCallback& progress) {
    try {
        progress.setProgress(100);
    } catch (const aborted&) {
    }
}

// Passed to the ground classification, whose closing report of 100 comes after its edit of the
// cloud is made: a cancel arriving there would report a changed cloud as untouched. Cancels are
// honoured at every earlier report and check.
class GroundEditProgress : public ProgressCallback {
  public:
    explicit GroundEditProgress(const ProgressCallback& parent) : parent_(parent) {}
    void setProgress(double percent) const override {
        if (percent < 100) {
            parent_.setProgress(percent);
        } else {
            reportDone(parent_);
        }
    }
    void setSubrange(double from, double to) const override { parent_.setSubrange(from, to); }
    void setStatus(const char* text) const override { parent_.setStatus(text); }
    void checkAborted() const override { parent_.checkAborted(); }

  private:
    const ProgressCallback& parent_;
};

}  // namespace

// --- Select dense points ---

void TaskSelectDensePoints::applyToFrame(const std::shared_ptr<Frame>& frame,
                                         const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<DenseCloud> cloud = denseCloudOf(frame);
    DensePointSelectionRequest request;
    request.method = method;
    // The colour word is a bit pattern: only its low 24 bits carry red, green and blue.
    request.colour.colour = static_cast<std::uint32_t>(color);
    request.colour.channels = channels;
    request.colour.tolerance = tolerance;
    request.masks.cameras.insert(cameras.begin(), cameras.end());
    request.masks.softness = softness;
    // Computed whole before the cloud's selection is replaced.
    const std::shared_ptr<DenseCloudSelection> selection =
        selectDensePoints(cloud, frame.get(), request, progress);
    if (!selection) {
        throw std::runtime_error("Can't append selection");
    }
    // The last report comes before the install: a cancel there still leaves the cloud as it was.
    progress.setProgress(100);
    cloud->setSelection(selection);
}

// --- Compact dense cloud ---

void TaskCompactDenseCloud::applyToFrame(const std::shared_ptr<Frame>& frame,
                                         const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = liveChunkOf(frame);
    const std::shared_ptr<DenseCloud> cloud = denseCloudOf(frame);
    progress.setStatus("Compacting dense point cloud...");
    const std::string archive = frame->path();
    std::string parent;
    if (!archive.empty()) {
        parent = std::filesystem::path(archive).parent_path().string();
        if (parent.empty()) {
            parent = ".";  // an archive named without a folder lies in the working folder
        }
    }
    // The old cloud is only read; the frame takes the new one when it is whole.
    const std::shared_ptr<DenseCloud> compacted = compactDenseCloud(cloud, parent, progress);
    if (!compacted) {
        throw std::runtime_error("Can't write dense cloud");
    }
    progress.setProgress(100);
    frame->setDenseCloud(compacted);
}

// --- Classify ground points ---

void TaskClassifyGroundPoints::applyToFrame(const std::shared_ptr<Frame>& frame,
                                            const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = liveChunkOf(frame);
    if (!hasCompleteTransform(chunk.get())) {
        throw std::runtime_error("Unreferenced chunk");
    }
    const std::shared_ptr<DenseCloud> cloud = denseCloudOf(frame);
    progress.setStatus("Classifying dense cloud...");
    GroundClassifier classifier;
    classifier.cls_from = classFrom;
    classifier.cls_to_low = classToLow;
    classifier.cls_to_ground = classToGround;
    classifier.cell_size = cellSize;
    classifier.max_angle = maxAngle;
    classifier.max_distance = maxDistance;
    // One edit of every tile or none: a failure or a cancel leaves the cloud as it was.
    classifyGroundPoints(classifier, cloud.get(), GroundEditProgress(progress));
    reportDone(progress);
}

// --- Close holes ---

void TaskCloseHoles::applyToFrame(const std::shared_ptr<Frame>& frame, const ProgressCallback&) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<MeshModel> model = modelOf(frame);
    const std::size_t depth = model->undoDepth();
    try {
        (void)closeHoles(model.get(), level);
    } catch (...) {
        // The repair may already be applied when the filling fails: take it back, so a failed
        // run leaves the model's faces as they were.
        while (model->undoDepth() > depth) {
            if (!model->undo()) {
                break;
            }
        }
        throw;
    }
}

// --- Decimate model ---

void TaskDecimateModel::applyToFrame(const std::shared_ptr<Frame>& frame,
                                     const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    progress.setStatus("Decimating mesh...");
    const std::shared_ptr<MeshModel> model = modelOf(frame);
    const std::shared_ptr<Mesh> mesh = model->mesh();
    if (!mesh) {
        throw null_model();
    }
    // 64-bit on both sides: a count above 2^32 must not wrap into a small target.
    const std::uint64_t faces = mesh->faces.size();
    if (targetFaceCount >= faces) {
        return;
    }
    const auto start = internal::StageClock::now();
    logOut() << "decimating mesh (" << faces << " -> " << targetFaceCount << ")... " << std::flush;
    const std::shared_ptr<MeshModel> reduced = decimatedModel(*model, targetFaceCount, progress);
    logOut() << "done in " << internal::secondsSince(start) << " sec\n";
    if (reduced) {
        frame->setModel(reduced);
    }
}

// --- Smooth model ---

void TaskSmoothModel::applyToFrame(const std::shared_ptr<Frame>& frame,
                                   const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<MeshModel> model = modelOf(frame);
    progress.setStatus("Smoothing mesh...");
    (void)smoothMesh(model.get(), passes, cotangentWeights);
    model->setModified(true, 1);
}

}  // namespace orb
