/*
 * Builds small tag maps and file records by hand, runs them through the metadata conversion and
 * compares the resulting text keys with literal strings. Most tests are tables: each row holds
 * input tags and the expected text, a null pointer or "<absent>" stands for a key that must not be
 * written, and the row's name or expected text labels a failure. Rows go through read(), which
 * starts from empty metadata, so whatever is found came from that row's tags. Tests about keeping
 * or replacing earlier values fill a MetaData themselves and call the writers directly.
 */
#include "document/photos/exif_metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "image/core/image_tag.h"

namespace orb {
namespace exif_metadata_test {

// Wraps the parts in the array form that the coordinate tags take. The length is left to the
// caller, so that rows can also pass two or four parts, which must be refused.
Variant doubles(std::vector<double> values) {
    return Variant(values);
}

// Starts from empty metadata on each call, so a key's absence or the total size says something
// about these tags alone. It cannot show what happens to earlier values; tests of that call
// readExifMetadata on their own object.
MetaData read(const TagMap& tags) {
    MetaData meta;
    readExifMetadata(meta, tags);
    return meta;
}

TEST(ExifMetadata, EmptyHeaderWritesNothing) {
    MetaData meta;
    // A value set beforehand shows that an empty header neither clears the metadata nor blanks a
    // key whose tag is missing.
    meta.setValue("Exif/Make", "kept");
    collectImageMetadata(meta, ImageInfo());
    EXPECT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta.value("Exif/Make"), "kept");
}

TEST(ExifMetadata, SizeKeysOnlyForNonZeroSizes) {
    ImageInfo info;
    // Only the width is set, so the missing height key below shows that the two sizes are decided
    // separately.
    info.width = 4000;
    MetaData meta;
    collectImageMetadata(meta, info);
    EXPECT_EQ(meta.value("File/ImageWidth"), "4000");
    EXPECT_FALSE(meta.contains("File/ImageHeight"));

    // Plain truncation to 32 bits would give 705032704, a positive number that looks like a real
    // height, so the test asks for the exact maximum and not just for a positive value.
    info.height = 5000000000ull;  // beyond 32 bits: clamped, never wrapped negative
    collectImageMetadata(meta, info);
    EXPECT_EQ(meta.value("File/ImageHeight"), "2147483647");
}

TEST(ExifMetadata, TextTagsKeepTheirTextForm) {
    TagMap tags;
    // The explicit length keeps the NUL inside the string; construction from the bare literal
    // would stop before it and the cut would go untested.
    tags[ImageTagMake] = Variant(std::string("Canon\0", 6));
    tags[ImageTagModel] = Variant("EOS 30D   ");          // padded: trimmed as exiftool shows it
    tags[ImageTagSoftware] = Variant("Firmware 1.0   ");  // other texts keep their blanks
    tags[ImageTagOrientation] = Variant(static_cast<unsigned short>(6));
    tags[ImageTagExposureTime] = Variant(1.0 / 250);
    tags[ImageTagFNumber] = Variant(28.0 / 10);
    // Two equal entries show that an array is written in full, as "100;100", with neither the
    // first element alone nor duplicates merged.
    const std::vector<unsigned short> iso = {100, 100};
    tags[ImageTagISOSpeedRatings] = Variant(iso);
    // A float is written with 6 significant digits, which gives "4.15"; 15 digits would expose its
    // binary rounding error.
    tags[ImageTagFocalLength] = Variant(4.15f);
    tags[ImageTagDateTimeOriginal] = Variant("2019:04:14 13:46:10");
    tags[ImageTagMPFIndividualNum] = Variant(2u);
    tags[ImageTagMPFConvergenceAngle] = Variant(-1.5);
    tags[ImageTagMPFBaselineLength] = Variant(0.077);
    tags[ImageTagShutterSpeedValue] = Variant(1.0 / 3);  // JPEG rational
    tags[ImageTagApertureValue] = Variant(1.0f / 3);     // TIFF rational
    // The digit count applies to each element: the first gets 15 digits and the second stays a
    // bare "2".
    tags[ImageTagFocalLengthIn35mmFilm] = Variant(std::vector<double>{1.0 / 3, 2});

    const MetaData meta = read(tags);
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"Exif/Make", "Canon"},
        {"Exif/Model", "EOS 30D"},
        {"Exif/Software", "Firmware 1.0   "},
        {"Exif/Orientation", "6"},
        {"Exif/ExposureTime", "0.004"},
        {"Exif/FNumber", "2.8"},
        {"Exif/ISOSpeedRatings", "100;100"},
        {"Exif/FocalLength", "4.15"},
        {"Exif/DateTimeOriginal", "2019:04:14 13:46:10"},
        {"MPF/IndividualNum", "2"},
        {"MPF/ConvergenceAngle", "-1.5"},
        {"MPF/BaselineLength", "0.077"},
        {"Exif/ShutterSpeedValue", "0.333333333333333"},
        {"Exif/ApertureValue", "0.333333"},
        {"Exif/FocalLengthIn35mmFilm", "0.333333333333333;2"},
    };
    for (const Case& c : cases) {
        // The fallback text makes a missing key differ from one stored with an empty value, and it
        // shows up readably in the failure message.
        EXPECT_EQ(meta.value(c.key, "<absent>"), c.value) << c.key;
    }
    // Each tag set above has one row with its own key, so equal counts mean that no extra key was
    // written. A new tag needs a new row, or this fails.
    EXPECT_EQ(meta.size(), std::size(cases));
}

