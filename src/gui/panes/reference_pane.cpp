// The Reference pane's structure, toolbar, refresh cycle, view modes, Update and Settings. The
// context menu entries are in reference_entries.cpp, Import, Export, Import EXIF and Convert in
// reference_transfer.cpp.

#include "gui/panes/reference_pane.h"
#include "gui/panes/internal/pane_support.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "alignment/sfm/chunk_georeference.h"
#include "commands/framework/abstract_command.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "gui/models/icon_set.h"
#include "gui/models/reference_tables.h"
#include "gui/models/scene.h"
#include "gui/panes/reference_delegate.h"
#include "gui/panes/reference_hooks.h"
#include "gui/panes/workspace_action_sets.h"

namespace orb {

namespace {

// The pane's texts in its translation context (tr() would use the qualified class name).
QString paneText(const char* text) {
    return QCoreApplication::translate("ReferencePane", text);
}

// The action gets only an icon here; its text and status tip come from retranslate(). The toolbar
// is its parent and deletes it, but shows it only after addAction().
QAction* makeToolAction(QToolBar* toolbar, const char* icon) {
    auto* action = new QAction(toolbar);
    action->setIcon(modelIcon(QString::fromLatin1(icon)));
    return action;
}

}  // namespace

// The order of the steps matters: widgets, toolbar actions, action sets, models with their
// selections, then the texts and states that use them all, and the connections last. retranslate()
// reaches into the actions, the sets and the models, so none of these can be created after it.
ReferencePane::ReferencePane(QWidget* parent, Qt::WindowFlags flags) : QDockWidget(parent, flags) {
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    toolbar_ = new QToolBar(content);
    splitter_ = new QSplitter(Qt::Vertical, content);
    // A widget created with a splitter as parent is added to it at once, so the order of these
    // three lines is the order of the tables from top to bottom.
    camerasView_ = new QTreeView(splitter_);
    markersView_ = new QTreeView(splitter_);
    scalebarsView_ = new QTreeView(splitter_);
    layout->addWidget(toolbar_);
    layout->addWidget(splitter_);
    setWidget(content);

    importAction_ = makeToolAction(toolbar_, "table_open.png");
    exportAction_ = makeToolAction(toolbar_, "table_save.png");
    importExifAction_ = makeToolAction(toolbar_, "import_exif.png");
    convertAction_ = makeToolAction(toolbar_, "convert.png");
    updateAction_ = makeToolAction(toolbar_, "update.png");
    viewSourceAction_ = makeToolAction(toolbar_, "table_edit.png");
    viewErrorsAction_ = makeToolAction(toolbar_, "table_errors.png");
    viewEstimatedAction_ = makeToolAction(toolbar_, "table_estimated.png");
    settingsAction_ = makeToolAction(toolbar_, "settings.png");
    // The order of these calls is the order on the toolbar, with separators between file exchange,
    // recalculation, view modes and settings.
    toolbar_->addAction(importAction_);
    toolbar_->addAction(exportAction_);
    toolbar_->addAction(importExifAction_);
    toolbar_->addSeparator();
    toolbar_->addAction(convertAction_);
    toolbar_->addAction(updateAction_);
    toolbar_->addSeparator();
    toolbar_->addAction(viewSourceAction_);
    toolbar_->addAction(viewErrorsAction_);
    toolbar_->addAction(viewEstimatedAction_);
    toolbar_->addSeparator();
    toolbar_->addAction(settingsAction_);
    // The three are not in an action group; updateActions() keeps exactly the current mode
    // checked. A click on the active mode first unchecks it, and the refresh that follows checks
    // it again.
    for (QAction* a : {viewSourceAction_, viewErrorsAction_, viewEstimatedAction_}) {
        a->setCheckable(true);
    }

    // The texts are the keys by which connectEntries(), retranslate() and the context menus find
    // the actions, so a change of wording has to be made in all of them. Their order here does not
    // set the order in the menus. The set's name also serves as translation context and has to
    // match the one in the tips of retranslate().
    cameraActions_ = new WorkspaceActionSet(
        "CameraActions",
        {"Enable Cameras", "Disable Cameras", "Rename...", "Remove Cameras",
         "Reset Camera Alignment", "Align Selected Cameras", "Create Scale Bar", "Invert Selection",
         "Look Through", "Show Info...", "Set Accuracy...", "Check", "Uncheck", "Clear"},
        this);
    markerActions_ = new WorkspaceActionSet(
        "MarkerActions",
        {"Create Marker", "Create Scale Bar", "Rename...", "Remove Markers", "Invert Selection",
         "Show Info...", "Set Accuracy...", "Check", "Uncheck", "Clear"},
        this);
    scalebarActions_ = new WorkspaceActionSet("ScalebarActions",
                                              {"Rename...", "Remove Scale Bars", "Invert Selection",
                                               "Set Accuracy...", "Check", "Uncheck", "Clear"},
                                              this);
    // Kept apart from the camera and marker sets although its entries appear in their menus, so
    // these texts have a translation context of their own.
    filterActions_ = new WorkspaceActionSet(
        "FilterActions", {"Filter Photos by Selection", "Filter Photos by Markers"}, this);

    camerasModel_ = new ItemModelReferenceCameras(this);
    markersModel_ = new ItemModelReferenceMarkers(this);
    scalebarsModel_ = new ItemModelReferenceScalebars(this);
    // Each selection model is built over its table model and handed to the view with it, because a
    // view accepts only a selection model that works on the view's own model.
    camerasSelection_ = new SelectionModelReferenceCameras(camerasModel_, this);
    markersSelection_ = new SelectionModelReferenceMarkers(markersModel_, this);
    scalebarsSelection_ = new SelectionModelReferenceScalebars(scalebarsModel_, this);
    setupView(camerasView_, camerasModel_, camerasSelection_);
    setupView(markersView_, markersModel_, markersSelection_);
    setupView(scalebarsView_, scalebarsModel_, scalebarsSelection_);
    // A double click on a camera opens its photo, so editing needs the edit key.
    camerasView_->setEditTriggers(QAbstractItemView::EditKeyPressed);

    // Gives the toolbar actions their first texts, as they were created with icons only.
    retranslate();
    updateActions();
    updateScheduled_ = false;
    dirty_ = false;

    connect(importAction_, &QAction::triggered, this, &ReferencePane::onImport);
    connect(exportAction_, &QAction::triggered, this, &ReferencePane::onExport);
    connect(importExifAction_, &QAction::triggered, this, &ReferencePane::onImportExif);
    connect(convertAction_, &QAction::triggered, this, &ReferencePane::onConvert);
    connect(updateAction_, &QAction::triggered, this, &ReferencePane::onUpdate);
    connect(viewSourceAction_, &QAction::triggered, this, &ReferencePane::onViewSource);
    connect(viewErrorsAction_, &QAction::triggered, this, &ReferencePane::onViewErrors);
    connect(viewEstimatedAction_, &QAction::triggered, this, &ReferencePane::onViewEstimated);
    connect(settingsAction_, &QAction::triggered, this, &ReferencePane::onSettings);
    // Without a Scene the pane can still be built; it then gets no change signals, and
    // activeChunk() returns null, so the entries that need a chunk do nothing.
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::workspaceLoaded, this, &ReferencePane::onWorkspaceLoaded);
        connect(scene, &Scene::workspaceModified, this, &ReferencePane::onWorkspaceModified);
        connect(scene, &Scene::chunkModified, this, &ReferencePane::onChunkModified);
    }
    // The views send this signal only because setupView() gave them the custom context menu
    // policy.
    connect(camerasView_, &QWidget::customContextMenuRequested, this,
            &ReferencePane::onContextMenuCameras);
    connect(markersView_, &QWidget::customContextMenuRequested, this,
            &ReferencePane::onContextMenuMarkers);
    connect(scalebarsView_, &QWidget::customContextMenuRequested, this,
            &ReferencePane::onContextMenuScalebars);
    // Qt sends this on a double click or on Enter, depending on the platform's style.
    connect(camerasView_, &QAbstractItemView::activated, this,
            &ReferencePane::onItemActivatedCameras);
    // Comes after the action sets are created, since each connection looks up its action there.
    connectEntries();
}

