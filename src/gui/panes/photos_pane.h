#pragma once

// PhotosPane: the dock pane titled "Photos". It lists the cameras of the active chunk's current
// frame over the Photos item model (ItemModelPhotos, with this library's ThumbnailCache as its
// thumbnail provider) and its selection model, either as thumbnails in three sizes (Large 192,
// Medium 96, Small 48 pixels; the list view with ListPhotosDelegate) or as a details table (the
// tree view). The toolbar enables, disables, removes and rotates the selected cameras, resets the
// filter, shows masks instead of photos and changes the view; the context menu offers the camera
// actions. Filters restrict the list to the cameras related to the selected cameras, a 3D point,
// the selected tie points or some markers; next/previous step the photo view through the list.
//
// One pane is registered process-wide (instance()) so that the views and the other panes can
// call its filters and navigation.
//
// Selections: "pane selection" is the rows selected in the views; "chunk selection" the cameras
// whose selected flag is set (the selection model keeps both in step). Confirmations ("Remove %n
// cameras?", "Move %n cameras?", "Reset alignment for %n cameras?") go through the command
// framework's dialogs (commandDialogs().ask); only Yes goes on.
//
// What lies above this library (the photo view tabs, the 3D view, the information and matches
// dialogs, the processing commands, Add Photos) is reached through installPhotosPaneHooks; an
// action whose hook is empty does nothing.
//
// Damaged projects: tie point projections naming a track beyond the cloud's tracks are skipped
// by filterBySelectedPoints instead of read out of bounds.
//
// Owns: its views, models, actions and the thumbnail cache (through the item model); the context
// camera by weak reference. Threads: interface thread only. Fails: every operation quietly does
// nothing (or resets the filter, as said) without workspace, chunk, frame, camera or model;
// errors of a run behind the progress display are shown through commandDialogs().showFailure.

#include <QDockWidget>
#include <QIcon>

#include <functional>
#include <memory>

#include "document/model/entity_table.h"
#include "foundation/vector.h"

class QAction;
class QListView;
class QMenu;
class QModelIndex;
class QToolBar;
class QToolButton;
class QTreeView;
class QWidgetAction;

namespace orb {

class CameraBase;
class Chunk;
class ItemModelPhotos;
class ProgressCallback;
class SelectionModelPhotos;
class Workspace;

// The processing commands the context menu starts.
enum class PhotosPaneCommand {
    AlignCameras,
    AnalyzePhotos,
    CheckImagePaths,
    ImportMasks,
    ExportMasks,
    InvertMasks,
    ResetMasks,
    ExportDepth,
};

// The procedures of the libraries above. Each may be empty.
struct PhotosPaneHooks {
    std::function<void(const std::shared_ptr<CameraBase>&)> openCameraView;
    std::function<void(const std::shared_ptr<CameraBase>&)> openCameraInNewTab;
    std::function<void(const std::shared_ptr<CameraBase>&)> resetViewToCamera;
    std::function<void(QWidget* parent, const std::shared_ptr<CameraBase>&)> showInfo;
    std::function<void(QWidget* parent, const std::shared_ptr<CameraBase>&)> viewMatches;
    std::function<void(const std::shared_ptr<CameraBase>&)> relocatePhotos;
    // Add Photos on the chunk, with no camera group.
    std::function<void(const std::shared_ptr<Chunk>&)> addPhotos;
    // Builds the command for the camera keys and runs it on the chunk (its dialog included).
    std::function<void(PhotosPaneCommand, const std::shared_ptr<Chunk>&, const KeySet&)> runCommand;
    // Whether depth export applies to the chunk.
    std::function<bool(const std::shared_ptr<Chunk>&)> exportDepthApplicable;
    // The main window's Add Photos action, the only entry of the menu on empty space.
    QAction* addPhotosAction = nullptr;
};
// Installs the hooks for every pane; returns the ones replaced.
PhotosPaneHooks installPhotosPaneHooks(PhotosPaneHooks hooks);

class PhotosPane : public QDockWidget {
    Q_OBJECT

  public:
    enum ViewMode : int { Large = 0, Medium = 1, Small = 2, Details = 3 };

