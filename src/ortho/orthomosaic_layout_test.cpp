#include "ortho/orthomosaic_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/testing/blend_scene.h"

namespace orb {
namespace orthomosaic_layout_test {

using Tiles = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(OrthomosaicLayout, FileNamesOfTheFolder) {
    EXPECT_EQ(imageBlockPath("/m", 0), "/m/images0.zip");
    EXPECT_EQ(tilePath("/m", 1, 0), "/m/tile-1-0.tif");
    EXPECT_EQ(partitionTilePath("/m", 12, 3), "/m/tile-12-3-p.tif");
    EXPECT_EQ(tilePath("", 2, 5), "tile-2-5.tif");
}

// A store of one block in `dir` with photos of the given map extents (left, top, right,
// bottom), each one pixel.
std::shared_ptr<OrthoimageStore> storeOf(const ScratchDirectory& dir,
                                         const std::vector<std::array<double, 4>>& extents) {
    OrthoimageBlockWriter writer;
    EXPECT_TRUE(writer.open(dir / "images0.zip", OrthoimageBlockWriter::Settings()));
    int id = 1;
    for (const auto& e : extents) {
        typed_image<unsigned char> pixel(1, 1, 1), mask(1, 1, 1);
        pixel.clear();
        mask.at(0, 0, 0) = 255;
        OrthoimageBlock::ImageInfo info;
        info.id = id++;
        info.left = e[0];
        info.top = e[1];
        info.right = e[2];
        info.bottom = e[3];
        EXPECT_TRUE(writer.addImage(info, {{Image(pixel), mask}}));
    }
    EXPECT_TRUE(writer.close());
    auto block = std::make_shared<OrthoimageBlock>();
    EXPECT_TRUE(block->load(dir / "images0.zip"));
    auto store = std::make_shared<OrthoimageStore>();
    store->addBlock(block);
    return store;
}

TEST(OrthomosaicLayout, TilesThePhotosReach) {
    // 5000 x 3000 pixels of one unit, y up, tiles of 4096: columns 0 and 1 (904 pixels) of row 0.
    Orthomosaic m;
    m.setSize(5000, 3000);
    m.setTileSize(4096, 4096);
    m.setExtent({0, 3000}, {5000, 0});
    ScratchDirectory dir;
    struct Case {
        const char* what;
        std::array<double, 4> extent;
        Tiles tiles;
    };
    const Case cases[] = {
        {"left tile only", {10, 2000, 4000, 100}, {{0, 0}}},
        {"touching the edge between", {4096, 2000, 4200, 100}, {{0, 0}, {1, 0}}},
        {"just right of it", {4096.5, 2000, 4200, 100}, {{1, 0}}},
        {"outside the mosaic", {6000, 2000, 7000, 100}, {}},
        {"edges given backwards", {4200, 100, 4097, 2000}, {{1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory sub;
        EXPECT_EQ(selectTiles(m, *storeOf(sub, {c.extent})), c.tiles);
    }
    // Many tiles are refused before any is walked.
    m.setSize(std::uint64_t{1} << 40, std::uint64_t{1} << 40);
    m.setTileSize(16, 16);
    EXPECT_THROW(selectTiles(m, *storeOf(dir, {{0, 1, 1, 0}})), std::runtime_error);
}

TEST(OrthomosaicLayout, FromImageBlocksToASavedMosaic) {
    // The end of a build without its renderer: the photos' block, the tiles they reach, the
    // editor's partition and tiles, then the archive, read back by a fresh component.
    ScratchDirectory dir;
    auto m = std::make_shared<Orthomosaic>();
    m->setSize(96, 32);
    m->setTileSize(32, 32);
    m->setLevelCount(2);
    m->setExtent({0, 32}, {96, 0});
    m->setChannelLayout(ChannelLayout(ChannelLayout::kGray));
    ortho_testing::writeSceneBlock<unsigned char>(*m, imageBlockPath(dir.path(), 0),
                                                  {{1, 0, 0, 40, 32, 100, 16, 16}});
    OrthomosaicEditor editor(m);
    editor.openImageBlocks();
    auto store = std::make_shared<OrthoimageStore>();
    auto block = std::make_shared<OrthoimageBlock>();
    ASSERT_TRUE(block->load(imageBlockPath(dir.path(), 0)));
    store->addBlock(block);
    EXPECT_EQ(addReachedTiles(*m, *store, dir.path()), 2u);  // the photo ends in tile 1
    editor.build(ProgressCallback());
    const std::string archive = dir / "orthomosaic.zip";
    ASSERT_TRUE(m->writeArchive(archive, ProgressCallback()));

    auto loaded = std::make_shared<Orthomosaic>(archive);
    ASSERT_TRUE(loaded->load(ProgressCallback()));
    ASSERT_EQ(loaded->tiles.size(), 2u);
    EXPECT_EQ(loaded->tiles[1].path, tilePath(dir.path(), 1, 0));
    Image image;
    typed_image<unsigned char> mask;
    loaded->readRegion(0, 0, 10, 96, 1, image, mask);
    EXPECT_EQ(typed_image<unsigned char>(image).at(39, 0, 0), 100);
    EXPECT_EQ(mask.at(39, 0, 0), 255);
    EXPECT_EQ(mask.at(40, 0, 0), 0);
    EXPECT_EQ(mask.at(80, 0, 0), 0);  // tile 2 was never made: transparent
}

}  // namespace orthomosaic_layout_test
}  // namespace orb