ReferencePane::~ReferencePane() = default;

// Built anew on each call, so the texts follow the current language. Two of the entries accept
// *.csv, so the file's extension alone does not tell which format was meant.
QStringList ReferencePane::importFilters() {
    return {paneText("Character-separated values (*.txt *.csv)"), paneText("Kestrin XML (*.xml)"),
            paneText("MAVinci CSV (*.csv)"), paneText("TopoAxis telemetry (*.tel)"),
            paneText("C-Astral Bramor Log (*.log)")};
}

// Shorter than the import list, and delimited text is offered as *.txt only, while import takes
// *.csv for it too.
QStringList ReferencePane::exportFilters() {
    return {paneText("Character-separated values (*.txt)"), paneText("Kestrin XML (*.xml)"),
            paneText("TopoAxis telemetry (*.tel)")};
}

// The action is supplied from outside and stays the caller's: the toolbar shows it but does not
// delete it. Passing null just takes the present one away.
void ReferencePane::setOptimizeAction(QAction* action) {
    if (optimizeAction_ != nullptr) {
        // The old action goes first, so that at most one is shown. Passing the same action again
        // removes it and puts it back in the same place.
        toolbar_->removeAction(optimizeAction_);
    }
    optimizeAction_ = action;
    if (action != nullptr) {
        // Inserted before Update, which places it in the middle group between Convert and Update.
        toolbar_->insertAction(updateAction_, action);
    }
}

