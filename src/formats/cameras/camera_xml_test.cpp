#include "formats/cameras/camera_xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "formats/cameras/testing/exchange_chunk.h"
#include "formats/cameras/testing/reference_numbers.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace camera_xml_test {

using ::testing::HasSubstr;

// The exchange file of the chunk as the current writer gives it: a fingerprint of everything the
// format carries, so "unchanged" can be checked whole.
std::string fingerprint(const Chunk& chunk) {
    CameraXmlWriter writer;
    return writer.documentText(chunk);
}

std::string exportedCameras(const Chunk& chunk) {
    std::ostringstream out;
    CameraXmlWriter writer;
    EXPECT_TRUE(writer.exportCameras(out, &chunk));
    return out.str();
}

std::shared_ptr<Chunk> readAll(const std::string& text, std::size_t frames = 1) {
    auto chunk = Chunk::create();
    CameraXmlReader reader;
    reader.setFrameLimit(frames);
    std::istringstream in(text);
    EXPECT_TRUE(reader.readRoot(in, chunk.get())) << reader.message();
    return chunk;
}

TEST(CameraXmlVersion, ParsesVersionsByTheirNumbers) {
    struct Case {
        const char* text;
        std::array<int, 3> numbers;
        bool supported;
    };
    const Case cases[] = {
        {"1.2.0", {1, 2, 0}, true},
        {"1.2", {1, 2, 0}, true},  // missing numbers are 0, not the last one repeated
        {"1.2.1", {1, 2, 1}, false},
        {"1.3", {1, 3, 0}, false},
        {"2.0.0", {2, 0, 0}, false},
        {"1.1.9", {1, 1, 9}, true},
        {"0.9.5", {0, 9, 5}, true},
        {"1", {1, 0, 0}, true},
        {"", {0, 0, 0}, true},
        {" 1.2.0", {1, 2, 0}, true},
        {"1.2.0.7", {1, 2, 0}, true},
        {"99999999999999999999.0.0", {2147483647, 0, 0}, false},
        {"-3.0.0", {-3, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CameraXmlReader::parseVersion(c.text), c.numbers);
        EXPECT_EQ(CameraXmlReader::supportedVersion(c.text), c.supported);
    }
}

TEST(CameraXmlVersion, RefusesNewerFilesWithTheVersionInTheMessage) {
    for (const std::string version : {"1.2.1", "2.0.0"}) {
        testing::LogCapture log;
        auto chunk = Chunk::create();
        CameraXmlReader reader;
        std::istringstream in("<document version=\"" + version + "\"><chunk/></document>");
        EXPECT_FALSE(reader.readRoot(in, chunk.get()));
        EXPECT_EQ(reader.message(),
                  "Software version " + version + " or later is required to open this file.");
        EXPECT_THAT(log.out(), HasSubstr(version));
    }
    for (const std::string version : {"1.2", "1.2.0", "1.1.9", ""}) {
        auto chunk = Chunk::create();
        CameraXmlReader reader;
        std::istringstream in("<document version=\"" + version +
                              "\"><chunk label=\"x\"/></document>");
        EXPECT_TRUE(reader.readRoot(in, chunk.get())) << version;
        EXPECT_EQ(chunk->label(), "x");
    }
}

TEST(CameraXmlWriter, KnowsAndWritesSixVersions) {
    CameraXmlWriter writer;
    EXPECT_EQ(writer.targetVersion(), "1.2.0");
    for (const char* v : {"0.8.5", "0.9.0", "0.9.1", "1.0.0", "1.1.0", "1.2.0"}) {
        EXPECT_TRUE(CameraXmlWriter::isKnownVersion(v)) << v;
    }
    for (const char* v : {"1.2", "1.3.0", "0.9", ""}) {
        EXPECT_FALSE(CameraXmlWriter::isKnownVersion(v)) << v;
        EXPECT_FALSE(writer.setVersion(v));
    }
    EXPECT_EQ(writer.targetVersion(), "1.2.0");
    EXPECT_TRUE(writer.setVersion("0.8.5"));
    EXPECT_EQ(writer.targetVersion(), "0.8.5");
    EXPECT_TRUE(writer.setVersion("1.0.0"));
    EXPECT_EQ(writer.targetVersion(), "1.0.0");
}

TEST(CameraXmlRoundTrip, CurrentVersionCarriesEveryEntityExactly) {
    const auto chunk = testing::makeExchangeChunk();
    CameraXmlWriter writer;
    const std::string text = writer.documentText(*chunk);
    const auto back = readAll(text);
    // Camera transforms are rebuilt as rotations on reading: equal to rounding.
    EXPECT_EQ(testing::exchangeDifference(*chunk, *back, 1e-12), "");
    // Metadata and orientation come back too.
    EXPECT_EQ(*back->cameraAt(0)->meta(), *chunk->cameraAt(0)->meta());
    EXPECT_EQ(back->cameraAt(2)->orientation(), 6);
}

TEST(CameraXmlRoundTrip, OldVersionsCarryWhatTheirLayoutHolds) {
    const auto chunk = testing::makeExchangeChunk();
    for (const char* version : {"0.9.1", "1.0.0", "1.1.0"}) {
        SCOPED_TRACE(version);
        CameraXmlWriter writer;
        ASSERT_TRUE(writer.setVersion(version));
        const auto back = readAll(writer.documentText(*chunk));
        ASSERT_EQ(back->cameraCount(), chunk->cameraCount());
        ASSERT_EQ(back->sensorCount(), chunk->sensorCount());
        for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
            const auto a = chunk->cameraAt(i);
            const auto b = back->cameraAt(i);
            EXPECT_EQ(a->label(), b->label());
            EXPECT_EQ(a->hasTransform(0), b->hasTransform(0));
            EXPECT_EQ(a->sensor()->label(), b->sensor()->label());
            // Old layouts keep location and rotation in ground control, without accuracies.
            EXPECT_EQ(a->reference().location, b->reference().location);
            EXPECT_EQ(a->reference().hasRotation, b->reference().hasRotation);
            EXPECT_EQ(a->reference().enabled, b->reference().enabled);
        }
        ASSERT_EQ(back->markerCount(), chunk->markerCount());
        EXPECT_EQ(back->markerAt(0)->reference().location,
                  chunk->markerAt(0)->reference().location);
        const bool current = std::string(version) == "1.1.0";
        // Camera scale bars exist only in the current layout.
        EXPECT_EQ(back->scalebarCount(), current ? 2U : 1U);
        // Plane 0 projections travel in every version; plane 1 only in the current layout.
        const auto marker = back->frameAt(0)->markerByKey(back->markerAt(0)->key);
        EXPECT_EQ(marker->projectionMap().size(), current ? 5U : 4U);
        const Accuracies a = back->frameBase()->accuracies();
        EXPECT_EQ(a.cameras.x, 3);
        EXPECT_EQ(a.cameras.z, current ? 7 : 3);  // old files hold the x component only
        EXPECT_TRUE(back->frameBase()->crs().isGeographic());
    }
}

