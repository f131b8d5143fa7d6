/*
 * Checks the persistent scanline by driving it as a sweep would: set sweepX, insert or remove a
 * segment, then compare what the list reports with a known answer. Each successful insertion or
 * removal in these tests raises the version by one from 0, so version numbers double as indices
 * into the expected states. The small cases fix the segment order, the failure texts and the
 * version numbering by hand. The larger ones generate non-crossing segments whose order is known
 * in advance, replay their events, and read old versions back once later changes have been made.
 */
#include "numeric/persistent_scanline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "numeric/testing/contour_test_shapes.h"

namespace orb {
namespace persistent_scanline_test {

using contour_test::failureText;
using Segment = PersistentSkipList::Segment;

// Keeps scanline order, so comparing the result checks both which segments are present and how
// they are arranged. Segment defines no equality operator; its identity is the edge index alone.
std::vector<std::uint64_t> edgesOf(const std::vector<Segment>& segments) {
    std::vector<std::uint64_t> edges;
    for (const Segment& s : segments) {
        edges.push_back(s.edge);
    }
    return edges;
}

TEST(PersistentSkipList, OrdersSegmentsByTheSideOfTheOtherSegment) {
    const Segment flat{0, 0, 2, 0, 1}, rising{0, 0, 2, 1, 2}, upper{1, 1, 3, 1, 3};
    EXPECT_TRUE(PersistentSkipList::precedes(flat, rising, 0.0));  // shared left endpoint
    EXPECT_FALSE(PersistentSkipList::precedes(rising, flat, 0.0));
    EXPECT_TRUE(PersistentSkipList::precedes(flat, upper, 1.0));   // q1 on the sweep line
    EXPECT_FALSE(PersistentSkipList::precedes(upper, flat, 1.0));  // p1 on the sweep line
}

TEST(PersistentSkipList, FailsWhenNoEndpointLiesOnTheSweepLine) {
    // At abscissa 2 both segments are crossed in their interiors: a spans x from 0 to 4 and b from
    // 1 to 3.
    const Segment a{0, 0, 4, 0, 1}, b{1, 1, 3, 1, 2};
    EXPECT_EQ(failureText([&] { PersistentSkipList::precedes(a, b, 2.0); }),
              "Simplification failed! Scanline invariant for simplification EdgesComparator "
              "failed!");
}

TEST(PersistentSkipList, ReadsEveryEarlierVersionBack) {
    PersistentSkipList list;
    EXPECT_EQ(list.version(), 0);
    EXPECT_EQ(list.levelCount(), 1);
    const Segment a{0, 0, 4, 0, 10}, b{1, 1, 5, 1, 20};
    list.sweepX = 0;
    EXPECT_EQ(list.insert(a), 1);
    list.sweepX = 1;
    EXPECT_EQ(list.insert(b), 2);
    // The removal happens at the right end of a, which puts an endpoint of a on the sweep line; b,
    // spanning 1 to 5, has none there.
    list.sweepX = 4;
    EXPECT_EQ(list.remove(a), 3);
    EXPECT_EQ(edgesOf(list.segmentsAt(2)), (std::vector<std::uint64_t>{10, 20}));
    EXPECT_EQ(edgesOf(list.segmentsAt(3)), (std::vector<std::uint64_t>{20}));
    EXPECT_EQ(edgesOf(list.segmentsAt(PersistentSkipList::kLatestVersion)),
              (std::vector<std::uint64_t>{20}));
    EXPECT_TRUE(list.segmentsAt(0).empty());
    EXPECT_EQ(edgesOf(list.segmentsAt(1)), (std::vector<std::uint64_t>{10}));
}

TEST(PersistentSkipList, RefusesDuplicateInsertionsAndMissingRemovals) {
    PersistentSkipList list;
    // Both segments start at x = 0, the default sweepX, so b can be ordered against a and its
    // removal ends in the not-found failure rather than the comparator one.
    const Segment a{0, 0, 4, 0, 10}, b{0, 1, 4, 1, 20};
    list.insert(a);
    EXPECT_EQ(failureText([&] { list.insert(a); }),
              "Simplification failed! Edge already inserted in scanline!");
    EXPECT_EQ(failureText([&] { list.remove(b); }),
              "Simplification failed! Edge wasn't removed from scanline - was not found!");
}

// Non-crossing segments in disjoint horizontal bands (band k spans y in [k, k + 0.5]), with
// integer x so that many events share an abscissa. The scanline order is the band order.
struct RandomSweep {
    std::vector<Segment> segments;
    // An event with begin set stands for an insertion, otherwise for a removal; index points into
    // segments.
    struct Event {
        double x;
        bool begin;
        std::size_t index;
    };
    std::vector<Event> events;

