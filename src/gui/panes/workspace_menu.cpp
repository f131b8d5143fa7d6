// The workspace tree's context menu: the context references, the entries of each item kind and
// their enabled states.

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>

#include "commands/framework/command_types.h"
#include "document/components/mesh_model.h"
#include "document/components/shapes.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "gui/models/scene.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/workspace_action_sets.h"
#include "gui/panes/workspace_hooks.h"
#include "gui/panes/workspace_tree.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

using MenuItem = ItemModelWorkspace::Item;

// The new menu belongs to its parent menu, so it goes away with it. The context and the English
// title together form the translation key, and both must match the translation catalogue.
QMenu* submenu(QMenu& menu, const char* context, const char* title) {
    return menu.addMenu(QCoreApplication::translate(context, title));
}

}  // namespace

// Gives null both when no chunk was clicked and when that chunk has since gone, so callers test
// the result before reading a component from it.
std::shared_ptr<Frame> TreeWorkspace::contextFrame() const {
    auto chunk = contextChunk_.lock();
    return chunk ? chunk->currentFrame() : nullptr;
}

// Runs in a fixed order: find the clicked item, store it as context, fill the menu, then show it.
// The fill methods and the action slots get no item as an argument; they work from the context
// members, which therefore have to be set before filling starts.
void TreeWorkspace::contextMenuEvent(QContextMenuEvent* event) {
    QAbstractScrollArea::contextMenuEvent(event);
    const QModelIndex index = indexAt(event->pos());
    const MenuItem* item = index.isValid() ? ItemModelWorkspace::itemFromIndex(index) : nullptr;
    const int kind = item ? item->type : ItemModelWorkspace::TypeNone;

    // Lives on the stack, which works because exec returns only once the menu has closed. Submenus
    // and the entries created for single chunks or groups are destroyed with it, while the actions
    // taken from the action sets outlive it and are reused by the next menu.
    QMenu menu(window());
    contextChunk_ = item ? ItemModelWorkspace::chunkOfItem(item) : nullptr;
    // Yields the item's object only if the item is of the asked kind, otherwise null. Assigning
    // all five results on each click clears what an earlier menu left behind: a click on a marker
    // empties the camera context, for instance.
    const auto own = [&](int k, auto member) {
        return item && kind == k ? (item->*member).lock() : nullptr;
    };
    contextCameraGroup_ = own(ItemModelWorkspace::TypeCameraGroup, &MenuItem::cameraGroup);
    contextCamera_ = own(ItemModelWorkspace::TypeCamera, &MenuItem::camera);
    contextMarker_ = own(ItemModelWorkspace::TypeMarker, &MenuItem::marker);
    contextScalebar_ = own(ItemModelWorkspace::TypeScalebar, &MenuItem::scalebar);
    contextShapeGroup_ = own(ItemModelWorkspace::TypeShapeGroup, &MenuItem::shapeGroup);

    // Empty space and the root row offer nothing but a new chunk, as there is no chunk for the
    // other entries to act on.
    if (kind == ItemModelWorkspace::TypeNone || kind == ItemModelWorkspace::TypeWorkspace) {
        menu.addAction(addChunkAction_);
    } else {
        fillMenu(menu, kind);
    }
    // Stored before the menu opens because the rename slot reads it while exec is still running.
    contextIndex_ = index;
    // Some kinds add no entries at all, such as the scale bar heading; no empty popup is shown for
    // them.
    if (!menu.isEmpty()) {
        menu.exec(event->globalPos());
    }
}

// Kinds that name one object or a heading are handled here or in their own method; the rest fall
// through to fillComponentMenu, which leaves the menu empty for a kind it does not know.
void TreeWorkspace::fillMenu(QMenu& menu, int kind) {
    switch (kind) {
        case ItemModelWorkspace::TypeChunk:
            fillChunkMenu(menu);
            break;
        case ItemModelWorkspace::TypeCameraGroup:
            fillCameraGroupMenu(menu);
            break;
        case ItemModelWorkspace::TypeCamera:
            fillCameraMenu(menu);
            break;
        case ItemModelWorkspace::TypeMarker: {
            auto chunk = contextChunk_.lock();
            QAction* scalebar = act("MarkerActions", "Create Scale Bar");
            // A scale bar joins two markers, so one or three selected markers disable the entry.
            // The count comes from the whole chunk's selection and not just from the marker
            // clicked.
            scalebar->setEnabled(chunk && chunk->frameBase()->selectedMarkerKeys().size() == 2);
            menu.addAction(scalebar);
            menu.addAction(act("MarkerActions", "Remove Markers"));
            menu.addAction(act("FilterActions", "Filter Photos by Markers"));
            menu.addSeparator();
            menu.addAction(act("MarkerActions", "Rename..."));
            menu.addAction(act("MarkerActions", "Show Info..."));
            break;
        }
        case ItemModelWorkspace::TypeScalebar:
            menu.addAction(act("ScalebarActions", "Remove Scale Bars"));
            menu.addSeparator();
            menu.addAction(act("ScalebarActions", "Rename..."));
            break;
        case ItemModelWorkspace::TypeCameras:
            menu.addAction(act("ChunkActions", "Add Photos..."));
            menu.addAction(act("ChunkActions", "Add Camera Group"));
            break;
        case ItemModelWorkspace::TypeMarkers:
            menu.addAction(act("ChunkActions", "Add Marker"));
            break;
        case ItemModelWorkspace::TypeScalebars:
            break;
        case ItemModelWorkspace::TypeShapeGroup:
            fillShapeGroupMenu(menu);
            break;
        default:
            fillComponentMenu(menu, kind);
            break;
    }
}

