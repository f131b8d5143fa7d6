/*
 * Checks the parameter handling and the applicability rules of the editing tasks, mostly by
 * running one shared table of cases through generic loops. A recording visitor asks a task for its
 * keys, kinds and ranges, and the loops turn that answer into values that must be refused or
 * taken, so the ranges are not repeated here. The later tests set up single tasks by hand for what
 * the table can't express, such as saving and loading back, an older key beside a newer one,
 * confined paths and fit masks. A row added to the table is picked up by the loops without further
 * code.
 */
#include "tasks/editing_tasks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"
#include "tasks/task_registry.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace editing_tasks_test {

using testing::expectRefused;
using testing::sameMaps;
using testing::snapshot;

// What a task says about one of its parameters.
struct KeyInfo {
    std::string key;
    // The kind picks the branch of checks in the range test. Several visitor methods can share one
    // kind: float and double parameters are both Real, key sets and class sets both KeySetKind.
    enum Kind {
        Flag,
        Integer,
        Count,
        EntityKey,
        Real,
        KeySetKind,
        Paths,
        Text,
        Alias,
        Box,
        Reals
    } kind;
    // Filled for Integer, Alias, Real and Count; the other kinds leave both at 0, which then says
    // nothing about a range. A double holds each 32-bit integer exactly, so casting an integer
    // bound back loses nothing.
    double min = 0;
    double max = 0;
};

// Lists a task's parameters in the order it visits them.
class ListingVisitor final : public ParamVisitor {
  public:
    std::vector<KeyInfo> keys;
    // Kept apart from keys because a task announces a required key in addition to visiting it:
    // "chunk" stands in both lists, and merging them would upset the order comparison.
    std::vector<std::string> requiredKeys;

    // Here and in the methods below the reference to the task's value is ignored, so this visitor
    // neither reads nor changes the values it is shown.
    void flag(const char* key, bool&) override { keys.push_back({key, KeyInfo::Flag}); }
    void integer(const char* key, std::int32_t&, std::int32_t min, std::int32_t max) override {
        keys.push_back({key, KeyInfo::Integer, double(min), double(max)});
    }
    void count(const char* key, std::uint64_t&, std::uint64_t max) override {
        keys.push_back({key, KeyInfo::Count, 0, double(max)});
    }
    void entityKey(const char* key, std::uint32_t&) override {
        keys.push_back({key, KeyInfo::EntityKey});
    }
    // Both overloads of real store the range as doubles, so one Real case can judge float and
    // double members alike.
    void real(const char* key, float&, double min, double max) override {
        keys.push_back({key, KeyInfo::Real, min, max});
    }
    void real(const char* key, double&, double min, double max) override {
        keys.push_back({key, KeyInfo::Real, min, max});
    }
    void keySet(const char* key, std::set<std::uint32_t>&) override {
        keys.push_back({key, KeyInfo::KeySetKind});
    }
    void classSet(const char* key, std::set<std::int32_t>&) override {
        keys.push_back({key, KeyInfo::KeySetKind});
    }
    void paths(const char* key, std::vector<std::string>&, PathsJoin) override {
        keys.push_back({key, KeyInfo::Paths});
    }
    // Records the name only; the kind comes from the separate call that visits the same key.
    void required(const char* key) override { requiredKeys.push_back(key); }
    void text(const char* key, std::string&, std::size_t) override {
        keys.push_back({key, KeyInfo::Text});
    }
    // An alias is listed like any other key, which is why "select_pairs" has to appear in the
    // MatchPhotos row of the table.
    void alias(const char* key, std::int32_t&, std::int32_t min, std::int32_t max) override {
        keys.push_back({key, KeyInfo::Alias, double(min), double(max)});
    }
    void box(const char* key, std::array<double, 4>&) override {
        keys.push_back({key, KeyInfo::Box});
    }
    void reals(const char* key, std::vector<double>&) override {
        keys.push_back({key, KeyInfo::Reals});
    }
    // The condition is dropped, so the key is listed whether or not it holds.
    void realsWhen(const char* key, std::vector<double>&, bool) override {
        keys.push_back({key, KeyInfo::Reals});
    }
};

