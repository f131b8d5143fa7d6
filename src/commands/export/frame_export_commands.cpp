/*
 * Fills in the export tasks for orthomosaics, their tiled variants, points, reports, textures and
 * tiled models, each through a command object that holds one exportTask. The task gets its values
 * by two routes: readSettings() and takeOutput() bring in stored settings and the file chosen,
 * while properties() and applyProperties() copy the task to numbered property slots and back. The
 * slot numbers are the only link between those last two, so both must change together. The
 * file-scope tables tie each format number to its filter text, and the four tiled orthomosaic
 * variants share one class that looks up its differences by type.
 */
#include "commands/export/frame_export_commands.h"

#include <QCoreApplication>

#include <stdexcept>

#include "commands/export/export_settings.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/points/points_writer.h"
#include "formats/raster_export/mbtiles_exporter.h"
#include "formats/raster_export/world_wind_exporter.h"
#include "formats/raster_export/xyz_tile_exporter.h"
#include "ortho/orthomosaic.h"

namespace orb {

namespace {

// Shared by the plain and the tiled orthomosaic commands, so both are offered under the same
// condition. The task's own test runs first and ends the check when it fails; after that a chunk
// without a current frame counts as having no orthomosaic.
bool currentFrameHasOrthomosaic(const std::shared_ptr<Chunk>& chunk) {
    if (!TaskExportOrthomosaic().isApplicableToChunk(chunk)) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    return frame && frame->hasOrthomosaic();
}

// The tiled members by type - 32: job name, task format, output system, the tile size setting
// (whose default is the member's tile size), the file filter and the options dialog's title.
struct TileMember {
    const char* jobName;
    // This is the task's own number for the output and not the row's position: type 33 sits in row
    // 1 but carries format 3.
    std::int32_t format;
    const char* projection;
    const IntSetting* tileSize;
    const char* filter;
    const char* optionsTitle;
};
// The rows must stay in type order, because tileMember() finds a row by subtracting 32 from the
// type. The MBTiles and map tiles rows point at the same tile size setting, so a size saved by one
// is what the other reads next time. Only the KMZ row has a null options title, so callers of
// optionsTitle() must allow for that.
constexpr TileMember kTileMembers[] = {
    {"ExportOrthomosaicKmz", 1, "EPSG::4326", &setting::kOrthoKmzTileSize,
     "Google Earth KMZ (*.kmz)", nullptr},
    {"ExportOrthomosaicMBTiles", 3, "EPSG::3857", &setting::kOrthoXyzTileSize,
     "MBTiles (*.mbtiles)", "Export MBTiles"},
    {"ExportOrthomosaicWw", 4, "EPSG::4326", &setting::kOrthoWwTileSize, "World Wind Tiles (*.zip)",
     "Export World Wind Tiles"},
    {"ExportOrthomosaicXyz", 2, "EPSG::3857", &setting::kOrthoXyzTileSize,
     "Google Map Tiles (*.zip)", "Export Google Map Tiles"},
};

const TileMember& tileMember(int type) {
    // Has to come before the subtraction, since the array access itself checks nothing. Type 34,
    // for example, becomes index 2, the World Wind row, while 31 or 36 would fall outside the four
    // rows.
    if (type < 32 || type > 35) {
        throw std::out_of_range("Not a tiled orthomosaic export");
    }
    return kTileMembers[type - 32];
}

}  // namespace

bool CommandExportOrthomosaic::applicable(const std::shared_ptr<Chunk>& chunk) const {
    return currentFrameHasOrthomosaic(chunk);
}

void CommandExportOrthomosaic::readSettings(QSettings& settings,
                                            const std::shared_ptr<Chunk>& chunk) {
    TaskExportOrthomosaic& t = exportTask;
    // Here and in the lines below, the task's present value goes in as the default, so an option
    // with no stored setting stays as the task had it.
    t.writeKml = setting::kOrthomosaicWriteKml.value(settings, t.writeKml);
    t.writeWorld = setting::kOrthomosaicWriteWorld.value(settings, t.writeWorld);
    t.writeTiles = setting::kOrthomosaicWriteTiles.value(settings, t.writeTiles);
    t.tileWidth = setting::kOrthomosaicTileWidth.value(settings, t.tileWidth);
    t.tileHeight = setting::kOrthomosaicTileHeight.value(settings, t.tileHeight);
    // The chunk may have no raster transform at all, hence the null test. The value 2 is the
    // "Index color" choice of addRasterTransformChoices(); with a missing or disabled transform
    // the task keeps the value it already has.
    const std::shared_ptr<ColorTransform> rt = chunk->frameBase()->rasterTransform();
    if (rt && rt->enabled) {
        // A palette the user switched on is what the exported colours should show.
        t.rasterTransform = 2;
    }
}

// Stores the same five options that readSettings() loads. The raster transform is not among them,
// because readSettings() takes it from the chunk's state instead.
void CommandExportOrthomosaic::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    const TaskExportOrthomosaic& t = exportTask;
    setting::kOrthomosaicWriteKml.setValue(settings, t.writeKml);
    setting::kOrthomosaicWriteWorld.setValue(settings, t.writeWorld);
    setting::kOrthomosaicWriteTiles.setValue(settings, t.writeTiles);
    setting::kOrthomosaicTileWidth.setValue(settings, t.tileWidth);
    setting::kOrthomosaicTileHeight.setValue(settings, t.tileHeight);
}

