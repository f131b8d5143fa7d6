/*
 * Checks tracing on hand-made key grids passed straight to partitionOutlines and traceBoundary,
 * then the whole path through Orthomosaic::seamlines with a partition file written to a scratch
 * folder. The small grids pin exact vertices, which depend on the walk's direction and on which
 * area the scan meets first. The random grids check only that outlines close.
 */
#include "ortho/orthomosaic_seamlines.h"

#include <gtest/gtest.h>

#include <random>

#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_tiles.h"

namespace orb {
namespace orthomosaic_seamlines_test {

constexpr unsigned int kNone = 0xFFFFFFFFu;

// Labels run row by row; the list must hold at least w * h of them, as the iterator is not checked
// against its end.
typed_image<unsigned int> grid(std::size_t w, std::size_t h,
                               std::initializer_list<unsigned int> labels) {
    typed_image<unsigned int> out(w, h, 1);
    auto it = labels.begin();
    for (std::size_t r = 0; r < h; ++r) {
        for (std::size_t c = 0; c < w; ++c) {
            out.at(c, r, 0) = *it++;
        }
    }
    return out;
}

// The call's parentheses keep the commas of a braced list from splitting the arguments of the
// EXPECT macros.
PartitionOutline outline(std::initializer_list<vector2<int>> vertices) {
    return PartitionOutline(vertices);
}

TEST(SeamlineOutlines, TracesAreasAlongPixelEdges) {
    std::map<int, std::vector<PartitionOutline>> traced;
    partitionOutlines(grid(2, 2, {kNone, kNone, kNone, kNone}), traced);
    EXPECT_TRUE(traced.empty());
    // One area: its border, five corner vertices.
    partitionOutlines(grid(3, 2, {4, 4, 4, 4, 4, 4}), traced);
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[4],
              std::vector<PartitionOutline>{outline({{0, 0}, {3, 0}, {3, 2}, {0, 2}, {0, 0}})});
    // Side by side: only the left area is traced; the shared edge is drawn once.
    partitionOutlines(grid(4, 2, {1, 1, 2, 2, 1, 1, 2, 2}), traced);
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[1],
              std::vector<PartitionOutline>{outline({{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}})});
    // Areas that touch only at a corner are separate: a's outline is its first pixel.
    partitionOutlines(grid(2, 2, {7, 8, 8, 7}), traced);
    ASSERT_FALSE(traced[7].empty());
    // At vertex (1, 1) the walk comes down beside the first 7 and turns left instead of passing to
    // the other 7, so it closes after four steps.
    EXPECT_EQ(traced[7][0], outline({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}));
    // An area with a hole: the outer border, then the hole's area.
    partitionOutlines(grid(3, 3, {5, 5, 5, 5, 6, 5, 5, 5, 5}), traced);
    EXPECT_EQ(traced[5][0], outline({{0, 0}, {3, 0}, {3, 3}, {0, 3}, {0, 0}}));
    // Walking round the 6 marks pixel (2, 1), so the 5 there starts no second outline.
    EXPECT_EQ(traced[6][0], outline({{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}));
}

TEST(SeamlineOutlines, EveryTraceOfAnyPartitionCloses) {
    std::mt19937 random(7);
    std::uniform_int_distribution<unsigned int> key(0, 3);
    for (int round = 0; round < 20; ++round) {
        typed_image<unsigned int> p(23, 17, 1);
        for (std::size_t r = 0; r < 17; ++r) {
            for (std::size_t c = 0; c < 23; ++c) {
                const unsigned int k = key(random);
                p.at(c, r, 0) = k == 3 ? kNone : k;
            }
        }
        std::map<int, std::vector<PartitionOutline>> traced;
        partitionOutlines(p, traced);
        for (const auto& [k, list] : traced) {
            for (const PartitionOutline& o : list) {
                // A closed path along pixel edges has at least four straight runs, plus the start
                // vertex.
                ASSERT_GE(o.size(), 5u);
                EXPECT_EQ(o.front(), o.back());
            }
        }
    }
    typed_image<unsigned char> visited(2, 2, 1);
    std::vector<int> chain;
    // Both starts are refused before visited is touched, so it needs no clearing; column 2 is the
    // first past the width.
    EXPECT_FALSE(traceBoundary(grid(2, 2, {1, 1, 1, 1}), visited, -1, 0, chain));
    EXPECT_FALSE(traceBoundary(grid(2, 2, {1, 1, 1, 1}), visited, 2, 0, chain));
}

TEST(SeamlineOutlines, MosaicOutlinesAreInItsUnitsAndAppend) {
    ScratchDirectory dir;
    Orthomosaic m(dir / "orthomosaic.zip");
    m.setSize(6, 4);
    m.setTileSize(4, 4);
    m.setLevelCount(1);
    m.setExtent({1000, 500}, {1012, 492});  // pixels of 2 units, y down the map
    const Orthomosaic::Tile tile{0, 0, dir / "tile-0-0.tif", dir / "tile-0-0-p.tif"};
    // Only the partition file is written, since the outlines need no tile image.
    typed_image<unsigned int> keys(4, 4, 1);
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            keys.at(c, r, 0) = 9;
        }
    }
    std::string error;
    ASSERT_TRUE(writePartitionFile(m, tile, keys, error)) << error;
    m.addTile(tile);
    std::vector<std::vector<vector2<double>>> outlines;
    // Pixels 1..3 of rows 1..2, all in the first tile.
    ASSERT_TRUE(m.seamlines(1, 1, 3, 2, outlines));
    ASSERT_EQ(outlines.size(), 1u);
    // Window vertex (3, 2) is mosaic vertex (4, 3), giving 1000 + 4 * 2 = 1008 and 500 - 3 * 2 =
    // 494.
    const std::vector<vector2<double>> expected = {
        {1002, 498}, {1008, 498}, {1008, 494}, {1002, 494}, {1002, 498}};
    EXPECT_EQ(outlines[0], expected);
    // The same vector goes in again: the first outline stays and a second joins it.
    ASSERT_TRUE(m.seamlines(1, 1, 3, 2, outlines));
    EXPECT_EQ(outlines.size(), 2u);
}

}  // namespace orthomosaic_seamlines_test
}  // namespace orb
