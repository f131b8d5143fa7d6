// Encoded depth maps: encoding as OpenEXR (checked with exrheader), validity weights and rendering.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "document/components/depth_maps.h"
#include "document/components/testing/depth_maps_test_support.h"
#include "formats/zip/testing/zip_test_support.h"
#include "foundation/colour_ramp.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace depth_map_encoding_test {

using testing::constantDepth;

TEST(DepthImage, AnImageIsStoredAsPxr24OpenExrAndDecodesAgain) {
    DepthMap d;
    EXPECT_TRUE(d.image().empty());
    EXPECT_TRUE(d.renderImage(ChannelLayout(ChannelLayout::kGray)).empty());

    typed_image<float> depth(7, 5, 1);
    for (std::size_t y = 0; y < 5; ++y) {
        for (std::size_t x = 0; x < 7; ++x) {
            depth.at(x, y, 0) = (x + y) % 3 == 0 ? 0.0f : 10.0f + 0.5f * x + 0.25f * y;
        }
    }
    d.setImage(depth);
    ASSERT_FALSE(d.imageData.empty());
    EXPECT_TRUE(d.loaded.load());  // no flag changes
    EXPECT_TRUE(d.modified.load());
    const typed_image<float> back = d.image();
    ASSERT_EQ(back.width, 7u);
    ASSERT_EQ(back.height, 5u);
    ASSERT_EQ(back.channels, 1);
    for (std::size_t y = 0; y < 5; ++y) {
        for (std::size_t x = 0; x < 7; ++x) {
            // PXR24 keeps 15 mantissa bits; zero stays exactly zero.
            EXPECT_NEAR(back.at(x, y, 0), depth.at(x, y, 0), 1e-3f) << x << "," << y;
            EXPECT_EQ(back.at(x, y, 0) == 0.0f, depth.at(x, y, 0) == 0.0f);
        }
    }

    if (!zip_test::haveTool("exrheader")) {
        GTEST_SKIP() << "exrheader is not installed (scripts/setup --tests installs openexr)";
    }
    ScratchDirectory dir;
    const std::string file = dir.write("d.exr", d.imageData);
    int status = 0;
    const std::string header = zip_test::run("exrheader " + zip_test::shellQuote(file), status);
    EXPECT_EQ(status, 0) << header;
    EXPECT_NE(header.find("pxr24"), std::string::npos) << header;
    EXPECT_NE(header.find("(0 0) - (6 4)"), std::string::npos) << header;
    EXPECT_NE(header.find("32-bit floating-point"), std::string::npos) << header;

    // An image without pixels empties the bytes; bytes that are no image decode to nothing.
    d.setImage(typed_image<float>());
    EXPECT_TRUE(d.imageData.empty());
    d.imageData = "v/1\x01 not really an image";
    EXPECT_TRUE(d.image().empty());
}

TEST(DepthImage, WeightsGrowWithTheDistanceToThePixelsWithoutDepth) {
    struct Case {
        std::size_t x, y;
        float weight;
    };
    // 100 x 50 with one pixel without depth at (40, 20): 2% of the width is 2 pixels.
    const Case cases[] = {{40, 20, 1e-6f}, {41, 20, 0.5f}, {40, 19, 0.5f}, {41, 21, 0.70710677f},
                          {42, 20, 1.0f},  {38, 20, 1.0f}, {0, 0, 1.0f},   {99, 49, 1.0f}};
    typed_image<float> depth = constantDepth(100, 50, 3.0f);
    depth.at(40, 20, 0) = 0.0f;
    depth.at(90, 40, 0) = std::numeric_limits<float>::quiet_NaN();  // counts as a depth
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        std::vector<float> weights(100 * 50, -1.0f);
        depthConfidenceWeights(depth, weights.data(), parallel);
        for (const Case& c : cases) {
            EXPECT_NEAR(weights[c.y * 100 + c.x], c.weight, 1e-6f) << c.x << "," << c.y;
        }
        EXPECT_EQ(weights[40 * 100 + 90], 1.0f);
    }

    // Without any pixel lacking depth every weight is 1; an image without pixels writes nothing.
    std::vector<float> full(64 * 8, -1.0f);
    depthConfidenceWeights(constantDepth(64, 8, 1.0f), full.data(), true);
    for (float w : full) {
        ASSERT_EQ(w, 1.0f);
    }
    std::vector<float> untouched(4, -1.0f);
    depthConfidenceWeights(typed_image<float>(), untouched.data(), true);
    EXPECT_EQ(untouched, std::vector<float>(4, -1.0f));
}