    explicit PhotosPane(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~PhotosPane() override;

    // The pane the interface made; null when none is alive.
    static PhotosPane* instance();

    // Filters (the chunk is the Scene's active chunk, the frame its current frame).
    void filterBySelectedCameras();
    // Cameras that see `point` (chunk internal coordinates) in their first plane; with
    // testOcclusion, those whose view of it the frame's model hides by more than 1 % dropped
    // (the rays are tested against a face hierarchy built once per call, with the same hits as
    // testing every face).
    void filterByPoint(const vector3<double>& point, bool testOcclusion);
    void filterBySelectedPoints();
    void filterByMarkers(const KeySet& markerKeys);
    void filterBySelectedMarkers();
    // Opens the row after (before) the one showing `currentCamera` in the photo view, wrapping
    // round; the first (last) row when no row shows it.
    void openNextPhoto(EntityKey currentCamera);
    void openPreviousPhoto(EntityKey currentCamera);

    void setViewMode(int mode);
    int viewMode() const { return viewMode_; }
    // Runs a chunk operation behind the progress display (the command framework's runner) and
    // returns when it has ended; its exception passes to the caller.
    static void runOnChunk(const std::shared_ptr<Chunk>& chunk,
                           const std::function<void(Chunk&, const ProgressCallback&)>& operation);
    // The context menu for a row (invalid: empty space); the caller owns and shows it. Null
    // without an active chunk or current frame.
    QMenu* buildContextMenu(const QModelIndex& index);

    // The pane's parts, for the main window and tests.
    QListView* listView() const { return listView_; }
    QTreeView* treeView() const { return treeView_; }
    ItemModelPhotos* itemModel() const { return itemModel_; }
    SelectionModelPhotos* selectionModel() const { return selectionModel_; }
    QAction* action(const char* text) const;  // by its untranslated text ("Enable Cameras")

  protected:
    void changeEvent(QEvent* event) override;

  public Q_SLOTS:
    void onItemActivated(const QModelIndex& index);
    void onContextMenuTree(const QPoint& point);
    void onContextMenuList(const QPoint& point);
    void onContextMenu(const QModelIndex& index);
    void onViewportChanged() {}
    void onContextCameraOpen();
    void onContextCameraOpenNewTab();
    void onContextPhotosAdd();
    void onContextPhotosAlign();
    void onContextPhotosReset();
    void onContextPhotosAnalyze();
    void onContextCheckImagePaths();
    void onContextImportMasks();
    void onContextExportMasks();
    void onContextInvertMasks();
    void onContextResetMasks();
    void onContextExportDepth();
    void onContextResetView();
    void onContextInfo();
    void onContextRelocate();
    void onContextViewMatches();
    void onContextFilterSelection();
    void onContextInvertSelection();
    void onPhotosEnable();
    void onPhotosDisable();
    void onPhotosRemove();
    void onPhotosMove();
    void onPhotosAssignGroup();
    void onRotateLeft();
    void onRotateRight();
    void onResetFilter();
    void onShowMasks();
    void onViewLarge() { setViewMode(Large); }
    void onViewMedium() { setViewMode(Medium); }
    void onViewSmall() { setViewMode(Small); }
    void onViewDetails() { setViewMode(Details); }
    void onViewChange();
    void updateActions();
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int code);

  private:
    void retranslate();
    void createActions();
    std::shared_ptr<Chunk> activeChunk() const;
    KeySet paneSelection() const;
    // Sets the camera filter, resets the marker filter, rebuilds the selection, updateActions.
    void applyFilter(const KeySet& cameras);
    void openPhotoAt(int row);
    void runCommand(PhotosPaneCommand command, const KeySet& keys, bool needNonEmpty);
    std::shared_ptr<CameraBase> contextCamera() const { return contextCamera_.lock(); }
    void rotateSelection(bool right);

    QListView* listView_ = nullptr;
    QTreeView* treeView_ = nullptr;
    ItemModelPhotos* itemModel_ = nullptr;
    SelectionModelPhotos* selectionModel_ = nullptr;
    QAction* showMasksAction_ = nullptr;
    QAction* changeViewAction_ = nullptr;
    QAction* largeAction_ = nullptr;
    QAction* mediumAction_ = nullptr;
    QAction* smallAction_ = nullptr;
    QAction* detailsAction_ = nullptr;
    QToolButton* viewButton_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QWidgetAction* viewButtonAction_ = nullptr;
    QIcon largeIcon_;
    QIcon mediumIcon_;
    QIcon smallIcon_;
    QIcon detailsIcon_;
    std::weak_ptr<CameraBase> contextCamera_;
    QToolBar* toolbar_ = nullptr;
    int viewMode_ = -1;
    std::vector<QAction*> actions_;  // the camera and filter actions, by creation order
};

}  // namespace orb
