#include "dense/depth/pair_depth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dense/depth/camera_depth.h"
#include "dense/depth/depth_resampling.h"
#include "dense/depth/disparity_range.h"
#include "dense/depth/testing/synthetic_stereo_scene.h"
#include "dense/stereo/testing/ocl_test_device.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace pair_depth_test {

using orb::testing::SceneBox;
using orb::testing::SyntheticStereoScene;

// Share of pixels with a true depth that got a depth, and share of those within `tolerance`
// relative error of the truth.
struct Accuracy {
    double completeness = 0;
    double withinTolerance = 0;
};

Accuracy accuracy(const SyntheticStereoScene& scene, std::size_t k, const DepthImage& depth,
                  double tolerance) {
    const double s = double(scene.calibration.width) / double(depth.width);
    std::size_t seen = 0, valid = 0, good = 0;
    for (std::uint64_t y = 0; y < depth.height; ++y) {
        for (std::uint64_t x = 0; x < depth.width; ++x) {
            const double truth = scene.trueDepth(k, (x + 0.5) * s, (y + 0.5) * s);
            if (truth <= 0) {
                continue;
            }
            ++seen;
            const float d = depth.at(x, y);
            if (d == 0) {
                continue;
            }
            ++valid;
            good += std::fabs(d - truth) <= tolerance * truth ? 1 : 0;
        }
    }
    return {seen ? double(valid) / seen : 0.0, valid ? double(good) / valid : 0.0};
}

// The pair (camera 0, camera k) of the scene set up as pair selection does.
RectifiedPair setUpPair(const SyntheticStereoScene& scene, std::size_t k,
                        const DepthMapSettings& settings) {
    RectifiedPair pair;
    PairScratch scratch;
    EXPECT_TRUE(setupRectifiedPair(settings, pairCamera(scene.cameras[0]),
                                   pairCamera(scene.cameras[k]), scene.surfacePoints(), {}, pair,
                                   scratch));
    return pair;
}

// The pair depth of (0, k) resampled into camera 0's ideal geometry.
std::unique_ptr<DepthImage> idealPairDepth(DepthWorkerContext& worker,
                                           const SyntheticStereoScene& scene, std::size_t k) {
    const RectifiedPair pair = setUpPair(scene, k, worker.settings);
    DepthImage rectified(0, 0);
    computePairDepth(worker, *scene.frame, pair, Image(scene.render(0)), Image(scene.render(k)),
                     rectified, ProgressCallback());
    auto ideal = std::make_unique<DepthImage>(0, 0);
    const Calibration c = idealCalibration(scene.calibration, worker.settings.downscale);
    ideal->resize(c.width, c.height);
    ideal->calibration = c;
    ideal->transform = scene.cameras[0]->base()->storedTransform();
    resampleDepth(rectified, *ideal);
    return ideal;
}

TEST(PairDepth, RowDirectionsAreThePixelDirectionsBitForBit) {
    // Every type the conversions and clipping meet, and one beyond them (the zero vector).
    struct Case {
        Calibration::Type type;
        bool distorted;
        std::array<double, 4> warp;
    };
    const Case cases[] = {
        {Calibration::ideal, false, {}},
        {Calibration::frame, true, {}},
        {Calibration::fisheye, true, {}},
        {Calibration::spherical, false, {}},
        {Calibration::transverse_spherical, false, {0.1, 0.2, -0.05, 0.07}},
        {Calibration::transverse_spherical, false, {}},
        {Calibration::cylindrical, false, {}},
        {Calibration::transverse_cylindrical, false, {}},
        {static_cast<Calibration::Type>(8), false, {}},
    };
    for (const Case& k : cases) {
        Calibration c;
        c.type = k.type;
        c.width = 640;
        c.height = 480;
        c.f = 500;
        c.b1 = 2;
        c.b2 = 0.75;
        c.cx = 3.5;
        c.cy = -7.25;
        c.hasDistortion = k.distorted;
        if (k.distorted) {
            c.k1 = -0.1;
            c.p1 = 0.001;
        }
        for (double v : {0.5, 211.5, 479.5}) {
            const RowDirections row(c, k.warp, v);
            for (double u : {-2.75, 0.5, 319.5, 600.125}) {
                const vector3<double> expected = pixelDirection(c, k.warp, {u, v});
                const vector3<double> got = row.at(u);
                EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
                    << "type " << int(k.type) << " at " << u << ", " << v;
            }
        }
    }
}

