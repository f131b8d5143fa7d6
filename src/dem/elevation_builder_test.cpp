#include "dem/elevation_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>

#include "crs/coordinate_system.h"
#include "crs/testing/geotiff_fixture.h"
#include "dem/elevation.h"
#include "dem/elevation_tiles.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "document/photos/meta_data.h"
#include "formats/raster/geotiff_reader.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "mesh/generation/testing/dense_fixtures.h"

namespace orb {
namespace elevation_builder_test {

constexpr double kSpacing = 0.1;
constexpr float kNoData = -32767.0f;

// The terrain: a known height in metres over a 20 x 15 m field.
double terrain(double x, double y) {
    return 2 + 0.5 * std::sin(x / 3) + 0.1 * y;
}

struct Hole {
    double x, y, radius;
};

// Points of the terrain on a jittered grid of kSpacing (none inside the holes), as the dense
// cloud of a frame in a chunk of the local system.
struct Scene {
    explicit Scene(const std::vector<Hole>& holes, double resolution = kSpacing,
                   const std::function<double(double, double)>& height = terrain) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> jitter(-0.4 * kSpacing, 0.4 * kSpacing);
        std::vector<dense_fixtures::Input> points;
        for (double y = 0.05; y < 15; y += kSpacing) {
            for (double x = 0.05; x < 20; x += kSpacing) {
                const double px = x + jitter(rng), py = y + jitter(rng);
                bool cut = false;
                for (const Hole& h : holes) {
                    cut = cut || std::hypot(px - h.x, py - h.y) < h.radius;
                }
                if (!cut) {
                    points.push_back(dense_fixtures::oriented(px, py, height(px, py), 0, 0, 1));
                }
            }
        }
        frame->setDenseCloud(dense_fixtures::cloudOf(points, 0.002, resolution));
    }
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
};

struct Errors {
    double max = 0;
    size_t valid = 0;
    size_t empty = 0;
};

// The DEM's level-0 heights against the terrain at the cell centres, over the cells whose centre
// lies `margin` inside the data and for which `where` holds.
Errors compare(const Elevation& dem, double margin,
               const std::function<bool(double, double)>& where) {
    typed_image<float> grid;
    dem.readRegion(0, 0, 0, dem.width(), dem.height(), grid);
    const vector2<double> tl = dem.topLeft(), br = dem.bottomRight();
    const double sx = (br.x - tl.x) / static_cast<double>(dem.width());
    const double sy = (br.y - tl.y) / static_cast<double>(dem.height());
    Errors e;
    for (size_t r = 0; r < grid.height; ++r) {
        for (size_t c = 0; c < grid.width; ++c) {
            const double x = tl.x + (static_cast<double>(c) + 0.5) * sx;
            const double y = tl.y + (static_cast<double>(r) + 0.5) * sy;
            if (x < margin || x > 20 - margin || y < margin || y > 15 - margin || !where(x, y)) {
                continue;
            }
            const float v = grid.at(c, r, 0);
            if (v == kNoData) {
                ++e.empty;
                continue;
            }
            ++e.valid;
            e.max = std::max(e.max, std::abs(v - terrain(x, y)));
        }
    }
    return e;
}

class ElevationBuilderTest : public ::testing::Test {
  protected:
    // Builds the DEM of the scene and loads it back from its archive.
    std::shared_ptr<Elevation> build(Scene& scene, ElevationBuilder& builder) {
        testing::LogCapture quiet;
        builder.settings.cropToCoverage = false;  // the scene has no cameras
        const std::string archive = dir / "elevation/elevation.zip";
        std::filesystem::create_directories(dir / "elevation");
        builder.build(scene.frame, archive, ProgressCallback());
        auto dem = std::make_shared<Elevation>(archive);
        EXPECT_TRUE(dem->load(ProgressCallback()));
        return dem;
    }
    ScratchDirectory dir;
};

TEST_F(ElevationBuilderTest, DemOfADenseCloudFollowsTheTerrainAndFillsHoles) {
    const Hole hole{10, 7, 1.5};
    Scene scene({hole});
    ElevationBuilder builder;
    const auto dem = build(scene, builder);
    // The grid of the data's extent at the cloud's resolution, top row at the largest y.
    // The jittered samples span a little under 20 x 15 m.
    EXPECT_NEAR(static_cast<double>(dem->width()), 198.5, 1.5);
    EXPECT_NEAR(static_cast<double>(dem->height()), 148.5, 1.5);
    EXPECT_GT(dem->topLeft().y, dem->bottomRight().y);
    EXPECT_EQ(dem->levelCount(), 10);
    EXPECT_NEAR(dem->resolution(), kSpacing, 1e-12);
    const auto inHole = [&](double x, double y) {
        return std::hypot(x - hole.x, y - hole.y) < hole.radius;
    };
    const Errors outside = compare(*dem, 0.3, [&](double x, double y) { return !inHole(x, y); });
    EXPECT_EQ(outside.empty, 0u);
    EXPECT_GT(outside.valid, 25000u);
    // The highest point of a cell whose heights vary by up to 0.05 m across it.
    EXPECT_LT(outside.max, 0.06);
    const Errors filled = compare(*dem, 0.3, inHole);
    EXPECT_EQ(filled.empty, 0u);
    EXPECT_GT(filled.valid, 600u);
    EXPECT_LT(filled.max, 0.15);
    // The range covers the terrain's heights and the cache is gone.
    EXPECT_NEAR(dem->minValue(), terrain(3 * 3 * M_PI / 2, 0), 0.1);
    EXPECT_GT(dem->maxValue(), 3.4);
    EXPECT_FALSE(std::filesystem::exists(dir / "elevation/cache"));
    EXPECT_EQ(dem->meta()->value("elevation/interpolation"), "2");
    EXPECT_EQ(dem->meta()->value("elevation/source_data"), "1");
    // Reals in the metadata's own text form (15 significant digits), as every other build's.
    for (const char* key : {"dem/resolution", "elevation/duration"}) {
        const std::string text = dem->meta()->value(key);
        EXPECT_FALSE(text.empty()) << key;
        EXPECT_EQ(text, doubleToString(stringToDouble(text))) << key;
    }
    EXPECT_NEAR(stringToDouble(dem->meta()->value("dem/resolution")), kSpacing, 1e-12);
}

TEST_F(ElevationBuilderTest, WithoutInterpolationHolesStayEmpty) {
    const Hole hole{10, 7, 1.5};
    Scene scene({hole});
    ElevationBuilder builder;
    builder.settings.fillHoles = false;
    const auto dem = build(scene, builder);
    // The point filters close holes of up to 40 cells only: the centre of the disc stays empty.
    const Errors centre =
        compare(*dem, 0.3, [&](double x, double y) { return std::hypot(x - 10, y - 7) < 1.0; });
    EXPECT_EQ(centre.valid, 0u);
    EXPECT_GT(centre.empty, 250u);
    const Errors outside = compare(*dem, 0.3, [&](double x, double y) {
        return std::hypot(x - hole.x, y - hole.y) > hole.radius + 0.3;
    });
    EXPECT_EQ(outside.empty, 0u);
    EXPECT_LT(outside.max, 0.06);
    EXPECT_EQ(dem->meta()->value("elevation/interpolation"), "0");
}

TEST_F(ElevationBuilderTest, TilesHoldEveryLevelWithGeoreferenceAndRange) {
    Scene scene({});
    ElevationBuilder builder;
    const auto dem = build(scene, builder);
    ASSERT_EQ(dem->tiles().size(), 1u);
    const std::string tile = dem->tiles()[0].path;
    EXPECT_EQ(tile, dir / "elevation/tile-0-0.tif");
    TiffReader reader;
    ASSERT_TRUE(reader.open(tile));
    std::vector<uint32_t> widths;
    for (int level = 0; reader.setDirectory(level); ++level) {
        widths.push_back(reader.width);
        EXPECT_EQ(reader.noData, "-32767");
        EXPECT_FLOAT_EQ(static_cast<float>(reader.minSampleValue), dem->minValue());
    }
    const uint64_t w = dem->width();
    ASSERT_EQ(widths.size(), 10u);
    for (int level = 0; level < 10; ++level) {
        EXPECT_EQ(widths[static_cast<size_t>(level)], dem->width(level)) << level;
    }
    EXPECT_EQ(widths.back(), 1u);
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const raster_test::GdalInfo info = raster_test::gdalInfo(tile);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, static_cast<long>(w));
    ASSERT_EQ(info.geoTransform.size(), 6u);
    EXPECT_DOUBLE_EQ(info.geoTransform[0], dem->topLeft().x);
    EXPECT_DOUBLE_EQ(info.geoTransform[1], kSpacing);
    EXPECT_DOUBLE_EQ(info.geoTransform[3], dem->topLeft().y);
    EXPECT_DOUBLE_EQ(info.geoTransform[5], -kSpacing);
    EXPECT_EQ(info.noData, -32767);
    EXPECT_NEAR(info.minimum, dem->minValue(), 1e-3);  // gdalinfo prints three decimals
    EXPECT_NEAR(info.maximum, dem->maxValue(), 1e-3);
    // gdallocationinfo at three cells against the terrain.
    const std::vector<std::pair<long, long>> cells{{20, 30}, {100, 75}, {180, 120}};
    const std::vector<double> values = raster_test::gdalValuesAt(tile, cells);
    ASSERT_EQ(values.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const double x = dem->topLeft().x + (cells[i].first + 0.5) * kSpacing;
        const double y = dem->topLeft().y - (cells[i].second + 0.5) * kSpacing;
        EXPECT_NEAR(values[i], terrain(x, y), 0.06) << cells[i].first << "," << cells[i].second;
    }
}

