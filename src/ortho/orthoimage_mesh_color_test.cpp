/*
 * Checks the colour correction on photos of one flat ground that differ by known gains.
 * ColorFixture builds the scene and writes the photos to files; a test then makes a gray renderer,
 * runs calculateColorCorrection or collectCameraProjections, and looks at the corrections, the log
 * and the progress. The failure case relies on the correction storing nothing in the renderer
 * until every photo has been read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/photo.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"
#include "ortho/orthoimage_renderer_mesh.h"
#include "ortho/testing/mesh_ortho_scene.h"

namespace orb {
namespace orthoimage_mesh_color_test {

using testing::LogCapture;
using testing::MeshOrthoScene;

// Records every progress value it is given.
class ProgressRecorder : public ProgressCallback {
  public:
    void setProgress(double percent) const override { values.push_back(percent); }
    // Mutable because setProgress is const in the interface. The recorder has no lock of its own;
    // the calls from the loop that collects projections arrive under that loop's mutex.
    mutable std::vector<double> values;
};

// Three nadir cameras 15 m above a flat textured ground at x = -3, 0, 3, whose photos (gray, 8
// bits, files in a scratch folder) are the ground texture times a gain of 0.8, 1 and 1.25.
struct ColorFixture {
    ScratchDirectory folder;
    // With a focal length of 150 pixels at 15 m, a metre on the ground is 10 pixels and a photo
    // covers 12 m. Neighbouring photos, 3 m apart, share 9 m and the outer two still share 6 m,
    // which ties all three gains together.
    MeshOrthoScene scene{120, 120, 150};
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<double> gains{0.8, 1.0, 1.25};

    ColorFixture() {
        scene.addHeightField(-12, -12, 12, 12, 12, 12, [](double, double) { return 0.0; });
        scene.installModel(0.1);
        for (std::size_t i = 0; i < gains.size(); ++i) {
            auto camera = scene.addCamera({-3.0 + 3.0 * i, 0, 15}, testing::nadirRotation());
            typed_image<unsigned char> photo = scene.renderPhoto(*camera);
            for (std::size_t k = 0; k < photo.width * photo.height; ++k) {
                // The limit comes before the cast, as 210 * 1.25 rounds to 263, which does not fit
                // in 8 bits; such a pixel becomes 255.
                photo.data[k] = static_cast<unsigned char>(
                    std::min(255.0, std::round(photo.data[k] * gains[i])));
            }
            setPhotoFile(*camera, photo, "photo" + std::to_string(i) + ".tif");
            cameras.push_back(camera);
        }
    }
    // Kept apart from the constructor because ASSERT_TRUE can be used only in functions that
    // return void.
    void setPhotoFile(Camera& camera, const typed_image<unsigned char>& image,
                      const std::string& name) const {
        const std::string path = folder / name;
        ASSERT_TRUE(writeImageFile(path, ImageFormat::TIFF, Image(image), TagMap()));
        auto photo = Photo::create();
        photo->setPath(path);
        camera.setPhoto(photo, 0);
    }
    KeySet keys() const {
        KeySet k;
        for (const auto& c : cameras) {
            k.insert(c->key);
        }
        return k;
    }
};

// Leaves out analyzeMesh; the tests that calculate corrections call it themselves, while
// collecting projections works without it.
std::shared_ptr<OrthoimageRendererMesh> grayRenderer() {
    auto renderer = std::make_shared<OrthoimageRendererMesh>();
    renderer->setChannelLayout(ChannelLayout(ChannelLayout::kGray));
    renderer->setProjectionMatrix(Matrix4x4::identity());
    return renderer;
}

TEST(OrthoimageMeshColor, CorrectionsEvenOutTheGainsBetweenPhotos) {
    ColorFixture f;
    const auto renderer = grayRenderer();
    renderer->analyzeMesh(f.scene.frame, ProgressCallback());
    ProgressRecorder progress;
    LogCapture captured;
    renderer->calculateColorCorrection(f.scene.frame, f.keys(), progress);

    // One asterisk for each of the three cameras and no question mark; only the time is left open.
    EXPECT_TRUE(
        std::regex_search(captured.out(), std::regex("analyzing 3 images\\.\\.\\. \\*\\*\\* done "
                                                     "in [0-9.e+-]+ sec\n")))
        << captured.out();
    ASSERT_FALSE(progress.values.empty());
    // The end of collecting, 100 in its own range, has to arrive as exactly 50 in the caller's.
    EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 50.0),
              progress.values.end());
    EXPECT_DOUBLE_EQ(progress.values.back(), 100.0);
    for (double v : progress.values) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 100);
    }

    // The ground point (0, 0) lies at column 60 - 10 x of camera x, row 60: its corrected
    // brightness, gain times the correction's factor there, must agree between the photos far
    // better than the raw gains (which differ by 56 %).
    std::vector<double> corrected;
    for (std::size_t i = 0; i < f.cameras.size(); ++i) {
        const auto found = renderer->cameraCorrections.find(f.cameras[i]->key);
        ASSERT_NE(found, renderer->cameraCorrections.end()) << i;
        ASSERT_EQ(found->second.size(), 1u);
        // For the camera at x = -3 this gives u = 90 and nx = 0.5; the other two give nx = 0 and
        // -0.5. The polynomial takes these coordinates, scaled to run from -1 to 1 across the
        // photo.
        const double u = 60 - 10 * (-3.0 + 3.0 * i);
        const double nx = (u - 60) / 60, ny = 0.0;
        const double gain = std::exp(-ColorPolynomial::logGain(found->second[0], nx, ny));
        // Only the ratio matters, not the level: factors in the proportion 1.25, 1 and 0.8 would
        // turn the gains 0.8, 1 and 1.25 into equal products.
        corrected.push_back(f.gains[i] * gain);
    }
    const auto [lo, hi] = std::minmax_element(corrected.begin(), corrected.end());
    EXPECT_LT(*hi / *lo, 1.05);
}

TEST(OrthoimageMeshColor, OneUnreadablePhotoFailsTheWholeCorrectionAfterTheOthers) {
    ColorFixture f;
    const auto renderer = grayRenderer();
    renderer->analyzeMesh(f.scene.frame, ProgressCallback());
    // An entry with a recognisable value, set beforehand, shows whether the failed run overwrites
    // or removes it.
    ImageColorCorrection earlier(1);
    earlier[0].coefficients[0] = 0.5f;
    renderer->setCameraCorrection(f.cameras[0]->key, earlier);
    auto broken = f.scene.addCamera({0, 2, 15}, testing::nadirRotation());
    auto photo = Photo::create();
    // No file is written under this name, so loading this fourth photo must fail.
    photo->setPath(f.folder / "missing.tif");
    broken->setPhoto(photo, 0);
    KeySet keys = f.keys();
    keys.insert(broken->key);

    LogCapture captured;
    std::string error;
    try {
        renderer->calculateColorCorrection(f.scene.frame, keys, ProgressCallback());
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error,
              "Can't load image: " + (f.folder / "missing.tif") + " (No such file or directory)");
    // Only the start of the line and one question mark are looked for. Cameras reached after the
    // failure are skipped without a mark, so the number of asterisks depends on timing.
    EXPECT_NE(captured.out().find("analyzing 4 images... "), std::string::npos);
    EXPECT_NE(captured.out().find('?'), std::string::npos);
    // Nothing reached the renderer: the earlier entry stands alone.
    ASSERT_EQ(renderer->cameraCorrections.size(), 1u);
    EXPECT_EQ(renderer->cameraCorrections.at(f.cameras[0]->key)[0].coefficients[0], 0.5f);
}

TEST(OrthoimageMeshColor, CameraProjectionsHaveOneRecordPerPlaneWithAPhoto) {
    ColorFixture f;
    const auto renderer = grayRenderer();
    std::vector<vector3<float>> points;
    RadiometricCorrection::collectControlPoints(f.scene.frame, points);
    ASSERT_FALSE(points.empty());
    const auto records = renderer->collectCameraProjections(f.cameras[1], points);
    // Fatal, since the next line takes the first record.
    ASSERT_EQ(records->size(), 1u);
    const RadiometricCorrection::Projections& r = (*records)[0];
    EXPECT_EQ(r.width, 120u);
    EXPECT_EQ(r.channels, 1u);
    EXPECT_GT(r.points.size(), 10u);
    // A gray photo has one channel, so there is exactly one value for each point.
    EXPECT_EQ(r.values.size(), r.points.size());
    // Without a photo: no record, and no failure.
    auto bare = f.scene.addCamera({0, 0, 15}, testing::nadirRotation());
    EXPECT_TRUE(renderer->collectCameraProjections(bare, points)->empty());
    EXPECT_THROW(renderer->collectCameraProjections(nullptr, points), null_camera);
}

}  // namespace orthoimage_mesh_color_test
}  // namespace orb
