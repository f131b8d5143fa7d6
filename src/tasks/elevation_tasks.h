#pragma once

// The elevation tasks: the DEM of a frame (from its tie points, dense cloud or model) and the
// contour lines of a frame's DEM, both made by the dem library's builders. Each builds its result
// beside the one the frame holds and installs it only when the build succeeded: a failed or
// cancelled run leaves the frame's DEM and contours as they were, files included.
//
// The DEM is written as an archive in a new folder "elevation" ("elevation.1", ... when taken)
// beside the frame's own archive, so the project must have been saved in the folder layout
// first. A build that fails removes that new folder and nothing else.
//
// Fails (every apply): task_parameter_error for a parameter out of its range, before anything is
// changed; null_frame; the builders' errors and `aborted` pass through.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>

#include "crs/coordinate_system.h"
#include "document/model/data_source.h"
#include "tasks/interpolation.h"
#include "tasks/task.h"

namespace orb {

class ElevationBuilder;

// The digital elevation model of a frame.
class TaskBuildDem : public TaskOf<TaskBuildDem> {
  public:
    static constexpr const char* kName = "BuildDem";
    static constexpr int kScope = FrameScope;
    // Longest coordinate system text a map may carry.
    static constexpr std::size_t kMaxProjectionLength = 1 << 16;

    // Output system; kind none: the chunk's.
    CoordinateSystem projection;
    // Minimum x, minimum y, maximum x, maximum y in the output system; empty (the default, a
    // maximum below its minimum): the extent of the source data.
    std::array<double, 4> region = {
        std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
    // Cell size; used for the model source only, 0: the source's own resolution.
    double resolution = 0;
    // Tie points, dense cloud or model ("source_data": its code in kElevationSourceCodes).
    DataSource sourceData = DataSource::DenseCloud;
    Interpolation interpolation = Interpolation::Enabled;  // "interpolation"
    float nodataValue = -32767.0f;
    bool northUp = true;
    bool networkDistribute = false;  // carried for the distributed build, not read here
    std::set<std::int32_t> classes;  // dense cloud classes; empty: all

    // Fails: also std::runtime_error "Empty frame path" for a project not saved in the folder
    // layout (nothing created), "Empty folder path" when the folder cannot be made, "Can't load
    // elevation model: <archive>" when the written archive does not read back.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // Gives a builder this task's settings, as a local build does (the distributed build's
    // first step uses it too, so both grids agree).
    void configureBuilder(ElevationBuilder& builder) const;
    // A frame, a complete chunk transform, and tie points, a dense cloud or a model.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    std::string whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

// The cell size the DEM dialog proposes for the task's source data, in the chunk's scale: the tie
// points' spacing, the dense cloud's "dense_cloud/resolution", or the model's "model/resolution"
// (else its own resolution); 0 when nothing gives one.
// Fails: null_frame, null_chunk; null_point_cloud, null_dense_cloud, null_model for a missing
// source; the loading errors of the frame.
double estimateDemResolution(const TaskBuildDem& task, const std::shared_ptr<Frame>& frame,
                             const ProgressCallback& progress);

// Contour lines of the frame's DEM, or of its orthomosaic through the chunk's raster transform.
class TaskBuildContours : public TaskOf<TaskBuildContours> {
  public:
    static constexpr const char* kName = "BuildContours";
    static constexpr int kScope = FrameScope;

    // The DEM or the orthomosaic ("source_data": its code in kContourSourceCodes).
    DataSource sourceData = DataSource::Elevation;
    // Contour values are narrowed to [minValue, maxValue] unless maxValue < minValue.
    float minValue = -1.0e10f;
    float maxValue = 1.0e10f;
    // Step between contour values: finite and above 0.
    float interval = 1.0f;
    bool simplify = false;

    // Fails: also null_elevation without a DEM; null_orthomosaic without an orthomosaic; the
    // builder's errors (ContourBuilder::build: for an orthomosaic, "Null raster transform" when
    // the chunk has none); "Null contours" when the builder gives none.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // Some frame holds a DEM (whatever the source data).
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

}  // namespace orb
