#pragma once

// The two camera import commands. CommandImportCameras is the menu's: it asks for the file and
// its format and, for BINGO, for the distortion grids, and the import runs locally.
// CommandBatchImportCameras is the batch job "ImportCameras": the import, then the matching and
// the triangulation of the tie points, over the network as three records.
//
// Formats (TaskImportCameras::format) and the file filter that stands for each: 0 "Kestrin XML
// (*.xml)", 1 "BINGO (*.dat)", 2 "Bundler (*.out)", 3 "VisionMap Detailed Report (*.txt)",
// 4 "Realviz RZML (*.rzml)", 5 "BAL (*.txt)" (debug mode only). The format chosen last is kept
// under the setting kFormatImportCameras (import_settings.h).
//
// The interactive configuration, in its order: the remembered format; the open-file dialog
// (through the dialog seam, stage ChooseFile: empty caption and folder key, `filters`, with
// `selectedFilter` preselected, the filter of the remembered format, and set to the one the user
// left chosen); a cancel ends here with nothing written; the format of the chosen filter (a text
// that is none of them keeps the format), written back to the setting; for BINGO the distortion
// grids (stage ChooseGrids: "Open Distortion Grids", filter kDistortionGridFilter, appended to
// `importTask.gridPaths`; a cancel imports without grids); the question about the products.
//
// Products: the task parses the file whole before the chunk changes and only then removes what
// was built on the old poses: the tie points lose the cameras that saw them (a Bundler file
// brings its own in their place; a BAL file keeps the poses it finds, and the tie points), and
// the depth maps, dense cloud and model go. The interactive command asks first when the chunk
// holds any of them, naming those it holds ("Importing cameras removes the tie points and model
// of the chunk. Continue?", for a Bundler file saying that its tie points take their place;
// "Cancel" keeps everything); the batch command never removes them itself, so a file that cannot
// be read leaves the chunk as it was.
//
// Threads: configureChunk, properties and applyProperties on the interface thread; processChunk
// on the job thread. Fails: processChunk throws "Operation not applicable" for a chunk without
// cameras and passes the tasks' errors on ("Can't import file: <path>"); the steps done before
// a failure keep their results.

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_property.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/camera_import_task.h"

namespace orb {

// The file filters in the order the file dialog lists them (BAL last, only in debug mode).
QStringList cameraImportFilters(bool debugMode);
// The filter of the distortion grid files of a BINGO import.
inline constexpr const char* kDistortionGridFilter = "Z/I Deformation Grid (*.dat)";
// The format of a filter text; `fallback` for a text that is none of them.
int cameraImportFormat(const QString& filter, int fallback);
// The filter text of a format (above 5: the XML file's).
QString cameraImportFilter(int format);

class CommandImportCameras : public AbstractCommand {
  public:
    // Which choice the dialog seam is asked for.
    enum Stage : int { ChooseFile = 0, ChooseGrids = 1 };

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
    // As above. False: not applicable, the file dialog cancelled, or the question not answered
    // Yes.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;

    int stage() const { return stage_; }

    TaskImportCameras importTask;
    QStringList filters;     // stage ChooseFile: the filters offered, in their order
    QString selectedFilter;  // stage ChooseFile: preselected, then the one left chosen

  private:
    int stage_ = ChooseFile;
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
    // The import, then the matching and the triangulation: the job's parameters are those of
    // all three in one map (their keys do not overlap).
    using AbstractCommand::task;
    AbstractTask* task() override { return &importTask; }
    std::vector<AbstractTask*> followingTasks() override { return {&matchTask, &triangulateTask}; }
    // Import over 0-10 %, matching of every frame over 10-90 %, triangulation over 90-100 %.
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // "ImportCameras" (the chunks), "MatchPhotos" (every frame of them, also none),
    // "TriangulatePoints" (the chunks), in this order: one step, the later two carrying it on
    // (NetworkTask::continuesStep), so that a failed matching leaves the project as it was.
    bool createChunkTasks(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    // The matching settings the batch editor does not show, through the matching loader
    // (commands/processing/processing_settings.h): the trees, the neighbour checks, the
    // neighbours of preselection and the network split; the blob threshold back to 0.
    void loadSettings(QSettings& settings) override;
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
