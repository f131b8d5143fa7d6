// The model view's side of the main window's shared view actions: which slot each action
// triggers, the one rule for their enabled and checked states, and the overlay, projection and
// stereo toggles.

#include <QAction>

#include <cmath>

#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "gui/model_view/internal/view_support.h"
#include "gui/model_view/model_view.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// What the action states are derived from, taken afresh on every update.
struct ActionSnapshot {
    // Stays false without an active chunk, and then the component flags below stay false too,
    // because their values are read from the chunk's current frame.
    bool chunk = false;
    bool hasDense = false, hasTiled = false, hasModel = false, hasShapeItems = false;
    // Stricter than hasModel: texturedOk needs a texture and UV coordinates, coloursOk needs
    // vertex colours. A bare mesh has both false, which leaves only Solid and Wireframe enabled
    // among the shading actions.
    bool texturedOk = false, coloursOk = false;
    // What is really on screen, taken from effectiveDisplayMode(), not the mode last asked for.
    // With the dense cloud chosen but none present, the points are shown and this says so.
    int mode = ModelView::DisplayPoints;
    int shading = ModelView::ShadingShaded;
    // These three speak for the one component on display. A selection in a hidden model does not
    // enable Crop Selection while the points are shown.
    bool componentSelection = false, canUndo = false, canRedo = false;
    // Set only while the model is shown; growing and shrinking depend on it, so a selection in a
    // point cloud does not enable them.
    bool modelSelection = false;
    bool gradualTarget = false;  // the shown component is a tie point cloud or a model
    // A complete chunk transform blocks Rotate Object and ends that tool if it is in use.
    bool transformComplete = false;
    int chunkCount = 0;
};

// One row per action. The text is the key the owner of the actions is asked with, so it has to
// match that owner's spelling exactly. The two functions compute states from the view and the
// snapshot and change neither.
struct ActionRule {
    const char* text;
    // A member pointer without an object: connectActions() binds it to the connecting view, so one
    // table serves several views.
    void (ModelView::*slot)();
    // A plain function pointer, so lambdas in the table must not capture; whatever they need has
    // to come from the view or the snapshot.
    bool (*enabled)(const ModelView&, const ActionSnapshot&);
    // Null: the checked state is never set.
    bool (*checked)(const ModelView&, const ActionSnapshot&);
};

// Enabled whatever the document holds, even without a chunk; the slot therefore has to cope with
// an empty scene.
bool actionAlways(const ModelView&, const ActionSnapshot&) {
    return true;
}
bool actionWithChunk(const ModelView&, const ActionSnapshot& s) {
    return s.chunk;
}
// The tool is a template argument because the rule takes plain function pointers: each tool gets
// its own function and nothing has to be captured. It reads the live tool mode, which
// updateActionStates() may have corrected just before.
template <int Tool>
bool toolIs(const ModelView& v, const ActionSnapshot&) {
    return v.toolMode() == Tool;
}
// Both parts are needed: the shading has a value even while no model is shown. With Wireframe
// chosen and the points on display, the mode test keeps Wireframe unchecked.
template <int Shading>
bool shadingShown(const ModelView&, const ActionSnapshot& s) {
    return s.mode == ModelView::DisplayModel && s.shading == Shading;
}

