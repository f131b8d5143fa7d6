#include "tasks/elevation_tasks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "dem/contours.h"
#include "dem/elevation.h"
#include "dem/elevation_builder.h"
#include "dem/elevation_tiles.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "mesh/generation/testing/dense_fixtures.h"
#include "mesh/generation/testing/terrain_fixtures.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_tiles.h"
#include "tasks/orthomosaic_tasks.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/task_registry.h"

namespace orb {
namespace elevation_tasks_test {

namespace fs = std::filesystem;

constexpr double kSpacing = 0.1;
constexpr double kWidth = 8;
constexpr double kHeight = 6;

double terrain(double x, double y) {
    return 2 + 0.5 * std::sin(x / 2) + 0.1 * y;
}

// Cancels at the first progress report.
class CancelAtOnce : public ProgressCallback {
  public:
    void setProgress(double) const override { throw aborted(); }
    void checkAborted() const override { throw aborted(); }
};

// A chunk of one frame with a complete (identity) transform whose dense cloud samples the
// terrain, its frame archive named inside a scratch folder as after a save.
struct DemScene {
    DemScene() {
        std::vector<dense_fixtures::Input> points;
        for (double y = 0.05; y < kHeight; y += kSpacing) {
            for (double x = 0.05; x < kWidth; x += kSpacing) {
                points.push_back(dense_fixtures::oriented(x, y, terrain(x, y), 0, 0, 1));
            }
        }
        frame->setDenseCloud(dense_fixtures::cloudOf(points, 0.002, kSpacing));
        ChunkTransform identity;
        identity.hasTranslation = identity.hasRotation = identity.hasScale = true;
        chunk->setTransform(identity);
        fs::create_directories(dir / "0");
        frame->setPath(dir / "0/frame.zip");
    }
    // The folders beside the frame's archive.
    std::set<std::string> folders() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir / "0")) {
            out.insert(entry.path().filename().string());
        }
        return out;
    }
    ScratchDirectory dir;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
};

typed_image<float> levelZero(const Elevation& dem) {
    typed_image<float> grid;
    dem.readRegion(0, 0, 0, dem.width(), dem.height(), grid);
    return grid;
}

