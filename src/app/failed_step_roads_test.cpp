// A processing step that fails part-way, on a photo made unreadable after the project was built
// (cut to half its bytes, its header intact, so that the photo check passes it), leaves the chunk
// and the saved project as they were on every road: a batch run headless as Batch Process runs
// it (a batch file loaded, then run), Workflow > Batch Process and the step's own menu entry in
// the real main window, a script the program runs, and Batch Process sent from the window to a
// processing server and node of the built program (separate processes on 127.0.0.1). The chunk
// keeps each of its products, and once the document has closed (and the server's batch has
// ended) the project's files are the ones it had, byte for byte, and it opens with every
// product.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/testing/batch_job_steps.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/program_runner.h"
#include "app/testing/window_fixture.h"
#include "commands/export/chunk_export_commands.h"
#include "commands/framework/batch_list.h"
#include "commands/import/camera_import_commands.h"
#include "commands/processing/align_photos_command.h"
#include "commands/processing/batch_process_command.h"
#include "commands/processing/build_dem_command.h"
#include "commands/processing/build_dense_cloud_command.h"
#include "commands/processing/build_model_command.h"
#include "commands/processing/build_points_command.h"
#include "commands/processing/build_texture_command.h"
#include "commands/processing/testing/processing_fixtures.h"
#include "commands/processing/tiled_model_command.h"
#include "dialogs/progress/network_progress_dialog.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/frame_component.h"
#include "document/model/photo.h"
#include "document/model/region.h"
#include "foundation/matrix.h"
#include "foundation/region.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/scoped_env.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/network/network_connection.h"
#include "gui/network/network_settings.h"
#include "gui/panes/thumbnail_cache.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/camera_export_task.h"

namespace orb {
namespace failed_step_roads_test {

namespace fs = std::filesystem;
using testing::drainEvents;
using testing::endLineCodes;
using testing::OfClass;
using testing::press;
using testing::printedPort;
using testing::WhenShown;

// The project's file and the photos, in the folders of the built project and of each copy.
constexpr const char* kProject = "project.orx";
constexpr const char* kPhotos = "photos";

// The chunk's frame made its region's (its axes x, y and z, its centre the origin), a complete
// transform, as a user levels an unreferenced chunk before a DEM and an orthomosaic.
void levelOnRegion(Chunk& chunk) {
    const Region region = chunk.frameBase()->region();
    Matrix4x4 m = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        double t = 0;
        for (int c = 0; c < 3; ++c) {
            m(r, c) = region.rot(c, r);
            t -= region.rot(c, r) * region.center[c];
        }
        m(r, 3) = t;
    }
    ChunkTransform transform;
    transform.setMatrix(m);
    chunk.setTransform(transform);
}

// Every camera's thumbnail in the chunk's frame, as the window's Photos pane makes them once it
// shows the chunk: opening the project in the window then changes nothing of it.
void addThumbnails(Chunk& chunk) {
    const std::shared_ptr<Frame> frame = chunk.frames().at(0);
    const std::shared_ptr<Thumbnails> thumbnails = frame->thumbnails();
    for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
        const int plane = camera->masterPlane();
        constexpr std::size_t kSize = ThumbnailCache::kThumbnailSize;
        thumbnails->setThumbnail(camera->base()->key, plane,
                                 camera->photo(plane)->thumbnail<Thumbnail>(kSize, kSize));
    }
}

// The saved project of the ring, built once for the whole suite: six photos copied into its
// folder, aligned, a dense cloud with its depth maps, a mesh with its texture, a DEM, an
// orthomosaic and a tiled model, every step as its command runs it at small sizes. Empty, with
// the test failed, when it could not be built.
const std::string& builtProject() {
    static const ScratchDirectory folder;
    static const std::string built = [] {
        const std::string path = folder / kProject;
        try {
            auto workspace = std::make_shared<Workspace>();
            std::shared_ptr<Chunk> chunk =
                testing::addRingChunkCopy(workspace, "ring", folder / kPhotos);
            CommandAlignPhotos().processChunk(chunk, ProgressCallback());
            levelOnRegion(*chunk);
            addThumbnails(*chunk);
            // Saved and opened again first: the steps write their products into the project's
            // folders.
            TaskSaveProject save;
            save.path = path;
            save.applyToDocument(workspace, ProgressCallback());
            workspace = std::make_shared<Workspace>();
            TaskLoadProject open;
            open.path = path;
            open.applyToDocument(workspace, ProgressCallback());
            chunk = workspace->chunkAt(0);
            const auto run = [&](AbstractCommand&& command, const ParamMap& params) {
                command.setParameters(params);
                command.processChunk(chunk, ProgressCallback());
            };
            run(CommandBuildDenseCloud(),
                {{"downscale", Variant(8)}, {"store_depth", Variant(true)}});
            run(CommandBuildModel(),
                {{"face_count", Variant(0)}, {"face_count_custom", Variant(3000)}});
            run(CommandBuildTexture(), {{"texture_size", Variant(256)}});
            run(CommandBuildDem(), {});
            run(CommandBuildOrthomosaic(), {});
            run(CommandBuildTiledModel(), {});
            save.applyToDocument(workspace, ProgressCallback());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the project could not be built: " << e.what();
            return std::string();
        }
        return folder.path();
    }();
    return built;
}

