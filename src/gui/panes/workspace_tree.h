#pragma once

// The tree view of the Workspace pane: the current workspace through ItemModelWorkspace (a root
// item, one item per chunk, and under it the folders, camera groups, cameras, markers, scale
// bars, shape layers and one item per data component of the chunk's current frame).
//
// Updates: the tree follows the Scene's change signals by raising one of three flags (selection,
// items, structure) and posting one zero-delay update; however many signals arrive before the
// event loop runs again, the update does at most one refresh or one selection sync, rebuild
// over refresh over selection. Selection-only changes never rebuild items.
//
// Selection runs both ways: a selection the user makes sets the selected flags of the document
// objects (a camera group item also selects its cameras); a selection change in the document is
// applied to the tree with the tree's signals blocked, which is how the tree tells the two apart
// and never writes a document selection back.
//
// Context menus: right-clicking an item records the context references (the chunk of the item
// and, by kind, its camera group, camera, marker, scale bar or shape layer) and shows the kind's
// entries, enabled by the state of the document and, for a command's entry, by its row: its
// dialog provided and the command's own test (rowDialogReady, rowCommandApplies). The entries
// remove data (every removal asks first through the command framework's dialog seam, and only Yes
// proceeds), edit cameras, groups, chunks, markers and shape layers, or launch a command: those are
// the command rows' tree entries (commands/framework/command_rows.h), each built afresh by its row
// and run on the right-clicked chunk (not necessarily the active one) with what the entry presets
// from it.
//
// Owns: the item model, the sixteen action sets and "Add Chunk" (Qt children); weak references
// to the context objects only. Threads: interface thread only. Fails: expired references and
// missing components make an entry do nothing; commands show their own errors; document
// exceptions end the slot and reach the application's event dispatch.

#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QTreeView>

#include <memory>
#include <string>

class QAction;
class QMenu;

namespace orb {

class AbstractCommand;
class CameraBase;
class CameraGroup;
class Chunk;
struct CommandRow;
struct CommandTreeEntry;
class DenseCloud;
class Frame;
class ItemModelWorkspace;
class MarkerBase;
class MeshModel;
class PointCloud;
class ScalebarBase;
class ShapeGroup;
class Shapes;
class Workspace;
class WorkspaceActionSet;

class TreeWorkspace : public QTreeView {
    Q_OBJECT

  public:
    // The value a "New Chunk" or "New Camera Group" entry carries: no object's key.
    static constexpr unsigned kNewObject = 0xFFFFFFFFu;

    // Sets up the view, creates and installs the model, connects the Scene's signals (the Scene
    // installed at construction, Scene::instance) and the actions, and translates.
    explicit TreeWorkspace(QWidget* parent = nullptr);
    ~TreeWorkspace() override;

    QSize sizeHint() const override;
    ItemModelWorkspace* workspaceModel() const { return model_; }
    // The action set of that name ("ChunkActions", "CameraActions", ...); null for another name.
    WorkspaceActionSet* actionSet(const char* name) const;
    QAction* addChunkAction() const { return addChunkAction_; }

    // Brings the whole tree up to date now: items, selection, expansion of the workspace item,
    // and the preview.
    void refresh();
    // Sets the texts of the tree's actions and refreshes.
    void retranslate();

  Q_SIGNALS:
    // The camera of the current item (null when it no longer exists), or no camera.
    void signal_open_thumb(CameraBase* camera);
    void signal_reset_thumb();
    // After each refresh and each selection sync (for observers of the update rhythm).
    void refreshed();
    void selectionSynced();

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  private Q_SLOTS:
    void onItemActivated(const QModelIndex& index);
    void onContextRename();
    void onContextFilterByMarkers();
    void onContextFilterBySelection();

    // Document signals.
    void onCameraGroupModified(CameraGroup* group, int code);
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int code);
    void onCameraSelected(CameraBase* camera);
    void onCameraEnabled(CameraBase* camera);
    void onCameraModified(CameraBase* camera, int code);
    void onMarkerSelected(MarkerBase* marker);
    void onMarkerModified(MarkerBase* marker);
    void onScalebarSelected(ScalebarBase* scalebar);
    void onScalebarModified(ScalebarBase* scalebar);
    void onChunkSelected(Chunk* chunk);
    void onChunkEnabled(Chunk* chunk);
    void onChunkModified(Chunk* chunk, int code);
    void onFrameModified(Frame* frame, int code);
    void onPointCloudModified(PointCloud* cloud);
    void onDenseCloudModified(DenseCloud* cloud);
    void onModelModified(MeshModel* model, int code);
    void onShapesModified(Shapes* shapes);
    void onShapeGroupModified(ShapeGroup* group);
    void onUpdateUI();

