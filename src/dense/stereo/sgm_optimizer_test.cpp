#include "dense/stereo/sgm_optimizer.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "dense/stereo/census_cost.h"
#include "dense/stereo/cost_volume.h"
#include "dense/stereo/internal/sgm_path_step.h"
#include "dense/stereo/testing/sgm_reference.h"
#include "dense/stereo/wta_optimizer.h"
#include "foundation/cpu_features.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace sgm_optimizer_test {

using internal::SgForm;

// The feature masks of the recurrence forms this processor can run, the plain one first.
std::vector<int> sgFeatureMasks() {
    std::vector<int> masks = {0};
    const int f = cpuFeatures();
    if ((f & kCpuSse2) != 0) {
        masks.push_back(kCpuSse2);
    }
    if ((f & kCpuSsse3) != 0) {
        masks.push_back(kCpuSse2 | kCpuSsse3);
    }
    if ((f & kCpuSse41) != 0) {
        masks.push_back(kCpuSse2 | kCpuSsse3 | kCpuSse41);
    }
    if ((f & kCpuSse41) != 0 && (f & kCpuAvx) != 0 && __builtin_cpu_supports("avx2")) {
        masks.push_back(kCpuSse2 | kCpuSsse3 | kCpuSse41 | kCpuAvx);
    }
    return masks;
}

// A random path walked by the plain step and by every form the processor has, compared step by
// step: path costs, minima and sums.
struct SgStepRun {
    unsigned seed;
    std::vector<int> counts;
    int steps;
    int costs;          // costs in [0, costs)
    int p1Spread;       // p1 in [0, p1Spread); 0: p1 = 3 + step % 5
    int penaltySpread;  // penalty in [p1 + 1, p1 + penaltySpread]
    bool apart;         // input and output in separate arrays (else in place)
    // Held to the plain form too (else only sgStepOf's function to sgPathStep: sums beyond 32767,
    // where the 16-bit signed forms part from the others, tell the forms apart).
    bool againstPlain = true;
};

void sgCompareStepForms(const SgStepRun& run) {
    std::mt19937 rng(run.seed);
    for (int n : run.counts) {
        for (int mask : sgFeatureMasks()) {
            const SgForm form = internal::sgChooseForm(mask, n);
            // The form through sgPathStep and through the function sgStepOf gives for it.
            const internal::SgStep step = internal::sgStepOf(form);
            std::vector<std::uint16_t> prevPlain(n, 0);
            std::vector<std::uint16_t> prevForm(n, 0);
            std::vector<std::uint16_t> prevStep(n, 0);
            std::vector<std::uint16_t> nextPlain(n);
            std::vector<std::uint16_t> nextForm(n);
            std::vector<std::uint16_t> nextStep(n);
            std::vector<std::uint16_t> sumPlain(n, 0);
            std::vector<std::uint16_t> sumForm(n, 0);
            std::vector<std::uint16_t> sumStep(n, 0);
            int minPlain = 0;
            int minForm = 0;
            int minStep = 0;
            for (int k = 0; k < run.steps; ++k) {
                std::vector<std::uint16_t> c(n);
                for (auto& v : c) {
                    v = static_cast<std::uint16_t>(rng() % run.costs);
                }
                const int p1 =
                    run.p1Spread == 0 ? 3 + k % 5 : static_cast<int>(rng() % run.p1Spread);
                const int penalty = p1 + 1 + static_cast<int>(rng() % run.penaltySpread);
                std::uint16_t* outPlain = run.apart ? nextPlain.data() : prevPlain.data();
                std::uint16_t* outForm = run.apart ? nextForm.data() : prevForm.data();
                std::uint16_t* outStep = run.apart ? nextStep.data() : prevStep.data();
                minPlain =
                    internal::sgPathStep(SgForm::scalar, c.data(), prevPlain.data(), minPlain, n,
                                         p1, penalty, outPlain, sumPlain.data());
                minForm = internal::sgPathStep(form, c.data(), prevForm.data(), minForm, n, p1,
                                               penalty, outForm, sumForm.data());
                minStep = step(c.data(), prevStep.data(), minStep, n, p1, penalty, outStep,
                               sumStep.data());
                if (run.againstPlain) {
                    ASSERT_EQ(minForm, minPlain) << "n " << n << " mask " << mask << " step " << k;
                }
                ASSERT_EQ(minStep, minForm) << "n " << n << " mask " << mask << " step " << k;
                if (run.apart) {
                    prevPlain.swap(nextPlain);
                    prevForm.swap(nextForm);
                    prevStep.swap(nextStep);
                }
                if (run.againstPlain) {
                    ASSERT_EQ(prevForm, prevPlain) << "n " << n << " mask " << mask;
                }
                ASSERT_EQ(prevStep, prevForm) << "n " << n << " mask " << mask;
            }
            if (run.againstPlain) {
                EXPECT_EQ(sumForm, sumPlain) << "n " << n << " mask " << mask;
            }
            EXPECT_EQ(sumStep, sumForm) << "n " << n << " mask " << mask;
        }
    }
}

