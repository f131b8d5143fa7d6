#include "ortho/orthomosaic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {
namespace orthomosaic_test {

// Records the (mosaic, code) pairs the process-wide listeners receive while it lives.
struct Recorder {
    Recorder()
        : id(Orthomosaic::addListener([this](Orthomosaic* mosaic, int code) {
              calls.push_back({mosaic, code});
          })) {}
    ~Recorder() { Orthomosaic::removeListener(id); }
    std::vector<std::pair<Orthomosaic*, int>> calls;
    int id;
};

TEST(Orthomosaic, StartsWithTheDefaultsOfABuiltMosaic) {
    const Orthomosaic built;
    EXPECT_TRUE(built.isLoaded());
    EXPECT_TRUE(built.isModified());
    EXPECT_EQ(built.channelLayout.count, 3);
    EXPECT_EQ(built.channelLayout.R, 0);
    EXPECT_EQ(built.channelLayout.B, 2);
    EXPECT_EQ(built.channelLayout.A, -1);
    EXPECT_EQ(built.dataType, 2);
    EXPECT_EQ(built.blendingMode, Orthomosaic::kMosaicBlending);
    EXPECT_EQ(built.holeFillingDepth, 4);
    EXPECT_EQ(built.tiffTileWidth, 128);
    EXPECT_EQ(built.jpegQuality, 90);
    EXPECT_FALSE(built.crs.isValid());
    const Orthomosaic stored("/somewhere/orthomosaic.zip");
    EXPECT_FALSE(stored.isLoaded());
    EXPECT_FALSE(stored.isModified());
    EXPECT_EQ(stored.folder(), "/somewhere");
}

TEST(Orthomosaic, LevelSizesRoundUp) {
    struct Case {
        std::uint64_t width;
        std::uint64_t level1, level2, level3;
    };
    for (const Case& c : {Case{1000, 500, 250, 125}, Case{1001, 501, 251, 126}}) {
        Orthomosaic m;
        m.setSize(c.width, 7);
        EXPECT_EQ(m.width(0), c.width);
        EXPECT_EQ(m.width(1), c.level1);
        EXPECT_EQ(m.width(2), c.level2);
        EXPECT_EQ(m.width(3), c.level3);
        EXPECT_EQ(m.height(3), 1u);
    }
    // Levels at and beyond the 64-bit shift stay defined: one pixel for any non-empty raster.
    Orthomosaic big;
    big.setSize(~std::uint64_t{0}, 1);
    EXPECT_EQ(big.width(63), 2u);
    EXPECT_EQ(big.width(64), 1u);
    EXPECT_EQ(big.width(1000), 1u);
    EXPECT_EQ(big.width(-3), ~std::uint64_t{0});
    EXPECT_EQ(Orthomosaic().width(70), 0u);
}

TEST(Orthomosaic, LevelCornersKeepPixelCentresAligned) {
    Orthomosaic m;
    m.setSize(1000, 500);
    m.setExtent({0, 500}, {1000, 0});
    EXPECT_EQ(m.topLeft(0).x, 0);
    EXPECT_EQ(m.topLeft(1).x, -0.5);
    EXPECT_EQ(m.topLeft(2).x, -1.5);
    EXPECT_EQ(m.topLeft(1).y, 500.5);  // y grows downwards in pixels, upwards in the extent
    EXPECT_EQ(m.bottomRight(0).x, 1000);
    EXPECT_EQ(m.bottomRight(2).x, 998.5);
    Orthomosaic odd;
    odd.setSize(1001, 10);
    odd.setExtent({0, 10}, {1001, 0});
    EXPECT_EQ(odd.bottomRight(2).x, 1002.5);
    // The centre of level-2 pixel 3 is the centre of level-0 pixel 12.
    const double step2 = (m.bottomRight(2).x - m.topLeft(2).x) / double(m.width(2));
    EXPECT_DOUBLE_EQ(m.topLeft(2).x + (3 + 0.5) * step2, 12.5);
}

TEST(Orthomosaic, ResolutionIsPositiveForADescendingExtent) {
    Orthomosaic m;
    ASSERT_TRUE(m.crs.init("EPSG::32633"));
    m.setSize(400, 200);
    m.setExtent({500000, 5000200}, {500100, 5000150});
    // On the central meridian a UTM unit is 1 / 0.9996 metres on the ground.
    EXPECT_NEAR(m.resolution(0), 0.25 / 0.9996, 1e-9);
    EXPECT_NEAR(m.resolution(1), 0.5 / 0.9996, 1e-9);
    EXPECT_EQ(Orthomosaic().resolution(0), 0);
}

TEST(Orthomosaic, HasTilesNeedsOverlapNotContact) {
    Orthomosaic m;
    m.setSize(300, 200);
    m.setTileSize(128, 128);
    EXPECT_FALSE(m.hasTiles(0, 0, 0, 300, 200));  // no tiles
    m.addTile({1, 0, "t", "p"});                  // columns 128..255, rows 0..127
    m.addTile({2, 1, "t", "p"});                  // the cut corner tile: 256..299, 128..199
    struct Case {
        int level;
        std::uint64_t x, y, w, h;
        bool expected;
    };
    const Case cases[] = {
        {0, 0, 0, 128, 128, false},     // ends on the first tile's left edge
        {0, 0, 0, 129, 1, true},        // one column into it
        {0, 128, 128, 128, 72, false},  // the empty cell (1, 1)
        {0, 299, 199, 1, 1, true},      // the last pixel of the cut tile
        {0, 300, 0, 10, 10, false},     // beyond the raster
        {1, 0, 0, 64, 64, false},       // level 1: [0, 128) at level 0
        {1, 63, 0, 2, 1, true},         // level 1: [126, 130)
        {7, 0, 0, 1, 1, false},         // level 7: pixel 0 is [0, 128), left of every tile
        {8, 0, 0, 1, 1, true},          // level 8: pixel 0 is [0, 256)
        {63, 0, 0, 1, 1, false},        // no such level
        {-1, 0, 0, 300, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.level << " " << c.x << " " << c.w);
        EXPECT_EQ(m.hasTiles(c.level, c.x, c.y, c.w, c.h), c.expected);
    }
    // A zero tile size places no tile (no division, no endless loop).
    m.setTileSize(0, 128);
    EXPECT_FALSE(m.hasTiles(0, 0, 0, 300, 200));
    // A tile position whose pixel offset overflows 64 bits lies outside the raster.
    m.setTileSize(128, 128);
    m.tiles = {{~std::uint64_t{0} / 64, 0, "t", "p"}};
    EXPECT_FALSE(m.hasTiles(0, 0, 0, 300, 200));
}

TEST(Orthomosaic, PatchesMarkModifiedAndNotify) {
    Recorder recorder;
    auto m = std::make_shared<Orthomosaic>("/x/orthomosaic.zip");
    // Clearing nothing changes nothing.
    m->clearPatches();
    EXPECT_FALSE(m->isModified());
    EXPECT_TRUE(recorder.calls.empty());
    // Removing an id without a patch still counts as a change.
    m->removePatch(5);
    EXPECT_TRUE(m->isModified());
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], std::make_pair(m.get(), Orthomosaic::kPatchesChanged));

    auto p = std::make_shared<Orthomosaic::Patch>();
    p->imageKeys = {7, 3};
    m->setPatch(2, p);
    m->setPatch(9, std::make_shared<Orthomosaic::Patch>());
    EXPECT_EQ(m->patch(2), p);
    EXPECT_EQ(m->patch(4), nullptr);
    EXPECT_EQ(m->patchIds(), (std::set<int>{2, 9}));
    m->removePatches({9, 100});
    EXPECT_EQ(m->patchIds(), (std::set<int>{2}));
    EXPECT_EQ(recorder.calls.size(), 4u);

    // Blocked: still modified, nobody told.
    m->setModified(false);
    EXPECT_FALSE(m->blockNotifications(true));
    m->setPatch(3, p);
    EXPECT_TRUE(m->isModified());
    EXPECT_EQ(recorder.calls.size(), 4u);
    EXPECT_TRUE(m->notificationsBlocked());
}