TEST(PairDepth, TiltedPlaneMatchesTheTrueDepths) {
    orb::testing::LogCapture log;
    const SyntheticStereoScene scene({{0, 0, 0}, {1, 0, 0}}, 320, 240, 320, 10, 0.1);
    DepthWorkerContext worker;
    const auto depth = idealPairDepth(worker, scene, 1);
    const Accuracy a = accuracy(scene, 0, *depth, 0.01);
    // About a tenth of camera 0's view lies outside camera 1's, and the borders are cut.
    EXPECT_GT(a.completeness, 0.7);
    EXPECT_GT(a.withinTolerance, 0.95);
    EXPECT_NE(log.out().find("timings: rectify: "), std::string::npos);
}

// What a pair matched beyond its range: a plane lying beyond the range of a pair that sees
// beyond the region gets no depth, and `beyond` holds it at its true depth; with the plane inside
// the range `beyond` is nearly empty and the depths are those of a call without it. A pair that
// searches its range alone gives no `beyond` at all.
TEST(PairDepth, BeyondHoldsWhatThePairMatchedPastItsRange) {
    orb::testing::LogCapture log;
    const SyntheticStereoScene scene({{0, 0, 0}, {1, 0, 0}}, 320, 240, 320, 10, 0.1);
    DepthWorkerContext worker;
    const RectifiedPair inside = setUpPair(scene, 1, worker.settings);
    const auto count = [](const DepthImage& d, const std::function<bool(float)>& what) {
        std::size_t n = 0;
        for (std::size_t k = 0; k < d.pixelCount(); ++k) {
            n += what(d.data[k]) ? 1 : 0;
        }
        return n;
    };
    const auto run = [&](const RectifiedPair& pair, DepthImage& depth, DepthImage* beyond) {
        computePairDepth(worker, *scene.frame, pair, Image(scene.render(0)), Image(scene.render(1)),
                         depth, ProgressCallback(), beyond);
    };
    RectifiedPair pair = inside;
    DepthImage depth(0, 0), alone(0, 0), beyond(1, 1);
    run(pair, depth, &beyond);
    EXPECT_EQ(beyond.pixelCount(), 0u) << "no search beyond the range";
    for (const bool planeInside : {true, false}) {
        SCOPED_TRACE(planeInside ? "plane inside the range" : "plane beyond the range");
        pair = inside;
        pair.beyondRegion = true;
        if (!planeInside) {
            // The plane's disparities (about 32 above infinity's) lie 14 or more past the far end.
            pair.disparityStart =
                static_cast<std::int32_t>(std::floor(infinityDisparity(pair))) + 48;
            pair.disparityCount = 64;
        }
        ASSERT_GT(farMatchWidth(pair), pair.width) << "the pair is matched widened";
        run(pair, depth, &beyond);
        ASSERT_EQ(beyond.width, depth.width);
        ASSERT_EQ(beyond.height, depth.height);
        const std::size_t pixels = depth.pixelCount();
        const std::size_t far = count(beyond, [](float d) { return d != 0; });
        const std::size_t valid = count(depth, [](float d) { return d != 0; });
        if (planeInside) {
            EXPECT_LT(far, pixels / 50);
            EXPECT_GT(valid, pixels / 2);
            run(pair, alone, nullptr);
            EXPECT_EQ(std::memcmp(depth.data, alone.data, pixels * sizeof(float)), 0);
        } else {
            // The far match is the plane where the range held it.
            std::size_t both = 0, agree = 0;
            for (std::size_t k = 0; k < pixels; ++k) {
                if (beyond.data[k] != 0 && alone.data[k] != 0) {
                    ++both;
                    agree += std::fabs(beyond.data[k] - alone.data[k]) <= 0.01f * alone.data[k];
                }
            }
            EXPECT_GT(far, pixels / 2);
            EXPECT_GT(both, pixels / 3);
            EXPECT_GT(agree, both * 95 / 100);
            EXPECT_LT(valid, pixels / 50);
        }
    }
}

