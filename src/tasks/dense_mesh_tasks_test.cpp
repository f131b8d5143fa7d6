// The dense cloud and model editing tasks on small synthetic clouds and meshes: what each one
// changes, that a failed or cancelled run changes nothing (compared by content), and undo where
// the edit keeps it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_selection.h"
#include "dense/storage/dense_points.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/region.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/editing_tasks.h"
#include "tasks/task_params.h"
#include "tasks/testing/aborting_progress.h"

namespace orb {
namespace dense_mesh_tasks_test {

const ProgressCallback kQuiet;

// The message of what `f` throws ("" when it returns).
template <class F>
std::string thrown(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A cloud of one tile holding `block` as an in-memory octree quantised at 1 cm.
std::shared_ptr<DenseCloud> cloudOf(const std::vector<DensePoints::InputPoint>& block) {
    Box3 box{1e30, 1e30, 1e30, -1e30, -1e30, -1e30};
    for (const auto& p : block) {
        for (int a = 0; a < 3; ++a) {
            box[a] = std::min<double>(box[a], p.position[a] - 0.5);
            box[a + 3] = std::max<double>(box[a + 3], p.position[a] + 0.5);
        }
    }
    auto tree = std::make_shared<DensePoints>();
    tree->init(box, 0.01);
    tree->build(block, true);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = tree;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    cloud->updateStatistics(ProgressCallback());
    return cloud;
}

// Every stored point record of the cloud's in-memory tiles, as bytes.
std::vector<std::uint8_t> cloudBytes(const std::shared_ptr<DenseCloud>& cloud) {
    std::vector<std::uint8_t> out;
    for (const auto& tile : cloud->tiles()) {
        for (const auto& p : tile->points->points) {
            const auto* b = reinterpret_cast<const std::uint8_t*>(&p);
            out.insert(out.end(), b, b + sizeof p);
        }
    }
    return out;
}

// A frame of a new chunk holding `cloud`.
struct CloudFrame {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
};

// A 20 x 20 grid of points one unit apart in the plane z = 0, coloured red where x < 10 and grey
// elsewhere; every seventh point removed when `withRemoved`.
std::shared_ptr<DenseCloud> colourGrid(bool withRemoved) {
    std::vector<DensePoints::InputPoint> block;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            DensePoints::InputPoint p;
            p.position[0] = float(x);
            p.position[1] = float(y);
            p.position[2] = 0;
            p.normal[2] = 1;
            const bool red = x < 10;
            p.colour[0] = red ? 250 : 128;
            p.colour[1] = red ? 5 : 128;
            p.colour[2] = red ? 5 : 128;
            p.classByte = 1;
            if (withRemoved && block.size() % 7 == 0) {
                p.classByte |= DenseTree::kRemovedBit;
            }
            block.push_back(p);
        }
    }
    return cloudOf(block);
}

// Runs `apply` with a progress that cancels after k reports, k = 0, 1, ... until a run passes;
// every cancelled run must leave `same()` true. Returns the number of cancelled runs.
template <class Apply, class Same>
int cancelAtEachStage(Apply apply, Same same) {
    for (int k = 0; k < 100000; ++k) {
        try {
            apply(testing::AbortingProgress(k));
            return k;
        } catch (const aborted&) {
            EXPECT_TRUE(same()) << "cancelled after " << k << " reports";
        }
    }
    ADD_FAILURE() << "never finished";
    return -1;
}

// --- Select dense points ---

TEST(SelectDensePointsTask, ColourSelectionReplacesTheSelectionOnlyWhenComplete) {
    CloudFrame f;
    f.frame->setDenseCloud(colourGrid(false));
    const auto cloud = f.frame->denseCloud();
    const auto earlier = std::make_shared<DenseCloudSelection>();
    earlier->tree = {0};
    cloud->setSelection(earlier);

    TaskSelectDensePoints task;
    task.method = 1;
    task.color = 250 | (5 << 8) | (5 << 16);
    task.tolerance = 10;
    // Cancelled at each stage: the earlier selection stays.
    const int stages =
        cancelAtEachStage([&](const ProgressCallback& p) { task.applyToFrame(f.frame, p); },
                          [&] { return cloud->selection() == earlier; });
    EXPECT_GT(stages, 0);
    const auto red = cloud->selection();
    ASSERT_NE(red, nullptr);
    EXPECT_NE(red, earlier);
    EXPECT_FALSE(red->tree.empty());

    // A colour just outside the tolerance matches nothing: refused, the selection kept.
    task.color = 250 | (16 << 8) | (5 << 16);
    EXPECT_EQ(thrown([&] { task.applyToFrame(f.frame, kQuiet); }), "Can't append selection");
    EXPECT_EQ(cloud->selection(), red);
    // Just inside: selected again.
    task.color = 250 | (15 << 8) | (5 << 16);
    task.applyToFrame(f.frame, kQuiet);
    EXPECT_EQ(cloud->selection()->tree, red->tree);

    // No channel compared: every point, which is the single whole-tree byte.
    task.channels = 0;
    task.applyToFrame(f.frame, kQuiet);
    EXPECT_EQ(cloud->selection()->tree, std::vector<std::uint8_t>{0});
    // The points themselves are never touched.
    EXPECT_EQ(cloudBytes(cloud), cloudBytes(colourGrid(false)));
}

TEST(SelectDensePointsTask, MissingInputsAndBadParametersChangeNothing) {
    TaskSelectDensePoints task;
    EXPECT_EQ(thrown([&] { task.applyToFrame(nullptr, kQuiet); }), "Null frame");
    CloudFrame empty;
    EXPECT_EQ(thrown([&] { task.applyToFrame(empty.frame, kQuiet); }), "Null dense cloud");

    // Masks without cameras flag nothing.
    CloudFrame f;
    f.frame->setDenseCloud(colourGrid(false));
    EXPECT_EQ(thrown([&] { task.applyToFrame(f.frame, kQuiet); }), "Can't append selection");
    EXPECT_EQ(f.frame->denseCloud()->selection(), nullptr);

    // A map with a wrong type or a value out of range names the key and keeps every parameter.
    struct Case {
        const char* key;
        Variant value;
    };
    const Case cases[] = {{"method", Variant(std::int32_t(2))},
                          {"method", Variant(std::string("colour"))},
                          {"tolerance", Variant(std::int32_t(256))},
                          {"softness", Variant(-1.0)}};
    for (const Case& c : cases) {
        TaskSelectDensePoints t;
        t.method = 1;
        ParamMap map;
        map[c.key] = c.value;
        const std::string message = thrown([&] { t.loadParams(map); });
        EXPECT_NE(message.find(c.key), std::string::npos) << c.key << ": " << message;
        EXPECT_EQ(t.method, 1) << c.key;
    }
}

// --- Compact dense cloud ---

TEST(CompactDenseCloudTask, KeepsTheValidPointsAndInstallsOnlyWhenComplete) {
    CloudFrame f;
    const auto old = colourGrid(true);
    f.frame->setDenseCloud(old);
    old->setSelection(std::make_shared<DenseCloudSelection>());
    const std::vector<std::uint8_t> before = cloudBytes(old);
    const std::uint64_t valid = old->pointCount();
    ASSERT_LT(valid, old->totalCount());

    TaskCompactDenseCloud task;
    const int stages = cancelAtEachStage(
        [&](const ProgressCallback& p) { task.applyToFrame(f.frame, p); },
        [&] { return f.frame->denseCloud() == old && cloudBytes(old) == before; });
    EXPECT_GT(stages, 1);
    const auto compacted = f.frame->denseCloud();
    ASSERT_NE(compacted, old);
    EXPECT_EQ(compacted->pointCount(), valid);
    EXPECT_EQ(compacted->totalCount(), valid);
    EXPECT_EQ(compacted->selection(), nullptr);
    // The old cloud is only read.
    EXPECT_EQ(cloudBytes(old), before);
}

TEST(CompactDenseCloudTask, ASavedFrameGetsANewFolderBesideItsArchive) {
    ScratchDirectory scratch;
    const std::string folder = scratch.path();
    std::filesystem::create_directory(folder + "/dense_cloud");
    CloudFrame f;
    f.frame->setDenseCloud(colourGrid(true));
    f.frame->setPath(folder + "/frame.zip");
    TaskCompactDenseCloud task;
    task.applyToFrame(f.frame, kQuiet);
    EXPECT_TRUE(std::filesystem::exists(folder + "/dense_cloud.1/dense_cloud.oc3"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/dense_cloud.1/dense_cloud.zip"));
    EXPECT_TRUE(std::filesystem::is_empty(folder + "/dense_cloud"));
}

TEST(CompactDenseCloudTask, MissingInputs) {
    TaskCompactDenseCloud task;
    EXPECT_EQ(thrown([&] { task.applyToFrame(nullptr, kQuiet); }), "Null frame");
    CloudFrame f;
    EXPECT_EQ(thrown([&] { task.applyToFrame(f.frame, kQuiet); }), "Null dense cloud");
    EXPECT_FALSE(task.isApplicableToChunk(f.chunk));
}

// --- Classify ground points ---

struct TerrainFrame : CloudFrame {
    std::shared_ptr<DenseCloud> cloud;
    // A gently sloping ground sampled every unit, with a few posts rising 3 units above it.
    TerrainFrame() {
        std::vector<DensePoints::InputPoint> block;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 30; ++x) {
                DensePoints::InputPoint p;
                p.position[0] = float(x);
                p.position[1] = float(y);
                p.position[2] = 0.04f * float(x);
                p.normal[2] = 1;
                p.classByte = 1;
                block.push_back(p);
                if (x % 15 == 7 && y % 15 == 7) {
                    p.position[2] += 3;
                    block.push_back(p);
                }
            }
        }
        cloud = cloudOf(block);
        frame->setDenseCloud(cloud);
    }
    void reference() {
        ChunkTransform t;
        t.hasTranslation = t.hasRotation = t.hasScale = true;
        chunk->setTransform(t);
    }
};

std::vector<int> classesOf(const std::shared_ptr<DenseCloud>& cloud) {
    std::vector<int> out;
    for (const auto& tile : cloud->tiles()) {
        for (const auto& p : tile->points->points) {
            out.push_back(p.classByte);
        }
    }
    return out;
}

TEST(ClassifyGroundPointsTask, UnreferencedChunkIsRefusedBeforeAnythingIsRead) {
    TerrainFrame s;
    TaskClassifyGroundPoints task;
    EXPECT_FALSE(task.isApplicableToChunk(s.chunk));
    EXPECT_EQ(thrown([&] { task.applyToFrame(s.frame, kQuiet); }), "Unreferenced chunk");
    s.reference();
    EXPECT_TRUE(task.isApplicableToChunk(s.chunk));
    CloudFrame empty;
    empty.chunk->setTransform(s.chunk->frameBase()->transform());
    EXPECT_EQ(thrown([&] { task.applyToFrame(empty.frame, kQuiet); }), "Null dense cloud");
    EXPECT_EQ(thrown([&] { task.applyToFrame(nullptr, kQuiet); }), "Null frame");
}

TEST(ClassifyGroundPointsTask, ClassifiesAsOneUndoableEditAndCancelsCleanly) {
    TerrainFrame s;
    s.reference();
    const std::vector<int> before = classesOf(s.cloud);
    const auto countsBefore = s.cloud->classCounts();
    TaskClassifyGroundPoints task;
    task.cellSize = 10;
    const int stages =
        cancelAtEachStage([&](const ProgressCallback& p) { task.applyToFrame(s.frame, p); },
                          [&] { return classesOf(s.cloud) == before && !s.cloud->canUndo(); });
    EXPECT_GT(stages, 0);
    const std::vector<int> after = classesOf(s.cloud);
    EXPECT_NE(after, before);
    EXPECT_GT(s.cloud->classCounts()[2], 0u);
    ASSERT_TRUE(s.cloud->canUndo());
    s.cloud->undo(kQuiet);
    EXPECT_EQ(classesOf(s.cloud), before);
    EXPECT_EQ(s.cloud->classCounts(), countsBefore);
}

// --- Model tasks ---

std::shared_ptr<MeshModel> modelOf(const std::shared_ptr<Mesh>& mesh) {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

struct Faces {
    std::vector<std::array<std::uint32_t, 3>> v;
    std::vector<std::uint32_t> flags;
    bool operator==(const Faces&) const = default;
};
Faces facesOf(const MeshModel& model) {
    Faces out;
    for (const auto& f : model.mesh()->faces) {
        out.v.push_back(f.v);
        out.flags.push_back(f.flags);
    }
    return out;
}
std::vector<vector3<float>> positionsOf(const MeshModel& model) {
    std::vector<vector3<float>> out;
    for (const auto& v : model.mesh()->vertices) {
        out.push_back(v.position);
    }
    return out;
}

// The 3 x 3 grid without the two faces of its middle square: one hole of four vertices.
std::shared_ptr<Mesh> holedGrid() {
    auto mesh = mesh_test::gridMesh(3);
    mesh->faces.erase(mesh->faces.begin() + 8, mesh->faces.begin() + 10);
    return mesh;
}

TEST(CloseHolesTask, FillsTheHoleWithSelectedFacesAsAnUndoableEdit) {
    CloudFrame f;
    f.frame->setModel(modelOf(holedGrid()));
    const auto model = f.frame->model();
    const Faces before = facesOf(*model);
    // Holes of areas 1 (the middle square) and 9 (the outer border, a loop of 12 edges): half
    // the level fills within 0.5 x 10 x 1.01 x 0.5, so only the middle one.
    TaskCloseHoles task;
    task.level = 50;
    task.applyToFrame(f.frame, kQuiet);
    const Faces after = facesOf(*model);
    ASSERT_EQ(after.v.size(), before.v.size() + 2);
    EXPECT_EQ(after.flags.back() & Mesh::kSelected, Mesh::kSelected);
    EXPECT_EQ(f.frame->model(), model);
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(facesOf(*model), before);
    task.level = 100;
    task.applyToFrame(f.frame, kQuiet);
    EXPECT_EQ(facesOf(*model).v.size(), before.v.size() + 2 + 10);
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(facesOf(*model), before);

    // A closed tetrahedron has no hole: no edit.
    CloudFrame closed;
    closed.frame->setModel(
        modelOf(mesh_test::makeMesh({{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}},
                                    {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}})));
    const Faces closedFaces = facesOf(*closed.frame->model());
    const std::size_t depth = closed.frame->model()->undoDepth();
    task.applyToFrame(closed.frame, kQuiet);
    EXPECT_EQ(closed.frame->model()->undoDepth(), depth);
    EXPECT_EQ(facesOf(*closed.frame->model()), closedFaces);

    EXPECT_EQ(thrown([&] { task.applyToFrame(nullptr, kQuiet); }), "Null frame");
    CloudFrame none;
    EXPECT_EQ(thrown([&] { task.applyToFrame(none.frame, kQuiet); }), "Null model");
}

// A face with a repeated vertex and a face naming a vertex that does not exist: the run fails
// and leaves the faces and the history as they were.
TEST(CloseHolesTask, AFailedRunLeavesTheFacesAsTheyWere) {
    CloudFrame f;
    auto mesh = holedGrid();
    Mesh::Face repeated;
    repeated.v = {0, 0, 1};
    mesh->faces.push_back(repeated);
    Mesh::Face dangling;
    dangling.v = {0, 1, 999};
    mesh->faces.push_back(dangling);
    f.frame->setModel(modelOf(mesh));
    const auto model = f.frame->model();
    const Faces before = facesOf(*model);
    TaskCloseHoles task;
    EXPECT_NE(thrown([&] { task.applyToFrame(f.frame, kQuiet); }), "");
    EXPECT_EQ(facesOf(*model), before);
    EXPECT_EQ(model->undoDepth(), 0u);
}

TEST(CloseHolesTask, LevelIsReadStrictly) {
    TaskCloseHoles task;
    ParamMap map;
    map["level"] = Variant(std::string("all"));
    const std::string message = thrown([&] { task.loadParams(map); });
    EXPECT_NE(message.find("level"), std::string::npos) << message;
    EXPECT_EQ(task.level, 100);
}

TEST(DecimateModelTask, ReducesIntoANewModelAndKeepsTheOldOneOnCancel) {
    CloudFrame f;
    f.frame->setModel(modelOf(mesh_test::gridMesh(12)));  // 288 faces
    const auto old = f.frame->model();
    old->setColor(0x00336699u);
    const Faces before = facesOf(*old);
    TaskDecimateModel task;
    // At or above the face count: the same model stays.
    for (const std::uint64_t target : {std::uint64_t(288), std::uint64_t(289)}) {
        task.targetFaceCount = target;
        task.applyToFrame(f.frame, kQuiet);
        EXPECT_EQ(f.frame->model(), old) << target;
    }
    // A target past 32 bits never wraps into a small one.
    task.targetFaceCount = (std::uint64_t(1) << 32) + 10;
    task.applyToFrame(f.frame, kQuiet);
    EXPECT_EQ(f.frame->model(), old);

    const int stages = cancelAtEachStage(
        [&](const ProgressCallback& p) {
            task.targetFaceCount = 100;
            task.applyToFrame(f.frame, p);
        },
        [&] { return f.frame->model() == old && facesOf(*old) == before; });
    EXPECT_GE(stages, 0);
    const auto reduced = f.frame->model();
    ASSERT_NE(reduced, old);
    EXPECT_LE(reduced->mesh()->faces.size(), 100u);
    EXPECT_EQ(reduced->color(), old->color());
    EXPECT_EQ(facesOf(*old), before);
}

// The decimation reports after each tenth of a second of collapsing: a mesh that takes longer
// than that is cancelled at its first report, and the frame keeps its model untouched.
TEST(DecimateModelTask, ACancelledDecimationKeepsTheModel) {
    CloudFrame f;
    f.frame->setModel(modelOf(mesh_test::gridMesh(400)));  // 320000 faces
    const auto old = f.frame->model();
    const Faces before = facesOf(*old);
    TaskDecimateModel task;
    task.targetFaceCount = 10;
    EXPECT_THROW(task.applyToFrame(f.frame, testing::AbortingProgress(0)), aborted);
    EXPECT_EQ(f.frame->model(), old);
    EXPECT_TRUE(facesOf(*old) == before);
}

TEST(DecimateModelTask, TargetIsReadStrictly) {
    TaskDecimateModel task;
    ParamMap map;
    map["target_face_count"] = Variant(std::string("many"));
    const std::string message = thrown([&] { task.loadParams(map); });
    EXPECT_NE(message.find("target_face_count"), std::string::npos) << message;
    EXPECT_EQ(task.targetFaceCount, 200000u);
}

TEST(SmoothModelTask, SmoothsAsAnUndoableEditAndMarksTheModelModified) {
    CloudFrame f;
    auto mesh = mesh_test::gridMesh(4);
    mesh->vertices[12].position.z = 3;  // a spike at interior vertex (2, 2)
    f.frame->setModel(modelOf(mesh));
    const auto model = f.frame->model();
    model->setModified(false, 0);
    const auto before = positionsOf(*model);

    TaskSmoothModel task;
    task.passes = 0;
    task.applyToFrame(f.frame, kQuiet);
    EXPECT_EQ(positionsOf(*model), before);

    task.passes = 1;
    task.applyToFrame(f.frame, kQuiet);
    EXPECT_LT(model->mesh()->vertices[12].position.z, 3.0f);
    EXPECT_TRUE(model->isModified());
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(positionsOf(*model), before);

    EXPECT_EQ(thrown([&] { task.applyToFrame(nullptr, kQuiet); }), "Null frame");
    CloudFrame none;
    EXPECT_EQ(thrown([&] { task.applyToFrame(none.frame, kQuiet); }), "Null model");
    ParamMap map;
    map["npasses"] = Variant(std::int32_t(-1));
    const std::string message = thrown([&] { task.loadParams(map); });
    EXPECT_NE(message.find("npasses"), std::string::npos) << message;
    EXPECT_EQ(task.passes, 1);
}

}  // namespace dense_mesh_tasks_test
}  // namespace orb
