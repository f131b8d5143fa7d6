#include "alignment/sfm/internal/final_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "alignment/sfm/block_maintenance.h"
#include "foundation/angles.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/similarity.h"
#include "numeric/rotation.h"

namespace orb {
namespace hierarchical_final_block_test {

using internal::BlockList;
using internal::BlockMembers;

// A block of `cameras` aligned cameras (none when `aligned` is false), each on its own station,
// with a complete chunk transform when `referenced`.
std::shared_ptr<CameraBlock> makeBlock(std::size_t cameras, bool referenced, bool aligned = true) {
    auto block = std::make_shared<CameraBlock>();
    for (std::size_t c = 0; c < cameras; ++c) {
        BlockStation station;
        station.position[0] = double(c);
        station.hasPosition = aligned;
        block->stations.push_back(station);
        BlockCamera camera;
        camera.station = c;
        camera.aligned = aligned;
        camera.key = static_cast<std::int32_t>(c);
        block->cameras.push_back(camera);
    }
    block->hasTranslation = block->hasRotation = block->hasScale = referenced;
    block->scale = 1;
    return block;
}

// Records the joins asked for: the camera counts of their members and their progress ranges.
struct JoinLog {
    std::vector<std::vector<std::size_t>> members;
    std::vector<std::pair<double, double>> ranges;
};

internal::BlockJoin failingJoin(JoinLog& log) {
    return [&log](const BlockMembers& members, double from, double to) {
        std::vector<std::size_t> sizes;
        for (const auto& [block, transform] : members) {
            sizes.push_back(block->cameras.size());
        }
        log.members.push_back(sizes);
        log.ranges.emplace_back(from, to);
        return std::shared_ptr<CameraBlock>();
    };
}

// When the merges have failed and several blocks remain, the largest aligned block is the one
// kept: alone when it lacks a complete reference, else after the joins through the chunk
// transforms have failed down to it, the smallest dropped first; other blocks without a complete
// reference never take part, and blocks without an aligned camera are no candidates at all.
TEST(HierarchicalFinalBlock, KeepsTheLargestBlockWhenJoinsFail) {
    struct Member {
        std::size_t cameras;
        bool referenced;
        bool aligned;
    };
    struct Case {
        const char* name;
        std::vector<Member> blocks;
        std::size_t kept;  // index into `blocks`
        std::vector<std::vector<std::size_t>> joins;
        const char* line;
    };
    const Case cases[] = {
        {"unreferenced",
         {{2, false, true}, {5, false, true}, {3, false, true}},
         1,
         {},
         "3 blocks: 5 3 2"},
        {"referenced",
         {{2, true, true}, {5, true, true}, {3, true, true}},
         1,
         {{5, 3, 2}, {5, 3}},
         "3 blocks: 5 3 2"},
        {"largest unreferenced",
         {{2, true, true}, {5, false, true}, {3, true, true}},
         1,
         {},
         "3 blocks: 5 3 2"},
        {"unreferenced member",
         {{3, false, true}, {5, true, true}, {2, true, true}},
         1,
         {{5, 2}},
         "3 blocks: 5 3 2"},
        {"equal counts", {{4, false, true}, {4, true, true}}, 0, {}, "2 blocks: 4 4"},
        {"unaligned largest",
         {{9, true, false}, {2, false, true}, {3, false, true}},
         2,
         {},
         "2 blocks: 3 2"},
    };
    for (const Case& c : cases) {
        BlockList blocks;
        for (const Member& m : c.blocks) {
            blocks.push_back(makeBlock(m.cameras, m.referenced, m.aligned));
        }
        const std::shared_ptr<CameraBlock> expected = blocks[c.kept];
        JoinLog log;
        double base = 0;
        testing::LogCapture capture;
        const internal::FinalBlock result =
            internal::joinFinalBlocks(blocks, failingJoin(log), base);
        const std::string out = capture.out();
        EXPECT_EQ(result.block.get(), expected.get()) << c.name;
        EXPECT_FALSE(result.joined) << c.name;
        EXPECT_EQ(log.members, c.joins) << c.name;
        EXPECT_EQ(out.rfind(std::string(c.line) + "\n", 0), 0u) << c.name << ": " << out;
    }
}

// Progress of the joins: from 95 / blocks half way to 100 per attempt.
TEST(HierarchicalFinalBlock, EachJoinTakesHalfOfTheProgressLeft) {
    BlockList blocks = {makeBlock(2, true), makeBlock(5, true), makeBlock(3, true),
                        makeBlock(1, true)};
    JoinLog log;
    double base = 0;
    testing::LogCapture capture;
    (void)internal::joinFinalBlocks(blocks, failingJoin(log), base);
    ASSERT_EQ(log.ranges.size(), 3u);
    EXPECT_DOUBLE_EQ(log.ranges[0].first, 95.0 / 4);
    EXPECT_DOUBLE_EQ(log.ranges[0].second, 95.0 / 4 + (100 - 95.0 / 4) / 2);
    EXPECT_DOUBLE_EQ(log.ranges[1].first, log.ranges[0].second);
    EXPECT_DOUBLE_EQ(log.ranges[2].second, base);
    EXPECT_DOUBLE_EQ(100 - base, (100 - 95.0 / 4) / 8);
    BlockList none = {makeBlock(3, true, false)};
    EXPECT_EQ(internal::joinFinalBlocks(none, failingJoin(log), base).block.get(), nullptr);
}

// Cameras at reference positions W (chunk frame) with reference rotations Rw (chunk to camera),
// expressed in a block whose chunk transform is M = T R S: centre inverse(M) W, rotation Rw R.
std::shared_ptr<CameraBlock> referencedBlock(const vector3<double>& ypr, double s,
                                             const vector3<double>& t,
                                             const std::vector<vector3<double>>& W,
                                             const std::vector<Matrix3x3>& Rw) {
    const Matrix3x3 R = ypr2mat(ypr);
    auto block = makeBlock(W.size(), true);
    block->scale = s;
    std::copy(R.m, R.m + 9, block->rotation);
    block->translation[0] = t.x;
    block->translation[1] = t.y;
    block->translation[2] = t.z;
    const Matrix4x4 toBlock = inverse(testing::similarity(ypr, s, t));
    for (std::size_t c = 0; c < W.size(); ++c) {
        const vector3<double> p = transformPoint(toBlock, W[c]);
        block->stations[c].position[0] = p.x;
        block->stations[c].position[1] = p.y;
        block->stations[c].position[2] = p.z;
        const Matrix3x3 Rb = Rw[c] * R;
        std::copy(Rb.m, Rb.m + 9, block->cameras[c].rotation);
    }
    return block;
}

// Two georeferenced blocks with different transforms are joined in the frame of the larger one:
// every camera, carried there by inverse(M_0) x M_i and then by M_0 into the chunk frame, lands on
// its reference position with its reference rotation. The product taken the other way round
// (M_i x inverse(M_0)) moves the smaller block's cameras away from theirs.
TEST(HierarchicalFinalBlock, JoinedBlocksPutEveryCameraAtItsReference) {
    const std::vector<vector3<double>> W = {
        {100, 20, 5}, {104, 21, 5.5}, {108, 19, 6}, {90, 40, 4}, {93, 44, 4.2}};
    std::vector<Matrix3x3> Rw;
    for (std::size_t c = 0; c < W.size(); ++c) {
        Rw.push_back(rotationZ(0.2 * double(c)) * rotationX(3.0 - 0.1 * double(c)));
    }
    const vector3<double> ypr0{20, 6, -3}, ypr1{-70, 25, 10};
    BlockList blocks = {
        referencedBlock(ypr1, 0.5, {-20, 30, 1}, {W.begin() + 3, W.end()},
                        {Rw.begin() + 3, Rw.end()}),
        referencedBlock(ypr0, 2.0, {100, -50, 7}, {W.begin(), W.begin() + 3},
                        {Rw.begin(), Rw.begin() + 3}),
    };
    const Matrix3x3 R0 = ypr2mat(ypr0);
    const Matrix4x4 M0 = testing::similarity(ypr0, 2.0, {100, -50, 7});
    const auto join = [](const BlockMembers& members, double, double) {
        auto merged = std::make_shared<CameraBlock>();
        for (const auto& [member, transform] : members) {
            if (!append(*merged, *member, transform)) {
                return std::shared_ptr<CameraBlock>();
            }
        }
        return merged;
    };
    double base = 0;
    testing::LogCapture capture;
    const internal::FinalBlock result = internal::joinFinalBlocks(blocks, join, base);
    ASSERT_TRUE(result.joined);
    ASSERT_EQ(result.block->cameras.size(), W.size());
    for (std::size_t c = 0; c < W.size(); ++c) {
        const BlockCamera& camera = result.block->cameras[c];
        const double* p = result.block->stations[camera.station].position;
        const vector3<double> chunk = transformPoint(M0, {p[0], p[1], p[2]});
        EXPECT_NEAR(chunk.x, W[c].x, 1e-9) << "camera " << c;
        EXPECT_NEAR(chunk.y, W[c].y, 1e-9) << "camera " << c;
        EXPECT_NEAR(chunk.z, W[c].z, 1e-9) << "camera " << c;
        // Chunk-to-camera rotation: the block rotation times R0 transposed.
        Matrix3x3 Rb;
        std::copy(camera.rotation, camera.rotation + 9, Rb.m);
        Matrix3x3 R0t;
        for (int i = 0; i < 9; ++i) {
            R0t.m[i] = R0.m[3 * (i % 3) + i / 3];
        }
        const Matrix3x3 chunkRotation = Rb * R0t;
        for (int k = 0; k < 9; ++k) {
            EXPECT_NEAR(chunkRotation.m[k], Rw[c].m[k], 1e-12) << "camera " << c << " entry " << k;
        }
    }
}

}  // namespace hierarchical_final_block_test

}  // namespace orb
