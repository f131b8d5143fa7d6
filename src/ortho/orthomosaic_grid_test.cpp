#include "ortho/orthomosaic_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace orb {
namespace orthomosaic_grid_test {

CoordinateSystem system(const std::string& text) {
    CoordinateSystem crs;
    EXPECT_TRUE(crs.init(text)) << text;
    return crs;
}

// A request over 1000 x 500 units of the local system (metres).
OrthomosaicGridRequest request() {
    OrthomosaicGridRequest r;
    r.minX = 100;
    r.minY = 200;
    r.maxX = 1100;
    r.maxY = 700;
    r.outputCrs = system("LOCAL");
    return r;
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::string errorOf(const OrthomosaicGridRequest& r) {
    try {
        (void)computeOrthomosaicGrid(r);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(OrthomosaicGrid, SizeFromTheLargestSide) {
    OrthomosaicGridRequest r = request();
    r.sizeType = OrthomosaicGridRequest::kFromDimension;
    r.dimension = 4000;
    const OrthomosaicGrid g = computeOrthomosaicGrid(r);
    EXPECT_DOUBLE_EQ(g.resolutionX, 0.25);
    EXPECT_DOUBLE_EQ(g.resolutionY, 0.25);
    EXPECT_EQ(g.width, 4000u);
    EXPECT_EQ(g.height, 2000u);
    EXPECT_EQ(g.topLeft.x, 100);
    EXPECT_EQ(g.topLeft.y, 700);
    EXPECT_EQ(g.bottomRight.y, 200);
    EXPECT_EQ(g.tileWidth, 4096u);
    // A largest side of one pixel is the smallest that means anything; none divides by zero.
    r.dimension = 1;
    const OrthomosaicGrid one = computeOrthomosaicGrid(r);
    EXPECT_EQ(one.width, 2u);  // a side of 1 (and of 0) pixels becomes 2
    EXPECT_EQ(one.height, 2u);
    EXPECT_EQ(one.bottomRight.x, 100 + 2 * 1000);  // the far corner follows the pixels
    for (const int bad : {0, -4000}) {
        r.dimension = bad;
        EXPECT_EQ(errorOf(r), "Invalid dimension") << bad;
    }
}

TEST(OrthomosaicGrid, SizeFromTheResolution) {
    OrthomosaicGridRequest r = request();
    r.resolution = 0.5;
    r.resolutionX = 3;  // only one of the two: both recomputed
    OrthomosaicGrid g = computeOrthomosaicGrid(r);
    EXPECT_DOUBLE_EQ(g.resolutionX, 0.5);
    EXPECT_EQ(g.width, 2000u);
    r.resolutionY = 4;  // both: used as given
    g = computeOrthomosaicGrid(r);
    EXPECT_EQ(g.width, 333u);
    EXPECT_EQ(g.height, 125u);
    EXPECT_EQ(g.bottomRight.x, 100 + 333 * 3);
    // Resolution 0 takes the estimate; with no estimate there is none.
    r = request();
    r.estimate = 2;
    EXPECT_EQ(computeOrthomosaicGrid(r).width, 500u);
    r.estimate = 0;
    EXPECT_EQ(errorOf(r), "Zero resolution");
    // A region thinner than two pixels gets two, its far corner moved out.
    r = request();
    r.resolution = 0.5;
    r.maxX = r.minX + 0.3;
    g = computeOrthomosaicGrid(r);
    EXPECT_EQ(g.width, 2u);
    EXPECT_EQ(g.bottomRight.x, r.minX + 1.0);
}

TEST(OrthomosaicGrid, GeographicGridsMeasureEachAxisInItsOwnMetres) {
    // A site at 53.2 N in WGS 84 degrees: a degree of longitude is 0.6 of one of latitude there,
    // so square ground pixels are non-square in degrees. Metres per degree come from the
    // ellipsoid's radii of curvature at the extent's centre.
    const double a = 6378137.0, e2 = 6.69437999014e-3;
    OrthomosaicGridRequest r;
    r.minX = 9.995;
    r.maxX = 10.005;  // 0.01 degrees: about 668 m
    r.minY = 53.1965;
    r.maxY = 53.2035;  // 0.007 degrees: about 779 m, the longer side on the ground
    r.outputCrs = system("EPSG::4326");
    const double lat = 53.2 * M_PI / 180;
    const double w = 1 - e2 * std::sin(lat) * std::sin(lat);
    const double perLon = a / std::sqrt(w) * std::cos(lat) * M_PI / 180;
    const double perLat = a * (1 - e2) / std::pow(w, 1.5) * M_PI / 180;

    // From a ground resolution of 0.25 m.
    r.resolution = 0.25;
    OrthomosaicGrid g = computeOrthomosaicGrid(r);
    EXPECT_NEAR(g.resolutionX / (0.25 / perLon), 1, 1e-6);
    EXPECT_NEAR(g.resolutionY / (0.25 / perLat), 1, 1e-6);
    EXPECT_NEAR(static_cast<double>(g.width), 0.01 * perLon / 0.25, 1.01);
    EXPECT_NEAR(static_cast<double>(g.height), 0.007 * perLat / 0.25, 1.01);
    EXPECT_NEAR(g.bottomRight.x, r.minX + static_cast<double>(g.width) * g.resolutionX, 1e-12);
    EXPECT_NEAR(g.topLeft.y, r.minY + static_cast<double>(g.height) * g.resolutionY, 1e-12);

    // From the largest side: latitude's 779 m, though longitude spans more degrees.
    r.resolution = 0;
    r.sizeType = OrthomosaicGridRequest::kFromDimension;
    r.dimension = 2000;
    g = computeOrthomosaicGrid(r);
    const double ground = 0.007 * perLat / 2000;
    EXPECT_NEAR(g.resolutionX * perLon / ground, 1, 1e-6);
    EXPECT_NEAR(g.resolutionY * perLat / ground, 1, 1e-6);
    EXPECT_NEAR(static_cast<double>(g.height), 2000, 1.01);
    EXPECT_NEAR(static_cast<double>(g.width), 2000 * 0.01 * perLon / (0.007 * perLat), 1.01);
}

TEST(OrthomosaicGrid, RefusesWhatCannotMakeAGrid) {
    struct Case {
        const char* what;
        void (*change)(OrthomosaicGridRequest&);
        const char* error;
    };
    const Case cases[] = {
        {"valid", [](OrthomosaicGridRequest& r) { r.resolution = 1; }, ""},
        {"empty region", [](OrthomosaicGridRequest& r) { r.resolution = 1, r.minX = 2000; },
         "Empty extent"},
        {"nan region", [](OrthomosaicGridRequest& r) { r.resolution = 1, r.maxY = nan; },
         "Empty extent"},
        {"negative resolution", [](OrthomosaicGridRequest& r) { r.resolution = -1; },
         "Invalid resolution"},
        {"nan estimate", [](OrthomosaicGridRequest& r) { r.estimate = nan; }, "Invalid resolution"},
        {"negative pixel", [](OrthomosaicGridRequest& r) { r.resolutionX = -1, r.resolutionY = 1; },
         "Invalid resolution"},
        {"unknown size type", [](OrthomosaicGridRequest& r) { r.sizeType = 7; }, "Zero resolution"},
        // 2^64 pixels a side do not fit; just under them do.
        {"overflow",
         [](OrthomosaicGridRequest& r) { r.resolutionX = r.resolutionY = 1000.0 / 0x1p64; },
         "Grid size overflow"},
        {"largest grid",
         [](OrthomosaicGridRequest& r) { r.resolutionX = r.resolutionY = 1000.0 / 0x1p63; }, ""},
        {"tile 17", [](OrthomosaicGridRequest& r) { r.resolution = 1, r.tiffTileWidth = 17; },
         "Invalid tile size"},
        {"tile 4096", [](OrthomosaicGridRequest& r) { r.resolution = 1, r.tiffTileWidth = 4096; },
         ""},
        {"tile 4112", [](OrthomosaicGridRequest& r) { r.resolution = 1, r.tiffTileHeight = 4112; },
         "Invalid tile size"},
        {"tile 0", [](OrthomosaicGridRequest& r) { r.resolution = 1, r.tiffTileHeight = 0; },
         "Invalid tile size"},
    };
    for (const Case& c : cases) {
        OrthomosaicGridRequest r = request();
        c.change(r);
        EXPECT_EQ(errorOf(r), c.error) << c.what;
    }
}

TEST(OrthomosaicGrid, NorthUpTurnsSouthOrientedSystems) {
    OrthomosaicGridRequest r = request();
    r.resolutionX = r.resolutionY = 1;
    r.northUp = true;
    // Lo29 (Transverse Mercator South Orientated) is turned; UTM is not.
    r.outputCrs = system("EPSG::2053");
    OrthomosaicGrid g = computeOrthomosaicGrid(r);
    EXPECT_EQ(g.topLeft.x, 1100);
    EXPECT_EQ(g.topLeft.y, 200);
    EXPECT_EQ(g.bottomRight.x, 100);
    r.northUp = false;
    EXPECT_EQ(computeOrthomosaicGrid(r).topLeft.x, 100);
    r.northUp = true;
    r.outputCrs = system("EPSG::32633");
    EXPECT_EQ(computeOrthomosaicGrid(r).topLeft.x, 100);
}

}  // namespace orthomosaic_grid_test
}  // namespace orb
