// The main window's commands as a person meets them, on Qt's offscreen platform (no OpenGL: the
// 3D view stays out of the window and a note stands in its tab): the window opens and paints;
// every command action is enabled exactly when its command goes on to its dialog; the dialogs a
// person fills in reach the task; the progress dialog's Cancel; what the window and its panes
// keep in step with the document.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/file_dialogs.h"
#include "app/interface_mode.h"
#include "app/main_actions.h"
#include "app/main_window.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/tool_runs.h"
#include "app/testing/window_fixture.h"
#include "commands/framework/abstract_command.h"
#include "commands/framework/command_rows.h"
#include "commands/framework/command_types.h"
#include "commands/processing/command_choosers.h"
#include "commands/processing/save_project_command.h"
#include "dem/contours.h"
#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "dialogs/progress/progress_dialog.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh_model.h"
#include "document/components/shapes.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "foundation/exceptions.h"
#include "gui/model_view/model_view.h"
#include "gui/model_view/scan_view.h"
#include "gui/models/scene.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/console_pane.h"
#include "gui/panes/reference_pane.h"
#include "gui/panes/timeline_pane.h"
#include "gui/panes/workspace_hooks.h"
#include "gui/panes/workspace_pane.h"
#include "gui/panes/workspace_tree.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"
#include "tiled/tiled_model.h"

namespace orb {
namespace window_commands_test {

// The window as the program builds it: every dialog library plugged in around it.
class WindowTest : public testing::WindowFixture {};

using testing::AskedBox;
using testing::drainEvents;
using testing::fillAlignedChunk;
using testing::press;
using testing::readBytes;
using testing::WhenShown;

TEST_F(WindowTest, OpensAndPaintsWithoutOpenGLAndSaysWhereTheViewWouldBe) {
    // The window was exposed and its events ran: it painted without crashing.
    const QImage shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), window->size() * shot.devicePixelRatio());
    QTabWidget* area = window->viewArea()->group(0);
    ASSERT_GE(area->count(), 1);
    EXPECT_EQ(area->tabText(0), QStringLiteral("Model"));
    auto* note = qobject_cast<QLabel*>(area->widget(0));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains(QStringLiteral("OpenGL"))) << note->text().toStdString();
    // The view still follows the document (its state is kept for captures and scripts).
    ASSERT_NE(window->modelView(), nullptr);
    EXPECT_EQ(window->modelView()->parentWidget(), nullptr);
}

// Everything a command can show on its way: the framework's dialog seam (recording the command
// types it configures), its questions and errors, the choosers and the file dialogs, each one
// answering as a cancel. `shown` counts what a person would have seen.
struct Responses {
    std::vector<int> chunkTypes;
    std::vector<int> documentTypes;
    int shown = 0;
    void clear() {
        chunkTypes.clear();
        documentTypes.clear();
        shown = 0;
    }
};

struct RecordingDialogs : CommandDialogs {
    explicit RecordingDialogs(Responses& r) : responses(r) {}
    Responses& responses;
    bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>&) override {
        responses.chunkTypes.push_back(command.type());
        return false;
    }
    bool configureDocument(AbstractCommand& command, const std::shared_ptr<Workspace>&) override {
        responses.documentTypes.push_back(command.type());
        return false;
    }
    Answer ask(const std::string&, bool) override {
        ++responses.shown;
        return Cancel;
    }
    void showError(const std::string&) override { ++responses.shown; }
};

struct RecordingChoosers : CommandChoosers {
    explicit RecordingChoosers(Responses& r) : responses(r) {}
    Responses& responses;
    std::string openFile(const std::string&, const std::string&, const std::string&) override {
        ++responses.shown;
        return {};
    }
    std::string saveFile(const std::string&, const std::string&, const std::string&) override {
        ++responses.shown;
        return {};
    }
    std::string folder(const std::string&, const std::string&) override {
        ++responses.shown;
        return {};
    }
    void inform(const std::string&) override { ++responses.shown; }
};

struct RecordingFiles : FileDialogBackend {
    explicit RecordingFiles(Responses& r) : responses(r) {}
    Responses& responses;
    QString getSaveFileName(QWidget*, const QString&, const QString&, const QString&, QString*,
                            QFileDialog::Options) override {
        ++responses.shown;
        return {};
    }
    QString getOpenFileName(QWidget*, const QString&, const QString&, const QString&, QString*,
                            QFileDialog::Options) override {
        ++responses.shown;
        return {};
    }
    QStringList getOpenFileNames(QWidget*, const QString&, const QString&, const QString&, QString*,
                                 QFileDialog::Options) override {
        ++responses.shown;
        return {};
    }
    QString getExistingDirectory(QWidget*, const QString&, const QString&,
                                 QFileDialog::Options) override {
        ++responses.shown;
        return {};
    }
};

// The three seams recording into `responses` while it lives; the ones before come back after.
class RecordingSeams {
  public:
    explicit RecordingSeams(Responses& responses)
        : dialogs_(installCommandDialogs(std::make_shared<RecordingDialogs>(responses))),
          choosers_(installCommandChoosers(std::make_shared<RecordingChoosers>(responses))),
          files_(installFileDialogBackend(std::make_shared<RecordingFiles>(responses))) {}
    ~RecordingSeams() {
        (void)installFileDialogBackend(files_);
        (void)installCommandChoosers(choosers_);
        (void)installCommandDialogs(dialogs_);
    }
    RecordingSeams(const RecordingSeams&) = delete;
    RecordingSeams& operator=(const RecordingSeams&) = delete;

