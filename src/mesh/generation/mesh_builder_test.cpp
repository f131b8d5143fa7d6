#include "mesh/generation/mesh_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/testing/dense_fixtures.h"
#include "mesh/generation/testing/surface_distance.h"

namespace orb {
namespace mesh_builder_test {

const vector3<double> kCentre{0.4, -0.3, 0.2};
constexpr double kRadius = 0.5;
constexpr double kResolution = 0.01;  // 120 cells over the region: depth 7

struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<MeshModel> model = std::make_shared<MeshModel>();
};

std::unique_ptr<Scene> sphereScene(bool withCloud) {
    auto scene = std::make_unique<Scene>();
    Region region;
    region.center = kCentre;
    region.size = {1.2, 1.2, 1.2};
    scene->chunk->setRegion(region);
    if (withCloud) {
        scene->frame->setDenseCloud(dense_fixtures::cloudOf(
            dense_fixtures::spherePoints(kCentre, kRadius, 40000), 0.0005, kResolution));
    }
    return scene;
}

// Records the highest percent reported and can ask to stop.
class RecordingProgress : public ProgressCallback {
  public:
    mutable double last = -1;
    bool abort = false;
    void setProgress(double percent) const override { last = percent; }
    void checkAborted() const override {
        if (abort) {
            throw aborted();
        }
    }
};

// A mesh is closed when every undirected edge is shared by exactly two faces.
int openEdges(const Mesh& mesh) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (const Mesh::Face& f : mesh.faces) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = f.v[k];
            const std::uint32_t b = f.v[(k + 1) % 3];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    }
    int open = 0;
    for (const auto& [edge, n] : uses) {
        open += n != 2 ? 1 : 0;
    }
    return open;
}

// The largest distance of a vertex from the sampled sphere.
double worstSphereDistance(const Mesh& mesh) {
    double worst = 0;
    for (const Mesh::Vertex& v : mesh.vertices) {
        const double r = std::sqrt(std::pow(v.position.x - kCentre.x, 2) +
                                   std::pow(v.position.y - kCentre.y, 2) +
                                   std::pow(v.position.z - kCentre.z, 2));
        worst = std::max(worst, std::abs(r - kRadius));
    }
    return worst;
}

TEST(MeshBuilder, DenseSphereGivesAClosedSurfaceOnTheSphere) {
    const auto scene = sphereScene(true);
    testing::LogCapture log;
    MeshBuilder builder;
    builder.interpolationWeight = 0;  // as the model task sets it on the dense path
    RecordingProgress progress;
    builder.buildFromDenseCloud(scene->frame, {}, progress);
    EXPECT_NE(log.out().find("Grid size: 120 x 120 x 120\n"), std::string::npos) << log.out();
    EXPECT_NE(log.out().find("Tree depth: 7\n"), std::string::npos);
    EXPECT_EQ(builder.depth, 7);
    EXPECT_FLOAT_EQ(builder.minNodeSamples, 2.0f);
    EXPECT_FLOAT_EQ(builder.clipThreshold, 7 - 4.6f);
    builder.extractSurface(scene->model, progress);
    EXPECT_DOUBLE_EQ(builder.cellSize, kResolution);
    EXPECT_EQ(progress.last, 100);

    const Mesh& mesh = *scene->model->mesh();
    ASSERT_GT(mesh.faces.size(), 1000u);
    EXPECT_EQ(openEdges(mesh), 0);
    // Within one finest cell of the true sphere: the solver's cube spans 128 cells of 0.01.
    EXPECT_LT(worstSphereDistance(mesh), kResolution);
}

