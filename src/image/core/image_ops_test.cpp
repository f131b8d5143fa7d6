/*
 * Tests the image operations through both the typed and the untyped overloads. Small images are
 * built with filled() or single(), run through an operation, and read back with pixels() or one().
 * expectComputed and expectEmpty hold the two result contracts: a packed image without origin or
 * roles, or the empty image. Larger cases cover channel merging and views with a stride wider than
 * their rows.
 */
#include "image/core/image_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace orb {
namespace image_ops_test {

// Writes straight through data, which relies on a new image being packed. There must be no more
// values than width * height * channels, as nothing checks the bound.
template <class T>
typed_image<T> filled(size_t width, size_t height, int channels, std::vector<T> values) {
    typed_image<T> image(width, height, channels);
    for (size_t k = 0; k < values.size(); ++k) {
        image.data[k] = values[k];
    }
    return image;
}

// Collects samples row by row and skips padding, so a view and a packed image with the same pixels
// compare equal.
template <class T>
std::vector<T> pixels(const typed_image<T>& image) {
    std::vector<T> out;
    for (size_t y = 0; y < image.height; ++y) {
        out.insert(out.end(), image.row(y), image.row(y) + image.width * size_t(image.channels));
    }
    return out;
}

template <class T>
void expectComputed(const typed_image<T>& image) {
    EXPECT_EQ(image.stride, image.width * size_t(image.channels));
    EXPECT_EQ(image.xOrigin, 0);
    EXPECT_EQ(image.yOrigin, 0);
    for (int32_t role : {image.R, image.G, image.B, image.A, image.I, image.Z}) {
        EXPECT_EQ(role, -1);
    }
}

// A null data pointer is what callers test; the other fields show that the result is not a
// half-filled Image.
void expectEmpty(const Image& image) {
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.dataType, ImageDataType::None);
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.channels, 0);
}

// Casts without looking at the tag, so T must match the image's data type and the image must have
// data. The sample is returned by value because the argument is usually a temporary that may own
// the last reference to its pixels.
template <class T>
T one(const Image& image) {
    return *static_cast<const T*>(image.data);
}

template <class T>
Image single(T value) {
    return Image(filled<T>(1, 1, 1, {value}));
}

TEST(AddImages, SaturatesAtTheTopOfEachType) {
    EXPECT_EQ(one<unsigned char>(addImages(single<unsigned char>(200), single<unsigned char>(100))),
              255);
    EXPECT_EQ(one<unsigned char>(addImages(single<unsigned char>(100), single<unsigned char>(100))),
              200);
    // The true sum is 70000, which would wrap to 4464 in 16 bits.
    EXPECT_EQ(one<unsigned short>(
                  addImages(single<unsigned short>(60000), single<unsigned short>(10000))),
              65535);
    // The true sum, 4400000000, does not fit in 32 bits, so this type shows that the limit is
    // tested before adding.
    EXPECT_EQ(one<unsigned int>(
                  addImages(single<unsigned int>(4000000000u), single<unsigned int>(400000000u))),
              4294967295u);
    EXPECT_EQ(one<float>(addImages(single<float>(3e38f), single<float>(3e38f))),
              std::numeric_limits<float>::max());
    EXPECT_EQ(one<double>(addImages(single<double>(1.5e308), single<double>(1.5e308))),
              std::numeric_limits<double>::max());
    // Only the upper end is limited: the plain sum of -6e38 is below the float range and becomes
    // minus infinity.
    EXPECT_EQ(one<float>(addImages(single<float>(-3e38f), single<float>(-3e38f))),
              -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(one<float>(addImages(single<float>(NAN), single<float>(1.0f)))));
}