TEST(StereoOptSG, PathStepFormsAgreeWithThePlainForm) {
    // A path of 60 pixels with costs up to 63 and varying penalties, in place: sums stay far
    // below 32767.
    sgCompareStepForms({11, {8, 16, 64}, 60, 64, 0, 90, false});
}

TEST(StereoOptSG, StepFunctionOfAFormIsThatForm) {
    // Costs up to 4000 and large penalties drive the path costs and sums past 32767 within a few
    // steps, where each form saturates as its own: a function of another form would differ.
    sgCompareStepForms({23, {8, 16, 48, 64}, 30, 4000, 50, 3000, true, false});
}

TEST(StereoOptSG, EveryFormChosenForItsCounts) {
    struct Case {
        int n;
        SgForm withAvx2;  // the form the full mask gives
    };
    const Case kCases[] = {{8, SgForm::sse41},   {12, SgForm::scalar}, {16, SgForm::avx2},
                           {24, SgForm::sse41},  {40, SgForm::sse41},  {128, SgForm::avx2},
                           {130, SgForm::scalar}};
    const int full = kCpuSse2 | kCpuSsse3 | kCpuSse41 | kCpuAvx;
    const bool avx2 = __builtin_cpu_supports("avx2");
    for (const Case& c : kCases) {
        const SgForm expected = c.withAvx2 == SgForm::avx2 && !avx2 ? SgForm::sse41 : c.withAvx2;
        EXPECT_EQ(internal::sgChooseForm(full, c.n), expected) << c.n;
        // Without kCpuAvx the SSE4.1 form stays.
        EXPECT_NE(internal::sgChooseForm(full & ~kCpuAvx, c.n), SgForm::avx2) << c.n;
    }
}

TEST(StereoOptSG, PathStepFormsAgreeOnRandomLongPaths) {
    // Counts that fill the 16-lane form, counts that need the 8-lane or plain form, separate input
    // and output arrays, costs up to 255 and large penalties as census gives them (the sums stay
    // below 32767 over the 40 steps).
    sgCompareStepForms({5, {8, 16, 24, 48, 120, 128, 136, 256, 13}, 40, 256, 50, 800, true});
}

TEST(StereoOptSG, PathStepFirstPixelAndConstantCosts) {
    // From a zero start the first pixel's path costs are its costs; a path of equal costs keeps
    // them equal.
    std::vector<std::uint16_t> c(8, 17);
    std::vector<std::uint16_t> path(8, 0);
    std::vector<std::uint16_t> sums(8, 0);
    int m = 0;
    for (int step = 0; step < 5; ++step) {
        m = internal::sgPathStep(SgForm::scalar, c.data(), path.data(), m, 8, 4, 30, sums.data());
        EXPECT_EQ(path, c);
        EXPECT_EQ(m, 17);
    }
    EXPECT_EQ(sums, std::vector<std::uint16_t>(8, 85));
}

TEST(StereoOptSG, PenaltiesFollowTheGradient) {
    // Row 0: grey steps of 40 (g = 10), 3 (g = 0) and 8 (g = 2).
    const std::vector<std::uint8_t> grey = {0, 40, 43, 51};
    StereoOptSG sg(4, 10, 200, 0, 0);
    ASSERT_TRUE(sg.prepare8u(grey.data(), grey.data(), 4, 1, 1));
    sg.computePenalties(0, 0, 0, 4, 1);  // left to right
    EXPECT_EQ(sg.penaltyMap(), (std::vector<std::uint16_t>{200, 20, 200, 100}));
    sg.computePenalties(1, 0, 0, 4, 1);  // right to left: the last pixel starts the path
    EXPECT_EQ(sg.penaltyMap(), (std::vector<std::uint16_t>{20, 200, 100, 200}));
    // p2 / g below p1 + 1 is raised to it; p2 <= p1 gives p1 + 1 everywhere.
    StereoOptSG steep(4, 30, 200, 0, 0);
    ASSERT_TRUE(steep.prepare8u(grey.data(), grey.data(), 4, 1, 1));
    steep.computePenalties(0, 0, 0, 4, 1);
    EXPECT_EQ(steep.penaltyMap()[1], 31);
    StereoOptSG low(4, 30, 20, 0, 0);
    ASSERT_TRUE(low.prepare8u(grey.data(), grey.data(), 4, 1, 1));
    low.computePenalties(0, 0, 0, 4, 1);
    EXPECT_EQ(low.penaltyMap(), std::vector<std::uint16_t>(4, 31));
    // Colour: the largest channel difference (12, 3, 40) gives g = 10.
    const std::vector<std::uint8_t> colour = {100, 100, 100, 112, 97, 140};
    StereoOptSG c(4, 5, 300, 0, 0);
    ASSERT_TRUE(c.prepare8u(colour.data(), colour.data(), 2, 1, 3));
    c.computePenalties(0, 0, 0, 2, 1);
    EXPECT_EQ(c.penaltyMap(), (std::vector<std::uint16_t>{300, 30}));
    // Float: a difference of 0.25 times 64 gives g = 16.
    const std::vector<float> f = {0.5f, 0.75f};
    StereoOptSG fl(4, 5, 320, 0, 0);
    ASSERT_TRUE(fl.prepareFloat(f.data(), f.data(), 2, 1, 1));
    fl.computePenalties(0, 0, 0, 2, 1);
    EXPECT_EQ(fl.penaltyMap(), (std::vector<std::uint16_t>{320, 20}));
}

