#include "dense/building/depth_reprojection.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dense/building/internal/reprojection_form.h"

namespace orb {
namespace depth_reprojection_test {

using V3 = vector3<double>;

Calibration camera(std::uint64_t w, std::uint64_t h, double f, Calibration::Type type) {
    Calibration c;
    c.type = type;
    c.width = w;
    c.height = h;
    c.f = f;
    return c;
}

// Camera-to-chunk transform: rotation about y by `angle`, centre `c`.
Matrix4x4 pose(double angle, V3 c) {
    Matrix4x4 t = Matrix4x4::identity();
    t(0, 0) = std::cos(angle), t(0, 2) = std::sin(angle);
    t(2, 0) = -std::sin(angle), t(2, 2) = std::cos(angle);
    t(0, 3) = c.x, t(1, 3) = c.y, t(2, 3) = c.z;
    return t;
}

// Depth of the chunk-space plane n . X = k along the pixel ray of a camera.
double planeDepth(const Calibration& cal, const Matrix4x4& t, V3 n, double k, double x, double y) {
    const V3 u = cal.unproject({x + 0.5, y + 0.5});
    const V3 dir(t(0, 0) * u.x + t(0, 1) * u.y + t(0, 2) * u.z,
                 t(1, 0) * u.x + t(1, 1) * u.y + t(1, 2) * u.z,
                 t(2, 0) * u.x + t(2, 1) * u.y + t(2, 2) * u.z);
    const V3 c(t(0, 3), t(1, 3), t(2, 3));
    const double s = (k - n.dot(c)) / n.dot(dir);
    return s;  // u has unit z, so the ray parameter is the depth
}

std::shared_ptr<DepthImage> planeImage(const Calibration& cal, const Matrix4x4& t, V3 n, double k) {
    auto img = std::make_shared<DepthImage>(cal.width, cal.height);
    img->calibration = cal;
    img->transform = t;
    for (std::uint64_t y = 0; y < cal.height; ++y) {
        for (std::uint64_t x = 0; x < cal.width; ++x) {
            img->at(x, y) = float(planeDepth(cal, t, n, k, double(x), double(y)));
        }
    }
    return img;
}

std::shared_ptr<DepthImage> emptyTarget(const Calibration& cal, const Matrix4x4& t) {
    auto img = std::make_shared<DepthImage>(cal.width, cal.height);
    img->calibration = cal;
    img->transform = t;
    std::fill(img->data, img->data + img->pixelCount(), 0.0f);
    return img;
}

std::shared_ptr<typed_image<float>> weightsOf(const DepthImage& d, float value) {
    auto w = std::make_shared<typed_image<float>>(d.width, d.height, 1);
    std::fill(w->data, w->data + d.pixelCount(), value);
    return w;
}

// The blocks the builder cuts: starting every 31 pixels, 32 long or up to the edge.
std::vector<ReprojectionBlock> blocksOf(std::int64_t view, const DepthImage& d) {
    std::vector<ReprojectionBlock> out;
    for (std::int64_t y = 0; y + 1 < std::int64_t(d.height); y += 31) {
        for (std::int64_t x = 0; x + 1 < std::int64_t(d.width); x += 31) {
            out.push_back({view, x, y, std::min<std::int64_t>(x + 32, d.width),
                           std::min<std::int64_t>(y + 32, d.height)});
        }
    }
    return out;
}

TEST(DepthReprojection, KnownPlaneBetweenTwoCamerasLandsAtItsTrueDepth) {
    const V3 n = V3(0.1, 0.2, -1.0) / V3(0.1, 0.2, -1.0).norm();
    const double k = n.dot(V3(0, 0, 12));
    for (auto type : {Calibration::ideal, Calibration::frame}) {
        const Calibration cs = camera(120, 90, 100.0, type), ct = camera(100, 80, 90.0, type);
        const Matrix4x4 ts = pose(0.0, {0, 0, 0}), tt = pose(0.1, {1.5, -0.3, 0.2});
        auto source = planeImage(cs, ts, n, k);
        auto target = emptyTarget(ct, tt);
        auto sourceWeights = weightsOf(*source, 0.75f);
        auto targetWeights = weightsOf(*target, -1.0f);
        ExceptionHolder errors;
        reprojectDepthBlocks(blocksOf(1, *source), {nullptr, source}, {nullptr, sourceWeights},
                             {nullptr, target}, {nullptr, targetWeights}, errors);
        rethrowCaptured(errors);
        int drawn = 0, inside = 0;
        for (std::uint64_t y = 0; y < ct.height; ++y) {
            for (std::uint64_t x = 0; x < ct.width; ++x) {
                const float d = target->at(x, y);
                // Where the target ray meets the plane inside the source's view, well inside.
                const double truth = planeDepth(ct, tt, n, k, double(x), double(y));
                const V3 u = ct.unproject({x + 0.5, y + 0.5}) * truth;
                const V3 p(tt(0, 0) * u.x + tt(0, 2) * u.z + tt(0, 3), u.y + tt(1, 3),
                           tt(2, 0) * u.x + tt(2, 2) * u.z + tt(2, 3));
                const double sx = 100.0 * p.x / p.z + 60.0, sy = 100.0 * p.y / p.z + 45.0;
                // Vertices must project into the target, so its own rim stays empty too.
                const bool wellInside = sx > 2 && sx < 118 && sy > 2 && sy < 88 && x >= 2 &&
                                        x + 2 < ct.width && y >= 2 && y + 2 < ct.height;
                inside += wellInside;
                if (d == 0.0f) {
                    EXPECT_FALSE(wellInside) << x << "," << y;
                    continue;
                }
                ++drawn;
                EXPECT_NEAR(d, truth, 1e-4 * truth) << x << "," << y;
                EXPECT_EQ(targetWeights->data[y * ct.width + x], 0.75f);
            }
        }
        EXPECT_GT(inside, 3000);
        EXPECT_GE(drawn, inside);
    }
}

TEST(DepthReprojection, NearestSurfaceAndItsWeightWinWhateverTheOrder) {
    const Calibration cal = camera(40, 40, 50.0, Calibration::ideal);
    const Matrix4x4 t = pose(0.0, {0, 0, 0});
    auto nearView = planeImage(cal, t, {0, 0, 1}, 5.0);
    auto farView = planeImage(cal, t, {0, 0, 1}, 10.0);
    for (bool nearFirst : {true, false}) {
        auto target = emptyTarget(cal, t);
        auto tw = weightsOf(*target, 0.0f);
        auto nw = weightsOf(*nearView, 0.25f), fw = weightsOf(*farView, 0.5f);
        std::vector<ReprojectionBlock> blocks = blocksOf(nearFirst ? 1 : 2, *nearView);
        for (const auto& b : blocksOf(nearFirst ? 2 : 1, *farView)) {
            blocks.push_back(b);
        }
        ExceptionHolder errors;
        reprojectDepthBlocks(blocks, {nullptr, nearView, farView}, {nullptr, nw, fw},
                             {nullptr, target, target}, {nullptr, tw, tw}, errors);
        rethrowCaptured(errors);
        for (std::uint64_t y = 1; y < 39; ++y) {
            for (std::uint64_t x = 1; x < 39; ++x) {
                EXPECT_NEAR(target->at(x, y), 5.0f, 1e-5f);
                EXPECT_EQ(tw->data[y * 40 + x], 0.25f);
            }
        }
    }
}

// Three neighbours, each into its own target: drawn one target per thread without locks (1 and 2
// threads) or block by block under the row locks (8 threads, more than targets), the images agree
// bit for bit.
// Three views of one tilted plane, each cut into its blocks, after view 0 (`reference`, or none).
struct PlaneViews {
    Calibration cal = camera(90, 70, 80.0, Calibration::ideal);
    V3 n = V3(0.2, -0.1, -1.0) / V3(0.2, -0.1, -1.0).norm();
    double k = n.dot(V3(0, 0, 9));
    std::vector<std::shared_ptr<DepthImage>> sources;
    std::vector<std::shared_ptr<typed_image<float>>> sourceWeights;
    std::vector<ReprojectionBlock> blocks;

