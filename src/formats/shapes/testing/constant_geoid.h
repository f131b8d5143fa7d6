#pragma once

// Test support: registers, once per process, a geoid grid of the EGM96 datum ("EPSG::5171")
// whose height is the same everywhere, so that heights above it are simply ellipsoidal heights
// less that constant. The grid file lives in a folder that stays until the process exits (the
// registry reads its tiles lazily).

#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/geoid_grid.h"
#include "crs/testing/geotiff_fixture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb::testing {

inline constexpr float kConstantGeoidHeight = 10.0f;

// False when the grid cannot be written or registered.
inline bool registerConstantEgm96() {
    static const bool registered = [] {
        static ScratchDirectory dir;
        geotiff_fixture::Page page;
        page.width = 38;
        page.height = 20;
        page.tileWidth = page.tileHeight = 16;
        page.description = "VERT_DATUM[\"EGM96 geoid\",2005,AUTHORITY[\"EPSG\",\"5171\"]]";
        page.tiepoint = {0, 0, 0, -190, 100, 0};  // sample centres from -185 to 185, 95 to -95
        page.scale = {10, 10, 0};
        CoordinateSystem wgs84;
        if (!wgs84.initFromEpsg("EPSG::4326") ||
            !wgs84.toGeoKeys(page.keys, page.doubles, page.ascii)) {
            return false;
        }
        page.pixels = geotiff_fixture::floatPixels(
            std::vector<float>(size_t{page.width} * page.height, kConstantGeoidHeight));
        const std::string path = dir / "egm96-constant.tif";
        return geotiff_fixture::write(path, {page}) && registerGeoid(path);
    }();
    return registered;
}

}  // namespace orb::testing
