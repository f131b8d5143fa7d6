/*
 * Checks the edge ratings and the tobogganing that cuts a map into regions, on small synthetic
 * images whose answer follows from arithmetic or from an independent flood fill. Most tests build
 * an image or a map, run the 8-bit and the single-precision form on it, and compare the two as
 * well as the expected values. Label numbers may differ between the two forms, so their labelings
 * are compared as partitions. The last test changes OpenMP's thread limit for the process's later
 * work and has to put it back.
 */
#include "image/processing/edge_strength.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <climits>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "image/processing/testing/flood_test_support.h"

namespace orb {
namespace edge_strength_test {

using Bytes = std::vector<unsigned char>;

// Two labelings describe the same partition when the label pairs map one-to-one.
bool samePartition(const std::vector<int>& a, const std::vector<int>& b) {
    // Both directions are needed, as one map alone would accept merged regions: for a = {0, 1} and
    // b = {5, 5}, ab holds 0-5 and 1-5 without conflict, but ba already holds 5-0 when 5-1
    // arrives, so the result is false. b must be at least as long as a.
    std::map<int, int> ab, ba;
    for (size_t i = 0; i < a.size(); ++i) {
        // emplace leaves an existing entry alone and returns it, so a first meeting records the
        // pair and each later one is checked against that record.
        if (ab.emplace(a[i], b[i]).first->second != b[i] ||
            ba.emplace(b[i], a[i]).first->second != a[i]) {
            return false;
        }
    }
    return true;
}

// The 4-connected component of (x, y) among pixels with value 0.
std::vector<unsigned char> zeroComponent(const Bytes& map, int width, int height, int x, int y) {
    // The result is indexed like the map and is non-zero on the pixels of the area, which gives
    // the labelling tests a reference that shares no code with the fills under test.
    return floodArea(width, height, x, y, [&](size_t i) { return map[i] == 0; });
}

TEST(EdgeStrength, ConstantImageHasNoEdgesAndOneRegion) {
    const int width = 23, height = 17;
    for (int channels : {1, 3}) {
        const Bytes image(static_cast<size_t>(width) * height * channels, 131);
        // The maps start at 9 rather than 0, so a pixel the rating never writes shows up as a
        // difference.
        Bytes edges(static_cast<size_t>(width) * height, 9);
        ASSERT_TRUE(
            edgeStrengthU8(image.data(), width * channels, edges.data(), width, height, channels));
        EXPECT_EQ(edges, Bytes(edges.size(), 0));
        std::vector<float> fedges(edges.size(), 9.0f);
        ASSERT_TRUE(edgeStrengthFloat(image.data(), width * channels, fedges.data(), width, height,
                                      channels));
        EXPECT_EQ(fedges, std::vector<float>(fedges.size(), 0.0f));

        std::vector<int> labels(edges.size());
        // An all-zero map is one connected zero area, so it yields a single region carrying label
        // 0.
        EXPECT_EQ(tobogganLabelsU8(edges.data(), labels.data(), width, height), 1u);
        EXPECT_EQ(labels, std::vector<int>(labels.size(), 0));
        EXPECT_EQ(tobogganLabelsFloat(fedges.data(), labels.data(), width, height), 1u);
    }
}

TEST(EdgeStrength, RatesALinearRampByItsSlopeAtEveryScale) {
    // Box means of a ramp are the ramp itself inside the image, so every scale rates the
    // interior by the slope: (3 + 5 + 1) · 2s / 6s = 3 for three channels, 3 for one.
    const int width = 40, height = 30;
    const int slopes[3] = {3, 5, 1};
    for (int channels : {1, 3}) {
        Bytes image(static_cast<size_t>(width) * height * channels);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < channels; ++c) {
                    // The steepest channel reaches 5 · 39 = 195 at the last column, so the ramp
                    // never wraps in a byte.
                    image[(static_cast<size_t>(y) * width + x) * channels + c] =
                        static_cast<unsigned char>(channels == 1 ? 3 * x : slopes[c] * x);
                }
            }
        }
        Bytes edges(static_cast<size_t>(width) * height);
        std::vector<float> fedges(edges.size());
        ASSERT_TRUE(
            edgeStrengthU8(image.data(), width * channels, edges.data(), width, height, channels));
        ASSERT_TRUE(edgeStrengthFloat(image.data(), width * channels, fedges.data(), width, height,
                                      channels));
        for (int y = 0; y < height; ++y) {
            // Scale 4 compares pixels 4 columns away, each averaged over 4 more, so a rating
            // reaches 8 columns to either side. Columns 8 to 31 reach exactly 0 to 39 and stay
            // clear of the clamping. No rows need leaving out, because the image doesn't change
            // vertically.
            for (int x = 8; x < width - 8; ++x) {
                EXPECT_EQ(edges[static_cast<size_t>(y) * width + x], 3) << x << "," << y;
                EXPECT_FLOAT_EQ(fedges[static_cast<size_t>(y) * width + x], 3.0f);
            }
        }
    }
}

