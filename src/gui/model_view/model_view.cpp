/*
 * Keeps the 3D view in step with the document and runs the edit commands on what it shows. Scene
 * signals arrive at handlers that mark cached renderers stale, sometimes refit the camera, and
 * schedule a repaint with update(). The requested display mode and shading are stored apart from
 * what the current frame can offer; effectiveDisplayMode() and effectiveShading() work out the
 * difference on demand, and the edit commands use the former to pick their target. Loader threads
 * come in by a separate path, the relay, which is connected last in the constructor and cut first
 * in the destructor.
 */
#include "gui/model_view/model_view.h"
#include "gui/model_view/internal/view_support.h"
#include "gui/model_view/model_view_settings.h"

#include <QMetaObject>
#include <QPointer>
#include <QResizeEvent>
#include <QSettings>

#include <cmath>
#include <mutex>

#include "dense/storage/dense_cache.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "gui/models/scene.h"
#include "gui/renderer/dense_renderer.h"
#include "gui/renderer/model_renderer.h"
#include "gui/renderer/point_renderer.h"
#include "gui/renderer/tiled_model_renderer.h"
#include "project/loading/workspace.h"
#include "tiled/tiled_model_cache.h"

namespace orb {

namespace internal {

void printViewError(const std::exception& e) {
    logErr() << "Error: " << e.what() << std::endl;
}

}  // namespace internal

// The loaders' notifications reach the view through this relay, which the view leaves before it
// dies: the relay's lock is held while a loader thread posts the repaint, so once the destructor
// has cleared `view` under the same lock no loader call can touch the view any more, whatever
// the loader's list does with connections removed while it walks them.
struct ModelView::LoaderRelay {
    // Guards view, which the destructor clears while a loader thread may be inside fire().
    std::mutex mutex;
    ModelView* view = nullptr;
    // The tile signal is disconnected by this token, whereas denseCacheLoaded is disconnected by
    // the relay's address.
    TileLoadedSignal::Token tileToken = 0;

