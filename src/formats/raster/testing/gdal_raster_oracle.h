#pragma once

// Test support: what GDAL's command-line tools (Debian gdal-bin) read from a raster file, as
// plain values. gdalinfo's JSON is flattened by a short Python script (json module only), so
// the tests compare numbers, not text. Tests skip with `gdalToolsMissing()` as their message
// when a tool is missing.

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "crs/testing/geotiff_fixture.h"
#include "foundation/testing/python.h"

namespace orb::raster_test {

// What gdalinfo says of a raster and its first band; `ok` false when it could not read it.
struct GdalInfo {
    bool ok = false;
    long width = 0;
    long height = 0;
    int bands = 0;
    std::vector<double> geoTransform;  // origin x, step x, 0, origin y, 0, step y
    int epsg = 0;                      // 0 when the system names no EPSG code
    std::string type;                  // "Float32", "Byte", ...
    bool hasNoData = false;
    double noData = 0;
    double minimum = 0;  // computed over the valid pixels (gdalinfo -mm)
    double maximum = 0;
    int overviews = 0;
    std::string compression;  // IMAGE_STRUCTURE COMPRESSION, "" when none
};

// Empty when gdalinfo, gdallocationinfo and a Python with json are available; otherwise the
// reason to skip.
inline std::string gdalToolsMissing() {
    if (!geotiff_fixture::haveTool("gdalinfo") || !geotiff_fixture::haveTool("gdallocationinfo")) {
        return "gdalinfo / gdallocationinfo (Debian gdal-bin) are not installed";
    }
    if (testing::pythonWith("json, re, sys").empty()) {
        return "no python3 to read gdalinfo's JSON";
    }
    return "";
}

// `environment` is put before the command: GDAL configuration options such as
// "GTIFF_HONOUR_NEGATIVE_SCALEY=YES" (GDAL reads them from the environment).
inline GdalInfo gdalInfo(const std::string& path, const std::string& environment = "") {
    static const char* script = R"PY(
import json, re, sys
d = json.load(sys.stdin)
b = d['bands'][0]
print('size', *d['size'])
print('bands', len(d['bands']))
print('gt', *d.get('geoTransform', []))
ids = re.findall(r'ID\["EPSG",(\d+)\]\]\s*$', d.get('coordinateSystem', {}).get('wkt', ''))
print('epsg', ids[-1] if ids else 0)
print('type', b['type'])
if 'noDataValue' in b: print('nodata', b['noDataValue'])
print('min', b.get('computedMin', 0))
print('max', b.get('computedMax', 0))
print('overviews', len(b.get('overviews', [])))
print('compression', d.get('metadata', {}).get('IMAGE_STRUCTURE', {}).get('COMPRESSION', ''))
)PY";
    GdalInfo info;
    const std::string python = testing::pythonWith("json, re, sys");
    const std::string text =
        geotiff_fixture::run(environment + " gdalinfo -json -mm " + geotiff_fixture::quote(path) +
                             " 2>/dev/null | " + python + " -c " + geotiff_fixture::quote(script));
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "size") {
            in >> info.width >> info.height;
            info.ok = true;
        } else if (key == "bands") {
            in >> info.bands;
        } else if (key == "gt") {
            double v;
            while (in >> v) {
                info.geoTransform.push_back(v);
            }
        } else if (key == "epsg") {
            in >> info.epsg;
        } else if (key == "type") {
            in >> info.type;
        } else if (key == "nodata") {
            info.hasNoData = static_cast<bool>(in >> info.noData);
        } else if (key == "min") {
            in >> info.minimum;
        } else if (key == "max") {
            in >> info.maximum;
        } else if (key == "overviews") {
            in >> info.overviews;
        } else if (key == "compression") {
            in >> info.compression;
        }
    }
    return info;
}

// What gdalinfo writes to standard error for the file (its warnings, such as a system that
// differs from the registry's definition of its EPSG code); empty when it has nothing to say.
inline std::string gdalWarnings(const std::string& path) {
    return geotiff_fixture::run("(gdalinfo " + geotiff_fixture::quote(path) +
                                " 2>&1 >/dev/null; true)");
}

// listgeo's (Debian geotiff-bin) listing of the GeoKeys; empty when the tool is missing.
inline std::string listGeoKeys(const std::string& path) {
    if (!geotiff_fixture::haveTool("listgeo")) {
        return "";
    }
    return geotiff_fixture::run("listgeo -no_norm " + geotiff_fixture::quote(path));
}

// The values gdallocationinfo reads at pixel (column, row) of the first band, for many pixels
// in one run; an empty vector when it fails.
inline std::vector<double> gdalValuesAt(const std::string& path,
                                        const std::vector<std::pair<long, long>>& pixels) {
    std::string input;
    for (const auto& [x, y] : pixels) {
        input += std::to_string(x) + " " + std::to_string(y) + "\n";
    }
    const std::string text =
        geotiff_fixture::run("printf " + geotiff_fixture::quote(input) +
                             " | gdallocationinfo -valonly -b 1 " + geotiff_fixture::quote(path));
    std::vector<double> values;
    std::istringstream in(text);
    double v;
    while (in >> v) {
        values.push_back(v);
    }
    if (values.size() != pixels.size()) {
        values.clear();
    }
    return values;
}

// Every value of band `band` (1-based) as GDAL reads it, row by row (gdal_translate to raw
// doubles in a file beside `scratch`, which is removed); empty when it fails.
inline std::vector<double> gdalAllValues(const std::string& path, const std::string& scratch,
                                         int band = 1) {
    const std::string raw = scratch + ".f64";
    geotiff_fixture::run("gdal_translate -q -of ENVI -ot Float64 -b " + std::to_string(band) + " " +
                         geotiff_fixture::quote(path) + " " + geotiff_fixture::quote(raw));
    std::vector<double> values;
    if (FILE* f = std::fopen(raw.c_str(), "rb")) {
        double v;
        while (std::fread(&v, sizeof v, 1, f) == 1) {
            values.push_back(v);
        }
        std::fclose(f);
    }
    for (const char* suffix : {"", ".hdr", ".aux.xml"}) {
        std::remove((raw + suffix).c_str());
    }
    std::remove((scratch + ".hdr").c_str());
    return values;
}

}  // namespace orb::raster_test
