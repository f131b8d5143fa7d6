/*
 * Keeps the workspace tree and the document's selection in step and owns the actions of the
 * context menu. Document signals do no work themselves: they raise a pending flag and post one
 * zero-delay timer, whose handler updates the title, selection and preview. Selection made in the
 * tree travels the other way, from selectionChanged to setSelected on the document objects. While
 * the tree copies the document's selection its own signals are blocked, and selectionChanged uses
 * that state to avoid writing the selection back.
 */
#include "gui/panes/workspace_tree.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QTimer>
#include <cstring>

#include "document/components/shapes.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "gui/models/scene.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/workspace_action_sets.h"
#include "gui/panes/workspace_hooks.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

using Item = ItemModelWorkspace::Item;

// Change codes the tree reacts to.
constexpr int kCameraLabel = 1;
// Camera codes are single bits that may arrive combined: code 3 holds both the label and the
// transform bit and leads to one refresh.
constexpr int kCameraTransform = 2;
constexpr int kCameraGroup = 128;
// Covers bits 1 to 6, 8 and 10. A chunk change with code 1, 128 or 512 alone therefore leaves the
// tree as it is.
constexpr int kChunkStructure = 0x57e;
// Covers bits 2 to 10, so a frame change with code 4 counts while codes 1 and 2 do not.
constexpr int kFrameComponents = 0x7fc;
constexpr int kModelRefresh = 1;

}  // namespace

// The order of the later steps matters: the model must exist before any refresh, the actions
// before they are connected, and both before retranslate, which uses them all.
TreeWorkspace::TreeWorkspace(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setHeaderHidden(true);
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDragDropOverwriteMode(true);
    // A double click activates the item, handled by onItemActivated, and so must not also fold or
    // unfold its row.
    setExpandsOnDoubleClick(false);
    // Editing starts from the platform's edit key or from the Rename entry, which calls edit
    // itself; a double click does not open the editor.
    setEditTriggers(QAbstractItemView::EditKeyPressed);

    model_ = new ItemModelWorkspace(this);
    setModel(model_);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);

    // Nothing is pending at the start; the first refresh is called directly through retranslate
    // and not through the timer.
    updateScheduled_ = selectionPending_ = refreshPending_ = rebuildPending_ = false;
    connectSceneSignals();
    createActions();
    connectActions();
    connect(this, &QAbstractItemView::activated, this, &TreeWorkspace::onItemActivated);
    retranslate();
}

TreeWorkspace::~TreeWorkspace() = default;

QSize TreeWorkspace::sizeHint() const {
    return QSize(200, 200);
}

// Connects only to a scene that already exists. A tree built earlier gets no document signals
// later, because nothing here tries again.
void TreeWorkspace::connectSceneSignals() {
    Scene* scene = Scene::instance();
    if (!scene) {
        return;
    }
    connect(scene, &Scene::cameraGroupModified, this, &TreeWorkspace::onCameraGroupModified);
    connect(scene, &Scene::workspaceLoaded, this, &TreeWorkspace::onWorkspaceLoaded);
    connect(scene, &Scene::workspaceModified, this, &TreeWorkspace::onWorkspaceModified);
    connect(scene, &Scene::cameraSelected, this, &TreeWorkspace::onCameraSelected);
    connect(scene, &Scene::cameraEnabled, this, &TreeWorkspace::onCameraEnabled);
    connect(scene, &Scene::cameraModified, this, &TreeWorkspace::onCameraModified);
    connect(scene, &Scene::markerSelected, this, &TreeWorkspace::onMarkerSelected);
    connect(scene, &Scene::markerModified, this, &TreeWorkspace::onMarkerModified);
    connect(scene, &Scene::scalebarSelected, this, &TreeWorkspace::onScalebarSelected);
    connect(scene, &Scene::scalebarModified, this, &TreeWorkspace::onScalebarModified);
    connect(scene, &Scene::chunkSelected, this, &TreeWorkspace::onChunkSelected);
    connect(scene, &Scene::chunkEnabled, this, &TreeWorkspace::onChunkEnabled);
    connect(scene, &Scene::chunkModified, this, &TreeWorkspace::onChunkModified);
    connect(scene, &Scene::frameModified, this, &TreeWorkspace::onFrameModified);
    connect(scene, &Scene::pointCloudModified, this, &TreeWorkspace::onPointCloudModified);
    connect(scene, &Scene::denseCloudModified, this, &TreeWorkspace::onDenseCloudModified);
    connect(scene, &Scene::modelModified, this, &TreeWorkspace::onModelModified);
    connect(scene, &Scene::shapesModified, this, &TreeWorkspace::onShapesModified);
    connect(scene, &Scene::shapeGroupModified, this, &TreeWorkspace::onShapeGroupModified);
}

