#include "tasks/export/orthophotos_export_task.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crs/testing/geotiff_fixture.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/testing/blend_scene.h"
#include "tasks/export/export_tasks.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/network_base_path.h"
#include "tasks/task_registry.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace orthophotos_export_task_test {

namespace fs = std::filesystem;
using export_test::sceneChunk;

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> out;
    if (!fs::exists(folder)) {
        return out;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// The scene chunk (cameras 0, 1, 2 with photos IMG_000<key + 1>.JPG) with a mosaic of 96 x 32
// one-metre pixels in UTM 33N (x 0 to 96, y 0 to 32) built from the photos of cameras 1 (value
// 100, columns 0 to 63) and 2 (value 200, columns 32 to 91); camera 0 did not go into it.
std::shared_ptr<Chunk> chunkWithMosaic(const std::string& tiles) {
    auto m = ortho_testing::builtUtmSceneMosaic(tiles, ChannelLayout::kGray);
    const auto chunk = sceneChunk();
    chunk->currentFrame()->setOrthomosaic(m);
    return chunk;
}

void expectGeoTransform(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-6) << "element " << i;
    }
}

// A default task (only the folder given) writes one GeoTIFF per camera of the mosaic, named after
// its photo, in the mosaic's system at its own pixel size, each covering its photo's footprint:
// GDAL reads the size, the system, the georeference and the value at a known pixel.
TEST(OrthophotosExport, ADefaultTaskWritesAGeoTiffPerPhotoThatGdalReads) {
    if (const std::string missing = raster_test::gdalToolsMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    const auto chunk = chunkWithMosaic(dir / "tiles");
    fs::create_directory(dir / "out");
    registerExportTasks();
    const auto task = createTask("ExportOrthophotos");
    ASSERT_TRUE(task);
    task->loadParams(ParamMap{{"path", Variant(dir / "out/{filename}.tif")}});
    task->applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(namesIn(dir / "out"), (std::set<std::string>{"IMG_0002.tif", "IMG_0003.tif"}))
        << "camera 0 is not in the mosaic";
    const raster_test::GdalInfo a = raster_test::gdalInfo(dir / "out/IMG_0002.tif");
    ASSERT_TRUE(a.ok);
    // The footprint's 64 columns and the exporter's one column of margin past its edge.
    EXPECT_EQ(a.width, 65);
    EXPECT_EQ(a.height, 32);
    EXPECT_EQ(a.epsg, 32633);
    EXPECT_EQ(a.compression, "LZW");
    expectGeoTransform(a.geoTransform, {0, 1, 0, 32, 0, -1});
    const raster_test::GdalInfo b = raster_test::gdalInfo(dir / "out/IMG_0003.tif");
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.width, 61);
    expectGeoTransform(b.geoTransform, {32, 1, 0, 32, 0, -1});
    // Pixel (10, 16) of B lies at x = 42.5 of the mosaic, which photo B covers alone.
    EXPECT_EQ(raster_test::gdalValuesAt(dir / "out/IMG_0003.tif", {{10, 16}}),
              std::vector<double>{200});
    EXPECT_EQ(raster_test::gdalValuesAt(dir / "out/IMG_0002.tif", {{40, 16}}),
              std::vector<double>{100})
        << "photo A under B's overlap keeps its own pixels";
}

// A capitalised ".JPG" writes JPEG with a world file of the grid; the pixel size, a region and
// the camera set are honoured.
TEST(OrthophotosExport, JpegWithWorldFilesOverARegionAtAPixelSize) {
    ScratchDirectory dir;
    const auto chunk = chunkWithMosaic(dir / "tiles");
    TaskExportOrthophotos task;
    task.path = dir / "{filename}_{filenum}.JPG";
    task.writeWorld = true;
    task.resolutionX = 2;
    task.resolutionY = 2;
    task.region = {40, 0, 80, 32};
    task.cameras = {2};
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(namesIn(dir / "."),
              (std::set<std::string>{"IMG_0003_0.JPG", "IMG_0003_0.jgw", "tiles"}));
    std::ifstream in(dir / "IMG_0003_0.jgw");
    std::vector<double> world;
    double v;
    while (in >> v) {
        world.push_back(v);
    }
    EXPECT_EQ(world, (std::vector<double>{2, 0, 0, -2, 41, 31}));
    std::ifstream jpeg(dir / "IMG_0003_0.JPG", std::ios::binary);
    char magic[2] = {};
    jpeg.read(magic, 2);
    EXPECT_EQ(static_cast<unsigned char>(magic[0]), 0xff);
    EXPECT_EQ(static_cast<unsigned char>(magic[1]), 0xd8);
}

