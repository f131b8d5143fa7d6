/*
 * Runs the mesher on small synthetic clouds and compares the mesh with the exact surface and with
 * how many faces share an edge. A Scene owns the chunk, frame and model, and the mesh under test
 * belongs to that model, so the scene must outlive what a test reads from it. The sphere and step
 * regions are sized to split into two blocks along x, which puts the seam between blocks under
 * test. The clean-up and block size tests need no cloud and call their functions directly.
 */
#include "mesh/generation/mls_mesher.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/mesh_weld.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/testing/dense_fixtures.h"

namespace orb {
namespace mls_mesher_test {

using dense_fixtures::cloudOf;
using dense_fixtures::Input;
using dense_fixtures::oriented;
using dense_fixtures::spherePoints;

// Ground z = 0 for x < 0 and z = h for x >= 0, joined by a wall at x = 0 facing -x; sampled on a
// square lattice of spacing d over [-hx, hx] x [-hy, hy].
std::vector<Input> stepPoints(double hx, double hy, double h, double d) {
    std::vector<Input> out;
    for (double y = -hy; y <= hy; y += d) {
        for (double x = -hx; x <= hx; x += d) {
            out.push_back(oriented(x, y, x < 0 ? 0.0 : h, 0, 0, 1));
        }
        // Starts half a spacing up so that no wall point coincides with the ground: for h = 0.2
        // and d = 0.004 a row gets 50 wall points, from z = 0.002 to 0.198.
        for (double z = d / 2; z < h; z += d) {
            out.push_back(oriented(0, y, z, -1, 0, 0));
        }
    }
    return out;
}

// Distance from p to the step surface (ground, top and wall).
double stepDistance(const vector3<float>& p, double h) {
    // Each piece ends at x = 0 or at a wall end, and past that end the distance is taken to the
    // edge line. For p = (-0.03, 0, 0.24) and h = 0.2, ground gives 0.24 while top and wall both
    // give hypot(0.03, 0.04) = 0.05, so the result is 0.05.
    const double x = p.x;
    const double z = p.z;
    const double ground = x < 0 ? std::abs(z) : std::hypot(x, z);
    const double top = x >= 0 ? std::abs(z - h) : std::hypot(x, z - h);
    const double wall =
        (z >= 0 && z <= h) ? std::abs(x) : std::hypot(x, std::min(std::abs(z), std::abs(z - h)));
    return std::min({ground, top, wall});
}

// The chunk is declared first because the frame's initialiser uses it. Keeping it here also keeps
// it alive for build, which refuses a frame whose chunk is gone.
struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    MeshModel model;
};

// A null cloud leaves the frame without one, which is how the "Null dense cloud" case is set up.
std::unique_ptr<Scene> sceneWith(const std::shared_ptr<DenseCloud>& cloud, const Region& region) {
    auto scene = std::make_unique<Scene>();
    scene->chunk->setRegion(region);
    if (cloud) {
        scene->frame->setDenseCloud(cloud);
    }
    return scene;
}

Region boxRegion(const vector3<double>& center, const vector3<double>& size) {
    Region r;
    r.center = center;
    r.size = size;
    return r;
}

// How many faces use each undirected edge.
std::map<std::pair<std::uint32_t, std::uint32_t>, int> edgeUses(const Mesh& mesh) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (const Mesh::Face& f : mesh.faces) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = f.v[k];
            const std::uint32_t b = f.v[(k + 1) % 3];
            // The smaller index goes first, so the two directions in which neighbouring faces run
            // along an edge land in one entry. A count of 1 marks an open border, 2 a closed
            // surface.
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    }
    return uses;
}

// The reference points into the mesh held by the scene's model and is valid while the scene lives
// and its mesh is not replaced.
const Mesh& buildMesh(Scene& scene, MlsMesher& mesher) {
    mesher.build(scene.frame, scene.model, ProgressCallback());
    return *scene.model.mesh();
}

// The sphere cut by the block seam: a region 400 cells long in x gives two blocks along x, whose
// shared layer of corners runs through the sphere's centre.
constexpr double kSphereResolution = 0.0075;
const vector3<double> kSphereCentre{0.4, -0.3, 0.2};
constexpr double kSphereRadius = 0.3;

std::unique_ptr<Scene> sphereScene() {
    const auto cloud =
        cloudOf(spherePoints(kSphereCentre, kSphereRadius, 70000), 0.0005, kSphereResolution);
    // The shift by one cell puts the seam on the centre. The grid starts 1.5 left of the region
    // centre and the second block starts at corner 201, so the seam lies at -1.5 + 201 × 0.0075 =
    // 0.0075 from the region centre, which cancels the -0.0075.
    return sceneWith(cloud, boxRegion(kSphereCentre + vector3<double>{-0.0075, 0, 0},
                                      {400 * kSphereResolution, 0.8, 0.8}));
}

