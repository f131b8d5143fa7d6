// Build DEM and Build Orthomosaic run as the menus run them (executeChunk, the dialog seam's
// scripted double) on a chunk georeferenced in UTM over a known terrain give the rasters
// of their tasks run with the same parameters; and the network road over a real control and
// dispatch server with a processing node on 127.0.0.1 gives the DEM of the local run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/framework/testing/command_doubles.h"
#include "commands/framework/testing/control_client_network.h"
#include "commands/processing/build_dem_command.h"
#include "commands/processing/testing/processing_fixtures.h"
#include "crs/coordinate_system.h"
#include "dem/dem_components.h"
#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/component_registry.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/testing/dense_fixtures.h"
#include "network/jobs/network_jobs.h"
#include "network/jobs/testing/loopback_cluster.h"
#include "network/protocol/batch_scheduler.h"
#include "network/protocol/control_client.h"
#include "network/protocol/control_server.h"
#include "network/protocol/dispatch_server.h"
#include "ortho/ortho_components.h"
#include "ortho/orthomosaic.h"
#include "ortho/testing/dem_scene.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace raster_commands_test {

namespace fs = std::filesystem;

using testing::ScratchSettings;

void registerRasterComponents() {
    registerDocumentComponents();
    registerDenseCloudComponent();
    registerDemComponents();
    registerOrthoComponents();
    installProjectXmlStorage();
}

// Gentle rolling ground about 1 m high.
double groundHeight(double x, double y) {
    return 1 + 0.6 * std::sin(x / 5) * std::cos(y / 4) + 0.02 * x;
}

// A dense cloud sampling the ground over [x0, x1] x [y0, y1] every 0.2 m, normals up.
std::shared_ptr<DenseCloud> groundCloud(double x0, double x1, double y0, double y1) {
    std::vector<dense_fixtures::Input> points;
    for (double y = y0; y < y1; y += 0.2) {
        for (double x = x0; x < x1; x += 0.2) {
            points.push_back(dense_fixtures::oriented(x, y, groundHeight(x, y), 0, 0, 1));
        }
    }
    return dense_fixtures::cloudOf(points, 0.002, 0.2);
}

// The site's origin in UTM zone 33 N (EPSG::32633): easting, northing, height.
const vector3<double> kSiteOrigin{500000, 4000000, 100};

// Georeferences the chunk: its internal frame becomes east, north, up in metres about the site's
// origin (the transform to geocentric coordinates from the UTM system's own unprojection), its
// coordinate system UTM 33 N; and a region of the given width and depth about the ground.
void georeference(Chunk& chunk, double width, double depth) {
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    const vector3<double> g0 = utm.unproject(kSiteOrigin);
    const auto axis = [&](const vector3<double>& step) {
        const vector3<double> g =
            utm.unproject({kSiteOrigin.x + step.x, kSiteOrigin.y + step.y, kSiteOrigin.z + step.z});
        const vector3<double> d{g.x - g0.x, g.y - g0.y, g.z - g0.z};
        const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        return vector3<double>{d.x / n, d.y / n, d.z / n};
    };
    const vector3<double> east = axis({1, 0, 0}), north = axis({0, 1, 0}), up = axis({0, 0, 1});
    Matrix4x4 m = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        m(r, 0) = east[r];
        m(r, 1) = north[r];
        m(r, 2) = up[r];
        m(r, 3) = g0[r];
    }
    chunk.setCrs(utm);
    ChunkTransform transform;
    transform.setMatrix(m);
    chunk.setTransform(transform);
    Region region;
    region.center = {0, 0, 1};
    region.size = {width, depth, 6};
    chunk.setRegion(region);
}

// Four nadir cameras with photos of the textured ground and the dense cloud of that ground,
// the chunk's frame archive named in a scratch folder as after a save, in a workspace of its
// own (never saved, so every run is local).
struct TerrainScene {
    testing::DemScene scene{200, 150, 250};
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();

    TerrainScene() {
        scene.heightAt = groundHeight;
        for (const vector3<double>& c : {vector3<double>{-6, 3, 40}, vector3<double>{6, 4, 41},
                                         vector3<double>{-5, -4, 40}, vector3<double>{7, -3, 39}}) {
            scene.drawPhotoOf(*scene.addNadirCamera(c));
        }
        scene.frame->setDenseCloud(groundCloud(-14, 14, -10, 10));
        georeference(*scene.chunk, 28, 20);
        fs::create_directories(scene.folder / "0");
        scene.frame->setPath(scene.folder / "0/frame.zip");
        EXPECT_TRUE(workspace->insertChunk(scene.chunk));
    }
};

// Every level-0 height and the geometry of a DEM.
struct DemValues {
    std::uint64_t width = 0, height = 0;
    double left = 0, top = 0;
    std::vector<float> heights;
    bool operator==(const DemValues&) const = default;
};

