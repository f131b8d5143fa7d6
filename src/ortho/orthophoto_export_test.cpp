#include "ortho/orthophoto_export.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "crs/testing/geotiff_fixture.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/orthomosaic_raster_levels.h"
#include "ortho/testing/blend_scene.h"

namespace orb {
namespace orthophoto_export_test {

// A built mosaic of 96 x 32 one-metre pixels in UTM 33N with its image block: photo A (key 1,
// value 100) on columns 0..63, photo B (key 2, value 200) on columns 32..95; it belongs to a
// frame of a chunk.
struct Scene {
    ScratchDirectory dir;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Orthomosaic> mosaic;

    Scene() {
        mosaic = ortho_testing::sceneMosaic(dir.path(), 96, 32, 32, 2, ImageDataType::U8,
                                            ChannelLayout::kGray, Orthomosaic::kDisabledBlending);
        EXPECT_TRUE(mosaic->crs.init("EPSG::32633"));
        ortho_testing::writeSceneBlock<unsigned char>(
            *mosaic, dir / "images0.zip",
            {{1, 0, 0, 64, 32, 100, 16, 16}, {2, 32, 0, 64, 32, 200, 80, 16}});
        OrthomosaicEditor(mosaic).build(ProgressCallback());
        chunk->addFrame();
        mosaic->setFrame(chunk->frameAt(0));
    }
    RasterSource source() const {
        RasterSource s;
        s.setLevels(std::make_shared<OrthomosaicRasterLevels>(mosaic));
        return s;
    }
    OrthophotoExporter exporter() const {
        OrthophotoExporter e;
        e.setCrs(mosaic->crs);
        e.region = {0, 0, 96, 32};
        e.resolutionX = e.resolutionY = 1;
        return e;
    }
};

// The photos of the mosaic's image block come out as GeoTIFFs that GDAL reads with the photos'
// values, each cut to its footprint on the export grid (and to the grid's edge).
TEST(OrthophotoExport, PhotosOfTheImageBlocksOpenInGdal) {
    Scene scene;
    OrthophotoExporter exporter = scene.exporter();
    const std::string out = scene.dir / "out";
    std::filesystem::create_directories(out);
    exportOrthophotos(exporter, scene.source(), *scene.mosaic, {1, 2}, out + "/{filenum}.tif",
                      ProgressCallback());
    ASSERT_TRUE(std::filesystem::exists(out + "/0.tif"));
    ASSERT_TRUE(std::filesystem::exists(out + "/1.tif"));
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    struct Expect {
        const char* name;
        long width;
        double left;
        double value;
    };
    for (const Expect& e : {Expect{"0.tif", 65, 0, 100}, Expect{"1.tif", 64, 32, 200}}) {
        SCOPED_TRACE(e.name);
        const std::string path = out + "/" + e.name;
        const raster_test::GdalInfo info = raster_test::gdalInfo(path);
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.width, e.width);
        EXPECT_EQ(info.height, 32);
        EXPECT_EQ(info.bands, 2);  // grey and alpha
        EXPECT_EQ(info.type, "Byte");
        EXPECT_EQ(info.epsg, 32633);
        EXPECT_EQ(info.geoTransform, (std::vector<double>{e.left, 1, 0, 32, 0, -1}));
        EXPECT_EQ(raster_test::gdalValuesAt(path, {{0, 0}, {10, 16}, {62, 31}}),
                  (std::vector<double>{e.value, e.value, e.value}));
    }
}

// A camera outside the set gets no file; a block that cannot be loaded and a frame that is gone
// end the export with their errors.
TEST(OrthophotoExport, SelectionAndFailures) {
    Scene scene;
    OrthophotoExporter exporter = scene.exporter();
    const std::string out = scene.dir / "sel";
    std::filesystem::create_directories(out);
    exportOrthophotos(exporter, scene.source(), *scene.mosaic, {2}, out + "/{filenum}.tif",
                      ProgressCallback());
    EXPECT_TRUE(std::filesystem::exists(out + "/0.tif"));
    EXPECT_FALSE(std::filesystem::exists(out + "/1.tif"));

    scene.mosaic->addImageBlockPath(scene.dir / "missing.zip");
    try {
        exportOrthophotos(exporter, scene.source(), *scene.mosaic, {2}, out + "/{filenum}.tif",
                          ProgressCallback());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't open image block: " + scene.dir / "missing.zip");
    }
    scene.chunk.reset();
    EXPECT_THROW(exportOrthophotos(exporter, scene.source(), *scene.mosaic, {2},
                                   out + "/{filenum}.tif", ProgressCallback()),
                 null_frame);
}

// The chunk's photos are the export's inputs: a template that names them is refused and the
// photos stay as they were.
TEST(OrthophotoExport, ThePhotosOfTheChunkAreNeverWrittenOver) {
    Scene scene;
    std::filesystem::create_directories(scene.dir / "src");
    std::vector<std::string> photos;
    for (int i = 0; i < 3; ++i) {
        const auto base = scene.chunk->addCamera();
        const std::string path =
            scene.dir.write("src/p" + std::to_string(base->key) + ".tif", "photo");
        auto photo = Photo::create();
        photo->setPath(path);
        scene.chunk->frameAt(0)->cameraByKey(base->key)->setPhoto(photo, 0);
        photos.push_back(path);
    }
    OrthomosaicOrthophotos set(*scene.mosaic);
    EXPECT_EQ(set.inputPaths(), photos);
    OrthophotoExporter exporter = scene.exporter();
    EXPECT_THROW(exportOrthophotos(exporter, scene.source(), *scene.mosaic, {1, 2},
                                   scene.dir / "src/{filename}.tif", ProgressCallback()),
                 std::runtime_error);
    for (const std::string& path : photos) {
        EXPECT_EQ(slurp(path), "photo") << path;
    }
    exportOrthophotos(exporter, scene.source(), *scene.mosaic, {1, 2},
                      scene.dir / "src/{filename}_ortho.tif", ProgressCallback());
    EXPECT_TRUE(std::filesystem::exists(scene.dir / "src/p1_ortho.tif"));
}

}  // namespace orthophoto_export_test
}  // namespace orb
