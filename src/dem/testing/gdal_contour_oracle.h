#pragma once

// Test support: the contour lines gdal_contour (Debian gdal-bin) draws over a raster at given
// levels, as plain values; its GeoJSON output is read by a short Python script (json module
// only). Tests skip with `gdalContourMissing()` as their message when a tool is missing.

#include <sstream>
#include <string>
#include <vector>

#include "crs/testing/geotiff_fixture.h"
#include "foundation/testing/python.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/vector.h"

namespace orb::dem_test {

struct GdalContour {
    double level = 0;
    std::vector<vector2<double>> points;  // in the raster's georeferenced coordinates
};

inline std::string gdalContourMissing() {
    if (!geotiff_fixture::haveTool("gdal_contour")) {
        return "gdal_contour (Debian gdal-bin) is not installed";
    }
    if (testing::pythonWith("json, sys").empty()) {
        return "no python3 to read gdal_contour's GeoJSON";
    }
    return "";
}

// The lines of every level over band 1 of the raster at `path`; no lines when the tool fails.
inline std::vector<GdalContour> gdalContours(const std::string& path,
                                             const std::vector<double>& levels) {
    ScratchDirectory dir;
    const std::string out = dir / "contours.geojson";
    std::ostringstream command;
    command.precision(17);
    command << "gdal_contour -q -f GeoJSON -a elev -fl";
    for (double level : levels) {
        command << " " << level;
    }
    command << " " << geotiff_fixture::quote(path) << " " << geotiff_fixture::quote(out);
    if (geotiff_fixture::run(command.str() + " && echo ok").empty()) {
        return {};
    }
    static const char* script = R"PY(
import json, sys
for f in json.load(open(sys.argv[1]))['features']:
    g = f['geometry']
    lines = g['coordinates'] if g['type'] == 'MultiLineString' else [g['coordinates']]
    for line in lines:
        print(repr(f['properties']['elev']), len(line), ' '.join(repr(c) for p in line for c in p[:2]))
)PY";
    const std::string text =
        geotiff_fixture::run(testing::pythonWith("json, sys") + " -c " +
                             geotiff_fixture::quote(script) + " " + geotiff_fixture::quote(out));
    std::vector<GdalContour> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        GdalContour c;
        size_t n = 0;
        fields >> c.level >> n;
        for (size_t i = 0; i < n; ++i) {
            vector2<double> p;
            fields >> p.x >> p.y;
            c.points.push_back(p);
        }
        lines.push_back(c);
    }
    return lines;
}

}  // namespace orb::dem_test
