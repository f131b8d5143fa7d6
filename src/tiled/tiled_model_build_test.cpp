// The tiled model built end to end from a synthetic terrain with known surface and colours: the
// frame's model and photos go through the whole build, and the file is reopened and every node
// read back and scored against the truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/model/frame_base.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "mesh/generation/testing/dense_fixtures.h"
#include "tiled/testing/terrain_scene.h"
#include "tiled/tile_record.h"
#include "tiled/tiled_model.h"
#include "tiled/tiled_model_builder.h"
#include "tiled/tiled_model_cache.h"

namespace orb {
namespace tiled_model_build_test {

using testing::TerrainScene;

// One level's tiles read back, vertices taken into chunk coordinates.
struct LevelMesh {
    std::vector<vector3<double>> vertices;
    std::vector<std::array<std::uint32_t, 3>> faces;  // into vertices
    std::vector<vector2<float>> texCoords;            // one per vertex
    std::vector<std::size_t> pageOf;                  // per vertex: index into textures
    std::vector<typed_image<unsigned char>> textures;
};

vector3<double> apply(const Matrix4x4& m, const vector3<float>& p) {
    const double x = p.x, y = p.y, z = p.z;
    const double w = m.m[12] * x + m.m[13] * y + m.m[14] * z + m.m[15];
    return {(m.m[0] * x + m.m[1] * y + m.m[2] * z + m.m[3]) / w,
            (m.m[4] * x + m.m[5] * y + m.m[6] * z + m.m[7]) / w,
            (m.m[8] * x + m.m[9] * y + m.m[10] * z + m.m[11]) / w};
}

// The scene built once for the suite: tiles of 64 pixels at 0.02 units a pixel (cells 1.28
// units wide), four levels, the finest keeping about 20 texture pixels per face.
struct BuiltTerrain {
    ScratchDirectory dir;
    TerrainScene scene{dir.path()};
    TiledModelBuilder builder;
    std::string archive = dir / "tiled/tiled_model.zip";
    std::shared_ptr<TiledModel> model;
    std::string log;
    std::string error;