const std::vector<ActionRule>& actionRules() {
    using V = ModelView;
    using S = ActionSnapshot;
    // Built on the first call and constant from then on. actions_ refers to these rows by
    // position, so the order must not change while a view is connected; rows may be added or moved
    // freely in the source, since both sides are filled from this vector.
    static const std::vector<ActionRule> rules = {
        {"Undo", &V::onEditUndo, [](const V&, const S& s) { return s.canUndo; }, nullptr},
        {"Redo", &V::onEditRedo, [](const V&, const S& s) { return s.canRedo; }, nullptr},
        {"Crop Selection", &V::onEditCrop,
         [](const V&, const S& s) { return s.componentSelection; }, nullptr},
        {"Delete Selection", &V::onEditDelete,
         [](const V&, const S& s) { return s.componentSelection; }, nullptr},
        {"Navigation", &V::onToolMove, actionAlways, toolIs<V::ToolMove>},
        {"Rectangle Selection", &V::onToolSelectRect, actionWithChunk, toolIs<V::ToolSelectRect>},
        {"Circle Selection", &V::onToolSelectCircle, actionWithChunk, toolIs<V::ToolSelectCircle>},
        {"Free-Form Selection", &V::onToolSelectRegion, actionWithChunk,
         toolIs<V::ToolSelectRegion>},
        {"Resize Region", &V::onToolVolumeMove, actionWithChunk, toolIs<V::ToolVolumeMove>},
        {"Rotate Region", &V::onToolVolumeRotate, actionWithChunk, toolIs<V::ToolVolumeRotate>},
        {"Rotate Object", &V::onToolObjectRotate,
         [](const V&, const S& s) { return s.chunk && !s.transformComplete; },
         toolIs<V::ToolObjectRotate>},
        {"Draw Point", &V::onToolDrawPoint, actionWithChunk, toolIs<V::ToolDrawPoint>},
        {"Draw Polyline", &V::onToolDrawPolyline, actionWithChunk, toolIs<V::ToolDrawPolyline>},
        {"Draw Polygon", &V::onToolDrawPolygon, actionWithChunk, toolIs<V::ToolDrawPolygon>},
        {"Ruler", &V::onToolRuler, actionWithChunk, toolIs<V::ToolRuler>},
        {"Grow Selection", &V::onSelectionGrow,
         [](const V&, const S& s) { return s.mode == V::DisplayModel && s.modelSelection; },
         nullptr},
        {"Shrink Selection", &V::onSelectionShrink,
         [](const V&, const S& s) { return s.mode == V::DisplayModel && s.modelSelection; },
         nullptr},
        {"Invert Selection", &V::onSelectionInvert,
         [](const V&, const S& s) { return s.componentSelection; }, nullptr},
        {"Gradual Selection...", &V::onSelectionGradual,
         [](const V&, const S& s) { return s.gradualTarget; }, nullptr},
        {"Point Cloud", &V::onViewPoints, actionAlways,
         [](const V&, const S& s) { return s.mode == V::DisplayPoints; }},
        {"Dense Cloud", &V::onViewDenseColors, [](const V&, const S& s) { return s.hasDense; },
         [](const V& v, const S& s) {
             // Colours and classes share one display mode, so the mode alone would check both
             // dense cloud actions at once; the colouring tells them apart.
             return s.mode == V::DisplayDenseCloud && v.currentDenseColoring() == V::DenseColors;
         }},
        {"Dense Cloud Classes", &V::onViewDenseClasses,
         [](const V&, const S& s) { return s.hasDense; },
         [](const V& v, const S& s) {
             return s.mode == V::DisplayDenseCloud && v.currentDenseColoring() == V::DenseClasses;
         }},
        {"Textured", &V::onViewTextured, [](const V&, const S& s) { return s.texturedOk; },
         shadingShown<V::ShadingTextured>},
        {"Shaded", &V::onViewShaded, [](const V&, const S& s) { return s.coloursOk; },
         shadingShown<V::ShadingShaded>},
        {"Solid", &V::onViewSolid, [](const V&, const S& s) { return s.hasModel; },
         shadingShown<V::ShadingSolid>},
        {"Wireframe", &V::onViewWireframe, [](const V&, const S& s) { return s.hasModel; },
         shadingShown<V::ShadingWireframe>},
        {"Tiled Model", &V::onViewTiles, [](const V&, const S& s) { return s.hasTiled; },
         [](const V&, const S& s) { return s.mode == V::DisplayTiledModel; }},
        {"Perspective/Orthographic", &V::onViewPerspOrtho, actionAlways, nullptr},
        {"Stereo Mode", &V::onViewStereo, actionAlways,
         [](const V& v, const S&) { return v.stereoEnabled(); }},
        {"Top", &V::onViewTop, actionAlways, nullptr},
        {"Bottom", &V::onViewBottom, actionAlways, nullptr},
        {"Left", &V::onViewLeft, actionAlways, nullptr},
        {"Right", &V::onViewRight, actionAlways, nullptr},
        {"Front", &V::onViewFront, actionAlways, nullptr},
        {"Back", &V::onViewBack, actionAlways, nullptr},
        {"Rotate Up", &V::onViewRotateUp, actionAlways, nullptr},
        {"Rotate Down", &V::onViewRotateDown, actionAlways, nullptr},
        {"Rotate Left", &V::onViewRotateLeft, actionAlways, nullptr},
        {"Rotate Right", &V::onViewRotateRight, actionAlways, nullptr},
        {"Object Mode", &V::onNavigationObject, actionAlways,
         [](const V& v, const S&) { return v.navigationMode() == V::NavigationObject; }},
        {"Terrain Mode", &V::onNavigationTerrain, actionAlways,
         [](const V& v, const S&) { return v.navigationMode() == V::NavigationTerrain; }},
        {"Show Cameras", &V::onShowCameras, actionAlways,
         [](const V& v, const S&) { return v.showCameras; }},
        {"Show Markers", &V::onShowMarkers, actionAlways,
         [](const V& v, const S&) { return v.showMarkers; }},
        {"Show Shapes", &V::onShowShapes, [](const V&, const S& s) { return s.hasShapeItems; },
         [](const V& v, const S& s) { return s.hasShapeItems && v.showShapes; }},
        {"Show Region", &V::onShowRegion, actionAlways,
         [](const V& v, const S&) { return v.showRegion; }},
        {"Show Aligned Chunks", &V::onShowChunks,
         [](const V&, const S& s) { return s.chunk && s.chunkCount >= 2; },
         [](const V& v, const S& s) { return s.chunk && s.chunkCount >= 2 && v.showChunks; }},
        {"Show Trackball", &V::onShowTrackball, actionAlways,
         [](const V& v, const S&) { return v.showTrackball; }},
        {"Show Info", &V::onShowInfo, actionAlways,
         [](const V& v, const S&) { return v.showInfo; }},
        {"Show Grid", &V::onShowGrid, actionAlways,
         [](const V& v, const S&) { return v.showGrid; }},
        {"Show All", &V::onShowAll, actionAlways, nullptr},
        {"Hide All", &V::onHideAll, actionAlways, nullptr},
        {"Reset View", &V::onResetView, actionAlways, nullptr},
        {"Capture View", &V::onCaptureView, actionAlways, nullptr},
    };
    return rules;
}

}  // namespace

