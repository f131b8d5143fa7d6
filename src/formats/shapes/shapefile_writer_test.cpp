/*
 * Checks what the writer puts on disk, byte by byte. Some tests build records by hand and read the
 * in-memory file images; the others run `write` into a scratch folder and read the files back.
 * Expected sizes and offsets follow from the format: a 100-byte main header, 8 bytes before each
 * record, lengths and record numbers big-endian, shape types and doubles little-endian. Every
 * `write` gets a new writer, as one object serves one call. The later tests make writing fail,
 * replace earlier files, or stop the process between renames, and look at what remains in the
 * folder.
 */
#include "formats/shapes/shapefile_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "crs/testing/geotiff_fixture.h"
#include "formats/shapes/internal/shp_bytes.h"
#include "foundation/output_file.h"
#include "foundation/testing/output_faults.h"
#include "foundation/testing/special_files.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace shapefile_writer_test {

using internal::big32;
using internal::little16;
using internal::little32;
using internal::littleDouble;

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// string, so an empty result alone does not prove that the file exists.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pointer reaches into the buffer of `s` and is valid only while that string lives; a
// temporary passed in lasts until the end of the full expression, which is long enough for a call
// such as `little32(bytes(slurp(p), 32))`. The offset is not checked against the length.
const unsigned char* bytes(const std::string& s, size_t offset = 0) {
    return reinterpret_cast<const unsigned char*>(s.data()) + offset;
}

// Kinds as the tests use them: 0 is a point, 1 a line, 2 an area; 5 stands for a kind the writer
// does not know. Without `hasZ` the z values are still in the vertices, but do not by themselves
// make the output one with heights.
ShapeFeature feature(std::int32_t type, std::vector<vector3<double>> vertices, bool hasZ = false) {
    ShapeFeature f;
    f.type = type;
    f.vertices = std::move(vertices);
    f.hasZ = hasZ;
    return f;
}

// The switches are off by default, so a plain writer would make no records. With all three on, the
// set must hold drawable features of one kind only, or `write` throws.
ShapefileWriter allKinds() {
    ShapefileWriter w;
    w.exportPoints = w.exportPolylines = w.exportPolygons = true;
    return w;
}

// The files in a folder other than `keep`.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    // Lists every entry, subfolders included.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    // The iterator's order is unspecified; sorting lets the callers compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// The set's only feature is a line and only points are switched on, so no record is made, yet all
// five files must still be valid and complete.
TEST(ShapefileWriter, EmptySetWritesHeadersAndTheFidColumn) {
    ScratchDirectory dir;
    ShapeFeatureSet set;
    set.features.push_back(feature(1, {{1, 2, 3}}));  // lines switched off
    ShapefileWriter w;
    w.exportPoints = true;
    ASSERT_TRUE(w.write(set, dir / "empty.shp"));
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"empty.cpg", "empty.dbf", "empty.prj",
                                                             "empty.shp", "empty.shx"}));
    for (const char* name : {"empty.shp", "empty.shx"}) {
        const std::string s = slurp(dir / name);
        ASSERT_EQ(s.size(), 100u) << name;
        EXPECT_EQ(big32(bytes(s)), 9994u);
        // Bytes 24 to 27 hold the file's length in 16-bit words, header included: 100 / 2 = 50.
        EXPECT_EQ(big32(bytes(s, 24)), 50u);
        EXPECT_EQ(little32(bytes(s, 28)), 1000u);
        // Without records there is no kind to name, so the type is 0, the format's null shape.
        EXPECT_EQ(little32(bytes(s, 32)), 0u);
        // The box is still inverted, minimum at the largest double and maximum at the lowest,
        // because no vertex has narrowed it. Xmin is at byte 36, Xmax at 52; the M range at 84 and
        // 92 is plain 0 instead.
        EXPECT_EQ(littleDouble(bytes(s, 36)), std::numeric_limits<double>::max());
        EXPECT_EQ(littleDouble(bytes(s, 52)), -std::numeric_limits<double>::max());
        EXPECT_EQ(littleDouble(bytes(s, 84)), 0.0);
        EXPECT_EQ(littleDouble(bytes(s, 92)), 0.0);
    }
    const std::string dbf = slurp(dir / "empty.dbf");
    // A 32-byte table header, one 32-byte column descriptor and the 0x0D that ends the
    // descriptors. The exact size also shows that no end-of-file byte follows.
    ASSERT_EQ(dbf.size(), 32u + 32u + 1u);
    EXPECT_EQ(dbf[0], 3);
    EXPECT_EQ(little32(bytes(dbf, 4)), 0u);
    // The header gives its own length, 65, and then the length of a row: 1 byte for the deletion
    // flag and 11 for FID make 12.
    EXPECT_EQ(little16(bytes(dbf, 8)), 65);
    EXPECT_EQ(little16(bytes(dbf, 10)), 12);
    // The explicit count keeps the NUL in the expected string; it pads the name in the descriptor.
    EXPECT_EQ(dbf.substr(32, 4), std::string("FID\0", 4));
    EXPECT_EQ(dbf[32 + 11], 'N');
    // Within a descriptor the type is at byte 11 and the width at byte 16.
    EXPECT_EQ(dbf[32 + 16], 11);
    EXPECT_EQ(static_cast<unsigned char>(dbf[29]), 0x57);
    EXPECT_EQ(dbf.back(), 0x0D);
    // The folder listing above already showed that this file exists, so the empty string means an
    // empty file, not a missing one.
    EXPECT_EQ(slurp(dir / "empty.prj"), "") << "a set without a system";
}

