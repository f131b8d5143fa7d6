/*
 * Checks the observable contract of Variant: fixed tag numbers, element counts, where the data
 * lives, ownership across copies and moves, and the results of converting getters. Storage is
 * tested through addresses, by asking whether data() points into the object itself. Conversion
 * cases also run through convertVariant and the text parsing, so a change there can fail tests
 * here. The tests share no state and can run in any order.
 */
#include "foundation/variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace orb {
namespace variant_test {

// Tells inline storage from a separate buffer. The range is half-open, so the address just past
// the object does not count as inside.
bool pointsInside(const void* p, const void* object, size_t size) {
    const char* c = static_cast<const char*>(p);
    const char* o = static_cast<const char*>(object);
    return c >= o && c < o + size;
}

TEST(Variant, EmptyValueHasNoTagNoElementsAndReadsAsZero) {
    const Variant v;
    EXPECT_EQ(v.type(), Variant::Empty);
    EXPECT_EQ(v.size(), 0u);
    EXPECT_FALSE(v.isValid());
    // An empty value has nothing to point at, yet the getters below must still work without
    // touching that null pointer.
    EXPECT_EQ(v.data(), nullptr);
    EXPECT_EQ(v.toInt(), 0);
    EXPECT_EQ(v.toDouble(), 0.0);
    EXPECT_FALSE(v.toBool());
    EXPECT_TRUE(v.toIntVector().empty());
    EXPECT_EQ(v.toString(), "");
}

TEST(Variant, EachNativeTypeGetsItsFixedTag) {
    // Compares with plain numbers instead of the enumerators, so renumbering the enum makes this
    // test fail.
    EXPECT_EQ(Variant(static_cast<signed char>(1)).type(), 1);
    EXPECT_EQ(Variant(static_cast<unsigned char>(1)).type(), 2);
    EXPECT_EQ(Variant(static_cast<short>(1)).type(), 3);
    EXPECT_EQ(Variant(static_cast<unsigned short>(1)).type(), 4);
    EXPECT_EQ(Variant(1).type(), 5);
    EXPECT_EQ(Variant(1u).type(), 6);
    // long and long long are distinct types even at equal width, so they must keep separate tags.
    EXPECT_EQ(Variant(1l).type(), 7);
    EXPECT_EQ(Variant(1ul).type(), 8);
    EXPECT_EQ(Variant(1ll).type(), 9);
    EXPECT_EQ(Variant(1ull).type(), 10);
    EXPECT_EQ(Variant(1.f).type(), 11);
    EXPECT_EQ(Variant(1.0).type(), 12);
    EXPECT_EQ(Variant("x").type(), 13);
    EXPECT_EQ(Variant(std::vector<unsigned short>{1, 2}).type(), Variant::UInt16);
    EXPECT_EQ(variantTypeOf<unsigned long>(), Variant::ULong);
    EXPECT_EQ(Variant::elementSize(Variant::Double), 8u);
    EXPECT_EQ(Variant::elementSize(Variant::Empty), 0u);
}

TEST(Variant, EmptyVectorGivesATypedValueWithoutElements) {
    const Variant v(std::vector<int>{});
    EXPECT_EQ(v.type(), Variant::Int32);
    EXPECT_EQ(v.size(), 0u);
    // Validity depends on the tag alone: this value is valid although it has no elements and a
    // null data().
    EXPECT_TRUE(v.isValid());
    EXPECT_EQ(v.data(), nullptr);
    EXPECT_EQ(v.toInt(), 0);
    EXPECT_EQ(v.toString(), "");
    // A null pointer is acceptable with a count of 0, because nothing is read from it.
    const Variant fromPointer(static_cast<const double*>(nullptr), 0);
    EXPECT_EQ(fromPointer.type(), Variant::Double);
    EXPECT_EQ(fromPointer.size(), 0u);
}

TEST(Variant, TextsCountTheirTerminatingNul) {
    // Braces are needed: with parentheses this line would declare a function instead of a
    // variable.
    const Variant empty{std::string()};
    EXPECT_EQ(empty.type(), Variant::String);
    EXPECT_EQ(empty.size(), 1u);
    ASSERT_NE(empty.data(), nullptr);
    EXPECT_EQ(*static_cast<const char*>(empty.data()), '\0');
    EXPECT_EQ(empty.toString(), "");

    const Variant abc("abc");
    EXPECT_EQ(abc.size(), 4u);
    // Comparing 4 bytes includes the terminator.
    EXPECT_EQ(std::memcmp(abc.data(), "abc", 4), 0);

    // The explicit length 5 keeps the NUL and "cd" in the string; the literal alone would end at
    // "ab". Stored size is 5 + 1 = 6, while toString() gives only the first two characters.
    const Variant embedded(std::string("ab\0cd", 5));
    EXPECT_EQ(embedded.size(), 6u);
    EXPECT_EQ(embedded.toString(), "ab");
    EXPECT_EQ(std::memcmp(embedded.data(), "ab\0cd", 6), 0);

    EXPECT_EQ(Variant(static_cast<const char*>(nullptr)).toString(), "");
}

TEST(Variant, OneElementLivesInsideTheObjectAndCopiesOwnTheirStorage) {
    const Variant seven(7);
    EXPECT_EQ(seven.type(), Variant::Int32);
    EXPECT_EQ(seven.size(), 1u);
    EXPECT_TRUE(pointsInside(seven.data(), &seven, sizeof seven));
    EXPECT_EQ(*static_cast<const int*>(seven.data()), 7);

    const Variant copy(seven);
    // The copy must point to its own inline bytes; an address inside seven would dangle once seven
    // is gone.
    EXPECT_TRUE(pointsInside(copy.data(), &copy, sizeof copy));
    EXPECT_EQ(copy.toInt(), 7);

    const std::vector<double> values = {1.5, -2, 3};
    Variant array(values);
    Variant arrayCopy(array);
    EXPECT_NE(arrayCopy.data(), array.data());
    // Writing to the original after copying shows that the copy has its own buffer: it must still
    // begin with 1.5.
    static_cast<double*>(array.data())[0] = 9;
    EXPECT_EQ(arrayCopy.toDoubleVector(), values);
    EXPECT_EQ(array.toDoubleVector(), (std::vector<double>{9, -2, 3}));
}

TEST(Variant, AssignmentClearAndMoveKeepValuesIntact) {
    Variant v(std::vector<int>{1, 2, 3});
    const Variant& alias = v;
    // Self-assignment through a reference. If the old value were cleared first, the three elements
    // would be lost.
    v = alias;
    EXPECT_EQ(v.toIntVector(), (std::vector<int>{1, 2, 3}));

    Variant text("hello");
    // Replaces an integer array with a text, so the old buffer must go and tag, count and contents
    // must all change together.
    v = text;
    EXPECT_EQ(v.type(), Variant::String);
    EXPECT_EQ(v.toString(), "hello");
    EXPECT_NE(v.data(), text.data());

    Variant moved(std::move(v));
    EXPECT_EQ(moved.toString(), "hello");
    EXPECT_FALSE(v.isValid());  // NOLINT(bugprone-use-after-move): moved-from state is defined
    // Assigning to a moved-from value must work, as it is an ordinary empty value.
    v = std::move(moved);
    EXPECT_EQ(v.toString(), "hello");

    v.clear();
    EXPECT_FALSE(v.isValid());
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.data(), nullptr);

