/*
 * Builds small TIFF blocks in memory with the Ifd, entry and TiffBlock helpers of the test
 * support, wraps them as segment payloads and checks which keys, types and values the parsers
 * leave in a TagMap. The EXIF tests go through two helpers, exif to make the payload and parseExif
 * to read it into an empty map; the directory, MPF and XMP tests call their parser directly. Many
 * tests run the same directory in both byte orders, since the expected tags must not depend on the
 * order. The last test reads its payloads from the fuzz corpus on disk and checks only that
 * something was read and that stored values are valid.
 */
#include "image/formats/jpeg_metadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/core/image_tag.h"
#include "image/formats/testing/image_io_test_support.h"
#include "image/formats/testing/jpeg_test_support.h"

namespace orb {
namespace jpeg_metadata_test {

using namespace jpegtest;

// The pointer borrows the string's buffer, so the string must outlive its use and must not be
// changed meanwhile. Tests that call a parser directly therefore keep the payload in a named
// variable.
const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Starts from an empty map, so whatever comes back was read from this payload alone. A caller that
// passes no result pointer gives up the parser's answer and has to judge by the tags.
TagMap parseExif(const std::string& payload, bool* result = nullptr) {
    TagMap tags;
    const bool ok = parseExifSegment(bytes(payload), payload.size(), tags);
    if (result != nullptr) {
        *result = ok;
    }
    return tags;
}

// The position in the chain decides the role: the first directory becomes IFD0 and the next one
// the thumbnail's IFD1. EXIF and GPS directories are not part of the chain; they hang on a
// pointerEntry that holds the address of an Ifd, which must still be alive when build runs.
std::string exif(bool big, const std::vector<Ifd>& chain) {
    return exifPayload(TiffBlock(big).build(chain));
}

TEST(ExifSegment, ChecksIdentifierLengthAndByteOrder) {
    struct Case {
        const char* name;
        std::string payload;
        bool result;
    };
    // The explicit length keeps the two NULs; built from the literal alone, the string would end
    // after "Exif" with 4 bytes.
    const std::string id("Exif\0\0", 6);
    // The lengths sit around the 10-byte minimum, 6 for the identifier plus 4 for the byte-order
    // field. "II*" gives 9 bytes and fails, "II*\0" gives exactly 10 and passes although no
    // directory offset follows, and the 13-byte case has only 3 of the 4 offset bytes. "II\0*"
    // pairs the little-endian letters with the big-endian 00 2A and is refused.
    const Case cases[] = {
        {"identifier only", id, false},
        {"shorter than the identifier", std::string("Exif\0", 5), false},
        {"wrong identifier", std::string("Exif\0X", 6) + std::string("II*\0", 4), false},
        {"identifier and byte-order field", id + std::string("II*\0", 4), true},
        {"13 bytes, big-endian", id + std::string("MM\0*", 4) + "abc", true},
        {"bad byte-order field", id + std::string("II\0*", 4) + "abcd", false},
        {"byte-order field cut short", id + "II*", false},
    };
    for (const Case& c : cases) {
        // Begins as the opposite of the expected answer, so the check cannot pass on a value that
        // was never written.
        bool ok = !c.result;
        const TagMap tags = parseExif(c.payload, &ok);
        EXPECT_EQ(ok, c.result) << c.name;
        EXPECT_TRUE(tags.empty()) << c.name;
    }
}

TEST(ExifSegment, ReadsOrientationInEitherByteOrder) {
    for (bool big : {false, true}) {
        // A single SHORT takes 2 bytes and sits at the start of the entry's 4-byte value field. In
        // big-endian order the field holds 00 06 00 00, so reading it as one 32-bit number would
        // give 393216 instead of 6.
        const TagMap tags = parseExif(exif(big, {Ifd{{shortEntry(0x0112, {6})}}}));
        // An ASSERT rather than an EXPECT, because the at() below needs the key to be present.
        ASSERT_EQ(tags.count(ImageTagOrientation), 1u) << big;
        const Variant& v = tags.at(ImageTagOrientation);
        EXPECT_EQ(v.type(), Variant::UInt16);
        EXPECT_EQ(v.size(), 1u);
        EXPECT_EQ(v.toInt(), 6);
    }
}

TEST(ExifSegment, ConvertsRationalsAndDropsZeroDenominators) {
    struct Case {
        std::pair<int64_t, int64_t> value;
        bool present;
        double expected;
    };
    // The last row needs an unsigned read: as a signed 32-bit number 4000000000 would be
    // -294967296 and the result -147483648 instead of 2e9. The two rows with a zero denominator
    // differ only in the numerator: 0/0 is kept as 0, while 5/0 has no value and leaves the key
    // absent.
    const Case cases[] = {
        {{1, 250}, true, 0.004},
        {{0, 0}, true, 0.0},
        {{5, 0}, false, 0.0},
        {{4000000000LL, 2}, true, 2e9},  // unsigned numerators above 2^31
    };
    for (bool big : {false, true}) {
        for (const Case& c : cases) {
            // A named variable, because the pointer entry refers to it by address until the
            // payload is built.
            Ifd sub{{rationalEntry(0x829A, {c.value})}};
            const TagMap tags = parseExif(exif(big, {Ifd{{pointerEntry(0x8769, &sub)}}}));
            ASSERT_EQ(tags.count(ImageTagExposureTime), c.present ? 1u : 0u);
            if (c.present) {
                EXPECT_EQ(tags.at(ImageTagExposureTime).type(), Variant::Double);
                EXPECT_DOUBLE_EQ(tags.at(ImageTagExposureTime).toDouble(), c.expected);
            }
        }
    }
}

TEST(ExifSegment, ReadsSignedRationalsOfTheGpsVendorTags) {
    // Type 10 is SRATIONAL, where both halves carry a sign: -15/2 is -7.5, and 3/-4 is -0.75 with
    // the sign in the denominator. Read as unsigned, -15 would turn into 4294967281.
    Ifd gps{{rationalEntry(0xD000, {{-15, 2}}, 10), rationalEntry(0xD001, {{3, -4}}, 10)}};
    const TagMap tags = parseExif(exif(true, {Ifd{{pointerEntry(0x8825, &gps)}}}));
    ASSERT_EQ(tags.count(ImageTagGPSPitch), 1u);
    ASSERT_EQ(tags.count(ImageTagGPSRoll), 1u);
    EXPECT_DOUBLE_EQ(tags.at(ImageTagGPSPitch).toDouble(), -7.5);
    EXPECT_DOUBLE_EQ(tags.at(ImageTagGPSRoll).toDouble(), -0.75);
}

TEST(ExifSegment, ReadsGpsCoordinatesAndReferenceLetters) {
    // Degrees, minutes and seconds are three rationals of one entry and stay three doubles in the
    // map; nothing here combines them or applies the N or E letter. 1735/100 seconds become 17.35.
    Ifd gps{{asciiEntry(0x0001, std::string("N\0", 2)),
             rationalEntry(0x0002, {{50, 1}, {52, 1}, {1735, 100}}),
             asciiEntry(0x0003, std::string("E\0", 2)),
             rationalEntry(0x0004, {{4, 1}, {41, 1}, {4914, 100}}), bytesEntry(0x0005, 1, {1}),
             rationalEntry(0x0006, {{2118, 100}}), rationalEntry(0x0011, {{8952, 1000}})}};
    for (bool big : {false, true}) {
        const TagMap tags = parseExif(exif(big, {Ifd{{pointerEntry(0x8825, &gps)}}}));
        ASSERT_EQ(tags.count(ImageTagGPSLatitude), 1u);
        // Exact comparison of doubles holds here, since dividing two exactly represented integers
        // rounds to the same double as the decimal literal does.
        EXPECT_EQ(tags.at(ImageTagGPSLatitude).toDoubleVector(),
                  (std::vector<double>{50.0, 52.0, 17.35}));
        EXPECT_EQ(tags.at(ImageTagGPSLatitudeRef).type(), Variant::String);
        EXPECT_EQ(tags.at(ImageTagGPSLatitudeRef).toString(), "N");
        EXPECT_EQ(tags.at(ImageTagGPSLongitudeRef).toString(), "E");
        EXPECT_EQ(tags.at(ImageTagGPSLongitude).toDoubleVector(),
                  (std::vector<double>{4.0, 41.0, 49.14}));
        EXPECT_EQ(tags.at(ImageTagGPSAltitudeRef).type(), Variant::UInt8);
        EXPECT_EQ(tags.at(ImageTagGPSAltitudeRef).toInt(), 1);
        EXPECT_DOUBLE_EQ(tags.at(ImageTagGPSAltitude).toDouble(), 21.18);
        EXPECT_DOUBLE_EQ(tags.at(ImageTagGPSImgDirection).toDouble(), 8.952);
    }
}

// A GPS value with a zero denominator is undefined, whatever its numerator: the entry is left out
// as a missing one is, so that 0/0 degrees beside valid minutes never reads as 0 degrees (a
// survey at 46.95 N placed at 0.58 N). The same 0/0 outside the GPS directory still reads as 0.
TEST(ExifSegment, DropsGpsEntriesWithAnUndefinedRational) {
    using Parts = std::vector<std::pair<int64_t, int64_t>>;
    // 46 degrees 57 minutes, which is 46 + 57/60 = 46.95. It also serves as the longitude in every
    // case, so a valid entry always stands beside the one under test.
    const Parts latitude = {{46, 1}, {57, 1}, {0, 1}};
    struct Case {
        const char* name;
        Parts latitude;
        Parts altitude;
        Parts direction;
        bool latitudeRead, altitudeRead, directionRead;
    };
    // One undefined part drops the whole three-part latitude, whichever position it has, and
    // leaves altitude and direction alone. The last row guards the other side: 0/1 and 0/7 are
    // real zeros, such as a point on the equator, and must be kept.
    const Case cases[] = {
        {"valid", latitude, {{500, 1}}, {{90, 1}}, true, true, true},
        {"0/0 degrees", {{0, 0}, {57, 1}, {0, 1}}, {{500, 1}}, {{90, 1}}, false, true, true},
        {"0/0 minutes", {{46, 1}, {0, 0}, {0, 1}}, {{500, 1}}, {{90, 1}}, false, true, true},
        {"0/0 seconds", {{46, 1}, {57, 1}, {0, 0}}, {{500, 1}}, {{90, 1}}, false, true, true},
        {"1/0 degrees", {{1, 0}, {57, 1}, {0, 1}}, {{500, 1}}, {{90, 1}}, false, true, true},
        {"0/0 altitude", latitude, {{0, 0}}, {{90, 1}}, true, false, true},
        {"1/0 altitude", latitude, {{1, 0}}, {{90, 1}}, true, false, true},
        {"0/0 direction", latitude, {{500, 1}}, {{0, 0}}, true, true, false},
        {"0 over a denominator", {{0, 1}, {0, 1}, {0, 1}}, {{0, 1}}, {{0, 7}}, true, true, true},
    };
    for (bool big : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
            Ifd gps{{rationalEntry(0x0002, c.latitude), rationalEntry(0x0004, latitude),
                     rationalEntry(0x0006, c.altitude), rationalEntry(0x0011, c.direction)}};
            // The exposure time of 0/0 travels in the same payload as the GPS entries, which shows
            // that the stricter rule ends with the GPS directory and does not leak into the EXIF
            // one.
            Ifd sub{{rationalEntry(0x829A, {{0, 0}})}};
            const TagMap tags = parseExif(
                exif(big, {Ifd{{pointerEntry(0x8769, &sub), pointerEntry(0x8825, &gps)}}}));
            EXPECT_EQ(tags.count(ImageTagGPSLatitude), c.latitudeRead ? 1u : 0u);
            EXPECT_EQ(tags.count(ImageTagGPSLongitude), 1u);
            EXPECT_EQ(tags.count(ImageTagGPSAltitude), c.altitudeRead ? 1u : 0u);
            EXPECT_EQ(tags.count(ImageTagGPSImgDirection), c.directionRead ? 1u : 0u);
            if (c.latitudeRead) {
                std::vector<double> expected;
                // Runs only for cases whose latitude is expected, so no denominator is zero here.
                for (const auto& [n, d] : c.latitude) {
                    expected.push_back(double(n) / double(d));
                }
                EXPECT_EQ(tags.at(ImageTagGPSLatitude).toDoubleVector(), expected);
            }
            ASSERT_EQ(tags.count(ImageTagExposureTime), 1u);
            EXPECT_EQ(tags.at(ImageTagExposureTime).toDouble(), 0.0);
        }
    }
}

TEST(ExifSegment, ReadsTextUpToTheFirstNulWithTheTopBitCleared) {
    struct Case {
        std::string stored;
        std::string text;
    };
    // The top bit is masked off per byte: 0xC1 & 0x7F is 0x41, "A", and 0xE2 & 0x7F is 0x62, "b".
    // The 7-byte row has padding NULs that must not show in the text, and "xy" has no NUL at all,
    // so the end of the text must come from the entry's count.
    const Case cases[] = {
        {std::string("abc\0\0\0\0", 7), "abc"},
        {std::string("Canon\0", 6), "Canon"},
        {std::string("xy"), "xy"},  // no terminating NUL in the file
        {std::string("\xC1\xE2", 2) + std::string("\0", 1), "Ab"},
    };
    for (const Case& c : cases) {
        const TagMap tags = parseExif(exif(false, {Ifd{{asciiEntry(0x010F, c.stored)}}}));
        ASSERT_EQ(tags.count(ImageTagMake), 1u);
        EXPECT_EQ(tags.at(ImageTagMake).toString(), c.text);
    }
}

TEST(ExifSegment, StoresEveryFieldTypeAsItsElementType) {
    // The number passed as an extra argument to some entry helpers is the TIFF type code: 1 BYTE,
    // 6 SBYTE, 7 UNDEFINED, 8 SSHORT and 9 SLONG. The values are picked so that a wrong signedness
    // shows in the text: 0xFE is -2 as SBYTE, 0xFFFF is -1 as SSHORT but 65535 as SHORT, and
    // 4000000000 fits only an unsigned LONG.
    struct Case {
        Entry entry;
        Variant::Type type;
        std::string text;
    };
    // Tag 0x0112 (Orientation) takes whatever type the file gives it.
    const Case cases[] = {
        {bytesEntry(0x0112, 1, {1, 2, 250}), Variant::UInt8, "1;2;250"},
        {bytesEntry(0x0112, 6, {1, 0xFE}), Variant::Int8, "1;-2"},
        {bytesEntry(0x0112, 7, {9, 8, 7, 6, 5}), Variant::UInt8, "9;8;7;6;5"},
        {shortEntry(0x0112, {1, 65535, 3}), Variant::UInt16, "1;65535;3"},
        {shortEntry(0x0112, {0xFFFF, 2}, 8), Variant::Int16, "-1;2"},
        {longEntry(0x0112, {70000, 4000000000u}), Variant::UInt32, "70000;4000000000"},
        {longEntry(0x0112, {0xFFFFFFFEu}, 9), Variant::Int32, "-2"},
        {floatEntry(0x0112, {1.5f, -2.25f}), Variant::Float, "1.5;-2.25"},
        {doubleEntry(0x0112, {0.1, -3e10}), Variant::Double, "0.1;-30000000000"},
    };
    // Both orders matter for every width. Values of up to 4 bytes in total lie inside the entry,
    // like the two SBYTEs, while longer ones, like three SHORTs with 6 bytes, are reached through
    // an offset.
    for (bool big : {false, true}) {
        for (const Case& c : cases) {
            const TagMap tags = parseExif(exif(big, {Ifd{{c.entry}}}));
            ASSERT_EQ(tags.count(ImageTagOrientation), 1u) << c.text;
            EXPECT_EQ(tags.at(ImageTagOrientation).type(), c.type) << c.text;
            EXPECT_EQ(tags.at(ImageTagOrientation).toString(), c.text) << big;
        }
    }
}

TEST(ExifSegment, SkipsInvalidTypesEmptyValuesAndValuesOutsideTheBlock) {
    // Each broken entry uses a tag that the table lists, so it is missing from the result because
    // of its defect and not because its tag is unknown.
    Entry badType = shortEntry(0x010F, {1});
    badType.type = 13;
    Entry empty = shortEntry(0x0110, {});
    // The text is longer than 4 bytes, so the field is an offset; 60000 points far behind the end
    // of this small block.
    Entry outside = asciiEntry(0x0131, "a long software name");
    outside.field = 60000;
    // With the count set below, the value would need 0xFFFFFFFF x 2 = 0x1FFFFFFFE bytes, more than
    // a 32-bit size can hold. The length check has to work in a wider type or compare without
    // multiplying.
    Entry huge = shortEntry(0x0132, {1});
    huge.count = 0xFFFFFFFFu;  // count x size overflows 32 bits
    // The one good entry comes last, so finding it proves that the four before it were skipped one
    // by one and did not end the directory.
    const TagMap tags =
        parseExif(exif(false, {Ifd{{badType, empty, outside, huge, shortEntry(0x0112, {3})}}}));
    EXPECT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags.at(ImageTagOrientation).toInt(), 3);
}

