#include "tasks/marker_noncoded.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <numbers>
#include <random>

#include "image/processing/kernels.h"
#include "image/processing/separable_filter.h"
#include "tasks/marker_coded.h"
#include "tasks/testing/marker_opencv_oracle.h"
#include "tasks/testing/marker_scenes.h"

namespace orb {
namespace marker_noncoded_test {

using marker_scenes::PhotoStyle;
using marker_scenes::PlaneTarget;
using marker_scenes::TargetKind;

constexpr double kDegree = std::numbers::pi / 180;

// Targets of one kind in a grid across a photo, at sub-pixel positions chosen in the photo.
std::vector<PlaneTarget> grid(TargetKind kind, const PhotoStyle& style, double radius,
                              double step) {
    std::vector<PlaneTarget> targets;
    int k = 0;
    for (double y = step / 2; y + step / 2 <= style.height; y += step) {
        for (double x = step / 2; x + step / 2 <= style.width; x += step) {
            PlaneTarget t;
            t.kind = kind;
            t.radius = radius;
            // Every fourth cross has its edges along the pixel rows and columns.
            t.angle = k % 4 == 0 ? 0 : 0.37 * k;
            t.centre =
                marker_scenes::planePosition(style, {x + 0.13 * (k % 7), y + 0.29 * (k % 3)});
            targets.push_back(t);
            ++k;
        }
    }
    return targets;
}

struct Score {
    int found = 0, missed = 0, spurious = 0;
    double worstError = 0;
};

// Each truth is matched to the nearest detection within 2 pixels; detections near no truth are
// spurious.
Score score(const std::vector<TargetDetection>& found, const std::vector<vector2<double>>& truth) {
    Score s;
    for (const vector2<double>& t : truth) {
        double nearest = 1e9;
        for (const TargetDetection& d : found) {
            nearest = std::min(nearest, std::hypot(d.x - t.x, d.y - t.y));
        }
        if (nearest < 2) {
            ++s.found;
            s.worstError = std::max(s.worstError, nearest);
        } else {
            ++s.missed;
        }
    }
    for (const TargetDetection& d : found) {
        double nearest = 1e9;
        for (const vector2<double>& t : truth) {
            nearest = std::min(nearest, std::hypot(d.x - t.x, d.y - t.y));
        }
        s.spurious += nearest < 2 ? 0 : 1;
    }
    return s;
}

std::vector<vector2<double>> truthOf(const std::vector<PlaneTarget>& targets,
                                     const PhotoStyle& style) {
    std::vector<vector2<double>> truth;
    for (const PlaneTarget& t : targets) {
        truth.push_back(marker_scenes::photoPosition(style, t.centre));
    }
    return truth;
}

TEST(FitLine, FitsLinesOfEveryDirectionAndRefusesDegenerateInput) {
    struct Case {
        double angle;  // of the line
    };
    // Lines along a pixel row or column have a zero cross-scatter: the normal must still come out.
    for (double angle : {0.0, 90 * kDegree, 30 * kDegree, 135 * kDegree}) {
        std::vector<vector2<double>> points;
        std::vector<double> weights;
        for (int i = -5; i <= 5; ++i) {
            for (int side : {-1, 1}) {
                // Points along the line, with an even spread across it.
                points.push_back({3 + i * std::cos(angle) - 0.4 * side * std::sin(angle),
                                  7 + i * std::sin(angle) + 0.4 * side * std::cos(angle)});
                weights.push_back(1 + 0.1 * (i + 5));
            }
        }
        double nx, ny, c;
        ASSERT_TRUE(fitLine(points, weights, nx, ny, c)) << angle;
        EXPECT_NEAR(std::hypot(nx, ny), 1.0, 1e-12);
        EXPECT_NEAR(std::fabs(nx * std::cos(angle) + ny * std::sin(angle)), 0.0, 1e-9) << angle;
        EXPECT_NEAR(nx * 3 + ny * 7 + c, 0.0, 1e-9) << angle;
    }
    double nx, ny, c;
    EXPECT_FALSE(fitLine({{1, 2}}, {1}, nx, ny, c));
    EXPECT_FALSE(fitLine({{1, 2}, {3, 4}}, {0, 0}, nx, ny, c));
    EXPECT_FALSE(fitLine({{1, 2}, {1, 2}}, {1, 1}, nx, ny, c));
    // A square of points spreads equally every way: no direction.
    EXPECT_FALSE(fitLine({{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {1, 1, 1, 1}, nx, ny, c));
}

TEST(CrossTargets, AreFoundAtSubPixelCentresInNoisyBlurredTiltedPhotos) {
    struct Case {
        double blur, noise, tilt, roll;
    };
    const Case kCases[] = {{0.0, 0, 0, 0}, {0.8, 4, 0.0002, 0.1}, {1.2, 6, -0.0003, -0.3}};
    for (const Case& c : kCases) {
        PhotoStyle style;
        style.width = 640;
        style.height = 480;
        style.blurSigma = c.blur;
        style.noiseSigma = c.noise;
        marker_scenes::tiltedHomography(style, c.roll, 1.0, c.tilt, c.tilt / 3, style.homography);
        const std::vector<PlaneTarget> targets = grid(TargetKind::cross, style, 16, 80);
        const typed_image<unsigned char> photo = marker_scenes::drawTargets(targets, style);
        const Score s = score(detectCrossTargets(photo), truthOf(targets, style));
        EXPECT_EQ(s.missed, 0) << "blur " << c.blur;
        EXPECT_EQ(s.spurious, 0) << "blur " << c.blur;
        EXPECT_LT(s.worstError, 0.2) << "blur " << c.blur;
    }
}

TEST(CrossTargets, AreTheSameOnAnyNumberOfThreads) {
    PhotoStyle style;
    style.width = 480;
    style.height = 320;
    style.noiseSigma = 5;
    style.blurSigma = 0.8;
    const typed_image<unsigned char> photo =
        marker_scenes::drawTargets(grid(TargetKind::cross, style, 16, 80), style);
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const std::vector<TargetDetection> one = detectCrossTargets(photo);
    omp_set_num_threads(4);
    const std::vector<TargetDetection> four = detectCrossTargets(photo);
    omp_set_num_threads(threads);
    ASSERT_EQ(one.size(), four.size());
    ASSERT_FALSE(one.empty());
    for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].x, four[i].x);
        EXPECT_EQ(one[i].y, four[i].y);
    }
}

TEST(CrossTargets, CentresAreAsCloseAsOpenCvCornerSubPix) {
    if (!marker_opencv_oracle::available()) {
        GTEST_SKIP() << "OpenCV (imgproc) not installed";
    }
    PhotoStyle style;
    style.width = 640;
    style.height = 480;
    style.blurSigma = 1.0;
    style.noiseSigma = 4;
    marker_scenes::tiltedHomography(style, 0.2, 1.0, 0.0002, 0.0001, style.homography);
    const std::vector<PlaneTarget> targets = grid(TargetKind::cross, style, 16, 80);
    const typed_image<unsigned char> photo = marker_scenes::drawTargets(targets, style);
    const std::vector<vector2<double>> truth = truthOf(targets, style);
    // OpenCV refines from the truth rounded to the pixel; ours finds them unaided.
    std::vector<vector2<double>> starts;
    for (const vector2<double>& t : truth) {
        starts.push_back({std::floor(t.x) + 0.5, std::floor(t.y) + 0.5});
    }
    const std::vector<vector2<double>> refined =
        marker_opencv_oracle::refineCorners(photo, starts, 5);
    double theirs = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        theirs = std::max(theirs, std::hypot(refined[i].x - truth[i].x, refined[i].y - truth[i].y));
    }
    const Score ours = score(detectCrossTargets(photo), truth);
    EXPECT_EQ(ours.missed, 0);
    EXPECT_LT(ours.worstError, std::max(0.2, 1.5 * theirs)) << "cornerSubPix worst " << theirs;
}

