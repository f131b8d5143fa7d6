#include "tiled/tiled_block_grid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tiled/internal/binary_io.h"
#include "tiled/testing/terrain_scene.h"

namespace orb {
namespace tiled_block_grid_test {

using Index = TiledModelBlockGrid::Index;

Box3 cube(double x, double y, double z, double side = 1) {
    return {x, y, z, x + side, y + side, z + side};
}

TEST(TiledModelBlockGrid, PyramidHalvesRoundedUpToOneCell) {
    struct Case {
        std::uint64_t nx, ny, nz;
        std::vector<std::array<std::uint64_t, 3>> levels;
    };
    const Case cases[] = {
        {5, 3, 1, {{5, 3, 1}, {3, 2, 1}, {2, 1, 1}, {1, 1, 1}}},
        {1, 1, 1, {{1, 1, 1}}},
        {2, 1, 1, {{2, 1, 1}, {1, 1, 1}}},
        {0, 4, 4, {}},
    };
    for (const auto& c : cases) {
        TiledModelBlockGrid grid;
        grid.init(c.nx, c.ny, c.nz);
        ASSERT_EQ(grid.levels().size(), c.levels.size()) << c.nx;
        for (std::size_t l = 0; l < c.levels.size(); ++l) {
            const auto& level = grid.levels()[l];
            EXPECT_EQ((std::array<std::uint64_t, 3>{level.nx, level.ny, level.nz}), c.levels[l]);
            EXPECT_EQ(level.cells.size(), level.nx * level.ny * level.nz);
        }
    }
}

TEST(TiledModelBlockGrid, CoarserBoxesHoldTheirChildren) {
    TiledModelBlockGrid grid;
    grid.init(5, 3, 1);
    grid.setBlockBox(4, 2, 0, cube(4, 2, 0));
    grid.setBlockBox(0, 0, 0, cube(0, 0, 0));
    grid.setBlockBox(1, 1, 0, cube(1, 1, 0));
    grid.setBlockBox(9, 9, 9, cube(9, 9, 9));  // outside level 0: ignored
    grid.update(CoordinateTransform(Matrix4x4::identity()));
    const auto& levels = grid.levels();
    // Cell (2, 1) of level 1 has one child inside level 0.
    EXPECT_EQ(levels[1].cells[2 + 3 * 1], cube(4, 2, 0));
    EXPECT_EQ(levels[1].cells[0], (Box3{0, 0, 0, 2, 2, 1}));
    EXPECT_TRUE(isEmptyBox(levels[1].cells[1]));
    EXPECT_EQ(levels.back().cells[0], (Box3{0, 0, 0, 5, 3, 1}));
    // A second update starts the coarser levels afresh.
    grid.setBlockBox(4, 2, 0, emptyBox());
    grid.update(CoordinateTransform(Matrix4x4::identity()));
    EXPECT_TRUE(isEmptyBox(grid.levels()[1].cells[2 + 3 * 1]));
    EXPECT_EQ(grid.levels().back().cells[0], (Box3{0, 0, 0, 2, 2, 1}));
}

// A grid over the terrain scene's ground: 8 x 8 x 1 blocks of one unit, boxes in chunk
// coordinates (identity transform), each holding a thin slab of the ground.
TiledModelBlockGrid terrainGrid() {
    TiledModelBlockGrid grid;
    grid.init(8, 8, 1);
    for (std::uint64_t y = 0; y < 8; ++y) {
        for (std::uint64_t x = 0; x < 8; ++x) {
            const double fx = static_cast<double>(x), fy = static_cast<double>(y);
            grid.setBlockBox(x, y, 0, {fx, fy, -0.3, fx + 1, fy + 1, 0.3});
        }
    }
    grid.update(CoordinateTransform(Matrix4x4::identity()));
    return grid;
}

TEST(TiledModelBlockGrid, CamerasSeeingARangeAmongTheCandidates) {
    ScratchDirectory dir;
    testing::TerrainScene scene(dir.path(), 1.0, false);
    const TiledModelBlockGrid grid = terrainGrid();
    KeySet all;
    for (const auto& c : scene.cameras) {
        all.insert(c->key);
    }
    // The corner block (0, 0) lies in the view of the corner camera, not in that of the far
    // corner's (each view spans 8 x 6 units around its camera); the candidates limit the answer.
    const TiledModelBlockGrid::Range corner{0, 0, 0, 1, 1, 1};
    const KeySet seen = grid.camerasForBlocks(scene.frame, all, corner);
    EXPECT_TRUE(seen.count(scene.cameras[0]->key));
    EXPECT_FALSE(seen.count(scene.cameras[8]->key));
    EXPECT_TRUE(grid.camerasForBlocks(scene.frame, {scene.cameras[8]->key}, corner).empty());
    // A disabled or unaligned camera is never returned.
    scene.cameras[0]->base()->setEnabled(false);
    EXPECT_FALSE(grid.camerasForBlocks(scene.frame, all, corner).count(scene.cameras[0]->key));
    scene.cameras[0]->base()->setEnabled(true);
    scene.cameras[0]->base()->resetTransform();
    EXPECT_FALSE(grid.camerasForBlocks(scene.frame, all, corner).count(scene.cameras[0]->key));
    // A range of empty blocks looks at no camera.
    TiledModelBlockGrid empty;
    empty.init(8, 8, 1);
    empty.update(CoordinateTransform(Matrix4x4::identity()));
    EXPECT_TRUE(empty.camerasForBlocks(scene.frame, all, corner).empty());
}

TEST(TiledModelBlockGrid, BlocksSeenByCamerasPlusTheRange) {
    ScratchDirectory dir;
    testing::TerrainScene scene(dir.path(), 1.0, false);
    TiledModelBlockGrid grid = terrainGrid();
    // Without cameras: exactly the non-empty cells of the range.
    grid.setBlockBox(1, 0, 0, emptyBox());
    grid.update(CoordinateTransform(Matrix4x4::identity()));
    const TiledModelBlockGrid::Range range{0, 0, 0, 2, 2, 1};
    EXPECT_EQ(grid.blocksForCameras({}, range), (std::set<Index>{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
    // The corner camera sees the blocks of [-2.5, 5.5] x [-1.5, 4.5], never the far corner, and
    // never the emptied block even inside the range.
    const auto seen = grid.blocksForCameras({scene.cameras[0]}, range);
    EXPECT_TRUE(seen.count({2, 2, 0}));
    EXPECT_TRUE(seen.count({3, 1, 0}));
    EXPECT_FALSE(seen.count({7, 7, 0}));
    EXPECT_FALSE(seen.count({1, 0, 0}));
    for (const auto& c : seen) {
        EXPECT_LT(c[0], 6u);
        EXPECT_LT(c[1], 5u);
    }
}

TEST(TiledModelBlockGrid, FileRoundTripsTheBoxesAndTheMatrix) {
    ScratchDirectory dir;
    TiledModelBlockGrid grid;
    grid.init(5, 3, 2);
    grid.setBlockBox(4, 2, 1, {0.1, 0.2, 0.3, 1.1, 1.2, 1.3});
    grid.setBlockBox(0, 0, 0, {-5, -5, -5, -4, -4, -4});
    Matrix4x4 m = Matrix4x4::identity();
    m.m[3] = 0.1;
    m.m[5] = 2;
    grid.update(CoordinateTransform(m));
    const std::string path = dir / "extents0.dat";
    ASSERT_TRUE(grid.write(path));
    EXPECT_EQ(std::filesystem::file_size(path), kBlockGridHeaderBytes + 2 * 56);
    TiledModelBlockGrid back;
    std::string reason;
    ASSERT_TRUE(back.read(path, &reason)) << reason;
    ASSERT_EQ(back.levels().size(), grid.levels().size());
    for (std::size_t l = 0; l < grid.levels().size(); ++l) {
        EXPECT_EQ(back.levels()[l].cells, grid.levels()[l].cells) << l;
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(back.transform().matrix().m[i], m.m[i]) << i;
    }
    // A grid without levels stores three zero counts, no box and the matrix.
    TiledModelBlockGrid none;
    none.init(0, 1, 1);
    ASSERT_TRUE(none.write(dir / "none.dat"));
    EXPECT_EQ(std::filesystem::file_size(dir / "none.dat"), kBlockGridHeaderBytes);
    // A failed write leaves the old file.
    EXPECT_FALSE(grid.write(dir / "missing/extents.dat"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// The file of a 2 x 2 x 1 grid with `count` stated boxes and the given indices and bytes.
std::string gridFile(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, std::uint64_t count,
                     const std::vector<std::uint64_t>& indices) {
    std::string out(kBlockGridHeaderBytes, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(out.data());
    internal::putLe(p, nx);
    internal::putLe(p + 8, ny);
    internal::putLe(p + 16, nz);
    internal::putLe(p + 24, count);
    for (int i = 0; i < 4; ++i) {
        internal::putLe(p + 32 + 8 * (5 * i), 1.0);  // identity
    }
    for (std::uint64_t i : indices) {
        std::uint8_t b[8];
        internal::putLe(b, i);
        out.append(reinterpret_cast<const char*>(b), 8);
    }
    for (std::size_t k = 0; k < indices.size(); ++k) {
        for (double v : {0.0, 0.0, 0.0, 1.0, 1.0, 1.0}) {
            std::uint8_t b[8];
            internal::putLe(b, v);
            out.append(reinterpret_cast<const char*>(b), 8);
        }
    }
    return out;
}

TEST(TiledModelBlockGrid, DamagedFilesAreRefusedAndLeaveTheGrid) {
    ScratchDirectory dir;
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
    };
    const std::uint64_t big = std::uint64_t{1} << 40;
    const Case cases[] = {
        {"whole", gridFile(2, 2, 1, 2, {3, 0}), true},
        {"repeated index: the later box wins", gridFile(2, 2, 1, 2, {1, 1}), true},
        {"last cell", gridFile(2, 2, 1, 1, {3}), true},
        {"index just outside the grid", gridFile(2, 2, 1, 1, {4}), false},
        {"count past the boxes present", gridFile(2, 2, 1, 3, {0, 1}), false},
        {"shorter than the header", std::string(159, '\0'), false},
        {"cells past the allowed grid", gridFile(big, big, 1, 0, {}), false},
        {"cells past 64 bits", gridFile(big, big, big, 0, {}), false},
    };
    for (const auto& c : cases) {
        TiledModelBlockGrid grid = terrainGrid();
        std::string reason;
        EXPECT_EQ(grid.read(dir.write("g.dat", c.bytes), &reason), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(grid.levels().front().nx, 2u) << c.what;
        } else {
            EXPECT_FALSE(reason.empty()) << c.what;
            EXPECT_EQ(grid.levels().front().nx, 8u) << c.what;  // as it was
        }
    }
}

// Grid files whose stated counts would cost the reader the machine's memory, read in a child
// whose address space is capped a little above what it maps: a regression shows as a failed
// child, not as a stalled run.
TEST(TiledModelBlockGrid, StatedCountsDoNotReserveMemory) {
    ScratchDirectory dir;
    const std::uint64_t cap = std::uint64_t{1} << 24;
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"2^40 boxes in a file of one", gridFile(2, 2, 1, std::uint64_t{1} << 40, {0})},
        {"one cell past the allowed grid", gridFile(cap + 1, 1, 1, 0, {})},
        {"a grid of 2^24 x 2^24 cells", gridFile(cap, cap, 1, 0, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("hostile.dat", c.bytes);
        testing::inCappedChild(std::uint64_t{64} << 20, 20, [&] {
            TiledModelBlockGrid grid;
            std::string reason;
            return !grid.read(path, &reason) && !reason.empty() ? 0 : 1;
        });
    }
}

}  // namespace tiled_block_grid_test
}  // namespace orb
