/*
 * Checks the DXF writer and reader in three ways: the written text against literal group lists,
 * the reader against what the writer produced or against hand-made groups, and both against ezdxf
 * and GDAL. Shapes built by `feature` go through `dxfText`, whose text is either searched with
 * `contains(text, groups(...))` or fed to `readStream`. Tests that depend on the ".prj", the file
 * name in a message or the file size go through real files in a scratch directory instead. No
 * state is shared between tests. The tests that need ezdxf skip themselves without it, and the
 * GDAL steps run only where its tools are installed.
 */
#include "formats/shapes/dxf_shapes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "formats/shapes/testing/shape_tools.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/python.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dxf_shapes_test {

// Opened in binary so that CR LF and code page bytes arrive unchanged. A file that cannot be
// opened gives an empty string, so a comparison with expected text fails there instead of the
// helper reporting it.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Attributes pass through a std::map, so they are set in key order and not in the order a test
// lists them: {{"NAME", ...}, {"LAYER", ...}} sets LAYER first. `hasZ` is independent of the z
// values given, which lets a test supply heights that the writer must leave out.
ShapeFeature feature(std::int32_t type, std::vector<vector3<double>> vertices, bool hasZ,
                     std::map<std::string, std::string> attributes = {}) {
    ShapeFeature f;
    f.type = type;
    f.vertices = std::move(vertices);
    f.hasZ = hasZ;
    for (const auto& [k, v] : attributes) {
        f.setAttribute(k, AttributeValue(v));
    }
    return f;
}

// Groups written as the writer writes them, for building expectations and inputs.
std::string groups(const std::vector<std::pair<int, std::string>>& list, const char* eol = "\n") {
    // Two spaces go before each code whatever its length, so code 0 is "  0" and code 10 is "
    // 10". Both lines of a group end in `eol`. A list used as a search text therefore matches
    // whole values, and a leading "  2" cannot match the tail of "  12".
    std::string out;
    for (const auto& [code, value] : list) {
        out += "  " + std::to_string(code) + eol + value + eol;
    }
    return out;
}

// A match on a `groups` list means that these groups stand directly after one another in this
// order. A group the writer puts in between makes the match fail, which is how several tests prove
// that something is absent.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Compares the whole text, because what matters is what is missing: an additional header variable
// or a BLOCKS section would break the equality. The code page is declared even though the file
// holds no text of a feature.
TEST(DxfShapeWriter, EmptySetHasNoBoundsNoBlocksAndNoEntities) {
    const std::string text = DxfShapeWriter::dxfText(ShapeFeatureSet());
    EXPECT_EQ(text, groups({{0, "SECTION"},
                            {2, "HEADER"},
                            {9, "$ACADVER"},
                            {1, "AC1009"},
                            {9, "$DWGCODEPAGE"},
                            {3, "ANSI_1252"},
                            {999, "Created by Kestrin Orbisculp"},
                            {0, "ENDSEC"},
                            {0, "SECTION"},
                            {2, "ENTITIES"},
                            {0, "ENDSEC"},
                            {0, "EOF"}}));
}

// One point is the smallest drawing with bounds: minimum and maximum coincide, so all four header
// variables must hold the same pair, 10 and 20.
TEST(DxfShapeWriter, PointWithNameAndLayer) {
    ShapeFeatureSet set;
    set.features.push_back(feature(0, {{10, 20, 5}}, true, {{"NAME", "P1"}, {"LAYER", "Marks"}}));
    const std::string text = DxfShapeWriter::dxfText(set);
    for (const char* variable : {"$LIMMIN", "$LIMMAX", "$EXTMIN", "$EXTMAX"}) {
        EXPECT_TRUE(
            contains(text, groups({{9, variable}, {10, "10.0000000000"}, {20, "20.0000000000"}})))
            << variable;
    }
    EXPECT_TRUE(contains(
        text,
        groups(
            {{0, "ATTDEF"}, {8, "FeatureAttribs"}, {70, "0"}, {1, ""}, {2, "NAME"}, {3, "NAME"}})));
    // The layer belongs in group 8 of the POINT. This search would find it as a tag of either an
    // ATTDEF or an ATTRIB, so one check covers both places.
    EXPECT_FALSE(contains(text, groups({{2, "LAYER"}})));
    // The run is given without gaps from INSERT to ENDSEC, since the position carries meaning: the
    // reader gives the name to the entity that follows the INSERT. Group 66 says that ATTRIB
    // entities follow and SEQEND ends them. The text height is 0 because a single point has no
    // width, and the POINT has a group 30 because `hasZ` is set.
    EXPECT_TRUE(contains(text, groups({{0, "INSERT"},
                                       {8, "FeatureAttribs"},
                                       {2, "FEATURE"},
                                       {41, "1"},
                                       {42, "1"},
                                       {43, "1"},
                                       {50, "0"},
                                       {10, "10.0000000000"},
                                       {20, "20.0000000000"},
                                       {66, "1"},
                                       {0, "ATTRIB"},
                                       {8, "FeatureAttribs"},
                                       {70, "0"},
                                       {1, "P1"},
                                       {2, "NAME"},
                                       {10, "10.0000000000"},
                                       {20, "20.0000000000"},
                                       {40, "0.00000"},
                                       {0, "SEQEND"},
                                       {0, "POINT"},
                                       {8, "Marks"},
                                       {10, "10.0000000000"},
                                       {20, "20.0000000000"},
                                       {30, "5.0000000000"},
                                       {0, "ENDSEC"}})));
}

