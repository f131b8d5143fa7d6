/*
 * Checks tag reading and writing by round trips through real files, most of them a 4 x 2 grey
 * image made in a scratch directory. grayFile builds such a file with extra fields set by a
 * callback, readTags opens it again and returns the collected TagMap, and the tests compare that
 * map with known values. Where a round trip could hide an error made equally on both sides, an
 * outside tool writes or dumps the file, and tests that depend on one skip when it is not
 * installed. Zero denominators need files assembled byte by byte, which gpsTiff does for both TIFF
 * variants and both byte orders.
 */
#include "image/formats/tiff_tags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image_tag.h"
#include "image/formats/testing/tiff_test_support.h"

namespace orb {

namespace tiff_tags_test {

using tiff_test::LibtiffLayout;

const LibtiffLayout kGray4x2{4, 2};
// Row by row, so row 1 is 5, 6, 7, 8; the scanline check in the EXIF test relies on these values.
const std::vector<uint8_t> kGrayPixels = {1, 2, 3, 4, 5, 6, 7, 8};

// A 4 x 2 grey file written by libtiff with the fields `extra` sets.
std::string grayFile(const ScratchDirectory& dir, const std::string& name,
                     const std::function<void(TIFF*)>& extra) {
    initTiffHandlers();  // the GeoTIFF fields must be known to the writing handle too
    const std::string path = dir / name;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a string.
    EXPECT_TRUE(tiff_test::writeLibtiffFile(path, kGray4x2, kGrayPixels, extra));
    return path;
}

// Returns an empty map, with a failure recorded, when the file does not open. Callers therefore
// assert that a key is present before the first at(), which would throw on a missing one.
TagMap readTags(const std::string& path) {
    initTiffHandlers();
    TagMap tags;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    // EXPECT_NE does not leave the function, so the null handle must still be kept away from the
    // calls below.
    if (tif != nullptr) {
        EXPECT_TRUE(readTiffTags(tif, tags));
        TIFFClose(tif);
    }
    return tags;
}

TEST(TiffTags, TablesHaveTheDocumentedSizesAndKeyRanges) {
    // Only the two ends are compared here: the baseline keys skip 20 and 21, so they do not follow
    // from the row index as the EXIF and GPS keys do.
    EXPECT_EQ(kTiffBaselineTags[0].key, ImageTagCompression);
    EXPECT_EQ(kTiffBaselineTags[kTiffBaselineTagCount - 1].key, ImageTagGdalNoData);
    for (size_t i = 0; i < kTiffExifTagCount; ++i) {
        EXPECT_EQ(kTiffExifTags[i].key, ImageTagExposureTime + static_cast<int>(i));
    }
    // Stops at 31 because row index, key offset and GPS tag number agree just for tags 0 to 30;
    // the two vendor rows after them break the pattern and are checked separately.
    for (size_t i = 0; i < 31; ++i) {
        EXPECT_EQ(kTiffGpsTags[i].key, ImageTagGPSVersionID + static_cast<int>(i));
        EXPECT_EQ(kTiffGpsTags[i].tag, static_cast<int>(i));
    }
    EXPECT_EQ(kTiffGpsTags[31].tag, 53248);
    EXPECT_EQ(kTiffGpsTags[32].key, ImageTagGPSRoll);
}

TEST(TiffTags, ReadsBaselineStringsResolutionAndPageNumber) {
    ScratchDirectory dir;
    const std::string path = grayFile(dir, "a.tif", [](TIFF* tif) {
        // The hex escape ends at the 'n', which is no hex digit, so the string holds the single
        // byte 0xE9 between "Can" and "n".
        TIFFSetField(tif, TIFFTAG_MAKE, "Can\xE9n");
        TIFFSetField(tif, TIFFTAG_MODEL, "EOS 30D");
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
        // This field takes two values in one call; they come back below as one two-element array.
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, 2, 5);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, 6);
    });
    const TagMap tags = readTags(path);
    ASSERT_TRUE(tags.count(ImageTagMake));
    EXPECT_EQ(tags.at(ImageTagMake).type(), Variant::String);
    // The byte 0xE9 keeps only its low seven bits: 0x69 is 'i'.
    EXPECT_EQ(tags.at(ImageTagMake).toString(), "Canin");
    EXPECT_EQ(tags.at(ImageTagModel).toString(), "EOS 30D");
    ASSERT_TRUE(tags.count(ImageTagXResolution));
    EXPECT_EQ(tags.at(ImageTagXResolution).type(), Variant::Float);
    EXPECT_EQ(tags.at(ImageTagXResolution).size(), 1u);
    EXPECT_FLOAT_EQ(tags.at(ImageTagXResolution).toFloat(), 300.0f);
    EXPECT_EQ(tags.at(ImageTagPageNumber).type(), Variant::UInt16);
    EXPECT_EQ(tags.at(ImageTagPageNumber).toUShortVector(), (std::vector<unsigned short>{2, 5}));
    EXPECT_EQ(tags.at(ImageTagOrientation).toInt(), 6);
    EXPECT_EQ(tags.at(ImageTagCompression).type(), Variant::UInt16);
    EXPECT_EQ(tags.at(ImageTagCompression).toInt(), COMPRESSION_NONE);
    // Never read back, although libtiff knows the fields.
    EXPECT_FALSE(tags.count(ImageTagSMinSampleValue));
    // ExposureTime belongs to the EXIF table, and this file was given no EXIF directory.
    EXPECT_FALSE(tags.count(ImageTagExposureTime));
}