void ReferencePane::setupView(QTreeView* view, QAbstractItemModel* model,
                              QItemSelectionModel* selection) {
    view->setModel(model);
    // Has to follow setModel(), which installs a selection model of its own and would replace this
    // one.
    view->setSelectionModel(selection);
    view->setRootIsDecorated(false);
    // Several rows can be selected, and always as whole rows; the entries that work on a selection
    // and invertSelection() build on this.
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // A view does not own its delegate, so the pane is made the parent. Each view gets its own, as
    // Qt advises against sharing one between views.
    view->setItemDelegate(new TreeReferenceDelegate(this));
    view->setSortingEnabled(true);
    // Turning sorting on sorts at once by whatever the header's indicator says, so the wanted
    // start, column 0 ascending, is set after it.
    view->sortByColumn(0, Qt::AscendingOrder);
    // Lets the view measure one row for all instead of each one, which speeds up long tables; it
    // holds only while every row has the same height.
    view->setUniformRowHeights(true);
}

// Sets every text of the pane in one place, for the constructor and for each change of language,
// so it has to be repeatable. A new action needs an entry here or it stays without text or tip.
void ReferencePane::retranslate() {
    setWindowTitle(paneText("Reference"));
    // This is the dock widget's own show and hide action, which a main window usually puts in its
    // menus.
    toggleViewAction()->setStatusTip(paneText("Show or hide Reference pane"));
    const struct {
        QAction* action;
        QString text, tip;
    } texts[] = {
        {importAction_, paneText("Import"), paneText("Import reference data from file")},
        {exportAction_, paneText("Export"), paneText("Export reference data to file")},
        {importExifAction_, paneText("Import EXIF"),
         paneText("Import reference data from EXIF metadata")},
        {convertAction_, paneText("Convert"),
         paneText("Convert reference data to another coordinate system")},
        {updateAction_, paneText("Update"), paneText("Recalculate georeferencing parameters")},
        {viewSourceAction_, paneText("View Source"), paneText("Display source values")},
        {viewErrorsAction_, paneText("View Errors"), paneText("Display error values")},
        {viewEstimatedAction_, paneText("View Estimated"), paneText("Display estimated values")},
        {settingsAction_, paneText("Settings"), paneText("Change reference settings")},
    };
    // Every action in the table above must exist by now, as the pointers are used without a test.
    for (const auto& t : texts) {
        t.action->setText(t.text);
        t.action->setStatusTip(t.tip);
    }
    toolbar_->setWindowTitle(paneText("Actions"));
    // The sets renew the entries' own texts; the loop over the tips below adds only the status
    // tips.
    for (WorkspaceActionSet* set :
         {cameraActions_, markerActions_, scalebarActions_, filterActions_}) {
        set->retranslate();
    }
    // QT_TRANSLATE_NOOP only marks a text for the translation tools and yields it unchanged, so
    // this table holds the source wording. The actual translation happens in the loop after it.
    const struct {
        WorkspaceActionSet* set;
        const char* text;
        const char* tip;
    } tips[] = {
        {cameraActions_, "Enable Cameras",
         QT_TRANSLATE_NOOP("CameraActions", "Enable selected cameras")},
        {cameraActions_, "Disable Cameras",
         QT_TRANSLATE_NOOP("CameraActions", "Disable selected cameras")},
        {cameraActions_, "Rename...", QT_TRANSLATE_NOOP("CameraActions", "Rename camera")},
        {cameraActions_, "Remove Cameras",
         QT_TRANSLATE_NOOP("CameraActions", "Remove selected cameras")},
        {cameraActions_, "Reset Camera Alignment",
         QT_TRANSLATE_NOOP("CameraActions", "Reset camera alignment")},
        {cameraActions_, "Align Selected Cameras",
         QT_TRANSLATE_NOOP("CameraActions", "Align selected cameras")},
        {cameraActions_, "Create Scale Bar",
         QT_TRANSLATE_NOOP("CameraActions", "Create scale bar from selected cameras")},
        {cameraActions_, "Invert Selection",
         QT_TRANSLATE_NOOP("CameraActions", "Invert selection for cameras")},
        {cameraActions_, "Look Through",
         QT_TRANSLATE_NOOP("CameraActions", "Switch view to selected camera viewpoint")},
        {cameraActions_, "Show Info...",
         QT_TRANSLATE_NOOP("CameraActions", "Show camera information")},
        {cameraActions_, "Set Accuracy...",
         QT_TRANSLATE_NOOP("CameraActions", "Set accuracy for selected entries")},
        {cameraActions_, "Check", QT_TRANSLATE_NOOP("CameraActions", "Check selected entries")},
        {cameraActions_, "Uncheck", QT_TRANSLATE_NOOP("CameraActions", "Uncheck selected entries")},
        {cameraActions_, "Clear", QT_TRANSLATE_NOOP("CameraActions", "Delete selected entries")},
        {filterActions_, "Filter Photos by Selection",
         QT_TRANSLATE_NOOP("FilterActions", "Filter photos by selection")},
        {filterActions_, "Filter Photos by Markers",
         QT_TRANSLATE_NOOP("FilterActions", "Filter photos by markers")},
        {markerActions_, "Create Marker", QT_TRANSLATE_NOOP("MarkerActions", "Create marker")},
        {markerActions_, "Create Scale Bar",
         QT_TRANSLATE_NOOP("MarkerActions", "Create scale bar from selected markers")},
        {markerActions_, "Rename...", QT_TRANSLATE_NOOP("MarkerActions", "Rename marker")},
        {markerActions_, "Remove Markers",
         QT_TRANSLATE_NOOP("MarkerActions", "Remove selected markers")},
        {markerActions_, "Invert Selection",
         QT_TRANSLATE_NOOP("MarkerActions", "Invert selection for markers")},
        {markerActions_, "Show Info...",
         QT_TRANSLATE_NOOP("MarkerActions", "Show marker information")},
        {markerActions_, "Set Accuracy...",
         QT_TRANSLATE_NOOP("MarkerActions", "Set accuracy for selected entries")},
        {markerActions_, "Check", QT_TRANSLATE_NOOP("MarkerActions", "Check selected entries")},
        {markerActions_, "Uncheck", QT_TRANSLATE_NOOP("MarkerActions", "Uncheck selected entries")},
        {markerActions_, "Clear", QT_TRANSLATE_NOOP("MarkerActions", "Delete selected entries")},
        {scalebarActions_, "Rename...", QT_TRANSLATE_NOOP("ScalebarActions", "Rename scale bar")},
        {scalebarActions_, "Remove Scale Bars",
         QT_TRANSLATE_NOOP("ScalebarActions", "Remove selected scale bars")},
        {scalebarActions_, "Invert Selection",
         QT_TRANSLATE_NOOP("ScalebarActions", "Invert selection for scale bars")},
        {scalebarActions_, "Set Accuracy...",
         QT_TRANSLATE_NOOP("ScalebarActions", "Set accuracy for selected entries")},
        {scalebarActions_, "Check", QT_TRANSLATE_NOOP("ScalebarActions", "Check selected entries")},
        {scalebarActions_, "Uncheck",
         QT_TRANSLATE_NOOP("ScalebarActions", "Uncheck selected entries")},
        {scalebarActions_, "Clear",
         QT_TRANSLATE_NOOP("ScalebarActions", "Delete selected entries")},
    };
    for (const auto& t : tips) {
        // The action is looked up by its untranslated wording, so this works in any language. The
        // set's name is the context of the lookup; if it differs from the one marked in the table,
        // the tip stays untranslated.
        t.set->action(t.text)->setStatusTip(QCoreApplication::translate(t.set->name(), t.tip));
    }
    // The tables are told to renew their rows too, which is why the models must exist before the
    // constructor calls this method.
    camerasModel_->updateRows();
    markersModel_->updateRows();
    scalebarsModel_->updateRows();
}