std::vector<float> valuesOf(const typed_image<float>& grid) {
    std::vector<float> out;
    for (std::size_t r = 0; r < grid.height; ++r) {
        for (std::size_t c = 0; c < grid.width; ++c) {
            out.push_back(grid.at(c, r, 0));
        }
    }
    return out;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The largest difference between the DEM and the terrain at cell centres 0.3 inside the data.
double worstHeightError(const Elevation& dem, std::size_t& compared) {
    const typed_image<float> grid = levelZero(dem);
    const vector2<double> tl = dem.topLeft(), br = dem.bottomRight();
    const double sx = (br.x - tl.x) / static_cast<double>(dem.width());
    const double sy = (br.y - tl.y) / static_cast<double>(dem.height());
    double worst = 0;
    compared = 0;
    for (std::size_t r = 0; r < grid.height; ++r) {
        for (std::size_t c = 0; c < grid.width; ++c) {
            const double x = tl.x + (static_cast<double>(c) + 0.5) * sx;
            const double y = tl.y + (static_cast<double>(r) + 0.5) * sy;
            if (x < 0.3 || x > kWidth - 0.3 || y < 0.3 || y > kHeight - 0.3) {
                continue;
            }
            ++compared;
            worst = std::max(worst, std::abs(grid.at(c, r, 0) - terrain(x, y)));
        }
    }
    return worst;
}

// What a frame's DEM is, by content: the object, its archive's bytes and its heights.
struct DemState {
    explicit DemState(const std::shared_ptr<Frame>& frame) : dem(frame->elevation()) {
        if (dem) {
            archive = fileBytes(dem->archivePath());
            heights = valuesOf(levelZero(*dem));
        }
    }
    std::shared_ptr<Elevation> dem;
    std::string archive;
    std::vector<float> heights;
};

void expectSameDem(const DemState& before, const std::shared_ptr<Frame>& frame,
                   const std::string& why) {
    const DemState now(frame);
    EXPECT_EQ(now.dem, before.dem) << why;
    ASSERT_TRUE(now.dem) << why;
    EXPECT_FALSE(before.archive.empty()) << why;
    EXPECT_EQ(now.archive, before.archive) << why;
    EXPECT_FALSE(before.heights.empty()) << why;
    EXPECT_EQ(now.heights, before.heights) << why;
}

// Extrapolated: the scene has no cameras whose coverage could crop it.
TaskBuildDem extrapolatedDem() {
    TaskBuildDem task;
    task.loadParams({{"interpolation", Variant(2)}});
    return task;
}

TEST(BuildDemTask, BuildsBesideTheFrameAndAFailedOrCancelledRunKeepsTheOldDem) {
    DemScene scene;
    testing::LogCapture quiet;
    const auto task = createTask("BuildDem");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->type(), 5);
    EXPECT_TRUE(task->isApplicableToChunk(scene.chunk));
    TaskBuildDem dem = extrapolatedDem();
    dem.applyToFrame(scene.frame, ProgressCallback());
    ASSERT_TRUE(scene.frame->hasElevation());
    const std::shared_ptr<Elevation> first = scene.frame->elevation();
    EXPECT_EQ(fs::path(first->archivePath()), fs::path(scene.dir / "0/elevation/elevation.zip"));
    std::size_t compared = 0;
    EXPECT_LT(worstHeightError(*first, compared), 0.06);
    EXPECT_GT(compared, 3000u);
    EXPECT_EQ(first->meta()->value("elevation/interpolation"), "2");
    const std::set<std::string> folders = scene.folders();
    EXPECT_EQ(folders, (std::set<std::string>{"elevation"}));

    // Cancelled, and failing in the builder (no model to rasterise): the DEM, its files and the
    // folder list stay as they were.
    const DemState before(scene.frame);
    EXPECT_THROW(dem.applyToFrame(scene.frame, CancelAtOnce()), aborted);
    expectSameDem(before, scene.frame, "cancelled");
    EXPECT_EQ(scene.folders(), folders);
    TaskBuildDem fromModel = extrapolatedDem();
    fromModel.sourceData = DataSource::Model;
    EXPECT_THROW(fromModel.applyToFrame(scene.frame, ProgressCallback()), null_model);
    expectSameDem(before, scene.frame, "no model");
    EXPECT_EQ(scene.folders(), folders);

    // A second build goes to a folder of its own and replaces the first.
    dem.applyToFrame(scene.frame, ProgressCallback());
    EXPECT_NE(scene.frame->elevation(), first);
    EXPECT_EQ(fs::path(scene.frame->elevation()->archivePath()),
              fs::path(scene.dir / "0/elevation.1/elevation.zip"));
    EXPECT_EQ(fileBytes(first->archivePath()), before.archive);
}

