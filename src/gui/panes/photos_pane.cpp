/*
 * Runs the dock pane that lists cameras as icons or as a details table, two views over one item
 * model and one selection model. The filters turn a question (selected cameras, a point in space,
 * selected points, markers) into a set of camera keys, give it to the model, refresh it and then
 * reselect from the chunk. Actions are found by their untranslated text; their slots act on a
 * selection or on the camera that buildContextMenu remembered. Work done elsewhere in the program
 * goes through installed hooks, which are tested before they are called.
 */
#include "gui/panes/photos_pane.h"
#include "gui/panes/internal/pane_support.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QListView>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <cmath>
#include <exception>
#include <limits>

#include "commands/framework/abstract_command.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "gui/models/icon_set.h"
#include "gui/models/photos_model.h"
#include "gui/models/scene.h"
#include "gui/panes/internal/photos_pane_occlusion.h"
#include "gui/panes/photos_pane_delegate.h"
#include "gui/panes/thumbnail_cache.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// The pane made last. Each constructor overwrites it, and a destructor clears it only if it still
// names that pane.
PhotosPane* livePhotosPane = nullptr;

// A function-local static is built at its first use, so hooks can be installed before any pane
// exists, whatever the order of static initialisation.
PhotosPaneHooks& photosPaneHooks() {
    static PhotosPaneHooks hooks;
    return hooks;
}

// A surface closer than this share of the point's distance hides it.
constexpr double kOcclusionMargin = 0.99;
// Below this distance filterByPoint does not normalise the viewing direction, which would mean
// dividing by almost zero.
constexpr double kTinyDistance = 1e-20;

// Passed to removeCameras, which takes a progress callback, where the pane shows no progress. Its
// checkAborted returns without throwing, so it cannot cancel a removal half way.
class SilentProgress : public ProgressCallback {
  public:
    void setProgress(double) const override {}
    void setSubrange(double, double) const override {}
    void setStatus(const char*) const override {}
    void checkAborted() const override {}
};

// One entry of the camera and filter action sets: text, status tip, icon.
struct ActionText {
    // `text` is both the source string for translation and the name by which action() finds the
    // entry, so changing it means changing the lookups too. A null icon gives an action without
    // one.
    const char* context;
    const char* text;
    const char* tip;
    const char* icon;
};
// The order of this table is the order of actions_, and retranslate() pairs the two by index.
// Nothing else may be added to actions_, or texts would land on the wrong actions.
constexpr ActionText kActions[] = {
    {"CameraActions", "Open", "Open selected camera", nullptr},
    {"CameraActions", "Open in New Tab", "Open selected camera in new tab", nullptr},
    {"CameraActions", "Enable Cameras", "Enable selected cameras", "enable.png"},
    {"CameraActions", "Disable Cameras", "Disable selected cameras", "disable.png"},
    {"CameraActions", "Remove Cameras", "Remove selected cameras", "delete.png"},
    {"CameraActions", "New Chunk", "Create new chunk from selected cameras", "add_chunk.png"},
    {"CameraActions", "New Camera Group", "Create new camera group from selected cameras",
     "add_folder.png"},
    {"CameraActions", "Rotate Left", "Rotate selected photos counterclockwise", "rotate_left.png"},
    {"CameraActions", "Rotate Right", "Rotate selected photos clockwise", "rotate_right.png"},
    {"CameraActions", "Align Selected Cameras", "Align selected cameras", nullptr},
    {"CameraActions", "Reset Camera Alignment", "Reset camera alignment", nullptr},
    {"CameraActions", "Estimate Image Quality...", "Estimate quality of selected images", nullptr},
    {"CameraActions", "Check Image Paths...", "Check paths for selected images", nullptr},
    {"CameraActions", "Import Masks...", "Import masks", nullptr},
    {"CameraActions", "Export Masks...", "Export masks", nullptr},
    {"CameraActions", "Invert Masks...", "Invert masks", nullptr},
    {"CameraActions", "Reset Masks...", "Reset masks", nullptr},
    {"CameraActions", "Export Depth...", "Export depth map for a given camera", nullptr},
    {"CameraActions", "Look Through", "Switch view to selected camera viewpoint", nullptr},
    {"CameraActions", "Show Info...", "Show camera information", "info.png"},
    {"CameraActions", "Change Path...", "Change image path", nullptr},
    {"CameraActions", "View Matches...", "Show detected matches", nullptr},
    {"CameraActions", "Invert Selection", "Invert selection for cameras", nullptr},
    {"FilterActions", "Filter Photos by Selection", "Filter photos by selection",
     "filter_selection.png"},
    {"FilterActions", "Reset Filter", "Reset applied filter", "reset_filter.png"},
};

}  // namespace

// Replaces the whole set, so a hook left unset in the argument becomes unset here. The previous
// set is returned, and a caller can restore it by installing it again.
PhotosPaneHooks installPhotosPaneHooks(PhotosPaneHooks hooks) {
    std::swap(photosPaneHooks(), hooks);
    return hooks;
}

PhotosPane* PhotosPane::instance() {
    return livePhotosPane;
}

