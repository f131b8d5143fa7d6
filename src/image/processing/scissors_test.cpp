/*
 * Exercises the cost image, the path search and the integer heap through their public interface on
 * small synthetic images. Most scissors tests follow one route: build pixels, call setImage, run
 * findPath from a seed, then read paths back with pathTo or tracePath. Because the tool doesn't
 * report a path's cost, stepCost rebuilds the search's step formula from strength and direction,
 * and pathCost sums it along a returned path. The remaining tests cover refused input, where a
 * failed search must leave the earlier one readable, and the heap's order, growth and tie rules.
 */
#include "image/processing/scissors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

namespace orb {
namespace scissors_test {

using Bytes = std::vector<unsigned char>;

// Checks that consecutive path points are 8-neighbours.
void expectConnected(const std::vector<int>& points) {
    // Points are flat x, y pairs, so i - 2 and i - 1 address the previous point. A one-point path
    // makes no check and passes.
    for (size_t i = 2; i + 1 < points.size(); i += 2) {
        const int dx = std::abs(points[i] - points[i - 2]);
        const int dy = std::abs(points[i + 1] - points[i - 1]);
        // Requiring exactly 1 rejects a repeated point (0) as well as a jump (2 or more).
        EXPECT_TRUE(std::max(dx, dy) == 1) << "step " << i / 2;
    }
}

// The step cost of the search, from the cost image the tool exposes.
int stepCost(const Scissors& s, int fx, int fy, int tx, int ty) {
    const int dx = tx - fx, dy = ty - fy;
    // Opposite neighbours are numbered 4 apart, so the remainder by 4 gives both the same
    // direction class: right is 0 and left is 4, both class 0; (1, 1) is 3 and (-1, -1) is 7, both
    // class 3. The centre has no class, so the two pixels must differ.
    const int neighbour[3][3] = {{7, 5, 6}, {4, -1, 0}, {2, 1, 3}};  // [dy + 1][dx + 1]
    const int k = neighbour[dy + 1][dx + 1] % 4;
    const bool diagonal = dx != 0 && dy != 0;
    // Strength counts at the entered pixel only, direction at both ends, so a step and its reverse
    // can differ in cost. The two quotients are truncated separately and must stay separate to
    // match the search. With strength 0 and no direction, a straight step gives 20400 / 141 = 144
    // plus 510 / 10 = 51, a diagonal one 204 + 51 = 255, the largest cost possible.
    return 80 * (255 - s.strength(tx, ty)) / (diagonal ? 100 : 141) +
           (Scissors::directionCost(s.direction(fx, fy), k) +
            Scissors::directionCost(s.direction(tx, ty), k)) /
               10;
}

int pathCost(const Scissors& s, const std::vector<int>& points) {
    int total = 0;
    // Each pair is charged for the step that enters it, so the seed itself is free and a one-point
    // path costs 0.
    for (size_t i = 2; i + 1 < points.size(); i += 2) {
        total += stepCost(s, points[i - 2], points[i - 1], points[i], points[i + 1]);
    }
    return total;
}

// Column k is the first bright one, so the edge lies between columns k - 1 and k. Rows are packed,
// which makes the stride equal to the width.
Bytes verticalStep(int width, int height, int k) {
    Bytes image(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image[static_cast<size_t>(y) * width + x] = x < k ? 0 : 255;
        }
    }
    return image;
}

TEST(Scissors, DirectionCostsMatchTheTabulatedRows) {
    struct Row {
        int u;
        int costs[4];
    };
    // Each direction class reaches cost 0 at one of the codes 0, 63, 127 and 190. Code 254 is half
    // a turn from 0 and costs nearly the same. Neighbouring values such as 126 and 127 pin down
    // the rounding, so a change of formula that moves a cost by one fails here.
    const Row rows[] = {
        {0, {0, 254, 126, 126}},   {63, {125, 128, 253, 0}},  {127, {254, 0, 127, 126}},
        {190, {128, 125, 0, 253}}, {254, {0, 254, 126, 127}}, {255, {255, 255, 255, 255}},
    };
    for (const Row& r : rows) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(Scissors::directionCost(r.u, k), r.costs[k]) << "u " << r.u << " k " << k;
        }
    }
}

