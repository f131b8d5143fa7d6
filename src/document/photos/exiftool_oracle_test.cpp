// The metadata keys of real and of exiftool-tagged photos, checked against exiftool's own reading
// of the same files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "document/photos/camera_metadata.h"
#include "document/photos/exif_metadata.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "foundation/utf8_stream.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/image_io_test_support.h"
#include "image/formats/testing/jpeg_test_support.h"

namespace orb {
namespace exiftool_oracle_test {

using image_test::findTool;
using image_test::runTool;

enum class Kind {
    Text,          // exiftool's text; ours with trailing blanks removed (exiftool trims them)
    Exact,         // byte for byte (XMP values are copied unchanged; Make and Model trimmed alike)
    Number,        // one number, relative tolerance for the float rationals of TIFF
    ShutterApex,   // ours: APEX Tv; exiftool -n: seconds = 2^-Tv
    ApertureApex,  // ours: APEX Av; exiftool -n: f-number = 2^(Av/2)
    PerMillimetre  // ours per mm; exiftool: per unit of FocalPlaneResolutionUnit (inch if absent)
};

struct KeyCheck {
    const char* key;
    const char* exiftoolTag;
    Kind kind;
    // exiftool's tag of the place read when the standard one is absent (null: none).
    const char* otherPlace = nullptr;
};

const KeyCheck kKeyChecks[] = {
    {"Exif/Make", "IFD0:Make", Kind::Exact},
    {"Exif/Model", "IFD0:Model", Kind::Exact, "ExifIFD:Model"},
    {"Exif/Orientation", "IFD0:Orientation", Kind::Number},
    {"Exif/Software", "IFD0:Software", Kind::Text},
    {"Exif/DateTime", "IFD0:ModifyDate", Kind::Text},
    {"Exif/Artist", "IFD0:Artist", Kind::Text},
    {"Exif/ExposureTime", "ExifIFD:ExposureTime", Kind::Number},
    {"Exif/FNumber", "ExifIFD:FNumber", Kind::Number},
    {"Exif/ISOSpeedRatings", "ExifIFD:ISO", Kind::Text},
    {"Exif/DateTimeOriginal", "ExifIFD:DateTimeOriginal", Kind::Text},
    {"Exif/ShutterSpeedValue", "ExifIFD:ShutterSpeedValue", Kind::ShutterApex},
    {"Exif/ApertureValue", "ExifIFD:ApertureValue", Kind::ApertureApex},
    {"Exif/FocalLength", "ExifIFD:FocalLength", Kind::Number, "IFD0:FocalLength"},
    {"Exif/FocalLengthIn35mmFilm", "ExifIFD:FocalLengthIn35mmFormat", Kind::Number,
     "IFD0:FocalLengthIn35mmFormat"},
    {"Exif/FocalPlaneXResolution", "ExifIFD:FocalPlaneXResolution", Kind::PerMillimetre},
    {"Exif/FocalPlaneYResolution", "ExifIFD:FocalPlaneYResolution", Kind::PerMillimetre},
    {"Exif/GPSLatitude", "Composite:GPSLatitude", Kind::Number},
    {"Exif/GPSLongitude", "Composite:GPSLongitude", Kind::Number},
    {"Exif/GPSAltitude", "Composite:GPSAltitude", Kind::Number},
    {"Exif/GPSImgDirection", "GPS:GPSImgDirection", Kind::Number},
    {"Exif/GPSStatus", "GPS:GPSStatus", Kind::Text},
    {"Exif/PixelXDimension", "ExifIFD:ExifImageWidth", Kind::Number},
    {"Exif/PixelYDimension", "ExifIFD:ExifImageHeight", Kind::Number},
    {"MPF/IndividualNum", "MPF0:MPIndividualNum", Kind::Number},
    {"MPF/ConvergenceAngle", "MPF0:ConvergenceAngle", Kind::Number},
    {"MPF/BaselineLength", "MPF0:BaselineLength", Kind::Number},
    {"MPF/VerticalDivergence", "MPF0:VerticalDivergence", Kind::Number},
    {"MPF/AxisDistanceX", "MPF0:AxisDistanceX", Kind::Number},
    {"MPF/AxisDistanceY", "MPF0:AxisDistanceY", Kind::Number},
    {"MPF/AxisDistanceZ", "MPF0:AxisDistanceZ", Kind::Number},
    {"MPF/YawAngle", "MPF0:YawAngle", Kind::Number},
    {"MPF/PitchAngle", "MPF0:PitchAngle", Kind::Number},
    {"MPF/RollAngle", "MPF0:RollAngle", Kind::Number},
    {"DJI/GimbalYawDegree", "XMP-drone-dji:GimbalYawDegree", Kind::Exact},
    {"DJI/AbsoluteAltitude", "XMP-drone-dji:AbsoluteAltitude", Kind::Exact},
    {"DJI/FlightYawDegree", "XMP-drone-dji:FlightYawDegree", Kind::Exact},
    {"Pix4D/BandName", "XMP-Camera:BandName", Kind::Exact},
    {"Pix4D/Yaw", "XMP-Camera:Yaw", Kind::Exact},
    {"Pix4D/RigName", "XMP-Camera:RigName", Kind::Exact},
    {"Pix4D/GPSXYAccuracy", "XMP-Camera:GPSXYAccuracy", Kind::Exact},
};

#define REQUIRE_EXIFTOOL()                                                                       \
    do {                                                                                         \
        if (findTool("exiftool").empty()) {                                                      \
            GTEST_SKIP() << "exiftool is not installed (Debian package libimage-exiftool-perl)"; \
        }                                                                                        \
    } while (0)

std::string rtrim(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

// Our reading of the file: header and tags through the image front end, then the keys.
bool readMetadata(const std::string& path, MetaData& meta) {
    utf8::ifstream in(path, std::ios::in | std::ios::binary);
    ImageInfo info;
    if (!in.is_open() || !readImageInfo(in, ImageFormat::None, 0, info)) {
        return false;
    }
    collectImageMetadata(meta, info);
    return true;
}

// The arguments (after the program name) that make exiftool print the tags of `path`.
std::vector<std::string> valuesCommand(const std::string& path,
                                       const std::vector<std::string>& tags) {
    std::vector<std::string> args = {"-n", "-T", "-sep", ";"};
    for (const std::string& t : tags) {
        args.push_back("-" + t);
    }
    args.push_back(path);
    return args;
}

// The fields of what valuesCommand printed, "-" for an absent tag.
std::vector<std::string> valuesOf(std::string out, const std::vector<std::string>& tags) {
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    std::vector<std::string> fields;
    std::stringstream split(out);
    for (std::string f; std::getline(split, f, '\t');) {
        fields.push_back(f);
    }
    fields.resize(tags.size(), "-");
    return fields;
}

// exiftool's values of the tags, "-" for an absent tag; lists joined by ";".
std::vector<std::string> exiftoolValues(const std::string& path,
                                        const std::vector<std::string>& tags) {
    std::vector<std::string> args = valuesCommand(path, tags);
    args.insert(args.begin(), "exiftool");
    std::string out;
    EXPECT_EQ(runTool(args, &out), 0) << path;
    return valuesOf(out, tags);
}

// What one exiftool command of a batch gave: its exit status and standard output.
struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs several exiftool commands (arguments after the program name) in one exiftool process,
// one after another, as separate commands of an argument file: starting Perl costs more than a
// small command. Each argument goes on a line of its own (as a C string when blanks at its ends
// must be kept); after each command exiftool prints a marker with the command's exit status.
// Fails the test when the markers do not all come back.
std::vector<CommandResult> runExiftoolBatch(const ScratchDirectory& dir,
                                            const std::vector<std::vector<std::string>>& commands) {
    const std::string marker = "{orb-command-done ";
    std::string file;
    auto addLine = [&file](const std::string& argument) {
        // exiftool trims the ends of a plain line and skips one that starts with '#'.
        const bool plain = !argument.empty() && argument.front() != '#' &&
                           argument.front() != ' ' && argument.back() != ' ' &&
                           argument.find_first_of("\\\n\t") == std::string::npos;
        if (plain) {
            file += argument + '\n';
            return;
        }
        file += "#[CSTR]";
        for (const char c : argument) {
            file += c == '\\'   ? std::string("\\\\")
                    : c == '\n' ? std::string("\\n")
                    : c == '\t' ? std::string("\\t")
                                : std::string(1, c);
        }
        file += '\n';
    };
    for (const std::vector<std::string>& command : commands) {
        for (const std::string& argument : command) {
            addLine(argument);
        }
        addLine("-echo3");
        addLine(marker + "${status}}");
        addLine("-execute");
    }
    const std::string argFile = dir.write("batch.args", file);
    std::string out;
    // The exit status is that of the batch; each command's comes with its marker.
    EXPECT_GE(runTool({"exiftool", "-@", argFile}, &out), 0) << "exiftool did not start";
    std::vector<CommandResult> results;
    std::size_t begin = 0;
    for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, begin)) {
        const std::size_t end = out.find("}\n", at);
        if (end == std::string::npos) {
            break;
        }
        CommandResult r;
        r.output = out.substr(begin, at - begin);
        r.status = std::atoi(out.c_str() + at + marker.size());
        results.push_back(r);
        begin = end + 2;
    }
    EXPECT_EQ(results.size(), commands.size()) << out.substr(0, 2000);
    results.resize(commands.size());
    return results;
}

void expectClose(double ours, double theirs, const std::string& what) {
    EXPECT_NEAR(ours, theirs, 2e-6 * std::max(1.0, std::abs(theirs))) << what;
}

// Compares every key of kKeyChecks with exiftool; a key absent here must be absent there and
// the other way round. Returns the number of keys present.
// The tags expectKeysMatchExiftool compares: those of kKeyChecks, then the unit of the
// focal-plane resolutions and the image size ("width height"; for a raw file the sensor's), then
// the other places of the checks that have one, in table order.
std::vector<std::string> keyTags() {
    std::vector<std::string> tags;
    for (const KeyCheck& c : kKeyChecks) {
        tags.push_back(c.exiftoolTag);
    }
    tags.push_back("ExifIFD:FocalPlaneResolutionUnit");
    tags.push_back("Composite:ImageSize");
    for (const KeyCheck& c : kKeyChecks) {
        if (c.otherPlace != nullptr) {
            tags.push_back(c.otherPlace);
        }
    }
    return tags;
}

int expectKeysMatch(const std::string& path, const std::vector<std::string>& values);

int expectKeysMatchExiftool(const std::string& path) {
    return expectKeysMatch(path, exiftoolValues(path, keyTags()));
}

// The comparison of expectKeysMatchExiftool with exiftool's `values` of keyTags() for `path`.
int expectKeysMatch(const std::string& path, const std::vector<std::string>& values) {
    MetaData meta;
    EXPECT_TRUE(readMetadata(path, meta)) << path;
    const std::string& unit = values[std::size(kKeyChecks)];
    EXPECT_EQ(meta.value("File/ImageWidth", "-") + " " + meta.value("File/ImageHeight", "-"),
              values[std::size(kKeyChecks) + 1])
        << path;

    int present = 0;
    size_t otherPlaces = std::size(kKeyChecks) + 2;
    for (size_t i = 0; i < std::size(kKeyChecks); ++i) {
        const KeyCheck& c = kKeyChecks[i];
        std::string what = path + " " + c.key + " / " + c.exiftoolTag;
        std::string theirs = values[i];
        if (c.otherPlace != nullptr) {
            // The standard place wins; the other counts only where it is absent.
            const std::string& other = values[otherPlaces++];
            if (theirs == "-" || theirs.empty()) {
                theirs = other;
                what = path + " " + c.key + " / " + c.otherPlace;
            }
        }
        // Millimetres per unit of the focal-plane resolutions (EXIF: absent means inch); 0 for
        // a resolution without an absolute unit, which gives no key here.
        const double unitMillimetres = unit == "-" || unit == "2" ? 25.4
                                       : unit == "3"              ? 10
                                       : unit == "4"              ? 1
                                       : unit == "5"              ? 0.001
                                                                  : 0;
        if (theirs == "-" || theirs.empty() ||
            (c.kind == Kind::PerMillimetre && unitMillimetres == 0)) {
            EXPECT_FALSE(meta.contains(c.key)) << what << " = " << meta.value(c.key);
            continue;
        }
        if (!meta.contains(c.key)) {
            ADD_FAILURE() << what << ": missing here; exiftool has " << theirs;
            continue;
        }
        ++present;
        const std::string ours = meta.value(c.key);
        const double number = stringToDouble(ours);
        switch (c.kind) {
            case Kind::Text:
                EXPECT_EQ(rtrim(ours), theirs) << what;
                break;
            case Kind::Exact:
                EXPECT_EQ(ours, theirs) << what;
                break;
            case Kind::Number:
                expectClose(number, std::stod(theirs), what);
                break;
            case Kind::ShutterApex:
                expectClose(std::pow(2.0, -number), std::stod(theirs), what);
                break;
            case Kind::ApertureApex:
                expectClose(std::pow(2.0, number / 2), std::stod(theirs), what);
                break;
            case Kind::PerMillimetre:
                expectClose(number, std::stod(theirs) / unitMillimetres, what);
                break;
        }
    }
    return present;
}

std::string testDataRoot() {
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    return cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
}

// A small gray JPEG or TIFF written by our own writer: the canvas exiftool then tags.
std::string writeCanvas(const ScratchDirectory& dir, const std::string& name, ImageFormat format) {
    typed_image<unsigned char> image(64, 48, 3);
    for (size_t y = 0; y < 48; ++y) {
        for (size_t x = 0; x < 64 * 3; ++x) {
            image.data[y * image.stride + x] = static_cast<unsigned char>(x + y);
        }
    }
    const std::string path = dir / name;
    std::ofstream out(path, std::ios::binary);
    EXPECT_TRUE(writeImageU8(out, format, image, TagMap())) << path;
    return path;
}

const char* const kPix4dPacket =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
    "xmlns:Camera='http://pix4d.com/camera/1.0/' Camera:GPSXYAccuracy='1.25' "
    "Camera:RigName='RedEdge'><Camera:BandName><rdf:Seq><rdf:li>Red</rdf:li><rdf:li>NIR</rdf:li>"
    "</rdf:Seq></Camera:BandName><Camera:Yaw>-3.5</Camera:Yaw></rdf:Description><rdf:Description "
    "rdf:about='' xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/' "
    "drone-dji:FlightYawDegree='+10.0'/></rdf:RDF></x:xmpmeta>";

TEST(ExiftoolOracle, RealPhotosGiveExiftoolsValues) {
    REQUIRE_EXIFTOOL();
    const std::string root = testDataRoot();
    const std::string candidates[] = {
        root + "/opencv-doc/usr/share/doc/opencv-doc/examples/data/leuvenA.jpg",
        root + "/opencv-doc/usr/share/doc/opencv-doc/examples/data/leuvenB.jpg",
        root + "/gdk-pixbuf-tests/usr/libexec/installed-tests/gdk-pixbuf/bug725582-testrotate.jpg",
        root + "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2",
    };
    int files = 0;
    for (const std::string& path : candidates) {
        if (!std::filesystem::exists(path)) {
            continue;
        }
        ++files;
        const int present = expectKeysMatchExiftool(path);
        EXPECT_GT(present, 0) << path;
    }
    if (files == 0) {
        GTEST_SKIP()
            << "no sample photos: run scripts/fetch-testdata (opencv-doc, gdk-pixbuf-tests)";
    }

    // The phone photo's GPS position, as exiftool reads it.
    const std::string leuven = candidates[0];
    if (std::filesystem::exists(leuven)) {
        MetaData meta;
        ASSERT_TRUE(readMetadata(leuven, meta));
        EXPECT_TRUE(hasExifGpsPosition(meta));
        EXPECT_NEAR(stringToDouble(meta.value("Exif/GPSLatitude")), 50.8715277777778, 1e-12);
        EXPECT_EQ(meta.value("Exif/Model"), "iPhone 6");
    }
}

TEST(ExiftoolOracle, FilesTaggedByExiftool) {
    REQUIRE_EXIFTOOL();
    ScratchDirectory dir;
    const std::string packet = dir.write("packet.xmp", kPix4dPacket);
    struct Case {
        const char* name;
        ImageFormat format;
        std::vector<std::string> args;
    };
    const std::vector<std::string> full = {"-Make=Maker  ",
                                           "-Model=Cam 1",
                                           "-Orientation#=6",
                                           "-Software=sw",
                                           "-ModifyDate=2020:01:02 03:04:05",
                                           "-Artist=me",
                                           "-ExposureTime=1/3",
                                           "-FNumber=2.8",
                                           "-ISO=200",
                                           "-DateTimeOriginal=2019:04:14 13:46:10",
                                           "-ShutterSpeedValue=1/60",
                                           "-ApertureValue=2.8",
                                           "-FocalLength=7/2",
                                           "-FocalLengthIn35mmFormat=28",
                                           "-FocalPlaneXResolution=4000",
                                           "-FocalPlaneYResolution=4100",
                                           "-FocalPlaneResolutionUnit#=2",
                                           "-GPSLatitude=47.51",
                                           "-GPSLatitudeRef=S",
                                           "-GPSLongitude=4.5",
                                           "-GPSLongitudeRef=W",
                                           "-GPSAltitude=12.5",
                                           "-GPSAltitudeRef#=1",
                                           "-GPSImgDirection=123.25",
                                           "-XMP-drone-dji:GimbalYawDegree=-12.3",
                                           "-XMP-drone-dji:AbsoluteAltitude=+100.5"};
    const Case cases[] = {
        {"full.jpg", ImageFormat::JPEG, full},
        {"full.tif", ImageFormat::TIFF, full},
        {"north-east.jpg",
         ImageFormat::JPEG,
         {"-GPSLatitude=0.000277777777777778", "-GPSLatitudeRef=N", "-GPSLongitude=179.999",
          "-GPSLongitudeRef=E", "-GPSAltitude=0", "-GPSAltitudeRef#=0",
          "-FocalPlaneXResolution=400", "-FocalPlaneYResolution=400",
          "-FocalPlaneResolutionUnit#=3"}},
        // The unit of the focal-plane resolutions: absent (inch, the EXIF default), millimetre,
        // micrometre, and none (no physical size: no key).
        {"unit-absent.jpg",
         ImageFormat::JPEG,
         {"-FocalPlaneXResolution=5000", "-FocalPlaneYResolution=5000"}},
        {"unit-mm.jpg",
         ImageFormat::JPEG,
         {"-FocalPlaneXResolution=250", "-FocalPlaneYResolution=250",
          "-FocalPlaneResolutionUnit#=4"}},
        {"unit-um.jpg",
         ImageFormat::JPEG,
         {"-FocalPlaneXResolution=0.25", "-FocalPlaneYResolution=0.25",
          "-FocalPlaneResolutionUnit#=5"}},
        {"unit-none.jpg",
         ImageFormat::JPEG,
         {"-FocalPlaneXResolution=250", "-FocalPlaneYResolution=250",
          "-FocalPlaneResolutionUnit#=1", "-FocalLength=4"}},
        {"resized-void-gps.jpg",
         ImageFormat::JPEG,
         {"-ExifImageWidth=4096", "-ExifImageHeight=3072", "-GPSStatus=V", "-GPSLatitude=50.5",
          "-GPSLatitudeRef=N", "-GPSLongitude=4.5", "-GPSLongitudeRef=E"}},
        {"pix4d.jpg", ImageFormat::JPEG, {"-XMP<=" + packet}},
        {"pix4d.tif", ImageFormat::TIFF, {"-XMP<=" + packet}},
        {"untagged.jpg", ImageFormat::JPEG, {}},
        // The focal lengths where TIFF/EP puts them (IFD0), and Make and Model padded as
        // cameras pad them.
        {"ifd0-focal.jpg",
         ImageFormat::JPEG,
         {"-IFD0:FocalLength=4.5", "-IFD0:FocalLengthIn35mmFormat=24", "-Make=Maker \t ",
          "-Model=Cam 2    "}},
        {"ifd0-focal.tif",
         ImageFormat::TIFF,
         {"-IFD0:FocalLength=4.5", "-IFD0:FocalLengthIn35mmFormat=24", "-Make=Maker \t ",
          "-Model=Cam 2    "}},
        {"ifd0-and-exif-focal.jpg",
         ImageFormat::JPEG,
         {"-IFD0:FocalLength=4.5", "-ExifIFD:FocalLength=4.15"}},
        {"ifd0-and-exif-focal.tif",
         ImageFormat::TIFF,
         {"-IFD0:FocalLength=4.5", "-ExifIFD:FocalLength=4.15"}},
    };
    // All files are tagged by one exiftool process and read back by another.
    std::vector<std::vector<std::string>> tagging, reading;
    for (const Case& c : cases) {
        const std::string path = writeCanvas(dir, c.name, c.format);
        if (!c.args.empty()) {
            std::vector<std::string> args = {"-q", "-overwrite_original"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back(path);
            tagging.push_back(args);
        }
        reading.push_back(valuesCommand(path, keyTags()));
    }
    const std::vector<CommandResult> tagged = runExiftoolBatch(dir, tagging);
    const std::vector<CommandResult> read = runExiftoolBatch(dir, reading);
    std::size_t next = 0;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        if (!c.args.empty()) {
            ASSERT_EQ(tagged[next++].status, 0) << "exiftool could not tag the file";
        }
        ASSERT_EQ(read[k].status, 0);
        const int present = expectKeysMatch(dir / c.name, valuesOf(read[k].output, keyTags()));
        EXPECT_EQ(present > 0, !c.args.empty());
    }

    // The values that matter downstream, spelled out.
    MetaData meta;
    ASSERT_TRUE(readMetadata(dir / "full.jpg", meta));
    EXPECT_EQ(meta.value("Exif/FocalLength"), "3.5");
    EXPECT_EQ(meta.value("Exif/GPSLatitude"), "-47.51");
    EXPECT_EQ(meta.value("Exif/GPSAltitude"), "-12.5");
    EXPECT_EQ(meta.value("DJI/GimbalYawDegree"), "-12.3");
    EXPECT_EQ(meta.value("Exif/Make"), "Maker");
    for (const char* name : {"ifd0-focal.jpg", "ifd0-focal.tif"}) {
        MetaData ifd0;
        ASSERT_TRUE(readMetadata(dir / name, ifd0));
        EXPECT_EQ(stringToDouble(ifd0.value("Exif/FocalLength")), 4.5) << name;
        EXPECT_EQ(ifd0.value("Exif/Make"), "Maker") << name;
        EXPECT_EQ(ifd0.value("Exif/Model"), "Cam 2") << name;
    }
    for (const char* name : {"ifd0-and-exif-focal.jpg", "ifd0-and-exif-focal.tif"}) {
        MetaData both;
        ASSERT_TRUE(readMetadata(dir / name, both));
        EXPECT_NEAR(stringToDouble(both.value("Exif/FocalLength")), 4.15, 1e-6) << name;
    }
}

// A GPS block holding only an altitude: exiftool finds no position, and neither do we.
TEST(ExiftoolOracle, AltitudeOnlyGpsBlockIsNoPosition) {
    REQUIRE_EXIFTOOL();
    ScratchDirectory dir;
    const std::string path = writeCanvas(dir, "altitude.jpg", ImageFormat::JPEG);
    ASSERT_EQ(runTool({"exiftool", "-q", "-overwrite_original", "-GPSAltitude=250",
                       "-GPSAltitudeRef#=0", path}),
              0);
    expectKeysMatchExiftool(path);
    MetaData meta;
    ASSERT_TRUE(readMetadata(path, meta));
    EXPECT_EQ(meta.value("Exif/GPSAltitude"), "250");
    EXPECT_FALSE(hasExifGpsPosition(meta));
    EXPECT_FALSE(meta.contains("Exif/GPSLatitude"));
    EXPECT_FALSE(meta.contains("Exif/GPSLongitude"));
}

// The 8 bytes of a rational in either byte order.
std::string rationalBytes(uint32_t numerator, uint32_t denominator, bool bigEndian) {
    std::string bytes;
    for (const uint32_t v : {numerator, denominator}) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
        }
    }
    return bytes;
}