PhotosPane::PhotosPane(QWidget* parent, Qt::WindowFlags flags) : QDockWidget(parent, flags) {
    livePhotosPane = this;
    toolbar_ = new QToolBar(QStringLiteral("Actions"));
    listView_ = new QListView;
    listView_->setObjectName("panePhotos_listPhotos");
    treeView_ = new QTreeView;
    treeView_->setObjectName("panePhotos_treePhotos");
    auto* layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(toolbar_);
    layout->addWidget(listView_);
    layout->addWidget(treeView_);
    auto* body = new QWidget;
    body->setLayout(layout);
    setWidget(body);

    // The models come before createActions() and setViewMode(), because setViewMode() ends in
    // updateActions(), which reads both models and the actions.
    itemModel_ = new ItemModelPhotos(this);
    itemModel_->setThumbnailProvider(new ThumbnailCache);
    selectionModel_ = new SelectionModelPhotos(itemModel_, this);

    listView_->setModel(itemModel_);
    // setModel() gives a view a fresh selection model of its own, so the shared one has to be set
    // after it. Sharing it keeps the selection when the user switches between icons and details.
    listView_->setSelectionModel(selectionModel_);
    listView_->setContextMenuPolicy(Qt::CustomContextMenu);
    listView_->setFrameShape(QFrame::StyledPanel);
    listView_->setFrameShadow(QFrame::Plain);
    listView_->setViewMode(QListView::IconMode);
    listView_->setResizeMode(QListView::Adjust);
    listView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listView_->setSpacing(10);
    listView_->setItemDelegate(new ListPhotosDelegate(listView_));
    // Only the platform's edit key starts editing, so a double click stays free for opening the
    // photo through the activated signal.
    listView_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    listView_->setDragDropMode(QAbstractItemView::DropOnly);

    treeView_->setModel(itemModel_);
    treeView_->setSelectionModel(selectionModel_);
    treeView_->setFrameShape(QFrame::StyledPanel);
    treeView_->setFrameShadow(QFrame::Plain);
    treeView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    treeView_->setSortingEnabled(true);
    treeView_->sortByColumn(0, Qt::AscendingOrder);
    treeView_->setContextMenuPolicy(Qt::CustomContextMenu);
    treeView_->setRootIsDecorated(false);
    treeView_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    treeView_->setDragDropMode(QAbstractItemView::DropOnly);
    treeView_->hide();

    createActions();
    setViewMode(Medium);

    connect(listView_, &QAbstractItemView::activated, this, &PhotosPane::onItemActivated);
    connect(treeView_, &QAbstractItemView::activated, this, &PhotosPane::onItemActivated);
    connect(treeView_, &QWidget::customContextMenuRequested, this, &PhotosPane::onContextMenuTree);
    connect(listView_, &QWidget::customContextMenuRequested, this, &PhotosPane::onContextMenuList);
    connect(selectionModel_, &QItemSelectionModel::selectionChanged, this,
            &PhotosPane::updateActions);
    // Without a scene at this moment nothing is connected, and the pane will not follow later
    // workspace changes by itself.
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::workspaceLoaded, this, &PhotosPane::onWorkspaceLoaded);
        connect(scene, &Scene::workspaceModified, this, &PhotosPane::onWorkspaceModified);
    }
    // createActions() leaves the texts empty, so this call supplies the first ones as well as
    // those after a language change. It needs every action to exist already.
    retranslate();
    itemModel_->refresh();  // a pane made after its workspace shows it at once
    updateActions();
}

PhotosPane::~PhotosPane() {
    // A newer pane may have registered itself since; destroying the older one must not erase that
    // entry.
    if (livePhotosPane == this) {
        livePhotosPane = nullptr;
    }
}

