/*
 * Connects the export commands to their option dialogs. exportDialogs lists a configure function
 * for each command class; it fills a dialog from the command's task, runs it and, once accepted,
 * brings the results back, either by copying them or through a task pointer the dialog writes to.
 * A configure function returns true when the command may go on, also where there is nothing to
 * ask, and false when the user cancelled or there is nothing to export. ExportCommandDialogs puts
 * this table as one layer over the dialogs already installed. Apart from that, askOutputPlace asks
 * for output files and folders through a chooser that can be replaced for the whole process.
 */
#include "dialogs/export/export_dialogs.h"

#include <algorithm>
#include <vector>

#include <QPointer>

#include "commands/export/camera_export_commands.h"
#include "commands/export/chunk_export_commands.h"
#include "commands/export/dem_export_command.h"
#include "commands/export/frame_export_commands.h"
#include "commands/export/model_export_command.h"
#include "commands/framework/command_dialog_layer.h"
#include "commands/processing/command_choosers.h"
#include "dem/contours.h"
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
#include "dialogs/export/export_shapes_dialog.h"
#include "dialogs/export/export_texture_dialog.h"
#include "dialogs/export/export_tiled_model_dialog.h"
#include "document/components/mesh_model.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/file_utils.h"
#include "gui/model_view/model_view.h"
#include "gui/panes/workspace_hooks.h"

#include <type_traits>
#include "ortho/orthomosaic.h"

