#pragma once

// The orthomosaic as the level source of a raster export (RasterLevels of
// formats/raster_export/raster_source.h): its extent, level geometry, tiles, data type and
// channels, and windows of its levels read from its tiles with their coverage, so that
// RasterSource::setLevels and the raster file exporter write an orthomosaic as GeoTIFF, JPEG,
// PNG or tiles.
//
// Owns: a shared reference to the mosaic, which must not change while an export reads it.
// Threads: every member may run on several threads at once (the mosaic's window reads open
// their own files).
// Fails: readRegion as Orthomosaic::readRegion.

#include <memory>

#include "formats/raster_export/raster_source.h"
#include "ortho/orthomosaic.h"

namespace orb {

class OrthomosaicRasterLevels : public RasterLevels {
  public:
    explicit OrthomosaicRasterLevels(std::shared_ptr<const Orthomosaic> mosaic)
        : mosaic_(std::move(mosaic)) {}

    const CoordinateSystem& crs() const override { return mosaic_->crs; }
    int levelCount() const override { return mosaic_->levelCount; }
    std::uint64_t width(int level) const override { return mosaic_->width(level); }
    std::uint64_t height(int level) const override { return mosaic_->height(level); }
    vector2<double> topLeft(int level) const override { return mosaic_->topLeft(level); }
    vector2<double> bottomRight(int level) const override { return mosaic_->bottomRight(level); }
    bool findTile(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                  std::uint64_t h) const override {
        return mosaic_->hasTiles(level, x, y, w, h);
    }
    bool isElevation() const override { return false; }
    ImageDataType dataType() const override {
        return static_cast<ImageDataType>(mosaic_->dataType);
    }
    ChannelLayout channelLayout() const override { return mosaic_->channelLayout; }
    // Colour has no no-data value: coverage comes from the tiles' masks.
    float noDataValue() const override { return 0; }
    std::shared_ptr<Frame> frame() const override { return mosaic_->lockFrame(); }
    void readRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image& image, typed_image<unsigned char>& mask) const override {
        mosaic_->readRegion(level, x, y, w, h, image, mask);
    }

  private:
    std::shared_ptr<const Orthomosaic> mosaic_;
};

}  // namespace orb
