// The texture task's colour correction: two photos of one plane taken at different exposures
// leave a seam where the texture passes from one photo to the other, unless the task evens their
// gains out first.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "document/components/image_codecs.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "document/model/camera.h"
#include "document/model/photo.h"
#include "foundation/testing/log_capture.h"
#include "tasks/reconstruction_tasks.h"
#include "texture/testing/blend_scene.h"
#include "texture/testing/color_scene.h"

namespace orb {
namespace texture_color_task_test {

using testing::planeAlbedo;

// The square [-kHalf, kHalf]^2 on the plane z = 10 in cells of 1, its texture coordinates spread
// over one page (u along x, v up against y), seen by two 96 x 96 cameras (f = 80) at z = 0.
constexpr float kHalf = 4;
constexpr float kZ = 10;
constexpr int kPage = 64;

// With `uWidth` below 1 the charts take only the page's left part; the rest stays unpainted.
std::vector<testing::BlendTriangle> planeModel(float uWidth = 1) {
    std::vector<testing::BlendTriangle> triangles;
    const auto uv = [uWidth](const std::array<float, 3>& p) {
        return std::array<float, 2>{uWidth * (p[0] + kHalf) / (2 * kHalf),
                                    1 - (p[1] + kHalf) / (2 * kHalf)};
    };
    for (int i = 0; i < 2 * kHalf; ++i) {
        for (int j = 0; j < 2 * kHalf; ++j) {
            const float x0 = -kHalf + i, y0 = -kHalf + j, x1 = x0 + 1, y1 = y0 + 1;
            const std::array<float, 3> a{x0, y0, kZ}, b{x1, y0, kZ}, c{x1, y1, kZ}, d{x0, y1, kZ};
            triangles.push_back({{a, c, b}, {uv(a), uv(c), uv(b)}, 0});
            triangles.push_back({{a, d, c}, {uv(a), uv(d), uv(c)}, 0});
        }
    }
    return triangles;
}

// Two cameras side by side; the right one's photo is darker by `logGain` (its blue channel a
// little more, as another white balance would).
struct TwoExposures {
    // Float photos, or with `eightBit` 8-bit PNG photos as cameras write them.
    explicit TwoExposures(double logGain, bool eightBit = false, float uWidth = 1) {
        scene.planeZ = kZ;
        scene.setModel(planeModel(uWidth), 0.05);
        const auto left = scene.addCamera(-1.5, 0, 0);
        const auto right = scene.addCamera(1.5, 0, 0);
        testing::PhotoGain darker;
        darker.logGain[0] = darker.logGain[1] = logGain;
        darker.logGain[2] = 1.2 * logGain;
        setPhoto(*left, {}, eightBit);
        setPhoto(*right, darker, eightBit);
    }
    void setPhoto(Camera& camera, const testing::PhotoGain& gain, bool eightBit) {
        if (!eightBit) {
            scene.setPhoto(camera, gain);
            return;
        }
        const typed_image<float> photo = scene.renderPhoto(camera, gain);
        typed_image<unsigned char> bytes(photo.width, photo.height, 3);
        for (std::size_t y = 0; y < photo.height; ++y) {
            for (std::size_t x = 0; x < photo.width; ++x) {
                for (std::size_t c = 0; c < 3; ++c) {
                    bytes.at(x, y, c) = static_cast<unsigned char>(
                        std::lround(255 * std::clamp(photo.at(x, y, c), 0.0f, 1.0f)));
                }
            }
        }
        (void)bytes.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));  // three channels
        std::string encoded;
        ASSERT_TRUE(encodeImage(encoded, Image(bytes), ImageFormat::PNG));
        auto file = Photo::create();
        file->setPath("memory/" + std::to_string(camera.base()->key) + ".png");
        file->setData(encoded);
        camera.setPhoto(file, 0);
    }
    testing::ColorScene scene{Calibration::frame, 96, 96, 80};
};

// Texture over albedo of every texel and channel of page 0.
struct Ratios {
    std::vector<std::array<double, 3>> at;  // row-major, kPage x kPage
    double operator()(int c, int r, int ch) const { return at[r * kPage + c][ch]; }
};

Ratios textureRatios(const MeshModel& model) {
    Ratios out;
    const auto texture = model.textureById(0);
    EXPECT_TRUE(texture);
    if (!texture) {
        return out;
    }
    const typed_image<unsigned char> page = decodeImageForDisplay(texture->imageData);
    EXPECT_EQ(page.width, static_cast<std::size_t>(kPage));
    EXPECT_EQ(page.height, static_cast<std::size_t>(kPage));
    if (page.width != static_cast<std::size_t>(kPage) ||
        page.height != static_cast<std::size_t>(kPage)) {
        return out;
    }
    for (int r = 0; r < kPage; ++r) {
        for (int c = 0; c < kPage; ++c) {
            const double x = -kHalf + 2 * kHalf * (c + 0.5) / kPage;
            const double y = -kHalf + 2 * kHalf * (r + 0.5) / kPage;
            std::array<double, 3> ratio{};
            for (int ch = 0; ch < 3; ++ch) {
                ratio[ch] = page.at(c, r, ch) / 255.0 / planeAlbedo(x, y, ch);
            }
            out.at.push_back(ratio);
        }
    }
    return out;
}

// Mean over the rows of the step in texture/albedo between columns c and c + 1.
double stepAt(const Ratios& ratios, int c) {
    double sum = 0;
    for (int r = 0; r < kPage; ++r) {
        for (int ch = 0; ch < 3; ++ch) {
            sum += std::abs(ratios(c + 1, r, ch) - ratios(c, r, ch));
        }
    }
    return sum / (3.0 * kPage);
}