TEST(Orthomosaic, RemovingAppliedPatchesKeepsThoseChangedSince) {
    auto m = std::make_shared<Orthomosaic>("/x/orthomosaic.zip");
    auto patch = [](std::set<std::uint32_t> keys, bool excluded) {
        auto p = std::make_shared<Orthomosaic::Patch>();
        p->imageKeys = std::move(keys);
        p->excluded = excluded;
        return p;
    };
    m->setPatch(1, patch({4}, false));
    m->setPatch(2, patch({4}, false));
    m->setPatch(3, patch({4}, false));
    m->setPatch(4, patch({4}, false));
    m->setModified(false);
    Recorder recorder;
    // 1 as applied; 2 got other photos and 3 the other flag since; 4 was never applied; 5 is gone.
    const std::map<int, Orthomosaic::Patch> applied = {
        {1, {{4}, false}}, {2, {{5}, false}}, {3, {{4}, true}}, {5, {{4}, false}}};
    EXPECT_EQ(m->removeAppliedPatches(applied), std::set<int>{1});
    EXPECT_EQ(m->patchIds(), (std::set<int>{2, 3, 4}));
    EXPECT_TRUE(m->isModified());
    EXPECT_EQ(recorder.calls.size(), 1u);
    // Nothing to remove: no change, no notification.
    m->setModified(false);
    EXPECT_TRUE(m->removeAppliedPatches({{1, {{4}, false}}}).empty());
    EXPECT_FALSE(m->isModified());
    EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST(Orthomosaic, ListenersMayCallBackIntoTheMosaic) {
    auto m = std::make_shared<Orthomosaic>();
    std::set<int> seen;
    const int id = Orthomosaic::addListener([&](Orthomosaic* mosaic, int code) {
        if (code == Orthomosaic::kPatchesChanged) {
            seen = mosaic->patchIds();  // takes the mutex the change has released
        }
    });
    m->setPatch(4, std::make_shared<Orthomosaic::Patch>());
    Orthomosaic::removeListener(id);
    EXPECT_EQ(seen, (std::set<int>{4}));
}

TEST(Orthomosaic, RemovingOrthophotosQueuesTheBlocks) {
    Recorder recorder;
    auto m = std::make_shared<Orthomosaic>("/x/orthomosaic.zip");
    // Without blocks: the patches go (code 4), no code 2.
    m->setPatch(1, std::make_shared<Orthomosaic::Patch>());
    m->setModified(false);
    recorder.calls.clear();
    m->removeOrthophotos();
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].second, Orthomosaic::kPatchesChanged);
    EXPECT_TRUE(m->patchIds().empty());
    // With blocks: they move to the removal list.
    m->addImageBlockPath("/x/images0.zip");
    m->addImageBlockPath("/x/images1.zip");
    recorder.calls.clear();
    m->setModified(false);
    m->removeOrthophotos();
    EXPECT_TRUE(m->isModified());
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].second, Orthomosaic::kOrthophotosRemoved);
    EXPECT_TRUE(m->imageBlockPaths().empty());
    EXPECT_EQ(m->removedImageBlockPaths(),
              (std::vector<std::string>{"/x/images0.zip", "/x/images1.zip"}));
}

TEST(Orthomosaic, ChunkIsEmptyOnceTheFrameIsGone) {
    auto chunk = Chunk::create();
    chunk->addFrame();
    auto m = std::make_shared<Orthomosaic>();
    EXPECT_EQ(m->chunk(), nullptr);
    m->setFrame(chunk->frameAt(0));
    EXPECT_EQ(m->chunk(), chunk);
    chunk->frameAt(0)->setOrthomosaic(m);
    EXPECT_EQ(chunk->frameAt(0)->orthomosaicNoLoad(), m);
    chunk->frameAt(0)->removeOrthomosaic();
    chunk.reset();
    EXPECT_EQ(m->chunk(), nullptr);
}

}  // namespace orthomosaic_test
}  // namespace orb
