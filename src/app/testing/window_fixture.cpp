/*
 * Drives a real main window through simulated mouse clicks and fills chunks with minimal data.
 * SetUp builds scene, workspace, window and dialog interface in that order, and TearDown takes the
 * window side down before the scene, because the scene instance and the message box handler are
 * process-wide and point into the fixture. A box raised through that handler gets a scripted
 * answer, and its text waits until takeBoxes or expectNoMessage collects it. Helpers that click
 * drain the event loop afterwards, so a test can check the result at once.
 */
#include "app/testing/window_fixture.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QToolBar>
#include <QTreeView>

#include "app/file_dialogs.h"
#include "app/interface_mode.h"
#include "app/main_actions.h"
#include "app/main_window.h"
#include "app/registrations.h"
#include "camera/calibration.h"
#include "dem/contours.h"
#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/region.h"
#include "document/model/sensor.h"
#include "gui/models/scene.h"
#include "gui/models/workspace_model.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"
#include "settings/testing/scratch_settings.h"
#include "tiled/tiled_model.h"

namespace orb::testing {

void clickToolbar(QToolBar& bar, QAction* action) {
    ASSERT_NE(action, nullptr);
    QWidget* button = bar.widgetForAction(action);
    ASSERT_NE(button, nullptr) << action->text().toStdString();
    // Qt ignores a click on a disabled button, which would otherwise pass unnoticed.
    ASSERT_TRUE(action->isEnabled()) << action->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    drainEvents();
}

QMessageBox::StandardButton ScriptedBoxes::operator()(QMessageBox::Icon icon, QWidget*,
                                                      const QString& title, const QString& text,
                                                      QMessageBox::StandardButtons,
                                                      QMessageBox::StandardButton) {
    asked.push_back({icon, title, text});
    // With answers {Yes, No}, three boxes get Yes, No and Cancel; the box is recorded above in
    // each case.
    if (answers.empty()) {
        return QMessageBox::Cancel;
    }
    const QMessageBox::StandardButton a = answers.front();
    answers.erase(answers.begin());
    return a;
}

QModelIndex firstRowOfKind(QTreeView& tree, int kind) {
    tree.expandAll();
    const QAbstractItemModel& model = *tree.model();
    // A growing queue that starts at the invalid root index, whose children are the top-level
    // rows.
    std::vector<QModelIndex> open{QModelIndex()};
    for (std::size_t next = 0; next < open.size(); ++next) {
        // A copy, since push_back below can move the vector's storage and would leave a reference
        // dangling.
        const QModelIndex parent = open[next];
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex i = model.index(r, 0, parent);
            if (ItemModelWorkspace::itemFromIndex(i)->type == kind) {
                return i;
            }
            open.push_back(i);
        }
    }
    return {};
}

void fillAlignedChunk(const std::shared_ptr<Chunk>& chunk, bool referenced, bool model) {
    auto sensor = chunk->addSensor();
    sensor->setSize(100, 100, 0);
    Calibration c;
    c.type = Calibration::frame;
    c.width = 100;
    c.height = 100;
    c.f = 100;
    sensor->setCalibration(c, 0);
    for (int i = 0; i < 2; ++i) {
        const std::shared_ptr<CameraBase> camera = chunk->addCamera();
        camera->setSensor(sensor);
        Matrix4x4 pose = Matrix4x4::identity();
        // The cameras stand one unit apart along x. With f = 100, the point at depth 10 shifts by
        // 100 * 1 / 10 = 10 pixels between their images, well inside the 100 pixel frame.
        pose(0, 3) = i;
        camera->setTransform(pose);
    }
    std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    PointCloud::Point p;
    p.coord[2] = 10;
    p.coord[3] = 1;
    p.flags = PointCloud::Point::kValid;
    points->elements.push_back(p);
    cloud->setPoints(points);
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(1);
    cloud->setTracks(tracks);
    frame->setPointCloud(cloud);
    if (referenced) {
        ChunkTransform t;
        t.setMatrix(Matrix4x4::identity());
        chunk->setTransform(t);
    }
    if (model) {
        auto mesh = std::make_shared<Mesh>();
        mesh->vertices.resize(3);
        mesh->vertices[1].position = {1, 0, 10};
        mesh->vertices[2].position = {0, 1, 10};
        mesh->vertices[0].position = {0, 0, 10};
        mesh->faces.resize(1);
        mesh->faces[0].v = {0, 1, 2};
        auto m = std::make_shared<MeshModel>();
        m->setMesh(mesh);
        frame->setModel(m);
    }
}

void fillEveryProduct(const std::shared_ptr<Chunk>& chunk) {
    // Runs first: cameraAt(0) and currentFrame() below fetch what it adds.
    fillAlignedChunk(chunk, true, true);
    const std::shared_ptr<CameraGroup> group = chunk->addCameraGroup();
    group->setType(CameraGroup::Station);
    chunk->cameraAt(0)->setGroup(group);
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    frame->setDenseCloud(std::make_shared<DenseCloud>());
    frame->setTiledModel(std::make_shared<TiledModel>());
    frame->setElevation(std::make_shared<Elevation>());
    frame->setOrthomosaic(std::make_shared<Orthomosaic>());
    frame->setContours(std::make_shared<Contours>());
    auto shapes = std::make_shared<Shapes>();
    shapes->addGroup()->setLabel("roads");
    frame->setShapes(shapes);
}

