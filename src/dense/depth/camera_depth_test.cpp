#include "dense/depth/camera_depth.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dense/depth/depth_map_cache.h"
#include "dense/depth/depth_resampling.h"
#include "dense/depth/disparity_range.h"
#include "dense/depth/testing/synthetic_stereo_scene.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace camera_depth_test {

using orb::testing::SceneBox;
using orb::testing::SyntheticStereoScene;

std::shared_ptr<DepthImage> constantImage(std::uint64_t w, std::uint64_t h, float value,
                                          double f = 1000) {
    auto image = std::make_shared<DepthImage>(w, h);
    image->calibration.type = Calibration::frame;
    image->calibration.width = w;
    image->calibration.height = h;
    image->calibration.f = f;
    image->transform = Matrix4x4::identity();
    std::fill(image->data, image->data + image->pixelCount(), value);
    return image;
}

std::string mergeError(const std::vector<std::shared_ptr<DepthImage>>& images,
                       const std::vector<const Camera*>* cameras) {
    DepthImage out(0, 0);
    try {
        mergeDepthImages(images, cameras, out);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// 10.0, 10.1 and 14.0 with equal weights and baselines at f = 1000: the median 10.1 is alone in
// its band of 0.0404.
TEST(MergeDepthImages, MedianAndBand) {
    DepthImage out(0, 0);
    mergeDepthImages(
        {constantImage(8, 4, 10.0f), constantImage(8, 4, 10.1f), constantImage(8, 4, 14.0f)},
        nullptr, out);
    EXPECT_FLOAT_EQ(out.at(3, 2), 10.1f);
    // With a band four times wider (f = 250) 10.0 joins: the mean of 10.0 and 10.1.
    mergeDepthImages({constantImage(8, 4, 10.0f, 250), constantImage(8, 4, 10.1f, 250),
                      constantImage(8, 4, 14.0f, 250)},
                     nullptr, out);
    EXPECT_NEAR(out.at(3, 2), 10.05f, 1e-5);
}

// Baselines 1, 1 and 4 at depths 10, 11 and 12 put the weighted median at 12.
TEST(MergeDepthImages, BaselineWeightedMedian) {
    const SyntheticStereoScene scene({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {4, 0, 0}}, 8, 4, 8, 10);
    std::vector<const Camera*> cameras = {scene.cameras[1].get(), scene.cameras[2].get(),
                                          scene.cameras[3].get()};
    DepthImage out(0, 0);
    mergeDepthImages(
        {constantImage(8, 4, 10.0f), constantImage(8, 4, 11.0f), constantImage(8, 4, 12.0f)},
        &cameras, out);
    EXPECT_FLOAT_EQ(out.at(3, 2), 12.0f);
    cameras.pop_back();
    EXPECT_EQ(mergeError({constantImage(8, 4, 10.0f), constantImage(8, 4, 11.0f),
                          constantImage(8, 4, 12.0f)},
                         &cameras),
              "Wrong array size");
}

// A depth whose hole-distance weight is under half the best is left out: 200 pixels wide, one
// pixel from a hole weighs 0.25 (out), two pixels 0.5 (in).
TEST(MergeDepthImages, WeightCutOff) {
    auto holed = constantImage(200, 9, 20.0f);
    holed->at(50, 4) = 0;
    DepthImage out(0, 0);
    mergeDepthImages({constantImage(200, 9, 10.0f), constantImage(200, 9, 20.0f), holed}, nullptr,
                     out);
    EXPECT_FLOAT_EQ(out.at(51, 4), 10.0f);  // 10, 20: the median is the first
    EXPECT_FLOAT_EQ(out.at(52, 4), 20.0f);  // 10, 20, 20: the median is 20
    EXPECT_FLOAT_EQ(out.at(50, 4), 10.0f);
}

TEST(MergeDepthImages, RefusesEmptyAndMismatchedInput) {
    EXPECT_EQ(mergeError({}, nullptr), "Empty depth maps list");
    EXPECT_EQ(mergeError({constantImage(100, 80, 1), constantImage(100, 81, 1)}, nullptr),
              "Wrong depth dimensions");
    EXPECT_EQ(mergeError({constantImage(100, 80, 1), constantImage(100, 80, 1)}, nullptr), "");
}

// A row of kBeyondPatchPixels far matches at depth 50 clears, in every pair's image, the depths
// below 0.8 x 50 = 40 under it and one pixel around it, even diagonally, not two; a row one
// shorter, diagonal neighbours (not a patch) and an image without pixels clear nothing. Where two
// far patches reach a pixel the nearer one decides.
TEST(ClearDepthsSeenBeyondRange, PatchSizeAndDepthShare) {
    constexpr std::uint64_t W = 40, H = 12;
    const auto n = static_cast<std::uint64_t>(kBeyondPatchPixels);
    ASSERT_LE(n + 4, W);
    auto patch = constantImage(W, H, 0);
    for (std::uint64_t x = 0; x < n; ++x) {
        patch->at(x + 2, 1) = 50;                  // just large enough
        patch->at(x + 1 < n ? x + 1 : 0, 6) = 50;  // one short (x from 1)
        patch->at(x, 9 + x % 2) = 50;              // a staircase: diagonal neighbours only
    }
    patch->at(0, 6) = 0;
    auto nearer = constantImage(W, H, 0);
    for (std::uint64_t x = 0; x < n; ++x) {
        nearer->at(x, 3) = 45;
    }
    nearer->at(2, 2) = 30;  // joins the patch of row 3 ...
    nearer->at(2, 1) = 30;  // ... and overlaps that of row 1: the nearer decides at (2, 1)
    struct Case {
        std::uint64_t x, y;
        float depth;
        bool cleared;
    };
    const std::uint64_t end = n + 2;  // one past the patch of row 1
    const Case cases[] = {
        {5, 1, 39.9f, true},    {5, 1, 40.1f, false},    {end - 1, 1, 10, true},
        {end, 1, 10, true},     {end + 1, 1, 10, false}, {end, 0, 39.9f, true},
        {end, 0, 40.1f, false}, {end + 1, 0, 10, false}, {1, 1, 10, true},
        {0, 1, 10, false},      {3, 6, 10, false},       {3, 10, 10, false},
        {4, 9, 10, false},      {5, 3, 35.9f, true},     {5, 3, 36.1f, false},
        {2, 1, 23.9f, true},    {2, 1, 24.1f, false},    {5, 4, 35.9f, true},
        {5, 5, 10, false},
    };
    const std::vector<std::shared_ptr<DepthImage>> beyond = {patch, constantImage(0, 0, 0), nearer};
    std::size_t expected = 0;
    for (const Case& c : cases) {
        expected += c.cleared ? 1 : 0;
    }
    // Whole, and as a camera does it: the far matches folded in one image at a time, in either
    // order.
    for (const int form : {0, 1, 2}) {
        std::vector<std::shared_ptr<DepthImage>> depths;
        for (const Case& c : cases) {
            auto d = constantImage(W, H, 0);
            d->at(c.x, c.y) = c.depth;
            depths.push_back(d);
        }
        if (form == 0) {
            EXPECT_EQ(clearDepthsSeenBeyondRange(beyond, depths), expected);
        } else {
            std::vector<float> nearest(W * H, 0.0f);
            for (std::size_t i = 0; i < beyond.size(); ++i) {
                addFarPatches(*beyond[form == 1 ? i : beyond.size() - 1 - i], nearest);
            }
            EXPECT_EQ(clearDepthsInFrontOfFarPatches(nearest, depths), expected);
        }
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const Case& c = cases[k];
            EXPECT_EQ(depths[k]->at(c.x, c.y) == 0, c.cleared)
                << "form " << form << ": (" << c.x << ", " << c.y << ") at depth " << c.depth;
        }
    }
    std::vector<std::shared_ptr<DepthImage>> depths = {constantImage(W, H, 1)};
    // Far matches of another size are refused, as are depth images of different sizes.
    EXPECT_THROW(clearDepthsSeenBeyondRange({constantImage(W, H + 1, 50)}, depths),
                 std::runtime_error);
    std::vector<std::shared_ptr<DepthImage>> mixed = {constantImage(W, H, 1),
                                                      constantImage(W + 1, H, 1)};
    EXPECT_THROW(clearDepthsSeenBeyondRange({}, mixed), std::runtime_error);
    std::vector<float> small(W * H - 1, 0.0f);
    EXPECT_THROW(addFarPatches(*patch, small), std::runtime_error);
    EXPECT_THROW(clearDepthsInFrontOfFarPatches(small, depths), std::runtime_error);
}

// Where two pairs' far patches cover the same pixels, the nearer far match decides there, in
// whichever order a camera folds its pairs in: a depth of 25 stays in front of far matches of 30
// (25 is not below 0.8 x 30) and would go in front of 50 alone.
TEST(ClearDepthsSeenBeyondRange, OverlappingPatchesTheNearerDecidesInAnyOrder) {
    constexpr std::uint64_t W = 12, H = 12;
    auto far = constantImage(W, H, 0), nearer = constantImage(W, H, 0);
    for (std::uint64_t y = 2; y < 9; ++y) {
        for (std::uint64_t x = 2; x < 9; ++x) {
            far->at(x, y) = 50;
            nearer->at(x, y) = 30;
        }
    }
    for (const bool nearerFirst : {true, false}) {
        std::vector<float> nearest(W * H, 0.0f);
        addFarPatches(nearerFirst ? *nearer : *far, nearest);
        addFarPatches(nearerFirst ? *far : *nearer, nearest);
        std::vector<std::shared_ptr<DepthImage>> depths = {constantImage(W, H, 0)};
        depths[0]->at(5, 5) = 25;
        EXPECT_EQ(clearDepthsInFrontOfFarPatches(nearest, depths), 0u) << nearerFirst;
        std::vector<float> alone(W * H, 0.0f);
        addFarPatches(*far, alone);
        EXPECT_EQ(clearDepthsInFrontOfFarPatches(alone, depths), 1u);
    }
}

// At f = 1000 the relative tolerance is 0.002: 10.0 and 10.03 form one region of 6 (kept with a
// minimum of 5), 10.0 and 10.05 two regions of 3 (both cleared). A depth is never consistent
// with a hole.
TEST(RemoveDepthSpeckles, ConsistencyAndMinimumSize) {
    struct Case {
        float right;
        float expectLeft;
        float expectRight;
    };
    for (const Case c : {Case{10.03f, 10.0f, 10.03f}, Case{10.05f, 0.0f, 0.0f}}) {
        auto image = constantImage(7, 1, 10.0f);
        for (int x = 3; x < 6; ++x) {
            image->at(x, 0) = c.right;
        }
        image->at(6, 0) = 0;
        removeDepthSpeckles(*image, 5, 4.0f, 0.0f);
        EXPECT_EQ(image->at(0, 0), c.expectLeft) << c.right;
        EXPECT_EQ(image->at(5, 0), c.expectRight) << c.right;
        EXPECT_EQ(countValidDepths(*image), c.expectLeft != 0 ? 6 : 0);
    }
    // Regions span rows: an L-shaped region of 5 is found whole.
    auto image = constantImage(3, 3, 0.0f);
    for (const auto& [x, y] : {std::pair{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}}) {
        image->at(x, y) = 10.0f;
    }
    removeDepthSpeckles(*image, 5, 4.0f, 0.0f);
    EXPECT_EQ(countValidDepths(*image), 5);
    removeDepthSpeckles(*image, 6, 4.0f, 0.0f);
    EXPECT_EQ(countValidDepths(*image), 0);
}

// Resampling into the same frame geometry keeps the depths; a source hole removes every target
// pixel whose triangle touches it; positions past the last pixel centre give nothing.
// One row: a near surface (depth 5, colour A) over columns 0 to 9 and a far one (colour B) over
// 10 to 19 (columns 10 and 11 holes where `gap`); the near depths of columns 9 (and 8 where
// `band2`) show colour C = B + t (A - B), as where the matcher spread the near surface past its
// outline. Column 9 is judged against the near mean A (columns 6 to 8) and the far mean B: it goes
// when t / (1 - t) < 1/2, i.e. t < 1/3; the far surface counts as behind it only beyond `ratio`
// times its depth, and only within `radius` (holes are no far surface).
TEST(ClearDepthSpreadPastEdges, RatioColourAndRadiusLimits) {
    struct Case {
        float far;   // depth of columns 10 to 19
        double t;    // colour of the band between B (0) and A (1)
        bool band2;  // column 8 shows the band's colour too
        bool gap;    // columns 10 and 11 have no depth
        int radius;
        ImageDataType type;
        std::vector<int> cleared;
    };
    const std::vector<Case> cases = {
        {6.1f, 0.0, false, false, 3, ImageDataType::U8, {9}},    // ratio 1.22: an edge
        {5.95f, 0.0, false, false, 3, ImageDataType::U8, {}},    // ratio 1.19: no edge
        {6.1f, 0.32, false, false, 3, ImageDataType::U8, {9}},   // just nearer the far colour
        {6.1f, 0.34, false, false, 3, ImageDataType::U8, {}},    // just not
        {6.1f, 0.32, false, false, 3, ImageDataType::F32, {9}},  // float photos alike
        {6.1f, 0.0, true, false, 3, ImageDataType::U8, {8, 9}},  // two columns spread
        {6.1f, 0.0, false, true, 3, ImageDataType::U8, {9}},     // the far surface 3 away
        {6.1f, 0.0, false, true, 2, ImageDataType::U8, {}},      // beyond a radius of 2
        {6.1f, 0.0, false, false, 3, ImageDataType::S16, {}},    // a photo it cannot read
    };
    const float a[3] = {200, 50, 50}, b[3] = {100, 100, 200};
    for (const Case& c : cases) {
        auto depth = constantImage(20, 1, 5.0f, 10);
        std::fill(depth->data + 10, depth->data + 20, c.far);
        if (c.gap) {
            depth->data[10] = depth->data[11] = 0;
        }
        typed_image<unsigned char> bytes(20, 1, 3);
        typed_image<float> floats(20, 1, 3);
        for (int x = 0; x < 20; ++x) {
            const bool band = x == 9 || (c.band2 && x == 8);
            for (int k = 0; k < 3; ++k) {
                const double v = x >= 10 ? b[k] : band ? b[k] + c.t * (a[k] - b[k]) : a[k];
                bytes.at(std::size_t(x), 0, std::size_t(k)) =
                    static_cast<unsigned char>(std::lround(v));
                floats.at(std::size_t(x), 0, std::size_t(k)) =
                    static_cast<float>(std::lround(v) / 255.0);
            }
        }
        Image photo = c.type == ImageDataType::F32 ? Image(floats) : Image(bytes);
        if (c.type == ImageDataType::S16) {
            photo.dataType = ImageDataType::S16;
        }
        const std::vector<float> before(depth->data, depth->data + 20);
        const std::size_t n =
            clearDepthSpreadPastEdges(*depth, photo, depth->calibration, c.radius, 1.2f);
        EXPECT_EQ(n, c.cleared.size()) << c.far << " " << c.t << " " << c.radius;
        for (int x = 0; x < 20; ++x) {
            const bool gone = std::find(c.cleared.begin(), c.cleared.end(), x) != c.cleared.end();
            EXPECT_EQ(depth->data[x], gone ? 0.0f : before[std::size_t(x)])
                << "column " << x << ", case " << c.far << " " << c.t << " " << c.radius;
        }
    }
}

TEST(ResampleDepth, SameGeometryHolesAndEdges) {
    auto source = constantImage(20, 10, 7.0f, 20);
    source->at(10, 5) = 0;
    auto target = constantImage(20, 10, -1.0f, 20);
    resampleDepth(*source, *target);
    EXPECT_FLOAT_EQ(target->at(3, 3), 7.0f);
    EXPECT_EQ(target->at(10, 5), 0.0f);
    EXPECT_EQ(target->at(9, 5), 0.0f);
    EXPECT_EQ(target->at(12, 5), 7.0f);
    EXPECT_EQ(target->at(19, 3), 0.0f);  // x = 19.5 >= W - 0.5
    EXPECT_EQ(target->at(3, 9), 0.0f);
    EXPECT_FLOAT_EQ(target->at(18, 8), 7.0f);
}

// A plane z = 10 + slope X seen nearly edge-on gives no depth: at the triangle of pixel 10 (its
// centroid's ray at u = 0.042) slope 12 makes the cosine 0.041 (dropped), slope 8 0.083 (kept).
TEST(ResampleDepth, GrazingTrianglesGiveNothing) {
    for (const double slope : {0.0, 8.0, 12.0}) {
        auto source = constantImage(20, 10, 0.0f, 20);
        for (std::uint64_t x = 0; x < 20; ++x) {
            for (std::uint64_t y = 0; y < 10; ++y) {
                // z = 10 + slope X along the ray of column x (X = z (x + 0.5 - 10) / 20).
                const double u = (x + 0.5 - 10) / 20;
                source->at(x, y) = float(10 / (1 - slope * u));
                if (source->at(x, y) <= 0) {
                    source->at(x, y) = 0;
                }
            }
        }
        auto target = constantImage(20, 10, 0.0f, 20);
        resampleDepth(*source, *target);
        EXPECT_EQ(target->at(10, 5) != 0, slope < 10) << slope;
    }
}

// The whole per-camera road on a plane with a box, photos from the worker's cache: two
// neighbours, one either side, merged.
TEST(ComputeCameraDepth, PlaneWithBoxAgainstTheTruth) {
    orb::testing::LogCapture log;
    const SceneBox box{{-1, -1, 7}, {1, 1, 9}};
    const SyntheticStereoScene scene({{0, 0, 0}, {0.8, 0, 0}, {-0.8, 0.1, 0}}, 320, 240, 320, 10, 0,
                                     0.05, box);
    DepthWorkerContext worker;
    worker.setCache(std::make_shared<DepthMapBuilderCache>(0));
    for (std::size_t k = 0; k < 3; ++k) {
        worker.cache()->insert(scene.cameras[k]->key, Image(scene.render(k)));
    }
    CameraPairs job;
    job.cameraKey = scene.cameras[0]->key;
    for (std::size_t k : {1, 2}) {
        RectifiedPair pair;
        PairScratch scratch;
        ASSERT_TRUE(setupRectifiedPair(worker.settings, pairCamera(scene.cameras[0]),
                                       pairCamera(scene.cameras[k]), scene.surfacePoints(10), {},
                                       pair, scratch));
        job.pairs.push_back(pair);
    }
    DepthImage depth(0, 0);
    computeCameraDepth(worker, *scene.frame, job, depth, ProgressCallback());
    ASSERT_EQ(depth.width, 320u);
    std::size_t seen = 0, valid = 0, good = 0, boxGood = 0, boxValid = 0;
    for (std::uint64_t y = 0; y < depth.height; ++y) {
        for (std::uint64_t x = 0; x < depth.width; ++x) {
            const double truth = scene.trueDepth(0, x + 0.5, y + 0.5);
            const float d = depth.at(x, y);
            ++seen;
            if (d == 0) {
                continue;
            }
            ++valid;
            const bool ok = std::fabs(d - truth) <= 0.01 * truth;
            good += ok;
            if (truth < 9.5) {
                ++boxValid;
                boxGood += ok;
            }
        }
    }
    EXPECT_GT(double(valid) / seen, 0.75);
    EXPECT_GT(double(good) / valid, 0.93);
    ASSERT_GT(boxValid, 1000u);
    EXPECT_GT(double(boxGood) / boxValid, 0.93);
    EXPECT_EQ(depth.transform, scene.cameras[0]->base()->storedTransform());

    job.pairs.clear();
    try {
        computeCameraDepth(worker, *scene.frame, job, depth, ProgressCallback());
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty image pairs list");
    }
}

// The per-camera depth is the same, bit for bit, on one thread and on four.
TEST(ComputeCameraDepth, SameAtEveryThreadCount) {
    orb::testing::LogCapture log;
    const SyntheticStereoScene scene({{0, 0, 0}, {0.8, 0, 0}, {-0.8, 0.1, 0}}, 160, 120, 160, 10,
                                     0.1);
    CameraPairs job;
    job.cameraKey = scene.cameras[0]->key;
    for (std::size_t k : {1, 2}) {
        RectifiedPair pair;
        PairScratch scratch;
        ASSERT_TRUE(setupRectifiedPair(DepthMapSettings(), pairCamera(scene.cameras[0]),
                                       pairCamera(scene.cameras[k]), scene.surfacePoints(8), {},
                                       pair, scratch));
        job.pairs.push_back(pair);
    }
    std::vector<float> results[2];
    const int previous = omp_get_max_threads();
    for (const int threads : {1, 4}) {
        omp_set_num_threads(threads);
        DepthWorkerContext worker;
        worker.settings.filterThreshold = 0.005f;  // the speckle filter runs too
        worker.setCache(std::make_shared<DepthMapBuilderCache>(0));
        for (std::size_t k = 0; k < 3; ++k) {
            worker.cache()->insert(scene.cameras[k]->key, Image(scene.render(k)));
        }
        DepthImage depth(0, 0);
        computeCameraDepth(worker, *scene.frame, job, depth, ProgressCallback());
        results[threads == 1 ? 0 : 1].assign(depth.data, depth.data + depth.pixelCount());
    }
    omp_set_num_threads(previous);
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(0,
              std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(float)));
}

}  // namespace camera_depth_test
}  // namespace orb
