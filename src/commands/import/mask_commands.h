#pragma once

// The two mask commands of the Photos pane and the main window: CommandImportMasks (new masks by
// TaskImportMasks: from the photos' alpha, mask files, background photos or the model) and
// CommandInvertMasks (TaskInvertMasks). Both choose the cameras and frames the same way, in their
// dialog (through the dialog seam), which reads the availability below and sets `applyTo`,
// `frameIndices` and, for the import, the task's method, operation, tolerance, `fileTemplate` and
// `importTask.path` (a file for one camera, else a folder joined with the template). The file
// and the folder are asked through the program's choosers (commands/processing/command_choosers.h)
// with an empty caption and folder key, the file under kMaskImportFilter with none preselected.
//
// Camera choice (`applyTo`): 0 the current photo, 1 the selection (the pane's, else the chunk's
// selected cameras), 2 every camera, 3 every camera of every chunk of the workspace. Frames:
// `frameIndices` are positions in a chunk's frame list; a chunk where none of them exists (or an
// empty set) runs on every frame. "Entire workspace" holds on both roads: locally the frames of
// every chunk are walked, over the network each chunk's frames go into the record.
//
// Settings of the import: "mask/import_method", "mask/import_tolerance", "mask/import_template"
// seed the dialog and are written when it is accepted. A batch job keeps the values it was
// loaded or edited with: properties() seeds from the settings only a command still fresh.
//
// Threads: configureChunk, properties and applyProperties on the interface thread; processChunk
// on the job thread. Fails: processChunk throws null_chunk, null_document ("Entire workspace"
// with the workspace gone) and the task's errors; frames done before keep their masks.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_property.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/mask_import_task.h"

namespace orb {

class CameraBase;

// The filters of the mask or background file of one camera.
inline constexpr const char* kMaskImportFilter =
    "JPEG (*.jpg *.jpeg);;TIFF (*.tif *.tiff);;PNG (*.png);;BMP (*.bmp);;All Files (*.*)";

// What both mask commands share: the camera and frame choice and the frame walk.
class MaskCommandBase : public AbstractCommand {
  public:
    enum ApplyTo : int {
        CurrentPhoto = 0,
        SelectedCameras = 1,
        AllCameras = 2,
        EntireWorkspace = 3
    };

    MaskCommandBase() = default;
    // From a photo view: the camera shown (null: none).
    explicit MaskCommandBase(const std::shared_ptr<CameraBase>& camera);
    // From the Photos pane: the cameras selected there.
    explicit MaskCommandBase(KeySet cameras);

    // The chunk has a frame and a camera.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int scope() const override { return ChunkCommand; }
    std::set<std::uint64_t> framePositions() const override { return frameIndices; }
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    bool createChunkTasks(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) override;

    // For the dialog: whether "Current photo" and "Selected cameras" can be chosen, and the
    // selection the latter means (valid after configureChunk has begun).
    bool hasCurrentPhoto() const { return currentCameraKey >= 0; }
    const KeySet& selection() const { return selection_; }

    std::int64_t currentCameraKey = -1;
    KeySet cameraSelection;
    std::set<std::uint64_t> frameIndices;
    bool wholeWorkspace = false;
    int applyTo = AllCameras;  // the dialog's choice; preselected by configureChunk

  protected:
    // The task's camera set (import or invert).
    virtual KeySet& cameras() = 0;
    virtual void applyToFrame(const std::shared_ptr<Frame>& frame,
                              const ProgressCallback& progress) = 0;
    // Prepares the selection and the preselected choice, runs the dialog, applies its choice.
    // False: not applicable, cancelled, or a choice not available (an empty selection).
    bool chooseCameras(const std::shared_ptr<Chunk>& chunk);

  private:
    KeySet selection_;
};

class CommandImportMasks : public MaskCommandBase {
  public:
    using MaskCommandBase::MaskCommandBase;

    int type() const override { return 46; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &importTask; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    void setParameters(const ParamMap& params, const PathRoot& root = {}) override;
    // Method, Operation, Tolerance, Filename template, Folder.
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;

    TaskImportMasks importTask;
    std::string fileTemplate;  // the dialog's file-name template (folder runs)

  protected:
    KeySet& cameras() override { return importTask.cameras; }
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override {
        importTask.applyToFrame(frame, progress);
    }

  private:
    bool fresh_ = true;  // neither loaded nor edited: properties() seeds from the settings
    CommandProperty folderProperty_;
    CommandProperty templateProperty_;
    CommandProperty methodProperty_;
    CommandProperty operationProperty_;
    CommandProperty toleranceProperty_;
};

class CommandInvertMasks : public MaskCommandBase {
  public:
    using MaskCommandBase::MaskCommandBase;

    int type() const override { return 51; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &invertTask; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override {
        return chooseCameras(chunk);
    }

    TaskInvertMasks invertTask;

  protected:
    KeySet& cameras() override { return invertTask.cameras; }
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override {
        invertTask.applyToFrame(frame, progress);
    }
};

}  // namespace orb
