// The model task as its callers run it: the generator each surface type and interpolation mode
// gets, the vertex colours it takes from the cloud or the tie points, when it decimates, and the
// face count presets counted inside the chunk's region.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/testing/dense_fixtures.h"
#include "mesh/generation/testing/terrain_fixtures.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/testing/aborting_progress.h"
#include "tasks/testing/preset_points.h"
#include "tasks/testing/progress_recorder.h"

namespace orb {
namespace build_model_task_test {

using Rgb = std::array<std::uint8_t, 3>;
using terrain_fixtures::toRegion;

// The colour the scene paints at region-frame (x, y): red grows along x, green along y, blue is
// fixed, so a vertex's colour says where in the cloud it came from.
Rgb colourAt(double x, double y) {
    const auto channel = [](double v) {
        return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    };
    return {channel(40 + 60 * (x + 1.5)), channel(60 + 50 * (y + 1.2)), 90};
}

// Rolling terrain with a cliff over the tilted 3 x 2.4 x 2 region (terrain_fixtures.h): a dense
// cloud sampled every 4 cm (its resolution; quantised at a quarter of it, as the dense cloud
// builder stores them), tie points every 8 cm with their tracks' colours, both painted by
// colourAt, and two aligned cameras looking down on it.
struct TerrainScene {
    static constexpr double kSpacing = 0.04;

    Region region = terrain_fixtures::tiltedRegion();
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();

    TerrainScene() {
        chunk->setRegion(region);
        std::vector<dense_fixtures::Input> points;
        for (const vector3<double>& p : terrain_fixtures::terrainSamples(region, kSpacing, 0, {})) {
            points.push_back(dense_fixtures::oriented(p.x, p.y, p.z, region.rot(0, 2),
                                                      region.rot(1, 2), region.rot(2, 2)));
            paint(points.back().colour, p);
            const vector3<double> q = toRegion(region, p);
            buckets[bucketOf(q)].push_back(q);
        }
        frame->setDenseCloud(dense_fixtures::cloudOf(points, kSpacing / 4, kSpacing));

        auto tracks = std::make_shared<PointCloud::Tracks>();
        auto tiePoints = std::make_shared<PointCloud::Points>();
        for (const vector3<double>& p :
             terrain_fixtures::terrainSamples(region, 2 * kSpacing, 0, {}, 11)) {
            PointCloud::Track track;
            paint(track.color, p);
            PointCloud::Point point;
            point.coord[0] = static_cast<float>(p.x);
            point.coord[1] = static_cast<float>(p.y);
            point.coord[2] = static_cast<float>(p.z);
            point.flags = PointCloud::Point::kValid;
            point.track_id = static_cast<std::uint32_t>(tracks->elements.size());
            tracks->elements.push_back(track);
            tiePoints->elements.push_back(point);
        }
        auto cloud = std::make_shared<PointCloud>();
        cloud->setTracks(tracks);
        cloud->setPoints(tiePoints);
        frame->setPointCloud(cloud);
        terrain_fixtures::downCamera(*chunk, 0);
        terrain_fixtures::downCamera(*chunk, 0.5);
    }

    void paint(std::uint8_t* colour, const vector3<double>& chunkPoint) const {
        const vector3<double> q = toRegion(region, chunkPoint);
        const Rgb c = colourAt(q.x, q.y);
        std::copy(c.begin(), c.end(), colour);
    }

