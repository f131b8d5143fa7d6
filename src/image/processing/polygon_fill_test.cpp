/*
 * Checks the polygon rasteriser, the boundary tracer and the ring operations against answers
 * reached another way. Random and star-shaped rings are filled and compared with a
 * double-precision crossing test, while hand-written masks pin down the cases where an edge or
 * vertex meets a sample line. Tracing is verified by round trip: a mask is traced, its rings are
 * filled again, and the result must equal the mask. Ring combination is compared with the same
 * operation done byte by byte on two filled masks. The small helpers at the top supply the masks,
 * rectangles and signed areas that the tests share.
 */
#include "image/processing/polygon_fill.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace orb {
namespace polygon_fill_test {

using Mask = std::vector<unsigned char>;

// Starts from 77, which is neither 0 nor 255, so with an outside value of 0 or 255 a pixel that
// the fill skipped stays recognisable. The stride equals the width, so row padding needs its own
// test.
Mask fill(const PolygonRings& rings, int width, int height, int outside = 0) {
    Mask mask(static_cast<size_t>(width) * height, 77);
    fillPolygons(rings, mask.data(), static_cast<size_t>(width), width, height, outside);
    return mask;
}

// Lists the corners clockwise as displayed when x0 < x1 and y0 < y1, which gives a positive
// shoelace sum like a traced outer boundary.
PolygonRing rect(float x0, float y0, float x1, float y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Even-odd test of one point against rings in double precision (the classic crossing-number
// test), used as an independent reference for the raster fill.
bool insideReference(const PolygonRings& rings, double px, double py) {
    // Each crossing to the right of the point flips the answer, and one flag is shared by all
    // rings, so a ring inside another cuts a hole.
    bool inside = false;
    for (const PolygonRing& ring : rings) {
        const size_t n = ring.size();
        // j trails i by one and starts at the last point, which supplies the closing edge. For an
        // empty ring n - 1 wraps round, but the loop body never runs and j is not used.
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const double xi = ring[i].x, yi = ring[i].y, xj = ring[j].x, yj = ring[j].y;
            // A vertex exactly on the line counts as not below it, so two edges meeting there are
            // not both counted when the ring passes through. The first condition also rejects
            // horizontal edges, which keeps yj - yi from being zero in the division after it.
            if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) {
                inside = !inside;
            }
        }
    }
    return inside;
}

// True when some edge crosses row y's centre line within `eps` of x: there the reference and the
// single-precision fill may legitimately round to different sides.
bool nearCrossing(const PolygonRings& rings, double x, double y, double eps) {
    for (const PolygonRing& ring : rings) {
        const size_t n = ring.size();
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const double xi = ring[i].x, yi = ring[i].y, xj = ring[j].x, yj = ring[j].y;
            // Uses the same edge selection as the reference, so only edges that could have flipped
            // its answer are measured. The distance is horizontal, along the centre line.
            if ((yi > y) != (yj > y) && std::abs((xj - xi) * (y - yi) / (yj - yi) + xi - x) < eps) {
                return true;
            }
        }
    }
    return false;
}

// Returns twice the signed area. For the unit square (0,0), (1,0), (1,1), (0,1) the terms are 0,
// 1, 1 and 0, so the sum is 2 and the area 1; the reverse order gives -2.
double shoelace(const PolygonRing& ring) {
    double sum = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const auto& p = ring[i];
        // The modulo joins the last point to the first, as rings do not repeat their first point.
        const auto& q = ring[(i + 1) % ring.size()];
        sum += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
    }
    return sum;
}

// Takes the mask by value because tracing overwrites its buffer; the caller's mask stays usable
// for comparison afterwards.
PolygonRings trace(Mask mask, int width, int height, int background = 0) {
    PolygonRings rings;
    traceContours(mask.data(), static_cast<size_t>(width), width, height, rings, background);
    return rings;
}

