/*
 * Checks the Shapefile reader by giving it bytes the tests control and comparing the features,
 * attributes, coordinate system or error that come back. Main files are mostly put together by
 * hand, so that a test can state false lengths, counts and part indices; tables come from the
 * project's own writer, and are patched afterwards where a test needs damage or another encoding.
 * Most tests write the files side by side and call `read`; three feed streams to `readShp` or
 * `readDbf`. The offsets patched here follow from the layouts that the helpers and the writer
 * produce, so a change there must be carried over.
 */
#include "formats/shapes/shapefile_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "formats/shapes/internal/shp_bytes.h"
#include "formats/shapes/shapefile_writer.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/testing/utf8_forms.h"
#include "foundation/utf8.h"

namespace orb {
namespace shapefile_reader_test {

using internal::appendBig32;
using internal::appendDouble;
using internal::appendLittle32;

// A main file built record by record; the header's length follows the records unless set.
struct ShpBuilder {
    // Record headers and contents joined, without the 100-byte file header, which `bytes` puts in
    // front.
    std::string records;
    // Raised before it is written, so record numbers start at 1 as the format has them.
    int count = 0;

    // Lengths are stated in 16-bit words, so the content must have an even number of bytes: a
    // point's 20 bytes are stated as 10.
    void record(const std::string& content) {
        appendBig32(records, static_cast<std::uint32_t>(++count));
        appendBig32(records, static_cast<std::uint32_t>(content.size() / 2));
        records += content;
    }
    // A negative `statedWords` gives the true length: 50 words of header and half the record
    // bytes, so one point record (8 + 20 bytes) makes 64. Any other value is written as it is,
    // which lets a test state a length that does not fit the records.
    std::string bytes(std::int64_t statedWords = -1) const {
        std::string h;
        appendBig32(h, 9994);
        for (int i = 0; i < 5; ++i) {
            appendBig32(h, 0);
        }
        appendBig32(h, static_cast<std::uint32_t>(
                           statedWords >= 0 ? statedWords : 50 + std::int64_t(records.size()) / 2));
        appendLittle32(h, 1000);
        // The header says type 1 whatever the records hold, so tests with lines, polygons or mixed
        // records also rely on the reader going by the type of the record.
        appendLittle32(h, 1);
        // Bounding box left at zero: 36 bytes before it and these 64 make the 100-byte header.
        h.append(64, '\0');
        return h + records;
    }
};

// Content of a Point record: the type and two doubles, 20 bytes.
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
    // The record's bounding box, left at zero. With the type before it, the part count lies at
    // byte 36, the point count at byte 40 and the part indices from byte 44; tests that damage
    // counts patch those bytes.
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
    // Heights come after the x, y pairs as a block of their own, led by their range (zero here).
    // The optional measures are left out, so the record ends with the last height.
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
    // The writer makes the table, so header, column descriptors and record lengths agree with one
    // another before a test damages them.
    ShapefileWriter w;
    for (const auto& [name, values] : columns) {
        // A column is as wide as its longest value in bytes, and at least 1, so a column without
        // values still has a width.
        size_t width = 1;
        for (const auto& v : values) {
            width = std::max(width, v.size());
        }
        w.addField(name, 'C', static_cast<int>(width), 0);
    }
    for (size_t r = 0; r < rows; ++r) {
        // The writer has one table record per shape, and `setValue` ignores a record that does not
        // exist, so each row needs a shape first. The points themselves are not used.
        w.addPoint({0, 0, 0}, false);
        for (size_t f = 0; f < columns.size(); ++f) {
            if (r < columns[f].second.size()) {
                std::string v = columns[f].second[r];
                // Padded to the full width because `dbfBytes` writes blanks in place of a value
                // whose size differs from its column's.
                v.resize(static_cast<size_t>(w.fields[f].length), ' ');
                w.setValue(static_cast<int>(r), static_cast<int>(f), v);
            }
        }
    }
    return w.dbfBytes();
}

// A main file and its table under one base name in a directory of their own, as `read` looks for
// the table beside the main file. A second `write` puts a new pair under the same names, which
// some tests use to read twice with one reader.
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
    // A MultiPoint (type 8): type, box, point count, then the pairs (1, 2), (3, 4) and (5, 6).
    appendLittle32(mp, 8);
    mp.append(32, '\0');
    appendLittle32(mp, 3);
    for (double v : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}) {
        appendDouble(mp, v);
    }
    shp.record(mp);
    shp.record(point(7, 8));
    // The parts start at points 0 and 3 of five, so the first takes points 0 to 2 and the second
    // points 3 and 4: lines of three and two vertices.
    shp.record(multiPart(3, {0, 3}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    Files files;
    ShapefileReader reader;
    // Six rows match the six features but not the three records, and it is the records that count.
    EXPECT_FALSE(
        reader.read(files.write(shp.bytes(), table(6, {{"ID", {"a", "b", "c", "d", "e", "f"}}}))));
    EXPECT_EQ(reader.error(), files.dir / "t.shp" +
                                  ": the attribute table has 6 records for 3 shapes in the main "
                                  "file");
    const std::string path = files.write(shp.bytes(), table(3, {{"ID", {"a", "b", "c"}}}));
    // The same reader goes on after a failed read, so nothing of that failure may show in this
    // result.
    ASSERT_TRUE(reader.read(path)) << reader.error();
    const auto& fs = reader.featureSet.features;
    ASSERT_EQ(fs.size(), 6u);
    // Row "a" serves the three points of the MultiPoint, "b" the single point and "c" the two
    // parts of the line.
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
    // Nine points in two rings, the second starting at index 5. Both rings repeat their first
    // vertex at the end, so five points become four vertices and four become three.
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
    // A row for each ring is refused: the two rings are one record. The table has no columns, so
    // its rows are bare deletion flags and the row count alone decides.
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
    // x, y, z and the measure; the last is the writer's "no data" value and must not end up as the
    // height.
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
    // Content of length 0, less than the four bytes of a type. It still counts as record 4 and has
    // a row of its own.
    shp.record("");  // no shape type at all
    shp.record(point(4, 5));
    Files files;
    ShapefileReader reader;
    // Five rows for five records, of which the first and the last make a feature. Were the rows
    // handed out by feature, the second feature would read "null" instead of "point".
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
    // A main file of 100 bytes with no records agrees with a table of no rows; the column is still
    // reported.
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
    // The second value of V is blanks throughout: it must come back as an attribute that is
    // present and empty, not as a missing one.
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
    // The text "Unknown Point Feature" leaves the feature without a LAYER. The similar "Unknown
    // Line Type" stays, and a blank cell stays as an empty attribute, so neither a common
    // beginning nor emptiness is enough to drop a layer.
    EXPECT_FALSE(fs[0].hasAttribute("LAYER"));
    EXPECT_EQ(fs[1].attribute("LAYER").text, "Unknown Line Type");
    EXPECT_TRUE(fs[2].hasAttribute("LAYER"));
}

// The text of a table in the code page its ".cpg" names, else its language driver byte names,
// comes out as the same text in UTF-8; text of none, or of one unknown, is UTF-8 where it is
// valid UTF-8 and Latin-1 elsewhere, so that no value is ever invalid UTF-8.
TEST(ShapefileReader, DecodesTextByTheCodePageOfItsCpgOrItsLanguageDriver) {
    // Stored strings are split where a letter after an escape is itself a hex digit: in "\xDFe"
    // the e would become part of the escape. `stored` and `field` are raw bytes of the table;
    // `expected` and `fieldRead` are UTF-8.
    const struct Case {
        const char* what;
        int ldid;
        const char* cpg;  // nullptr: no ".cpg"
        std::string stored;
        std::string expected;
        std::string field = "NAME";      // as stored
        std::string fieldRead = "NAME";  // as read
    } cases[] = {
        {"GDAL's default: Latin-1 under 0x57", 0x57, nullptr,
         "Caf\xE9 Stra\xDF"
         "e",
         "Café Straße"},
        {"our older files: UTF-8 under 0x57", 0x57, nullptr, "Caf\xC3\xA9", "Café"},
        {"0x03 is CP1252", 0x03, nullptr, "\x80 5", "€ 5"},
        {"0xC9 is CP1251", 0xC9, nullptr, "\xD2\xEE\xF7\xEA\xE0 1", "Точка 1"},
        {"0xC8 is CP1250", 0xC8, nullptr,
         "\xA3\xF3"
         "d\x9F",
         "Łódź"},
        {"0x01 is CP437", 0x01, nullptr,
         "\x81"
         "ber \xC9",
         "über ╔"},
        {"0x02 is CP850", 0x02, nullptr,
         "\x81"
         "ber \xD0",
         "über ð"},
        {"0x00 declares nothing: UTF-8 as it is", 0x00, nullptr, "\xD0\xA2", "Т"},
        {"0x00 declares nothing: other bytes as Latin-1", 0x00, nullptr, "Caf\xE9", "Café"},
        {"a .cpg UTF-8 before the byte", 0xC9, "UTF-8", "\xD0\xA2", "Т"},
        {"a .cpg 65001 with a line end", 0x57, "65001\r\n", "\xD0\xA2", "Т"},
        {"a .cpg utf8", 0x57, "utf8", "\xE6\x9D\xB1", "東"},
        {"a .cpg UTF-8 with bytes of none: U+FFFD", 0x57, "UTF-8",
         "a\xE9"
         "b",
         "a\uFFFDb"},
        {"a .cpg CP1251 before 0x57", 0x57, "CP1251", "\xD2\xEE\xF7\xEA\xE0", "Точка"},
        {"a .cpg 1251 trusted even where UTF-8 would fit", 0x00, "1251", "\xD0\xA2", "Рў"},
        {"a .cpg ANSI 1250", 0x00, "ANSI 1250",
         "\xA3\xF3"
         "d\x9F",
         "Łódź"},
        {"a .cpg 1252 with a byte it has no character for", 0x00, "1252",
         "a\x81"
         "b",
         "a\uFFFDb"},
        {"a .cpg 1252 holding UTF-8", 0x00, "1252", "\xE2\x82\xAC", "€"},
        {"a .cpg ISO-8859-1", 0xC9, "ISO-8859-1", "\xE9", "é"},
        {"a .cpg 88591", 0x00, "88591", "\xE9", "é"},
        {"a .cpg LATIN1", 0x00, "LATIN1", "\xE9", "é"},
        {"a .cpg OEM is CP437", 0x00, "OEM", "\x81", "ü"},
        {"a .cpg of a name iconv knows", 0x00, "KOI8-R", "\xF4\xCF\xDE\xCB\xC1", "Точка"},
        {"an empty .cpg names nothing", 0xC9, "", "\xD2", "Т"},
        {"field names too", 0x03, nullptr, "x", "x", "\xC9TAT", "ÉTAT"},
    };
    // Equal bytes with different results show which rule was applied: D0 A2 is one letter as
    // UTF-8, with no code page declared or with a ".cpg" of UTF-8, but two letters under a ".cpg"
    // of 1251, although the bytes are valid UTF-8 there too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShpBuilder shp;
        shp.record(point(0, 0));
        Files files;
        std::string dbf = table(1, {{c.field, {c.stored}}});
        // Byte 29 of a dBASE header is the language driver. The writer puts 0x57 there, so a case
        // with another value has to overwrite it.
        dbf[29] = static_cast<char>(c.ldid);
        const std::string path = files.write(shp.bytes(), dbf);
        const std::string cpg = files.dir / "t.cpg";
        // Makes sure that a case without a ".cpg" has none; removing a file that is not there is
        // no error.
        std::filesystem::remove(cpg);
        // A null pointer means no file, an empty string a file with nothing in it. The latter must
        // fall back to the language driver as well.
        if (c.cpg != nullptr) {
            (void)files.dir.write("t.cpg", c.cpg);
        }
        ShapefileReader reader;
        ASSERT_TRUE(reader.read(path)) << reader.error();
        ASSERT_EQ(reader.featureSet.features.size(), 1u);
        const ShapeFeature& f = reader.featureSet.features[0];
        // Field names go through the same decoding as values, so the attribute is looked up by its
        // decoded name: the stored bytes C9 54 41 54 under CP1252 are found as "ÉTAT".
        EXPECT_TRUE(f.hasAttribute(c.fieldRead));
        EXPECT_EQ(f.attribute(c.fieldRead).text, c.expected);
    }
}

