#pragma once

// What the export commands share: the frames an export runs on, the naming of one file per frame,
// the walk over the frames with its progress slices, the network records of one export, and the
// order of an interactive configuration.
//
// Configuration (configureChunk, on the interface thread), in this order:
//   1. applicable(): false ends it silently (the menu entries are greyed out by the same test);
//   2. refusal(): a reason the export cannot run on this chunk (an uncalibrated camera for the
//      matches, a KMZ of local coordinates), shown, nothing asked or written;
//   3. readSettings(): the remembered options into the task;
//   4. the output, when the command asks for it first (ExportOutput::beforeOptions: a file whose
//      filter chooses the format): the file dialog through the command choosers
//      (commands/processing/command_choosers.h: the program's dialogs, remembering the folder of
//      `folderKey`), then takeOutput() with the place and the filter left chosen: the steps that
//      depend on the chosen file (the format of the filter, that format's remembered options), so
//      that the option dialog opens on the format the user chose, not the one remembered before;
//   5. the option dialog through the dialog seam (abstract_command.h; the export dialog layer);
//   6. the output, when it comes after the options: the task's check of the options (a refused
//      entry remembers and asks nothing), writeSettings() (a cancelled file dialog keeps the
//      options it followed), then the file or folder dialog and takeOutput();
//   7. checkConfiguration(), then writeSettings().
// A cancelled dialog ends the configuration without a message; a refused entry is shown and ends
// it before any file is written. The batch, network and script roads never configure: they run
// the task's parameters as they are.
//
// Frames. An export command keeps the dialog's frame positions in `frameIndices` (0-based places
// in the chunk's frame list); an empty set means every frame. A set that names frames of which
// none exists is refused ("No frame to export"), never widened to every frame. With
// `wholeWorkspace` (the commands whose dialog offers "Entire workspace") the same positions are
// taken in every chunk of the document.
//
// One file per frame. When an export writes two or more frames of one chunk, every output path
// that does not already tell the frames apart (has no "{frame" field) gets the frame's number
// (its place in the chunk plus 1) before its extension: "/out/model.obj" for the frames at places
// 0 and 2 writes "/out/model1.obj" and "/out/model3.obj". The local run and the network records
// name the files alike: over the network each frame gets a record of its own with its own paths,
// so no two frames ever write one file.
//
// Files apart. Before a run writes or sends anything, every template that names a file is
// expanded for every chunk, frame and camera the run will write, as the run itself names them
// (plannedOutputs: the tasks' frameOutputs and chunkOutputs, the frame numbers above), and the run
// is refused when two of them name one file (AbstractCommand::checkChunkOutputs, the one check
// of every road: a run on one chunk, an "Entire workspace" export, a batch job, the network
// records of either): else the second chunk's files would replace the first's. Templates are
// never judged by their text: "{chunklabel}" is needed only where the names would meet
// ("model.obj" for two chunks, "m{chunklabel:_>2}.obj" for the chunks "b" and "_b", which both
// give "m_b.obj"), and "{filename}.tif" for two chunks of different photos runs. Every export
// expands "{chunklabel}" in its templates (the chunk's label, made a plain name:
// document/model/file_templates.h).
//
// Checks. After the dialog the task's parameters are checked as the task checks them when it runs
// (ranges, finite values: a NaN pixel size is refused), so a refused entry is shown before any
// file is asked for or written. Paths of batch jobs and network records are confined by the
// tasks' own parameter loading (PathRoot).
//
// Threads: configureChunk on the interface thread, processChunk on the job thread; a command is
// used by one thread at a time. Fails: processChunk throws the tasks' errors and "No frame to
// export"; configureChunk shows a refusal or a refused parameter through the dialog seam and
// returns false.

#include <QSettings>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "formats/raster_export/raster_format.h"
#include "foundation/progress.h"
#include "tasks/task.h"

