// The main window as a person uses it, on an X display of its own (Xvfb, Mesa): a saved project
// opened shows its chunk in the workspace tree and its model in the 3D view at the pixels the
// view projects it to; File > Save As through the menus with a scripted file dialog; "maybe
// save" on close answered by a test double; the archive question wherever an archive would drop
// data; Save Chunks refused over the open project; the recent-file list; Edit > Crop Selection,
// Undo and Redo seen in the 3D view on a dense cloud and a model.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/error_display.h"
#include "app/file_dialogs.h"
#include "app/interface_mode.h"
#include "app/interpreter_runner.h"
#include "app/job_runners.h"
#include "app/main_actions.h"
#include "app/main_window.h"
#include "app/missing_images.h"
#include "app/py_handler_windowed.h"
#include "app/registrations.h"
#include "app/view_helpers.h"
#include "app/window_command_choosers.h"
#include "app/window_dialog_shell.h"
#include "camera/calibration.h"
#include "commands/framework/abstract_command.h"
#include "commands/framework/command_rows.h"
#include "commands/framework/command_types.h"
#include "commands/import/mesh_metrics_dialog.h"
#include "commands/processing/command_choosers.h"
#include "commands/processing/photo_relocation.h"
#include "commands/processing/save_project_command.h"
#include "dem/contours.h"
#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "dialogs/import/magic_wand_dialog.h"
#include "dialogs/processing/close_holes_dialog.h"
#include "dialogs/processing/processing_dialogs.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/about_dialog.h"
#include "dialogs/reference/check_updates_dialog.h"
#include "dialogs/reference/reference_command_dialogs.h"
#include "dialogs/settings/dialog_shell.h"
#include "dialogs/settings/settings_dialogs.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/region.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/model_view/model_view.h"
#include "gui/model_view/scan_view.h"
#include "gui/model_view/testing/view_test_support.h"
#include "gui/models/photos_model.h"
#include "gui/models/scene.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/console_pane.h"
#include "gui/panes/console_widget.h"
#include "gui/panes/photos_pane.h"
#include "gui/panes/reference_pane.h"
#include "gui/panes/timeline_pane.h"
#include "gui/panes/workspace_action_sets.h"
#include "gui/panes/workspace_hooks.h"
#include "gui/panes/workspace_pane.h"
#include "gui/panes/workspace_tree.h"
#include "gui/photo_view/ortho_view.h"
#include "gui/photo_view/photo_view.h"
#include "ortho/orthomosaic.h"
#include "project/loading/orz_workspace_document.h"
#include "project/loading/workspace.h"
#include "scripting/host/py_interpreter.h"
#include "scripting/host/testing/host_session.h"
#include "scripting/module/py_action.h"
#include "scripting/module/py_handler.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace main_window_test {

// Brings the tab to the front of its group in the view area, as a click on it does, and runs the
// events: the window's toolbar and shared actions follow after the current event.
void showTab(MainWindow& window, QWidget* page) {
    for (int g = 0; g < window.viewArea()->groupCount(); ++g) {
        if (QTabWidget* group = window.viewArea()->group(g); group->indexOf(page) >= 0) {
            group->setCurrentWidget(page);
        }
    }
    orb::testing::drainEvents();
}
void showTab(MainWindow& window, int indexInFirstGroup) {
    showTab(window, window.viewArea()->group(0)->widget(indexInFirstGroup));
}

// The answers of the save and open dialogs, and what they were asked.
struct ScriptedDialogs : FileDialogBackend {
    QString answer;        // the path chosen; null cancels
    QString answerFilter;  // the filter finally selected; empty keeps the proposed one
    QStringList folders;   // the start paths the dialogs were given
    QStringList filters;   // the filter lists offered
    int shown = 0;
    QString getSaveFileName(QWidget*, const QString&, const QString& folder, const QString& filter,
                            QString* selected, QFileDialog::Options) override {
        ++shown;
        folders << folder;
        filters << filter;
        if (!answerFilter.isEmpty()) {
            *selected = answerFilter;
        }
        return answer;
    }
    QString getOpenFileName(QWidget*, const QString&, const QString& folder, const QString&,
                            QString*, QFileDialog::Options) override {
        ++shown;
        folders << folder;
        return answer;
    }
};

// The message boxes: answers in order (then Cancel), and the texts asked.
struct ScriptedBoxes {
    std::vector<QMessageBox::StandardButton> answers;
    QStringList texts;
    QMessageBox::StandardButton operator()(QMessageBox::Icon, QWidget*, const QString&,
                                           const QString& text, QMessageBox::StandardButtons,
                                           QMessageBox::StandardButton) {
        texts << text;
        if (answers.empty()) {
            return QMessageBox::Cancel;
        }
        const QMessageBox::StandardButton a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

const QString kMaybeSave =
    QStringLiteral("The document has been modified.\nDo you want to save your changes?");
const QString kArchiveQuestion = QStringLiteral(
    "Archive format doesn't support tiled models, elevation models and "
    "orthomosaics. This data will be lost. Continue?");
const QString kProjectFilter = QStringLiteral("Orbisculp Project (*.orx)");
const QString kArchiveFilter = QStringLiteral("Orbisculp Archive (*.orz)");

// Half the height of the band model.
constexpr double kBand = 0.25;

// A band [-1, 1] x [-kBand, kBand] at z = 0 facing +z.
std::shared_ptr<MeshModel> band() {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize(4);
    mesh->vertices[0].position = {-1, -kBand, 0};
    mesh->vertices[1].position = {1, -kBand, 0};
    mesh->vertices[2].position = {1, kBand, 0};
    mesh->vertices[3].position = {-1, kBand, 0};
    mesh->faces.resize(2);
    mesh->faces[0].v = {0, 1, 2};
    mesh->faces[1].v = {0, 2, 3};
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    model->setColor(0xff0000ffu);
    return model;
}

// The model view's default background, grey 128.
bool isBackground(QRgb c) {
    return std::abs(qRed(c) - 128) <= 3 && std::abs(qGreen(c) - 128) <= 3 &&
           std::abs(qBlue(c) - 128) <= 3;
}

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!orb::testing::ensureViewApplication()) {
            GTEST_SKIP() << orb::testing::displayReason();
        }
        registerProcessingLibraries();
        orb::testing::useScratchSettings();
        setProjectFolder(QString());
        scene = std::make_unique<Scene>();
        Scene::setInstance(scene.get());
        dialogs = std::make_shared<ScriptedDialogs>();
        (void)installFileDialogBackend(dialogs);
        (void)installMessageBoxes(
            [this](QMessageBox::Icon i, QWidget* p, const QString& t, const QString& x,
                   QMessageBox::StandardButtons b,
                   QMessageBox::StandardButton d) { return boxes(i, p, t, x, b, d); });
        scene->setWorkspace(std::make_shared<Workspace>());
        window = std::make_unique<MainWindow>();
        window->resize(1000, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        orb::testing::drainEvents();
    }
    void TearDown() override {
        if (window) {
            window->setDocumentModified(false);
        }
        window.reset();
        orb::testing::drainEvents();
        (void)installMessageBoxes({});
        (void)installFileDialogBackend(nullptr);
        Scene::setInstance(nullptr);
        scene.reset();
    }

    std::shared_ptr<Workspace> document() const { return scene->workspace(); }

    // A project on disk with `chunks` chunks, the first holding the band.
    std::string writeProject(const std::string& name, int chunks) {
        auto w = std::make_shared<Workspace>();
        for (int i = 0; i < chunks; ++i) {
            const std::shared_ptr<Chunk> chunk = w->addChunk();
            std::shared_ptr<Frame> frame = chunk->currentFrame();
            if (!frame) {
                frame = chunk->addFrame();
            }
            if (i == 0) {
                frame->setModel(band());
            }
        }
        const std::string path = dir / name;
        CommandSaveProject save(path, "", {});
        EXPECT_TRUE(save.executeDocument(w)) << path;
        orb::testing::drainEvents();
        return path;
    }

    // Opens a top-level menu of the menu bar and clicks its entry with that text.
    void clickMenu(const char* menuName, const QString& entryText) {
        QMenu* menu = mainActions().menu(menuName);
        ASSERT_NE(menu, nullptr);
        QMenuBar* bar = window->menuBar();
        const QRect at = bar->actionGeometry(menu->menuAction());
        QTest::mouseClick(bar, Qt::LeftButton, {}, at.center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
        QAction* entry = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() == entryText) {
                entry = a;
            }
        }
        ASSERT_NE(entry, nullptr) << entryText.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        orb::testing::drainEvents();
    }

    ScratchDirectory dir;
    std::unique_ptr<Scene> scene;
    std::shared_ptr<ScriptedDialogs> dialogs;
    ScriptedBoxes boxes;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, OpenedProjectShowsItsChunkInTheTreeAndItsModelInTheView) {
    const std::string path = writeProject("scene.orx", 1);
    ASSERT_TRUE(window->openProject(QString::fromStdString(path)));
    orb::testing::drainEvents();
    EXPECT_EQ(window->currentFile(), QString::fromStdString(path));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("scene.orx[*]"));
    EXPECT_FALSE(window->documentModified());

    const QImage image = window->grab().toImage();
    // The view fits the model, a band of half-height kBand, into its width: the band's
    // silhouette lies where the viewpoint projects it, background above and below.
    ModelView* view = window->modelView();
    const QRect area(view->mapTo(window.get(), QPoint(0, 0)), view->size());
    ASSERT_TRUE(image.rect().contains(area)) << area.width() << "x" << area.height();
    const double halfHeight = kBand / view->viewpoint().mag;  // pixels
    ASSERT_LT(halfHeight + 20, area.height() / 2.0) << "the band must leave background rows";
    const QPoint centre = area.center();
    struct Probe {
        double dy;  // pixels from the centre, in units of the band's projected half-height
        bool model;
    };
    for (const Probe p : {Probe{0, true}, Probe{0.8, true}, Probe{-0.8, true}, Probe{1.2, false},
                          Probe{-1.2, false}}) {
        const QPoint at(centre.x() + 150, centre.y() + int(p.dy * halfHeight));
        EXPECT_EQ(!isBackground(image.pixel(at)), p.model)
            << p.dy << ": " << std::hex << image.pixel(at);
    }
    // The tree lists the chunk: its row is drawn (text pixels darker than the background).
    QTreeView* tree = window->workspacePane()->tree();
    const QModelIndex root = tree->model()->index(0, 0);
    ASSERT_TRUE(root.isValid());
    ASSERT_GE(tree->model()->rowCount(root), 1);
    const QModelIndex chunk = tree->model()->index(0, 0, root);
    EXPECT_TRUE(tree->model()->data(chunk).toString().startsWith(QStringLiteral("Chunk")))
        << tree->model()->data(chunk).toString().toStdString();
    tree->expandAll();
    const QImage treeImage = window->grab().toImage();
    const QRect row(tree->viewport()->mapTo(window.get(), tree->visualRect(chunk).topLeft()),
                    tree->visualRect(chunk).size());
    ASSERT_FALSE(row.isEmpty());
    int dark = 0;
    for (int y = row.top(); y <= row.bottom(); ++y) {
        for (int x = row.left(); x <= row.right(); ++x) {
            dark += qGray(treeImage.pixel(x, y)) < 100 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 10);
}

TEST_F(MainWindowTest, SaveAsFromTheFileMenuWritesTheProjectAndTitlesTheWindow) {
    (void)document()->addChunk();
    orb::testing::drainEvents();
    EXPECT_TRUE(window->documentModified());
    const QString path = QString::fromStdString(dir / "saved.orx");
    dialogs->answer = path;
    clickMenu("menuFile", QStringLiteral("Save &As..."));
    ASSERT_EQ(dialogs->shown, 1);
    EXPECT_TRUE(dialogs->filters.front().startsWith(kProjectFilter + ";;" + kArchiveFilter));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(window->currentFile(), path);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("saved.orx[*]"));
    EXPECT_FALSE(window->documentModified());
    EXPECT_EQ(QSettings().value("recentFileList").toStringList(), QStringList{path});
    EXPECT_EQ(QSettings().value("main/project_format").toString(), kProjectFilter);
    // The recent entry is shown in the File menu; the next save dialog proposes the same name
    // in the folder just used.
    EXPECT_TRUE(mainActions().recentFileActions[0]->isVisible());
    EXPECT_EQ(mainActions().recentFileActions[0]->text(), QStringLiteral("&1 saved.orx"));
    EXPECT_FALSE(mainActions().recentFileActions[1]->isVisible());
    dialogs->answer = QString();
    EXPECT_FALSE(window->onFileSaveAs());
    EXPECT_EQ(dialogs->folders.back(), QFileInfo(path).absolutePath() + "/saved.orx");
}

TEST_F(MainWindowTest, TheSaveShortcutOfANewDocumentAsksForAFile) {
    (void)document()->addChunk();
    orb::testing::drainEvents();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    dialogs->answer = QString::fromStdString(dir / "keyed.orx");
    QTest::keySequence(window.get(), QKeySequence(QKeySequence::Save));
    orb::testing::drainEvents();
    EXPECT_EQ(dialogs->shown, 1);
    EXPECT_TRUE(QFileInfo::exists(dialogs->answer));
    EXPECT_EQ(window->currentFile(), dialogs->answer);
}

