// Every key of the align chunks, analyze photos, DEM and contour tasks taken from a map that came
// from outside (a root folder is set): a value of the wrong kind, a path leading out of the root
// in its place, or nothing at all.

#include <gtest/gtest.h>

#include <map>
#include <set>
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

// The keys a task reads are those its description names, older keys included; a map with any
// other key (a misspelling its loading would ignore, so that every node ran the task without it)
// is refused by name before a batch goes out, while the task's own keys, old ones among them,
// are taken.
TEST(TaskMaps, ATaskReadsItsOwnKeysAndABatchWithAnyOtherIsRefusedNamingIt) {
    for (const auto& [name, keys] : taskKeys()) {
        EXPECT_EQ(createTask(name)->paramKeys(), std::set<std::string>(keys.begin(), keys.end()))
            << name;
    }
    const std::set<std::string> matching = createTask("MatchPhotos")->paramKeys();
    EXPECT_EQ(matching.count("preselection"), 1u);
    EXPECT_EQ(matching.count("select_pairs"), 1u);  // the older key of "preselection"
    struct Case {
        std::string task;
        ParamMap params;
        std::string refusal;  // empty: taken
    };
    const auto unknown = [](const std::string& task, const std::string& key) {
        return "task '" + task + "': Invalid parameter \"" + key +
               "\": the task has no parameter of that name";
    };
    const Case cases[] = {
        {"BuildModel", {{"face_cuont", Variant(1)}}, unknown("BuildModel", "face_cuont")},
        {"BuildModel", {{"face_count", Variant(1)}}, ""},
        {"BuildModel",
         {{"face_count", Variant(1)}, {"Face_count", Variant(1)}},
         unknown("BuildModel", "Face_count")},
        {"MatchPhotos", {{"select_pairs", Variant(1)}}, ""},
        {"MatchPhotos", {{"select_pair", Variant(1)}}, unknown("MatchPhotos", "select_pair")},
        {"SaveProject", {{"path", Variant(std::string("p.orx"))}}, unknown("SaveProject", "path")},
        {"SaveProject", {}, ""},
        {"BuildNothing", {{"face_cuont", Variant(1)}}, "unknown task name 'BuildNothing'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(taskRefusal(c.task, c.params), c.refusal) << c.task;
    }
}

// A task whose "path" names nothing (blanks only; empty, or empty lines, where the task's own
// path is empty, as a map without the path keeps it) could never run: its batch is refused
// naming the task and the parameter, by the server that takes it and by the client before it
// sends it; a path that names something, blanks around it, is taken. Every task of this library
// that reads or writes a file is judged so.
TEST(TaskMaps, ATaskWhosePathNamesNothingIsRefusedNamingIt) {
    const auto missing = [](const std::string& task) {
        return "task '" + task + "': Invalid parameter \"path\": missing";
    };
    struct Case {
        const char* path;
        bool refused;
    };
    const Case blanks[] = {
        {" ", true}, {"\t \t", true}, {"a", false}, {" a", false}, {"s.py ", false}};
    std::size_t judged = 0;
    for (const std::string& name : creatableTaskNames()) {
        if (createTask(name)->paramKeys().count("path") == 0) {
            continue;
        }
        ++judged;
        for (const Case& c : blanks) {
            const std::string refusal = taskRefusal(name, {{"path", Variant(std::string(c.path))}});
            if (c.refused) {
                EXPECT_EQ(refusal, missing(name)) << name << " \"" << c.path << "\"";
            } else {
                EXPECT_EQ(refusal.find("missing"), std::string::npos)
                    << name << " \"" << c.path << "\": " << refusal;
            }
        }
    }
    EXPECT_GE(judged, 2u) << "Run Script and Undistort Photos name a path";
    // Run Script's own path is empty: a map that leaves it so is refused too.
    const Case script[] = {{"", true}, {"\n\n", true}, {"\ns.py", false}};
    for (const Case& c : script) {
        EXPECT_EQ(taskRefusal("RunScript", {{"path", Variant(std::string(c.path))}}),
                  c.refused ? missing("RunScript") : "")
            << c.path;
    }
    EXPECT_EQ(taskRefusal("RunScript", {}), missing("RunScript"));
}

}  // namespace task_maps_test
}  // namespace orb