namespace orb {

class Chunk;
class CoordinateSystem;
class Frame;

// Thrown by a configuration step when the user declined a question: the run ends without an
// error shown.
class export_declined : public std::runtime_error {
  public:
    export_declined() : std::runtime_error("Export declined") {}
};

// The frames of `chunk` at `positions` (every frame when empty), in frame-list order, loaded.
// Fails: std::runtime_error "No frame to export" when positions are given and none exists.
std::vector<std::shared_ptr<Frame>> exportFrames(const std::shared_ptr<Chunk>& chunk,
                                                 const std::set<std::uint64_t>& positions);

// `path` with `number` put before the extension of its file name: the folder is everything up
// to the last "/" (backslashes read as "/"), the extension the file name's part from its last ".".
// A path that already holds a "{frame" field is returned unchanged.
std::string numberedFramePath(const std::string& path, std::size_t number);

// Calls `step` for each frame with the progress slice [i 100 / n, (i + 1) 100 / n], reporting
// the end of each slice.
void forEachExportFrame(const std::vector<std::shared_ptr<Frame>>& frames,
                        const ProgressCallback& progress,
                        const std::function<void(std::size_t, const std::shared_ptr<Frame>&,
                                                 const ProgressCallback&)>& step);

// Why a KMZ, whose coordinates are geographic (WGS 84), cannot be made of data in `system`
// (`what` names the data: "orthomosaic", "DEM"): a system that is neither geographic nor
// projected has no place on the globe, and a datum without a way to WGS 84 cannot get there.
// Empty when it can.
std::string kmzRefusal(const CoordinateSystem& system, const std::string& what);

// An int setting of a key outside "main/" (those are declared: export_settings.h); `fallback`
// when absent or not a number.
int settingInt(QSettings& settings, const QString& key, int fallback);

// Where an export's files go, as its file or folder dialog asks for it (an empty caption).
struct ExportOutput {
    enum Kind { None, File, Folder };
    Kind kind = None;
    std::string filters;         // File: the dialog's filters, joined with ";;"
    std::string selectedFilter;  // File: the one preselected; empty: none
    std::string folderKey;       // the remembered folder's key ("export"; empty: the default one)
    bool beforeOptions = false;  // asked before the option dialog, else after it

    // A file of `filters`, `selected` preselected, its folder remembered under `key`.
    static ExportOutput file(std::string filters, std::string selected, std::string key,
                             bool beforeOptions = false) {
        ExportOutput out;
        out.kind = File;
        out.filters = std::move(filters);
        out.selectedFilter = std::move(selected);
        out.folderKey = std::move(key);
        out.beforeOptions = beforeOptions;
        return out;
    }
    // A folder, remembered under `key`, asked after the options.
    static ExportOutput folder(std::string key) {
        ExportOutput out;
        out.kind = Folder;
        out.folderKey = std::move(key);
        return out;
    }
};

// The base of every export command: frame choice, the configuration order and the walk.
class ExportCommand : public AbstractCommand {
  public:
    explicit ExportCommand(int type) : type_(type) {}

    int type() const override { return type_; }
    int scope() const override { return ChunkCommand; }
    std::set<std::uint64_t> framePositions() const override { return frameIndices; }

    // The configuration in the order the header gives. False when not applicable (silently),
    // cancelled (silently), or refused (shown).
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;

    // Whether the command can run on the chunk (the menu entries' test).
    virtual bool applicable(const std::shared_ptr<Chunk>& chunk) const = 0;
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return applicable(chunk);
    }

    // The files of a run over `chunks` (see "Files apart"): a frame task's on each frame the run
    // exports there (frameIndices; a chunk without one of them is left out), each frame's copy
    // numbered as the run numbers it; a chunk task's on each chunk.
    std::vector<PlannedOutput> plannedOutputs(
        const std::vector<std::shared_ptr<Chunk>>& chunks) override;

    std::set<std::uint64_t> frameIndices;  // frame positions chosen in the dialog; empty: all
    bool wholeWorkspace = false;           // every chunk of the document (where offered)

