// The files an export names from its output's name (texture pages, UDIM pages, world files and
// GDAL's side files, tiles) are judged as the output's own name: a name longer than a file name
// can be is refused naming the field that makes the output's name, before any file is written,
// though the output's own name fits.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/testing/blend_scene.h"
#include "tasks/export/export_tasks.h"
#include "tasks/export/model_export_task.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/task_registry.h"

namespace orb {
namespace export_companion_names_test {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The export scene labelled "b" with a model textured on pages 0 and 1, the terrain DEM and
// the shared orthomosaic (96 x 32 pixels), its files in `dir`.
struct Scene {
    explicit Scene(const ScratchDirectory& dir)
        : terrain((fs::create_directories(dir / "dem"), dir / "dem")),
          chunk(export_test::sceneChunk()) {
        chunk->setLabel("b");
        const std::shared_ptr<Frame> frame = chunk->currentFrame();
        frame->setModel(mesh_format_test::texturedGrid(1, {0, 1}));
        frame->setElevation(terrain.dem);
        frame->setOrthomosaic(
            ortho_testing::builtUtmSceneMosaic(dir / "mosaic", ChannelLayout::kGray));
    }
    raster_export_test::TerrainDem terrain;
    std::shared_ptr<Chunk> chunk;
};

// Each export with companions longer than its output's name, at the threshold: with the field
// `extra` bytes narrower than a file name less the longest companion's suffix, every file is
// written; one byte wider, the output's own name still fits, its companion does not, and the
// export is refused naming the field (by its plan too where the plan names the companions),
// with nothing written.
TEST(ExportCompanionNames, ACompanionLongerThanAFileNameRefusesTheExportNamingTheField) {
    registerExportTasks();
    struct Case {
        const char* named;
        const char* task;
        ParamMap params;
        std::function<void(AbstractTask&)> set;  // what no parameter sets; null: nothing
        const char* extension;                   // of the output
        const char* longest;                     // the longest companion's suffix
        bool planned;  // the plan knows the companions (and refuses them too)
    };
    const Case cases[] = {
        {"a model's second texture page",
         "ExportModel",
         {{"format", Variant(1)}, {"texture_format", Variant(1)}},
         nullptr,
         ".obj",
         "1.jpg",
         true},
        {"a model's UDIM page",
         "ExportModel",
         {{"format", Variant(1)}, {"texture_format", Variant(3)}},
         [](AbstractTask& t) { dynamic_cast<TaskExportModel&>(t).udim = true; },
         ".obj",
         ".1001.png",
         true},
        {"the texture's second page", "ExportTexture", {}, nullptr, ".png", "1.png", true},
        {"an orthomosaic's GDAL side file",
         "ExportOrthomosaic",
         {{"format", Variant(0)}, {"raster_format", Variant(2)}, {"write_world", Variant(true)}},
         nullptr,
         ".jpg",
         ".jpg.aux.xml",
         true},
        {"an orthomosaic's tiles",
         "ExportOrthomosaic",
         {{"format", Variant(0)},
          {"raster_format", Variant(2)},
          {"write_tiles", Variant(true)},
          {"tile_width", Variant(64)},
          {"tile_height", Variant(64)}},
         nullptr,
         ".jpg",
         "-0-0.jpg",
         false},
        {"an XYZ elevation model's side file",
         "ExportDem",
         {{"format", Variant(0)}, {"raster_format", Variant(7)}},
         nullptr,
         ".xyz",
         ".xyz.aux.xml",
         true},
        {"a points tile",
         "ExportPoints",
         {{"format", Variant(0)}, {"dense_points", Variant(false)}, {"write_tiles", Variant(true)}},
         nullptr,
         ".ply",
         "-0-0.ply",
         false},
    };
    for (const Case& c : cases) {
        for (const bool outside : {false, true}) {
            SCOPED_TRACE(std::string(c.named) + (outside ? ", one byte too long" : ", fitting"));
            const ScratchDirectory dir;
            const Scene scene(dir);
            fs::create_directories(dir / "out");
            // The companion's name is the field's width and its suffix.
            const std::size_t width = 255 - std::string(c.longest).size() + (outside ? 1 : 0);
            const std::string field = "{chunklabel:_>" + std::to_string(width) + "}";
            const std::shared_ptr<AbstractTask> task = createTask(c.task);
            ASSERT_TRUE(task);
            ParamMap params = c.params;
            params["path"] = Variant(dir / ("out/" + field + c.extension));
            task->loadParams(params);
            if (c.set) {
                c.set(*task);
            }
            ASSERT_LE(width + std::string(c.extension).size(), 255u) << "the output itself fits";
            const std::string name = std::string(width - 1, '_') + "b" + c.longest;
            const std::string refusal = "Invalid parameter \"path\": the name \"" + name +
                                        "\" that the field \"" + field + "\" makes is 256 bytes, " +
                                        "longer than a file name can be (255 bytes)";
            std::string planned;
            try {
                (void)task->frameOutputs(scene.chunk->currentFrame());
            } catch (const std::exception& e) {
                planned = e.what();
            }
            EXPECT_EQ(planned, outside && c.planned ? refusal : "");
            std::string said;
            try {
                task->applyToChunk(scene.chunk, ProgressCallback());
            } catch (const std::exception& e) {
                said = e.what();
            }
            if (outside) {
                EXPECT_EQ(said, refusal);
                EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>()) << "written";
            } else {
                EXPECT_EQ(said, "");
                EXPECT_EQ(namesIn(dir / "out").count(name), 1u) << "the companion not written";
            }
        }
    }
}

}  // namespace export_companion_names_test
}  // namespace orb