TEST(StereoOptSG, PathCountFromParameter) {
    EXPECT_EQ(StereoOptSG(4, 1, 2, 0, 0).pathCount(), 4);
    EXPECT_EQ(StereoOptSG(8, 1, 2, 0, 0).pathCount(), 8);
    EXPECT_EQ(StereoOptSG(5, 1, 2, 0, 0).pathCount(), 16);
    EXPECT_EQ(StereoOptSG(16, 1, 2, 0, 0).pathCount(), 16);
}

// Runs the optimiser on a constant cost volume: every path keeps the costs, so the sums (the
// chosen pixel's aux) are paths x cost. The minimum is made interior by a cheaper index 3.
float sgConstantSum(int paths, std::int64_t width, std::int64_t height) {
    const int ndisp = 8;
    // The prepared images are wider than the region, as a region of a larger pair is.
    const std::int64_t imageWidth = 40;
    std::vector<std::uint8_t> image(imageWidth * height, 50);
    std::vector<std::uint16_t> costs(width * height * ndisp, 10);
    for (std::int64_t i = 0; i < width * height; ++i) {
        costs[i * ndisp + 3] = 2;
    }
    StereoOptSG sg(paths, 1, 100, 0, 0);
    EXPECT_TRUE(sg.prepare8u(image.data(), image.data(), imageWidth, height, 1));
    std::vector<float> d(width * height, kStereoInvalid);
    std::vector<float> aux(width * height, kStereoInvalid);
    EXPECT_TRUE(sg.optimize(20, 0, 0, width, height, ndisp, costs.data(), d.data(), aux.data()));
    for (std::int64_t i = 1; i < width * height; ++i) {
        EXPECT_EQ(aux[i], aux[0]);
        EXPECT_EQ(d[i], 3.0f);
    }
    return aux[0];
}

TEST(StereoOptSG, EveryPathVisitsEveryPixelOnce) {
    for (int paths : {4, 8, 16}) {
        EXPECT_EQ(sgConstantSum(paths, 7, 5), 2.0f * paths) << paths;
        // One-pixel-wide and one-pixel-high regions, and a single pixel.
        EXPECT_EQ(sgConstantSum(paths, 1, 6), 2.0f * paths) << paths;
        EXPECT_EQ(sgConstantSum(paths, 6, 1), 2.0f * paths) << paths;
        EXPECT_EQ(sgConstantSum(paths, 1, 1), 2.0f * paths) << paths;
    }
}

TEST(StereoOptSG, RefusesEmptyAndOutsideRegions) {
    std::vector<std::uint8_t> image(16, 0);
    std::vector<std::uint16_t> costs(64, 0);
    std::vector<float> out(16, kStereoInvalid);
    StereoOptSG sg(4, 1, 2, 0, 0);
    EXPECT_FALSE(sg.optimize(0, 0, 0, 1, 1, 8, costs.data(), out.data(), out.data()));
    ASSERT_TRUE(sg.prepare8u(image.data(), image.data(), 4, 4, 1));
    EXPECT_FALSE(sg.optimize(3, 0, 0, 2, 1, 8, costs.data(), out.data(), out.data()));
    EXPECT_THROW((void)sg.optimize(0, 0, 0, 2, 2, 0, costs.data(), out.data(), out.data()),
                 std::bad_alloc);
    // A disparity count whose sums no address space holds is refused before any arithmetic
    // overflows.
    EXPECT_THROW((void)sg.optimize(0, 0, 0, 4, 4, (std::int64_t{1} << 60) + 1, costs.data(),
                                   out.data(), out.data()),
                 std::bad_alloc);
}

