/*
 * Checks the camera match graph and the block merge plan on small synthetic inputs. Helpers build
 * point clouds and camera blocks from plain lists of track ids, so the expected counts follow from
 * the overlap of the lists. Stand-alone pair aligners with fixed robust counts let the grouping
 * tests check which pairs are tried, in which direction, and how transforms are carried to the
 * group centre. The last test runs the real alignment on points related by a known similarity.
 */
#include "alignment/sfm/match_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {
namespace match_graph_test {

// Installs a point cloud in `frame` whose camera k sees the track ids tracks[k] on plane 0
// (an empty list installs no projections for that camera).
void installProjections(const std::shared_ptr<Frame>& frame,
                        const std::vector<std::shared_ptr<CameraBase>>& cameras,
                        const std::vector<std::vector<std::uint32_t>>& tracks,
                        std::uint64_t trackCount) {
    auto cloud = std::make_shared<PointCloud>();
    auto list = std::make_shared<PointCloud::Tracks>();
    // The track table gets trackCount default entries. Callers pass one more than the highest id
    // in use: 4 for ids 0 to 3, and 8 for track 7.
    list->elements.resize(trackCount);
    cloud->setTracks(list);
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        if (tracks[k].empty()) {
            continue;
        }
        auto projections = std::make_shared<PointCloud::Projections>();
        for (std::uint32_t t : tracks[k]) {
            PointCloud::Projection p;
            p.track_id = t;
            projections->elements.push_back(p);
        }
        cloud->setProjections(cameras[k]->key, projections, 0);
    }
    frame->setPointCloud(cloud);
}

TEST(BuildMatchGraph, CountsSharedTracksOverFramesOncePerCameraPair) {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> first = chunk->addFrame();
    std::shared_ptr<Frame> second = chunk->addFrame();
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (int i = 0; i < 5; ++i) {
        cameras.push_back(chunk->addCamera());
    }
    // Camera 0 sees track 2 twice: it still counts once with camera 1. Camera 3 has no
    // projections, camera 4 is not asked for.
    installProjections(first, cameras, {{0, 1, 2, 2}, {1, 2, 3}, {3, 0}, {}, {0, 1, 2, 3}}, 4);
    installProjections(second, cameras, {{7}, {7}, {}, {}, {7}}, 8);
    // Camera 4 sees the same tracks as the others, but its key is left out, so an entry naming it
    // would break the comparison.
    KeySet keys;
    for (int i = 0; i < 4; ++i) {
        keys.insert(cameras[i]->key);
    }
    auto key = [&](int i) { return static_cast<std::uint32_t>(cameras[i]->key); };
    MatchGraph graph;
    graph[{500, 501}] = 9;  // stale content is replaced
    buildMatchGraph(AlignmentParams{}, *chunk, keys, graph);
    const MatchGraph expected = {
        {{key(0), key(1)}, 3},  // tracks 1 and 2, and track 7 of the second frame
        {{key(0), key(2)}, 1},  // track 0
        {{key(1), key(2)}, 1},  // track 3
    };
    EXPECT_EQ(graph, expected);

    // No keys means no cameras, so the graph from the call above must be emptied rather than kept.
    buildMatchGraph(AlignmentParams{}, *chunk, KeySet{}, graph);
    EXPECT_TRUE(graph.empty());
}

TEST(BuildMatchGraph, ChainOfCamerasHoldsOneEntryPerNeighbourPair) {
    // 2000 cameras make 1999000 possible pairs, of which just the 1999 neighbour pairs share
    // tracks; a table that stored zero counts would fail the size check.
    constexpr int kCameras = 2000;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<std::shared_ptr<CameraBase>> cameras;
    std::vector<std::vector<std::uint32_t>> tracks(kCameras);
    KeySet keys;
    for (int i = 0; i < kCameras; ++i) {
        cameras.push_back(chunk->addCamera());
        keys.insert(cameras.back()->key);
        // Camera i sees tracks 2i, 2i+1 (shared with camera i-1) and 2i+2, 2i+3.
        for (int t = 2 * i; t < 2 * i + 4; ++t) {
            tracks[i].push_back(static_cast<std::uint32_t>(t));
        }
    }
    // The last camera, 1999, sees tracks up to 4001, so 4002 tracks are needed.
    installProjections(frame, cameras, tracks, 2 * kCameras + 2);
    MatchGraph graph;
    buildMatchGraph(AlignmentParams{}, *chunk, keys, graph);
    ASSERT_EQ(graph.size(), static_cast<std::size_t>(kCameras - 1));
    for (int i = 0; i + 1 < kCameras; ++i) {
        // Graph entries are ordered by camera key, so this lookup counts on keys that grow in the
        // order the cameras are added.
        const auto it = graph.find({cameras[i]->key, cameras[i + 1]->key});
        ASSERT_NE(it, graph.end()) << i;
        // Cameras i and i + 1 share tracks 2i + 2 and 2i + 3.
        EXPECT_EQ(it->second, 2u);
    }
}