TEST(ExifSegment, SubDirectoryBeyondThePayloadAddsNothingAndDoesNotStopTheDirectory) {
    // There is no directory behind this pointer; the offset is set by hand below to a place far
    // outside the payload. Entries stand on both sides of it, so the artist shows that reading
    // goes on after the failed sub-directory.
    Entry pointer = pointerEntry(0x8769, nullptr);
    pointer.field = 0x7FFFFFF0;
    const TagMap tags = parseExif(exif(true, {Ifd{{shortEntry(0x0112, {8}), pointer,
                                                   asciiEntry(0x013B, std::string("me\0", 3))}}}));
    EXPECT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags.at(ImageTagOrientation).toInt(), 8);
    EXPECT_EQ(tags.at(ImageTagArtist).toString(), "me");
}

TEST(ExifSegment, IgnoresTagsOutsideItsTable) {
    // The entries are well formed, a resolution of 72/1 and its unit; they are left out only
    // because the EXIF table has no row for them.
    const TagMap tags =
        parseExif(exif(false, {Ifd{{rationalEntry(0x011A, {{72, 1}}), shortEntry(0x0128, {2})}}}));
    EXPECT_TRUE(tags.empty());
}

TEST(ExifSegment, ThumbnailDirectoryFillsOnlyMissingKeys) {
    // Orientation is in both directories with different values, 6 and 1, while Make and Model are
    // in one each. That separates the two rules: a key already present is kept, and an absent one
    // is filled from the thumbnail's directory.
    Ifd ifd0{{shortEntry(0x0112, {6}), asciiEntry(0x010F, std::string("Main\0", 5))}};
    Ifd ifd1{{shortEntry(0x0112, {1}), asciiEntry(0x0110, std::string("Thumb\0", 6))}};
    const TagMap tags = parseExif(exif(false, {ifd0, ifd1}));
    EXPECT_EQ(tags.at(ImageTagOrientation).toInt(), 6);
    EXPECT_EQ(tags.at(ImageTagMake).toString(), "Main");
    EXPECT_EQ(tags.at(ImageTagModel).toString(), "Thumb");
}