  private:
    std::shared_ptr<CommandDialogs> dialogs_;
    std::shared_ptr<CommandChoosers> choosers_;
    std::shared_ptr<FileDialogBackend> files_;
};

// Every command action that waits for a dialog is offered exactly when triggering it goes on to
// that dialog: an action that is enabled never does nothing, and one that would open its dialog
// is never greyed out. Checked over chunks from empty to georeferenced with a model.
TEST_F(WindowTest, EveryCommandIsOfferedExactlyWhenItGoesOnToItsDialog) {
    Responses responses;
    const RecordingSeams recording(responses);
    struct Case {
        const char* named;
        std::function<void(const std::shared_ptr<Workspace>&)> fill;
    };
    const Case cases[] = {
        {"an empty chunk", [](const std::shared_ptr<Workspace>& w) { (void)w->addChunk(); }},
        {"photos not aligned",
         [](const std::shared_ptr<Workspace>& w) {
             const std::shared_ptr<Chunk> chunk = w->addChunk();
             (void)chunk->addCamera();
             (void)chunk->addCamera();
         }},
        {"aligned in local coordinates",
         [](const std::shared_ptr<Workspace>& w) {
             fillAlignedChunk(w->addChunk(), false, false);
         }},
        {"aligned and georeferenced",
         [](const std::shared_ptr<Workspace>& w) { fillAlignedChunk(w->addChunk(), true, false); }},
        {"georeferenced with a model",
         [](const std::shared_ptr<Workspace>& w) { fillAlignedChunk(w->addChunk(), true, true); }},
        {"with a tiled model",
         [](const std::shared_ptr<Workspace>& w) {
             const std::shared_ptr<Chunk> chunk = w->addChunk();
             fillAlignedChunk(chunk, true, true);
             chunk->currentFrame()->setTiledModel(std::make_shared<TiledModel>());
         }},
        {"one aligned chunk of two",
         [](const std::shared_ptr<Workspace>& w) {
             fillAlignedChunk(w->addChunk(), false, false);
             (void)w->addChunk();
         }},
        {"two aligned chunks",
         [](const std::shared_ptr<Workspace>& w) {
             fillAlignedChunk(w->addChunk(), false, false);
             fillAlignedChunk(w->addChunk(), false, false);
         }},
    };
    int checked = 0;
    for (const Case& c : cases) {
        scene->setWorkspace(std::make_shared<Workspace>());
        c.fill(document());
        document()->setActiveChunk(document()->chunkAt(0));
        drainEvents();
        for (QAction* a : mainActions().actions()) {
            if (!a->property("orbCommandType").isValid() ||
                !a->property("orbNeedsDialog").toBool()) {
                continue;
            }
            const int type = a->property("orbCommandType").toInt();
            window->onUpdateUI();
            const bool offered = a->isEnabled();
            responses.clear();
            boxes.asked.clear();
            // As a shortcut or a script would reach it, offered or not.
            a->setEnabled(true);
            a->trigger();
            drainEvents();
            const std::vector<int>& configured = a->property("orbDocumentCommand").toBool()
                                                     ? responses.documentTypes
                                                     : responses.chunkTypes;
            const bool answered =
                !configured.empty() || responses.shown > 0 || !boxes.asked.empty();
            EXPECT_EQ(offered, answered)
                << c.named << ": " << a->objectName().toStdString() << " ("
                << commandTypeClassName(type) << ") is "
                << (offered ? "offered but does nothing" : "greyed out but answers");
            ++checked;
        }
    }
    EXPECT_GT(checked, 8 * 40);
}

// With every dialog library plugged in, each dialog a command row names is provided: no command
// waits for a dialog the program lacks.
TEST_F(WindowTest, EveryDialogTheRowsNameIsProvided) {
    std::set<std::string> missing;
    int provided = 0;
    for (const CommandRow& row : commandRows()) {
        if (row.dialog == nullptr) {
            continue;
        }
        if (commandDialogProvided(row.dialog)) {
            ++provided;
        } else {
            missing.insert(row.dialog);
        }
    }
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
    EXPECT_GT(provided, 60);
}