TEST(SubtractImages, ClampsAtZeroForEveryType) {
    EXPECT_EQ(
        one<unsigned char>(subtractImages(single<unsigned char>(10), single<unsigned char>(20))),
        0);
    EXPECT_EQ(
        one<unsigned char>(subtractImages(single<unsigned char>(20), single<unsigned char>(10))),
        10);
    // The difference is -0.5, so floats are clamped at zero just like the unsigned types, although
    // they could hold it.
    EXPECT_EQ(one<float>(subtractImages(single<float>(-1.5f), single<float>(-1.0f))), 0.0f);
    // Negative operands are fine as long as the first is larger; 0.5 is exact in binary, so an
    // exact comparison works.
    EXPECT_EQ(one<float>(subtractImages(single<float>(-1.0f), single<float>(-1.5f))), 0.5f);
    EXPECT_EQ(one<double>(subtractImages(single<double>(NAN), single<double>(1.0))), 0.0);
}

// The first image gets roles on purpose: expectComputed then proves that merging drops them.
TEST(MergeChannels, AppendsTheSecondImagesChannelsToEachPixel) {
    typed_image<unsigned char> rgb(100, 50, 3);
    rgb.R = 0;
    rgb.G = 1;
    rgb.B = 2;
    typed_image<unsigned char> band(100, 50, 1);
    for (size_t y = 0; y < 50; ++y) {
        for (size_t x = 0; x < 100; ++x) {
            for (int c = 0; c < 3; ++c) {
                rgb.at(x, y, c) = static_cast<unsigned char>(x + y + c);
            }
            // The product reaches 99 * 49 = 4851 and is reduced modulo 256 by the cast, which
            // gives the band a pattern unlike the colour channels.
            band.at(x, y, 0) = static_cast<unsigned char>(x * y);
        }
    }
    const Image merged = mergeChannels(Image(rgb), Image(band));
    // Stops the test here on a wrong tag, because the typed view on the next line depends on it.
    ASSERT_EQ(merged.dataType, ImageDataType::U8);
    const typed_image<unsigned char> m(merged);
    EXPECT_EQ(m.width, 100u);
    EXPECT_EQ(m.height, 50u);
    EXPECT_EQ(m.channels, 4);
    expectComputed(m);
    for (size_t y = 0; y < 50; ++y) {
        for (size_t x = 0; x < 100; ++x) {
            for (int c = 0; c < 3; ++c) {
                // ASSERT ends the test at the first wrong sample instead of reporting up to 20000
                // of them.
                ASSERT_EQ(m.at(x, y, c), rgb.at(x, y, c));
            }
            ASSERT_EQ(m.at(x, y, 3), band.at(x, y, 0));
        }
    }
}

// The inputs differ from u8a in one property at a time: channel count, width or data type. A
// refusal can therefore be traced to a single check.
TEST(ImageOps, UnusableInputsGiveTheEmptyImage) {
    const Image u8a(typed_image<unsigned char>(10, 10, 3));
    const Image u8b(typed_image<unsigned char>(10, 10, 4));
    const Image u8narrow(typed_image<unsigned char>(9, 10, 3));
    const Image u16(typed_image<unsigned short>(10, 10, 3));
    expectEmpty(mergeChannels(u8a, u8narrow));
    expectEmpty(mergeChannels(u8a, u16));
    expectEmpty(addImages(u8a, u8b));
    expectEmpty(subtractImages(u8a, u8b));
    expectEmpty(addImages(u8a, Image()));
    expectEmpty(flipImage(Image(), true, false));
    for (int tag : {1, 3, 5, 8, 9}) {
        // The copy shares the pixels but has its own tag, so u8a stays U8 for the next round.
        Image odd = u8a;
        odd.dataType = static_cast<ImageDataType>(tag);
        expectEmpty(mergeChannels(odd, odd));
        expectEmpty(addImages(odd, odd));
        expectEmpty(subtractImages(odd, odd));
        expectEmpty(flipImage(odd, true, true));
        // Without flags a flip would normally return its input, but a tag without a typed image is
        // refused first.
        expectEmpty(flipImage(odd, false, false));
    }
}

