#include "tasks/tiled_model_task.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/task_registry.h"
#include "tasks/testing/aborting_progress.h"
#include "tiled/testing/terrain_scene.h"
#include "tiled/tiled_model.h"

namespace orb {
namespace tiled_model_task_test {

namespace fs = std::filesystem;
using testing::TerrainScene;

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The terrain scene (model and photos) with its frame archive named inside a scratch folder as
// after a save.
struct SavedTerrain {
    SavedTerrain() {
        fs::create_directories(dir / "0");
        scene.frame->setPath(dir / "0/frame.zip");
    }
    // The entries beside the frame's archive.
    std::set<std::string> entries() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir / "0")) {
            out.insert(entry.path().filename().string());
        }
        return out;
    }
    ScratchDirectory dir;
    TerrainScene scene{dir.path(), 0.25};
};

// Small settings: 64-pixel tiles at 0.08 units a pixel give two levels.
TaskBuildTiledModel smallBuild() {
    TaskBuildTiledModel task;
    task.loadParams({{"source_data", Variant(1)},
                     {"tile_size", Variant(64)},
                     {"pixel_size", Variant(0.08)},
                     {"face_size", Variant(20.0)}});
    return task;
}

// Counts the progress reports and abort checks of a run.
class CountingProgress : public ProgressCallback {
  public:
    void setProgress(double) const override { ++ticks; }
    void checkAborted() const override { ++ticks; }
    mutable int ticks = 0;
};

// What a frame's tiled model is, by content: the object, its archive's and tile files' bytes.
struct TiledState {
    explicit TiledState(const std::shared_ptr<Frame>& frame) : model(frame->tiledModel()) {
        if (model) {
            archive = fileBytes(model->archivePath());
            for (const auto& tile : model->tiles) {
                tiles.push_back(fileBytes(tile));
            }
        }
    }
    std::shared_ptr<TiledModel> model;
    std::string archive;
    std::vector<std::string> tiles;
};

void expectSameTiledModel(const TiledState& before, const std::shared_ptr<Frame>& frame,
                          const std::string& why) {
    const TiledState now(frame);
    EXPECT_EQ(now.model, before.model) << why;
    ASSERT_TRUE(now.model) << why;
    EXPECT_FALSE(before.archive.empty()) << why;
    EXPECT_EQ(now.archive, before.archive) << why;
    ASSERT_FALSE(before.tiles.empty()) << why;
    EXPECT_FALSE(before.tiles[0].empty()) << why;
    EXPECT_EQ(now.tiles, before.tiles) << why;
}

TEST(BuildTiledModelTask, ByNameWithItsIdentity) {
    const auto task = createTask("BuildTiledModel");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->type(), 10);
    EXPECT_EQ(task->scope(), FrameScope);
    EXPECT_EQ(task->name(), "BuildTiledModel");
    ParamMap none;
    task->saveParams(none);
    EXPECT_TRUE(none.empty());
}

TEST(BuildTiledModelTask, BuildsBesideTheFrameAndAFailedOrCancelledRunKeepsTheOldModel) {
    SavedTerrain t;
    testing::LogCapture quiet;
    TaskBuildTiledModel task = smallBuild();
    CountingProgress counted;
    task.applyToFrame(t.scene.frame, counted);
    ASSERT_TRUE(t.scene.frame->hasTiledModel());
    const std::shared_ptr<TiledModel> first = t.scene.frame->tiledModel();
    EXPECT_EQ(fs::path(first->archivePath()), fs::path(t.dir / "0/tiled_model/tiled_model.zip"));
    const std::set<std::string> entries = t.entries();
    EXPECT_EQ(entries, (std::set<std::string>{"tiled_model"}));
    // The archive reopens and names the tile file beside it.
    TiledModel back(first->archivePath());
    ASSERT_TRUE(back.load()) << back.loadError();
    ASSERT_EQ(back.tiles.size(), 1u);
    EXPECT_EQ(fs::path(back.tiles[0]), fs::path(t.dir / "0/tiled_model/tiled_model.tls"));
    EXPECT_EQ(back.meta->value(kTiledMetaTileSize), "64");
    ASSERT_GT(counted.ticks, 4);

    // Cancelled at the start, half way and at the very last report, and failing in the builder
    // (no dense cloud): the model, its files and the folder list stay as they were.
    const TiledState before(t.scene.frame);
    for (const int after : {0, counted.ticks / 2, counted.ticks - 1}) {
        EXPECT_THROW(task.applyToFrame(t.scene.frame, testing::AbortingProgress(after)), aborted)
            << after;
        expectSameTiledModel(before, t.scene.frame, "cancelled after " + std::to_string(after));
        EXPECT_EQ(t.entries(), entries) << after;
    }
    TaskBuildTiledModel fromCloud = smallBuild();
    fromCloud.sourceData = DataSource::DenseCloud;
    EXPECT_THROW(fromCloud.applyToFrame(t.scene.frame, ProgressCallback()), null_dense_cloud);
    expectSameTiledModel(before, t.scene.frame, "no dense cloud");
    EXPECT_EQ(t.entries(), entries);

    // A second build goes to a folder of its own and replaces the first, whose files stay.
    task.applyToFrame(t.scene.frame, ProgressCallback());
    EXPECT_NE(t.scene.frame->tiledModel(), first);
    EXPECT_EQ(fs::path(t.scene.frame->tiledModel()->archivePath()),
              fs::path(t.dir / "0/tiled_model.1/tiled_model.zip"));
    EXPECT_EQ(fileBytes(first->archivePath()), before.archive);
    EXPECT_EQ(fileBytes(first->tiles[0]), before.tiles[0]);
}

