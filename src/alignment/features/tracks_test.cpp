/*
 * Checks track building, storing and selection on small hand-made inputs. Helpers turn nested
 * lists of numbers into match records and keypoint sets, and turn observations into plain pairs
 * that can be compared. The tests capture the log, partly to check the printed counts, and compare
 * only its beginning or a fragment where the line goes on to give a running time.
 */
#include "alignment/features/tracks.h"

#include <gtest/gtest.h>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace tracks_test {

// Each entry is a pair of image numbers followed by its keypoint pairs. The record is added before
// its matches, so the current size of the match list is the record's offset.
std::shared_ptr<KeypointMatches> matchesOf(
    const std::vector<std::pair<std::pair<int, int>, std::vector<std::pair<int, int>>>>& pairs) {
    auto m = std::make_shared<KeypointMatches>();
    for (const auto& [images, list] : pairs) {
        m->pairs.push_back({images.first, images.second, m->matches.size(), list.size()});
        for (const auto& [a, b] : list) {
            m->matches.push_back({a, b});
        }
    }
    return m;
}

// Gives (track, keypoint) pairs for each image, which the test macros can compare with a literal.
std::vector<std::vector<std::pair<int, int>>> observed(
    const std::vector<std::vector<TrackObservation>>& obs) {
    std::vector<std::vector<std::pair<int, int>>> out;
    for (const auto& list : obs) {
        out.emplace_back();
        for (const auto& o : list) {
            out.back().emplace_back(o.track, o.keypoint);
        }
    }
    return out;
}

TEST(Tracks, ChainsJoinWhateverOrderThePairsComeIn) {
    // Image pairs (1, 2) then (0, 1): keypoint 0 of image 1 links 0:3 and 2:5 into one track;
    // 1:1-2:2 stays its own track, and the rejected match 0:4-1:2 joins nothing.
    auto m = matchesOf({{{1, 2}, {{0, 5}, {1, 2}}}, {{0, 1}, {{3, 0}, {~4, ~2}}}});
    std::vector<std::vector<TrackObservation>> obs;
    testing::LogCapture capture;
    // The null entry checks that missing match objects are skipped. Keypoint 0:3 simply takes the
    // id that 1:0 got from the first pair, so this case needs no union.
    EXPECT_EQ(buildTracks({}, {m, nullptr}, obs), 2u);
    const std::string log = capture.out();
    EXPECT_EQ(log.rfind("setting point indices... 2 done in ", 0), 0u);
    // Image 2 lists track 1 before track 0 because its order follows the keypoints, 2 before 5.
    EXPECT_EQ(observed(obs), (std::vector<std::vector<std::pair<int, int>>>{
                                 {{0, 3}}, {{0, 0}, {1, 1}}, {{1, 2}, {0, 5}}}));
}

TEST(Tracks, TwoChainsMeetInTheSmallerTrack) {
    // 0:0-1:0 (id 0), 0:1-1:1 (id 1), then 1:1-2:0 and 1:0-2:0 join both through image 2.
    auto m = matchesOf({{{0, 1}, {{0, 0}, {1, 1}}}, {{1, 2}, {{1, 0}, {0, 0}}}});
    std::vector<std::vector<TrackObservation>> obs;
    testing::LogCapture capture;
    // Keypoint 2:0 first takes id 1 from 1:1. The last match then brings ids 0 and 1 together, and
    // the smaller root 0 remains as the only track.
    EXPECT_EQ(buildTracks({}, {m}, obs), 1u);
    for (const auto& list : obs) {
        for (const auto& o : list) {
            EXPECT_EQ(o.track, 0);
        }
    }
}

TEST(Tracks, BadRecordsAreRefusedBeforeAnythingIsBuilt) {
    auto m = matchesOf({{{0, 1}, {{0, 0}}}});
    m->pairs[0].count = 5;  // runs past the matches
    // A marker entry: if the lists were replaced before the check, there would be two of them, one
    // for each image.
    std::vector<std::vector<TrackObservation>> obs = {{{7, 7}}};
    testing::LogCapture capture;
    EXPECT_THROW(buildTracks({}, {m}, obs), std::out_of_range);
    EXPECT_EQ(obs.size(), 1u);
}

// The third number of each point is its scale, which comes back as the size of the stored
// projection.
std::shared_ptr<ColorKeypoints> imageWith(int cameraKey,
                                          const std::vector<std::array<float, 3>>& xys,
                                          const std::vector<KeypointColor>& colors) {
    auto set = std::make_shared<ColorKeypoints>();
    set->cameraKey = cameraKey;
    for (const auto& p : xys) {
        set->keypoints.push_back({p[0], p[1], p[2], 1, 0});
    }
    set->colors = colors;
    return set;
}