ExportOutput CommandExportOrthomosaic::output(const std::shared_ptr<Chunk>&) const {
    return rasterFileOutput(RasterKind::Image);
}

bool CommandExportOrthomosaic::takeOutput(QSettings&, const std::shared_ptr<Chunk>&,
                                          const std::string& place, const std::string& filter) {
    exportTask.path = place;
    // The filter decides, whatever extension the typed name has.
    exportTask.rasterFormat =
        formatOfFilter(rasterFormatFilters(RasterKind::Image), filter, exportTask.rasterFormat);
    return true;
}

// The pointers lead into the task passed in, not into exportTask, so a caller can change the path
// of another task object of the same kind. The cast is unchecked: the task must be a
// TaskExportOrthomosaic, and the pointers last only as long as it does.
std::vector<std::string*> CommandExportOrthomosaic::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportOrthomosaic&>(task).path};
}

// Sets everything that tells one tiled variant from another, so the task is usable before any
// settings are read. The table lookup throws for a type outside 32 to 35 before a task field is
// touched.
CommandExportOrthomosaicTiles::CommandExportOrthomosaicTiles(int type) : TaskExportCommand(type) {
    const TileMember& m = tileMember(type);
    exportTask.writeTiles = true;
    // Width and height both come from the one default, which makes the tiles square;
    // readSettings() keeps them so.
    exportTask.tileWidth = m.tileSize->defaultValue();
    exportTask.tileHeight = m.tileSize->defaultValue();
    // The raster format is the same for all four variants; it is the format number on the next
    // line that separates them.
    exportTask.rasterFormat = RasterFormatKmzTiles;
    exportTask.format = m.format;
    // A coordinate system that can't be set up ends construction with an exception, so no command
    // exists with a projection that doesn't fit its tile grid.
    if (!exportTask.projection.init(m.projection)) {
        throw std::runtime_error(std::string("Unknown coordinate system ") + m.projection);
    }
}

std::string CommandExportOrthomosaicTiles::name() const {
    return tileMember(type()).jobName;
}

const IntSetting& CommandExportOrthomosaicTiles::tileSizeSetting() const {
    return *tileMember(type()).tileSize;
}

bool CommandExportOrthomosaicTiles::applicable(const std::shared_ptr<Chunk>& chunk) const {
    return currentFrameHasOrthomosaic(chunk);
}

const char* CommandExportOrthomosaicTiles::fileFilter() const {
    return tileMember(type()).filter;
}

const char* CommandExportOrthomosaicTiles::optionsTitle() const {
    return tileMember(type()).optionsTitle;
}