    explicit RandomSweep(unsigned seed, int count) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> x(0, 60);
        std::uniform_real_distribution<double> rise(0.0, 0.5);
        for (int k = 0; k < count; ++k) {
            int x1 = x(rng), x2 = x(rng);
            // Equal abscissas are pulled apart and the pair is then sorted, so x1 < x2 holds as
            // Segment requires and a segment's insertion comes before its removal. Two draws of 60
            // become 60 and 61.
            if (x1 == x2) {
                ++x2;
            }
            if (x1 > x2) {
                std::swap(x1, x2);
            }
            const double y1 = k + rise(rng), y2 = k + rise(rng);
            segments.push_back({double(x1), y1, double(x2), y2, std::uint64_t(1000 + k)});
            events.push_back({double(x1), true, std::size_t(k)});
            events.push_back({double(x2), false, std::size_t(k)});
        }
        // At a shared abscissa ends come before begins: with spans 3 to 7 and 7 to 9, the first is
        // removed before the second is inserted. Remaining ties keep band order.
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            return a.x != b.x ? a.x < b.x : (!a.begin && b.begin);
        });
    }
};

TEST(PersistentSkipList, KeepsEveryStateOfARandomSweepReadable) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const RandomSweep sweep(seed, 150);
        PersistentSkipList list;
        list.reserve(sweep.events.size() * 13 / 10);
        std::vector<bool> active(sweep.segments.size(), false);
        // Starts with one empty state for version 0, so its size is the version the next event
        // must return.
        std::vector<std::vector<std::uint64_t>> expectedAt{{}};
        int maxLevels = 1;
        for (const auto& e : sweep.events) {
            list.sweepX = e.x;
            const int v = e.begin ? list.insert(sweep.segments[e.index])
                                  : list.remove(sweep.segments[e.index]);
            ASSERT_EQ(v, int(expectedAt.size()));
            active[e.index] = e.begin;
            std::vector<std::uint64_t> now;
            // Index k is also the band number, so walking it upwards lists the active segments in
            // scanline order.
            for (std::size_t k = 0; k < active.size(); ++k) {
                if (active[k]) {
                    now.push_back(sweep.segments[k].edge);
                }
            }
            expectedAt.push_back(now);
            maxLevels = std::max(maxLevels, list.levelCount());
        }
        for (int v = 0; v < int(expectedAt.size()); ++v) {
            ASSERT_EQ(edgesOf(list.segmentsAt(v)), expectedAt[v]) << "seed " << seed << " v " << v;
        }
        // Without growth beyond one level, the return to one level checked next would prove
        // nothing.
        EXPECT_GT(maxLevels, 1);
        EXPECT_EQ(list.levelCount(), 1);  // empty again: empty top levels dropped
    }
}

TEST(PersistentSkipList, KeepsOlderHeadsWhenRemovalsShrinkTheLevels) {
    PersistentSkipList list;
    std::vector<Segment> segments;
    int tallVersion = -1;
    for (int k = 0; k < 200 && tallVersion < 0; ++k) {
        segments.push_back({0, double(k), 10, double(k), std::uint64_t(k + 1)});
        list.sweepX = 0;
        const int v = list.insert(segments.back());
        if (list.levelCount() > 1) {
            tallVersion = v;
        }
    }
    ASSERT_GE(tallVersion, 0) << "no insertion grew a level";
    list.sweepX = 10;
    for (const Segment& s : segments) {
        list.remove(s);
    }
    EXPECT_EQ(list.levelCount(), 1);
    EXPECT_GT(list.levelCount(tallVersion), 1);
    // Each insertion made one version and the loop stopped at the tall one, so version 4, say,
    // would hold 4 segments.
    EXPECT_EQ(list.segmentsAt(tallVersion).size(), std::size_t(tallVersion));
}

TEST(PersistentSkipList, TakesTheSameShapeForTheSameOperations) {
    const RandomSweep sweep(3, 300);
    std::vector<int> levels[2];
    for (auto& record : levels) {
        // A fresh list per pass restarts the random state, so both passes draw the same levels;
        // counts are compared after every event, not just at the end.
        PersistentSkipList list;
        for (const auto& e : sweep.events) {
            list.sweepX = e.x;
            e.begin ? list.insert(sweep.segments[e.index]) : list.remove(sweep.segments[e.index]);
            record.push_back(list.levelCount());
        }
    }
    EXPECT_EQ(levels[0], levels[1]);
}

}  // namespace persistent_scanline_test

}  // namespace orb
