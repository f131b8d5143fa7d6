/*
 * Connects the application's window to the view area, the photo, ortho and 3D views, the workspace
 * pane and the Photos pane, which call back through hooks. installViewHooks() stores the window's
 * pointers and functions in one shared WindowViews and registers the hook objects;
 * removeViewHooks() empties that store and clears the registrations. The callbacks and free
 * functions read the store when they are called, so before installation and after removal they
 * find no view and fall back to doing nothing or to null, zero or false. Requests to show
 * something enter with chunk-level cameras or component kinds, are resolved against the chunk's
 * current frame, and then go to the view area.
 */
#include "app/view_helpers.h"

#include <QMessageBox>
#include <QToolBar>

#include <stdexcept>

#include "app/error_display.h"
#include "app/job_runners.h"
#include "app/main_actions.h"
#include "app/window_dialog_hooks.h"
#include "commands/framework/abstract_command.h"
#include "dem/elevation.h"
#include "dialogs/import/image_brightness_dialog.h"
#include "dialogs/progress/raster_calculator_dialog.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "gui/model_view/model_view.h"
#include "gui/model_view/scan_view.h"
#include "gui/models/scene.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/photos_pane.h"
#include "gui/panes/workspace_hooks.h"
#include "gui/photo_view/ortho_view.h"
#include "gui/photo_view/photo_view.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// The views the window handed over (none before installViewHooks and after removeViewHooks).
WindowViews& installedViews() {
    // Built on first use and shared by everything in this file. It is handed out by reference, so
    // installing or removing the views is seen at once by callbacks that were set up earlier.
    static WindowViews views;
    return views;
}

ScanView* viewArea() {
    return installedViews().viewArea;
}

ModelView* modelView() {
    // The 3D view is asked of the area each time and not stored, so callers must handle null both
    // for a missing area and for an area without a model view.
    ScanView* area = viewArea();
    return area ? area->modelView() : nullptr;
}

// The camera of the chunk's current frame behind a chunk-level camera.
std::shared_ptr<Camera> frameCamera(const std::shared_ptr<CameraBase>& base) {
    // Each step passes null on, so a null camera, a camera without a chunk or a chunk without a
    // current frame gives null. The last line can read base->key without a test because a frame is
    // only found when base is set.
    const std::shared_ptr<Chunk> chunk = base ? base->chunk() : nullptr;
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    return frame ? frame->cameraByKey(base->key) : nullptr;
}

// A photo tab's view, with the interface's side: its marker choice, its brightness dialog and the
// Photos pane's next and previous photo.
PhotoView* newPhotoView() {
    // Created without a parent, so whoever receives the view has to parent or delete it.
    auto* photo = new PhotoView(nullptr);
    installPhotoViewDialogs(*photo);
    photo->brightnessDialog = [](PhotoView& view, const std::shared_ptr<Chunk>& chunk) {
        ImageBrightnessDialog dialog(&view);
        // The dialog holds a plain pointer. exec() blocks until the dialog closes, and the
        // caller's shared pointer has to keep the chunk alive until then.
        dialog.chunk = chunk.get();
        dialog.exec();
    };
    photo->openNextPhoto = [](std::uint32_t key) {
        // The pane is looked up at each call, not captured, because a photo tab can outlive it or
        // exist before it. Without a pane the step is ignored.
        if (PhotosPane* pane = PhotosPane::instance()) {
            pane->openNextPhoto(key);
        }
    };
    photo->openPreviousPhoto = [](std::uint32_t key) {
        if (PhotosPane* pane = PhotosPane::instance()) {
            pane->openPreviousPhoto(key);
        }
    };
    return photo;
}

// The frame camera is looked up only as a test; the area receives the chunk-level camera, and
// setPhotoCamera() resolves it again for the view it fills.
void showCamera(const std::shared_ptr<CameraBase>& base, bool newTab) {
    ScanView* area = viewArea();
    // A camera the current frame lacks has no photo to show.
    if (area == nullptr || !frameCamera(base)) {
        return;
    }
    if (newTab) {
        area->openPhotoInNewTab(base);
    } else {
        area->openPhoto(base);
    }
}