// One set covers the cases that differ: an open line with an elevation, an area with and without
// z, a point whose height comes from its attribute, and a line of a single vertex. The vertices
// carry z values even where `hasZ` is false, so that a height written by mistake would show up.
TEST(DxfShapeWriter, PolylinesCarryFlagsElevationAndLayers) {
    ShapeFeatureSet set;
    set.features.push_back(
        feature(1, {{0, 0, 7}, {1000, 400, 7}}, false,
                {{"LAYER", "Contour Line, Minor"}, {"ELEVATION", "150"}, {"NAME", "150"}}));
    set.features.push_back(feature(2, {{0, 0, 1}, {1, 0, 2}, {1, 1, 3}}, true));
    set.features.push_back(feature(2, {{0, 0, 1}, {1, 0, 2}, {1, 1, 3}}, false));
    set.features.push_back(feature(0, {{5, 5, 0}}, false, {{"ELEVATION", "12.5"}}));
    set.features.push_back(feature(1, {{5, 5, 0}}, false, {{"NAME", "short"}}));
    const std::string text = DxfShapeWriter::dxfText(set);
    // The 150 of ELEVATION goes into group 30 of the POLYLINE header, while the z of 7 in the
    // vertices must not appear. Ending the run with the second VERTEX proves that the first one
    // has no group 30, and 66 directly before VERTEX proves that no group 70 is written.
    EXPECT_TRUE(contains(text, groups({{0, "POLYLINE"},
                                       {8, "Contour_Line_Minor"},
                                       {30, "150.0000000000"},
                                       {66, "1"},
                                       {0, "VERTEX"},
                                       {8, "Contour_Line_Minor"},
                                       {10, "0.0000000000"},
                                       {20, "0.0000000000"},
                                       {0, "VERTEX"}})))
        << "an open line: no 70, and vertices without 30";
    // The line spans 1000 in x and 400 in y. The expected 20 is a fiftieth of 1000; a fiftieth of
    // 400 would be 8, so a height taken from the shorter side would be noticed.
    EXPECT_TRUE(contains(text, groups({{40, "20.00000"}}))) << "1000 units wide: text height 20";
    // Group 70 is a sum of bits: 1 for closed and 8 for three-dimensional, so an area with z gives
    // 9. Its vertices then carry their own group 30. Without a LAYER attribute the layer falls
    // back to a name made from the shape type.
    EXPECT_TRUE(contains(text, groups({{0, "POLYLINE"},
                                       {8, "Unknown_Area_Type"},
                                       {66, "1"},
                                       {70, "9"},
                                       {0, "VERTEX"},
                                       {8, "Unknown_Area_Type"},
                                       {10, "0.0000000000"},
                                       {20, "0.0000000000"},
                                       {30, "1.0000000000"}})));
    // The same area with `hasZ` false: the bit 8 drops out and 9 becomes 1.
    EXPECT_TRUE(contains(text, groups({{66, "1"}, {70, "1"}, {0, "VERTEX"}})));
    // The vertex has z 0 and `hasZ` is false, so the 12.5 in group 30 can come from nowhere but
    // the ELEVATION attribute.
    EXPECT_TRUE(contains(text, groups({{0, "POINT"},
                                       {8, "Unknown_Point_Feature"},
                                       {10, "5.0000000000"},
                                       {20, "5.0000000000"},
                                       {30, "12.5000000000"}})));
    EXPECT_TRUE(contains(text, groups({{1, "short"}, {2, "NAME"}})))
        << "the INSERT of a line too short to write";
    size_t polylines = 0;
    // Searches with both line feeds so that POLYLINE counts only as a complete line. The expected
    // 3 are the two-vertex line and the two areas; the two points and the single-vertex line add
    // none, though that line still gets its INSERT.
    for (size_t at = text.find("\nPOLYLINE\n"); at != std::string::npos;
         at = text.find("\nPOLYLINE\n", at + 1)) {
        ++polylines;
    }
    EXPECT_EQ(polylines, 3u);
}

// Runs at either end vanish and a run in the middle becomes one "_": "  a--b  c " gives "a_b_c".
// The rule works on bytes, so the two UTF-8 bytes of an accented letter and the space after them
// form one run, which gives "t_2". Text without an ASCII letter or digit gives an empty name.
TEST(DxfShapeWriter, LayerNamesKeepLettersAndDigitsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"Contour Line, Minor", "Contour_Line_Minor"},
        {"Unknown Point Feature", "Unknown_Point_Feature"},
        {"  a--b  c ", "a_b_c"},
        {"\xc3\xa9t\xc3\xa9 2", "t_2"},
        {"!?", ""},
        {"", ""}};
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(DxfShapeWriter::dxfName(in), out) << in;
    }
}

TEST(DxfShapeWriter, ControlCharactersInValuesAreEscaped) {
    // A raw line feed in a value would shift every later group by one line.
    ShapeFeatureSet set;
    // The second point is there to detect a shift: if the line feed went out raw, its name and
    // coordinates would be read from the wrong lines.
    set.features.push_back(feature(0, {{1, 2, 0}}, false, {{"NAME", "two\nlines ^ and\r\ttab"}}));
    set.features.push_back(feature(0, {{3, 4, 0}}, false, {{"NAME", "next"}}));
    const std::string text = DxfShapeWriter::dxfText(set);
    // Each control character becomes a caret and the character plus 64: line feed 10 gives 74,
    // "J"; carriage return 13 gives "M"; tab 9 gives "I". The caret itself becomes "^ ", and with
    // the space that already followed it two spaces stand before "and".
    EXPECT_TRUE(contains(text, groups({{1, "two^Jlines ^  and^M^Itab"}, {2, "NAME"}})));
    std::istringstream in(text);
    DxfShapeReader reader;
    ASSERT_TRUE(reader.readStream(in));
    ASSERT_EQ(reader.featureSet.features.size(), 2u);
    EXPECT_EQ(reader.featureSet.features[0].name(), "two\nlines ^ and\r\ttab");
    EXPECT_EQ(reader.featureSet.features[1].name(), "next");
    EXPECT_EQ(reader.featureSet.features[1].vertices[0].x, 3.0);

    // Control characters plus 64 lie between "@" (64) and "_" (95). The "b" is 98 and so starts no
    // notation, and the last caret has nothing after it; both stay.
    EXPECT_EQ(decodeDxfText("a^b ^"), "a^b ^") << "a caret before other text stays";
}

// A drawing of points named `labels`, one a point.
ShapeFeatureSet namedPoints(const std::vector<std::string>& labels) {
    ShapeFeatureSet set;
    // The index serves as x, so the points are distinct and stand in label order. The tests rely
    // on that order when they compare the names read back with the list of labels.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        set.features.push_back(feature(0, {{double(i), 0, 0}}, false, {{"NAME", labels[i]}}));
    }
    return set;
}

