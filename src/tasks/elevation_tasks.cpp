/*
 * Builds a frame's elevation model and its contours from parameters that each task declares in one
 * visiting method. For the elevation model, the settings are copied into a builder that writes an
 * archive; the archive is loaded back and then set on the frame. Contours are built from the
 * frame's elevation or orthomosaic, so that product has to exist first. A separate function
 * estimates a resolution from the source data without building anything.
 */
#include "tasks/elevation_tasks.h"

#include <cmath>
#include <span>
#include <stdexcept>
#include <string>

#include "dem/contour_builder.h"
#include "dem/contours.h"
#include "dem/elevation.h"
#include "dem/elevation_builder.h"
#include "dem/point_spacing.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_contour_raster.h"
#include "tasks/internal/choice_param.h"
#include "tasks/internal/data_source_param.h"
#include "tasks/internal/product_folder.h"

namespace orb {

namespace {

// Used as a symmetric range, this admits each finite float and keeps out the infinities.
constexpr double kFloatLimit = std::numeric_limits<float>::max();

// The coordinate system a parameter text names; kind none for the empty text.
CoordinateSystem projectionFromText(const std::string& text) {
    CoordinateSystem crs;
    // The empty text skips init and is no error. A text that init rejects is reported under the
    // key "projection", so the caller learns which parameter was bad.
    if (!text.empty() && !crs.init(text)) {
        throw task_parameter_error("projection", "not a coordinate system");
    }
    return crs;
}

}  // namespace

// --- Build DEM ---

void TaskBuildDem::visitParams(ParamVisitor& v) {
    // The projection is kept as an object but visited as text, through a local copy. An invalid
    // one is shown as the empty text.
    std::string wkt = projection.isValid() ? projection.wkt() : std::string();
    const std::string before = wkt;
    v.text("projection", wkt, kMaxProjectionLength);
    // The object is rebuilt only if the visitor changed the text, so saving or listing leaves it
    // alone. A text that names no system throws before the assignment, and the old projection
    // stays.
    if (wkt != before) {
        projection = projectionFromText(wkt);
    }
    v.box("region", region);
    v.real("resolution", resolution, 0, 1e9);
    // The task builds from the tie points, the dense cloud or the model: the first three codes.
    internal::visitDataSource(v, "source_data", sourceData,
                              std::span(kElevationSourceCodes).first<3>());
    internal::visitChoice(v, "interpolation", interpolation, Interpolation::Extrapolated);
    v.real("nodata_value", nodataValue, -kFloatLimit, kFloatLimit);
    v.flag("north_up", northUp);
    v.flag("network_distribute", networkDistribute);
    v.classSet("classes", classes);
}

bool TaskBuildDem::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    // The null test is needed here: whyNotApplicable returns an empty reason for a null chunk too,
    // which would otherwise count as applicable.
    return chunk && whyNotApplicable(chunk).empty();
}

// An empty result means that nothing stands in the way. The first obstacle found is the one
// reported: a chunk with a frame and a model but an incomplete transform gives "is not
// referenced".
std::string TaskBuildDem::whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        return {};
    }
    if (chunk->frameCount() == 0) {
        return "has no frames";
    }
    if (!chunk->hasPointCloud() && !chunk->hasDenseCloud() && !chunk->hasModel()) {
        return "has no tie points, dense cloud or mesh";
    }
    return hasCompleteTransform(chunk.get()) ? "" : "is not referenced";
}

void TaskBuildDem::configureBuilder(ElevationBuilder& builder) const {
    builder.settings.sourceData = sourceData;
    builder.settings.classes = classes;
    builder.settings.nodataValue = nodataValue;
    // One choice drives two switches. Disabled crops and leaves holes, Extrapolated fills holes
    // without cropping, and any other value does both, cropping and filling.
    builder.settings.cropToCoverage = interpolation != Interpolation::Extrapolated;
    builder.settings.fillHoles = interpolation != Interpolation::Disabled;
    builder.settings.northUp = northUp;
    builder.settings.projection = projection;
    builder.settings.requestedResolution = resolution;
    // The box holds the lower corner in its first two numbers and the upper corner in the last
    // two: {0, 10, 50, 80} runs from (0, 10) to (50, 80).
    builder.settings.regionMin = {region[0], region[1]};
    builder.settings.regionMax = {region[2], region[3]};
}