TEST(StereoOptSG, PlainFormAnnouncesEachNewLargestDisparityCountOnce) {
    std::vector<std::uint8_t> image(4, 0);
    std::vector<std::uint16_t> costs(4 * 100000, 1);
    std::vector<float> out(4, kStereoInvalid);
    testing::LogCapture log;
    StereoOptSG sg(4, 1, 2, 0, 0, 0);
    ASSERT_TRUE(sg.prepare8u(image.data(), image.data(), 2, 2, 1));
    // Counts far above anything a matcher uses, so no earlier test has printed them.
    ASSERT_TRUE(sg.optimize(0, 0, 0, 2, 2, 99999, costs.data(), out.data(), out.data()));
    ASSERT_TRUE(sg.optimize(0, 0, 0, 2, 2, 99999, costs.data(), out.data(), out.data()));
    ASSERT_TRUE(sg.optimize(0, 0, 0, 2, 2, 99998, costs.data(), out.data(), out.data()));
    EXPECT_EQ(log.out(), "Max disp: 99999\n");
}

// A textured image: value noise, linear between random samples at integer positions, so that a
// shifted copy can be drawn at fractional offsets.
struct SgTexture {
    int width;
    int height;
    std::vector<float> samples;

    SgTexture(int w, int h, unsigned seed) : width(w), height(h), samples((w + 64) * h) {
        std::mt19937 rng(seed);
        for (auto& s : samples) {
            s = static_cast<float>(rng() % 200 + 20);
        }
    }
    std::uint8_t at(double u, int y) const {
        u = std::clamp(u, 0.0, static_cast<double>(width + 62));
        const int i = static_cast<int>(std::floor(u));
        const double t = u - i;
        const float* row = &samples[static_cast<size_t>(y) * (width + 64)];
        return static_cast<std::uint8_t>(std::lround((1 - t) * row[i] + t * row[i + 1]));
    }
};

// Matches a pair drawn with the disparity a + b xr of right column xr (so that left column
// X = xr + a + b xr matches it) with census and the semi-global optimiser, and returns the share
// of checked pixels whose disparity lies within `tolerance` of the truth.
double sgShareRecovered(double a, double b, double tolerance, int mask) {
    const auto truth = [&](int x) { return x - (x - a) / (1 + b); };
    const int w = 96;
    const int h = 40;
    const int dmin = 0;
    const int ndisp = 32;
    const SgTexture texture(w, h, 99);
    std::vector<std::uint8_t> left(w * h);
    std::vector<std::uint8_t> right(w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            left[y * w + x] = texture.at(x, y);
            right[y * w + x] = texture.at(x + a + b * x, y);
        }
    }
    StereoCostCensus census(7, 5, 255, mask);
    StereoOptSG sg(8, 8, 96, 0, 1, mask);
    EXPECT_TRUE(census.prepare8u(left.data(), right.data(), w, h, 1));
    EXPECT_TRUE(sg.prepare8u(left.data(), right.data(), w, h, 1));
    std::vector<std::uint16_t> costs(w * h * ndisp);
    EXPECT_TRUE(census.compute(0, 0, dmin, w, h, ndisp, costs.data()));
    std::vector<float> d(w * h, kStereoInvalid);
    std::vector<float> aux(w * h, kStereoInvalid);
    EXPECT_TRUE(sg.optimize(0, 0, dmin, w, h, ndisp, costs.data(), d.data(), aux.data()));
    int good = 0;
    int checked = 0;
    // Skip the left band without right partners and the image border.
    for (int y = 3; y < h - 3; ++y) {
        for (int x = ndisp; x < w - 4; ++x) {
            ++checked;
            good += std::abs(d[y * w + x] - truth(x)) <= tolerance ? 1 : 0;
        }
    }
    return static_cast<double>(good) / checked;
}

TEST(StereoOptSG, RecoversConstantAndSlantedDisparity) {
    for (int mask : sgFeatureMasks()) {
        SCOPED_TRACE(mask);
        // The sub-pixel step is an interpolation of the cost curve, not a fit: on an integer
        // disparity it may move by up to 0.5.
        EXPECT_GE(sgShareRecovered(11.0, 0.0, 0.5, mask), 0.99);
        EXPECT_GE(sgShareRecovered(6.0, 0.15, 1.0, mask), 0.95);
    }
}

