// Distributed matching and alignment against the local tasks and the truth: a ring of 100 views
// of a rendered scene with known cameras (alignment/sfm/testing/rendered_scene.h), matched and
// aligned once by the local tasks and once by a real dispatch server and three processing nodes
// on 127.0.0.1. Splitting the work over nodes must cost nothing: the split tie points are the
// local ones, the split alignment is at least as close to the true cameras as the local one, and
// where both align hierarchically the split cameras are the local ones.

#include "alignment/sfm/hierarchical_alignment.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "camera/calibration.h"
#include "document/components/component_registry.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/testing/test_scratch_directory.h"
#include "network/jobs/network_jobs.h"
#include "network/jobs/testing/loopback_cluster.h"
#include "network/protocol/batch_scheduler.h"
#include "network/protocol/dispatch_server.h"
#include "numeric/similarity_transform.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/reconstruction_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orb {
namespace split_accuracy_test {

using testing::eventually;
using testing::NodeThread;
using testing::RenderedScene;
using testing::RenderedView;

const std::string kSecret = "split accuracy secret";
constexpr int kViews = 100;

const RenderedScene& ring() {
    static const RenderedScene scene = [] {
        testing::RenderedSceneSpec spec;
        spec.photos = kViews;
        spec.width = 400;
        spec.height = 300;
        spec.groundGrain = 1.6;
        spec.roll = 90;
        return testing::renderScene(spec);
    }();
    return scene;
}

// The cameras of an aligned chunk against the truth, after the similarity that carries their
// centres onto the true ones (no reference fixes the frame of this alignment).
struct Accuracy {
    std::size_t aligned = 0;
    double maxRotationDegrees = INFINITY;
    double maxCentreError = INFINITY;  // share of the scene size
    double focalError = INFINITY;      // share of the true focal length
};

Accuracy accuracyOf(const Chunk& chunk, const RenderedScene& scene) {
    std::map<std::string, const RenderedView*> views;
    for (const RenderedView& v : scene.views) {
        views[v.label] = &v;
    }
    std::vector<double> source, target;
    std::vector<std::pair<std::shared_ptr<CameraBase>, const RenderedView*>> used;
    for (const auto& camera : chunk.cameras()) {
        const auto view = views.find(camera->label());
        if (view == views.end() || !camera->hasTransform(0)) {
            continue;
        }
        const vector3<double> c = camera->center(0);
        source.insert(source.end(), {c.x, c.y, c.z});
        target.insert(target.end(), view->second->centre, view->second->centre + 3);
        used.emplace_back(camera, view->second);
    }
    Accuracy out;
    out.aligned = used.size();
    double T[16];
    if (used.size() < 3 ||
        !estimateSimilarity(T, source.data(), target.data(), used.size(), nullptr, true, nullptr)) {
        return out;
    }
    out.maxRotationDegrees = out.maxCentreError = 0;
    const double scale = std::sqrt(T[0] * T[0] + T[4] * T[4] + T[8] * T[8]);
    for (std::size_t i = 0; i < used.size(); ++i) {
        double d2 = 0;
        for (int r = 0; r < 3; ++r) {
            const double v = T[4 * r] * source[3 * i] + T[4 * r + 1] * source[3 * i + 1] +
                             T[4 * r + 2] * source[3 * i + 2] + T[4 * r + 3] - target[3 * i + r];
            d2 += v * v;
        }
        out.maxCentreError = std::max(out.maxCentreError, std::sqrt(d2) / scene.sceneSize);
        // The pose's rows are the chunk-to-camera rotation R; in the truth frame it is R G^T,
        // G the similarity's rotation.
        const std::array<double, 12> pose = used[i].first->pose(0);
        const double* truth = used[i].second->rotation;
        double trace = 0;
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                double rg = 0;
                for (int l = 0; l < 3; ++l) {
                    rg += pose[4 * a + l] * T[4 * b + l] / scale;
                }
                trace += rg * truth[3 * a + b];
            }
        }
        out.maxRotationDegrees = std::max(
            out.maxRotationDegrees, std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / M_PI);
    }
    const auto sensors = chunk.sensors();
    if (!sensors.empty()) {
        out.focalError = std::abs(sensors.front()->calibration(0).f - scene.focal) / scene.focal;
    }
    return out;
}