// A table under a Latin code page (0x57, GDAL's default ISO-8859-1) is read as UTF-8 only where
// its bytes are UTF-8 (our older files): an overlong form is none, so its bytes are Latin-1
// letters, and the value is valid UTF-8; the first character of each length, just inside, is
// the UTF-8 it is. Three-byte forms of U+0080 to U+07FF were once kept as they were.
TEST(ShapefileReader, ALatinTableTakesOnlyTheShortestFormsAsUtf8) {
    for (const testing::Utf8Form& form : testing::utf8BoundaryForms()) {
        SCOPED_TRACE(form.what);
        // The Latin-1 reading of the same bytes: each byte's value is its code point, so C3
        // becomes U+00C3, two bytes in UTF-8.
        std::string latin1;
        for (const char b : form.bytes) {
            // The cast keeps bytes of 0x80 and more positive; where char is signed they would
            // otherwise turn into negative numbers and not into code points up to 0xFF.
            utf8::appendCharacter(latin1, static_cast<unsigned char>(b));
        }
        ShpBuilder shp;
        shp.record(point(0, 0));
        Files files;
        std::string dbf = table(1, {{"NAME", {form.bytes}}});
        dbf[29] = static_cast<char>(0x57);
        ShapefileReader reader;
        ASSERT_TRUE(reader.read(files.write(shp.bytes(), dbf))) << reader.error();
        ASSERT_EQ(reader.featureSet.features.size(), 1u);
        // A valid form must come back unchanged, any other as one Latin-1 character per byte.
        EXPECT_EQ(reader.featureSet.features[0].attribute("NAME").text,
                  form.valid ? form.bytes : latin1);
    }
}