// Rationals over 0 in the GPS block exiftool wrote (its own writer writes none: they are put in
// afterwards, byte for byte): exiftool reads 0/0 as "undef" and 1/0 as "inf" and finds no
// latitude, or no altitude, in them; neither do we, so the photo is placed nowhere rather than
// at 0.95 degrees for 46.95.
TEST(ExiftoolOracle, UndefinedGpsRationalsPlaceNothingAsInExiftool) {
    REQUIRE_EXIFTOOL();
    ScratchDirectory dir;
    struct Case {
        const char* name;  // of the file
        int part;          // 0, 1, 2: degrees, minutes, seconds of the latitude; 3: the altitude
        uint32_t numerator, denominator;
        bool position, altitude;
    };
    const Case cases[] = {
        {"valid", 0, 46, 1, true, true},
        {"undefined-degrees", 0, 0, 0, false, true},
        {"undefined-minutes", 1, 0, 0, false, true},
        {"undefined-seconds", 2, 0, 0, false, true},
        {"infinite-degrees", 0, 46, 0, false, true},
        {"undefined-altitude", 3, 0, 0, true, false},
    };
    for (const ImageFormat format : {ImageFormat::JPEG, ImageFormat::TIFF}) {
        const std::string canvas =
            writeCanvas(dir, format == ImageFormat::JPEG ? "gps.jpg" : "gps.tif", format);
        ASSERT_EQ(runTool({"exiftool", "-q", "-overwrite_original", "-GPSLatitude=46.95",
                           "-GPSLatitudeRef=N", "-GPSLongitude=7.45", "-GPSLongitudeRef=E",
                           "-GPSAltitude=500", "-GPSAltitudeRef#=0", canvas}),
                  0);
        const std::string tagged = image_test::readBytes(canvas);
        const bool bigEndian = tagged.find(std::string("MM\0*", 4)) < tagged.find("II*");
        const std::string latitude = rationalBytes(46, 1, bigEndian) +
                                     rationalBytes(57, 1, bigEndian) +
                                     rationalBytes(0, 1, bigEndian);
        const size_t latitudeAt = tagged.find(latitude);
        const size_t altitudeAt = tagged.find(rationalBytes(500, 1, bigEndian));
        ASSERT_NE(latitudeAt, std::string::npos);
        ASSERT_NE(altitudeAt, std::string::npos);
        for (const Case& c : cases) {
            const std::string name =
                std::string(c.name) + (format == ImageFormat::JPEG ? ".jpg" : ".tif");
            SCOPED_TRACE(name);
            std::string bytes = tagged;
            bytes.replace(c.part == 3 ? altitudeAt : latitudeAt + 8 * size_t(c.part), 8,
                          rationalBytes(c.numerator, c.denominator, bigEndian));
            const std::string path = dir.write(name, bytes);
            expectKeysMatchExiftool(path);
            MetaData meta;
            ASSERT_TRUE(readMetadata(path, meta));
            EXPECT_EQ(hasExifGpsPosition(meta), c.position);
            EXPECT_EQ(meta.value("Exif/GPSLatitude", "<absent>"),
                      c.position ? "46.95" : "<absent>");
            EXPECT_EQ(meta.value("Exif/GPSLongitude"), "7.45");
            EXPECT_EQ(meta.value("Exif/GPSAltitude", "<absent>"), c.altitude ? "500" : "<absent>");
        }
    }
}