// A random mask made of a few overlapping discs and single-pixel noise, so that it has holes,
// diagonal contacts, border contacts and isolated pixels.
Mask randomBlobMask(std::mt19937& rng, int width, int height) {
    Mask mask(static_cast<size_t>(width) * height, 0);
    // Centres may lie up to 3 pixels beyond the image, so discs can be cut by the border.
    std::uniform_real_distribution<double> ux(-3, width + 3), uy(-3, height + 3), ur(1, 9);
    for (int k = 0; k < 6; ++k) {
        const double cx = ux(rng), cy = uy(rng), r = ur(rng);
        // Discs 2 and 5 erase instead of painting. They come after painted ones, so they can bite
        // into earlier discs or open holes in them.
        const bool on = (k % 3) != 2;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) {
                    mask[static_cast<size_t>(y) * width + x] = on ? 255 : 0;
                }
            }
        }
    }
    // Flipping about one pixel in twenty, after the discs are drawn, puts isolated dots in the
    // background and pinholes in the foreground.
    std::bernoulli_distribution flip(0.05);
    for (auto& v : mask) {
        if (flip(rng)) {
            v = v ? 0 : 255;
        }
    }
    return mask;
}

// The fixed seed makes a failing trial repeatable. Rings may intersect themselves and each other
// and reach 5 pixels outside the image, so clipping and even-odd cancelling are tested together.
TEST(FillPolygons, MatchesPointInPolygonReferenceOnRandomPolygons) {
    std::mt19937 rng(12345);
    const int width = 61, height = 47;
    // Continuous random vertices practically never lie on a sample line y + 0.5.
    std::uniform_real_distribution<float> gx(-5.0f, width + 5.0f), gy(-5.0f, height + 5.0f);
    std::uniform_int_distribution<int> ringCount(1, 3), pointCount(3, 12);
    for (int trial = 0; trial < 60; ++trial) {
        PolygonRings rings(static_cast<size_t>(ringCount(rng)));
        for (auto& ring : rings) {
            ring.resize(static_cast<size_t>(pointCount(rng)));
            for (auto& p : ring) {
                p = {gx(rng), gy(rng)};
            }
        }
        const Mask mask = fill(rings, width, height);
        int mismatches = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool expected = insideReference(rings, x + 0.5, y + 0.5);
                const unsigned char got = mask[static_cast<size_t>(y) * width + x];
                ASSERT_TRUE(got == 0 || got == 255);
                if ((got == 255) != expected) {
                    // A difference is accepted only where an edge passes within 0.001 pixel of the
                    // centre; anywhere else it ends the test.
                    ASSERT_TRUE(nearCrossing(rings, x + 0.5, y + 0.5, 1e-3))
                        << "trial " << trial << " pixel " << x << "," << y;
                    ++mismatches;
                }
            }
        }
        // Caps even the accepted rounding differences, so a steady bias near edges cannot pass as
        // rounding.
        EXPECT_LE(mismatches, 2) << "trial " << trial;
    }
}

TEST(FillPolygons, LargeRingsFilledOnAllCoresMatchTheReference) {
    // Enough edges × rows to take the parallel path: a 400-point star with an inner ring.
    const int size = 200;
    PolygonRings rings(2);
    const double pi = std::acos(-1.0);
    for (int i = 0; i < 400; ++i) {
        // The radius alternates between 95.37 and 60.37, so the star spans about 4.9 to 195.7 in x
        // and stays inside the 200-pixel image.
        const double a = 2 * pi * i / 400, r = (i % 2 ? 60.0 : 95.0) + 0.37;
        rings[0].push_back({static_cast<float>(100.3 + r * std::cos(a)),
                            static_cast<float>(99.7 + r * std::sin(a))});
    }
    // The corners lie about 37 pixels from the star's centre, well within its inner radius of
    // 60.37, so this ring is wholly a hole.
    rings[1] = rect(70.3f, 80.6f, 130.2f, 120.9f);
    const Mask mask = fill(rings, size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const bool expected = insideReference(rings, x + 0.5, y + 0.5);
            if ((mask[static_cast<size_t>(y) * size + x] == 255) != expected) {
                ASSERT_TRUE(nearCrossing(rings, x + 0.5, y + 0.5, 1e-3)) << x << "," << y;
            }
        }
    }
}

