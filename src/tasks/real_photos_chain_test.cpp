// The task chain on real photos: the leuven phone pair (GPS and focal length in its EXIF) and the
// aloe stereo pair, each task made by name from a parameter map with small settings. Real photos
// need not give every product, so each stage either completes with its product really installed
// and sane, or fails with a message and leaves the frame as it was; what it did is printed.
// The photos come from the opencv-doc package (scripts/fetch-testdata); the tests skip without.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "document/components/component_registry.h"
#include "document/components/image_codecs.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/texture.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/matrix.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/testing/pipeline_scores.h"
#include "numeric/rotation.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/task_registry.h"

namespace orb {
namespace real_photos_chain_test {

// The folder of the opencv-doc sample data, or empty when any of `names` is missing there.
std::string sampleFolder(const std::vector<std::string>& names) {
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    const std::string root = cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
    const std::string folder = root + "/opencv-doc/usr/share/doc/opencv-doc/examples/data";
    for (const std::string& name : names) {
        if (!std::ifstream(folder + "/" + name).good()) {
            return {};
        }
    }
    return folder;
}

// What the frame holds, by identity: a failed stage must leave all of it.
struct Held {
    std::shared_ptr<PointCloud> tiePoints;
    std::shared_ptr<DenseCloud> cloud;
    std::shared_ptr<MeshModel> model;
    std::size_t texFaces = 0;
    std::string texture;
    bool elevation = false;
    bool orthomosaic = false;
};

Held heldBy(const std::shared_ptr<Frame>& frame) {
    Held h;
    h.tiePoints = frame->pointCloud();
    h.cloud = frame->denseCloud();
    h.model = frame->model();
    if (h.model) {
        h.texFaces = h.model->mesh()->texFaces.size();
        const auto page = h.model->textureById(0);
        h.texture = page ? page->imageData : std::string();
    }
    h.elevation = frame->elevation() != nullptr;
    h.orthomosaic = frame->orthomosaic() != nullptr;
    return h;
}

// Runs a task from its map. Returns true when it completed; on a failure checks that it said why
// and installed nothing.
bool stage(const std::string& name, const std::shared_ptr<Chunk>& chunk, const ParamMap& map,
           const std::string& pair) {
    std::shared_ptr<AbstractTask> task = createTask(name);
    EXPECT_TRUE(task) << name;
    if (!task) {
        return false;
    }
    task->loadParams(map);
    const std::shared_ptr<Frame> frame = chunk->frameAt(0);
    const Held before = heldBy(frame);
    try {
        task->applyToChunk(chunk, ProgressCallback());
    } catch (const std::exception& e) {
        std::printf("[real %s] %s failed: %s\n", pair.c_str(), name.c_str(), e.what());
        EXPECT_NE(std::string(e.what()), "") << name << " failed without a message";
        const Held after = heldBy(frame);
        EXPECT_EQ(after.tiePoints, before.tiePoints) << name;
        EXPECT_EQ(after.cloud, before.cloud) << name;
        EXPECT_EQ(after.model, before.model) << name;
        EXPECT_EQ(after.texFaces, before.texFaces) << name;
        EXPECT_EQ(after.texture, before.texture) << name;
        EXPECT_EQ(after.elevation, before.elevation) << name;
        EXPECT_EQ(after.orthomosaic, before.orthomosaic) << name;
        return false;
    }
    std::printf("[real %s] %s completed\n", pair.c_str(), name.c_str());
    return true;
}

// World-to-camera rotation of an aligned camera.
Matrix3x3 rotationOf(const CameraBase& camera) {
    Matrix3x3 r;
    transpose(rotationPart(camera.transform(0)), r);
    return r;
}

// Depth of a chunk point along the camera's axis (positive in front).
double depthIn(const CameraBase& camera, const vector3<double>& p) {
    return (rotationOf(camera) * (p - camera.center(0))).z;
}

struct PairCase {
    const char* label;
    const char* left;
    const char* right;
    bool mustAlign;
};

// The chain's settings: matching at its defaults, depth maps at a quarter of the photo size, a
// small model and a small texture page, so two real photos stay quick.
const ParamMap kDense = {{"downscale", Variant(4)}, {"filter_mode", Variant(1)}};
const ParamMap kModel = {{"face_count", Variant(0)}, {"face_count_custom", Variant(20000)}};
const ParamMap kTexture = {{"texture_size", Variant(512)}};

// A cloud this size from two photos at a quarter size shows the depth maps matched something.
constexpr std::uint64_t kMinDensePoints = 2000;
// The share of dense points that must lie in front of both cameras.
constexpr double kInFrontShare = 0.95;
// Scene depth over baseline of a pair that overlaps: a small baseline for the stereo rig, a
// wider one for the walk between the phone photos; outside this range the pose is not plausible.
constexpr double kMinDepthOverBaseline = 1.0;
constexpr double kMaxDepthOverBaseline = 200.0;

class RealPhotosChain : public ::testing::TestWithParam<PairCase> {};

TEST_P(RealPhotosChain, EveryStageInstallsItsProductOrFailsLeavingTheFrame) {
    const PairCase& c = GetParam();
    const std::string folder = sampleFolder({c.left, c.right});
    if (folder.empty()) {
        GTEST_SKIP() << c.left << "/" << c.right
                     << " of opencv-doc missing; run scripts/fetch-testdata";
    }
    const std::string pair = c.label;
    testing::LogCapture quiet;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    chunk->addFrame();
    const std::string paths = folder + "/" + c.left + "\n" + folder + "/" + c.right + "\n";
    ASSERT_TRUE(stage("AddPhotos", chunk, {{"paths", Variant(paths)}}, pair));
    ASSERT_EQ(chunk->cameraCount(), 2u);
    std::shared_ptr<Frame> frame = chunk->frameAt(0);

    // Matching and alignment. The phone pair aligns; the rectified aloe pair (a sideways step,
    // no focal length in its EXIF) may be refused, and then no camera may claim a pose.
    ASSERT_TRUE(stage("MatchPhotos", chunk, {}, pair));
    ASSERT_TRUE(frame->pointCloud());
    const bool aligned = stage("AlignCameras", chunk, {}, pair);
    EXPECT_TRUE(aligned || !c.mustAlign);
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    ASSERT_EQ(cameras.size(), 2u);
    const CameraBase& a = *cameras[0]->base();
    const CameraBase& b = *cameras[1]->base();
    EXPECT_EQ(a.hasTransform(0), aligned);
    EXPECT_EQ(b.hasTransform(0), aligned);
    if (aligned) {
        const double baseline = (a.center(0) - b.center(0)).norm();
        // Scene depth: the median depth of the tie points along the first camera's axis.
        std::vector<double> depths;
        for (const PointCloud::Point& p : frame->pointCloud()->points()->elements) {
            if (p.valid() && p.coord[3] != 0) {
                depths.push_back(depthIn(a, vector3<double>(p.coord[0], p.coord[1], p.coord[2])));
            }
        }
        ASSERT_FALSE(depths.empty());
        std::nth_element(depths.begin(), depths.begin() + depths.size() / 2, depths.end());
        const double depth = depths[depths.size() / 2];
        std::printf("[real %s] baseline %.4f, median tie point depth %.4f, %zu tie points\n",
                    c.label, baseline, depth, depths.size());
        EXPECT_GT(baseline, 0.0);
        EXPECT_GT(depth / baseline, kMinDepthOverBaseline);
        EXPECT_LT(depth / baseline, kMaxDepthOverBaseline);
    }
    // Two GPS positions fix scale and place but leave the turn about the line through them
    // open: the chunk is referenced only where the photos give more than that.
    const bool referenced = hasCompleteTransform(chunk.get());
    std::printf("[real %s] chunk %s\n", c.label, referenced ? "referenced" : "not referenced");

    if (stage("BuildDenseCloud", chunk, kDense, pair)) {
        ASSERT_TRUE(aligned) << "a dense cloud from cameras without poses";
        ASSERT_TRUE(frame->denseCloud());
        const std::vector<vector3<double>> points =
            testing::densePointsInWorld(frame->denseCloud(), Matrix4x4::identity());
        std::size_t inFront = 0;
        for (const vector3<double>& p : points) {
            inFront += depthIn(a, p) > 0 && depthIn(b, p) > 0 ? 1 : 0;
        }
        std::printf("[real %s] dense cloud %zu points, %zu in front of both cameras\n", c.label,
                    points.size(), inFront);
        EXPECT_GE(frame->denseCloud()->pointCount(), kMinDensePoints);
        EXPECT_GE(points.size(), kMinDensePoints);
        EXPECT_GT(static_cast<double>(inFront), kInFrontShare * static_cast<double>(points.size()));
    }
    if (stage("BuildModel", chunk, kModel, pair)) {
        ASSERT_TRUE(frame->model());
        const std::shared_ptr<Mesh> mesh = frame->model()->mesh();
        std::printf("[real %s] model %zu faces, %zu vertices\n", c.label, mesh->faces.size(),
                    mesh->vertices.size());
        EXPECT_GT(mesh->faces.size(), 0u);
        EXPECT_LE(mesh->faces.size(), 20000u);
        for (const Mesh::Vertex& v : mesh->vertices) {
            ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) &&
                        std::isfinite(v.position.z));
        }
    }
    if (stage("BuildUV", chunk, {}, pair)) {
        ASSERT_TRUE(frame->model());
        const std::shared_ptr<Mesh> mesh = frame->model()->mesh();
        EXPECT_EQ(mesh->texFaces.size(), mesh->faces.size());
    }
    if (stage("BuildTexture", chunk, kTexture, pair)) {
        ASSERT_TRUE(frame->model());
        const auto page = frame->model()->textureById(0);
        ASSERT_TRUE(page);
        const typed_image<unsigned char> pixels = decodeImageForDisplay(page->imageData);
        std::size_t filled = 0;
        for (std::size_t y = 0; y < pixels.height; ++y) {
            for (std::size_t x = 0; x < pixels.width; ++x) {
                const bool any =
                    pixels.at(x, y, 0) != 0 || pixels.at(x, y, 1) != 0 || pixels.at(x, y, 2) != 0;
                filled += any ? 1 : 0;
            }
        }
        std::printf("[real %s] texture %zu x %zu, %zu non-black texels\n", c.label, pixels.width,
                    pixels.height, filled);
        EXPECT_GT(pixels.width, 0u);
        EXPECT_GT(filled, pixels.width * pixels.height / 20);
    }

