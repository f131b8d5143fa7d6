/*
 * Arranges the views of a project as pages of tab groups that sit in a splitter. One group carries
 * the active mark, which follows focus changes, presses on tab bars and focusView, and new photo
 * and ortho pages open in that group. Such pages are created and recognised through the installed
 * ScanViewHooks, so without hooks those requests add nothing. Scene signals lead to a check that
 * closes pages whose camera or frame has left the workspace, and each removed tab queues a second
 * check that drops empty groups.
 */
#include "gui/model_view/scan_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QStyleOptionTab>
#include <QTabBar>

#include <algorithm>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "gui/model_view/internal/view_support.h"
#include "gui/model_view/model_view.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// The local static is built at first use and keeps the hooks alive until setHooks replaces them.
std::shared_ptr<ScanViewHooks>& installedHooks() {
    static std::shared_ptr<ScanViewHooks> hooks;
    return hooks;
}

// Chunk bits of the change codes the stale-tab checks follow.
constexpr int kCamerasChanged = 4;
constexpr int kCurrentFrameChanged = 64;
constexpr int kFramesChanged = 256;
// These two are bits of the frame codes, tested in onFrameModified only, so the 256 here does not
// clash with the 256 of kFramesChanged, which is tested against chunk codes.
constexpr int kElevationChanged = 128;
constexpr int kOrthomosaicChanged = 256;

// The current workspace, counting one whose document is not loaded as none.
std::shared_ptr<Workspace> loadedWorkspace() {
    Scene* scene = Scene::instance();
    auto workspace = scene ? scene->workspace() : nullptr;
    return workspace && workspace->isLoaded() ? workspace : nullptr;
}

// Whether the chunk belongs to the workspace (through its live owner reference).
bool chunkInWorkspace(const std::shared_ptr<Chunk>& chunk,
                      const std::shared_ptr<Workspace>& workspace) {
    if (!chunk || !workspace) {
        return false;
    }
    const auto owner = chunk->owner();
    // An owner of another type casts to null, which cannot equal the workspace, known to be
    // non-null here.
    return owner && dynamic_cast<Workspace*>(owner.get()) == workspace.get();
}

// Deletes at once what close() or deleteLater() has only queued. The null receiver means that this
// is not limited to the pages just closed, so callers must not hold on to other objects that are
// waiting for deletion.
void flushDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString modelTabText() {
    return QCoreApplication::translate("ModelView", "Model");
}

}  // namespace

ScanViewHooks::~ScanViewHooks() = default;

void ScanView::setHooks(std::shared_ptr<ScanViewHooks> hooks) {
    installedHooks() = std::move(hooks);
}

// The pointer is borrowed: it holds until the next setHooks, and it is null when no hooks are
// installed.
ScanViewHooks* ScanView::hooks() {
    return installedHooks().get();
}

bool ScanView::showsOpenGLWidgets() {
    // Qt's platforms without OpenGL composition, and a display without OpenGL, crash at the
    // first paint of a window that holds an OpenGL widget.
    static const bool works = [] {
        // The answer is worked out at the first call and kept for the process, so that call has to
        // come after the application object exists. The listed platforms are ruled out by name
        // before a probe context is tried.
        const QString platform = QGuiApplication::platformName();
        for (const char* without : {"offscreen", "minimal", "linuxfb", "vnc"}) {
            if (platform == QLatin1String(without)) {
                return false;
            }
        }
        QOpenGLContext probe;
        return probe.create();
    }();
    return works;
}

// --- ModelViewStandIn ---

ModelViewStandIn::ModelViewStandIn(ModelView* view) : view_(view) {
    setObjectName(QStringLiteral("modelViewPlaceholder"));
    setText(QCoreApplication::translate("ScanView",
                                        "The 3D view needs OpenGL, which the platform \"%1\" "
                                        "does not offer.")
                .arg(QGuiApplication::platformName()));
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    // Closing the label deletes it, and the view goes with it through the destructor.
    setAttribute(Qt::WA_DeleteOnClose);
}

