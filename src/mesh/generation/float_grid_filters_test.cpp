#include "mesh/generation/float_grid_filters.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace orb {
namespace float_grid_filters_test {

constexpr float X = kEmptyHeight;

struct Grid {
    std::size_t width, height;
    std::vector<float> cells;
    float at(std::size_t x, std::size_t y) const { return cells[y * width + x]; }
};

Grid medianGrid(Grid g) {
    filterMedianGrid(g.cells.data(), g.width, g.height, X);
    return g;
}

Grid outliers(Grid g, float threshold) {
    filterMedianOutliers(g.cells.data(), g.width, g.height, X, threshold);
    return g;
}

Grid holes(Grid g, std::uint64_t limit, float threshold) {
    fillSmallHoles(g.cells.data(), g.width, g.height, limit, threshold);
    return g;
}

// The median filter's rule written out plainly: window columns in the order the three-slot ring
// holds them at x (column c in slot (c + 1) mod 3), each top to bottom; median of the first k or
// k - 1 values by sorting.
float plainMedianCell(const Grid& g, std::size_t x, std::size_t y, bool* enough) {
    std::vector<long> columns{static_cast<long>(x) - 1, static_cast<long>(x),
                              static_cast<long>(x) + 1};
    std::sort(columns.begin(), columns.end(),
              [](long a, long b) { return (a + 1) % 3 < (b + 1) % 3; });
    std::vector<float> values;
    for (long c : columns) {
        for (long r = static_cast<long>(y) - 1; r <= static_cast<long>(y) + 1; ++r) {
            if (c < 0 || r < 0 || c >= static_cast<long>(g.width) ||
                r >= static_cast<long>(g.height)) {
                continue;
            }
            const float v = g.at(static_cast<std::size_t>(c), static_cast<std::size_t>(r));
            if (v != X) {
                values.push_back(v);
            }
        }
    }
    *enough = values.size() >= 5;
    if (!*enough) {
        return X;
    }
    values.resize(values.size() % 2 == 1 ? values.size() : values.size() - 1);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Grid randomGrid(std::size_t w, std::size_t h, double emptyShare, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> height(-50.0f, 50.0f);
    std::bernoulli_distribution empty(emptyShare);
    Grid g{w, h, std::vector<float>(w * h)};
    for (float& c : g.cells) {
        c = empty(rng) ? X : height(rng);
    }
    return g;
}

void withThreads(int threads, const std::function<void()>& run) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    run();
    omp_set_num_threads(before);
}

TEST(FloatGridFilters, LeaveNullOrEmptyGridsAlone) {
    float cell = 7.0f;
    filterMedianGrid(nullptr, 3, 3, X);
    filterMedianOutliers(nullptr, 3, 3, X, 1.0f);
    fillSmallHoles(nullptr, 3, 3, 4, 1.0f);
    const std::pair<std::size_t, std::size_t> sizes[] = {{0, 1}, {1, 0}};
    for (const auto& [w, h] : sizes) {
        filterMedianGrid(&cell, w, h, X);
        filterMedianOutliers(&cell, w, h, X, 1.0f);
        fillSmallHoles(&cell, w, h, 4, 1.0f);
        EXPECT_EQ(cell, 7.0f);
    }
}

TEST(FilterMedianGrid, DropsIsolatedCellsAndFillsCellsWithFiveValidNeighbours) {
    const Grid lone = medianGrid({3, 3, {X, X, X, X, 5, X, X, X, X}});
    EXPECT_EQ(lone.at(1, 1), X);
    // Centre empty with five valid values around it: filled with their median.
    const Grid five = medianGrid({3, 3, {1, 2, 3, 4, X, X, X, X, 9}});
    EXPECT_EQ(five.at(1, 1), 3.0f);
    // Four valid values: the centre stays empty.
    const Grid four = medianGrid({3, 3, {1, 2, 3, 4, X, X, X, X, X}});
    EXPECT_EQ(four.at(1, 1), X);
}

TEST(FilterMedianGrid, TakesTheFirstFiveOfSixValuesInRingOrder) {
    // At x = 1 the ring holds column 2, then column 0, then column 1: collected 50, 60, 70, 1, 2,
    // 3; the median of the first five is 50 (in column order it would be 3).
    const Grid g = medianGrid({3, 3, {1, X, 50, 2, X, 60, X, 3, 70}});
    EXPECT_EQ(g.at(1, 1), 50.0f);
}

TEST(FilterMedianGrid, MatchesThePlainRuleOnRandomGrids) {
    for (const double emptyShare : {0.0, 0.2, 0.45}) {
        const Grid in =
            randomGrid(23, 17, emptyShare, 7u + static_cast<unsigned>(emptyShare * 100));
        const Grid out = medianGrid(in);
        for (std::size_t y = 0; y < in.height; ++y) {
            for (std::size_t x = 0; x < in.width; ++x) {
                bool enough = false;
                ASSERT_EQ(out.at(x, y), plainMedianCell(in, x, y, &enough))
                    << "cell " << x << ", " << y << " empty share " << emptyShare;
            }
        }
    }
}

TEST(FloatGridFilters, GiveTheSameResultAtEveryThreadCount) {
    const Grid in = randomGrid(31, 100, 0.3, 11);
    Grid one, many, oneOut, manyOut;
    withThreads(1, [&] {
        one = medianGrid(in);
        oneOut = outliers(in, 3.0f);
    });
    for (int threads : {2, 7, 64}) {
        withThreads(threads, [&] {
            many = medianGrid(in);
            manyOut = outliers(in, 3.0f);
        });
        EXPECT_EQ(many.cells, one.cells) << threads << " threads";
        EXPECT_EQ(manyOut.cells, oneOut.cells) << threads << " threads";
    }
}

TEST(FilterMedianOutliers, KeepsValuesWithinTheThresholdAndReplacesOthers) {
    struct Case {
        float centre;
        float expected;
    };
    // Window median 10 (the eight neighbours are 9, 9, 9, 10, 10, 11, 11, 11).
    const Case cases[] = {
        {10.5f, 10.5f},     // exactly the threshold away: kept
        {10.5001f, 10.0f},  // just beyond: the median
        {9.5f, 9.5f},      {9.4999f, 10.0f},
        {X, 10.0f},  // an empty cell with enough values is filled
    };
    for (const Case& c : cases) {
        const Grid g = outliers({3, 3, {9, 9, 9, 10, c.centre, 10, 11, 11, 11}}, 0.5f);
        EXPECT_EQ(g.at(1, 1), c.expected) << c.centre;
    }
    // Fewer than five values: left as it is, empty or not.
    const Grid sparse = outliers({3, 3, {100, X, X, 1, X, X, 1, 1, X}}, 0.5f);
    EXPECT_EQ(sparse.at(0, 0), 100.0f);
    EXPECT_EQ(sparse.at(1, 1), X);
}

// A plateau at 10 (columns 0 to 3) beside one at 10.25 (columns 4 to 6) with a one-cell hole at
// (3, 2) that borders both.
Grid twoPlateaus() {
    Grid g{7, 5, {}};
    for (std::size_t y = 0; y < 5; ++y) {
        for (std::size_t x = 0; x < 7; ++x) {
            g.cells.push_back(x <= 3 ? 10.0f : 10.25f);
        }
    }
    g.cells[2 * 7 + 3] = X;
    return g;
}

TEST(FillSmallHoles, SeparatesSurfacesByFractionalHeightSteps) {
    // Above the step the plateaus are two surfaces and the hole takes the lower one alone; a
    // comparison of truncated differences would join them (trunc(0.25) = 0) and mix in 10.25.
    EXPECT_EQ(holes(twoPlateaus(), 1, 0.125f).at(3, 2), 10.0f);
    EXPECT_EQ(holes(twoPlateaus(), 1, 0.2499f).at(3, 2), 10.0f);
    // At the step they are one surface and every bordering cell counts.
    const float joined = holes(twoPlateaus(), 1, 0.25f).at(3, 2);
    EXPECT_GT(joined, 10.0f);
    EXPECT_LT(joined, 10.25f);
}

TEST(FillSmallHoles, FillsHolesUpToTheLimitAwayFromTheBorder) {
    Grid g{6, 4, std::vector<float>(24, 3.0f)};
    g.cells[1 * 6 + 1] = X;  // a hole of two cells
    g.cells[1 * 6 + 2] = X;
    g.cells[3 * 6 + 4] = X;  // one cell on the border
    const Grid filled = holes(g, 2, 1.0f);
    EXPECT_FLOAT_EQ(filled.at(1, 1), 3.0f);
    EXPECT_FLOAT_EQ(filled.at(2, 1), 3.0f);
    EXPECT_EQ(filled.at(4, 3), X);
    const Grid tooSmallLimit = holes(g, 1, 1.0f);
    EXPECT_EQ(tooSmallLimit.at(1, 1), X);
    EXPECT_EQ(tooSmallLimit.at(2, 1), X);
    // A limit beyond any grid size fills the same and sizes nothing after it.
    EXPECT_EQ(holes(g, std::numeric_limits<std::uint64_t>::max(), 1.0f).cells, filled.cells);
}

TEST(FillSmallHoles, LaterTilesFillHolesOnEarlierTilesEdges) {
    // Limit 1: margins of one cell, tiles of 1000 columns. The hole at column 1000 is the last
    // column of the first window (so it stays empty there) and lies inside the second.
    Grid g{1200, 3, std::vector<float>(3600, 5.0f)};
    g.cells[1 * 1200 + 1000] = X;
    g.cells[1 * 1200 + 500] = X;
    const Grid filled = holes(g, 1, 1.0f);
    EXPECT_FLOAT_EQ(filled.at(1000, 1), 5.0f);
    EXPECT_FLOAT_EQ(filled.at(500, 1), 5.0f);
}

}  // namespace float_grid_filters_test
}  // namespace orb
