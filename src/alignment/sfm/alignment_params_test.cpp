/*
 * Pins the parameter conversions to exact values, without tolerances, so a change in float width
 * or order of operations can show up as a failure. The chunk tests build small chunks whose
 * sensors have easily averaged sizes, then run a table of cases through one of the two
 * `initAlignmentParams` overloads. Before each table call a marker is put in the settings, which
 * tells a failed call that left them alone from one that wrote to them.
 */
#include "alignment/sfm/alignment_params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"

namespace orb {
namespace alignment_params_test {

TEST(AlignmentParams, MethodsConvertFromTheirStoredNumbers) {
    struct Case {
        std::int32_t number;
        AlignmentMethod method;
    };
    // 0, 3 and -1 match no enumerator, so they exercise the fallback; a plain cast to the enum
    // would fail on them.
    const Case cases[] = {{1, AlignmentMethod::Sequential},
                          {2, AlignmentMethod::Hierarchical},
                          {0, AlignmentMethod::Hierarchical},
                          {3, AlignmentMethod::Hierarchical},
                          {-1, AlignmentMethod::Hierarchical}};
    for (const Case& c : cases) {
        EXPECT_EQ(alignmentMethodFromNumber(c.number), c.method) << c.number;
    }
}

TEST(AlignmentParams, ConvertsToSettingsWithWidenedFloatsAndRadians) {
    AlignmentParams params;
    EXPECT_TRUE(params.adaptiveFitting);
    EXPECT_EQ(params.method, AlignmentMethod::Hierarchical);  // what a stored 0 means
    params.method = AlignmentMethod::Hierarchical;
    // 4.5 and 2.25 are exact in binary, so widening leaves them equal to the double literals
    // expected below. 0.99 is not, which is why the confidence is expected as 0.9900000095367432.
    params.filterThreshold = 4.5f;
    params.modelThreshold = 2.25f;
    params.angleThreshold = 2.0f;
    params.sigma = 3.0f;
    params.matchLevel = 10;
    params.confidence = kAlignmentConfidence;
    params.minImages = 3;
    params.filterSigma = false;
    params.adaptiveFitting = false;
    AlignmentSettings s;
    // The default is already 1, so without this the final check would pass even if the conversion
    // never set the field.
    s.verbose = 0;
    toAlignmentSettings(params, s);
    EXPECT_EQ(s.filterThreshold, 4.5);
    EXPECT_EQ(s.modelThreshold, 2.25);
    EXPECT_EQ(s.angleThreshold, 0.03490658503988659);
    EXPECT_EQ(s.sigma, 3.0);
    EXPECT_EQ(s.confidence, 0.9900000095367432);
    EXPECT_EQ(s.matchLevel, 10);
    EXPECT_EQ(s.minImages, 3);
    EXPECT_FALSE(s.filterSigma);
    EXPECT_FALSE(s.adaptiveFitting);
    EXPECT_EQ(s.verbose, 1);
}

TEST(AlignmentParams, InitFromTaskUsesTheMeanImageSizeOfEnabledCameras) {
    struct Case {
        int cameras;
        int disabled;
        std::int64_t minImages;
        bool ok;
    };
    // The task asks for at least 2 images. Three enabled cameras keep that 2; one enabled camera,
    // alone or beside a disabled one, lowers it to 1. The last row has no enabled camera, so the
    // call fails and its 0 is never compared.
    const Case cases[] = {{3, 0, 2, true}, {1, 0, 1, true}, {2, 1, 1, true}, {1, 1, 0, false}};
    for (const Case& c : cases) {
        auto chunk = Chunk::create();
        chunk->addFrame();
        auto sensor = chunk->addSensor();
        sensor->setSize(1000, 600, 0);  // (w + h) / 2 = 800
        for (int k = 0; k < c.cameras; ++k) {
            auto camera = chunk->addCamera();
            camera->setSensor(sensor);
            if (k < c.disabled) {
                camera->setEnabled(false);
            }
        }
        AlignmentTaskParams task;
        AlignmentSettings s;
        // Neither the default 0 nor the task's 3, so it survives only if the call writes nothing.
        s.sigma = -1;
        ASSERT_EQ(initAlignmentParams(chunk, task, s), c.ok) << c.cameras;
        if (!c.ok) {
            EXPECT_EQ(s.sigma, -1);  // untouched
            continue;
        }
        EXPECT_EQ(s.minImages, c.minImages);
        // Multiplied in float and then widened, as the function does; a product formed in double
        // could differ in the last digits. The values are about 3.2 and 1.6 pixels.
        EXPECT_EQ(s.filterThreshold, double(0.004f * 800.0f));
        EXPECT_EQ(s.modelThreshold, double(800.0f * 0.002f));
        EXPECT_EQ(s.angleThreshold, 0.03490658503988659);
        EXPECT_EQ(s.sigma, 3.0);
        EXPECT_EQ(s.confidence, 0.9900000095367432);
        EXPECT_EQ(s.matchLevel, 10);
        EXPECT_TRUE(s.filterSigma);
        EXPECT_TRUE(s.adaptiveFitting);
        EXPECT_EQ(s.verbose, 1);
    }
    AlignmentSettings s;
    EXPECT_FALSE(initAlignmentParams(nullptr, AlignmentTaskParams{}, s));
}

// A task given its own cameras takes the mean image size over them, disabled or not: two 800 px
// cameras and a disabled 400 px one.
TEST(AlignmentParams, InitFromASelectionUsesTheMeanImageSizeOfTheSelectedCameras) {
    auto chunk = Chunk::create();
    chunk->addFrame();
    auto large = chunk->addSensor();
    large->setSize(1000, 600, 0);  // (w + h) / 2 = 800
    auto small = chunk->addSensor();
    small->setSize(500, 300, 0);  // 400
    std::vector<EntityKey> keys;
    // The order fixes what the rows below refer to: `keys[0]` and `keys[1]` are the 800 px
    // cameras, `keys[2]` the 400 px one.
    for (const auto& sensor : {large, large, small}) {
        auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        keys.push_back(camera->key);
    }
    // Disabled so that a selection filtered by the enabled state would give different means and
    // counts in the rows that name it.
    chunk->cameraByKey(keys[2])->setEnabled(false);
    struct Case {
        const char* name;
        KeySet cameras;
        bool ok;
        float mean;
        std::int64_t minImages;
    };
    const EntityKey none = keys.back() + 100;
    // In the second row the mean is (800 + 400) / 2 = 600 and both cameras count. In the third the
    // unknown key enters neither the sum nor the count, leaving a mean of 400 and min(2, 1) = 1
    // image. The failing rows stop before their zeros are compared.
    const Case cases[] = {
        {"the enabled cameras", {keys[0], keys[1]}, true, 800, 2},
        {"a disabled camera selected", {keys[0], keys[2]}, true, 600, 2},
        {"one camera and a key naming none", {keys[2], none}, true, 400, 1},
        {"only a key naming none", {none}, false, 0, 0},
        {"nothing selected", {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        AlignmentSettings s;
        s.sigma = -1;
        ASSERT_EQ(initAlignmentParams(chunk, AlignmentTaskParams{}, c.cameras, s), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(s.sigma, -1) << c.name;
            continue;
        }
        // `mean` is a float in the table so that this product is formed in float; for 600 it is
        // about 2.4 pixels.
        EXPECT_EQ(s.filterThreshold, double(0.004f * c.mean)) << c.name;
        EXPECT_EQ(s.modelThreshold, double(c.mean * 0.002f)) << c.name;
        EXPECT_EQ(s.minImages, c.minImages) << c.name;
        EXPECT_EQ(s.sigma, 3.0) << c.name;
    }
    AlignmentSettings s;
    // The key is one of a real camera, but the null chunk is refused before any key is looked up.
    EXPECT_FALSE(initAlignmentParams(nullptr, AlignmentTaskParams{}, KeySet{keys[0]}, s));
}

}  // namespace alignment_params_test

}  // namespace orb