// Some cameras write a tag into the other directory: the Model into the EXIF directory, the
// focal length (where TIFF/EP puts it) and the 35 mm equivalent into IFD0. Either place is read;
// where both hold it, the standard place wins whatever the order of the entries.
TEST(ExifSegment, ReadsTagsFromTheOtherDirectoryAsAFallback) {
    struct Case {
        const char* name;
        std::vector<Entry> before;  // IFD0 entries before the EXIF pointer
        std::vector<Entry> after;   // and after it
        std::vector<Entry> exif;
        const char* model;  // null: absent
        int focal35;        // 0: absent
        double focal;       // 0: absent
    };
    const Entry model0 = asciiEntry(0x0110, std::string("Ifd0Model\0", 10));
    const Entry modelExif = asciiEntry(0x0110, std::string("ExifModel\0", 10));
    const Entry focal0 = shortEntry(0xA405, {24});
    const Entry focalExif = shortEntry(0xA405, {28});
    const Entry length0 = rationalEntry(0x920A, {{45, 10}});
    const Entry lengthExif = rationalEntry(0x920A, {{415, 100}});
    // The entries are split around the pointer because the EXIF directory is read when its pointer
    // is met. A fallback value in front of the pointer is seen before the standard one and must
    // give way to it; one behind the pointer is seen later and must not replace it. With focal0
    // before or after, 28 from the EXIF directory has to win over 24.
    const Case cases[] = {
        {"standard places", {model0}, {}, {focalExif, lengthExif}, "Ifd0Model", 28, 4.15},
        {"model in the EXIF directory", {}, {}, {modelExif}, "ExifModel", 0, 0},
        {"35 mm focal length in IFD0", {}, {focal0}, {}, nullptr, 24, 0},
        {"focal length in IFD0", {length0}, {}, {}, nullptr, 0, 4.5},
        {"focal length in IFD0, EXIF directory without it",
         {},
         {length0},
         {focalExif},
         nullptr,
         28,
         4.5},
        {"both places", {model0}, {focal0}, {modelExif, focalExif}, "Ifd0Model", 28, 0},
        {"both places, unsorted", {focal0}, {model0}, {modelExif, focalExif}, "Ifd0Model", 28, 0},
        {"focal length in both places", {}, {length0}, {lengthExif}, nullptr, 0, 4.15},
        {"focal length in both places, IFD0's after",
         {length0},
         {},
         {lengthExif},
         nullptr,
         0,
         4.15},
    };
    for (const Case& c : cases) {
        for (bool big : {false, true}) {
            Ifd sub{c.exif};
            Ifd ifd0{c.before};
            // Appended between the two groups to fix the order of entries in the file, even where
            // the tag numbers are then not ascending.
            ifd0.entries.push_back(pointerEntry(0x8769, &sub));
            ifd0.entries.insert(ifd0.entries.end(), c.after.begin(), c.after.end());
            const TagMap tags = parseExif(exif(big, {ifd0}));
            const std::string what = std::string(c.name) + (big ? " (MM)" : " (II)");
            if (c.model != nullptr) {
                ASSERT_TRUE(tags.count(ImageTagModel)) << what;
                EXPECT_EQ(tags.at(ImageTagModel).toString(), c.model) << what;
            } else {
                EXPECT_FALSE(tags.count(ImageTagModel)) << what;
            }
            if (c.focal35 != 0) {
                ASSERT_TRUE(tags.count(ImageTagFocalLengthIn35mmFilm)) << what;
                EXPECT_EQ(tags.at(ImageTagFocalLengthIn35mmFilm).toInt(), c.focal35) << what;
            } else {
                EXPECT_FALSE(tags.count(ImageTagFocalLengthIn35mmFilm)) << what;
            }
            if (c.focal != 0) {
                ASSERT_TRUE(tags.count(ImageTagFocalLength)) << what;
                EXPECT_DOUBLE_EQ(tags.at(ImageTagFocalLength).toDouble(), c.focal) << what;
            } else {
                EXPECT_FALSE(tags.count(ImageTagFocalLength)) << what;
            }
        }
    }
}

