#include "tasks/export/coordinate_precision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "tasks/export/testing/export_scene.h"

// The precision a coordinate export needs: the digits for a resolution in a unit of the output
// system (each threshold just inside and just outside), the size of that unit where a
// georeferenced chunk's data lies, and the resolution each kind of data gives.

namespace orb {
namespace coordinate_precision_test {

CoordinateSystem systemOf(const char* text) {
    CoordinateSystem crs;
    EXPECT_TRUE(crs.init(text)) << text;
    return crs;
}

TEST(CoordinatePrecision, DigitsPutTheLastPlaceWithinAHundredthOfTheResolution) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double resolution;  // metres
        double metresPerUnit;
        int least;
        int digits;
    };
    const Case cases[] = {
        {"5 cm in metres", 0.05, 1, 0, 4},
        {"10 cm in metres: a power of ten needs no digit more", 0.1, 1, 0, 3},
        {"just above 10 cm", 0.1000001, 1, 0, 3},
        {"just below 10 cm", 0.0999999, 1, 0, 4},
        {"metres never below the task's own", 0.6, 1, 6, 6},
        {"60 cm in degrees of latitude", 0.6, 111000, 6, 8},
        {"2.6 cm in degrees of latitude", 0.026, 111000, 6, 9},
        {"6 cm in feet", 0.06, 0.3048, 0, 3},
        {"no more than the writers take", 1e-12, 111000, 6, 17},
        {"no resolution", 0, 111000, 6, 6},
        {"a negative resolution", -1, 1, 6, 6},
        {"a NaN resolution", nan, 1, 6, 6},
        {"an endless resolution", inf, 1, 6, 6},
        {"no unit", 0.05, 0, 6, 6},
        {"a NaN unit", 0.05, nan, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coordinateDecimals(c.resolution, c.metresPerUnit, c.least), c.digits);
    }
}

// At internal (0, 0, 0) of the chunk georeferenced at UTM 33N (500000, 5000000), about 45.1
// degrees north: a degree of latitude is about 111.1 km there, longer than one of longitude; UTM
// and local output are metres (heights never less), and so is a chunk without a complete
// transform.
TEST(CoordinatePrecision, TheOutputUnitIsMeasuredWhereTheDataLies) {
    const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    EXPECT_EQ(metresPerOutputUnit(*chunk, systemOf("EPSG::4326"), {0, 0, 0}), 1);
    export_test::georeference(*chunk);
    EXPECT_NEAR(metresPerOutputUnit(*chunk, systemOf("EPSG::4326"), {0, 0, 0}), 111143, 10);
    // On the central meridian a metre of the grid is 1 / 0.9996 of the ground.
    EXPECT_NEAR(metresPerOutputUnit(*chunk, systemOf("EPSG::32633"), {0, 0, 0}), 1.0004, 1e-4);
    EXPECT_EQ(metresPerOutputUnit(*chunk, systemOf("LOCAL"), {0, 0, 0}), 1);
    EXPECT_EQ(metresPerOutputUnit(*chunk, CoordinateSystem(), {0, 0, 0}), 1);
}

// The model's resolution is its metadata's, the dense cloud's its own; tie points, and data that
// states none, take the ground size of a pixel: the scene's cameras stand 10 m above the tie
// points' mean (0.75, 0.375, 0) with a focal length of 350 pixels. The chunk's scale turns chunk
// units into metres.
TEST(CoordinatePrecision, EachDataGivesItsOwnResolution) {
    const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    const vector3<double> place = dataPlace(*chunk);
    EXPECT_NEAR(place.x, 0.75, 1e-6);
    EXPECT_NEAR(place.y, 0.375, 1e-6);
    EXPECT_NEAR(place.z, 0, 1e-6);
    // Camera 0 at (0, 0, 10), camera 1 at (0.5, 0.25, 10): the median of two is the larger.
    const double ground = std::hypot(0.75, 0.375, 10.0) / 350;
    EXPECT_NEAR(dataResolution(*chunk, *frame, PrecisionData::TiePoints), ground, 1e-12);
    EXPECT_NEAR(dataResolution(*chunk, *frame, PrecisionData::DenseCloud), ground, 1e-12);

    frame->model()->meta()->setValue("model/resolution", "0.04");
    EXPECT_NEAR(dataResolution(*chunk, *frame, PrecisionData::Model), 0.04, 1e-12);
    auto dense = std::make_shared<DenseCloud>();
    dense->meta()->setValue("dense_cloud/resolution", "0.02");
    frame->setDenseCloud(dense);
    EXPECT_NEAR(dataResolution(*chunk, *frame, PrecisionData::DenseCloud), 0.02, 1e-12);

    ChunkTransform scaled;
    scaled.scale_ = 2;
    scaled.hasScale = true;
    chunk->setTransform(scaled);
    EXPECT_NEAR(dataResolution(*chunk, *frame, PrecisionData::Model), 0.08, 1e-12);
}

