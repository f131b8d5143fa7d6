#include "texture/blend/page_blending.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/parallel_for.h"
#include "texture/blend/face_projector.h"
#include "texture/testing/blend_scene.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace orb {
namespace page_blending_test {

using testing::blendCalibration;
using testing::blendModel;
using testing::blendPose;
using testing::blendSquare;

// The scene: a camera at the origin (100 × 80 pixels, f = 100) looking at the square
// [-0.6, 0.6] × [-0.5, 0.5] at depth 2, textured onto a 16 × 16 page.
constexpr std::size_t kPageSize = 16;
constexpr float kX0 = -0.6f, kX1 = 0.6f, kY0 = -0.5f, kY1 = 0.5f, kZ = 2.f;
const std::array<float, 4> kFullRect{0, 0, 1, 1};

Calibration pageTestCalibration() {
    return blendCalibration(100, 80, 100);
}

// Where the centre of texel (c, r) of the square lands in the photo, as a continuous pixel
// position (pixel centres at integers) for a camera at depth offset `back` behind the origin.
std::array<double, 2> pageTestPixel(std::size_t c, std::size_t r, double back = 0) {
    const double x = kX0 + (kX1 - kX0) * (c + 0.5) / kPageSize;
    const double y = kY0 + (kY1 - kY0) * (r + 0.5) / kPageSize;
    const double depth = kZ + back;
    return {50 + 100 * x / depth - 0.5, 40 + 100 * y / depth - 0.5};
}

// A photo of W × H pixels whose channels are linear in the pixel position (float: 0.001 × column,
// 0.001 × row, 0.5), so that a bilinear sample is known in closed form.
typed_image<float> pageTestLinearPhoto(std::size_t w, std::size_t h) {
    typed_image<float> photo(w, h, 3);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            photo.at(x, y, 0) = 0.001f * static_cast<float>(x);
            photo.at(x, y, 1) = 0.001f * static_cast<float>(y);
            photo.at(x, y, 2) = 0.5f;
        }
    }
    return photo;
}

typed_image<unsigned char> pageTestUniformPhoto(std::size_t w, std::size_t h, int channels,
                                                unsigned char value) {
    typed_image<unsigned char> photo(w, h, channels);
    std::fill(photo.data, photo.data + w * h * channels, value);
    return photo;
}

PageAccumulators pageTestAccumulators(std::int32_t mode, std::size_t pages = 1) {
    PageAccumulators acc;
    acc.push_back(
        std::make_unique<PageAccumulator>(kPageSize, kPageSize, accumulatorChannels(mode)));
    for (std::size_t i = 1; i < pages; ++i) {
        acc.push_back(nullptr);
    }
    return acc;
}

BlendView pageTestView(const MeshModel* model, const Matrix4x4& pose) {
    BlendView view;
    view.viewTransform = pose;
    view.viewCalibration = pageTestCalibration();
    selectFaces(model, pose, view.viewCalibration, {1}, view.candidateFaces);
    return view;
}

const float* pageTestTexel(const typed_image<float>& page, std::size_t c, std::size_t r) {
    return &page.at(c, r, 0);
}

const std::int32_t kAllModes[] = {AverageBlending, MinBlending, MaxBlending, MosaicBlending,
                                  DisabledBlending};

TEST(PageBlendingTest, OneCameraGivesThePhotoColourAtTheProjectedPoint) {
    auto model = blendModel(blendSquare(kX0, kY0, kX1, kY1, kZ));
    for (const std::int32_t mode : kAllModes) {
        for (const bool eightBit : {false, true}) {
            BlendView view = pageTestView(model.get(), blendPose(0, 0, 0));
            if (eightBit) {
                // 2 × column, 3 × row, 128: linear too, read as value / 255.
                view.photo8 = typed_image<unsigned char>(100, 80, 3);
                for (std::size_t y = 0; y < 80; ++y) {
                    for (std::size_t x = 0; x < 100; ++x) {
                        view.photo8.at(x, y, 0) = static_cast<unsigned char>(2 * x);
                        view.photo8.at(x, y, 1) = static_cast<unsigned char>(3 * y);
                        view.photo8.at(x, y, 2) = 128;
                    }
                }
            } else {
                view.photoFloat = pageTestLinearPhoto(100, 80);
            }
            const PageAccumulators acc = pageTestAccumulators(mode);
            renderView(model.get(), view, kFullRect, BlendSettings{mode, false}, acc);
            const typed_image<float> page = resolvePage(acc[0]->texels);
            for (std::size_t r = 0; r < kPageSize; ++r) {
                for (std::size_t c = 0; c < kPageSize; ++c) {
                    const auto [X, Y] = pageTestPixel(c, r);
                    const double red = eightBit ? 2 * X / 255 : 0.001 * X;
                    const double green = eightBit ? 3 * Y / 255 : 0.001 * Y;
                    const double blue = eightBit ? 128 / 255.0 : 0.5;
                    const float* t = pageTestTexel(page, c, r);
                    SCOPED_TRACE("mode " + std::to_string(mode) + (eightBit ? " 8-bit" : " float") +
                                 " texel " + std::to_string(c) + "," + std::to_string(r));
                    EXPECT_NEAR(t[0], red, 2e-5);
                    EXPECT_NEAR(t[1], green, 2e-5);
                    EXPECT_NEAR(t[2], blue, 2e-5);
                    EXPECT_EQ(t[3], 1.f);
                }
            }
        }
    }
}