// Mixes the tree's own actions with command entries. Each place string, such as "chunk#process",
// has to equal the menu field of the command rows meant for that spot; addCommands skips a row
// that does not match, without any message.
void TreeWorkspace::fillChunkMenu(QMenu& menu) {
    const auto add = [&](QMenu& m, const char* text) { m.addAction(act("ChunkActions", text)); };
    add(menu, "Add Photos...");
    add(menu, "Add Marker");
    menu.addSeparator();
    add(menu, "Enable Chunks");
    add(menu, "Disable Chunks");
    add(menu, "Remove Chunks");
    // The hook may supply no save action, and then the entry is left out instead of being shown
    // disabled.
    if (QAction* save = workspaceHooks().saveChunksAction()) {
        menu.addAction(save);
    }
    menu.addSeparator();
    add(menu, "Set Active");
    addCommands(menu, "chunk#structure");
    add(menu, "Reset Transform");
    QMenu* remove = submenu(menu, "ChunkActions", "Remove");
    for (const char* text :
         {"Remove Masks", "Remove Thumbnails", "Remove Markers", "Remove Depth Maps",
          "Remove Dense Clouds", "Remove Models", "Remove Textures", "Remove Tiled Models",
          "Remove Elevation Models", "Remove Orthomosaics", "Remove Shapes", "Remove Contours"}) {
        add(*remove, text);
    }
    addCommands(*submenu(menu, "ChunkActions", "Process"), "chunk#process");
    QMenu* exportMenu = submenu(menu, "ChunkActions", "Export");
    addCommands(*exportMenu, "chunk#export");
    // These two submenus hang under Export, not under the chunk menu itself, and take their titles
    // from the "Actions" translation context.
    addCommands(*submenu(*exportMenu, "Actions", "Export Orthomosaic"), "chunk#exportOrthomosaic");
    addCommands(*submenu(*exportMenu, "Actions", "Export DEM"), "chunk#exportDem");
    exportMenu->addSeparator();
    addCommands(*exportMenu, "chunk#report");
    menu.addSeparator();
    for (const char* text : {"Rename...", "Set Master Channel...", "Set Image Brightness...",
                             "Raster Calculator...", "Reference Settings...", "Show Info..."}) {
        add(menu, text);
    }
}

// Enabled and checked states are set anew each time, since the actions are shared between menus
// and keep whatever state the last menu gave them.
void TreeWorkspace::fillCameraGroupMenu(QMenu& menu) {
    menu.addAction(act("CameraGroupActions", "Add Photos..."));
    menu.addSeparator();
    menu.addAction(act("CameraActions", "Enable Cameras"));
    menu.addAction(act("CameraActions", "Disable Cameras"));
    menu.addAction(act("CameraActions", "Remove Cameras"));
    menu.addSeparator();
    const auto chunk = contextChunk_.lock();
    // Looks at the cameras selected anywhere in the chunk, not at the members of the clicked
    // group.
    const bool anySelected = chunk && !chunk->selectedCameraKeys().empty();
    const auto group = contextCameraGroup_.lock();
    QAction* reset = act("CameraActions", "Reset Camera Alignment");
    QAction* filter = act("FilterActions", "Filter Photos by Selection");
    menu.addAction(reset);
    // The flag can only restrict: addCommands combines it with the command's own readiness and
    // applicability, so true here does not by itself enable an entry.
    addCommands(menu, "cameraGroup#selection", anySelected);
    menu.addAction(filter);
    // Station commands stay listed for a folder group but are disabled, and likewise when the
    // group no longer exists.
    addCommands(menu, "cameraGroup#stations", group && group->type() == CameraGroup::Station);
    menu.addSeparator();
    menu.addAction(act("CameraGroupActions", "Remove Camera Groups"));
    QMenu* type = submenu(menu, "WorkspacePane", "Set Group Type");
    QAction* folder = act("CameraGroupActions", "Folder");
    QAction* station = act("CameraGroupActions", "Station");
    type->addAction(folder);
    type->addAction(station);
    menu.addAction(act("CameraGroupActions", "Rename..."));

    reset->setEnabled(anySelected);
    filter->setEnabled(anySelected);
    // Changing the check mark does not emit triggered, the signal the type slots are connected to,
    // so showing the current type never sets it again. With the group gone, both marks are
    // cleared.
    folder->setChecked(group && group->type() == CameraGroup::Folder);
    station->setChecked(group && group->type() == CameraGroup::Station);
}