// The scene's model of 4 cm resolution, georeferenced: WGS 84 takes 9 digits (a unit in the last
// place of 0.1 mm, within a hundredth of 4 cm), UTM and local output keep the task's 6.
TEST(CoordinatePrecision, AGeoreferencedModelTakesMoreDigitsInDegrees) {
    const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    export_test::georeference(*chunk);
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    frame->model()->meta()->setValue("model/resolution", "0.04");
    struct Case {
        const char* system;
        int digits;
    };
    for (const Case& c : {Case{"EPSG::4326", 9}, Case{"EPSG::32633", 6}, Case{"LOCAL", 6}}) {
        SCOPED_TRACE(c.system);
        EXPECT_EQ(exportPrecision(*chunk, *frame, PrecisionData::Model, systemOf(c.system), 6),
                  c.digits);
    }
}

// References in degrees, not yet aligned: their finest stated accuracy, cameras' or markers',
// decides (2 cm: 9 places of a degree at 48 degrees north, 5 mm: 10); without one, the least
// asked. In a projected system, metres: the task's 6.
TEST(CoordinatePrecision, ReferencesKeepTheirFinestAccuracy) {
    struct Case {
        const char* name;
        const char* system;
        double camera;  // the cameras' stated accuracy; 0: none stated
        double marker;  // a marker's; 0: no marker
        int digits;
    };
    const Case cases[] = {
        {"no accuracy", "EPSG::4326", 0, 0, 6},
        {"cameras to 2 cm", "EPSG::4326", 0.02, 0, 9},
        {"cameras to 10 m", "EPSG::4326", 10, 0, 7},
        {"a marker to 5 mm", "EPSG::4326", 10, 0.005, 10},
        {"metres", "EPSG::32633", 0.02, 0.005, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
        chunk->setCrs(systemOf(c.system));
        const bool degrees = std::string(c.system) == "EPSG::4326";
        for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
            CameraReference r = camera->reference();
            r.location =
                degrees ? vector3<double>{16.25, 48.125, 200} : vector3<double>{5e5, 5.3e6, 200};
            r.hasLocation = true;
            r.accuracy = {c.camera, c.camera, c.camera};
            r.hasAccuracy = c.camera > 0;
            camera->setReference(r);
        }
        if (c.marker > 0) {
            const std::shared_ptr<MarkerBase> marker = chunk->addMarker();
            MarkerReference r;
            r.location = {16.25, 48.125, 200};
            r.hasLocation = true;
            r.accuracy = {c.marker, c.marker, c.marker};
            r.hasAccuracy = true;
            marker->setReference(r);
        }
        EXPECT_EQ(referencePrecision(*chunk, 6), c.digits);
    }
}

// Image measurements in millimetres: a hundredth of the finest pixel (0.01 mm: 4 places, a
// second sensor of 0.0024 mm: 5); sensors without a pixel size leave the least asked.
TEST(CoordinatePrecision, ImageMeasurementsKeepAHundredthOfThePixel) {
    const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    EXPECT_EQ(imageMeasurementPrecision(*chunk, 3), 4);
    chunk->addSensor()->setPixelSize({0.0024, 0.0024}, 0);
    EXPECT_EQ(imageMeasurementPrecision(*chunk, 3), 5);
    const std::shared_ptr<Chunk> bare = Chunk::create();
    bare->addSensor();
    EXPECT_EQ(imageMeasurementPrecision(*bare, 3), 3);
}

}  // namespace coordinate_precision_test
}  // namespace orb