TEST(FillPolygons, PoolBlocksOnEveryThreadCountAndConcurrentCallersGiveTheSerialMask) {
    // Enough row-edge tests for eight threads of the library's pool: a 1,000-point star with an
    // inner ring on a 2,000-pixel square. Every thread count and several callers at once give the
    // one-thread mask.
    const int size = 2000;
    PolygonRings rings(2);
    const double pi = std::acos(-1.0);
    for (int i = 0; i < 1000; ++i) {
        const double a = 2 * pi * i / 1000, r = (i % 2 ? 600.0 : 950.0) + 0.37;
        rings[0].push_back({static_cast<float>(1000.3 + r * std::cos(a)),
                            static_cast<float>(999.7 + r * std::sin(a))});
    }
    rings[1] = rect(700.3f, 800.6f, 1300.2f, 1200.9f);
    const int threads = omp_get_max_threads();
    // One thread gives the mask that the other runs must match byte for byte.
    omp_set_num_threads(1);
    const Mask serial = fill(rings, size, size);
    for (int n : {2, 3, 8}) {
        omp_set_num_threads(n);
        const Mask many = fill(rings, size, size);
        // Restored before the assertion, since a failing ASSERT leaves the test at once and would
        // pass the changed thread count on to later tests.
        omp_set_num_threads(threads);
        ASSERT_EQ(many, serial) << n << " threads";
    }
    constexpr int kCallers = 3;
    // Sized before the threads start, so each caller assigns its own element and the vector never
    // reallocates under them.
    std::vector<Mask> results(kCallers);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        // c is captured by value because the loop changes it while earlier threads may still be
        // running.
        callers.emplace_back([&, c] { results[size_t(c)] = fill(rings, size, size); });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    for (int c = 0; c < kCallers; ++c) {
        ASSERT_EQ(results[size_t(c)], serial) << "caller " << c;
    }
    // Equal masks could all be blank, so this also demands more than 1,000,000 inside pixels. The
    // star covers roughly 1.8 million and its hole takes away about 240,000.
    EXPECT_GT(std::count(serial.begin(), serial.end(), 255), size * size / 4);
}

