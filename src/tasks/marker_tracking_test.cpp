#include "tasks/marker_tracking.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <numbers>
#include <random>

#include "image/processing/kernels.h"
#include "tasks/testing/marker_opencv_oracle.h"

namespace orb {
namespace marker_tracking_test {

// A smooth texture of sinusoids of several directions and periods (9 to 150 pixels, so that
// every pyramid level sees some), sampled at pixel centres and shifted by (dx, dy): content at p in
// the first image is at p + (dx, dy) in the shifted one.
typed_image<unsigned char> texture(size_t w, size_t h, double dx, double dy, int channels = 1) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    struct Wave {
        double kx, ky, phase, amplitude;
    };
    std::vector<Wave> waves;
    for (int i = 0; i < 10; ++i) {
        const double angle = unit(random) * std::numbers::pi;
        const double period = 9 * std::pow(150.0 / 9, (i + unit(random)) / 10);
        waves.push_back({std::cos(angle) * 2 * std::numbers::pi / period,
                         std::sin(angle) * 2 * std::numbers::pi / period,
                         unit(random) * 2 * std::numbers::pi, 9 + 4 * unit(random)});
    }
    typed_image<unsigned char> image(w, h, channels);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const double px = x + 0.5 - dx, py = y + 0.5 - dy;
            double v = 128;
            for (const Wave& wave : waves) {
                v += wave.amplitude * std::sin(wave.kx * px + wave.ky * py + wave.phase);
            }
            for (int c = 0; c < channels; ++c) {
                image.at(x, y, c) =
                    static_cast<unsigned char>(std::clamp(std::lround(v + 9 * c), 0L, 255L));
            }
        }
    }
    return image;
}

std::vector<vector2<double>> interiorPoints(size_t w, size_t h, int count) {
    std::vector<vector2<double>> points;
    for (int i = 0; i < count; ++i) {
        points.push_back({40 + (w - 80) * ((i * 37) % 101) / 100.0 + 0.3,
                          40 + (h - 80) * ((i * 61) % 103) / 102.0 + 0.7});
    }
    return points;
}

TEST(TrackingPyramid, HalvesEachLevelRoundingUp) {
    struct Case {
        size_t w, h;
        std::vector<std::pair<size_t, size_t>> sizes;
    };
    const Case kCases[] = {
        {1, 1, {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}},
        {5, 3, {{5, 3}, {3, 2}, {2, 1}, {1, 1}, {1, 1}}},
        {640, 480, {{640, 480}, {320, 240}, {160, 120}, {80, 60}, {40, 30}}},
    };
    for (const Case& c : kCases) {
        typed_image<unsigned char> image(c.w, c.h, 3);
        std::fill(image.data, image.data + c.w * c.h * 3, 77);
        const TrackingPyramid pyramid = buildTrackingPyramid(image, kTrackingLevels);
        ASSERT_EQ(pyramid.size(), c.sizes.size());
        EXPECT_EQ(pyramid[0].data, image.data);  // level 0 is shared
        for (size_t k = 0; k < pyramid.size(); ++k) {
            EXPECT_EQ(pyramid[k].width, c.sizes[k].first);
            EXPECT_EQ(pyramid[k].height, c.sizes[k].second);
            EXPECT_EQ(pyramid[k].channels, 3);
            EXPECT_EQ(pyramid[k].at(0, 0, 2), 77);
        }
    }
    EXPECT_TRUE(buildTrackingPyramid(typed_image<unsigned char>(), 5).empty());
    EXPECT_TRUE(buildTrackingPyramid(typed_image<unsigned char>(4, 4, 1), 0).empty());
}