TEST(CameraXmlRoundTrip, AScaleOnlyChunkTransformTravelsInEveryVersion) {
    // Scale bars on a chunk without reference give it a scale and nothing else: the exported
    // file must still carry it, or the model comes back at the wrong size.
    const auto chunk = testing::makeExchangeChunk();
    ChunkTransform scaleOnly;
    scaleOnly.scale_ = 2.5;
    scaleOnly.hasScale = true;
    chunk->setTransform(scaleOnly);
    for (const char* version : {"0.8.5", "0.9.0", "0.9.1", "1.0.0", "1.1.0", "1.2.0"}) {
        SCOPED_TRACE(version);
        CameraXmlWriter writer;
        ASSERT_TRUE(writer.setVersion(version));
        const auto back = readAll(writer.documentText(*chunk));
        const ChunkTransform read = back->frameBase()->transform();
        EXPECT_TRUE(read.hasScale);
        EXPECT_DOUBLE_EQ(read.scale(), 2.5);
        EXPECT_EQ(read.matrix(), scaleOnly.matrix());
    }
}

TEST(CameraXmlRoundTrip, VersionZeroNineZeroKeepsCalibrationsInTheCameras) {
    const auto chunk = testing::makeExchangeChunk();
    CameraXmlWriter writer;
    ASSERT_TRUE(writer.setVersion("0.9.0"));
    const std::string text = writer.documentText(*chunk);
    EXPECT_THAT(text, ::testing::Not(HasSubstr("<sensors")));
    const auto back = readAll(text);
    ASSERT_EQ(back->cameraCount(), 8U);
    // This layout has no sensors section: each camera's sensor is rebuilt from its size, type
    // and calibrations.
    const auto camera = back->cameraAt(1);  // fisheye sensor: written without a type word
    EXPECT_EQ(camera->sensorType(0), Calibration::frame);
    const auto original = chunk->cameraAt(0)->sensor();
    const auto read = back->cameraAt(0)->sensor();
    EXPECT_EQ(read->width(0), original->width(0));
    EXPECT_FALSE(calibrationDiffers(read->userCalibration(0), original->userCalibration(0)));
}

TEST(CameraXmlWriter, ChoosesTheShortestAccuracySettingNames) {
    struct Case {
        vector3<double> cameras;
        vector3<double> angles;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {{1, 1, 1},
         {2, 2, 2},
         {"\"accuracy_cameras\"", "\"accuracy_cameras_ypr\""},
         {"accuracy_cameras_xy", "accuracy_cameras_pr"}},
        {{1, 1, 2},
         {2, 1, 1},
         {"accuracy_cameras_xy", "accuracy_cameras_pr", "accuracy_cameras_yaw"},
         {"accuracy_cameras_x\"", "accuracy_cameras_pitch"}},
        {{1, 2, 2},
         {1, 1, 2},
         {"accuracy_cameras_x\"", "accuracy_cameras_y\"", "accuracy_cameras_pitch",
          "accuracy_cameras_roll"},
         {"accuracy_cameras_xy", "accuracy_cameras_pr"}},
    };
    for (const Case& c : cases) {
        auto chunk = Chunk::create();
        Accuracies a;
        a.cameras = c.cameras;
        a.camerasYpr = c.angles;
        chunk->setAccuracies(a);
        const std::string text = fingerprint(*chunk);
        for (const auto& name : c.present) {
            EXPECT_THAT(text, HasSubstr(name));
        }
        for (const auto& name : c.absent) {
            EXPECT_THAT(text, ::testing::Not(HasSubstr(name)));
        }
        EXPECT_EQ(readAll(text)->frameBase()->accuracies(), a);
    }
}

