/*
 * Checks the spacing estimate on flat square grids by comparing results with each other, not with
 * a fixed expected number, and checks that clouds without usable points are refused.
 */
#include "dem/point_spacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "document/components/point_cloud.h"
#include "foundation/exceptions.h"

namespace orb {
namespace point_spacing_test {

// Builds n x n valid points `step` apart in the plane z = 0, followed by `directions` entries with
// w = 0. The grid points leave w at its default, which has to be non-zero for them to count.
std::shared_ptr<PointCloud> grid(double step, int n, int directions) {
    auto holder = std::make_shared<PointCloud::Points>();
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            PointCloud::Point p;
            p.coord[0] = static_cast<float>(i * step);
            p.coord[1] = static_cast<float>(j * step);
            p.coord[2] = 0;
            p.flags = PointCloud::Point::kValid;
            holder->elements.push_back(p);
        }
    }
    // Directions far away must not count: as points at w = 1 they would widen the spacing.
    for (int k = 0; k < directions; ++k) {
        PointCloud::Point d;
        d.coord[0] = 1000.0f + 500.0f * k;
        d.coord[3] = 0;
        d.flags = PointCloud::Point::kValid;
        holder->elements.push_back(d);
    }
    auto cloud = std::make_shared<PointCloud>();
    cloud->setPoints(holder);
    return cloud;
}

// Doubling the step must double the result. The 400 directions added to 900 grid points would push
// the median further up the sorted spacings if they were counted.
TEST(PointSpacing, ScalesWithTheGridAndIgnoresDirections) {
    const double a = estimatePointCloudResolution(grid(0.5, 30, 0), ProgressCallback());
    const double b = estimatePointCloudResolution(grid(1.0, 30, 0), ProgressCallback());
    EXPECT_GT(a, 0);
    EXPECT_NEAR(b / a, 2.0, 1e-5);
    EXPECT_DOUBLE_EQ(estimatePointCloudResolution(grid(0.5, 30, 400), ProgressCallback()), a);
}

// The three cases fail at different stages: no cloud, a cloud never given points, and a cloud
// whose only entries are 3 directions, which leaves the filtered list empty.
TEST(PointSpacing, RefusesCloudsWithoutPoints) {
    EXPECT_THROW(estimatePointCloudResolution(nullptr, ProgressCallback()), null_point_cloud);
    EXPECT_THROW(estimatePointCloudResolution(std::make_shared<PointCloud>(), ProgressCallback()),
                 std::runtime_error);
    EXPECT_THROW(estimatePointCloudResolution(grid(1, 0, 3), ProgressCallback()),
                 std::runtime_error);
}

}  // namespace point_spacing_test
}  // namespace orb