// Builds a block with one point per id: point t refers to local track t, and tracks[t] holds the
// chunk track id. The ids must ascend, as countCommonTracks walks them in order. An empty valid
// list makes the points valid; otherwise it needs one 0 or 1 per id.
std::shared_ptr<CameraBlock> blockWithTracks(const std::vector<std::uint32_t>& ids,
                                             const std::vector<int>& valid, int cameraCount = 1) {
    auto block = std::make_shared<CameraBlock>();
    block->cameras.resize(cameraCount);
    for (std::size_t t = 0; t < ids.size(); ++t) {
        block->tracks.push_back(ids[t]);
        BlockPoint p;
        p.track = static_cast<std::uint32_t>(t);
        p.flags = valid.empty() ? 1 : valid[t];
        block->points.push_back(p);
    }
    return block;
}

// Half open: range(8, 9) holds track 8 alone.
std::vector<std::uint32_t> range(std::uint32_t begin, std::uint32_t end) {
    std::vector<std::uint32_t> r;
    for (std::uint32_t t = begin; t < end; ++t) {
        r.push_back(t);
    }
    return r;
}

// The cases cover an invalid point on each side, a list that runs out early and an empty list. In
// the first, tracks 3, 5 and 7 are in both blocks, but 5 is invalid in a and 7 in b, which leaves
// 1.
TEST(CountCommonTracks, CountsTracksValidInBothBlocks) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> a;
        std::vector<int> aValid;
        std::vector<std::uint32_t> b;
        std::vector<int> bValid;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"invalid on either side", {1, 3, 5, 7}, {1, 1, 0, 1}, {3, 5, 7, 9}, {1, 1, 0, 1}, 1},
        {"disjoint", {1, 2}, {}, {3, 4}, {}, 0},
        {"b ends first", {1, 5, 9}, {}, {1}, {}, 1},
        {"empty", {}, {}, {1}, {}, 0},
        {"overlap", range(0, 100), {}, range(50, 150), {}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            countCommonTracks(*blockWithTracks(c.a, c.aValid), *blockWithTracks(c.b, c.bValid)),
            c.expected);
        // The count must not depend on the argument order, although the function walks a and moves
        // a cursor through b.
        EXPECT_EQ(
            countCommonTracks(*blockWithTracks(c.b, c.bValid), *blockWithTracks(c.a, c.aValid)),
            c.expected);
    }
}

TEST(ComputeBlockMatchCounts, AddsOnlyMissingPairs) {
    const std::vector<std::shared_ptr<CameraBlock>> blocks = {blockWithTracks(range(0, 10), {}),
                                                              blockWithTracks(range(5, 20), {}),
                                                              blockWithTracks(range(8, 9), {})};
    // Blocks 0 and 1 share the five tracks 5 to 9; the made-up 77 shows that an entry already
    // present is not replaced.
    BlockMatchCounts counts = {{{0, 1}, 77}};
    computeBlockMatchCounts(AlignmentParams{}, blocks, counts);
    const BlockMatchCounts expected = {{{0, 1}, 77}, {{0, 2}, 1}, {{1, 2}, 1}};
    EXPECT_EQ(counts, expected);
}

TEST(ComputeBlockMatchCounts, AgreesWithCountCommonTracksForEveryPair) {
    // Blocks over overlapping stretches of 400 tracks with random gaps and invalid points, some
    // sharing nothing with others; the table must hold exactly the non-zero pairwise counts.
    std::mt19937 random(5);
    std::vector<std::shared_ptr<CameraBlock>> blocks;
    for (int k = 0; k < 24; ++k) {
        // A block spans 60 ids from a start in 0 to 399, so the highest possible id is 458. About
        // a third of the ids are left out, and about a fifth of the rest are invalid.
        const std::uint32_t first = static_cast<std::uint32_t>(random() % 400);
        std::vector<std::uint32_t> ids;
        std::vector<int> valid;
        for (std::uint32_t t = first; t < first + 60; ++t) {
            if (random() % 3 != 0) {
                ids.push_back(t);
                valid.push_back(random() % 5 != 0 ? 1 : 0);
            }
        }
        blocks.push_back(blockWithTracks(ids, valid));
    }
    BlockMatchCounts counts;
    computeBlockMatchCounts(AlignmentParams{}, blocks, counts);
    BlockMatchCounts expected;
    for (std::int32_t i = 0; i < 24; ++i) {
        for (std::int32_t j = i + 1; j < 24; ++j) {
            const std::uint64_t common = countCommonTracks(*blocks[i], *blocks[j]);
            if (common != 0) {
                expected[{i, j}] = common;
            }
        }
    }
    // Guards the test itself: with hardly a pair sharing tracks, or with all 276 pairs sharing
    // some, the comparison would prove little.
    EXPECT_GT(expected.size(), 20u);
    EXPECT_LT(expected.size(), 24u * 23 / 2) << "some pairs must share nothing";
    EXPECT_EQ(counts, expected);
}

