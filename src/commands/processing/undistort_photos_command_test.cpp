// Undistort Photos as a person runs it: the scope chosen in the dialog, the folder or file
// chooser, the run writing undistorted copies, and the refusals that keep the originals safe.

#include "commands/processing/undistort_photos_command.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "commands/framework/command_types.h"
#include "commands/processing/processing_commands_more.h"
#include "commands/processing/testing/processing_doubles.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "image/core/image.h"
#include "image/core/image_format.h"
#include "image/formats/image_io.h"
#include "project/loading/workspace.h"
#include "tasks/network_base_path.h"

namespace orb {
namespace undistort_photos_command_test {

namespace fs = std::filesystem;

// A document of `chunks` chunks, each one frame of `cameras` cameras with 32 x 24 PNG photos
// "src/c<chunk>_<i>.png"; the folder "out" exists and is empty.
struct PhotoDocument {
    PhotoDocument(int chunks, int cameras) {
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "out");
        // The values run from 0 to 31 * 5 + 23 = 178, so they fit an unsigned char without
        // wrapping.
        typed_image<unsigned char> image(32, 24, 1);
        for (std::size_t y = 0; y < 24; ++y) {
            for (std::size_t x = 0; x < 32; ++x) {
                image.at(x, y, 0) = static_cast<unsigned char>(x * 5 + y);
            }
        }
        for (int c = 0; c < chunks; ++c) {
            auto chunk = workspace->addChunk();
            auto sensor = chunk->addSensor();
            sensor->setSize(32, 24, 0);
            Calibration calibration;
            calibration.type = Calibration::frame;
            calibration.width = 32;
            calibration.height = 24;
            calibration.f = 30;
            // A radial term other than zero gives the task some distortion to remove.
            calibration.k1 = 0.05;
            sensor->setCalibration(calibration, 0);
            // Uses the frame the new chunk may already have, so that it ends up with exactly one;
            // the frame counts of the network test depend on that.
            auto frame = chunk->frames().empty() ? chunk->addFrame() : chunk->frames().front();
            for (int i = 0; i < cameras; ++i) {
                auto base = chunk->addCamera();
                base->setSensor(sensor);
                // The chunk's number is part of the name, so "{filename}" gives different outputs
                // for photos of different chunks: c0_1 and c1_1.
                const std::string path =
                    dir / ("src/c" + std::to_string(c) + "_" + std::to_string(i) + ".png");
                // EXPECT and not ASSERT, because a fatal googletest assertion returns from its
                // function and cannot be used in a constructor.
                EXPECT_TRUE(writeImageFile(path, ImageFormat::None, Image(image), TagMap()));
                auto photo = Photo::create();
                photo->setPath(path);
                frame->cameraByKey(base->key)->setPhoto(photo, 0);
                photos.push_back(path);
                // Read back from the disk, so the later comparison covers the whole file as
                // written and not just its pixels.
                originals.push_back(slurp(path));
            }
            chunkList.push_back(chunk);
        }
    }
    // The bytes show an overwritten photo; the number of files shows a copy written beside the
    // photos, which comparing bytes alone would miss.
    void expectOriginalsUntouched() const {
        for (std::size_t i = 0; i < photos.size(); ++i) {
            EXPECT_EQ(slurp(photos[i]), originals[i]) << photos[i];
        }
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir / "src")) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, photos.size());
    }
    std::vector<std::string> outputs() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir / "out")) {
            out.push_back(entry.path().filename().string());
        }
        // directory_iterator gives entries in no specified order, so they are sorted for
        // comparison with a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }
    ScratchDirectory dir;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::vector<std::shared_ptr<Chunk>> chunkList;
    // Parallel lists: originals[i] holds the bytes of the file at photos[i].
    std::vector<std::string> photos, originals;
};