// The interface's side of the ortho view: its progress runner, message boxes and the dialogs
// that exist (the raster calculator and the image brightness dialog).
void installOrthoDialogs(OrthoView& ortho) {
    // Inside the lambda the name means the free function, not the view's member being assigned.
    ortho.runWithProgress = [](const std::function<void(const ProgressCallback&)>& job) {
        runWithProgress(job, {});
    };
    ortho.showError = [](const QString& message) {
        // showError() is given an exception here, so the text is wrapped in one.
        showError(std::runtime_error(message.toStdString()));
    };
    ortho.showWarning = [](const QString& message) {
        if (const WindowViews& views = installedViews(); views.warn) {
            views.warn(message);
        }
    };
    ortho.askQuestion = [](const QString& text) {
        const WindowViews& views = installedViews();
        // With no ask function installed the answer is false, so a question nobody can be shown
        // counts as refused.
        return views.ask && views.ask(text);
    };
    ortho.colorTransformDialog = [](OrthoView& view, const std::shared_ptr<Chunk>& chunk,
                                    const std::shared_ptr<ColorTransform>& transform,
                                    const std::shared_ptr<CirCalibration>& calibration) {
        RasterCalculatorDialog dialog(&view);
        // The inputs are set before analyzeBands() runs, since its result decides whether the
        // dialog opens at all. On false the dialog is dropped without being shown.
        dialog.transform = transform;
        dialog.calibration = calibration;
        dialog.chunk = chunk.get();
        if (dialog.analyzeBands()) {
            dialog.exec();
        }
    };
    ortho.brightnessDialog = [](OrthoView& view, const std::shared_ptr<Chunk>& chunk) {
        ImageBrightnessDialog dialog(&view);
        dialog.chunk = chunk.get();
        dialog.exec();
    };
    // The pane's filters; the ortho view's point lies on the surface, so no occlusion test.
    ortho.filterPhotosByPoint = [](const vector3<double>& point) {
        if (PhotosPane* pane = PhotosPane::instance()) {
            pane->filterByPoint(point, false);
        }
    };
    ortho.filterPhotosByMarkers = [](const std::set<std::uint32_t>& markers) {
        if (PhotosPane* pane = PhotosPane::instance()) {
            // The view reports markers as an ordered std::set while the pane takes a KeySet, hence
            // the copy of the range.
            pane->filterByMarkers(KeySet(markers.begin(), markers.end()));
        }
    };
    installOrthoShapeDialogs(ortho);
}

// Whether the chunk belongs to the Scene's document now.
bool inCurrentDocument(const std::shared_ptr<Chunk>& chunk) {
    Scene* scene = Scene::instance();
    const std::shared_ptr<Workspace> workspace = scene ? scene->workspace() : nullptr;
    // The test for a null workspace matters: without it, a chunk with no workspace would compare
    // equal to a Scene with none and pass as current.
    return chunk && workspace && workspaceOf(chunk) == workspace;
}

