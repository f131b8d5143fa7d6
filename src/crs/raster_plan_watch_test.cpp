#include "crs/raster_plan_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orb {
namespace raster_plan_watch_test {

using ::testing::HasSubstr;

RasterPlan planOf(double floorBytes) {
    RasterPlan plan;
    plan.what = "/out/dem.tif";
    plan.width = 100;
    plan.height = 100;
    plan.bytes = floorBytes;
    plan.counted = RasterPlanBytes::LeastCompressed;
    plan.folder = "/out/";
    return plan;
}

// Writes parts of 10 units of 1000 (64 parts: a sample of 16), the bytes of part i given, with
// `free(i)` bytes free after part i; the index of the part after which the watch stopped the
// product and what it said, or -1 when it let all through.
struct Outcome {
    int stoppedAfter = -1;
    std::string said;
};
Outcome writeParts(const std::function<double(int)>& bytes,
                   const std::function<std::optional<std::uint64_t>(int)>& free,
                   double floorBytes = 0) {
    int part = 0;
    RasterPlanWatch watch(planOf(floorBytes), 64, 1000, [&](const std::string& folder) {
        EXPECT_EQ(folder, "/out/");
        return free(part);
    });
    EXPECT_EQ(watch.sampleParts(), 16u);
    Outcome outcome;
    double total = 0;
    for (; part < 64; ++part) {
        total += bytes(part);
        try {
            watch.written(10, total);
        } catch (const std::runtime_error& e) {
            outcome.stoppedAfter = part;
            outcome.said = e.what();
            return outcome;
        }
    }
    return outcome;
}

TEST(RasterPlanWatch, StopsAtTheSampleWhenTheRestAtItsCompressionIsMoreThanIsFree) {
    // Parts alike: 50 bytes each, 5 a unit. After the sample of 16 parts, 840 units are left,
    // 4200 bytes at the sample's compression; the whole would take 5000.
    struct Case {
        std::uint64_t free;
        int stoppedAfter;
    } const cases[] = {
        {4200, -1},  // just fits: never stopped
        {4199, 15},  // one byte short: stopped as the sample ends
        {100, 15},   // far short: still not before the sample is written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        // Free space that shrinks as the parts are written, as a disk's does.
        const Outcome o =
            writeParts([](int) { return 50.0; },
                       [&](int part) -> std::optional<std::uint64_t> {
                           return static_cast<std::int64_t>(c.free) - 50 * (part - 15);
                       });
        EXPECT_EQ(o.stoppedAfter, c.stoppedAfter) << o.said;
        if (c.stoppedAfter >= 0) {
            EXPECT_EQ(o.said,
                      "/out/dem.tif of 100 x 100 cells refused: it would take about "
                      "5.0 kB at the compression of its first 16 %, more than the " +
                          rasterPlanBytes(c.free + 800) + " free on the disk of /out/");
        }
    }
}

TEST(RasterPlanWatch, CountsTheRestAtItsMeanLessTwoStandardErrors) {
    // The sample's parts alternate between 40 and 60 bytes (mean 5 a unit, standard deviation
    // 1.033 a unit, standard error 0.258): the rest of 840 units counts at least
    // 840 * (5 - 2 * 0.2582) = 3766.2 bytes.
    const auto alternating = [](int part) { return part % 2 == 0 ? 40.0 : 60.0; };
    EXPECT_EQ(writeParts(alternating, [](int) { return 3767; }).stoppedAfter, -1);
    EXPECT_EQ(writeParts(alternating, [](int) { return 3766; }).stoppedAfter, 15);
    // Parts as different as no-data and terrain (1 and 99 bytes, the same mean): the rest
    // counts at least 840 * (5 - 2 * 1.2652) = 2074.5 bytes, and a product the mean says would
    // take 4200 more goes on with 2075 free.
    const auto mixed = [](int part) { return part % 2 == 0 ? 1.0 : 99.0; };
    EXPECT_EQ(writeParts(mixed, [](int) { return 2075; }).stoppedAfter, -1);
    EXPECT_EQ(writeParts(mixed, [](int) { return 2074; }).stoppedAfter, 15);
}

TEST(RasterPlanWatch, NeverCountsTheRestBelowThePlansFloor) {
    // Parts of no bytes, a floor of 2 bytes a unit: the rest of 840 units takes 1680 at least.
    const auto none = [](int) { return 0.0; };
    EXPECT_EQ(writeParts(
                  none, [](int) { return 1680; }, 2000)
                  .stoppedAfter,
              -1);
    EXPECT_EQ(writeParts(
                  none, [](int) { return 1679; }, 2000)
                  .stoppedAfter,
              15);
}

TEST(RasterPlanWatch, JudgesTheFreeSpaceOfNowAfterEveryPart) {
    // Another process fills the disk after part 40: the 580 units left after part 41 would take
    // 2900 bytes, with 1199 free.
    const auto shrinking = [](int part) -> std::optional<std::uint64_t> {
        return part <= 40 ? 100000 : 1199;
    };
    const Outcome o = writeParts([](int) { return 50.0; }, shrinking);
    EXPECT_EQ(o.stoppedAfter, 41);
    EXPECT_THAT(o.said, HasSubstr("more than the 3.3 kB free on the disk of /out/"));
    // A disk the system cannot be asked about is not judged.
    EXPECT_EQ(writeParts([](int) { return 50.0; }, [](int) { return std::nullopt; }).stoppedAfter,
              -1);
}

TEST(RasterPlanWatch, SamplesAQuarterOfFewPartsAndJudgesOnePartAtItsFloor) {
    const struct {
        std::size_t parts, sample;
    } sizes[] = {{1, 1}, {7, 1}, {8, 2}, {63, 15}, {64, 16}, {100000, 16}};
    for (const auto& s : sizes) {
        EXPECT_EQ(RasterPlanWatch(planOf(0), s.parts, 1, {}).sampleParts(), s.sample) << s.parts;
    }
    // A sample of one part has no spread: the rest counts at the floor (none here).
    RasterPlanWatch watch(planOf(0), 4, 40, [](const std::string&) { return 0; });
    watch.written(10, 1000);
    watch.written(10, 2000);
    EXPECT_DOUBLE_EQ(static_cast<double>(watch.estimate()), 4000);
    // With a floor, that floor decides.
    RasterPlanWatch floored(planOf(400), 4, 40, [](const std::string&) { return 299; });
    EXPECT_THROW(floored.written(10, 1000), std::runtime_error);
}

TEST(SampledFirst, SpreadsTheSampleOverRowsAndColumnsAndKeepsTheRestInOrder) {
    // A list: evenly spaced.
    EXPECT_EQ(sampledFirst(1, 8, 2), (std::vector<std::size_t>{2, 6, 0, 1, 3, 4, 5, 7}));
    EXPECT_EQ(sampledFirst(1, 3, 16), (std::vector<std::size_t>{0, 1, 2}));  // all of them
    EXPECT_EQ(sampledFirst(5, 1, 0), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    struct Grid {
        std::size_t columns, rows;
    } const grids[] = {{4, 4}, {239, 241}, {1, 57600}, {1000, 3}, {16, 1}};
    for (const Grid& g : grids) {
        SCOPED_TRACE(std::to_string(g.columns) + " x " + std::to_string(g.rows));
        const std::size_t count = g.columns * g.rows;
        std::vector<std::size_t> order = sampledFirst(g.columns, g.rows, 16);
        ASSERT_EQ(order.size(), count);
        // Each sixteenth of the rows holds its share of the sample, and the columns are spread:
        // each quarter of them holds some where the grid has a quarter to hold.
        std::vector<int> quarters(4, 0);
        for (std::size_t i = 0; i < 16; ++i) {
            const std::size_t row = order[i] / g.columns, column = order[i] % g.columns;
            if (g.rows >= 16) {
                EXPECT_EQ(row * 16 / g.rows, i);
            }
            ++quarters[column * 4 / g.columns];
        }
        if (g.columns >= 4) {
            for (const int q : quarters) {
                EXPECT_GE(q, 2);
            }
        }
        std::sort(order.begin(), order.end());
        std::vector<std::size_t> all(count);
        std::iota(all.begin(), all.end(), std::size_t{0});
        EXPECT_EQ(order, all);
    }
}

}  // namespace raster_plan_watch_test
}  // namespace orb