// The road every Build DEM takes (the window, batch and script): a plan whose cells are no
// ground distance (the chunk's own metres read in WGS 84) is refused with the reason before any
// tile or cache is made, and the frame keeps its DEM, its files and its folders.
TEST(BuildDemTask, APlanOfNoGroundDistanceIsRefusedAndTheOldDemStays) {
    DemScene scene;
    testing::LogCapture log;
    TaskBuildDem dem = extrapolatedDem();
    dem.applyToFrame(scene.frame, ProgressCallback());
    const DemState before(scene.frame);
    const std::set<std::string> folders = scene.folders();
    scene.chunk->setCrs(CoordinateSystem("EPSG::4326"));
    log.clear();
    try {
        dem.applyToFrame(scene.frame, ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string said = e.what();
        EXPECT_EQ(said.rfind("DEM of ", 0), 0u) << said;
        EXPECT_NE(said.find(" cells refused: its cells are no ground distance: its surface lies "),
                  std::string::npos)
            << said;
    }
    EXPECT_EQ(log.out().find("generating"), std::string::npos) << log.out();
    expectSameDem(before, scene.frame, "refused");
    EXPECT_EQ(scene.folders(), folders);
}

TEST(BuildDemTask, InterpolationDisabledStillCropsToWhatTwoCamerasSee) {
    // Two cameras about 3 m above the ground at x = 0 and x = 1, y = 0, looking down: together
    // they see x below about 5 and y below about 3 of the 8 x 6 m field. Without interpolation the
    // DEM is still cropped to that area; extrapolated, it is not.
    DemScene scene;
    terrain_fixtures::downCamera(*scene.chunk, 0);
    terrain_fixtures::downCamera(*scene.chunk, 1);
    testing::LogCapture quiet;
    struct Case {
        int interpolation;
        bool cropped;
    };
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE("interpolation " + std::to_string(c.interpolation));
        TaskBuildDem task;
        task.loadParams({{"interpolation", Variant(c.interpolation)}});
        task.applyToFrame(scene.frame, ProgressCallback());
        const std::shared_ptr<Elevation> dem = scene.frame->elevation();
        ASSERT_TRUE(dem);
        EXPECT_EQ(dem->meta()->value("elevation/interpolation"), std::to_string(c.interpolation));
        const typed_image<float> grid = levelZero(*dem);
        const vector2<double> tl = dem->topLeft(), br = dem->bottomRight();
        const double sx = (br.x - tl.x) / static_cast<double>(dem->width());
        const double sy = (br.y - tl.y) / static_cast<double>(dem->height());
        std::size_t seenEmpty = 0, unseen = 0, unseenKept = 0;
        for (std::size_t r = 0; r < grid.height; ++r) {
            for (std::size_t col = 0; col < grid.width; ++col) {
                const double x = tl.x + (static_cast<double>(col) + 0.5) * sx;
                const double y = tl.y + (static_cast<double>(r) + 0.5) * sy;
                const bool empty = grid.at(col, r, 0) == dem->nodataValue();
                if (x > 0.3 && x < 4 && y > 0.3 && y < 2.5) {
                    seenEmpty += empty ? 1 : 0;
                } else if (x > 7 || y > 5) {
                    ++unseen;
                    unseenKept += empty ? 0 : 1;
                }
            }
        }
        EXPECT_EQ(seenEmpty, 0u);
        EXPECT_GT(unseen, 500u);
        if (c.cropped) {
            EXPECT_EQ(unseenKept, 0u);
        } else {
            EXPECT_GT(unseenKept, unseen * 9 / 10);
        }
    }
}

TEST(BuildDemTask, TheDepthDownscaleTravelsFromTheCloudThroughTheModel) {
    // A cloud built from depth maps at downscale 4 (its builder records the depth keys as
    // "dense_cloud/..."), in a chunk scaled 2.5 (scale bars). The model task hands the keys
    // and its own resolution on; the DEM of that model and the orthomosaic's resolution
    // estimate over it read them back.
    DemScene scene;
    ChunkTransform scaled = scene.chunk->frameBase()->transform();
    scaled.scale_ = 2.5;
    scene.chunk->setTransform(scaled);
    Region region;
    region.center = {kWidth / 2, kHeight / 2, 2.5};
    region.size = {kWidth, kHeight, 4};
    scene.chunk->setRegion(region);
    const auto cloudMeta = scene.frame->denseCloud()->meta();
    cloudMeta->setValue("dense_cloud/depth_downscale", "4");
    cloudMeta->setValue("dense_cloud/depth_filter_mode", "1");
    testing::LogCapture quiet;
    TaskBuildModel model;
    model.loadParams({{"surface_type", Variant(1)}, {"interpolation", Variant(2)}});  // no cameras
    model.applyToFrame(scene.frame, ProgressCallback());
    const auto mesh = scene.frame->model();
    ASSERT_TRUE(mesh);
    ASSERT_GT(mesh->faceCount(), 0u);
    const auto meta = mesh->meta();
    EXPECT_EQ(meta->value("model/depth_downscale"), "4");
    EXPECT_EQ(meta->value("model/depth_filter_mode"), "1");
    EXPECT_EQ(meta->value("model/mesh_object_type"), "1");
    const double r = std::stod(meta->value("model/resolution", "0"));
    EXPECT_GT(r, 0.5 * kSpacing);
    EXPECT_LT(r, 4 * kSpacing);

    // The orthomosaic over the model: its resolution over the downscale, in metres.
    TaskBuildOrthomosaic ortho;
    ortho.orthoSurface = 1;
    EXPECT_NEAR(estimateOrthomosaicResolution(ortho, scene.frame, ProgressCallback()), 2.5 * r / 4,
                1e-12);
    // Without the model's keys the cloud's are used instead: the model's must be the ones read.
    cloudMeta->setValue("dense_cloud/resolution", "1");
    EXPECT_NEAR(estimateOrthomosaicResolution(ortho, scene.frame, ProgressCallback()), 2.5 * r / 4,
                1e-12);

    // The DEM of the model carries the downscale and filter mode on.
    TaskBuildDem dem = extrapolatedDem();
    dem.sourceData = DataSource::Model;
    dem.applyToFrame(scene.frame, ProgressCallback());
    ASSERT_TRUE(scene.frame->elevation());
    const auto demMeta = scene.frame->elevation()->meta();
    EXPECT_EQ(demMeta->value("dem/depth_downscale"), "4");
    EXPECT_EQ(demMeta->value("dem/depth_filter_mode"), "1");
    // And the orthomosaic over that DEM: the DEM's resolution over the same downscale.
    const double demResolution = std::stod(demMeta->value("dem/resolution", "0"));
    EXPECT_GT(demResolution, 0);
    ortho.orthoSurface = 0;
    EXPECT_NEAR(estimateOrthomosaicResolution(ortho, scene.frame, ProgressCallback()),
                demResolution / 4, 1e-12);
}

