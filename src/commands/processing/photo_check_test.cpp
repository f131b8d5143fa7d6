// The photo check before a local run: each processing command hands the image check exactly the
// cameras whose photos its run reads (the frames it works on, its cameras), and a run does not
// start when the check says no. A batch run without a window checks the same photos by the same
// rule with no dialog: a step on photos replaced by copies at half size fails for its chunk,
// naming them, and the other chunks' steps go on.

#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "commands/framework/batch_list.h"
#include "commands/framework/command_types.h"
#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/align_photos_command.h"
#include "commands/processing/analyze_photos_command.h"
#include "commands/processing/build_dem_command.h"
#include "commands/processing/build_dense_cloud_command.h"
#include "commands/processing/build_points_command.h"
#include "commands/processing/build_texture_command.h"
#include "commands/processing/processing_commands.h"
#include "commands/processing/testing/processing_doubles.h"
#include "commands/processing/testing/processing_fixtures.h"
#include "commands/processing/tiled_model_command.h"
#include "commands/processing/undistort_photos_command.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/file_utils.h"
#include "foundation/testing/log_capture.h"
#include "project/loading/workspace.h"

namespace orb {
namespace photo_check_test {

using testing::InstalledDoubles;
using testing::ProcessingDoubles;
using testing::ScratchSettings;

// Two frames of the cameras "a", "b" and the disabled "off", the current frame saved in folders;
// names[camera] is "<frame index><label>".
struct TwoFrames {
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    std::map<std::shared_ptr<Camera>, std::string> names;

    explicit TwoFrames(const ScratchDirectory& dir) {
        while (chunk->frameCount() < 2) {
            (void)chunk->addFrame();
        }
        for (const char* label : {"a", "b", "off"}) {
            const std::shared_ptr<CameraBase> base = chunk->addCamera();
            base->setLabel(label);
            base->setEnabled(std::string(label) != "off");
        }
        for (std::size_t f = 0; f < 2; ++f) {
            for (const std::shared_ptr<Camera>& camera : chunk->frameAt(f)->cameras()) {
                names[camera] = std::to_string(f) + camera->base()->label();
            }
        }
        chunk->currentFrame()->setPath(dir / "0/frame.zip");
    }

