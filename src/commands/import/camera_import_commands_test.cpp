// The camera import commands: the interactive import's configuration in its order (the remembered
// format, the file with its filter, the format written, the BINGO grids), its question before the
// products go, the batch import keeping them when the file cannot be read, its three network
// records, its properties and its settings, and the tie points it gives the chunk.

#include "commands/import/camera_import_commands.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <fstream>

#include "commands/framework/command_types.h"
#include "commands/import/testing/import_test_support.h"
#include "commands/processing/align_photos_command.h"
#include "commands/processing/testing/processing_fixtures.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"
#include "tasks/export/camera_export_task.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace camera_import_commands_test {

using export_test::sceneChunk;

std::string writeOpk(const ScratchDirectory& dir) {
    std::ofstream out(dir / "poses.opk", std::ios::binary);
    out << "IMG_0001.JPG 10 20 30 0 0 0\nIMG_0002.JPG 14 20 30 0 0 0\n";
    return dir / "poses.opk";
}

// The file chosen in the dialog; a chunk holding a model asks first. Cancel keeps everything
// and runs nothing; Yes imports and the model built on the old poses goes.
TEST(CommandImportCameras, AsksBeforeTheModelGoesAndCancelKeepsIt) {
    struct Case {
        CommandDialogs::Answer answer;
        bool imported;
    };
    for (const Case& c : {Case{CommandDialogs::Cancel, false}, Case{CommandDialogs::Yes, true}}) {
        testing::ImportCommandScope scope;
        ScratchDirectory dir;
        const std::string file = writeOpk(dir);
        const auto doc = testing::inDocument(sceneChunk());
        const auto& chunk = doc.chunk;
        const auto before = chunk->cameras().front()->center(0);
        scope.dialogs->answers = {c.answer};
        scope.dialogs->onChunk = [&](AbstractCommand& command, const std::shared_ptr<Chunk>&) {
            auto& import = dynamic_cast<CommandImportCameras&>(command);
            import.importTask.path = file;
            // No filter stands for the list of poses: a filter text that is none of them keeps
            // the format.
            import.importTask.format = 6;
            import.selectedFilter.clear();
            return true;
        };
        CommandImportCameras command;
        EXPECT_EQ(command.executeChunk(chunk), c.imported);
        ASSERT_EQ(scope.dialogs->questions.size(), 1u);
        EXPECT_EQ(chunk->frameAt(0)->hasModel(), !c.imported);
        const auto after = chunk->cameras().front()->center(0);
        EXPECT_EQ(after.x != before.x, c.imported);
        EXPECT_EQ(QSettings().value("main/format_import_cameras").toInt(), 6);
    }
}

