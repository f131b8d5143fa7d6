// Texturing a mesh of known geometry from rendered photos: the true surface of a POV-Ray scene,
// its atlas built by the atlas builder with its defaults, its page filled by the texture renderer
// from half of the views at their true poses, and the textured model rendered into views that
// took no part in texturing, against POV-Ray's own rendering of those views.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "image/formats/image_io.h"
#include "mesh/generation/atlas_builder.h"
#include "texture/atlas/testing/mesh_atlas_checks.h"
#include "texture/blend/texture_renderer.h"
#include "texture/testing/colour_comparison.h"
#include "texture/testing/rendered_scene_mesh.h"

namespace orb {
namespace rendered_scene_texture_test {

using testing::ColourComparison;
using testing::ColourComparisonOptions;
using testing::RenderedScene;
using testing::RenderedSceneSpec;
using testing::RenderedView;

// The scene of the alignment tests (alignment/sfm/scene_alignment_test.cpp), so that a cold cache
// renders it once for both: a ring of 40 views turned by 0, +90 and -90 degrees in turn, a far
// group, a blank view and the beacon.
RenderedSceneSpec sceneSpec() {
    RenderedSceneSpec spec;
    spec.photos = 40;
    spec.width = 640;
    spec.height = 480;
    spec.separatePhotos = 5;
    spec.blankPhoto = true;
    spec.beacon = true;
    spec.roll = 90;
    return spec;
}

const RenderedScene& renderedScene() {
    static const RenderedScene scene = testing::renderScene(sceneSpec());
    return scene;
}

// Views of the ring that texture the model (the even ones) and two that are only compared, each
// between two texturing views, one upright and one turned.
bool texturesTheModel(std::size_t view) {
    return view % 2 == 0;
}
constexpr std::size_t kHeldOut[] = {9, 19};

// Camera-to-world transform of a view: the camera axes (rows of the world-to-camera rotation) as
// columns, the centre as translation.
Matrix4x4 poseOf(const RenderedView& view) {
    Matrix4x4 pose = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            pose.m[4 * r + c] = view.rotation[3 * c + r];
        }
        pose.m[4 * r + 3] = view.centre[r];
    }
    return pose;
}

// POV-Ray's ideal pinhole: principal point at the image centre, no distortion.
Calibration calibrationOf(const RenderedScene& scene) {
    Calibration c;
    c.type = Calibration::frame;
    c.width = static_cast<std::uint64_t>(scene.width);
    c.height = static_cast<std::uint64_t>(scene.height);
    c.f = scene.focal;
    return c;
}

// Pixels of the beacon, a small sphere the mesh leaves out, with a margin of three pixels.
typed_image<unsigned char> beaconPixels(const RenderedScene& scene, const RenderedView& view) {
    typed_image<unsigned char> mask(static_cast<std::size_t>(scene.width),
                                    static_cast<std::size_t>(scene.height), 1);
    double x = 0, y = 0;
    const bool seen = scene.project(view, scene.beacon, x, y);
    const double d = std::sqrt(std::pow(scene.beacon[0] - view.centre[0], 2) +
                               std::pow(scene.beacon[1] - view.centre[1], 2) +
                               std::pow(scene.beacon[2] - view.centre[2], 2));
    const double radius = scene.focal * scene.beaconRadius / d * 1.2 + 3;
    for (std::size_t r = 0; r < mask.height; ++r) {
        for (std::size_t k = 0; k < mask.width; ++k) {
            const bool inside = seen && std::hypot(k + 0.5 - x, r + 0.5 - y) <= radius;
            mask.at(k, r, 0) = inside ? 255 : 0;
        }
    }
    return mask;
}

// A chunk holding the model and one camera per texturing view, each with its rendered photo.
struct TexturedScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::shared_ptr<MeshModel> model = std::make_shared<MeshModel>();
    std::vector<std::shared_ptr<Camera>> cameras;

    TexturedScene(const RenderedScene& scene, const std::shared_ptr<Mesh>& mesh) {
        sensor->setSize(calibrationOf(scene).width, calibrationOf(scene).height, 0);
        sensor->setCalibration(calibrationOf(scene), 0);
        model->setMesh(mesh);
        frame->setModel(model);
        for (std::size_t k = 0; k < scene.views.size(); ++k) {
            const RenderedView& view = scene.views[k];
            if (view.group != 0 || !texturesTheModel(k)) {
                continue;
            }
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            base->setTransform(poseOf(view));
            auto camera = frame->cameraByKey(base->key);
            auto photo = Photo::create();
            photo->setPath(view.path);
            camera->setPhoto(photo, 0);
            cameras.push_back(camera);
        }
    }

    std::vector<const Camera*> cameraList() const {
        std::vector<const Camera*> list;
        for (const auto& camera : cameras) {
            list.push_back(camera.get());
        }
        return list;
    }
};

