/*
 * Detects keypoints on a synthetic 256 x 256 photo whose spots and colours follow from position,
 * and checks merging, clearing and mapping on small hand-made sets. PhotoScene builds the chunk,
 * frame, sensor, camera and photo that detectKeypoints needs; a test then changes one piece of it
 * (the mask, the sensor type or the photo) and looks at what comes out. keypointsOf writes each
 * keypoint's position into its descriptor bytes, so a descriptor parted from its keypoint shows up
 * in a comparison.
 */
#include "alignment/features/photo_keypoints.h"

#include <gtest/gtest.h>

#include <cmath>

#include "camera/calibration.h"
#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"

namespace orb {
namespace photo_keypoints_test {

constexpr int kSize = 256;

// Bright Gaussian spots on a dark ground; the left half of the photo is red, the right half blue,
// so the colour of a keypoint tells which half it came from.
typed_image<unsigned char> spotPhoto() {
    typed_image<unsigned char> img(kSize, kSize, 3);
    // Channel offsets within a pixel; they must agree with the p[0], p[1], p[2] writes below, or
    // the colour checks would read red as blue.
    img.R = 0;
    img.G = 1;
    img.B = 2;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            double v = 0;
            // Spot centres fall at 24, 72, 120, 168 and 216 on each axis, so there are 25 spots.
            // The column at 120 is only 8 pixels from the colour border at 128.
            for (int sy = 24; sy < kSize; sy += 48) {
                for (int sx = 24; sx < kSize; sx += 48) {
                    const double d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
                    // Sigma is 4 pixels: a spot adds 200 at its centre and about 121 at 4 pixels
                    // from it. Neighbours are 48 pixels (12 sigma) away and add practically
                    // nothing.
                    v += 200 * std::exp(-d2 / (2 * 4.0 * 4.0));
                }
            }
            unsigned char* p = img.data + y * img.stride + x * 3;
            // The clamp keeps the value within a byte before the cast; a spot centre reaches about
            // 220.
            const auto level = static_cast<unsigned char>(std::min(255.0, 20 + v));
            p[0] = x < kSize / 2 ? level : 0;
            p[1] = 0;
            p[2] = x < kSize / 2 ? 0 : level;
        }
    }
    return img;
}

// chunk must stay declared before frame, because members are initialised in that order and frame's
// initialiser calls chunk.
struct PhotoScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Camera> camera;

    PhotoScene() {
        auto sensor = chunk->addSensor();
        // Has to equal the size of spotPhoto(), since detectKeypoints refuses a photo that is not
        // of its sensor's size.
        sensor->setSize(kSize, kSize, 0);
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        // The chunk holds the camera base with the sensor; the photo goes on the frame's camera
        // with the same key.
        camera = frame->cameraByKey(base->key);
        auto photo = Photo::create();
        // EXPECT rather than ASSERT: a fatal assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(photo->setImage(spotPhoto()));
        camera->setPhoto(photo, 0);
    }
};

TEST(PhotoKeypoints, DetectsSpotsWithTheirColours) {
    PhotoScene scene;
    MatchingParams params;
    ColorKeypoints full;
    ColorKeypoints subset;
    detectKeypoints(params, scene.camera, 0, full, subset);
    ASSERT_GE(full.keypoints.size(), 16u);
    EXPECT_EQ(full.width, static_cast<std::size_t>(kSize));
    EXPECT_EQ(full.descriptorLength, 128u);
    EXPECT_EQ(full.descriptors.size(), full.keypoints.size() * 128);
    // Fatal on a mismatch, because the loop below indexes colors with keypoint positions.
    ASSERT_EQ(full.colors.size(), full.keypoints.size());
    EXPECT_LE(subset.keypoints.size(), 2048u);
    EXPECT_EQ(subset.colors.size(), subset.keypoints.size());
    for (const auto& c : subset.colors) {
        EXPECT_EQ(c.r + c.g + c.b, 0);
    }
    int checked = 0;
    for (std::size_t k = 0; k < full.keypoints.size(); ++k) {
        const Keypoint& kp = full.keypoints[k];
        // The 16 pixel margin drops the spots at x = 120, whose surroundings reach across the
        // border, and keeps those at 72 and 168. That leaves four columns of five spots.
        if (kp.polarity != 1 || std::abs(kp.x - kSize / 2.0f) < 16) {
            continue;  // bright spots well inside one half
        }
        const KeypointColor& c = full.colors[k];
        EXPECT_EQ(c.g, 0);
        if (kp.x < kSize / 2.0f) {
            EXPECT_GT(c.r, 0) << kp.x;
            EXPECT_EQ(c.b, 0) << kp.x;
        } else {
            EXPECT_GT(c.b, 0) << kp.x;
            EXPECT_EQ(c.r, 0) << kp.x;
        }
        ++checked;
    }
    // Without a count the loop could skip every keypoint and the test would still pass.
    EXPECT_GT(checked, 8);
}