// Picks the exporter by the task's format number and not by the command type: type 35 has format 2
// and so gets the XYZ grid. The exporter is a default-built temporary, and the caller receives a
// WebTileGrid by value. KMZ has format 1, which no case names, so it ends in the exception;
// callers must rule out that type first.
WebTileGrid CommandExportOrthomosaicTiles::tileGrid() const {
    switch (tileMember(type()).format) {
        case 2:
            return XyzTileExporter();
        case 3:
            return MbTilesExporter();
        case 4:
            return WorldWindExporter();
        default:
            throw std::logic_error("The KMZ export has no tile pyramid");
    }
}

void CommandExportOrthomosaicTiles::readSettings(QSettings& settings,
                                                 const std::shared_ptr<Chunk>& chunk) {
    // One setting stands for both sides of the tile. The width has to be read first, as the height
    // is then copied from it.
    exportTask.tileWidth = tileSizeSetting().value(settings, exportTask.tileWidth);
    exportTask.tileHeight = exportTask.tileWidth;
    // The section depth is loaded only for the KMZ variant; the other three leave the task's value
    // alone.
    if (type() == kKmzType) {
        exportTask.kmzSectionDepth =
            setting::kKmzSectionDepth.value(settings, exportTask.kmzSectionDepth);
    }
    const std::shared_ptr<ColorTransform> rt = chunk->frameBase()->rasterTransform();
    if (rt && rt->enabled) {
        // A palette the user switched on is what the exported colours should show.
        exportTask.rasterTransform = 2;
    }
}

void CommandExportOrthomosaicTiles::writeSettings(QSettings& settings,
                                                  const std::shared_ptr<Chunk>&) {
    // Storing the width is enough, since readSettings() derives the height from it.
    tileSizeSetting().setValue(settings, exportTask.tileWidth);
}

// Returns the reason for turning the export down, or an empty string when there is none. It judges
// by the current frame's orthomosaic alone. A missing frame or orthomosaic gives no reason here,
// because applicable() already answers for that case.
std::string CommandExportOrthomosaicTiles::refusal(const std::shared_ptr<Chunk>& chunk) const {
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    const std::shared_ptr<Orthomosaic> mosaic = frame ? frame->orthomosaic() : nullptr;
    if (!mosaic) {
        return {};
    }
    const CoordinateSystem& system = mosaic->coordinateSystem();
    // KMZ has its own rule and returns at once, so the test below it applies to the three tile
    // pyramids only.
    if (type() == kKmzType) {
        return kmzRefusal(system, "orthomosaic");
    }
    // The tile grids are world-wide: a mosaic in local coordinates has no place on them (the
    // task would refuse it only after the options and the file were asked for).
    if (!system.isGeographic() && !system.isProjected()) {
        return "Can't export the orthomosaic as tiles: the chunk is not georeferenced";
    }
    return {};
}

ExportOutput CommandExportOrthomosaicTiles::output(const std::shared_ptr<Chunk>&) const {
    return ExportOutput::file(fileFilter(), "", "export");
}

// The filter text is ignored because the variant offers a single one; its format was fixed in the
// constructor.
bool CommandExportOrthomosaicTiles::takeOutput(QSettings&, const std::shared_ptr<Chunk>&,
                                               const std::string& place, const std::string&) {
    exportTask.path = place;
    return true;
}

std::vector<std::string*> CommandExportOrthomosaicTiles::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportOrthomosaic&>(task).path};
}