// Lists the texts in table order. The pointers refer to string literals and stay valid for the
// whole run, so a caller need not copy them.
std::vector<const char*> ModelView::actionTexts() {
    std::vector<const char*> texts;
    for (const auto& rule : actionRules()) {
        texts.push_back(rule.text);
    }
    return texts;
}

void ModelView::connectActions(const ActionLookup& find) {
    // Drops earlier connections first. Without this a second call would leave the old ones in
    // place and one click would run a slot twice, which for a toggle means no change at all.
    releaseActions();
    for (const auto& rule : actionRules()) {
        QAction* action = find ? find(rule.text) : nullptr;
        // A null is stored as well, when the lookup knows no such text or is itself empty.
        // Skipping it would shift the later entries, and each would then get the state of another
        // row.
        actions_.emplace_back(action);
        if (action != nullptr) {
            actionConnections_.push_back(
                connect(action, &QAction::triggered, this, [this, slot = rule.slot] {
                    // An exception must not travel through Qt's signal delivery and event loop, so
                    // errors derived from std::exception are reported here and end with the slot.
                    try {
                        (this->*slot)();
                    } catch (const std::exception& e) {
                        internal::printViewError(e);
                    }
                }));
        }
    }
    // Brings the actions in line with the document at once, and may already put the tool back to
    // navigation.
    updateActionStates();
}

// Cuts the view off in both directions: triggers no longer reach it, and with actions_ empty
// updateActionStates() returns at once. The actions keep the state they had last. Calling it again
// does no harm.
void ModelView::releaseActions() {
    for (const auto& c : actionConnections_) {
        disconnect(c);
    }
    actionConnections_.clear();
    actions_.clear();
}

