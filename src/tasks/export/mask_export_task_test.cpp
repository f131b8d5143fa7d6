/*
 * Runs the mask export on a small scene with real files in scratch folders and checks the files,
 * log lines and errors it leaves. maskedScene builds the input from formulas, so expected pixel
 * values can be computed by hand. The failure test reuses one output folder from step to step and
 * compares its whole listing each time, so its steps depend on their order. The last test covers
 * saving and loading of the parameters.
 */
#include "tasks/export/mask_export_task.h"

#include <gtest/gtest.h>

#include <iterator>

#include <fstream>

#include <filesystem>
#include <set>
#include <string>

#include "document/components/masks.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace mask_export_task_test {

namespace fs = std::filesystem;
using export_test::sceneChunk;

// Lists the folder itself without descending into subfolders. Comparing the full set catches
// unexpected extra files as well as absent ones.
std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// A failed read gives an empty image, which callers must test before they index pixels. Otherwise
// the channel count is that of the file, which the first test uses to tell a plain mask from RGBA.
typed_image<unsigned char> readBack(const std::string& path) {
    const Image image =
        readImageFile(path, ImageFormat::None, ChannelLayout(), ImageDataType::U8, 0, TagMap());
    return image.empty() ? typed_image<unsigned char>() : typed_image<unsigned char>(image);
}

// The scene with 4 x 3 photos (red 10 x + y) in `folder`, its sensor of that size, and a 4 x 3
// mask (value 20 x + 5 y) on cameras 0 and 2.
std::shared_ptr<Chunk> maskedScene(const std::string& folder, std::size_t maskWidth = 4) {
    // Each call builds a fresh chunk but rewrites the same photo files in the folder, with the
    // same pixels whatever maskWidth is.
    const auto chunk = sceneChunk();
    chunk->sensors().front()->setSize(4, 3, 0);
    const auto frame = chunk->frameAt(0);
    auto masks = std::make_shared<Masks>();
    for (const auto& camera : frame->cameras()) {
        typed_image<unsigned char> photo(4, 3, 3);
        for (std::size_t y = 0; y < 3; ++y) {
            for (std::size_t x = 0; x < 4; ++x) {
                // Red differs at each pixel, so a swapped or shifted axis shows: (3, 2) gives 10 *
                // 3 + 2 = 32, while green and blue are constant.
                photo.at(x, y, 0) = static_cast<unsigned char>(10 * x + y);
                photo.at(x, y, 1) = 50;
                photo.at(x, y, 2) = 60;
            }
        }
        photo.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
        const std::string path = folder + "/photo" + std::to_string(camera->key) + ".png";
        EXPECT_TRUE(writeImageFile(path, ImageFormat::None, Image(photo), TagMap()));
        camera->photo(0)->setPath(path);
        // Camera 1 keeps its photo but gets no mask, which gives the tests their skipped camera.
        if (camera->key == 1) {
            continue;
        }
        typed_image<unsigned char> m(maskWidth, 3, 1);
        for (std::size_t y = 0; y < 3; ++y) {
            for (std::size_t x = 0; x < maskWidth; ++x) {
                // The pixel (3, 2) gets 20 * 3 + 5 * 2 = 70, the value the first test looks for.
                // The largest value at the default width is this 70, so the cast to 8 bits loses
                // nothing.
                m.at(x, y, 0) = static_cast<unsigned char>(20 * x + 5 * y);
            }
        }
        auto mask = std::make_shared<Mask>();
        mask->setImage(m);
        masks->setMask(camera->key, mask, 0);
    }
    frame->setMasks(masks);
    return chunk;
}