// One row of expectations. The type number is also the index of the task's name in taskNames(), so
// type and name have to agree with that table as well as with the task.
struct TaskCase {
    // A factory instead of a ready task, so that each test starts from a fresh object with default
    // values and no test sees what another one loaded.
    std::function<std::unique_ptr<AbstractTask>()> make;
    std::string name;
    int type;
    int scope;
    std::vector<std::string> keys;  // in reading order
};

// The lambda returns a unique_ptr to T, and std::function converts it to a pointer to the base
// class, so makers of different tasks fit in one vector.
template <class T>
std::function<std::unique_ptr<AbstractTask>()> maker() {
    return [] { return std::make_unique<T>(); };
}

// The table is built on the first call and shared by reference afterwards. Keys are compared
// letter for letter and in order, so a row must repeat the task's own spelling, and an empty list
// says that the task visits no parameter at all.
const std::vector<TaskCase>& allTasks() {
    static const std::vector<TaskCase> cases = {
        {maker<TaskClassifyGroundPoints>(),
         "ClassifyGroundPoints",
         12,
         0,
         {"cls_from", "cls_to_low", "cls_to_ground", "cell_size", "max_angle", "max_distance"}},
        {maker<TaskCloseHoles>(), "CloseHoles", 13, 0, {"level"}},
        {maker<TaskCompactDenseCloud>(), "CompactDenseCloud", 14, 0, {}},
        {maker<TaskDecimateModel>(), "DecimateModel", 15, 0, {"target_face_count"}},
        {maker<TaskDetectMarkers>(),
         "DetectMarkers",
         16,
         1,
         {"target_type", "tolerance", "inverted", "extended", "noparity", "frames"}},
        {maker<TaskDuplicateChunk>(),
         "DuplicateChunk",
         17,
         2,
         {"copy_depth_maps", "copy_dense_cloud", "copy_model", "copy_elevation", "copy_orthomosaic",
          "copy_tiled_model", "chunk", "label", "frames"}},
        {maker<TaskInvertMasks>(), "InvertMasks", 38, 0, {"cameras"}},
        {maker<TaskLoadProject>(), "LoadProject", 39, 2, {}},
        {maker<TaskMatchPhotos>(),
         "MatchPhotos",
         40,
         0,
         {"downscale", "blob_threshold", "ntrees", "neighbour_checks", "keypoint_limit",
          "tiepoint_limit", "filter_mask", "preselection", "select_neighbors", "filter_matches",
          "known_orientation", "network_distribute", "select_pairs"}},
        {maker<TaskMergeChunks>(),
         "MergeChunks",
         41,
         2,
         {"merge_dense_clouds", "merge_models", "merge_markers", "chunks"}},
        {maker<TaskOptimizeCameras>(),
         "OptimizeCameras",
         42,
         1,
         {"fit_f", "fit_cx", "fit_cy", "fit_b1", "fit_b2", "fit_k1", "fit_k2", "fit_k3", "fit_k4",
          "fit_p1", "fit_p2", "fit_p3", "fit_p4", "fit_s1s2"}},
        {maker<TaskRefineMarkers>(), "RefineMarkers", 43, 0, {}},
        {maker<TaskRefinePoints>(),
         "RefinePoints",
         44,
         0,
         {"sfm_thresh_filter", "sfm_thresh_model", "sfm_thresh_angle", "sfm_match_level",
          "sfm_min_image", "point_limit", "filter_mask"}},
        {maker<TaskResetMasks>(), "ResetMasks", 45, 0, {"cameras"}},
        {maker<TaskResetOrthomosaic>(), "ResetOrthomosaic", 46, 0, {}},
        {maker<TaskRunScript>(), "RunScript", 47, 2, {"args", "path"}},
        {maker<TaskSaveProject>(), "SaveProject", 48, 2, {}},
        {maker<TaskSelectDensePoints>(),
         "SelectDensePoints",
         49,
         0,
         {"method", "softness", "tolerance", "color", "channels", "cameras"}},
        {maker<TaskSmoothModel>(), "SmoothModel", 50, 0, {"npasses", "cotangent_weghts"}},
        {maker<TaskTrackMarkers>(), "TrackMarkers", 51, 1, {"frame_start", "frame_end"}},
        {maker<TaskTriangulatePoints>(),
         "TriangulatePoints",
         52,
         1,
         {"filter_threshold", "model_threshold", "angle_threshold", "match_level", "min_image"}},
        {maker<TaskUndistortPhotos>(),
         "UndistortPhotos",
         53,
         0,
         {"fix_principal_point", "fix_pixel_aspect", "path", "cameras"}},
        {maker<TaskUpdateOrthomosaic>(), "UpdateOrthomosaic", 54, 0, {}},
    };
    return cases;
}