TEST(CrossTargets, EdgesMustMeetWithinTwentyDegreesOfARightAngle) {
    struct Case {
        double edgeAngle;
        bool found;
    };
    const Case kCases[] = {
        {90 * kDegree, true}, {75 * kDegree, true}, {65 * kDegree, false}, {113 * kDegree, false}};
    for (const Case& c : kCases) {
        PhotoStyle style;
        style.width = 80;
        style.height = 80;
        PlaneTarget t;
        t.kind = TargetKind::cross;
        t.radius = 16;
        t.angle = 0.3;
        t.edgeAngle = c.edgeAngle;
        t.centre = {40.3, 39.8};
        const std::vector<TargetDetection> found =
            detectCrossTargets(marker_scenes::drawTargets({t}, style));
        EXPECT_EQ(found.size(), c.found ? 1u : 0u) << c.edgeAngle / kDegree << " degrees";
    }
}

TEST(CrossTargets, PhotosOf22PixelsOrFewerHaveNone) {
    for (size_t size : {22u, 23u, 40u}) {
        PhotoStyle style;
        style.width = size;
        style.height = size;
        PlaneTarget t;
        t.kind = TargetKind::cross;
        t.radius = 30;
        t.angle = 0.2;
        t.centre = {size / 2.0, size / 2.0};
        const std::vector<TargetDetection> found =
            detectCrossTargets(marker_scenes::drawTargets({t}, style));
        EXPECT_EQ(found.size(), size > 22 ? 1u : 0u) << size;
    }
    typed_image<unsigned char> uniform(100, 100, 1);
    std::fill(uniform.data, uniform.data + 100 * 100, 90);
    EXPECT_TRUE(detectCrossTargets(uniform).empty());
}