// Texture the scene with the task, colour correction on or off.
std::shared_ptr<MeshModel> textured(TwoExposures& two, bool correction,
                                    const ProgressCallback& progress = ProgressCallback()) {
    TaskBuildTexture task;
    task.loadParams({{"texture_size", Variant(kPage)},
                     {"blending_mode", Variant(4)},  // one photo per texel: a sharp seam
                     {"color_correction", Variant(correction ? 1 : 0)}});
    testing::LogCapture quiet;
    task.applyToFrame(two.scene.frame, progress);
    return two.scene.frame->model();
}

class StatusLog : public ProgressCallback {
  public:
    mutable std::vector<std::string> statuses;
    void setStatus(const char* text) const override { statuses.emplace_back(text); }
};

TEST(BuildTextureTask, ColourCorrectionRemovesTheSeamBetweenTwoExposures) {
    for (const bool eightBit : {false, true}) {
        SCOPED_TRACE(eightBit ? "8-bit photos" : "float photos");
        TwoExposures plain(-0.5, eightBit);
        const Ratios raw = textureRatios(*textured(plain, false));
        ASSERT_EQ(raw.at.size(), static_cast<std::size_t>(kPage * kPage));
        // The seam: the column pair where the texture jumps most.
        int seam = 0;
        for (int c = 0; c + 1 < kPage; ++c) {
            if (stepAt(raw, c) > stepAt(raw, seam)) {
                seam = c;
            }
        }
        const double rawStep = stepAt(raw, seam);
        // exp(0) against exp(-0.5): a step of about 0.4 in texture over albedo.
        EXPECT_GT(rawStep, 0.3) << "column " << seam;

        TwoExposures corrected(-0.5, eightBit);
        StatusLog progress;
        const std::shared_ptr<MeshModel> model = textured(corrected, true, progress);
        const Ratios even = textureRatios(*model);
        ASSERT_EQ(even.at.size(), static_cast<std::size_t>(kPage * kPage));
        // The same pair of columns now differs by the 8-bit steps and the sampling only, and the
        // two halves share one level between the two exposures.
        EXPECT_LT(stepAt(even, seam), 0.03) << "column " << seam << ", uncorrected " << rawStep;
        EXPECT_NEAR(even(10, kPage / 2, 0), even(kPage - 10, kPage / 2, 0), 0.03);
        EXPECT_GT(even(10, kPage / 2, 0), std::exp(-0.5) + 0.05);
        EXPECT_LT(even(10, kPage / 2, 0), 1 - 0.05);
        EXPECT_EQ(model->meta()->value("atlas/color_correction"), "true");
        EXPECT_NE(std::find(progress.statuses.begin(), progress.statuses.end(),
                            "Calculating color correction..."),
                  progress.statuses.end());
    }
}

// With one photo there is nothing to even out: no correction runs.
TEST(BuildTextureTask, ColourCorrectionNeedsTwoCameras) {
    TwoExposures two(-0.5);
    two.scene.cameras[1]->base()->setEnabled(false);
    StatusLog progress;
    (void)textured(two, true, progress);
    EXPECT_EQ(std::find(progress.statuses.begin(), progress.statuses.end(),
                        "Calculating color correction..."),
              progress.statuses.end());
    EXPECT_TRUE(two.scene.frame->model()->textureById(0));
}

// Texels no photo painted take their painted neighbours' colour (a mipmap of the page then pulls
// no black into the charts' edges) and keep alpha 0; painted texels keep theirs. The console says
// the step ran.
TEST(BuildTextureTask, UnpaintedTexelsTakeTheirNeighboursColour) {
    TwoExposures two(0, false, 0.5f);
    TaskBuildTexture task;
    task.loadParams({{"texture_size", Variant(kPage)}, {"blending_mode", Variant(4)}});
    testing::LogCapture console;
    task.applyToFrame(two.scene.frame, ProgressCallback());
    EXPECT_NE(console.out().find("postprocessing atlas... done in "), std::string::npos)
        << console.out();
    const auto texture = two.scene.frame->model()->textureById(0);
    ASSERT_TRUE(texture);
    const typed_image<unsigned char> page = decodeImageForDisplay(texture->imageData);
    ASSERT_EQ(page.channels, 4);
    ASSERT_EQ(page.width, static_cast<std::size_t>(kPage));
    int painted = 0;
    for (std::size_t r = 0; r < page.height; ++r) {
        // The last painted texel of the row and the empty ones right of it.
        std::size_t edge = 0;
        while (edge + 1 < page.width && page.at(edge + 1, r, 3) != 0) {
            ++edge;
        }
        if (page.at(edge, r, 3) == 0) {
            continue;
        }
        ++painted;
        EXPECT_LT(edge, page.width / 2 + 1) << r;
        for (std::size_t c = edge + 1; c < page.width; ++c) {
            ASSERT_EQ(page.at(c, r, 3), 0) << c << ", " << r;
        }
        for (int ch = 0; ch < 3; ++ch) {
            const int inside = page.at(edge, r, ch), outside = page.at(edge + 1, r, ch);
            EXPECT_GT(outside, 0) << "row " << r << " channel " << ch;
            EXPECT_NEAR(outside, inside, 48) << "row " << r << " channel " << ch;
        }
    }
    EXPECT_GT(painted, kPage / 2);
}

}  // namespace texture_color_task_test
}  // namespace orb
