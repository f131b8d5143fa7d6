/*
 * Builds synthetic photos and samples from known gains and colours, runs the colour solver on them
 * and compares the result with the truth. makeScene supplies the data for the tests that solve or
 * differentiate, while the block-size test works on bare ColorParamBlock values. Block numbers put
 * the photos first and the samples after them, and the tests rely on this when they address a
 * sample's block or lay out a step vector. The derivative test calls optimize before querying
 * residuals, because that call groups the observations and builds sampleStart.
 */
#include "alignment/bundle/color_optimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace orb {
namespace color_optimizer_test {

// Synthetic photos with known log-gain polynomials of degree 2 looking at sample points of known
// colour; photo 0 is held at the identity, which fixes the gain/colour ambiguity.
struct ColorScene {
    // Indexed by photo; entry 0 keeps the default polynomial, matching the fixed block 0.
    std::vector<ColorPolynomial> truth;
    // True colours indexed by sample, kept apart from the starting values given to the solver.
    std::vector<float> colours;
    // Silent, with a tolerance far tighter than the default 1e-6, so that stopping early does not
    // add to the error the tests measure.
    SFM::ColorOptimizer optimizer{ColorOptimizerSettings{0, 1e-10, 50}};
};

// Random draws come from one seeded generator, so a scene is repeatable for a given seed and
// standard library. Adding, removing or reordering a draw changes everything generated after it.
ColorScene makeScene(int photos, int samples, double noise, unsigned seed) {
    ColorScene scene;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::normal_distribution<double> n(0, noise);
    for (int i = 0; i < photos; ++i) {
        ColorPolynomial p;
        if (i > 0) {
            for (int k = 0; k < 6; ++k) {
                // The constant term lies within 0.3 of zero, so on its own it scales a colour by
                // about 0.74 to 1.35; the other five terms stay within 0.08.
                p.coefficients[k] = static_cast<float>((k == 0 ? 0.3 : 0.08) * u(rng));
            }
        }
        scene.truth.push_back(p);
        ColorParamBlock block;
        block.fixed = i == 0;
        block.hasGain = true;
        block.degree = 2;
        // The solver starts from the default polynomial and not from the truth, so a good fit has
        // to come from the observations.
        ColorParamBlock::setCoefficients(block, {ColorPolynomial{}});
        scene.optimizer.blocks.push_back(block);
    }
    for (int s = 0; s < samples; ++s) {
        // Since u lies in [-1, 1), the colours fall between 0.3 and 0.7, well away from zero,
        // where a gain would have no visible effect.
        scene.colours.push_back(static_cast<float>(0.3 + 0.2 * (u(rng) + 1)));
    }
    // Each sample is seen by 4 random photos, always including photo 0 for every fourth sample.
    std::vector<std::vector<float>> seen(static_cast<std::size_t>(samples));
    for (int s = 0; s < samples; ++s) {
        for (int k = 0; k < 4; ++k) {
            // Maps u to a photo index: with 8 photos, u = 0.5 gives 1.5 / 2 * 8 = 6. The modulo
            // keeps a product that rounds up to the photo count in range. Draws are independent,
            // so one photo can see the same sample twice, at different positions.
            const int photo =
                (k == 0 && s % 4 == 0) ? 0 : static_cast<int>((u(rng) + 1) / 2 * photos) % photos;
            ColorObservation o;
            o.block = photo;
            o.sample = s;
            o.x = u(rng);
            o.y = u(rng);
            const double G =
                ColorPolynomial::logGain(scene.truth[static_cast<std::size_t>(photo)], o.x, o.y);
            // The forward model with no offset, plus noise: colour 0.5 under a log gain of 0.2 is
            // recorded as about 0.611.
            o.value = static_cast<float>(scene.colours[static_cast<std::size_t>(s)] * std::exp(G) +
                                         n(rng));
            seen[static_cast<std::size_t>(s)].push_back(o.value);
            scene.optimizer.observations.push_back(o);
        }
    }
    // Listed out of order on purpose: optimize groups them.
    std::shuffle(scene.optimizer.observations.begin(), scene.optimizer.observations.end(), rng);
    for (int s = 0; s < samples; ++s) {
        float mean = 0;
        for (const float v : seen[static_cast<std::size_t>(s)]) {
            // Dividing by 4 matches the four sightings generated per sample. The mean still
            // contains the photos' gains, so it is only a starting value.
            mean += v / 4;
        }
        ColorSample sample;
        ColorSample::set(sample, mean, 1.0);
        sample.index = s;
        scene.optimizer.samples.push_back(sample);
    }
    return scene;
}

TEST(ColorOptimizer, RecoversKnownGains) {
    const double noise = 0.002;
    ColorScene scene = makeScene(8, 1500, noise, 3);
    ASSERT_TRUE(scene.optimizer.optimize());
    // The gains and colours come back within a few noise units (relative to colours near 0.5).
    for (std::size_t i = 0; i < scene.truth.size(); ++i) {
        // Here 6000 observations determine 7 * 6 gain coefficients and 1500 colours.
        const ColorPolynomial& fitted =
            ColorParamBlock::coefficientsOf(scene.optimizer.blocks[i])[0];
        // The fitted curves are compared by value at nine positions inside the sampled range, with
        // a tolerance of 0.02, and not coefficient by coefficient.
        for (const double x : {-0.8, 0.0, 0.8}) {
            for (const double y : {-0.8, 0.0, 0.8}) {
                EXPECT_NEAR(ColorPolynomial::logGain(fitted, x, y),
                            ColorPolynomial::logGain(scene.truth[i], x, y), 10 * noise)
                    << i;
            }
        }
        // Offsets were not estimated and stay zero.
        for (int k = 10; k < 20; ++k) {
            EXPECT_EQ(fitted.coefficients[k], 0.0f);
        }
    }
    for (std::size_t s = 0; s < scene.colours.size(); ++s) {
        EXPECT_NEAR(scene.optimizer.samples[s].value, scene.colours[s], 10 * noise) << s;
    }
    // Grouped by sample after optimize.
    for (std::size_t s = 0; s < scene.colours.size(); ++s) {
        // With four sightings per sample, sample 2 owns observations 8 to 11. Reading the end from
        // entry s + 1 means sampleStart needs one entry more than there are samples.
        for (std::uint64_t o = scene.optimizer.sampleStart[s];
             o < scene.optimizer.sampleStart[s + 1]; ++o) {
            EXPECT_EQ(scene.optimizer.observations[o].sample, static_cast<std::int32_t>(s));
        }
    }
}

TEST(ColorOptimizer, BlockSizesFollowDegreeAndSwitches) {
    struct Case {
        int degree;
        bool gain, offset, fixed;
        std::size_t size;
    };
    // Degree 1 with gain and offset gives 3 * 2 = 6, degree 5 is capped at ten terms and gives 20,
    // and a fixed block gives 0 whatever its switches say.
    for (const Case c : {Case{0, true, false, false, 1}, Case{1, true, true, false, 6},
                         Case{2, true, false, false, 6}, Case{5, true, true, false, 20},
                         Case{2, true, true, true, 0}}) {
        ColorParamBlock b;
        b.degree = c.degree;
        b.hasGain = c.gain;
        b.hasOffset = c.offset;
        b.fixed = c.fixed;
        EXPECT_EQ(b.parameterCount(), c.size);
    }
}

// A fixed sample has no parameter but its observations still count.
TEST(ColorOptimizer, FixedSamplesTakeNoStep) {
    ColorScene scene = makeScene(3, 50, 0.0, 5);
    scene.optimizer.samples[0].fixed = true;
    const float before = scene.optimizer.samples[0].value;
    ASSERT_TRUE(scene.optimizer.optimize());
    EXPECT_EQ(scene.optimizer.samples[0].value, before);
    // The three photos are blocks 0 to 2, so block 3 is the fixed sample 0 and block 4 the free
    // sample 1.
    EXPECT_EQ(scene.optimizer.blockSize(3), 0u);
    EXPECT_EQ(scene.optimizer.blockSize(4), 1u);
    std::vector<std::size_t> out;
    // This call takes the sample's own index, not its block number; the four entries are its four
    // sightings.
    scene.optimizer.residualsOfBlock(0, out);
    EXPECT_EQ(out.size(), 4u);
}

// Derivatives of the observation, reference and regulariser terms against finite differences.
TEST(ColorOptimizer, JacobiansMatchFiniteDifferences) {
    ColorScene scene = makeScene(3, 20, 0.0, 7);
    SFM::ColorOptimizer& opt = scene.optimizer;
    for (ColorParamBlock& b : opt.blocks) {
        b.hasOffset = true;
        // Nonzero gain and offset values move the check away from the zero polynomial, where wrong
        // terms could cancel out. Offset coefficients start at index 10, so index 11 is the second
        // of them.
        b.coefficients[0].coefficients[0] = 0.1f;
        b.coefficients[0].coefficients[11] = 0.05f;
    }
    // Photo 0 must be free here, or it would have no columns to check.
    opt.blocks[0].fixed = false;
    opt.samples[2].hasReference = true;
    opt.samples[2].reference = 0.4f;
    opt.samples[2].referenceWeight = 3;
    opt.regularisers.push_back({1, 2.0});
    // No iterations are wanted: the derivatives are to be checked at the values set above.
    opt.settings.maxIterations = 0;
    ASSERT_TRUE(opt.optimize());  // builds sampleStart
    std::size_t total = 0;
    std::vector<std::size_t> offsets;
    for (std::size_t b = 0; b < opt.reducedBlockCount() + opt.eliminatedBlockCount(); ++b) {
        // Start of each block in the step vector. Each photo has 6 gain and 6 offset parameters,
        // so photos start at 0, 12 and 24, sample 0 at 36 and sample 1 at 37; the total is 56.
        offsets.push_back(total);
        total += opt.blockSize(b);
    }
    // Compares one residual's Jacobian with central differences, parameter by parameter. When pair
    // is false, e only appears in the failure message.
    auto check = [&](bool pair, std::size_t e, std::size_t r) {
        std::vector<std::size_t> blocks;
        if (pair) {
            opt.blocksOfPairResidual(e, r, blocks);
        } else {
            opt.blocksOfResidual(r, blocks);
        }
        const std::size_t rows = pair ? 1 : opt.residualSize(r);
        std::size_t cols = 0;
        for (const std::size_t b : blocks) {
            cols += opt.blockSize(b);
        }
        std::vector<double> J(rows * cols), v(rows);
        if (pair) {
            opt.evaluateResidualPair(e, r, nullptr, v.data(), J.data());
        } else {
            opt.evaluateResidual(r, nullptr, v.data(), J.data());
        }
        // Runs on across the blocks, because the Jacobian's columns follow the order in which the
        // residual lists its blocks.
        std::size_t col = 0;
        for (const std::size_t b : blocks) {
            for (std::size_t p = 0; p < opt.blockSize(b); ++p, ++col) {
                std::vector<double> vp(rows), vm(rows);
                for (const double sign : {1.0, -1.0}) {
                    // A fresh copy per probe keeps the steps from adding up and leaves opt
                    // unchanged for the next parameter.
                    SFM::ColorOptimizer copy = opt;
                    std::vector<double> step(total, 0.0);
                    step[offsets[b] + p] = sign * 1e-3;
                    copy.applyUpdate(step.data());
                    if (pair) {
                        copy.evaluateResidualPair(e, r, nullptr, (sign > 0 ? vp : vm).data(),
                                                  nullptr);
                    } else {
                        copy.evaluateResidual(r, nullptr, (sign > 0 ? vp : vm).data(), nullptr);
                    }
                }
                for (std::size_t c = 0; c < rows; ++c) {
                    // Single-precision storage limits the differences to about 1e-4.
                    EXPECT_NEAR(J[col * rows + c], -(vp[c] - vm[c]) / 2e-3, 2e-3)
                        << pair << " " << e << " " << r << " block " << b << " p " << p;
                }
            }
        }
    };
    std::vector<std::size_t> pairs;
    for (std::size_t e = 0; e < opt.samples.size(); ++e) {
        opt.residualsOfBlock(e, pairs);
        for (const std::size_t r : pairs) {
            check(true, e, r);
        }
    }
    // The regulariser on photo 1 is the only residual that involves no sample, so it has number 0.
    check(false, 0, 0);
    // trialCost(null) is the sum of every term.
    double sum = 0;
    for (std::size_t e = 0; e < opt.samples.size(); ++e) {
        opt.residualsOfBlock(e, pairs);
        for (const std::size_t r : pairs) {
            double c = 0;
            opt.evaluateResidualPair(e, r, &c, nullptr, nullptr);
            sum += c;
        }
    }
    double c = 0;
    opt.evaluateResidual(0, &c, nullptr, nullptr);
    EXPECT_NEAR(opt.trialCost(nullptr), sum + c, 1e-12);
}

}  // namespace color_optimizer_test

}  // namespace orb