TEST(TrackPoints, IdenticalImagesGiveThePointsBack) {
    const TrackingPyramid a = buildTrackingPyramid(texture(320, 240, 0, 0), kTrackingLevels);
    const std::vector<vector2<double>> points = interiorPoints(320, 240, 40);
    const std::vector<TrackedPosition> found =
        trackPointsPyramid(markerTrackingParams(), a, a, points, points);
    ASSERT_EQ(found.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_TRUE(found[i].tracked);
        EXPECT_NEAR(found[i].position.x, points[i].x, 1e-3);
        EXPECT_NEAR(found[i].position.y, points[i].y, 1e-3);
    }
}

TEST(TrackPoints, RecoverSmallAndLargeShifts) {
    struct Case {
        double dx, dy;
        int channels;
    };
    // 12 pixels is beyond a 21-pixel window at full resolution; the pyramid brings it in reach.
    const Case kCases[] = {{3.3, -2.7, 1}, {-0.4, 0.6, 1}, {12.4, 9.1, 1}, {2.2, 1.1, 3}};
    for (const Case& c : kCases) {
        const TrackingPyramid a =
            buildTrackingPyramid(texture(320, 240, 0, 0, c.channels), kTrackingLevels);
        const TrackingPyramid b =
            buildTrackingPyramid(texture(320, 240, c.dx, c.dy, c.channels), kTrackingLevels);
        const std::vector<vector2<double>> points = interiorPoints(320, 240, 40);
        const std::vector<TrackedPosition> found =
            trackPointsPyramid(markerTrackingParams(), a, b, points, points);
        for (size_t i = 0; i < points.size(); ++i) {
            ASSERT_TRUE(found[i].tracked) << i;
            // Rounding the texture to 8 bits limits the accuracy to about a tenth.
            EXPECT_NEAR(found[i].position.x, points[i].x + c.dx, 0.15) << c.dx << " point " << i;
            EXPECT_NEAR(found[i].position.y, points[i].y + c.dy, 0.15) << c.dy << " point " << i;
        }
    }
}

TEST(TrackPoints, AgreeWithOpenCvPyramidalLucasKanade) {
    if (!marker_opencv_oracle::available()) {
        GTEST_SKIP() << "OpenCV (video) not installed";
    }
    const typed_image<unsigned char> first = texture(320, 240, 0, 0);
    const typed_image<unsigned char> second = texture(320, 240, 5.6, -3.2);
    const std::vector<vector2<double>> points = interiorPoints(320, 240, 40);
    // The same pyramid (5 levels of the same binomial reduction), window and iteration count.
    const std::vector<TrackedPosition> ours =
        trackPointsPyramid(markerTrackingParams(), buildTrackingPyramid(first, kTrackingLevels),
                           buildTrackingPyramid(second, kTrackingLevels), points, points);
    const std::vector<marker_opencv_oracle::FlowPoint> theirs =
        marker_opencv_oracle::trackPyramidLK(first, second, points, points, 10, kTrackingLevels, 20,
                                             0.0);
    ASSERT_EQ(theirs.size(), points.size());
    double worst = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        ASSERT_TRUE(theirs[i].found);
        ASSERT_TRUE(ours[i].tracked);
        worst = std::max(worst, std::hypot(ours[i].position.x - theirs[i].position.x,
                                           ours[i].position.y - theirs[i].position.y));
    }
    // OpenCV weighs its window evenly, ours with a broad Gaussian: the two agree closely.
    EXPECT_LT(worst, 0.05);
}

TEST(TrackPoints, GiveTheSameResultsOnAnyNumberOfThreads) {
    const TrackingPyramid a = buildTrackingPyramid(texture(320, 240, 0, 0), kTrackingLevels);
    const TrackingPyramid b = buildTrackingPyramid(texture(320, 240, 2.5, 1.5), kTrackingLevels);
    std::vector<vector2<double>> points = interiorPoints(320, 240, 60);
    points.push_back({-30, 20});  // lost: outside the photo
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const std::vector<TrackedPosition> one =
        trackPointsPyramid(markerTrackingParams(), a, b, points, points);
    omp_set_num_threads(4);
    const std::vector<TrackedPosition> four =
        trackPointsPyramid(markerTrackingParams(), a, b, points, points);
    omp_set_num_threads(threads);
    ASSERT_EQ(one.size(), four.size());
    for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].position, four[i].position) << i;
        EXPECT_EQ(one[i].tracked, four[i].tracked) << i;
    }
    EXPECT_FALSE(one.back().tracked);
}