// Fills the action sets that act() searches by name. The texts serve as lookup keys as well as
// labels, so a changed text has to be changed in connectActions and in the menu code too.
void TreeWorkspace::createActions() {
    addChunkAction_ = new QAction(this);
    const auto add = [this](const char* name, std::initializer_list<const char*> texts) {
        actionSets_.push_back(new WorkspaceActionSet(name, texts, this));
    };
    // The tree's own entries; the commands' join them from their rows (createCommandActions).
    add("ChunkActions", {"Enable Chunks",
                         "Disable Chunks",
                         "Remove Chunks",
                         "Add Photos...",
                         "Add Marker",
                         "Add Camera Group",
                         "Rename...",
                         "Remove Thumbnails",
                         "Remove Masks",
                         "Remove Markers",
                         "Remove Depth Maps",
                         "Remove Dense Clouds",
                         "Remove Models",
                         "Remove Textures",
                         "Remove Tiled Models",
                         "Remove Elevation Models",
                         "Remove Orthomosaics",
                         "Remove Shapes",
                         "Remove Contours",
                         "Set Active",
                         "Reset Transform",
                         "Show Info...",
                         "Set Master Channel...",
                         "Set Image Brightness...",
                         "Raster Calculator...",
                         "Reference Settings..."});
    add("CameraGroupActions",
        {"Add Photos...", "Folder", "Station", "Remove Camera Groups", "Rename..."});
    add("CameraActions", {"Enable Cameras", "Disable Cameras", "Remove Cameras", "New Chunk",
                          "New Camera Group", "Reset Camera Alignment", "Look Through",
                          "Show Info...", "Rename...", "Create Scale Bar"});
    add("MarkerActions", {"Remove Markers", "Create Scale Bar", "Rename...", "Show Info..."});
    add("ScalebarActions", {"Remove Scale Bars", "Rename..."});
    add("FilterActions", {"Filter Photos by Selection", "Filter Photos by Markers"});
    add("PointCloudActions", {"Remove Tie Points"});
    add("DenseCloudActions", {"Remove Dense Cloud"});
    add("DepthMapsActions", {"Remove Depth Maps"});
    add("ModelActions", {"Remove Model", "Remove Texture", "Change Color..."});
    add("TiledModelActions", {"Remove Tiled Model"});
    add("ElevationActions", {"Remove DEM"});
    add("OrthomosaicActions", {"Remove Orthomosaic", "Remove Orthophotos"});
    add("ShapesActions", {"Add Shape Layer", "Remove Shapes"});
    add("ShapeGroupActions", {"Rename...", "Set As Default", "Remove Layers", "Enable Layers",
                              "Disable Layers", "Select Shapes"});
    add("ContoursActions", {"Remove Contours"});
    // Marks the entries that ask for a new object. The entries for existing chunks and groups,
    // built with the camera menu, go to the same slots with a key as their data.
    act("CameraActions", "New Chunk")->setData(QVariant::fromValue(kNewObject));
    act("CameraActions", "New Camera Group")->setData(QVariant::fromValue(kNewObject));
    // The two types show as check marks; fillCameraGroupMenu sets them from the clicked group each
    // time its menu is built.
    act("CameraGroupActions", "Folder")->setCheckable(true);
    act("CameraGroupActions", "Station")->setCheckable(true);
    // Has to come after the sets above, because the command rows add their entries to them by set
    // name. A row naming a set that is not there is logged and skipped.
    createCommandActions();
}

// Compares the characters and not the pointers, since equal literals in different source files may
// have different addresses. Gives null for an unknown name, which createCommandActions relies on.
WorkspaceActionSet* TreeWorkspace::actionSet(const char* name) const {
    for (WorkspaceActionSet* set : actionSets_) {
        if (std::strcmp(set->name(), name) == 0) {
            return set;
        }
    }
    return nullptr;
}