// The tree's entries of commands that are no batch jobs run their own classes, as the menus'
// do: Split asks its frame range, Compact and Restore ask before they touch the cloud. (A generic
// command of the type without tasks stood in for them: Split and Restore failed with "Null task"
// and Compact compacted without asking.)
TEST_F(WindowTest, TheTreesEntriesOfCommandsOutsideTheBatchRunTheirOwnClasses) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    fillAlignedChunk(chunk, false, false);
    (void)chunk->addFrame();
    chunk->currentFrame()->setDenseCloud(std::make_shared<DenseCloud>());
    document()->setActiveChunk(chunk);
    drainEvents();
    QTreeView& tree = *window->workspacePane()->tree();
    struct Case {
        int kind;
        QStringList entry;
        const char* dialog;    // the dialog that comes up, or null
        const char* question;  // else the question asked
    };
    const Case cases[] = {
        {ItemModelWorkspace::TypeChunk, {"Split..."}, "SplitChunkDialog", nullptr},
        {ItemModelWorkspace::TypeDenseCloud,
         {"Compact Dense Cloud..."},
         nullptr,
         "Compact dense point cloud?"},
        {ItemModelWorkspace::TypeDenseCloud,
         {"Restore Dense Cloud..."},
         nullptr,
         "Restore removed dense cloud points?"},
    };
    for (const Case& c : cases) {
        boxes.asked.clear();
        QAction* entry = nullptr;
        ASSERT_TRUE(testing::withContextMenu(
            tree, testing::firstRowOfKind(tree, c.kind),
            [&](QMenu& menu) { entry = testing::menuEntry(menu, c.entry); }));
        ASSERT_NE(entry, nullptr) << c.entry.join("/").toStdString();
        ASSERT_TRUE(entry->isEnabled()) << c.entry.join("/").toStdString();
        WhenShown shown(c.dialog != nullptr ? c.dialog : "none", [](QDialog& d) { d.reject(); });
        entry->trigger();
        drainEvents();
        if (c.dialog != nullptr) {
            EXPECT_EQ(shown.seen, 1) << c.dialog;
            EXPECT_TRUE(boxes.asked.empty()) << boxes.asked.front().text.toStdString();
        } else {
            ASSERT_EQ(boxes.asked.size(), 1u) << c.question;
            EXPECT_EQ(boxes.asked.front().text.toStdString(), c.question);
        }
    }
    EXPECT_EQ(chunk->frameCount(), 2u);
    EXPECT_EQ(document()->chunkCount(), 1u);
}

// Build DEM and Build Orthomosaic, in the Workflow menu and in the chunk's Process menu of the
// tree, are offered for an aligned chunk with a model only when its transform is complete (no
// level plane otherwise); offered, the menu entry opens the command's dialog.
TEST_F(WindowTest, BuildDemAndBuildOrthomosaicNeedAChunkWithACompleteTransform) {
    const QStringList entries{"Build DEM...", "Build Orthomosaic..."};
    const char* const dialogs[] = {"BuildDemDialog", "BuildOrthomosaicDialog"};
    for (const bool referenced : {false, true}) {
        SCOPED_TRACE(referenced ? "a complete transform" : "no transform");
        scene->setWorkspace(std::make_shared<Workspace>());
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        fillAlignedChunk(chunk, referenced, true);
        document()->setActiveChunk(chunk);
        drainEvents();
        QMenu* workflow = mainActions().menu("menuWorkflow");
        ASSERT_NE(workflow, nullptr);
        QMenuBar* bar = window->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(workflow->menuAction()).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return workflow->isVisible(); }));
        for (const QString& text : entries) {
            QAction* entry = testing::menuEntry(*workflow, {text});
            ASSERT_NE(entry, nullptr) << text.toStdString();
            EXPECT_EQ(entry->isEnabled(), referenced) << text.toStdString();
        }
        workflow->hide();
        drainEvents();
        QTreeView& tree = *window->workspacePane()->tree();
        ASSERT_TRUE(testing::withContextMenu(
            tree, testing::firstRowOfKind(tree, ItemModelWorkspace::TypeChunk), [&](QMenu& menu) {
                for (const QString& text : entries) {
                    QAction* entry = testing::menuEntry(menu, {"Process", text});
                    ASSERT_NE(entry, nullptr) << text.toStdString();
                    EXPECT_EQ(entry->isEnabled(), referenced) << text.toStdString();
                }
            }));
        if (!referenced) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            WhenShown shown(dialogs[i], [](QDialog& d) { d.reject(); });
            clickMenu("menuWorkflow", entries[i]);
            EXPECT_EQ(shown.seen, 1) << dialogs[i];
        }
    }
}

// Every action of the menu and its submenus.
void allEntries(QMenu& menu, std::vector<QAction*>& out) {
    for (QAction* a : menu.actions()) {
        if (a->menu() != nullptr) {
            allEntries(*a->menu(), out);
        } else if (!a->isSeparator()) {
            out.push_back(a);
        }
    }
}