TEST(CameraXmlReader, ReadsBothCalibrationFormsAndTheirEdges) {
    struct Case {
        const char* xml;
        double f, b1, cx, cy, p1, p2;
        Calibration::Type type;
    };
    const Case cases[] = {
        // Corner form: fx, fy, the principal point from the corner, p1 and p2 exchanged.
        {"<calibration type=\"fisheye\"><resolution width=\"4000\" height=\"3000\"/><fx>3510</fx>"
         "<fy>3500</fy><cx>2010</cx><cy>1490</cy><p1>0.001</p1><p2>0.002</p2></calibration>",
         3500, 10, 10, -10, 0.002, 0.001, Calibration::fisheye},
        // "f" beside "fx" is ignored.
        {"<calibration><resolution width=\"4000\" height=\"3000\"/><f>1</f><fx>3510</fx>"
         "<fy>3500</fy></calibration>",
         3500, 10, -2000, -1500, 0, 0, Calibration::frame},
        // "fy" without "fx": b1 is -f.
        {"<calibration><fy>3500</fy></calibration>", 3500, -3500, 0, 0, 0, 0, Calibration::frame},
        // Centre form with the record's own values.
        {"<calibration type=\"cylindrical\"><f>700</f><cx>1.5</cx><cy>-2</cy><b1>3</b1>"
         "<p1>0.1</p1><p2>0.2</p2></calibration>",
         700, 3, 1.5, -2, 0.1, 0.2, Calibration::cylindrical},
        // No focal child: the default of a 4000 x 3000 frame image.
        {"<calibration><resolution width=\"4000\" height=\"3000\"/></calibration>",
         5778.127044012804, 0, 0, 0, 0, 0, Calibration::frame},
        // Words without a type of their own read as frame.
        {"<calibration type=\"equisolid_fisheye\"><f>5</f></calibration>", 5, 0, 0, 0, 0, 0,
         Calibration::frame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        XMLDocument document("x");
        ASSERT_TRUE(document.fromString(c.xml));
        Calibration calibration;
        CameraXmlReader::readCalibration(*document.root, calibration);
        EXPECT_EQ(calibration.type, c.type);
        EXPECT_NEAR(calibration.f, c.f, 1e-9);
        EXPECT_NEAR(calibration.b1, c.b1, 1e-9);
        EXPECT_NEAR(calibration.cx, c.cx, 1e-9);
        EXPECT_NEAR(calibration.cy, c.cy, 1e-9);
        EXPECT_EQ(calibration.p1, c.p1);
        EXPECT_EQ(calibration.p2, c.p2);
    }
}

// --- Import entry points ---

// A user chunk with the exchange chunk's cameras (labels, sensors and photos) but no poses,
// references or markers.
std::shared_ptr<Chunk> unalignedCopy(const Chunk& chunk) {
    auto copy = chunk.copy();
    for (const auto& camera : copy->cameras()) {
        camera->resetTransform();
        camera->setReference(CameraReference());
    }
    copy->removeAllMarkers();
    return copy;
}

TEST(CameraXmlImport, CamerasComeBackOntoTheMatchingCameras) {
    const auto chunk = testing::makeExchangeChunk();
    const std::string file = exportedCameras(*chunk);
    const auto user = unalignedCopy(*chunk);
    // A camera of the user chunk that the file does not hold keeps its state.
    const auto extra = user->addCamera();
    extra->setLabel("other.jpg");
    const auto previousSensors = user->sensorKeys();

    CameraXmlReader reader;
    std::istringstream in(file);
    ASSERT_TRUE(reader.importCameras(in, user.get())) << reader.message();
    for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
        const auto a = chunk->cameraAt(i);
        const auto b = user->cameraAt(i);
        EXPECT_EQ(a->hasTransform(0), b->hasTransform(0)) << a->label();
        EXPECT_EQ(a->reference(), b->reference()) << a->label();
        EXPECT_EQ(a->enabled(), b->enabled()) << a->label();
        EXPECT_EQ(a->sensor()->label(), b->sensor()->label());
    }
    // Every sensor was replaced by a new copy; the old ones lost their cameras and went.
    for (const EntityKey key : user->sensorKeys()) {
        EXPECT_EQ(previousSensors.count(key), 0U);
    }
    EXPECT_EQ(user->sensorCount(), chunk->sensorCount());
    EXPECT_FALSE(extra->sensor());
    EXPECT_EQ(user->frameBase()->transform(), chunk->frameBase()->transform());
    EXPECT_TRUE(user->frameBase()->crs().isGeographic());
}

// A file read once changes nothing; carried onto a copy of the chunk and then onto the chunk
// itself, it gives each what the one-call import gives.
TEST(CameraXmlImport, AReadChangesNothingAndItsApplyGivesEveryCopyTheImport) {
    const auto chunk = testing::makeExchangeChunk();
    const std::string file = exportedCameras(*chunk);
    const auto user = unalignedCopy(*chunk);
    const std::string before = fingerprint(*user);
    const auto expected = user->copy();
    CameraXmlReader once;
    std::istringstream whole(file);
    ASSERT_TRUE(once.importCameras(whole, expected.get())) << once.message();
    const std::string imported = fingerprint(*expected);
    ASSERT_NE(imported, before);

    CameraXmlReader reader;
    std::istringstream in(file);
    const std::shared_ptr<Chunk> read = reader.readCameras(in, *user);
    ASSERT_TRUE(read) << reader.message();
    EXPECT_EQ(fingerprint(*user), before) << "the read changed the chunk";
    const auto trial = user->copy();
    ASSERT_TRUE(reader.applyCameras(*read, trial.get())) << reader.message();
    ASSERT_TRUE(reader.applyCameras(*read, user.get())) << reader.message();
    EXPECT_EQ(fingerprint(*trial), imported);
    EXPECT_EQ(fingerprint(*user), imported);
}

// The walk of a file's tree asks its progress for a stop at every kStepsBetweenStops entities it
// reads, and a stop passes through, the chunk as it was: none asked for one sensor and 254
// cameras, one for a camera more.
TEST(CameraXmlImport, TheWalkAsksForAStopEveryFewHundredEntities) {
    struct Stop : ProgressCallback {
        mutable int asked = 0;
        void checkAborted() const override {
            ++asked;
            throw aborted();
        }
    };
    ASSERT_EQ(CameraXmlReader::kStepsBetweenStops, 256u);
    for (const int cameras : {254, 255}) {
        SCOPED_TRACE(cameras);
        std::string text =
            "<document version=\"1.2.0\"><chunk><sensors><sensor id=\"0\" label=\"s\" "
            "type=\"frame\"><resolution width=\"10\" height=\"10\"/></sensor></sensors>"
            "<cameras>";
        for (int i = 0; i < cameras; ++i) {
            text += "<camera id=\"" + std::to_string(i) + "\" label=\"c" + std::to_string(i) +
                    "\" sensor_id=\"0\"/>";
        }
        text += "</cameras></chunk></document>";
        const auto chunk = Chunk::create();
        chunk->addFrame();
        const std::string before = fingerprint(*chunk);
        CameraXmlReader reader;
        Stop stop;
        reader.progress = &stop;
        std::istringstream in(text);
        if (cameras == 254) {
            const auto file = reader.readCameras(in, *chunk);
            ASSERT_TRUE(file) << reader.message();
            EXPECT_EQ(file->cameraCount(), 254u);
            EXPECT_EQ(stop.asked, 0);
        } else {
            EXPECT_THROW((void)reader.readCameras(in, *chunk), aborted);
            EXPECT_EQ(stop.asked, 1);
        }
        EXPECT_EQ(fingerprint(*chunk), before);
    }
}

