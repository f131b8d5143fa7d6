// The import dialogs behind the dialog seam: each command reaches its dialog, the person's
// choices land in the command's fields, Cancel leaves the command without a run, and what these
// dialogs do not answer goes to the dialogs installed before. The file dialogs of the camera,
// DEM, marker and shape imports are the program's open-file choosers, asked with each command's
// caption, filters, preselected filter and folder key.

#include "dialogs/import/import_dialogs.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

#include "commands/framework/photo_adding.h"
#include "commands/framework/testing/command_doubles.h"
#include "commands/import/camera_import_commands.h"
#include "commands/import/dem_import_command.h"
#include "commands/import/document_commands.h"
#include "commands/import/marker_commands.h"
#include "commands/import/mask_commands.h"
#include "commands/import/model_import_command.h"
#include "commands/import/shapes_import_command.h"
#include "commands/import/texture_import_command.h"
#include "commands/processing/command_choosers.h"
#include "dialogs/import/import_mesh_dialog.h"
#include "dialogs/import/import_models_dialog.h"
#include "dialogs/import/mask_dialogs.h"
#include "dialogs/import/merge_chunks_dialog.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "gui/models/testing/gui_test_support.h"
#include "project/loading/workspace.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace import_dialogs_test {

using testing::onNextModal;
using testing::press;

// The file and folder choosers as the program's dialogs would be asked: each call recorded, the
// answers and the filter left chosen set by the test.
struct RecordingChoosers : CommandChoosers {
    // The defaulted comparison lets a test check the whole log at once, so an extra, missing or
    // reordered question fails too. Fields that a chooser has no argument for stay empty:
    // `preselected` for the plain choosers, `filter` for a folder.
    struct Call {
        std::string kind, caption, filter, folderKey, preselected;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    // openFileChoosingFilter returns it too; an empty string plays a cancelled chooser.
    std::string answer;      // of openFile and folder
    std::string filterLeft;  // empty: the preselected one
    // Returned by both several-files choosers; an empty vector plays the cancel.
    std::vector<std::string> files;

    std::string openFile(const std::string& caption, const std::string& filter,
                         const std::string& folderKey) override {
        calls.push_back({"open", caption, filter, folderKey, ""});
        return answer;
    }
    std::string openFileChoosingFilter(const std::string& caption, const std::string& filter,
                                       const std::string& folderKey,
                                       std::string& selected) override {
        // Logged before leaveFilter overwrites `selected`: the log must show the filter that was
        // asked for, while the caller gets back the one left chosen.
        calls.push_back({"open", caption, filter, folderKey, selected});
        leaveFilter(selected);
        return answer;
    }
    std::vector<std::string> openFiles(const std::string& caption, const std::string& filter,
                                       const std::string& folderKey) override {
        calls.push_back({"files", caption, filter, folderKey, ""});
        return files;
    }
    std::vector<std::string> openFilesChoosingFilter(const std::string& caption,
                                                     const std::string& filter,
                                                     const std::string& folderKey,
                                                     std::string& selected) override {
        calls.push_back({"files", caption, filter, folderKey, selected});
        leaveFilter(selected);
        return files;
    }
    std::string folder(const std::string& caption, const std::string& folderKey) override {
        calls.push_back({"folder", caption, "", folderKey, ""});
        return answer;
    }

  private:
    void leaveFilter(std::string& selected) const {
        if (!filterLeft.empty()) {
            selected = filterLeft;
        }
    }
};
using Call = RecordingChoosers::Call;

// Puts the import dialogs on top of `scripted` and sends file questions to `choosers`, so a test
// can tell who answered: a request passed down ends in `scripted`, a file question in the call
// log. Both installations are global, which is why each test puts back what it found.
class ImportDialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensureApplication();
        QStandardPaths::setTestModeEnabled(true);
        // Comes before any command or dialog is made, so the formats and options they remember go
        // to scratch settings and not to those of the person running the tests.
        testing::useScratchSettings();
        // Must precede installImportDialogs, which takes the dialogs installed at that moment as
        // its fallback; the check of next() below pins this order.
        previous = installCommandDialogs(scripted);
        // No main window: the dialogs open without a parent.
        dialogs = installImportDialogs(nullptr);
        EXPECT_EQ(dialogs->next(), scripted);
        previousChoosers = installCommandChoosers(choosers);
    }
    void TearDown() override {
        (void)installCommandChoosers(previousChoosers);
        // One call removes both layers, since `previous` was in place before `scripted` and the
        // import dialogs went on top.
        installCommandDialogs(previous);
    }

    // The frame loop starts at 1 because a new chunk already has a frame: chunkWith(3, 2) adds two
    // frames and two cameras. Each call adds another chunk to the same workspace.
    std::shared_ptr<Chunk> chunkWith(std::size_t frames, std::size_t cameras) {
        auto chunk = workspace->addChunk();  // one frame already
        for (std::size_t i = 1; i < frames; ++i) {
            chunk->addFrame();
        }
        for (std::size_t i = 0; i < cameras; ++i) {
            chunk->addCamera();
        }
        return chunk;
    }

    std::shared_ptr<testing::ScriptedDialogs> scripted =
        std::make_shared<testing::ScriptedDialogs>();
    std::shared_ptr<CommandDialogs> previous;
    std::shared_ptr<ImportDialogs> dialogs;
    std::shared_ptr<RecordingChoosers> choosers = std::make_shared<RecordingChoosers>();
    std::shared_ptr<CommandChoosers> previousChoosers;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
};

