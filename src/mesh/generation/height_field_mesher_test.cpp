#include "mesh/generation/height_field_mesher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/float_grid_filters.h"

namespace orb {
namespace height_field_mesher_test {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr float X = kEmptyHeight;

struct Terrain {
    std::size_t width, height;
    GridBounds bounds;
    std::function<double(double, double)> z;

    // Region position of the lower corner of cell (i, j), where the grid samples the terrain.
    double x(std::size_t i) const {
        return static_cast<double>(i) / static_cast<double>(width) * (bounds.xmax - bounds.xmin) +
               bounds.xmin;
    }
    double y(std::size_t j) const {
        return static_cast<double>(j) / static_cast<double>(height) * (bounds.ymax - bounds.ymin) +
               bounds.ymin;
    }
    std::vector<float> grid(const std::function<bool(std::size_t, std::size_t)>& hole) const {
        std::vector<float> g(width * height);
        for (std::size_t j = 0; j < height; ++j) {
            for (std::size_t i = 0; i < width; ++i) {
                g[j * width + i] = hole(i, j) ? X : static_cast<float>(z(x(i), y(j)));
            }
        }
        return g;
    }
};

// Holes of several shapes away from the grid's edges: two discs, a long slot and single cells.
bool holes(std::size_t i, std::size_t j) {
    const double a = std::hypot(static_cast<double>(i) - 20, static_cast<double>(j) - 15);
    const double b = std::hypot(static_cast<double>(i) - 55, static_cast<double>(j) - 35);
    const bool slot = i >= 30 && i <= 70 && j >= 8 && j <= 10;
    const bool pin = (i == 10 && j == 40) || (i == 71 && j == 20);
    return a < 7 || b < 9.5 || slot || pin;
}

class RecordingProgress : public ProgressCallback {
  public:
    void setProgress(double p) const override {
        std::lock_guard lock(mutex);
        values.push_back(p);
    }
    mutable std::mutex mutex;
    mutable std::vector<double> values;
};

class ThrowingProgress : public ProgressCallback {
  public:
    void setProgress(double p) const override {
        if (p > 25) {
            throw aborted();
        }
    }
};

struct Errors {
    double max = 0;
    std::size_t unfilled = 0;
};

Errors holeErrors(const Terrain& t, const std::vector<float>& filled) {
    Errors e;
    for (std::size_t j = 0; j < t.height; ++j) {
        for (std::size_t i = 0; i < t.width; ++i) {
            if (!holes(i, j)) {
                EXPECT_EQ(filled[j * t.width + i], static_cast<float>(t.z(t.x(i), t.y(j))));
                continue;
            }
            const float v = filled[j * t.width + i];
            if (v == X) {
                ++e.unfilled;
                continue;
            }
            e.max = std::max(e.max, std::abs(v - t.z(t.x(i), t.y(j))));
        }
    }
    return e;
}

TEST(HeightFieldMesher, FillsHolesOfAPlaneExactly) {
    // 80 x 50 cells over 40 m x 25 m: half a metre a cell.
    const Terrain plane{80, 50, {100, 200, 140, 225}, [](double x, double y) {
                            return 312.5 + 0.3 * (x - 100) - 0.45 * (y - 200);
                        }};
    std::vector<float> grid = plane.grid(holes);
    testing::LogCapture log;
    HeightFieldMesher::interpolateGrid(grid.data(), plane.width, plane.height, plane.bounds,
                                       ProgressCallback());
    const Errors e = holeErrors(plane, grid);
    EXPECT_EQ(e.unfilled, 0u);
    EXPECT_LT(e.max, 2e-4);  // float heights of about 300 m
    EXPECT_THAT(log.out(), HasSubstr("grid interpolated in "));
    EXPECT_THAT(log.out(), Not(HasSubstr("interpolations failed")));
    EXPECT_THAT(log.out(), Not(HasSubstr("vertices rejected")));
}

TEST(HeightFieldMesher, FillsHolesOfRollingTerrainWithinHalfItsBend) {
    // Hills of 2 m amplitude and 30 m wavelength (curvature up to 2 k² = 0.088 per metre): over
    // the largest hole, 4.75 m in radius, the surface bends away from any plane through its rim
    // by up to 0.088 · 4.75² / 2 = 1.0 m. Interpolation from the rim cannot see that bend; it
    // stays within 0.5 m of the terrain (0.48 m measured), and the small holes far closer.
    const double k = 2 * M_PI / 30.0;
    const Terrain hills{80, 50, {0, 0, 40, 25}, [k](double x, double y) {
                            return 50.0 + 2.0 * std::sin(k * x) * std::cos(k * y) + 0.1 * x;
                        }};
    std::vector<float> grid = hills.grid(holes);
    HeightFieldMesher::interpolateGrid(grid.data(), hills.width, hills.height, hills.bounds,
                                       ProgressCallback());
    const Errors e = holeErrors(hills, grid);
    EXPECT_EQ(e.unfilled, 0u);
    EXPECT_LT(e.max, 0.5);
    // One-cell holes: within a centimetre.
    for (const auto& [i, j] : {std::pair{10, 40}, std::pair{71, 20}}) {
        EXPECT_NEAR(
            grid[static_cast<std::size_t>(j) * 80 + static_cast<std::size_t>(i)],
            hills.z(hills.x(static_cast<std::size_t>(i)), hills.y(static_cast<std::size_t>(j))),
            0.01);
    }
}

TEST(HeightFieldMesher, ReportsTheTriangulationAndFailures) {
    // No empty cell: only the four frame corners, nothing to interpolate.
    std::vector<float> full(6 * 4, 1.0f);
    testing::LogCapture log;
    HeightFieldMesher::interpolateGrid(full.data(), 6, 4, {0, 0, 6, 4}, ProgressCallback());
    EXPECT_THAT(log.out(), HasSubstr("constructed triangulation from 4 vertices, 2 faces\n"));
    EXPECT_THAT(log.out(), Not(HasSubstr("failed")));
    // No height at all: every cell fails and stays empty.
    log.clear();
    std::vector<float> empty(6 * 4, X);
    HeightFieldMesher::interpolateGrid(empty.data(), 6, 4, {0, 0, 6, 4}, ProgressCallback());
    EXPECT_THAT(log.out(), HasSubstr("\n24 interpolations failed\n"));
    EXPECT_EQ(empty, std::vector<float>(24, X));
}

TEST(HeightFieldMesher, RefusesEmptyBounds) {
    std::vector<float> grid(4, 1.0f);
    const GridBounds bad[] = {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, -1, 1}, {0, 0, NAN, 1}};
    for (const GridBounds& b : bad) {
        EXPECT_THROW(HeightFieldMesher::interpolateGrid(grid.data(), 2, 2, b, ProgressCallback()),
                     std::invalid_argument);
    }
}

// Runs one level over a terrain with the given threshold of large levels; returns the progress.
std::vector<double> runLevel(const Terrain& t, std::vector<float>& grid, std::size_t largeSum) {
    HoleTriangulation tri;
    const double s =
        (t.width / (t.bounds.xmax - t.bounds.xmin) + t.height / (t.bounds.ymax - t.bounds.ymin)) /
        2;
    const float lo = static_cast<float>(-100 * s), hi = static_cast<float>(200 * s);
    for (const HoleTriangulation::Vertex& v :
         {HoleTriangulation::Vertex{lo, lo, -1}, {lo, hi, -2}, {hi, lo, -3}, {hi, hi, -4}}) {
        EXPECT_TRUE(tri.insert(v, 0));
    }
    for (std::size_t j = 0; j < t.height; ++j) {
        for (std::size_t i = 0; i < t.width; ++i) {
            if (grid[j * t.width + i] != X) {
                const HoleTriangulation::Vertex v{static_cast<float>(t.x(i) * s),
                                                  static_cast<float>(t.y(j) * s),
                                                  static_cast<std::int64_t>(j * t.width + i)};
                EXPECT_TRUE(tri.insert(v, 0));
            }
        }
    }
    RecordingProgress progress;
    HeightFieldMesher::interpolateLevel(tri, grid.data(), grid.data(), t.width, t.height, s,
                                        t.bounds, progress, largeSum);
    return progress.values;
}

TEST(HeightFieldMesher, LevelsPastTheSizeLimitHandFarCellsToCoarserLevels) {
    // Data in a 6 x 6 patch only; cells more than about 63 cells away wait for a coarser level.
    const Terrain plane{
        120, 90, {0, 0, 120, 90}, [](double x, double y) { return 10.0 + 0.05 * x + 0.02 * y; }};
    const auto patchOnly = [](std::size_t i, std::size_t j) { return i >= 6 || j >= 6; };
    std::vector<float> single = plane.grid(patchOnly), levels = plane.grid(patchOnly);
    const std::vector<double> singleProgress = runLevel(plane, single, 210);  // 120 + 90: not large
    const std::vector<double> levelProgress = runLevel(plane, levels, 209);   // large
    // Only a large level hands progress 50 to 90 to its coarser level.
    EXPECT_LE(*std::max_element(singleProgress.begin(), singleProgress.end()), 50.0 + 1e-9);
    EXPECT_GT(*std::max_element(levelProgress.begin(), levelProgress.end()), 50.0);
    std::size_t differing = 0;
    for (std::size_t c = 0; c < single.size(); ++c) {
        ASSERT_NE(levels[c], X);
        // Coarse cells sit on their own lattice, so upsampled values shift by up to a few cells
        // of the 0.05-per-cell slope.
        EXPECT_NEAR(levels[c], single[c], 0.25) << "cell " << c;
        differing += levels[c] != single[c];
    }
    EXPECT_GT(differing, 0u);  // the far cells did come from the coarser level
}

TEST(HeightFieldMesher, CellsAtASquaredDistanceOf1000StayAtTheirLevel) {
    // Data in the 2 x 2 corner block only, which is coarse cell (0, 0). Fine cell (60, 20) lies on
    // coarse cell (30, 10), 30² + 10² = 1000 coarse cells² away: interpolated at its own level, as
    // a level that is not large does it. Fine cell (62, 20) lies 31² + 10² = 1061 away and takes
    // the coarser level's value.
    const Terrain plane{
        70, 30, {0, 0, 70, 30}, [](double x, double y) { return 5.0 + 0.1 * x + 0.2 * y; }};
    const auto corner = [](std::size_t i, std::size_t j) { return i >= 2 || j >= 2; };
    std::vector<float> one = plane.grid(corner), two = plane.grid(corner);
    (void)runLevel(plane, one, 100);  // 70 + 30: one level
    (void)runLevel(plane, two, 99);   // large
    EXPECT_EQ(two[20 * 70 + 60], one[20 * 70 + 60]);
    EXPECT_NE(two[20 * 70 + 62], one[20 * 70 + 62]);
    EXPECT_NE(two[20 * 70 + 62], X);
}

TEST(HeightFieldMesher, GivesTheSameGridAtEveryThreadCount) {
    const Terrain hills{80, 50, {0, 0, 40, 25}, [](double x, double y) {
                            return 50.0 + std::sin(x / 5) * std::cos(y / 4);
                        }};
    const auto run = [&](int threads, std::size_t largeSum) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        std::vector<float> grid = hills.grid(holes);
        (void)runLevel(hills, grid, largeSum);
        omp_set_num_threads(before);
        return grid;
    };
    for (const std::size_t largeSum : {std::size_t{10000}, std::size_t{100}}) {
        const std::vector<float> one = run(1, largeSum);
        for (const int threads : {3, 8}) {
            EXPECT_EQ(run(threads, largeSum), one) << threads << " threads, limit " << largeSum;
        }
    }
}

TEST(HeightFieldMesher, LevelsStopHalvingAtThreeByThreeCells) {
    // A limit of 0 makes every level large; halving 9 x 7 cells gives 6 x 5, 4 x 4, 3 x 3, 3 x 3,
    // so the levels must stop there instead of recursing without end.
    const Terrain plane{9, 7, {0, 0, 9, 7}, [](double x, double y) { return x + y; }};
    std::vector<float> grid =
        plane.grid([](std::size_t i, std::size_t j) { return i > 2 && j > 2; });
    (void)runLevel(plane, grid, 0);
    EXPECT_EQ(std::count(grid.begin(), grid.end(), X), 0);
}

TEST(HeightFieldMesher, PassesTheCallbacksAbortOn) {
    const Terrain plane{40, 30, {0, 0, 40, 30}, [](double x, double) { return x; }};
    std::vector<float> grid = plane.grid([](std::size_t i, std::size_t) { return i > 5; });
    EXPECT_THROW(
        HeightFieldMesher::interpolateGrid(grid.data(), 40, 30, plane.bounds, ThrowingProgress()),
        aborted);
}

}  // namespace height_field_mesher_test
}  // namespace orb
