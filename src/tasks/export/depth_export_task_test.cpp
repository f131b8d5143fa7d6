#include "tasks/export/depth_export_task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace depth_export_task_test {

namespace fs = std::filesystem;
using export_test::sceneChunk;

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

typed_image<unsigned char> readBack(const std::string& path) {
    const Image image =
        readImageFile(path, ImageFormat::None, ChannelLayout(), ImageDataType::U8, 0, TagMap());
    return image.empty() ? typed_image<unsigned char>() : typed_image<unsigned char>(image);
}

// The scene with real photos: 400 x 300 PNGs whose red grows with the column and green with the
// row, in `folder`.
std::shared_ptr<Chunk> sceneWithPhotos(const std::string& folder) {
    const auto chunk = sceneChunk();
    typed_image<unsigned char> pixels(400, 300, 3);
    for (std::size_t y = 0; y < 300; ++y) {
        for (std::size_t x = 0; x < 400; ++x) {
            pixels.at(x, y, 0) = static_cast<unsigned char>(x / 2);
            pixels.at(x, y, 1) = static_cast<unsigned char>(y / 2);
            pixels.at(x, y, 2) = 90;
        }
    }
    pixels.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    for (const auto& camera : chunk->frameAt(0)->cameras()) {
        const std::string path = folder + "/" + camera->base()->label() + ".png";
        EXPECT_TRUE(writeImageFile(path, ImageFormat::None, Image(pixels), TagMap()));
        camera->photo(0)->setPath(path);
    }
    return chunk;
}

// Camera 0 looks straight down from 10 m on the 2 x 2 grid at z = 0: with f = 350 the grid
// covers columns 200 to 270 and rows 80 to 150, all at depth 10, facing the camera.
TEST(DepthExport, WritesDepthDiffuseAndNormalsOfTheAlignedCameras) {
    ScratchDirectory photos, out;
    const auto chunk = sceneWithPhotos(photos.path());
    TaskExportDepth task;
    task.pathDepth = out / "{filenum}_depth.png";
    task.pathDiffuse = out / "{filenum}_diffuse.png";
    task.pathNormals = out / "{filenum}_normals.png";
    task.applyToChunk(chunk, ProgressCallback());
    // Camera 2 is not aligned: skipped, its number unused.
    EXPECT_EQ(filesIn(out.path()),
              (std::set<std::string>{"0_depth.png", "0_diffuse.png", "0_normals.png", "1_depth.png",
                                     "1_diffuse.png", "1_normals.png"}));
    const auto depth = readBack(out / "0_depth.png");
    ASSERT_FALSE(depth.empty());
    EXPECT_EQ(depth.width, 400u);
    EXPECT_EQ(depth.height, 300u);
    EXPECT_EQ(depth.at(235, 115, 0), 255);  // one depth: all nearest
    EXPECT_EQ(depth.at(50, 50, 0), 0);      // no surface
    const auto normals = readBack(out / "0_normals.png");
    ASSERT_EQ(normals.channels, 3);
    // The face normal, (0, 0, -1) in camera coordinates, as (c + 1) 127.5 truncated.
    EXPECT_EQ(normals.at(235, 115, 0), 127);
    EXPECT_EQ(normals.at(235, 115, 1), 127);
    EXPECT_EQ(normals.at(235, 115, 2), 0);
    const auto diffuse = readBack(out / "0_diffuse.png");
    ASSERT_EQ(diffuse.width, 400u);
    // At the principal point the lens moves nothing.
    EXPECT_NEAR(diffuse.at(200, 150, 0), 100, 1);
    EXPECT_NEAR(diffuse.at(200, 150, 1), 75, 1);
}

// The colour image of the scene's first camera alone, after `edit` changed its lens.
typed_image<unsigned char> diffuseOfFirstCamera(const std::function<void(Calibration&)>& edit) {
    ScratchDirectory photos, out;
    const auto chunk = sceneWithPhotos(photos.path());
    Calibration lens = chunk->sensors().front()->calibration(0);
    edit(lens);
    chunk->sensors().front()->setCalibration(lens, 0);
    TaskExportDepth task;
    task.exportDepth = task.exportNormals = false;
    task.pathDiffuse = out / "{filenum}_diffuse.png";
    task.applyToChunk(chunk, ProgressCallback());
    return readBack(out / "0_diffuse.png");
}

// The colour image lines up with the depth drawn from the calibration without its Brown terms:
// of a fisheye lens only those terms are taken out, its angle mapping stays (a rectilinear
// resampling would move every pixel off the centre). Without Brown terms it is the photo itself.
TEST(DepthExport, TheDiffuseImageOfAFisheyeKeepsItsAngleMapping) {
    const auto diffuse = diffuseOfFirstCamera([](Calibration& lens) {
        lens.type = Calibration::fisheye;
        lens.k1 = 0;
    });
    ASSERT_EQ(diffuse.width, 400u);
    ASSERT_EQ(diffuse.height, 300u);
    for (const auto& [x, y] : {std::pair{200, 150}, {20, 20}, {380, 40}, {60, 280}, {399, 299}}) {
        EXPECT_NEAR(diffuse.at(x, y, 0), x / 2, 1) << x << ", " << y;
        EXPECT_NEAR(diffuse.at(x, y, 1), y / 2, 1) << x << ", " << y;
    }
}

