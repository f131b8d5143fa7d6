/*
 * Runs the photo task on small image files written to a temporary folder and checks the cameras,
 * sensors, log lines and progress that result. Most tests follow one path: write files, name them
 * in the task's paths, apply it to a frame of a fresh chunk, then compare the chunk's labels,
 * which show both which files were taken and in what order. The last test goes through the task
 * registry and a parameter map instead, to cover how paths are confined to a root folder.
 */
#include "tasks/add_photos_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "document/components/image_codecs.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "foundation/testing/log_capture.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "tasks/task_registry.h"

namespace orb {
namespace add_photos_task_test {

namespace fs = std::filesystem;

// A folder of small PNG files that lives as long as the object.
class PhotoFolder {
  public:
    // The process number keeps test programs running side by side apart, and the first remove_all
    // clears what an earlier run may have left. Within one process the path is the same each time,
    // so two PhotoFolder objects must not be alive together: the second would delete the files of
    // the first.
    PhotoFolder() {
        path_ = fs::temp_directory_path() / ("orb_add_photos_" + std::to_string(::getpid()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~PhotoFolder() { fs::remove_all(path_); }
    // A copy would delete the folder in its destructor while the original still needs it.
    PhotoFolder(const PhotoFolder&) = delete;
    PhotoFolder& operator=(const PhotoFolder&) = delete;

    std::string write(const std::string& name, std::size_t width = 8, std::size_t height = 6) {
        typed_image<unsigned char> pixels(width, height, 3);
        std::string bytes;
        EXPECT_TRUE(encodeImage(bytes, Image(pixels), ImageFormat::PNG));
        const fs::path file = path_ / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when its path is returned.
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }
    // Builds the path without creating anything, which is how the tests name a missing file or one
    // they write themselves.
    std::string at(const std::string& name) const { return (path_ / name).string(); }
    std::string folder() const { return path_.string(); }

  private:
    fs::path path_;
};

std::vector<std::string> labels(const Chunk& chunk) {
    std::vector<std::string> out;
    for (const auto& camera : chunk.cameras()) {
        out.push_back(camera->label());
    }
    return out;
}

TEST(AddPhotosTask, LabelsFromTheFileName) {
    EXPECT_EQ(TaskAddPhotos::cameraLabel("C:\\data\\img2.jpg", 0), "img2.jpg");
    EXPECT_EQ(TaskAddPhotos::cameraLabel("/a/b/scan.tif", 0), "scan.tif");
    EXPECT_EQ(TaskAddPhotos::cameraLabel("scan.tif", 2), "scan.tif [3]");
}

TEST(AddPhotosTask, FilesInNaturalOrderMissingOnesSkipped) {
    PhotoFolder folder;
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    TaskAddPhotos task;
    // The names are given out of order: plain text order would put img10 before img9. The last
    // file is 10 by 4 where the others are 8 by 6, which is what calls for a second sensor.
    task.paths = {folder.write("img10.png"), folder.write("img9.png"), folder.at("missing.png"),
                  folder.write("img1.png", 10, 4)};
    task.applyToFrame(frame, ProgressCallback());
    EXPECT_EQ(labels(*chunk), (std::vector<std::string>{"img1.png", "img9.png", "img10.png"}));
    // Two image sizes, two sensors; each camera holds its photo.
    EXPECT_EQ(chunk->sensorCount(), 2u);
    // Compares each photo's file name with the label of its camera, so a photo that ended up on
    // the wrong camera after sorting would show.
    for (const auto& camera : frame->cameras()) {
        ASSERT_TRUE(camera->photo(0));
        EXPECT_EQ(TaskAddPhotos::cameraLabel(camera->photo(0)->path(), 0), camera->base()->label());
    }
}

// Progress grows to 100, also when the last file is left out.
TEST(AddPhotosTask, ProgressEndsAtOneHundred) {
    class Recording : public ProgressCallback {
      public:
        void setProgress(double p) const override { values.push_back(p); }
        // Mutable because setProgress is const in the base class and still has to record its
        // values.
        mutable std::vector<double> values;
    };
    PhotoFolder folder;
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    TaskAddPhotos task;
    // The second list ends with a file that is left out: it reports 0 and 50 while loading and
    // must still finish at 100. Both rounds add to the same chunk, which doesn't matter here, as
    // just the progress is looked at.
    for (const char* paths : {"img1.png img2.png img3.png", "img1.png missing.png"}) {
        task.paths.clear();
        std::istringstream names(paths);
        for (std::string name; names >> name;) {
            task.paths.push_back(name == "missing.png" ? folder.at(name) : folder.write(name));
        }
        Recording progress;
        task.applyToFrame(frame, progress);
        ASSERT_FALSE(progress.values.empty()) << paths;
        EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end())) << paths;
        EXPECT_EQ(progress.values.back(), 100.0) << paths;
    }
}

TEST(AddPhotosTask, NothingReadableOrNothingListedAddsNothing) {
    PhotoFolder folder;
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    TaskAddPhotos task;
    try {
        task.applyToFrame(frame, ProgressCallback());
        // Reached only if the task did not throw; FAIL() then ends the test at once.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty file list");
    }
    // The name promises an image but the content is text, so the file exists and can be opened,
    // and is refused for what it holds. That gives a different reason from the missing file's.
    std::ofstream(folder.at("text.png")) << "not an image";
    task.paths = {folder.at("missing.png"), folder.at("text.png")};
    try {
        task.applyToFrame(frame, ProgressCallback());
        FAIL();
    } catch (const std::runtime_error& e) {
        // Each file named with its reader's reason, in natural order.
        EXPECT_EQ(std::string(e.what()), "Can't load photos:\n" + folder.at("missing.png") +
                                             " (No such file or directory)\n" +
                                             folder.at("text.png") +
                                             " (not an image file of a known format)");
    }
    // Covers both failed runs above: neither may leave a camera or a sensor behind.
    EXPECT_EQ(chunk->cameraCount(), 0u);
    EXPECT_EQ(chunk->sensorCount(), 0u);
}

// A photo cut short (a copy stopped half way) reads as a whole one by its headers: the task keeps
// it but names it, as it names each file it leaves out; a whole JPEG, and one padded with zeros
// after its end marker, say nothing.
TEST(AddPhotosTask, PhotosCutShortOrLeftOutAreNamed) {
    PhotoFolder folder;
    typed_image<unsigned char> pixels(64, 48, 3);
    // Gives the picture some detail. The cast keeps the low byte, so the values wrap: i = 36 gives
    // 252 and i = 37 gives 259 - 256 = 3.
    for (std::size_t i = 0; i < 64 * 48 * 3; ++i) {
        pixels.data[i] = static_cast<unsigned char>(i * 7);
    }
    std::string jpeg;
    ASSERT_TRUE(encodeImage(jpeg, Image(pixels), ImageFormat::JPEG));
    // The cases below rest on the encoder ending its data with the marker and nothing after it, so
    // this is checked first.
    ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    std::ofstream(folder.at("whole.jpg"), std::ios::binary) << jpeg;
    std::ofstream(folder.at("padded.jpg"), std::ios::binary) << jpeg << std::string(300, '\0');
    // Keeps the first two fifths: enough for the headers to be read, but without the end marker.
    std::ofstream(folder.at("cut.jpg"), std::ios::binary) << jpeg.substr(0, jpeg.size() * 2 / 5);
    std::ofstream(folder.at("text.jpg")) << "not an image";
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    TaskAddPhotos task;
    task.paths = {folder.at("whole.jpg"), folder.at("padded.jpg"), folder.at("cut.jpg"),
                  folder.at("text.jpg"), folder.at("missing.jpg")};
    // Has to exist before the task runs, so that it catches the lines the task writes to the error
    // log.
    testing::LogCapture log;
    task.applyToFrame(frame, ProgressCallback());
    EXPECT_EQ(labels(*chunk), (std::vector<std::string>{"cut.jpg", "padded.jpg", "whole.jpg"}));
    const std::string errors = log.err();
    EXPECT_NE(errors.find("Photo " + folder.at("cut.jpg") +
                          " looks cut short: its JPEG data ends without an end marker"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Can't read photo " + folder.at("text.jpg")), std::string::npos);
    EXPECT_NE(errors.find("Can't read photo " + folder.at("missing.jpg") +
                          " (No such file or directory); left out"),
              std::string::npos);
    // The labels above show that the whole and the padded file were loaded; their names must not
    // turn up in the error log at all.
    EXPECT_EQ(errors.find("whole.jpg"), std::string::npos);
    EXPECT_EQ(errors.find("padded.jpg"), std::string::npos);
}

// From a map of outside origin the files are named relative to the root; one outside the root
// refuses the whole map before any file is read.
TEST(AddPhotosTask, PathsFromAMapStayInsideTheRoot) {
    PhotoFolder folder;
    folder.write("a.png");
    folder.write("b.png");
    const PathRoot root{folder.folder()};
    auto task = createTask("AddPhotos");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->type(), 0);
    try {
        // One path a line. The second climbs out of the root, and although the folder does hold a
        // b.png, "../b.png" names a different place.
        task->loadParams({{"paths", Variant("a.png\n../b.png")}}, root);
        FAIL();
    } catch (const task_parameter_error& e) {
        EXPECT_EQ(e.key(), "paths");
    }
    // The first path was acceptable, yet it must not be kept either: a refused map leaves the
    // task's paths as they were.
    EXPECT_TRUE(static_cast<TaskAddPhotos&>(*task).paths.empty());
    // The names are given in reverse, so the labels below also show the sorting. Layout 1 is
    // CameraPerFile.
    task->loadParams({{"paths", Variant("b.png\na.png")}, {"layout", Variant(1)}}, root);
    auto chunk = Chunk::create();
    task->applyToChunk(chunk, ProgressCallback());  // no frame: nothing to apply to
    EXPECT_EQ(chunk->cameraCount(), 0u);
    chunk->addFrame();
    task->applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(labels(*chunk), (std::vector<std::string>{"a.png", "b.png"}));
    // 3 is one past CameraPerLayer, the last layout. No root is passed here, as the map names no
    // files.
    EXPECT_THROW(task->loadParams({{"layout", Variant(3)}}), task_parameter_error);
}

}  // namespace add_photos_task_test
}  // namespace orb
