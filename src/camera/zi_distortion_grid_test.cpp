/*
 * Checks the Z/I grid code from sampling through the text file to the calibration fitted from it.
 * The tests cover the grid's step and extent, the point pairs, the exact text written, the lines
 * the reader takes or skips, and the results for bad sizes and failed streams. The round trip
 * joins the steps: a calibration is sampled, written, read back and fitted, and the fitted one is
 * compared with the first. Optics are handed over in millimetres while a calibration holds pixels,
 * so the tests multiply by the pixel size and flip the sign of cy.
 */
#include "camera/zi_distortion_grid.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "camera/testing/calibration_test_support.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace zi_distortion_grid_test {

// The grid of a calibration with the optics the export dialog proposes for it.
ZiDistortionGrid gridOf(const Calibration& c, double pixel) {
    // The check is an EXPECT because the ASSERT macros return without a value and so cannot stand
    // in a function that returns a grid. cy is negated since it grows downwards and the grid's y
    // upwards.
    ZiDistortionGrid grid;
    EXPECT_TRUE(
        computeZiDistortionGrid(grid, c, pixel, pixel, c.f * pixel, c.cx * pixel, -c.cy * pixel));
    return grid;
}

TEST(ZiDistortionGrid, StepAndExtentFollowTheSensorSize) {
    struct Case {
        std::uint64_t width, height;
        double pixel;
        std::uint64_t columns, rows;
        double lastX, lastY;
    };
    // First case: 6000 x 0.0039 = 23.4 mm and 4000 x 0.0039 = 15.6 mm, and a twentieth of their
    // sum is 1.95, so the step is 1. Half the width, 11.7, leaves 11 steps each side of the
    // centre, hence 23 columns. The second case gives 3.007, so a step of 2 and columns out to 18.
    // In the third, half the width is exactly 10 mm, and the column on the image edge is kept.
    const Case kCases[] = {{6000, 4000, 0.0039, 23, 15, 11, 7},
                           {7360, 4912, 0.0049, 19, 13, 18, 12},
                           {4000, 3000, 0.005, 21, 15, 10, 7}};
    for (const Case& k : kCases) {
        Calibration c;
        c.width = k.width;
        c.height = k.height;
        c.f = 4000;
        const ZiDistortionGrid grid = gridOf(c, k.pixel);
        EXPECT_EQ(grid.columns, k.columns) << k.width;
        EXPECT_EQ(grid.rows, k.rows) << k.width;
        // The size is asserted, not just expected, because front() and back() below are undefined
        // on an empty vector.
        ASSERT_EQ(grid.points.size(), k.columns * k.rows);
        EXPECT_DOUBLE_EQ(grid.points.front().x2, -k.lastX);
        EXPECT_DOUBLE_EQ(grid.points.front().y2, -k.lastY);
        EXPECT_DOUBLE_EQ(grid.points.back().x2, k.lastX);
        EXPECT_DOUBLE_EQ(grid.points.back().y2, k.lastY);
    }
}

TEST(ZiDistortionGrid, PinholeGridPairsCoincide) {
    Calibration c;
    c.width = 6000;
    c.height = 4000;
    c.f = 5000;
    const ZiDistortionGrid grid = gridOf(c, 0.0039);
    for (const ZiGridPoint& p : grid.points) {
        EXPECT_NEAR(p.x1, p.x2, 1e-9);
        EXPECT_NEAR(p.y1, p.y2, 1e-9);
    }
}

TEST(ZiDistortionGrid, GridWrittenAndReadBackGivesTheSameDistortion) {
    const Calibration truth = camera_test::lensCalibration();
    const double pixel = 0.004;
    const ZiDistortionGrid written = gridOf(truth, pixel);
    std::stringstream file;
    ASSERT_TRUE(writeZiDistortionGrid(written, file, "camera"));
    ZiDistortionGrid read;
    // Reading fills only the name and the points, so the size, pixel size and optics must be set
    // here before the conversion uses them.
    read.width = truth.width;
    read.height = truth.height;
    read.pixelWidth = read.pixelHeight = pixel;
    read.focalLength = truth.f * pixel;
    read.principalPointX = truth.cx * pixel;
    read.principalPointY = -truth.cy * pixel;
    ASSERT_TRUE(readZiDistortionGrid(read, file));
    ASSERT_EQ(read.points.size(), written.points.size());
    EXPECT_EQ(read.cameraName, "camera");
    testing::LogCapture log;
    const Calibration imported = convertFromZiGrid(read);
    // The grid's points are rounded to 0.1 micrometre, a fortieth of a pixel.
    EXPECT_LT(camera_test::maxProjectionDifference(truth, imported), 0.05);
    // The projection is the main test. A single coefficient may drift a little while the others
    // make up for it, so k1 gets its own tolerance.
    EXPECT_NEAR(imported.k1, truth.k1, 2e-3);
}