TEST(TrackPoints, LoseEveryPointOnATexturelessImage) {
    typed_image<unsigned char> flat(100, 80, 1);
    std::fill(flat.data, flat.data + 100 * 80, 120);
    const TrackingPyramid a = buildTrackingPyramid(flat, kTrackingLevels);
    const std::vector<vector2<double>> points = {{50, 40}, {10.5, 70.2}};
    for (const TrackedPosition& t :
         trackPointsPyramid(markerTrackingParams(), a, a, points, points)) {
        EXPECT_FALSE(t.tracked);
    }
}

TEST(TrackPoints, RefuseUnusableInput) {
    const TrackingPyramid a = buildTrackingPyramid(texture(64, 64, 0, 0), 3);
    const TrackingPyramid shallow = buildTrackingPyramid(texture(64, 64, 0, 0), 2);
    const std::vector<vector2<double>> one = {{30, 30}};
    EXPECT_THROW(trackPointsPyramid(markerTrackingParams(), {}, a, one, one), std::runtime_error);
    EXPECT_THROW(trackPointsPyramid(markerTrackingParams(), a, {}, one, one), std::runtime_error);
    EXPECT_THROW(trackPointsPyramid(markerTrackingParams(), a, shallow, one, one),
                 std::invalid_argument);
    EXPECT_THROW(trackPointsPyramid(markerTrackingParams(), a, a, one, {}), std::invalid_argument);
    TrackingParams wide;
    wide.halfWindowX = kMaxTrackingHalfWindow + 1;
    EXPECT_THROW(trackPointsPyramid(wide, a, a, one, one), std::invalid_argument);
    TrackingParams flat;
    flat.sigma = 0;
    EXPECT_THROW(trackPointsPyramid(flat, a, a, one, one), std::invalid_argument);
    // Positions that are not numbers are lost, not followed.
    const std::vector<vector2<double>> odd = {{NAN, 30}, {30, INFINITY}};
    for (const TrackedPosition& t : trackPointsPyramid(markerTrackingParams(), a, a, odd, odd)) {
        EXPECT_FALSE(t.tracked);
    }
    TrackingParams widest;
    widest.halfWindowX = kMaxTrackingHalfWindow;
    EXPECT_NO_THROW(trackPointsPyramid(widest, a, a, one, one));
}

std::vector<TrackedPosition> gridAt(double x, double y) {
    std::vector<TrackedPosition> grid;
    for (int r = 0; r < kMarkerGridSide; ++r) {
        for (int c = 0; c < kMarkerGridSide; ++c) {
            grid.push_back({{x + 2.0 * (c - 2), y + 2.0 * (r - 2)}, true});
        }
    }
    return grid;
}