    // Whether a dense sample lies within two spacings of the chunk point.
    bool nearData(const vector3<double>& chunkPoint) const {
        const vector3<double> q = toRegion(region, chunkPoint);
        const auto [i, j] = bucketOf(q);
        for (int dj = -1; dj <= 1; ++dj) {
            for (int di = -1; di <= 1; ++di) {
                const auto found = buckets.find({i + di, j + dj});
                if (found == buckets.end()) {
                    continue;
                }
                for (const vector3<double>& s : found->second) {
                    const vector3<double> d{s.x - q.x, s.y - q.y, s.z - q.z};
                    if (d.x * d.x + d.y * d.y + d.z * d.z < 4 * kSpacing * kSpacing) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

    // Every vertex near the data has the colour the scene paints there (within `tolerance` a
    // channel), and none is left black.
    void expectCloudColours(const MeshModel& model, int tolerance) const {
        ASSERT_TRUE(model.hasVertexColors());
        const std::shared_ptr<Mesh> mesh = model.mesh();
        ASSERT_TRUE(mesh->hasVertexColors);
        std::size_t checked = 0, wrong = 0;
        for (const Mesh::Vertex& v : mesh->vertices) {
            EXPECT_NE(v.color, (Rgb{0, 0, 0}));
            const vector3<double> p{v.position.x, v.position.y, v.position.z};
            if (!nearData(p)) {
                continue;  // a surface the solver closed beyond the data
            }
            ++checked;
            const vector3<double> q = toRegion(region, p);
            const Rgb expected = colourAt(q.x, q.y);
            for (std::size_t c = 0; c < 3; ++c) {
                if (std::abs(int(v.color[c]) - int(expected[c])) > tolerance) {
                    ++wrong;
                    break;
                }
            }
        }
        EXPECT_GT(checked, mesh->vertices.size() / 2);
        EXPECT_EQ(wrong, 0u) << "of " << checked;
    }

    std::pair<int, int> bucketOf(const vector3<double>& q) const {
        return {int(std::floor(q.x / (2 * kSpacing))), int(std::floor(q.y / (2 * kSpacing)))};
    }
    // The dense samples in the region frame, by squares of two spacings.
    std::map<std::pair<int, int>, std::vector<vector3<double>>> buckets;
};

using testing::ProgressRecorder;

std::string metaOf(const MeshModel& model, const char* key) {
    return model.meta()->value(key, "");
}

// The generator's choices travel in a parameter map as their codes: the last code of each is
// taken, one beyond either end refused with the key named and the task left as it was.
TEST(BuildModelTask, TheGeneratorsChoicesTravelAsTheirCodes) {
    const std::vector<std::pair<ParamMap, std::string>> bad = {
        {{{"surface_type", Variant(2)}}, "surface_type"},
        {{{"surface_type", Variant(-1)}}, "surface_type"},
        {{{"interpolation", Variant(3)}}, "interpolation"},
        {{{"interpolation", Variant(-1)}}, "interpolation"},
    };
    for (const auto& [map, key] : bad) {
        TaskBuildModel task;
        EXPECT_THROW(task.loadParams(map), task_parameter_error) << key;
        EXPECT_EQ(task.surfaceType, SurfaceType::Arbitrary) << key;
        EXPECT_EQ(task.interpolation, Interpolation::Enabled) << key;
    }
    TaskBuildModel task;
    task.loadParams({{"surface_type", Variant(1)}, {"interpolation", Variant(2)}});
    EXPECT_EQ(task.surfaceType, SurfaceType::HeightField);
    EXPECT_EQ(task.interpolation, Interpolation::Extrapolated);
    task.interpolation = Interpolation::Disabled;
    ParamMap saved;
    task.saveParams(saved);
    EXPECT_EQ(saved.at("surface_type").toInt(), 1);
    EXPECT_EQ(saved.at("interpolation").toInt(), 0);
    task.surfaceType = static_cast<SurfaceType>(2);  // no choice: the check refuses it
    EXPECT_THROW(task.validateParams(), task_parameter_error);
}

// The generator for each surface type and interpolation mode, named by what it prints, and the
// cloud's colours on every mesh, each marked coloured.
TEST(BuildModelTask, EachSurfaceTypeAndInterpolationHasItsGeneratorAndTheCloudsColours) {
    const TerrainScene scene;
    struct Case {
        std::int32_t surface, interpolation;
        const char* printed;  // what only that generator prints
    };
    const Case cases[] = {
        {0, 0, "block size: "},                     // moving least squares
        {0, 1, "Tree depth: "},                     // Poisson
        {0, 2, "Tree depth: "}, {1, 0, " grid ("},  // the height field's grid
        {1, 1, " grid ("},      {1, 2, " grid ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.surface) + " " + std::to_string(c.interpolation));
        testing::LogCapture log;
        TaskBuildModel task;
        ASSERT_TRUE(surfaceTypeFromCode(c.surface, task.surfaceType));
        ASSERT_TRUE(interpolationFromCode(c.interpolation, task.interpolation));
        task.faceCount = 0;
        task.faceCountCustom = 0;  // no decimation: the generator's own mesh
        ProgressRecorder watcher;
        task.applyToFrame(scene.frame, watcher);
        const std::shared_ptr<MeshModel> model = scene.frame->model();
        ASSERT_TRUE(model);
        EXPECT_NE(log.out().find(c.printed), std::string::npos) << log.out();
        for (const char* other : {"block size: ", "Tree depth: ", " grid ("}) {
            if (std::string(other) != c.printed) {
                EXPECT_EQ(log.out().find(other), std::string::npos) << other;
            }
        }
        EXPECT_TRUE(watcher.saw("Generating mesh..."));
        EXPECT_TRUE(watcher.saw("Calculating vertex colors..."));
        EXPECT_FALSE(watcher.saw("Decimating mesh..."));
        EXPECT_TRUE(std::is_sorted(watcher.values.begin(), watcher.values.end()));
        EXPECT_EQ(watcher.values.back(), 100);
        scene.expectCloudColours(*model, 6);
        EXPECT_EQ(metaOf(*model, "model/mesh_object_type"), std::to_string(c.surface));
        EXPECT_EQ(metaOf(*model, "model/mesh_interpolation"), std::to_string(c.interpolation));
        EXPECT_EQ(metaOf(*model, "model/mesh_face_count"), "0");
    }
}

// With the tie points as source, the vertices take the colours of the points' tracks, through the
// temporary cloud of the tie points: on the MLS surface (meshed from the dense cloud) and on the
// height field meshed from the tie points themselves.
TEST(BuildModelTask, TiePointMeshesTakeTheTracksColours) {
    const TerrainScene scene;
    for (const std::int32_t surface : {0, 1}) {
        SCOPED_TRACE(surface);
        testing::LogCapture log;
        TaskBuildModel task;
        task.sourceData = DataSource::TiePoints;
        ASSERT_TRUE(surfaceTypeFromCode(surface, task.surfaceType));
        task.interpolation = surface == 0 ? Interpolation::Disabled : Interpolation::Extrapolated;
        task.faceCount = 0;
        task.faceCountCustom = 0;
        task.applyToFrame(scene.frame, ProgressCallback());
        scene.expectCloudColours(*scene.frame->model(), 8);
    }
}

// A class set the colouring accepts no point of fails the build, and the frame keeps its model.
TEST(BuildModelTask, NoPointToColourFromFailsAndKeepsTheModel) {
    const TerrainScene scene;
    auto previous = std::make_shared<MeshModel>();
    scene.frame->setModel(previous);
    testing::LogCapture log;
    TaskBuildModel task;
    task.sourceData = DataSource::TiePoints;  // tie points are class 0
    task.surfaceType = SurfaceType::HeightField;
    task.interpolation = Interpolation::Extrapolated;
    task.classes = {1};
    try {
        task.applyToFrame(scene.frame, ProgressCallback());
        FAIL() << "coloured without a point";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't calculate vertex colors");
    }
    EXPECT_EQ(scene.frame->model(), previous);
}

// The moving-least-squares surface reads the dense cloud whatever the source: without one it
// fails after the source's own check passed.
TEST(BuildModelTask, TheMlsSurfaceNeedsTheDenseCloudEvenFromTiePoints) {
    const TerrainScene scene;
    scene.frame->removeDenseCloud();
    testing::LogCapture log;
    TaskBuildModel task;
    task.sourceData = DataSource::TiePoints;
    task.interpolation = Interpolation::Disabled;
    EXPECT_THROW(task.applyToFrame(scene.frame, ProgressCallback()), null_dense_cloud);
    task.surfaceType = SurfaceType::HeightField;  // so does the height field without interpolation
    EXPECT_THROW(task.applyToFrame(scene.frame, ProgressCallback()), null_dense_cloud);
    task.interpolation = Interpolation::Extrapolated;  // with it, the tie points
    task.applyToFrame(scene.frame, ProgressCallback());
    EXPECT_TRUE(scene.frame->model());
}

// A disc of points in a large region: the Poisson surface extrapolated reaches the region's walls;
// with interpolation enabled the part far from the samples is trimmed.
TEST(BuildModelTask, EnabledInterpolationTrimsWhatExtrapolationCarriesToTheRegionsWalls) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    Region region;
    region.size = {3, 3, 3};
    chunk->setRegion(region);
    std::vector<dense_fixtures::Input> disc;
    for (double x = -0.6; x <= 0.6; x += 0.02) {
        for (double y = -0.6; y <= 0.6; y += 0.02) {
            if (x * x + y * y < 0.36) {
                disc.push_back(dense_fixtures::oriented(x, y, 0.05 * std::sin(4 * x), 0, 0, 1));
            }
        }
    }
    frame->setDenseCloud(dense_fixtures::cloudOf(disc, 0.005, 0.02));
    std::size_t faces[3] = {};
    double reach[3] = {};  // the largest |x| of a vertex
    for (const std::int32_t interpolation : {1, 2}) {
        testing::LogCapture log;
        TaskBuildModel task;
        ASSERT_TRUE(interpolationFromCode(interpolation, task.interpolation));
        task.faceCount = 0;
        task.faceCountCustom = 0;
        task.applyToFrame(frame, ProgressCallback());
        faces[interpolation] = frame->model()->faceCount();
        const Box3 box = frame->model()->bounds(Matrix4x4::identity());
        reach[interpolation] = std::max(-box[0], box[3]);
    }
    EXPECT_NEAR(reach[2], 1.5, 1e-3);
    EXPECT_LT(reach[1], 1.4);
    EXPECT_LT(faces[1], faces[2]);
}

// Decimation: an arbitrary surface above the target is decimated to it; an MLS mesh so reduced
// keeps the colours its mesher gave and is not coloured again, one left whole is coloured again;
// a height field is never decimated, its triangulation stops at the target; a target at or above
// the face count, or none, leaves the mesh and is recorded as asked.
TEST(BuildModelTask, DecimatesArbitrarySurfacesOnlyAndColoursWhatIsNotColouredYet) {
    const TerrainScene scene;
    struct Result {
        std::size_t faces = 0;
        bool decimated = false, coloured = false;
        std::string recorded;
    };
    const auto run = [&](std::int32_t surface, std::int32_t interpolation, std::uint64_t target) {
        testing::LogCapture log;
        TaskBuildModel task;
        EXPECT_TRUE(surfaceTypeFromCode(surface, task.surfaceType));
        EXPECT_TRUE(interpolationFromCode(interpolation, task.interpolation));
        task.faceCount = 0;
        task.faceCountCustom = target;
        ProgressRecorder watcher;
        task.applyToFrame(scene.frame, watcher);
        Result r;
        r.faces = scene.frame->model()->faceCount();
        r.decimated = watcher.saw("Decimating mesh...");
        EXPECT_EQ(r.decimated, log.out().find("decimating mesh (") != std::string::npos);
        r.coloured = watcher.saw("Calculating vertex colors...");
        r.recorded = metaOf(*scene.frame->model(), "model/mesh_face_count");
        scene.expectCloudColours(*scene.frame->model(), 8);
        return r;
    };
    const Result mls = run(0, 0, 0);
    ASSERT_GT(mls.faces, 4000u);
    EXPECT_TRUE(mls.coloured) << "an MLS mesh left whole is coloured again";

    const Result mlsReduced = run(0, 0, 2000);
    EXPECT_TRUE(mlsReduced.decimated);
    EXPECT_FALSE(mlsReduced.coloured) << "the decimated MLS mesh keeps its mesher's colours";
    EXPECT_LE(mlsReduced.faces, 2000u);
    EXPECT_GT(mlsReduced.faces, 1900u);
    EXPECT_EQ(mlsReduced.recorded, "2000");

    const Result poisson = run(0, 2, 2000);
    EXPECT_TRUE(poisson.decimated);
    EXPECT_TRUE(poisson.coloured);
    EXPECT_LE(poisson.faces, 2000u);

    const Result above = run(0, 0, mls.faces);
    EXPECT_FALSE(above.decimated);
    EXPECT_EQ(above.faces, mls.faces);
    EXPECT_EQ(above.recorded, std::to_string(mls.faces));

    // The height field's triangulation stops at the target, below or beyond the faces its
    // error threshold alone would give.
    const Result field = run(1, 2, 0);
    ASSERT_GT(field.faces, 100u);
    const Result fewer = run(1, 2, 60);
    EXPECT_FALSE(fewer.decimated);
    EXPECT_TRUE(fewer.coloured);
    EXPECT_LT(fewer.faces, 60u);  // 30 points
    EXPECT_GT(fewer.faces, 40u);
    EXPECT_EQ(fewer.recorded, "60");
    const Result more = run(1, 2, 600);
    EXPECT_FALSE(more.decimated);
    EXPECT_GT(more.faces, 2 * field.faces);
    EXPECT_LT(more.faces, 600u);
}

// The model records the target the presets give, counted from the points inside the region.
TEST(BuildModelTask, ThePresetsTargetIsRecorded) {
    const TerrainScene scene;
    testing::LogCapture log;
    TaskBuildModel task;
    task.faceCount = 1;
    task.applyToFrame(scene.frame, ProgressCallback());
    EXPECT_EQ(metaOf(*scene.frame->model(), "model/mesh_face_count"), "20000");
    task.sourceData = DataSource::TiePoints;
    task.faceCount = 3;
    task.surfaceType = SurfaceType::HeightField;
    task.interpolation = Interpolation::Extrapolated;
    task.applyToFrame(scene.frame, ProgressCallback());
    EXPECT_EQ(metaOf(*scene.frame->model(), "model/mesh_face_count"), "90000");
    task.faceCount = 0;  // the custom count, whatever the source holds
    task.faceCountCustom = 12345;
    EXPECT_EQ(task.targetFaceCount(nullptr), 12345u);
}

// --- The presets' estimators ---

// A region turned a quarter about z (an exact rotation) and moved off the origin, 2 x 4 x 6:
// region-frame points map to chunk coordinates without rounding on its faces.
Region quarterTurnedRegion() {
    Region region;
    region.rot = Matrix3x3{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
    region.center = {10, -4, 2};
    region.size = {2, 4, 6};
    return region;
}

vector3<double> chunkPoint(const Region& r, double x, double y, double z) {
    return terrain_fixtures::toChunk(r, {x, y, z});
}

// Tie points: `inside` of them count (a thousand of those exactly on the region's faces), beside
// 450000 just outside the faces, and invalid points and directions inside, which all do not.
TEST(BuildModelFaceCounts, TiePointsCountInsideTheRegionOnly) {
    const Region region = quarterTurnedRegion();
    const vector3<double> half{1, 2, 3};
    const struct {
        std::uint64_t inside;
        ModelFaceCounts expected;
    } cases[] = {
        {449999, {10000, 30000, 90000}},
        {900000, {20000, 60000, 180000}},
        {1350000, {30000, 90000, 270000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inside);
        auto chunk = Chunk::create();
        chunk->setRegion(region);
        auto frame = chunk->addFrame();
        auto points = std::make_shared<PointCloud::Points>();
        const auto add = [&](const vector3<double>& q, std::uint32_t flags, float w) {
            const vector3<double> p = chunkPoint(region, q.x, q.y, q.z);
            PointCloud::Point point;
            point.coord[0] = float(p.x), point.coord[1] = float(p.y), point.coord[2] = float(p.z);
            point.coord[3] = w;
            point.flags = flags;
            points->elements.push_back(point);
        };
        constexpr std::uint64_t kOnFaces = 1000;
        for (std::uint64_t i = 0; i < kOnFaces; ++i) {
            const double s = (i % 2 == 0) ? 1 : -1;  // alternate faces, x and then y and z
            const double t = double(i % 7) / 8;
            const int axis = int(i / 2 % 3);
            add({axis == 0 ? s * half.x : t, axis == 1 ? s * half.y : t,
                 axis == 2 ? s * half.z : t},
                PointCloud::Point::kValid, 1);
        }
        for (std::uint64_t i = 0; i < c.inside - kOnFaces; ++i) {
            add(testing::regionGridPoint(i, half), PointCloud::Point::kValid, 1);
        }
        constexpr double kBeyond = 1.0 / 1024;  // exact: the faces' neighbours in float
        for (std::uint64_t i = 0; i < 450000; ++i) {
            const vector3<double> q = testing::regionGridPoint(i, half);
            const int axis = int(i % 3);
            add({axis == 0 ? half.x + kBeyond : q.x, axis == 1 ? -half.y - kBeyond : q.y,
                 axis == 2 ? half.z + kBeyond : q.z},
                PointCloud::Point::kValid, 1);
        }
        for (std::uint64_t i = 0; i < 1000; ++i) {
            add(testing::regionGridPoint(i, half), 0, 1);                          // not valid
            add(testing::regionGridPoint(i, half), PointCloud::Point::kValid, 0);  // a direction
        }
        auto cloud = std::make_shared<PointCloud>();
        cloud->setPoints(points);
        frame->setPointCloud(cloud);
        const ModelFaceCounts counts = estimateModelFaceCounts(frame);
        EXPECT_EQ(counts.low, c.expected.low);
        EXPECT_EQ(counts.medium, c.expected.medium);
        EXPECT_EQ(counts.high, c.expected.high);
    }
}

TEST(BuildModelFaceCounts, TiePointEstimateRefusals) {
    EXPECT_THROW((void)estimateModelFaceCounts(nullptr), null_frame);
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    EXPECT_THROW((void)estimateModelFaceCounts(frame), null_point_cloud);
    frame->setPointCloud(std::make_shared<PointCloud>());
    try {
        (void)estimateModelFaceCounts(frame);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null points buffer");
    }
}

// A dense cloud whose own frame is the chunk's halved and shifted: `inside` points count, of any
// class (5000 of class 7), beside 450000 outside and 10000 removed points inside, which do not.
TEST(BuildModelFaceCounts, DenseCloudCountsInsideTheRegionCarriedIntoItsFrame) {
    // Chunk = 2 x cloud + (5, 0, 0): the region's cube [3, 7] x [-2, 2] x [-2, 2] is the cloud's
    // [-1, 1]^3.
    Region region;
    region.center = {5, 0, 0};
    region.size = {4, 4, 4};
    Matrix4x4 transform = Matrix4x4::identity();
    transform(0, 0) = transform(1, 1) = transform(2, 2) = 2;
    transform(0, 3) = 5;
    const vector3<double> half{1, 1, 1};
    const struct {
        std::uint64_t inside;
        ModelFaceCounts expected;
    } cases[] = {
        {899999, {20000, 60000, 180000}},
        {1350000, {30000, 90000, 270000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inside);
        std::vector<dense_fixtures::Input> points;
        points.reserve(c.inside + 460000);
        const auto add = [&](const vector3<double>& p, std::uint8_t classByte) {
            points.push_back(dense_fixtures::oriented(p.x, p.y, p.z, 0, 0, 1));
            points.back().classByte = classByte;
        };
        for (std::uint64_t i = 0; i < c.inside; ++i) {
            add(testing::regionGridPoint(i, half), i < 5000 ? 7 : 1);
        }
        for (std::uint64_t i = 0; i < 450000; ++i) {
            const vector3<double> q = testing::regionGridPoint(i, half);
            add({1.5 + q.x / 4, q.y, q.z}, 1);  // x from 1.275 to 1.725
        }
        for (std::uint64_t i = 0; i < 10000; ++i) {
            add(testing::regionGridPoint(i, half), 0x80 | 1);
        }
        auto chunk = Chunk::create();
        chunk->setRegion(region);
        auto frame = chunk->addFrame();
        auto cloud = dense_fixtures::cloudOf(points, 0.001, 0);
        cloud->setTransform(transform);
        frame->setDenseCloud(cloud);
        ProgressRecorder watcher;
        const ModelFaceCounts counts = estimateDenseModelFaceCounts(frame, watcher);
        EXPECT_EQ(counts.low, c.expected.low);
        EXPECT_EQ(counts.medium, c.expected.medium);
        EXPECT_EQ(counts.high, c.expected.high);
        EXPECT_TRUE(watcher.saw("Analyzing dense cloud..."));
        ASSERT_FALSE(watcher.values.empty());
        EXPECT_TRUE(std::is_sorted(watcher.values.begin(), watcher.values.end()));
        EXPECT_LT(watcher.values.back(), 100);
        EXPECT_THROW((void)estimateDenseModelFaceCounts(frame, testing::AbortingProgress(2)),
                     aborted);
    }
}

TEST(BuildModelFaceCounts, DenseEstimateRefusals) {
    EXPECT_THROW((void)estimateDenseModelFaceCounts(nullptr, ProgressCallback()), null_frame);
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    EXPECT_THROW((void)estimateDenseModelFaceCounts(frame, ProgressCallback()), null_dense_cloud);
    // An empty cloud counts nothing: the fixed presets.
    frame->setDenseCloud(dense_fixtures::cloudOf({}, 0.01, 0));
    const ModelFaceCounts counts = estimateDenseModelFaceCounts(frame, ProgressCallback());
    EXPECT_EQ(counts.medium, 60000u);
}

}  // namespace build_model_task_test
}  // namespace orb
