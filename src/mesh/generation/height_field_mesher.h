#pragma once

// The height-field mesher's hole interpolation: after rasterisation the empty cells of a height
// grid are filled by Sibson natural-neighbour interpolation of the heights at the border of the
// data (cells holding a height beside an empty cell), on a Delaunay triangulation of those border
// cells and four frame corners. Large grids are filled level by level: cells near the data at
// full resolution, cells farther away on successively halved grids that are brought back by
// bilinear upsampling.
//
// Conventions: a height grid is W x H floats, rows one after another, kEmptyHeight
// (float_grid_filters.h) in empty cells, over the region rectangle `bounds` (x to the right with
// the column, y with the row). Cell (i, j) of a level of w x h cells sits at its lower corner,
// x = (i / w (xmax - xmin) + xmin) s, y = (j / h (ymax - ymin) + ymin) s, with
// s = (W / (xmax - xmin) + H / (ymax - ymin)) / 2 cells per unit, so that the triangulation's
// tolerance acts at cell scale.
// Printing: "<n> vertices rejected" (border cells the triangulation refused), "constructed
// triangulation from <v> vertices, <t> faces", per level "<n> interpolations failed" (cells left
// empty: all natural neighbours are frame corners, or the walk failed) and "grid interpolated in
// <s> sec".
// Threads: the triangulation is built on the calling thread; each level's cells are interpolated
// on foundation's worker pool, every thread with its own interpolator; the result does not depend
// on the thread count.
// Fails: std::invalid_argument for bounds that are empty or not finite; std::bad_alloc when
// memory runs out; an exception of the progress callback (such as `aborted`) stops the level's
// remaining rows and is rethrown, leaving the grid partly filled.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>

#include "document/model/data_source.h"
#include "foundation/matrix.h"
#include "mesh/generation/hole_triangulation.h"

namespace orb {

class ElevationSource;
class Frame;
class MeshModel;
class ProgressCallback;

// The rectangle of a height grid in region coordinates.
struct GridBounds {
    double xmin = 0;
    double ymin = 0;
    double xmax = 0;
    double ymax = 0;
};

// The "Height field" surface of a frame: a 2.5-dimensional mesh over the chunk's region, one
// height per position along the region's own z axis.
//
// Use: construct, set the settings, call build, read `resolution`. The model task sets, per its
// interpolation mode, 0 "Disabled": interpolate false, holeSizeLimit 500, minCameraCount 0;
// 1 "Enabled": true, 40, 2; 2 "Extrapolated": true, 40, 0.
// Printing: "generating <W>x<H> grid (<r> resolution)", then the lines of the source, the hole
// interpolation and the triangulation.
// Threads: the settings are read by the calling thread only; the steps run on it, with the hole
// lowering and the vertex transform on foundation's worker pool.
class HeightFieldMesher {
  public:
    // The frame's dense cloud or its tie points; any other source fails with "Null data source".
    DataSource sourceData = DataSource::DenseCloud;
    // Fill the grid's holes by natural-neighbour interpolation (and run the camera filter).
    bool interpolate = true;
    // Target face count of the triangulation; 0 or 1 triangulates down to the error threshold
    // (half the mean cell size) instead.
    std::uint64_t faceCount = 0;
    // Largest hole, in cells, that the rasterisation fills on its own.
    std::uint64_t holeSizeLimit = 40;
    // After interpolation, cells seen by fewer cameras are emptied again; 0: no filter. Only
    // with `interpolate`.
    int minCameraCount = 0;
    // Dense point classes taken; empty: all.
    std::set<std::int32_t> classes;
    // Output: the grid resolution (chunk units) of the last successful build.
    double resolution = 0;