TEST(BuildDemTask, AProjectNotSavedInFoldersIsRefusedBeforeAnythingIsMade) {
    DemScene scene;
    scene.frame->setPath("");
    testing::LogCapture log;
    TaskBuildDem dem = extrapolatedDem();
    try {
        dem.applyToFrame(scene.frame, ProgressCallback());
        ADD_FAILURE() << "built without a frame path";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Empty frame path");
    }
    EXPECT_NE(log.out().find("Please save project in ORX format before processing"),
              std::string::npos);
    EXPECT_TRUE(scene.folders().empty());
    EXPECT_FALSE(scene.frame->hasElevation());
    EXPECT_THROW(dem.applyToFrame(nullptr, ProgressCallback()), null_frame);
}

TEST(BuildDemTask, ApplicableOnlyWithACompleteTransformAndASource) {
    DemScene scene;
    TaskBuildDem dem;
    EXPECT_TRUE(dem.isApplicableToChunk(scene.chunk));
    for (int missing = 0; missing < 3; ++missing) {
        ChunkTransform t;
        t.hasTranslation = missing != 0;
        t.hasRotation = missing != 1;
        t.hasScale = missing != 2;
        scene.chunk->setTransform(t);
        EXPECT_FALSE(dem.isApplicableToChunk(scene.chunk)) << missing;
    }
    auto bare = Chunk::create();
    (void)bare->addFrame();
    ChunkTransform complete;
    complete.hasTranslation = complete.hasRotation = complete.hasScale = true;
    bare->setTransform(complete);
    EXPECT_FALSE(dem.isApplicableToChunk(bare));
    EXPECT_FALSE(dem.isApplicableToChunk(nullptr));
}