TEST(CrossTargets, DiscsAndCodedRingsAreNotCrosses) {
    PhotoStyle style;
    style.width = 320;
    style.height = 240;
    style.noiseSigma = 3;
    std::vector<PlaneTarget> targets = grid(TargetKind::circle, style, 10, 80);
    const std::vector<TargetDetection> found =
        detectCrossTargets(marker_scenes::drawTargets(targets, style));
    EXPECT_TRUE(found.empty()) << found.size();
}

TEST(CircleTargets, AreFoundWithTheirRadiusInNoisyBlurredTiltedPhotos) {
    struct Case {
        double radius, blur, noise, tilt, maxError;
    };
    // The centroid of a disc seen in perspective lies off the image of its centre by an amount
    // that grows with the square of the radius. The edge band is 6 rows of 85 at tolerance 50: the
    // pixel steps of the disc's outline must stay within it, which takes a radius of about 10
    // pixels.
    const Case kCases[] = {
        {10, 0.0, 0, 0, 0.15}, {12, 0.8, 4, 0.0002, 0.2}, {16, 1.2, 6, -0.0003, 0.4}};
    for (const Case& c : kCases) {
        PhotoStyle style;
        style.width = 640;
        style.height = 480;
        style.blurSigma = c.blur;
        style.noiseSigma = c.noise;
        style.seed = 7;
        marker_scenes::tiltedHomography(style, 0.2, 1.0, c.tilt, c.tilt / 2, style.homography);
        const std::vector<PlaneTarget> targets = grid(TargetKind::circle, style, c.radius, 70);
        const typed_image<unsigned char> photo = marker_scenes::drawTargets(targets, style);
        const std::vector<TargetDetection> found = detectCircleTargets(photo, 50, false);
        const Score s = score(found, truthOf(targets, style));
        EXPECT_EQ(s.missed, 0) << "radius " << c.radius;
        EXPECT_EQ(s.spurious, 0) << "radius " << c.radius;
        EXPECT_LT(s.worstError, c.maxError) << "radius " << c.radius;
        for (const TargetDetection& d : found) {
            // The disc's radius in the photo: the drawn one times the local scale of the tilt.
            const vector2<double> plane = marker_scenes::planePosition(style, {d.x, d.y});
            const vector2<double> a = marker_scenes::photoPosition(style, plane);
            const vector2<double> b = marker_scenes::photoPosition(style, {plane.x + 1, plane.y});
            const vector2<double> e = marker_scenes::photoPosition(style, {plane.x, plane.y + 1});
            const double area = std::fabs((b.x - a.x) * (e.y - a.y) - (b.y - a.y) * (e.x - a.x));
            const double radius = c.radius * std::sqrt(area);
            // The threshold at 10 grey levels below the local mean takes in most of the edge,
            // and blur widens it.
            EXPECT_NEAR(d.size, radius + 0.3 + c.blur / 2, 0.7) << "radius " << c.radius;
        }
    }
}

