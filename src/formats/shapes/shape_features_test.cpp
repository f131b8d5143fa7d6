/*
 * Checks the number conversions of attribute values and the lookup rules of features, without
 * reading or writing a file. Tables of inputs drive the conversion and layer name tests, and one
 * test swaps the global locale for a while to show that the conversions do not follow it. The rest
 * pin down the difference between an absent attribute and an empty one, the key order and the
 * state of new values.
 */
#include "formats/shapes/shape_features.h"

#include <gtest/gtest.h>

#include <locale>

namespace orb {
namespace shape_features_test {

TEST(AttributeValue, FormatsDoublesWithSeventeenDigits) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {100.0, "100"}, {1.5, "1.5"},     {0.1, "0.10000000000000001"},       {1e21, "1e+21"},
        {2.0, "2"},     {-3.25, "-3.25"}, {1234567.891, "1234567.8910000001"}};
    for (const auto& c : cases) {
        // Text and number are both checked: 1234567.891 shows its rounding in the 17th digit, yet
        // reading that text must give the identical double.
        EXPECT_EQ(AttributeValue(c.value).text, c.text) << c.value;
        EXPECT_EQ(AttributeValue(c.value).toDouble(), c.value) << "the text gives the double back";
    }
    EXPECT_EQ(AttributeValue(-42).text, "-42");
    EXPECT_EQ(AttributeValue(0).text, "0");
}

// The two columns differ where toInt stops early: "2.5e-1x" is 0.25 as a double but 2 as an
// integer, and ".5" has no digit before the point, so its integer is 0.
TEST(AttributeValue, ReadsTheLongestNumberAtTheStart) {
    const struct {
        const char* text;
        double number;
        int integer;
    } cases[] = {
        {"", 0, 0},        {" 12.5m", 12.5, 12}, {"abc", 0, 0},  {"1e3", 1000, 1},
        {"-0.5", -0.5, 0}, {"42.9", 42.9, 42},   {"x", 0, 0},    {"+7", 7, 7},
        {"1e", 1, 1},      {"1e+", 1, 1},        {".5", 0.5, 0}, {"-", 0, 0},
        {"\t 3;4", 3, 3},  {"2.5e-1x", 0.25, 2}, {"1,5", 1, 1},  {"5.", 5, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AttributeValue(c.text).toDouble(), c.number) << '"' << c.text << '"';
        EXPECT_EQ(AttributeValue(c.text).toInt(), c.integer) << '"' << c.text << '"';
    }
}

// A decimal comma and digit grouping, as a user's locale may have them.
struct CommaNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The byte 3 asks for groups of three digits, so a stream that followed this locale would
    // write 1234.25 as "1.234,25".
    std::string do_grouping() const override { return "\3"; }
};

TEST(AttributeValue, IgnoresTheGlobalLocale) {
    // The new locale owns the facet and deletes it, so there is no delete here.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
    const std::string text = AttributeValue(1234.25).text;
    const double number = AttributeValue("1234.25").toDouble();
    // Restored before the checks, so that a failed one does not leave the changed locale to later
    // tests.
    std::locale::global(previous);
    EXPECT_EQ(text, "1234.25");
    EXPECT_EQ(number, 1234.25);
}

TEST(ShapeFeature, LayerNameFallsBackByKindOnlyWhenAbsent) {
    ShapeFeature f;
    const struct {
        std::int32_t type;
        const char* name;
    } cases[] = {{0, "Unknown Point Feature"},
                 {1, "Unknown Line Type"},
                 {2, "Unknown Area Type"},
                 {3, "Unknown Feature"},
                 {-1, "Unknown Feature"}};
    // No "LAYER" is set during this loop, so each name comes from the type alone; 3 and -1 stand
    // for types of no known kind.
    for (const auto& c : cases) {
        f.type = c.type;
        EXPECT_EQ(f.layerName(), c.name);
    }
    f.setAttribute("LAYER", AttributeValue(""));
    EXPECT_EQ(f.layerName(), "") << "an empty layer is a layer";
    f.setAttribute("LAYER", AttributeValue("roads"));
    EXPECT_EQ(f.layerName(), "roads");
}

TEST(ShapeFeature, AttributesAreOrderedBytewiseAndReplaced) {
    ShapeFeature f;
    f.setAttribute("b", AttributeValue("1"));
    f.setAttribute("B", AttributeValue("2"));
    f.setAttribute("a", AttributeValue("3"));
    f.setAttribute("b", AttributeValue("4"));
    // Four calls leave three keys, as the second "b" replaces the first. Capital B is byte 0x42
    // and sorts before a, 0x61.
    EXPECT_EQ(f.attributeNames(), (std::set<std::string>{"B", "a", "b"}));
    EXPECT_EQ(*f.attributeNames().begin(), "B");
    EXPECT_EQ(f.attributes.size(), 3u);
    EXPECT_EQ(f.attribute("b").text, "4");

    EXPECT_EQ(f.attribute("missing").text, "");
    EXPECT_FALSE(f.hasAttribute("missing")) << "reading an absent key must not add it";
    EXPECT_EQ(f.name(), "");
    // name() gives "" both before and after this call; only hasAttribute tells an empty label from
    // an absent one.
    f.setAttribute("NAME", AttributeValue(""));
    EXPECT_TRUE(f.hasAttribute("NAME"));
}

TEST(ShapeFeature, NewValuesAreEmpty) {
    const ShapeFeature f;
    EXPECT_TRUE(f.vertices.empty());
    EXPECT_EQ(f.type, 0);
    EXPECT_FALSE(f.hasZ);
    EXPECT_TRUE(f.attributes.empty());
    const ShapeFeatureSet set;
    EXPECT_TRUE(set.features.empty());
    EXPECT_FALSE(set.crs.isValid());
}

}  // namespace shape_features_test
}  // namespace orb
