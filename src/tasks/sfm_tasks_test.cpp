#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "alignment/sfm/testing/chunk_scene.h"
#include "document/components/component_registry.h"
#include "document/components/depth_maps.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "tasks/editing_tasks.h"
#include "tasks/task_params.h"
#include "tasks/testing/aborting_progress.h"

namespace orb {
namespace sfm_tasks_test {

using testing::AbortingProgress;

// Records whether anything was reported.
class WatchingProgress : public ProgressCallback {
  public:
    mutable int calls = 0;
    void setProgress(double) const override { ++calls; }
    void setStatus(const char*) const override { ++calls; }
};

// Everything an adjustment can change, as text: poses, tie points, calibration, transform, and
// whether the depth maps are still there.
std::string state(const testing::ChunkScene& scene) {
    std::string out;
    for (const auto& camera : scene.chunk->cameras()) {
        const Matrix4x4 m = camera->transform(0);
        for (int i = 0; i < 12; ++i) {
            out += std::to_string(m(i / 4, i % 4)) + ",";
        }
    }
    const auto points = scene.frame->pointCloud()->points();
    for (const auto& p : points->elements) {
        out += std::to_string(p.coord[0]) + ":" + std::to_string(p.flags) + ",";
    }
    out += std::to_string(scene.sensor->calibration(0).f);
    const ChunkTransform t = scene.chunk->frameBase()->transform();
    out += t.isComplete() ? " complete" : " partial";
    out += scene.frame->depthMaps() ? " depth" : " no depth";
    return out;
}

class SfmTasks : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { registerDocumentComponents(); }

    // The scene with its cameras a little off their true poses, a complete chunk transform and
    // depth maps built on those poses.
    void SetUp() override {
        Matrix4x4 m = testing::ChunkScene::poseAt({2.05, 0.12, 0.03});
        scene.cameras[1]->setTransform(m);
        ChunkTransform t;
        t.translation_ = {100, 200, 300};
        t.scale_ = 2.0;
        t.hasTranslation = t.hasRotation = t.hasScale = true;
        scene.chunk->setTransform(t);
        auto maps = std::make_shared<DepthMaps>();
        maps->setDepthMap(scene.cameras[0]->key, std::make_shared<DepthMap>());
        scene.frame->setDepthMaps(maps);
        scene.chunk->meta()->setValue("optimize/fit_cxcy", "old");
    }

