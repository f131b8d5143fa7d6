#pragma once

// The Reference dock pane: the reference data of the Scene's active chunk in three tables
// (cameras, markers, scale bars; reference_tables.h) in a vertical splitter under a toolbar
// ("Actions"). The toolbar imports, exports and converts reference data, reads camera positions
// from the photos' EXIF metadata, recalculates the georeferencing (Update: "Not enough reference
// data" when the fit gives no transform, with the reason after ": " when updateTransform gives
// one, also when scale bars still gave a scale), switches the tables between source, error and
// estimated values, and opens the chunk's reference settings. The tables' context menus check,
// uncheck, clear and set the accuracy of the selected entries, rename, remove and create them,
// and reach the camera actions of the workspace tree.
//
// Refresh: document notifications only mark the pane dirty and post one zero-delay refresh, so a
// burst of them in one pass of the event loop gives one refresh (enabling the actions and giving
// the tables the chunk's coordinate system for their captions); `refreshed` is emitted by it.
// The tables keep their own rows in step with the document.
//
// Changes of the coordinate system are all-or-nothing: Import of delimited text labels the chunk
// with the file's system only once the rows were read; Import EXIF converts what the chunk held
// into WGS 84 with the new positions; Convert converts copies and commits them with the new
// system only when every location converted.
//
// Dialogs go through the reference hooks (reference_hooks.h), questions and errors through the
// command framework's dialog seam, views and information dialogs through the workspace hooks.
//
// Owns: the views, models, toolbar and action sets (Qt children); weak references to the entities
// of the last context menu. Borrows: the Scene installed when the pane is built (its signals;
// it must outlive the pane) and the main window's Optimize Cameras action. Threads: interface
// thread only. Fails: document errors are shown through the dialog seam; nothing throws out of a
// slot.

#include <QDockWidget>
#include <QModelIndex>
#include <QPoint>

#include <functional>
#include <memory>

class QAction;
class QSplitter;
class QToolBar;
class QItemSelectionModel;
class QTreeView;

namespace orb {

class CameraBase;
class Chunk;
class FrameBase;
class ItemModelReferenceCameras;
class ItemModelReferenceMarkers;
class ItemModelReferenceScalebars;
class MarkerBase;
class ScalebarBase;
struct ReferenceImportOptions;
class SelectionModelReferenceCameras;
class SelectionModelReferenceMarkers;
class SelectionModelReferenceScalebars;
class Workspace;
class WorkspaceActionSet;

class ReferencePane : public QDockWidget {
    Q_OBJECT