// Make and Model as exiftool shows them (its RawConv s/\s+$//, after the cut at the first NUL):
// every trailing whitespace byte goes, nothing else.
TEST(ExifMetadata, MakeAndModelLoseTheirPadding) {
    struct Case {
        // A std::string and not a C string, because several rows contain NULs that must reach the
        // code under test.
        std::string tag;
        const char* key;
    };
    // The cut at the NUL has to come before the trimming. For "Canon", two blanks and two NULs,
    // trimming first would stop at the NULs and the later cut would leave both blanks in place.
    // The row with text after the NUL shows that everything behind it is dropped, even when it is
    // not padding.
    const Case cases[] = {
        {"Canon", "Canon"},
        {"Canon ", "Canon"},
        {std::string("Canon\0\0\0", 8), "Canon"},
        {std::string("Canon  \0\0", 9), "Canon"},
        {std::string("Canon\0 junk", 11), "Canon"},
        {"Canon\t\n\v\f\r", "Canon"},
        {"  Canon", "  Canon"},  // leading blanks are the camera's text
        {"EOS 5D Mark II", "EOS 5D Mark II"},
        {"Canon.", "Canon."},
        {"Canon\x85", "Canon\x85"},  // not whitespace in bytes
        {"   ", ""},
        {std::string("\0\0", 2), ""},
    };
    for (const Case& c : cases) {
        // The function is checked directly and then through both tags, so a failure tells whether
        // the trimming or its use for one of the keys is at fault.
        EXPECT_EQ(trimExifText(c.tag), c.key) << c.key;
        TagMap tags;
        tags[ImageTagMake] = Variant(c.tag);
        tags[ImageTagModel] = Variant(c.tag);
        const MetaData meta = read(tags);
        // For the rows of nothing but blanks or NULs the expected text is empty, not "<absent>": a
        // tag that is present still writes its key, with an empty value.
        EXPECT_EQ(meta.value("Exif/Make", "<absent>"), c.key);
        EXPECT_EQ(meta.value("Exif/Model", "<absent>"), c.key);
    }
}

TEST(ExifMetadata, ExistingKeysAreReplacedOrKept) {
    MetaData meta;
    meta.setValue("Exif/Make", "Old");
    meta.setValue("Exif/Model", "Old model");
    TagMap tags;
    tags[ImageTagMake] = Variant("New");
    // Only Make is among the tags, so one call covers both outcomes: Make is overwritten and
    // Model, having no tag, keeps its old text.
    readExifMetadata(meta, tags);
    EXPECT_EQ(meta.value("Exif/Make"), "New");
    EXPECT_EQ(meta.value("Exif/Model"), "Old model");
}

