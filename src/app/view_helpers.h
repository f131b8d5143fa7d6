#pragma once

// Free functions through which panes, dialogs, commands and the scripting host reach the main
// window's views without knowing its layout: the 3D view's viewpoint and stereo settings, the
// camera of the current photo tab, and showing a camera or a chunk's component in a view tab.
// Each works on the views the window handed over when it installed them (installViewHooks);
// without them, or without the view they need, they do nothing and return false, 0 or an empty
// pointer. They never reach for the window itself.
//
// The views live in the window's view area (ScanView, gui/model_view/scan_view.h): "Model" (the
// 3D view, always there), one tab per opened photo (titled with the camera's label), and "Ortho"
// for the orthomosaic and the DEM, made on first use, in one or two tab groups. Every helper
// goes through the area's own operations. The ortho tab's photo filters (by a point, without
// occlusion test, and by markers) reach the Photos pane.
//
// installViewHooks takes the window's views and plugs these into the view area's seam (the
// photo and ortho views it makes, the window's toolbar refresh), the workspace tree's and the
// Photos pane's seams (gui/panes/workspace_hooks.h, photos_pane.h), so activating an item opens
// its view, and joins the dialogs of those seams, the views' and the Timeline pane's
// (window_dialog_hooks.h).
//
// Borrows: the views and the window's functions handed over, until removeViewHooks (which the
// window calls before its views go). Threads: the interface thread only. Fails: never.

#include <functional>
#include <memory>

#include "crs/coordinate_transform_records.h"

class QString;
class QToolBar;
class QWidget;

namespace orb {

class CameraBase;
class Chunk;
class ScanView;

// What the helpers work on: the window's view area (whose 3D view a switch of stereo mode
// replaces, so it is asked each time), the window's toolbar and its refresh for the current
// view (the shared view actions connected to it), and the window's own ways to switch the 3D
// view's stereo mode and to warn or ask Yes or No in its boxes.
struct WindowViews {
    ScanView* viewArea = nullptr;
    QToolBar* toolbar = nullptr;
    std::function<void()> refreshActions;
    std::function<void(int mode)> setStereoMode;
    std::function<void(const QString& text)> warn;
    std::function<bool(const QString& question)> ask;  // true for Yes
};

int stereoMode();
// The 3D view in that stereo mode now (the window's own switch, WindowViews::setStereoMode).
void setStereoMode(int mode);
void setStereoParallax(double parallax);
[[nodiscard]] bool getCurrentViewpoint(Viewpoint& viewpoint);
[[nodiscard]] bool setCurrentViewpoint(const Viewpoint& viewpoint);
// The camera of the current tab when it is a photo tab; empty otherwise.
std::shared_ptr<CameraBase> currentPhotoViewCamera();
// Focuses the tab that shows the camera, else shows it in the current photo tab (a new one when
// there is none); showCameraInNewTab opens a new tab instead of reusing one.
void showCameraTab(const std::shared_ptr<CameraBase>& camera);
void showCameraInNewTab(const std::shared_ptr<CameraBase>& camera);
// Brings the 3D view to the front and puts its viewer at the camera ("Look Through"; nothing
// for a camera that is not aligned).
void lookThroughCamera(const std::shared_ptr<CameraBase>& camera);
// Makes the chunk active and brings up the view of its current frame's component of `kind`
// (ItemModelWorkspace::ItemType): the 3D view for tie points, dense cloud, mesh and tiled model
// (in that display mode), the ortho tab for the orthomosaic and the DEM (both rasters given to
// it, the one chosen in front) and for shapes and contours (switched on; the 3D view for a frame
// without either raster). Nothing when the frame lacks the component.
void openComponentView(int kind, const std::shared_ptr<Chunk>& chunk);

// Takes the window's views, and installs the workspace tree's and the Photos pane's hooks to the
// functions above, and the 3D view's question, progress runner and error box (the window's
// `ask`, runWithProgress, showError); the main window installs them once its actions exist and
// removes them as it goes.
void installViewHooks(WindowViews views);
void removeViewHooks();

}  // namespace orb