// Every file below `folder` (its path from there) with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] =
                testing::readWholeFile(entry.path());
        }
    }
    return files;
}

// The archive path of the component in each filled slot of the chunk's first frame, by slot name.
std::map<std::string, std::string> productsOf(const Chunk& chunk) {
    std::map<std::string, std::string> products;
    const std::shared_ptr<Frame> frame = chunk.frames().at(0);
    for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
        if (const std::shared_ptr<FrameComponent> component = frame->slotNoLoad(slot)) {
            products[Frame::slotName(slot)] = component->archivePath();
        }
    }
    return products;
}

// The products the built project holds, by slot name.
const std::vector<std::string> kProducts = {"dense_cloud", "depth_maps",  "elevation",
                                            "model",       "orthomosaic", "point_cloud",
                                            "thumbnails",  "tiled_model"};

// The slot names of productsOf.
std::vector<std::string> namesOf(const std::map<std::string, std::string>& products) {
    std::vector<std::string> names;
    for (const auto& [name, archive] : products) {
        names.push_back(name);
    }
    return names;
}

// What the project at `path` holds once a fresh document opened it: the archive path of each
// product, every one of them read.
std::map<std::string, std::string> productsOnDisk(const std::string& path) {
    const auto workspace = std::make_shared<Workspace>();
    TaskLoadProject open;
    open.path = path;
    open.applyToDocument(workspace, ProgressCallback());
    const std::shared_ptr<Frame> frame = workspace->chunkAt(0)->frames().at(0);
    for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
        (void)frame->slotLoaded(slot);  // throws when a product cannot be read
    }
    return productsOf(*workspace->chunkAt(0));
}

// The valid tie points of the chunk's first frame; 0 without a cloud.
std::uint64_t validTiePoints(const Chunk& chunk) {
    const std::shared_ptr<PointCloud> cloud = chunk.frames().at(0)->pointCloud();
    return cloud && cloud->points() ? PointCloud::Points::validCount(*cloud->points()) : 0;
}

// The valid tie points of the project at `path` once a fresh document opened it.
std::uint64_t validTiePointsOnDisk(const std::string& path) {
    const auto workspace = std::make_shared<Workspace>();
    TaskLoadProject open;
    open.path = path;
    open.applyToDocument(workspace, ProgressCallback());
    return validTiePoints(*workspace->chunkAt(0));
}

// The fewest valid tie points the matching and triangulation of Import Cameras leave on the
// ring's six photos, which give some 1,700: far more than none.
constexpr std::uint64_t kFewestNewTiePoints = 500;

// The batch a person writes to take the cameras out and back: Export Cameras, then Import
// Cameras of the file it wrote, both on All Chunks with the Path `folder`/cams_{chunklabel}.xml.
std::vector<BatchJob> exportThenImport(const std::string& folder) {
    const std::string file = folder + "/cams_{chunklabel}.xml";
    auto exported = std::make_shared<CommandExportCameras>();
    exported->setParameters({{"path", Variant(file)}});
    auto imported = std::make_shared<CommandBatchImportCameras>();
    imported->importTask.path = file;
    std::vector<BatchJob> jobs(2);
    jobs[0].command = exported;
    jobs[1].command = imported;
    return jobs;
}

// One processing step that reads the photos, as each road takes it.
struct Step {
    const char* title;                           // the batch's and the lines' name of the job
    std::shared_ptr<AbstractCommand> (*make)();  // its command, as the batch list holds it
    const char* entry;                           // its entry in the Workflow menu
    const char* dialog;                          // the object name of the entry's dialog
    void (*choose)(QDialog&);                    // what the person sets there before OK
    const char* script;                          // the script's call, which must give False
};

template <class C>
std::shared_ptr<AbstractCommand> made() {
    return std::make_shared<C>();
}

// The same, for a table whose jobs may need the project's path (this one does not).
template <class C>
std::shared_ptr<AbstractCommand> madeFor(const std::string&) {
    return std::make_shared<C>();
}

void keepDefaults(QDialog&) {}

// A new atlas for the textured model, as the batch job's own mapping is: its UV map replaces the
// model's before the photos are read.
void genericMapping(QDialog& d) {
    testing::choose(d, "comboMappingMode", "Generic");
}

// The steps that read photos after the alignment. Align Photos and Build Points are not among
// them: they leave an unreadable photo out and succeed without it.
const Step kSteps[] = {
    {"Build Dense Cloud", made<CommandBuildDenseCloud>, "Build &Dense Cloud...",
     "BuildDenseCloudDialog", keepDefaults,
     "chunk.buildDenseCloud(quality=Orbisculp.LowestQuality, keep_depth=True)"},
    {"Build Texture", made<CommandBuildTexture>, "Build &Texture...", "BuildTextureDialog",
     genericMapping, "chunk.buildTexture(size=256)"},
    {"Build Orthomosaic", made<CommandBuildOrthomosaic>, "Build Orthomosaic...",
     "BuildOrthomosaicDialog", keepDefaults, "chunk.buildOrthomosaic()"},
    {"Build Tiled Model", made<CommandBuildTiledModel>, "Build Tiled Model...",
     "BuildTiledModelDialog", keepDefaults, "chunk.buildTiledModel()"},
};