// The set name must be one registered in createActions, as the set found is used directly. Callers
// pass the English text whatever the interface language.
QAction* TreeWorkspace::act(const char* set, const std::string& text) const {
    return actionSet(set)->action(text);
}

// Covers the tree's own actions only; those of the command rows are connected in
// createCommandActions, where they are made.
void TreeWorkspace::connectActions() {
    struct Connection {
        const char* set;
        const char* text;
        // Slots take no arguments. They learn their target from the context members stored when
        // the menu was opened.
        void (TreeWorkspace::*slot)();
    };
    using T = TreeWorkspace;
    // One row per action, and both strings must match createActions. Several sets share a slot:
    // each "Rename..." leads to onContextRename, which works on the stored index whatever kind of
    // item it is.
    static const Connection kConnections[] = {
        {"ChunkActions", "Enable Chunks", &T::onContextChunkEnable},
        {"ChunkActions", "Disable Chunks", &T::onContextChunkDisable},
        {"ChunkActions", "Remove Chunks", &T::onContextChunkRemove},
        {"ChunkActions", "Add Photos...", &T::onContextChunkAddPhotos},
        {"ChunkActions", "Add Marker", &T::onContextChunkCreateMarker},
        {"ChunkActions", "Add Camera Group", &T::onContextChunkCreateCameraGroup},
        {"ChunkActions", "Rename...", &T::onContextRename},
        {"ChunkActions", "Remove Thumbnails", &T::onContextChunkRemoveThumbnails},
        {"ChunkActions", "Remove Masks", &T::onContextChunkRemoveMasks},
        {"ChunkActions", "Remove Markers", &T::onContextChunkRemoveMarkers},
        {"ChunkActions", "Remove Depth Maps", &T::onContextChunkRemoveDepthMaps},
        {"ChunkActions", "Remove Dense Clouds", &T::onContextChunkRemoveDenseClouds},
        {"ChunkActions", "Remove Models", &T::onContextChunkRemoveModels},
        {"ChunkActions", "Remove Textures", &T::onContextChunkRemoveTextures},
        {"ChunkActions", "Remove Tiled Models", &T::onContextChunkRemoveTiledModels},
        {"ChunkActions", "Remove Elevation Models", &T::onContextChunkRemoveElevations},
        {"ChunkActions", "Remove Orthomosaics", &T::onContextChunkRemoveOrthomosaics},
        {"ChunkActions", "Remove Shapes", &T::onContextChunkRemoveShapes},
        {"ChunkActions", "Remove Contours", &T::onContextChunkRemoveContours},
        {"ChunkActions", "Set Active", &T::onContextChunkSetActive},
        {"ChunkActions", "Reset Transform", &T::onContextChunkResetTransform},
        {"ChunkActions", "Show Info...", &T::onContextChunkInfo},
        {"ChunkActions", "Set Master Channel...", &T::onContextChunkSetMasterChannel},
        {"ChunkActions", "Set Image Brightness...", &T::onContextChunkSetImageBrightness},
        {"ChunkActions", "Raster Calculator...", &T::onContextChunkSetColorTransform},
        {"ChunkActions", "Reference Settings...", &T::onContextChunkReferenceSettings},
        {"CameraGroupActions", "Add Photos...", &T::onContextCameraGroupAddPhotos},
        {"CameraGroupActions", "Folder", &T::onContextCameraGroupSetTypeFolder},
        {"CameraGroupActions", "Station", &T::onContextCameraGroupSetTypeStation},
        {"CameraGroupActions", "Remove Camera Groups", &T::onContextCameraGroupRemove},
        {"CameraGroupActions", "Rename...", &T::onContextRename},
        {"CameraActions", "Enable Cameras", &T::onContextCameraEnable},
        {"CameraActions", "Disable Cameras", &T::onContextCameraDisable},
        {"CameraActions", "Remove Cameras", &T::onContextCameraRemove},
        {"CameraActions", "New Chunk", &T::onContextCameraMove},
        {"CameraActions", "New Camera Group", &T::onContextCameraAssignGroup},
        {"CameraActions", "Reset Camera Alignment", &T::onContextCameraResetTransform},
        {"CameraActions", "Look Through", &T::onContextCameraResetView},
        {"CameraActions", "Show Info...", &T::onContextCameraInfo},
        {"CameraActions", "Rename...", &T::onContextRename},
        {"CameraActions", "Create Scale Bar", &T::onContextCameraCreateScalebar},
        {"MarkerActions", "Remove Markers", &T::onContextMarkerRemove},
        {"MarkerActions", "Create Scale Bar", &T::onContextMarkerCreateScalebar},
        {"MarkerActions", "Rename...", &T::onContextRename},
        {"MarkerActions", "Show Info...", &T::onContextMarkerInfo},
        {"ScalebarActions", "Remove Scale Bars", &T::onContextScalebarRemove},
        {"ScalebarActions", "Rename...", &T::onContextRename},
        {"FilterActions", "Filter Photos by Selection", &T::onContextFilterBySelection},
        {"FilterActions", "Filter Photos by Markers", &T::onContextFilterByMarkers},
        {"PointCloudActions", "Remove Tie Points", &T::onContextPointCloudRemove},
        {"DenseCloudActions", "Remove Dense Cloud", &T::onContextDenseCloudRemove},
        {"DepthMapsActions", "Remove Depth Maps", &T::onContextDepthMapsRemove},
        {"ModelActions", "Remove Model", &T::onContextModelRemove},
        {"ModelActions", "Remove Texture", &T::onContextModelRemoveTexture},
        {"ModelActions", "Change Color...", &T::onContextModelChangeColor},
        {"TiledModelActions", "Remove Tiled Model", &T::onContextTiledModelRemove},
        {"ElevationActions", "Remove DEM", &T::onContextElevationRemove},
        {"OrthomosaicActions", "Remove Orthomosaic", &T::onContextOrthomosaicRemove},
        {"OrthomosaicActions", "Remove Orthophotos", &T::onContextOrthomosaicRemoveOrthophotos},
        {"ShapesActions", "Add Shape Layer", &T::onContextShapesAddGroup},
        {"ShapesActions", "Remove Shapes", &T::onContextShapesRemove},
        {"ShapeGroupActions", "Rename...", &T::onContextRename},
        {"ShapeGroupActions", "Set As Default", &T::onContextShapeGroupSetDefault},
        {"ShapeGroupActions", "Remove Layers", &T::onContextShapeGroupRemove},
        {"ShapeGroupActions", "Enable Layers", &T::onContextShapeGroupEnable},
        {"ShapeGroupActions", "Disable Layers", &T::onContextShapeGroupDisable},
        {"ShapeGroupActions", "Select Shapes", &T::onContextShapeGroupSelectShapes},
        {"ContoursActions", "Remove Contours", &T::onContextContoursRemove},
    };
    connect(addChunkAction_, &QAction::triggered, this, &T::onContextChunkAdd);
    for (const Connection& c : kConnections) {
        connect(act(c.set, c.text), &QAction::triggered, this, c.slot);
    }
}