TEST_F(MainWindowTest, CloseAsksMaybeSaveAndOnlyDiscardOrASaveLetsItClose) {
    struct Case {
        const char* named;
        std::vector<QMessageBox::StandardButton> answers;
        QString dialogAnswer;  // for Save: the Save As dialog's answer (null cancels)
        bool closes;
    };
    const Case cases[] = {
        {"cancel", {QMessageBox::Cancel}, {}, false},
        {"save, dialog cancelled", {QMessageBox::Save}, {}, false},
        {"save", {QMessageBox::Save}, QString::fromStdString(dir / "closing.orx"), true},
        {"discard", {QMessageBox::Discard}, {}, true},
    };
    for (const Case& c : cases) {
        if (!window->isVisible()) {
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        (void)document()->addChunk();
        orb::testing::drainEvents();
        ASSERT_TRUE(window->documentModified()) << c.named;
        boxes.answers = c.answers;
        boxes.texts.clear();
        dialogs->answer = c.dialogAnswer;
        clickMenu("menuFile", QStringLiteral("E&xit"));
        EXPECT_EQ(boxes.texts, QStringList{kMaybeSave}) << c.named;
        EXPECT_EQ(window->isVisible(), !c.closes) << c.named;
        if (!c.dialogAnswer.isEmpty()) {
            EXPECT_TRUE(QFileInfo::exists(c.dialogAnswer)) << c.named;
        }
    }
    // Unmodified, nothing is asked.
    window->show();
    window->setDocumentModified(false);
    boxes.texts.clear();
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(MainWindowTest, AnArchiveThatWouldDropDataIsWrittenOnlyAfterYes) {
    // A chunk with a DEM: what the archive form cannot keep.
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    frame->setElevation(std::make_shared<Elevation>());
    orb::testing::drainEvents();
    struct Case {
        const char* named;
        QString filter;  // selected in the dialog
        const char* file;
        bool asked;
    };
    const Case cases[] = {
        {"archive filter, archive name", kArchiveFilter, "a.orz", true},
        {"project filter, archive name typed", kProjectFilter, "b.orz", true},
        {"archive filter, project name typed", kArchiveFilter, "c.orx", false},
        {"project filter, project name", kProjectFilter, "d.orx", false},
    };
    for (const Case& c : cases) {
        boxes.texts.clear();
        boxes.answers = {QMessageBox::No};
        dialogs->answer = QString::fromStdString(dir / c.file);
        dialogs->answerFilter = c.filter;
        const QString before = QSettings().value("main/project_format").toString();
        const bool saved = window->onFileSaveAs();
        EXPECT_EQ(boxes.texts.contains(kArchiveQuestion), c.asked) << c.named;
        if (c.asked) {
            EXPECT_FALSE(saved) << c.named;
            EXPECT_FALSE(QFileInfo::exists(dialogs->answer)) << c.named;
            EXPECT_EQ(QSettings().value("main/project_format").toString(), before) << c.named;
        }
    }
}

// Yes to the archive question: the archive is written without what it has no place for, the
// log saying so, and the window is bound to it (a new document, as here, stays in memory with
// its product; an opened project is read back from the archive). What
// no question asked about is not lost: the save is refused, saying why. Yes to an older
// version's question agrees to lose what that version cannot hold.
TEST_F(MainWindowTest, AnArchiveLeavesOutOnlyWhatTheUserAgreedToLose) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    chunk->setLabel("Survey");
    std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    frame->setElevation(std::make_shared<Elevation>());
    orb::testing::drainEvents();
    boxes.texts.clear();
    boxes.answers = {QMessageBox::Yes};
    dialogs->answer = QString::fromStdString(dir / "agreed.orz");
    dialogs->answerFilter = kArchiveFilter;
    {
        orb::testing::LogCapture log;
        ASSERT_TRUE(window->onFileSaveAs());
        EXPECT_NE(log.out().find("saving project: archives (.orz) have no place for elevation "
                                 "models (chunk \"Survey\" holds one): left out"),
                  std::string::npos)
            << log.out();
    }
    EXPECT_EQ(boxes.texts, QStringList{kArchiveQuestion});
    EXPECT_TRUE(QFileInfo::exists(dialogs->answer));
    EXPECT_EQ(window->currentFile(), dialogs->answer);
    auto written = std::make_shared<Workspace>();
    loadZippedProject(*written, dir / "agreed.orz", ProgressCallback());
    ASSERT_EQ(written->chunks().size(), 1u);
    EXPECT_EQ(written->chunks().front()->label(), "Survey");
    EXPECT_FALSE(written->chunks().front()->hasElevation());

    // Contours alone raise no question: the archive refuses them rather than drop them.
    frame->removeElevation();
    frame->setContours(std::make_shared<Contours>());
    orb::testing::drainEvents();
    boxes.texts.clear();
    boxes.answers = {};
    dialogs->answer = QString::fromStdString(dir / "refused.orz");
    orb::testing::LogCapture said;  // what the console shows of the command's failure
    EXPECT_FALSE(window->onFileSaveAs());
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
    EXPECT_EQ(said.err(),
              "Can't save project: archives (.orz) have no place for contours (chunk \"Survey\" "
              "holds some): save the project as .orx\n");
    EXPECT_FALSE(QFileInfo::exists(dialogs->answer));

    // An older version: Yes to its question agrees to lose what that version has no place for.
    frame->removeContours();
    frame->setShapes(std::make_shared<Shapes>());
    orb::testing::drainEvents();
    boxes.answers = {QMessageBox::Yes};
    dialogs->answer = QString::fromStdString(dir / "older.orz");
    dialogs->answerFilter = QStringLiteral("Orbisculp 1.1.0 Project (*.orz)");
    said.clear();
    EXPECT_TRUE(window->onFileSaveAs());
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts.front().startsWith("You are going to save project in compatibility"));
    EXPECT_NE(said.out().find("saving project: version 1.1.0 has no place for shapes (chunk "
                              "\"Survey\" holds some): left out"),
              std::string::npos)
        << said.out();
    EXPECT_TRUE(QFileInfo::exists(dialogs->answer));
}

TEST_F(MainWindowTest, PlainSaveOfALoadedArchiveAsksBeforeDroppingData) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    (void)chunk;
    dialogs->answer = QString::fromStdString(dir / "plain.orz");
    dialogs->answerFilter = kArchiveFilter;
    ASSERT_TRUE(window->onFileSaveAs());  // nothing to lose yet: no question
    EXPECT_TRUE(boxes.texts.isEmpty());
    ASSERT_EQ(window->currentFile(), dialogs->answer);
    const std::shared_ptr<Chunk> loaded = document()->chunks().front();
    std::shared_ptr<Frame> frame =
        loaded->currentFrame() ? loaded->currentFrame() : loaded->addFrame();
    frame->setElevation(std::make_shared<Elevation>());
    orb::testing::drainEvents();
    const auto written = std::filesystem::last_write_time(dialogs->answer.toStdString());
    boxes.answers = {QMessageBox::No};
    EXPECT_FALSE(window->onFileSave());
    EXPECT_EQ(boxes.texts, QStringList{kArchiveQuestion});
    EXPECT_EQ(std::filesystem::last_write_time(dialogs->answer.toStdString()), written);
}

TEST_F(MainWindowTest, SaveChunksOverTheOpenProjectIsRefusedAndElsewhereWritesThem) {
    const std::string path = writeProject("two.orx", 2);
    ASSERT_TRUE(window->openProject(QString::fromStdString(path)));
    orb::testing::drainEvents();
    const std::shared_ptr<Workspace> w = document();
    ASSERT_EQ(w->chunkCount(), 2u);
    w->chunks().back()->setSelected(true);
    ASSERT_EQ(w->selectedChunkKeys().size(), 1u);
    const auto written = std::filesystem::last_write_time(path);
    dialogs->answer = QString::fromStdString(path);
    window->onFileSaveSelection();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts.front().startsWith("Can't save the selected chunks over the open"));
    EXPECT_EQ(std::filesystem::last_write_time(path), written);
    // Reopened, the project still holds both chunks.
    ASSERT_TRUE(window->openProject(QString::fromStdString(path)));
    EXPECT_EQ(document()->chunkCount(), 2u);
    // Elsewhere: a separate project of the selected chunk; the window keeps its file.
    document()->chunks().back()->setSelected(true);
    dialogs->answer = QString::fromStdString(dir / "part.orx");
    window->onFileSaveSelection();
    EXPECT_TRUE(QFileInfo::exists(dialogs->answer));
    EXPECT_EQ(window->currentFile(), QString::fromStdString(path));
}

TEST_F(MainWindowTest, AFailedOpenLeavesAnEmptyUntitledDocument) {
    const std::string path = writeProject("good.orx", 1);
    ASSERT_TRUE(window->openProject(QString::fromStdString(path)));
    const std::string broken = dir / "broken.orx";
    {
        std::FILE* f = std::fopen(broken.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("<not a project", f);
        std::fclose(f);
    }
    EXPECT_FALSE(window->openProject(QString::fromStdString(broken)));
    orb::testing::drainEvents();
    EXPECT_EQ(document()->chunkCount(), 0u);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled[*]"));
    EXPECT_EQ(QSettings().value("recentFileList").toStringList(),
              QStringList{QString::fromStdString(path)});
}

TEST_F(MainWindowTest, ActionsWithoutASlotAreOffAndEveryEntryHasItsTitle) {
    int checked = 0;
    for (QAction* a : mainActions().actions()) {
        EXPECT_FALSE(a->text().isEmpty()) << a->objectName().toStdString();
        ++checked;
    }
    EXPECT_EQ(checked, 186);
    EXPECT_EQ(mainActions().action("actionHelpAbout")->text(),
              QStringLiteral("About Orbisculp..."));
    // Help > About opens the about box with the program's version, modal over the window.
    QAction* about = mainActions().action("actionHelpAbout");
    ASSERT_TRUE(about->isEnabled());
    QString shownVersion;
    testing::onNextModal([&shownVersion](QDialog& box) {
        EXPECT_EQ(box.objectName(), QStringLiteral("aboutDialog"));
        for (QLabel* label : box.findChildren<QLabel*>()) {
            if (label->text().contains(QStringLiteral("Version "))) {
                shownVersion = label->text();
            }
        }
        box.reject();
    });
    about->trigger();
    EXPECT_TRUE(shownVersion.contains(AboutDialog::versionText(AboutDialog::Program::Orbisculp)))
        << shownVersion.toStdString();
    EXPECT_TRUE(mainActions().action("actionFileSaveAs")->isEnabled());
    EXPECT_TRUE(mainActions().action("actionModelResetView")->isEnabled());
    QStringList titles;
    for (QAction* m : window->menuBar()->actions()) {
        titles << m->text();
    }
    EXPECT_EQ(titles,
              (QStringList{"&File", "&Edit", "&View", "&Workflow", "&Tools", "&Photo", "&Help"}));
    // No recent files: the entries and their separator are hidden.
    EXPECT_FALSE(mainActions().recentFilesSeparator->isVisible());
    // The panes at their first-start places, the Timeline hidden.
    EXPECT_EQ(window->dockWidgetArea(window->workspacePane()), Qt::LeftDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(window->photosPane()), Qt::BottomDockWidgetArea);
    EXPECT_FALSE(window->timelinePane()->isVisible());
}

TEST_F(MainWindowTest, AddScaleBarNeedsExactlyTwoCamerasOrTwoMarkers) {
    const QString warning =
        QStringLiteral("Please select 2 cameras or 2 markers to create a scale bar");
    struct Case {
        int cameras, markers;  // selected
        bool adds;
    };
    const Case cases[] = {{2, 0, true},  {0, 2, true},  {2, 1, false}, {1, 0, false},
                          {3, 0, false}, {0, 3, false}, {0, 0, false}};
    for (const Case& c : cases) {
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        document()->setActiveChunk(chunk);
        for (int i = 0; i < 3; ++i) {
            chunk->addCamera()->setSelected(i < c.cameras);
            chunk->addMarker()->setSelected(i < c.markers);
        }
        orb::testing::drainEvents();
        boxes.texts.clear();
        mainActions().action("actionScalebarAdd")->trigger();
        EXPECT_EQ(chunk->scalebarCount(), c.adds ? 1u : 0u) << c.cameras << " " << c.markers;
        EXPECT_EQ(boxes.texts, c.adds ? QStringList() : QStringList{warning})
            << c.cameras << " " << c.markers;
    }
}

TEST_F(MainWindowTest, RemoveItemsAsksAboutOneKindAndRemovesOnlyThatOnYes) {
    const std::shared_ptr<Chunk> first = document()->addChunk();
    const std::shared_ptr<Chunk> second = document()->addChunk();
    second->addCamera()->setSelected(true);
    first->addCamera()->setSelected(true);  // inside the selected chunk: not counted
    first->setSelected(true);
    orb::testing::drainEvents();
    boxes.answers = {QMessageBox::No};
    window->onItemsRemove();
    EXPECT_EQ(boxes.texts, QStringList{"Remove 1 chunks?"});
    EXPECT_EQ(document()->chunkCount(), 2u);
    boxes.answers = {QMessageBox::Yes};
    window->onItemsRemove();
    ASSERT_EQ(document()->chunkCount(), 1u);
    EXPECT_EQ(document()->chunks().front()->cameraCount(), 1u);  // the other chunk's camera stays
    boxes.texts.clear();
    boxes.answers = {QMessageBox::Yes};
    window->onItemsRemove();
    EXPECT_EQ(boxes.texts, QStringList{"Remove 1 cameras?"});
    EXPECT_EQ(document()->chunks().front()->cameraCount(), 0u);
    boxes.texts.clear();
    window->onItemsRemove();  // nothing selected: no question
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(MainWindowTest, AddChunkTwiceMakesTheSecondActive) {
    mainActions().action("actionChunkAdd")->trigger();
    mainActions().action("actionChunkAdd")->trigger();
    ASSERT_EQ(document()->chunkCount(), 2u);
    EXPECT_EQ(document()->activeChunkNoLoad(), document()->chunkAt(1));
}

TEST_F(MainWindowTest, FullScreenHidesThePanesAndLeavingBringsBackTheVisibleOnes) {
    window->timelinePane()->show();
    window->consolePane()->hide();
    orb::testing::drainEvents();
    mainActions().action("actionFullScreen")->trigger();
    orb::testing::drainEvents();
    EXPECT_FALSE(window->workspacePane()->isVisible());
    EXPECT_FALSE(window->timelinePane()->isVisible());
    mainActions().action("actionFullScreen")->trigger();
    orb::testing::drainEvents();
    EXPECT_TRUE(window->workspacePane()->isVisible());
    EXPECT_TRUE(window->timelinePane()->isVisible());
    EXPECT_FALSE(window->consolePane()->isVisible());
}

// The framework's dialogs: records what each configuration was asked for, and cancels.
struct RecordingCommandDialogs : CommandDialogs {
    std::vector<int> documentTypes;
    std::vector<Workspace*> documents;
    bool configureDocument(AbstractCommand& command,
                           const std::shared_ptr<Workspace>& workspace) override {
        documentTypes.push_back(command.type());
        documents.push_back(workspace.get());
        return false;
    }
};

TEST_F(MainWindowTest, ACommandActionWaitsForItsDialogThenRunsOnTheDocument) {
    auto recording = std::make_shared<RecordingCommandDialogs>();
    const std::shared_ptr<CommandDialogs> previous = installCommandDialogs(recording);
    (void)document()->addChunk();
    (void)document()->addChunk();
    QAction* merge = mainActions().action("actionMergeChunks");
    const int type = commandTypeOfClass("CommandMergeChunks");
    ASSERT_GE(type, 0);
    window->onUpdateUI();
    EXPECT_FALSE(merge->isEnabled());  // its dialog has not plugged in
    markCommandDialogProvided(findCommandRow(type)->dialog);
    window->onUpdateUI();
    EXPECT_TRUE(merge->isEnabled());
    clickMenu("menuWorkflow", QStringLiteral("Merge Chunks..."));
    EXPECT_EQ(recording->documentTypes, std::vector<int>{type});
    EXPECT_EQ(recording->documents, std::vector<Workspace*>{document().get()});
    (void)installCommandDialogs(previous);
}

// Commands the factories do not make (publishing points and DEMs, smoothing) are made by the
// window and wait for their dialogs like the others.
TEST_F(MainWindowTest, ACommandTheFactoriesDoNotMakeStillReachesItsDialog) {
    struct RecordingChunkDialogs : CommandDialogs {
        std::vector<int> types;
        bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>&) override {
            types.push_back(command.type());
            return false;
        }
    };
    auto recording = std::make_shared<RecordingChunkDialogs>();
    const std::shared_ptr<CommandDialogs> previous = installCommandDialogs(recording);
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    document()->setActiveChunk(chunk);
    orb::testing::drainEvents();
    const int type = commandTypeOfClass("CommandPublishPoints");
    ASSERT_GE(type, 0);
    ASSERT_FALSE(createCommandByType(type)) << "the case needs a type the factories skip";
    QAction* publish = mainActions().action("actionPublishPoints");
    EXPECT_FALSE(publish->property("orbUnwired").toBool());
    window->onUpdateUI();
    EXPECT_FALSE(publish->isEnabled());
    markCommandDialogProvided(findCommandRow(type)->dialog);
    window->onUpdateUI();
    EXPECT_FALSE(publish->isEnabled()) << "no tie points to publish";
    std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    frame->setPointCloud(std::make_shared<PointCloud>());
    orb::testing::drainEvents();
    window->onUpdateUI();
    ASSERT_TRUE(publish->isEnabled());
    publish->trigger();
    EXPECT_EQ(recording->types, std::vector<int>{type});
    (void)installCommandDialogs(previous);
}

TEST_F(MainWindowTest, AppendAddsTheChosenProjectsChunks) {
    const std::string path = writeProject("more.orx", 2);
    (void)document()->addChunk();
    dialogs->answer = QString();
    clickMenu("menuFile", QStringLiteral("Append..."));
    EXPECT_EQ(document()->chunkCount(), 1u);  // cancelled
    dialogs->answer = QString::fromStdString(path);
    clickMenu("menuFile", QStringLiteral("Append..."));
    EXPECT_EQ(document()->chunkCount(), 3u);
    EXPECT_TRUE(window->currentFile().isEmpty());
}

TEST_F(MainWindowTest, ActivatedCamerasOpenInPhotoTabsAndTheViewpointIsReachable) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    if (!chunk->currentFrame()) {
        (void)chunk->addFrame();
    }
    const std::shared_ptr<CameraBase> first = chunk->addCamera();
    const std::shared_ptr<CameraBase> second = chunk->addCamera();
    first->setLabel("first.jpg");
    second->setLabel("second.jpg");
    orb::testing::drainEvents();
    QTabWidget* area = window->viewArea()->group(0);
    EXPECT_EQ(currentPhotoViewCamera(), nullptr);  // the 3D view is current
    workspaceHooks().openCameraView(first);        // what the tree does for an activated camera
    ASSERT_EQ(area->count(), 2);
    EXPECT_EQ(area->tabText(area->currentIndex()), "first.jpg");
    EXPECT_EQ(currentPhotoViewCamera(), first);
    workspaceHooks().openCameraView(second);  // reuses the photo tab
    EXPECT_EQ(area->count(), 2);
    EXPECT_EQ(currentPhotoViewCamera(), second);
    showCameraInNewTab(first);
    EXPECT_EQ(area->count(), 3);
    showCameraTab(second);  // focuses the tab that shows it
    EXPECT_EQ(area->count(), 3);
    EXPECT_EQ(currentPhotoViewCamera(), second);
    area->setCurrentIndex(0);
    EXPECT_EQ(currentPhotoViewCamera(), nullptr);

    Viewpoint v;
    ASSERT_TRUE(getCurrentViewpoint(v));
    v.mag = 0.125;
    ASSERT_TRUE(setCurrentViewpoint(v));
    Viewpoint back;
    ASSERT_TRUE(getCurrentViewpoint(back));
    EXPECT_EQ(back.mag, 0.125);
    EXPECT_EQ(stereoMode(), 0);
}