void PhotosPane::createActions() {
    for (const ActionText& a : kActions) {
        auto* action = new QAction(a.icon ? modelIcon(a.icon) : QIcon(), QString(), this);
        // The name stays in the source language, so lookups work whatever language the visible
        // text is in.
        action->setObjectName(QString::fromLatin1(a.text));
        actions_.push_back(action);
    }
    // A negative key tells onPhotosMove and onPhotosAssignGroup to make a new chunk or group. The
    // submenu entries built later share those slots but carry the key of an existing one.
    action("New Chunk")->setData(-1);
    action("New Camera Group")->setData(-1);

    showMasksAction_ = new QAction(modelIcon("mask.png"), QString(), this);
    showMasksAction_->setCheckable(true);
    largeIcon_ = modelIcon("tiles_large.png");
    mediumIcon_ = modelIcon("tiles_medium.png");
    smallIcon_ = modelIcon("tiles_small.png");
    detailsIcon_ = modelIcon("details.png");
    changeViewAction_ = new QAction(mediumIcon_, QString(), this);
    largeAction_ = new QAction(largeIcon_, QString(), this);
    mediumAction_ = new QAction(mediumIcon_, QString(), this);
    smallAction_ = new QAction(smallIcon_, QString(), this);
    detailsAction_ = new QAction(detailsIcon_, QString(), this);
    viewMenu_ = new QMenu(toolbar_);
    viewMenu_->addAction(largeAction_);
    viewMenu_->addAction(mediumAction_);
    viewMenu_->addAction(smallAction_);
    viewMenu_->addSeparator();
    viewMenu_->addAction(detailsAction_);
    viewButton_ = new QToolButton(toolbar_);
    // A click on the button itself triggers changeViewAction_, which steps to the next mode; the
    // arrow beside it opens the menu for choosing one directly.
    viewButton_->setDefaultAction(changeViewAction_);
    viewButton_->setMenu(viewMenu_);
    viewButton_->setPopupMode(QToolButton::MenuButtonPopup);
    viewButtonAction_ = new QWidgetAction(this);
    viewButtonAction_->setDefaultWidget(viewButton_);

    toolbar_->addAction(action("Enable Cameras"));
    toolbar_->addAction(action("Disable Cameras"));
    toolbar_->addAction(action("Remove Cameras"));
    toolbar_->addSeparator();
    toolbar_->addAction(action("Rotate Right"));
    toolbar_->addAction(action("Rotate Left"));
    toolbar_->addSeparator();
    toolbar_->addAction(action("Reset Filter"));
    toolbar_->addAction(showMasksAction_);
    toolbar_->addAction(viewButtonAction_);

    // Each text here must appear in kActions letter for letter, because action() returns null for
    // an unknown name and connect() would then have no sender.
    const std::pair<const char*, void (PhotosPane::*)()> slots[] = {
        {"Open", &PhotosPane::onContextCameraOpen},
        {"Open in New Tab", &PhotosPane::onContextCameraOpenNewTab},
        {"Enable Cameras", &PhotosPane::onPhotosEnable},
        {"Disable Cameras", &PhotosPane::onPhotosDisable},
        {"Remove Cameras", &PhotosPane::onPhotosRemove},
        {"New Chunk", &PhotosPane::onPhotosMove},
        {"New Camera Group", &PhotosPane::onPhotosAssignGroup},
        {"Rotate Left", &PhotosPane::onRotateLeft},
        {"Rotate Right", &PhotosPane::onRotateRight},
        {"Align Selected Cameras", &PhotosPane::onContextPhotosAlign},
        {"Reset Camera Alignment", &PhotosPane::onContextPhotosReset},
        {"Estimate Image Quality...", &PhotosPane::onContextPhotosAnalyze},
        {"Check Image Paths...", &PhotosPane::onContextCheckImagePaths},
        {"Import Masks...", &PhotosPane::onContextImportMasks},
        {"Export Masks...", &PhotosPane::onContextExportMasks},
        {"Invert Masks...", &PhotosPane::onContextInvertMasks},
        {"Reset Masks...", &PhotosPane::onContextResetMasks},
        {"Export Depth...", &PhotosPane::onContextExportDepth},
        {"Look Through", &PhotosPane::onContextResetView},
        {"Show Info...", &PhotosPane::onContextInfo},
        {"Change Path...", &PhotosPane::onContextRelocate},
        {"View Matches...", &PhotosPane::onContextViewMatches},
        {"Invert Selection", &PhotosPane::onContextInvertSelection},
        {"Filter Photos by Selection", &PhotosPane::onContextFilterSelection},
        {"Reset Filter", &PhotosPane::onResetFilter},
    };
    for (const auto& [text, slot] : slots) {
        connect(action(text), &QAction::triggered, this, slot);
    }
    connect(showMasksAction_, &QAction::triggered, this, &PhotosPane::onShowMasks);
    connect(changeViewAction_, &QAction::triggered, this, &PhotosPane::onViewChange);
    connect(largeAction_, &QAction::triggered, this, &PhotosPane::onViewLarge);
    connect(mediumAction_, &QAction::triggered, this, &PhotosPane::onViewMedium);
    connect(smallAction_, &QAction::triggered, this, &PhotosPane::onViewSmall);
    connect(detailsAction_, &QAction::triggered, this, &PhotosPane::onViewDetails);
}

// A linear search over a short list. Callers in this class use the result without a null check, so
// they must pass names from kActions.
QAction* PhotosPane::action(const char* text) const {
    const QString name = QString::fromLatin1(text);
    for (QAction* a : actions_) {
        if (a->objectName() == name) {
            return a;
        }
    }
    return nullptr;
}

void PhotosPane::retranslate() {
    setWindowTitle(tr("Photos"));
    toggleViewAction()->setStatusTip(tr("Show or hide Photos pane"));
    showMasksAction_->setText(tr("Show Masks"));
    showMasksAction_->setStatusTip(tr("Display mask thumbnails"));
    changeViewAction_->setText(tr("Change View"));
    largeAction_->setText(tr("Large"));
    mediumAction_->setText(tr("Medium"));
    smallAction_->setText(tr("Small"));
    detailsAction_->setText(tr("Details"));
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        actions_[i]->setText(QCoreApplication::translate(kActions[i].context, kActions[i].text));
        actions_[i]->setStatusTip(
            QCoreApplication::translate(kActions[i].context, kActions[i].tip));
    }
    itemModel_->clearPlaceholders();
}

void PhotosPane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QDockWidget::changeEvent(event);
}

// Null if there is no scene, no workspace or no active chunk, or if fetching the chunk throws,
// which is logged here. Slots can therefore treat null as nothing to do and need no handler of
// their own for this call.
std::shared_ptr<Chunk> PhotosPane::activeChunk() const {
    Scene* scene = Scene::instance();
    const std::shared_ptr<Workspace> workspace = scene ? scene->workspace() : nullptr;
    if (!workspace) {
        return nullptr;
    }
    try {
        return workspace->activeChunk();
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
        return nullptr;
    }
}