// Lengths are in 16-bit words. A point is type, x and y, 4 + 8 + 8 = 20 bytes or 10 words; z and
// measure add 8 more. A line has 48 fixed bytes (type, box, two counts, one part index), 24 words,
// and 8 words per vertex. With heights the z range brings the fixed part to 32 words and a vertex
// to 12; no measures are counted for lines.
TEST(ShapefileWriter, RecordsHaveTheirContentLengths) {
    ShapefileWriter w;
    const struct {
        int record;
        std::int64_t words;
    } cases[] = {
        {w.addPoint({1, 2, 3}, false), 10},
        {w.addPoint({1, 2, 3}, true), 18},
        {w.addPolyline({{0, 0, 0}, {1, 0, 0}}, false), 24 + 16},
        {w.addPolyline({{0, 0, 0}, {1, 0, 0}}, true), 32 + 24},
        {w.addPolyline({{5, 5, 0}}, false), 24 + 16},  // one vertex doubled
    };
    for (const auto& c : cases) {
        // The cases keep indices rather than references, since each added record may move the
        // vector's storage.
        EXPECT_EQ(ShapefileWriter::contentLength(w.records[static_cast<size_t>(c.record)]),
                  c.words);
    }
    ShpRecord unknown;
    // In the format 8 is a multipoint, which is not among the types a ShpRecord can have here.
    unknown.shapeType = 8;
    EXPECT_EQ(ShapefileWriter::contentLength(unknown), 0);
}

TEST(ShapefileWriter, PointZEndsWithTheNoDataMeasure) {
    ShapefileWriter w;
    w.addPoint({1, 2, 3}, true);
    const std::string shp = w.shpBytes();
    // Main header, record header, and 36 bytes of content: the type and four doubles, x, y, z and
    // the measure.
    ASSERT_EQ(shp.size(), 100u + 8u + 36u);
    EXPECT_EQ(big32(bytes(shp, 100)), 1u) << "record numbers start at 1";
    EXPECT_EQ(big32(bytes(shp, 104)), 18u);
    EXPECT_EQ(little32(bytes(shp, 108)), 11u);
    // The content starts at byte 108, so x is at 112, y at 120, z at 128 and the measure at 136.
    EXPECT_EQ(littleDouble(bytes(shp, 128)), 3.0);
    // The format reads any measure below -1e38 as "no data"; a 0 here would be taken as a real
    // measure.
    EXPECT_EQ(littleDouble(bytes(shp, 136)), -1e40);
    EXPECT_EQ(littleDouble(bytes(shp, 84)), 0.0) << "the header's M range stays 0";
}

