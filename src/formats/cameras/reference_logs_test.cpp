#include "formats/cameras/reference_logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "crs/coordinate_system.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "formats/cameras/reference_csv.h"
#include "formats/cameras/testing/proj_tools.h"
#include "formats/cameras/testing/reference_numbers.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/text_form.h"

namespace orb {
namespace reference_logs_test {

using ::testing::HasSubstr;

std::shared_ptr<Chunk> chunkWith(const std::vector<std::string>& paths, const char* crs) {
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    for (const auto& path : paths) {
        const auto camera = chunk->addCamera();
        const auto photo = Photo::create();
        photo->setPath(path);
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
    }
    chunk->setCrs(CoordinateSystem(crs));
    return chunk;
}

void setLocation(CameraBase& camera, const vector3<double>& location) {
    CameraReference r;
    r.location = location;
    r.hasLocation = true;
    camera.setReference(r);
}

std::string telOf(const Chunk& chunk) {
    std::ostringstream out;
    EXPECT_TRUE(exportReferenceTel(out, &chunk));
    return out.str();
}

TEST(TelFile, WritesWhatItsHeaderSays) {
    auto chunk =
        chunkWith({"C:\\flight\\IMG_0001.JPG", "/d/DSC.0002.JPG", "/d/none.jpg"}, "EPSG::4326");
    setLocation(*chunk->cameraAt(0), {37.1234567, 55.7654321, 146.52});
    setLocation(*chunk->cameraAt(1), {0.1, -0.2, 1e-7});
    auto meta = std::make_shared<MetaData>();
    meta->setValue("Exif/DateTime", "2026:12:18 10:00:00");
    chunk->frameAt(0)->cameraAt(0)->photo(0)->setMeta(meta);
    const std::string text = telOf(*chunk);
    // Every digit the value needs: 37.1234567 no longer becomes 37.1235.
    EXPECT_EQ(text,
              "version=1\n#longitude and latitude - in degrees\n"
              "#name\tutc\tlongitude\tlatitude\theight\n"
              "IMG_0001\t2026:12:18 10:00:00\t37.1234567\t55.7654321\t146.52\n"
              "DSC\t\t0.1\t-0.2\t1e-07\n");
}

TEST(TelFile, CarriesProjectedLocationsIntoLongitudeAndLatitude) {
    // On UTM zone 33 north, easting 500000 lies on the central meridian 15 E, northing 0 on
    // the equator.
    auto chunk = chunkWith({"/d/a.jpg"}, "EPSG::32633");
    setLocation(*chunk->cameraAt(0), {500000, 0, 12.5});
    std::istringstream in(telOf(*chunk));
    std::string line;
    for (int i = 0; i < 4; ++i) {
        std::getline(in, line);
    }
    std::istringstream fields(line.substr(line.find('\t', line.find('\t') + 1) + 1));
    double lon = 0, lat = 0, height = 0;
    fields >> lon >> lat >> height;
    EXPECT_NEAR(lon, 15, 1e-9);
    EXPECT_NEAR(lat, 0, 1e-9);
    EXPECT_NEAR(height, 12.5, 1e-6);
}

TEST(TelFile, ProjectedLocationsAgreeWithProj) {
    if (!testing::cs2csAvailable()) {
        GTEST_SKIP() << "cs2cs is missing (apt-get install proj-bin)";
    }
    auto chunk = chunkWith({"/d/a.jpg"}, "EPSG::32633");
    setLocation(*chunk->cameraAt(0), {512345.6, 5123456.7, 300});
    std::istringstream in(telOf(*chunk));
    std::string line;
    for (int i = 0; i < 4; ++i) {
        std::getline(in, line);
    }
    std::istringstream fields(line.substr(line.find('\t', line.find('\t') + 1) + 1));
    double lon = 0, lat = 0;
    fields >> lon >> lat;
    const auto expected =
        testing::cs2cs("+proj=utm +zone=33 +datum=WGS84 +no_defs",
                       "+proj=longlat +datum=WGS84 +no_defs", {512345.6, 5123456.7, 300});
    EXPECT_NEAR(lon, expected[0], 1e-9);
    EXPECT_NEAR(lat, expected[1], 1e-9);
}

TEST(TelFile, RefusesLocalChunksAndFailedStreams) {
    auto chunk = chunkWith({"/d/a.jpg"}, "LOCAL");
    setLocation(*chunk->cameraAt(0), {1, 2, 3});
    std::ostringstream out;
    EXPECT_FALSE(exportReferenceTel(out, chunk.get()));
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(exportReferenceTel(out, nullptr));
    chunk->setCrs(CoordinateSystem("EPSG::4326"));
    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(exportReferenceTel(failed, chunk.get()));
    ScratchDirectory dir;
    EXPECT_FALSE(exportReferenceTel(dir / "missing/a.tel", chunk.get()));
    ASSERT_TRUE(exportReferenceTel(dir / "a.tel", chunk.get()));
    EXPECT_THAT(slurp(dir / "a.tel"), HasSubstr("a\t\t1\t2\t3\n"));
}

TEST(TelFile, ImportMatchesPhotoNamesAndTurnsTheChunkGeographic) {
    auto source = chunkWith({"/x/IMG_0001.JPG", "/x/IMG_0002.JPG"}, "EPSG::4326");
    setLocation(*source->cameraAt(0), {7.123456789012345, 45.987654321098765, 312.25});
    setLocation(*source->cameraAt(1), {7.5, 46, 300});
    auto target = chunkWith({"/y/img_0001.jpg", "/y/IMG_0002.tif", "/y/other.jpg"}, "LOCAL");
    std::istringstream in(telOf(*source));
    ASSERT_TRUE(importReferenceTel(in, target.get()));
    EXPECT_EQ(target->cameraAt(0)->reference().location, source->cameraAt(0)->reference().location);
    EXPECT_EQ(target->cameraAt(1)->reference().location.z, 300);
    EXPECT_FALSE(target->cameraAt(2)->reference().hasLocation);
    EXPECT_TRUE(target->frameBase()->crs().isGeographic());
}

TEST(TelFile, ImportReadsRotationsOfEightColumns) {
    auto chunk = chunkWith({"/d/a.jpg", "/d/b.jpg"}, "LOCAL");
    std::istringstream in(
        "a\tt\t1\t2\t3\t10\t20\t30\n"  // the first line is skipped
        "a\tt\t1\t2\t3\t10\t20\t30\nb\tt\t4\t5\t6\n");
    ASSERT_TRUE(importReferenceTel(in, chunk.get()));
    const CameraReference a = chunk->cameraAt(0)->reference();
    EXPECT_TRUE(a.hasRotation);
    EXPECT_EQ(a.rotation, (vector3<double>{30, 10, 20}));  // yaw 7, pitch 5, roll 6
    EXPECT_FALSE(chunk->cameraAt(1)->reference().hasRotation);
}

TEST(TelFile, AFileThatCannotBeReadChangesNothing) {
    auto chunk = chunkWith({"/d/a.jpg"}, "LOCAL");
    // A file that cannot be read says why: the reason is thrown for the caller's one message.
    EXPECT_THROW((void)importReferenceTel(std::string("/nonexistent/a.tel"), chunk.get()),
                 std::runtime_error);
    EXPECT_TRUE(chunk->frameBase()->crs().isLocal());
}

std::string bramorLine(const char* enabled, const char* accuracy, const char* yaw, int fields) {
    std::string line =
        std::string(enabled) + " x 14.5 46.25 300 " + accuracy + " a b " + yaw + " 2 3 c";
    if (fields >= 13) {
        line += " 333";
    }
    return line;
}

TEST(BramorLog, ReadsLinesOfTwelveOrMoreFieldsInCameraOrder) {
    // In WGS 84, so that the camera the log leaves out keeps its numbers as they are.
    auto chunk = chunkWith({"/d/a.jpg", "/d/b.jpg", "/d/c.jpg", "/d/d.jpg"}, "EPSG::4326");
    CameraReference kept;
    kept.location = {9, 9, 9};
    kept.hasLocation = true;
    chunk->cameraAt(3)->setReference(kept);
    std::istringstream in("# comment\n\n" + bramorLine("1", "0.5", "45", 12) + "\r\n" +
                          "1 x 14.5 46.25 300 0.5 a b 45 2 3\n" +  // eleven fields: ignored
                          bramorLine("0", "1/4", "90", 13) + "\n" +
                          "1   x  14.5 46.25 300 0.5 a b 45 2   3 c\n");
    ASSERT_TRUE(importReferenceBramor(in, chunk.get()));
    const CameraReference a = chunk->cameraAt(0)->reference();
    EXPECT_EQ(a.location, (vector3<double>{14.5, 46.25, 300}));
    EXPECT_EQ(a.rotation, (vector3<double>{45, 2, 3}));
    EXPECT_TRUE(a.hasAccuracy);
    const CameraReference b = chunk->cameraAt(1)->reference();
    EXPECT_EQ(b.location.z, 333);  // thirteen fields: z from field 12
    EXPECT_EQ(b.accuracy.x, 0.25);
    EXPECT_FALSE(b.enabled);
    EXPECT_FALSE(chunk->cameraAt(1)->enabled());
    EXPECT_TRUE(chunk->cameraAt(2)->reference().hasLocation);  // runs of spaces split as one
    EXPECT_EQ(chunk->cameraAt(3)->reference(), kept);          // fewer lines than cameras
    EXPECT_TRUE(chunk->frameBase()->crs().isGeographic());
}

TEST(BramorLog, AnAccuracyColumnEqualToTheYawEverywhereIsNoAccuracy) {
    for (const bool oneDiffers : {false, true}) {
        auto chunk = chunkWith({"/d/a.jpg", "/d/b.jpg"}, "LOCAL");
        std::istringstream in(bramorLine("1", "45", "45", 12) + "\n" +
                              bramorLine("1", oneDiffers ? "44" : "45", "45", 12) + "\n");
        ASSERT_TRUE(importReferenceBramor(in, chunk.get()));
        EXPECT_EQ(chunk->cameraAt(0)->reference().hasAccuracy, oneDiffers);
    }
}

TEST(BramorLog, ALogWithoutUsableLinesChangesNothing) {
    // The last holds a line of 11 fields, one short of a usable line.
    const std::string eleven = "1 x 14.5 46.25 300 0.5 a b 45 2 3\n";
    for (const std::string& text : {std::string(""), std::string("# only\n1 2 3\n"), eleven}) {
        for (const bool cameras : {true, false}) {
            auto chunk = chunkWith(
                cameras ? std::vector<std::string>{"/d/a.jpg"} : std::vector<std::string>{},
                "LOCAL");
            std::istringstream in(text);
            EXPECT_FALSE(importReferenceBramor(in, chunk.get()));
            EXPECT_TRUE(!cameras || !chunk->cameraAt(0)->reference().hasLocation);
            EXPECT_TRUE(chunk->frameBase()->crs().isLocal());
        }
    }
}

// A field is a number only when it reads whole as one (testing/reference_numbers.h). A line whose
// location holds one that is no number is no record: the next line goes to the first camera, and
// the second keeps its reference. An angle or the accuracy that is no number leaves the first
// camera's rotation or accuracy unset, its location standing, and the second camera takes the
// next line. Either way the import counts the field.
TEST(BramorLog, AFieldIsANumberOnlyWhenItReadsWholeAsOne) {
    struct Field {
        const char* name;
        std::size_t index;
        int group;  // 0 location, 1 accuracy, 2 rotation
    };
    const Field kFields[] = {{"longitude", 2, 0},
                             {"latitude", 3, 0},
                             {"altitude of 12 fields", 4, 0},
                             {"accuracy", 5, 1},
                             {"yaw", 8, 2},
                             {"pitch", 9, 2},
                             {"roll", 10, 2},
                             {"altitude of 13 fields", 12, 0}};
    const std::vector<std::string> bad{"0", "x",  "14.5", "46.25", "300", "0.25", "a",
                                       "b", "30", "1",    "2",     "c",   "333"};
    const std::string valid = "1 x 15.5 47.25 400 0.5 a b 45 2 3 c\n";
    CameraReference kept;
    kept.location = {9, 9, 9};
    kept.hasLocation = true;
    for (const Field& field : kFields) {
        for (const auto& number : testing::referenceNumberTexts()) {
            SCOPED_TRACE(std::string(field.name) + " " + number.text);
            auto chunk = chunkWith({"/d/a.jpg", "/d/b.jpg"}, "EPSG::4326");  // kept as it is
            chunk->cameraAt(1)->setReference(kept);
            // Twelve fields unless the altitude is field 12.
            std::vector<std::string> fields(bad.begin(), bad.end() - (field.index == 12 ? 0 : 1));
            std::istringstream in(testing::referenceLine(fields, field.index, number.text, ' ') +
                                  "\n" + valid);
            UnreadableNumbers unreadable;
            ASSERT_TRUE(importReferenceBramor(in, chunk.get(), unreadable));
            const CameraReference first = chunk->cameraAt(0)->reference();
            const CameraReference second = chunk->cameraAt(1)->reference();
            EXPECT_EQ(unreadable.fields, number.number ? 0U : 1U);
            if (number.number || field.group != 0) {
                EXPECT_FALSE(first.enabled);
                EXPECT_EQ(first.location.x,
                          field.index == 2 && number.number ? number.value : 14.5);
                EXPECT_EQ(first.hasAccuracy, number.number || field.group != 1);
                EXPECT_EQ(first.hasRotation, number.number || field.group != 2);
                EXPECT_EQ(second.location, (vector3<double>{15.5, 47.25, 400}));
                EXPECT_EQ(unreadable.rows, 0U);
                continue;
            }
            EXPECT_EQ(unreadable.rows, 1U);
            EXPECT_EQ(unreadable.firstLine, 1);
            EXPECT_EQ(unreadable.firstText, number.text);
            EXPECT_EQ(first.location, (vector3<double>{15.5, 47.25, 400}));
            EXPECT_EQ(first.rotation, (vector3<double>{45, 2, 3}));
            EXPECT_TRUE(first.hasAccuracy);
            EXPECT_EQ(first.accuracy, (vector3<double>{0.5, 0.5, 0.5}));
            EXPECT_TRUE(first.enabled);
            EXPECT_EQ(second, kept);
        }
    }
}

TEST(MavinciLog, MatchesPhotoNamesWithSingleSpaceColumns) {
    auto chunk = chunkWith({"/d/P1.JPG", "/d/P2.JPG", "/d/P3.JPG"}, "LOCAL");
    const std::string tail = " 7 8 9 350.5 11\n";  // columns 10 to 14
    std::istringstream in("1 t P1.JPG u 14.5 46.25 v 30 2 3" + tail +
                          "0 t P2.JPG u 14.5 46.25 v 30 2 3" + tail +
                          "1 t P3.JPG u  14.5 46.25 v 30 2 3" + tail);  // shifted by one
    ASSERT_TRUE(importReferenceMavinci(in, chunk.get()));
    const CameraReference a = chunk->cameraAt(0)->reference();
    EXPECT_EQ(a.location, (vector3<double>{14.5, 46.25, 350.5}));
    EXPECT_EQ(a.rotation, (vector3<double>{30, 2, 3}));
    EXPECT_FALSE(chunk->cameraAt(1)->reference().enabled);
    EXPECT_TRUE(chunk->cameraAt(1)->enabled());                 // the camera's own flag stays
    EXPECT_FALSE(chunk->cameraAt(2)->reference().hasLocation);  // x empty after the shift
    EXPECT_TRUE(chunk->frameBase()->crs().isGeographic());
}

// A log that reads answers true whether or not a camera took one of its lines; a chunk without
// cameras turns WGS 84 (it waits there for the log's photos), while one whose cameras the log
// does not name is left as it was, system included: its local numbers are no longitudes.
TEST(FlightLogs, AReadLogTurnsTheChunkGeographicWhetherOrNotACameraTookALine) {
    const std::string mavinci = "1 t P1.JPG u 14.5 46.25 v 30 2 3 7 8 9 350.5 11\n";
    struct Case {
        const char* name;
        std::string text;
        bool (*import)(std::istream&, Chunk*);
    };
    const Case kCases[] = {
        {"TEL", "version=1\nzzz\tt\t1\t2\t3\n", &importReferenceTel},
        {"MAVinci", mavinci, &importReferenceMavinci},
        // Exactly twelve fields: the shortest usable line.
        {"Bramor", bramorLine("1", "0.5", "45", 12) + "\n", &importReferenceBramor},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto empty = chunkWith({}, "LOCAL");
        std::istringstream in(c.text);
        EXPECT_TRUE(c.import(in, empty.get()));
        EXPECT_EQ(empty->frameBase()->crs(), CoordinateSystem("EPSG::4326"));
        EXPECT_EQ(empty->cameraCount(), 0u);
    }
    // Cameras whose photos no line names keep their references, in the system they are in.
    for (const Case& c : {kCases[0], kCases[1]}) {
        SCOPED_TRACE(c.name);
        auto other = chunkWith({"/d/Q.JPG"}, "LOCAL");
        setLocation(*other->cameraAt(0), {1, 2, 3});
        std::istringstream in(c.text);
        EXPECT_TRUE(c.import(in, other.get()));
        EXPECT_TRUE(other->frameBase()->crs().isLocal());
        EXPECT_EQ(other->cameraAt(0)->reference().location, (vector3<double>{1, 2, 3}));
    }
}

// Lines of each log for the camera of the photo P<i + 1> at `p` (the Bramor log's by order).
std::string shortest(double v) {
    return toStringRoundTrip(v, 1);
}
std::string telLine(int i, const vector3<double>& p) {
    return "P" + std::to_string(i + 1) + "\tt\t" + shortest(p.x) + "\t" + shortest(p.y) + "\t" +
           shortest(p.z) + "\n";
}
std::string mavinciLine(int i, const vector3<double>& p) {
    return "1 t P" + std::to_string(i + 1) + ".JPG u " + shortest(p.x) + " " + shortest(p.y) +
           " v 30 2 3 7 8 9 " + shortest(p.z) + " 11\n";
}
std::string bramorLineAt(int, const vector3<double>& p) {
    return "1 x " + shortest(p.x) + " " + shortest(p.y) + " " + shortest(p.z) +
           " 0.5 a b 45 2 3 c\n";
}

// A log read into a chunk in UTM 33: the cameras it locates take its longitudes and latitudes,
// and every other camera and marker keeps its position, converted into WGS 84 as PROJ's cs2cs
// converts it; one that locates nothing leaves the chunk in UTM as it was. A local chunk whose
// other camera has a position cannot take the log: refused, nothing changed.
TEST(FlightLogs, ALogInWgs84ConvertsWhatItLeavesOutOfTheChunksSystem) {
    if (!testing::cs2csAvailable()) {
        GTEST_SKIP() << "cs2cs is missing (apt-get install proj-bin)";
    }
    const std::string utm = "+proj=utm +zone=33 +datum=WGS84 +no_defs";
    const std::string lonLat = "+proj=longlat +datum=WGS84 +no_defs";
    const vector3<double> before[] = {{512345.6, 5123456.7, 300}, {513000.25, 5124000.5, 310}};
    const vector3<double> markerBefore{512500, 5123500, 280.5};
    const vector3<double> logged[] = {{15.25, 46.5, 400}, {15.5, 46.75, 410}};
    using Import = bool (*)(std::istream&, Chunk*);
    struct Format {
        const char* name;
        Import import;
        const char* header;
        std::string (*line)(int i, const vector3<double>& p);
        bool byOrder;  // lines go to the cameras in order, not by name
    };
    const Format kFormats[] = {{"TEL", &importReferenceTel, "version=1\n", &telLine, false},
                               {"MAVinci", &importReferenceMavinci, "", &mavinciLine, false},
                               {"Bramor", &importReferenceBramor, "", &bramorLineAt, true}};
    struct Case {
        const char* name;
        int located;  // the log's lines name P1 up to this one
    };
    for (const Format& format : kFormats) {
        for (const Case c : {Case{"none", 0}, Case{"the first", 1}, Case{"both", 2}}) {
            if (c.located == 0 && format.byOrder) {
                continue;  // a Bramor line always goes to the first camera
            }
            SCOPED_TRACE(std::string(format.name) + ", locating " + c.name);
            auto chunk = chunkWith({"/d/P1.JPG", "/d/P2.JPG"}, "EPSG::32633");
            for (int i = 0; i < 2; ++i) {
                setLocation(*chunk->cameraAt(i), before[i]);
            }
            const auto marker = chunk->addMarker();
            marker->setLabel("GCP");
            MarkerReference mr;
            mr.location = markerBefore;
            mr.hasLocation = true;
            marker->setReference(mr);
            // Names of no camera, so that a log that locates nothing still has a record.
            std::string text = format.header;
            for (int i = 0; i < 2; ++i) {
                text += format.line(i < c.located ? i : i + 10, logged[i]);
            }
            if (format.byOrder) {
                text = format.header;
                for (int i = 0; i < c.located; ++i) {
                    text += format.line(i, logged[i]);
                }
            }
            std::istringstream in(text);
            ASSERT_TRUE(format.import(in, chunk.get())) << text;
            if (c.located == 0) {
                EXPECT_EQ(chunk->frameBase()->crs(), CoordinateSystem("EPSG::32633"));
                EXPECT_EQ(chunk->cameraAt(0)->reference().location, before[0]);
                EXPECT_EQ(chunk->cameraAt(1)->reference().location, before[1]);
                EXPECT_EQ(marker->reference().location, markerBefore);
                continue;
            }
            EXPECT_EQ(chunk->frameBase()->crs(), CoordinateSystem("EPSG::4326"));
            for (int i = 0; i < 2; ++i) {
                SCOPED_TRACE("P" + std::to_string(i + 1));
                const vector3<double> now = chunk->cameraAt(i)->reference().location;
                if (i < c.located) {
                    EXPECT_EQ(now, logged[i]);
                    continue;
                }
                const auto expected =
                    testing::cs2cs(utm, lonLat, {before[i].x, before[i].y, before[i].z});
                EXPECT_NEAR(now.x, expected[0], 1e-9);
                EXPECT_NEAR(now.y, expected[1], 1e-9);
                EXPECT_NEAR(now.z, expected[2], 1e-6);
            }
            const auto expected =
                testing::cs2cs(utm, lonLat, {markerBefore.x, markerBefore.y, markerBefore.z});
            EXPECT_NEAR(marker->reference().location.x, expected[0], 1e-9);
            EXPECT_NEAR(marker->reference().location.y, expected[1], 1e-9);
            EXPECT_NEAR(marker->reference().location.z, expected[2], 1e-6);
        }
        SCOPED_TRACE(std::string(format.name) + ", into a local chunk");
        auto local = chunkWith({"/d/P1.JPG", "/d/P2.JPG"}, "LOCAL");
        local->cameraAt(1)->setLabel("P2");
        setLocation(*local->cameraAt(1), {1, 2, 3});
        std::istringstream in(std::string(format.header) + format.line(0, logged[0]));
        testing::LogCapture log;
        EXPECT_FALSE(format.import(in, local.get()));
        EXPECT_THAT(log.all(), HasSubstr("the reference of camera \"P2\" can't be converted from"));
        EXPECT_TRUE(local->frameBase()->crs().isLocal());
        EXPECT_FALSE(local->cameraAt(0)->reference().hasLocation);
        EXPECT_EQ(local->cameraAt(1)->reference().location, (vector3<double>{1, 2, 3}));
    }
}

// A TEL or MAVinci row whose location holds a field that is no number, read whole
// (testing/reference_numbers.h), is no record: its camera keeps its reference. One whose angle is
// no number keeps its location and leaves its rotation unset. The valid row beside it reads, and
// the import counts the field.
TEST(FlightLogs, AFieldIsANumberOnlyWhenItReadsWholeAsOne) {
    struct Field {
        const char* name;
        std::size_t index;
        bool location;
    };
    using Import = bool (*)(std::istream&, Chunk*, UnreadableNumbers&);
    struct Format {
        const char* name;
        Import import;
        const char* header;
        char delimiter;
        std::vector<std::string> row;  // a whole row naming the photo P1.JPG
        std::vector<Field> fields;
        std::string valid;  // a row naming P2.JPG: 15.5, 47.25, 400, yaw 45, pitch 2, roll 3
    };
    const Format kFormats[] = {
        {"TEL",
         &importReferenceTel,
         "version=1\n",
         '\t',
         {"P1", "t", "14.5", "46.25", "300", "10", "20", "30"},
         {{"longitude", 2, true},
          {"latitude", 3, true},
          {"height", 4, true},
          {"pitch", 5, false},
          {"roll", 6, false},
          {"yaw", 7, false}},
         "P2\tt\t15.5\t47.25\t400\t2\t3\t45\n"},
        {"MAVinci",
         &importReferenceMavinci,
         "",
         ' ',
         {"1", "t", "P1.JPG", "u", "14.5", "46.25", "v", "30", "20", "10", "7", "8", "9", "300",
          "11"},
         {{"longitude", 4, true},
          {"latitude", 5, true},
          {"yaw", 7, false},
          {"pitch", 8, false},
          {"roll", 9, false},
          {"height", 13, true}},
         "1 t P2.JPG u 15.5 47.25 v 45 2 3 7 8 9 400 11\n"},
    };
    for (const Format& format : kFormats) {
        for (const Field& field : format.fields) {
            for (const auto& number : testing::referenceNumberTexts()) {
                if (std::string(number.text).find(format.delimiter) != std::string::npos ||
                    (format.delimiter == ' ' &&
                     std::string(number.text).find(' ') != std::string::npos)) {
                    continue;  // would be two fields
                }
                SCOPED_TRACE(std::string(format.name) + ", " + field.name + " " + number.text);
                auto chunk = chunkWith({"/d/P1.JPG", "/d/P2.JPG"}, "EPSG::4326");  // as it is
                setLocation(*chunk->cameraAt(0), {1, 2, 3});
                const CameraReference old = chunk->cameraAt(0)->reference();
                std::istringstream in(
                    format.header +
                    testing::referenceLine(format.row, field.index, number.text, format.delimiter) +
                    "\n" + format.valid);
                UnreadableNumbers unreadable;
                ASSERT_TRUE(format.import(in, chunk.get(), unreadable));
                const CameraReference p1 = chunk->cameraAt(0)->reference();
                EXPECT_EQ(unreadable.fields, number.number ? 0U : 1U);
                EXPECT_EQ(unreadable.rows, !number.number && field.location ? 1U : 0U);
                if (!number.number && field.location) {
                    EXPECT_EQ(p1, old);
                } else {
                    EXPECT_TRUE(p1.hasLocation);
                    EXPECT_EQ(p1.location.z, field.name == std::string("height") && number.number
                                                 ? number.value
                                                 : 300);
                    EXPECT_EQ(p1.hasRotation, number.number);
                }
                const CameraReference valid = chunk->cameraAt(1)->reference();
                EXPECT_EQ(valid.location, (vector3<double>{15.5, 47.25, 400}));
                EXPECT_EQ(valid.rotation, (vector3<double>{45, 2, 3}));
            }
        }
    }
}

// The record with each number of its location, 14.5, 46.25 and 300, replaced by `by`.
std::string replaceNumbers(std::string record, const std::string& by) {
    for (const std::string number : {"14.5", "46.25", "300"}) {
        const std::size_t at = record.find(number);
        if (at != std::string::npos) {
            record.replace(at, number.size(), by);
        }
    }
    return record;
}

// A log from which no record is read (a line with a location of three finite numbers) is no
// flight log, whatever its name says: empty, cut before its first record, text or bytes of
// another kind, coordinates that are not numbers. Read from its path, as the reference pane and
// loadReference read it, it is refused with the reason, and the chunk keeps its local system and
// its cameras their references; the same log with one whole record reads.
TEST(FlightLogs, ALogWithoutARecordIsRefusedAndChangesNothing) {
    using Import = bool (*)(const std::string&, Chunk*);
    struct Format {
        const char* name;
        Import import;
        std::string record;  // one whole record naming the photo P1.JPG
    };
    const Format formats[] = {
        {"tel", &importReferenceTel, "version=1\nP1\tt\t14.5\t46.25\t300\n"},
        {"mavinci", &importReferenceMavinci, "1 t P1.JPG u 14.5 46.25 v 30 2 3 7 8 9 300 11\n"},
        {"bramor", &importReferenceBramor, "1 x 14.5 46.25 300 0.5 a b 45 2 3 c\n"},
    };
    // Each log, given the format's whole record.
    struct Log {
        const char* name;
        std::string (*text)(const std::string& record);
    };
    const Log logs[] = {
        {"empty", [](const std::string&) { return std::string(); }},
        {"comments and blank lines", [](const std::string&) { return std::string("# a\n\n#b\n"); }},
        {"prose",
         [](const std::string&) {
             return std::string(
                 "lorem ipsum dolor sit amet consectetur adipiscing elit sed do "
                 "eiusmod tempor incididunt\nut labore et dolore magna aliqua\n");
         }},
        {"bytes",
         [](const std::string&) {
             return std::string("\x00\x01\x02 \x7f\x80\x81 \xfe\xff\n\x03\x04", 13);
         }},
        {"cut in its first record",
         [](const std::string& record) { return record.substr(0, record.size() * 2 / 3); }},
        {"nan", [](const std::string& record) { return replaceNumbers(record, "nan"); }},
        {"0/0", [](const std::string& record) { return replaceNumbers(record, "0/0"); }},
        {"1/0", [](const std::string& record) { return replaceNumbers(record, "1/0"); }},
        {"invalid UTF-8",
         [](const std::string& record) {
             return replaceNumbers(record, "\xff\xfe\xc3\x28") + "\xa0\xa1 \xe2\x28\xa1\n";
         }},
    };
    ScratchDirectory dir;
    for (const Format& format : formats) {
        for (const Log& log : logs) {
            SCOPED_TRACE(std::string(format.name) + ", " + log.name);
            const std::string path = dir.write("flight.log", log.text(format.record));
            auto chunk = chunkWith({"/d/P1.JPG"}, "LOCAL");
            setLocation(*chunk->cameraAt(0), {1, 2, 3});
            std::string why;
            try {
                EXPECT_FALSE(format.import(path, chunk.get()));
            } catch (const std::runtime_error& e) {
                why = e.what();
            }
            EXPECT_FALSE(why.empty());
            EXPECT_TRUE(chunk->frameBase()->crs().isLocal());
            EXPECT_EQ(chunk->cameraAt(0)->reference().location, (vector3<double>{1, 2, 3}));
        }
        // One record reads, also after a line of another kind.
        for (const std::string& text :
             {format.record,
              "lorem ipsum dolor sit amet consectetur adipiscing elit sed do "
              "eiusmod tempor incididunt\n" +
                  format.record}) {
            SCOPED_TRACE(std::string(format.name) + ": " + text);
            const std::string path = dir.write("flight.log", text);
            auto chunk = chunkWith({"/d/P1.JPG"}, "LOCAL");
            EXPECT_TRUE(format.import(path, chunk.get()));
            EXPECT_EQ(chunk->frameBase()->crs(), CoordinateSystem("EPSG::4326"));
            EXPECT_EQ(chunk->cameraAt(0)->reference().location,
                      (vector3<double>{14.5, 46.25, 300}));
        }
    }
}

}  // namespace reference_logs_test
}  // namespace orb
