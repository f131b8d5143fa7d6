// The reference import labels the chunk with the file's coordinate system only after a read
// that succeeded.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/framework/reference_import.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"

namespace orb {
namespace reference_import_test {

namespace fs = std::filesystem;

TEST(ReferenceImport, ChunkIsRelabelledOnlyAfterASuccessfulRead) {
    const fs::path file =
        fs::temp_directory_path() / ("orb_ref_" + std::to_string(::getpid()) + ".txt");
    std::ofstream(file) << "point 1\t10\t20\t30\n";
    CoordinateSystem old;
    ASSERT_TRUE(old.init("EPSG::4326"));
    CoordinateSystem chosen;
    ASSERT_TRUE(chosen.init("EPSG::32633"));
    struct Case {
        const char* what;
        std::string path;
        std::string delimiter;
        bool ok;
    };
    const Case cases[] = {
        {"missing file", (file.string() + ".none"), "\t", false},
        {"unusable options", file.string(), "", false},
        {"good file", file.string(), "\t", true},
    };
    for (const Case& c : cases) {
        auto chunk = Chunk::create();
        chunk->setCrs(old);
        chunk->addMarker()->setLabel("point 1");
        ReferenceImportOptions options;
        options.delimiter = c.delimiter;
        options.hasRotation = false;
        std::string error;
        EXPECT_EQ(importReferenceFile(chunk, c.path, chosen, options, &error), c.ok) << c.what;
        EXPECT_EQ(chunk->frameBase()->crs() == chosen, c.ok) << c.what;
        EXPECT_EQ(chunk->frameBase()->crs() == old, !c.ok) << c.what;
        EXPECT_EQ(error.empty(), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(options.matched, 1u);
        }
    }
    fs::remove(file);
}

// The first of a few hard cases that the conversion refuses: a latitude beyond the pole, then
// a compound system whose geoid is not installed.
bool refusedCase(const CoordinateSystem& source, vector3<double>& point, CoordinateSystem& target) {
    const std::pair<vector3<double>, const char*> cases[] = {
        {{15, 95, 100}, "EPSG::32633"},
        {{15, 50, 100}, "EPSG::32633+5773"},
        {{1e300, 1e300, 0}, "EPSG::32633"},
    };
    for (const auto& [p, crs] : cases) {
        CoordinateSystem t;
        if (!t.init(crs)) {
            continue;
        }
        try {
            (void)CoordinateSystem::transform(p, source, t);
        } catch (const std::exception&) {
            point = p;
            target = t;
            return true;
        }
    }
    return false;
}

TEST(ReferenceImport, ConvertCommitsOnlyWhenEveryLocationConverts) {
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    vector3<double> bad;
    CoordinateSystem refusing;
    if (!refusedCase(wgs84, bad, refusing)) {
        GTEST_SKIP() << "no location found that the conversion refuses";
    }
    auto chunk = Chunk::create();
    chunk->setCrs(wgs84);
    auto camera = chunk->addCamera();
    CameraReference cr;
    cr.location = {15, 50, 100};
    cr.hasLocation = true;
    camera->setReference(cr);
    auto good = chunk->addMarker();
    MarkerReference mr;
    mr.location = {15.1, 50.1, 200};
    mr.hasLocation = true;
    good->setReference(mr);
    auto far = chunk->addMarker();
    MarkerReference fr;
    fr.location = bad;
    fr.hasLocation = true;
    far->setReference(fr);

    std::string error;
    EXPECT_FALSE(convertReferences(chunk, refusing, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(camera->reference(), cr);  // the first one converted is not kept
    EXPECT_EQ(good->reference(), mr);
    EXPECT_TRUE(chunk->frameBase()->crs() == wgs84);

    far->setReference(MarkerReference());  // no location: nothing to convert
    ASSERT_TRUE(convertReferences(chunk, utm, &error)) << error;
    EXPECT_TRUE(chunk->frameBase()->crs() == utm);
    const vector3<double> expected = CoordinateSystem::transform(cr.location, wgs84, utm);
    EXPECT_EQ(camera->reference().location.x, expected.x);
    EXPECT_GT(camera->reference().location.y, 5e6);  // northing in metres
}

TEST(ReferenceImport, ExifImportConvertsWhatTheChunkHeldInItsOldSystem) {
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    auto chunk = Chunk::create();
    chunk->setCrs(utm);
    std::shared_ptr<Frame> frame = chunk->addFrame();
    auto withGps = frame->addCamera();
    auto photo = std::make_shared<Photo>();
    auto meta = std::make_shared<MetaData>();
    meta->setValue("Exif/GPSLatitude", "50");
    meta->setValue("Exif/GPSLongitude", "15");
    meta->setValue("Exif/GPSAltitude", "100");
    photo->setMeta(meta);
    withGps->setPhoto(photo, 0);
    // A marker measured in the projected system.
    const vector3<double> lonLat{15.1, 50.1, 200};
    auto marker = chunk->addMarker();
    MarkerReference mr;
    mr.location = CoordinateSystem::transform(lonLat, wgs84, utm);
    mr.hasLocation = true;
    marker->setReference(mr);

    std::string error;
    ASSERT_TRUE(importExifReference(chunk, false, false, &error)) << error;
    EXPECT_TRUE(chunk->frameBase()->crs() == wgs84);
    const CameraReference cr = withGps->base()->reference();
    ASSERT_TRUE(cr.hasLocation);
    EXPECT_NEAR(cr.location.x, 15, 1e-9);
    EXPECT_NEAR(cr.location.y, 50, 1e-9);
    const MarkerReference now = marker->reference();
    EXPECT_NEAR(now.location.x, lonLat.x, 1e-7);
    EXPECT_NEAR(now.location.y, lonLat.y, 1e-7);
    EXPECT_NEAR(now.location.z, lonLat.z, 1e-3);
}

}  // namespace reference_import_test
}  // namespace orb
