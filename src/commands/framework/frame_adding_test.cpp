// Add Frames over a rig chunk of three cameras made from photo files written in the test: the
// plan's thresholds on loaded files in memory, frames from files and folders, multi-page files
// as time steps, what damaged files, a cancel and too few files leave, and the chooser's part.

#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/framework/frame_adding.h"
#include "commands/framework/photo_adding.h"
#include "commands/framework/testing/command_doubles.h"
#include "commands/framework/testing/photo_fixtures.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace frame_adding_test {

namespace fs = std::filesystem;

// The rig's cameras: their photo sizes differ, so each has its own sensor.
struct RigCamera {
    const char* name;
    std::size_t width;
    std::size_t height;
};
constexpr RigCamera kRig[] = {{"left.jpg", 32, 24}, {"middle.jpg", 40, 30}, {"right.jpg", 48, 36}};

class AddFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::useScratchSettings();
        chunkModifiedSignal.connect(&owner, [this](Chunk* c, std::uint32_t code) {
            if (c == chunk.get()) {
                notifications.push_back(code);
            }
        });
    }
    void TearDown() override { chunkModifiedSignal.disconnect(&owner); }

    // A chunk of the three rig cameras, one frame, made by adding their photos.
    void makeRig() {
        fs::create_directories(dir / "rig");
        std::vector<std::string> files;
        for (const RigCamera& c : kRig) {
            files.push_back(dir / ("rig/" + std::string(c.name)));
            ASSERT_TRUE(testing::writeTestJpeg(files.back(), c.width, c.height));
        }
        chunk = workspace->addChunk();
        ASSERT_TRUE(addPhotoFiles(chunk, files));
        ASSERT_EQ(chunk->cameraCount(), 3u);
        ASSERT_EQ(chunk->frameCount(), 1u);
        for (const auto& camera : chunk->cameras()) {
            sensors.push_back(camera->sensor());
            labels.push_back(camera->label());
        }
        sensorCount = chunk->sensorCount();
        notifications.clear();
    }

    // Writes the photos of one time step (one per rig camera, of its size) into `folder` named
    // `names`, returning their paths.
    std::vector<std::string> writeStep(const std::string& folder,
                                       const std::vector<std::string>& names) {
        fs::create_directories(dir / folder);
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const RigCamera& c = kRig[i % 3];
            paths.push_back(dir / (folder + "/" + names[i]));
            EXPECT_TRUE(testing::writeTestJpeg(paths.back(), c.width, c.height));
        }
        return paths;
    }

    // The label of the photo of each camera in frame `f` ("" for none).
    std::vector<std::string> photoLabels(std::size_t f) const {
        std::vector<std::string> out;
        for (const auto& camera : chunk->cameras()) {
            const auto frameCamera = chunk->frameAt(f)->cameraByKey(camera->key);
            const auto photo = frameCamera ? frameCamera->photo(0) : nullptr;
            out.push_back(photo ? photo->label() : std::string());
        }
        return out;
    }

    // What the adding must leave alone: cameras, their labels and sensors.
    void expectRigUntouched() const {
        ASSERT_EQ(chunk->cameraCount(), 3u);
        EXPECT_EQ(chunk->sensorCount(), sensorCount);
        const auto cameras = chunk->cameras();
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            EXPECT_EQ(cameras[i]->label(), labels[i]);
            EXPECT_EQ(cameras[i]->sensor(), sensors[i]);
        }
        EXPECT_EQ(photoLabels(0),
                  (std::vector<std::string>{"left.jpg", "middle.jpg", "right.jpg"}));
    }

    int owner = 0;
    ScratchDirectory dir;
    testing::InstalledDoubles doubles;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
    std::vector<std::shared_ptr<Sensor>> sensors;
    std::vector<std::string> labels;
    std::size_t sensorCount = 0;
    std::vector<std::uint32_t> notifications;
};