// The stored image size (ExifImageWidth/Height, SHORT or LONG) and the GPS receiver status.
TEST(ExifSegment, ReadsPixelDimensionsAndGpsStatus) {
    // The width is written as SHORT and the height as LONG, so one payload covers both types
    // allowed for these tags.
    Ifd sub{{shortEntry(0xA002, {4608}), longEntry(0xA003, {3456})}};
    Ifd gps{{asciiEntry(0x0009, std::string("V\0", 2))}};
    Ifd ifd0{{pointerEntry(0x8769, &sub), pointerEntry(0x8825, &gps)}};
    const TagMap tags = parseExif(exif(true, {ifd0}));
    EXPECT_EQ(tags.at(ImageTagPixelXDimension).toInt(), 4608);
    EXPECT_EQ(tags.at(ImageTagPixelYDimension).toInt(), 3456);
    EXPECT_EQ(tags.at(ImageTagGPSStatus).toString(), "V");
}

// Directory offsets count from the start of the TIFF block, not of the payload, and IFD0 lies
// right behind the 8-byte header, hence the link value 8. If visited directories were not
// remembered, this test would never return.
TEST(ExifSegment, EndsADirectoryChainThatLoopsBack) {
    Ifd ifd0{{shortEntry(0x0112, {6})}};
    Ifd ifd1{{asciiEntry(0x0110, std::string("Loop\0", 5))}};
    ifd1.next = 8;  // back to IFD0
    const TagMap tags = parseExif(exif(true, {ifd0, ifd1}));
    EXPECT_EQ(tags.at(ImageTagOrientation).toInt(), 6);
    EXPECT_EQ(tags.at(ImageTagModel).toString(), "Loop");

    // The shortest possible loop, a directory that names itself as the next one. Its own entries
    // must still be read once.
    Ifd self{{shortEntry(0x0112, {3})}};
    self.next = 8;  // IFD0 links to itself
    EXPECT_EQ(parseExif(exif(false, {self})).at(ImageTagOrientation).toInt(), 3);
}

