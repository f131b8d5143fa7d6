#include "app/view_helpers.h"

#include <QMessageBox>
#include <QSettings>
#include <QTabWidget>

#include <stdexcept>

#include "app/error_display.h"
#include "app/job_runners.h"
#include "app/main_actions.h"
#include "app/window_dialog_hooks.h"
#include "commands/framework/abstract_command.h"
#include "commands/processing/processing_settings.h"
#include "dem/elevation.h"
#include "dialogs/import/image_brightness_dialog.h"
#include "dialogs/progress/raster_calculator_dialog.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "gui/model_view/model_view.h"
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
    static WindowViews views;
    return views;
}

ModelView* modelView() {
    const WindowViews& views = installedViews();
    return views.modelView ? views.modelView() : nullptr;
}

QTabWidget* viewArea() {
    return installedViews().viewArea;
}

// The camera of the chunk's current frame behind a chunk-level camera.
std::shared_ptr<Camera> frameCamera(const std::shared_ptr<CameraBase>& base) {
    const std::shared_ptr<Chunk> chunk = base ? base->chunk() : nullptr;
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    return frame ? frame->cameraByKey(base->key) : nullptr;
}

// The tab showing the camera, else -1.
int tabOf(QTabWidget* area, const std::shared_ptr<CameraBase>& base) {
    for (int i = 0; i < area->count(); ++i) {
        auto* photo = qobject_cast<PhotoView*>(area->widget(i));
        const std::shared_ptr<Camera> shown = photo ? photo->camera() : nullptr;
        if (shown && shown->base() == base) {
            return i;
        }
    }
    return -1;
}

void showCamera(const std::shared_ptr<CameraBase>& base, bool newTab) {
    QTabWidget* area = viewArea();
    const std::shared_ptr<Camera> camera = frameCamera(base);
    if (area == nullptr || !camera) {
        return;
    }
    if (const int shown = tabOf(area, base); shown >= 0) {
        area->setCurrentIndex(shown);
        return;
    }
    auto* photo = newTab ? nullptr : qobject_cast<PhotoView*>(area->currentWidget());
    for (int i = 0; photo == nullptr && !newTab && i < area->count(); ++i) {
        photo = qobject_cast<PhotoView*>(area->widget(i));
    }
    if (photo == nullptr) {
        photo = new PhotoView(area);
        installPhotoViewDialogs(*photo);
        photo->brightnessDialog = [](PhotoView& view, const std::shared_ptr<Chunk>& chunk) {
            ImageBrightnessDialog dialog(&view);
            dialog.chunk = chunk.get();
            dialog.exec();
        };
        photo->openNextPhoto = [](std::uint32_t key) {
            if (PhotosPane* pane = PhotosPane::instance()) {
                pane->openNextPhoto(key);
            }
        };
        photo->openPreviousPhoto = [](std::uint32_t key) {
            if (PhotosPane* pane = PhotosPane::instance()) {
                pane->openPreviousPhoto(key);
            }
        };
        area->addTab(photo, QString());
    }
    photo->setCamera(camera);
    const int index = area->indexOf(photo);
    area->setTabText(index, QString::fromStdString(base->label()));
    area->setCurrentIndex(index);
}

// The interface's side of the ortho view: its progress runner, message boxes and the dialogs
// that exist (the raster calculator and the image brightness dialog).
void installOrthoDialogs(OrthoView& ortho) {
    ortho.runWithProgress = [](const std::function<void(const ProgressCallback&)>& job) {
        runWithProgress(job, {});
    };
    ortho.showError = [](const QString& message) {
        showError(std::runtime_error(message.toStdString()));
    };
    ortho.showWarning = [](const QString& message) {
        if (const WindowViews& views = installedViews(); views.warn) {
            views.warn(message);
        }
    };
    ortho.askQuestion = [](const QString& text) {
        const WindowViews& views = installedViews();
        return views.ask && views.ask(text);
    };
    ortho.colorTransformDialog = [](OrthoView& view, const std::shared_ptr<Chunk>& chunk,
                                    const std::shared_ptr<ColorTransform>& transform,
                                    const std::shared_ptr<CirCalibration>& calibration) {
        RasterCalculatorDialog dialog(&view);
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
            pane->filterByMarkers(KeySet(markers.begin(), markers.end()));
        }
    };
    installOrthoShapeDialogs(ortho);
}

OrthoView* orthoTab(QTabWidget* area) {
    for (int i = 0; i < area->count(); ++i) {
        if (auto* ortho = qobject_cast<OrthoView*>(area->widget(i))) {
            return ortho;
        }
    }
    auto* ortho = new OrthoView(area);
    installOrthoDialogs(*ortho);
    area->addTab(ortho, QObject::tr("Ortho"));
    return ortho;
}