TEST_F(ElevationBuilderTest, RefusesResolutionsItCannotHoldOrDoesNotHave) {
    struct Case {
        double resolution;
        const char* message;
    };
    // 1e-5 m over 20 x 15 m: 2e6 x 1.5e6 cells, a coarsest level of 3907 x 2930, which fits;
    // 1e-7 m gives 390625 x 292969 there, more than kMaxBaseCells. Memory is the limit only on
    // a disk that could hold such grids: the largest disk there can be stands in.
    const auto largestDisk = [](const std::string&) {
        return std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max());
    };
    const Case cases[] = {{1e-7, "Resolution too fine"}, {0, "Zero resolution"}};
    for (const Case& c : cases) {
        Scene scene({}, c.resolution);
        ElevationBuilder builder;
        builder.freeSpace = largestDisk;
        testing::LogCapture quiet;
        try {
            builder.initialize(scene.frame, dir.path(), ProgressCallback());
            ADD_FAILURE() << c.resolution << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    Scene fine({}, 1e-5);
    ElevationBuilder builder;
    builder.freeSpace = largestDisk;
    testing::LogCapture quiet;
    ASSERT_NO_THROW(builder.initialize(fine.frame, dir.path(), ProgressCallback()));
    EXPECT_NEAR(static_cast<double>(builder.width), 2e6, 2e4);
}

// The cells a plan would write are judged against the disk they go to, before anything is
// allocated or written: 12 TB of heights on the test's own disk are refused, naming the size,
// and so is a plan of 4 bytes more than a small disk holds; one that fills it exactly is not.
TEST_F(ElevationBuilderTest, RefusesMoreCellsThanTheDiskCouldHold) {
    Scene fine({}, 1e-5);
    ElevationBuilder huge;
    testing::LogCapture log;
    try {
        huge.initialize(fine.frame, dir.path(), ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("DEM of 1996799 x 1484800 cells refused: it "
                                                    "would take 11.9 TB uncompressed, more than "
                                                    "the "));
        EXPECT_THAT(e.what(), ::testing::EndsWith(" free on the disk of " + dir.path()));
    }
    EXPECT_EQ(log.out().find("generating"), std::string::npos) << log.out();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing written";

    // The default grid of about 200 x 150 cells of 4 bytes, on a disk of just its size or one
    // byte less.
    Scene scene({});
    ElevationBuilder probe;
    ASSERT_NO_THROW(probe.initialize(scene.frame, dir.path(), ProgressCallback()));
    const std::uint64_t bytes = probe.width * probe.height * sizeof(float);
    for (const std::uint64_t room : {bytes, bytes - 1}) {
        ElevationBuilder builder;
        builder.freeSpace = [room](const std::string& folder) {
            EXPECT_EQ(folder, "project.files/0/elevation");
            return std::optional<std::uint64_t>(room);
        };
        if (room == bytes) {
            EXPECT_NO_THROW(
                builder.initialize(scene.frame, "project.files/0/elevation", ProgressCallback()));
        } else {
            EXPECT_THROW(
                builder.initialize(scene.frame, "project.files/0/elevation", ProgressCallback()),
                std::runtime_error);
        }
    }
}

// A chunk in its own coordinates under a geographic system (references that placed nothing, a
// transform of its own): its metres read as geocentric ones lie near the centre of the earth,
// where each cell would span degrees. The plan is refused before anything is written, naming
// why, instead of planning millions of cells.
TEST_F(ElevationBuilderTest, RefusesCellsThatAreNoGroundDistance) {
    Scene scene({});
    scene.chunk->setCrs(CoordinateSystem("EPSG::4326"));
    ChunkTransform own;
    own.setMatrix(Matrix4x4::identity());
    scene.chunk->setTransform(own);
    ElevationBuilder builder;
    builder.settings.cropToCoverage = false;
    testing::LogCapture log;
    try {
        builder.initialize(scene.frame, dir.path(), ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("DEM of "));
        EXPECT_THAT(e.what(), ::testing::HasSubstr(" cells refused: its cells are no ground "
                                                   "distance: its surface lies 63"));
        EXPECT_THAT(e.what(), ::testing::HasSubstr(" km below the ellipsoid of WGS 84"));
    }
    EXPECT_EQ(log.out().find("generating"), std::string::npos) << log.out();
}

// A survey across 180° E (Fiji, 17.5 S): the DEM in WGS 84 is planned over the site's own
// few metres, its longitudes one unbroken range across 180, with the terrain's heights; not
// over every longitude from -180 to 180.
TEST_F(ElevationBuilderTest, ASurveyAcrossTheAntimeridianKeepsOneUnbrokenExtent) {
    Scene scene({});
    const CoordinateSystem wgs84("EPSG::4326");
    // The field's 20 m east straddle 180: its west edge lies 10 m west of it.
    const double west = 180 - 10 / 106250.0;
    ChunkTransform placed;
    placed.setMatrix(inverse(wgs84.localframe(wgs84.unproject({west, -17.5, 0}))));
    scene.chunk->setCrs(wgs84);
    scene.chunk->setTransform(placed);
    ElevationBuilder builder;
    const auto dem = build(scene, builder);
    EXPECT_NEAR(static_cast<double>(dem->width()), 198.5, 1.5);
    EXPECT_NEAR(static_cast<double>(dem->height()), 148.5, 1.5);
    EXPECT_LT(dem->topLeft().x, 180);
    EXPECT_GT(dem->bottomRight().x, 180);
    EXPECT_LT(dem->bottomRight().x - dem->topLeft().x, 0.0002);
    // The heights are the terrain's, 1.5 to 4 m above the ellipsoid (less the earth's curve,
    // under a millimetre over the field).
    EXPECT_GT(dem->minValue(), 1.4);
    EXPECT_LT(dem->maxValue(), 4.1);
}

TEST(ElevationBuilderSettings, CheckRefusesWhatNoBuildCanHonour) {
    using Settings = ElevationBuilder::Settings;
    struct Case {
        const char* what;
        void (*change)(Settings&);
        const char* message;  // nullptr: accepted
    };
    const Case cases[] = {
        {"defaults", [](Settings&) {}, nullptr},
        {"model source", [](Settings& s) { s.sourceData = DataSource::Model; }, nullptr},
        {"orthomosaic source", [](Settings& s) { s.sourceData = DataSource::Orthomosaic; },
         "Null data source"},
        {"infinite no-data",
         [](Settings& s) { s.nodataValue = std::numeric_limits<float>::infinity(); },
         "Invalid no-data value"},
        {"zero resolution", [](Settings& s) { s.requestedResolution = 0; }, nullptr},
        {"negative resolution", [](Settings& s) { s.requestedResolution = -1e-9; },
         "Invalid resolution"},
        {"NaN resolution",
         [](Settings& s) { s.requestedResolution = std::numeric_limits<double>::quiet_NaN(); },
         "Invalid resolution"},
        {"NaN region",
         [](Settings& s) { s.regionMin.x = std::numeric_limits<double>::quiet_NaN(); },
         "Invalid region"},
    };
    for (const Case& c : cases) {
        Settings s;
        c.change(s);
        if (!c.message) {
            EXPECT_NO_THROW(s.check()) << c.what;
            continue;
        }
        try {
            s.check();
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
    // initialize checks before it reads the frame: a null frame is not reached.
    ElevationBuilder builder;
    builder.settings.requestedResolution = -1;
    EXPECT_THROW(builder.initialize(nullptr, "", ProgressCallback()), std::invalid_argument);
}

TEST_F(ElevationBuilderTest, RequestedRegionAndMissingDataAndFrames) {
    Scene scene({});
    ElevationBuilder builder;
    builder.settings.regionMin = {5, 5};
    builder.settings.regionMax = {7, 6};
    testing::LogCapture log;
    builder.initialize(scene.frame, dir.path(), ProgressCallback());
    EXPECT_EQ(builder.width, 20u);
    EXPECT_EQ(builder.height, 10u);
    EXPECT_DOUBLE_EQ(builder.topLeft.x, 5);
    EXPECT_DOUBLE_EQ(builder.topLeft.y, 6);
    EXPECT_DOUBLE_EQ(builder.bottomRight.y, 5);
    EXPECT_NE(log.out().find("generating 20x10 dem (10 levels, 0.1 resolution)"),
              std::string::npos);
    // The block of a region rasterises with row 0 at the top.
    const typed_image<float> block = builder.rasterizeBlock({5, 6}, {7, 5}, 20, 10);
    EXPECT_NEAR(block.at(0, 0, 0), terrain(5.05, 5.95), 0.06);
    EXPECT_NEAR(block.at(0, 9, 0), terrain(5.05, 5.05), 0.06);

    ElevationBuilder none;
    EXPECT_THROW(none.initialize(nullptr, dir.path(), ProgressCallback()), null_frame);
    const auto emptyChunk = Chunk::create();
    const auto empty = emptyChunk->addFrame();
    EXPECT_THROW(none.initialize(empty, dir.path(), ProgressCallback()), std::runtime_error);
    ElevationBuilder tie;
    tie.settings.sourceData = DataSource::TiePoints;
    EXPECT_THROW(tie.initialize(empty, dir.path(), ProgressCallback()), null_point_cloud);
}

TEST_F(ElevationBuilderTest, AFlatDemKeepsAValidRange) {
    Scene scene({}, kSpacing, [](double, double) { return 5.0; });
    ElevationBuilder builder;
    const auto dem = build(scene, builder);
    // Flat to the cloud's quantisation (0.002): one value, which is the range.
    EXPECT_NEAR(dem->minValue(), 5.0f, 0.002);
    EXPECT_EQ(dem->maxValue(), dem->minValue());
}

// The terrain as a triangulated grid of `step`, faces whose centroid lies in the hole left out.
std::shared_ptr<MeshModel> terrainModel(double step, const Hole& hole) {
    auto mesh = std::make_shared<Mesh>();
    const int nx = static_cast<int>(std::lround(20 / step)) + 1;
    const int ny = static_cast<int>(std::lround(15 / step)) + 1;
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            Mesh::Vertex v;
            const double x = i * step, y = j * step;
            v.position = {static_cast<float>(x), static_cast<float>(y),
                          static_cast<float>(terrain(x, y))};
            mesh->vertices.push_back(v);
        }
    }
    const auto add = [&](int a, int b, int c) {
        const auto& pa = mesh->vertices[static_cast<size_t>(a)].position;
        const auto& pb = mesh->vertices[static_cast<size_t>(b)].position;
        const auto& pc = mesh->vertices[static_cast<size_t>(c)].position;
        if (std::hypot((pa.x + pb.x + pc.x) / 3 - hole.x, (pa.y + pb.y + pc.y) / 3 - hole.y) <
            hole.radius) {
            return;
        }
        Mesh::Face f;
        f.v = {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
               static_cast<std::uint32_t>(c)};
        mesh->faces.push_back(f);
    };
    for (int j = 0; j + 1 < ny; ++j) {
        for (int i = 0; i + 1 < nx; ++i) {
            const int v00 = j * nx + i, v10 = v00 + 1, v01 = v00 + nx, v11 = v01 + 1;
            add(v00, v10, v11);
            add(v00, v11, v01);
        }
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

TEST_F(ElevationBuilderTest, DemOfAModelSamplesTheSurfaceAtCellCentres) {
    const Hole hole{10, 7, 1.5};
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    frame->setModel(terrainModel(0.25, hole));
    ElevationBuilder builder;
    builder.settings.sourceData = DataSource::Model;
    builder.settings.requestedResolution = 0.1;
    builder.settings.cropToCoverage = false;
    const std::string archive = dir / "model/elevation.zip";
    std::filesystem::create_directories(dir / "model");
    {
        testing::LogCapture quiet;
        builder.build(frame, archive, ProgressCallback());
    }
    Elevation dem(archive);
    ASSERT_TRUE(dem.load(ProgressCallback()));
    EXPECT_EQ(dem.width(), 200u);
    EXPECT_EQ(dem.height(), 150u);
    const auto inHole = [&](double x, double y) {
        return std::hypot(x - hole.x, y - hole.y) < hole.radius + 0.2;
    };
    // Linear facets of 0.25 m on this terrain stray below 1 mm from it; a grid sampled at cell
    // corners instead of centres would be off by up to 0.012 m.
    const Errors surface = compare(dem, 0.1, [&](double x, double y) { return !inHole(x, y); });
    EXPECT_EQ(surface.empty, 0u);
    EXPECT_GT(surface.valid, 28000u);
    EXPECT_LT(surface.max, 0.003);
    const Errors filled =
        compare(dem, 0.1, [&](double x, double y) { return std::hypot(x - 10, y - 7) < 1.2; });
    EXPECT_EQ(filled.empty, 0u);
    EXPECT_LT(filled.max, 0.15);
    EXPECT_EQ(dem.meta()->value("elevation/source_data"), "2");
}

TEST_F(ElevationBuilderTest, DemOfTiePointsFollowsTheTerrain) {
    // Tie points every 0.3 m (jittered), their heights median-filtered before rasterisation.
    auto holder = std::make_shared<PointCloud::Points>();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(-0.1, 0.1);
    for (double y = 0.15; y < 15; y += 0.3) {
        for (double x = 0.15; x < 20; x += 0.3) {
            PointCloud::Point p;
            const double px = x + jitter(rng), py = y + jitter(rng);
            p.coord[0] = static_cast<float>(px);
            p.coord[1] = static_cast<float>(py);
            p.coord[2] = static_cast<float>(terrain(px, py));
            p.flags = PointCloud::Point::kValid;
            p.track_id = static_cast<std::uint32_t>(holder->elements.size());
            holder->elements.push_back(p);
        }
    }
    auto cloud = std::make_shared<PointCloud>();
    cloud->setPoints(holder);
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    frame->setPointCloud(cloud);
    ElevationBuilder builder;
    builder.settings.sourceData = DataSource::TiePoints;
    builder.settings.cropToCoverage = false;
    const std::string archive = dir / "tie/elevation.zip";
    std::filesystem::create_directories(dir / "tie");
    {
        testing::LogCapture quiet;
        builder.build(frame, archive, ProgressCallback());
    }
    Elevation dem(archive);
    ASSERT_TRUE(dem.load(ProgressCallback()));
    // The cell is the points' spacing; the grid is full after interpolation.
    EXPECT_NEAR(dem.resolution(), 0.3, 0.1);
    const Errors e = compare(dem, 0.6, [](double, double) { return true; });
    EXPECT_EQ(e.empty, 0u);
    EXPECT_GT(e.valid, 2000u);
    EXPECT_LT(e.max, 0.1);
    EXPECT_EQ(dem.meta()->value("elevation/source_data"), "0");
}

TEST_F(ElevationBuilderTest, TilesOfAWideDemJoinSeamlessly) {
    // 20 x 0.5 m at 4 mm: 5000 x 125 cells in two tiles; tile (1, 0) holds 904 columns.
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    frame->setModel(terrainModel(0.25, {100, 100, 0}));
    ElevationBuilder builder;
    builder.settings.sourceData = DataSource::Model;
    builder.settings.requestedResolution = 0.004;
    builder.settings.regionMin = {0, 7};
    builder.settings.regionMax = {20, 7.5};
    builder.settings.cropToCoverage = false;
    const std::string archive = dir / "wide/elevation.zip";
    std::filesystem::create_directories(dir / "wide");
    {
        testing::LogCapture quiet;
        builder.build(frame, archive, ProgressCallback());
    }
    Elevation dem(archive);
    ASSERT_TRUE(dem.load(ProgressCallback()));
    ASSERT_EQ(dem.width(), 5000u);
    ASSERT_EQ(dem.height(), 125u);
    ASSERT_EQ(dem.tiles().size(), 2u);
    TiffReader reader;
    ASSERT_TRUE(reader.open(dem.tiles()[1].path));
    EXPECT_EQ(reader.width, 904u);
    ASSERT_TRUE(reader.setDirectory(9));
    EXPECT_EQ(reader.width, 2u);
    // Level 9 of tile (1, 0) starts at level-9 column 8 of the whole DEM.
    const auto window = groundWindow(dem, 9, 8, 0, 2, 1);
    EXPECT_DOUBLE_EQ(reader.topLeft[0], window.first.x);
    // Across the seam at column 4096, at level 0 and level 3, the heights follow the terrain.
    for (int level : {0, 3}) {
        const std::uint64_t seam = 4096 >> level;
        typed_image<float> cells;
        dem.readRegion(level, seam - 4, 0, 8, dem.height(level), cells);
        const double cell = 0.004 * (1 << level);
        for (size_t r = 0; r < cells.height; ++r) {
            for (size_t c = 0; c < 8; ++c) {
                const double x = (static_cast<double>(seam - 4 + c) + 0.5) * cell;
                const double y = 7.5 - (static_cast<double>(r) + 0.5) * cell;
                if (y < 7) {
                    continue;  // the padded last row of a level
                }
                ASSERT_NEAR(cells.at(c, r, 0), terrain(x, y), 0.002)
                    << "level " << level << " cell " << c << "," << r;
            }
        }
    }
}

TEST_F(ElevationBuilderTest, ARawDemTooLargeToHoldIsRefusedBeforeReading) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    ElevationBuilder builder;
    builder.width = builder.height = std::uint64_t{1} << 40;
    Elevation raw;
    raw.setSize(std::uint64_t{1} << 40, std::uint64_t{1} << 40);
    raw.setTileSize(4096, 4096);
    raw.setLevelCount(10);
    try {
        builder.buildTile(raw, frame, 0, 0, dir / "t.tif", ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Image size overflow");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "t.tif"));
}

TEST_F(ElevationBuilderTest, PointsOnCellCentresMatchGdalGridNearest) {
    if (!geotiff_fixture::haveTool("gdal_grid")) {
        GTEST_SKIP() << "gdal_grid (Debian gdal-bin) is not installed";
    }
    // A plane sampled once at every cell centre of 0.1 m over 20 x 15 m, without a block of
    // 10 x 10 cells: each cell's highest point is its only one, and the median filters keep a
    // plane as it is, so the DEM must equal GDAL's nearest-point grid where both have data.
    const auto plane = [](double x, double y) { return 1 + 0.03 * x + 0.02 * y; };
    const auto hole = [](int i, int j) { return i >= 90 && i < 100 && j >= 60 && j < 70; };
    std::vector<dense_fixtures::Input> points;
    std::string csv = "x,y,z\n";
    for (int j = 0; j < 150; ++j) {
        for (int i = 0; i < 200; ++i) {
            if (hole(i, j)) {
                continue;
            }
            const double x = (i + 0.5) * 0.1, y = (j + 0.5) * 0.1;
            points.push_back(dense_fixtures::oriented(x, y, plane(x, y), 0, 0, 1));
            csv += std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(plane(x, y)) +
                   "\n";
        }
    }
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    frame->setDenseCloud(dense_fixtures::cloudOf(points, 0.001, 0.1));
    ElevationBuilder builder;
    builder.settings.fillHoles = false;
    builder.settings.cropToCoverage = false;
    builder.settings.regionMin = {2, 2};
    builder.settings.regionMax = {18, 13};
    std::filesystem::create_directories(dir / "grid");
    {
        testing::LogCapture quiet;
        builder.build(frame, dir / "grid/elevation.zip", ProgressCallback());
    }
    Elevation dem(dir / "grid/elevation.zip");
    ASSERT_TRUE(dem.load(ProgressCallback()));
    ASSERT_EQ(dem.width(), 160u);
    ASSERT_EQ(dem.height(), 110u);
    typed_image<float> ours;
    dem.readRegion(0, 0, 0, 160, 110, ours);

    dir.write("points.csv", csv);
    dir.write("points.vrt",
              "<OGRVRTDataSource><OGRVRTLayer name=\"points\"><SrcDataSource>" +
                  dir / "points.csv" +
                  "</SrcDataSource><GeometryType>wkbPoint</GeometryType><GeometryField "
                  "encoding=\"PointFromColumns\" x=\"x\" y=\"y\" z=\"z\"/></OGRVRTLayer>"
                  "</OGRVRTDataSource>");
    const std::string command =
        "gdal_grid -q -a nearest:radius1=0.04:radius2=0.04:nodata=-32767 -txe 2 18 -tye 13 2 "
        "-outsize 160 110 -ot Float32 -zfield z -l points " +
        geotiff_fixture::quote(dir / "points.vrt") + " " + geotiff_fixture::quote(dir / "g.tif") +
        " && echo ok";
    ASSERT_FALSE(geotiff_fixture::run(command).empty());
    TiffReader reader;
    ASSERT_TRUE(reader.open(dir / "g.tif"));
    EXPECT_EQ(reader.topLeft[0], dem.topLeft().x);
    EXPECT_EQ(reader.topLeft[1], dem.topLeft().y);
    Image peer;
    ASSERT_TRUE(reader.readRegion(0, 0, 160, 110, peer));
    const typed_image<float> theirs(peer);
    size_t both = 0, onlyTheirs = 0, onlyOurs = 0;
    double largest = 0;
    for (size_t r = 0; r < 110; ++r) {
        for (size_t c = 0; c < 160; ++c) {
            const bool a = ours.at(c, r, 0) != -32767.0f, b = theirs.at(c, r, 0) != -32767.0f;
            if (a && b) {
                ++both;
                largest =
                    std::max(largest, std::abs(double(ours.at(c, r, 0)) - theirs.at(c, r, 0)));
            }
            onlyTheirs += b && !a ? 1 : 0;
            onlyOurs += a && !b ? 1 : 0;
        }
    }
    // GDAL has every cell but the hole's 100; we have all of those too.
    EXPECT_EQ(both + onlyTheirs, 160u * 110u - 100u);
    EXPECT_EQ(onlyTheirs, 0u);
    // The outlier filter fills an empty cell with five or more neighbours: the hole's corners.
    EXPECT_LE(onlyOurs, 4u);
    EXPECT_LT(largest, 0.003);  // the cloud stores positions quantised to 2 mm
}

TEST_F(ElevationBuilderTest, TheChunkRegionSetsTheExtentAndCropsTheCells) {
    Scene scene({});
    // A region turned 45 degrees about z around (10, 7.5), 8 m wide and long, 10 m high.
    Region region;
    const double a = M_PI / 4;
    region.rot = Matrix3x3{{std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}};
    region.center = {10, 7.5, 2};
    region.size = {8, 8, 10};
    scene.chunk->setRegion(region);
    ElevationBuilder builder;
    const auto dem = build(scene, builder);
    // The extent is the box around the turned square: 8 sqrt(2) m on each side.
    const double side = 8 * std::sqrt(2.0);
    EXPECT_NEAR(static_cast<double>(dem->width()) * kSpacing, side, kSpacing);
    EXPECT_NEAR(dem->topLeft().x, 10 - side / 2, 1e-9);
    typed_image<float> grid;
    dem->readRegion(0, 0, 0, dem->width(), dem->height(), grid);
    const vector2<double> tl = dem->topLeft();
    size_t insideEmpty = 0, outsideKept = 0, inside = 0;
    for (size_t r = 0; r < grid.height; ++r) {
        for (size_t c = 0; c < grid.width; ++c) {
            const double x = tl.x + (c + 0.5) * kSpacing - 10;
            const double y = tl.y - (r + 0.5) * kSpacing - 7.5;
            // Coordinates along the region's axes; a margin of a cell either side of its edge.
            const double u = std::abs(x * std::cos(a) + y * std::sin(a));
            const double v = std::abs(-x * std::sin(a) + y * std::cos(a));
            const bool empty = grid.at(c, r, 0) == kNoData;
            if (u < 4 - kSpacing && v < 4 - kSpacing) {
                ++inside;
                insideEmpty += empty ? 1 : 0;
            } else if (u > 4 + kSpacing || v > 4 + kSpacing) {
                outsideKept += empty ? 0 : 1;
            }
        }
    }
    EXPECT_GT(inside, 5000u);
    EXPECT_EQ(insideEmpty, 0u);
    EXPECT_EQ(outsideKept, 0u);
}

TEST_F(ElevationBuilderTest, TheRegionCropGoesByCellCentresExactly) {
    // A field plot of 7 x 5 m turned 30 degrees: a cell stays exactly when its centre lies in
    // the plot. Cells whose centre is within a micrometre of an edge are not judged.
    Scene scene({});
    Region region;
    const double a = M_PI / 6;
    region.rot = Matrix3x3{{std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}};
    region.center = {10.03, 7.51, 2};
    region.size = {7, 5, 10};
    scene.chunk->setRegion(region);
    ElevationBuilder builder;
    const auto dem = build(scene, builder);
    typed_image<float> grid;
    dem->readRegion(0, 0, 0, dem->width(), dem->height(), grid);
    const vector2<double> tl = dem->topLeft(), br = dem->bottomRight();
    const double sx = (br.x - tl.x) / static_cast<double>(dem->width());
    const double sy = (br.y - tl.y) / static_cast<double>(dem->height());
    size_t inside = 0, wrong = 0, edgeBand = 0;
    for (size_t r = 0; r < grid.height; ++r) {
        for (size_t c = 0; c < grid.width; ++c) {
            const double x = tl.x + (static_cast<double>(c) + 0.5) * sx - region.center.x;
            const double y = tl.y + (static_cast<double>(r) + 0.5) * sy - region.center.y;
            const double u = std::abs(x * std::cos(a) + y * std::sin(a)) - 3.5;
            const double v = std::abs(-x * std::sin(a) + y * std::cos(a)) - 2.5;
            const double out = std::max(u, v);  // > 0 outside the plot
            if (std::abs(out) < 1e-6) {
                continue;
            }
            const bool kept = grid.at(c, r, 0) != kNoData;
            inside += out < 0 ? 1 : 0;
            // Cells within half a cell of an edge: where a half-cell shift would show.
            edgeBand += std::abs(out) < 0.5 * kSpacing ? 1 : 0;
            if (kept != (out < 0)) {
                ++wrong;
                ADD_FAILURE_AT(__FILE__, __LINE__)
                    << "cell " << c << "," << r << " " << (kept ? "kept" : "cropped") << " " << out
                    << " m from the edge";
                if (wrong > 5) {
                    return;
                }
            }
        }
    }
    EXPECT_NEAR(static_cast<double>(inside) * kSpacing * kSpacing, 35, 0.5);
    EXPECT_GT(edgeBand, 100u);
}

TEST_F(ElevationBuilderTest, HolesAcrossATileSeamAreFilledFromTheCoarserLevel) {
    // A 20 x 1.5 m strip at 4 mm (two tiles, the second from column 4096, x = 16.384 m) whose
    // model has a hole about 0.5 m wide across the seam, in the middle of the strip: the filled
    // heights follow the terrain on both sides.
    const Hole hole{16.384, 7.25, 0.2};
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    frame->setModel(terrainModel(0.25, hole));
    ElevationBuilder builder;
    builder.settings.sourceData = DataSource::Model;
    builder.settings.requestedResolution = 0.004;
    builder.settings.regionMin = {0, 6.5};
    builder.settings.regionMax = {20, 8};
    builder.settings.cropToCoverage = false;
    const std::string archive = dir / "seam/elevation.zip";
    std::filesystem::create_directories(dir / "seam");
    {
        testing::LogCapture quiet;
        builder.build(frame, archive, ProgressCallback());
    }
    Elevation dem(archive);
    ASSERT_TRUE(dem.load(ProgressCallback()));
    ASSERT_EQ(dem.tiles().size(), 2u);
    const std::uint64_t seam = 4096;
    const std::uint64_t c0 = seam - 160;
    typed_image<float> cells;
    dem.readRegion(0, c0, 0, 320, 375, cells);
    size_t filled = 0;
    double worst = 0;
    for (size_t r = 0; r < cells.height; ++r) {
        for (size_t c = 0; c < cells.width; ++c) {
            const double x = (static_cast<double>(c0 + c) + 0.5) * 0.004;
            const double y = 8 - (static_cast<double>(r) + 0.5) * 0.004;
            const float v = cells.at(c, r, 0);
            ASSERT_NE(v, kNoData) << "cell " << c0 + c << "," << r;
            if (std::hypot(x - hole.x, y - hole.y) > hole.radius + 0.25) {
                continue;  // the model's own surface
            }
            ++filled;
            worst = std::max(worst, std::abs(v - terrain(x, y)));
        }
    }
    EXPECT_GT(filled, 10000u);
    // Within 4 mm here; the second tile's first columns filled one coarse cell off are 14 mm out.
    EXPECT_LT(worst, 0.006);
}

TEST_F(ElevationBuilderTest, AGeoreferencedChunkGivesAProjectedDemThatGdalReads) {
    // The chunk's internal frame is east, north, up in metres at UTM 33N (500000, 4000000, 100).
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    const vector3<double> origin{500000, 4000000, 100};
    const vector3<double> g0 = utm.unproject(origin);
    const auto axis = [&](const vector3<double>& step) {
        const vector3<double> g =
            utm.unproject({origin.x + step.x, origin.y + step.y, origin.z + step.z});
        const vector3<double> d{g.x - g0.x, g.y - g0.y, g.z - g0.z};
        const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        return vector3<double>{d.x / n, d.y / n, d.z / n};
    };
    const vector3<double> e = axis({1, 0, 0}), nn = axis({0, 1, 0}), u = axis({0, 0, 1});
    Matrix4x4 m = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        m(r, 0) = e[r];
        m(r, 1) = nn[r];
        m(r, 2) = u[r];
        m(r, 3) = g0[r];
    }
    Scene scene({});
    scene.chunk->setCrs(utm);
    ChunkTransform transform;
    transform.setMatrix(m);
    scene.chunk->setTransform(transform);
    ElevationBuilder builder;
    const auto dem = build(scene, builder);
    EXPECT_TRUE(dem->crs() == utm);
    // About the cloud's 20 x 15 m at 0.1 m cells, near the origin in UTM coordinates.
    EXPECT_NEAR(static_cast<double>(dem->width()), 198.5, 2);
    EXPECT_NEAR(dem->topLeft().x, 500000, 0.2);
    EXPECT_NEAR(dem->topLeft().y, 4000015, 0.2);
    EXPECT_NEAR(dem->resolution(), kSpacing, 1e-3);
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const std::string tile = dem->tiles()[0].path;
    const raster_test::GdalInfo info = raster_test::gdalInfo(tile);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.epsg, 32633);
    ASSERT_EQ(info.geoTransform.size(), 6u);
    EXPECT_DOUBLE_EQ(info.geoTransform[0], dem->topLeft().x);
    EXPECT_NEAR(info.geoTransform[1], kSpacing, 1e-3);
    // Heights are 100 m plus the terrain, at cell centres given in UTM coordinates.
    const std::vector<std::pair<long, long>> cells{{30, 40}, {150, 100}};
    const std::vector<double> values = raster_test::gdalValuesAt(tile, cells);
    ASSERT_EQ(values.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const double x = info.geoTransform[0] + (cells[i].first + 0.5) * info.geoTransform[1];
        const double y = info.geoTransform[3] + (cells[i].second + 0.5) * info.geoTransform[5];
        EXPECT_NEAR(values[i], 100 + terrain(x - 500000, y - 4000000), 0.06);
    }
}

// WGS 84 by its defining constants, so the geographic test below owes nothing to crs.
constexpr double kWgsA = 6378137.0;
constexpr double kWgsE2 = 6.69437999014e-3;

vector3<double> wgsGeocentric(double lonDeg, double latDeg, double h) {
    const double lon = lonDeg * M_PI / 180, lat = latDeg * M_PI / 180;
    const double n = kWgsA / std::sqrt(1 - kWgsE2 * std::sin(lat) * std::sin(lat));
    return {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
            (n * (1 - kWgsE2) + h) * std::sin(lat)};
}

TEST_F(ElevationBuilderTest, AGeographicDemHasNonSquareCellsThatMatchTheTerrain) {
    // A 600 x 400 m site at 53.2 N, 10 E in a chunk referenced in WGS 84 (EPSG:4326), its
    // internal frame east, north, up in metres at the site's centre. Cells of 9.27 m are about
    // 0.5" of longitude by 0.3" of latitude there: each axis needs its own metres per degree.
    const double lon0 = 10, lat0 = 53.2;
    const double lon = lon0 * M_PI / 180, lat = lat0 * M_PI / 180;
    const vector3<double> o = wgsGeocentric(lon0, lat0, 0);
    const vector3<double> east{-std::sin(lon), std::cos(lon), 0};
    const vector3<double> north{-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon),
                                std::cos(lat)};
    const vector3<double> up{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon),
                             std::sin(lat)};
    Matrix4x4 m = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        m(r, 0) = east[r];
        m(r, 1) = north[r];
        m(r, 2) = up[r];
        m(r, 3) = o[r];
    }
    const auto height = [](double e, double n) {
        return 50 + 0.03 * e + 0.08 * n + 2 * std::sin(e / 100);
    };
    auto mesh = std::make_shared<Mesh>();
    const int nx = 61, ny = 41;  // 10 m facets over [-300, 300] x [-200, 200]
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            Mesh::Vertex v;
            const double e = -300 + 10.0 * i, n = -200 + 10.0 * j;
            v.position = {static_cast<float>(e), static_cast<float>(n),
                          static_cast<float>(height(e, n))};
            mesh->vertices.push_back(v);
        }
    }
    for (int j = 0; j + 1 < ny; ++j) {
        for (int i = 0; i + 1 < nx; ++i) {
            const auto v00 = static_cast<std::uint32_t>(j * nx + i);
            const std::uint32_t v10 = v00 + 1, v01 = v00 + nx, v11 = v01 + 1;
            Mesh::Face f;
            f.v = {v00, v10, v11};
            mesh->faces.push_back(f);
            f.v = {v00, v11, v01};
            mesh->faces.push_back(f);
        }
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    frame->setModel(model);
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    chunk->setCrs(wgs84);
    ChunkTransform transform;
    transform.setMatrix(m);
    chunk->setTransform(transform);

    // Metres per degree along each axis at the site, from the ellipsoid's radii of curvature.
    const double w = 1 - kWgsE2 * std::sin(lat) * std::sin(lat);
    const double perLon = kWgsA / std::sqrt(w) * std::cos(lat) * M_PI / 180;
    const double perLat = kWgsA * (1 - kWgsE2) / std::pow(w, 1.5) * M_PI / 180;
    const double resolution = 0.3 / 3600 * perLat;
    ElevationBuilder builder;
    builder.settings.sourceData = DataSource::Model;
    builder.settings.requestedResolution = resolution;
    builder.settings.cropToCoverage = false;
    const std::string archive = dir / "geographic/elevation.zip";
    std::filesystem::create_directories(dir / "geographic");
    {
        testing::LogCapture quiet;
        builder.build(frame, archive, ProgressCallback());
    }
    Elevation dem(archive);
    ASSERT_TRUE(dem.load(ProgressCallback()));
    EXPECT_TRUE(dem.crs().isGeographic());
    const vector2<double> tl = dem.topLeft(), br = dem.bottomRight();
    const double sx = (br.x - tl.x) / static_cast<double>(dem.width());
    const double sy = (br.y - tl.y) / static_cast<double>(dem.height());
    EXPECT_NEAR(sx * 3600, resolution / perLon * 3600, 1e-3);  // about 0.5"
    EXPECT_NEAR(sx * 3600, 0.5, 0.01);
    EXPECT_NEAR(-sy * 3600, 0.3, 1e-4);
    // The site's 600 x 400 m in cells of 9.27 m along both axes.
    EXPECT_NEAR(static_cast<double>(dem.width()) * resolution, 600, 2 * resolution);
    EXPECT_NEAR(static_cast<double>(dem.height()) * resolution, 400, 2 * resolution);

    // Cell by cell: the centre's longitude and latitude on the ellipsoid, carried into the site
    // frame, against the terrain there (the ellipsoid falls away from the frame's plane by
    // d^2 / 2R, 1 cm at 360 m).
    typed_image<float> grid;
    dem.readRegion(0, 0, 0, dem.width(), dem.height(), grid);
    size_t checked = 0;
    double worst = 0;
    for (size_t r = 0; r < grid.height; ++r) {
        for (size_t c = 0; c < grid.width; ++c) {
            const double clon = tl.x + (static_cast<double>(c) + 0.5) * sx;
            const double clat = tl.y + (static_cast<double>(r) + 0.5) * sy;
            const vector3<double> g = wgsGeocentric(clon, clat, 0);
            const vector3<double> d{g.x - o.x, g.y - o.y, g.z - o.z};
            const double e = d.x * east.x + d.y * east.y + d.z * east.z;
            const double n = d.x * north.x + d.y * north.y + d.z * north.z;
            const double u = d.x * up.x + d.y * up.y + d.z * up.z;
            if (std::abs(e) > 290 || std::abs(n) > 190) {
                continue;
            }
            const float v = grid.at(c, r, 0);
            ASSERT_NE(v, kNoData) << "cell " << c << "," << r;
            worst = std::max(worst, std::abs(v - (height(e, n) - u)));
            ++checked;
        }
    }
    EXPECT_GT(checked, 2000u);
    EXPECT_LT(worst, 0.03);
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const raster_test::GdalInfo info = raster_test::gdalInfo(dem.tiles()[0].path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.epsg, 4326);
    ASSERT_EQ(info.geoTransform.size(), 6u);
    EXPECT_NEAR(info.geoTransform[1] * 3600, sx * 3600, 1e-9);
    EXPECT_NEAR(info.geoTransform[5] * 3600, -0.3, 1e-4);
    EXPECT_NEAR(info.geoTransform[0], tl.x, 1e-12);
    EXPECT_NEAR(info.geoTransform[3], tl.y, 1e-12);
}

