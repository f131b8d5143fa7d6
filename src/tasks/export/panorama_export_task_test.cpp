#include "tasks/export/panorama_export_task.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "crs/testing/geotiff_fixture.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"
#include "tasks/export/export_tasks.h"
#include "tasks/export/testing/panorama_scene.h"
#include "tasks/task_registry.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace panorama_export_task_test {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

using export_test::panoramaChunk;
using export_test::PanoramaSpec;

typed_image<unsigned char> readBack(const std::string& path) {
    const Image image =
        readImageFile(path, ImageFormat::None, ChannelLayout(), ImageDataType::U8, 0, TagMap());
    return image.empty() ? typed_image<unsigned char>() : typed_image<unsigned char>(image);
}

// The whole sphere at 72 x 36: GDAL reads the size and four bands; longitude 0 shows the red
// photo, longitude 90 the green one, and behind the station nothing is covered. The folder
// group's camera looking backwards contributes nothing.
TEST(PanoramaExport, EachStationBecomesAnEquirectangularImage) {
    if (const std::string missing = raster_test::gdalToolsMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    const auto chunk = panoramaChunk(dir.path());
    fs::create_directory(dir / "out");
    registerExportTasks();
    const auto task = createTask("ExportPanorama");
    ASSERT_TRUE(task);
    task->loadParams(ParamMap{{"path", Variant(dir / "out/{group}.png")},
                              {"width", Variant(72)},
                              {"height", Variant(36)}});
    task->applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{"north.png"});
    const raster_test::GdalInfo info = raster_test::gdalInfo(dir / "out/north.png");
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 72);
    EXPECT_EQ(info.height, 36);
    EXPECT_EQ(info.bands, 4);
    EXPECT_EQ(info.type, "Byte");
    const auto image = readBack(dir / "out/north.png");
    ASSERT_EQ(image.channels, 4);
    // Longitude 0, latitude 0: pixel (36, 18); longitude 90: column 54; longitude 180: column 0.
    EXPECT_GT(image.at(36, 18, 0), 200);
    EXPECT_EQ(image.at(36, 18, 2), 0) << "the folder group's blue photo is no station's";
    EXPECT_GT(image.at(54, 18, 1), 200);
    EXPECT_EQ(image.at(54, 18, 0), 0);
    EXPECT_EQ(image.at(0, 18, 3), 0) << "nothing looks backwards";
    EXPECT_EQ(image.at(36, 18, 3), 255);
}

// A panorama is of the photos' colours: written as OpenEXR it holds their light, read back as a
// photo the codes of the same panorama written as PNG (in 16 bits), its alpha scaled.
TEST(PanoramaExport, AnOpenExrPanoramaHoldsThePhotosLightAndReadsBackAsThePngsCodes) {
    ScratchDirectory dir;
    const auto chunk = panoramaChunk(dir.path());
    fs::create_directory(dir / "out");
    registerExportTasks();
    for (const char* name : {"out/{group}.png", "out/{group}.exr"}) {
        const auto task = createTask("ExportPanorama");
        ASSERT_TRUE(task);
        task->loadParams(ParamMap{
            {"path", Variant(dir / name)}, {"width", Variant(72)}, {"height", Variant(36)}});
        task->applyToChunk(chunk, ProgressCallback());
    }
    const auto png = readBack(dir / "out/north.png");
    const Image light = readImageFile(dir / "out/north.exr", ImageFormat::None, ChannelLayout(),
                                      ImageDataType::None, 0, TagMap());
    auto photo = Photo::create();
    photo->setPath(dir / "out/north.exr");
    const Image read = photo->image(ChannelLayout());
    ASSERT_EQ(png.channels, 4);
    ASSERT_EQ(light.dataType, ImageDataType::F32);
    ASSERT_EQ(read.dataType, ImageDataType::U16);
    ASSERT_EQ(read.channels, 4);
    ASSERT_EQ(read.width, png.width);
    ASSERT_EQ(read.A, 3);
    const typed_image<float> values(light);
    const typed_image<unsigned short> codes(read);
    for (size_t y = 0; y < png.height; ++y) {
        for (size_t x = 0; x < png.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                const double v = png.at(x, y, c) / 255.0;
                const double linear = c == 3 || v <= 0.04045 ? (c == 3 ? v : v / 12.92)
                                                             : std::pow((v + 0.055) / 1.055, 2.4);
                ASSERT_NEAR(values.at(x, y, c), linear, 1e-6) << x << "," << y << " " << c;
                ASSERT_EQ(codes.at(x, y, c), png.at(x, y, c) * 257) << x << "," << y << " " << c;
            }
        }
    }
    EXPECT_GT(png.at(36, 18, 0), 200);
}