TEST(DepthImage, RenderingShowsNearDepthsBrightAndRedFarOnesDarkAndBlue) {
    // Pixels: near (1), far (2), none (0), a tiny and a negative depth (both nearest possible).
    typed_image<float> depth(5, 1, 1);
    depth.at(0, 0, 0) = 1.0f;
    depth.at(1, 0, 0) = 2.0f;
    depth.at(2, 0, 0) = 0.0f;
    depth.at(3, 0, 0) = 1e-9f;
    depth.at(4, 0, 0) = -5.0f;

    typed_image<float> twoDepths(3, 1, 1);
    twoDepths.at(0, 0, 0) = 1.0f;
    twoDepths.at(1, 0, 0) = 2.0f;
    twoDepths.at(2, 0, 0) = 0.0f;
    const typed_image<unsigned char> grey =
        renderDepthImage(twoDepths, ChannelLayout(ChannelLayout::kGray));
    ASSERT_EQ(grey.channels, 1);
    EXPECT_EQ(grey.at(0, 0, 0), 255);
    EXPECT_EQ(grey.at(1, 0, 0), 0);
    EXPECT_EQ(grey.at(2, 0, 0), 0);

    const typed_image<unsigned char> colour =
        renderDepthImage(twoDepths, ChannelLayout(ChannelLayout::kRGB));
    ASSERT_EQ(colour.channels, 3);
    EXPECT_EQ(colour.R, 0);
    EXPECT_EQ(colour.B, 2);
    // Near is the red end of the ramp, far the blue end, no depth black.
    EXPECT_GT(colour.at(0, 0, 0), colour.at(0, 0, 2));
    EXPECT_GT(colour.at(1, 0, 2), colour.at(1, 0, 0));
    const std::uint32_t red = colorRamp(128, 1.0);
    EXPECT_EQ(colour.at(0, 0, 0), red & 0xFF);
    EXPECT_EQ(colour.at(0, 0, 1), (red >> 8) & 0xFF);
    EXPECT_EQ(colour.at(0, 0, 2), (red >> 16) & 0xFF);
    EXPECT_EQ(colour.at(2, 0, 0) + colour.at(2, 0, 1) + colour.at(2, 0, 2), 0);

    // Depths too small to invert render like the nearest depth; 1 and 2 are then both far.
    const typed_image<unsigned char> extremes =
        renderDepthImage(depth, ChannelLayout(ChannelLayout::kGray));
    EXPECT_EQ(extremes.at(3, 0, 0), 255);
    EXPECT_EQ(extremes.at(4, 0, 0), 255);
    EXPECT_EQ(extremes.at(1, 0, 0), 0);
    EXPECT_EQ(extremes.at(0, 0, 0), 0);  // 1/1 - 1/2 is tiny against 2^23

    // A single measured depth shows as near; two channels or no pixels give nothing.
    const typed_image<unsigned char> flat =
        renderDepthImage(constantDepth(2, 2, 4.0f), ChannelLayout(ChannelLayout::kGray));
    EXPECT_EQ(flat.at(1, 1, 0), 255);
    EXPECT_TRUE(renderDepthImage(twoDepths, ChannelLayout(ChannelLayout::kGrayAlpha)).empty());
    EXPECT_TRUE(
        renderDepthImage(typed_image<float>(), ChannelLayout(ChannelLayout::kGray)).empty());

    // A depth map renders its decoded image.
    DepthMap d;
    d.setImage(twoDepths);
    const typed_image<unsigned char> rendered = d.renderImage(ChannelLayout(ChannelLayout::kGray));
    ASSERT_EQ(rendered.width, 3u);
    EXPECT_EQ(rendered.at(0, 0, 0), 255);
    EXPECT_EQ(rendered.at(1, 0, 0), 0);
}

}  // namespace depth_map_encoding_test

}  // namespace orb
