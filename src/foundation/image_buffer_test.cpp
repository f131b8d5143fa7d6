/*
 * Checks how holders of one block share its count, and how sizes near the top of size_t are
 * refused. The sharing tests change one holder and read useCount() or data() through another,
 * because a share lost or taken twice shows in the holders that remain. Two tests bring in
 * threads: in one a root holder outlives all the copies, in the other whichever release comes last
 * frees the block. Counts are read only while no other thread is changing them, so the snapshot
 * useCount() gives is exact here.
 */
#include "foundation/image_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace orb {
namespace image_buffer_test {

TEST(ImageBuffer, EmptyBufferHoldsNothing) {
    ImageBuffer empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.useCount(), 0);
    ImageBuffer copy(empty);
    EXPECT_TRUE(copy.empty());
    copy.release();  // releasing an empty buffer does nothing
    copy.addRef();
    EXPECT_TRUE(copy.empty());
}

// Only the 16 header bytes are allocated, so data() points one past the end of the block: not
// null, yet not to be read or written.
TEST(ImageBuffer, ZeroBytesStillAllocatesAHeaderBlockWithCountOne) {
    ImageBuffer buffer(0);
    EXPECT_FALSE(buffer.empty());
    EXPECT_NE(buffer.data(), nullptr);
    EXPECT_EQ(buffer.useCount(), 1);
}

TEST(ImageBuffer, DataIsSixteenByteAlignedAndWritable) {
    ImageBuffer buffer(1000);
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 16, 0u);
    std::fill(buffer.data(), buffer.data() + 1000, 0xAB);
    EXPECT_EQ(buffer.data()[999], 0xAB);
}

TEST(ImageBuffer, CopiesShareOneBlockAndCountHolders) {
    ImageBuffer a(64);
    a.data()[0] = 42;
    {
        ImageBuffer b(a);
        ImageBuffer c;
        // Assignment makes a temporary copy (count 3) and swaps it into c. The temporary then dies
        // holding c's old null block, so nothing is decremented.
        c = b;
        EXPECT_EQ(a.useCount(), 3);
        EXPECT_EQ(c.data(), a.data());
        c.data()[0] = 7;
        EXPECT_EQ(a.data()[0], 7);
    }
    EXPECT_EQ(a.useCount(), 1);
}

TEST(ImageBuffer, SelfAssignmentAndAssignmentBetweenSharersKeepTheCount) {
    ImageBuffer a(16);
    ImageBuffer b(a);
    ImageBuffer& alias = a;
    a = alias;
    EXPECT_EQ(a.useCount(), 2);
    // These are two distinct objects, so the self-assignment check does not catch them: the count
    // goes from 2 to 3 with the temporary copy and back to 2 when that drops a's old share.
    a = b;  // already share the block
    EXPECT_EQ(a.useCount(), 2);
    EXPECT_EQ(a.data(), b.data());
}

TEST(ImageBuffer, AssignmentReleasesTheOldBlock) {
    ImageBuffer a(16);
    // Holds the old block alive, so that its count can still be read after a has left it.
    ImageBuffer keep(a);
    ImageBuffer b(32);
    a = b;
    EXPECT_EQ(keep.useCount(), 1);
    EXPECT_EQ(b.useCount(), 2);
}

TEST(ImageBuffer, ReleaseEmptiesThisHolderAndLeavesOthersTheBlock) {
    ImageBuffer a(16);
    ImageBuffer b(a);
    unsigned char* data = a.data();
    a.release();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(b.useCount(), 1);
    EXPECT_EQ(b.data(), data);
    a.release();  // a second release must not take b's share
    EXPECT_EQ(b.useCount(), 1);
    b.release();
    EXPECT_TRUE(b.empty());
}