// What our writer stores comes back byte for byte, with its ".cpg" and without it (as our older
// versions wrote it: UTF-8 under the byte 0x57), whatever script the labels are in.
TEST(ShapefileReader, OurLabelsReadBackByteForByte) {
    // The fourth label looks like UTF-8 that was once misread as Latin-1. It is proper text as it
    // stands and must not be decoded a second time; "plain" has no byte of 0x80 or more, so it
    // reads alike under both rules.
    const std::vector<std::string> labels = {
        "Café Straße",          "Точка 1", "東京 ✓", "Ã© as if garbled", "€ 5",
        "\xF0\x9F\x93\x8D pin", "plain"};
    for (const bool withCpg : {true, false}) {
        SCOPED_TRACE(withCpg ? "with its .cpg" : "without a .cpg");
        ScratchDirectory dir;
        ShapeFeatureSet set;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            ShapeFeature f;
            f.type = ShapeFeature::Point;
            f.vertices = {{double(i), 0, 0}};
            f.setAttribute("NAME", AttributeValue(labels[i]));
            f.setAttribute("LAYER", AttributeValue("Ebene " + labels[i]));
            set.features.push_back(f);
        }
        ShapefileWriter writer;
        writer.exportPoints = true;
        ASSERT_TRUE(writer.write(set, dir / "own.shp"));
        // What remains is UTF-8 under the byte 0x57, so the reader has to recognize the encoding
        // from the values themselves.
        if (!withCpg) {
            std::filesystem::remove(dir / "own.cpg");
        }
        ShapefileReader reader;
        ASSERT_TRUE(reader.read(dir / "own.shp")) << reader.error();
        ASSERT_EQ(reader.featureSet.features.size(), labels.size());
        for (std::size_t i = 0; i < labels.size(); ++i) {
            // Features are compared by index: the writer makes records in the order of the set,
            // and the reader keeps that order.
            EXPECT_EQ(reader.featureSet.features[i].name(), labels[i]);
            EXPECT_EQ(reader.featureSet.features[i].layerName(), "Ebene " + labels[i]);
        }
    }
}

