#include "tasks/orthomosaic_tasks.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/matrix.h"
#include "foundation/text_form.h"
#include "foundation/vector.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_builder.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/survey_statistics.h"
#include "tasks/editing_tasks.h"
#include "tasks/internal/product_folder.h"

namespace orb {

namespace {

// The coordinate system a parameter text names; kind none for the empty text.
CoordinateSystem orthoProjectionFromText(const std::string& text) {
    CoordinateSystem crs;
    if (!text.empty() && !crs.init(text)) {
        throw task_parameter_error("projection_geo", "not a coordinate system");
    }
    return crs;
}

// Whether the first two rows of a planar projection, the output plane's axes, span a plane: a
// matrix that a map or a client left without one (sixteen zeros) would project every point onto
// one line, and the build would end in an empty extent that says nothing of the cause.
bool spansAPlane(const Matrix4x4& m) {
    const vector3<double> u{m(0, 0), m(0, 1), m(0, 2)};
    const vector3<double> v{m(1, 0), m(1, 1), m(1, 2)};
    const vector3<double> n = u.cross(v);
    return n.x != 0 || n.y != 0 || n.z != 0;
}

// How far the last row of a planar projection may lie from (0, 0, 0, 1): the rounding of a
// matrix a script inverted or multiplied, far below what would move a point of a site in
// geocentric metres by a millimetre.
constexpr double kAffineRowTolerance = 1e-12;

// Whether a planar projection is affine, its last row (0, 0, 0, 1): the builder divides by what
// that row gives, so another row (a matrix written transposed has its shift there) bends the
// plane into a perspective whose horizon stretches the mosaic to hundreds of thousands of pixels,
// built and reported done.
bool isAffine(const Matrix4x4& m) {
    return std::fabs(m(3, 0)) <= kAffineRowTolerance && std::fabs(m(3, 1)) <= kAffineRowTolerance &&
           std::fabs(m(3, 2)) <= kAffineRowTolerance &&
           std::fabs(m(3, 3) - 1) <= kAffineRowTolerance;
}

// Fails: task_parameter_error naming "projection_planar" for a planar projection onto the mesh
// whose matrix names no plane or is not affine (the builder lays a mosaic on the DEM in the DEM's
// own system, whatever the task's projection).
void checkPlanarProjection(const TaskBuildOrthomosaic& task) {
    if (task.projectionType != 1 || task.orthoSurface != 1) {
        return;
    }
    const Matrix4x4& m = task.planarProjection;
    if (!spansAPlane(m)) {
        throw task_parameter_error("projection_planar",
                                   "no plane: its first two rows are parallel or zero");
    }
    if (!isAffine(m)) {
        throw task_parameter_error(
            "projection_planar",
            "not a plane's projection: its last row is (" + toStringRoundTrip(m(3, 0), 1) + ", " +
                toStringRoundTrip(m(3, 1), 1) + ", " + toStringRoundTrip(m(3, 2), 1) + ", " +
                toStringRoundTrip(m(3, 3), 1) +
                "), not (0, 0, 0, 1) (a matrix written transposed?)");
    }
}

// The builder's settings from the task's, as the build and the region estimate share them.
// Fails: as checkPlanarProjection.
void setBuilderProjection(const TaskBuildOrthomosaic& task, OrthomosaicBuilder& builder) {
    checkPlanarProjection(task);
    builder.settings.projectionType = task.projectionType;
    builder.settings.projectionCrs = task.projection;
    builder.settings.projectionMatrix = task.planarProjection;
    builder.settings.region = task.region;
    builder.settings.orthoSurface = task.orthoSurface;
    builder.settings.blendingMode = task.blendingMode;
}

// The frame's orthomosaic, loaded. Fails: null_frame, null_orthomosaic.
std::shared_ptr<Orthomosaic> orthomosaicOf(const std::shared_ptr<Frame>& frame) {
    if (!frame) {
        throw null_frame();
    }
    std::shared_ptr<Orthomosaic> mosaic = frame->orthomosaic();
    if (!mosaic) {
        throw null_orthomosaic();
    }
    return mosaic;
}

// resolution / downscale of a component's metadata pair; 0 when either is missing or not
// positive.
double metaResolution(const std::shared_ptr<MetaData>& meta, const char* resolutionKey,
                      const char* downscaleKey) {
    if (!meta) {
        return 0;
    }
    const double r = stringToDouble(meta->value(resolutionKey, ""));
    const int d = stringToInt(meta->value(downscaleKey, ""));
    return d > 0 && r > 0 ? r / d : 0;
}

}  // namespace

// --- Build orthomosaic ---

void TaskBuildOrthomosaic::visitParams(ParamVisitor& v) {
    v.integer("projection_type", projectionType, 0, 1);
    std::string wkt = projection.isValid() ? projection.wkt() : std::string();
    const std::string before = wkt;
    v.text("projection_geo", wkt, kMaxProjectionLength);
    if (wkt != before) {
        projection = orthoProjectionFromText(wkt);
    }
    // Written with the planar type only: a map of a coordinate system stays as peers that know no
    // plane read it.
    std::vector<double> plane(std::begin(planarProjection.m), std::end(planarProjection.m));
    v.realsWhen("projection_planar", plane, projectionType == 1);
    std::copy(plane.begin(), plane.end(), planarProjection.m);
    v.box("region", region);
    v.integer("size_type", sizeType, 0, 1);
    v.real("resolution", resolution, 0, 1e9);
    v.real("resolution_x", resolutionX, 0, 1e12);
    v.real("resolution_y", resolutionY, 0, 1e12);
    // A longer side of no pixel has no pixel size: refused, never divided by.
    v.integer("dimension", dimension, 1, kMaxDimension);
    v.integer("ortho_surface", orthoSurface, 0, 1);
    v.integer("blending_mode", blendingMode, 0, 4);
    v.integer("hole_filling_depth", holeFillingDepth, 0, kMaxHoleFillingDepth);
    v.flag("color_correction", colorCorrection);
    v.flag("north_up", northUp);
    v.flag("network_distribute", networkDistribute);
}

void TaskBuildOrthomosaic::checkParamRules() const {
    checkPlanarProjection(*this);
}

bool TaskBuildOrthomosaic::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && whyNotApplicable(chunk).empty();
}