// The tree's entries of commands as a person meets them in the Workspace pane: each shows its
// row's text and tip and is enabled exactly where its dialog is provided and its command's own
// test holds (rowDialogReady, rowCommandApplies); triggered, offered or not, it goes on to its
// dialog, a question or a file exactly when it was offered. Entries whose item adds a condition
// of its own (a selection, a station, edits, a raster transform) are never offered where their
// command does not apply. Checked over chunks from empty to one with every product.
TEST_F(WindowTest, EveryTreeEntryOfACommandIsOfferedExactlyWhereItsCommandApplies) {
    Responses responses;
    const RecordingSeams recording(responses);
    using W = ItemModelWorkspace;
    // The item kind of each tree menu, by the name its places begin with.
    const std::map<std::string, int> kinds = {
        {"chunk", W::TypeChunk},
        {"camera", W::TypeCamera},
        {"cameraGroup", W::TypeCameraGroup},
        {"model", W::TypeModel},
        {"denseCloud", W::TypeDenseCloud},
        {"tiledModel", W::TypeTiledModel},
        {"elevation", W::TypeElevation},
        {"orthomosaic", W::TypeOrthomosaic},
        {"contours", W::TypeContours},
        {"shapes", W::TypeShapes},
        {"shapeLayer", W::TypeShapeGroup},
    };
    const std::set<std::string> conditioned = {"cameraGroup#selection", "cameraGroup#stations",
                                               "orthomosaic#update", "orthomosaic#contours"};
    struct Case {
        const char* named;
        std::function<void(const std::shared_ptr<Chunk>&)> fill;
    };
    const Case cases[] = {
        {"an empty chunk", [](const std::shared_ptr<Chunk>&) {}},
        {"photos not aligned, one in a station",
         [](const std::shared_ptr<Chunk>& chunk) {
             (void)chunk->addCamera();
             (void)chunk->addCamera();
             const std::shared_ptr<CameraGroup> group = chunk->addCameraGroup();
             group->setType(CameraGroup::Station);
             chunk->cameraAt(0)->setGroup(group);
         }},
        {"aligned in local coordinates",
         [](const std::shared_ptr<Chunk>& chunk) { fillAlignedChunk(chunk, false, false); }},
        {"georeferenced with a model",
         [](const std::shared_ptr<Chunk>& chunk) { fillAlignedChunk(chunk, true, true); }},
        {"every product, a station and a shape layer", testing::fillEveryProduct},
    };
    QTreeView& tree = *window->workspacePane()->tree();
    int checked = 0;
    std::set<std::string> seenPlaces;
    for (const Case& c : cases) {
        scene->setWorkspace(std::make_shared<Workspace>());
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        c.fill(chunk);
        document()->setActiveChunk(chunk);
        drainEvents();
        for (const auto& [menuPrefix, kind] : kinds) {
            // A lambda captures a variable, not a structured binding (clang 14 refuses that).
            const auto& prefix = menuPrefix;
            const QModelIndex row = testing::firstRowOfKind(tree, kind);
            if (!row.isValid()) {
                continue;
            }
            // The rows' entries of this item's menu, as the menu showed them (their actions
            // belong to the tree and outlive the menu).
            struct Shown {
                const CommandRow* command;
                const CommandTreeEntry* entry;
                QAction* action;
            };
            std::vector<Shown> entries;
            ASSERT_TRUE(testing::withContextMenu(tree, row, [&](QMenu& menu) {
                std::vector<QAction*> shown;
                allEntries(menu, shown);
                for (const CommandRow& command : commandRows()) {
                    for (const CommandTreeEntry& entry : command.tree) {
                        const std::string place = entry.menu;
                        if (place.substr(0, place.find('#')) != prefix) {
                            continue;
                        }
                        const QString text = QString::fromStdString(entry.shownText(command));
                        const auto at = std::find_if(shown.begin(), shown.end(),
                                                     [&](QAction* a) { return a->text() == text; });
                        if (at == shown.end()) {
                            // Only an aligned camera's menu has its entries.
                            EXPECT_EQ(place, "camera#aligned") << c.named << ": " << place << " "
                                                               << text.toStdString() << " missing";
                            continue;
                        }
                        entries.push_back({&command, &entry, *at});
                    }
                }
            }));
            for (const Shown& s : entries) {
                const CommandRow& command = *s.command;
                const CommandTreeEntry& entry = *s.entry;
                const std::string place = entry.menu;
                const QString text = QString::fromStdString(entry.shownText(command));
                QAction* action = s.action;
                const std::string what = std::string(c.named) + ": " + place + " " +
                                         text.toStdString() + " (" + command.className + ")";
                EXPECT_EQ(action->statusTip().toStdString(), entry.shownTip(command)) << what;
                const bool offered = action->isEnabled();
                const bool applies = rowDialogReady(command) && rowCommandApplies(command, chunk);
                responses.clear();
                boxes.asked.clear();
                // As a shortcut would reach it, offered or not.
                action->setEnabled(true);
                action->trigger();
                drainEvents();
                const bool dialogInProgram = rowDialogReady(command);
                const bool answered = (dialogInProgram && (!responses.chunkTypes.empty() ||
                                                           !responses.documentTypes.empty())) ||
                                      responses.shown > 0 || !boxes.asked.empty();
                if (conditioned.count(place) != 0) {
                    EXPECT_TRUE(!offered || (applies && answered)) << what << " offered";
                } else {
                    EXPECT_EQ(offered, applies) << what;
                    EXPECT_EQ(offered, answered)
                        << what << " is "
                        << (offered ? "offered but does nothing" : "greyed out but answers");
                }
                seenPlaces.insert(place);
                ++checked;
            }
        }
    }
    // Every place of the rows' entries was met.
    for (const CommandRow& command : commandRows()) {
        for (const CommandTreeEntry& entry : command.tree) {
            EXPECT_EQ(seenPlaces.count(entry.menu), 1u) << entry.menu;
        }
    }
    EXPECT_GT(checked, 100);
}

// The button of the Workspace pane's toolbar that carries the main action.
QToolButton* paneButton(WorkspacePane* pane, const char* actionName) {
    QAction* action = mainActions().action(actionName);
    for (QToolBar* bar : pane->findChildren<QToolBar*>()) {
        if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action))) {
            return button;
        }
    }
    return nullptr;
}

