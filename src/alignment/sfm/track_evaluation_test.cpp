/*
 * Checks the block extension on a synthetic chunk whose point projections are known, so every
 * expected set is worked out from the scene instead of being read back from the code under test.
 * The first test feeds a hand-written match graph to borderingCameras. The second loads a
 * two-camera block and runs evaluateTracks first without and then with a resection pass. It
 * compares tracks, points and array sizes with the projected truth, and the second run is measured
 * against the valid point count of the first.
 */
#include "alignment/sfm/track_evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "alignment/sfm/block_loading.h"
#include "alignment/sfm/match_graph.h"
#include "alignment/sfm/testing/chunk_scene.h"

namespace orb {
namespace track_evaluation_test {

// A graph entry counts only if it has a non-zero track count, one end outside the block and the
// other end at an aligned block camera. Here {1, 5} gives 5 and {0, 2} gives 0, the latter showing
// that the outside camera may be either half of the pair. Camera 6 stays out although it has 7
// tracks with camera 3 and 9 with camera 5, since neither is an aligned camera of the block.
TEST(BorderingCameras, TakesOutsideCamerasLinkedToAlignedInsideCameras) {
    CameraBlock block;
    for (std::int32_t key : {1, 2, 3}) {
        BlockCamera c;
        c.key = key;
        c.aligned = key != 3;
        block.cameras.push_back(c);
    }
    const MatchGraph graph = {
        {{1, 5}, 4},  // linked to aligned camera 1
        {{3, 6}, 7},  // linked only to camera 3, which is not aligned
        {{2, 7}, 0},  // no common track
        {{5, 6}, 9},  // both outside
        {{0, 2}, 1},  // inside camera second
        {{1, 2}, 8},  // both inside
    };
    EXPECT_EQ(borderingCameras(block, graph), (KeySet{0, 5}));
    EXPECT_TRUE(borderingCameras(block, MatchGraph{}).empty());
}

// The expectations further down count a track as triangulable from two posed cameras, so minImages
// must stay at 2 to agree with them.
AlignmentSettings quietSettings() {
    AlignmentSettings s;
    s.modelThreshold = 2.0;
    s.minImages = 2;
    s.verbose = 0;
    return s;
}

TEST(EvaluateTracks, ExtendsPointsIntoBorderingCamerasAndRestoresCameraArrays) {
    testing::ChunkScene scene(6, 60);
    const std::set<std::size_t> inside = {0, 1};
    KeySet all;
    KeySet blockKeys;
    for (std::size_t k = 0; k < scene.cameras.size(); ++k) {
        all.insert(scene.cameras[k]->key);
        if (inside.count(k) != 0) {
            blockKeys.insert(scene.cameras[k]->key);
        }
    }
    // The graph covers all six cameras while the block gets only two keys; built from blockKeys
    // alone it would hold no pair that leads out of the block.
    MatchGraph graph;
    buildMatchGraph(AlignmentParams{}, *scene.chunk, all, graph);
    // The truth: which cameras see which track, and which outside cameras share a track with
    // the block.
    std::vector<std::set<std::size_t>> seenBy(scene.points.size());
    for (std::size_t t = 0; t < scene.points.size(); ++t) {
        for (std::size_t k = 0; k < scene.cameras.size(); ++k) {
            float x = 0;
            float y = 0;
            if (scene.project(k, scene.points[t], x, y)) {
                seenBy[t].insert(k);
            }
        }
    }
    // A track seen by cameras {1, 4} puts 4 on the border; one seen by {3, 4} adds nobody, because
    // no inside camera sees it.
    std::set<std::size_t> border;
    for (const auto& cams : seenBy) {
        const bool touchesBlock = std::any_of(cams.begin(), cams.end(),
                                              [&](std::size_t k) { return inside.count(k) != 0; });
        for (std::size_t k : cams) {
            if (touchesBlock && inside.count(k) == 0) {
                border.insert(k);
            }
        }
    }
    // With an empty border nothing could be appended, and the comparison of the two runs would
    // prove nothing.
    ASSERT_FALSE(border.empty());

    std::size_t validWithoutResection = 0;
    // The run without resection has to come first: it stores the count that the run with resection
    // must exceed.
    for (const bool resect : {false, true}) {
        SCOPED_TRACE(resect ? "with resection" : "without resection");
        CameraBlock block;
        loadFromChunk(block, scene.chunk, blockKeys);
        loadPoints(block, scene.chunk);
        KeySet expectedBorder;
        for (std::size_t k : border) {
            expectedBorder.insert(scene.cameras[k]->key);
        }
        EXPECT_EQ(borderingCameras(block, graph), expectedBorder);
        const std::size_t images = block.images.size();
        const std::size_t cameras = block.cameras.size();
        const std::size_t sensors = block.sensors.size();
        const std::size_t stations = block.stations.size();
        const std::size_t antennas = block.antennas.size();

        // The resection pass poses the appended cameras at their true centres.
        std::set<std::int32_t> posed;
        // Cameras already aligned are skipped, so the block's own poses stay as loaded. The others
        // are matched to the scene by key, because their index in the block differs from their
        // index in the scene. The returned count matters: a non-zero value is what makes
        // evaluateTracks triangulate again.
        const CameraResectionPass pass = [&](CameraBlock& b) {
            std::uint64_t n = 0;
            for (BlockCamera& c : b.cameras) {
                if (c.aligned) {
                    continue;
                }
                for (std::size_t k = 0; k < scene.cameras.size(); ++k) {
                    if (static_cast<std::int32_t>(scene.cameras[k]->key) == c.key) {
                        BlockStation& s = b.stations[c.station];
                        std::copy(scene.centres[k].begin(), scene.centres[k].end(), s.position);
                        s.hasPosition = true;
                        c.aligned = true;
                        posed.insert(c.key);
                        ++n;
                    }
                }
            }
            return n;
        };
        ASSERT_TRUE(evaluateTracks(block, scene.chunk, graph, quietSettings(),
                                   resect ? pass : CameraResectionPass{}));
        EXPECT_EQ(block.images.size(), images);
        EXPECT_EQ(block.cameras.size(), cameras);
        EXPECT_EQ(block.sensors.size(), sensors);
        EXPECT_EQ(block.stations.size(), stations);
        EXPECT_EQ(block.antennas.size(), antennas);
        // Equality also shows that the pass met no unaligned camera besides the bordering ones.
        if (resect) {
            EXPECT_EQ(posed.size(), border.size());
        }

        // Tracks: those seen twice among block and border cameras; valid points only where two
        // posed cameras see the track, at the true position.
        std::set<std::size_t> expectedTracks;
        std::set<std::size_t> triangulable;
        for (std::size_t t = 0; t < seenBy.size(); ++t) {
            std::size_t inBlock = 0;
            std::size_t inBoth = 0;
            for (std::size_t k : seenBy[t]) {
                // count gives 0 or 1 and the two sets are disjoint, so each camera adds at most
                // one. A track seen by camera 0 and one border camera has inBlock 1 and inBoth 2:
                // it is expected as a track in both runs, but may carry a valid point only with
                // resection. A track seen by two border cameras alone is expected too.
                inBlock += inside.count(k);
                inBoth += inside.count(k) + border.count(k);
            }
            if (inBoth >= 2) {
                expectedTracks.insert(t);
            }
            if ((resect ? inBoth : inBlock) >= 2) {
                triangulable.insert(t);
            }
        }
        // Track numbers are compared directly with indices into scene.points.
        EXPECT_EQ(std::set<std::size_t>(block.tracks.begin(), block.tracks.end()), expectedTracks);
        ASSERT_EQ(block.points.size(), block.tracks.size());
        std::size_t valid = 0;
        for (const BlockPoint& p : block.points) {
            // Bit 0 of flags marks a valid point; the rest are left out of the position check.
            if ((p.flags & 1) == 0) {
                continue;
            }
            ++valid;
            // p.track is an index into block.tracks, and the entry there is the scene's point
            // index.
            const std::size_t t = block.tracks[p.track];
            EXPECT_EQ(triangulable.count(t), 1u) << t;
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(p.position[i], scene.points[t][i], 1e-3) << t;
            }
            EXPECT_GT(p.footprint, 0.0);
        }
        // The filters may drop a few weakly seen points, never most of them.
        EXPECT_GE(valid * 10, triangulable.size() * 9);
        // Posing the bordering cameras extends the points beyond the block's own.
        if (resect) {
            EXPECT_GT(valid, validWithoutResection);
        } else {
            validWithoutResection = valid;
        }
    }
}

}  // namespace track_evaluation_test
}  // namespace orb
