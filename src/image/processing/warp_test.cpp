#include "image/processing/warp.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/cpu_features.h"
#include "image/processing/internal/bilinear_quads_u8.h"
#include "image/processing/internal/warp_sampling.h"
#include "image/processing/testing/warp_test_support.h"

namespace orb {

namespace warp_test {

using warp_test::countDifferences;
using warp_test::randomImage;
using warp_test::testCalibration;
using warp_test::transform;

const Calibration::Type kAllTypes[] = {
    Calibration::ideal,       Calibration::frame,
    Calibration::fisheye,     Calibration::equisolid_fisheye,
    Calibration::spherical,   Calibration::transverse_spherical,
    Calibration::cylindrical, Calibration::transverse_cylindrical,
};

// A 4 x 3 one-channel double image with value 10 x + y at column x, row y.
typed_image<double> ramp() {
    typed_image<double> image(4, 3, 1);
    for (size_t y = 0; y < 3; ++y) {
        for (size_t x = 0; x < 4; ++x) {
            image.at(x, y, 0) = 10.0 * x + y;
        }
    }
    return image;
}

TEST(SampleBilinear, FollowsTheSamplingRuleOverTheWholeFootprint) {
    const typed_image<double> image = ramp();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y;
        double expected;
    };
    const Case cases[] = {
        {0.5, 0.5, 0},      // first pixel centre
        {2.5, 1.5, 21},     // inner centre
        {3.5, 2.5, 32},     // last column and row keep their values
        {1.0, 0.5, 5},      // halfway between two centres
        {1.25, 1.0, 8},     // both axes interpolated: 7.5 + 0.5
        {0.1, 0.2, 0},      // half pixel before the first centre: the edge pixel
        {4.0, 3.0, 32},     // the image's far corner
        {3.75, 1.0, 30.5},  // beyond the last column centre: clamped to it
        {-0.01, 1.0, nan},  // outside the footprint
        {2.0, 3.01, nan},  {nan, 1.0, nan}, {1.0, std::numeric_limits<double>::infinity(), nan},
    };
    for (const Case& c : cases) {
        double out = -1;
        internal::sampleBilinear(image, {c.x, c.y}, &out);
        if (std::isnan(c.expected)) {
            EXPECT_EQ(out, 0) << c.x << ", " << c.y << " lies outside";
        } else {
            EXPECT_NEAR(out, c.expected, 1e-12) << c.x << ", " << c.y;
        }
    }
}

TEST(SampleBilinear, SnapsRoundingNoiseOntoPixelCentres) {
    typed_image<unsigned char> image(3, 1, 1);
    image.at(0, 0, 0) = 100;
    image.at(1, 0, 0) = 200;
    image.at(2, 0, 0) = 50;
    unsigned char out = 0;
    // Just before the centre of pixel 1: without the snap 200 would come out as 199.
    internal::sampleBilinear(image, {1.5 - 1e-12, 0.5}, &out);
    EXPECT_EQ(out, 200);
    // A real sub-pixel offset is interpolated and truncated toward zero.
    internal::sampleBilinear(image, {1.5 + 0.3, 0.5}, &out);
    EXPECT_EQ(out, 155);  // 200 - 0.3 * 150 = 155.0000...
    internal::sampleBilinear(image, {1.5 + 0.33, 0.5}, &out);
    EXPECT_EQ(out, 150);  // 150.5 truncated
}

TEST(SampleBilinear, DoesNotSpreadNaNThroughTapsOfZeroWeight) {
    typed_image<float> image(3, 3, 1);
    for (size_t i = 0; i < 9; ++i) {
        image.data[i] = static_cast<float>(i);
    }
    image.at(2, 1, 0) = std::numeric_limits<float>::quiet_NaN();
    float out = 0;
    internal::sampleBilinear(image, {1.5, 1.5}, &out);
    EXPECT_EQ(out, 4.0f);
    internal::sampleBilinear(image, {2.0, 1.5}, &out);
    EXPECT_TRUE(std::isnan(out)) << "a NaN neighbour with weight 1/2 does spread";
}

TEST(SampleBilinear, GivesZeroForSourcesWithoutRowsOrColumns) {
    typed_image<unsigned short> image(0, 5, 2);
    unsigned short out[2] = {9, 9};
    internal::sampleBilinear(image, {0.0, 1.0}, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

// Sample positions that exercise every rule of the sampler on a w x h image: random positions in
// and around the footprint, pixel centres, positions within and just beyond the snap distance of
// a centre, the footprint's edges and corners (the last row and column in particular), and
// non-finite coordinates.
std::vector<double> samplerPositions(size_t w, size_t h, unsigned seed) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double W = static_cast<double>(w), H = static_cast<double>(h);
    std::vector<double> xy;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> ux(-1, W + 1), uy(-1, H + 1);
    for (int k = 0; k < 400; ++k) {
        xy.push_back(ux(random));
        xy.push_back(uy(random));
    }
    const double xs[] = {0,          0.25,       0.5,       0.5 + 5e-10, 0.5 - 5e-10,
                         1.5 + 2e-9, 1.5 - 2e-9, 1.0,       W - 0.5,     W - 0.5 - 1e-10,
                         W - 0.75,   W,          W + 1e-12, -1e-12,      nan,
                         inf};
    for (const double x : xs) {
        for (const double y : {0.0, 0.5, 0.7, H - 0.5, H - 0.7, H - 0.5 + 5e-10, H, -inf}) {
            xy.push_back(x);
            xy.push_back(y);
            xy.push_back(y < W ? y : x);  // mirrored, for the other axis's rules
            xy.push_back(x < H ? x : y);
        }
    }
    return xy;
}

template <class T>
void expectRunsEqualPlainSampling() {
    const std::pair<size_t, size_t> sizes[] = {{0, 3}, {4, 0}, {1, 1},  {1, 5},
                                               {7, 1}, {9, 6}, {33, 17}};
    for (const auto& [w, h] : sizes) {
        for (const int channels : {1, 2, 3, 4, 5}) {
            const typed_image<T> source = randomImage<T>(w, h, channels, unsigned(w * 7 + h));
            const std::vector<double> xy = samplerPositions(w, h, unsigned(channels));
            const size_t count = xy.size() / 2;
            const size_t n = static_cast<size_t>(channels);
            std::vector<T> plain(count * n), run(count * n);
            for (size_t p = 0; p < count; ++p) {
                internal::sampleBilinear(source, {xy[2 * p], xy[2 * p + 1]}, &plain[p * n]);
            }
            // The same positions as prepared points for this source size.
            std::vector<double> prepared(xy.size());
            internal::preparePositions(xy.data(), count, w, h, prepared.data());
            // Runs of several lengths, so that run ends fall everywhere; the plain (SSE2) and the
            // AVX forms of the 8-bit kernels where the processor has AVX; positions and prepared
            // points.
            for (const bool fromPrepared : {false, true}) {
                for (const int features : {0, cpuFeatures(), internal::vectorFeatures()}) {
                    for (const size_t length : {size_t(1), size_t(2), size_t(7), count}) {
                        for (size_t p = 0; p < count; p += length) {
                            const size_t c = std::min(length, count - p);
                            const double* at = fromPrepared ? &prepared[2 * p] : &xy[2 * p];
                            T* to = &run[p * n];
                            const auto sample = [&](auto channelCount) {
                                constexpr int N = decltype(channelCount)::value;
                                if (fromPrepared) {
                                    internal::sampleBilinearRun<N, true>(source, at, c, to,
                                                                         features);
                                } else {
                                    internal::sampleBilinearRun<N>(source, at, c, to, features);
                                }
                            };
                            internal::withChannelCount(channels, sample);
                        }
                        EXPECT_EQ(std::memcmp(plain.data(), run.data(), plain.size() * sizeof(T)),
                                  0)
                            << w << " x " << h << " x " << channels << ", runs of " << length
                            << ", features " << features << ", prepared " << fromPrepared;
                    }
                }
            }
        }
    }
}

TEST(SampleBilinear, RunsGiveThePlainSamplesBitForBit) {
    expectRunsEqualPlainSampling<unsigned char>();
    expectRunsEqualPlainSampling<unsigned short>();
    expectRunsEqualPlainSampling<unsigned int>();
    expectRunsEqualPlainSampling<float>();
    expectRunsEqualPlainSampling<double>();
}

// The vector samplers that take several pixels per step, with the group size they work in.
struct GroupSampler {
    const char* name;
    size_t group;
    bool (*usable)(int features);
    size_t (*positions3)(const typed_image<unsigned char>&, const double*, size_t, unsigned char*);
    size_t (*positions4)(const typed_image<unsigned char>&, const double*, size_t, unsigned char*);
    size_t (*prepared3)(const typed_image<unsigned char>&, const double*, size_t, unsigned char*);
    size_t (*prepared4)(const typed_image<unsigned char>&, const double*, size_t, unsigned char*);
};

const GroupSampler kGroupSamplers[] = {
    {"four pixels", 4, internal::quadSamplerUsable, internal::sampleQuadsU8<3>,
     internal::sampleQuadsU8<4>, internal::samplePreparedQuadsU8<3>,
     internal::samplePreparedQuadsU8<4>},
    {"eight pixels", 8, internal::octSamplerUsable, internal::sampleOctsU8<3>,
     internal::sampleOctsU8<4>, internal::samplePreparedOctsU8<3>,
     internal::samplePreparedOctsU8<4>},
};

TEST(SampleBilinear, GroupStepsGiveThePlainSamplesBitForBit) {
    // Random pixels, a constant 255 (where the weights' rounding can give 254) and two levels;
    // rows padded beyond the width (a view into a wider image); the smallest sizes the samplers
    // take; and widths whose last pixel ends the data, where three-channel steps that would
    // read past it go to the per-pixel sampler.
    enum Fill { kRandom, kConstant, kTwoLevels };
    struct Case {
        size_t w, h, pad;
        int channels;
        Fill fill;
    };
    const Case cases[] = {
        {2, 2, 0, 3, kRandom},      {2, 9, 0, 4, kRandom},      {11, 2, 0, 3, kRandom},
        {37, 23, 0, 3, kRandom},    {37, 23, 0, 4, kRandom},    {37, 23, 5, 3, kRandom},
        {16, 12, 3, 4, kRandom},    {29, 17, 0, 3, kConstant},  {29, 17, 0, 4, kConstant},
        {29, 17, 0, 3, kTwoLevels}, {29, 17, 2, 4, kTwoLevels},
    };
    const int features = internal::vectorFeatures();
    for (const GroupSampler& sampler : kGroupSamplers) {
        if (!sampler.usable(features)) {
            // This processor never uses it.
            RecordProperty(std::string("skipped ") + sampler.name, "not usable here");
            continue;
        }
        for (const Case& c : cases) {
            typed_image<unsigned char> source =
                randomImage<unsigned char>(c.w + c.pad, c.h, c.channels, unsigned(c.w * 13 + c.h));
            for (size_t i = 0; i < c.h; ++i) {
                for (size_t k = 0; k < (c.w + c.pad) * c.channels; ++k) {
                    unsigned char& v = source.row(i)[k];
                    v = c.fill == kConstant ? 255 : c.fill == kTwoLevels ? (v & 1) * 255 : v;
                }
            }
            source.width = c.w;  // the padding stays in the stride
            std::vector<double> xy = samplerPositions(c.w, c.h, unsigned(c.w));
            // A dense grid over the last two rows and columns and the footprint's far edge.
            const double W = static_cast<double>(c.w), H = static_cast<double>(c.h);
            for (double y = H - 2; y <= H + 0.01; y += 0.125) {
                for (double x = W - 2; x <= W + 0.01; x += 0.125) {
                    xy.push_back(x);
                    xy.push_back(y);
                }
            }
            const size_t count = xy.size() / 2;
            const size_t n = static_cast<size_t>(c.channels);
            std::vector<unsigned char> plain(count * n), groups(count * n);
            for (size_t p = 0; p < count; ++p) {
                internal::sampleBilinear(source, {xy[2 * p], xy[2 * p + 1]}, &plain[p * n]);
            }
            std::vector<double> prepared(xy.size());
            internal::preparePositions(xy.data(), count, c.w, c.h, prepared.data());
            for (const bool fromPrepared : {false, true}) {
                const auto sample =
                    fromPrepared ? (c.channels == 3 ? sampler.prepared3 : sampler.prepared4)
                                 : (c.channels == 3 ? sampler.positions3 : sampler.positions4);
                // A sentinel beyond the groups: nothing past the last whole group is written.
                std::fill(groups.begin(), groups.end(), 77);
                const size_t done = sample(source, fromPrepared ? prepared.data() : xy.data(),
                                           count, groups.data());
                ASSERT_EQ(done, count / sampler.group * sampler.group)
                    << sampler.name << ", " << c.w << " x " << c.h;
                EXPECT_EQ(std::memcmp(plain.data(), groups.data(), done * n), 0)
                    << sampler.name << ", " << c.w << " x " << c.h << " x " << c.channels << " + "
                    << c.pad << ", fill " << c.fill << ", prepared " << fromPrepared;
                EXPECT_TRUE(std::all_of(groups.begin() + done * n, groups.end(),
                                        [](unsigned char v) { return v == 77; }))
                    << sampler.name << ", " << c.w << " x " << c.h << " x " << c.channels;
            }
        }
        // One row or one column: left to the per-pixel sampler.
        const double at[16] = {0.5, 0.5, 0.7, 0.5, 0.5, 0.7, 0.9, 0.9,
                               0.5, 0.5, 0.7, 0.5, 0.5, 0.7, 0.9, 0.9};
        unsigned char out[32];
        EXPECT_EQ(sampler.positions3(randomImage<unsigned char>(1, 5, 3, 1), at, 8, out), 0u);
        EXPECT_EQ(sampler.positions4(randomImage<unsigned char>(5, 1, 4, 1), at, 8, out), 0u);
    }
}

TEST(WarpImage, GivesThePlainPerPixelResultForEveryPairOfSensorTypes) {
    // The row loops specialise on the calibrations (pinhole and Brown-only frame cameras) and on
    // the channel count; every pair of types, both Brown flags, the residual correction and the
    // channel counts must give what the general functions give pixel by pixel.
    std::vector<Calibration> calibrations;
    for (const auto type : kAllTypes) {
        calibrations.push_back(testCalibration(type));
    }
    Calibration noBrown = testCalibration(Calibration::frame);
    noBrown.hasDistortion = false;
    calibrations.push_back(noBrown);
    Calibration residual = testCalibration(Calibration::frame);
    residual.hasResidualCorrection = true;
    residual.residualBase = 40;
    residual.a1 = 1e-4;
    residual.a5 = -2e-5;
    calibrations.push_back(residual);
    Calibration flat = testCalibration(Calibration::ideal);
    flat.f = 0;  // no rays at all
    calibrations.push_back(flat);
    // A view of more than 130 degrees: after the turn some of its rays point behind the photo.
    Calibration widePinhole = testCalibration(Calibration::ideal);
    widePinhole.f = 8;
    calibrations.push_back(widePinhole);
    // The whole sphere across 31 pixels: as the view, its rays behind a pinhole photo would
    // land inside the photo, mirrored, without the test of the ray's direction.
    Calibration sphere = testCalibration(Calibration::spherical);
    sphere.f = 31 / (2 * warp_test::kPi);
    sphere.b1 = sphere.b2 = sphere.cx = sphere.cy = 0;
    calibrations.push_back(sphere);

    const Matrix4x4 trans0 = transform(0.05, -0.1, 0.2);
    const Matrix4x4 trans1 = transform(-0.3, 0.45, -0.1);
    const auto u8 = randomImage<unsigned char>(160, 120, 3, 21);
    const auto u8one = randomImage<unsigned char>(160, 120, 1, 22);
    const auto u8four = randomImage<unsigned char>(160, 120, 4, 23);
    const auto f32 = randomImage<float>(160, 120, 2, 24);
    const auto f64 = randomImage<double>(160, 120, 3, 25);
    // Double samples show any change of the positions' last bits.
    const auto f64one = randomImage<double>(160, 120, 1, 26);
    for (size_t a = 0; a < calibrations.size(); ++a) {
        for (size_t b = 0; b < calibrations.size(); ++b) {
            const Calibration& calib0 = calibrations[a];
            Calibration calib1 = calibrations[b];
            calib1.width = 31;  // a smaller view keeps the general functions' cost down
            calib1.height = 23;
            const auto label = [&] {
                return "photo type " + std::to_string(calib0.type) + " (#" + std::to_string(a) +
                       "), view type " + std::to_string(calib1.type) + " (#" + std::to_string(b) +
                       ")";
            };
            EXPECT_TRUE(
                warp_test::sameBits(warpImageU8(u8, trans0, trans1, calib0, calib1),
                                    warp_test::plainWarp(u8, trans0, trans1, calib0, calib1)))
                << label();
            EXPECT_TRUE(
                warp_test::sameBits(warpImageDouble(f64one, trans0, trans1, calib0, calib1),
                                    warp_test::plainWarp(f64one, trans0, trans1, calib0, calib1)))
                << label();
            // The other samplers (their equality is checked on their own above) in turn.
            switch ((a + b) % 4) {
                case 0:
                    EXPECT_TRUE(warp_test::sameBits(
                        reprojectImage(u8one, trans0, trans1, calib0, calib1),
                        warp_test::plainWarp(u8one, trans0, trans1, calib0, calib1)))
                        << label();
                    break;
                case 1:
                    EXPECT_TRUE(warp_test::sameBits(
                        warpImageU8(u8four, trans0, trans1, calib0, calib1),
                        warp_test::plainWarp(u8four, trans0, trans1, calib0, calib1)))
                        << label();
                    break;
                case 2:
                    EXPECT_TRUE(warp_test::sameBits(
                        warpImageFloat(f32, trans0, trans1, calib0, calib1),
                        warp_test::plainWarp(f32, trans0, trans1, calib0, calib1)))
                        << label();
                    break;
                default:
                    EXPECT_TRUE(warp_test::sameBits(
                        warpImageDouble(f64, trans0, trans1, calib0, calib1),
                        warp_test::plainWarp(f64, trans0, trans1, calib0, calib1)))
                        << label();
                    break;
            }
        }
    }
}

TEST(WarpImage, VectorFormsOfThePinholePositionsAgree) {
    // Pinhole view and pinhole photo go two (SSE2), four (AVX) or eight (AVX-512) pixels at a
    // time, the rest one by one; the warp tests compare the form this processor takes with the
    // plain per-pixel warp, this one each form (features 0: the scalar loop alone) with the
    // scalar loop. Every run length and start column,
    // rays behind the photo, a view without rays and a rotation with non-finite entries.
    const double inf = std::numeric_limits<double>::infinity();
    Calibration view = testCalibration(Calibration::ideal);
    view.f = 8;  // wide enough for rays behind the photo after the turn
    Calibration flat = view;
    flat.f = 0;
    Calibration photo = testCalibration(Calibration::frame);
    photo.hasDistortion = false;  // projects as a pinhole
    Matrix3x3 broken = rotationPart(transform(0.2, 0.3, 0.1));
    broken(2, 0) = inf;
    const Matrix3x3 rotations[] = {rotationPart(transform(0, 0, 0)),
                                   rotationPart(transform(-0.3, 0.9, 0.2)), broken};
    for (const Calibration& calib1 : {view, flat}) {
        for (const Calibration& calib0 : {photo, testCalibration(Calibration::ideal)}) {
            for (const Matrix3x3& rotation : rotations) {
                for (const size_t row : {size_t(0), size_t(57), size_t(119)}) {
                    for (size_t column = 0; column < 6; ++column) {
                        for (size_t count = 1; count <= 21; ++count) {
                            std::vector<double> plain(2 * count), vector(2 * count);
                            internal::warpRowPositions(calib1, calib0, rotation, row, column, count,
                                                       plain.data(), 0);
                            for (const int features :
                                 {kCpuSse2 | kCpuSse, cpuFeatures(), internal::vectorFeatures()}) {
                                internal::warpRowPositions(calib1, calib0, rotation, row, column,
                                                           count, vector.data(), features);
                                ASSERT_EQ(std::memcmp(plain.data(), vector.data(),
                                                      plain.size() * sizeof(double)),
                                          0)
                                    << "row " << row << " from " << column << ", " << count
                                    << ", features " << features;
                            }
                        }
                    }
                }
            }
        }
    }
    // The long runs the warp uses, across the whole row.
    std::vector<double> plain(2 * 160), vector(2 * 160);
    internal::warpRowPositions(view, photo, rotations[1], 60, 0, 160, plain.data(), 0);
    for (const int features : {kCpuSse2 | kCpuSse, cpuFeatures(), internal::vectorFeatures()}) {
        internal::warpRowPositions(view, photo, rotations[1], 60, 0, 160, vector.data(), features);
        EXPECT_EQ(std::memcmp(plain.data(), vector.data(), plain.size() * sizeof(double)), 0)
            << "features " << features;
    }
    size_t behind = 0;
    for (size_t c = 0; c < 160; ++c) {
        behind += std::isnan(plain[2 * c]);
    }
    EXPECT_GT(behind, 0u) << "the case of rays behind the photo is not reached";
}

TEST(WarpImage, ReproducesTheSourceExactlyForIdenticalViewsOfEveryType) {
    const Matrix4x4 pose = transform(0.3, -0.2, 1.1, {5, 6, 7});
    for (const auto type : kAllTypes) {
        const Calibration c = testCalibration(type);
        const typed_image<unsigned char> source = randomImage<unsigned char>(160, 120, 3, 7);
        const typed_image<unsigned char> out = warpImageU8(source, pose, pose, c, c);
        ASSERT_EQ(out.width, 160u);
        ASSERT_EQ(out.height, 120u);
        EXPECT_EQ(countDifferences(out, source), 0u) << "type " << type;
        // The last row and column in particular.
        EXPECT_EQ(out.at(159, 119, 2), source.at(159, 119, 2)) << "type " << type;
        EXPECT_EQ(out.at(159, 0, 0), source.at(159, 0, 0)) << "type " << type;
    }
}

TEST(WarpImage, RendersARotatedViewOfATexturedPlaneAsTheAnalyticTexture) {
    // The photo is taken from the origin, tilted; the new view stands at the same place, turned
    // and with another lens. Each new pixel must show the texture point its own ray meets.
    const Matrix4x4 trans0 = transform(0.05, -0.08, 0.2);
    const Matrix4x4 trans1 = transform(-0.04, 0.06, -0.15);
    for (const auto type0 : {Calibration::ideal, Calibration::frame, Calibration::fisheye,
                             Calibration::equisolid_fisheye, Calibration::spherical}) {
        Calibration calib0 = testCalibration(type0);
        calib0.width = 320;
        calib0.height = 240;
        calib0.f *= 2;
        Calibration calib1 = testCalibration(Calibration::frame);
        calib1.f = 140;
        calib1.k1 = 0.05;
        const typed_image<float> photo = warp_test::renderPlane(calib0, trans0);
        const typed_image<float> out = warpImageFloat(photo, trans0, trans1, calib0, calib1);
        ASSERT_EQ(out.width, calib1.width);
        size_t checked = 0;
        for (size_t i = 0; i < out.height; ++i) {
            for (size_t j = 0; j < out.width; ++j) {
                const vector3<double> ray = calib1.unproject({j + 0.5, i + 0.5});
                const double expected = warp_test::textureAlong(warp_test::rotate(trans1, ray));
                // Keep to pixels whose photo position has four photo neighbours on the plane.
                const vector3<double> back =
                    warp_test::rotate(inverse(trans0), warp_test::rotate(trans1, ray));
                const vector2<double> p = calib0.project(back);
                if (std::isnan(expected) || p.x < 2 || p.y < 2 || p.x > calib0.width - 2 ||
                    p.y > calib0.height - 2) {
                    continue;
                }
                ++checked;
                ASSERT_NEAR(out.at(j, i, 0), expected, 0.02)
                    << "type " << type0 << " pixel " << j << ", " << i;
            }
        }
        EXPECT_GT(checked, out.width * out.height / 2) << "type " << type0;
    }
}

TEST(WarpImage, SerialAndParallelFormsAgree) {
    const Calibration calib0 = testCalibration(Calibration::frame);
    const Calibration calib1 = testCalibration(Calibration::fisheye);
    const Matrix4x4 trans0 = transform(0, 0, 0);
    const Matrix4x4 trans1 = transform(0.1, 0.1, 0.3);
    const auto u8 = randomImage<unsigned char>(160, 120, 2, 3);
    EXPECT_EQ(countDifferences(reprojectImage(u8, trans0, trans1, calib0, calib1),
                               warpImageU8(u8, trans0, trans1, calib0, calib1)),
              0u);
    const auto f32 = warp_test::renderPlane(calib0, trans0);
    EXPECT_EQ(countDifferences(warpImageFloatSerial(f32, trans0, trans1, calib0, calib1),
                               warpImageFloat(f32, trans0, trans1, calib0, calib1)),
              0u);
}

TEST(WarpImage, ParallelFormsGiveTheSerialResultForAnyThreadCount) {
    // Row counts that the thread counts do not divide, and more threads than rows: every row must
    // be written exactly once, by whichever thread owns its block.
    const int saved = omp_get_max_threads();
    const Matrix4x4 trans0 = transform(0.02, 0, 0.05);
    const Matrix4x4 trans1 = transform(0.1, -0.1, 0.3);
    const Calibration calib0 = testCalibration(Calibration::equisolid_fisheye);
    for (const size_t rows : {1u, 5u, 37u}) {
        Calibration calib1 = testCalibration(Calibration::frame);
        calib1.width = 53;
        calib1.height = rows;
        const auto u8 = randomImage<unsigned char>(160, 120, 3, 13);
        const auto f32 = warp_test::renderPlane(calib0, trans0);
        const auto serialU8 = reprojectImage(u8, trans0, trans1, calib0, calib1);
        const auto serialF32 = warpImageFloatSerial(f32, trans0, trans1, calib0, calib1);
        for (const int threads : {1, 3, 7, 16}) {
            omp_set_num_threads(threads);
            EXPECT_EQ(countDifferences(warpImageU8(u8, trans0, trans1, calib0, calib1), serialU8),
                      0u)
                << rows << " rows, " << threads << " threads";
            EXPECT_EQ(
                countDifferences(warpImageFloat(f32, trans0, trans1, calib0, calib1), serialF32),
                0u)
                << rows << " rows, " << threads << " threads";
        }
        omp_set_num_threads(saved);
    }
}

TEST(WarpImage, IgnoresUniformScaleAndTranslationOfTheTransforms) {
    const Calibration c0 = testCalibration(Calibration::frame);
    const Calibration c1 = testCalibration(Calibration::ideal);
    const auto source = randomImage<unsigned short>(160, 120, 1, 11);
    const Matrix4x4 trans0 = transform(0.1, 0.2, 0.3);
    const Matrix4x4 trans1 = transform(0.15, 0.1, 0.35);
    Matrix4x4 scaled0 = transform(0.1, 0.2, 0.3, {100, -4, 9});
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            scaled0(r, c) *= 3.5;
        }
    }
    EXPECT_EQ(countDifferences(warpImageU16(source, trans0, trans1, c0, c1),
                               warpImageU16(source, scaled0, trans1, c0, c1)),
              0u);
}

