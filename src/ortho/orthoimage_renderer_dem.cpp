/*
 * Binds the renderer to a frame's DEM and holds the coordinate arithmetic for working on it. The
 * grid conversions rest on two shared facts, the surface corners and the cell counts, so a DEM
 * must be bound before they are called: the counts start at zero and gridToSurface divides by
 * them. patchOf chains these conversions with floorToCell to turn a surface box into a cell range.
 * The chunk functions are static and build the path from chunk coordinates to a target system from
 * their arguments alone.
 */
#include "ortho/orthoimage_renderer_dem.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "crs/coordinate_transform.h"
#include "crs/projections.h"
#include "dem/elevation.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "foundation/exceptions.h"
#include "image/core/image_reader.h"
#include "ortho/internal/photo_header.h"

namespace orb {

OrthoimageRendererDem::OrthoimageRendererDem() : extent_(emptyExtent()) {}

OrthoimageRendererDem::Extent OrthoimageRendererDem::emptyExtent() {
    const double big = std::numeric_limits<double>::max();
    // Inverted bounds let a running min/max start here: the first finite point replaces all four
    // values.
    return {big, big, -big, -big};
}

std::uint64_t floorToCell(double g, std::uint64_t limit) {
    const double f = std::floor(g);
    if (!(f > 0)) {
        return 0;  // negative, zero or not a number
    }
    // Compared as doubles before the cast, because converting a double beyond the integer's range
    // is undefined; infinity also ends here as limit.
    if (f >= static_cast<double>(limit)) {
        return limit;
    }
    return static_cast<std::uint64_t>(f);
}

void OrthoimageRendererDem::analyzeDem(const std::shared_ptr<Frame>& frame,
                                       const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    if (!frame->chunk()) {
        throw null_chunk();
    }
    const std::shared_ptr<Elevation> dem = frame->elevation();
    if (!dem) {
        throw null_elevation();
    }
    // From here on state changes: if the analysis below throws, the new output system and raster
    // binding remain.
    outputCrs_ = dem->crs();
    elevationRaster_.setElevation(dem);
    estimateTileBounds(frame, dem, progress);
}

vector2<double> OrthoimageRendererDem::surfaceToGrid(const vector2<double>& p) const {
    // The signed spans cancel, so a y axis that decreases downwards needs no special case: with
    // top 100, bottom 0 and 50 rows, y = 80 gives -20 * 50 / -100 = row 10. The corners must
    // differ on both axes.
    return {(p.x - topLeft_.x) * static_cast<double>(gridWidth_) / (bottomRight_.x - topLeft_.x),
            (p.y - topLeft_.y) * static_cast<double>(gridHeight_) / (bottomRight_.y - topLeft_.y)};
}

vector2<double> OrthoimageRendererDem::gridToSurface(const vector2<double>& g) const {
    return {topLeft_.x + (bottomRight_.x - topLeft_.x) * g.x / static_cast<double>(gridWidth_),
            topLeft_.y + (bottomRight_.y - topLeft_.y) * g.y / static_cast<double>(gridHeight_)};
}

OrthoimageRendererDem::Extent OrthoimageRendererDem::surfaceBoxToGrid(const Extent& box) const {
    const vector2<double> a = surfaceToGrid({box[0], box[1]});
    const vector2<double> b = surfaceToGrid({box[2], box[3]});
    // Sorted again because a north-up grid turns the box's smallest y into its largest row.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

bool OrthoimageRendererDem::patchOf(const Extent& surfaceBox, std::uint64_t (&cells)[4]) const {
    const Extent g = surfaceBoxToGrid(surfaceBox);
    // The cell holding each corner, as [first, end): floor first, then clamp, so that a box
    // beside the grid (negative or past its end) gives an empty range. A pixel centre in the
    // first half of its cell interpolates with the cell before, so the range starts half a cell
    // early: without it a window's first row and column go unrendered.
    cells[0] = floorToCell(g[0] - 0.5, gridWidth_);
    cells[1] = floorToCell(g[1] - 0.5, gridHeight_);
    // Adding 1 before flooring makes the end exclusive yet keeps the cell holding the far corner:
    // columns 10.2 to 12.3 give [9, 13), cells 9 to 12.
    cells[2] = floorToCell(g[2] + 1, gridWidth_);
    cells[3] = floorToCell(g[3] + 1, gridHeight_);
    return cells[0] < cells[2] && cells[1] < cells[3];
}

Matrix4x4 OrthoimageRendererDem::chunkToGeocentric(const Chunk& chunk,
                                                   const CoordinateSystem& target) {
    const ChunkTransform transform = chunk.frameBase()->transform();
    // Only a georeferenced chunk maps into its own system's geocentric coordinates.
    const CoordinateSystem chunkCrs =
        transform.isComplete() ? chunk.frameBase()->crs() : CoordinateSystem("LOCAL");
    // Both systems must be horizontal or compound before their datums are used; any other pairing
    // keeps the chunk transform unshifted.
    const bool geodetic = (chunkCrs.isHorizontal() || chunkCrs.isCompound()) &&
                          (target.isHorizontal() || target.isCompound());
    const Matrix4x4 shift =
        geodetic ? datumTransform(chunkCrs.datum(), target.datum()) : Matrix4x4::identity();
    // The chunk transform acts first, then the datum shift, so the factors can't be swapped.
    return shift * transform.matrix();
}

CoordinateTransform OrthoimageRendererDem::chunkTransformTo(const Chunk& chunk,
                                                            const CoordinateSystem& target,
                                                            double longitudeCentre) {
    const Matrix4x4 m = chunkToGeocentric(chunk, target);
    CoordinateTransform t;
    if (target.isValid()) {
        t.set(m, target, Matrix4x4::identity());
    } else {
        t.setMatrix(m);
    }
    t.setLongitudeCentre(longitudeCentre);
    return t;
}

ChannelLayout OrthoimageRendererDem::photoChannelLayout(const std::shared_ptr<Photo>& photo) {
    return internal::photoChannelLayoutOf(photo);
}

void OrthoimageRendererDem::setCameraCorrection(int key, const ImageColorCorrection& correction) {
    // The cast wraps negative keys, -1 becoming 4294967295, so a lookup must cast the same way. A
    // second call for a key replaces its correction.
    cameraCorrections_[static_cast<std::uint32_t>(key)] = correction;
}

}  // namespace orb