TEST(FillPolygons, FollowsTheSampleLineRulesAtVerticesAndCrossings) {
    struct Case {
        const char* name;
        PolygonRings rings;
        int width, height;
        std::vector<unsigned char> expected;  // row-major, 1 = inside
    };
    // Expected pixels follow from the crossings on each centre line. In the diamond's row 0, at y
    // = 0.5, the edges cross at x = 2 and x = 3, so only pixel 2 with its centre at 2.5 is inside.
    // In row 1 they cross at 1 and 4, which takes in pixels 1 to 3.
    const Case cases[] = {
        // A diamond whose left and right vertices lie on row 1's sample line: that row counts
        // each vertex once (entering from above, leaving below).
        {"vertices on the sample line",
         {{{2.5f, 0.0f}, {4.0f, 1.5f}, {2.5f, 3.0f}, {1.0f, 1.5f}}},
         5,
         3,
         {0, 0, 1, 0, 0,  //
          0, 1, 1, 1, 0,  //
          0, 0, 1, 0, 0}},
        // A spike whose tip touches row 1's sample line from above adds no pixel there.
        {"tip touching the sample line",
         {{{0.0f, 0.0f}, {2.5f, 1.5f}, {5.0f, 0.0f}}},
         5,
         2,
         {0, 1, 1, 1, 0,  //
          0, 0, 0, 0, 0}},
        // Crossings at x = 1.5 and x = 3.5 exactly: pixel 1 is out, pixel 3 is in.
        {"crossing through a pixel centre", {rect(1.5f, 0.0f, 3.5f, 1.0f)}, 5, 1, {0, 0, 1, 1, 0}},
        // Left of the image: inside from column 0; right of the last centre: no effect.
        {"crossings beyond the image", {rect(-7.0f, 0.0f, 4.6f, 1.0f)}, 4, 1, {1, 1, 1, 1}},
        // Overlapping rings cancel; a ring inside another is a hole.
        {"overlap is outside", {rect(0, 0, 3, 1), rect(2, 0, 5, 1)}, 5, 1, {1, 1, 0, 1, 1}},
        {"nested ring is a hole", {rect(0, 0, 5, 1), rect(2, 0, 3, 1)}, 5, 1, {1, 1, 0, 1, 1}},
        // Degenerate rings never cross.
        {"single point and flat ring",
         {{{1.0f, 0.5f}}, {{0.0f, 0.5f}, {4.0f, 0.5f}}},
         4,
         1,
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Mask mask = fill(c.rings, c.width, c.height);
        // Stops on a table entry of the wrong length, before the loop indexes expected by the
        // mask's size.
        ASSERT_EQ(mask.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < mask.size(); ++i) {
            EXPECT_EQ(mask[i], c.expected[i] ? 255 : 0) << c.name << " at index " << i;
        }
    }
}

// The rectangle covers columns 1 and 2 of both rows, and the stride of 6 leaves two padding bytes
// per row that must keep their 99.
TEST(FillPolygons, UsesTheLowByteOfTheOutsideValueAndKeepsRowPadding) {
    const PolygonRings rings = {rect(1, 0, 3, 2)};
    const int width = 4, height = 2;
    const size_t stride = 6;
    // 256 + 255 must act like 255, and 0x1234 leaves 0x34 outside and 0xcb (0x34 XOR 0xff) inside.
    for (int outside : {0, 255, 256 + 255, 0x1234}) {
        std::vector<unsigned char> buffer(stride * height, 99);
        fillPolygons(rings, buffer.data(), stride, width, height, outside);
        const unsigned char out = static_cast<unsigned char>(outside & 0xff);
        const unsigned char in = static_cast<unsigned char>(out ^ 255);
        for (int y = 0; y < height; ++y) {
            const unsigned char* row = buffer.data() + y * stride;
            EXPECT_EQ(row[0], out);
            EXPECT_EQ(row[1], in);
            EXPECT_EQ(row[2], in);
            EXPECT_EQ(row[3], out);
            EXPECT_EQ(row[4], 99) << "padding written for outside " << outside;
            EXPECT_EQ(row[5], 99);
        }
    }
}

TEST(TraceContours, TracesSinglePixelsAndHolesWithTheirOrientation) {
    const int size = 12;
    Mask pixel(size * size, 0);
    // The value 9 shows that foreground means different from the background, not equal to 1 or
    // 255.
    pixel[5 * size + 5] = 9;
    PolygonRings rings = trace(pixel, size, size);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0], (PolygonRing{{5, 5}, {6, 5}, {6, 6}, {5, 6}}));
    EXPECT_GT(shoelace(rings[0]), 0);

    Mask hole(size * size, 1);
    hole[5 * size + 5] = 0;
    rings = trace(hole, size, size);
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(rings[0].size(), 4u * size);  // the image border
    EXPECT_GT(shoelace(rings[0]), 0);
    // Starts at the same corner as the single pixel above but goes down first, so the same four
    // vertices run the other way round and the signed area is -1.
    EXPECT_EQ(rings[1], (PolygonRing{{5, 5}, {5, 6}, {6, 6}, {6, 5}}));
    EXPECT_LT(shoelace(rings[1]), 0);
}

