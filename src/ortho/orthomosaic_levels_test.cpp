#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/testing/blend_scene.h"

namespace orb {
namespace orthomosaic_levels_test {

using ortho_testing::ScenePhoto;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Three photos over a mosaic of 32 x 16 pixels (one tile): A (key 1, value 100) on columns
// 0..15, B (key 2, value 200) on columns 12..31, both on every row; C (key 3, value 60) on
// columns 4..27 of rows 0..7.
const std::vector<ScenePhoto> kPhotos = {
    {1, 0, 0, 16, 16, 100, 8, 8}, {2, 12, 0, 20, 16, 200, 22, 8}, {3, 4, 0, 24, 8, 60, 16, 4}};

// A's pixels left of column 14, B's from it on.
std::uint32_t seamAt14(int c, int /*r*/) {
    return c < 14 ? 1u : 2u;
}

template <class T>
std::shared_ptr<Orthomosaic> scene(const ScratchDirectory& dir, int levels, ImageDataType type,
                                   int blending, const std::vector<ScenePhoto>& photos = kPhotos) {
    auto m = ortho_testing::sceneMosaic(dir.path(), 32, 16, 32, levels, type, ChannelLayout::kGray,
                                        blending);
    ortho_testing::writeSceneBlock<T>(*m, dir / "images0.zip", photos);
    return m;
}

std::vector<std::shared_ptr<OrthomosaicEditor::Level>> blend(
    const std::shared_ptr<Orthomosaic>& m, const ProgressCallback& progress = {}) {
    OrthomosaicEditor editor(m);
    std::vector<std::shared_ptr<OrthomosaicEditor::Level>> levels;
    editor.blendTile(0, 0, 32, 16, levels, progress);
    return levels;
}

template <class T>
T pixel(const OrthomosaicEditor::Level& level, int c, int r) {
    return typed_image<T>(level.image).at(std::size_t(c), std::size_t(r), 0);
}

TEST(OrthomosaicLevels, PartitionWeightsGiveEachPixelItsOwnPhoto) {
    // Minimum, maximum and disabled blending take each pixel from the photo the partition
    // gives it, also right beside the seam.
    for (const int mode :
         {Orthomosaic::kMinBlending, Orthomosaic::kMaxBlending, Orthomosaic::kDisabledBlending}) {
        ScratchDirectory dir;
        const auto m = scene<unsigned char>(dir, 2, ImageDataType::U8, mode);
        ortho_testing::writeScenePartition(*m, seamAt14);
        const auto levels = blend(m);
        ASSERT_EQ(levels.size(), 2u) << mode;
        const auto& l0 = *levels[0];
        EXPECT_EQ(pixel<unsigned char>(l0, 0, 12), 100) << mode;
        EXPECT_EQ(pixel<unsigned char>(l0, 13, 12), 100) << mode;  // just left of the seam
        EXPECT_EQ(pixel<unsigned char>(l0, 14, 12), 200) << mode;  // just right of it
        EXPECT_EQ(pixel<unsigned char>(l0, 31, 3), 200) << mode;   // C takes no part
        EXPECT_EQ(l0.mask.at(13, 12, 0), 255);
        EXPECT_EQ(l0.mask.at(14, 12, 0), 255);
    }
}

TEST(OrthomosaicLevels, AverageBlendingWeighsEveryCoveringPhotoByItsMask) {
    ScratchDirectory dir;
    const auto m = scene<unsigned char>(dir, 2, ImageDataType::U8, Orthomosaic::kAverageBlending);
    // C takes part because one pixel of the window names it; its weights come from its mask.
    ortho_testing::writeScenePartition(
        *m, [](int c, int r) { return c == 20 && r == 0 ? 3u : seamAt14(c, r); });
    const auto levels = blend(m);
    ASSERT_EQ(levels.size(), 2u);
    const auto& l0 = *levels[0];
    struct Case {
        int column, row;
        int value;
    };
    const Case cases[] = {
        // Lower rows: A alone, then A and B from B's mask edge at column 12, B alone from
        // column 16 (A's mask ends at 15).
        {11, 12, 100},
        {12, 12, 150},
        {15, 12, 150},
        {16, 12, 200},
        // Upper rows, C too: its mask starts at column 4 and ends at 27.
        {3, 3, 100},
        {4, 3, 80},
        {11, 3, 80},
        {12, 3, 120},
        {15, 3, 120},
        {16, 3, 130},
        {27, 3, 130},
        {28, 3, 200},
        // C ends at row 7.
        {12, 7, 120},
        {12, 8, 150}};
    for (const Case& c : cases) {
        EXPECT_EQ(pixel<unsigned char>(l0, c.column, c.row), c.value) << c.column << ", " << c.row;
    }
}

TEST(OrthomosaicLevels, MosaicBlendingSoftensTheSeamAndKeepsEachSideFar) {
    ScratchDirectory dir;
    const auto m = scene<unsigned char>(dir, 3, ImageDataType::U8, Orthomosaic::kMosaicBlending);
    ortho_testing::writeScenePartition(*m, seamAt14);
    const auto levels = blend(m);
    ASSERT_EQ(levels.size(), 3u);
    const auto& l0 = *levels[0];
    for (int r = 0; r < 16; ++r) {
        // Far from the seam each side keeps its own photo exactly.
        EXPECT_EQ(pixel<unsigned char>(l0, 0, r), 100) << r;
        EXPECT_EQ(pixel<unsigned char>(l0, 31, r), 200) << r;
        // Across it the values rise without a step of the full difference.
        for (int c = 1; c < 32; ++c) {
            EXPECT_LE(pixel<unsigned char>(l0, c - 1, r), pixel<unsigned char>(l0, c, r)) << c;
        }
        EXPECT_GT(pixel<unsigned char>(l0, 13, r), 100) << r;
        EXPECT_LT(pixel<unsigned char>(l0, 14, r), 200) << r;
    }
    // The same scene without bands keeps the hard seam: the bands make the difference.
    m->setBlendingMode(Orthomosaic::kDisabledBlending);
    const auto hard = blend(m);
    EXPECT_EQ(pixel<unsigned char>(*hard[0], 13, 5), 100);
    EXPECT_EQ(pixel<unsigned char>(*hard[0], 14, 5), 200);
}

// Row 5 of level 0 as doubles.
template <class T>
std::vector<double> row5(const OrthomosaicEditor::Level& level) {
    std::vector<double> out;
    for (int c = 0; c < 32; ++c) {
        out.push_back(static_cast<double>(pixel<T>(level, c, 5)));
    }
    return out;
}

template <class T>
std::vector<double> mosaicRow(ImageDataType type) {
    ScratchDirectory dir;
    const auto m = scene<T>(dir, 3, type, Orthomosaic::kMosaicBlending);
    ortho_testing::writeScenePartition(*m, seamAt14);
    const auto levels = blend(m);
    EXPECT_EQ(levels.size(), 3u);
    return levels.empty() ? std::vector<double>() : row5<T>(*levels[0]);
}

TEST(OrthomosaicLevels, EveryPixelTypeBlendsTheBandsAlike) {
    const struct {
        ImageDataType type;
        std::vector<double> row;
    } cases[] = {
        {ImageDataType::U8, mosaicRow<unsigned char>(ImageDataType::U8)},
        {ImageDataType::U16, mosaicRow<unsigned short>(ImageDataType::U16)},
        {ImageDataType::U32, mosaicRow<unsigned int>(ImageDataType::U32)},
        {ImageDataType::F32, mosaicRow<float>(ImageDataType::F32)},
        {ImageDataType::F64, mosaicRow<double>(ImageDataType::F64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        ASSERT_EQ(c.row.size(), 32u);
        EXPECT_EQ(c.row[0], 100);
        EXPECT_EQ(c.row[31], 200);
        for (std::size_t i = 1; i < 32; ++i) {
            EXPECT_LE(c.row[i - 1], c.row[i]) << i;
        }
        EXPECT_GT(c.row[13], 100);
        EXPECT_LT(c.row[14], 200);
        // Integer and float weights differ in rounding only.
        for (std::size_t i = 0; i < 32; ++i) {
            EXPECT_NEAR(c.row[i], cases[4].row[i], 2) << i;
        }
    }
}

TEST(OrthomosaicLevels, LevelsSpanTheirShareOfTheTilePlusOnePixel) {
    ScratchDirectory dir;
    const auto m = scene<unsigned char>(dir, 3, ImageDataType::U8, Orthomosaic::kMosaicBlending);
    ortho_testing::writeScenePartition(*m, seamAt14);
    const auto levels = blend(m);
    ASSERT_EQ(levels.size(), 3u);
    const std::size_t widths[] = {32, 17, 9};
    const std::size_t heights[] = {16, 9, 5};
    for (std::size_t l = 0; l < 3; ++l) {
        EXPECT_EQ(levels[l]->x, 0);
        EXPECT_EQ(levels[l]->y, 0);
        EXPECT_EQ(levels[l]->image.width, widths[l]);
        EXPECT_EQ(levels[l]->image.height, heights[l]);
        EXPECT_EQ(levels[l]->mask.width, widths[l]);
        EXPECT_EQ(levels[l]->image.dataType, ImageDataType::U8);
    }
    // Level 1's last column lies past the 32-pixel mosaic: no photo, no mask.
    EXPECT_EQ(levels[1]->mask.at(15, 2, 0), 255);
    EXPECT_EQ(levels[1]->mask.at(16, 2, 0), 0);
}

TEST(OrthomosaicLevels, FloatMosaicsKeepTheirMaskSet) {
    // A float level's full alpha is 1.0; any non-zero alpha is coverage, so a float mosaic is not
    // transparent.
    ScratchDirectory dir;
    const std::vector<ScenePhoto> photos = {{1, 0, 0, 16, 16, 0.25, 8, 8},
                                            {2, 12, 0, 20, 16, 0.75, 22, 8}};
    for (const ImageDataType type : {ImageDataType::F32, ImageDataType::F64}) {
        ScratchDirectory sub;
        const auto m = type == ImageDataType::F32
                           ? scene<float>(sub, 2, type, Orthomosaic::kAverageBlending, photos)
                           : scene<double>(sub, 2, type, Orthomosaic::kAverageBlending, photos);
        ortho_testing::writeScenePartition(*m, seamAt14);
        const auto levels = blend(m);
        ASSERT_EQ(levels.size(), 2u);
        const auto& l0 = *levels[0];
        const double at11 =
            type == ImageDataType::F32 ? pixel<float>(l0, 11, 5) : pixel<double>(l0, 11, 5);
        const double at12 =
            type == ImageDataType::F32 ? pixel<float>(l0, 12, 5) : pixel<double>(l0, 12, 5);
        EXPECT_EQ(at11, 0.25);
        EXPECT_EQ(at12, 0.5);
        EXPECT_EQ(l0.mask.at(11, 5, 0), 255);
        EXPECT_EQ(l0.mask.at(12, 5, 0), 255);
    }
}

TEST(OrthomosaicLevels, HoleFillingColoursGapsAndKeepsThemTransparent) {
    // A gap of two columns (16, 17) between A and B: filled from around it for the first
    // holeFillingDepth levels, while the mask still says no photo covers it.
    const std::vector<ScenePhoto> photos = {{1, 0, 0, 16, 16, 100, 8, 8},
                                            {2, 18, 0, 14, 16, 200, 25, 8}};
    for (const int depth : {0, 3}) {
        ScratchDirectory dir;
        const auto m =
            scene<unsigned char>(dir, 2, ImageDataType::U8, Orthomosaic::kDisabledBlending, photos);
        m->setHoleFillingDepth(depth);
        ortho_testing::writeScenePartition(*m, [](int c, int) {
            return c < 16 ? 1u : c < 18 ? kNone : 2u;
        });
        const auto levels = blend(m);
        ASSERT_EQ(levels.size(), 2u);
        const unsigned char gap = pixel<unsigned char>(*levels[0], 16, 8);
        if (depth == 0) {
            EXPECT_EQ(gap, 0);
        } else {
            EXPECT_GE(gap, 100) << depth;
            EXPECT_LE(gap, 200) << depth;
        }
        EXPECT_EQ(levels[0]->mask.at(16, 8, 0), 0) << depth;
        EXPECT_EQ(levels[0]->mask.at(15, 8, 0), 255) << depth;
        EXPECT_EQ(pixel<unsigned char>(*levels[0], 15, 8), 100) << depth;  // data never changes
    }
}

TEST(OrthomosaicLevels, AWindowWithoutPhotosGivesEmptyLevels) {
    ScratchDirectory dir;
    const auto m = scene<unsigned short>(dir, 2, ImageDataType::U16, Orthomosaic::kMosaicBlending);
    ortho_testing::writeScenePartition(*m, [](int, int) { return kNone; });
    const auto levels = blend(m);
    ASSERT_EQ(levels.size(), 2u);
    for (const auto& level : levels) {
        const typed_image<unsigned short> image(level->image);
        for (std::size_t r = 0; r < image.height; ++r) {
            for (std::size_t c = 0; c < image.width; ++c) {
                ASSERT_EQ(image.at(c, r, 0), 0);
                ASSERT_EQ(level->mask.at(c, r, 0), 0);
            }
        }
    }
}

TEST(OrthomosaicLevels, APartitionNamingPixelsAPhotoLacksFailsCleanly) {
    // The partition gives photo A (columns 0..15) the pixel at column 20: its read would leave
    // A's raster. Coarser levels, whose weights the reduction spreads a pixel past the raster
    // (as in every scene above), are not failures.
    ScratchDirectory dir;
    const auto m = scene<unsigned char>(dir, 2, ImageDataType::U8, Orthomosaic::kDisabledBlending);
    ortho_testing::writeScenePartition(
        *m, [](int c, int r) { return c == 20 && r == 5 ? 1u : seamAt14(c, r); });
    std::vector<std::shared_ptr<OrthomosaicEditor::Level>> levels;
    OrthomosaicEditor editor(m);
    try {
        editor.blendTile(0, 0, 32, 16, levels, ProgressCallback());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "region overflow: reading [0, 0] - [21, 16] from 16x16 image");
    }
    EXPECT_TRUE(levels.empty());
}

TEST(OrthomosaicLevels, DamagedInputsFailWithTheirMessage) {
    struct Case {
        const char* name;
        std::function<void(Orthomosaic&, const ScratchDirectory&)> damage;
        std::string message;
    };
    const Case cases[] = {
        {"unsupported type",
         [](Orthomosaic& m, const ScratchDirectory&) {
             m.setDataType(static_cast<int>(ImageDataType::S16));
         },
         "Unsupported orthomosaic data type"},
        {"negative channels",
         [](Orthomosaic& m, const ScratchDirectory&) { m.channelLayout.count = -1; },
         "Negative channel count"},
        {"garbage block",
         [](Orthomosaic& m, const ScratchDirectory& dir) {
             std::ofstream(dir / "bad.zip") << "not a zip at all";
             m.addImageBlockPath(dir / "bad.zip");
         },
         "Can't open image block: "},
        {"a level the block lacks",
         [](Orthomosaic& m, const ScratchDirectory&) { m.setLevelCount(4); }, "Can't open image: "},
        {"far more levels than anything holds",
         [](Orthomosaic& m, const ScratchDirectory&) { m.setLevelCount(Orthomosaic::kMaxLevel); },
         "Can't open image: "},
        {"damaged partition file",
         [](Orthomosaic& m, const ScratchDirectory&) {
             std::ofstream(m.tiles[0].mask, std::ios::binary | std::ios::trunc) << "II*\0garbage";
         },
         "Can't open tile: "},
        {"window outside", [](Orthomosaic& m, const ScratchDirectory&) { m.setSize(16, 16); },
         "Tile window outside the orthomosaic"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        const auto m =
            scene<unsigned char>(dir, 2, ImageDataType::U8, Orthomosaic::kDisabledBlending);
        ortho_testing::writeScenePartition(*m, seamAt14);
        c.damage(*m, dir);
        std::vector<std::shared_ptr<OrthomosaicEditor::Level>> levels;
        OrthomosaicEditor editor(m);
        try {
            editor.blendTile(0, 0, 32, 16, levels, ProgressCallback());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
        }
        EXPECT_TRUE(levels.empty()) << c.name;
    }
}

// Asks to stop at the first photo done.
class AbortingProgress : public ProgressCallback {
  public:
    void setProgress(double) const override { throw aborted(); }
};

TEST(OrthomosaicLevels, AnAbortEndsTheBlendWithNothingAppended) {
    ScratchDirectory dir;
    const auto m = scene<unsigned char>(dir, 2, ImageDataType::U8, Orthomosaic::kMosaicBlending);
    ortho_testing::writeScenePartition(*m, seamAt14);
    OrthomosaicEditor editor(m);
    std::vector<std::shared_ptr<OrthomosaicEditor::Level>> levels;
    EXPECT_THROW(editor.blendTile(0, 0, 32, 16, levels, AbortingProgress()), aborted);
    EXPECT_TRUE(levels.empty());
}

}  // namespace orthomosaic_levels_test
}  // namespace orb