// A Release 12 drawing holds its text in the code page its header names: the writer names the
// first that has every character of the file, writes the text in it, and escapes what it lacks
// as AutoCAD does ("\U+XXXX"). UTF-8 bytes under no code page read as Windows ANSI everywhere.
TEST(DxfShapeWriter, TextGoesInTheCodePageItDeclares) {
    // Each row gives all labels of one file, since the choice of code page depends on all of them
    // together. "Łódź" and "Příbram" both fit ANSI_1250. "Café" and "Точка" share no candidate, so
    // in either order the file falls back to ANSI_1252 and escapes the Cyrillic. The pin U+1F4CD
    // is past U+FFFF and takes two escapes: 0xF4CD splits into 0x3D and 0xCD, giving D83D and
    // DCCD.
    const struct {
        std::vector<std::string> labels;
        const char* codePage;
        // Stored bytes are spelled in hex because they are not UTF-8. Some literals are split, as
        // in "\xDF" followed by "e": a hex escape takes every hex digit after it, so an unsplit
        // "\xDFe" would be one number too large for a char.
        std::string firstValue;  // the first label as the file holds it
    } cases[] = {
        {{"plain"}, "ANSI_1252", "plain"},
        {{"Café Straße", "Ångström"},
         "ANSI_1252",
         "Caf\xE9 Stra\xDF"
         "e"},
        {{"Łódź", "Příbram"},
         "ANSI_1250",
         "\xA3\xF3"
         "d\x9F"},
        {{"Точка 1"}, "ANSI_1251", "\xD2\xEE\xF7\xEA\xE0 1"},
        {{"Ελλάδα"}, "ANSI_1253", "\xC5\xEB\xEB\xDC\xE4\xE1"},
        {{"Café", "Точка"}, "ANSI_1252", "Caf\xE9"},
        {{"Точка", "Café"}, "ANSI_1252", "\\U+0422\\U+043E\\U+0447\\U+043A\\U+0430"},
        {{"東京"}, "ANSI_1252", "\\U+6771\\U+4EAC"},
        {{"\xF0\x9F\x93\x8D"}, "ANSI_1252", "\\U+D83D\\U+DCCD"},
        // A backslash that would begin an escape is an escape itself.
        {{"a\\U+0041b \\M+1 \\n"}, "ANSI_1252", "a\\U+005CU+0041b \\U+005CM+1 \\n"},
        // Western bytes that would read as UTF-8 go as escapes.
        {{"Ã©"}, "ANSI_1252", "\\U+00C3\\U+00A9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.labels.front());
        const std::string text = DxfShapeWriter::dxfText(namedPoints(c.labels));
        // The four groups must be adjacent, so the code page is checked as the one declared for
        // this version and not as a label elsewhere that happens to match.
        EXPECT_TRUE(contains(
            text, groups({{9, "$ACADVER"}, {1, "AC1009"}, {9, "$DWGCODEPAGE"}, {3, c.codePage}})))
            << text.substr(0, 120);
        // The value in group 1 stands before its tag in group 2. Searching for both ties the
        // stored bytes to the NAME attribute of the point.
        EXPECT_TRUE(contains(text, groups({{1, c.firstValue}, {2, "NAME"}}))) << text;
    }
}

// Covers the pair of files as a unit: where both can be written both appear, and where one cannot,
// neither the other nor a temporary remains.
TEST(DxfShapeWriter, WritesTheDxfAndItsPrjTogether) {
    ScratchDirectory dir;
    ShapeFeatureSet set;
    ASSERT_TRUE(set.crs.init("EPSG::32633"));
    set.features.push_back(feature(0, {{1, 2, 0}}, false));
    // The base name holds a dot of its own, so this shows that just the last extension is
    // replaced: "a.b.dxf" goes with "a.b.prj" and not with "a.prj".
    ASSERT_TRUE(DxfShapeWriter().write(set, dir / "a.b.dxf"));
    EXPECT_EQ(slurp(dir / "a.b.prj"), set.crs.wkt());
    EXPECT_EQ(slurp(dir / "a.b.dxf"), DxfShapeWriter::dxfText(set));

    // The directory does not exist, and the writer is expected to fail instead of creating it.
    EXPECT_FALSE(DxfShapeWriter().write(set, dir / "missing/x.dxf"));
    // A file cannot be renamed onto a directory, so this lets both temporaries be written and
    // fails at the last step, the one where a DXF file without its ".prj" could be left behind.
    std::filesystem::create_directory(dir / "y.prj");  // the .prj cannot take its place
    EXPECT_FALSE(DxfShapeWriter().write(set, dir / "y.dxf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "y.dxf"));
    // Runs after all the writes, successful and failed, so a temporary left by either attempt in
    // this directory is caught.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_FALSE(contains(e.path().filename().string(), ".tmp")) << e.path();
    }
}

TEST(DxfShapeReader, ReadsBackWhatWasWritten) {
    ScratchDirectory dir;
    ShapeFeatureSet set;
    ASSERT_TRUE(set.crs.init("EPSG::4326"));
    // The space in "my marks" survives in a roundabout way: the writer turns it into "_" and the
    // reader turns "_" back into a space. Punctuation would not come back: "Contour Line, Minor"
    // is stored as "Contour_Line_Minor".
    set.features.push_back(
        feature(0, {{1.5, 2.5, 3}}, true, {{"NAME", "p"}, {"LAYER", "my marks"}}));
    // An area lists each corner once and is closed by its flag. The three vertices written must
    // come back as three, without a repeat of the first.
    set.features.push_back(feature(2, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false));
    // The elevation does not come back as an attribute. It is written as the height of the
    // polyline, and the reader puts it into the z of the vertices and sets `hasZ`.
    set.features.push_back(feature(1, {{0, 0, 0}, {4, 4, 0}}, false, {{"ELEVATION", "12.5"}}));
    ASSERT_TRUE(DxfShapeWriter().write(set, dir / "rt.dxf"));
    DxfShapeReader reader;
    ASSERT_TRUE(reader.read(dir / "rt.dxf"));
    const auto& got = reader.featureSet.features;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name(), "p");
    EXPECT_EQ(got[0].layerName(), "my marks");
    EXPECT_TRUE(got[0].hasZ);
    EXPECT_EQ(got[0].vertices[0].z, 3.0);
    EXPECT_EQ(got[1].type, ShapeFeature::Area);
    EXPECT_EQ(got[1].vertices.size(), 3u);
    EXPECT_FALSE(got[1].hasAttribute("LAYER")) << "the fallback name is no layer";
    EXPECT_FALSE(got[1].hasAttribute("NAME"));
    EXPECT_EQ(got[2].type, ShapeFeature::Line);
    EXPECT_TRUE(got[2].hasZ) << "an elevation makes the line three-dimensional";
    EXPECT_EQ(got[2].vertices[1].z, 12.5);
    EXPECT_FALSE(got[2].hasAttribute("ELEVATION"));
    EXPECT_EQ(reader.featureSet.crs.wkt(), set.crs.wkt());
}

// Whatever script a label is in, and whatever escapes it looks like, it reads back as written.
TEST(DxfShapeReader, ReadsBackEveryLabelAsWritten) {
    // Each list is one drawing and takes a different way through the encoding: ANSI_1252,
    // ANSI_1250, ANSI_1251, then a mix that no code page covers, then labels that look like
    // escapes. In the last one a literal "^J" is stored as "^ J" while the real line feed becomes
    // "^J", so the two stay apart on reading.
    const std::vector<std::vector<std::string>> files = {
        {"Café Straße", "Ångström", "€ 5 „x“"},
        {"Łódź", "Příbram"},
        {"Точка 1", "Москва"},
        {"Café", "Точка", "東京 ✓", "\xF0\x9F\x93\x8D pin"},
        {"a\\U+0041b", "C:\\M+1\\U+", "\\U+zz", "Ã© as if garbled", "two\nlines ^J"},
    };
    for (const auto& labels : files) {
        SCOPED_TRACE(labels.front());
        std::istringstream in(DxfShapeWriter::dxfText(namedPoints(labels)));
        DxfShapeReader reader;
        ASSERT_TRUE(reader.readStream(in)) << reader.error();
        std::vector<std::string> names;
        for (const ShapeFeature& f : reader.featureSet.features) {
            names.push_back(f.name());
        }
        // Comparing whole lists checks the number and order of the features along with their text.
        EXPECT_EQ(names, labels);
    }
}

// The reader decodes text by the drawing's encoding: UTF-8 from AutoCAD 2007 on, before that
// the code page of $DWGCODEPAGE (Western European without one), UTF-8 where it is valid under
// Western European (GDAL's files, our own older ones), and AutoCAD's "\U+XXXX" escapes.
TEST(DxfShapeReader, DecodesTextByTheDrawingsEncoding) {
    // Rows are meant to be compared. The bytes D0 A2 are valid UTF-8 for "Т", yet under ANSI_1251
    // before AC1021 they must read as "Рў"; from AC1021 on the same bytes under the same code page
    // give "Т". C3 A9 under ANSI_1252 is taken as UTF-8 instead, since that code page is the one
    // with the exception.
    const struct {
        const char* what;
        const char* version;
        const char* codePage;  // nullptr: no $DWGCODEPAGE
        // The same bytes serve as attribute value and as layer name, so one row checks both
        // decodings. None of the texts holds an underscore, which the reader would turn into a
        // space in the layer and not in the name.
        std::string stored;    // the label and the layer
        std::string expected;
    } cases[] = {
        {"R12 of no code page is Western European", "AC1009", nullptr, "Caf\xE9 \x80", "Café €"},
        {"our older files: UTF-8 under none", "AC1009", nullptr, "Caf\xC3\xA9", "Café"},
        {"no header at all", nullptr, nullptr, "Caf\xE9", "Café"},
        {"ANSI_1251", "AC1009", "ANSI_1251", "\xD2\xEE\xF7\xEA\xE0", "Точка"},
        {"ANSI_1251 trusted where UTF-8 would fit", "AC1009", "ANSI_1251", "\xD0\xA2", "Рў"},
        {"ANSI_1250 in R2004", "AC1018", "ANSI_1250",
         "\xA3\xF3"
         "d\x9F",
         "Łódź"},
        {"GDAL's: UTF-8 under ANSI_1252", "AC1018", "ANSI_1252", "Caf\xC3\xA9", "Café"},
        {"DOS850", "AC1009", "DOS850",
         "\x81"
         "ber",
         "über"},
        {"UTF-8 from R2007 whatever the code page", "AC1021", "ANSI_1251", "\xD0\xA2", "Т"},
        {"UTF-8 in R2018", "AC1032", "ANSI_1252", "\xE6\x9D\xB1", "東"},
        {"UTF-8 with bytes of none", "AC1024", nullptr,
         "a\xE9"
         "b",
         "a\uFFFDb"},
        {"escapes of either case and a surrogate pair", "AC1009", "ANSI_1252",
         "\\U+0422\\U+043e \\U+D83D\\U+DCCD \\U+12 \\u+0041",
         "То \xF0\x9F\x93\x8D \\U+12 \\u+0041"},
        {"an escape of no character", "AC1009", "ANSI_1252", "\\U+D83Dx\\U+0000", "\uFFFDx\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int, std::string>> header = {{0, "SECTION"}, {2, "HEADER"}};
        // A null leaves out the variable together with its value. With both null the HEADER
        // section is still there but empty, and the text falls back to CP1252.
        if (c.version != nullptr) {
            header.insert(header.end(), {{9, "$ACADVER"}, {1, c.version}});
        }
        if (c.codePage != nullptr) {
            header.insert(header.end(), {{9, "$DWGCODEPAGE"}, {3, c.codePage}});
        }
        header.insert(header.end(), {{0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}});
        const std::string text = groups(header) + groups({{0, "INSERT"},
                                                          {2, "FEATURE"},
                                                          {66, "1"},
                                                          {0, "ATTRIB"},
                                                          {1, c.stored},
                                                          {2, "NAME"},
                                                          {0, "SEQEND"},
                                                          {0, "POINT"},
                                                          {8, c.stored},
                                                          {10, "1"},
                                                          {20, "2"},
                                                          {0, "ENDSEC"},
                                                          {0, "EOF"}});
        std::istringstream in(text);
        DxfShapeReader reader;
        ASSERT_TRUE(reader.readStream(in)) << reader.error();
        ASSERT_EQ(reader.featureSet.features.size(), 1u);
        EXPECT_EQ(reader.featureSet.features[0].name(), c.expected);
        EXPECT_EQ(reader.featureSet.features[0].layerName(), c.expected);
    }
}

// A code page this system does not know: the text is kept (UTF-8 where it is, else Latin-1)
// and the log names the file and the code page.
TEST(DxfShapeReader, AnUnknownCodePageIsNamedInTheLog) {
    ScratchDirectory dir;
    const std::string path = dir / "odd.dxf";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it. Giving the stream a name would need an explicit close.
    std::ofstream(path, std::ios::binary) << groups({{0, "SECTION"},
                                                     {2, "HEADER"},
                                                     {9, "$ACADVER"},
                                                     {1, "AC1009"},
                                                     {9, "$DWGCODEPAGE"},
                                                     {3, "ANSI_NOSUCH"},
                                                     {0, "ENDSEC"},
                                                     {0, "SECTION"},
                                                     {2, "ENTITIES"},
                                                     {0, "POINT"},
                                                     {8, "Caf\xE9"},
                                                     {10, "1"},
                                                     {20, "2"},
                                                     {0, "POINT"},
                                                     {8, "Caf\xC3\xA9"},
                                                     {10, "1"},
                                                     {20, "2"},
                                                     {0, "ENDSEC"},
                                                     {0, "EOF"}});
    // Has to exist before the read, because the warning is logged while reading.
    testing::LogCapture log;
    DxfShapeReader reader;
    ASSERT_TRUE(reader.read(path)) << reader.error();
    ASSERT_EQ(reader.featureSet.features.size(), 2u);
    // The two layers hold different bytes and must give the same text. A lone E9 is not valid
    // UTF-8 and is read as ISO-8859-1, where it is "é"; C3 A9 is valid UTF-8 for the same letter.
    EXPECT_EQ(reader.featureSet.features[0].layerName(), "Café");
    EXPECT_EQ(reader.featureSet.features[1].layerName(), "Café");
    // The path is known to `read` but not to `readStream`, which is why this test goes through a
    // file.
    EXPECT_NE(log.all().find(path), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("\"ANSI_NOSUCH\""), std::string::npos) << log.all();
}

// Every line ends in CR LF, the codes as well as the values, so a carriage return left in place
// would show in the layer or upset a number. The point has no group 30, and `hasZ` stays false.
TEST(DxfShapeReader, ReadsWindowsLineEnds) {
    const std::string text = groups({{0, "SECTION"},
                                     {2, "ENTITIES"},
                                     {0, "POINT"},
                                     {8, "L"},
                                     {10, "1.5"},
                                     {20, "2.5"},
                                     {0, "ENDSEC"},
                                     {0, "EOF"}},
                                    "\r\n");
    std::istringstream in(text);
    DxfShapeReader reader;
    ASSERT_TRUE(reader.readStream(in));
    ASSERT_EQ(reader.featureSet.features.size(), 1u);
    EXPECT_EQ(reader.featureSet.features[0].layerName(), "L") << "no carriage return in the layer";
    EXPECT_EQ(reader.featureSet.features[0].vertices[0].y, 2.5);
    EXPECT_FALSE(reader.featureSet.features[0].hasZ);
}

// Follows a name from INSERT to entity. The TREE reference has no attributes and must end at the
// POINT without swallowing it. The second INSERT names the polyline, and the name is used up
// there, so the point after it has none. The last INSERT carries an empty name, which differs from
// no name. The groups have no SECTION around them, as entities are read wherever they stand.
TEST(DxfShapeReader, InsertsWithAndWithoutAttributes) {
    // A plain block reference (no 66, no ATTRIB) ends at the next entity, which still counts.
    const std::string text = groups({{0, "INSERT"},
                                     {2, "TREE"},
                                     {10, "0"},
                                     {20, "0"},
                                     {0, "POINT"},
                                     {10, "1"},
                                     {20, "1"},
                                     {0, "INSERT"},
                                     {2, "FEATURE"},
                                     {66, "1"},
                                     {0, "ATTRIB"},
                                     {1, "kept"},
                                     {2, "OTHER"},
                                     {0, "ATTRIB"},
                                     {1, "line name"},
                                     {2, "NAME"},
                                     {0, "SEQEND"},
                                     {0, "POLYLINE"},
                                     {8, "A_B"},
                                     {0, "VERTEX"},
                                     {10, "0"},
                                     {20, "0"},
                                     {30, "9"},
                                     {0, "VERTEX"},
                                     {10, "2"},
                                     {20, "2"},
                                     {0, "SEQEND"},
                                     {0, "POINT"},
                                     {8, "Unknown_Point_Feature"},
                                     {10, "3"},
                                     {20, "3"},
                                     {0, "INSERT"},
                                     {2, "FEATURE"},
                                     {66, "1"},
                                     {0, "ATTRIB"},
                                     {1, ""},
                                     {2, "NAME"},
                                     {0, "SEQEND"},
                                     {0, "POINT"},
                                     {10, "4"},
                                     {20, "4"},
                                     {30, "4"},
                                     {0, "EOF"}});
    std::istringstream in(text);
    DxfShapeReader reader;
    ASSERT_TRUE(reader.readStream(in));
    const auto& got = reader.featureSet.features;
    ASSERT_EQ(got.size(), 4u);
    EXPECT_FALSE(got[0].hasAttribute("NAME")) << "a block reference gives no name";
    EXPECT_EQ(got[0].layerName(), "") << "no layer group: an empty layer";
    EXPECT_EQ(got[1].name(), "line name");
    // The underscore of the stored layer reads back as a space, the reverse of what the writer
    // does with spaces.
    EXPECT_EQ(got[1].layerName(), "A B");
    EXPECT_EQ(got[1].vertices.size(), 2u);
    EXPECT_FALSE(got[1].hasZ) << "a vertex height alone does not make the line 3D";
    EXPECT_FALSE(got[2].hasAttribute("NAME")) << "the name went to the polyline";
    // The stored "Unknown_Point_Feature" is the writer's fallback for a feature without a layer,
    // so it reads back as no LAYER attribute.
    EXPECT_FALSE(got[2].hasAttribute("LAYER"));
    // `name()` alone could not tell an empty name from a missing one, so the presence of the
    // attribute is checked first.
    EXPECT_TRUE(got[3].hasAttribute("NAME"));
    EXPECT_EQ(got[3].name(), "");
    EXPECT_TRUE(got[3].hasZ);
}

TEST(DxfShapeReader, PolylineFlagsAndHeaderElevation) {
    // `z1` is the height expected in the second vertex. Every vertex is stored with 7, and `hasZ`
    // depends on the header alone: bit 8 of group 70 or an elevation in group 30 sets it. Where it
    // stays false the 7 is still kept in the vertex, and an elevation of 12.5 replaces the 7.
    const struct {
        const char* what;
        std::vector<std::pair<int, std::string>> header;
        std::int32_t type;
        bool hasZ;
        double z1;
    } cases[] = {
        {"closed", {{70, "1"}}, ShapeFeature::Area, false, 7},
        {"closed 3D", {{70, "9"}}, ShapeFeature::Area, true, 7},
        {"3D line", {{70, "8"}}, ShapeFeature::Line, true, 7},
        {"elevation", {{30, "12.5"}}, ShapeFeature::Line, true, 12.5},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<int, std::string>> list = {{0, "POLYLINE"}, {8, "x"}};
        list.insert(list.end(), c.header.begin(), c.header.end());
        for (int i = 0; i < 3; ++i) {
            list.insert(list.end(), {{0, "VERTEX"}, {10, std::to_string(i)}, {20, "0"}, {30, "7"}});
        }
        // The text stops right after SEQEND, with neither ENDSEC nor EOF. That is enough, since
        // the polyline is complete at this point.
        list.push_back({0, "SEQEND"});
        std::istringstream in(groups(list));
        DxfShapeReader reader;
        ASSERT_TRUE(reader.readStream(in)) << c.what;
        ASSERT_EQ(reader.featureSet.features.size(), 1u) << c.what;
        const auto& f = reader.featureSet.features[0];
        EXPECT_EQ(f.type, c.type) << c.what;
        EXPECT_EQ(f.hasZ, c.hasZ) << c.what;
        EXPECT_EQ(f.vertices.size(), 3u) << c.what;
        EXPECT_EQ(f.vertices[1].z, c.z1) << c.what;
    }
}

TEST(DxfShapeReader, AFileEndingInsideAnEntityFails) {
    ShapeFeatureSet set;
    set.features.push_back(feature(1, {{0, 0, 0}, {1, 1, 0}}, false, {{"NAME", "n"}}));
    const std::string text = DxfShapeWriter::dxfText(set);
    // Cut after every whole group: inside the INSERT (up to its SEQEND) or the POLYLINE (up to
    // its SEQEND) the read fails; between entities it succeeds with what was complete.
    std::istringstream lines(text);
    std::vector<std::pair<std::string, std::string>> list;
    // Splits the text back into pairs of lines, code then value. The codes keep their leading
    // spaces, which is why the loop below compares with "  0" and not with "0".
    for (std::string code, value; std::getline(lines, code) && std::getline(lines, value);) {
        list.emplace_back(code, value);
    }
    std::string prefix;
    bool inside = false;
    int completed = 0;
    for (const auto& [code, value] : list) {
        // The entity counts as open from its first group on, so a prefix that ends with "INSERT"
        // or "POLYLINE" itself must already fail. It is open until its SEQEND is part of the
        // prefix.
        if (code == "  0" && (value == "INSERT" || value == "POLYLINE")) {
            inside = true;
        }
        prefix += code + "\n" + value + "\n";
        if (code == "  0" && value == "SEQEND") {
            inside = false;
            ++completed;
        }
        // Each prefix is read from its start by a fresh reader, so no result depends on the cut
        // before it.
        std::istringstream in(prefix);
        DxfShapeReader reader;
        // Success does not need the end of the section or of the file. A cut after the SEQEND of
        // the INSERT, for example, succeeds with no feature, because the polyline has not begun.
        EXPECT_EQ(reader.readStream(in), !inside) << prefix.size() << " bytes, after " << value;
    }
    // One SEQEND closes the INSERT and one the POLYLINE. Without this count the loop could pass
    // without having met either entity.
    EXPECT_EQ(completed, 2);
    // Cuts inside a line: never more than the features that were complete.
    for (size_t n = 0; n < text.size(); ++n) {
        // Cuts at every byte, so codes, values and numbers are broken in the middle. A shortened
        // number can still be a valid one, so the result is left open and just the number of
        // features is bounded by the one the set holds.
        std::istringstream in(text.substr(0, n));
        DxfShapeReader reader;
        (void)reader.readStream(in);  // either result; the count below is what matters
        EXPECT_LE(reader.featureSet.features.size(), 1u) << n;
    }
    std::istringstream empty("");
    DxfShapeReader reader;
    // A stream with nothing in it ends outside any entity, so it is a successful read of no
    // features.
    EXPECT_TRUE(reader.readStream(empty));
    EXPECT_TRUE(reader.featureSet.features.empty());
    EXPECT_FALSE(reader.read("/nonexistent/x.dxf"));
}

TEST(DxfShapes, EzdxfAndGdalReadOursAndWeReadEzdxfs) {
    // An empty string means that no Python with ezdxf was found, and the test is then skipped
    // instead of failing.
    const std::string python = orb::testing::pythonWith("ezdxf");
    if (python.empty()) {
        GTEST_SKIP() << "python3-ezdxf is not installed";
    }
    ScratchDirectory dir;
    ShapeFeatureSet set;
    set.features.push_back(
        feature(0, {{10, 20, 5}}, true, {{"NAME", "P1\nsecond"}, {"LAYER", "Marks"}}));
    set.features.push_back(
        feature(2, {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}}, false, {{"NAME", "plot"}}));
    ASSERT_TRUE(DxfShapeWriter().write(set, dir / "ours.dxf"));
    // Prints one line for each entity in model space, so the output shows that an INSERT stands
    // before the shape it names. The closing flag is printed apart from the vertices, because the
    // area is stored with three corners and no repeated first one.
    const char* script = R"(
import sys, ezdxf
doc = ezdxf.readfile(sys.argv[1])
for e in doc.modelspace():
    t = e.dxftype()
    if t == 'INSERT':
        print('INSERT', [(a.dxf.tag, a.dxf.text) for a in e.attribs])
    elif t == 'POINT':
        print('POINT', e.dxf.layer, tuple(e.dxf.location))
    elif t == 'POLYLINE':
        print('POLYLINE', e.dxf.layer, e.is_closed, [tuple(v.dxf.location)[:2] for v in e.vertices])
)";
    // The tools run in the scratch directory, so the plain name "ours.dxf" finds the file just
    // written.
    const auto run = orb::testing::runTool({python, "-c", script, "ours.dxf"}, dir.path());
    ASSERT_TRUE(run.ok) << run.output;
    // ezdxf hands out the stored text with its caret notation, hence "P1^Jsecond" here, whereas
    // the GDAL check below expects a real line feed.
    EXPECT_EQ(run.output,
              "INSERT [('NAME', 'P1^Jsecond')]\n"
              "POINT Marks (10.0, 20.0, 5.0)\n"
              "INSERT [('NAME', 'plot')]\n"
              "POLYLINE Unknown_Area_Type True [(0.0, 0.0), (4.0, 0.0), (4.0, 3.0)]\n");

    // GDAL is an optional second opinion: without it the rest of the test still runs.
    if (orb::testing::toolInstalled("/usr/bin/ogrinfo")) {
        const auto info =
            orb::testing::runTool({"/usr/bin/ogrinfo", "-ro", "-al", "-q", "ours.dxf"}, dir.path());
        ASSERT_TRUE(info.ok) << info.output;
        EXPECT_TRUE(contains(info.output, "POINT Z (10 20 5)")) << info.output;
        EXPECT_TRUE(contains(info.output, "Layer (String) = Marks")) << info.output;
        // GDAL closes the closed polyline and decodes the caret notation of the label.
        EXPECT_TRUE(contains(info.output, "LINESTRING (0 0,4 0,4 3,0 0)")) << info.output;
        EXPECT_TRUE(contains(info.output, "Text (String) = P1\nsecond")) << info.output;
    }

    // A drawing from ezdxf, its lines ended as on Windows: a block reference without
    // attributes, a named point and a closed polyline.
    const char* make = R"(
import sys, ezdxf
doc = ezdxf.new('R12')
blk = doc.blocks.new(name='TREE')
blk.add_circle((0, 0), 1)
feat = doc.blocks.new(name='FEATURE')
feat.add_attdef('NAME', (0, 0))
msp = doc.modelspace()
msp.add_blockref('TREE', (50, 50))
msp.add_point((1, 2), dxfattribs={'layer': 'trees'})
ref = msp.add_blockref('FEATURE', (0, 0))
ref.add_attrib('NAME', 'ring')
msp.add_polyline2d([(0, 0), (3, 0), (3, 3)], close=True, dxfattribs={'layer': 'plots'})
doc.saveas(sys.argv[1])
data = open(sys.argv[1], 'rb').read().replace(b'\r\n', b'\n').replace(b'\n', b'\r\n')
open(sys.argv[1], 'wb').write(data)
)";
    // The script first reduces CR LF to LF and then turns each LF into CR LF. Replacing LF
    // directly would make CR CR LF of line ends that were already in the Windows form.
    const auto made = orb::testing::runTool({python, "-c", make, "theirs.dxf"}, dir.path());
    ASSERT_TRUE(made.ok) << made.output;
    // Confirms that the file really has Windows line ends; otherwise the read below would pass
    // without testing them.
    ASSERT_TRUE(contains(slurp(dir / "theirs.dxf"), "\r\n"));
    DxfShapeReader reader;
    ASSERT_TRUE(reader.read(dir / "theirs.dxf"));
    const auto& got = reader.featureSet.features;
    // Two features from four entities: the block references give none of their own, and the circle
    // inside the TREE block is neither a POINT nor a POLYLINE.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, ShapeFeature::Point);
    EXPECT_EQ(got[0].layerName(), "trees");
    // The reference before this point has no attributes. The name "ring" belongs to the next
    // INSERT and must land on the polyline.
    EXPECT_FALSE(got[0].hasAttribute("NAME"));
    EXPECT_EQ(got[0].vertices[0].y, 2.0);
    EXPECT_EQ(got[1].type, ShapeFeature::Area);
    EXPECT_EQ(got[1].name(), "ring");
    EXPECT_EQ(got[1].layerName(), "plots");
    EXPECT_EQ(got[1].vertices.size(), 3u);
}