void TaskBuildDem::applyToFrame(const std::shared_ptr<Frame>& frame,
                                const ProgressCallback& progress) {
    // Members can be set directly without passing through loadParams, so they are checked again
    // before any work starts.
    validateParams();
    // A folder of its own beside the frame's archive: the DEM the frame holds keeps its files
    // until the new one is installed.
    const auto build = [&](const std::string& archive) {
        ElevationBuilder builder;
        configureBuilder(builder);
        progress.setStatus("Generating DEM...");
        builder.build(frame, archive, progress);
        auto dem = std::make_shared<Elevation>(archive);
        // Reading the archive back proves it usable before it is returned for installing. The load
        // gets an empty callback, so it does not report on the caller's progress.
        if (!dem->load(ProgressCallback())) {
            throw std::runtime_error("Can't load elevation model: " + archive);
        }
        return dem;
    };
    internal::buildAndInstall<Elevation>(
        frame, "elevation", "elevation.zip", build,
        [&](const std::shared_ptr<Elevation>& dem) { frame->setElevation(dem); });
}

// Returns the spacing of the selected source multiplied by the scale of the chunk's transform: a
// spacing of 0.5 at a scale of 4 gives 2. A result of 0 means that no spacing was found. A missing
// frame, chunk or source product throws.
double estimateDemResolution(const TaskBuildDem& task, const std::shared_ptr<Frame>& frame,
                             const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    double resolution = 0;
    switch (task.sourceData) {
        case DataSource::TiePoints: {
            const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
            if (!cloud) {
                throw null_point_cloud();
            }
            resolution = estimatePointCloudResolution(cloud, progress);
            break;
        }
        case DataSource::DenseCloud: {
            const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
            if (!cloud) {
                throw null_dense_cloud();
            }
            const std::shared_ptr<MetaData> meta = cloud->meta();
            // For a dense cloud only the stored value is used; without it the estimate stays 0.
            if (meta && meta->contains("dense_cloud/resolution")) {
                resolution = stringToDouble(meta->value("dense_cloud/resolution", ""));
            }
            break;
        }
        case DataSource::Model: {
            const std::shared_ptr<MeshModel> model = frame->model();
            if (!model) {
                throw null_model();
            }
            const std::shared_ptr<MetaData> meta = model->meta();
            if (meta && meta->contains("model/resolution")) {
                resolution = stringToDouble(meta->value("model/resolution", ""));
            }
            // Zero marks a value that is absent or was stored as zero; only then is the spacing
            // worked out from the mesh itself.
            if (resolution == 0) {
                resolution = model->resolution(progress);
            }
            break;
        }
        // Other sources have no estimate here, so the result is 0.
        default:
            break;
    }
    return resolution * chunk->frameBase()->transform().scale();
}

// --- Build contours ---

void TaskBuildContours::visitParams(ParamVisitor& v) {
    internal::visitDataSource(v, "source_data", sourceData, kContourSourceCodes);
    v.real("min_value", minValue, -kFloatLimit, kFloatLimit);
    v.real("max_value", maxValue, -kFloatLimit, kFloatLimit);
    // Zero, negative or NaN steps would give no levels or endless ones.
    v.real("interval", interval, std::numeric_limits<float>::min(), kFloatLimit);
    v.flag("simplify", simplify);
}

bool TaskBuildContours::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasElevation();
}

void TaskBuildContours::applyToFrame(const std::shared_ptr<Frame>& frame,
                                     const ProgressCallback& progress) {
    progress.setStatus("Generating contours...");
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    ContourBuilder builder;
    builder.setRange(minValue, maxValue);
    builder.setInterval(interval);
    builder.setSimplify(simplify ? 1 : 0);
    // The builder gets the one source that was selected, and a missing product throws its own
    // error before any building starts.
    if (sourceData == DataSource::Elevation) {
        const std::shared_ptr<Elevation> dem = frame->elevation();
        if (!dem) {
            throw null_elevation();
        }
        builder.setElevation(dem);
    } else if (sourceData == DataSource::Orthomosaic) {
        const std::shared_ptr<Orthomosaic> orthomosaic = frame->orthomosaic();
        if (!orthomosaic) {
            throw null_orthomosaic();
        }
        // The orthomosaic is wrapped in an adapter that the builder takes as its raster; the
        // elevation above is passed as it is.
        builder.setOrthomosaic(std::make_shared<OrthomosaicContourRaster>(orthomosaic));
    }
    builder.build(progress);
    const std::shared_ptr<Contours> contours = builder.result();
    // Checked before the frame is touched, so a build without a result leaves the frame's earlier
    // contours in place.
    if (!contours) {
        throw std::runtime_error("Null contours");
    }
    frame->setContours(contours);
}

}  // namespace orb
