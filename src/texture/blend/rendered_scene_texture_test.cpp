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
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/features/match_photos.h"
#include "alignment/features/matching_types.h"
#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/test_alignment_params.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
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
#include "mesh/kernels/model_render.h"
#include "numeric/similarity_transform.h"
#include "texture/atlas/testing/mesh_atlas_checks.h"
#include "texture/blend/texture_renderer.h"
#include "texture/testing/colour_comparison.h"
#include "texture/testing/rendered_scene_mesh.h"

namespace orb {
namespace rendered_scene_texture_test {

using testing::ColourComparison;
using testing::ColourComparisonOptions;
using testing::RenderedScene;
using testing::RenderedView;

// The scene of the alignment tests, so that a cold cache renders it once for both.
const RenderedScene& renderedScene() {
    static const RenderedScene scene = testing::renderScene(testing::sharedRingSpec());
    return scene;
}

// Views of the ring that texture the model (every fourth, 36 degrees apart) and two that are only
// compared, each halfway between two texturing views, one turned and one upright.
bool texturesTheModel(std::size_t view) {
    return view % 4 == 0;
}
constexpr std::size_t kHeldOut[] = {10, 30};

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

// The cameras that texture the model: views of the scene with the poses (camera to world) and the
// calibration they are textured with.
struct TexturingViews {
    Calibration calibration;
    std::vector<std::size_t> views;
    std::vector<Matrix4x4> poses;
};

// The texturing views at their true poses with the true calibration.
TexturingViews trueTexturingViews(const RenderedScene& scene) {
    TexturingViews out;
    out.calibration = calibrationOf(scene);
    for (std::size_t k = 0; k < scene.views.size(); ++k) {
        if (scene.views[k].group == 0 && texturesTheModel(k)) {
            out.views.push_back(k);
            out.poses.push_back(poseOf(scene.views[k]));
        }
    }
    return out;
}

// A chunk holding the model and one camera per texturing view, each with its rendered photo.
struct TexturedScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::shared_ptr<MeshModel> model = std::make_shared<MeshModel>();
    std::vector<std::shared_ptr<Camera>> cameras;