    ParamMap params;
    // operator[] first inserts an empty Variant, then the int is converted implicitly and moved
    // into it.
    params["quality"] = 5;
    params["name"] = "x";
    EXPECT_EQ(params.find("quality")->second.toString(), "5");
    EXPECT_EQ(params.count("missing"), 0u);
    TagMap tags;
    tags[24] = Variant(std::vector<unsigned short>{1, 2});
    EXPECT_EQ(tags[24].toString(), "1;2");
}

TEST(Variant, TypedZeroValuesAreWritableThroughData) {
    Variant v(Variant::UInt16, 3);
    EXPECT_EQ(v.type(), Variant::UInt16);
    EXPECT_EQ(v.toUShortVector(), (std::vector<unsigned short>{0, 0, 0}));
    // Index 2 is the last of three elements, and 65535 is the largest value the type can hold.
    static_cast<unsigned short*>(v.data())[2] = 65535;
    EXPECT_EQ(v.toString(), "0;0;65535");

    Variant one(Variant::Double, 1);
    EXPECT_TRUE(pointsInside(one.data(), &one, sizeof one));
    EXPECT_EQ(one.toDouble(), 0.0);
    EXPECT_EQ(Variant(Variant::Float, 0).data(), nullptr);
    // The enum has int as its fixed underlying type, so casting 20 to it is well defined even
    // though no tag has that number.
    EXPECT_FALSE(Variant(static_cast<Variant::Type>(20), 4).isValid());
}