// Pixels that touch only at a corner are separate regions, so the tracer has to turn at the shared
// vertex instead of crossing over. Here both rings contain (2, 2).
TEST(TraceContours, KeepsDiagonalNeighboursApartAndHandlesEmptyAndFullMasks) {
    Mask diagonal = {0, 0, 0, 0,  //
                     0, 1, 0, 0,  //
                     0, 0, 1, 0,  //
                     0, 0, 0, 0};
    PolygonRings rings = trace(diagonal, 4, 4);
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(rings[0], (PolygonRing{{1, 1}, {2, 1}, {2, 2}, {1, 2}}));
    EXPECT_EQ(rings[1], (PolygonRing{{2, 2}, {3, 2}, {3, 3}, {2, 3}}));

    // The mirrored diagonal meets the other kind of saddle.
    Mask anti = {0, 0, 1,  //
                 0, 1, 0,  //
                 0, 0, 0};
    EXPECT_EQ(trace(anti, 3, 3).size(), 2u);

    EXPECT_TRUE(trace(Mask(30, 0), 6, 5).empty());

    rings = trace(Mask(30, 200), 6, 5);
    ASSERT_EQ(rings.size(), 1u);
    // Straight runs keep each vertex, so a full 6 × 5 mask gives its perimeter of 22 points, not 4
    // corners.
    EXPECT_EQ(rings[0].size(), 2u * 6 + 2u * 5);
}

TEST(TraceContours, TreatsOnlyTheBackgroundValueAsBackground) {
    // With background 255 the 0 pixels are the foreground, and any value other than 255 too.
    Mask mask = {255, 255, 255, 255,  //
                 255, 0,   7,   255,  //
                 255, 255, 255, 255};
    PolygonRings rings = trace(mask, 4, 3, 255);
    ASSERT_EQ(rings.size(), 1u);
    // The pixels 0 and 7 form one 2 × 1 block, whose perimeter has 6 unit edges and so 6 vertices.
    EXPECT_EQ(rings[0].size(), 6u);
    const Mask back = fill(rings, 4, 3);
    for (size_t i = 0; i < mask.size(); ++i) {
        EXPECT_EQ(back[i], mask[i] != 255 ? 255 : 0);
    }
}

TEST(TraceContours, FillingTheTracedRingsReproducesRandomMasks) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 40; ++trial) {
        // Widths run from 20 to 36 and heights from 15 to 25, out of step with each other, so the
        // trials vary in shape as well as content.
        const int width = 20 + trial % 17, height = 15 + trial % 11;
        Mask mask = randomBlobMask(rng, width, height);
        Mask work = mask;
        PolygonRings rings;
        traceContours(work.data(), static_cast<size_t>(width), width, height, rings, 0);

        // The working buffer ends as 0/1 with bit 7 on every pixel whose left edge is a boundary.
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const size_t i = static_cast<size_t>(y) * width + x;
                const int bit = mask[i] != 0;
                // The column left of the image counts as background, so a foreground pixel in
                // column 0 has a boundary on its left edge.
                const int left = x > 0 && mask[i - 1] != 0;
                ASSERT_EQ(work[i] & 1, bit);
                // The mark depends on the edge, not on the pixel's own value: a background pixel
                // just right of foreground also carries bit 7 and ends as 128.
                ASSERT_EQ((work[i] & 128) != 0, bit != left) << "pixel " << x << "," << y;
                ASSERT_EQ(work[i] & 0x7e, 0);
            }
        }

        const Mask back = fill(rings, width, height);
        for (size_t i = 0; i < mask.size(); ++i) {
            ASSERT_EQ(back[i], mask[i] ? 255 : 0) << "trial " << trial << " index " << i;
        }
        // Outer rings enclose positive area, holes negative; the signed areas add up to the
        // foreground pixel count.
        double area = 0;
        for (const auto& ring : rings) {
            // The smallest ring goes round a single pixel and has 4 vertices.
            ASSERT_GE(ring.size(), 4u);
            area += shoelace(ring) / 2;
        }
        size_t count = 0;
        for (auto v : mask) {
            count += v != 0;
        }
        // The coordinates are whole numbers, so the half sums are exact in double. A 3 × 3 block
        // without its centre gives 9 - 1 = 8, its pixel count.
        EXPECT_DOUBLE_EQ(area, static_cast<double>(count)) << "trial " << trial;
    }
}

