#include "crs/wkt_node.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <string>

#include "crs/testing/wkt_fuzz_body.h"

namespace orb {
namespace wkt_node_test {

// The tree as one line: text{q} for quoted leaves, children in brackets.
std::string shape(const WktNode& n) {
    std::string s = n.quoted ? "{" + n.text + "}" : n.text;
    if (!n.children.empty()) {
        s += "(";
        for (std::size_t i = 0; i < n.children.size(); ++i) {
            s += (i ? "|" : "") + shape(n.children[i]);
        }
        s += ")";
    }
    return s;
}

bool isEmptyNode(const WktNode& n) {
    return n.kind == WktNode::Text && n.text.empty() && !n.quoted && n.children.empty();
}

TEST(WktNode, ParsesTextsIntoTrees) {
    struct Case {
        const char* text;
        const char* tree;
    };
    const Case cases[] = {
        {"geogcs(\"WGS 84\", unit[\"degree\", 0.0174532925199433])",
         "GEOGCS({WGS 84}|UNIT({degree}|0.0174532925199433))"},
        {"UNIT(\"metre\",1)", "UNIT({metre}|1)"},
        {"unit [\"Metre\" , 1 ]", "UNIT({Metre}|1)"},
        {"AUTHORITY[epsg,\"epsg\"]", "AUTHORITY(EPSG|{epsg})"},
        {"A[\"a, (b)\"]", "A({a, (b)})"},
        {"A[\"x\"]", "A({x})"},
        {"A[\"abc]", ""},  // the quote never closes, so neither does the bracket
        {"A[\"abc]\"]", "A({abc]})"},
        {"A[]", "A()"},
        {"A[,]", "A(|)"},
        {"A[1,2]B[3]", "A(1|2)"},
        {"[1]", "(1)"},
        {"A]B[C", "A]B[C"},
        {"A[B[C[1]],D[2,3]]", "A(B(C(1))|D(2|3))"},
        {"  \t\r\nA[ 1 ]\r\n", "A(1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shape(WktNode::parse(c.text)), c.tree) << c.text;
    }
}

TEST(WktNode, UnbalancedOrEmptyTextGivesTheEmptyNode) {
    for (const char* text : {"", "A[B[1]", "A]B", "[[["}) {
        EXPECT_TRUE(isEmptyNode(WktNode::parse(text))) << text;
    }
    // A stray closing bracket inside the element still closes it early.
    EXPECT_EQ(shape(WktNode::parse("A[1]]")), "A(1)");
}

TEST(WktNode, LeafQuotesFollowTheirRules) {
    // A leaf that opens with a quote loses its last byte even if that is not a quote.
    const WktNode unterminated = WktNode::parse("\"abc");
    EXPECT_EQ(unterminated.text, "ab");
    EXPECT_TRUE(unterminated.quoted);
    // The empty quoted value is how an empty name is written; it reads back empty.
    const WktNode empty = WktNode::parse("\"\"");
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.quoted);
}

TEST(WktNode, DoubledQuoteStandsForOneQuote) {
    const WktNode n = WktNode::parse("NAME[\"a\"\"b\"]");
    ASSERT_EQ(n.children.size(), 1u);
    EXPECT_EQ(n.children[0].text, "a\"b");
    EXPECT_TRUE(n.children[0].quoted);
}

TEST(WktNode, NameWithQuotesAndBracketsCannotChangeTheStructure) {
    const std::string hostile = "x\"],AUTHORITY[\"EPSG\",\"4326\"],UNIT[\"y";
    WktNode root("GEOGCS");
    root.addText(hostile, true);
    root.addInteger(1);
    const std::string text = root.toString();
    const WktNode back = WktNode::parse(text);
    ASSERT_EQ(back.children.size(), 2u) << text;
    EXPECT_EQ(back.children[0].text, hostile);
    EXPECT_TRUE(back.children[0].quoted);
    EXPECT_FALSE(back.hasChild("AUTHORITY"));
    EXPECT_EQ(back.children[1].number(), 1);
}

TEST(WktNode, ExcessiveNestingGivesTheEmptyNodeInsteadOfExhaustingTheStack) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_TRUE(isEmptyNode(WktNode::parse("A" + deep)));
    // A hundred levels are still read.
    const std::string ok = "A" + std::string(99, '[') + "1" + std::string(99, ']');
    EXPECT_EQ(WktNode::parse(ok).name(), "A");
    EXPECT_EQ(WktNode::parse(ok).children.size(), 1u);
}

TEST(WktNode, ChildLookupIsExactAndNeverNull) {
    const WktNode n = WktNode::parse("A[unit[\"m\",1],B[2]]");
    EXPECT_TRUE(n.hasChild("UNIT"));  // found because parsing upper-cased it
    EXPECT_FALSE(n.hasChild("Unit"));
    EXPECT_FALSE(n.hasChild("UNI"));
    EXPECT_EQ(n.child("B").children[0].text, "2");
    const WktNode& missing = n.child("C");
    EXPECT_TRUE(isEmptyNode(missing));
    EXPECT_EQ(&missing, &n.child("D"));  // one shared empty node
}

TEST(WktNode, NumbersAreReadInTheClassicLocale) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"6378137", 6378137}, {"-1.5e3", -1500}, {"abc", 0},   {"12abc", 12},
        {"0.5", 0.5},         {"", 0},           {"1e999", 0}, {"+2", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WktNode(c.text).number(), c.value) << c.text;
    }
    WktNode r;
    r.kind = WktNode::Real;
    r.real = 2.5;
    EXPECT_EQ(r.number(), 2.5);
    WktNode i;
    i.kind = WktNode::Integer;
    i.integer = -7;
    EXPECT_EQ(i.number(), -7);
    EXPECT_EQ(i.name(), "");
}

