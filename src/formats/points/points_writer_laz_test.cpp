/*
 * Tests the compressed output of the LAS writer against its plain output. The same points are
 * written by both kinds of writer, the compressed file is decoded by laz-perf, and each decoded
 * record must equal the plain file's bytes, so the plain file serves as the reference and rounding
 * cancels out. Further tests read the header and chunk table directly, compare thread counts, and
 * cover refused, stopped and empty exports.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "formats/points/points_writer_las.h"
#include "formats/points/testing/dense_sources.h"
#include "formats/points/testing/laz_oracle.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace points_writer_laz_test {

// The condition runs the check once and keeps its text, so the skip message can say what is
// missing. It has to expand inside the test, because GTEST_SKIP returns from the enclosing
// function.
#define ORB_REQUIRE_LAZ_PERF()                                                     \
    if (const std::string missing = testing::lazPerfMissing(); !missing.empty()) { \
        GTEST_SKIP() << "the LAZ oracle cannot run: " << missing;                  \
    }

// Binary mode keeps the bytes as they are on each platform. A file that cannot be opened gives an
// empty string.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a header field in the host's byte order. memcpy is used because fields such as the record
// length at byte 105 are not aligned for their type. The caller must make sure that offset plus
// the size of T stays within the string.
template <class T>
T at(const std::string& bytes, std::size_t offset) {
    T v{};
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// Points that exercise every coder path: jumps small and large (corrections of every bit
// length up to the whole 32-bit range), colours grey and not, classes changing or not.
std::vector<PointRecord> variedPoints(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<PointRecord> points(n);
    double x = 0, y = 0, z = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // One step in eight reaches up to 1e6, one in eight up to 100, and the rest up to 0.01. At
        // a scale of 0.001 that is up to a billion, 100,000 or 10 units.
        const int mode = static_cast<int>(rng() % 8);
        const double jump = mode == 0 ? 1e6 : (mode == 1 ? 100 : 0.01);
        std::uniform_real_distribution<double> step(-jump, jump);
        // 2e6 at a scale of 0.001 is 2,000,000,000 units, below the limit of 2147483647, so no
        // coordinate is clamped by the writer.
        x = std::clamp(x + step(rng), -2e6, 2e6);
        y = std::clamp(y + step(rng), -2e6, 2e6);
        z = std::clamp(z + step(rng), -2e6, 2e6);
        PointRecord& p = points[i];
        p.x = x;
        p.y = y;
        p.z = z;
        if (rng() % 3 == 0) {
            p.red = p.green = p.blue = static_cast<std::uint8_t>(rng());
        } else {
            p.red = static_cast<std::uint8_t>(rng());
            p.green = static_cast<std::uint8_t>(rng());
            p.blue = static_cast<std::uint8_t>(rng());
        }
        // Classes stay at or below 31, the most LAS 1.2 holds. About three points in four keep
        // class 2, which gives runs without a change.
        p.pointClass = rng() % 4 == 0 ? static_cast<std::int32_t>(rng() % 32) : 2;
    }
    return points;
}

// Writes the points with the writer's open/writePoint/close, offset 0 and scale 0.001.
void writeAll(PointsWriterLAS& w, const std::string& path, const std::vector<PointRecord>& points) {
    // Fixed values replace those a dense export would derive, so a plain and a compressed file
    // made from the same points hold the same integers. They are set before open, ahead of the
    // first point.
    for (int a = 0; a < 3; ++a) {
        w.offset[a] = 0;
        w.scale[a] = 0.001;
    }
    ASSERT_TRUE(w.open(path));
    for (const PointRecord& p : points) {
        ASSERT_TRUE(w.writePoint(p));
    }
    ASSERT_TRUE(w.close());
}

TEST(PointsWriterLAZ, LazPerfDecodesExactlyTheRecordsOfTheLasFileAcrossChunkEdges) {
    ORB_REQUIRE_LAZ_PERF();
    ScratchDirectory dir;
    // One point, a chunk exactly full, one point past it (a second chunk of one point), and
    // several chunks; with and without colour.
    for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{50000},
                                std::size_t{50001}, std::size_t{120017}}) {
        for (const bool colours : {true, false}) {
            SCOPED_TRACE(std::to_string(n) + (colours ? " with colour" : " without colour"));
            // Seeding with the count gives each size its own points but the same ones with and
            // without colour.
            const auto points = variedPoints(n, static_cast<unsigned>(n));
            // The constructor flag selects compression, so the file names play no part in it.
            PointsWriterLAS las(false), laz(true);
            las.colors = colours;
            laz.colors = colours;
            writeAll(las, dir / "plain.las", points);
            writeAll(laz, dir / "packed.laz", points);

            const std::string plain = fileBytes(dir / "plain.las");
            const std::string packed = fileBytes(dir / "packed.laz");
            const std::size_t length = colours ? 26 : 20;
            const auto plainOffset = at<std::uint32_t>(plain, 96);
            // Shows that the plain file ends with its last record, which the indexing by record
            // length further down relies on.
            ASSERT_EQ(plain.size(), plainOffset + n * length);
            // The compressed file's header: bit 7 on the format, one more record.
            EXPECT_EQ(static_cast<std::uint8_t>(packed[104]), (colours ? 2 : 0) | 0x80);
            EXPECT_EQ(at<std::uint16_t>(packed, 105), length);
            EXPECT_EQ(at<std::uint32_t>(packed, 100), at<std::uint32_t>(plain, 100) + 1);
            EXPECT_EQ(at<std::uint32_t>(packed, 107), n);
            // From byte 131 to the end of the 227-byte header: three scales, three offsets and six
            // bounds of eight bytes each, 96 in total.
            EXPECT_EQ(packed.compare(131, 96, plain, 131, 96), 0) << "scale, offset and bounds";
            if (n > 1000) {  // past the fixed cost of the record and the chunk table
                EXPECT_LT(packed.size(), plain.size());
            }

            const testing::LazOracleFile f = testing::decodeLazWithLazPerf(dir / "packed.laz");
            EXPECT_EQ(f.count, n);
            EXPECT_EQ(f.format, colours ? 2 : 0);
            EXPECT_EQ(f.recordLength, static_cast<int>(length));
            ASSERT_EQ(f.records.size(), n);
            for (std::size_t i = 0; i < n; ++i) {
                // An ASSERT, so that one coding error stops at the first wrong point instead of
                // reporting up to 120,017 of them.
                ASSERT_EQ(f.records[i], plain.substr(plainOffset + i * length, length))
                    << "point " << i;
            }
        }
    }
}

TEST(PointsWriterLAZ, TheChunksCodedOnOneOrFourThreadsGiveTheSameBytes) {
    ScratchDirectory dir;
    // Four chunks in the first round of four threads, then one chunk of 17 points alone.
    const auto points = variedPoints(4 * 50000 + 17, 7);
    const int saved = omp_get_max_threads();
    std::string bytes[2];
    const int kThreads[2] = {1, 4};
    for (int run = 0; run < 2; ++run) {
        omp_set_num_threads(kThreads[run]);
        PointsWriterLAS laz(true);
        writeAll(laz, dir / "t.laz", points);
        bytes[run] = fileBytes(dir / "t.laz");
    }
    omp_set_num_threads(saved);
    // Both runs write the same path, so the bytes are read before the next run replaces them. A
    // full header must be present before the date is cleared below.
    ASSERT_GT(bytes[0].size(), 227u);
    // The creation day and year (bytes 90 to 93) may differ across midnight.
    for (std::string& b : bytes) {
        std::memset(b.data() + 90, 0, 4);
    }
    EXPECT_TRUE(bytes[0] == bytes[1]) << bytes[0].size() << " and " << bytes[1].size() << " bytes";
}

TEST(PointsWriterLAZ, CorrectionsAtTheEdgesOfThe32BitRangeDecode) {
    ORB_REQUIRE_LAZ_PERF();
    ScratchDirectory dir;
    // With scale 0.001: the largest and smallest stored integers, a step of -2^31 (2147483647 to
    // -1, whose correction takes all 32 bits) and back, and steps of one either side of zero.
    const double kEdges[] = {2147483.647, -0.001, 2147483.647, -2147483.647, 0.0,
                             0.001,       -0.001, 1073741.824, -1073741.824, 2147483.647};
    std::vector<PointRecord> points;
    // Each x is paired with each y, 100 points in all: y jumps from one point to the next while x
    // changes only every tenth, so large corrections in one axis meet unchanged values in the
    // other.
    for (double x : kEdges) {
        for (double y : kEdges) {
            PointRecord p;
            p.x = x;
            p.y = y;
            // Negating is within range at both ends because the stored integers run from
            // -2147483647 to 2147483647.
            p.z = -x;
            p.red = static_cast<std::uint8_t>(points.size() * 37);
            p.green = 255;
            points.push_back(p);
        }
    }
    PointsWriterLAS las(false), laz(true);
    writeAll(las, dir / "edges.las", points);
    writeAll(laz, dir / "edges.laz", points);
    const std::string plain = fileBytes(dir / "edges.las");
    const auto offset = at<std::uint32_t>(plain, 96);
    const testing::LazOracleFile f = testing::decodeLazWithLazPerf(dir / "edges.laz");
    ASSERT_EQ(f.records.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        ASSERT_EQ(f.records[i], plain.substr(offset + i * 26, 26)) << i;
    }
}

TEST(PointsWriterLAZ, AStoppedExportLeavesNoFileBehind) {
    ScratchDirectory dir;
    PointsWriterLAS laz(true);
    for (int a = 0; a < 3; ++a) {
        laz.scale[a] = 0.001;
    }
    ASSERT_TRUE(laz.open(dir / "stopped.laz"));
    // 60,000 points are more than one chunk of 50,000, so the stop comes with one chunk complete
    // and another partly filled.
    for (const PointRecord& p : variedPoints(60000, 5)) {
        ASSERT_TRUE(laz.writePoint(p));
    }
    laz.discard();
    // The whole directory is checked, not just the target path, so a leftover under another name
    // would be found too.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PointsWriterLAZ, ADenseCloudExportReadsBackThroughLazPerf) {
    ORB_REQUIRE_LAZ_PERF();
    ScratchDirectory dir;
    // 9 x 9 x 9 = 729 points. Both exports walk the same cloud in the same order, so their records
    // can be matched by index.
    const auto cloud = testing::denseCloudOf(testing::gridPoints(9, 0.37, 7, 1000.25), 0.001);
    PointsWriterLAS las(false), laz(true);
    ASSERT_TRUE(las.writeDenseCloud(cloud.get(), dir / "cloud.las", ProgressCallback()));
    ASSERT_TRUE(laz.writeDenseCloud(cloud.get(), dir / "cloud.laz", ProgressCallback()));
    const std::string plain = fileBytes(dir / "cloud.las");
    const testing::LazOracleFile f = testing::decodeLazWithLazPerf(dir / "cloud.laz");
    ASSERT_EQ(f.count, 729u);
    const auto offset = at<std::uint32_t>(plain, 96);
    for (std::size_t i = 0; i < f.records.size(); ++i) {
        ASSERT_EQ(f.records[i], plain.substr(offset + i * 26, 26)) << i;
    }
}

TEST(PointsWriterLAZ, TheLaszipRecordDescribesTheItemsAndTheChunkTableIsFound) {
    ScratchDirectory dir;
    PointsWriterLAS laz(true);
    writeAll(laz, dir / "cloud.laz", variedPoints(10, 3));
    const std::string f = fileBytes(dir / "cloud.laz");
    // Key directory (54 + 40) then the LASzip record (54 + 34 + 2 items x 6).
    const std::size_t record = 227 + 54 + 40;
    EXPECT_EQ(at<std::uint16_t>(f, record), 0xAABB);
    // The string constructor stops at the first zero byte, which drops the padding of the 16-byte
    // name field.
    EXPECT_EQ(std::string(f.data() + record + 2), "laszip encoded");
    EXPECT_EQ(at<std::uint16_t>(f, record + 18), 22204);
    // The record header is two reserved bytes, the name, the record number at 18 and this length
    // at 20. The length is 34 fixed bytes plus six for each of the two items.
    EXPECT_EQ(at<std::uint16_t>(f, record + 20), 34 + 12);
    const std::size_t payload = record + 54;
    EXPECT_EQ(at<std::uint16_t>(f, payload), 2);            // chunked
    EXPECT_EQ(at<std::uint32_t>(f, payload + 12), 50000u);  // chunk size
    EXPECT_EQ(at<std::uint16_t>(f, payload + 32), 2);       // items
    // Each item is three 16-bit numbers, of which the first is its type, so the second item starts
    // six bytes on, at 40.
    EXPECT_EQ(at<std::uint16_t>(f, payload + 34), 6);       // POINT10
    EXPECT_EQ(at<std::uint16_t>(f, payload + 40), 8);       // RGB12
    const auto data = at<std::uint32_t>(f, 96);
    // The LASzip record is the last one before the points, so the point data starts where its
    // payload ends.
    EXPECT_EQ(data, payload + 34 + 12);
    // The chunk table: version 0, one chunk; its position was patched in at close.
    const auto table = at<std::int64_t>(f, data);
    // The first eight bytes of the point data hold the table's position. A placeholder of zero or
    // below, left because close did not fill it in, would fail here.
    ASSERT_GT(table, static_cast<std::int64_t>(data));
    // The version and the chunk count, four bytes each, must lie inside the file before they are
    // read.
    ASSERT_LT(table + 8, static_cast<std::int64_t>(f.size()));
    EXPECT_EQ(at<std::uint32_t>(f, static_cast<std::size_t>(table)), 0u);
    EXPECT_EQ(at<std::uint32_t>(f, static_cast<std::size_t>(table) + 4), 1u);
}

TEST(PointsWriterLAZ, PointsThatNeedLas14AreRefusedNotStoredWrongly) {
    ScratchDirectory dir;
    struct Case {
        std::int32_t maxClass;
        bool opens;
    };
    // 31 is the highest class LAS 1.2 (the compressed layout written) holds.
    for (const Case c : {Case{31, true}, Case{32, false}}) {
        PointsWriterLAS laz(true);
        laz.expectedMaxClass = c.maxClass;
        testing::LogCapture log;
        // The refused case has a path of its own, so the check that no file exists cannot be upset
        // by the accepted one.
        const std::string path = dir / ("c" + std::to_string(c.maxClass) + ".laz");
        EXPECT_EQ(laz.open(path), c.opens) << c.maxClass;
        // The accepted writer is closed at once, without points; only whether it opens matters
        // here.
        if (c.opens) {
            EXPECT_TRUE(laz.close());
        } else {
            EXPECT_NE(log.err().find("Can't write LAZ"), std::string::npos) << log.err();
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}

TEST(PointsWriterLAZ, AnEmptyExportIsAValidFileOfNoPoints) {
    ORB_REQUIRE_LAZ_PERF();
    ScratchDirectory dir;
    PointsWriterLAS laz(true);
    // With no points, writeAll goes straight from open to close, so close alone must complete a
    // file that a reader accepts.
    writeAll(laz, dir / "empty.laz", {});
    const testing::LazOracleFile f = testing::decodeLazWithLazPerf(dir / "empty.laz");
    EXPECT_EQ(f.count, 0u);
    EXPECT_TRUE(f.records.empty());
}

}  // namespace points_writer_laz_test
}  // namespace orb