    // The elevation products write beside the frame's archive: the project saved in folders and
    // reopened, as a user continues it.
    registerDocumentComponents();
    registerDenseCloudComponent();
    installProjectXmlStorage();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("orb_real_chain_" + pair + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto document = std::make_shared<Workspace>();
    ASSERT_TRUE(document->insertChunk(chunk));
    const std::string project = (dir / "real.orx").string();
    ASSERT_TRUE(document->saveAll(project, ProgressCallback()));
    auto reopened = std::make_shared<Workspace>();
    std::string reason;
    ASSERT_TRUE(reopened->openProject(project, &reason)) << reason;
    const std::shared_ptr<Chunk> again = reopened->chunks().at(0);
    const std::shared_ptr<Frame> againFrame = again->frameAt(0);

    const std::shared_ptr<AbstractTask> dem = createTask("BuildDem");
    ASSERT_TRUE(dem);
    dem->loadParams({});
    if (referenced) {
        EXPECT_TRUE(dem->isApplicableToChunk(again));
        if (stage("BuildDem", again, {}, pair)) {
            ASSERT_TRUE(againFrame->elevation());
            std::printf("[real %s] dem %llu x %llu\n", c.label,
                        static_cast<unsigned long long>(againFrame->elevation()->width()),
                        static_cast<unsigned long long>(againFrame->elevation()->height()));
            EXPECT_GT(againFrame->elevation()->width(), 0u);
            EXPECT_GT(againFrame->elevation()->height(), 0u);
        }
    } else {
        // Without a georeference there is no up to lay a DEM on: the task is not offered. Run
        // anyway it builds in the chunk's own axes or refuses; either way it claims only what
        // it installed.
        EXPECT_FALSE(dem->isApplicableToChunk(again));
        if (stage("BuildDem", again, {}, pair)) {
            ASSERT_TRUE(againFrame->elevation());
            EXPECT_GT(againFrame->elevation()->width(), 0u);
            EXPECT_GT(againFrame->elevation()->height(), 0u);
        }
    }
    // On the DEM where there is one, otherwise on the model.
    const ParamMap ortho = {{"ortho_surface", Variant(againFrame->elevation() ? 0 : 1)},
                            {"size_type", Variant(1)},
                            {"dimension", Variant(512)}};
    if (stage("BuildOrthomosaic", again, ortho, pair)) {
        ASSERT_TRUE(againFrame->orthomosaic());
        std::printf("[real %s] orthomosaic %llu x %llu\n", c.label,
                    static_cast<unsigned long long>(againFrame->orthomosaic()->width()),
                    static_cast<unsigned long long>(againFrame->orthomosaic()->height()));
        EXPECT_GT(againFrame->orthomosaic()->width(), 0u);
        EXPECT_GT(againFrame->orthomosaic()->height(), 0u);
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Pairs, RealPhotosChain,
                         ::testing::Values(PairCase{"leuven", "leuvenA.jpg", "leuvenB.jpg", true},
                                           PairCase{"aloe", "aloeL.jpg", "aloeR.jpg", false}),
                         [](const ::testing::TestParamInfo<PairCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace real_photos_chain_test
}  // namespace orb