TEST(WarpImage, GivesNoDataForRaysBehindTheSourceCamera) {
    const Calibration c = testCalibration(Calibration::ideal);
    auto source = randomImage<unsigned char>(160, 120, 1, 5);
    const Matrix4x4 forward = transform(0, 0, 0);
    const Matrix4x4 backward = transform(0, warp_test::kPi, 0);  // turned about the vertical axis
    const typed_image<unsigned char> out = warpImageU8(source, forward, backward, c, c);
    size_t nonZero = 0;
    for (size_t i = 0; i < out.height; ++i) {
        for (size_t j = 0; j < out.width; ++j) {
            nonZero += out.at(j, i, 0) != 0;
        }
    }
    EXPECT_EQ(nonZero, 0u) << "every ray points behind the photo: no mirrored image";

    // A panorama sees behind itself: the same turn gives data.
    Calibration panorama = testCalibration(Calibration::spherical);
    panorama.f = 160 / (2 * warp_test::kPi);  // the full circle across the width
    panorama.b1 = panorama.b2 = panorama.cx = panorama.cy = 0;
    typed_image<unsigned char> sky(160, 120, 1);
    std::fill(sky.data, sky.data + 160 * 120, 200);
    const Calibration narrow = testCalibration(Calibration::ideal);
    const typed_image<unsigned char> behind = warpImageU8(sky, forward, backward, panorama, narrow);
    EXPECT_EQ(behind.at(80, 60, 0), 200);
}