TEST(ShapefileWriter, PolygonRingsAreClosedAndClockwise) {
    // Counter-clockwise, open: written clockwise from the same first vertex, closed.
    const std::vector<vector3<double>> ccw = {{0, 0, 1}, {4, 0, 2}, {4, 3, 3}, {0, 3, 4}};
    // Each corner has its own z, so a reversal that moved x and y but left the heights behind
    // would show.
    const std::vector<vector3<double>> cw = {{0, 0, 1}, {0, 3, 4}, {4, 3, 3}, {4, 0, 2}, {0, 0, 1}};
    std::vector<vector3<double>> closedCw = cw;
    const struct {
        const char* what;
        std::vector<vector3<double>> in;
    } cases[] = {
        {"open, counter-clockwise", ccw},
        {"open, clockwise", {cw.begin(), cw.end() - 1}},
        {"closed, clockwise", closedCw},
        {"closed, counter-clockwise", {{0, 0, 1}, {4, 0, 2}, {4, 3, 3}, {0, 3, 4}, {0, 0, 1}}}};
    // All four inputs must come out as the same five vertices. The open counter-clockwise ring A B
    // C D becomes A D C B A: the first vertex stays first, the others are reversed. A ring that
    // arrives closed must not get a sixth vertex.
    for (const auto& c : cases) {
        ShapefileWriter w;
        w.addPolygon(c.in, true);
        const auto& out = w.records.front().points;
        ASSERT_EQ(out.size(), cw.size()) << c.what;
        for (size_t i = 0; i < cw.size(); ++i) {
            EXPECT_EQ(out[i].x, cw[i].x) << c.what << " vertex " << i;
            EXPECT_EQ(out[i].y, cw[i].y) << c.what << " vertex " << i;
            EXPECT_EQ(out[i].z, cw[i].z) << c.what << " heights travel with their vertices";
        }
    }
}

TEST(ShapefileWriter, TextColumnsAreSizedByTheLongestValue) {
    // Longer than the 253 bytes that the cases below expect as the widest text column.
    const std::string longName(300, 'n');
    // 300 bytes of two- and three-byte characters: a cut at 253 bytes would split one.
    std::string accents, euros;
    for (int i = 0; i < 150; ++i) {
        accents += "é";
    }
    for (int i = 0; i < 100; ++i) {
        euros += "€";
    }
    // At the limit of 253 bytes, 126 two-byte characters fill 252 and 84 three-byte ones fill 252
    // as well, so both leave one blank. The cases of 253 and 254 bytes lie on either side of the
    // limit.
    const struct {
        const char* what;
        std::vector<std::string> names;
        int width;
        std::string firstRow;
    } cases[] = {
        {"one and three bytes", {"a", "abc"}, 3, "a  "},
        {"300 bytes", {longName, "x"}, 253, longName.substr(0, 253)},
        {"253 bytes", {longName.substr(0, 253)}, 253, longName.substr(0, 253)},
        {"254 bytes", {longName.substr(0, 254)}, 253, longName.substr(0, 253)},
        // Cut to whole characters, the column's last byte blank.
        {"300 bytes of two-byte characters", {accents}, 253, accents.substr(0, 252) + " "},
        {"300 bytes of three-byte characters", {euros}, 253, euros.substr(0, 252) + " "},
        // dBASE has no columns of width 0: empty names get one blank byte.
        {"all empty", {"", ""}, 1, " "},
    };
    for (const auto& c : cases) {
        ShapeFeatureSet set;
        for (const auto& n : c.names) {
            ShapeFeature f = feature(0, {{1, 1, 0}});
            f.setAttribute("NAME", AttributeValue(n));
            set.features.push_back(f);
        }
        ShapefileWriter w = allKinds();
        ScratchDirectory dir;
        ASSERT_TRUE(w.write(set, dir / "n.shp")) << c.what;
        // FID, NAME and LAYER. LAYER is there although no feature sets it.
        ASSERT_EQ(w.fields.size(), 3u) << c.what;
        EXPECT_EQ(w.fields[1].name, "NAME");
        EXPECT_EQ(w.fields[1].length, c.width) << c.what;
        const std::string dbf = slurp(dir / "n.dbf");
        // Where the first row starts: table header, three descriptors and the terminator, 129
        // bytes. NAME then follows the deletion flag and the 11 bytes of FID, at byte 141.
        const size_t row = 32 + 3 * 32 + 1;
        EXPECT_EQ(dbf.substr(row + 1 + 11, static_cast<size_t>(c.width)), c.firstRow) << c.what;
    }
}