// A code page this system does not know: the values are read as text of none is, and the log
// names the table and the code page, so that a user sees why accents look wrong.
TEST(ShapefileReader, AnUnknownCodePageIsNamedInTheLogAndTheTextKept) {
    // An empty `logged` leaves out the check of the log: for the second name the test asks that
    // the text still be read, not how the log words it.
    const struct {
        const char* cpg;
        const char* logged;  // as the log names it
    } cases[] = {{"NO-SUCH-PAGE", "NO-SUCH-PAGE"}, {"../../lib/evil", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpg);
        ShpBuilder shp;
        shp.record(point(0, 0));
        shp.record(point(1, 1));
        Files files;
        // The same word twice, as Latin-1 and as UTF-8. Both must come out alike, which shows that
        // the fallback is decided for each value and not once for the table.
        const std::string path =
            files.write(shp.bytes(), table(2, {{"NAME", {"Caf\xE9", "Caf\xC3\xA9"}}}));
        (void)files.dir.write("t.cpg", c.cpg);
        // Begins before the read, so that a warning given during it is captured.
        testing::LogCapture log;
        ShapefileReader reader;
        ASSERT_TRUE(reader.read(path)) << reader.error();
        ASSERT_EQ(reader.featureSet.features.size(), 2u);
        EXPECT_EQ(reader.featureSet.features[0].name(), "Café");
        EXPECT_EQ(reader.featureSet.features[1].name(), "Café");
        if (*c.logged != '\0') {
            EXPECT_NE(log.all().find(files.dir / "t.dbf"), std::string::npos) << log.all();
            EXPECT_NE(log.all().find(std::string("\"") + c.logged + "\""), std::string::npos)
                << log.all();
        }
    }
}

