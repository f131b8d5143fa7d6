// The photo check of the processing commands as a person meets it in the real main window: a
// chunk whose photos were replaced by copies at half size, or deleted, shows the "Missing Images"
// report (each listed "Resized" or "Missing") once the command's dialog is accepted, and the
// command stops there with the chunk as it was; a photo only rewritten at the same size passes,
// its recorded file information brought up to date; only the photos the command reads count.
// In Workflow > Batch Process no dialog is shown: each step checks the photos it reads by the
// same rule, and a step on missing or resized photos fails for its chunk, naming them, the row
// marked failed and the run's end line giving exit code 1, while the other chunks' steps go on.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListView>
#include <QStringList>
#include <QTest>
#include <QTreeWidget>

#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/testing/batch_job_steps.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/window_fixture.h"
#include "commands/framework/batch_list.h"
#include "commands/framework/command_types.h"
#include "commands/processing/align_photos_command.h"
#include "commands/processing/analyze_photos_command.h"
#include "commands/processing/batch_process_command.h"
#include "commands/processing/build_dem_command.h"
#include "commands/processing/build_dense_cloud_command.h"
#include "commands/processing/build_points_command.h"
#include "commands/processing/build_texture_command.h"
#include "commands/processing/testing/processing_fixtures.h"
#include "commands/processing/tiled_model_command.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/file_utils.h"
#include "foundation/testing/log_capture.h"
#include "foundation/variant.h"
#include "gui/panes/photos_pane.h"
#include "project/loading/workspace.h"

namespace orb {
namespace photo_check_roads_test {

using testing::click;
using testing::endLineCodes;
using testing::OfClass;
using testing::press;
using testing::WhenShown;

// The photos' side of the sensor of fillAlignedChunk.
constexpr int kSide = 100;

class PhotoCheckRoadTest : public testing::WindowFixture {
  protected:
    // A picture of that side saved under the name; its path.
    std::string picture(const std::string& name, int side, const QColor& colour) {
        const std::string path = dir / name;
        QImage image(side, side, QImage::Format_RGB888);
        image.fill(colour);
        for (int i = 0; i < side; i += 4) {
            image.setPixelColor(i, i, Qt::white);  // some detail to score
        }
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
        return path;
    }

    // Rewrites the photo's file later than it was added: at the given side, another colour.
    void rewrite(const std::string& name, int side) {
        const std::string path = picture(name, side, Qt::yellow);
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    }

    // The aligned, georeferenced chunk of fillAlignedChunk with its model (its resolution known)
    // and its current frame saved in folders, one camera more, and a photo of the sensor's size
    // for each camera, added as Add Photos does: named after `names`, in order. Active and
    // unmodified.
    std::shared_ptr<Chunk> photographedChunk(const std::vector<std::string>& names) {
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        testing::fillAlignedChunk(chunk, true, true);
        const std::shared_ptr<Frame> frame = chunk->currentFrame();
        while (chunk->cameraCount() < names.size()) {
            const std::shared_ptr<CameraBase> base = chunk->addCamera();
            base->setSensor(chunk->sensorAt(0));
            base->setTransform(chunk->cameraAt(0)->storedTransform());
        }
        frame->model()->meta()->setValue("model/resolution", "0.01");
        frame->model()->meta()->setValue("model/depth_downscale", "1");
        std::filesystem::create_directories(dir / "project/0");
        frame->setPath(dir / "project/0/frame.zip");
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto photo = Photo::create();
            EXPECT_TRUE(photo->open(picture(names[i], kSide, Qt::darkCyan), 0));
            frame->cameras()[i]->setPhoto(photo, 0);
            frame->cameras()[i]->base()->setLabel(names[i]);
        }
        return settled();
    }

    // Selects the Photos pane's photos of those labels as a person does: the first clicked,
    // the others Ctrl-clicked.
    void selectPhotos(const QStringList& labels) {
        QListView& list = *window->photosPane()->listView();
        for (int i = 0; i < labels.size(); ++i) {
            const QModelIndexList found = list.model()->match(
                list.model()->index(0, 0), Qt::DisplayRole, labels[i], 1, Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1) << labels[i].toStdString();
            list.scrollTo(found[0]);
            QTest::mouseClick(list.viewport(), Qt::LeftButton,
                              i == 0 ? Qt::KeyboardModifiers() : Qt::ControlModifier,
                              list.visualRect(found[0]).center());
        }
        testing::drainEvents();
    }