std::string TaskBuildOrthomosaic::whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        return {};
    }
    if (chunk->alignedCameraCount() == 0) {
        return "has no aligned cameras";
    }
    return chunk->hasElevation() || chunk->hasModel() ? "" : "has neither a DEM nor a mesh";
}

void TaskBuildOrthomosaic::configureBuilder(OrthomosaicBuilder& builder) const {
    setBuilderProjection(*this, builder);
    builder.settings.sizeType = sizeType;
    builder.settings.resolution = resolution;
    builder.settings.resolutionX = resolutionX;
    builder.settings.resolutionY = resolutionY;
    builder.settings.dimension = dimension;
    builder.settings.holeFillingDepth = holeFillingDepth;
    builder.settings.colorCorrection = colorCorrection;
    builder.settings.northUp = northUp;
}

void TaskBuildOrthomosaic::applyToFrame(const std::shared_ptr<Frame>& frame,
                                        const ProgressCallback& progress) {
    validateParams();
    // A folder of its own beside the frame's archive: the orthomosaic the frame holds keeps its
    // files, and stays installed, until the new one is complete.
    const auto build = [&](const std::string& archive) {
        OrthomosaicBuilder builder;
        configureBuilder(builder);
        builder.build(frame, archive, progress);
        auto mosaic = std::make_shared<Orthomosaic>(archive);
        if (!mosaic->load(ProgressCallback())) {
            throw std::runtime_error("Can't load orthomosaic: " + archive);
        }
        return mosaic;
    };
    internal::buildAndInstall<Orthomosaic>(
        frame, "orthomosaic", "orthomosaic.zip", build,
        [&](const std::shared_ptr<Orthomosaic>& mosaic) { frame->setOrthomosaic(mosaic); });
}

double estimateOrthomosaicResolution(const TaskBuildOrthomosaic& task,
                                     const std::shared_ptr<Frame>& frame,
                                     const ProgressCallback& progress) {
    progress.setStatus("Estimating resolution...");
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const double scale = chunk->frameBase()->transform().scale();
    if (task.orthoSurface == 0) {
        const std::shared_ptr<Elevation> dem = frame->elevation();
        if (!dem) {
            throw null_elevation();
        }
        // The DEM's cells are in its own system's units already.
        const double r = metaResolution(dem->meta(), "dem/resolution", "dem/depth_downscale");
        if (r > 0) {
            return r;
        }
    } else if (task.orthoSurface == 1) {
        const std::shared_ptr<MeshModel> model = frame->model();
        if (!model) {
            throw null_model();
        }
        const double r = metaResolution(model->meta(), "model/resolution", "model/depth_downscale");
        if (r > 0) {
            return scale * r;
        }
    }
    if (const std::shared_ptr<DenseCloud> cloud = frame->denseCloud()) {
        const double r =
            metaResolution(cloud->meta(), "dense_cloud/resolution", "dense_cloud/depth_downscale");
        if (r > 0) {
            return scale * r;
        }
    }
    if (frame->pointCloud()) {
        return estimateGroundResolution(frame, progress);
    }
    return 0;
}