// Loaded files in memory: a group per entry, a file per page count.
AddPhotosJob loadedJob(const std::vector<std::vector<int>>& groups) {
    AddPhotosJob job;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        PhotoGroup group{"/t/" + std::to_string(g), std::to_string(g), {}};
        for (std::size_t f = 0; f < groups[g].size(); ++f) {
            group.files.push_back(testing::loadedPhotoFile(
                group.folderPath + "/" + std::to_string(f) + ".tif", groups[g][f]));
        }
        job.groups.push_back(group);
    }
    return job;
}

TEST(FramePlan, TakesWhatFitsTheCamerasAndSkipsTheRest) {
    struct Case {
        const char* what;
        std::vector<std::vector<int>> groups;  // page counts of each group's files
        std::size_t cameras;
        // Per new frame, the "group/file:page" of each camera.
        std::vector<std::vector<std::string>> frames;
    };
    const Case cases[] = {
        {"one file fewer than cameras", {{1, 1}}, 3, {}},
        {"as many files as cameras", {{1, 1, 1}}, 3, {{"0/0:0", "0/1:0", "0/2:0"}}},
        {"one file more: the first ones", {{1, 1, 1, 1}}, 3, {{"0/0:0", "0/1:0", "0/2:0"}}},
        {"a frame per full group",
         {{1, 1, 1}, {1, 1}, {1, 1, 1}},
         3,
         {{"0/0:0", "0/1:0", "0/2:0"}, {"2/0:0", "2/1:0", "2/2:0"}}},
        {"a page fewer than cameras", {{2, 2}}, 3, {}},
        {"as many pages as cameras",
         {{3, 2, 3}},
         3,
         {{"0/0:0", "0/0:1", "0/0:2"}, {"0/2:0", "0/2:1", "0/2:2"}}},
        {"a page more: the first ones", {{4}}, 3, {{"0/0:0", "0/0:1", "0/0:2"}}},
        {"multi-page files make single-page ones skipped",
         {{1, 1, 1, 3}},
         3,
         {{"0/3:0", "0/3:1", "0/3:2"}}},
        {"no camera", {{1, 1, 1}}, 0, {}},
    };
    for (const Case& c : cases) {
        const NewFramesPlan plan = planNewFrames(loadedJob(c.groups), c.cameras);
        std::vector<std::vector<std::string>> frames;
        for (std::size_t l = 0; !plan.empty() && l < plan.front().size(); ++l) {
            std::vector<std::string> frame;
            for (std::size_t i = 0; i < plan.size(); ++i) {
                ASSERT_EQ(plan[i].size(), plan.front().size()) << c.what;
                ASSERT_EQ(plan[i][l].planes.size(), 1u) << c.what;
                const PhotoPlane& p = plan[i][l].planes[0];
                const std::string path = p.path.substr(3);  // "/t/"
                frame.push_back(path.substr(0, path.size() - 4) + ":" + std::to_string(p.page));
            }
            frames.push_back(frame);
        }
        EXPECT_EQ(frames, c.frames) << c.what;
    }
}