TEST(PhotoKeypoints, MaskIsAppliedOnlyWhenAsked) {
    PhotoScene scene;
    auto masks = std::make_shared<Masks>();
    scene.frame->setMasks(masks);
    typed_image<unsigned char> maskImage(kSize, kSize, 1);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Zero masks a pixel out, so with the filter on the left half must yield nothing.
            maskImage.data[y * maskImage.stride + x] = x < kSize / 2 ? 0 : 255;
        }
    }
    auto mask = std::make_shared<Mask>();
    mask->setImage(maskImage);
    scene.camera->setMask(mask, 0);
    // The unfiltered pass shows that the left half does hold keypoints; only then does a count of
    // zero in the filtered pass prove that the mask did it. The sets are made anew in each pass
    // because detectKeypoints expects them empty.
    for (bool filter : {false, true}) {
        MatchingParams params;
        params.filterMask = filter;
        ColorKeypoints full;
        ColorKeypoints subset;
        detectKeypoints(params, scene.camera, 0, full, subset);
        int left = 0;
        for (const auto& kp : full.keypoints) {
            left += kp.x < kSize / 2.0f ? 1 : 0;
        }
        if (filter) {
            EXPECT_EQ(left, 0);
        } else {
            EXPECT_GT(left, 4);
        }
    }
}

TEST(PhotoKeypoints, SphericalPhotosAreDetectedInThreeViews) {
    PhotoScene scene;
    auto sensor = scene.camera->base()->sensor();
    // Only the sensor's type changes; the same square photo is now read as equirectangular.
    sensor->setType(Calibration::spherical, 0);
    MatchingParams params;
    // Split as 200 for the band and 100 for each pole, which together give the limit of 400
    // checked below.
    params.keypointLimit = 400;
    ColorKeypoints full;
    ColorKeypoints subset;
    detectKeypoints(params, scene.camera, 0, full, subset);
    EXPECT_EQ(full.width, 0u);
    EXPECT_EQ(full.height, 0u);
    ASSERT_FALSE(full.keypoints.empty());
    // Half the budget goes to the band and a quarter to each pole view.
    EXPECT_LE(full.keypoints.size(), 400u);
    // Joining the three views must leave the polarity groups contiguous, so polarity may not fall
    // from one keypoint to the next.
    for (std::size_t k = 1; k < full.keypoints.size(); ++k) {
        EXPECT_LE(full.keypoints[k - 1].polarity, full.keypoints[k].polarity);
    }
    // Keypoints are found in view pixels; a position outside the photo would mean they were not
    // mapped back correctly.
    for (const auto& kp : full.keypoints) {
        EXPECT_GE(kp.x, 0);
        EXPECT_LE(kp.x, kSize);
        EXPECT_GE(kp.y, 0);
        EXPECT_LE(kp.y, kSize);
    }
}

TEST(PhotoKeypoints, MissingPiecesThrowTheirErrors) {
    PhotoScene scene;
    ColorKeypoints full;
    ColorKeypoints subset;
    EXPECT_THROW(detectKeypoints({}, nullptr, 0, full, subset), null_camera);
    // The scene sets a photo for plane 0 only, so plane 1 has none.
    EXPECT_THROW(detectKeypoints({}, scene.camera, 1, full, subset), null_photo);
    auto unreadable = Photo::create();
    unreadable->setPath("/nonexistent/photo.png");
    scene.camera->setPhoto(unreadable, 0);
    // Caught by hand because EXPECT_THROW does not look at the message. Catching the base class
    // also covers callers that know only std::runtime_error.
    try {
        detectKeypoints({}, scene.camera, 0, full, subset);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Can't load image: /nonexistent/photo.png (No such file or directory)");
    }
}