TEST(StereoOptSG, EveryFormGivesThePlainResult) {
    const int w = 40;
    const int h = 12;
    const int ndisp = 16;
    std::mt19937 rng(4);
    std::vector<std::uint8_t> image(w * h);
    for (auto& v : image) {
        v = static_cast<std::uint8_t>(rng());
    }
    std::vector<std::uint16_t> costs(w * h * ndisp);
    for (auto& c : costs) {
        c = static_cast<std::uint16_t>(rng() % 40);
    }
    std::vector<float> plainD;
    std::vector<float> plainAux;
    for (int mask : sgFeatureMasks()) {
        StereoOptSG sg(16, 7, 80, 0, 1, mask);
        ASSERT_TRUE(sg.prepare8u(image.data(), image.data(), w, h, 1));
        std::vector<float> d(w * h, kStereoInvalid);
        std::vector<float> aux(w * h, kStereoInvalid);
        ASSERT_TRUE(sg.optimize(0, 0, 0, w, h, ndisp, costs.data(), d.data(), aux.data()));
        if (mask == 0) {
            plainD = d;
            plainAux = aux;
        } else {
            EXPECT_EQ(d, plainD) << mask;
            EXPECT_EQ(aux, plainAux) << mask;
        }
    }
}

// Row sweeps against the path-by-path sums: every path count, regions of odd sizes, one pixel
// wide or high, off the image origin, disparity counts that fill the vector forms or not, every
// form and thread counts that fuse the directions of a sense or sweep each alone (16 threads: one
// per direction up to 16 paths); the selection on the reference sums must give the optimiser's
// disparities and costs bit for bit.
TEST(StereoOptSG, RowSweepsGiveThePathByPathSums) {
    struct Case {
        std::int64_t x0, y0, width, height, ndisp;
    };
    const Case kCases[] = {{0, 0, 37, 23, 16}, {3, 2, 29, 17, 24}, {1, 0, 1, 19, 32},
                           {0, 5, 31, 1, 16},  {2, 1, 21, 14, 12}, {0, 0, 130, 9, 48},
                           {0, 0, 1, 1, 8}};
    const std::int64_t imageWidth = 140;
    const std::int64_t imageHeight = 30;
    std::mt19937 rng(17);
    const int saved = omp_get_max_threads();
    // Grey and colour left images: the penalties of both come from the gradient table.
    for (const int channels : {1, 3}) {
        std::vector<std::uint8_t> image(imageWidth * imageHeight * channels);
        for (auto& v : image) {
            v = static_cast<std::uint8_t>(rng());
        }
        for (const Case& c : kCases) {
            std::vector<std::uint16_t> costs(c.width * c.height * c.ndisp);
            for (auto& v : costs) {
                v = static_cast<std::uint16_t>(rng() % 80);
            }
            for (int paths : {4, 8, 16}) {
                StereoOptSG reference(paths, 9, 150, 0, 1, 0);
                ASSERT_TRUE(reference.prepare8u(image.data(), image.data(), imageWidth, imageHeight,
                                                channels));
                const std::vector<std::uint16_t> sums = testing::referencePathSums(
                    reference, costs.data(), c.x0, c.y0, c.width, c.height, c.ndisp, 9);
                StereoOptWTA wta(0, 1);
                ASSERT_TRUE(
                    wta.prepare8u(image.data(), image.data(), imageWidth, imageHeight, channels));
                std::vector<float> wantD(c.width * c.height, kStereoInvalid);
                std::vector<float> wantAux(wantD);
                ASSERT_TRUE(wta.optimize(c.x0, c.y0, 0, c.width, c.height, c.ndisp, sums.data(),
                                         wantD.data(), wantAux.data()));
                for (int mask : sgFeatureMasks()) {
                    for (int threads : {1, 3, 16}) {
                        omp_set_num_threads(threads);
                        StereoOptSG sg(paths, 9, 150, 0, 1, mask);
                        ASSERT_TRUE(sg.prepare8u(image.data(), image.data(), imageWidth,
                                                 imageHeight, channels));
                        std::vector<float> d(c.width * c.height, kStereoInvalid);
                        std::vector<float> aux(d);
                        ASSERT_TRUE(sg.optimize(c.x0, c.y0, 0, c.width, c.height, c.ndisp,
                                                costs.data(), d.data(), aux.data()));
                        ASSERT_TRUE(std::equal(sums.begin(), sums.end(), sg.pathSums().begin(),
                                               sg.pathSums().end()))
                            << c.width << "x" << c.height << "x" << c.ndisp << " paths " << paths
                            << " mask " << mask << " threads " << threads << " channels "
                            << channels;
                        EXPECT_EQ(d, wantD) << c.width << "x" << c.height << "x" << c.ndisp
                                            << " paths " << paths << " mask " << mask;
                        EXPECT_EQ(aux, wantAux) << c.width << "x" << c.height << "x" << c.ndisp
                                                << " paths " << paths << " mask " << mask;
                    }
                }
            }
        }
    }
    omp_set_num_threads(saved);
}