// In "EPSG::4326" a KML overlay goes beside each image; in a projected system none does.
TEST(OrthophotosExport, KmlOverlaysOnlyInWgs84) {
    ScratchDirectory dir;
    const auto chunk = chunkWithMosaic(dir / "tiles");
    for (const bool geographic : {true, false}) {
        const std::string out = dir / (geographic ? "wgs" : "utm");
        fs::create_directory(out);
        TaskExportOrthophotos task;
        task.path = out + "/{filename}.tif";
        task.writeKml = true;
        if (geographic) {
            ASSERT_TRUE(task.projection.init("EPSG::4326"));
        }
        task.applyToChunk(chunk, ProgressCallback());
        const std::set<std::string> want =
            geographic ? std::set<std::string>{"IMG_0002.tif", "IMG_0002.kml", "IMG_0003.tif",
                                               "IMG_0003.kml"}
                       : std::set<std::string>{"IMG_0002.tif", "IMG_0003.tif"};
        EXPECT_EQ(namesIn(out), want);
    }
    const std::string kml = export_test::fileText(dir / "wgs/IMG_0002.kml");
    EXPECT_NE(kml.find("<GroundOverlay>"), std::string::npos) << kml;
    EXPECT_NE(kml.find("IMG_0002.tif"), std::string::npos) << kml;
}

// {filenum} counts the orthophotos written, from 0 without gaps: a camera whose footprint holds
// no data in the region gets no file and no number, and the files the task names before a run
// (frameOutputs, which every road's check of a batch judges) are those the run writes. Photo A
// covers x 0 to 64, photo B x 32 to 92; a region from x 70 holds B alone, one from x 0 both.
TEST(OrthophotosExport, FileNumbersCountTheOrthophotosWrittenAsTheirNamesPlanned) {
    struct Case {
        std::array<double, 4> region;
        std::set<std::string> written;
    };
    const Case cases[] = {
        {{70, 0, 96, 32}, {"0_IMG_0003.tif"}},
        {{60, 0, 96, 32}, {"0_IMG_0002.tif", "1_IMG_0003.tif"}},
        {{0, 0, 96, 32}, {"0_IMG_0002.tif", "1_IMG_0003.tif"}},
        {{0, 0, 20, 32}, {"0_IMG_0002.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region[0]);
        ScratchDirectory dir;
        const auto chunk = chunkWithMosaic(dir / "tiles");
        fs::create_directory(dir / "out");
        TaskExportOrthophotos task;
        task.path = dir / "out/{filenum}_{filename}.tif";
        task.region = c.region;
        std::set<std::string> planned;
        for (const TaskOutput& file : task.frameOutputs(chunk->currentFrame())) {
            EXPECT_EQ(file.key, "path");
            EXPECT_EQ(file.path.rfind(dir / "out/", 0), 0u) << file.path;
            planned.insert(fs::path(file.path).filename().string());
        }
        task.applyToChunk(chunk, ProgressCallback());
        EXPECT_EQ(namesIn(dir / "out"), c.written);
        EXPECT_EQ(planned, c.written);
    }
}

// Each orthophoto planned is its image, then its world file as a companion of it, both of its
// camera: what reads the image reads the world file with it (the batch's ledger passes both on).
TEST(OrthophotosExport, EachImageIsPlannedBeforeItsWorldFileAsItsCompanion) {
    ScratchDirectory dir;
    const auto chunk = chunkWithMosaic(dir / "tiles");
    fs::create_directory(dir / "out");
    TaskExportOrthophotos task;
    task.path = dir / "out/{filename}.tif";
    task.writeWorld = true;
    std::vector<std::string> planned;
    for (const TaskOutput& file : task.frameOutputs(chunk->currentFrame())) {
        planned.push_back(fs::path(file.path).filename().string() + " " + file.object +
                          (file.companion ? " companion" : ""));
    }
    EXPECT_EQ(planned, (std::vector<std::string>{
                           "IMG_0002.tif camera \"IMG_0002.JPG\"",
                           "IMG_0002.tfw camera \"IMG_0002.JPG\" companion",
                           "IMG_0003.tif camera \"IMG_0003.JPG\"",
                           "IMG_0003.tfw camera \"IMG_0003.JPG\" companion",
                       }));
}

// The fields of the folder part expand per photo as those of the file name do, {filenum} and
// {filename} alike: each photo lands in its own folder, the files planned are those written, and
// a template whose folders tell the photos apart is no template that writes one file twice. The
// folder part put the photos of "{filenum}/x_{filenum}.tif" all in "0/", numbered 0 and 1.
TEST(OrthophotosExport, FieldsOfTheFolderPartExpandPerPhoto) {
    struct Case {
        std::string pattern;
        std::vector<std::string> folders;  // made before the run
        std::set<std::string> written;     // below "out/"
    };
    const Case cases[] = {
        {"out/{filenum}/x_{filenum}.tif", {"0", "1", "2"}, {"0/x_0.tif", "1/x_1.tif"}},
        {"out/{filename}/ortho.tif",
         {"IMG_0002", "IMG_0003"},
         {"IMG_0002/ortho.tif", "IMG_0003/ortho.tif"}},
        {"out/f{filenum}/{filename}.tif", {"f0", "f1"}, {"f0/IMG_0002.tif", "f1/IMG_0003.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        ScratchDirectory dir;
        const auto chunk = chunkWithMosaic(dir / "tiles");
        for (const std::string& folder : c.folders) {
            fs::create_directories(dir / ("out/" + folder));
        }
        TaskExportOrthophotos task;
        task.path = dir / c.pattern;
        std::set<std::string> planned;
        for (const TaskOutput& file : task.frameOutputs(chunk->currentFrame())) {
            planned.insert(fs::relative(file.path, dir / "out").string());
        }
        task.applyToChunk(chunk, ProgressCallback());
        std::set<std::string> written;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) {
            if (entry.is_regular_file()) {
                written.insert(fs::relative(entry.path(), dir / "out").string());
            }
        }
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(planned, c.written);
    }
}

// Outputs that would land on one place are refused before any file is written: a template that
// does not tell the cameras apart, and one without {frame} over two frames. A template leaving
// the network root is refused too.
TEST(OrthophotosExport, NoPathIsWrittenTwiceAndNoneLeavesTheRoot) {
    ScratchDirectory dir;
    const auto chunk = chunkWithMosaic(dir / "tiles");
    fs::create_directory(dir / "out");
    TaskExportOrthophotos task;
    task.path = dir / "out/ortho.tif";
    try {
        task.applyToChunk(chunk, ProgressCallback());
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Two orthophotos would be written to " + (dir / "out/ortho.tif"));
    }
    EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{});
    // One camera, one file: the same template is fine.
    task.cameras = {1};
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{"ortho.tif"});

    const auto twoFrames = chunkWithMosaic(dir / "tiles2");
    twoFrames->addFrame();
    TaskExportOrthophotos perFrame;
    perFrame.path = dir / "frames/{filename}.tif";
    EXPECT_THROW(perFrame.applyToChunk(twoFrames, ProgressCallback()), task_parameter_error);
    EXPECT_FALSE(fs::exists(dir / "frames"));

    {
        const ScopedNetworkBasePath root(dir / "root");
        TaskExportOrthophotos outside;
        outside.path = dir / "out/{filename}.tif";
        EXPECT_THROW(outside.applyToChunk(chunk, ProgressCallback()), task_parameter_error);
        outside.path = "../{filename}.tif";
        EXPECT_THROW(outside.applyToChunk(chunk, ProgressCallback()), task_parameter_error);
    }
    EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{"ortho.tif"});
}

