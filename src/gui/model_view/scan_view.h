#pragma once

// ScanView: the view area, the main window's central widget. A horizontal splitter of tab
// groups (TabGroup, a QTabWidget); each tab holds one view: the model view (exactly one, tab
// "Model", index 0 of the first group, never closed by the user), the ortho view (at most one,
// tab "Ortho") or a photo view (one per opened camera, tabbed with the camera's label). One group
// is active; its current tab is the current view, which holds the main window's shared actions.
// A second group exists only after the user moved a tab into it and disappears once empty.
//
// The photo and ortho views live in a library above this one: the application installs the
// hooks (ScanViewHooks) that create them, tell them apart and reach their few operations, and
// that refresh the window's toolbar and shared actions for the current view. Without hooks the
// area holds the model view alone.
//
// Where the platform cannot show an OpenGL widget in a window (Qt's offscreen, minimal, linuxfb
// and vnc platforms, or a display without OpenGL), the model tab holds a note saying so
// (ModelViewStandIn) and the model view lives outside the window: it still follows the document
// and serves the viewpoint, captures and scripts, and modelView() finds it.
//
// Conventions: lookups scan the groups in splitter order and, inside a group, the tabs in index
// order, and return the first match. Every view widget deletes itself on close
// (Qt::WA_DeleteOnClose); operations that close several tabs deliver those deletions before they
// return, so that no view of a removed camera or frame outlives the call.
//
// Owns: its groups (Qt parenthood), each group its pages and its own TabStyle. Borrows: the
// Scene (signals) and the hooks.
// Threads: the interface thread only.
// Fails: nothing reports errors; lookups return null and operations whose target is missing (no
// active group, no ortho view, an index out of range) do nothing.

#include <QLabel>
#include <QPointer>
#include <QProxyStyle>
#include <QSplitter>
#include <QTabWidget>

#include <memory>

class QEvent;
class QMenu;

namespace orb {

class CameraBase;
class Chunk;
class Frame;
class FrameComponent;
class ModelView;
class TabGroup;
class Workspace;

// What the view area needs of the photo views, the ortho view and the main window.
// Threads: the interface thread only.
class ScanViewHooks {
  public:
    enum OrthoLayer : int { ShowMosaic = 0, ShowElevation = 1, ShowShapes = 2, ShowContours = 3 };

    virtual ~ScanViewHooks();
    // A new photo view (no parent), or null when the application has none.
    virtual QWidget* createPhotoView() = 0;
    virtual bool isPhotoView(const QWidget* w) const = 0;
    // The chunk-level camera a photo view shows (null for none or another widget).
    virtual std::shared_ptr<CameraBase> photoCamera(const QWidget* w) const = 0;
    virtual void setPhotoCamera(QWidget* w, const std::shared_ptr<CameraBase>& camera) = 0;
    // A new ortho view (no parent), or null.
    virtual QWidget* createOrthoView() = 0;
    virtual bool isOrthoView(const QWidget* w) const = 0;
    // The frame an ortho view shows, null for none; asked after each document change, before the
    // view's own handlers ran, so it answers with the frame the view goes on to show (a view
    // whose chunk left the document may take the active chunk's current frame).
    virtual std::shared_ptr<Frame> orthoFrame(QWidget* w) = 0;
    // Brings the layer up in the ortho view, on the frame given (null: the frame it shows): the
    // mosaic or the DEM as the shown raster, shapes or contours switched on.
    virtual void showOrthoLayer(QWidget* w, const std::shared_ptr<Frame>& frame,
                                OrthoLayer layer) = 0;
    // The number of actions on the main window's toolbar now.
    virtual int toolbarActionCount() const = 0;
    // Disconnects the shared view actions, refills the toolbar for the current view, connects
    // the actions to it and shows or hides the coordinate read-out (ortho view only).
    virtual void refreshActions(QWidget* current) = 0;
};

// The tab bar style of one group: the selected tab of an inactive group is drawn disabled.
class TabStyle : public QProxyStyle {
  public:
    explicit TabStyle(TabGroup* group);
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;

  private:
    TabGroup* group_;
};

// The model tab's page where OpenGL widgets cannot be shown: the note, and the model view kept
// outside the window (deleted with the page).
class ModelViewStandIn : public QLabel {
    Q_OBJECT
  public:
    // Takes the view, which must have no parent.
    explicit ModelViewStandIn(ModelView* view);
    ~ModelViewStandIn() override;
    ModelView* view() const;

  private:
    QPointer<ModelView> view_;
};

class TabGroup : public QTabWidget {
    Q_OBJECT
  public:
    explicit TabGroup(QWidget* parent);

    // This group is the active one.
    bool active = false;
    // The tab whose context menu opened last (-1 before any).
    int contextTab = -1;