TEST(EdgeStrength, StepEdgeLeavesFlatSidesAsTwoZeroRegions) {
    const int width = 40, height = 12, k = 20;
    Bytes image(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image[static_cast<size_t>(y) * width + x] = x < k ? 40 : 200;
        }
    }
    Bytes edges(image.size());
    std::vector<float> fedges(image.size());
    ASSERT_TRUE(edgeStrengthU8(image.data(), width, edges.data(), width, height, 1));
    ASSERT_TRUE(edgeStrengthFloat(image.data(), width, fedges.data(), width, height, 1));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // At scale 4 the right box covers columns x to x + 8 and the left one x - 8 to x. The
            // right box first meets the bright side at x = 12, the left one last meets the dark
            // side at x = 27, and outside 12 … 27 both see a single colour. At x = 12 one of nine
            // columns is bright, a mean of about 57 against 40, which still rates 2 after the
            // integer division by 8.
            const bool band = x >= k - 8 && x <= k + 7;
            const size_t i = static_cast<size_t>(y) * width + x;
            EXPECT_EQ(edges[i] == 0, !band) << x;
            EXPECT_EQ(fedges[i] == 0.0f, !band) << x;
        }
    }
    std::vector<int> labels(image.size()), flabels(image.size());
    tobogganLabelsU8(edges.data(), labels.data(), width, height);
    tobogganLabelsFloat(fedges.data(), flabels.data(), width, height);
    // The two ends of the first row lie on the flat sides, so their labels stand for the two zero
    // areas.
    const int left = labels[0], right = labels[width - 1];
    EXPECT_NE(left, right);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            // Pixels in the band may slide to either side, so nothing is asserted about them.
            if (x < k - 8) {
                EXPECT_EQ(labels[i], left);
            } else if (x > k + 7) {
                EXPECT_EQ(labels[i], right);
            }
        }
    }
}

TEST(EdgeStrength, RefusesChannelCountsOtherThanOneAndThree) {
    // Sized for the largest count tried, four channels of 4 × 4 pixels with a stride of 16 bytes.
    const Bytes image(4 * 4 * 4, 7);
    for (int channels : {0, 2, 4}) {
        // The 99s are a marker: a refused call must leave them in place. Both 8-bit functions get
        // the same buffer, so a write by either is caught.
        Bytes edges(16, 99);
        std::vector<float> fedges(16, 99.0f);
        EXPECT_FALSE(edgeStrengthU8(image.data(), 16, edges.data(), 4, 4, channels));
        EXPECT_FALSE(edgeStrengthFloat(image.data(), 16, fedges.data(), 4, 4, channels));
        EXPECT_FALSE(sobelEdgeStrengthU8(image.data(), 16, edges.data(), 4, 4, channels));
        EXPECT_EQ(edges, Bytes(16, 99)) << channels;
        EXPECT_EQ(fedges, std::vector<float>(16, 99.0f)) << channels;
    }
}

TEST(SobelEdgeStrength, RatesARampByItsScaledDerivative) {
    // Sobel of a ramp of slope a is 8a horizontally and 0 vertically: (8a) / 8 = a for one
    // channel; slopes (4, 8, 0) give (32 + 64) / 24 = 4 for three.
    const int width = 12, height = 9;
    for (int channels : {1, 3}) {
        const int slopes[3] = {4, 8, 0};
        Bytes image(static_cast<size_t>(width) * height * channels);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < channels; ++c) {
                    image[(static_cast<size_t>(y) * width + x) * channels + c] =
                        static_cast<unsigned char>((channels == 1 ? 4 : slopes[c]) * x);
                }
            }
        }
        Bytes edges(static_cast<size_t>(width) * height);
        ASSERT_TRUE(sobelEdgeStrengthU8(image.data(), width * channels, edges.data(), width, height,
                                        channels));
        for (int y = 0; y < height; ++y) {
            // The outermost columns are skipped because the 3 × 3 kernel there needs a column
            // beyond the image.
            for (int x = 1; x < width - 1; ++x) {
                EXPECT_EQ(edges[static_cast<size_t>(y) * width + x], 4) << channels;
            }
        }
    }
}