class FailedStepRoadsTest : public testing::FileDialogFixture {
  protected:
    FailedStepRoadsTest() : FileDialogFixture({"open"}) {}
    void SetUp() override {
        FileDialogFixture::SetUp();
        testing::setBatchJobs({});
    }
    void TearDown() override {
        testing::setBatchJobs({});
        FileDialogFixture::TearDown();
    }

    // The built project copied into a folder of the test's own for `step`, its first camera's
    // photo then cut to half its bytes; the copy's project file.
    std::string damagedCopy(const Step& step) {
        const std::string path = intactCopy(step.title);
        if (path.empty()) {
            return path;
        }
        const std::string photo = fs::path(path).parent_path() / kPhotos / "view_000.png";
        const std::string bytes = testing::readWholeFile(photo);
        std::ofstream(photo, std::ios::binary | std::ios::trunc)
            << bytes.substr(0, bytes.size() / 2);
        return path;
    }

    // The first camera's photo of the project at `path` replaced by a copy at half its size.
    static bool resizeFirstPhoto(const std::string& path) {
        const QString photo =
            QString::fromStdString(fs::path(path).parent_path() / kPhotos / "view_000.png");
        const QImage image(photo);
        return !image.isNull() && image.scaled(image.size() / 2).save(photo, "PNG");
    }

    // The batch job Import Cameras of the file our camera export writes of the project at `path`,
    // written to `file`.
    static std::shared_ptr<CommandBatchImportCameras> importOf(const std::string& path,
                                                               const std::string& file) {
        const auto workspace = std::make_shared<Workspace>();
        TaskLoadProject open;
        open.path = path;
        open.applyToDocument(workspace, ProgressCallback());
        TaskExportCameras exported;
        exported.path = file;
        exported.applyToChunk(workspace->chunkAt(0), ProgressCallback());
        auto import = std::make_shared<CommandBatchImportCameras>();
        import->importTask.path = file;
        return import;
    }

    // The built project copied into a folder of the test's own for the step `title`, its files
    // and products noted; the copy's project file.
    std::string intactCopy(const std::string& title) {
        const std::string& built = builtProject();
        if (built.empty()) {
            return std::string();
        }
        const std::string copy = scratch / (title + " " + road_);
        fs::copy(built, copy, fs::copy_options::recursive);
        before_ = filesBelow(copy);
        products_ = productsOnDisk(copy + "/" + kProject);
        EXPECT_EQ(namesOf(products_), kProducts);
        return copy + "/" + kProject;
    }

    // The project at `path` opened as the window opens it (File > Open...): its chunk, which
    // holds the products of the project.
    std::shared_ptr<Chunk> openInWindow(const std::string& path) {
        files->answer(path);
        clickMenu("menuFile", QStringLiteral("&Open..."));
        drainEvents();
        EXPECT_EQ(window->currentFile(), QString::fromStdString(path));
        const std::shared_ptr<Chunk> chunk = document()->chunkAt(0);
        frame_ = chunk->frames().at(0);
        EXPECT_EQ(productsOf(*chunk), products_);
        return chunk;
    }

    // File > New, the changes discarded as a person who does not keep them does, once the old
    // document and the frame it read are gone (the test holds neither).
    void closeInWindow() {
        const std::weak_ptr<Workspace> old = document();
        boxes.answers = {QMessageBox::Discard};
        clickMenu("menuFile", QStringLiteral("&New"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return old.expired() && frame_.expired(); }, 60000))
            << "never closed";
        (void)takeBoxes();
    }

    // The files of the project at `path` (its photos aside) that differ from those it had
    // before: "<path> (gone)", "(changed)" or "(new)".
    std::vector<std::string> changedFiles(const std::string& path) const {
        const std::string folder = fs::path(path).parent_path().string();
        const std::map<std::string, std::string> now = filesBelow(folder);
        std::vector<std::string> changed;
        for (const auto& [name, bytes] : before_) {
            const auto it = now.find(name);
            if (name.rfind(kPhotos, 0) != 0 && (it == now.end() || it->second != bytes)) {
                changed.push_back(name + (it == now.end() ? " (gone)" : " (changed)"));
            }
        }
        for (const auto& [name, bytes] : now) {
            if (before_.count(name) == 0) {
                changed.push_back(name + " (new)");
            }
        }
        return changed;
    }

    // The project after the step failed and its document closed: its files as they were before,
    // and every product read from them.
    void expectProjectAsItWas(const std::string& path) {
        EXPECT_THAT(changedFiles(path), ::testing::IsEmpty());
        std::map<std::string, std::string> read;
        try {
            read = productsOnDisk(path);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the project does not open: " << e.what();
        }
        EXPECT_EQ(read, products_);
    }

    ScratchDirectory scratch;
    std::string road_;
    std::map<std::string, std::string> before_;
    std::map<std::string, std::string> products_;
    std::weak_ptr<Frame> frame_;  // the opened project's frame
};

