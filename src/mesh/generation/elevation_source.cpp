/*
 * Turns a dense cloud or a set of tie points into a height grid with small holes filled and
 * outliers filtered. Binding a cloud computes its extent with the current transform and replaces
 * the bound data only once the checks have passed, so the transform has to be set first.
 * Rasterising then sends each point through the transform into a cell and keeps the highest height
 * there. Until the last step empty cells carry kEmptyHeight, which the median filters are told to
 * treat as empty; the caller's no-data value replaces it at the very end.
 */
#include "mesh/generation/elevation_source.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tree.h"
#include "document/components/point_cloud.h"
#include "document/photos/meta_data.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "mesh/generation/float_grid_filters.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// The grid rectangle and size in the form the point loops use.
struct GridFrame {
    // x1 > x0 and y1 > y0 must hold because cellOf divides by the differences; rasterizePoints
    // checks this before a frame is built.
    double x0, y0, x1, y1;
    std::size_t width, height;

    // The cell of an output point, false outside the grid; truncation toward zero, so a point
    // less than a cell below x0 (or y0) lands in column (row) 0.
    bool cellOf(const vector3<double>& p, std::size_t& cell) const {
        // With x0 = 0, x1 = 10 and 5 columns, x = 7 gives 3.5 and column 3, x = -1 gives -0.5 and
        // column 0, and x = 10 gives 5 and is rejected. The range is tested before the casts, as
        // converting an out-of-range double to an unsigned integer is undefined.
        const double c = (p.x - x0) * double(width) / (x1 - x0);
        const double r = (p.y - y0) * double(height) / (y1 - y0);
        if (!(c > -1.0 && c < double(width) && r > -1.0 && r < double(height))) {
            return false;  // also NaN
        }
        cell = std::size_t(r) * width + std::size_t(c);
        return true;
    }
};

// The highest height per cell: compared in double, stored as float.
void keepHighest(float* grid, std::size_t cell, double z) {
    // The marker is tested by equality, so the rule does not depend on where kEmptyHeight lies
    // among real heights. Rounding to float keeps order, so a cell ends with the rounded highest z
    // whatever order the points come in.
    if (grid[cell] == kEmptyHeight || z > double(grid[cell])) {
        grid[cell] = float(z);
    }
}

// Runs one filter between an announcement and its timing.
template <class Fn>
void timedStep(const char* announcement, Fn&& fn) {
    const auto start = internal::StageClock::now();
    logOut() << announcement << std::flush;
    fn();
    logOut() << " done in " << internal::secondsSince(start) << " sec" << std::endl;
}

}  // namespace

ElevationSource::~ElevationSource() = default;

PointElevationSource::PointElevationSource() = default;
PointElevationSource::~PointElevationSource() = default;

// The extent and the local rotation are not recomputed here; a transform changed after binding
// leaves them in the old frame.
void PointElevationSource::setTransform(const CoordinateTransform& transform) {
    transform_ = transform;
}

void PointElevationSource::setClasses(const std::set<std::int32_t>& classes) {
    classFilter_.clear();
    if (classes.empty()) {
        return;
    }
    // The table is created even when every number given is out of range: its size, not its flags,
    // tells rasterizeDenseCloud that a filter is set.
    classFilter_.assign(256, 0);
    for (const std::int32_t c : classes) {
        if (c >= 0 && c < 256) {
            classFilter_[std::size_t(c)] = 1;
        }
    }
}

void PointElevationSource::setNoDataValue(float value) {
    noData_ = value;
}

void PointElevationSource::setHoleSizeLimit(std::uint64_t limit) {
    holeSizeLimit_ = limit;
}

void PointElevationSource::setDenseCloud(const std::shared_ptr<DenseCloud>& cloud) {
    if (!cloud) {
        throw null_dense_cloud();
    }
    resolution_ = 0;
    const std::shared_ptr<MetaData> meta = cloud->meta();
    if (meta && meta->contains("dense_cloud/resolution")) {
        resolution_ = stringToDouble(meta->value("dense_cloud/resolution"));
    }
    auto reader = std::make_shared<DenseReader>();
    reader->openFromCloud(*cloud);
    const Box3 box = reader->computeExtent(transform_, Region{});  // zero size: no limit
    if (isEmptyBox(box)) {
        throw std::runtime_error("Empty extent");
    }
    // Assigned after the extent check, so a throw above leaves the earlier cloud, reader and
    // extent bound together.
    denseCloud_ = cloud;
    denseReader_ = std::move(reader);
    extent_ = box;
}

