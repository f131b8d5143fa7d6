#pragma once

// The orthomosaic of a frame: its photos rectified onto the frame's DEM (or its mesh, where the
// builder supports it) and blended into one georeferenced raster by the ortho library's builder.
// The mosaic is written as an archive in a new folder "orthomosaic" ("orthomosaic.1", ... when
// taken) beside the frame's own archive and installed only when it was built and reads back:
// a failed or cancelled run removes that new folder and leaves the frame's orthomosaic, files
// included, as it was. So the project must have been saved in the folder layout first.
//
// Fails (apply): task_parameter_error for a parameter out of its range, or for a planar projection
// onto the mesh whose matrix names no plane or is not affine, its last row other than
// (0, 0, 0, 1) ("projection_planar"), before anything is made; loading a map refuses such a
// projection too; null_frame; the builder's errors and `aborted` pass through.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include "crs/coordinate_system.h"
#include "foundation/matrix.h"
#include "tasks/task.h"

namespace orb {

class OrthomosaicBuilder;

class TaskBuildOrthomosaic : public TaskOf<TaskBuildOrthomosaic> {
  public:
    static constexpr const char* kName = "BuildOrthomosaic";
    static constexpr int kScope = FrameScope;
    // Longest coordinate system text a map may carry.
    static constexpr std::size_t kMaxProjectionLength = 1 << 16;
    // Largest side a map may ask for: the most tile columns a mosaic walks (4096) of 4096 pixels.
    static constexpr std::int32_t kMaxDimension = 1 << 24;
    // Levels whose holes may be filled; a mosaic has fewer levels than this.
    static constexpr std::int32_t kMaxHoleFillingDepth = 32;

    std::int32_t projectionType = 0;  // 0: in `projection`; 1: on `planarProjection`
    CoordinateSystem projection;      // output system; kind none: the chunk's
    // World point to output plane for projection type 1, row-major; a map carries it as
    // "projection_planar" (16 finite numbers), written with projection type 1 only.
    Matrix4x4 planarProjection;
    // Minimum x, minimum y, maximum x, maximum y in the output system; empty (the default): the
    // extent of the surface.
    std::array<double, 4> region = {
        std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
    std::int32_t sizeType = 0;      // 0: pixel size given; 1: longer side in pixels given
    double resolution = 0;          // ground pixel size in metres; 0: estimated
    double resolutionX = 0;         // pixel size in output units, used when both are set
    double resolutionY = 0;         //
    std::int32_t dimension = 4096;  // longer side in pixels (size type 1), at least 1
    std::int32_t orthoSurface = 1;  // 0: the DEM; 1: the mesh
    std::int32_t blendingMode = 3;  // 0 average, 1 min, 2 max, 3 mosaic, 4 disabled
    std::int32_t holeFillingDepth = 6;
    bool colorCorrection = false;
    bool northUp = true;
    bool networkDistribute = false;  // carried for the distributed build, not read here

    // Fails: also std::runtime_error "Empty frame path" for a project not saved in the folder
    // layout (nothing created), "Empty folder path" when the folder cannot be made, "Can't load
    // orthomosaic: <archive>" when the written archive does not read back.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // Gives a builder this task's settings, as a local build does (the distributed build's
    // first step uses it too, so both grids agree).
    void configureBuilder(OrthomosaicBuilder& builder) const;
    // A chunk with aligned cameras and a DEM or a mesh.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    std::string whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

  protected:
    // A planar projection onto the mesh names a plane and is affine.
    void checkParamRules() const override;
};

// The ground pixel size the orthomosaic dialog proposes for the task's surface: the DEM's or
// the mesh's own resolution over its depth downscale (the mesh's and dense cloud's in the
// chunk's scale), else the dense cloud's, else the photos' mean ground resolution over the tie
// points; 0 when nothing gives one.
// Fails: null_frame, null_chunk; null_elevation or null_model without the chosen surface; the
// loading errors of the frame.
double estimateOrthomosaicResolution(const TaskBuildOrthomosaic& task,
                                     const std::shared_ptr<Frame>& frame,
                                     const ProgressCallback& progress);

// The extent of the task's surface in the output system (minimum x, minimum y, maximum x,
// maximum y). Fails: null_frame, null_chunk; "Empty region"; the surface's errors.
std::array<double, 4> estimateOrthomosaicRegion(const TaskBuildOrthomosaic& task,
                                                const std::shared_ptr<Frame>& frame,
                                                const ProgressCallback& progress);

}  // namespace orb