// A square tilted away from the camera (z = 2 + 0.8 x) seen through a lens with radial
// distortion: every texel gets the photo where its surface point projects, within what the
// linear interpolation over the subdivided triangles allows.
TEST(PageBlendingTest, TiltedSurfaceThroughADistortedLensSamplesTheProjectedPoint) {
    const float z0 = 2.f - 0.8f * 0.6f, z1 = 2.f + 0.8f * 0.6f;
    const std::array<float, 3> a{kX0, kY0, z0}, b{kX1, kY0, z1}, c{kX1, kY1, z1}, d{kX0, kY1, z0};
    auto model = blendModel({testing::BlendTriangle{{a, c, b}, {{{0, 1}, {1, 0}, {1, 1}}}, 0},
                             testing::BlendTriangle{{a, d, c}, {{{0, 1}, {0, 0}, {1, 0}}}, 0}});
    Calibration cal = blendCalibration(200, 160, 150);
    cal.k1 = 0.1;
    cal.cx = 3;
    const std::size_t n = 64;
    for (const std::int32_t mode : {AverageBlending, DisabledBlending}) {
        BlendView view;
        view.viewTransform = blendPose(0, 0, 0);
        view.viewCalibration = cal;
        selectFaces(model.get(), view.viewTransform, cal, {1}, view.candidateFaces);
        view.photoFloat = pageTestLinearPhoto(200, 160);
        PageAccumulators acc;
        acc.push_back(std::make_unique<PageAccumulator>(n, n, accumulatorChannels(mode)));
        renderView(model.get(), view, kFullRect, BlendSettings{mode, false}, acc);
        const typed_image<float> page = resolvePage(acc[0]->texels);
        double worst = 0;
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t col = 0; col < n; ++col) {
                const double u = (col + 0.5) / n, t = (r + 0.5) / n;
                const double x = kX0 + (kX1 - kX0) * u, y = kY0 + (kY1 - kY0) * t;
                const vector2<double> pixel = cal.project({x, y, 2 + 0.8 * x});
                const float* texel = &page.at(col, r, 0);
                ASSERT_EQ(texel[3], 1.f) << col << "," << r;
                worst = std::max({worst, std::abs(texel[0] - 0.001 * (pixel.x - 0.5)),
                                  std::abs(texel[1] - 0.001 * (pixel.y - 0.5))});
            }
        }
        // Within 0.02 pixel (colours are 0.001 per pixel); without subdivision it is 12 pixels.
        EXPECT_LT(worst, 2e-5) << "mode " << mode;
    }
}

TEST(PageBlendingTest, OneAndTwoChannelPhotosAreReadAsGreyInEveryMode) {
    // A grey photo has one value per pixel: the modes that read red, green and blue must neither
    // run past its rows nor invent colour.
    auto model = blendModel(blendSquare(kX0, kY0, kX1, kY1, kZ));
    for (const std::int32_t mode : kAllModes) {
        for (const int channels : {1, 2}) {
            BlendView view = pageTestView(model.get(), blendPose(0, 0, 0));
            view.photo8 = pageTestUniformPhoto(100, 80, channels, 102);
            const PageAccumulators acc = pageTestAccumulators(mode);
            renderView(model.get(), view, kFullRect, BlendSettings{mode, false}, acc);
            const typed_image<float> page = resolvePage(acc[0]->texels);
            const float* t = pageTestTexel(page, 7, 9);
            SCOPED_TRACE("mode " + std::to_string(mode) + " channels " + std::to_string(channels));
            EXPECT_NEAR(t[0], 0.4f, 1e-6f);
            EXPECT_NEAR(t[1], 0.4f, 1e-6f);
            EXPECT_NEAR(t[2], 0.4f, 1e-6f);
            EXPECT_EQ(t[3], 1.f);
        }
    }
}