// Runs the task's own visitParams, so the list follows the code that loads and saves. When the
// caller passes a vector for the required keys, its old content is replaced, not extended.
std::vector<KeyInfo> listKeys(AbstractTask& task, std::vector<std::string>* required = nullptr) {
    ListingVisitor v;
    task.visitParams(v);
    if (required != nullptr) {
        *required = v.requiredKeys;
    }
    return v.keys;
}

// The keys a map must hold besides the one under test, so that only that key is judged.
ParamMap requiredFiller(AbstractTask& task) {
    std::vector<std::string> required;
    listKeys(task, &required);
    ParamMap map;
    for (const std::string& key : required) {
        // Only these two names have a filler value. A task that requires a key of another name
        // needs a branch here, or its other keys would be tested with a map that is refused for
        // the missing key. For DuplicateChunk the result is a map with chunk = 3.
        if (key == "chunk") {
            map[key] = Variant(3u);
        } else if (key == "path") {
            map[key] = Variant("script.py");
        }
    }
    return map;
}

// Turns an exception into a test failure that names the task and the key, and lets the loop go on
// to the next key. The task keeps what it loaded, so the checks that follow start from those
// values and not from the defaults.
void expectTaken(AbstractTask& task, const ParamMap& map, const std::string& key,
                 const std::string& what) {
    try {
        task.loadParams(map);
    } catch (const std::exception& e) {
        ADD_FAILURE() << task.name() << ": " << what << " for \"" << key
                      << "\" refused: " << e.what();
    }
}

TEST(EditingTasks, IdentityMatchesTheNameTable) {
    for (const TaskCase& c : allTasks()) {
        const std::unique_ptr<AbstractTask> task = c.make();
        EXPECT_EQ(task->name(), c.name);
        EXPECT_EQ(task->type(), c.type) << c.name;
        EXPECT_EQ(task->scope(), c.scope) << c.name;
        // Uses at(), so a type beyond the end of the name table throws and fails the test instead
        // of reading past it. Type 12, for example, must give "ClassifyGroundPoints".
        EXPECT_EQ(taskNames().at(static_cast<std::size_t>(c.type)), c.name);
    }
}

// The tasks whose work is built are created by name, as a node creates them; the others not yet.
TEST(EditingTasks, BuiltTasksAreCreatableByName) {
    // Written out apart from the table on purpose of the branch below: a row whose name is not in
    // this set is expected to get a null pointer from createTask.
    const std::set<std::string> built = {
        "ClassifyGroundPoints", "CloseHoles",        "CompactDenseCloud", "DecimateModel",
        "DetectMarkers",        "DuplicateChunk",    "InvertMasks",       "LoadProject",
        "MatchPhotos",          "MergeChunks",       "OptimizeCameras",   "RefineMarkers",
        "RefinePoints",         "ResetMasks",        "ResetOrthomosaic",  "RunScript",
        "SaveProject",          "SelectDensePoints", "SmoothModel",       "TrackMarkers",
        "TriangulatePoints",    "UndistortPhotos",   "UpdateOrthomosaic"};
    for (const TaskCase& c : allTasks()) {
        const auto task = createTask(c.name);
        if (built.count(c.name) != 0) {
            // An ASSERT, because the next lines dereference the pointer; an EXPECT would go on and
            // crash on null.
            ASSERT_NE(task, nullptr) << c.name;
            EXPECT_EQ(task->name(), c.name);
            EXPECT_EQ(task->type(), c.type);
        } else {
            EXPECT_EQ(task, nullptr) << c.name;
        }
    }
}