// The sums buffer is kept from region to region and never cleared: the first row direction
// writes it. An optimiser whose buffer still holds a larger region's (saturated) sums must give
// the path-by-path sums of each next region, at every form and path count.
TEST(StereoOptSG, ReusedOptimiserGivesThePathByPathSums) {
    const std::int64_t imageWidth = 90;
    const std::int64_t imageHeight = 40;
    std::mt19937 rng(29);
    std::vector<std::uint8_t> image(imageWidth * imageHeight * 3);
    for (auto& v : image) {
        v = static_cast<std::uint8_t>(rng());
    }
    struct Region {
        std::int64_t x0, y0, width, height, ndisp;
        // High costs leave large sums behind (kept below the 32767 of the signed forms).
        std::uint16_t costCap;
    };
    const Region kRegions[] = {{0, 0, 80, 36, 48, 1500},
                               {5, 3, 33, 21, 16, 60},
                               {1, 2, 70, 30, 32, 60},
                               {0, 0, 17, 9, 8, 60}};
    const int saved = omp_get_max_threads();
    for (int paths : {4, 8, 16}) {
        for (int mask : sgFeatureMasks()) {
            omp_set_num_threads(3);
            StereoOptSG sg(paths, 9, 150, 0, 1, mask);
            StereoOptSG reference(paths, 9, 150, 0, 1, 0);
            ASSERT_TRUE(sg.prepare8u(image.data(), image.data(), imageWidth, imageHeight, 3));
            ASSERT_TRUE(
                reference.prepare8u(image.data(), image.data(), imageWidth, imageHeight, 3));
            for (const Region& r : kRegions) {
                std::vector<std::uint16_t> costs(r.width * r.height * r.ndisp);
                for (auto& v : costs) {
                    v = static_cast<std::uint16_t>(rng() % r.costCap);
                }
                const std::vector<std::uint16_t> want = testing::referencePathSums(
                    reference, costs.data(), r.x0, r.y0, r.width, r.height, r.ndisp, 9);
                std::vector<float> d(r.width * r.height, kStereoInvalid);
                std::vector<float> aux(d);
                ASSERT_TRUE(sg.optimize(r.x0, r.y0, 0, r.width, r.height, r.ndisp, costs.data(),
                                        d.data(), aux.data()));
                ASSERT_TRUE(std::equal(want.begin(), want.end(), sg.pathSums().begin(),
                                       sg.pathSums().end()))
                    << r.width << "x" << r.height << "x" << r.ndisp << " paths " << paths
                    << " mask " << mask;
            }
        }
    }
    omp_set_num_threads(saved);
}

TEST(StereoOptSG, SameResultAtEveryThreadCount) {
    const int w = 50;
    const int h = 30;
    const int ndisp = 24;
    std::mt19937 rng(21);
    std::vector<std::uint8_t> image(w * h);
    for (auto& v : image) {
        v = static_cast<std::uint8_t>(rng());
    }
    std::vector<std::uint16_t> costs(w * h * ndisp);
    for (auto& c : costs) {
        c = static_cast<std::uint16_t>(rng() % 60);
    }
    const int saved = omp_get_max_threads();
    std::vector<float> first;
    // Every grouping of the vertical directions into sweeps: two (1 and 2 threads), uneven
    // senses (3, 5), several directions a sweep (8) and each alone (14).
    for (int threads : {1, 2, 3, 5, 8, 14}) {
        omp_set_num_threads(threads);
        StereoOptSG sg(16, 6, 90, 0, 1);
        ASSERT_TRUE(sg.prepare8u(image.data(), image.data(), w, h, 1));
        std::vector<float> d(w * h, kStereoInvalid);
        std::vector<float> aux(w * h, kStereoInvalid);
        ASSERT_TRUE(sg.optimize(0, 0, 0, w, h, ndisp, costs.data(), d.data(), aux.data()));
        d.insert(d.end(), aux.begin(), aux.end());
        if (first.empty()) {
            first = d;
        } else {
            EXPECT_EQ(d, first) << threads;
        }
    }
    omp_set_num_threads(saved);
}