// The question names what the import takes from the chunk, as far as the chunk holds it: the tie
// points (a Bundler file brings its own; a BAL file keeps them), the depth maps, the dense cloud
// and the model; a chunk that holds none of them is not asked.
TEST(CommandImportCameras, TheQuestionNamesWhatTheImportRemoves) {
    struct Case {
        const char* named;
        const char* filter;
        bool tiePoints;
        bool disabled;  // the tie points there, every one disabled
        bool model;
        const char* question;  // empty: none asked
    };
    const Case cases[] = {
        {"tie points and model", "Kestrin XML (*.xml)", true, false, true,
         "Importing cameras removes the tie points and model of the chunk. Continue?"},
        {"tie points alone", "Kestrin XML (*.xml)", true, false, false,
         "Importing cameras removes the tie points of the chunk. Continue?"},
        {"model alone", "Kestrin XML (*.xml)", false, false, true,
         "Importing cameras removes the model of the chunk. Continue?"},
        {"disabled tie points", "Kestrin XML (*.xml)", true, true, false, ""},
        {"nothing", "Kestrin XML (*.xml)", false, false, false, ""},
        {"Bundler", "Bundler (*.out)", true, false, true,
         "Importing cameras removes the tie points and model of the chunk. The file's tie points "
         "take their place. Continue?"},
        {"BAL keeps the tie points", "BAL (*.txt)", true, false, true,
         "Importing cameras removes the model of the chunk. Continue?"},
        {"BAL, tie points alone", "BAL (*.txt)", true, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        testing::ImportCommandScope scope;
        QSettings().setValue("main/debug_mode", 1);
        const auto doc = testing::inDocument(sceneChunk());
        const std::shared_ptr<Frame> frame = doc.chunk->frameAt(0);
        if (!c.model) {
            frame->removeModel();
        }
        if (!c.tiePoints) {
            frame->removePointCloud();
        } else if (c.disabled) {
            auto points = PointCloud::copyPoints(*frame->pointCloud()->points());
            for (PointCloud::Point& p : points->elements) {
                p.flags &= ~PointCloud::Point::kValid;
            }
            frame->pointCloud()->setPoints(points);
        }
        scope.dialogs->answers = {CommandDialogs::No};
        scope.dialogs->onChunk = [&](AbstractCommand& command, const std::shared_ptr<Chunk>&) {
            auto& import = dynamic_cast<CommandImportCameras&>(command);
            import.importTask.path = "/c/cameras";
            import.selectedFilter = QString::fromLatin1(c.filter);
            return true;
        };
        CommandImportCameras command;
        EXPECT_EQ(command.configureChunk(doc.chunk), *c.question == '\0');
        if (*c.question == '\0') {
            EXPECT_TRUE(scope.dialogs->questions.empty());
        } else {
            ASSERT_EQ(scope.dialogs->questions.size(), 1u);
            EXPECT_EQ(scope.dialogs->questions[0], c.question);
        }
    }
}

TEST(CommandImportCameras, NotApplicableOrCancelledRunsNothing) {
    testing::ImportCommandScope scope;
    CommandImportCameras command;
    EXPECT_FALSE(command.executeChunk(Chunk::create()));  // no camera
    EXPECT_EQ(scope.dialogs->configureCalls, 0);
    const auto doc = testing::inDocument(sceneChunk());
    scope.dialogs->acceptConfiguration = false;
    EXPECT_FALSE(command.executeChunk(doc.chunk));
    scope.dialogs->acceptConfiguration = true;  // accepted without a file
    EXPECT_FALSE(command.executeChunk(doc.chunk));
    EXPECT_EQ(scope.dialogs->configureCalls, 2);
    EXPECT_TRUE(scope.dialogs->errors.empty());
    EXPECT_FALSE(QSettings().contains("main/format_import_cameras"));
}

// What the file dialog is offered and what comes back, as the seam sees it: the filters (BAL only
// in debug mode), the remembered format's filter preselected (one the list lacks stays as it is),
// the format of the filter left chosen written before the grids are asked, and the grids, asked
// for BINGO only, appended in the dialog's order; a cancelled grid dialog still imports.
TEST(CommandImportCameras, ConfiguresTheFileFormatAndGridsInTheirOrder) {
    struct Case {
        const char* named;
        int remembered;  // -1: nothing stored
        bool debug;
        const char* preselected;
        const char* chosen;
        std::vector<std::string> grids;  // answered by the grid dialog
        int format;
        bool gridsAsked;
    };
    const Case cases[] = {
        {"a fresh store", -1, false, "Kestrin XML (*.xml)", "Kestrin XML (*.xml)", {}, 0, false},
        {"Bundler kept, RZML chosen",
         2,
         false,
         "Bundler (*.out)",
         "Realviz RZML (*.rzml)",
         {},
         4,
         false},
        {"BAL kept without debug mode",
         5,
         false,
         "BAL (*.txt)",
         "VisionMap Detailed Report (*.txt)",
         {},
         3,
         false},
        {"BAL in debug mode", 5, true, "BAL (*.txt)", "BAL (*.txt)", {}, 5, false},
        {"BINGO with two grids",
         0,
         false,
         "Kestrin XML (*.xml)",
         "BINGO (*.dat)",
         {"/g/b.dat", "/g/a.dat"},
         1,
         true},
        {"BINGO, grids cancelled", 1, false, "BINGO (*.dat)", "BINGO (*.dat)", {}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        testing::ImportCommandScope scope;
        if (c.remembered >= 0) {
            QSettings().setValue("main/format_import_cameras", c.remembered);
        }
        QSettings().setValue("main/debug_mode", c.debug ? 1 : 0);
        const auto doc = testing::inDocument(sceneChunk());
        doc.chunk->removeModel();  // no products and no tie points: no question
        doc.chunk->frameAt(0)->removePointCloud();
        std::vector<std::string> seen;
        scope.dialogs->onChunk = [&](AbstractCommand& command, const std::shared_ptr<Chunk>&) {
            auto& import = dynamic_cast<CommandImportCameras&>(command);
            if (import.stage() == CommandImportCameras::ChooseFile) {
                seen.push_back("file");
                EXPECT_EQ(import.filters, cameraImportFilters(c.debug));
                EXPECT_EQ(import.selectedFilter.toStdString(), c.preselected);
                import.importTask.path = "/c/cameras";
                import.selectedFilter = QString::fromLatin1(c.chosen);
                return true;
            }
            seen.push_back("grids");
            // The format is stored before the grids are asked for.
            EXPECT_EQ(QSettings().value("main/format_import_cameras").toInt(), 1);
            import.importTask.gridPaths.insert(import.importTask.gridPaths.end(), c.grids.begin(),
                                               c.grids.end());
            return !c.grids.empty();
        };
        CommandImportCameras command;
        ASSERT_TRUE(command.configureChunk(doc.chunk));
        EXPECT_EQ(seen, c.gridsAsked ? (std::vector<std::string>{"file", "grids"})
                                     : std::vector<std::string>{"file"});
        EXPECT_EQ(command.importTask.format, c.format);
        EXPECT_EQ(command.importTask.path, "/c/cameras");
        EXPECT_EQ(command.importTask.gridPaths, c.grids);
        EXPECT_EQ(QSettings().value("main/format_import_cameras").toInt(), c.format);
        EXPECT_TRUE(scope.dialogs->questions.empty());
    }
}

// A cancelled file dialog ends the run with the remembered format as it was.
TEST(CommandImportCameras, ACancelledFileDialogWritesNothing) {
    testing::ImportCommandScope scope;
    QSettings().setValue("main/format_import_cameras", 2);
    const auto doc = testing::inDocument(sceneChunk());
    scope.dialogs->onChunk = [](AbstractCommand& command, const std::shared_ptr<Chunk>&) {
        dynamic_cast<CommandImportCameras&>(command).selectedFilter = "BINGO (*.dat)";
        return false;
    };
    CommandImportCameras command;
    EXPECT_FALSE(command.configureChunk(doc.chunk));
    EXPECT_EQ(scope.dialogs->configureCalls, 1);
    EXPECT_EQ(QSettings().value("main/format_import_cameras").toInt(), 2);
}

TEST(CameraImportFilters, FormatsAndFiltersMatch) {
    EXPECT_EQ(cameraImportFilters(false).size(), 5);
    EXPECT_EQ(cameraImportFilters(true).last(), "BAL (*.txt)");
    EXPECT_EQ(cameraImportFormat("Realviz RZML (*.rzml)", 0), 4);
    EXPECT_EQ(cameraImportFormat("VisionMap Detailed Report (*.txt)", 0), 3);
    EXPECT_EQ(cameraImportFormat("nothing", 2), 2);
    EXPECT_EQ(cameraImportFilter(6), "Kestrin XML (*.xml)");
}

// A damaged or missing file ends the batch job before any product is touched.
TEST(CommandBatchImportCameras, AFileThatCannotBeReadKeepsTheProducts) {
    testing::ImportCommandScope scope;
    ScratchDirectory dir;
    {
        std::ofstream out(dir / "broken.xml", std::ios::binary);
        out << "<?xml version=\"1.0\"?><document><chunk><cameras><camera id=";
    }
    for (const std::string& path : {dir / "missing.xml", dir / "broken.xml"}) {
        const auto chunk = sceneChunk();
        const auto before = chunk->cameras().front()->center(0);
        CommandBatchImportCameras command;
        command.importTask.path = path;
        EXPECT_THROW(command.processChunk(chunk, ProgressCallback()), std::runtime_error) << path;
        EXPECT_TRUE(chunk->frameAt(0)->hasModel()) << path;
        EXPECT_TRUE(chunk->frameAt(0)->hasPointCloud()) << path;
        const auto after = chunk->cameras().front()->center(0);
        EXPECT_TRUE(after.x == before.x && after.y == before.y && after.z == before.z) << path;
    }
    CommandBatchImportCameras command;
    try {
        command.processChunk(Chunk::create(), ProgressCallback());
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Operation not applicable: the chunk has no cameras");
    }
}

// The file our camera export wrote of an aligned chunk of six photos, imported by the batch job:
// the chunk's frame holds the tie points the job's matching and triangulation made, its own and
// valid, in place of the old ones, which the import took from their cameras.
TEST(CommandBatchImportCameras, TheChunkTakesTheValidTiePointsItsMatchingMade) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    ScratchDirectory dir;
    const std::shared_ptr<Workspace> workspace = testing::ringPhotosWorkspace();
    const std::shared_ptr<Chunk> chunk = workspace->chunkAt(0);
    CommandAlignPhotos().processChunk(chunk, ProgressCallback());
    const std::shared_ptr<Frame> frame = chunk->frames().at(0);
    const std::shared_ptr<PointCloud> old = frame->pointCloud();
    ASSERT_TRUE(old);
    TaskExportCameras exported;
    exported.path = dir / "cameras.xml";
    exported.applyToChunk(chunk, ProgressCallback());
    CommandBatchImportCameras command;
    command.importTask.path = exported.path;
    command.processChunk(chunk, ProgressCallback());
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    ASSERT_TRUE(cloud && cloud->points());
    EXPECT_NE(cloud.get(), old.get());
    EXPECT_EQ(cloud->frame().get(), frame.get());
    // Some 1,700 on these photos: far more than none.
    EXPECT_GE(PointCloud::Points::validCount(*cloud->points()), 500u);
    EXPECT_EQ(chunk->alignedCameraKeys().size(), 6u);
}

TEST(CommandBatchImportCameras, NetworkRunIsThreeRecordsAlsoWithoutFrames) {
    auto workspace = std::make_shared<Workspace>();
    const auto chunk = workspace->addChunk();
    chunk->addFrame();
    const auto empty = workspace->addChunk();
    CommandBatchImportCameras command;
    command.importTask.path = "/data/cameras.xml";
    for (const auto& chunks : {std::vector<std::shared_ptr<Chunk>>{chunk, empty},
                               std::vector<std::shared_ptr<Chunk>>{}}) {
        std::vector<NetworkTask> tasks;
        ASSERT_TRUE(command.createChunkTasks(tasks, chunks));
        ASSERT_EQ(tasks.size(), 3u);
        EXPECT_EQ(tasks[0].name, "ImportCameras");
        EXPECT_EQ(tasks[1].name, "MatchPhotos");
        EXPECT_EQ(tasks[2].name, "TriangulatePoints");
        // One step: the later two carry it on.
        EXPECT_FALSE(tasks[0].continuesStep);
        EXPECT_TRUE(tasks[1].continuesStep);
        EXPECT_TRUE(tasks[2].continuesStep);
        EXPECT_EQ(tasks[0].chunks.size(), chunks.size());
        std::size_t frames = 0;
        std::size_t expected = 0;
        for (const auto& [key, keys] : tasks[1].frames) {
            frames += keys.size();
        }
        for (const auto& c : chunks) {
            expected += c->frameCount();
        }
        EXPECT_EQ(frames, expected);
        EXPECT_EQ(tasks[0].params.count("path"), 1u);
    }
}

TEST(CommandBatchImportCameras, PropertiesRefillAndWriteBack) {
    CommandBatchImportCameras command;
    command.properties();
    std::vector<CommandProperty*> list = command.properties();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->name, "Path");
    ASSERT_EQ(list[1]->children.size(), 5u);
    CommandProperty& accuracy = *list[1]->children[0];
    EXPECT_EQ(accuracy.choiceValues.size(), 5);  // not doubled by the second call
    accuracy.setValue(4);
    list[1]->children[4]->setValue(true);
    list[0]->setValue(QStringLiteral("/x/c.xml"));
    command.applyProperties();
    EXPECT_EQ(command.matchTask.downscale, 4);
    EXPECT_TRUE(command.matchTask.filterMask);
    EXPECT_EQ(command.importTask.path, "/x/c.xml");
}

