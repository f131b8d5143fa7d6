/*
 * Edits height grids in place, with a cell equal to `nodata` standing for a hole. Cropping and the
 * camera mask turn cells into holes, while hole filling does the reverse from a grid of twice the
 * cell size, so a value that a mask removed can come back if filling runs after it. The parallel
 * loops hand out whole rows: a worker writes only to its own row and otherwise just reads shared
 * inputs. The camera mask works on a reoriented copy and uses the two flips both to prepare it and
 * to turn it back.
 */
#include "dem/grid_masks.h"

#include <algorithm>
#include <cmath>

#include "foundation/exceptions.h"
#include "foundation/parallel_for.h"
#include "mesh/generation/elevation_source.h"

namespace orb {

void cropToRegion(typed_image<float>& grid, const CoordinateTransform& transform,
                  const vector2<double>& c0, const vector2<double>& c1, const Region& region,
                  float nodata) {
    if (grid.empty()) {
        throw null_image();
    }
    // Only a box that is zero on all three axes switches cropping off; with one zero axis it is a
    // plane, and cells off that plane are emptied.
    if (region.size.x == 0 && region.size.y == 0 && region.size.z == 0) {
        return;
    }
    // The steps keep their sign: from c0.y = 4 to c1.y = 0 over 4 rows, stepY is -1 and the centre
    // of row 0 lies at 3.5.
    const double stepX = (c1.x - c0.x) / static_cast<double>(grid.width);
    const double stepY = (c1.y - c0.y) / static_cast<double>(grid.height);
    internal::parallelForEach(grid.height, [&](size_t r) {
        float* row = grid.row(r);
        for (size_t c = 0; c < grid.width; ++c) {
            if (row[c] == nodata) {
                continue;
            }
            const vector3<double> p = transform.inverseTransformPoint(
                {c0.x + (static_cast<double>(c) + 0.5) * stepX,
                 c0.y + (static_cast<double>(r) + 0.5) * stepY, static_cast<double>(row[c])});
            const vector3<double> d{p.x - region.center.x, p.y - region.center.y,
                                    p.z - region.center.z};
            for (int axis = 0; axis < 3; ++axis) {
                // The offset is projected on column `axis` of the rotation, which gives its
                // coordinate along that side of the box. The comparison is strict so that points
                // on a face stay.
                const double l = region.rot(0, axis) * d.x + region.rot(1, axis) * d.y +
                                 region.rot(2, axis) * d.z;
                if (std::abs(l) > region.size[axis] / 2) {
                    row[c] = nodata;
                    break;
                }
            }
        }
    });
}

void flipRows(typed_image<float>& grid) {
    // `bottom` is one past the next row to swap. With 3 rows, 0 and 2 change places and the middle
    // one stays; with 0 rows the test fails before the unsigned `bottom` could wrap.
    for (size_t top = 0, bottom = grid.height; top + 1 < bottom; ++top) {
        --bottom;
        std::swap_ranges(grid.row(top), grid.row(top) + grid.width, grid.row(bottom));
    }
}

void flipColumns(typed_image<float>& grid) {
    for (size_t r = 0; r < grid.height; ++r) {
        std::reverse(grid.row(r), grid.row(r) + grid.width);
    }
}

void maskByCameraCoverage(typed_image<float>& grid, const Chunk& chunk,
                          const CoordinateTransform& transform, const vector2<double>& c0,
                          const vector2<double>& c1, int minCameras, float nodata) {
    if (grid.empty()) {
        throw null_image();
    }
    // The coverage filter takes a packed grid with row 0 at the minimum y and column 0 at the
    // minimum x: a copy in that orientation.
    typed_image<float> packed(grid.width, grid.height, 1);
    for (size_t r = 0; r < grid.height; ++r) {
        std::copy(grid.row(r), grid.row(r) + grid.width, packed.row(r));
    }
    const bool flipY = c0.y > c1.y;
    const bool flipX = c0.x > c1.x;
    if (flipY) {
        flipRows(packed);
    }
    if (flipX) {
        flipColumns(packed);
    }
    filterByCameraCoverage(packed.data, packed.width, packed.height, chunk, transform,
                           {std::min(c0.x, c1.x), std::min(c0.y, c1.y)},
                           {std::max(c0.x, c1.x), std::max(c0.y, c1.y)}, minCameras, nodata);
    // Each flip is its own inverse and the two act on different axes, so they need not be undone
    // in reverse order.
    if (flipY) {
        flipRows(packed);
    }
    if (flipX) {
        flipColumns(packed);
    }
    for (size_t r = 0; r < grid.height; ++r) {
        std::copy(packed.row(r), packed.row(r) + grid.width, grid.row(r));
    }
}

void fillHolesFromCoarser(typed_image<float>& grid, const typed_image<float>& coarse,
                          float nodata) {
    if (grid.empty() || coarse.empty() || coarse.width == 0 || coarse.height == 0) {
        return;
    }
    // Where a fine cell falls on the coarse grid: index and weight along one axis.
    const auto place = [](size_t cell, std::int64_t origin, std::int64_t coarseOrigin,
                          size_t coarseSize, size_t& i0, size_t& i1, double& t) {
        // Both centres are measured in coarse cells of the full raster: fine column 11 lies at
        // 11.5 / 2 = 5.75, and in a window starting at coarse column 5 that is 5.75 - 5.5 = 0.25.
        const double f = (static_cast<double>(cell) + static_cast<double>(origin) + 0.5) * 0.5 -
                         (static_cast<double>(coarseOrigin) + 0.5);
        size_t i = 0;
        t = 0;
        if (f >= 0) {
            const double fl = std::floor(f);
            // Limiting before the cast keeps the index within range. Past the end both indices
            // land on the last cell: fine cell 3 over 2 coarse cells gives f = 1.25, so i0 = i1 =
            // 1 and the weight has no effect.
            i = static_cast<size_t>(std::min(fl, static_cast<double>(coarseSize)));
            t = f - fl;
        }
        i0 = std::min(i, coarseSize - 1);
        i1 = std::min(i + 1, coarseSize - 1);
    };
    internal::parallelForEach(grid.height, [&](size_t r) {
        float* row = grid.row(r);
        size_t iy0, iy1;
        double ty;
        place(r, grid.yOrigin, coarse.yOrigin, coarse.height, iy0, iy1, ty);
        for (size_t c = 0; c < grid.width; ++c) {
            if (row[c] != nodata) {
                continue;
            }
            size_t ix0, ix1;
            double tx;
            place(c, grid.xOrigin, coarse.xOrigin, coarse.width, ix0, ix1, tx);
            const float v00 = coarse.at(ix0, iy0, 0);
            const float v01 = coarse.at(ix1, iy0, 0);
            const float v10 = coarse.at(ix0, iy1, 0);
            const float v11 = coarse.at(ix1, iy1, 0);
            // Weights are not looked at here, so a neighbour of weight 0 also blocks the fill.
            // Blending `nodata` in would give a false height that no longer compares equal to it.
            if (v00 == nodata || v01 == nodata || v10 == nodata || v11 == nodata) {
                continue;
            }
            row[c] = static_cast<float>(v00 * (1 - tx) * (1 - ty) + v01 * tx * (1 - ty) +
                                        v10 * (1 - tx) * ty + v11 * tx * ty);
        }
    });
}

}  // namespace orb
