#include "crs/raster_plan_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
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

// The reserve the watches below keep: their disk has 4 x kReserve free when they begin.
constexpr std::uint64_t kReserve = 1000;

// What the refusal says of the disk: "<F> free on the disk of /out/ less the 1.0 kB kept free
// for other writers".
std::string onTheDisk(long double free) {
    return rasterPlanBytes(free) + " free on the disk of /out/ less the 1.0 kB kept free for " +
           "other writers";
}

// Writes parts of 10 units of 1000 (64 parts: a sample of 16), the bytes of part i given, on a
// disk with 4 x kReserve free when the watch begins and kReserve + `room(i)` after part i (a
// negative room: less than the reserve); the index of the part after which the watch stopped the
// product and what it said, or -1 when it let all through.
struct Outcome {
    int stoppedAfter = -1;
    std::string said;
};
Outcome writeParts(const std::function<double(int)>& bytes,
                   const std::function<std::optional<std::int64_t>(int)>& room,
                   double floorBytes = 0) {
    int part = 0;
    bool begun = false;
    RasterPlanWatch watch(planOf(floorBytes), 64, 1000,
                          [&](const std::string& folder) -> std::optional<std::uint64_t> {
                              EXPECT_EQ(folder, "/out/");
                              if (!begun) {
                                  begun = true;
                                  return 4 * kReserve;
                              }
                              const std::optional<std::int64_t> r = room(part);
                              if (!r) {
                                  return std::nullopt;
                              }
                              return static_cast<std::uint64_t>(std::max<std::int64_t>(
                                  0, static_cast<std::int64_t>(kReserve) + *r));
                          });
    EXPECT_EQ(watch.sampleParts(), 16u);
    EXPECT_EQ(watch.reserve(), kReserve);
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
        std::int64_t room;  // beside the reserve after the sample
        int stoppedAfter;
    } const cases[] = {
        {4200, -1},  // just fits: never stopped
        {4199, 15},  // one byte short: stopped as the sample ends
        {100, 15},   // far short: still not before the sample is written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        // Room that shrinks as the parts are written, as a disk's does.
        const Outcome o = writeParts(
            [](int) { return 50.0; },
            [&](int part) -> std::optional<std::int64_t> { return c.room - 50 * (part - 15); });
        EXPECT_EQ(o.stoppedAfter, c.stoppedAfter) << o.said;
        if (c.stoppedAfter >= 0) {
            EXPECT_EQ(o.said,
                      "/out/dem.tif of 100 x 100 cells refused: it would take about "
                      "5.0 kB at the compression of its first 16 %, more than the " +
                          onTheDisk(kReserve + c.room + 800));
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

TEST(RasterPlanWatch, NeverCountsTheRestBelowThePlansFloorFromItsFirstPart) {
    // Parts of no bytes, a floor of 2 bytes a unit: after the first part the rest of 990 units
    // takes 1980 at least, before the sample says anything, and after it the floor still holds.
    const auto none = [](int) { return 0.0; };
    const Outcome fits = writeParts(
        none, [](int) { return 1980; }, 2000);
    EXPECT_EQ(fits.stoppedAfter, -1) << fits.said;
    const Outcome short_ = writeParts(
        none, [](int) { return 1979; }, 2000);
    EXPECT_EQ(short_.stoppedAfter, 0);
    EXPECT_EQ(short_.said,
              "/out/dem.tif of 100 x 100 cells refused: it would take at least "
              "2.0 kB, more than the " +
                  onTheDisk(kReserve + 1979));
    // Room that shrinks under the floor of the rest after the sample.
    const Outcome later = writeParts(
        none, [](int part) -> std::optional<std::int64_t> { return part < 30 ? 1980 : 1339; },
        2000);
    EXPECT_EQ(later.stoppedAfter, 30);  // 690 units left, 1380 bytes at least
}

TEST(RasterPlanWatch, KeepsTheReserveFreeWhileItsSampleIsWritten) {
    // Parts of 50 bytes on a disk whose room beside the reserve shrinks with them: 450 bytes
    // after the first part, none after part 9, the reserve taken after part 10, long before
    // the sample of 16 could say anything.
    struct Case {
        std::int64_t room;  // after the first part
        int stoppedAfter;
    } const cases[] = {
        {450, 10},  // room 0 after part 9: the reserve whole, go on; 50 of it taken after 10
        {500, 11},
        {0, 1},  // the first part leaves the reserve whole, the second takes of it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        const Outcome o =
            writeParts([](int) { return 50.0; },
                       [&](int part) -> std::optional<std::int64_t> { return c.room - 50 * part; });
        EXPECT_EQ(o.stoppedAfter, c.stoppedAfter) << o.said;
        const long double written = 50.0L * (c.stoppedAfter + 1);
        const long double free = kReserve + c.room - 50 * c.stoppedAfter;
        EXPECT_EQ(o.said, "/out/dem.tif of 100 x 100 cells refused: with " +
                              std::to_string(c.stoppedAfter + 1) + " % of it written it takes " +
                              rasterPlanBytes(written) + ", all of the " +
                              onTheDisk(free + written) +
                              "; at that compression it would take about 5.0 kB");
    }
}

TEST(RasterPlanWatch, JudgesTheReserveWithinAPartAndBeforeBytesKnownAhead) {
    // A watch over 4 parts of 10 units; a disk of 4000 free at its start (a reserve of 1000),
    // then as `free` says.
    std::uint64_t free = 4000;
    RasterPlanWatch watch(planOf(0), 4, 40, [&](const std::string&) { return free; });
    ASSERT_EQ(watch.reserve(), 1000u);
    // Within the first part: 2000 written, 1000 free: the reserve whole.
    free = 1000;
    watch.writing(5, 2000);
    EXPECT_TRUE(watch.fits(std::numeric_limits<long double>::quiet_NaN(), 2000));
    // One byte of the reserve taken: stopped, whether the writer may throw or not.
    free = 999;
    EXPECT_FALSE(watch.fits(std::numeric_limits<long double>::quiet_NaN(), 2001));
    try {
        watch.refuse();
        ADD_FAILURE() << "refuse() returned";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("it takes 2.0 kB, all of the 3.0 kB free on the disk of "
                                        "/out/ less the 1.0 kB kept free for other writers"));
    }
    EXPECT_THROW(watch.writing(5, 2001), std::runtime_error);
    // Bytes not known: what the disk lost since they were last known counts as written.
    free = 1000;
    watch.writing(5, 2000);
    free = 990;
    try {
        watch.writing(6, std::numeric_limits<long double>::quiet_NaN());
        ADD_FAILURE() << "not stopped";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("it takes 2.0 kB, all of the 3.0 kB free"));
    }
    // A part whose bytes are known before they are written: just inside, just outside.
    free = 1500;
    watch.aboutToWrite(500);
    EXPECT_THROW(watch.aboutToWrite(501), std::runtime_error);
}

