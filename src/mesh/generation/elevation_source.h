#pragma once

// What the height-field mesher needs of the elevation code: a source of heights that rasterises
// the points of a frame into a height grid laid out in an output frame, and the filter that
// empties the cells too few cameras see.
//
// ElevationSource is the interface: the elevation library (DEMs) can hand the mesher its own
// source through HeightFieldMesher::build. PointElevationSource is the source this library
// builds from a frame's dense cloud or tie points: each cell takes the highest point that falls
// into it, then the grid filters of float_grid_filters.h clean it.
//
// Conventions: the output frame is the one `setTransform` carries chunk coordinates into (for
// the mesher, the region frame); heights are its z. A grid is width x height floats, row-major,
// row 0 at the minimum y; cell (c, r) covers x from x0 + c (x1 - x0) / width, and likewise in y.
// A point lands in column trunc((x - x0) width / (x1 - x0)) (toward zero, so a point less than a
// cell left of x0 lands in column 0) and counts when that lies in [0, width).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "crs/coordinate_transform.h"
#include "foundation/matrix.h"
#include "foundation/region.h"
#include "foundation/vector.h"

namespace orb {

class Chunk;
class DenseCloud;
class DenseReader;
class PointCloud;

// The settings every source takes before data is bound, and the two ways of binding a frame's
// points. Threads: one thread at a time per source.
class ElevationSource {
  public:
    virtual ~ElevationSource();

    // Chunk coordinates into the grid's output frame; set before binding.
    virtual void setTransform(const CoordinateTransform& transform) = 0;
    // Accepted dense point classes; empty accepts every class, numbers outside 0..255 are
    // ignored (so {-1, 300} accepts none).
    virtual void setClasses(const std::set<std::int32_t>& classes) = 0;
    // The value of the cells still empty after rasterisation (default -32767).
    virtual void setNoDataValue(float value) = 0;
    // The largest hole, in cells, that rasterisation fills on its own (default 40).
    virtual void setHoleSizeLimit(std::uint64_t limit) = 0;
    // Binds a dense cloud; resolution() becomes its "dense_cloud/resolution" (0 without).
    // Fails: null_dense_cloud; "Empty extent" when no point of the cloud is valid; the reader's
    // errors.
    virtual void setDenseCloud(const std::shared_ptr<DenseCloud>& cloud) = 0;
    // Binds the valid tie points; resolution() becomes their median spacing. Fails:
    // null_point_cloud, "Null points buffer", "Can't filter points" (no valid point), "Empty
    // point cloud", "Empty extent".
    virtual void extractPoints(const std::shared_ptr<PointCloud>& points) = 0;
    // Spacing of the bound data in chunk units; 0 when the data gives none.
    virtual double resolution() const = 0;
    // Fills the whole width x height grid over the output rectangle [min, max] in x and y with
    // the bound data's heights, then the filters; empty cells end as the no-data value.
    // Fails: "Null data source" when nothing is bound; std::invalid_argument for a null grid, a
    // zero size or a rectangle that is empty or not finite.
    virtual void rasterizePoints(float* grid, std::size_t width, std::size_t height,
                                 const vector2<double>& min, const vector2<double>& max) = 0;
};

// The source of this library: a frame's dense cloud (full-resolution points of the octree's
// leaves, after the cloud's own transform) or its tie points (rotated so that z is the local
// height, each height replaced by the median of its nine nearest points in the plane). After the
// highest point per cell it runs, each announced and timed on the log, filterMedianGrid
// ("filtering median..."), fillSmallHoles with the hole-size limit ("filtering idw...") and
// filterMedianOutliers ("filtering median..."), both with a threshold of four mean cell sizes in
// height units, after "grid rasterized in <s> sec".
// Printing: "<n> points extracted in <s> sec", "filtering point cloud... done in <s> sec".
// Owns: the bound cloud (shared), its reader and the extracted points.
// Threads: one thread at a time; the neighbour searches and filters use the worker pool and give
// the same grid at every thread count.
class PointElevationSource final : public ElevationSource {
  public:
    PointElevationSource();
    ~PointElevationSource() override;

    void setTransform(const CoordinateTransform& transform) override;
    void setClasses(const std::set<std::int32_t>& classes) override;
    void setNoDataValue(float value) override;
    void setHoleSizeLimit(std::uint64_t limit) override;
    void setDenseCloud(const std::shared_ptr<DenseCloud>& cloud) override;
    void extractPoints(const std::shared_ptr<PointCloud>& points) override;
    double resolution() const override { return resolution_; }
    void rasterizePoints(float* grid, std::size_t width, std::size_t height,
                         const vector2<double>& min, const vector2<double>& max) override;

    // The bound data's box in output coordinates (empty before binding).
    const Box3& extent() const { return extent_; }
    float noDataValue() const { return noData_; }
    std::uint64_t holeSizeLimit() const { return holeSizeLimit_; }
    // The extracted tie points in the local frame (z the filtered height).
    const std::vector<vector3<float>>& points() const { return points_; }

    // Replaces each point's z by the median z of its nine nearest points in x and y (itself
    // included; of an even count the farthest is left out), all read before any is changed.
    // Fails: false for no points.
    [[nodiscard]] static bool filterPointHeights(std::vector<vector3<float>>& points);
    // The median of the per-point spacings sqrt(6.283 sum d^2) / m over each point's m <= 16
    // nearest points (itself included); the upper median for an even count.
    // Fails: "Empty point cloud" for no points.
    static double estimateSpacing(const std::vector<vector3<float>>& points);

  private:
    void rasterizeDenseCloud(float* grid, std::size_t width, std::size_t height,
                             const vector2<double>& min, const vector2<double>& max);
    void rasterizeTiePoints(float* grid, std::size_t width, std::size_t height,
                            const vector2<double>& min, const vector2<double>& max);
    float filterThreshold(std::size_t width, std::size_t height, const vector2<double>& min,
                          const vector2<double>& max) const;

    CoordinateTransform transform_;
    double resolution_ = 0;
    Box3 extent_ = emptyBox();
    float noData_ = -32767.0f;
    std::uint64_t holeSizeLimit_ = 40;
    std::vector<std::uint8_t> classFilter_;  // empty: every class; else 256 flags
    std::shared_ptr<DenseCloud> denseCloud_;
    std::shared_ptr<DenseReader> denseReader_;
    std::shared_ptr<PointCloud> pointCloud_;
    std::vector<vector3<float>> points_;          // tie points in the local frame
    Matrix3x3 rotation_ = Matrix3x3::identity();  // chunk axes into the local frame
};

// Empties (sets to `noData`) every cell holding a height whose point, the cell centre in x and y
// and its height as z in the grid's output frame carried back into chunk coordinates through
// `transform`, is seen by fewer than `minCount` cameras of the chunk: a camera counts when it is
// aligned, has a sensor and the point lies in front of it inside its image (no occlusion test).
// The grid spans [min, max] as in ElevationSource. Cells are worked in blocks of 512 x 512, each
// block asking only the cameras that see its bounding box.
// Threads: blocks on the worker pool; the result does not depend on the thread count.
// Fails: null_image for a null grid.
void filterByCameraCoverage(float* grid, std::size_t width, std::size_t height, const Chunk& chunk,
                            const CoordinateTransform& transform, const vector2<double>& min,
                            const vector2<double>& max, int minCount, float noData);

}  // namespace orb