// "Remove Items" follows what is selected, markers alone included; "View Mesh Statistics..."
// needs a model in the active chunk. Pressing the pane's button with only a marker selected
// asks about that marker and removes it.
TEST_F(WindowTest, RemoveItemsAndMeshStatisticsFollowTheSelectionAndTheModel) {
    enum Selected { Nothing, TheChunk, ACamera, AMarker };
    struct Case {
        Selected selected;
        bool model;
        bool remove, statistics;  // offered
    };
    const Case cases[] = {
        {Nothing, false, false, false}, {AMarker, false, true, false},
        {ACamera, false, true, false},  {TheChunk, false, true, false},
        {Nothing, true, false, true},   {AMarker, true, true, true},
    };
    QToolButton* remove = paneButton(window->workspacePane(), "actionItemsRemove");
    ASSERT_NE(remove, nullptr);
    QAction* statistics = mainActions().action("actionMeshStatistics");
    for (const Case& c : cases) {
        scene->setWorkspace(std::make_shared<Workspace>());
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        fillAlignedChunk(chunk, false, c.model);
        const std::shared_ptr<MarkerBase> marker = chunk->addMarker();
        marker->setSelected(c.selected == AMarker);
        chunk->cameras().front()->setSelected(c.selected == ACamera);
        chunk->setSelected(c.selected == TheChunk);
        document()->setActiveChunk(chunk);
        drainEvents();
        EXPECT_EQ(remove->isEnabled(), c.remove) << c.selected << " " << c.model;
        EXPECT_EQ(statistics->isEnabled(), c.statistics) << c.selected << " " << c.model;
        if (c.selected == AMarker && !c.model) {
            boxes.asked.clear();
            boxes.answers = {QMessageBox::Yes};
            QTest::mouseClick(remove, Qt::LeftButton);
            drainEvents();
            ASSERT_EQ(boxes.asked.size(), 1u);
            EXPECT_EQ(boxes.asked.front().text, QStringLiteral("Remove 1 markers?"));
            EXPECT_EQ(chunk->markerCount(), 0u);
            EXPECT_EQ(chunk->cameraCount(), 2u);
        }
    }
}

// File > Generate Report... as a person uses it on an aligned chunk: the options (a title typed),
// then the PDF file; the report written holds the title (read back by pdftotext).
TEST_F(WindowTest, GenerateReportOpensItsDialogThenAsksForThePdfAndWritesIt) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    fillAlignedChunk(chunk, false, false);
    document()->setActiveChunk(chunk);
    drainEvents();
    const QString pdf = QString::fromStdString(dir / "survey.pdf");
    auto files = std::make_shared<testing::AnsweringFiles>();
    files->answer = pdf;
    const std::shared_ptr<FileDialogBackend> before = installFileDialogBackend(files);
    WhenShown options("ExportReportDialog", [](QDialog& d) {
        auto* title = d.findChild<QLineEdit*>("editTitle");
        title->selectAll();
        QTest::keyClicks(title, "Courtyard survey");
        press(d, QDialogButtonBox::Ok);
    });
    clickMenu("menuFile", QStringLiteral("Generate Report..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(pdf); }, 60000));
    drainEvents();
    (void)installFileDialogBackend(before);
    EXPECT_EQ(options.seen, 1);
    EXPECT_EQ(files->filters(), QStringList{"PDF Documents (*.pdf);;All Files (*.*)"});
    for (const AskedBox& b : boxes.asked) {
        ADD_FAILURE() << "a message came: " << b.text.toStdString();
    }
    const std::string text = dir / "survey.txt";
    ASSERT_EQ(std::system(("pdftotext '" + pdf.toStdString() + "' '" + text + "'").c_str()), 0)
        << "pdftotext (poppler-utils) is needed";
    EXPECT_NE(readBytes(text).find("Courtyard survey"), std::string::npos);
}

// File > Export Tiled Model... on a chunk holding a tiled model: the file first, its filter
// choosing the format (the tile archive here), then the tiles' options; cancelling them writes
// nothing but keeps the format chosen for the next time.
TEST_F(WindowTest, ExportTiledModelAsksTheFileAndFormatThenTheTilesOptions) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    fillAlignedChunk(chunk, false, false);
    chunk->currentFrame()->setTiledModel(std::make_shared<TiledModel>());
    document()->setActiveChunk(chunk);
    drainEvents();
    const QString zip = QString::fromStdString(dir / "tiles.zip");
    auto files = std::make_shared<testing::AnsweringFiles>();
    files->answer = zip;
    files->filterLeft = QStringLiteral("Kestrin Tile Archive (*.zip)");
    const std::shared_ptr<FileDialogBackend> before = installFileDialogBackend(files);
    bool meshFormatShown = false;
    WhenShown options("ExportTiledModelDialog", [&](QDialog& d) {
        meshFormatShown = d.findChild<QWidget*>("comboMeshFormat")->isVisible();
        d.reject();
    });
    clickMenu("menuFile", QStringLiteral("Export Tiled Model..."));
    drainEvents();
    (void)installFileDialogBackend(before);
    EXPECT_EQ(files->filters(), QStringList{"PhotoMesh Layer (*.zip);;Kestrin Tiled Model "
                                            "(*.tls);;Kestrin Tile Archive (*.zip)"});
    EXPECT_EQ(files->preselected(), QStringList{"PhotoMesh Layer (*.zip)"});
    EXPECT_EQ(options.seen, 1);
    EXPECT_TRUE(meshFormatShown);
    EXPECT_FALSE(QFileInfo::exists(zip));
    EXPECT_EQ(QSettings().value("main/format_tiled_model").toInt(), 2);
    EXPECT_TRUE(boxes.asked.empty());
}