TEST_F(MainWindowTest, OpenNextAndPreviousPhotoWalkThePhotosPanesList) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    if (!chunk->currentFrame()) {
        (void)chunk->addFrame();
    }
    document()->setActiveChunk(chunk);
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (const char* label : {"a.jpg", "b.jpg", "c.jpg"}) {
        cameras.push_back(chunk->addCamera());
        cameras.back()->setLabel(label);
    }
    orb::testing::drainEvents();
    ASSERT_EQ(window->photosPane()->itemModel()->rowCount(), 3);
    showCameraTab(cameras[0]);
    orb::testing::drainEvents();
    ASSERT_EQ(currentPhotoViewCamera(), cameras[0]);
    QAction* next = mainActions().action("actionPhotoOpenNext");
    QAction* previous = mainActions().action("actionPhotoOpenPrev");
    ASSERT_TRUE(next && previous);
    ASSERT_TRUE(next->isEnabled());
    struct Step {
        QAction* action;
        std::size_t shown;
    };
    for (const Step& step : {Step{next, 1}, Step{next, 2}, Step{next, 0}, Step{previous, 2}}) {
        step.action->trigger();
        orb::testing::drainEvents();
        EXPECT_EQ(currentPhotoViewCamera(), cameras[step.shown]) << step.shown;
        EXPECT_TRUE(cameras[step.shown]->selected());
        EXPECT_EQ(window->viewArea()->group(0)->count(), 2);  // the one photo tab shows each
    }
}

// Right-clicks the tab of the group and clicks the entry of its context menu with that text;
// false when no menu came or it lacked the entry.
bool chooseInTabMenu(TabGroup& group, int index, const QString& entry) {
    bool chosen = false;
    const QPoint at = group.tabBar()->tabRect(index).center();
    orb::testing::withContextMenu(*group.tabBar(), at, [&](QMenu& menu) {
        if (QAction* a = orb::testing::menuEntry(menu, {entry})) {
            chosen = true;
            QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(a).center());
        }
    });
    return chosen;
}

// Whether the window's picture shows the band model across the 3D view where its viewpoint
// projects it: model at the centre row and just inside the band's edges, background just outside.
void expectBandAcross(MainWindow& window, ModelView& view) {
    const QImage image = window.grab().toImage();
    const QRect area(view.mapTo(&window, QPoint(0, 0)), view.size());
    ASSERT_TRUE(image.rect().contains(area)) << area.width() << "x" << area.height();
    const double halfHeight = kBand / view.viewpoint().mag;  // pixels
    ASSERT_LT(halfHeight + 20, area.height() / 2.0) << "the band must leave background rows";
    for (const double dy : {0.0, 0.8, -0.8, 1.2, -1.2}) {
        const QPoint at(area.center().x() + area.width() / 4,
                        area.center().y() + int(dy * halfHeight));
        EXPECT_EQ(!isBackground(image.pixel(at)), std::abs(dy) < 1)
            << dy << " in a view of " << area.width() << " px: " << std::hex << image.pixel(at);
    }
}

// The 3D view keeps drawing in its tab while photo tabs move into a second group and back: the
// band shows where the view projects it beside the photo group, then alone again, in the same
// view throughout.
TEST_F(MainWindowTest, TheModelViewDrawsInItsTabWhilePhotoTabsMoveBetweenGroups) {
    ASSERT_TRUE(window->openProject(QString::fromStdString(writeProject("moves.orx", 1))));
    const std::shared_ptr<Chunk> chunk = document()->chunkAt(0);
    for (const char* label : {"a.jpg", "b.jpg"}) {
        chunk->addCamera()->setLabel(label);
    }
    orb::testing::drainEvents();
    ModelView* view = window->modelView();
    ASSERT_NE(view, nullptr);
    const int wide = view->width();
    showCameraInNewTab(chunk->cameraAt(0));
    showCameraInNewTab(chunk->cameraAt(1));
    orb::testing::drainEvents();
    ScanView& area = *window->viewArea();
    ASSERT_EQ(area.group(0)->count(), 3);

    ASSERT_TRUE(chooseInTabMenu(*area.group(0), 2, "Move to Other Tab Group"));
    ASSERT_EQ(area.groupCount(), 2);
    QTest::mouseClick(area.group(0)->tabBar(), Qt::LeftButton, {},
                      area.group(0)->tabBar()->tabRect(0).center());
    orb::testing::drainEvents();
    ASSERT_EQ(area.currentView(), view);
    EXPECT_TRUE(area.group(1)->isVisible());
    EXPECT_LT(view->width(), wide * 3 / 4) << "the groups share the width";
    expectBandAcross(*window, *view);
    EXPECT_TRUE(mainActions().action("actionModelResetView")->isEnabled());

    ASSERT_TRUE(chooseInTabMenu(*area.group(1), 0, "Move to Other Tab Group"));
    ASSERT_EQ(area.groupCount(), 1);
    showTab(*window, 0);
    ASSERT_EQ(area.currentView(), view);
    EXPECT_EQ(view->width(), wide);
    expectBandAcross(*window, *view);
    EXPECT_EQ(window->modelView(), view);
}

TEST(ViewHelpers, WithoutAWindowTheyDoNothing) {
    ASSERT_EQ(mainWindowInstance(), nullptr);
    Viewpoint v;
    v.mag = 3;
    EXPECT_FALSE(getCurrentViewpoint(v));
    EXPECT_EQ(v.mag, 3);
    EXPECT_FALSE(setCurrentViewpoint(v));
    EXPECT_EQ(stereoMode(), 0);
    EXPECT_EQ(currentPhotoViewCamera(), nullptr);
    setStereoParallax(2);
    openComponentView(4, nullptr);
}

TEST_F(MainWindowTest, NewAndOpenAskFirstAndACancelKeepsTheDocument) {
    (void)document()->addChunk();
    orb::testing::drainEvents();
    const std::shared_ptr<Workspace> before = document();
    boxes.answers = {QMessageBox::Cancel};
    clickMenu("menuFile", QStringLiteral("&New"));
    EXPECT_EQ(document(), before);
    boxes.answers = {QMessageBox::Cancel};
    window->onFileOpen();
    EXPECT_EQ(document(), before);
    EXPECT_EQ(dialogs->shown, 0);  // no file dialog after a cancel
    EXPECT_EQ(boxes.texts, (QStringList{kMaybeSave, kMaybeSave}));
    boxes.answers = {QMessageBox::Discard};
    clickMenu("menuFile", QStringLiteral("&New"));
    EXPECT_NE(document(), before);
    EXPECT_EQ(document()->chunkCount(), 0u);
    EXPECT_FALSE(window->documentModified());
}

TEST_F(MainWindowTest, HelpContentsLinksTheDocumentation) {
    QSettings().setValue("main/documentation_url", "https://docs.example/<x>");
    clickMenu("menuHelp", QStringLiteral("Contents"));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts.front(),
              QStringLiteral("Documentation is available online: <a "
                             "href=\"https://docs.example/&lt;x&gt;\">https://docs.example/"
                             "&lt;x&gt;</a>."));
}

TEST_F(MainWindowTest, TheLayoutIsStoredOnCloseAndComesBackInTheNextWindow) {
    (void)document()->addChunk();
    orb::testing::drainEvents();
    window->photosPane()->hide();
    boxes.answers = {QMessageBox::Cancel};
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(QSettings().contains("windowState"));  // a cancelled close stores nothing
    window->setDocumentModified(false);
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(QSettings().contains("geometry"));
    window.reset();
    window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_FALSE(window->photosPane()->isVisible());
    EXPECT_TRUE(window->workspacePane()->isVisible());
}

TEST_F(MainWindowTest, ALanguageChangeRetranslatesActionsAndTheStatusBar) {
    QAction* save = mainActions().action("actionFileSave");
    save->setText("stale");
    window->statusBar()->showMessage("busy");
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(window.get(), &change);
    EXPECT_EQ(save->text(), QStringLiteral("&Save"));
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Ready"));
    EXPECT_EQ(mainActions().menu("menuFile")->title(), QStringLiteral("&File"));
}

TEST_F(MainWindowTest, TheToolbarAndViewActionsFollowTheCurrentView) {
    const auto onToolbar = [&](const char* name) {
        return window->toolbar()->actions().contains(mainActions().action(name));
    };
    EXPECT_TRUE(onToolbar("actionModelResetView"));
    EXPECT_FALSE(onToolbar("actionPhotoZoomIn"));
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    if (!chunk->currentFrame()) {
        (void)chunk->addFrame();
    }
    showCameraTab(chunk->addCamera());
    orb::testing::drainEvents();
    ASSERT_NE(currentPhotoViewCamera(), nullptr);
    EXPECT_TRUE(onToolbar("actionPhotoZoomIn"));
    EXPECT_FALSE(onToolbar("actionModelResetView"));
    EXPECT_TRUE(mainActions().action("actionPhotoZoomIn")->isEnabled());
    EXPECT_FALSE(mainActions().action("actionModelResetView")->isEnabled());
    EXPECT_TRUE(mainActions().action("actionEditUndo")->isEnabled());
    // Back in the 3D view, the photo view's actions are detached again.
    showTab(*window, 0);
    EXPECT_TRUE(mainActions().action("actionModelResetView")->isEnabled());
    EXPECT_FALSE(mainActions().action("actionPhotoZoomIn")->isEnabled());
    EXPECT_TRUE(onToolbar("actionFileSave"));
}

// Points every 0.004 over the band [-1, 1] x [-kBand, kBand] at z = 0, red, facing +z.
std::shared_ptr<DenseCloud> denseBand() {
    std::vector<DensePoints::InputPoint> block;
    for (int y = -62; y <= 62; ++y) {
        for (int x = -250; x <= 250; ++x) {
            DensePoints::InputPoint p;
            p.position[0] = 0.004f * float(x);
            p.position[1] = 0.004f * float(y);
            p.normal[2] = 1;
            p.colour[0] = 230;
            p.colour[1] = 40;
            p.colour[2] = 40;
            p.classByte = 1;
            block.push_back(p);
        }
    }
    auto points = std::make_shared<DensePoints>();
    points->init({-1, -kBand, -0.01, 1, kBand, 0.01}, 0.002);
    points->build(block, true);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = points;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    cloud->updateStatistics(ProgressCallback());
    return cloud;
}

// The band as 40 x 10 squares of two faces each, blue.
std::shared_ptr<MeshModel> gridBand() {
    constexpr int kColumns = 40;
    constexpr int kRows = 10;
    auto mesh = std::make_shared<Mesh>();
    for (int y = 0; y <= kRows; ++y) {
        for (int x = 0; x <= kColumns; ++x) {
            Mesh::Vertex v;
            v.position = {-1 + 2.f * float(x) / kColumns,
                          float(kBand) * (-1 + 2.f * float(y) / kRows), 0};
            mesh->vertices.push_back(v);
        }
    }
    const auto at = [](int x, int y) { return std::uint32_t(y * (kColumns + 1) + x); };
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kColumns; ++x) {
            Mesh::Face a;
            Mesh::Face b;
            a.v = {at(x, y), at(x + 1, y), at(x + 1, y + 1)};
            b.v = {at(x, y), at(x + 1, y + 1), at(x, y + 1)};
            mesh->faces.push_back(a);
            mesh->faces.push_back(b);
        }
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    model->setColor(0xff0000ffu);
    return model;
}

// Saves at `path` a project of one chunk whose region holds the dense band (501 x 125 points)
// and, with `model`, the grid band (800 faces, 41 x 11 vertices), for the window to open.
bool saveBandProject(const std::string& path, bool model) {
    auto w = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = w->addChunk();
    std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    Region region;
    region.size = {2.2, 0.7, 0.2};
    chunk->setRegion(region);
    frame->setDenseCloud(denseBand());
    if (model) {
        frame->setModel(gridBand());
    }
    CommandSaveProject save(path, "", {});
    return save.executeDocument(w);
}

// The share of the rectangle's pixels that are not the view's background.
double drawnShare(const QImage& image, const QRect& r) {
    int drawn = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            drawn += isBackground(image.pixel(x, y)) ? 0 : 1;
        }
    }
    return double(drawn) / double(r.width() * r.height());
}

// The view once it shows what it will show: `kept` drawn and nothing changing over a few grabs
// (a dense cloud's nodes load on a thread of their own, and a grab draws what is there). A view
// that never draws `kept` gives its last picture.
QImage settledView(ModelView& view, const QRect& kept) {
    QImage last;
    int same = 0;
    QElapsedTimer cutoff;  // a minute only ends a wait for a view that never settles
    cutoff.start();
    while (same < 3 && cutoff.elapsed() < 60000) {
        QTest::qWait(30);
        const QImage next = view.grabFramebuffer();
        same = next == last && drawnShare(next, kept) > 0.5 ? same + 1 : 0;
        last = next;
    }
    return last;
}

