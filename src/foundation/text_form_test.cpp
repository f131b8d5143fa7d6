/*
 * Checks the text writers and readers against literal texts, against printf and strtof as
 * independent implementations, and under a global locale with a decimal comma. The random tests
 * use fixed seeds, so a failure can be repeated. CommaLocaleScope changes state of the whole
 * process, namely the global C++ locale and LC_NUMERIC, and its destructor restores both. The
 * printf comparisons need a decimal point from the C locale, so they must run outside such a
 * scope.
 */
#include "foundation/text_form.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <locale>
#include <random>
#include <sstream>

#include "foundation/variant.h"

namespace orb {
namespace text_form_test {

// A numeric facet with a decimal comma and a '.' as thousands separator, as German locales
// have; built here because the machine may have no such locale installed.
class CommaNumpunct : public std::numpunct<char> {
  protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Each byte of the grouping string is a number, not a digit character: "\3" means groups of
    // three, so a stream with this facet writes 1234567 as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

// Makes a decimal-comma locale the global C++ locale (and a de_DE C locale, when one is
// installed) for the lifetime of the object.
class CommaLocaleScope {
  public:
    CommaLocaleScope()
        : previous_(std::locale::global(std::locale(std::locale(), new CommaNumpunct))) {
        const char* old = std::setlocale(LC_NUMERIC, nullptr);
        // Copied into a string because later setlocale calls may overwrite the text that old
        // points to.
        previousC_ = old ? old : "C";
        // The first installed name wins. With none installed the C locale stays as it was, and
        // only the C++ streams use the comma.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"}) {
            if (std::setlocale(LC_NUMERIC, name)) {
                break;
            }
        }
    }
    ~CommaLocaleScope() {
        std::locale::global(previous_);
        // Must follow the line above: when the restored C++ locale has a name, std::locale::global
        // sets the C locale as well and would overwrite LC_NUMERIC.
        std::setlocale(LC_NUMERIC, previousC_.c_str());
    }