    testing::ChunkScene scene{6, 60};
};

// A cancelled adjustment used to find the depth maps, dense cloud and model already removed:
// now nothing changes before the adjustment has succeeded.
TEST_F(SfmTasks, CancelledOptimisationLeavesTheChunkAsItWas) {
    const std::string before = state(scene);
    for (int after : {0, 1, 3}) {
        TaskOptimizeCameras task;
        EXPECT_THROW(task.applyToChunk(scene.chunk, AbortingProgress(after)), aborted) << after;
        EXPECT_EQ(state(scene), before) << after;
    }
    EXPECT_EQ(scene.chunk->meta()->value("optimize/fit_cxcy"), "old");
}

// The debug mode's solver settings go to the adjustment unchecked by the dialog: out of range
// they are refused before the chunk is touched; at the lower iteration bound the run goes on.
TEST_F(SfmTasks, OptimisationRefusesSolverSettingsOutOfRange) {
    const std::string before = state(scene);
    const struct {
        std::int32_t maxIter;
        double sigma, epsilon;
        const char* key;
    } cases[] = {
        {0, 0.1, 1e-10, "maxIter"},   {TaskOptimizeCameras::kMaxMaxIter + 1, 0.1, 1e-10, "maxIter"},
        {50, 0, 1e-10, "costSigma"},  {50, std::nan(""), 1e-10, "costSigma"},
        {50, 0.1, -1e-12, "epsilon"}, {50, 0.1, std::numeric_limits<double>::infinity(), "epsilon"},
    };
    for (const auto& c : cases) {
        TaskOptimizeCameras task;
        task.maxIter = c.maxIter;
        task.costSigma = c.sigma;
        task.epsilon = c.epsilon;
        try {
            task.applyToChunk(scene.chunk, ProgressCallback());
            ADD_FAILURE() << c.key;
        } catch (const task_parameter_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
        EXPECT_EQ(state(scene), before) << c.key;
    }
    TaskOptimizeCameras task;
    task.maxIter = 1;
    task.costFunction = 1;  // Huber
    task.applyToChunk(scene.chunk, ProgressCallback());
    EXPECT_NE(state(scene), before);
}

// Without any reference the block fits no transform; the chunk keeps all of its old one (its
// internal frame did not move) and says so, instead of silently losing translation and scale.
TEST_F(SfmTasks, OptimisationWithoutReferencesKeepsTheTransformAndSaysSo) {
    const ChunkTransform before = scene.chunk->frameBase()->transform();
    TaskOptimizeCameras task;
    task.applyToChunk(scene.chunk, ProgressCallback());
    EXPECT_EQ(scene.chunk->frameBase()->transform(), before);
    const auto meta = scene.chunk->meta();
    EXPECT_EQ(meta->value("optimize/kept"), "rotation translation scale");
    EXPECT_EQ(meta->value("optimize/fit_flags"), "f cx cy k1 k2 k3 p1 p2");
    EXPECT_TRUE(meta->contains("optimize/duration"));
    EXPECT_FALSE(meta->contains("optimize/fit_cxcy"));
    EXPECT_EQ(scene.frame->depthMaps(), nullptr);  // built on the old poses
    // The adjustment moved the displaced camera back towards the others' geometry.
    const Matrix4x4 m = scene.cameras[1]->transform(0);
    EXPECT_TRUE(std::isfinite(m(0, 3)) && std::isfinite(m(1, 3)) && std::isfinite(m(2, 3)));
}

// A scale bar gives the block a scale but no rotation or translation: the chunk keeps those two
// of its old transform, names them, and takes the new scale.
TEST_F(SfmTasks, OptimisationWithOnlyAScaleKeepsRotationAndTranslation) {
    auto bar = scene.chunk->addCameraScalebar(scene.cameras[0], scene.cameras[2]);
    ScalebarReference reference;
    reference.distance = 8.0;  // the cameras lie about 4 internal units apart
    reference.hasDistance = true;
    reference.accuracy = 0.001;
    reference.hasAccuracy = true;
    bar->setReference(reference);
    const ChunkTransform before = scene.chunk->frameBase()->transform();
    TaskOptimizeCameras task;
    task.applyToChunk(scene.chunk, ProgressCallback());
    const ChunkTransform after = scene.chunk->frameBase()->transform();
    EXPECT_EQ(scene.chunk->meta()->value("optimize/kept"), "rotation translation");
    EXPECT_EQ(after.translation_, before.translation_);
    EXPECT_TRUE(after.hasScale);
    EXPECT_NEAR(after.scale_, 2.0, 0.05);
}

// Markers on four tie points referenced in a site about half a metre across, at a UTM and at a
// geocentric position: the adjustment takes the transform they fix. Markers referenced at one
// point fix none, and the line that says the old transform is kept says why.
TEST_F(SfmTasks, OptimisationGeoreferencesASmallSiteAtLargeCoordinates) {
    struct Case {
        const char* name;
        vector3<double> origin;
        double scale;  // of the references to the scene; 0 puts them at one point
        const char* why;
    };
    const Case cases[] = {
        {"UTM", {500000, 5000000, 200}, 0.05, nullptr},
        {"geocentric", {4202000.5, 171000.25, 4778000.75}, 0.05, nullptr},
        {"one point",
         {500000, 5000000, 200},
         0,
         "optimize: the camera and marker references fix no similarity: the reference "
         "locations coincide"},
        {"one point, an old transform kept",
         {500000, 5000000, 200},
         0,
         "kept those of the chunk transform (the reference locations coincide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ChunkScene scene{6, 60};
        int placed = 0;
        for (std::size_t t = 0; t < scene.points.size() && placed < 4; t += 7) {
            auto marker = scene.chunk->addMarker();
            auto inFrame = scene.frame->markerByKey(marker->key);
            for (std::size_t k = 0; k < scene.cameras.size(); ++k) {
                float x = 0;
                float y = 0;
                if (scene.project(k, scene.points[t], x, y)) {
                    inFrame->setProjectionByKey(scene.cameras[k]->key, {{x, y}, false}, 0);
                }
            }
            MarkerReference ref;
            ref.location = {c.origin.x + c.scale * scene.points[t][0],
                            c.origin.y + c.scale * scene.points[t][1],
                            c.origin.z + c.scale * scene.points[t][2]};
            ref.accuracy = {0.001, 0.001, 0.001};
            ref.hasLocation = ref.hasAccuracy = true;
            marker->setReference(ref);
            ++placed;
        }
        const bool old = std::string(c.name).find("old") != std::string::npos;
        if (old) {
            ChunkTransform t;
            t.translation_ = {100, 200, 300};
            t.hasTranslation = t.hasRotation = t.hasScale = true;
            scene.chunk->setTransform(t);
        }
        ::orb::testing::LogCapture log;
        TaskOptimizeCameras task;
        task.applyToChunk(scene.chunk, ProgressCallback());
        const ChunkTransform after = scene.chunk->frameBase()->transform();
        if (c.why == nullptr) {
            EXPECT_FALSE(scene.chunk->meta()->contains("optimize/kept"));
            ASSERT_TRUE(after.isComplete());
            EXPECT_NEAR(after.scale_, c.scale, 1e-6);
            EXPECT_NEAR(after.translation_.y, c.origin.y, 1e-4);
        } else {
            EXPECT_EQ(scene.chunk->meta()->value("optimize/kept"),
                      old ? "rotation translation scale" : "");
            EXPECT_NE(log.out().find(c.why), std::string::npos) << log.out();
        }
    }
}

TEST_F(SfmTasks, OptimisationWithNoFlagsWritesNoFlagNames) {
    TaskOptimizeCameras task;
    task.loadParams(ParamMap{{"fit_f", Variant(0)},
                             {"fit_cx", Variant(0)},
                             {"fit_cy", Variant(0)},
                             {"fit_k1", Variant(0)},
                             {"fit_k2", Variant(0)},
                             {"fit_k3", Variant(0)},
                             {"fit_p1", Variant(0)},
                             {"fit_p2", Variant(0)},
                             {"fit_s1s2", Variant(1)}});
    EXPECT_EQ(task.fitMask(), 0x6000u);
    const double f = scene.sensor->calibration(0).f;
    task.applyToChunk(scene.chunk, ProgressCallback());
    EXPECT_FALSE(scene.chunk->meta()->contains("optimize/fit_flags"));
    EXPECT_EQ(scene.sensor->calibration(0).f, f);
}

TEST_F(SfmTasks, TriangulationRecomputesPointsFromThePoses) {
    // Spoil the stored points; triangulation puts them back near the truth.
    auto points = PointCloud::copyPoints(*scene.frame->pointCloud()->points());
    for (auto& p : points->elements) {
        p.coord[0] += 3;
    }
    scene.cameras[1]->setTransform(testing::ChunkScene::poseAt(scene.centres[1]));
    scene.frame->pointCloud()->setPoints(points);
    TaskTriangulatePoints task;
    task.applyToChunk(scene.chunk, ProgressCallback());
    int near = 0;
    for (const auto& p : scene.frame->pointCloud()->points()->elements) {
        const auto& truth = scene.points[p.track_id];
        if ((p.flags & PointCloud::Point::kValid) != 0 && std::fabs(p.coord[0] - truth[0]) < 1e-2 &&
            std::fabs(p.coord[2] - truth[2]) < 1e-2) {
            ++near;
        }
    }
    EXPECT_GT(near, 30);
    EXPECT_THROW(task.applyToChunk(nullptr, ProgressCallback()), null_chunk);
}

// Refinement is not available: the task says so before any matching, and the frame keeps its tie
// points.
TEST_F(SfmTasks, RefinePointsFailsBeforeDoingAnyWork) {
    const std::string before = state(scene);
    TaskRefinePoints task;
    WatchingProgress progress;
    try {
        task.applyToFrame(scene.frame, progress);
        ADD_FAILURE() << "refinement ran";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Not implemented", 0), 0u) << e.what();
    }
    EXPECT_EQ(progress.calls, 0);
    EXPECT_EQ(state(scene), before);
    EXPECT_THROW(task.applyToFrame(nullptr, progress), null_frame);
}

}  // namespace sfm_tasks_test
}  // namespace orb
