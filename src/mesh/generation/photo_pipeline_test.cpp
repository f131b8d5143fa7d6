// From photos to a textured mesh on a rendered scene with known surface: the whole chain as the
// libraries' own calls with their defaults (testing/photo_pipeline.h), each product scored
// against the truth, on the processor and with the depth maps on an OpenCL device (PoCL's CPU
// device where there is no GPU). The figures of each run are printed with each step's time and
// peak resident set; pipeline_bench prints the same for a larger scene.

#include "mesh/generation/testing/photo_pipeline.h"
#include "mesh/generation/testing/pipeline_scores.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alignment/features/testing/cached_matches.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "dense/stereo/testing/ocl_test_device.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace photo_pipeline_test {

using testing::RenderedScene;

// The scene the alignment, depth map and texturing tests share: a cold cache renders it once.
const RenderedScene& renderedScene() {
    static const RenderedScene scene = testing::renderScene(testing::sharedRingSpec());
    return scene;
}

// A chain takes every `stride`-th view of the ring of 40 (9 degrees apart); view 1, between the
// first two, is held out to judge the texture.
constexpr std::size_t kHeldOutView = 1;
// The processor run takes 20 photos; the OpenCL run 10, since PoCL's stereo matching on the
// processor is about ten times slower than the processor worker's. Both match the views up to
// 72 degrees apart, and so give each depth map the same neighbours.
constexpr std::size_t kProcessorStride = 2;
constexpr std::size_t kDeviceStride = 4;

// Texels per side of the texture page: about as fine as the photos seen from the ring.
constexpr int kTextureSize = 1024;

// The photos of a chain, aligned, with the true surface samples they can reconstruct.
struct Chain {
    testing::AlignedPhotos photos;
    std::vector<vector3<double>> surface;
};

// True surface samples about this far apart; mesh faces are sampled at the same spacing.
constexpr double kSampleSpacing = 0.05;

// Each chain is aligned once per process; its tie points are matched once per run (the task
// chain's ten photos are these, matched alike).
const Chain& alignedChain(std::size_t stride) {
    static std::map<std::size_t, Chain> chains;
    auto found = chains.find(stride);
    if (found == chains.end()) {
        std::vector<std::size_t> views;
        for (std::size_t k = 0; k < 40; k += stride) {
            views.push_back(k);
        }
        Chain chain;
        {
            testing::LogCapture quiet;
            chain.photos = testing::alignRenderedPhotos(renderedScene(), views, int(8 / stride),
                                                        testing::sceneWorkingBox(),
                                                        testing::cachedDefaultMatches);
        }
        chain.surface = testing::reconstructibleSurface(renderedScene(), chain.photos.views,
                                                        kSampleSpacing, testing::sceneWorkingBox());
        found = chains.emplace(stride, std::move(chain)).first;
    }
    return found->second;
}

void printSteps(const char* run, const std::vector<testing::PipelineStep>& steps) {
    for (const testing::PipelineStep& s : steps) {
        std::printf("[%s] %-13s %7.2f s  peak %7.1f MB\n", run, s.name.c_str(), s.seconds,
                    s.peakResidentMB);
    }
    std::fflush(stdout);
}

// Tolerances from the first runs (20 photos on the processor / 10 with depth maps on PoCL), with
// some room. Units are world units; the scene is 24.2 across the camera ring.
// Camera poses after the similarity to the truth: rotation max 0.059 / 0.070 degrees, position
// max 0.017 / 0.023.
constexpr double kMaxRotationDegrees = 0.2;
constexpr double kMaxPositionError = 0.06;
// Dense cloud: distance median 0.020 / 0.022, 90th percentile 0.126 / 0.114, completeness
// 0.702 / 0.669.
constexpr double kCloudMedian = 0.04;
constexpr double kCloudP90 = 0.2;
constexpr double kCloudCompleteness = 0.6;
// Poisson mesh: median 0.017 / 0.022, 90th percentile 0.143 / 0.132, completeness 0.735 / 0.740.
constexpr double kMeshMedian = 0.04;
constexpr double kMeshP90 = 0.25;
constexpr double kMeshCompleteness = 0.65;
// The height-field mesh: one height per position seen from above, so the objects' sides are
// slopes from their tops to the ground and the surface under overhangs is missing. First run
// (processor chain): distance median 0.039, 90th percentile 0.19, completeness 0.73.
constexpr double kHeightFieldMedian = 0.06;
constexpr double kHeightFieldP90 = 0.3;
constexpr double kHeightFieldCompleteness = 0.65;
// Texture of the held-out view: about 199 000 pixels compared, median channel difference 0.053
// to 0.059, 0.61 / 0.63 of the pixels within 0.1 on every channel.
constexpr std::size_t kTexturePixels = 150000;
constexpr double kTextureMedian = 0.08;
constexpr double kTextureWithin = 0.5;

// A true surface sample counts as covered with a product point this near (world units; the
// depth maps' pixels, a quarter of the photos' size, span about 0.12 on the objects).
constexpr double kCoverTolerance = 0.1;