TEST(ImageBuffer, SwapExchangesBlocksWithoutTouchingCounts) {
    ImageBuffer a(16);
    // Gives the two blocks different counts, 2 and 1, so the checks below can tell that each count
    // travelled with its block.
    ImageBuffer a2(a);
    ImageBuffer b(16);
    unsigned char* da = a.data();
    unsigned char* db = b.data();
    a.swap(b);
    EXPECT_EQ(a.data(), db);
    EXPECT_EQ(b.data(), da);
    EXPECT_EQ(b.useCount(), 2);
    EXPECT_EQ(a.useCount(), 1);
}

TEST(ImageBuffer, OversizedRequestThrowsBadAllocAndStaysEmpty) {
    // Braces: with parentheses clang reads the first statement as a declaration.
    EXPECT_THROW(ImageBuffer{std::numeric_limits<size_t>::max()}, std::bad_alloc);
    // The smallest size that must be refused: adding the 16 header bytes would wrap the sum to
    // exactly 0.
    EXPECT_THROW(ImageBuffer{std::numeric_limits<size_t>::max() - 15}, std::bad_alloc);
}

// Copies made and dropped on many threads at once: the count must come back to exactly one.
TEST(ImageBuffer, ConcurrentCopiesAndDestructionsKeepTheCountExact) {
    ImageBuffer root(128);
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&root] {
            for (int i = 0; i < kRounds; ++i) {
                ImageBuffer a(root);
                ImageBuffer b;
                // Each round nets to zero: a, b and c add three shares, c.release() returns one
                // and the destructors of a and b the other two, while c's destructor finds a null
                // block.
                b = a;
                ImageBuffer c(b);
                c.release();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(root.useCount(), 1);
}

// Four holders of one block destroyed in random order on different threads: exactly the last one
// frees it (AddressSanitizer builds catch a double free or an early free through the write).
TEST(ImageBuffer, LastOfFourHoldersOnDifferentThreadsFreesTheBlock) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        auto* holders = new ImageBuffer[4];
        // The class declares copies and no moves, so this copies the temporary: the count is 2
        // until the temporary dies, then 1.
        holders[0] = ImageBuffer(256);
        for (int i = 1; i < 4; ++i) {
            holders[i] = holders[0];
        }
        EXPECT_EQ(holders[0].useCount(), 4);
        std::vector<int> order(4);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<std::thread> threads;
        for (int i : order) {
            threads.emplace_back([holders, i] {
                // Written before this holder gives up its share, which keeps the block alive. Each
                // thread writes its own byte, so the writes do not race.
                holders[i].data()[i] = static_cast<unsigned char>(i);
                holders[i].release();
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(holders[i].empty());
        }
        delete[] holders;
    }
}

TEST(ImageBuffer, ByteCountDetectsOverflowOfEveryFactor) {
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    EXPECT_EQ(imageByteCount(10, 20, 3, 4), 2400u);
    EXPECT_EQ(imageByteCount(10, 0, 3, 4), 0u);
    EXPECT_EQ(imageByteCount(0, 0, 0, 8), 0u);
    // With a 64-bit size_t the product is 2^64, which would wrap to 0. The division test sees it:
    // the quotient falls to 2^32 - 1 after the width and to 0 after the height.
    EXPECT_THROW(imageByteCount(size_t(1) << 32, size_t(1) << 32, 1, 1), std::bad_alloc);
    EXPECT_THROW(imageByteCount(1, 1, 1, kMax), std::bad_alloc);
    EXPECT_THROW(imageByteCount(kMax / 2, 1, 3, 1), std::bad_alloc);
    EXPECT_THROW(imageByteCount(1, kMax / 8 + 1, 1, 8), std::bad_alloc);
    // Room must remain for the block header.
    EXPECT_THROW(imageByteCount(kMax - 8, 1, 1, 1), std::bad_alloc);
    // The largest count accepted: the quotient ends at 1, and the header fills size_t exactly.
    EXPECT_EQ(imageByteCount(kMax - 16, 1, 1, 1), kMax - 16);
}

}  // namespace image_buffer_test

}  // namespace orb
