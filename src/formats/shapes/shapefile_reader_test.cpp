#include "formats/shapes/shapefile_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "formats/shapes/internal/shp_bytes.h"
#include "formats/shapes/shapefile_writer.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace shapefile_reader_test {

using internal::appendBig32;
using internal::appendDouble;
using internal::appendLittle32;

// A main file built record by record; the header's length follows the records unless set.
struct ShpBuilder {
    std::string records;
    int count = 0;

    void record(const std::string& content) {
        appendBig32(records, static_cast<std::uint32_t>(++count));
        appendBig32(records, static_cast<std::uint32_t>(content.size() / 2));
        records += content;
    }
    std::string bytes(std::int64_t statedWords = -1) const {
        std::string h;
        appendBig32(h, 9994);
        for (int i = 0; i < 5; ++i) {
            appendBig32(h, 0);
        }
        appendBig32(h, static_cast<std::uint32_t>(
                           statedWords >= 0 ? statedWords : 50 + std::int64_t(records.size()) / 2));
        appendLittle32(h, 1000);
        appendLittle32(h, 1);
        h.append(64, '\0');
        return h + records;
    }
};

std::string point(double x, double y) {
    std::string c;
    appendLittle32(c, 1);
    appendDouble(c, x);
    appendDouble(c, y);
    return c;
}

// A line (type 3) or polygon (5) record, Z types (13, 15) with z = 10 * index.
std::string multiPart(std::int32_t type, const std::vector<std::uint32_t>& parts,
                      const std::vector<std::pair<double, double>>& xy) {
    std::string c;
    appendLittle32(c, static_cast<std::uint32_t>(type));
    c.append(32, '\0');
    appendLittle32(c, static_cast<std::uint32_t>(parts.size()));
    appendLittle32(c, static_cast<std::uint32_t>(xy.size()));
    for (auto p : parts) {
        appendLittle32(c, p);
    }
    for (auto [x, y] : xy) {
        appendDouble(c, x);
        appendDouble(c, y);
    }
    if (type == 13 || type == 15) {
        appendDouble(c, 0);
        appendDouble(c, 0);
        for (size_t i = 0; i < xy.size(); ++i) {
            appendDouble(c, 10.0 * double(i));
        }
    }
    return c;
}

// A table of `rows` records with the given text columns (values by row; missing ones blank).
std::string table(size_t rows,
                  const std::vector<std::pair<std::string, std::vector<std::string>>>& columns) {
    ShapefileWriter w;
    for (const auto& [name, values] : columns) {
        size_t width = 1;
        for (const auto& v : values) {
            width = std::max(width, v.size());
        }
        w.addField(name, 'C', static_cast<int>(width), 0);
    }
    for (size_t r = 0; r < rows; ++r) {
        w.addPoint({0, 0, 0}, false);
        for (size_t f = 0; f < columns.size(); ++f) {
            if (r < columns[f].second.size()) {
                std::string v = columns[f].second[r];
                v.resize(static_cast<size_t>(w.fields[f].length), ' ');
                w.setValue(static_cast<int>(r), static_cast<int>(f), v);
            }
        }
    }
    return w.dbfBytes();
}

struct Files {
    ScratchDirectory dir;
    std::string write(const std::string& shp, const std::string& dbf) {
        (void)dir.write("t.dbf", dbf);
        return dir.write("t.shp", shp);
    }
};