// A photo resized after the camera wrote its focal-plane resolution for the grid it recorded
// (ExifImageWidth x ExifImageHeight): exiftool's 35 mm equivalent focal length, which reads the
// resolution on that grid, gives the focal length in pixels of the resized raster independently
// of ours: f35 * raster diagonal / film diagonal.
TEST(ExiftoolOracle, ResizedPhotoFocalLengthAgreesWithExiftool) {
    REQUIRE_EXIFTOOL();
    ScratchDirectory dir;
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"per millimetre, resized from 4608 x 3456",
         {"-ExifImageWidth=4608", "-ExifImageHeight=3456", "-FocalPlaneXResolution=746.8",
          "-FocalPlaneYResolution=746.8", "-FocalPlaneResolutionUnit#=4"}},
        {"per centimetre, resized from 1024 x 768",
         {"-ExifImageWidth=1024", "-ExifImageHeight=768", "-FocalPlaneXResolution=2000",
          "-FocalPlaneYResolution=2000", "-FocalPlaneResolutionUnit#=3"}},
        {"per millimetre, as recorded",
         {"-ExifImageWidth=64", "-ExifImageHeight=48", "-FocalPlaneXResolution=10",
          "-FocalPlaneYResolution=10", "-FocalPlaneResolutionUnit#=4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeCanvas(dir, "resized.jpg", ImageFormat::JPEG);  // 64 x 48
        std::vector<std::string> args = {"exiftool", "-q", "-overwrite_original",
                                         "-FocalLength=4.5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(path);
        ASSERT_EQ(runTool(args), 0);
        const std::vector<std::string> values =
            exiftoolValues(path, {"Composite:FocalLength35efl"});
        ASSERT_NE(values[0], "-");
        const double f35 = std::stod(values[0]);
        ASSERT_GT(f35, 4.5);  // exiftool found a sensor size
        MetaData meta;
        ASSERT_TRUE(readMetadata(path, meta));
        const double expected = f35 * std::sqrt(64.0 * 64 + 48 * 48) / kFilm35mmDiagonal;
        EXPECT_NEAR(calibrationFromMetadata(meta).f, expected, 1e-5 * expected);
    }
}

// exiftool cannot write MPF, so the multi-picture block is made here and inserted after the SOI
// marker; exiftool reads it as an independent check.
TEST(ExiftoolOracle, MultiPictureValuesOfAStereoCamera) {
    REQUIRE_EXIFTOOL();
    using namespace jpegtest;
    ScratchDirectory dir;
    const std::string canvas =
        image_test::readBytes(writeCanvas(dir, "canvas.jpg", ImageFormat::JPEG));
    for (bool big : {false, true}) {
        const Ifd attributes{{
            bytesEntry(0xB000, 7, {'0', '1', '0', '0'}),
            longEntry(0xB101, {2}),
            rationalEntry(0xB205, {{-15, 10}}, 10),
            rationalEntry(0xB206, {{77, 1000}}, 5),
            rationalEntry(0xB207, {{1, 4}}, 10),
            rationalEntry(0xB208, {{5, 2}}, 10),
            rationalEntry(0xB209, {{-3, 2}}, 10),
            rationalEntry(0xB20A, {{1, 8}}, 10),
            rationalEntry(0xB20B, {{30, 10}}, 10),
            rationalEntry(0xB20C, {{-1, 3}}, 10),
            rationalEntry(0xB20D, {{0, 1}}, 10),
        }};
        const std::string block = TiffBlock(big).build({attributes});
        const std::string file = insertAfterSoi(canvas, segment(0xE2, mpfPayload(block)));
        const std::string path = dir.write(big ? "mpf-big.jpg" : "mpf-little.jpg", file);
        SCOPED_TRACE(path);
        EXPECT_EQ(expectKeysMatchExiftool(path), 10);
        MetaData meta;
        ASSERT_TRUE(readMetadata(path, meta));
        EXPECT_EQ(meta.value("MPF/IndividualNum"), "2");
        EXPECT_EQ(meta.value("MPF/ConvergenceAngle"), "-1.5");
    }
}

}  // namespace exiftool_oracle_test

}  // namespace orb
