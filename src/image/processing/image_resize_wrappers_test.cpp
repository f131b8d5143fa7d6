/*
 * Checks the resizing wrappers against the kernels they call, then the fitting resize and the
 * affine warp by their results. Random images come from fixed seeds, so failures repeat. The
 * fitting tests cover the chosen size, an exact copy when nothing shrinks, and filtering on
 * patterns whose reduced values can be worked out by hand. Unusable inputs must give the empty
 * image or leave the destination alone.
 */
#include "image/processing/image_resize_wrappers.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "image/processing/resample_kernels.h"
#include "image/processing/testing/resize_test_support.h"

namespace orb {
namespace image_resize_wrappers_test {

using resample_test::imageOf;
using resample_test::pixels;

TEST(ResizeWrappers, CallTheirKernelsAndReturnPackedImagesWithoutRoles) {
    std::mt19937 rng(61);
    const auto big = resample_test::randomImage<unsigned char>(20, 12, 3, rng, 0, 255);
    // A view with origin (5, 7) and a stride wider than its row.
    typed_image<unsigned char> view = big;
    view.width = 9;
    view.height = 4;
    // Skips 7 rows and 5 pixels of 3 bytes. The 9 x 4 view then covers columns 5 to 13 and rows 7
    // to 10, inside the 20 x 12 image, and steps by the larger image's stride.
    view.data = big.data + 7 * big.stride + 5 * 3;
    view.xOrigin = 5;
    view.yOrigin = 7;
    view.R = 0;
    view.G = 1;
    view.B = 2;
    using Kernel = void (*)(const unsigned char*, uint64_t, uint64_t, uint64_t, unsigned char*,
                            uint64_t, uint64_t, uint64_t, int);
    using Wrapper =
        typed_image<unsigned char> (*)(const typed_image<unsigned char>&, size_t, size_t);
    const std::pair<Wrapper, Kernel> kPairs[] = {{resizeNearest, resizeNearestKernel},
                                                 {resizeBilinear, resizeBilinearKernel},
                                                 {resizeBicubic, resizeBicubicKernel}};
    for (auto [wrapper, kernel] : kPairs) {
        const auto out = wrapper(view, 13, 6);
        ASSERT_EQ(out.width, 13u);
        ASSERT_EQ(out.height, 6u);
        EXPECT_EQ(out.channels, 3);
        // 13 pixels x 3 channels: the result is packed even though the view is not.
        EXPECT_EQ(out.stride, 39u);
        EXPECT_EQ(out.xOrigin, 0);
        EXPECT_EQ(out.yOrigin, 0);
        for (int32_t role : {out.R, out.G, out.B, out.A, out.I, out.Z}) {
            // -1 marks a role as unset; the view had R, G and B set, so this shows they are not
            // carried over.
            EXPECT_EQ(role, -1);
        }
        std::vector<unsigned char> direct(13 * 6 * 3);
        // Same source, stride and sizes as the wrapper call, so the bytes must match exactly.
        kernel(view.data, view.stride, 9, 4, direct.data(), 39, 13, 6, 3);
        EXPECT_EQ(pixels(out), direct);
    }
    // At the source's own size the pixel centres coincide, so both methods return the source
    // pixels.
    EXPECT_EQ(pixels(resizeNearest(view, 9, 4)), pixels(resizeBilinear(view, 9, 4)));
}

TEST(ResizeWrappers, GiveTheEmptyImageForUnusableSourcesAndKeepZeroTargets) {
    auto src = imageOf<unsigned char>(4, 4, 3, std::vector<unsigned char>(48, 5));
    EXPECT_TRUE(resizeNearest(typed_image<unsigned char>(), 2, 2).empty());
    typed_image<unsigned char> noChannels = src;
    noChannels.channels = 0;
    EXPECT_TRUE(resizeNearest(noChannels, 2, 2).empty());
    typed_image<unsigned char> noWidth = src;
    noWidth.width = 0;
    EXPECT_TRUE(resizeBicubic(noWidth, 2, 2).empty());
    // A zero target side is not an error: the image keeps the requested sides and the channel
    // count, unlike the empty image above.
    const auto zero = resizeNearest(src, 0, 10);
    EXPECT_EQ(zero.width, 0u);
    EXPECT_EQ(zero.height, 10u);
    EXPECT_EQ(zero.channels, 3);
    // 2^40 x 2^40 x 3 does not fit in 64 bits and would wrap to 0, so an unchecked product would
    // ask for a tiny allocation.
    EXPECT_THROW(resizeBilinear(src, size_t(1) << 40, size_t(1) << 40), std::bad_alloc);
}

TEST(ResizeToFitBicubic, FitsTheBoxNeverEnlargesAndCopiesWhatFits) {
    struct Case {
        size_t width, height, boxWidth, boxHeight, fitWidth, fitHeight;
    };
    // 1000 x 750 shrinks by 192 / 1000, which gives 144 rows. 193 x 100 ends at 191 x 99, so a
    // fitted image need not touch the box on either side. The last two already fit and keep their
    // size.
    const Case kCases[] = {{1000, 750, 192, 192, 192, 144},
                           {750, 1000, 192, 192, 144, 192},
                           {193, 100, 192, 192, 191, 99},
                           {192, 100, 192, 192, 192, 100},
                           {100, 50, 192, 192, 100, 50}};
    std::mt19937 rng(7);
    for (const Case& c : kCases) {
        const auto image =
            resample_test::randomImage<unsigned char>(c.width, c.height, 3, rng, 0, 255);
        const auto out = resizeToFitBicubic(image, c.boxWidth, c.boxHeight);
        EXPECT_EQ(out.width, c.fitWidth) << c.width << " x " << c.height;
        EXPECT_EQ(out.height, c.fitHeight) << c.width << " x " << c.height;
        EXPECT_EQ(out.channels, 3);
        if (c.fitWidth == c.width && c.fitHeight == c.height) {
            // Without a reduction the filter weights are a single 1, so the bytes come back
            // unchanged.
            EXPECT_EQ(pixels(out), pixels(image)) << c.width << " x " << c.height;
        }
    }
    const auto image = resample_test::randomImage<unsigned char>(8, 8, 1, rng, 0, 255);
    EXPECT_TRUE(resizeToFitBicubic(image, 0, 8).empty());
    EXPECT_TRUE(resizeToFitBicubic(typed_image<unsigned char>(), 8, 8).empty());
}

// A reduction filters: one-pixel lines every 8 columns reduced 8 times give their mean, 255 / 8,
// in every column clear of the edges, where the window is cut short (point-sampled bicubic taps
// fall between the lines and give 0). A ramp keeps its value at each output centre.
TEST(ResizeToFitBicubic, ReducesWithoutAliasing) {
    typed_image<unsigned char> lines(512, 64, 1);
    typed_image<unsigned char> ramp(512, 64, 1);
    for (size_t y = 0; y < 64; ++y) {
        for (size_t x = 0; x < 512; ++x) {
            lines.at(x, y, 0) = x % 8 == 0 ? 255 : 0;
            ramp.at(x, y, 0) = static_cast<unsigned char>(x / 2);
        }
    }
    const auto filtered = resizeToFitBicubic(lines, 64, 64);
    ASSERT_EQ(filtered.width, 64u);
    // The width sets the reduction, 512 / 64 = 8, and the 64 rows shrink by the same factor.
    ASSERT_EQ(filtered.height, 8u);
    // The window reaches 16 source pixels, or 2 outputs, to each side. Output 2 has its centre at
    // 20 and starts at pixel 4, whereas output 1 would start at -4 and be cut.
    for (size_t x = 2; x + 2 < 64; ++x) {
        EXPECT_NEAR(filtered.at(x, 4, 0), 255.0 / 8, 2) << x;
    }
    // For contrast, output 30 has its centre at 244 and the unwidened kernel reads pixels 242 to
    // 245, all dark, between the lines at 240 and 248.
    EXPECT_EQ(resizeBicubic(lines, 64, 8).at(30, 4, 0), 0);
    const auto reduced = resizeToFitBicubic(ramp, 128, 128);
    ASSERT_EQ(reduced.width, 128u);
    for (size_t x = 2; x + 2 < 128; ++x) {
        // Output centre (x + 0.5) 4 lies between source pixels holding (4x + 1) / 2 and (4x + 2)
        // / 2.
        EXPECT_NEAR(reduced.at(x, 8, 0), (4.0 * x + 1.5) / 2, 1) << x;
    }
}

TEST(WarpAffine, WarpsEqualChannelCountsOnly) {
    std::mt19937 rng(62);
    const auto src = resample_test::randomImage<unsigned char>(6, 5, 3, rng, 0, 255);
    // Maps column u to x = u and row v to y = v, so sampling falls on whole pixels and the copy is
    // exact.
    const double identity[6] = {1, 0, 0, 0, 1, 0};
    auto dst = imageOf<unsigned char>(6, 5, 3, std::vector<unsigned char>(90, 0));
    warpAffine(&dst, &src, identity);
    EXPECT_EQ(pixels(dst), pixels(src));
    auto grey = imageOf<unsigned char>(6, 5, 1, std::vector<unsigned char>(30, 9));
    warpAffine(&grey, &src, identity);
    // The fill value 9 survives, which shows that a channel mismatch writes nothing.
    EXPECT_EQ(pixels(grey), std::vector<unsigned char>(30, 9));
    // Absent images and one without data must be ignored and not dereferenced; for the null cases,
    // returning normally is the whole check.
    warpAffine(nullptr, &src, identity);
    warpAffine(&grey, nullptr, identity);
    typed_image<unsigned char> empty;
    warpAffine(&empty, &src, identity);
    EXPECT_TRUE(empty.empty());
}

}  // namespace image_resize_wrappers_test

}  // namespace orb
