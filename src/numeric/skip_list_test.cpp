/*
 * Checks the skip list against hand-written answers, a std::set model and a second list fed the
 * same operations, and checks the level draws against the standard library's float distribution.
 * Most tests share a comparator that counts its calls, read back through the list to compare the
 * work done. Random inputs come from fixed seeds, so a failure repeats on the next run.
 */
#include "numeric/skip_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace orb {
namespace skip_list_test {

struct IntLess {
    int comparisons = 0;
    bool operator()(int a, int b) {
        ++comparisons;
        return a < b;
    }
};

using IntList = SkipList<int, IntLess>;

TEST(SkipList, ReportsNeighboursAtTheEndsAndInTheMiddle) {
    IntList list;
    // In an empty list the search stays on the head, whose empty value gives the first half of the
    // pair; its null next gives the second.
    EXPECT_EQ(list.neighbours(5), std::make_pair(std::optional<int>(), std::optional<int>()));
    for (const int v : {10, 30, 20}) {
        list.insert(v);
    }
    struct Case {
        int query;
        std::optional<int> before, at;
    };
    const Case cases[] = {
        {40, 30, std::nullopt},  // all elements less: (last, none)
        {5, std::nullopt, 10},   // all elements greater: (none, first)
        {25, 20, 30},
        {20, 10, 20},  // the element itself is the one at the position
    };
    // For query 25 the walk passes 10 and 20 and stops before 30, giving (20, 30).
    for (const Case& c : cases) {
        const auto [before, at] = list.neighbours(c.query);
        EXPECT_EQ(before, c.before) << c.query;
        EXPECT_EQ(at, c.at) << c.query;
    }
}

TEST(SkipList, ErasingAnAbsentElementReturnsFalseAndChangesNothing) {
    IntList list;
    for (const int v : {1, 2, 3}) {
        list.insert(v);
    }
    EXPECT_FALSE(list.erase(7));
    EXPECT_EQ(list.values(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(list.erase(2));
    EXPECT_FALSE(list.erase(2));
    EXPECT_EQ(list.values(), (std::vector<int>{1, 3}));
}

TEST(SkipList, InsertingAPresentElementKeepsOneCopy) {
    IntList list;
    // A repeated value ends the descent at the level where it is met, before any node is linked.
    for (const int v : {4, 4, 2, 4, 2}) {
        list.insert(v);
    }
    EXPECT_EQ(list.values(), (std::vector<int>{2, 4}));
}

TEST(SkipList, MatchesAnOrderedSetUnderRandomOperationsAndShrinksBackToOneLevel) {
    IntList list;
    std::set<int> model;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> value(0, 400);
    for (int step = 0; step < 20000; ++step) {
        const int v = value(rng);
        // Two inserts to one erase on average keep about two thirds of the 401 possible values
        // present, enough for several levels.
        if (rng() % 3 != 0) {
            list.insert(v);
            model.insert(v);
        } else {
            ASSERT_EQ(list.erase(v), model.erase(v) == 1);
        }
        if (step % 500 == 0) {
            ASSERT_EQ(list.values(), std::vector<int>(model.begin(), model.end()));
        }
    }
    EXPECT_GT(list.levelCount(), 3);
    std::vector<int> rest(model.begin(), model.end());
    // Shuffling makes the erasures hit inner nodes, not just the front of each level.
    std::shuffle(rest.begin(), rest.end(), rng);
    for (const int v : rest) {
        ASSERT_TRUE(list.erase(v));
    }
    EXPECT_TRUE(list.values().empty());
    // Erasing drops empty top levels but keeps the bottom head.
    EXPECT_EQ(list.levelCount(), 1);
}

TEST(SkipList, TakesTheSameShapeForTheSameOperations) {
    IntList a, b;
    for (int v = 0; v < 2000; ++v) {
        // 7919 and 2000 share no factor, so each value 0..1999 is inserted once in scattered
        // order: 0, 1919, 1838 and so on.
        a.insert((v * 7919) % 2000);
        b.insert((v * 7919) % 2000);
    }
    EXPECT_EQ(a.levelCount(), b.levelCount());
    EXPECT_EQ(a.comparator().comparisons, b.comparator().comparisons);
    // Expected logarithmic search: far fewer comparisons than a linear list would need.
    EXPECT_LT(a.comparator().comparisons, 2000 * 60);
}

TEST(SkipList, DrawsLevelsFromTheMinimalStandardGeneratorStartedAt239) {
    std::minstd_rand0 engine(kSweepRandomSeed);
    std::minstd_rand0 reference(kSweepRandomSeed);
    std::uniform_real_distribution<float> distribution(0.0f, 1.0f);
    for (int i = 0; i < 1000; ++i) {
        // Exact equality also requires one engine step per draw, or the two engines would drift
        // apart.
        ASSERT_EQ(sweepUniformDraw(engine), distribution(reference));
    }
}

TEST(SkipList, ReleasesAVeryLongListWithoutDeepRecursion) {
    struct Ascending {
        bool operator()(int a, int b) const { return a < b; }
    };
    auto list = std::make_unique<SkipList<int, Ascending>>();
    // Inserting in descending order keeps each insertion at the front (cheap), while the bottom
    // level becomes one long chain of shared nodes.
    for (int v = 400000; v > 0; --v) {
        list->insert(v);
    }
    EXPECT_EQ(list->values().size(), 400000u);
    list.reset();  // would exhaust the stack with recursive node destruction
}

}  // namespace skip_list_test

}  // namespace orb