// A batch file of the one job on All Chunks, "save project after each step" set, loaded and run
// headless as Batch Process runs it: the step fails naming the photo, the run ends with exit
// code 1, nothing is saved.
TEST_F(FailedStepRoadsTest, AHeadlessBatchLeavesTheChunkAndTheProjectAsTheyWere) {
    road_ = "batch";
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.title);
        const std::string path = damagedCopy(step);
        ASSERT_FALSE(path.empty());
        {
            BatchList written;
            BatchJob job;
            job.command = step.make();
            job.target = TargetAll;
            written.entries = {job};
            written.save_project = true;
            const std::string jobs = scratch / (std::string(step.title) + ".xml");
            std::string error;
            ASSERT_TRUE(written.save(jobs, &error)) << error;
            BatchList batch;
            ASSERT_TRUE(batch.load(jobs, &error)) << error;
            auto workspace = std::make_shared<Workspace>();
            TaskLoadProject open;
            open.path = path;
            open.applyToDocument(workspace, ProgressCallback());
            const std::shared_ptr<Chunk> chunk = workspace->chunkAt(0);
            ASSERT_EQ(productsOf(*chunk), products_);
            frame_ = chunk->frames().at(0);
            const testing::LogCapture log;
            const BatchRunResult run = batch.runLocal(workspace);
            EXPECT_FALSE(run.succeeded());
            EXPECT_FALSE(run.saved);
            EXPECT_THAT(log.err(), ::testing::HasSubstr("Error: Job 1 (" + std::string(step.title) +
                                                        ") on chunk \"ring\": "));
            EXPECT_THAT(log.err(), ::testing::HasSubstr("view_000.png"));
            EXPECT_EQ(endLineCodes(log.out()), std::vector<std::string>{"1"});
            EXPECT_EQ(productsOf(*chunk), products_);
        }
        EXPECT_TRUE(frame_.expired());
        expectProjectAsItWas(path);
    }
}

// Import Cameras in a headless batch of the file our camera export wrote. With its matching
// failing on a photo of another size after the import, the job fails naming it, and the chunk
// and the project keep the cameras and products they had; with the photos intact every camera
// stands where the file puts it, on new tie points, the products built on the old poses gone.
TEST_F(FailedStepRoadsTest, AnImportOfCamerasInAHeadlessBatchChangesTheChunkOnlyWhole) {
    road_ = "batch";
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    for (const bool resized : {true, false}) {
        SCOPED_TRACE(resized ? "a photo of another size" : "the photos intact");
        const std::string path = intactCopy(resized ? "Import Cameras resized" : "Import Cameras");
        ASSERT_FALSE(path.empty());
        if (resized) {
            ASSERT_TRUE(resizeFirstPhoto(path));
        }
        BatchList batch;
        batch.entries = {BatchJob{}};
        if (resized) {
            batch.entries[0].command = importOf(path, scratch / "resized.xml");
        } else {
            // Named by the project's own fields, as the chunk names it, not a copy of it.
            const auto job = importOf(path, fs::path(path).parent_path() / "cameras.xml");
            job->importTask.path = "{projectfolder}/{projectname}_cameras.xml";
            fs::rename(fs::path(path).parent_path() / "cameras.xml",
                       fs::path(path).parent_path() / "project_cameras.xml");
            batch.entries[0].command = job;
        }
        batch.entries[0].target = TargetAll;
        batch.save_project = true;
        auto workspace = std::make_shared<Workspace>();
        TaskLoadProject open;
        open.path = path;
        open.applyToDocument(workspace, ProgressCallback());
        std::shared_ptr<Chunk> chunk = workspace->chunkAt(0);
        std::vector<vector3<double>> centres;
        for (const auto& camera : chunk->cameras()) {
            centres.push_back(camera->center(0));
        }
        frame_ = chunk->frames().at(0);
        const testing::LogCapture log;
        const BatchRunResult run = batch.runLocal(workspace);
        EXPECT_EQ(run.succeeded(), !resized) << log.err();
        EXPECT_EQ(run.saved, !resized);
        if (resized) {
            EXPECT_THAT(log.err(), ::testing::HasSubstr("Image size mismatch"));
            EXPECT_THAT(log.err(), ::testing::HasSubstr("view_000.png"));
            EXPECT_EQ(productsOf(*chunk), products_);
        } else {
            std::map<std::string, std::string> expected = products_;
            for (const char* product : {"dense_cloud", "depth_maps", "model", "point_cloud"}) {
                expected.erase(product);
            }
            std::map<std::string, std::string> now = productsOf(*chunk);
            ASSERT_TRUE(chunk->frames().at(0)->pointCloud());
            EXPECT_GT(chunk->frames().at(0)->pointCloud()->points()->elements.size(), 100u);
            now.erase("point_cloud");
            EXPECT_EQ(now, expected);
        }
        for (std::size_t i = 0; i < centres.size(); ++i) {
            const vector3<double> c = chunk->cameras().at(i)->center(0);
            EXPECT_NEAR(c.x, centres[i].x, 1e-6) << i;
            EXPECT_NEAR(c.y, centres[i].y, 1e-6) << i;
            EXPECT_NEAR(c.z, centres[i].z, 1e-6) << i;
        }
        if (resized) {
            chunk.reset();
            workspace.reset();
            EXPECT_TRUE(frame_.expired());
            expectProjectAsItWas(path);
        }
    }
}

