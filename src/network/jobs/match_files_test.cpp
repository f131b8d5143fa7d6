/*
 * Tests the paths, the keypoint files and the match files by writing to a scratch directory and
 * reading back. Round trips check sizes as well as values, which pins the byte layout and not just
 * the agreement of writer and reader. Two case tables then build files by hand from raw integers,
 * bypassing the writers, and mostly sit one byte or one step either side of a limit.
 */
#include "network/jobs/match_files.h"

#include "foundation/testing/test_scratch_directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace orb {
namespace match_files_test {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The number of bytes follows the argument's type, so callers must pass exactly the width the
// format wants, hence the explicit std::uint64_t casts below.
template <class T>
std::string raw(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Builds a set that the writer accepts, with values that differ by keypoint, so a shifted or
// swapped element shows up: x runs 1.5, 2.5, 3.5, polarity alternates 0 and 1, and red equals the
// index.
std::shared_ptr<ColorKeypoints> keypointSet(std::size_t count, std::size_t length, int key) {
    auto set = std::make_shared<ColorKeypoints>();
    set->width = 640;
    set->height = 480;
    set->cameraKey = key;
    set->plane = 1;
    set->descriptorLength = length;
    for (std::size_t i = 0; i < count; ++i) {
        Keypoint k;
        k.x = 1.5f + static_cast<float>(i);
        k.y = 2.5f;
        k.scale = 3;
        k.response = 0.25f;
        k.polarity = static_cast<std::int32_t>(i % 2);
        set->keypoints.push_back(k);
        set->colors.push_back({static_cast<unsigned char>(i), 20, 30});
    }
    for (std::size_t i = 0; i < count * length; ++i) {
        set->descriptors.push_back(static_cast<unsigned char>(i * 7));
    }
    return set;
}

TEST(MatchFiles, PathsFollowTheDataFolderNames) {
    EXPECT_EQ(imageGroupsPath("/d"), "/d/points.grp");
    EXPECT_EQ(pairGroupsPath("/d", false), "/d/match.grp");
    EXPECT_EQ(pairGroupsPath("/d", true), "/d/matcha.grp");
    EXPECT_EQ(pointsPath("/d", 12, false), "/d/points12.dat");
    EXPECT_EQ(pointsPath("/d", 0, true), "/d/points0a.dat");
    EXPECT_EQ(matchesPath("/d", 3, true), "/d/matches3a.dat");
}

TEST(MatchFiles, KeypointSetsRoundTripEntryByEntry) {
    ScratchDirectory dir;
    const std::string path = dir / "points0.dat";
    // Covers the three kinds of entry: a full set, a null one, and one with no keypoints that
    // still has a camera key to preserve.
    const std::vector<std::shared_ptr<ColorKeypoints>> sets = {keypointSet(3, 4, 7), nullptr,
                                                               keypointSet(0, 128, 9)};
    ASSERT_TRUE(writeKeypoints(sets, path));
    const std::string bytes = readAll(path);
    // The table takes 3 * 8 = 24 bytes, the first record 24 + 69 + 12 = 105, and the other two are
    // bare headers, 177 in all.
    EXPECT_EQ(bytes.size(), 24u + (24 + 23 * 3 + 12) + 24 + 24);
    EXPECT_EQ(keypointsRecordSize(sets[0].get()), 24u + 23 * 3 + 12);
    std::uint64_t first = 0;
    std::memcpy(&first, bytes.data(), 8);
    EXPECT_EQ(first, 24u);

    ColorKeypoints a;
    ASSERT_TRUE(readKeypoints(0, a, path));
    EXPECT_EQ(a.cameraKey, 7);
    EXPECT_EQ(a.plane, 1);
    EXPECT_EQ(a.width, 640u);
    EXPECT_EQ(a.descriptorLength, 4u);
    ASSERT_EQ(a.keypoints.size(), 3u);
    EXPECT_EQ(a.keypoints[2].x, 3.5f);
    EXPECT_EQ(a.keypoints[1].polarity, 1);
    EXPECT_EQ(a.colors[2].r, 2);
    EXPECT_EQ(a.descriptors, sets[0]->descriptors);
    ColorKeypoints b;
    ASSERT_TRUE(readKeypoints(1, b, path));
    // A null set comes back as a successful read of an empty set, so a reader sees zeros and not a
    // failure.
    EXPECT_TRUE(b.keypoints.empty());
    EXPECT_EQ(b.cameraKey, 0);
    ColorKeypoints c;
    ASSERT_TRUE(readKeypoints(2, c, path));
    EXPECT_EQ(c.cameraKey, 9);
    // The table holds entries 0 to 2, so index 3 is the first one outside it.
    EXPECT_FALSE(readKeypoints(3, c, path));

    // Without sets there is no table either, and the resulting file of zero bytes is too short for
    // even one offset.
    ASSERT_TRUE(writeKeypoints({}, dir / "empty.dat"));
    EXPECT_EQ(readAll(dir / "empty.dat").size(), 0u);
    EXPECT_FALSE(readKeypoints(0, c, dir / "empty.dat"));
    // A set whose colours do not number its keypoints is not written.
    auto odd = keypointSet(2, 4, 1);
    odd->colors.pop_back();
    EXPECT_FALSE(writeKeypoints({odd}, dir / "odd.dat"));
}

TEST(MatchFiles, CraftedKeypointFilesAreRefused) {
    ScratchDirectory dir;
    auto header = [](std::uint32_t k, std::uint32_t l) {
        const std::uint32_t words[6] = {k, l, 10, 10, 1, 0};
        return std::string(reinterpret_cast<const char*>(words), 24);
    };
    // These files have a single entry, so the value 8 serves both as the end of the table and as
    // the offset of record 0.
    const std::uint64_t table = 8;
    struct Case {
        const char* what;
        std::string bytes;
        bool readable;
    };
    // One keypoint with 4-byte descriptors needs 20 + 3 + 4 = 27 bytes after the header, so 27 and
    // 26 mark the two sides of the limit. The truncated header leaves 31 - 8 = 23 bytes where 24
    // are required.
    const Case cases[] = {
        {"header only", raw(table) + header(0, 128), true},
        {"one keypoint that fits", raw(table) + header(1, 4) + std::string(27, 'x'), true},
        {"one keypoint a byte short", raw(table) + header(1, 4) + std::string(26, 'x'), false},
        {"huge keypoint count", raw(table) + header(0xffffffffu, 128), false},
        {"descriptor length at the limit", raw(table) + header(0, kMaxDescriptorBytes), true},
        {"descriptor length past the limit", raw(table) + header(0, kMaxDescriptorBytes + 1),
         false},
        {"offset past the end", raw(std::uint64_t(1) << 40) + header(0, 0), false},
        {"table that is no multiple of 8", raw(std::uint64_t(9)) + header(0, 0), false},
        {"truncated header", raw(table) + header(0, 0).substr(0, 23), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColorKeypoints set;
        EXPECT_EQ(readKeypoints(0, set, dir.write("k.dat", c.bytes)), c.readable);
    }
}

TEST(MatchFiles, MatchesRoundTripAndCraftedRunsAreRefused) {
    ScratchDirectory dir;
    KeypointMatches m;
    // The first pair owns matches 0 and 1, the second starts at 2 and owns one, so the runs cover
    // the list exactly. The complemented values are negative and check that the sign survives.
    m.pairs = {{0, 1, 0, 2}, {1, 3, 2, 1}};
    m.matches = {{1, 2}, {3, 4}, {~5, ~6}};
    const std::string path = dir / "matches0.dat";
    ASSERT_TRUE(writeMatches(m, path));
    // Two counts of 4 bytes, two pair records of 32 and three matches of 8 make 96.
    EXPECT_EQ(readAll(path).size(), 8u + 64 + 24);
    KeypointMatches back;
    ASSERT_TRUE(readMatches(back, path));
    ASSERT_EQ(back.pairs.size(), 2u);
    EXPECT_EQ(back.pairs[1].secondImage, 3);
    EXPECT_EQ(back.pairs[1].offset, 2u);
    ASSERT_EQ(back.matches.size(), 3u);
    EXPECT_EQ(back.matches[2].first, ~5);
    ASSERT_TRUE(writeMatches(KeypointMatches(), dir / "none.dat"));
    EXPECT_EQ(readAll(dir / "none.dat").size(), 8u);

    // The counts, the record and the number of match bytes are independent arguments, so a case
    // can make them disagree, which writeMatches would not do.
    auto file = [](std::uint32_t r, std::uint32_t q, std::vector<std::uint64_t> record,
                   std::size_t matchBytes) {
        std::string bytes = raw(r) + raw(q);
        for (const std::uint64_t v : record) {
            bytes += raw(v);
        }
        return bytes + std::string(matchBytes, '\0');
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool readable;
    };
    // Two matches fill 16 bytes, so an intact file has 8 + 32 + 16 = 56 and the short one 55. The
    // run starting at 3 is refused although it is empty, and 1 << 31 is the first image number
    // above INT32_MAX. The huge counts must fail on the length test, before any vector is resized.
    const Case cases[] = {
        {"run that ends at the last match", file(1, 2, {0, 1, 0, 2}, 16), true},
        {"run one past the last match", file(1, 2, {0, 1, 1, 2}, 16), false},
        {"run starting past the matches", file(1, 2, {0, 1, 3, 0}, 16), false},
        {"image number beyond int32", file(1, 2, {std::uint64_t(1) << 31, 1, 0, 1}, 16), false},
        {"matches one byte short", file(1, 2, {0, 1, 0, 2}, 15), false},
        {"huge counts", file(0xffffffffu, 0xffffffffu, {}, 0), false},
        {"short header", std::string(7, '\0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeypointMatches read;
        EXPECT_EQ(readMatches(read, dir.write("m.dat", c.bytes)), c.readable);
    }
}

}  // namespace match_files_test
}  // namespace orb