// What is selected in the pane's views. Alignment, its reset and filterBySelectedCameras use the
// chunk's own selectedCameraKeys() instead, so take care which of the two a new action should
// follow.
KeySet PhotosPane::paneSelection() const {
    return selectionModel_->selectedCameraKeys();
}

// --- View modes and enabled states ---

void PhotosPane::setViewMode(int mode) {
    // An unchanged mode returns before touching the views, so the constructor's first call takes
    // effect only if viewMode_ starts with another value.
    if (mode == viewMode_) {
        return;
    }
    if (mode == Details) {
        listView_->hide();
        treeView_->show();
        itemModel_->setIconMode(false);
        changeViewAction_->setIcon(detailsIcon_);
    } else {
        treeView_->hide();
        listView_->show();
        itemModel_->setIconMode(true);
        switch (mode) {
            case Large:
                listView_->setIconSize(QSize(192, 192));
                changeViewAction_->setIcon(largeIcon_);
                break;
            case Medium:
                listView_->setIconSize(QSize(96, 96));
                changeViewAction_->setIcon(mediumIcon_);
                break;
            case Small:
                listView_->setIconSize(QSize(48, 48));
                changeViewAction_->setIcon(smallIcon_);
                break;
            default:
                // An invalid size makes the view fall back to the icon size of the style; the
                // button keeps its previous icon.
                listView_->setIconSize(QSize(-1, -1));
                break;
        }
    }
    viewMode_ = mode;
    updateActions();
}

// Steps through Large, Medium, Small and Details, then back to Large. Any other value is left
// alone.
void PhotosPane::onViewChange() {
    switch (viewMode_) {
        case Large:
            setViewMode(Medium);
            break;
        case Medium:
            setViewMode(Small);
            break;
        case Small:
            setViewMode(Details);
            break;
        case Details:
            setViewMode(Large);
            break;
        default:
            break;
    }
}

void PhotosPane::updateActions() {
    // Covers calls that arrive before the model and the actions are in place; the lookups below
    // would fail then.
    if (itemModel_ == nullptr || actions_.empty()) {
        return;
    }
    const bool selected = selectionModel_->hasSelection();
    for (const char* name :
         {"Enable Cameras", "Disable Cameras", "Remove Cameras", "Rotate Right", "Rotate Left"}) {
        action(name)->setEnabled(selected);
    }
    // Testing the camera filter is enough, because filterByMarkers sets it together with the
    // marker filter.
    action("Reset Filter")->setEnabled(itemModel_->cameraFilterActive());
    // setChecked() does not emit triggered, so this cannot call onShowMasks again.
    showMasksAction_->setChecked(itemModel_->showMasks());
}

void PhotosPane::onShowMasks() {
    // The model's state is flipped, not copied from the action's check mark; updateActions() then
    // writes it back to the action, so the model decides if the two ever differ.
    itemModel_->setShowMasks(!itemModel_->showMasks());
    updateActions();
}

// --- Filters ---

void PhotosPane::applyFilter(const KeySet& cameras) {
    // The marker filter is dropped because this set does not come from markers. refresh() precedes
    // the reselection, so that the selection is made on the rows the new filter leaves.
    itemModel_->setCameraFilter(cameras);
    itemModel_->resetMarkerFilter();
    itemModel_->refresh();
    selectionModel_->selectFromChunk();
    updateActions();
}

void PhotosPane::onResetFilter() {
    itemModel_->resetCameraFilter();
    itemModel_->resetMarkerFilter();
    itemModel_->refresh();
    selectionModel_->selectFromChunk();
    updateActions();
}

void PhotosPane::onWorkspaceLoaded(Workspace*) {
    // Camera keys in the old filter belong to the previous workspace and could pick out unrelated
    // cameras in the new one.
    onResetFilter();
}

void PhotosPane::onWorkspaceModified(Workspace*, int code) {
    // `code` is a set of bits. With 3, both the chunk list and the active chunk changed, and 3 & 2
    // is non-zero, so the filter goes; with 1 only the list changed and the filter stays.
    if ((code & internal::kWorkspaceActiveChunkChanged) != 0) {
        onResetFilter();
    }
}

void PhotosPane::onContextFilterSelection() {
    applyFilter(paneSelection());
}

void PhotosPane::filterBySelectedCameras() {
    // Follows the chunk's selection, while onContextFilterSelection follows the pane's. Without a
    // chunk there is nothing to filter by, so the filter is lifted, not left as it was.
    const std::shared_ptr<Chunk> chunk = activeChunk();
    if (!chunk) {
        onResetFilter();
        return;
    }
    applyFilter(chunk->selectedCameraKeys());
}