// A batch file of Export Cameras then Import Cameras of the file it wrote, "save project after
// each step" set, loaded and run headless: both jobs are done, and the chunk and the saved
// project hold the tie points the import's matching and triangulation made, valid.
TEST_F(FailedStepRoadsTest, ExportThenImportOfCamerasInAHeadlessBatchKeepsValidTiePoints) {
    road_ = "batch";
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const std::string path = intactCopy("Export and Import Cameras");
    ASSERT_FALSE(path.empty());
    BatchList written;
    written.entries = exportThenImport(fs::path(path).parent_path().string());
    written.save_project = true;
    const std::string jobs = scratch / "export and import cameras.xml";
    std::string error;
    ASSERT_TRUE(written.save(jobs, &error)) << error;
    BatchList batch;
    ASSERT_TRUE(batch.load(jobs, &error)) << error;
    auto workspace = std::make_shared<Workspace>();
    TaskLoadProject open;
    open.path = path;
    open.applyToDocument(workspace, ProgressCallback());
    const testing::LogCapture log;
    const BatchRunResult run = batch.runLocal(workspace);
    EXPECT_TRUE(run.succeeded()) << log.err();
    EXPECT_TRUE(run.saved);
    ASSERT_EQ(run.counts.size(), 2u);
    EXPECT_EQ(run.counts[1].done, 1u);
    const std::uint64_t valid = validTiePoints(*workspace->chunkAt(0));
    EXPECT_GE(valid, kFewestNewTiePoints);
    workspace.reset();
    EXPECT_EQ(validTiePointsOnDisk(path), valid);
}

// Workflow > Batch Process in the window on the opened project, the job on All Chunks and "Save
// project after each step" checked: the row says the one step failed, and nothing is saved.
TEST_F(FailedStepRoadsTest, TheWindowsBatchProcessLeavesTheChunkAndTheProjectAsTheyWere) {
    road_ = "batch process";
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.title);
        const std::string path = damagedCopy(step);
        ASSERT_FALSE(path.empty());
        BatchJob job;
        job.command = step.make();
        job.target = TargetAll;
        testing::setBatchJobs({job});
        WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [](QDialog& d) {
            d.findChild<QCheckBox*>("checkSaveProject")->setChecked(true);
            press(d, QDialogButtonBox::Ok);
        });
        std::string row;
        WhenShown progress("BatchProgressDialog",
                           [&row](QDialog& d) { row = testing::finishedRow(d, 0); });
        {
            const std::shared_ptr<Chunk> chunk = openInWindow(path);
            const testing::LogCapture log;
            clickMenu("menuWorkflow", "&Batch Process...");
            EXPECT_EQ(batch.seen, 1);
            EXPECT_EQ(progress.seen, 1);
            EXPECT_EQ(row, std::string(step.title) + " 1/1 1");
            EXPECT_THAT(log.err(), ::testing::HasSubstr("view_000.png"));
            EXPECT_EQ(endLineCodes(log.out()), std::vector<std::string>{"1"});
            EXPECT_EQ(productsOf(*chunk), products_);
        }
        closeInWindow();
        expectProjectAsItWas(path);
    }
}

// The same batch in Workflow > Batch Process on the opened project, "Save project after each
// step" checked: both rows are done with none failed, the window's chunk holds the new tie points,
// valid, and so does the project saved.
TEST_F(FailedStepRoadsTest, ExportThenImportOfCamerasInTheWindowsBatchProcessKeepsValidTiePoints) {
    road_ = "batch process";
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const std::string path = intactCopy("Export and Import Cameras");
    ASSERT_FALSE(path.empty());
    testing::setBatchJobs(exportThenImport(fs::path(path).parent_path().string()));
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [](QDialog& d) {
        d.findChild<QCheckBox*>("checkSaveProject")->setChecked(true);
        press(d, QDialogButtonBox::Ok);
    });
    std::vector<std::string> rows;
    WhenShown progress("BatchProgressDialog", [&rows](QDialog& d) {
        rows = {testing::finishedRow(d, 0, false), testing::finishedRow(d, 1)};
    });
    std::uint64_t valid = 0;
    {
        const std::shared_ptr<Chunk> chunk = openInWindow(path);
        clickMenu("menuWorkflow", "&Batch Process...");
        EXPECT_EQ(batch.seen, 1);
        EXPECT_EQ(progress.seen, 1);
        EXPECT_EQ(rows, (std::vector<std::string>{"Export Cameras 1/1 0", "Import Cameras 1/1 0"}));
        valid = validTiePoints(*document()->chunkAt(0));
        EXPECT_GE(valid, kFewestNewTiePoints);
    }
    closeInWindow();
    EXPECT_EQ(validTiePointsOnDisk(path), valid);
}