TEST(CameraXmlImport, EachCameraTakesTheEnabledFlagTheFileGivesIt) {
    // A user disables a blurred photo, exports, and imports into a chunk where it is still
    // enabled (and the reverse for another): the file decides, in every layout with cameras.
    for (const char* version : {"0.9.0", "0.9.1", "1.0.0", "1.1.0", "1.2.0"}) {
        SCOPED_TRACE(version);
        const auto chunk = testing::makeExchangeChunk();
        chunk->cameraAt(1)->setEnabled(false);
        chunk->cameraAt(2)->setEnabled(true);
        std::ostringstream out;
        CameraXmlWriter writer;
        ASSERT_TRUE(writer.setVersion(version));
        ASSERT_TRUE(writer.exportCameras(out, chunk.get()));
        const auto user = unalignedCopy(*chunk);
        user->cameraAt(1)->setEnabled(true);
        user->cameraAt(2)->setEnabled(false);
        CameraXmlReader reader;
        std::istringstream in(out.str());
        ASSERT_TRUE(reader.importCameras(in, user.get())) << reader.message();
        EXPECT_FALSE(user->cameraAt(1)->enabled());
        EXPECT_TRUE(user->cameraAt(2)->enabled());
        EXPECT_TRUE(user->cameraAt(0)->enabled());
    }
}

TEST(CameraXmlImport, AFileThatMatchesNoCameraChangesNothing) {
    const auto chunk = testing::makeExchangeChunk();
    const std::string file = exportedCameras(*chunk);
    auto user = unalignedCopy(*chunk);
    for (const auto& camera : user->cameras()) {
        camera->setLabel("renamed " + camera->label());
    }
    user->setCrs(CoordinateSystem("LOCAL"));
    user->clearRegion();
    const std::string before = fingerprint(*user);
    const std::size_t sensors = user->sensorCount();

    CameraXmlReader reader;
    std::istringstream in(file);
    EXPECT_FALSE(reader.importCameras(in, user.get()));
    EXPECT_THAT(reader.message(), HasSubstr("No camera of the file matches"));
    EXPECT_EQ(fingerprint(*user), before);
    EXPECT_EQ(user->sensorCount(), sensors);
}

TEST(CameraXmlImport, OneMatchingCameraIsEnoughAndSizeMustAgree) {
    const auto chunk = testing::makeExchangeChunk();
    const std::string file = exportedCameras(*chunk);
    auto user = unalignedCopy(*chunk);
    // Camera 0 keeps its label but gets another image size: no match. Camera 2 matches.
    const auto resized = user->addSensor();
    resized->setSize(4001, 3000, 0);
    user->cameraAt(0)->setSensor(resized);
    for (std::size_t i = 1; i < user->cameraCount(); ++i) {
        if (i != 2) {
            user->cameraAt(i)->setLabel("x" + std::to_string(i));
        }
    }
    CameraXmlReader reader;
    std::istringstream in(file);
    ASSERT_TRUE(reader.importCameras(in, user.get())) << reader.message();
    EXPECT_FALSE(user->cameraAt(0)->hasTransform(0));
    EXPECT_EQ(user->cameraAt(0)->sensor(), resized);
    EXPECT_TRUE(user->cameraAt(2)->hasTransform(0));
    // Only the file sensor the matched camera uses was added.
    EXPECT_EQ(user->cameraAt(2)->sensor()->label(), chunk->cameraAt(2)->sensor()->label());
}

TEST(CameraXmlImport, ChangesOnlyWhatTheFileHolds) {
    // A file with one camera and nothing else: no reference, transform or region.
    auto user = Chunk::create();
    user->addFrame();
    const auto camera = user->addCamera();
    camera->setLabel("a.jpg");
    user->setCrs(CoordinateSystem("EPSG::4326"));
    Region region;
    region.size = {1, 2, 3};
    user->setRegion(region);
    const std::string file =
        "<document version=\"1.2.0\"><chunk><cameras><camera id=\"0\" label=\"a.jpg\">"
        "<transform>1 0 0 1 0 1 0 2 0 0 1 3 0 0 0 1</transform></camera></cameras></chunk>"
        "</document>";
    for (const bool markers : {false, true}) {
        CameraXmlReader reader;
        std::istringstream in(markers ? "<document><chunk><markers><marker id=\"0\" "
                                        "label=\"m\"/></markers></chunk></document>"
                                      : file);
        ASSERT_TRUE(markers ? reader.importMarkers(in, user.get())
                            : reader.importCameras(in, user.get()))
            << reader.message();
        EXPECT_TRUE(user->frameBase()->crs().isGeographic());
        EXPECT_EQ(user->frameBase()->region(), region);
    }
    EXPECT_TRUE(camera->hasTransform(0));
    EXPECT_EQ(camera->center(0), (vector3<double>{1, 2, 3}));
    EXPECT_EQ(user->markerCount(), 1U);
}

TEST(CameraXmlImport, MarkersReplaceTheChunksAndLandOnMatchedCameras) {
    const auto chunk = testing::makeExchangeChunk();
    std::ostringstream out;
    CameraXmlWriter writer;
    ASSERT_TRUE(writer.exportMarkers(out, chunk.get()));
    EXPECT_THAT(out.str(), ::testing::Not(HasSubstr("<transform>1")));  // no camera details

    // The copy keeps the camera scale bar between cameras 0 and 2, which the file holds too.
    auto user = unalignedCopy(*chunk);
    const auto old = user->addMarker();
    old->setLabel("old");
    const auto cameraBar = user->addCameraScalebar(user->cameraAt(1), user->cameraAt(3));
    user->cameraAt(7)->setLabel("unmatched");
    CameraXmlReader reader;
    std::istringstream in(out.str());
    ASSERT_TRUE(reader.importMarkers(in, user.get())) << reader.message();
    ASSERT_EQ(user->markerCount(), 3U);
    EXPECT_EQ(user->markerAt(0)->label(), "GCP 1");
    EXPECT_EQ(user->markerAt(0)->reference(), chunk->markerAt(0)->reference());
    // The chunk's own camera scale bar stays; the file's camera scale bar replaces the one
    // between the same cameras; the file's marker scale bar comes in.
    EXPECT_EQ(user->scalebarCount(), 3U);
    EXPECT_EQ(user->scalebarByKey(cameraBar->key), cameraBar);
    const auto fileMarker = chunk->frameAt(0)->markerByKey(chunk->markerAt(1)->key);
    const auto userMarker = user->frameAt(0)->markerByKey(user->markerAt(1)->key);
    // Marker 2 was on cameras 1, 3, 5, 7; camera 7 no longer matches.
    EXPECT_EQ(fileMarker->projectionMap().size(), 4U);
    EXPECT_EQ(userMarker->projectionMap().size(), 3U);
    EXPECT_EQ(userMarker->projectionByKey(user->cameraAt(3)->key, 0),
              fileMarker->projectionByKey(chunk->cameraAt(3)->key, 0));
}