namespace orb {

namespace {

// The OC3 point format has no options to ask for.
constexpr int kOc3PointsFormat = 10;

// Works with any dialog that has exec() and a `frames` set. The frames are copied through
// iterators because the dialogs' sets may hold int while the command's holds 64-bit values: {0, 2}
// arrives as the same two places. On cancel the command's frames stay as they were.
template <class Dialog>
bool runWithFrames(Dialog& dialog, ExportCommand& command) {
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.frameIndices = std::set<std::uint64_t>(dialog.frames.begin(), dialog.frames.end());
    return true;
}

// Runs the shapes dialog and hands the kinds of shapes chosen to the shapes' or the contours'
// task (the fields of one name in both).
template <class Task>
bool runShapeKinds(ExportShapesDialog& dialog, Task& task) {
    // The three kinds are copied together after acceptance, so a cancelled dialog leaves the
    // task's own choice alone.
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    task.exportPoints = dialog.exportPoints;
    task.exportPolylines = dialog.exportPolylines;
    task.exportPolygons = dialog.exportPolygons;
    return true;
}

bool configureModel(CommandExportModel& command, const std::shared_ptr<Chunk>& chunk,
                    QWidget* parent) {
    ExportModelDialog dialog(parent);
    // One frame with a texture or with vertex colours is enough to offer that option for the whole
    // export. Frames without a model are skipped, and without a chunk the loop does not run and
    // the dialog keeps its defaults.
    for (std::size_t i = 0; chunk && i < chunk->frameCount(); ++i) {
        const std::shared_ptr<Frame> frame = chunk->frameAt(i);
        const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
        if (model) {
            dialog.hasTexture = dialog.hasTexture || model->textureCount() > 0;
            dialog.hasVertexColors = dialog.hasVertexColors || model->hasVertexColors();
        }
    }
    // The dialog works on the command's own task through this pointer, so only the frames need
    // copying afterwards.
    dialog.task = &command.exportTask;
    dialog.chunk = chunk.get();
    // The 3D view as the window shows it, for the formats that open on a view (left as it is
    // without one).
    (void)workspaceHooks().currentViewpoint(command.exportTask.viewpoint);
    return runWithFrames(dialog, command);
}

bool configurePoints(CommandExportPoints& command, const std::shared_ptr<Chunk>& chunk,
                     QWidget* parent) {
    (void)workspaceHooks().currentViewpoint(command.exportTask.viewpoint);  // as for models
    // Tested after the viewpoint is taken, so this format gets the view too. It returns without a
    // dialog, and the command's frames stay as they were.
    if (command.exportTask.format == kOc3PointsFormat) {
        return true;
    }
    ExportPointsDialog dialog(parent);
    dialog.task = &command.exportTask;
    dialog.chunk = chunk.get();
    return runWithFrames(dialog, command);
}

// The CHAN orders; the other formats have no options (their file and system are the command's).
bool configureCameras(CommandExportCameras& command, QWidget* parent) {
    // True without a dialog lets the export go on; false would look like a cancelled one.
    if (command.exportTask.format != TaskExportCameras::Chan) {
        return true;
    }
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
    // Each step allows for a missing object: without a chunk, a current frame or a raster of the
    // wanted kind, the result is a default CoordinateSystem.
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
    // A valid system in the task wins; otherwise the source raster's is offered. sourceSystem
    // picks the raster by d.rasterType, so the caller must set that before calling rasterIn.
    d.projection = t.projection.isValid() ? t.projection : sourceSystem(chunk, d.rasterType);
    d.pixelSizeX = t.resolutionX;
    d.pixelSizeY = t.resolutionY;
    d.dimension = t.dimension;
    d.useDimension = t.useDimension;
    d.northUp = t.northUp;
    d.tileWidth = t.tileWidth;
    d.tileHeight = t.tileHeight;
    // The dialog holds these three switches as numbers and the task as truth values: true goes in
    // as 1, and rasterOut turns whatever is not 0 back into true.
    d.writeTiles = t.writeTiles ? 1 : 0;
    d.writeKml = t.writeKml ? 1 : 0;
    d.writeWorld = t.writeWorld ? 1 : 0;
    d.tiffBig = t.tiffBig;
}

// The counterpart of rasterIn, called only after acceptance. A member added to one has to be added
// to the other, or the user's choice is lost on the way back.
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
    // The region goes only this way: rasterIn does not hand the task's earlier region to the
    // dialog.
    t.region = d.exportRegion;
}

bool configureDem(CommandExportDem& command, const std::shared_ptr<Chunk>& chunk, QWidget* parent) {
    ExportRasterDialog dialog(parent);
    // Set before rasterIn, which needs it to find the DEM's system.
    dialog.rasterType = ExportRasterDialog::kElevation;
    TaskExportDem& t = command.exportTask;
    rasterIn(dialog, t, chunk);
    dialog.noDataValue = t.nodataValue;
    if (!runWithFrames(dialog, command)) {
        return false;
    }
    rasterOut(dialog, t);
    // Narrowed to the task's float, so a value without an exact float form changes slightly: 0.1
    // becomes the nearest float.
    t.nodataValue = static_cast<float>(dialog.noDataValue);
    return true;
}

bool configureOrthomosaic(CommandExportOrthomosaic& command, const std::shared_ptr<Chunk>& chunk,
                          QWidget* parent) {
    ExportRasterDialog dialog(parent);
    // As for the DEM, the type comes before rasterIn so that the orthomosaic's system is the one
    // offered.
    dialog.rasterType = ExportRasterDialog::kOrthomosaic;
    TaskExportOrthomosaic& t = command.exportTask;
    rasterIn(dialog, t, chunk);
    // The values that only the orthomosaic has are copied here and after acceptance, next to the
    // shared ones of rasterIn and rasterOut.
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
    // `t` has to be the task of `command` itself: the frames are stored in the command and the
    // rest in `t`, and both must reach the same export.
    ExportRasterKmzDialog dialog(parent);
    dialog.rasterType = rasterType;
    dialog.chunk = chunk.get();
    dialog.tileWidth = t.tileWidth;
    dialog.tileHeight = t.tileHeight;
    dialog.pixelSizeX = t.resolutionX;
    dialog.pixelSizeY = t.resolutionY;
    // The branch not taken is never instantiated, so each task type needs only its own member.
    // With a plain if, both members would have to exist in both types.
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
    // Taken from the dialog only; the region is not preset from the task.
    t.region = dialog.exportRegion;
    if constexpr (std::is_same_v<Task, TaskExportDem>) {
        t.nodataValue = static_cast<float>(dialog.noDataValue);
    } else {
        t.rasterTransform = dialog.rasterTransform;
    }
    return true;
}

// A function-local static, made at the first call and shared by the process. It starts empty,
// which askOutputPlace takes as the sign to use the program's own dialogs. The reference lets
// setOutputPlaceChooser replace it in place.
OutputPlaceChooser& outputPlaceChooser() {
    static OutputPlaceChooser chooser;
    return chooser;
}

// Cameras count as selected when either the command brought its own set or the chunk has a
// selection. An empty set and no chunk give false.
bool hasSelection(const CameraChoice& choice, const std::shared_ptr<Chunk>& chunk) {
    return !choice.selectedCameras.empty() || (chunk && !chunk->selectedCameraKeys().empty());
}

bool configureMasks(CommandExportMasks& command, const std::shared_ptr<Chunk>& chunk,
                    QWidget* parent) {
    ExportMasksDialog dialog(parent);
    dialog.task = &command.exportTask;
    dialog.chunk = chunk.get();
    // The mask template is kept in the command's camera choice, so it is copied in here and back
    // after acceptance, separately from the task the dialog is given.
    dialog.filenameTemplate = command.choice.fileTemplate;
    // kNoCamera marks the absence of a current camera; any other value makes the current photo
    // available as a choice.
    dialog.hasCurrentPhoto = command.choice.currentCamera != CameraChoice::kNoCamera;
    dialog.hasSelectedCameras = hasSelection(command.choice, chunk);
    if (!runWithFrames(dialog, command)) {
        return false;
    }
    command.choice.applyTo = dialog.applyTo;
    command.choice.fileTemplate = dialog.filenameTemplate;
    return true;
}

// Unlike for the masks, the templates are in the task, and the dialog writes them there itself
// when accepted. Only the frames and the choice of cameras are left to bring back.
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
    command.choice.applyTo = dialog.applyTo;
    return true;
}

