#pragma once

// The two camera import commands. CommandImportCameras is the menu's: its dialog (through the
// dialog seam) chooses the file, its format and, for BINGO, the distortion grids, and the import
// runs locally. CommandBatchImportCameras is the batch job "ImportCameras": the import, then the
// matching and the triangulation of the tie points, over the network as three records.
//
// Formats (TaskImportCameras::format) and the file filter that stands for each: 0 "Kestrin XML
// (*.xml)", 1 "BINGO (*.dat)", 2 "Bundler (*.out)", 3 "VisionMap Detailed Report (*.txt)",
// 4 "Realviz RZML (*.rzml)", 5 "BAL (*.txt)" (debug mode only). The format chosen last is kept
// under the setting kFormatImportCameras (import_settings.h).
//
// Products: the task parses the file whole before the chunk changes and only then removes the
// depth maps, dense cloud and model built on the old poses. The interactive command asks first
// when the chunk holds any of them ("Cancel" keeps everything); the batch command never removes
// them itself, so a file that cannot be read leaves the chunk as it was.
//
// Threads: configureChunk, properties and applyProperties on the interface thread; processChunk
// on the job thread. Fails: processChunk throws "Operation not applicable" for a chunk without
// cameras and passes the tasks' errors on ("Can't import file: <path>"); the steps done before
// a failure keep their results.

#include <QString>
#include <QStringList>
#include <memory>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_property.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/camera_import_task.h"

namespace orb {

// The file filters in the order the file dialog lists them (BAL last, only in debug mode).
QStringList cameraImportFilters(bool debugMode);
// The format of a filter text; `fallback` for a text that is none of them.
int cameraImportFormat(const QString& filter, int fallback);
// The filter text of a format (above 5: the XML file's).
QString cameraImportFilter(int format);

class CommandImportCameras : public AbstractCommand {
  public:
    // The chunk holds a camera.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return 43; }
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &importTask; }
    // Reads the remembered format, runs the dialog (which sets `importTask.path`, `format` and
    // `gridPaths`), asks before products would go, writes the format. False: not applicable,
    // the dialog cancelled, no path, or the question not answered Yes.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;

    TaskImportCameras importTask;
};

class CommandBatchImportCameras : public AbstractCommand {
  public:
    CommandBatchImportCameras();

    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return 6; }
    int scope() const override { return ChunkCommand; }
    std::string name() const override { return TaskImportCameras::kName; }
    // Import over 0-10 %, matching of every frame over 10-90 %, triangulation over 90-100 %.
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // "ImportCameras" (the chunks), "MatchPhotos" (every frame of them, also none),
    // "TriangulatePoints" (the chunks), in this order.
    bool createChunkTasks(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    // The matching settings the batch editor does not show, through the matching loader
    // (commands/processing/processing_settings.h): the trees, the neighbour checks, the
    // neighbours of preselection and the network split; the blob threshold back to 0.
    void loadSettings(QSettings& settings) override;
    // The three tasks' parameters in one map (their keys do not overlap).
    void parameters(ParamMap& params, const PathRoot& root = {}) const override;
    // Each task takes its keys from the map; all three or none change.
    void setParameters(const ParamMap& params, const PathRoot& root = {}) override;
    // "Path" and the group "Image Matching" (Accuracy, Preselect image pairs, Key point limit,
    // Tie point limit, Constrain features by mask).
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    // Never from the interface: a batch job only.
    bool configureChunk(const std::shared_ptr<Chunk>&) override { return false; }

    TaskImportCameras importTask;
    TaskMatchPhotos matchTask;
    TaskTriangulatePoints triangulateTask;

  private:
    CommandProperty matchingGroup_;
    CommandProperty pathProperty_;
    CommandProperty accuracyProperty_;
    CommandProperty preselectionProperty_;
    CommandProperty maskProperty_;
    CommandProperty keypointProperty_;
    CommandProperty tiepointProperty_;
};

}  // namespace orb