TEST(ExifSegment, SurvivesEveryTruncationOfARealisticBlock) {
    Ifd sub{{rationalEntry(0x829A, {{1, 250}}), rationalEntry(0x920A, {{415, 100}})}};
    Ifd gps{{asciiEntry(0x0001, std::string("N\0", 2)),
             rationalEntry(0x0002, {{50, 1}, {52, 1}, {1735, 100}})}};
    Ifd ifd0{{asciiEntry(0x010F, std::string("Apple\0", 6)), shortEntry(0x0112, {1}),
              pointerEntry(0x8769, &sub), pointerEntry(0x8825, &gps)}};
    // The thumbnail repeats the main image's orientation, so the comparison below holds whichever
    // of the two directories supplied the value.
    const std::string payload = exif(true, {ifd0, Ifd{{shortEntry(0x0112, {1})}}});
    const TagMap full = parseExif(payload);
    // Two tags from the EXIF directory, two from the GPS directory, and Make and Orientation from
    // IFD0. The two pointers are not stored, and the thumbnail's orientation adds no key.
    EXPECT_EQ(full.size(), 6u);
    // Runs from the empty payload to the complete one, both included.
    for (size_t n = 0; n <= payload.size(); ++n) {
        // A copy of exactly n bytes, so reading past it is caught by the sanitizers.
        std::vector<unsigned char> cut(payload.begin(), payload.begin() + n);
        TagMap tags;
        (void)parseExifSegment(cut.data(), cut.size(), tags);  // only what it keeps is checked
        EXPECT_LE(tags.size(), full.size());
        // A cut may lose tags but must not change them: a value that is only partly inside the
        // block has to be dropped as a whole, never stored shortened. A key that the full payload
        // does not have fails as well, in the lookup.
        for (const auto& [key, value] : tags) {
            EXPECT_EQ(value.toString(), full.at(key).toString()) << "key " << key << " n " << n;
        }
    }
}