TEST(ShapefileReader, PrjLinesAreJoinedWithNothingBetween) {
    ShapefileWriter w;
    w.addPoint({0, 0, 0}, false);
    ASSERT_TRUE(w.crs.init("EPSG::32633"));
    const std::string wkt = w.crs.wkt();
    // Makes sure that the cut after 20 characters falls well inside the text, with something on
    // both sides.
    ASSERT_GT(wkt.size(), 40u);
    Files files;
    const std::string path = files.write(w.shpBytes(), w.dbfBytes());
    // Split inside a name: a separator between the lines would change it.
    (void)files.dir.write("t.prj", wkt.substr(0, 20) + "\n" + wkt.substr(20));
    ShapefileReader reader;
    ASSERT_TRUE(reader.read(path)) << reader.error();
    EXPECT_EQ(reader.featureSet.crs.wkt(), wkt);
    (void)files.dir.write("t.prj", "not a coordinate system");
    // The same reader again: a ".prj" that cannot be understood is no failure, and the coordinate
    // system of the read before must not remain.
    ASSERT_TRUE(reader.read(path));
    EXPECT_FALSE(reader.featureSet.crs.isValid());
}

TEST(ShapefileReader, DamagedFilesFailWithAReason) {
    // One record without columns, which fits a main file of one record.
    const std::string goodTable = table(1, {});
    const struct {
        const char* what;
        std::string shp;
        std::string dbf;
    } cases[] = {
        {"file code",
         [] {
             auto s = ShpBuilder().bytes();
             // The file code 9994 is 0x0000270A, highest byte first, so clearing byte 3 leaves
             // 0x2700.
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
             // The header takes 50 words, the record header 4 and the point 10. Stating 9 for the
             // point makes the file one word too short for its record, though the bytes are there.
             return b.bytes(50 + 4 + 9);
         }(),
         goodTable},
        {"record beyond the file",
         [] {
             ShpBuilder b;
             b.record(point(1, 2));
             auto s = b.bytes();
             // Here the stated length is right and the last byte of the record is missing.
             return s.substr(0, s.size() - 1);
         }(),
         goodTable},
        {"part index beyond the points",
         [] {
             ShpBuilder b;
             // The second part would start at point 3 of a record with two.
             b.record(multiPart(3, {0, 3}, {{0, 0}, {1, 1}}));
             return b.bytes();
         }(),
         table(2, {})},
        {"part indices falling",
         [] {
             ShpBuilder b;
             // The first part starts at 1 and the next at 0, so taking the difference as a length
             // would give -1.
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
             // Bytes 36 to 39 hold the part count. With all bits set it is the largest unsigned
             // value, or -1 when read as signed.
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
             // The last record is its deletion flag and one byte of text, and the writer puts
             // nothing after it, so the flag is the last byte but one. An asterisk marks the
             // record as deleted.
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
             // The table header takes 32 bytes and its one column descriptor another 32, so byte
             // 64 is the terminator that ends the columns.
             t[64] = 0;
             return t;
         }()},
        {"table cut short",
         [] {
             // The main file is whole; the table stops after the record's flag and the first of
             // its three text bytes.
             ShpBuilder b;
             b.record(point(1, 2));
             return b.bytes();
         }(),
         table(1, {{"A", {"xyz"}}}).substr(0, 32 + 32 + 1 + 2)},
    };
    // A fresh directory and reader for each case, so that no file or message of an earlier case
    // can decide a later one.
    for (const auto& c : cases) {
        Files files;
        ShapefileReader reader;
        EXPECT_FALSE(reader.read(files.write(c.shp, c.dbf))) << c.what;
        EXPECT_FALSE(reader.error().empty()) << c.what;
    }
    // The edge just inside: a part starting at the last point, and one starting at the end
    // (an empty part, still a feature).
    ShpBuilder b;
    // With two points, a start index of 2 is still taken, while 3 was refused above. The parts
    // come to one, one and no vertices.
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
    // Cuts that fall exactly between two records must fail too: the bytes are well formed there,
    // and it is the length in the header that tells that something is missing.
    for (size_t n = 0; n < shp.size(); ++n) {
        std::istringstream in(shp.substr(0, n));
        ShapefileReader reader;
        EXPECT_FALSE(reader.readShp(in)) << n << " bytes";
    }
    // The table has no byte after its last record, so even the longest cut, one byte short, takes
    // something from a record.
    for (size_t n = 0; n < dbf.size(); ++n) {
        ShapefileReader reader;
        std::istringstream whole(shp);
        ASSERT_TRUE(reader.readShp(whole)) << reader.error();  // the records the table is for
        std::istringstream in(dbf.substr(0, n));
        EXPECT_FALSE(reader.readDbf(in)) << n << " bytes";
    }
}