bool configureOrthophotos(CommandExportOrthophotos& command, const std::shared_ptr<Chunk>& chunk,
                          QWidget* parent) {
    ExportOrthophotosDialog dialog(parent);
    TaskExportOrthophotos& t = command.exportTask;
    CameraChoice& choice = command.choice;
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    // When the current frame has an orthomosaic, its system replaces the task's before the dialog
    // reads the task; otherwise the task's own system stays.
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
    choice.applyTo = dialog.applyTo;
    choice.fileTemplate = dialog.filenameTemplate;
    return true;
}

// The stations, template and frames.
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
    // This dialog calls its choice `target`, but it is stored in the same applyTo that the camera
    // exports use.
    choice.applyTo = dialog.target;
    choice.fileTemplate = dialog.filenameTemplate;
    return true;
}

// The report's options. "Current View" takes the window's 3D view when it has one in it.
bool configureReport(CommandExportReport& command, const std::shared_ptr<Chunk>& chunk,
                     QWidget* parent) {
    ExportReportDialog dialog(parent);
    dialog.report = &command.exportTask;
    dialog.chunk = chunk.get();
    // findChild searches the whole widget tree under the parent. With no parent or no view in it,
    // the dialog's currentView is left at its default.
    if (const ModelView* view = parent ? parent->findChild<ModelView*>() : nullptr) {
        dialog.currentView = view->viewpoint();
    }
    return runWithFrames(dialog, command);
}

// The tiles' mesh format and the frames, for the tile archive or a chunk of several frames (the
// file and its format came first).
bool configureTiledModel(CommandExportTiledModel& command, const std::shared_ptr<Chunk>& chunk,
                         QWidget* parent) {
    TaskExportTiledModel& t = command.exportTask;
    // Format 2 brings up the dialog whatever the number of frames, because the mesh format has to
    // be chosen. Another format with one frame or no chunk passes straight through; with three
    // frames the dialog opens for the frames alone, its mesh format hidden.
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
    // Copied back also when the mesh format was hidden; the dialog was given the task's value
    // above.
    t.meshFormat = dialog.meshFormat;
    return true;
}

// After the shapes' file, the layers and, for a Shapefile, the one kind of the shapes present
// (the layers the command was given, a workspace layer selection, start ticked; none given: all).
bool configureShapes(CommandExportShapes& command, const std::shared_ptr<Chunk>& chunk,
                     QWidget* parent) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    const std::shared_ptr<Shapes> shapes = frame ? frame->shapes() : nullptr;
    // Without shapes there is nothing to choose from, and the command gets the same answer as
    // after a cancelled dialog.
    if (!shapes) {
        return false;
    }
    bool present[3] = {false, false, false};
    for (const std::shared_ptr<Shape>& shape : shapes->shapes()) {
        // The type is used as an index into the three flags, so the range test keeps other values
        // from reaching outside the array. Null entries are skipped.
        if (shape && shape->type >= Shape::Point && shape->type <= Shape::Polygon) {
            present[shape->type] = true;
        }
    }
    TaskExportShapes& t = command.exportTask;
    // Depends on the path chosen earlier. The extension is compared in lower case, so "Plan.SHP"
    // counts as a Shapefile too.
    const bool shapefile = fileExtensionLower(t.path) == ".shp";
    ExportShapesDialog dialog(parent);
    dialog.showItems = shapefile;
    // A kind can be picked only for a Shapefile that has shapes of that kind. For other formats
    // all three stay off and the items are hidden, leaving the layers to choose.
    dialog.enablePoints = shapefile && present[Shape::Point];
    dialog.enablePolylines = shapefile && present[Shape::Polyline];
    dialog.enablePolygons = shapefile && present[Shape::Polygon];
    dialog.shapes = shapes;
    dialog.groups = t.groupIds;
    if (!runShapeKinds(dialog, t)) {
        return false;
    }
    // The layers go in as the starting ticks and come back as the user's final choice.
    t.groupIds = dialog.groups;
    return true;
}