    // Replaces the model's vertex and face lists by the height field of the frame's data over
    // the region of its chunk, in chunk coordinates: the points are rasterised into a grid of
    // cells of the data's resolution laid out in the region's frame (x, y across, heights along
    // its z; at least 2 x 2 cells), holes are interpolated when asked, and the grid is
    // triangulated (see triangulateGrid). Progress 10 after binding the data, 20 after
    // rasterising, 80 after interpolating, 100 at the end.
    // Fails: "Null frame", "Null chunk" (the chunk is gone), "Empty region" (region size
    // (0, 0, 0), before any data is read), null_dense_cloud / null_point_cloud for a missing
    // source, "Null data source" for another `sourceData`, "Zero grid resolution", "Grid size
    // overflow" (an extent over resolution x 2^64, a negative or undefined resolution),
    // std::bad_alloc (a grid too large to address), the source's errors ("Empty extent",
    // std::invalid_argument "Empty grid rectangle" for a region of size 0 in x or y, ...), the
    // progress callback's
    // (`aborted`). The model is untouched until the triangulation and `resolution` changes only
    // on success.
    void build(const std::shared_ptr<Frame>& frame, MeshModel& model,
               const ProgressCallback& progress);
    // The same with a source the caller made (the elevation code's own): it is configured and
    // bound here, as PointElevationSource would be.
    void build(const std::shared_ptr<Frame>& frame, MeshModel& model, ElevationSource& source,
               const ProgressCallback& progress);

    // Triangulates the width x height grid over `bounds` into the model's mesh (its vertex and
    // face lists replaced, other lists kept) by greedy insertion of the worst-approximated cell,
    // up to faceCount / 2 points or down to the error threshold. Empty cells are filled from the
    // half-resolution pyramid (interpolateHoles) and lowered by 10 mean cell sizes, so the
    // triangulation reaches down to them, but they become no vertex and their triangles are
    // dropped: holes stay open. Vertices sit at cell centres in grid-rectangle coordinates
    // ((i + 0.5) px, (j + 0.5) py, height), in row-major cell order; faces run counter-clockwise
    // seen from +z. The grid's storage is reused as a cell-to-vertex map: its heights are lost.
    // Prints "triangulating... <n> points <t> faces done in <s> sec".
    // Fails: null_image for a null grid; std::length_error for more vertices than 32-bit signed
    // indices hold; std::bad_alloc when memory runs out; exceptions of the
    // progress callback pass through (mesh untouched until the insertion loop has ended).
    void triangulateGrid(MeshModel& model, float* grid, std::size_t width, std::size_t height,
                         const GridBounds& bounds, const ProgressCallback& progress) const;

    // Moves the mesh from grid-rectangle coordinates into chunk coordinates: `inverse` is the
    // chunk-to-region matrix; each vertex v becomes R' v + t + R' (xmin, ymin, 0) in single
    // precision, R' the region rotation with unit columns and t the region centre.
    static void transformToChunk(MeshModel& model, const Matrix4x4& inverse,
                                 const GridBounds& bounds);

    // A level with w + h above this is large: only its cells near the data are interpolated at
    // its own resolution, the others come from the next coarser level.
    static constexpr std::size_t kLargeLevelSum = 10000;
    // Squared distance, in coarse cells, beyond which a cell of a large level waits for the
    // coarser level.
    static constexpr float kNearDistance = 1000.0f;

    // Fills the empty cells of the width x height grid in place (progress 0 to 20 for the
    // triangulation, 20 to 100 for the levels).
    static void interpolateGrid(float* grid, std::size_t width, std::size_t height,
                                const GridBounds& bounds, const ProgressCallback& progress);

    // Fills the empty cells of one level grid of w x h cells in place and recurses to coarser
    // levels while the level is large (w + h > largeLevelSum, and the next level smaller, which
    // ends at 3 x 3 cells); `heights` is the top-level grid,
    // whose border cells the triangulation's tags index. The top-level call passes the height grid
    // as both. `largeLevelSum` is kLargeLevelSum except in tests of the level machinery.
    static void interpolateLevel(const HoleTriangulation& triangulation, const float* heights,
                                 float* level, std::size_t w, std::size_t h, double scale,
                                 const GridBounds& bounds, const ProgressCallback& progress,
                                 std::size_t largeLevelSum = kLargeLevelSum);
};

}  // namespace orb