TEST(ExifMetadata, FocalPlaneResolutionsArePerMillimetre) {
    struct Case {
        const char* name;
        // Tags 66 and 67 hold the x and y resolutions and 68 the unit code, as the expected keys
        // below show.
        TagMap tags;
        const char* x;  // null: no key
        const char* y;
    };
    // The expected value is the resolution divided by the millimetres in one unit: 4000 per inch /
    // 25.4 = 157.48031496063, 400 per centimetre / 10 = 40, and 0.25 per micrometre / 0.001 = 250.
    // The rows with one resolution missing or zero show that x and y are handled independently, so
    // a bad x does not suppress a good y.
    const Case cases[] = {
        {"inch",
         {{66, Variant(4000.0)}, {67, Variant(4000.0)}, {68, Variant(uint16_t{2})}},
         "157.48031496063",
         "157.48031496063"},
        {"centimetre",
         {{66, Variant(400.0)}, {67, Variant(300.0)}, {68, Variant(uint16_t{3})}},
         "40",
         "30"},
        // An absent unit is the EXIF default, inch.
        {"no unit", {{66, Variant(6350.0)}, {67, Variant(6375.4)}}, "250", "251"},
        {"millimetre", {{66, Variant(250.0)}, {68, Variant(uint16_t{4})}}, "250", nullptr},
        // Newer cameras write per micrometre: 0.25 per um is 250 per mm (not 0.25).
        {"micrometre",
         {{66, Variant(0.25)}, {67, Variant(0.2)}, {68, Variant(uint16_t{5})}},
         "250",
         "200"},
        // No absolute unit, or a code EXIF does not define: no physical size, no key.
        {"no absolute unit",
         {{66, Variant(250.0)}, {67, Variant(250.0)}, {68, Variant(uint16_t{1})}},
         nullptr,
         nullptr},
        {"unit 0", {{66, Variant(250.0)}, {68, Variant(uint16_t{0})}}, nullptr, nullptr},
        {"unit 6", {{66, Variant(250.0)}, {68, Variant(uint16_t{6})}}, nullptr, nullptr},
        {"x is zero",
         {{66, Variant(0.0)}, {67, Variant(100.0)}, {68, Variant(uint16_t{4})}},
         nullptr,
         "100"},
        {"only y", {{67, Variant(100.0)}, {68, Variant(uint16_t{2})}}, nullptr, "3.93700787401575"},
        {"float from TIFF",
         {{66, Variant(4000.0f)}, {67, Variant(4000.0f)}, {68, Variant(uint16_t{4})}},
         "4000",
         "4000"},
    };
    for (const Case& c : cases) {
        const MetaData meta = read(c.tags);
        // Presence is compared on its own because a null expectation has no text to compare; the
        // values are checked further down only where a key is expected.
        EXPECT_EQ(meta.contains("Exif/FocalPlaneXResolution"), c.x != nullptr) << c.name;
        EXPECT_EQ(meta.contains("Exif/FocalPlaneYResolution"), c.y != nullptr) << c.name;
        if (c.x != nullptr) {
            EXPECT_EQ(meta.value("Exif/FocalPlaneXResolution"), c.x) << c.name;
        }
        if (c.y != nullptr) {
            EXPECT_EQ(meta.value("Exif/FocalPlaneYResolution"), c.y) << c.name;
        }
        // The stored numbers are already per millimetre, so a unit key beside them could lead a
        // reader to convert a second time.
        EXPECT_FALSE(meta.contains("Exif/FocalPlaneResolutionUnit")) << c.name;
    }
}

TEST(ExifMetadata, GpsCoordinatesNeedThreePartsAndTakeTheirSign) {
    struct Case {
        const char* name;
        // Tags 90 and 92 hold the latitude and longitude parts, 89 and 91 their reference letters.
        TagMap tags;
        const char* latitude;  // null: no key
        const char* longitude;
    };
    // Degrees + minutes / 60 + seconds / 3600 gives 47 + 0.5 + 0.01 = 47.51, negated for south.
    // Only a reference of exactly "S" or "W", after the cut at a NUL, changes the sign: "s" and "S
    // " leave the value positive, as does a missing reference. A reference without its parts
    // writes nothing.
    const Case cases[] = {
        {"south", {{90, doubles({47, 30, 36})}, {89, Variant("S")}}, "-47.51", nullptr},
        {"south with NUL",
         {{90, doubles({47, 30, 36})}, {89, Variant(std::string("S\0", 2))}},
         "-47.51",
         nullptr},
        {"lower-case s", {{90, doubles({47, 30, 36})}, {89, Variant("s")}}, "47.51", nullptr},
        {"S and a blank", {{90, doubles({47, 30, 36})}, {89, Variant("S ")}}, "47.51", nullptr},
        {"no reference", {{90, doubles({47, 30, 36})}}, "47.51", nullptr},
        {"two parts", {{90, doubles({47, 30})}, {89, Variant("N")}}, nullptr, nullptr},
        {"four parts", {{90, doubles({47, 30, 0, 0})}}, nullptr, nullptr},
        {"west", {{92, doubles({4, 41, 49.14})}, {91, Variant("W")}}, nullptr, "-4.69698333333333"},
        {"east", {{92, doubles({4, 41, 49.14})}, {91, Variant("E")}}, nullptr, "4.69698333333333"},
        {"reference alone", {{89, Variant("S")}, {91, Variant("W")}}, nullptr, nullptr},
        {"float parts",
         {{90, Variant(std::vector<float>{50, 52, 17.5f})}},
         "50.8715277777778",
         nullptr},
    };
    for (const Case& c : cases) {
        const MetaData meta = read(c.tags);
        EXPECT_EQ(meta.value("Exif/GPSLatitude", "<absent>"), c.latitude ? c.latitude : "<absent>")
            << c.name;
        EXPECT_EQ(meta.value("Exif/GPSLongitude", "<absent>"),
                  c.longitude ? c.longitude : "<absent>")
            << c.name;
        // No row expects both coordinates, so the right answer here is false throughout; the
        // complete case is covered by the next test.
        EXPECT_EQ(hasExifGpsPosition(meta), c.latitude != nullptr && c.longitude != nullptr)
            << c.name;
    }
}