void ReferencePane::changeEvent(QEvent* event) {
    // Qt sends this event when a translator is installed or removed. The base class still receives
    // it, like every other event.
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QDockWidget::changeEvent(event);
}

// --- Refresh cycle ---

void ReferencePane::markDirty() {
    // One flag says that something changed, the other that a refresh is already queued. A burst of
    // 500 change notifications thus sets the first flag 500 times but queues a single refresh.
    dirty_ = true;
    scheduleUpdate();
}

void ReferencePane::scheduleUpdate() {
    if (updateScheduled_) {
        return;
    }
    updateScheduled_ = true;
    // A delay of 0 means as soon as control is back in the event loop, after the code that made
    // the change has finished. With the pane as context object, the call is dropped if the pane is
    // destroyed first.
    QTimer::singleShot(0, this, &ReferencePane::onUpdateUI);
}

void ReferencePane::onUpdateUI() {
    if (dirty_) {
        // The buttons and the tables' coordinate systems are brought up to date before refreshed()
        // is sent, so its receivers find the pane in its new state.
        updateActions();
        updateCoordinateSystems();
        dirty_ = false;
        Q_EMIT refreshed();
    }
    updateScheduled_ = false;
}

void ReferencePane::onWorkspaceLoaded(Workspace*) {
    markDirty();
}