// Besides the shared actions it builds one entry per chunk and per camera group. Those are owned
// by the submenus, so their connections end with the menu and do not pile up from one right-click
// to the next.
void TreeWorkspace::fillCameraMenu(QMenu& menu) {
    const auto chunk = contextChunk_.lock();
    const auto camera = contextCamera_.lock();
    menu.addAction(act("CameraActions", "Enable Cameras"));
    menu.addAction(act("CameraActions", "Disable Cameras"));
    menu.addAction(act("CameraActions", "Remove Cameras"));

    QMenu* move = submenu(menu, "CameraActions", "Move Cameras");
    move->addAction(act("CameraActions", "New Chunk"));
    QMenu* chunks = submenu(*move, "CameraActions", "Chunks");
    // Without a scene or a workspace the list stays empty and the Chunks submenu is disabled
    // further down.
    const auto workspace = Scene::instance() ? Scene::instance()->workspace() : nullptr;
    // Handles, not loaded chunks: listing labels must not read every chunk archive.
    const auto allChunks =
        workspace ? workspace->chunkHandles() : std::vector<std::shared_ptr<Chunk>>();
    for (const auto& c : allChunks) {
        QAction* entry = chunks->addAction(QString::fromStdString(c->label()));
        // The key travels in the action's data because all the entries share one slot. "New Chunk"
        // uses the same slot and carries kNewObject in place of a key.
        entry->setData(QVariant::fromValue(static_cast<unsigned>(c->key())));
        // The camera's own chunk stays visible but cannot be picked as a target.
        entry->setEnabled(c != chunk);
        connect(entry, &QAction::triggered, this, &TreeWorkspace::onContextCameraMove);
    }
    chunks->setEnabled(!allChunks.empty());
    move->addSeparator();
    move->addAction(act("CameraActions", "New Camera Group"));
    QMenu* groups = submenu(*move, "CameraActions", "Camera Groups");
    const auto chunkGroups =
        chunk ? chunk->cameraGroups() : std::vector<std::shared_ptr<CameraGroup>>();
    // Null for a camera outside any group, which leaves every group available. A camera in the
    // first of two groups can be assigned only to the second.
    const auto ownGroup = camera ? camera->group() : nullptr;
    for (const auto& g : chunkGroups) {
        QAction* entry = groups->addAction(QString::fromStdString(g->label()));
        // Works like the chunk entries: the group's key here, kNewObject on "New Camera Group",
        // and one slot for both.
        entry->setData(QVariant::fromValue(static_cast<unsigned>(g->key)));
        entry->setEnabled(camera && g != ownGroup);
        connect(entry, &QAction::triggered, this, &TreeWorkspace::onContextCameraAssignGroup);
    }
    groups->setEnabled(!chunkGroups.empty());
    menu.addSeparator();

    QAction* scalebar = act("CameraActions", "Create Scale Bar");
    // Needs exactly two selected cameras as end points; any other number disables it.
    scalebar->setEnabled(chunk && chunk->selectedCameraKeys().size() == 2);
    menu.addAction(scalebar);
    QAction* reset = act("CameraActions", "Reset Camera Alignment");
    QAction* filter = act("FilterActions", "Filter Photos by Selection");
    menu.addAction(reset);
    addCommands(menu, "camera#selection");
    menu.addAction(filter);
    menu.addSeparator();
    // These entries are left out, not disabled, unless the camera has both a transform and a plane
    // at index 0.
    if (camera && camera->hasTransform(0) && camera->hasPlane(0)) {
        addCommands(menu, "camera#aligned");
        menu.addAction(act("CameraActions", "Look Through"));
    }
    menu.addAction(act("CameraActions", "Rename..."));
    menu.addAction(act("CameraActions", "Show Info..."));
    // A camera-group menu may have disabled them.
    reset->setEnabled(true);
    filter->setEnabled(true);
}

