#include "alignment/features/internal/edge_response.h"

#include <gtest/gtest.h>

#include <cmath>

#include "alignment/features/log_detector.h"
#include "alignment/features/testing/feature_test_images.h"

namespace orb {
namespace log_detector_edge_test {

// Hessians with principal curvatures a and b along axes turned by `angle`: the test sees only
// their ratio, whatever the turn and the sign of the blob.
TEST(LoGEdgeTest, DropsCurvatureRatiosFromTheEdgeRatioOn) {
    struct Case {
        double a, b;  // principal curvatures
        double angle;
        int edgeRatio;
        bool edge;
    };
    const Case cases[] = {
        {-30, -1, 0.0, 10, true},    // elongated bright blob: ratio 30
        {-5, -1, 0.0, 10, false},    // ratio 5
        {30, 1, 0.7, 10, true},      // dark and turned
        {5, 1, 0.7, 10, false},      //
        {-10.2, -1, 0.3, 10, true},  // just past the ratio
        {-9.8, -1, 0.3, 10, false},  // just within it
        {-30, -1, 0.0, 40, false},   // a looser edge ratio keeps the long blob
        {-5, -1, 0.0, 4, true},      // a tighter one drops the short one
        {-5, 1, 0.0, 1000, true},    // a saddle is never a blob
        {-5, 0, 0.0, 1000, true},    // nor a ridge flat along its length
    };
    for (const Case& c : cases) {
        const double cs = std::cos(c.angle), sn = std::sin(c.angle);
        const float dxx = static_cast<float>(c.a * cs * cs + c.b * sn * sn);
        const float dyy = static_cast<float>(c.a * sn * sn + c.b * cs * cs);
        const float dxy = static_cast<float>((c.a - c.b) * cs * sn);
        EXPECT_EQ(internal::isEdgeResponse(dxx, dyy, dxy, c.edgeRatio), c.edge)
            << c.a << " / " << c.b << " at edge ratio " << c.edgeRatio;
    }
}

bool foundNear(const KeypointSet& set, double x, double y, double radius) {
    for (size_t i = 0; i < set.count(); ++i) {
        const FeaturePoint& p = set.points()[i];
        if (std::hypot(p.x - x, p.y - y) < radius) {
            return true;
        }
    }
    return false;
}

// The detector applies the test: a blob of sigmas 12 x 2 (a curvature ratio of about 30 at the
// scale where its response peaks) is dropped at edge ratio 10 and found at 100; one of 5.2 x 2
// (about 5) is found at 10 and dropped at 3.
TEST(LoGEdgeTest, DetectorDropsElongatedBlobsAndKeepsShortOnes) {
    struct Case {
        double sigmaX, sigmaY;
        int edgeRatio;
        bool found;
    };
    const Case cases[] = {
        {12.0, 2.0, 10, false},
        {12.0, 2.0, 100, true},
        {5.2, 2.0, 10, true},
        {5.2, 2.0, 3, false},
    };
    for (const Case& c : cases) {
        typed_image<float> image = testing::constantImage(128, 96, 0.3f);
        testing::addElongatedBlob(image, 64.2, 47.6, c.sigmaX, c.sigmaY, 0.5);
        LoG detector(1, 5, 3, c.edgeRatio, 1.6, 0.01f);
        KeypointSet out;
        ASSERT_TRUE(detector.detect(image.data, image.stride, 128, 96, out));
        EXPECT_EQ(foundNear(out, 64.2, 47.6, 3.0), c.found)
            << c.sigmaX << " x " << c.sigmaY << " at edge ratio " << c.edgeRatio;
    }
}

}  // namespace log_detector_edge_test

}  // namespace orb