// The step's own Workflow entry, its dialog accepted as it opens: the window shows the failure
// naming the photo, and the chunk keeps its products.
TEST_F(FailedStepRoadsTest, TheMenuCommandLeavesTheChunkAndTheProjectAsTheyWere) {
    road_ = "menu";
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.title);
        const std::string path = damagedCopy(step);
        ASSERT_FALSE(path.empty());
        WhenShown dialog(step.dialog, [&step](QDialog& d) {
            step.choose(d);
            press(d, QDialogButtonBox::Ok);
        });
        {
            const std::shared_ptr<Chunk> chunk = openInWindow(path);
            clickMenu("menuWorkflow", step.entry);
            EXPECT_EQ(dialog.seen, 1);
            const std::vector<std::string> shown = takeBoxes();
            ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
            EXPECT_THAT(shown[0], ::testing::HasSubstr("view_000.png"));
            EXPECT_EQ(productsOf(*chunk), products_);
        }
        closeInWindow();
        expectProjectAsItWas(path);
    }
}

// Opens the project argv[1], takes the step argv[2] (a Python expression) and says what it gave
// and whether the chunk's products are still the ones it opened with.
const char* const kStepScript = R"(
import sys
import Orbisculp
doc = Orbisculp.app.document
assert doc.open(sys.argv[1]), sys.argv[1]
chunk = doc.chunk

def products():
    model = chunk.model
    return [chunk.point_cloud is not None, chunk.depth_maps is not None,
            chunk.dense_cloud.point_count, len(model.faces), len(model.tex_vertices),
            model.texture() is not None, chunk.elevation.width, chunk.orthomosaic.width]

before = products()
print("step gave", bool(eval(sys.argv[2])))
print("products", "kept" if products() == before else "%s, not %s" % (products(), before))
)";

// The script the program runs opens the project, takes the step, which gives False, and ends
// without saving: the chunk kept its products, and the project is as it was.
TEST_F(FailedStepRoadsTest, AScriptLeavesTheChunkAndTheProjectAsTheyWere) {
    road_ = "script";
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.title);
        const std::string path = damagedCopy(step);
        ASSERT_FALSE(path.empty());
        const std::string run = scratch / (std::string(step.title) + " run");
        fs::create_directories(run);
        const std::string script = run + "/step.py";
        std::ofstream(script) << kStepScript;
        const testing::ProgramResult r =
            testing::runProgram({"--script", script, path, step.script}, run,
                                testing::privateHomeIn(run), std::chrono::minutes(2));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_THAT(r.out, ::testing::HasSubstr("step gave False\nproducts kept\n")) << r.err;
        EXPECT_THAT(r.out + r.err, ::testing::HasSubstr("view_000.png"));
        expectProjectAsItWas(path);
    }
}

// The secret the window's connection, the server and the node prove to each other.
const char kSecret[] = "failed step roads secret";

// A processing server and one node of the built program, separate processes on 127.0.0.1,
// serving `root`; their output files in `folder`. `registered` once the node registered.
struct ProcessingCluster {
    ProcessingCluster(const std::string& folder, const std::string& root) {
        const std::string secret = folder + "/secret";
        std::ofstream(secret) << kSecret << "\n";
        ::chmod(secret.c_str(), 0600);
        std::vector<std::string> env = testing::privateHomeIn(folder);
        env.push_back("ORB_NETWORK_SECRET_FILE=" + secret);
        env.push_back("OMP_NUM_THREADS=2");
        server = std::make_unique<testing::RunningProgram>(
            testing::programPath(),
            std::vector<std::string>{"--server", "--control", "127.0.0.1:0", "--dispatch",
                                     "127.0.0.1:0", "--root", root},
            folder, env, "server");
        if (!server->waitForOutput("Dispatch server listening", std::chrono::seconds(30)) ||
            !server->waitForOutput("Control server listening", std::chrono::seconds(30))) {
            return;
        }
        control = printedPort(server->out(), "Control");
        const std::string dispatch =
            "127.0.0.1:" + std::to_string(printedPort(server->out(), "Dispatch"));
        node = std::make_unique<testing::RunningProgram>(
            testing::programPath(),
            std::vector<std::string>{"--node", "--dispatch", dispatch, "--root", root}, folder, env,
            "node");
        registered = node->waitForOutput("registration accepted", std::chrono::seconds(60));
    }

    // The removals of leftovers the server logged as finished so far: each batch here ends with
    // one for each target (a frame, a chunk) where its step's earlier record held its results or
    // its record failed.
    std::size_t removalsFinished() const {
        const std::string out = server->out();
        const std::regex finished("finished work item [0-9]+ \\([^)]*step removeLeftovers");
        return static_cast<std::size_t>(std::distance(
            std::sregex_iterator(out.begin(), out.end(), finished), std::sregex_iterator()));
    }

    std::string logs() const {
        return "--- server\n" + server->out() + server->err() + "--- node\n" +
               (node ? node->out() + node->err() : std::string());
    }

    std::unique_ptr<testing::RunningProgram> server;
    std::unique_ptr<testing::RunningProgram> node;
    int control = 0;
    bool registered = false;
};