// Binary mode keeps the bytes unchanged for an exact comparison. A file that cannot be opened
// reads as an empty string.
std::string slurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MaskExport, WritesTheMaskOrThePhotoWithTheMaskAsAlpha) {
    ScratchDirectory photos, out;
    const auto chunk = maskedScene(photos.path());
    // 2 stands for the values other than 1 and must behave like 0. The number goes into the file
    // name, so the three runs do not overwrite each other in the shared folder.
    for (const int fileType : {0, 1, 2}) {
        TaskExportMasks task;
        task.fileType = fileType;
        task.path = out / ("{filename}_" + std::to_string(fileType) + ".png");
        // A new capture for each run, so a message from an earlier file type cannot satisfy the
        // check.
        testing::LogCapture log;
        task.applyToChunk(chunk, ProgressCallback());
        EXPECT_NE(log.out().find("No mask for image: " + photos / "photo1.png"), std::string::npos)
            << log.out();
        const auto written = readBack(out / ("photo2_" + std::to_string(fileType) + ".png"));
        // Stops the test here, since the pixel checks below would index an empty image.
        ASSERT_FALSE(written.empty()) << fileType;
        EXPECT_EQ(written.channels, fileType == 1 ? 4 : 1);
        // The mask sits in the fourth channel of the RGBA file and in the only channel of the
        // plain one.
        const int alpha = fileType == 1 ? 3 : 0;
        EXPECT_EQ(written.at(3, 2, alpha), 70) << fileType;
        if (fileType == 1) {
            EXPECT_EQ(written.at(3, 2, 0), 32);
            EXPECT_EQ(written.at(3, 2, 2), 60);
        }
    }
    // Two masked cameras times three file types make six files. The exact set also shows that
    // photo1 was skipped and that no temporary file stayed behind.
    EXPECT_EQ(filesIn(out.path()),
              (std::set<std::string>{"photo0_0.png", "photo0_1.png", "photo0_2.png", "photo2_0.png",
                                     "photo2_1.png", "photo2_2.png"}));
}

TEST(MaskExport, RefusalsAndFailuresLeaveNoFile) {
    ScratchDirectory photos, out;
    {
        // A mask one pixel narrower than its photo.
        const auto chunk = maskedScene(photos.path(), 3);
        TaskExportMasks task;
        task.fileType = 1;
        task.path = out / "{filename}.png";
        try {
            task.applyToChunk(chunk, ProgressCallback());
            ADD_FAILURE() << "a mask of another size was taken";
        } catch (const std::runtime_error& e) {
            // Camera 0 comes first and already has the narrow mask, so the run stops before any
            // file is saved; that is why the folder is empty below. A mismatch at a later camera
            // would leave earlier files.
            EXPECT_EQ(std::string(e.what()), "Image size mismatch: " + photos / "photo0.png");
        }
        EXPECT_TRUE(filesIn(out.path()).empty());
    }
    const auto chunk = maskedScene(photos.path());
    TaskExportMasks shared;
    shared.path = out / "mask.png";  // both masked cameras onto one file
    // The second masked camera resolves to the name the first has taken, so the refusal comes as a
    // parameter error while names are gathered, not as a save error.
    EXPECT_THROW(shared.applyToChunk(chunk, ProgressCallback()), task_parameter_error);
    // Masks named like their photos, into the photos' folder: refused before any photo is
    // touched.
    const std::string before = slurpFile(photos / "photo0.png");
    TaskExportMasks overPhotos;
    overPhotos.path = photos / "{filename}.png";
    try {
        overPhotos.applyToChunk(chunk, ProgressCallback());
        ADD_FAILURE() << "a mask was written over its photo";
    } catch (const task_parameter_error& e) {
        EXPECT_NE(std::string(e.what()).find("would write over the photo"), std::string::npos)
            << e.what();
    }
    // The exception alone would not show whether the photo had been changed first, so its bytes
    // are compared with the copy taken before the run.
    EXPECT_EQ(slurpFile(photos / "photo0.png"), before);
    // A regular file stands where the template needs a folder. The name itself is accepted, and
    // the failure surfaces only when the first mask is saved. The file stays in place, so later
    // listings expect it.
    const std::string blocker = out.write("blocker", "x");
    TaskExportMasks unwritable;
    unwritable.path = blocker + "/{filename}.png";
    try {
        unwritable.applyToChunk(chunk, ProgressCallback());
        ADD_FAILURE() << "an unwritable mask was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't save image: " + blocker + "/photo0.png");
    }
    EXPECT_EQ(filesIn(out.path()), std::set<std::string>{"blocker"});
    // The parameters are checked before the frame, so this also shows that the blocked path passes
    // validation and only the null frame is reported.
    EXPECT_THROW(unwritable.applyToFrame(nullptr, ProgressCallback()), null_frame);
    // Cameras the frame lacks: nothing written, progress still ends at 100.
    TaskExportMasks none;
    // Key 77 belongs to no camera of the scene, so the list is empty; the chunk does have masks,
    // which makes this a quiet run and not a kNoMasks failure.
    none.cameras = {77};
    none.path = out / "{filename}.png";
    none.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(filesIn(out.path()), std::set<std::string>{"blocker"});
    // A chunk without cameras, or whose cameras have no mask, has nothing to export: the run
    // fails rather than end as a success, on the chunk and on a frame alone, as a processing
    // node runs it.
    const auto bare = Chunk::create();
    // The frame is needed so that frameAt(0) below has something to return; this chunk lacks only
    // cameras, while the other has cameras without masks.
    bare->addFrame();
    const auto unmasked = sceneChunk();
    for (const auto& lacking : {bare, unmasked}) {
        // The two ways fail in different places: the chunk run at its opening check, the frame run
        // after gathering names, when no output was found and the chunk has no mask either.
        for (const bool wholeChunk : {true, false}) {
            SCOPED_TRACE(wholeChunk ? "chunk" : "frame");
            try {
                if (wholeChunk) {
                    none.applyToChunk(lacking, ProgressCallback());
                } else {
                    none.applyToFrame(lacking->frameAt(0), ProgressCallback());
                }
                ADD_FAILURE() << "a chunk without masks was exported";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), TaskExportMasks::kNoMasks);
            }
        }
    }
    EXPECT_EQ(filesIn(out.path()), std::set<std::string>{"blocker"});
    // A frame without masks in a chunk whose other frame has them is passed over.
    const auto frame = chunk->addFrame();
    // With the key filter gone, the new frame's cameras are all taken, so the run passes because
    // they lack masks and not because the list is empty.
    none.cameras.clear();
    // Called on the frame directly: the chunk now has two frames and the template no {frame}
    // field, so a chunk run would be refused before it got to this frame.
    none.applyToFrame(frame, ProgressCallback());
    EXPECT_EQ(filesIn(out.path()), std::set<std::string>{"blocker"});
}