    BuiltTerrain() {
        std::filesystem::create_directories(dir / "tiled");
        builder.settings.sourceData = DataSource::Model;
        builder.settings.tileSize = 64;
        builder.settings.pixelSize = 0.02;
        builder.settings.faceSize = 20;
        testing::LogCapture capture;
        try {
            model = builder.build(scene.frame, archive, ProgressCallback());
        } catch (const std::exception& e) {
            error = e.what();
        }
        log = capture.out();
    }
};

const BuiltTerrain& built() {
    static const BuiltTerrain b;
    return b;
}

// Every tile of the file by level (its node's depth), read through the file's own index.
std::map<int, LevelMesh> readLevels(const std::string& tilePath, TiledModelIndex& index,
                                    std::size_t& tiles) {
    TiledModelData data(tilePath);
    std::string reason;
    EXPECT_TRUE(data.loadIndex(&reason)) << reason;
    index = data.index;
    std::ifstream in(tilePath, std::ios::binary);
    std::map<int, LevelMesh> levels;
    tiles = 0;
    for (TiledModelIndex::NodeWalk walk(index); walk.node() >= 0; walk.advance()) {
        const auto n = static_cast<std::size_t>(walk.node());
        if (index.sizes[n] == 0) {
            continue;
        }
        in.seekg(static_cast<std::streamoff>(index.offsets[n]));
        std::vector<std::shared_ptr<TilePage>> pages;
        EXPECT_TRUE(decodeTileRecord(in, index.sizes[n], pages, &reason)) << n << ": " << reason;
        ++tiles;
        LevelMesh& level = levels[walk.depth()];
        for (const auto& page : pages) {
            const auto base = static_cast<std::uint32_t>(level.vertices.size());
            for (std::size_t v = 0; v < page->vertices.size(); ++v) {
                level.vertices.push_back(apply(index.transform, page->vertices[v]));
                level.texCoords.push_back(page->texCoords[v]);
                level.pageOf.push_back(level.textures.size());
            }
            for (const auto& f : page->faces) {
                level.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
            }
            level.textures.push_back(page->texture);
        }
    }
    return levels;
}

// The largest height difference between a level's vertices and the true surface.
double surfaceDeviation(const LevelMesh& level) {
    double worst = 0;
    for (const auto& v : level.vertices) {
        worst = std::max(worst, std::abs(v.z - TerrainScene::height(v.x, v.y)));
    }
    return worst;
}

bool withinSurfaceTolerance(const LevelMesh& level, double tolerance) {
    return surfaceDeviation(level) <= tolerance;
}

// Whether the point (x, y) lies under some face of the level (seen from above).
bool covers(const LevelMesh& level, double x, double y) {
    for (const auto& f : level.faces) {
        const auto& a = level.vertices[f[0]];
        const auto& b = level.vertices[f[1]];
        const auto& c = level.vertices[f[2]];
        const double d1 = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        const double d2 = (c.x - b.x) * (y - b.y) - (c.y - b.y) * (x - b.x);
        const double d3 = (a.x - c.x) * (y - c.y) - (a.y - c.y) * (x - c.x);
        const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
        const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
        if (!(negative && positive)) {
            return true;
        }
    }
    return false;
}

// Per face, the largest channel difference between the texture at the face's centre and the
// true colour there; the texture is stored bottom row first, so v runs up the rows.
std::vector<double> colourErrors(const LevelMesh& level) {
    std::vector<double> errors;
    for (const auto& f : level.faces) {
        const auto& texture = level.textures[level.pageOf[f[0]]];
        if (texture.empty()) {
            continue;
        }
        double u = 0, v = 0, x = 0, y = 0;
        for (int k = 0; k < 3; ++k) {
            u += level.texCoords[f[k]].x / 3;
            v += level.texCoords[f[k]].y / 3;
            x += level.vertices[f[k]].x / 3;
            y += level.vertices[f[k]].y / 3;
        }
        const auto col = std::clamp<std::size_t>(static_cast<std::size_t>(u * texture.width), 0,
                                                 texture.width - 1);
        const auto row = std::clamp<std::size_t>(static_cast<std::size_t>(v * texture.height), 0,
                                                 texture.height - 1);
        const auto truth = TerrainScene::colour(x, y);
        double worst = 0;
        for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, std::abs(texture.at(col, row, c) - truth[c]));
        }
        errors.push_back(worst);
    }
    std::sort(errors.begin(), errors.end());
    return errors;
}

TEST(TiledModelBuild, TerrainBuildsItsModelAndLeavesInstallingToTheCaller) {
    const BuiltTerrain& b = built();
    ASSERT_EQ(b.error, "") << b.log;
    ASSERT_EQ(b.builder.levels.size(), 4u);
    EXPECT_EQ(b.scene.frame->tiledModel(), nullptr);
    const auto installed = b.model;
    ASSERT_NE(installed, nullptr);
    ASSERT_EQ(installed->tiles.size(), 1u);
    EXPECT_EQ(installed->tiles[0], b.dir / "tiled/tiled_model.tls");
    EXPECT_TRUE(std::filesystem::exists(b.archive));
    // Only the archive and the tile file stay: the image block is a work file, and nothing was
    // left under a temporary name.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(b.dir / "tiled")) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"tiled_model.tls", "tiled_model.zip"}));
    EXPECT_TRUE(b.builder.blockPaths.empty());
    EXPECT_NE(b.log.find("selected 9 cameras\n"), std::string::npos) << b.log;
    EXPECT_NE(b.log.find("level 3\n"), std::string::npos) << b.log;
}

// The "decimating mesh (<from> -> <to>)" lines of a log, in order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> decimations(const std::string& log) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    const std::string tag = "decimating mesh (";
    for (auto at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
        std::uint64_t from = 0, to = 0;
        if (std::sscanf(log.c_str() + at + tag.size(), "%lu -> %lu", &from, &to) == 2) {
            out.emplace_back(from, to);
        }
    }
    return out;
}

