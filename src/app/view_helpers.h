#pragma once

// Free functions through which panes, dialogs, commands and the scripting host reach the main
// window's views without knowing its layout: the 3D view's viewpoint and stereo settings, the
// camera of the current photo tab, and showing a camera or a chunk's component in a view tab.
// Each reaches the one MainWindow (main_window.h); without it, or without the view they need,
// they do nothing and return false, 0 or an empty pointer.
//
// Tabs of the view area: "Model" (the 3D view, always there), one tab per opened photo (titled
// with the camera's label), and "Ortho" for the orthomosaic, made on first use; the ortho tab's
// photo filters (by a point, without occlusion test, and by markers) reach the Photos pane.
//
// installViewHooks plugs these into the workspace tree's and the Photos pane's seams
// (gui/panes/workspace_hooks.h, photos_pane.h), so activating an item opens its view, and
// joins the dialogs of those seams, the views' and the Timeline pane's (window_dialog_hooks.h).
//
// Threads: the interface thread only. Fails: never.

#include <memory>

#include "crs/coordinate_transform_records.h"

class QSettings;

namespace orb {

class CameraBase;
class Chunk;

int stereoMode();
// The 3D view in that stereo mode now (MainWindow::setStereoMode).
void setStereoMode(int mode);
void setStereoParallax(double parallax);
// kDebugMode (dialogs/settings/dialog_settings.h), false when absent.
bool isDebugMode(QSettings& settings);
[[nodiscard]] bool getCurrentViewpoint(Viewpoint& viewpoint);
[[nodiscard]] bool setCurrentViewpoint(const Viewpoint& viewpoint);
// The camera of the current tab when it is a photo tab; empty otherwise.
std::shared_ptr<CameraBase> currentPhotoViewCamera();
// Focuses the tab that shows the camera, else shows it in the current photo tab (a new one when
// there is none); openCameraInNewTab opens a new tab instead of reusing one.
void openCameraView(const std::shared_ptr<CameraBase>& camera);
void openCameraInNewTab(const std::shared_ptr<CameraBase>& camera);
// Brings the 3D view to the front and puts its viewer at the camera ("Look Through"; nothing
// for a camera that is not aligned).
void lookThroughCamera(const std::shared_ptr<CameraBase>& camera);
// Makes the chunk active and brings up the view of its component of `kind`
// (ItemModelWorkspace::ItemType): the 3D view for tie points, dense cloud, mesh and tiled model
// (in that display mode), the ortho tab for the orthomosaic and the DEM (both rasters given to
// it, the one chosen in front).
void openComponentView(int kind, const std::shared_ptr<Chunk>& chunk);

// The workspace tree's and the Photos pane's hooks to the functions above (the main window
// installs them once its actions exist and removes them as it goes).
void installViewHooks();
void removeViewHooks();

}  // namespace orb