// Used by the constructor and on every language change. It refreshes first, which also renews the
// root row's title, then sets the texts of the add action and has each set renew its own.
void TreeWorkspace::retranslate() {
    refresh();
    addChunkAction_->setText(QCoreApplication::translate("WorkspacePane", "Add Chunk"));
    addChunkAction_->setStatusTip(
        QCoreApplication::translate("WorkspacePane", "Create a new chunk"));
    for (WorkspaceActionSet* set : actionSets_) {
        set->retranslate();
    }
}

// --- Document signals: raise a flag, post one update ---

void TreeWorkspace::onCameraGroupModified(CameraGroup*, int) {
    markItemsDirty();
}
void TreeWorkspace::onWorkspaceLoaded(Workspace*) {
    markTreeDirty();
}
void TreeWorkspace::onWorkspaceModified(Workspace*, int code) {
    // The chunk list takes precedence: a code with both bits set marks the tree once and does not
    // mark the items as well.
    if (code & kWorkspaceChunks) {
        markTreeDirty();
    } else if (code & kWorkspaceActiveChunk) {
        markItemsDirty();
    }
}
void TreeWorkspace::onCameraSelected(CameraBase*) {
    markSelectionDirty();
}
void TreeWorkspace::onCameraEnabled(CameraBase*) {
    markItemsDirty();
}
void TreeWorkspace::onCameraModified(CameraBase*, int code) {
    // Checked first because a new group moves the camera to another place in the tree. Code 130,
    // group plus transform, marks only the tree, and that update covers the items too.
    if (code & kCameraGroup) {
        markTreeDirty();
    } else if (code & (kCameraLabel | kCameraTransform)) {
        markItemsDirty();
    }
}
void TreeWorkspace::onMarkerSelected(MarkerBase*) {
    markSelectionDirty();
}
void TreeWorkspace::onMarkerModified(MarkerBase*) {
    markItemsDirty();
}
void TreeWorkspace::onScalebarSelected(ScalebarBase*) {
    markSelectionDirty();
}
void TreeWorkspace::onScalebarModified(ScalebarBase*) {
    markItemsDirty();
}
void TreeWorkspace::onChunkSelected(Chunk*) {
    markSelectionDirty();
}
void TreeWorkspace::onChunkEnabled(Chunk*) {
    markItemsDirty();
}
void TreeWorkspace::onChunkModified(Chunk*, int code) {
    // Other chunk codes are ignored, which spares the tree a refresh for changes outside the mask.
    if (code & kChunkStructure) {
        markTreeDirty();
    }
}
void TreeWorkspace::onFrameModified(Frame*, int code) {
    if (code & kFrameComponents) {
        markTreeDirty();
    }
}
void TreeWorkspace::onPointCloudModified(PointCloud*) {
    markItemsDirty();
}
void TreeWorkspace::onDenseCloudModified(DenseCloud*) {
    markItemsDirty();
}
void TreeWorkspace::onModelModified(MeshModel*, int code) {
    // Only bit 0 of the model code matters to the tree; a change without it is dropped.
    if (code & kModelRefresh) {
        markItemsDirty();
    }
}
void TreeWorkspace::onShapesModified(Shapes*) {
    markItemsDirty();
}
void TreeWorkspace::onShapeGroupModified(ShapeGroup*) {
    markItemsDirty();
}