// Keeps the cameras that see `point` and, with testOcclusion, drops those with the mesh in
// between. The point, the camera centres and the mesh vertices are compared without conversion, so
// they must share one coordinate system.
void PhotosPane::filterByPoint(const vector3<double>& point, bool testOcclusion) {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        onResetFilter();
        return;
    }
    std::shared_ptr<Mesh> mesh;
    // If the model cannot be had, `mesh` stays null and the filter goes on without the occlusion
    // test, so the user still gets the cameras whose view contains the point.
    try {
        if (testOcclusion && frame->hasModel()) {
            if (const auto model = frame->model()) {
                mesh = model->mesh();
            }
        }
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;  // no model to test against
    }
    // Built once for all cameras: the plain test of every face per camera froze the interface.
    std::unique_ptr<internal::OcclusionTree> occlusion;
    if (mesh) {
        occlusion = std::make_unique<internal::OcclusionTree>(mesh->vertices, mesh->faces);
    }
    KeySet keys;
    for (const auto& camera : frame->cameras()) {
        const CameraBase& base = *camera->base();
        // A camera without a transform has no place in space; testing that first keeps the
        // projection and the centre below from being asked of it.
        if (!base.hasTransform(0) || !base.projectVisible(point, 0)) {
            continue;
        }
        if (occlusion) {
            const vector3<double> c = base.center(0);
            const vector3<double> d{point.x - c.x, point.y - c.y, point.z - c.z};
            // The direction is divided by this length, so the t from nearestHit is a distance in
            // the same units as `dist` and the two can be compared.
            const double dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            // For a point at the camera centre the direction is zero, which hits nothing, so the
            // camera is kept.
            const vector3<float> dir =
                dist < kTinyDistance
                    ? vector3<float>{0, 0, 0}
                    : vector3<float>{float(d.x / dist), float(d.y / dist), float(d.z / dist)};
            const vector3<float> origin{float(c.x), float(c.y), float(c.z)};
            const float nearest = occlusion->nearestHit(origin, dir);
            // The margin keeps the surface on which the point itself lies from hiding it. For a
            // point 10 away the limit is 9.9: a hit at 9.95 keeps the camera, one at 9.5 drops it.
            // A miss returns the largest float, which keeps it too.
            if (dist * kOcclusionMargin > double(nearest)) {
                continue;
            }
        }
        keys.insert(base.key);
    }
    applyFilter(keys);
}

// Goes from selected points to their tracks, and from the tracks to the cameras with a projection
// on one of them. Marking the tracks first means each projection costs one lookup instead of a
// search through the points.
void PhotosPane::filterBySelectedPoints() {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        onResetFilter();
        return;
    }
    KeySet keys;
    try {
        const auto cloud = frame->hasPointCloud() ? frame->pointCloud() : nullptr;
        const auto tracks = cloud ? cloud->tracks() : nullptr;
        const auto points = cloud ? cloud->points() : nullptr;
        if (tracks && points) {
            std::vector<bool> chosen(tracks->elements.size(), false);
            for (const PointCloud::Point& p : points->elements) {
                if (p.valid() && p.selected() && p.track_id < chosen.size()) {
                    chosen[p.track_id] = true;
                }
            }
            for (const auto& [camera, plane] : cloud->projectionKeys()) {
                // A camera can come up once per plane; after a match on one plane the others are
                // skipped, as are keys for which the frame has no camera.
                if (keys.count(camera) != 0 || !frame->cameraByKey(camera)) {
                    continue;
                }
                const auto projections = cloud->projections(camera, plane);
                if (!projections) {
                    continue;
                }
                for (const PointCloud::Projection& p : projections->elements) {
                    // A damaged project may name tracks the cloud does not have.
                    if (p.track_id < chosen.size() && chosen[p.track_id]) {
                        keys.insert(camera);
                        // One projection on a chosen track is enough to keep the camera.
                        break;
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        // Cameras found before the failure stay in `keys`, and the filter below is applied with
        // them.
        logErr() << "Error: " << e.what() << std::endl;
    }
    applyFilter(keys);
}

// Keeps cameras on which a marker has a projection, plus those whose image would contain its
// position. There is no occlusion test. Unlike the other filters, a missing frame leaves the
// current filter as it is.
void PhotosPane::filterByMarkers(const KeySet& markerKeys) {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return;
    }
    KeySet keys;
    for (const auto& marker : frame->markersByKeys(markerKeys)) {
        for (const EntityKey camera : marker->projections()) {
            keys.insert(camera);
        }
        if (!marker->hasPosition()) {
            continue;
        }
        const vector4<double> position = marker->position();
        for (const auto& camera : frame->cameras()) {
            const CameraBase& base = *camera->base();
            vector2<double> pixel;
            // The order matters: width and height are read below only when the camera is known to
            // have plane 0, and project() runs only when it has a transform.
            if (!base.hasPlane(0) || !base.hasTransform(0) || !base.project(position, pixel, 0)) {
                continue;
            }
            // The borders are excluded: in an image 4000 wide, x = 0 and x = 4000 are outside
            // while 0.5 is inside.
            if (pixel.x > 0 && pixel.x < double(base.width(0)) && pixel.y > 0 &&
                pixel.y < double(base.height(0))) {
                keys.insert(base.key);
            }
        }
    }
    // Does not go through applyFilter(), which would reset the marker filter that is set here.
    itemModel_->setCameraFilter(keys);
    itemModel_->setMarkerFilter(markerKeys);
    itemModel_->refresh();
    selectionModel_->selectFromChunk();
    updateActions();
}

void PhotosPane::filterBySelectedMarkers() {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (frame) {
        filterByMarkers(frame->selectedMarkerKeys());
    }
}

// --- Navigation ---

void PhotosPane::openPhotoAt(int row) {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    if (!chunk) {
        return;
    }
    const std::shared_ptr<CameraBase> camera = chunk->cameraByKey(itemModel_->cameraKeyAt(row));
    if (!camera) {
        return;
    }
    // Walks all cameras of the chunk, not only the rows shown, so cameras hidden by a filter lose
    // their selection too.
    for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
        const auto other = chunk->cameraAt(i);
        other->setSelected(other == camera);
    }
    const QModelIndex index = itemModel_->index(row, 0);
    // NoUpdate moves the current item without changing what is selected through this call.
    selectionModel_->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    listView_->scrollTo(index);
    if (photosPaneHooks().openCameraView) {
        photosPaneHooks().openCameraView(camera);
    }
}

// Goes by the rows of the model, so cameras that a filter removed are skipped, and wraps round:
// with 3 rows, row 2 leads to row 0. If the current camera is not among the rows, the first one
// opens.
void PhotosPane::openNextPhoto(EntityKey currentCamera) {
    const int n = itemModel_->rowCount();
    if (n == 0) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (itemModel_->cameraKeyAt(i) == currentCamera) {
            openPhotoAt(i + 1 < n ? i + 1 : 0);
            return;
        }
    }
    openPhotoAt(0);
}

