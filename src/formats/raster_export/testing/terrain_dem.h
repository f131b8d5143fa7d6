#pragma once

// Test support: a small DEM with real tile files (UTM 33N, 0.5 m cells, tiles of 256, four
// levels) whose heights are a known smooth function of the ground position, with one rectangle
// of cells left without data, and an in-memory colour raster for the colour block path.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "dem/elevation.h"
#include "dem/elevation_tiles.h"
#include "formats/raster_export/raster_source.h"
#include "foundation/typed_image.h"

namespace orb::raster_export_test {

inline CoordinateSystem utm33() {
    CoordinateSystem crs;
    if (!crs.init("EPSG::32633")) {
        throw std::runtime_error("EPSG::32633 unknown");
    }
    return crs;
}

// Height at a ground position: smooth, so bilinear sampling stays close to it.
inline float terrainHeight(double gx, double gy) {
    return static_cast<float>(100 + 10 * std::sin(gx / 50) + 0.05 * gy);
}

constexpr float kTerrainNoData = Elevation::kDefaultNoData;

// 600 x 500 cells from (1000, 5000) to (1300, 4750); cells of columns 300..329, rows 100..119
// hold no data.
struct TerrainDem {
    static constexpr double kLeft = 1000, kTop = 5000, kRight = 1300, kBottom = 4750;
    static bool inHole(std::uint64_t c, std::uint64_t r) {
        return c >= 300 && c < 330 && r >= 100 && r < 120;
    }

    // The same cells (600 x 500, the same hole) over another extent, such as one whose cells
    // are no round number of metres, or (given `crs`) one in another system, such as degrees of
    // WGS 84 across 180 E.
    TerrainDem(const std::string& folder, vector2<double> topLeft, vector2<double> bottomRight,
               const CoordinateSystem& crs = utm33())
        : dem(std::make_shared<Elevation>()) {
        build(folder, topLeft, bottomRight, crs);
    }
    explicit TerrainDem(const std::string& folder) : dem(std::make_shared<Elevation>()) {
        build(folder, {kLeft, kTop}, {kRight, kBottom}, utm33());
    }
    std::shared_ptr<Elevation> dem;
    std::vector<std::string> tilePaths;

  private:
    void build(const std::string& folder, vector2<double> topLeft, vector2<double> bottomRight,
               const CoordinateSystem& crs) {
        const double sx = (bottomRight.x - topLeft.x) / 600, sy = (topLeft.y - bottomRight.y) / 500;
        dem->setCoordinateSystem(crs);
        dem->setSize(600, 500);
        dem->setTileSize(256, 256);
        dem->setLevelCount(4);
        dem->setNodataValue(kTerrainNoData);
        dem->setExtent(topLeft, bottomRight);
        for (std::uint64_t x = 0; x < 3; ++x) {
            for (std::uint64_t y = 0; y < 2; ++y) {
                std::uint64_t x0, y0, x1, y1;
                if (!dem->tileFootprint({x, y, ""}, x0, y0, x1, y1)) {
                    throw std::runtime_error("bad tile");
                }
                typed_image<float> part(x1 - x0, y1 - y0, 1);
                for (std::uint64_t r = y0; r < y1; ++r) {
                    for (std::uint64_t c = x0; c < x1; ++c) {
                        part.at(c - x0, r - y0, 0) =
                            inHole(c, r) ? kTerrainNoData
                                         : terrainHeight(topLeft.x + sx * (c + 0.5),
                                                         topLeft.y - sy * (r + 0.5));
                    }
                }
                const std::string path =
                    folder + "/tile-" + std::to_string(x) + "-" + std::to_string(y) + ".tif";
                tilePaths.push_back(path);
                writeTilePyramid(path, *dem, x, y, part, true);
                dem->addTile({x, y, path});
            }
        }
    }
};

// A colour raster held in memory: one level, every pixel stored (mask 255) except where the
// image's first channel is 0.
class MemoryColourLevels : public RasterLevels {
  public:
    MemoryColourLevels(typed_image<unsigned char> pixels, CoordinateSystem crs,
                       vector2<double> topLeft, vector2<double> bottomRight)
        : pixels_(std::move(pixels)), crs_(std::move(crs)), tl_(topLeft), br_(bottomRight) {}
    const CoordinateSystem& crs() const override { return crs_; }
    int levelCount() const override { return 1; }
    std::uint64_t width(int) const override { return pixels_.width; }
    std::uint64_t height(int) const override { return pixels_.height; }
    vector2<double> topLeft(int) const override { return tl_; }
    vector2<double> bottomRight(int) const override { return br_; }
    bool findTile(int, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) const override {
        return true;
    }
    bool isElevation() const override { return false; }
    ImageDataType dataType() const override { return ImageDataType::U8; }
    ChannelLayout channelLayout() const override {
        return ChannelLayout(pixels_.channels == 3 ? ChannelLayout::kRGB : ChannelLayout::kGray);
    }
    float noDataValue() const override { return 0; }
    std::shared_ptr<Frame> frame() const override { return nullptr; }
    void readRegion(int, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image& image, typed_image<unsigned char>& mask) const override {
        typed_image<unsigned char> out(w, h, pixels_.channels);
        mask = typed_image<unsigned char>(w, h, 1);
        for (std::uint64_t r = 0; r < h; ++r) {
            for (std::uint64_t c = 0; c < w; ++c) {
                for (int k = 0; k < pixels_.channels; ++k) {
                    out.at(c, r, k) = pixels_.at(x + c, y + r, k);
                }
                mask.at(c, r, 0) = pixels_.at(x + c, y + r, 0) == 0 ? 0 : 255;
            }
        }
        out.setChannelLayout(channelLayout());
        image = Image(out);
    }

  private:
    typed_image<unsigned char> pixels_;
    CoordinateSystem crs_;
    vector2<double> tl_, br_;
};

}  // namespace orb::raster_export_test