TEST(ParseIfd, ReadsOneDirectoryWithoutFollowingTheChain) {
    // A bare TIFF block without the "Exif" identifier, since parseIfd counts offsets from the base
    // it is given. It checks no header either, so the byte order passed below must match the one
    // used to build the block.
    const std::string block = TiffBlock(false).build(
        {Ifd{{shortEntry(0x0112, {5})}}, Ifd{{asciiEntry(0x0110, std::string("x\0", 2))}}});
    TagMap tags;
    parseIfd(bytes(block), bytes(block) + block.size(), 8, TiffByteOrder::Little, kExifTagTable,
             tags);
    // The model in the second directory stays unread, because following the chain is the job of
    // the segment parser.
    EXPECT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags.at(ImageTagOrientation).toInt(), 5);
}

TEST(MpfSegment, ReadsTheIndexDirectory) {
    // Room for two entries of 16 bytes, matching the image count of 2 below. The bytes travel as
    // UNDEFINED, which is never swapped, so the same array is expected in both byte orders and
    // decoding its words is left to the reader of the tag.
    std::vector<uint8_t> entries(32, 0);
    entries[3] = 0x03;  // a little-endian attribute word 0x03000000
    for (bool big : {false, true}) {
        const std::string payload = mpfPayload(TiffBlock(big).build(
            {Ifd{{bytesEntry(0xB000, 7, {'0', '1', '0', '0'}), longEntry(0xB001, {2}),
                  bytesEntry(0xB002, 7, entries), longEntry(0xB101, {1}),
                  rationalEntry(0xB206, {{65, 1000}}), rationalEntry(0xB20B, {{-5, 10}}, 10)}}}));
        TagMap tags;
        ASSERT_TRUE(parseMpfSegment(bytes(payload), payload.size(), tags));
        EXPECT_EQ(tags.at(ImageTagMPFVersion).toUCharVector(),
                  (std::vector<unsigned char>{'0', '1', '0', '0'}));
        EXPECT_EQ(tags.at(ImageTagMPFNumberOfImages).toInt(), 2);
        EXPECT_EQ(tags.at(ImageTagMPFEntry).toUCharVector(), entries);
        EXPECT_EQ(tags.at(ImageTagMPFIndividualNum).toInt(), 1);
        EXPECT_DOUBLE_EQ(tags.at(ImageTagMPFBaselineLength).toDouble(), 0.065);
        EXPECT_DOUBLE_EQ(tags.at(ImageTagMPFYawAngle).toDouble(), -0.5);
    }
    TagMap tags;
    // Carries a tag number that the MPF table lists, so only the identifier can be the reason for
    // the refusal.
    const std::string exifBytes = exif(false, {Ifd{{longEntry(0xB001, {2})}}});
    EXPECT_FALSE(parseMpfSegment(bytes(exifBytes), exifBytes.size(), tags));
}