TEST(WarpImage, LeavesPixelsOutsideAFisheyeOutputCircleEmpty) {
    // A panorama of constant value seen through a wide fisheye: inside the 90-degree circle every
    // pixel shows the panorama, outside it no ray exists and nothing may be painted.
    Calibration panorama = testCalibration(Calibration::spherical);
    panorama.width = 400;
    panorama.height = 200;
    panorama.f = 400 / (2 * warp_test::kPi);
    panorama.b1 = panorama.b2 = panorama.cx = panorama.cy = 0;
    typed_image<float> sky(400, 200, 1);
    std::fill(sky.data, sky.data + 400 * 200, 3.0f);
    Calibration fisheye;
    fisheye.type = Calibration::fisheye;
    fisheye.width = 200;
    fisheye.height = 200;
    fisheye.f = 50;  // circle radius pi/2 * 50 = 78.5 pixels
    const Matrix4x4 pose = transform(0, 0, 0);
    const typed_image<float> out = warpImageFloat(sky, pose, pose, panorama, fisheye);
    EXPECT_EQ(out.at(100, 100, 0), 3.0f);
    EXPECT_EQ(out.at(100 + 70, 100, 0), 3.0f);
    EXPECT_EQ(out.at(100 + 85, 100, 0), 0.0f);
    EXPECT_EQ(out.at(2, 2, 0), 0.0f);
    EXPECT_EQ(out.at(197, 197, 0), 0.0f);
}

