#pragma once

// What contour building reads of a colour raster that it contours through its chunk's raster
// transform: an orthomosaic, whose component lives above this library and implements this
// interface (ortho/orthomosaic_contour_raster.h). Only level 0, full resolution, is read.
//
// Conventions: pixel (0, 0) is the top-left one; topLeft and bottomRight are the outer corners
// of the raster in the units of crs; resolution is in metres per pixel.
// Threads: implementations must allow these calls from the builder's thread while other threads
// read the same component.

#include <cstdint>
#include <memory>

#include "crs/coordinate_system.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

class Frame;
class Image;

class ContourRaster {
  public:
    virtual ~ContourRaster() = default;

    virtual std::uint64_t width() const = 0;
    virtual std::uint64_t height() const = 0;
    virtual vector2<double> topLeft() const = 0;
    virtual vector2<double> bottomRight() const = 0;
    virtual double resolution() const = 0;
    virtual CoordinateSystem crs() const = 0;
    // The frame that holds the raster (its chunk has the raster transform); null when gone.
    virtual std::shared_ptr<Frame> frame() const = 0;
    // Reads the w x h window at (x, y) into `image` (the raster's own type and channels) and its
    // coverage into `mask` (one 8-bit channel, 0 where the raster has no data).
    // Fails: std::runtime_error when the raster's files cannot be read.
    virtual void readRegion(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                            Image& image, typed_image<unsigned char>& mask) const = 0;
};

}  // namespace orb
