// Detection and description on real photos of the opencv-doc sample data (fetched by
// scripts/fetch-testdata): repeatability under the ground-truth homography of the graffiti pair
// and under a known synthetic warp of a leuven photo, and descriptor matching across the warp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "alignment/features/keypoint_detector.h"
#include "alignment/features/testing/feature_test_images.h"

namespace orb {
namespace keypoint_detector_photo_test {

struct Detection {
    Keypoints keypoints;
    Keypoints subset;
};

// Runs one detection without a mask on a fresh detector, so nothing carries over between calls.
Detection detectOn(const typed_image<float>& image, int limit, int type = 1,
                   float blobThreshold = 0.02f, int subsetLimit = 2048) {
    Detection d;
    KeypointDetectorParams params;
    params.subsetLimit = subsetLimit;
    params.keypointLimit = limit;
    params.detectorType = detectorTypeFromNumber(type);
    // The two detectors measure threshold differently (contrast against Harris response), so
    // blobThreshold applies to type 1 alone.
    params.threshold = type == 1 ? blobThreshold : 1e-6f;
    KeypointDetector detector;
    detector.detect(image, typed_image<unsigned char>(), d.keypoints, d.subset, params);
    return d;
}

// Share of the keypoints of `a` that, mapped by h into b's image (and lying inside it with a
// margin), have a keypoint of b within `tolerance` pixels and a scale within a factor 1.5 of the
// mapped scale.
double repeatability(const Keypoints& a, const Keypoints& b, const double h[9], double scaleFactor,
                     double tolerance, size_t& considered) {
    considered = 0;
    size_t repeated = 0;
    const double margin = 20.0;
    for (const Keypoint& p : a.keypoints) {
        double u = 0.0;
        double v = 0.0;
        testing::applyHomography(h, p.x, p.y, u, v);
        // Points that land outside b or within 20 pixels of its border leave the denominator too,
        // so missing overlap does not count as a failed repeat.
        if (u < margin || v < margin || u > b.width - margin || v > b.height - margin) {
            continue;
        }
        ++considered;
        // With p.scale 5 and scaleFactor 0.8 the expected scale is 4, and scales between 2.67 and
        // 6 are accepted.
        const double expectedScale = p.scale * scaleFactor;
        for (const Keypoint& q : b.keypoints) {
            if (std::hypot(q.x - u, q.y - v) < tolerance && q.scale < 1.5 * expectedScale &&
                q.scale > expectedScale / 1.5 && q.polarity == p.polarity) {
                ++repeated;
                // One partner is enough: a point of a counts once even if several keypoints of b
                // fit. The reverse is not enforced, so one keypoint of b may serve several of a.
                break;
            }
        }
    }
    // No considered point gives 0 instead of a division by zero; the tests check considered
    // separately to tell this from poor repeatability.
    return considered == 0 ? 0.0 : static_cast<double>(repeated) / considered;
}

// Share of the keypoints of `a` whose nearest descriptor in `b` (same polarity, brute force,
// passing a 0.8 ratio test) lies where h maps them.
double matchingScore(const Keypoints& a, const Keypoints& b, const double h[9]) {
    const size_t L = a.descriptorLength;
    size_t matched = 0;
    size_t correct = 0;
    for (size_t i = 0; i < a.keypoints.size(); ++i) {
        double best = std::numeric_limits<double>::max();
        // With no candidate of the same polarity, best stays at the maximum and fails the ratio
        // test; with a single candidate, second stays there and the match passes.
        double second = best;
        size_t bestIndex = 0;
        for (size_t j = 0; j < b.keypoints.size(); ++j) {
            if (b.keypoints[j].polarity != a.keypoints[i].polarity) {
                continue;
            }
            double d = 0.0;
            for (size_t k = 0; k < L; ++k) {
                const double e = double(a.descriptors[i * L + k]) - b.descriptors[j * L + k];
                d += e * e;
            }
            if (d < best) {
                second = best;
                best = d;
                bestIndex = j;
            } else if (d < second) {
                // A distance equal to best also lands here, so two equally near descriptors fail
                // the ratio test as ambiguous.
                second = d;
            }
        }
        // The distances are squared, so the ratio 0.8 becomes 0.64: best 6000 against second 10000
        // passes, as 6000 < 6400.
        if (best < 0.64 * second) {
            ++matched;
            double u = 0.0;
            double v = 0.0;
            testing::applyHomography(h, a.keypoints[i].x, a.keypoints[i].y, u, v);
            const Keypoint& q = b.keypoints[bestIndex];
            correct += std::hypot(q.x - u, q.y - v) < 3.0 ? 1 : 0;
        }
    }
    return matched == 0 ? 0.0 : static_cast<double>(correct) / matched;
}

// A failed ASSERT here leaves only this helper; the calling test carries on with its next
// statement.
void checkRecord(const Keypoints& r, size_t limit) {
    ASSERT_EQ(r.descriptorLength, 128u);
    // Must hold before the loop below, which reads 128 bytes per keypoint.
    ASSERT_EQ(r.descriptors.size(), r.keypoints.size() * 128);
    EXPECT_LE(r.keypoints.size(), limit);
    bool seenOne = false;
    for (size_t i = 0; i < r.keypoints.size(); ++i) {
        const Keypoint& k = r.keypoints[i];
        // Stays true from the first keypoint of polarity 1 on, so a later 0 shows that the
        // grouping is broken.
        seenOne = seenOne || k.polarity == 1;
        ASSERT_FALSE(seenOne && k.polarity == 0) << "polarity 0 after polarity 1 at " << i;
        EXPECT_TRUE(k.x >= 0.0f && k.x <= r.width && k.y >= 0.0f && k.y <= r.height);
        unsigned char peak = 0;
        for (size_t j = 0; j < 128; ++j) {
            peak = std::max(peak, r.descriptors[i * 128 + j]);
        }
        // Also fails for an all-zero descriptor, which exportKeypoints leaves unscaled.
        EXPECT_EQ(peak, 255);
    }
}

TEST(KeypointDetectorPhotos, GraffitiPairRepeatsUnderItsHomography) {
    const std::string a = testing::opencvSamplePath("graf1.png");
    const std::string b = testing::opencvSamplePath("graf3.png");
    if (a.empty() || b.empty()) {
        GTEST_SKIP() << "graf1.png/graf3.png of opencv-doc missing; run scripts/fetch-testdata";
    }
    const typed_image<float> imageA = testing::readGreyPhoto(a);
    const typed_image<float> imageB = testing::readGreyPhoto(b);
    ASSERT_FALSE(imageA.empty());
    ASSERT_FALSE(imageB.empty());
    // H1to3p.xml of the same package.
    const double h13[9] = {7.6285898e-01, -2.9922929e-01, 2.2567123e+02,
                           3.3443473e-01, 1.0143901e+00,  -7.6999973e+01,
                           3.4663091e-04, -1.4364524e-05, 1.0};
    const Detection da = detectOn(imageA, 3000);
    const Detection db = detectOn(imageB, 3000);
    checkRecord(da.keypoints, 3000);
    checkRecord(db.keypoints, 3000);
    // Keeps the shares below from resting on a handful of points.
    EXPECT_GT(da.keypoints.keypoints.size(), 1000u);
    size_t considered = 0;
    // The scale factor is 1.0 although this homography changes size from place to place, so a
    // point whose scale changes by more than 1.5 counts as not repeated.
    const double r = repeatability(da.keypoints, db.keypoints, h13, 1.0, 4.0, considered);
    std::printf("graffiti 1->3: %zu keypoints considered, repeatability %.3f\n", considered, r);
    EXPECT_GT(considered, 300u);
    EXPECT_GT(r, 0.25);
    const double score = matchingScore(da.keypoints, db.keypoints, h13);
    std::printf("graffiti 1->3: correct share of ratio-test matches %.3f\n", score);
    EXPECT_GT(score, 0.5);
}

TEST(KeypointDetectorPhotos, LeuvenPhotoRepeatsUnderASyntheticWarp) {
    const std::string a = testing::opencvSamplePath("leuvenA.jpg");
    if (a.empty()) {
        GTEST_SKIP() << "leuvenA.jpg of opencv-doc missing; run scripts/fetch-testdata";
    }
    const typed_image<float> image = testing::readGreyPhoto(a);
    ASSERT_FALSE(image.empty());
    // Rotation by 25 degrees and scale 0.8 about the image centre, plus a mild perspective.
    const double angle = 25.0 * 3.14159265358979 / 180.0;
    const double s = 0.8;
    const double cx = image.width / 2.0;
    const double cy = image.height / 2.0;
    const double c = s * std::cos(angle);
    const double sn = s * std::sin(angle);
    // Row by row. The translation terms make the image centre the fixed point of the rotation and
    // scaling; the last row then divides by slightly more than 1. In a 900 x 600 image the centre
    // (450, 300) is divided by 1 + 0.009 + 0.003 = 1.012.
    const double h[9] = {c,    -sn, cx - c * cx + sn * cy, sn, c, cy - sn * cx - c * cy, 2e-5,
                         1e-5, 1.0};
    // The output keeps the input's size, so h leads from pixels of image to pixels of warped, the
    // direction both measures below expect.
    const typed_image<float> warped = testing::warpHomography(image, h, image.width, image.height);
    // Type 1 is the blob detector, type 2 the corner detector.
    for (int type : {1, 2}) {
        const Detection da = detectOn(image, 4000, type);
        const Detection db = detectOn(warped, 4000, type);
        checkRecord(da.keypoints, 4000);
        checkRecord(db.keypoints, 4000);
        checkRecord(da.subset, 2048);
        size_t considered = 0;
        const double tolerance = type == 1 ? 3.0 : 2.0;
        // Blob scales are expected to shrink with the picture by s = 0.8, while corner keypoints
        // are expected to keep their scale.
        const double r = repeatability(da.keypoints, db.keypoints, h, type == 1 ? s : 1.0 / 1.0,
                                       tolerance, considered);
        std::printf(
            "leuven warp, detector %d: %zu of %zu keypoints considered, repeatability %.3f\n", type,
            considered, da.keypoints.keypoints.size(), r);
        EXPECT_GT(considered, 500u);
        EXPECT_GT(r, type == 1 ? 0.5 : 0.3);
        const double score = matchingScore(da.keypoints, db.keypoints, h);
        std::printf("leuven warp, detector %d: correct share of ratio-test matches %.3f\n", type,
                    score);
        // Only matches that pass the ratio test enter this share, so its bar can be higher than
        // that of repeatability.
        EXPECT_GT(score, 0.8);
    }
}

TEST(KeypointDetectorPhotos, DetectionIsReproducibleAndTheSubsetHoldsLargeScales) {
    const std::string a = testing::opencvSamplePath("leuvenB.jpg");
    if (a.empty()) {
        GTEST_SKIP() << "leuvenB.jpg of opencv-doc missing; run scripts/fetch-testdata";
    }
    const typed_image<float> image = testing::readGreyPhoto(a);
    ASSERT_FALSE(image.empty());
    // A threshold ten times below the default of detectOn yields many points, so that a subset of
    // 500 has to leave most of them out.
    const Detection first = detectOn(image, 3500, 1, 0.002f, 500);
    const Detection second = detectOn(image, 3500, 1, 0.002f, 500);
    ASSERT_EQ(first.keypoints.keypoints.size(), second.keypoints.keypoints.size());
    // Byte-for-byte equality, although the work is spread over threads: their timing must not
    // affect order or values.
    EXPECT_EQ(first.keypoints.descriptors, second.keypoints.descriptors);
    EXPECT_LE(first.keypoints.keypoints.size(), 3500u);
    ASSERT_GT(first.keypoints.keypoints.size(), 1000u) << "the subset must be a real selection";
    checkRecord(first.subset, 500);
    // The per-cell quota rounds down, so a full 500 cannot be demanded.
    ASSERT_GT(first.subset.keypoints.size(), 400u);
    double subsetScale = 0.0;
    for (const Keypoint& k : first.subset.keypoints) {
        subsetScale += k.scale;
    }
    double fullScale = 0.0;
    for (const Keypoint& k : first.keypoints.keypoints) {
        fullScale += k.scale;
    }
    // Compares mean scales. The subset takes the largest scales of each cell, so its mean must be
    // higher than that of the full set, which ranks by response.
    EXPECT_GT(subsetScale / first.subset.keypoints.size(),
              fullScale / first.keypoints.keypoints.size());
    // The smallest limit still yields points (one per chosen grid cell).
    KeypointDetectorParams params;
    // With more than 10 occupied cells the quota is 0 (10 / 256 when all are occupied), which
    // leads selectSpread into its one-candidate-per-cell branch.
    params.keypointLimit = 10;
    params.threshold = 0.02f;
    Keypoints few;
    Keypoints fewSubset;
    KeypointDetector detector;
    detector.detect(image, typed_image<unsigned char>(), few, fewSubset, params);
    EXPECT_GT(few.keypoints.size(), 0u);
    // Holds even if description adds orientations, because the limit is applied again afterwards.
    EXPECT_LE(few.keypoints.size(), 10u);
}

}  // namespace keypoint_detector_photo_test

}  // namespace orb
