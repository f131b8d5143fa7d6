#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <tuple>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "formats/cameras/reference_csv.h"
#include "formats/cameras/reference_numbers.h"
#include "formats/cameras/testing/reference_numbers.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/random_bytes.h"

namespace orb {
namespace reference_csv_import_test {

std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    std::string line;
    while (readTextLine(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ReadTextLine, EndsLinesAtEveryKindOfLineEnd) {
    const std::vector<std::string> ab{"a", "b"};
    for (const char* text : {"a\nb", "a\rb", "a\r\nb", "a\n\rb", "a\nb\n", "a\r\nb\r\n"}) {
        EXPECT_EQ(linesOf(text), ab) << text;
    }
    // Two line ends of one kind make an empty line; CR CR is two ends.
    EXPECT_EQ(linesOf("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(linesOf("a\r\rb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(linesOf("a\n\r\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(linesOf("").empty());
}

TEST(ReadTextLines, StopsAfterTheLineOfTheLastIndex) {
    std::string five;
    std::string twenty;
    for (int i = 0; i < 20; ++i) {
        (i < 5 ? five : twenty) += "line\n";
        if (i < 5) {
            twenty += "line\n";
        }
    }
    for (const auto& [text, expected] : {std::pair{five, 5U}, std::pair{twenty, 11U}}) {
        std::istringstream in(text);
        std::vector<std::string> lines;
        EXPECT_TRUE(readTextLines(in, lines, 10));
        EXPECT_EQ(lines.size(), expected);
    }
    std::istringstream failed("x");
    failed.setstate(std::ios::failbit);
    std::vector<std::string> lines;
    EXPECT_FALSE(readTextLines(failed, lines, 10));
    EXPECT_TRUE(lines.empty());
}

TEST(ParseDmsAngle, ReadsDecimalAndSexagesimalFormsWithHemispheres) {
    struct Case {
        const char* text;
        double value;
    };
    const double dms = 45.50416666666667;
    const Case cases[] = {
        {"45:30:15", dms},
        {"45\xC2\xB0"
         "30'15",
         dms},
        {"45 30' 15", dms},
        {"45:30:15 S", -dms},
        {"W 45\xC2\xB0"
         "30'15\"",
         -dms},
        {"45:30:15N", dms},
        {"-45:30", -45.5},
        {"30' 10\xC2\xB0", 30.166666666666668},  // the order decides, not the symbols
        // Decimal values: the hemisphere letter at either end counts.
        {"45.5 S", -45.5},
        {"45.5S", -45.5},
        {"S45.5", -45.5},
        {"45.5 W", -45.5},
        {"-45.5 S", -45.5},
        {"45.5 N", 45.5},
        {"45.5 E", 45.5},
        {"-45.5", -45.5},
        {" 12.25 ", 12.25},
        // Just outside the hemisphere rule: a lower-case letter is not one, and an exponent's
        // E between digits is a number.
        {"45.5 s", 45.5},
        {"1E5", 100000},
        {"2.5e-1", 0.25},
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(parseDmsAngle(c.text), c.value) << c.text;
    }
}

// A coordinate field reads whole in each of its forms; a text that only begins with one, or
// bends a form (a fourth number, a decimal comma, a lower-case hemisphere, two letters), is no
// number, and neither is one of blanks (empty).
TEST(ReferenceFields, CoordinatesReadWholeInEveryForm) {
    struct Case {
        const char* text;
        FieldReading reading;
        double value;
    };
    const double dms = 45.50416666666667;
    const Case cases[] = {
        {"45:30:15", FieldReading::Number, dms},
        {"45\xC2\xB0"
         "30'15\"N",
         FieldReading::Number, dms},
        {"W 45\xB0"
         "30'15''",
         FieldReading::Number, -dms},
        {"45 30' 15", FieldReading::Number, dms},
        {"-45:30", FieldReading::Number, -45.5},
        {"30' 10\xC2\xB0", FieldReading::Number, 30.166666666666668},
        {" 45.5 S ", FieldReading::Number, -45.5},
        {"S45.5", FieldReading::Number, -45.5},
        {"1E5", FieldReading::Number, 100000},
        {"1/4", FieldReading::Number, 0.25},
        {"   ", FieldReading::Empty, 0},
        {"45:30:15:10", FieldReading::NotANumber, 0},
        {"45:3x", FieldReading::NotANumber, 0},
        {"45,5", FieldReading::NotANumber, 0},
        {"45,5:30", FieldReading::NotANumber, 0},
        {"45.5 s", FieldReading::NotANumber, 0},
        {"N 45:30 S", FieldReading::NotANumber, 0},
        {"45:-30", FieldReading::NotANumber, 0},
        {"1.2.3:4", FieldReading::NotANumber, 0},
        {"0x10", FieldReading::NotANumber, 0},
        {"nan", FieldReading::NotANumber, 0},
        {"NA", FieldReading::NotANumber, 0},
        {"1e999 N", FieldReading::NotANumber, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double value = -1;
        EXPECT_EQ(readAngleField(c.text, value), c.reading);
        if (c.reading == FieldReading::Number) {
            EXPECT_DOUBLE_EQ(value, c.value);
        } else {
            EXPECT_EQ(value, -1) << "untouched";
        }
    }
    // Integers (a report's image size) read whole within 32 bits.
    for (const auto& [text, reading, value] :
         {std::tuple{"6000", FieldReading::Number, 6000},
          std::tuple{" -12 ", FieldReading::Number, -12},
          std::tuple{"2147483647", FieldReading::Number, 2147483647},
          std::tuple{"2147483648", FieldReading::NotANumber, 0},
          std::tuple{"6000.5", FieldReading::NotANumber, 0},
          std::tuple{"60x0", FieldReading::NotANumber, 0},
          std::tuple{"-", FieldReading::NotANumber, 0}, std::tuple{"", FieldReading::Empty, 0}}) {
        SCOPED_TRACE(text);
        std::int32_t read = 0;
        EXPECT_EQ(readIntegerField(text, read), reading);
        EXPECT_EQ(read, value);
    }
}

TEST(ParseAngle, TakesUnsignedNumbersInTurn) {
    const std::string text = "-12.5d 30m x";
    std::size_t pos = 0;
    EXPECT_EQ(parseAngle(text, pos), 12.5);
    EXPECT_EQ(pos, 5U);
    EXPECT_EQ(parseAngle(text, pos), 30);
    EXPECT_EQ(parseAngle(text, pos), 0);
    EXPECT_EQ(pos, text.size());
    EXPECT_EQ(parseAngle(text, pos), 0);
}

// A chunk of one frame whose cameras have the given photo paths, and markers of those labels.
std::shared_ptr<Chunk> chunkWith(const std::vector<std::string>& paths,
                                 const std::vector<std::string>& markers = {}) {
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    for (const auto& path : paths) {
        const auto camera = chunk->addCamera();
        camera->setLabel(path.substr(path.rfind('/') + 1));
        const auto photo = Photo::create();
        photo->setPath(path);
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
    }
    for (const auto& label : markers) {
        chunk->addMarker()->setLabel(label);
    }
    return chunk;
}

bool import(ReferenceImportOptions& options, const std::string& text, Chunk& chunk) {
    std::istringstream in(text);
    return importReferenceCsv(options, in, &chunk);
}

TEST(ReferenceCsvImport, ReadsRealWorldLayouts) {
    struct Case {
        const char* what;
        std::string text;
        ReferenceImportOptions options;
    };
    ReferenceImportOptions tabs;
    ReferenceImportOptions commas;  // Z, Y, X, label, with an enabled column
    commas.delimiter = ",";
    commas.labelColumn = 3;
    commas.xColumn = 2;
    commas.yColumn = 1;
    commas.zColumn = 0;
    commas.hasRotation = false;
    commas.enabledColumn = 4;
    ReferenceImportOptions spaces;
    spaces.delimiter = " ";
    spaces.skipEmptyFields = true;
    spaces.skipRows = 2;
    spaces.hasRotation = false;
    spaces.hasLocationAccuracy = true;
    spaces.locationAccuracyColumns = {4, 4, 5};
    const Case cases[] = {
        {"tab separated with a comment and rotations",
         "# CoordinateSystem: GEOGCS[\"WGS 84\"]\n#Label\tX\tY\tZ\tYaw\tPitch\tRoll\n"
         "IMG_0001.JPG\t7.5\t45.25\t312.5\t10\t-2\t0.5\n",
         tabs},
        {"comma separated, reversed columns, Windows line ends and a byte order mark",
         "\xEF\xBB\xBF"
         "312.5,45.25,7.5,img_0001.jpg,1\r\n",
         commas},
        {"degrees, minutes and seconds with hemisphere letters",
         "IMG_0001.JPG\t7\xC2\xB0"
         "30'0\" E\t45\xC2\xB0"
         "15'0\" N\t312.5\t10\t-2\t0.5\n",
         tabs},
        {"runs of blanks, two header lines and an accuracy per axis group",
         "Label  X  Y  Z\nunits\n\"IMG_0001.JPG\"   7.5  45.25   312.5  0.5 2\n", spaces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chunk = chunkWith({"/data/IMG_0001.JPG"});
        ReferenceImportOptions options = c.options;
        ASSERT_TRUE(import(options, c.text, *chunk));
        const CameraReference r = chunk->cameraAt(0)->reference();
        EXPECT_TRUE(r.hasLocation);
        EXPECT_EQ(r.location, (vector3<double>{7.5, 45.25, 312.5}));
        EXPECT_EQ(r.hasRotation, options.hasRotation);
        if (r.hasRotation) {
            EXPECT_EQ(r.rotation, (vector3<double>{10, -2, 0.5}));
        }
        EXPECT_EQ(r.hasAccuracy, options.hasLocationAccuracy);
        if (r.hasAccuracy) {
            EXPECT_EQ(r.accuracy, (vector3<double>{0.5, 0.5, 2}));
        }
        EXPECT_TRUE(r.enabled);
        EXPECT_TRUE(options.unmatched.empty());
    }
}

TEST(ReferenceCsvImport, ApplyRulesJustInsideAndOutside) {
    struct Case {
        const char* what;
        std::string row;
        bool skipEmpty;
        bool applied;
        double z;
        bool altitude = true;
    };
    const Case cases[] = {
        {"all three location fields", "a.jpg,1,2,3", false, true, 3},
        {"an empty z is a position without an altitude", "a.jpg,1,2,", false, true, 0, false},
        {"so is a blank one", "a.jpg,1,2, \t,5", false, true, 0, false},
        {"a row that ends before z is dropped", "a.jpg,1,2", false, false, 0},
        {"an empty field shifts the columns", "a.jpg,,1,2,3", false, false, 0},
        {"unless empty fields are dropped", "a.jpg,,1,2,3", true, true, 3},
        {"a trailing delimiter adds an empty field", "a.jpg,1,2,3,", false, true, 3},
        {"a quoted label may hold the delimiter", "\"a,b.jpg\",1,2,3", false, true, 3},
        {"a doubled quote inside quotes is one", "\"a\"\"b.jpg\",1,2,3", false, true, 3},
        {"a comment line", "#a.jpg,1,2,3", false, false, 0},
        {"a quotient", "a.jpg,1,2,7/2", false, true, 3.5},
        {"a sign, a point and a letter may come first", "a.jpg,N 1,-.5,+3", false, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chunk = chunkWith({"/d/a.jpg", "/d/a,b.jpg", "/d/a\"b.jpg"});
        ReferenceImportOptions options;
        options.delimiter = ",";
        options.hasRotation = false;
        options.skipEmptyFields = c.skipEmpty;
        ASSERT_TRUE(import(options, c.row + "\n", *chunk));
        bool any = false;
        for (const auto& camera : chunk->cameras()) {
            const CameraReference r = camera->reference();
            if (r.hasLocation) {
                any = true;
                EXPECT_EQ(r.location.z, c.z);
                EXPECT_EQ(r.hasAltitude, c.altitude);
            }
        }
        EXPECT_EQ(any, c.applied);
    }
}

// A field is a number only when the whole field reads as one (testing/reference_numbers.h):
// a row whose location holds one that is no number is left out and its camera keeps its
// reference; a rotation or an accuracy that is no number leaves that group unset, as an empty
// field would, and the row's location and other groups stand. The valid row beside it reads
// whole, and the import counts what it could not read, naming the first field's line and text.
TEST(ReferenceCsvImport, AFieldIsANumberOnlyWhenItReadsWholeAsOne) {
    struct Field {
        const char* name;
        std::size_t index;
        int group;  // 0 location, 1 rotation, 2 location accuracy, 3 rotation accuracy
    };
    const Field kFields[] = {
        {"longitude", 1, 0},     {"latitude", 2, 0},        {"altitude", 3, 0},
        {"yaw", 4, 1},           {"pitch", 5, 1},           {"roll", 6, 1},
        {"x accuracy", 7, 2},    {"y accuracy", 8, 2},      {"z accuracy", 9, 2},
        {"yaw accuracy", 10, 3}, {"pitch accuracy", 11, 3}, {"roll accuracy", 12, 3},
    };
    const std::vector<std::string> row{"a.jpg", "14.5", "46.25", "300", "30", "20", "10",
                                       "0.5",   "0.5",  "1",     "2",   "2",  "3"};
    const std::string valid = "b.jpg\t15.5\t47.25\t400\t45\t2\t3\t0.25\t0.25\t0.75\t1\t1\t1.5\n";
    for (const Field& field : kFields) {
        for (const auto& number : testing::referenceNumberTexts()) {
            SCOPED_TRACE(std::string(field.name) + " " + number.text);
            auto chunk = chunkWith({"/d/a.jpg", "/d/b.jpg"});
            CameraReference old;
            old.location = {1, 2, 3};
            old.hasLocation = true;
            chunk->cameraAt(0)->setReference(old);
            ReferenceImportOptions options;  // tab separated: "8,5" is one field
            options.hasLocationAccuracy = true;
            options.locationAccuracyColumns = {7, 8, 9};
            options.hasRotationAccuracy = true;
            options.rotationAccuracyColumns = {10, 11, 12};
            testing::LogCapture log;
            ASSERT_TRUE(import(
                options, testing::referenceLine(row, field.index, number.text, '\t') + "\n" + valid,
                *chunk));
            const CameraReference a = chunk->cameraAt(0)->reference();
            if (number.number) {
                EXPECT_TRUE(options.unreadable.empty());
                EXPECT_EQ(log.out().find("could not be read"), std::string::npos) << log.out();
                const double values[] = {a.location.x,     a.location.y,     a.location.z,
                                         a.rotation.x,     a.rotation.y,     a.rotation.z,
                                         a.accuracy.x,     a.accuracy.y,     a.accuracy.z,
                                         a.accuracy_ypr.x, a.accuracy_ypr.y, a.accuracy_ypr.z};
                EXPECT_DOUBLE_EQ(values[field.index - 1], number.value);
            } else {
                const bool location = field.group == 0;
                EXPECT_EQ(options.unreadable.rows, location ? 1U : 0U);
                EXPECT_EQ(options.unreadable.fields, 1U);
                const std::string said = std::string(location ? "1 row and " : "") +
                                         "1 field could not be read, the first on line 1: \"" +
                                         number.text + "\" is no number";
                EXPECT_EQ(options.unreadable.message(), said);
                EXPECT_NE(log.out().find("Warning: reference import: " + said), std::string::npos)
                    << log.out();
                if (location) {
                    EXPECT_EQ(a, old);
                } else {
                    EXPECT_EQ(a.location, (vector3<double>{14.5, 46.25, 300}));
                    EXPECT_EQ(a.hasRotation, field.group != 1);
                    EXPECT_EQ(a.hasAccuracy, field.group != 2);
                    EXPECT_EQ(a.hasAccuracyYpr, field.group != 3);
                    if (field.group != 1) {
                        EXPECT_EQ(a.rotation, (vector3<double>{30, 20, 10}));
                    }
                }
            }
            const CameraReference b = chunk->cameraAt(1)->reference();
            EXPECT_EQ(b.location, (vector3<double>{15.5, 47.25, 400}));
            EXPECT_EQ(b.rotation, (vector3<double>{45, 2, 3}));
            EXPECT_EQ(b.accuracy, (vector3<double>{0.25, 0.25, 0.75}));
            EXPECT_EQ(b.accuracy_ypr, (vector3<double>{1, 1, 1.5}));
        }
    }
}

// The file: a decimal comma, a word after digits, a hexadecimal and an exponent with a
// tail are no numbers, so the row that holds them where the location goes is left out, and a row
// whose location reads keeps it beside a yaw of "nan"; the count names the first field.
TEST(ReferenceCsvImport, CountsTheRowsAndFieldsItCouldNotRead) {
    auto chunk = chunkWith({"/d/P1.JPG", "/d/P2.JPG", "/d/P3.JPG"});
    ReferenceImportOptions options;
    testing::LogCapture log;
    ASSERT_TRUE(import(options,
                       "#label\tx\ty\tz\tyaw\tpitch\troll\n"
                       "P1.JPG\t8,5\t47,5\t12abc\t0x10\t1e5x\t3\n"
                       "P2.JPG\t8.5\t47.5\t300\tnan\t1\t2\n"
                       "P3.JPG\t8.5 E\t47\xC2\xB0"
                       "30'N\t 300 \t10\t1\t2\n",
                       *chunk));
    EXPECT_FALSE(chunk->cameraAt(0)->reference().hasLocation);
    const CameraReference p2 = chunk->cameraAt(1)->reference();
    EXPECT_EQ(p2.location, (vector3<double>{8.5, 47.5, 300}));
    EXPECT_FALSE(p2.hasRotation);
    const CameraReference p3 = chunk->cameraAt(2)->reference();
    EXPECT_EQ(p3.location, (vector3<double>{8.5, 47.5, 300}));
    EXPECT_TRUE(p3.hasRotation);
    EXPECT_EQ(options.unreadable.rows, 1U);
    EXPECT_EQ(options.unreadable.fields, 6U);
    EXPECT_EQ(options.unreadable.message(),
              "1 row and 6 fields could not be read, the first on line 2: \"8,5\" is no number");
    EXPECT_EQ(options.camerasWithoutRow, std::vector<std::string>{"P1.JPG"});
}

// A text whose lines are no reference rows (zeros, random bytes, words where the location
// goes) is refused with the reason, and no camera or marker changes; one readable row among such
// lines still imports.
TEST(ReferenceCsvImport, ATextWithNothingToTakeIsRefusedAndChangesNothing) {
    const std::string noise = testing::randomBytes(7411, std::size_t{1} << 16);
    struct Case {
        const char* what;
        std::string text;
        bool taken;
    };
    const Case cases[] = {
        {"zeros", std::string(4096, '\0'), false},
        {"a location that is no number", "IMG_0001.JPG\t1\tx2\t3\n", false},
        {"random bytes", noise, false},
        {"labels and words", "IMG_0001.JPG\teast\tnorth\tup\nM1\ta\tb\tc\n", false},
        {"one good row after the noise", noise + "\nIMG_0001.JPG\t1\t2\t3\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chunk = chunkWith({"/data/IMG_0001.JPG"}, {"M1"});
        CameraReference old;
        old.location = {5, 6, 7};
        old.hasLocation = true;
        old.enabled = true;
        chunk->cameraAt(0)->setReference(old);
        const std::size_t markers = chunk->markers().size();
        ReferenceImportOptions options;
        testing::LogCapture log;
        EXPECT_EQ(import(options, c.text, *chunk), c.taken);
        if (c.taken) {
            EXPECT_EQ(chunk->cameraAt(0)->reference().location, (vector3<double>{1, 2, 3}));
            EXPECT_EQ(options.error, "");
            continue;
        }
        EXPECT_NE(options.error, "");
        EXPECT_NE(log.err().find("Can't load reference: " + options.error), std::string::npos)
            << log.err();
        EXPECT_EQ(chunk->cameraAt(0)->reference(), old);
        EXPECT_FALSE(chunk->markers().front()->reference().hasLocation);
        EXPECT_EQ(chunk->markers().size(), markers);
        EXPECT_TRUE(options.unmatched.empty());
    }
}

TEST(ReferenceCsvImport, SkippedRowsCountEveryPhysicalLine) {
    for (const int skip : {1, 2}) {
        auto chunk = chunkWith({"/d/a.jpg", "/d/b.jpg"});
        ReferenceImportOptions options;
        options.delimiter = ",";
        options.skipRows = skip;
        ASSERT_TRUE(import(options, "#comment\na.jpg,1,2,3\nb.jpg,4,5,6\n", *chunk));
        EXPECT_EQ(chunk->cameraAt(0)->reference().hasLocation, skip == 1);
        EXPECT_TRUE(chunk->cameraAt(1)->reference().hasLocation);
    }
}

TEST(ReferenceCsvImport, EnabledColumnReadsALeadingInteger) {
    struct Case {
        const char* field;
        bool enabled;
    };
    const Case cases[] = {{"1", true},   {"0", false},   {" -2", true},
                          {"00", false}, {"yes", false}, {"", true}};
    for (const Case& c : cases) {
        auto chunk = chunkWith({"/d/a.jpg"});
        ReferenceImportOptions options;
        options.delimiter = ",";
        options.enabledColumn = 4;
        options.hasRotation = false;
        ASSERT_TRUE(import(options, std::string("a.jpg,1,2,3,") + c.field + "\n", *chunk));
        EXPECT_EQ(chunk->cameraAt(0)->reference().enabled, c.enabled) << c.field;
    }
}

TEST(ReferenceCsvImport, MatchesTheLongestPathSuffixAndReportsAmbiguity) {
    const std::vector<std::string> paths = {"/data/Flight1/IMG_0001.JPG",
                                            "/data/Flight2/IMG_0001.JPG"};
    // One bare name for two photos: neither camera changes, the row is reported.
    {
        auto chunk = chunkWith(paths);
        CameraReference old;
        old.location = {9, 9, 9};
        old.hasLocation = true;
        chunk->cameraAt(1)->setReference(old);
        ReferenceImportOptions options;
        options.delimiter = ",";
        ASSERT_TRUE(import(options, "IMG_0001.JPG,1,2,3\n", *chunk));
        EXPECT_FALSE(chunk->cameraAt(0)->reference().hasLocation);
        EXPECT_EQ(chunk->cameraAt(1)->reference(), old);
        ASSERT_EQ(options.ambiguous.count("IMG_0001.JPG"), 1U);
        EXPECT_EQ(options.ambiguous["IMG_0001.JPG"].size(), 2U);
        EXPECT_TRUE(options.unmatched.empty());
    }
    // Folder-qualified labels: each camera gets its own row.
    {
        auto chunk = chunkWith(paths);
        ReferenceImportOptions options;
        options.delimiter = ",";
        ASSERT_TRUE(
            import(options, "flight1/img_0001.jpg,1,1,1\nFlight2\\IMG_0001.JPG,2,2,2\n", *chunk));
        EXPECT_EQ(chunk->cameraAt(0)->reference().location.x, 1);
        EXPECT_EQ(chunk->cameraAt(1)->reference().location.x, 2);
        EXPECT_TRUE(options.ambiguous.empty());
    }
    // A qualified row and a bare one: the bare one is left to the other camera alone.
    {
        auto chunk = chunkWith(paths);
        ReferenceImportOptions options;
        options.delimiter = ",";
        ASSERT_TRUE(import(options, "IMG_0001.JPG,1,1,1\nFlight2/IMG_0001.JPG,2,2,2\n", *chunk));
        EXPECT_EQ(chunk->cameraAt(0)->reference().location.x, 1);
        EXPECT_EQ(chunk->cameraAt(1)->reference().location.x, 2);
        EXPECT_TRUE(options.ambiguous.empty());
    }
}

// A camera the file has no row for is named in the result and the log (one whose row is
// ambiguous too), and a camera with its row is not. A file that located no camera (a marker's,
// one of other photos, one whose rows fit two photos each) names them all in the result and none
// in the log, where they would be the chunk.
TEST(ReferenceCsvImport, NamesTheCamerasTheFileLeavesWithoutARow) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t matched;
        std::vector<std::string> without;  // camerasWithoutRow
        std::string logged;                // the lines "camera ... has no reference row" name
    };
    const std::vector<std::string> all = {"cam0", "cam1", "cam2", "cam3"};
    const Case cases[] = {
        {"one camera's row and an ambiguous one",
         "IMG_1.JPG,1,2,3\nIMG_3.JPG,4,5,6\n",
         1,
         {"cam1", "cam2", "cam3"},
         "cam1 cam2 cam3 "},
        {"the markers' rows", "GCP1,1,2,3\n", 1, all, ""},
        {"other photos' rows", "IMG_9.JPG,1,2,3\n", 0, all, ""},
        {"an ambiguous row alone", "IMG_3.JPG,4,5,6\n", 0, all, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chunk = chunkWith(
            {"/data/a/IMG_1.JPG", "/data/b/IMG_2.JPG", "/data/c/IMG_3.JPG", "/data/d/IMG_3.JPG"},
            {"GCP1"});
        for (std::size_t i = 0; i < 4; ++i) {
            chunk->cameraAt(i)->setLabel("cam" + std::to_string(i));
        }
        ReferenceImportOptions options;
        options.delimiter = ",";
        testing::LogCapture log;
        ASSERT_TRUE(import(options, c.text, *chunk));
        EXPECT_EQ(options.matched, c.matched);
        EXPECT_EQ(options.camerasWithoutRow, c.without);
        std::string logged;
        for (const std::string& label : all) {
            if (log.out().find("camera \"" + label + "\" has no reference row") !=
                std::string::npos) {
                logged += label + " ";
            }
        }
        EXPECT_EQ(logged, c.logged);
    }
}

// An import whose rows each fit two or more photos (two flights that share file names) located
// nothing, and whyNothingLocated says so, quoting the first such row and two of its photos, not
// that its rows name no photo; a row that names one photo alone leaves nothing to say.
TEST(ReferenceCsvImport, SaysWhenItsRowsFitSeveralPhotosAndLocatedNothing) {
    struct Case {
        const char* what;
        std::string text;
        std::string why;
    };
    const std::string firstOfThree =
        "(\"IMG_0001.JPG\" fits \"/data/Flight1/IMG_0001.JPG\" and "
        "\"/data/Flight2/IMG_0001.JPG\"";
    const std::string advice = "; such a row tells them apart by more of the photo's path";
    const Case cases[] = {
        {"one bare name of two photos", "IMG_0002.JPG,1,2,3\n",
         "none of its 1 row names one camera's photo alone or a marker of the chunk: 1 row fits "
         "two or more photos (\"IMG_0002.JPG\" fits \"/data/Flight2/IMG_0002.JPG\" and "
         "\"/data/Flight3/IMG_0002.JPG\")" +
             advice},
        {"two bare names and another photo's",
         "IMG_0001.JPG,1,2,3\nIMG_0002.JPG,1,2,3\nX.JPG,1,2,3\n",
         "none of its 3 rows names one camera's photo alone or a marker of the chunk: 2 rows fit "
         "two or more photos " +
             firstOfThree + " and 1 more)" + advice},
        {"a bare name and a qualified one", "IMG_0001.JPG,1,2,3\nflight3/IMG_0002.JPG,1,2,3\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chunk = chunkWith({"/data/Flight1/IMG_0001.JPG", "/data/Flight2/IMG_0001.JPG",
                                "/data/Flight3/IMG_0001.JPG", "/data/Flight2/IMG_0002.JPG",
                                "/data/Flight3/IMG_0002.JPG"});
        ReferenceImportOptions options;
        options.delimiter = ",";
        ASSERT_TRUE(import(options, c.text, *chunk));
        EXPECT_EQ(whyNothingLocated(options), c.why);
    }
}

TEST(ReferenceCsvImport, LabelsFitWholePathSuffixesWithoutRegardToCase) {
    struct Case {
        const char* label;
        bool matches;
    };
    const Case cases[] = {
        {"IMG_0001.JPG", true},
        {"Flight/img_0001.jpg", true},
        {"data/Flight/img_0001.jpg", true},
        {"/DATA/FLIGHT/IMG_0001.JPG", true},
        {"Other/img_0001.jpg", false},
        {"light/img_0001.jpg", false},  // not a whole folder name
        {"MG_0001.JPG", false},
        {"IMG_0001", false},  // the extension counts unless told otherwise
    };
    for (const Case& c : cases) {
        auto chunk = chunkWith({"/data/Flight/img_0001.jpg"});
        ReferenceImportOptions options;
        options.delimiter = ",";
        ASSERT_TRUE(import(options, std::string(c.label) + ",1,2,3\n", *chunk));
        EXPECT_EQ(chunk->cameraAt(0)->reference().hasLocation, c.matches) << c.label;
        EXPECT_EQ(options.unmatched.size(), c.matches ? 0U : 1U);
    }
}

TEST(ReferenceCsvImport, IgnoringExtensionsCutsAtTheFileNamesFirstPoint) {
    for (const auto& [label, matches] :
         {std::pair{"IMG_0001", true}, std::pair{"IMG_0001.JPG", false}, std::pair{"IMG", false}}) {
        auto chunk = chunkWith({"/data.v2/IMG_0001.JPG"});
        ReferenceImportOptions options;
        options.delimiter = ",";
        options.ignoreExtension = true;
        ASSERT_TRUE(import(options, std::string(label) + ",1,2,3\n", *chunk));
        EXPECT_EQ(chunk->cameraAt(0)->reference().hasLocation, matches) << label;
    }
}

TEST(ReferenceCsvImport, FoldsNonAsciiLettersThroughUnicode) {
    auto chunk = chunkWith({"/photos/\xC3\xA9"
                            "chelle_\xC3\xB6.jpg"},  // échelle_ö.jpg
                           {"Stra\xC3\x9F"
                            "e 1"});  // Straße 1
    ReferenceImportOptions options;
    options.delimiter = ",";
    ASSERT_TRUE(import(options,
                       "\xC3\x89"
                       "CHELLE_\xC3\x96.JPG,1,2,3\nSTRASSE 1,4,5,6\n",
                       *chunk));
    EXPECT_TRUE(chunk->cameraAt(0)->reference().hasLocation);
    EXPECT_EQ(chunk->markerAt(0)->reference().location, (vector3<double>{4, 5, 6}));
    EXPECT_TRUE(options.unmatched.empty());
}

TEST(ReferenceCsvImport, ReplacesWholeRecordsAndReturnsWhatMatchedNothing) {
    auto chunk = chunkWith({"/d/a.jpg", "/d/b.jpg"}, {"GCP1"});
    CameraReference old;
    old.rotation = {1, 2, 3};
    old.hasRotation = true;
    old.accuracy = {5, 5, 5};
    old.hasAccuracy = true;
    chunk->cameraAt(0)->setReference(old);
    ReferenceImportOptions options;
    options.delimiter = ",";
    ASSERT_TRUE(import(options,
                       "a.jpg,1,2,3\ngcp1,4,5,6,90,0,0\nlost,7,8,9\nb.jpg,1,1,1\n"
                       "B.JPG,2,2,2\n",
                       *chunk));
    const CameraReference a = chunk->cameraAt(0)->reference();
    EXPECT_TRUE(a.hasLocation);
    EXPECT_FALSE(a.hasRotation);  // the row has none: cleared, not kept
    EXPECT_FALSE(a.hasAccuracy);
    EXPECT_EQ(a.rotation, vector3<double>());
    // "b.jpg" and "B.JPG" fold alike: the later label in byte order ("b.jpg") wins.
    EXPECT_EQ(chunk->cameraAt(1)->reference().location.x, 1);
    EXPECT_EQ(chunk->markerAt(0)->reference().location, (vector3<double>{4, 5, 6}));
    ASSERT_EQ(options.unmatched.size(), 2U);
    EXPECT_EQ(options.unmatched.count("lost"), 1U);
    EXPECT_EQ(options.unmatched["lost"].location, (vector3<double>{7, 8, 9}));
}

// A row with an empty altitude is a camera position without one; a marker's reference has its
// three coordinates, so such a row leaves the marker's as it was and, matching nothing, is no
// marker to be made.
TEST(ReferenceCsvImport, ARowWithoutAnAltitudeIsACamerasOnly) {
    auto chunk = chunkWith({"/d/a.jpg", "/d/b.jpg"}, {"GCP1"});
    MarkerReference surveyed;
    surveyed.location = {4, 5, 6};
    surveyed.hasLocation = true;
    chunk->markerAt(0)->setReference(surveyed);
    ReferenceImportOptions options;
    options.delimiter = ",";
    ASSERT_TRUE(
        import(options, "a.jpg,1,2,\nb.jpg,1,2,0\ngcp1,7,8,\nlost,7,8,\nkept,7,8,9\n", *chunk));
    const CameraReference a = chunk->cameraAt(0)->reference();
    EXPECT_TRUE(a.hasLocation);
    EXPECT_FALSE(a.hasAltitude);
    EXPECT_EQ(a.location, (vector3<double>{1, 2, 0}));
    const CameraReference b = chunk->cameraAt(1)->reference();
    EXPECT_TRUE(b.hasLocation);
    EXPECT_TRUE(b.hasAltitude);  // a measured 0 is an altitude
    EXPECT_EQ(chunk->markerAt(0)->reference(), surveyed);
    EXPECT_EQ(options.matched, 2U);
    ASSERT_EQ(options.unmatched.size(), 1U);
    EXPECT_EQ(options.unmatched.count("kept"), 1U);
    EXPECT_TRUE(options.unmatched["kept"].hasAltitude);
    EXPECT_TRUE(options.unreadable.empty());
}

// A sheet that holds nothing to locate is read, changes nothing, and whyNothingLocated says what
// it holds instead: nothing (no byte, or a byte order mark alone), blank lines, a header and
// comments or the rows skip_rows leaves out, or lines without an x or a y; one whole row among
// them locates its camera and there is nothing to say.
TEST(ReferenceCsvImport, ASheetWithNothingToLocateSaysWhatItHolds) {
    struct Case {
        const char* what;
        std::string text;
        std::int32_t skipRows;
        std::string why;
    };
    const std::string header = "# Label\tX\tY\tZ\n";
    const Case cases[] = {
        {"no byte", "", 0, "it holds no reference row: the file is empty"},
        {"a byte order mark", "\xEF\xBB\xBF", 0, "it holds no reference row: the file is empty"},
        {"blank lines", "\n \n\t\r\n  \t\n", 0,
         "it holds no reference row, only 4 lines left blank"},
        {"a header", header, 0,
         "it holds no reference row, only 1 line of comments or skipped rows"},
        {"a header and comments", header + "# exported\n\n#\n", 0,
         "it holds no reference row, only 3 lines of comments or skipped rows"},
        {"a header skip_rows leaves out", "Label\tX\tY\tZ\n", 1,
         "it holds no reference row, only 1 line of comments or skipped rows"},
        {"rows without an x or a y", header + "a.jpg\t\t\t\nb.jpg\t7.5\nc.jpg\n", 0,
         "none of its 3 lines holds an x and a y (columns 2 and 3)"},
        {"one whole row among them", header + "a.jpg\t\t\t\nb.jpg\t7.5\t45.25\t300\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chunk = chunkWith({"/d/a.jpg", "/d/b.jpg"});
        ReferenceImportOptions options;
        options.skipRows = c.skipRows;
        ASSERT_TRUE(import(options, c.text, *chunk));
        EXPECT_EQ(whyNothingLocated(options), c.why);
        EXPECT_FALSE(chunk->cameraAt(0)->reference().hasLocation);
        EXPECT_EQ(chunk->cameraAt(1)->reference().hasLocation, c.why.empty());
    }
}

// A sheet of label, longitude and latitude (a phone's log, no altitude column: the template's z
// below 0) gives camera positions without an altitude, as the same rows with an empty altitude
// field do; a z the template names reads as before; a marker row without an altitude leaves the
// marker's reference and makes none. A sheet whose rows name no camera, or that lacks the z
// column the template names, is read and located nothing, which whyNothingLocated says; one of
// empty locations holds nothing to locate.
TEST(ReferenceCsvImport, ASheetWithoutAnAltitudeColumnGivesPositionsWithoutAltitudes) {
    struct Case {
        const char* what;
        std::array<std::int32_t, 4> columns;  // label, x, y, z
        std::string text;                     // rows for a.jpg and b.jpg at x 7.5 and 7.625
        bool altitude;                        // with z 312.5 and 0, or without one
        std::size_t rows = 2;
        std::size_t matched = 2;
        std::string why = "";  // whyNothingLocated
    };
    const std::string cutShort =
        "its 2 rows with an x and a y end before the z column (column "
        "4); a sheet without altitudes is read without a z column";
    const Case cases[] = {
        {"nxy", {0, 1, 2, -1}, "a.jpg;7.5;45.25\nb.jpg;7.625;45.5\ngcp1;1;2\n", false, 3},
        {"nyx", {0, 2, 1, -1}, "a.jpg;45.25;7.5\nb.jpg;45.5;7.625\n", false},
        {"nxy of a sheet with heights",
         {0, 1, 2, -1},
         "a.jpg;7.5;45.25;312.5\nb.jpg;7.625;45.5;0\n",
         false},
        {"nxyz with empty z", {0, 1, 2, 3}, "a.jpg;7.5;45.25;\nb.jpg;7.625;45.5;\n", false},
        {"nxyz full", {0, 1, 2, 3}, "a.jpg;7.5;45.25;312.5\nb.jpg;7.625;45.5;0\n", true},
        {"nxyz of a sheet without heights",
         {0, 1, 2, 3},
         "a.jpg;7.5;45.25\nb.jpg;7.625;45.5\n",
         false,
         0,
         0,
         cutShort},
        {"no row names a camera",
         {0, 1, 2, -1},
         "c.jpg;7.5;45.25\nd.jpg;7.625;45.5\n",
         false,
         2,
         0,
         "none of its 2 rows names a camera's photo or a marker of the chunk"},
        {"empty locations",
         {0, 1, 2, 3},
         "a.jpg;;;\nb.jpg;;;\n",
         false,
         0,
         0,
         "none of its 2 lines holds an x and a y (columns 2 and 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chunk = chunkWith({"/d/a.jpg", "/d/b.jpg"}, {"GCP1"});
        MarkerReference surveyed;
        surveyed.location = {4, 5, 6};
        surveyed.hasLocation = true;
        chunk->markerAt(0)->setReference(surveyed);
        ReferenceImportOptions options;
        options.delimiter = ";";
        options.hasRotation = false;
        options.labelColumn = c.columns[0];
        options.xColumn = c.columns[1];
        options.yColumn = c.columns[2];
        options.zColumn = c.columns[3];
        ASSERT_TRUE(import(options, c.text, *chunk));
        EXPECT_EQ(options.rows, c.rows);
        EXPECT_EQ(options.matched, c.matched);
        EXPECT_EQ(whyNothingLocated(options), c.why);
        EXPECT_EQ(chunk->markerAt(0)->reference(), surveyed);
        EXPECT_TRUE(options.unmatched.empty());  // positions without altitudes make no marker
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const CameraReference r = chunk->cameraAt(i)->reference();
            ASSERT_EQ(r.hasLocation, c.matched != 0);
            if (r.hasLocation) {
                EXPECT_EQ(r.hasAltitude, c.altitude);
                const double z = c.altitude && i == 0 ? 312.5 : 0;
                EXPECT_EQ(r.location,
                          (vector3<double>{i == 0 ? 7.5 : 7.625, i == 0 ? 45.25 : 45.5, z}));
            }
        }
    }
}

TEST(ReferenceCsvImport, RefusesWhatItCannotReadAndChangesNothing) {
    auto chunk = chunkWith({"/d/a.jpg"});
    ReferenceImportOptions options;
    options.delimiter = "";
    options.unmatched["kept"] = ReferenceRecord();
    EXPECT_FALSE(import(options, "a.jpg\t1\t2\t3\n", *chunk));
    options.delimiter = "\t";
    std::istringstream failed("a.jpg\t1\t2\t3\n");
    failed.setstate(std::ios::badbit);
    EXPECT_FALSE(importReferenceCsv(options, failed, chunk.get()));
    std::istringstream good("a.jpg\t1\t2\t3\n");
    EXPECT_FALSE(importReferenceCsv(options, good, nullptr));
    EXPECT_EQ(options.unmatched.count("kept"), 1U);
    EXPECT_FALSE(chunk->cameraAt(0)->reference().hasLocation);
}

TEST(ReferenceCsvImport, CamerasWithoutPhotosOrFramesReceiveNothing) {
    auto chunk = Chunk::create();
    chunk->addCamera()->setLabel("a.jpg");
    ReferenceImportOptions options;
    options.delimiter = ",";
    ASSERT_TRUE(import(options, "a.jpg,1,2,3\n", *chunk));
    EXPECT_FALSE(chunk->cameraAt(0)->reference().hasLocation);
    EXPECT_EQ(options.unmatched.size(), 1U);
}

}  // namespace reference_csv_import_test
}  // namespace orb
