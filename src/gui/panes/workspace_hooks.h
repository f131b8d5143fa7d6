#pragma once

// What the workspace tree asks of the program above it: the views it opens, the dialogs of the
// chunk, camera and marker entries, the Photos pane's filters, adding photos and the colour
// chooser. The tree sits below the main window, so it reaches them through this one seam; the
// main window installs its own hooks at start-up (installWorkspaceHooks). Without an installed
// seam the defaults below hold: no view or dialog opens, the chunk menu has no "Save Chunks...",
// and the colour chooser is Qt's own.
// Whether a command's entry is offered is no hook's: the command rows and the commands' own
// tests decide it (rowCommandApplies, commands/framework/command_rows.h).
//
// Questions and errors do not pass here: they go through the command framework's dialog seam
// (commandDialogs().ask, commands/framework/abstract_command.h), so one scripted double answers
// for commands and panes alike.
//
// Threads: interface thread only. Fails: a hook reports its own errors; none throws into the tree.

#include <QColor>
#include <QStringList>
#include <cstdint>
#include <memory>

class QAction;
class QWidget;

namespace orb {

class CameraBase;
class CameraGroup;
class Chunk;
class MarkerBase;
struct Viewpoint;

// The chunk dialogs the tree's chunk menu opens.
enum class ChunkDialog : int {
    Info,               // "Show Info...": the chunk information
    ReferenceSettings,  // "Reference Settings..."
    ImageBrightness,    // "Set Image Brightness..."
    MasterChannel,      // "Set Master Channel...", after its band collection succeeded
    RasterCalculator,   // "Raster Calculator...", on copies of the transform and calibration
    NewShapeLayer,      // "Add Shape Layer" of the shapes menu
};

class WorkspaceHooks {
  public:
    virtual ~WorkspaceHooks();
    // Opens the photo view of the camera (an activated camera item).
    virtual void openCameraView(const std::shared_ptr<CameraBase>& camera);
    // Opens the view of the component shown by an item of `kind` (ItemModelWorkspace::ItemType:
    // model, tie points, dense cloud, tiled model, DEM, orthomosaic, contours, shapes) of the
    // chunk's current frame.
    virtual void openComponentView(int kind, const std::shared_ptr<Chunk>& chunk);
    // Sets the model view to the camera's viewpoint ("Look Through").
    virtual void resetViewToCamera(const std::shared_ptr<CameraBase>& camera);
    // The Photos pane's filters by the selected cameras and by the selected markers.
    virtual void filterPhotosBySelection();
    virtual void filterPhotosByMarkers();
    // Adds the photos the user chooses to the chunk, into the group when one is given: through
    // the command framework's addPhotos when the program installed its photo file chooser (its
    // folder-remembering "Add Photos" dialog), else from choosePhotoFiles through addPhotoFiles
    // (progress and errors shown there). An
    // empty chunk puts them into the current workspace (addPhotoFilesToWorkspace): the chosen
    // layout makes its chunks, a new "Chunk N" for one unnamed chunk. Nothing chosen, or a
    // cancelled layout choice, changes nothing.
    virtual void addPhotos(const std::shared_ptr<Chunk>& chunk,
                           const std::shared_ptr<CameraGroup>& group);
    // The photo files to add, as UTF-8 paths; empty when cancelled. Default: a file dialog.
    virtual QStringList choosePhotoFiles(QWidget* parent);
    // Opens a chunk dialog modally; parent is the tree.
    virtual void showChunkDialog(ChunkDialog dialog, const std::shared_ptr<Chunk>& chunk,
                                 QWidget* parent);
    // The information dialogs of a camera and of a marker.
    virtual void showCameraInfo(const std::shared_ptr<CameraBase>& camera, QWidget* parent);
    virtual void showMarkerInfo(const std::shared_ptr<MarkerBase>& marker, QWidget* parent);
    // The colour chooser; an invalid colour when cancelled. Default: QColorDialog::getColor.
    virtual QColor chooseColor(const QColor& initial, QWidget* parent);
    // The main window's "Save Chunks..." action of the chunk menu, which keeps its own
    // connection (the window saves the selected chunks as a project of their own). Default
    // (headless, no window): null, which leaves the entry out.
    virtual QAction* saveChunksAction();
    // The viewpoint of the current 3D view (a dialog building on "the current view"); false,
    // `viewpoint` unchanged, when there is none. Default: false.
    [[nodiscard]] virtual bool currentViewpoint(Viewpoint& viewpoint);
};

// Installs the hooks (null: the defaults); returns the ones replaced.
std::shared_ptr<WorkspaceHooks> installWorkspaceHooks(std::shared_ptr<WorkspaceHooks> hooks);
WorkspaceHooks& workspaceHooks();

}  // namespace orb
