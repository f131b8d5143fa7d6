/*
 * Runs matchPhotos on small synthetic photos whose true displacement is known, so no sample files
 * are needed. One generated texture, drawn at different horizontal shifts, plays the part of
 * several views of a scene. The tests check the resulting projections against that shift, the
 * order and ranges of the progress values, and the state of the cloud after a refused call. Log
 * output is captured, either to be examined or to keep it out of the test's output.
 */
#include "alignment/features/match_photos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace match_photos_test {

// Side of the square photos in pixels; the sensors are given the same size, as detection refuses a
// photo that differs from its sensor.
constexpr int kSize = 192;

// A random texture of bright and dark spots of many sizes (fixed seed), shifted right by
// `shift` pixels: rich enough that every spot's neighbourhood is distinct.
typed_image<unsigned char> texture(int shift) {
    // Seeded anew on each call, so the spots are the same for any shift and two textures differ by
    // the displacement alone.
    std::mt19937 rng(17);
    // Centres may lie up to 20 pixels outside the picture, so the borders get texture too.
    std::uniform_real_distribution<double> pos(-20, kSize + 20);
    std::uniform_real_distribution<double> radius(2, 7);
    std::uniform_real_distribution<double> amplitude(-90, 90);
    struct Spot {
        double x, y, r, a;
    };
    std::vector<Spot> spots;
    for (int i = 0; i < 400; ++i) {
        // Braced initialisation evaluates left to right, which fixes which draw becomes x, y,
        // radius and amplitude.
        spots.push_back({pos(rng), pos(rng), radius(rng), amplitude(rng)});
    }
    typed_image<unsigned char> img(kSize, kSize, 1);
    img.I = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            double v = 128;
            for (const auto& s : spots) {
                // A spot with its centre at x = 50 appears at 54 when the shift is 4.
                const double dx = x - s.x - shift;
                const double dy = y - s.y;
                const double d2 = dx * dx + dy * dy;
                // Beyond four radii a spot adds at most 90 * exp(-8), about 0.03 grey levels, so
                // skipping it saves time without a visible edge.
                if (d2 < 16 * s.r * s.r) {
                    v += s.a * std::exp(-d2 / (2 * s.r * s.r));
                }
            }
            // Overlapping spots can push the sum outside 0 to 255, and converting such a double to
            // unsigned char would be undefined, hence the clamp first.
            img.data[y * img.stride + x] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
        }
    }
    return img;
}

// Member order matters: the frame's initialiser uses the chunk, so the chunk has to be declared
// before it.
struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<std::shared_ptr<Camera>> cameras;

    // The camera is created in the chunk and then fetched from the frame by its key, because
    // matchPhotos works on frame cameras. Each call makes a sensor of its own.
    void add(int shift) {
        auto sensor = chunk->addSensor();
        sensor->setSize(kSize, kSize, 0);
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        auto camera = frame->cameraByKey(base->key);
        auto photo = Photo::create();
        EXPECT_TRUE(photo->setImage(texture(shift)));
        camera->setPhoto(photo, 0);
        cameras.push_back(camera);
    }
};

TEST(MatchPhotos, TwoPhotosOfOneSceneShareTracks) {
    Scene scene;
    scene.add(0);
    scene.add(4);
    MatchingParams params;
    // Without the geometric filter the tracks rest on descriptor matches alone, which is why the
    // last check tolerates a quarter of outliers.
    params.filterMatches = false;
    params.ntrees = 0;
    PointCloud cloud;
    testing::LogCapture capture;
    matchPhotos(params, scene.cameras, cloud, ProgressCallback());
    const std::string log = capture.out();
    EXPECT_NE(log.find("photo 1: "), std::string::npos);
    EXPECT_NE(log.find("photo 2: "), std::string::npos);
    EXPECT_NE(log.find("finished matching in "), std::string::npos);
    // Fatal, so that the share computed below is not taken over an empty or tiny set.
    ASSERT_GE(cloud.trackCount(), 8u) << log;
    auto a = cloud.projections(scene.cameras[0]->base()->key, 0);
    auto b = cloud.projections(scene.cameras[1]->base()->key, 0);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->elements.size(), b->elements.size());
    // Sorted by track: the same track's projections lie 4 pixels apart along x.
    int shifted = 0;
    for (std::size_t i = 0; i < a->elements.size(); ++i) {
        ASSERT_EQ(a->elements[i].track_id, b->elements[i].track_id);
        // Projections at 50.2 and 54.1 differ by 3.9, which is 0.1 from the true shift and counts.
        shifted += std::abs(b->elements[i].coord[0] - a->elements[i].coord[0] - 4) < 0.5 ? 1 : 0;
    }
    EXPECT_GE(shifted, static_cast<int>(a->elements.size()) * 3 / 4);
}

