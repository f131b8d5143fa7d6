#pragma once

// The orthomosaic as the source of contour lines (ContourRaster of dem/contour_raster.h): level
// 0's size, extent, resolution and system, the frame that holds the mosaic, and windows of level
// 0 read from its tiles with their coverage, so that ContourBuilder::setOrthomosaic contours
// the mosaic through its chunk's raster transform.
//
// Owns: a shared reference to the mosaic, which must not change while the builder reads it.
// Threads: every member may run on several threads at once (the mosaic's window reads open
// their own files).
// Fails: readRegion as Orthomosaic::readRegion.

#include <memory>

#include "dem/contour_raster.h"
#include "ortho/orthomosaic.h"

namespace orb {

class OrthomosaicContourRaster : public ContourRaster {
  public:
    explicit OrthomosaicContourRaster(std::shared_ptr<const Orthomosaic> mosaic)
        : mosaic_(std::move(mosaic)) {}

    std::uint64_t width() const override { return mosaic_->width(0); }
    std::uint64_t height() const override { return mosaic_->height(0); }
    vector2<double> topLeft() const override { return mosaic_->topLeft(0); }
    vector2<double> bottomRight() const override { return mosaic_->bottomRight(0); }
    double resolution() const override { return mosaic_->resolution(0); }
    CoordinateSystem crs() const override { return mosaic_->crs; }
    std::shared_ptr<Frame> frame() const override { return mosaic_->lockFrame(); }
    void readRegion(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image& image, typed_image<unsigned char>& mask) const override {
        mosaic_->readRegion(0, x, y, w, h, image, mask);
    }

  private:
    std::shared_ptr<const Orthomosaic> mosaic_;
};

}  // namespace orb