// Scores of one run of the chain after alignment.
struct RunScores {
    testing::SurfaceScore cloud;
    testing::SurfaceScore mesh;
    testing::SurfaceScore heightField;
    testing::ColourComparison texture;
};

void printSurface(const char* run, const char* product, const testing::SurfaceScore& s) {
    std::printf("[%s] %-11s %8zu points, distance median %.4f p90 %.4f, completeness %.3f\n", run,
                product, s.points, s.median, s.p90, s.completeness);
}

RunScores scoreRun(const char* run, const Chain& chain, testing::PipelineProducts& products) {
    const testing::AlignedPhotos& photos = chain.photos;
    RunScores out;
    const Region box = testing::sceneWorkingBox();
    out.cloud =
        testing::scoreSurface(testing::densePointsInWorld(products.denseCloud, photos.toTruth),
                              renderedScene(), chain.surface, box, kCoverTolerance);
    Mesh& mesh = *products.model->mesh();
    testing::meshToWorld(mesh, photos.toTruth);
    out.mesh = testing::scoreSurface(testing::meshSurfacePoints(mesh, kSampleSpacing),
                                     renderedScene(), chain.surface, box, kCoverTolerance);
    Mesh& heights = *products.heightField->mesh();
    testing::meshToWorld(heights, photos.toTruth);
    out.heightField = testing::scoreSurface(testing::meshSurfacePoints(heights, kSampleSpacing),
                                            renderedScene(), chain.surface, box, kCoverTolerance);
    out.texture = testing::scoreTexture(*products.model, renderedScene(),
                                        renderedScene().views[kHeldOutView]);
    printSurface(run, "dense cloud", out.cloud);
    printSurface(run, "mesh", out.mesh);
    printSurface(run, "height field", out.heightField);
    std::printf(
        "[%s] texture of the held-out view: %zu pixels, median difference %.3f %.3f %.3f, "
        "within 0.1: %.3f\n",
        run, out.texture.pixels, out.texture.median[0], out.texture.median[1],
        out.texture.median[2], out.texture.withinShare);
    printSteps(run, products.steps);
    return out;
}

// Aligns the chain of `stride`, builds its products on `device` and scores both.
void runChain(const char* run, std::size_t stride, const testing::DepthDevice& device,
              RunScores& scores) {
    const Chain& chain = alignedChain(stride);
    const testing::AlignedPhotos& photos = chain.photos;
    ASSERT_TRUE(photos.error.empty()) << photos.error;
    const testing::PoseAccuracy& a = photos.accuracy;
    std::printf(
        "[%s] poses: aligned %zu of %zu, rotation mean %.4f max %.4f deg, position rms %.4f max "
        "%.4f (scene size %.1f)\n",
        run, a.aligned, photos.cameras.size(), a.rotationMeanDegrees, a.rotationMaxDegrees,
        a.positionRms, a.positionMax, renderedScene().sceneSize);
    printSteps(run, photos.steps);
    EXPECT_EQ(a.aligned, photos.cameras.size());
    EXPECT_LT(a.rotationMaxDegrees, kMaxRotationDegrees);
    EXPECT_LT(a.positionMax, kMaxPositionError);
    testing::LogCapture quiet;
    testing::ProductSettings settings;
    settings.textureSize = kTextureSize;
    testing::PipelineProducts products = testing::buildProducts(photos, device, settings);
    ASSERT_TRUE(products.error.empty()) << products.error;
    scores = scoreRun(run, chain, products);
    EXPECT_LT(scores.cloud.median, kCloudMedian);
    EXPECT_LT(scores.cloud.p90, kCloudP90);
    EXPECT_GT(scores.cloud.completeness, kCloudCompleteness);
    EXPECT_LT(scores.mesh.median, kMeshMedian);
    EXPECT_LT(scores.mesh.p90, kMeshP90);
    EXPECT_GT(scores.mesh.completeness, kMeshCompleteness);
    EXPECT_LT(scores.heightField.median, kHeightFieldMedian);
    EXPECT_LT(scores.heightField.p90, kHeightFieldP90);
    EXPECT_GT(scores.heightField.completeness, kHeightFieldCompleteness);
    ASSERT_TRUE(scores.texture.ok()) << scores.texture.error;
    EXPECT_GT(scores.texture.pixels, kTexturePixels);
    for (double m : scores.texture.median) {
        EXPECT_LT(m, kTextureMedian);
    }
    EXPECT_GT(scores.texture.withinShare, kTextureWithin);
}

TEST(PhotoPipeline, ProcessorChainAgainstTheTruth) {
    ORB_REQUIRE_RENDERED_SCENE(renderedScene());
    RunScores s;
    runChain("cpu", kProcessorStride, {}, s);
}

TEST(PhotoPipeline, DepthMapsOnAnOpenCLDevice) {
    ORB_REQUIRE_RENDERED_SCENE(renderedScene());
    std::string why;
    const auto device = testing::findOclTestDevice(why);
    if (!device) {
        GTEST_SKIP() << "no OpenCL device: " << why;
    }
    RunScores s;
    runChain("opencl", kDeviceStride, {device->platform, device->device, "test device"}, s);
}

}  // namespace photo_pipeline_test
}  // namespace orb
