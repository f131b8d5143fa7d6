#include "alignment/features/image_pairs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alignment/features/reference_preselection.h"
#include "camera/calibration.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/matrix.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace image_pairs_test {

using Pairs = std::vector<std::pair<int, int>>;

Pairs asPairs(const std::vector<ImagePair>& list) {
    Pairs out;
    for (const auto& p : list) {
        out.emplace_back(p.first, p.second);
    }
    return out;
}

std::vector<ImagePair> fromPairs(const Pairs& list) {
    std::vector<ImagePair> out;
    for (const auto& [a, b] : list) {
        out.push_back({a, b});
    }
    return out;
}

// A chunk whose cameras have the given photo planes (each list: the planes holding a photo, on a
// sensor with `planes` planes).
struct Rig {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<std::shared_ptr<Camera>> cameras;

    std::shared_ptr<Camera> add(int planes, const std::vector<int>& photos) {
        auto sensor = chunk->addSensor();
        sensor->setPlaneCount(planes);
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        auto camera = frame->cameraByKey(base->key);
        for (int p : photos) {
            camera->setPhoto(Photo::create(), p);
        }
        cameras.push_back(camera);
        return camera;
    }
};

TEST(ImagePairs, AllPairsAreLexicographic) {
    Rig rig;
    for (int i = 0; i < 3; ++i) {
        rig.add(1, {0});
    }
    std::vector<ImagePair> pairs = fromPairs({{7, 8}});
    generateAllPairs({}, rig.cameras, pairs);
    EXPECT_EQ(asPairs(pairs), (Pairs{{0, 1}, {0, 2}, {1, 2}}));
    generateAllPairs({}, {}, pairs);
    EXPECT_TRUE(pairs.empty());
}

TEST(ImagePairs, CameraPairsExpandToSamePlaneImages) {
    // Cameras with 3, 1 and 3 image planes: images 0-2, 3 and 4-6.
    Rig rig;
    rig.add(3, {0, 1, 2});
    rig.add(1, {0});
    rig.add(3, {0, 1, 2});
    std::vector<ImagePair> images;
    expandPairsToPlanes({}, rig.cameras, fromPairs({{0, 2}, {0, 1}}), images);
    EXPECT_EQ(asPairs(images), (Pairs{{0, 4}, {1, 5}, {2, 6}, {0, 3}}));

    std::vector<ImagePair> multi;
    addMultiPlanePairs({}, rig.cameras, multi);
    EXPECT_EQ(asPairs(multi), (Pairs{{0, 1}, {0, 2}, {1, 2}, {4, 5}, {4, 6}, {5, 6}}));
}

TEST(ImagePairs, PlaneWithoutPhotoShiftsLaterImages) {
    Rig rig;
    rig.add(3, {0, 2});     // images 0 (plane 0) and 1 (plane 2)
    rig.add(3, {0, 1, 2});  // images 2, 3, 4
    std::vector<ImagePair> images;
    expandPairsToPlanes({}, rig.cameras, fromPairs({{0, 1}}), images);
    EXPECT_EQ(asPairs(images), (Pairs{{0, 2}, {1, 4}}));
    EXPECT_EQ(imagePlanes(rig.cameras[0].get()), (std::vector<int>{0, 2}));
    EXPECT_TRUE(imagePlanes(nullptr).empty());
}

TEST(ImagePairs, FrustumFilterKeepsCamerasNotYetPlaced) {
    // Camera 0 has no transform; cameras 1 and 2 stand at the origin looking in opposite
    // directions, so their viewing volumes cannot meet.
    Rig rig;
    for (int i = 0; i < 3; ++i) {
        rig.add(1, {0});
    }
    Calibration calibration;
    calibration.type = Calibration::frame;
    calibration.width = 400;
    calibration.height = 300;
    calibration.f = 250;
    for (const auto& camera : rig.cameras) {
        auto s = camera->base()->sensor();
        s->setSize(400, 300, 0);
        s->setCalibration(calibration, 0);
    }
    Matrix4x4 back = Matrix4x4::identity();
    back(0, 0) = -1;  // 180 degrees about y: looking along -z
    back(2, 2) = -1;
    rig.cameras[1]->base()->setTransform(Matrix4x4::identity());
    rig.cameras[2]->base()->setTransform(back);
    std::vector<ImagePair> pairs = fromPairs({{0, 1}, {0, 2}, {1, 2}});
    testing::LogCapture log;
    filterPairsByFrustum({}, rig.cameras, pairs);
    EXPECT_EQ(log.out(), "found 2 frustum intersections\n");
    EXPECT_EQ(asPairs(pairs), (Pairs{{0, 1}, {0, 2}}));
}

