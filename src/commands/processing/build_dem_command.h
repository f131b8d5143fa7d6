#pragma once

// "Build DEM" (type 8, job "BuildDem") and "Build Orthomosaic" (type 11, job
// "BuildOrthomosaic"): rasters of the chosen frames, written into the frame's folder of an
// ORX project. A local run of a project not saved as ORX is refused with "Please save project in
// ORX format before processing" before anything runs; a local orthomosaic then checks the photos
// of the chosen frames (photo_check.h) and stops when they are missing or changed, and every
// orthomosaic step (a batch's too) fails on them before anything is built. The dialog
// starts from the chunk's coordinate system; the network split flags come from the settings.
//
// Both are offered only for a chunk with a complete transform (translation, rotation and
// scale: georeferenced, or set by a script): without one the chunk's coordinates are the
// alignment's internal frame, in which level ground lies tilted, so neither raster would have a
// level plane to lie on. Build DEM's task asks that itself; Build Orthomosaic's task, which a
// script may run on any plane it sets, does not, so the command adds it.
//
// Threads and failures: as ProcessingCommand (processing_command.h).

#include "commands/processing/processing_command.h"
#include "tasks/elevation_tasks.h"
#include "tasks/orthomosaic_tasks.h"

namespace orb {

class Camera;

// The warning of a local raster build on a project without frame folders.
std::string saveAsOrxMessage();
// True when the chunk's current frame has an archive path; warns and gives false otherwise.
bool checkSavedAsOrx(const std::shared_ptr<Chunk>& chunk);

class CommandBuildDem : public ProcessingCommand<TaskBuildDem> {
  public:
    int type() const override { return 8; }
    void loadSettings(QSettings& settings) override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool isProcessed(const std::shared_ptr<Chunk>& chunk) const override;
    // "Source data", "Interpolation", "Point classes", "Projection", "Resolution (m/pix)",
    // "Use custom region" with the four bounds.
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;

  private:
    CommandProperty source_, interpolation_, classes_, projection_, resolution_, useRegion_;
    std::array<CommandProperty, 4> bounds_;
};

class CommandBuildOrthomosaic : public ProcessingCommand<TaskBuildOrthomosaic> {
  public:
    int type() const override { return 11; }
    // The task's test (an aligned camera, a DEM or a mesh) and a complete chunk transform.
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override;
    void loadSettings(QSettings& settings) override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The cameras whose photos a step reads: the enabled ones of the frames it works on (none
    // when its choice names no frame of the chunk).
    std::vector<std::shared_ptr<Camera>> camerasRead(const std::shared_ptr<Chunk>& chunk) const;
    // The applicability test, the photo check (photo_check.h), then the task: a step refused for
    // its photos changes nothing.
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool isProcessed(const std::shared_ptr<Chunk>& chunk) const override;
    // "Resolution (m)", "Surface", "Blending mode", "Color correction", "Projection", "Use
    // custom region" with the four bounds.
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;

  private:
    CommandProperty resolution_, surface_, blending_, correction_, projection_, useRegion_;
    std::array<CommandProperty, 4> bounds_;
};

}  // namespace orb