TEST(CommandUndistortPhotos, SelectedCamerasGoIntoTheChosenFolderUnderTheTemplate) {
    // Made before the command is configured, since its constructor clears the settings: with no
    // stored template, the dialog is offered the file part of the task's default path.
    testing::ProcessingDoubles doubles;
    PhotoDocument doc(1, 3);
    const auto chunk = doc.chunkList[0];
    const KeySet all = chunk->cameraKeys();
    const std::vector<EntityKey> keys(all.begin(), all.end());
    ASSERT_EQ(keys.size(), 3u);
    // The middle camera is left out, so a run that ignored the selection would be seen by an extra
    // c0_1_u.tif.
    CommandUndistortPhotos command(KeySet{keys[0], keys[2]});
    bool sawSelection = false;
    doubles.dialogs->onConfigure = [&](AbstractCommand& c) {
        auto& u = dynamic_cast<CommandUndistortPhotos&>(c);
        // Looked at inside the dialog step, because configureChunk sets the selection and the
        // proposed scope just before it calls the dialog.
        sawSelection = u.hasSelection() && !u.hasCurrentPhoto() && u.applyTo == SelectedPhotos;
        EXPECT_EQ(u.fileTemplate, "{filename}.{fileext}");
        u.fileTemplate = "{filename}_u.tif";
        return true;
    };
    doubles.choosers->folders.push_back(doc.dir / "out");
    ASSERT_TRUE(command.executeChunk(chunk));
    EXPECT_TRUE(sawSelection);
    // Two chosen cameras lead to the folder chooser, asked once, and never to the file chooser.
    EXPECT_EQ(doubles.choosers->asked, (std::vector<std::string>{"folder"}));
    EXPECT_EQ(command.undistort().path, doc.dir / "out/{filename}_u.tif");
    EXPECT_EQ(doc.outputs(), (std::vector<std::string>{"c0_0_u.tif", "c0_2_u.tif"}));
    EXPECT_EQ(QSettings().value("main/undistort/export_template").toString().toStdString(),
              "{filename}_u.tif");
    doc.expectOriginalsUntouched();
    EXPECT_TRUE(doubles.dialogs->errors.empty());
}

TEST(CommandUndistortPhotos, OneCameraAsksForAFileAndAPhotoAsTargetIsRefused) {
    testing::ProcessingDoubles doubles;
    PhotoDocument doc(1, 2);
    const auto chunk = doc.chunkList[0];
    // The test counts on the first key belonging to the camera whose photo is photos[0].
    const EntityKey first = *chunk->cameraKeys().begin();
    // The current photo, written onto itself: refused, the photo untouched.
    CommandUndistortPhotos command(chunk->frames().front()->cameraByKey(first));
    // This path has a folder part, so checkOutput lets it through and the refusal has to come from
    // a later check.
    doubles.choosers->files.push_back(doc.photos[0]);
    EXPECT_FALSE(command.executeChunk(chunk));
    ASSERT_EQ(doubles.choosers->asked.size(), 1u);
    // rfind with position 0 can match at the start alone, so this tests how the text begins
    // without repeating the whole filter.
    EXPECT_EQ(doubles.choosers->asked[0].rfind("save JPEG (*.jpg)", 0), 0u);
    EXPECT_EQ(doubles.dialogs->errors.size(), 1u);
    doc.expectOriginalsUntouched();
    // A file of its own: written.
    CommandUndistortPhotos again(chunk->frames().front()->cameraByKey(first));
    doubles.choosers->files.push_back(doc.dir / "out/one.png");
    ASSERT_TRUE(again.executeChunk(chunk));
    EXPECT_EQ(doc.outputs(), (std::vector<std::string>{"one.png"}));
}

TEST(CommandUndistortPhotos, ACancelAtEachStepWritesNothing) {
    testing::ProcessingDoubles doubles;
    PhotoDocument doc(1, 2);
    CommandUndistortPhotos rejected;
    // onConfigure is empty in this test, so this flag alone decides whether the dialog accepts.
    doubles.dialogs->acceptConfiguration = false;
    EXPECT_FALSE(rejected.executeChunk(doc.chunkList[0]));
    EXPECT_TRUE(doubles.choosers->asked.empty());
    // A refused dialog returns before both the choosers and the storing of the template. This is
    // checked now because the next run, cancelled later, does store it.
    EXPECT_FALSE(QSettings().contains("main/undistort/export_template"));
    doubles.dialogs->acceptConfiguration = true;
    CommandUndistortPhotos noFolder;
    // No folder was scripted, so the chooser answers with empty text, which the command takes as a
    // cancel.
    EXPECT_FALSE(noFolder.executeChunk(doc.chunkList[0]));
    EXPECT_EQ(doubles.choosers->asked, (std::vector<std::string>{"folder"}));
    EXPECT_TRUE(doc.outputs().empty());
    // A cancel is the user's own choice and must not be reported as an error.
    EXPECT_TRUE(doubles.dialogs->errors.empty());
    // An empty chunk is not applicable: no dialog at all.
    auto empty = doc.workspace->addChunk();
    // The count already includes the two dialogs above, so it is the unchanged number that shows
    // the dialog was not reached.
    const int before = doubles.dialogs->configured;
    EXPECT_FALSE(CommandUndistortPhotos().executeChunk(empty));
    EXPECT_EQ(doubles.dialogs->configured, before);
    doc.expectOriginalsUntouched();
}

