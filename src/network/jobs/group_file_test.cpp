/*
 * Writes small group files, compares their bytes with offsets worked out by hand, and reads them
 * back whole and group by group. Further tests cut a file short, assemble files with false counts
 * and offsets from raw words, and make a write fail. Each test works in its own scratch directory,
 * so files from one cannot affect another.
 */
#include "network/jobs/group_file.h"

#include "foundation/testing/processor_time.h"
#include "foundation/testing/test_scratch_directory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orb {
namespace group_file_test {

// Two 64-bit fields make exactly 16 bytes without padding, which the 36-byte check below relies
// on.
struct Element16 {
    std::uint64_t column = 0;
    std::uint64_t row = 0;
};

// Copies the words in memory order, the same way writeGroups writes its header.
std::string bytesOf(const std::vector<std::uint64_t>& words64) {
    std::string out(words64.size() * 8, '\0');
    std::memcpy(out.data(), words64.data(), out.size());
    return out;
}

std::string u32(std::uint32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(GroupFile, SizesAndOffsetsFollowTheLayout) {
    ScratchDirectory dir;
    struct Case {
        std::vector<std::vector<std::int32_t>> groups;
        std::vector<std::uint64_t> offsets;
        std::uint64_t size;
    };
    // In the third case the table ends at 8 + 3 * 8 = 32. The first group takes 4 + 8 bytes, so
    // the next starts at 44; the empty one still takes 4 for its count, so the last starts at 48
    // and ends at 56.
    const Case cases[] = {
        {{}, {}, 8},
        {{{}}, {16}, 20},
        {{{1, 2}, {}, {3}}, {32, 44, 48}, 56},
        {{{7}, {8, 9, 10}}, {24, 32}, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = dir / "g.grp";
        ASSERT_TRUE(writeGroups(c.groups, path));
        const std::string bytes = readAll(path);
        ASSERT_EQ(bytes.size(), c.size);
        std::vector<std::uint64_t> sizes;
        for (const auto& g : c.groups) {
            sizes.push_back(g.size());
        }
        EXPECT_EQ(groupFileSize(sizes, 4), c.size);
        for (std::size_t i = 0; i < c.offsets.size(); ++i) {
            std::uint64_t offset = 0;
            std::memcpy(&offset, bytes.data() + 8 + 8 * i, 8);
            EXPECT_EQ(offset, c.offsets[i]);
        }
        std::vector<std::vector<std::int32_t>> all;
        ASSERT_TRUE(readGroups(all, path));
        EXPECT_EQ(all, c.groups);
        for (std::size_t i = 0; i < c.groups.size(); ++i) {
            // The old element must disappear, even when the group read is empty.
            std::vector<std::int32_t> one{99};
            ASSERT_TRUE(readGroup(i, one, path));
            EXPECT_EQ(one, c.groups[i]);
        }
        // The group number just past the last is refused.
        std::vector<std::int32_t> none;
        EXPECT_FALSE(readGroup(c.groups.size(), none, path));
    }
    // One group of one 16-byte element: 36 bytes.
    const std::string path = dir / "tiles.grp";
    // 8 for the count, 8 for one offset, 4 for the element count and 16 for the element.
    ASSERT_TRUE(writeGroups(std::vector<std::vector<Element16>>{{{3, 4}}}, path));
    EXPECT_EQ(readAll(path).size(), 36u);
    std::vector<Element16> tile;
    ASSERT_TRUE(readGroup(0, tile, path));
    ASSERT_EQ(tile.size(), 1u);
    EXPECT_EQ(tile[0].row, 4u);
}

TEST(GroupFile, ATruncatedFileFailsOnlyForTheGroupsItLost) {
    ScratchDirectory dir;
    const std::string path = dir / "g.grp";
    ASSERT_TRUE(writeGroups(std::vector<std::vector<std::int32_t>>{{1, 2}, {3, 4, 5}}, path));
    const std::string bytes = readAll(path);
    // Cuts the file from 52 to 51 bytes. The second group starts at 36 and claims 3 elements, but
    // (51 - 36 - 4) / 4 leaves room for 2, so it is refused before its elements are read. The
    // first group lies wholly before the cut.
    dir.write("g.grp", bytes.substr(0, bytes.size() - 1));
    std::vector<std::int32_t> group;
    EXPECT_TRUE(readGroup(0, group, path));
    EXPECT_FALSE(readGroup(1, group, path));
    std::vector<std::vector<std::int32_t>> all;
    EXPECT_FALSE(readGroups(all, path));
    dir.write("g.grp", bytes);
    EXPECT_TRUE(readGroup(1, group, path));
}

// Files whose counts and offsets claim more than they hold are refused before any allocation or
// seek: each limit with a case just inside (accepted) and just outside (refused).
TEST(GroupFile, CraftedCountsAndOffsetsAreRefused) {
    ScratchDirectory dir;
    struct Case {
        const char* what;
        std::string bytes;
        bool readable;
    };
    // Eight times 2^61 wraps to 0 in 64 bits, so a table size found by multiplying would look
    // tiny.
    const std::uint64_t huge = std::uint64_t(1) << 61;
    // Most rows vary a 20-byte file with one offset and an empty group at 16. There an offset of
    // 17 leaves 3 bytes, one too few for the element count.
    const Case cases[] = {
        {"shorter than its count", std::string(7, '\0'), false},
        {"no groups", bytesOf({0}), true},
        {"huge group count", bytesOf({huge, 16}) + u32(0), false},
        {"count one past the table room", bytesOf({2, 16}) + u32(0), false},
        {"count that fits", bytesOf({1, 16}) + u32(0), true},
        {"offset inside the table", bytesOf({1, 8}) + u32(0), false},
        {"offset past the end", bytesOf({1, 21}) + u32(0), false},
        {"offset leaving no room for the count", bytesOf({1, 17}) + u32(0), false},
        {"element count one too many", bytesOf({1, 16}) + u32(2) + u32(7), false},
        {"element count that fits", bytesOf({1, 16}) + u32(1) + u32(7), true},
        {"huge element count", bytesOf({1, 16}) + u32(0xffffffffu) + u32(7), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("c.grp", c.bytes);
        // Bounds the processor time of both readers, so that a false count which led to a huge
        // allocation and its clearing would be likely to show.
        const testing::ProcessorStopwatch work;
        std::vector<std::vector<std::int32_t>> all;
        EXPECT_EQ(readGroups(all, path), c.readable);
        std::vector<std::int32_t> one;
        // A file with no groups is valid as a whole, yet has no group 0 to read.
        const bool hasGroup = c.readable && !all.empty();
        EXPECT_EQ(readGroup(0, one, path), hasGroup);
        EXPECT_LT(work.seconds(), 1.0);
    }
    std::vector<std::int32_t> one;
    EXPECT_FALSE(readGroup(0, one, dir / "missing.grp"));
}

TEST(GroupFile, AFailedWriteLeavesTheOldFile) {
    ScratchDirectory dir;
    const std::string path = dir / "g.grp";
    ASSERT_TRUE(writeGroups(std::vector<std::vector<std::int32_t>>{{1}}, path));
    EXPECT_FALSE(
        writeGroups(std::vector<std::vector<std::int32_t>>{{2}}, dir / "no-such-folder/g.grp"));
    std::vector<std::int32_t> group;
    ASSERT_TRUE(readGroup(0, group, path));
    EXPECT_EQ(group, std::vector<std::int32_t>{1});
    // Nothing but the file itself is left in the folder.
    std::size_t entries = 0;
    // Counts the directory entries, so a temporary file left behind by either write would make it
    // more than one.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

}  // namespace group_file_test
}  // namespace orb