TEST(ShapefileWriter, ElevationFitsTwelveCharactersOrIsBlank) {
    // Cells have three decimals and are right-aligned in 12 characters. -9999999.999 takes exactly
    // 12; -10000000 would be "-10000000.000", 13 characters, so the cell is left blank rather than
    // cut to a wrong number. A feature without the attribute gets 0.000, not a blank.
    const struct {
        const char* value;  // nullptr: no ELEVATION on this feature
        std::string cell;
    } cases[] = {
        {"123.4567", "     123.457"},     {"123456789", std::string(12, ' ')},
        {nullptr, "       0.000"},        {"99999999.999", "99999999.999"},
        {"-9999999.999", "-9999999.999"}, {"-10000000", std::string(12, ' ')},
    };
    ShapeFeatureSet set;
    for (const auto& c : cases) {
        ShapeFeature f = feature(1, {{0, 0, 0}, {1, 1, 0}});
        if (c.value != nullptr) {
            f.setAttribute("ELEVATION", AttributeValue(c.value));
        }
        set.features.push_back(f);
    }
    ShapefileWriter w = allKinds();
    ScratchDirectory dir;
    ASSERT_TRUE(w.write(set, dir / "e.shp"));
    ASSERT_EQ(w.fields[1].name, "ELEVATION");
    const std::string dbf = slurp(dir / "e.dbf");
    // Row length and first row are taken from the table's own header, as a reader would do, so
    // this also fails when the header disagrees with the rows.
    const size_t recordLength = little16(bytes(dbf, 10));
    const size_t first = little16(bytes(dbf, 8));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(dbf.substr(first + i * recordLength + 1 + 11, 12), cases[i].cell)
            << (cases[i].value ? cases[i].value : "none");
        // A row is the flag (1), FID (11), ELEVATION (12), then LAYER from byte 24. Lines without
        // a LAYER attribute get this text.
        EXPECT_EQ(dbf.substr(first + i * recordLength + 1 + 23, 17), "Unknown Line Type");
    }
}

TEST(ShapefileWriter, OnlySwitchedOnKindsMakeRecordsAndSizeColumns) {
    ShapeFeatureSet set;
    ShapeFeature line = feature(1, {{0, 0, 0}, {1, 0, 0}});
    line.setAttribute("NAME", AttributeValue("a much longer line name"));
    ShapeFeature point = feature(0, {{1, 2, 0}, {7, 7, 7}, {8, 8, 8}});
    point.setAttribute("NAME", AttributeValue("pt"));
    point.setAttribute("LAYER", AttributeValue("L"));
    // Of these four only the point can make a record: the line and the area are switched off, and
    // kind 5 is unknown.
    set.features = {line, point, feature(2, {}), feature(5, {{1, 1, 1}})};
    ShapefileWriter w;
    w.exportPoints = true;
    ScratchDirectory dir;
    ASSERT_TRUE(w.write(set, dir / "p.shp"));
    ASSERT_EQ(w.records.size(), 1u);
    EXPECT_EQ(w.records[0].shapeType, 1);
    EXPECT_EQ(w.records[0].x, 1.0) << "a point feature is written at its first vertex";
    // Two bytes for "pt": the long name of the line that is switched off must not widen the
    // column.
    EXPECT_EQ(w.fields[1].length, 2);
    EXPECT_EQ(w.fields[2].length, 1);

    // An area without vertices and an unknown kind make no record, so the line is alone.
    ShapeFeatureSet lineOnly;
    lineOnly.features = {line, feature(2, {}), feature(5, {{1, 1, 1}})};
    ShapefileWriter lines = allKinds();
    ASSERT_TRUE(lines.write(lineOnly, dir / "l.shp"));
    ASSERT_EQ(lines.records.size(), 1u);
    // The header takes its type from the records made, so the empty area does not count as a
    // second kind and nothing is thrown.
    EXPECT_EQ(little32(bytes(slurp(dir / "l.shp"), 32)), 3u);
    EXPECT_EQ(lines.fields[2].length, static_cast<int>(std::string("Unknown Area Type").size()))
        << "an area without vertices still sizes the LAYER column";
}