TEST_F(ElevationBuilderTest, StepsRestoredFromTheStateFileBuildTheSameDem) {
    const Hole hole{10, 7, 1.5};
    Scene scene({hole});
    ElevationBuilder local;
    const auto expected = build(scene, local);

    // The distributed order: initialise and store the state, then each pass in a builder of its
    // own restored from the file, the source prepared again where a pass needs it.
    testing::LogCapture quiet;
    std::filesystem::create_directories(dir / "job/cache");
    ElevationBuilder first;
    first.settings.cropToCoverage = false;
    first.initialize(scene.frame, dir / "job", ProgressCallback());
    ASSERT_TRUE(first.writeState(dir / "job/state.dat"));
    const auto raw = first.createElevation();
    const auto final = first.createElevation();
    std::set<ElevationBuilder::TileIndex> all;
    for (const auto& [x, y] : ElevationBuilder::tileGrid(*raw)) {
        raw->addTile({x, y, ElevationBuilder::rawTilePath(dir / "job", x, y)});
        final->addTile({x, y, ElevationBuilder::tilePath(dir / "job", x, y)});
        all.insert({x, y});
    }
    ElevationBuilder rasterStep;
    ASSERT_TRUE(rasterStep.readState(dir / "job/state.dat"));
    rasterStep.buildRawTiles(scene.frame, *raw, all, ProgressCallback());
    ElevationBuilder tileStep;
    ASSERT_TRUE(tileStep.readState(dir / "job/state.dat"));
    tileStep.buildTiles(scene.frame, *final, *raw, all, ProgressCallback());
    ElevationBuilder lastStep;
    ASSERT_TRUE(lastStep.readState(dir / "job/state.dat"));
    lastStep.finalize(scene.frame, *final);

    EXPECT_EQ(final->minValue(), expected->minValue());
    EXPECT_EQ(final->maxValue(), expected->maxValue());
    ASSERT_EQ(final->width(), expected->width());
    for (int level : {0, 4}) {
        typed_image<float> a, b;
        final->readRegion(level, 0, 0, final->width(level), final->height(level), a);
        expected->readRegion(level, 0, 0, final->width(level), final->height(level), b);
        for (size_t r = 0; r < a.height; ++r) {
            ASSERT_EQ(std::memcmp(a.row(r), b.row(r), a.width * sizeof(float)), 0)
                << "level " << level << " row " << r;
        }
    }
}

TEST(ElevationBuilderPaths, TileNamesAndGrid) {
    EXPECT_EQ(ElevationBuilder::tilePath("/d", 3, 0), "/d/tile-3-0.tif");
    EXPECT_EQ(ElevationBuilder::rawTilePath("/d", 1, 12), "/d/cache/tile-1-12.tif");
    Elevation dem;
    dem.setSize(5000, 4097);
    dem.setTileSize(4096, 4096);
    const auto grid = ElevationBuilder::tileGrid(dem);
    const std::vector<ElevationBuilder::TileIndex> expected{{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    EXPECT_EQ(grid, expected);
}

}  // namespace elevation_builder_test
}  // namespace orb