    explicit PlaneViews(bool reference) {
        sources.push_back(reference ? planeImage(cal, pose(0.0, {0, 0, 0}), n, k) : nullptr);
        sourceWeights.push_back(reference ? weightsOf(*sources[0], 1.0f) : nullptr);
        for (int v = 1; v <= 3; ++v) {
            sources.push_back(planeImage(cal, pose(0.05 * v, {0.4 * v, 0.1 * v, 0}), n, k));
            sourceWeights.push_back(weightsOf(*sources.back(), 0.2f * float(v)));
            for (const auto& b : blocksOf(v, *sources.back())) {
                blocks.push_back(b);
            }
        }
    }
};

TEST(DepthReprojection, EveryThreadCountDrawsTheSameImages) {
    const PlaneViews views(false);
    std::vector<std::vector<float>> first;
    const int previous = omp_get_max_threads();
    for (const int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        std::vector<std::shared_ptr<DepthImage>> depths{nullptr};
        std::vector<std::shared_ptr<typed_image<float>>> weights{nullptr};
        for (int v = 1; v <= 3; ++v) {
            depths.push_back(emptyTarget(views.cal, pose(0.0, {0, 0, 0})));
            weights.push_back(weightsOf(*depths.back(), 0.0f));
        }
        ExceptionHolder errors;
        reprojectDepthBlocks(views.blocks, views.sources, views.sourceWeights, depths, weights,
                             errors);
        rethrowCaptured(errors);
        std::vector<std::vector<float>> images;
        for (int v = 1; v <= 3; ++v) {
            images.emplace_back(depths[v]->data, depths[v]->data + depths[v]->pixelCount());
            images.emplace_back(weights[v]->data, weights[v]->data + depths[v]->pixelCount());
        }
        if (first.empty()) {
            first = images;
            EXPECT_GT(
                std::count_if(images[0].begin(), images[0].end(), [](float d) { return d > 0; }),
                3000);
            continue;
        }
        for (std::size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(
                0, std::memcmp(images[i].data(), first[i].data(), images[i].size() * sizeof(float)))
                << "image " << i << " on " << threads << " threads";
        }
    }
    omp_set_num_threads(previous);
}

// With clearTargets the call clears each target it draws into, on one thread a target and under
// the row locks (more threads than targets) alike: targets full of another surface come out as
// zero-filled ones drawn without it. A target no block names (view 0, the filter's reference) is
// left as it was.
TEST(DepthReprojection, ClearedTargetsDrawAsZeroFilledOnes) {
    const PlaneViews views(true);
    // Drawn into targets filled with `fill` (weights 3), cleared by the call or not.
    const auto drawn = [&](float fill, bool clear, int threads) {
        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        std::vector<std::shared_ptr<DepthImage>> depths;
        std::vector<std::shared_ptr<typed_image<float>>> weights;
        for (int v = 0; v <= 3; ++v) {
            depths.push_back(emptyTarget(views.cal, pose(0.0, {0, 0, 0})));
            std::fill(depths.back()->data, depths.back()->data + depths.back()->pixelCount(), fill);
            weights.push_back(weightsOf(*depths.back(), 3.0f));
        }
        ExceptionHolder errors;
        reprojectDepthBlocks(views.blocks, views.sources, views.sourceWeights, depths, weights,
                             errors, clear);
        rethrowCaptured(errors);
        omp_set_num_threads(previous);
        std::vector<std::vector<float>> images;
        for (int v = 0; v <= 3; ++v) {
            images.emplace_back(depths[v]->data, depths[v]->data + depths[v]->pixelCount());
            // Weights count only where a depth was drawn.
            std::vector<float> w(weights[v]->data, weights[v]->data + depths[v]->pixelCount());
            for (std::size_t i = 0; i < w.size(); ++i) {
                w[i] = images.back()[i] != 0.0f ? w[i] : 0.0f;
            }
            images.push_back(w);
        }
        return images;
    };
    const auto expected = drawn(0.0f, false, 1);
    EXPECT_GT(std::count_if(expected[2].begin(), expected[2].end(), [](float d) { return d > 0; }),
              3000);
    for (const int threads : {1, 8}) {
        const auto got = drawn(4.0f, true, threads);
        // View 0's depths keep their fill; the rest is the zero-filled drawing.
        EXPECT_TRUE(std::all_of(got[0].begin(), got[0].end(), [](float d) { return d == 4.0f; }))
            << threads << " threads";
        for (std::size_t i = 2; i < got.size(); ++i) {
            EXPECT_EQ(got[i], expected[i]) << "image " << i << " on " << threads << " threads";
        }
    }
}

// Pixels drawn from a source quad given its four depths (a, b, c, d = TL, TR, BL, BR), seen by
// the same camera.
int drawnPixels(float a, float b, float c, float d) {
    const Calibration cs = camera(2, 2, 10000.0, Calibration::ideal);
    Calibration ct = camera(64, 64, 10000.0, Calibration::ideal);
    // Scale the target so that a source pixel spans 8 target pixels.
    ct.f = 80000.0;
    auto source = std::make_shared<DepthImage>(2, 2);
    source->calibration = cs;
    source->transform = Matrix4x4::identity();
    source->at(0, 0) = a, source->at(1, 0) = b, source->at(0, 1) = c, source->at(1, 1) = d;
    auto target = emptyTarget(ct, Matrix4x4::identity());
    auto tw = weightsOf(*target, 0.0f);
    reprojectDepthBlock(*source, *weightsOf(*source, 1.0f), *target, *tw, 0, 0, 2, 2);
    int count = 0;
    for (std::size_t i = 0; i < target->pixelCount(); ++i) {
        count += target->data[i] != 0.0f;
    }
    return count;
}

TEST(DepthReprojection, QuadsDrawOnlyWithThreeOrFourCorners) {
    const int full = drawnPixels(10, 10, 10, 10);
    const int three = drawnPixels(10, 10, 10, 0);
    EXPECT_GT(full, 40);
    EXPECT_GT(three, 10);
    EXPECT_LT(three, full);
    EXPECT_EQ(drawnPixels(10, 0, 0, 10), 0);
    EXPECT_EQ(drawnPixels(10, 10, 0, 0), 0);
}

TEST(DepthReprojection, EdgeOnTrianglesAreDropped) {
    // A plane through (0, 0, 10) whose normal makes `angle` degrees with the optical axis; the
    // 2 x 2 source sits within 0.003 degrees of the axis.
    auto drawnAt = [](double degrees) {
        const double a = degrees * M_PI / 180.0;
        const V3 n(std::sin(a), 0.0, -std::cos(a));
        const Calibration cs = camera(2, 2, 10000.0, Calibration::ideal);
        float d[4];
        for (int i = 0; i < 4; ++i) {
            d[i] =
                float(planeDepth(cs, Matrix4x4::identity(), n, n.dot(V3(0, 0, 10)), i % 2, i / 2));
        }
        return drawnPixels(d[0], d[1], d[2], d[3]);
    };
    EXPECT_GT(drawnAt(87.0), 0);
    EXPECT_EQ(drawnAt(88.0), 0);
    EXPECT_GT(drawnAt(-87.0), 0);
    EXPECT_EQ(drawnAt(-88.0), 0);
}

// A flat 2 x 2 source quad at depth 10 seen by a square target of side `side` from the same
// place, scaled so that one source pixel spans `scale` target pixels and shifted by `shift`
// pixels: its corners land at X, Y in {lo, lo + scale} + shift (pixel centres at integers), with
// lo = side / 2 - 0.5 - scale / 2. `missing` names the corner left out (0 none, 1 to 4 for the
// top left, top right, bottom left, bottom right). Returns the drawn centres, row by row.
std::vector<bool> drawnCentres(int side, double scale, double shift, int missing) {
    const Calibration cs = camera(2, 2, 10000.0, Calibration::ideal);
    Calibration ct =
        camera(std::uint64_t(side), std::uint64_t(side), 10000.0 * scale, Calibration::ideal);
    ct.cx = shift;
    ct.cy = shift;
    auto source = std::make_shared<DepthImage>(2, 2);
    source->calibration = cs;
    source->transform = Matrix4x4::identity();
    for (int k = 0; k < 4; ++k) {
        source->data[k] = k + 1 == missing ? 0.0f : 10.0f;
    }
    auto target = emptyTarget(ct, Matrix4x4::identity());
    auto tw = weightsOf(*target, 0.0f);
    reprojectDepthBlock(*source, *weightsOf(*source, 0.5f), *target, *tw, 0, 0, 2, 2);
    std::vector<bool> drawn(target->pixelCount());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        drawn[i] = target->data[i] != 0.0f;
        if (drawn[i]) {
            EXPECT_NEAR(target->data[i], 10.0f, 1e-5f);
            EXPECT_FLOAT_EQ(tw->data[i], 0.5f);
        }
    }
    return drawn;
}

// Which centres a quad or triangle covers, against the scan rule written out for these squares
// and right triangles: rows Y_top < r <= Y_bottom, columns X_left < c <= X_right. Corners at
// integers put centres on every kind of edge (left, right, top, bottom, both diagonals) and on
// the corners; a shift of 1/1024 pixel either way puts them just inside or just outside. Scales
// of 1 and 2 take the path of a quad about a pixel in size, 8 and 16 the one of larger ones.
TEST(DepthReprojection, CoversExactlyTheCentresOfTheScanRule) {
    struct Case {
        int side;
        double scale;
    };
    int total = 0;
    for (const Case& k : {Case{64, 1.0}, Case{65, 2.0}, Case{65, 8.0}, Case{65, 16.0}}) {
        for (const double shift : {0.0, 1.0 / 1024, -1.0 / 1024}) {
            for (int missing = 0; missing <= 4; ++missing) {
                const double lo = k.side / 2.0 - 0.5 - k.scale / 2.0, hi = lo + k.scale;
                const auto drawn = drawnCentres(k.side, k.scale, shift, missing);
                for (int r = 0; r < k.side; ++r) {
                    for (int c = 0; c < k.side; ++c) {
                        const double x = c - shift, y = r - shift;
                        const bool square = lo < x && x <= hi && lo < y && y <= hi;
                        const bool expected[5] = {
                            square,
                            square && x + y > lo + hi,  // without the top left: b, c, d
                            square && x <= y,           // without the top right: a, c, d
                            square && x > y,            // without the bottom left: a, d, b
                            square && x + y <= lo + hi  // without the bottom right: a, c, b
                        };
                        total += expected[missing];
                        ASSERT_EQ(drawn[std::size_t(r * k.side + c)], expected[missing])
                            << "scale " << k.scale << " shift " << shift << " missing " << missing
                            << " at " << c << "," << r;
                    }
                }
            }
        }
    }
    EXPECT_GT(total, 2000);
}

// A triangle whose X or Y extent exceeds a quarter of the target's side is not drawn: 16 of a
// side of 65 (limit 16.25) is, 16.5 is not; on a side of 8 (limit 2), where even a triangle
// about a pixel in size can reach the limit, 2 is and 2.5 is not.
TEST(DepthReprojection, QuarterOfTheTargetIsTheLargestExtentDrawn) {
    const auto count = [](int side, double scale) {
        const auto drawn = drawnCentres(side, scale, 0.0, 0);
        return std::count(drawn.begin(), drawn.end(), true);
    };
    EXPECT_EQ(count(65, 16.0), 16 * 16);
    EXPECT_EQ(count(65, 16.5), 0);
    EXPECT_EQ(count(8, 2.0), 2 * 2);
    EXPECT_EQ(count(8, 2.5), 0);
}

TEST(DepthReprojection, BadBlocksAndViewsFailAndStopTheLoop) {
    const Calibration cal = camera(40, 40, 50.0, Calibration::ideal);
    auto source = planeImage(cal, Matrix4x4::identity(), {0, 0, 1}, 5.0);
    auto target = emptyTarget(cal, Matrix4x4::identity());
    auto sw = weightsOf(*source, 1.0f);
    auto tw = weightsOf(*target, 0.0f);
    struct Case {
        ReprojectionBlock block;
        const char* message;
    };
    const Case cases[] = {
        {{1, 0, 0, 33, 32}, "Out of bounds block size"},  // 33 columns
        {{1, 0, 0, 32, 33}, "Out of bounds block size"},
        {{1, 0, 9, 32, 41}, "Out of bounds block size"},  // past the last row
        {{1, -1, 0, 20, 20}, "Out of bounds block size"},
        {{2, 0, 0, 32, 32}, "Out of bounds depth map index"},
        {{-1, 0, 0, 32, 32}, "Out of bounds depth map index"},
    };
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    for (const Case& c : cases) {
        ExceptionHolder errors;
        reprojectDepthBlocks({c.block, {1, 0, 0, 32, 32}}, {nullptr, source}, {nullptr, sw},
                             {nullptr, target}, {nullptr, tw}, errors);
        EXPECT_THROW(
            {
                try {
                    rethrowCaptured(errors);
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(std::string(e.what()), c.message);
                    throw;
                }
            },
            std::runtime_error);
        EXPECT_EQ(target->at(10, 10), 0.0f) << "no later block was drawn";
    }
    // Just inside: a full 32 x 32 block at the source's corner draws.
    ExceptionHolder errors;
    reprojectDepthBlocks({{1, 8, 8, 40, 40}}, {nullptr, source}, {nullptr, sw}, {nullptr, target},
                         {nullptr, tw}, errors);
    omp_set_num_threads(threads);
    rethrowCaptured(errors);
    EXPECT_NEAR(target->at(20, 20), 5.0f, 1e-5f);
    // A weight image of the wrong size is refused rather than read past its end.
    auto small = std::make_shared<typed_image<float>>(10, 10, 1);
    EXPECT_THROW(reprojectDepthBlock(*source, *small, *target, *tw, 0, 0, 32, 32),
                 std::runtime_error);
}

// The drawing in lanes and in the plain form, each over the same source and blocks into a copy of
// the same partly drawn target, must give the same bits. The cases put quads of every kind in
// every lane: a noisy surface with holes (three-cornered quads and rows of partial groups), the
// same camera on both sides (every corner on a pixel centre), a target at a quarter of the scale
// (most triangles cover no centre, part of the source falls outside), at three and ten times
// (triangles past 2 x 2 candidates, rows of several steps of four centres), a camera with
// distortion, and a sheared target at twice the scale whose quads' slanted outer edges pass through
// pixel centres (the tie rule decides them, and a hole beside the quad leaves nothing else to draw
// them).
TEST(DepthReprojection, LanesDrawTheSameBitsAsThePlainForm) {
    if (internal::preferredDrawForm() != internal::DrawForm::avx2) {
        GTEST_SKIP() << "no AVX2 on this processor: only the plain form runs here";
    }
    struct Case {
        const char* name;
        double scale;  // target focal length over the source's
        double angle;  // target rotation about y
        V3 centre;     // target centre
        double noise;  // relative depth noise
        double holes;  // share of zero source depths
        Calibration::Type type;
        bool sheared;  // the sheared target of twice the scale
        // Diagonal stripes of zero depths, 9 pixels wide: runs of four and more zeros that start
        // at every column offset, beside groups with one to three of them.
        bool stripes = false;
    };
    const Case kCases[] = {
        {"noisy, holes", 1.0, 0.08, {0.6, -0.2, 0.1}, 0.02, 0.15, Calibration::ideal, false},
        {"same camera", 1.0, 0.0, {0, 0, 0}, 0.0, 0.05, Calibration::ideal, false},
        {"quarter scale", 0.25, 0.3, {2.0, 0.3, 0.0}, 0.01, 0.1, Calibration::ideal, false},
        {"three times", 3.0, 0.02, {0.1, 0.0, 0.0}, 0.01, 0.1, Calibration::ideal, false},
        // Rows of up to 10 centres, crossing the four-centre steps of the larger triangles.
        {"ten times", 10.0, 0.03, {0.02, 0.01, 0.0}, 0.01, 0.1, Calibration::ideal, false},
        {"distorted", 1.1, 0.1, {0.5, 0.1, 0.0}, 0.02, 0.1, Calibration::frame, false},
        {"sheared ties", 2.0, 0.0, {0, 0, 0}, 0.0, 0.15, Calibration::ideal, true},
        {"zero stripes", 1.0, 0.05, {0.3, 0.1, 0.0}, 0.01, 0.05, Calibration::ideal, false, true},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        // 75 x 62: the builder's blocks end in 13 columns and one row of quads short of 31. A
        // focal length of 64 keeps the sheared corners exact: X = 2x + 2y + 9, Y = 2y + 3.
        Calibration cs = camera(75, 62, 64.0, k.type), ct = camera(75, 62, 64.0 * k.scale, k.type);
        if (k.type == Calibration::frame) {
            cs.k1 = ct.k1 = 0.05;
        }
        if (k.sheared) {
            ct = camera(288, 128, 128.0, k.type);
            ct.b2 = 128.0;
            ct.cx = ct.cy = 0.5;
        }
        const Matrix4x4 ts = pose(0.0, {0, 0, 0}), tt = pose(k.angle, k.centre);
        const V3 n = V3(0.15, -0.1, -1.0) / V3(0.15, -0.1, -1.0).norm();
        auto source = planeImage(cs, ts, n, n.dot(V3(0, 0, 8)));
        if (k.sheared) {
            // Depths rising along x + y: each quad is split along its diagonal b-c, whose two
            // triangles have the slanted edges a-c and b-d.
            for (std::uint64_t y = 0; y < cs.height; ++y) {
                for (std::uint64_t x = 0; x < cs.width; ++x) {
                    source->at(x, y) = float(8.0 + 0.01 * double(x + y));
                }
            }
        }
        auto sourceWeights = weightsOf(*source, 0.0f);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (std::size_t i = 0; i < source->pixelCount(); ++i) {
            source->data[i] *= float(1.0 + k.noise * (unit(random) - 0.5));
            if (unit(random) < k.holes) {
                source->data[i] = 0.0f;
            }
            sourceWeights->data[i] = float(unit(random));
            if (k.stripes && (i % cs.width + i / cs.width / 2) % 23 < 9) {
                source->data[i] = 0.0f;
            }
        }
        // Blocks of the builder and narrow ones at the right and bottom edges.
        std::vector<ReprojectionBlock> blocks = blocksOf(1, *source);
        for (const std::int64_t w : {2, 3, 5, 6, 9}) {
            blocks.push_back({1, 75 - w, 0, 75, 32});
            blocks.push_back({1, 40, 62 - w, 72, 62});
        }
        std::vector<float> depths[2], weights[2];
        for (int form = 0; form < 2; ++form) {
            auto target = emptyTarget(ct, tt);
            auto targetWeights = weightsOf(*target, 0.0f);
            // Every seventh pixel already holds a surface about as near as the one drawn.
            for (std::size_t i = 0; i < target->pixelCount(); i += 7) {
                target->data[i] = 8.0f;
                targetWeights->data[i] = 2.0f;
            }
            for (const auto& b : blocks) {
                internal::reprojectDepthBlockAs(
                    form == 0 ? internal::DrawForm::plain : internal::DrawForm::avx2, *source,
                    *sourceWeights, *target, *targetWeights, b.x0, b.y0, b.x1, b.y1);
            }
            depths[form].assign(target->data, target->data + target->pixelCount());
            weights[form].assign(targetWeights->data, targetWeights->data + target->pixelCount());
        }
        const auto drawn = std::count_if(depths[0].begin(), depths[0].end(),
                                         [](float d) { return d != 0.0f && d != 8.0f; });
        EXPECT_GT(drawn, k.scale < 1.0 ? 100 : 1000);
        for (std::size_t i = 0; i < depths[0].size(); ++i) {
            ASSERT_EQ(std::memcmp(&depths[0][i], &depths[1][i], sizeof(float)), 0)
                << "depth at " << i << ": " << depths[0][i] << " plain, " << depths[1][i];
            ASSERT_EQ(std::memcmp(&weights[0][i], &weights[1][i], sizeof(float)), 0)
                << "weight at " << i << ": " << weights[0][i] << " plain, " << weights[1][i];
        }
    }
}

}  // namespace depth_reprojection_test
}  // namespace orb