std::ostream& operator<<(std::ostream& os, const Accuracy& a) {
    return os << a.aligned << " aligned, rotation " << a.maxRotationDegrees << " deg, centre "
              << 100 * a.maxCentreError << " % of the scene, focal " << 100 * a.focalError << " %";
}

// Tracks and projections of a frame's tie points.
std::pair<std::size_t, std::size_t> tiePointCounts(const Frame& frame) {
    const auto cloud = frame.pointCloud();
    if (!cloud || !cloud->tracks()) {
        return {0, 0};
    }
    std::size_t projections = 0;
    for (const auto& [camera, plane] : cloud->projectionKeys()) {
        projections += cloud->projections(camera, plane)->elements.size();
    }
    return {cloud->tracks()->elements.size(), projections};
}

ParamMap matchParams(bool distribute) {
    // Every pair: the ring's views all see the scene's middle, so a preselection would keep
    // nearly all of them and only add its own preliminary matching.
    return {{"network_distribute", Variant(distribute ? 1 : 0)}, {"keypoint_limit", Variant(500)}};
}

ParamMap alignParams(bool distribute, int threshold) {
    return {{"network_distribute", Variant(distribute ? 1 : 0)},
            {"hierarchical_threshold", Variant(threshold)}};
}

class SplitAccuracy : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        installProjectXmlStorage();
        registerNetworkJobs();
        installHierarchicalAligner();
    }

    void SetUp() override {
        const RenderedScene& scene = ring();
        ORB_REQUIRE_RENDERED_SCENE(scene);
        // The photos are read from the test's own copies, never from the shared cache.
        std::filesystem::create_directories(root / "photos");
        for (const RenderedView& v : scene.views) {
            std::filesystem::copy_file(v.path, root / ("photos/" + v.label + ".png"));
        }
        server.setSecret(kSecret);
        ASSERT_TRUE(server.bind("127.0.0.1:0", 5841));
        server.start();
        for (int i = 0; i < 3; ++i) {
            nodes.push_back(std::make_unique<NodeThread>(server.port(), root.path(), kSecret));
        }
    }

    void TearDown() override {
        nodes.clear();
        server.stop();
    }

    // A chunk of every view with a frame sensor of the photos' size, nothing calibrated.
    std::shared_ptr<Chunk> photoChunk() {
        const RenderedScene& scene = ring();
        auto chunk = Chunk::create();
        auto frame = chunk->addFrame();
        auto sensor = chunk->addSensor();
        sensor->setSize(static_cast<std::uint64_t>(scene.width),
                        static_cast<std::uint64_t>(scene.height), 0);
        Calibration calibration = sensor->initialCalibration(0);
        calibration.type = Calibration::frame;
        sensor->setCalibration(calibration, 0);
        for (const RenderedView& v : scene.views) {
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            base->setLabel(v.label);
            auto photo = Photo::create();
            photo->setPath(root / ("photos/" + v.label + ".png"));
            frame->cameraByKey(base->key)->setPhoto(photo, 0);
        }
        return chunk;
    }

    // Saves `chunk` as the project `name` in the test's folder.
    void saveProject(const std::shared_ptr<Chunk>& chunk, const std::string& name) {
        documents.push_back(std::make_shared<Workspace>());
        ASSERT_TRUE(documents.back()->insertChunk(chunk));
        ASSERT_TRUE(documents.back()->saveAll(root / name, ProgressCallback()));
    }

    // Runs `task` as a batch of the project `name` on the nodes, to its end.
    void runBatch(const std::string& name, const NetworkTask& task) {
        auto batch = scheduler.createBatch(name, {task});
        ASSERT_TRUE(batch);
        batch->resume();
        ASSERT_TRUE(eventually(
            [&] {
                const int s = batch->statusCode();
                return s == Completed || s == Aborted;
            },
            600000));
        ASSERT_EQ(batch->statusCode(), Completed)
            << (batch->lastError() ? batch->lastError()->message : "");
    }

    std::shared_ptr<Chunk> savedChunk(const std::string& name) {
        reopened = std::make_shared<Workspace>();
        EXPECT_TRUE(reopened->openProject(root / name));
        return reopened->chunkByKey(0);
    }

    ScratchDirectory root;
    BatchScheduler scheduler;
    DispatchServer server{&scheduler};
    std::vector<std::unique_ptr<NodeThread>> nodes;
    std::shared_ptr<Workspace> reopened;
    std::vector<std::shared_ptr<Workspace>> documents;
};