// Edit > Crop Selection, Undo and Redo through the menus, on a dense cloud and on a model of a
// project opened from disk, redraw the view at once: where the removed points or faces projected
// the background shows, and comes back with Undo.
TEST_F(MainWindowTest, CropUndoAndRedoRedrawTheDenseCloudAndTheModel) {
    ASSERT_TRUE(saveBandProject(dir / "edits.orx", true));
    ASSERT_TRUE(window->openProject(QString::fromStdString(dir / "edits.orx")));
    orb::testing::drainEvents();
    ModelView& view = *window->modelView();
    view.showTrackball = view.showRegion = view.showInfo = false;
    for (const char* mode : {"Dense Cloud", "Solid"}) {
        SCOPED_TRACE(mode);
        clickMenu("menuView", QString::fromUtf8(mode));
        // The band across the middle row of the view, wherever the view puts it.
        const int middle = view.height() / 2;
        QImage before = settledView(view, QRect(view.width() / 2 - 5, middle - 5, 10, 10));
        int left = -1;
        int right = -1;
        for (int x = 0; x < before.width(); ++x) {
            if (!isBackground(before.pixel(x, middle))) {
                left = left < 0 ? x : left;
                right = x;
            }
        }
        ASSERT_GT(right - left, 100) << "the band is not drawn";
        const int w = right - left;
        const int halfHeight = 10;
        const QRect kept(left + w / 10, middle - halfHeight / 2, w / 5, halfHeight);
        const QRect removed(left + 7 * w / 10, middle - halfHeight / 2, w / 5, halfHeight);
        ASSERT_GT(drawnShare(before, kept), 0.9);
        ASSERT_GT(drawnShare(before, removed), 0.9);
        // The left part selected with the rectangle tool, then cropped to.
        QTest::mouseClick(
            window->toolbar()->widgetForAction(mainActions().action("actionModelToolSelectRect")),
            Qt::LeftButton);
        const QPoint from(left - 20, middle - 60);
        const QPoint to(left + w / 2, middle + 60);
        orb::testing::movePointer(view, from);
        QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(&view, (from + to) / 2);
        QTest::mouseMove(&view, to);
        QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, to);
        orb::testing::drainEvents();
        struct Step {
            const char* entry;  // of the Edit menu
            bool removedShown;
        };
        for (const Step step :
             {Step{"Crop Selection", false}, Step{"Undo", true}, Step{"Redo", false}}) {
            SCOPED_TRACE(step.entry);
            clickMenu("menuEdit", QString::fromUtf8(step.entry));
            const QImage image = settledView(view, kept);
            EXPECT_GT(drawnShare(image, kept), 0.9);
            if (step.removedShown) {
                EXPECT_GT(drawnShare(image, removed), 0.9);
            } else {
                EXPECT_LT(drawnShare(image, removed), 0.01);
            }
        }
        mainActions().action("actionModelToolMove")->trigger();
    }
}

// Each data view of the View menu writes the count of what it shows at the bottom left of the
// 3D view: the dense cloud's points in both of its colourings, the model's faces and vertices.
// The view's pixels there equal Qt's own rendering of the line over the picture without the
// info overlay (kept as PNG files in the folder ORB_INFO_LINE_SHOTS names, to look at).
TEST_F(MainWindowTest, EachDataViewWritesTheCountOfWhatItShows) {
    ASSERT_TRUE(saveBandProject(dir / "counts.orx", true));
    ASSERT_TRUE(window->openProject(QString::fromStdString(dir / "counts.orx")));
    orb::testing::drainEvents();
    ModelView& view = *window->modelView();
    view.showTrackball = view.showRegion = false;
    const QString points = QLocale().toString(501 * 125);
    struct Case {
        const char* entry;  // of the View menu
        QString line;
    };
    const Case cases[] = {
        {"Dense Cloud", "points: " + points},
        {"Dense Cloud Classes", "points: " + points},
        {"Solid", QStringLiteral("faces: 800 vertices: 451")},
    };
    const char* shots = std::getenv("ORB_INFO_LINE_SHOTS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        clickMenu("menuView", QString::fromUtf8(c.entry));
        const QRect kept(view.width() / 2 - 5, view.height() / 2 - 5, 10, 10);
        view.showInfo = false;
        const QImage before = settledView(view, kept).convertToFormat(QImage::Format_RGB32);
        view.showInfo = true;
        const QImage shown = settledView(view, kept).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), view.size());
        if (shots != nullptr) {
            shown.save(QDir(QString::fromLocal8Bit(shots))
                           .filePath(QString::fromUtf8(c.entry).replace(' ', '_') + ".png"));
        }
        QImage expected = before;
        {
            QPainter painter(&expected);
            painter.setFont(QFont());
            painter.setPen(QColor(0, 0, 255));
            painter.drawText(QPointF(10, shown.height() - 10), c.line);
        }
        // The left half of the bottom strip, clear of the band and the axes indicator.
        const QRect strip(0, shown.height() - 40, shown.width() / 2, 40);
        int ink = 0;
        int wrong = 0;
        for (int y = strip.top(); y <= strip.bottom(); ++y) {
            for (int x = strip.left(); x <= strip.right(); ++x) {
                const QRgb a = shown.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                const int d =
                    std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
                wrong += d > 2 ? 1 : 0;
                ink += a != before.pixel(x, y) ? 1 : 0;
            }
        }
        EXPECT_GT(ink, 100) << "no line at the bottom left";
        EXPECT_EQ(wrong, 0) << "pixels that differ from Qt's rendering of \""
                            << c.line.toStdString() << "\"";
    }
}

// The widget point (Qt's pixels, y down) where the 3D view shows a point of the chunk (whose
// transform is the identity here).
QPoint shownAt(const ModelView& view, const vector3<double>& point) {
    const vector3<double> w = view.renderView(0).project(point);
    return QPoint(int(std::lround(w.x)), view.height() - int(std::lround(w.y)));
}

// Right-clicks the 3D view at `at` and clicks the entry `text` of the menu that opens, as a
// person does. False when no menu opened or it had no such enabled entry (it is closed then).
bool chooseInViewMenu(ModelView& view, QPoint at, const QString& text) {
    bool chosen = false;
    bool opened = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            return;
        }
        poll.stop();
        opened = true;
        for (QAction* a : menu->actions()) {
            if (a->text() == text && a->isEnabled()) {
                chosen = true;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                return;
            }
        }
        menu->close();
    });
    poll.start(10);
    QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, at);
    poll.stop();
    orb::testing::drainEvents();
    return opened && chosen;
}

// On a dense cloud shown alone (no model), the 3D view's Ruler measures between two clicks on
// its drawn points, the point tool places its shape on a third, and Filter Photos by Point of the
// context menu keeps the photo that sees the point under the click. A click beside the cloud
// hits nothing. All through the window's toolbar, its view and its Photos pane.
TEST_F(MainWindowTest, TheRulerTheDrawingToolsAndThePointFilterPickOnADenseCloud) {
    ASSERT_TRUE(saveBandProject(dir / "dense.orx", false));
    ASSERT_TRUE(window->openProject(QString::fromStdString(dir / "dense.orx")));
    orb::testing::drainEvents();
    ModelView& view = *window->modelView();
    view.showTrackball = view.showRegion = view.showInfo = false;
    clickMenu("menuView", QStringLiteral("Dense Cloud"));
    ASSERT_EQ(view.effectiveDisplayMode(), ModelView::DisplayDenseCloud);
    const QPoint left = shownAt(view, {-0.5, 0.1, 0});
    const QPoint right = shownAt(view, {0.5, 0.1, 0});
    ASSERT_GT(right.x() - left.x(), 100) << "the band is too small in the view";
    const QImage shown = settledView(view, QRect(left - QPoint(3, 3), QSize(6, 6)));
    ASSERT_FALSE(isBackground(shown.pixel(left))) << "no point drawn where the click goes";
    ASSERT_FALSE(isBackground(shown.pixel(right)));
    // ORB_DENSE_PICK_SHOTS names a folder for the pictures of the view, to look at.
    const char* shots = std::getenv("ORB_DENSE_PICK_SHOTS");
    // Clicks apart in time, so that no two make a double click.
    auto click = [&view](QPoint at) {
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at, 300);
    };

    QTest::mouseClick(
        window->toolbar()->widgetForAction(mainActions().action("actionModelToolRuler")),
        Qt::LeftButton);
    ASSERT_EQ(view.toolMode(), ModelView::ToolRuler);
    orb::testing::LogCapture log;
    click(left);
    click(shownAt(view, {0, 0.5, 0}));  // above the band: the background
    click(right);
    ASSERT_EQ(view.drawPoints().size(), 2u) << "the ruler's clicks on the cloud";
    // Within a pixel or two of the points aimed at, at the band's height.
    EXPECT_NEAR(view.rulerLength(), 1.0, 0.01);
    for (const vector3<double>& p : view.drawPoints()) {
        EXPECT_NEAR(p.y, 0.1, 0.01);
        EXPECT_NEAR(p.z, 0, 0.01);
    }
    if (shots != nullptr) {
        view.grabFramebuffer().save(QDir(QString::fromLocal8Bit(shots)).filePath("ruler.png"));
    }
    QTest::keyClick(&view, Qt::Key_Escape);
    const std::string said = log.out();
    ASSERT_EQ(said.rfind("Measured length: ", 0), 0u) << said;
    EXPECT_NEAR(std::stod(said.substr(17)), 1.0, 0.01) << said;

    // The point tool's shape lies on the cloud where the click was.
    const std::shared_ptr<Chunk> chunk = document()->chunks().front();
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    QTest::mouseClick(
        window->toolbar()->widgetForAction(mainActions().action("actionModelToolDrawPoint")),
        Qt::LeftButton);
    ASSERT_EQ(view.toolMode(), ModelView::ToolDrawPoint);
    click(shownAt(view, {0.25, -0.1, 0}));
    ASSERT_TRUE(frame->shapes());
    const auto shapes = frame->shapes()->shapes();
    ASSERT_EQ(shapes.size(), 1u);
    ASSERT_EQ(shapes[0]->vertexList.size(), 1u);
    EXPECT_NEAR(shapes[0]->vertexList[0].x, 0.25, 0.01);
    EXPECT_NEAR(shapes[0]->vertexList[0].y, -0.1, 0.01);
    EXPECT_NEAR(shapes[0]->vertexList[0].z, 0, 0.01);

    // Two photos under the band looking up (f = 50 pixels on 64 x 48): "near" 1 below (0.25,
    // -0.1, 0) sees it at its centre, "far" 1 aside sees it 50 pixels off, outside its image.
    auto sensor = chunk->addSensor();
    sensor->setSize(64, 48, 0);
    Calibration calibration;
    calibration.type = Calibration::frame;
    calibration.width = 64;
    calibration.height = 48;
    calibration.f = 50;
    sensor->setCalibration(calibration, 0);
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (const double x : {0.25, -0.75}) {
        auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        camera->setLabel(x > 0 ? "near.jpg" : "far.jpg");
        Matrix4x4 pose = Matrix4x4::identity();
        pose(0, 3) = x;
        pose(1, 3) = -0.1;
        pose(2, 3) = -1;
        camera->setTransform(pose);
        cameras.push_back(camera);
    }
    orb::testing::drainEvents();
    PhotosPane* pane = window->photosPane();
    ASSERT_EQ(pane->itemModel()->rowCount(), 2);
    QTest::mouseClick(
        window->toolbar()->widgetForAction(mainActions().action("actionModelToolMove")),
        Qt::LeftButton);
    // Beside the band the filter finds no point and leaves the list as it was.
    (void)settledView(view, QRect(left - QPoint(3, 3), QSize(6, 6)));
    ASSERT_TRUE(chooseInViewMenu(view, shownAt(view, {0.25, 0.5, 0}),
                                 QStringLiteral("Filter Photos by Point")));
    EXPECT_EQ(pane->itemModel()->rowCount(), 2);
    ASSERT_TRUE(chooseInViewMenu(view, shownAt(view, {0.25, -0.1, 0}),
                                 QStringLiteral("Filter Photos by Point")));
    ASSERT_EQ(pane->itemModel()->rowCount(), 1);
    EXPECT_EQ(pane->itemModel()->cameraKeyAt(0), cameras[0]->key);
}

// Edit > Crop Selection on a dense cloud whose data files went away after it was opened: the
// cloud's failure comes back from behind the progress runner and shows in the window's warning
// box, as the program shows every failure it catches.
TEST_F(MainWindowTest, ADenseCloudEditThatFailsShowsInTheWindowsBox) {
    ASSERT_TRUE(saveBandProject(dir / "crop.orx", false));
    // The window's boxes for caught failures, as the program plugs them in at start-up.
    const WindowInterface plugged(*window);
    ASSERT_TRUE(window->openProject(QString::fromStdString(dir / "crop.orx")));
    orb::testing::drainEvents();
    ModelView& view = *window->modelView();
    clickMenu("menuView", QStringLiteral("Dense Cloud"));
    // Everything in the view selected with the rectangle tool.
    QTest::mouseClick(
        window->toolbar()->widgetForAction(mainActions().action("actionModelToolSelectRect")),
        Qt::LeftButton);
    const QPoint from(5, 5);
    const QPoint to(view.width() - 5, view.height() - 5);
    orb::testing::movePointer(view, from);
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&view, (from + to) / 2);
    QTest::mouseMove(&view, to);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, to);
    orb::testing::drainEvents();
    ASSERT_TRUE(mainActions().action("actionModelEditCrop")->isEnabled());
    std::filesystem::remove_all(dir / "crop.files");
    boxes.texts.clear();
    orb::testing::LogCapture log;
    clickMenu("menuEdit", QStringLiteral("Crop Selection"));
    // The box names the file it could not read, as the console line does.
    const std::string unread = "Can't open dense cloud: " + dir / "crop.files";
    ASSERT_EQ(boxes.texts.size(), 1) << log.all();
    EXPECT_EQ(boxes.texts[0].toStdString().rfind(unread, 0), 0u) << boxes.texts[0].toStdString();
    EXPECT_NE(log.all().find("Error: " + unread), std::string::npos) << log.all();
    mainActions().action("actionModelToolMove")->trigger();
}

TEST_F(MainWindowTest, ChangesMarkTheDocumentModifiedButAFrameSwitchDoesNot) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    orb::testing::drainEvents();
    window->setDocumentModified(false);
    Q_EMIT scene->chunkModified(chunk.get(), 64);
    orb::testing::drainEvents();
    EXPECT_FALSE(window->documentModified());
    Q_EMIT scene->chunkModified(chunk.get(), 1);
    orb::testing::drainEvents();
    EXPECT_TRUE(window->documentModified());
    EXPECT_TRUE(window->isWindowModified());
}

// A model's change codes: 0 redraws data that did not change (Close Holes' preview, taken back on
// Cancel), so it refreshes the actions but leaves the document unmarked; every code of a real
// change (the mesh 1, the textures 2, both) marks it.
TEST_F(MainWindowTest, AModelChangeMarksTheDocumentButARedrawOfUnchangedDataDoesNot) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    const std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    frame->setModel(band());
    orb::testing::drainEvents();
    QAction* addPhotos = mainActions().action("actionPhotosAdd");
    ASSERT_NE(addPhotos, nullptr);
    struct Case {
        int code;
        bool marks;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, true}}) {
        SCOPED_TRACE(c.code);
        window->setDocumentModified(false);
        addPhotos->setEnabled(false);  // what the refresh that follows sets again
        Q_EMIT scene->modelModified(frame->model().get(), c.code);
        orb::testing::drainEvents();
        EXPECT_TRUE(addPhotos->isEnabled()) << "no refresh";
        EXPECT_EQ(window->documentModified(), c.marks);
        EXPECT_EQ(window->isWindowModified(), c.marks);
    }
}

// The Reference tab beside the workspace tree lists the active chunk's cameras, and its
// toolbar draws pictures (a toolbar of text buttons would widen the left column over the view).
TEST_F(MainWindowTest, TheReferencePaneListsTheActiveChunksCameras) {
    ReferencePane* pane = window->referencePane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->objectName(), QStringLiteral("Reference"));
    EXPECT_EQ(window->dockWidgetArea(pane), Qt::LeftDockWidgetArea);
    EXPECT_TRUE(window->tabifiedDockWidgets(window->workspacePane()).contains(pane));
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    document()->setActiveChunk(chunk);
    for (const char* label : {"north.jpg", "south.jpg"}) {
        chunk->addCamera()->setLabel(label);
    }
    orb::testing::drainEvents();
    pane->show();
    pane->raise();
    orb::testing::drainEvents();
    QTreeView* cameras = pane->camerasView();
    QStringList labels;
    for (int row = 0; row < cameras->model()->rowCount(); ++row) {
        labels << cameras->model()->index(row, 0).data().toString();
    }
    EXPECT_TRUE(labels.contains("north.jpg") && labels.contains("south.jpg"))
        << labels.join(",").toStdString();
    // The rows are drawn: dark text pixels in the first camera's row.
    const QModelIndex first = cameras->model()->index(0, 0);
    const QImage image = cameras->viewport()->grab().toImage();
    const QRect row = cameras->visualRect(first).intersected(image.rect());
    ASSERT_FALSE(row.isEmpty());
    int dark = 0;
    for (int y = row.top(); y <= row.bottom(); ++y) {
        for (int x = row.left(); x <= row.right(); ++x) {
            dark += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 10);
    for (QAction* a : {pane->importAction(), pane->exportAction(), pane->viewErrorsAction(),
                       pane->settingsAction()}) {
        EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
    }
    EXPECT_LT(pane->sizeHint().width(), window->width() / 2);
}