// Readers take the header's shape type for every record: a file of lines and points (or of
// lines with and without heights) would be misread, so the first is refused, the second
// written with heights throughout.
TEST(ShapefileWriter, OneShapeTypeAFile) {
    ScratchDirectory dir;
    ShapeFeatureSet mixed;
    mixed.features = {feature(1, {{0, 0, 0}, {1, 0, 0}}), feature(0, {{1, 2, 0}})};
    ShapefileWriter both = allKinds();
    try {
        (void)both.write(mixed, dir / "b.shp");  // throws
        // Reached only when `write` returns instead of throwing.
        ADD_FAILURE() << "a line and a point went into one Shapefile";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Can't write " + (dir / "b.shp") +
                      ": a Shapefile holds one shape type; export points, polylines and "
                      "polygons to files of their own");
    }
    // The kinds are checked before any file is created, so the refusal leaves not even a
    // temporary.
    EXPECT_TRUE(filesIn(dir.path()).empty());
    // Either kind switched off: the other is written.
    ShapefileWriter points;
    points.exportPoints = true;
    ASSERT_TRUE(points.write(mixed, dir / "p.shp"));
    EXPECT_EQ(little32(bytes(slurp(dir / "p.shp"), 32)), 1u);

    ShapeFeatureSet heights;
    // Only the first line has heights. The choice is made for the whole set, so the second becomes
    // type 13 too and keeps the z of 0 in its vertices.
    heights.features = {feature(1, {{0, 0, 4}, {1, 0, 5}}, true),
                        feature(1, {{2, 2, 0}, {3, 3, 0}})};
    ShapefileWriter lines;
    lines.exportPolylines = true;
    ASSERT_TRUE(lines.write(heights, dir / "z.shp"));
    ASSERT_EQ(lines.records.size(), 2u);
    EXPECT_EQ(lines.records[0].shapeType, 13);
    EXPECT_EQ(lines.records[1].shapeType, 13) << "a line without heights among lines with them";
    EXPECT_EQ(little32(bytes(slurp(dir / "z.shp"), 32)), 13u);
}