// The same pair on the OpenCL device (PoCL's CPU device where there is no GPU) gives the CPU's
// depths: both chains run census and semi-global matching with the same parameters, so nearly
// every pixel agrees; a few differ at region edges where the chains' sub-pixel steps differ.
TEST(PairDepth, DeviceAndProcessorGiveTheSameDepths) {
    std::string why;
    const auto device = orb::testing::findOclTestDevice(why);
    if (!device) {
        GTEST_SKIP() << why;
    }
    orb::testing::LogCapture log;
    const SyntheticStereoScene scene({{0, 0, 0}, {1, 0, 0}}, 320, 240, 320, 10, 0.1);
    DepthWorkerContext cpu, gpu;
    ASSERT_TRUE(gpu.initOpenCL(device->platform, device->device));
    const auto a = idealPairDepth(cpu, scene, 1);
    const auto b = idealPairDepth(gpu, scene, 1);
    ASSERT_EQ(log.out().find("GPU processing failed"), std::string::npos);
    std::size_t either = 0, agree = 0;
    for (std::size_t p = 0; p < a->pixelCount(); ++p) {
        if (a->data[p] == 0 && b->data[p] == 0) {
            continue;
        }
        ++either;
        agree += std::fabs(a->data[p] - b->data[p]) <= 0.002f * a->data[p] ? 1 : 0;
    }
    ASSERT_GT(either, a->pixelCount() / 2);
    EXPECT_GT(double(agree) / either, 0.97);
    EXPECT_GT(accuracy(scene, 0, *b, 0.01).withinTolerance, 0.95);
}

// Identical calibrations f = 1000 and a baseline of 0.5: disparity 10 is depth 50, 20 is 25; no
// disparity, a point behind the camera and coincident centres give 0.
TEST(PairDepth, PinholeConversion) {
    RectifiedCamera camera;
    camera.calibration.type = Calibration::frame;
    camera.calibration.width = 4;
    camera.calibration.height = 1;
    camera.calibration.f = 1000;
    const Matrix4x4 poseA = Matrix4x4::identity();
    Matrix4x4 poseB = poseA;
    poseB(0, 3) = 0.5;
    const float none = 3.4028235e38f;
    for (const bool coincident : {false, true}) {
        float values[4] = {10, 20, none, -5};
        DepthImage depth(4, 1, values);
        disparityToDepthPinhole(depth, poseA, coincident ? poseA : poseB, camera, camera);
        const std::vector<float> expected =
            coincident ? std::vector<float>{0, 0, 0, 0} : std::vector<float>{50, 25, 0, 0};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(values[i], expected[i], 1e-4) << i << " coincident " << coincident;
        }
        EXPECT_EQ(depth.transform, poseA);
    }
    RectifiedCamera spherical = camera;
    spherical.calibration.type = Calibration::transverse_spherical;
    float value = 10;
    DepthImage depth(1, 1, &value);
    EXPECT_THROW(disparityToDepthPinhole(depth, poseA, poseB, camera, spherical),
                 std::runtime_error);
}

// A pair whose rectified cameras disagree with its size fails before the photos are looked at;
// a missing camera and a photo without pixels fail with their own errors.
TEST(PairDepth, RefusesInconsistentPairs) {
    const SyntheticStereoScene scene({{0, 0, 0}, {1, 0, 0}}, 64, 48, 64, 10);
    DepthWorkerContext worker;
    RectifiedPair pair;
    pair.referenceKey = scene.cameras[0]->key;
    pair.neighbourKey = scene.cameras[1]->key;
    pair.width = 10;
    pair.height = 8;
    pair.calibA.calibration.width = 10;
    pair.calibA.calibration.height = 8;
    pair.calibB = pair.calibA;
    pair.calibB.calibration.height = 9;
    DepthImage depth(0, 0);
    try {
        computePairDepth(worker, *scene.frame, pair, Image(), Image(), depth, ProgressCallback());
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Wrong warp size");
    }
    pair.calibB.calibration.height = 8;
    EXPECT_THROW(computePairDepth(worker, *scene.frame, pair, Image(scene.render(0)), Image(),
                                  depth, ProgressCallback()),
                 null_image);
    pair.neighbourKey = 999;
    EXPECT_THROW(
        computePairDepth(worker, *scene.frame, pair, Image(), Image(), depth, ProgressCallback()),
        null_camera);
}