// A GPS block holding only an altitude (or only one coordinate) is no position: no coordinate
// key may appear, so that nothing downstream places the photo at latitude 0, longitude 0.
TEST(ExifMetadata, PartialGpsBlocksGiveNoPosition) {
    TagMap altitudeOnly = {{94, Variant(12.5)}, {93, Variant(uint8_t{0})}};
    MetaData meta = read(altitudeOnly);
    EXPECT_EQ(meta.value("Exif/GPSAltitude"), "12.5");
    EXPECT_FALSE(meta.contains("Exif/GPSLatitude"));
    EXPECT_FALSE(meta.contains("Exif/GPSLongitude"));
    EXPECT_FALSE(hasExifGpsPosition(meta));

    TagMap latitudeOnly = {{90, doubles({10, 0, 0})}, {89, Variant("N")}};
    meta = read(latitudeOnly);
    EXPECT_TRUE(meta.contains("Exif/GPSLatitude"));
    EXPECT_FALSE(hasExifGpsPosition(meta));

    // Adding the longitude parts to the same map is enough to make a position, although tag 91 is
    // still missing: a reference is not required.
    latitudeOnly[92] = doubles({20, 0, 0});
    meta = read(latitudeOnly);
    EXPECT_TRUE(hasExifGpsPosition(meta));
}

// Receivers without a fix write zeros in every field, or status "V" (void): neither is a
// position. A real position on the equator or the prime meridian still is one.
TEST(ExifMetadata, VoidOrZeroGpsBlocksGiveNoPosition) {
    struct Case {
        const char* name;
        TagMap tags;
        bool position;
    };
    // Only the exact pair 0, 0 is refused. One zero coordinate is fine, and a latitude of one
    // second, about 0.00028 degrees, already counts as a position. The status rows use the same
    // coordinates, so "V" against "A" alone decides between them.
    const Case cases[] = {
        {"all zeros",
         {{89, Variant("N")},
          {90, doubles({0, 0, 0})},
          {91, Variant("E")},
          {92, doubles({0, 0, 0})},
          {93, Variant(uint8_t{0})},
          {94, Variant(0.0)}},
         false},
        {"zeros without references", {{90, doubles({0, 0, 0})}, {92, doubles({0, 0, 0})}}, false},
        {"on the equator", {{90, doubles({0, 0, 0})}, {92, doubles({4, 41, 49.14})}}, true},
        {"on the prime meridian", {{90, doubles({50, 52, 17.5})}, {92, doubles({0, 0, 0})}}, true},
        {"one second from 0, 0", {{90, doubles({0, 0, 1})}, {92, doubles({0, 0, 0})}}, true},
        {"status void",
         {{90, doubles({50, 52, 17.5})}, {92, doubles({4, 41, 49.14})}, {97, Variant("V")}},
         false},
        {"status measuring",
         {{90, doubles({50, 52, 17.5})}, {92, doubles({4, 41, 49.14})}, {97, Variant("A")}},
         true},
    };
    for (const Case& c : cases) {
        const MetaData meta = read(c.tags);
        EXPECT_EQ(hasExifGpsPosition(meta), c.position) << c.name;
    }
    // Index 5 is the "status void" row, so the index must follow if rows are added or moved before
    // it. The status text is still stored when it rules out the position, which is how
    // hasExifGpsPosition can see it.
    EXPECT_EQ(read(cases[5].tags).value("Exif/GPSStatus"), "V");
}