// Cancel on the progress dialog of a job the window runs asks through the window's own question
// box (its title and text as every other), and Yes stops the job.
TEST_F(WindowTest, CancellingAJobAsksThroughTheWindowsBoxAndYesStopsIt) {
    std::atomic<int> reports{0};
    bool clicked = false;
    testing::onNextModal<ProgressDialog>([&](ProgressDialog& dialog) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return reports.load() > 5; }));
        for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("Cancel")) {
                boxes.answers = {QMessageBox::Yes};
                QTest::mouseClick(b, Qt::LeftButton);
                clicked = true;
            }
        }
    });
    bool stopped = false;
    try {
        runCommandJob([&](const ProgressCallback& progress) {
            for (int i = 0; i < 5000; ++i) {
                progress.setProgress(i / 50.0);
                ++reports;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    } catch (const aborted&) {
        stopped = true;
    }
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(stopped);
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes.asked[0].title, QStringLiteral("Kestrin Orbisculp"));
    EXPECT_EQ(boxes.asked[0].text,
              QStringLiteral("You are going to cancel processing.\nAre you sure?"));
}

// The row of the workspace tree whose text starts with `prefix`, expanded down to it.
QModelIndex treeRow(QTreeView* tree, const QString& prefix) {
    tree->expandAll();
    QAbstractItemModel* model = tree->model();
    std::vector<QModelIndex> open{QModelIndex()};
    while (!open.empty()) {
        const QModelIndex parent = open.back();
        open.pop_back();
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex i = model->index(r, 0, parent);
            if (model->data(i).toString().startsWith(prefix)) {
                return i;
            }
            open.push_back(i);
        }
    }
    return {};
}

// Looking at a product is no edit: a saved project stays unmodified when its model is shown from
// the tree and the ortho view is opened; File > New then closes the views of the old document,
// the 3D view's tab staying alone.
TEST_F(WindowTest, ShowingProductsLeavesTheProjectUnmodifiedAndNewClosesTheirViews) {
    auto saved = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = saved->addChunk();
    fillAlignedChunk(chunk, false, true);
    const std::string path = dir / "shown.orx";
    CommandSaveProject save(path, "", {});
    ASSERT_TRUE(save.executeDocument(saved));
    ASSERT_TRUE(window->openProject(QString::fromStdString(path)));
    drainEvents();
    ASSERT_FALSE(window->documentModified());

    QTreeView* tree = window->workspacePane()->tree();
    const QModelIndex model = treeRow(tree, QStringLiteral("3D Model"));
    ASSERT_TRUE(model.isValid());
    tree->scrollTo(model);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(model).center());
    drainEvents();
    EXPECT_FALSE(window->documentModified());
    EXPECT_FALSE(window->isWindowModified());

    // An orthomosaic for the ortho tab to show, the document then taken as saved again.
    document()->chunkAt(0)->currentFrame()->setOrthomosaic(std::make_shared<Orthomosaic>());
    unmodified();
    workspaceHooks().openComponentView(ItemModelWorkspace::TypeOrthomosaic, document()->chunkAt(0));
    drainEvents();
    EXPECT_EQ(window->viewArea()->group(0)->count(), 2);
    EXPECT_EQ(window->viewArea()->group(0)->tabText(1), QStringLiteral("Ortho"));
    EXPECT_FALSE(window->documentModified());

    const std::shared_ptr<Workspace> old = document();
    clickMenu("menuFile", QStringLiteral("&New"));
    drainEvents();
    EXPECT_NE(document(), old);
    ASSERT_EQ(window->viewArea()->group(0)->count(), 1);
    EXPECT_EQ(window->viewArea()->group(0)->tabText(0), QStringLiteral("Model"));
}

// Pixels of a button's picture that its icon draws: the button grabbed as shown and again with
// its icon taken away.
int iconPixels(QToolButton* button) {
    const QImage shown = button->grab().toImage();
    const QIcon icon = button->icon();
    button->setIcon(QIcon());
    const QImage bare = button->grab().toImage();
    button->setIcon(icon);
    int n = 0;
    for (int y = 0; y < std::min(shown.height(), bare.height()); ++y) {
        for (int x = 0; x < std::min(shown.width(), bare.width()); ++x) {
            n += shown.pixel(x, y) != bare.pixel(x, y) ? 1 : 0;
        }
    }
    return n;
}

// What a user sees at once: the Preferences offer English (the program's own texts) though no
// translation is installed; Batch Process's save and load buttons show pictures; every row of
// the workspace tree has its icon, the "3D Model" one included.
TEST_F(WindowTest, TheLanguageIsOfferedAndButtonsAndRowsShowTheirPictures) {
    QString language;
    int languages = 0;
    WhenShown preferences("PreferencesDialog", [&](QDialog& d) {
        auto* combo = d.findChild<QComboBox*>("comboLanguage");
        languages = combo->count();
        language = combo->currentText();
        d.reject();
    });
    clickMenu("menuTools", QStringLiteral("Preferences..."));
    EXPECT_EQ(preferences.seen, 1);
    EXPECT_GE(languages, 1);
    EXPECT_EQ(language, QStringLiteral("English"));

    int saveDrawn = 0;
    int loadDrawn = 0;
    WhenShown batch("BatchProcessDialog", [&](QDialog& d) {
        saveDrawn = iconPixels(d.findChild<QToolButton*>("buttonSave"));
        loadDrawn = iconPixels(d.findChild<QToolButton*>("buttonLoad"));
        d.reject();
    });
    clickMenu("menuWorkflow", QStringLiteral("&Batch Process..."));
    EXPECT_EQ(batch.seen, 1);
    // A 16 x 16 picture covers a good share of its 256 pixels.
    EXPECT_GT(saveDrawn, 40);
    EXPECT_GT(loadDrawn, 40);

    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    fillAlignedChunk(chunk, false, true);
    (void)chunk->addMarker();
    drainEvents();
    QTreeView* tree = window->workspacePane()->tree();
    tree->expandAll();
    const QAbstractItemModel* rows = tree->model();
    std::vector<QModelIndex> open{QModelIndex()};
    int checked = 0;
    while (!open.empty()) {
        const QModelIndex parent = open.back();
        open.pop_back();
        for (int r = 0; r < rows->rowCount(parent); ++r) {
            const QModelIndex i = rows->index(r, 0, parent);
            EXPECT_FALSE(rows->data(i, Qt::DecorationRole).value<QIcon>().isNull())
                << rows->data(i).toString().toStdString();
            open.push_back(i);
            ++checked;
        }
    }
    EXPECT_GE(checked, 7);
    EXPECT_FALSE(rows->data(treeRow(tree, QStringLiteral("3D Model")), Qt::DecorationRole)
                     .value<QIcon>()
                     .isNull());
}

