/*
 * Checks how cameras are split into spatial groups, how lists of rectified pairs are handed to
 * those groups, and how the resulting groups survive a trip through a file. The partition tests
 * place cameras at chosen points through CameraSet and read the result back from the camera keys,
 * which follow the order of creation. The file tests save the groups built by sampleGroups, then
 * read them both whole and one at a time, since a work item and a merging step use different
 * readers. The damaged files are made by patching bytes at fixed positions, so those positions
 * must change together with the layout.
 */
#include "network/jobs/depth_groups.h"

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace orb {
namespace depth_groups_test {

using ::testing::HasSubstr;

// A chunk whose cameras (keys 0, 1, ...) have their centres at the given points.
struct CameraSet {
    // The frame has to exist before the loop, because each new camera is fetched back from it by
    // key. The centre goes into the fourth column of the transform, and the rest stays identity,
    // so the cameras differ in position only.
    explicit CameraSet(const std::vector<vector3<double>>& centres) {
        chunk = Chunk::create();
        frame = chunk->addFrame();
        for (const vector3<double>& c : centres) {
            auto base = chunk->addCamera();
            Matrix4x4 t = Matrix4x4::identity();
            t(0, 3) = c.x;
            t(1, 3) = c.y;
            t(2, 3) = c.z;
            base->setTransform(t);
            cameras.push_back(frame->cameraByKey(base->key));
        }
    }
    // Held beside the frame and the cameras so that the whole small document lives as long as the
    // set.
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::vector<std::shared_ptr<Camera>> cameras;
};

// Camera i lies about i steps along the direction. The scatter is at most 0.02 while the tests'
// directions advance x by 1 per step, so the order along the line is the order of the keys. With n
// = 0 the result is empty.
std::vector<vector3<double>> onLine(int n, vector3<double> direction) {
    std::vector<vector3<double>> out;
    for (int i = 0; i < n; ++i) {
        // A little sideways scatter that must not decide the axis.
        out.push_back(direction * static_cast<double>(i) +
                      vector3<double>{0.01 * (i % 3), 0.01 * (i % 2), 0});
    }
    return out;
}

// Group sizes by group count and group limit, each limit with the cases just inside and just
// outside it; every camera in exactly one group, each group a run of neighbours on the line.
TEST(PartitionCameras, GroupCountsAndSizesAtEachLimit) {
    // One row of the table: the input, the limit and the expected division. The group count is the
    // camera count divided by the limit, rounded up, and no more than 100.
    struct Case {
        int cameras;
        std::uint64_t maxGroupSize;
        std::vector<std::size_t> sizes;  // empty: only the count is checked
        std::size_t count;
    };
    // The listed sizes differ by at most one, with the larger groups last: 10 cameras at a limit
    // of 4 need 3 groups, cut after cameras 3 and 6, which gives 3, 3 and 4. Once the count is
    // held at 100 the limit gives way instead: 2500 cameras make groups of 25 although the limit
    // is 20.
    const std::vector<Case> cases = {
        {0, 20, {}, 0},
        {1, 20, {1}, 1},
        {20, 20, {20}, 1},
        {21, 20, {10, 11}, 2},
        {45, 20, {15, 15, 15}, 3},
        {10, 4, {3, 3, 4}, 3},
        {5, 0, {1, 1, 1, 1, 1}, 5},  // a limit of 0 is taken as 1
        {2000, 20, {}, 100},         // 100 groups of 20
        {2001, 20, {}, 100},         // would be 101: the group count stops at 100
        {2500, 20, {}, 100},
    };
    for (const Case& c : cases) {
        CameraSet set(onLine(c.cameras, {1, 0.2, 0}));
        // Starts with a leftover group so that the test also shows the output being replaced, not
        // appended to. With no cameras the expected count is 0, so the leftover must go even then.
        std::vector<std::set<std::int32_t>> groups = {{99}};
        partitionCameras(set.cameras, groups, c.maxGroupSize);
        ASSERT_EQ(groups.size(), c.count) << c.cameras;
        std::vector<std::size_t> sizes;
        std::set<std::int32_t> all;
        for (const auto& g : groups) {
            sizes.push_back(g.size());
            all.insert(g.begin(), g.end());
            if (!g.empty()) {
                // Neighbours on the line: the keys of a group are consecutive.
                EXPECT_EQ(static_cast<std::size_t>(*g.rbegin() - *g.begin() + 1), g.size())
                    << c.cameras;
            }
        }
        // The union of all groups must hold as many keys as there are cameras, so a camera that
        // was dropped shows here even when the table lists no sizes.
        EXPECT_EQ(all.size(), static_cast<std::size_t>(c.cameras));
        if (!c.sizes.empty()) {
            EXPECT_EQ(sizes, c.sizes) << c.cameras;
        }
        // Too long to spell out in the table, so the even division is checked here: 2500 / 100 =
        // 25.
        if (c.cameras == 2500) {
            EXPECT_EQ(sizes, std::vector<std::size_t>(100, 25));
        }
        if (c.cameras == 2000) {
            EXPECT_EQ(sizes, std::vector<std::size_t>(100, 20));
        }
    }
}

// A grid four times longer along y than along x is first cut across y, the principal axis:
// both halves span the whole x range and half the y range.
TEST(PartitionCameras, CutsAcrossThePrincipalAxis) {
    // Rows are added one after another, so the camera at (x, y) gets key 5 * y + x. The small
    // slope in z keeps the grid from being exactly flat without competing with y, the longest
    // extent.
    std::vector<vector3<double>> centres;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 5; ++x) {
            centres.push_back({static_cast<double>(x), static_cast<double>(y), 0.05 * x});
        }
    }
    CameraSet set(centres);
    std::vector<std::set<std::int32_t>> groups;
    // 100 cameras with a limit of 50 give exactly two groups, so this looks at a single cut.
    partitionCameras(set.cameras, groups, 50);
    ASSERT_EQ(groups.size(), 2u);
    for (const auto& g : groups) {
        ASSERT_EQ(g.size(), 50u);
        std::set<int> xs, ys;
        for (const std::int32_t key : g) {
            // Undoes the key formula: key 37 is x = 2, y = 7.
            xs.insert(key % 5);
            ys.insert(key / 5);
        }
        EXPECT_EQ(xs.size(), 5u);
        EXPECT_EQ(ys.size(), 10u);
        // Ten distinct rows whose first and last differ by 9 are ten adjacent rows, so each half
        // is one solid block and not a mix of rows from both ends.
        EXPECT_EQ(*ys.rbegin() - *ys.begin(), 9);
    }
}