TEST(StereoOptSG, RangedWithOneRangeEverywhereMatchesUniform) {
    const int w = 17;
    const int h = 9;
    const int ndisp = 12;
    const int dmin = 2;
    std::mt19937 rng(8);
    std::vector<std::uint8_t> image(w * h);
    for (auto& v : image) {
        v = static_cast<std::uint8_t>(rng());
    }
    std::vector<std::uint16_t> costs(w * h * ndisp);
    for (auto& c : costs) {
        c = static_cast<std::uint16_t>(rng() % 50);
    }
    StereoOptSG uniform(16, 5, 60, 0, 1, 0);
    ASSERT_TRUE(uniform.prepare8u(image.data(), image.data(), w, h, 1));
    std::vector<float> d(w * h, kStereoInvalid);
    std::vector<float> aux(w * h, kStereoInvalid);
    ASSERT_TRUE(uniform.optimize(0, 0, dmin, w, h, ndisp, costs.data(), d.data(), aux.data()));

    std::vector<std::int32_t> lo(w * h, dmin);
    std::vector<std::int32_t> hi(w * h, dmin + ndisp);
    StereoCostVolume v;
    v.setRanged(0, 0, w, h, lo.data(), hi.data());
    std::copy(costs.begin(), costs.end(), v.costs(0, 0));
    // Every form of the ranged aggregation against the plain uniform one (ndisp 12 is no
    // multiple of 8, so the vector forms are tried on a 16-wide copy below as well).
    for (int mask : sgFeatureMasks()) {
        StereoCostVolume copy;
        copy.setRanged(0, 0, w, h, lo.data(), hi.data());
        std::copy(costs.begin(), costs.end(), copy.costs(0, 0));
        StereoOptSG ranged(16, 5, 60, 0, 1, mask);
        ASSERT_TRUE(ranged.prepare8u(image.data(), image.data(), w, h, 1));
        std::vector<float> rd(w * h, kStereoInvalid);
        std::vector<float> raux(w * h, kStereoInvalid);
        ASSERT_TRUE(ranged.optimizeRanged(copy, rd.data(), raux.data()));
        // The optimisers differ only in their consistency tests; the sums must agree exactly.
        for (int i = 0; i < w * h; ++i) {
            if (raux[i] != kStereoInvalid && aux[i] != kStereoInvalid) {
                ASSERT_EQ(raux[i], aux[i]) << i << " mask " << mask;
                ASSERT_EQ(rd[i], d[i]) << i << " mask " << mask;
            }
        }
    }
}

TEST(StereoOptSG, RangedVectorFormsMatchThePlainForm) {
    // Ranges of 16 starting at multiples of 8, shifting between rows: steps between equal
    // ranges take the vector forms, steps between different ones the plain recurrence.
    const int w = 15;
    const int h = 11;
    std::mt19937 rng(9);
    std::vector<std::uint8_t> image(w * h);
    for (auto& v : image) {
        v = static_cast<std::uint8_t>(rng());
    }
    std::vector<std::int32_t> lo(w * h);
    std::vector<std::int32_t> hi(w * h);
    for (int i = 0; i < w * h; ++i) {
        lo[i] = 8 * ((i / w) % 3);
        hi[i] = lo[i] + 16;
    }
    std::vector<float> plain;
    for (int mask : sgFeatureMasks()) {
        StereoCostVolume v;
        v.setRanged(0, 0, w, h, lo.data(), hi.data());
        std::mt19937 costRng(3);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int k = 0; k < 16; ++k) {
                    v.costs(x, y)[k] = static_cast<std::uint16_t>(costRng() % 45);
                }
            }
        }
        StereoOptSG sg(16, 4, 70, 0, 1, mask);
        ASSERT_TRUE(sg.prepare8u(image.data(), image.data(), w, h, 1));
        std::vector<float> d(w * h, kStereoInvalid);
        std::vector<float> aux(w * h, kStereoInvalid);
        ASSERT_TRUE(sg.optimizeRanged(v, d.data(), aux.data()));
        d.insert(d.end(), aux.begin(), aux.end());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                d.insert(d.end(), v.costs(x, y), v.costs(x, y) + 16);
            }
        }
        if (mask == 0) {
            plain = d;
        } else {
            EXPECT_EQ(d, plain) << mask;
        }
    }
}