// The command has neither a current photo nor a selection, so the scope is all cameras and
// runImportMasks takes its folder branch.
TEST_F(ImportDialogsTest, ImportMasksFromFilesInAFolder) {
    auto chunk = chunkWith(3, 2);
    CommandImportMasks command;
    choosers->answer = "/data/masks";
    // Has to be set before configureChunk, which blocks in the dialog until this handler presses a
    // button.
    onNextModal<ImportMasksDialog>([](ImportMasksDialog& d) {
        d.comboSource->setCurrentIndex(1);  // From File
        d.editTemplate->setText("{filename}_m.png");
        QTest::mouseClick(d.scope.radioFrameRange, Qt::LeftButton);
        // The field counts frames from 1, the command from 0: "2-3" arrives as {1, 2}, the last
        // two of the three frames.
        d.scope.editFrameRange->setText("2-3");
        press(d, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(command.configureChunk(chunk));
    EXPECT_EQ(choosers->calls, (std::vector<Call>{{"folder", "", "", "", ""}}));
    EXPECT_EQ(command.importTask.method, TaskImportMasks::File);
    EXPECT_EQ(command.importTask.path, "/data/masks/{filename}_m.png");
    EXPECT_EQ(command.frameIndices, (std::set<std::uint64_t>{1, 2}));
    EXPECT_EQ(command.applyTo, AllCameras);
    // All cameras are expressed by an empty list, not by the keys of both cameras.
    EXPECT_TRUE(command.importTask.cameras.empty());
}

// A command made with a camera starts with the current photo as its scope, which leads to the
// single-file branch: the chooser's answer is the path as it stands, with no template added.
TEST_F(ImportDialogsTest, ImportMasksForTheCurrentPhotoAsksForOneFile) {
    auto chunk = chunkWith(1, 2);
    CommandImportMasks command(chunk->cameras().front());
    choosers->answer = "/data/one_mask.png";
    onNextModal<ImportMasksDialog>([](ImportMasksDialog& d) {
        EXPECT_TRUE(d.scope.radioCamerasCurrent->isChecked());
        d.comboSource->setCurrentIndex(2);  // From Background
        press(d, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(command.configureChunk(chunk));
    EXPECT_EQ(choosers->calls, (std::vector<Call>{{"open", "", kMaskImportFilter, "", ""}}));
    EXPECT_EQ(command.importTask.path, "/data/one_mask.png");
    // The chunk has two cameras, but only the current one may reach the task.
    EXPECT_EQ(command.importTask.cameras,
              (KeySet{static_cast<EntityKey>(command.currentCameraKey)}));
    // A cancelled file choice cancels the command; the options chosen are kept for next time.
    choosers->answer.clear();
    onNextModal<ImportMasksDialog>([](ImportMasksDialog& d) {
        d.comboSource->setCurrentIndex(1);  // From File
        press(d, QDialogButtonBox::Ok);
    });
    // The dialog function itself returns true in this round; the false comes from the command,
    // which finds the path empty.
    EXPECT_FALSE(command.configureChunk(chunk));
    EXPECT_EQ(command.importTask.path, "");
    // "From File" was chosen only in the second round, so the stored 1 shows that its options were
    // saved although its file choice was cancelled.
    EXPECT_EQ(QSettings().value("mask/import_method").toInt(), 1);
}

// Both rounds make the same click and differ only in the button, so the first shows that a choice
// made before Cancel does not leak into the command.
TEST_F(ImportDialogsTest, InvertMasksCancelAndOk) {
    auto chunk = chunkWith(2, 1);
    CommandInvertMasks command;
    onNextModal<InvertMasksDialog>([](InvertMasksDialog& d) {
        QTest::mouseClick(d.scope.radioCamerasWorkspace, Qt::LeftButton);
        press(d, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(command.configureChunk(chunk));
    EXPECT_FALSE(command.wholeWorkspace);
    onNextModal<InvertMasksDialog>([](InvertMasksDialog& d) {
        QTest::mouseClick(d.scope.radioCamerasWorkspace, Qt::LeftButton);
        press(d, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(command.configureChunk(chunk));
    EXPECT_TRUE(command.wholeWorkspace);
    // The frame choice was left alone, and both frames of the chunk are covered.
    EXPECT_EQ(command.frameIndices, (std::set<std::uint64_t>{0, 1}));
}

TEST_F(ImportDialogsTest, ImportModelIntoFramesThroughTheMeshAndFilesDialogs) {
    auto chunk = chunkWith(3, 0);
    CommandImportModel command;
    // In reverse order on purpose: the assignment at the end has scan_1 at frame 0 and scan_2 at
    // frame 1, so the chooser's order does not decide. Frame 2 gets no file and has no entry.
    choosers->files = {"/m/scan_2.ply", "/m/scan_1.ply"};
    // Plays a person changing the filter; the command takes format 4 from it, as checked below.
    choosers->filterLeft = modelImportFilter(4).toStdString();
    QString title;
    onNextModal<ImportMeshDialog>([&title](ImportMeshDialog& d) {
        d.editShiftZ->setText("7");
        press(d, QDialogButtonBox::Ok);
        // Set inside the first dialog's handler because both dialogs open within the one blocking
        // configureChunk call, and the test has no control between them.
        onNextModal<ImportModelsDialog>([&title](ImportModelsDialog& m) {
            title = m.windowTitle();
            // One row per frame, not per file: three rows for two files.
            EXPECT_EQ(m.treeFrames->topLevelItemCount(), 3);
            press(m, QDialogButtonBox::Ok);
        });
    });
    ASSERT_TRUE(command.configureChunk(chunk));
    const std::string filters = modelImportFilters().join(";;").toStdString();
    EXPECT_EQ(choosers->calls,
              (std::vector<Call>{{"files", "", filters, "", "Wavefront OBJ (*.obj)"}}));
    EXPECT_EQ(title, "Import Models");
    EXPECT_EQ(command.importTask.format, 4);
    // The sign turns on the way from the dialog to the task: 7 typed for Z is stored as -7.
    EXPECT_EQ(command.importTask.shift, (std::vector<double>{0, 0, -7}));
    EXPECT_EQ(command.assignment,
              (std::map<std::uint64_t, std::string>{{0, "/m/scan_1.ply"}, {1, "/m/scan_2.ply"}}));
}

TEST_F(ImportDialogsTest, ImportModelCancelledAtTheMeshDialog) {
    auto chunk = chunkWith(1, 0);
    CommandImportModel command;
    // A chunk of one frame is asked through the single-file chooser, which reads `answer` and not
    // `files`.
    choosers->answer = "/m/a.ply";
    choosers->filterLeft = modelImportFilter(4).toStdString();
    onNextModal<ImportMeshDialog>([](ImportMeshDialog& d) { press(d, QDialogButtonBox::Cancel); });
    EXPECT_FALSE(command.configureChunk(chunk));
    // One frame: one file, its filter kept although the mesh dialog was cancelled.
    const std::string filters = modelImportFilters().join(";;").toStdString();
    EXPECT_EQ(choosers->calls,
              (std::vector<Call>{{"open", "", filters, "", "Wavefront OBJ (*.obj)"}}));
    // Still set after Cancel, because runImportModel stores the file before it opens the mesh
    // dialog.
    EXPECT_EQ(command.modelFiles, std::vector<std::string>{"/m/a.ply"});
    EXPECT_EQ(command.importTask.format, 4);
    EXPECT_TRUE(command.assignment.empty());
    choosers->answer.clear();  // no file chosen: no dialog, no run
    // No handler is set for a modal dialog: one opening here would wait with nobody to close it.
    EXPECT_FALSE(command.configureChunk(chunk));
}

TEST_F(ImportDialogsTest, ImportTexturesIntoFramesUnderTheirOwnTitle) {
    auto chunk = chunkWith(2, 0);
    // Only the current frame is given a model, yet the assignment below has a file for both
    // frames.
    chunk->currentFrame()->setModel(std::make_shared<MeshModel>());
    CommandImportTexture command;
    choosers->files = {"/t/tex_2.png", "/t/tex_1.png"};
    QString title;
    onNextModal<ImportModelsDialog>([&title](ImportModelsDialog& m) {
        title = m.windowTitle();
        press(m, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(command.configureChunk(chunk));
    // The plain several-files chooser takes no preselected filter, hence the empty last field.
    EXPECT_EQ(choosers->calls,
              (std::vector<Call>{{"files", "", imageFileFilter().toStdString(), "", ""}}));
    // The class is the one used for models; assignFiles sets the title that tells the two uses
    // apart.
    EXPECT_EQ(title, "Import Textures");
    EXPECT_EQ(command.assignment,
              (std::map<std::uint64_t, std::string>{{0, "/t/tex_1.png"}, {1, "/t/tex_2.png"}}));
    choosers->files.clear();  // the file choice cancelled
    // With an empty list runImportTexture returns before the assignment dialog, so no handler is
    // needed.
    EXPECT_FALSE(command.configureChunk(chunk));
}

TEST_F(ImportDialogsTest, MergeChunksThroughItsDialog) {
    auto a = chunkWith(1, 1);
    auto b = chunkWith(1, 1);
    CommandMergeChunks command;
    onNextModal<MergeChunksDialog>([](MergeChunksDialog& d) {
        // Ticks each chunk's row, since the merge should take both chunks made above.
        for (int i = 0; i < d.treeChunks->topLevelItemCount(); ++i) {
            d.treeChunks->topLevelItem(i)->setCheckState(0, Qt::Checked);
        }
        press(d, QDialogButtonBox::Ok);
    });
    // Asks the layer directly instead of through the command, so the test covers the registered
    // entry and its dialog alone.
    ASSERT_TRUE(dialogs->configureDocument(command, workspace));
    EXPECT_EQ(command.mergeTask.chunks,
              (KeySet{static_cast<EntityKey>(a->key()), static_cast<EntityKey>(b->key())}));
}

TEST_F(ImportDialogsTest, OtherCommandsAndQuestionsGoToTheDialogsInstalledBefore) {
    auto chunk = chunkWith(1, 1);
    // CommandLoadProject has no entry among the import dialogs, so both configure calls below must
    // return this refusal from `scripted`.
    scripted->acceptConfiguration = false;
    CommandLoadProject other;
    EXPECT_FALSE(dialogs->configureChunk(other, chunk));
    EXPECT_FALSE(dialogs->configureDocument(other, workspace));
    scripted->answers = {CommandDialogs::Yes};
    // The layer has no answer of its own to a question: the Yes is the one queued in `scripted`.
    EXPECT_EQ(dialogs->ask("Sure?", true), CommandDialogs::Yes);
    dialogs->showError("broken");
    EXPECT_EQ(scripted->errors, std::vector<std::string>{"broken"});
    EXPECT_FALSE(dialogs->confirmScript("/x.py"));
}

// The file with the filters (the remembered format's preselected), the format of the filter left
// chosen, and for BINGO the grids, in the dialog's order; a cancelled file asks nothing more.
TEST_F(ImportDialogsTest, ImportCamerasAsksTheFileWithItsFilterThenTheGrids) {
    const std::string filters =
        "Kestrin XML (*.xml);;BINGO (*.dat);;Bundler (*.out);;Realviz RZML (*.rzml);;"
        "VisionMap Detailed Report (*.txt)";
    auto chunk = chunkWith(1, 2);
    // A format number is not a position in the filter list: 3 preselects the VisionMap filter,
    // which comes fifth.
    QSettings().setValue("main/format_import_cameras", 3);
    choosers->answer = "/d/poses.dat";
    // Leaving BINGO chosen is what makes the command go on to its grid stage and ask the second
    // question.
    choosers->filterLeft = "BINGO (*.dat)";
    choosers->files = {"/d/grid2.dat", "/d/grid1.dat"};
    CommandImportCameras command;
    ASSERT_TRUE(command.configureChunk(chunk));
    EXPECT_EQ(choosers->calls,
              (std::vector<Call>{
                  {"open", "", filters, "", "VisionMap Detailed Report (*.txt)"},
                  {"files", "Open Distortion Grids", "Z/I Deformation Grid (*.dat)", "", ""}}));
    EXPECT_EQ(command.importTask.path, "/d/poses.dat");
    EXPECT_EQ(command.importTask.format, 1);
    // Kept in the order chosen, grid2 before grid1, unlike the model files, which end up sorted
    // over the frames.
    EXPECT_EQ(command.importTask.gridPaths,
              (std::vector<std::string>{"/d/grid2.dat", "/d/grid1.dat"}));
    // The filter left chosen replaces the remembered format: 3 before, 1 for BINGO now.
    EXPECT_EQ(QSettings().value("main/format_import_cameras").toInt(), 1);

    choosers->calls.clear();
    choosers->answer.clear();
    CommandImportCameras cancelled;
    EXPECT_FALSE(cancelled.configureChunk(chunk));
    // Only the file question was asked: an empty path ends the command before the grids, although
    // `files` still holds two.
    EXPECT_EQ(choosers->calls.size(), 1u);
    EXPECT_EQ(QSettings().value("main/format_import_cameras").toInt(), 1);
}

// Each of the other three asks one file with its own filter and folder key; the answer is the
// command's path, a cancel the command's end.
TEST_F(ImportDialogsTest, DemMarkersAndShapesAskOneFileEach) {
    // `make` gives each round a fresh command, and `path` reads the result through the base class,
    // because the commands keep it in different fields.
    struct Case {
        const char* named;
        std::function<std::unique_ptr<AbstractCommand>()> make;
        std::function<std::string(AbstractCommand&)> path;
        RecordingChoosers::Call call;
    };
    // The last field of each call shows which chooser was used: DEM and markers go through
    // openOneFile, which preselects their only filter, while shapes use openFile, which takes no
    // preselection.
    const Case cases[] = {
        {"Import DEM",
         [] { return std::make_unique<CommandImportDem>(); },
         [](AbstractCommand& c) { return dynamic_cast<CommandImportDem&>(c).importTask.path; },
         {"open", "", "GeoTIFF Elevation Data (*.tif)", "import",
          "GeoTIFF Elevation Data (*.tif)"}},
        {"Import Markers",
         [] { return std::make_unique<CommandImportMarkers>(); },
         [](AbstractCommand& c) { return dynamic_cast<CommandImportMarkers&>(c).path; },
         {"open", "", "Kestrin XML (*.xml)", "", "Kestrin XML (*.xml)"}},
        {"Import Shapes",
         [] { return std::make_unique<CommandImportShapes>(); },
         [](AbstractCommand& c) { return dynamic_cast<CommandImportShapes&>(c).importTask.path; },
         {"open", "", "Shape Files (*.shp);;KML files (*.kml);;DXF files (*.dxf)", "import", ""}},
    };
    auto chunk = chunkWith(1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        // Two rounds per command, a chosen file and a cancel, which makes six runs over one chunk.
        for (const std::string answer : {"/d/chosen.file", ""}) {
            choosers->calls.clear();
            choosers->answer = answer;
            const std::unique_ptr<AbstractCommand> command = c.make();
            EXPECT_EQ(command->configureChunk(chunk), !answer.empty());
            EXPECT_EQ(choosers->calls, (std::vector<RecordingChoosers::Call>{c.call}));
            // Holds for the cancel too: the functions store the chooser's answer before testing
            // it, so the path is then empty.
            EXPECT_EQ(c.path(*command), answer);
        }
    }
}

// The coordinate system of shapes from a file that names none is not this layer's: it goes on to
// the dialogs installed before (the settings dialogs sit above it in the program).
TEST_F(ImportDialogsTest, TheShapesCoordinateSystemGoesToTheDialogsBefore) {
    // A DXF file names no coordinate system.
    ScratchDirectory dir;
    // DXF text comes in pairs of lines, a group code and its value. This one has an ENTITIES
    // section with a single POINT on layer 0 at x 1, y 2, z 3 (codes 10, 20 and 30).
    const std::string file =
        dir.write("point.dxf",
                  "0\nSECTION\n2\nENTITIES\n0\nPOINT\n8\n0\n10\n1.0\n20\n2.0\n30\n3.0\n"
                  "0\nENDSEC\n0\nEOF\n");
    auto chunk = chunkWith(1, 1);
    choosers->answer = file;
    CommandImportShapes command;
    // Settles the file only; the coordinate system is asked during the run, once the file turns
    // out to name none.
    ASSERT_TRUE(command.configureChunk(chunk));
    scripted->acceptConfiguration = false;
    EXPECT_FALSE(command.runLocalChunk(chunk));
    // Still one: the second question did not come back to the file chooser, as the stage check in
    // the shapes entry sent it on to `scripted`.
    EXPECT_EQ(choosers->calls.size(), 1u);
    // A refused coordinate system counts as a cancel: no error is shown and the frame gets no
    // shapes.
    EXPECT_TRUE(scripted->errors.empty());
    EXPECT_FALSE(chunk->currentFrame()->hasShapes());
    scripted->acceptConfiguration = true;
    // The same command runs again after the refusal, with the file it already has; only the answer
    // of `scripted` has changed.
    EXPECT_TRUE(command.runLocalChunk(chunk));
    EXPECT_TRUE(chunk->currentFrame()->hasShapes());
}

}  // namespace import_dialogs_test
}  // namespace orb