// The texts a reference number may hold (testing/reference_numbers.h), and a blank one, which
// reads as 0 as an attribute without a number always did.
std::vector<testing::ReferenceNumberText> attributeTexts() {
    std::vector<testing::ReferenceNumberText> texts = testing::referenceNumberTexts();
    texts.push_back({"", true, 0});
    return texts;
}

// `text` with its one `from` replaced by `to`.
std::string replacedOnce(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Two cameras of one sensor with poses and references, two markers with references and a scale
// bar between them.
std::shared_ptr<Chunk> referencedChunk() {
    auto chunk = Chunk::create();
    chunk->addFrame();
    const auto sensor = chunk->addSensor();
    sensor->setSize(100, 80, 0);
    const double locations[2][3] = {{1011.5, 1012.5, 1013.5}, {1031.5, 1032.5, 1033.5}};
    for (int i = 0; i < 2; ++i) {
        const auto camera = chunk->addCamera();
        camera->setLabel(i == 0 ? "a.jpg" : "b.jpg");
        camera->setSensor(sensor);
        camera->setTransform(Matrix4x4::identity());
        CameraReference r;
        r.location = {locations[i][0], locations[i][1], locations[i][2]};
        r.rotation = {1041.5 + i * 10, 2, 3};
        r.accuracy = {0.625 + i, 0.625 + i, 0.625 + i};
        r.hasLocation = r.hasRotation = r.hasAccuracy = true;
        camera->setReference(r);
    }
    for (int i = 0; i < 2; ++i) {
        const auto marker = chunk->addMarker();
        marker->setLabel(i == 0 ? "M1" : "M2");
        MarkerReference r;
        r.location = {1051.5 + 10 * i, 1052.5 + 10 * i, 1053.5 + 10 * i};
        r.hasLocation = true;
        marker->setReference(r);
    }
    for (int i = 0; i < 2; ++i) {
        const auto bar = chunk->addMarkerScalebar(chunk->markerAt(i), chunk->markerAt(1 - i));
        bar->setLabel(i == 0 ? "S1" : "S2");
        ScalebarReference r;
        r.distance = 1071.5 + 10 * i;
        r.accuracy = 0.0625 + i;
        r.hasDistance = r.hasAccuracy = true;
        bar->setReference(r);
    }
    return chunk;
}

// The reference numbers of a camera file are read whole: a camera whose reference location is
// no number keeps its own reference, one whose yaw or accuracy is none has that part unset, the
// location standing; a marker's location that is none brings the marker without a reference, a
// scale bar's distance so too, its accuracy that part. Calibrations and poses are untouched.
TEST(CameraXmlImport, ReferenceNumbersAreReadWhole) {
    const auto chunk = referencedChunk();
    std::ostringstream cameraText;
    ASSERT_TRUE(CameraXmlWriter().exportCameras(cameraText, chunk.get()));
    std::ostringstream markerText;
    ASSERT_TRUE(CameraXmlWriter().exportMarkers(markerText, chunk.get()));
    for (const auto& number : attributeTexts()) {
        SCOPED_TRACE(std::string("\"") + number.text + "\"");
        const std::string t = std::string("\"") + number.text + "\"";
        std::string cameras = replacedOnce(cameraText.str(), "x=\"1011.5\"", "x=" + t);
        cameras = replacedOnce(cameras, "yaw=\"1051.5\"", "yaw=" + t);
        cameras = replacedOnce(cameras, "sxyz=\"1.625\"", "sxyz=" + t);
        auto user = chunk->copy();
        CameraReference own;
        own.location = {9, 9, 9};
        own.hasLocation = true;
        user->cameraAt(0)->setReference(own);
        CameraXmlReader reader;
        std::istringstream in(cameras);
        ASSERT_TRUE(reader.importCameras(in, user.get())) << reader.message();
        const CameraReference a = user->cameraAt(0)->reference();
        const CameraReference b = user->cameraAt(1)->reference();
        EXPECT_EQ(b.location, (vector3<double>{1031.5, 1032.5, 1033.5}));
        EXPECT_TRUE(user->cameraAt(0)->hasTransform(0)) << "the pose is the file's";

        std::string markers = replacedOnce(markerText.str(), "y=\"1052.5\"", "y=" + t);
        markers = replacedOnce(markers, "d=\"1071.5\"", "d=" + t);
        markers = replacedOnce(markers, "accuracy=\"1.0625\"", "accuracy=" + t);
        auto bars = chunk->copy();
        CameraXmlReader markerReader;
        std::istringstream markerIn(markers);
        ASSERT_TRUE(markerReader.importMarkers(markerIn, bars.get())) << markerReader.message();
        ASSERT_EQ(bars->markerCount(), 2u);
        ASSERT_EQ(bars->scalebarCount(), 2u);
        const MarkerReference m1 = bars->markerAt(0)->reference();
        const ScalebarReference s1 = bars->scalebarAt(0)->reference();
        const ScalebarReference s2 = bars->scalebarAt(1)->reference();
        EXPECT_EQ(bars->markerAt(1)->reference().location.x, 1061.5);
        EXPECT_EQ(s2.distance, 1081.5) << "the distance stands";
        if (number.number) {
            EXPECT_TRUE(reader.unreadable().empty()) << reader.unreadable().message();
            EXPECT_TRUE(markerReader.unreadable().empty()) << markerReader.unreadable().message();
            EXPECT_EQ(a.location.x, number.value);
            EXPECT_EQ(b.rotation.x, number.value);
            EXPECT_EQ(b.accuracy.x, number.value);
            EXPECT_EQ(m1.location.y, number.value);
            EXPECT_EQ(s1.distance, number.value);
            EXPECT_EQ(s2.accuracy, number.value);
            continue;
        }
        EXPECT_EQ(a, own) << "a location that is no number: the camera keeps its own";
        EXPECT_FALSE(b.hasRotation);
        EXPECT_FALSE(b.hasAccuracy);
        EXPECT_EQ(reader.unreadable().rows, 1u);
        EXPECT_EQ(reader.unreadable().fields, 3u);
        EXPECT_EQ(reader.unreadable().message(),
                  "1 entry and 3 values could not be read, the first at camera \"a.jpg\", "
                  "attribute \"x\": " +
                      t + " is no number");
        EXPECT_FALSE(m1.hasLocation) << "the marker comes without a reference";
        EXPECT_EQ(bars->markerAt(0)->label(), "M1");
        EXPECT_FALSE(s1.hasDistance);
        EXPECT_TRUE(s2.hasDistance);
        EXPECT_FALSE(s2.hasAccuracy);
        EXPECT_EQ(markerReader.unreadable().rows, 2u);
        EXPECT_EQ(markerReader.unreadable().fields, 3u);
        EXPECT_EQ(markerReader.unreadable().firstPlace, "marker \"M1\", attribute \"y\"");
    }
}

// The old layout's ground control records so too: a record whose location is no number leaves
// the camera's reference as it was, one whose yaw is none has no rotation.
TEST(CameraXmlImport, GroundControlRecordNumbersAreReadWhole) {
    const auto chunk = referencedChunk();
    CameraXmlWriter writer;
    ASSERT_TRUE(writer.setVersion("1.0.0"));
    std::ostringstream text;
    ASSERT_TRUE(writer.exportCameras(text, chunk.get()));
    for (const auto& number : attributeTexts()) {
        SCOPED_TRACE(std::string("\"") + number.text + "\"");
        const std::string t = std::string("\"") + number.text + "\"";
        std::string file = replacedOnce(text.str(), "x=\"1011.5\"", "x=" + t);
        file = replacedOnce(file, "yaw=\"1051.5\"", "yaw=" + t);
        auto user = chunk->copy();
        CameraReference own;
        own.location = {9, 9, 9};
        own.hasLocation = true;
        user->cameraAt(0)->setReference(own);
        CameraXmlReader reader;
        std::istringstream in(file);
        ASSERT_TRUE(reader.importCameras(in, user.get())) << reader.message();
        const CameraReference a = user->cameraAt(0)->reference();
        const CameraReference b = user->cameraAt(1)->reference();
        EXPECT_EQ(b.location, (vector3<double>{1031.5, 1032.5, 1033.5}));
        EXPECT_EQ(a.hasLocation, true);
        EXPECT_EQ(b.hasRotation, number.number);
        if (number.number) {
            EXPECT_EQ(a.location.x, number.value);
            EXPECT_TRUE(reader.unreadable().empty()) << reader.unreadable().message();
        } else {
            EXPECT_EQ(a, own);
            EXPECT_EQ(reader.unreadable().message(),
                      "1 entry and 2 values could not be read, the first at ground control "
                      "record of camera id 0, attribute \"x\": " +
                          t + " is no number");
        }
    }
}

// The chunk's markers and scale bars, each with its key, label, reference and ends.
std::string markerState(const Chunk& chunk) {
    std::ostringstream out;
    for (const auto& m : chunk.markers()) {
        out << "marker " << std::uint64_t(m->key) << " " << m->label() << " "
            << m->reference().location.x << "\n";
        const auto inFrame = chunk.frameAt(0)->markerByKey(m->key);
        out << " projections " << (inFrame ? inFrame->projectionMap().size() : 0) << "\n";
    }
    for (const auto& b : chunk.scalebars()) {
        const auto ends = [](const auto& marker, const auto& camera) {
            return marker   ? "m" + std::to_string(std::uint64_t(marker->key))
                   : camera ? "c" + std::to_string(std::uint64_t(camera->key))
                            : "-";
        };
        out << "scalebar " << std::uint64_t(b->key) << " " << b->label() << " "
            << ends(b->point0Marker(), b->point0Camera()) << " "
            << ends(b->point1Marker(), b->point1Camera()) << " " << b->reference().distance << "\n";
    }
    return out.str();
}

TEST(CameraXmlImport, AFileDamagedAfterItsMarkersLeavesTheChunksMarkers) {
    const auto chunk = testing::makeExchangeChunk();
    std::ostringstream out;
    CameraXmlWriter writer;
    ASSERT_TRUE(writer.exportMarkers(out, chunk.get()));
    const std::string good = out.str();
    auto user = unalignedCopy(*chunk);
    const auto own = user->addMarker();
    own->setLabel("surveyed");
    (void)user->addMarkerScalebar(own, own);
    const std::string before = markerState(*user);
    const std::string fingerprintBefore = fingerprint(*user);
    ASSERT_NE(good.find("</markers>"), std::string::npos);
    ASSERT_NE(good.find("<scalebars>"), std::string::npos);
    struct Case {
        const char* what;
        std::string text;
    };
    const std::string afterMarkers = good.substr(0, good.find("</markers>") + 10);
    const Case cases[] = {
        {"cut after the markers", afterMarkers},
        {"a scale bar on an unknown marker",
         std::string(good).replace(good.find("<scalebars>"), 11,
                                   "<scalebars><scalebar id=\"9\"><endpoint marker_id=\"77\"/>"
                                   "<endpoint marker_id=\"0\"/></scalebar>")},
        {"garbage at the end", good.substr(0, good.rfind("</document>")) + "<chunk><"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CameraXmlReader reader;
        std::istringstream in(c.text);
        EXPECT_FALSE(reader.importMarkers(in, user.get()));
        EXPECT_FALSE(reader.message().empty());
        EXPECT_EQ(markerState(*user), before);
        EXPECT_EQ(fingerprint(*user), fingerprintBefore);
    }
}

TEST(CameraXmlImport, AMarkerTheChunkRefusesTakesBackWhatWasAdded) {
    // A chunk whose marker table holds a key its counter has not reached (as only a damaged
    // document could leave it): the import's second new marker is refused, after the first one,
    // its projections and nothing else were added.
    const auto chunk = testing::makeExchangeChunk();
    std::ostringstream out;
    CameraXmlWriter writer;
    ASSERT_TRUE(writer.exportMarkers(out, chunk.get()));
    auto user = unalignedCopy(*chunk);
    const auto own = user->addMarker();
    own->setLabel("surveyed");
    const EntityKey next = EntityKey(std::uint64_t(own->key) + 2);
    ASSERT_TRUE(user->frameBase()->makeMarker(next));
    const std::string before = markerState(*user);
    CameraXmlReader reader;
    std::istringstream in(out.str());
    EXPECT_FALSE(reader.importMarkers(in, user.get()));
    EXPECT_THAT(reader.message(), HasSubstr("cannot be added"));
    EXPECT_EQ(markerState(*user), before);
}

TEST(CameraXmlImport, ASensorTheChunkRefusesTakesBackTheSensorsAdded) {
    // As for markers: a sensor key the chunk's counter has not reached refuses the second of the
    // file's sensors; the first, already added, goes again.
    const auto chunk = testing::makeExchangeChunk();
    const std::string file = exportedCameras(*chunk);
    const auto user = unalignedCopy(*chunk);
    const auto probe = user->addSensor();
    const EntityKey next = EntityKey(std::uint64_t(probe->key) + 2);
    user->removeSensor(probe->key);
    ASSERT_TRUE(user->frameBase()->makeSensor(next));
    const std::string before = fingerprint(*user);
    const KeySet sensorsBefore = user->sensorKeys();
    CameraXmlReader reader;
    std::istringstream in(file);
    EXPECT_FALSE(reader.importCameras(in, user.get()));
    EXPECT_THAT(reader.message(), HasSubstr("cannot be added"));
    EXPECT_EQ(user->sensorKeys(), sensorsBefore);
    EXPECT_EQ(fingerprint(*user), before);
}

TEST(CameraXmlImport, ImportingAFileTwiceLeavesOneSetOfItsScalebars) {
    const auto chunk = testing::makeExchangeChunk();
    std::ostringstream out;
    CameraXmlWriter writer;
    ASSERT_TRUE(writer.exportMarkers(out, chunk.get()));
    auto user = unalignedCopy(*chunk);
    user->removeScalebars(user->scalebarKeys());
    // A camera scale bar of the user's own, between cameras the file's bars do not join.
    const auto own = user->addCameraScalebar(user->cameraAt(1), user->cameraAt(3));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CameraXmlReader reader;
        std::istringstream in(out.str());
        ASSERT_TRUE(reader.importMarkers(in, user.get())) << reader.message();
        // The file's marker bar, its camera bar (cameras 0 and 2) and the user's own.
        ASSERT_EQ(user->scalebarCount(), 3U);
        EXPECT_EQ(user->scalebarByKey(own->key), own);
        int between0And2 = 0;
        for (const auto& bar : user->scalebars()) {
            const auto a = bar->point0Camera();
            const auto b = bar->point1Camera();
            if (a && b && a->key == user->cameraAt(0)->key && b->key == user->cameraAt(2)->key) {
                ++between0And2;
                EXPECT_EQ(bar->reference(), chunk->scalebarAt(1)->reference());
            }
        }
        EXPECT_EQ(between0And2, 1);
        ASSERT_EQ(user->markerCount(), chunk->markerCount());
        for (std::size_t i = 0; i < chunk->markerCount(); ++i) {
            EXPECT_EQ(user->markerAt(i)->label(), chunk->markerAt(i)->label());
        }
    }
}

TEST(CameraXmlImport, AMarkerFileWithoutMarkersChangesNothing) {
    const auto chunk = testing::makeExchangeChunk();
    const std::string before = fingerprint(*chunk);
    CameraXmlReader reader;
    std::istringstream in("<document version=\"1.2.0\"><chunk><cameras/></chunk></document>");
    EXPECT_FALSE(reader.importMarkers(in, chunk.get()));
    EXPECT_THAT(reader.message(), HasSubstr("no markers"));
    EXPECT_EQ(fingerprint(*chunk), before);
}

// A marker of the old layout whose projection names a frame index.
std::string oldMarkerFile(const std::string& frame) {
    return "<document version=\"1.0.0\"><chunk><cameras><camera id=\"0\" label=\"IMG_0000.JPG\">"
           "<resolution width=\"4000\" height=\"3000\"/></camera></cameras><markers>"
           "<marker id=\"0\" label=\"m\"><location camera_id=\"0\" frame=\"" +
           frame + "\" x=\"1\" y=\"2\"/></marker></markers></chunk></document>";
}

TEST(CameraXmlImport, AFrameNumberNeverAddsFramesBeyondTheChunks) {
    auto user = Chunk::create();
    user->addFrame();
    user->addFrame();
    const auto sensor = user->addSensor();
    sensor->setSize(4000, 3000, 0);
    const auto camera = user->addCamera();
    camera->setLabel("IMG_0000.JPG");
    camera->setSensor(sensor);
    struct Case {
        const char* frame;
        std::size_t projectionsOnFrame1;
    };
    // Just inside (the last frame of the chunk) and outside (one past it, and far past it).
    const Case cases[] = {{"1", 1}, {"2", 0}, {"4000000000", 0}, {"-1", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        CameraXmlReader reader;
        std::istringstream in(oldMarkerFile(c.frame));
        ASSERT_TRUE(reader.importMarkers(in, user.get())) << reader.message();
        EXPECT_EQ(user->frameCount(), 2U);
        const auto marker = user->frameAt(1)->markerByKey(user->markerAt(0)->key);
        EXPECT_EQ(marker->projectionMap().size(), c.projectionsOnFrame1);
    }
}

TEST(CameraXmlImport, AHugeFrameNumberNeedsNoMemory) {
    // In a child whose address space leaves 64 MiB: frames of a few kilobytes each, four
    // billion of them, would not fit.
    auto child = [] {
        auto user = Chunk::create();
        user->addFrame();
        const auto sensor = user->addSensor();
        sensor->setSize(4000, 3000, 0);
        const auto camera = user->addCamera();
        camera->setLabel("IMG_0000.JPG");
        camera->setSensor(sensor);
        if (!testing::capAddressSpace(std::uint64_t{64} << 20)) {
            std::_Exit(3);
        }
        CameraXmlReader reader;
        std::istringstream in(oldMarkerFile("4000000000"));
        const bool imported = reader.importMarkers(in, user.get());
        std::_Exit(imported && user->frameCount() == 1 ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(CameraXmlImport, HostileFilesFailClearlyAndLeaveTheChunkAsItWas) {
    const auto chunk = testing::makeExchangeChunk();
    const std::string good = exportedCameras(*chunk);
    const std::string before = fingerprint(*chunk);
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"empty", "", "Empty"},
        {"not XML", "cameras,1,2,3\n", "XML"},
        {"truncated", good.substr(0, good.size() / 2), "XML"},
        {"other root", "<calibration/>", "root element"},
        {"collection", "<collection><document/></collection>", "collection"},
        {"newer", "<document version=\"1.3.0\"><chunk/></document>", "Software version 1.3.0"},
        {"no chunk", "<document version=\"1.2.0\"/>", "no chunk"},
        {"camera without id",
         "<document><chunk><cameras><camera label=\"IMG_0000.JPG\"/></cameras></chunk></document>",
         "no id"},
        {"sensor without id",
         "<document><chunk><sensors><sensor label=\"s\"/></sensors></chunk></document>", "no id"},
        {"unknown camera in a projection",
         "<document><chunk><markers><marker id=\"0\" label=\"m\"/></markers><frames><frame "
         "id=\"0\">"
         "<markers><marker marker_id=\"0\"><location camera_id=\"77\" x=\"1\" y=\"1\"/></marker>"
         "</markers></frame></frames></chunk></document>",
         "camera id 77"},
        {"unknown marker in a frame",
         "<document><chunk><frames><frame id=\"0\"><markers><marker marker_id=\"5\"/></markers>"
         "</frame></frames></chunk></document>",
         "marker id 5"},
        {"scale bar on unknown marker",
         "<document><chunk><scalebars><scalebar id=\"0\"><endpoint marker_id=\"1\"/>"
         "<endpoint marker_id=\"2\"/></scalebar></scalebars></chunk></document>",
         "marker id 1"},
        {"scale bar with one end of each kind",
         "<document><chunk><cameras><camera id=\"0\"/></cameras><markers><marker id=\"0\"/>"
         "</markers><scalebars><scalebar id=\"0\"><endpoint marker_id=\"0\"/>"
         "<endpoint camera_id=\"0\"/></scalebar></scalebars></chunk></document>",
         "two markers or two cameras"},
        {"old projection on an unknown camera",
         oldMarkerFile("0").replace(oldMarkerFile("0").find("camera_id=\"0\" frame"), 13,
                                    "camera_id=\"9\""),
         "camera id 9"},
        {"negative plane",
         "<document><chunk><cameras><camera id=\"0\"/></cameras><markers><marker id=\"0\"/>"
         "</markers><frames><frame id=\"0\"><markers><marker marker_id=\"0\"><location "
         "camera_id=\"0\" plane=\"-2\"/></marker></markers></frame></frames></chunk></document>",
         "plane -2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool markers : {false, true}) {
            CameraXmlReader reader;
            std::istringstream in(c.text);
            EXPECT_FALSE(markers ? reader.importMarkers(in, chunk.get())
                                 : reader.importCameras(in, chunk.get()));
            EXPECT_THAT(reader.message(), HasSubstr(c.message));
            EXPECT_EQ(fingerprint(*chunk), before);
        }
    }
}

TEST(CameraXmlImport, HugeNumbersOfFramesStayWithinTheTargetsFrames) {
    // Ten thousand frame records for a chunk of one frame: each would hold a record of every
    // camera; none beyond the target's frames is made.
    std::string text =
        "<document version=\"1.2.0\"><chunk><cameras><camera id=\"0\" "
        "label=\"IMG_0000.JPG\"><frames>";
    for (int i = 0; i < 10000; ++i) {
        text += "<frame/>";
    }
    text += "</frames></camera></cameras><markers><marker id=\"0\"/></markers><frames>";
    for (int i = 0; i < 10000; ++i) {
        text += "<frame id=\"" + std::to_string(i) + "\"/>";
    }
    text += "</frames></chunk></document>";
    auto chunk = Chunk::create();
    CameraXmlReader reader;
    std::istringstream in(text);
    ASSERT_TRUE(reader.readRoot(in, chunk.get())) << reader.message();
    EXPECT_EQ(chunk->frameCount(), 1U);
}

// --- Exports ---

TEST(CameraXmlExport, RefusesChunksWithoutItsItemsAndWritesNothing) {
    auto chunk = Chunk::create();
    CameraXmlWriter writer;
    std::ostringstream out;
    EXPECT_FALSE(writer.exportCameras(out, chunk.get()));
    EXPECT_FALSE(writer.exportMarkers(out, chunk.get()));
    EXPECT_FALSE(writer.exportCameras(out, nullptr));
    EXPECT_EQ(out.str(), "");
    const auto full = testing::makeExchangeChunk();
    const std::string text = exportedCameras(*full);
    for (const char* absent : {"<markers", "<scalebars", "<frames"}) {
        EXPECT_THAT(text, ::testing::Not(HasSubstr(absent)));
    }
}

// A stream buffer that takes `room` bytes and then refuses.
class FullDisk : public std::streambuf {
  public:
    explicit FullDisk(std::size_t room) : room_(room) {}

  protected:
    int_type overflow(int_type c) override {
        if (room_ == 0) {
            return traits_type::eof();
        }
        --room_;
        return c;
    }

  private:
    std::size_t room_;
};

TEST(CameraXmlExport, ReportsAStreamThatFailsWhileWriting) {
    const auto chunk = testing::makeExchangeChunk();
    FullDisk disk(100);
    std::ostream out(&disk);
    CameraXmlWriter writer;
    EXPECT_FALSE(writer.exportCameras(out, chunk.get()));
    FullDisk roomy(100000000);
    std::ostream all(&roomy);
    EXPECT_TRUE(writer.exportCameras(all, chunk.get()));
}

TEST(CameraXmlExport, FilesAreReplacedWholeOrNotAtAll) {
    const auto chunk = testing::makeExchangeChunk();
    ScratchDirectory dir;
    const std::string path = dir / "cameras.xml";
    CameraXmlWriter writer;
    ASSERT_TRUE(writer.exportCameras(path, chunk.get()));
    CameraXmlReader reader;
    auto user = unalignedCopy(*chunk);
    ASSERT_TRUE(reader.importCameras(path, user.get())) << reader.message();
    EXPECT_TRUE(user->cameraAt(0)->hasTransform(0));
    // A folder that does not exist: false, and nothing left behind.
    EXPECT_FALSE(writer.exportMarkers(dir / "missing/markers.xml", chunk.get()));
    // The earlier file stays when a marker export of an empty chunk is refused.
    const std::string earlier = slurp(path);
    EXPECT_FALSE(writer.exportMarkers(path, Chunk::create().get()));
    EXPECT_EQ(slurp(path), earlier);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
    }
    EXPECT_EQ(files, 1U);
}

}  // namespace camera_xml_test
}  // namespace orb