// What the view area makes and asks of the photo and ortho views, and the window's refresh of
// its toolbar and shared actions.
class WindowScanViewHooks : public ScanViewHooks {
  public:
    QWidget* createPhotoView() override { return newPhotoView(); }
    bool isPhotoView(const QWidget* w) const override {
        // qobject_cast gives null for a null widget as well as for another type, so both answer
        // false.
        return qobject_cast<const PhotoView*>(w) != nullptr;
    }
    // Photo views hold frame cameras while the view area deals in chunk-level ones; this converts
    // back, and setPhotoCamera() converts the other way.
    std::shared_ptr<CameraBase> photoCamera(const QWidget* w) const override {
        const auto* photo = qobject_cast<const PhotoView*>(w);
        const std::shared_ptr<Camera> camera = photo ? photo->camera() : nullptr;
        return camera ? camera->base() : nullptr;
    }
    void setPhotoCamera(QWidget* w, const std::shared_ptr<CameraBase>& camera) override {
        if (auto* photo = qobject_cast<PhotoView*>(w)) {
            // A null camera, or one the current frame lacks, reaches the view as null.
            photo->setCamera(frameCamera(camera));
        }
    }
    QWidget* createOrthoView() override {
        auto* ortho = new OrthoView(nullptr);
        installOrthoDialogs(*ortho);
        return ortho;
    }
    bool isOrthoView(const QWidget* w) const override {
        return qobject_cast<const OrthoView*>(w) != nullptr;
    }
    // Tells which frame the ortho view stands for, and may switch the view to another frame on the
    // way. Null means the widget is no ortho view or no frame could be found.
    std::shared_ptr<Frame> orthoFrame(QWidget* w) override {
        auto* ortho = qobject_cast<OrthoView*>(w);
        if (ortho == nullptr) {
            return nullptr;
        }
        // The view follows its chunk's current frame (its own handler of the change may not have
        // run yet).
        const std::shared_ptr<Frame> shown = ortho->frame();
        const std::shared_ptr<Chunk> chunk = shown ? shown->chunk() : nullptr;
        // Example: the view still holds frame 1 when the chunk has moved on to frame 2. Frame 2 is
        // returned and the view is left for its own handler to update.
        if (inCurrentDocument(chunk)) {
            return chunk->currentFrame();
        }
        // Its chunk left the document (removed, or another project loaded): the active chunk's
        // current frame takes its place, so that no removed chunk stays on screen.
        Scene* scene = Scene::instance();
        std::shared_ptr<Frame> next;
        // Finding the active chunk or its frame may throw. The error is printed and next stays
        // null, so the caller gets no frame instead of an exception.
        try {
            const std::shared_ptr<Chunk> active = scene ? scene->activeChunk() : nullptr;
            next = active ? active->currentFrame() : nullptr;
        } catch (const std::exception& e) {
            printError(e);
        }
        // Either raster is enough: a frame with elevation but no orthomosaic is still shown.
        if (next && (next->hasElevation() || next->hasOrthomosaic())) {
            showFrame(*ortho, next);
        }
        return next;
    }
    void showOrthoLayer(QWidget* w, const std::shared_ptr<Frame>& frame,
                        OrthoLayer layer) override {
        auto* ortho = qobject_cast<OrthoView*>(w);
        if (ortho == nullptr) {
            return;
        }
        // The frame goes in before the layer is chosen, so that the choice applies to the new
        // frame. A null frame keeps the present one and changes only the layer.
        if (frame) {
            showFrame(*ortho, frame);
        }
        // The mosaic and the elevation replace each other as the shown layer, whereas shapes and
        // contours are flags drawn in addition. This function only turns those flags on.
        switch (layer) {
            case ShowMosaic:
                ortho->setShownLayer(OrthoView::LayerOrthomosaic);
                break;
            case ShowElevation:
                ortho->setShownLayer(OrthoView::LayerElevation);
                break;
            case ShowShapes:
                ortho->showShapes = true;
                break;
            case ShowContours:
                ortho->showContours = true;
                break;
        }
        ortho->update();
    }
    int toolbarActionCount() const override {
        const QToolBar* toolbar = installedViews().toolbar;
        return toolbar ? int(toolbar->actions().size()) : 0;
    }
    void refreshActions(QWidget*) override {
        if (const WindowViews& views = installedViews(); views.refreshActions) {
            views.refreshActions();
        }
    }

  private:
    // The frame and its rasters in the view. The view's own frame is left alone: it keeps its
    // layers in step itself, and setting them again would drop the fit to the widget, and a new
    // frame the view's drawing and undo steps.
    static void showFrame(OrthoView& ortho, const std::shared_ptr<Frame>& frame) {
        if (ortho.frame() == frame) {
            return;
        }
        // If setFrame() throws, updateLayers() is skipped. The error is printed and goes no
        // further, so showOrthoLayer() still applies its layer and repaints.
        try {
            ortho.setFrame(frame);
            ortho.updateLayers();
        } catch (const std::exception& e) {
            printError(e);
        }
    }
};