// A region turned about z maps into the cube and back onto the same sphere; a
// region that cuts the sphere crops the surface at its face, within a tenth of a cell.
TEST(MeshBuilder, RotatedAndCuttingRegions) {
    const auto scene = sphereScene(true);
    const double c = std::cos(0.5);
    const double s = std::sin(0.5);
    Region rotated;
    rotated.rot = Matrix3x3::identity();
    rotated.rot(0, 0) = c;
    rotated.rot(1, 0) = s;
    rotated.rot(0, 1) = -s;
    rotated.rot(1, 1) = c;
    rotated.center = kCentre;
    rotated.size = {1.2, 1.2, 1.2};
    scene->chunk->setRegion(rotated);
    MeshBuilder builder;
    builder.buildFromDenseCloud(scene->frame, {}, ProgressCallback());
    builder.extractSurface(scene->model, ProgressCallback());
    ASSERT_GT(scene->model->mesh()->faces.size(), 1000u);
    EXPECT_EQ(openEdges(*scene->model->mesh()), 0);
    EXPECT_LT(worstSphereDistance(*scene->model->mesh()), kResolution);

    Region cutting;
    cutting.center = kCentre + vector3<double>{0.3, 0, 0};  // x from 0.1: the sphere reaches -0.1
    cutting.size = {1.2, 1.2, 1.2};
    scene->chunk->setRegion(cutting);
    MeshBuilder cut;
    cut.buildFromDenseCloud(scene->frame, {}, ProgressCallback());
    cut.extractSurface(scene->model, ProgressCallback());
    const Mesh& mesh = *scene->model->mesh();
    ASSERT_GT(mesh.faces.size(), 1000u);
    EXPECT_GT(openEdges(mesh), 0);
    float lowest = 1e30f;
    for (const Mesh::Vertex& v : mesh.vertices) {
        lowest = std::min(lowest, v.position.x);
    }
    EXPECT_GE(lowest, 0.1 - 0.1 * kResolution - 1e-6);
    EXPECT_LT(lowest, 0.1 + kResolution);
    EXPECT_LT(worstSphereDistance(mesh), kResolution);
}

TEST(MeshBuilder, FrameWithoutDenseCloudFails) {
    const auto scene = sphereScene(false);
    MeshBuilder builder;
    EXPECT_THROW(builder.buildFromDenseCloud(scene->frame, {}, ProgressCallback()),
                 null_dense_cloud);
    try {
        builder.buildFromDenseCloud(scene->frame, {}, ProgressCallback());
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Null dense cloud");
    }
}

TEST(MeshBuilder, NamedFailures) {
    const auto scene = sphereScene(true);
    MeshBuilder builder;
    try {
        builder.extractSurface(scene->model, ProgressCallback());
        ADD_FAILURE() << "no solver";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null solver");
    }
    scene->chunk->setRegion(Region());
    try {
        builder.buildFromDenseCloud(scene->frame, {}, ProgressCallback());
        ADD_FAILURE() << "empty region";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty region");
    }
}

TEST(MeshBuilder, NoSelectedClassEmptiesTheMeshWithoutError) {
    const auto scene = sphereScene(true);
    scene->model->mesh()->vertices.resize(3);
    scene->model->mesh()->faces.resize(1);
    MeshBuilder builder;
    RecordingProgress progress;
    builder.buildFromDenseCloud(scene->frame, {300, -1}, ProgressCallback());
    builder.extractSurface(scene->model, progress);
    EXPECT_TRUE(scene->model->mesh()->vertices.empty());
    EXPECT_TRUE(scene->model->mesh()->faces.empty());
    EXPECT_EQ(progress.last, -1);  // nothing reported
}

TEST(MeshBuilder, AbortLeavesTheModelAsItWas) {
    const auto scene = sphereScene(true);
    scene->model->mesh()->vertices.resize(3);
    scene->model->mesh()->faces.resize(1);
    MeshBuilder builder;
    RecordingProgress progress;
    builder.buildFromDenseCloud(scene->frame, {}, progress);
    progress.abort = true;
    EXPECT_THROW(builder.extractSurface(scene->model, progress), aborted);
    EXPECT_EQ(scene->model->mesh()->vertices.size(), 3u);
    EXPECT_EQ(scene->model->mesh()->faces.size(), 1u);
}