TEST(Scissors, ConstantImagePathsGoByStepCostAlone) {
    const int width = 30, height = 20;
    const Bytes image(static_cast<size_t>(width) * height, 90);
    Scissors s;
    ASSERT_TRUE(s.setImage(image.data(), width, width, height, 1));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A flat image has no gradient at all, so normalising by the strongest pixel has to
            // cope with a maximum of zero.
            ASSERT_EQ(s.strength(x, y), 0);
            ASSERT_EQ(s.direction(x, y), 255);
        }
    }
    // The far corner is one past the last pixel and is clamped to (29, 19), which is why the
    // target in row 19 below can be reached.
    ASSERT_TRUE(s.findPath(0, 0, width, height, 5, 5));
    struct Case {
        int x, y, straight, diagonal;
    };
    // A straight step costs 144 + 51 and a diagonal one 204 + 51: diagonals win over two
    // straight steps, so the cheapest path has max(|dx|, |dy|) steps.
    for (const Case& c :
         {Case{15, 5, 10, 0}, Case{10, 10, 0, 5}, Case{15, 8, 7, 3}, Case{0, 19, 9, 5}}) {
        std::vector<int> points;
        ASSERT_TRUE(s.pathTo(c.x, c.y, points));
        // Two ints per point and one point more than steps: the target (15, 8) is 10 across and 3
        // down from the seed, so 3 diagonal and 7 straight steps give 11 points, 22 ints.
        ASSERT_EQ(points.size(), 2u * (c.straight + c.diagonal + 1)) << c.x << "," << c.y;
        EXPECT_EQ(points[0], 5);
        EXPECT_EQ(points[1], 5);
        EXPECT_EQ(points[points.size() - 2], c.x);
        EXPECT_EQ(points.back(), c.y);
        expectConnected(points);
        // Only the total is checked, since the same steps in another order cost the same: for (15,
        // 8) it is 7 × 195 + 3 × 255 = 2130.
        EXPECT_EQ(pathCost(s, points), c.straight * (144 + 51) + c.diagonal * (204 + 51));
    }
}

TEST(Scissors, SharpVerticalStepIsFollowedAtNoCost) {
    const int width = 24, height = 30, k = 11;
    const Bytes image = verticalStep(width, height, k);
    Scissors s;
    ASSERT_TRUE(s.setImage(image.data(), width, width, height, 1));
    // The outermost rows are left out because their strength is 0 by definition.
    for (int y = 1; y < height - 1; ++y) {
        // The pixels on both sides of the step carry the full strength, so the edge is two columns
        // wide. Code 127 makes vertical steps free.
        for (int x : {k - 1, k}) {
            EXPECT_EQ(s.strength(x, y), 255) << x << "," << y;
            EXPECT_EQ(s.direction(x, y), 127) << x << "," << y;
        }
        EXPECT_EQ(s.strength(k - 3, y), 0);
    }
    ASSERT_TRUE(s.findPath(0, 0, width - 1, height - 1, k, 3));
    std::vector<int> points;
    ASSERT_TRUE(s.pathTo(k, 25, points));
    ASSERT_EQ(points.size(), 2u * 23);
    for (size_t i = 0; i < points.size(); i += 2) {
        // Column k - 1 is just as strong, but changing over costs direction: a diagonal step
        // between the two columns costs 25, while staying in column k costs 0.
        EXPECT_EQ(points[i], k);
        EXPECT_EQ(points[i + 1], 3 + static_cast<int>(i / 2));
    }
    EXPECT_EQ(pathCost(s, points), 0);
}