    // On the interface thread the slot runs at once, with the lock still held. It must therefore
    // not lead back here, because a std::mutex cannot be locked twice by one thread;
    // onDenseCacheLoaded() keeps to this by only scheduling a repaint.
    void fire() {
        std::lock_guard<std::mutex> lock(mutex);
        if (view != nullptr) {
            // Queued from a loader thread, direct on the interface thread.
            QMetaObject::invokeMethod(view, "onDenseCacheLoaded", Qt::AutoConnection);
        }
    }
};

ModelView::ModelView(QWidget* parent, int stereoMode) : ModelWidgetGL(parent, stereoMode) {
    // Qt deletes the widget when it is closed, so a view has to be created with new, and raw
    // pointers to it end with the close.
    setAttribute(Qt::WA_DeleteOnClose);
    // Without tracking, Qt sends move events only while a button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);

    QSettings settings;
    showInfo = setting::kShowInfo.value(settings);
    showTrackball = setting::kShowTrackball.value(settings);
    showCameras = setting::kShowCameras.value(settings);
    showMarkers = setting::kShowMarkers.value(settings);
    showShapes = setting::kShowShapes.value(settings);
    showRegion = setting::kShowRegion.value(settings);
    showGrid = setting::kShowGrid.value(settings);
    displayMode_ = setting::kDefaultView.value(settings);
    navigationMode_ = setting::kNavigationMode.value(settings);
    vboEnabled_ = setting::kEnableVbo.value(settings);
    stereoBase_ = setting::kStereoBase.value(settings);
    // The top byte is alpha and is forced to opaque whatever was stored: 0x00336699 becomes
    // 0xFF336699.
    backgroundColor_ = setting::kBackgroundColor.value(settings) | 0xff000000u;
    setStereoEnabled(setting::kStereoEnable.value(settings));
    viewpoint_.fov = 30;
    viewpoint_.width = width();
    viewpoint_.height = height();

    // With no scene the view is still built, but follows no document; activeChunk() then gives
    // null and the display mode falls back to points.
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::workspaceLoaded, this, &ModelView::onWorkspaceLoaded);
        // Passing this as the context object makes Qt drop the connection together with the view,
        // so the lambda cannot run on a destroyed one.
        connect(scene, &Scene::workspaceModified, this, [this](Workspace*, int code) {
            // Bit 1: the chunk list changed; bit 2: another chunk is active.
            if (code & 1) {
                try {
                    resetView();
                } catch (const std::exception& e) {
                    internal::printViewError(e);
                }
            }
            update();
            // The mask 3 joins both bits: code 2 leaves the camera alone but refreshes the
            // actions, while code 4 only repaints.
            if (code & 3) {
                updateActionStates();
            }
        });
        connect(scene, &Scene::cameraSelected, this, [this](CameraBase*) { update(); });
        connect(scene, &Scene::cameraEnabled, this, [this](CameraBase*) { update(); });
        connect(scene, &Scene::cameraModified, this, [this](CameraBase*, int) { update(); });
        connect(scene, &Scene::markerModified, this, [this](MarkerBase*) { update(); });
        connect(scene, &Scene::markerSelected, this, [this](MarkerBase*) { update(); });
        connect(scene, &Scene::shapesModified, this, [this](Shapes*) { update(); });
        connect(scene, &Scene::scalebarModified, this, [this](ScalebarBase*) { update(); });
        connect(scene, &Scene::scalebarSelected, this, [this](ScalebarBase*) { update(); });
        connect(scene, &Scene::chunkEnabled, this, [this](Chunk*) { update(); });
        connect(scene, &Scene::chunkModified, this, &ModelView::onChunkModified);
        connect(scene, &Scene::frameModified, this, &ModelView::onFrameModified);
        connect(scene, &Scene::modelModified, this, &ModelView::onModelModified);
        connect(scene, &Scene::modelSelChanged, this, &ModelView::onModelSelChanged);
        connect(scene, &Scene::pointCloudModified, this, &ModelView::onPointCloudModified);
        connect(scene, &Scene::pointCloudSelChanged, this, &ModelView::onPointCloudSelChanged);
        connect(scene, &Scene::denseCloudModified, this, &ModelView::onDenseCloudModified);
        // A changed dense selection takes the same path as a changed cloud, so its renderers are
        // invalidated in full.
        connect(scene, &Scene::denseCloudSelChanged, this,
                [this](DenseCloud* c) { onDenseCloudModified(c); });
    }

    // Connected after the fields are filled, because a loader thread may call in as soon as the
    // connections exist. The lambdas capture the relay by shared pointer and not the view, so the
    // mutex lives as long as a lambda that might lock it.
    relay_ = std::make_shared<LoaderRelay>();
    relay_->view = this;
    std::shared_ptr<LoaderRelay> relay = relay_;
    denseCacheLoaded.connect(relay_.get(), std::function<void()>([relay] { relay->fire(); }));
    relay_->tileToken = tiledModelTileLoaded().connect([relay] { relay->fire(); });
}

ModelView::~ModelView() {
    {
        // After this no loader call reaches the view (a call in progress holds the lock).
        std::lock_guard<std::mutex> lock(relay_->mutex);
        relay_->view = nullptr;
    }
    denseCacheLoaded.disconnect(relay_.get());
    tiledModelTileLoaded().disconnect(relay_->tileToken);
    // The renderers free their device objects through the renderer, which still exists, with
    // this widget's context current.
    makeCurrent();
    // Cleared by hand, since members are otherwise destroyed after the destructor's body, when
    // doneCurrent() has already released the context.
    pointRenderers_.clear();
    modelRenderers_.clear();
    denseRenderers_.clear();
    tiledRenderers_.clear();
    doneCurrent();
}

// Stores the background and the show flags only. The navigation mode is written by
// setNavigationMode() when it changes, and the display mode, VBO and stereo values read by the
// constructor are not written here.
void ModelView::saveSettings() const {
    QSettings settings;
    setting::kBackgroundColor.setValue(settings, backgroundColor());
    setting::kShowInfo.setValue(settings, showInfo);
    setting::kShowTrackball.setValue(settings, showTrackball);
    setting::kShowCameras.setValue(settings, showCameras);
    setting::kShowMarkers.setValue(settings, showMarkers);
    setting::kShowShapes.setValue(settings, showShapes);
    setting::kShowRegion.setValue(settings, showRegion);
    setting::kShowGrid.setValue(settings, showGrid);
}