// The workspace tree's context actions carry the catalogue's tips and our drawings.
TEST_F(MainWindowTest, TheTreesContextActionsCarryTheirIconsAndTips) {
    TreeWorkspace* tree = window->workspacePane()->tree();
    struct Case {
        const char* set;
        const char* text;
        bool icon;
        const char* tip;
    };
    const Case cases[] = {
        {"ChunkActions", "Enable Chunks", true, "Enable selected chunks"},
        {"ChunkActions", "Set Active", true, "Set chunk as active"},
        {"ChunkActions", "Remove Thumbnails", false, "Remove thumbnails from selected chunks"},
        {"CameraActions", "Create Scale Bar", true, "Create scale bar from selected cameras"},
        {"ShapesActions", "Add Shape Layer", true, "Add new shape layer"},
    };
    for (const Case& c : cases) {
        WorkspaceActionSet* set = tree->actionSet(c.set);
        ASSERT_NE(set, nullptr) << c.set;
        QAction* a = set->action(c.text);
        EXPECT_EQ(!a->icon().isNull(), c.icon) << c.text;
        EXPECT_EQ(a->statusTip(), QString::fromLatin1(c.tip)) << c.text;
    }
}

// The 3D view's show toggles and tools reach it through the shared actions, which follow its
// state (checked, and enabled only where the document serves them).
TEST_F(MainWindowTest, TheModelViewsTogglesAndToolsFollowTheView) {
    ModelView* view = window->modelView();
    QAction* cameras = mainActions().action("actionModelShowCameras");
    QAction* grid = mainActions().action("actionModelShowGrid");
    QAction* ruler = mainActions().action("actionModelToolRuler");
    ASSERT_TRUE(cameras->isEnabled());
    const bool before = view->showCameras;
    cameras->trigger();
    EXPECT_EQ(view->showCameras, !before);
    EXPECT_EQ(cameras->isChecked(), view->showCameras);
    mainActions().action("actionModelShowAll")->trigger();
    EXPECT_TRUE(view->showCameras);
    EXPECT_TRUE(view->showGrid);
    EXPECT_TRUE(grid->isChecked());
    EXPECT_FALSE(ruler->isEnabled()) << "no chunk to measure in";
    document()->setActiveChunk(document()->addChunk());
    orb::testing::drainEvents();
    ASSERT_TRUE(ruler->isEnabled());
    QTest::mouseClick(window->toolbar()->widgetForAction(ruler), Qt::LeftButton);
    EXPECT_EQ(view->toolMode(), ModelView::ToolRuler);
    EXPECT_TRUE(ruler->isChecked());
    // In a photo tab the 3D view lets go: its toggles no longer reach it.
    const std::shared_ptr<Chunk> chunk = document()->chunks().front();
    if (!chunk->currentFrame()) {
        (void)chunk->addFrame();
    }
    showCameraTab(chunk->addCamera());
    orb::testing::drainEvents();
    EXPECT_FALSE(cameras->isEnabled());
    EXPECT_TRUE(mainActions().action("actionPhotoToolWand")->isEnabled());
}

// The ortho tab's show toggles and its raster choice follow the view while it is current.
TEST_F(MainWindowTest, TheOrthoViewsTogglesAndRasterChoiceFollowTheView) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    frame->setElevation(std::make_shared<Elevation>());
    orb::testing::drainEvents();
    openComponentView(ItemModelWorkspace::TypeElevation, chunk);
    orb::testing::drainEvents();
    auto* ortho = qobject_cast<OrthoView*>(window->viewArea()->currentView());
    ASSERT_NE(ortho, nullptr);
    QAction* seamlines = mainActions().action("actionOrthoShowSeamlines");
    QAction* dem = mainActions().action("actionOrthoViewElevation");
    QAction* mosaic = mainActions().action("actionOrthoViewMosaic");
    ASSERT_TRUE(seamlines->isEnabled());
    EXPECT_EQ(seamlines->isChecked(), ortho->showSeamlines);
    seamlines->trigger();
    EXPECT_TRUE(ortho->showSeamlines);
    EXPECT_EQ(ortho->shownLayer(), OrthoView::LayerElevation);
    EXPECT_TRUE(dem->isChecked());
    EXPECT_FALSE(mosaic->isChecked());
    showTab(*window, 0);
    EXPECT_FALSE(seamlines->isEnabled());
    seamlines->setChecked(false);
    showTab(*window, ortho);
    EXPECT_TRUE(seamlines->isChecked()) << "taken from the view again";
    seamlines->trigger();
    EXPECT_FALSE(ortho->showSeamlines);
}

// Triggers the action and answers the modal dialog it opens with `act` (rejected after it unless
// `act` closed it); the name of the dialog shown, empty when none was.
QString answerModal(QAction* action, const std::function<void(QDialog&)>& act = {}) {
    QString shown;
    {
        testing::WhenShown<> first([&shown, act](QDialog& dialog) {
            if (shown.isEmpty()) {
                shown = QString::fromLatin1(dialog.metaObject()->className());
                if (act) {
                    act(dialog);
                }
            }
            if (dialog.isVisible()) {
                dialog.reject();
            }
        });
        action->trigger();
    }
    orb::testing::drainEvents();
    return shown;
}

TEST_F(MainWindowTest, EachToolActionOpensItsDialogOnlyWithItsTarget) {
    struct Case {
        const char* action;
        bool chunk;          // an active chunk in the document first
        const char* dialog;  // the dialog class shown; empty: none
    };
    const Case cases[] = {
        {"actionCameraCalibration", false, ""},
        {"actionImageBrightness", false, ""},
        {"actionToolsPreferences", false, "orb::PreferencesDialog"},
        {"actionWandOptions", false, "orb::MagicWandDialog"},
        {"actionCameraCalibration", true, "orb::CalibrationDialog"},
        {"actionImageBrightness", true, "orb::ImageBrightnessDialog"},
    };
    for (const Case& c : cases) {
        if (c.chunk && document()->chunkCount() == 0) {
            document()->setActiveChunk(document()->addChunk());
            orb::testing::drainEvents();
        }
        QAction* action = mainActions().action(c.action);
        ASSERT_NE(action, nullptr) << c.action;
        EXPECT_FALSE(action->property("orbUnwired").toBool()) << c.action;
        EXPECT_EQ(action->isEnabled(), std::string(c.dialog) != "") << c.action;
        // Triggered even while disabled (a script may call the slot): nothing without a target.
        action->setEnabled(true);
        EXPECT_EQ(answerModal(action), QString::fromLatin1(c.dialog)) << c.action;
    }
}

TEST_F(MainWindowTest, MagicWandOptionsReachThePhotoViewsAndTheNextStart) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    if (!chunk->currentFrame()) {
        (void)chunk->addFrame();
    }
    showCameraTab(chunk->addCamera());
    orb::testing::drainEvents();
    auto* photo = qobject_cast<PhotoView*>(window->viewArea()->currentView());
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->wandTolerance, 16);
    QAction* options = mainActions().action("actionWandOptions");
    const auto setTo = [](int value, bool accept) {
        return [value, accept](QDialog& d) {
            auto& wand = static_cast<MagicWandDialog&>(d);
            wand.sliderTolerance->setValue(value);
            if (accept) {
                QTest::mouseClick(wand.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
            }
        };
    };
    EXPECT_EQ(answerModal(options, setTo(45, false)), "orb::MagicWandDialog");  // cancelled
    EXPECT_EQ(photo->wandTolerance, 16);
    EXPECT_FALSE(QSettings().contains("main/wand_tolerance"));
    EXPECT_EQ(answerModal(options, setTo(30, true)), "orb::MagicWandDialog");
    EXPECT_EQ(photo->wandTolerance, 30);
    EXPECT_EQ(QSettings().value("main/wand_tolerance").toInt(), 30);
    window->setDocumentModified(false);
    window.reset();
    window = std::make_unique<MainWindow>();
    EXPECT_EQ(window->magicWandTolerance(), 30);
}

TEST_F(MainWindowTest, CheckForUpdatesShowsItsDialogAndTheDailyCheckRunsOncePerDay) {
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    // The fixture's window found no stored day: it stored today, and built no dialog yet.
    EXPECT_EQ(QSettings().value("main/last_update_check").toString(), today);
    EXPECT_EQ(window->checkUpdatesDialog(), nullptr);
    struct Case {
        const char* named;
        QVariant enabled;  // main/check_updates; invalid: absent
        QString stored;    // main/last_update_check before the start
        QString after;
    };
    const Case cases[] = {
        {"checked today", {}, today, today},
        {"unparsable day", {}, "31/12/2020", today},
        {"yesterday", 1, QDate::currentDate().addDays(-1).toString("yyyy-MM-dd"), today},
        {"switched off", 0, "2020-01-01", "2020-01-01"},
    };
    for (const Case& c : cases) {
        QSettings settings;
        settings.remove("main/check_updates");
        if (c.enabled.isValid()) {
            settings.setValue("main/check_updates", c.enabled);
        }
        settings.setValue("main/last_update_check", c.stored);
        window.reset();
        window = std::make_unique<MainWindow>();
        EXPECT_EQ(QSettings().value("main/last_update_check").toString(), c.after) << c.named;
    }
    // Help > Check for Updates checks and shows the dialog even with the daily check off.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    clickMenu("menuHelp", QStringLiteral("Check for Updates..."));
    ASSERT_NE(window->checkUpdatesDialog(), nullptr);
    EXPECT_TRUE(window->checkUpdatesDialog()->isVisible());
    window->checkUpdatesDialog()->hide();
}

TEST_F(MainWindowTest, PrintMarkersOpensTheSheetOptions) {
    const std::shared_ptr<SettingsDialogs> settingsDialogs = installSettingsDialogs(window.get());
    EXPECT_EQ(answerModal(mainActions().action("actionPrintMarkers")), "orb::PrintMarkersDialog");
    (void)installCommandDialogs(settingsDialogs->next());
}

// The settings dialogs' shell in the program: questions and warnings as the window's boxes, the
// remembering file dialogs, the 3D view's background drawn in the colour set.
TEST_F(MainWindowTest, TheSettingsDialogsReachTheWindowThroughItsShell) {
    const std::shared_ptr<DialogShell> previous = installDialogShell(makeWindowDialogShell());
    DialogShell& shell = dialogShell();
    EXPECT_TRUE(shell.hasModelView());
    boxes.answers = {QMessageBox::Yes, QMessageBox::No};
    EXPECT_TRUE(shell.askYesNo(nullptr, "Reset?"));
    EXPECT_FALSE(shell.askYesNo(nullptr, "Again?"));
    shell.showWarning(nullptr, "Refused");
    EXPECT_EQ(boxes.texts, (QStringList{"Reset?", "Again?", "Refused"}));
    dialogs->answer = QString::fromStdString(dir / "sheets.pdf");
    EXPECT_EQ(shell.saveFileName(nullptr, {}, "export", "PDF Documents (*.pdf)"), dialogs->answer);
    EXPECT_EQ(startFolder("export"), QString::fromStdString(dir.path()));
    // Blue 0x10, green 0x20, red 0x30: the view clears to that colour.
    shell.setBackgroundColor(0xff102030u);
    EXPECT_EQ(shell.backgroundColor(), 0xff102030u);
    orb::testing::drainEvents();
    const QImage image = window->modelView()->grabFramebuffer();
    const QRgb corner = image.pixel(2, image.height() - 3);
    EXPECT_EQ(qRed(corner), 0x30) << std::hex << corner;
    EXPECT_EQ(qGreen(corner), 0x20);
    EXPECT_EQ(qBlue(corner), 0x10);
    (void)installDialogShell(previous);
}

// The Console pane offers Run Script beside its own actions, and Save Log asks through the
// shared save dialog.
TEST_F(MainWindowTest, TheConsolePaneSavesItsLogThroughTheSharedDialog) {
    ConsolePane* console = window->consolePane();
    const QList<QAction*> tools = console->findChild<QToolBar*>()->actions();
    EXPECT_TRUE(tools.contains(mainActions().action("actionRunScript")));
    logOut() << "line for the log" << std::endl;
    orb::testing::drainEvents();  // the pane shows what was printed
    const QString path = QString::fromStdString(dir / "console.txt");
    dialogs->answer = path;
    console->saveAction()->trigger();
    ASSERT_EQ(dialogs->shown, 1);
    EXPECT_TRUE(dialogs->filters.back().startsWith("Text Files (*.txt)"));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("line for the log"));
}

// The processing commands' image check in the window: a photo whose file is gone or was
// replaced by one of other dimensions is listed in the "Missing Images" report and the step
// stops; a file only touched (same dimensions) is accepted and its record brought up to date.
// From kMissingImagesScanFrom photos the check runs behind the progress runner even when
// nothing changed; one photo fewer is checked on the spot; an abort there stops the step.
TEST_F(MainWindowTest, ManyPhotosAreCheckedBehindTheProgressRunner) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    const std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    const std::shared_ptr<Sensor> sensor = chunk->addSensor();
    sensor->setSize(4, 3, 0);
    const std::string path = dir / "one.png";
    QImage picture(4, 3, QImage::Format_RGB888);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString(path)));
    for (std::size_t k = 0; k < kMissingImagesScanFrom; ++k) {
        const std::shared_ptr<CameraBase> base = chunk->addCamera();
        base->setSensor(sensor);
        auto photo = Photo::create();
        ASSERT_TRUE(photo->open(path, 0));
        frame->cameras().back()->setPhoto(photo, 0);
    }
    std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    ASSERT_EQ(cameras.size(), kMissingImagesScanFrom);
    int runs = 0;
    bool abort = false;
    const ProgressRunner previousRunner =
        installProgressRunner([&](const ResultJob& job, const ProgressObserver&) {
            ++runs;
            if (abort) {
                throw aborted();
            }
            return job(ProgressCallback());
        });
    const std::shared_ptr<CommandChoosers> previous =
        installCommandChoosers(makeWindowCommandChoosers());
    EXPECT_TRUE(commandChoosers().checkImages(cameras));
    EXPECT_EQ(runs, 1) << "500 photos: behind the progress runner";
    cameras.pop_back();
    EXPECT_TRUE(commandChoosers().checkImages(cameras));
    EXPECT_EQ(runs, 1) << "499 unchanged photos: checked on the spot";
    abort = true;
    cameras.push_back(frame->cameras().back());
    std::vector<std::string> shown;
    const WarningBox previousBox =
        installWarningBox([&shown](const std::string& text) { shown.push_back(text); });
    EXPECT_FALSE(commandChoosers().checkImages(cameras));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(shown, (std::vector<std::string>{"Aborted by user"}));
    (void)installWarningBox(previousBox);
    (void)installCommandChoosers(previous);
    (void)installProgressRunner(previousRunner);
}