TEST(TiffTags, ReadsGeoTiffFieldsAtFullLength) {
    ScratchDirectory dir;
    // Groups of four shorts: a header whose last number counts the keys, then the three keys, so 4
    // + 3 * 4 = 16 values, the count expected in the dump.
    const std::vector<uint16_t> keys = {1,    1, 0, 3, 1024, 0, 1, 1,
                                        1025, 0, 1, 1, 3072, 0, 1, 32633};
    const std::vector<double> tie = {0, 0, 0, 500000, 4000000, 0};
    const std::string path = grayFile(dir, "geo.tif", [&](TIFF* tif) {
        // The call is variadic, so nothing converts the count: it must be passed as the int
        // libtiff takes from the argument list, not as a size_t. The array pointer follows the
        // count.
        TIFFSetField(tif, 34735, static_cast<int>(keys.size()), keys.data());
        TIFFSetField(tif, 33922, static_cast<int>(tie.size()), tie.data());
        TIFFSetField(tif, 42113, "-9999");
    });
    // tiffdump, which knows nothing of our field table, sees the same values.
    std::string missing;
    // A missing tiffdump only drops this independent look at the file; the read-back below still
    // runs.
    if (tiff_test::haveTools({"tiffdump"}, missing)) {
        const std::string dump = tiff_test::tiffdump(path);
        EXPECT_NE(tiff_test::dumpLine(dump, "34735").find("SHORT (3) 16<1 1 0 3 1024"),
                  std::string::npos)
            << dump;
        // The count 6 is the five characters of -9999 and the terminating NUL, which toString()
        // below does not show.
        EXPECT_NE(dump.find("(42113) ASCII (2) 6<-9999"), std::string::npos) << dump;
    }
    const TagMap tags = readTags(path);
    ASSERT_TRUE(tags.count(ImageTagGeoKeyDirectory));
    EXPECT_EQ(tags.at(ImageTagGeoKeyDirectory).type(), Variant::UInt16);
    EXPECT_EQ(tags.at(ImageTagGeoKeyDirectory).toUShortVector(),
              std::vector<unsigned short>(keys.begin(), keys.end()));
    EXPECT_EQ(tags.at(ImageTagGeoTiePoints).toDoubleVector(), tie);
    EXPECT_EQ(tags.at(ImageTagGdalNoData).toString(), "-9999");
}

