/*
 * Checks the property map and its text conversions against small maps and tables of literal texts.
 * The map tests build keys by hand, change them and look through value(), contains(), item() and
 * iteration, so that the access paths must agree. The conversion tests run writers and readers
 * apart first, then feed one into the other. The tests share no map; the one piece of process-wide
 * state touched is the global locale, which the last test swaps and puts back.
 */
#include "document/photos/meta_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <string>
#include <vector>

namespace orb {
namespace meta_data_test {

// A decimal-comma numeric facet, as German locales have; built here because the machine may have
// no such locale installed.
class CommaNumpunct : public std::numpunct<char> {
  protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The octal escape is one byte of value 3: digits in groups of three, so a stream using this
    // facet would write 1234567 as "1.234.567".
    std::string do_grouping() const override { return "\3"; }
};

TEST(MetaData, TellsAnEmptyValueFromAnAbsentKey) {
    MetaData meta;
    EXPECT_EQ(meta.value("Exif/Make"), "");
    EXPECT_EQ(meta.value("Exif/Make", "none"), "none");
    EXPECT_FALSE(meta.contains("Exif/Make"));

    meta.setValue("Exif/Make", "");
    EXPECT_TRUE(meta.contains("Exif/Make"));
    // The default differs from the stored text, so a map that treated empty as absent would return
    // "none" here.
    EXPECT_EQ(meta.value("Exif/Make", "none"), "");

    meta.setValue("Exif/Make", "Canon");
    EXPECT_EQ(meta.value("Exif/Make", "none"), "Canon");
    // Still one entry: the second setValue replaced the empty text instead of adding a key.
    EXPECT_EQ(meta.size(), 1u);

    meta.remove("Exif/Make");
    meta.remove("Exif/Make");  // absent: nothing happens
    EXPECT_FALSE(meta.contains("Exif/Make"));
    EXPECT_EQ(meta.size(), 0u);
}

TEST(MetaData, ItemsComeInByteOrderOfTheKeys) {
    MetaData meta;
    meta.setValue("b", "2");
    meta.setValue("a", "1");
    meta.setValue("ab", "3");
    meta.setValue("\xc3\xa9", "4");  // UTF-8 bytes above 0x7f sort after ASCII
    meta.setValue("B", "5");

    // std::string compares chars as unsigned, so 0xc3 comes last even where char is signed.
    // Upper-case "B" (0x42) precedes "a" (0x61), and "a" precedes "ab" as its prefix.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"B", "5"}, {"a", "1"}, {"ab", "3"}, {"b", "2"}, {"\xc3\xa9", "4"}};
    // Fatal on purpose: the iteration below indexes expected by the number of entries visited and
    // would run past its end if the map held more.
    ASSERT_EQ(meta.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(meta.item(i), expected[i]) << i;
    }
    // The first position past the end and one far beyond it both give the empty pair.
    EXPECT_EQ(meta.item(meta.size()), (std::pair<std::string, std::string>()));
    EXPECT_EQ(meta.item(1000), (std::pair<std::string, std::string>()));

    size_t visited = 0;
    for (const auto& [key, value] : meta) {
        EXPECT_EQ(key, expected[visited].first);
        EXPECT_EQ(value, expected[visited].second);
        ++visited;
    }
    EXPECT_EQ(visited, expected.size());
}

TEST(MetaData, GroupsMatchOnlyWithTheirSlash) {
    MetaData meta;
    // In key order these are "alig/c", "align", "align/a", "align/z", "alignment/b", since '/'
    // sorts before letters. The group therefore sits between two near misses, the bare key and a
    // longer group name.
    meta.setValue("align/a", "1");
    meta.setValue("alignment/b", "2");
    meta.setValue("align", "3");
    meta.setValue("alig/c", "4");
    meta.setValue("align/z", "5");

    EXPECT_TRUE(meta.containsPrefix("align"));
    EXPECT_TRUE(meta.containsPrefix("alignment"));
    // A full key is no group: the search is for "alig/c/", which nothing begins with.
    EXPECT_FALSE(meta.containsPrefix("alig/c"));
    EXPECT_FALSE(meta.containsPrefix("ali"));

    meta.removePrefix("align");
    EXPECT_FALSE(meta.contains("align/a"));
    EXPECT_FALSE(meta.contains("align/z"));
    EXPECT_TRUE(meta.contains("alignment/b"));
    EXPECT_TRUE(meta.contains("align"));
    EXPECT_TRUE(meta.contains("alig/c"));
    EXPECT_FALSE(meta.containsPrefix("align"));

    MetaData bare;
    bare.setValue("align", "x");
    EXPECT_FALSE(bare.containsPrefix("align"));
}

TEST(MetaData, CopiesAreDeepAndClearEmpties) {
    MetaData a;
    a.setValue("k", "v");
    MetaData b = a;
    b.setValue("k", "w");
    EXPECT_EQ(a.value("k"), "v");
    EXPECT_NE(a, b);
    // Equality goes by content, so giving b its old value back makes the maps equal again although
    // they were changed separately.
    b.setValue("k", "v");
    EXPECT_EQ(a, b);
    a.clear();
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b.size(), 1u);
}

TEST(MetaDataText, WritersGiveTheDocumentedText) {
    struct Case {
        std::string actual;
        std::string expected;
    };
    // Precision decides the notation: 1e15 needs 16 digits and turns to an exponent,
    // 123456789012345 has 15 and stays plain. For float the limit lies between 100000 and 1234567.
    // The sum 0.1 + 0.2 is slightly above 0.3, and 15 digits round that excess away.
    const Case cases[] = {
        {intToString(0), "0"},
        {intToString(-42), "-42"},
        {intToString(std::numeric_limits<int32_t>::min()), "-2147483648"},
        {uint64ToString(18446744073709551615ull), "18446744073709551615"},
        {uint64ToString(1234567), "1234567"},
        {doubleToString(0.005), "0.005"},
        {doubleToString(1.0 / 3.0), "0.333333333333333"},
        {doubleToString(0.00001), "1e-05"},
        {doubleToString(0.0001), "0.0001"},
        {doubleToString(2.0), "2"},
        {doubleToString(1e20), "1e+20"},
        {doubleToString(1e15), "1e+15"},
        {doubleToString(123456789012345.0), "123456789012345"},
        {doubleToString(0.1 + 0.2), "0.3"},
        {doubleToString(-0.0), "-0"},
        {doubleToString(std::numeric_limits<double>::quiet_NaN()), "nan"},
        {doubleToString(std::numeric_limits<double>::infinity()), "inf"},
        {doubleToString(-std::numeric_limits<double>::infinity()), "-inf"},
        {doubleToString(4000 / 25.4), "157.48031496063"},
        {floatToString(1.0f / 3.0f), "0.333333"},
        {floatToString(100000.0f), "100000"},
        {floatToString(1234567.0f), "1.23457e+06"},
        {floatToString(2.5f), "2.5"},
        {boolToString(true), "true"},
        {boolToString(false), "false"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(MetaDataText, ReadersTakeTheLeadingNumber) {
    struct IntCase {
        const char* text;
        int32_t value;
    };
    for (const IntCase& c : {IntCase{"12.7", 12}, IntCase{" 42abc", 42}, IntCase{"abc", 0},
                             IntCase{"", 0}, IntCase{"-7", -7}, IntCase{"+3", 3}}) {
        EXPECT_EQ(stringToInt(c.text), c.value) << c.text;
    }
    // The largest 64-bit value, 2^64 - 1, which a reader going through a signed type or a double
    // could not return.
    EXPECT_EQ(stringToUInt64("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(stringToUInt64("4000 px"), 4000u);
    EXPECT_EQ(stringToUInt64("x"), 0u);
    EXPECT_EQ(stringToFloat("2.5e1"), 25.0f);
    EXPECT_EQ(stringToFloat("7/2"), 7.0f);  // plain reader: stops at the slash
    EXPECT_EQ(stringToFloat("none"), 0.0f);
}

TEST(MetaDataText, DoublesReadQuotients) {
    struct Case {
        const char* text;
        double value;
    };
    // The right side is itself read as a quotient: "1/2/4/8" is 1 / (2 / (4 / 8)) = 1 / (2 / 0.5)
    // = 0.25, where dividing from left to right would give 0.015625.
    const Case cases[] = {
        {"1/200", 0.005},  {"72/1", 72}, {"1/2/4", 2},      {"/5", 0},
        {"-3/2", -1.5},    {"7/2", 3.5}, {"2.5", 2.5},      {"inf", 0},
        {" 1e-3x", 0.001}, {"", 0},      {"1/2/4/8", 0.25}, {"x/2", 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(stringToDouble(c.text), c.value) << c.text;
    }
    EXPECT_EQ(stringToDouble("3/0"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(stringToDouble("1/0"), std::numeric_limits<double>::infinity());
    // NaN compares unequal even to itself, so an equality check could not pass.
    EXPECT_TRUE(std::isnan(stringToDouble("0/0")));
}

// A value read from a file may hold any number of slashes; reading it must not recurse once per
// slash (a deep recursion would overflow the stack).
TEST(MetaDataText, ManySlashesReadWithoutRecursion) {
    std::string text = "1";
    for (int i = 0; i < 200000; ++i) {
        text += "/1";
    }
    // Ones divide to 1 in whatever order, so what counts here is that the call returns at all.
    EXPECT_EQ(stringToDouble(text), 1.0);
}

TEST(MetaDataText, NumbersRoundTripThroughTheirWriters) {
    for (double v : {0.0, 1.5, -2.25, 1e-300, 6.02214076e23, 123.456}) {
        // Fifteen digits leave a relative error of at most about 5e-15, inside the 1e-14 allowed.
        // For 0.0 the tolerance is 0 and the value must come back exactly.
        EXPECT_NEAR(stringToDouble(doubleToString(v)), v, std::abs(v) * 1e-14) << v;
    }
    // The minimum is written as a subtraction because 2147483648 does not fit an int, and the list
    // needs elements of one type.
    for (int32_t v : {0, 1, -1, 2147483647, -2147483647 - 1}) {
        EXPECT_EQ(stringToInt(intToString(v)), v);
    }
    // This is 2^53 + 1, the first whole number a double cannot hold; a detour through double would
    // give ...992.
    EXPECT_EQ(stringToUInt64(uint64ToString(9007199254740993ull)), 9007199254740993ull);
    EXPECT_EQ(stringToFloat(floatToString(0.25f)), 0.25f);
}

TEST(MetaDataText, BooleansAreTrueOnlyForThreeWords) {
    for (const char* text : {"yes", "true", "1"}) {
        EXPECT_TRUE(stringToBool(text)) << text;
    }
    // Near misses of the three words: other case, a space on either side, and a number other than
    // 1. Nothing is trimmed or folded before the comparison.
    for (const char* text : {"no", "false", "0", "", "True", "YES", "1 ", " true", "2"}) {
        EXPECT_FALSE(stringToBool(text)) << text;
    }
    EXPECT_TRUE(stringToBool(boolToString(true)));
    EXPECT_FALSE(stringToBool(boolToString(false)));
}

TEST(MetaDataText, ConversionsIgnoreTheUserLocale) {
    // The new locale owns the facet and deletes it. Results are gathered while it is global and
    // checked only after the previous one is restored, so the assertions and later tests run under
    // the usual locale.
    const std::locale previous = std::locale::global(std::locale(std::locale(), new CommaNumpunct));
    const std::string written = doubleToString(2.5);
    const std::string writtenFloat = floatToString(1234.5f);
    // A reader that followed the global locale would take the comma as the decimal point and
    // return 2.5; the classic one stops there and gives 2.
    const double read = stringToDouble("2,5");
    const double readDot = stringToDouble("1234.5");
    const std::string big = intToString(1234567);
    std::locale::global(previous);

    EXPECT_EQ(written, "2.5");
    EXPECT_EQ(writtenFloat, "1234.5");
    EXPECT_EQ(read, 2.0);
    EXPECT_EQ(readDot, 1234.5);
    EXPECT_EQ(big, "1234567");
}

}  // namespace meta_data_test

}  // namespace orb