TEST_F(MainWindowTest, MissingAndResizedPhotosAreReportedBeforeProcessing) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    const std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    const std::shared_ptr<Sensor> sensor = chunk->addSensor();
    sensor->setSize(8, 6, 0);
    std::vector<std::string> paths;
    for (const char* name : {"kept.png", "touched.png", "resized.png", "gone.png"}) {
        const std::string path = dir / name;
        QImage picture(8, 6, QImage::Format_RGB888);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(QString::fromStdString(path)));
        const std::shared_ptr<CameraBase> base = chunk->addCamera();
        base->setSensor(sensor);
        auto photo = Photo::create();
        ASSERT_TRUE(photo->open(path, 0));
        frame->cameras().back()->setPhoto(photo, 0);
        paths.push_back(path);
    }
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    ASSERT_EQ(cameras.size(), 4u);
    const std::shared_ptr<CommandChoosers> previous =
        installCommandChoosers(makeWindowCommandChoosers());
    EXPECT_TRUE(commandChoosers().checkImages(cameras)) << "nothing changed yet";
    // Rewritten with other content of the same size, later; one larger; one deleted.
    QImage other(8, 6, QImage::Format_RGB888);
    other.fill(Qt::yellow);
    const auto later = std::filesystem::file_time_type::clock::now() + std::chrono::hours(1);
    ASSERT_TRUE(other.save(QString::fromStdString(paths[1])));
    std::filesystem::last_write_time(paths[1], later);
    ASSERT_TRUE(other.scaled(16, 12).save(QString::fromStdString(paths[2])));
    std::filesystem::last_write_time(paths[2], later);
    std::filesystem::remove(paths[3]);
    QStringList rows;
    testing::onNextModal([&rows](QDialog& report) {
        EXPECT_EQ(report.objectName(), "missingImagesDialog");
        EXPECT_EQ(report.windowTitle(), "Missing Images");
        auto* list = report.findChild<QTreeWidget*>("treeImages");
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            rows << QFileInfo(list->topLevelItem(i)->text(0)).fileName() + " " +
                        list->topLevelItem(i)->text(1);
        }
        testing::press(report, QDialogButtonBox::Close);
    });
    EXPECT_FALSE(commandChoosers().checkImages(cameras));
    EXPECT_EQ(rows, (QStringList{"resized.png Resized", "gone.png Missing"}));
    EXPECT_TRUE(commandChoosers().checkImages({cameras[0], cameras[1]}))
        << "the touched file's record was brought up to date";
    // The commands' file choosers are the remembering dialogs, information the window's box.
    dialogs->answer = QString::fromStdString(dir / "jobs.xml");
    EXPECT_EQ(commandChoosers().saveFile("Save Batch", "Batch (*.xml)", "batch"),
              dialogs->answer.toStdString());
    EXPECT_EQ(dialogs->filters.back(), "Batch (*.xml)");
    commandChoosers().inform("No missing images detected.");
    EXPECT_TRUE(boxes.texts.contains("No missing images detected."));
    (void)installCommandChoosers(previous);
}

// The scripting module's windowed handler: its questions are input dialogs over the window,
// its messages the window's boxes, its files the remembering dialogs under "python", and the
// console requests reach the Console pane; quit closes the window without asking.
TEST_F(MainWindowTest, TheWindowedScriptHandlerUsesTheWindowAndItsConsole) {
    PyHandlerWindowed handler;
    logOut() << "printed by a script" << std::endl;
    EXPECT_NE(handler.consoleContents().find("printed by a script"), std::string::npos);
    handler.clearConsole();
    EXPECT_EQ(handler.consoleContents().find("printed by a script"), std::string::npos);

    handler.messageBox("Done");
    EXPECT_EQ(boxes.texts, QStringList{"Done"});
    const auto answerInput = [](const QString& typed, bool ok) {
        testing::onNextModal<QInputDialog>([typed, ok](QInputDialog& input) {
            EXPECT_EQ(input.windowTitle(), QStringLiteral("Kestrin Orbisculp"));
            if (!ok) {
                input.reject();
                return;
            }
            auto* edit = input.findChild<QLineEdit*>();
            ASSERT_NE(edit, nullptr);
            testing::typeInto(edit, typed);
            QTest::keyClick(edit, Qt::Key_Return);
        });
    };
    int32_t count = 7;
    answerInput("42", true);
    EXPECT_TRUE(handler.getInt("Count", count));
    EXPECT_EQ(count, 42);
    answerInput("", false);
    EXPECT_FALSE(handler.getInt("Count", count));
    EXPECT_EQ(count, 42);
    std::string name = "old";
    answerInput("new name", true);
    EXPECT_TRUE(handler.getString("Name", name));
    EXPECT_EQ(name, "new name");

    dialogs->answer = QString::fromStdString(dir / "input.txt");
    EXPECT_EQ(handler.getOpenFileName("Pick"), dialogs->answer.toStdString());
    EXPECT_EQ(startFolder("python"), QString::fromStdString(dir.path()));
    Viewpoint v;
    EXPECT_TRUE(handler.getViewpoint(v));

    window->setDocumentModified(true);
    boxes.texts.clear();
    handler.quit();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(boxes.texts.isEmpty()) << "no maybe-save question";
}

// Two commands the factories do not make: Batch Process (always there with a document, its
// dialog from the processing library) and Measure Area and Volume (a scaled chunk with a model).
TEST_F(MainWindowTest, BatchProcessAndAreaVolumeRunTheirCommands) {
    QAction* batch = mainActions().action("actionBatchProcess");
    const std::shared_ptr<CommandDialogs> previous = installProcessingDialogs(window.get());
    window->onUpdateUI();
    EXPECT_TRUE(batch->isEnabled());
    EXPECT_EQ(answerModal(batch), "orb::BatchProcessDialog");
    (void)installCommandDialogs(previous);

    QAction* measure = mainActions().action("actionMeasureAreaVolume");
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    document()->setActiveChunk(chunk);
    std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    frame->setModel(band());
    orb::testing::drainEvents();
    EXPECT_FALSE(measure->isEnabled()) << "an unscaled chunk";
    ChunkTransform scaled;
    scaled.scale_ = 2;
    scaled.hasScale = true;
    chunk->setTransform(scaled);
    orb::testing::drainEvents();
    ASSERT_TRUE(measure->isEnabled());
    QString area;
    QString name;
    (void)answerModal(measure, [&area, &name](QDialog& d) {
        name = d.objectName();
        if (name == "meshMetricsDialog") {
            area = static_cast<MeshMetricsDialog&>(d).areaEdit->text();
        }
    });
    ASSERT_EQ(name, "meshMetricsDialog");
    // The band is 2 x 0.5 in chunk units, 4 x 1 metres at scale 2.
    EXPECT_EQ(area, "4") << area.toStdString();
}

// A script's menu items: found by title without "&", made where missing, run when chosen.
struct CountingAction : PyAction {
    int runs = 0;
    void run() override { ++runs; }
};

TEST_F(MainWindowTest, ScriptMenuItemsGoIntoTheMenusAndRunTheirAction) {
    PyHandlerWindowed handler;
    auto action = std::make_shared<CountingAction>();
    handler.addMenuItem(action, "File//Scripts/Process", "Ctrl+Shift+P", "");
    handler.addMenuSeparator("Custom/Tools");
    handler.addMenuItem(action, "Custom/Tools/Measure", "", "");
    handler.addMenuItem(action, "", "", "");  // no label: nothing
    QMenu* file = mainActions().menu("menuFile");
    int fileMenus = 0;
    for (QAction* m : window->menuBar()->actions()) {
        fileMenus += QString(m->text()).remove('&') == "File" ? 1 : 0;
    }
    EXPECT_EQ(fileMenus, 1) << "the existing File menu took the item";
    QMenu* scripts = nullptr;
    for (QAction* a : file->actions()) {
        if (a->menu() != nullptr && a->text() == "Scripts") {
            scripts = a->menu();
        }
    }
    ASSERT_NE(scripts, nullptr);
    ASSERT_EQ(scripts->actions().size(), 1);
    QAction* process = scripts->actions().front();
    EXPECT_EQ(process->text(), "Process");
    EXPECT_EQ(process->shortcut(), QKeySequence("Ctrl+Shift+P"));
    process->trigger();
    EXPECT_EQ(action->runs, 1);
    const QList<QAction*> bar = window->menuBar()->actions();
    ASSERT_EQ(bar.back()->text(), "Custom");
    const QList<QAction*> custom = bar.back()->menu()->actions();
    ASSERT_EQ(custom.size(), 1);
    const QList<QAction*> tools = custom.front()->menu()->actions();
    ASSERT_EQ(tools.size(), 2);
    EXPECT_TRUE(tools[0]->isSeparator());
    EXPECT_EQ(tools[1]->text(), "Measure");
}

// A script in the interface (the Console, a menu item, Run Script) works on the open project:
// Orbisculp.app.document is the window's document, and a project the script opens into it is the
// one the window then shows.
TEST_F(MainWindowTest, ScriptsWorkOnTheOpenProject) {
    const std::string first = writeProject("first.orx", 1);
    const std::string second = writeProject("second.orx", 3);
    ASSERT_TRUE(window->openProject(QString::fromStdString(first)));
    orb::testing::drainEvents();
    const std::shared_ptr<PyHandler> before = pyHandler();
    setPyHandler(std::make_shared<PyHandlerWindowed>());
    PyInterpreter& python = PyInterpreter::instance();
    python.initialize();
    EXPECT_TRUE(
        python.runString("doc = Orbisculp.app.document\n"
                         "assert doc is not None\n"
                         "assert len(doc.chunks) == 1, len(doc.chunks)\n"
                         "doc.chunk.label = 'named by a script'\n"));
    EXPECT_EQ(document()->chunks().front()->label(), "named by a script");
    EXPECT_TRUE(python.runString("assert doc.open('" + second + "')\n"));
    orb::testing::drainEvents();
    EXPECT_EQ(document()->chunks().size(), 3u);
    EXPECT_TRUE(window->windowTitle().contains("second.orx"))
        << window->windowTitle().toStdString();
    EXPECT_TRUE(python.runString("assert Orbisculp.app.document.path.endswith('second.orx')\n"));
    // A batch's Run Script step on the open project: what its script opens stays open.
    const std::string reopen =
        dir.write("reopen.py", "assert Orbisculp.app.document.open('" + first + "')\n");
    InterpreterScriptRunner runner;
    EXPECT_TRUE(runner.runScript(document(), {reopen}));
    orb::testing::drainEvents();
    EXPECT_EQ(document()->chunks().size(), 1u);
    EXPECT_TRUE(window->windowTitle().contains("first.orx")) << window->windowTitle().toStdString();
    setPyHandler(before);
}

// What a call prints in the window's Console goes through sys.stdout as the command has it: a
// command that swaps in an io.StringIO() reads updateTransform's reason there and the pane shows
// none of it; a command that keeps the Console's streams shows the reason in the pane. A batch's
// Run Script step captures so too.
TEST_F(MainWindowTest, ScriptsInTheWindowCaptureWhatTheirCallsPrint) {
    const std::shared_ptr<PyHandler> before = pyHandler();
    setPyHandler(std::make_shared<PyHandlerWindowed>());
    PyInterpreter::instance().initialize();
    // The Console of a window made once the interpreter runs is connected to it (the old window
    // goes first: its Console gives the log the sink it found back).
    window.reset();
    window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ConsolePane* pane = window->consolePane();
    pane->raise();
    QConsole* console = pane->console();
    const auto type = [&](const char* line) {
        QTest::keyClicks(console, QString::fromUtf8(line));
        QTest::keyClick(console, Qt::Key_Return);
    };
    const std::string reason =
        "updateTransform: the camera and marker references fix no similarity: no camera or "
        "marker has a reference location; the chunk is left without translation and scale";
    type("import io, sys");
    type("c = Orbisculp.app.document.addChunk()");
    type("c.transform.translation = Orbisculp.Vector([1, 2, 3])");
    type(
        "out = io.StringIO(); saved, sys.stdout = sys.stdout, out; c.updateTransform(); "
        "sys.stdout = saved");
    EXPECT_EQ(orb::testing::mainRepr("out.getvalue()"), "'" + reason + "\\n'");
    EXPECT_EQ(orb::testing::mainRepr("c.transform.translation"), "None");
    type("c.transform.translation = Orbisculp.Vector([1, 2, 3]); c.updateTransform()");
    orb::testing::drainEvents();
    const std::string shown = pane->contents();
    EXPECT_NE(shown.find(reason), std::string::npos) << shown;
    EXPECT_EQ(shown.find(reason), shown.rfind(reason)) << "shown once, by the second command";
    EXPECT_GT(shown.find(reason), shown.find("c.updateTransform()\n")) << shown;
    // A batch's Run Script step: its script's own streams too.
    const std::string script = dir.write("capture.py", R"(
import io, sys
c = Orbisculp.app.document.chunks[-1]
c.transform.translation = Orbisculp.Vector([1, 2, 3])
out, saved = io.StringIO(), sys.stdout
sys.stdout = out
try:
    c.updateTransform()
finally:
    sys.stdout = saved
said = out.getvalue()
assert said.startswith("updateTransform: the camera and marker references fix no "), said
)");
    InterpreterScriptRunner runner;
    EXPECT_TRUE(runner.runScript(document(), {script}));
    orb::testing::drainEvents();
    EXPECT_EQ(pane->contents().find(reason), shown.find(reason)) << pane->contents();
    setPyHandler(before);
}

// With Preferences' "Write log to file" on, what a Console command prints reaches the log file
// as the window's other lines do, once each and every line beginning with its time: its own
// output, its traceback and the messages of the module's calls during it. Turned off there,
// nothing more is written.
TEST_F(MainWindowTest, TheConsolesCommandsReachTheLogFileWhilePreferencesSaySo) {
    const std::shared_ptr<DialogShell> previousShell = installDialogShell(makeWindowDialogShell());
    const std::shared_ptr<PyHandler> before = pyHandler();
    setPyHandler(std::make_shared<PyHandlerWindowed>());
    PyInterpreter::instance().initialize();
    window.reset();
    window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ConsolePane* pane = window->consolePane();
    pane->raise();
    QConsole* console = pane->console();
    const auto type = [&](const char* line) {
        QTest::keyClicks(console, QString::fromUtf8(line));
        QTest::keyClick(console, Qt::Key_Return);
        orb::testing::drainEvents();
    };
    const QString logPath = QString::fromStdString(dir / "console.log");
    const auto setLogging = [&](bool on) {
        const QString shown =
            answerModal(mainActions().action("actionToolsPreferences"), [&](QDialog& d) {
                auto* check = d.findChild<QCheckBox*>("checkLogEnable");
                ASSERT_NE(check, nullptr);
                if (check->isChecked() != on) {
                    testing::click(check);
                }
                if (on) {
                    dialogs->answer = logPath;
                    testing::click(d, "buttonLogBrowse");
                }
                testing::press(d, QDialogButtonBox::Ok);
            });
        EXPECT_EQ(shown, "orb::PreferencesDialog");
    };
    const auto logged = [&] {
        QFile log(logPath);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    };
    setLogging(true);
    logOut() << "a line of the window's" << std::endl;
    orb::testing::drainEvents();
    type("print('printed by the console')");
    type("zz_no_such_name");
    type("c = Orbisculp.app.document.addChunk()");
    type("c.transform.translation = Orbisculp.Vector([1, 2, 3]); c.updateTransform()");
    const QString text = logged();
    const QString stamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");
    ASSERT_TRUE(text.endsWith('\n')) << text.toStdString();
    for (const QString& line : text.chopped(1).split('\n')) {
        EXPECT_TRUE(QRegularExpression("^" + stamp).match(line).hasMatch()) << line.toStdString();
    }
    const QString reason = QStringLiteral(
        "updateTransform: the camera and marker references fix no similarity: no camera or "
        "marker has a reference location; the chunk is left without translation and scale");
    for (const QString& line :
         {QStringLiteral("a line of the window's"), QStringLiteral("printed by the console"),
          QStringLiteral("NameError: name 'zz_no_such_name' is not defined"), reason}) {
        const QRegularExpression whole("^" + stamp + QRegularExpression::escape(line) + "$",
                                       QRegularExpression::MultilineOption);
        EXPECT_EQ(text.count(whole), 1) << line.toStdString() << "\nin\n" << text.toStdString();
    }
    EXPECT_FALSE(text.contains(">>> ")) << "the commands themselves are no output";
    setLogging(false);
    type("print('printed once logging is off')");
    logOut() << "a line of the window's once logging is off" << std::endl;
    orb::testing::drainEvents();
    EXPECT_EQ(logged(), text);
    EXPECT_NE(pane->contents().find("printed once logging is off"), std::string::npos);
    setPyHandler(before);
    (void)installDialogShell(previousShell);
}