TEST(MlsMesher, SphereIsClosedAcrossBlocksAndNearTheTrueSurface) {
    const auto scene = sphereScene();
    MlsMesher mesher;
    const Mesh& mesh = buildMesh(*scene, mesher);
    EXPECT_EQ(mesher.gridSize[0], 401);
    EXPECT_EQ(mesher.blockSize[0], 201);  // two blocks along x
    EXPECT_EQ(mesher.blockSize[1], mesher.gridSize[1]);
    // Stops here on a nearly empty mesh, since the loops below would pass without checking
    // anything.
    ASSERT_GT(mesh.faces.size(), 1000u);
    double worst = 0;
    for (const Mesh::Vertex& v : mesh.vertices) {
        const vector3<double> p{v.position.x, v.position.y, v.position.z};
        worst = std::max(worst, std::abs((p - kSphereCentre).norm() - kSphereRadius));
        // The weighted mean is truncated: one point colour may come out one below.
        EXPECT_NEAR(v.color[0], 200, 1);
        EXPECT_NEAR(v.color[1], 100, 1);
        EXPECT_NEAR(v.color[2], 50, 1);
    }
    EXPECT_LT(worst, 0.1 * kSphereResolution);
    // Closed: every edge has two faces, the seam's included.
    int seamEdges = 0;
    const double seamX = kSphereCentre.x;
    for (const auto& [edge, count] : edgeUses(mesh)) {
        EXPECT_EQ(count, 2);
        const double xa = mesh.vertices[edge.first].position.x;
        const double xb = mesh.vertices[edge.second].position.x;
        // Counts edges that touch or cross the seam plane; the slack of 1e-6 absorbs the rounding
        // of single-precision positions.
        seamEdges += (std::min(xa, xb) <= seamX + 1e-6 && std::max(xa, xb) >= seamX - 1e-6);
    }
    EXPECT_GT(seamEdges, 100);  // the seam does cut the surface
}

TEST(MlsMesher, GivesTheSameMeshAtOneAndFourThreads) {
    const auto run = [](int threads) {
        // The old thread limit is put back before returning so that later tests run as they would
        // have without this one.
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        const auto scene = sphereScene();
        MlsMesher mesher;
        const Mesh& mesh = buildMesh(*scene, mesher);
        omp_set_num_threads(before);
        // Copies the vertices and faces, because the scene that owns the mesh is destroyed when
        // the lambda returns.
        return std::make_pair(mesh.vertices, mesh.faces);
    };
    const auto [oneVertices, oneFaces] = run(1);
    const auto [fourVertices, fourFaces] = run(4);
    ASSERT_FALSE(oneFaces.empty());
    // Exact equality, order included: a mesh with the same shape but vertices numbered in another
    // order would fail.
    EXPECT_TRUE(oneVertices == fourVertices);
    EXPECT_TRUE(oneFaces == fourFaces);
}

TEST(MlsMesher, StepIsFollowedAndOpenOnlyAtTheGridsBorder) {
    // Axes of length 2: the mesher works in the frame of their unit directions.
    constexpr double res = 0.01;
    constexpr double h = 0.2;
    // The box spans z from -0.1 to 0.3, so ground and top both stay 0.1 away from its z faces and
    // the surface can leave the grid through the x and y faces alone.
    Region region = boxRegion({0, 0, 0.1}, {400 * res, 40 * res, 40 * res});
    for (int a = 0; a < 3; ++a) {
        region.rot(a, a) = 2;
    }
    // The points run to 2.3 and 0.3, past the box's half sizes of 2 and 0.2 by more than the 0.03
    // within which a corner looks for points. Corners on the border thus have data on all sides,
    // and the surface ends because the grid does.
    const auto cloud = cloudOf(stepPoints(2.3, 0.3, h, 0.004), 0.0005, res);
    const auto scene = sceneWith(cloud, region);
    MlsMesher mesher;
    const Mesh& mesh = buildMesh(*scene, mesher);
    EXPECT_EQ(mesher.blockSize[0], 201);
    ASSERT_GT(mesh.faces.size(), 1000u);
    double worst = 0;
    for (const Mesh::Vertex& v : mesh.vertices) {
        // The wall's corners are rounded by the fit: measure away from them.
        if (std::abs(v.position.x) > 4 * res) {
            // Four cells is 0.04, beyond the 0.03 support radius, so wall points do not bend the
            // surface measured here.
            worst = std::max(worst, stepDistance(v.position, h));
        }
    }
    EXPECT_LT(worst, 0.05 * res);
    // An edge with one face lies on the grid's outer faces (the data runs past them); a gap at
    // the block seam x = 0.01 would leave one there.
    const double xEdge = 2 - 1.5 * res;
    // A cell and a half inside the box face, here 0.185, so an edge within the outermost cell
    // counts as border.
    const double yEdge = 0.2 - 1.5 * res;
    int open = 0;
    for (const auto& [edge, count] : edgeUses(mesh)) {
        EXPECT_LE(count, 2);
        if (count == 1) {
            const auto& a = mesh.vertices[edge.first].position;
            const auto& b = mesh.vertices[edge.second].position;
            const bool border = (std::abs(a.x) > xEdge && std::abs(b.x) > xEdge) ||
                                (std::abs(a.y) > yEdge && std::abs(b.y) > yEdge);
            open += border ? 0 : 1;
        }
    }
    EXPECT_EQ(open, 0);
}