#if !ORB_ADDRESS_SANITIZER
// Left out under AddressSanitizer, whose runtime maps address space of its own as it runs.
TEST(ShapefileReader, StatedCountsAllocateNothingBeyondTheFile) {
    // Records that state the largest counts the format holds, in a child whose address space is
    // capped at 64 MiB above what it maps: the read must fail on the counts, not on memory.
    std::vector<std::string> files;
    // Lines, polygons with heights, and multipoints without and with measures. For the first two
    // the words after the box are the part and point counts; for the multipoints the first is the
    // point count.
    for (const std::uint32_t type : {3u, 15u, 8u, 18u}) {
        std::string c;
        appendLittle32(c, type);
        c.append(32, '\0');
        appendLittle32(c, 0x7fffffff);
        appendLittle32(c, 0xffffffff);
        // Enough bytes for the counts themselves to lie within the record, so the read gets as far
        // as checking them.
        c.append(64, '\0');
        ShpBuilder b;
        b.record(c);
        files.push_back(b.bytes());
    }
    // A record whose stated length is the largest the header allows, in a file of 200 bytes.
    std::string longRecord = ShpBuilder().bytes(0x7fffffff);
    appendBig32(longRecord, 1);
    appendBig32(longRecord, 0x7ffffff0);
    // 100 bytes of file header, 8 of record header and these 92 make the 200.
    longRecord.append(92, '\0');
    files.push_back(longRecord);
    for (const auto& bytes : files) {
        auto child = [&bytes] {
            // The exit codes tell the outcomes apart: 0 the read failed and left no features, 1 it
            // succeeded or left some, 2 it ran out of memory, 3 the cap could not be set. `_Exit`
            // ends the child at once, without destructors or exit handlers.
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
        // The statement runs in a child process, so the cap does not reach the tests that follow.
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
        // The odd value is in the second record, so the message has to give the number counted
        // from 1 and not simply the first record.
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
