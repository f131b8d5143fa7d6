/*
 * Tests the keypoint container's growth, copying and appending, then its grouping and masking.
 * Entries carry their original number in the first descriptor float and in x, so a check after
 * growth, copy or reordering shows whether a point and its descriptor still belong together.
 */
#include "alignment/features/keypoint_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "alignment/features/testing/feature_test_images.h"

namespace orb {
namespace keypoint_set_test {

FeaturePoint pointAt(float x, float y, int polarity = 0) {
    FeaturePoint p;
    p.x = x;
    p.y = y;
    p.polarity = polarity;
    return p;
}

TEST(KeypointSet, AppendGrowsInStepsAndKeepsDescriptorsAligned) {
    KeypointSet set;
    ASSERT_TRUE(set.resize(0, 128));
    std::vector<float> d(128, 1.0f);
    struct Step {
        size_t appends;  // total appends after this step
        size_t capacity;
    };
    // Growth happens on the append that no longer fits: the 513th goes from 512 to 1024, the
    // 1025th adds half of 1024 to reach 1536, and the 1537th adds 768 to reach 2304.
    const Step steps[] = {{1, 512}, {512, 512}, {513, 1024}, {1025, 1536}, {1537, 2304}};
    size_t done = 0;
    for (const Step& s : steps) {
        for (; done < s.appends; ++done) {
            // Stamps the descriptor with the point's index, for the comparison after the last
            // growth.
            d[0] = static_cast<float>(done);
            ASSERT_TRUE(set.append(pointAt(static_cast<float>(done), 0.0f), d.data()));
        }
        EXPECT_EQ(set.capacity(), s.capacity) << "after " << s.appends << " appends";
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(set.descriptors()) % 64, 0u);
    }
    // Contents survive every growth.
    for (size_t i = 0; i < set.count(); ++i) {
        ASSERT_EQ(set.descriptor(i)[0], static_cast<float>(i));
        ASSERT_EQ(set.points()[i].x, static_cast<float>(i));
    }
}

TEST(KeypointSet, AppendWithoutDescriptorsTakesNoDescriptorPointer) {
    KeypointSet set;
    ASSERT_TRUE(set.append(pointAt(1.0f, 2.0f), nullptr));
    EXPECT_EQ(set.count(), 1u);
    EXPECT_EQ(set.descriptorLength(), 0u);
}

TEST(KeypointSet, CapacityIsLimitedByBothArrays) {
    KeypointSet set;
    // Leaves room for 600 points but no floats. The next call allocates 500 * 128 floats and does
    // not shrink the points, so the descriptors set the capacity.
    ASSERT_TRUE(set.resize(600, 0));
    ASSERT_TRUE(set.resize(500, 128));
    EXPECT_EQ(set.capacity(), 500u);
}

TEST(KeypointSet, AppendAllFollowsDescriptorLengths) {
    const int polarities[] = {0, 1, 0};
    KeypointSet with128 = testing::numberedSet(polarities, 3, 128);
    KeypointSet empty128;
    ASSERT_TRUE(empty128.resize(0, 128));
    KeypointSet without = testing::numberedSet(polarities, 2, 0);

    KeypointSet target;
    // Appending an empty set still hands over its descriptor length.
    ASSERT_TRUE(target.appendAll(empty128));
    EXPECT_EQ(target.descriptorLength(), 128u);
    EXPECT_EQ(target.count(), 0u);

    ASSERT_TRUE(target.appendAll(with128));
    ASSERT_TRUE(target.appendAll(with128));
    EXPECT_EQ(target.count(), 6u);
    // Entry 4 is the second point of the second copy (3 + 1), which carries number 1.
    EXPECT_EQ(target.descriptor(4)[0], 1.0f);

    // Lengths 128 and 0 refuse each other in both directions, and the counts stay as they were.
    EXPECT_FALSE(target.appendAll(without));
    EXPECT_EQ(target.count(), 6u);
    EXPECT_FALSE(without.appendAll(with128));
    EXPECT_EQ(without.count(), 2u);
}

TEST(KeypointSet, CopyAndSwapKeepPointsAndDescriptors) {
    const int polarities[] = {1, 0, 1};
    KeypointSet a = testing::numberedSet(polarities, 3, 16);
    a.width = 40;
    a.height = 30;
    KeypointSet copy(a);
    EXPECT_EQ(copy.count(), 3u);
    EXPECT_EQ(copy.width, 40u);
    EXPECT_EQ(copy.descriptor(2)[0], 2.0f);
    KeypointSet other;
    other.swap(copy);
    // The swap gave copy the empty state of other, not a second copy of the points.
    EXPECT_EQ(copy.count(), 0u);
    EXPECT_EQ(other.count(), 3u);
    EXPECT_EQ(other.height, 30u);
    // The braces matter: with parentheses this would declare a function.
    KeypointSet emptyCopy{KeypointSet()};
    EXPECT_EQ(emptyCopy.descriptorLength(), 0u);
}

TEST(KeypointSet, ClearKeepsStorageAndSize) {
    const int polarities[] = {0, 0};
    KeypointSet a = testing::numberedSet(polarities, 2, 8);
    a.width = 7;
    const size_t capacity = a.capacity();
    a.clear();
    EXPECT_EQ(a.count(), 0u);
    EXPECT_EQ(a.descriptorLength(), 0u);
    EXPECT_EQ(a.width, 7u);
    // Not an equality, because clearing sets the length to 0 and capacity then looks at the point
    // array alone, which may have more room.
    EXPECT_GE(a.capacity(), capacity);
}

TEST(GroupByPolarity, StablyOrdersPointsWithTheirDescriptors) {
    struct Case {
        std::vector<int> polarities;
        std::vector<float> expectedOrder;  // original numbers after grouping
    };
    // In the last case the dark points 1, 2 and 4 come first and the bright ones 0 and 3 follow,
    // each group in its old order. The third and fourth cases have nothing to reorder.
    const Case cases[] = {
        {{1, 0, 1, 0}, {1, 3, 0, 2}},
        {{0, 0, 1, 1}, {0, 1, 2, 3}},
        {{1, 1, 1}, {0, 1, 2}},
        {{1}, {0}},
        {{1, 0, 0, 1, 0}, {1, 2, 4, 0, 3}},
    };
    for (const Case& c : cases) {
        KeypointSet set = testing::numberedSet(c.polarities.data(), c.polarities.size(), 4);
        ASSERT_TRUE(groupByPolarity(set));
        for (size_t i = 0; i < c.expectedOrder.size(); ++i) {
            EXPECT_EQ(set.descriptor(i)[0], c.expectedOrder[i]);
            EXPECT_EQ(set.points()[i].x, c.expectedOrder[i] + 0.5f);
        }
    }
}

TEST(FilterByMask, KeepsPointsOnSetMaskBytesInsideTheMask) {
    typed_image<unsigned char> mask(4, 5, 1);
    // Starts with all pixels closed; the next lines open row 3, column 0 and row 1, column 3.
    mask.clear();
    mask.data[3 * mask.stride + 0] = 1;
    mask.data[1 * mask.stride + 3] = 255;
    KeypointSet set;
    ASSERT_TRUE(set.resize(0, 2));
    const float d[2] = {0.0f, 0.0f};
    // Kept are the first, third and fifth. (4.5, 3.2) is past the last column, (1.5, 1.5) is on a
    // closed pixel, x = -1.5 is a whole pixel outside, and y = 5.0 is the row just after the last.
    const FeaturePoint points[] = {pointAt(0.7f, 3.2f), pointAt(4.5f, 3.2f),  pointAt(3.9f, 1.1f),
                                   pointAt(1.5f, 1.5f), pointAt(-0.5f, 3.5f), pointAt(-1.5f, 3.5f),
                                   pointAt(0.5f, 5.0f)};
    for (const FeaturePoint& p : points) {
        ASSERT_TRUE(set.append(p, d));
    }
    // Set to show that the image size survives filtering, which replaces the set's storage.
    set.width = 4;
    filterByMask(set, mask);
    ASSERT_EQ(set.count(), 3u);
    EXPECT_EQ(set.points()[0].x, 0.7f);
    EXPECT_EQ(set.points()[1].x, 3.9f);
    EXPECT_EQ(set.points()[2].x, -0.5f);  // truncates toward zero onto column 0
    EXPECT_EQ(set.descriptorLength(), 2u);
    EXPECT_EQ(set.width, 4u);

    // An empty mask drops all points but is not an error.
    filterByMask(set, typed_image<unsigned char>());
    EXPECT_EQ(set.count(), 0u);
}

}  // namespace keypoint_set_test

}  // namespace orb