// Makes a set with one keypoint per (x, polarity) pair, at y = 0, with `length` descriptor bytes
// each holding x: x = 3 and length 2 give the bytes 3, 3. The pairs are stored in the order given,
// so list them grouped by polarity.
Keypoints keypointsOf(const std::vector<std::pair<float, int>>& xAndPolarity,
                      std::size_t length = 2) {
    Keypoints set;
    set.descriptorLength = length;
    for (const auto& [x, polarity] : xAndPolarity) {
        set.keypoints.push_back({x, 0, 1, 1, polarity});
        for (std::size_t i = 0; i < length; ++i) {
            // The low byte of the position: a float above 255 does not convert to a byte.
            set.descriptors.push_back(static_cast<unsigned char>(static_cast<int>(x) & 0xFF));
        }
    }
    return set;
}

TEST(PhotoKeypoints, MergeKeepsPolarityGroupsTogether) {
    Keypoints destination = keypointsOf({{1, 0}, {2, 1}});
    destination.width = 7;
    mergeKeypoints(destination, keypointsOf({{3, 0}, {4, 1}, {5, 1}}));
    std::vector<float> xs;
    for (const auto& kp : destination.keypoints) {
        xs.push_back(kp.x);
    }
    // Group 0 is the destination's 1 followed by the source's 3; group 1 is 2 followed by 4 and 5.
    // Plain appending would give 1, 2, 3, 4, 5.
    EXPECT_EQ(xs, (std::vector<float>{1, 3, 2, 4, 5}));
    // Descriptors have to move with their keypoints, two bytes each, in the same order.
    EXPECT_EQ(destination.descriptors, (std::vector<unsigned char>{1, 1, 3, 3, 2, 2, 4, 4, 5, 5}));
    EXPECT_EQ(destination.width, 7u);

    // Another descriptor length, or nothing to add: unchanged.
    const auto before = destination.keypoints.size();
    mergeKeypoints(destination, keypointsOf({{9, 0}}, 3));
    mergeKeypoints(destination, Keypoints());
    EXPECT_EQ(destination.keypoints.size(), before);

    Keypoints empty;
    // An empty destination has no length to defend, so it takes over the source's 3, whereas the
    // non-empty one above refused it.
    mergeKeypoints(empty, keypointsOf({{9, 0}}, 3));
    EXPECT_EQ(empty.descriptorLength, 3u);
    clearKeypoints(empty);
    EXPECT_TRUE(empty.keypoints.empty());
    EXPECT_TRUE(empty.descriptors.empty());
}

TEST(PhotoKeypoints, MappingThroughARotationLandsOnTheSameRay) {
    // A pole view looking down (+y of the photo) maps its centre onto the photo's nadir.
    Calibration photo;
    photo.type = Calibration::spherical;
    photo.width = 2000;
    photo.height = 1000;
    // Pixels per radian, about 318.3: a full turn covers the width of 2000 and half a turn the
    // height of 1000.
    photo.f = 2000 / (2 * M_PI);
    photo.updateRadiusLimit();
    Calibration view;
    view.type = Calibration::ideal;
    view.width = view.height = 640;
    view.f = photo.f;
    view.updateRadiusLimit();
    // Sends the view axis (0, 0, 1) to (0, 1, 0). The determinant is +1, so it is a rotation and
    // not a mirror image, and the matrix is symmetric, so it reads the same by rows or columns.
    const Matrix3x3 down = {-1, 0, 0, 0, 0, 1, 0, 1, 0};
    Keypoints set = keypointsOf({{320, 0}});
    // keypointsOf leaves y at 0; the centre of the 640 pixel view is (320, 320).
    set.keypoints[0].y = 320;
    mapKeypointsToCamera(set, down, view, photo);
    // Compared as a ray, not as a pixel: at the nadir every x of the photo stands for the same
    // direction, so the mapped x tells nothing.
    const vector3<double> ray = photo.unproject({set.keypoints[0].x, set.keypoints[0].y});
    const double length = std::sqrt(ray.x * ray.x + ray.y * ray.y + ray.z * ray.z);
    EXPECT_NEAR(ray.y / length, 1.0, 1e-6);
}

}  // namespace photo_keypoints_test
}  // namespace orb
