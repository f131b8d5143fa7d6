/*
 * Two export commands fill the same task type, TaskExportDem: one for plain raster files, one for
 * a KMZ overlay. In both, exportTask is the shared state. Settings are read into it and written
 * back from it, takeOutput stores the chosen path in it, and the property methods copy it to and
 * from props_. The slots of props_ are matched by index alone, so properties() and
 * applyProperties() have to change together.
 */
#include "commands/export/dem_export_command.h"

#include <cmath>

#include "commands/export/export_settings.h"
#include "commands/export/model_export_command.h"
#include "dem/elevation.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {

namespace {

constexpr const char* kDemKmzFilter = "ZovEzir KMZ (*.kmz)";

}  // namespace

// A default-constructed task does the first test, so the current options in exportTask have no
// say. The chunk is dereferenced only once that test has passed, and a chunk without a current
// frame gives false.
bool CommandExportDem::applicable(const std::shared_ptr<Chunk>& chunk) const {
    if (!TaskExportDem().isApplicableToChunk(chunk)) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    return frame && frame->hasElevation();
}

// Each field is handed in as its own default, so the task's present value is the fallback.
// Resolution, projection, region and the BigTIFF flag are not read here and keep what the task
// holds.
void CommandExportDem::readSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    TaskExportDem& t = exportTask;
    t.writeKml = setting::kElevationWriteKml.value(settings, t.writeKml);
    t.writeWorld = setting::kElevationWriteWorld.value(settings, t.writeWorld);
    t.writeTiles = setting::kElevationWriteTiles.value(settings, t.writeTiles);
    t.tileWidth = setting::kElevationTileWidth.value(settings, t.tileWidth);
    t.tileHeight = setting::kElevationTileHeight.value(settings, t.tileHeight);
    t.nodataValue = setting::kElevationNodataValue.value(settings, t.nodataValue);
}

// Covers the same six fields as readSettings; an option added to one needs its line in the other
// to be remembered.
void CommandExportDem::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    const TaskExportDem& t = exportTask;
    setting::kElevationWriteKml.setValue(settings, t.writeKml);
    setting::kElevationWriteWorld.setValue(settings, t.writeWorld);
    setting::kElevationWriteTiles.setValue(settings, t.writeTiles);
    setting::kElevationTileWidth.setValue(settings, t.tileWidth);
    setting::kElevationTileHeight.setValue(settings, t.tileHeight);
    setting::kElevationNodataValue.setValue(settings, t.nodataValue);
}

// The raster kind here has to match the one takeOutput uses to turn the chosen filter back into a
// format.
ExportOutput CommandExportDem::output(const std::shared_ptr<Chunk>&) const {
    return rasterFileOutput(RasterKind::Elevation);
}

bool CommandExportDem::takeOutput(QSettings&, const std::shared_ptr<Chunk>&,
                                  const std::string& place, const std::string& filter) {
    exportTask.path = place;
    // The filter decides, whatever extension the typed name has.
    exportTask.rasterFormat =
        formatOfFilter(rasterFormatFilters(RasterKind::Elevation), filter, exportTask.rasterFormat);
    return true;
}

// The pointer leads into the task passed in, not into exportTask, and is valid only while that
// task lives. The cast is unchecked, so the task must be a TaskExportDem.
std::vector<std::string*> CommandExportDem::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportDem&>(task).path};
}

CommandExportDemKmz::CommandExportDemKmz() : TaskExportCommand(kType) {
    // This value is what sets the command apart from the raster export, which uses the same task
    // type; no method below changes it.
    exportTask.format = TaskExportDem::KmzOverlay;
    exportTask.tileWidth = kTileSize;
    exportTask.tileHeight = kTileSize;
}

// The reason text is dropped, as only yes or no is needed here. The && keeps the chunk from being
// dereferenced before the task has accepted it.
bool CommandExportDemKmz::applicable(const std::shared_ptr<Chunk>& chunk) const {
    std::string why;
    return TaskExportDem().isApplicableToChunk(chunk) &&
           CommandExportModel::kmzAllowed(*chunk, why);
}

void CommandExportDemKmz::readSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    TaskExportDem& t = exportTask;
    t.nodataValue = setting::kDemNodataValue.value(settings, t.nodataValue);
    t.rasterFormat = setting::kDemKmzFormat.value(settings, t.rasterFormat);
    t.tileWidth = setting::kDemKmzTileSize.value(settings, t.tileWidth);
    // Tiles stay square because the height follows the width just read: a stored 512 gives 512 by
    // 512. This line must come after the width's.
    t.tileHeight = t.tileWidth;
    t.kmzSectionDepth = setting::kKmzSectionDepth.value(settings, t.kmzSectionDepth);
}

void CommandExportDemKmz::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    setting::kDemNodataValue.setValue(settings, exportTask.nodataValue);
    setting::kDemKmzTileSize.setValue(settings, exportTask.tileWidth);
}