// Lets at most one update wait at a time. If 500 cameras report a change in one operation, the
// first call posts the timer and the other 499 return here.
void TreeWorkspace::scheduleUpdate() {
    if (updateScheduled_) {
        return;
    }
    updateScheduled_ = true;
    // A zero delay runs the update once control is back in the event loop, after the operation
    // that sent the signals has finished its current step. With the tree as receiver, the call is
    // dropped if the tree is destroyed first.
    QTimer::singleShot(0, this, &TreeWorkspace::onUpdateUI);
}

// Lightest of the three marks: the selection is copied again, with no new title and no preview
// update.
void TreeWorkspace::markSelectionDirty() {
    selectionPending_ = true;
    scheduleUpdate();
}

void TreeWorkspace::markItemsDirty() {
    refreshPending_ = true;
    scheduleUpdate();
}

// Strongest of the marks; onUpdateUI looks at it first and clears the weaker ones along with it.
void TreeWorkspace::markTreeDirty() {
    rebuildPending_ = true;
    scheduleUpdate();
}

// Does the work of the strongest pending mark only. A refresh includes the selection, so once it
// has run a pending selection mark has nothing left to do.
void TreeWorkspace::onUpdateUI() {
    if (rebuildPending_) {
        refresh();
        rebuildPending_ = refreshPending_ = selectionPending_ = false;
    } else if (refreshPending_) {
        refresh();
        refreshPending_ = selectionPending_ = false;
    } else if (selectionPending_) {
        syncSelectionFromDocument();
        selectionPending_ = false;
    }
    // Cleared last, so that a mark raised while the update runs does not post another timer.
    updateScheduled_ = false;
}

// Brings the tree in line with the document. Signals are blocked just for the changes to the view
// and let through again before the preview and refreshed() are signalled, because a signal sent
// while blocked would be lost.
void TreeWorkspace::refresh() {
    // The selection model is a separate object and still reports the change to the view.
    // selectionChanged therefore runs, sees the block and leaves the document alone.
    const bool wasBlocked = blockSignals(true);
    model_->updateRootTitle();
    // Replaces the tree's selection as a whole, so rows no longer selected in the document are
    // cleared too.
    selectionModel()->select(model_->documentSelection(), QItemSelectionModel::ClearAndSelect);
    expand(model_->index(0, 0));
    // Restores the earlier state instead of plainly unblocking, so a caller that had blocked the
    // signals itself keeps its block.
    blockSignals(wasBlocked);
    updatePreview();
    Q_EMIT refreshed();
}

