/*
 * Runs the builder end to end on a sampled sphere inside a 1.2-sided region, so that expected grid
 * counts, depths and thresholds follow from the extent and the 0.01 resolution. Surfaces are
 * judged by two measures, edges not shared by exactly two faces and distance of vertices from the
 * sphere; both give 0 for an empty mesh, so a face count is asserted first. Other cases pin the
 * named errors, the early exits that empty or keep the model's mesh, and how cell, depth and clip
 * threshold are derived.
 */
#include "mesh/generation/mesh_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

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

namespace orb {
namespace mesh_builder_test {

// Off the origin and different on each axis, so that a lost or swapped shift in the mapping shows
// as distance from the sphere.
const vector3<double> kCentre{0.4, -0.3, 0.2};
// Leaves 0.1 between the sphere and each face of the 1.2 region, so the full region crops nothing.
constexpr double kRadius = 0.5;
constexpr double kResolution = 0.01;  // 120 cells over the region: depth 7

// Members are initialised in declaration order: frame is made from chunk, so chunk must stay ahead
// of it.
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
    // Starts at -1 so that no report differs from a report of 0; mutable because the base's
    // methods are const.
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
            // Smaller index first, so that an edge walked a to b in one face and b to a in its
            // neighbour is counted as one.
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
    // At the finest level no skipped levels are added, and 2.4 is below the cap of depth - 1 = 6.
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
    // The half extent of 0.6 exceeds the radius whichever way the box is turned, so the sphere
    // stays whole and the mesh must be closed.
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
    // A new builder, because the first one keeps the region it adopted and would ignore the
    // chunk's new one.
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
    // The tolerance of 0.1 cell puts the limit at 0.099; the last 1e-6 absorbs float rounding of
    // the positions. The upper bound after it shows that the surface really reaches the cut.
    EXPECT_GE(lowest, 0.1 - 0.1 * kResolution - 1e-6);
    EXPECT_LT(lowest, 0.1 + kResolution);
    EXPECT_LT(worstSphereDistance(mesh), kResolution);
}

TEST(MeshBuilder, FrameWithoutDenseCloudFails) {
    const auto scene = sphereScene(false);
    MeshBuilder builder;
    EXPECT_THROW(builder.buildFromDenseCloud(scene->frame, {}, ProgressCallback()),
                 null_dense_cloud);
    // This block checks only the message; it would pass if nothing were thrown, which the check
    // above rules out.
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
        // No earlier build has stored a region in this builder, so it goes to the chunk and finds
        // a zero size.
        builder.buildFromDenseCloud(scene->frame, {}, ProgressCallback());
        ADD_FAILURE() << "empty region";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty region");
    }
}

TEST(MeshBuilder, NoSelectedClassEmptiesTheMeshWithoutError) {
    const auto scene = sphereScene(true);
    // Contents to be cleared, so that an empty mesh at the end is the work of extractSurface.
    scene->model->mesh()->vertices.resize(3);
    scene->model->mesh()->faces.resize(1);
    MeshBuilder builder;
    RecordingProgress progress;
    // Both numbers lie outside 0 to 255 and are dropped, but the set is not empty, so no class is
    // selected rather than every class. The build gets its own callback, leaving progress to
    // record extraction alone.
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
    // Raised only after the build, so the abort strikes inside extractSurface, before the model is
    // written.
    progress.abort = true;
    EXPECT_THROW(builder.extractSurface(scene->model, progress), aborted);
    EXPECT_EQ(scene->model->mesh()->vertices.size(), 3u);
    EXPECT_EQ(scene->model->mesh()->faces.size(), 1u);
}

// A resolution that is not a finite number (0/0, 1/0) must not reach the grid counts.
TEST(MeshBuilder, ResolutionThatIsNotANumberIsRefused) {
    // 0 is stopped by the zero test; 0/0 and 1/0 get past it and are stopped by the finite test
    // after the floor; 1/50 is the valid contrast.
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
    // The counts 3, 4 and 5 straddle a power of two: 3 and 4 fit in 4 cells, 5 needs 8. In the
    // last case 40 / 4096 is below the floor of 1000 / 32768, about 0.0305, so x holds 1310.72
    // cells, cut to 1310.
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
        // A size set here takes the place of the chunk's 1.2 region; a cellSize of 1 likewise
        // skips the metadata, and 0 makes the build derive it.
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
    // An empty point cloud still builds; with no points extractSurface only clears the mesh.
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
    // The coarsest run asks for level levels - 4; with fewer levels that would be negative, which
    // means the finest.
    ASSERT_GE(levels, 4);
    for (const int coarser : {0, 1, 3}) {
        MeshBuilder builder;
        builder.denseLevel = levels - 1 - coarser;
        builder.buildFromDenseCloud(scene->frame, {300}, ProgressCallback());
        EXPECT_DOUBLE_EQ(builder.cellSize, kResolution * (1 << coarser)) << coarser;
        const float d = static_cast<float>(builder.depth);
        // The depths are 7, 6 and 4 for cells of 0.01, 0.02 and 0.08, so the threshold comes to
        // 2.4 each time and the cap is not reached.
        EXPECT_FLOAT_EQ(builder.clipThreshold, std::min(d - 1, d - 4.6f + coarser)) << coarser;
        MeshBuilder given;
        given.denseLevel = levels - 1 - coarser;
        given.cellSize = 0.05;
        given.buildFromDenseCloud(scene->frame, {300}, ProgressCallback());
        EXPECT_DOUBLE_EQ(given.cellSize, 0.05) << coarser;
    }
}

}  // namespace mesh_builder_test
}  // namespace orb