namespace {

// Capability bits of the point writers that decide the options a format offers.
enum : std::int32_t { kPointColors = 0x04, kPointNormals = 0x08, kPointComment = 0x10 };
// Must equal the number of the OC3 entry in kPointFormats, since takeOutput() compares the chosen
// format with it.
constexpr int kOc3Format = 10;

// The save dialog's formats, in its order; OC3 last (offered only with a dense cloud).
constexpr FormatFilter kPointFormats[] = {
    {"Wavefront OBJ (*.obj)", 1}, {"Stanford PLY (*.ply)", 2}, {"XYZ Point Cloud (*.txt *.xyz)", 4},
    {"ASPRS LAS (*.las)", 5},     {"LAZ (*.laz)", 12},         {"ASTM E57 (*.e57)", 9},
    {"Topcon CL3 (*.cl3)", 13},   {"ASCII PTS (*.pts)", 14},   {"Autodesk DXF (*.dxf)", 15},
    {"U3D (*.u3d)", 7},           {"Adobe PDF (*.pdf)", 8},    {"potree (*.zip)", 11},
    {"Kestrin OC3 (*.oc3)", 10},
};

// The report's save dialog (the batch editor's path offers the PDF filter alone).
constexpr const char* kReportFilters = "PDF Documents (*.pdf);;All Files (*.*)";

// Creates a writer only to ask what it supports and drops it on return. A format for which no
// writer is created yields 0, which makes every optional feature count as unsupported.
std::int32_t pointCapabilities(std::int32_t format) {
    const std::unique_ptr<PointsWriter> writer =
        PointsWriter::create(static_cast<PointsFormat>(format));
    return writer ? writer->capabilities() : 0;
}

}  // namespace

// Loads only what doesn't depend on the file format. Normals, colours and comment wait for
// takeOutput(), because the user may still pick another format in the save dialog. The dense cloud
// is preselected as the source whenever the chunk has one.
void CommandExportPoints::readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) {
    TaskExportPoints& t = exportTask;
    t.format = setting::kFormatPoints.value(settings);
    t.coordinates = chunk->frameBase()->crs();
    t.densePoints = chunk->hasDenseCloud();
}

ExportOutput CommandExportPoints::output(const std::shared_ptr<Chunk>& chunk) const {
    // OC3 stores a dense cloud: offered only where there is one.
    const std::span<const FormatFilter> offered(kPointFormats, chunk->hasDenseCloud()
                                                                   ? std::size(kPointFormats)
                                                                   : std::size(kPointFormats) - 1);
    // The remembered format decides which filter is preselected: 12 gives "LAZ (*.laz)", and a
    // number missing from the table falls back to the OBJ filter. The final true goes with exports
    // that ask for the file before the options.
    return ExportOutput::file(
        joinedFilters(offered),
        filterOfFormat(kPointFormats, exportTask.format, kPointFormats[0].filter), "export", true);
}

bool CommandExportPoints::takeOutput(QSettings& settings, const std::shared_ptr<Chunk>&,
                                     const std::string& place, const std::string& filter) {
    TaskExportPoints& t = exportTask;
    t.path = place;
    // The format must be settled before anything below, as the capabilities, and through them the
    // options, are looked up from it.
    t.format = formatOfFilter(kPointFormats, filter, t.format);
    setting::kFormatPoints.setValue(settings, t.format);
    const std::int32_t caps = pointCapabilities(t.format);
    // An option the writer lacks is switched off without reading its setting; one it has takes the
    // stored choice. With capabilities of 0x0C, for example, normals (0x08) and colours (0x04)
    // follow the settings, while the comment bit 0x10 is absent and exportComment becomes false.
    t.exportNormals = (caps & kPointNormals) != 0 &&
                      setting::kPointsExportNormals.value(settings, t.exportNormals);
    t.exportColors =
        (caps & kPointColors) != 0 && setting::kPointsExportColors.value(settings, t.exportColors);
    t.exportComment = (caps & kPointComment) != 0 &&
                      setting::kPointsExportComment.value(settings, t.exportComment);
    // The text is loaded even when exportComment is off, so it is at hand if the user turns the
    // comment on in the options.
    if ((caps & kPointComment) != 0) {
        t.comment = setting::kPointsComment.value(settings).toStdString();
    }
    // Has to follow the capability tests, because it overrides what they and readSettings()
    // decided.
    if (t.format == kOc3Format) {
        // The OC3 store always holds the dense cloud with colours and normals; it has no options.
        t.exportColors = true;
        t.exportNormals = true;
        t.densePoints = true;
    }
    return true;
}

