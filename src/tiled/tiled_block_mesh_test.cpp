// The meshes of a batch of cells: which cells a face reaches, the cut per cell with its atlas,
// and the model source.

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "mesh/generation/testing/dense_fixtures.h"
#include "tiled/testing/terrain_scene.h"
#include "tiled/tiled_model_builder.h"

namespace orb {
namespace tiled_block_mesh_test {

// A builder whose tile coordinates are the chunk's, with one level of unit cells from the origin.
TiledModelBuilder unitBuilder(TiledModelBuilder::Level& level) {
    // The level is filled through the reference and is not added to b.levels. That suffices for
    // parameterizeTiles, which gets the level, the origin and the transform as arguments.
    TiledModelBuilder b;
    b.matrix = Matrix4x4::identity();
    b.extent = {0, 0, 0, 4, 1, 1};
    level.nx = 4;
    level.ny = 1;
    level.nz = 1;
    level.resolution = 1.0 / 64;
    level.cellSize = {1, 1, 1};
    return b;
}

// A model of one flat triangle at height 0.5 spanning x from x0 to x1 (y from 0.2 to 0.8).
std::shared_ptr<MeshModel> triangle(double x0, double x1) {
    // The positions are stored as floats, so values such as 0.995 are slightly rounded before the
    // cells are computed. The cases stay 0.005 away from a border to be clear of that.
    auto mesh = std::make_shared<Mesh>();
    for (const auto& p : {vector3<float>{static_cast<float>(x0), 0.2f, 0.5f},
                          vector3<float>{static_cast<float>(x1), 0.2f, 0.5f},
                          vector3<float>{static_cast<float>(x0), 0.8f, 0.5f}}) {
        Mesh::Vertex v;
        v.position = p;
        mesh->vertices.push_back(v);
    }
    Mesh::Face f;
    f.v = {0, 1, 2};
    mesh->faces.push_back(f);
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

// The cells that get a mesh are those the face's own box reaches, while the 2 % margin alone must
// not create one. Calling parameterizeTiles directly keeps decimation and the crop to the batch
// out of the picture.
TEST(TiledBlockMesh, CellsAFaceReachesByTruncatedCellCoordinates) {
    struct Case {
        const char* what;
        double x0, x1;
        std::set<std::size_t> cells;
    };
    // How the cases work out: an end at 0.995 plus 0.02 truncates to 1, so cell 1 lists the face
    // but is not occupied. An end at 1.005 truncates to 1 and occupies it. A start at -0.005
    // truncates to 0. A start at 4.2 gives cell 4, one past the last index 3, so no cell is
    // occupied.
    const Case cases[] = {
        {"just inside cell 0", 0.2, 0.995, {0}},
        {"just across into cell 1", 0.2, 1.005, {0, 1}},
        {"slightly below the origin: truncated to cell 0", -0.005, 0.5, {0}},
        {"within cell 1, inside the 2 % margin of cell 0", 1.005, 1.5, {1}},
        {"across three cells", 0.5, 2.5, {0, 1, 2}},
        {"past the batch", 4.2, 4.8, {}},
    };
    for (const auto& c : cases) {
        TiledModelBuilder::Level level;
        const TiledModelBuilder b = unitBuilder(level);
        // Passed in empty on purpose: parameterizeTiles sizes it to one record per cell, four
        // here.
        std::vector<TiledModelBuilder::ModelBlock> blocks;
        testing::LogCapture log;
        b.parameterizeTiles(level, *triangle(c.x0, c.x1), {0, 0, 0, 4, 1, 1}, {0, 0, 0},
                            CoordinateTransform(b.matrix), blocks, ProgressCallback());
        ASSERT_EQ(blocks.size(), 4u) << c.what;
        std::set<std::size_t> cells;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].mesh) {
                cells.insert(i);
                const auto& mesh = *blocks[i].mesh->mesh();
                // Each cell mesh is clipped to its cell grown by 1 % on each side, has its atlas
                // on page 0 and no texture yet.
                EXPECT_GE(blocks[i].bounds[0], i - 0.0101) << c.what;
                // The 1 % of a unit cell plus 0.0001 for rounding in the clip.
                EXPECT_LE(blocks[i].bounds[3], i + 1.0101) << c.what;
                // Each face needs its own entry of texture coordinates, which shows that the atlas
                // was built after the clip.
                EXPECT_EQ(mesh.texFaces.size(), mesh.faces.size()) << c.what;
                for (const auto& t : mesh.texFaces) {
                    EXPECT_EQ(t.page, 0) << c.what;
                }
                EXPECT_FALSE(blocks[i].mesh->hasTexture()) << c.what;
            } else {
                // An unoccupied cell keeps the default record, whose box is empty.
                EXPECT_TRUE(isEmptyBox(blocks[i].bounds)) << c.what;
            }
        }
        // Comparing whole sets catches a tile too many as well as one missing.
        EXPECT_EQ(cells, c.cells) << c.what;
        // rfind with position 0 tests for a prefix. A tile whose atlas failed would log its
        // message between the two halves of this line and break the match.
        EXPECT_EQ(log.out().rfind("parameterizing tiles... done in ", 0), 0u) << log.out();
    }
}