// A batch job never passes the dialog or the folder chooser: with the default template it has no
// folder and must not write beside (or over) the photos.
TEST(CommandUndistortPhotos, ABatchJobWithoutAFolderIsRefusedAndTheOriginalsStay) {
    testing::ProcessingDoubles doubles;
    // Makes the name known to createCommandByName, which a batch goes through instead of
    // constructing the command itself.
    registerMoreProcessingCommands();
    PhotoDocument doc(1, 2);
    const std::string cwd = fs::current_path().string();
    // The default template has no folder, so it would resolve against the current folder. Standing
    // in "src" makes that the photos' own place, where a missing refusal would show as changed
    // originals.
    fs::current_path(doc.dir / "src");
    const std::shared_ptr<AbstractCommand> job = createCommandByName("UndistortPhotos");
    ASSERT_TRUE(dynamic_cast<CommandUndistortPhotos*>(job.get()));
    // EXPECT_THROW checks the type alone, so the inner catch compares the message and throws again
    // for the outer check to see.
    EXPECT_THROW(
        {
            try {
                job->processChunk(doc.chunkList[0], ProgressCallback());
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Output folder not set");
                throw;
            }
        },
        std::runtime_error);
    // The current folder belongs to the whole process, so it is put back before anything else
    // runs.
    fs::current_path(cwd);
    doc.expectOriginalsUntouched();
    // With a folder it runs.
    job->setParameters({{"path", Variant(doc.dir / "out/{filename}.{fileext}")}});
    job->processChunk(doc.chunkList[0], ProgressCallback());
    EXPECT_EQ(doc.outputs(), (std::vector<std::string>{"c0_0.png", "c0_1.png"}));
    doc.expectOriginalsUntouched();
}

// Over the network the records carry every chunk's frames for "Entire workspace" and only the
// chosen frames otherwise; frames beyond a chunk's end give none of its frames.
TEST(CommandUndistortPhotos, NetworkRecordsCarryTheScopeAndTheFrames) {
    testing::ProcessingDoubles doubles;
    PhotoDocument doc(3, 1);
    // A second frame in the middle chunk makes 1 + 2 + 1 = 4 frames in three chunks, so that
    // counting chunks cannot pass for counting frames.
    doc.chunkList[1]->addFrame();
    CommandUndistortPhotos command;
    // Set by hand because no chooser runs here, and createChunkTasks refuses a path without a
    // folder.
    command.undistort().path = doc.dir / "out/{filename}.{fileext}";
    command.entireWorkspace = true;
    std::vector<NetworkTask> records;
    // Just the first chunk is passed; the other two must come in through entireWorkspace.
    ASSERT_TRUE(command.createChunkTasks(records, {doc.chunkList[0]}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].frames.size(), 3u);  // frame keys under each chunk's key
    std::size_t frameCount = 0;
    for (const auto& [chunkKey, frameKeys] : records[0].frames) {
        frameCount += frameKeys.size();
    }
    EXPECT_EQ(frameCount, 4u);

    command.entireWorkspace = false;
    // The chunk has two frames, at positions 0 and 1, so position 5 names none. An empty set would
    // have meant all of them.
    command.framesChosen = {5};
    std::vector<NetworkTask> none;
    ASSERT_TRUE(command.createChunkTasks(none, {doc.chunkList[1]}));
    // The record itself exists, with no frames in it.
    EXPECT_TRUE(none[0].frames.empty());
    // The local run agrees: nothing written for positions that do not exist.
    command.processChunk(doc.chunkList[1], ProgressCallback());
    EXPECT_TRUE(doc.outputs().empty());
}

}  // namespace undistort_photos_command_test
}  // namespace orb