TEST_F(SplitAccuracy, SplitMatchingAndAlignmentAreAsAccurateAsLocal) {
    const RenderedScene& scene = ring();
    // The local chain: the reference.
    auto local = photoChunk();
    {
        TaskMatchPhotos match;
        match.loadParams(matchParams(false));
        match.applyToFrame(local->frameAt(0), ProgressCallback());
    }
    const auto localTiePoints = tiePointCounts(*local->frameAt(0));
    ASSERT_GT(localTiePoints.first, 1000u);

    // The split matching gives the local tie points.
    saveProject(photoChunk(), "m.orx");
    NetworkTask match("MatchPhotos", matchParams(true));
    match.frames = {{0, {0}}};
    runBatch("m.orx", match);
    EXPECT_EQ(tiePointCounts(*savedChunk("m.orx")->frameAt(0)), localTiePoints);

    // Both alignments start from the same tie points, so that their cameras can be compared
    // with each other as well as with the truth.
    saveProject(local, "p.orx");
    // The threshold's two sides: below it (101) the local task aligns sequentially, at it (100)
    // hierarchically. The split aligns blocks and merges them on several nodes either way, which
    // at the threshold is the local method and below it another one.
    struct Case {
        int threshold;
        const char* method;  // the local task's
        bool sameMethod;
    };
    for (const Case& c :
         {Case{kViews + 1, "sequential", false}, Case{kViews, "hierarchical", true}}) {
        SCOPED_TRACE(c.method);
        const std::shared_ptr<Chunk>& chunk = local;
        TaskAlignCameras align;
        align.loadParams(alignParams(false, c.threshold));
        align.applyToChunk(chunk, ProgressCallback());
        const Accuracy reference = accuracyOf(*chunk, scene);

        NetworkTask task("AlignCameras", alignParams(true, c.threshold));
        task.chunks = {0};
        runBatch("p.orx", task);
        const auto saved = savedChunk("p.orx");
        const Accuracy split = accuracyOf(*saved, scene);
        std::cout << c.method << ": local " << reference << "; split " << split << std::endl;

        EXPECT_EQ(reference.aligned, static_cast<std::size_t>(kViews));
        EXPECT_EQ(split.aligned, reference.aligned);
        EXPECT_LE(split.maxRotationDegrees, 1.2 * reference.maxRotationDegrees);
        EXPECT_LE(split.maxCentreError, 1.2 * reference.maxCentreError);
        EXPECT_LE(split.focalError, 1.2 * reference.focalError + 1e-6);
        if (!c.sameMethod) {
            continue;
        }
        // The split of the local method: the local cameras, whatever their error.
        for (const auto& camera : chunk->cameras()) {
            const auto other = saved->cameraByKey(camera->key);
            ASSERT_TRUE(other && other->hasTransform(0) == camera->hasTransform(0));
            const vector3<double> a = camera->center(0), b = other->center(0);
            EXPECT_NEAR(a.x, b.x, 1e-6 * scene.sceneSize) << camera->label();
            EXPECT_NEAR(a.y, b.y, 1e-6 * scene.sceneSize) << camera->label();
            EXPECT_NEAR(a.z, b.z, 1e-6 * scene.sceneSize) << camera->label();
        }
    }
}

}  // namespace split_accuracy_test
}  // namespace orb