// Two cameras at one pose with uniform photos of 0.2 and 0.6 (8-bit 51 and 153): equal weights.
TEST(PageBlendingTest, TwoCamerasAtOnePoseCombineByTheMode) {
    auto model = blendModel(blendSquare(kX0, kY0, kX1, kY1, kZ));
    struct Case {
        std::int32_t mode;
        float expected;
    };
    // Disabled keeps the first of equal weights; mosaic averages the low frequencies and adds
    // the first camera's detail, which is 0 for a uniform photo.
    for (const Case c :
         {Case{AverageBlending, 0.4f}, Case{MinBlending, 0.2f}, Case{MaxBlending, 0.6f},
          Case{MosaicBlending, 0.4f}, Case{DisabledBlending, 0.2f}}) {
        const PageAccumulators acc = pageTestAccumulators(c.mode);
        for (const unsigned char value : {51, 153}) {
            BlendView view = pageTestView(model.get(), blendPose(0, 0, 0));
            view.photo8 = pageTestUniformPhoto(100, 80, 3, value);
            renderView(model.get(), view, kFullRect, BlendSettings{c.mode, false}, acc);
        }
        const typed_image<float> page = resolvePage(acc[0]->texels);
        for (std::size_t i = 0; i < kPageSize * kPageSize; ++i) {
            ASSERT_NEAR(page.data[4 * i], c.expected, 1e-5f) << "mode " << c.mode << " texel " << i;
            ASSERT_EQ(page.data[4 * i + 3], 1.f);
        }
    }
}

// A camera twice as far sees the square with half the quality (f / range): the average leans to
// the near camera, and the best-camera modes take the near camera's colour.
TEST(PageBlendingTest, NearerCameraWeighsMore) {
    auto model = blendModel(blendSquare(kX0, kY0, kX1, kY1, kZ));
    for (const std::int32_t mode : {AverageBlending, DisabledBlending, MosaicBlending}) {
        const PageAccumulators acc = pageTestAccumulators(mode);
        // Far camera first, so that the best-camera rule must replace its sample.
        for (const double back : {2.0, 0.0}) {
            BlendView view = pageTestView(model.get(), blendPose(0, 0, -back));
            view.photo8 = pageTestUniformPhoto(100, 80, 3, back > 0 ? 153 : 51);
            renderView(model.get(), view, kFullRect, BlendSettings{mode, false}, acc);
        }
        const typed_image<float> page = resolvePage(acc[0]->texels);
        const float* centre = pageTestTexel(page, 8, 8);
        if (mode == DisabledBlending) {
            EXPECT_NEAR(centre[0], 0.2f, 1e-6f);
        } else if (mode == AverageBlending) {
            // Near the axis the qualities are f / 2 and f / 4: (2 × 0.2 + 0.6) / 3.
            EXPECT_NEAR(centre[0], 1.0f / 3.0f, 2e-3f);
        } else {
            EXPECT_GT(centre[0], 0.2f);  // both low frequencies count
            EXPECT_LT(centre[0], 0.6f);
        }
    }
}

// A view whose maps and photo are set by hand over the square scene: every texel of the square
// samples depth D, quality Q, low-frequency weight V and the uniform colour.
BlendView pageRuleView(const MeshModel* model, unsigned char colour, float depth, float quality,
                       float weight) {
    BlendView view = pageTestView(model, blendPose(0, 0, 0));
    view.photo8 = pageTestUniformPhoto(100, 80, 3, colour);
    view.lowres8 = pyramidReduce(pyramidReduce(pyramidReduce(view.photo8)));
    view.viewDepth = typed_image<float>(100, 80, 1);
    view.viewQuality = typed_image<float>(100, 80, 1);
    view.viewWeight = typed_image<float>(100, 80, 1);
    std::fill(view.viewDepth.data, view.viewDepth.data + 8000, depth);
    std::fill(view.viewQuality.data, view.viewQuality.data + 8000, quality);
    std::fill(view.viewWeight.data, view.viewWeight.data + 8000, weight);
    return view;
}

constexpr float kVisibleDepth = 10.f;  // texels lie at depth 2 × 0.999
constexpr float kHiddenDepth = 1.f;