TEST(Tracks, StoredTracksCarryMeanColoursAndProjections) {
    auto cloud = std::make_shared<PointCloud>();
    auto images = std::vector<std::shared_ptr<ColorKeypoints>>{
        imageWith(10, {{1, 2, 3}, {4, 5, 6}}, {{10, 0, 255}, {1, 1, 1}}),
        imageWith(11, {{7, 8, 9}}, {{13, 4, 0}})};
    // The second keypoint of camera 10 is in no match, so neither its projection nor its colour
    // may appear in the result.
    auto m = matchesOf({{{0, 1}, {{0, 0}}}});
    testing::LogCapture capture;
    // The frame may be null here, since storeTracks does not use it.
    storeTracks({}, nullptr, images, {m}, *cloud);
    const std::string log = capture.out();
    EXPECT_NE(log.find("generated 1 tie points, 2 average projections"), std::string::npos);
    auto tracks = cloud->tracks();
    ASSERT_EQ(tracks->elements.size(), 1u);
    EXPECT_EQ(tracks->elements[0].color[0], 11);  // (10 + 13) / 2, truncated
    EXPECT_EQ(tracks->elements[0].color[1], 2);
    EXPECT_EQ(tracks->elements[0].color[2], 127);
    auto p = cloud->projections(11, 0);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->elements.size(), 1u);
    EXPECT_EQ(p->elements[0].coord[0], 7);
    EXPECT_EQ(p->elements[0].size, 9);
}

TEST(Tracks, SelectionSpreadsTheBudgetOverTheGrid) {
    // One 160 x 160 camera with 16 x 16 cells of 10 pixels; every cell holds 20 tracks of
    // increasing size (decreasing weight). A limit of 512 gives 2 tracks per cell, the two of
    // smallest size.
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setSize(160, 160, 0);
    auto base = chunk->addCamera();
    base->setSensor(sensor);
    auto cloud = std::make_shared<PointCloud>();
    auto projections = std::make_shared<PointCloud::Projections>();
    std::uint32_t track = 0;
    for (int cell = 0; cell < 256; ++cell) {
        for (int k = 0; k < 20; ++k) {
            PointCloud::Projection p;
            // Puts the tracks at the centre of their cell: cell 17 lies at (15, 15), which the
            // grid maps to 16 * 15 / 160 = 1.5, so column 1 and row 1.
            p.coord[0] = static_cast<float>((cell % 16) * 10 + 5);
            p.coord[1] = static_cast<float>((cell / 16) * 10 + 5);
            p.size = static_cast<float>(k + 1);
            p.track_id = track++;
            projections->elements.push_back(p);
        }
    }
    // One projection outside the image (x = w) is ignored by the grid.
    PointCloud::Projection outside;
    // The grid coordinate is 16 * 160 / 160 = 16, just past the last column. The track still
    // counts in the total of 256 * 20 + 1 = 5121.
    outside.coord[0] = 160;
    outside.track_id = track++;
    projections->elements.push_back(outside);
    cloud->setProjections(base->key, projections, 0);
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(track);
    cloud->setTracks(tracks);

    testing::LogCapture capture;
    // Filling all 256 cells to 20 would need 5120 tracks, so the level becomes 512 / 256 = 2.
    // Sizes 1 and 2 weigh 1 and 0.5, more than the other 18 in the cell.
    auto selected = selectTracks({}, *frame, *cloud, 512);
    const std::string log = capture.out();
    ASSERT_TRUE(selected);
    EXPECT_EQ(log.rfind("selected 512 tracks out of 5121 in ", 0), 0u);
    auto kept = selected->projections(base->key, 0);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->elements.size(), 512u);
    for (const auto& p : kept->elements) {
        EXPECT_LE(p.size, 2.0f);
    }
    // A cloud without tracks gives null rather than an empty cloud.
    EXPECT_EQ(selectTracks({}, *frame, PointCloud(), 10), nullptr);

    // A limit below the 256 occupied cells still selects: the heaviest track of 100 cells.
    auto few = selectTracks({}, *frame, *cloud, 100);
    ASSERT_TRUE(few);
    auto fewKept = few->projections(base->key, 0);
    ASSERT_TRUE(fewKept);
    // The level is 100 / 256 = 0, so the best track of each cell competes. They all weigh 1, and
    // the 100 smallest ids win.
    EXPECT_EQ(fewKept->elements.size(), 100u);
    for (const auto& p : fewKept->elements) {
        EXPECT_EQ(p.size, 1.0f);  // each cell's smallest feature weighs most
    }
}

TEST(Tracks, NoTracksPrintsNoDivisionByZero) {
    auto cloud = std::make_shared<PointCloud>();
    testing::LogCapture capture;
    // With no matches there are no images and no tracks, and storing must still run through to its
    // log line and cleanup.
    storeTracks({}, nullptr, {}, {}, *cloud);
    const std::string log = capture.out();
    EXPECT_NE(log.find("generated 0 tie points, 0 average projections"), std::string::npos) << log;
    EXPECT_EQ(cloud->trackCount(), 0u);
}

}  // namespace tracks_test

}  // namespace orb