TEST(MaskExport, ParametersTravelAndRefuseWhatTheyCannotTake) {
    ScratchDirectory dir;
    TaskExportMasks task;
    ParamMap none;
    // Parameters still at their defaults are left out of the map, so an untouched task saves
    // nothing.
    task.saveParams(none);
    EXPECT_TRUE(none.empty());
    // Given out of order on purpose: the set is saved in ascending order, as 1, 3.
    task.cameras = {3, 1};
    task.fileType = 1;
    task.path = dir / "m/{camera}.png";
    const PathRoot root{dir.path()};
    ParamMap saved;
    task.saveParams(saved, root);
    EXPECT_EQ(saved.at("cameras").toUIntVector(), (std::vector<unsigned>{1, 3}));
    // The path is stored relative to the root, so the scratch folder's own location drops out;
    // loading with the same root restores the full path, which the snapshots compare.
    EXPECT_EQ(saved.at("path").toString(), "m/{camera}.png");
    TaskExportMasks back;
    back.loadParams(saved, root);
    EXPECT_TRUE(testing::sameMaps(testing::snapshot(task), testing::snapshot(back)));
    // Loading a map without the key puts the cameras back to the empty default instead of keeping
    // the earlier 1 and 3.
    back.loadParams(ParamMap{});
    EXPECT_TRUE(back.cameras.empty());
    TaskExportMasks target;
    // The same root that shortened the path above also limits it: an absolute path elsewhere is
    // refused under the name "path".
    testing::expectRefused(target, ParamMap{{"path", Variant("/elsewhere/{filename}.png")}}, "path",
                           "a path outside the root", root);
}

}  // namespace mask_export_task_test
}  // namespace orb
