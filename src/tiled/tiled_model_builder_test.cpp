/*
 * Drives a tiled model build from a bounding box to files on disk and back, checking the level
 * grid, the tile file, the node index, the saved component and the builder's own state file.
 * Several tests start from threeLevels, which holds its levels coarsest first and has room for
 * every cell. A full build has a fixed order: tiles go to the writer, which yields the offset for
 * each cell, buildNodes turns the cells into an index, the index follows the tiles, and close
 * makes the file appear under its final name. Files live in a scratch directory, and expected
 * failures are compared by their exception text.
 */
#include "tiled/tiled_model_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tiled/testing/tile_fixture.h"
#include "tiled/tiled_model.h"
#include "tiled/tiled_model_cache.h"

namespace orb {
namespace tiled_model_builder_test {

// Returns the message of a std::exception thrown by f, or an empty string if f returns normally,
// so comparing with an expected message also fails when nothing was thrown. Other exception types
// pass through.
std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(TiledModelBuilder, GridDoublesCellsDownToOneCell) {
    // Has to exist before initializeGrid runs, because the grid line it catches is compared at the
    // end.
    testing::LogCapture log;
    TiledModelBuilder b;
    b.settings.tileSize = 10;
    // Side 95 at resolution 1: cells of 10 -> 10 x 1 x 1, then 5, 3, 2, 1 along x.
    b.initializeGrid({0, 0, 0, 95, 5, 5}, 3, 1.0, 0.15);
    // Levels are stored coarsest first while index counts from the finest, so levels[4] has index
    // 0 and levels[0] has index 4.
    ASSERT_EQ(b.levels.size(), 5u);
    EXPECT_EQ(b.levels.front().nx, 1u);
    EXPECT_EQ(b.levels.back().nx, 10u);
    EXPECT_EQ(b.levels[1].nx, 2u);
    EXPECT_EQ(b.levels.back().index, 0);
    EXPECT_EQ(b.levels.front().index, 4);
    // The dense level given as 3 becomes 2 at the finest level and has run down to 0 two levels
    // coarser.
    EXPECT_EQ(b.levels.back().denseLevel, 2);
    EXPECT_EQ(b.levels[2].denseLevel, 0);  // never below 0
    // The dense resolution doubles along with the cells: 0.15 * 16 / 15 = 0.16 at the finest level
    // and 0.64 two levels up.
    EXPECT_DOUBLE_EQ(b.levels.back().denseResolution, 0.15 * 16 / 15);
    EXPECT_DOUBLE_EQ(b.levels[2].denseResolution, 4 * 0.15 * 16 / 15);
    // Four doublings of the finest cell: 10 * 2^4 = 160, enough to cover the side of 95 with one
    // cell.
    EXPECT_EQ(b.levels.front().cellSize[0], 160);
    EXPECT_EQ(log.out(), "grid: 10x1x1 (5 levels)\n");
}

// Levels are counted here rather than cells: a single cell is its own coarsest level, while two
// cells need one more level above them.
TEST(TiledModelBuilder, OneCellJustInsideTwoJustOutside) {
    testing::LogCapture log;
    struct Case {
        double side;
        std::size_t levels;
    };
    // Cells of 10: a side just below 10 fits one cell; 10 itself needs two (floor(10/10 + 1)).
    for (const Case& c : {Case{9.999, 1}, Case{10.0, 2}}) {
        TiledModelBuilder b;
        b.settings.tileSize = 10;
        b.initializeGrid({0, 0, 0, c.side, 1, 1}, 0, 1.0, 0);
        EXPECT_EQ(b.levels.size(), c.levels) << c.side;
    }
}

// With lodType 0 the height is never divided, so nz is 1 and a cell is as high as the box. With
// lodType 1 the height is cut like the other axes: floor(300 / 10 + 1) = 31 cells at the finest
// level.
TEST(TiledModelBuilder, FlatLevelsSpanTheWholeHeight) {
    testing::LogCapture log;
    TiledModelBuilder b;
    b.settings.tileSize = 10;
    b.settings.lodType = 0;
    b.initializeGrid({0, 0, 0, 40, 40, 300}, 0, 1.0, 0);
    for (const auto& l : b.levels) {
        EXPECT_EQ(l.nz, 1u);
        EXPECT_EQ(l.cellSize[2], 300);
    }
    b.settings.lodType = 1;
    b.initializeGrid({0, 0, 0, 40, 40, 300}, 0, 1.0, 0);
    EXPECT_EQ(b.levels.back().nz, 31u);
}

TEST(TiledModelBuilder, RefusesGridsItCannotHold) {
    struct Case {
        const char* what;
        int tileSize;
        double resolution;
        Box3 box;
    };
    // The last two cases leave the range of double: 1e10 / 1e-300 and 1e308 * 10 both become
    // infinity. Converting such a value to an integer count is undefined behaviour, so it has to
    // be refused while still a double.
    const Case cases[] = {
        {"tile size 0", 0, 1, {0, 0, 0, 1, 1, 1}},
        {"resolution 0", 256, 0, {0, 0, 0, 1, 1, 1}},
        {"negative resolution", 256, -1, {0, 0, 0, 1, 1, 1}},
        {"too many cells", 1, 1e-300, {0, 0, 0, 1e10, 1e10, 1e10}},
        {"infinite extent", 256, 1, {0, 0, 0, 1e308 * 10, 1, 1}},
    };
    for (const auto& c : cases) {
        TiledModelBuilder b;
        b.settings.tileSize = c.tileSize;
        EXPECT_EQ(thrown([&] { b.initializeGrid(c.box, 0, c.resolution, 0); }),
                  "Grid size overflow")
            << c.what;
        // A refused grid leaves no levels behind, so code that catches the exception cannot go on
        // with half a grid.
        EXPECT_TRUE(b.levels.empty()) << c.what;
    }
}

// The expected side is the largest power of two whose product with the tile size stays within
// 4096. A tile of 256 gives 16 (256 * 16 = 4096), but 257 drops to 8, since 257 * 16 = 4112 is too
// much.
TEST(TiledModelBuilder, BatchSidePassesFourThousandPixels) {
    const std::pair<int, std::uint64_t> cases[] = {{256, 16}, {512, 8},  {1024, 4}, {2048, 2},
                                                   {2049, 1}, {4096, 1}, {257, 8},  {1, 4096}};
    for (const auto& [tile, side] : cases) {
        TiledModelBuilder b;
        b.settings.tileSize = tile;
        EXPECT_EQ(b.levelTileCount(), side) << tile;
    }
}

// Three levels of 1, 2 x 2 x 1 and 4 x 4 x 1 cells; tiles at (0, 0) of the coarsest, (3, 2) of
// the finest (whose middle-level ancestor (1, 1) has none) and (0, 1) of the middle one.
TiledModelBuilder threeLevels() {
    testing::LogCapture log;
    TiledModelBuilder b;
    // Cells of 4 over a side of 15 give floor(15 / 4 + 1) = 4 cells per axis, then 2, then 1.
    b.settings.tileSize = 4;
    // Flat levels keep nz at 1, so the tests can address a cell as x + nx * y without a z term.
    b.settings.lodType = 0;
    b.initializeGrid({0, 0, 0, 15, 15, 2}, 0, 1.0, 0);
    b.extent = {0, 0, 0, 15, 15, 2};
    b.matrix = Matrix4x4::identity();
    // The tests write cells by index, so each level needs storage for its full grid. A cell left
    // at its default counts as having no tile.
    for (auto& l : b.levels) {
        l.cells.assign(l.nx * l.ny * l.nz, {});
    }
    return b;
}

TEST(TiledModelBuilder, NodesForTilesAndAllTheirAncestors) {
    TiledModelBuilder b = threeLevels();
    ASSERT_EQ(b.levels.size(), 3u);
    ASSERT_EQ(b.levels[2].nx, 4u);
    // A cell is given as offset, then size. Cell (3, 2) sits at 3 + 4 * 2 = 11 in a row of four.
    b.levels[2].cells[3 + 4 * 2] = {100, 7};
    b.levels[1].cells[0 + 2 * 1] = {50, 5};
    TiledModelIndex index;
    // An ancestor's coordinates are the halves of its child's, rounded down: (3, 2) lies in (1,
    // 1), which lies in (0, 0). The middle cell (1, 1) therefore needs a node although it has no
    // tile.
    b.buildNodes(Matrix4x4::identity(), nullptr, {0, 0, 0, 15, 15, 2}, index);
    // Levels are visited coarsest first: the root (no tile), middle (0, 1), then middle (1, 1)
    // (no tile) made for finest (3, 2).
    ASSERT_EQ(index.nodes.size(), 4u);
    EXPECT_EQ(index.nodes[0].children[2], 1);  // (0, 1): slot 2
    EXPECT_EQ(index.nodes[0].children[3], 2);  // (1, 1): slot 1 + 2
    EXPECT_EQ(index.nodes[2].children[1], 3);  // (3, 2): slot 1 + 0
    EXPECT_EQ(index.nodes[3].parent, 2);
    // Size 0 marks a node without a tile, here the root and the middle node that only links to the
    // finest tile.
    EXPECT_EQ(index.sizes, (std::vector<std::uint32_t>{0, 5, 0, 7}));
    EXPECT_EQ(index.offsets[3], 100u);
    EXPECT_EQ(index.levelCount, 3u);
    EXPECT_EQ(index.size.x, 16);
    // Parents come before their children, so one forward pass over the nodes can hand values down
    // the tree. The root is skipped because it has no parent.
    for (std::size_t n = 1; n < index.nodes.size(); ++n) {
        EXPECT_LT(index.nodes[n].parent, static_cast<std::int32_t>(n));
    }
    // A tile past 32 bits of size is refused, not cut.
    b.levels[2].cells[0].size = std::uint64_t{1} << 32;
    EXPECT_EQ(thrown([&] { b.buildNodes(Matrix4x4::identity(), nullptr, {}, index); }),
              "Tile larger than 4 GiB");
}

// The whole file path of a build: tiles written, nodes, index, component; then the component read
// back, the index walked and every tile loaded and decoded by the view cache.
TEST(TiledModelBuilder, WrittenModelWalksBackToEveryTile) {
    ScratchDirectory dir;
    TiledModelBuilder b = threeLevels();
    const std::string jpeg = testing::encodedTexture(16, 16);
    const std::string tilePath = dir / "tiled_model.tls";
    TiledModelWriter writer;
    ASSERT_TRUE(writer.open(tilePath));
    std::size_t written = 0;
    // Every cell of every level gets a tile whose page height is its level number.
    for (std::size_t l = 0; l < b.levels.size(); ++l) {
        // The cells are taken by reference because writeTile stores the offset straight into them
        // and buildNodes reads it later together with the size.
        for (auto& cell : b.levels[l].cells) {
            std::string record;
            // The level number doubles as a mark in the page's z, by which the decoded tile can be
            // matched to its place in the tree at the end.
            ASSERT_TRUE(encodeTileRecord({testing::quadPage(static_cast<float>(l), jpeg)}, record));
            ASSERT_TRUE(writer.writeTile(record, cell.offset));
            cell.size = record.size();
            ++written;
        }
    }
    TiledModelIndex index;
    // Only possible after the loop, since the index copies the offsets and sizes the cells
    // received there.
    b.buildNodes(Matrix4x4::identity(), nullptr, {0, 0, 0, 15, 15, 2}, index);
    TiledModelBuilder::saveIndex(index, writer);
    // Closing is what turns the temporary file into the final one, so the index has to be saved
    // first.
    ASSERT_TRUE(writer.close());
    EXPECT_FALSE(std::filesystem::exists(tilePath + ".tmp"));

    auto model = b.createTiledModel(2.0, index);
    model->addTile(tilePath);
    // All cells have tiles, so no extra ancestor nodes appear: 1 + 4 + 16 = 21 nodes.
    EXPECT_EQ(model->meta->value(kTiledMetaNodeCount), std::to_string(written));
    EXPECT_EQ(model->meta->value(kTiledMetaLevelCount), "3");
    EXPECT_EQ(model->meta->value(kTiledMetaResolution), "0");
    TiledModelBuilder::saveTiledModel(*model, dir / "tiled_model.zip");

    TiledModel back(dir / "tiled_model.zip");
    ASSERT_TRUE(back.load()) << back.loadError();
    ASSERT_EQ(back.tiles.size(), 1u);
    auto data = std::make_shared<TiledModelData>(back.tiles[0]);
    // The index must be loaded before the cache is built, because its loader thread reads the
    // index without a lock.
    ASSERT_TRUE(data->loadIndex());
    std::set<std::int32_t> all;
    std::map<std::int32_t, int> depth;
    // The walk ends when node() turns negative. Depth 0 is the root and equals the level number
    // written into the pages.
    for (TiledModelIndex::NodeWalk walk(data->index); walk.node() >= 0; walk.advance()) {
        all.insert(walk.node());
        depth[walk.node()] = walk.depth();
    }
    EXPECT_EQ(all.size(), written);
    TiledModelCache cache(data);
    // Asking for all nodes in one call raises the cache's capacity to at least their number, so
    // none is evicted before the loop below has looked at it.
    cache.requestTiles(all);
    // One deadline serves all tiles together, so a stuck loader ends in a failed assertion instead
    // of a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (std::int32_t n : all) {
        while (!cache.findTile(n) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto tile = cache.findTile(n);
        ASSERT_NE(tile, nullptr) << n;
        ASSERT_EQ(tile->pages.size(), 1u);
        // Equal only if the offset stored for this node led to a record of its own level.
        EXPECT_EQ(tile->pages[0]->vertices[0].z, static_cast<float>(depth[n])) << n;
        EXPECT_EQ(tile->pages[0]->texture.width, 16u);
    }
}

TEST(TiledModelBuilder, FlatLevelsKeepTheFullHeightInTheFile) {
    TiledModelBuilder b = threeLevels();  // flat levels: cells 2 high
    // Offset 16 is the first byte after the file header, and the size of 3 matches the "abc"
    // written there below in place of a real record.
    b.levels[2].cells[3 + 4 * 2] = {16, 0};
    b.levels[2].cells[3 + 4 * 2].size = 3;
    TiledModelIndex index;
    // The box handed over covers only 0.5 to 1.5 in height, while the cells reach from 0 to 2. The
    // cubes checked below must follow the cells.
    b.buildNodes(Matrix4x4::identity(), nullptr, {0, 0, 0.5, 15, 15, 1.5}, index);
    EXPECT_TRUE(index.flatLevels);
    std::ostringstream out;
    ASSERT_TRUE(writeTiledModelFileHeader(out));
    out << "abc";
    // The index goes after the tile bytes, as in a real file, so reading it back has to get past
    // them.
    ASSERT_TRUE(index.write(out));
    std::istringstream in(out.str());
    TiledModelIndex back;
    ASSERT_TRUE(checkTiledModelFileHeader(in));
    ASSERT_TRUE(back.read(in));
    EXPECT_TRUE(back.flatLevels);
    int visited = 0;
    // Each node on the way down must keep the height 0 to 2, even though x and y are halved at
    // each step.
    for (TiledModelIndex::NodeWalk walk(back); walk.node() >= 0; walk.advance(), ++visited) {
        EXPECT_EQ(walk.cube()[2], 0) << walk.node();
        EXPECT_EQ(walk.cube()[5], 2) << walk.node();
    }
    // The single tile at (3, 2) brings its two ancestors along: finest, middle and root.
    EXPECT_EQ(visited, 3);
    // Split levels halve the height as before, and their files keep the word at 0.
    b.settings.lodType = 1;
    b.buildNodes(Matrix4x4::identity(), nullptr, {0, 0, 0.5, 15, 15, 1.5}, index);
    EXPECT_FALSE(index.flatLevels);
    // One step takes the walk from the root to its child, where a split level ends at 2 / 2 = 1.
    TiledModelIndex::NodeWalk walk(index);
    walk.advance();
    EXPECT_EQ(walk.cube()[5], 1);
}

// A chunk without georeference whose frame holds one triangle spanning (1, 2, 3) to (11, 7, 5).
// The frame keeps only a weak reference to its chunk: callers hold the chunk.
struct TriangleScene {
    // Must stay declared before frame, whose initializer calls addFrame on it; members are
    // initialised in declaration order.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    TriangleScene();
};

TriangleScene::TriangleScene() {
    auto mesh = std::make_shared<Mesh>();
    for (const auto& p :
         {vector3<float>{1, 2, 3}, vector3<float>{11, 2, 5}, vector3<float>{6, 7, 4}}) {
        Mesh::Vertex v;
        v.position = p;
        mesh->vertices.push_back(v);
    }
    Mesh::Face face;
    face.v[0] = 0;
    face.v[1] = 1;
    face.v[2] = 2;
    mesh->faces.push_back(face);
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    // The mesh is complete before the model reaches the frame, so the bounds seen by a build cover
    // all three vertices.
    frame->setModel(model);
}

TEST(TiledModelBuilder, InitialisesTheFrameOfAModel) {
    testing::LogCapture log;
    TiledModelBuilder b;
    b.settings.sourceData = DataSource::Model;
    b.settings.pixelSize = 0.01;
    b.settings.tileSize = 100;  // cells of 1 at the finest level
    const TriangleScene scene;
    // An empty callback stands for a caller that does not follow progress.
    b.initializeFromDenseCloud(scene.frame, ProgressCallback());
    // Extent 10 x 5 x 2 shifted to 0, with 10 % margins.
    EXPECT_NEAR(b.extent[0], -1.0, 1e-12);
    // The margin is a tenth of each side: x goes from 0..10 to -1..11, y from 0..5 to -0.5..5.5
    // and z from 0..2 to -0.2..2.2.
    EXPECT_NEAR(b.extent[3], 11.0, 1e-12);
    EXPECT_NEAR(b.extent[4], 5.5, 1e-12);
    EXPECT_NEAR(b.extent[5], 2.2, 1e-12);
    // Elements 3, 7 and 11 are the translation of a row-major matrix. It moves the triangle's
    // lowest corner (1, 2, 3) to the origin.
    EXPECT_EQ(b.matrix.m[3], -1);
    EXPECT_EQ(b.matrix.m[7], -2);
    EXPECT_EQ(b.matrix.m[11], -3);
    EXPECT_EQ(b.levels.back().nx, 13u);  // floor(12 / 1 + 1)
    // A mesh source has no dense cloud, hence no dense resolution either.
    EXPECT_EQ(b.levels.back().denseResolution, 0);
    // The oriented box of the extent with no georeference: the same box in internal coordinates.
    const Region box = TiledModelBuilder::blockBox(b.extent, CoordinateTransform(b.matrix));
    // The middle of -1..11 is 5, and undoing the shift by -1 puts it at 6. The size of 12 includes
    // both margins, as does 2.4 in z.
    EXPECT_NEAR(box.center.x, 1 + 5, 1e-9);
    EXPECT_NEAR(box.size.x, 12, 1e-9);
    EXPECT_NEAR(box.size.z, 2.4, 1e-9);
    // A frame without cameras selects none.
    EXPECT_TRUE(b.selectCameras(scene.frame).empty());
}

// Each failure must come with its own message and before any levels are set up, so a wrong source
// is told apart from a missing frame or an empty one.
TEST(TiledModelBuilder, InitialisationFailuresStopBeforeAnyFile) {
    struct Case {
        const char* what;
        DataSource source;
        double pixel;
        const char* message;
    };
    const Case cases[] = {
        {"no dense cloud", DataSource::DenseCloud, 0.01, "Null dense cloud"},
        {"no frame", DataSource::Model, 0.01, "Null frame"},
    };
    for (const auto& c : cases) {
        TiledModelBuilder b;
        b.settings.sourceData = c.source;
        b.settings.pixelSize = c.pixel;
        // The scene holds a mesh but no dense cloud, so the first case fails on the source it asks
        // for and not on an empty frame.
        const TriangleScene scene;
        // The frame is dropped by comparing the case's label, so renaming that label also changes
        // what is tested.
        const auto frame = std::string(c.what) == "no frame" ? nullptr : scene.frame;
        EXPECT_EQ(thrown([&] { b.initializeFromDenseCloud(frame, ProgressCallback()); }), c.message)
            << c.what;
        EXPECT_TRUE(b.levels.empty()) << c.what;
    }
    auto chunk = Chunk::create();
    // A frame that exists but has had no model set; the chunk stays in scope because the frame
    // refers to it only weakly.
    auto empty = chunk->addFrame();
    TiledModelBuilder b;
    b.settings.sourceData = DataSource::Model;
    b.settings.pixelSize = 0.01;
    EXPECT_EQ(thrown([&] { b.initializeFromDenseCloud(empty, ProgressCallback()); }), "Null model");
}

TEST(TiledModelBuilder, AFailedComponentSaveFailsTheBuild) {
    ScratchDirectory dir;
    (void)dir.write("file", "x");
    // "file" is a plain file, so no archive can be created below it and the save has to fail on
    // any file system.
    TiledModelBuilder b = threeLevels();
    TiledModelIndex index;
    auto model = b.createTiledModel(1.0, index);
    EXPECT_EQ(thrown([&] { TiledModelBuilder::saveTiledModel(*model, dir / "file/t.zip"); }),
              "Can't save tiled model: " + dir / "file/t.zip");
}

// The writer works under a temporary name until close succeeds. Going out of scope earlier removes
// that file, so an interrupted build cannot be taken for a finished one.
TEST(TiledModelBuilder, WriterLeavesNothingBehindUnlessClosed) {
    ScratchDirectory dir;
    {
        TiledModelWriter writer;
        ASSERT_TRUE(writer.open(dir / "t.tls"));
        std::uint64_t offset = 0;
        ASSERT_TRUE(writer.writeTile("abc", offset));
        // The first tile lands right behind the 16-byte file header that open has written.
        EXPECT_EQ(offset, 16u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    TiledModelWriter missing;
    // After a failed open the writer stays unusable: writeTile and close report failure instead of
    // acting on a file that was never opened.
    EXPECT_FALSE(missing.open(dir / "no/such/t.tls"));
    std::uint64_t offset = 0;
    EXPECT_FALSE(missing.writeTile("abc", offset));
    EXPECT_FALSE(missing.close());
    // A folder standing at the target: refused before anything is made.
    std::filesystem::create_directories(dir / "t.tls/inner");
    TiledModelWriter blocked;
    EXPECT_FALSE(blocked.open(dir / "t.tls"));
    EXPECT_FALSE(blocked.close());
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // The one entry is the blocking folder itself, so no temporary file was left next to it.
    EXPECT_EQ(entries, 1u);
}

TEST(TiledModelBuilder, StateRoundTripsAndMovesWithItsFolder) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "job");
    TiledModelBuilder empty;
    // A builder without levels or paths writes just the fixed part, which gives the base for the
    // size sum below.
    ASSERT_TRUE(empty.writeState(dir / "job/tiled_model.dat"));
    EXPECT_EQ(std::filesystem::file_size(dir / "job/tiled_model.dat"), kTiledStateFixedBytes);

    TiledModelBuilder b = threeLevels();
    b.settings.sourceData = DataSource::Model;
    b.settings.textureFormat = 1;
    b.settings.pixelSize = 0.01;
    b.settings.buildLod = false;
    // 0.1 has no exact binary form, so the bytewise comparison further down would expose a matrix
    // stored in rounded form.
    b.matrix.m[3] = 0.1;
    b.addBlockPath(dir / "job/images.zip");
    b.addBlockPath(dir / "job/sub/images2.zip");
    ASSERT_TRUE(b.writeState(dir / "job/tiled_model.dat"));
    // Paths are stored relative to the state file's folder, each behind a 4-byte length:
    // "images.zip" takes 4 + 10 bytes and "sub/images2.zip" takes 4 + 15.
    EXPECT_EQ(std::filesystem::file_size(dir / "job/tiled_model.dat"),
              kTiledStateFixedBytes + 3 * kTiledStateLevelBytes + 4 + 10 + 4 + 15);
    std::filesystem::copy(dir / "job", dir / "moved", std::filesystem::copy_options::recursive);

    TiledModelBuilder back;
    std::string reason;
    // Reading from the copied folder shows that relative paths are resolved against the place the
    // file is read from.
    ASSERT_TRUE(back.readState(dir / "moved/tiled_model.dat", &reason)) << reason;
    EXPECT_EQ(back.settings.sourceData, DataSource::Model);
    EXPECT_EQ(back.settings.lodType, 0);
    EXPECT_EQ(back.settings.pixelSize, 0.01);
    EXPECT_FALSE(back.settings.buildLod);
    ASSERT_EQ(back.levels.size(), 3u);
    EXPECT_EQ(back.levels[2].nx, 4u);
    EXPECT_EQ(back.levels[0].cellSize[2], b.levels[0].cellSize[2]);
    // The state file holds the shape of a level but not its cells, so a fresh builder gets none.
    EXPECT_TRUE(back.levels[2].cells.empty());
    EXPECT_EQ(0, std::memcmp(back.matrix.m, b.matrix.m, sizeof b.matrix.m));
    EXPECT_EQ(back.extent, b.extent);
    ASSERT_EQ(back.blockPaths.size(), 2u);
    // Two steps up from moved/sub/images2.zip is the new folder. It is compared in canonical form,
    // so a symbolic link in the scratch path does not matter.
    EXPECT_EQ(std::filesystem::path(back.blockPaths[1]).parent_path().parent_path(),
              std::filesystem::canonical(dir / "moved"));
}

TEST(TiledModelBuilder, DamagedStateFilesFailWithAReason) {
    ScratchDirectory dir;
    TiledModelBuilder b = threeLevels();
    b.addBlockPath(dir / "images.zip");
    const std::string path = dir / "tiled_model.dat";
    ASSERT_TRUE(b.writeState(path));
    const std::string good = slurp(path);
    // Each shorter length is tried, from an empty file to one byte missing, so a cut inside any
    // field is covered.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        (void)dir.write("cut.dat", good.substr(0, cut));
        TiledModelBuilder r;
        // These values differ from those in the file, so a read that assigned some fields before
        // failing would show up below.
        r.settings.sourceData = DataSource::Model;
        r.settings.tileSize = 99;
        r.levels.resize(1);
        r.levels[0].nx = 5;
        r.levels[0].cells.resize(5);
        std::string reason;
        EXPECT_FALSE(r.readState(dir / "cut.dat", &reason)) << cut;
        EXPECT_FALSE(reason.empty()) << cut;
        // Nothing of a file that fails part way is taken.
        EXPECT_EQ(r.settings.sourceData, DataSource::Model) << cut;
        EXPECT_EQ(r.settings.tileSize, 99) << cut;
        ASSERT_EQ(r.levels.size(), 1u) << cut;
        EXPECT_EQ(r.levels[0].nx, 5u) << cut;
        EXPECT_EQ(r.levels[0].cells.size(), 5u) << cut;
        EXPECT_TRUE(r.blockPaths.empty()) << cut;
    }
    // The whole file is taken; a level kept keeps its cells, which the file does not carry.
    TiledModelBuilder whole;
    // Starts with one level against three in the file: the first keeps its five cells, while the
    // two added by the read start without any.
    whole.levels.resize(1);
    whole.levels[0].cells.resize(5);
    ASSERT_TRUE(whole.readState(path));
    ASSERT_EQ(whole.levels.size(), 3u);
    EXPECT_EQ(whole.levels[0].nx, b.levels[0].nx);
    EXPECT_EQ(whole.levels[0].cells.size(), 5u);
    EXPECT_TRUE(whole.levels[1].cells.empty());
    // A block path leading out of the state file's folder (the build deletes block archives).
    struct Case {
        const char* path;
        bool ok;
    };
    // A path is judged by where it leads, not by its spelling: "sub/../images.zip" comes back to
    // the folder and is accepted, while "../images.zip" and an absolute path elsewhere are
    // refused.
    for (const Case& c : {Case{"images.zip", true}, Case{"sub/../images.zip", true},
                          Case{"../images.zip", false}, Case{"/etc/passwd", false}}) {
        TiledModelBuilder one;
        one.blockPaths.clear();
        // Rebuilds the file around a path of its own: 40 bytes ending in the level count, the
        // three levels, a path count, one length and path, then the unchanged tail.
        std::string bytes = good.substr(0, 40 + 3 * kTiledStateLevelBytes);
        const std::uint32_t count = 1;
        const auto length = static_cast<std::uint32_t>(std::strlen(c.path));
        bytes.append(reinterpret_cast<const char*>(&count), 4);
        bytes.append(reinterpret_cast<const char*>(&length), 4);
        bytes += c.path;
        // The last 176 bytes follow the paths, so taking them from the end works whatever the
        // length of the original path.
        bytes += good.substr(good.size() - 176);
        std::filesystem::create_directories(dir / "sub");
        (void)dir.write("paths.dat", bytes);
        EXPECT_EQ(one.readState(dir / "paths.dat"), c.ok) << c.path;
    }
    // A grid past 32-bit cell counts is refused, the old state kept.
    b.levels[2].nx = std::uint64_t{1} << 32;
    EXPECT_FALSE(b.writeState(path));
    EXPECT_EQ(slurp(path), good);
}

// A count read from a file is only a claim. Reserving memory for 2^32 - 1 elements before reading
// them would exhaust memory on a file of a few hundred bytes.
TEST(TiledModelBuilder, StatedCountsDoNotReserveMemory) {
    ScratchDirectory dir;
    TiledModelBuilder b;
    ASSERT_TRUE(b.writeState(dir / "s.dat"));
    std::string bytes = slurp(dir / "s.dat");
    const std::uint32_t huge = 0xffffffffu;
    // The level count sits at byte 36.
    std::memcpy(&bytes[36], &huge, 4);  // 2^32 - 1 levels
    (void)dir.write("levels.dat", bytes);
    bytes = slurp(dir / "s.dat");
    // Without levels the path count follows directly at byte 40.
    std::memcpy(&bytes[40], &huge, 4);  // 2^32 - 1 paths
    (void)dir.write("paths.dat", bytes);
    // Cuts the file behind the path count, sets that count to 1 and adds a path that claims far
    // more bytes than the 200 that follow.
    bytes.resize(44);
    std::memcpy(&bytes[40], "\1\0\0\0", 4);
    bytes.append("\xff\xff\xff\xff", 4);  // one path of 2^32 - 1 bytes
    bytes += std::string(200, 'a');
    (void)dir.write("long.dat", bytes);
    for (const char* name : {"levels.dat", "paths.dat", "long.dat"}) {
        const std::string file = dir / name;
        // Runs in a child process, since the memory cap and the alarm would otherwise hit the
        // whole test program. The alarm ends a read that loops over the claimed count.
        EXPECT_EXIT(
            {
                alarm(20);
#if !ORB_ADDRESS_SANITIZER
                if (!testing::capAddressSpace(std::uint64_t{64} << 20)) {
                    // Each way of failing has its own exit code: 90 if the cap of 64 MiB could not
                    // be set, 91 if memory ran out, 1 if the file was accepted or no reason given.
                    std::_Exit(90);
                }
#endif
                TiledModelBuilder r;
                std::string reason;
                try {
                    std::_Exit(!r.readState(file, &reason) && !reason.empty() ? 0 : 1);
                } catch (const std::bad_alloc&) {
                    std::_Exit(91);
                }
            },
            ::testing::ExitedWithCode(0), "")
            << name;
    }
}

}  // namespace tiled_model_builder_test
}  // namespace orb
