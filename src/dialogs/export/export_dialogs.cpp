#include "dialogs/export/export_dialogs.h"

#include <algorithm>
#include <vector>

#include <QFileDialog>
#include <QPointer>

#include "commands/export/camera_export_commands.h"
#include "commands/export/chunk_export_commands.h"
#include "commands/export/dem_export_command.h"
#include "commands/export/frame_export_commands.h"
#include "commands/export/model_export_command.h"
#include "commands/framework/command_dialog_layer.h"
#include "commands/processing/command_choosers.h"
#include "dem/elevation.h"
#include "dialogs/export/export_chan_dialog.h"
#include "dialogs/export/export_depth_dialog.h"
#include "dialogs/export/export_masks_dialog.h"
#include "dialogs/export/export_matches_dialog.h"
#include "dialogs/export/export_model_dialog.h"
#include "dialogs/export/export_orthophotos_dialog.h"
#include "dialogs/export/export_panorama_dialog.h"
#include "dialogs/export/export_points_dialog.h"
#include "dialogs/export/export_raster_dialog.h"
#include "dialogs/export/export_raster_kmz_dialog.h"
#include "dialogs/export/export_raster_web_dialog.h"
#include "dialogs/export/export_report_dialog.h"
#include "dialogs/export/export_tiled_model_dialog.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "gui/model_view/model_view.h"

#include <type_traits>
#include "ortho/orthomosaic.h"