// The shift sits in the last column, so the matrix is meant for column vectors.
Matrix4x4 translation(double x, double y, double z) {
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return m;
}

TEST(BuildCameraBlocks, MakesStarGroupsWithTransformsIntoTheCentre) {
    // Blocks 0-1 and 1-2 share tracks (1 is the star's centre); block 3 shares none.
    const std::vector<std::shared_ptr<CameraBlock>> blocks = {
        blockWithTracks(range(0, 100), {}), blockWithTracks(range(50, 250), {}),
        blockWithTracks(range(200, 300), {}), blockWithTracks(range(1000, 1010), {})};
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    // The x shift 10 i + k tells which pair a transform came from: (0, 1) gives 1 and (1, 2) gives
    // 12. The 40 robust points are enough to link, and they set the threshold to 30, below the 50
    // tracks that each neighbouring pair shares.
    const BlockPairAligner aligner = [&](std::int32_t i, std::int32_t k, Matrix4x4& m) {
        calls.emplace_back(i, k);
        m = translation(10.0 * i + k, 1, 2);
        return std::uint64_t{40};
    };
    std::vector<MergeGroup> groups = {MergeGroup{}};
    buildCameraBlocks(blocks, groups, aligner);
    // Pair (0, 1) was aligned from block 0's list, (1, 2) from block 1's.
    EXPECT_EQ(calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 1}, {1, 2}}));
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].size(), 3u);
    EXPECT_EQ(groups[0][0].block, 1);
    EXPECT_EQ(groups[0][0].transform, Matrix4x4::identity());
    // Member 2: the cached transform maps block 2 into block 1 as it is.
    // Member 0: the cached transform maps block 1 into block 0, so its inverse is taken.
    std::map<std::int32_t, Matrix4x4> byBlock;
    // Members after the centre are looked up by block, so the test does not fix their order.
    for (const MergeEntry& e : groups[0]) {
        byBlock[e.block] = e.transform;
    }
    EXPECT_EQ(byBlock.at(2), translation(12, 1, 2));
    // The inverse of the shift (1, 1, 2) recorded for the call (0, 1).
    EXPECT_EQ(byBlock.at(0), translation(-1, -1, -2));
    ASSERT_EQ(groups[1].size(), 1u);
    EXPECT_EQ(groups[1][0].block, 3);
    EXPECT_EQ(groups[1][0].transform, Matrix4x4::identity());
}

TEST(BuildCameraBlocks, LinksPairsWithMoreThanNineRobustPoints) {
    struct Case {
        std::uint64_t robust;
        std::size_t groups;
    };
    // Nine is the highest count that does not link, and ten the lowest that does.
    for (const Case& c : {Case{9, 2}, Case{10, 1}, Case{0, 2}}) {
        SCOPED_TRACE(c.robust);
        const std::vector<std::shared_ptr<CameraBlock>> blocks = {
            blockWithTracks(range(0, 100), {}), blockWithTracks(range(50, 150), {})};
        std::vector<MergeGroup> groups;
        buildCameraBlocks(blocks, groups, [&](std::int32_t, std::int32_t, Matrix4x4& m) {
            m = translation(1, 2, 3);
            return c.robust;
        });
        EXPECT_EQ(groups.size(), c.groups);
        std::size_t members = 0;
        for (const MergeGroup& g : groups) {
            members += g.size();
        }
        EXPECT_EQ(members, 2u);
    }
}

TEST(BuildCameraBlocks, SkipsCandidatesBelowTheRobustThreshold) {
    // Block 0 shares 100, 60 and 40 tracks with blocks 1, 2, 3. After 100 robust points the
    // threshold is 50: block 0's list stops before block 3, whose own list then tries the pair.
    const std::vector<std::shared_ptr<CameraBlock>> blocks = {
        blockWithTracks(range(0, 200), {}), blockWithTracks(range(0, 100), {}),
        blockWithTracks(range(100, 160), {}), blockWithTracks(range(160, 200), {})};
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    std::vector<MergeGroup> groups;
    buildCameraBlocks(blocks, groups, [&](std::int32_t i, std::int32_t k, Matrix4x4& m) {
        calls.emplace_back(i, k);
        m = Matrix4x4::identity();
        return std::uint64_t{100};
    });
    // The last call has block 3 first: its own threshold is still 0, so 40 common tracks are
    // enough there. Blocks 1 and 2 add no call, as their sole candidate, block 0, is linked
    // already.
    EXPECT_EQ(calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 1}, {0, 2}, {3, 0}}));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size(), 4u);
    // Block 0 has an edge to each of the three others, which makes it the centre.
    EXPECT_EQ(groups[0][0].block, 0);
}