TEST(XmpSegment, StoresThePacketBytesUnparsed) {
    // 28 characters and the closing NUL, which the explicit length of 29 keeps.
    const std::string id("http://ns.adobe.com/xap/1.0/\0", 29);
    TagMap tags;
    // A payload that ends right after the identifier still counts as XMP and stores an empty
    // array, so the presence of the key does not mean there is a packet to parse.
    ASSERT_TRUE(parseXmpSegment(bytes(id), id.size(), tags));
    EXPECT_EQ(tags.at(ImageTagXMP).type(), Variant::Int8);
    EXPECT_EQ(tags.at(ImageTagXMP).size(), 0u);

    // The two escaped bytes are one UTF-8 character above 0x7F. They must come back unchanged,
    // unlike EXIF text, whose top bits are cleared.
    const std::string packet = "<x:xmpmeta>\xC3\xA9</x:xmpmeta>";
    const std::string payload = id + packet;
    // Uses the same map as the empty packet above, which shows that a later packet replaces the
    // earlier one.
    ASSERT_TRUE(parseXmpSegment(bytes(payload), payload.size(), tags));
    const auto stored = tags.at(ImageTagXMP).toUCharVector();
    EXPECT_EQ(std::string(stored.begin(), stored.end()), packet);

    TagMap none;
    // Puts an "x" where the NUL belongs, so a comparison of the 28 visible characters alone would
    // wrongly accept it. The second check passes the right bytes but a length that stops just
    // before the NUL.
    const std::string noNul = id.substr(0, 28) + "x" + packet;
    EXPECT_FALSE(parseXmpSegment(bytes(noNul), noNul.size(), none));
    EXPECT_FALSE(parseXmpSegment(bytes(id), 28, none));
    EXPECT_TRUE(none.empty());
}

