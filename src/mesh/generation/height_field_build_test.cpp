/*
 * Builds height-field meshes from synthetic terrain and compares them with the function that
 * generated the points; it also covers failures, aborts, class and camera filters, parallel builds
 * and a caller's own elevation source. Scene ties a chunk, its frame and a target model together,
 * and denseScene fills one with a cloud whose stored resolution becomes the grid's cell size.
 * verticalError reads heights back from the finished mesh and reduces them to the figures that the
 * accuracy tests bound. The failure and abort tests put marker vertices into the model first and
 * check that they survive, which relies on build leaving the model alone until the grid is filled
 * and setting the resolution last.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/elevation_source.h"
#include "mesh/generation/float_grid_filters.h"
#include "mesh/generation/height_field_mesher.h"
#include "mesh/generation/testing/terrain_fixtures.h"

namespace orb {
namespace height_field_build_test {

using namespace terrain_fixtures;

constexpr double kResolution = 0.02;
constexpr double kSpacing = 0.012;
constexpr double kNoise = 0.002;
const Hole kHole{-0.8, 0.4, 0.3};

struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    // Must stay declared after chunk: members are initialised in declaration order and this
    // initialiser calls chunk.
    std::shared_ptr<Frame> frame = chunk->addFrame();
    MeshModel model;
    Region region = tiltedRegion();

    Scene() { chunk->setRegion(region); }
};

// One terrain sampling shared by the tests (about 55 000 points).
const std::vector<vector3<double>>& samples() {
    // Sampled on the first call and kept for the whole run. The initialisation of a local static
    // is thread-safe, and the const reference keeps one test from changing another's points.
    static const auto s = terrainSamples(tiltedRegion(), kSpacing, kNoise, {kHole});
    return s;
}

// A lone hole of radius 0.3 reuses the shared samples; other hole lists, such as those with radius
// 0.2 or 0.25, are sampled afresh.
std::unique_ptr<Scene> denseScene(const std::vector<Hole>& holes = {kHole}) {
    auto scene = std::make_unique<Scene>();
    const auto points = holes.size() == 1 && holes[0].radius == kHole.radius
                            ? samples()
                            : terrainSamples(scene->region, kSpacing, kNoise, holes);
    // The last argument is the resolution stored with the cloud. The mesher reads its cell size
    // from there, not from the spacing of the points.
    scene->frame->setDenseCloud(terrainCloud(scene->region, points, kResolution));
    return scene;
}

class RecordingProgress : public ProgressCallback {
  public:
    // The overridden setProgress is const, so the recorded value has to be mutable.
    mutable double last = -1;
    // Build reports at most 100 at its own level, so the default of 1000 lets a build run to its
    // end.
    double abortAbove = 1000;
    void setProgress(double percent) const override {
        // Recorded before the check, so after an abort this holds the percentage that triggered
        // it.
        last = percent;
        if (percent > abortAbove) {
            throw aborted();
        }
    }
};

// rms and max cover only the points where the mesh has a height. A mesh that covers nothing
// therefore yields 0 for both and would meet any upper bound, so tests must also look at missing
// or count.
struct VerticalError {
    double rms = 0, max = 0;
    std::size_t count = 0, missing = 0;
};

// Errors of the mesh against the generating function on a 0.01 lattice of region points that
// `keep` selects, 3 cells inside the region's border.
template <class Keep>
VerticalError verticalError(const Mesh& mesh, const Region& region, Keep&& keep) {
    std::vector<vector2<double>> at;
    // The lattice is centred on the region's origin. A region 3 wide gives hx = 1.5 - 0.06 = 1.44,
    // which keeps the outer cells out of the statistics.
    const double hx = region.size.x / 2 - 3 * kResolution, hy = region.size.y / 2 - 3 * kResolution;
    for (double y = -hy; y <= hy; y += 0.01) {
        for (double x = -hx; x <= hx; x += 0.01) {
            if (keep(x, y)) {
                at.push_back({x, y});
            }
        }
    }
    const std::vector<double> z = meshHeights(mesh, region, at, 0.05);
    VerticalError e;
    double sum = 0;
    for (std::size_t k = 0; k < at.size(); ++k) {
        // NaN marks a lattice point for which no mesh height was found. It has to be skipped here,
        // since adding it would turn the whole sum into NaN.
        if (std::isnan(z[k])) {
            ++e.missing;
            continue;
        }
        const double d = z[k] - terrain(at[k].x, at[k].y);
        sum += d * d;
        // Setting HF_DEBUG prints each new maximum with its place. This must precede the update of
        // e.max below, after which the comparison could no longer hold.
        if (std::abs(d) > e.max && std::getenv("HF_DEBUG")) {
            std::printf("max at %.3f %.3f: %.4f\n", at[k].x, at[k].y, d);
        }
        e.max = std::max(e.max, std::abs(d));
        ++e.count;
    }
    e.rms = e.count > 0 ? std::sqrt(sum / double(e.count)) : 0;
    return e;
}

// True within 0.06 of the cliff line. Facets there span the step, so their vertical error reflects
// the cliff's height and not the mesher's accuracy.
bool nearCliff(double x) {
    return std::abs(x - kCliffX) < 3 * kResolution;
}

TEST(HeightFieldBuild, MeshesTerrainWithinItsErrorAndInterpolatesTheHole) {
    auto scene = denseScene();
    HeightFieldMesher mesher;
    RecordingProgress progress;
    testing::LogCapture log;
    mesher.build(scene->frame, scene->model, progress);
    // Exact equality is right here: build hands on the source's resolution without doing
    // arithmetic on it.
    EXPECT_EQ(mesher.resolution, kResolution);
    // 100 is reported only after the model has been validated, so this also shows that the build
    // ran to its end.
    EXPECT_EQ(progress.last, 100);
    EXPECT_THAT(log.out(), ::testing::HasSubstr("generating 150x120 grid (0.02 resolution)"));
    const Mesh& mesh = *scene->model.mesh();
    ASSERT_GT(mesh.faces.size(), 100u);
    const VerticalError data = verticalError(mesh, scene->region, [](double x, double y) {
        return !nearCliff(x) && !kHole.contains(x, y, -2 * kResolution);
    });
    const VerticalError hole = verticalError(
        mesh, scene->region, [](double x, double y) { return kHole.contains(x, y, kResolution); });
    std::printf("data: rms %.4f max %.4f over %zu; hole: rms %.4f max %.4f over %zu\n", data.rms,
                data.max, data.count, hole.rms, hole.max, hole.count);
    // Tolerances from the first run (data rms 0.0037, max 0.014; hole rms 0.011, max 0.024):
    // inside the data the triangulation's threshold (half a cell, 0.01) and the noise (0.002)
    // bound the error.
    EXPECT_EQ(data.missing, 0u);
    EXPECT_LT(data.rms, 0.006);
    EXPECT_LT(data.max, 0.025);
    EXPECT_EQ(hole.missing, 0u);
    EXPECT_LT(hole.rms, 0.02);
    EXPECT_LT(hole.max, 0.04);
    // The cliff survives: a cell either side of it the mesh is a cliff's height apart.
    const std::vector<double> z =
        meshHeights(mesh, scene->region, {{kCliffX - 0.06, -0.5}, {kCliffX + 0.06, -0.5}}, 0.05);
    // The expected step comes from the terrain function, so the ground's own change over the 0.12
    // between the two points is included.
    EXPECT_NEAR(z[1] - z[0], terrain(kCliffX + 0.06, -0.5) - terrain(kCliffX - 0.06, -0.5), 0.02);
}

TEST(HeightFieldBuild, HolesStayOpenWithoutInterpolationUnlessSmallEnoughToFill) {
    // Interpolation "Disabled": holes up to 500 cells are still closed by the rasterisation's
    // own filling. A hole of radius 0.3 covers about 700 cells of 0.02, one of 0.2 about 310.
    for (const double radius : {0.3, 0.2}) {
        SCOPED_TRACE(radius);
        auto scene = denseScene({{kHole.x, kHole.y, radius}});
        HeightFieldMesher mesher;
        // Turning this off skips interpolateGrid and with it the camera filter, which leaves the
        // source's rasterisation as the only step that can close a hole.
        mesher.interpolate = false;
        mesher.holeSizeLimit = 500;
        mesher.build(scene->frame, scene->model, ProgressCallback());
        const Hole hole{kHole.x, kHole.y, radius};
        const VerticalError e =
            verticalError(*scene->model.mesh(), scene->region,
                          [&](double x, double y) { return hole.contains(x, y, kResolution); });
        // Comparing doubles with == is reliable here because radius is a copy of the same literal.
        if (radius == 0.3) {
            EXPECT_EQ(e.count, 0u);  // open
        } else {
            EXPECT_EQ(e.missing, 0u);
            EXPECT_LT(e.max, 0.05);
        }
    }
}

TEST(HeightFieldBuild, MeshesTiePointsWithTheirSpacingAndWithoutSpikes) {
    Scene scene;
    std::vector<vector3<double>> points = terrainSamples(scene.region, 0.05, 0.0, {});
    // Lone spikes a metre up: the nine-neighbour median takes them back to the ground.
    for (std::size_t k = 0; k < points.size(); k += 97) {
        // Goes to region coordinates, replaces only the height, and returns to chunk coordinates,
        // so that "up" follows the tilted region and not the chunk's z axis.
        points[k] = toChunk(scene.region, {toRegion(scene.region, points[k]).x,
                                           toRegion(scene.region, points[k]).y, 1.0});
    }
    scene.frame->setPointCloud(terrainTiePoints(points));
    HeightFieldMesher mesher;
    mesher.sourceData = DataSource::TiePoints;
    testing::LogCapture log;
    mesher.build(scene.frame, scene.model, ProgressCallback());
    EXPECT_THAT(log.out(), ::testing::HasSubstr(" points extracted in "));
    // Tie points carry no stored resolution in this test. The source derives it from the points,
    // so it is only near the sampling step of 0.05.
    EXPECT_NEAR(mesher.resolution, 0.05, 0.01);
    const VerticalError e = verticalError(*scene.model.mesh(), scene.region, [](double x, double) {
        // Four sample spacings each side of the cliff are left out, a wider band than nearCliff's
        // 0.06 because the cells are coarser here.
        return std::abs(x - kCliffX) > 0.2;
    });
    std::printf("tie points: rms %.4f max %.4f over %zu\n", e.rms, e.max, e.count);
    EXPECT_EQ(e.missing, 0u);
    // From the first run (rms 0.017, max 0.118): the worst point lies in the border row four
    // cells beside the cliff, under a facet spanning between cell centres; a spike left would
    // stand 0.9 out.
    EXPECT_LT(e.rms, 0.025);
    EXPECT_LT(e.max, 0.15);
}

// Builds expected to fail, each with the message, the model and the resolution untouched.
struct FailCase {
    const char* name;
    vector3<double> size;
    DataSource source;    // sourceData
    bool cloud;           // the frame holds a dense cloud
    double resolution;    // its "dense_cloud/resolution" (0: none)
    const char* message;  // nullptr: std::bad_alloc
};

TEST(HeightFieldBuild, FailuresLeaveModelAndResolutionAlone) {
    // build compares the extents with ldexp(r, 64), which for this resolution is 2^-6 = 1/64,
    // exactly representable.
    const double tiny = std::ldexp(1.0, -70);  // 2^64 of it is 1/64
    // The next double above the limit must fail the overflow check. The limit itself passes it,
    // and then cellsAlong refuses 2^64 cells, about 1.8e19, with std::bad_alloc because that is
    // not below 9.2e18.
    const double exact = 1.0 / 64, over = std::nextafter(exact, 1.0);
    const DataSource dense = DataSource::DenseCloud, tie = DataSource::TiePoints;
    const DataSource model = DataSource::Model;  // neither: refused
    // The first case lacks both a region and a cloud, which fixes the order of the checks: region
    // before data. "no tie points" has a dense cloud, so the mesher must not fall back to the
    // other kind. A negative resolution makes the limit negative, so an extent of 1 exceeds it and
    // the overflow message results.
    const FailCase cases[] = {
        {"empty region first", {0, 0, 0}, dense, false, 0.02, "Empty region"},
        {"no dense cloud", {1, 1, 1}, dense, false, 0.02, "Null dense cloud"},
        {"no tie points", {1, 1, 1}, tie, true, 0.02, "Null point cloud"},
        {"no source kind", {1, 1, 1}, model, true, 0.02, "Null data source"},
        {"no resolution", {1, 1, 1}, dense, true, 0, "Zero grid resolution"},
        {"negative resolution", {1, 1, 1}, dense, true, -0.02, "Grid size overflow"},
        {"x just over 2^64 cells", {over, exact, 1}, dense, true, tiny, "Grid size overflow"},
        {"y just over 2^64 cells", {exact, over, 1}, dense, true, tiny, "Grid size overflow"},
        {"exactly 2^64 cells", {exact, exact, 1}, dense, true, tiny, nullptr},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        Region region;
        region.size = c.size;
        scene.chunk->setRegion(region);
        if (c.cloud) {
            using dense_fixtures::oriented;
            scene.frame->setDenseCloud(dense_fixtures::cloudOf(
                {oriented(0, 0, 0, 0, 0, 1), oriented(0.001, 0, 0, 0, 0, 1)}, 0.0005,
                c.resolution));
        }
        // Three marker vertices: a build that had begun to fill the model would change their
        // number.
        scene.model.mesh()->vertices.resize(3);
        HeightFieldMesher mesher;
        mesher.sourceData = c.source;
        mesher.resolution = 7;
        try {
            mesher.build(scene.frame, scene.model, ProgressCallback());
            ADD_FAILURE() << "no failure";
        } catch (const std::bad_alloc&) {
            // This handler must come before the one for std::exception, from which std::bad_alloc
            // derives. Reaching it is right only for a case without a message.
            EXPECT_EQ(c.message, nullptr);
        } catch (const std::exception& e) {
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(scene.model.mesh()->vertices.size(), 3u);
        EXPECT_EQ(mesher.resolution, 7);
    }
}

TEST(HeightFieldBuild, SmallExtentsKeepTwoCellsAndAFlatRegionBuilds) {
    // 0.37 / 0.125 = 2.96 cells: floor 2; 0.375 / 0.125 = 3 exactly. Region flat in z.
    Scene scene;
    Region region;
    region.size = {0.37, 0.375, 0};
    scene.chunk->setRegion(region);
    std::vector<vector3<double>> points;
    // The points run to about 0.3, past the half extents of 0.185 and 0.1875, so the border cells
    // hold data too.
    for (double y = -0.3; y <= 0.3; y += 0.01) {
        for (double x = -0.3; x <= 0.3; x += 0.01) {
            points.push_back({x, y, 0.1 * x});
        }
    }
    scene.frame->setDenseCloud(terrainCloud(region, points, 0.125));
    HeightFieldMesher mesher;
    testing::LogCapture log;
    mesher.build(scene.frame, scene.model, ProgressCallback());
    EXPECT_THAT(log.out(), ::testing::HasSubstr("generating 2x3 grid (0.125 resolution)"));
    // A plane needs no more than the four corner cells.
    EXPECT_EQ(scene.model.mesh()->vertices.size(), 4u);
    for (const Mesh::Vertex& v : scene.model.mesh()->vertices) {
        EXPECT_NEAR(v.position.z, 0.1 * v.position.x, 0.01);
    }
}

TEST(HeightFieldBuild, ClassesSelectTheDensePoints) {
    struct Case {
        // An empty set accepts all points. The cloud below carries class 1 throughout, so {2} and
        // {-1, 300} select nothing.
        std::set<std::int32_t> classes;
        bool meshed;
    };
    const Case cases[] = {{{}, true}, {{1}, true}, {{2}, false}, {{-1, 300}, false}};
    for (const Case& c : cases) {
        auto scene = std::make_unique<Scene>();
        Region region;
        region.size = {1, 1, 1};
        scene->chunk->setRegion(region);
        scene->frame->setDenseCloud(
            terrainCloud(region, terrainSamples(region, 0.02, 0, {}), 0.05, 1));
        HeightFieldMesher mesher;
        mesher.classes = c.classes;
        mesher.build(scene->frame, scene->model, ProgressCallback());
        // Selecting no points is not an error: the build completes and the mesh has no faces.
        EXPECT_EQ(!scene->model.mesh()->faces.empty(), c.meshed) << c.classes.size();
    }
}

TEST(HeightFieldBuild, AnAbortDuringInterpolationLeavesTheModel) {
    auto scene = denseScene();
    scene->model.mesh()->vertices.resize(3);
    HeightFieldMesher mesher;
    RecordingProgress progress;
    // The direct reports of 10 and 20 stay below this, and interpolation covers 20 to 80, so the
    // throw comes from a row finished inside the parallel loop. There it is captured and rethrown
    // on the calling thread, before triangulateGrid can touch the model.
    progress.abortAbove = 50;
    EXPECT_THROW(mesher.build(scene->frame, scene->model, progress), aborted);
    EXPECT_EQ(scene->model.mesh()->vertices.size(), 3u);
    // Still the initial value, since build assigns the resolution as its last step.
    EXPECT_EQ(mesher.resolution, 0);
}

TEST(HeightFieldBuild, CellsTooFewCamerasSeeAreLeftOut) {
    // Flat ground 30 units wide; one camera sees -10 <= x < 10 of it.
    for (const int minCount : {0, 1, 2}) {
        SCOPED_TRACE(minCount);
        Scene scene;
        Region region;
        region.size = {30, 2, 2};
        scene.chunk->setRegion(region);
        downCamera(*scene.chunk, 0);
        std::vector<vector3<double>> points;
        // The points reach 0.2 beyond the region on each side, so that the outermost cells are
        // filled as well.
        for (double y = -1.2; y <= 1.2; y += 0.1) {
            for (double x = -15.2; x <= 15.2; x += 0.1) {
                points.push_back({x, y, 0});
            }
        }
        scene.frame->setDenseCloud(terrainCloud(region, points, 0.25));
        HeightFieldMesher mesher;
        // The filter runs only when interpolation is on, so this test depends on that being the
        // mesher's default. A count of 0 skips the filter.
        mesher.minCameraCount = minCount;
        mesher.build(scene.frame, scene.model, ProgressCallback());
        // Reversed start values, so that the first vertex sets both.
        float lo = 1e9f, hi = -1e9f;
        for (const Mesh::Vertex& v : scene.model.mesh()->vertices) {
            lo = std::min(lo, v.position.x), hi = std::max(hi, v.position.x);
        }
        if (minCount == 0) {
            // Vertices sit at cell centres: 30 / 0.25 = 120 cells, the first centred at -15 +
            // 0.125 = -14.875. These values are exact in binary, hence the exact comparison.
            EXPECT_EQ(lo, -14.875f);
            EXPECT_EQ(hi, 14.875f);
        } else if (minCount == 1) {
            EXPECT_EQ(lo, -9.875f);  // the first cell centre the camera sees
            EXPECT_EQ(hi, 9.875f);
        } else {
            // With one camera in the chunk no cell can reach a count of 2, so the whole grid is
            // emptied.
            EXPECT_TRUE(scene.model.mesh()->faces.empty());
        }
    }
}

// Exact comparison, including the order of vertices and faces: the same surface with its vertices
// in another order counts as different.
bool sameMesh(const Mesh& a, const Mesh& b) {
    if (a.vertices.size() != b.vertices.size() || a.faces.size() != b.faces.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.vertices.size(); ++i) {
        const auto &p = a.vertices[i].position, &q = b.vertices[i].position;
        if (p.x != q.x || p.y != q.y || p.z != q.z) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.faces.size(); ++i) {
        if (a.faces[i].v != b.faces[i].v) {
            return false;
        }
    }
    return true;
}

TEST(HeightFieldBuild, TwoBuildsInParallelThreadsGiveTheMeshesOfOneAtATime) {
    auto first = denseScene();
    auto second = denseScene({{0.9, -0.5, 0.25}});
    HeightFieldMesher mesher;
    mesher.build(first->frame, first->model, ProgressCallback());
    mesher.build(second->frame, second->model, ProgressCallback());
    MeshModel a, b;
    // Each thread has its own mesher, because build writes its resolution member, and its own
    // model. The frames are the ones already built from, so the results must match exactly however
    // the rows were shared among threads.
    std::thread ta([&] { HeightFieldMesher().build(first->frame, a, ProgressCallback()); });
    std::thread tb([&] { HeightFieldMesher().build(second->frame, b, ProgressCallback()); });
    ta.join();
    tb.join();
    EXPECT_TRUE(sameMesh(*a.mesh(), *first->model.mesh()));
    EXPECT_TRUE(sameMesh(*b.mesh(), *second->model.mesh()));
    // Shows that the two scenes really differ, so that meshes mixed up between the threads would
    // be noticed above.
    EXPECT_FALSE(sameMesh(*a.mesh(), *b.mesh()));
}

// A source of a caller's own: a tilted plane z = 0.1 x at resolution 0.1, whatever is bound.
class PlaneSource final : public ElevationSource {
  public:
    // One letter per call, in order. resolution() is const and leaves no letter.
    std::string calls;
    void setTransform(const CoordinateTransform&) override { calls += "T"; }
    void setClasses(const std::set<std::int32_t>&) override { calls += "C"; }
    void setNoDataValue(float value) override {
        calls += "N";
        noData = value;
    }
    void setHoleSizeLimit(std::uint64_t) override { calls += "H"; }
    void setDenseCloud(const std::shared_ptr<DenseCloud>&) override { calls += "D"; }
    void extractPoints(const std::shared_ptr<PointCloud>&) override { calls += "P"; }
    double resolution() const override { return 0.1; }
    void rasterizePoints(float* grid, std::size_t width, std::size_t height,
                         const vector2<double>& min, const vector2<double>& max) override {
        calls += "R";
        for (std::size_t j = 0; j < height; ++j) {
            for (std::size_t i = 0; i < width; ++i) {
                // The x of the cell's centre in region coordinates. With 20 cells from -1 to 1,
                // cell 0 lies at -1 + 0.5 * 0.1 = -0.95.
                const double x = min.x + (double(i) + 0.5) * (max.x - min.x) / double(width);
                // Leaves about one cell in seven empty, along diagonals, so that interpolation has
                // gaps to fill.
                grid[j * width + i] = (i + j) % 7 == 3 ? noData : float(0.1 * x);
            }
        }
    }
    float noData = 0;
};

TEST(HeightFieldBuild, TakesTheCallersElevationSource) {
    Scene scene;
    Region region;
    region.size = {2, 1, 1};
    // Off the origin, to show that the source is given region coordinates (-1 to 1 in x) while the
    // finished mesh is in chunk coordinates (4 to 6). The height check below therefore subtracts
    // 5.
    region.center = {5, 0, 0};
    scene.chunk->setRegion(region);
    // An empty cloud is enough: build only requires that it exists, and PlaneSource ignores its
    // points.
    scene.frame->setPointCloud(std::make_shared<PointCloud>());
    PlaneSource source;
    HeightFieldMesher mesher;
    mesher.sourceData = DataSource::TiePoints;
    mesher.build(scene.frame, scene.model, source, ProgressCallback());
    // The settings must arrive before the data is bound, and the data before rasterising, so that
    // a source can apply them while extracting. P without D shows that only the requested kind was
    // bound.
    EXPECT_EQ(source.calls, "TCNHPR");
    EXPECT_EQ(source.noData, kEmptyHeight);
    EXPECT_EQ(mesher.resolution, 0.1);
    const Mesh& mesh = *scene.model.mesh();
    ASSERT_FALSE(mesh.faces.empty());
    for (const Mesh::Vertex& v : mesh.vertices) {
        // Data cells exactly, interpolated ones within the natural-neighbour error.
        EXPECT_NEAR(v.position.z, 0.1 * (v.position.x - 5), 1e-3);
    }
}

}  // namespace height_field_build_test
}  // namespace orb