    TexturedScene(const RenderedScene& scene, const std::shared_ptr<Mesh>& mesh,
                  const TexturingViews& texturing) {
        sensor->setSize(texturing.calibration.width, texturing.calibration.height, 0);
        sensor->setCalibration(texturing.calibration, 0);
        model->setMesh(mesh);
        frame->setModel(model);
        for (std::size_t i = 0; i < texturing.views.size(); ++i) {
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            base->setTransform(texturing.poses[i]);
            auto camera = frame->cameraByKey(base->key);
            auto photo = Photo::create();
            photo->setPath(scene.views[texturing.views[i]].path);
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

// Fills the model's pages (one or two) from the texturing cameras with the renderer's defaults and
// gives the model those pages as its textures. The pages hold about 4 million texels together,
// about 0.02 scene units per texel, finer than the photos' 0.03 to 0.05 per pixel.
void textureModel(const TexturedScene& textured, std::int32_t pages = 1) {
    const std::size_t pageSize = pages == 1 ? 2048 : 1448;
    std::set<std::int32_t> numbers;
    for (std::int32_t page = 0; page < pages; ++page) {
        numbers.insert(page);
    }
    TextureRenderer renderer;
    {
        testing::LogCapture log;
        renderer.blend(textured.model.get(), textured.cameraList(), numbers, pageSize, pageSize,
                       {0, 0, 1, 1}, ProgressCallback());
    }
    for (std::int32_t page = 0; page < pages; ++page) {
        ASSERT_NE(renderer.page(page), nullptr);
        textured.model->setTexture(static_cast<std::uint64_t>(page),
                                   Texture::fromData(pagePng(*renderer.page(page))));
    }
}

// The textured model rendered into each held-out view at its true pose, against the photo.
std::vector<ColourComparison> compareHeldOutViews(const RenderedScene& scene,
                                                  const MeshModel& model) {
    std::vector<ColourComparison> out;
    const ColourComparisonOptions options;
    for (std::size_t k : kHeldOut) {
        const RenderedView& view = scene.views[k];
        out.push_back(compareRenderWithPhoto(model, poseOf(view), calibrationOf(scene), view.path,
                                             options, beaconPixels(scene, view)));
        const ColourComparison& result = out.back();
        logOut() << view.label << ": " << result.pixels << " pixels compared, median differences "
                 << result.median[0] << " " << result.median[1] << " " << result.median[2] << ", "
                 << result.withinShare << " within " << options.tolerance << "\n";
    }
    return out;
}

// The true mesh of the scene with its atlas built by the atlas builder's defaults but for the
// number of pages.
std::shared_ptr<Mesh> atlasOfTrueMesh(const RenderedScene& scene, MeshModel& model,
                                      std::uint64_t pages = 1) {
    std::shared_ptr<Mesh> mesh =
        testing::renderedSceneMesh(scene.primitives, testing::SceneMeshOptions());
    model.setMesh(mesh);
    testing::LogCapture log;
    AtlasBuilder builder;
    builder.pageCount = pages;
    EXPECT_TRUE(builder.build(model, ProgressCallback()));
    return mesh;
}

// Tolerances from the first run (median differences 0.037 to 0.046 per channel, 71.8 and 75.4 %
// of the pixels within 0.1) with a margin. The granite of the ground changes colour from pixel to
// pixel, so resampling it twice (photo to page, page to view) leaves differences of a few
// hundredths even at the true poses; a texture two pixels off leaves far more (medians 0.092 to
// 0.114, 41 and 44 % within).
constexpr double kMedianLimit = 0.055;
constexpr double kWithinShareLimit = 0.66;

// Pixels of `compared` where a box of the scene is the nearest surface of `model` in the view.
typed_image<unsigned char> boxPixels(const RenderedScene& scene, const RenderedView& view,
                                     const MeshModel& model,
                                     const typed_image<unsigned char>& compared) {
    std::vector<testing::ScenePrimitive> boxes;
    for (const testing::ScenePrimitive& p : scene.primitives) {
        if (p.kind == testing::ScenePrimitive::Kind::box) {
            boxes.push_back(p);
        }
    }
    MeshModel boxModel;
    boxModel.setMesh(testing::renderedSceneMesh(boxes, testing::SceneMeshOptions()));
    typed_image<float> all(compared.width, compared.height, 1);
    typed_image<float> box(compared.width, compared.height, 1);
    renderModelDepth(&model, all, poseOf(view), calibrationOf(scene));
    renderModelDepth(&boxModel, box, poseOf(view), calibrationOf(scene));
    typed_image<unsigned char> out(compared.width, compared.height, 1);
    for (std::size_t r = 0; r < out.height; ++r) {
        for (std::size_t k = 0; k < out.width; ++k) {
            const float d = box.at(k, r, 0);
            const bool front = d > 0 && std::abs(d - all.at(k, r, 0)) <= 1e-4f * d;
            out.at(k, r, 0) = front && compared.at(k, r, 0) != 0 ? 255 : 0;
        }
    }
    return out;
}

// On the boxes alone 85.4 and 92.5 % of the pixels match within 0.1 at the turn the scene records;
// a mesh of boxes turned the other way, textured alike, matches 74.5 and 79.1 %.
constexpr double kBoxWithinShareLimit = 0.82;

TEST(RenderedSceneTexture, TrueMeshTexturedFromTruePosesMatchesHeldOutViews) {
    const RenderedScene& scene = renderedScene();
    if (scene.unavailable) {
        GTEST_SKIP() << scene.error;
    }
    ASSERT_TRUE(scene.ok()) << scene.error;
    MeshModel atlas;
    const std::shared_ptr<Mesh> mesh = atlasOfTrueMesh(scene, atlas);
    // Planes, cylinders and cones unroll without distortion and the spheres' charts are small, so
    // the charts keep their shape far better than the bunny's: in the first run fewer than 2 % of
    // the faces stretched one way more than 1.25 times the other (5.9 % more than 1.1 times).
    // The bound is 1.5, and unlike the bunny's no chart overlaps itself.
    geom::testing::expectGoodAtlas(*mesh, 1, 1.5, 0.0);
    const TexturedScene textured(scene, mesh, trueTexturingViews(scene));
    ASSERT_NO_FATAL_FAILURE(textureModel(textured));
    const std::vector<ColourComparison> results = compareHeldOutViews(scene, *textured.model);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ColourComparison& result = results[i];
        ASSERT_TRUE(result.ok()) << result.error;
        // The model covers most of the view: the ground within 14 units and every solid.
        EXPECT_GT(result.pixels, result.mask.width * result.mask.height * 2 / 3);
        for (double median : result.median) {
            EXPECT_LT(median, kMedianLimit);
        }
        EXPECT_GT(result.withinShare, kWithinShareLimit);

        // The same render against the photo two pixels off breaks both rules.
        const ColourComparison off =
            testing::compareColours(result.render, shifted(result.photo, 2), result.mask,
                                    ColourComparisonOptions().tolerance);
        logOut() << "two pixels off: median differences " << off.median[0] << " " << off.median[1]
                 << " " << off.median[2] << ", " << off.withinShare << " within\n";
        EXPECT_GT(*std::min_element(off.median.begin(), off.median.end()), kMedianLimit);
        EXPECT_LT(off.withinShare, kWithinShareLimit);

        // The boxes match as well: their recorded turn is the one POV-Ray rendered.
        const ColourComparison boxes = testing::compareColours(
            result.render, result.photo,
            boxPixels(scene, scene.views[kHeldOut[i]], *textured.model, result.mask),
            ColourComparisonOptions().tolerance);
        logOut() << "boxes: " << boxes.pixels << " pixels, " << boxes.withinShare << " within\n";
        EXPECT_GT(boxes.pixels, 5000u);
        EXPECT_GT(boxes.withinShare, kBoxWithinShareLimit);
    }
}

// The texturing views at the poses and calibration of our own alignment of their photos (focal
// length starting 8 % off, as in the alignment tests), carried into the truth's frame by the
// similarity that best maps the aligned centres onto the true ones.
struct AlignedViews {
    TexturingViews texturing;
    std::size_t aligned = 0;
    double maxPositionError = 0;  // after the similarity, scene units
};

AlignedViews alignTexturingViews(const RenderedScene& scene) {
    const TexturingViews truth = trueTexturingViews(scene);
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setSize(truth.calibration.width, truth.calibration.height, 0);
    Calibration guess = sensor->initialCalibration(0);
    guess.type = Calibration::frame;
    guess.f = 1.08 * scene.focal;
    sensor->setCalibration(guess, 0);
    std::vector<std::shared_ptr<Camera>> cameras;
    KeySet keys;
    for (std::size_t k : truth.views) {
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        auto camera = frame->cameraByKey(base->key);
        auto photo = Photo::create();
        photo->setPath(scene.views[k].path);
        camera->setPhoto(photo, 0);
        cameras.push_back(camera);
        keys.insert(base->key);
    }
    // Neighbours on the ring up to two apart (72 degrees) share much of their view.
    std::vector<ImagePair> pairs;
    const int n = static_cast<int>(cameras.size());
    for (int i = 0; i < n; ++i) {
        for (int d = 1; d <= 2; ++d) {
            pairs.push_back({std::min(i, (i + d) % n), std::max(i, (i + d) % n)});
        }
    }
    auto cloud = std::make_shared<PointCloud>();
    AlignedViews out;
    {
        testing::LogCapture log;
        (void)matchPhotos(MatchingParams(), cameras, pairs, *cloud, ProgressCallback());
        frame->setPointCloud(cloud);
        if (!alignCameras(testing::testAlignmentParams(AlignmentMethod::Sequential), chunk, keys,
                          ProgressCallback())) {
            return out;
        }
    }
    std::vector<double> source, target;
    std::vector<std::size_t> used;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (cameras[i]->base()->hasTransform(0)) {
            const vector3<double> c = cameras[i]->base()->center(0);
            source.insert(source.end(), {c.x, c.y, c.z});
            const double* t = scene.views[truth.views[i]].centre;
            target.insert(target.end(), t, t + 3);
            used.push_back(i);
        }
    }
    double S[16];
    if (!estimateSimilarity(S, source.data(), target.data(), used.size(), nullptr, true, nullptr)) {
        return out;
    }
    const double scale = std::sqrt(S[0] * S[0] + S[4] * S[4] + S[8] * S[8]);
    out.aligned = used.size();
    out.texturing.calibration = sensor->calibration(0);
    for (std::size_t i : used) {
        // Camera to truth: the similarity after the camera's own transform, its rotation part
        // divided by the scale.
        const Matrix4x4 own = cameras[i]->base()->transform(0);
        Matrix4x4 pose = Matrix4x4::identity();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                double v = c == 3 ? S[4 * r + 3] : 0;
                for (int l = 0; l < 3; ++l) {
                    v += S[4 * r + l] * own.m[4 * l + c];
                }
                pose.m[4 * r + c] = c == 3 ? v : v / scale;
            }
        }
        const double* t = scene.views[truth.views[i]].centre;
        out.maxPositionError =
            std::max(out.maxPositionError,
                     std::hypot(pose.m[3] - t[0], pose.m[7] - t[1], pose.m[11] - t[2]));
        out.texturing.views.push_back(truth.views[i]);
        out.texturing.poses.push_back(pose);
    }
    return out;
}