TEST(EditingTasks, ParametersAreVisitedUnderTheirKeysInReadingOrder) {
    for (const TaskCase& c : allTasks()) {
        const std::unique_ptr<AbstractTask> task = c.make();
        std::vector<std::string> keys;
        for (const KeyInfo& k : listKeys(*task)) {
            keys.push_back(k.key);
        }
        // Comparing whole vectors catches a missing key, an extra key and a changed order at once.
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}

TEST(EditingTasks, DefaultTasksSaveNothingAndTheirDefaultsPassTheirOwnChecks) {
    for (const TaskCase& c : allTasks()) {
        const std::unique_ptr<AbstractTask> task = c.make();
        // The foreign entry makes the size check work both ways: a size of 1 after saving means
        // that no default was written and that the entry already there was not dropped.
        ParamMap map{{"unrelated", Variant(5)}};
        task->saveParams(map);
        EXPECT_EQ(map.size(), 1u) << c.name;
        // Runs the checks over the untouched members, so a default outside its own declared range
        // fails here and not first in a user's run.
        EXPECT_NO_THROW(checkParams([&](ParamVisitor& v) { task->visitParams(v); })) << c.name;
    }
}

// For every key of every task: a value of the wrong type, a value just outside each end of its
// range, and a flag other than 0 or 1 are refused naming the key with nothing changed; the
// values at both ends are taken.
TEST(EditingTasks, EveryKeyRefusesWrongTypesAndValuesJustOutsideItsRange) {
    for (const TaskCase& c : allTasks()) {
        const std::unique_ptr<AbstractTask> task = c.make();
        const ParamMap filler = requiredFiller(*task);
        // The list is a copy made before the first load, so the loads inside the loop can't change
        // which keys are tested.
        for (const KeyInfo& k : listKeys(*task)) {
            // Starts from the required keys and then overwrites the one under test. For "chunk"
            // itself the filler value 3 is replaced, so the tested value is the one that gets
            // judged.
            auto with = [&](const Variant& value) {
                ParamMap map = filler;
                map[k.key] = value;
                return map;
            };
            switch (k.kind) {
                case KeyInfo::Text:
                    expectRefused(*task, with(Variant(5)), k.key, "an integer for a text");
                    // The explicit length of 3 keeps the NUL inside the string; built from the
                    // bare literal, the text would end after "a" and be accepted as an ordinary
                    // one.
                    expectRefused(*task, with(Variant(std::string("a\0b", 3))), k.key, "a NUL");
                    expectTaken(*task, with(Variant("words")), k.key, "a text");
                    break;
                case KeyInfo::Paths:
                    expectRefused(*task, with(Variant(5)), k.key, "an integer for a path");
                    // The line break makes this text two paths, and the path parameters in the
                    // table are each expected to accept no more than one.
                    expectRefused(*task, with(Variant("a.py\nb.py")), k.key, "two paths");
                    break;
                case KeyInfo::KeySetKind:
                    expectRefused(*task, with(Variant("1,2")), k.key, "a text for keys");
                    // One bad element refuses the whole list, although the 1 before it would be a
                    // good key.
                    expectRefused(*task, with(Variant(std::vector<int>{1, -2})), k.key,
                                  "a negative key");
                    expectTaken(*task, with(Variant(std::vector<unsigned>{1, 4})), k.key, "keys");
                    break;
                case KeyInfo::Flag:
                    expectRefused(*task, with(Variant("yes")), k.key, "a text for a flag");
                    expectRefused(*task, with(Variant(2)), k.key, "a flag of 2");
                    expectTaken(*task, with(Variant(1)), k.key, "a flag of 1");
                    expectTaken(*task, with(Variant(0)), k.key, "a flag of 0");
                    break;
                case KeyInfo::EntityKey:
                    // Digits in a text are not converted: "3" is refused even though the number 3
                    // would be a good key.
                    expectRefused(*task, with(Variant("3")), k.key, "a text for a key");
                    expectRefused(*task, with(Variant(-1)), k.key, "a negative key");
                    expectTaken(*task, with(Variant(7u)), k.key, "a key");
                    break;
                case KeyInfo::Count:
                    expectRefused(*task, with(Variant(2.5)), k.key, "a fraction for a count");
                    expectRefused(*task, with(Variant(-1)), k.key, "a negative count");
                    expectTaken(*task, with(Variant(0)), k.key, "a count of 0");
                    break;
                case KeyInfo::Integer:
                // An older name is held to the same rules as the key it stands for. It is tested
                // alone, without the newer key in the map.
                case KeyInfo::Alias: {
                    expectRefused(*task, with(Variant("7")), k.key, "a text for an integer");
                    expectRefused(*task, with(Variant(1.5)), k.key, "a fraction");
                    // Widened to 64 bits so that lo - 1 and hi + 1 can't overflow. For a range of
                    // 0 to 3 the values tried are -1 and 4 as refused, 0 and 3 as taken.
                    const long long lo = static_cast<long long>(k.min);
                    const long long hi = static_cast<long long>(k.max);
                    // A bound that already is the 32-bit limit is not stepped over, so the values
                    // tried outside a range still fit in 32 bits.
                    if (lo > std::numeric_limits<std::int32_t>::min()) {
                        expectRefused(*task, with(Variant(lo - 1)), k.key, "below the range");
                    }
                    if (hi < std::numeric_limits<std::int32_t>::max()) {
                        expectRefused(*task, with(Variant(hi + 1)), k.key, "above the range");
                    }
                    expectTaken(*task, with(Variant(static_cast<int>(lo))), k.key, "the minimum");
                    expectTaken(*task, with(Variant(static_cast<int>(hi))), k.key, "the maximum");
                    break;
                }
                case KeyInfo::Real: {
                    expectRefused(*task, with(Variant("1")), k.key, "a text for a number");
                    // NaN needs a check of its own, since it compares false with both bounds and a
                    // plain test for below or above would let it pass.
                    expectRefused(*task, with(Variant(std::nan(""))), k.key, "NaN");
                    // The step is a thousandth of the bound but at least 1e-6. A bound of 0 gives
                    // -0.000001, and an upper bound of 1000 gives 1001. A step relative to the
                    // bound stays well above float rounding, so the value does not fall back onto
                    // a large bound when narrowed.
                    const double below = k.min - std::max(1e-6, std::fabs(k.min) * 1e-3);
                    const double above = k.max + std::max(1e-6, std::fabs(k.max) * 1e-3);
                    expectRefused(*task, with(Variant(below)), k.key, "below the range");
                    expectRefused(*task, with(Variant(above)), k.key, "above the range");
                    expectTaken(*task, with(Variant(k.min)), k.key, "the minimum");
                    expectTaken(*task, with(Variant(k.max)), k.key, "the maximum");
                    break;
                }
                case KeyInfo::Box:
                case KeyInfo::Reals:
                    break;  // checked by the tests of the tasks that have them
            }
        }
    }
}

// The range test fills in the required keys, so their absence is tested here. Each map holds one
// good key, which shows that the refusal names the key that is absent and not one that is present.
TEST(EditingTasks, RequiredKeysAreNamedWhenMissing) {
    TaskDuplicateChunk duplicate;
    expectRefused(duplicate, ParamMap{{"label", Variant("x")}}, "chunk", "no chunk");
    TaskRunScript script;
    expectRefused(script, ParamMap{{"args", Variant("a b")}}, "path", "no path");
}

TEST(EditingTasks, NonDefaultValuesSaveAndLoadBack) {
    TaskMatchPhotos match;
    match.downscale = 4;
    match.blobThreshold = 0.5f;
    match.preselection = 2;
    match.filterMatches = false;
    ParamMap map;
    match.saveParams(map);
    // Four members differ from their defaults, so four entries are written; a member set to its
    // default value would not be counted.
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map.count("select_pairs"), 0u);  // the older name is only read
    // Flags are stored as 32-bit integers, not as a type of their own.
    EXPECT_EQ(map.at("filter_matches").type(), Variant::Int32);
    TaskMatchPhotos back;
    back.loadParams(map);
    EXPECT_EQ(back.downscale, 4);
    // 0.5 has an exact binary form, so comparing for equality is sound here; a value such as 0.1
    // could differ after passing between float and double.
    EXPECT_EQ(back.blobThreshold, 0.5f);
    EXPECT_EQ(back.preselection, 2);
    EXPECT_FALSE(back.filterMatches);

    TaskDuplicateChunk duplicate;
    duplicate.chunk = 2;
    duplicate.label = "Night";
    duplicate.frames = {4, 1};
    duplicate.copyModel = false;
    ParamMap d;
    duplicate.saveParams(d);
    TaskDuplicateChunk dback;
    dback.loadParams(d);
    EXPECT_EQ(dback.chunk, 2u);
    EXPECT_EQ(dback.label, "Night");
    // A set has no order of insertion, so {4, 1} comes back equal to {1, 4}.
    EXPECT_EQ(dback.frames, (KeySet{1, 4}));
    EXPECT_FALSE(dback.copyModel);
    // This member was left at its default, so it was not saved, and the fresh task must still have
    // it switched on after loading.
    EXPECT_TRUE(dback.copyDenseCloud);
}