TEST(BuildTiledModelTask, AProjectNotSavedInFoldersIsRefusedBeforeAnythingIsMade) {
    SavedTerrain t;
    t.scene.frame->setPath("");
    testing::LogCapture log;
    TaskBuildTiledModel task = smallBuild();
    try {
        task.applyToFrame(t.scene.frame, ProgressCallback());
        ADD_FAILURE() << "built without a frame path";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Empty frame path");
    }
    EXPECT_NE(log.out().find("Please save project in ORX format before processing"),
              std::string::npos);
    EXPECT_TRUE(t.entries().empty());
    EXPECT_FALSE(t.scene.frame->hasTiledModel());
    EXPECT_THROW(task.applyToFrame(nullptr, ProgressCallback()), null_frame);
    // An archive in a folder that is not there: no output folder can be made beside it.
    t.scene.frame->setPath(t.dir / "missing/frame.zip");
    try {
        task.applyToFrame(t.scene.frame, ProgressCallback());
        ADD_FAILURE() << "built without an output folder";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Empty folder path");
    }
    EXPECT_FALSE(fs::exists(t.dir / "missing"));
    EXPECT_FALSE(t.scene.frame->hasTiledModel());
}

TEST(BuildTiledModelTask, ApplicableByTheCurrentFrameOnly) {
    TaskBuildTiledModel task;
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    auto chunk = Chunk::create();
    EXPECT_FALSE(task.isApplicableToChunk(chunk));  // no frame
    auto first = chunk->addFrame();
    auto second = chunk->addFrame();
    EXPECT_FALSE(task.isApplicableToChunk(chunk));
    // Only the other frame holds a model.
    second->setModel(std::make_shared<MeshModel>());
    chunk->setCurrentFrame(0);
    EXPECT_FALSE(task.isApplicableToChunk(chunk));
    chunk->setCurrentFrame(1);
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
    // A model alone is enough.
    chunk->setCurrentFrame(0);
    first->setModel(std::make_shared<MeshModel>());
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
}

