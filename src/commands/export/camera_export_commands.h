#pragma once

// The export commands that write one file per camera or station of each frame, named by a
// file-name template: Export Depth (type 26, local only, TaskExportDepth), Export Masks (type 28,
// job "ExportMasks"), Export Orthophotos (type 36, job "ExportOrthophotos") and Export Panorama
// (type 37, job "ExportPanorama").
//
// The dialog (through the dialog seam) sets, besides the task's own options: `applyTo` (the
// cameras: 0 the current photo, 1 the selection, 2 all cameras, 3 the entire workspace; the
// panorama: 0 the selected stations, 1 every station, 2 the entire workspace), the frames, the
// file-name template and where the files go: `outputFile` when exactly one camera (or station)
// is exported, else `outputFolder`, to which "/" and the template are joined. They are asked after
// the options, through the command choosers' file or folder dialog under the default folder key
// (Export Depth always asks a folder, for its three templates). The templates are remembered in
// the settings (export_settings.h; the masks' under "mask/export_template") once the options are
// accepted, even when the file or folder dialog that follows is cancelled.
//
// "Entire workspace" runs locally and over the network on every chunk of the document (records
// for each chunk), and needs "{chunklabel}" in the template when there are several chunks.
//
// Threads: as ExportCommand. Fails: as ExportCommand and the tasks; configureChunk refuses a
// choice of cameras that names none ("Current photo" without one).

#include <string>

#include "commands/export/export_command.h"
#include "document/model/entity_table.h"
#include "tasks/export/depth_export_task.h"
#include "tasks/export/mask_export_task.h"
#include "tasks/export/orthophotos_export_task.h"
#include "tasks/export/panorama_export_task.h"

namespace orb {

// The text of `path` after its last "/" (backslashes counting as "/"); all of it without one.
std::string templateName(const std::string& path);

// What the camera commands share: the choice of cameras and the output place.
struct CameraChoice {
    static constexpr EntityKey kNoCamera = 0xFFFFFFFFu;
    EntityKey currentCamera = kNoCamera;  // the photo shown; kNoCamera when none
    KeySet selectedCameras;               // a selection given by the caller
    int applyTo = 2;                      // the dialog's choice (see the header)
    std::string fileTemplate;             // the file-name template the dialog shows and returns
    std::string outputFile;               // the file chosen for a single camera
    std::string outputFolder;             // the folder chosen otherwise

    // The camera keys of the choice: the current photo, the selection (the caller's, else the
    // chunk's), or none for every camera. Fails: std::runtime_error for a choice without cameras.
    KeySet cameraKeys(const Chunk& chunk) const;
    // The keys of the choice (filled into `cameras`), the whole-workspace flag, and the path.
    // Fails: std::runtime_error for a choice without cameras or an empty output place.
    void apply(const Chunk& chunk, KeySet& cameras, bool& wholeWorkspace, std::string& path) const;
    // The question of the output place: one image file (`single`; the image filters) or a
    // folder, each remembered under the default folder key; and its answer.
    static ExportOutput output(bool single);
    void takeOutput(bool single, const std::string& place);
};

class CommandExportDepth : public TaskExportCommand<TaskExportDepth> {
  public:
    static constexpr int kType = 26;
    CommandExportDepth() : TaskExportCommand(kType) {}
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    // A chunk with frames, cameras and a model.
    bool applicable(const std::shared_ptr<Chunk>& chunk) const override;

    CameraChoice choice;  // `fileTemplate` unused: the three templates are the task's

  protected:
    void readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    void checkConfiguration(const std::shared_ptr<Chunk>& chunk) override;
    void writeSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;
    std::vector<std::string*> outputPaths(AbstractTask& task) const override;
};

class CommandExportMasks : public TaskExportCommand<TaskExportMasks> {
  public:
    static constexpr int kType = 28;
    // Why a batch step on a chunk the menus grey the export for fails.
    static constexpr const char* kNoMasks = TaskExportMasks::kNoMasks;
    CommandExportMasks() : TaskExportCommand(kType) {}
    // A chunk with frames, cameras and masks.
    bool applicable(const std::shared_ptr<Chunk>& chunk) const override;
    // The export where a batch runs the job. Fails: std::runtime_error kNoMasks where the chunk
    // is not applicable (a run that writes nothing is no success); the task's errors.
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;

    CameraChoice choice;

  protected:
    void readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    void checkConfiguration(const std::shared_ptr<Chunk>& chunk) override;
    void writeSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;
    std::vector<std::string*> outputPaths(AbstractTask& task) const override;
};

class CommandExportOrthophotos : public TaskExportCommand<TaskExportOrthophotos> {
  public:
    static constexpr int kType = 36;
    CommandExportOrthophotos() : TaskExportCommand(kType) {}
    // The current frame holds an orthomosaic.
    bool applicable(const std::shared_ptr<Chunk>& chunk) const override;

    CameraChoice choice;

  protected:
    void readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    void checkConfiguration(const std::shared_ptr<Chunk>& chunk) override;
    void writeSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;
    std::vector<std::string*> outputPaths(AbstractTask& task) const override;
};

class CommandExportPanorama : public TaskExportCommand<TaskExportPanorama> {
  public:
    static constexpr int kType = 37;
    CommandExportPanorama() : TaskExportCommand(kType) {}
    // The export where a batch runs the job. Fails: std::runtime_error TaskExportPanorama::
    // kNoStation where the chunk is not applicable (a run that writes nothing is no success);
    // the task's errors.
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;

    CameraChoice choice;  // applyTo 0 selected stations, 1 every station, 2 entire workspace

  protected:
    void readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    void checkConfiguration(const std::shared_ptr<Chunk>& chunk) override;
    void writeSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;
    std::vector<std::string*> outputPaths(AbstractTask& task) const override;

  private:
    // One station is exported: the selected groups chosen, naming one.
    bool singleStation() const;
};

}  // namespace orb