// Sample values spell out their place as row * 100 + column * 10 + channel, so 110 is channel 0 of
// pixel (1, 1).
TEST(FlipImage, MirrorsRowsAndColumns) {
    // Two channels, so that a flip must keep each pixel's channel order.
    const typed_image<unsigned short> image =
        filled<unsigned short>(2, 2, 2, {0, 1, 10, 11, 100, 101, 110, 111});
    const struct {
        bool horizontal, vertical;
        std::vector<unsigned short> expected;
    } cases[] = {
        {true, false, {10, 11, 0, 1, 110, 111, 100, 101}},
        {false, true, {100, 101, 110, 111, 0, 1, 10, 11}},
        {true, true, {110, 111, 100, 101, 10, 11, 0, 1}},
    };
    for (const auto& c : cases) {
        const typed_image<unsigned short> flipped = flipImage(image, c.horizontal, c.vertical);
        EXPECT_EQ(pixels(flipped), c.expected);
        expectComputed(flipped);
        // Runs the same case through the Image overload, which adds the tag dispatch and the
        // wrapping of the result.
        const Image wrapped = flipImage(Image(image), c.horizontal, c.vertical);
        EXPECT_EQ(pixels(typed_image<unsigned short>(wrapped)), c.expected);
    }
}

TEST(FlipImage, WithoutFlagsSharesTheInput) {
    typed_image<float> image = filled<float>(2, 1, 1, {1.0f, 2.0f});
    image.xOrigin = 3;
    image.I = 0;
    const Image same = flipImage(Image(image), false, false);
    EXPECT_EQ(same.data, image.data);
    EXPECT_EQ(same.xOrigin, 3);
    EXPECT_EQ(same.I, 0);
    // The two holders are image and same. The temporaries made during the call have released the
    // block by now.
    EXPECT_EQ(image.buffer.useCount(), 2);
}

TEST(ImageOps, ViewsAreReadThroughTheirStrideAndGivePackedResults) {
    typed_image<double> big(6, 5, 1);
    for (size_t k = 0; k < 30; ++k) {
        big.data[k] = double(k);
    }
    // Copying the handle shares the block and keeps the stride of 6; shrinking width and height
    // then makes a window into the larger raster.
    typed_image<double> view(big);
    view.width = 2;
    view.height = 2;
    // The offset is element 9, so the view holds 9, 10 in its first row and 15, 16 in its second.
    // Ignoring the stride would read 11 and 12 there instead.
    view.data = big.data + 1 * 6 + 3;  // pixels (3, 1) .. (4, 2)
    // A nonzero origin and a set role let expectComputed notice if results inherited them from the
    // view.
    view.xOrigin = 5;
    view.yOrigin = 7;
    view.I = 0;
    const typed_image<double> sum = addImages(view, view);
    EXPECT_EQ(pixels(sum), (std::vector<double>{18, 20, 30, 32}));
    expectComputed(sum);
    const typed_image<double> flipped = flipImage(view, true, false);
    EXPECT_EQ(pixels(flipped), (std::vector<double>{10, 9, 16, 15}));
    expectComputed(flipped);
    const typed_image<double> merged = mergeChannels(view, view);
    // Merging a view with itself doubles each sample side by side, which also shows that both
    // inputs may share one block.
    EXPECT_EQ(pixels(merged), (std::vector<double>{9, 9, 10, 10, 15, 15, 16, 16}));
}

// The results are dropped, since only the inputs matter here. The values make both branches of the
// subtraction run: 5 - 1 is computed and 6 - 9 is clamped.
TEST(ImageOps, InputsAreNeverModified) {
    const typed_image<unsigned char> a = filled<unsigned char>(2, 1, 1, {5, 6});
    const typed_image<unsigned char> b = filled<unsigned char>(2, 1, 1, {1, 9});
    addImages(a, b);
    subtractImages(a, b);
    mergeChannels(a, b);
    flipImage(a, true, true);
    EXPECT_EQ(pixels(a), (std::vector<unsigned char>{5, 6}));
    EXPECT_EQ(pixels(b), (std::vector<unsigned char>{1, 9}));
}

}  // namespace image_ops_test

}  // namespace orb