TEST(BuildDemTask, ParameterMaps) {
    const double nan = std::nan("");
    const std::vector<std::pair<ParamMap, std::string>> bad = {
        {{{"source_data", Variant("1")}}, "source_data"},
        {{{"source_data", Variant(3)}}, "source_data"},
        {{{"source_data", Variant(-1)}}, "source_data"},
        {{{"interpolation", Variant(3)}}, "interpolation"},
        {{{"interpolation", Variant(-1)}}, "interpolation"},
        {{{"resolution", Variant(-1e-9)}}, "resolution"},
        {{{"resolution", Variant(nan)}}, "resolution"},
        {{{"nodata_value", Variant(nan)}}, "nodata_value"},
        {{{"nodata_value", Variant(1e39)}}, "nodata_value"},
        {{{"north_up", Variant(2)}}, "north_up"},
        {{{"region", Variant(std::vector<double>{1, 2, 3})}}, "region"},
        {{{"region", Variant(std::vector<double>{1, 2, 3, 4, 5})}}, "region"},
        {{{"region", Variant(std::vector<double>{0, 0, nan, 1})}}, "region"},
        {{{"region", Variant("0 0 1 1")}}, "region"},
        {{{"projection", Variant(4326)}}, "projection"},
        {{{"projection", Variant("no such system")}}, "projection"},
        {{{"projection", Variant(std::string(TaskBuildDem::kMaxProjectionLength + 1, 'A'))}},
         "projection"},
        {{{"classes", Variant(std::vector<int>{2, 256})}}, "classes"},
        // A good key before a bad one is not taken either.
        {{{"interpolation", Variant(0)}, {"source_data", Variant(9)}}, "source_data"},
    };
    for (const auto& [map, key] : bad) {
        TaskBuildDem task;
        task.classes = {6};
        try {
            task.loadParams(map);
            ADD_FAILURE() << "accepted a bad \"" << key << "\"";
        } catch (const task_parameter_error& e) {
            EXPECT_EQ(e.key(), key);
            EXPECT_NE(std::string(e.what()).find("\"" + key + "\""), std::string::npos);
        }
        EXPECT_EQ(task.interpolation, Interpolation::Enabled) << key;
        EXPECT_EQ(task.sourceData, DataSource::DenseCloud) << key;
        EXPECT_EQ(task.classes, (std::set<std::int32_t>{6})) << key;
        EXPECT_FALSE(task.projection.isValid()) << key;
        EXPECT_GT(task.region[0], task.region[2]) << key;
    }
    // Just inside every range.
    TaskBuildDem task;
    task.loadParams({{"source_data", Variant(2)},
                     {"interpolation", Variant(2)},
                     {"resolution", Variant(0)},
                     {"nodata_value", Variant(-3.4e38)},
                     {"projection", Variant("LOCAL")},
                     {"region", Variant(std::vector<double>{3, 4, 1, 2})},
                     {"classes", Variant(std::vector<int>{6, 2, 255})}});
    EXPECT_EQ(task.sourceData, DataSource::Model);
    EXPECT_EQ(task.interpolation, Interpolation::Extrapolated);
    EXPECT_TRUE(task.projection.isLocal());
    EXPECT_EQ(task.region, (std::array<double, 4>{3, 4, 1, 2}));
    EXPECT_EQ(task.classes, (std::set<std::int32_t>{2, 6, 255}));
    ParamMap saved;
    task.saveParams(saved);
    EXPECT_EQ(saved.count("region"), 0u);  // an empty region is not written
    EXPECT_EQ(saved.at("interpolation").toInt(), 2);
    EXPECT_EQ(saved.at("classes").toIntVector(), (std::vector<int>{2, 6, 255}));
    TaskBuildDem again;
    again.loadParams(saved);
    EXPECT_TRUE(again.projection.isLocal());
    EXPECT_EQ(again.nodataValue, task.nodataValue);
    // A real region travels as four doubles.
    again.region = {1, 2, 3, 4};
    saved.clear();
    again.saveParams(saved);
    EXPECT_EQ(saved.at("region").toDoubleVector(), (std::vector<double>{1, 2, 3, 4}));
    // Code's own values are checked before a run too.
    TaskBuildDem wrong;
    wrong.interpolation = static_cast<Interpolation>(3);  // no choice
    EXPECT_THROW(wrong.applyToFrame(nullptr, ProgressCallback()), task_parameter_error);
    ParamMap none;
    TaskBuildDem().saveParams(none);
    EXPECT_TRUE(none.empty());
}

