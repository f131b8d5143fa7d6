/*
 * Pins down Variant conversion with GoogleTest cases: writing numbers as text, parsing text back,
 * converting between numeric tags, and the order in which special targets are handled. Most tests
 * walk a table of inputs and compare the result's text form or its raw elements. Two templates
 * serve them: one copies a value's elements into a typed vector after checking its tag, the other
 * sends a number through text and back and compares bit patterns. Each test builds its own values
 * and shares no state with the others, so they can run in any order.
 */
#include "foundation/variant_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace orb {
namespace variant_text_test {

template <class T>
std::vector<T> elementsOf(const Variant& v) {
    EXPECT_EQ(v.type(), variantTypeOf<T>());
    std::vector<T> out(v.size());
    // An empty vector may give a null data pointer, and memcpy requires valid pointers even for a
    // length of zero.
    if (!out.empty()) {
        std::memcpy(out.data(), v.data(), out.size() * sizeof(T));
    }
    return out;
}

// Widens the bit pattern of a float or double to 64 bits, so that two values can be compared
// exactly. Comparing with == would accept 0.0 for -0.0 and miss a lost sign. A T of any size other
// than 4 must have 8 bytes, or bit_cast does not compile.
template <class T>
std::uint64_t bitsOf(T value) {
    if constexpr (sizeof(T) == 4) {
        return std::bit_cast<std::uint32_t>(value);
    } else {
        return std::bit_cast<std::uint64_t>(value);
    }
}

// Writes the value's text form, reads it back into the same tag and compares bit patterns.
template <class T>
void expectTextRoundTrip(T value) {
    const Variant text = convertVariant(Variant(value), Variant::String);
    // ASSERT returns from this helper alone: the loop in the calling test goes on with its next
    // value.
    ASSERT_EQ(text.type(), Variant::String);
    const Variant back = convertVariant(text, variantTypeOf<T>());
    // Must come before the memcpy below, which reads one whole element.
    ASSERT_EQ(back.size(), 1u) << text.toString();
    T read;
    std::memcpy(&read, back.data(), sizeof read);
    EXPECT_EQ(bitsOf(read), bitsOf(value)) << "text " << text.toString();
}

TEST(VariantText, NumericValuesJoinTheirElementsWithSemicolons) {
    struct Case {
        Variant value;
        std::string text;
    };
    // 8-bit elements must appear as numbers: 65 gives "65", not "A". The float nearest 123456789
    // is 123456792; six digits would read back as 123457000 and seven as 123456800, so eight are
    // expected. Negative zero keeps its sign.
    const Case cases[] = {
        {Variant(std::vector<int>{1, -2, 3}), "1;-2;3"},
        {Variant(std::vector<unsigned char>{65, 255}), "65;255"},
        {Variant(static_cast<signed char>(-1)), "-1"},
        {Variant(static_cast<unsigned char>(65)), "65"},
        {Variant(std::numeric_limits<unsigned long long>::max()), "18446744073709551615"},
        {Variant(std::numeric_limits<long>::min()), "-9223372036854775808"},
        {Variant(0.1f), "0.1"},
        {Variant(123456789.f), "1.2345679e+08"},
        {Variant(1e20), "1e+20"},
        {Variant(0.5), "0.5"},
        {Variant(std::vector<float>{0.25f, -8.f}), "0.25;-8"},
        {Variant(-0.0), "-0"},
        {Variant(std::numeric_limits<double>::infinity()), "inf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.toString(), c.text);
    }
}

// The form is written with 6 (float) or 15 (double) significant digits, and with more only when
// those would not give the value back.
TEST(VariantText, FloatingTextKeepsTheShortFormWhenItReadsBackExactly) {
    // Six digits would give 1.23457e+06, which reads back as 1234570, so a seventh is needed.
    EXPECT_EQ(Variant(1234567.f).toString(), "1234567");
    EXPECT_EQ(Variant(16777216.f).toString(), "16777216");
    EXPECT_EQ(Variant(100000.0).toString(), "100000");
    EXPECT_EQ(Variant(1.0 / 3).toString(), "0.3333333333333333");
    // The sum lies just above 0.3: with 16 digits it would read back as 0.3, so this one needs all
    // 17.
    EXPECT_EQ(Variant(0.1 + 0.2).toString(), "0.30000000000000004");
    EXPECT_EQ(Variant(1.5e-7).toString(), "1.5e-07");
}

TEST(VariantText, FloatAndDoubleSurviveTheTextForm) {
    // The picks sit where digits or signs get lost: negative zero, subnormals (denorm_min and
    // 1e-40f), both ends of the range, and 2^24, where the spacing between floats grows from 1 to
    // 2.
    const float floats[] = {0.1f,
                            1.f / 3,
                            16777216.f,
                            123456789.f,
                            -0.f,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::epsilon(),
                            3.4028e38f,
                            1e-40f};
    for (float f : floats) {
        expectTextRoundTrip(f);
    }

    // 2.2250738585072009e-308 is the largest subnormal, one step below min(). 9007199254740993 is
    // 2^53 + 1, which a double cannot hold, so the literal is already 9007199254740992 when the
    // test gets it.
    const double doubles[] = {0.1,
                              1.0 / 3,
                              0.1 + 0.2,
                              1e300,
                              -1e-300,
                              -0.0,
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::lowest(),
                              std::numeric_limits<double>::epsilon(),
                              2.2250738585072009e-308,
                              9007199254740993.0};
    for (double d : doubles) {
        expectTextRoundTrip(d);
    }

    // The fixed seed repeats the same values on each run. Random bit patterns spread over the
    // whole exponent range, which random numbers from an interval would not.
    std::mt19937_64 random(99);
    for (int i = 0; i < 5000; ++i) {
        const double d = std::bit_cast<double>(random());
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        // Infinities and NaN are skipped because their text reads back as 0 and could not match.
        if (std::isfinite(d)) {
            expectTextRoundTrip(d);
        }
        if (std::isfinite(f)) {
            expectTextRoundTrip(f);
        }
    }
}

// Shorter texts than the writer now produces must still parse to the nearest value of the digits
// they hold: "1.23457e+06" is 1234570, with no attempt to recover a longer number. The comparisons
// are exact, so parsing has to round as the compiler does for the same literal.
TEST(VariantText, TextsWrittenWithFifteenDigitsStillRead) {
    EXPECT_EQ(Variant("0.333333333333333").toDouble(), 0.333333333333333);
    EXPECT_EQ(Variant("1.23457e+06").toFloat(), 1234570.f);
    EXPECT_EQ(Variant("1.67772e+07").toFloat(), 16777200.f);
    EXPECT_EQ(Variant("0.3;1e+20;-4").toDoubleVector(), (std::vector<double>{0.3, 1e20, -4}));
}

TEST(VariantText, TextIsCutAtSemicolonsLikeLineReading) {
    struct Case {
        const char* text;
        std::vector<int> elements;
    };
    const Case cases[] = {
        {"1; 2 ;3", {1, 2, 3}}, {"1;;3", {1, 0, 3}}, {"1;2;", {1, 2}}, {"1;2", {1, 2}},
        {";5", {0, 5}},         {";", {0}},          {"", {}},         {"12abc;x", {12, 0}},
    };
    for (const Case& c : cases) {
        const Variant v = convertVariant(Variant(c.text), Variant::Int32);
        EXPECT_EQ(v.type(), Variant::Int32) << c.text;
        EXPECT_EQ(elementsOf<int>(v), c.elements) << '"' << c.text << '"';
    }
    // The explicit length of 6 keeps the NUL and the ";6" after it in the string. Without it the
    // string would end at the NUL by itself, and the cut made by the parser would go untested.
    EXPECT_EQ(elementsOf<int>(convertVariant(Variant(std::string("4;5\0;6", 6)), Variant::Int32)),
              (std::vector<int>{4, 5}));
}

TEST(VariantText, FieldsAreReadLikeClassicStreamExtraction) {
    struct Case {
        const char* text;
        Variant::Type type;
        std::string expected;  // text form of the result
    };
    // The narrow tags differ on overflow: "300" as UInt8 is read as int and keeps its low 8 bits
    // (300 - 256 = 44), and "128" as Int8 becomes -128, while "70000" as Int16 stops at the limit
    // 32767. For integer tags "1e3" ends at the 'e' and "0x10" at the 'x'.
    const Case cases[] = {
        {"abc", Variant::Double, "0"},
        {"2.9", Variant::Int32, "2"},
        {"2.9", Variant::Double, "2.9"},
        {"2.9", Variant::Float, "2.9"},
        {"1e3", Variant::Int16, "1"},
        {"1e3", Variant::Double, "1000"},
        {"0x10", Variant::Int32, "0"},
        {"2,5", Variant::Double, "2"},
        {"300", Variant::UInt8, "44"},
        {"-1", Variant::UInt8, "255"},
        {"-1", Variant::Int8, "-1"},
        {"128", Variant::Int8, "-128"},
        {"-1", Variant::UInt32, "4294967295"},
        {"-1", Variant::UInt16, "65535"},
        {"99999999999", Variant::Int32, "2147483647"},
        {"-99999999999", Variant::Int32, "-2147483648"},
        {"70000", Variant::Int16, "32767"},
        {"1e999", Variant::Double, "1.7976931348623157e+308"},
        {"-1e999", Variant::Float, "-3.4028235e+38"},
        {"18446744073709551615", Variant::ULongLong, "18446744073709551615"},
        {"-9223372036854775808", Variant::LongLong, "-9223372036854775808"},
        {" +7 ", Variant::Long, "7"},
    };
    for (const Case& c : cases) {
        const Variant v = convertVariant(Variant(c.text), c.type);
        EXPECT_EQ(v.type(), c.type) << c.text;
        EXPECT_EQ(v.toString(), c.expected) << '"' << c.text << "\" as tag " << c.type;
    }
}

TEST(VariantText, IntegerElementsConvertByTwosComplement) {
    EXPECT_EQ(elementsOf<unsigned short>(
                  convertVariant(Variant(static_cast<signed char>(-1)), Variant::UInt16)),
              (std::vector<unsigned short>{65535}));
    EXPECT_EQ(elementsOf<unsigned char>(convertVariant(Variant(300), Variant::UInt8)),
              (std::vector<unsigned char>{44}));
    // 2^32 + 5 keeps its low 32 bits, which are 5.
    EXPECT_EQ(elementsOf<int>(convertVariant(Variant((1ll << 32) + 5), Variant::Int32)),
              (std::vector<int>{5}));
    EXPECT_EQ(elementsOf<long long>(convertVariant(Variant(0xFFFFFFFFu), Variant::LongLong)),
              (std::vector<long long>{4294967295ll}));
    EXPECT_EQ(elementsOf<long long>(convertVariant(Variant(-3l), Variant::LongLong)),
              (std::vector<long long>{-3}));
    // 2^64 - 1 has more bits than a double's 53 and rounds up to 2^64.
    EXPECT_EQ(elementsOf<double>(convertVariant(
                  Variant(std::numeric_limits<unsigned long long>::max()), Variant::Double)),
              (std::vector<double>{18446744073709551616.0}));
    // 2^24 + 1 lies halfway between two floats; the tie goes to the even one, 16777216.
    EXPECT_EQ(elementsOf<float>(convertVariant(Variant(16777217), Variant::Float)),
              (std::vector<float>{16777216.f}));
    // Modulo 65536: -70000 + 65536 = -4464 and 40000 - 65536 = -25536.
    EXPECT_EQ(elementsOf<short>(
                  convertVariant(Variant(std::vector<int>{1, -70000, 40000}), Variant::Int16)),
              (std::vector<short>{1, -4464, -25536}));
}

TEST(VariantText, FloatingElementsTruncateTowardZero) {
    struct Case {
        double value;
        Variant::Type type;
        std::string expected;
    };
    // 300.7 to UInt8 goes through 300 and keeps 300 - 256 = 44. 3e9 exceeds a 32-bit int, so the
    // UInt32 row fails unless the intermediate is 64 bits wide; 1.5e19 lies above 2^63 and needs
    // the unsigned path.
    const Case cases[] = {
        {2.9, Variant::Int32, "2"},
        {-2.9, Variant::Int32, "-2"},
        {-0.5, Variant::Int32, "0"},
        {300.7, Variant::UInt8, "44"},
        {-1.5, Variant::UInt8, "255"},
        {-1.0, Variant::UInt8, "255"},
        {-1.0, Variant::UInt32, "4294967295"},
        {3e9, Variant::UInt32, "3000000000"},
        {-3e9, Variant::Long, "-3000000000"},
        {-1.0, Variant::ULong, "18446744073709551615"},
        {-1.0, Variant::ULongLong, "18446744073709551615"},
        {1.5e19, Variant::ULongLong, "15000000000000000000"},
        {9223372036854775808.0, Variant::ULong, "9223372036854775808"},
        // Beyond the intermediate integers: saturated, NaN as 0.
        {1e30, Variant::Int32, "2147483647"},
        {-1e30, Variant::LongLong, "-9223372036854775808"},
        {1e30, Variant::ULongLong, "18446744073709551615"},
        {std::nan(""), Variant::Int32, "0"},
        {std::nan(""), Variant::ULong, "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertVariant(Variant(c.value), c.type).toString(), c.expected)
            << c.value << " to tag " << c.type;
        // A float source must act like the same float widened to double. The expected text cannot
        // be reused here, since the cast may change the value: 1.5e19 has no exact float.
        EXPECT_EQ(convertVariant(Variant(static_cast<float>(c.value)), c.type).toString(),
                  convertVariant(Variant(static_cast<double>(static_cast<float>(c.value))), c.type)
                      .toString());
    }
    EXPECT_EQ(elementsOf<float>(convertVariant(Variant(0.1), Variant::Float)),
              (std::vector<float>{0.1f}));
    // Widening is exact, so the result is the double equal to 0.1f, which is not 0.1.
    EXPECT_EQ(elementsOf<double>(convertVariant(Variant(0.1f), Variant::Double)),
              (std::vector<double>{static_cast<double>(0.1f)}));
}

TEST(VariantText, ConversionOrderHandlesEmptyAndSpecialTargets) {
    EXPECT_FALSE(convertVariant(Variant(), Variant::Int32).isValid());
    EXPECT_FALSE(convertVariant(Variant(5), Variant::Empty).isValid());
    // A numeric value without elements turns into the empty value as text, whereas an empty text
    // turned numeric, further down, keeps its new tag with zero elements.
    EXPECT_FALSE(convertVariant(Variant(std::vector<int>{}), Variant::String).isValid());
    EXPECT_FALSE(convertVariant(Variant(5), static_cast<Variant::Type>(14)).isValid());
    EXPECT_FALSE(convertVariant(Variant("5"), static_cast<Variant::Type>(-1)).isValid());

    const Variant empty = convertVariant(Variant(""), Variant::Int32);
    EXPECT_EQ(empty.type(), Variant::Int32);
    EXPECT_EQ(empty.size(), 0u);

    const Variant source(std::vector<int>{1, 2});
    const Variant copy = convertVariant(source, Variant::Int32);
    // Different addresses show that the same tag still gives a copy with storage of its own.
    EXPECT_NE(copy.data(), source.data());
    EXPECT_EQ(copy.toIntVector(), source.toIntVector());

    // Long and LongLong are separate tags even where both are 64 bits wide, so the tag has to
    // change in both directions.
    const Variant widened = convertVariant(Variant(-7l), Variant::LongLong);
    EXPECT_EQ(widened.type(), Variant::LongLong);
    EXPECT_EQ(widened.toLongLong(), -7);
    EXPECT_EQ(convertVariant(widened, Variant::Long).type(), Variant::Long);
}

TEST(VariantText, ConvertInPlaceReportsWhetherAValueRemains) {
    Variant noElements(std::vector<int>{});
    EXPECT_FALSE(noElements.convert(Variant::String));
    EXPECT_FALSE(noElements.isValid());

    Variant same(std::vector<int>{3, 4});
    // Taken before the call to show that converting in place to the same tag leaves the storage
    // where it was, unlike convertVariant.
    const void* before = same.data();
    EXPECT_TRUE(same.convert(Variant::Int32));
    EXPECT_EQ(same.data(), before);

    Variant any(2.5);
    EXPECT_FALSE(any.convert(Variant::Empty));
    EXPECT_FALSE(any.isValid());

    // Already of the requested tag, so the result is true although no value is held; the 2.5 above
    // lost its value and gave false.
    Variant nothing;
    EXPECT_TRUE(nothing.convert(Variant::Empty));

    Variant emptyText("");
    EXPECT_TRUE(emptyText.convert(Variant::Double));
    EXPECT_EQ(emptyText.type(), Variant::Double);
    EXPECT_EQ(emptyText.size(), 0u);

    // Converts one object twice: -1.0 becomes "-1", which is parsed as the int -1, whose low 8
    // bits are 255.
    Variant number(-1.0);
    EXPECT_TRUE(number.convert(Variant::String));
    EXPECT_EQ(number.type(), Variant::String);
    EXPECT_EQ(number.toString(), "-1");
    EXPECT_TRUE(number.convert(Variant::UInt8));
    EXPECT_EQ(number.toUChar(), 255);
}

}  // namespace variant_text_test

}  // namespace orb