// The first run aligned the ten photos with centres within 0.030 units and the focal length 0.3 %
// short; the held-out views then differed by medians of 0.042 to 0.052, with 67.3 and 71.1 % of
// the pixels within 0.1.
constexpr double kAlignedMedianLimit = 0.065;
constexpr double kAlignedWithinShareLimit = 0.6;

// The same texture from the poses and calibration of our own alignment, on two pages (each face
// must be drawn from its own page): the colour error it adds to the true poses' is reported and
// bounded.
TEST(RenderedSceneTexture, TrueMeshTexturedFromAlignedPosesMatchesHeldOutViews) {
    const RenderedScene& scene = renderedScene();
    if (scene.unavailable) {
        GTEST_SKIP() << scene.error;
    }
    ASSERT_TRUE(scene.ok()) << scene.error;
    const AlignedViews aligned = alignTexturingViews(scene);
    ASSERT_EQ(aligned.aligned, trueTexturingViews(scene).views.size());
    logOut() << aligned.aligned << " cameras aligned, centres within " << aligned.maxPositionError
             << ", focal length " << aligned.texturing.calibration.f << " (true " << scene.focal
             << ")\n";
    MeshModel atlas;
    const std::shared_ptr<Mesh> mesh = atlasOfTrueMesh(scene, atlas, 2);
    ASSERT_EQ(mesh->textureCount(), 2u);
    const TexturedScene textured(scene, mesh, aligned.texturing);
    ASSERT_NO_FATAL_FAILURE(textureModel(textured, 2));
    for (const ColourComparison& result : compareHeldOutViews(scene, *textured.model)) {
        ASSERT_TRUE(result.ok()) << result.error;
        for (double median : result.median) {
            EXPECT_LT(median, kAlignedMedianLimit);
        }
        EXPECT_GT(result.withinShare, kAlignedWithinShareLimit);
    }
}

}  // namespace rendered_scene_texture_test
}  // namespace orb
