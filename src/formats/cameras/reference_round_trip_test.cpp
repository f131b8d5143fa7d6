// Every file that holds camera references, written and read back into a fresh chunk: a GPS
// position without an altitude comes back as one (never as a measured altitude of 0), beside
// positions with one, with the longitudes and latitudes as written and what else each format
// carries (enabled flags, accuracies, rotations).

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/reference_csv.h"
#include "formats/cameras/reference_logs.h"
#include "formats/cameras/reference_xml.h"

namespace orb {
namespace reference_round_trip_test {

// A chunk in WGS 84 over Fiji, across 180 E, with cameras "IMG_000<i>.JPG" and no references.
std::shared_ptr<Chunk> freshChunk() {
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    chunk->setCrs(CoordinateSystem("EPSG::4326"));
    const auto sensor = chunk->addSensor();
    sensor->setSize(4000, 3000, 0);
    for (int i = 0; i < 5; ++i) {
        const auto camera = chunk->addCamera();
        const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
        camera->setLabel(name);
        camera->setSensor(sensor);
        const auto photo = Photo::create();
        photo->setPath("/flight/" + name);
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
    }
    return chunk;
}

// Cameras with and without an altitude, ticked and unticked, with and without rotations and
// accuracies, and one without a location. Numbers of six decimals at most, as the delimited text
// writes them by default, so that every format writes them exactly.
std::shared_ptr<Chunk> surveyedChunk() {
    auto chunk = freshChunk();
    struct Fix {
        double lon, lat, alt;
        bool located, altitude, enabled, rotation;
        double accuracy;  // 0: none
    };
    const Fix fixes[] = {
        {179.998125, -17.654321, 312.5, true, true, true, true, 0.5},
        {-179.998875, -17.654125, 0, true, false, true, false, 3},
        {179.999625, -17.653875, 0, true, false, false, true, 0},
        {-179.999125, -17.653625, 298.25, true, true, false, false, 2},
        {0, 0, 0, false, true, true, false, 0},
    };
    for (int i = 0; i < 5; ++i) {
        const Fix& f = fixes[i];
        CameraReference r;
        r.hasLocation = f.located;
        r.location = f.located ? vector3<double>{f.lon, f.lat, f.alt} : vector3<double>();
        r.hasAltitude = f.altitude;
        r.enabled = f.enabled;
        r.hasRotation = f.rotation;
        r.rotation = f.rotation ? vector3<double>{12.5 + i, -1.25, 0.75} : vector3<double>();
        r.hasAccuracy = f.accuracy > 0;
        r.accuracy = vector3<double>{f.accuracy, f.accuracy, f.accuracy};
        if (!r.hasAccuracy) {
            r.accuracy = vector3<double>();
        }
        chunk->cameraAt(i)->setReference(r);
    }
    return chunk;
}

// What a format carries besides the locations.
struct Carried {
    bool enabled = false;
    bool accuracy = false;
    bool rotation = false;
};

struct Format {
    const char* name;
    std::function<bool(const Chunk&, std::ostream&)> write;
    std::function<bool(std::istream&, Chunk&)> read;
    Carried carried;
};

// The delimited text as the Reference pane writes and reads it with accuracies: every column,
// and the import told where the rotation and accuracy columns are.
bool writeCsv(const Chunk& chunk, std::ostream& out) {
    ReferenceExportOptions options;
    options.exportAccuracy = true;
    return exportReferenceCsv(options, out, &chunk);
}

bool readCsv(std::istream& in, Chunk& chunk) {
    ReferenceImportOptions options;
    options.hasLocationAccuracy = true;
    options.locationAccuracyColumns = {7, 7, 7};
    return importReferenceCsv(options, in, &chunk) && options.unreadable.empty() &&
           options.camerasWithoutRow.size() == 1;
}

// The same with only the location columns, so that an empty altitude ends the line.
bool writeBareCsv(const Chunk& chunk, std::ostream& out) {
    ReferenceExportOptions options;
    options.exportRotation = false;
    options.exportErrors = false;
    options.exportEstimated = false;
    options.separator = ",";
    return exportReferenceCsv(options, out, &chunk);
}

bool readBareCsv(std::istream& in, Chunk& chunk) {
    ReferenceImportOptions options;
    options.delimiter = ",";
    options.hasRotation = false;
    return importReferenceCsv(options, in, &chunk) && options.unreadable.empty();
}

bool writeCameraXml(const Chunk& chunk, std::ostream& out) {
    CameraXmlWriter writer;
    return writer.exportCameras(out, &chunk);
}

bool readCameraXml(std::istream& in, Chunk& chunk) {
    CameraXmlReader reader;
    return reader.importCameras(in, &chunk);
}

const Format kFormats[] = {
    {"delimited text", writeCsv, readCsv, {false, true, true}},
    {"delimited text of locations only", writeBareCsv, readBareCsv, {false, false, false}},
    {"reference XML",
     [](const Chunk& c, std::ostream& o) { return exportReferenceXml(o, &c); },
     [](std::istream& i, Chunk& c) { return importReferenceXml(i, &c); },
     {true, true, true}},
    {"TEL telemetry",
     [](const Chunk& c, std::ostream& o) { return exportReferenceTel(o, &c); },
     [](std::istream& i, Chunk& c) { return importReferenceTel(i, &c); },
     {false, false, false}},
    {"camera XML", writeCameraXml, readCameraXml, {true, true, true}},
};

TEST(ReferenceRoundTrip, EveryFileKeepsAPositionWithoutAnAltitudeAsOne) {
    const auto source = surveyedChunk();
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        std::ostringstream out;
        ASSERT_TRUE(format.write(*source, out));
        const auto copy = freshChunk();
        std::istringstream in(out.str());
        ASSERT_TRUE(format.read(in, *copy)) << out.str();
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(source->cameraAt(i)->label());
            const CameraReference want = source->cameraAt(i)->reference();
            const CameraReference got = copy->cameraAt(i)->reference();
            ASSERT_EQ(got.hasLocation, want.hasLocation) << out.str();
            if (!want.hasLocation) {
                continue;
            }
            EXPECT_EQ(got.hasAltitude, want.hasAltitude) << out.str();
            EXPECT_EQ(got.location.x, want.location.x);
            EXPECT_EQ(got.location.y, want.location.y);
            EXPECT_EQ(got.location.z, want.location.z);
            if (format.carried.enabled) {
                EXPECT_EQ(got.enabled, want.enabled);
            }
            if (format.carried.accuracy) {
                EXPECT_EQ(got.hasAccuracy, want.hasAccuracy);
                EXPECT_EQ(got.accuracy, want.accuracy);
            }
            if (format.carried.rotation) {
                EXPECT_EQ(got.hasRotation, want.hasRotation);
                EXPECT_EQ(got.rotation, want.rotation);
            }
        }
    }
}

}  // namespace reference_round_trip_test
}  // namespace orb