TEST(Scissors, PathFollowsTheOutlineOfADisc) {
    // A bright disc on a dark ground; a path between two points of its outline on opposite
    // sides must run along the outline rather than across the disc or the ground.
    const int size = 80;
    const double cx = 40, cy = 40, radius = 25;
    Bytes image(static_cast<size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Half a pixel is added so that distances are measured from pixel centres, here and in
            // the checks below.
            const bool inside = std::hypot(x + 0.5 - cx, y + 0.5 - cy) < radius;
            unsigned char* p = &image[(static_cast<size_t>(y) * size + x) * 3];
            p[0] = inside ? 220 : 30;
            p[1] = inside ? 200 : 40;
            p[2] = inside ? 180 : 20;
        }
    }
    Scissors s;
    ASSERT_TRUE(s.setImage(image.data(), size * 3, size, size, 3));
    int sx = 0, sy = 0, tx = 0, ty = 0;
    s.snapToEdge(4, 40, 14, sx, sy);  // top of the outline
    s.snapToEdge(4, 40, 66, tx, ty);  // bottom
    EXPECT_NEAR(std::hypot(sx + 0.5 - cx, sy + 0.5 - cy), radius, 1.5);
    EXPECT_NEAR(std::hypot(tx + 0.5 - cx, ty + 0.5 - cy), radius, 1.5);
    // The oversized window is clamped to the whole image, so the search is free to take a short
    // cut across the disc.
    ASSERT_TRUE(s.findPath(sx - 500, sy - 500, sx + 500, sy + 500, sx, sy));
    std::vector<int> points;
    ASSERT_TRUE(s.pathTo(tx, ty, points));
    expectConnected(points);
    for (size_t i = 0; i < points.size(); i += 2) {
        const double r = std::hypot(points[i] + 0.5 - cx, points[i + 1] + 0.5 - cy);
        EXPECT_NEAR(r, radius, 1.6) << "point " << points[i] << "," << points[i + 1];
    }
    // Half the circumference, give or take the pixel steps.
    EXPECT_GT(points.size() / 2, 50u);
}

TEST(Scissors, SearchFindsTheCheapestPathToEveryPixel) {
    // Bellman-Ford relaxation over the same step costs as an independent check of the search.
    const int width = 14, height = 11;
    // The fixed seed repeats the same noise on every run, so a failure can be reproduced.
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> value(0, 255);
    Bytes image(static_cast<size_t>(width) * height * 2);
    for (auto& v : image) {
        v = static_cast<unsigned char>(value(rng));
    }
    Scissors s;
    ASSERT_TRUE(s.setImage(image.data(), width * 2, width, height, 2));
    // The window lies strictly inside the image, so a search that strayed past the window could
    // find cheaper paths and would show up as a mismatch.
    const int x0 = 2, y0 = 1, x1 = 12, y1 = 9, seedX = 6, seedY = 4;
    ASSERT_TRUE(s.findPath(x0, y0, x1, y1, seedX, seedY));

    std::vector<int> best(static_cast<size_t>(width) * height, INT_MAX);
    best[static_cast<size_t>(seedY) * width + seedX] = 0;
    // Sweeps repeat until one changes nothing. Step costs are never negative and only strict
    // improvements count, so this ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const int from = best[static_cast<size_t>(y) * width + x];
                // Skipping unreached pixels also keeps INT_MAX plus a step cost from overflowing.
                if (from == INT_MAX) {
                    continue;
                }
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if ((dx == 0 && dy == 0) || nx < x0 || nx > x1 || ny < y0 || ny > y1) {
                            continue;
                        }
                        const int d = from + stepCost(s, x, y, nx, ny);
                        int& to = best[static_cast<size_t>(ny) * width + nx];
                        if (d < to) {
                            to = d;
                            changed = true;
                        }
                    }
                }
            }
        }
    }
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            std::vector<int> points;
            ASSERT_TRUE(s.pathTo(x, y, points));
            expectConnected(points);
            // Costs are compared, not routes, because several paths may tie for the cheapest.
            EXPECT_EQ(pathCost(s, points), best[static_cast<size_t>(y) * width + x])
                << x << "," << y;
        }
    }
}