// The entries act on the chunk's current frame. Chunk, frame and component may each be null, so
// every enabled state checks the pointer before it asks for details.
void TreeWorkspace::fillComponentMenu(QMenu& menu, int kind) {
    const auto chunk = contextChunk_.lock();
    const auto frame = contextFrame();
    switch (kind) {
        case ItemModelWorkspace::TypeModel: {
            menu.addAction(act("ModelActions", "Remove Model"));
            QAction* texture = act("ModelActions", "Remove Texture");
            const auto model = frame ? frame->model() : nullptr;
            // A model with zero textures keeps the entry visible but disabled.
            texture->setEnabled(model && model->textureCount() != 0);
            menu.addAction(texture);
            addCommands(menu, "model");
            menu.addSeparator();
            menu.addAction(act("ModelActions", "Change Color..."));
            break;
        }
        case ItemModelWorkspace::TypePointCloud:
            menu.addAction(act("PointCloudActions", "Remove Tie Points"));
            break;
        case ItemModelWorkspace::TypeDepthMaps:
            menu.addAction(act("DepthMapsActions", "Remove Depth Maps"));
            break;
        case ItemModelWorkspace::TypeDenseCloud:
            menu.addAction(act("DenseCloudActions", "Remove Dense Cloud"));
            addCommands(menu, "denseCloud");
            break;
        case ItemModelWorkspace::TypeTiledModel:
            menu.addAction(act("TiledModelActions", "Remove Tiled Model"));
            addCommands(menu, "tiledModel");
            break;
        case ItemModelWorkspace::TypeElevation:
            menu.addAction(act("ElevationActions", "Remove DEM"));
            addCommands(*submenu(menu, "Actions", "Export DEM"), "elevation#export");
            menu.addSeparator();
            addCommands(menu, "elevation#contours");
            break;
        case ItemModelWorkspace::TypeOrthomosaic: {
            const auto ortho = frame ? frame->orthomosaic() : nullptr;
            menu.addAction(act("OrthomosaicActions", "Remove Orthomosaic"));
            QAction* orthophotos = act("OrthomosaicActions", "Remove Orthophotos");
            orthophotos->setEnabled(ortho && !ortho->imageBlockPaths().empty());
            menu.addAction(orthophotos);
            menu.addSeparator();
            // Updating is offered only once the orthomosaic holds at least one patch; resetting
            // carries no such condition here.
            addCommands(menu, "orthomosaic#update", ortho && !ortho->patchIds().empty());
            addCommands(menu, "orthomosaic#reset");
            addCommands(*submenu(menu, "Actions", "Export Orthomosaic"), "orthomosaic#export");
            menu.addSeparator();
            // Contours from an orthomosaic also need a raster transform on the chunk's base frame.
            addCommands(menu, "orthomosaic#contours",
                        chunk && chunk->frameBase()->rasterTransform() != nullptr);
            addCommands(menu, "orthomosaic#orthophotos");
            break;
        }
        case ItemModelWorkspace::TypeContours:
            menu.addAction(act("ContoursActions", "Remove Contours"));
            addCommands(menu, "contours");
            break;
        case ItemModelWorkspace::TypeShapes:
            addCommands(menu, "shapes");
            menu.addAction(act("ShapesActions", "Remove Shapes"));
            menu.addSeparator();
            menu.addAction(act("ShapesActions", "Add Shape Layer"));
            break;
        default:
            break;
    }
}

// Two conditions decide the last states: whether the clicked layer is other than the default one,
// and whether several layers are selected.
void TreeWorkspace::fillShapeGroupMenu(QMenu& menu) {
    for (const char* text : {"Enable Layers", "Disable Layers", "Remove Layers"}) {
        menu.addAction(act("ShapeGroupActions", text));
    }
    addCommands(menu, "shapeLayer");
    menu.addSeparator();
    for (const char* text : {"Set As Default", "Select Shapes", "Rename..."}) {
        menu.addAction(act("ShapeGroupActions", text));
    }
    const auto group = contextShapeGroup_.lock();
    const bool a = group && !group->isDefault();
    const auto frame = contextFrame();
    const auto shapes = frame ? frame->shapes() : nullptr;
    const bool b = shapes && shapes->selectedGroupIds().size() > 1;
    // The default layer clicked alone gives false and false, so it cannot be removed. Clicked with
    // two layers selected, the second condition holds and the entry is enabled. Renaming looks at
    // the first condition only.
    act("ShapeGroupActions", "Remove Layers")->setEnabled(a || b);
    act("ShapeGroupActions", "Rename...")->setEnabled(a);
}

}  // namespace orb