// Degrees, minutes and seconds are magnitudes (the reference gives the sign) of a real place: a
// negative part (a signed rational), a NaN or infinite one (a float or double entry) or a value
// past the pole or the antimeridian is no coordinate, and so no position, rather than a wrong one.
// The limits themselves still are coordinates.
TEST(ExifMetadata, MalformedCoordinatesGiveNoPosition) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Variant latitude;
        const char* key;  // null: no key
    };
    // The limit applies to the sum of the parts: 89 degrees and 61 minutes make about 90.0167 and
    // are refused, while exactly 90 is kept.
    const Case cases[] = {
        {"valid", doubles({46, 57, 0}), "46.95"},
        {"negative degrees", doubles({-46, 57, 0}), nullptr},
        {"negative minutes", doubles({46, -57, 0}), nullptr},
        {"negative seconds", doubles({46, 57, -1}), nullptr},
        {"NaN degrees", doubles({nan, 57, 0}), nullptr},
        {"NaN seconds", doubles({46, 57, nan}), nullptr},
        {"infinite minutes", doubles({46, inf, 0}), nullptr},
        {"NaN float", Variant(std::vector<float>{46, 57, std::nanf("")}), nullptr},
        {"the pole", doubles({90, 0, 0}), "90"},
        {"past the pole", doubles({90, 0, 0.01}), nullptr},
        {"minutes past the pole", doubles({89, 61, 0}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets the same valid longitude, 7.45 degrees, so whether there is a position
        // depends on the latitude alone.
        const MetaData meta =
            read({{90, c.latitude}, {89, Variant("N")}, {92, doubles({7, 27, 0})}});
        EXPECT_EQ(meta.value("Exif/GPSLatitude", "<absent>"), c.key ? c.key : "<absent>");
        EXPECT_EQ(hasExifGpsPosition(meta), c.key != nullptr);
    }
    // The counterpart for longitude, with a valid latitude held fixed. The limit is 180 here: 179
    // degrees, 60 minutes and 0.5 seconds add up to about 180.00014 and are refused.
    const auto longitude = [&](std::vector<double> parts) {
        return read({{90, doubles({46, 57, 0})}, {92, doubles(std::move(parts))}})
            .value("Exif/GPSLongitude", "<absent>");
    };
    EXPECT_EQ(longitude({180, 0, 0}), "180");
    EXPECT_EQ(longitude({179, 60, 0.5}), "<absent>");
    EXPECT_EQ(longitude({-7, 27, 0}), "<absent>");
}

// An undefined altitude or angle (NaN, infinite) is left out; below sea level is negative once,
// also when the value was stored signed.
TEST(ExifMetadata, UndefinedAltitudesAndAnglesAreLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        TagMap tags;
        const char* key;
        const char* value;
    };
    // With the below-sea-level reference, a stored -12.5 must stay -12.5; simply negating it would
    // lift the photo to +12.5. Tags 105, 119 and 120 are the direction, pitch and roll, and the
    // pitch row uses a float so that a NaN of that type is covered too.
    const Case cases[] = {
        {"NaN altitude", {{94, Variant(nan)}}, "Exif/GPSAltitude", "<absent>"},
        {"infinite altitude below sea level",
         {{94, Variant(-inf)}, {93, Variant(uint8_t{1})}},
         "Exif/GPSAltitude",
         "<absent>"},
        {"signed altitude below sea level",
         {{94, Variant(-12.5)}, {93, Variant(uint8_t{1})}},
         "Exif/GPSAltitude",
         "-12.5"},
        {"NaN direction", {{105, Variant(nan)}}, "Exif/GPSImgDirection", "<absent>"},
        {"NaN pitch", {{119, Variant(std::nanf(""))}}, "Exif/GPSPitch", "<absent>"},
        {"infinite roll", {{120, Variant(inf)}}, "Exif/GPSRoll", "<absent>"},
    };
    for (const Case& c : cases) {
        // The expected text "<absent>" equals the fallback, so this one comparison covers both
        // missing keys and written ones.
        EXPECT_EQ(read(c.tags).value(c.key, "<absent>"), c.value) << c.name;
    }
}

