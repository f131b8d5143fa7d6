/*
 * Checks that colour correction in the DEM renderer removes a known brightness gain between
 * overlapping orthophotos, and that it refuses to run without a chunk or a DEM. GainScene draws
 * the photos and calls analyzeDem, which has to come before any rendering or correction. The first
 * test measures the same log ratio before and after calculateColorCorrection on one renderer,
 * because the corrections are kept there and take effect in later renderBlock calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dem/elevation.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "image/core/image.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/testing/dem_scene.h"

namespace orb {
namespace dem_color_correction_test {

using testing::DemScene;

// Two cameras over flat ground whose photos differ by a gain of e^0.3 in every channel, and a
// third that looks at the sky.
struct GainScene {
    DemScene scene{200, 150, 250};
    std::shared_ptr<Camera> dark, bright, sky;
    std::shared_ptr<OrthoimageRendererDem> renderer = std::make_shared<OrthoimageRendererDem>();

    GainScene() {
        scene.setDem(240, 240, 0.5, -60, -60);
        scene.dem->meta()->setValue("dem/depth_downscale", "4");  // every 4th cell
        dark = scene.addNadirCamera({0, 0, 60});
        bright = scene.addNadirCamera({10, 5, 60});
        // Without a rotation the camera looks along +z, so from height 60 it faces away from the
        // ground.
        Matrix4x4 up = Matrix4x4::identity();
        up(2, 3) = 60;
        sky = scene.addCamera(up);
        scene.drawPhotoOf(*dark);
        typed_image<float> photo = scene.drawPhoto(*bright);
        for (std::size_t i = 0; i < photo.width * photo.height * 3; ++i) {
            photo.data[i] *= static_cast<float>(std::exp(0.3));
        }
        DemScene::setPhoto(*bright, photo);
        // The sky camera gets a valid photo, so only its view can be why it receives no
        // correction.
        DemScene::setPhoto(*sky, scene.drawPhoto(*dark));
        // Type 7 renders 32-bit floats, so integer truncation cannot disturb the measured ratio.
        renderer->setDataType(7);
        testing::LogCapture quiet;
        renderer->analyzeDem(scene.frame, ProgressCallback());
    }

    // Mean log ratio of the bright camera's orthophoto to the dark one's where both rendered.
    double logRatio() const {
        // The window lies inside both views and has square pixels: 30 m / 150 and 16 m / 80 are
        // both 0.2 m.
        const vector2<double> first{-10, 8}, second{20, -8};
        Image a, b;
        typed_image<unsigned char> ma, mb;
        renderer->renderBlock(dark, first, second, 150, 80, a, ma);
        renderer->renderBlock(bright, first, second, 150, 80, b, mb);
        const typed_image<float> pa(a), pb(b);
        double sum = 0;
        std::size_t n = 0;
        for (std::size_t r = 0; r < 80; ++r) {
            for (std::size_t c = 0; c < 150; ++c) {
                // Unrendered pixels hold 0, which would make the quotient or its logarithm
                // meaningless.
                if (ma.at(c, r, 0) == 255 && mb.at(c, r, 0) == 255) {
                    for (int ch = 0; ch < 3; ++ch) {
                        sum += std::log(pb.at(c, r, ch) / pa.at(c, r, ch));
                        ++n;
                    }
                }
            }
        }
        // Counts channel samples, three per pixel. It also guards the fallback below: a mean of 0
        // from no overlap would otherwise pass as a perfect correction.
        EXPECT_GT(n, 3000u);
        return n ? sum / n : 0;
    }
};

TEST(DemColorCorrection, EvensOutTheGainBetweenOverlappingPhotos) {
    GainScene s;
    EXPECT_NEAR(s.logRatio(), 0.3, 0.01);
    testing::LogCapture log;
    s.renderer->calculateColorCorrection(
        s.scene.frame, {int(s.dark->key), int(s.bright->key), int(s.sky->key)}, ProgressCallback());
    EXPECT_LT(std::abs(s.logRatio()), 0.03);
    EXPECT_EQ(s.renderer->cameraCorrections().count(s.bright->key), 1u);
    EXPECT_EQ(s.renderer->cameraCorrections().count(s.sky->key), 0u);  // it saw no ground
    const std::string out = log.out();
    EXPECT_EQ(out.rfind("analyzing 3 images... ", 0), 0u) << out;
    EXPECT_NE(out.find('?'), std::string::npos) << out;
    EXPECT_NE(out.find(" done in "), std::string::npos) << out;
}

TEST(DemColorCorrection, NeedsTheChunkAndTheDem) {
    DemScene scene;
    OrthoimageRendererDem renderer;
    EXPECT_THROW(renderer.calculateColorCorrection(scene.frame, {}, ProgressCallback()),
                 null_elevation);
    // This renderer has no DEM either, so null_chunk also shows that the frame is checked first.
    EXPECT_THROW(renderer.calculateColorCorrection(nullptr, {}, ProgressCallback()), null_chunk);
}

}  // namespace dem_color_correction_test
}  // namespace orb