    // The cameras of each check, named.
    std::vector<std::string> named(
        const std::vector<std::vector<std::shared_ptr<Camera>>>& lists) const {
        std::vector<std::string> out;
        for (const auto& list : lists) {
            std::string text;
            for (const std::shared_ptr<Camera>& camera : list) {
                text += (text.empty() ? "" : " ") + names.at(camera);
            }
            out.push_back(text);
        }
        return out;
    }
};

TEST(PhotoCheck, EachLocalRunChecksThePhotosItReads) {
    const ScratchSettings settings;
    ProcessingDoubles doubles;
    doubles.choosers->imagesPresent = false;  // so no run starts
    struct Case {
        const char* what;
        std::function<std::shared_ptr<AbstractCommand>(const KeySet& cameraKeys)> make;
        const char* checked;  // the cameras handed to the check
    };
    const auto framed = [](auto command, std::set<std::uint64_t> positions) {
        command->setFramePositions(std::move(positions));
        return command;
    };
    const Case cases[] = {
        {"Align Photos: every frame's enabled cameras",
         [](const KeySet&) { return std::make_shared<CommandAlignPhotos>(); }, "0a 0b 1a 1b"},
        {"Build Points: every frame's enabled cameras",
         [](const KeySet&) { return std::make_shared<CommandBuildPoints>(); }, "0a 0b 1a 1b"},
        {"Build Dense Cloud on the second frame",
         [&](const KeySet&) { return framed(std::make_shared<CommandBuildDenseCloud>(), {1}); },
         "1a 1b"},
        {"Build Dense Cloud on every frame",
         [](const KeySet&) { return std::make_shared<CommandBuildDenseCloud>(); }, "0a 0b 1a 1b"},
        {"Build Texture on the first frame",
         [&](const KeySet&) { return framed(std::make_shared<CommandBuildTexture>(), {0}); },
         "0a 0b"},
        {"Build Orthomosaic on the second frame",
         [&](const KeySet&) { return framed(std::make_shared<CommandBuildOrthomosaic>(), {1}); },
         "1a 1b"},
        {"Build Orthomosaic on every frame",
         [](const KeySet&) { return std::make_shared<CommandBuildOrthomosaic>(); }, "0a 0b 1a 1b"},
        {"Build Tiled Model on the second frame",
         [](const KeySet&) {
             auto tiled = std::make_shared<CommandBuildTiledModel>();
             tiled->framesChosen = {1};
             return tiled;
         },
         "1a 1b"},
        {"Analyze Photos: every camera it scores, disabled ones too",
         [](const KeySet&) { return std::make_shared<CommandAnalyzePhotos>(); },
         "0a 0b 0off 1a 1b 1off"},
        {"Analyze Photos: the chosen camera in the chosen frame",
         [&](const KeySet& keys) {
             return framed(std::make_shared<CommandAnalyzePhotos>(keys), {1});
         },
         "1off"},
        {"Undistort Photos: every frame's enabled cameras",
         [](const KeySet&) { return std::make_shared<CommandUndistortPhotos>(); }, "0a 0b 1a 1b"},
        {"Undistort Photos: the chosen camera in the chosen frame, disabled or not",
         [](const KeySet& keys) {
             auto undistort = std::make_shared<CommandUndistortPhotos>();
             undistort->framesChosen = {1};
             undistort->undistort().cameras = keys;
             return undistort;
         },
         "1off"},
    };
    for (const Case& c : cases) {
        const TwoFrames t(settings.dir());
        doubles.choosers->checked.clear();
        const KeySet off{t.chunk->cameraAt(2)->key};
        const std::shared_ptr<AbstractCommand> command = c.make(off);
        EXPECT_FALSE(command->runLocalChunk(t.chunk)) << c.what;
        EXPECT_EQ(t.named(doubles.choosers->checked), std::vector<std::string>{c.checked})
            << c.what;
        EXPECT_TRUE(doubles.dialogs->errors.empty()) << c.what;  // stopped without a message
    }
    // Frames named by the choice that the chunk does not have: the run works on none, and no
    // photo is looked at (not every frame's).
    const TwoFrames t(settings.dir());
    doubles.choosers->checked.clear();
    CommandBuildOrthomosaic none;
    none.setFramePositions({5});
    (void)runCommandGuarded([&] { return none.runLocalChunk(t.chunk); });  // its outcome aside
    EXPECT_TRUE(doubles.choosers->checked.empty());
}

// Headless the check is photoFilesPresent: a run whose photo is gone stops before it changes the
// chunk, without a question and without an error.
TEST(PhotoCheck, ARunDoesNotStartWhenACheckedPhotoIsGone) {
    const ScratchSettings settings;
    InstalledDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = workspace->addChunk();
    const std::shared_ptr<Frame> frame = chunk->frameAt(0);
    const std::string present = settings.dir().write("present.png", "x");
    for (const std::string& path : {present, std::string(settings.dir() / "gone.png")}) {
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        frame->addCamera()->setPhoto(photo, 0);
    }
    auto cloud = std::make_shared<PointCloud>();
    frame->setPointCloud(cloud);
    testing::LogCapture log;
    CommandBuildPoints points;
    EXPECT_FALSE(points.executeChunk(chunk));
    EXPECT_NE(log.err().find("Missing image: " + settings.dir() / "gone.png"), std::string::npos);
    EXPECT_TRUE(doubles.dialogs->questions.empty());
    EXPECT_TRUE(doubles.dialogs->errors.empty());  // nothing ran, nothing failed
    EXPECT_EQ(frame->pointCloud(), cloud);         // the tie points it would replace stay
}

// Rewrites the photo's file an hour later, `factor` times its size (1: the same pixels again).
void rewrite(const Photo& photo, double factor) {
    const QString path = QString::fromStdString(photo.path());
    const QImage image(path);
    ASSERT_FALSE(image.isNull()) << photo.path();
    ASSERT_TRUE(image
                    .scaled(static_cast<int>(image.width() * factor),
                            static_cast<int>(image.height() * factor))
                    .save(path));
    std::filesystem::last_write_time(
        photo.path(), std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
}

// The issue's own case, run as Batch Process runs without a window (BatchList::runLocal): Align
// Photos on all chunks, three photos of the second chunk replaced by copies at half size and one
// of the first rewritten at its own size. The second chunk's step fails before anything is
// built, its line naming the three; the first chunk is aligned, its rewritten photo accepted and
// recorded anew; the run is a failure.
TEST(PhotoCheck, ABatchStepOnResizedPhotosFailsForItsChunkAndTheOthersGoOn) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const ScratchSettings settings;
    registerProcessingCommands();
    auto workspace = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> north =
        testing::addRingChunkCopy(workspace, "north", settings.dir() / "north");
    const std::shared_ptr<Chunk> south =
        testing::addRingChunkCopy(workspace, "south", settings.dir() / "south");
    const std::vector<std::shared_ptr<Camera>> touched = north->currentFrame()->cameras();
    rewrite(*touched[0]->photo(0), 1);
    const std::vector<std::shared_ptr<Camera>> halved = south->currentFrame()->cameras();
    std::string named;
    for (std::size_t i : {1, 3, 5}) {
        rewrite(*halved[i]->photo(0), 0.5);
        named += (named.empty() ? "" : ", ") + halved[i]->photo(0)->path() + " (resized)";
    }
    const std::string recorded = halved[1]->photo(0)->meta()->value("System/FileSize");
    BatchList list;
    list.entries.resize(1);
    list.entries[0].command = createCommandByType(CommandTypeAlignPhotos);
    const testing::LogCapture log;
    const BatchRunResult result = list.runLocal(workspace);
    EXPECT_FALSE(result.succeeded());
    ASSERT_EQ(result.counts.size(), 1u);
    EXPECT_EQ(result.counts[0].total, 2u);
    EXPECT_EQ(result.counts[0].done, 1u);
    EXPECT_EQ(result.counts[0].failed, 1u);
    EXPECT_NE(log.err().find("Error: Job 1 (Align Photos) on chunk \"south\": 3 photos are "
                             "missing or resized: " +
                             named + "\n"),
              std::string::npos)
        << log.err();
    EXPECT_GE(north->alignedCameraCount(), 5u);
    EXPECT_TRUE(north->hasPointCloud());
    FileInfo info;
    ASSERT_TRUE(fileTimes(touched[0]->photo(0)->path(), info));
    EXPECT_EQ(touched[0]->photo(0)->meta()->value("System/FileModifyDate"),
              formatExifDateTime(info.modified));
    // Nothing was built on the old sensor's size, and the resized photos keep their record.
    EXPECT_EQ(south->alignedCameraCount(), 0u);
    EXPECT_FALSE(south->hasPointCloud());
    EXPECT_EQ(halved[1]->photo(0)->meta()->value("System/FileSize"), recorded);
}

}  // namespace photo_check_test
}  // namespace orb
