// Texturing the cell meshes of a batch and encoding them as tile records.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tiled/testing/terrain_scene.h"
#include "tiled/testing/tile_fixture.h"
#include "tiled/tile_record.h"
#include "tiled/tiled_image_blocks.h"
#include "tiled/tiled_model_builder.h"

namespace orb {
namespace tiled_block_texture_test {

// A textured quad: four vertices at height z, two faces on `pages` pages (the second face on
// the last page), texture coordinates per vertex; with `texFaces` false no texture faces.
std::shared_ptr<MeshModel> quad(float z, int pages, bool texFaces = true) {
    auto mesh = std::make_shared<Mesh>();
    const vector3<float> corners[] = {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}};
    for (const auto& p : corners) {
        Mesh::Vertex v;
        v.position = p;
        mesh->vertices.push_back(v);
        // One texture coordinate is added per vertex, so a face and its texture face can use the
        // same numbers.
        mesh->texVertices.push_back({p.x, p.y});
    }
    Mesh::Face a, b;
    a.v = {0, 1, 2};
    b.v = {0, 2, 3};
    // Only the second face gets a non-zero flag, which lets a test see that flags survive
    // appending.
    b.flags = 7;
    mesh->faces = {a, b};
    if (texFaces) {
        // With two pages the faces lie on pages 0 and 1; with one page both lie on page 0.
        mesh->texFaces = {{{0, 1, 2}, 0}, {{0, 2, 3}, pages - 1}};
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

// Appends a quad of two pages, one of a single page and one without texture faces. Their vertices
// become 0-3, 4-7 and 8-11, and only the first two take page numbers.
TEST(TiledBlockTexture, AppendedMeshesShiftTheirNumbersAndPages) {
    MeshModel combined;
    std::int32_t counter = 0;
    std::vector<std::int32_t> first, second, third;
    TiledModelBuilder::appendMesh(combined, *quad(0, 2), first, counter);
    TiledModelBuilder::appendMesh(combined, *quad(1, 1), second, counter);
    // Capturing starts just before the third append, so the exact text compared below comes from
    // that mesh alone.
    testing::LogCapture log;
    auto untextured = quad(2, 1, false);
    TiledModelBuilder::appendMesh(combined, *untextured, third, counter);
    EXPECT_EQ(first, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(second, (std::vector<std::int32_t>{2}));
    EXPECT_TRUE(third.empty());  // no texture faces: no pages
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(log.out(), "nfaces: 2 ntexfaces: 0\n");
    const Mesh& m = *combined.mesh();
    ASSERT_EQ(m.vertices.size(), 12u);
    ASSERT_EQ(m.faces.size(), 6u);
    ASSERT_EQ(m.texFaces.size(), 4u);
    EXPECT_EQ(m.faces[2].v, (std::array<std::uint32_t, 3>{4, 5, 6}));
    EXPECT_EQ(m.faces[3].flags, 7u);  // carried unchanged
    // The untextured quad still shifts its vertex numbers: {0, 2, 3} plus 8 gives {8, 10, 11}.
    EXPECT_EQ(m.faces[5].v, (std::array<std::uint32_t, 3>{8, 10, 11}));
    EXPECT_EQ(m.texFaces[1].page, 1);
    EXPECT_EQ(m.texFaces[3].t, (std::array<std::uint32_t, 3>{4, 6, 7}));
    // Page 0 of the second quad follows the two pages of the first, so it becomes page 2.
    EXPECT_EQ(m.texFaces[3].page, 2);
}

TEST(TiledBlockTexture, TilesAreWrittenInTileCoordinatesAndDropTheirTextures) {
    TiledModelBuilder b;
    b.settings.textureFormat = 1;
    TiledModelBuilder::ModelBlock block;
    block.mesh = quad(0.5f, 1);
    block.mesh->setTexture(0, Texture::fromData(testing::encodedTexture(16, 8)));
    Matrix4x4 shift = Matrix4x4::identity();
    // Element 3 is the x translation, so vertex 1 at x = 1 has to come back from the record at x =
    // 11.
    shift.m[3] = 10;
    std::string record;
    ASSERT_TRUE(b.writeTile(block, CoordinateTransform(shift), record));
    EXPECT_FALSE(block.mesh->hasTexture());
    std::istringstream in(record);
    std::vector<std::shared_ptr<TilePage>> pages;
    std::string reason;
    ASSERT_TRUE(decodeTileRecord(in, record.size(), pages, &reason)) << reason;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0]->vertices[1].x, 11.0f);
    EXPECT_EQ(pages[0]->texture.width, 16u);

    // A mesh that cannot be encoded still loses its textures.
    TiledModelBuilder::ModelBlock bad;
    bad.mesh = quad(0, 1);
    // The quad has four vertices, so corner number 99 refers to none. The face count is still
    // small, which means the writer itself refuses the mesh.
    bad.mesh->mesh()->faces[1].v[2] = 99;
    bad.mesh->setTexture(0, Texture::fromData(testing::encodedTexture(4, 4)));
    std::string none;
    EXPECT_FALSE(b.writeTile(bad, CoordinateTransform(shift), none));
    // The output string is assigned only after a successful write.
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(bad.mesh->hasTexture());
}

TEST(TiledBlockTexture, EncodingSkipsEmptyCellsAndCarriesTheFirstFailure) {
    TiledModelBuilder b;
    b.matrix = Matrix4x4::identity();
    // Cell (1, 0, 0) maps to block 1 and cell (1, 1, 0) to block 3; block 0 has no mesh, and block
    // 2 is not asked for.
    std::vector<TiledModelBuilder::ModelBlock> blocks(4);  // 2 x 2 x 1
    blocks[1].mesh = quad(0, 1);
    blocks[3].mesh = quad(1, 1);
    const std::vector<std::array<std::uint64_t, 3>> cells = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    std::vector<std::string> out;
    ExceptionHolder holder;
    b.encodeTiles(blocks, 2, 2, cells, out, holder);
    // A cell without a mesh is no failure: its record just stays empty.
    EXPECT_FALSE(holder.failed());
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].empty());
    EXPECT_EQ(out[1].substr(0, 4), "TILE");
    EXPECT_EQ(out[2].substr(0, 4), "TILE");

