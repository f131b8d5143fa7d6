// Every file that holds camera references, written and read back into a fresh chunk: a GPS
// position without an altitude comes back as one (never as a measured altitude of 0), beside
// positions with one, with the longitudes and latitudes as written and what else each format
// carries (enabled flags, accuracies, rotations).

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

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
#include "formats/cameras/testing/reference_survey.h"

namespace orb {
namespace reference_round_trip_test {

// A chunk in WGS 84 over Fiji, across 180 E, with cameras "IMG_000<i>.JPG" and no references.
std::shared_ptr<Chunk> freshChunk() {
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    chunk->setCrs(CoordinateSystem("EPSG::4326"));
    const auto sensor = chunk->addSensor();
    sensor->setSize(4000, 3000, 0);
    for (int i = 0; i < testing::kSurveyCameras; ++i) {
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

// The survey's references on fresh cameras.
std::shared_ptr<Chunk> surveyedChunk() {
    auto chunk = freshChunk();
    testing::setSurveyReferences(*chunk);
    return chunk;
}

struct Format {
    const char* name;
    std::function<bool(const Chunk&, std::ostream&)> write;
    std::function<bool(std::istream&, Chunk&)> read;
    testing::CarriedParts carried;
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
        EXPECT_EQ(testing::referenceDifference(*source, *copy, format.carried), "") << out.str();
    }
}

}  // namespace reference_round_trip_test
}  // namespace orb