// A point at infinity has the same disparity wherever it is seen (without warp terms, the
// difference of the two cameras' column offsets): far points of the pair come ever closer to it
// from above.
TEST(PairDepth, InfinityDisparityIsTheLowestAnySurfaceHas) {
    const SyntheticStereoScene scene({{0, 0, 0}, {1, 0, 0}}, 320, 240, 320, 10, 0.1);
    const RectifiedPair pair = setUpPair(scene, 1, DepthMapSettings());
    const double infinity = infinityDisparity(pair);
    ASSERT_TRUE(std::isfinite(infinity));
    EXPECT_NEAR(infinity, pair.calibA.calibration.cx - pair.calibB.calibration.cx, 1e-9);
    const Matrix4x4 inverseA = inverse(pair.poseA), inverseB = inverse(pair.poseB);
    double previous = std::numeric_limits<double>::infinity();
    for (const double distance : {20.0, 200.0, 2000.0, 2e6}) {
        const vector3<double> p(0.3 * distance, 0.1 * distance, distance);  // chunk coordinates
        const double d = projectRectified(pair.calibA, toCameraFrame(inverseA, p)).x -
                         projectRectified(pair.calibB, toCameraFrame(inverseB, p)).x;
        EXPECT_GT(d, infinity) << distance;
        EXPECT_LT(d, previous) << distance;
        previous = d;
    }
    EXPECT_NEAR(previous, infinity, 1e-3);
    // With warp terms the disparity of infinity varies over the window: every far point seen
    // anywhere in it still lies within the search's margin below the lowest sample.
    RectifiedPair warped = pair;
    warped.calibA.warp = {0.02, 0.05, 0.01, -0.01};
    warped.calibB.warp = {-0.02, -0.05, -0.01, 0.01};
    const double lowest = infinityDisparity(warped);
    ASSERT_TRUE(std::isfinite(lowest));
    double farthest = std::numeric_limits<double>::infinity();
    for (int j = 0; j < warped.height; j += 3) {
        for (int i = 0; i < warped.width; i += 3) {
            const vector3<double> ray = unprojectRectified(warped.calibA, {i + 0.5, j + 0.5});
            const double d = i + 0.5 - projectRectified(warped.calibB, ray * 1e6).x;
            farthest = std::min(farthest, d);
        }
    }
    EXPECT_GE(farthest, std::floor(lowest) - kInfinityMargin);
    EXPECT_LT(farthest, lowest + 1) << "sampled close to the pixels' own";
}

// The search of a pair that sees beyond the region: from the disparity of infinity less the
// margin to the range's end plus the probe, in whole steps, the range itself kept. Just inside
// and outside the margin (a range starting at it already reaches far enough) and the largest
// search (2048 disparities, else the range alone with a probe judged per pixel).
TEST(PairDepth, PairsThatSeeBeyondTheRegionSearchToInfinity) {
    const SyntheticStereoScene scene({{0, 0, 0}, {1, 0, 0}}, 320, 240, 320, 10, 0.1);
    RectifiedPair pair = setUpPair(scene, 1, DepthMapSettings());
    const auto far = static_cast<std::int32_t>(std::floor(infinityDisparity(pair)));
    struct Case {
        std::int32_t start, count;
        bool beyond;
        std::int32_t searchMin, searchNum, probe;  // expected
    };
    const std::int32_t edge = far - kInfinityMargin;
    const Case cases[] = {
        {far + 40, 64, false, far + 40, 64, 0},  // a pair inside the region keeps its range
        {far + 40, 64, true, edge, 128, 0},      // 40 + 4 + 64 + 16 = 124, rounded up
        {edge + 1, 64, true, edge, 96, 0},       // one past the margin: 1 + 64 + 16 = 81
        {edge, 64, true, edge, 96, 0},           // on it: nothing farther to search
        {edge - 50, 64, true, edge - 50, 96, 0},
        {far + 108, 1920, true, edge, 2048, 0},        // 108 + 4 + 1920 + 16 = 2048
        {far + 109, 1920, true, far + 109, 1920, 16},  // 2049: too wide
    };
    for (const Case& c : cases) {
        pair.disparityStart = c.start;
        pair.disparityCount = c.count;
        pair.beyondRegion = c.beyond;
        const StereoMatcherParams p = pairMatcherParams(DepthMapSettings(), pair);
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " count " << c.count);
        EXPECT_EQ(p.disp_min, c.searchMin);
        EXPECT_EQ(p.disp_num, c.searchNum);
        EXPECT_EQ(p.probe_num, c.probe);
        const bool widened = c.beyond && c.probe == 0;
        EXPECT_EQ(p.keep_min, widened ? c.start : 0);
        EXPECT_EQ(p.keep_num, widened ? c.count : 0);
    }
}

