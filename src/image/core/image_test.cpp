/*
 * Pins the rules that tie together the element type tags, the channel layouts, the untyped Image
 * and the typed_image views over the same pixels. Wrapping a typed image records its tag and a
 * stride in bytes; viewing an Image checks the tag and turns the stride back into elements. Both
 * directions share one reference-counted pixel block and reset roles that name no channel to -1.
 * The helpers at the top build images and layouts field by field, so that cases can have padded
 * rows and roles out of range.
 */
#include "image/core/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <typeinfo>
#include <vector>

namespace orb {

namespace image_test {

// Compares every field with its default, origin and roles included, because an image with null
// data could still carry a stale size or role.
void expectEmpty(const Image& image) {
    EXPECT_EQ(image.dataType, ImageDataType::None);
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

// An Image of the given tag over a fresh block, with a byte stride that may exceed the row.
Image makeImage(ImageDataType type, size_t width, size_t height, int channels, size_t stride) {
    Image image;
    image.dataType = type;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.stride = stride;
    // The block spans stride * height bytes, so the padding after the last row is also there to be
    // written and checked. The data pointer is taken from the buffer that the returned image
    // holds.
    image.buffer = ImageBuffer(stride * height);
    image.data = image.buffer.data();
    return image;
}

struct LayoutCase {
    ChannelLayout layout;
    std::vector<int32_t> expected;  // count, R, G, B, A, I, Z, colorSource, alphaSource
};

// Flattens a layout to the order of LayoutCase::expected, so one comparison covers all nine fields
// and a mismatch prints them together.
std::vector<int32_t> fields(const ChannelLayout& l) {
    return {l.count, l.R, l.G, l.B, l.A, l.I, l.Z, l.colorSource, l.alphaSource};
}

// Takes the first seven values in the order of fields() and leaves the two source slots at their
// default of -1. The list must hold at least seven values, as the indexing is unchecked.
ChannelLayout layoutOf(std::vector<int32_t> f) {
    ChannelLayout l;
    l.count = f[0];
    l.R = f[1];
    l.G = f[2];
    l.B = f[3];
    l.A = f[4];
    l.I = f[5];
    l.Z = f[6];
    return l;
}

// Having a size does not imply having a typed image: tag 3 takes 2 bytes but has an empty name,
// and only the five named tags pass hasTypedImage(). Tags outside the table have size 0.
TEST(ImageDataType, ElementSizesFollowTheTagTable) {
    const struct {
        int tag;
        size_t size;
        const char* name;
    } cases[] = {{0, 0, ""},     {1, 1, ""},    {2, 1, "U8"},  {3, 2, ""},   {4, 2, "U16"},
                 {5, 4, ""},     {6, 4, "U32"}, {7, 4, "F32"}, {8, 8, ""},   {9, 8, ""},
                 {10, 8, "F64"}, {11, 0, ""},   {-1, 0, ""},   {1000, 0, ""}};
    for (const auto& c : cases) {
        const auto type = static_cast<ImageDataType>(c.tag);
        EXPECT_EQ(elementSize(type), c.size) << c.tag;
        EXPECT_EQ(imageDataTypeName(type), c.name) << c.tag;
        EXPECT_EQ(hasTypedImage(type), std::string(c.name) != "") << c.tag;
    }
}

// Presets 0 to 4 are gray, gray with alpha, RGB, RGBA and alpha alone; 5 and -1 fall back to the
// empty layout.
TEST(ChannelLayout, PresetsHaveTheirRoles) {
    const LayoutCase cases[] = {
        {ChannelLayout(), {0, -1, -1, -1, -1, -1, -1, -1, -1}},
        {ChannelLayout(0), {1, -1, -1, -1, -1, 0, -1, -1, -1}},
        {ChannelLayout(1), {2, -1, -1, -1, 1, 0, -1, -1, -1}},
        {ChannelLayout(2), {3, 0, 1, 2, -1, -1, -1, -1, -1}},
        {ChannelLayout(3), {4, 0, 1, 2, 3, -1, -1, -1, -1}},
        {ChannelLayout(4), {1, -1, -1, -1, 0, -1, -1, -1, -1}},
        {ChannelLayout(5), {0, -1, -1, -1, -1, -1, -1, -1, -1}},
        {ChannelLayout(-1), {0, -1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fields(c.layout), c.expected);
    }
}

TEST(ChannelLayout, AddAlphaAppendsAChannelUnlessAValidAlphaExists) {
    ChannelLayout rgb(ChannelLayout::kRGB);
    rgb.addAlpha();
    EXPECT_EQ(fields(rgb), fields(ChannelLayout(ChannelLayout::kRGBA)));
    ChannelLayout rgba(ChannelLayout::kRGBA);
    rgba.addAlpha();
    EXPECT_EQ(fields(rgba), fields(ChannelLayout(ChannelLayout::kRGBA)));
    // Alpha index 7 lies outside the 4 channels, so it counts as absent: the new channel takes
    // index 4 and the count becomes 5.
    ChannelLayout invalid = layoutOf({4, 0, 1, 2, 7, -1, -1});
    invalid.addAlpha();
    EXPECT_EQ(invalid.A, 4);
    EXPECT_EQ(invalid.count, 5);
}

TEST(ChannelLayout, RemoveAlphaTakesTheChannelOutAndRenumbers) {
    ChannelLayout argb = layoutOf({4, 1, 2, 3, 0, -1, -1});
    // colorSource must survive as 2 while R, G and B move from 1, 2, 3 to 0, 1, 2: removal
    // renumbers channel indices, not source slots.
    argb.colorSource = 2;
    argb.removeAlpha();
    EXPECT_EQ(fields(argb), (std::vector<int32_t>{3, 0, 1, 2, -1, -1, -1, 2, -1}));
    ChannelLayout rgb(ChannelLayout::kRGB);
    rgb.removeAlpha();
    EXPECT_EQ(fields(rgb), fields(ChannelLayout(ChannelLayout::kRGB)));
    ChannelLayout depth = layoutOf({3, -1, -1, -1, 1, 0, 2});
    depth.removeAlpha();
    EXPECT_EQ(fields(depth), (std::vector<int32_t>{2, -1, -1, -1, -1, 0, 1, -1, -1}));
}

TEST(ChannelLayout, TextFormHasOneLetterPerChannel) {
    EXPECT_EQ(ChannelLayout(ChannelLayout::kRGBA).toString(), "RGBA");
    EXPECT_EQ(ChannelLayout(ChannelLayout::kGrayAlpha).toString(), "IA");
    EXPECT_EQ(layoutOf({4, 2, 1, 0, -1, -1, 3}).toString(), "BGRZ");
    // A channel without a role prints as a space, which keeps each letter at its channel's
    // position.
    EXPECT_EQ(layoutOf({3, -1, -1, -1, -1, 1, -1}).toString(), " I ");
}

TEST(Image, WrapOfAnEmptyTypedImageIsEmpty) {
    expectEmpty(Image());
    expectEmpty(Image(typed_image<unsigned char>()));
    expectEmpty(Image(typed_image<double>()));
}

TEST(Image, WrapSharesPixelsAndConvertsTheStrideToBytes) {
    typed_image<unsigned short> typed(10, 4, 3);
    typed.xOrigin = 100;
    typed.yOrigin = -50;
    typed.R = 0;
    typed.G = 2;
    typed.B = 3;  // not a channel of a 3-channel image
    const Image image(typed);
    EXPECT_EQ(image.dataType, ImageDataType::U16);
    EXPECT_EQ(image.width, 10u);
    EXPECT_EQ(image.height, 4u);
    EXPECT_EQ(image.channels, 3);
    // 10 pixels * 3 channels * 2 bytes = 60; the typed image counts the same stride as 30
    // elements.
    EXPECT_EQ(image.stride, 60u);
    EXPECT_EQ(image.data, typed.data);
    // One reference is held by the typed image and one by the wrap, which shows that no pixels
    // were copied.
    EXPECT_EQ(image.buffer.useCount(), 2);
    EXPECT_EQ(image.xOrigin, 100);
    EXPECT_EQ(image.yOrigin, -50);
    EXPECT_EQ(image.R, 0);
    EXPECT_EQ(image.G, 2);
    EXPECT_EQ(image.B, -1);
}

TEST(Image, TagsOfTheFiveElementTypes) {
    EXPECT_EQ(Image(typed_image<unsigned char>(1, 1, 1)).dataType, ImageDataType::U8);
    EXPECT_EQ(Image(typed_image<unsigned short>(1, 1, 1)).dataType, ImageDataType::U16);
    EXPECT_EQ(Image(typed_image<unsigned int>(1, 1, 1)).dataType, ImageDataType::U32);
    EXPECT_EQ(Image(typed_image<float>(1, 1, 1)).dataType, ImageDataType::F32);
    EXPECT_EQ(Image(typed_image<double>(2, 1, 1)).stride, 16u);
}

// With no data the tag is not held against the view's type, so even non-float tags must not throw.
// The leftover width of 5 is dropped as well.
TEST(TypedImageView, EmptyImageOfAnyTagGivesTheEmptyView) {
    for (int tag : {0, 1, 2, 4, 7, 9, 10, 42}) {
        Image image;
        image.dataType = static_cast<ImageDataType>(tag);
        image.width = 5;
        EXPECT_NO_THROW({
            typed_image<float> view(image);
            EXPECT_EQ(view.data, nullptr);
            EXPECT_EQ(view.width, 0u);
        });
    }
}

TEST(TypedImageView, WrongDataTypeThrowsBadCast) {
    const Image u16 = makeImage(ImageDataType::U16, 100, 2, 1, 200);
    EXPECT_THROW(typed_image<float>{u16}, std::bad_cast);
    EXPECT_THROW(typed_image<unsigned char>{u16}, std::bad_cast);
    const typed_image<unsigned short> view(u16);
    // 200 bytes / 2 bytes per element = 100 elements.
    EXPECT_EQ(view.stride, 100u);
    // S16 has the same element size as unsigned short and is still refused: the tag decides, not
    // the size.
    const Image s16 = makeImage(ImageDataType::S16, 2, 2, 1, 4);
    EXPECT_THROW(typed_image<unsigned short>{s16}, std::bad_cast);
}

// 10 bytes / 4 bytes per element gives 2 elements, with 2 bytes left over. Only byte strides that
// are multiples of the element size convert exactly.
TEST(TypedImageView, ElementStrideDropsTheRemainder) {
    const Image image = makeImage(ImageDataType::U32, 2, 3, 1, 10);
    const typed_image<unsigned int> view(image);
    EXPECT_EQ(view.stride, 2u);
}

TEST(TypedImageView, CopiesFieldsSharesTheBlockAndDropsInvalidRoles) {
    // A row needs 4 * 3 * 4 = 48 bytes, so the 64-byte stride has padding and must become 16
    // elements, not 12. With 3 channels the valid roles are 0 to 2, hence G = 3 and I = -4 turn
    // into -1.
    Image image = makeImage(ImageDataType::F32, 4, 3, 3, 64);
    image.xOrigin = 5;
    image.yOrigin = 7;
    image.R = 2;
    image.G = 3;
    image.I = -4;
    image.Z = 0;
    const typed_image<float> view(image);
    EXPECT_EQ(view.width, 4u);
    EXPECT_EQ(view.height, 3u);
    EXPECT_EQ(view.channels, 3);
    EXPECT_EQ(view.stride, 16u);
    EXPECT_EQ(static_cast<void*>(view.data), image.data);
    EXPECT_EQ(image.buffer.useCount(), 2);
    EXPECT_EQ(view.xOrigin, 5);
    EXPECT_EQ(view.yOrigin, 7);
    EXPECT_EQ(view.R, 2);
    EXPECT_EQ(view.G, -1);
    EXPECT_EQ(view.I, -1);
    EXPECT_EQ(view.Z, 0);
}

TEST(TypedImageView, WritesThroughAViewShowInTheImageAndInAWrap) {
    typed_image<unsigned char> original(3, 3, 1);
    original.clear();
    const Image image(original);
    typed_image<unsigned char> view(image);
    view.at(1, 2, 0) = 77;
    const Image wrap(view);
    // at() takes x, y, channel, so (1, 2, 0) in rows of 3 one-byte elements is offset 2 * 3 + 1 =
    // 7.
    EXPECT_EQ(static_cast<unsigned char*>(wrap.data)[2 * 3 + 1], 77);
    EXPECT_EQ(static_cast<unsigned char*>(image.data)[2 * 3 + 1], 77);
    EXPECT_EQ(original.at(1, 2, 0), 77);
}

TEST(TypedImage, SetChannelLayoutKeepsOnlyValidRoles) {
    typed_image<double> image(2, 2, 3);
    ChannelLayout layout(ChannelLayout::kRGBA);
    layout.Z = 2;
    // The call reports success although RGBA puts alpha at index 3, which a 3-channel image lacks;
    // that role alone is dropped. Z = 2 stays, so two roles may name the same channel.
    EXPECT_TRUE(image.setChannelLayout(layout));
    EXPECT_EQ(image.R, 0);
    EXPECT_EQ(image.B, 2);
    EXPECT_EQ(image.A, -1);
    EXPECT_EQ(image.Z, 2);
}

TEST(Image, ClearZeroesEveryTypedTagThroughItsStride) {
    const ImageDataType types[] = {ImageDataType::U8, ImageDataType::U16, ImageDataType::U32,
                                   ImageDataType::F32, ImageDataType::F64};
    for (ImageDataType type : types) {
        const size_t size = elementSize(type);
        // Rows padded by three elements beyond their pixels.
        Image image = makeImage(type, 3, 2, 2, 3 * 2 * size + 3 * size);
        auto* bytes = static_cast<unsigned char*>(image.data);
        // A non-zero fill makes both errors visible: pixels left uncleared and padding wrongly
        // overwritten.
        std::fill(bytes, bytes + image.stride * 2, 0xEE);
        image.clear();
        for (size_t y = 0; y < 2; ++y) {
            for (size_t k = 0; k < image.stride; ++k) {
                // For U16 a row has 12 pixel bytes and a stride of 18, so bytes 0 to 11 become 0
                // and 12 to 17 keep the fill.
                const unsigned char expected = k < 3 * 2 * size ? 0 : 0xEE;
                EXPECT_EQ(bytes[y * image.stride + k], expected) << static_cast<int>(type);
            }
        }
    }
}

// For tags without a typed image, clear() must leave the memory alone rather than zero it by
// element size. The blocks are 16 * 2 = 32 bytes, all of them checked.
TEST(Image, ClearLeavesTagsWithoutTypedImageUnchanged) {
    for (ImageDataType type : {ImageDataType::S8, ImageDataType::S16, ImageDataType::S32,
                               ImageDataType::Wide8A, ImageDataType::Wide8B}) {
        Image image = makeImage(type, 2, 2, 1, 16);
        auto* bytes = static_cast<unsigned char*>(image.data);
        std::fill(bytes, bytes + 32, 0x11);
        image.clear();
        for (int k = 0; k < 32; ++k) {
            EXPECT_EQ(bytes[k], 0x11);
        }
    }
    // Clearing an image without data must simply return; the case passes by not crashing.
    Image empty;
    empty.clear();
}

}  // namespace image_test

}  // namespace orb
