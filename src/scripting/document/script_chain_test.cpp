// The example script examples/script_chain.py on the rendered scene the task chain tests use:
// photos added, matched and aligned, a dense cloud, a textured model, a DEM and an orthomosaic,
// saved and reopened. The same chain run through the tasks (made by name with the values the
// script's calls set) gives the same products, by content. Then a processing call whose progress
// callable raises is aborted and leaves the chunk's products as they were.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/texture.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"
#include "scripting/document/chunk.h"
#include "scripting/document/document.h"
#include "scripting/document/testing/script_checks.h"
#include "tasks/orthomosaic_tasks.h"
#include "tasks/task.h"
#include "tasks/task_registry.h"

namespace orb {
namespace script_chain_test {

// The scene is rendered on the first call and kept until the process ends, so the returned
// reference stays valid and later calls cost nothing.
const testing::RenderedScene& renderedScene() {
    static const testing::RenderedScene scene = testing::renderScene(testing::sharedRingSpec());
    return scene;
}

// Ten photos of the ring, 36 degrees apart (the task chain's choice).
std::vector<std::string> chainPhotos() {
    std::vector<std::string> paths;
    // k takes 0, 4, ..., 36, which makes ten views; at() throws if the ring has fewer than 37.
    for (std::size_t k = 0; k < 40; k += 4) {
        paths.push_back(renderedScene().views.at(k).path);
    }
    return paths;
}

// ASSERT_TRUE needs a void function and leaves only this one: after an unknown task name the
// failure is recorded, but the caller goes on with its next step.
void run(const char* name, const std::shared_ptr<Chunk>& chunk, const ParamMap& params) {
    const std::shared_ptr<AbstractTask> task = createTask(name);
    ASSERT_TRUE(task) << name;
    task->loadParams(params);
    task->applyToChunk(chunk, ProgressCallback());
}

// What a frame holds, by content.
struct Products {
    // One entry per camera in the frame's order. Vertices and heights below are samples, while the
    // texture is the whole image data of page 0.
    std::vector<std::array<double, 12>> poses;
    std::uint64_t tracks = 0;
    std::int64_t densePoints = 0;
    std::size_t faces = 0;
    std::vector<float> vertices;
    std::string texture;
    std::uint64_t demWidth = 0, demHeight = 0;
    std::vector<float> heights;
    std::uint64_t orthoWidth = 0, orthoHeight = 0;
};

// A product the frame lacks leaves its fields at zero or empty. Two frames that both lack it
// therefore compare equal, which is why the test checks minimum sizes before it compares.
Products productsOf(const std::shared_ptr<Chunk>& chunk) {
    Products p;
    const std::shared_ptr<Frame> frame = chunk->frameAt(0);
    for (const auto& camera : frame->cameras()) {
        // A camera without a transform still gets an entry, twelve zeros, so that index i means
        // the same camera on both sides and an alignment missing on one side shows up.
        p.poses.push_back(camera->base()->hasTransform(0) ? camera->base()->pose(0)
                                                          : std::array<double, 12>{});
    }
    if (const auto points = frame->pointCloud()) {
        p.tracks = points->trackCount();
    }
    if (const auto cloud = frame->denseCloud()) {
        p.densePoints = cloud->pointCount();
    }
    if (const auto model = frame->model()) {
        p.faces = model->faceCount();
        // Every 53rd vertex is enough to notice a different mesh: with 1000 vertices, i runs from
        // 0 to 954 and gives 19 positions, or 57 floats.
        for (std::size_t i = 0; i < model->vertexCount(); i += 53) {
            const vector3<float> v = model->vertexPosition(i);
            p.vertices.insert(p.vertices.end(), {v.x, v.y, v.z});
        }
        const auto page = model->textureById(0);
        p.texture = page ? page->imageData : std::string();
    }
    if (const auto dem = frame->elevation()) {
        p.demWidth = dem->width();
        p.demHeight = dem->height();
        typed_image<float> grid;
        dem->readRegion(0, 0, 0, dem->width(), dem->height(), grid);
        // Every seventh row and column is kept: a 20 by 15 grid gives columns 0, 7, 14 and rows 0,
        // 7, 14, nine heights.
        for (std::size_t r = 0; r < grid.height; r += 7) {
            for (std::size_t c = 0; c < grid.width; c += 7) {
                p.heights.push_back(grid.at(c, r, 0));
            }
        }
    }
    if (const auto ortho = frame->orthomosaic()) {
        p.orthoWidth = ortho->width();
        p.orthoHeight = ortho->height();
    }
    return p;
}

// The size assertion comes first because the loop indexes b by a's length; when it fails, only
// this function is left.
void expectSame(const Products& a, const Products& b) {
    // Poses travel through the project's text: equal to its precision.
    ASSERT_EQ(a.poses.size(), b.poses.size());
    for (std::size_t i = 0; i < a.poses.size(); ++i) {
        for (std::size_t k = 0; k < 12; ++k) {
            EXPECT_NEAR(a.poses[i][k], b.poses[i][k], 1e-9) << "camera " << i;
        }
    }
    // From here on values must match exactly, floats included, so both chains have to be
    // deterministic. Of the orthomosaic only the size is compared.
    EXPECT_EQ(a.tracks, b.tracks);
    EXPECT_EQ(a.densePoints, b.densePoints);
    EXPECT_EQ(a.faces, b.faces);
    EXPECT_EQ(a.vertices, b.vertices);
    EXPECT_EQ(a.texture, b.texture);
    EXPECT_EQ(a.demWidth, b.demWidth);
    EXPECT_EQ(a.demHeight, b.demHeight);
    EXPECT_EQ(a.heights, b.heights);
    EXPECT_EQ(a.orthoWidth, b.orthoWidth);
    EXPECT_EQ(a.orthoHeight, b.orthoHeight);
}

// The chain through the tasks, with the values the script's calls put into them.
std::shared_ptr<Workspace> taskChain(const std::string& project) {
    auto chunk = Chunk::create();
    chunk->addFrame();
    // The task takes one text with a path per line. The separator goes before each path but the
    // first, so there is no empty line at either end.
    std::string paths;
    for (const std::string& p : chainPhotos()) {
        paths += (paths.empty() ? "" : "\n") + p;
    }
    run("AddPhotos", chunk, {{"paths", Variant(paths)}});
    // The tasks from here to BuildTexture work on the same chunk, each on what the earlier ones
    // left in it, so their order matters. The values must stay in step with the calls in the
    // example script, or the products will differ.
    run("MatchPhotos", chunk,
        {{"preselection", Variant(1)},
         {"downscale", Variant(1)},
         {"filter_mask", Variant(0)},
         {"keypoint_limit", Variant(40000)},
         {"tiepoint_limit", Variant(4000)},
         {"select_neighbors", Variant(48)}});
    run("AlignCameras", chunk, {{"min_image", Variant(2)}, {"adaptive_fitting", Variant(1)}});
    run("BuildDenseCloud", chunk,
        {{"filter_mode", Variant(2)},
         {"downscale", Variant(8)},
         {"store_depth", Variant(0)},
         {"reuse_depth", Variant(0)}});
    run("BuildModel", chunk,
        {{"surface_type", Variant(0)},
         {"source_data", Variant(1)},
         {"interpolation", Variant(1)},
         {"face_count", Variant(1)}});
    run("BuildUV", chunk,
        {{"mapping_mode", Variant(1)},
         {"texture_count", Variant(1)},
         {"max_overlap", Variant(0.0001)},
         {"max_scaling", Variant(20.0)},
         {"min_fill_ratio", Variant(0.25)},
         {"parameterizer", Variant(1)}});
    run("BuildTexture", chunk,
        {{"blending_mode", Variant(3)},
         {"texture_size", Variant(512)},
         {"color_correction", Variant(0)},
         {"fill_holes", Variant(1)}});
    auto document = std::make_shared<Workspace>();
    EXPECT_TRUE(document->insertChunk(chunk));
    auto saved = document->saveAll(project, ProgressCallback());
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
    // here and a null result lets the caller stop.
    EXPECT_TRUE(saved);
    if (!saved) {
        return nullptr;
    }
    // The last two steps run on the chunk of the workspace that saveAll returned, not on the one
    // built above, so the DEM and the orthomosaic end up in what this function returns.
    const auto again = saved->chunks().at(0);
    run("BuildDem", again, {{"source_data", Variant(1)}, {"interpolation", Variant(1)}});
    {
        // The projection is set through members of the concrete task, hence the cast. They are
        // assigned after loadParams, so nothing it does can overwrite them.
        auto task = std::dynamic_pointer_cast<TaskBuildOrthomosaic>(createTask("BuildOrthomosaic"));
        task->loadParams({{"ortho_surface", Variant(0)}, {"blending_mode", Variant(3)}});
        task->projectionType = 1;  // the chunk's system is local: the plane of the chunk
        task->planarProjection = Matrix4x4::identity();
        task->applyToChunk(again, ProgressCallback());
    }
    return saved;
}

TEST(ScriptChain, TheExampleScriptGivesTheTaskChainsProductsAndAbortsChangeNothing) {
    ORB_REQUIRE_RENDERED_SCENE(renderedScene());
    const char* source = std::getenv("ORB_SOURCE_DIR");
    // Must stop the test before the next line, as building a std::string from a null pointer is
    // undefined.
    ASSERT_TRUE(source != nullptr) << "ORB_SOURCE_DIR names the source tree";
    const std::string script = std::string(source) + "/examples/script_chain.py";
    ScratchDirectory dir;
    const std::string project = dir / "script.orx";

    testing::registerProjectSupport();
    PyInterpreter& host = testing::startedHost();
    // The script's own path comes first, as in sys.argv, then the project to save, then the
    // photos.
    std::vector<std::string> arguments = {script, project};
    for (const std::string& p : chainPhotos()) {
        arguments.push_back(p);
    }
    testing::LogCapture log;
    ASSERT_TRUE(host.runScript(script, arguments)) << log.err();
    EXPECT_NE(log.out().find("reopened 'script chain' from " + project), std::string::npos)
        << log.out();

    // The document the script kept, and the project it saved, read back.
    PyObject* main = PyModule_GetDict(PyImport_AddModule("__main__"));
    // These Python calls return borrowed references, so nothing is released here. The object lives
    // through the script's global `document`, which the last script deletes; after that only
    // `chunk`, which shares ownership, may be used.
    const PyDocument* scripted = PyDocument::cast(PyDict_GetItemString(main, "document"));
    ASSERT_TRUE(scripted != nullptr);
    const std::shared_ptr<Chunk> chunk = scripted->document->chunks().at(0);
    const Products byScript = productsOf(chunk);
    // These bounds keep the comparisons below from passing on two empty results.
    ASSERT_EQ(byScript.poses.size(), 10u);
    EXPECT_GT(byScript.densePoints, 1000);
    EXPECT_GT(byScript.faces, 1000u);
    EXPECT_FALSE(byScript.texture.empty());
    EXPECT_GT(byScript.demWidth, 10u);
    EXPECT_GT(byScript.orthoWidth, 10u);
    auto reopened = std::make_shared<Workspace>();
    std::string reason;
    ASSERT_TRUE(reopened->openProject(project, &reason)) << reason;
    expectSame(byScript, productsOf(reopened->chunks().at(0)));

    const auto byTasks = taskChain(dir / "tasks.orx");
    ASSERT_TRUE(byTasks);
    expectSame(byScript, productsOf(byTasks->chunks().at(0)));

    // Stopped by its progress callable, a rebuild leaves the products as they were.
    const auto model = chunk->frameAt(0)->model();
    const auto cloud = chunk->frameAt(0)->denseCloud();
    // Runs in the same `__main__`, so `document` and `Orbisculp` are those of the example script.
    // The callable raises RuntimeError, yet the call must end in KeyboardInterrupt. A call that
    // completes raises AssertionError, which the except clause does not catch. The texture size
    // differs from the 512 used by the task chain, so a rebuild that slipped through would change
    // the content.
    ORB_EXPECT_SCRIPT(R"(
def stop(percent):
    raise RuntimeError('enough')
chunk = document.chunk
for call in (lambda: chunk.buildDenseCloud(quality=Orbisculp.LowQuality, progress=stop),
             lambda: chunk.buildModel(progress=stop),
             lambda: chunk.buildTexture(size=256, progress=stop),
             lambda: chunk.buildDem(progress=stop)):
    try:
        call()
        raise AssertionError('not aborted')
    except KeyboardInterrupt as e:
        assert str(e) == 'aborted by user'
del document
)");
    // Comparing pointers catches a product replaced by an equal copy; the content check after it
    // catches one changed in place, and also covers the texture and the DEM.
    EXPECT_EQ(chunk->frameAt(0)->model(), model);
    EXPECT_EQ(chunk->frameAt(0)->denseCloud(), cloud);
    expectSame(byScript, productsOf(chunk));
}

}  // namespace script_chain_test
}  // namespace orb