TEST(Scissors, RejectsUnusableWindowsAndKeepsThePreviousSearch) {
    const int width = 20, height = 16;
    const Bytes image = verticalStep(width, height, 8);
    Scissors s;
    std::vector<int> points;
    EXPECT_FALSE(s.pathTo(0, 0, points));  // before any search
    ASSERT_TRUE(s.setImage(image.data(), width, width, height, 1));
    // A seed outside the image is clamped onto it like the window corners.
    ASSERT_TRUE(s.findPath(-50, -50, 500, 500, -3, 40));
    // The seed (-3, 40) was clamped to (0, 15), so this target is the seed itself and the path is
    // a single point.
    ASSERT_TRUE(s.pathTo(0, height - 1, points));
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], 0);
    EXPECT_EQ(points[1], height - 1);

    struct Case {
        const char* name;
        int x0, y0, x1, y1, seedX, seedY;
    };
    // Clamping turns the first window into columns 0 to 0 and the second into rows 15 to 15, so
    // both are empty in one direction.
    const Case cases[] = {
        {"one column after clamping", -9, 0, 0, 10, 0, 5},
        {"one row after clamping", 0, 30, 10, 40, 5, 15},
        {"seed outside the window", 0, 0, 5, 5, 9, 9},
        {"inverted window", 10, 10, 2, 2, 5, 5},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(s.findPath(c.x0, c.y0, c.x1, c.y1, c.seedX, c.seedY)) << c.name;
        ASSERT_TRUE(s.pathTo(0, height - 1, points)) << c.name;
        EXPECT_EQ(points.size(), 2u) << c.name << ": the previous search must stay";
    }

    // A point outside the window fails and leaves the polyline as it was.
    ASSERT_TRUE(s.findPath(2, 2, 6, 6, 4, 4));
    std::vector<vector2<float>> polyline = {{1, 2}};
    // Column 7 is one past the inclusive right side of the window; column 6 below is the last
    // valid one.
    EXPECT_FALSE(s.tracePath(7, 4, polyline));
    EXPECT_EQ(polyline, (std::vector<vector2<float>>{{1, 2}}));
    ASSERT_TRUE(s.tracePath(6, 4, polyline));
    // The placeholder point is gone: a successful trace replaces the contents rather than
    // appending.
    EXPECT_EQ(polyline.front(), (vector2<float>{4, 4}));
    EXPECT_EQ(polyline.back(), (vector2<float>{6, 4}));

    // Unlike a refused search, a refused image empties the tool, so the paths available a moment
    // ago are gone as well.
    EXPECT_FALSE(s.setImage(nullptr, 0, 4, 4, 1));
    EXPECT_EQ(s.width(), 0);
    EXPECT_FALSE(s.findPath(0, 0, 3, 3, 1, 1));
    EXPECT_FALSE(s.pathTo(1, 1, points));
}

TEST(Scissors, SearchWhoseQueueCannotGrowFailsAndKeepsThePreviousSearch) {
    const int width = 64, height = 64;
    const Bytes image(static_cast<size_t>(width) * height, 10);
    Scissors s;
    ASSERT_TRUE(s.setImage(image.data(), width, width, height, 1));
    // This small search runs before the limit is set and is the one that must survive.
    ASSERT_TRUE(s.findPath(0, 0, 10, 10, 5, 5));
    s.setQueueLimit(100);
    EXPECT_FALSE(s.findPath(0, 0, width - 1, height - 1, 30, 30));
    std::vector<int> points;
    EXPECT_TRUE(s.pathTo(10, 10, points));
    // (40, 40) lies in the failed window but not in the earlier one, so success here would mean
    // that the window had been replaced although the search failed.
    EXPECT_FALSE(s.pathTo(40, 40, points));
    s.setQueueLimit(SIZE_MAX);
    // The failure doesn't stick: the same search succeeds once the limit is lifted.
    EXPECT_TRUE(s.findPath(0, 0, width - 1, height - 1, 30, 30));
    EXPECT_TRUE(s.pathTo(40, 40, points));
}

TEST(Scissors, RefusesWindowsWhosePathCostsCouldOverflow) {
    // A step costs at most 255, and a path needs at most as many steps as the window's longest
    // side: from 8421504 pixels on, the cost of the farthest pixel no longer fits in an int.
    const int width = 8421504, height = 2;
    const Bytes image(static_cast<size_t>(width) * height, 10);
    Scissors s;
    ASSERT_TRUE(s.setImage(image.data(), width, width, height, 1));
    ASSERT_TRUE(s.findPath(0, 0, 40, 1, 3, 1));
    // With two rows the window holds 16843008 pixels, far below 2^31, so it is the side length
    // that gets it refused.
    EXPECT_FALSE(s.findPath(0, 0, width - 1, 1, 3, 1));
    std::vector<int> points;
    EXPECT_TRUE(s.pathTo(40, 1, points)) << "the previous search must stay";
    EXPECT_FALSE(s.pathTo(41, 1, points));
}