// ezdxf (decoding AutoCAD's escapes with its own decode_dxf_unicode, which leaves the UTF-16
// surrogate pair of a character past U+FFFF for the script to join) and GDAL read our labels as
// written; GDAL leaves escapes as they stand, so it is asked only of files of one code page.
TEST(DxfShapes, EzdxfAndGdalReadOurLabelsBeyondAscii) {
    const std::string python = orb::testing::pythonWith("ezdxf");
    if (python.empty()) {
        GTEST_SKIP() << "python3-ezdxf is not installed";
    }
    // `oneCodePage` marks the files whose labels are stored without escapes and so can be put to
    // GDAL as well. The last row mixes scripts and lookalike escapes and goes through ezdxf alone.
    const struct {
        std::vector<std::string> labels;
        bool oneCodePage;
    } cases[] = {
        {{"Café Straße", "Ångström"}, true},
        {{"Łódź", "Příbram"}, true},
        {{"Точка 1", "Москва"}, true},
        {{"Ελλάδα"}, true},
        // GDAL reads ANSI_1252 as ISO-8859-1, which has no euro sign.
        {{"Café", "€ 5", "Точка", "東京 ✓", "\xF0\x9F\x93\x8D pin", "a\\U+0041b", "Ã©"}, false},
    };
    // Writes UTF-8 bytes straight to the output buffer, so the result does not depend on the
    // locale Python runs under. Encoding to UTF-16 with "surrogatepass" and decoding again joins
    // the two halves of a pair into one character.
    const char* script = R"(
import sys, ezdxf
from ezdxf.lldxf.encoding import decode_dxf_unicode
doc = ezdxf.readfile(sys.argv[1])
for e in doc.modelspace().query('INSERT'):
    for a in e.attribs:
        text = decode_dxf_unicode(a.dxf.text)
        text = text.encode('utf-16', 'surrogatepass').decode('utf-16')
        sys.stdout.buffer.write((text + '\n').encode('utf-8'))
)";
    ScratchDirectory dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.labels.front());
        // All cases use the same file name, so from the second one on this also replaces an
        // existing DXF file and its ".prj".
        ASSERT_TRUE(DxfShapeWriter().write(namedPoints(c.labels), dir / "ours.dxf"));
        const auto run = orb::testing::runTool({python, "-c", script, "ours.dxf"}, dir.path());
        ASSERT_TRUE(run.ok) << run.output;
        std::string expected;
        for (const std::string& label : c.labels) {
            expected += label + "\n";
        }
        EXPECT_EQ(run.output, expected);
        if (c.oneCodePage && orb::testing::toolInstalled("/usr/bin/ogrinfo")) {
            const auto info = orb::testing::runTool(
                {"/usr/bin/ogrinfo", "-ro", "-al", "-q", "ours.dxf"}, dir.path());
            ASSERT_TRUE(info.ok) << info.output;
            for (const std::string& label : c.labels) {
                // The line feed after the label makes the match cover its end, so text added after
                // the label would not go unnoticed.
                EXPECT_TRUE(contains(info.output, "Text (String) = " + label + "\n"))
                    << label << "\n"
                    << info.output;
            }
        }
    }
}