// The mirror of openNextPhoto: with 3 rows, row 0 leads to row 2, and a camera that is not listed
// opens the last row.
void PhotosPane::openPreviousPhoto(EntityKey currentCamera) {
    const int n = itemModel_->rowCount();
    if (n == 0) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (itemModel_->cameraKeyAt(i) == currentCamera) {
            openPhotoAt(i > 0 ? i - 1 : n - 1);
            return;
        }
    }
    openPhotoAt(n - 1);
}

void PhotosPane::onItemActivated(const QModelIndex& index) {
    if (!index.isValid()) {
        return;
    }
    // The key is looked up in the chunk the model says its rows come from, not in the active
    // chunk. Unlike openPhotoAt, this leaves the cameras' selected flags alone.
    const std::shared_ptr<Chunk> chunk = itemModel_->ownerChunk();
    const auto camera = chunk ? chunk->cameraByKey(itemModel_->cameraKeyAt(index.row())) : nullptr;
    if (camera && photosPaneHooks().openCameraView) {
        photosPaneHooks().openCameraView(camera);
    }
}

// --- Context menu ---

void PhotosPane::onContextMenuList(const QPoint& point) {
    // indexAt() returns an invalid index over empty space, which leads to the short menu without
    // camera entries.
    onContextMenu(listView_->indexAt(point));
}

void PhotosPane::onContextMenuTree(const QPoint& point) {
    onContextMenu(treeView_->indexAt(point));
}

void PhotosPane::onContextMenu(const QModelIndex& index) {
    // The menu has the pane as parent, so without this pointer each right click would leave one
    // more menu alive until the pane is destroyed. exec() returns only after the menu closes, so
    // its entries still exist while their slots run.
    std::unique_ptr<QMenu> menu(buildContextMenu(index));
    if (menu) {
        menu->exec(QCursor::pos());
    }
}

// The caller owns the returned menu. Null means there is no current frame, while a position
// without a camera gives a menu holding at most the hook's add action.
QMenu* PhotosPane::buildContextMenu(const QModelIndex& index) {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return nullptr;
    }
    auto* menu = new QMenu(this);
    const auto camera =
        index.isValid() ? frame->cameraByKey(itemModel_->cameraKeyAt(index.row())) : nullptr;
    if (!camera) {
        // Forgets the camera of an earlier menu, so that slots working on the context camera do
        // not act on it.
        contextCamera_.reset();
        if (QAction* add = photosPaneHooks().addPhotosAction) {
            menu->addAction(add);
        }
        return menu;
    }
    // Set before the menu is shown, because the slots are given no index and learn from this
    // member which camera was clicked.
    contextCamera_ = camera->base();
    menu->addAction(action("Open in New Tab"));
    menu->addSeparator();
    menu->addAction(action("Enable Cameras"));
    menu->addAction(action("Disable Cameras"));
    menu->addAction(action("Remove Cameras"));
    QMenu* move = menu->addMenu(QCoreApplication::translate("CameraActions", "Move Cameras"));
    move->addAction(action("New Chunk"));
    QMenu* chunks = move->addMenu(QCoreApplication::translate("CameraActions", "Chunks"));
    Scene* scene = Scene::instance();
    if (const auto workspace = scene ? scene->workspace() : nullptr) {
        for (const auto& other : workspace->chunks()) {
            QAction* entry = chunks->addAction(QString::fromStdString(other->label()));
            // onPhotosMove reads this key back from the action that triggered it, so one slot
            // serves all entries.
            entry->setData(int(other->key()));
            entry->setEnabled(other != chunk);
            connect(entry, &QAction::triggered, this, &PhotosPane::onPhotosMove);
        }
    }
    // A submenu without entries is greyed out instead of opening empty.
    chunks->setEnabled(!chunks->actions().isEmpty());
    move->addSeparator();
    move->addAction(action("New Camera Group"));
    QMenu* groups = move->addMenu(QCoreApplication::translate("CameraActions", "Camera Groups"));
    // Only the clicked camera's group is disabled, even if other selected cameras belong to
    // different groups.
    const auto ownGroup = camera->base()->group();
    for (const auto& group : chunk->cameraGroups()) {
        QAction* entry = groups->addAction(QString::fromStdString(group->label()));
        entry->setData(int(group->key));
        entry->setEnabled(group != ownGroup);
        connect(entry, &QAction::triggered, this, &PhotosPane::onPhotosAssignGroup);
    }
    groups->setEnabled(!groups->actions().isEmpty());
    menu->addSeparator();
    for (const char* name :
         {"Reset Camera Alignment", "Align Selected Cameras", "Estimate Image Quality...",
          "Check Image Paths...", "Filter Photos by Selection", "Invert Selection"}) {
        menu->addAction(action(name));
    }
    menu->addSeparator();
    for (const char* name :
         {"Import Masks...", "Export Masks...", "Invert Masks...", "Reset Masks..."}) {
        menu->addAction(action(name));
    }
    menu->addSeparator();
    for (const char* name :
         {"Export Depth...", "View Matches...", "Look Through", "Change Path...", "Show Info..."}) {
        menu->addAction(action(name));
    }
    const auto& applicable = photosPaneHooks().exportDepthApplicable;
    // This action outlives the menu, so its state is worked out again each time one is built.
    // Without the hook it is disabled.
    action("Export Depth...")->setEnabled(applicable && applicable(chunk));
    return menu;
}