TEST(TrackedGridPosition, AveragesTrackedPointsOnlyAndKeepsPositionsOnTheImage) {
    // All tracked: the binomial mean of a symmetric grid is its centre.
    std::optional<vector2<double>> p = trackedGridPosition(gridAt(50.25, 40.5), 100, 80);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->x, 50.25, 1e-12);
    EXPECT_NEAR(p->y, 40.5, 1e-12);
    // Lost points hold estimates in the units of the level they were lost on (here a quarter of
    // the true position): they must not pull the mean.
    std::vector<TrackedPosition> partly = gridAt(50.25, 40.5);
    for (int i : {0, 1, 5, 12, 24}) {
        partly[static_cast<size_t>(i)].position = partly[static_cast<size_t>(i)].position * 0.25;
        partly[static_cast<size_t>(i)].tracked = false;
    }
    p = trackedGridPosition(partly, 100, 80);
    ASSERT_TRUE(p);
    // The rest stay within a grid step of the centre; averaging the lost ones in would have put
    // the mean 7 pixels off.
    EXPECT_NEAR(p->x, 50.25, 0.6);
    EXPECT_NEAR(p->y, 40.5, 0.6);
    std::vector<TrackedPosition> lost = gridAt(50, 40);
    for (TrackedPosition& t : lost) {
        t.tracked = false;
    }
    EXPECT_FALSE(trackedGridPosition(lost, 100, 80));
    // The image rectangle includes its far edges.
    struct Case {
        double x, y;
        bool kept;
    };
    const Case kCases[] = {{100, 40, true},     {100.001, 40, false}, {0, 0, true},
                           {-0.001, 10, false}, {50, 80, true},       {50, 80.001, false}};
    for (const Case& c : kCases) {
        EXPECT_EQ(trackedGridPosition(gridAt(c.x, c.y), 100, 80).has_value(), c.kept)
            << c.x << ", " << c.y;
    }
    EXPECT_THROW(trackedGridPosition({}, 100, 80), std::invalid_argument);
}

TEST(TrackedGridPosition, LeavesOutLostPointsExactly) {
    // Points tracked to slightly different places; lost points far off.
    std::vector<TrackedPosition> grid = gridAt(30, 30);
    grid[0] = {{1000, -1000}, false};
    grid[24] = {{7.5, 7.5}, false};
    double sum = 0, x = 0;
    const double w[5] = {1, 4, 6, 4, 1};
    for (int a = 0; a < 5; ++a) {
        for (int b = 0; b < 5; ++b) {
            const size_t i = static_cast<size_t>(a * 5 + b);
            if (i != 0 && i != 24) {
                sum += w[a] * w[b];
                x += w[a] * w[b] * grid[i].position.x;
            }
        }
    }
    const std::optional<vector2<double>> p = trackedGridPosition(grid, 100, 100);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->x, x / sum);
}

TEST(TrackMarkerProjections, CarryProjectionsAndDropThoseThatLeaveThePhoto) {
    const double dx = 4.3, dy = -2.6;
    const TrackingPyramid a = buildTrackingPyramid(texture(320, 240, 0, 0), kTrackingLevels);
    const TrackingPyramid b = buildTrackingPyramid(texture(320, 240, dx, dy), kTrackingLevels);
    const std::vector<MarkerTrack> inA = {
        {7, {100.5, 120.25}}, {9, {250.75, 60.5}}, {12, {1.0, 120.0}}};
    const std::vector<MarkerTrack> inB = trackMarkerProjections(a, b, 320, 240, inA);
    ASSERT_GE(inB.size(), 2u);
    EXPECT_EQ(inB[0].key, 7u);
    EXPECT_NEAR(inB[0].position.x, 100.5 + dx, 0.05);
    EXPECT_NEAR(inB[0].position.y, 120.25 + dy, 0.05);
    EXPECT_EQ(inB[1].key, 9u);
    EXPECT_NEAR(inB[1].position.x, 250.75 + dx, 0.05);
    EXPECT_NEAR(inB[1].position.y, 60.5 + dy, 0.05);
    // Marker 12 lies a pixel from the left edge and moves right: wherever its search ends, a
    // position it keeps lies on the photo.
    for (const MarkerTrack& m : inB) {
        EXPECT_GE(m.position.x, 0);
        EXPECT_LE(m.position.x, 320);
    }
    // Moving off the photo: content shifted 30 pixels left carries a marker near the left edge out.
    const TrackingPyramid off = buildTrackingPyramid(texture(320, 240, -30, 0), kTrackingLevels);
    const std::vector<MarkerTrack> gone =
        trackMarkerProjections(a, off, 320, 240, {{3, {12, 100}}});
    EXPECT_TRUE(gone.empty());
    EXPECT_TRUE(trackMarkerProjections(a, b, 320, 240, {}).empty());
    EXPECT_THROW(trackMarkerProjections({}, b, 320, 240, inA), std::runtime_error);
}