// Fills a pair with values that betray a mistake in storing it. The seed makes pairs differ from
// each other, the two poses have opposite signs and the two warps are negated copies, so swapped
// sides would show. Very small values such as 1e-12 would be lost by rounding to a few decimals.
RectifiedPair samplePair(int seed, int a, int b) {
    RectifiedPair p;
    p.referenceKey = a;
    p.neighbourKey = b;
    for (int i = 0; i < 16; ++i) {
        p.poseA.m[i] = seed + i * 0.125;
        p.poseB.m[i] = -seed - i * 0.25;
    }
    Calibration& c = p.calibA.calibration;
    c.type = Calibration::transverse_spherical;
    c.width = 640 + seed;
    c.height = 480;
    c.f = 500.5;
    c.cx = 1.25;
    c.cy = -2.5;
    c.b1 = 0.1;
    c.b2 = 0.2;
    c.hasDistortion = false;
    c.hasResidualCorrection = true;
    c.k1 = 1e-3;
    c.k4 = -4e-9;
    c.p2 = 2e-5;
    c.s2 = 3e-4;
    c.radiusLimit = 7.5;
    c.residualBase = 1000;
    c.a12 = 1e-12;
    // The second calibration keeps its defaults except for f, so it cannot be mistaken for the
    // first.
    p.calibB.calibration.f = 321;
    p.calibA.warp = {0.5, -0.25, 0.125, 1e-7};
    p.calibB.warp = {-0.5, 0.25, -0.125, -1e-7};
    p.width = 300 + seed;
    p.height = 200;
    p.disparityStart = -64;
    p.disparityCount = 192;
    p.angle = 0.3 + seed;
    // Odd seeds set the flag and even seeds clear it, so sampleGroups, with seeds 1 to 3, covers
    // both values.
    p.beyondRegion = seed % 2 == 1;
    return p;
}