TEST(TobogganLabels, EverySingleMinimumCollectsThePixelsNearestToIt) {
    // Strength 5 + the city-block distance to the nearest seed: the seeds are the only minima,
    // and steepest descent keeps a pixel that is strictly nearest to one seed on its way to it.
    const int width = 31, height = 23;
    const std::vector<std::pair<int, int>> seeds = {{3, 4}, {25, 2}, {14, 12}, {6, 20}, {28, 19}};
    Bytes edges(static_cast<size_t>(width) * height);
    std::vector<float> fedges(edges.size());
    std::vector<int> nearest(edges.size(), -1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The runner-up distance is kept to detect ties. With distances 4 and 4 the second
            // fails d < best but passes d < second, leaving best equal to second.
            int best = INT_MAX, second = INT_MAX, which = -1;
            for (size_t s = 0; s < seeds.size(); ++s) {
                const int d = std::abs(x - seeds[s].first) + std::abs(y - seeds[s].second);
                if (d < best) {
                    second = best;
                    best = d;
                    which = static_cast<int>(s);
                } else if (d < second) {
                    second = d;
                }
            }
            const size_t i = static_cast<size_t>(y) * width + x;
            // The offset of 5 keeps zeros out of the map, so the seeds are ordinary minima and not
            // zero areas, which are labelled by a separate fill.
            edges[i] = static_cast<unsigned char>(5 + best);
            fedges[i] = static_cast<float>(5 + best);
            // A pixel equally far from two seeds may slide to either, so it is marked -1 and left
            // out of the check.
            nearest[i] = best < second ? which : -1;
        }
    }
    std::vector<int> labels(edges.size()), flabels(edges.size());
    ASSERT_EQ(tobogganLabelsU8(edges.data(), labels.data(), width, height), seeds.size());
    ASSERT_EQ(tobogganLabelsFloat(fedges.data(), flabels.data(), width, height), seeds.size());
    EXPECT_TRUE(samePartition(labels, flabels));
    for (size_t i = 0; i < labels.size(); ++i) {
        if (nearest[i] >= 0) {
            const auto [sx, sy] = seeds[static_cast<size_t>(nearest[i])];
            // The comparison is with the label at the seed, not with the seed's index, since
            // labels follow scan order. In row 0 pixel (13, 0) is 13 from seed 2 but 14 from seeds
            // 0 and 1, so seed 2 is reached before seed 1 and gets label 1.
            EXPECT_EQ(labels[i], labels[static_cast<size_t>(sy) * width + sx]) << "pixel " << i;
        }
    }
}

TEST(TobogganLabels, KeepsNonZeroPlateausApartAndNumbersZeroAreasFirstInFloat) {
    // Row-major 5 × 3 map: two equal minima of strength 3 side by side, a zero pixel at the
    // end; every other pixel has a strictly lower neighbour.
    const int width = 5, height = 3;
    const Bytes edges = {5, 4, 4, 5, 6,  //
                         4, 3, 3, 4, 5,  //
                         5, 4, 4, 2, 0};
    const std::vector<float> fedges(edges.begin(), edges.end());
    std::vector<int> labels(edges.size()), flabels(edges.size());
    EXPECT_EQ(tobogganLabelsU8(edges.data(), labels.data(), width, height), 3u);
    EXPECT_EQ(tobogganLabelsFloat(fedges.data(), flabels.data(), width, height), 3u);
    // Neither 3 is strictly lower than the other, so each is a region of its own; joining equal
    // neighbours would give two regions instead of three.
    EXPECT_NE(labels[6], labels[7]);
    EXPECT_TRUE(samePartition(labels, flabels));
    // The zero area comes last in scan order, yet the single-precision form numbers it first.
    EXPECT_EQ(flabels[14], 0);
    // In the 8-bit scan pixel 0 reaches the minimum at 6 (label 0), pixel 2 the one at 7 (label
    // 1), and the zero is first reached from pixel 8, by way of the 2 below it.
    EXPECT_EQ(labels[14], 2);
    EXPECT_EQ(labels[0], labels[6]);  // slides right, then down to the first minimum
    EXPECT_EQ(labels[2], labels[7]);
}