  protected:
    // Why the export cannot run on the chunk although it applies (shown before anything is
    // asked); empty when it can. Base: empty.
    virtual std::string refusal(const std::shared_ptr<Chunk>& chunk) const;
    // Settings before the dialog and after its acceptance. Base: none.
    virtual void readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk);
    virtual void writeSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk);
    // The output question of this run, as the state so far decides it (after readSettings; for
    // an output asked after the options, after the option dialog too). Base: none.
    virtual ExportOutput output(const std::shared_ptr<Chunk>& chunk) const;
    // The answer: `place` (not empty) and the filter left chosen (File). Runs the steps that
    // follow the file dialog. False ends the configuration silently (after saying why, where the
    // command does); throws what it refuses (shown), export_declined after a declined question.
    // Base: nothing, true.
    virtual bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                            const std::string& place, const std::string& filter);
    // Checks after the dialog (the task's parameters, the command's own rules); throws what it
    // refuses (shown), or export_declined after a question the user declined (not shown).
    // Base: the task's validateParams.
    virtual void checkConfiguration(const std::shared_ptr<Chunk>& chunk);

    // The frames one run exports, chunk by chunk: the chunk's own, or with wholeWorkspace those
    // of every chunk of its document, after checkChunkOutputs over those chunks. Fails:
    // null_chunk, null_document, "No frame to export", and task_parameter_error for files that
    // would fall onto each other.
    std::vector<std::vector<std::shared_ptr<Frame>>> framesByChunk(
        const std::shared_ptr<Chunk>& chunk) const;
    // The frames the run exports in each of `chunks` at frameIndices (every frame when empty); a
    // chunk with none of those positions is left out. Fails: loading errors.
    std::vector<std::vector<std::shared_ptr<Frame>>> framesOfChunks(
        const std::vector<std::shared_ptr<Chunk>>& chunks) const;
    // The output path fields of `task` that name one file per frame; base: none.
    virtual std::vector<std::string*> outputPaths(AbstractTask& task) const;

    // One frame of a run and the copy of the export's task that writes it.
    struct FrameRun {
        std::shared_ptr<Frame> frame;
        std::unique_ptr<AbstractTask> task;
    };
    // A copy (`copyOf`) for each frame of `byChunk`, its outputPaths numbered where its chunk
    // exports several frames (numberedFramePath), as the local run and the network records
    // name them alike.
    std::vector<FrameRun> frameRuns(
        const std::vector<std::vector<std::shared_ptr<Frame>>>& byChunk,
        const std::function<std::unique_ptr<AbstractTask>()>& copyOf) const;

    // Runs the frame task `exportTask` on the frames of the run, each frame's copy numbered as
    // the header says. The copies are made by `copyOf`.
    void exportFramesOf(const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress,
                        AbstractTask& exportTask,
                        const std::function<std::unique_ptr<AbstractTask>()>& copyOf);
    // Called after each frame's copy `done` of `exportTask` ran (outputs of the copy). Base: none.
    virtual void afterFrame(AbstractTask& exportTask, AbstractTask& done);
    // The network records of a frame task: one per frame when a chunk exports several frames
    // (each with its numbered paths), else one per chunk.
    bool frameTaskRecords(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks,
                          const std::function<std::unique_ptr<AbstractTask>()>& copyOf);

  private:
    // The file or folder dialog of output(), then takeOutput; false when cancelled or declined.
    bool askOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk);

    int type_;
};

// A format as a save dialog offers it: its filter and the number the task takes for it.
struct FormatFilter {
    const char* filter;
    std::int32_t format;
};
// The filters joined with ";;", in table order.
std::string joinedFilters(std::span<const FormatFilter> table);
// The filter of `format`; `fallback` for a number none stands for.
std::string filterOfFormat(std::span<const FormatFilter> table, std::int32_t format,
                           const char* fallback);
// The format of the filter the user left chosen; `current` when none matches (the typed
// extension never decides).
std::int32_t formatOfFilter(std::span<const FormatFilter> table, const std::string& filter,
                            std::int32_t current);
// The raster formats a save dialog offers for a raster of `kind`, in the order of their table
// (formats/raster_export/raster_format.h): each one's filter and raster format code.
std::vector<FormatFilter> rasterFormatFilters(RasterKind kind);
// The save dialog of a raster of `kind`: its formats, TIFF preselected whatever was chosen last,
// the folder remembered for exports.
ExportOutput rasterFileOutput(RasterKind kind);

// An export command around one task held by value (TaskT: a task class of tasks/export).
template <class TaskT>
class TaskExportCommand : public ExportCommand {
  public:
    explicit TaskExportCommand(int type) : ExportCommand(type) {}

    using AbstractCommand::task;
    AbstractTask* task() override { return &exportTask; }

    bool applicable(const std::shared_ptr<Chunk>& chunk) const override {
        return TaskT().isApplicableToChunk(chunk);
    }

    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override {
        if (exportTask.scope() != FrameScope) {
            AbstractCommand::processChunk(chunk, progress);
            return;
        }
        exportFramesOf(chunk, progress, exportTask,
                       [this] { return std::make_unique<TaskT>(exportTask); });
    }

    bool createChunkTasks(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) override {
        if (exportTask.scope() != FrameScope) {
            return AbstractCommand::createChunkTasks(tasks, chunks);
        }
        return frameTaskRecords(tasks, chunks,
                                [this] { return std::make_unique<TaskT>(exportTask); });
    }

    TaskT exportTask;  // the export's parameters, filled by the dialog, the batch or the network
};

}  // namespace orb