// --- Camera actions ---

void PhotosPane::onPhotosEnable() {
    if (const auto chunk = activeChunk()) {
        const KeySet keys = paneSelection();
        if (!keys.empty()) {
            chunk->setCamerasEnabled(keys, true);
        }
    }
}

void PhotosPane::onPhotosDisable() {
    if (const auto chunk = activeChunk()) {
        const KeySet keys = paneSelection();
        if (!keys.empty()) {
            chunk->setCamerasEnabled(keys, false);
        }
    }
}

void PhotosPane::onPhotosRemove() {
    const auto chunk = activeChunk();
    const KeySet keys = paneSelection();
    // The question stands last in the condition, so it is not asked when there is no chunk or no
    // selected camera.
    if (!chunk || keys.empty() || !internal::confirmCount("Remove %n cameras?", int(keys.size()))) {
        return;
    }
    chunk->removeCameras(keys, SilentProgress());
}

// Moves the pane's selection into the chunk named by the triggering action, or into a new one.
// Moving means copying and then removing, so nothing happens until the question has been answered
// with Yes.
void PhotosPane::onPhotosMove() {
    Scene* scene = Scene::instance();
    const auto workspace = scene ? scene->workspace() : nullptr;
    const auto chunk = activeChunk();
    const KeySet keys = paneSelection();
    if (!workspace || !chunk || keys.empty()) {
        return;
    }
    // sender() is null when the function is called directly and not through a signal; the cameras
    // then go to a new chunk, as with the -1 of "New Chunk".
    auto* trigger = qobject_cast<QAction*>(sender());
    std::shared_ptr<Chunk> target;
    if (trigger != nullptr) {
        bool ok = false;
        const int key = trigger->data().toInt(&ok);
        if (ok && key >= 0) {
            target = workspace->chunkByKey(key);
        }
    }
    if (!internal::confirmCount("Move %n cameras?", int(keys.size()))) {
        return;
    }
    if (target == chunk) {
        return;  // the active chunk's own entry is disabled; a stray call moves nothing
    }
    if (!target) {
        // Reached only after the confirmation, so a refusal does not leave an empty chunk behind.
        target = workspace->addChunk();
    }
    // Copying must come first, as removal takes the cameras out of the source. If the copy throws,
    // the removal is not reached and the originals stay.
    chunk->copyCamerasTo(keys, target, nullptr);
    chunk->removeCameras(keys, SilentProgress());
}

void PhotosPane::onPhotosAssignGroup() {
    Scene* scene = Scene::instance();
    const auto workspace = scene ? scene->workspace() : nullptr;
    const auto chunk = activeChunk();
    if (!workspace || !chunk) {
        return;
    }
    std::shared_ptr<CameraGroup> group;
    // Works as in onPhotosMove: a key of 0 or more names an existing group, and -1 or a missing
    // sender leaves `group` null, which asks for a new one.
    if (auto* trigger = qobject_cast<QAction*>(sender())) {
        bool ok = false;
        const int key = trigger->data().toInt(&ok);
        if (ok && key >= 0) {
            group = chunk->cameraGroupByKey(EntityKey(key));
        }
    }
    const auto cameras = chunk->camerasByKeys(paneSelection());
    // Checked before addCameraGroup(), so an empty selection does not create an empty group.
    if (cameras.empty()) {
        return;
    }
    if (!group) {
        group = chunk->addCameraGroup();
    }
    for (const auto& camera : cameras) {
        camera->setGroup(group);
    }
}

void PhotosPane::rotateSelection(bool right) {
    const auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    // An empty selection gives an empty list, so the loop simply does nothing.
    for (const auto& camera : chunk->camerasByKeys(paneSelection())) {
        right ? camera->rotateRight() : camera->rotateLeft();
    }
}

void PhotosPane::onRotateLeft() {
    rotateSelection(false);
}

void PhotosPane::onRotateRight() {
    rotateSelection(true);
}

