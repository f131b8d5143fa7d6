/*
 * Checks how a point set becomes a height grid and how cells too few cameras see are emptied
 * afterwards. Flat synthetic points go into a source through setDenseCloud, or tie points through
 * extractPoints, and rasterizePoints then writes into a buffer the caller has sized to width times
 * height. Expected grid values follow from the 3 x 3 filters that run on the raster, so a change
 * to their order or minimum counts shows up here. The static helpers and the camera filter are
 * called directly, with no source bound.
 */
#include "mesh/generation/elevation_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "foundation/exceptions.h"
#include "mesh/generation/float_grid_filters.h"
#include "mesh/generation/testing/dense_fixtures.h"
#include "mesh/generation/testing/terrain_fixtures.h"

namespace orb {
namespace elevation_source_test {

using dense_fixtures::oriented;

// Points every 0.1 over [0, 2] x [0, 1] at height z, class 1.
std::vector<dense_fixtures::Input> flatPoints(double z) {
    std::vector<dense_fixtures::Input> out;
    // Integer counters times the step include both ends, giving 21 x 11 = 231 points; a running
    // sum of 0.1 could drift past the bound and lose a row.
    for (int j = 0; j <= 10; ++j) {
        for (int i = 0; i <= 20; ++i) {
            out.push_back(oriented(0.1 * i, 0.1 * j, z, 0, 0, 1));
        }
    }
    return out;
}

TEST(PointElevationSource, StartsWithItsDefaultsAndFailsUnbound) {
    PointElevationSource source;
    EXPECT_EQ(source.noDataValue(), -32767.0f);
    EXPECT_EQ(source.holeSizeLimit(), 40u);
    EXPECT_EQ(source.resolution(), 0);
    EXPECT_THROW(source.setDenseCloud(nullptr), null_dense_cloud);
    EXPECT_THROW(source.extractPoints(nullptr), null_point_cloud);
    std::vector<float> grid(4);
    // Caught by hand because the message is compared too; ADD_FAILURE covers the case where
    // nothing is thrown.
    try {
        source.rasterizePoints(grid.data(), 2, 2, {0, 0}, {1, 1});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null data source");
    }
}

TEST(PointElevationSource, RasterisesTheDenseCloudsHeightsAndMarksTheRestNoData) {
    PointElevationSource source;
    source.setDenseCloud(dense_fixtures::cloudOf(flatPoints(0.5), 0.001, 0.1));
    EXPECT_EQ(source.resolution(), 0.1);
    EXPECT_NEAR(source.extent()[0], 0, 1e-3);
    // Index 3 is the highest x: the data reach 2 along x alone.
    EXPECT_NEAR(source.extent()[3], 2, 1e-3);
    // Over the data: its height (the filters keep a flat surface), but for the grid's corners,
    // which see only four cells and so lose their value in the first median; beside it: no data.
    std::vector<float> grid(10 * 5);
    // The region is 1.0 x 0.5, so 10 x 5 cells have sides of 0.1, the same as the point spacing.
    source.rasterizePoints(grid.data(), 10, 5, {0.05, 0.05}, {1.05, 0.55});
    for (std::size_t k = 0; k < grid.size(); ++k) {
        // Rows are 10 long, so the last one runs from 40 to 49. Edge cells see six cells and pass
        // the minimum of five. A lost corner stays lost: hole filling skips holes on the border,
        // and its window then holds only three values.
        const bool corner = k == 0 || k == 9 || k == 40 || k == 49;
        EXPECT_NEAR(grid[k], corner ? -32767.0f : 0.5f, 0.002) << k;
    }
    // The buffer still holds heights from the first call, so this also shows that cells without
    // data are overwritten.
    source.rasterizePoints(grid.data(), 10, 5, {5, 5}, {6, 6});
    for (const float z : grid) {
        EXPECT_EQ(z, -32767.0f);
    }
}

TEST(PointElevationSource, ClassesAndRemovedPointsSelectWhatIsRasterised) {
    struct Case {
        std::set<std::int32_t> classes;
        bool data;
    };
    // An empty set lets every class through, while numbers that no point carries, even negative
    // ones, simply select nothing.
    for (const Case& c :
         {Case{{}, true}, Case{{1}, true}, Case{{2}, false}, Case{{-1, 300}, false}}) {
        PointElevationSource source;
        source.setClasses(c.classes);
        source.setNoDataValue(kEmptyHeight);
        source.setDenseCloud(dense_fixtures::cloudOf(flatPoints(0.5), 0.001, 0.1));
        std::vector<float> grid(10 * 5);
        source.rasterizePoints(grid.data(), 10, 5, {0.05, 0.05}, {1.05, 0.55});
        // Cell 22 is column 2, row 2, whose whole window lies over the data, so the loss at the
        // corners cannot affect the answer.
        EXPECT_EQ(grid[22] != kEmptyHeight, c.data) << c.classes.size();
    }
}

TEST(PointElevationSource, ADenseCloudWithoutResolutionGivesZero) {
    PointElevationSource source;
    // A zero resolution is reported as it stands; no spacing is estimated from the points in its
    // place.
    source.setDenseCloud(dense_fixtures::cloudOf(flatPoints(0.5), 0.001, 0));
    EXPECT_EQ(source.resolution(), 0);
}

TEST(PointElevationSource, FiltersTieHeightsByTheirNineNearestInThePlane) {
    struct Case {
        const char* name;
        std::vector<vector3<float>> points;
        std::vector<float> heights;
    };
    std::vector<vector3<float>> plane;
    for (int k = 0; k < 10; ++k) {
        plane.push_back({float(k % 4), float(k / 4), 1.0f});
    }
    plane.push_back({1.5f, 1.5f, 6.0f});  // five up, amid the plane
    // Exact equality rules out averaging: eight heights of 1 and one of 6 have a mean of 14 / 9 =
    // 1.56, but a median of 1.
    std::vector<float> flat(plane.size(), 1.0f);
    const Case cases[] = {
        {"one point keeps its height", {{0, 0, 3}}, {3}},
        // Of two, the farther is left out: each keeps its own.
        {"two points keep theirs", {{0, 0, 3}, {1, 0, 5}}, {3, 5}},
        {"a raised point takes the plane's", plane, flat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Heights are changed in place, so each case works on a copy.
        std::vector<vector3<float>> points = c.points;
        ASSERT_TRUE(PointElevationSource::filterPointHeights(points));
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].z, c.heights[i]) << i;
        }
    }
    std::vector<vector3<float>> none;
    EXPECT_FALSE(PointElevationSource::filterPointHeights(none));
}