// Stores only options the chosen format supports. takeOutput() set the others to false, and
// writing that back would wipe out the user's choice for formats that do support them.
void CommandExportPoints::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    const TaskExportPoints& t = exportTask;
    setting::kFormatPoints.setValue(settings, t.format);
    const std::int32_t caps = pointCapabilities(t.format);
    if ((caps & kPointNormals) != 0) {
        setting::kPointsExportNormals.setValue(settings, t.exportNormals);
    }
    if ((caps & kPointColors) != 0) {
        setting::kPointsExportColors.setValue(settings, t.exportColors);
    }
    if ((caps & kPointComment) != 0) {
        setting::kPointsExportComment.setValue(settings, t.exportComment);
        // With the comment switched off, the previously stored text is left in place and can be
        // offered again later.
        if (t.exportComment) {
            setting::kPointsComment.setValue(settings, QString::fromStdString(t.comment));
        }
    }
}

std::vector<std::string*> CommandExportPoints::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportPoints&>(task).path};
}

ExportOutput CommandExportReport::output(const std::shared_ptr<Chunk>&) const {
    return ExportOutput::file(kReportFilters, "", "export");
}

bool CommandExportReport::takeOutput(QSettings&, const std::shared_ptr<Chunk>&,
                                     const std::string& place, const std::string&) {
    exportTask.path = place;
    return true;
}

std::vector<std::string*> CommandExportReport::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportReport&>(task).path};
}

// Format 0 is a real choice here, the tiled model file, so it must not be treated as "not set".
void CommandExportTiledModel::readSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    TaskExportTiledModel& t = exportTask;
    t.format = setting::kFormatTiledModel.value(settings, t.format);
    t.meshFormat = setting::kFormatTiledModelMesh.value(settings, t.meshFormat);
}

void CommandExportTiledModel::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    setting::kFormatTiledModel.setValue(settings, exportTask.format);
    setting::kFormatTiledModelMesh.setValue(settings, exportTask.meshFormat);
}

ExportOutput CommandExportTexture::output(const std::shared_ptr<Chunk>&) const {
    return ExportOutput::file(kTextureFileFilters, "", "export", true);
}

bool CommandExportTexture::takeOutput(QSettings&, const std::shared_ptr<Chunk>&,
                                      const std::string& place, const std::string&) {
    exportTask.path = place;
    return true;
}

// The base class check comes first, and an exception from it skips the texture test. One textured
// model among the chosen frames is enough to pass. Null frames and frames without a model are
// skipped, and an empty selection reaches the exception as well.
void CommandExportTexture::checkConfiguration(const std::shared_ptr<Chunk>& chunk) {
    ExportCommand::checkConfiguration(chunk);
    for (const std::shared_ptr<Frame>& frame : exportFrames(chunk, frameIndices)) {
        const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
        if (model && model->textureCount() != 0) {
            return;
        }
    }
    // Frames without a texture are passed over by the task: exporting only those would write
    // nothing and report success.
    throw std::runtime_error(
        QCoreApplication::translate("Errors", "The chosen frames hold no textured model.")
            .toStdString());
}

ExportOutput CommandExportTiledModel::output(const std::shared_ptr<Chunk>&) const {
    // Any format but the PhotoMesh layer and the tile archive preselects the tiled model file.
    return ExportOutput::file(joinedFilters(kTiledModelFormatFilters),
                              filterOfFormat(kTiledModelFormatFilters, exportTask.format,
                                             kTiledModelFormatFilters[1].filter),
                              "export", true);
}

bool CommandExportTiledModel::takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                                         const std::string& place, const std::string& filter) {
    exportTask.path = place;
    // The filter has to decide here, because the PhotoMesh layer and the tile archive both use the
    // .zip extension. The format must also be set before writeSettings() is called, which stores
    // whatever the task holds at that moment.
    exportTask.format = formatOfFilter(kTiledModelFormatFilters, filter, exportTask.format);
    // The format chosen is remembered even when the options that follow are cancelled.
    writeSettings(settings, chunk);
    return true;
}

std::vector<std::string*> CommandExportTiledModel::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportTiledModel&>(task).path};
}

}  // namespace orb