TEST(StereoOptSG, RangedNeighboursWithoutOverlapAndEmptyRanges) {
    // Alternating ranges [0, 8) and [16, 24), and an empty pixel: all sums stay finite and the
    // pixel after the empty one restarts its paths.
    const int w = 6;
    const int h = 3;
    std::vector<std::uint8_t> image(40 * h, 0);
    std::vector<std::int32_t> lo(w * h);
    std::vector<std::int32_t> hi(w * h);
    for (int i = 0; i < w * h; ++i) {
        lo[i] = (i % 2) * 16;
        hi[i] = lo[i] + 8;
    }
    lo[8] = std::numeric_limits<std::int32_t>::max();
    hi[8] = lo[8];
    StereoCostVolume v;
    v.setRanged(30, 0, w, h, lo.data(), hi.data());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < v.ndisp(x, y); ++k) {
                v.costs(x, y)[k] = static_cast<std::uint16_t>(k == 4 ? 1 : 20);
            }
        }
    }
    StereoOptSG sg(16, 3, 50, 0, 0, 0);
    ASSERT_TRUE(sg.prepare8u(image.data(), image.data(), 40, h, 1));
    std::vector<float> d(w * h, kStereoInvalid);
    std::vector<float> aux(w * h, kStereoInvalid);
    ASSERT_TRUE(sg.optimizeRanged(v, d.data(), aux.data()));
    for (int i = 0; i < w * h; ++i) {
        if (i == 8) {
            EXPECT_EQ(d[i], kStereoInvalid);
            continue;
        }
        EXPECT_EQ(d[i], lo[i] + 4.0f) << i;
        EXPECT_LT(aux[i], 16 * 60.0f) << i;
    }
    EXPECT_EQ(v.ndisp(2, 1), 0);
}

TEST(StereoOptSG, RangedStepTakesClampedNeighbourCosts) {
    // Two pixels of one row, ranges [0, 4) and [2, 6), flat image (penalty p2 = 20), p1 = 3, four
    // paths. Left to right, pixel 1 sees pixel 0's costs {9, 0, 9, 9} at disparities 0..3,
    // disparities beyond 3 reading disparity 3: d = 2 gets 5 + min(9, 0 + 3, 9 + 3, 20) = 8, the
    // others 5 + 9. Right to left, pixel 0 sees pixel 1's flat 5s everywhere: its costs. The
    // vertical paths hold single pixels.
    std::vector<std::int32_t> lo = {0, 2};
    std::vector<std::int32_t> hi = {4, 6};
    StereoCostVolume v;
    v.setRanged(10, 0, 2, 1, lo.data(), hi.data());
    const std::uint16_t c0[] = {9, 0, 9, 9};
    std::copy(c0, c0 + 4, v.costs(0, 0));
    std::fill(v.costs(1, 0), v.costs(1, 0) + 4, std::uint16_t{5});
    const std::vector<std::uint8_t> image(20, 7);
    StereoOptSG sg(4, 3, 20, 0, 0, 0);
    ASSERT_TRUE(sg.prepare8u(image.data(), image.data(), 20, 1, 1));
    std::vector<float> d(2, kStereoInvalid);
    std::vector<float> aux(2, kStereoInvalid);
    ASSERT_TRUE(sg.optimizeRanged(v, d.data(), aux.data()));
    EXPECT_EQ(std::vector<std::uint16_t>(v.costs(0, 0), v.costs(0, 0) + 4),
              (std::vector<std::uint16_t>{36, 0, 36, 36}));
    EXPECT_EQ(std::vector<std::uint16_t>(v.costs(1, 0), v.costs(1, 0) + 4),
              (std::vector<std::uint16_t>{23, 29, 29, 29}));
    EXPECT_EQ(d[0], 1.0f);
}

TEST(StereoOptSG, NegativePenaltiesAndUnusableFloatGradients) {
    // A negative p1 is taken as 0: a path's first pixel keeps its costs and constant costs stay
    // constant (with p1 < 0 they would fall below the costs and wrap the 16-bit sums).
    std::vector<std::uint8_t> image(16, 0);
    std::vector<std::uint16_t> costs(8 * 8, 10);
    for (int i = 0; i < 8; ++i) {
        costs[i * 8 + 3] = 2;
    }
    StereoOptSG sg(4, -5, 100, 0, 0, 0);
    ASSERT_TRUE(sg.prepare8u(image.data(), image.data(), 16, 1, 1));
    std::vector<float> d(8, kStereoInvalid);
    std::vector<float> aux(8, kStereoInvalid);
    ASSERT_TRUE(sg.optimize(8, 0, 0, 8, 1, 8, costs.data(), d.data(), aux.data()));
    EXPECT_EQ(aux, std::vector<float>(8, 8.0f));
    // Float steps that are NaN count as none (full p2), infinite or huge ones as the steepest
    // edge (p1 + 1).
    const std::vector<float> f = {0.0f, NAN, 0.0f, INFINITY, 0.0f, 1e30f};
    StereoOptSG fl(4, 5, 320, 0, 0);
    ASSERT_TRUE(fl.prepareFloat(f.data(), f.data(), 6, 1, 1));
    fl.computePenalties(0, 0, 0, 6, 1);
    EXPECT_EQ(fl.penaltyMap(), (std::vector<std::uint16_t>{320, 320, 320, 6, 6, 6}));
}

}  // namespace sgm_optimizer_test

}  // namespace orb