TEST(ShapefileWriter, IndexPointsAtEveryRecord) {
    // Three types in one image, so that the record lengths differ. `write` would refuse such a
    // mix, but the building blocks do not check for it.
    ShapefileWriter w;
    w.addPoint({0, 0, 0}, false);
    w.addPolyline({{0, 0, 0}, {1, 1, 1}, {2, 0, 0}}, true);
    w.addPoint({5, 5, 5}, true);
    const std::string shp = w.shpBytes();
    const std::string shx = w.shxBytes();
    ASSERT_EQ(shx.size(), 100u + 3u * 8u);
    // Each index entry is 8 bytes, offset and content length: 3 * 8 / 2 = 12 words after the
    // header's 50.
    EXPECT_EQ(big32(bytes(shx, 24)), 50u + 12u);
    EXPECT_EQ(big32(bytes(shp, 24)) * 2, shp.size());
    // The two headers differ only in the file length at bytes 24 to 27, so the comparison starts
    // behind it.
    EXPECT_EQ(shx.substr(28, 72), shp.substr(28, 72)) << "same type, bounds and M range";
    for (size_t i = 0; i < 3; ++i) {
        // Offsets count words from the start of the file, main header included. The records here
        // start at bytes 100, 128 and 272, stored as 50, 64 and 136.
        const size_t offset = big32(bytes(shx, 100 + 8 * i)) * 2;
        ASSERT_LT(offset, shp.size());
        EXPECT_EQ(big32(bytes(shp, offset)), i + 1);
        EXPECT_EQ(big32(bytes(shp, offset + 4)), big32(bytes(shx, 104 + 8 * i)));
    }
    EXPECT_EQ(littleDouble(bytes(shp, 68)), 0.0) << "Zmin over every record, 2D ones too";
    EXPECT_EQ(littleDouble(bytes(shp, 76)), 5.0);
}

// Only the last extension is replaced, so dots within the base name stay. A backslash also
// separates the directory, and the result is joined with "/".
TEST(ShapefileWriter, CompanionsLieBesideTheMainFile) {
    EXPECT_EQ(shapefileCompanion("/d/a.b.shp", ".dbf"), "/d/a.b.dbf");
    EXPECT_EQ(shapefileCompanion("a.b.shp", ".prj"), "a.b.prj");
    EXPECT_EQ(shapefileCompanion("dir\\x.shp", ".shx"), "dir/x.shx");
}