void ReferencePane::onWorkspaceModified(Workspace*, int code) {
    // The code is a set of bits: the pane refreshes if the list of chunks or the active chunk
    // changed, possibly among other things, and ignores the rest.
    if ((code & (internal::kWorkspaceChunkListChanged | internal::kWorkspaceActiveChunkChanged)) !=
        0) {
        markDirty();
    }
}

void ReferencePane::onChunkModified(Chunk*, int) {
    // Neither the chunk nor the kind of change is examined, so changes to inactive chunks refresh
    // the pane too; gathering them into one queued refresh keeps that cheap.
    markDirty();
}

void ReferencePane::onFrameModified(FrameBase*, int) {
    markDirty();
}

// Null means no Scene, no active chunk or a failure that has already been shown, so callers just
// return without a message. The shared pointer keeps the chunk alive while a caller has a dialog
// open.
std::shared_ptr<Chunk> ReferencePane::activeChunk() const {
    Scene* scene = Scene::instance();
    if (scene == nullptr) {
        return nullptr;
    }
    try {
        return scene->activeChunk();
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
        return nullptr;
    }
}

// Runs a slot's work and shows what it throws, because an exception must not escape from a slot
// into Qt's event loop. The action has finished on return, so callers can capture locals by
// reference. Nothing is undone: changes made before the throw remain. Only exceptions derived from
// std::exception are caught.
void ReferencePane::guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
    }
}

void ReferencePane::updateActions() {
    std::shared_ptr<Chunk> chunk;
    if (Scene* scene = Scene::instance()) {
        // The Scene is asked directly and not through activeChunk(), whose error dialog would
        // otherwise open on each refresh.
        try {
            chunk = scene->activeChunk();
        } catch (const std::exception&) {
            chunk = nullptr;  // shown by whichever action tries it; here the actions just disable
        }
    }
    const bool has = chunk != nullptr;
    // These need nothing but a chunk. Convert is left out because it has a condition of its own
    // below, and the view modes because they stay available without a chunk.
    for (QAction* a :
         {importAction_, exportAction_, importExifAction_, updateAction_, settingsAction_}) {
        a->setEnabled(has);
    }
    // Stays false without a chunk, so Convert is disabled both then and for a chunk in local
    // coordinates.
    bool geographicOrProjected = false;
    if (chunk) {
        const CoordinateSystem crs = chunk->frameBase()->crs();
        // A chunk without any system counts as not local: Convert may give it one.
        geographicOrProjected = !crs.isLocal();
    }
    convertAction_->setEnabled(geographicOrProjected);
    // The cameras table speaks for all three, since setViewMode() gives them the same mode.
    // setChecked() does not send triggered(), so setting the buttons here does not call the view
    // slots again.
    const int mode = camerasModel_->viewMode();
    viewSourceAction_->setChecked(mode == ReferenceTableModel::kSourceView);
    viewErrorsAction_->setChecked(mode == ReferenceTableModel::kErrorsView);
    viewEstimatedAction_->setChecked(mode == ReferenceTableModel::kEstimatedView);
}

