/*
 * Checks which raster plans checkRasterPlan lets through and the exact words it throws for the
 * others. The table tests start from the small plan of sitePlan, change a few fields, and compare
 * the text that refusal returns with the expected message, where an empty text stands for a pass.
 * The free space is handed in as a number there, so their results don't depend on the machine; one
 * test leaves it out and has a real disk asked. The last test covers refuseRasterPlan, which takes
 * its cause from the caller, and the rounding of byte counts in messages.
 */
#include "crs/raster_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace raster_plan_test {

// As a surface height this means "not known" and passes, while in an extent or a cell side it must
// lead to a refusal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A DEM plan of 100 x 50 cells of 4 bytes over a small site in `crs`, its surface 300 m up.
RasterPlan sitePlan(const char* crs) {
    RasterPlan plan;
    plan.what = "DEM";
    // 100 x 50 cells of 4 bytes make 20000 bytes, the figure that the disk thresholds in the
    // tables sit on. Changing one of the three moves those cases off their limit.
    plan.width = 100;
    plan.height = 50;
    plan.bytesPerCell = 4;
    plan.crs = CoordinateSystem(crs);
    // Picks the unit of the extent: 0.01 x 0.005 degrees for a geographic system, 700 x 500 metres
    // for the others. The chosen-cell cases divide these 700 and 500 by their cell sides.
    const bool geographic = plan.crs.isGeographic();
    plan.minX = geographic ? 19.93 : 423000;
    plan.maxX = geographic ? 19.94 : 423700;
    plan.minY = geographic ? 50.06 : 5545000;
    plan.maxY = geographic ? 50.065 : 5545500;
    plan.surfaceHeight = 300;
    // Expected messages quote this path word for word. It needn't exist, since the tests that keep
    // it also pass the free space in.
    plan.folder = "/data/site/project.files/0/elevation";
    return plan;
}

