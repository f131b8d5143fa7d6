#include "commands/export/frame_export_commands.h"

#include <stdexcept>

#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {

namespace {

bool currentFrameHasOrthomosaic(const std::shared_ptr<Chunk>& chunk) {
    if (!TaskExportOrthomosaic().isApplicableToChunk(chunk)) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    return frame && frame->hasOrthomosaic();
}

// The tiled members by type - 32: job name, task format, tile size, output system.
struct TileMember {
    const char* jobName;
    std::int32_t format;
    std::int32_t tileSize;
    const char* projection;
    const char* tileSizeKey;
};
constexpr TileMember kTileMembers[] = {
    {"ExportOrthomosaicKmz", 1, 512, "EPSG::4326", "main/ortho_kmz_tile_size"},
    {"ExportOrthomosaicMBTiles", 3, 256, "EPSG::3857", "main/ortho_xyz_tile_size"},
    {"ExportOrthomosaicWw", 4, 512, "EPSG::4326", "main/ortho_ww_tile_size"},
    {"ExportOrthomosaicXyz", 2, 256, "EPSG::3857", "main/ortho_xyz_tile_size"},
};

const TileMember& tileMember(int type) {
    if (type < 32 || type > 35) {
        throw std::out_of_range("Not a tiled orthomosaic export");
    }
    return kTileMembers[type - 32];
}

}  // namespace

bool CommandExportOrthomosaic::applicable(const std::shared_ptr<Chunk>& chunk) const {
    return currentFrameHasOrthomosaic(chunk);
}

void CommandExportOrthomosaic::readSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    TaskExportOrthomosaic& t = exportTask;
    t.writeKml = settingBool(settings, "main/orthomosaic/write_kml", t.writeKml);
    t.writeWorld = settingBool(settings, "main/orthomosaic/write_world", t.writeWorld);
    t.writeTiles = settingBool(settings, "main/orthomosaic/write_tiles", t.writeTiles);
    t.tileWidth = settingInt(settings, "main/orthomosaic/tile_width", t.tileWidth);
    t.tileHeight = settingInt(settings, "main/orthomosaic/tile_height", t.tileHeight);
}

void CommandExportOrthomosaic::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    const TaskExportOrthomosaic& t = exportTask;
    setSettingBool(settings, "main/orthomosaic/write_kml", t.writeKml);
    setSettingBool(settings, "main/orthomosaic/write_world", t.writeWorld);
    setSettingBool(settings, "main/orthomosaic/write_tiles", t.writeTiles);
    settings.setValue("main/orthomosaic/tile_width", t.tileWidth);
    settings.setValue("main/orthomosaic/tile_height", t.tileHeight);
}

std::vector<std::string*> CommandExportOrthomosaic::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportOrthomosaic&>(task).path};
}

CommandExportOrthomosaicTiles::CommandExportOrthomosaicTiles(int type) : TaskExportCommand(type) {
    const TileMember& m = tileMember(type);
    exportTask.writeTiles = true;
    exportTask.tileWidth = m.tileSize;
    exportTask.tileHeight = m.tileSize;
    exportTask.rasterFormat = 4;
    exportTask.format = m.format;
    if (!exportTask.projection.init(m.projection)) {
        throw std::runtime_error(std::string("Unknown coordinate system ") + m.projection);
    }
}

std::string CommandExportOrthomosaicTiles::name() const {
    return tileMember(type()).jobName;
}

const char* CommandExportOrthomosaicTiles::tileSizeKey() const {
    return tileMember(type()).tileSizeKey;
}

bool CommandExportOrthomosaicTiles::applicable(const std::shared_ptr<Chunk>& chunk) const {
    return currentFrameHasOrthomosaic(chunk);
}

void CommandExportOrthomosaicTiles::readSettings(QSettings& settings,
                                                 const std::shared_ptr<Chunk>&) {
    exportTask.tileWidth = settingInt(settings, tileSizeKey(), exportTask.tileWidth);
    exportTask.tileHeight = exportTask.tileWidth;
    if (type() == 32) {
        exportTask.kmzSectionDepth =
            settingInt(settings, "main/kmz_section_depth", exportTask.kmzSectionDepth);
    }
}

void CommandExportOrthomosaicTiles::writeSettings(QSettings& settings,
                                                  const std::shared_ptr<Chunk>&) {
    settings.setValue(tileSizeKey(), exportTask.tileWidth);
}

std::vector<std::string*> CommandExportOrthomosaicTiles::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportOrthomosaic&>(task).path};
}

void CommandExportPoints::readSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    exportTask.format = settingInt(settings, "main/format_points", exportTask.format);
}

void CommandExportPoints::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    settings.setValue("main/format_points", exportTask.format);
}

std::vector<std::string*> CommandExportPoints::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportPoints&>(task).path};
}

std::vector<std::string*> CommandExportReport::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportReport&>(task).path};
}

std::vector<std::string*> CommandExportTexture::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportTexture&>(task).path};
}

void CommandExportTiledModel::readSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    TaskExportTiledModel& t = exportTask;
    t.format = settingInt(settings, "main/format_tiled_model", t.format);
    t.meshFormat = settingInt(settings, "main/format_tiled_model_mesh", t.meshFormat);
}

void CommandExportTiledModel::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    settings.setValue("main/format_tiled_model", exportTask.format);
    settings.setValue("main/format_tiled_model_mesh", exportTask.meshFormat);
}

std::vector<std::string*> CommandExportTiledModel::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportTiledModel&>(task).path};
}

}  // namespace orb
