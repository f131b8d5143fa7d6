// Build Points and the single-task commands driven headless on the aligned ring: tie points
// kept through a cancelled or failed rebuild, the progress split, the network records, and the
// dense cloud command's settings, properties and frame choice.

#include <gtest/gtest.h>

#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/align_photos_command.h"
#include "commands/processing/build_dem_command.h"
#include "commands/processing/build_dense_cloud_command.h"
#include "commands/processing/build_points_command.h"
#include "commands/processing/testing/processing_fixtures.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"

namespace orb {
namespace build_points_command_test {

using testing::CancelAfterSubrange;
using testing::InstalledDoubles;
using testing::ScratchSettings;

TEST(BuildPoints, RebuildsTiePointsAndKeepsTheOldOnesThroughACancel) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const std::shared_ptr<Workspace> w = testing::ringPhotosWorkspace();
    const std::shared_ptr<Chunk> chunk = w->chunkAt(0);
    CommandAlignPhotos align;
    align.matching.downscale = 2;
    align.processChunk(chunk, ProgressCallback());
    const auto before = chunk->frameAt(0)->pointCloud();
    ASSERT_TRUE(before);
    for (double stage : {0.0, 90.0}) {
        CommandBuildPoints points;
        points.matching.downscale = 2;
        const CancelAfterSubrange cancel(stage);
        EXPECT_THROW(points.processChunk(chunk, cancel), aborted) << stage;
        EXPECT_EQ(chunk->frameAt(0)->pointCloud(), before) << stage;
    }
    CommandBuildPoints points;
    points.matching.downscale = 2;
    const CancelAfterSubrange watch(-1);
    points.processChunk(chunk, watch);
    const auto after = chunk->frameAt(0)->pointCloud();
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_GT(after->pointCount(), 0);
    ASSERT_GE(watch.subranges.size(), 2u);
    EXPECT_EQ(watch.subranges.front(), std::make_pair(0.0, 90.0));
}

TEST(BuildPoints, SubmitsMatchingOfBothChunksThenTheirTriangulation) {
    auto w = std::make_shared<Workspace>();
    const auto a = w->addChunk();
    const auto b = w->addChunk();
    CommandBuildPoints points;
    std::vector<NetworkTask> tasks;
    ASSERT_TRUE(points.createChunkTasks(tasks, {a, b}));
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].name, "MatchPhotos");
    EXPECT_EQ(tasks[0].frames.size(), 2u);
    EXPECT_EQ(tasks[1].name, "TriangulatePoints");
    EXPECT_EQ(tasks[1].chunks, (std::set<int>{a->key(), b->key()}));
}

// The dialog double of the dense cloud command: chooses "Low" and the second frame.
class DenseDialogs : public testing::ScriptedDialogs {
  public:
    bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>&) override {
        auto& dense = dynamic_cast<CommandBuildDenseCloud&>(command);
        seenDownscale = dense.embeddedTask.downscale;
        dense.embeddedTask.downscale = 8;
        dense.setFramePositions({1});
        return acceptConfiguration;
    }
    int seenDownscale = 0;
};

TEST(BuildDenseCloud, StartsFromTheRememberedQualityAndStoresOnlyAnAcceptedOne) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const ScratchSettings settings;
    const std::shared_ptr<Workspace> w = testing::ringPhotosWorkspace();
    const std::shared_ptr<Chunk> chunk = w->chunkAt(0);
    CommandBuildDenseCloud dense;
    EXPECT_FALSE(dense.configureChunk(chunk));  // not aligned: refused silently
    CommandAlignPhotos align;
    align.matching.downscale = 2;
    align.processChunk(chunk, ProgressCallback());
    auto dialogs = std::make_shared<DenseDialogs>();
    installCommandDialogs(dialogs);
    QSettings().setValue("main/depth_downscale", 2);
    dialogs->acceptConfiguration = false;
    EXPECT_FALSE(dense.configureChunk(chunk));
    EXPECT_EQ(dialogs->seenDownscale, 2);
    EXPECT_EQ(QSettings().value("main/depth_downscale").toInt(), 2);  // rejected: not stored
    dialogs->acceptConfiguration = true;
    EXPECT_TRUE(dense.configureChunk(chunk));
    EXPECT_EQ(QSettings().value("main/depth_downscale").toInt(), 8);
    EXPECT_EQ(dense.framePositions(), (std::set<std::uint64_t>{1}));
    // One frame: position 1 is beyond it, so the run covers no frame (never every frame).
    EXPECT_TRUE(dense.framesToProcess(chunk).empty());
    installCommandDialogs(nullptr);
}