// After the contours' file, for a Shapefile, the one kind, lines or areas, among those present.
bool configureContours(CommandExportContours& command, const std::shared_ptr<Chunk>& chunk,
                       QWidget* parent) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    const std::shared_ptr<Contours> contours = frame ? frame->contours() : nullptr;
    // Tested before the format, so missing contours end the command for every file type.
    if (!contours) {
        return false;
    }
    bool lines = false;
    bool areas = false;
    for (const std::shared_ptr<contours::Segment>& segment : contours->segments) {
        // The conditional below chooses which of the two flags is set: a polygon segment sets
        // `areas`, any other sets `lines`. Contours holding both kinds end with both flags true.
        if (segment) {
            (segment->polygon ? areas : lines) = true;
        }
    }
    TaskExportContours& t = command.exportTask;
    // Other formats need no choice of kind, so the export goes on without a dialog.
    if (fileExtensionLower(t.path) != ".shp") {
        return true;
    }
    // Shares the shapes' dialog but gives it no shapes or layers, and leaves points without a
    // setting since contours have only lines and areas.
    ExportShapesDialog dialog(parent);
    dialog.showItems = true;
    dialog.enablePolylines = lines;
    dialog.enablePolygons = areas;
    return runShapeKinds(dialog, t);
}

// After the texture's image file, the frames of a chunk of several.
bool configureTexture(CommandExportTexture& command, const std::shared_ptr<Chunk>& chunk,
                      QWidget* parent) {
    // With a single frame, or no chunk, there is nothing to pick, and the command's frames stay as
    // they were.
    if (!chunk || chunk->frameCount() < 2) {
        return true;
    }
    ExportTextureDialog dialog(parent);
    dialog.chunk = chunk.get();
    return runWithFrames(dialog, command);
}

// The tiled orthomosaic export whose dialog is the KMZ one.
constexpr int kOrthomosaicKmzType = 32;

// The MBTiles, World Wind and map tile exports' options, over the member's tile grid (its own
// title); the command asks for the file afterwards.
bool configureWebTiles(CommandExportOrthomosaicTiles& command, const std::shared_ptr<Chunk>& chunk,
                       QWidget* parent) {
    TaskExportOrthomosaic& t = command.exportTask;
    // Taken from the command, as one class serves several tile exports that differ in their grid
    // and title.
    const WebTileGrid grid = command.tileGrid();
    ExportRasterWebDialog dialog(parent);
    dialog.setWindowTitle(
        QCoreApplication::translate("ExportRasterWebDialog", command.optionsTitle()));
    dialog.chunk = chunk.get();
    dialog.grid = grid;
    dialog.sourceType = 0;
    // The dialog has one size for square tiles and starts from the width. After acceptance it sets
    // both sides: a choice of 512 gives tiles of 512 by 512, whatever the height was before.
    dialog.tileSize = t.tileWidth;
    dialog.title = t.title;
    dialog.description = t.description;
    dialog.rasterTransform = t.rasterTransform;
    if (!runWithFrames(dialog, command)) {
        return false;
    }
    t.tileWidth = dialog.tileSize;
    t.tileHeight = dialog.tileSize;
    // The zoom levels are taken from the dialog only; the task's earlier levels are not handed in.
    t.xyzLevelMin = dialog.minLevel;
    t.xyzLevelMax = dialog.maxLevel;
    t.region = dialog.region;
    t.title = dialog.title;
    t.description = dialog.description;
    t.rasterTransform = dialog.rasterTransform;
    return true;
}