float pageRuleRun(std::int32_t mode, bool fillHoles, const std::vector<BlendView>& views,
                  const MeshModel* model, float* alpha = nullptr) {
    const PageAccumulators acc = pageTestAccumulators(mode);
    for (BlendView view : views) {
        blendView(model, kFullRect, view, BlendSettings{mode, fillHoles}, acc);
    }
    const typed_image<float> page = resolvePage(acc[0]->texels);
    if (alpha != nullptr) {
        *alpha = pageTestTexel(page, 5, 6)[3];
    }
    return pageTestTexel(page, 5, 6)[0];
}

TEST(PageBlendingTest, HiddenSamplesFillHolesOnlyWhenAskedAndOnlyInTheirModes) {
    auto model = blendModel(blendSquare(kX0, kY0, kX1, kY1, kZ));
    const std::vector<BlendView> hidden{pageRuleView(model.get(), 153, kHiddenDepth, 50, 50)};
    struct Case {
        std::int32_t mode;
        bool fillHoles;
        float alpha;
    };
    for (const Case c : {Case{AverageBlending, true, 1}, Case{DisabledBlending, true, 1},
                         Case{MosaicBlending, true, 1}, Case{MinBlending, true, 0},
                         Case{MaxBlending, true, 0}, Case{AverageBlending, false, 0},
                         Case{DisabledBlending, false, 0}, Case{MosaicBlending, false, 0}}) {
        float alpha = -1;
        const float red = pageRuleRun(c.mode, c.fillHoles, hidden, model.get(), &alpha);
        EXPECT_EQ(alpha, c.alpha) << "mode " << c.mode << " fill " << c.fillHoles;
        EXPECT_NEAR(red, c.alpha * 0.6f, 1e-5f) << "mode " << c.mode << " fill " << c.fillHoles;
    }
}

TEST(PageBlendingTest, HiddenWeightIsCappedAtOneHundredThousandth) {
    auto model = blendModel(blendSquare(kX0, kY0, kX1, kY1, kZ));
    const BlendView hidden = pageRuleView(model.get(), 153, kHiddenDepth, 50, 50);
    // A visible sample just above the cap beats the hidden one; just below it loses (the hidden
    // sample arrived first and keeps its place).
    for (const std::int32_t mode : {DisabledBlending, MosaicBlending}) {
        const float above = pageRuleRun(
            mode, true, {hidden, pageRuleView(model.get(), 51, kVisibleDepth, 1.1e-5f, 0)},
            model.get());
        const float below = pageRuleRun(
            mode, true, {hidden, pageRuleView(model.get(), 51, kVisibleDepth, 0.9e-5f, 0)},
            model.get());
        // Mosaic: detail 0 either way, low frequency only from the hidden view (V = 0 visible).
        EXPECT_NEAR(above, mode == DisabledBlending ? 0.2f : 0.6f, 1e-5f) << mode;
        EXPECT_NEAR(below, 0.6f, 1e-5f) << mode;
    }
    // Average: the hidden sample weighs exactly 1e-5 against a visible quality of 3e-5.
    const float average =
        pageRuleRun(AverageBlending, true,
                    {hidden, pageRuleView(model.get(), 51, kVisibleDepth, 3e-5f, 0)}, model.get());
    EXPECT_NEAR(average, (1e-5f * 0.6f + 3e-5f * 0.2f) / 4e-5f, 1e-5f);
    // A hidden sample whose quality is below the cap keeps its own quality.
    const float small = pageRuleRun(AverageBlending, true,
                                    {pageRuleView(model.get(), 153, kHiddenDepth, 1e-6f, 1e-6f),
                                     pageRuleView(model.get(), 51, kVisibleDepth, 3e-6f, 0)},
                                    model.get());
    EXPECT_NEAR(small, (1e-6f * 0.6f + 3e-6f * 0.2f) / 4e-6f, 1e-5f);
}

TEST(PageBlendingTest, EarlierSampleOfEqualQualityKeepsItsPlace) {
    auto model = blendModel(blendSquare(kX0, kY0, kX1, kY1, kZ));
    // The second view's detail is 0.4 (photo 0.6 over a low frequency of 0.2); the first's is 0.
    const BlendView flat = pageRuleView(model.get(), 51, kVisibleDepth, 3, 1);
    BlendView detailed = pageRuleView(model.get(), 153, kVisibleDepth, 3, 1);
    detailed.lowres8 = flat.lowres8;
    EXPECT_NEAR(pageRuleRun(MosaicBlending, false, {flat, detailed}, model.get()), 0.2f, 1e-5f);
    EXPECT_NEAR(pageRuleRun(MosaicBlending, false, {detailed, flat}, model.get()), 0.6f, 1e-5f);
    EXPECT_NEAR(pageRuleRun(DisabledBlending, false, {flat, detailed}, model.get()), 0.2f, 1e-5f);
    EXPECT_NEAR(pageRuleRun(DisabledBlending, false, {detailed, flat}, model.get()), 0.6f, 1e-5f);
}