// Each part and each point of a record is a feature of its own, and all of them take that
// record's row of the table: the table has one row a record, as every writer of the format
// writes it (a table of one row a feature, which this reader once asked for, is refused).
TEST(ShapefileReader, EachPartAndEachMultipointBecomesAFeatureWithItsRecordsRow) {
    ShpBuilder shp;
    std::string mp;
    appendLittle32(mp, 8);
    mp.append(32, '\0');
    appendLittle32(mp, 3);
    for (double v : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}) {
        appendDouble(mp, v);
    }
    shp.record(mp);
    shp.record(point(7, 8));
    shp.record(multiPart(3, {0, 3}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    Files files;
    ShapefileReader reader;
    EXPECT_FALSE(
        reader.read(files.write(shp.bytes(), table(6, {{"ID", {"a", "b", "c", "d", "e", "f"}}}))));
    EXPECT_EQ(reader.error(), files.dir / "t.shp" +
                                  ": the attribute table has 6 records for 3 shapes in the main "
                                  "file");
    const std::string path = files.write(shp.bytes(), table(3, {{"ID", {"a", "b", "c"}}}));
    ASSERT_TRUE(reader.read(path)) << reader.error();
    const auto& fs = reader.featureSet.features;
    ASSERT_EQ(fs.size(), 6u);
    const char* const ids[] = {"a", "a", "a", "b", "c", "c"};
    for (size_t i = 0; i < fs.size(); ++i) {
        EXPECT_EQ(fs[i].attribute("ID").text, ids[i]) << i;
    }
    EXPECT_EQ(fs[1].vertices.size(), 1u);
    EXPECT_EQ(fs[1].vertices[0].x, 3.0);
    EXPECT_EQ(fs[3].vertices[0].y, 8.0);
    EXPECT_EQ(fs[4].type, ShapeFeature::Line);
    EXPECT_EQ(fs[4].vertices.size(), 3u);
    EXPECT_EQ(fs[5].vertices.size(), 2u);
    EXPECT_EQ(fs[5].vertices[0].x, 3.0);
}

TEST(ShapefileReader, APolygonWithAHoleIsOneRecordOfTwoAreas) {
    ShpBuilder shp;
    shp.record(multiPart(5, {0, 5},
                         {{0, 0},
                          {0, 9},
                          {9, 9},
                          {9, 0},
                          {0, 0},  //
                          {1, 1},
                          {2, 1},
                          {2, 2},
                          {1, 1}}));
    Files files;
    ShapefileReader reader;
    EXPECT_FALSE(reader.read(files.write(shp.bytes(), table(2, {}))));
    EXPECT_NE(reader.error().find("2 records for 1 shapes"), std::string::npos) << reader.error();

    ASSERT_TRUE(reader.read(files.write(shp.bytes(), table(1, {{"NAME", {"field"}}}))))
        << reader.error();
    ASSERT_EQ(reader.featureSet.features.size(), 2u);
    EXPECT_EQ(reader.featureSet.features[0].vertices.size(), 4u)
        << "the ring's closing vertex goes";
    EXPECT_EQ(reader.featureSet.features[1].vertices.size(), 3u);
    for (const auto& ring : reader.featureSet.features) {
        EXPECT_EQ(ring.type, ShapeFeature::Area);
        EXPECT_EQ(ring.name(), "field") << "the hole is the record's as the outer ring is";
    }
}

// Records that make no feature (Null, PointM, a record too short for a type) still have their
// row, which is passed over; the rows after them reach their own records.
TEST(ShapefileReader, PointZSkipsItsMeasureAndNullRecordsMakeNothing) {
    ShpBuilder shp;
    std::string pz;
    appendLittle32(pz, 11);
    for (double v : {1.0, 2.0, 3.0, -1e40}) {
        appendDouble(pz, v);
    }
    ASSERT_EQ(pz.size(), 36u);
    shp.record(pz);
    std::string null;
    appendLittle32(null, 0);
    shp.record(null);
    std::string measured;  // PointM: no feature
    appendLittle32(measured, 21);
    for (double v : {1.0, 2.0, 3.0}) {
        appendDouble(measured, v);
    }
    shp.record(measured);
    shp.record("");  // no shape type at all
    shp.record(point(4, 5));
    Files files;
    ShapefileReader reader;
    ASSERT_TRUE(reader.read(files.write(
        shp.bytes(), table(5, {{"ID", {"pointz", "null", "measured", "empty", "point"}}}))))
        << reader.error();
    ASSERT_EQ(reader.featureSet.features.size(), 2u);
    EXPECT_TRUE(reader.featureSet.features[0].hasZ);
    EXPECT_EQ(reader.featureSet.features[0].vertices[0].z, 3.0);
    EXPECT_EQ(reader.featureSet.features[0].attribute("ID").text, "pointz");
    EXPECT_FALSE(reader.featureSet.features[1].hasZ);
    EXPECT_EQ(reader.featureSet.features[1].vertices[0].x, 4.0);
    EXPECT_EQ(reader.featureSet.features[1].attribute("ID").text, "point");
}

TEST(ShapefileReader, HeaderOnlyFileAndEmptyTableReadAsNothing) {
    Files files;
    ShapefileReader reader;
    ASSERT_TRUE(reader.read(files.write(ShpBuilder().bytes(), table(0, {{"A", {}}}))));
    EXPECT_TRUE(reader.featureSet.features.empty());
    ASSERT_EQ(reader.fields.size(), 1u);
    EXPECT_EQ(reader.fields[0].name, "A");
    EXPECT_FALSE(reader.featureSet.crs.isValid()) << "no .prj: no system, and no failure";
}

TEST(ShapefileReader, CellsAreTrimmedOfBlanksAndFallbackLayersDropped) {
    ShpBuilder shp;
    shp.record(point(0, 0));
    shp.record(point(1, 1));
    shp.record(point(2, 2));
    Files files;
    const std::string path = files.write(
        shp.bytes(), table(3, {{"V", {"   abc  ", "   ", "\tx "}},
                               {"LAYER", {"Unknown Point Feature", "Unknown Line Type", ""}}}));
    ShapefileReader reader;
    ASSERT_TRUE(reader.read(path)) << reader.error();
    const auto& fs = reader.featureSet.features;
    EXPECT_EQ(fs[0].attribute("V").text, "abc");
    EXPECT_TRUE(fs[1].hasAttribute("V"));
    EXPECT_EQ(fs[1].attribute("V").text, "");
    EXPECT_EQ(fs[2].attribute("V").text, "\tx") << "only blanks are trimmed";
    EXPECT_FALSE(fs[0].hasAttribute("LAYER"));
    EXPECT_EQ(fs[1].attribute("LAYER").text, "Unknown Line Type");
    EXPECT_TRUE(fs[2].hasAttribute("LAYER"));
}

TEST(ShapefileReader, PrjLinesAreJoinedWithNothingBetween) {
    ShapefileWriter w;
    w.addPoint({0, 0, 0}, false);
    ASSERT_TRUE(w.crs.init("EPSG::32633"));
    const std::string wkt = w.crs.wkt();
    ASSERT_GT(wkt.size(), 40u);
    Files files;
    const std::string path = files.write(w.shpBytes(), w.dbfBytes());
    // Split inside a name: a separator between the lines would change it.
    (void)files.dir.write("t.prj", wkt.substr(0, 20) + "\n" + wkt.substr(20));
    ShapefileReader reader;
    ASSERT_TRUE(reader.read(path)) << reader.error();
    EXPECT_EQ(reader.featureSet.crs.wkt(), wkt);
    (void)files.dir.write("t.prj", "not a coordinate system");
    ASSERT_TRUE(reader.read(path));
    EXPECT_FALSE(reader.featureSet.crs.isValid());
}

TEST(ShapefileReader, DamagedFilesFailWithAReason) {
    const std::string goodTable = table(1, {});
    const struct {
        const char* what;
        std::string shp;
        std::string dbf;
    } cases[] = {
        {"file code",
         [] {
             auto s = ShpBuilder().bytes();
             s[3] = 0;
             return s;
         }(),
         table(0, {})},
        {"length below the header", ShpBuilder().bytes(49), table(0, {})},
        {"header cut short", ShpBuilder().bytes().substr(0, 99), table(0, {})},
        {"record beyond the stated length",
         [] {
             ShpBuilder b;
             b.record(point(1, 2));
             return b.bytes(50 + 4 + 9);
         }(),
         goodTable},
        {"record beyond the file",
         [] {
             ShpBuilder b;
             b.record(point(1, 2));
             auto s = b.bytes();
             return s.substr(0, s.size() - 1);
         }(),
         goodTable},
        {"part index beyond the points",
         [] {
             ShpBuilder b;
             b.record(multiPart(3, {0, 3}, {{0, 0}, {1, 1}}));
             return b.bytes();
         }(),
         table(2, {})},
        {"part indices falling",
         [] {
             ShpBuilder b;
             b.record(multiPart(3, {1, 0}, {{0, 0}, {1, 1}}));
             return b.bytes();
         }(),
         table(2, {})},
        {"point count beyond the record",
         [] {
             ShpBuilder b;
             auto c = multiPart(3, {0}, {{0, 0}, {1, 1}});
             c[40] = 3;  // NumPoints 3, two points present
             b.record(c);
             return b.bytes();
         }(),
         goodTable},
        {"huge part count",
         [] {
             ShpBuilder b;
             auto c = multiPart(13, {0}, {{0, 0}, {1, 1}});
             c[36] = c[37] = c[38] = c[39] = '\xff';
             b.record(c);
             return b.bytes();
         }(),
         goodTable},
        {"deleted record",
         [] {
             ShpBuilder b;
             b.record(point(1, 2));
             return b.bytes();
         }(),
         [] {
             auto t = table(1, {{"A", {"x"}}});
             t[t.size() - 2] = '*';
             return t;
         }()},
        {"table without terminator",
         [] {
             ShpBuilder b;
             b.record(point(1, 2));
             return b.bytes();
         }(),
         [] {
             auto t = table(1, {{"A", {"x"}}});
             t[64] = 0;
             return t;
         }()},
        {"table cut short",
         [] {
             ShpBuilder b;
             b.record(point(1, 2));
             return b.bytes();
         }(),
         table(1, {{"A", {"xyz"}}}).substr(0, 32 + 32 + 1 + 2)},
    };
    for (const auto& c : cases) {
        Files files;
        ShapefileReader reader;
        EXPECT_FALSE(reader.read(files.write(c.shp, c.dbf))) << c.what;
        EXPECT_FALSE(reader.error().empty()) << c.what;
    }
    // The edge just inside: a part starting at the last point, and one starting at the end
    // (an empty part, still a feature).
    ShpBuilder b;
    b.record(multiPart(3, {0, 1, 2}, {{0, 0}, {1, 1}}));
    Files files;
    ShapefileReader reader;
    ASSERT_TRUE(reader.read(files.write(b.bytes(), table(1, {})))) << reader.error();
    ASSERT_EQ(reader.featureSet.features.size(), 3u);
    EXPECT_EQ(reader.featureSet.features[1].vertices.size(), 1u);
    EXPECT_TRUE(reader.featureSet.features[2].vertices.empty());
}

TEST(ShapefileReader, EveryTruncationFailsCleanly) {
    ShapefileWriter w;
    w.addPoint({1, 2, 3}, true);
    w.addPolyline({{0, 0, 0}, {1, 1, 1}, {2, 0, 2}}, true);
    w.addPolygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false);
    w.addField("A", 'C', 3, 0);
    const std::string shp = w.shpBytes();
    const std::string dbf = w.dbfBytes();
    for (size_t n = 0; n < shp.size(); ++n) {
        std::istringstream in(shp.substr(0, n));
        ShapefileReader reader;
        EXPECT_FALSE(reader.readShp(in)) << n << " bytes";
    }
    for (size_t n = 0; n < dbf.size(); ++n) {
        ShapefileReader reader;
        std::istringstream whole(shp);
        ASSERT_TRUE(reader.readShp(whole)) << reader.error();  // the records the table is for
        std::istringstream in(dbf.substr(0, n));
        EXPECT_FALSE(reader.readDbf(in)) << n << " bytes";
    }
}