// A resolution that is not a finite number (0/0, 1/0) must not reach the grid counts.
TEST(MeshBuilder, ResolutionThatIsNotANumberIsRefused) {
    const std::pair<const char*, bool> cases[] = {
        {"0/0", true}, {"1/0", true}, {"0", true}, {"1/50", false}};
    for (const auto& [text, fails] : cases) {
        const auto scene = sphereScene(true);
        scene->frame->denseCloud()->meta()->setValue("dense_cloud/resolution", text);
        MeshBuilder builder;
        testing::LogCapture log;
        if (fails) {
            try {
                builder.buildFromDenseCloud(scene->frame, {}, ProgressCallback());
                ADD_FAILURE() << text;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Zero resolution") << text;
            }
        } else {
            builder.buildFromDenseCloud(scene->frame, {}, ProgressCallback());
            EXPECT_DOUBLE_EQ(builder.cellSize, 0.02) << text;
        }
    }
}

// The depth is the smallest power of two covering the largest grid count; the cell is floored at
// the largest extent / 32768, so the deepest tree is 15. No class is selected: no point is read.
TEST(MeshBuilder, TreeDepthCoversTheLargestGridCount) {
    struct Case {
        vector3<double> size;
        double resolution;  // 0: no metadata
        const char* grid;
        int depth;
    };
    const Case cases[] = {
        {{1, 1, 1}, 1, "1 x 1 x 1", 0}, {{2, 1, 1}, 1, "2 x 1 x 1", 1},
        {{1, 3, 1}, 1, "1 x 3 x 1", 2}, {{1, 1, 4}, 1, "1 x 1 x 4", 2},
        {{5, 1, 1}, 1, "5 x 1 x 1", 3}, {{40, 10, 1000}, 0, "1310 x 327 x 32768", 15},
    };
    for (const Case& c : cases) {
        const auto scene = sphereScene(true);
        if (c.resolution == 0) {
            scene->frame->denseCloud()->meta()->remove("dense_cloud/resolution");
        }
        MeshBuilder builder;
        builder.regionSize = c.size;
        builder.regionCenter = kCentre;
        builder.cellSize = c.resolution;
        testing::LogCapture log;
        builder.buildFromDenseCloud(scene->frame, {300}, ProgressCallback());
        EXPECT_NE(log.out().find(std::string("Grid size: ") + c.grid + "\n"), std::string::npos)
            << log.out();
        EXPECT_EQ(builder.depth, c.depth) << c.grid;
    }
}

TEST(MeshBuilder, TiePointPathFixesItsSettings) {
    const auto scene = sphereScene(false);
    MeshBuilder builder;
    EXPECT_THROW(builder.buildFromPointCloud(scene->frame, ProgressCallback()), null_point_cloud);
    scene->frame->setPointCloud(std::make_shared<PointCloud>());
    builder.cellSize = 5;  // overwritten on this path
    builder.buildFromPointCloud(scene->frame, ProgressCallback());
    EXPECT_EQ(builder.depth, 9);
    EXPECT_FLOAT_EQ(builder.minNodeSamples, 6.0f);
    EXPECT_FLOAT_EQ(builder.clipThreshold, 4.4f);
    EXPECT_DOUBLE_EQ(builder.cellSize, 1.2 / 512);
    scene->model->mesh()->vertices.resize(3);
    builder.extractSurface(scene->model, ProgressCallback());
    EXPECT_TRUE(scene->model->mesh()->vertices.empty());
}