    // Encoding drops textures but keeps the geometry, so the same blocks can be encoded again, now
    // with a corner number beyond the four vertices.
    blocks[3].mesh->mesh()->faces[0].v[0] = 42;
    // A fresh holder ties the failure to the second run.
    ExceptionHolder failed;
    b.encodeTiles(blocks, 2, 2, cells, out, failed);
    ASSERT_TRUE(failed.failed());
    EXPECT_EQ(failed.message, "Can't compress tile");
}

// Runs the whole way from prepared images to painted pages on a synthetic terrain, then compares
// one texel with the known ground colour.
TEST(TiledBlockTexture, BatchMeshesGetPagesAndNeighboursStayBare) {
    ScratchDirectory dir;
    testing::TerrainScene scene(dir.path(), 0.5);
    KeySet keys;
    for (const auto& c : scene.cameras) {
        keys.insert(c->key);
    }
    testing::LogCapture log;
    prepareTiledImages(scene.frame, keys, 2, dir / "images.zip", ProgressCallback());
    TiledModelBuilder b;
    b.settings.tileSize = 32;
    b.settings.textureFormat = 1;
    b.addBlockPath(dir / "images.zip");
    // The source is made for level 1, the same level textureBlock gets below, where it means a
    // downscale of 2.
    const auto source = createTiledImageSource(b, 1);
    // Two pieces of the ground, each mapped whole onto its page by a plain top-down atlas.
    const auto piece = [](double x0, double y0) {
        // Builds 5 x 5 vertices half a unit apart, a square of 2 x 2 units. The piece at (3, 3)
        // therefore ends at x = 5, where the neighbour begins.
        auto mesh = std::make_shared<Mesh>();
        for (int j = 0; j <= 4; ++j) {
            for (int i = 0; i <= 4; ++i) {
                const double x = x0 + 0.5 * i, y = y0 + 0.5 * j;
                Mesh::Vertex v;
                v.position = {static_cast<float>(x), static_cast<float>(y),
                              static_cast<float>(testing::TerrainScene::height(x, y))};
                mesh->vertices.push_back(v);
                mesh->texVertices.push_back(
                    {static_cast<float>(i / 4.0), static_cast<float>(j / 4.0)});
            }
        }
        for (std::uint32_t j = 0; j < 4; ++j) {
            for (std::uint32_t i = 0; i < 4; ++i) {
                // Rows hold five vertices, so from corner `a` the next one in x is a + 1, the next
                // in y is a + 5 and the opposite one is a + 6. Both triangles run
                // counter-clockwise seen from above.
                const std::uint32_t a = 5 * j + i;
                Mesh::Face f, g;
                f.v = {a, a + 1, a + 6};
                g.v = {a, a + 6, a + 5};
                mesh->faces.push_back(f);
                mesh->faces.push_back(g);
                // Vertices and texture coordinates were added in pairs, so the face's vertex
                // numbers serve for both.
                mesh->texFaces.push_back({f.v, 0});
                mesh->texFaces.push_back({g.v, 0});
            }
        }
        auto model = std::make_shared<MeshModel>();
        model->setMesh(mesh);
        return model;
    };
    const auto inner = piece(3, 3);
    const auto neighbour = piece(5, 3);
    // The null entry checks that an empty cell in the batch is passed over.
    b.textureBlock({inner, nullptr}, {neighbour}, scene.cameras, source, 1, ProgressCallback());
    ASSERT_TRUE(inner->hasTextureId(0));
    EXPECT_EQ(inner->textureCount(), 1u);
    // The neighbour was part of the combined mesh, but its page was not requested and no texture
    // is set on it.
    EXPECT_FALSE(neighbour->hasTexture());
    const auto image = decodeTileTexture(inner->textureById(0)->imageData);
    ASSERT_EQ(image.width, 32u);
    // The page's middle texel shows the ground at the piece's middle (4, 4); rows are stored
    // bottom first, so the middle row is the same either way.
    const auto truth = testing::TerrainScene::colour(4, 4);
    for (int c = 0; c < 3; ++c) {
        // Texel 16 of 32 has its centre at 3 + 2 * 16.5 / 32, about 4.03, close to the point the
        // true colour is taken from; the tolerance absorbs this offset and the resampling.
        EXPECT_NEAR(image.at(16, 16, c), truth[c], 12) << c;
    }
    // The closing message is logged only after captured failures have been rethrown, so finding it
    // shows that the stage finished.
    EXPECT_NE(log.out().find("applying textures... done in "), std::string::npos) << log.out();
}

}  // namespace tiled_block_texture_test
}  // namespace orb
