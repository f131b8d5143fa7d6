#include "dialogs/settings/shape_measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "dem/elevation.h"
#include "dialogs/settings/testing/gdal_volume_oracle.h"
#include "dialogs/settings/testing/measure_dem.h"
#include "document/components/shapes.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

// The measurement numbers against values worked out by hand on small DEMs of one-metre cells in
// the local metric system (pixel position (px, py) is ground (px, 512 - py)), and on shapes in
// geographic and projected systems against the textbook ellipsoid formulas.

namespace orb {
namespace shape_measurement_test {

using testing::addMeasureShape;
using testing::localMetres;
using testing::makeMeasureDem;
using testing::makeMeasureScene;
using testing::MeasureDemSpec;
using testing::MeasureScene;

constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 1 / 298.257223563;

// Ground point of a pixel position on the default 512 x 512 DEM.
vector3<double> at(double px, double py) {
    return {px, 512 - py, 0};
}

// Everything a measurement needs: DEM files in a scratch folder, a frame, a shapes component.
struct MeasureFixture {
    explicit MeasureFixture(const testing::CellHeight& heightOf, MeasureDemSpec spec = {}) {
        scene = makeMeasureScene(makeMeasureDem(folder.path(), spec, heightOf), localMetres());
        m.frame = scene.frame;
        m.shapes = scene.shapes;
    }
    // Measures a shape of the type over pixel positions.
    ShapeMeasurement& shape(int type, const std::vector<vector2<double>>& pixels) {
        std::vector<vector3<double>> v;
        for (const auto& p : pixels) {
            v.push_back(at(p.x, p.y));
        }
        m.shape = addMeasureShape(*scene.shapes, type, v);
        m.vertices.clear();
        for (const auto& p : v) {
            m.vertices.push_back({p.x, p.y, kNoHeight});
        }
        return m;
    }
    ScratchDirectory folder;
    MeasureScene scene;
    ShapeMeasurement m;
};

float linearHeight(std::uint64_t c, std::uint64_t r) {
    return float(c) + 10.0f * float(r);
}

const ProgressCallback kQuiet;

// A progress that throws `aborted` at the first report.
class AbortingProgress : public ProgressCallback {
  public:
    void setProgress(double) const override { throw aborted(); }
};

TEST(ShapeMeasurement, VertexHeightsInterpolateBilinearlyWithEdgeLimits) {
    MeasureFixture f(linearHeight);
    // On a linear surface (cell centre (c + 0.5, r + 0.5) holds c + 10 r) bilinear
    // interpolation, and the extrapolation at the left edge, give the plane exactly.
    const struct {
        double px, py;
        bool has;
        double height;
    } cases[] = {
        {100.5, 100.5, true, 1100},                                     // a cell centre
        {100.75, 200.25, true, 2097.75}, {256.2, 255.9, true, 2809.7},  // across the 256 block edge
        {0.25, 0.25, true, -2.75},  // extrapolated inside the first half cell
        {-0.4, 10.5, true, 99.1},   // extrapolated just beyond the left edge
        {-1.2, 10.5, false, 0},     // beyond the extrapolated band
        {512.3, 10.5, true, 611},   // the last column alone (the next is outside)
        {513.1, 10.5, false, 0},    // integer part past the width
        {10.5, 512.4, true, 5120},  // the last row alone
        {10.5, 513.2, false, 0},
    };
    for (const auto& c : cases) {
        ShapeMeasurement& m = f.shape(Shape::Point, {{c.px, c.py}});
        m.sampleVertexHeights(kQuiet);
        ASSERT_EQ(m.vertices.size(), 1u);
        if (c.has) {
            EXPECT_NEAR(m.vertices[0].z, c.height, 2e-3) << c.px << ", " << c.py;
        } else {
            EXPECT_EQ(m.vertices[0].z, kNoHeight) << c.px << ", " << c.py;
        }
        EXPECT_DOUBLE_EQ(m.vertices[0].x, c.px);  // x and y as stored
    }
}

TEST(ShapeMeasurement, BlocksWithoutTilesAndNoDataCellsGiveNoHeight) {
    MeasureDemSpec spec;
    spec.missingTiles = {{1, 0}};  // columns 256-511 of rows 0-255 have no tile
    MeasureFixture f(
        [](std::uint64_t c, std::uint64_t) { return c == 100 ? Elevation::kDefaultNoData : 5.0f; },
        spec);
    const struct {
        double px, py;
        bool has;
    } cases[] = {
        {300.5, 100.5, false},  // over the gap: readRegion's 0 must not pass for a height
        {255.9, 100.5, true},   // half on the gap: the covered cell alone, 5, not 3
        {300.5, 300.5, true},   // the tile below the gap
        {100.5, 50.5, false},   // a no-data cell
        {100.9, 50.5, true},    // between a no-data cell and a stored one
    };
    for (const auto& c : cases) {
        ShapeMeasurement& m = f.shape(Shape::Point, {{c.px, c.py}});
        m.sampleVertexHeights(kQuiet);
        if (c.has) {
            EXPECT_NEAR(m.vertices[0].z, 5.0, 1e-6) << c.px << ", " << c.py;
        } else {
            EXPECT_EQ(m.vertices[0].z, kNoHeight) << c.px << ", " << c.py;
        }
    }
}

TEST(ShapeMeasurement, ProfileSamplesEvenlyAlongThePathAndClosesPolygons) {
    MeasureFixture f(linearHeight);
    ElevationProfile profile;
    ShapeMeasurement& square = f.shape(Shape::Polygon, {{10, 10}, {20, 10}, {20, 20}, {10, 20}});
    square.buildProfile(profile, kQuiet);
    ASSERT_EQ(profile.points.size(), 41u);  // 40 cells of path
    EXPECT_TRUE(profile.closed);
    EXPECT_EQ(profile.noHeight, kNoHeight);
    EXPECT_DOUBLE_EQ(profile.points.front().x, 10);
    EXPECT_DOUBLE_EQ(profile.points.front().y, 502);
    EXPECT_DOUBLE_EQ(profile.points.back().x, 10);
    EXPECT_DOUBLE_EQ(profile.points.back().y, 502);
    EXPECT_NEAR(profile.points[10].x, 20, 1e-9);  // the second corner
    EXPECT_NEAR(profile.points[10].y, 502, 1e-9);
    EXPECT_NEAR(profile.points[15].y, 497, 1e-9);  // half way down the second edge
    EXPECT_NEAR(profile.points[15].z, 19.5 + 10 * 14.5, 2e-3);

    const struct {
        std::vector<vector2<double>> pixels;
        std::size_t samples;
    } cases[] = {
        {{{30.2, 30.2}, {30.7, 30.2}}, 2},  // shorter than one cell: start and end
        {{{30.2, 30.2}, {30.2, 30.2}}, 2},  // coincident vertices
        {{{30.2, 30.2}}, 2},                // a single vertex
        {{{0, 0}, {2.99, 0}}, 3},           // just under three cells
        {{{0, 0}, {3, 0}}, 4},
    };
    for (const auto& c : cases) {
        f.shape(Shape::Polyline, c.pixels).buildProfile(profile, kQuiet);
        ASSERT_EQ(profile.points.size(), c.samples) << c.pixels.size();
        EXPECT_FALSE(profile.closed);
        EXPECT_NEAR(profile.points.front().x, c.pixels.front().x, 1e-9);
        EXPECT_NEAR(profile.points.back().x, c.pixels.back().x, 1e-9);
    }
}

TEST(ShapeMeasurement, ProfileSampleCountIsCappedForFarOffVertices) {
    MeasureFixture f(linearHeight);
    ElevationProfile profile;
    const struct {
        double length;
        std::size_t samples;
    } cases[] = {
        {999998.5, 999999},                               // just inside the cap
        {1000005, ShapeMeasurement::kMaxProfileSamples},  // just outside
        {5e15, ShapeMeasurement::kMaxProfileSamples},     // far off
    };
    for (const auto& c : cases) {
        f.shape(Shape::Polyline, {{0.5, 0.5}, {0.5 + c.length, 0.5}}).buildProfile(profile, kQuiet);
        EXPECT_EQ(profile.points.size(), c.samples) << c.length;
        EXPECT_NEAR(profile.points.front().z, 0, 1e-6);
        EXPECT_EQ(profile.points.back().z, kNoHeight);  // far outside the DEM
    }
    EXPECT_THROW(
        f.shape(Shape::Polyline, {{0, 0}, {std::nan(""), 0}}).buildProfile(profile, kQuiet),
        std::runtime_error);
}

TEST(ShapeMeasurement, BasePlaneFitsExactPlanesAndFlattensDegenerateVertexSets) {
    ShapeMeasurement m;
    const double no = kNoHeight;
    const struct {
        const char* what;
        std::vector<vector3<double>> vertices;
        double mean, a, b, c;
    } cases[] = {
        {"no height", {{0, 0, no}, {5, 0, no}, {0, 5, no}}, 0, 0, 0, 0},
        {"one height", {{0, 0, no}, {5, 0, 7}, {0, 5, no}}, 7, 0, 0, 7},
        {"two heights", {{0, 0, 1}, {5, 3, 3}, {0, 5, no}}, 2, 0, 0, 2},
        {"collinear", {{0, 0, 1}, {1, 1, 2}, {2, 2, 3}}, 2, 0, 0, 2},
        {"exact plane", {{0, 0, 1}, {10, 0, 6}, {0, 10, 3}, {10, 10, 8}}, 4.5, 0.5, 0.2, 1},
        // A thin triangle: its thinnest spread relative to the whole just above and just below
        // the singular tolerance (ratio e^2 / 3 against 1e-10).
        {"thin 2e-5", {{0, 0, 0}, {2, 0, 0}, {1, 2e-5, 1}}, 1.0 / 3, 0, 1 / 2e-5, 0},
        {"thin 1.5e-5", {{0, 0, 0}, {2, 0, 0}, {1, 1.5e-5, 1}}, 1.0 / 3, 0, 0, 1.0 / 3},
    };
    for (const auto& c : cases) {
        m.fitBasePlane(c.vertices);
        EXPECT_NEAR(m.meanLevel, c.mean, 1e-9) << c.what;
        EXPECT_NEAR(m.plane.a, c.a, 1e-6 * std::max(1.0, std::fabs(c.a))) << c.what;
        EXPECT_NEAR(m.plane.b, c.b, 1e-6 * std::max(1.0, std::fabs(c.b))) << c.what;
        EXPECT_NEAR(m.plane.c, c.c, 1e-6) << c.what;
    }
}

TEST(ShapeMeasurement, VolumesOverFlatAndSteppedTerrainMatchHandCounts) {
    MeasureDemSpec gap;
    gap.missingTiles = {{1, 0}};
    MeasureFixture flat([](std::uint64_t, std::uint64_t) { return 10.0f; });
    MeasureFixture stepped([](std::uint64_t c, std::uint64_t) { return c < 15 ? 0.0f : 2.0f; });
    MeasureFixture holes([](std::uint64_t c, std::uint64_t r) {
        return c == 12 && r < 15 ? Elevation::kDefaultNoData : 10.0f;
    });
    MeasureFixture gapped([](std::uint64_t, std::uint64_t) { return 10.0f; }, gap);
    const struct {
        const char* what;
        MeasureFixture* dem;
        std::vector<vector2<double>> pixels;
        double level;
        double above, below;  // against the custom level
    } cases[] = {
        // 10 x 10 cells whose centres lie inside, one square metre each.
        {"flat, level under", &flat, {{10, 10}, {20, 10}, {20, 20}, {10, 20}}, 4, 600, 0},
        {"flat, level over", &flat, {{10, 10}, {20, 10}, {20, 20}, {10, 20}}, 12, 0, 200},
        {"stepped", &stepped, {{10, 10}, {20, 10}, {20, 20}, {10, 20}}, 1, 50, 50},
        // 10 x 12 cells over four blocks of 256.
        {"across blocks", &flat, {{250, 250}, {260, 250}, {260, 262}, {250, 262}}, 0, 1200, 0},
        // Only the 5 x 5 cells inside the raster.
        {"partly outside", &flat, {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}}, 0, 250, 0},
        // Five no-data cells (column 12, rows 10-14) count nothing.
        {"no-data cells", &holes, {{10, 10}, {20, 10}, {20, 20}, {10, 20}}, 0, 950, 0},
        // Columns 256-259 have no tile: 6 x 10 cells count, none as height 0.
        {"gap", &gapped, {{250, 10}, {260, 10}, {260, 20}, {250, 20}}, 4, 360, 0},
        // A triangle whose diagonal x + y = 30.5 passes no cell centre: the 55 cells with
        // i + j <= 9 (centre (10.5 + i, 10.5 + j)) lie inside.
        {"triangle", &flat, {{10, 10}, {20.5, 10}, {10, 20.5}}, 0, 550, 0},
    };
    for (const auto& c : cases) {
        ShapeMeasurement& m = c.dem->shape(Shape::Polygon, c.pixels);
        m.customLevel = c.level;
        m.sampleVertexHeights(kQuiet);
        m.computeVolumes(kQuiet);
        EXPECT_NEAR(m.above[ShapeMeasurement::kCustomLevel], c.above, 1e-6) << c.what;
        EXPECT_NEAR(m.below[ShapeMeasurement::kCustomLevel], c.below, 1e-6) << c.what;
    }
    // On flat terrain the mean level and the best-fit plane lie on it: nothing above or below.
    ShapeMeasurement& m = flat.shape(Shape::Polygon, {{10, 10}, {20, 10}, {20, 20}, {10, 20}});
    m.measure(kQuiet);
    EXPECT_NEAR(m.meanLevel, 10, 1e-9);
    for (const int code : {ShapeMeasurement::kMeanLevel, ShapeMeasurement::kBestFitPlane}) {
        EXPECT_NEAR(m.above[code], 0, 1e-9) << code;
        EXPECT_NEAR(m.below[code], 0, 1e-9) << code;
    }
}

TEST(ShapeMeasurement, BestFitPlaneFollowsTiltedTerrain) {
    // Cell (c, r) holds 0.5 c + 0.25 r: the plane through the vertex heights is the terrain.
    MeasureFixture f([](std::uint64_t c, std::uint64_t r) { return 0.5f * c + 0.25f * r; });
    ShapeMeasurement& m = f.shape(Shape::Polygon, {{10, 10}, {30, 10}, {30, 30}, {10, 30}});
    m.measure(kQuiet);
    EXPECT_NEAR(m.plane.a, 0.5, 1e-6);
    EXPECT_NEAR(m.plane.b, 0.25, 1e-6);
    EXPECT_NEAR(m.plane.c, -0.375, 1e-5);  // 0.5 (px - 0.5) + 0.25 (py - 0.5)
    EXPECT_NEAR(m.above[ShapeMeasurement::kBestFitPlane], 0, 1e-3);
    EXPECT_NEAR(m.below[ShapeMeasurement::kBestFitPlane], 0, 1e-3);
    // Against the mean level (14.625, the mean of the 400 cells too) the terrain is symmetric;
    // the sums are the cells' distances from it, counted here cell by cell.
    double over = 0, under = 0;
    for (int r = 10; r < 30; ++r) {
        for (int c = 10; c < 30; ++c) {
            const double d = 0.5 * c + 0.25 * r - 14.625;
            (d > 0 ? over : under) += std::fabs(d);
        }
    }
    EXPECT_NEAR(m.meanLevel, 14.625, 1e-4);
    EXPECT_NEAR(m.above[ShapeMeasurement::kMeanLevel], over, 1e-2);
    EXPECT_NEAR(m.below[ShapeMeasurement::kMeanLevel], under, 1e-2);
    EXPECT_NEAR(over, under, 1e-9);
}

TEST(ShapeMeasurement, FarOffVertexEndsQuicklyAndCountsOnlyTheRaster) {
    MeasureFixture f([](std::uint64_t, std::uint64_t) { return 1.0f; });
    // A sliver reaching 10^13 cells away: only its part over the 512 columns is walked.
    ShapeMeasurement& m = f.shape(Shape::Polygon, {{0, 10}, {1e13, 10}, {1e13, 20}, {0, 20}});
    m.computeVolumes(kQuiet);
    EXPECT_NEAR(m.above[ShapeMeasurement::kCustomLevel], 512 * 10, 1e-6);
}

TEST(ShapeMeasurement, VolumeErrorsAndAFailedRunKeepThePreviousResults) {
    MeasureFixture f([](std::uint64_t, std::uint64_t) { return 3.0f; });
    const struct {
        int type;
        std::vector<vector2<double>> pixels;
        std::string message;
    } cases[] = {
        {Shape::Polyline, {{1, 1}, {5, 5}, {1, 5}}, "Shape not a polygon"},
        {Shape::Point, {{1, 1}}, "Shape not a polygon"},
        {Shape::Polygon, {{1, 1}, {5, 5}}, "Invalid polygon shape"},
        {Shape::Polygon, {{1, 1}, {5, std::nan("")}, {1, 5}}, "Invalid polygon shape"},
    };
    for (const auto& c : cases) {
        try {
            f.shape(c.type, c.pixels).computeVolumes(kQuiet);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    ShapeMeasurement& m = f.shape(Shape::Polygon, {{10, 10}, {20, 10}, {20, 20}, {10, 20}});
    m.computeVolumes(kQuiet);
    EXPECT_NEAR(m.above[ShapeMeasurement::kCustomLevel], 300, 1e-9);
    m.customLevel = 1;
    EXPECT_THROW(m.computeVolumes(AbortingProgress()), aborted);
    EXPECT_NEAR(m.above[ShapeMeasurement::kCustomLevel], 300, 1e-9);

    ShapeMeasurement bare = m;
    bare.frame->removeElevation();
    EXPECT_THROW(bare.computeVolumes(kQuiet), null_elevation);
    EXPECT_THROW(bare.sampleVertexHeights(kQuiet), null_elevation);
    // Without a DEM the job lists the vertices without heights and computes nothing else.
    bare.measure(kQuiet);
    ASSERT_EQ(bare.vertices.size(), 4u);
    EXPECT_EQ(bare.vertices[2].z, kNoHeight);
}

TEST(ShapeMeasurement, PlanarMeasuresInALocalMetricSystem) {
    MeasureScene scene = makeMeasureScene(nullptr, localMetres());
    ShapeMeasurement m;
    m.shapes = scene.shapes;
    const struct {
        int type;
        std::vector<vector3<double>> vertices;
        double perimeter, area;
    } cases[] = {
        {Shape::Polygon, {{0, 0, 9}, {3, 0, 9}, {3, 4, 9}, {0, 4, 9}}, 14, 12},  // heights ignored
        {Shape::Polyline, {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}, {0, 4, 0}}, 10, 0},  // never closed
        {Shape::Polygon, {{0, 0, 0}, {3, 4, 0}}, 10, 0},  // two vertices: there and back
        {Shape::Point, {{2, 2, 0}}, 0, 0},
        {Shape::Polygon, {{0, 0, 0}, {4, 0, 0}, {0, 3, 0}}, 12, 6},
    };
    for (const auto& c : cases) {
        m.shape = addMeasureShape(*scene.shapes, c.type, c.vertices);
        const PlanarMeasures p = m.planarMeasures();
        EXPECT_NEAR(p.perimeter, c.perimeter, 1e-9) << c.vertices.size();
        EXPECT_NEAR(p.area, c.area, 1e-9) << c.vertices.size();
    }
}

// Geocentric point of a geodetic position on WGS 84 at height 0 (the textbook formula).
vector3<double> geocentric(double latDeg, double lonDeg) {
    const double e2 = kWgs84F * (2 - kWgs84F);
    const double lat = latDeg * M_PI / 180, lon = lonDeg * M_PI / 180;
    const double n = kWgs84A / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    return {n * std::cos(lat) * std::cos(lon), n * std::cos(lat) * std::sin(lon),
            n * (1 - e2) * std::sin(lat)};
}

TEST(ShapeMeasurement, PlanarMeasuresInGeographicAndProjectedSystemsAreChordsOnTheEllipsoid) {
    CoordinateSystem wgs84, utm33;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    ASSERT_TRUE(utm33.init("EPSG::32633"));
    MeasureScene geo = makeMeasureScene(nullptr, wgs84);
    ShapeMeasurement m;
    m.shapes = geo.shapes;
    // One degree along the equator: the straight chord 2 a sin(0.5 deg), not the arc.
    m.shape = addMeasureShape(*geo.shapes, Shape::Polyline, {{0, 0, 0}, {1, 0, 0}});
    EXPECT_NEAR(m.planarMeasures().perimeter, 2 * kWgs84A * std::sin(0.5 * M_PI / 180), 1e-4);
    // One degree along a meridian from 45 deg north.
    m.shape = addMeasureShape(*geo.shapes, Shape::Polyline, {{10, 45, 0}, {10, 46, 0}});
    EXPECT_NEAR(m.planarMeasures().perimeter, (geocentric(46, 10) - geocentric(45, 10)).norm(),
                1e-4);
    // A square of 0.01 deg at the equator: a^2 (1 - e^2) dlon dlat to a few parts in 10^7.
    const double d = 0.01, e2 = kWgs84F * (2 - kWgs84F);
    m.shape =
        addMeasureShape(*geo.shapes, Shape::Polygon, {{0, 0, 0}, {d, 0, 0}, {d, d, 0}, {0, d, 0}});
    const double rad = d * M_PI / 180;
    EXPECT_NEAR(m.planarMeasures().area, kWgs84A * kWgs84A * (1 - e2) * rad * rad, 0.5);

    // A 100 m grid square on the central meridian of UTM 33 at the equator: the grid is 0.9996
    // of the ground there, so the ground square is 100 / 0.9996 on a side.
    MeasureScene utm = makeMeasureScene(nullptr, utm33);
    m.shapes = utm.shapes;
    m.shape = addMeasureShape(*utm.shapes, Shape::Polygon,
                              {{499950, 0, 0}, {500050, 0, 0}, {500050, 100, 0}, {499950, 100, 0}});
    const PlanarMeasures p = m.planarMeasures();
    EXPECT_NEAR(p.perimeter, 400 / 0.9996, 1e-3);
    EXPECT_NEAR(p.area, 10000 / (0.9996 * 0.9996), 1e-2);
}

TEST(ShapeMeasurement, CellAreaComesFromTheDemSystemScale) {
    // A flat DEM of 1 m grid cells in UTM 33 on the central meridian at the equator: each cell
    // covers (1 / 0.9996)^2 square metres of ground.
    MeasureDemSpec spec;
    ASSERT_TRUE(spec.crs.init("EPSG::32633"));
    spec.topLeft = {499744, 512};
    spec.bottomRight = {500256, 0};
    ScratchDirectory folder;
    MeasureScene scene = makeMeasureScene(
        makeMeasureDem(folder.path(), spec, [](std::uint64_t, std::uint64_t) { return 10.0f; }),
        spec.crs);
    ShapeMeasurement m;
    m.frame = scene.frame;
    m.shapes = scene.shapes;
    m.shape = addMeasureShape(*scene.shapes, Shape::Polygon,
                              {{499990, 10, 0}, {500000, 10, 0}, {500000, 20, 0}, {499990, 20, 0}});
    m.measure(kQuiet);
    EXPECT_NEAR(m.above[ShapeMeasurement::kCustomLevel], 1000 / (0.9996 * 0.9996), 1e-3);
    EXPECT_NEAR(m.vertices[0].z, 10, 1e-6);
}

TEST(ShapeMeasurement, VolumesAgreeWithGdalOnADemWithGapsAndNoData) {
    const std::string missing = testing::gdalVolumeToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    // Uneven terrain over four tiles, one tile left out and a stripe of no-data cells.
    MeasureDemSpec spec;
    spec.missingTiles = {{1, 0}};
    MeasureFixture f(
        [](std::uint64_t c, std::uint64_t r) {
            if (r == 300 && c > 100 && c < 400) {
                return Elevation::kDefaultNoData;
            }
            return float(50 + 10 * std::sin(double(c) / 17) + 0.3 * double(r));
        },
        spec);
    std::vector<std::string> tiles;
    for (const Elevation::Tile& t : f.scene.frame->elevation()->tiles()) {
        tiles.push_back(t.path);
    }
    ScratchDirectory work;
    const struct {
        std::vector<vector2<double>> pixels;
        double level;
    } cases[] = {
        // A pentagon over all four tiles, the gap and the no-data stripe.
        // The level parts the terrain (50 to 213 m) inside it.
        {{{40.3, 60.7}, {470.2, 120.1}, {430.9, 480.6}, {220.4, 350.2}, {60.8, 420.3}}, 120},
        // A thin triangle inside one tile.
        {{{10.2, 300.4}, {250.7, 310.9}, {30.1, 330.6}}, 140},
    };
    for (const auto& c : cases) {
        ShapeMeasurement& m = f.shape(Shape::Polygon, c.pixels);
        m.customLevel = c.level;
        m.computeVolumes(kQuiet);
        std::vector<vector2<double>> ground;
        for (const auto& p : c.pixels) {
            ground.push_back({p.x, 512 - p.y});
        }
        const testing::GdalVolumes oracle =
            testing::gdalVolumes(tiles, Elevation::kDefaultNoData, {0, 512}, {512, 0}, 512, 512,
                                 ground, c.level, 1.0, work.path());
        ASSERT_TRUE(oracle.ok) << oracle.error;
        EXPECT_GT(oracle.cells, 1000);
        EXPECT_NEAR(m.above[ShapeMeasurement::kCustomLevel], oracle.above,
                    1e-6 * std::max(1.0, oracle.above))
            << c.level;
        EXPECT_NEAR(m.below[ShapeMeasurement::kCustomLevel], oracle.below,
                    1e-6 * std::max(1.0, oracle.below))
            << c.level;
    }
}

}  // namespace shape_measurement_test
}  // namespace orb