TEST(TobogganLabels, RandomMapsGiveConsistentPartitions) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> value(0, 6);
    for (int trial = 0; trial < 30; ++trial) {
        // Widths run from 10 to 22 and heights from 8 to 14 in cycles of 13 and 7, so no size
        // repeats within the 30 trials.
        const int width = 10 + trial % 13, height = 8 + trial % 7;
        Bytes edges(static_cast<size_t>(width) * height);
        for (auto& e : edges) {
            const int v = value(rng);
            // Three of the seven values become 0 and the rest stay 3 to 6, which gives many zero
            // areas and many ties between neighbours.
            e = static_cast<unsigned char>(v < 3 ? 0 : v);
        }
        const std::vector<float> fedges(edges.begin(), edges.end());
        std::vector<int> labels(edges.size()), flabels(edges.size());
        const size_t count = tobogganLabelsU8(edges.data(), labels.data(), width, height);
        EXPECT_EQ(tobogganLabelsFloat(fedges.data(), flabels.data(), width, height), count);
        ASSERT_TRUE(samePartition(labels, flabels)) << "trial " << trial;
        // As many distinct labels as regions, with 0 the smallest and count - 1 the largest,
        // leaves no room for a gap in the numbering.
        std::set<int> used(labels.begin(), labels.end());
        EXPECT_EQ(used.size(), count);
        EXPECT_EQ(*used.begin(), 0);
        EXPECT_EQ(*used.rbegin(), static_cast<int>(count) - 1);
        // Every zero area is exactly one region, found by an independent breadth-first search.
        for (size_t i = 0; i < edges.size(); ++i) {
            if (edges[i] != 0) {
                continue;
            }
            const auto component = zeroComponent(edges, width, height, static_cast<int>(i % width),
                                                 static_cast<int>(i / width));
            for (size_t j = 0; j < edges.size(); ++j) {
                // Only zero pixels are compared, since a non-zero pixel sliding into the area
                // rightly shares its label. The equality works both ways: it fails when an area is
                // split and when two areas share a label.
                if (edges[j] == 0) {
                    ASSERT_EQ(labels[j] == labels[i], static_cast<bool>(component[j]));
                }
            }
        }
    }
}

TEST(FillZeroPlateau, FillsAWindingAreaAndNothingElse) {
    // A spiral of zeros that the fill must follow up and down through its rows.
    const int width = 7, height = 6;
    const Bytes edges = {0, 0, 0, 0, 0, 0, 0,  //
                         1, 1, 1, 1, 1, 1, 0,  //
                         0, 0, 0, 0, 0, 1, 0,  //
                         0, 1, 1, 1, 0, 1, 0,  //
                         0, 1, 0, 0, 0, 1, 0,  //
                         0, 1, 1, 1, 1, 1, 0};
    std::vector<int> labels(edges.size(), -1);
    // The start lies in the inner arm, which climbs to row 2, runs left and drops down column 0.
    // The zeros of row 0 and column 6 form a second area, cut off by the ones, and must keep -1.
    fillZeroPlateauU8(labels.data(), edges.data(), width, height, 3, 4, 7);
    const auto component = zeroComponent(edges, width, height, 3, 4);
    for (size_t i = 0; i < edges.size(); ++i) {
        EXPECT_EQ(labels[i], component[i] ? 7 : -1) << i;
    }
    // A start on a non-zero pixel or outside the map labels nothing.
    std::vector<int> untouched(edges.size(), -1);
    const std::vector<float> fedges(edges.begin(), edges.end());
    fillZeroPlateauFloat(untouched.data(), fedges.data(), width, height, 1, 1, 3);
    // Here both coordinates are out of range, so the bounds have to be tested before the map is
    // read: 9 · 7 - 1 = 62 lies beyond its 42 cells.
    fillZeroPlateauFloat(untouched.data(), fedges.data(), width, height, -1, 9, 3);
    EXPECT_EQ(untouched, std::vector<int>(edges.size(), -1));
}

