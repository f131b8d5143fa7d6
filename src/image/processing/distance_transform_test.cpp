/*
 * Checks the Euclidean and city-block transforms against brute force, a closed-form single-feature
 * grid and, where available, OpenCV, and checks that thread count and concurrent callers leave the
 * result bit for bit the same. The transforms share one signature, so run can drive them through a
 * function pointer. They overwrite their input, so tests that need the grid again copy it first.
 */
#include "image/processing/distance_transform.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "image/processing/testing/filter_test_support.h"
#include "image/processing/testing/opencv_oracle.h"

namespace orb {
namespace distance_transform_test {

// The value the depth-weight callers give to cells far from any feature.
constexpr float kFar = 1000000.0f;

using filter_test::FloatImage;

// Brute force: min over all cells of squared distance plus cost (or city-block distance).
FloatImage bruteForce(const FloatImage& in, bool cityBlock) {
    FloatImage out(in.width, in.height, 1);
    for (size_t y = 0; y < in.height; ++y) {
        for (size_t x = 0; x < in.width; ++x) {
            double best = INFINITY;
            for (size_t qy = 0; qy < in.height; ++qy) {
                for (size_t qx = 0; qx < in.width; ++qx) {
                    // Each coordinate is cast before the subtraction, since size_t would wrap
                    // below zero for a cell q to the right of or below p.
                    const double dx = double(x) - double(qx), dy = double(y) - double(qy);
                    const double d = cityBlock ? std::fabs(dx) + std::fabs(dy) : dx * dx + dy * dy;
                    best = std::min(best, d + in.at(qx, qy, 0));
                }
            }
            out.at(x, y, 0) = float(best);
        }
    }
    return out;
}

int run(int (*fn)(float*, size_t, size_t, size_t), FloatImage& image) {
    // FloatImage counts its stride in floats and the transforms in bytes: a stride of 308 becomes
    // 1232.
    return fn(image.data.data(), image.stride * sizeof(float), image.width, image.height);
}

TEST(DistanceTransform, MatchesBruteForceOnRandomCostGrids) {
    std::mt19937 rng(12);
    // The sizes reach different paths: a line of one cell is returned as it is, 17 columns leave a
    // batch of one after the batch of 16, and 23 rows leave three after the groups of four that
    // SSE transposes.
    for (auto [w, h] : {std::pair{1, 1}, {1, 9}, {13, 1}, {17, 11}, {40, 23}}) {
        FloatImage grid = filter_test::randomImage(w, h, 1, rng, 0.0f, 60.0f, 3);
        // Integer costs keep every sum exact in single precision.
        for (float& v : grid.data) {
            if (v != filter_test::kPadding) {
                v = std::floor(v);
            }
        }
        const FloatImage expected = bruteForce(grid, false);
        for (auto fn : {distanceTransform, distanceTransformSerial}) {
            FloatImage g = grid;
            ASSERT_EQ(run(fn, g), 1);
            filter_test::expectNear(g, expected, 0.0,
                                    "squared " + std::to_string(w) + "x" + std::to_string(h));
            filter_test::expectPaddingUntouched(g, "squared");
        }
        FloatImage g = grid;
        ASSERT_EQ(run(cityBlockDistanceTransform, g), 1);
        filter_test::expectNear(g, bruteForce(grid, true), 0.0, "city block");
        filter_test::expectPaddingUntouched(g, "city block");
    }
}

TEST(DistanceTransform, SingleFeatureGivesSquaredDistanceCappedAtTheFarValue) {
    // Wide enough to pass the cap: in row 1, x = 1002 gives 1000² = 1,000,000, equal to kFar, and
    // from x = 1003 on the far value itself is the smaller.
    FloatImage grid(1100, 3, 1);
    std::fill(grid.data.begin(), grid.data.end(), kFar);
    grid.at(2L, 1L, 0) = 0.0f;
    ASSERT_EQ(run(distanceTransform, grid), 1);
    for (size_t y = 0; y < 3; ++y) {
        for (size_t x = 0; x < 1100; ++x) {
            const double d2 = (double(x) - 2) * (double(x) - 2) + (double(y) - 1) * (double(y) - 1);
            ASSERT_EQ(grid.at(x, y, 0), float(std::min(d2, double(kFar)))) << x << " " << y;
        }
    }
}

TEST(DistanceTransform, AllZeroGridStaysZero) {
    FloatImage grid(31, 17, 1);
    // Relies on a new FloatImage holding zeros. Equal parabolas meet halfway, so the boundaries
    // fall at 0.5, 1.5 and so on, and each cell keeps its own value.
    ASSERT_EQ(run(distanceTransform, grid), 1);
    for (float v : grid.data) {
        ASSERT_EQ(v, 0.0f);
    }
}

TEST(DistanceTransform, SerialAndParallelAgreeExactly) {
    std::mt19937 rng(13);
    FloatImage grid(301, 257, 1, 7);
    std::bernoulli_distribution feature(0.002);
    for (size_t y = 0; y < 257; ++y) {
        for (size_t x = 0; x < 301; ++x) {
            grid.at(x, y, 0) = feature(rng) ? 0.0f : kFar;
        }
    }
    FloatImage serial = grid;
    ASSERT_EQ(run(distanceTransform, grid), 1);
    ASSERT_EQ(run(distanceTransformSerial, serial), 1);
    EXPECT_EQ(grid.data, serial.data);
}

TEST(DistanceTransform, PoolBlocksOnEveryThreadCountAndConcurrentCallersGiveTheSerialBits) {
    // Four million cells: enough for eight threads of the library's pool in both transforms.
    // Every thread count and several callers at once must give the single-thread grid.
    std::mt19937 rng(17);
    // 2111 columns make 32 strips of 64 and one of 63, so the last Euclidean batch has 15 columns
    // and takes the scalar path. The 4,228,333 cells make over 32 shares even at the larger
    // city-block share of 131,072.
    FloatImage grid(2111, 2003, 1, 5);
    std::bernoulli_distribution feature(0.001);
    for (size_t y = 0; y < grid.height; ++y) {
        for (size_t x = 0; x < grid.width; ++x) {
            grid.at(x, y, 0) = feature(rng) ? 0.0f : kFar;
        }
    }
    struct Case {
        const char* name;
        int (*fn)(float*, size_t, size_t, size_t);
    };
    const Case cases[] = {{"euclidean", distanceTransform},
                          {"city block", cityBlockDistanceTransform}};
    const int threads = omp_get_max_threads();
    for (const Case& c : cases) {
        omp_set_num_threads(1);
        FloatImage serial = grid;
        ASSERT_EQ(run(c.fn, serial), 1);
        for (int n : {2, 3, 8}) {
            omp_set_num_threads(n);
            FloatImage many = grid;
            const int done = run(c.fn, many);
            // Restored before the assertion, because a failing ASSERT leaves the test at once and
            // would carry n over to later tests.
            omp_set_num_threads(threads);
            ASSERT_EQ(done, 1);
            ASSERT_EQ(many.data, serial.data) << c.name << ", " << n << " threads";
        }
        constexpr int kCallers = 4;
        std::vector<FloatImage> results(kCallers, grid);
        std::vector<int> done(kCallers, 0);
        std::vector<std::thread> callers;
        for (int k = 0; k < kCallers; ++k) {
            // k is copied because the loop changes it while the thread starts; the rest is
            // captured by reference and outlives the threads, which are joined below.
            callers.emplace_back([&, k] { done[size_t(k)] = run(c.fn, results[size_t(k)]); });
        }
        for (std::thread& t : callers) {
            t.join();
        }
        // Asserted only after every join: leaving the test with a joinable std::thread would end
        // the program.
        for (int k = 0; k < kCallers; ++k) {
            ASSERT_EQ(done[size_t(k)], 1);
            ASSERT_EQ(results[size_t(k)].data, serial.data) << c.name << ", caller " << k;
        }
    }
    FloatImage serial = grid;
    ASSERT_EQ(run(distanceTransformSerial, serial), 1);
    ASSERT_EQ(run(distanceTransform, grid), 1);
    EXPECT_EQ(grid.data, serial.data);
}

TEST(DistanceTransform, EmptyOrNullGridsReturnAsStated) {
    float cell = 5.0f;
    // An empty size returns before any cell is read, so cell keeps its 5; a null grid is tested
    // first and gives 0 whatever the size.
    EXPECT_EQ(distanceTransform(&cell, 4, 0, 3), 1);
    EXPECT_EQ(distanceTransformSerial(&cell, 4, 3, 0), 1);
    EXPECT_EQ(cityBlockDistanceTransform(&cell, 4, 0, 0), 1);
    EXPECT_EQ(cell, 5.0f);
    EXPECT_EQ(distanceTransform(nullptr, 4, 3, 3), 0);
    EXPECT_EQ(distanceTransformSerial(nullptr, 4, 3, 3), 0);
    EXPECT_EQ(cityBlockDistanceTransform(nullptr, 4, 3, 3), 0);
}

TEST(DistanceTransform, MatchesOpenCvDistanceTransform) {
    ORB_REQUIRE_OPENCV_IMGPROC();
#ifdef ORB_HAVE_OPENCV_IMGPROC
    // cv::distanceTransform of a mask (0 = feature): DIST_L2 with DIST_MASK_PRECISE is the exact
    // Euclidean distance, DIST_L1 the city-block distance. Scattered features and a bar, on a
    // grid large enough for the parallel passes.
    std::mt19937 rng(14);
    std::bernoulli_distribution feature(0.002);
    const int rows = 157, cols = 211;
    std::vector<unsigned char> mask(size_t(rows) * cols, 1);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            if (feature(rng) || (y >= 30 && y < 33 && x >= 5 && x < 25)) {
                mask[size_t(y) * cols + x] = 0;
            }
        }
    }
    const FloatImage euclidean = opencv_oracle::distanceTransformEuclidean(mask, cols, rows);
    const FloatImage cityBlockExpected =
        opencv_oracle::distanceTransformCityBlock(mask, cols, rows);
    FloatImage grid(size_t(cols), size_t(rows), 1, 5);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // The largest possible squared distance here is 210² + 156² = 68,436, far below kFar,
            // and the bar guarantees a feature, so the cap never enters the comparison.
            grid.at(long(x), long(y), 0) = mask[size_t(y) * cols + x] == 0 ? 0.0f : kFar;
        }
    }
    // Copied now, because the next call replaces the costs in grid with squared distances.
    FloatImage cityBlock = grid;
    ASSERT_EQ(run(distanceTransform, grid), 1);
    for (size_t y = 0; y < grid.height; ++y) {
        for (size_t x = 0; x < grid.width; ++x) {
            // The transform leaves squares, OpenCV plain distances: 3 across and 4 down is 25 here
            // and 5 there.
            grid.at(x, y, 0) = std::sqrt(grid.at(x, y, 0));
        }
    }
    filter_test::expectNear(grid, euclidean, 1e-5, "Euclidean");
    ASSERT_EQ(run(cityBlockDistanceTransform, cityBlock), 1);
    filter_test::expectNear(cityBlock, cityBlockExpected, 0.0, "city block");
#endif
}

}  // namespace distance_transform_test

}  // namespace orb
