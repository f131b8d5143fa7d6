#include "network/jobs/job_align_cameras.h"

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orb {
namespace job_align_cameras_test {

// Three cameras of one 400 x 300 sensor: a mean image size of 350 pixels.
std::shared_ptr<Chunk> threeCameras() {
    auto chunk = Chunk::create();
    chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setSize(400, 300, 0);
    for (int i = 0; i < 3; ++i) {
        chunk->addCamera()->setSensor(sensor);
    }
    return chunk;
}

// Every field a block algorithm reads, in one comparable list.
std::vector<double> fieldsOf(const AlignmentSettings& s) {
    return {s.filterThreshold,
            s.modelThreshold,
            s.angleThreshold,
            s.sigma,
            s.confidence,
            static_cast<double>(s.matchLevel),
            s.filterSigma ? 1.0 : 0.0,
            s.adaptiveFitting ? 1.0 : 0.0,
            static_cast<double>(s.minImages),
            static_cast<double>(s.verbose)};
}

// Every step of the distributed alignment aligns with the task's own values: each case gives
// the task one value other than its default, by its key as a batch sends it (sigma has no key),
// and finds that value, and only it, changed in the settings the steps use.
TEST(AlignmentJobSettings, EveryValueOfTheTaskReachesTheSettings) {
    const std::shared_ptr<Chunk> chunk = threeCameras();
    const KeySet cameras = chunk->enabledCameraKeys();
    ASSERT_EQ(cameras.size(), 3u);
    const float mean = 350.0f;
    AlignmentSettings defaults;
    defaults.filterThreshold = 0.004f * mean;
    defaults.modelThreshold = mean * 0.002f;
    defaults.angleThreshold = 2.0 * kSfmPi / 180.0;
    defaults.sigma = 3.0;
    defaults.confidence = kAlignmentConfidence;
    defaults.matchLevel = 10;
    defaults.minImages = 2;
    defaults.filterSigma = true;
    defaults.adaptiveFitting = true;
    defaults.verbose = 1;

    struct Case {
        const char* what;
        ParamMap params;
        std::function<void(TaskAlignCameras&)> unkeyed;  // a value without a key
        std::function<void(AlignmentSettings&)> expect;  // the change from the defaults
    };
    const std::vector<Case> cases = {
        {"the defaults", {}, nullptr, [](AlignmentSettings&) {}},
        {"match level",
         {{"match_level", Variant(37)}},
         nullptr,
         [](AlignmentSettings& s) { s.matchLevel = 37; }},
        {"filter threshold",
         {{"filter_threshold", Variant(0.01)}},
         nullptr,
         [&](AlignmentSettings& s) { s.filterThreshold = 0.01f * mean; }},
        {"model threshold",
         {{"model_threshold", Variant(0.005)}},
         nullptr,
         [&](AlignmentSettings& s) { s.modelThreshold = mean * 0.005f; }},
        {"angle threshold",
         {{"angle_threshold", Variant(10.0)}},
         nullptr,
         [](AlignmentSettings& s) { s.angleThreshold = 10.0 * kSfmPi / 180.0; }},
        {"sigma",
         {},
         [](TaskAlignCameras& t) { t.sigmaFactor = 2.5f; },
         [](AlignmentSettings& s) { s.sigma = 2.5; }},
        // At most the cameras there are: just inside and just beyond their number.
        {"minimum images, the camera count",
         {{"min_image", Variant(3)}},
         nullptr,
         [](AlignmentSettings& s) { s.minImages = 3; }},
        {"minimum images beyond the cameras",
         {{"min_image", Variant(4)}},
         nullptr,
         [](AlignmentSettings& s) { s.minImages = 3; }},
        {"sigma filter",
         {{"filter_sigma", Variant(0)}},
         nullptr,
         [](AlignmentSettings& s) { s.filterSigma = false; }},
        {"adaptive fitting",
         {{"adaptive_fitting", Variant(0)}},
         nullptr,
         [](AlignmentSettings& s) { s.adaptiveFitting = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TaskAlignCameras task;
        task.loadParams(c.params);
        if (c.unkeyed) {
            c.unkeyed(task);
        }
        AlignmentSettings expected = defaults;
        c.expect(expected);
        EXPECT_EQ(fieldsOf(alignmentJobSettings(task, chunk, cameras)), fieldsOf(expected));
    }
}

TEST(AlignmentJobSettings, NoCameraToAlignIsRefused) {
    const std::shared_ptr<Chunk> chunk = threeCameras();
    try {
        (void)alignmentJobSettings(TaskAlignCameras(), chunk, KeySet{99});
        ADD_FAILURE() << "settings without a camera";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't align cameras: no camera to align");
    }
}

}  // namespace job_align_cameras_test
}  // namespace orb
