#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>
#include <utility>

#include "foundation/testing/log_capture.h"
#include "mesh/poisson/poisson_solver.h"
#include "mesh/poisson/testing/point_streams.h"

namespace orb {
namespace poisson_solver_test {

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
    for (const auto& f : solver.faces) {
        for (int k = 0; k < 3; ++k) {
            ++directed[{f[static_cast<size_t>(k)], f[static_cast<size_t>((k + 1) % 3)]}];
        }
    }
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1);
        const auto back = directed.find({edge.second, edge.first});
        ASSERT_NE(back, directed.end());
        EXPECT_EQ(back->second, 1);
    }
    for (const auto& v : solver.vertices) {
        const float r = std::sqrt((v.x - 0.5f) * (v.x - 0.5f) + (v.y - 0.5f) * (v.y - 0.5f) +
                                  (v.z - 0.5f) * (v.z - 0.5f));
        EXPECT_NEAR(r, 0.3f, 0.2f / 64);  // a fifth of the finest cell
    }
    // After the tree build's own reports: 10, the solve inside 10..75, 75, 76, the sweep inside
    // 76..100, 100.
    const auto& all = progress.reported;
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
    ASSERT_TRUE(solver.buildTree(points, nullptr));
    EXPECT_EQ(solver.pointCount, 0);
}

}  // namespace poisson_solver_test
}  // namespace orb