    // No undistorted copy written.
    bool nothingUndistorted() const {
        return !std::filesystem::exists(dir / "undistorted") ||
               std::filesystem::is_empty(dir / "undistorted");
    }

    // Takes the Photos pane's context menu entry on the first row.
    void photosPaneEntry(const QString& text) {
        QListView& list = *window->photosPane()->listView();
        QAction* entry = nullptr;
        ASSERT_TRUE(testing::withContextMenu(list, list.model()->index(0, 0), [&](QMenu& menu) {
            entry = testing::menuEntry(menu, {text});
        }));
        ASSERT_NE(entry, nullptr) << text.toStdString();
        ASSERT_TRUE(entry->isEnabled()) << text.toStdString();
        entry->trigger();
        testing::drainEvents();
    }
};

// The rows of the report, "<file name> <status>", and Close pressed.
QStringList readReport(QDialog& report) {
    QStringList rows;
    EXPECT_EQ(report.windowTitle(), "Missing Images");
    auto* list = report.findChild<QTreeWidget*>("treeImages");
    EXPECT_NE(list, nullptr);
    for (int i = 0; list != nullptr && i < list->topLevelItemCount(); ++i) {
        rows << QFileInfo(list->topLevelItem(i)->text(0)).fileName() + " " +
                    list->topLevelItem(i)->text(1);
    }
    press(report, QDialogButtonBox::Close);
    return rows;
}

bool anyQuality(const Frame& frame) {
    for (const std::shared_ptr<Camera>& camera : frame.cameras()) {
        if (!camera->photo(0)->meta()->value("Image/Quality").empty()) {
            return true;
        }
    }
    return false;
}

TEST_F(PhotoCheckRoadTest, ResizedOrMissingPhotosAreReportedAndTheCommandStops) {
    struct Case {
        const char* what;
        std::function<void()> take;
        const char* dialog;
        const char* question;  // asked before the check and answered Yes, or none
        // True while the chunk is as the command found it.
        std::function<bool(const Frame&, const std::shared_ptr<PointCloud>&)> untouched;
    };
    const auto menu = [this](const char* text) {
        return [this, text] { clickMenu("menuWorkflow", text); };
    };
    const auto sameTiePoints = [](const Frame& f, const std::shared_ptr<PointCloud>& before) {
        return f.pointCloud() == before && f.chunk()->alignedCameraCount() == 3;
    };
    const Case cases[] = {
        {"Align Photos", menu("&Align Photos..."), "AlignPhotosDialog",
         "The current alignment and what was built on it will be replaced. Continue?",
         sameTiePoints},
        {"Build Point Cloud",
         [this] { clickMenu("menuTools", "menuTiePoints", "Build Point Cloud..."); },
         "BuildPointsDialog", nullptr, sameTiePoints},
        {"Build Dense Cloud", menu("Build &Dense Cloud..."), "BuildDenseCloudDialog", nullptr,
         [](const Frame& f, const auto&) { return !f.denseCloud(); }},
        {"Build Texture", menu("Build &Texture..."), "BuildTextureDialog", nullptr,
         [](const Frame& f, const auto&) { return f.model() && !f.model()->hasTexture(); }},
        {"Build Tiled Model", menu("Build Tiled Model..."), "BuildTiledModelDialog", nullptr,
         [](const Frame& f, const auto&) { return !f.tiledModel(); }},
        {"Build Orthomosaic", menu("Build Orthomosaic..."), "BuildOrthomosaicDialog", nullptr,
         [](const Frame& f, const auto&) { return !f.orthomosaic(); }},
        {"Estimate Image Quality", [this] { photosPaneEntry("Estimate Image Quality..."); },
         "AnalyzePhotosDialog", nullptr,
         [](const Frame& f, const auto&) { return !anyQuality(f); }},
        {"Check Image Paths", [this] { photosPaneEntry("Check Image Paths..."); },
         "CheckImagePathsDialog", nullptr, [](const Frame&, const auto&) { return true; }},
        {"Undistort Photos",
         [this] {
             std::filesystem::create_directories(dir / "undistorted");
             auto folder = std::make_shared<testing::AnsweringFiles>();
             folder->answer = QString::fromStdString(dir / "undistorted");
             const testing::ScopedFileDialogs asked(folder);
             clickMenu("menuTools", "menuExport", "Undistort Photos...");
             EXPECT_EQ(folder->asked.size(), 1u);
         },
         "UndistortPhotosDialog", nullptr,
         [this](const Frame&, const auto&) { return nothingUndistorted(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene->setWorkspace(std::make_shared<Workspace>());
        const std::shared_ptr<Chunk> chunk =
            photographedChunk({"kept.png", "resized.png", "gone.png"});
        const std::shared_ptr<Frame> frame = chunk->currentFrame();
        const std::shared_ptr<PointCloud> tiePoints = frame->pointCloud();
        selectPhotos({"kept.png", "resized.png", "gone.png"});
        rewrite("resized.png", kSide / 2);
        std::filesystem::remove(dir / "gone.png");
        testing::LogCapture log;
        if (c.question != nullptr) {
            boxes.answers = {QMessageBox::Yes};
        }
        WhenShown accept(c.dialog, [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
        QStringList rows;
        WhenShown report("missingImagesDialog", [&rows](QDialog& d) { rows = readReport(d); });
        c.take();
        EXPECT_EQ(accept.seen, 1);
        EXPECT_EQ(report.seen, 1);
        EXPECT_EQ(rows, (QStringList{"resized.png Resized", "gone.png Missing"}));
        EXPECT_NE(log.out().find("1 missing images detected"), std::string::npos);
        EXPECT_NE(log.out().find("1 resized images detected"), std::string::npos);
        // Stopped there: nothing built or replaced, no further message.
        EXPECT_TRUE(c.untouched(*frame, tiePoints));
        EXPECT_FALSE(window->documentModified());
        EXPECT_EQ(takeBoxes(), c.question != nullptr ? std::vector<std::string>{c.question}
                                                     : std::vector<std::string>{});
    }
}

// Only the photos the command reads are checked: the quality of two selected photos is estimated
// although a third was resized, and the one of them rewritten at the same size passes, its
// recorded size and date now the file's (the next check passes without reading it).
TEST_F(PhotoCheckRoadTest, ARewrittenPhotoOfTheSameSizePassesAndIsRecorded) {
    const std::shared_ptr<Chunk> chunk =
        photographedChunk({"kept.png", "rewritten.png", "resized.png"});
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    rewrite("rewritten.png", kSide);
    rewrite("resized.png", kSide / 2);
    selectPhotos({"kept.png", "rewritten.png"});
    WhenShown accept("AnalyzePhotosDialog", [](QDialog& d) {
        EXPECT_TRUE(d.findChild<QWidget*>("radioCamerasSelection")->property("checked").toBool());
        press(d, QDialogButtonBox::Ok);
    });
    WhenShown report("missingImagesDialog", [](QDialog& d) { (void)readReport(d); });
    photosPaneEntry("Estimate Image Quality...");
    EXPECT_EQ(accept.seen, 1);
    EXPECT_EQ(report.seen, 0);
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    for (int i : {0, 1}) {
        EXPECT_FALSE(cameras[i]->photo(0)->meta()->value("Image/Quality").empty()) << i;
    }
    EXPECT_TRUE(cameras[2]->photo(0)->meta()->value("Image/Quality").empty());
    FileInfo info;
    ASSERT_TRUE(fileTimes(dir / "rewritten.png", info));
    const std::shared_ptr<MetaData> meta = cameras[1]->photo(0)->meta();
    EXPECT_EQ(meta->value("System/FileSize"), std::to_string(info.size));
    EXPECT_EQ(meta->value("System/FileModifyDate"), formatExifDateTime(info.modified));
    expectNoMessage();
}

// A photo whose bytes are held in memory is read from them: its file, gone, is not missed.
TEST_F(PhotoCheckRoadTest, APhotoHeldInMemoryIsNotLookedForOnDisk) {
    const std::shared_ptr<Chunk> chunk = photographedChunk({"kept.png", "held.png"});
    const std::shared_ptr<Photo> held = chunk->currentFrame()->cameras()[1]->photo(0);
    QFile file(QString::fromStdString(held->path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    held->setData(file.readAll().toStdString());
    file.close();
    std::filesystem::remove(held->path());
    selectPhotos({"kept.png", "held.png"});
    WhenShown accept("CheckImagePathsDialog", [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
    WhenShown report("missingImagesDialog", [](QDialog& d) { (void)readReport(d); });
    photosPaneEntry("Check Image Paths...");
    EXPECT_EQ(accept.seen, 1);
    EXPECT_EQ(report.seen, 0);
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{"No missing images detected."});
}

// The batch list lives as long as the program: each batch test sets its jobs and leaves none.
void setJobs(std::vector<BatchJob> jobs) {
    const std::shared_ptr<SharedBatchList> shared = SharedBatchList::instance();
    const auto held = shared->lock();
    shared->list.entries = std::move(jobs);
}

// What a finished batch's progress dialog shows of its first row: "<title> <processed>/<total>
// <failed>", and the row's picture; then Close, as a person does.
struct FinishedRow {
    std::string text;
    std::string picture;
};
FinishedRow finishedRow(QDialog& d) {
    FinishedRow row{"(no row)", ""};
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.windowTitle() == "Processing finished"; }, 120000));
    if (const QTreeWidgetItem* job = d.findChild<QTreeWidget*>("treeJobs")->topLevelItem(0)) {
        row.text = job->text(0).toStdString() + " " + job->text(1).toStdString() + " " +
                   job->text(2).toStdString();
        row.picture = job->data(0, Qt::UserRole).toString().toStdString();
    }
    press(d, QDialogButtonBox::Cancel);  // "Close" once finished
    return row;
}

class BatchPhotoCheckRoadTest : public PhotoCheckRoadTest {
  protected:
    void SetUp() override {
        PhotoCheckRoadTest::SetUp();
        setJobs({});
    }
    void TearDown() override {
        setJobs({});
        PhotoCheckRoadTest::TearDown();
    }

    // Workflow > Batch Process with the list as set, "Save project after each step" off, `edit`
    // done in the batch dialog first: the finished run's first row.
    FinishedRow batchProcess(const std::function<void(QDialog&)>& edit = [](QDialog&) {}) {
        WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
            edit(d);
            d.findChild<QCheckBox*>("checkSaveProject")->setChecked(false);
            press(d, QDialogButtonBox::Ok);
        });
        FinishedRow row;
        WhenShown progress("BatchProgressDialog", [&](QDialog& d) { row = finishedRow(d); });
        clickMenu("menuWorkflow", "&Batch Process...");
        EXPECT_EQ(batch.seen, 1);
        EXPECT_EQ(progress.seen, 1);
        return row;
    }
};

template <class C>
std::shared_ptr<AbstractCommand> made() {
    return std::make_shared<C>();
}

// Every batch step that reads photos fails on a chunk whose photos were resized or deleted, with
// no dialog: its line names the count and the photos, nothing is built or replaced, the row
// carries the error picture and the run ends with exit code 1.
TEST_F(BatchPhotoCheckRoadTest, EveryStepThatReadsPhotosFailsOnResizedOrMissingOnes) {
    struct Case {
        const char* title;
        std::function<std::shared_ptr<AbstractCommand>()> make;
        std::function<bool(const Frame&, const std::shared_ptr<PointCloud>&)> untouched;
    };
    const auto sameTiePoints = [](const Frame& f, const std::shared_ptr<PointCloud>& before) {
        return f.pointCloud() == before && f.chunk()->alignedCameraCount() == 3;
    };
    const Case cases[] = {
        {"Align Photos", made<CommandAlignPhotos>, sameTiePoints},
        {"Build Points", made<CommandBuildPoints>, sameTiePoints},
        {"Build Dense Cloud", made<CommandBuildDenseCloud>,
         [](const Frame& f, const auto&) { return !f.denseCloud(); }},
        {"Build Texture", made<CommandBuildTexture>,
         [](const Frame& f, const auto&) { return f.model() && !f.model()->hasTexture(); }},
        {"Build Orthomosaic", made<CommandBuildOrthomosaic>,
         [](const Frame& f, const auto&) { return !f.orthomosaic(); }},
        {"Build Tiled Model", made<CommandBuildTiledModel>,
         [](const Frame& f, const auto&) { return !f.tiledModel(); }},
        {"Analyze Photos", made<CommandAnalyzePhotos>,
         [](const Frame& f, const auto&) { return !anyQuality(f); }},
        {"Undistort Photos",
         [this] {
             std::shared_ptr<AbstractCommand> undistort =
                 createCommandByType(73);  // Undistort Photos
             EXPECT_NE(undistort, nullptr);
             undistort->setParameters(
                 {{"path", Variant(dir / "undistorted/{filename}.{fileext}")}});
             return undistort;
         },
         [this](const Frame&, const auto&) { return nothingUndistorted(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        scene->setWorkspace(std::make_shared<Workspace>());
        const std::shared_ptr<Chunk> chunk =
            photographedChunk({"kept.png", "resized.png", "gone.png"});
        chunk->setLabel("north field");
        const std::shared_ptr<Frame> frame = chunk->currentFrame();
        const std::shared_ptr<PointCloud> tiePoints = frame->pointCloud();
        rewrite("resized.png", kSide / 2);
        std::filesystem::remove(dir / "gone.png");
        BatchJob job;
        job.command = c.make();
        setJobs({job});
        const testing::LogCapture log;
        WhenShown report("missingImagesDialog", [](QDialog& d) { (void)readReport(d); });
        const FinishedRow row = batchProcess();
        EXPECT_EQ(report.seen, 0);
        EXPECT_EQ(row.text, std::string(c.title) + " 1/1 1");
        EXPECT_EQ(row.picture, ":/images/icon16_error.png");
        EXPECT_THAT(log.err(), ::testing::HasSubstr("Error: Job 1 (" + std::string(c.title) +
                                                    ") on chunk \"north field\": 2 photos are "
                                                    "missing or resized: " +
                                                    dir / "resized.png (resized), " +
                                                    dir / "gone.png (missing)\n"));
        EXPECT_EQ(endLineCodes(log.out()), std::vector<std::string>{"1"});
        EXPECT_TRUE(c.untouched(*frame, tiePoints));
        expectNoMessage();
    }
}

// The issue's own case in the window: Align Photos on All Chunks, added in the batch dialog, over
// two chunks of the rendered ring; three photos of "south" replaced by copies at half size, one
// of "north" rewritten at its own size. South's step fails naming the three, nothing built on
// the old sensor's size; north is aligned, its rewritten photo accepted and recorded anew; the
// row says one of two failed and the run ends with exit code 1.
TEST_F(BatchPhotoCheckRoadTest, AlignPhotosOnAllChunksFailsOnlyTheChunkWithResizedPhotos) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const std::shared_ptr<Chunk> north =
        testing::addRingChunkCopy(document(), "north", dir / "north");
    const std::shared_ptr<Chunk> south =
        testing::addRingChunkCopy(document(), "south", dir / "south");
    settled();
    const std::vector<std::shared_ptr<Camera>> touched = north->currentFrame()->cameras();
    const std::vector<std::shared_ptr<Camera>> halved = south->currentFrame()->cameras();
    const auto rewriteAt = [](const Photo& photo, double factor) {
        const QString path = QString::fromStdString(photo.path());
        const QImage image(path);
        ASSERT_TRUE(image
                        .scaled(static_cast<int>(image.width() * factor),
                                static_cast<int>(image.height() * factor))
                        .save(path));
        std::filesystem::last_write_time(
            photo.path(), std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    };
    rewriteAt(*touched[0]->photo(0), 1);
    std::string named;
    for (std::size_t i : {1, 3, 5}) {
        rewriteAt(*halved[i]->photo(0), 0.5);
        named += (named.empty() ? "" : ", ") + halved[i]->photo(0)->path() + " (resized)";
    }
    WhenShown job("BatchJobDialog", [](QDialog& d) {
        QComboBox* type = d.findChild<QComboBox*>("comboType");
        type->setCurrentIndex(type->findText("Align Photos"));
        ASSERT_EQ(type->currentText(), "Align Photos");
        QComboBox* target = d.findChild<QComboBox*>("comboTarget");
        target->setCurrentIndex(target->findText("All Chunks"));
        ASSERT_EQ(target->currentText(), "All Chunks");
        press(d, QDialogButtonBox::Ok);
    });
    const testing::LogCapture log;
    const FinishedRow row = batchProcess([](QDialog& d) { click(d, "buttonAdd"); });
    EXPECT_EQ(job.seen, 1);
    EXPECT_EQ(row.text, "Align Photos 2/2 1");
    EXPECT_EQ(row.picture, ":/images/icon16_error.png");
    EXPECT_THAT(log.err(), ::testing::HasSubstr("Error: Job 1 (Align Photos) on chunk \"south\": 3 "
                                                "photos are missing or resized: " +
                                                named + "\n"));
    EXPECT_THAT(log.err(), ::testing::Not(::testing::HasSubstr("on chunk \"north\"")));
    EXPECT_EQ(endLineCodes(log.out()), std::vector<std::string>{"1"});
    EXPECT_GE(north->alignedCameraCount(), 5u);
    EXPECT_TRUE(north->hasPointCloud());
    FileInfo info;
    ASSERT_TRUE(fileTimes(touched[0]->photo(0)->path(), info));
    EXPECT_EQ(touched[0]->photo(0)->meta()->value("System/FileModifyDate"),
              formatExifDateTime(info.modified));
    EXPECT_EQ(south->alignedCameraCount(), 0u);
    EXPECT_FALSE(south->hasPointCloud());
    expectNoMessage();
}

}  // namespace photo_check_roads_test
}  // namespace orb