// Compares field by field. A field added to the stored record needs a line here and a telling
// value in samplePair, or its loss would go unnoticed.
void expectSamePair(const RectifiedPair& a, const RectifiedPair& b) {
    EXPECT_EQ(a.referenceKey, b.referenceKey);
    EXPECT_EQ(a.neighbourKey, b.neighbourKey);
    // Comparing the bytes is stricter than comparing numbers: 0.0 and -0.0 are equal as numbers
    // but differ here.
    EXPECT_EQ(std::memcmp(a.poseA.m, b.poseA.m, sizeof a.poseA.m), 0);
    EXPECT_EQ(std::memcmp(a.poseB.m, b.poseB.m, sizeof a.poseB.m), 0);
    for (const auto* pc : {&a.calibA, &a.calibB}) {
        // The loop runs over the cameras of a only, so the address tells which camera of b is the
        // counterpart.
        const RectifiedCamera& other = pc == &a.calibA ? b.calibA : b.calibB;
        const Calibration& x = pc->calibration;
        const Calibration& y = other.calibration;
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.width, y.width);
        EXPECT_EQ(x.height, y.height);
        EXPECT_EQ(x.hasDistortion, y.hasDistortion);
        EXPECT_EQ(x.hasResidualCorrection, y.hasResidualCorrection);
        // Pointers to members let one loop compare all these fields. They must share one type,
        // because the braced list is deduced as a list of a single type.
        for (auto member : {&Calibration::f,           &Calibration::cx,           &Calibration::cy,
                            &Calibration::b1,          &Calibration::b2,           &Calibration::k1,
                            &Calibration::k2,          &Calibration::k3,           &Calibration::k4,
                            &Calibration::p1,          &Calibration::p2,           &Calibration::p3,
                            &Calibration::p4,          &Calibration::s1,           &Calibration::s2,
                            &Calibration::radiusLimit, &Calibration::residualBase, &Calibration::a1,
                            &Calibration::a6,          &Calibration::a12}) {
            EXPECT_EQ(x.*member, y.*member);
        }
        EXPECT_EQ(pc->warp, other.warp);
    }
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.disparityStart, b.disparityStart);
    EXPECT_EQ(a.disparityCount, b.disparityCount);
    EXPECT_EQ(a.angle, b.angle);
    EXPECT_EQ(a.beyondRegion, b.beyondRegion);
}

// Covers the shapes the file has to carry: a list with several pairs, a list without pairs, a
// group without lists in the middle, and a last group that is not empty.
std::vector<DepthMapGroup> sampleGroups() {
    DepthMapGroup first = {{3, {samplePair(1, 3, 4), samplePair(2, 3, 5)}}, {4, {}}};
    DepthMapGroup second;  // a group without lists
    DepthMapGroup third = {{9, {samplePair(3, 9, 8)}}};
    return {first, second, third};
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes are written out before
// a reader opens the file. Truncating matters because the tests reuse one name for contents of
// different lengths.
void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(DepthGroupFile, SizesFollowTheLayout) {
    ScratchDirectory dir;
    const std::string path = dir / "depth.grp";
    struct Case {
        std::vector<DepthMapGroup> groups;
        std::uint64_t size;
    };
    // A group costs 8 bytes in the offset table and 4 for its list count, and a list costs 8 for
    // its key and pair count. The sample groups therefore take 32 + 1788 + 4 + 896 = 2720 bytes.
    const std::vector<Case> cases = {
        {{}, 8},
        {{{}}, 8 + 8 + 4},
        {{{{1, {}}}}, 8 + 8 + 4 + 8},
        {{{{1, {samplePair(0, 1, 2)}}}}, 8 + 8 + 4 + 8 + kPairRecordBytes},
        {sampleGroups(),
         8 + 24 + (4 + 8 + 2 * kPairRecordBytes + 8) + 4 + (4 + 8 + kPairRecordBytes)},
    };
    // The sums above use the constant itself and would follow any change to it, so its value is
    // pinned separately.
    EXPECT_EQ(kPairRecordBytes, 884u);
    for (const Case& c : cases) {
        EXPECT_EQ(depthGroupsFileSize(c.groups), c.size);
        ASSERT_TRUE(saveDepthGroups(c.groups, path));
        EXPECT_EQ(std::filesystem::file_size(path), c.size);
        std::vector<DepthMapGroup> back;
        ASSERT_TRUE(loadDepthGroups(back, path));
        EXPECT_EQ(back.size(), c.groups.size());
    }
}

TEST(DepthGroupFile, EveryFieldComesBackBitForBit) {
    ScratchDirectory dir;
    const std::string path = dir / "depth.grp";
    const std::vector<DepthMapGroup> groups = sampleGroups();
    ASSERT_TRUE(saveDepthGroups(groups, path));
    std::vector<DepthMapGroup> all;
    ASSERT_TRUE(loadDepthGroups(all, path));
    ASSERT_EQ(all.size(), 3u);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        DepthMapGroup one;
        ASSERT_TRUE(loadDepthGroup(g, one, path));
        // Both readers must give the same result, so the group read alone goes through the same
        // checks as the one from the whole file.
        for (const DepthMapGroup* read : {&all[g], &one}) {
            ASSERT_EQ(read->size(), groups[g].size());
            for (std::size_t l = 0; l < read->size(); ++l) {
                EXPECT_EQ((*read)[l].cameraKey, groups[g][l].cameraKey);
                ASSERT_EQ((*read)[l].pairs.size(), groups[g][l].pairs.size());
                for (std::size_t p = 0; p < groups[g][l].pairs.size(); ++p) {
                    expectSamePair((*read)[l].pairs[p], groups[g][l].pairs[p]);
                }
            }
        }
    }
    DepthMapGroup beyond;
    EXPECT_FALSE(loadDepthGroup(3, beyond, path));
    // A table position computed as 8 + 8 * index would wrap round to 0 for this index, so it tests
    // more than the index just past the end.
    EXPECT_FALSE(loadDepthGroup(UINT64_MAX, beyond, path));
    EXPECT_FALSE(loadDepthGroup(0, beyond, dir / "missing.grp"));
}