// A coarser level doubles the cell once per level and raises the clip threshold by one per level,
// never above depth - 1; a cell size the caller set is taken as it is.
TEST(MeshBuilder, CoarserLevelScalesTheCellButNotACallersCell) {
    const auto scene = sphereScene(true);
    DenseReader reader;
    reader.openFromCloud(*scene->frame->denseCloud());
    const int levels = reader.index().levels;
    ASSERT_GE(levels, 4);
    for (const int coarser : {0, 1, 3}) {
        MeshBuilder builder;
        builder.denseLevel = levels - 1 - coarser;
        builder.buildFromDenseCloud(scene->frame, {300}, ProgressCallback());
        EXPECT_DOUBLE_EQ(builder.cellSize, kResolution * (1 << coarser)) << coarser;
        const float d = static_cast<float>(builder.depth);
        EXPECT_FLOAT_EQ(builder.clipThreshold, std::min(d - 1, d - 4.6f + coarser)) << coarser;
        MeshBuilder given;
        given.denseLevel = levels - 1 - coarser;
        given.cellSize = 0.05;
        given.buildFromDenseCloud(scene->frame, {300}, ProgressCallback());
        EXPECT_DOUBLE_EQ(given.cellSize, 0.05) << coarser;
    }
}

// A known shape with noisy oriented samples: the true distance of a point from its surface, and
// `count` area-uniform samples moved along the true normal by Gaussian noise of `sigma` (fixed
// seed, Box-Muller by hand so that every standard library draws the same points).
struct NoisyShape {
    bool cube = false;  // else a sphere of kRadius about kCentre; the cube has side 2 kRadius
    double distance(const surface_distance::P3& p) const {
        const double d[3] = {p[0] - kCentre.x, p[1] - kCentre.y, p[2] - kCentre.z};
        if (!cube) {
            return std::abs(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) - kRadius);
        }
        double outside = 0, inside = -1e300;
        for (const double v : d) {
            const double q = std::abs(v) - kRadius;
            outside += std::max(q, 0.0) * std::max(q, 0.0);
            inside = std::max(inside, q);
        }
        return outside > 0 ? std::sqrt(outside) : -inside;
    }
    std::vector<dense_fixtures::Input> samples(int count, double sigma) const {
        std::uint64_t state = 0x9e3779b97f4a7c15ull;
        const auto uniform = [&] {  // splitmix64, then 53 bits into (0, 1)
            std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            z ^= z >> 31;
            return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
        };
        std::vector<dense_fixtures::Input> out;
        for (int i = 0; i < count; ++i) {
            double n[3], p[3];
            if (!cube) {
                const double z = 2 * uniform() - 1, phi = 2 * M_PI * uniform();
                const double s = std::sqrt(1 - z * z);
                n[0] = s * std::cos(phi), n[1] = s * std::sin(phi), n[2] = z;
                for (int a = 0; a < 3; ++a) {
                    p[a] = kRadius * n[a];
                }
            } else {
                const int face = std::min(5, static_cast<int>(6 * uniform()));
                const int axis = face / 2;
                const double side = face % 2 == 0 ? 1.0 : -1.0;
                const double u = (2 * uniform() - 1) * kRadius, v = (2 * uniform() - 1) * kRadius;
                n[0] = n[1] = n[2] = 0;
                n[axis] = side;
                p[axis] = side * kRadius;
                p[(axis + 1) % 3] = u;
                p[(axis + 2) % 3] = v;
            }
            const double g = std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform());
            out.push_back(dense_fixtures::oriented(
                kCentre.x + p[0] + sigma * g * n[0], kCentre.y + p[1] + sigma * g * n[1],
                kCentre.z + p[2] + sigma * g * n[2], n[0], n[1], n[2]));
        }
        return out;
    }
};

// Median and 90th percentile of the distance to the true surface of a mesh's vertices and
// `count` points uniform over its area.
std::pair<double, double> distanceQuantiles(const Mesh& mesh, const NoisyShape& shape,
                                            std::size_t count) {
    std::vector<double> d;
    for (const surface_distance::P3& p : surface_distance::surfaceSamples(mesh, count)) {
        d.push_back(shape.distance(p));
    }
    const auto at = [&](double q) {
        const auto k = d.begin() + static_cast<std::ptrdiff_t>(q * double(d.size() - 1));
        std::nth_element(d.begin(), k, d.end());
        return *k;
    };
    return {at(0.5), at(0.9)};
}