TEST(TiledModelBuild, EachCoarseLevelIsDecimatedFromTheLevelBelow) {
    // Every level here is one batch: the finest is cut from the model, each coarser one from
    // the finer's reduced mesh, so the model is decimated once rather than once a level.
    const BuiltTerrain& b = built();
    ASSERT_EQ(b.error, "") << b.log;
    const auto steps = decimations(b.log);
    ASSERT_EQ(steps.size(), b.builder.levels.size()) << b.log;
    EXPECT_EQ(steps[0].first, b.scene.model->faceCount()) << b.log;
    for (std::size_t k = 1; k < steps.size(); ++k) {
        // The reduced mesh may keep a few faces past its target, never the model's count.
        EXPECT_LE(steps[k].first, steps[k - 1].second + steps[k - 1].second / 100 + 2)
            << "decimation " << k << "\n"
            << b.log;
        EXPECT_LT(steps[k].second, steps[k].first) << b.log;
    }
    // All of them are made before the coarsest level's cells, which come first in the file.
    EXPECT_LT(b.log.rfind("decimating mesh ("), b.log.find("level 1\n")) << b.log;
}

TEST(TiledModelBuild, ReopenedFileReadsBackEveryNode) {
    const BuiltTerrain& b = built();
    ASSERT_EQ(b.error, "") << b.log;
    TiledModel back(b.archive);
    ASSERT_TRUE(back.load()) << back.loadError();
    ASSERT_EQ(back.tiles.size(), 1u);
    TiledModelIndex index;
    std::size_t tiles = 0;
    const auto levels = readLevels(back.tiles[0], index, tiles);
    // Every cell the build wrote is a node that reads back, and every level has tiles.
    std::size_t written = 0;
    for (const auto& level : b.builder.levels) {
        for (const auto& cell : level.cells) {
            written += cell.size != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(tiles, written);
    EXPECT_EQ(levels.size(), 4u);
    EXPECT_EQ(index.levelCount, 4u);
    EXPECT_EQ(back.meta->value(kTiledMetaNodeCount), std::to_string(index.nodes.size()));
}

TEST(TiledModelBuild, RootAndEveryLevelCoverTheScene) {
    const BuiltTerrain& b = built();
    ASSERT_EQ(b.error, "") << b.log;
    TiledModelIndex index;
    std::size_t tiles = 0;
    const auto levels = readLevels(b.dir / "tiled/tiled_model.tls", index, tiles);
    ASSERT_EQ(levels.size(), 4u);
    // The root tile reaches every side of the terrain.
    Box3 root = emptyBox();
    for (const auto& v : levels.at(0).vertices) {
        addToBox(root, v);
    }
    EXPECT_NEAR(root[0], 0, 0.05);
    EXPECT_NEAR(root[1], 0, 0.05);
    EXPECT_NEAR(root[3], TerrainScene::kSide, 0.05);
    EXPECT_NEAR(root[4], TerrainScene::kSide, 0.05);
    // The root cube holds the whole terrain.
    TiledModelIndex::NodeWalk walk(index);
    const Box3& cube = walk.cube();
    const auto low = apply(
        index.transform,
        {static_cast<float>(cube[0]), static_cast<float>(cube[1]), static_cast<float>(cube[2])});
    const auto high = apply(
        index.transform,
        {static_cast<float>(cube[3]), static_cast<float>(cube[4]), static_cast<float>(cube[5])});
    EXPECT_LE(low.x, 0);
    EXPECT_LE(low.y, 0);
    EXPECT_LE(low.z, -0.3);
    EXPECT_GE(high.x, TerrainScene::kSide);
    EXPECT_GE(high.y, TerrainScene::kSide);
    EXPECT_GE(high.z, 0.3);
    // Every level's tiles together cover the terrain: no hole between cells at any level.
    for (const auto& [depth, level] : levels) {
        int missed = 0;
        for (double y = 0.05; y < TerrainScene::kSide; y += 0.3) {
            for (double x = 0.05; x < TerrainScene::kSide; x += 0.3) {
                missed += covers(level, x, y) ? 0 : 1;
            }
        }
        EXPECT_EQ(missed, 0) << "level " << depth;
    }
}

// A level's surface may stray from the truth by a share of its texture pixel: each level is
// decimated to about 20 of its pixels a face, so a coarser level (larger pixels, root first)
// loses more of the terrain's curvature. Measured: 0.085, 0.055, 0.04 and 0.03 of a pixel.
constexpr double kLevelPixel[] = {0.16, 0.08, 0.04, 0.02};
constexpr double kSurfaceTolerance[] = {0.15 * kLevelPixel[0], 0.15 * kLevelPixel[1],
                                        0.15 * kLevelPixel[2], 0.15 * kLevelPixel[3]};

TEST(TiledModelBuild, EveryLevelStaysNearTheTrueSurface) {
    const BuiltTerrain& b = built();
    ASSERT_EQ(b.error, "") << b.log;
    TiledModelIndex index;
    std::size_t tiles = 0;
    auto levels = readLevels(b.dir / "tiled/tiled_model.tls", index, tiles);
    ASSERT_EQ(levels.size(), 4u);
    for (const auto& [depth, level] : levels) {
        EXPECT_TRUE(withinSurfaceTolerance(level, kSurfaceTolerance[depth]))
            << "level " << depth << ": " << surfaceDeviation(level);
    }
    // The check itself: one finest vertex raised just inside, then just outside the tolerance.
    LevelMesh finest = levels.at(3);
    ASSERT_FALSE(finest.vertices.empty());
    auto& v = finest.vertices[finest.vertices.size() / 2];
    const double tolerance = kSurfaceTolerance[3];
    v.z = TerrainScene::height(v.x, v.y) + 0.99 * tolerance;
    EXPECT_TRUE(withinSurfaceTolerance(finest, tolerance));
    v.z = TerrainScene::height(v.x, v.y) + 1.01 * tolerance;
    EXPECT_FALSE(withinSurfaceTolerance(finest, tolerance));
}

TEST(TiledModelBuild, TextureColoursMatchTheGround) {
    const BuiltTerrain& b = built();
    ASSERT_EQ(b.error, "") << b.log;
    TiledModelIndex index;
    std::size_t tiles = 0;
    const auto levels = readLevels(b.dir / "tiled/tiled_model.tls", index, tiles);
    ASSERT_EQ(levels.size(), 4u);
    for (const auto& [depth, level] : levels) {
        for (const auto& texture : level.textures) {
            EXPECT_EQ(texture.width, 64u) << depth;
        }
        const auto errors = colourErrors(level);
        ASSERT_GT(errors.size(), level.faces.size() * 9 / 10) << depth;
        // Measured: medians 2 to 4.5, 90th percentiles 4 to 9 (JPEG and the pyramid's halving).
        EXPECT_LT(errors[errors.size() / 2], 8) << "median, level " << depth;
        EXPECT_LT(errors[errors.size() * 9 / 10], 15) << "90th percentile, level " << depth;
    }
}

TEST(TiledModelBuild, DenseCloudSourceBuildsTheTerrain) {
    ScratchDirectory dir;
    TerrainScene scene(dir.path(), 1.0);
    scene.frame->removeModel();
    // The terrain sampled every 0.08 units with normals up (near enough for its gentle slopes).
    std::vector<dense_fixtures::Input> points;
    for (int j = 0; j <= 100; ++j) {
        for (int i = 0; i <= 100; ++i) {
            const double x = 0.08 * i, y = 0.08 * j;
            points.push_back(dense_fixtures::oriented(x, y, TerrainScene::height(x, y), 0, 0, 1));
        }
    }
    scene.frame->setDenseCloud(dense_fixtures::cloudOf(points, 0.001, 0.08));
    std::filesystem::create_directories(dir / "tiled");
    TiledModelBuilder b;
    b.settings.sourceData = DataSource::DenseCloud;
    b.settings.tileSize = 64;
    b.settings.pixelSize = 0.04;
    b.settings.faceSize = 20;
    testing::LogCapture log;
    ASSERT_NE(b.build(scene.frame, dir / "tiled/tiled_model.zip", ProgressCallback()), nullptr);
    EXPECT_NE(log.out().find("Tree depth"), std::string::npos);  // the surface was reconstructed
    TiledModelIndex index;
    std::size_t tiles = 0;
    const auto levels = readLevels(dir / "tiled/tiled_model.tls", index, tiles);
    ASSERT_EQ(levels.size(), b.levels.size());
    for (const auto& [depth, level] : levels) {
        // Inside the cloud's border every level is closed and follows the terrain.
        int missed = 0;
        for (double y = 1; y < 7; y += 0.3) {
            for (double x = 1; x < 7; x += 0.3) {
                missed += covers(level, x, y) ? 0 : 1;
            }
        }
        EXPECT_EQ(missed, 0) << "level " << depth;
        double worst = 0;
        for (const auto& v : level.vertices) {
            if (v.x > 1 && v.x < 7 && v.y > 1 && v.y < 7) {
                worst = std::max(worst, std::abs(v.z - TerrainScene::height(v.x, v.y)));
            }
        }
        EXPECT_LT(worst, 0.05) << "level " << depth;
        const auto errors = colourErrors(level);
        ASSERT_FALSE(errors.empty()) << depth;
        EXPECT_LT(errors[errors.size() / 2], 10) << "median, level " << depth;
    }
}

TEST(TiledModelBuild, BatchTilesFollowMortonOrder) {
    using Cells = std::vector<std::array<std::uint64_t, 3>>;
    // Inside the batch from (16, 0, 0): the 2 x 2 squares of the aligned 16-cell cube in turn.
    const Cells cells = {{18, 0, 0}, {17, 1, 0}, {16, 1, 0}, {17, 0, 0}, {16, 0, 0}};
    EXPECT_EQ(TiledModelBuilder::tileOrder(cells, {16, 0, 0, 20, 16, 1}),
              (Cells{{16, 0, 0}, {17, 0, 0}, {16, 1, 0}, {17, 1, 0}, {18, 0, 0}}));
    // A range across an alignment boundary takes the larger cube that holds it: (15, 0) and
    // (16, 0) sit in different 16-cell halves, (15, 1) right after (15, 0).
    EXPECT_EQ(
        TiledModelBuilder::tileOrder({{16, 0, 0}, {15, 1, 0}, {15, 0, 0}}, {15, 0, 0, 17, 2, 1}),
        (Cells{{15, 0, 0}, {15, 1, 0}, {16, 0, 0}}));
}

TEST(TiledModelBuild, AFailedBuildLeavesTheOldFilesAndNoWorkFiles) {
    ScratchDirectory dir;
    TerrainScene scene(dir.path(), 0.5, false);
    // Nothing of the model lies inside the chunk's region: every batch comes out empty.
    Region far;
    far.center = {100, 100, 100};
    far.size = {1, 1, 1};
    scene.chunk->frameBase()->setRegion(far);
    const std::string old = dir.write("tiled_model.tls", "the previous tiles");
    TiledModelBuilder b;
    b.settings.sourceData = DataSource::Model;
    b.settings.tileSize = 64;
    b.settings.pixelSize = 0.04;
    testing::LogCapture log;
    std::string error;
    try {
        (void)b.build(scene.frame, dir / "tiled_model.zip", ProgressCallback());
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Empty tiled model");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path().extension() != ".png") {
            names.push_back(e.path().filename().string());
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"tiled_model.tls"}));
    std::ifstream in(old);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the previous tiles");
    EXPECT_EQ(scene.frame->tiledModel(), nullptr);
    EXPECT_TRUE(b.blockPaths.empty());
}

}  // namespace tiled_model_build_test
}  // namespace orb