// Away from the principal point the Brown terms move pixels, and the colour image is the photo
// with them taken out: ideal pixel p samples the photo where the lens puts it,
// c + f n (1 + k1 |n|^2) with n = (p - c) / f. The scene's k1 of 0.01 moves a corner by half a
// pixel, under the ramp's step; k1 = 0.2 moves it by 27.
TEST(DepthExport, TheDiffuseImageLosesTheBrownDistortionAwayFromTheCentre) {
    Calibration lens;
    const auto diffuse = diffuseOfFirstCamera([&](Calibration& c) {
        c.k1 = 0.2;
        lens = c;
    });
    ASSERT_EQ(diffuse.width, 400u);
    ASSERT_EQ(diffuse.height, 300u);
    for (const auto& [x, y] : {std::pair{200, 150}, {60, 40}, {340, 60}, {80, 250}, {330, 240}}) {
        const double nx = (x + 0.5 - 200) / lens.f;
        const double ny = (y + 0.5 - 150) / lens.f;
        const double radial = 1 + lens.k1 * (nx * nx + ny * ny);
        const double sx = 200 + lens.f * nx * radial;
        const double sy = 150 + lens.f * ny * radial;
        // The ramp's value at a sensor position: pixel i (centre i + 0.5) holds i / 2.
        EXPECT_NEAR(diffuse.at(x, y, 0), (sx - 0.5) / 2, 1) << x << ", " << y;
        EXPECT_NEAR(diffuse.at(x, y, 1), (sy - 0.5) / 2, 1) << x << ", " << y;
        EXPECT_EQ(diffuse.at(x, y, 2), 90) << x << ", " << y;
    }
}

TEST(DepthExport, OutputsAreCheckedBeforeAnythingIsWritten) {
    ScratchDirectory photos, out;
    const auto chunk = sceneWithPhotos(photos.path());
    struct Case {
        const char* name;
        std::string depth;
    };
    const std::vector<Case> refused = {
        {"one file for every camera", out / "depth.png"},
        {"a folder inserted into the file name", out / "{imagefolder}_depth.png"},
    };
    for (const Case& c : refused) {
        TaskExportDepth task;
        task.pathDepth = c.depth;
        task.pathDiffuse = out / "{filenum}_diffuse.png";
        task.pathNormals = out / "{filenum}_normals.png";
        EXPECT_THROW(task.applyToChunk(chunk, ProgressCallback()), task_parameter_error) << c.name;
        EXPECT_TRUE(filesIn(out.path()).empty()) << c.name;
    }
    // A label that would climb out of the folder stays a plain name in it.
    chunk->cameraAt(0)->setLabel("../../escape");
    TaskExportDepth task;
    task.exportDiffuse = task.exportNormals = false;
    task.pathDepth = out / "{camera}.png";
    task.applyToChunk(chunk, ProgressCallback());
    for (const std::string& name : filesIn(out.path())) {
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
    }
    EXPECT_EQ(filesIn(out.path()).size(), 2u);
    EXPECT_TRUE(filesIn(photos.path()).size() == 3u);
}

TEST(DepthExport, AFileThatCannotBeWrittenEndsTheExport) {
    ScratchDirectory photos, out;
    const auto chunk = sceneWithPhotos(photos.path());
    const std::string blocker = out.write("blocker", "x");
    TaskExportDepth task;
    task.exportDiffuse = task.exportNormals = false;
    task.pathDepth = blocker + "/{filenum}.png";
    try {
        task.applyToChunk(chunk, ProgressCallback());
        ADD_FAILURE() << "an unwritable depth file was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't save image: " + blocker + "/0.png");
    }
    EXPECT_EQ(filesIn(out.path()), std::set<std::string>{"blocker"});
    // A photo that cannot be read: null_image; no model: null_model.
    chunk->frameAt(0)->cameraAt(0)->photo(0)->setPath(out / "missing.png");
    TaskExportDepth diffuse;
    diffuse.exportDepth = diffuse.exportNormals = false;
    diffuse.pathDiffuse = out / "{filenum}.png";
    EXPECT_THROW(diffuse.applyToChunk(chunk, ProgressCallback()), null_image);
    chunk->frameAt(0)->removeModel();
    EXPECT_THROW(diffuse.applyToChunk(chunk, ProgressCallback()), null_model);
    EXPECT_FALSE(diffuse.isApplicableToChunk(chunk));
}

TEST(DepthExport, ParametersTravelAndRefuseWhatTheyCannotTake) {
    ScratchDirectory dir;
    TaskExportDepth task;
    ParamMap none;
    task.saveParams(none);
    EXPECT_TRUE(none.empty());
    task.exportNormals = false;
    task.cameras = {3, 1};
    task.pathDepth = dir / "d/{filename}.png";
    const PathRoot root{dir.path()};
    ParamMap saved;
    task.saveParams(saved, root);
    EXPECT_EQ(saved.at("export_normals").toInt(), 0);
    EXPECT_EQ(saved.at("path_depth").toString(), "d/{filename}.png");
    EXPECT_EQ(saved.at("cameras").toUIntVector(), (std::vector<unsigned>{1, 3}));
    EXPECT_EQ(saved.size(), 3u);
    TaskExportDepth back;
    back.loadParams(saved, root);
    EXPECT_TRUE(testing::sameMaps(testing::snapshot(task), testing::snapshot(back)));
    // A map without "cameras" selects every camera again.
    back.loadParams(ParamMap{});
    EXPECT_TRUE(back.cameras.empty());
    TaskExportDepth target;
    testing::expectRefused(target, ParamMap{{"path_normals", Variant("../n.png")}}, "path_normals",
                           "a path leaving the root", root);
}

}  // namespace depth_export_task_test
}  // namespace orb