TEST(PageBlendingTest, QualityOfZeroOrLessNeverContributes) {
    auto model = blendModel(blendSquare(kX0, kY0, kX1, kY1, kZ));
    for (const std::int32_t mode : kAllModes) {
        for (const bool fillHoles : {false, true}) {
            for (const float quality : {0.f, -0.5f}) {
                float alpha = -1;
                pageRuleRun(mode, fillHoles,
                            {pageRuleView(model.get(), 153, kVisibleDepth, quality, quality)},
                            model.get(), &alpha);
                EXPECT_EQ(alpha, 0.f) << mode << " " << fillHoles << " " << quality;
            }
            float alpha = -1;
            pageRuleRun(mode, fillHoles,
                        {pageRuleView(model.get(), 153, kVisibleDepth, 1e-7f, 1e-7f)}, model.get(),
                        &alpha);
            EXPECT_EQ(alpha, 1.f) << mode << " just above 0";
        }
    }
}

TEST(PageBlendingTest, FaceSeenFromBehindGetsNothing) {
    // The square wound the other way: its normal points away from the camera.
    auto square = blendSquare(kX0, kY0, kX1, kY1, kZ);
    for (auto& t : square) {
        std::swap(t.corners[1], t.corners[2]);
        std::swap(t.uv[1], t.uv[2]);
    }
    auto model = blendModel(square);
    for (const std::int32_t mode : kAllModes) {
        BlendView view = pageTestView(model.get(), blendPose(0, 0, 0));
        view.photoFloat = pageTestLinearPhoto(100, 80);
        const PageAccumulators acc = pageTestAccumulators(mode);
        renderView(model.get(), view, kFullRect, BlendSettings{mode, true}, acc);
        const typed_image<float> page = resolvePage(acc[0]->texels);
        EXPECT_TRUE(std::all_of(page.data, page.data + 4 * kPageSize * kPageSize, [](float v) {
            return v == 0;
        })) << mode;
        // The depth map still holds the back face, marked invalid by its quality.
        EXPECT_NEAR(view.viewDepth.at(50, 40, 0), kZ, 1e-5f);
        EXPECT_LT(view.viewQuality.at(50, 40, 0), 0.f);
    }
}

TEST(PageBlendingTest, TexelBehindAnotherSurfaceGetsNothingUnlessHolesAreFilled) {
    // An occluder on page 1 (not rendered) in front of the left half of the square.
    auto triangles = blendSquare(kX0, kY0, kX1, kY1, kZ);
    for (const auto& t : blendSquare(-1.f, -1.f, 0.f, 1.f, 1.f, 1)) {
        triangles.push_back(t);
    }
    auto model = blendModel(triangles);
    for (const std::int32_t mode : kAllModes) {
        for (const bool fillHoles : {false, true}) {
            BlendView view = pageTestView(model.get(), blendPose(0, 0, 0));
            view.photoFloat = pageTestLinearPhoto(100, 80);
            const PageAccumulators acc = pageTestAccumulators(mode, 2);
            renderView(model.get(), view, kFullRect, BlendSettings{mode, fillHoles}, acc);
            const typed_image<float> page = resolvePage(acc[0]->texels);
            const bool fills = fillHoles && mode != MinBlending && mode != MaxBlending;
            // Texel 2 lies behind the occluder, texel 13 in plain view.
            SCOPED_TRACE("mode " + std::to_string(mode) + " fill " + std::to_string(fillHoles));
            EXPECT_EQ(pageTestTexel(page, 2, 8)[3], fills ? 1.f : 0.f);
            EXPECT_EQ(pageTestTexel(page, 13, 8)[3], 1.f);
            if (fills && mode != MosaicBlending) {
                // The colour where the hidden texel projects (the photo shows the occluder).
                EXPECT_NEAR(pageTestTexel(page, 2, 8)[0], 0.001 * pageTestPixel(2, 8)[0], 2e-5);
            }
        }
    }
}