// Selection part of refresh on its own. Selecting rows this way does not move the current index,
// so the preview needs no update.
void TreeWorkspace::syncSelectionFromDocument() {
    const bool wasBlocked = blockSignals(true);
    selectionModel()->select(model_->documentSelection(), QItemSelectionModel::ClearAndSelect);
    blockSignals(wasBlocked);
    Q_EMIT selectionSynced();
}

// Follows the current row, not the selected ones: with ten cameras selected, the preview shows the
// one that is current. A row of another kind, or no current row, clears it.
void TreeWorkspace::updatePreview() {
    const QModelIndex current = currentIndex();
    const Item* item = current.isValid() ? ItemModelWorkspace::itemFromIndex(current) : nullptr;
    if (item && item->type == ItemModelWorkspace::TypeCamera) {
        // Passes a plain pointer that does not keep the camera alive, and that is null if the
        // camera has already gone.
        Q_EMIT signal_open_thumb(item->camera.lock().get());
    } else {
        Q_EMIT signal_reset_thumb();
    }
}

// --- Selection from the tree to the document ---

void TreeWorkspace::selectionChanged(const QItemSelection& selected,
                                     const QItemSelection& deselected) {
    // Called even while signals are blocked, as the view must repaint its rows in both cases.
    QTreeView::selectionChanged(selected, deselected);
    // Blocked signals mean the change came from the document. Writing it back would be pointless
    // and could start another round of selection signals.
    if (signalsBlocked()) {
        return;
    }
    // Both lists go into one, each index with the state it should get, so a single switch serves
    // selecting and deselecting.
    std::vector<std::pair<QModelIndex, bool>> entries;
    for (const QModelIndex& index : selected.indexes()) {
        entries.emplace_back(index, true);
    }
    for (const QModelIndex& index : deselected.indexes()) {
        entries.emplace_back(index, false);
    }
    for (const auto& [index, flag] : entries) {
        const Item* item = ItemModelWorkspace::itemFromIndex(index);
        if (!item) {
            continue;
        }
        switch (item->type) {
            case ItemModelWorkspace::TypeChunk:
                if (auto chunk = item->chunk.lock()) {
                    chunk->setSelected(flag);
                }
                break;
            case ItemModelWorkspace::TypeCameraGroup:
                if (auto group = item->cameraGroup.lock()) {
                    group->setSelected(flag);
                    // A group passes its new state on to the cameras directly below it, and
                    // children of other kinds are skipped. This reaches only the document; the
                    // camera rows follow when the tree next copies the document's selection.
                    for (const auto& child : item->children) {
                        if (child->type != ItemModelWorkspace::TypeCamera) {
                            continue;
                        }
                        if (auto camera = child->camera.lock()) {
                            camera->setSelected(flag);
                        }
                    }
                }
                break;
            case ItemModelWorkspace::TypeCamera:
                if (auto camera = item->camera.lock()) {
                    camera->setSelected(flag);
                }
                break;
            case ItemModelWorkspace::TypeMarker:
                if (auto marker = item->marker.lock()) {
                    marker->setSelected(flag);
                }
                break;
            case ItemModelWorkspace::TypeScalebar:
                if (auto scalebar = item->scalebar.lock()) {
                    scalebar->setSelected(flag);
                }
                break;
            case ItemModelWorkspace::TypeShapeGroup:
                if (auto group = item->shapeGroup.lock()) {
                    group->setSelected(flag);
                }
                break;
            // Headings and components have no selected state in the document, so selecting them
            // affects just the view.
            default:
                break;
        }
    }
}

void TreeWorkspace::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The selection model has stored the new current index before telling the view.
    updatePreview();
    QTreeView::currentChanged(current, previous);
}

// --- Activation, renaming, filters, language ---