// What the window shows of a pane's tool button, a screenshot of the window at the button: the
// pixels that stand out from the toolbar's ground and the width they take, and those in a
// drawing's colours (the toolbar's grey and a text's are of no colour; nor is a disabled
// button's picture).
struct ButtonShot {
    int marks = 0;
    int coloured = 0;
    int markedWidth = 0;
};
ButtonShot shotOfButton(QWidget& window, QToolBar& bar, QAction* action) {
    QWidget* button = bar.widgetForAction(action);
    if (button == nullptr || !button->isVisible()) {
        ADD_FAILURE() << action->text().toStdString() << ": no button shown";
        return {};
    }
    const QImage shot =
        window.grab(QRect(button->mapTo(&window, QPoint(0, 0)), button->size())).toImage();
    const QColor ground = shot.pixelColor(0, 0);
    ButtonShot seen;
    int left = shot.width();
    int right = -1;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            const int high = std::max({c.red(), c.green(), c.blue()});
            const int low = std::min({c.red(), c.green(), c.blue()});
            seen.coloured += high - low >= 30 ? 1 : 0;
            const int off = std::abs(c.red() - ground.red()) +
                            std::abs(c.green() - ground.green()) +
                            std::abs(c.blue() - ground.blue());
            if (off > 60) {
                ++seen.marks;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    seen.markedWidth = right >= left ? right - left + 1 : 0;
    return seen;
}

// The Console pane's Clear Log (and the panes' other buttons whose pictures the resources once
// lacked) show a picture, not their text, in the window as a person sees it: the pane brought to
// the front, the window grabbed at the button.
TEST_F(WindowTest, ThePanesToolButtonsShowPicturesNotTheirTexts) {
    ConsolePane* console = window->consolePane();
    console->raise();  // the Console tab clicked: it shares its place with the Photos pane
    TimelinePane* timeline = window->timelinePane();
    if (!timeline->isVisible()) {
        timeline->toggleViewAction()->trigger();  // View > Panes > Timeline
    }
    drainEvents();
    struct Case {
        const char* named;
        QToolBar* bar;
        QAction* action;
    };
    const Case cases[] = {
        {"Clear Log", console->findChild<QToolBar*>(), console->clearAction()},
        {"Save Log", console->findChild<QToolBar*>(), console->saveAction()},
        {"Add Frames", timeline->findChild<QToolBar*>(), timeline->addFramesAction()},
        {"Remove Frames", timeline->findChild<QToolBar*>(), timeline->removeFramesAction()},
        {"Play", timeline->findChild<QToolBar*>(), timeline->playAction()},
        {"Stop", timeline->findChild<QToolBar*>(), timeline->stopAction()},
    };
    ASSERT_TRUE(console->clearAction()->isEnabled());  // its picture in its own colours
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        ASSERT_NE(c.bar, nullptr);
        EXPECT_EQ(c.action->text().remove('&'), QString::fromLatin1(c.named));
        const ButtonShot seen = shotOfButton(*window, *c.bar, c.action);
        const int icon = c.bar->iconSize().width();
        // A picture of ours covers a good share of the icon and is no wider; the button's
        // text, shown when its picture is missing, is wider and, enabled, of no colour. (The
        // timeline's buttons wait for frames: their pictures are greyed.)
        EXPECT_GT(seen.marks, icon * icon / 8);
        EXPECT_LE(seen.markedWidth, icon + 2);
        if (c.action->isEnabled()) {
            EXPECT_GT(seen.coloured, icon * icon / 8);
        }
    }
}

// The window's boxes are never narrower than their title and the title bar's buttons: a short
// text such as "Aborted by user" does not cut the title short.
TEST_F(WindowTest, AShortMessageKeepsItsBoxWideEnoughForItsTitle) {
    (void)installMessageBoxes({});
    int width = 0;
    int needed = 0;
    testing::onNextModal<QMessageBox>([&](QMessageBox& box) {
        width = box.width();
        needed = box.fontMetrics().horizontalAdvance(box.windowTitle());
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Kestrin Orbisculp"));
        box.accept();
    });
    (void)window->messageBoxWarning(QStringLiteral("Aborted by user"));
    // The title bar's icon and three buttons take some 100 pixels besides the text.
    EXPECT_GE(width, needed + 100);
}

