// One photo of a rendered ring that cannot be read (a JPEG cut to 40 % of its bytes, as an
// interrupted copy leaves it): matching leaves it out, and the alignment places every other photo
// and not that one.

#include "alignment/sfm/testing/rendered_scene.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alignment/features/match_photos.h"
#include "alignment/features/testing/photo_files.h"
#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/testing/test_alignment_params.h"
#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

namespace orb {
namespace unreadable_photo_alignment_test {

constexpr std::size_t kCut = 5;  // the photo that cannot be read

// A small ring: 12 views at 320 x 240 (ground grain scaled up for the small photos).
const testing::RenderedScene& smallRing() {
    static const testing::RenderedScene scene = [] {
        testing::RenderedSceneSpec spec;
        spec.photos = 12;
        spec.width = 320;
        spec.height = 240;
        spec.groundGrain = 2;
        spec.roll = 90;
        return testing::renderScene(spec);
    }();
    return scene;
}

TEST(UnreadablePhotoAlignment, TheOtherPhotosAreAlignedAndTheUnreadableOneIsNot) {
    const testing::RenderedScene& scene = smallRing();
    if (scene.unavailable) {
        GTEST_SKIP() << scene.error;
    }
    ASSERT_TRUE(scene.ok()) << scene.error;

    // The cut photo: the rendered view as a JPEG, then truncated.
    ScratchDirectory directory;
    const std::string cutPath = directory / "img_5.jpg";
    const Image pixels =
        readImageFile(scene.views[kCut].path, ImageFormat::None, ChannelLayout(ChannelLayout::kRGB),
                      ImageDataType::None, 0, TagMap());
    ASSERT_FALSE(pixels.empty());
    ASSERT_TRUE(testing::writeCutJpeg(cutPath, pixels));

    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setSize(std::uint64_t(scene.width), std::uint64_t(scene.height), 0);
    Calibration calibration = sensor->initialCalibration(0);
    calibration.type = Calibration::frame;
    calibration.f = 1.08 * scene.focal;  // a rough metadata value
    sensor->setCalibration(calibration, 0);
    std::vector<std::shared_ptr<Camera>> cameras;
    for (std::size_t k = 0; k < scene.views.size(); ++k) {
        cameras.push_back(testing::addPhotoCamera(*chunk, *frame, sensor,
                                                  k == kCut ? cutPath : scene.views[k].path));
    }

    auto cloud = std::make_shared<PointCloud>();
    testing::LogCapture capture;
    MatchingReport report;
    EXPECT_NO_THROW(report = matchPhotos(MatchingParams(), cameras, *cloud, ProgressCallback()));
    const std::string errors = capture.err();
    std::string log = capture.out();
    EXPECT_NE(errors.find("photo 6: Can't load image: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("img_5.jpg (its pixels cannot be decoded: the file is damaged or "
                          "truncated); left out"),
              std::string::npos)
        << errors;
    EXPECT_EQ(report.images, scene.views.size());
    ASSERT_EQ(report.unreadable.size(), 1u);
    EXPECT_EQ(report.unreadable[0].cameraKey, cameras[kCut]->base()->key);
    frame->setPointCloud(cloud);

    capture.clear();
    const bool aligned = alignCameras(testing::testAlignmentParams(AlignmentMethod::Sequential),
                                      chunk, chunk->cameraKeys(), ProgressCallback());
    log = capture.out();
    ASSERT_TRUE(aligned) << log;
    EXPECT_NE(
        log.find("1 cameras without tie points: " + std::to_string(cameras[kCut]->base()->key)),
        std::string::npos)
        << log;
    for (std::size_t k = 0; k < cameras.size(); ++k) {
        EXPECT_EQ(cameras[k]->base()->hasTransform(0), k != kCut) << scene.views[k].label;
    }
}

}  // namespace unreadable_photo_alignment_test

}  // namespace orb
