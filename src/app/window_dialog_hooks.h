#pragma once

// The dialogs that the views and panes below the program open through their hooks, joined to
// the main window:
//
// - the photo view: "Place Marker" > "More..." (the marker choice among the frame's markers not
//   yet placed on the photo, over the view);
// - the ortho view: "Assign Images..." (the assignment dialog, previewing through the view's
//   highlighted camera), "Measure..." (the measurement window, its measuring behind the
//   progress dialog) and "Properties..." of the selected shapes;
// - the 3D view's command hook: Capture View, Gradual Selection (of the tie points, or of the
//   model's faces while the model is shown), the read-only measurement window of the one
//   selected shape and the properties of the selected shapes (of the active chunk's current
//   frame), and the Photos pane's filters (by the selected cameras, tie points or markers, or by
//   a point);
// - the workspace tree's chunk dialogs ("Show Info...", reference settings, image brightness,
//   master channel, raster calculator, "Add Shape Layer") and the information of a camera or a
//   marker (the tree and the Reference pane);
// - the Photos pane: "Show Info...", "View Matches...", "Change Path..." (the relocation) on
//   the camera of the
//   chunk's current frame with the same key, and its commands (align the selected cameras,
//   image quality, image paths, the masks, depth export) built for the pane's selected cameras
//   and run on the chunk with their dialogs;
// - files dropped on the 3D view (into the active chunk) and on the workspace tree (into the
//   chunk of the row dropped on): the dropped files' import command, which adds a chunk to the
//   current document when there is none; files dropped on the Photos pane: photos added to the
//   chunk it shows (a new chunk of the current document when it shows none);
// - the Timeline pane: the playback rate and the frames to remove;
// - the raster calculator's palette files: the program's file dialogs, folder key "import" to
//   read one and "export" to write one;
// - the file of a distortion plot's Save (the calibration dialog's plots): the program's save
//   dialog, folder key "export".
//
// Each opens modally over the widget that asked (the main window where none did); the dialogs
// themselves change the document. The dialogs are made only when asked for, so installing the
// hooks costs the window's start nothing.
//
// Threads: the interface thread only. Fails: never; a dialog shows its own errors, and a hook
// without what it needs (no chunk, frame, shapes or camera) does nothing.

#include <memory>

class QWidget;

namespace orb {

class CameraBase;
class Chunk;
class MarkerBase;
class OrthoView;
class PhotoView;
enum class ChunkDialog : int;
struct PhotosPaneHooks;

// The photo view's marker choice.
void installPhotoViewDialogs(PhotoView& photo);
// The ortho view's assignment, measurement and shape properties hooks.
void installOrthoShapeDialogs(OrthoView& ortho);
// The Photos pane's hooks that open dialogs or run commands (showInfo, viewMatches,
// relocatePhotos, runCommand, exportDepthApplicable), added to `hooks`.
void addPhotosPaneDialogs(PhotosPaneHooks& hooks);
// The workspace hooks' dialogs (WorkspaceHooks::showChunkDialog, showCameraInfo and
// showMarkerInfo of the window's hooks call these).
void showWindowChunkDialog(ChunkDialog dialog, const std::shared_ptr<Chunk>& chunk,
                           QWidget* parent);
void showCameraInformation(const std::shared_ptr<CameraBase>& camera, QWidget* parent);
void showMarkerInformation(const std::shared_ptr<MarkerBase>& marker, QWidget* parent);
// The 3D view's command hook, the drop handlers of the 3D view and the workspace tree, the
// Timeline pane's dialogs and the palette and plot file choosers, for the window's life.
void installWindowDialogHooks();
void removeWindowDialogHooks();

}  // namespace orb