TEST(EdgeStrength, SinglePrecisionMapTruncatesToTheEightBitMapOnLargeImages) {
    // Large enough for the rows to run on all cores; the 8-bit ratings divide the same sums
    // with truncation, so they must equal the truncated single-precision ratings.
    const int width = 320, height = 240;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-20, 20);
    for (int channels : {1, 3}) {
        Bytes image(static_cast<size_t>(width) * height * channels);
        for (size_t i = 0; i < image.size(); ++i) {
            const int x = static_cast<int>((i / channels) % width);
            const int base = (x / 40) % 2 ? 180 : 60;
            // Values stay within 40 … 200, so the noise never wraps in a byte.
            image[i] = static_cast<unsigned char>(base + noise(rng));
        }
        Bytes edges(static_cast<size_t>(width) * height);
        std::vector<float> fedges(edges.size());
        ASSERT_TRUE(
            edgeStrengthU8(image.data(), width * channels, edges.data(), width, height, channels));
        ASSERT_TRUE(edgeStrengthFloat(image.data(), width * channels, fedges.data(), width, height,
                                      channels));
        for (size_t i = 0; i < edges.size(); ++i) {
            // Truncating after taking the largest scale equals taking the largest truncated
            // rating, because truncation keeps order. Rounding can't lift a quotient to the next
            // whole number either: the divisor is at most 24, so a fraction stays at least 1/24
            // below it. For example, 47 / 12 = 3.92 gives 3 in both maps.
            ASSERT_EQ(static_cast<int>(fedges[i]), edges[i]) << "pixel " << i;
        }
    }
}

TEST(EdgeStrength, PoolBlocksOnEveryThreadCountAndConcurrentCallersGiveTheSerialMap) {
    // Two million pixels, enough for eight threads of the library's pool at every scale: every
    // thread count and several callers at once must give the single-thread float map.
    const int width = 1601, height = 1333;
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> noise(-30, 30);
    for (int channels : {1, 3}) {
        Bytes image(static_cast<size_t>(width) * height * channels);
        for (size_t i = 0; i < image.size(); ++i) {
            const int x = static_cast<int>((i / channels) % width);
            const int y = static_cast<int>(i / channels / width);
            const int base = ((x / 37) + (y / 53)) % 2 ? 170 : 70;
            image[i] = static_cast<unsigned char>(base + noise(rng));
        }
        const size_t stride = static_cast<size_t>(width) * channels;
        const size_t pixels = static_cast<size_t>(width) * height;
        // The limit is remembered because the calls below change it for this thread.
        const int threads = omp_get_max_threads();
        omp_set_num_threads(1);
        std::vector<float> serial(pixels);
        ASSERT_TRUE(
            edgeStrengthFloat(image.data(), stride, serial.data(), width, height, channels));
        for (int n : {2, 3, 8}) {
            omp_set_num_threads(n);
            // Filled with 7 so that a block of rows nobody rated can't pass for a result.
            std::vector<float> many(pixels, 7.0f);
            const bool done =
                edgeStrengthFloat(image.data(), stride, many.data(), width, height, channels);
            // The limit is restored before the assertions, as a failing ASSERT returns from the
            // test at once and would leave it changed for later tests.
            omp_set_num_threads(threads);
            ASSERT_TRUE(done);
            // Exact equality is right for floats here, since the split into rows must not change
            // how any pixel is computed.
            ASSERT_EQ(many, serial) << channels << " channels, " << n << " threads";
        }
        constexpr int kCallers = 3;
        // The maps are allocated before any thread starts, and each caller writes only its own.
        // They begin at zero, so a call that returned false would differ from the serial map.
        std::vector<std::vector<float>> results(kCallers, std::vector<float>(pixels));
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c) {
            // c is copied because the loop goes on changing it; the rest is taken by reference and
            // outlives the threads, which are joined below.
            callers.emplace_back([&, c] {
                (void)edgeStrengthFloat(image.data(), stride, results[size_t(c)].data(), width,
                                        height, channels);  // checked through the map below
            });
        }
        // Joining comes before the assertions: the maps must be finished before they are read, and
        // destroying a thread that is still joinable, as an early return would, ends the process.
        for (std::thread& t : callers) {
            t.join();
        }
        for (int c = 0; c < kCallers; ++c) {
            ASSERT_EQ(results[size_t(c)], serial) << channels << " channels, caller " << c;
        }
    }
}

}  // namespace edge_strength_test

}  // namespace orb