// Each interpolation code as the builder takes it: holes filled but for the disabled one, the
// grid masked to what two cameras see but for the extrapolated one.
TEST(BuildDemTask, EachInterpolationCodeConfiguresTheBuilder) {
    struct Case {
        int code;
        Interpolation choice;
        bool fillHoles;
        bool cropToCoverage;
    };
    const Case cases[] = {
        {0, Interpolation::Disabled, false, true},
        {1, Interpolation::Enabled, true, true},
        {2, Interpolation::Extrapolated, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TaskBuildDem task;
        task.loadParams({{"interpolation", Variant(c.code)}});
        EXPECT_EQ(task.interpolation, c.choice);
        ElevationBuilder builder;
        task.configureBuilder(builder);
        EXPECT_EQ(builder.settings.fillHoles, c.fillHoles);
        EXPECT_EQ(builder.settings.cropToCoverage, c.cropToCoverage);
        ParamMap saved;
        task.saveParams(saved);
        EXPECT_EQ(c.code == 1 ? 0u : 1u, saved.count("interpolation"));  // the default: not written
        if (c.code != 1) {
            EXPECT_EQ(saved.at("interpolation").toInt(), c.code);
        }
    }
}

TEST(BuildDemTask, ResolutionEstimateScalesBySourceAndChunk) {
    DemScene scene;
    ChunkTransform t;
    t.hasTranslation = t.hasRotation = t.hasScale = true;
    t.scale_ = 2;
    scene.chunk->setTransform(t);
    TaskBuildDem task;
    EXPECT_NEAR(estimateDemResolution(task, scene.frame, ProgressCallback()), 2 * kSpacing, 1e-9);
    task.sourceData = DataSource::Model;
    EXPECT_THROW((void)estimateDemResolution(task, scene.frame, ProgressCallback()), null_model);
    auto model = std::make_shared<MeshModel>();
    model->meta()->setValue("model/resolution", "0.05");
    scene.frame->setModel(model);
    EXPECT_NEAR(estimateDemResolution(task, scene.frame, ProgressCallback()), 0.1, 1e-12);
    // A dense cloud that does not say its resolution gives none.
    task.sourceData = DataSource::DenseCloud;
    scene.frame->denseCloud()->meta()->remove("dense_cloud/resolution");
    EXPECT_EQ(estimateDemResolution(task, scene.frame, ProgressCallback()), 0);
    task.sourceData = DataSource::TiePoints;
    EXPECT_THROW((void)estimateDemResolution(task, scene.frame, ProgressCallback()),
                 null_point_cloud);
    EXPECT_THROW((void)estimateDemResolution(task, nullptr, ProgressCallback()), null_frame);
}

TEST(BuildDemTask, DeeplyNestedProjectionTextIsRefusedWithinBounds) {
    // The longest text a map may carry, as deep as it can nest.
    std::string nested;
    while (nested.size() + 2 <= TaskBuildDem::kMaxProjectionLength) {
        nested += "A[";
    }
    std::string named;
    while (named.size() + 20 < TaskBuildDem::kMaxProjectionLength) {
        named += "LOCAL_CS[\"a\",";
    }
    for (const std::string& text : {nested, named}) {
        TaskBuildDem task;
        EXPECT_THROW(task.loadParams({{"projection", Variant(text)}}), task_parameter_error);
        EXPECT_FALSE(task.projection.isValid());
    }
}

// --- Contours ---

constexpr float kNoData = -32767.0f;
constexpr double kLeft = 100;
constexpr double kTop = 50;

// A one-level DEM of 1 m cells whose height rises 0.5 per column: value = 0.5 c at the centre of
// column c, x = kLeft + c + 0.5.
std::shared_ptr<Elevation> rampDem(const ScratchDirectory& dir, const std::string& name) {
    const std::size_t w = 40, h = 20;
    auto dem = std::make_shared<Elevation>();
    CoordinateSystem local;
    EXPECT_TRUE(local.init("LOCAL"));
    dem->setCoordinateSystem(local);
    dem->setSize(w, h);
    dem->setTileSize(4096, 4096);
    dem->setLevelCount(1);
    dem->setNodataValue(kNoData);
    dem->setExtent({kLeft, kTop}, {kLeft + static_cast<double>(w), kTop - static_cast<double>(h)});
    typed_image<float> grid(w, h, 1);
    for (std::size_t r = 0; r < h; ++r) {
        for (std::size_t c = 0; c < w; ++c) {
            grid.at(c, r, 0) = 0.5f * static_cast<float>(c);
        }
    }
    dem->setRange(0, 0.5f * static_cast<float>(w - 1));
    writeTilePyramid(dir / name, *dem, 0, 0, grid, true);
    dem->addTile({0, 0, dir / name});
    return dem;
}

// The contours by content: values and vertices of every segment.
std::vector<std::pair<double, std::vector<vector2<double>>>> contentOf(const Contours& c) {
    std::vector<std::pair<double, std::vector<vector2<double>>>> out;
    for (const auto& s : c.segments) {
        out.push_back({s->value, s->vertices});
    }
    return out;
}

TEST(BuildContoursTask, ContoursAtKnownHeightsAndFailedRunsKeepTheOldOnes) {
    ScratchDirectory dir;
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    TaskBuildContours task;
    EXPECT_FALSE(task.isApplicableToChunk(chunk));
    EXPECT_THROW(task.applyToFrame(frame, ProgressCallback()), null_elevation);
    frame->setElevation(rampDem(dir, "ramp.tif"));
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
    testing::LogCapture quiet;
    task.loadParams({{"interval", Variant(2.0)}, {"min_value", Variant(4.0)}});
    task.applyToFrame(frame, ProgressCallback());
    const std::shared_ptr<Contours> first = frame->contours();
    ASSERT_TRUE(first);
    // Levels 4, 6, ... 18, each a line down the column where the ramp reaches it.
    std::set<double> levels;
    for (const auto& s : first->segments) {
        levels.insert(s->value);
        const double x = kLeft + s->value / 0.5 + 0.5;
        for (const auto& v : s->vertices) {
            EXPECT_NEAR(v.x, x, 1e-3) << "level " << s->value;
        }
    }
    EXPECT_EQ(levels, (std::set<double>{4, 6, 8, 10, 12, 14, 16, 18}));

    // Failing runs leave the contours as they were: cancelled, too fine an interval for the
    // builder, an orthomosaic that is not there.
    const auto before = contentOf(*first);
    TaskBuildContours fine;
    fine.interval = 1e-6f;
    TaskBuildContours ortho;
    ortho.sourceData = DataSource::Orthomosaic;
    EXPECT_THROW(task.applyToFrame(frame, CancelAtOnce()), aborted);
    EXPECT_THROW(fine.applyToFrame(frame, ProgressCallback()), std::invalid_argument);
    EXPECT_THROW(ortho.applyToFrame(frame, ProgressCallback()), null_orthomosaic);
    EXPECT_EQ(frame->contours(), first);
    EXPECT_EQ(contentOf(*frame->contours()), before);
    EXPECT_THROW(task.applyToFrame(nullptr, ProgressCallback()), null_frame);
}

// A one-tile 8-bit grey orthomosaic of 64 x 40 one-metre pixels in UTM 33N from (500000,
// 5000040), grey 110 + 2 x column, the last 8 rows outside its coverage, written in `dir`.
std::shared_ptr<Orthomosaic> rampMosaic(const ScratchDirectory& dir) {
    auto m = std::make_shared<Orthomosaic>();
    m->setSize(64, 40);
    m->setTileSize(64, 64);
    m->setLevelCount(1);
    m->setExtent({500000, 5000040}, {500064, 5000000});
    m->setDataType(static_cast<int>(ImageDataType::U8));
    m->setChannelLayout(ChannelLayout(ChannelLayout::kGray));
    EXPECT_TRUE(m->crs.init("EPSG::32633"));
    const Orthomosaic::Tile tile{0, 0, dir / "tile-0-0.tif", dir / "tile-0-0-p.tif"};
    typed_image<unsigned char> image(64, 40, 1);
    typed_image<unsigned char> mask(64, 40, 1);
    for (size_t r = 0; r < 40; ++r) {
        for (size_t c = 0; c < 64; ++c) {
            image.at(c, r, 0) = static_cast<unsigned char>(110 + 2 * c);
            mask.at(c, r, 0) = r < 32 ? 1 : 0;
        }
    }
    std::string error;
    EXPECT_TRUE(writeTileImage(*m, tile, {{Image(image), mask}}, error)) << error;
    m->addTile(tile);
    return m;
}

TEST(BuildContoursTask, ContoursOfTheOrthomosaicThroughTheRasterTransform) {
    ScratchDirectory dir;
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    frame->setOrthomosaic(rampMosaic(dir));
    TaskBuildContours task;
    task.loadParams({{"source_data", Variant(1)}, {"interval", Variant(0.25)}});
    testing::LogCapture quiet;
    // Without a raster transform there is nothing to contour, and nothing changes.
    EXPECT_THROW(task.applyToFrame(frame, ProgressCallback()), std::runtime_error);
    EXPECT_EQ(frame->contours(), nullptr);

    // (b1 - 100) / 100 is 0.1 + column / 50: level v lies at column 50 (v - 0.1).
    ColorTransform ndvi;
    ndvi.formula = "(b1 - 100) / 100";
    chunk->setRasterTransform(makeColorTransform(ndvi));
    task.applyToFrame(frame, ProgressCallback());
    const std::shared_ptr<Contours> contours = frame->contours();
    ASSERT_TRUE(contours);
    EXPECT_EQ(contours->crs.authority(), "EPSG::32633");
    std::set<double> levels;
    for (const auto& s : contours->segments) {
        levels.insert(s->value);
        const double x = 500000 + 50 * (s->value - 0.1) + 0.5;
        for (const auto& v : s->vertices) {
            EXPECT_NEAR(v.x, x, 1e-3) << "level " << s->value;
            // Within the covered rows' pixel centres.
            EXPECT_GE(v.y, 5000040 - 31.5 - 1e-9) << "level " << s->value;
            EXPECT_LE(v.y, 5000040 - 0.5 + 1e-9) << "level " << s->value;
        }
    }
    // Levels above 1 are never made from an orthomosaic (its values reach 1.36).
    EXPECT_EQ(levels, (std::set<double>{0.25, 0.5, 0.75, 1.0}));
}

TEST(BuildContoursTask, IntervalsThatGiveNoStepAreRefused) {
    const float tiny = std::numeric_limits<float>::min();
    const std::vector<std::pair<ParamMap, std::string>> bad = {
        {{{"interval", Variant(0.0)}}, "interval"},
        {{{"interval", Variant(-1.0)}}, "interval"},
        {{{"interval", Variant(std::nan(""))}}, "interval"},
        {{{"interval", Variant(std::numeric_limits<double>::infinity())}}, "interval"},
        {{{"interval", Variant(0.5 * tiny)}}, "interval"},
        {{{"interval", Variant("1")}}, "interval"},
        {{{"min_value", Variant(std::nan(""))}}, "min_value"},
        {{{"max_value", Variant(-std::numeric_limits<double>::infinity())}}, "max_value"},
        {{{"source_data", Variant(2)}}, "source_data"},
        {{{"simplify", Variant(2)}}, "simplify"},
    };
    for (const auto& [map, key] : bad) {
        TaskBuildContours task;
        task.interval = 5;
        try {
            task.loadParams(map);
            ADD_FAILURE() << "accepted a bad \"" << key << "\"";
        } catch (const task_parameter_error& e) {
            EXPECT_EQ(e.key(), key);
        }
        EXPECT_EQ(task.interval, 5.0f) << key;
        EXPECT_EQ(task.sourceData, DataSource::Elevation) << key;
    }
    TaskBuildContours task;
    task.loadParams({{"interval", Variant(static_cast<double>(tiny))},
                     {"source_data", Variant(1)},
                     {"simplify", Variant(1)}});
    EXPECT_EQ(task.interval, tiny);
    ParamMap saved;
    task.saveParams(saved);
    EXPECT_EQ(saved.at("simplify").toInt(), 1);
    EXPECT_EQ(saved.count("min_value"), 0u);
    // Set by code, checked before the run, nothing touched.
    TaskBuildContours zero;
    zero.interval = 0;
    EXPECT_THROW(zero.applyToFrame(nullptr, ProgressCallback()), task_parameter_error);
}

}  // namespace elevation_tasks_test
}  // namespace orb