// Brings the 3D view's tab to the front: the view itself, or the first tab that stands in for it
// where the platform has no OpenGL.
void showModelTab(QTabWidget* area, ModelView* view) {
    if (area->indexOf(view) >= 0) {
        area->setCurrentWidget(view);
    } else {
        area->setCurrentIndex(0);
    }
}

class WindowWorkspaceHooks : public WorkspaceHooks {
  public:
    void openCameraView(const std::shared_ptr<CameraBase>& camera) override {
        showCameraTab(camera);
    }
    void openComponentView(int kind, const std::shared_ptr<Chunk>& chunk) override {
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
};

}  // namespace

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
        view->update();
    }
}

bool isDebugMode(QSettings& settings) {
    return setting::kDebugMode.value(settings);
}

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

std::shared_ptr<CameraBase> currentPhotoViewCamera() {
    QTabWidget* area = viewArea();
    auto* photo = area ? qobject_cast<PhotoView*>(area->currentWidget()) : nullptr;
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
    QTabWidget* area = viewArea();
    ModelView* view = modelView();
    if (area == nullptr || view == nullptr || !camera) {
        return;
    }
    showModelTab(area, view);
    view->lookThroughCamera(camera);
}

void openComponentView(int kind, const std::shared_ptr<Chunk>& chunk) {
    QTabWidget* area = viewArea();
    ModelView* view = modelView();
    if (area == nullptr || view == nullptr || !chunk) {
        return;
    }
    // Showing a product is no edit: the chunk becomes the active one only when it is not already
    // (a freshly opened project names none, and its first chunk stands for it).
    if (const std::shared_ptr<Workspace> workspace = workspaceOf(chunk);
        workspace && workspace->activeChunkNoLoad() != chunk) {
        workspace->setActiveChunk(chunk);
    }
    int display = -1;
    switch (kind) {
        case ItemModelWorkspace::TypePointCloud:
            display = ModelView::DisplayPoints;
            break;
        case ItemModelWorkspace::TypeDenseCloud:
            display = ModelView::DisplayDenseCloud;
            break;
        case ItemModelWorkspace::TypeModel:
            display = ModelView::DisplayModel;
            break;
        case ItemModelWorkspace::TypeTiledModel:
            display = ModelView::DisplayTiledModel;
            break;
        case ItemModelWorkspace::TypeOrthomosaic:
        case ItemModelWorkspace::TypeElevation: {
            // One ortho tab shows both rasters; the item chosen decides which is in front.
            OrthoView* ortho = orthoTab(area);
            const std::shared_ptr<Frame> frame = chunk->currentFrame();
            if (frame) {
                ortho->setFrame(frame);
                ortho->setElevation(frame->hasElevation() ? frame->elevation() : nullptr);
                (void)ortho->setOrthomosaic(frame->orthomosaic());
            }
            ortho->setShownLayer(kind == ItemModelWorkspace::TypeElevation
                                     ? OrthoView::LayerElevation
                                     : OrthoView::LayerOrthomosaic);
            area->setCurrentWidget(ortho);
            return;
        }
        default:
            break;
    }
    if (display >= 0) {
        view->setDisplayMode(display);
    }
    showModelTab(area, view);
}

void installViewHooks(WindowViews views) {
    installedViews() = std::move(views);
    (void)installWorkspaceHooks(std::make_shared<WindowWorkspaceHooks>());
    PhotosPaneHooks hooks;
    hooks.openCameraView = [](const std::shared_ptr<CameraBase>& c) { showCameraTab(c); };
    hooks.openCameraInNewTab = [](const std::shared_ptr<CameraBase>& c) { showCameraInNewTab(c); };
    hooks.resetViewToCamera = [](const std::shared_ptr<CameraBase>& c) { lookThroughCamera(c); };
    hooks.addPhotos = [](const std::shared_ptr<Chunk>& c) {
        workspaceHooks().addPhotos(c, nullptr);
    };
    hooks.addPhotosAction = mainActions().action("actionPhotosAdd");
    addPhotosPaneDialogs(hooks);
    (void)installPhotosPaneHooks(std::move(hooks));
    installWindowDialogHooks();
}

void removeViewHooks() {
    installedViews() = WindowViews();
    (void)installWorkspaceHooks(nullptr);
    (void)installPhotosPaneHooks({});
    removeWindowDialogHooks();
}

}  // namespace orb
