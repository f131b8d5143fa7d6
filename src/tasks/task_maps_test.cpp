// Every key of the align chunks, analyze photos, DEM and contour tasks taken from a map that came
// from outside (a root folder is set): a value of the wrong kind, a path leading out of the root
// in its place, or nothing at all.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/testing/test_scratch_directory.h"
#include "tasks/task_registry.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace task_maps_test {

using testing::expectRefused;
using testing::sameMaps;

// Each task's keys.
const std::map<std::string, std::vector<std::string>>& taskKeys() {
    static const std::map<std::string, std::vector<std::string>> keys = {
        {"AlignChunks",
         {"align_method", "fit_scale", "match_downscale", "match_blob_threshold", "match_ntrees",
          "match_neighbour_checks", "match_point_limit", "match_filter_mask", "match_select_pairs",
          "chunks", "reference"}},
        {"AnalyzePhotos", {"cameras"}},
        {"BuildContours", {"source_data", "min_value", "max_value", "interval", "simplify"}},
        {"BuildDem",
         {"projection", "region", "resolution", "source_data", "interpolation", "nodata_value",
          "north_up", "network_distribute", "classes"}},
    };
    return keys;
}

// What a task holds, as its saved map.
ParamMap savedOf(const AbstractTask& task) {
    ParamMap map;
    task.saveParams(map);
    return map;
}

TEST(TaskMaps, EveryKeyRefusesValuesOfTheWrongKindAndPathsOutsideTheRoot) {
    ScratchDirectory root;
    const PathRoot confined{root.path()};
    for (const auto& [name, keys] : taskKeys()) {
        const std::shared_ptr<AbstractTask> task = createTask(name);
        ASSERT_TRUE(task) << name;
        const ParamMap before = savedOf(*task);
        for (const std::string& key : keys) {
            for (const Variant& wrong : {Variant("../../outside/file.tif"), Variant("/etc/passwd"),
                                         Variant(std::vector<double>(5, 1.5)), Variant()}) {
                expectRefused(*task, {{key, wrong}}, key, "a value of the wrong kind", confined);
                EXPECT_TRUE(sameMaps(savedOf(*task), before)) << name << " " << key;
            }
        }
        // Missing keys keep their values: nothing is required.
        task->loadParams({}, confined);
        EXPECT_TRUE(sameMaps(savedOf(*task), before)) << name;
        EXPECT_NO_THROW(task->saveParams(*std::make_unique<ParamMap>(), confined)) << name;
    }
}

}  // namespace task_maps_test
}  // namespace orb