TEST(EditingTasks, TheOlderModeKeyWinsOverTheNewOne) {
    TaskMatchPhotos match;
    // Both keys write to the same member. The older one is visited last, as the table shows, and
    // its 3 replaces the 1.
    match.loadParams(ParamMap{{"preselection", Variant(1)}, {"select_pairs", Variant(3)}});
    EXPECT_EQ(match.preselection, 3);
    // Loading again without the older key must give 2, so the 3 from the load before does not
    // linger.
    match.loadParams(ParamMap{{"preselection", Variant(2)}});
    EXPECT_EQ(match.preselection, 2);
    // A bad older key refuses the whole map.
    expectRefused(match, ParamMap{{"preselection", Variant(1)}, {"select_pairs", Variant(4)}},
                  "select_pairs", "mode 4");
}

TEST(EditingTasks, LongTextsAreRefused) {
    TaskRunScript script;
    // The limit is counted in bytes and is itself allowed: a text of exactly this length is taken
    // and one byte more is refused. The path is in both maps because the task requires it.
    const std::string inside(TaskRunScript::kMaxArgumentBytes, 'a');
    expectTaken(script, ParamMap{{"path", Variant("s.py")}, {"args", Variant(inside)}}, "args",
                "the longest argument text");
    expectRefused(script, ParamMap{{"path", Variant("s.py")}, {"args", Variant(inside + "a")}},
                  "args", "an argument text one byte too long");
}

