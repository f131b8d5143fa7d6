/*
 * Exercises the choice between the sequential and the hierarchical path, and the sequential path
 * from start to finish on synthetic scenes with known camera centres and points. The scenes start
 * out aligned, so a test resets the transforms of the cameras it wants aligned again. A recording
 * callback and a counting fake aligner show which path ran. The fake lives in process-wide state
 * and removes itself on destruction, so one test does not affect the next.
 */
#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/testing/test_alignment_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/sfm/testing/chunk_scene.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "numeric/similarity_transform.h"

namespace orb {
namespace camera_alignment_test {

using testing::ChunkScene;

// The list is mutable because setStatus is const in the interface.
struct RecordingCallback final : ProgressCallback {
    mutable std::vector<std::string> statuses;
    void setStatus(const char* text) const override { statuses.push_back(text); }
};

AlignmentParams alignmentParams(AlignmentMethod method) {
    return testing::testAlignmentParams(method);
}

// Installs a hierarchical aligner that records its calls, removed again at the end of the test.
struct FakeHierarchical {
    int calls = 0;
    FakeHierarchical() {
        // The lambda captures this, so the fake must stay at one address while installed. It
        // returns true without touching the chunk, so a test can count the call but expect no
        // poses from it.
        setHierarchicalAligner([this](const AlignmentParams&, const std::shared_ptr<Chunk>&,
                                      const KeySet&, const ProgressCallback&) {
            ++calls;
            return true;
        });
    }
    ~FakeHierarchical() { setHierarchicalAligner({}); }
};

double distance(const vector3<double>& a, const std::array<double, 3>& b) {
    return std::hypot(a.x - b[0], a.y - b[1], a.z - b[2]);
}

// Three cameras were aligned before; three more are added around them. The first three keep their
// poses exactly, so the new ones land at their true places in the chunk's own frame.
TEST(CameraAlignment, SequentialAlignmentKeepsCamerasAlignedBefore) {
    ChunkScene scene(6, 80);
    // Cameras 0 to 2 keep their transforms and are the ones held fixed; 3 to 5 have to be found.
    for (std::size_t k = 3; k < 6; ++k) {
        scene.cameras[k]->resetTransform();
    }
    // Read before the alignment. The new cameras share this sensor, so the value may not move at
    // all, and the comparison at the end is exact.
    const double f = scene.sensor->calibration(0).f;
    FakeHierarchical hierarchical;
    RecordingCallback callback;
    testing::LogCapture log;
    // Method 2 asks for the hierarchical path, but aligned cameras force the sequential one.
    const bool ok = alignCameras(alignmentParams(AlignmentMethod::Hierarchical), scene.chunk,
                                 scene.chunk->cameraKeys(), callback);
    const std::string out = log.out();
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(hierarchical.calls, 0);
    ASSERT_FALSE(callback.statuses.empty());
    EXPECT_EQ(callback.statuses.front(), kAlignmentStatus);
    for (std::size_t k = 0; k < 6; ++k) {
        ASSERT_TRUE(scene.cameras[k]->hasTransform()) << k;
        if (k < 3) {
            // Compared exactly, not within a tolerance: a fixed pose has to survive loading,
            // alignment and storing unchanged.
            EXPECT_EQ(scene.cameras[k]->storedTransform(), ChunkScene::poseAt(scene.centres[k]));
        } else {
            EXPECT_LT(distance(scene.cameras[k]->center(0), scene.centres[k]), 1e-3) << k;
        }
    }
    EXPECT_EQ(scene.sensor->calibration(0).f, f);
}

TEST(CameraAlignment, FreshSequentialAlignmentRecoversTheSceneUpToASimilarity) {
    ChunkScene scene(6, 80);
    // With no camera left aligned, nothing fixes the frame, so the result can differ from the
    // truth by a rotation, a translation and a scale.
    for (const auto& camera : scene.cameras) {
        camera->resetTransform();
    }
    RecordingCallback callback;
    testing::LogCapture log;
    const bool ok = alignCameras(alignmentParams(AlignmentMethod::Sequential), scene.chunk,
                                 scene.chunk->cameraKeys(), callback);
    const std::string out = log.out();
    ASSERT_TRUE(ok) << out;
    for (const auto& camera : scene.cameras) {
        ASSERT_TRUE(camera->hasTransform()) << out;
    }
    // The cameras stand on a line, which fixes no similarity: compare the stored tie points, and
    // the camera centres through the similarity the points give.
    std::vector<double> source, target;
    for (const PointCloud::Point& p : scene.cloud->points()->elements) {
        // The track id indexes scene.points, so it is bounds-checked before the true position is
        // looked up.
        if ((p.flags & PointCloud::Point::kValid) != 0 && p.track_id < scene.points.size()) {
            source.insert(source.end(), {p.coord[0], p.coord[1], p.coord[2]});
            const auto& truth = scene.points[p.track_id];
            target.insert(target.end(), truth.begin(), truth.end());
        }
    }
    // The arrays hold three numbers per point, hence the division. The lower bound keeps the test
    // from passing on a handful of points.
    ASSERT_GT(source.size() / 3, 30u);
    double T[16];
    ASSERT_TRUE(estimateSimilarity(T, source.data(), target.data(), source.size() / 3, nullptr,
                                   true, nullptr));
    // Applies the row-major 4x4 matrix T to s: row i holds the rotation and scale in T[4i] to
    // T[4i+2] and the translation in T[4i+3].
    auto expectMapsTo = [&](const double* s, const std::array<double, 3>& t, double tolerance) {
        for (int i = 0; i < 3; ++i) {
            const double mapped =
                T[4 * i] * s[0] + T[4 * i + 1] * s[1] + T[4 * i + 2] * s[2] + T[4 * i + 3];
            EXPECT_NEAR(mapped, t[i], tolerance);
        }
    };
    for (std::size_t k = 0; k < source.size() / 3; ++k) {
        const double* t = &target[3 * k];
        // The tolerance is 0.025 in the units of the true scene, since s has already been mapped
        // into that frame.
        expectMapsTo(&source[3 * k], {t[0], t[1], t[2]}, 1e-3 * 25);
    }
    for (std::size_t k = 0; k < scene.cameras.size(); ++k) {
        const vector3<double> c = scene.cameras[k]->center(0);
        const double centre[3] = {c.x, c.y, c.z};
        expectMapsTo(centre, scene.centres[k], 1e-3 * 25);
    }
}

TEST(CameraAlignment, HierarchicalPathNeedsAnInstalledAligner) {
    ChunkScene scene(4, 40);
    for (const auto& camera : scene.cameras) {
        camera->resetTransform();
    }
    RecordingCallback callback;
    // No fake exists yet in this test, so the slot is empty and the call has to throw. The result
    // is cast to void because the function is nodiscard.
    try {
        (void)alignCameras(alignmentParams(AlignmentMethod::Hierarchical), scene.chunk,
                           scene.chunk->cameraKeys(), callback);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Hierarchical alignment is not available");
    }
    // The exception comes before any block is loaded or stored, so the cameras stay unaligned.
    for (const auto& camera : scene.cameras) {
        EXPECT_FALSE(camera->hasTransform());
    }
    // From here on the same call finds an aligner and returns the fake's result.
    FakeHierarchical hierarchical;
    EXPECT_TRUE(alignCameras(alignmentParams(AlignmentMethod::Hierarchical), scene.chunk,
                             scene.chunk->cameraKeys(), callback));
    EXPECT_EQ(hierarchical.calls, 1);
}

// Without any tie point no pair can start the alignment: false, and the chunk stays as it was.
TEST(CameraAlignment, AFailedAlignmentLeavesTheChunkUntouched) {
    ChunkScene scene(4, 40);
    for (const auto& camera : scene.cameras) {
        camera->resetTransform();
        // Replaces each camera's projections with an empty list, which leaves the cameras in place
        // but without any measurement to start from.
        scene.cloud->setProjections(camera->key, std::make_shared<PointCloud::Projections>(), 0);
    }
    const auto pointsBefore = scene.cloud->points();
    RecordingCallback callback;
    testing::LogCapture log;
    const bool ok = alignCameras(alignmentParams(AlignmentMethod::Sequential), scene.chunk,
                                 scene.chunk->cameraKeys(), callback);
    const std::string out = log.out();
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("4 cameras without tie points"), std::string::npos) << out;
    for (const auto& camera : scene.cameras) {
        EXPECT_FALSE(camera->hasTransform());
    }
    // Compares with the object fetched before the call, so storing a new point list would be
    // noticed even if its contents were equal.
    EXPECT_EQ(scene.cloud->points(), pointsBefore);
}

TEST(CameraAlignment, ThrowNotImplementedSaysSo) {
    try {
        // The extra arguments select the template overload, which drops them and forwards to the
        // plain function.
        throwNotImplemented(AlignmentParams{}, 1, "ignored");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Not implemented");
    }
}

}  // namespace camera_alignment_test

}  // namespace orb