// A zero width derives the size from the photos' 20 px focal length: 125 x 62 over the sphere,
// 31 x 20 over (0, -30, 90, 30); 16-bit photos make a 16-bit panorama. Colour correction between
// the two photos changes neither.
TEST(PanoramaExport, TheSizeFollowsTheFocalLengthAndTheTypeThePhotos) {
    if (const std::string missing = raster_test::gdalToolsMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    struct Case {
        std::array<double, 4> region;
        bool wide;
        long width, height;
        const char* type;
    };
    const TaskExportPanorama defaults;
    const Case cases[] = {
        {defaults.region, false, 125, 62, "Byte"},
        {{0, -30, 90, 30}, true, 31, 20, "UInt16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        ScratchDirectory dir;
        PanoramaSpec spec;
        spec.wide = c.wide;
        const auto chunk = panoramaChunk(dir.path(), spec);
        TaskExportPanorama task;
        task.path = dir / "{group}-{frame}.png";
        task.region = c.region;
        task.width = 500;                // a lone width is no size
        task.colorCorrection = !c.wide;  // two photos: the correction runs before the blend
        task.applyToChunk(chunk, ProgressCallback());
        const raster_test::GdalInfo info = raster_test::gdalInfo(dir / "north-1.png");
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.type, c.type);
    }
}

// Files are named and checked before anything is rendered: two stations onto one file, a
// template without {group} for two stations, a file over a photo, and sizes that would take
// the machine's memory are refused with nothing written.
TEST(PanoramaExport, RefusalsBeforeAnythingIsWritten) {
    ScratchDirectory dir;
    struct Case {
        std::string name;
        std::string second;  // label of a second station, "" for none
        std::string path;
        std::int32_t width, height;
        bool parameterError;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no {group} for two stations", "south", dir / "out/pano.png", 8, 4, true, ""},
        {"two stations of one label", "north", dir / "out/{group}.png", 8, 4, true, ""},
        {"over a photo", "", dir / "shot0.png", 8, 4, true, ""},
        {"no format", "", dir / "out/{group}.xyz", 8, 4, false,
         "Can't save image: " + (dir / "out/north.xyz")},
        {"too large", "", dir / "out/{group}.png", TaskExportPanorama::kMaxSide,
         TaskExportPanorama::kMaxSide, false, "Panorama too large: 1048576 x 1048576"},
    };
    fs::create_directory(dir / "out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanoramaSpec spec;
        spec.second = c.second;
        const auto chunk = panoramaChunk(dir.path(), spec);
        TaskExportPanorama task;
        task.path = c.path;
        task.width = c.width;
        task.height = c.height;
        if (c.parameterError) {
            EXPECT_THROW(task.applyToChunk(chunk, ProgressCallback()), task_parameter_error);
        } else {
            try {
                task.applyToChunk(chunk, ProgressCallback());
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
        EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{});
    }
    // A focal length of 0 derives no size.
    const auto chunk = panoramaChunk(dir.path());
    Calibration flat;
    flat.width = 40;
    flat.height = 30;
    flat.f = 0;
    chunk->sensors().front()->setCalibration(flat, 0);
    TaskExportPanorama task;
    task.path = dir / "out/{group}.png";
    try {
        task.applyToChunk(chunk, ProgressCallback());
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid panorama size");
    }
    // A folder where the file would go is never replaced.
    fs::create_directory(dir / "out/north.png");
    flat.f = 20;
    chunk->sensors().front()->setCalibration(flat, 0);
    TaskExportPanorama blocked;
    blocked.path = dir / "out/{group}.png";
    blocked.width = 8;
    blocked.height = 4;
    try {
        blocked.applyToChunk(chunk, ProgressCallback());
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't save image: " + (dir / "out/north.png"));
    }
    EXPECT_TRUE(fs::is_directory(dir / "out/north.png"));
    fs::remove(dir / "out/north.png");
    // Two frames need {frame}.
    chunk->addFrame();
    task.width = 8;
    task.height = 4;
    EXPECT_THROW(task.applyToChunk(chunk, ProgressCallback()), task_parameter_error);
    EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{});
}

TEST(PanoramaExport, ParametersAndApplicability) {
    ScratchDirectory dir;
    TaskExportPanorama task;
    testing::expectRefused(task, ParamMap{{"width", Variant(-1)}}, "width", "a negative width");
    testing::expectRefused(task, ParamMap{{"height", Variant(-5)}}, "height", "a negative height");
    task.loadParams(ParamMap{{"groups", Variant(std::vector<std::uint32_t>{3})}});
    task.loadParams(ParamMap{});
    EXPECT_TRUE(task.groups.empty()) << "a map without groups empties the selection";
    const auto chunk = panoramaChunk(dir.path());
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
    for (const auto& group : chunk->cameraGroups()) {
        group->setType(CameraGroup::Folder);
    }
    EXPECT_FALSE(task.isApplicableToChunk(chunk));
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    // Applied anyway, nothing is written, and the run says so rather than end as a success: on
    // the chunk, and on its frame alone, as a processing node runs it.
    task.path = dir / "{group}.png";
    for (const bool wholeChunk : {true, false}) {
        SCOPED_TRACE(wholeChunk ? "chunk" : "frame");
        try {
            if (wholeChunk) {
                task.applyToChunk(chunk, ProgressCallback());
            } else {
                task.applyToFrame(chunk->frameAt(0), ProgressCallback());
            }
            ADD_FAILURE() << "a chunk without a station was exported";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), TaskExportPanorama::kNoStation);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "north.png"));
    EXPECT_THROW(task.applyToFrame(nullptr, ProgressCallback()), null_frame);
}

}  // namespace panorama_export_task_test
}  // namespace orb