// The dialogs by command class, each over `parent` as it is when it runs.
std::vector<CommandDialogLayer::Dialog> exportDialogs(const QPointer<QWidget>& parent) {
    // Adapts a configure function that takes command, chunk and parent to the two arguments the
    // table passes. The QPointer is captured by value and read at each call, so if the window has
    // been destroyed by then, the dialog gets a null parent instead of a dangling one.
    const auto on = [parent](auto configure) {
        return [parent, configure](auto& command, const std::shared_ptr<Chunk>& chunk) {
            return configure(command, chunk, parent.data());
        };
    };
    // Entries whose function has another signature, or that need no function, use a lambda of
    // their own in place of `on`. CommandExportOrthomosaicTiles is listed twice with opposite
    // tests of type(), so for a given command exactly one of the two applies: 32 opens the KMZ
    // dialog, any other type the web tile dialog.
    return {
        chunkDialogOf<CommandExportModel>("ExportModelDialog", on(configureModel)),
        chunkDialogOf<CommandExportPoints>("ExportPointsDialog", on(configurePoints)),
        // Every format: the one chosen with the file decides whether there are options.
        chunkDialogOf<CommandExportCameras>(
            "ExportChanDialog",
            [parent](CommandExportCameras& c, const std::shared_ptr<Chunk>&) {
                return configureCameras(c, parent.data());
            }),
        chunkDialogOf<CommandExportDem>("ExportRasterDialog", on(configureDem)),
        chunkDialogOf<CommandExportReport>("ExportReportDialog", on(configureReport)),
        chunkDialogOf<CommandExportTiledModel>("ExportTiledModelDialog", on(configureTiledModel)),
        chunkDialogOf<CommandExportOrthomosaic>("ExportRasterDialog", on(configureOrthomosaic)),
        chunkDialogOf<CommandExportDemKmz>(
            "ExportRasterKmzDialog",
            [parent](CommandExportDemKmz& c, const std::shared_ptr<Chunk>& chunk) {
                // The raster type has to fit the task passed beside it: 1 goes with the DEM's task
                // here, 0 with the orthomosaic's below.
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
                // Run directly, not through runWithFrames, because this export takes no frames
                // from its dialog. The options reach the command through the task pointer.
                ExportMatchesDialog dialog(parent.data());
                dialog.task = &c.exportTask;
                return dialog.exec() == QDialog::Accepted;
            }),
        chunkDialogOf<CommandExportDepth>("ExportDepthDialog", on(configureDepth)),
        chunkDialogOf<CommandExportMasks>("ExportMasksDialog", on(configureMasks)),
        chunkDialogOf<CommandExportOrthophotos>("ExportOrthophotosDialog",
                                                on(configureOrthophotos)),
        chunkDialogOf<CommandExportPanorama>("ExportPanoramaDialog", on(configurePanorama)),
        chunkDialogOf<CommandExportShapes>("ExportShapesDialog", on(configureShapes)),
        chunkDialogOf<CommandExportContours>("ExportContoursDialog", on(configureContours)),
        chunkDialogOf<CommandExportTexture>("ExportTextureDialog", on(configureTexture)),
        // The markers' file is all they ask.
        chunkDialogOf<CommandExportMarkers>(
            "ExportMarkersDialog",
            [](CommandExportMarkers&, const std::shared_ptr<Chunk>&) { return true; }),
    };
}

}  // namespace

// The raw parent is wrapped in a QPointer here, once for the whole table, so it must still be
// alive at this moment; later its destruction is noticed. `next` is the layer below, handed on to
// the base class.
ExportCommandDialogs::ExportCommandDialogs(std::shared_ptr<CommandDialogs> next, QWidget* parent)
    : CommandDialogLayer(exportDialogs(QPointer<QWidget>(parent)), std::move(next)) {}

// Returns the previous chooser so that a caller can put it back, as a test does after its click.
// An empty chooser brings back the program's own dialogs.
OutputPlaceChooser setOutputPlaceChooser(OutputPlaceChooser chooser) {
    OutputPlaceChooser old = std::move(outputPlaceChooser());
    outputPlaceChooser() = std::move(chooser);
    return old;
}

// A chooser that is set answers every request and is not given the filter or the folder key.
// Otherwise `folder` selects between the folder dialog, which takes no filter, and the save
// dialog. Callers such as the depth dialog's browse treat an empty result as no choice.
std::string askOutputPlace(QWidget* parent, bool folder, const QString& caption,
                           const std::string& filter, const std::string& folderKey) {
    if (const OutputPlaceChooser& chooser = outputPlaceChooser()) {
        return chooser(parent, folder, caption);
    }
    // The program's own dialogs, which remember the folder of the key.
    const std::string text = caption.toUtf8().toStdString();
    return folder ? commandChoosers().folder(text, folderKey)
                  : commandChoosers().saveFile(text, filter, folderKey);
}

// The new layer takes over the dialogs installed so far as its `next`. What is returned is the
// installed layer's next(), not the layer itself.
std::shared_ptr<CommandDialogs> installExportCommandDialogs(QWidget* parent) {
    return installCommandDialogLayer([parent](std::shared_ptr<CommandDialogs> below) {
               return std::make_shared<ExportCommandDialogs>(std::move(below), parent);
           })
        ->next();
}

}  // namespace orb
