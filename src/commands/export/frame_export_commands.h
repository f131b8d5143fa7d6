#pragma once

// The export commands that write one product of each frame: Export Orthomosaic (type 31, job
// "ExportOrthomosaic") and its four tiled members (KMZ 32, MBTiles 33, World Wind 34, map tiles
// 35, each with its own job name and the task's "ExportOrthomosaic" records), Export Points (38),
// Export Report (39), Export Texture (41) and Export Tiled Model (42).
//
// Settings (export_settings.h): the orthomosaic's options (shared with the orthophotos), the tile
// members' tile sizes (MBTiles and map tiles share one) and the KMZ section depth; the points'
// format and options (only those the format's writer offers; the others off); the tiled model's
// format and mesh format.
//
// Files (folder key "export"): the points, the tiled model and the texture ask theirs first, the
// points' and tiled model's filter choosing the format (remembered at once; the points' options
// then come from the settings of the format chosen); the orthomosaic, its four tiled members and
// the report after their options, the orthomosaic's filter choosing the raster format among the
// image formats of the raster table (formats/raster_export/raster_format.h; in a batch, the
// path's extension there). A tiled member of an orthomosaic in local coordinates is refused
// before anything is asked.
//
// Several frames: one file per frame, as export_command.h says; the texture export names its
// pages itself (the frame's number first, then "_" and the page's), so its path is not numbered
// again here.
// Threads: as ExportCommand. Fails: as ExportCommand and the tasks.

#include "commands/export/export_command.h"
#include "commands/export/export_properties.h"
#include "formats/raster_export/web_tile_pyramid.h"
#include "settings/setting.h"
#include "tasks/export/orthomosaic_export_task.h"
#include "tasks/export/points_export_task.h"
#include "tasks/export/report_export_task.h"
#include "tasks/export/texture_export_task.h"
#include "tasks/export/tiled_model_export_task.h"

namespace orb {

class CommandExportOrthomosaic : public TaskExportCommand<TaskExportOrthomosaic> {
  public:
    static constexpr int kType = 31;
    CommandExportOrthomosaic() : TaskExportCommand(kType) {}
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    // The current frame holds an orthomosaic.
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

// One member of the tiled family, by its type (32 to 35). Before the dialog the member's tile
// size is read from its setting and, where the chunk's raster transform is switched on, the
// export shows its palette ("Index color").
class CommandExportOrthomosaicTiles : public TaskExportCommand<TaskExportOrthomosaic> {
  public:
    static constexpr int kKmzType = 32;
    // Fails: std::out_of_range for a type outside 32 to 35.
    explicit CommandExportOrthomosaicTiles(int type);
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    std::string name() const override;
    bool applicable(const std::shared_ptr<Chunk>& chunk) const override;

    // The member's file filter (save dialog and path property), e.g. "MBTiles (*.mbtiles)".
    const char* fileFilter() const;
    // The title of the options dialog of the three tile pyramids ("Export MBTiles", "Export
    // World Wind Tiles", "Export Google Map Tiles"; untranslated, context
    // "ExportRasterWebDialog"); the KMZ dialog titles itself: null.
    const char* optionsTitle() const;
    // The tile pyramid the member writes, with its defaults: its system and the span of a tile
    // of level 0 (levelResolution(0)). Fails: std::logic_error for the KMZ member, which has
    // none.
    WebTileGrid tileGrid() const;

  protected:
    // An orthomosaic that is neither geographic nor projected is refused (the KMZ also one
    // without a way to WGS 84): every member's grid is world-wide.
    std::string refusal(const std::shared_ptr<Chunk>& chunk) const override;
    void readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    void writeSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) override;
    // Every member asks its file after the options: its one filter, the folder of "export".
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;
    std::vector<std::string*> outputPaths(AbstractTask& task) const override;

  private:
    PropertyList props_;
    const IntSetting& tileSizeSetting() const;
};

class CommandExportPoints : public TaskExportCommand<TaskExportPoints> {
  public:
    static constexpr int kType = 38;
    CommandExportPoints() : TaskExportCommand(kType) {}
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;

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

class CommandExportReport : public TaskExportCommand<TaskExportReport> {
  public:
    static constexpr int kType = 39;
    CommandExportReport() : TaskExportCommand(kType) {}
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;

  protected:
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;
    std::vector<std::string*> outputPaths(AbstractTask& task) const override;

  private:
    PropertyList props_;
};

// The texture's image formats as its save dialog lists them (the extension of the file chosen
// picks the format), "All Files (*.*)" last.
inline constexpr const char* kTextureFileFilters =
    "JPEG (*.jpg);;PNG (*.png);;TIFF (*.tif);;BMP (*.bmp);;OpenEXR (*.exr);;All Files (*.*)";

// Offered wherever some frame holds a textured model; the frames chosen must hold one, or the
// export is refused before anything is written ("The chosen frames hold no textured model.").
class CommandExportTexture : public TaskExportCommand<TaskExportTexture> {
  public:
    static constexpr int kType = 41;
    CommandExportTexture() : TaskExportCommand(kType) {}
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;

  protected:
    // The image file first (kTextureFileFilters, none preselected, folder key "export").
    ExportOutput output(const std::shared_ptr<Chunk>& chunk) const override;
    bool takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                    const std::string& place, const std::string& filter) override;
    void checkConfiguration(const std::shared_ptr<Chunk>& chunk) override;

  private:
    PropertyList props_;
};

// The tiled model's formats as its save dialog offers them, in the dialog's order: the filter
// and the task's `format` it stands for.
inline constexpr FormatFilter kTiledModelFormatFilters[] = {
    {"PhotoMesh Layer (*.zip)", 1},
    {"Kestrin Tiled Model (*.tls)", 0},
    {"Kestrin Tile Archive (*.zip)", 2},
};

class CommandExportTiledModel : public TaskExportCommand<TaskExportTiledModel> {
  public:
    static constexpr int kType = 42;
    CommandExportTiledModel() : TaskExportCommand(kType) {}
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;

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

}  // namespace orb