TEST_F(MainWindowTest, AScriptsCaptureOfTheModelViewShowsTheModel) {
    const std::string path = writeProject("captured.orx", 1);
    ASSERT_TRUE(window->openProject(QString::fromStdString(path)));
    orb::testing::drainEvents();
    PyHandlerWindowed handler;
    const Image image = handler.captureModelView(200, 100, 0, -1, -1);
    ASSERT_EQ(image.width, 200u);
    ASSERT_EQ(image.height, 100u);
    ASSERT_EQ(image.channels, 3);
    ASSERT_EQ(image.R, 0);
    // The band fills the middle row, the grey background the top.
    const auto at = [&](int x, int y, int c) {
        return int(static_cast<const unsigned char*>(
            image.data)[std::size_t(y) * image.stride + std::size_t(x) * 3 + c]);
    };
    const auto rgb = [&](int x, int y) { return qRgb(at(x, y, 0), at(x, y, 1), at(x, y, 2)); };
    EXPECT_FALSE(isBackground(rgb(100, 50))) << std::hex << rgb(100, 50);
    EXPECT_TRUE(isBackground(rgb(100, 2))) << std::hex << rgb(100, 2);
    EXPECT_TRUE(isBackground(rgb(100, 97))) << std::hex << rgb(100, 97);
    const Image transparent = handler.captureModelView(64, 32, kCaptureTransparent, -1, -1);
    EXPECT_EQ(transparent.channels, 4);
}

// Answers the first modal dialog of the class that opens while `open` runs (a progress dialog
// before it is let be): `act` on it, then rejected unless `act` closed it. Whether it opened.
bool answerDialog(const char* className, const std::function<void(QDialog&)>& act,
                  const std::function<void()>& open) {
    int shown = 0;
    {
        testing::WhenShown<> answer(testing::OfClass{className}, [&act](QDialog& dialog) {
            if (act) {
                act(dialog);
            }
            if (dialog.isVisible()) {
                dialog.reject();
            }
        });
        open();
        shown = answer.seen;
    }
    orb::testing::drainEvents();
    return shown > 0;
}

// A chunk of the document, active, with a current frame holding a Shapes component.
struct ShapeScene {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Shapes> shapes;
};
ShapeScene shapeScene(Workspace& document) {
    ShapeScene s;
    s.chunk = document.addChunk();
    s.frame = s.chunk->currentFrame() ? s.chunk->currentFrame() : s.chunk->addFrame();
    s.shapes = std::make_shared<Shapes>();
    s.frame->setShapes(s.shapes);
    document.setActiveChunk(s.chunk);
    return s;
}

// The ortho view's shape entries open the real dialogs: Properties renames the selected shape,
// Measure shows the planar perimeter, and the assignment dialog stores the chosen camera as the
// shape's patch.
TEST_F(MainWindowTest, TheOrthoViewsShapeDialogsChangeTheShapesAndThePatch) {
    const ShapeScene s = shapeScene(*document());
    const std::shared_ptr<Shape> shape = s.shapes->addShape();
    shape->type = Shape::Polygon;
    shape->setVertices(std::vector<vector2<double>>{{0, 0}, {3, 0}, {3, 4}, {0, 4}});
    shape->setSelected(true);
    for (int i = 0; i < 3; ++i) {
        s.chunk->addCamera()->setLabel("photo" + std::to_string(i) + ".jpg");
    }
    auto mosaic = std::make_shared<Orthomosaic>();
    s.frame->setOrthomosaic(mosaic);
    orb::testing::drainEvents();
    openComponentView(ItemModelWorkspace::TypeOrthomosaic, s.chunk);
    orb::testing::drainEvents();
    auto* ortho = qobject_cast<OrthoView*>(window->viewArea()->currentView());
    ASSERT_NE(ortho, nullptr);

    const auto contextEntry = [&](const QString& text) -> QAction* {
        const QPoint at = ortho->rect().center();
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, ortho->mapToGlobal(at));
        QApplication::sendEvent(ortho, &e);
        ortho->contextMenu()->hide();
        for (QAction* a : ortho->contextMenu()->actions()) {
            if (a->text() == text) {
                return a;
            }
        }
        return nullptr;
    };
    QAction* properties = contextEntry("Properties...");
    ASSERT_NE(properties, nullptr);
    EXPECT_TRUE(answerDialog(
        "orb::ShapePropertiesDialog",
        [](QDialog& d) {
            testing::typeInto(d, "editLabel", "pond");
            testing::press(d, QDialogButtonBox::Ok);
        },
        [&] { properties->trigger(); }));
    EXPECT_EQ(shape->label, "pond");

    QAction* measure = contextEntry("Measure...");
    ASSERT_NE(measure, nullptr);
    ASSERT_TRUE(measure->isEnabled());
    QString perimeter;
    EXPECT_TRUE(answerDialog(
        "orb::ShapeMeasureDialog",
        [&perimeter](QDialog& d) {
            auto* edit = d.findChild<QLineEdit*>("editPerimeter");
            ASSERT_NE(edit, nullptr);
            perimeter = edit->text();
        },
        [&] { measure->trigger(); }));
    EXPECT_TRUE(perimeter.startsWith("14")) << perimeter.toStdString();

    // The assignment, as the view hands it the cameras it found, nearest first.
    ASSERT_TRUE(ortho->assignImages);
    const std::vector<unsigned> ranked = {s.frame->cameras()[2]->key, s.frame->cameras()[0]->key};
    bool accepted = false;
    EXPECT_TRUE(answerDialog(
        "orb::AssignImageDialog",
        [&](QDialog& d) {
            auto* tree = d.findChild<QTreeWidget*>("treeImages");
            ASSERT_NE(tree, nullptr);
            ASSERT_EQ(tree->topLevelItemCount(), 2);
            QTreeWidgetItem* second = nullptr;
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                if (tree->topLevelItem(i)->text(0) == "photo0.jpg") {
                    second = tree->topLevelItem(i);
                }
            }
            ASSERT_NE(second, nullptr);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                              tree->visualItemRect(second).center());
            testing::press(d, QDialogButtonBox::Ok);
        },
        [&] { accepted = ortho->assignImages(*ortho, s.frame, mosaic, shape, ranked); }));
    EXPECT_TRUE(accepted);
    const auto patch = mosaic->patch(shape->id);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->imageKeys, (std::set<unsigned>{ranked[1]}));

    // Filter Photos by Point reaches the Photos pane: no camera is aligned, so none sees it.
    PhotosPane* pane = window->photosPane();
    ASSERT_EQ(pane->itemModel()->rowCount(), 3);
    ASSERT_TRUE(ortho->filterPhotosByPoint);
    ASSERT_TRUE(ortho->filterPhotosByMarkers);
    ortho->filterPhotosByPoint({1, 2, 0});
    orb::testing::drainEvents();
    EXPECT_EQ(pane->itemModel()->rowCount(), 0);
}

// The 3D view's Measure and Properties of the selected shape open the real dialogs.
TEST_F(MainWindowTest, TheModelViewsShapeCommandsOpenTheirDialogs) {
    const ShapeScene s = shapeScene(*document());
    const std::shared_ptr<Shape> line = s.shapes->addShape();
    line->type = Shape::Polyline;
    line->setVertices(std::vector<vector3<double>>{{0, 0, 0}, {3, 4, 0}, {3, 4, 12}});
    line->has_z = true;
    line->setSelected(true);
    orb::testing::drainEvents();
    ModelView* view = window->modelView();
    QString perimeter;
    EXPECT_TRUE(answerDialog(
        "orb::ShapeMeasureDialog3D",
        [&perimeter](QDialog& d) {
            auto* edit = d.findChild<QLineEdit*>("editPerimeter");
            ASSERT_NE(edit, nullptr);
            perimeter = edit->text();
        },
        [&] { view->onContextMeasure(); }));
    EXPECT_TRUE(perimeter.startsWith("17")) << perimeter.toStdString();
    EXPECT_TRUE(answerDialog(
        "orb::ShapePropertiesDialog",
        [](QDialog& d) {
            testing::typeInto(d, "editLabel", "ridge");
            testing::press(d, QDialogButtonBox::Ok);
        },
        [&] { view->onContextProperties(); }));
    EXPECT_EQ(line->label, "ridge");
}

// The workspace tree's chunk, camera and marker dialogs: a new shape layer, and the information
// of each, titled with its label.
TEST_F(MainWindowTest, TheTreesShapeLayerAndInformationDialogsOpenOverTheChunk) {
    const ShapeScene s = shapeScene(*document());
    s.chunk->setLabel("Survey");
    const std::shared_ptr<Sensor> sensor = s.chunk->addSensor();
    sensor->setSize(8, 6, 0);
    const std::shared_ptr<CameraBase> camera = s.chunk->addCamera();
    camera->setSensor(sensor);
    camera->setLabel("north.jpg");
    QImage picture(8, 6, QImage::Format_RGB888);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString(dir / "north.png")));
    auto photo = Photo::create();
    ASSERT_TRUE(photo->open(dir / "north.png", 0));
    s.frame->cameras().back()->setPhoto(photo, 0);
    const std::shared_ptr<MarkerBase> marker = s.chunk->addMarker();
    marker->setLabel("target 1");
    orb::testing::drainEvents();
    QWidget* tree = window->workspacePane()->tree();
    const std::size_t layers = s.shapes->groups().size();
    EXPECT_TRUE(answerDialog(
        "orb::ShapeNewLayerDialog",
        [](QDialog& d) {
            testing::typeInto(d, "editName", "Roads");
            testing::press(d, QDialogButtonBox::Ok);
        },
        [&] { workspaceHooks().showChunkDialog(ChunkDialog::NewShapeLayer, s.chunk, tree); }));
    EXPECT_GT(s.shapes->groups().size(), layers);
    EXPECT_NE(s.shapes->findGroup("Roads"), nullptr);

    struct Case {
        const char* what;
        std::function<void()> open;
        QString title;
    };
    const Case cases[] = {
        {"chunk", [&] { workspaceHooks().showChunkDialog(ChunkDialog::Info, s.chunk, tree); },
         "Survey"},
        {"camera", [&] { workspaceHooks().showCameraInfo(camera, tree); }, "north.jpg"},
        {"marker", [&] { workspaceHooks().showMarkerInfo(marker, tree); }, "target 1"},
    };
    for (const Case& c : cases) {
        QString title;
        QWidget* parent = nullptr;
        EXPECT_TRUE(answerDialog(
            "orb::InformationDialog",
            [&](QDialog& d) {
                title = d.windowTitle();
                parent = d.parentWidget();
            },
            c.open))
            << c.what;
        EXPECT_EQ(title, c.title) << c.what;
        EXPECT_EQ(parent, tree) << c.what;
    }
}

// The Timeline pane's frame rate and frame removal go through their real dialogs.
TEST_F(MainWindowTest, TheTimelinesRateAndFrameRemovalUseTheirDialogs) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    while (chunk->frameCount() < 3) {
        (void)chunk->addFrame();
    }
    document()->setActiveChunk(chunk);
    orb::testing::drainEvents();
    TimelinePane* timeline = window->timelinePane();
    EXPECT_TRUE(answerDialog(
        "orb::TimelineSettingsDialog",
        [](QDialog& d) {
            testing::typeInto(d, "editFrameRate", "25");
            testing::press(d, QDialogButtonBox::Ok);
        },
        [&] { timeline->settingsAction()->trigger(); }));
    EXPECT_FLOAT_EQ(timeline->frameRate(), 25.0f);
    const EntityKey kept = chunk->frameAt(0)->key;
    ASSERT_TRUE(timeline->removeFramesAction()->isEnabled());
    EXPECT_TRUE(answerDialog(
        "orb::RemoveFramesDialog",
        [](QDialog& d) {
            auto* range = d.findChild<QRadioButton*>("radioFrameRange");
            ASSERT_NE(range, nullptr);
            QTest::mouseClick(range, Qt::LeftButton);
            testing::typeInto(d, "editFrameRange", "2-3");
            testing::press(d, QDialogButtonBox::Ok);
        },
        [&] { timeline->removeFramesAction()->trigger(); }));
    ASSERT_EQ(chunk->frameCount(), 1u);
    EXPECT_EQ(chunk->frameAt(0)->key, kept);
}

// The Photos pane's Change Path... relocates the photos through the real relocation dialog,
// and Check Image Paths... checks the cameras chosen in its dialog.
TEST_F(MainWindowTest, ThePhotosPaneRelocatesAndChecksPhotosThroughTheirDialogs) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    const std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    document()->setActiveChunk(chunk);
    const std::shared_ptr<Sensor> sensor = chunk->addSensor();
    sensor->setSize(8, 6, 0);
    std::filesystem::create_directories(dir / "old");
    std::filesystem::create_directories(dir / "new");
    for (const char* name : {"a.png", "b.png"}) {
        QImage picture(8, 6, QImage::Format_RGB888);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(QString::fromStdString(dir / ("old/" + std::string(name)))));
        ASSERT_TRUE(picture.save(QString::fromStdString(dir / ("new/" + std::string(name)))));
        const std::shared_ptr<CameraBase> base = chunk->addCamera();
        base->setSensor(sensor);
        base->setLabel(name);
        auto photo = Photo::create();
        ASSERT_TRUE(photo->open(dir / ("old/" + std::string(name)), 0));
        frame->cameras().back()->setPhoto(photo, 0);
    }
    std::filesystem::remove(dir / "old/b.png");
    orb::testing::drainEvents();
    const std::shared_ptr<CommandChoosers> previousChoosers =
        installCommandChoosers(makeWindowCommandChoosers());
    // The dialogs of the two commands, as the program's start installs them.
    const std::shared_ptr<CommandDialogs> original =
        installCommandDialogs(std::make_shared<CommandDialogs>());
    (void)installCommandDialogs(std::make_shared<ReferenceCommandDialogs>(original, window.get()));
    (void)installSettingsDialogs(window.get());
    PhotosPane* pane = window->photosPane();
    const auto paneEntry = [&](int row, const char* text) -> QAction* {
        std::unique_ptr<QMenu> menu(pane->buildContextMenu(pane->itemModel()->index(row, 0)));
        if (!menu) {
            return nullptr;
        }
        for (QAction* a : menu->actions()) {
            if (a->text() == QLatin1String(text)) {
                return a;
            }
        }
        return nullptr;
    };
    ASSERT_EQ(pane->itemModel()->rowCount(), 2);

    // Only camera a is selected: checking the selected cameras finds nothing missing.
    frame->cameras()[0]->base()->setSelected(true);
    orb::testing::drainEvents();
    QAction* check = paneEntry(0, "Check Image Paths...");
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(answerDialog(
        "orb::CheckImagePathsDialog",
        [](QDialog& d) {
            auto* selected = d.findChild<QRadioButton*>("radioCamerasSelection");
            ASSERT_NE(selected, nullptr);
            ASSERT_TRUE(selected->isEnabled());
            selected->setFocus();
            QTest::keyClick(selected, Qt::Key_Space);
            ASSERT_TRUE(selected->isChecked());
            testing::press(d, QDialogButtonBox::Ok);
        },
        [&] { check->trigger(); }));
    EXPECT_TRUE(boxes.texts.contains("No missing images detected."))
        << boxes.texts.join("|").toStdString();

    // The masks' commands are built for the pane's selection too.
    QAction* resetMasks = paneEntry(0, "Reset Masks...");
    ASSERT_NE(resetMasks, nullptr);
    bool offersSelection = false;
    EXPECT_TRUE(answerDialog(
        "orb::ResetMasksDialog",
        [&offersSelection](QDialog& d) {
            auto* selected = d.findChild<QRadioButton*>("radioCamerasSelection");
            ASSERT_NE(selected, nullptr);
            offersSelection = selected->isEnabled();
        },
        [&] { resetMasks->trigger(); }));
    EXPECT_TRUE(offersSelection);

    // The new file of photo a: every camera of the chunk follows to the new folder.
    dialogs->answer = QString::fromStdString(dir / "new/a.png");
    QAction* relocate = paneEntry(0, "Change Path...");
    ASSERT_NE(relocate, nullptr);
    EXPECT_TRUE(answerDialog(
        "orb::RelocatePhotosDialog",
        [](QDialog& d) {
            auto* all = d.findChild<QRadioButton*>("radioCamerasAll");
            ASSERT_NE(all, nullptr);
            all->setFocus();
            QTest::keyClick(all, Qt::Key_Space);
            ASSERT_TRUE(all->isChecked());
            testing::press(d, QDialogButtonBox::Ok);
        },
        [&] { relocate->trigger(); }));
    const auto cameras = chunk->currentFrame()->cameras();
    ASSERT_EQ(cameras.size(), 2u);
    for (const auto& camera : cameras) {
        ASSERT_NE(camera->photo(0), nullptr);
        EXPECT_EQ(std::filesystem::path(camera->photo(0)->path()).parent_path(),
                  std::filesystem::path(dir / "new"))
            << camera->photo(0)->path();
    }
    (void)installCommandDialogs(original);
    (void)installCommandChoosers(previousChoosers);
}