// A decimal comma and digit grouping, as many user locales have.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(WktNode, NumbersIgnoreTheGlobalLocale) {
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    WktNode n("UNIT");
    n.addReal(1234567.5);
    const std::string text = n.toString();
    const double parsed = WktNode("0.25").number();
    std::locale::global(previous);
    EXPECT_EQ(text, "UNIT[1234567.5]");
    EXPECT_EQ(parsed, 0.25);
}

TEST(WktNode, PrintsWithSixteenSignificantDigits) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {6378137, "6378137"},
        {298.257223563, "298.257223563"},
        {0.017453292519943295, "0.0174532925199433"},
        {0.017453292519943278, "0.01745329251994328"},
        {1e21, "1e+21"},
        {0, "0"},
        {0.9996, "0.9996"},
    };
    for (const Case& c : cases) {
        WktNode n("X");
        n.addReal(c.value);
        EXPECT_EQ(n.toString(), std::string("X[") + c.text + "]");
    }
}

TEST(WktNode, BuildsAndPrintsElements) {
    WktNode g("GEOGCS");
    g.addText("WGS 84", true);
    WktNode unit("UNIT");
    unit.addText("degree", true);
    unit.addReal(0.017453292519943295);
    g.addChild(unit);
    g.addInteger(4326);
    g.addText("BARE", false);
    EXPECT_EQ(g.toString(), "GEOGCS[\"WGS 84\",UNIT[\"degree\",0.0174532925199433],4326,BARE]");
    // Print, parse and print again gives the same text.
    EXPECT_EQ(WktNode::parse(g.toString()).toString(), g.toString());
}

// Replays the seed corpus of the WKT fuzz target (src/crs/testdata/fuzz/wkt_node: WKT that this
// module writes for a few EPSG systems, an ESRI .prj, and hand-written malformed texts) through
// the fuzz target's property check.
TEST(WktNode, FuzzCorpusKeepsItsStructureWhenPrintedAndParsedAgain) {
    // ORB_SOURCE_DIR is set by the test runner; run by hand, the folder beside this file.
    const char* root = std::getenv("ORB_SOURCE_DIR");
    const std::filesystem::path dir =
        (root && *root ? std::filesystem::path(root) / "src/crs"
                       : std::filesystem::path(__FILE__).parent_path()) /
        "testdata/fuzz/wkt_node";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const WktNode tree = WktNode::parse(bytes);
        const std::string printed = tree.toString();
        EXPECT_EQ(WktNode::parse(printed).toString(), printed) << entry.path();
        fuzzWktNode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++files;
    }
    EXPECT_GE(files, 10);
}

}  // namespace wkt_node_test

}  // namespace orb