// The share written that a refusal names reads as a number a person reads, to its last part:
// never "1e+02", and never a whole export where a part of it is still to come.
TEST(RasterPlanWatch, NamesTheShareWrittenAsAPersonReadsItUpToTheWhole) {
    struct Case {
        long double units;  // of 1000, written when the reserve is taken
        const char* shown;
    } const cases[] = {
        {0.28L, "0.028"}, {28, "2.8"}, {250, "25"},   {994, "99"},
        {995, "99"},      {999, "99"}, {1000, "100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        std::uint64_t free = 4000;
        RasterPlanWatch watch(planOf(0), 1, 1000, [&](const std::string&) { return free; });
        free = 999;  // a byte of the reserve taken
        try {
            watch.writing(c.units, 3001);
            ADD_FAILURE() << "not stopped";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr(std::string("with ") + c.shown + " % of it written"));
        }
    }
}

TEST(RasterPlanWatch, RefusesAtItsStartWhatFitsTheDiskOnlyByTakingItsReserve) {
    const auto begin = [](double floorBytes) {
        return RasterPlanWatch(planOf(floorBytes), 64, 1000,
                               [](const std::string&) { return std::uint64_t{4000}; });
    };
    EXPECT_NO_THROW(begin(3000));
    try {
        begin(3001);
        ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "/out/dem.tif of 100 x 100 cells refused: it would take at least 3.0 kB, more "
                  "than the " +
                      onTheDisk(4000));
    }
}

TEST(RasterPlanWatch, KeepsAQuarterOfWhatWasFreeAtMostItsReserveBytes) {
    struct Case {
        std::uint64_t free, reserve;
    } const cases[] = {
        {0, 0},
        {4000, 1000},
        {255999999, 63999999},  // just inside a quarter
        {256000000, RasterPlanWatch::kReserveBytes},
        {256000004, RasterPlanWatch::kReserveBytes},  // just outside
        {std::uint64_t{1} << 40, RasterPlanWatch::kReserveBytes},
    };
    for (const Case& c : cases) {
        const RasterPlanWatch watch(planOf(0), 64, 1000,
                                    [&](const std::string&) { return c.free; });
        EXPECT_EQ(watch.reserve(), c.reserve) << c.free;
    }
    // A disk the system cannot be asked about keeps none and is not judged.
    RasterPlanWatch blind(planOf(0), 64, 1000,
                          [](const std::string&) -> std::optional<std::uint64_t> { return {}; });
    EXPECT_EQ(blind.reserve(), 0u);
    EXPECT_NO_THROW(blind.written(1000, 1e15));
}

TEST(RasterPlanWatch, JudgesTheFreeSpaceOfNowAfterEveryPart) {
    // Another process fills the disk after part 40: the 580 units left after part 41 would take
    // 2900 bytes, with 1199 free beside the reserve.
    const auto shrinking = [](int part) -> std::optional<std::int64_t> {
        return part <= 40 ? 100000 : 1199;
    };
    const Outcome o = writeParts([](int) { return 50.0; }, shrinking);
    EXPECT_EQ(o.stoppedAfter, 41);
    EXPECT_THAT(o.said, HasSubstr("more than the " + onTheDisk(kReserve + 1199 + 42 * 50)));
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
    // With a floor, that floor decides: the 30 units left take 300 at least.
    for (const std::uint64_t room : {300, 299}) {
        bool begun = false;
        RasterPlanWatch floored(planOf(400), 4, 40, [&](const std::string&) {
            const std::uint64_t free = begun ? kReserve + room : 4 * kReserve;
            begun = true;
            return free;
        });
        if (room == 300) {
            EXPECT_NO_THROW(floored.written(10, 1000));
        } else {
            EXPECT_THROW(floored.written(10, 1000), std::runtime_error);
        }
    }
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