void PhotosPane::runOnChunk(const std::shared_ptr<Chunk>& chunk,
                            const std::function<void(Chunk&, const ProgressCallback&)>& operation) {
    // The lambda holds `operation` and `chunk` by reference, so both must stay alive until the job
    // has ended.
    runCommandJob([&](const ProgressCallback& progress) { operation(*chunk, progress); });
}

void PhotosPane::onContextPhotosReset() {
    const auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    const KeySet keys = chunk->selectedCameraKeys();
    if (keys.empty() ||
        !internal::confirmCount("Reset alignment for %n cameras?", int(keys.size()))) {
        return;
    }
    // An exception must not escape from a slot into Qt's event loop, so a failure ends here:
    // logged, then shown to the user.
    try {
        runOnChunk(chunk, [&](Chunk& c, const ProgressCallback& progress) {
            c.resetCameraTransforms(keys, progress);
        });
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
        commandDialogs().showFailure(e);
    }
}

// The common gate for commands run elsewhere: it needs an active chunk and an installed hook. With
// needNonEmpty false an empty key set is passed on, and the receiver has to cope with it.
void PhotosPane::runCommand(PhotosPaneCommand command, const KeySet& keys, bool needNonEmpty) {
    const auto chunk = activeChunk();
    if (!chunk || (needNonEmpty && keys.empty()) || !photosPaneHooks().runCommand) {
        return;
    }
    photosPaneHooks().runCommand(command, chunk, keys);
}

void PhotosPane::onContextPhotosAlign() {
    const auto chunk = activeChunk();
    if (chunk) {
        // Passes the chunk's selection even when it is empty, unlike the two commands below, which
        // stop at an empty pane selection.
        runCommand(PhotosPaneCommand::AlignCameras, chunk->selectedCameraKeys(), false);
    }
}

void PhotosPane::onContextPhotosAnalyze() {
    runCommand(PhotosPaneCommand::AnalyzePhotos, paneSelection(), true);
}

void PhotosPane::onContextCheckImagePaths() {
    runCommand(PhotosPaneCommand::CheckImagePaths, paneSelection(), true);
}

void PhotosPane::onContextImportMasks() {
    // The clicked camera only decides whether the command runs; the command itself gets the whole
    // pane selection. The other mask commands and the depth export work the same way.
    if (contextCamera()) {
        runCommand(PhotosPaneCommand::ImportMasks, paneSelection(), false);
    }
}

void PhotosPane::onContextExportMasks() {
    if (contextCamera()) {
        runCommand(PhotosPaneCommand::ExportMasks, paneSelection(), false);
    }
}

void PhotosPane::onContextInvertMasks() {
    if (contextCamera()) {
        runCommand(PhotosPaneCommand::InvertMasks, paneSelection(), false);
    }
}

void PhotosPane::onContextResetMasks() {
    if (contextCamera()) {
        runCommand(PhotosPaneCommand::ResetMasks, paneSelection(), false);
    }
}

void PhotosPane::onContextExportDepth() {
    if (contextCamera()) {
        runCommand(PhotosPaneCommand::ExportDepth, paneSelection(), false);
    }
}

void PhotosPane::onContextCameraOpen() {
    // Camera and hook are tested together, so the slot does nothing if either is missing. The
    // slots below that act on a single camera follow this pattern.
    if (const auto camera = contextCamera(); camera && photosPaneHooks().openCameraView) {
        photosPaneHooks().openCameraView(camera);
    }
}

void PhotosPane::onContextCameraOpenNewTab() {
    if (const auto camera = contextCamera(); camera && photosPaneHooks().openCameraInNewTab) {
        photosPaneHooks().openCameraInNewTab(camera);
    }
}

void PhotosPane::onContextResetView() {
    if (const auto camera = contextCamera(); camera && photosPaneHooks().resetViewToCamera) {
        photosPaneHooks().resetViewToCamera(camera);
    }
}

void PhotosPane::onContextInfo() {
    if (const auto camera = contextCamera(); camera && photosPaneHooks().showInfo) {
        photosPaneHooks().showInfo(this, camera);
    }
}

void PhotosPane::onContextViewMatches() {
    if (const auto camera = contextCamera(); camera && photosPaneHooks().viewMatches) {
        photosPaneHooks().viewMatches(this, camera);
    }
}

void PhotosPane::onContextRelocate() {
    if (const auto camera = contextCamera(); camera && photosPaneHooks().relocatePhotos) {
        photosPaneHooks().relocatePhotos(camera);
    }
}

void PhotosPane::onContextPhotosAdd() {
    if (const auto chunk = activeChunk(); chunk && photosPaneHooks().addPhotos) {
        photosPaneHooks().addPhotos(chunk);
    }
}

void PhotosPane::onContextInvertSelection() {
    const int rows = itemModel_->rowCount();
    const int columns = itemModel_->columnCount();
    // With no rows, rows - 1 would be -1 and the range below would have no valid corner.
    if (rows == 0 || columns == 0) {
        return;
    }
    // The range spans all columns, so whole rows flip in the details view as well. With 5 rows of
    // which 1 and 3 are selected, 0, 2 and 4 are selected afterwards. Cameras that a filter keeps
    // out of the model are not touched by this toggle.
    const QItemSelection all(itemModel_->index(0, 0), itemModel_->index(rows - 1, columns - 1));
    selectionModel_->select(all, QItemSelectionModel::Toggle);
}

}  // namespace orb