  private:
    std::locale previous_;
    std::string previousC_;
};

// snprintf follows LC_NUMERIC, so the decimal point in the result depends on the current C locale.
std::string printfText(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

TEST(TextForm, WritersGiveTheDocumentedText) {
    struct Case {
        std::string actual;
        std::string expected;
    };
    std::vector<double> two = {1, 1};
    const Case cases[] = {
        {toString(true), "true"},
        {toString(false), "false"},
        {toString(-12), "-12"},
        {toString(std::numeric_limits<unsigned long long>::max()), "18446744073709551615"},
        {toString(1.f / 3), "0.33333334"},
        {toString(0.1f), "0.1"},
        {toString(0.1), "0.10000000000000001"},
        {toString(1.0), "1"},
        {toString(1e20), "1e+20"},
        {toString(-1234.5), "-1234.5"},
        {toStringScientific(1.0), "1.0000000000000000e+00"},
        {toStringScientific(0.1), "1.0000000000000001e-01"},
        {toString(std::vector<double>()), ""},
        {toString(two), "1.0000000000000000e+00 1.0000000000000000e+00"},
        {toString(vector3<double>(1, -2, 0.5)),
         "1.0000000000000000e+00 -2.0000000000000000e+00 5.0000000000000000e-01"},
        {toString("abc"), "abc"},
        {toString(std::string("a b")), "a b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(TextForm, MatrixWritersListElementsRowByRow) {
    Matrix3x3 m;
    for (int i = 0; i < 9; ++i) {
        // Nine different values, so two elements written in the wrong order would show.
        m.m[i] = i;
    }
    std::string expected;
    for (int i = 0; i < 9; ++i) {
        expected += (i ? " " : "") + printfText("%.16e", i);
    }
    EXPECT_EQ(toString(m), expected);

    const Matrix4x4 t = Matrix4x4::identity();
    Matrix4x4 back;
    // Goes through text and back; the 16 digits after the point let every element return exactly.
    ASSERT_TRUE(fromString(toString(t), back));
    EXPECT_EQ(back, t);
}

// printf in the "C" locale is an independent implementation of %.17g and %.16e.
TEST(TextForm, DoubleWritersMatchPrintfAndReadBackExactly) {
    std::mt19937_64 random(12345);
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns reach all exponents, both signs and subnormal numbers, which random
        // values from a numeric interval would hardly do. About one pattern in 2048 is an infinity
        // or a NaN and is skipped below.
        const double value = std::bit_cast<double>(random());
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string general = toString(value);
        const std::string scientific = toStringScientific(value);
        ASSERT_EQ(general, printfText("%.17g", value));
        ASSERT_EQ(scientific, printfText("%.16e", value));
        double back = 0;
        ASSERT_TRUE(fromString(general, back)) << general;
        // Comparing bits also tells -0 from 0, which == treats as equal.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value));
        ASSERT_EQ(fromString<double>(scientific), value) << scientific;
    }
}

// Eight digits lose about one float in ten; those get a ninth digit, all others stay as %.8g.
TEST(TextForm, FloatWriterKeepsEightDigitsUnlessTheValueNeedsNine) {
    std::mt19937 random(777);
    int needingNine = 0;
    for (int i = 0; i < 20000; ++i) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = toString(value);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(fromString<float>(text)),
                  std::bit_cast<std::uint32_t>(value))
            << text;
        const std::string eight = printfText("%.8g", value);
        // strtof decides independently of the writer whether eight digits are enough, and so which
        // of the two texts is expected.
        if (std::strtof(eight.c_str(), nullptr) == value) {
            ASSERT_EQ(text, eight);
        } else {
            ASSERT_EQ(text, printfText("%.9g", value));
            // Counted so that the check after the loop can show that the nine-digit branch was
            // really taken.
            ++needingNine;
        }
    }
    EXPECT_GT(needingNine, 0) << "the table should hold floats that eight digits lose";
}

TEST(TextForm, FixedCountReadersNeedEveryNumberAndIgnoreTheRest) {
    Matrix3x3 m;
    // Eight numbers are one too few for the matrix; the next line has all nine, and the words
    // behind them are never read.
    EXPECT_FALSE(fromString("1 2 3 4 5 6 7 8", m));
    EXPECT_TRUE(fromString("1 2 3 4 5 6 7 8 9 trailing words", m));
    EXPECT_EQ(m(2, 2), 9);
    // The second number lands in row 0, column 1, which fixes the row by row order; column by
    // column it would be 4.
    EXPECT_EQ(m(0, 1), 2);

    vector3<double> v;
    // Tab, line feed and repeated blanks all separate numbers, and the last number ends at the "x"
    // of "7xyz".
    EXPECT_TRUE(fromString("\t1.5\n -2e3   7xyz", v));
    EXPECT_EQ(v, vector3<double>(1.5, -2000, 7));
    EXPECT_FALSE(fromString("1 2 x", v));

    double d = 0;
    EXPECT_FALSE(fromString("", d));
    EXPECT_FALSE(fromString("abc", d));
    EXPECT_TRUE(fromString("  -0.25e1", d));
    EXPECT_EQ(d, -2.5);
}

TEST(TextForm, VectorReaderAppendsUntilTheFirstNonNumber) {
    // The 7 already present must survive, as the reader appends.
    std::vector<double> values = {7};
    EXPECT_TRUE(fromString("1 2\t3\n4e1 x 5", values));
    // "4e1" is read as 40, then "x" stops the reader, so the 5 behind it is not reached.
    EXPECT_EQ(values, (std::vector<double>{7, 1, 2, 3, 40}));
    EXPECT_TRUE(fromString("", values));
    EXPECT_EQ(values.size(), 5u);
}

TEST(TextForm, SingleValueReadersGiveZeroWhenNoNumberCanBeRead) {
    EXPECT_EQ(fromString<int>("abc"), 0);
    EXPECT_EQ(fromString<int>("  42  "), 42);
    EXPECT_EQ(fromString<int>("12abc"), 12);
    EXPECT_EQ(fromString<int>("-7"), -7);
    // Beyond the range of int, which gives 0 and not the nearest limit.
    EXPECT_EQ(fromString<int>("99999999999"), 0);
    EXPECT_EQ(fromString<unsigned long long>("18446744073709551615"),
              std::numeric_limits<unsigned long long>::max());
    EXPECT_EQ(fromString<unsigned long long>("x"), 0u);
    // The number ends before the "f" suffix, which is left unread.
    EXPECT_EQ(fromString<float>("0.5f"), 0.5f);
    EXPECT_EQ(fromString<float>(""), 0.f);
    EXPECT_EQ(fromString<double>("1e-3"), 1e-3);
    // Stream extraction does not accept the word "inf", so an infinity written by toString does
    // not come back as one.
    EXPECT_EQ(fromString<double>("inf"), 0.0);
    EXPECT_EQ(fromString<std::string>(" a b "), " a b ");
}

TEST(TextForm, ParseBoolAcceptsExactlyYesTrueAndOne) {
    // Near misses matter most here: other capitals, a blank before or after, and a number other
    // than 1.
    const std::pair<const char*, bool> cases[] = {
        {"yes", true},  {"true", true},   {"1", true},      {"True", false},
        {"YES", false}, {"no", false},    {"false", false}, {"0", false},
        {"", false},    {" true", false}, {"2", false},     {"1 ", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseBool(text), expected) << '"' << text << '"';
    }
}

TEST(TextForm, SanitizeXmlTextReplacesControlBytesOnly) {
    std::string text("\x01\x09\x1f", 3);
    sanitizeXmlText(text);
    EXPECT_EQ(text, "?\t?");

    // Holds each byte value once at its own index, NUL included, so the loop below can take the
    // expected byte from the position.
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    sanitizeXmlText(all);
    ASSERT_EQ(all.size(), 256u);
    for (int b = 0; b < 256; ++b) {
        // Bytes from 0x80 up belong to the kept ones, which catches a comparison made on a signed
        // char.
        const bool kept = b >= 0x20 || b == '\t' || b == '\n' || b == '\r';
        EXPECT_EQ(static_cast<unsigned char>(all[b]), kept ? b : '?') << "byte " << b;
    }
}

TEST(TextForm, DecimalCommaLocaleChangesNothing) {
    CommaLocaleScope scope;
    // The process really formats with a comma now, or the test would prove nothing.
    std::ostringstream probe;
    probe << 0.5;
    ASSERT_EQ(probe.str(), "0,5");

    EXPECT_EQ(toString(0.5), "0.5");
    // Eight digits of 1234567.25 give 1234567.2. Floats of this size lie 0.125 apart, so that text
    // still reads back as 1234567.25 and no ninth digit is added.
    EXPECT_EQ(toString(1234567.25f), "1234567.2");
    EXPECT_EQ(toString(1234567), "1234567");
    EXPECT_EQ(toStringScientific(-2.5), "-2.5000000000000000e+00");
    EXPECT_EQ(fromString<double>("2.5"), 2.5);
    // In the classic locale the comma ends the number; with the global facet this would be 2.5.
    EXPECT_EQ(fromString<double>("2,5"), 2.0);
    // With the global facet the point would be a thousands separator and the result 1234; the
    // classic reader stops at it.
    EXPECT_EQ(fromString<int>("1.234"), 1);
    vector3<double> v;
    ASSERT_TRUE(fromString("0.5 1.25 2.125", v));
    EXPECT_EQ(v, vector3<double>(0.5, 1.25, 2.125));

    EXPECT_EQ(Variant(0.5).toString(), "0.5");
    // Variant separates list elements with ';', so a decimal comma or a grouping point inside an
    // element would show up here.
    EXPECT_EQ(Variant(std::vector<float>{1.5f, 1234.5f}).toString(), "1.5;1234.5");
    EXPECT_EQ(Variant("2.5").toDouble(), 2.5);
    EXPECT_EQ(Variant("1234;5").toIntVector(), (std::vector<int>{1234, 5}));
}

}  // namespace text_form_test

}  // namespace orb