TEST_F(AddFrames, FilesOfOneStepMakeOneFrameInNaturalOrderAndLeaveTheRigAlone) {
    ASSERT_NO_FATAL_FAILURE(makeRig());
    if (!testing::haveExiftool()) {
        GTEST_FAIL() << "exiftool (Debian package libimage-exiftool-perl) writes the EXIF tags";
    }
    // The first camera has its orientation; the second takes the one of its new photo.
    chunk->cameras()[0]->setOrientation(3);
    ASSERT_EQ(chunk->cameras()[1]->orientation(), 0);
    const std::vector<std::string> step =
        writeStep("t1", {"img10.jpg", "img9.jpg", "img1.jpg", "img2.jpg"});
    // Natural order: img1, img2, img9, img10; camera 1 gets img2.
    ASSERT_TRUE(testing::stampExif(step[3], "-Orientation#=6"));
    ASSERT_TRUE(testing::stampExif(step[1], "-Orientation#=8"));

    EXPECT_TRUE(addFrameFiles(chunk, step));
    ASSERT_EQ(chunk->frameCount(), 2u);
    EXPECT_EQ(photoLabels(1), (std::vector<std::string>{"img1.jpg", "img2.jpg", "img9.jpg"}));
    expectRigUntouched();
    EXPECT_EQ(chunk->cameras()[0]->orientation(), 3);
    EXPECT_EQ(chunk->cameras()[1]->orientation(), 6);
    EXPECT_EQ(chunk->cameras()[2]->orientation(), 8);
    // Held back while building, then told once.
    EXPECT_EQ(notifications, (std::vector<std::uint32_t>{kChunkFrames}));
    EXPECT_TRUE(doubles.dialogs->errors.empty());

    // A second step follows the first.
    EXPECT_TRUE(addFrameFiles(chunk, writeStep("t2", {"a.jpg", "b.jpg", "c.jpg"})));
    ASSERT_EQ(chunk->frameCount(), 3u);
    EXPECT_EQ(photoLabels(1), (std::vector<std::string>{"img1.jpg", "img2.jpg", "img9.jpg"}));
    EXPECT_EQ(photoLabels(2), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(chunk->cameras()[1]->orientation(), 6);
}

TEST_F(AddFrames, FoldersOfPhotosMakeAFrameEachInFolderOrder) {
    ASSERT_NO_FATAL_FAILURE(makeRig());
    AddPhotosJob job;
    job.chunk = chunk;
    for (const char* folder : {"step1", "step2", "step3"}) {
        PhotoGroup group{dir / folder, folder, {}};
        for (const std::string& path : writeStep(folder, {"c.jpg", "b.jpg", "a.jpg"})) {
            group.files.push_back({path, {}, {}});
        }
        job.groups.push_back(group);
    }
    // A folder of two photos is a step the rig did not finish: skipped.
    PhotoGroup partial{dir / "step4", "step4", {}};
    for (const std::string& path : writeStep("step4", {"a.jpg", "b.jpg"})) {
        partial.files.push_back({path, {}, {}});
    }
    job.groups.insert(job.groups.begin() + 1, partial);

    EXPECT_TRUE(addFrameGroups(job));
    ASSERT_EQ(chunk->frameCount(), 4u);
    for (std::size_t f = 1; f < 4; ++f) {
        EXPECT_EQ(photoLabels(f), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
        const auto photo = chunk->frameAt(f)->cameraByKey(chunk->cameras()[0]->key)->photo(0);
        EXPECT_NE(photo->path().find("step" + std::to_string(f) + "/"), std::string::npos)
            << photo->path();
    }
    expectRigUntouched();
}

TEST_F(AddFrames, MultiPageFilesAreTimeSteps) {
    ASSERT_NO_FATAL_FAILURE(makeRig());
    if (!testing::haveTiffcp()) {
        GTEST_FAIL() << "tiffcp (Debian package libtiff-tools) joins the pages";
    }
    const std::vector<std::pair<std::size_t, std::size_t>> three = {{32, 24}, {32, 24}, {32, 24}};
    const std::vector<std::pair<std::size_t, std::size_t>> two = {{32, 24}, {32, 24}};
    ASSERT_TRUE(testing::writeMultiPageTiff(dir / "s10.tif", three));
    ASSERT_TRUE(testing::writeMultiPageTiff(dir / "s2.tif", three));
    ASSERT_TRUE(testing::writeMultiPageTiff(dir / "s3.tif", two));  // a page short: skipped
    ASSERT_TRUE(
        testing::writeMultiPageTiff(dir / "s1.tif", {{32, 24}, {32, 24}, {32, 24}, {32, 24}}));
    EXPECT_TRUE(
        addFrameFiles(chunk, {dir / "s10.tif", dir / "s2.tif", dir / "s3.tif", dir / "s1.tif"}));
    ASSERT_EQ(chunk->frameCount(), 4u);
    const char* steps[] = {"s1.tif", "s2.tif", "s10.tif"};
    for (std::size_t f = 1; f < 4; ++f) {
        const std::string s = steps[f - 1];
        EXPECT_EQ(photoLabels(f), (std::vector<std::string>{s, s + " [2]", s + " [3]"}));
    }
    expectRigUntouched();

    // Pages whose second is a smaller preview: each file counts as one page, three files one
    // frame.
    std::vector<std::string> previews;
    for (const char* name : {"p1.tif", "p2.tif", "p3.tif"}) {
        previews.push_back(dir / name);
        ASSERT_TRUE(testing::writeMultiPageTiff(previews.back(), {{32, 24}, {16, 12}}));
    }
    EXPECT_TRUE(addFrameFiles(chunk, previews));
    ASSERT_EQ(chunk->frameCount(), 5u);
    EXPECT_EQ(photoLabels(4), (std::vector<std::string>{"p1.tif", "p2.tif", "p3.tif"}));
}

// What the JPEG reader says of a file cut short in its header.
const char* const kCutHeader = "Premature end of JPEG file: JPEG datastream contains no image";

TEST_F(AddFrames, DamagedPhotosAreDroppedBeforeTheFilesAreCounted) {
    ASSERT_NO_FATAL_FAILURE(makeRig());
    std::vector<std::string> step = writeStep("t", {"1.jpg", "3.jpg", "4.jpg"});
    // Not a JPEG inside, and a JPEG cut short in its header: both dropped by the loading.
    step.push_back(dir.write("t/2.jpg", "not a photo"));
    const std::string good = step[0];
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    step.push_back(dir.write("t/0.jpg", bytes.substr(0, 20)));
    EXPECT_TRUE(addFrameFiles(chunk, step));
    ASSERT_EQ(chunk->frameCount(), 2u);
    EXPECT_EQ(photoLabels(1), (std::vector<std::string>{"1.jpg", "3.jpg", "4.jpg"}));
    const std::string notAPhoto = step[3] + " (not an image file of a known format)";
    EXPECT_EQ(doubles.dialogs->errors,
              (std::vector<std::string>{"2 of 5 photos were left out:\n" + step[4] + " (" +
                                        kCutHeader + ")\n" + notAPhoto}));
    doubles.dialogs->errors.clear();

    // With one of three damaged, two are left for three cameras: nothing fits, and the one
    // dropped is named.
    const std::vector<std::string> short1 = {step[0], step[1], step[3]};
    EXPECT_FALSE(addFrameFiles(chunk, short1));
    EXPECT_EQ(chunk->frameCount(), 2u);
    EXPECT_EQ(doubles.dialogs->errors,
              (std::vector<std::string>{"1 of 3 photos was left out:\n" + notAPhoto}));
    expectRigUntouched();
}

TEST_F(AddFrames, TooFewFilesNothingLoadableOrACancelChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(makeRig());
    const std::vector<std::string> step = writeStep("t", {"a.jpg", "b.jpg", "c.jpg"});

    // Two files for three cameras: refused without a word.
    EXPECT_FALSE(addFrameFiles(chunk, {step[0], step[1]}));
    EXPECT_TRUE(doubles.dialogs->errors.empty());

    // Nothing readable: said unless silent.
    const std::string text = dir.write("notes.jpg", "not a photo");
    EXPECT_FALSE(addFrameFiles(chunk, {text}));
    EXPECT_EQ(doubles.dialogs->errors,
              (std::vector<std::string>{"Can't load photos: " + text +
                                        " (not an image file of a known format)"}));
    doubles.dialogs->errors.clear();
    EXPECT_FALSE(addFrameFiles(chunk, {text}, true));
    EXPECT_TRUE(doubles.dialogs->errors.empty());

    // A cancel in the progress dialog: the guard shows it.
    class Cancelling : public ProgressCallback {
      public:
        void setProgress(double) const override { throw aborted(); }
    };
    CommandRunner old =
        installCommandRunner([](const CommandResultJob& job) { return job(Cancelling()); });
    EXPECT_FALSE(addFrameFiles(chunk, step));
    (void)installCommandRunner(old);
    EXPECT_EQ(doubles.dialogs->errors.size(), 1u);

    EXPECT_EQ(chunk->frameCount(), 1u);
    EXPECT_TRUE(notifications.empty());
    expectRigUntouched();
}

TEST_F(AddFrames, TheDialogOpensOnlyForAChunkWithCameras) {
    std::vector<std::string> titles;
    std::vector<std::string> answer;
    const PhotoFileChooser previous = installPhotoFileChooser([&](const std::string& title) {
        titles.push_back(title);
        return answer;
    });
    EXPECT_FALSE(addFrames(nullptr));
    EXPECT_FALSE(addFrames(workspace->addChunk()));  // no cameras
    EXPECT_TRUE(titles.empty());

    ASSERT_NO_FATAL_FAILURE(makeRig());
    EXPECT_FALSE(addFrames(chunk));  // cancelled
    EXPECT_EQ(titles, (std::vector<std::string>{"Add Frames"}));
    answer = writeStep("t", {"a.jpg", "b.jpg", "c.jpg"});
    EXPECT_TRUE(addFrames(chunk));
    EXPECT_EQ(chunk->frameCount(), 2u);
    EXPECT_EQ(titles.size(), 2u);
    (void)installPhotoFileChooser(previous);
    // The step itself refuses what the entry points keep from it.
    AddPhotosJob noChunk;
    EXPECT_THROW(addFrameGroups(noChunk), std::invalid_argument);
    AddPhotosJob noCameras;
    noCameras.chunk = workspace->addChunk();
    EXPECT_THROW(addFrameGroups(noCameras), std::invalid_argument);
    // Headless: nobody chooses.
    EXPECT_FALSE(addFrames(chunk));
    EXPECT_EQ(chunk->frameCount(), 2u);
    EXPECT_TRUE(doubles.dialogs->errors.empty());
}

// Add Photos through the same chooser: titled "Add Photos", into the chunk, or with no chunk
// into the chunks the layout makes in the workspace; a cancel and headless add nothing.
TEST_F(AddFrames, AddPhotosAsksThroughTheChooserTitledAddPhotos) {
    std::vector<std::string> titles;
    std::vector<std::string> answer;
    EXPECT_TRUE(canAddPhotos(nullptr));
    EXPECT_FALSE(hasPhotoFileChooser());
    EXPECT_FALSE(addPhotos(nullptr, -1, false, workspace));  // headless
    const PhotoFileChooser previous = installPhotoFileChooser([&](const std::string& title) {
        titles.push_back(title);
        return answer;
    });
    EXPECT_TRUE(hasPhotoFileChooser());
    const std::shared_ptr<Chunk> target = workspace->addChunk();
    EXPECT_FALSE(addPhotos(target, -1, false, workspace));  // cancelled
    EXPECT_EQ(titles, (std::vector<std::string>{"Add Photos"}));
    answer = writeStep("p", {"a.jpg", "b.jpg"});
    EXPECT_TRUE(addPhotos(target, -1, false, workspace));
    EXPECT_EQ(target->cameraCount(), 2u);
    const std::size_t chunks = workspace->chunkCount();
    answer = writeStep("q", {"c.jpg", "d.jpg", "e.jpg"});
    EXPECT_TRUE(addPhotos(nullptr, -1, false, workspace));
    EXPECT_EQ(workspace->chunkCount(), chunks + 1);
    (void)installPhotoFileChooser(previous);
    EXPECT_TRUE(doubles.dialogs->errors.empty());
}

}  // namespace frame_adding_test
}  // namespace orb