// A pair that searched beyond its range is matched again widened to the right until B's window
// takes in A's last column at infinity; pixels keep their rays. Just inside and outside the
// largest widening (kMaxFarWidening times the width), and a pair whose window already reaches.
TEST(PairDepth, WidenedPairTakesInEveryFarMatch) {
    const SyntheticStereoScene scene({{0, 0, 0}, {1, 0, 0}}, 320, 240, 320, 10, 0.1);
    const RectifiedPair pair = setUpPair(scene, 1, DepthMapSettings());
    const double infinity = infinityDisparity(pair);
    ASSERT_TRUE(std::isfinite(infinity));
    // Infinity 40 columns to the right in B: A's last columns' far matches lie past its window.
    RectifiedPair far40 = pair;
    far40.calibB.calibration.cx += infinity + 40;
    ASSERT_NEAR(infinityDisparity(far40), -40, 1e-6);
    const std::int32_t width = farMatchWidth(far40);
    EXPECT_EQ(width, pair.width + 40 + kInfinityMargin);
    const RectifiedPair wide = widenedPair(far40, width);
    EXPECT_EQ(wide.width, width);
    EXPECT_EQ(wide.height, pair.height);
    EXPECT_EQ(wide.calibB.calibration.width, static_cast<std::uint64_t>(width));
    for (const double x : {0.5, pair.width - 0.5}) {
        const vector2<double> pixel(x, pair.height - 0.5);
        const vector3<double> a = unprojectRectified(far40.calibA, pixel);
        EXPECT_NEAR((a - unprojectRectified(wide.calibA, pixel)).norm(), 0, 1e-12);
        const double match = projectRectified(far40.calibB, a * 1e9).x;
        EXPECT_NEAR(projectRectified(wide.calibB, a * 1e9).x, match, 1e-6);
        EXPECT_LT(match, width);
        if (x > 1) {
            EXPECT_GT(match, pair.width) << "past the window before the widening";
        }
    }
    // The widening of the disparity of infinity -(kMaxFarWidening - 1) W + margin: the largest
    // made.
    RectifiedPair shifted = pair;
    const double largest = -double(kMaxFarWidening - 1) * pair.width + kInfinityMargin;
    shifted.calibB.calibration.cx += infinity - largest;
    ASSERT_NEAR(infinityDisparity(shifted), largest, 1e-6);
    EXPECT_EQ(farMatchWidth(shifted), kMaxFarWidening * pair.width);
    shifted.calibB.calibration.cx += 1;
    EXPECT_EQ(farMatchWidth(shifted), pair.width) << "past the largest widening";
    // Infinity inside the window's reach (its disparity at the margin or above): no widening.
    shifted = pair;
    shifted.calibB.calibration.cx += infinity - kInfinityMargin;
    EXPECT_EQ(farMatchWidth(shifted), pair.width);
    EXPECT_EQ(widenedPair(pair, pair.width - 1).width, pair.width);
}