ModelViewStandIn::~ModelViewStandIn() {
    delete view_.data();
}

ModelView* ModelViewStandIn::view() const {
    return view_.data();
}

// --- TabStyle ---

TabStyle::TabStyle(TabGroup* group) : QProxyStyle(nullptr), group_(group) {}

void TabStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const {
    // Qt's tab bar draws a tab's shape and label as two elements, other callers the whole tab.
    const bool tabElement =
        element == CE_TabBarTab || element == CE_TabBarTabShape || element == CE_TabBarTabLabel;
    if (tabElement && group_ != nullptr && !group_->active && option != nullptr &&
        option->type == QStyleOption::SO_Tab) {
        if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option)) {
            // The option is const, so the changes go into a copy. Only the selected tab of an
            // inactive group is altered and looks disabled; its other tabs are drawn from an
            // unchanged copy.
            QStyleOptionTab copy(*tab);
            if (copy.state & State_Selected) {
                // Styles take a label's colour from the palette's current group, as the tab
                // bar sets it for a tab that is disabled.
                copy.state &= ~State_Enabled;
                copy.palette.setCurrentColorGroup(QPalette::Disabled);
            }
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

// --- TabGroup ---

TabGroup::TabGroup(QWidget* parent) : QTabWidget(parent) {
    // The tab bar owns nothing of the style; the group keeps its own and deletes it with itself.
    auto* style = new TabStyle(this);
    style->setParent(this);
    tabBar()->setStyle(style);
    setTabsClosable(true);
    setDocumentMode(false);
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &TabGroup::onContextMenuRequested);
    connect(this, &QTabWidget::currentChanged, this, &TabGroup::onCurrentChanged);
    connect(this, &QTabWidget::tabCloseRequested, this, &TabGroup::onTabCloseRequested);
    tabBar()->installEventFilter(this);
}

bool TabGroup::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tabBar() && event->type() == QEvent::MouseButtonPress) {
        // Pressing the tab that is already current changes no page, so the group is activated from
        // the press itself. The event is then passed on, and the tab bar still handles it.
        if (auto* area = qobject_cast<ScanView*>(parentWidget())) {
            area->setActiveGroup(this);
        }
    }
    return QTabWidget::eventFilter(watched, event);
}

ModelView* TabGroup::modelView() const {
    for (int i = 0; i < count(); ++i) {
        if (auto* v = qobject_cast<ModelView*>(widget(i))) {
            return v;
        }
        if (auto* standIn = qobject_cast<ModelViewStandIn*>(widget(i));
            standIn && standIn->view()) {
            return standIn->view();
        }
    }
    return nullptr;
}

QWidget* TabGroup::pageOf(QWidget* view) const {
    if (view == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < count(); ++i) {
        auto* standIn = qobject_cast<ModelViewStandIn*>(widget(i));
        if (widget(i) == view || (standIn && standIn->view() == view)) {
            return widget(i);
        }
    }
    return nullptr;
}

QWidget* TabGroup::orthoView() const {
    ScanViewHooks* h = ScanView::hooks();
    for (int i = 0; h != nullptr && i < count(); ++i) {
        if (h->isOrthoView(widget(i))) {
            return widget(i);
        }
    }
    return nullptr;
}

QWidget* TabGroup::findPhotoView(const std::shared_ptr<CameraBase>& camera) const {
    ScanViewHooks* h = ScanView::hooks();
    for (int i = 0; h != nullptr && camera && i < count(); ++i) {
        // The camera is asked for only after the page is known to be a photo view.
        if (h->isPhotoView(widget(i)) && h->photoCamera(widget(i)) == camera) {
            return widget(i);
        }
    }
    return nullptr;
}