// What checkRasterPlan says of the plan: "" when it passes.
std::string refusal(const RasterPlan& plan, std::optional<std::uint64_t> room) {
    // Only std::runtime_error and types derived from it turn into text. Another exception leaves
    // the helper and fails the test instead of passing for a refusal.
    try {
        checkRasterPlan(plan, room);
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// Each threshold with a case just inside and just outside it; the message names the product,
// its size in cells and the cause.
TEST(RasterPlan, RefusesPlansThatCannotBeWhatAUserAskedFor) {
    struct Case {
        const char* name;
        const char* crs;
        // A plain function pointer, so the lambdas in the table can't capture; kNaN is usable in
        // them because it is a namespace constant.
        void (*change)(RasterPlan&);
        // No value means the free space is unknown and isn't judged, which differs from 0, a full
        // disk.
        std::optional<std::uint64_t> room;
        const char* said;  // "" when the plan passes
    };
    const auto none = [](RasterPlan&) {};
    // The disk limit is inclusive: 20000 bytes fit in 20000 but not in 19999. Both figures round
    // to 20.0 kB, which is why that refusal names the same amount twice.
    const Case cases[] = {
        {"a site on a roomy disk", "EPSG::4326", none, 1000000000, ""},
        {"a disk of just its 20000 bytes", "EPSG::4326", none, 20000, ""},
        {"a disk a byte short", "EPSG::4326", none, 19999,
         "DEM of 100 x 50 cells refused: it would take 20.0 kB uncompressed, more than the 20.0 "
         "kB free on the disk of /data/site/project.files/0/elevation"},
        {"a disk the system cannot be asked about", "EPSG::4326",
         [](RasterPlan& p) { p.width = p.height = std::uint64_t{1} << 40; }, std::nullopt, ""},
        {"a plan of millions of cells a side", "LOCAL",
         [](RasterPlan& p) {
             // 2949462 x 2933726 cells of 4 bytes are about 34.6e12 bytes, a product far beyond 32
             // bits. The local system keeps the ground checks out, so the disk is the cause
             // reported.
             p.width = 2949462;
             p.height = 2933726;
         },
         std::uint64_t{812} * 1000000000,
         "DEM of 2949462 x 2933726 cells refused: it would take 34.6 TB uncompressed, more than "
         "the 812 GB free on the disk of /data/site/project.files/0/elevation"},
        {"a surface just below 100 km up", "EPSG::4326",
         [](RasterPlan& p) { p.surfaceHeight = 99999; }, 1000000000, ""},
        {"a surface just above 100 km up", "EPSG::4326",
         [](RasterPlan& p) { p.surfaceHeight = 100001; }, 1000000000,
         "DEM of 100 x 50 cells refused: its cells are no ground distance: its surface lies 100 "
         "km above the ellipsoid of WGS 84, farther than 100 km (coordinates of a chunk that no "
         "reference placed, read as geocentric?)"},
        {"a chunk's own metres read as geocentric", "EPSG::4326",
         [](RasterPlan& p) { p.surfaceHeight = -6371000; }, 1000000000,
         "DEM of 100 x 50 cells refused: its cells are no ground distance: its surface lies 6371 "
         "km below the ellipsoid of WGS 84, farther than 100 km (coordinates of a chunk that no "
         "reference placed, read as geocentric?)"},
        {"a surface just above 100 km down", "EPSG::32634",
         [](RasterPlan& p) { p.surfaceHeight = -99999; }, 1000000000, ""},
        {"a surface just below 100 km down in a projected system", "EPSG::32634",
         [](RasterPlan& p) { p.surfaceHeight = -100001; }, 1000000000,
         "DEM of 100 x 50 cells refused: its cells are no ground distance: its surface lies 100 "
         "km below the ellipsoid of WGS 84 / UTM zone 34N, farther than 100 km (coordinates of a "
         "chunk that no reference placed, read as geocentric?)"},
        {"no height known", "EPSG::4326", [](RasterPlan& p) { p.surfaceHeight = kNaN; }, 1000000000,
         ""},
        {"a local system has no ground", "LOCAL", [](RasterPlan& p) { p.surfaceHeight = -6371000; },
         1000000000, ""},
        {"just under 180 degrees of longitude", "EPSG::4326",
         [](RasterPlan& p) {
             // The limit is on the span, here 179.99 degrees, against 180.01 in the refused case
             // below.
             p.minX = -89.995;
             p.maxX = 89.995;
         },
         1000000000, ""},
        {"a survey across 180 E planned from -180 to 180", "EPSG::4326",
         [](RasterPlan& p) {
             p.minX = -179.999;
             p.maxX = 179.999;
         },
         1000000000,
         "DEM of 100 x 50 cells refused: its cells are no ground distance: it spans 359.998 "
         "degrees of longitude, more than 180"},
        {"just over 180 degrees of longitude", "EPSG::4326",
         [](RasterPlan& p) {
             p.minX = -90.005;
             p.maxX = 90.005;
         },
         1000000000,
         "DEM of 100 x 50 cells refused: its cells are no ground distance: it spans 180.01 "
         "degrees of longitude, more than 180"},
        {"a survey across 180 E, unbroken", "EPSG::4326",
         [](RasterPlan& p) {
             // A longitude above 180 is accepted as it stands: the span is only 0.002 degrees,
             // whereas the same kind of survey wrapped to -180 to 180 spans nearly 360.
             p.minX = 179.999;
             p.maxX = 180.001;
         },
         1000000000, ""},
        {"up to the pole", "EPSG::4326", [](RasterPlan& p) { p.maxY = 90; }, 1000000000, ""},
        {"past the pole", "EPSG::4326", [](RasterPlan& p) { p.maxY = 90.001; }, 1000000000,
         "DEM of 100 x 50 cells refused: its cells are no ground distance: it reaches past a pole "
         "(latitudes 50.06 to 90.001)"},
        {"a projected extent is no longitude", "EPSG::32634",
         [](RasterPlan& p) {
             // Two million metres would break the 180 limit if the extent were read as degrees.
             p.minX = -1e6;
             p.maxX = 1e6;
         },
         1000000000, ""},
        {"a NaN extent", "EPSG::4326", [](RasterPlan& p) { p.maxX = kNaN; }, 1000000000,
         "DEM of 100 x 50 cells refused: its cells are no ground distance: it spans nan degrees "
         "of longitude, more than 180"},
        // Cells an export chose (700 m by 500 m of UTM counted in them); its bytes as counted.
        {"cells of 7 m", "EPSG::32634",
         [](RasterPlan& p) {
             // 700 / 7 gives 100 columns and 500 / 10 gives 50 rows, which agrees with the plan's
             // own size.
             p.cellSize = {{7, 10}};
         },
         1000000000, ""},
        {"cells of no width", "EPSG::32634",
         [](RasterPlan& p) {
             p.cellSize = {{0, 10}};
         },
         1000000000,
         "DEM of 100 x 50 cells refused: its cells of 0 x 10 in WGS 84 / UTM zone 34N are no "
         "ground distance: a cell's sides must be finite and positive"},
        {"cells of a negative height", "EPSG::32634",
         [](RasterPlan& p) {
             p.cellSize = {{7, -10}};
         },
         1000000000,
         "DEM of 100 x 50 cells refused: its cells of 7 x -10 in WGS 84 / UTM zone 34N are no "
         "ground distance: a cell's sides must be finite and positive"},
        {"cells of NaN", "EPSG::32634",
         [](RasterPlan& p) {
             p.cellSize = {{kNaN, 10}};
         },
         1000000000,
         "DEM of 100 x 50 cells refused: its cells of nan x 10 in WGS 84 / UTM zone 34N are no "
         "ground distance: a cell's sides must be finite and positive"},
        {"as many cells a side as a TIFF counts", "EPSG::32634",
         [](RasterPlan& p) {
             // With no cells counted yet the message drops the size and reads "DEM refused:".
             p.width = p.height = 0;
             // The width of 700 m divided by this side gives 4294967295 columns, the largest count
             // allowed; the next case makes it 4294967296.
             p.cellSize = {{700 / 4294967295.0, 1}};
         },
         std::nullopt, ""},
        {"one cell more", "EPSG::32634",
         [](RasterPlan& p) {
             p.width = p.height = 0;
             p.cellSize = {{700 / 4294967296.0, 1}};
         },
         std::nullopt,
         "DEM refused: its cells of 1.62981e-07 x 1 in WGS 84 / UTM zone 34N are no ground "
         "distance: a side would count 4.29497e+09 of them, more than 4294967295"},
        {"a NaN extent of chosen cells", "EPSG::32634",
         [](RasterPlan& p) {
             // With chosen cells a NaN extent is reported with both its corners, not as a span of
             // degrees like the geographic case above.
             p.minY = kNaN;
             p.cellSize = {{7, 10}};
         },
         1000000000,
         "DEM of 100 x 50 cells refused: its extent (423000, nan) to (423700, 5545500) is not "
         "finite"},
        {"bytes counted by the planner", "EPSG::32634", [](RasterPlan& p) { p.bytes = 20001; },
         20000,
         "DEM of 100 x 50 cells refused: it would take 20.0 kB uncompressed, more than the 20.0 "
         "kB free on the disk of /data/site/project.files/0/elevation"},
        // A compressed product's floor, worded as the least it needs.
        {"a compressed floor that just fits", "EPSG::32634",
         [](RasterPlan& p) {
             // A count set by the planner replaces cells times bytes per cell, and it too may fill
             // the room exactly.
             p.bytes = 20000;
             p.counted = RasterPlanBytes::LeastCompressed;
         },
         20000, ""},
        {"a compressed floor a byte over", "EPSG::32634",
         [](RasterPlan& p) {
             p.bytes = 20001;
             p.counted = RasterPlanBytes::LeastCompressed;
         },
         20000,
         "DEM of 100 x 50 cells refused: it would take at least 20.0 kB compressed, more than "
         "the 20.0 kB free on the disk of /data/site/project.files/0/elevation"},
        {"no bytes counted by the planner", "EPSG::32634",
         [](RasterPlan& p) {
             // These cells at 4 bytes would take about 4.4 TB, yet the plan passes on a disk with
             // 0 bytes free: a count of 0 is a count, not a missing one.
             p.width = p.height = 1 << 20;
             p.bytes = 0;
         },
         0, ""},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure, since the assertions below are shared by the whole
        // table.
        SCOPED_TRACE(c.name);
        // A fresh plan for each case, so that no change leaks into the next one.
        RasterPlan plan = sitePlan(c.crs);
        // Stops here when the system can't be built, as the extent and the messages that name it
        // would then fail for a misleading reason.
        ASSERT_TRUE(plan.crs.isValid());
        c.change(plan);
        EXPECT_EQ(refusal(plan, c.room), c.said);
    }
}

// Cells an export chose, counted along each side of the 700 m x 500 m site: the longer count
// decides, whether it lies along the columns or the rows, each just inside and just outside
// kMaxRasterSide (the extent's sides divide back into these counts, exactly at the limit).
TEST(RasterPlan, RefusesChosenCellsWhoseColumnsOrRowsPassTheSideLimit) {
    struct Case {
        const char* name;
        // A double holds whole numbers exactly up to 2^53, so 4294967295 and 4294967296 stay
        // distinct.
        double columns, rows;  // the counts the cells make
        const char* said;      // "" when the plan passes
    };
    const Case cases[] = {
        {"columns just inside", 4294967295.0, 500, ""},
        {"columns just outside", 4294967296.0, 500,
         "DEM refused: its cells of 1.62981e-07 x 1 in WGS 84 / UTM zone 34N are no ground "
         "distance: a side would count 4.29497e+09 of them, more than 4294967295"},
        {"rows just inside", 700, 4294967295.0, ""},
        {"rows just outside", 700, 4294967296.0,
         "DEM refused: its cells of 1 x 1.16415e-07 in WGS 84 / UTM zone 34N are no ground "
         "distance: a side would count 4.29497e+09 of them, more than 4294967295"},
        {"rows far outside", 7, 5e11,
         "DEM refused: its cells of 100 x 1e-09 in WGS 84 / UTM zone 34N are no ground "
         "distance: a side would count 5e+11 of them, more than 4294967295"},
        {"both just inside", 4294967295.0, 4294967295.0, ""},
        {"both just outside, the rows more", 4294967296.0, 4294967300.0,
         "DEM refused: its cells of 1.62981e-07 x 1.16415e-07 in WGS 84 / UTM zone 34N are no "
         "ground distance: a side would count 4.29497e+09 of them, more than 4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterPlan plan = sitePlan("EPSG::32634");
        ASSERT_TRUE(plan.crs.isValid());
        plan.width = plan.height = 0;  // an export counts its grid only once its cells pass
        // Works back from count to side: 7 columns give cells of 100 m, and 5e11 rows give cells
        // of 1e-09 m.
        plan.cellSize = {{700 / c.columns, 500 / c.rows}};
        // The tolerance of four units in the last place is a few millionths of a cell at this
        // size, so a case can't slip across the limit by rounding.
        ASSERT_DOUBLE_EQ(700 / (*plan.cellSize)[0], c.columns);
        ASSERT_DOUBLE_EQ(500 / (*plan.cellSize)[1], c.rows);
        // Without a free space the side limit alone decides, however many bytes such a grid would
        // take.
        EXPECT_EQ(refusal(plan, std::nullopt), c.said);
    }
}

// Without a figure the disk of the plan's folder is asked, the nearest folder that exists when
// the build has not made its own yet: a grid no disk holds is refused, a small one is not.
TEST(RasterPlan, AsksTheDiskOfItsFolder) {
    ScratchDirectory dir;
    RasterPlan plan = sitePlan("LOCAL");
    // Never created here, so the answer has to come from a parent folder that exists.
    plan.folder = dir / "project.files/0/elevation";
    EXPECT_NO_THROW(checkRasterPlan(plan));
    // 2^31 x 2^31 cells of 4 bytes are 2^64 bytes, one more than 64 bits can hold. A count that
    // wrapped round would come to 0 and pass.
    plan.width = plan.height = std::uint64_t{1} << 31;
    try {
        checkRasterPlan(plan);
        // Without this line a plan that passed would skip the catch block and the test would
        // succeed.
        ADD_FAILURE() << "a plan of 18 EB passed";
    } catch (const std::runtime_error& e) {
        const std::string said = e.what();
        // The free space differs between machines, so only the text before and after it is
        // compared; rfind from position 0 tests for a prefix.
        EXPECT_EQ(said.rfind("DEM of 2147483648 x 2147483648 cells refused: it would take 18.4 "
                             "EB uncompressed, more than the ",
                             0),
                  0u)
            << said;
        // The message names the folder planned, not the existing parent whose disk was asked.
        EXPECT_NE(said.find(" free on the disk of " + plan.folder), std::string::npos) << said;
    }
}

// A planner's own cause in the plan's words, with its size and without one.
TEST(RasterPlan, RefusesAPlannersCauseInItsWords) {
    const auto said = [](const RasterPlan& plan, const std::string& cause) {
        try {
            refuseRasterPlan(plan, cause);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        // Matches no expected text, so a call that returned would fail the comparison.
        return std::string("(nothing thrown)");
    };
    RasterPlan plan = sitePlan("EPSG::4326");
    EXPECT_EQ(said(plan, "a JPEG holds at most 65535 cells a side"),
              "DEM of 100 x 50 cells refused: a JPEG holds at most 65535 cells a side");
    // One side of 0 is enough to leave the size out, though the height is still 50.
    plan.width = 0;
    EXPECT_EQ(said(plan, "why"), "DEM refused: why");
    // Units step by 1000, not 1024: 999 stays in bytes, and 2^32 bytes read 4.3 GB.
    EXPECT_EQ(rasterPlanBytes(999), "999 bytes");
    EXPECT_EQ(rasterPlanBytes(4294967296.0L), "4.3 GB");
    EXPECT_EQ(rasterPlanBytes(3.8e12L), "3.8 TB");
}

}  // namespace raster_plan_test
}  // namespace orb