// The window's connection to the cluster's server, as the preferences' network page leaves it
// (the copies lie below the network root); true once connected.
bool connectWindow(MainWindow& window, const ProcessingCluster& cluster, const std::string& root) {
    QSettings settings;
    setting::kNetworkEnable.setValue(settings, true);
    setting::kNetworkHost.setValue(settings, QStringLiteral("127.0.0.1"));
    setting::kNetworkPort.setValue(settings, cluster.control);
    setting::kNetworkBasePath.setValue(settings, QString::fromStdString(root));
    settings.sync();
    NetworkConnection* connection = window.networkConnection();
    connection->loadSettings();
    return QTest::qWaitFor([&] { return connection->isConnected(); }, 60000);
}

// The window connected to a processing server and node of the built program serving the test's
// folder, the network progress dialog asking for the status often.
class FailedStepNetworkRoadTest : public FailedStepRoadsTest {
  protected:
    void SetUp() override {
        FailedStepRoadsTest::SetUp();
        fs::create_directories(logs);
        cluster = std::make_unique<ProcessingCluster>(logs, scratch.path());
        ASSERT_TRUE(cluster->registered) << cluster->logs();
        ASSERT_TRUE(connectWindow(*window, *cluster, scratch.path()));
        interval = NetworkProgressDialog::setStatusInterval(50);
    }
    void TearDown() override {
        (void)NetworkProgressDialog::setStatusInterval(interval);
        FailedStepRoadsTest::TearDown();
    }

    // What the network progress dialog showed once the batch had ended.
    struct Ended {
        std::string title;  // "Processing finished", "Processing aborted"...
        std::string error;  // the batch's last error
    };

    // Workflow > Batch Process on the project the window holds, the job on All Chunks, answered
    // "Schedule processing over network?" with Yes; the network progress dialog followed to the
    // batch's end and closed, and the `removals` of the batch's leftovers waited for.
    Ended sendBatch(std::shared_ptr<AbstractCommand> command, std::size_t removals = 1) {
        BatchJob job;
        job.command = std::move(command);
        job.target = TargetAll;
        return sendJobs({job}, removals);
    }

    // The same for a batch of the jobs `jobs`.
    Ended sendJobs(std::vector<BatchJob> jobs, std::size_t removals) {
        testing::setBatchJobs(std::move(jobs));
        WhenShown batch(OfClass{"orb::BatchProcessDialog"},
                        [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
        Ended ended;
        WhenShown progress("NetworkProgressDialog", [&](QDialog& d) {
            QPushButton* close =
                d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel);
            EXPECT_TRUE(QTest::qWaitFor([&] { return close->text() == "Close"; }, 120000));
            ended.title = d.windowTitle().toStdString();
            ended.error = d.findChild<QPlainTextEdit*>("editError")->toPlainText().toStdString();
            close->click();
        });
        boxes.answers = {QMessageBox::Yes};
        clickMenu("menuWorkflow", "&Batch Process...");
        drainEvents();
        removals_ += removals;
        EXPECT_EQ(batch.seen, 1);
        EXPECT_EQ(progress.seen, 1);
        EXPECT_EQ(takeBoxes(), std::vector<std::string>{"Schedule processing over network?"});
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return cluster->removalsFinished() == removals_; }, 60000))
            << cluster->logs();
        return ended;
    }

    // The current chunk's frame noted for closeInWindow.
    std::shared_ptr<Chunk> currentChunk() {
        const std::shared_ptr<Chunk> chunk = document()->chunkAt(0);
        frame_ = chunk->frames().at(0);
        return chunk;
    }

    const testing::ScopedEnv secret{"ORB_NETWORK_SECRET", kSecret};
    const std::string logs = scratch / "cluster";
    std::unique_ptr<ProcessingCluster> cluster;
    int interval = 1000;
    std::size_t removals_ = 0;  // of every batch sent
};

// Batch Process sent to the server, whose node fails the step's record that reads the photo
// (Build Texture's second, after its UV map): the network progress dialog ends the batch aborted,
// naming the photo, and the window reads the project back with every product; once the batch's
// leftovers are gone, the project's files are the ones it had.
TEST_F(FailedStepNetworkRoadTest, ABatchSentToTheServerLeavesTheChunkAndTheProjectAsTheyWere) {
    road_ = "network";
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.title);
        const std::string path = damagedCopy(step);
        ASSERT_FALSE(path.empty());
        (void)openInWindow(path);
        expectNoMessage();  // the server has no batch of the project
        const Ended ended = sendBatch(step.make());
        EXPECT_EQ(ended.title, "Processing aborted");
        EXPECT_THAT(ended.error, ::testing::HasSubstr("view_000.png")) << cluster->logs();
        EXPECT_EQ(productsOf(*currentChunk()), products_);
        closeInWindow();
        expectProjectAsItWas(path);
    }
}