// Runs the model route on a whole level three times: with geometry, with a region that misses the
// batch, and with no model. The order matters, since each step changes the same scene.
TEST(TiledBlockMesh, ModelSourceCutsCopiesOfTheFramesModel) {
    ScratchDirectory dir;
    testing::TerrainScene scene(dir.path(), 0.25, false);
    TiledModelBuilder b;
    b.settings.sourceData = DataSource::Model;
    b.settings.tileSize = 64;
    b.settings.pixelSize = 0.04;
    b.settings.faceSize = 20;
    testing::LogCapture log;
    b.initializeFromDenseCloud(scene.frame, ProgressCallback());
    ASSERT_GE(b.levels.size(), 2u);
    const auto& level = b.levels[1];
    // Taken before the build, to show afterwards that the frame's own model was not cut.
    const std::size_t faces = scene.model->faceCount();
    const TiledModelBuilder::BlockRange all{0,
                                            0,
                                            0,
                                            static_cast<std::int32_t>(level.nx),
                                            static_cast<std::int32_t>(level.ny),
                                            static_cast<std::int32_t>(level.nz)};
    // buildModelBlock leaves the vector alone when a batch is empty, so it gets its full size
    // here.
    std::vector<TiledModelBuilder::ModelBlock> blocks(level.nx * level.ny * level.nz);
    b.buildModelBlock(level, scene.frame, blocks, all, ProgressCallback());
    EXPECT_EQ(scene.model->faceCount(), faces);  // only copies are cut
    std::size_t withMesh = 0;
    for (const auto& block : blocks) {
        // Cells without surface have a null mesh, so the test asks for at least one tile, not for
        // all of them.
        withMesh += block.mesh ? 1 : 0;
    }
    EXPECT_GT(withMesh, 0u);
    EXPECT_NE(log.out().find("decimating mesh ("), std::string::npos) << log.out();

    // A batch whose box misses the chunk's region leaves the caller's records as they were.
    Region far;
    // A size other than zero makes the region count as set. It lies far from the terrain, so
    // reducedBatchMesh returns null before it looks at the model.
    far.center = {100, 100, 100};
    far.size = {1, 1, 1};
    scene.chunk->frameBase()->setRegion(far);
    std::vector<TiledModelBuilder::ModelBlock> untouched(blocks.size());
    // Marks one record, so that a reset of the vector would show in the checks below.
    untouched[0].bounds = {1, 2, 3, 4, 5, 6};
    b.buildModelBlock(level, scene.frame, untouched, all, ProgressCallback());
    EXPECT_EQ(untouched.size(), blocks.size());
    EXPECT_EQ(untouched[0].bounds, (Box3{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(untouched[1].mesh, nullptr);

    // Without a model there is nothing to cut.
    scene.chunk->frameBase()->setRegion(Region{});
    // The far region had to be cleared first: with it still in place the call would return early
    // and not reach the missing model.
    scene.frame->removeModel();
    EXPECT_THROW(b.buildModelBlock(level, scene.frame, untouched, all, ProgressCallback()),
                 null_model);
}

// Reads the budget from the log line, whose second number is the target. With a face size of
// 25.0001 the quotient is about 3.99998, which gives 3 because it is cut off, not rounded. The
// target is printed as computed, even though it exceeds the two faces present.
TEST(TiledBlockMesh, FaceBudgetIsTheLevelsPixelsPerFaceTruncated) {
    // A unit square (area 1) at pixels of 0.1: 100 pixels, 4 faces of 25 pixels each.
    const std::pair<double, const char*> cases[] = {{25, "(2 -> 4)"}, {25.0001, "(2 -> 3)"}};
    for (const auto& [faceSize, line] : cases) {
        auto chunk = Chunk::create();
        auto frame = chunk->addFrame();
        auto mesh = std::make_shared<Mesh>();
        for (const auto& p : {vector3<float>{0, 0.25f, 0.5f}, vector3<float>{1, 0.25f, 0.5f},
                              vector3<float>{0, 1.25f, 0.5f}, vector3<float>{1, 1.25f, 0.5f}}) {
            Mesh::Vertex v;
            v.position = p;
            mesh->vertices.push_back(v);
        }
        // The two faces share the edge from vertex 1 to vertex 2 and make up the unit square. It
        // lies well inside the 2 x 2 x 1 cell, so the crop removes nothing and the area stays 1.
        Mesh::Face f, g;
        f.v = {0, 1, 2};
        g.v = {1, 3, 2};
        mesh->faces = {f, g};
        auto square = std::make_shared<MeshModel>();
        square->setMesh(mesh);
        frame->setModel(square);
        TiledModelBuilder b;
        b.settings.sourceData = DataSource::Model;
        b.settings.faceSize = faceSize;
        b.matrix = Matrix4x4::identity();
        b.extent = {0, 0, 0, 2, 2, 1};
        // This level is not in b.levels, so buildModelBlock takes the plain route and logs a
        // single decimation.
        TiledModelBuilder::Level level;
        level.nx = level.ny = level.nz = 1;
        level.resolution = 0.1;
        level.cellSize = {2, 2, 1};
        std::vector<TiledModelBuilder::ModelBlock> blocks(1);
        testing::LogCapture log;
        b.buildModelBlock(level, frame, blocks, {0, 0, 0, 1, 1, 1}, ProgressCallback());
        EXPECT_NE(log.out().find(std::string("decimating mesh ") + line), std::string::npos)
            << log.out();
    }
}

// Calls the decision directly, with no frame or mesh, as it depends on the source setting and the
// cell counts alone.
TEST(TiledBlockMesh, LevelsOfOneBatchWithTheModelSourceAreCutFromTheFinerLevel) {
    // Default tiles of 256 pixels: a batch is 16 cells a side. Levels are coarsest first.
    struct Case {
        const char* what;
        DataSource source;
        std::uint64_t finer[3];
        std::size_t position;
        bool cut;
    };
    // In the third case y = 17 exceeds the 16 cells of a batch on that one axis, which is enough
    // to refuse. In the fourth and fifth, positions 1 and 2 have no level after them in a list of
    // two.
    const Case cases[] = {
        {"both one batch", DataSource::Model, {16, 16, 1}, 0, true},
        {"finer level just inside a batch", DataSource::Model, {16, 16, 16}, 0, true},
        {"finer level just past a batch", DataSource::Model, {16, 17, 1}, 0, false},
        {"the finest level has no finer one", DataSource::Model, {2, 2, 1}, 1, false},
        {"past the levels", DataSource::Model, {2, 2, 1}, 2, false},
        {"dense cloud: each level has its own surface",
         DataSource::DenseCloud,
         {2, 2, 1},
         0,
         false},
    };
    for (const auto& c : cases) {
        TiledModelBuilder b;
        b.settings.sourceData = c.source;
        b.levels.resize(2);
        // The coarse level is one cell throughout, so the outcome at position 0 rests on the finer
        // level and the source.
        b.levels[0].nx = b.levels[0].ny = b.levels[0].nz = 1;
        b.levels[1].nx = c.finer[0];
        b.levels[1].ny = c.finer[1];
        b.levels[1].nz = c.finer[2];
        EXPECT_EQ(b.cutFromFinerLevel(c.position), c.cut) << c.what;
    }
}

// Two levels of one cell each over [0, 2] x [0, 2] x [0, 1]: the coarse cell covers it all, the
// fine one only [0, 1] x [0, 1] x [0, 1]; the frame's model is one triangle spanning x0 to x1.
struct TwoLevels {
    // Declared before frame because members are initialised in this order and frame is made from
    // chunk.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    TiledModelBuilder b;

    TwoLevels(double x0, double x1) {
        frame->setModel(triangle(x0, x1));
        b.settings.sourceData = DataSource::Model;
        // With one pixel per face the budget is simply the area divided by the square of the
        // resolution, which makes the logged counts easy to work out.
        b.settings.faceSize = 1;
        b.matrix = Matrix4x4::identity();
        b.extent = {0, 0, 0, 2, 2, 1};
        b.levels.resize(2);
        for (std::size_t i = 0; i < 2; ++i) {
            auto& l = b.levels[i];
            l.nx = l.ny = l.nz = 1;
            // index runs against the position: the coarse level at position 0 has index 1, the
            // fine one at position 1 has index 0.
            l.index = static_cast<std::int32_t>(1 - i);
            l.resolution = i == 0 ? 0.2 : 0.1;
            l.cellSize = i == 0 ? std::array<double, 3>{2, 2, 1} : std::array<double, 3>{1, 1, 1};
        }
    }
};

// The triangle is 0.6 by 0.6, an area of 0.18. At resolution 0.1 that allows 18 faces, at 0.2 it
// allows 4.5, cut to 4. Building the coarse level first makes both meshes, so both lines are in
// the log before the fine level is asked for.
TEST(TiledBlockMesh, TheCoarseLevelTakesTheFinerReducedMeshWhichIsMadeOnce) {
    TwoLevels t(0.2, 0.8);
    ASSERT_TRUE(t.b.cutFromFinerLevel(0));
    TiledModelBuilder::LevelMeshes kept;
    std::vector<TiledModelBuilder::ModelBlock> coarse(1), fine(1);
    testing::LogCapture log;
    t.b.buildModelBlock(t.b.levels[0], t.frame, coarse, {0, 0, 0, 1, 1, 1}, ProgressCallback(),
                        &kept);
    ASSERT_NE(coarse[0].mesh, nullptr) << log.out();
    // The fine level's reduced mesh waits for it; the coarse one's is not kept.
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_NE(kept.at(1), nullptr);
    const std::string before = log.out();
    EXPECT_NE(before.find("decimating mesh (1 -> 18)"), std::string::npos) << before;
    EXPECT_NE(before.find("decimating mesh (1 -> 4)"), std::string::npos) << before;
    // Same map as in the first call: position 1 is found there, used for the fine tiles and then
    // erased.
    t.b.buildModelBlock(t.b.levels[1], t.frame, fine, {0, 0, 0, 1, 1, 1}, ProgressCallback(),
                        &kept);
    ASSERT_NE(fine[0].mesh, nullptr) << log.out();
    EXPECT_TRUE(kept.empty());
    // No second decimation of the model for the fine level.
    EXPECT_EQ(log.out().find("decimating mesh", before.size()), std::string::npos) << log.out();
}

// The fine batch box ends at x = 1.03 after growing, so the triangle from 1.3 to 1.9 leaves it
// without faces. The coarse level must then fall back to the frame's model and not be taken for
// empty too.
TEST(TiledBlockMesh, AFinerLevelWithoutGeometryLeavesTheCoarseOneCutFromTheModel) {
    // The triangle lies outside the fine cell (and its 6 % margin) but inside the coarse one.
    TwoLevels t(1.3, 1.9);
    TiledModelBuilder::LevelMeshes kept;
    std::vector<TiledModelBuilder::ModelBlock> coarse(1), fine(1);
    testing::LogCapture log;
    t.b.buildModelBlock(t.b.levels[0], t.frame, coarse, {0, 0, 0, 1, 1, 1}, ProgressCallback(),
                        &kept);
    ASSERT_NE(coarse[0].mesh, nullptr) << log.out();
    // The tile starts where the triangle does, at 1.3; the 0.01 is slack.
    EXPECT_GE(coarse[0].bounds[0], 1.29);
    // The entry exists and holds null, which records that the fine level was tried and found
    // empty. Counting the key first tells this apart from a level not made yet.
    ASSERT_EQ(kept.count(1), 1u);
    EXPECT_EQ(kept.at(1), nullptr);
    t.b.buildModelBlock(t.b.levels[1], t.frame, fine, {0, 0, 0, 1, 1, 1}, ProgressCallback(),
                        &kept);
    // The null entry ends the fine build early, so the record stays at its default.
    EXPECT_EQ(fine[0].mesh, nullptr);
}

// Takes the dense route from the points to a finished tile and checks what must survive decimation
// and the cut: the shape, the metadata entry and the absence of vertex colours.
TEST(TiledBlockMesh, DenseSourceReconstructsTheSurface) {
    ScratchDirectory dir;
    testing::TerrainScene scene(dir.path(), 1.0, false);
    // With the model gone, a build that wrongly used the model route would throw null_model.
    scene.frame->removeModel();
    // The terrain sampled every 0.05 units with normals up (near enough for its gentle slopes).
    std::vector<dense_fixtures::Input> points;
    // 161 points a side cover 0 to 8 in x and y, 25921 in all.
    for (int j = 0; j <= 160; ++j) {
        for (int i = 0; i <= 160; ++i) {
            const double x = 0.05 * i, y = 0.05 * j;
            points.push_back(
                dense_fixtures::oriented(x, y, testing::TerrainScene::height(x, y), 0, 0, 1));
        }
    }
    scene.frame->setDenseCloud(dense_fixtures::cloudOf(points, 0.001, 0.05));
    TiledModelBuilder b;
    b.settings.sourceData = DataSource::DenseCloud;
    b.settings.tileSize = 64;
    b.settings.pixelSize = 0.04;
    b.settings.faceSize = 20;
    testing::LogCapture log;
    b.initializeFromDenseCloud(scene.frame, ProgressCallback());
    const auto& level = b.levels.front();  // one cell over everything
    ASSERT_EQ(level.nx * level.ny * level.nz, 1u);
    std::vector<TiledModelBuilder::ModelBlock> blocks(1);
    b.buildModelBlock(level, scene.frame, blocks, {0, 0, 0, 1, 1, 1}, ProgressCallback());
    ASSERT_NE(blocks[0].mesh, nullptr) << log.out();
    const auto& mesh = *blocks[0].mesh->mesh();
    EXPECT_GT(mesh.faces.size(), 100u);
    EXPECT_FALSE(mesh.hasVertexColors);
    // The value is set on the reconstructed batch mesh and copied to the reduced one, so finding
    // it on the tile shows that the metadata came through both steps.
    EXPECT_EQ(blocks[0].mesh->meta()->value("model/resolution"),
              doubleToString(level.denseResolution));
    // Away from the cloud's border the surface follows the terrain.
    std::size_t inside = 0;
    for (const auto& v : mesh.vertices) {
        const auto& p = v.position;
        // Stays one unit away from the border of the 8 x 8 cloud.
        if (p.x > 1 && p.x < 7 && p.y > 1 && p.y < 7) {
            ++inside;
            EXPECT_NEAR(p.z, testing::TerrainScene::height(p.x, p.y), 0.05);
        }
    }
    // Without this count the loop would also pass if no vertex lay in the inner area and no height
    // had been compared.
    EXPECT_GT(inside, 20u);
}

}  // namespace tiled_block_mesh_test
}  // namespace orb