// The scene is a function so that it is built inside the loop, under its case's trace. The lambdas
// capture `unit` by reference and must not outlive the test body.
struct FailureCase {
    const char* name;
    std::function<std::unique_ptr<Scene>()> scene;
    const char* message;
};

TEST(MlsMesher, FailsClearly) {
    const Region unit = boxRegion({0, 0, 0}, {1, 1, 1});
    // The two zero-region cases differ in the metadata. Without a resolution the spacing falls
    // back to 0 / 4096 = 0 and that is reported first; with 0.05 the empty region is what remains
    // to report. At 1e-12 a unit box would need about 1e12 corners per axis.
    const std::vector<FailureCase> cases = {
        {"no dense cloud", [&] { return sceneWith(nullptr, unit); }, "Null dense cloud"},
        {"empty cloud", [&] { return sceneWith(cloudOf({}, 0.001, 0.05), unit); }, "Empty surface"},
        {"three points",
         [&] {
             return sceneWith(cloudOf({oriented(0, 0, 0, 0, 0, 1), oriented(0.01, 0, 0, 0, 0, 1),
                                       oriented(0, 0.01, 0, 0, 0, 1)},
                                      0.001, 0.05),
                              unit);
         },
         "Empty surface"},
        {"zero region, no resolution",
         [&] { return sceneWith(cloudOf(spherePoints({}, 1, 100), 0.01, 0), Region{}); },
         "Zero resolution"},
        {"zero region with resolution",
         [&] { return sceneWith(cloudOf(spherePoints({}, 1, 100), 0.01, 0.05), Region{}); },
         "Empty region"},
        {"negative resolution",
         [&] { return sceneWith(cloudOf(spherePoints({}, 1, 100), 0.01, -0.05), unit); },
         "Invalid grid size"},
        {"resolution too fine for 32-bit corners",
         [&] { return sceneWith(cloudOf(spherePoints({}, 1, 100), 0.01, 1e-12), unit); },
         "Invalid grid size"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scene = c.scene();
        MlsMesher mesher;
        try {
            mesher.build(scene->frame, scene->model, ProgressCallback());
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(MlsMesher, UsesOnlyThePointsOfTheChosenClasses) {
    // Sphere points are class 1; a set without it (a member past 255 is ignored) reads none.
    const auto cloud = cloudOf(spherePoints({}, 0.3, 20000), 0.0005, 0.02);
    // 257 is chosen because it would turn into 1, the class of the points, if it were cut to eight
    // bits; the expected count of 0 shows that it is ignored.
    for (const auto& [classes, count] : std::vector<std::pair<std::set<std::int32_t>, std::string>>{
             {{}, "point count: 20000"},
             {{1}, "point count: 20000"},
             {{2, 257}, "point count: 0"}}) {
        const auto scene = sceneWith(cloud, boxRegion({}, {0.8, 0.8, 0.8}));
        MlsMesher mesher;
        mesher.classes = classes;
        orb::testing::LogCapture log;
        if (classes.count(1) != 0 || classes.empty()) {
            EXPECT_NO_THROW(mesher.build(scene->frame, scene->model, ProgressCallback()));
        } else {
            EXPECT_THROW(
                {
                    try {
                        mesher.build(scene->frame, scene->model, ProgressCallback());
                    } catch (const std::runtime_error& e) {
                        EXPECT_STREQ(e.what(), "Empty surface");
                        // The inner handler checks the message, then throws again so that
                        // EXPECT_THROW still sees the exception.
                        throw;
                    }
                },
                std::runtime_error);
        }
        // The newline makes the whole number count: without it, 200001 would also match 20000. The
        // line is checked for the failing build too, since it is printed before the error.
        EXPECT_NE(log.out().find(count + "\n"), std::string::npos) << log.out();
    }
}

// Aborts when asked for a percentage at or past `from`.
class AbortAt : public ProgressCallback {
  public:
    explicit AbortAt(double from) : from_(from) {}
    void setProgress(double percent) const override {
        // Recorded before the throw, so the percentage that stopped the build is in the list as
        // well.
        seen.push_back(percent);
        if (percent >= from_) {
            throw aborted();
        }
    }
    // Mutable because setProgress is const but has to record its calls.
    mutable std::vector<double> seen;

  private:
    double from_;
};

TEST(MlsMesher, AnAbortBetweenBlocksStopsTheBuild) {
    const auto scene = sphereScene();
    MlsMesher mesher;
    const AbortAt abort(50);
    EXPECT_THROW(mesher.build(scene->frame, scene->model, abort), aborted);
    // Two blocks: 0 % before the first, 50 % before the second, where it stopped.
    EXPECT_EQ(abort.seen, (std::vector<double>{0, 50}));
}

TEST(MlsMesher, RefusesAFrameWhoseChunkIsGone) {
    std::shared_ptr<Frame> frame;
    {
        // The chunk's only owner here is this block's variable; leaving the block lets it go while
        // the frame lives on.
        auto chunk = Chunk::create();
        frame = chunk->addFrame();
    }
    MeshModel model;
    MlsMesher mesher;
    if (frame->chunk()) {
        GTEST_SKIP() << "the frame keeps its chunk alive";
    }
    EXPECT_THROW(mesher.build(frame, model, ProgressCallback()), std::runtime_error);
}

TEST(MlsMesher, BlockSizeSplitsAxesNearTwoHundredFiftySixCells) {
    // The expected values follow from rounding g / 256 to a block count of at least one and then
    // dividing g by it, rounded up. 383 / 256 rounds to 1 and stays whole; 384 / 256 = 1.5 rounds
    // to 2 and gives 192; 640 / 256 = 2.5 rounds to 3 and gives 214.
    const std::vector<std::pair<int, int>> cases = {{1, 1},     {2, 2},     {300, 300},
                                                    {383, 383}, {384, 192}, {385, 193},
                                                    {639, 320}, {640, 214}, {4097, 257}};
    for (const auto& [g, b] : cases) {
        EXPECT_EQ(MlsMesher::blockSizeFor(g), b) << g;
    }
}

std::unique_ptr<Mesh> facesOnly(const std::vector<std::array<std::uint32_t, 3>>& faces,
                                std::uint32_t vertices) {
    auto mesh = std::make_unique<Mesh>();
    // Vertices keep their default position, and the merge test relies on vertices 0 and 3 starting
    // out equal.
    mesh->vertices.resize(vertices);
    for (const auto& f : faces) {
        mesh->faces.push_back(Mesh::Face{f, 0});
    }
    return mesh;
}

TEST(MlsMesher, CleanUpKeepsOneFacePerOrientation) {
    const auto owned =
        facesOnly({{1, 2, 0}, {2, 0, 1}, {0, 1, 2}, {0, 2, 1}, {3, 3, 1}, {1, 2, 3}}, 4);
    Mesh& mesh = *owned;
    removeDegenerateFaces(mesh);
    removeRepeatedFaces(mesh);
    std::vector<std::array<std::uint32_t, 3>> got;
    for (const Mesh::Face& f : mesh.faces) {
        got.push_back(f.v);
    }
    EXPECT_EQ(got, (std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}, {0, 2, 1}, {1, 2, 3}}));
}

TEST(MlsMesher, MergesOnlyExactlyEqualPositions) {
    const auto near = facesOnly({{0, 1, 2}, {3, 1, 2}}, 4);
    const auto far = facesOnly({{0, 1, 2}, {3, 1, 2}}, 4);
    Mesh& mesh = *near;
    Mesh& apart = *far;
    for (Mesh* m : {&mesh, &apart}) {
        m->vertices[1].position = {1, 0, 0};
        m->vertices[2].position = {0, 1, 0};
    }
    // The smallest step above zero that a float can take: any merging tolerance at all would join
    // this vertex to vertex 0.
    apart.vertices[3].position = {0, 0, std::nextafter(0.0f, 1.0f)};
    mergeDuplicateVertices(mesh);
    mergeDuplicateVertices(apart);
    EXPECT_EQ(mesh.vertices.size(), 3u);
    // Welding makes the two faces identical but drops neither; that is left to
    // removeRepeatedFaces.
    EXPECT_EQ(mesh.faces[0].v, mesh.faces[1].v);
    EXPECT_EQ(apart.vertices.size(), 4u);
    EXPECT_NE(apart.faces[0].v, apart.faces[1].v);
}

}  // namespace mls_mesher_test
}  // namespace orb
