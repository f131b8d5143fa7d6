#pragma once

// Test support for the tile exporters: a 512 x 512 colour raster in Web Mercator ("EPSG::3857",
// 10 m pixels from (1000, 6120) to (6120, 1000)) whose red and green channels grow linearly with
// the column and the row, so bilinear sampling reproduces them within rounding; and GDAL's
// command-line reading of single pixels and of archive entries (/vsizip/).

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crs/testing/geotiff_fixture.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"

namespace orb::raster_export_test {

struct MercatorColour {
    static constexpr double kLeft = 1000, kTop = 6120, kRight = 6120, kBottom = 1000;
    static constexpr double kPixel = 10;
    static constexpr int kSize = 512;

    static double redAt(double column) { return 20 + 200 * column / (kSize - 1); }
    static double greenAt(double row) { return 20 + 200 * row / (kSize - 1); }
    // Expected red and green at a ground position (continuous pixel centre coordinates).
    static double expectedRed(double x) { return redAt((x - kLeft) / kPixel - 0.5); }
    static double expectedGreen(double y) { return greenAt((kTop - y) / kPixel - 0.5); }

    static CoordinateSystem mercator() {
        CoordinateSystem crs;
        if (!crs.init("EPSG::3857")) {
            throw std::runtime_error("EPSG::3857 unknown");
        }
        return crs;
    }

    MercatorColour() {
        typed_image<unsigned char> pixels(kSize, kSize, 3);
        for (int r = 0; r < kSize; ++r) {
            for (int c = 0; c < kSize; ++c) {
                pixels.at(c, r, 0) = static_cast<unsigned char>(std::lround(redAt(c)));
                pixels.at(c, r, 1) = static_cast<unsigned char>(std::lround(greenAt(r)));
                pixels.at(c, r, 2) = 128;
            }
        }
        source.setLevels(std::make_shared<MemoryColourLevels>(
            pixels, mercator(), vector2<double>{kLeft, kTop}, vector2<double>{kRight, kBottom}));
    }
    RasterSource source;
};

// Throws `aborted` at the first progress value at or above `limit` (percent of the whole).
class AbortingProgress : public ProgressCallback {
  public:
    explicit AbortingProgress(double limit) : limit_(limit) {}
    void setProgress(double percent) const override {
        if (percent >= limit_) {
            throw aborted();
        }
    }

  private:
    double limit_;
};

// Values of band `band` at pixels (column, row) as gdallocationinfo reads them; empty on failure.
inline std::vector<double> gdalBandValues(const std::string& path, int band,
                                          const std::vector<std::pair<long, long>>& pixels) {
    std::string input;
    for (const auto& [x, y] : pixels) {
        input += std::to_string(x) + " " + std::to_string(y) + "\n";
    }
    const std::string text = geotiff_fixture::run(
        "printf " + geotiff_fixture::quote(input) + " | gdallocationinfo -valonly -b " +
        std::to_string(band) + " " + geotiff_fixture::quote(path) + " 2>/dev/null");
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

// The names of the entries of a zip archive, as unzip lists them (one per line, sorted by the
// caller); empty when unzip is missing or fails.
inline std::vector<std::string> zipEntryNames(const std::string& path) {
    std::istringstream in(
        geotiff_fixture::run("unzip -Z1 " + geotiff_fixture::quote(path) + " 2>/dev/null"));
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    return names;
}

// One entry of a zip archive as text.
inline std::string zipEntry(const std::string& path, const std::string& entry) {
    return geotiff_fixture::run("unzip -p " + geotiff_fixture::quote(path) + " " +
                                geotiff_fixture::quote(entry) + " 2>/dev/null");
}

}  // namespace orb::raster_export_test