class WindowWorkspaceHooks : public WorkspaceHooks {
  public:
    void openCameraView(const std::shared_ptr<CameraBase>& camera) override {
        showCameraTab(camera);
    }
    void openComponentView(int kind, const std::shared_ptr<Chunk>& chunk) override {
        // The orb:: prefix is needed: without it the call would find this method itself and
        // recurse without end.
        orb::openComponentView(kind, chunk);
    }
    bool currentViewpoint(Viewpoint& viewpoint) override { return getCurrentViewpoint(viewpoint); }
    void resetViewToCamera(const std::shared_ptr<CameraBase>& camera) override {
        lookThroughCamera(camera);
    }
    void filterPhotosBySelection() override {
        if (PhotosPane* pane = PhotosPane::instance()) {
            pane->filterBySelectedCameras();
        }
    }
    void filterPhotosByMarkers() override {
        if (PhotosPane* pane = PhotosPane::instance()) {
            pane->filterBySelectedMarkers();
        }
    }
    void showChunkDialog(ChunkDialog dialog, const std::shared_ptr<Chunk>& chunk,
                         QWidget* parent) override {
        showWindowChunkDialog(dialog, chunk, parent);
    }
    void showCameraInfo(const std::shared_ptr<CameraBase>& camera, QWidget* parent) override {
        showCameraInformation(camera, parent);
    }
    void showMarkerInfo(const std::shared_ptr<MarkerBase>& marker, QWidget* parent) override {
        showMarkerInformation(marker, parent);
    }
    // The action is found by its name string, at each call, so renaming the action means changing
    // the string here too.
    QAction* saveChunksAction() override { return mainActions().action("actionFileSaveSelection"); }
};

}  // namespace

// Reads the mode from the 3D view itself, while setStereoMode() goes through the window's
// function. Without a 3D view the result is 0.
int stereoMode() {
    const ModelView* view = modelView();
    return view ? view->stereoMode() : 0;
}

void setStereoMode(int mode) {
    if (const WindowViews& views = installedViews(); views.setStereoMode) {
        views.setStereoMode(mode);
    }
}

void setStereoParallax(double parallax) {
    if (ModelView* view = modelView()) {
        view->setStereoBase(parallax);
        // Asks for a repaint so that the new value shows.
        view->update();
    }
}

// On false the caller's viewpoint is left untouched, so the result must be checked before using
// it.
bool getCurrentViewpoint(Viewpoint& viewpoint) {
    const ModelView* view = modelView();
    if (view == nullptr) {
        return false;
    }
    viewpoint = view->viewpoint();
    return true;
}

bool setCurrentViewpoint(const Viewpoint& viewpoint) {
    ModelView* view = modelView();
    if (view == nullptr) {
        return false;
    }
    view->setViewpoint(viewpoint);
    return true;
}

// Gives a camera only while the current tab is a photo view with a photo in it; a model or ortho
// tab gives null.
std::shared_ptr<CameraBase> currentPhotoViewCamera() {
    ScanView* area = viewArea();
    auto* photo = area ? qobject_cast<PhotoView*>(area->currentView()) : nullptr;
    const std::shared_ptr<Camera> camera = photo ? photo->camera() : nullptr;
    return camera ? camera->base() : nullptr;
}

void showCameraTab(const std::shared_ptr<CameraBase>& camera) {
    showCamera(camera, false);
}

void showCameraInNewTab(const std::shared_ptr<CameraBase>& camera) {
    showCamera(camera, true);
}

void lookThroughCamera(const std::shared_ptr<CameraBase>& camera) {
    ScanView* area = viewArea();
    ModelView* view = modelView();
    if (area == nullptr || view == nullptr || !camera) {
        return;
    }
    // The 3D view is brought forward first, so that the change of viewpoint happens in the tab the
    // user sees.
    area->focusView(view);
    view->lookThroughCamera(camera);
}