DemValues valuesOf(const Elevation& dem) {
    DemValues v{dem.width(), dem.height(), dem.topLeft().x, dem.topLeft().y, {}};
    typed_image<float> grid;
    dem.readRegion(0, 0, 0, dem.width(), dem.height(), grid);
    for (std::size_t r = 0; r < grid.height; ++r) {
        for (std::size_t c = 0; c < grid.width; ++c) {
            v.heights.push_back(grid.at(c, r, 0));
        }
    }
    return v;
}

std::vector<float> mosaicPixels(const Orthomosaic& mosaic) {
    Image image;
    typed_image<unsigned char> mask;
    mosaic.readRegion(0, 0, 0, mosaic.width(), mosaic.height(), image, mask);
    const typed_image<float> values(image);
    std::vector<float> out;
    for (std::size_t r = 0; r < values.height; ++r) {
        for (std::size_t c = 0; c < values.width; ++c) {
            for (int ch = 0; ch < values.channels; ++ch) {
                out.push_back(values.at(c, r, ch));
            }
        }
    }
    return out;
}

// The DEM from the dense cloud, extrapolated, at the cloud's own spacing.
const ParamMap kDemParams = {{"source_data", Variant(1)}, {"interpolation", Variant(2)}};
// The orthomosaic on that DEM over 16 m x 12 m about the site's origin at 10 cm pixels.
const ParamMap kMosaicParams = {
    {"ortho_surface", Variant(0)},
    {"resolution", Variant(0.1)},
    {"hole_filling_depth", Variant(0)},
    {"region", Variant(std::vector<double>{kSiteOrigin.x - 8, kSiteOrigin.y - 6, kSiteOrigin.x + 8,
                                           kSiteOrigin.y + 6})}};

TEST(RasterCommands, BuildDemAndOrthomosaicGiveTheRastersOfTheirTasks) {
    registerRasterComponents();
    const ScratchSettings settings;
    testing::InstalledDoubles doubles;
    doubles.network->enabled = false;
    testing::LogCapture quiet;
    TerrainScene byCommand;
    TerrainScene byTask;

    CommandBuildDem dem;
    dem.setParameters(kDemParams);
    ASSERT_TRUE(dem.executeChunk(byCommand.scene.chunk))
        << ::testing::PrintToString(doubles.dialogs->errors);
    TaskBuildDem demTask;
    demTask.loadParams(kDemParams);
    demTask.projection = byTask.scene.chunk->frameBase()->crs();  // what the dialog starts from
    demTask.applyToFrame(byTask.scene.frame, ProgressCallback());
    // The command ran its task with exactly these parameters.
    ParamMap commandParams, taskParams;
    dem.parameters(commandParams);
    demTask.saveParams(taskParams);
    EXPECT_TRUE(testing::sameMaps(commandParams, taskParams));
    ASSERT_TRUE(byCommand.scene.frame->elevation());
    ASSERT_TRUE(byTask.scene.frame->elevation());
    const DemValues demMine = valuesOf(*byCommand.scene.frame->elevation());
    EXPECT_GT(demMine.heights.size(), 10000u);
    // A projected DEM about the site: its left edge near the cloud's west end in UTM metres.
    EXPECT_TRUE(byCommand.scene.frame->elevation()->crs() ==
                byCommand.scene.chunk->frameBase()->crs());
    EXPECT_NEAR(demMine.left, kSiteOrigin.x - 14, 0.5);
    EXPECT_NEAR(demMine.top, kSiteOrigin.y + 10, 0.5);
    EXPECT_TRUE(demMine == valuesOf(*byTask.scene.frame->elevation()));
    EXPECT_TRUE(dem.isProcessed(byCommand.scene.chunk));

    CommandBuildOrthomosaic mosaic;
    mosaic.setParameters(kMosaicParams);
    ASSERT_TRUE(mosaic.executeChunk(byCommand.scene.chunk))
        << ::testing::PrintToString(doubles.dialogs->errors);
    TaskBuildOrthomosaic mosaicTask;
    mosaicTask.loadParams(kMosaicParams);
    mosaicTask.projection = byTask.scene.chunk->frameBase()->crs();
    mosaicTask.applyToFrame(byTask.scene.frame, ProgressCallback());
    ParamMap mosaicCommandParams, mosaicTaskParams;
    mosaic.parameters(mosaicCommandParams);
    mosaicTask.saveParams(mosaicTaskParams);
    EXPECT_TRUE(testing::sameMaps(mosaicCommandParams, mosaicTaskParams));
    const auto mine = byCommand.scene.frame->orthomosaic();
    const auto theirs = byTask.scene.frame->orthomosaic();
    ASSERT_TRUE(mine);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(mine->width(), 160u);
    EXPECT_EQ(mine->height(), 120u);
    EXPECT_EQ(mine->width(), theirs->width());
    EXPECT_EQ(mine->height(), theirs->height());
    // The same pixels bit for bit: the photos join the block and the blending in camera order.
    const std::vector<float> mineValues = mosaicPixels(*mine);
    const std::vector<float> theirValues = mosaicPixels(*theirs);
    EXPECT_TRUE(mineValues == theirValues);
    // The ground texture (0.15 to 0.85) over the whole region, which every camera sees.
    const auto textured = std::count_if(mineValues.begin(), mineValues.end(),
                                        [](float v) { return v > 0.1f && v < 0.9f; });
    EXPECT_GT(static_cast<double>(textured), 0.95 * static_cast<double>(mineValues.size()));
    EXPECT_TRUE(mosaic.isProcessed(byCommand.scene.chunk));
    EXPECT_TRUE(doubles.dialogs->errors.empty());
}