// The widened matching's verdict: a pixel it matches beyond the far end of the kept range loses
// its depth only where its own window costs also put its surface there; farMatchesPastWindow
// names those pixels, with a depth of the pair or without. Rows 0-7 show a surface
// at disparity -10 (beyond the range [0, 20)), rows 8-15 one at +10: both claimed at -10 by the
// widened matching, only the first rows lose their depth; a pixel matched inside the range, or
// not matched, keeps its own.
TEST(PairDepth, FarMatchesPastTheWindowClearOnlyWithTheirOwnEvidence) {
    constexpr std::size_t W = 48, H = 16, narrow = 32;
    typed_image<unsigned char> left(W, H, 1), right(W, H, 1);
    unsigned state = 12345;
    for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t x = 0; x < W; ++x) {
            state = state * 1103515245u + 12345u;
            left.at(x, y, 0) = static_cast<unsigned char>(state >> 16);
        }
    }
    for (std::size_t y = 0; y < H; ++y) {
        const std::int64_t d = y < 8 ? -10 : 10;  // left x matches right x - d
        for (std::size_t x = 0; x < W; ++x) {
            const std::int64_t from = std::clamp<std::int64_t>(std::int64_t(x) + d, 0, W - 1);
            right.at(x, y, 0) = left.at(static_cast<std::size_t>(from), y, 0);
        }
    }
    StereoMatcherParams params;
    params.disp_min = -20;
    params.disp_num = 40;
    params.keep_min = 0;
    params.keep_num = 20;
    params.census_width = 7;
    params.census_height = 7;
    const float invalid = std::numeric_limits<float>::max();
    typed_image<float> wide(W, H, 1), depth(narrow, H, 1);
    for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t x = 0; x < W; ++x) {
            wide.at(x, y, 0) = -10;
        }
        for (std::size_t x = 0; x < narrow; ++x) {
            depth.at(x, y, 0) = 5;
        }
    }
    wide.at(16, 4, 0) = 0.4f;  // on the range's far edge: still beyond it
    wide.at(17, 4, 0) = 0.6f;  // inside
    wide.at(18, 4, 0) = invalid;
    depth.at(6, 3, 0) = invalid;  // no depth of the pair: still a far match
    const std::vector<float> far =
        farMatchesPastWindow(params, Image(left), Image(right), wide, invalid, narrow);
    typed_image<float> before(narrow, H, 1);
    std::copy(depth.data, depth.data + narrow * H, before.data);
    const std::size_t cleared =
        clearFarMatchesPastWindow(params, Image(left), Image(right), wide, invalid, depth);
    ASSERT_EQ(far.size(), narrow * H);
    EXPECT_EQ(far[3 * narrow + 6], -10);
    for (std::size_t k = 0; k < far.size(); ++k) {
        if (before.data[k] != invalid) {
            EXPECT_EQ(far[k] != invalid, depth.data[k] == invalid) << k;
        }
    }
    std::size_t firstRows = 0;
    for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t x = 0; x < narrow; ++x) {
            const bool gone = depth.at(x, y, 0) == invalid;
            if (y >= 2 && y < 6 && x >= 4 && x != 17 && x != 18 && !(x == 6 && y == 3)) {
                EXPECT_TRUE(gone) << x << ", " << y;
            }
            if (y >= 10 && y < 14 && x >= 16) {  // the true match inside the image
                EXPECT_FALSE(gone) << x << ", " << y;
            }
            firstRows += gone && y < 8 ? 1 : 0;
        }
    }
    EXPECT_FALSE(depth.at(17, 4, 0) == invalid);
    EXPECT_FALSE(depth.at(18, 4, 0) == invalid);
    EXPECT_GE(cleared, firstRows);
    // Without a kept range nothing is judged; a narrower widened matching is refused.
    params.keep_num = 0;
    EXPECT_EQ(clearFarMatchesPastWindow(params, Image(left), Image(right), wide, invalid, depth),
              0u);
    typed_image<float> narrower(narrow - 1, H, 1);
    EXPECT_THROW(
        clearFarMatchesPastWindow(params, Image(left), Image(right), narrower, invalid, depth),
        std::runtime_error);
}

// Patches of the pair's depth amid the widened matching's far matches: a 3 x 3 patch goes when
// at least half of its outline of 12 is matched beyond the range (6 of 12), not with 5; a patch
// of kFarIslandPixels - 1 goes, one of kFarIslandPixels stays; disparities a step apart are one
// patch, more than a step apart two.
TEST(PairDepth, SmallPatchesAmidFarMatchesGetNoDepth) {
    constexpr std::size_t W = 24, H = 24;
    const float invalid = std::numeric_limits<float>::max();
    StereoMatcherParams params;
    params.disp_min = -20;
    params.disp_num = 40;
    params.keep_min = 0;
    params.keep_num = 20;
    struct Case {
        std::size_t width, height, farOutline;  // the patch at (4, 4); far ones of its outline
        float step;                             // the disparity of its right half above its left
        bool cleared;
    };
    const std::size_t big = kFarIslandPixels;  // 64 = 8 x 8
    const Case cases[] = {
        {3, 3, 12, 0, true},   {3, 3, 6, 0, true},    {3, 3, 5, 0, false},  {7, 9, 100, 0, true},
        {8, 8, 100, 0, false}, {8, 8, 100, 1, false}, {8, 8, 100, 2, true},  // two patches of 32
    };
    ASSERT_EQ(big, 64u);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", " << c.farOutline
                                          << " far, step " << c.step);
        typed_image<float> depth(W, H, 1), wide(W + 8, H, 1);
        for (std::size_t y = 0; y < H; ++y) {
            for (std::size_t x = 0; x < W + 8; ++x) {
                wide.at(x, y, 0) = 5;  // matched inside the range
                if (x < W) {
                    depth.at(x, y, 0) = invalid;
                }
            }
        }
        std::size_t far = 0;
        const auto markFar = [&](std::size_t x, std::size_t y) {
            if (far < c.farOutline) {
                wide.at(x, y, 0) = -0.6f;  // beyond the far end
                ++far;
            }
        };
        for (std::size_t y = 4; y < 4 + c.height; ++y) {
            for (std::size_t x = 4; x < 4 + c.width; ++x) {
                depth.at(x, y, 0) = x < 4 + c.width / 2 ? 7.0f : 7.0f + c.step;
            }
            markFar(3, y);
            markFar(4 + c.width, y);
        }
        for (std::size_t x = 4; x < 4 + c.width; ++x) {
            markFar(x, 3);
            markFar(x, 4 + c.height);
        }
        const std::size_t cleared = clearIslandsAmidFarMatches(params, wide, invalid, depth);
        EXPECT_EQ(cleared, c.cleared ? c.width * c.height : 0u);
        EXPECT_EQ(depth.at(4, 4, 0) == invalid, c.cleared);
    }
    // Without a kept range nothing is judged; a narrower widened matching is refused.
    params.keep_num = 0;
    typed_image<float> depth(W, H, 1), wide(W, H, 1);
    for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t x = 0; x < W; ++x) {
            depth.at(x, y, 0) = (x == 5 && y == 5) ? 7.0f : invalid;
            wide.at(x, y, 0) = -5;
        }
    }
    EXPECT_EQ(clearIslandsAmidFarMatches(params, wide, invalid, depth), 0u);
    typed_image<float> narrower(W - 1, H, 1);
    EXPECT_THROW(clearIslandsAmidFarMatches(params, narrower, invalid, depth), std::runtime_error);
}