// Tries to switch the existing view in place and builds a new one only when that is refused, as it
// is for mode 1 without stereo buffers. With no view yet, both pointers are null and the same path
// creates the first one.
void TabGroup::recreateModelView(int stereoMode) {
    ModelView* old = modelView();
    QWidget* oldPage = pageOf(old);
    if (old != nullptr && old->setStereoMode(stereoMode)) {
        old->update();
        return;
    }
    if (qobject_cast<ModelViewStandIn*>(oldPage) != nullptr) {
        return;  // never drawn: its OpenGL format does not matter
    }
    // Read before the removal, because removeTab makes another tab current.
    const bool wasCurrent = oldPage != nullptr && currentWidget() == oldPage;
    if (oldPage != nullptr) {
        // The old view lets the shared actions go before it closes, not when it is deleted.
        old->releaseActions();
        // removeTab only takes the page out of the group and does not delete it, hence the close()
        // that follows.
        removeTab(indexOf(oldPage));
        oldPage->close();
    }
    auto* view = new ModelView(nullptr, stereoMode);
    QWidget* page =
        ScanView::showsOpenGLWidgets() ? static_cast<QWidget*>(view) : new ModelViewStandIn(view);
    insertTab(0, page, modelTabText());
    // The close button sits where the style puts it (left on some platforms).
    const auto side = QTabBar::ButtonPosition(
        tabBar()->style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, tabBar()));
    // Without a button the model tab cannot be closed by a click; onTabCloseRequested ignores it
    // as well.
    tabBar()->setTabButton(0, side, nullptr);
    if (wasCurrent) {
        setCurrentIndex(0);
    }
    try {
        // A failure here is only printed, so the new tab stays and the caller goes on.
        view->resetView();
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
}

void TabGroup::addOrthoView() {
    ScanViewHooks* h = ScanView::hooks();
    // A group holds at most one ortho page. This test sees only this group;
    // ScanView::showOrthoView looks through the others first.
    if (h == nullptr || orthoView() != nullptr) {
        return;
    }
    if (QWidget* view = h->createOrthoView()) {
        addTab(view, QCoreApplication::translate("OrthoView", "Ortho"));
    }
}

// Prefers a tab that already shows the camera, then the current tab if it is a photo, then the
// first photo tab, and adds a tab only when there is none. With the tabs Model, A and B, opening C
// replaces B while B is current, but replaces A while Model is current.
void TabGroup::openPhoto(const std::shared_ptr<CameraBase>& camera) {
    ScanViewHooks* h = ScanView::hooks();
    if (h == nullptr || !camera) {
        return;
    }
    if (QWidget* shown = findPhotoView(camera)) {
        setCurrentWidget(shown);
        return;
    }
    QWidget* target = h->isPhotoView(currentWidget()) ? currentWidget() : nullptr;
    for (int i = 0; target == nullptr && i < count(); ++i) {
        if (h->isPhotoView(widget(i))) {
            target = widget(i);
        }
    }
    const QString label = QString::fromStdString(camera->label());
    if (target != nullptr) {
        setTabText(indexOf(target), label);
        setCurrentWidget(target);
    } else {
        target = h->createPhotoView();
        if (target == nullptr) {
            return;
        }
        setCurrentIndex(addTab(target, label));
    }
    // Reached by a reused and by a new page alike; a reused one changes from its old camera to
    // this one.
    h->setPhotoCamera(target, camera);
}

// Unlike openPhoto, this never takes over a tab that shows another camera.
void TabGroup::openPhotoInNewTab(const std::shared_ptr<CameraBase>& camera) {
    ScanViewHooks* h = ScanView::hooks();
    if (h == nullptr || !camera) {
        return;
    }
    if (QWidget* shown = findPhotoView(camera)) {
        setCurrentWidget(shown);
        return;
    }
    QWidget* view = h->createPhotoView();
    if (view == nullptr) {
        return;
    }
    setCurrentIndex(addTab(view, QString::fromStdString(camera->label())));
    h->setPhotoCamera(view, camera);
}