namespace orb {

namespace {

// The OC3 point format has no options to ask for.
constexpr int kOc3PointsFormat = 10;

template <class Dialog>
bool runWithFrames(Dialog& dialog, ExportCommand& command) {
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.frameIndices = std::set<std::uint64_t>(dialog.frames.begin(), dialog.frames.end());
    return true;
}

bool configureModel(CommandExportModel& command, const std::shared_ptr<Chunk>& chunk,
                    QWidget* parent) {
    ExportModelDialog dialog(parent);
    for (std::size_t i = 0; chunk && i < chunk->frameCount(); ++i) {
        const std::shared_ptr<Frame> frame = chunk->frameAt(i);
        const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
        if (model) {
            dialog.hasTexture = dialog.hasTexture || model->textureCount() > 0;
            dialog.hasVertexColors = dialog.hasVertexColors || model->hasVertexColors();
        }
    }
    dialog.task = &command.exportTask;
    dialog.chunk = chunk.get();
    return runWithFrames(dialog, command);
}

bool configurePoints(CommandExportPoints& command, const std::shared_ptr<Chunk>& chunk,
                     QWidget* parent) {
    if (command.exportTask.format == kOc3PointsFormat) {
        return true;
    }
    ExportPointsDialog dialog(parent);
    dialog.task = &command.exportTask;
    dialog.chunk = chunk.get();
    return runWithFrames(dialog, command);
}

bool configureChan(CommandExportCameras& command, QWidget* parent) {
    ExportChanDialog dialog(parent);
    // Neither order is remembered: every CHAN export opens on "SRT" and "XYZ".
    dialog.orderTransform = 0;
    dialog.orderRotate = 0;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.exportTask.orderTransform = dialog.orderTransform;
    command.exportTask.orderRotate = dialog.orderRotate;
    return true;
}

// The system of the current frame's DEM or orthomosaic, for a task that names none.
CoordinateSystem sourceSystem(const std::shared_ptr<Chunk>& chunk, int rasterType) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (frame && rasterType == ExportRasterDialog::kElevation && frame->elevation()) {
        return frame->elevation()->crs();
    }
    if (frame && rasterType == ExportRasterDialog::kOrthomosaic && frame->orthomosaic()) {
        return frame->orthomosaic()->coordinateSystem();
    }
    return {};
}

// The members both raster tasks share, into the dialog and back.
template <class Task>
void rasterIn(ExportRasterDialog& d, const Task& t, const std::shared_ptr<Chunk>& chunk) {
    d.chunk = chunk.get();
    d.projection = t.projection.isValid() ? t.projection : sourceSystem(chunk, d.rasterType);
    d.pixelSizeX = t.resolutionX;
    d.pixelSizeY = t.resolutionY;
    d.dimension = t.dimension;
    d.useDimension = t.useDimension;
    d.northUp = t.northUp;
    d.tileWidth = t.tileWidth;
    d.tileHeight = t.tileHeight;
    d.writeTiles = t.writeTiles ? 1 : 0;
    d.writeKml = t.writeKml ? 1 : 0;
    d.writeWorld = t.writeWorld ? 1 : 0;
    d.tiffBig = t.tiffBig;
}

template <class Task>
void rasterOut(const ExportRasterDialog& d, Task& t) {
    t.projection = d.projection;
    t.resolutionX = d.pixelSizeX;
    t.resolutionY = d.pixelSizeY;
    t.dimension = d.dimension;
    t.useDimension = d.useDimension;
    t.northUp = d.northUp;
    t.tileWidth = d.tileWidth;
    t.tileHeight = d.tileHeight;
    t.writeTiles = d.writeTiles != 0;
    t.writeKml = d.writeKml != 0;
    t.writeWorld = d.writeWorld != 0;
    t.tiffBig = d.tiffBig;
    t.region = d.exportRegion;
}

bool configureDem(CommandExportDem& command, const std::shared_ptr<Chunk>& chunk, QWidget* parent) {
    ExportRasterDialog dialog(parent);
    dialog.rasterType = ExportRasterDialog::kElevation;
    TaskExportDem& t = command.exportTask;
    rasterIn(dialog, t, chunk);
    dialog.noDataValue = t.nodataValue;
    if (!runWithFrames(dialog, command)) {
        return false;
    }
    rasterOut(dialog, t);
    t.nodataValue = static_cast<float>(dialog.noDataValue);
    return true;
}

bool configureOrthomosaic(CommandExportOrthomosaic& command, const std::shared_ptr<Chunk>& chunk,
                          QWidget* parent) {
    ExportRasterDialog dialog(parent);
    dialog.rasterType = ExportRasterDialog::kOrthomosaic;
    TaskExportOrthomosaic& t = command.exportTask;
    rasterIn(dialog, t, chunk);
    dialog.rasterTransform = t.rasterTransform;
    dialog.tiffCompression = t.tiffCompression;
    dialog.jpegQuality = t.jpegQuality;
    if (!runWithFrames(dialog, command)) {
        return false;
    }
    rasterOut(dialog, t);
    t.rasterTransform = dialog.rasterTransform;
    t.tiffCompression = dialog.tiffCompression;
    t.jpegQuality = dialog.jpegQuality;
    return true;
}

// The KMZ exports: tiles, pixel size (degrees), region and frames, and the raster's own value.
template <class Task>
bool configureKmz(ExportCommand& command, Task& t, int rasterType,
                  const std::shared_ptr<Chunk>& chunk, QWidget* parent) {
    ExportRasterKmzDialog dialog(parent);
    dialog.rasterType = rasterType;
    dialog.chunk = chunk.get();
    dialog.tileWidth = t.tileWidth;
    dialog.tileHeight = t.tileHeight;
    dialog.pixelSizeX = t.resolutionX;
    dialog.pixelSizeY = t.resolutionY;
    if constexpr (std::is_same_v<Task, TaskExportDem>) {
        dialog.noDataValue = t.nodataValue;
    } else {
        dialog.rasterTransform = t.rasterTransform;
    }
    if (!runWithFrames(dialog, command)) {
        return false;
    }
    t.tileWidth = dialog.tileWidth;
    t.tileHeight = dialog.tileHeight;
    t.resolutionX = dialog.pixelSizeX;
    t.resolutionY = dialog.pixelSizeY;
    t.region = dialog.exportRegion;
    if constexpr (std::is_same_v<Task, TaskExportDem>) {
        t.nodataValue = static_cast<float>(dialog.noDataValue);
    } else {
        t.rasterTransform = dialog.rasterTransform;
    }
    return true;
}

OutputPlaceChooser& outputPlaceChooser() {
    static OutputPlaceChooser chooser;
    return chooser;
}

// The cameras and template a per-camera dialog chose (remembered at once), then where the files
// go: a file for the current photo alone, else a folder the template is joined to. False when
// that is cancelled.
bool takeCameraChoice(ExportCommand& command, CameraChoice& choice, int applyTo,
                      const std::string& fileTemplate, const std::shared_ptr<Chunk>& chunk,
                      QWidget* parent, const QString& caption) {
    choice.applyTo = applyTo;
    choice.fileTemplate = fileTemplate;
    command.rememberChoices(chunk);
    const bool single = applyTo == 0;
    const std::string place = askOutputPlace(parent, !single, caption);
    if (place.empty()) {
        return false;
    }
    choice.outputFile = single ? place : std::string();
    choice.outputFolder = single ? std::string() : place;
    return true;
}

bool hasSelection(const CameraChoice& choice, const std::shared_ptr<Chunk>& chunk) {
    return !choice.selectedCameras.empty() || (chunk && !chunk->selectedCameraKeys().empty());
}

bool configureMasks(CommandExportMasks& command, const std::shared_ptr<Chunk>& chunk,
                    QWidget* parent) {
    ExportMasksDialog dialog(parent);
    dialog.task = &command.exportTask;
    dialog.chunk = chunk.get();
    dialog.filenameTemplate = command.choice.fileTemplate;
    dialog.hasCurrentPhoto = command.choice.currentCamera != CameraChoice::kNoCamera;
    dialog.hasSelectedCameras = hasSelection(command.choice, chunk);
    if (!runWithFrames(dialog, command)) {
        return false;
    }
    return takeCameraChoice(command, command.choice, dialog.applyTo, dialog.filenameTemplate, chunk,
                            parent,
                            QCoreApplication::translate("ExportMasksDialog", "Export Masks"));
}

bool configureDepth(CommandExportDepth& command, const std::shared_ptr<Chunk>& chunk,
                    QWidget* parent) {
    ExportDepthDialog dialog(parent);
    dialog.task = &command.exportTask;
    dialog.chunk = chunk.get();
    dialog.hasCurrentPhoto = command.choice.currentCamera != CameraChoice::kNoCamera;
    dialog.hasSelectedCameras = hasSelection(command.choice, chunk);
    if (!runWithFrames(dialog, command)) {
        return false;
    }
    // The three templates are joined to one folder, even for a single camera.
    command.choice.applyTo = dialog.applyTo;
    const std::string folder = askOutputPlace(
        parent, true, QCoreApplication::translate("ExportDepthDialog", "Export Depth"));
    if (folder.empty()) {
        return false;
    }
    command.choice.outputFile.clear();
    command.choice.outputFolder = folder;
    return true;
}

bool configureOrthophotos(CommandExportOrthophotos& command, const std::shared_ptr<Chunk>& chunk,
                          QWidget* parent) {
    ExportOrthophotosDialog dialog(parent);
    TaskExportOrthophotos& t = command.exportTask;
    CameraChoice& choice = command.choice;
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (frame && frame->orthomosaic()) {
        t.projection = frame->orthomosaic()->coordinateSystem();
    }
    dialog.task = &t;
    dialog.chunk = chunk.get();
    dialog.filenameTemplate = choice.fileTemplate;
    dialog.hasCurrentPhoto = choice.currentCamera != CameraChoice::kNoCamera;
    dialog.hasSelectedCameras = hasSelection(choice, chunk);
    if (!runWithFrames(dialog, command)) {
        return false;
    }
    return takeCameraChoice(
        command, choice, dialog.applyTo, dialog.filenameTemplate, chunk, parent,
        QCoreApplication::translate("ExportOrthophotosDialog", "Export Orthophotos"));
}

// The stations, template and frames (the template remembered at once); then a file when exactly
// one station is exported (the selected groups naming one), else a folder the template is joined
// to.
bool configurePanorama(CommandExportPanorama& command, const std::shared_ptr<Chunk>& chunk,
                       QWidget* parent) {
    ExportPanoramaDialog dialog(parent);
    TaskExportPanorama& t = command.exportTask;
    CameraChoice& choice = command.choice;
    dialog.task = &t;
    dialog.chunk = chunk.get();
    dialog.filenameTemplate = choice.fileTemplate;
    if (!runWithFrames(dialog, command)) {
        return false;
    }
    choice.applyTo = dialog.target;
    choice.fileTemplate = dialog.filenameTemplate;
    command.rememberChoices(chunk);
    const bool single = dialog.target == 0 && t.groups.size() == 1;
    const std::string place = askOutputPlace(
        parent, !single, QCoreApplication::translate("ExportPanoramaDialog", "Export Panorama"));
    if (place.empty()) {
        return false;
    }
    choice.outputFile = single ? place : std::string();
    choice.outputFolder = single ? std::string() : place;
    return true;
}

// The report's options, then its PDF file (the folder remembered under "export"). "Current
// View" takes the window's 3D view when it has one in it.
bool configureReport(CommandExportReport& command, const std::shared_ptr<Chunk>& chunk,
                     QWidget* parent) {
    ExportReportDialog dialog(parent);
    dialog.report = &command.exportTask;
    dialog.chunk = chunk.get();
    if (const ModelView* view = parent ? parent->findChild<ModelView*>() : nullptr) {
        dialog.currentView = view->viewpoint();
    }
    if (!runWithFrames(dialog, command)) {
        return false;
    }
    const std::string path =
        commandChoosers().saveFile("", "PDF Documents (*.pdf);;All Files (*.*)", "export");
    if (path.empty()) {
        return false;
    }
    command.exportTask.path = path;
    return true;
}

// The file first, whose filter chooses the format (the remembered one preselected); then, for
// the tile archive or a chunk of several frames, the tiles' mesh format and the frames. The
// format is remembered once a file was chosen, even when the options are cancelled.
bool configureTiledModel(CommandExportTiledModel& command, const std::shared_ptr<Chunk>& chunk,
                         QWidget* parent) {
    TaskExportTiledModel& t = command.exportTask;
    std::string filters;
    std::string selected = kTiledModelFormatFilters[1].filter;  // any other format: the file
    for (const TiledModelFormatFilter& f : kTiledModelFormatFilters) {
        filters += (filters.empty() ? "" : ";;") + std::string(f.filter);
        if (f.format == t.format) {
            selected = f.filter;
        }
    }
    const std::string path =
        commandChoosers().saveFileChoosingFilter("", filters, "export", selected);
    if (path.empty()) {
        return false;
    }
    t.path = path;
    for (const TiledModelFormatFilter& f : kTiledModelFormatFilters) {
        if (selected == f.filter) {
            t.format = f.format;  // the filter decides, whatever the typed extension
        }
    }
    command.rememberChoices(chunk);
    if (t.format != 2 && (!chunk || chunk->frameCount() <= 1)) {
        return true;
    }
    ExportTiledModelDialog dialog(parent);
    dialog.setMeshFormatVisible(t.format == 2);
    dialog.meshFormat = t.meshFormat;
    dialog.chunk = chunk.get();
    if (!runWithFrames(dialog, command)) {
        return false;
    }
    t.meshFormat = dialog.meshFormat;
    return true;
}

// The tiled orthomosaic export whose dialog is the KMZ one.
constexpr int kOrthomosaicKmzType = 32;

// The MBTiles, World Wind and map tile exports: the options over the member's tile grid (its
// own title), the tile size remembered, then the file (the folder remembered under "export").
// Cancelling either writes nothing; the tile size chosen stays remembered. A mosaic that is not
// georeferenced is refused first.
bool configureWebTiles(CommandExportOrthomosaicTiles& command, const std::shared_ptr<Chunk>& chunk,
                       QWidget* parent) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    const std::shared_ptr<Orthomosaic> mosaic = frame ? frame->orthomosaic() : nullptr;
    if (mosaic && !mosaic->crs.isGeographic() && !mosaic->crs.isProjected()) {
        // A mosaic in local coordinates has no place on a world-wide grid: said before any
        // dialog, not after the file was chosen.
        commandDialogs().showError(
            "Can't export the orthomosaic as tiles: the chunk is not georeferenced");
        return false;
    }
    TaskExportOrthomosaic& t = command.exportTask;
    const WebTileGrid grid = command.tileGrid();
    ExportRasterWebDialog dialog(parent);
    dialog.setWindowTitle(
        QCoreApplication::translate("ExportRasterWebDialog", command.optionsTitle()));
    dialog.chunk = chunk.get();
    dialog.crs = grid.crs;
    const vector2<double> span = grid.levelResolution(0);
    dialog.level0TileWidth = span.x;
    dialog.level0TileHeight = span.y;
    dialog.sourceType = 0;
    dialog.tileSize = t.tileWidth;
    dialog.title = t.title;
    dialog.description = t.description;
    dialog.rasterTransform = t.rasterTransform;
    if (!runWithFrames(dialog, command)) {
        return false;
    }
    t.tileWidth = dialog.tileSize;
    t.tileHeight = dialog.tileSize;
    t.xyzLevelMin = dialog.minLevel;
    t.xyzLevelMax = dialog.maxLevel;
    t.region = dialog.region;
    t.title = dialog.title;
    t.description = dialog.description;
    t.rasterTransform = dialog.rasterTransform;
    command.rememberChoices(chunk);
    const std::string path = commandChoosers().saveFile("", command.fileFilter(), "export");
    if (path.empty()) {
        return false;
    }
    t.path = path;
    return true;
}

