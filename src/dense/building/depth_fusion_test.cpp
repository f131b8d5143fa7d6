#include "dense/building/depth_fusion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "dense/building/depth_filter.h"
#include "dense/building/testing/synthetic_scene.h"
#include "dense/storage/dense_points.h"

namespace orb {
namespace depth_fusion_test {

using V3 = vector3<double>;

// A fronto-parallel plane at depth d seen by an ideal camera at the origin looking along +z.
WeightedDepth planeView(float d, std::uint64_t w = 100, std::uint64_t h = 80, double f = 100) {
    auto image = std::make_shared<DepthImage>(w, h);
    std::fill(image->data, image->data + image->pixelCount(), d);
    image->calibration.type = Calibration::ideal;
    image->calibration.width = w;
    image->calibration.height = h;
    image->calibration.f = f;
    image->transform = Matrix4x4::identity();
    return {image, depthWeights(*image)};
}

TEST(DepthFusion, ReprojectionBlocksOverlapByOnePixel) {
    std::vector<std::shared_ptr<DepthImage>> views = {planeView(1, 10, 10).depth,
                                                      planeView(1, 100, 31).depth};
    const auto blocks = reprojectionBlocks(views);
    // (100 + 29) / 31 = 4 column starts, (31 + 29) / 31 = 1 row start.
    ASSERT_EQ(blocks.size(), 4u);
    const std::int64_t x0[] = {0, 31, 62, 93};
    const std::int64_t x1[] = {32, 63, 94, 100};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(blocks[i].view, 1);
        EXPECT_EQ(blocks[i].x0, x0[i]);
        EXPECT_EQ(blocks[i].x1, x1[i]);
        EXPECT_EQ(blocks[i].y0, 0);
        EXPECT_EQ(blocks[i].y1, 31);
    }
}

TEST(DepthFusion, WithoutNeighboursTheReferencePassesUnfiltered) {
    const WeightedDepth ref = planeView(10);
    EXPECT_EQ(filterDepthImage(ref, {}), ref.depth);
    EXPECT_EQ(filterDepthImage(ref, {WeightedDepth{planeView(9).depth, nullptr}}), ref.depth);
    EXPECT_THROW(filterDepthImage(WeightedDepth{}, {}), std::runtime_error);
}

TEST(DepthFusion, AgreeingViewsAverageAndTheBorderIsEmpty) {
    const WeightedDepth ref = planeView(10.0f);
    const auto out = filterDepthImage(ref, {planeView(10.02f)});
    ASSERT_NE(out, ref.depth);
    EXPECT_EQ(out->transform, ref.depth->transform);
    // Equal weights: the mean of the two depths.
    EXPECT_NEAR(out->at(50, 40), 10.01f, 1e-4f);
    for (std::uint64_t x = 0; x < 100; ++x) {
        EXPECT_EQ(out->at(x, 0), 0.0f);
        EXPECT_EQ(out->at(x, 79), 0.0f);
    }
    for (std::uint64_t y = 0; y < 80; ++y) {
        EXPECT_EQ(out->at(0, y), 0.0f);
        EXPECT_EQ(out->at(99, y), 0.0f);
    }
}

TEST(DepthFusion, ReferenceHoleStaysAHoleWhateverTheNeighboursSay) {
    WeightedDepth ref = planeView(10.0f);
    ref.depth->at(50, 40) = 0.0f;
    ref.weights = depthWeights(*ref.depth);
    const auto out = filterDepthImage(ref, {planeView(10.0f), planeView(10.0f)});
    EXPECT_EQ(out->at(50, 40), 0.0f);
    // Its four neighbours lose their normal too.
    EXPECT_EQ(out->at(51, 40), 0.0f);
    EXPECT_EQ(out->at(50, 39), 0.0f);
    EXPECT_NE(out->at(52, 40), 0.0f);
}

TEST(DepthFusion, ChosenDepthMustAgreeWithTheReferenceWithinTenFootprints) {
    // Footprint s = 1 / f = 0.01 per unit depth: the reference at 10 tolerates 10 x 0.01 x 10 = 1.
    // Two neighbours nearer than the reference outweigh its free space and win; the reference
    // keeps the pixel only when they lie within 1 of it.
    struct Case {
        float neighbour;
        float expected;
    };
    const Case cases[] = {{9.05f, 9.05f}, {8.95f, 0.0f}};
    for (const Case& c : cases) {
        const auto out =
            filterDepthImage(planeView(10.0f), {planeView(c.neighbour), planeView(c.neighbour)});
        EXPECT_NEAR(out->at(50, 40), c.expected, 1e-4f) << c.neighbour;
    }
}

TEST(DepthFusion, OnlyDepthsWithinTwoFootprintsOfTheChosenOneAreAveraged) {
    // Footprint at depth 10: 0.01 x 10 = 0.1, so the band is 10 +- 0.2. The reference and one
    // neighbour at 10 are chosen (support 2 against at most 1); a second neighbour just inside
    // the band joins the average, one just outside it (a surface behind, as the ground beside an
    // object's side) does not pull it.
    struct Case {
        float second;
        float expected;
    };
    const Case cases[] = {{10.19f, (10.0f + 10.0f + 10.19f) / 3.0f}, {10.21f, 10.0f}};
    for (const Case& c : cases) {
        const auto out =
            filterDepthImage(planeView(10.0f), {planeView(10.0f), planeView(c.second)});
        EXPECT_NEAR(out->at(50, 40), c.expected, 1e-4f) << c.second;
    }
}

TEST(DepthFusion, EqualDepthsAreTriedInViewOrder) {
    // The reference and one neighbour see a flat plane at 10, the other neighbour a slope of 45
    // degrees through 10 at column 50. There the three depths are equal, and the first of them in
    // view order, the reference's, is tried first: its support of three outweighs the slope's
    // conflict, and it agrees with itself. The slope's candidate, tried first, would disagree
    // with the reference's normal and leave a hole. Either order of the neighbours.
    WeightedDepth slope = planeView(10.0f);
    for (std::uint64_t y = 0; y < 80; ++y) {
        for (std::uint64_t x = 0; x < 100; ++x) {
            slope.depth->at(x, y) = 10.0f + 0.1f * (float(x) - 50.0f);
        }
    }
    slope.weights = depthWeights(*slope.depth);
    for (const bool slopeFirst : {true, false}) {
        const auto out = slopeFirst ? filterDepthImage(planeView(10.0f), {slope, planeView(10.0f)})
                                    : filterDepthImage(planeView(10.0f), {planeView(10.0f), slope});
        EXPECT_EQ(out->at(50, 40), 10.0f) << slopeFirst;
    }
}

TEST(DepthFusion, NearerCandidateThatDisagreesLeavesAHoleWithoutTryingFarther) {
    // One neighbour at 8.9 against the reference at 10: its support 1 equals the reference's
    // conflict 1, so the nearer depth is chosen; it lies 1.1 from the reference (tolerance 1), so
    // the pixel becomes a hole although the reference's own depth would agree.
    const auto out = filterDepthImage(planeView(10.0f), {planeView(8.9f)});
    EXPECT_EQ(out->at(50, 40), 0.0f);
}

// Views of one camera pose, each a plane at its depth with one weight everywhere: a view's
// rendering into the reference is then the view itself. Returns the fused depth at (50, 40).
struct PlaneWeight {
    float depth;
    float weight;
    // > 0: a hole at (50 + holeAt, 40 + holeAt), diagonally away from the pixel fused
    std::uint64_t holeAt = 0;
};

float fuseSamePose(const std::vector<PlaneWeight>& views) {
    FusionInput in;
    in.width = 100;
    in.height = 80;
    for (const PlaneWeight& v : views) {
        const WeightedDepth plane = planeView(v.depth);
        std::fill(plane.weights->data, plane.weights->data + 100 * 80, v.weight);
        if (v.holeAt > 0) {
            plane.depth->at(50 + v.holeAt, 40 + v.holeAt) = 0.0f;
        }
        in.depthImages.push_back(plane.depth);
        in.weightImages.push_back(plane.weights);
        in.reprojectedDepths.push_back(plane.depth);
        in.reprojectedWeights.push_back(plane.weights);
        in.viewRotations.push_back(Matrix3x3::identity());
    }
    in.viewCount = views.size();
    in.calibration = in.depthImages[0]->calibration;
    in.pixelScale = 0.01;
    in.rotation = Matrix3x3::identity();
    in.centre = V3(0, 0, 0);
    in.output = std::make_shared<DepthImage>(100, 80);
    fuseDepthImages(in);
    return in.output->at(50, 40);
}

TEST(DepthFusion, ACandidateIsKeptExactlyWhileItsSupportReachesItsConflict) {
    // The reference at 10 (weight 1) lies behind a nearer view at 9.5: that candidate's support
    // is the nearer view's weight, its conflict the reference's 1. Kept (9.5) when the support
    // reaches the conflict, else the reference's own depth wins (10).
    const float below = std::nextafter(1.0f, 0.0f);
    EXPECT_EQ(fuseSamePose({{10.0f, 1.0f}, {9.5f, 1.0f}}), 9.5f);
    EXPECT_EQ(fuseSamePose({{10.0f, 1.0f}, {9.5f, below}}), 10.0f);
    // The same with three more views behind the candidate, whose weights 0.6 of a float step at
    // 1 each round the conflict sum up to 1 + 3 steps, although their exact sum is only 1 + 1.8
    // steps: a support of 1 + 2 steps loses, 1 + 3 steps wins. The views left after the first
    // two cannot be skipped on the exact sum of their largest weights.
    const float step = std::nextafter(1.0f, 2.0f) - 1.0f;
    const float tiny = 0.6f * step;
    float conflict = 1.0f;
    for (int i = 0; i < 3; ++i) {
        conflict += tiny;
    }
    ASSERT_EQ(conflict, 1.0f + 3 * step);
    struct Case {
        float support;
        float expected;
    };
    for (const Case& c : {Case{1.0f + 2 * step, 10.0f}, Case{1.0f + 3 * step, 9.5f}}) {
        ASSERT_LE(1.0 + 3 * double(tiny), double(c.support));
        EXPECT_EQ(
            fuseSamePose(
                {{10.0f, 1.0f}, {9.5f, c.support}, {12.0f, tiny}, {12.0f, tiny}, {12.0f, tiny}}),
            c.expected)
            << c.support;
    }
}

TEST(DepthFusion, ANegativeOrNaNWeightLaterStillCounts) {
    // Conflict 1 from the reference outweighs the support 0.5 after the first view, but a view
    // behind the candidate with weight -1 brings it back to 0: the candidate is kept.
    EXPECT_EQ(fuseSamePose({{10.0f, 1.0f}, {9.5f, 0.5f}, {12.0f, -1.0f}}), 9.5f);
    EXPECT_EQ(fuseSamePose({{10.0f, 1.0f}, {9.5f, 0.5f}, {12.0f, 0.0f}}), 10.0f);
    // A NaN weight behind every candidate makes each conflict NaN, so none is kept, although the
    // conflict before it (1) lies well within the support (2).
    EXPECT_EQ(fuseSamePose({{10.0f, 1.0f}, {9.5f, 2.0f}, {12.0f, NAN}}), 0.0f);
}

TEST(DepthFusion, ADepthReliableViewsSeeThroughIsRemovedWhenThreeTimesTheirWeightReachItsSupport) {
    // The reference and two views agree on 8 with weight `agree` each (support 3 x agree against
    // the conflict of a fourth view behind). The fourth view's measurement sees through 8 when it
    // lies beyond 8 x 1.125 = 9 with a weight of at least 0.5 there and no hole or nearer depth
    // in the 5 x 5 window around it; then 8 is removed when three times that weight reaches the
    // support, the fourth view's depth is tried next and disagrees with the reference's own (a
    // hole).
    const float belowHalf = std::nextafter(0.5f, 0.0f);
    const float belowOne = std::nextafter(1.0f, 0.0f);
    struct Case {
        float agree;
        PlaneWeight behind;
        float expected;
    };
    const Case cases[] = {
        {1.0f, {8.99f, 1.0f}, 8.0f},      // within the margin: the vote decides
        {1.0f, {9.01f, 1.0f}, 0.0f},      // just beyond it: 3 x 1 reaches the support 3
        {1.0f, {9.5f, belowOne}, 8.0f},   // three times a little less: seen, kept
        {0.5f, {9.5f, 0.5f}, 0.0f},       // reliable from weight 0.5 (3 x 0.5 reaches 1.5)
        {0.5f, {9.5f, belowHalf}, 8.0f},  // less: the rim of a hole, not reliable
        {1.0f, {9.5f, 1.0f, 2}, 8.0f},    // a hole in the window: not reliable
        {1.0f, {9.5f, 1.0f, 3}, 0.0f},    // a hole just outside it: reliable
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fuseSamePose({{8.0f, c.agree}, {8.0f, c.agree}, {8.0f, c.agree}, c.behind}),
                  c.expected)
            << c.agree << " " << c.behind.depth << " " << c.behind.weight << " " << c.behind.holeAt;
    }
    // Two views of weight 1 see 8 in front of the reference's 9.5 (beyond 9), which the vote
    // keeps (support 2 against the reference's conflict): the reference's own reliable
    // measurement removes it whatever its weight, and its own depth, tried next, is kept. Below
    // weight 0.5 it does not, 8 is kept and disagrees with the reference (a hole).
    EXPECT_EQ(fuseSamePose({{9.5f, 0.5f}, {8.0f, 1.0f}, {8.0f, 1.0f}}), 9.5f);
    EXPECT_EQ(fuseSamePose({{9.5f, belowHalf}, {8.0f, 1.0f}, {8.0f, 1.0f}}), 0.0f);
}