TEST(TraceBoundary, RefusesNegativeStartsAndStopsWithoutBoundary) {
    Mask mask = {0, 0, 0,  //
                 0, 1, 0,  //
                 0, 0, 0};
    // The 42 is a marker: a refused negative start must leave it, while a start at a vertex
    // without boundary must clear it.
    std::vector<int> steps = {42};
    EXPECT_FALSE(traceBoundary(mask.data(), 3, 3, 3, -1, 0, steps));
    EXPECT_EQ(steps, std::vector<int>{42});
    EXPECT_FALSE(traceBoundary(mask.data(), 3, 3, 3, 0, 0, steps));
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(traceBoundary(mask.data(), 3, 3, 3, 1, 1, steps));
    // From the pixel's top-left corner the walk goes right, down, left and up, keeping the pixel
    // on its right.
    EXPECT_EQ(steps, (std::vector<int>{kStepPlusX, kStepPlusY, kStepMinusX, kStepMinusY}));
    // The closing upward step runs along the pixel's left edge and adds bit 7 to its 1.
    EXPECT_EQ(mask[4], 1 | 128);
}

TEST(CombinePolygons, UnitesAndSubtractsExactlyLikeTheRasters) {
    const PolygonRings a = {rect(2, 3, 12, 9)};
    // The first ring overlaps a's upper right corner and the second lies inside a. The union
    // therefore swallows the second and leaves 1 ring, while subtracting gives a notched outline
    // plus a hole, 2 rings. Operation 0 returns a alone.
    const PolygonRings b = {rect(8, 1, 15, 6), rect(4, 5, 6, 7)};
    const int width = 20, height = 14;
    const Mask fa = fill(a, width, height), fb = fill(b, width, height);
    struct Case {
        int operation;
        int expectedRings;
    };
    for (const Case& c : {Case{kCombineUnion, 1}, Case{kCombineSubtract, 2}, Case{0, 1}}) {
        PolygonRings out;
        ASSERT_TRUE(combinePolygons(a, b, out, c.operation, {0, 0}, {width, height}));
        EXPECT_EQ(static_cast<int>(out.size()), c.expectedRings) << "operation " << c.operation;
        const Mask got = fill(out, width, height);
        for (size_t i = 0; i < got.size(); ++i) {
            unsigned char expected = fa[i];
            if (c.operation == kCombineUnion) {
                expected |= fb[i];
            } else if (c.operation == kCombineSubtract) {
                // The complement is computed as an int, so the cast brings it back to one byte
                // before the AND.
                expected &= static_cast<unsigned char>(~fb[i]);
            }
            ASSERT_EQ(got[i], expected) << "operation " << c.operation << " index " << i;
        }
        // Straight runs are simplified away: rectilinear results keep only their corners.
        for (const auto& ring : out) {
            // The union's outline has 8 corners. Without simplification even a alone would keep 32
            // vertices, so the limit of 12 catches missing simplification.
            EXPECT_LE(ring.size(), 12u);
        }
    }
}

TEST(CombinePolygons, ChoosesItsOwnWindowAndClipsToAGivenOne) {
    const PolygonRings a = {rect(-30, -20, -25, -16)};
    PolygonRings out;
    // lo (1, 1) above hi (0, 0) asks for an automatic window. The rectangle lies wholly at
    // negative coordinates, so the result is right only if the window's offset is added back after
    // tracing.
    ASSERT_TRUE(combinePolygons(a, {}, out, kCombineUnion, {1, 1}, {0, 0}));
    ASSERT_EQ(out.size(), 1u);
    const auto bounds = polygonBounds(out);
    EXPECT_EQ(bounds.first, (vector2<float>{-30, -20}));
    EXPECT_EQ(bounds.second, (vector2<float>{-25, -16}));

    // The window (0, 0)-(10, 10) clips a square that sticks out of it.
    ASSERT_TRUE(combinePolygons({rect(-5, 4, 5, 20)}, {}, out, kCombineUnion, {0, 0}, {10, 10}));
    ASSERT_EQ(out.size(), 1u);
    // The square spans x from -5 to 5 and y from 4 to 20; within the window 0 to 5 and 4 to 10
    // remain.
    const auto clipped = polygonBounds(out);
    EXPECT_EQ(clipped.first, (vector2<float>{0, 4}));
    EXPECT_EQ(clipped.second, (vector2<float>{5, 10}));
}

