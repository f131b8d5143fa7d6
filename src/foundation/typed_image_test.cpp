/*
 * Runs typed_image through allocation, sharing, resizing and clearing, once per element type, so
 * that element counts and byte counts get mixed up nowhere unnoticed. Each test builds its own
 * images and shares no state with the others. New pixels are uninitialised, so a test writes or
 * clears an element before reading it. Comparing data pointers and buffer use counts tells a
 * shared block from a newly allocated one.
 */
#include "foundation/typed_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace orb {
namespace typed_image_test {

// Checks data and buffer as well as the sizes, because an image resized to 0 x 0 x 0 has zero
// sizes yet still holds a block.
template <class T>
void expectEmpty(const typed_image<T>& image) {
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_EQ(image.channels, 0);
    EXPECT_EQ(image.stride, 0u);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_TRUE(image.buffer.empty());
    EXPECT_EQ(image.xOrigin, 0);
    EXPECT_EQ(image.yOrigin, 0);
    for (int32_t role : {image.R, image.G, image.B, image.A, image.I, image.Z}) {
        EXPECT_EQ(role, -1);
    }
}

// The fixture is empty and only carries the type parameter. The list includes int and short, for
// which the Image constructor and setChannelLayout are not defined, so tests here must not use
// those two.
template <class T>
class TypedImageTest : public ::testing::Test {};
using ElementTypes =
    ::testing::Types<unsigned char, unsigned short, unsigned int, float, double, int, short>;
TYPED_TEST_SUITE(TypedImageTest, ElementTypes);

TYPED_TEST(TypedImageTest, ZeroByZeroByZeroStaysEmptyWithoutABlock) {
    expectEmpty(typed_image<TypeParam>());
    expectEmpty(typed_image<TypeParam>(0, 0, 0));
}

TYPED_TEST(TypedImageTest, NegativeChannelsThrowBeforeAnyAllocation) {
    try {
        // The constructor returns early only when all three sizes are 0; with -1 channels the call
        // reaches allocate(), which throws.
        typed_image<TypeParam> image(0, 0, -1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Negative channel count");
    }
    EXPECT_THROW(typed_image<TypeParam>(10, 10, -3), std::runtime_error);
}

TYPED_TEST(TypedImageTest, AllocationIsPackedWithNoRolesAndZeroOrigin) {
    typed_image<TypeParam> image(7, 5, 3);
    EXPECT_EQ(image.width, 7u);
    EXPECT_EQ(image.height, 5u);
    EXPECT_EQ(image.channels, 3);
    // Stride counts elements, not bytes: 7 * 3 = 21 for every type.
    EXPECT_EQ(image.stride, 21u);
    ASSERT_NE(image.data, nullptr);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(image.data), image.buffer.data());
    EXPECT_EQ(image.buffer.useCount(), 1);
    EXPECT_EQ(image.R, -1);
    EXPECT_EQ(image.Z, -1);
    EXPECT_EQ(image.xOrigin, 0);
    // The last element of the block: 4 * 21 + 6 * 3 + 2 = 104 of 105.
    image.at(6, 4, 2) = TypeParam(9);
    EXPECT_EQ(image.data[4 * 21 + 6 * 3 + 2], TypeParam(9));
    EXPECT_EQ(image.row(4), image.data + 84);
}

TYPED_TEST(TypedImageTest, EmptyRowsStillGetABlock) {
    // One zero size is not enough for the early return, so a zero-byte block is requested and the
    // stride is still 10 * 3.
    typed_image<TypeParam> wide(10, 0, 3);
    EXPECT_NE(wide.data, nullptr);
    EXPECT_EQ(wide.stride, 30u);
    typed_image<TypeParam> tall(0, 5, 3);
    EXPECT_NE(tall.data, nullptr);
    EXPECT_EQ(tall.stride, 0u);
}

TYPED_TEST(TypedImageTest, SizesBeyondSixtyFourBitsThrowBadAlloc) {
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    EXPECT_THROW(typed_image<TypeParam>(kMax / 2, 3, 1), std::bad_alloc);
    EXPECT_THROW(typed_image<TypeParam>(size_t(1) << 40, size_t(1) << 40, 1), std::bad_alloc);
    if (sizeof(TypeParam) > 1) {
        // Fits as an element count, not as a byte count.
        EXPECT_THROW(typed_image<TypeParam>(kMax / 2, 1, 1), std::bad_alloc);
    }
}

TYPED_TEST(TypedImageTest, CopiesShareThePixels) {
    typed_image<TypeParam> image(4, 4, 1);
    image.clear();
    typed_image<TypeParam> copy(image);
    EXPECT_EQ(copy.data, image.data);
    EXPECT_EQ(image.buffer.useCount(), 2);
    copy.at(1, 1, 0) = TypeParam(3);
    EXPECT_EQ(image.at(1, 1, 0), TypeParam(3));
}

TYPED_TEST(TypedImageTest, ResizeToTheSameSizeKeepsPixelsAndBuffer) {
    typed_image<TypeParam> image(3, 2, 2);
    image.clear();
    image.at(2, 1, 1) = TypeParam(5);
    TypeParam* before = image.data;
    // Equal sizes return before allocate(), so the block and its pixels survive.
    image.resize(3, 2, 2);
    EXPECT_EQ(image.data, before);
    EXPECT_EQ(image.at(2, 1, 1), TypeParam(5));
}

TYPED_TEST(TypedImageTest, ResizeToNewSizesKeepsRolesAndOriginAndLeavesSharersAlone) {
    typed_image<TypeParam> image(3, 2, 2);
    image.clear();
    image.at(0, 0, 0) = TypeParam(8);
    image.R = 1;
    image.xOrigin = 5;
    image.yOrigin = 6;
    typed_image<TypeParam> other(image);
    // Only this image's share moves to the new block; the use count of the old one drops from 2 to
    // 1.
    image.resize(4, 4, 3);
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.stride, 12u);
    EXPECT_NE(image.data, other.data);
    EXPECT_EQ(image.R, 1);
    EXPECT_EQ(image.xOrigin, 5);
    EXPECT_EQ(image.yOrigin, 6);
    EXPECT_EQ(other.at(0, 0, 0), TypeParam(8));
    EXPECT_EQ(other.buffer.useCount(), 1);
}

