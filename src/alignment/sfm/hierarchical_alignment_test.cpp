#include "alignment/sfm/hierarchical_alignment.h"
#include "alignment/sfm/testing/test_alignment_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/camera_graph.h"
#include "alignment/sfm/match_graph.h"
#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "numeric/similarity_transform.h"

namespace orb {
namespace hierarchical_alignment_test {

using Vec3 = std::array<double, 3>;

// A chunk from known geometry: a grid of cameras at z = 0 looking along +z (identity rotation)
// over a field of points 18 to 24 units deep, plus, on request, a few cameras far away that only
// see a cluster of their own (a part of the match graph apart from the rest) and cameras without
// any projection. Labels: "G<i>" for the grid, "D<i>" apart, "U<i>" without projections.
struct GridScene {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Sensor> sensor;
    std::shared_ptr<PointCloud> cloud;
    std::vector<std::shared_ptr<CameraBase>> cameras;
    std::vector<Vec3> centres;
    std::vector<Vec3> points;
    std::vector<std::vector<std::uint32_t>> visibleTracks;  // per camera, empty for none
    Calibration calibration;
    std::size_t gridCameras = 0;

    GridScene(int rows, int cols, int pointCount, int apart = 0, int unmatched = 0) {
        chunk = Chunk::create();
        auto frame = chunk->addFrame();
        sensor = chunk->addSensor();
        sensor->setSize(1000, 1000, 0);
        calibration.type = Calibration::frame;
        calibration.width = 1000;
        calibration.height = 1000;
        calibration.f = 1000;
        calibration.k1 = -0.01;
        sensor->setCalibration(calibration, 0);
        calibration = sensor->calibration(0);
        const double spacing = 3;
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> unit(0, 1);
        const double width = spacing * (cols - 1) + 12, height = spacing * (rows - 1) + 12;
        for (int p = 0; p < pointCount; ++p) {
            points.push_back({-6 + width * unit(rng), -6 + height * unit(rng), 18 + 6 * unit(rng)});
        }
        auto add = [&](const Vec3& c, const std::string& label) {
            auto camera = chunk->addCamera();
            camera->setSensor(sensor);
            camera->setLabel(label);
            centres.push_back(c);
            cameras.push_back(camera);
        };
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                add({spacing * c, spacing * r, 0.1 * ((r + c) % 3)},
                    "G" + std::to_string(cameras.size()));
            }
        }
        gridCameras = cameras.size();
        const std::size_t firstApartPoint = points.size();
        if (apart > 0) {
            for (int p = 0; p < 60; ++p) {
                points.push_back(
                    {1000 - 4 + 10 * unit(rng), -4 + 8 * unit(rng), 18 + 6 * unit(rng)});
            }
        }
        for (int k = 0; k < apart; ++k) {
            add({1000.0 + k, 0.3 * k, 0}, "D" + std::to_string(k));
        }
        for (int k = 0; k < unmatched; ++k) {
            add({-50.0 - 3 * k, 0, 0}, "U" + std::to_string(k));
        }
        cloud = std::make_shared<PointCloud>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->elements.resize(points.size());
        cloud->setTracks(tracks);
        visibleTracks.resize(cameras.size());
        for (std::size_t k = 0; k < cameras.size(); ++k) {
            auto projections = std::make_shared<PointCloud::Projections>();
            const bool isApart = k >= gridCameras && k < gridCameras + std::size_t(apart);
            const bool hasNone = k >= gridCameras + std::size_t(apart);
            for (std::size_t t = 0; t < points.size() && !hasNone; ++t) {
                if ((t >= firstApartPoint) != isApart) {
                    continue;
                }
                PointCloud::Projection pr;
                if (project(k, points[t], pr.coord[0], pr.coord[1])) {
                    pr.size = 1.5f;
                    pr.track_id = static_cast<std::uint32_t>(t);
                    projections->elements.push_back(pr);
                    visibleTracks[k].push_back(static_cast<std::uint32_t>(t));
                }
            }
            cloud->setProjections(cameras[k]->key, projections, 0);
        }
        cloud->setPoints(std::make_shared<PointCloud::Points>());
        frame->setPointCloud(cloud);
    }

    bool project(std::size_t k, const Vec3& X, float& x, float& y) const {
        const vector3<double> v{X[0] - centres[k][0], X[1] - centres[k][1], X[2] - centres[k][2]};
        if (v.z <= 0) {
            return false;
        }
        const vector2<double> p = calibration.project(v);
        x = static_cast<float>(p.x);
        y = static_cast<float>(p.y);
        return p.x > 0 && p.y > 0 && p.x < 1000 && p.y < 1000;
    }
};

AlignmentParams alignmentParams(AlignmentMethod method) {
    return testing::testAlignmentParams(method);
}

struct RecordingCallback final : ProgressCallback {
    mutable std::vector<double> progress;
    void setProgress(double percent) const override { progress.push_back(percent); }
};

// Installs the hierarchical aligner for one test and removes it again.
struct InstalledAligner {
    InstalledAligner() { installHierarchicalAligner(); }
    ~InstalledAligner() { setHierarchicalAligner({}); }
};