void ModelView::updateActionStates() {
    // With nothing connected the tool fallback below does not run either.
    if (actions_.empty()) {
        return;
    }
    ActionSnapshot s;
    const auto chunk = activeChunk();
    // Null without a chunk, and possibly with one; everything below that needs a frame tests for
    // it.
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    s.chunk = chunk != nullptr;
    s.transformComplete = hasCompleteTransform(chunk.get());
    // Tools the chunk cannot serve fall back to navigation; the ruler actionAlways stays.
    if ((!chunk && ((toolMode_ >= ToolSelectRect && toolMode_ <= ToolVolumeRotate) ||
                    (toolMode_ >= ToolDrawPoint && toolMode_ <= ToolDrawPolygon))) ||
        (toolMode_ == ToolObjectRotate && (!chunk || s.transformComplete))) {
        // Done before the rules are evaluated, so that Navigation is checked in this same pass and
        // not the tool just given up. The range tests above depend on the order of the tool
        // constants, so a new constant placed inside a range falls under the reset too.
        toolMode_ = ToolMove;
    }
    if (Scene* scene = Scene::instance(); scene && scene->workspace()) {
        s.chunkCount = int(scene->workspace()->chunkCount());
    }
    if (frame) {
        s.hasDense = frame->hasDenseCloud();
        s.hasTiled = frame->hasTiledModel();
        s.hasModel = frame->hasModel();
        if (frame->hasShapes()) {
            const auto shapes = frame->shapes();
            // An existing but empty shape container counts as no shapes and leaves Show Shapes
            // disabled and unchecked.
            s.hasShapeItems = shapes && !shapes->shapes().empty();
        }
        if (s.hasModel) {
            if (const auto model = frame->model()) {
                s.texturedOk = model->hasTexture() && model->hasUV();
                s.coloursOk = model->hasVertexColors();
            }
        }
    }
    s.mode = effectiveDisplayMode();
    // Passes null when there is no model, so effectiveShading() has to accept that.
    s.shading = effectiveShading(frame && s.hasModel ? frame->model().get() : nullptr);
    // Only the component on display is asked for selection and undo state. The tiled model has no
    // branch, so while it is shown Undo, Redo and the selection actions stay disabled.
    if (frame && s.mode == DisplayPoints) {
        if (const auto points = frame->pointCloud()) {
            s.gradualTarget = true;
            s.componentSelection = points->selectedCount() != 0;
            s.canUndo = points->canUndo();
            s.canRedo = points->canRedo();
        }
    } else if (frame && s.mode == DisplayDenseCloud) {
        if (const auto dense = frame->denseCloud()) {
            // gradualTarget stays false here, so Gradual Selection is disabled for a dense cloud
            // even when it has a selection.
            s.componentSelection = dense->hasSelection();
            s.canUndo = dense->canUndo();
            s.canRedo = dense->canRedo();
        }
    } else if (frame && s.mode == DisplayModel) {
        if (const auto model = frame->model()) {
            s.gradualTarget = true;
            s.componentSelection = s.modelSelection = model->selectedCount() != 0;
            s.canUndo = model->canUndo();
            s.canRedo = model->canRedo();
        }
    }
    const auto& rules = actionRules();
    // Rows and actions are paired by index, as connectActions() stored them.
    for (std::size_t i = 0; i < rules.size() && i < actions_.size(); ++i) {
        QAction* action = actions_[i];
        if (action == nullptr) {
            continue;
        }
        action->setEnabled(rules[i].enabled(*this, s));
        if (rules[i].checked != nullptr) {
            // Must come before setChecked(), since an action that is not checkable shows no check
            // mark. Setting the state here emits toggled but not triggered, so no slot runs and
            // the update cannot call itself through the actions.
            action->setCheckable(true);
            action->setChecked(rules[i].checked(*this, s));
        }
    }
}

// --- Toggles ---

void ModelView::onViewPerspOrtho() {
    // A NaN counts as perspective; any perspective angle comes back as 30 degrees.
    viewpoint_.fov = viewpoint_.fov == 0 ? 30 : 0;
    // No state update is needed: this action's rule has no checked function and is enabled at all
    // times.
    update();
}

void ModelView::onViewStereo() {
    setStereoEnabled(!stereoEnabled());
    update();
    // A click flips the check mark of a checkable action by itself before the slot runs. Setting
    // the states again from the view makes its own value the one that counts.
    updateActionStates();
}

namespace {

void toggleFlag(bool& flag) {
    flag = !flag;
}

}  // namespace

void ModelView::onShowCameras() {
    toggleFlag(showCameras);
    update();
    // Repainting alone would leave the action's check mark to whatever the click made of it, or
    // stale when the slot was called directly from code.
    updateActionStates();
}

void ModelView::onShowMarkers() {
    toggleFlag(showMarkers);
    update();
    updateActionStates();
}

void ModelView::onShowShapes() {
    toggleFlag(showShapes);
    update();
    updateActionStates();
    // Hidden shapes cannot be drawn; the ruler measures on.
    if (!showShapes && (toolMode_ == ToolDrawPoint || toolMode_ == ToolDrawPolyline ||
                        toolMode_ == ToolDrawPolygon)) {
        // Goes through setToolMode() and does not assign the tool directly, so that the drawing in
        // progress is ended along with the tool.
        setToolMode(ToolMove);
    }
}

void ModelView::onShowRegion() {
    toggleFlag(showRegion);
    update();
    updateActionStates();
}

void ModelView::onShowChunks() {
    toggleFlag(showChunks);
    // The order of these two calls makes no difference, as update() only schedules a repaint.
    updateActionStates();
    update();
}

void ModelView::onShowTrackball() {
    toggleFlag(showTrackball);
    update();
    updateActionStates();
}

void ModelView::onShowInfo() {
    toggleFlag(showInfo);
    update();
    updateActionStates();
}

void ModelView::onShowGrid() {
    toggleFlag(showGrid);
    update();
    updateActionStates();
}

void ModelView::onShowAll() {
    // showChunks is left out on purpose of the pair: neither this slot nor onHideAll() changes it,
    // and only its own action does.
    showCameras = showMarkers = showRegion = showInfo = showTrackball = showGrid = showShapes =
        true;
    update();
    updateActionStates();
}

void ModelView::onHideAll() {
    // Clears the same flags that onShowAll() sets; an overlay flag added to one list belongs in
    // the other too.
    showCameras = showMarkers = showRegion = showInfo = showTrackball = showGrid = showShapes =
        false;
    update();
    updateActionStates();
}

}  // namespace orb