// Damaged and hostile files are refused by both readers, without huge allocations.
TEST(DepthGroupFile, CraftedFilesAreRefused) {
    ScratchDirectory dir;
    const std::string good = dir / "good.grp";
    ASSERT_TRUE(saveDepthGroups(sampleGroups(), good));
    const std::string bytes = readAll(good);
    // Returns a fresh copy of the good file with some bytes overwritten. The length stays the
    // same, so a refusal is due to the patched value alone.
    auto patched = [&](std::size_t at, const void* value, std::size_t size) {
        std::string out = bytes;
        std::memcpy(out.data() + at, value, size);
        return out;
    };
    const std::uint64_t table = 8 + 24;
    // This count is 2^61 - 1, for which 8 + 8 * count wraps to exactly 0. A check that multiplies
    // would let it through; one that divides the room by 8 does not.
    const std::uint64_t hugeCount = UINT64_MAX / 8;
    const std::uint32_t hugeLists = 0x10000000u;
    const std::uint32_t hugePairs = 0x7fffffffu;
    const std::uint32_t badFlag = 2;
    const std::uint64_t pastEnd = bytes.size() + 1;
    const std::uint64_t badFirst = table + 4;
    // One byte before the end of the table, and also less than the offset of the group before it.
    const std::uint64_t backwards = table - 1;
    // The beyond-region flag of the first pair: the pair record's last four bytes.
    const std::size_t flagAt = table + 4 + 8 + kPairRecordBytes - 4;
    // Positions 8, 16 and 24 hold the three offsets. At the start of the first group, table holds
    // its list count, table + 4 the first camera key and table + 8 that list's pair count.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"short count", bytes.substr(0, 7)},
        {"truncated by one byte", bytes.substr(0, bytes.size() - 1)},
        {"one byte too many", bytes + std::string(1, '\0')},
        {"group count beyond the table", patched(0, &hugeCount, 8)},
        {"first offset not at the table's end", patched(8, &badFirst, 8)},
        {"offset past the end", patched(16, &pastEnd, 8)},
        {"offsets going backwards", patched(24, &backwards, 8)},
        {"list count beyond the group", patched(table, &hugeLists, 4)},
        {"pair count beyond the group", patched(table + 8, &hugePairs, 4)},
        {"flag neither 0 nor 1", patched(flagAt, &badFlag, 4)},
    };
    for (const auto& [what, content] : cases) {
        const std::string path = dir / "bad.grp";
        writeAll(path, content);
        std::vector<DepthMapGroup> all;
        EXPECT_FALSE(loadDepthGroups(all, path)) << what;
        DepthMapGroup one;
        // Reading one group need not notice damage in another, so it is enough that one of the
        // three reads fails. The loop stops calling the reader after the first refusal.
        bool every = true;
        for (std::uint64_t g = 0; g < 3; ++g) {
            every = every && loadDepthGroup(g, one, path);
        }
        EXPECT_FALSE(every) << what;
    }
    // An empty partition is a valid file of its count alone.
    const std::uint64_t zero = 0;
    writeAll(dir / "zero.grp", std::string(reinterpret_cast<const char*>(&zero), 8));
    // Begins with one group so that the check for emptiness proves the reader cleared it.
    std::vector<DepthMapGroup> none = {{}};
    EXPECT_TRUE(loadDepthGroups(none, dir / "zero.grp"));
    EXPECT_TRUE(none.empty());
}