TEST(TiffTags, ReadsExifAndGpsDirectoriesWrittenByExiftool) {
    std::string missing;
    if (!tiff_test::haveTools({"exiftool"}, missing)) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    const std::string path = grayFile(dir, "exif.tif", {});
    // Edits the file in place. The values are chosen to come back in another form: 1/250 as 0.004,
    // and 48.5 degrees as the three rationals 48, 30 and 0, since 0.5 * 60 = 30 minutes.
    ASSERT_EQ(image_test::runTool(
                  {"exiftool", "-q", "-overwrite_original", "-ExposureTime=1/250", "-FNumber=2.8",
                   "-ISO=400", "-ExifVersion=0230", "-GPSVersionID=2.3.0.0", "-GPSLatitude=48.5",
                   "-GPSLatitudeRef=N", "-GPSImgDirection=45.5", "-GPSAltitude=120.25", path}),
              0);
    const TagMap tags = readTags(path);
    ASSERT_TRUE(tags.count(ImageTagExposureTime));
    EXPECT_EQ(tags.at(ImageTagExposureTime).type(), Variant::Float);
    EXPECT_FLOAT_EQ(tags.at(ImageTagExposureTime).toFloat(), 0.004f);
    EXPECT_FLOAT_EQ(tags.at(ImageTagFNumber).toFloat(), 2.8f);
    EXPECT_EQ(tags.at(ImageTagISOSpeedRatings).toInt(), 400);
    // The tag was written above, so its absence shows that the table leaves it unread, not that
    // the file lacks it.
    EXPECT_FALSE(tags.count(ImageTagExifVersion));
    ASSERT_TRUE(tags.count(ImageTagGPSLatitude));
    EXPECT_EQ(tags.at(ImageTagGPSLatitude).type(), Variant::Float);
    EXPECT_EQ(tags.at(ImageTagGPSLatitude).toFloatVector(), (std::vector<float>{48, 30, 0}));
    EXPECT_EQ(tags.at(ImageTagGPSLatitudeRef).toString(), "N");
    EXPECT_EQ(tags.at(ImageTagGPSVersionID).toUCharVector(),
              (std::vector<unsigned char>{2, 3, 0, 0}));
    EXPECT_FLOAT_EQ(tags.at(ImageTagGPSImgDirection).toFloat(), 45.5f);
    EXPECT_FLOAT_EQ(tags.at(ImageTagGPSAltitude).toFloat(), 120.25f);

    // Reading the EXIF and GPS directories leaves the image directory selected and intact.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    TagMap again;
    // Repeated on a handle the test keeps open, because readTags closes its own and the directory
    // state would be lost.
    EXPECT_TRUE(readTiffTags(tif, again));
    EXPECT_EQ(TIFFCurrentDirectory(tif), 0);
    uint32_t width = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width), 1);
    EXPECT_EQ(width, 4u);
    std::vector<uint8_t> row(4);
    // Reading row 1 needs the strip offsets of the image directory, so it shows that more than the
    // directory number was restored.
    EXPECT_EQ(TIFFReadScanline(tif, row.data(), 1, 0), 1);
    EXPECT_EQ(row, (std::vector<uint8_t>{5, 6, 7, 8}));
    TIFFClose(tif);
}

