// Matching on real photos: the graffiti pair with its ground-truth homography, and the leuven
// pair matched end to end with geometric filtering.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "alignment/features/match_filter.h"
#include "alignment/features/match_photos.h"
#include "alignment/features/pair_matching.h"
#include "alignment/features/photo_keypoints.h"
#include "alignment/features/testing/feature_test_images.h"
#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/testing/log_capture.h"
#include "foundation/text_form.h"
#include "foundation/xml_document.h"

namespace orb {
namespace matching_photo_test {

// Builds the document around photo files: one chunk, one frame, and a camera with its own sensor
// for each successful add. The cameras keep the order of the calls, so their positions serve as
// image numbers in the pairs the tests write by hand.
struct PhotoPair {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<std::shared_ptr<Camera>> cameras;

    // Cameras with the given photos, each on a frame sensor of its size with focal length f.
    bool add(const std::string& path, int width, int height, double f) {
        // An empty path stands for a sample file that was not found; nothing has been added to the
        // chunk at this point.
        if (path.empty()) {
            return false;
        }
        auto sensor = chunk->addSensor();
        sensor->setSize(width, height, 0);
        // Starts from the sensor's initial calibration and replaces the focal length alone, so the
        // other parameters stay as the sensor gives them for this size.
        Calibration calibration = sensor->initialCalibration(0);
        calibration.f = f;
        sensor->setCalibration(calibration, 0);
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        auto camera = frame->cameraByKey(base->key);
        auto photo = Photo::create();
        photo->setPath(path);
        camera->setPhoto(photo, 0);
        cameras.push_back(camera);
        return true;
    }
};

// Each keypoint of the first photo is carried through the known homography and compared with the
// keypoint it was matched to in the second. No geometric filter runs, so this measures the
// descriptor matching by itself.
TEST(MatchingPhotos, GraffitiMatchesFollowTheTrueHomography) {
    const std::string a = testing::opencvSamplePath("graf1.png");
    const std::string b = testing::opencvSamplePath("graf3.png");
    const std::string h = testing::opencvSamplePath("H1to3p.xml");
    if (a.empty() || b.empty() || h.empty()) {
        GTEST_SKIP() << "graf1.png, graf3.png or H1to3p.xml missing: run scripts/fetch-testdata";
    }
    XMLDocument doc("");
    ASSERT_TRUE(doc.load(h));
    std::vector<double> H;
    fromString(doc.root->findChild("H13")->findChild("data")->text, H);
    // The nine values are used row by row, H[0] to H[2] being the first row; the loop below
    // indexes up to H[8] without further checks.
    ASSERT_EQ(H.size(), 9u);

    PhotoPair pair;
    ASSERT_TRUE(pair.add(a, 800, 640, 800));
    ASSERT_TRUE(pair.add(b, 800, 640, 800));
    std::vector<std::shared_ptr<ColorKeypoints>> sets;
    for (const auto& camera : pair.cameras) {
        auto full = std::make_shared<ColorKeypoints>();
        // Detection fills both outputs, but the subset serves pair preselection, which this test
        // does not do, so it is dropped.
        ColorKeypoints subset;
        detectKeypoints(MatchingParams(), camera, 0, *full, subset);
        ASSERT_GT(full->keypoints.size(), 500u);
        sets.push_back(full);
    }
    KeypointMatches matches;
    testing::LogCapture log;
    // The pair {0, 1} makes first an index into sets[0] and second an index into sets[1].
    matchImagePairs(MatchingParams(), sets, {{0, 1}}, matches, 0, ProgressCallback());
    ASSERT_EQ(matches.pairs.size(), 1u);
    // Pixel centres at +0.5 here, at integers in the homography's convention.
    std::size_t good = 0;
    for (const KeypointMatch& m : matches.matches) {
        const Keypoint& p = sets[0]->keypoints[static_cast<std::size_t>(m.first)];
        const Keypoint& q = sets[1]->keypoints[static_cast<std::size_t>(m.second)];
        // A keypoint at 100.5 becomes 100 before the mapping, and the matched point gets the same
        // half-pixel correction when the distance is taken.
        const double x = p.x - 0.5;
        const double y = p.y - 0.5;
        // The homogeneous divisor: it varies over the picture under perspective, so both mapped
        // coordinates must be divided by it.
        const double w = H[6] * x + H[7] * y + H[8];
        const double u = (H[0] * x + H[1] * y + H[2]) / w;
        const double v = (H[3] * x + H[4] * y + H[5]) / w;
        good += std::hypot(u - (q.x - 0.5), v - (q.y - 0.5)) < 3 ? 1 : 0;
    }
    RecordProperty("matches", static_cast<int>(matches.matches.size()));
    RecordProperty("correct", static_cast<int>(good));
    // Two bounds, as either alone could pass on a poor result: of 120 matches, 72 right ones would
    // meet the 60 percent but not the 100, while 100 right ones among 500 would meet the count but
    // not the share.
    EXPECT_GE(good, 100u);
    EXPECT_GE(static_cast<double>(good), 0.6 * static_cast<double>(matches.matches.size()));
}

// Runs the stages one by one to compare the matches before and after filtering, then repeats the
// whole through matchPhotos.
TEST(MatchingPhotos, LeuvenPairFiltersToAConsistentCore) {
    const std::string a = testing::opencvSamplePath("leuvenA.jpg");
    const std::string b = testing::opencvSamplePath("leuvenB.jpg");
    if (a.empty() || b.empty()) {
        GTEST_SKIP() << "leuvenA.jpg or leuvenB.jpg missing: run scripts/fetch-testdata";
    }
    PhotoPair pair;
    // iPhone 6 photos reduced to 751 x 563: about 29 mm equivalent, f near 620 pixels.
    ASSERT_TRUE(pair.add(a, 751, 563, 620));
    ASSERT_TRUE(pair.add(b, 751, 563, 620));
    std::vector<std::shared_ptr<ColorKeypoints>> sets;
    for (const auto& camera : pair.cameras) {
        auto full = std::make_shared<ColorKeypoints>();
        ColorKeypoints subset;
        detectKeypoints(MatchingParams(), camera, 0, *full, subset);
        // In a full run detectAll fills in the key after detection. Here the test calls detection
        // directly and has to do so itself, since filterMatches receives the frame and the sets
        // but no camera list.
        full->cameraKey = camera->base()->key;
        sets.push_back(full);
    }
    KeypointMatches matches;
    testing::LogCapture log;
    matchImagePairs(MatchingParams(), sets, {{0, 1}}, matches, 0, ProgressCallback());
    // Taken now because filterMatches works on the same matches object in place.
    const std::size_t before = matches.matches.size();
    filterMatches(MatchingParams(), pair.frame, sets, matches, ProgressCallback());
    std::size_t kept = 0;
    for (const KeypointMatch& m : matches.matches) {
        // Survivors are counted with isValidMatch rather than by the size of the list, so a match
        // that is merely marked as rejected is not taken for a kept one.
        kept += isValidMatch(m) ? 1 : 0;
    }
    RecordProperty("matches", static_cast<int>(before));
    RecordProperty("kept", static_cast<int>(kept));
    // Most descriptor matches of this easy pair are right; filtering keeps them and drops few.
    EXPECT_GE(kept, 100u);
    EXPECT_GE(static_cast<double>(kept), 0.5 * static_cast<double>(before));

    // End to end into a tie point cloud.
    PointCloud cloud;
    // Detects the keypoints afresh from the cameras, so nothing computed above feeds into this
    // result.
    matchPhotos(MatchingParams(), pair.cameras, cloud, ProgressCallback());
    EXPECT_GE(cloud.trackCount(), 100u);
}

}  // namespace matching_photo_test

}  // namespace orb