const std::string kSecret = "raster commands secret";

// The ground of 12 m x 8 m as a saved project carries it: the model of its dense cloud (built by
// the local task), the in-memory cloud dropped.
std::shared_ptr<Chunk> modelledGround() {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    frame->setDenseCloud(groundCloud(-6, 6, -4, 4));
    georeference(*chunk, 12, 8);
    TaskBuildModel model;
    model.loadParams({{"surface_type", Variant(1)}, {"interpolation", Variant(2)}});
    model.applyToFrame(frame, ProgressCallback());
    frame->setDenseCloud(std::shared_ptr<DenseCloud>());
    return chunk;
}

// The DEM from the model, extrapolated.
const ParamMap kModelDemParams = {{"source_data", Variant(2)}, {"interpolation", Variant(2)}};

// The command asks "Schedule processing over network?", is told Yes, saves the project, sends
// its task records to a real control server, a node on the dispatch server builds the DEM into
// the project under the network root, and the command reads the project back.
TEST(RasterCommands, OverALoopbackServerANodeBuildsTheDemOfTheLocalRun) {
    registerRasterComponents();
    registerNetworkJobs();
    const ScratchSettings settings;
    testing::LogCapture quiet;
    DemValues local;
    {
        ScratchDirectory dir;
        const auto chunk = modelledGround();
        fs::create_directories(dir / "0");
        chunk->frameAt(0)->setPath(dir / "0/frame.zip");
        TaskBuildDem task;
        task.loadParams(kModelDemParams);
        task.projection = chunk->frameBase()->crs();
        task.applyToFrame(chunk->frameAt(0), ProgressCallback());
        local = valuesOf(*chunk->frameAt(0)->elevation());
    }
    ASSERT_GT(local.heights.size(), 1000u);

    ScratchDirectory root;
    {
        auto document = std::make_shared<Workspace>();
        ASSERT_TRUE(document->insertChunk(modelledGround()));
        ASSERT_TRUE(document->saveAll(root / "p.orx", ProgressCallback()));
    }
    auto workspace = std::make_shared<Workspace>();
    ASSERT_TRUE(workspace->openProject(root / "p.orx"));
    workspace->chunkAt(0)->load(ProgressCallback());  // as the interface loads the active chunk

    BatchScheduler scheduler;
    ControlServer control(&scheduler);
    DispatchServer dispatch(&scheduler);
    control.setSecret(kSecret);
    dispatch.setSecret(kSecret);
    ASSERT_TRUE(control.bind("127.0.0.1:0", 5840));
    ASSERT_TRUE(dispatch.bind("127.0.0.1:0", 5841));
    control.start();
    dispatch.start();
    const testing::NodeThread node(dispatch.port(), root.path(), kSecret);
    ASSERT_TRUE(node.thread.joinable());
    ControlClient client;
    client.setSecret(kSecret);
    ASSERT_TRUE(client.connect("127.0.0.1:" + std::to_string(control.port()), 5840));
    ControlClientNetworkOptions options;
    options.enabled = true;
    options.networkBasePath = root.path();
    options.pollMs = 20;
    options.maxWaitSeconds = 120;
    auto dialogs = std::make_shared<testing::ScriptedDialogs>();
    dialogs->answers = {CommandDialogs::Yes};
    (void)installCommandDialogs(dialogs);
    (void)installCommandNetwork(std::make_shared<ControlClientNetwork>(client, options));

    CommandBuildDem dem;
    dem.setParameters(kModelDemParams);
    const bool ran = dem.executeChunk(workspace->chunkAt(0));
    (void)installCommandNetwork(nullptr);
    (void)installCommandDialogs(nullptr);
    client.disconnect();
    control.stop();
    dispatch.stop();

    ASSERT_TRUE(ran) << ::testing::PrintToString(dialogs->errors) << quiet.all();
    EXPECT_EQ(dialogs->questions, (std::vector<std::string>{"Schedule processing over network?"}));
    const auto frame = workspace->chunkAt(0)->frameAt(0);
    ASSERT_TRUE(frame->elevation());
    ASSERT_TRUE(frame->elevation()->load(ProgressCallback()));
    EXPECT_TRUE(valuesOf(*frame->elevation()) == local);
}

}  // namespace raster_commands_test
}  // namespace orb