TEST(PageBlendingTest, MaskAndPhotoBorderRemovePixels) {
    auto model = blendModel(blendSquare(kX0, kY0, kX1, kY1, kZ));
    struct Case {
        std::size_t maskWidth;
        float alpha;
    };
    // A zero mask of the photo's size removes every pixel; one of another size is ignored.
    for (const Case c : {Case{100, 0.f}, Case{99, 1.f}}) {
        BlendView view = pageTestView(model.get(), blendPose(0, 0, 0));
        view.photoFloat = pageTestLinearPhoto(100, 80);
        view.maskImage = pageTestUniformPhoto(c.maskWidth, 80, 1, 0);
        const PageAccumulators acc = pageTestAccumulators(AverageBlending);
        renderView(model.get(), view, kFullRect, BlendSettings{AverageBlending, false}, acc);
        EXPECT_EQ(resolvePage(acc[0]->texels).at(8, 8, 3), c.alpha) << c.maskWidth;
    }
    // A square wider than the view covers every pixel; the outermost rows and columns still
    // never count.
    auto wide = blendModel(blendSquare(-2.f, -2.f, 2.f, 2.f, kZ));
    BlendView view = pageTestView(wide.get(), blendPose(0, 0, 0));
    view.photoFloat = pageTestLinearPhoto(100, 80);
    const PageAccumulators acc = pageTestAccumulators(AverageBlending);
    renderView(wide.get(), view, kFullRect, BlendSettings{AverageBlending, false}, acc);
    EXPECT_GT(view.viewQuality.at(1, 1, 0), 0.f);
    EXPECT_GT(view.viewQuality.at(98, 78, 0), 0.f);
    for (const auto [x, y] : {std::array<std::size_t, 2>{0, 40}, {99, 40}, {50, 0}, {50, 79}}) {
        EXPECT_EQ(view.viewQuality.at(x, y, 0), -1.f) << x << "," << y;
    }
}

TEST(PageBlendingTest, PhotoOfAnotherSizeFails) {
    auto model = blendModel(blendSquare(kX0, kY0, kX1, kY1, kZ));
    BlendView view = pageTestView(model.get(), blendPose(0, 0, 0));
    view.photo8 = pageTestUniformPhoto(100, 79, 3, 1);
    const PageAccumulators acc = pageTestAccumulators(AverageBlending);
    try {
        renderView(model.get(), view, kFullRect, BlendSettings{AverageBlending, false}, acc);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Image size mismatch");
    }
}

TEST(PageBlendingTest, AccumulatorOfTheWrongWidthIsRefused) {
    auto model = blendModel(blendSquare(kX0, kY0, kX1, kY1, kZ));
    BlendView view = pageRuleView(model.get(), 1, kVisibleDepth, 1, 1);
    const PageAccumulators four = pageTestAccumulators(AverageBlending);
    EXPECT_THROW(
        blendView(model.get(), kFullRect, view, BlendSettings{MosaicBlending, false}, four),
        std::runtime_error);
    // A mode outside 0 to 4 changes nothing.
    blendView(model.get(), kFullRect, view, BlendSettings{7, false}, four);
    EXPECT_TRUE(std::all_of(four[0]->texels.data, four[0]->texels.data + 4 * 256,
                            [](float v) { return v == 0; }));
}

TEST(PageBlendingTest, PyramidReduceSizesAndValues) {
    typed_image<unsigned char> big = pageTestUniformPhoto(4000, 3000, 1, 77);
    std::vector<std::array<std::size_t, 2>> sizes;
    for (int i = 0; i < 3; ++i) {
        big = pyramidReduce(big);
        sizes.push_back({big.width, big.height});
    }
    EXPECT_EQ(sizes,
              (std::vector<std::array<std::size_t, 2>>{{2001, 1501}, {1002, 752}, {502, 377}}));
    EXPECT_TRUE(std::all_of(big.data, big.data + big.width * big.height,
                            [](unsigned char v) { return v == 77; }));

    // One row 0, 10, 20, 30: output column 0 = (6·0 + 4·10 + 20) / 11 = 5 (truncated from 5.45);
    // column 1 = (0 + 40 + 120 + 120) / 15 = 18 (18.67); column 2, centred on column 4 outside
    // the row, = (20 + 4·30) / 5 = 28. Output row 1, centred on input row 2, reaches row 0 alone.
    typed_image<unsigned char> row(4, 1, 1);
    const unsigned char values[4] = {0, 10, 20, 30};
    std::copy(values, values + 4, row.data);
    const typed_image<unsigned char> r8 = pyramidReduce(row);
    ASSERT_EQ(r8.width, 3u);
    ASSERT_EQ(r8.height, 2u);
    EXPECT_EQ(r8.at(0, 0, 0), 5);
    EXPECT_EQ(r8.at(1, 0, 0), 18);
    EXPECT_EQ(r8.at(2, 0, 0), 28);
    EXPECT_EQ(r8.at(0, 1, 0), 5);
    typed_image<float> rowF(4, 1, 1);
    std::copy(values, values + 4, rowF.data);
    EXPECT_NEAR(pyramidReduce(rowF).at(0, 0, 0), 60.f / 11.f, 1e-5f);
}