// The dialogs by command class, each over `parent` as it is when it runs.
std::vector<CommandDialogLayer::Dialog> exportDialogs(const QPointer<QWidget>& parent) {
    const auto on = [parent](auto configure) {
        return [parent, configure](auto& command, const std::shared_ptr<Chunk>& chunk) {
            return configure(command, chunk, parent.data());
        };
    };
    return {
        chunkDialogOf<CommandExportModel>("ExportModelDialog", on(configureModel)),
        chunkDialogOf<CommandExportPoints>("ExportPointsDialog", on(configurePoints)),
        chunkDialogOf<CommandExportCameras>(
            "ExportChanDialog",
            [](const CommandExportCameras& c) {
                return c.exportTask.format == TaskExportCameras::Chan;
            },
            [parent](CommandExportCameras& c, const std::shared_ptr<Chunk>&) {
                return configureChan(c, parent.data());
            }),
        chunkDialogOf<CommandExportDem>("ExportRasterDialog", on(configureDem)),
        chunkDialogOf<CommandExportReport>("ExportReportDialog", on(configureReport)),
        chunkDialogOf<CommandExportTiledModel>("ExportTiledModelDialog", on(configureTiledModel)),
        chunkDialogOf<CommandExportOrthomosaic>("ExportRasterDialog", on(configureOrthomosaic)),
        chunkDialogOf<CommandExportDemKmz>(
            "ExportRasterKmzDialog",
            [parent](CommandExportDemKmz& c, const std::shared_ptr<Chunk>& chunk) {
                return configureKmz(c, c.exportTask, 1, chunk, parent.data());
            }),
        chunkDialogOf<CommandExportOrthomosaicTiles>(
            "ExportRasterKmzDialog",
            [](const CommandExportOrthomosaicTiles& c) { return c.type() == kOrthomosaicKmzType; },
            [parent](CommandExportOrthomosaicTiles& c, const std::shared_ptr<Chunk>& chunk) {
                return configureKmz(c, c.exportTask, 0, chunk, parent.data());
            }),
        chunkDialogOf<CommandExportOrthomosaicTiles>(
            "ExportRasterTilesDialog",
            [](const CommandExportOrthomosaicTiles& c) { return c.type() != kOrthomosaicKmzType; },
            on(configureWebTiles)),
        chunkDialogOf<CommandExportMatches>(
            "ExportMatchesDialog",
            [parent](CommandExportMatches& c, const std::shared_ptr<Chunk>&) {
                ExportMatchesDialog dialog(parent.data());
                dialog.task = &c.exportTask;
                return dialog.exec() == QDialog::Accepted;
            }),
        chunkDialogOf<CommandExportDepth>("ExportDepthDialog", on(configureDepth)),
        chunkDialogOf<CommandExportMasks>("ExportMasksDialog", on(configureMasks)),
        chunkDialogOf<CommandExportOrthophotos>("ExportOrthophotosDialog",
                                                on(configureOrthophotos)),
        chunkDialogOf<CommandExportPanorama>("ExportPanoramaDialog", on(configurePanorama)),
    };
}

}  // namespace

ExportCommandDialogs::ExportCommandDialogs(std::shared_ptr<CommandDialogs> next, QWidget* parent)
    : CommandDialogLayer(exportDialogs(QPointer<QWidget>(parent)), std::move(next)) {}

OutputPlaceChooser setOutputPlaceChooser(OutputPlaceChooser chooser) {
    OutputPlaceChooser old = std::move(outputPlaceChooser());
    outputPlaceChooser() = std::move(chooser);
    return old;
}

std::string askOutputPlace(QWidget* parent, bool folder, const QString& caption) {
    if (const OutputPlaceChooser& chooser = outputPlaceChooser()) {
        return chooser(parent, folder, caption);
    }
    const QString path = folder ? QFileDialog::getExistingDirectory(parent, caption)
                                : QFileDialog::getSaveFileName(parent, caption);
    return path.toStdString();
}

std::shared_ptr<CommandDialogs> installExportCommandDialogs(QWidget* parent) {
    return installCommandDialogLayer([parent](std::shared_ptr<CommandDialogs> below) {
               return std::make_shared<ExportCommandDialogs>(std::move(below), parent);
           })
        ->next();
}

}  // namespace orb