TEST(BuildDenseCloud, ABatchQualitySurvivesTheSettingsAndPropertiesRoundTrip) {
    const ScratchSettings settings;
    QSettings s;
    s.setValue("main/depth_downscale", 1);
    CommandBuildDenseCloud dense;
    dense.setParameters({{"downscale", Variant(8)}});
    dense.embeddedTask.storeDepth = true;
    dense.loadSettings(s);
    EXPECT_EQ(dense.embeddedTask.downscale, 8);
    EXPECT_FALSE(dense.embeddedTask.storeDepth);  // no key: false
    const auto props = dense.properties();
    ASSERT_EQ(props.size(), 2u);
    ASSERT_EQ(props[1]->children.size(), 2u);
    props[1]->children[0]->setValue(props[1]->children[0]->valueForLabel("Disabled"));
    dense.applyProperties();
    EXPECT_EQ(dense.embeddedTask.filterMode, 3);
    EXPECT_EQ(dense.embeddedTask.downscale, 8);
    EXPECT_EQ(dense.properties()[0]->children.size(), 1u);
}

TEST(BuildDem, ALocalRunOfAProjectNotSavedAsOrxIsRefusedWithItsMessage) {
    InstalledDoubles doubles;
    auto w = std::make_shared<Workspace>();
    const auto chunk = w->addChunk();
    CommandBuildDem dem;
    EXPECT_FALSE(dem.runLocalChunk(chunk));
    EXPECT_EQ(doubles.dialogs->errors, std::vector<std::string>{saveAsOrxMessage()});
    CommandBuildOrthomosaic ortho;
    EXPECT_FALSE(ortho.runLocalChunk(chunk));
    EXPECT_EQ(doubles.dialogs->errors.size(), 2u);
}

// A chunk with two aligned cameras, a tie point and a one-triangle mesh, and the transform of
// the case: none, one without rotation, or a complete one.
std::shared_ptr<Chunk> alignedChunkWithModel(Workspace& w, int transformParts) {
    const std::shared_ptr<Chunk> chunk = w.addChunk();
    for (int i = 0; i < 2; ++i) {
        Matrix4x4 pose = Matrix4x4::identity();
        pose(0, 3) = i;
        chunk->addCamera()->setTransform(pose);
    }
    const std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    points->elements.resize(1);
    points->elements[0].coord[2] = 10;
    points->elements[0].coord[3] = 1;
    points->elements[0].flags = PointCloud::Point::kValid;
    cloud->setPoints(points);
    frame->setPointCloud(cloud);
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize(3);
    mesh->vertices[1].position = {1, 0, 10};
    mesh->vertices[2].position = {0, 1, 10};
    mesh->faces.resize(1);
    mesh->faces[0].v = {0, 1, 2};
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    frame->setModel(model);
    if (transformParts > 0) {
        ChunkTransform t;
        t.setMatrix(Matrix4x4::identity());
        t.hasRotation = transformParts > 1;
        chunk->setTransform(t);
    }
    return chunk;
}

// Counts the dialogs the commands open.
class CountingDialogs : public testing::ScriptedDialogs {
  public:
    bool configureChunk(AbstractCommand&, const std::shared_ptr<Chunk>&) override {
        ++configured;
        return true;
    }
    int configured = 0;
};

