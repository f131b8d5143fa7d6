#include "texture/atlas/internal/horizon_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>

namespace orb::internal {
namespace horizon_search_test {

// Every offset summed exactly, in order: what the bounded search must choose.
HorizonPlacement everyOffset(const std::vector<double>& horizon, const std::vector<double>& bottom,
                             const std::vector<double>& top, double limit) {
    HorizonPlacement best;
    const auto nc = std::int64_t(bottom.size()), columns = std::int64_t(horizon.size());
    for (std::int64_t o = 0; nc > 0 && o + nc <= columns; ++o) {
        double y = 0.0;
        for (std::int64_t j = 0; j < nc; ++j) {
            y = std::max(y, horizon[o + j] - bottom[j]);
        }
        if (!(y <= limit)) {
            continue;
        }
        double cost = 0.0;
        for (std::int64_t j = 0; j < nc; ++j) {
            cost += top[j] + y - horizon[o + j];
        }
        if (cost < best.cost) {
            best = {cost, o, y};
        }
    }
    return best;
}

// How a case's horizon is drawn: heights at random, flat stretches (ties everywhere), or flat
// stretches whose columns differ by a few units in the last place (where only the exact sums
// decide).
enum class Shape { random, steps, ulps };

struct Case {
    std::int64_t columns;
    std::int64_t nc;
    Shape shape;
    double limit;
};

std::vector<double> drawHorizon(const Case& c, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> height(0.0, 10.0);
    std::uniform_int_distribution<int> run(1, 12), ulps(0, 3);
    std::vector<double> horizon(std::size_t(c.columns), 0.0);
    double level = height(rng);
    int left = run(rng);
    for (double& h : horizon) {
        if (c.shape == Shape::random) {
            h = height(rng);
            continue;
        }
        if (left-- == 0) {
            level = std::floor(height(rng)), left = run(rng);
        }
        h = level;
        for (int k = c.shape == Shape::ulps ? ulps(rng) : 0; k > 0; --k) {
            h = std::nextafter(h, 20.0);
        }
    }
    return horizon;
}

TEST(HorizonSearch, BothFormsChooseWhatEveryExactSumChoosesAboveTheFloor) {
    const Case cases[] = {
        {1, 1, Shape::random, 20.0},     {5, 5, Shape::random, 20.0},
        {7, 3, Shape::steps, 20.0},      {64, 1, Shape::steps, 20.0},
        {64, 2, Shape::ulps, 20.0},      {64, 7, Shape::random, 6.0},
        {64, 8, Shape::steps, 20.0},     {64, 9, Shape::ulps, 20.0},
        {67, 13, Shape::random, 20.0},   {255, 4, Shape::ulps, 20.0},
        {255, 31, Shape::steps, 3.0},    {1024, 3, Shape::steps, 20.0},
        {1024, 17, Shape::random, 8.0},  {1024, 6, Shape::ulps, 20.0},
        {1024, 200, Shape::steps, 20.0}, {1024, 1024, Shape::ulps, 20.0},
    };
    std::mt19937_64 rng(20261219);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int placed = 0, tried = 0, flush = 0;
    for (const Case& c : cases) {
        for (int round = 0; round < 40; ++round) {
            const std::vector<double> horizon = drawHorizon(c, rng);
            std::vector<double> bottom(std::size_t(c.nc)), top(std::size_t(c.nc));
            for (std::size_t j = 0; j < bottom.size(); ++j) {
                // Bottoms on the step heights too, so that windows tie exactly.
                bottom[j] =
                    c.shape == Shape::random ? 3.0 * unit(rng) : std::floor(3.0 * unit(rng));
                top[j] = bottom[j] + 2.0 * unit(rng);
            }
            const HorizonSums sums(horizon);
            const HorizonPlacement expected = everyOffset(horizon, bottom, top, c.limit);
            for (const HorizonSearchForm form :
                 {HorizonSearchForm::fastest, HorizonSearchForm::plain}) {
                const HorizonPlacement got =
                    bestHorizonOffset(horizon, sums, bottom, top, c.limit, form);
                SCOPED_TRACE(::testing::Message()
                             << c.columns << " columns, " << c.nc << " wide, shape " << int(c.shape)
                             << ", round " << round << ", form " << int(form));
                ASSERT_EQ(got.offset, expected.offset);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got.cost),
                          std::bit_cast<std::uint64_t>(expected.cost));
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got.y),
                          std::bit_cast<std::uint64_t>(expected.y));
            }
            // No placement costs less than the profile's floor, and a profile that can sit flush
            // on the horizon costs about its floor.
            if (expected.offset >= 0) {
                const double floor = leastCostBound(bottom, top, sums, c.limit);
                ASSERT_LE(floor, expected.cost);
                flush += expected.cost - floor < 1e-9 * (1.0 + std::abs(expected.cost)) ? 1 : 0;
            }
            placed += expected.offset >= 0 ? 1 : 0;
            tried += 1;
        }
    }
    // The limits leave some cases with no place and most with one.
    EXPECT_GT(placed, tried / 2);
    EXPECT_LT(placed, tried);
    EXPECT_GT(flush, tried / 8);
}

TEST(HorizonSearch, NoPlaceForAnEmptyOrTooWideProfile) {
    const std::vector<double> horizon(4, 1.0);
    const HorizonSums sums(horizon);
    for (const HorizonSearchForm form : {HorizonSearchForm::fastest, HorizonSearchForm::plain}) {
        EXPECT_EQ(bestHorizonOffset(horizon, sums, {}, {}, 10.0, form).offset, -1);
        EXPECT_EQ(bestHorizonOffset(horizon, sums, std::vector<double>(5, 0.0),
                                    std::vector<double>(5, 1.0), 10.0, form)
                      .offset,
                  -1);
        // Just inside and just outside the limit: the profile sits at 1 over a flat horizon.
        const std::vector<double> bottom(2, 0.0), top(2, 0.5);
        EXPECT_EQ(bestHorizonOffset(horizon, sums, bottom, top, 1.0, form).offset, 0);
        EXPECT_EQ(
            bestHorizonOffset(horizon, sums, bottom, top, std::nextafter(1.0, 0.0), form).offset,
            -1);
    }
}

}  // namespace horizon_search_test
}  // namespace orb::internal