// Only the current frame's DEM is judged. With no frame or no DEM the result is empty, meaning
// there is nothing to refuse.
std::string CommandExportDemKmz::refusal(const std::shared_ptr<Chunk>& chunk) const {
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    const std::shared_ptr<Elevation> dem = frame ? frame->elevation() : nullptr;
    return dem ? kmzRefusal(dem->crs(), "DEM") : std::string();
}

ExportOutput CommandExportDemKmz::output(const std::shared_ptr<Chunk>&) const {
    return ExportOutput::file(kDemKmzFilter, "", "export");
}

// The filter is ignored because output() offers just one.
bool CommandExportDemKmz::takeOutput(QSettings&, const std::shared_ptr<Chunk>&,
                                     const std::string& place, const std::string&) {
    exportTask.path = place;
    return true;
}

std::vector<std::string*> CommandExportDemKmz::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportDem&>(task).path};
}

}  // namespace orb

namespace orb {

namespace {

constexpr const char* kRasterContext = "ExportRasterDialog";

}  // namespace

// Slots are refilled from exportTask on each call. The returned order is the display order, not
// the slot order: projection (6) and world file (7) come before the blocks (3). Slots 4, 5 and 14
// are reached only through their parents' children.
std::vector<CommandProperty*> CommandExportDem::properties() {
    const char* ctx = kRasterContext;
    TaskExportDem& t = exportTask;
    CommandProperty& path = setPathProperty(
        props_.at(0), t.path,
        QString::fromStdString(joinedFilters(rasterFormatFilters(RasterKind::Elevation))));
    CommandProperty& resolution = setProperty(props_.at(1), ctx, "Resolution (m)", t.resolution);
    CommandProperty& nodata = setProperty(props_.at(2), ctx, "No-data value", t.nodataValue);
    CommandProperty& tiles = setProperty(props_.at(3), ctx, "Split in blocks", t.writeTiles);
    tiles.children = {&setProperty(props_.at(4), ctx, "Block width", t.tileWidth),
                      &setProperty(props_.at(5), ctx, "Block height", t.tileHeight)};
    CommandProperty& projection =
        setProperty(props_.at(6), ctx, "Projection", coordinateSystemVariant(t.projection));
    CommandProperty& world = setProperty(props_.at(7), ctx, "Write World file", t.writeWorld);
    CommandProperty& region = props_.at(8);
    // Slot 8 is the parent and 9 to 12 its four parts; regionOf in applyProperties takes the same
    // five in the same order.
    setRegionProperties(region, {&props_.at(9), &props_.at(10), &props_.at(11), &props_.at(12)},
                        t.region, ctx);
    // A heading with no value of its own, which is why applyProperties skips slot 13 and reads 14.
    CommandProperty& compression = setProperty(props_.at(13), ctx, "Compression", QVariant());
    compression.children = {&setProperty(props_.at(14), ctx, "Write BigTIFF file", t.tiffBig)};
    return {&path, &resolution, &nodata, &projection, &world, &tiles, &region, &compression};
}

void CommandExportDem::applyProperties() {
    TaskExportDem& t = exportTask;
    // Must be set before the format lookup further down, which reads t.path.
    t.path = utf8Of(props_.at(0));
    t.resolution = doubleOf(props_.at(1), t.resolution);
    // The value as typed, fraction and all; text that is no number keeps the current value.
    t.nodataValue = static_cast<float>(doubleOf(props_.at(2), t.nodataValue));
    // Flags have no fallback, unlike the numbers: an empty QVariant reads as false. The slots
    // therefore need to be filled by properties() first, or the flags are cleared.
    t.writeTiles = props_.at(3).value.toBool();
    t.tileWidth = intOf(props_.at(4), t.tileWidth);
    t.tileHeight = intOf(props_.at(5), t.tileHeight);
    t.projection = coordinateSystemOf(props_.at(6).value);
    t.writeWorld = props_.at(7).value.toBool();
    // A batch path's extension decides; one that names no elevation format keeps the format.
    if (const int format = rasterFormatFromPath(t.path, RasterKind::Elevation); format != 0) {
        // With format 1 current, "dem.asc" switches to 5, while an extension outside the table
        // yields 0 and leaves 1.
        t.rasterFormat = format;
    }
    t.region = regionOf(props_.at(8),
                        {&props_.at(9), &props_.at(10), &props_.at(11), &props_.at(12)}, t.region);
    t.tiffBig = props_.at(14).value.toBool();
}

std::vector<CommandProperty*> CommandExportDemKmz::properties() {
    TaskExportDem& t = exportTask;
    return {&setPathProperty(props_.at(0), t.path, kDemKmzFilter),
            &setProperty(props_.at(1), kRasterContext, "Resolution (m)", t.resolution),
            &setProperty(props_.at(2), kRasterContext, "No-data value", t.nodataValue)};
}

// The path's extension has no effect on the format here, and the tile size is not among the three
// slots, so both stay as the constructor or the settings left them.
void CommandExportDemKmz::applyProperties() {
    TaskExportDem& t = exportTask;
    t.path = utf8Of(props_.at(0));
    t.resolution = doubleOf(props_.at(1), t.resolution);
    t.nodataValue = static_cast<float>(doubleOf(props_.at(2), t.nodataValue));
}

}  // namespace orb