// Build DEM and Build Orthomosaic follow one rule: only a chunk with a complete transform has a
// level plane for the raster, so neither is offered, nor opens its dialog, for any other.
TEST(BuildDem, BothRastersNeedAChunkWithACompleteTransform) {
    InstalledDoubles doubles;
    auto dialogs = std::make_shared<CountingDialogs>();
    installCommandDialogs(dialogs);
    auto w = std::make_shared<Workspace>();
    const struct {
        const char* what;
        int parts;
        bool applicable;
    } cases[] = {{"no transform", 0, false},
                 {"a transform without rotation", 1, false},
                 {"a complete transform", 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<Chunk> chunk = alignedChunkWithModel(*w, c.parts);
        ASSERT_EQ(chunk->alignedCameraCount(), 2u);
        CommandBuildDem dem;
        CommandBuildOrthomosaic ortho;
        EXPECT_EQ(dem.isApplicableTo(chunk), c.applicable);
        EXPECT_EQ(ortho.isApplicableTo(chunk), c.applicable);
        dialogs->configured = 0;
        EXPECT_EQ(dem.configureChunk(chunk), c.applicable);
        EXPECT_EQ(ortho.configureChunk(chunk), c.applicable);
        EXPECT_EQ(dialogs->configured, c.applicable ? 2 : 0);
        if (!c.applicable) {
            EXPECT_THROW(ortho.processChunk(chunk, ProgressCallback()), std::runtime_error);
        }
    }
}

// The raster region as batch properties: a flag with the four bounds under it, the empty box
// without it; the projection travels as a coordinate system value.
TEST(BuildDem, RegionAndProjectionRoundTripThroughTheProperties) {
    CommandBuildDem dem;
    std::vector<CommandProperty*> props = dem.properties();
    ASSERT_EQ(props.size(), 6u);
    CommandProperty& use = *props[5];
    EXPECT_EQ(use.name, "Use custom region");
    EXPECT_FALSE(use.value.toBool());
    ASSERT_EQ(use.children.size(), 4u);
    EXPECT_EQ(use.children[0]->value.toDouble(), 0.0);
    use.setValue(true);
    const double bounds[4] = {10, 20, 5, 40};  // taken as they stand, min x above max x too
    for (int i = 0; i < 4; ++i) {
        use.children[i]->setValue(bounds[i]);
    }
    props[3]->setValue(coordinateSystemVariant(CoordinateSystem("EPSG::4326")));
    dem.applyProperties();
    EXPECT_EQ(dem.embeddedTask.region, (std::array<double, 4>{10, 20, 5, 40}));
    EXPECT_EQ(dem.embeddedTask.projection, CoordinateSystem("EPSG::4326"));
    props = dem.properties();
    EXPECT_EQ(props[5]->children.size(), 4u);   // refilled, not grown
    EXPECT_FALSE(props[5]->value.toBool());     // 10 > 5: not a valid box
    props[3]->setValue(QString("EPSG::4326"));  // not a system: none
    dem.applyProperties();
    EXPECT_FALSE(dem.embeddedTask.projection.isValid());
    EXPECT_EQ(dem.embeddedTask.region, TaskBuildDem().region);  // flag off: the empty box
}

// The interpolation as a batch property: its code, with the dialog's texts; a code naming a choice
// is taken, one just beyond either end keeps the task's.
TEST(BuildDem, TheInterpolationTravelsAsItsCodeThroughTheProperties) {
    CommandBuildDem dem;
    std::vector<CommandProperty*> props = dem.properties();
    ASSERT_EQ(props.size(), 6u);
    CommandProperty& interpolation = *props[1];
    EXPECT_EQ(interpolation.name, "Interpolation");
    EXPECT_EQ(interpolation.value.toInt(), 1);  // a fresh task's: enabled
    struct Case {
        int code;
        Interpolation read;
    };
    // In turn: the first, the last, one beyond the last and one below the first (both keep the
    // last one taken), and the default.
    const Case cases[] = {{0, Interpolation::Disabled},
                          {2, Interpolation::Extrapolated},
                          {3, Interpolation::Extrapolated},
                          {-1, Interpolation::Extrapolated},
                          {1, Interpolation::Enabled}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        props = dem.properties();
        props[1]->setValue(c.code);
        dem.applyProperties();
        EXPECT_EQ(dem.embeddedTask.interpolation, c.read);
        EXPECT_EQ(dem.properties()[1]->value.toInt(), interpolationCode(c.read));
    }
}

}  // namespace build_points_command_test
}  // namespace orb