TEST(EditingTasks, PathsOutsideAConfinedRootAreRefused) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / "orb_editing_tasks_root";
    // Accepts folders that are already there, so a run that stopped before the removal at the end
    // does not disturb the next one. The script file itself is never created.
    fs::create_directories(root / "scripts");
    const PathRoot confined{root.string()};
    TaskRunScript script;
    script.loadParams(ParamMap{{"path", Variant("scripts/post.py")}}, confined);
    // weakly_canonical works for a file that does not exist and resolves links in the part that
    // does, which matters where the temporary folder is itself a link. Comparing as paths also
    // ignores differences in separators.
    EXPECT_EQ(fs::path(script.path), fs::weakly_canonical(root / "scripts/post.py"));
    // Saved relative to the root, it loads back to the same file.
    ParamMap saved;
    script.saveParams(saved, confined);
    EXPECT_EQ(saved.at("path").toString(), "scripts/post.py");
    // Three ways out of the root: climbing directly, an absolute path, and climbing from inside a
    // subfolder. The last one, scripts/../../post.py, comes down to ../post.py and shows that the
    // leading folder alone does not decide.
    for (const char* outside : {"../post.py", "/etc/passwd", "scripts/../../post.py"}) {
        expectRefused(script, ParamMap{{"path", Variant(outside)}}, "path", outside, confined);
    }
    TaskUndistortPhotos undistort;
    EXPECT_THROW(undistort.loadParams(ParamMap{{"path", Variant("/tmp/{filename}.tif")}}, confined),
                 task_parameter_error);
    // The refused load must leave the default template in place.
    EXPECT_EQ(undistort.path, "{filename}.{fileext}");
    fs::remove_all(root);
}

TEST(EditingTasks, MapsWithoutAKeySetEmptyIt) {
    TaskMergeChunks merge;
    merge.chunks = {1, 2};
    // The map does not mention "chunks". A missing key set means an empty one, so the keys 1 and 2
    // set before are cleared instead of kept.
    merge.loadParams(ParamMap{{"merge_models", Variant(1)}});
    EXPECT_TRUE(merge.chunks.empty());
    EXPECT_TRUE(merge.mergeModels);
    TaskUndistortPhotos undistort;
    undistort.path = "out/{filename}.tif";
    undistort.loadParams(ParamMap{});
    EXPECT_EQ(undistort.path, "out/{filename}.tif");  // a missing path keeps the template
}