std::array<double, 4> estimateOrthomosaicRegion(const TaskBuildOrthomosaic& task,
                                                const std::shared_ptr<Frame>& frame,
                                                const ProgressCallback& progress) {
    OrthomosaicBuilder builder;
    setBuilderProjection(task, builder);
    progress.setStatus("Estimating region...");
    return builder.createRenderer(frame, progress);
}

// --- Reset and update orthomosaic ---

namespace {

// An edit of a frame's orthomosaic, made on a copy in a new folder beside the frame's archive
// whose files are links to the mosaic's (Orthomosaic::linkTo): the editor rewrites tiles there
// only, so the saved project on disk keeps the mosaic it names, whole, until a save commits the
// frame naming the new one (and then removes the old folder). An edit never saved changes no
// file of the project; one that fails leaves the frame's mosaic as it was.
class StagedOrthomosaicEdit {
  public:
    explicit StagedOrthomosaicEdit(const std::shared_ptr<Frame>& frame)
        : frame_(frame),
          old_(orthomosaicOf(frame)),
          folder_(internal::makeProductFolder(frame, "orthomosaic")) {
        const std::string archive = folder_->folder() + "/orthomosaic.zip";
        try {
            staged_ = old_->linkTo(archive, ProgressCallback());
        } catch (...) {
            discard();
            throw;
        }
        if (!staged_) {
            discard();
            throw std::runtime_error("Can't copy orthomosaic: " + archive);
        }
        // The editor reads the patches' polygons from the frame's shapes through the mosaic's
        // frame; the frame itself installs the copy only when the edit is done.
        staged_->setFrame(frame_);
    }
    ~StagedOrthomosaicEdit() {
        if (!installed_) {
            staged_->setFrame({});
            discard();
        }
    }
    StagedOrthomosaicEdit(const StagedOrthomosaicEdit&) = delete;
    StagedOrthomosaicEdit& operator=(const StagedOrthomosaicEdit&) = delete;

    const std::shared_ptr<Orthomosaic>& old() const { return old_; }
    const std::shared_ptr<Orthomosaic>& staged() const { return staged_; }

    // Installs the edited copy in the frame with the patches the frame's mosaic has now (the
    // user may have edited them while the tiles were rebuilt) less `applied` (those unchanged
    // since: Orthomosaic::removeAppliedPatches), then notifies kPixelsChanged.
    void install(const std::map<int, Orthomosaic::Patch>& applied) {
        const bool blocked = staged_->blockNotifications(true);
        staged_->removePatches(staged_->patchIds());
        for (const int id : old_->patchIds()) {
            if (const std::shared_ptr<Orthomosaic::Patch> patch = old_->patch(id)) {
                staged_->setPatch(id, std::make_shared<Orthomosaic::Patch>(*patch));
            }
        }
        staged_->blockNotifications(blocked);
        frame_->setOrthomosaic(staged_);
        installed_ = true;
        (void)staged_->removeAppliedPatches(applied);  // the ids; it notified its listeners
        staged_->notify(Orthomosaic::kPixelsChanged);
    }

  private:
    void discard() {
        (void)removeDirectoryTree(folder_->folder());  // what cannot be removed is reported by it
    }

    std::shared_ptr<Frame> frame_;
    std::shared_ptr<Orthomosaic> old_;
    std::unique_ptr<ProductFolderHold> folder_;
    std::shared_ptr<Orthomosaic> staged_;
    bool installed_ = false;
};

}  // namespace

void TaskResetOrthomosaic::applyToFrame(const std::shared_ptr<Frame>& frame,
                                        const ProgressCallback& progress) {
    StagedOrthomosaicEdit edit(frame);
    OrthomosaicEditor editor(edit.staged());
    editor.build(progress);
    edit.install({});
}

bool TaskUpdateOrthomosaic::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        return false;
    }
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        if (frame && frame->hasOrthomosaic()) {
            const std::shared_ptr<Orthomosaic> mosaic = frame->orthomosaic();
            if (mosaic && !mosaic->patchIds().empty()) {
                return true;
            }
        }
    }
    return false;
}

void TaskUpdateOrthomosaic::applyToFrame(const std::shared_ptr<Frame>& frame,
                                         const ProgressCallback& progress) {
    StagedOrthomosaicEdit edit(frame);
    OrthomosaicEditor editor(edit.staged());
    const std::map<int, Orthomosaic::Patch> applied = editor.applyPatches(progress);
    if (applied.empty()) {
        // No tile was rewritten (no shape layer, or no patch polygon meets a tile): the frame
        // keeps its mosaic, patches and all, and the copy goes.
        edit.old()->notify(Orthomosaic::kPixelsChanged);
        return;
    }
    // Only the patches that were applied go: a patch whose shape is missing, or one edited
    // while the tiles were rebuilt, stays for the next update.
    edit.install(applied);
}

}  // namespace orb