void TreeWorkspace::onItemActivated(const QModelIndex& index) {
    const Item* item = ItemModelWorkspace::itemFromIndex(index);
    if (!index.isValid() || !item) {
        return;
    }
    switch (item->type) {
        case ItemModelWorkspace::TypeChunk: {
            auto chunk = item->chunk.lock();
            auto workspace = Scene::instance() ? Scene::instance()->workspace() : nullptr;
            if (chunk && workspace) {
                workspace->setActiveChunk(chunk);
            }
            break;
        }
        case ItemModelWorkspace::TypeCamera:
            if (auto camera = item->camera.lock()) {
                workspaceHooks().openCameraView(camera);
            }
            break;
        case ItemModelWorkspace::TypeModel:
        case ItemModelWorkspace::TypePointCloud:
        case ItemModelWorkspace::TypeDenseCloud:
        case ItemModelWorkspace::TypeTiledModel:
        case ItemModelWorkspace::TypeElevation:
        case ItemModelWorkspace::TypeOrthomosaic:
        case ItemModelWorkspace::TypeContours:
        case ItemModelWorkspace::TypeShapes: {
            auto chunk = ItemModelWorkspace::chunkOfItem(item);
            auto frame = chunk ? chunk->currentFrame() : nullptr;
            // No frame means there is nothing to open, and the same holds when the chunk has gone.
            if (!frame) {
                break;
            }
            // Whether the component exists; it is loaded by the view that shows it.
            const bool present = [&] {
                switch (item->type) {
                    case ItemModelWorkspace::TypeModel:
                        return frame->hasModel();
                    case ItemModelWorkspace::TypePointCloud:
                        return frame->hasPointCloud();
                    case ItemModelWorkspace::TypeDenseCloud:
                        return frame->hasDenseCloud();
                    case ItemModelWorkspace::TypeTiledModel:
                        return frame->hasTiledModel();
                    case ItemModelWorkspace::TypeElevation:
                        return frame->hasElevation();
                    case ItemModelWorkspace::TypeOrthomosaic:
                        return frame->hasOrthomosaic();
                    case ItemModelWorkspace::TypeContours:
                        return frame->hasContours();
                    // The outer cases let eight kinds in and seven are named above, so only the
                    // shapes item arrives here. A kind added to the outer list needs its own case,
                    // or it would be judged by the shapes.
                    default:
                        return frame->hasShapes();
                }
            }();
            // Activating a row whose component does not exist does nothing, and no view is opened.
            if (present) {
                workspaceHooks().openComponentView(item->type, chunk);
            }
            break;
        }
        case ItemModelWorkspace::TypeShapeGroup: {
            auto chunk = ItemModelWorkspace::chunkOfItem(item);
            auto frame = chunk ? chunk->currentFrame() : nullptr;
            auto shapes = frame ? frame->shapes() : nullptr;
            if (!shapes) {
                break;
            }
            // The layer becomes active within its own chunk first; the chunk is then activated if
            // it is not already.
            shapes->setActiveGroup(item->shapeGroup.lock());
            auto workspace = Scene::instance() ? Scene::instance()->workspace() : nullptr;
            auto active = workspace ? workspace->activeChunkNoLoad() : nullptr;
            // Chunks are compared by key and not by pointer. The chunk cannot be null at this
            // point, because the shapes were reached through it.
            if (workspace && (!active || active->key() != chunk->key())) {
                workspace->setActiveChunk(chunk);
            }
            break;
        }
        default:
            break;
    }
}

// Serves the Rename entry of every kind, using the index stored by contextMenuEvent. It does
// nothing if the click hit no row or the index is no longer valid.
void TreeWorkspace::onContextRename() {
    if (!contextIndex_.isValid()) {
        return;
    }
    // Makes the clicked row current before its editor opens, so the preview and the editor refer
    // to the same item.
    setCurrentIndex(contextIndex_);
    edit(contextIndex_);
}

void TreeWorkspace::onContextFilterByMarkers() {
    workspaceHooks().filterPhotosByMarkers();
}

void TreeWorkspace::onContextFilterBySelection() {
    workspaceHooks().filterPhotosBySelection();
}

void TreeWorkspace::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    // The base class also handles the event, so the view's own reaction to a language or style
    // change is kept.
    QTreeView::changeEvent(event);
}

}  // namespace orb