// Replays the seed corpus (and whatever the fuzzer added) of the segment parser fuzz target.
TEST(JpegMetadataFuzzCorpus, ParsesEveryFileWithoutFaults) {
    const std::filesystem::path dir = image_test::imageTestDataDir() + "/fuzz/jpeg_metadata";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << "no corpus at " << dir;
    // The two counters keep the test from passing without testing anything: an empty directory
    // fails on the first, and a corpus in which no file yields a tag fails on the second.
    size_t files = 0;
    size_t withTags = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string data = image_test::readBytes(entry.path().string());
        TagMap tags;
        // Fuzzed payloads: any answer is fine, only the tags kept are checked.
        (void)parseExifSegment(bytes(data), data.size(), tags);
        (void)parseMpfSegment(bytes(data), data.size(), tags);
        (void)parseXmpSegment(bytes(data), data.size(), tags);
        // Converting each value to text also makes the sanitizers notice a stored string that
        // lacks its terminating NUL.
        for (const auto& [key, value] : tags) {
            EXPECT_TRUE(value.isValid()) << entry.path() << " key " << key;
            (void)value.toString();
        }
        withTags += tags.empty() ? 0 : 1;
        ++files;
    }
    EXPECT_GT(files, 0u);
    EXPECT_GT(withTags, 0u);
}

}  // namespace jpeg_metadata_test

}  // namespace orb