TEST(OrthophotosExport, RefusalsWithTheSystemsMessages) {
    ScratchDirectory dir;
    const auto chunk = chunkWithMosaic(dir / "tiles");
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {dir / "{filename}.xyz", "Unsupported extension: .xyz"},
        {dir / "{filename}", "Unsupported extension: "},
    };
    for (const Case& c : cases) {
        TaskExportOrthophotos task;
        task.path = c.path;
        try {
            task.applyToChunk(chunk, ProgressCallback());
            ADD_FAILURE() << "no failure for " << c.path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    TaskExportOrthophotos task;
    try {
        task.applyToChunk(sceneChunk(), ProgressCallback());
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Missing orthomosaic");
    }
    EXPECT_THROW(task.applyToFrame(nullptr, ProgressCallback()), null_frame);
    EXPECT_FALSE(task.isApplicableToChunk(sceneChunk()));
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
    testing::expectRefused(task, ParamMap{{"projection", Variant("no such system")}}, "projection",
                           "a text that names no system");
    testing::expectRefused(task, ParamMap{{"resolution", Variant(-1.0)}}, "resolution",
                           "a negative pixel size");
    ParamMap none;
    task.saveParams(none);
    EXPECT_TRUE(none.empty()) << "a default task writes nothing";
    task.path = "other.jpg";
    ParamMap one;
    task.saveParams(one);
    EXPECT_EQ(one.size(), 1u);
    EXPECT_TRUE(one.count("path"));
}

}  // namespace orthophotos_export_task_test
}  // namespace orb