void ModelView::setStereoBase(double base) {
    stereoBase_ = base;
    update();
}

void ModelView::setBackgroundColor(unsigned char red, unsigned char green, unsigned char blue) {
    // Red is the lowest byte and alpha the highest: (255, 128, 0) gives 0xFF0080FF. The arithmetic
    // is unsigned because the alpha term alone is beyond the range of a 32-bit int.
    backgroundColor_ =
        unsigned(red) + unsigned(green) * 256u + unsigned(blue) * 65536u + 0xffu * 16777216u;
    update();
}

void ModelView::setVboEnabled(bool on) {
    vboEnabled_ = on;
    update();
}

// Keeps the request even if the frame lacks that product. effectiveDisplayMode() answers with
// points in the meantime, and the requested mode takes effect once the product exists, without
// another call.
void ModelView::setDisplayMode(int mode) {
    displayMode_ = mode;
    update();
    updateActionStates();
}

void ModelView::setDefaultView(int mode) {
    // The new default applies only while the view is falling back. If a dense cloud was requested
    // but points are shown for want of one, the request is replaced; if the requested mode is
    // really on display, it is left alone.
    if (displayMode_ != effectiveDisplayMode() && mode != displayMode_) {
        setDisplayMode(mode);
    }
}

void ModelView::setModelShading(int shading) {
    modelShading_ = shading;
    update();
    updateActionStates();
}

void ModelView::setDenseColoring(int coloring) {
    denseColoring_ = coloring;
    update();
    updateActionStates();
}

void ModelView::setNavigationMode(int mode) {
    // Values other than terrain count as object navigation, so an unknown number cannot be stored
    // from here.
    mode = mode == NavigationTerrain ? NavigationTerrain : NavigationObject;
    // Choosing the mode already in use must not reach resetView(), which would throw away the
    // user's current viewpoint.
    if (mode == navigationMode_) {
        return;
    }
    navigationMode_ = mode;
    setting::kNavigationMode.setValue(navigationMode_);
    // Only entering terrain navigation refits the view; going back to object navigation keeps the
    // camera where it is.
    if (navigationMode_ == NavigationTerrain) {
        try {
            resetView();
        } catch (const std::exception& e) {
            internal::printViewError(e);
        }
    }
    update();
}

// Numbers outside the range from ToolMove to ToolRuler are ignored. Choosing the current tool
// again leaves a drawing in progress untouched and just refreshes the actions and the picture.
void ModelView::setToolMode(int tool) {
    if (tool < ToolMove || tool > ToolRuler) {
        return;
    }
    if (tool != toolMode_) {
        // A drawing never outlives its tool: committed (or dropped for too few points) first.
        try {
            // Runs before toolMode_ changes, so the drawing ends under the tool that made it. An
            // exception is only logged, and the switch to the new tool still goes ahead.
            finishDrawing();
        } catch (const std::exception& e) {
            internal::printViewError(e);
        }
        toolMode_ = tool;
        if (tool != ToolMove) {
            // Remembers the last tool other than ToolMove: after the ruler and then ToolMove,
            // lastTool_ is still ToolRuler.
            lastTool_ = tool;
            selectShape(nullptr, false);
            // With the shapes layer hidden, the user would draw without seeing the result, so a
            // drawing tool turns it on.
            if (tool == ToolDrawPoint || tool == ToolDrawPolyline || tool == ToolDrawPolygon) {
                showShapes = true;
            }
        }
        // The hover state was found under the previous tool and would otherwise remain set after
        // the switch; -1 and an empty marker mean nothing is hovered.
        hoverTrackballAxis_ = -1;
        hoverRegionHandle_ = -1;
        hoverMarker_.reset();
    }
    updateActionStates();
    update();
}