void TabGroup::closePage(int index) {
    // The page is fetched first, because after the removal the index stands for the next tab. An
    // index out of range gives null and nothing happens.
    QWidget* page = widget(index);
    if (page == nullptr) {
        return;
    }
    removeTab(index);
    page->close();
}

void TabGroup::closePhoto(const std::shared_ptr<CameraBase>& camera) {
    if (QWidget* view = findPhotoView(camera)) {
        closePage(indexOf(view));
    }
}

void TabGroup::closeStalePhotoTabs() {
    ScanViewHooks* h = ScanView::hooks();
    if (h == nullptr) {
        return;
    }
    const auto workspace = loadedWorkspace();
    // Runs from the last tab down, since closing one shifts those after it. If tab 2 of 0 to 3 is
    // closed, the old tab 3 becomes 2, and it has been checked already.
    for (int i = count() - 1; i >= 0; --i) {
        if (!h->isPhotoView(widget(i))) {
            continue;
        }
        const auto camera = h->photoCamera(widget(i));
        const auto chunk = camera ? camera->chunk() : nullptr;
        // A page without a camera, or whose camera has no chunk, counts as stale. With no loaded
        // workspace every photo tab is closed.
        if (!chunkInWorkspace(chunk, workspace)) {
            closePage(i);
        }
    }
    // The closed pages are destroyed here rather than at a later turn of the event loop.
    flushDeferredDeletes();
}

void TabGroup::closeStaleOrthoTabs() {
    ScanViewHooks* h = ScanView::hooks();
    if (h == nullptr) {
        return;
    }
    const auto workspace = loadedWorkspace();
    for (int i = count() - 1; i >= 0; --i) {
        if (!h->isOrthoView(widget(i))) {
            continue;
        }
        const auto frame = h->orthoFrame(widget(i));
        // One of the two products is enough: a frame that loses its orthomosaic but still has an
        // elevation keeps its tab.
        const bool keep = frame && chunkInWorkspace(frame->chunk(), workspace) &&
                          (frame->hasElevation() || frame->hasOrthomosaic());
        if (!keep) {
            closePage(i);
        }
    }
    flushDeferredDeletes();
}

// Photo tabs are left alone, because their text is the camera's label and not a translated word.
void TabGroup::retranslate() {
    ScanViewHooks* h = ScanView::hooks();
    for (int i = 0; i < count(); ++i) {
        if (qobject_cast<ModelView*>(widget(i)) != nullptr ||
            qobject_cast<ModelViewStandIn*>(widget(i)) != nullptr) {
            setTabText(i, modelTabText());
        } else if (h != nullptr && h->isOrthoView(widget(i))) {
            setTabText(i, QCoreApplication::translate("OrthoView", "Ortho"));
        }
    }
}

void TabGroup::fillContextMenu(QMenu& menu, int index) {
    // The menu's slots get no index, so the clicked tab is remembered here for them.
    contextTab = index;
    menu.addAction(QCoreApplication::translate("TabGroup", "Close Other Tabs"), this,
                   &TabGroup::onContextCloseOtherTabs);
    ScanViewHooks* h = ScanView::hooks();
    QWidget* page = widget(index);
    // The model tab gets no move entry, which keeps it in its group.
    if (h != nullptr && page != nullptr && (h->isPhotoView(page) || h->isOrthoView(page))) {
        menu.addSeparator();
        menu.addAction(QCoreApplication::translate("TabGroup", "Move to Other Tab Group"), this,
                       &TabGroup::onContextMove);
    }
}

void TabGroup::onContextMenuRequested(const QPoint& pos) {
    // The position is in the group's coordinates while tabAt expects the bar's. A click beside the
    // tabs gives -1 and opens no menu.
    const int index = tabBar()->tabAt(tabBar()->mapFrom(this, pos));
    auto* area = qobject_cast<ScanView*>(parentWidget());
    if (index < 0 || area == nullptr) {
        return;
    }
    // The clicked tab becomes current and its group active before the menu appears, so the entries
    // act on what the user sees.
    area->focusView(widget(index));
    QMenu menu;
    fillContextMenu(menu, index);
    menu.exec(mapToGlobal(pos));
}