// The float page as an 8-bit RGB PNG, the form a model's texture takes.
std::string pagePng(const typed_image<float>& page) {
    typed_image<unsigned char> bytes(page.width, page.height, 3);
    (void)bytes.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));  // always true
    for (std::size_t r = 0; r < page.height; ++r) {
        for (std::size_t k = 0; k < page.width; ++k) {
            for (int c = 0; c < 3; ++c) {
                const float v = std::clamp(page.at(k, r, c), 0.0f, 1.0f);
                bytes.at(k, r, c) = static_cast<unsigned char>(std::lround(v * 255));
            }
        }
    }
    std::ostringstream out;
    EXPECT_TRUE(writeImageU8(out, ImageFormat::PNG, bytes, TagMap()));
    return out.str();
}

// The photo moved left by `shift` pixels (the right edge repeated).
typed_image<unsigned char> shifted(const typed_image<unsigned char>& photo, std::size_t shift) {
    typed_image<unsigned char> out(photo.width, photo.height, photo.channels);
    for (std::size_t r = 0; r < photo.height; ++r) {
        for (std::size_t k = 0; k < photo.width; ++k) {
            for (int c = 0; c < photo.channels; ++c) {
                out.at(k, r, c) = photo.at(std::min(k + shift, photo.width - 1), r, c);
            }
        }
    }
    return out;
}

// Tolerances from the first run (median differences 0.039 to 0.042 per channel, 74.5 % of the
// pixels within 0.1 on both views) with a margin. The granite of the ground changes colour from
// pixel to pixel, so resampling it twice (photo to page, page to view) leaves differences of a
// few hundredths even at the true poses; a texture two pixels off leaves far more.
constexpr double kMedianLimit = 0.05;
constexpr double kWithinShareLimit = 0.68;

TEST(RenderedSceneTexture, TrueMeshTexturedFromTruePosesMatchesHeldOutViews) {
    const RenderedScene& scene = renderedScene();
    if (scene.unavailable) {
        GTEST_SKIP() << scene.error;
    }
    ASSERT_TRUE(scene.ok()) << scene.error;
    const std::shared_ptr<Mesh> mesh =
        testing::renderedSceneMesh(scene.primitives, testing::SceneMeshOptions());
    TexturedScene textured(scene, mesh);
    {
        testing::LogCapture log;
        const AtlasBuilder builder;
        ASSERT_TRUE(builder.build(*textured.model, ProgressCallback()));
    }
    // As on the bunny: the packer admits a chart overlapping itself on a ten-thousandth.
    geom::testing::expectGoodAtlas(*mesh, 1, 6.0, 0.0001);

    // About 0.02 scene units per texel, finer than the photos' 0.03 to 0.05 per pixel.
    constexpr std::size_t kPageSize = 2048;
    TextureRenderer renderer;
    {
        testing::LogCapture log;
        renderer.blend(textured.model.get(), textured.cameraList(), {0}, kPageSize, kPageSize,
                       {0, 0, 1, 1}, ProgressCallback());
    }
    ASSERT_NE(renderer.page(0), nullptr);
    textured.model->setTexture(0, Texture::fromData(pagePng(*renderer.page(0))));

    const ColourComparisonOptions options;
    for (std::size_t k : kHeldOut) {
        const RenderedView& view = scene.views[k];
        SCOPED_TRACE(view.label);
        const ColourComparison result =
            compareRenderWithPhoto(*textured.model, poseOf(view), calibrationOf(scene), view.path,
                                   options, beaconPixels(scene, view));
        ASSERT_TRUE(result.ok()) << result.error;
        logOut() << view.label << ": " << result.pixels << " pixels compared, median differences "
                 << result.median[0] << " " << result.median[1] << " " << result.median[2] << ", "
                 << result.withinShare << " within " << options.tolerance << "\n";
        // The model covers most of the view: the ground within 14 units and every solid.
        EXPECT_GT(result.pixels, result.mask.width * result.mask.height * 2 / 3);
        for (double median : result.median) {
            EXPECT_LT(median, kMedianLimit);
        }
        EXPECT_GT(result.withinShare, kWithinShareLimit);

        // The same render against the photo two pixels off breaks both rules.
        const ColourComparison off = testing::compareColours(
            result.render, shifted(result.photo, 2), result.mask, options.tolerance);
        logOut() << view.label << " two pixels off: median differences " << off.median[0] << " "
                 << off.median[1] << " " << off.median[2] << ", " << off.withinShare << " within\n";
        EXPECT_GT(*std::min_element(off.median.begin(), off.median.end()), kMedianLimit);
        EXPECT_LT(off.withinShare, kWithinShareLimit);
    }
}

}  // namespace rendered_scene_texture_test
}  // namespace orb