TEST(CircleTargets, CentresAgreeWithOpenCvBlobDetection) {
    if (!marker_opencv_oracle::available()) {
        GTEST_SKIP() << "OpenCV (features2d) not installed";
    }
    PhotoStyle style;
    style.width = 640;
    style.height = 480;
    style.blurSigma = 0.8;
    style.noiseSigma = 4;
    marker_scenes::tiltedHomography(style, 0.2, 1.0, 0.0002, 0.0001, style.homography);
    const std::vector<PlaneTarget> targets = grid(TargetKind::circle, style, 12, 70);
    const typed_image<unsigned char> photo = marker_scenes::drawTargets(targets, style);
    const std::vector<vector2<double>> blobs = marker_opencv_oracle::darkBlobCentres(photo, 40);
    std::vector<TargetDetection> theirs;
    for (const vector2<double>& b : blobs) {
        theirs.push_back({b.x, b.y, 0});
    }
    const std::vector<vector2<double>> truth = truthOf(targets, style);
    const Score cv = score(theirs, truth);
    const Score ours = score(detectCircleTargets(photo, 50, false), truth);
    // OpenCV's circularity filter drops a few of the tilted discs; ours finds every one, as close.
    EXPECT_LE(cv.missed, 2);
    EXPECT_EQ(ours.missed, 0);
    EXPECT_EQ(ours.spurious, 0);
    EXPECT_LT(ours.worstError, std::max(0.2, cv.worstError + 0.05)) << "OpenCV " << cv.worstError;
}

TEST(CircleTargets, LightDiscsNeedTheInvertedSetting) {
    PhotoStyle style;
    style.width = 300;
    style.height = 200;
    style.inverted = true;
    const std::vector<PlaneTarget> targets = grid(TargetKind::circle, style, 12, 70);
    const typed_image<unsigned char> photo = marker_scenes::drawTargets(targets, style);
    EXPECT_TRUE(detectCircleTargets(photo, 50, false).empty());
    EXPECT_EQ(detectCircleTargets(photo, 50, true).size(), targets.size());
}

// A radial image whose rows below `edge` are dark and the rest light.
std::vector<unsigned char> radialDisc(int edge) {
    std::vector<unsigned char> radial(kCircleRadialColumns * kCircleRadialRows);
    for (int i = 0; i < kCircleRadialRows; ++i) {
        for (int j = 0; j < kCircleRadialColumns; ++j) {
            radial[static_cast<size_t>(i) * kCircleRadialColumns + j] = i < edge ? 0 : 255;
        }
    }
    return radial;
}

void paint(std::vector<unsigned char>& radial, int row0, int row1, int column0, int column1,
           unsigned char value) {
    for (int i = row0; i <= row1; ++i) {
        for (int j = column0; j <= column1; ++j) {
            radial[static_cast<size_t>(i) * kCircleRadialColumns + j] = value;
        }
    }
}