// Writes the colouring field directly, as setDisplayMode() already repaints and refreshes the
// actions; the slots below do the same with the shading.
void ModelView::onViewDenseColors() {
    denseColoring_ = DenseColors;
    setDisplayMode(DisplayDenseCloud);
}
void ModelView::onViewDenseClasses() {
    denseColoring_ = DenseClasses;
    setDisplayMode(DisplayDenseCloud);
}
void ModelView::onViewTextured() {
    modelShading_ = ShadingTextured;
    setDisplayMode(DisplayModel);
}
void ModelView::onViewShaded() {
    modelShading_ = ShadingShaded;
    setDisplayMode(DisplayModel);
}
void ModelView::onViewSolid() {
    modelShading_ = ShadingSolid;
    setDisplayMode(DisplayModel);
}
void ModelView::onViewWireframe() {
    modelShading_ = ShadingWireframe;
    setDisplayMode(DisplayModel);
}

// Looked up afresh on each call, so it follows the scene without a signal. Callers must expect
// null, and the shared pointer keeps the chunk alive while they work on it.
std::shared_ptr<Chunk> ModelView::activeChunk() const {
    Scene* scene = Scene::instance();
    return scene != nullptr ? scene->activeChunk() : nullptr;
}

// Turns the requested mode into one the current frame can satisfy, with points as the common
// fallback. Reads no cached state, so the answer changes as soon as a product is added or removed.
int ModelView::effectiveDisplayMode() const {
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return DisplayPoints;
    }
    switch (displayMode_) {
        case DisplayDenseCloud:
            return frame->hasDenseCloud() ? DisplayDenseCloud : DisplayPoints;
        case DisplayModel:
            return frame->hasModel() ? DisplayModel : DisplayPoints;
        case DisplayTiledModel:
            return frame->hasTiledModel() ? DisplayTiledModel : DisplayPoints;
        // Covers DisplayPoints itself and unknown numbers, as the constructor takes the stored
        // mode without a range check.
        default:
            return DisplayPoints;
    }
}

// Steps down from what was asked to what the mesh can carry. Textured needs both a texture and UV
// coordinates: a mesh with one texture but no UV is drawn shaded if it has vertex colours,
// otherwise solid. Solid and wireframe need neither and pass unchanged, as does the request when
// there is no model.
int ModelView::effectiveShading(const MeshModel* model) const {
    int s = modelShading_;
    if (model == nullptr) {
        return s;
    }
    const bool colours = model->hasVertexColors();
    if (s == ShadingTextured && (model->textureCount() == 0 || !model->hasUV())) {
        s = colours ? ShadingShaded : ShadingSolid;
    } else if (s == ShadingShaded && !colours) {
        s = ShadingSolid;
    }
    return s;
}

// Gives null for an index past the end. The view keeps ownership, so the pointer must not be held
// across a change to the renderer list.
const ModelRenderer* ModelView::modelRenderer(std::size_t i) const {
    return i < modelRenderers_.size() ? modelRenderers_[i].renderer.get() : nullptr;
}

void ModelView::resizeEvent(QResizeEvent* event) {
    // The base draws the new size at once: the viewpoint must have it first, or that frame
    // fills only the old size's corner of the new framebuffer.
    viewpoint_.width = event->size().width();
    viewpoint_.height = event->size().height();
    if (fitted_) {
        try {
            resetView();  // a fitted view stays fitted to the new shape
        } catch (const std::exception& e) {
            internal::printViewError(e);
        }
    }
    ModelWidgetGL::resizeEvent(event);
    update();
}

void ModelView::onDenseCacheLoaded() {
    update();
}

// --- Document changes ---