TYPED_TEST(TypedImageTest, ResizeToNothingStillHoldsABlock) {
    typed_image<TypeParam> image(3, 2, 2);
    // Unlike the constructor, resize has no shortcut for three zeros; it returns early only when
    // the sizes already match.
    image.resize(0, 0, 0);
    EXPECT_NE(image.data, nullptr);
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.channels, 0);
}

TYPED_TEST(TypedImageTest, FailedResizeLeavesTheImageAsItWas) {
    typed_image<TypeParam> image(3, 2, 2);
    TypeParam* before = image.data;
    // Both errors arise before allocate() swaps the buffer or sets a field.
    EXPECT_THROW(image.resize(3, 2, -1), std::runtime_error);
    EXPECT_THROW(image.resize(std::numeric_limits<size_t>::max(), 2, 2), std::bad_alloc);
    EXPECT_EQ(image.data, before);
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.channels, 2);
    EXPECT_EQ(image.buffer.useCount(), 1);
}

TYPED_TEST(TypedImageTest, ClearZeroesPixelsButNotTheGapsBetweenRows) {
    typed_image<TypeParam> big(5, 3, 2);
    for (size_t k = 0; k < 30; ++k) {
        big.data[k] = TypeParam(7);
    }
    // A 3 x 2 view into the big image starting at pixel (1, 1).
    typed_image<TypeParam> view(big);
    // Stride stays 10 from the big image while a view row covers only 3 * 2 = 6 elements.
    view.width = 3;
    view.height = 2;
    // 10 + 2 = 12 skips one row and one two-channel pixel.
    view.data = big.data + big.stride + 2;
    // Clears elements 12 to 17 and 22 to 27; 18 to 21 lie in the gap and must keep their 7.
    view.clear();
    for (size_t y = 0; y < 3; ++y) {
        for (size_t x = 0; x < 5; ++x) {
            const bool inside = y >= 1 && x >= 1 && x <= 3;
            for (int c = 0; c < 2; ++c) {
                EXPECT_EQ(big.at(x, y, c), inside ? TypeParam(0) : TypeParam(7))
                    << x << "," << y << "," << c;
            }
        }
    }
    typed_image<TypeParam> empty;
    empty.clear();  // nothing to do, must not crash
}

}  // namespace typed_image_test

}  // namespace orb