TEST(CommandBatchImportCameras, SettingsChangeOnlyWhatTheEditorHides) {
    testing::ImportCommandScope scope;
    QSettings settings;
    settings.setValue("main/match_trees", 3);
    settings.setValue("main/match_neighbours", 5);
    CommandBatchImportCameras command;
    command.matchTask.downscale = 8;
    command.matchTask.blobThreshold = 2.0f;
    command.loadSettings(settings);
    EXPECT_EQ(command.matchTask.treeCount, 3);
    EXPECT_EQ(command.matchTask.neighbourChecks, 5);
    EXPECT_EQ(command.matchTask.selectNeighbors, 48);
    EXPECT_EQ(command.matchTask.blobThreshold, 0.0f);
    EXPECT_EQ(command.matchTask.downscale, 8);
}

TEST(CommandBatchImportCameras, ParametersOfTheThreeTasksTravelTogether) {
    CommandBatchImportCameras command;
    command.importTask.format = 2;
    command.matchTask.keypointLimit = 1000;
    command.triangulateTask.minImages = 3;
    ParamMap params;
    command.parameters(params);
    CommandBatchImportCameras loaded;
    loaded.setParameters(params);
    EXPECT_EQ(loaded.importTask.format, 2);
    EXPECT_EQ(loaded.matchTask.keypointLimit, 1000);
    EXPECT_EQ(loaded.triangulateTask.minImages, 3);
    params["min_image"] = Variant(std::string("many"));  // refused by the last task
    CommandBatchImportCameras unchanged;
    EXPECT_ANY_THROW(unchanged.setParameters(params));
    EXPECT_EQ(unchanged.importTask.format, 0);
}

TEST(ImportCommands, FactoriesMakeTheseClasses) {
    registerImportCommands();
    const auto byName = createCommandByName("ImportCameras");
    ASSERT_TRUE(byName);
    EXPECT_NE(dynamic_cast<CommandBatchImportCameras*>(byName.get()), nullptr);
    EXPECT_FALSE(byName->configureChunk(sceneChunk()));
    const auto byType = createCommandByType(43);
    EXPECT_NE(dynamic_cast<CommandImportCameras*>(byType.get()), nullptr);
    const auto dem = createCommandByName("ImportDem");
    ASSERT_TRUE(dem);
    EXPECT_EQ(dem->type(), 44);
    for (int type : {45, 46, 47, 48, 49, 51, 52, 53, 54}) {
        const auto made = createCommandByType(type);
        ASSERT_TRUE(made) << type;
        EXPECT_EQ(made->type(), type);
    }
}

}  // namespace camera_import_commands_test
}  // namespace orb