TEST(ImagePairs, SelectionCountsOnlyValidMatches) {
    struct Case {
        int valid;
        int rejected;
        bool kept;
    };
    const Case cases[] = {{19, 6, false}, {20, 5, true}, {0, 0, false}};
    for (const auto& c : cases) {
        KeypointMatches matches;
        for (int i = 0; i < c.valid; ++i) {
            matches.matches.push_back({i, i});
        }
        for (int i = 0; i < c.rejected; ++i) {
            matches.matches.push_back({~i, ~i});
        }
        matches.pairs.push_back({5, 2, 0, matches.matches.size()});
        std::vector<ImagePair> selected;
        selectPairsByMatchCount({}, matches, selected, 20);
        EXPECT_EQ(asPairs(selected), c.kept ? (Pairs{{2, 5}}) : Pairs{}) << c.valid;
    }
}

TEST(ImagePairs, SelectionMergesBothOrdersOfAPair) {
    KeypointMatches matches;
    for (int i = 0; i < 40; ++i) {
        matches.matches.push_back({i, i});
    }
    matches.pairs.push_back({5, 2, 0, 20});
    matches.pairs.push_back({2, 5, 20, 20});
    matches.pairs.push_back({1, 0, 0, 40});
    std::vector<ImagePair> selected;
    selectPairsByMatchCount({}, matches, selected, 20);
    EXPECT_EQ(asPairs(selected), (Pairs{{0, 1}, {2, 5}}));
}

// Cameras on the x axis of a local system, each with a sensor; `located` false leaves the
// reference without a location.
Rig lineOfCameras(const std::vector<double>& xs, const std::vector<bool>& located) {
    Rig rig;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        auto camera = rig.add(1, {0});
        CameraReference reference;
        reference.location = {xs[i], 0, 0};
        reference.hasLocation = located[i];
        reference.enabled = (i % 2) == 0;  // the enabled flag plays no part
        camera->base()->setReference(reference);
    }
    return rig;
}

TEST(ReferencePreselection, PairsEachCameraWithItsNearestNeighbours) {
    struct Case {
        std::vector<bool> located;
        int neighbours;
        Pairs expected;
    };
    const std::vector<double> xs = {0, 1, 2, 3, 10};
    const Case cases[] = {
        // Camera 1 ties between 0 and 2: the smaller position wins; camera 4's nearest is 3.
        {{true, true, true, true, true}, 1, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
        {{false, false, false, false, false},
         1,
         {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}},
        // An unlocated camera pairs with everything; the others keep their nearest located one.
        {{true, true, false, true, true},
         1,
         {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}, {2, 4}, {3, 4}}},
        {{true, true, false, true, true}, 0, {{0, 2}, {1, 2}, {2, 3}, {2, 4}}},
    };
    for (const auto& c : cases) {
        Rig rig = lineOfCameras(xs, c.located);
        std::vector<ImagePair> pairs;
        preselectPairsByReference({}, *rig.chunk, rig.cameras, pairs, c.neighbours);
        EXPECT_EQ(asPairs(pairs), c.expected) << c.neighbours;
    }
    Rig empty;
    std::vector<ImagePair> pairs = fromPairs({{0, 1}});
    preselectPairsByReference({}, *empty.chunk, empty.cameras, pairs, 4);
    EXPECT_TRUE(pairs.empty());
}

TEST(ReferencePreselection, GroundAltitudeMovesCamerasToTheirFootprints) {
    // Camera 0 looks straight down from 150 m onto the ground at 50 m and lands below itself at
    // (0, 0, 50); camera 1 at (60, 0, 150) is pitched 45 degrees (about x), so its footprint is
    // (60, 100, 50): 116.6 m from camera 0's and 104.4 m from camera 2, which has no rotation
    // and keeps its own position (90, 0, 50).
    Rig rig;
    const struct {
        double x;
        double pitch;
        bool rotation;
        double z;
    } setups[] = {{0, 0, true, 150}, {60, 45, true, 150}, {90, 0, false, 50}};
    for (const auto& s : setups) {
        auto camera = rig.add(1, {0});
        CameraReference reference;
        reference.location = {s.x, 0, s.z};
        reference.hasLocation = true;
        reference.rotation = {0, s.pitch, 0};
        reference.hasRotation = s.rotation;
        camera->base()->setReference(reference);
    }
    std::vector<ImagePair> pairs;
    preselectPairsByReference({}, *rig.chunk, rig.cameras, pairs, 1);
    // Without the ground plane: 0-1 at 60 m, 1-2 at 104.4 m, 0-2 at 134.5 m.
    EXPECT_EQ(asPairs(pairs), (Pairs{{0, 1}, {1, 2}}));

    rig.chunk->meta()->setValue("ground_altitude", "50");
    preselectPairsByReference({}, *rig.chunk, rig.cameras, pairs, 1);
    EXPECT_EQ(asPairs(pairs), (Pairs{{0, 2}, {1, 2}}));
}

}  // namespace image_pairs_test

}  // namespace orb