TEST(Scissors, SnapsToTheNearestStrongEdgeOrKeepsTheClampedPoint) {
    const int width = 30, height = 20, k = 15;
    const Bytes image = verticalStep(width, height, k);
    Scissors s;
    ASSERT_TRUE(s.setImage(image.data(), width, width, height, 1));
    struct Case {
        const char* name;
        int radius, x, y, expectedX, expectedY;
    };
    // The step is at full strength in columns 14 and 15, so the falloff decides: from x = 11
    // column 14 is 3 away and wins, from x = 18 column 15 does. In the last case y becomes 0,
    // where strength is 0, so row 1 is the nearest edge. Without an edge, x is clamped to width
    // itself, not to the last column.
    const Case cases[] = {
        {"radius 0 keeps the point", 0, 3, 4, 3, 4},
        {"no edge in reach: clamped", 3, width + 5, -3, width, 0},
        {"nearest edge column wins", 10, k - 4, 9, k - 1, 9},
        {"from the right side", 10, k + 3, 9, k, 9},
        {"clamped into the image first", 10, k, -40, k, 1},
    };
    for (const Case& c : cases) {
        // No case expects -1, so an output left unwritten is noticed.
        int x = -1, y = -1;
        s.snapToEdge(c.radius, c.x, c.y, x, y);
        EXPECT_EQ(x, c.expectedX) << c.name;
        EXPECT_EQ(y, c.expectedY) << c.name;
    }
}

TEST(IndexHeap, PopsKeysInOrderAndGrowsPastItsInitialCapacity) {
    IndexHeap heap;
    EXPECT_EQ(heap.popMin(), -1);
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> key(0, 300);
    // 2000 entries make the array double twice, from 512 to 1024 to 2048, and with only 301
    // possible keys there must be duplicates.
    std::vector<int> keys(2000);
    for (int i = 0; i < 2000; ++i) {
        keys[static_cast<size_t>(i)] = key(rng);
        ASSERT_TRUE(heap.push(i, keys[static_cast<size_t>(i)]));
    }
    EXPECT_EQ(heap.size(), 2000u);
    int previous = -1;
    for (int i = 0; i < 2000; ++i) {
        const int index = heap.popMin();
        ASSERT_GE(index, 0);
        // Equal keys may follow each other, so the order is checked as not falling rather than
        // rising.
        EXPECT_GE(keys[static_cast<size_t>(index)], previous);
        previous = keys[static_cast<size_t>(index)];
    }
    EXPECT_EQ(heap.popMin(), -1);

    IndexHeap limited(3);
    EXPECT_TRUE(limited.push(1, 5));
    EXPECT_TRUE(limited.push(2, 4));
    EXPECT_TRUE(limited.push(3, 6));
    // The refused entry has the smallest key; popping index 2 (key 4) afterwards shows that it
    // left no trace in the heap.
    EXPECT_FALSE(limited.push(4, 1));
    EXPECT_EQ(limited.size(), 3u);
    EXPECT_EQ(limited.popMin(), 2);
}

TEST(IndexHeap, EqualKeysKeepTheirTreeOrder) {
    // Equal keys never swap: a later entry with the same key as the root stays below it, and a
    // sinking entry stops at equal children.
    IndexHeap heap;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(heap.push(i, 7));
    }
    // The tree is 0 at the root, 1 and 2 below it, 3 and 4 below 1. Any swap on equal keys would
    // bring up another index here or in the next pop.
    EXPECT_EQ(heap.popMin(), 0);
    // The last entry (4) moved to the root and stayed there (children are not strictly lower).
    EXPECT_EQ(heap.popMin(), 4);
}

}  // namespace scissors_test

}  // namespace orb