TEST(ShapefileWriter, FailedSavesReportFailureAndLeaveNoTemporary) {
    ScratchDirectory dir;
    ShapeFeatureSet set;
    set.features.push_back(feature(0, {{1, 2, 3}}));
    {
        // The writer does not create missing folders.
        ShapefileWriter w = allKinds();
        EXPECT_FALSE(w.write(set, dir / "missing-folder/x.shp"));
    }
    // The ".prj" cannot take its place (a folder holds its name): nothing is reported written,
    // and the main file is not put in place beside stale companions.
    std::filesystem::create_directory(dir / "x.prj");
    {
        ShapefileWriter w = allKinds();
        EXPECT_FALSE(w.write(set, dir / "x.shp"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.shp"));
    for (const auto& name : filesIn(dir.path())) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

TEST(ShapefileWriter, AWriteCutShortByTheFileSizeLimitFails) {
    ScratchDirectory dir;
    const std::string path = dir / "big.shp";
    // In a child: files may grow to 4 KiB only, as on a full disk; the write must say so.
    auto child = [&path] {
        // By default this signal ends the process at the first write past the limit. Ignored, it
        // lets that write fail with an error, which is what the writer has to notice.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &cap) != 0) {
            // A status of its own, so that a limit that could not be set is not mistaken for the
            // writer's result.
            std::_Exit(3);
        }
        ShapeFeatureSet set;
        std::vector<vector3<double>> line;
        // 1000 vertices of 16 bytes make a main file of about 16 KB, well past the 4096-byte
        // limit.
        for (int i = 0; i < 1000; ++i) {
            line.push_back({double(i), double(i % 7), 0});
        }
        set.features.push_back(feature(1, line));
        ShapefileWriter w = allKinds();
        const bool written = w.write(set, path);
        // Leaves at once, without running destructors, so the child does not remove the scratch
        // folder that the parent still inspects.
        std::_Exit(!written && !std::filesystem::exists(path) ? 0 : 1);
    };
    // The statement runs in a child process, so the size limit and the ignored signal do not reach
    // the other tests.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    for (const auto& name : filesIn(dir.path())) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

TEST(ShapefileWriter, ReplacesAnEarlierShapefileWhole) {
    ScratchDirectory dir;
    ShapeFeatureSet set;
    set.features.push_back(feature(0, {{1, 2, 3}}));
    ShapefileWriter first = allKinds();
    ASSERT_TRUE(first.write(set, dir / "r.shp"));
    set.features.push_back(feature(0, {{4, 5, 6}}));
    ShapefileWriter second = allKinds();
    ASSERT_TRUE(second.write(set, dir / "r.shp"));
    EXPECT_EQ(little32(bytes(slurp(dir / "r.dbf"), 4)), 2u);
    // Two point records of 8 + 20 bytes: the second write replaces the first file and does not
    // append to it.
    EXPECT_EQ(slurp(dir / "r.shp").size(), 100u + 2u * 28u);
}

// The table holds the labels in UTF-8, and its ".cpg" says so: readers that go by the language
// driver byte alone (0x57, Windows ANSI) showed "CafÃ©" for "Café".
TEST(ShapefileWriter, WritesItsTextInUtf8AndACodePageThatSaysSo) {
    ScratchDirectory dir;
    ShapeFeatureSet set;
    ShapeFeature f = feature(0, {{1, 2, 0}});
    f.setAttribute("NAME", AttributeValue("Café Точка"));
    set.features.push_back(f);
    ShapefileWriter writer = allKinds();
    ASSERT_TRUE(writer.write(set, dir / "t.shp"));
    EXPECT_EQ(slurp(dir / "t.cpg"), "UTF-8");
    const std::string dbf = slurp(dir / "t.dbf");
    ASSERT_GT(dbf.size(), 29u);
    EXPECT_EQ(static_cast<unsigned char>(dbf[29]), 0x57u);
    // The expected text is spelled as UTF-8 bytes, é as C3 A9 and each Cyrillic letter as two
    // bytes, so a conversion to a one-byte code page would not match.
    EXPECT_NE(dbf.find("Caf\xC3\xA9 \xD0\xA2\xD0\xBE\xD1\x87\xD0\xBA\xD0\xB0"), std::string::npos);
}

// The files other programs keep beside a Shapefile that describe its table or its geometry (the
// code page of the table, GDAL's and ESRI's spatial indexes) are replaced or go when it is
// written again: the index of the old geometry led GDAL's spatial queries of the new one to
// records that are not there and past those that are, and another code page would misread the
// new table.
TEST(ShapefileWriter, ReplacesNoFileThatDescribedTheOldOne) {
    ScratchDirectory dir;
    const std::string path = dir / "r.shp";
    const auto write = [&path](std::vector<vector3<double>> points) {
        ShapeFeatureSet set;
        for (const auto& p : points) {
            set.features.push_back(feature(0, {p}));
        }
        ShapefileWriter writer = allKinds();
        return writer.write(set, path);
    };
    std::vector<vector3<double>> old;
    // The old points lie at x 1 to 20, y 2, far from the box queried at the end.
    for (int i = 0; i < 20; ++i) {
        old.push_back({1.0 + i, 2, 0});
    }
    ASSERT_TRUE(write(old));
    // Without the tool a dummy index file is planted: its removal is still checked, only the
    // spatial query is left out.
    const bool ogr = geotiff_fixture::haveTool("ogrinfo");
    if (ogr) {  // GDAL's own index of the old points
        (void)geotiff_fixture::run("ogrinfo " + geotiff_fixture::quote(path) +
                                   " -sql \"CREATE SPATIAL INDEX ON r\"");
        ASSERT_TRUE(std::filesystem::exists(dir / "r.qix"));
    } else {
        dir.write("r.qix", "an index");
    }
    dir.write("r.cpg", "LATIN1");
    dir.write("r.sbn", "an index");
    dir.write("r.sbx", "an index");
    // A file with the same base name but no part in the Shapefile; it must survive.
    dir.write("r.txt", "the user's");
    // Only (100, 200) lies in the box queried below. An index left from the old points would cover
    // nothing there and hide it.
    ASSERT_TRUE(write({{100, 200, 0}, {1, 2, 0}}));
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"r.cpg", "r.dbf", "r.prj", "r.shp", "r.shx", "r.txt"}));
    EXPECT_EQ(slurp(dir / "r.cpg"), "UTF-8");
    if (ogr) {
        // `-spat` takes xmin ymin xmax ymax, and `-ro` opens the file read-only, so the query does
        // not alter what was written.
        const std::string found = geotiff_fixture::run("ogrinfo -ro -al -so -spat 99 199 101 201 " +
                                                       geotiff_fixture::quote(path));
        EXPECT_NE(found.find("Feature Count: 1"), std::string::npos) << found;
    }
}

// A Shapefile written again over an earlier one and killed at each rename of its five files (a
// forked child ends at the K-th): every file is there, whole, old or new; the main file is new
// only with its companions new (they go first), the table only with its code page; and the next
// write to the path leaves no temporary behind.
TEST(ShapefileWriter, AKillAtAnyRenameLeavesNoNewMainFileBesideOldCompanionsAndTheNextSweeps) {
    ScratchDirectory dir;
    const std::string path = dir / "lines.shp";
    // One line or three, and a different coordinate system for each, so that the geometry, index,
    // table and ".prj" all differ between the old and the new set.
    const auto write = [&path](int lines) {
        ShapeFeatureSet set;
        (void)set.crs.init(lines == 1 ? "EPSG::32633" : "EPSG::32634");
        for (int i = 0; i < lines; ++i) {
            set.features.push_back(feature(1, {{0, 0, 0}, {1.0 + i, 2, 0}}));
        }
        ShapefileWriter writer;
        writer.exportPolylines = true;
        return writer.write(set, path);
    };
    ASSERT_TRUE(write(1));
    std::map<std::string, std::string> old;
    for (const std::string& name : filesIn(dir.path())) {
        old[name] = slurp(dir / name);
    }
    ASSERT_EQ(old.size(), 5u);
    // An earlier writer's code page, so that a new one shows.
    old["lines.cpg"] = "CP1251";
    // Has no upper bound: each round lets the child get one rename further, and the loop ends when
    // the child finishes without being stopped.
    for (std::uint64_t k = 1;; ++k) {
        for (const auto& [name, bytes] : old) {
            // Puts the old set back, as the previous round ended with a complete new one. The
            // unnamed stream is closed at the end of the statement, so the bytes are on file
            // before the child starts.
            std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
        }
        // Stopping ends the whole process, so it has to happen in a child; the parent then sees
        // the folder as a kill would leave it.
        const int status = testing::runInChild([&] {
            testing::stopAtOutputRename(k);
            return write(3) ? 0 : 1;
        });
        ASSERT_TRUE(status == 0 || status == testing::kStoppedOutputStatus) << k;
        std::size_t changed = 0;
        for (const auto& [name, bytes] : old) {
            changed += slurp(dir / name) != bytes;
        }
        // The child stops before its k-th rename takes effect: no file is new at k = 1, four are
        // at k = 5, and all five at k = 6, when it runs to the end.
        EXPECT_EQ(changed, k - 1) << "one file a rename";
        if (slurp(path) != old.at("lines.shp")) {
            for (const char* companion : {"lines.shx", "lines.dbf", "lines.cpg", "lines.prj"}) {
                EXPECT_NE(slurp(dir / companion), old.at(companion)) << k << ": " << companion;
            }
        }
        // A new table beside the old CP1251 code page would be misread, so the ".cpg" has to be
        // renamed before the ".dbf".
        if (slurp(dir / "lines.dbf") != old.at("lines.dbf")) {
            EXPECT_EQ(slurp(dir / "lines.cpg"), "UTF-8") << k;
        }
        // This write runs in the parent and is not stopped; it must also clear away the
        // temporaries the killed child left.
        ASSERT_TRUE(write(3));
        for (const std::string& name : filesIn(dir.path())) {
            EXPECT_FALSE(isOutputTemporaryName(name)) << k << ": " << name;
        }
        if (status == 0) {
            EXPECT_EQ(k, 6u) << "five renames";
            break;
        }
    }
}

}  // namespace shapefile_writer_test
}  // namespace orb