    ModelView* modelView() const;
    QWidget* orthoView() const;
    QWidget* findPhotoView(const std::shared_ptr<CameraBase>& camera) const;
    // The page that shows the view: the view itself, or the stand-in that holds the model view;
    // null when the group has neither.
    QWidget* pageOf(QWidget* view) const;
    // Keeps the model view when it accepts the stereo mode (or when it stands outside the
    // window); otherwise replaces it by a new one at index 0 (no close button, current when the
    // old one was) and fits its view to the chunks.
    void recreateModelView(int stereoMode);
    // Appends the ortho view unless the group has one.
    void addOrthoView();
    // Shows the camera in the current photo tab (else the first one, else a new tab); a tab that
    // already shows it is made current instead.
    void openPhoto(const std::shared_ptr<CameraBase>& camera);
    void openPhotoInNewTab(const std::shared_ptr<CameraBase>& camera);
    void closePhoto(const std::shared_ptr<CameraBase>& camera);
    // Closes the photo tabs whose camera left the current workspace, and the ortho tab whose
    // frame did or holds neither a DEM nor an orthomosaic.
    void closeStalePhotoTabs();
    void closeStaleOrthoTabs();
    void retranslate();
    // The menu of a tab ("Close Other Tabs", and for photo and ortho tabs "Move to Other Tab
    // Group") filled for the tab at `index`, not run.
    void fillContextMenu(QMenu& menu, int index);

  public Q_SLOTS:
    void onContextMenuRequested(const QPoint& pos);
    void onTabCloseRequested(int index);
    void onCurrentChanged(int index);
    void onContextCloseOtherTabs();
    void onContextMove();

  protected:
    void tabRemoved(int index) override;
    void changeEvent(QEvent* event) override;
    // A press on the tab bar activates the group: choosing a tab of the other group, even its
    // current one, gives no focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void closePage(int index);
};

class ScanView : public QSplitter {
    Q_OBJECT
  public:
    // The application's hooks (null: no photo or ortho views, no action refresh).
    static void setHooks(std::shared_ptr<ScanViewHooks> hooks);
    static ScanViewHooks* hooks();

    // One active group; connected to the Scene's workspace, chunk and frame changes and to the
    // application's focus changes.
    explicit ScanView(QWidget* parent);
    ~ScanView() override;
    // Whether the platform shows OpenGL widgets in a window (decided once, by a probe context).
    static bool showsOpenGLWidgets();
    QSize sizeHint() const override { return {600, 400}; }

    // Recreates the model view of the first group for the stereo mode (see TabGroup).
    void recreateModelView(int stereoMode);
    ModelView* modelView() const;
    QWidget* orthoView() const;
    QWidget* findPhotoView(const std::shared_ptr<CameraBase>& camera) const;
    TabGroup* activeGroup() const;
    QWidget* currentView() const;
    TabGroup* group(int index) const;
    int groupCount() const;
    void setActiveGroup(TabGroup* group);
    // Activates the widget's group, makes it current and gives it the focus.
    void focusView(QWidget* view);
    // Finds or creates the ortho view and focuses it; null when none can be had.
    QWidget* showOrthoView();
    // Make the data's chunk active (unless it already is), then bring the model view (display
    // mode of the data) or the ortho view (its layer) up. Shapes and contours of a frame with
    // neither a DEM nor an orthomosaic come up in the model view: an ortho tab would have nothing
    // to stay open on.
    void showPointCloud(const FrameComponent* data);
    void showDenseCloud(const FrameComponent* data);
    void showModel(const FrameComponent* data);
    void showTiledModel(const FrameComponent* data);
    void showOrthomosaic(const FrameComponent* data);
    void showElevation(const FrameComponent* data);
    void showShapes(const FrameComponent* data);
    void showContours(const FrameComponent* data);
    // A tab that shows the camera anywhere is focused; else the active group opens it.
    void openPhoto(const std::shared_ptr<CameraBase>& camera);
    void openPhotoInNewTab(const std::shared_ptr<CameraBase>& camera);
    void closePhoto(const std::shared_ptr<CameraBase>& camera);
    // Moves the tab into the other group (created at the right when there is none; a group's
    // only tab stays when there is no other group).
    void moveTab(TabGroup* group, int index);
    void removeEmptyGroups();
    void closeStalePhotoTabs();
    void closeStaleOrthoTabs();

  public Q_SLOTS:
    // The refresh of the toolbar and the shared actions: at once when the toolbar is empty,
    // else queued after the current event (each call queues one).
    void updateActions();
    void updateActionsImpl();
    void onFocusChanged(QWidget* old, QWidget* now);
    void onWorkspaceModified();
    void onChunkModified(Chunk* chunk, int code);
    void onFrameModified(Frame* frame, int code);

  private:
    void makeActive(const FrameComponent* data);
    void showInModelView(const FrameComponent* data, int displayMode);
    void showInOrthoView(const FrameComponent* data, int layer, bool mosaicWhenNew);
};

}  // namespace orb
