#pragma once

// Test support: the volumes between a DEM and a level inside a polygon as GDAL's command-line
// tools (Debian gdal-bin) see them. gdalbuildvrt mosaics the tile files (blocks without a tile
// become no data), gdal_rasterize burns the polygon at cell centres onto the same grid, and
// gdal_translate writes both grids as XYZ text, from which the cells inside the polygon that
// hold a height are summed. Nothing of ours reads the files.

#include <string>
#include <vector>

#include "foundation/vector.h"

namespace orb::testing {

// Empty when the tools are installed; otherwise the reason to skip.
std::string gdalVolumeToolsMissing();

struct GdalVolumes {
    bool ok = false;
    std::string error;  // what failed when not ok
    double above = 0;   // cubic metres, DEM over the level
    double below = 0;   // DEM under the level
    long cells = 0;     // cells inside the polygon that hold a height
};

// Tile files of one DEM, its no-data value, its level-0 grid (corner, far corner, cells) and a
// polygon in the DEM's coordinates; heights and the level in metres, each cell `cellArea`
// square metres. `work` is a scratch folder.
GdalVolumes gdalVolumes(const std::vector<std::string>& tiles, float nodata,
                        vector2<double> topLeft, vector2<double> bottomRight, long width,
                        long height, const std::vector<vector2<double>>& polygon, double level,
                        double cellArea, const std::string& work);

}  // namespace orb::testing