// Camera centres of the scene's first `count` cameras as stored in the chunk.
std::vector<double> storedCentres(const GridScene& scene, std::size_t count) {
    std::vector<double> out;
    for (std::size_t k = 0; k < count; ++k) {
        const vector3<double> c = scene.cameras[k]->center(0);
        out.insert(out.end(), {c.x, c.y, c.z});
    }
    return out;
}

// Largest distance between T(source) and target, and largest angle (degrees) between the
// rotations of the two scenes' cameras once carried by T's rotation.
void compareThroughSimilarity(const GridScene& a, const GridScene& b, std::size_t count,
                              const std::vector<double>& source, const std::vector<double>& target,
                              double& maxDistance, double& maxDegrees) {
    double T[16];
    ASSERT_TRUE(estimateSimilarity(T, source.data(), target.data(), count, nullptr, true, nullptr));
    const double scale = std::sqrt(T[0] * T[0] + T[4] * T[4] + T[8] * T[8]);
    maxDistance = 0;
    maxDegrees = 0;
    for (std::size_t k = 0; k < count; ++k) {
        double d2 = 0;
        for (int i = 0; i < 3; ++i) {
            const double v = T[4 * i] * source[3 * k] + T[4 * i + 1] * source[3 * k + 1] +
                             T[4 * i + 2] * source[3 * k + 2] + T[4 * i + 3] - target[3 * k + i];
            d2 += v * v;
        }
        maxDistance = std::max(maxDistance, std::sqrt(d2));
        // Camera-to-chunk rotations: G * Ra should equal Rb, G the similarity's rotation.
        const Matrix4x4 ma = a.cameras[k]->storedTransform();
        const Matrix4x4 mb = b.cameras[k]->storedTransform();
        auto unit = [](const Matrix4x4& m, int i, int j) {
            const double n = std::sqrt(m(0, j) * m(0, j) + m(1, j) * m(1, j) + m(2, j) * m(2, j));
            return m(i, j) / n;
        };
        double trace = 0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                double gr = 0;
                for (int l = 0; l < 3; ++l) {
                    gr += T[4 * i + l] / scale * unit(ma, l, j);
                }
                trace += gr * unit(mb, i, j);
            }
        }
        maxDegrees =
            std::max(maxDegrees, std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / M_PI);
    }
}

std::vector<double> truthCentres(const GridScene& scene, std::size_t count) {
    std::vector<double> out;
    for (std::size_t k = 0; k < count; ++k) {
        out.insert(out.end(), scene.centres[k].begin(), scene.centres[k].end());
    }
    return out;
}

// A scene large enough to be split: the partition gives several groups, the blocks are aligned
// apart and merged, and the cameras come out as sequential alignment places them (and as the
// truth has them), up to a similarity.
TEST(HierarchicalAlignment, SplitSceneGivesTheCamerasOfSequentialAlignment) {
    const int rows = 4, cols = 16, pointCount = 900;
    GridScene sequential(rows, cols, pointCount);
    GridScene hierarchical(rows, cols, pointCount);
    const std::size_t n = sequential.cameras.size();

    MatchGraph graph;
    buildMatchGraph(alignmentParams(AlignmentMethod::Hierarchical), *hierarchical.chunk,
                    hierarchical.chunk->cameraKeys(), graph);
    std::vector<KeySet> groups;
    partitionCameraGraph(alignmentParams(AlignmentMethod::Hierarchical), *hierarchical.chunk,
                         hierarchical.chunk->cameraKeys(), graph, groups);
    ASSERT_GE(groups.size(), 2u) << "the scene must be split for this test to mean anything";

    RecordingCallback callback;
    testing::LogCapture log;
    const bool sequentialOk =
        alignCameras(alignmentParams(AlignmentMethod::Sequential), sequential.chunk,
                     sequential.chunk->cameraKeys(), callback);
    callback.progress.clear();
    bool hierarchicalOk = false;
    {
        InstalledAligner installed;
        hierarchicalOk =
            alignCameras(alignmentParams(AlignmentMethod::Hierarchical), hierarchical.chunk,
                         hierarchical.chunk->cameraKeys(), callback);
    }
    const std::string out = log.out();
    ASSERT_TRUE(sequentialOk) << out;
    ASSERT_TRUE(hierarchicalOk) << out;
    EXPECT_NE(out.find("scheduled "), std::string::npos) << out;
    EXPECT_NE(out.find("final block size: " + std::to_string(n)), std::string::npos) << out;
    EXPECT_EQ(out.find("left unaligned"), std::string::npos) << out;
    for (std::size_t k = 0; k < n; ++k) {
        ASSERT_TRUE(sequential.cameras[k]->hasTransform()) << k;
        ASSERT_TRUE(hierarchical.cameras[k]->hasTransform()) << k;
    }
    // After stage 1 the progress stands at 95 divided by the number of groups; it ends at 100.
    const double afterGroups = kHierarchicalBaseProgress / double(groups.size());
    EXPECT_NE(std::find(callback.progress.begin(), callback.progress.end(), afterGroups),
              callback.progress.end());
    ASSERT_FALSE(callback.progress.empty());
    EXPECT_EQ(callback.progress.back(), 100.0);

    // Exact observations, but a flat grid over a shallow field with a fitted distortion keeps a
    // slight doming that neither path removes: about 1e-4 of the extent between the two paths,
    // up to 1.5e-3 of it against the truth, varying from run to run with the order of the
    // parallel sums. A misplaced block or camera is off by a camera spacing (3 units, 1/15 of
    // the extent), far beyond these bounds.
    const double extent = 3.0 * (cols - 1);
    double distance = 0, degrees = 0;
    compareThroughSimilarity(hierarchical, sequential, n, storedCentres(hierarchical, n),
                             storedCentres(sequential, n), distance, degrees);
    EXPECT_LT(distance, 5e-4 * extent);
    EXPECT_LT(degrees, 0.05);
    // Both against the truth (identity rotations in the truth frame).
    for (const GridScene* scene : {&hierarchical, &sequential}) {
        double T[16];
        ASSERT_TRUE(estimateSimilarity(T, storedCentres(*scene, n).data(),
                                       truthCentres(*scene, n).data(), n, nullptr, true, nullptr));
        const std::vector<double> s = storedCentres(*scene, n), t = truthCentres(*scene, n);
        for (std::size_t k = 0; k < n; ++k) {
            for (int i = 0; i < 3; ++i) {
                const double mapped = T[4 * i] * s[3 * k] + T[4 * i + 1] * s[3 * k + 1] +
                                      T[4 * i + 2] * s[3 * k + 2] + T[4 * i + 3];
                EXPECT_NEAR(mapped, t[3 * k + i], 3e-3 * extent) << k;
            }
        }
    }
}