void TabGroup::onContextCloseOtherTabs() {
    ScanViewHooks* h = ScanView::hooks();
    // Tabs can go away while the menu is open, so the remembered index is checked again.
    if (h == nullptr || contextTab < 0 || contextTab >= count()) {
        return;
    }
    // The kept page is held by pointer, because its index moves when tabs before it close.
    QWidget* kept = widget(contextTab);
    for (int i = count() - 1; i >= 0; --i) {
        // Only photo pages go. With Model, Ortho, A and B and the menu opened on B, just A is
        // closed.
        if (widget(i) != kept && h->isPhotoView(widget(i))) {
            closePage(i);
        }
    }
}

void TabGroup::onContextMove() {
    auto* area = qobject_cast<ScanView*>(parentWidget());
    if (area != nullptr && contextTab >= 0 && contextTab < count()) {
        area->moveTab(this, contextTab);
    }
}

void TabGroup::onTabCloseRequested(int index) {
    ScanViewHooks* h = ScanView::hooks();
    QWidget* page = widget(index);
    // Requests for any page that is neither photo nor ortho are ignored, so the model page stays.
    if (h != nullptr && page != nullptr && (h->isPhotoView(page) || h->isOrthoView(page))) {
        closePage(index);
    }
}

void TabGroup::onCurrentChanged(int) {
    if (auto* area = qobject_cast<ScanView*>(parentWidget())) {
        area->updateActions();
    }
}

void TabGroup::tabRemoved(int index) {
    QTabWidget::tabRemoved(index);
    // Reached when a tab is closed and also when it is moved away. The area is the context object
    // of the queued call, so the call is dropped if the area is destroyed first.
    if (auto* area = qobject_cast<ScanView*>(parentWidget())) {
        // Queued: the group may be the one emptied, and it is still inside its own removal.
        QMetaObject::invokeMethod(
            area, [area] { area->removeEmptyGroups(); }, Qt::QueuedConnection);
    }
}

void TabGroup::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QTabWidget::changeEvent(event);
}

// --- ScanView ---

ScanView::ScanView(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    auto* first = new TabGroup(this);
    // One group has to be active from the start, because currentView and the opening of new pages
    // go through activeGroup.
    first->active = true;
    addWidget(first);
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::workspaceLoaded, this,
                [this](Workspace*) { onWorkspaceModified(); });
        connect(scene, &Scene::workspaceModified, this,
                [this](Workspace*, int) { onWorkspaceModified(); });
        connect(scene, &Scene::chunkModified, this, &ScanView::onChunkModified);
        connect(scene, &Scene::frameModified, this, &ScanView::onFrameModified);
    }
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        connect(app, &QApplication::focusChanged, this, &ScanView::onFocusChanged);
    }
}

ScanView::~ScanView() {
    // The pages go after this destructor: their focus and document changes on the way must not
    // reach a half-destroyed area.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        disconnect(app, nullptr, this, nullptr);
    }
    if (Scene* scene = Scene::instance()) {
        disconnect(scene, nullptr, this, nullptr);
    }
}

// Gives null for an index out of range or a child that is not a tab group, which is why callers
// test the result.
TabGroup* ScanView::group(int index) const {
    return qobject_cast<TabGroup*>(widget(index));
}

int ScanView::groupCount() const {
    return count();
}

void ScanView::recreateModelView(int stereoMode) {
    // The model view is kept in the first group; new groups are added after it.
    if (TabGroup* first = group(0)) {
        first->recreateModelView(stereoMode);
    }
}

ModelView* ScanView::modelView() const {
    for (int i = 0; i < count(); ++i) {
        if (TabGroup* g = group(i); g && g->modelView()) {
            return g->modelView();
        }
    }
    return nullptr;
}