// Maps a workspace item kind to a frame slot and the view area's matching show method. For
// example, TypeElevation finds the component in Frame::kElevation and passes it to
// showElevation(). An unlisted kind falls through the loop and does nothing.
void openComponentView(int kind, const std::shared_ptr<Chunk>& chunk) {
    ScanView* area = viewArea();
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (area == nullptr || !frame) {
        return;
    }
    struct Show {
        int kind;
        int slot;
        void (ScanView::*show)(const FrameComponent*);
    };
    using W = ItemModelWorkspace;
    // One row for each kind. A new kind needs its slot and show method in the same row, since
    // nothing else ties the three together.
    static const Show kShows[] = {
        {W::TypePointCloud, Frame::kPointCloud, &ScanView::showPointCloud},
        {W::TypeDenseCloud, Frame::kDenseCloud, &ScanView::showDenseCloud},
        {W::TypeModel, Frame::kModel, &ScanView::showModel},
        {W::TypeTiledModel, Frame::kTiledModel, &ScanView::showTiledModel},
        {W::TypeOrthomosaic, Frame::kOrthomosaic, &ScanView::showOrthomosaic},
        {W::TypeElevation, Frame::kElevation, &ScanView::showElevation},
        {W::TypeShapes, Frame::kShapes, &ScanView::showShapes},
        {W::TypeContours, Frame::kContours, &ScanView::showContours},
    };
    for (const Show& s : kShows) {
        if (s.kind != kind) {
            continue;
        }
        // The view loads the component it shows; here it is only found.
        if (const std::shared_ptr<FrameComponent> component = frame->slotNoLoad(s.slot)) {
            (area->*s.show)(component.get());
        }
        return;
    }
}

void installViewHooks(WindowViews views) {
    // Stored first, so that anything the registrations below trigger already finds the window's
    // views.
    installedViews() = std::move(views);
    ScanView::setHooks(std::make_shared<WindowScanViewHooks>());
    (void)installWorkspaceHooks(std::make_shared<WindowWorkspaceHooks>());
    PhotosPaneHooks hooks;
    hooks.openCameraView = [](const std::shared_ptr<CameraBase>& c) { showCameraTab(c); };
    hooks.openCameraInNewTab = [](const std::shared_ptr<CameraBase>& c) { showCameraInNewTab(c); };
    hooks.resetViewToCamera = [](const std::shared_ptr<CameraBase>& c) { lookThroughCamera(c); };
    hooks.addPhotos = [](const std::shared_ptr<Chunk>& c) {
        // Goes through the installed workspace hooks at call time, so the Photos pane and the
        // workspace pane add photos the same way. The null is the parent widget.
        workspaceHooks().addPhotos(c, nullptr);
    };
    // Looked up once, here, unlike saveChunksAction(), so the main actions have to be in place
    // before the hooks are installed.
    hooks.addPhotosAction = mainActions().action("actionPhotosAdd");
    // Adds the dialogs to the same struct, so it has to come before the move that hands the struct
    // over.
    addPhotosPaneDialogs(hooks);
    (void)installPhotosPaneHooks(std::move(hooks));
    // The 3D view's removals and resets ask in the window's box, its long edits (the dense
    // cloud's, the reset of camera alignment) run behind the progress dialog and a failed edit
    // shows the window's error box, as the ortho view's do.
    ModelView::setQuestionHook([](const QString& text) {
        const WindowViews& views = installedViews();
        // As in the ortho view, a missing ask function means no.
        return views.ask && views.ask(text);
    });
    ModelView::setProgressRunner(
        [](const std::function<void(const ProgressCallback&)>& job) { runWithProgress(job, {}); });
    ModelView::setErrorHook(
        [](const QString& message) { showError(std::runtime_error(message.toStdString())); });
    installWindowDialogHooks();
}

// Undoes installViewHooks() step by step, so a registration added there needs its counterpart
// here. Photo and ortho views that still exist keep their callbacks, but these read the emptied
// store: warnings are dropped and questions answer false.
void removeViewHooks() {
    installedViews() = WindowViews();
    ScanView::setHooks(nullptr);
    (void)installWorkspaceHooks(nullptr);
    (void)installPhotosPaneHooks({});
    ModelView::setQuestionHook({});
    ModelView::setProgressRunner({});
    ModelView::setErrorHook({});
    removeWindowDialogHooks();
}

}  // namespace orb