// A watcher as the progress contract describes one: its sub-range, and every value of the
// whole run with the status it came under.
class StageRecorder : public ProgressCallback {
  public:
    // Maps a stage's own 0 to 100 onto the whole run: 50 within the range 60 to 100 is recorded as
    // 80.
    void setProgress(double p) const override {
        seen.push_back({status, from + (to - from) * p / 100});
    }
    void setSubrange(double a, double b) const override { from = a, to = b; }
    void setStatus(const char* text) const override { status = text; }
    mutable std::vector<std::pair<std::string, double>> seen;

  private:
    // Mutable because the overridden callbacks are const, yet each has to leave something behind
    // for the next.
    mutable std::string status;
    mutable double from = 0, to = 100;
};

TEST(MatchPhotos, ProgressRunsForwardThroughEveryStage) {
    // Detection, the generic pair selection when asked for, then matching: 0-30, 30-60 and
    // 60-100 with the selection, 0-40 and 40-100 without; never a step back.
    struct Case {
        bool select;
        double matchingFrom;
    };
    for (const Case& c : {Case{true, 60}, Case{false, 40}}) {
        SCOPED_TRACE(c.select ? "with pair selection" : "without pair selection");
        Scene scene;
        scene.add(0);
        scene.add(4);
        scene.add(8);
        MatchingParams params;
        params.genericPreselection = c.select;
        params.ntrees = 0;
        PointCloud cloud;
        testing::LogCapture quiet;
        const StageRecorder recorder;
        matchPhotos(params, scene.cameras, cloud, recorder);
        ASSERT_FALSE(recorder.seen.empty());
        // Stays at -1 if the matching status never appears, which makes the final comparison fail.
        double matchingFirst = -1;
        for (std::size_t i = 0; i < recorder.seen.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(recorder.seen[i].second, recorder.seen[i - 1].second)
                    << recorder.seen[i - 1].first << " -> " << recorder.seen[i].first;
            }
            // matchPhotos sets this status and then reports 0 straight away, so the first value
            // seen under it is the start of the stage.
            if (matchingFirst < 0 && recorder.seen[i].first == "Matching points...") {
                matchingFirst = recorder.seen[i].second;
            }
        }
        EXPECT_DOUBLE_EQ(matchingFirst, c.matchingFrom);
    }
}

TEST(MatchPhotos, TooFewCamerasAreRefused) {
    Scene scene;
    PointCloud cloud;
    auto tracks = std::make_shared<PointCloud::Tracks>();
    // Three placeholder tracks make an emptied cloud distinguishable from an untouched one.
    tracks->elements.resize(3);
    cloud.setTracks(tracks);
    try {
        matchPhotos({}, scene.cameras, cloud, ProgressCallback());
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty camera list");
    }
    EXPECT_EQ(cloud.trackCount(), 3u);  // untouched
    scene.add(0);
    // Created after the first refusal, so the exact comparison of the error text below covers the
    // single-camera call alone.
    testing::LogCapture capture;
    try {
        matchPhotos({}, scene.cameras, cloud, ProgressCallback());
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not enough cameras");
    }
    EXPECT_EQ(capture.err(), "At least two images are required for matching\n");
    EXPECT_EQ(cloud.trackCount(), 0u);  // emptied
}

}  // namespace match_photos_test

}  // namespace orb