// The 3D view's other commands: Capture View writes the picture chosen through Browse, Gradual
// Selection of the shown model opens the faces' dialog, and the photo filter by the selected
// cameras reaches the Photos pane.
TEST_F(MainWindowTest, TheModelViewsCaptureSelectionAndFilterCommandsAreJoined) {
    const std::string path = writeProject("captured.orx", 1);
    ASSERT_TRUE(window->openProject(QString::fromStdString(path)));
    orb::testing::drainEvents();
    ModelView* view = window->modelView();
    // Browse asks through the window's choosers with the image filters in the folder remembered
    // for exports (the project's while it is open).
    const std::shared_ptr<CommandChoosers> previousChoosers =
        installCommandChoosers(makeWindowCommandChoosers());
    const QString picture = QString::fromStdString(dir / "view.png");
    dialogs->answer = picture;
    // The project's own file typed first is refused before anything is rendered.
    QString refusal;
    {
        testing::WarningCatcher warnings;
        EXPECT_TRUE(answerDialog(
            "orb::CaptureViewDialog",
            [&path](QDialog& d) {
                testing::typeInto(d, "editOutputFile", QString::fromStdString(path));
                testing::press(d, QDialogButtonBox::Ok);
                ASSERT_TRUE(d.isVisible());
                QTest::mouseClick(d.findChild<QPushButton*>("buttonBrowse"), Qt::LeftButton);
                testing::press(d, QDialogButtonBox::Ok);
            },
            [&] { mainActions().action("actionModelCaptureView")->trigger(); }));
        refusal = warnings.texts.value(warnings.texts.size() - 1);
    }
    EXPECT_TRUE(refusal.startsWith(QString::fromStdString("\"" + path + "\" would write over")))
        << refusal.toStdString();
    ASSERT_EQ(dialogs->shown, 1);
    EXPECT_EQ(dialogs->filters.back(),
              "JPEG (*.jpg *.jpeg);;PNG (*.png);;TIFF (*.tif *.tiff);;BMP (*.bmp)");
    EXPECT_EQ(dialogs->folders.back(), QFileInfo(QString::fromStdString(path)).absolutePath());
    EXPECT_EQ(QImage(picture).size(), view->size()) << picture.toStdString();
    (void)installCommandChoosers(previousChoosers);

    view->setDisplayMode(ModelView::DisplayModel);
    EXPECT_TRUE(answerDialog("orb::SelectComponentsDialog", {}, [&] {
        mainActions().action("actionModelSelectionGradual")->trigger();
    }));

    const std::shared_ptr<Chunk> chunk = document()->chunks().front();
    document()->setActiveChunk(chunk);
    for (const char* label : {"left.jpg", "right.jpg"}) {
        chunk->addCamera()->setLabel(label);
    }
    orb::testing::drainEvents();
    PhotosPane* pane = window->photosPane();
    ASSERT_EQ(pane->itemModel()->rowCount(), 2);
    chunk->currentFrame()->cameras()[1]->base()->setSelected(true);
    orb::testing::drainEvents();
    view->onContextFilterSelection();
    orb::testing::drainEvents();
    EXPECT_EQ(pane->itemModel()->rowCount(), 1);
}

// The camera entries of the panes: View Matches opens the matches of the camera, Look Through
// brings the 3D view to the front, and the tree's filter by selection reaches the Photos pane.
TEST_F(MainWindowTest, ThePanesCameraEntriesReachTheirDialogAndViews) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    if (!chunk->currentFrame()) {
        (void)chunk->addFrame();
    }
    document()->setActiveChunk(chunk);
    for (const char* label : {"east.jpg", "west.jpg"}) {
        chunk->addCamera()->setLabel(label);
    }
    orb::testing::drainEvents();
    PhotosPane* pane = window->photosPane();
    ASSERT_EQ(pane->itemModel()->rowCount(), 2);
    std::unique_ptr<QMenu> menu(pane->buildContextMenu(pane->itemModel()->index(1, 0)));
    ASSERT_NE(menu, nullptr);
    const auto entry = [&](const char* text) -> QAction* {
        for (QAction* a : menu->actions()) {
            if (a->text() == QLatin1String(text)) {
                return a;
            }
        }
        return nullptr;
    };
    QAction* matches = entry("View Matches...");
    ASSERT_NE(matches, nullptr);
    QString reference;
    EXPECT_TRUE(answerDialog(
        "orb::MatchesDialog",
        [&reference](QDialog& d) {
            auto* combo = d.findChild<QComboBox*>();
            ASSERT_NE(combo, nullptr);
            reference = combo->currentText();
        },
        [&] { matches->trigger(); }));
    EXPECT_EQ(reference, "west.jpg");

    workspaceHooks().openCameraView(chunk->cameras()[0]);
    ASSERT_NE(window->viewArea()->currentView(), window->modelView());
    QAction* look = entry("Look Through");
    ASSERT_NE(look, nullptr);
    look->trigger();
    EXPECT_EQ(window->viewArea()->currentView(), window->modelView());

    chunk->currentFrame()->cameras()[0]->base()->setSelected(true);
    orb::testing::drainEvents();
    workspaceHooks().filterPhotosBySelection();
    orb::testing::drainEvents();
    EXPECT_EQ(pane->itemModel()->rowCount(), 1);
}

// A flat grid of 3 x 3 unit squares without the middle one: one hole to close.
std::shared_ptr<MeshModel> holedGrid() {
    auto mesh = std::make_shared<Mesh>();
    for (int y = 0; y <= 3; ++y) {
        for (int x = 0; x <= 3; ++x) {
            Mesh::Vertex v;
            v.position = {float(x) / 3 - 0.5f, float(y) / 3 - 0.5f, 0};
            mesh->vertices.push_back(v);
        }
    }
    const auto at = [](int x, int y) { return static_cast<std::uint32_t>(y * 4 + x); };
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            if (x == 1 && y == 1) {
                continue;
            }
            Mesh::Face a;
            Mesh::Face b;
            a.v = {at(x, y), at(x + 1, y), at(x + 1, y + 1)};
            b.v = {at(x, y), at(x + 1, y + 1), at(x, y + 1)};
            mesh->faces.push_back(a);
            mesh->faces.push_back(b);
        }
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

// Close Holes previews its fill live; cancelled, the document is as before: the window not
// marked modified, no undo step, the mesh's own faces. A real edit of the model still marks it.
TEST_F(MainWindowTest, ACancelledCloseHolesPreviewLeavesTheDocumentUnmodified) {
    const std::shared_ptr<CommandDialogs> previous = installProcessingDialogs(window.get());
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    document()->setActiveChunk(chunk);
    std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    const std::shared_ptr<MeshModel> model = holedGrid();
    frame->setModel(model);
    const std::vector<Mesh::Face> faces = model->mesh()->faces;
    orb::testing::drainEvents();
    window->setDocumentModified(false);
    const int type = commandTypeOfClass("CommandCloseHoles");
    ASSERT_GE(type, 0);
    markCommandDialogProvided(findCommandRow(type)->dialog);
    window->onUpdateUI();
    QAction* close = mainActions().action("actionMeshCloseHoles");
    ASSERT_TRUE(close->isEnabled());
    // Answered once its preview is in the mesh (the holes are found behind a progress dialog).
    std::size_t previewed = 0;
    bool shown = false;
    {
        testing::WhenShown<CloseHolesDialog> answer(
            [](const QDialog& d) {
                return static_cast<const CloseHolesDialog&>(d).previewFaceCount() > 0;
            },
            [&](CloseHolesDialog& d) {
                shown = true;
                auto* slider = d.findChild<QSlider*>("sliderLevel");
                if (slider == nullptr) {
                    ADD_FAILURE() << "no level slider";
                    d.reject();
                    return;
                }
                slider->setFocus();
                QTest::keyClick(slider, Qt::Key_End);  // every hole
                previewed = d.shownPreviewFaceCount();
                testing::press(d, QDialogButtonBox::Cancel);
            });
        close->trigger();
    }
    orb::testing::drainEvents();
    ASSERT_TRUE(shown);
    EXPECT_GT(previewed, 0u) << "the preview showed no fill";
    EXPECT_EQ(model->mesh()->faces, faces);
    EXPECT_EQ(model->undoDepth(), 0u);
    EXPECT_FALSE(window->documentModified());
    EXPECT_FALSE(window->isWindowModified());
    model->setModified(true, 1);
    orb::testing::drainEvents();
    EXPECT_TRUE(window->documentModified());
    (void)installCommandDialogs(previous);
}

// Choosing hardware stereo in Preferences reaches the running 3D view: its OpenGL format has
// no stereo buffers, so a new view made for the mode takes the "Model" tab and still draws the
// model; where the new view gets none either, the window says so once and the stored mode and
// the dialog's choice fall back to anaglyph.
TEST_F(MainWindowTest, PreferencesStereoModeReachesTheOpenView) {
    const std::shared_ptr<DialogShell> previous = installDialogShell(makeWindowDialogShell());
    ASSERT_TRUE(window->openProject(QString::fromStdString(writeProject("stereo.orx", 1))));
    orb::testing::drainEvents();
    const QPointer<ModelView> first = window->modelView();
    ASSERT_EQ(first->stereoMode(), ModelWidgetGL::StereoAnaglyph);
    QVariant chosen;
    const QString shown =
        answerModal(mainActions().action("actionToolsPreferences"), [&](QDialog& d) {
            auto* combo = d.findChild<QComboBox*>("comboStereoMode");
            ASSERT_NE(combo, nullptr);
            combo->setFocus();
            QTest::keyClick(combo, Qt::Key_End);  // "Hardware", the last item
            orb::testing::drainEvents();
            chosen = combo->currentData();
        });
    orb::testing::drainEvents();
    EXPECT_EQ(shown, "orb::PreferencesDialog");
    ModelView* view = window->modelView();
    ASSERT_NE(view, first.data()) << "the open view was kept in a mode it cannot show";
    EXPECT_TRUE(first.isNull()) << "the replaced view is deleted";
    EXPECT_EQ(view->requestedStereoMode(), ModelWidgetGL::StereoQuadBuffer);
    EXPECT_EQ(window->viewArea()->group(0)->widget(0), view);
    EXPECT_EQ(window->viewArea()->group(0)->tabText(0), "Model");
    if (view->stereoMode() == ModelWidgetGL::StereoAnaglyph) {
        EXPECT_EQ(boxes.texts, QStringList{"Stereo mode is not supported. Please check your "
                                           "hardware configuration."});
        EXPECT_EQ(QSettings().value("main/stereo_mode").toInt(), 0);
        EXPECT_EQ(chosen.toInt(), 0);
    }
    // The new view was fitted to the model: the band lies across its centre.
    const QImage image = window->grab().toImage();
    const QRect area(view->mapTo(window.get(), QPoint(0, 0)), view->size());
    ASSERT_TRUE(image.rect().contains(area));
    EXPECT_FALSE(isBackground(image.pixel(area.center() + QPoint(150, 0))))
        << std::hex << image.pixel(area.center() + QPoint(150, 0));
    EXPECT_TRUE(isBackground(image.pixel(area.center() + QPoint(150, area.height() / 2 - 5))));
    (void)installDialogShell(previous);
}

// The 3D view's context menu on two selected aligned cameras: "Remove Cameras" and "Reset Camera
// Alignment" ask in the window's box first, No changes nothing, Yes removes them or, behind the
// progress runner (its end line in the console), takes their alignment.
TEST_F(MainWindowTest, TheModelViewsCameraEntriesAskInTheWindowsBox) {
    ModelView* view = window->modelView();
    struct Case {
        const char* entry;
        QMessageBox::StandardButton answer;
        QString question;
        std::size_t cameras;  // left in the chunk
        bool aligned;         // the selected cameras keep their alignment
    };
    const Case cases[] = {
        {"Remove Cameras", QMessageBox::No, "Remove 2 cameras?", 3, true},
        {"Remove Cameras", QMessageBox::Yes, "Remove 2 cameras?", 1, true},
        {"Reset Camera Alignment", QMessageBox::No, "Reset alignment for 2 cameras?", 3, true},
        {"Reset Camera Alignment", QMessageBox::Yes, "Reset alignment for 2 cameras?", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + (c.answer == QMessageBox::Yes ? " Yes" : " No"));
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        document()->setActiveChunk(chunk);
        std::vector<std::shared_ptr<CameraBase>> cameras;
        for (int i = 0; i < 3; ++i) {
            cameras.push_back(chunk->addCamera());
            Matrix4x4 pose = Matrix4x4::identity();
            pose(0, 3) = double(i);
            cameras.back()->setTransform(pose);
            cameras.back()->setSelected(i < 2);
        }
        orb::testing::drainEvents();
        boxes.texts.clear();
        boxes.answers = {c.answer};
        orb::testing::LogCapture log;
        // The view opens its menu as the right button comes up on a click that did not move.
        const QPoint at = view->rect().center();
        const auto rightClick = [&] {
            QTest::mousePress(view, Qt::RightButton, Qt::NoModifier, at);
            QTest::mouseRelease(view, Qt::RightButton, Qt::NoModifier, at);
        };
        ASSERT_TRUE(orb::testing::withPopupMenu(rightClick, [&](QMenu& menu) {
            QAction* entry = orb::testing::menuEntry(menu, {QString::fromUtf8(c.entry)});
            ASSERT_NE(entry, nullptr);
            ASSERT_TRUE(entry->isEnabled());
            entry->trigger();
        }));
        orb::testing::drainEvents();
        EXPECT_EQ(boxes.texts, QStringList{c.question});
        EXPECT_EQ(chunk->cameraCount(), c.cameras);
        if (c.cameras == 3) {
            EXPECT_EQ(cameras[0]->hasTransform(), c.aligned);
            EXPECT_EQ(cameras[1]->hasTransform(), c.aligned);
        }
        EXPECT_TRUE(cameras[2]->hasTransform());
        const bool ran = std::string(c.entry) == "Reset Camera Alignment" && !c.aligned;
        EXPECT_EQ(log.out().find("Finished processing in ") != std::string::npos, ran) << log.out();
    }
}

}  // namespace main_window_test
}  // namespace orb