TEST(DepthFusion, InvalidInputIsRefused) {
    FusionInput in;
    in.viewCount = 1;
    EXPECT_THROW(fuseDepthImages(in), std::runtime_error);
    const WeightedDepth ref = planeView(10.0f);
    in.width = 100;
    in.height = 80;
    in.depthImages = {ref.depth};
    in.reprojectedDepths = {ref.depth};
    in.weightImages = {ref.weights};
    in.reprojectedWeights = {planeView(1, 99, 80).weights};  // wrong size
    in.viewRotations = {Matrix3x3::identity()};
    in.output = std::make_shared<DepthImage>(100, 80);
    EXPECT_THROW(fuseDepthImages(in), std::runtime_error);
}

class RecordingProgress : public ProgressCallback {
  public:
    explicit RecordingProgress(bool abort) : abort_(abort) {}
    void setProgress(double percent) const override {
        std::lock_guard lock(mutex_);
        reports.push_back(percent);
        if (abort_) {
            throw aborted();
        }
    }
    mutable std::vector<double> reports;

  private:
    bool abort_;
    mutable std::mutex mutex_;
};

AccumulationInput planeCameras(AccumulationGrid& grid) {
    Region box;
    box.center = V3(0, 0, 10);
    box.size = V3(6, 6, 2);
    grid.init(box, 0.5);
    AccumulationInput in;
    in.grid = &grid;
    const WeightedDepth a = planeView(10.0f);
    in.depthImages = {a.depth, nullptr, planeView(10.0f).depth};
    in.transforms.assign(3, Matrix4x4::identity());
    in.calibrations.assign(3, a.depth->calibration);
    // The third camera's colour has the wrong size: it adds nothing but counts as processed.
    in.colourImages = {nullptr, nullptr, std::make_shared<typed_image<std::uint8_t>>(10, 10, 3)};
    return in;
}

TEST(AccumulateDepthImages, CamerasWithoutAnImageReportNoProgress) {
    AccumulationGrid grid;
    AccumulationInput in = planeCameras(grid);
    const RecordingProgress progress(false);
    in.progress = &progress;
    accumulateDepthImages(in);
    std::sort(progress.reports.begin(), progress.reports.end());
    ASSERT_EQ(progress.reports.size(), 2u);
    EXPECT_NEAR(progress.reports[0], 100.0 / 3, 1e-9);
    EXPECT_NEAR(progress.reports[1], 200.0 / 3, 1e-9);
    EXPECT_EQ(grid.takePoints(Matrix4x4::identity()).size(), 144u);  // 12 x 12 cells of 0.5
}

TEST(AccumulateDepthImages, AnAbortFromTheProgressReachesTheCaller) {
    AccumulationGrid grid;
    AccumulationInput in = planeCameras(grid);
    const RecordingProgress progress(true);
    in.progress = &progress;
    try {
        accumulateDepthImages(in);
        ADD_FAILURE() << "no abort";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Aborted by user");
    }
    in.calibrations.pop_back();
    EXPECT_THROW(accumulateDepthImages(in), std::runtime_error);
}

}  // namespace depth_fusion_test
}  // namespace orb