namespace orb {

namespace {

constexpr const char* kRasterCtx = "ExportRasterDialog";
// Indexed by type minus 32, like kTileMembers: KMZ has a context of its own, and the three
// pyramids share one.
constexpr const char* kTileContexts[4] = {"ExportRasterKmzDialog", "ExportRasterWebDialog",
                                          "ExportRasterWebDialog", "ExportRasterWebDialog"};
// The numbers are the task's rasterTransform values. The 2 for "Index color" is also what the
// readSettings() methods assign when the chunk's palette is on, so they must agree.
void addRasterTransformChoices(CommandProperty& p, const char* context) {
    addChoices(p, context, {{"None", 0}, {"Index value", 1}, {"Index color", 2}});
}

}  // namespace

// Refreshes the slots from the task and returns pointers into props_, so the list is valid only
// while this command lives and its slots stay where they are. The returned order is the display
// order and differs from the slot numbers, which applyProperties() relies on. Nested entries are
// reached through their parent's children and don't appear in the returned list.
std::vector<CommandProperty*> CommandExportOrthomosaic::properties() {
    const char* ctx = kRasterCtx;
    TaskExportOrthomosaic& t = exportTask;
    CommandProperty& path = setPathProperty(
        props_.at(0), t.path,
        QString::fromStdString(joinedFilters(rasterFormatFilters(RasterKind::Image))));
    CommandProperty& resolution = setProperty(props_.at(1), ctx, "Resolution (m)", t.resolution);
    CommandProperty& tiles = setProperty(props_.at(2), ctx, "Split in blocks", t.writeTiles);
    tiles.children = {&setProperty(props_.at(3), ctx, "Block width", t.tileWidth),
                      &setProperty(props_.at(4), ctx, "Block height", t.tileHeight)};
    CommandProperty& projection =
        setProperty(props_.at(5), ctx, "Projection", coordinateSystemVariant(t.projection));
    CommandProperty& world = setProperty(props_.at(6), ctx, "Write World file", t.writeWorld);
    CommandProperty& transform =
        setProperty(props_.at(7), ctx, "Raster transform", t.rasterTransform);
    addRasterTransformChoices(transform, ctx);
    // Slot 8 heads the region and slots 9 to 12 hold its parts. applyProperties() has to pass them
    // to regionOf() in the same order.
    CommandProperty& region = props_.at(8);
    setRegionProperties(region, {&props_.at(9), &props_.at(10), &props_.at(11), &props_.at(12)},
                        t.region, ctx);
    // Only a heading for its three children: it has no value, and applyProperties() never reads
    // slot 13.
    CommandProperty& compression = setProperty(props_.at(13), ctx, "Compression", QVariant());
    CommandProperty& tiff = setProperty(props_.at(15), ctx, "TIFF compression", t.tiffCompression);
    // The numbers are the compression codes of the TIFF format itself and go into the task
    // unchanged, so they can't be renumbered to match the list.
    addChoices(tiff, nullptr,
               {{"None", 1}, {"LZW", 5}, {"JPEG", 7}, {"Packbits", 32773}, {"Deflate", 32946}});
    compression.children = {&setProperty(props_.at(14), ctx, "Write BigTIFF file", t.tiffBig),
                            &tiff, &setProperty(props_.at(16), ctx, "JPEG quality", t.jpegQuality)};
    return {&path, &resolution, &projection, &transform, &world, &tiles, &region, &compression};
}

// The reverse of properties(), which must have filled the slots beforehand: number fields hand
// over the task's value as a fallback, but the checkboxes don't, and an empty QVariant reads as
// false.
void CommandExportOrthomosaic::applyProperties() {
    TaskExportOrthomosaic& t = exportTask;
    t.path = utf8Of(props_.at(0));
    t.resolution = doubleOf(props_.at(1), t.resolution);
    t.writeTiles = props_.at(2).value.toBool();
    t.tileWidth = intOf(props_.at(3), t.tileWidth);
    t.tileHeight = intOf(props_.at(4), t.tileHeight);
    t.projection = coordinateSystemOf(props_.at(5).value);
    t.writeWorld = props_.at(6).value.toBool();
    t.rasterTransform = intOf(props_.at(7), t.rasterTransform);
    // A batch path's extension decides; one that names no image format keeps the format.
    if (const int format = rasterFormatFromPath(t.path, RasterKind::Image); format != 0) {
        t.rasterFormat = format;
    }
    t.region = regionOf(props_.at(8),
                        {&props_.at(9), &props_.at(10), &props_.at(11), &props_.at(12)}, t.region);
    t.tiffBig = props_.at(14).value.toBool();
    t.tiffCompression = intOf(props_.at(15), t.tiffCompression);
    t.jpegQuality = intOf(props_.at(16), t.jpegQuality);
}

// Offers just path, resolution and raster transform. Projection and format are fixed by the
// variant, and the tile size comes from the constructor or the settings. The index needs no range
// check because the constructor has already rejected types outside 32 to 35.
std::vector<CommandProperty*> CommandExportOrthomosaicTiles::properties() {
    const int member = type() - 32;
    CommandProperty& transform = setProperty(props_.at(2), kTileContexts[member],
                                             "Raster transform", exportTask.rasterTransform);
    addRasterTransformChoices(transform, kTileContexts[member]);
    return {&setPathProperty(props_.at(0), exportTask.path, fileFilter()),
            &setProperty(props_.at(1), kRasterCtx, "Resolution (m)", exportTask.resolution),
            &transform};
}

void CommandExportOrthomosaicTiles::applyProperties() {
    exportTask.path = utf8Of(props_.at(0));
    exportTask.resolution = doubleOf(props_.at(1), exportTask.resolution);
    exportTask.rasterTransform = intOf(props_.at(2), exportTask.rasterTransform);
}

std::vector<CommandProperty*> CommandExportPoints::properties() {
    const char* ctx = "ExportPointsDialog";
    TaskExportPoints& t = exportTask;
    CommandProperty& format = setProperty(props_.at(1), ctx, "Format", t.format);
    // Repeats the numbers of kPointFormats without the file extensions, so a format added to one
    // list has to be added to the other.
    addChoices(format, ctx,
               {{"Wavefront OBJ", 1},
                {"Stanford PLY", 2},
                {"XYZ Point Cloud", 4},
                {"ASPRS LAS", 5},
                {"LAZ", 12},
                {"ASTM E57", 9},
                {"Topcon CL3", 13},
                {"ASCII PTS", 14},
                {"Autodesk DXF", 15},
                {"U3D", 7},
                {"Adobe PDF", 8},
                {"potree", 11},
                {"Kestrin OC3", 10}});
    // The source is a yes/no value in the task but a two-way choice here: 1 stands for the dense
    // cloud, and applyProperties() turns any other number into the sparse one.
    CommandProperty& source = setProperty(props_.at(2), ctx, "Source data", t.densePoints ? 1 : 0);
    addChoices(source, ctx, {{"Sparse cloud", 0}, {"Dense cloud", 1}});
    CommandProperty& tiles = setProperty(props_.at(8), ctx, "Split in blocks", t.writeTiles);
    tiles.children = {&setProperty(props_.at(9), ctx, "Block width", t.tileWidth),
                      &setProperty(props_.at(10), ctx, "Block height", t.tileHeight)};
    CommandProperty& shift = setProperty(props_.at(12), ctx, "Shift", QVariant());
    const char* axes[3] = {"X", "Y", "Z"};
    // Slot 12 is a heading without a value; the axes follow it in slots 13, 14 and 15, so Z (i =
    // 2) is in slot 15. applyProperties() uses the same 13 + i.
    for (std::size_t i = 0; i < 3; ++i) {
        shift.children.push_back(&setProperty(props_.at(13 + i), nullptr, axes[i], t.shift[i]));
    }
    return {&setPathProperty(props_.at(0), t.path,
                             QString::fromStdString(joinedFilters(kPointFormats))),
            &format,
            &source,
            &setProperty(props_.at(5), ctx, "Binary encoding", t.binary),
            &setProperty(props_.at(6), ctx, "Precision", t.precision),
            &setProperty(props_.at(7), ctx, "Comment", QString::fromStdString(t.comment)),
            &setProperty(props_.at(3), ctx, "Point normals", t.exportNormals),
            &setProperty(props_.at(4), ctx, "Point colors", t.exportColors),
            &setProperty(props_.at(11), ctx, "Coordinate System",
                         coordinateSystemVariant(t.coordinates)),
            &tiles,
            &shift};
}

void CommandExportPoints::applyProperties() {
    TaskExportPoints& t = exportTask;
    t.path = utf8Of(props_.at(0));
    t.comment = utf8Of(props_.at(7));
    t.format = intOf(props_.at(1), t.format);
    t.precision = intOf(props_.at(6), t.precision);
    t.densePoints = intOf(props_.at(2), t.densePoints ? 1 : 0) == 1;
    t.exportNormals = props_.at(3).value.toBool();
    t.exportColors = props_.at(4).value.toBool();
    t.binary = props_.at(5).value.toBool();
    t.writeTiles = props_.at(8).value.toBool();
    // Block sizes are read as fractional numbers here, unlike the whole numbers of the
    // orthomosaic's blocks.
    t.tileWidth = doubleOf(props_.at(9), t.tileWidth);
    t.tileHeight = doubleOf(props_.at(10), t.tileHeight);
    t.coordinates = coordinateSystemOf(props_.at(11).value);
    for (std::size_t i = 0; i < 3; ++i) {
        t.shift[i] = doubleOf(props_.at(13 + i), t.shift[i]);
    }
}

std::vector<CommandProperty*> CommandExportReport::properties() {
    const char* ctx = "ExportReportDialog";
    return {&setPathProperty(props_.at(0), exportTask.path, "PDF Documents (*.pdf)"),
            &setProperty(props_.at(1), ctx, "Title", QString::fromStdString(exportTask.title)),
            &setProperty(props_.at(2), ctx, "Description",
                         QString::fromStdString(exportTask.description))};
}

// Title and description pass through QString for editing and return as UTF-8, so text beyond ASCII
// survives the round trip.
void CommandExportReport::applyProperties() {
    exportTask.path = utf8Of(props_.at(0));
    exportTask.title = utf8Of(props_.at(1));
    exportTask.description = utf8Of(props_.at(2));
}

std::vector<CommandProperty*> CommandExportTexture::properties() {
    return {&setPathProperty(props_.at(0), exportTask.path, kTextureFileFilters)};
}

// The path is the only thing to take back, since the image format follows from its extension.
void CommandExportTexture::applyProperties() {
    exportTask.path = utf8Of(props_.at(0));
}

std::vector<CommandProperty*> CommandExportTiledModel::properties() {
    const char* ctx = "ExportTiledModelDialog";
    TaskExportTiledModel& t = exportTask;
    CommandProperty& format = setProperty(props_.at(1), ctx, "Format", t.format);
    addChoices(format, ctx,
               {{"PhotoMesh Layer", 1}, {"Kestrin Tiled Model", 0}, {"Kestrin Tile Archive", 2}});
    CommandProperty& mesh = setProperty(props_.at(2), ctx, "Mesh format", t.meshFormat);
    // These are the task's mesh format numbers and not list positions; OpenCTM is sixth in the
    // list but has the value 11.
    addChoices(mesh, ctx,
               {{"Wavefront OBJ", 1},
                {"3DS models", 2},
                {"VRML models", 3},
                {"Stanford PLY", 4},
                {"COLLADA", 5},
                {"OpenCTM", 11}});
    return {&setPathProperty(props_.at(0), t.path,
                             QString::fromStdString(joinedFilters(kTiledModelFormatFilters))),
            &format, &mesh};
}

// Changes the task only. Unlike takeOutput(), it doesn't store the format, so values entered as
// properties leave the remembered settings alone.
void CommandExportTiledModel::applyProperties() {
    exportTask.path = utf8Of(props_.at(0));
    exportTask.format = intOf(props_.at(1), exportTask.format);
    exportTask.meshFormat = intOf(props_.at(2), exportTask.meshFormat);
}

}  // namespace orb