void ModelView::onWorkspaceLoaded(Workspace*) {
    try {
        resetView();
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
    update();
    updateActionStates();
}

void ModelView::onChunkModified(Chunk* chunk, int code) {
    // Bit 1024: the chunk transform or coordinate system moved the scene; bit 512: the region,
    // which a view fitted for a new alignment follows once (the region comes after the points).
    const bool regionAfterAlignment = (code & 512) != 0 && refitOnRegion_ && fitted_;
    if ((code & 1024) != 0 || regionAfterAlignment) {
        // Spent before the refit, so one alignment gives one extra fit: the first code 512 refits,
        // and the next one leaves the camera alone. A code 1024 uses it up as well.
        refitOnRegion_ = false;
        try {
            resetView();
        } catch (const std::exception& e) {
            internal::printViewError(e);
        }
    }
    // Bit 4096: the chunk's image brightness, which the models' textures are drawn with.
    if ((code & 4096) != 0) {
        for (auto& e : modelRenderers_) {
            // The entry holds a weak reference, so a model that has gone locks to null and is
            // skipped. Matching by chunk also catches models of frames other than the current one.
            if (const auto model = e.data.lock(); model && model->chunk().get() == chunk) {
                e.renderer->invalidate();
            }
        }
    }
    update();
    updateActionStates();
}

void ModelView::onFrameModified(Frame* frame, int code) {
    const auto chunk = activeChunk();
    const auto current = chunk ? chunk->currentFrame() : nullptr;
    // The null test is needed as well as the comparison: with no active chunk current is null too,
    // and a null frame would match it and be dereferenced below.
    if (frame != nullptr && current.get() == frame) {
        try {
            showNewProduct(*current, code);
        } catch (const std::exception& e) {
            internal::printViewError(e);
        }
    }
    update();
    updateActionStates();
}

// The bits may come together and are tested in order, so the last product present decides the
// mode: code 36 is 4 + 32, which frames the new points and then shows the model. The fields are
// set directly because the caller repaints and refreshes the actions.
void ModelView::showNewProduct(Frame& frame, int code) {
    // Frame codes of an installed component: 4 tie points, 16 dense cloud, 32 model, 64 tiled
    // model. A removal (the slot now empty) shows nothing new.
    if ((code & 4) != 0 && frame.hasPointCloud()) {
        // A new alignment: the scene is framed anew, and again once its region is set.
        displayMode_ = DisplayPoints;
        resetView();
        // Picked up by onChunkModified() when the region's bit arrives. If resetView() throws,
        // this is not set and the later bits are not looked at.
        refitOnRegion_ = true;
    }
    if ((code & 16) != 0 && frame.hasDenseCloud()) {
        displayMode_ = DisplayDenseCloud;
    }
    if ((code & 32) != 0 && frame.hasModel()) {
        displayMode_ = DisplayModel;
        const auto model = frame.model();
        // Textured shading is chosen only for a model that can show it; otherwise the user's
        // earlier shading stays.
        if (model && model->textureCount() != 0 && model->hasUV()) {
            modelShading_ = ShadingTextured;
        }
    }
    if ((code & 64) != 0 && frame.hasTiledModel()) {
        displayMode_ = DisplayTiledModel;
    }
}

// Compares addresses through the weak reference, not through a stored raw pointer, so a new model
// placed at a destroyed one's address is not taken for it.
void ModelView::invalidateModelRenderers(const MeshModel* model, bool selectionOnly) {
    for (auto& e : modelRenderers_) {
        const auto data = e.data.lock();
        if (data.get() == model) {
            if (selectionOnly) {
                e.renderer->invalidateSelection();
            } else {
                e.renderer->invalidate();
            }
        }
    }
}

void ModelView::onModelModified(MeshModel* model, int) {
    invalidateModelRenderers(model, false);
    update();
    updateActionStates();
}

void ModelView::onModelSelChanged(MeshModel* model) {
    invalidateModelRenderers(model, true);
    update();
    updateActionStates();
}

void ModelView::onPointCloudModified(PointCloud* cloud) {
    for (auto& e : pointRenderers_) {
        if (e.data.lock().get() == cloud) {
            e.renderer->invalidate();
        }
    }
    update();
    updateActionStates();
}

void ModelView::onPointCloudSelChanged(PointCloud* cloud) {
    // The point renderer colours the selection from the flags it uploads: a rebuild.
    onPointCloudModified(cloud);
}

void ModelView::onDenseCloudModified(DenseCloud* cloud) {
    for (auto& e : denseRenderers_) {
        if (e.data.lock().get() == cloud) {
            e.renderer->invalidate();
        }
    }
    update();
    updateActionStates();
}

// --- Selection and editing of the shown component ---

namespace {

// The active chunk's current frame, or null.
std::shared_ptr<Frame> currentFrameOf(const std::shared_ptr<Chunk>& chunk) {
    return chunk ? chunk->currentFrame() : nullptr;
}

// One runner serves all views. The function-local static is built on first use, so it is ready
// however early it is set; setting it is not synchronised with runLongJob(), so both belong on one
// thread.
ModelView::ProgressRunner& progressRunner() {
    static ModelView::ProgressRunner runner;
    return runner;
}

ModelView::ErrorHook& errorHook() {
    static ModelView::ErrorHook hook;
    return hook;
}

// Without a runner the job runs on the spot with an empty callback, which it has to accept. Jobs
// should capture shared pointers by value, as the callers below do, so that the data lives as long
// as the job.
void runLongJob(const std::function<void(const ProgressCallback&)>& job) {
    if (progressRunner()) {
        progressRunner()(job);
    } else {
        job(ProgressCallback());
    }
}

// A failed edit command, shown as the application shows errors.
void showCommandError(const std::exception& e) {
    // The text is decoded as UTF-8 for the hook; without a hook it goes to the error log. The
    // selection commands do not come through here and always log.
    if (errorHook()) {
        errorHook()(QString::fromUtf8(e.what()));
    } else {
        internal::printViewError(e);
    }
}

}  // namespace

// Passing an empty function removes the runner, and long jobs then run directly again.
void ModelView::setProgressRunner(ProgressRunner runner) {
    progressRunner() = std::move(runner);
}

void ModelView::setErrorHook(ErrorHook hook) {
    errorHook() = std::move(hook);
}

void ModelView::onContextCameraReset() {
    try {
        const auto chunk = activeChunk();
        // The keys are copied before the question is asked, so the cameras reset are the ones
        // counted in it, even if the selection changes before the answer.
        const KeySet keys = chunk ? chunk->selectedCameraKeys() : KeySet();
        if (keys.empty()) {
            return;
        }
        // Qt puts the count in place of %n and uses it to choose the plural form of a translation.
        const QString text =
            QObject::tr("Reset alignment for %n cameras?", "Confirmations", int(keys.size()));
        // With no question hook the answer is No, so nothing is reset unasked.
        if (!internal::askQuestion(text)) {
            return;
        }
        runLongJob(
            [chunk, keys](const ProgressCallback& p) { chunk->resetCameraTransforms(keys, p); });
    } catch (const std::exception& e) {
        showCommandError(e);
    }
    update();
}

// Works on the frame's model whatever the display mode is, unlike the invert, crop and delete
// commands, which follow the shown component.
void ModelView::onSelectionGrow() {
    try {
        if (auto frame = currentFrameOf(activeChunk())) {
            if (auto model = frame->model()) {
                (void)model->growSelection(1);  // false: nothing selected to grow
            }
        }
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
}

void ModelView::onSelectionShrink() {
    try {
        if (auto frame = currentFrameOf(activeChunk())) {
            if (auto model = frame->model()) {
                (void)model->shrinkSelection(1);  // false: nothing selected to shrink
            }
        }
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
}

void ModelView::onSelectionInvert() {
    try {
        auto frame = currentFrameOf(activeChunk());
        if (!frame) {
            return;
        }
        switch (effectiveDisplayMode()) {
            case DisplayPoints:
                if (auto points = frame->pointCloud()) {
                    points->invertSelection();
                }
                break;
            case DisplayDenseCloud:
                if (const auto cloud = frame->denseCloud()) {
                    // The selection is inverted in the cache of the renderer that draws this
                    // cloud. If no renderer has a cache for it yet, the dense selection stays as
                    // it is.
                    for (const auto& e : denseRenderers_) {
                        if (e.data.lock() == cloud && e.renderer && e.renderer->cache()) {
                            e.renderer->cache()->invertSelection();
                            // Stops at the first match, since inverting the same selection twice
                            // would restore it.
                            break;
                        }
                    }
                }
                break;
            case DisplayModel:
                if (auto model = frame->model()) {
                    model->invertSelection();
                }
                break;
            default:
                break;
        }
        // What the view shows is inverted together: the placed cameras and markers too.
        if (showCameras) {
            for (const auto& camera : frame->cameras()) {
                const auto& base = camera->base();
                // A camera counts as placed with either a transform or a reference location.
                // Others keep their selection state, so the user does not select something that
                // has no place in the view.
                if (base->hasTransform(0) || base->reference().hasLocation) {
                    base->setSelected(!base->selected());
                }
            }
        }
        if (showMarkers) {
            for (const auto& marker : frame->markers()) {
                if (marker->hasPosition()) {
                    marker->base()->setSelected(!marker->base()->selected());
                }
            }
        }
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
    update();
}

void ModelView::onEditCrop() {
    try {
        auto frame = currentFrameOf(activeChunk());
        if (!frame) {
            return;
        }
        // The target is the component really shown: if a model was requested but the frame has
        // none, this is DisplayPoints and the tie points are cropped.
        switch (effectiveDisplayMode()) {
            case DisplayPoints:
                if (auto points = frame->pointCloud()) {
                    points->cropSelectedPoints();
                }
                break;
            case DisplayDenseCloud:
                // Started without a selection too: the cloud reports that itself.
                if (auto dense = frame->denseCloud()) {
                    runLongJob(
                        [dense](const ProgressCallback& p) { dense->cropSelectedPoints({}, p); });
                }
                break;
            case DisplayModel:
                if (auto model = frame->model()) {
                    model->cropSelection();
                }
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        showCommandError(e);
    }
    // Also reached after a caught exception, so the picture follows whatever state the failed edit
    // left.
    update();
}

void ModelView::onEditDelete() {
    try {
        auto frame = currentFrameOf(activeChunk());
        if (!frame) {
            return;
        }
        switch (effectiveDisplayMode()) {
            case DisplayPoints:
                if (auto points = frame->pointCloud()) {
                    points->removeSelectedPoints();
                }
                break;
            case DisplayDenseCloud:
                // The selection is checked first so that no long job starts with nothing to
                // delete.
                if (auto dense = frame->denseCloud(); dense && dense->hasSelection()) {
                    runLongJob(
                        [dense](const ProgressCallback& p) { dense->removeSelectedPoints({}, p); });
                }
                break;
            case DisplayModel:
                if (auto model = frame->model()) {
                    model->removeSelection(false);
                }
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        showCommandError(e);
    }
    update();
}

void ModelView::onEditUndo() {
    try {
        auto frame = currentFrameOf(activeChunk());
        if (!frame) {
            return;
        }
        // Stays true when there is nothing to undo, so only an undo that was tried and refused is
        // logged.
        bool ok = true;
        // Undo goes to the component on display, not to the latest edit overall: after a dense
        // cloud edit and a switch to the model, it takes back the model's last edit.
        switch (effectiveDisplayMode()) {
            case DisplayPoints:
                if (auto points = frame->pointCloud(); points && points->canUndo()) {
                    ok = points->undo();
                }
                break;
            case DisplayDenseCloud:
                if (auto dense = frame->denseCloud(); dense && dense->canUndo()) {
                    runLongJob([dense](const ProgressCallback& p) { dense->undo(p); });
                }
                break;
            case DisplayModel:
                if (auto model = frame->model(); model && model->canUndo()) {
                    ok = model->undo();
                }
                break;
            default:
                break;
        }
        if (!ok) {
            logErr() << "Error: the last edit no longer fits the data and was not undone"
                     << std::endl;
        }
    } catch (const std::exception& e) {
        showCommandError(e);
    }
    update();
}

void ModelView::onEditRedo() {
    try {
        auto frame = currentFrameOf(activeChunk());
        if (!frame) {
            return;
        }
        bool ok = true;
        // Follows the shown component just as undo does, so an edit is redone only while the
        // display mode that it was undone in is in effect.
        switch (effectiveDisplayMode()) {
            case DisplayPoints:
                if (auto points = frame->pointCloud(); points && points->canRedo()) {
                    ok = points->redo();
                }
                break;
            case DisplayDenseCloud:
                if (auto dense = frame->denseCloud(); dense && dense->canRedo()) {
                    runLongJob([dense](const ProgressCallback& p) { dense->redo(p); });
                }
                break;
            case DisplayModel:
                if (auto model = frame->model(); model && model->canRedo()) {
                    ok = model->redo();
                }
                break;
            default:
                break;
        }
        if (!ok) {
            logErr() << "Error: the edit no longer fits the data and was not redone" << std::endl;
        }
    } catch (const std::exception& e) {
        showCommandError(e);
    }
    update();
}

}  // namespace orb