  public:
    explicit ReferencePane(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~ReferencePane() override;

    // The file filters of Import (delimited text, XML, MAVinci, TopoAxis, Bramor) and Export
    // (delimited text, XML, TopoAxis); the texts are also what the chosen filter is compared to.
    static QStringList importFilters();
    static QStringList exportFilters();

    QTreeView* camerasView() const { return camerasView_; }
    QTreeView* markersView() const { return markersView_; }
    QTreeView* scalebarsView() const { return scalebarsView_; }
    ItemModelReferenceCameras* camerasModel() const { return camerasModel_; }
    ItemModelReferenceMarkers* markersModel() const { return markersModel_; }
    ItemModelReferenceScalebars* scalebarsModel() const { return scalebarsModel_; }
    QToolBar* toolbar() const { return toolbar_; }
    QAction* importAction() const { return importAction_; }
    QAction* exportAction() const { return exportAction_; }
    QAction* importExifAction() const { return importExifAction_; }
    QAction* convertAction() const { return convertAction_; }
    QAction* updateAction() const { return updateAction_; }
    QAction* viewSourceAction() const { return viewSourceAction_; }
    QAction* viewErrorsAction() const { return viewErrorsAction_; }
    QAction* viewEstimatedAction() const { return viewEstimatedAction_; }
    QAction* settingsAction() const { return settingsAction_; }
    // Puts the main window's Optimize Cameras action between Convert and Update (null: none).
    void setOptimizeAction(QAction* action);
    // The title, the toolbar's and the context menus' texts, then the tables' captions.
    void retranslate();

  Q_SIGNALS:
    // A coalesced refresh ran (actions enabled, coordinate systems pushed).
    void refreshed();

  protected:
    void changeEvent(QEvent* event) override;

  private Q_SLOTS:
    // Toolbar.
    void onImport();
    void onExport();
    void onImportExif();
    void onConvert();
    void onUpdate();
    void onViewSource();
    void onViewErrors();
    void onViewEstimated();
    void onSettings();
    // Refresh cycle.
    void onUpdateUI();
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int code);
    void onChunkModified(Chunk* chunk, int code);
    void onFrameModified(FrameBase* frame, int code);
    // Context menus and activation.
    void onContextMenuCameras(const QPoint& pos);
    void onContextMenuMarkers(const QPoint& pos);
    void onContextMenuScalebars(const QPoint& pos);
    void onItemActivatedCameras(const QModelIndex& index);
    // Camera entries.
    void onContextCameraEnable();
    void onContextCameraDisable();
    void onContextCameraRename();
    void onContextCameraRemove();
    void onContextCameraResetTransform();
    void onContextCameraAlign();
    void onContextCameraCreateScalebar();
    void onContextCameraFilter();
    void onContextCameraInvertSelection();
    void onContextCameraResetView();
    void onContextCameraShowInfo();
    void onContextCameraSetAccuracy();
    void onContextCameraCheck();
    void onContextCameraUncheck();
    void onContextCameraClear();
    // Marker entries.
    void onContextMarkerCreate();
    void onContextMarkerCreateScalebar();
    void onContextMarkerRename();
    void onContextMarkerRemove();
    void onContextMarkerFilter();
    void onContextMarkerInvertSelection();
    void onContextMarkerShowInfo();
    void onContextMarkerSetAccuracy();
    void onContextMarkerCheck();
    void onContextMarkerUncheck();
    void onContextMarkerClear();
    // Scale bar entries.
    void onContextScalebarRename();
    void onContextScalebarRemove();
    void onContextScalebarInvertSelection();
    void onContextScalebarSetAccuracy();
    void onContextScalebarCheck();
    void onContextScalebarUncheck();
    void onContextScalebarClear();

  private:
    void setupView(QTreeView* view, QAbstractItemModel* model, QItemSelectionModel* selection);
    void connectEntries();
    void scheduleUpdate();
    void markDirty();
    void updateActions();
    void updateCoordinateSystems();
    void setViewMode(int mode);
    // The active chunk; empty without one or when it cannot be loaded (the error shown).
    std::shared_ptr<Chunk> activeChunk() const;
    // Runs an action on the document, showing a standard exception through the dialog seam.
    void guarded(const std::function<void()>& action);
    void georeference(const std::shared_ptr<Chunk>& chunk);
    void importCsv(const std::shared_ptr<Chunk>& chunk, const QString& path);
    void renameAt(QTreeView* view);
    void invertSelection(QTreeView* view);

    QToolBar* toolbar_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QTreeView* camerasView_ = nullptr;
    QTreeView* markersView_ = nullptr;
    QTreeView* scalebarsView_ = nullptr;
    ItemModelReferenceCameras* camerasModel_ = nullptr;
    ItemModelReferenceMarkers* markersModel_ = nullptr;
    ItemModelReferenceScalebars* scalebarsModel_ = nullptr;
    SelectionModelReferenceCameras* camerasSelection_ = nullptr;
    SelectionModelReferenceMarkers* markersSelection_ = nullptr;
    SelectionModelReferenceScalebars* scalebarsSelection_ = nullptr;
    QAction* importAction_ = nullptr;
    QAction* exportAction_ = nullptr;
    QAction* importExifAction_ = nullptr;
    QAction* convertAction_ = nullptr;
    QAction* optimizeAction_ = nullptr;
    QAction* updateAction_ = nullptr;
    QAction* viewSourceAction_ = nullptr;
    QAction* viewErrorsAction_ = nullptr;
    QAction* viewEstimatedAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    WorkspaceActionSet* cameraActions_ = nullptr;
    WorkspaceActionSet* markerActions_ = nullptr;
    WorkspaceActionSet* scalebarActions_ = nullptr;
    WorkspaceActionSet* filterActions_ = nullptr;

    QModelIndex contextIndex_;
    std::weak_ptr<CameraBase> contextCamera_;
    std::weak_ptr<MarkerBase> contextMarker_;
    std::weak_ptr<ScalebarBase> contextScalebar_;
    bool updateScheduled_ = false;
    bool dirty_ = false;
};

}  // namespace orb
