/*
 * Runs three command-line tools through the shell and adds up their text output into volumes above
 * and below a level. gdalVolumes leaves its intermediate files in the work folder, and the final
 * translations read the mosaic and the mask made before them, so the steps must keep their order.
 * Mosaic and mask get the same extent and must have equal cell counts, because cells are paired by
 * index alone. The first failing step ends the run with `ok` still false and its name in `error`.
 */
#include "dialogs/settings/testing/gdal_volume_oracle.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orb::testing {

namespace {

// `command -v` looks a tool up without running it. The name goes in unquoted, so it must be a
// plain word.
bool oracleHasTool(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Single quotes stop the shell from expanding anything. A quote inside the text closes the string,
// adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string oracleQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

bool oracleRun(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The z column of an XYZ file in its row order.
bool readXyz(const std::string& path, std::vector<double>& z) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    z.clear();
    double x, y, value;
    // Reading stops at the end or at the first text that is no number, and both return true. The
    // caller's count check catches a short file.
    while (in >> x >> y >> value) {
        z.push_back(value);
    }
    return true;
}

}  // namespace

std::string gdalVolumeToolsMissing() {
    for (const char* tool : {"gdalbuildvrt", "gdal_rasterize", "gdal_translate"}) {
        if (!oracleHasTool(tool)) {
            return std::string(tool) + " (Debian gdal-bin) is not installed";
        }
    }
    return "";
}

GdalVolumes gdalVolumes(const std::vector<std::string>& tiles, float nodata,
                        vector2<double> topLeft, vector2<double> bottomRight, long width,
                        long height, const std::vector<vector2<double>>& polygon, double level,
                        double cellArea, const std::string& work) {
    GdalVolumes out;
    std::ostringstream nd;
    // Nine significant digits bring any float back exactly, so the tools get the same no-data
    // value. The coordinates below are doubles and need 17.
    nd.precision(9);
    nd << nodata;
    // -te wants the minima first, while a top corner usually has the larger y: (0,512) and (512,0)
    // become 0 0 512 512.
    const double minX = std::min(topLeft.x, bottomRight.x),
                 maxX = std::max(topLeft.x, bottomRight.x);
    const double minY = std::min(topLeft.y, bottomRight.y),
                 maxY = std::max(topLeft.y, bottomRight.y);
    std::ostringstream extent;
    extent.precision(17);
    extent << " -te " << minX << ' ' << minY << ' ' << maxX << ' ' << maxY;
    const std::string vrt = work + "/dem.vrt";
    std::string command = "gdalbuildvrt -srcnodata " + nd.str() + " -vrtnodata " + nd.str() +
                          extent.str() + " " + oracleQuote(vrt);
    for (const std::string& t : tiles) {
        command += " " + oracleQuote(t);
    }
    if (!oracleRun(command)) {
        out.error = "gdalbuildvrt failed";
        return out;
    }
    const std::string geojson = work + "/polygon.geojson";
    {
        // The inner block closes the stream, so the text is on disk before gdal_rasterize opens
        // it.
        std::ofstream f(geojson);
        f.precision(17);
        f << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
          << R"("geometry":{"type":"Polygon","coordinates":[[)";
        // A GeoJSON ring ends on its first point, so the loop runs one past the end and wraps: a
        // triangle writes 0, 1, 2, 0. The polygon must not be empty, since the modulo divides by
        // its size.
        for (std::size_t k = 0; k <= polygon.size(); ++k) {
            const vector2<double>& p = polygon[k % polygon.size()];
            f << (k ? "," : "") << '[' << p.x << ',' << p.y << ']';
        }
        f << "]]}}]}";
    }
    const std::string mask = work + "/mask.tif";
    std::ostringstream size;
    size << " -ts " << width << ' ' << height;
    if (!oracleRun("gdal_rasterize -burn 1 -init 0 -ot Byte" + extent.str() + size.str() + " " +
                   oracleQuote(geojson) + " " + oracleQuote(mask))) {
        out.error = "gdal_rasterize failed";
        return out;
    }
    const std::string demXyz = work + "/dem.xyz", maskXyz = work + "/mask.xyz";
    if (!oracleRun("gdal_translate -of XYZ -co SIGNIFICANT_DIGITS=12 " + oracleQuote(vrt) + " " +
                   oracleQuote(demXyz)) ||
        !oracleRun("gdal_translate -of XYZ " + oracleQuote(mask) + " " + oracleQuote(maskXyz))) {
        out.error = "gdal_translate failed";
        return out;
    }
    std::vector<double> heights, inside;
    // gdalbuildvrt was given no cell count, so this is where a mosaic on another grid than width
    // by height is noticed.
    if (!readXyz(demXyz, heights) || !readXyz(maskXyz, inside) ||
        heights.size() != std::size_t(width * height) || inside.size() != heights.size()) {
        out.error = "unexpected XYZ output";
        return out;
    }
    for (std::size_t i = 0; i < heights.size(); ++i) {
        // Heights are read as doubles, so they go back to float to match the float no-data value
        // exactly.
        if (inside[i] == 0 || float(heights[i]) == nodata) {
            continue;
        }
        // Both totals are kept positive. With level 10 and cell area 4, a height of 12 adds 8 to
        // `above` and a height of 7 adds 12 to `below`. A cell exactly at the level adds nothing
        // but is counted.
        const double d = (heights[i] - level) * cellArea;
        (d > 0 ? out.above : out.below) += d > 0 ? d : -d;
        ++out.cells;
    }
    out.ok = true;
    return out;
}

}  // namespace orb::testing
