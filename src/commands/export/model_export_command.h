#pragma once

// Export Model (command type 30, job "ExportModel"): a chunk's models written to a mesh file by
// TaskExportModel. The file comes first (folder key "export"), its filter choosing the format
// (the remembered one preselected; "main/format_model" remembers the choice at once); then the
// options' defaults come from the settings of that format's group (export_settings.h:
// "main/obj/...", "main/ply/..."), the option dialog (through the dialog seam) edits them, and its
// acceptance writes them back. Options the format's writer cannot carry are off. KMZ is refused
// for a chunk that is not georeferenced, with the information box, once the file is chosen.
//
// Several frames: one file per frame, numbered as export_command.h says, locally and over the
// network. After a local run that had to split polygons into triangles the user is told so.
//
// Threads: as ExportCommand. Fails: as ExportCommand and TaskExportModel.

#include <QString>

#include "commands/export/export_command.h"
#include "commands/export/export_properties.h"
#include "tasks/export/model_export_task.h"

namespace orb {

class CommandExportModel : public TaskExportCommand<TaskExportModel> {
  public:
    static constexpr int kType = 30;
    // The shown text when a format lost polygons.
    static constexpr const char* kTriangleWarning =
        "One or more models were exported with triangle faces";

    CommandExportModel() : TaskExportCommand(kType) {}
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;

    void loadSettings(QSettings& settings) override;
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;

    // The word of a format's settings group ("ply", for the keys "main/ply/..."); empty for a
    // number without one.
    static QString formatGroup(int format);
    // Whether the chunk's transform and system allow a KMZ (georeferenced: a complete transform
    // and a geographic or projected system whose datum converts to WGS 84).
    // Fails: nothing; the refusal's text in `why`.
    static bool kmzAllowed(const Chunk& chunk, std::string& why);

    bool polygonsKept = true;  // false after a run in which some frame lost its polygons

  protected:
    void readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    void writeSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;
    std::vector<std::string*> outputPaths(AbstractTask& task) const override;
    void afterFrame(AbstractTask& exportTask, AbstractTask& done) override;

  private:
    // The options' defaults and the format group's settings of the format chosen.
    void readFormatOptions(QSettings& settings);

    PropertyList props_;
    bool hasTextures_ = false;
    bool hasColors_ = false;
};

}  // namespace orb