// The image size the camera recorded, which a resized photo keeps.
TEST(ExifMetadata, RecordedImageSizeIsKept) {
    // The two sizes use different integer types on purpose, since either must come out as plain
    // decimal text.
    const TagMap tags = {{ImageTagPixelXDimension, Variant(uint16_t{4608})},
                         {ImageTagPixelYDimension, Variant(3456u)}};
    const MetaData meta = read(tags);
    EXPECT_EQ(meta.value("Exif/PixelXDimension"), "4608");
    EXPECT_EQ(meta.value("Exif/PixelYDimension"), "3456");
}

TEST(ExifMetadata, AltitudeAndAnglesAreSignedNumbers) {
    struct Case {
        const char* name;
        TagMap tags;
        const char* key;
        const char* value;
    };
    // The inputs differ in type as well as sign: a whole float is written as "-90" without a
    // decimal point, a signed 16-bit integer works like a floating-point value, and the direction
    // has ten digits, which would be cut to 8.95239 if doubles were written with only six.
    const Case cases[] = {
        {"no reference", {{94, Variant(12.5)}}, "Exif/GPSAltitude", "12.5"},
        {"below sea level",
         {{94, Variant(12.5)}, {93, Variant(uint8_t{1})}},
         "Exif/GPSAltitude",
         "-12.5"},
        {"above sea level",
         {{94, Variant(12.5)}, {93, Variant(uint8_t{0})}},
         "Exif/GPSAltitude",
         "12.5"},
        {"direction", {{105, Variant(8.952392578)}}, "Exif/GPSImgDirection", "8.952392578"},
        {"pitch", {{119, Variant(-90.0f)}}, "Exif/GPSPitch", "-90"},
        {"roll", {{120, Variant(int16_t{-3})}}, "Exif/GPSRoll", "-3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.tags).value(c.key, "<absent>"), c.value) << c.name;
    }
}

TEST(ExifMetadata, XmpPacketIsHandedToTheXmpReader) {
    const std::string packet =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/' drone-dji:GimbalYawDegree='-12.30'/>"
        "</rdf:RDF></x:xmpmeta>";
    // The element type of the vector matters, because the packet reaches the reader as an array of
    // bytes inside a Variant. Signed and unsigned bytes are therefore tried in turn with the same
    // content.
    const std::vector<signed char> bytes(packet.begin(), packet.end());
    TagMap tags = {{ImageTagXMP, Variant(bytes)}};
    // The trailing zero of "-12.30" shows that the attribute's text is copied; parsing it as a
    // number and writing it again would give "-12.3".
    EXPECT_EQ(read(tags).value("DJI/GimbalYawDegree"), "-12.30");

    // The TIFF reader's unsigned bytes work the same.
    const std::vector<unsigned char> ubytes(packet.begin(), packet.end());
    tags[ImageTagXMP] = Variant(ubytes);
    EXPECT_EQ(read(tags).value("DJI/GimbalYawDegree"), "-12.30");
}

TEST(ExifMetadata, FileInfoGivesSizeAndExifDate) {
    FileInfo info;
    info.size = 324949;
    info.modified = DateTime{2016, 5, 1, 9, 7, 3, 0};
    // A different change time makes sure the date key is taken from the modification time. The
    // one-digit month, day, hour, minute and second of the latter check the padding to two digits.
    info.changed = DateTime{2020, 1, 1, 0, 0, 0, 0};
    MetaData meta;
    setMetaFileInfo(meta, info);
    EXPECT_EQ(meta.value("System/FileSize"), "324949");
    EXPECT_EQ(meta.value("System/FileModifyDate"), "2016:05:01 09:07:03");
    EXPECT_EQ(meta.size(), 2u);

    // The setter writes what it is given, even a negative number. Leaving out zero sizes and
    // clamping large ones belong to collectImageMetadata, so a direct caller gets neither.
    setMetaImageWidth(meta, -1);
    setMetaImageHeight(meta, 3000);
    EXPECT_EQ(meta.value("File/ImageWidth"), "-1");
    EXPECT_EQ(meta.value("File/ImageHeight"), "3000");
}

}  // namespace exif_metadata_test

}  // namespace orb
