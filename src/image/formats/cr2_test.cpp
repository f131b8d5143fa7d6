/*
 * Checks the CR2 reader from header parsing through slice reassembly to developed sRGB rows. Most
 * tests fill a Cr2Spec, let buildCr2 turn it into file bytes, and open those through a string
 * stream that has to stay alive as long as rows are read, because the reader only borrows it.
 * Damage is applied either to the spec before building or to the finished bytes, depending on
 * whether open() or the later decoding should notice it. Two tests compare a real camera file with
 * dcraw's output and are skipped when the file or the tool is absent.
 */
#include "image/formats/cr2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/core/decode_budget.h"
#include "image/core/image_tag.h"
#include "image/formats/testing/cr2_test_support.h"
#include "image/formats/testing/image_io_test_support.h"

namespace orb {
namespace cr2_test {

using cr2_test::buildCr2;
using cr2_test::Cr2Spec;

// The same seed gives the same samples on every platform, since the standard fixes the output
// sequence of mt19937. A failing case can therefore be repeated exactly.
std::vector<uint16_t> randomRaw(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> raw(size_t(w) * h);
    for (uint16_t& v : raw) {
        // The remainder keeps samples in 0..4095, the 12-bit range whose top equals the default
        // white level.
        v = static_cast<uint16_t>(rng() % 4096);
    }
    return raw;
}

// Copies by iterator range, so zero bytes inside the file survive; a conversion from a C string
// would stop at the first one.
std::string asString(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(ImageReaderCR2, OpensHeaderTagsAndSensorLayout) {
    Cr2Spec spec;
    spec.raw = randomRaw(spec.rawWidth, spec.rawHeight, 1);
    std::istringstream in(asString(buildCr2(spec)));
    ImageReaderCR2 reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    // The crop edges are inclusive, so the width is right - left + 1. It is smaller than the 26
    // sensor columns checked below.
    EXPECT_EQ(reader.width, 22u);
    EXPECT_EQ(reader.height, 8u);
    EXPECT_EQ(reader.channels, 3);
    EXPECT_EQ(reader.dataType, ImageDataType::U8);
    EXPECT_EQ(reader.tileWidth, 0);
    EXPECT_EQ(reader.R, 0);
    EXPECT_EQ(reader.G, 1);
    EXPECT_EQ(reader.B, 2);
    EXPECT_EQ(reader.A, -1);
    EXPECT_STREQ(reader.formatName(), "cr2");
    EXPECT_EQ(reader.modelId(), 0x12345678u);
    EXPECT_EQ(reader.rawWidth(), 26);
    EXPECT_EQ(reader.rawHeight(), 10);
    EXPECT_EQ(reader.sliceCount(), 2);
    // The slice layout has to add up to the sensor width: two slices of 8 and a last one of 10
    // make 26.
    EXPECT_EQ(reader.lastSliceWidth(), 10);
    EXPECT_EQ(reader.whiteBalanceLevels()[0], 2000);
    // Levels are stored red, green, green, blue, so blue is index 3, not 2.
    EXPECT_EQ(reader.whiteBalanceLevels()[3], 1500);
    // Unknown model: defaults.
    EXPECT_EQ(reader.bayerPattern(), 0);
    EXPECT_EQ(reader.blackLevel(), 128);
    EXPECT_EQ(reader.whiteLevel(), 4095);
    EXPECT_DOUBLE_EQ(reader.cameraMatrix()[0], 0.6347);

    const TagMap& t = reader.tags;
    ASSERT_TRUE(t.count(ImageTagMake));
    EXPECT_EQ(t.at(ImageTagMake).toString(), "Canon");
    EXPECT_EQ(t.at(ImageTagModel).toString(), "Canon EOS Test");
    EXPECT_EQ(t.at(ImageTagOrientation).type(), Variant::UInt16);
    EXPECT_EQ(t.at(ImageTagOrientation).toInt(), 1);
    EXPECT_DOUBLE_EQ(t.at(ImageTagXResolution).toDouble(), 72.0);
    EXPECT_EQ(t.at(ImageTagDateTime).toString(), "2009:07:21 13:03:20");
    EXPECT_DOUBLE_EQ(t.at(ImageTagExposureTime).toDouble(), 0.004);
    EXPECT_DOUBLE_EQ(t.at(ImageTagFNumber).toDouble(), 5.6);
    EXPECT_EQ(t.at(ImageTagISOSpeedRatings).toInt(), 400);
    EXPECT_EQ(t.at(ImageTagMakerNote).type(), Variant::UInt8);
    EXPECT_EQ(t.at(ImageTagMakerNote).size(), 64u);
    EXPECT_EQ(t.at(ImageTagGPSLatitudeRef).toString(), "N");
    ASSERT_EQ(t.at(ImageTagGPSLatitude).size(), 3u);
    // The three rationals for degrees, minutes and seconds stay one tag of three values, which
    // toString() joins with semicolons.
    EXPECT_EQ(t.at(ImageTagGPSLatitude).toString(), "47;30;12.34");

    EXPECT_EQ(reader.currentImage(), 0);
    EXPECT_TRUE(reader.seekImage(0));
    EXPECT_FALSE(reader.seekImage(1));
    uint8_t tile[16];
    // The image is organised in rows (tileWidth is 0), so a tile request has to fail even for the
    // first position.
    EXPECT_FALSE(reader.readTile(0, 0, tile));
}

// The strip stores all rows of the first slice, then all rows of the next. With slices 8, 8, 10
// and 10 rows, the sample at x 9, y 3 lies in the second slice at strip index 8 * 10 + 3 * 8 + 1 =
// 105, while in sensor order it is 3 * 26 + 9 = 87.
TEST(ImageReaderCR2, ReassemblesVerticalSlicesOfTheStrip) {
    struct Case {
        int rawWidth, sliceCount, sliceWidth, lastSliceWidth, components;
    };
    const Case cases[] = {
        {26, 2, 8, 10, 2},   // two slices and a wider last one
        {24, 0, 0, 0, 2},    // one slice of the full width
        {24, 3, 6, 6, 4},    // four equal slices, four components per position
        {30, 1, 14, 16, 3},  // decoder rows do not line up with slice rows
    };
    for (const Case& c : cases) {
        Cr2Spec spec;
        spec.rawWidth = c.rawWidth;
        // The right crop edge follows the sensor width, for example 27 for 30 columns. A fixed
        // edge could fall outside a narrower sensor, and open() would then refuse the file before
        // any slice is read.
        spec.right = c.rawWidth - 3;
        spec.sliceCount = c.sliceCount;
        spec.sliceWidth = c.sliceWidth;
        spec.lastSliceWidth = c.lastSliceWidth;
        spec.frameComponents = c.components;
        // Seeding with the width gives both 24-column cases identical sensor samples, so they
        // differ only in how the strip is sliced and how many components a position has.
        spec.raw = randomRaw(spec.rawWidth, spec.rawHeight, static_cast<unsigned>(c.rawWidth));
        std::istringstream in(asString(buildCr2(spec)));
        ImageReaderCR2 reader;
        ASSERT_TRUE(reader.open(in, TagMap())) << c.rawWidth;
        std::vector<uint16_t> raw;
        // Called without a preceding readRow(): the raw samples can be fetched straight after
        // open().
        ASSERT_TRUE(reader.readRawSamples(raw));
        EXPECT_EQ(raw, spec.raw) << "slices " << c.sliceCount << " x " << c.sliceWidth;
    }
}

// Canon's small raws store luminance and chroma (the first component sampled 2 x 1 or 2 x 2 per
// position), no mosaic: refused by name at open, never developed as a colour filter array.
TEST(ImageReaderCR2, RefusesSmallRawsOfLuminanceAndChromaNamingThem) {
    // A sampling byte holds the horizontal factor in its high four bits and the vertical one in
    // the low four: 0x21 is 2 x 1, 0x22 is 2 x 2.
    for (const int sampling : {0x21, 0x22}) {
        SCOPED_TRACE(sampling);
        Cr2Spec spec;
        spec.rawWidth = 24;
        spec.right = 21;
        spec.sliceCount = 0;
        spec.sliceWidth = 0;
        // No regular slices and a last one of 24 still add up to the sensor width. The layout is
        // therefore valid, and the refusal has to come from the sampling factors.
        spec.lastSliceWidth = 24;
        spec.frameComponents = 3;
        spec.sampling = sampling;
        spec.raw = randomRaw(spec.rawWidth, spec.rawHeight, 7);
        std::istringstream in(asString(buildCr2(spec)));
        ImageReaderCR2 reader;
        EXPECT_FALSE(reader.open(in, TagMap()));
        // The whole text is compared, so rewording the reader's message means changing it here
        // too.
        EXPECT_EQ(reader.failure(),
                  "a Canon sRAW or mRAW CR2 (raw luminance and chroma, not a colour filter array): "
                  "not developed by this program");
    }
}

// A neutral grey scene: raw values inversely proportional to the white balance levels. After
// scaling, interpolation and the colour matrix (whose rows are normalised so camera white stays
// white) every pixel is the same grey, whatever the Bayer layout.
TEST(ImageReaderCR2, DevelopsNeutralGreyToEqualChannelsForEachLayout) {
    struct Case {
        uint32_t modelId;
        const char* tile;  // colours of the 2 x 2 positions
        int black;
        int white;
    };
    const Case cases[] = {
        {0x12345678, "RGGB", 128, 4095},  // not in the table: defaults
        {0x80000188, "GBRG", 128, 3700},  // a GBRG camera of the table
        {0x80000250, "GBRG", 2047, 13600},
        {0x80000213, "RGGB", 128, 3650},
    };
    for (const Case& c : cases) {
        Cr2Spec spec;
        spec.modelId = c.modelId;
        const double range = c.white - c.black;
        const double g = 1024.0 * range;
        spec.raw.resize(size_t(spec.rawWidth) * spec.rawHeight);
        for (int y = 0; y < spec.rawHeight; ++y) {
            for (int x = 0; x < spec.rawWidth; ++x) {
                // The row's parity picks the tile's half and the column's parity the letter in it:
                // in GBRG, an odd row and even column give index 2, red. Parities count from the
                // sensor's corner, not from the crop's.
                const char colour = c.tile[2 * (y & 1) + (x & 1)];
                const int level = colour == 'R' ? 2000 : colour == 'B' ? 1500 : 1024;
                // The raw range above black at which this colour reaches full scale once balanced.
                // With the default range 3967, green (level 1024) gets 3967, red (2000) gets 2031
                // and blue (1500) gets 2708.
                const double clip = std::floor(g / level);
                // Half of each clip range is stored on top of the black level. For the default
                // camera that is 2112 for green, 1144 for red and 1482 for blue: unequal samples
                // that must develop to one grey.
                spec.raw[size_t(y) * spec.rawWidth + x] =
                    static_cast<uint16_t>(c.black + std::lround(0.5 * clip));
            }
        }
        std::istringstream in(asString(buildCr2(spec)));
        ImageReaderCR2 reader;
        ASSERT_TRUE(reader.open(in, TagMap()));
        EXPECT_EQ(reader.blackLevel(), c.black);
        std::vector<uint8_t> row(3 * reader.width);
        // Half of full scale through the sRGB curve: 1.055 * 0.5^(1/2.4) - 0.055 = 0.7354.
        const int expected = static_cast<int>(0.7354 * 65535) >> 8;
        for (int y = 0; y < static_cast<int>(reader.height); ++y) {
            ASSERT_TRUE(reader.readRow(y, row.data()));
            for (size_t i = 0; i < row.size(); ++i) {
                // The expected value is 188 (48194 >> 8). One step of tolerance absorbs the
                // rounding of the raw samples and the truncation in the curve.
                EXPECT_NEAR(row[i], expected, 1)
                    << std::hex << c.modelId << std::dec << " row " << y << " sample " << i;
            }
        }
    }
}

TEST(ImageReaderCR2, StretchesBlackToWhiteWithoutWhiteBalance) {
    Cr2Spec spec;
    // Zero levels stand for a file without usable white balance. Scaling then has to rest on black
    // and white level alone, without dividing by a level.
    std::fill(std::begin(spec.levels), std::end(spec.levels), uint16_t{0});
    spec.raw.assign(size_t(spec.rawWidth) * spec.rawHeight, 4095);
    // Every sample at the white level: each channel stretches to full scale.
    std::istringstream in(asString(buildCr2(spec)));
    ImageReaderCR2 reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    std::vector<uint8_t> row(3 * reader.width);
    // The first request is for a row in the middle, which also has to trigger the decoding of the
    // whole raw image.
    ASSERT_TRUE(reader.readRow(3, row.data()));
    for (uint8_t v : row) {
        EXPECT_EQ(v, 255);
    }
}

TEST(ImageReaderCR2, BuildsTheSrgbToneCurve) {
    const std::vector<uint16_t> curve = buildSrgbCurve();
    ASSERT_EQ(curve.size(), 65536u);
    EXPECT_EQ(curve[0], 0);
    EXPECT_EQ(curve[100], 1292);  // linear part: 12.92 * 100 / 65535
    EXPECT_EQ(curve[65535], 65535);
    // Power part against the formula written out independently.
    for (int i : {200, 1000, 32768, 60000, 65534}) {
        const double x = i / 65535.0;
        EXPECT_NEAR(curve[i], (1.055 * std::pow(x, 1 / 2.4) - 0.055) * 65535, 1.0) << i;
    }
    // Also covers the join of the two parts, where a wrong threshold or offset could make the
    // curve step down.
    EXPECT_TRUE(std::is_sorted(curve.begin(), curve.end()));
}

TEST(ImageReaderCR2, KnowsTheCameraTable) {
    const Cr2Camera* camera = findCr2Camera(0x80000250);
    ASSERT_NE(camera, nullptr);
    // Code 3 is the GBRG layout; the grey test above develops the same model id with that tile.
    EXPECT_EQ(camera->pattern, 3);
    EXPECT_EQ(camera->black, 2047);
    EXPECT_EQ(camera->white, 13600);
    EXPECT_DOUBLE_EQ(camera->matrix[0], 1.162);
    ASSERT_NE(findCr2Camera(0x80000234), nullptr);  // EOS 30D
    EXPECT_EQ(findCr2Camera(0x80000234)->white, 4071);
    EXPECT_EQ(findCr2Camera(0x80000355)->white, 11222);
    // The tests' usual model id must stay out of the table, because other tests rely on it to get
    // the default settings.
    EXPECT_EQ(findCr2Camera(0x12345678), nullptr);
}

TEST(ImageReaderCR2, RefusesDamagedOrInconsistentFiles) {
    Cr2Spec base;
    base.raw = randomRaw(base.rawWidth, base.rawHeight, 2);
    struct Case {
        const char* what;
        std::function<void(Cr2Spec&)> spec;
        std::function<void(std::vector<uint8_t>&)> bytes;
    };
    // A generic lambda, so the same no-op fits both the spec edit and the byte edit.
    auto none = [](auto&) {};
    const std::vector<Case> cases = {
        {"not CR", none, [](auto& b) { b[8] = 'X'; }},
        {"version 3", none, [](auto& b) { b[10] = 3; }},
        {"magic 43", none, [](auto& b) { b[2] = 43; }},
        {"short header", none, [](auto& b) { b.resize(12); }},
        {"IFD0 beyond the end", none,
         [](auto& b) {
             // Bytes 4 to 7 hold the little-endian offset of the first directory. Three bytes of
             // 0xFF make it at least 16777215, far past the end of this small file.
             b[4] = 0xFF;
             b[5] = 0xFF;
             b[6] = 0xFF;
         }},
        {"raw IFD beyond the end", none, [](auto& b) { b[14] = 0xFF; }},
        {"more than 512 entries", [](Cr2Spec& s) { s.extraIfd0Entries = 505; }, none},
        {"colour data count 400", [](Cr2Spec& s) { s.colourDataCount = 400; }, none},
        {"colour data as LONG", [](Cr2Spec& s) { s.colourDataType = 4; }, none},
        {"model id as SHORT", [](Cr2Spec& s) { s.modelIdType = 3; }, none},
        {"sensor info count 16", [](Cr2Spec& s) { s.sensorInfoCount = 16; }, none},
        {"no sensor size", [](Cr2Spec& s) { s.withSensorInfo = false; }, none},
        {"strip count of 2", [](Cr2Spec& s) { s.stripCountCount = 2; }, none},
        {"crop right outside", [](Cr2Spec& s) { s.right = s.rawWidth; }, none},
        {"crop bottom outside", [](Cr2Spec& s) { s.bottom = s.rawHeight; }, none},
        {"crop reversed",
         [](Cr2Spec& s) {
             // With inclusive edges, left 9 and right 8 describe a width of 8 - 9 + 1 = 0, the
             // smallest reversal there is.
             s.left = 9;
             s.right = 8;
         },
         none},
        {"slices do not add up", [](Cr2Spec& s) { s.lastSliceWidth = 9; }, none},
    };
    for (const Case& c : cases) {
        Cr2Spec spec = base;
        // The spec edit has to run before buildCr2() and the byte edit after it, since the latter
        // changes positions in the finished file.
        c.spec(spec);
        std::vector<uint8_t> bytes = buildCr2(spec);
        c.bytes(bytes);
        std::istringstream in(asString(bytes));
        ImageReaderCR2 reader;
        EXPECT_FALSE(reader.open(in, TagMap())) << c.what;
    }
}

TEST(ImageReaderCR2, FailsRowsOfTruncatedOrCorruptStrips) {
    Cr2Spec spec;
    spec.raw = randomRaw(spec.rawWidth, spec.rawHeight, 3);
    const std::vector<uint8_t> good = buildCr2(spec);
    // Three channels for each of the 22 columns of the default crop.
    std::vector<uint8_t> row(3 * 22);
    {
        std::istringstream in(asString(good));
        ImageReaderCR2 reader;
        ASSERT_TRUE(reader.open(in, TagMap()));
        EXPECT_FALSE(reader.readRow(8, row.data()));  // row = height
        EXPECT_FALSE(reader.readRow(-1, row.data()));
        // The last row is read before the first, and after two refused requests: an index out of
        // range must not spoil the reader.
        EXPECT_TRUE(reader.readRow(7, row.data()));
        EXPECT_TRUE(reader.readRow(0, row.data()));
    }
    const size_t stripStart = [&] {
        // Searches for the JPEG start marker FF D8 from behind the 16-byte header and takes the
        // first hit, so the directories and tag values before the strip must not contain that
        // pair. A result of 0 can only mean that nothing was found.
        for (size_t i = 16; i + 1 < good.size(); ++i) {
            if (good[i] == 0xFF && good[i + 1] == 0xD8) {
                return i;
            }
        }
        return size_t{0};
    }();
    ASSERT_NE(stripStart, 0u);

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
    };
    const Case cases[] = {
        {"strip cut short", [&](auto& b) { b.resize(b.size() > 40 ? b.size() - 40 : 0); }},
        {"strip is no lossless JPEG", [&](auto& b) { b[stripStart + 1] = 0x00; }},
        {"coded data damaged",
         [&](auto& b) {
             // Overwrites 58 bytes near the end of the strip and leaves the file's last two as
             // they were, so the length stays right and only the coded data is wrong.
             for (size_t i = b.size() - 60; i < b.size() - 2; ++i) {
                 b[i] = 0xFE;
             }
         }},
        {"frame smaller than the sensor",
         [&](auto& b) {
             // Height field of the frame header: payload offset 1 of the SOF3 segment.
             for (size_t i = stripStart; i + 6 < b.size(); ++i) {
                 // After the marker come two length bytes and the precision byte, which puts the
                 // big-endian height at i + 5 and i + 6. Writing 0 and 5 declares five lines for a
                 // sensor of ten rows.
                 if (b[i] == 0xFF && b[i + 1] == 0xC3) {
                     b[i + 5] = 0;
                     b[i + 6] = 5;
                     break;
                 }
             }
         }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.edit(bytes);
        std::istringstream in(asString(bytes));
        ImageReaderCR2 reader;
        // Opening still succeeds because each edit touches only the strip. Even a strip that is no
        // JPEG passes, as the check for small raws answers false when it cannot read the frame.
        ASSERT_TRUE(reader.open(in, TagMap())) << c.what;
        EXPECT_FALSE(reader.readRow(0, row.data())) << c.what;
        // A failed decode must not count as done; otherwise this second request would hand out a
        // row of incomplete data.
        EXPECT_FALSE(reader.readRow(1, row.data())) << c.what << " (second try)";
    }
}

// The real Canon EOS 30D file of the rawtran-doc package (fetched by scripts/fetch-testdata).
std::string realCr2Path() {
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    // An empty variable counts as unset. The null test has to come first, because it guards the
    // dereference.
    const std::string root = cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
    return root + "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
}

// Reads a binary PGM/PPM (8 or 16 bits) as produced by dcraw.
bool readNetpbm(const std::string& data, int& w, int& h, int& channels, int& maxval,
                std::vector<uint16_t>& samples) {
    std::istringstream in(data);
    std::string magic;
    in >> magic >> w >> h >> maxval;
    // Extraction also fails on a header with comment lines, as a number is expected there, and the
    // image is then rejected.
    if (!in || (magic != "P5" && magic != "P6")) {
        return false;
    }
    // Skips exactly one whitespace byte after the maximum value. Skipping more could swallow
    // samples that happen to look like whitespace.
    in.get();
    channels = magic == "P5" ? 1 : 3;
    const size_t n = size_t(w) * h * channels;
    const size_t bytes = maxval > 255 ? 2 : 1;
    const size_t start = static_cast<size_t>(in.tellg());
    // For the header "P5", "26 10", "4095" with a line end after each, samples start at 14 and
    // take 260 * 2 bytes, so at least 534 bytes are needed. Extra data at the end is accepted.
    if (data.size() < start + n * bytes) {
        return false;
    }
    samples.resize(n);
    const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + start;
    for (size_t i = 0; i < n; ++i) {
        // Samples of two bytes are stored with the high byte first, as the format prescribes,
        // whatever the machine's byte order.
        samples[i] = bytes == 2 ? static_cast<uint16_t>((p[2 * i] << 8) | p[2 * i + 1]) : p[i];
    }
    return true;
}

// Opens the real file, or says why the test cannot run.
bool openRealFile(ImageReaderCR2& reader, std::istringstream& in, std::string& path,
                  std::string& why) {
    // The reason stays empty when the reader itself refuses the file, which lets callers tell a
    // missing prerequisite, worth a skip, from a failure of the reader.
    path = realCr2Path();
    if (!std::filesystem::exists(path)) {
        why = "missing " + path + ": run scripts/fetch-testdata";
        return false;
    }
    if (image_test::findTool("dcraw").empty()) {
        why = "dcraw not installed (Debian package dcraw): no oracle for the raw data";
        return false;
    }
    // Fills the caller's stream instead of a local one, because the reader goes on reading from it
    // after this function returns.
    in.str(image_test::readBytes(path));
    return reader.open(in, TagMap());
}

TEST(ImageReaderCR2, DecodesRealEos30DSensorDataExactlyLikeDcraw) {
    ImageReaderCR2 reader;
    std::istringstream in;
    std::string path, why;
    if (!openRealFile(reader, in, path, why) && !why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(why.empty());
    EXPECT_EQ(reader.width, 3504u);
    EXPECT_EQ(reader.height, 2336u);
    EXPECT_EQ(reader.modelId(), 0x80000234u);
    EXPECT_EQ(reader.tags.at(ImageTagModel).toString(), "Canon EOS 30D");
    EXPECT_EQ(reader.tags.at(ImageTagMake).toString(), "Canon");
    EXPECT_EQ(reader.whiteBalanceLevels()[0], 2226);
    EXPECT_EQ(reader.whiteBalanceLevels()[1], 1024);
    EXPECT_EQ(reader.whiteBalanceLevels()[3], 1485);

    // dcraw's document mode without cropping writes the undeveloped sensor samples.
    std::string pgm;
    // The option -t 0 turns off dcraw's rotation by the orientation tag, so that rows and columns
    // match the sensor's.
    ASSERT_EQ(image_test::runTool({"dcraw", "-E", "-4", "-t", "0", "-c", path}, &pgm), 0);
    int w = 0, h = 0, channels = 0, maxval = 0;
    std::vector<uint16_t> expected;
    ASSERT_TRUE(readNetpbm(pgm, w, h, channels, maxval, expected));
    // The sizes are compared first, so that a different frame shows up as such and not as
    // differing samples.
    ASSERT_EQ(w, reader.rawWidth());
    ASSERT_EQ(h, reader.rawHeight());
    std::vector<uint16_t> raw;
    ASSERT_TRUE(reader.readRawSamples(raw));
    EXPECT_TRUE(raw == expected) << "sensor samples differ from dcraw's";
}

TEST(ImageReaderCR2, DevelopsRealEos30DFileWithDcrawBrightnessAndBalance) {
    ImageReaderCR2 reader;
    std::istringstream in;
    std::string path, why;
    if (!openRealFile(reader, in, path, why) && !why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(why.empty());
    std::vector<uint8_t> image(size_t(reader.width) * reader.height * 3);
    for (int y = 0; y < static_cast<int>(reader.height); ++y) {
        ASSERT_TRUE(reader.readRow(y, image.data() + size_t(y) * reader.width * 3));
    }
    // dcraw's development at half size: camera white balance, sRGB primaries and tone curve, no
    // automatic brightening. Its crop is a few pixels larger; the means over the frame compare.
    std::string ppm;
    ASSERT_EQ(image_test::runTool({"dcraw", "-h", "-w", "-o", "1", "-g", "2.4", "12.92", "-W", "-t",
                                   "0", "-c", path},
                                  &ppm),
              0);
    int w = 0, h = 0, channels = 0, maxval = 0;
    std::vector<uint16_t> developed;
    ASSERT_TRUE(readNetpbm(ppm, w, h, channels, maxval, developed));
    ASSERT_EQ(channels, 3);
    // Both images must have 8 bits per sample, or the means below would be on different scales.
    ASSERT_EQ(maxval, 255);
    double ours[3] = {}, theirs[3] = {};
    for (size_t i = 0; i < image.size(); ++i) {
        // Samples are interleaved red, green, blue in both images, so the index modulo 3 is the
        // channel.
        ours[i % 3] += image[i];
    }
    for (size_t i = 0; i < developed.size(); ++i) {
        theirs[i % 3] += developed[i];
    }
    for (int c = 0; c < 3; ++c) {
        // Each sum is divided by its own pixel count, as the two images differ in size.
        ours[c] /= double(image.size() / 3);
        theirs[c] /= double(developed.size() / 3);
        // The tolerance is relative: a dcraw mean of 100 allows a difference of 3.
        EXPECT_NEAR(ours[c], theirs[c], 0.03 * theirs[c]) << "channel " << c;
    }
}

TEST(ImageReaderCR2, ChecksTheRawImageAgainstTheBudgetBeforeDecodingIt) {
    Cr2Spec spec;
    spec.raw = randomRaw(spec.rawWidth, spec.rawHeight, 3);
    std::istringstream in(asString(buildCr2(spec)));
    ImageReaderCR2 reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    const uint64_t needed = reader.workingBytes(false);
    // The sensor samples alone take 26 * 10 * 2 = 520 bytes; the strip and the working rows come
    // on top.
    EXPECT_GE(needed, uint64_t(spec.rawWidth) * uint64_t(spec.rawHeight) * 2);
    std::vector<uint8_t> row(reader.rowBytes());
    {
        // One byte too little has to throw, while exactly the needed amount passes below, so the
        // limit itself is allowed.
        const ScopedDecodeBudget budget(needed - 1);
        EXPECT_THROW((void)reader.readRow(0, row.data()), DecodeBudgetExceeded);
    }
    const ScopedDecodeBudget budget(needed);
    // Uses the reader that has just thrown: running past the budget must leave it able to decode
    // once there is room.
    EXPECT_TRUE(reader.readRow(0, row.data()));
}

}  // namespace cr2_test

}  // namespace orb