TEST(Variant, ScalarGettersConvertFromOtherTags) {
    struct Case {
        Variant value;
        int asInt;
        double asDouble;
        bool asBool;
    };
    // Float 2.9 is not exactly the double 2.9, so the expected value is widened from the same
    // float. 4294967296 is 2^32, whose low 32 bits are zero: it reads as int 0 and false but stays
    // exact as a double.
    const Case cases[] = {
        {Variant(2.9f), 2, static_cast<double>(2.9f), true},
        {Variant(-2.9), -2, -2.9, true},
        {Variant(0.5), 0, 0.5, false},
        {Variant("2.9"), 2, 2.9, true},
        {Variant(" 12"), 12, 12, true},
        {Variant("abc"), 0, 0, false},
        {Variant(""), 0, 0, false},
        {Variant("1;2;3"), 1, 1, true},
        {Variant("1"), 1, 1, true},
        {Variant("true"), 0, 0, false},
        {Variant(4294967296ll), 0, 4294967296.0, false},
        {Variant(std::vector<int>{}), 0, 0, false},
    };
    for (const Case& c : cases) {
        // Adds the value's text form to any failure message, so the failing row can be identified.
        SCOPED_TRACE(c.value.toString());
        EXPECT_EQ(c.value.toInt(), c.asInt);
        EXPECT_EQ(c.value.toDouble(), c.asDouble);
        EXPECT_EQ(c.value.toBool(), c.asBool);
    }
    // Narrowing keeps the low bits: 300 - 256 = 44, and below 70000 - 65536 = 4464.
    EXPECT_EQ(Variant(300).toUChar(), 44);
    EXPECT_EQ(Variant(-1).toUChar(), 255);
    EXPECT_EQ(Variant(-1).toChar(), -1);
    EXPECT_EQ(Variant(70000).toShort(), 4464);
    EXPECT_EQ(Variant(-1).toUShort(), 65535);
    EXPECT_EQ(Variant(-1).toUInt(), 4294967295u);
    EXPECT_EQ(Variant(-1).toULongLong(), std::numeric_limits<unsigned long long>::max());
    EXPECT_EQ(Variant(-5).toLong(), -5l);
    EXPECT_EQ(Variant(0.1).toFloat(), 0.1f);
}

TEST(Variant, VectorGettersConvertEveryElement) {
    EXPECT_TRUE(Variant().toIntVector().empty());
    EXPECT_EQ(Variant("4;5").toIntVector(), (std::vector<int>{4, 5}));
    // Truncation goes toward zero, so -2.5 becomes -2 and not -3.
    EXPECT_EQ(Variant(std::vector<double>{1.5, -2.5}).toIntVector(), (std::vector<int>{1, -2}));
    EXPECT_EQ(Variant(7).toDoubleVector(), (std::vector<double>{7}));
    // The byte 255 has the same bits as -1 in a signed char.
    EXPECT_EQ(Variant(std::vector<unsigned char>{65, 255}).toCharVector(),
              (std::vector<signed char>{65, -1}));
    EXPECT_EQ(Variant("1;2").toFloatVector(), (std::vector<float>{1, 2}));
    // The short -1 is sign-extended to 64 bits before it is read as unsigned, which gives the
    // maximum and not 65535.
    EXPECT_EQ(Variant(std::vector<short>{-1, 2}).toULongVector(),
              (std::vector<unsigned long>{std::numeric_limits<unsigned long>::max(), 2}));
    EXPECT_TRUE(Variant(std::vector<int>{}).toDoubleVector().empty());
}

}  // namespace variant_test

}  // namespace orb