TEST(TrackMarkerProjections, CarryAProjectionThroughAFrameSequence) {
    // The camera drifts by a few pixels per frame; each frame's pyramid serves as the template
    // of the next step, and each step starts from the previous step's result.
    const vector2<double> drift[] = {{0, 0}, {2.4, -1.3}, {5.1, -1.9}, {6.2, 0.8}, {9.7, 2.6}};
    std::vector<MarkerTrack> current = {{4, {150.5, 110.25}}, {8, {60.75, 190.5}}};
    TrackingPyramid previous = buildTrackingPyramid(texture(320, 240, 0, 0), kTrackingLevels);
    for (size_t f = 1; f < std::size(drift); ++f) {
        TrackingPyramid next =
            buildTrackingPyramid(texture(320, 240, drift[f].x, drift[f].y), kTrackingLevels);
        current = trackMarkerProjections(previous, next, 320, 240, current);
        previous = std::move(next);
    }
    ASSERT_EQ(current.size(), 2u);
    // Errors add up over the four steps, a few hundredths of a pixel each.
    EXPECT_NEAR(current[0].position.x, 150.5 + 9.7, 0.15);
    EXPECT_NEAR(current[0].position.y, 110.25 + 2.6, 0.15);
    EXPECT_NEAR(current[1].position.x, 60.75 + 9.7, 0.15);
    EXPECT_NEAR(current[1].position.y, 190.5 + 2.6, 0.15);
}

TEST(ProjectionsToWrite, SkipMarkersTheFrameLacksAndPinnedProjections) {
    const std::vector<MarkerTrack> tracked = {
        {1, {10, 10}}, {2, {20, 20}}, {3, {30, 30}}, {4, {40, 40}}};
    // Marker 1 has no projection there, 2 an unpinned one, 3 a pinned one; the frame lacks 4.
    const auto lookup = [](uint32_t key) -> std::optional<ProjectionState> {
        switch (key) {
            case 1:
                return ProjectionState{false, false};
            case 2:
                return ProjectionState{true, false};
            case 3:
                return ProjectionState{true, true};
            default:
                return std::nullopt;
        }
    };
    const std::vector<MarkerTrack> writes = projectionsToWrite(tracked, lookup);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].key, 1u);
    EXPECT_EQ(writes[1].key, 2u);
}

TEST(MarkerKernels, GaussianKernelsOfTheDetectorsAndTheSearch) {
    struct Case {
        int n;
        float sigma;
        int taps;
    };
    // The cross detector's two smoothings, the search window, and a kernel held on the heap.
    const Case kCases[] = {{0, 1.0f, 9}, {0, 1.7f, 15}, {21, 10.0f, 21}, {0, 12.5f, 101}};
    for (const Case& c : kCases) {
        const gaussian_kernel g(c.n, c.sigma);
        ASSERT_EQ(g.size(), c.taps) << c.sigma;
        EXPECT_EQ(g.onHeap(), c.taps > basic_kernel::kInlineTaps);
        double sum = 0;
        for (int j = 0; j < c.taps; ++j) {
            sum += g[j];
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);
        for (int j = 1; j <= c.taps / 2; ++j) {
            ASSERT_EQ(g[c.taps / 2 - j], g[c.taps / 2 + j]);
        }
    }
    const gaussian_kernel unit(0, 1.0f);
    EXPECT_NEAR(unit[4], 0.39894, 1e-5);
    EXPECT_NEAR(unit[0], 0.00013, 1e-5);
    // An even tap count has no centre tap: refused rather than written one tap past the end.
    EXPECT_THROW(gaussian_kernel(20, 10.0f), std::invalid_argument);
    EXPECT_THROW(gaussian_kernel(100, 12.5f), std::invalid_argument);
}

}  // namespace marker_tracking_test
}  // namespace orb
