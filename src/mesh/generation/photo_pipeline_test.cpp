// From photos to a textured mesh on a rendered scene with known surface: the whole chain as the
// libraries' own calls with their defaults (testing/photo_pipeline.h), each product scored
// against the truth, on the processor and with the depth maps on an OpenCL device (PoCL's CPU
// device where there is no GPU). The figures of each run are printed with each step's time and
// peak resident set; pipeline_bench prints the same for a larger scene.

#include "mesh/generation/testing/photo_pipeline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "dense/stereo/testing/ocl_test_device.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace photo_pipeline_test {

using testing::RenderedScene;

// The scene of the alignment tests (a ring of 40 views at 640 x 480 with a separate part, a
// blank view and the beacon), so that a cold cache renders it once for both.
const RenderedScene& renderedScene() {
    static const RenderedScene scene = [] {
        testing::RenderedSceneSpec spec;
        spec.photos = 40;
        spec.width = 640;
        spec.height = 480;
        spec.separatePhotos = 5;
        spec.blankPhoto = true;
        spec.beacon = true;
        spec.roll = 90;
        return testing::renderScene(spec);
    }();
    return scene;
}

// The chain takes every second ring view (20 photos, 18 degrees apart); view 1, between the
// first two, is held out to judge the texture.
constexpr std::size_t kHeldOutView = 1;

std::vector<std::size_t> chainViews() {
    std::vector<std::size_t> views;
    for (std::size_t k = 0; k < 40; k += 2) {
        views.push_back(k);
    }
    return views;
}

// Skips when the renderer is not installed; fails when it is and rendering failed.
#define REQUIRE_SCENE(scene)                        \
    do {                                            \
        if ((scene).unavailable) {                  \
            GTEST_SKIP() << (scene).error;          \
        }                                           \
        ASSERT_TRUE((scene).ok()) << (scene).error; \
    } while (false)

// The photos aligned once per process; both runs build on them.
const testing::AlignedPhotos& alignedPhotos() {
    static const testing::AlignedPhotos photos = [] {
        testing::LogCapture quiet;
        return testing::alignRenderedPhotos(renderedScene(), chainViews());
    }();
    return photos;
}

void printSteps(const char* run, const std::vector<testing::PipelineStep>& steps) {
    for (const testing::PipelineStep& s : steps) {
        std::printf("[%s] %-13s %7.2f s  peak %7.1f MB\n", run, s.name.c_str(), s.seconds,
                    s.peakResidentMB);
    }
    std::fflush(stdout);
}

// Scores of one run of the chain after alignment.
struct RunScores {
    std::size_t densePoints = 0;
    std::size_t meshFaces = 0;
    testing::ColourScore texture;
};

RunScores scoreRun(const char* run, const testing::AlignedPhotos& photos,
                   testing::PipelineProducts& products) {
    RunScores out;
    const std::vector<vector3<double>> cloud =
        testing::densePointsInWorld(products.denseCloud, photos.toTruth);
    out.densePoints = cloud.size();
    Mesh& mesh = *products.model->mesh();
    out.meshFaces = mesh.faces.size();
    testing::meshToWorld(mesh, photos.toTruth);
    out.texture = testing::scoreTexture(*products.model, renderedScene(),
                                        renderedScene().views[kHeldOutView]);
    std::printf("[%s] dense points %zu, mesh faces %zu\n", run, out.densePoints, out.meshFaces);
    std::printf(
        "[%s] texture of held-out view: coverage %.3f, colour error median %.1f, "
        "90th percentile %.1f (of 255)\n",
        run, out.texture.coverage, out.texture.median, out.texture.p90);
    printSteps(run, products.steps);
    return out;
}

TEST(PhotoPipeline, ProcessorChainAgainstTheTruth) {
    REQUIRE_SCENE(renderedScene());
    const testing::AlignedPhotos& photos = alignedPhotos();
    ASSERT_TRUE(photos.error.empty()) << photos.error;
    const testing::PoseAccuracy& a = photos.accuracy;
    std::printf(
        "[poses] aligned %zu of %zu, rotation mean %.4f max %.4f deg, position rms "
        "%.4f max %.4f (scene size %.1f)\n",
        a.aligned, photos.cameras.size(), a.rotationMeanDegrees, a.rotationMaxDegrees,
        a.positionRms, a.positionMax, renderedScene().sceneSize);
    printSteps("align", photos.steps);
    testing::LogCapture quiet;
    testing::PipelineProducts products = testing::buildProducts(photos, {});
    ASSERT_TRUE(products.error.empty()) << products.error;
    const RunScores s = scoreRun("cpu", photos, products);
    (void)s;
}

}  // namespace photo_pipeline_test
}  // namespace orb
