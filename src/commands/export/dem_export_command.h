#pragma once

// Export DEM (type 24, job "ExportDem") and Export DEM KMZ (type 25, job "ExportDemKmz"): a
// chunk's elevation models written by TaskExportDem, as georeferenced raster files or as a KMZ
// super-overlay of square tiles in WGS 84.
//
// Settings (export_settings.h): the raster files' options (the side files, the tiles and their
// size, the no-data value), the KMZ's no-data value, tile image format, tile size and section
// depth. A stored no-data value that is not a number keeps the current value (it never becomes
// 0).
//
// Both ask their file after the options (folder key "export"): the DEM's filter chooses the raster
// format (the program's save dialog hands back the filter a typed extension names). The KMZ is
// offered for a georeferenced chunk only, and a current DEM that is neither geographic nor
// projected is refused before anything is asked.
//
// The file formats are the elevation formats of the raster table
// (formats/raster_export/raster_format.h), in its order; a batch path's extension there chooses
// the format (".tif" and ".tiff" 1, ".asc" 5, ".bil" 6, ".xyz" 7, any case), another keeps it.
//
// Threads: as ExportCommand. Fails: as ExportCommand and TaskExportDem.

#include "commands/export/export_command.h"
#include "commands/export/export_properties.h"
#include "tasks/export/dem_export_task.h"

namespace orb {

class CommandExportDem : public TaskExportCommand<TaskExportDem> {
  public:
    static constexpr int kType = 24;
    CommandExportDem() : TaskExportCommand(kType) {}
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;

    // The current frame holds a DEM.
    bool applicable(const std::shared_ptr<Chunk>& chunk) const override;

  protected:
    void readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    void writeSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;
    std::vector<std::string*> outputPaths(AbstractTask& task) const override;

  private:
    PropertyList props_;
};

class CommandExportDemKmz : public TaskExportCommand<TaskExportDem> {
  public:
    static constexpr int kType = 25;
    static constexpr int kTileSize = 256;
    CommandExportDemKmz();
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;

    std::string name() const override { return "ExportDemKmz"; }
    // A DEM on a chunk georeferenced in a system whose datum converts to WGS 84.
    bool applicable(const std::shared_ptr<Chunk>& chunk) const override;

  protected:
    // A current DEM that is neither geographic nor projected (kmzRefusal).
    std::string refusal(const std::shared_ptr<Chunk>& chunk) const override;
    void readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    void writeSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;
    std::vector<std::string*> outputPaths(AbstractTask& task) const override;

  private:
    PropertyList props_;
};

}  // namespace orb