#if !ORB_ADDRESS_SANITIZER
TEST(ShapefileReader, StatedCountsAllocateNothingBeyondTheFile) {
    // Records that state the largest counts the format holds, in a child whose address space is
    // capped at 64 MiB above what it maps: the read must fail on the counts, not on memory.
    std::vector<std::string> files;
    for (const std::uint32_t type : {3u, 15u, 8u, 18u}) {
        std::string c;
        appendLittle32(c, type);
        c.append(32, '\0');
        appendLittle32(c, 0x7fffffff);
        appendLittle32(c, 0xffffffff);
        c.append(64, '\0');
        ShpBuilder b;
        b.record(c);
        files.push_back(b.bytes());
    }
    // A record whose stated length is the largest the header allows, in a file of 200 bytes.
    std::string longRecord = ShpBuilder().bytes(0x7fffffff);
    appendBig32(longRecord, 1);
    appendBig32(longRecord, 0x7ffffff0);
    longRecord.append(92, '\0');
    files.push_back(longRecord);
    for (const auto& bytes : files) {
        auto child = [&bytes] {
            if (!testing::capAddressSpace(std::uint64_t{64} << 20)) {
                std::_Exit(3);
            }
            try {
                std::istringstream in(bytes);
                ShapefileReader reader;
                std::_Exit(!reader.readShp(in) && reader.featureSet.features.empty() ? 0 : 1);
            } catch (const std::bad_alloc&) {
                std::_Exit(2);
            }
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
}
#endif

TEST(ShapefileReader, MissingFilesFail) {
    ScratchDirectory dir;
    ShapefileReader reader;
    EXPECT_FALSE(reader.read(dir / "none.shp"));
    (void)dir.write("only.shp", ShpBuilder().bytes());
    EXPECT_FALSE(reader.read(dir / "only.shp")) << "the table is required";
    EXPECT_NE(reader.error().find("only.dbf"), std::string::npos) << reader.error();
}

TEST(ShapefileReader, RefusesCoordinatesThatAreNotFiniteNamingTheRecord) {
    const double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        bool taken;
    } kCases[] = {
        {1e308, true}, {-1e308, true}, {std::nan(""), false}, {kInf, false}, {-kInf, false}};
    ScratchDirectory dir;
    for (const auto& c : kCases) {
        ShpBuilder shp;
        shp.record(point(1, 2));
        shp.record(point(c.x, 2));
        std::istringstream in(shp.bytes());
        ShapefileReader reader;
        EXPECT_EQ(reader.readShp(in), c.taken) << c.x;
        if (!c.taken) {
            EXPECT_NE(reader.error().find("record 2: a coordinate is not a finite number"),
                      std::string::npos)
                << reader.error();
        }
    }
}

}  // namespace shapefile_reader_test
}  // namespace orb