void PointElevationSource::extractPoints(const std::shared_ptr<PointCloud>& cloud) {
    if (!cloud) {
        throw null_point_cloud();
    }
    const Box3 box = cloud->bounds(Matrix4x4::identity(), Region{});
    if (isEmptyBox(box)) {
        throw std::runtime_error("Empty extent");
    }
    const vector3<double> centre{(box[0] + box[3]) / 2, (box[1] + box[4]) / 2,
                                 (box[2] + box[5]) / 2};
    // Turning the points so that z is the local height lets filterPointHeights look for neighbours
    // in a level plane. The rotation is taken once, at the centre of the cloud, and applied to
    // every point.
    const Matrix3x3 rotation = transform_.localRotation(centre);
    const auto start = internal::StageClock::now();
    const std::shared_ptr<PointCloud::Points> records = cloud->points();
    if (!records) {
        throw std::runtime_error("Null points buffer");
    }
    std::vector<vector3<float>> points;
    points.reserve(records->elements.size());
    for (const PointCloud::Point& p : records->elements) {
        if (!p.valid() || p.coord[3] == 0) {
            continue;  // invalid, or a direction
        }
        const vector3<double> q = rotation * vector3<double>{p.coord[0], p.coord[1], p.coord[2]};
        points.push_back({float(q.x), float(q.y), float(q.z)});
    }
    logOut() << points.size() << " points extracted in " << internal::secondsSince(start) << " sec"
             << std::endl;
    // The filter runs before the spacing estimate, which therefore measures the smoothed heights.
    // It returns false when no valid point was extracted.
    if (!filterPointHeights(points)) {
        throw std::runtime_error("Can't filter points");
    }
    resolution_ = 0;
    resolution_ = estimateSpacing(points);
    // Taken from the cloud itself, so the extent reflects the unfiltered heights.
    const Box3 out = cloud->boundsIn(transform_, Region{});
    if (isEmptyBox(out)) {
        throw std::runtime_error("Empty extent");
    }
    // The points and their rotation belong together: rasterizeTiePoints undoes this very rotation
    // to get back to chunk axes.
    points_ = std::move(points);
    rotation_ = rotation;
    pointCloud_ = cloud;
    extent_ = out;
}

float PointElevationSource::filterThreshold(std::size_t width, std::size_t height,
                                            const vector2<double>& min,
                                            const vector2<double>& max) const {
    // Chunk lengths of one output unit along x, y and z at the rectangle's centre.
    const vector3<double> centre{(min.x + max.x) / 2, (min.y + max.y) / 2, 0};
    const Matrix4x4 local =
        inverse(transform_.localMatrix(transform_.inverseTransformPoint(centre)));
    double len[3];
    for (int c = 0; c < 3; ++c) {
        len[c] = std::sqrt(local(0, c) * local(0, c) + local(1, c) * local(1, c) +
                           local(2, c) * local(2, c));
    }
    // Cell sides are converted to chunk lengths, averaged, and divided by len[2] to become height
    // units. This matters where horizontal and vertical units differ: with lengths 100000, 100000
    // and 1 and cells of 0.00002 by 0.00002, the mean side is 2 and the threshold 8.
    const double cell = 0.5 * (std::abs(max.x - min.x) / double(width) * len[0] +
                               std::abs(max.y - min.y) / double(height) * len[1]);
    return 4.0f * float(cell / len[2]);
}

void PointElevationSource::rasterizePoints(float* grid, std::size_t width, std::size_t height,
                                           const vector2<double>& min, const vector2<double>& max) {
    if (grid == nullptr || width == 0 || height == 0) {
        throw std::invalid_argument("Empty height grid");
    }
    // The comparisons are negated so that NaN fails them too; infinite bounds need the separate
    // isfinite tests.
    if (!std::isfinite(min.x) || !std::isfinite(min.y) || !std::isfinite(max.x) ||
        !std::isfinite(max.y) || !(max.x > min.x) || !(max.y > min.y)) {
        throw std::invalid_argument("Empty grid rectangle");
    }
    const auto start = internal::StageClock::now();
    if (pointCloud_) {
        rasterizeTiePoints(grid, width, height, min, max);
    } else if (denseReader_) {
        rasterizeDenseCloud(grid, width, height, min, max);
    } else {
        throw std::runtime_error("Null data source");
    }
    logOut() << "grid rasterized in " << internal::secondsSince(start) << " sec" << std::endl;
    const float tau = filterThreshold(width, height, min, max);
    timedStep("filtering median...", [&] { filterMedianGrid(grid, width, height, kEmptyHeight); });
    timedStep("filtering idw...",
              [&] { fillSmallHoles(grid, width, height, holeSizeLimit_, tau); });
    // Runs after the hole filling, so filled cells are checked against the threshold as well.
    timedStep("filtering median...",
              [&] { filterMedianOutliers(grid, width, height, kEmptyHeight, tau); });
    // Has to come last: replaced earlier, the no-data value would enter the median filters as a
    // real height.
    std::replace(grid, grid + width * height, kEmptyHeight, noData_);
}