QWidget* ScanView::orthoView() const {
    for (int i = 0; i < count(); ++i) {
        if (TabGroup* g = group(i); g && g->orthoView()) {
            return g->orthoView();
        }
    }
    return nullptr;
}

QWidget* ScanView::findPhotoView(const std::shared_ptr<CameraBase>& camera) const {
    for (int i = 0; i < count(); ++i) {
        if (TabGroup* g = group(i)) {
            if (QWidget* v = g->findPhotoView(camera)) {
                return v;
            }
        }
    }
    return nullptr;
}

TabGroup* ScanView::activeGroup() const {
    for (int i = 0; i < count(); ++i) {
        if (TabGroup* g = group(i); g && g->active) {
            return g;
        }
    }
    return nullptr;
}

QWidget* ScanView::currentView() const {
    TabGroup* g = activeGroup();
    return g ? g->currentWidget() : nullptr;
}

void ScanView::setActiveGroup(TabGroup* target) {
    // Stopping here when the group is already active saves a refresh of the actions, and it ends
    // the round trip when a focus change caused by focusView calls back.
    if (target == nullptr || target->active) {
        return;
    }
    for (int i = 0; i < count(); ++i) {
        if (TabGroup* g = group(i)) {
            // The mark is cleared everywhere before the target gets it, so two groups are never
            // left active.
            g->active = false;
            g->update();
        }
    }
    target->active = true;
    target->update();
    updateActions();
}