TEST(PageBlendingTest, MosaicWeightsRampToOneAtATwentiethOfTheSize) {
    BlendView view;
    view.viewQuality = typed_image<float>(100, 100, 1);
    std::fill(view.viewQuality.data, view.viewQuality.data + 10000, 2.f);
    computeMosaicWeights(view);
    // W + H = 200: the ramp is 20·d / 200, reaching 1 at d = 10.
    EXPECT_NEAR(view.viewWeight.at(10, 50, 0), 2.f, 1e-5f);
    EXPECT_NEAR(view.viewWeight.at(9, 50, 0), 1.8f, 1e-5f);
    EXPECT_NEAR(view.viewWeight.at(50, 0, 0), 0.f, 1e-6f);
    // An invalid pixel stays invalid and does not lower its neighbours' erosion.
    view.viewQuality.at(50, 50, 0) = -1;
    computeMosaicWeights(view);
    EXPECT_EQ(view.viewWeight.at(50, 50, 0), -1.f);
    EXPECT_NEAR(view.viewWeight.at(51, 50, 0), 2.f, 1e-5f);
    // A low quality spreads: the eroded, blurred value under it is below its neighbours'.
    view.viewQuality.at(50, 50, 0) = 0.5f;
    computeMosaicWeights(view);
    EXPECT_LT(view.viewQuality.at(60, 50, 0), 2.f);
    EXPECT_LE(view.viewQuality.at(50, 50, 0), 0.5f);
}

TEST(PageBlendingTest, ResolveDividesAndLeavesWeightlessTexelsEmpty) {
    typed_image<float> mosaic(2, 1, 8);
    const float texels[16] = {0.1f, 0.2f, 0.3f, 5, 2, 4, 6, 4,   // detail + low 0.5, 1, 1.5
                              0.1f, 0.2f, 0.3f, 5, 0, 0, 0, 0};  // detail without low weight
    std::copy(texels, texels + 16, mosaic.data);
    const typed_image<float> page = resolvePage(mosaic);
    EXPECT_NEAR(page.at(0, 0, 0), 0.6f, 1e-6f);
    EXPECT_NEAR(page.at(0, 0, 2), 1.8f, 1e-6f);
    EXPECT_EQ(page.at(0, 0, 3), 1.f);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(page.at(1, 0, k), 0.f);
    }
    EXPECT_EQ(page.R, 0);
    EXPECT_EQ(page.A, 3);
    // A page too narrow for red, green, blue and alpha is left alone rather than overrun.
    typed_image<float> narrow(2, 1, 3);
    std::fill(narrow.data, narrow.data + 6, 7.f);
    resolvePageRows(mosaic, narrow, 0, 1);
    EXPECT_TRUE(std::all_of(narrow.data, narrow.data + 6, [](float v) { return v == 7.f; }));
}

// The square cut into n × n cells, each on its own part of the page.
std::vector<testing::BlendTriangle> pageTestGrid(int n) {
    std::vector<testing::BlendTriangle> triangles;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const float u0 = static_cast<float>(i) / n, u1 = static_cast<float>(i + 1) / n;
            const float v0 = static_cast<float>(j) / n, v1 = static_cast<float>(j + 1) / n;
            const float x0 = kX0 + (kX1 - kX0) * u0, x1 = kX0 + (kX1 - kX0) * u1;
            const float y0 = kY0 + (kY1 - kY0) * v0, y1 = kY0 + (kY1 - kY0) * v1;
            const std::array<float, 3> a{x0, y0, kZ}, b{x1, y0, kZ}, c{x1, y1, kZ}, d{x0, y1, kZ};
            const std::array<float, 2> ta{u0, v0}, tb{u1, v0}, tc{u1, v1}, td{u0, v1};
            triangles.push_back({{a, c, b}, {ta, tc, tb}, 0});
            triangles.push_back({{a, d, c}, {ta, td, tc}, 0});
        }
    }
    return triangles;
}