TEST(EditingTasks, OptimizeCamerasFitMaskFollowsTheFlags) {
    TaskOptimizeCameras task;
    // 0x6e7 has bits 0, 1, 2, 5, 6, 7, 9 and 10 set, one for each of the eight names in the next
    // check, in the same order.
    EXPECT_EQ(task.fitMask(), 0x6e7u);
    EXPECT_EQ(task.fitFlagNames(), "f cx cy k1 k2 k3 p1 p2");
    task.fitS1S2 = true;
    task.fitF = false;
    task.fitP4 = true;
    // Clearing f takes away bit 0, p4 adds bit 12, and the single s1s2 flag adds two bits, 13 and
    // 14, which gives 0x76e6. The text below has no name for s1s2 though its bits are set.
    EXPECT_EQ(task.fitMask(), (0x6e7u & ~1u) | 0x1000u | 0x6000u);
    EXPECT_EQ(task.fitFlagNames(), "cx cy k1 k2 k3 p1 p2 p4");
}

// Applicability: empty pointers never apply; the counts each test looks at decide.
TEST(EditingTasks, ApplicabilityFollowsTheCounts) {
    for (const TaskCase& c : allTasks()) {
        const std::unique_ptr<AbstractTask> task = c.make();
        EXPECT_FALSE(task->isApplicableToChunk(nullptr)) << c.name;
        EXPECT_FALSE(task->isApplicableToFrame(nullptr)) << c.name;
        // These three tasks work on the document as a whole, and their answer to a null document
        // is not pinned down here.
        if (c.name != "LoadProject" && c.name != "SaveProject" && c.name != "RunScript") {
            EXPECT_FALSE(task->isApplicableToDocument(nullptr)) << c.name;
        }
    }
    // One chunk grows step by step from here on, so the order of the lines matters: each check
    // holds only for what has been added up to that point.
    const auto chunk = Chunk::create();
    EXPECT_FALSE(TaskInvertMasks().isApplicableToChunk(chunk));  // no frame, no camera
    EXPECT_FALSE(TaskMatchPhotos().isApplicableToChunk(chunk));
    chunk->addFrame();
    EXPECT_FALSE(TaskResetMasks().isApplicableToChunk(chunk));  // a frame, no camera
    chunk->addCamera();
    EXPECT_TRUE(TaskResetMasks().isApplicableToChunk(chunk));
    EXPECT_TRUE(TaskDetectMarkers().isApplicableToChunk(chunk));
    EXPECT_FALSE(TaskMatchPhotos().isApplicableToChunk(chunk));  // one camera is not a pair
    EXPECT_FALSE(TaskMatchPhotos().isApplicableToFrame(chunk->frameAt(0)));
    chunk->addCamera();
    EXPECT_TRUE(TaskMatchPhotos().isApplicableToChunk(chunk));
    EXPECT_TRUE(TaskMatchPhotos().isApplicableToFrame(chunk->frameAt(0)));
    EXPECT_FALSE(TaskOptimizeCameras().isApplicableToChunk(chunk));  // no tie points
    EXPECT_FALSE(TaskCloseHoles().isApplicableToChunk(chunk));       // no model
    EXPECT_FALSE(TaskTrackMarkers().isApplicableToChunk(chunk));     // one frame, no marker
    chunk->addFrame();
    chunk->addMarker();
    // The second frame and the marker were added together, so this shows that both suffice, not
    // which of them was lacking.
    EXPECT_TRUE(TaskTrackMarkers().isApplicableToChunk(chunk));
    EXPECT_FALSE(TaskClassifyGroundPoints().isApplicableToChunk(chunk));

    // The same growth for a document: loading applies with no chunk at all, duplicating needs one
    // and merging needs two.
    const auto document = std::make_shared<Workspace>();
    EXPECT_TRUE(TaskLoadProject().isApplicableToDocument(document));
    EXPECT_FALSE(TaskDuplicateChunk().isApplicableToDocument(document));
    document->addChunk();
    EXPECT_TRUE(TaskDuplicateChunk().isApplicableToDocument(document));
    EXPECT_FALSE(TaskMergeChunks().isApplicableToDocument(document));  // one chunk
    document->addChunk();
    EXPECT_TRUE(TaskMergeChunks().isApplicableToDocument(document));
}

}  // namespace editing_tasks_test
}  // namespace orb
