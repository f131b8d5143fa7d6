/*
 * Checks parsePcd, lzfDecompress and readPcdFile, mostly on clouds put together in memory from the
 * points of kPoints. A test joins the text of header() with a body in one of the encodings, and
 * expectTwoFinitePoints compares the parsed cloud with the same table, which holds the encodings
 * to one result. The refusal tests spoil such valid pieces and look for a fragment of the error
 * message. The last test reads scans from disk.
 */
#include "dense/building/testing/pcd_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace orb {
namespace pcd_reader_test {

using testing::parsePcd;

// Header of a cloud with fields x y z and a 1-byte label between y and z, `n` points.
std::string header(const std::string& data, std::uint64_t n, const std::string& type = "F F U F",
                   const std::string& size = "4 4 1 4") {
    // WIDTH times HEIGHT equals POINTS here, and the refusal tests break that by replacing exact
    // text such as POINTS 3. string::replace throws out_of_range when the search finds nothing, so
    // rewording must be carried over there.
    return "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y label z\nSIZE " +
           size + "\nTYPE " + type + "\nCOUNT 1 1 1 1\nWIDTH " + std::to_string(n) +
           "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " + std::to_string(n) + "\nDATA " + data +
           "\n";
}

// The NaN point stands last, so the two points a reader keeps have the same indices in its output
// as here.
const float kPoints[3][3] = {{1.5f, -2.0f, 3.25f}, {0.0f, 1e-3f, -7.0f}, {NAN, 1.0f, 2.0f}};

// The argument's type sets the number of bytes, which is why callers write std::uint8_t(9): a
// plain 9 would append four bytes and shift all that follows.
template <class T>
void put(std::string& s, T v) {
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Each record is packed without padding: 4 + 4 + 1 + 4 = 13 bytes, with z at the unaligned offset
// 9, and 39 bytes in all.
std::string binaryRecords() {
    std::string s;
    for (const auto& p : kPoints) {
        put(s, p[0]);
        put(s, p[1]);
        put(s, std::uint8_t(9));
        put(s, p[2]);
    }
    return s;
}

// The fields one after another, as binary_compressed holds them before compression.
std::string fieldMajor() {
    std::string s;
    for (const auto& p : kPoints) {
        put(s, p[0]);
    }
    for (const auto& p : kPoints) {
        put(s, p[1]);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        put(s, std::uint8_t(9));
    }
    for (const auto& p : kPoints) {
        put(s, p[2]);
    }
    return s;
}

// LZF of `raw` as literal runs only (a valid stream, if not a short one).
std::string lzfLiterals(const std::string& raw) {
    std::string out;
    // A control byte below 32 announces that many literals plus one, so a run holds at most 32
    // bytes. The 39 bytes of fieldMajor() become runs of 32 and 7 with control bytes 31 and 6, 41
    // bytes in total.
    for (std::size_t at = 0; at < raw.size(); at += 32) {
        const std::size_t len = std::min<std::size_t>(32, raw.size() - at);
        out.push_back(char(len - 1));
        out += raw.substr(at, len);
    }
    return out;
}

std::string compressedBody(const std::string& packed, std::uint32_t unpackedSize) {
    std::string s;
    put(s, std::uint32_t(packed.size()));
    put(s, unpackedSize);
    return s + packed;
}

void expectTwoFinitePoints(const testing::PcdCloud& c) {
    // The ASSERT lines leave this helper only, not the calling test; they keep the loop from
    // indexing a vector that is too short.
    ASSERT_TRUE(c.ok()) << c.error;
    EXPECT_EQ(c.declared, 3u);
    EXPECT_EQ(c.nonFinite, 1u);
    ASSERT_EQ(c.points.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(c.points[i].x, kPoints[i][0]);
        EXPECT_EQ(c.points[i].y, kPoints[i][1]);
        EXPECT_EQ(c.points[i].z, kPoints[i][2]);
    }
}

TEST(PcdReader, ReadsTheThreeEncodingsAlike) {
    expectTwoFinitePoints(
        parsePcd(header("ascii", 3) + "1.5 -2 9 3.25\n0 0.001 9 -7\r\nnan 1 9 2\n"));
    expectTwoFinitePoints(parsePcd(header("binary", 3) + binaryRecords()));
    const std::string raw = fieldMajor();
    expectTwoFinitePoints(parsePcd(header("binary_compressed", 3) +
                                   compressedBody(lzfLiterals(raw), std::uint32_t(raw.size()))));
}

TEST(PcdReader, ReadsDoublePrecisionCoordinates) {
    std::string body;
    // Widening a float to double is exact, so the comparison with kPoints can stay exact. Records
    // are 8 + 8 + 1 + 8 = 25 bytes long.
    for (const auto& p : kPoints) {
        put(body, double(p[0]));
        put(body, double(p[1]));
        put(body, std::uint8_t(9));
        put(body, double(p[2]));
    }
    expectTwoFinitePoints(parsePcd(header("binary", 3, "F F U F", "8 8 1 8") + body));
}

TEST(PcdReader, DecodesLzfBackReferences) {
    std::string out;
    // "ab", then a reference of length 2 + 2 at distance 2 (overlapping its own output), then a
    // long reference (length 7 + 3 + 2 = 12) at distance 1.
    const std::string in = std::string(
                               "\x01"
                               "ab",
                               3) +
                           std::string("\x40\x01", 2) + std::string("\xE0\x03\x00", 3);
    // The control byte 0x40 holds 2 in its top three bits, and the offset byte 1 means distance 2.
    // The output grows by 2, 4 and 12 bytes, hence 18.
    ASSERT_TRUE(testing::lzfDecompress(in, 18, out));
    EXPECT_EQ(out, "ababab" + std::string(12, 'b'));
    // The same stream cannot fill one byte more or less, nor refer before its start.
    EXPECT_FALSE(testing::lzfDecompress(in, 19, out));
    EXPECT_FALSE(testing::lzfDecompress(in, 17, out));
    // One literal, then a reference of length 3 at distance 2 while just one byte has been
    // written. The size 4 = 1 + 3 fits, so the distance alone is wrong. The string is split
    // because \x00a would read as a single escape.
    EXPECT_FALSE(testing::lzfDecompress(std::string("\x00"
                                                    "a\x20\x01",
                                                    4),
                                        4, out));
    EXPECT_FALSE(testing::lzfDecompress(std::string("\x05"
                                                    "ab",
                                                    3),
                                        6, out));  // cut literal
    EXPECT_FALSE(testing::lzfDecompress(std::string("\x01"
                                                    "ab\xE0",
                                                    4),
                                        12, out));
}

TEST(PcdReader, RefusesDamagedFilesWithAReason) {
    const std::string raw = fieldMajor();
    const std::string packed = lzfLiterals(raw);
    const std::string records = binaryRecords();
    struct Case {
        std::string text;
        std::string error;  // part of the expected message
    };
    // In the "damaged" case the stated packed size is 40 and 40 bytes follow, so only decoding
    // finds that the last run promises 7 bytes and has 6. The case cut at 20 bytes keeps the 8
    // bytes of sizes and 12 of the 41 packed ones.
    const Case cases[] = {
        {"", "no DATA line"},
        {header("ascii", 3), "ends after 0 of 3"},
        {header("ascii", 3) + "1 2 9 3\n1 2 3\n", "has 3 values"},
        {header("ascii", 1) + "1 x 9 3\n", "not a number"},
        {header("binary", 3) + records.substr(0, records.size() - 1), "fewer bytes"},
        {header("binary", 3, "F F U I") + records, "field z is not"},
        {header("binary", 3, "F F U F", "4 4 3 4") + records, "bad SIZE"},
        {header("binary", 3, "F F U") + records, "one value per field"},
        {header("binary", 3, "F F U Q") + records, "unknown TYPE"},
        {header("lzma", 3) + records, "unknown DATA"},
        {"FIELDS a b\nSIZE 4 4\nTYPE F F\nCOUNT 1 1\nWIDTH 1\nPOINTS 1\nDATA binary\n12345678",
         "no x, y and z"},
        {header("binary", 3).replace(header("binary", 3).find("POINTS 3"), 8, "POINTS 4") + records,
         "POINTS differs"},
        {header("binary", 3)
                 .replace(header("binary", 3).find("WIDTH 3\nHEIGHT 1"), 16,
                          "WIDTH 18446744073709551615\nHEIGHT 2") +
             records,
         "overflows"},
        // A point count of 2^62 with a record of 13 bytes: refused before any allocation.
        {header("binary", 4611686018427387904ull) + records, "fewer bytes"},
        {header("binary_compressed", 3) + compressedBody(packed, 1u << 31), "does not match"},
        {header("binary_compressed", 3) + compressedBody(packed, std::uint32_t(raw.size() + 1)),
         "does not match"},
        {header("binary_compressed", 3) +
             compressedBody(packed, std::uint32_t(raw.size())).substr(0, 20),
         "longer than the file"},
        {header("binary_compressed", 3) +
             compressedBody(packed.substr(0, packed.size() - 1), std::uint32_t(raw.size())),
         "damaged"},
        {header("binary_compressed", 3) + "1234", "no compressed sizes"},
    };
    for (const Case& k : cases) {
        const auto c = parsePcd(k.text);
        EXPECT_FALSE(c.ok()) << k.error;
        EXPECT_NE(c.error.find(k.error), std::string::npos) << c.error << " / " << k.error;
        // A failed parse must not hand out points read before the error, such as the first line of
        // the third case.
        EXPECT_TRUE(c.points.empty());
    }
    EXPECT_FALSE(testing::readPcdFile("/nonexistent/cloud.pcd").ok());
}

// Header and block agree on 100000 * 13 = 1300000 bytes, so comparing those two finds nothing. An
// LZF reference takes 3 bytes to yield at most 7 + 255 + 2 = 264, so 9 bytes reach no more than
// 792.
TEST(PcdReader, RefusesAnUncompressedSizeNoLzfStreamCanReach) {
    // 100000 points of 13 bytes promised by a block of 9 bytes: no allocation of 1.3 MB.
    const auto c = parsePcd(header("binary_compressed", 100000) +
                            compressedBody(std::string(9, '\0'), 1300000));
    EXPECT_NE(c.error.find("exceeds"), std::string::npos) << c.error;
}

// The example scans of the Point Cloud Library's tutorials (python3-pcl, fetched by
// scripts/fetch-testdata), read beside Open3D 0.16: point counts, finite points and the sum of
// their coordinates as Open3D's read_point_cloud gives them (remove_nan_points=False).
TEST(PcdReader, ReadsTheExampleScansAsOpen3dDoes) {
    const char* env = std::getenv("ORB_TESTDATA_DIR");
    const std::string dir = std::string(env && *env ? env : "/var/cache/orbisculp-testdata") +
                            "/python3-pcl/usr/share/doc/python3-pcl/examples/pcldata/tutorials/";
    struct Case {
        const char* file;  // encoding
        std::uint64_t points, finite;
        double sum[3];
    };
    const Case cases[] = {
        {"lamppost.pcd", 1771, 1771, {-17894.46875, 131.0625, -3798.35083468}},  // ascii
        {"table_scene_mug_stereo_textured.pcd",  // binary_compressed, NaN where no depth
         307200,
         209280,
         {19930.18586493, -9814.7176588, 264682.1548894}},
        {"table_scene_lms400.pcd",
         460400,
         460400,
         {-45776.75536286, -141671.46997369, -623411.52649117}},
    };
    for (const Case& k : cases) {
        const std::string path = dir + k.file;
        // Skipping returns from the test, so the first missing file also ends the check of those
        // after it.
        if (!std::filesystem::exists(path)) {
            GTEST_SKIP() << path << " is missing: run scripts/fetch-testdata";
        }
        const auto c = testing::readPcdFile(path);
        ASSERT_TRUE(c.ok()) << k.file << ": " << c.error;
        EXPECT_EQ(c.declared, k.points) << k.file;
        EXPECT_EQ(c.points.size(), k.finite) << k.file;
        EXPECT_EQ(c.nonFinite, k.points - k.finite) << k.file;
        double sum[3] = {0, 0, 0};
        for (const auto& p : c.points) {
            sum[0] += p.x;
            sum[1] += p.y;
            sum[2] += p.z;
        }
        // The margin is relative because the sums differ widely in size: about 0.00013 for
        // 131.0625 but 0.62 for -623411.5.
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(sum[a], k.sum[a], 1e-6 * std::fabs(k.sum[a])) << k.file << " " << a;
        }
    }
}

}  // namespace pcd_reader_test
}  // namespace orb