TEST(BuildTiledModelTask, ParameterMaps) {
    const double nan = std::nan("");
    const std::vector<std::pair<ParamMap, std::string>> bad = {
        {{{"source_data", Variant("1")}}, "source_data"},
        {{{"source_data", Variant(2)}}, "source_data"},
        {{{"source_data", Variant(-1)}}, "source_data"},
        {{{"lod_type", Variant(2)}}, "lod_type"},
        {{{"lod_type", Variant(1.5)}}, "lod_type"},
        {{{"texture_format", Variant(6)}}, "texture_format"},
        {{{"texture_format", Variant(-1)}}, "texture_format"},
        {{{"pixel_size", Variant(-1e-9)}}, "pixel_size"},
        {{{"pixel_size", Variant(nan)}}, "pixel_size"},
        {{{"pixel_size", Variant("0.1")}}, "pixel_size"},
        {{{"face_size", Variant(0.0)}}, "face_size"},
        {{{"face_size", Variant(0.999e-3)}}, "face_size"},
        {{{"face_size", Variant(std::numeric_limits<double>::infinity())}}, "face_size"},
        {{{"tile_size", Variant(TaskBuildTiledModel::kMinTileSize - 1)}}, "tile_size"},
        {{{"tile_size", Variant(TaskBuildTiledModel::kMaxTileSize + 1)}}, "tile_size"},
        // A 64-bit value is never cut to 32 bits: 2^32 + 256 is not 256.
        {{{"tile_size", Variant(std::int64_t{4294967296} + 256)}}, "tile_size"},
        {{{"tile_size", Variant(std::vector<int>{256, 256})}}, "tile_size"},
        {{{"build_lod", Variant(2)}}, "build_lod"},
        {{{"network_distribute", Variant("yes")}}, "network_distribute"},
        {{{"classes", Variant(std::vector<int>{2, 256})}}, "classes"},
        {{{"classes", Variant(std::vector<double>{1.5})}}, "classes"},
        // A good key before a bad one is not taken either.
        {{{"lod_type", Variant(0)}, {"tile_size", Variant(0)}}, "tile_size"},
    };
    for (const auto& [map, key] : bad) {
        TaskBuildTiledModel task;
        task.classes = {6};
        try {
            task.loadParams(map);
            ADD_FAILURE() << "accepted a bad \"" << key << "\"";
        } catch (const task_parameter_error& e) {
            EXPECT_EQ(e.key(), key);
            EXPECT_NE(std::string(e.what()).find("\"" + key + "\""), std::string::npos);
        }
        ParamMap saved;
        task.saveParams(saved);
        EXPECT_EQ(saved.size(), 1u) << key;  // only the classes set above
        EXPECT_EQ(task.classes, (std::set<std::int32_t>{6})) << key;
    }
    // Just inside every range; keys the task does not have (a path) are ignored.
    TaskBuildTiledModel task;
    task.loadParams({{"source_data", Variant(1)},
                     {"lod_type", Variant(0)},
                     {"texture_format", Variant(5)},
                     {"pixel_size", Variant(0.0)},
                     {"face_size", Variant(1e-3)},
                     {"tile_size", Variant(TaskBuildTiledModel::kMaxTileSize)},
                     {"build_lod", Variant(0)},
                     {"network_distribute", Variant(1)},
                     {"classes", Variant(std::vector<int>{3, 1})},
                     {"path", Variant("../../elsewhere")}});
    EXPECT_EQ(task.sourceData, DataSource::Model);
    EXPECT_EQ(task.lodType, 0);
    EXPECT_EQ(task.textureFormat, 5);
    EXPECT_EQ(task.faceSize, 1e-3);
    EXPECT_EQ(task.tileSize, TaskBuildTiledModel::kMaxTileSize);
    EXPECT_FALSE(task.buildLod);
    EXPECT_TRUE(task.networkDistribute);
    ParamMap saved;
    task.saveParams(saved);
    EXPECT_EQ(saved.count("pixel_size"), 0u);  // still the default
    EXPECT_EQ(saved.count("path"), 0u);
    EXPECT_EQ(saved.at("classes").toIntVector(), (std::vector<int>{1, 3}));
    EXPECT_EQ(saved.at("build_lod").toInt(), 0);
    EXPECT_EQ(saved.at("tile_size").toInt(), TaskBuildTiledModel::kMaxTileSize);
    TaskBuildTiledModel again;
    again.loadParams(saved);
    EXPECT_EQ(again.faceSize, task.faceSize);
    EXPECT_EQ(again.classes, task.classes);
    task.loadParams({{"tile_size", Variant(TaskBuildTiledModel::kMinTileSize)}});
    EXPECT_EQ(task.tileSize, TaskBuildTiledModel::kMinTileSize);
    // Missing keys keep their values, but a map without "classes" empties the set.
    EXPECT_EQ(task.lodType, 0);
    EXPECT_TRUE(task.classes.empty());
    // Code's own values are checked before a run too, before the frame is looked at.
    TaskBuildTiledModel wrong;
    wrong.faceSize = 0;
    EXPECT_THROW(wrong.applyToFrame(nullptr, ProgressCallback()), task_parameter_error);
}

}  // namespace tiled_model_task_test
}  // namespace orb