// Uniform noise smoothed by a Gaussian of `sigma` pixels and stretched to 0 .. 255: a background
// with texture at every scale up to sigma.
typed_image<unsigned char> noiseBackground(size_t w, size_t h, float sigma, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0, 255);
    std::vector<float> f(w * h);
    for (float& v : f) {
        v = unit(random);
    }
    if (sigma > 0) {
        const gaussian_kernel g(0, sigma);
        EXPECT_EQ(separableFilter(f.data(), w, f.data(), w, w, h, 1, g.taps(), g.size(), g.taps(),
                                  g.size(), 0),
                  1);
    }
    const auto [lo, hi] = std::minmax_element(f.begin(), f.end());
    const float low = *lo, range = *hi - *lo;
    typed_image<unsigned char> image(w, h, 1);
    for (size_t i = 0; i < w * h; ++i) {
        image.data[i] = static_cast<unsigned char>((f[i] - low) / range * 255);
    }
    return image;
}

TEST(NonCodedTargets, TexturedBackgroundsGiveFewFalseDetections) {
    struct Case {
        float sigma;
        size_t crosses, circles;  // most allowed in 800 x 600 pixels
    };
    // Fine noise has no straight edges nor clean discs; blotches of 4 pixels make a few saddles
    // that pass as crosses and the odd disc. No coded target is ever read from noise.
    const Case kCases[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {4, 8, 2}};
    const std::vector<int> codes = codedTargetCodes(12, false, false);
    for (const Case& c : kCases) {
        const typed_image<unsigned char> photo = noiseBackground(800, 600, c.sigma, 5);
        EXPECT_LE(detectCrossTargets(photo).size(), c.crosses) << c.sigma;
        EXPECT_LE(detectCircleTargets(photo, 50, false).size(), c.circles) << c.sigma;
        EXPECT_TRUE(detectCodedTargets(photo, codes, {}).empty()) << c.sigma;
    }
}

TEST(CircleProfile, EdgeBandFollowsTheTolerance) {
    struct Case {
        int edge;  // first light row
        int tolerance;
        bool accepted;
    };
    // The band is tolerance / 10 + 1 rows either side of row 85.
    const Case kCases[] = {{87, 0, true},   {88, 0, false},   {84, 0, true},   {83, 0, false},
                           {97, 100, true}, {98, 100, false}, {74, 100, true}, {73, 100, false},
                           {92, 50, true},  {93, 50, false}};
    for (const Case& c : kCases) {
        EXPECT_EQ(checkCircleProfile(radialDisc(c.edge), kCircleRadialColumns, kCircleRadialRows,
                                     kCircleEdgeRow, c.tolerance),
                  c.accepted)
            << "edge " << c.edge << " tolerance " << c.tolerance;
    }
}

TEST(CircleProfile, SpecksNearTheCentreAreToleratedAndBlotsAcrossTheEdgeAreNot) {
    struct Case {
        int row0, row1;
        unsigned char value;
        bool accepted;
    };
    const Case kCases[] = {
        {2, 12, 255, true},    // a light speck reaching row 7 + 5
        {2, 13, 255, false},   // one row further
        {30, 40, 255, false},  // a light hole in the middle of the disc
        {70, 95, 0, false},    // a dark blot across the edge band (joins the disc)
        {86, 91, 0, true},     // a dark bump of the disc within the band (85 + 6)
        {86, 92, 0, false},    // one row beyond it
        {95, 99, 0, false},    // a dark blot outside the band
    };
    for (const Case& c : kCases) {
        std::vector<unsigned char> radial = radialDisc(85);
        paint(radial, c.row0, c.row1, 10, 14, c.value);
        EXPECT_EQ(
            checkCircleProfile(radial, kCircleRadialColumns, kCircleRadialRows, kCircleEdgeRow, 50),
            c.accepted)
            << c.row0 << ".." << c.row1;
    }
    EXPECT_FALSE(checkCircleProfile({}, kCircleRadialColumns, kCircleRadialRows, 85, 50));
}

}  // namespace marker_noncoded_test
}  // namespace orb