TEST(PointElevationSource, EstimatesTheSpacingOfAGrid) {
    std::vector<vector3<float>> grid;
    for (int j = 0; j < 30; ++j) {
        for (int i = 0; i < 30; ++i) {
            grid.push_back({0.2f * float(i), 0.2f * float(j), 0.0f});
        }
    }
    // Sixteen nearest of a grid point: sqrt(6.283 * 43 h^2) / 16 = 1.03 h.
    EXPECT_NEAR(PointElevationSource::estimateSpacing(grid), 0.2, 0.02);
    // A lone point has no neighbour to measure and gives 0, whereas an empty set throws.
    EXPECT_EQ(PointElevationSource::estimateSpacing({{1, 2, 3}}), 0);
    EXPECT_THROW((void)PointElevationSource::estimateSpacing({}), std::runtime_error);
}

TEST(PointElevationSource, ExtractsOnlyValidPointsThatAreNotDirections) {
    auto cloud = terrain_fixtures::terrainTiePoints(
        {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0.5, 0.5, 9}});
    // A reference, so the edits below reach the cloud itself.
    auto& records = cloud->points()->elements;
    records[4].flags = 0;  // no longer valid
    PointElevationSource source;
    source.extractPoints(cloud);
    EXPECT_EQ(source.points().size(), 4u);
    for (auto& r : records) {
        // A fourth homogeneous coordinate of 0 puts the point at infinity, leaving no position to
        // extract.
        r.coord[3] = 0;  // all directions
    }
    PointElevationSource none;
    try {
        none.extractPoints(cloud);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty extent");
    }
}

TEST(CameraCoverage, EmptiesCellsSeenByTooFewCameras) {
    auto chunk = Chunk::create();
    terrain_fixtures::downCamera(*chunk, 0);
    terrain_fixtures::downCamera(*chunk, 12);
    terrain_fixtures::downCamera(*chunk, -12, false);  // not aligned: never counts
    // 26 cells of 1 with centres at x = -11 ... 14; cell 5 holds no height.
    const std::size_t w = 26, h = 2;
    struct Case {
        int minCount;
        double lo, hi;  // centres kept
    };
    // The camera at 0 covers centres -10 to 9 and the one at 12 covers 2 upwards: together -10 to
    // 14, both 2 to 9. Were the unaligned camera counted, x = -11 would survive a minimum of 1.
    // The reversed range 1 to 0 keeps nothing, as only two cameras count.
    for (const Case& c : {Case{1, -10, 14}, Case{2, 2, 9}, Case{3, 1, 0}}) {
        SCOPED_TRACE(c.minCount);
        std::vector<float> grid(w * h, 0.0f);
        grid[5] = kEmptyHeight;
        filterByCameraCoverage(grid.data(), w, h, *chunk, CoordinateTransform(), {-11.5, -1},
                               {14.5, 1}, c.minCount, kEmptyHeight);
        for (std::size_t j = 0; j < h; ++j) {
            for (std::size_t i = 0; i < w; ++i) {
                const double x = -11 + double(i);
                // Cell 5 is x = -6, within the first camera's view, yet it must stay empty:
                // coverage never creates a height. The cell below it in row 1 is kept.
                const bool kept = x >= c.lo && x <= c.hi && !(i == 5 && j == 0);
                EXPECT_EQ(grid[j * w + i] != kEmptyHeight, kept) << x;
            }
        }
    }
    // A null grid throws here, unlike in the median and hole filters, which return at once.
    EXPECT_THROW(filterByCameraCoverage(nullptr, 1, 1, *chunk, CoordinateTransform(), {0, 0},
                                        {1, 1}, 1, kEmptyHeight),
                 null_image);
}

}  // namespace elevation_source_test
}  // namespace orb
