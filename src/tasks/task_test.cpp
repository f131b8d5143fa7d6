#include "tasks/task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "tasks/document_tasks.h"
#include "tasks/editing_tasks.h"
#include "tasks/elevation_tasks.h"
#include "tasks/orthomosaic_tasks.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/task_registry.h"

namespace orb {
namespace task_test {

// A frame task with one parameter of every kind, for the framework's own rules.
class ProbeTask : public TaskOf<ProbeTask> {
  public:
    static constexpr const char* kName = "BuildDem";  // any name of the table
    static constexpr int kScope = FrameScope;

    bool flag = true;
    std::int32_t level = 5;
    std::uint64_t faces = 200000;
    std::uint32_t camera = 4294967295u;
    float ratio = 0.5f;
    double scale = 20.0;
    KeySet cameras;
    std::set<std::int32_t> classes;
    std::vector<std::string> files;
    bool needsFiles = false;
    std::vector<std::pair<double, double>> slices;

    void visitParams(ParamVisitor& v) override {
        v.flag("flag", flag);
        v.integer("level", level, 1, 10);
        v.count("faces", faces);
        v.entityKey("camera", camera);
        v.real("ratio", ratio, 0, 1);
        v.real("scale", scale, 1, 100);
        v.keySet("cameras", cameras);
        v.classSet("classes", classes);
        v.paths("files", files, PathsJoin::Lines);
        if (needsFiles) {
            v.required("files");
        }
    }
    void applyToFrame(const std::shared_ptr<Frame>&, const ProgressCallback& progress) override {
        progress.setProgress(50);
    }
};

// Records what a walk reports.
class RecordingProgress : public ProgressCallback {
  public:
    mutable std::vector<std::string> calls;
    void setProgress(double p) const override { calls.push_back("p" + std::to_string(p)); }
    void setSubrange(double a, double b) const override {
        calls.push_back("s" + std::to_string(a) + "-" + std::to_string(b));
    }
};

TEST(TaskParams, DefaultsSaveNothingAndAnEmptyMapChangesNothing) {
    ProbeTask task;
    ParamMap map;
    task.saveParams(map);
    EXPECT_TRUE(map.empty());
    task.level = 7;
    task.loadParams(ParamMap());
    EXPECT_EQ(task.level, 7);
}

TEST(TaskParams, SavedParametersLoadBackAndOnlyChangesAreWritten) {
    ProbeTask task;
    task.flag = false;
    task.level = 10;
    task.faces = 5000000000ull;  // beyond 32 bits
    task.ratio = std::nanf("");
    task.cameras = {7, 3};
    task.classes = {2, 6};
    ParamMap map;
    task.saveParams(map);
    EXPECT_EQ(map.size(), 6u);  // "scale" and "camera" are at their defaults
    EXPECT_EQ(map.at("flag").type(), Variant::Int32);
    EXPECT_EQ(map.at("flag").toInt(), 0);
    EXPECT_EQ(map.at("faces").toULongLong(), 5000000000ull);
    EXPECT_EQ(map.at("cameras").toUIntVector(), (std::vector<unsigned>{3, 7}));
    ProbeTask back;
    back.ratio = 0.25f;
    map.erase("ratio");  // NaN is written but is no value to load
    back.loadParams(map);
    EXPECT_FALSE(back.flag);
    EXPECT_EQ(back.level, 10);
    EXPECT_EQ(back.faces, 5000000000ull);
    EXPECT_EQ(back.cameras, (KeySet{3, 7}));
    EXPECT_EQ(back.classes, (std::set<std::int32_t>{2, 6}));
    // A map without the key set empties it.
    back.loadParams(ParamMap{{"level", Variant(3)}});
    EXPECT_TRUE(back.cameras.empty());
}

// Each bad value is refused with its key named and the task left as it was; the value just
// inside each range is taken.
TEST(TaskParams, BadValuesNameTheKeyAndChangeNothing) {
    const double nan = std::nan("");
    const std::vector<std::pair<ParamMap, std::string>> bad = {
        {{{"level", Variant("7")}}, "level"},
        {{{"level", Variant(0)}}, "level"},
        {{{"level", Variant(11)}}, "level"},
        {{{"level", Variant(7.5)}}, "level"},
        {{{"level", Variant()}}, "level"},
        {{{"level", Variant(std::vector<int>{1, 2})}}, "level"},
        {{{"flag", Variant(2)}}, "flag"},
        {{{"flag", Variant(-1)}}, "flag"},
        {{{"flag", Variant(1.0f / 3)}}, "flag"},
        {{{"faces", Variant(-1)}}, "faces"},
        {{{"faces", Variant("many")}}, "faces"},
        {{{"camera", Variant(-1)}}, "camera"},
        {{{"camera", Variant(4294967296ll)}}, "camera"},
        {{{"ratio", Variant(nan)}}, "ratio"},
        {{{"ratio", Variant(1.0000001)}}, "ratio"},
        {{{"ratio", Variant(-0.0000001)}}, "ratio"},
        {{{"scale", Variant(0.999)}}, "scale"},
        {{{"scale", Variant(std::numeric_limits<double>::infinity())}}, "scale"},
        {{{"cameras", Variant(std::vector<int>{1, -2})}}, "cameras"},
        {{{"cameras", Variant(std::vector<double>{1, 2})}}, "cameras"},
        {{{"classes", Variant(std::vector<int>{256})}}, "classes"},
        {{{"files", Variant(3)}}, "files"},
        // A good key before the bad one is not taken either.
        {{{"flag", Variant(0)}, {"level", Variant(12)}}, "level"},
    };
    for (const auto& [map, key] : bad) {
        ProbeTask task;
        task.cameras = {9};
        try {
            task.loadParams(map);
            ADD_FAILURE() << "accepted a bad \"" << key << "\"";
        } catch (const task_parameter_error& e) {
            EXPECT_EQ(e.key(), key);
            EXPECT_NE(std::string(e.what()).find("\"" + key + "\""), std::string::npos) << e.what();
        }
        EXPECT_TRUE(task.flag) << key;
        EXPECT_EQ(task.level, 5) << key;
        EXPECT_EQ(task.faces, 200000u) << key;
        EXPECT_EQ(task.cameras, KeySet{9}) << key;
    }
    const ParamMap good = {{"level", Variant(10)},
                           {"flag", Variant(1)},
                           {"faces", Variant(0)},
                           {"camera", Variant(4294967295u)},
                           {"ratio", Variant(1.0)},
                           {"scale", Variant(1)},
                           {"classes", Variant(std::vector<int>{0, 255})}};
    ProbeTask task;
    task.loadParams(good);
    EXPECT_EQ(task.level, 10);
    EXPECT_EQ(task.faces, 0u);
    EXPECT_EQ(task.ratio, 1.0f);
    EXPECT_EQ(task.scale, 1.0);
    ProbeTask low;
    low.loadParams({{"level", Variant(1)}, {"level", Variant(1)}});
    EXPECT_EQ(low.level, 1);
}

// A float parameter over bounds no float holds: the float nearest 1e-6 lies below it, the float
// nearest 0.1 above it.
class FineTask : public TaskOf<FineTask> {
  public:
    static constexpr const char* kName = "BuildDem";  // any name of the table
    static constexpr int kScope = FrameScope;
    float share = 0.05f;
    void visitParams(ParamVisitor& v) override { v.real("share", share, 1e-6, 0.1); }
    void applyToFrame(const std::shared_ptr<Frame>&, const ProgressCallback&) override {}
};

// A float parameter takes the float nearest each bound, whether it comes as that float (a batch
// file, the job editor) or as the double a script passes, and keeps it through its saved map;
// the next float beyond each end is refused, named as that float.
TEST(TaskParams, AFloatTakesTheFloatNearestEachBoundAndNoneBeyond) {
    const float least = 1e-6f;
    const float most = 0.1f;
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Variant value;
        float taken;  // the value kept; NaN: refused
        const char* refusal;
    };
    const Case cases[] = {
        {Variant(least), least, ""},
        {Variant(1e-6), least, ""},
        {Variant(9.9999999e-07), least, ""},  // a double below 1e-6 that rounds to it
        {Variant(most), most, ""},
        {Variant(0.1), most, ""},
        {Variant(std::nextafter(least, 0.0f)), std::nanf(""),
         "Invalid parameter \"share\": 9.999999e-07 is outside 1e-06 to 0.1"},
        {Variant(std::nextafter(most, inf)), std::nanf(""),
         "Invalid parameter \"share\": 0.10000001 is outside 1e-06 to 0.1"},
        {Variant(1e39), std::nanf(""),
         "Invalid parameter \"share\": 1e+39 is outside 1e-06 to 0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString());
        FineTask task;
        if (std::isnan(c.taken)) {
            try {
                task.loadParams({{"share", c.value}});
                ADD_FAILURE() << "taken";
            } catch (const task_parameter_error& e) {
                EXPECT_EQ(std::string(e.what()), c.refusal);
            }
            EXPECT_EQ(task.share, 0.05f);
            continue;
        }
        ASSERT_NO_THROW(task.loadParams({{"share", c.value}}));
        EXPECT_EQ(task.share, c.taken);
        ParamMap saved;
        task.saveParams(saved);
        FineTask back;
        ASSERT_NO_THROW(back.loadParams(saved));
        EXPECT_EQ(back.share, c.taken);
    }
}

TEST(TaskParams, ARequiredKeyMustBePresent) {
    ProbeTask task;
    task.needsFiles = true;
    try {
        task.loadParams({{"level", Variant(3)}});
        FAIL() << "a missing required key was accepted";
    } catch (const task_parameter_error& e) {
        EXPECT_EQ(e.key(), "files");
    }
    EXPECT_EQ(task.level, 5);
}

TEST(TaskParams, ValuesSetByCodeAreCheckedBeforeTheRun) {
    ProbeTask task;
    task.level = 11;
    auto chunk = Chunk::create();
    chunk->addFrame();
    try {
        task.applyToChunk(chunk, ProgressCallback());
        FAIL();
    } catch (const task_parameter_error& e) {
        EXPECT_EQ(e.key(), "level");
    }
}

// Paths from outside are resolved against the root and refused outside it, whatever the route:
// "..", an absolute path elsewhere or a symbolic link out of the root. The root itself is not
// inside it (one rule with every other confinement); a name just below it is.
TEST(TaskParams, PathsStayInsideTheRoot) {
    namespace fs = std::filesystem;
    const fs::path base =
        fs::temp_directory_path() / ("orb_task_root_" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "root" / "photos");
    fs::create_directories(base / "outside");
    fs::create_symlink(base / "outside", base / "root" / "escape");
    const PathRoot root{(base / "root").string()};
    ProbeTask task;
    task.loadParams({{"files", Variant("photos/a.jpg\nb.jpg")}}, root);
    ASSERT_EQ(task.files.size(), 2u);
    EXPECT_EQ(task.files[0], (base / "root" / "photos" / "a.jpg").string());
    EXPECT_EQ(task.files[1], (base / "root" / "b.jpg").string());
    ParamMap saved;
    task.saveParams(saved, root);
    EXPECT_EQ(saved.at("files").toString(), "photos/a.jpg\nb.jpg");
    for (const std::string& outside :
         {std::string("../outside/a.jpg"), std::string("photos/../../outside/a.jpg"),
          (base / "outside" / "a.jpg").string(), std::string("escape/a.jpg"),
          std::string("/etc/passwd"), std::string("../root2/a.jpg"),
          // just outside: the root itself names no file in it
          std::string("."), std::string("photos/..")}) {
        ProbeTask t;
        t.files = {"kept"};
        try {
            t.loadParams({{"files", Variant("photos/a.jpg\n" + outside)}}, root);
            ADD_FAILURE() << outside << " was accepted";
        } catch (const task_parameter_error& e) {
            EXPECT_EQ(e.key(), "files");
        }
        EXPECT_EQ(t.files, std::vector<std::string>{"kept"}) << outside;
        // Nor can a path outside be saved for that root.
        t.files = {outside};
        ParamMap m;
        EXPECT_THROW(t.saveParams(m, root), task_parameter_error) << outside;
    }
    // Without a root the map is trusted and paths stay as given.
    ProbeTask trusted;
    trusted.loadParams({{"files", Variant("../x.jpg")}});
    EXPECT_EQ(trusted.files, std::vector<std::string>{"../x.jpg"});
    fs::remove_all(base);
}

// 64-bit counts keep every bit through a map; older maps' 32-bit values still load.
TEST(TaskParams, CountsKeepSixtyFourBits) {
    TaskBuildModel model;
    model.faceCountCustom = (1ull << 32) + 5;
    ParamMap map;
    model.saveParams(map);
    TaskBuildModel back;
    back.loadParams(map);
    EXPECT_EQ(back.faceCountCustom, (1ull << 32) + 5);
    back.loadParams({{"face_count_custom", Variant(2147483647)}});
    EXPECT_EQ(back.faceCountCustom, 2147483647u);
    EXPECT_THROW(back.loadParams({{"face_count_custom", Variant(-5)}}), task_parameter_error);
    EXPECT_EQ(back.faceCountCustom, 2147483647u);
    model.faceCountCustom = 2147483647u;  // the largest count written as a 32-bit integer
    ParamMap small;
    model.saveParams(small);
    EXPECT_EQ(small.at("face_count_custom").type(), Variant::Int32);
    model.faceCountCustom = 2147483648u;
    ParamMap large;
    model.saveParams(large);
    EXPECT_EQ(large.at("face_count_custom").toULongLong(), 2147483648u);
}

TEST(TaskParams, TheCameraMappingNeedsItsCamera) {
    TaskBuildUV task;
    try {
        task.loadParams({{"mapping_mode", Variant(4)}});
        FAIL();
    } catch (const task_parameter_error& e) {
        EXPECT_EQ(e.key(), "camera");
    }
    EXPECT_EQ(task.mappingMode, 1);
    task.loadParams({{"mapping_mode", Variant(4)}, {"camera", Variant(0u)}});
    EXPECT_EQ(task.mappingMode, 4);
    EXPECT_EQ(task.camera, 0u);
}

// The presets switch from fixed counts to shares of the points at 900000 dense points (450000 tie
// points).
TEST(BuildModelTask, FaceCountPresets) {
    const struct {
        std::int32_t source, preset;  // source: the task's code
        std::uint64_t points, faces;
    } cases[] = {
        {1, 1, 899999, 20000},   {1, 2, 899999, 60000},   {1, 3, 899999, 180000},
        {1, 1, 900000, 20000},   {1, 2, 900000, 60000},   {1, 3, 900000, 180000},
        {1, 2, 1800000, 120000}, {1, 3, 1800000, 360000}, {0, 2, 449999, 30000},
        {0, 2, 450000, 30000},   {0, 2, 900000, 60000},   {0, 1, 100, 10000},
        {0, 1, 4500000, 100000}, {0, 3, 4500000, 900000}, {1, 1, 0, 20000},
    };
    for (const auto& c : cases) {
        const ModelFaceCounts counts = modelFaceCountsFor(c.points, c.source != 0);
        const std::uint64_t faces = c.preset == 1   ? counts.low
                                    : c.preset == 2 ? counts.medium
                                                    : counts.high;
        EXPECT_EQ(faces, c.faces) << c.source << " " << c.preset << " " << c.points;
    }
}

TEST(TaskRegistry, NamesNumbersAndScopes) {
    const std::vector<std::string>& names = taskNames();
    ASSERT_EQ(names.size(), 55u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    const auto dense = createTask("BuildDenseCloud");
    ASSERT_TRUE(dense);
    EXPECT_EQ(dense->type(), 6);
    EXPECT_EQ(dense->scope(), FrameScope);
    EXPECT_EQ(dense->name(), "BuildDenseCloud");
    EXPECT_EQ(createTask("AlignCameras")->type(), 1);
    EXPECT_EQ(createTask("AlignCameras")->scope(), ChunkScope);
    EXPECT_EQ(createTask("BuildModel")->type(), 7);
    EXPECT_EQ(createTask("BuildTexture")->type(), 9);
    EXPECT_EQ(createTask("BuildUV")->type(), 11);
    for (const char* wrong : {"builddensecloud", "BuildDenseCloud ", "TaskBuildDenseCloud", ""}) {
        EXPECT_FALSE(createTask(wrong)) << wrong;
    }
    // A name of the table whose task is not built yet makes nothing.
    const std::vector<std::string> creatable = creatableTaskNames();
    ASSERT_LT(creatable.size(), names.size()) << "every task is built: drop this case";
    for (const std::string& name : names) {
        if (std::find(creatable.begin(), creatable.end(), name) == creatable.end()) {
            EXPECT_FALSE(createTask(name)) << name;
        }
    }
    for (const std::string& name : creatableTaskNames()) {
        const auto task = createTask(name);
        ASSERT_TRUE(task) << name;
        EXPECT_EQ(task->name(), name);
        EXPECT_EQ(names.at(static_cast<std::size_t>(task->type())), name);
        ParamMap map;
        task->saveParams(map);
        EXPECT_TRUE(map.empty()) << name;
    }
}

std::shared_ptr<AbstractTask> makeProbeTask() {
    return std::make_shared<ProbeTask>();
}

// Registration from above fills only a name of the table that has no maker; these refusals
// change nothing (a successful one is tested where the export tasks register theirs).
TEST(TaskRegistry, RegistrationRefusesUnknownBuiltAndNullMakers) {
    const std::vector<std::string> before = creatableTaskNames();
    EXPECT_FALSE(registerTaskMaker("NoSuchTask", &makeProbeTask));
    EXPECT_FALSE(registerTaskMaker("exportmodel", &makeProbeTask));
    EXPECT_FALSE(registerTaskMaker("BuildDem", &makeProbeTask));
    EXPECT_FALSE(registerTaskMaker("ImportShapes", nullptr));
    EXPECT_EQ(creatableTaskNames(), before);
    EXPECT_EQ(createTask("BuildDem")->name(), "BuildDem");
    EXPECT_FALSE(createTask("ImportShapes"));
}

// Each name of the table carries the titles network batches show it under; the two programs'
// differ where the monitor alone titles AddPhotos and writes "Import Dem".
TEST(TaskRegistry, TitlesOfNetworkBatches) {
    struct Case {
        const char* name;
        const char* main;  // null: none
        const char* monitor;
    };
    const Case cases[] = {
        {"AddPhotos", nullptr, "Add Photos"},
        {"AlignCameras", "Align Photos", "Align Photos"},
        {"ExportDepth", "Export Depth Map", "Export Depth Map"},
        {"ImportDem", "Import DEM", "Import Dem"},
        {"UpdateOrthomosaic", "Update Orthomosaic", "Update Orthomosaic"},
        {"alignCameras", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    const auto same = [](const char* a, const char* b) {
        return a == nullptr || b == nullptr ? a == b : std::string(a) == b;
    };
    for (const Case& c : cases) {
        const TaskTitles titles = taskTitles(c.name);
        EXPECT_TRUE(same(titles.main, c.main)) << c.name;
        EXPECT_TRUE(same(titles.monitor, c.monitor)) << c.name;
    }
    for (const std::string& name : taskNames()) {
        EXPECT_NE(taskTitles(name).monitor, nullptr) << name;
    }
}

TEST(TaskWalk, EachFrameTakesItsSliceOfTheProgress) {
    auto chunk = Chunk::create();
    for (int i = 0; i < 3; ++i) {
        chunk->addFrame();
    }
    ProbeTask task;
    RecordingProgress progress;
    task.applyToChunk(chunk, progress);
    ASSERT_EQ(progress.calls.size(), 9u);
    EXPECT_EQ(progress.calls[0], "s0.000000-33.333333");
    EXPECT_EQ(progress.calls[2], "p100.000000");
    EXPECT_EQ(progress.calls[6], "s66.666667-100.000000");
    // A chunk without frames, and keys that name no frame, make no progress call.
    RecordingProgress none;
    task.applyToChunk(Chunk::create(), none);
    task.applyToFrames(chunk, {999}, none);
    EXPECT_TRUE(none.calls.empty());
    EXPECT_FALSE(task.isApplicableToChunk(Chunk::create()));
    // A chunk task has no frame walk; a frame task no document run.
    TaskAlignCameras align;
    EXPECT_THROW(align.applyToFrames(chunk, {}, ProgressCallback()), std::runtime_error);
    EXPECT_THROW(task.applyToDocument(nullptr, ProgressCallback()), std::runtime_error);
}

// A chunk filled up step by step, from nothing to what every step below needs; each step adds
// one thing to the chunk of the one before.
struct ChunkStep {
    const char* adds;
    std::function<void(Chunk&)> add;
};
const ChunkStep kChunkSteps[] = {
    {"nothing", [](Chunk&) {}},
    {"a frame", [](Chunk& c) { c.addFrame(); }},
    {"a camera", [](Chunk& c) { c.addCamera(); }},
    {"a second camera", [](Chunk& c) { c.addCamera(); }},
    {"tie points",
     [](Chunk& c) { c.currentFrame()->setPointCloud(std::make_shared<PointCloud>()); }},
    {"an aligned camera",
     [](Chunk& c) { c.frameBase()->cameras().front()->setTransform(Matrix4x4::identity()); }},
    {"a dense cloud",
     [](Chunk& c) { c.currentFrame()->setDenseCloud(std::make_shared<DenseCloud>()); }},
    {"a reference",
     [](Chunk& c) {
         ChunkTransform t;
         t.setMatrix(Matrix4x4::identity());
         c.setTransform(t);
     }},
    {"a mesh", [](Chunk& c) { c.currentFrame()->setModel(std::make_shared<MeshModel>()); }},
    {"a DEM", [](Chunk& c) { c.currentFrame()->setElevation(std::make_shared<Elevation>()); }},
};

// A step refused on a chunk says what the chunk lacks, the first of the task's needs it does not
// meet, after each step above; and says nothing exactly where the task applies.
TEST(TaskApplicability, TheReasonNamesWhatTheChunkLacks) {
    struct Case {
        const char* task;
        std::function<std::unique_ptr<AbstractTask>()> make;
        // The reason after each of kChunkSteps, in order.
        std::vector<const char*> reasons;
    };
    const char* const cameras2 = "has fewer than two cameras";
    const char* const noTies = "has no tie points";
    const char* const unaligned = "has no aligned cameras";
    const char* const noDense = "has no dense cloud";
    const char* const unreferenced = "is not referenced";
    const char* const noMesh = "has no mesh";
    const Case cases[] = {
        {"MatchPhotos",
         [] { return std::make_unique<TaskMatchPhotos>(); },
         {cameras2, cameras2, cameras2, "", "", "", "", "", "", ""}},
        {"AlignCameras",
         [] { return std::make_unique<TaskAlignCameras>(); },
         {cameras2, cameras2, cameras2, "", "", "", "", "", "", ""}},
        {"AnalyzePhotos",
         [] { return std::make_unique<TaskAnalyzePhotos>(); },
         {"has no cameras", "has no cameras", "", "", "", "", "", "", "", ""}},
        {"BuildDenseCloud",
         [] { return std::make_unique<TaskBuildDenseCloud>(); },
         {noTies, noTies, noTies, noTies, unaligned, "", "", "", "", ""}},
        {"BuildModel",
         [] { return std::make_unique<TaskBuildModel>(); },
         {"has no frames", "has neither tie points nor a dense cloud",
          "has neither tie points nor a dense cloud", "has neither tie points nor a dense cloud",
          "", "", "", "", "", ""}},
        {"BuildTexture",
         [] { return std::make_unique<TaskBuildTexture>(); },
         {noMesh, noMesh, noMesh, noMesh, noMesh, noMesh, noMesh, noMesh, "", ""}},
        {"ClassifyGroundPoints",
         [] { return std::make_unique<TaskClassifyGroundPoints>(); },
         {noDense, noDense, noDense, noDense, noDense, noDense, unreferenced, "", "", ""}},
        {"CompactDenseCloud",
         [] { return std::make_unique<TaskCompactDenseCloud>(); },
         {noDense, noDense, noDense, noDense, noDense, noDense, "", "", "", ""}},
        {"BuildDem",
         [] { return std::make_unique<TaskBuildDem>(); },
         {"has no frames", "has no tie points, dense cloud or mesh",
          "has no tie points, dense cloud or mesh", "has no tie points, dense cloud or mesh",
          unreferenced, unreferenced, unreferenced, "", "", ""}},
        {"BuildOrthomosaic",
         [] { return std::make_unique<TaskBuildOrthomosaic>(); },
         {unaligned, unaligned, unaligned, unaligned, unaligned, "has neither a DEM nor a mesh",
          "has neither a DEM nor a mesh", "has neither a DEM nor a mesh", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        const std::unique_ptr<AbstractTask> task = c.make();
        EXPECT_EQ(task->name(), c.task);
        EXPECT_EQ(task->whyNotApplicable(nullptr), "");
        ASSERT_EQ(c.reasons.size(), std::size(kChunkSteps));
        const std::shared_ptr<Chunk> chunk = Chunk::create();
        for (std::size_t i = 0; i < std::size(kChunkSteps); ++i) {
            SCOPED_TRACE(std::string("with ") + kChunkSteps[i].adds);
            kChunkSteps[i].add(*chunk);
            EXPECT_EQ(task->whyNotApplicable(chunk), c.reasons[i]);
            EXPECT_EQ(task->isApplicableToChunk(chunk), std::string(c.reasons[i]).empty());
        }
    }
}

}  // namespace task_test
}  // namespace orb