TEST(CombinePolygons, HandlesEmptyInputsAndAliasing) {
    PolygonRings out = {rect(0, 0, 1, 1)};
    EXPECT_FALSE(combinePolygons({}, {}, out, kCombineUnion, {1, 1}, {0, 0}));
    EXPECT_TRUE(out.empty());

    PolygonRings a = {rect(2, 2, 5, 5)};
    // Subtracting a larger square leaves nothing, which still counts as success: true with an
    // empty list, unlike the call with two empty inputs. The output is also the first input here.
    EXPECT_TRUE(combinePolygons(a, {rect(0, 0, 8, 8)}, a, kCombineSubtract, {1, 1}, {0, 0}));
    EXPECT_TRUE(a.empty());

    PolygonRings b = {rect(4, 2, 9, 5)};
    PolygonRings c = {rect(2, 2, 5, 5)};
    // Here the output is the second input. Columns 2 to 5 and 4 to 9 join into one 7 × 3
    // rectangle.
    ASSERT_TRUE(combinePolygons(c, b, b, kCombineUnion, {1, 1}, {0, 0}));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_DOUBLE_EQ(shoelace(b[0]) / 2, 7.0 * 3.0);
}

TEST(CombinePolygons, RejectsWindowsBeyondThirtyTwoBitsWithoutTouchingTheOutput) {
    const PolygonRing marker = rect(0, 0, 1, 1);
    struct Case {
        const char* name;
        PolygonRings a;
        vector2<int> lo, hi;
    };
    // 3e9 exceeds the int range by itself; -2147483648 fits but not with the 10-pixel margin;
    // 70000 × 70000 is 4.9e9 pixels; and the last window is a single row 2^32 - 1 columns wide.
    const Case cases[] = {
        {"coordinates beyond 32 bits", {rect(0, 0, 3e9f, 2)}, {1, 1}, {0, 0}},
        {"margin overflowing 32 bits", {rect(-2147483648.0f, 0, 2, 2)}, {1, 1}, {0, 0}},
        {"window of 2^31 pixels or more", {rect(0, 0, 2, 2)}, {0, 0}, {70000, 70000}},
        {"window wider than 32 bits", {rect(0, 0, 2, 2)}, {INT_MIN, 0}, {INT_MAX, 1}},
    };
    for (const Case& c : cases) {
        // The output starts with one known ring, so a rejected call that cleared or replaced it is
        // noticed.
        PolygonRings out = {marker};
        EXPECT_FALSE(combinePolygons(c.a, {}, out, kCombineUnion, c.lo, c.hi)) << c.name;
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0], marker) << c.name;
    }
}

TEST(PolygonBounds, ReportsExtremesAndTheEmptySentinel) {
    // Two rings without points must behave like an empty list.
    const auto empty = polygonBounds({{}, {}});
    EXPECT_EQ(empty.first, (vector2<float>{FLT_MAX, FLT_MAX}));
    EXPECT_EQ(empty.second, (vector2<float>{-FLT_MAX, -FLT_MAX}));
    PolygonRings rings = {{{1, 5}, {-2, 3}}, {{4, -1}}};
    translatePolygons(rings, 1.5f, -0.5f);
    const auto b = polygonBounds(rings);
    // The unshifted extremes are x from -2 to 4 and y from -1 to 5; adding 1.5 and -0.5 gives the
    // values expected here.
    EXPECT_EQ(b.first, (vector2<float>{-0.5f, -1.5f}));
    EXPECT_EQ(b.second, (vector2<float>{5.5f, 4.5f}));
}

}  // namespace polygon_fill_test

}  // namespace orb
