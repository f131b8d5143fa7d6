/*
 * Tests the rectification half of OrthomosaicBuilder: maskBounds on small masks, then
 * rectifyImages over a synthetic terrain, whose block is loaded back and compared with the
 * mosaic's level grids and the known ground texture. BlockScene prepares cameras, photos and DEM
 * before it calls initialize, because rectifyImages needs a renderer and the mosaic grid. The last
 * test covers errors raised before a photo is rendered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "image/core/image.h"
#include "ortho/orthoimage_block.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/orthomosaic_builder.h"
#include "ortho/testing/dem_scene.h"

namespace orb {
namespace orthomosaic_rectify_test {

using testing::DemScene;

TEST(OrthomosaicRectify, MaskBoundsHoldEveryCoveredPixel) {
    struct Case {
        std::string name;
        std::vector<std::pair<int, int>> set;  // (column, row) of non-zero pixels
        int channels;
        // Column, row, width and height, as maskBounds returns them. The rectangle case has
        // columns 1 to 8 and rows 1 to 6, which gives {1, 1, 8, 6}; a mask without exactly one
        // channel gives zeros.
        std::array<std::uint64_t, 4> bounds;
    };
    const Case cases[] = {
        {"nothing covered", {}, 1, {0, 0, 0, 0}},
        {"one pixel", {{3, 2}}, 1, {3, 2, 1, 1}},
        {"corners of a rectangle", {{1, 6}, {8, 1}, {4, 3}}, 1, {1, 1, 8, 6}},
        {"the whole mask", {{0, 0}, {9, 7}}, 1, {0, 0, 10, 8}},
        {"two channels", {{3, 2}}, 2, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        typed_image<unsigned char> mask(10, 8, c.channels);
        mask.clear();
        for (const auto& [x, y] : c.set) {
            // Any non-zero value counts as covered, not just 255.
            mask.at(x, y, 0) = 7;
        }
        EXPECT_EQ(OrthomosaicBuilder::maskBounds(mask), c.bounds);
    }
    EXPECT_EQ(OrthomosaicBuilder::maskBounds(typed_image<unsigned char>()),
              (std::array<std::uint64_t, 4>{0, 0, 0, 0}));
}

// Two cameras over gentle terrain (float photos of the rolling texture) and one looking at the
// sky, with a builder over the DEM: a 400 x 300 mosaic of 0.1 m pixels, four levels.
struct BlockScene {
    DemScene scene{400, 300, 500};
    std::shared_ptr<Camera> a, b, sky;
    OrthomosaicBuilder builder;
    BlockScene() {
        scene.heightAt = [](double x, double y) { return 0.8 * std::sin(x / 9) * std::cos(y / 7); };
        scene.setDem(240, 240, 0.25, -30, -30);
        a = scene.addNadirCamera({-3, 2, 50});
        b = scene.addNadirCamera({6, -1, 55});
        // The identity rotation leaves the view axis pointing up, away from the terrain.
        Matrix4x4 up = Matrix4x4::identity();
        up(2, 3) = 50;
        sky = scene.addCamera(up);
        scene.drawPhotoOf(*a);
        scene.drawPhotoOf(*b);
        // The sky camera has a photo too, so its absence from the block can't come from a missing
        // image.
        DemScene::setPhoto(*sky, typed_image<float>(400, 300, 3));
        builder.settings.orthoSurface = OrthomosaicBuilder::kElevationSurface;
        // 40 x 30 m at 0.1 m per pixel gives the 400 x 300 grid.
        builder.settings.region = {-20, -15, 20, 15};
        builder.settings.resolution = 0.1;
        builder.settings.levelCount = 4;
        testing::LogCapture quiet;
        builder.initialize(scene.frame, ".", ProgressCallback());
    }
};

TEST(OrthomosaicRectify, WritesEachCoveringPhotoAsAPyramidOnTheMosaicGrid) {
    BlockScene s;
    ASSERT_EQ(s.builder.width, 400u);
    const std::string path = s.scene.folder / "images0.zip";
    {
        testing::LogCapture log;
        s.builder.rectifyImages(s.scene.frame, {int(s.a->key), int(s.b->key), int(s.sky->key)},
                                path, ProgressCallback());
        EXPECT_NE(log.out().find("Orthorectifying 3 images"), std::string::npos);
    }
    auto block = std::make_shared<OrthoimageBlock>();
    ASSERT_TRUE(block->load(path));
    ASSERT_EQ(block->images.size(), 2u);  // the sky camera covers nothing
    EXPECT_EQ(block->levelCount, 4);
    // Rows run down while y grows upwards, so the row step is negative.
    const double sx = 0.1, sy = -0.1;
    const auto reader = block->createReader();
    ASSERT_TRUE(reader);
    for (std::size_t i = 0; i < 2; ++i) {
        const OrthoimageBlock::ImageInfo& info = block->images[i];
        SCOPED_TRACE("photo " + std::to_string(info.id));
        // Level 0 starts on a grid column and row that the coarser levels divide.
        const double column = (info.left - s.builder.topLeft.x) / sx;
        const double row = (info.top - s.builder.topLeft.y) / sy;
        EXPECT_NEAR(column, std::round(column), 1e-6);
        // Four levels align the origin to 2^3 = 8 pixels: coverage starting at column 43 is stored
        // from 43 - 43 % 8 = 40, with three empty columns on its left.
        EXPECT_EQ(static_cast<std::int64_t>(std::round(column)) % 8, 0);
        EXPECT_EQ(static_cast<std::int64_t>(std::round(row)) % 8, 0);
        // Every level's corner lies on the mosaic's level grid.
        for (int k = 0; k < 4; ++k) {
            ASSERT_TRUE(reader->openImage(static_cast<int>(i), k));
            const double scale = std::ldexp(1.0, k);
            // A coarse pixel is centred on a level-0 pixel, so pixel 0 keeps its centre on every
            // level and the grid's edge moves outwards. At level 3 the shift is (1 - 8) / 2 = -3.5
            // pixels, or 0.35 m to the left.
            const double gridLeft = s.builder.topLeft.x + sx * (1 - scale) / 2;
            const double gridTop = s.builder.topLeft.y + sy * (1 - scale) / 2;
            const double cx = (reader->topLeft().x - gridLeft) / (sx * scale);
            const double cy = (reader->topLeft().y - gridTop) / (sy * scale);
            EXPECT_NEAR(cx, std::round(cx), 1e-6) << "level " << k;
            EXPECT_NEAR(cy, std::round(cy), 1e-6) << "level " << k;
        }
        // Level 0 shows the ground texture where its mask is set.
        ASSERT_TRUE(reader->openImage(static_cast<int>(i), 0));
        // The loop above left the reader on level 3, so level 0 had to be opened again before its
        // size is taken.
        const std::uint32_t w = reader->width(), h = reader->height();
        Image pixels, mask;
        ASSERT_TRUE(reader->readRegion(0, 0, w, h, pixels));
        ASSERT_TRUE(reader->openMask(static_cast<int>(i), 0));
        ASSERT_TRUE(reader->readRegion(0, 0, w, h, mask));
        ASSERT_EQ(pixels.dataType, ImageDataType::F32);
        const typed_image<float> values(pixels);
        const typed_image<unsigned char> covered(mask);
        double sum = 0;
        std::size_t n = 0;
        for (std::uint32_t r = 0; r < h; ++r) {
            for (std::uint32_t c = 0; c < w; ++c) {
                if (covered.at(c, r, 0) == 0) {
                    continue;
                }
                // The texture is sampled at the pixel's centre, hence the half pixel.
                const double x = info.left + (c + 0.5) * sx, y = info.top + (r + 0.5) * sy;
                for (int ch = 0; ch < 3; ++ch) {
                    sum += std::abs(values.at(c, r, ch) - s.scene.texture(x, y, ch));
                    ++n;
                }
            }
        }
        // n counts channel samples, three per covered pixel, so this asks for more than 30000
        // covered pixels, a quarter of the mosaic. Without it a nearly empty mask could pass the
        // mean error check.
        EXPECT_GT(n, 3u * 200 * 150);
        EXPECT_LT(sum / n, 0.003);
    }
}

TEST(OrthomosaicRectify, RefusesABlockItCannotCreate) {
    BlockScene s;
    testing::LogCapture quiet;
    const std::string path = s.scene.folder / "missing/images0.zip";
    try {
        s.builder.rectifyImages(s.scene.frame, {int(s.a->key)}, path, ProgressCallback());
        ADD_FAILURE() << "expected Can't create file";
    } catch (const std::runtime_error& e) {
        // The system's reason in brackets shows that the writer's own message was passed on, not
        // the plain fallback text of rectifyImages.
        EXPECT_EQ(std::string(e.what()),
                  "Can't create file: " + path + " (No such file or directory)");
    }
    // A builder that was never initialized has no renderer, which rectifyImages checks before it
    // looks up cameras or opens the block, so even an empty key set throws.
    OrthomosaicBuilder fresh;
    EXPECT_THROW(
        fresh.rectifyImages(s.scene.frame, {}, s.scene.folder / "x.zip", ProgressCallback()),
        std::runtime_error);
}

}  // namespace orthomosaic_rectify_test
}  // namespace orb