TEST(WarpImage, KeepsTheValueOfASinglePixelSource) {
    typed_image<unsigned int> one(1, 1, 1);
    one.at(0, 0, 0) = 4000000000u;
    Calibration c = testCalibration(Calibration::ideal);
    c.width = 1;
    c.height = 1;
    const Matrix4x4 pose = transform(0, 0, 0);
    const typed_image<unsigned int> out = warpImageU32(one, pose, pose, c, c);
    EXPECT_EQ(out.at(0, 0, 0), 4000000000u);
}

TEST(WarpImage, DispatchesOnTheDataTypeAndKeepsChannelRoles) {
    const Calibration c = testCalibration(Calibration::frame);
    const Matrix4x4 pose = transform(0.1, 0, 0);
    auto typed = randomImage<double>(160, 120, 4, 2);
    typed.R = 0;
    typed.G = 1;
    typed.B = 2;
    typed.A = 3;
    const Image out = warpImage(Image(typed), pose, pose, c, c);
    EXPECT_EQ(out.dataType, ImageDataType::F64);
    EXPECT_EQ(out.width, 160u);
    EXPECT_EQ(out.channels, 4);
    EXPECT_EQ(out.A, 3);
    EXPECT_EQ(out.xOrigin, 0);
    const typed_image<double> back(out);
    EXPECT_EQ(countDifferences(back, typed), 0u);

    for (const auto type :
         {ImageDataType::U8, ImageDataType::U16, ImageDataType::U32, ImageDataType::F32}) {
        Image source;
        switch (type) {
            case ImageDataType::U8:
                source = Image(randomImage<unsigned char>(160, 120, 1, 1));
                break;
            case ImageDataType::U16:
                source = Image(randomImage<unsigned short>(160, 120, 1, 1));
                break;
            case ImageDataType::U32:
                source = Image(randomImage<unsigned int>(160, 120, 1, 1));
                break;
            default:
                source = Image(randomImage<float>(160, 120, 1, 1));
                break;
        }
        const Image warped = warpImage(source, pose, pose, c, c);
        EXPECT_EQ(warped.dataType, type);
        EXPECT_EQ(warped.width, 160u);
    }
}

TEST(WarpImage, ReturnsTheEmptyImageForSourcesItCannotWarp) {
    const Calibration c = testCalibration(Calibration::ideal);
    const Matrix4x4 pose = transform(0, 0, 0);
    EXPECT_TRUE(warpImage(Image(), pose, pose, c, c).empty());
    EXPECT_TRUE(warpImageU8(typed_image<unsigned char>(), pose, pose, c, c).empty());
    // A signed 16-bit image has no typed warp.
    Image s16(randomImage<unsigned short>(8, 8, 1, 1));
    s16.dataType = ImageDataType::S16;
    const Image out = warpImage(s16, pose, pose, c, c);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(out.dataType, ImageDataType::None);
    EXPECT_EQ(out.R, -1);
}

TEST(WarpImage, RejectsANegativeChannelCountBeforeWriting) {
    typed_image<unsigned char> bad = randomImage<unsigned char>(4, 4, 1, 1);
    bad.channels = -1;
    const Calibration c = testCalibration(Calibration::ideal);
    const Matrix4x4 pose = transform(0, 0, 0);
    try {
        warpImageU8(bad, pose, pose, c, c);
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Negative channel count");
    }
}

}  // namespace warp_test

}  // namespace orb