// A view of thousands of faces, or of a few faces over many texels, is blended on several
// threads in bands of page rows; two views in a row give texels bit for bit the same as on one
// thread, where the faces are drawn in turn.
TEST(PageBlendingTest, ViewsOfManyFacesOrTexelsBlendTheSameOnOneAndManyThreads) {
    struct Case {
        int grid;          // the square in grid x grid cells, two faces each
        std::size_t size;  // the page's side in texels
    };
    const Case kCases[] = {
        {48, 128},  // 4608 faces: clipped on several threads too
        {6, 320},   // 72 faces over about 100 000 texels: blended in bands
        {6, 192},   // 72 faces over about 37 000 texels: drawn in turn
    };
    for (const Case& c : kCases) {
        auto model = blendModel(pageTestGrid(c.grid));
        const std::size_t kSize = c.size;
        const std::size_t kFaces = 2 * static_cast<std::size_t>(c.grid * c.grid);
        for (const std::int32_t mode : {AverageBlending, MosaicBlending}) {
            std::vector<std::vector<float>> pages;
            for (const int threads : {1, 4}) {
#ifdef _OPENMP
                const int saved = omp_get_max_threads();
                omp_set_num_threads(threads);
#endif
                PageAccumulators acc;
                acc.push_back(
                    std::make_unique<PageAccumulator>(kSize, kSize, accumulatorChannels(mode)));
                for (int i = 0; i < 2; ++i) {
                    BlendView view =
                        pageTestView(model.get(), blendPose(0.03 * i, -0.02 * i, -0.3 * i));
                    ASSERT_EQ(view.candidateFaces.size(), kFaces);
                    view.photoFloat = pageTestLinearPhoto(100, 80);
                    for (std::size_t k = 0; k < 100 * 80 * 3; k += 3) {
                        view.photoFloat.data[k + 2] = 0.3f + 0.01f * static_cast<float>(k % 7 + i);
                    }
                    renderView(model.get(), view, kFullRect, BlendSettings{mode, false}, acc);
                }
                const typed_image<float>& texels = acc[0]->texels;
                pages.emplace_back(texels.data, texels.data + kSize * kSize * texels.channels);
#ifdef _OPENMP
                omp_set_num_threads(saved);
#endif
            }
            const int weight = mode == MosaicBlending ? 7 : 3;
            const int step = accumulatorChannels(mode);
            std::size_t filled = 0;
            for (std::size_t i = weight; i < pages[0].size(); i += step) {
                filled += pages[0][i] > 0 ? 1 : 0;
            }
            EXPECT_GT(filled, kSize * kSize * 9 / 10) << mode << " " << c.grid << " " << c.size;
            EXPECT_TRUE(pages[0] == pages[1]) << mode << " " << c.grid << " " << c.size;
        }
    }
}

// Views blended from several threads at once give the same page as one after the other (no
// sample ties: each view has its own quality and colour; sums agree to rounding).
TEST(PageBlendingTest, ResultsDoNotDependOnTheThreadCount) {
    auto model = blendModel(blendSquare(kX0, kY0, kX1, kY1, kZ));
    for (const std::int32_t mode : kAllModes) {
        std::vector<typed_image<float>> pages;
        for (const int threads : {1, 4}) {
#ifdef _OPENMP
            const int saved = omp_get_max_threads();
            omp_set_num_threads(threads);
#endif
            const PageAccumulators acc = pageTestAccumulators(mode);
            internal::parallelFor(8, 1, threads, [&](std::size_t i) {
                BlendView view = pageTestView(model.get(), blendPose(0.01 * i, 0, -0.1 * i));
                view.photoFloat = pageTestLinearPhoto(100, 80);
                for (std::size_t k = 0; k < 100 * 80 * 3; k += 3) {
                    view.photoFloat.data[k + 2] = 0.1f * static_cast<float>(i);
                }
                renderView(model.get(), view, kFullRect, BlendSettings{mode, false}, acc);
            });
            pages.push_back(resolvePage(acc[0]->texels));
#ifdef _OPENMP
            omp_set_num_threads(saved);
#endif
        }
        if (mode == AverageBlending || mode == MosaicBlending) {
            // Sums may differ in their last bits with the order in which views arrive.
            for (std::size_t i = 0; i < 4 * 256; ++i) {
                ASSERT_NEAR(pages[0].data[i], pages[1].data[i], 1e-6f) << mode << " at " << i;
            }
        } else {
            EXPECT_TRUE(std::equal(pages[0].data, pages[0].data + 4 * 256, pages[1].data)) << mode;
        }
    }
}

}  // namespace page_blending_test

}  // namespace orb