    // Removals.
    void onContextPointCloudRemove();
    void onContextDepthMapsRemove();
    void onContextDenseCloudRemove();
    void onContextModelRemove();
    void onContextTiledModelRemove();
    void onContextElevationRemove();
    void onContextOrthomosaicRemove();
    void onContextShapesRemove();
    void onContextContoursRemove();
    void onContextModelRemoveTexture();
    void onContextOrthomosaicRemoveOrthophotos();
    void onContextChunkRemoveThumbnails();
    void onContextChunkRemoveMasks();
    void onContextChunkRemoveMarkers();
    void onContextChunkRemoveDepthMaps();
    void onContextChunkRemoveDenseClouds();
    void onContextChunkRemoveModels();
    void onContextChunkRemoveTextures();
    void onContextChunkRemoveTiledModels();
    void onContextChunkRemoveElevations();
    void onContextChunkRemoveOrthomosaics();
    void onContextChunkRemoveShapes();
    void onContextChunkRemoveContours();
    void onContextChunkRemove();
    void onContextMarkerRemove();
    void onContextScalebarRemove();
    void onContextCameraRemove();
    void onContextCameraGroupRemove();
    void onContextShapeGroupRemove();

    // Cameras and camera groups.
    void onContextCameraEnable();
    void onContextCameraDisable();
    void onContextCameraResetTransform();
    void onContextCameraMove();
    void onContextCameraAssignGroup();
    void onContextCameraGroupSetTypeStation();
    void onContextCameraGroupSetTypeFolder();
    void onContextCameraGroupAddPhotos();
    void onContextCameraInfo();
    void onContextCameraResetView();
    void onContextCameraCreateScalebar();

    // Chunks, markers, the model and shape layers.
    void onContextChunkAdd();
    void onContextChunkSetActive();
    void onContextChunkEnable();
    void onContextChunkDisable();
    void onContextChunkResetTransform();
    void onContextChunkCreateCameraGroup();
    void onContextChunkCreateMarker();
    void onContextChunkAddPhotos();
    void onContextChunkInfo();
    void onContextChunkReferenceSettings();
    void onContextChunkSetImageBrightness();
    void onContextChunkSetMasterChannel();
    void onContextChunkSetColorTransform();
    void onContextMarkerInfo();
    void onContextMarkerCreateScalebar();
    void onContextModelChangeColor();
    void onContextShapesAddGroup();
    void onContextShapeGroupSetDefault();
    void onContextShapeGroupSelectShapes();
    void onContextShapeGroupEnable();
    void onContextShapeGroupDisable();

  private:
    void connectSceneSignals();
    void createActions();
    void connectActions();
    void scheduleUpdate();
    void markSelectionDirty();
    void markItemsDirty();
    void markTreeDirty();
    void syncSelectionFromDocument();
    void updatePreview();
    // The context menu's entries of an item kind (workspace_menu.cpp).
    void fillMenu(QMenu& menu, int kind);
    void fillChunkMenu(QMenu& menu);
    void fillCameraGroupMenu(QMenu& menu);
    void fillCameraMenu(QMenu& menu);
    void fillComponentMenu(QMenu& menu, int kind);
    void fillShapeGroupMenu(QMenu& menu);
    void onContextShapeGroupEnable(bool enabled);
    // Asks the translated question (context "Confirmations", plural by n when n >= 0); true
    // only for Yes.
    bool confirm(const char* question, int n = -1);
    // Runs a removal that acts on every selected chunk after one question.
    void removeFromSelectedChunks(const char* question, void (*remove)(Chunk&));
    // The entries of the command rows placed at `place` ("chunk#process"), in row order, each
    // enabled when `offered`, its dialog is provided and its command applies to the context chunk
    // (workspace_launchers.cpp).
    void addCommands(QMenu& menu, const char* place, bool offered = true);
    // Builds the row's command, sets what the entry presets, runs it on the context chunk (or on
    // its document, for a command of the document).
    void launch(const CommandRow& row, const CommandTreeEntry& entry);
    // Adds the command rows' entries to the action sets and connects them to launch.
    void createCommandActions();
    std::shared_ptr<Frame> contextFrame() const;
    QAction* act(const char* set, const std::string& text) const;

    ItemModelWorkspace* model_ = nullptr;
    // Persistent: a rebuild between the menu and "Rename..." must not leave it dangling.
    QPersistentModelIndex contextIndex_;
    std::weak_ptr<Chunk> contextChunk_;
    std::weak_ptr<CameraGroup> contextCameraGroup_;
    std::weak_ptr<CameraBase> contextCamera_;
    std::weak_ptr<MarkerBase> contextMarker_;
    std::weak_ptr<ScalebarBase> contextScalebar_;
    std::weak_ptr<ShapeGroup> contextShapeGroup_;
    std::vector<WorkspaceActionSet*> actionSets_;
    QAction* addChunkAction_ = nullptr;
    bool updateScheduled_ = false;
    bool selectionPending_ = false;
    bool refreshPending_ = false;
    bool rebuildPending_ = false;
};

}  // namespace orb
