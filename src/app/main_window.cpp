/*
 * Builds the application's main window and keeps its actions, toolbar, panes and dialogs in step
 * with the document and the current view. Static tables tie action names to window methods, view
 * slots and toolbar places; the constructor creates the actions first, then the panes, the menus
 * and the connections, since each step reads what the one before it made. A triggered action goes
 * to a window method, to a command run on the active chunk or the document, or to the view that is
 * current. Scene signals come back the other way, mark the document modified and queue one refresh
 * of the enabled states. The window also installs process-wide hooks that call into it, and its
 * destructor takes them out again.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDockWidget>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QProxyStyle>
#include <QSettings>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QWidgetAction>

#include <mutex>
#include <utility>

#include "app/file_dialogs.h"
#include "app/internal/action_table.h"
#include "app/main_actions.h"
#include "app/view_helpers.h"
#include "commands/framework/abstract_command.h"
#include "commands/framework/command_rows.h"
#include "commands/framework/command_types.h"
#include "commands/framework/photo_adding.h"
#include "commands/import/area_volume_command.h"
#include "commands/import/document_commands.h"
#include "commands/import/mesh_metrics_dialog.h"
#include "commands/processing/batch_process_command.h"
#include "dialogs/progress/network_progress_dialog.h"
#include "dialogs/reference/about_dialog.h"
#include "dialogs/reference/check_updates_dialog.h"
#include "dialogs/settings/dialog_settings.h"
#include "dialogs/settings/preferences_dialog.h"
#include "document/model/chunk.h"
#include "foundation/log.h"
#include "foundation/product_title.h"
#include "gui/model_view/model_view.h"
#include "gui/model_view/model_view_settings.h"
#include "gui/model_view/scan_view.h"
#include "gui/models/scene.h"
#include "gui/network/network_connection.h"
#include "gui/panes/console_pane.h"
#include "gui/panes/photos_pane.h"
#include "gui/panes/reference_pane.h"
#include "gui/panes/timeline_pane.h"
#include "gui/panes/workspace_hooks.h"
#include "gui/panes/workspace_pane.h"
#include "gui/photo_view/ortho_view.h"
#include "gui/photo_view/photo_view.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// Set first thing in the constructor and reset in the destructor, so code called during
// construction can already get the window while its members are still being filled.
MainWindow* gInstance = nullptr;
// The chunk change code of a new current frame.
constexpr int kChunkCurrentFrameChanged = 64;
// Room a title bar takes besides its text: the window icon and the three window buttons.
constexpr int kTitleBarChrome = 140;
// The stored date is written and read back with this one format; text in another form parses to an
// invalid date, which counts as not checked yet.
constexpr const char* kUpdateDateFormat = "yyyy-MM-dd";
// The daily update check waits for the window to settle.
constexpr int kUpdateCheckDelayMs = 5000;

// Guards the installed message-box function, which showBox reads and installMessageBoxes replaces.
std::mutex gBoxesMutex;
// A function-local static, so the slot is made at its first use. Callers hold gBoxesMutex while
// they touch the returned reference.
MessageBoxes& boxesSlot() {
    static MessageBoxes boxes;
    return boxes;
}

// Asks the installed function if there is one, otherwise shows a modal QMessageBox and waits for
// its answer. The three messageBox methods of the window all end here and differ in the icon.
QMessageBox::StandardButton showBox(QMessageBox::Icon icon, QWidget* parent, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) {
    MessageBoxes boxes;
    {
        // The function is copied out and the lock released before it is called. The mutex is not
        // recursive, so holding it through the call would deadlock as soon as the function, or a
        // modal box's event loop, came back here.
        const std::lock_guard<std::mutex> lock(gBoxesMutex);
        boxes = boxesSlot();
    }
    const QString title = QString::fromLatin1(kProductTitle);
    if (boxes) {
        return boxes(icon, parent, title, text, buttons, defaultButton);
    }
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // A short text ("Aborted by user") makes a box too narrow for its own title beside the title
    // bar's icon and buttons: the box is kept at least that wide.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // The spacer goes into a new last row across all columns with height 0, so it widens the
        // box without adding content. With a title 160 pixels wide the row asks for 160 + 140 =
        // 300 pixels. The layout takes ownership of the spacer.
        const int wide = box.fontMetrics().horizontalAdvance(title) + kTitleBarChrome;
        grid->addItem(new QSpacerItem(wide, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Toolbar icons at the platform's small-icon size.
class MainStyle : public QProxyStyle {
  public:
    // Answers the toolbar icon size with the small-icon size and passes other metrics on to the
    // base style. The inner query leaves out option and widget, so the size is the same for each
    // toolbar.
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_ToolBarIconSize) {
            return QProxyStyle::pixelMetric(PM_SmallIconSize, nullptr, nullptr);
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The actions the window serves itself.
struct WindowSlotRow {
    // Looked up with MainActions::action, so it must match a name there exactly; a row whose name
    // is unknown is skipped in connectActions without a message.
    const char* action;
    // A plain function pointer, which the lambdas of the table convert to because they capture
    // nothing; the window is handed in at the call.
    void (*run)(MainWindow&);
};
// Read once by connectActions. An action listed here must not be a view action as well:
// onCurrentViewChanged disconnects the view actions completely, and the window's slot would be
// lost at the first change of view.
const WindowSlotRow kWindowSlots[] = {
    {"actionFileNew", [](MainWindow& w) { w.onFileNew(); }},
    {"actionFileOpen", [](MainWindow& w) { w.onFileOpen(); }},
    {"actionFileSave", [](MainWindow& w) { (void)w.onFileSave(); }},
    {"actionFileSaveAs", [](MainWindow& w) { (void)w.onFileSaveAs(); }},
    {"actionFileSaveSelection", [](MainWindow& w) { w.onFileSaveSelection(); }},
    {"actionFileExit", [](MainWindow& w) { (void)w.close(); }},
    {"actionFullScreen", [](MainWindow& w) { w.onFullScreen(); }},
    {"actionHelpContents", [](MainWindow& w) { w.onHelpContents(); }},
    {"actionHelpAbout", [](MainWindow& w) { w.onHelpAbout(); }},
    {"actionCheckForUpdates", [](MainWindow& w) { w.onCheckForUpdates(); }},
    {"actionToolsPreferences", [](MainWindow& w) { w.onToolsPreferences(); }},
    {"actionCameraCalibration", [](MainWindow& w) { w.onCameraCalibration(); }},
    {"actionImageBrightness", [](MainWindow& w) { w.onImageBrightness(); }},
    {"actionWandOptions", [](MainWindow& w) { w.onWandOptions(); }},
    {"actionPrintMarkers", [](MainWindow& w) { w.onPrintMarkers(); }},
    {"actionChunkAdd", [](MainWindow& w) { w.onChunkAdd(); }},
    {"actionFolderAdd", [](MainWindow& w) { w.onFolderAdd(); }},
    {"actionMarkerAdd", [](MainWindow& w) { w.onMarkerAdd(); }},
    {"actionScalebarAdd", [](MainWindow& w) { w.onScalebarAdd(); }},
    {"actionItemsEnable", [](MainWindow& w) { w.setSelectedItemsEnabled(true); }},
    {"actionItemsDisable", [](MainWindow& w) { w.setSelectedItemsEnabled(false); }},
    {"actionItemsRemove", [](MainWindow& w) { w.onItemsRemove(); }},
    {"actionMeshStatistics", [](MainWindow& w) { w.onMeshStatistics(); }},
    {"actionMeshMapping", [](MainWindow& w) { w.onMeshMapping(); }},
    {"actionFileAppend", [](MainWindow& w) { w.onFileAppend(); }},
    {"actionPhotosAdd",
     [](MainWindow&) {
         // The active chunk may be null here, since the action is also enabled for a document in
         // which no chunk is active.
         if (Scene* scene = Scene::instance()) {
             workspaceHooks().addPhotos(scene->activeChunk(), nullptr);
         }
     }},
};

// The model view's actions: the rows of the table whose untranslated text the view asks for
// (ModelView::connectActions), among the model view's own and the editing ones.
QAction* modelViewAction(const char* text) {
    // A linear search by text. The ampersand that marks the keyboard mnemonic is taken out of the
    // row's text before comparing, so a row "&Undo" answers to "Undo". The name test comes first
    // because a photo or ortho action could carry the same text as one of the model view's.
    for (std::size_t i = 0; i < internal::kActionRowCount; ++i) {
        const internal::ActionRow& row = internal::kActionRows[i];
        const std::string name = row.name;
        const bool ofTheView = name.rfind("actionModel", 0) == 0 || name == "actionEditUndo" ||
                               name == "actionEditRedo";
        if (ofTheView && row.text != nullptr &&
            QString::fromLatin1(row.text).remove(QLatin1Char('&')) == QLatin1String(text)) {
            return mainActions().action(row.name);
        }
    }
    // Reached for a text that no model or editing row carries; isViewAction checks for this null.
    return nullptr;
}

// Pairs an action with a slot of the photo view. The slots take no argument, so Qt drops the
// checked flag that triggered sends.
struct PhotoSlotRow {
    const char* action;
    void (PhotoView::*slot)();
};
// Undo and redo stand in this table and in the ortho view's too. That does not clash, because
// onCurrentViewChanged connects the rows of one table at a time, to the view that is current.
const PhotoSlotRow kPhotoViewSlots[] = {
    {"actionEditUndo", &PhotoView::onEditUndo},
    {"actionEditRedo", &PhotoView::onEditRedo},
    {"actionPhotoToolMove", &PhotoView::onToolMove},
    {"actionPhotoToolSelectRect", &PhotoView::onToolSelectRect},
    {"actionPhotoToolScissors", &PhotoView::onToolScissors},
    {"actionPhotoToolWand", &PhotoView::onToolWand},
    {"actionPhotoToolPaint", &PhotoView::onToolPaint},
    {"actionPhotoMarkerNext", &PhotoView::onMarkerNext},
    {"actionPhotoMarkerPrev", &PhotoView::onMarkerPrev},
    {"actionPhotoOpenNext", &PhotoView::onOpenNext},
    {"actionPhotoOpenPrev", &PhotoView::onOpenPrev},
    {"actionPhotoSelectionAdd", &PhotoView::onSelectionAdd},
    {"actionPhotoSelectionSubtract", &PhotoView::onSelectionSubtract},
    {"actionPhotoSelectionInvert", &PhotoView::onSelectionInvert},
    {"actionPhotoInvertMask", &PhotoView::onInvertMask},
    {"actionPhotoResetMask", &PhotoView::onResetMask},
    {"actionPhotoZoomIn", &PhotoView::onZoomIn},
    {"actionPhotoZoomOut", &PhotoView::onZoomOut},
    {"actionPhotoResetView", &PhotoView::onResetView},
    {"actionPhotoShowMask", &PhotoView::onShowMask},
    {"actionPhotoShowMarkers", &PhotoView::onShowMarkers},
    {"actionPhotoShowPoints", &PhotoView::onShowPoints},
    {"actionPhotoRotateRight", &PhotoView::onRotateRight},
    {"actionPhotoRotateLeft", &PhotoView::onRotateLeft},
    {"actionPhotoBrightness", &PhotoView::onBrightness},
    {"actionPhotoBrightnessIncrease", &PhotoView::onBrightnessIncrease},
    {"actionPhotoBrightnessDecrease", &PhotoView::onBrightnessDecrease},
};

// The ortho view's counterpart of PhotoSlotRow; it needs its own type because the member pointer
// names the class.
struct OrthoSlotRow {
    const char* action;
    void (OrthoView::*slot)();
};
const OrthoSlotRow kOrthoViewSlots[] = {
    {"actionEditUndo", &OrthoView::onEditUndo},
    {"actionEditRedo", &OrthoView::onEditRedo},
    {"actionOrthoHillshadingMode", &OrthoView::onHillshadingMode},
    {"actionOrthoToolMove", &OrthoView::onToolMove},
    {"actionOrthoToolDrawPoint", &OrthoView::onToolDrawPoint},
    {"actionOrthoToolDrawPolyline", &OrthoView::onToolDrawPolyline},
    {"actionOrthoToolDrawPolygon", &OrthoView::onToolDrawPolygon},
    {"actionOrthoToolRuler", &OrthoView::onToolRuler},
    {"actionOrthoZoomIn", &OrthoView::onZoomIn},
    {"actionOrthoZoomOut", &OrthoView::onZoomOut},
    {"actionOrthoResetView", &OrthoView::onResetView},
    {"actionOrthoColorTransform", &OrthoView::onColorTransform},
    {"actionOrthoToolMove", &OrthoView::onToolMove},
    {"actionOrthoToolDrawPoint", &OrthoView::onToolDrawPoint},
    {"actionOrthoToolDrawPolyline", &OrthoView::onToolDrawPolyline},
    {"actionOrthoToolDrawPolygon", &OrthoView::onToolDrawPolygon},
    {"actionOrthoToolRuler", &OrthoView::onToolRuler},
    {"actionOrthoViewElevation", &OrthoView::onViewElevation},
    {"actionOrthoViewMosaic", &OrthoView::onViewMosaic},
    {"actionOrthoShowSeamlines", &OrthoView::onShowSeamlines},
    {"actionOrthoShowShapes", &OrthoView::onShowShapes},
    {"actionOrthoShowContours", &OrthoView::onShowContours},
    {"actionOrthoShowMarkers", &OrthoView::onShowMarkers},
    {"actionOrthoBrightness", &OrthoView::onBrightness},
    {"actionOrthoBrightnessIncrease", &OrthoView::onBrightnessIncrease},
    {"actionOrthoBrightnessDecrease", &OrthoView::onBrightnessDecrease},
};

// The ortho view's show toggles: checkable actions mirroring a flag of the view.
struct OrthoToggleRow {
    // The action's checked state and the flag it names are kept equal while the view is current:
    // the flag sets the check on arrival, and a trigger writes the check back to the flag.
    const char* action;
    bool OrthoView::*flag;
};
// These actions have a row in kOrthoViewSlots too, so a trigger does two things: it writes the
// flag through connectOrthoStates and then runs the slot.
const OrthoToggleRow kOrthoToggles[] = {
    {"actionOrthoShowSeamlines", &OrthoView::showSeamlines},
    {"actionOrthoShowContours", &OrthoView::showContours},
    {"actionOrthoShowShapes", &OrthoView::showShapes},
    {"actionOrthoShowMarkers", &OrthoView::showMarkers},
};
// The ortho view's raster choice.
struct OrthoLayerRow {
    // Unlike the toggles, these rows stand for one value of a single choice, so after a trigger
    // the checks of all rows are set again.
    const char* action;
    int layer;
};
const OrthoLayerRow kOrthoLayers[] = {
    {"actionOrthoViewElevation", OrthoView::LayerElevation},
    {"actionOrthoViewMosaic", OrthoView::LayerOrthomosaic},
};

// The toolbars of the three views ("-" a separator), after the common start. The photo view has
// the magic wand only as its drop-down ("wandWidgetAction"), whose arrow reaches its options.
const char* const kToolbarStart[] = {"actionFileNew",
                                     "actionFileOpen",
                                     "actionFileSave",
                                     "-",
                                     "actionEditUndo",
                                     "actionEditRedo",
                                     "-"};
// A toolbar list places actions and sets their order but connects nothing. "wandWidgetAction" is
// no name of the action table; fillToolbar recognises it and asks for the drop-down instead.
const char* const kPhotoToolbar[] = {
    "actionPhotoToolMove",        "actionPhotoToolSelectRect",
    "actionPhotoToolScissors",    "actionPhotoToolPaint",
    "wandWidgetAction",           "-",
    "actionPhotoSelectionAdd",    "actionPhotoSelectionSubtract",
    "actionPhotoSelectionInvert", "-",
    "actionPhotoRotateRight",     "actionPhotoRotateLeft",
    "actionPhotoZoomIn",          "actionPhotoZoomOut",
    "actionPhotoBrightness",      "-",
    "actionPhotoShowMask",        "actionPhotoShowMarkers",
    "actionPhotoShowPoints",      "actionPhotoResetView",
};
// Holds actions of the view beside actionUpdateOrthomosaic, which has no row in the ortho slot
// tables and so is not connected along with them.
const char* const kOrthoToolbar[] = {
    "actionOrthoToolMove",
    "actionOrthoToolDrawPoint",
    "actionOrthoToolDrawPolyline",
    "actionOrthoToolDrawPolygon",
    "actionOrthoToolRuler",
    "-",
    "actionOrthoViewElevation",
    "actionOrthoViewMosaic",
    "-",
    "actionOrthoColorTransform",
    "actionUpdateOrthomosaic",
    "-",
    "actionOrthoZoomIn",
    "actionOrthoZoomOut",
    "actionOrthoBrightness",
    "-",
    "actionOrthoHillshadingMode",
    "actionOrthoShowSeamlines",
    "actionOrthoShowContours",
    "actionOrthoShowShapes",
    "actionOrthoShowMarkers",
    "actionOrthoResetView",
};

// Whether the action is served by one of the views (connected to the current one only).
bool isViewAction(const std::string& name);

// The toolbar of the model view ("-" a separator).
const char* const kModelToolbar[] = {
    "actionFileNew",
    "actionFileOpen",
    "actionFileSave",
    "-",
    "actionEditUndo",
    "actionEditRedo",
    "-",
    "actionModelToolMove",
    "actionModelToolSelectRect",
    "actionModelToolSelectCircle",
    "actionModelToolSelectRegion",
    "actionModelToolVolumeMove",
    "actionModelToolVolumeRotate",
    "actionModelToolObjectRotate",
    "-",
    "actionModelToolDrawPoint",
    "actionModelToolDrawPolyline",
    "actionModelToolDrawPolygon",
    "actionModelToolRuler",
    "-",
    "actionModelEditDelete",
    "actionModelEditCrop",
    "-",
    "actionModelViewPoints",
    "actionModelViewDenseColors",
    "actionModelViewDenseClasses",
    "actionModelViewShaded",
    "actionModelViewSolid",
    "actionModelViewWireframe",
    "actionModelViewTextured",
    "actionModelViewTiles",
    "-",
    "actionModelShowCameras",
    "actionModelShowShapes",
    "actionModelShowMarkers",
    "actionModelShowChunks",
    "actionModelResetView",
};

// Tells connectActions which unconnected actions to leave alone, and onCurrentViewChanged which
// ones to disconnect and hand over. The answer is the union of the model view's actions and the
// names in the photo and ortho tables.
bool isViewAction(const std::string& name) {
    // Built at the first call and kept for the life of the process, so that call must come after
    // MainActions::create; before it no action would be found and the set would stay empty. It
    // holds names and not pointers, so it still fits when a later window makes its actions anew.
    static const std::set<std::string> modelActions = [] {
        std::set<std::string> names;
        for (const char* text : ModelView::actionTexts()) {
            if (const QAction* a = modelViewAction(text)) {
                names.insert(a->objectName().toStdString());
            }
        }
        return names;
    }();
    if (modelActions.count(name) != 0) {
        return true;
    }
    for (const auto& row : kPhotoViewSlots) {
        if (name == row.action) {
            return true;
        }
    }
    for (const auto& row : kOrthoViewSlots) {
        if (name == row.action) {
            return true;
        }
    }
    for (const auto& row : kOrthoToggles) {
        if (name == row.action) {
            return true;
        }
    }
    for (const auto& row : kOrthoLayers) {
        if (name == row.action) {
            return true;
        }
    }
    return false;
}

// Connects the ortho view's toggles and raster choice while it is current; the actions show its
// state.
void connectOrthoStates(OrthoView* ortho) {
    MainActions& actions = mainActions();
    for (const OrthoToggleRow& row : kOrthoToggles) {
        if (QAction* a = actions.action(row.action)) {
            // setChecked sends toggled but not triggered, so putting the view's state on the
            // action does not run the handler connected below it.
            a->setChecked(ortho->*row.flag);
            // With the view as context object the connection ends when the view is destroyed, so
            // the captured pointer is not used after that.
            QObject::connect(a, &QAction::triggered, ortho, [ortho, a, flag = row.flag] {
                ortho->*flag = a->isChecked();
                ortho->update();
            });
            a->setEnabled(true);
        }
    }
    // Reads the layer back from the view instead of trusting the click. Clicking a checkable
    // action that is already checked unticks it; comparing with shownLayer ticks the shown layer
    // again and clears the other.
    const auto showLayerChecks = [ortho] {
        for (const OrthoLayerRow& row : kOrthoLayers) {
            if (QAction* a = mainActions().action(row.action)) {
                a->setChecked(ortho->shownLayer() == row.layer);
            }
        }
    };
    for (const OrthoLayerRow& row : kOrthoLayers) {
        if (QAction* a = actions.action(row.action)) {
            QObject::connect(a, &QAction::triggered, ortho,
                             [ortho, showLayerChecks, layer = row.layer] {
                                 ortho->setShownLayer(layer);
                                 showLayerChecks();
                             });
            a->setEnabled(true);
        }
    }
    // Sets the checks once for the view as it is now, before a trigger has happened.
    showLayerChecks();
}

// The array length is deduced from the argument, so a table can grow without a count to keep up to
// date.
template <std::size_t N>
void fillToolbar(QToolBar* toolbar, const char* const (&entries)[N]) {
    // The names become strings before the comparison, because comparing two char pointers would
    // compare addresses. A name that gives no action leaves no gap and no error.
    for (const char* name : entries) {
        if (std::string(name) == "-") {
            toolbar->addSeparator();
        } else if (std::string(name) == "wandWidgetAction") {
            if (QAction* wand = mainActions().wandDropDown(toolbar)) {
                toolbar->addAction(wand);
            }
        } else if (QAction* a = mainActions().action(name)) {
            toolbar->addAction(a);
        }
    }
}

}  // namespace

// Puts the new function in place and returns the one it replaces, so a caller can restore it
// later. Installing an empty function brings the real message boxes back.
MessageBoxes installMessageBoxes(MessageBoxes boxes) {
    const std::lock_guard<std::mutex> lock(gBoxesMutex);
    return std::exchange(boxesSlot(), std::move(boxes));
}

// Null before the window is constructed and after its destructor has run, so callers need to check
// it.
MainWindow* mainWindowInstance() {
    return gInstance;
}

// The order of the steps matters. The actions exist before the panes and connections ask for them,
// the toggle lists are filled before createMenus reads them, and the toolbar and panes have their
// object names before the saved state is restored. The hooks come last, when the members they use
// are set.
MainWindow::MainWindow() : QMainWindow(nullptr) {
    gInstance = this;
    setObjectName(QStringLiteral("MainWindow"));
    // Nested docks allow panes to be split within one area, and the four corners go to the left
    // and right areas, so side panes run the full height beside the bottom ones.
    setDockNestingEnabled(true);
    setDocumentMode(true);
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    // The application takes ownership of the style, and it applies to the toolbars of other
    // windows too.
    QApplication::setStyle(new MainStyle);
    setStyleSheet(
        QStringLiteral("QMainWindow::separator\t\t\t{ border: 0px; width: 2px; height: 2px; }"
                       "QSplitter::handle:horizontal\t{ width: 2px; }"
                       "QSplitter::handle:vertical\t\t{ height: 2px; }"
                       "QSplitter::handle\t\t\t\t{ image: none; }"));
    MainActions& actions = mainActions();
    // Needed before anything below: setNetworkStatus takes its icons from this record, and
    // buildPanes and connectActions its actions.
    actions.create(this);

    coordinateLabel_ = new QLabel(this);
    coordinateLabel_->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    coordinateLabel_->setVisible(false);
    statusBar()->addPermanentWidget(coordinateLabel_, 0);
    networkStatusLabel_ = new QLabel(this);
    statusBar()->addPermanentWidget(networkStatusLabel_, 0);
    // Shows the disconnected state from the start; the connection object need not exist for this,
    // as networkConnection makes it on first request.
    setNetworkStatus(false);

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("Toolbar"));
    addToolBar(Qt::TopToolBarArea, toolbar_);
    // Must happen before createMenus, which reads this list when it builds the menus.
    actions.toolBarToggleActions.push_back(toolbar_->toggleViewAction());

    magicWandTolerance_ = setting::kWandTolerance.value(QSettings(), magicWandTolerance_);
    const int stereoMode = setting::kStereoMode.value();
    viewArea_ = new ScanView(this);
    viewArea_->setObjectName(QStringLiteral("ScanView"));
    viewArea_->recreateModelView(stereoMode);
    setCentralWidget(viewArea_);

    // Fills the pane toggle list and leaves the menus to the next call, which reads it.
    buildPanes();
    actions.createMenus(menuBar());
    // restoreState finds toolbars and panes by object name, so they must exist and be named by
    // now, or their saved places would not be applied.
    restoreWindowSettings();
    updateWindowTitle();
    retranslateUi();
    // Comes before the first refresh of the view actions: it connects the lasting slots, while the
    // views' connections change with each current view.
    connectActions();
    connectScene();
    WindowViews views;
    views.viewArea = viewArea_;
    views.toolbar = toolbar_;
    views.refreshActions = [this] { onCurrentViewChanged(); };
    views.setStereoMode = [this](int mode) { setStereoMode(mode); };
    views.warn = [this](const QString& text) { (void)messageBoxWarning(text); };
    views.ask = [this](const QString& question) {
        // True for Yes alone; No or closing the box counts as a refusal.
        return messageBoxQuestion(question, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    installViewHooks(std::move(views));
    // From now on the area refreshes the toolbar whenever its current view changes.
    viewArea_->updateActionsImpl();
    // The area and volume measurement shows its values over the window.
    previousMetricsViewer_ = installMeshMetricsViewer([this](const MeshMetrics& metrics) {
        // The dialog lives on the stack and exec is modal, so the measurement call returns when
        // the user has closed it.
        MeshMetricsDialog dialog(metrics, this);
        dialog.setObjectName(QStringLiteral("meshMetricsDialog"));
        (void)dialog.exec();
    });
    // The 3D view's fallback from hardware stereo, told in the window's information box once
    // the view's painting is over (the box is modal).
    ModelWidgetGL::setInformationHook([this](const QString& text) {
        // The text is captured by value because the reference would be gone when the timer fires.
        // The window as context drops a box still waiting when the window is destroyed.
        QTimer::singleShot(0, this, [this, text] { (void)messageBoxInformation(text); });
    });
    // A command the user sends to the server goes through the network progress dialog, and a
    // project opened while connected first waits for the server's batch of it.
    const auto network = std::make_shared<DialogCommandNetwork>(networkConnection(), this);
    // The shared network object is held by this hook and by the lambda of the project wait below,
    // so it lives until both have been replaced.
    previousCommandNetwork_ = installCommandNetwork(network);
    previousProjectWait_ =
        installProjectNetworkWait([network](const std::shared_ptr<Workspace>& workspace) {
            // With no workspace there is nothing to wait for, and the opening goes on.
            return !workspace || network->waitForProject(workspace->path());
        });
    // Called directly instead of queued, so the actions have their right enabled states when the
    // constructor returns.
    onUpdateUI();
    scheduleDailyUpdateCheck();
}

// The installed hooks capture this window, so they are put back or cleared first; a later call
// would otherwise reach a destroyed object. The child widgets are still alive here, as Qt deletes
// them after this body.
MainWindow::~MainWindow() {
    (void)installProjectNetworkWait(std::move(previousProjectWait_));
    (void)installCommandNetwork(std::move(previousCommandNetwork_));
    // Cleared and not restored, since the constructor kept no earlier hook for it.
    ModelWidgetGL::setInformationHook(nullptr);
    (void)installMeshMetricsViewer(std::move(previousMetricsViewer_));
    (void)ConsolePane::setFileNameChooser(std::move(previousLogChooser_));
    removeViewHooks();
    // Forgets the pointers while the actions still exist; they are children of the window and go
    // with it just after.
    mainActions().clear();
    gInstance = nullptr;
}

// Creates the five dock panes in their default places. The object names are the keys under which
// saveState stores each pane, so changing one loses the user's saved placement of it.
void MainWindow::buildPanes() {
    MainActions& actions = mainActions();
    workspacePane_ = new WorkspacePane(this);
    workspacePane_->setObjectName(QStringLiteral("Workspace"));
    addDockWidget(Qt::LeftDockWidgetArea, workspacePane_);
    timelinePane_ = new TimelinePane(this);
    timelinePane_->setObjectName(QStringLiteral("Timeline"));
    addDockWidget(Qt::LeftDockWidgetArea, timelinePane_);
    // Hidden by default; a saved window state, restored later in the constructor, can show it
    // again.
    timelinePane_->hide();
    referencePane_ = new ReferencePane(this);
    referencePane_->setObjectName(QStringLiteral("Reference"));
    referencePane_->setOptimizeAction(actions.action("actionOptimizeCameras"));
    tabifyDockWidget(workspacePane_, referencePane_);
    // Two tabbed panes share one place, so raise decides that the workspace and not the reference
    // pane is in front.
    workspacePane_->raise();
    // The first call creates the connection object, whose signals update the status label; that
    // label therefore has to exist before the panes are built.
    networkConnection()->loadSettings();
    photosPane_ = new PhotosPane(this);
    photosPane_->setObjectName(QStringLiteral("Photos"));
    addDockWidget(Qt::BottomDockWidgetArea, photosPane_);
    consolePane_ = new ConsolePane(this);
    consolePane_->setObjectName(QStringLiteral("Console"));
    consolePane_->addRunScriptAction(actions.action("actionRunScript"));
    // Save Log asks through the shared remembering save dialog.
    previousLogChooser_ = ConsolePane::setFileNameChooser([](QWidget* parent) {
        return getSaveFileName(parent, QString(), QString(),
                               QStringLiteral("Text Files (*.txt);;All Files (*.*)"));
    });
    tabifyDockWidget(photosPane_, consolePane_);
    photosPane_->raise();

    // A row with an `icon` field, where scripts/picture-names finds the names it checks.
    struct PaneIcon {
        QDockWidget* pane;
        const char* icon;
    };
    const PaneIcon panes[] = {
        {workspacePane_, "workspace"}, {timelinePane_, "time"},   {referencePane_, "marker"},
        {photosPane_, "photos"},       {consolePane_, "console"},
    };
    // The toggle actions are collected in the order of this table, all before createMenus reads
    // the list.
    for (const auto& [pane, icon] : panes) {
        pane->toggleViewAction()->setIcon(actions.icon(icon));
        actions.paneToggleActions.push_back(pane->toggleViewAction());
    }
    // The list goes by position, and its fifth place stays null. These are the same action objects
    // as in the menus, so the enabled states set in onUpdateUI show in the pane too.
    workspacePane_->setMainActions(
        {actions.action("actionChunkAdd"), actions.action("actionPhotosAdd"),
         actions.action("actionMarkerAdd"), actions.action("actionScalebarAdd"), nullptr,
         actions.action("actionItemsEnable"), actions.action("actionItemsDisable"),
         actions.action("actionItemsRemove")});
}

// Makes the connections that last as long as the window, from the window slots, the command rows
// and the recent files. It runs once; a second run would connect the actions twice, and each click
// would act twice.
void MainWindow::connectActions() {
    MainActions& actions = mainActions();
    // Collects the actions that got a window slot or a command, so the last loop can tell which
    // are left.
    std::set<QAction*> wired;
    for (const WindowSlotRow& row : kWindowSlots) {
        if (QAction* a = actions.action(row.action)) {
            const auto run = row.run;
            connect(a, &QAction::triggered, this, [this, run] { run(*this); });
            wired.insert(a);
        }
    }
    // The commands: each row's command made afresh for every run, on the active chunk or the
    // document.
    for (const CommandRow& row : commandRows()) {
        // A command is made once here just to see whether the row has one; a row that yields none
        // stays unconnected. That trial command is thrown away at once.
        QAction* a = row.action != nullptr ? actions.action(row.action) : nullptr;
        if (a == nullptr || !createRowCommand(row)) {
            continue;
        }
        // The lambda keeps a reference to the row, so the table returned by commandRows must stay
        // in place as long as the window. The command is created inside, which keeps settings of
        // one run out of the next.
        connect(a, &QAction::triggered, this, [this, &row] {
            const bool done =
                runCommand(createRowCommand(row), row.target == CommandTarget::Document);
            // Imported cameras go on to the tie points, only after an import that ran.
            if (done && row.then != nullptr) {
                // The follow-up row is found by class name and run on the active chunk, whatever
                // the target of the first command was. An unknown name ends the chain quietly.
                if (const CommandRow* next = findCommandRowByClass(row.then)) {
                    (void)runCommand(createRowCommand(*next), false);
                }
            }
        });
        // Without a type the property stays unset, so reading it gives an invalid value and not a
        // number that looks real.
        if (row.type != kNoCommandType) {
            a->setProperty("orbCommandType", row.type);
        }
        // The row's place in the table, taken as the distance from its first element: the fourth
        // row gives 3. onUpdateUI uses it as an index to find the row again, so the order of the
        // rows must not change while the window lives.
        a->setProperty("orbCommandRow", static_cast<int>(&row - commandRows().data()));
        a->setProperty("orbDocumentCommand", row.target == CommandTarget::Document);
        a->setProperty("orbNeedsDialog", row.dialog != nullptr);
        wired.insert(a);
    }
    for (QAction* recent : actions.recentFileActions) {
        connect(recent, &QAction::triggered, this, &MainWindow::onOpenRecentFile);
    }
    // What has no slot, command or dialog in this program yet keeps its title and stays off.
    for (QAction* a : actions.actions()) {
        // View actions are left out because onCurrentViewChanged connects and enables them when
        // their view becomes current.
        if (wired.count(a) == 0 && !isViewAction(a->objectName().toStdString())) {
            a->setEnabled(false);
            a->setProperty("orbUnwired", true);
        }
    }
}

// Null when there is no view area, so callers check the result. Ask again after a change of stereo
// mode instead of keeping the pointer, since the area may have replaced the view.
ModelView* MainWindow::modelView() const {
    return viewArea_ != nullptr ? viewArea_->modelView() : nullptr;
}

void MainWindow::setStereoMode(int mode) {
    // Two modes are told apart: a value other than quad buffer becomes anaglyph before the
    // comparison, so an unknown number cannot cause the view to be rebuilt again and again.
    mode = mode == ModelWidgetGL::StereoQuadBuffer ? mode : ModelWidgetGL::StereoAnaglyph;
    const ModelView* view = modelView();
    if (view != nullptr && view->stereoMode() != mode) {
        // A widget's OpenGL format is fixed for its life: the area replaces it when it must.
        viewArea_->recreateModelView(mode);
    }
}

// Hands the shared view actions and the toolbar over to the view that is now current. It first
// takes them from the old view and then fills them for one of the three view types; for another
// widget, or none, they stay disabled and the toolbar keeps the common start.
void MainWindow::onCurrentViewChanged() {
    MainActions& actions = mainActions();
    // Every view action leaves the view it served; the current view takes its own.
    if (ModelView* model = modelView()) {
        model->releaseActions();
    }
    // Without this pass, a click would still reach the view left behind as well as the new one,
    // and a view that comes back would be connected a second time.
    for (QAction* a : actions.actions()) {
        if (isViewAction(a->objectName().toStdString())) {
            (void)a->disconnect();
            a->setEnabled(false);
        }
    }
    toolbar_->clear();
    fillToolbar(toolbar_, kToolbarStart);
    QWidget* current = viewArea_->currentView();
    if (auto* model = qobject_cast<ModelView*>(current)) {
        fillToolbar(toolbar_, kModelToolbar);
        // The view connects its actions and keeps their enabled and checked states itself.
        model->connectActions(modelViewAction);
    } else if (auto* photo = qobject_cast<PhotoView*>(current)) {
        // The window holds the tolerance, so a photo view gets the present value each time it
        // becomes current.
        photo->wandTolerance = magicWandTolerance_;
        fillToolbar(toolbar_, kPhotoToolbar);
        // The display switches are the main window's: every photo view shows what they say.
        const struct {
            const char* action;
            bool PhotoView::*flag;
        } switches[] = {{"actionPhotoShowMask", &PhotoView::showMask},
                        {"actionPhotoShowMarkers", &PhotoView::showMarkers},
                        {"actionPhotoShowPoints", &PhotoView::showPoints}};
        for (const auto& s : switches) {
            if (QAction* a = actions.action(s.action)) {
                // Here the state flows from action to view; for the ortho view below it flows from
                // view to action. Photo views therefore share one setting of these switches, while
                // an ortho view keeps its own.
                photo->*s.flag = a->isChecked();
            }
        }
        photo->update();
        for (const PhotoSlotRow& row : kPhotoViewSlots) {
            if (QAction* a = actions.action(row.action)) {
                connect(a, &QAction::triggered, photo, row.slot);
                a->setEnabled(true);
            }
        }
    } else if (auto* ortho = qobject_cast<OrthoView*>(current)) {
        fillToolbar(toolbar_, kOrthoToolbar);
        // Runs before the slot rows are connected. Qt calls the receivers in the order of
        // connection, so on a trigger the flag or layer is set first and the slot of the row finds
        // the new value.
        connectOrthoStates(ortho);
        for (const OrthoSlotRow& row : kOrthoViewSlots) {
            if (QAction* a = actions.action(row.action)) {
                connect(a, &QAction::triggered, ortho, row.slot);
                a->setEnabled(true);
            }
        }
        // The switches show the state of the view that is now current.
        const struct {
            const char* action;
            bool checked;
        } states[] = {
            {"actionOrthoShowSeamlines", ortho->showSeamlines},
            {"actionOrthoShowShapes", ortho->showShapes},
            {"actionOrthoShowContours", ortho->showContours},
            {"actionOrthoShowMarkers", ortho->showMarkers},
            {"actionOrthoHillshadingMode", ortho->hillshading()},
            {"actionOrthoViewElevation", ortho->shownLayer() == OrthoView::LayerElevation},
            {"actionOrthoViewMosaic", ortho->shownLayer() == OrthoView::LayerOrthomosaic},
            {"actionOrthoToolMove", ortho->tool() == OrthoView::ToolNavigation},
            {"actionOrthoToolDrawPoint", ortho->tool() == OrthoView::ToolDrawPoint},
            {"actionOrthoToolDrawPolyline", ortho->tool() == OrthoView::ToolDrawPolyline},
            {"actionOrthoToolDrawPolygon", ortho->tool() == OrthoView::ToolDrawPolygon},
            {"actionOrthoToolRuler", ortho->tool() == OrthoView::ToolRuler},
        };
        // These are setChecked calls, which do not send triggered, so showing the state does not
        // run the slots connected just above.
        for (const auto& st : states) {
            if (QAction* a = actions.action(st.action)) {
                a->setChecked(st.checked);
            }
        }
    }
    // The coordinate label belongs to the ortho view and is hidden for the others; the cast gives
    // null when current is null, which hides it as well.
    setCoordinatesVisible(qobject_cast<OrthoView*>(current) != nullptr);
}

// Ties the window to the scene's signals. Content signals go to onDocumentChanged, selection
// signals to scheduleUpdateUI alone, so that selecting something does not lead to a question about
// saving.
void MainWindow::connectScene() {
    Scene* scene = Scene::instance();
    if (scene == nullptr) {
        return;
    }
    connect(scene, &Scene::workspaceLoaded, this, &MainWindow::onWorkspaceLoaded);
    connect(scene, &Scene::workspaceSaved, this, &MainWindow::onWorkspaceSaved);
    // Changes of the document's content mark it modified; selections only refresh the actions.
    connect(scene, &Scene::cameraGroupModified, this, &MainWindow::onDocumentChanged);
    connect(scene, &Scene::cameraEnabled, this, &MainWindow::onDocumentChanged);
    connect(scene, &Scene::cameraModified, this, &MainWindow::onDocumentChanged);
    connect(scene, &Scene::markerModified, this, &MainWindow::onDocumentChanged);
    connect(scene, &Scene::scalebarModified, this, &MainWindow::onDocumentChanged);
    connect(scene, &Scene::chunkEnabled, this, &MainWindow::onDocumentChanged);
    // Moving to another frame of the chunk is a view of the document, not a change of it.
    connect(scene, &Scene::chunkModified, this, [this](Chunk*, int code) {
        // The whole code is compared, not a bit of it: 64 alone is a change of view, while 65
        // would count as an edit.
        if (code == kChunkCurrentFrameChanged) {
            scheduleUpdateUI();
        } else {
            onDocumentChanged();
        }
    });
    connect(scene, &Scene::frameModified, this, &MainWindow::onDocumentChanged);
    connect(scene, &Scene::modelModified, this, [this](MeshModel*, int code) {
        // Code 0 redraws data that did not change (a preview taken back): no edit to save.
        if (code == 0) {
            scheduleUpdateUI();
        } else {
            onDocumentChanged();
        }
    });
    connect(scene, &Scene::pointCloudModified, this, &MainWindow::onDocumentChanged);
    connect(scene, &Scene::denseCloudModified, this, &MainWindow::onDocumentChanged);
    connect(scene, &Scene::elevationModified, this, &MainWindow::onDocumentChanged);
    connect(scene, &Scene::orthomosaicModified, this, &MainWindow::onDocumentChanged);
    connect(scene, &Scene::shapesModified, this, &MainWindow::onDocumentChanged);
    connect(scene, &Scene::shapeGroupModified, this, &MainWindow::onDocumentChanged);
    connect(scene, &Scene::workspaceModified, this, [this, scene](Workspace*, int code) {
        // Here the code is tested as a bit mask, so the batch list is updated even when other
        // changes are reported along with the chunks.
        if (code & kWorkspaceChunks) {  // the batch jobs forget the chunks that went
            SharedBatchList::instance()->updateChunks(scene->workspace());
        }
        onDocumentChanged();
    });
    connect(scene, &Scene::chunkSelected, this, &MainWindow::scheduleUpdateUI);
    connect(scene, &Scene::cameraSelected, this, &MainWindow::scheduleUpdateUI);
    connect(scene, &Scene::markerSelected, this, &MainWindow::scheduleUpdateUI);
    connect(scene, &Scene::denseCloudSelChanged, this, &MainWindow::scheduleUpdateUI);
}

// Sets the modified mark at once but queues the refresh, so a command that sends many signals in a
// row pays for one refresh.
void MainWindow::onDocumentChanged() {
    setDocumentModified(true);
    scheduleUpdateUI();
}

// Keeps the window's own flag and Qt's in step. Qt shows its flag at the "[*]" in the title set by
// updateWindowTitle.
void MainWindow::setDocumentModified(bool modified) {
    documentModified_ = modified;
    setWindowModified(modified);
}

// Collects requests: the first starts a zero timer, and further ones return until it has fired.
// Ten signals within one command thus give one call of onUpdateUI, after control is back in the
// event loop.
void MainWindow::scheduleUpdateUI() {
    if (updatePending_) {
        return;
    }
    updatePending_ = true;
    QTimer::singleShot(0, this, &MainWindow::onUpdateUI);
}

// Works out the enabled states of the command actions and the document-dependent window actions
// from the workspace, its active chunk and the selection. A missing scene or workspace is allowed
// and turns the command actions off.
void MainWindow::onUpdateUI() {
    // Reset before the work, so a change reported while the states are being computed queues
    // another refresh and is not lost.
    updatePending_ = false;
    Scene* scene = Scene::instance();
    const std::shared_ptr<Workspace> workspace = scene ? scene->workspace() : nullptr;
    std::shared_ptr<Chunk> chunk;
    if (workspace) {
        chunk = workspace->activeChunkNoLoad();
    }
    for (QAction* a : mainActions().actions()) {
        // Actions without this property have no command row; their state is set in the table
        // below, by the current view, or elsewhere.
        const QVariant index = a->property("orbCommandRow");
        if (!index.isValid()) {
            continue;
        }
        const CommandRow& row = commandRows()[static_cast<std::size_t>(index.toInt())];
        const bool ready = rowDialogReady(row);
        bool applicable = workspace != nullptr;
        if (applicable && row.target == CommandTarget::Document) {
            // The command's own test (two aligned chunks to align, two chunks to merge).
            const std::shared_ptr<AbstractCommand> command = createRowCommand(row);
            applicable = !command || command->isApplicableToDocument(workspace);
        } else if (applicable) {
            applicable = rowCommandApplies(row, chunk);
        }
        a->setEnabled(ready && applicable);
    }
    // The counts are 0 without a workspace, so the actions that need a selection go off.
    const std::size_t chunks = workspace ? workspace->selectedChunkCount() : 0;
    const std::size_t cameras = workspace ? workspace->selectedCameraCount() : 0;
    const std::size_t markers = workspace ? workspace->selectedMarkerCount() : 0;
    const bool hasChunk = chunk != nullptr;
    // Applied after the command loop. With three markers selected and nothing else, remove is
    // enabled while enable and disable stay off, as those two count chunks and cameras. The checks
    // on the model test hasChunk first, so a null chunk is not dereferenced.
    const std::pair<const char*, bool> states[] = {
        {"actionFileSaveSelection", chunks > 0},
        // Photos go into any chunk, and with none the photos make one.
        {"actionPhotosAdd", workspace != nullptr && canAddPhotos(chunk)},
        {"actionMarkerAdd", hasChunk},
        {"actionScalebarAdd", hasChunk},
        {"actionItemsEnable", chunks + cameras > 0},
        {"actionItemsDisable", chunks + cameras > 0},
        {"actionItemsRemove", chunks + cameras + markers > 0},
        {"actionMeshStatistics", hasChunk && chunk->hasModel()},
        {"actionMeshMapping", hasChunk && chunk->hasModel()},
        {"actionImageBrightness", hasChunk},
        {"actionCameraCalibration", workspace && workspace->chunkCount() > 0},
    };
    for (const auto& [name, enabled] : states) {
        if (QAction* a = mainActions().action(name)) {
            a->setEnabled(enabled);
        }
    }
}

// Runs a command on the document or on the active chunk and returns whether it ran with success. A
// missing scene, command, chunk or workspace gives false, which also stops the follow-up command
// in connectActions.
bool MainWindow::runCommand(const std::shared_ptr<AbstractCommand>& command, bool document) {
    Scene* scene = Scene::instance();
    if (scene == nullptr || !command) {
        return false;
    }
    if (!document) {
        std::shared_ptr<Chunk> chunk;
        // Fetching the active chunk goes through runCommandGuarded. If that reports false, or
        // there is no active chunk, the command is not started.
        if (!runCommandGuarded([&] {
                chunk = scene->activeChunk();
                return true;
            }) ||
            !chunk) {
            return false;
        }
        return command->executeChunk(chunk);
    }
    const std::shared_ptr<Workspace> workspace = scene->workspace();
    return workspace && command->executeDocument(workspace);
}

void MainWindow::setCoordinatesVisible(bool visible) {
    coordinateLabel_->setVisible(visible);
}

void MainWindow::setCoordinatesText(const QString& text) {
    coordinateLabel_->setText(text);
}

// Creates the connection at the first request and returns the same object after that. It is a
// child of the window, and its two signals keep the status label current.
NetworkConnection* MainWindow::networkConnection() {
    if (networkConnection_ == nullptr) {
        networkConnection_ = new NetworkConnection(this);
        connect(networkConnection_, &NetworkConnection::connected, this,
                [this] { setNetworkStatus(true); });
        connect(networkConnection_, &NetworkConnection::disconnected, this,
                [this] { setNetworkStatus(false); });
    }
    return networkConnection_;
}

// Needs the label and the icon set, so it is called after both have been made in the constructor.
void MainWindow::setNetworkStatus(bool connected) {
    const QIcon icon = mainActions().icon(connected ? "connected" : "disconnected");
    networkStatusLabel_->setPixmap(icon.pixmap(16, 16));
    networkStatusLabel_->setToolTip(connected ? tr("Connected to server")
                                              : tr("Disconnected from server"));
}

void MainWindow::updateWindowTitle() {
    // The file "/data/site.orx" gives the title "site.orx[*]". Qt replaces the "[*]" with its
    // modified mark or with nothing, so the marker has to stay in the string for setWindowModified
    // to show.
    const QString name = currentFile_.isEmpty() ? QStringLiteral("Untitled")
                                                : MainActions::strippedName(currentFile_);
    setWindowTitle(name + QStringLiteral("[*]"));
}

// Called once by the constructor and again at each change of language; the texts set here must not
// be set just once elsewhere, or they would stay in the old language.
void MainWindow::retranslateUi() {
    mainActions().retranslate();
    toolbar_->setWindowTitle(tr("Toolbar"));
    toolbar_->toggleViewAction()->setStatusTip(tr("Show or hide toolbar"));
    statusBar()->showMessage(tr("Ready"));
}

// Stores the place of the window and the layout of its toolbars and panes. The number given to
// saveState has to equal the one given to restoreState, which refuses a state of another version.
void MainWindow::saveWindowSettings() {
    QSettings settings;
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("windowState"), saveState(0));
}

// A key that was never stored gives an invalid value and is skipped, so at the first start the
// layout from buildPanes stays.
void MainWindow::restoreWindowSettings() {
    QSettings settings;
    const QVariant geometry = settings.value(QStringLiteral("geometry"));
    const QVariant state = settings.value(QStringLiteral("windowState"));
    if (geometry.isValid()) {
        (void)restoreGeometry(geometry.toByteArray());
    }
    if (state.isValid()) {
        (void)restoreState(state.toByteArray(), 0);
    }
}

// Switches full screen on and off, with the settings as memory between the two: the layout is
// saved before the panes are hidden, and restoring it on the way back shows again those that were
// visible.
void MainWindow::onFullScreen() {
    if (isFullScreen()) {
        showNormal();
        restoreWindowSettings();
        return;
    }
    // Has to come before the hiding, or the saved layout would be one without panes.
    saveWindowSettings();
    for (QDockWidget* pane :
         {static_cast<QDockWidget*>(consolePane_), static_cast<QDockWidget*>(workspacePane_),
          static_cast<QDockWidget*>(photosPane_), static_cast<QDockWidget*>(referencePane_),
          static_cast<QDockWidget*>(timelinePane_)}) {
        pane->hide();
    }
    showFullScreen();
}

void MainWindow::onHelpContents() {
    // The address is put into rich text twice, as link target and as visible text, so characters
    // with a meaning in HTML are escaped first.
    const QString address = setting::kDocumentationUrl.value().toHtmlEscaped();
    (void)messageBoxInformation(tr("Documentation is available online:") +
                                QStringLiteral(" <a href=\"%1\">%1</a>.").arg(address));
}

void MainWindow::onHelpAbout() {
    AboutDialog about(AboutDialog::Program::Orbisculp, this);
    about.setObjectName(QStringLiteral("aboutDialog"));
    about.exec();
}

// Makes the dialog at first use and keeps it for the manual and the daily check. The options are
// read from the settings at that moment. It gets no parent, so the unique pointer is what deletes
// it.
CheckUpdatesDialog* MainWindow::updatesDialog() {
    if (!checkUpdatesDialog_) {
        checkUpdatesDialog_ =
            std::make_unique<CheckUpdatesDialog>(UpdateCheckOptions::fromSettings());
        checkUpdatesDialog_->setObjectName(QStringLiteral("checkUpdatesDialog"));
    }
    return checkUpdatesDialog_.get();
}

// Starts the check and then shows the dialog without blocking the window. The daily check uses the
// same dialog but does not show it from here.
void MainWindow::onCheckForUpdates() {
    CheckUpdatesDialog* dialog = updatesDialog();
    dialog->checkUpdates();
    dialog->show();
}

void MainWindow::scheduleDailyUpdateCheck() {
    QSettings settings;
    if (!setting::kCheckUpdates.value(settings)) {
        return;
    }
    const QString today = QDate::currentDate().toString(kUpdateDateFormat);
    const QDate last =
        QDate::fromString(setting::kLastUpdateCheck.value(settings), kUpdateDateFormat);
    // An empty or unreadable stored date is invalid and leads to a check, as does a date other
    // than today's.
    if (last.isValid() && last == QDate::currentDate()) {
        return;
    }
    // Written before the check runs, so a second start on the same day does not check again, even
    // if the first window was closed within the five seconds of delay.
    setting::kLastUpdateCheck.setValue(settings, today);
    QTimer::singleShot(kUpdateCheckDelayMs, this, [this] { updatesDialog()->checkUpdates(); });
}

// The console and the network connection read their settings again however the dialog was closed,
// as its result is not looked at.
void MainWindow::onToolsPreferences() {
    {
        PreferencesDialog dialog(this);
        dialog.exec();
    }
    consolePane_->loadSettings();
    networkConnection()->loadSettings();
}

// The answer is a QMessageBox standard button returned as int, to be compared with values such as
// QMessageBox::Yes. The same holds for the two methods that follow.
int MainWindow::messageBoxInformation(const QString& text, QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton defaultButton) {
    return showBox(QMessageBox::Information, this, text, buttons, defaultButton);
}

int MainWindow::messageBoxWarning(const QString& text, QMessageBox::StandardButtons buttons,
                                  QMessageBox::StandardButton defaultButton) {
    return showBox(QMessageBox::Warning, this, text, buttons, defaultButton);
}

int MainWindow::messageBoxQuestion(const QString& text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton) {
    return showBox(QMessageBox::Question, this, text, buttons, defaultButton);
}

// Asks about unsaved work first. If maybeSave returns false, the window stays open and none of the
// settings below are written.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!maybeSave()) {
        event->ignore();
        return;
    }
    // In full screen the panes are hidden, and the proper layout was already saved on entering it;
    // saving now would overwrite that with the bare one.
    if (!isFullScreen()) {
        saveWindowSettings();
    }
    if (ModelView* model = modelView()) {
        model->saveSettings();
    }
    event->accept();
}

// Qt sends this event when a translator is installed or removed; the base class still gets it, as
// it does other changes.
void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The zero timer lets the show event finish before restored is called. A window can be shown
    // more than once, and this happens each time.
    QTimer::singleShot(0, this, &MainWindow::restored);
}

}  // namespace orb