TEST(BuildCameraBlocks, KeepsBlockWithSingularTransformApartAndHandlesFewBlocks) {
    const std::vector<std::shared_ptr<CameraBlock>> blocks = {blockWithTracks(range(0, 100), {}),
                                                              blockWithTracks(range(50, 250), {}),
                                                              blockWithTracks(range(200, 300), {})};
    std::vector<MergeGroup> groups;
    buildCameraBlocks(blocks, groups, [&](std::int32_t i, std::int32_t, Matrix4x4& m) {
        m = i == 0 ? Matrix4x4{} : Matrix4x4::identity();  // (0, 1) singular
        return std::uint64_t{40};
    });
    // Centre 1; block 0 would need the inverse of a zero matrix: it stands alone instead.
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].size(), 2u);
    EXPECT_EQ(groups[0][0].block, 1);
    EXPECT_EQ(groups[0][1].block, 2);
    ASSERT_EQ(groups[1].size(), 1u);
    EXPECT_EQ(groups[1][0].block, 0);

    const BlockPairAligner never = [](std::int32_t, std::int32_t, Matrix4x4&) -> std::uint64_t {
        ADD_FAILURE() << "no pair to align";
        return 0;
    };
    buildCameraBlocks({blocks[0]}, groups, never);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size(), 1u);
    EXPECT_EQ(groups[0][0].block, 0);
    EXPECT_EQ(groups[0][0].transform, Matrix4x4::identity());
    buildCameraBlocks({}, groups, never);
    EXPECT_TRUE(groups.empty());
}

}  // namespace match_graph_test

}  // namespace orb

namespace orb {
namespace match_graph_test {

TEST(BuildCameraBlocks, AlignsSharedPointsToTheKnownSimilarity) {
    // Block 1 holds the points of block 0 mapped by the inverse of S (scale 2, a quarter turn
    // about z, a shift); block 2 shares no track.
    auto a = std::make_shared<CameraBlock>();
    auto b = std::make_shared<CameraBlock>();
    auto c = blockWithTracks(range(1000, 1040), {});
    a->cameras.resize(2);
    b->cameras.resize(3);
    for (std::uint32_t t = 0; t < 40; ++t) {
        // The three coordinates vary at different rates, so the points spread in space; points on
        // a single line would leave the rotation about that line open.
        const double X[3] = {std::sin(t * 1.3) * 10, std::cos(t * 0.7) * 8, 3.0 + (t % 7)};
        BlockPoint pa;
        pa.track = t;
        pa.flags = 1;
        pa.footprint = 1;
        std::copy(X, X + 3, pa.position);
        a->tracks.push_back(t);
        a->points.push_back(pa);
        // S(Y) = 2 Rz(90) Y + (5, -3, 1), so Y = Rz(-90) (X - t) / 2.
        const double d[3] = {X[0] - 5, X[1] + 3, X[2] - 1};
        // The copy keeps track, flags and footprint; just the position is replaced.
        BlockPoint pb = pa;
        // A turn by -90 degrees about z sends (x, y) to (y, -x), and the halving undoes the scale
        // of 2.
        pb.position[0] = d[1] / 2;
        pb.position[1] = -d[0] / 2;
        pb.position[2] = d[2] / 2;
        b->tracks.push_back(t);
        b->points.push_back(pb);
    }
    AlignmentSettings settings;
    settings.modelThreshold = 0.01;
    settings.confidence = 0.99;
    settings.verbose = 0;
    std::vector<MergeGroup> groups;
    buildCameraBlocks(AlignmentParams{}, {a, b, c}, groups, settings);
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].size(), 2u);
    EXPECT_EQ(groups[0][0].block, 0);
    EXPECT_EQ(groups[0][1].block, 1);
    // Row by row, twice the quarter turn with the shift in the last column. The pair is aligned as
    // (0, 1) and block 0 leads, so the transform is S itself and not its inverse.
    const double expected[16] = {0, -2, 0, 5, 2, 0, 0, -3, 0, 0, 2, 1, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(groups[0][1].transform[i], expected[i], 1e-6) << i;
    }
    ASSERT_EQ(groups[1].size(), 1u);
    EXPECT_EQ(groups[1][0].block, 2);
}

}  // namespace match_graph_test

}  // namespace orb