TEST(DepthGroupFile, AFailedWriteLeavesTheOldFile) {
    ScratchDirectory dir;
    const std::string path = dir / "depth.grp";
    ASSERT_TRUE(saveDepthGroups(sampleGroups(), path));
    const std::string before = readAll(path);
    // The folder does not exist, so the new file cannot be created.
    EXPECT_FALSE(saveDepthGroups(sampleGroups(), dir / "missing/depth.grp"));
    EXPECT_EQ(readAll(path), before);
}

TEST(GroupCameraPairs, ListsFollowTheirCamerasAndUsageIsCounted) {
    // Cameras 0 to 3 exist, but camera 2 gets no list below, so only three cameras take part in
    // the division.
    CameraSet set(onLine(4, {1, 0, 0}));
    // Camera 0 with pairs to 7 and 9 needs three photos; 42 is no camera of the frame.
    const std::vector<CameraPairs> lists = {
        {0, {samplePair(0, 0, 7), samplePair(0, 0, 9)}},
        {1, {samplePair(0, 1, 0)}},
        {42, {samplePair(0, 42, 1)}},
        {3, {samplePair(0, 3, 2)}},
    };
    testing::LogCapture log;
    std::vector<DepthMapGroup> groups;
    groupCameraPairs(*set.frame, lists, groups, 2);
    ASSERT_EQ(groups.size(), 2u);  // the three cameras of the frame in groups of at most 2
    // Maps each list's camera key to its group. Four entries at the end mean that none of the four
    // lists was dropped.
    std::map<std::int32_t, std::size_t> groupOf;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const CameraPairs& list : groups[g]) {
            groupOf[list.cameraKey] = g;
        }
    }
    EXPECT_EQ(groupOf.at(42), 0u);
    EXPECT_EQ(groupOf.size(), 4u);
    EXPECT_THAT(log.out(), HasSubstr("groups: "));
    // Groups {0, 1, 42} and {3}, or {3} first: photos {0,7,9,1,42} + {3,2} = 7 of 7.
    EXPECT_THAT(log.out(), HasSubstr(" of "));
    // Recounts the usage from the groups actually returned, so the expected text does not depend
    // on which end of the line comes first. A photo needed by two groups counts twice in s but
    // once in u.
    std::size_t s = 0;
    std::set<std::int32_t> u;
    for (const DepthMapGroup& g : groups) {
        std::set<std::int32_t> used;
        for (const CameraPairs& list : g) {
            used.insert(list.cameraKey);
            for (const RectifiedPair& p : list.pairs) {
                used.insert(p.referenceKey);
                used.insert(p.neighbourKey);
            }
        }
        s += used.size();
        u.insert(used.begin(), used.end());
    }
    EXPECT_THAT(log.out(),
                HasSubstr(std::to_string(s) + " of " + std::to_string(u.size()) + " used ("));

    // Lists with no camera of the frame still make one work item.
    groups.clear();
    // No camera is left to divide here, and dividing none gives no groups, so one group has to be
    // made for these lists.
    groupCameraPairs(*set.frame, {{50, {}}, {51, {}}}, groups, 20);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size(), 2u);
    // No lists: no groups, and a usage line that does not divide by zero into a crash.
    groupCameraPairs(*set.frame, {}, groups, 20);
    EXPECT_TRUE(groups.empty());
}

}  // namespace depth_groups_test
}  // namespace orb