void ScanView::focusView(QWidget* view) {
    for (int i = 0; view != nullptr && i < count(); ++i) {
        TabGroup* g = group(i);
        if (QWidget* page = g ? g->pageOf(view) : nullptr) {
            setActiveGroup(g);
            g->setCurrentWidget(page);
            page->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

QWidget* ScanView::showOrthoView() {
    // Every group is searched before one is created, so this path makes no second ortho page. The
    // result is null without an active group, without hooks, or when the hooks create nothing.
    QWidget* view = orthoView();
    if (view == nullptr) {
        TabGroup* g = activeGroup();
        if (g == nullptr) {
            return nullptr;
        }
        g->addOrthoView();
        view = orthoView();
        if (view == nullptr) {
            return nullptr;
        }
    }
    focusView(view);
    return view;
}

void ScanView::makeActive(const FrameComponent* data) {
    Scene* scene = Scene::instance();
    const auto workspace = scene ? scene->workspace() : nullptr;
    if (!workspace) {
        return;
    }
    // Null data, or a frame without a chunk, ends as a null chunk, and that is still passed to
    // setActiveChunk.
    const auto frame = data ? data->frame() : nullptr;
    const auto chunk = frame ? frame->chunk() : nullptr;
    // Showing a product is no edit: a chunk that already stands as the active one (a freshly
    // opened project names none, and its first chunk stands for it) is not set again.
    if (!chunk || workspace->activeChunkNoLoad() != chunk) {
        workspace->setActiveChunk(chunk);
    }
}

void ScanView::showInModelView(const FrameComponent* data, int displayMode) {
    makeActive(data);
    if (ModelView* v = modelView()) {
        // A negative mode leaves the display as it is; showInOrthoView passes -1 for this.
        if (displayMode >= 0) {
            v->setDisplayMode(displayMode);
        }
        focusView(v);
    }
}

void ScanView::showInOrthoView(const FrameComponent* data, int layer, bool mosaicWhenNew) {
    const auto frame = data ? data->frame() : nullptr;
    // Shapes and contours of a frame with neither product go to the model view, since
    // closeStaleOrthoTabs would not keep an ortho page for such a frame.
    if (mosaicWhenNew && frame && !frame->hasElevation() && !frame->hasOrthomosaic()) {
        showInModelView(data, -1);
        return;
    }
    makeActive(data);
    // Has to be read before showOrthoView, which may create the page.
    const bool existed = orthoView() != nullptr;
    QWidget* view = showOrthoView();
    ScanViewHooks* h = hooks();
    if (view == nullptr || h == nullptr) {
        return;
    }
    // The first showContours with no ortho page open asks for ShowMosaic and then ShowContours;
    // with a page open it asks for ShowContours alone.
    if (mosaicWhenNew && !existed) {
        h->showOrthoLayer(view, frame, ScanViewHooks::ShowMosaic);
    }
    h->showOrthoLayer(view, frame, ScanViewHooks::OrthoLayer(layer));
    // The layer switches are shown by the shared actions, which the view set when it became
    // current, perhaps before this.
    if (view == currentView()) {
        updateActions();
    }
}

void ScanView::showPointCloud(const FrameComponent* data) {
    showInModelView(data, ModelView::DisplayPoints);
}
void ScanView::showDenseCloud(const FrameComponent* data) {
    showInModelView(data, ModelView::DisplayDenseCloud);
}
void ScanView::showModel(const FrameComponent* data) {
    showInModelView(data, ModelView::DisplayModel);
}
void ScanView::showTiledModel(const FrameComponent* data) {
    showInModelView(data, ModelView::DisplayTiledModel);
}
void ScanView::showOrthomosaic(const FrameComponent* data) {
    showInOrthoView(data, ScanViewHooks::ShowMosaic, false);
}
void ScanView::showElevation(const FrameComponent* data) {
    showInOrthoView(data, ScanViewHooks::ShowElevation, false);
}
void ScanView::showShapes(const FrameComponent* data) {
    showInOrthoView(data, ScanViewHooks::ShowShapes, true);
}
void ScanView::showContours(const FrameComponent* data) {
    showInOrthoView(data, ScanViewHooks::ShowContours, true);
}

void ScanView::openPhoto(const std::shared_ptr<CameraBase>& camera) {
    // The search covers all groups, so a photo open in another group is brought forward and not
    // opened twice. The group's own openPhoto looks only at its own tabs.
    if (QWidget* shown = findPhotoView(camera)) {
        focusView(shown);
    } else if (TabGroup* g = activeGroup()) {
        g->openPhoto(camera);
    }
}

void ScanView::openPhotoInNewTab(const std::shared_ptr<CameraBase>& camera) {
    if (QWidget* shown = findPhotoView(camera)) {
        focusView(shown);
    } else if (TabGroup* g = activeGroup()) {
        g->openPhotoInNewTab(camera);
    }
}

void ScanView::closePhoto(const std::shared_ptr<CameraBase>& camera) {
    // A group emptied here stays in the splitter until the queued removeEmptyGroups runs, so the
    // indexes hold during the loop.
    for (int i = 0; i < count(); ++i) {
        if (TabGroup* g = group(i)) {
            g->closePhoto(camera);
        }
    }
}

void ScanView::moveTab(TabGroup* from, int index) {
    if (from == nullptr || index < 0 || index >= from->count()) {
        return;
    }
    // Takes the first group other than the source and makes a new one only if there is none, so
    // moving tabs never leads to more than two groups.
    TabGroup* target = nullptr;
    for (int i = 0; i < count() && target == nullptr; ++i) {
        if (group(i) != nullptr && group(i) != from) {
            target = group(i);
        }
    }
    if (target == nullptr) {
        if (from->count() == 1) {
            return;  // a lone tab has nowhere to go
        }
        target = new TabGroup(this);
        target->active = false;
        addWidget(target);
        // Side by side in halves: the new group comes up as wide as the old one.
        const int half = std::max(1, (orientation() == Qt::Horizontal ? width() : height()) / 2);
        setSizes({half, half});
    }
    QWidget* page = from->widget(index);
    // The text belongs to the tab and is lost with it, so it is read before the removal.
    const QString text = from->tabText(index);
    from->removeTab(index);
    target->setCurrentIndex(target->addTab(page, text));
    page->setFocus(Qt::OtherFocusReason);
    // The focus change activates the target when the window has the focus; explicitly too, so
    // that the move does not depend on it.
    setActiveGroup(target);
    // Called directly so that an emptied source disappears at once; the call queued by tabRemoved
    // then finds nothing left to do.
    removeEmptyGroups();
}

void ScanView::removeEmptyGroups() {
    // The last group stays even when it has no tabs, so there is always a place for new pages.
    for (int i = 0; i < count() && count() > 1; ++i) {
        TabGroup* g = group(i);
        if (g == nullptr || g->count() == 0) {
            QWidget* w = widget(i);
            // Losing its parent takes the group out of the splitter at once, so the count drops
            // and the index has to step back. The deletion itself waits, because the call may come
            // from one of the group's own slots, as in onContextMove.
            w->setParent(nullptr);
            w->deleteLater();
            --i;
        }
    }
    if (count() == 1) {
        // The removed group may have been the active one, so the one that remains takes over the
        // mark.
        setActiveGroup(group(0));
    }
}

void ScanView::closeStalePhotoTabs() {
    for (int i = 0; i < count(); ++i) {
        if (TabGroup* g = group(i)) {
            g->closeStalePhotoTabs();
        }
    }
}

void ScanView::closeStaleOrthoTabs() {
    for (int i = 0; i < count(); ++i) {
        if (TabGroup* g = group(i)) {
            g->closeStaleOrthoTabs();
        }
    }
}

// Refreshes at once while the hooks are missing or report no toolbar actions, and otherwise queues
// the work. The current view is then looked up when the queued call runs, not when it was
// requested. The call goes by name, so updateActionsImpl must stay known to Qt's meta-object
// system under exactly that name.
void ScanView::updateActions() {
    ScanViewHooks* h = hooks();
    if (h == nullptr || h->toolbarActionCount() == 0) {
        updateActionsImpl();
    } else {
        QMetaObject::invokeMethod(this, "updateActionsImpl", Qt::QueuedConnection);
    }
}

void ScanView::updateActionsImpl() {
    QWidget* current = currentView();
    // With no active group, or an empty one, the actions stay as they are.
    if (current == nullptr) {
        return;
    }
    // The previous model view gives its actions up before the new view takes them.
    for (int i = 0; i < count(); ++i) {
        if (TabGroup* g = group(i)) {
            if (ModelView* v = g->modelView(); v && v != current) {
                v->releaseActions();
            }
        }
    }
    if (ScanViewHooks* h = hooks()) {
        h->refreshActions(current);
    }
}

void ScanView::onFocusChanged(QWidget*, QWidget* now) {
    // Climbs from the focused widget to the group that holds it. The parent test skips groups that
    // belong to another area. When the focus leaves the application, the new widget is null and
    // the active group stays.
    for (QWidget* w = now; w != nullptr; w = w->parentWidget()) {
        if (auto* g = qobject_cast<TabGroup*>(w); g && g->parentWidget() == this) {
            setActiveGroup(g);
            return;
        }
    }
}

// Serves both a newly loaded and a modified workspace; pages of the earlier workspace fail the
// chunk test and are closed.
void ScanView::onWorkspaceModified() {
    closeStalePhotoTabs();
    closeStaleOrthoTabs();
}

void ScanView::onChunkModified(Chunk*, int code) {
    // The code is a set of bits, so both checks can run: 68 is 64 + 4 and closes stale photo and
    // stale ortho tabs, while 4 concerns the photo tabs only.
    if (code & kCamerasChanged) {
        closeStalePhotoTabs();
    }
    if (code & (kCurrentFrameChanged | kFramesChanged)) {
        closeStaleOrthoTabs();
    }
}

void ScanView::onFrameModified(Frame*, int code) {
    // A change of either product only starts the check; an ortho page whose frame still has one of
    // them survives it.
    if (code & (kElevationChanged | kOrthomosaicChanged)) {
        closeStaleOrthoTabs();
    }
}

}  // namespace orb
