#include "alignment/sfm/alignment_params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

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
        s.sigma = -1;
        ASSERT_EQ(initAlignmentParams(chunk, task, s), c.ok) << c.cameras;
        if (!c.ok) {
            EXPECT_EQ(s.sigma, -1);  // untouched
            continue;
        }
        EXPECT_EQ(s.minImages, c.minImages);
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

}  // namespace alignment_params_test

}  // namespace orb