void PointElevationSource::rasterizeTiePoints(float* grid, std::size_t width, std::size_t height,
                                              const vector2<double>& min,
                                              const vector2<double>& max) {
    Matrix3x3 back;
    if (!invert(rotation_, back)) {
        back = Matrix3x3();  // singular: every point maps to the origin, as a zero inverse does
    }
    const GridFrame frame{min.x, min.y, max.x, max.y, width, height};
    std::fill(grid, grid + width * height, kEmptyHeight);
    // Sequential: the highest point of a cell does not depend on the order, and tie points are
    // few.
    for (const vector3<float>& p : points_) {
        // The stored z is the filtered height, so undoing the rotation yields the original point
        // shifted along the local vertical.
        const vector3<double> q = back * vector3<double>{p.x, p.y, p.z};
        const vector3<double> out = transform_.transformPoint(q);
        std::size_t cell = 0;
        if (frame.cellOf(out, cell)) {
            keepHighest(grid, cell, out.z);
        }
    }
}

// Walks the octree depth first with an explicit stack, drops subtrees whose box misses the
// rectangle, and reads points only from nodes without a child to follow.
void PointElevationSource::rasterizeDenseCloud(float* grid, std::size_t width, std::size_t height,
                                               const vector2<double>& min,
                                               const vector2<double>& max) {
    const GridFrame frame{min.x, min.y, max.x, max.y, width, height};
    std::fill(grid, grid + width * height, kEmptyHeight);
    const DenseTree::Index& index = denseReader_->index();
    if (index.nodes.empty()) {
        return;
    }
    // Stored coordinates reach the chunk through the cloud's own transform first.
    const CoordinateTransform cloudToChunk(denseCloud_->transform());
    const auto toOutput = [&](const vector3<double>& p) {
        return transform_.transformPoint(cloudToChunk.transformPoint(p));
    };
    struct Step {
        DenseTree::NodeCursor cursor;
        int depth;
    };
    std::vector<Step> stack{{DenseTree::nodeCube(index, 0), 0}};
    DenseTree::NodeData data;
    while (!stack.empty()) {
        // Copied before the pop, because the pushes below may reallocate the stack while `c` still
        // refers to this step.
        const Step step = stack.back();
        stack.pop_back();
        const DenseTree::NodeCursor& c = step.cursor;
        // Only x and y are gathered, since height plays no part in choosing a cell. All eight
        // corners are needed because the transforms may rotate the cube.
        double lo[2] = {1e308, 1e308}, hi[2] = {-1e308, -1e308};
        for (int k = 0; k < 8; ++k) {
            const vector3<double> corner{(k & 1) ? c.maximum[0] : c.minimum[0],
                                         (k & 2) ? c.maximum[1] : c.minimum[1],
                                         (k & 4) ? c.maximum[2] : c.minimum[2]};
            const vector3<double> o = toOutput(corner);
            lo[0] = std::min(lo[0], o.x), hi[0] = std::max(hi[0], o.x);
            lo[1] = std::min(lo[1], o.y), hi[1] = std::max(hi[1], o.y);
        }
        if (lo[0] > max.x || hi[0] < min.x || lo[1] > max.y || hi[1] < min.y) {
            continue;  // the whole subtree lies beside the rectangle
        }
        const DenseTree::Node& node = index.nodes[std::size_t(c.node)];
        bool inner = false;
        // Children pushed in descending slot order so that slot 0 is visited first; a table
        // deeper than its level count (damaged) is not followed further.
        for (int s = 7; s >= 0; --s) {
            // With 3 levels, nodes at depths 0, 1 and 2 are visited; a node at depth 2 is read as
            // a leaf even if its table names children.
            if (node.child[s] >= 0 && std::size_t(node.child[s]) < index.nodes.size() &&
                step.depth + 1 < index.levels) {
                stack.push_back({DenseTree::childCursor(index, c, s), step.depth + 1});
                inner = true;
            }
        }
        if (inner) {
            continue;
        }
        denseReader_->readNode(c, data);
        for (std::uint64_t i = 0; i < data.count; ++i) {
            const DenseTree::Point& p = data.points[i];
            const int cls = p.pointClass();
            // With no class filter the table has size 0, the size comparison fails for every
            // class, and only removed points are skipped.
            if (p.isRemoved() || (std::size_t(cls) < classFilter_.size() && !classFilter_[cls])) {
                continue;
            }
            const vector3<double> o = toOutput(DenseTree::pointPosition(c, p));
            std::size_t cell = 0;
            if (frame.cellOf(o, cell)) {
                keepHighest(grid, cell, o.z);
            }
        }
    }
}

}  // namespace orb