TEST(ZiDistortionGrid, FileHasTheDocumentedLayout) {
    ZiDistortionGrid grid;
    grid.columns = 1;
    grid.rows = 1;
    // 123456.5000 takes eleven characters, which with the separating space fills its column, so
    // the test also shows that a wide value stays apart from its neighbour.
    grid.points = {{-11.25, 7, 123456.5, 0}};
    std::stringstream file;
    ASSERT_TRUE(writeZiDistortionGrid(grid, file, "my cam"));
    const std::string expected =
        "file_version: 1\n\nbegin gridgroup \"Image deformation grids\"\n"
        "    enabled:     yes\n    order_index: 0\n    camera_name: \"my cam\"\n"
        "    description: \"Orbisculp calibration grid\"\n\n"
        "    begin grid \"Image deformation grid 1\"\n        enabled:       yes\n"
        "        inverse_scale: 1.000000\n        columns:          1\n"
        "        rows:             1\n"
        "        description:   \"Created by Kestrin Orbisculp\"\n\n"
        "        begin gridpoints\n"
        "               -11.2500      7.0000 123456.5000      0.0000\n"
        "        end gridpoints\n    end grid\nend gridgroup\n";
    EXPECT_EQ(file.str(), expected);
}

TEST(ZiDistortionGrid, ReaderHandlesNamesCommentsOddLinesAndLineEnds) {
    const std::string text =
        "# comment\r"
        "    camera_name: \"big camera\"\r\n"
        "begin gridpoints\n\r"
        "1 2 3 4\n"
        "1 2 3\n"
        "1 2 3 4 5\n"
        " #5 6 7 8\r"
        "end gridpoints\n"
        "begin gridpoints\n"
        "9 9 9 9\n";
    std::stringstream in(text);
    ZiDistortionGrid grid;
    ASSERT_TRUE(readZiDistortionGrid(grid, in));
    EXPECT_EQ(grid.cameraName, "big");
    ASSERT_EQ(grid.points.size(), 2u);
    // Only lines of four values became points: those with three and five left nothing behind, and
    // the second section was not read.
    EXPECT_EQ(grid.points[0].y2, 4);
    // The word "#5" is no number and reads as 0, yet the line still counts as a point because it
    // has four words.
    EXPECT_EQ(grid.points[1].x1, 0);
    EXPECT_EQ(grid.points[1].y1, 6);

    std::stringstream headersOnly("begin gridpoints\nend gridpoints\n");
    ZiDistortionGrid empty;
    EXPECT_FALSE(readZiDistortionGrid(empty, headersOnly));
}

TEST(ZiDistortionGrid, GridWithoutPointsGivesThePinhole) {
    ZiDistortionGrid grid;
    grid.width = 4000;
    grid.height = 3000;
    grid.pixelWidth = 0.005;
    grid.pixelHeight = 0.004;
    grid.focalLength = 20;
    grid.principalPointX = 0.05;
    grid.principalPointY = 0.02;
    // The focal length in pixels comes from the pixel height, 20 / 0.004 = 5000, and b1 holds what
    // the width adds: 20 / 0.005 - 5000 = -1000. The offsets use their own axis: 0.05 / 0.005 = 10
    // and -0.02 / 0.004 = -5.
    const Calibration c = convertFromZiGrid(grid);
    EXPECT_EQ(c.type, Calibration::frame);
    EXPECT_DOUBLE_EQ(c.f, 5000);
    EXPECT_DOUBLE_EQ(c.cx, 10);
    EXPECT_DOUBLE_EQ(c.cy, -5);
    EXPECT_DOUBLE_EQ(c.b1, 4000 - 5000);
}

TEST(ZiDistortionGrid, BadSizesAndFailedStreamsAreReported) {
    Calibration c = camera_test::lensCalibration();
    ZiDistortionGrid grid;
    EXPECT_FALSE(computeZiDistortionGrid(grid, c, 0, 0.004, 20, 0, 0));
    EXPECT_TRUE(grid.points.empty());
    // A stream that was never opened has nowhere to put characters, so writing to it sets its
    // error state.
    std::ofstream closed;
    EXPECT_FALSE(writeZiDistortionGrid(gridOf(c, 0.004), closed, "cam"));
    std::ifstream missing("/nonexistent/grid.dat");
    EXPECT_FALSE(readZiDistortionGrid(grid, missing));
}

}  // namespace zi_distortion_grid_test

}  // namespace orb