void WindowFixture::SetUp() {
    // The standard paths in Qt's test mode, and the names the window's settings go under.
    QStandardPaths::setTestModeEnabled(true);
    ensureApplication();
    // QSettings() in useScratchSettings picks its store by these two names, so they are set before
    // it is called.
    QCoreApplication::setOrganizationName("orbisculp-test");
    QCoreApplication::setApplicationName("window-commands-test");
    registerProcessingLibraries();
    useScratchSettings();
    setProjectFolder(QString());
    scene = std::make_unique<Scene>();
    Scene::setInstance(scene.get());
    (void)installMessageBoxes(
        [this](QMessageBox::Icon i, QWidget* p, const QString& t, const QString& x,
               QMessageBox::StandardButtons b,
               QMessageBox::StandardButton d) { return boxes(i, p, t, x, b, d); });
    // The workspace and the box handler are in place before the window is built, so a box raised
    // through the handler during construction is already scripted and cannot block the run.
    scene->setWorkspace(std::make_shared<Workspace>());
    window = std::make_unique<MainWindow>();
    plugged = std::make_unique<WindowInterface>(*window);
    window->resize(1000, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    drainEvents();
}

void WindowFixture::TearDown() {
    // googletest calls TearDown even after a fatal failure in SetUp, so the window may not exist
    // here.
    if (window) {
        window->setDocumentModified(false);
    }
    // Built on a reference to the window, so it goes first.
    plugged.reset();
    window.reset();
    drainEvents();
    (void)installMessageBoxes({});
    Scene::setInstance(nullptr);
    scene.reset();
}

std::shared_ptr<Workspace> WindowFixture::document() const {
    return scene->workspace();
}

namespace {

// Clicks `menu` open in the bar, or in the menu it is a submenu of, as a person does.
void openMenu(QWidget& in, const QRect& where, QMenu& menu) {
    QTest::mouseClick(&in, Qt::LeftButton, {}, where.center());
    // qWaitFor runs the event loop while it polls, for five seconds by default, so the popup gets
    // its turn to appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }))
        << menu.objectName().toStdString();
}

// Clicks the open menu's entry with that text; where `offered`, it must be enabled.
void clickEntry(QMenu& menu, const QString& entryText, bool offered) {
    QAction* entry = nullptr;
    for (QAction* a : menu.actions()) {
        // Exact comparison, including any & that marks a mnemonic; with two entries of the same
        // text the last one wins.
        if (a->text() == entryText) {
            entry = a;
        }
    }
    ASSERT_NE(entry, nullptr) << entryText.toStdString();
    if (offered) {
        ASSERT_TRUE(entry->isEnabled()) << entryText.toStdString() << " is greyed out";
    }
    // A greyed entry can reach this line when `offered` is false; the click then triggers nothing.
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(entry).center());
    drainEvents();
}

}  // namespace

void WindowFixture::clickMenu(const char* menuName, const QString& entryText) {
    QMenu* menu = mainActions().menu(menuName);
    ASSERT_NE(menu, nullptr);
    QMenuBar* bar = window->menuBar();
    // An ASSERT inside openMenu leaves only openMenu; this macro stops the caller too, so that no
    // entry of a closed menu is clicked.
    ASSERT_NO_FATAL_FAILURE(openMenu(*bar, bar->actionGeometry(menu->menuAction()), *menu));
    clickEntry(*menu, entryText, false);
}

void WindowFixture::clickMenu(const char* menuName, const char* submenuName,
                              const QString& entryText) {
    QMenu* menu = mainActions().menu(menuName);
    QMenu* sub = mainActions().menu(submenuName);
    ASSERT_NE(menu, nullptr) << menuName;
    ASSERT_NE(sub, nullptr) << submenuName;
    QMenuBar* bar = window->menuBar();
    ASSERT_NO_FATAL_FAILURE(openMenu(*bar, bar->actionGeometry(menu->menuAction()), *menu));
    // The submenu's entry is clicked inside the parent menu, so the parent has to be open first.
    ASSERT_NO_FATAL_FAILURE(openMenu(*menu, menu->actionGeometry(sub->menuAction()), *sub));
    clickEntry(*sub, entryText, true);
}

std::shared_ptr<Chunk> WindowFixture::settled() {
    const std::shared_ptr<Chunk> chunk = document()->chunkAt(0);
    // Needs a chunk in the document. Activated before unmodified(), so that a change announced by
    // the activation is cleared as well.
    document()->setActiveChunk(chunk);
    unmodified();
    window->onUpdateUI();
    return chunk;
}

void WindowFixture::unmodified() {
    // Drained first: a change notice still queued could set the flag again after it was cleared.
    drainEvents();
    window->setDocumentModified(false);
}

std::vector<std::string> WindowFixture::takeBoxes() {
    std::vector<std::string> texts;
    for (const AskedBox& box : boxes.asked) {
        texts.push_back(box.text.toStdString());
    }
    // Only the record is emptied; answers not yet used stay queued for later boxes.
    boxes.asked.clear();
    return texts;
}

void WindowFixture::expectNoMessage() {
    for (const std::string& text : takeBoxes()) {
        ADD_FAILURE() << "a message came: " << text;
    }
}

}  // namespace orb::testing