void ReferencePane::updateCoordinateSystems() {
    // Without an active chunk the tables fall back to local coordinates instead of keeping the
    // system of the chunk shown before.
    CoordinateSystem crs("LOCAL");
    if (auto chunk = activeChunk()) {
        crs = chunk->frameBase()->crs();
    }
    camerasModel_->setCoordinateSystem(crs);
    markersModel_->setCoordinateSystem(crs);
    scalebarsModel_->setCoordinateSystem(crs);
}

// --- View modes ---

void ReferencePane::setViewMode(int mode) {
    // The three tables change together; updateActions() relies on this when it reads the mode from
    // the cameras table alone.
    camerasModel_->setViewMode(mode);
    markersModel_->setViewMode(mode);
    scalebarsModel_->setViewMode(mode);
    // Restores the check marks after the click has toggled the button, and unchecks the mode that
    // was left.
    updateActions();
}

void ReferencePane::onViewSource() {
    setViewMode(ReferenceTableModel::kSourceView);
}

void ReferencePane::onViewErrors() {
    setViewMode(ReferenceTableModel::kErrorsView);
}

void ReferencePane::onViewEstimated() {
    setViewMode(ReferenceTableModel::kEstimatedView);
}

// --- Update and Settings ---

void ReferencePane::onUpdate() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    // Filled by updateTransform() with the reason when the fit from cameras and markers is
    // refused. It is separate from the returned fit, because scale bars may still have given a
    // scale.
    std::string refusal;
    ReferenceFit fit = ReferenceFit::None;
    try {
        // An exception is a failure of the calculation itself and ends here with its own message;
        // too little data comes back through the two results instead.
        fit = updateTransform(chunk, &refusal);
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
        return;
    }
    updateActions();
    // A refused camera and marker fit says why; when the scale bars still gave a scale that is
    // said instead of a lack of reference data. A rotation the chunk keeps from an earlier fit
    // is no georeferencing of this one.
    if (!refusal.empty()) {
        // With a reason and ScaleOnly the message reads "Only the scale bars set the scale: " and
        // the reason; with a reason and any other fit it begins "Not enough reference data: ".
        const QString what = fit == ReferenceFit::ScaleOnly
                                 ? paneText("Only the scale bars set the scale")
                                 : paneText("Not enough reference data");
        commandDialogs().showError(what.toStdString() + ": " + refusal);
    } else if (fit == ReferenceFit::None) {
        // No reason was given and nothing was fitted, so the plain message stands alone. Any other
        // fit without a refusal ends silently as a success.
        commandDialogs().showError(paneText("Not enough reference data").toStdString());
    }
}

// The same calculation as Update for a chunk chosen by the caller, but without asking for the
// reason or looking at the fit: too little data passes without a message and only exceptions are
// shown.
void ReferencePane::georeference(const std::shared_ptr<Chunk>& chunk) {
    guarded([&] { (void)updateTransform(chunk); });
}

void ReferencePane::onSettings() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    // The hook returns nothing, so the pane cannot tell an accepted dialog from a cancelled one
    // and refreshes in both cases.
    referenceHooks().showReferenceSettings(chunk, this);
    camerasModel_->updateRows();
    markersModel_->updateRows();
    scalebarsModel_->updateRows();
    updateActions();
    // Called directly, so the tables have the chunk's present coordinate system as soon as the
    // dialog is closed, without waiting for a queued refresh.
    updateCoordinateSystems();
}

}  // namespace orb