// Drawings ezdxf writes (Release 12 and 2000 in a code page with its escapes, 2010 in UTF-8)
// and GDAL writes (UTF-8 under ANSI_1252) read as the labels and layers they were made with.
TEST(DxfShapes, WeReadTheTextEzdxfAndGdalWrite) {
    const std::string python = orb::testing::pythonWith("ezdxf");
    if (python.empty()) {
        GTEST_SKIP() << "python3-ezdxf is not installed";
    }
    // No single code page holds Latin accents, Cyrillic and Japanese together, so in the releases
    // before UTF-8 some of these labels have to arrive as escapes.
    const std::vector<std::string> labels = {"Café Straße", "Точка 1", "東京"};
    // An empty third argument keeps the encoding ezdxf picks for the release. Each label is used
    // twice, as the NAME of an INSERT and within the layer of the point after it, so values and
    // layer names are both read in a foreign file.
    const char* make = R"(
import sys, ezdxf
doc = ezdxf.new(sys.argv[2])
if sys.argv[3]:
    doc.encoding = sys.argv[3]
doc.blocks.new(name='FEATURE').add_attdef('NAME', (0, 0))
msp = doc.modelspace()
for i, label in enumerate(sys.argv[4:]):
    msp.add_blockref('FEATURE', (i, 0)).add_attrib('NAME', label)
    msp.add_point((i, 0), dxfattribs={'layer': 'Ebene ' + label})
doc.saveas(sys.argv[1])
)";
    // The cp1251 row holds Cyrillic labels that fit its code page, so they are stored as plain
    // bytes and the reader has to go by the declared code page instead of by escapes.
    const struct {
        const char* version;
        const char* encoding;  // ezdxf's, "" for its default
        std::vector<std::string> labels;
    } cases[] = {
        {"R12", "", labels},
        {"R2000", "", labels},
        {"R2010", "", labels},
        {"R12", "cp1251", {"Точка 1", "Москва"}},
    };
    ScratchDirectory dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.encoding);
        // The order is fixed by the script: file, release, encoding, then the labels as the
        // remaining arguments.
        std::vector<std::string> args = {python, "-c", make, "theirs.dxf", c.version, c.encoding};
        args.insert(args.end(), c.labels.begin(), c.labels.end());
        const auto made = orb::testing::runTool(args, dir.path());
        ASSERT_TRUE(made.ok) << made.output;
        DxfShapeReader reader;
        ASSERT_TRUE(reader.read(dir / "theirs.dxf")) << reader.error();
        std::vector<std::string> names, layers, expectedLayers;
        for (const ShapeFeature& f : reader.featureSet.features) {
            names.push_back(f.name());
            layers.push_back(f.layerName());
        }
        for (const std::string& label : c.labels) {
            expectedLayers.push_back("Ebene " + label);
        }
        // The names prove that each INSERT was matched with the point after it, in order; the
        // layers are checked apart from them because they come from the POINT itself.
        EXPECT_EQ(names, c.labels);
        EXPECT_EQ(layers, expectedLayers);
    }

    if (!orb::testing::toolInstalled("/usr/bin/ogr2ogr")) {
        return;
    }
    // GDAL's DXF writer takes no attributes but the layer.
    std::ofstream(dir / "layers.csv") << "WKT,Layer\n\"POINT (1 2)\",Café Straße\n"
                                         "\"POINT (3 4)\",Точка 1\n";
    // ogr2ogr takes the geometry from the WKT column and the DXF layer from the Layer column. The
    // CSV stream above was a temporary, so the file is closed by the time the tool opens it.
    const auto run = orb::testing::runTool(
        {"/usr/bin/ogr2ogr", "-f", "DXF", "gdal.dxf", "layers.csv"}, dir.path());
    ASSERT_TRUE(run.ok) << run.output;
    DxfShapeReader reader;
    ASSERT_TRUE(reader.read(dir / "gdal.dxf")) << reader.error();
    std::vector<std::string> layers;
    for (const ShapeFeature& f : reader.featureSet.features) {
        layers.push_back(f.layerName());
    }
    EXPECT_EQ(layers, (std::vector<std::string>{"Café Straße", "Точка 1"}));
}