// The Reference pane's gear button ("Change reference settings") opens the chunk's reference
// settings over the pane, the dialog the tree's chunk menu opens: OK stores what was typed and
// marks the document, Cancel keeps the chunk as it was.
TEST_F(WindowTest, TheReferencePanesSettingsButtonEditsTheActiveChunksSettings) {
    fillAlignedChunk(document()->addChunk(), false, false);
    const std::shared_ptr<Chunk> chunk = settled();
    ReferencePane* pane = window->referencePane();
    pane->show();
    pane->raise();
    drainEvents();
    ASSERT_EQ(pane->settingsAction()->statusTip(), "Change reference settings");
    const double before = chunk->frameBase()->accuracies().scalebars;
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        QWidget* parent = nullptr;
        WhenShown settings(testing::OfClass{"orb::ReferenceSettingsDialog"}, [&](QDialog& d) {
            parent = d.parentWidget();
            testing::typeInto(d, "editAccuracyScalebars", "0.25");
            press(d, ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        });
        testing::clickToolbar(*pane->toolbar(), pane->settingsAction());
        EXPECT_EQ(settings.seen, 1);
        EXPECT_EQ(parent, pane);
        EXPECT_EQ(chunk->frameBase()->accuracies().scalebars, ok ? 0.25 : before);
        EXPECT_EQ(window->documentModified(), ok);
    }
    expectNoMessage();
}

// The Reference pane's Update as a person meets it: references all unticked from the cameras'
// context menu take the georeferencing away and the message says why; cleared references leave
// none, which is said while a translation is taken away, and Update on a chunk left with nothing
// to take away says only that there is not enough reference data.
TEST_F(WindowTest, TheReferencePanesUpdateSaysWhyItTakesTheGeoreferencingAway) {
    fillAlignedChunk(document()->addChunk(), true, false);
    const std::shared_ptr<Chunk> chunk = settled();
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
        CameraReference r;
        r.location = {500000 + camera->center(0).x, 5000000, 200};
        r.hasLocation = true;
        camera->setReference(r);
    }
    ReferencePane* pane = window->referencePane();
    pane->show();
    pane->raise();
    drainEvents();
    QTreeView* view = pane->camerasView();
    // Every row selected (Ctrl+A), then an entry of the rows' context menu.
    const auto onEveryRow = [&](const char* entry) {
        view->setFocus();
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        ASSERT_GE(view->selectionModel()->selectedRows().size(), 2);  // and the total row
        QAction* chosen = nullptr;
        ASSERT_TRUE(testing::withContextMenu(*view, view->model()->index(0, 0), [&](QMenu& menu) {
            chosen = testing::menuEntry(menu, {QString::fromLatin1(entry)});
        }));
        ASSERT_NE(chosen, nullptr) << entry;
        chosen->trigger();
        drainEvents();
    };
    onEveryRow("Uncheck");
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
        ASSERT_FALSE(camera->reference().enabled);
    }
    testing::clickToolbar(*pane->toolbar(), pane->updateAction());
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{"Not enough reference data: no camera or "
                                                    "marker reference is usable (2 camera "
                                                    "references, all unticked)"});
    EXPECT_FALSE(chunk->frameBase()->transform().hasTranslation);
    EXPECT_FALSE(chunk->frameBase()->transform().hasScale);

    onEveryRow("Clear");
    ChunkTransform t = chunk->frameBase()->transform();
    t.translation_ = {1, 2, 3};
    t.hasTranslation = true;
    chunk->setTransform(t);
    drainEvents();
    testing::clickToolbar(*pane->toolbar(), pane->updateAction());
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{"Not enough reference data: no camera or "
                                                    "marker has a reference location"});
    EXPECT_FALSE(chunk->frameBase()->transform().hasTranslation);
    testing::clickToolbar(*pane->toolbar(), pane->updateAction());
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{"Not enough reference data"});
}

// Update with a scale bar as the chunk's only usable reference: alone it sets the scale without
// a box; beside GPS positions that have no altitude the box says that the scale bars set the
// scale and why the positions place nothing, not that reference data is lacking.
TEST_F(WindowTest, TheReferencePanesUpdateSaysWhenTheScaleBarsAloneSetTheScale) {
    fillAlignedChunk(document()->addChunk(), false, false);
    const std::shared_ptr<Chunk> chunk = settled();
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->cameras();
    ASSERT_EQ(cameras.size(), 2u);
    const std::shared_ptr<ScalebarBase> bar = chunk->addCameraScalebar(cameras[0], cameras[1]);
    ScalebarReference length;
    length.distance = 2.5;
    length.hasDistance = true;
    bar->setReference(length);
    ReferencePane* pane = window->referencePane();
    pane->show();
    pane->raise();
    drainEvents();
    testing::clickToolbar(*pane->toolbar(), pane->updateAction());
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{});
    EXPECT_TRUE(chunk->frameBase()->transform().hasScale);

    for (const std::shared_ptr<CameraBase>& camera : cameras) {
        CameraReference fix;
        fix.location = {19.94 + 1e-5 * camera->center(0).x, 50.06, 0};
        fix.hasLocation = true;
        fix.hasAltitude = false;
        camera->setReference(fix);
    }
    drainEvents();
    testing::clickToolbar(*pane->toolbar(), pane->updateAction());
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{"Only the scale bars set the scale: no camera "
                                                    "or marker reference is usable (2 camera "
                                                    "references, none with an altitude)"});
    EXPECT_TRUE(chunk->frameBase()->transform().hasScale);
    EXPECT_FALSE(chunk->frameBase()->transform().hasTranslation);
}

}  // namespace window_commands_test
}  // namespace orb