// Clipping a depth image in the camera's own geometry: the border of 5 pixels (320 wide) goes,
// and so does every pixel on a zero mask pixel; a mask of another size is ignored.
TEST(PairDepth, ClipsToBorderAndMask) {
    const SyntheticStereoScene scene({{0, 0, 0}}, 320, 240, 320, 10);
    const auto fresh = [&] {
        auto depth = std::make_unique<DepthImage>(320, 240);
        depth->calibration = scene.calibration;
        depth->transform = Matrix4x4::identity();
        std::fill(depth->data, depth->data + depth->pixelCount(), 10.0f);
        return depth;
    };
    auto depth = fresh();
    clipDepthToCamera(*depth, *scene.cameras[0], typed_image<unsigned char>(), 5);
    EXPECT_EQ(depth->at(4, 100), 0.0f);  // centre 4.5 < 5
    EXPECT_EQ(depth->at(5, 100), 10.0f);
    EXPECT_EQ(depth->at(314, 100), 10.0f);  // centre 314.5 <= 315
    EXPECT_EQ(depth->at(315, 100), 0.0f);

    typed_image<unsigned char> mask(320, 240, 1);
    mask.clear();
    for (std::size_t y = 0; y < 240; ++y) {
        for (std::size_t x = 160; x < 320; ++x) {
            mask.at(x, y, 0) = 255;
        }
    }
    depth = fresh();
    clipDepthToCamera(*depth, *scene.cameras[0], mask, 0);
    EXPECT_EQ(depth->at(159, 100), 0.0f);
    EXPECT_EQ(depth->at(160, 100), 10.0f);

    // Without a border a point can land on the right edge itself (u = 320): that is outside the
    // mask, not the next row's first mask pixel.
    for (std::size_t x = 0; x < 160; ++x) {
        mask.at(x, 101, 0) = 255;
    }
    auto wide = std::make_unique<DepthImage>(321, 240);
    wide->calibration = scene.calibration;
    wide->calibration.width = 321;  // its pixel i lands on the camera's u = i
    wide->transform = Matrix4x4::identity();
    std::fill(wide->data, wide->data + wide->pixelCount(), 10.0f);
    clipDepthToCamera(*wide, *scene.cameras[0], mask, 0);
    EXPECT_EQ(wide->at(319, 100), 10.0f);
    EXPECT_EQ(wide->at(320, 100), 0.0f);

    typed_image<unsigned char> small(160, 240, 1);
    small.clear();
    depth = fresh();
    clipDepthToCamera(*depth, *scene.cameras[0], small, 0);
    EXPECT_EQ(depth->at(10, 100), 10.0f);
}

}  // namespace pair_depth_test
}  // namespace orb