// The dense path's screening weight on 100,000 noisy samples (sigma 0.002, a fifth of a cell) of
// known shapes, at depth 7: our surface lies at least as close to the truth as Open3D 0.16's
// Poisson at equal depth on the same points (create_from_point_cloud_poisson, scale 1.1, no linear
// fit), whose median and 90th-percentile distances (vertices and 200,000 area samples) are pinned.
// First run (2026-12-18), ours at weight 2: sphere 0.000275 / 0.000676, cube 0.000285 / 0.000880;
// at weight 4 the sphere was 0.000330 / 0.000814, above Open3D's.
TEST(MeshBuilder, NoisyShapesLieAsCloseAsOpen3DsPoissonAtEqualDepth) {
    struct Case {
        bool cube;
        double peerMedian, peerP90;
    };
    for (const Case& c : {Case{false, 0.000314, 0.000777}, Case{true, 0.000452, 0.001137}}) {
        const NoisyShape shape{c.cube};
        const auto scene = sphereScene(false);
        scene->frame->setDenseCloud(
            dense_fixtures::cloudOf(shape.samples(100000, 0.002), 0.0001, kResolution));
        testing::LogCapture log;
        MeshBuilder builder;
        builder.interpolationWeight = MeshBuilder::kDenseInterpolationWeight;
        builder.buildFromDenseCloud(scene->frame, {}, ProgressCallback());
        builder.extractSurface(scene->model, ProgressCallback());
        ASSERT_EQ(builder.depth, 7);
        const Mesh& mesh = *scene->model->mesh();
        const auto [median, p90] = distanceQuantiles(mesh, shape, 200000);
        EXPECT_LE(median, c.peerMedian) << (c.cube ? "cube" : "sphere");
        EXPECT_LE(p90, c.peerP90) << (c.cube ? "cube" : "sphere");
        // As complete as Open3D's: every true sample within 0.5 % of the diagonal.
        const surface_distance::MeshDistance toMesh(mesh);
        for (const dense_fixtures::Input& t : shape.samples(5000, 0)) {
            ASSERT_LE(toMesh.distance({t.position[0], t.position[1], t.position[2]}),
                      0.005 * std::sqrt(3.0));
        }
    }
}

// The resolution picks the depth; the cube then shrinks to 1.1 times the region's largest extent
// where that is finer than the resolution (just inside and just outside), never where the caller
// set the cell. No class is selected: no point is read.
TEST(MeshBuilder, CubeShrinksToTheRegionWhereThatIsFinerThanTheResolution) {
    struct Case {
        double extent;  // of the region's largest side, resolution 1
        double callerCell;
        int depth;
        double cell;
    };
    const double edge = 128 / MeshBuilder::kCubeMargin;  // 116.36: the fitted cell is 1 at depth 7
    const Case cases[] = {
        {edge * (1 - 1e-6), 0, 7, MeshBuilder::kCubeMargin * edge * (1 - 1e-6) / 128},
        {edge * (1 + 1e-6), 0, 7, 1},
        {65, 0, 7, 1.1 * 65 / 128},
        {128, 0, 7, 1},
        {65, 1, 7, 1},
    };
    for (const Case& c : cases) {
        const auto scene = sphereScene(true);
        MeshBuilder builder;
        builder.regionSize = {c.extent, 2, 1};
        builder.regionCenter = kCentre;
        builder.cellSize = c.callerCell;
        scene->frame->denseCloud()->meta()->setValue("dense_cloud/resolution", "1");
        testing::LogCapture log;
        builder.buildFromDenseCloud(scene->frame, {300}, ProgressCallback());
        EXPECT_EQ(builder.depth, c.depth) << c.extent;
        EXPECT_NEAR(builder.cellSize, c.cell, 1e-12) << c.extent;
    }
    EXPECT_NEAR(MeshBuilder::fittedCell(edge, 7), 1, 1e-12);
}

}  // namespace mesh_builder_test
}  // namespace orb