// A POINT entity of the given coordinate texts and layer, and the line each value stands on.
std::string pointFile(const std::string& x, const std::string& layer = "L") {
    // Lines: 1-4 the section, 5-6 "0"/"POINT", 7-8 the layer, 9-10 x, 11-12 y, 13-14 z.
    return "0\nSECTION\n2\nENTITIES\n0\nPOINT\n8\n" + layer + "\n10\n" + x +
           "\n20\n2.5\n30\n3\n0\nENDSEC\n0\nEOF\n";
}

// The limit is on the value after conversion and not on the spelling. 1e308 is just below the
// largest double and is taken; 1e-999 is too small to represent but still gives a finite number;
// 1e999 overflows and is refused like "inf" and "nan".
TEST(DxfShapeReader, RefusesCoordinatesThatAreNotFiniteNamingTheirLine) {
    const struct {
        const char* x;
        bool taken;
    } kCases[] = {{"1e308", true}, {"-1.5", true},  {"1e-999", true}, {"nan", false},
                  {"inf", false},  {"-inf", false}, {"1e999", false}};
    ScratchDirectory dir;
    for (const auto& c : kCases) {
        const std::string path = dir.write("p.dxf", pointFile(c.x));
        DxfShapeReader reader;
        EXPECT_EQ(reader.read(path), c.taken) << c.x;
        if (c.taken) {
            ASSERT_EQ(reader.featureSet.features.size(), 1u);
            EXPECT_TRUE(reader.featureSet.features[0].vertices[0].isFinite());
        } else {
            EXPECT_TRUE(contains(reader.error(), path)) << reader.error();
            EXPECT_TRUE(contains(reader.error(), "line 10")) << reader.error();
            EXPECT_TRUE(contains(reader.error(), "not a finite number")) << reader.error();
        }
    }
}

