#pragma once

// The export commands of one chunk's data, each writing one file: Export Cameras (type 22, job
// "ExportCameras", TaskExportCameras), Export Contours (type 23, job "ExportContours", local only,
// TaskExportContours), Export Markers (type 27, local only, no task: the cameras XML writer on the
// calling thread), Export Shapes (type 40, job "ExportShapes", local only, TaskExportShapes) and
// Export Matches (type 29, job "ExportMatches", a frame task: one set of files per frame).
//
// Cameras: the file first (folder key "export"), its filter choosing the format, which
// kFormatExportCameras (export_settings.h) remembers at once: ten formats, and "BAL (*.txt)" last
// while kDebugMode (commands/processing/processing_settings.h) is on, never among the batch
// editor's choices; Bundler asks then ("Warning! Bundler file format ..."), since it loses the
// calibration matrix, and on a georeferenced chunk says first in which system the file is
// written; CHAN shows its orders; formats 3 to 9 on a georeferenced chunk ask the output system
// (the chunk's preselected), the others keep none: Bundler and BAL, files of bundle adjusters,
// hold a metric local frame (the task's east-north-up metres at the chunk's origin), since a
// Bundler file in degrees or in a map grid's large numbers would read back nowhere. Matches: a
// camera whose sensor has no pixel size or focal length stops the export with the warning before
// anything is asked; then the file, its filter choosing the format, and the options, whose
// acceptance writes the settings of export_settings.h; their precision opens on the one
// remembered, else on what a hundredth of the sensors' pixel in millimetres needs
// (imageMeasurementPrecision, tasks/export/coordinate_precision.h, at least the task's 3), and is
// remembered once the user chose one: a precision typed is kept, one offered is not. Markers: a
// file that cannot be written (the writer's failure or the stream's) is a failure ("Can't export
// markers"), never a success; its path is a file-name template of the chunk, as the cameras'
// ("{chunklabel}"). Shapes: the groups chosen are the task's parameter, so a batch job
// exports what the dialog chose; an export with no group, a Shapefile with no kind chosen and a
// file of none of the three formats are refused once the dialogs are done, before anything is
// written (the contours alike).
//
// Shapes, contours and markers ask their file first (export_command.h), before any option
// dialog: the shapes and contours kShapeFileFilters with none preselected (folder key "export"),
// the extension of the file chosen picking the writer and, for a Shapefile, the options the
// dialog then offers; the markers kMarkerFileFilter, preselected, under no folder key of their
// own.
//
// Threads: as ExportCommand; Export Markers writes on the calling thread.
// Fails: as ExportCommand and the tasks.

#include <string>
#include <vector>

#include "commands/export/export_command.h"
#include "commands/export/export_properties.h"
#include "tasks/export/camera_export_task.h"
#include "tasks/export/contour_export_task.h"
#include "tasks/export/match_export_task.h"
#include "tasks/export/shapes_export_task.h"

namespace orb {

// The shapes' and contours' file formats as their save dialog lists them; the extension of the
// file chosen picks the writer.
inline constexpr const char* kShapeFileFilters =
    "Shape Files (*.shp);;KML files (*.kml);;DXF files (*.dxf)";
// The markers' one format, preselected.
inline constexpr const char* kMarkerFileFilter = "Kestrin XML (*.xml)";

class CommandExportCameras : public TaskExportCommand<TaskExportCameras> {
  public:
    static constexpr int kType = 22;
    static constexpr const char* kBundlerQuestion =
        "Warning! Bundler file format doesn't support saving full calibration matrix. Some data "
        "will be lost. Are you sure you want to continue?";
    // What the Bundler question of a georeferenced chunk says first: the system the file holds.
    static constexpr const char* kBundlerLocalFrame =
        "The cameras and tie points are written in local coordinates: metres east and north of "
        "the chunk's origin and up from the ellipsoid beneath it, which Bundler readers and "
        "Import Cameras take back.";
    CommandExportCameras() : TaskExportCommand(kType) {}
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    // Some camera of the chunk is aligned.
    bool applicable(const std::shared_ptr<Chunk>& chunk) const override;

  protected:
    void readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    void writeSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    // The format of the filter (remembered at once), the Bundler question, and the output system
    // of the formats that carry world coordinates ("Select Projection", the chunk's preset).
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;

  private:
    // The save dialog's formats: kCameraFormats' ten, then BAL in debug mode.
    std::vector<FormatFilter> offeredFormats() const;

    PropertyList props_;
    bool debugMode_ = false;  // kDebugMode as readSettings found it
};

class CommandExportContours : public TaskExportCommand<TaskExportContours> {
  public:
    static constexpr int kType = 23;
    CommandExportContours() : TaskExportCommand(kType) {}
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }

  protected:
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;
    void checkConfiguration(const std::shared_ptr<Chunk>& chunk) override;

  private:
    PropertyList props_;
};

class CommandExportMarkers : public ExportCommand {
  public:
    static constexpr int kType = 27;
    // Why a run on a chunk without markers fails.
    static constexpr const char* kNoMarkers = "Nothing to export: the chunk has no markers";
    CommandExportMarkers() : ExportCommand(kType) {}
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    // The chunk holds markers.
    bool applicable(const std::shared_ptr<Chunk>& chunk) const override;
    // Writes the file on the calling thread; false after showing "Can't export markers".
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The same write where a batch runs the job. Fails: null_chunk; std::runtime_error kNoMarkers
    // for a chunk without markers (a file of none is no export), "Can't export markers";
    // task_parameter_error for a path outside its folder or the network root.
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;

    std::string path;  // the output file (UTF-8), a file-name template of the chunk

  protected:
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;
    void checkConfiguration(const std::shared_ptr<Chunk>& chunk) override;
    // The file its path names for each chunk (chunkOutputPath, tasks/output_paths.h).
    std::vector<PlannedOutput> plannedOutputs(
        const std::vector<std::shared_ptr<Chunk>>& chunks) override;
};

class CommandExportMatches : public TaskExportCommand<TaskExportMatches> {
  public:
    static constexpr int kType = 29;
    static constexpr const char* kCalibrationWarning =
        "Pixel size and/or focal length are undefined for some cameras. Please enter correct "
        "values in the Camera Calibration dialog before export.";
    CommandExportMatches() : TaskExportCommand(kType) {}
    // The current frame holds tie points.
    bool applicable(const std::shared_ptr<Chunk>& chunk) const override;
    // No camera's sensor has a pixel size or focal length of exactly 0.
    static bool checkCalibration(const Chunk& chunk);

  protected:
    // The calibration warning, before anything is asked.
    std::string refusal(const std::shared_ptr<Chunk>& chunk) const override;
    void readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    void writeSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;
    // The measurement file and its BINGO companions, each numbered per frame.
    std::vector<std::string*> outputPaths(AbstractTask& task) const override;

  private:
    bool precisionStored_ = false;  // the store holds a precision the user chose
    int offeredPrecision_ = 0;      // the precision the dialog opened on
};

class CommandExportShapes : public TaskExportCommand<TaskExportShapes> {
  public:
    static constexpr int kType = 40;
    CommandExportShapes() : TaskExportCommand(kType) {}
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }

  protected:
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;
    void checkConfiguration(const std::shared_ptr<Chunk>& chunk) override;

  private:
    PropertyList props_;
};

}  // namespace orb
