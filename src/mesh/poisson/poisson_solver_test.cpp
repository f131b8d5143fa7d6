/*
 * Runs whole reconstructions of synthetic clouds through the public solver and judges the
 * resulting mesh. One sphere is checked for closedness, radius and progress order; pairs of
 * solvers run at once are compared with single runs; an empty cloud must give a zero count; and a
 * fixed cloud must hash to pinned values at different thread counts. Points reach the solver
 * through an in-memory stream, and each test captures the log for its duration because the solver
 * writes to it.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include "foundation/testing/log_capture.h"
#include "mesh/poisson/poisson_solver.h"
#include "mesh/poisson/testing/point_streams.h"

namespace orb {
namespace poisson_solver_test {

// Serves a stored cloud. The cursor stays at the end until reset, so every pass sees the same
// points in the same order. The constant colour has no influence on the mesh, since the solver's
// adaptor drops it.
class Points final : public PoissonPointStreamInterface {
  public:
    explicit Points(std::vector<::orb::testing::OrientedPoint> points)
        : points_(std::move(points)) {}
    void reset() override { cursor_ = 0; }
    bool nextPoint(float position[3], float normal[3], uint8_t colour[3]) override {
        if (cursor_ >= points_.size()) {
            return false;
        }
        for (int a = 0; a < 3; ++a) {
            position[a] = points_[cursor_].position[a];
            normal[a] = points_[cursor_].normal[a];
            colour[a] = 200;
        }
        ++cursor_;
        return true;
    }

  private:
    std::vector<::orb::testing::OrientedPoint> points_;
    size_t cursor_ = 0;
};

// Keeps the reports in order of arrival and never aborts.
class Progress final : public PoissonProgressInterface {
  public:
    void setProgress(double percent) override { reported.push_back(percent); }
    void checkAborted() override {}
    std::vector<double> reported;
};

TEST(PoissonSolver, SpherePointsGiveAClosedSurfaceOnTheSphere) {
    ::orb::testing::LogCapture log;
    Points points(::orb::testing::spherePoints(3000, 0.5f, 0.5f, 0.5f, 0.3f));
    Progress progress;
    PoissonSolver solver;
    solver.depth = 6;
    ASSERT_TRUE(solver.buildTree(points, &progress));
    EXPECT_EQ(solver.pointCount, 3000);
    ASSERT_TRUE(solver.buildSurface(&progress));
    ASSERT_GT(solver.faces.size(), 1000u);
    // Every edge in both directions exactly once: closed and consistently turned.
    std::map<std::pair<int, int>, int> directed;
    // A triangle {4, 7, 9} counts the edges 4 to 7, 7 to 9 and 9 to 4, and its neighbour across
    // the first must supply 7 to 4. A hole leaves an edge without its reverse, and a triangle
    // turned the wrong way makes a direction count 2.
    for (const auto& f : solver.faces) {
        for (int k = 0; k < 3; ++k) {
            ++directed[{f[static_cast<size_t>(k)], f[static_cast<size_t>((k + 1) % 3)]}];
        }
    }
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1);
        const auto back = directed.find({edge.second, edge.first});
        // Stops the test here because the iterator is dereferenced next.
        ASSERT_NE(back, directed.end());
        EXPECT_EQ(back->second, 1);
    }
    for (const auto& v : solver.vertices) {
        const float r = std::sqrt((v.x - 0.5f) * (v.x - 0.5f) + (v.y - 0.5f) * (v.y - 0.5f) +
                                  (v.z - 0.5f) * (v.z - 0.5f));
        // Depth 6 splits the side of the unit cube into 64 cells, so the tolerance is about
        // 0.0031.
        EXPECT_NEAR(r, 0.3f, 0.2f / 64);  // a fifth of the finest cell
    }
    // After the tree build's own reports: 10, the solve inside 10..75, 75, 76, the sweep inside
    // 76..100, 100.
    const auto& all = progress.reported;
    // The tree build reports into the same sink, so the sequence is examined only from the first
    // exact 10. Equal neighbours are accepted by the sorted check, for instance when the solve
    // ends on 75 and the phase then reports 75 itself.
    const auto ten = std::find(all.begin(), all.end(), 10.0);
    ASSERT_NE(ten, all.end());
    const std::vector<double> p(ten, all.end());
    ASSERT_GE(p.size(), 4u);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_NE(std::find(p.begin(), p.end(), 75.0), p.end());
    EXPECT_NE(std::find(p.begin(), p.end(), 76.0), p.end());
    EXPECT_EQ(p.back(), 100.0);
    EXPECT_NE(log.out().find("faces extracted in "), std::string::npos);
}

// The defaulted comparison is exact for every float and face index, and order counts too, so runs
// must agree without any tolerance.
struct Result {
    std::vector<std::array<float, 4>> vertices;
    std::vector<std::array<int, 3>> faces;
    bool operator==(const Result&) const = default;
};

Result reconstruct(float radius) {
    Points points(::orb::testing::spherePoints(2000, 0.5f, 0.5f, 0.5f, radius));
    PoissonSolver solver;
    solver.depth = 5;
    Result r;
    // If either stage returns false the result stays empty, which the callers' checks for
    // non-empty faces then catch.
    if (!solver.buildTree(points, nullptr) || !solver.buildSurface(nullptr)) {
        return r;
    }
    for (const auto& v : solver.vertices) {
        r.vertices.push_back({v.x, v.y, v.z, v.value});
    }
    r.faces = solver.faces;
    return r;
}

// Each solver owns its node numbering and memory: two at once give what each gives alone.
TEST(PoissonSolver, TwoReconstructionsAtOnceMatchOneAtATime) {
    ::orb::testing::LogCapture log;
    const Result a = reconstruct(0.3f);
    const Result b = reconstruct(0.2f);
    ASSERT_FALSE(a.faces.empty());
    ASSERT_FALSE(b.faces.empty());
    // Interference between threads depends on timing, hence several rounds. The two radii differ,
    // so state shared between the solvers would show up as a changed mesh. Each thread writes its
    // own result, which is read only after the join.
    for (int round = 0; round < 3; ++round) {
        Result a2;
        Result b2;
        std::thread first([&] { a2 = reconstruct(0.3f); });
        std::thread second([&] { b2 = reconstruct(0.2f); });
        first.join();
        second.join();
        EXPECT_TRUE(a2 == a);
        EXPECT_TRUE(b2 == b);
    }
}

TEST(PoissonSolver, NoUsablePointGivesNoPointCount) {
    ::orb::testing::LogCapture log;
    Points points({});
    PoissonSolver solver;
    // An empty stream is not a failure: the call returns true, and the zero count tells the caller
    // not to go on to buildSurface.
    ASSERT_TRUE(solver.buildTree(points, nullptr));
    EXPECT_EQ(solver.pointCount, 0);
}

// Two spheres of unequal density (the denser one bumpy), so that splat depths, pruning and the
// grading all vary across the tree.
std::vector<::orb::testing::OrientedPoint> unevenCloud() {
    std::vector<::orb::testing::OrientedPoint> points =
        ::orb::testing::spherePoints(6000, 0.4f, 0.45f, 0.5f, 0.25f);
    for (auto& p : points) {
        // Shifts each point along its normal by at most 0.02 either way. The normals stay those of
        // the smooth sphere.
        const float bump = 0.02f * std::sin(25 * p.normal[0]) * std::sin(19 * p.normal[2]);
        for (int a = 0; a < 3; ++a) {
            p.position[a] += bump * p.normal[a];
        }
    }
    // The centres lie about 0.357 apart while the radii add up to 0.37, so before the bumps the
    // two spheres slightly intersect.
    const auto small = ::orb::testing::spherePoints(1500, 0.72f, 0.6f, 0.55f, 0.12f);
    points.insert(points.end(), small.begin(), small.end());
    return points;
}

// FNV-1a over the bits of every vertex (position and value) and every face.
uint64_t meshHash(const PoissonSolver& solver) {
    // The hash depends on order: the same surface with its vertices or faces numbered differently
    // gives another value. The multiplication wraps modulo 2^64, which is well defined for
    // unsigned integers.
    uint64_t h = 1469598103934665603ull;
    auto add = [&h](const void* data, size_t size) {
        const auto* b = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            h = (h ^ b[i]) * 1099511628211ull;
        }
    };
    for (const auto& v : solver.vertices) {
        const float f[4] = {v.x, v.y, v.z, v.value};
        add(f, sizeof f);
    }
    for (const auto& f : solver.faces) {
        add(f.data(), sizeof(int) * 3);
    }
    return h;
}

uint64_t hashAt(int depth, int threads) {
    // The OpenMP thread count outlives this function, so it is put back after the run to keep
    // later tests at their usual setting.
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    Points points(unevenCloud());
    PoissonSolver solver;
    solver.depth = depth;
    solver.minNodeSamples = 1.5f;
    const bool built = solver.buildTree(points, nullptr) && solver.buildSurface(nullptr);
    omp_set_num_threads(before);
    // Zero stands for a failed build or an empty mesh and matches neither pinned hash.
    return built && !solver.faces.empty() ? meshHash(solver) : 0;
}

// The mesh of a fixed cloud, bit for bit, at every thread count: work on the solver's speed must
// leave it unchanged (a change that has to move it says how far, and updates these on its own).
TEST(PoissonSolver, MeshOfAFixedCloudIsPinned) {
    ::orb::testing::LogCapture log;
    const struct {
        int depth;
        uint64_t hash;
    } cases[] = {{5, 0x08bca71983558cd2ull}, {7, 0xa498bf54b5164a60ull}};
    for (const auto& c : cases) {
        // Both thread counts are held to the same constant, so the mesh may not depend on how the
        // parallel loops divide their work, for example through the order in which floats are
        // summed.
        for (const int threads : {1, 4}) {
            const uint64_t got = hashAt(c.depth, threads);
            EXPECT_EQ(got, c.hash)
                << "depth " << c.depth << ", " << threads << " threads: 0x" << std::hex << got;
        }
    }
}

}  // namespace poisson_solver_test
}  // namespace orb