// Each limit is tested on both sides, at the exact value and one past it. The same reader is used
// throughout, which also shows that a failed read does not stop the next one from succeeding.
TEST(DxfShapeReader, BoundsTheLineLengthAndTheFileSize) {
    ScratchDirectory dir;
    DxfShapeReader reader;
    EXPECT_TRUE(reader.read(dir.write("in.dxf", pointFile("1", std::string(8192, 'a')))))
        << reader.error();
    EXPECT_FALSE(reader.read(dir.write("out.dxf", pointFile("1", std::string(8193, 'a')))));
    EXPECT_TRUE(contains(reader.error(), "line 8 is longer than 8192 bytes")) << reader.error();
    // Between entities too: a comment (group 999) before the section.
    EXPECT_TRUE(
        reader.read(dir.write("c.dxf", "999\n" + std::string(8192, 'c') + "\n" + pointFile("1"))))
        << reader.error();
    EXPECT_FALSE(
        reader.read(dir.write("c.dxf", "999\n" + std::string(8193, 'c') + "\n" + pointFile("1"))));
    EXPECT_TRUE(contains(reader.error(), "line 2 is longer than 8192 bytes")) << reader.error();

    const std::string text = pointFile("1");
    const std::string path = dir.write("size.dxf", text);
    // The bound is inclusive: a file of exactly `maxFileBytes` is read, and with the bound one
    // byte lower the same file is refused. The setting stays on the reader from one read to the
    // next, so it comes after the checks of the line length.
    reader.maxFileBytes = text.size();
    EXPECT_TRUE(reader.read(path)) << reader.error();
    reader.maxFileBytes = text.size() - 1;
    EXPECT_FALSE(reader.read(path));
    EXPECT_TRUE(contains(reader.error(), "passes " + std::to_string(text.size() - 1) + " bytes"))
        << reader.error();
    // Pins the default at 2147483648 bytes. The shift is done in 64 bits because the result does
    // not fit a 32-bit int.
    EXPECT_EQ(kMaxDxfShapeFileBytes, std::uint64_t{2} << 30);
}

}  // namespace dxf_shapes_test
}  // namespace orb