// A step of several records sent to the server with its photos intact: its records complete and
// the window reads back the step's products (Build Texture's new model with its texture, Align
// Photos', Build Points' and Import Cameras' new tie points, every camera aligned) in folders of
// the frame's own, the product each replaced gone, and nothing of the step left beside the frame.
TEST_F(FailedStepNetworkRoadTest, AStepOfSeveralRecordsSentToTheServerSavesItsProducts) {
    road_ = "network";
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    struct Case {
        const char* title;
        // Its job, for the project at the path.
        std::shared_ptr<AbstractCommand> (*make)(const std::string&);
        const char* product;                                      // the slot the step replaces
        std::vector<std::string> dropped;                         // the products it removes
        std::function<void(const std::shared_ptr<Chunk>&)> made;  // checks what it made
        std::size_t removals = 1;  // of leftovers, once the batch has ended
    };
    const auto aligned = [](const std::shared_ptr<Chunk>& chunk) {
        EXPECT_TRUE(chunk->frames().at(0)->pointCloud());
        EXPECT_EQ(chunk->alignedCameraKeys().size(), 6u);
    };
    const Case cases[] = {
        {"Build Texture",
         madeFor<CommandBuildTexture>,
         "model",
         {},
         [](const std::shared_ptr<Chunk>& chunk) {
             const std::shared_ptr<MeshModel> model = chunk->frames().at(0)->model();
             ASSERT_TRUE(model && model->load(ProgressCallback()));
             EXPECT_TRUE(model->hasUV());
             EXPECT_GE(model->textureCount(), 1u);
         }},
        // What was built on the old poses goes, as a local alignment takes it.
        {"Align Photos",
         madeFor<CommandAlignPhotos>,
         "point_cloud",
         {"dense_cloud", "depth_maps", "model"},
         aligned},
        {"Build Points", madeFor<CommandBuildPoints>, "point_cloud", {}, aligned},
        // The file our camera export wrote of the project, beside its folder; the import's chunk
        // and the matching's frame each end with a removal.
        {"Import Cameras",
         [](const std::string& path) -> std::shared_ptr<AbstractCommand> {
             return importOf(path, fs::path(path).parent_path().string() + ".xml");
         },
         "point_cloud",
         {"dense_cloud", "depth_maps", "model"},
         aligned,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path = intactCopy(c.title);
        ASSERT_FALSE(path.empty());
        (void)openInWindow(path);
        const Ended ended = sendBatch(c.make(path), c.removals);
        EXPECT_EQ(ended.title, "Processing finished") << ended.error << cluster->logs();
        std::map<std::string, std::string> expected = products_;
        expected.erase(c.product);
        for (const std::string& product : c.dropped) {
            expected.erase(product);
        }
        std::map<std::string, std::string> now = productsOf(*currentChunk());
        EXPECT_NE(now[c.product], products_[c.product]);
        EXPECT_EQ(fs::path(now[c.product]).parent_path().parent_path(),
                  fs::path(products_[c.product]).parent_path().parent_path());
        c.made(currentChunk());
        now.erase(c.product);
        EXPECT_EQ(now, expected);
        closeInWindow();
        EXPECT_FALSE(fs::exists(products_[c.product]));
        for (const auto& [name, bytes] : filesBelow(fs::path(path).parent_path())) {
            EXPECT_EQ(name.find("step.tmp"), std::string::npos) << name;
        }
        expected[c.product] = products_[c.product];
        EXPECT_EQ(namesOf(productsOnDisk(path)), namesOf(expected));
    }
}

// Export Cameras then Import Cameras of the file it wrote, sent to the server: the batch finishes,
// and the window reads back the tie points the import's matching and triangulation made, valid,
// as the project saved holds them.
TEST_F(FailedStepNetworkRoadTest, ExportThenImportOfCamerasSentToTheServerKeepsValidTiePoints) {
    road_ = "network";
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const std::string path = intactCopy("Export and Import Cameras");
    ASSERT_FALSE(path.empty());
    (void)openInWindow(path);
    // The import's chunk and the matching's frame each end with a removal.
    const Ended ended = sendJobs(exportThenImport(fs::path(path).parent_path().string()), 2);
    EXPECT_EQ(ended.title, "Processing finished") << ended.error << cluster->logs();
    const std::uint64_t valid = validTiePoints(*currentChunk());
    EXPECT_GE(valid, kFewestNewTiePoints) << cluster->logs();
    closeInWindow();
    EXPECT_EQ(validTiePointsOnDisk(path), valid);
}

// Import Cameras sent to the server with the file our camera export wrote of the project, one
// photo replaced by a copy at half its size: its three records (the import, the matching, the
// triangulation) are one step, and when the matching fails, naming the photo, the project's files
// are the ones it had once the batch's leftovers are gone.
TEST_F(FailedStepNetworkRoadTest, AnImportOfCamerasWhoseMatchingFailsLeavesTheProjectAsItWas) {
    road_ = "network";
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const std::string path = intactCopy("Import Cameras resized");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(resizeFirstPhoto(path));
    (void)openInWindow(path);
    // The import's chunk and the matching's frame each end with a removal.
    const Ended ended = sendBatch(importOf(path, scratch / "cameras.xml"), 2);
    EXPECT_EQ(ended.title, "Processing aborted");
    EXPECT_THAT(ended.error, ::testing::HasSubstr("Image size mismatch"));
    EXPECT_THAT(ended.error, ::testing::HasSubstr("view_000.png")) << cluster->logs();
    EXPECT_EQ(productsOf(*currentChunk()), products_);
    closeInWindow();
    expectProjectAsItWas(path);
}

}  // namespace failed_step_roads_test
}  // namespace orb