// Cameras apart from the rest and cameras without matches are reported by count and label and
// stay unaligned; the connected grid is aligned and stored.
TEST(HierarchicalAlignment, DisconnectedAndUnmatchedCamerasAreReportedAndLeftUnaligned) {
    GridScene scene(3, 3, 300, 3, 1);
    ASSERT_GE(scene.visibleTracks[scene.gridCameras].size(), 10u);
    RecordingCallback callback;
    testing::LogCapture log;
    bool ok = false;
    {
        InstalledAligner installed;
        ok = alignCameras(alignmentParams(AlignmentMethod::Hierarchical), scene.chunk,
                          scene.chunk->cameraKeys(), callback);
    }
    const std::string out = log.out();
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.find("4 cameras left unaligned: D0, D1, D2, U0"), std::string::npos) << out;
    for (std::size_t k = 0; k < scene.cameras.size(); ++k) {
        EXPECT_EQ(scene.cameras[k]->hasTransform(), k < scene.gridCameras)
            << scene.cameras[k]->label();
    }
    double T[16];
    const std::size_t n = scene.gridCameras;
    ASSERT_TRUE(estimateSimilarity(T, storedCentres(scene, n).data(), truthCentres(scene, n).data(),
                                   n, nullptr, true, nullptr));

    // The same run, reported by key.
    GridScene again(3, 3, 300, 3, 1);
    HierarchicalReport report;
    log.clear();
    ok = alignHierarchical(alignmentParams(AlignmentMethod::Hierarchical), again.chunk,
                           again.chunk->cameraKeys(), ProgressCallback(), &report);
    const std::string out2 = log.out();
    ASSERT_TRUE(ok) << out2;
    const std::vector<EntityKey> apartKeys = {again.cameras[n]->key, again.cameras[n + 1]->key,
                                              again.cameras[n + 2]->key};
    EXPECT_EQ(report.disconnected, apartKeys);
    EXPECT_EQ(report.disconnectedComponents, 1u);
    EXPECT_EQ(report.unmatched, std::vector<EntityKey>{again.cameras[n + 3]->key});
    EXPECT_TRUE(report.outsideFinalBlock.empty());
    EXPECT_TRUE(report.notAligned.empty());
    EXPECT_EQ(report.finalBlockCameras, n);
}

// No camera shares a tie point with another (or none is selected): no block, false, and the chunk
// stays as it was; the cameras are reported.
TEST(HierarchicalAlignment, NoBlockGivesFalseAndStoresNothing) {
    GridScene scene(1, 1, 0, 0, 3);
    const auto pointsBefore = scene.cloud->points();
    for (const KeySet& keys : {scene.chunk->cameraKeys(), KeySet{}}) {
        HierarchicalReport report;
        testing::LogCapture log;
        const bool ok = alignHierarchical(alignmentParams(AlignmentMethod::Hierarchical),
                                          scene.chunk, keys, ProgressCallback(), &report);
        const std::string out = log.out();
        EXPECT_FALSE(ok) << out;
        EXPECT_EQ(report.blocks, 0u);
        for (const auto& camera : scene.cameras) {
            EXPECT_FALSE(camera->hasTransform());
        }
        EXPECT_EQ(scene.cloud->points(), pointsBefore);
        if (!keys.empty()) {
            EXPECT_EQ(report.unmatched.size(), 4u);
            EXPECT_NE(out.find("4 cameras left unaligned"), std::string::npos) << out;
        }
    }
}

}  // namespace hierarchical_alignment_test
}  // namespace orb