// Some cameras write the Model into the EXIF directory, and the focal length (where TIFF/EP puts
// it) or the 35 mm equivalent into the image directory: either place is read, and the standard
// place wins when both hold one.
TEST(TiffTags, ReadsTagsFromTheOtherDirectoryAsAFallback) {
    std::string missing;
    if (!tiff_test::haveTools({"exiftool"}, missing)) {
        GTEST_SKIP() << missing;
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* model;  // null: absent
        int focal35;        // 0: absent
        double focal;       // 0: absent
    };
    // "both places" shows that the standard place differs by tag: the Model comes from the image
    // directory, but 28 and 4.15 come from the EXIF directory.
    const Case cases[] = {
        {"other places",
         {"-ExifIFD:Model=Exif model", "-IFD0:FocalLengthIn35mmFormat=24", "-IFD0:FocalLength=4.5"},
         "Exif model",
         24,
         4.5},
        {"both places",
         {"-IFD0:Model=Main model", "-ExifIFD:Model=Exif model", "-IFD0:FocalLengthIn35mmFormat=24",
          "-ExifIFD:FocalLengthIn35mmFormat=28", "-IFD0:FocalLength=4.5",
          "-ExifIFD:FocalLength=4.15"},
         "Main model",
         28,
         4.15},
        {"focal length in IFD0 only", {"-IFD0:FocalLength=7.25"}, nullptr, 0, 7.25},
        {"focal length in the EXIF directory only",
         {"-ExifIFD:FocalLength=7.25"},
         nullptr,
         0,
         7.25},
    };
    ScratchDirectory dir;
    for (const Case& c : cases) {
        // The file is written afresh for each case, so tags added for an earlier case cannot
        // satisfy a later one.
        const std::string path = grayFile(dir, "fallback.tif", {});
        std::vector<std::string> args = {"exiftool", "-q", "-overwrite_original"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(path);
        ASSERT_EQ(image_test::runTool(args), 0) << c.name;
        const TagMap tags = readTags(path);
        if (c.model != nullptr) {
            ASSERT_TRUE(tags.count(ImageTagModel)) << c.name;
            EXPECT_EQ(tags.at(ImageTagModel).toString(), c.model) << c.name;
        } else {
            EXPECT_FALSE(tags.count(ImageTagModel)) << c.name;
        }
        if (c.focal35 != 0) {
            ASSERT_TRUE(tags.count(ImageTagFocalLengthIn35mmFilm)) << c.name;
            EXPECT_EQ(tags.at(ImageTagFocalLengthIn35mmFilm).toInt(), c.focal35) << c.name;
        } else {
            EXPECT_FALSE(tags.count(ImageTagFocalLengthIn35mmFilm)) << c.name;
        }
        // Not conditional like the two above, since every case in the table gives a focal length.
        ASSERT_TRUE(tags.count(ImageTagFocalLength)) << c.name;
        // 4.15 has no exact float form; near it a float is off by at most about 2.4e-7, well
        // inside the tolerance.
        EXPECT_NEAR(tags.at(ImageTagFocalLength).toDouble(), c.focal, 1e-6) << c.name;
    }
}

TEST(TiffTags, WritesTheBaselineTableIntoADirectory) {
    std::string missing;
    if (!tiff_test::haveTools({"tiffdump"}, missing)) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    TagMap tags;
    // A plain int, although the field holds a SHORT: the conversion to the field's element type is
    // part of what is tested.
    tags[ImageTagCompression] = Variant(5);
    tags[ImageTagOrientation] = Variant(1);
    tags[ImageTagImageDescription] = Variant("a description");
    tags[ImageTagPageNumber] = Variant(std::vector<int>{2, 5});
    tags[ImageTagXResolution] = Variant(72.5);
    tags[ImageTagGeoPixelScale] = Variant(std::vector<double>{0.5, 0.25, 0});
    tags[ImageTagGdalNoData] = Variant("0");
    tags[ImageTagSMinSampleValue] = Variant(-4.0);                   // left to the writer itself
    tags[ImageTagResolutionUnit] = Variant(std::vector<int>{2, 3});  // wrong count: skipped
    const std::string path = grayFile(dir, "w.tif", [&](TIFF* tif) { writeTagTable(tif, tags); });
    const std::string dump = tiff_test::tiffdump(path);
    EXPECT_NE(tiff_test::dumpLine(dump, "Compression").find("1<5>"), std::string::npos) << dump;
    EXPECT_NE(tiff_test::dumpLine(dump, "Orientation").find("1<1>"), std::string::npos);
    EXPECT_NE(tiff_test::dumpLine(dump, "ImageDescription").find("<a description"),
              std::string::npos);
    EXPECT_NE(tiff_test::dumpLine(dump, "PageNumber").find("2<2 5>"), std::string::npos);
    EXPECT_NE(tiff_test::dumpLine(dump, "XResolution").find("1<72.5>"), std::string::npos);
    // Looked up by number, as in the GeoTIFF test, because tiffdump has no name for this field.
    EXPECT_NE(tiff_test::dumpLine(dump, "33550").find("DOUBLE (12) 3<0.5 0.25 0>"),
              std::string::npos)
        << dump;
    EXPECT_TRUE(tiff_test::dumpLine(dump, "SMinSampleValue").empty());
    // Two values for a one-value field leave the field out altogether; the first is not written in
    // their place.
    EXPECT_TRUE(tiff_test::dumpLine(dump, "ResolutionUnit").empty());
    // And the values come back under the same keys.
    const TagMap back = readTags(path);
    EXPECT_EQ(back.at(ImageTagPageNumber).toUShortVector(), (std::vector<unsigned short>{2, 5}));
    EXPECT_EQ(back.at(ImageTagImageDescription).toString(), "a description");
    EXPECT_EQ(back.at(ImageTagGeoPixelScale).toDoubleVector(), (std::vector<double>{0.5, 0.25, 0}));
}

TEST(TiffTags, ReadsNothingForAnUnknownTag) {
    ScratchDirectory dir;
    const std::string path = grayFile(dir, "u.tif", {});
    initTiffHandlers();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_FALSE(readTiffTag(tif, 65000).isValid());
    // The other way to get an empty Variant: libtiff knows this field, but the file does not hold
    // it. The width below shows that the handle does deliver tags that are present.
    EXPECT_FALSE(readTiffTag(tif, TIFFTAG_ARTIST).isValid());
    EXPECT_EQ(readTiffTag(tif, TIFFTAG_IMAGEWIDTH).toInt(), 4);
    TIFFClose(tif);
}

// A 1 x 1 grey file, classic TIFF or BigTIFF in either byte order, whose GPS directory holds
// "N", the latitude, "E", 7/1 27/1 0/1 and the altitude as given, laid out by hand: libtiff
// itself writes no zero denominator. In BigTIFF the one-rational altitude lies in its entry.
using Rationals = std::vector<std::pair<uint32_t, uint32_t>>;
std::string gpsTiff(bool bigTiff, bool bigEndian, const Rationals& latitude,
                    const Rationals& altitude) {
    struct Field {
        uint16_t tag, type;
        uint64_t count;
        std::string value;  // in file order
    };
    std::string file;
    // The low `bytes` bytes of v in the file's byte order: 258 in two bytes is 01 02 big-endian
    // and 02 01 little-endian.
    const auto unit = [&](uint64_t v, int bytes) {
        std::string u;
        for (int i = 0; i < bytes; ++i) {
            const int shift = bigEndian ? (bytes - 1 - i) * 8 : i * 8;
            u.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
        return u;
    };
    const int offsetBytes = bigTiff ? 8 : 4;
    const auto rationals = [&](const Rationals& parts) {
        std::string v;
        for (const auto& [n, d] : parts) {
            v += unit(n, 4) + unit(d, 4);
        }
        // Type 5 is RATIONAL, and the count is in rationals, not bytes. The tag 0 is a placeholder
        // that the caller overwrites.
        return Field{0, 5, parts.size(), v};
    };
    // Lays out a directory at the end of the file; out-of-line values follow it.
    const auto directory = [&](std::vector<Field> fields) {
        const size_t start = file.size();
        const size_t entryBytes = bigTiff ? 20 : 12;
        // Where the first out-of-line value lands: past the entry count, the entries and the
        // next-directory offset. For the five GPS entries that is 2 + 5 * 12 + 4 = 66 bytes after
        // start in classic TIFF and 8 + 5 * 20 + 8 = 116 in BigTIFF.
        size_t data = start + (bigTiff ? 8 : 2) + fields.size() * entryBytes + offsetBytes;
        std::string entries;
        std::string values;
        for (const Field& f : fields) {
            entries += unit(f.tag, 2) + unit(f.type, 2) + unit(f.count, offsetBytes);
            // A value that fits the offset field is stored there, at its left end in either byte
            // order, and padded with zeros. An eight-byte rational fits in BigTIFF but not in
            // classic TIFF.
            if (f.value.size() <= size_t(offsetBytes)) {
                entries += f.value + std::string(offsetBytes - f.value.size(), '\0');
            } else {
                entries += unit(data + values.size(), offsetBytes);
                values += f.value;
            }
        }
        // The zero offset after the entries marks the end of the directory chain.
        file += unit(fields.size(), bigTiff ? 8 : 2) + entries + unit(0, offsetBytes) + values;
        return start;
    };
    // The first directory follows the header directly, at byte 8 in classic TIFF and 16 in
    // BigTIFF; 42 and 43 are the version numbers that tell the two apart.
    file =
        std::string(bigEndian ? "MM" : "II") +
        (bigTiff ? unit(43, 2) + unit(8, 2) + unit(0, 2) + unit(16, 8) : unit(42, 2) + unit(8, 4));
    const uint16_t longType = bigTiff ? 16 : 4;  // LONG8 in BigTIFF
    Field lat = rationals(latitude);
    lat.tag = 2;
    Field lon = rationals({{7, 1}, {27, 1}, {0, 1}});
    lon.tag = 4;
    Field alt = rationals(altitude);
    alt.tag = 6;
    // The image directory points at the pixel and the GPS directory that follow it.
    const size_t imageEntries = 10;
    // Works out to 8 + 2 + 120 + 4 = 134 in classic TIFF and 16 + 8 + 200 + 8 = 232 in BigTIFF. It
    // holds only while every image entry fits its offset field, so that no values follow the
    // directory.
    const size_t pixelAt =
        (bigTiff ? 16 : 8) + (bigTiff ? 8 : 2) + imageEntries * (bigTiff ? 20 : 12) + offsetBytes;
    // One byte of pixel and one of padding, since TIFF directories start on an even offset.
    const size_t gpsAt = pixelAt + 2;
    directory({{256, 3, 1, unit(1, 2)},
               {257, 3, 1, unit(1, 2)},
               {258, 3, 1, unit(8, 2)},
               {259, 3, 1, unit(1, 2)},
               {262, 3, 1, unit(1, 2)},
               {273, longType, 1, unit(pixelAt, offsetBytes)},
               {277, 3, 1, unit(1, 2)},
               {278, 3, 1, unit(1, 2)},
               {279, longType, 1, unit(1, offsetBytes)},
               {34853, longType, 1, unit(gpsAt, offsetBytes)}});
    // The explicit length keeps the padding NUL, at which a plain C string would end.
    file += std::string("\x7F\0", 2);
    EXPECT_EQ(file.size(), gpsAt);
    // Entries stand in ascending tag order, as TIFF requires.
    directory({{1, 2, 2, std::string("N\0", 2)}, lat, {3, 2, 2, std::string("E\0", 2)}, lon, alt});
    return file;
}

// libtiff reads a rational over 0 as 0: a GPS value with a zero denominator, whatever its
// numerator, is left out instead, as a missing one is, in every layout of the file.
TEST(TiffTags, LeavesOutGpsValuesWithAZeroDenominator) {
    const Rationals valid = {{46, 1}, {57, 1}, {0, 1}};
    struct Case {
        const char* name;
        Rationals latitude;
        Rationals altitude;
        bool latitudeRead, altitudeRead;
    };
    // The last case guards against dropping too much: 0/1 is a genuine zero, so a position on the
    // equator at sea level must be kept.
    const Case cases[] = {
        {"valid", valid, {{500, 1}}, true, true},
        {"0/0 degrees", {{0, 0}, {57, 1}, {0, 1}}, {{500, 1}}, false, true},
        {"0/0 minutes", {{46, 1}, {0, 0}, {0, 1}}, {{500, 1}}, false, true},
        {"0/0 seconds", {{46, 1}, {57, 1}, {0, 0}}, {{500, 1}}, false, true},
        {"1/0 degrees", {{1, 0}, {57, 1}, {0, 1}}, {{500, 1}}, false, true},
        {"0/0 altitude", valid, {{0, 0}}, true, false},
        {"1/0 altitude", valid, {{1, 0}}, true, false},
        {"zeros over denominators", {{0, 1}, {0, 1}, {0, 1}}, {{0, 1}}, true, true},
    };
    ScratchDirectory dir;
    // The four layouts matter because the altitude sits in its entry in BigTIFF but out of line in
    // classic TIFF, and the denominators must be found in both places and byte orders.
    for (const bool bigTiff : {false, true}) {
        for (const bool bigEndian : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (bigTiff ? ", BigTIFF" : ", TIFF") +
                             (bigEndian ? ", big-endian" : ", little-endian"));
                const std::string path =
                    dir.write("gps.tif", gpsTiff(bigTiff, bigEndian, c.latitude, c.altitude));
                const TagMap tags = readTags(path);
                // The longitude is valid in every case, so its presence proves that a missing
                // latitude or altitude was left out on purpose.
                ASSERT_EQ(tags.count(ImageTagGPSLongitude), 1u) << "the file was not read";
                EXPECT_EQ(tags.at(ImageTagGPSLongitude).toFloatVector(),
                          (std::vector<float>{7, 27, 0}));
                EXPECT_EQ(tags.count(ImageTagGPSLatitude), c.latitudeRead ? 1u : 0u);
                EXPECT_EQ(tags.count(ImageTagGPSAltitude), c.altitudeRead ? 1u : 0u);
                EXPECT_EQ(tags.at(ImageTagGPSLatitudeRef).toString(), "N");
                if (c.latitudeRead) {
                    std::vector<float> expected;
                    // Reached only for cases whose denominators are all 1, so the division is
                    // defined and the float comparison exact.
                    for (const auto& [n, d] : c.latitude) {
                        expected.push_back(float(n) / float(d));
                    }
                    EXPECT_EQ(tags.at(ImageTagGPSLatitude).toFloatVector(), expected);
                }
            }
        }
    }
}

}  // namespace tiff_tags_test

}  // namespace orb
