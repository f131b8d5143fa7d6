/*
 * Turns dense and sparse clouds into point records and hands them to a derived format writer. Both
 * entry points work in the same order: settle the crop region and bounds, compute offset, scale
 * and extent if the format needs them, set the expected class and count, open the output, send the
 * points, then close. Dense clouds are read node by node at their deepest level, either on one
 * thread or in batches formatted in parallel and written in node order. Points pass through three
 * coordinate systems: the cloud's own, the chunk-internal one where the crop region lives, and the
 * output one where the bounds live.
 */
#include "formats/points/points_writer.h"
#include "formats/points/internal/normal_length.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tree.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

// Most steps of a quantised coordinate on either side of the offset (a signed 32-bit integer).
constexpr double kMaxQuantisedSteps = 2147483647.0;
// The scale of an axis whose spacing is unknown: a millimetre in metre units.
constexpr double kFallbackScale = 0.001;
// Position of a quantised coordinate inside its cell: the cell centre, 1/256 of the side a cell.
constexpr double kCellFraction = 0.00390625;

bool finiteBox(const Box3& box) {
    return std::all_of(box.begin(), box.end(), [](double v) { return std::isfinite(v); });
}

vector3<double> projectivePoint(const Matrix4x4& m, const vector3<double>& p) {
    double h[4];
    for (int r = 0; r < 4; ++r) {
        h[r] = m(r, 0) * p.x + m(r, 1) * p.y + m(r, 2) * p.z + m(r, 3);
    }
    // Dividing by exactly 1 changes nothing; a cloud's affine matrix gives it for every point.
    if (h[3] == 1) {
        return {h[0], h[1], h[2]};
    }
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

// The test is negated so that a NaN length also gives the zero vector; a plain "length < limit"
// would let it through to the division.
vector3<double> normalisedOrZero(const vector3<double>& v) {
    const double length = v.norm();
    if (!(length >= internal::kShortestNormal)) {
        return {0, 0, 0};
    }
    return v / length;
}

// The node's cube as an oriented box in chunk-internal coordinates.
Region nodeRegion(const DenseTree::NodeCursor& cube, const Matrix4x4& cloudMatrix) {
    Region r;
    for (int a = 0; a < 3; ++a) {
        r.center[a] = (cube.minimum[a] + cube.maximum[a]) / 2;
        r.size[a] = cube.maximum[a] - cube.minimum[a];
    }
    // Centre and size are set in the cloud's coordinates first; the transform then moves, turns
    // and scales the finished box.
    r.applyTransform(cloudMatrix);
    return r;
}

// The columns of rot are the box's axes, so multiplying by the transpose gives the offset along
// each of them. The faces belong to the box: with a side of 4, a local offset of 2 is inside and
// 2.1 is not.
bool insideRegion(const Region& region, const vector3<double>& p) {
    const vector3<double> d = p - region.center;
    for (int a = 0; a < 3; ++a) {
        const double local =
            region.rot(0, a) * d.x + region.rot(1, a) * d.y + region.rot(2, a) * d.z;
        if (std::abs(local) > region.size[a] / 2) {
            return false;
        }
    }
    return true;
}

bool insideBounds(const Box3& bounds, const vector3<double>& p) {
    for (int a = 0; a < 3; ++a) {
        if (p[a] < bounds[a] || p[a] > bounds[a + 3]) {
            return false;
        }
    }
    return true;
}

// Boxes that don't meet give a minimum above the maximum, for example 0..1 and 2..3 give 2..1.
// Callers have to test for an empty result.
Box3 intersectBoxes(const Box3& a, const Box3& b) {
    return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::max(a[2], b[2]),
            std::min(a[3], b[3]), std::min(a[4], b[4]), std::min(a[5], b[5])};
}

// Discards the writer's output unless released: an exception or an early return after open
// must not leave a partial file behind.
class DiscardGuard {
  public:
    explicit DiscardGuard(PointsWriter& writer) : writer_(&writer) {}
    // A copy would discard the same output a second time.
    DiscardGuard(const DiscardGuard&) = delete;
    DiscardGuard& operator=(const DiscardGuard&) = delete;
    ~DiscardGuard() {
        if (writer_ != nullptr) {
            writer_->discard();
        }
    }
    void release() { writer_ = nullptr; }

  private:
    PointsWriter* writer_;
};

// The highest class the class set and the cloud's counters allow; -1 when the counters know no
// point (the statistics may be stale, so the formats still check every point).
std::int32_t highestExpectedClass(const DenseCloud& cloud, const std::set<std::int32_t>& classes) {
    // An empty class set allows every class. With points counted in classes 2 and 6, an empty set
    // gives 6, while the set {2, 3} gives 2.
    const auto& counts = cloud.classCounts();
    std::int32_t highest = -1;
    for (std::int32_t k = 0; k < static_cast<std::int32_t>(counts.size()); ++k) {
        if (counts[static_cast<std::size_t>(k)] != 0 && (classes.empty() || classes.count(k))) {
            highest = k;
        }
    }
    return highest;
}

}  // namespace

// Rounds down to a power of ten: 0.034 has a logarithm of about -1.47, floored to -2, which gives
// 0.01. x has to be above zero.
double powerOfTenBelow(double x) {
    return std::pow(10.0, std::floor(std::log10(x)));
}

// Rounds a down to a multiple of the power of ten at or above the extent e. For a = 1234.5 and e =
// 37 the step is 100 and the result 1200. Floor also goes down for negative values: a = -5 gives
// -100, so the origin doesn't lie above the box. e has to be above zero.
double alignedOrigin(double a, double e) {
    const double c = std::pow(10.0, std::ceil(std::log10(e)));
    return std::floor(a / c) * c;
}

PointsWriter::PointsWriter() = default;
PointsWriter::~PointsWriter() = default;

// The base class refuses to open, write or close, so a format has to override these to produce
// anything.
bool PointsWriter::open(const std::string&) {
    return false;
}

bool PointsWriter::writePoint(const PointRecord&) {
    return false;
}

bool PointsWriter::close() {
    return false;
}

// A region whose three sides are zero means no crop; one side other than zero is enough to switch
// it on.
bool PointsWriter::cropping() const {
    return region.size.x != 0 || region.size.y != 0 || region.size.z != 0;
}

// Bounds with a minimum above the maximum, or with NaN, mean no limit. Equal values are valid and
// keep a flat slice.
bool PointsWriter::boundsValid() const {
    return bounds[0] <= bounds[3] && bounds[1] <= bounds[4] && bounds[2] <= bounds[5];
}

void PointsWriter::setOffsetScale(const double newOffset[3], const double newScale[3]) {
    std::copy(newOffset, newOffset + 3, offset);
    std::copy(newScale, newScale + 3, scale);
}

// Grows box until it holds the stored points' bounds in output coordinates. If those bounds are
// unusable or the crop leaves nothing, box stays as it was.
void PointsWriter::addCoveringBox(Box3& box, const DenseTree::Index& index,
                                  const Matrix4x4& cloudMatrix, bool crop) const {
    Box3 stored = index.bounds;
    // Bounds that are missing or not finite are replaced by the root cube, which is larger but
    // encloses the nodes.
    if (isEmptyBox(stored) || !finiteBox(stored)) {
        for (int a = 0; a < 3; ++a) {
            stored[a] = index.rootOrigin[a];
            stored[a + 3] = index.rootOrigin[a] + index.rootSize[a];
        }
    }
    if (!finiteBox(stored) || isEmptyBox(stored)) {
        return;
    }
    Box3 cover = emptyBox();
    // Each bit of k picks the minimum or maximum of one axis: k = 5 takes maximum x, minimum y and
    // maximum z. All eight corners are needed because a rotation can make any of them the
    // outermost.
    for (int k = 0; k < 8; ++k) {
        const vector3<double> corner{stored[(k & 1) ? 3 : 0], stored[(k & 2) ? 4 : 1],
                                     stored[(k & 4) ? 5 : 2]};
        addToBox(cover, transform.transformPoint(projectivePoint(cloudMatrix, corner)));
    }
    if (crop) {
        // The region may be turned against the output axes, so its corners are boxed first; the
        // cut is therefore generous and doesn't lose points inside the region.
        Box3 corners = emptyBox();
        for (int k = 0; k < 8; ++k) {
            addToBox(corners, transform.transformPoint(region.corner(k)));
        }
        cover = intersectBoxes(cover, corners);
    }
    if (!isEmptyBox(cover) && finiteBox(cover)) {
        if (isEmptyBox(box)) {
            box = cover;
        } else {
            addBoxToBox(box, cover);
        }
    }
}

// The bounds are given in output coordinates but nodes are tested in internal ones, so the box is
// carried over once. It serves to pass over whole nodes; gather still checks each point against
// the bounds themselves.
Region PointsWriter::boundsRegion() const {
    bbox3<double> box;
    box.min = {bounds[0], bounds[1], bounds[2]};
    box.max = {bounds[3], bounds[4], bounds[5]};
    return transform.boxToRegion(box);
}

void PointsWriter::computeOffsetScale(const Box3& box, double resolution) {
    const bool usable = !isEmptyBox(box) && finiteBox(box);
    // Internal length of one output unit along each output axis, at the box centre.
    double unit[3] = {1, 1, 1};
    if (usable) {
        const vector3<double> centre{(box[0] + box[3]) / 2, (box[1] + box[4]) / 2,
                                     (box[2] + box[5]) / 2};
        // The length of an output unit can change from place to place, so the matrix is taken at
        // the box centre. It is inverted because it leads from internal to output and the reverse
        // is needed here.
        const Matrix4x4 inv =
            inverse(transform.localMatrix(transform.inverseTransformPoint(centre)));
        for (int a = 0; a < 3; ++a) {
            unit[a] =
                std::sqrt(inv(0, a) * inv(0, a) + inv(1, a) * inv(1, a) + inv(2, a) * inv(2, a));
        }
    }
    for (int a = 0; a < 3; ++a) {
        // Converts the resolution to output units. Where one output unit is 111000 internal units
        // long, as with degrees over metres, 0.01 becomes about 9e-8 and the scale 1e-8.
        const double spacing = resolution / unit[a];
        scale[a] =
            std::isfinite(spacing) && spacing > 0 ? powerOfTenBelow(spacing) : kFallbackScale;
        // The power of ten can itself underflow to zero for a tiny spacing, and a zero scale would
        // break the divisions by it.
        if (!(scale[a] > 0) || !std::isfinite(scale[a])) {
            scale[a] = kFallbackScale;
        }
        const double e = box[a + 3] - box[a];
        if (!usable) {
            offset[a] = 0;
        } else if (e > 0 && std::isfinite(e)) {
            offset[a] = alignedOrigin(box[a], e);
        } else {
            // No extent: the grid of the scale itself holds the single value.
            offset[a] = std::floor(box[a] / scale[a]) * scale[a];
        }
        if (!std::isfinite(offset[a])) {
            offset[a] = 0;
        }
    }
    if (usable) {
        // Only the upper end is checked, because the offset was rounded down and lies at or below
        // the minimum. A scale of 1e-8 reaches about 21.47 units from the offset, so an axis of
        // 0..50 overflows.
        bool overflow = false;
        for (int a = 0; a < 3; ++a) {
            overflow = overflow || box[a + 3] > scale[a] * kMaxQuantisedSteps + offset[a];
        }
        // One axis out of range changes all three: each offset moves to the box minimum and the
        // extent is spread over the full step range. An extent of 50 then gets a scale of about
        // 2.33e-8, no longer a power of ten.
        if (overflow) {
            for (int a = 0; a < 3; ++a) {
                const double e = box[a + 3] - box[a];
                offset[a] = box[a];
                // An axis of no extent keeps its power-of-ten scale.
                if (e > 0) {
                    scale[a] = e / kMaxQuantisedSteps;
                }
            }
        }
    }
    // The extent is the data's box, or with a crop the box of the region's corners cut by valid
    // bounds. If that cut is empty, the data's box stays.
    extent = box;
    if (cropping()) {
        Box3 corners = emptyBox();
        for (int k = 0; k < 8; ++k) {
            addToBox(corners, transform.transformPoint(region.corner(k)));
        }
        if (boundsValid()) {
            corners = intersectBoxes(corners, bounds);
        }
        if (!isEmptyBox(corners)) {
            extent = corners;
        }
    }
}

// Offset, scale, extent and the expected values are set before open, so a format can rely on them
// there. The result is false for a null cloud, a failed open, a refused point or batch, or a
// failed close.
bool PointsWriter::writeDenseCloud(DenseCloud* cloud, const std::string& path,
                                   const ProgressCallback& progress) {
    if (cloud == nullptr) {
        return false;
    }
    DenseReader reader;
    reader.openFromCloud(*cloud);
    const DenseTree::Index& index = reader.index();

    const bool crop = cropping();
    const bool limit = boundsValid();
    // Gathers what each node needs, once for the whole run. It isn't changed after this setup, so
    // the worker threads can share it.
    NodeWalk walk{cloud->transform(),
                  {},
                  crop,
                  limit,
                  limit ? boundsRegion() : Region(),
                  {},               // class mask
                  storesNormals(),  // normals are carried only where they are stored
                  this};
    // Normals are directions and must not be moved by the matrix's translation, so only its upper
    // 3x3 part is kept for them.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            walk.cloudLinear(r, c) = walk.cloudMatrix(r, c);
        }
    }
    // An empty mask lets each class through. Values outside 0..255 are ignored, but a set made
    // only of those still leaves a mask of zeros, which keeps no point.
    if (!classes.empty()) {
        walk.classMask.assign(256, 0);
        for (std::int32_t k : classes) {
            if (k >= 0 && k < 256) {
                walk.classMask[static_cast<std::size_t>(k)] = 1;
            }
        }
    }

    if (needsBounds()) {
        // The reader's extent comes from a coarse level and may fall short of the points; the
        // box of the stored points (or the root cube), carried into output coordinates, covers
        // them all, so that no point lands beyond the quantised range.
        Box3 box = reader.computeExtent(transform, crop ? region : Region());
        addCoveringBox(box, index, walk.cloudMatrix, crop);
        if (limit) {
            box = intersectBoxes(box, bounds);
        }
        // The side of a deepest cell: a root side of 128 with 256 cells an axis and 3 levels gives
        // 128 / (256 * 4) = 0.125. A quarter of it, 0.03125, is passed on, so the quantisation is
        // finer than the cells. The max keeps an empty tree from giving an exponent of -1.
        double smallest = std::min({index.rootSize[0], index.rootSize[1], index.rootSize[2]});
        const double cell =
            smallest / (DenseTree::kCellsPerAxis * std::ldexp(1.0, std::max(0, index.levels - 1)));
        computeOffsetScale(box, cell * 0.25);
    }
    expectedMaxClass = highestExpectedClass(*cloud, classes);
    // The cloud's own total, taken before crop, bounds and classes are applied; fewer points may
    // be written.
    expectedPointCount = cloud->pointCount();

    // The nodes of the deepest level whose boxes meet the region and the bounds, in pre-order.
    // A subtree whose box misses them is passed over whole: the boxes nest.
    std::vector<DenseTree::NodeCursor> used;
    if (!index.nodes.empty()) {
        const int leafDepth = std::max(0, index.levels - 1);
        std::vector<std::pair<DenseTree::NodeCursor, int>> stack;
        stack.emplace_back(reader.nodeCube(0), 0);
        while (!stack.empty()) {
            const auto [cursor, depth] = stack.back();
            stack.pop_back();
            const Region box = nodeRegion(cursor, walk.cloudMatrix);
            if ((crop && !region.intersects(box)) || (limit && !walk.limitRegion.intersects(box))) {
                continue;
            }
            if (depth == leafDepth) {
                used.push_back(cursor);
                continue;
            }
            if (depth > leafDepth) {
                continue;
            }
            const DenseTree::Node& node = index.nodes[static_cast<std::size_t>(cursor.node)];
            // The stack returns the last entry first, so children are pushed from 7 down to 0 to
            // be visited from 0 up. Negative child numbers mean no child, and numbers beyond the
            // node table are passed over.
            for (int s = 7; s >= 0; --s) {
                if (node.child[s] >= 0 &&
                    static_cast<std::size_t>(node.child[s]) < index.nodes.size()) {
                    stack.emplace_back(DenseTree::childCursor(index, cursor, s), depth + 1);
                }
            }
        }
    }

    if (!open(path)) {
        return false;
    }
    DiscardGuard guard(*this);
    // Called only after at least one node is done, so used isn't empty and the division is
    // defined.
    const auto reportNode = [&](std::size_t done) {
        progress.setProgress(static_cast<double>(done) * 100.0 / static_cast<double>(used.size()));
    };
    // This batch serves only as a question: a format that returns one supports batches, one that
    // returns null gets its points one by one.
    if (newBatch()) {
        if (!writeNodesInBatches(*cloud, reader, walk, used, reportNode)) {
            return false;
        }
    } else {
        DenseTree::NodeData data;
        std::vector<PointRecord> records;
        for (std::size_t n = 0; n < used.size(); ++n) {
            reader.readNode(used[n], data);
            // gather appends, so without this the previous node's points would be written again.
            // Reusing the vector also keeps its memory.
            records.clear();
            walk.gather(data, records);
            for (const PointRecord& record : records) {
                if (!writePoint(record)) {
                    return false;
                }
            }
            reportNode(n + 1);
        }
    }
    // Once the points are in, the guard steps back and the result is that of close alone.
    guard.release();
    return close();
}

// Two sets of batches take turns. With writes alongside, turn 1 formats set 0, turn 2 formats set
// 1 while set 0 is written, and a last turn formats nothing and only writes what is left. Batches
// are written by one worker at a time and in node order, so the output doesn't depend on the
// number of threads.
bool PointsWriter::writeNodesInBatches(DenseCloud& cloud, DenseReader& reader, const NodeWalk& walk,
                                       const std::vector<DenseTree::NodeCursor>& used,
                                       const std::function<void(std::size_t)>& reportNode) {
    // Points a batch should hold: enough that formatting and writing it outweigh handing it
    // out, few enough that a group of them stays small beside the cloud.
    constexpr std::uint64_t kBatchPoints = 65536;
    const int threads = internal::loopThreads();
    // Slot 0 reads through the caller's reader; the other slots open readers of their own as
    // they first need one, since a reader of node files reads one node at a time.
    std::vector<std::unique_ptr<DenseReader>> readers(static_cast<std::size_t>(threads));
    struct Scratch {
        DenseTree::NodeData data;
        std::vector<PointRecord> records;
    };
    std::vector<Scratch> scratch(static_cast<std::size_t>(threads));
    // Each batch is a run of consecutive nodes; a group of a few batches a thread is read and
    // formatted on the pool, then written in node order. The runs' lengths follow the points per
    // node read so far, which changes only where the batches end, never the bytes. Where the
    // format allows, a group's batches are written by one worker while the next group is
    // formatted (two sets of batches in turn); otherwise after it, on this thread.
    const bool alongside = writesBatchesAlongside();
    // Four batches a thread: with 8 threads a set has 32 batches, about two million points if each
    // holds 65536.
    const std::size_t group = std::max<std::size_t>(1, 4 * static_cast<std::size_t>(threads));
    std::vector<std::unique_ptr<PointBatch>> sets[2];
    struct Pending {
        std::size_t count = 0;            // batches of the set waiting to be written
        std::vector<std::size_t> runEnd;  // the node after each batch's run
        std::vector<std::uint64_t> gathered;
    } pending[2];
    // Stops at the first batch that can't be written, so nothing follows a gap.
    const auto writeSet = [&](int set) {
        for (std::size_t k = 0; k < pending[set].count; ++k) {
            if (!writeBatch(*sets[set][k])) {
                return false;
            }
        }
        return true;
    };
    // Progress and the walk's estimate after a set was written.
    std::uint64_t pointsRead = 0, nodesRead = 0;
    std::size_t reported = 0;
    // Runs on the calling thread after the parallel loop. The points counted are those read,
    // including ones the filters dropped, since the estimate is about points per node. Setting
    // count to zero marks the set as free.
    const auto account = [&](int set) {
        for (std::size_t k = 0; k < pending[set].count; ++k) {
            pointsRead += pending[set].gathered[k];
            reportNode(pending[set].runEnd[k]);
        }
        if (pending[set].count > 0) {
            nodesRead += pending[set].runEnd[pending[set].count - 1] - reported;
            reported = pending[set].runEnd[pending[set].count - 1];
        }
        pending[set].count = 0;
    };
    std::size_t first = 0;
    int set = 0;
    // The second condition gives the loop one more turn after the last nodes are formatted, in
    // which the final set is written.
    while (first < used.size() || pending[1 - set].count > 0) {
        Pending& now = pending[set];
        const int previous = 1 - set;
        now.runEnd.clear();
        // Before anything is known a node is taken to fill a batch, so the first runs are one node
        // long. After 1000000 points in 1000 nodes the estimate is 1001 and a run 65 nodes. Adding
        // 1 prevents a division by zero when the nodes so far were empty.
        const std::uint64_t perNode = nodesRead == 0 ? kBatchPoints : pointsRead / nodesRead + 1;
        const std::size_t run =
            static_cast<std::size_t>(std::clamp<std::uint64_t>(kBatchPoints / perNode, 1, 4096));
        // The runs follow one another without gaps from first onwards, and the last may be
        // shorter. When no nodes remain, runEnd stays empty.
        for (std::size_t at = first; at < used.size() && now.runEnd.size() < group;) {
            at = std::min(used.size(), at + run);
            now.runEnd.push_back(at);
        }
        const std::size_t count = now.runEnd.size();
        // Batches are made here, before the loop, so the workers don't change the vector. Later
        // turns use them again.
        while (sets[set].size() < count) {
            sets[set].push_back(newBatch());
        }
        // One counter a batch, so each worker writes to its own element and no lock is needed.
        now.gathered.assign(count, 0);
        // Item 0 writes the previous set when the writes go alongside; items 1.. format.
        const bool writing = alongside && pending[previous].count > 0;
        bool written = true;
        const std::size_t start = first;
        // One item more than there are batches, because item 0 is the write. It returns at once
        // when there is nothing to write alongside.
        internal::parallelForSlots(count + 1, 1, threads, [&](std::size_t item, int slot) {
            if (item == 0) {
                if (writing) {
                    written = writeSet(previous);
                }
                return;
            }
            const std::size_t k = item - 1;
            DenseReader* from = &reader;
            if (slot > 0) {
                std::unique_ptr<DenseReader>& own = readers[static_cast<std::size_t>(slot)];
                if (!own) {
                    own = std::make_unique<DenseReader>();
                    own->openFromCloud(cloud);
                }
                from = own.get();
            }
            Scratch& s = scratch[static_cast<std::size_t>(slot)];
            s.records.clear();
            // The first run starts where the last turn ended, each other one where the run before
            // it ended.
            for (std::size_t n = k == 0 ? start : now.runEnd[k - 1]; n < now.runEnd[k]; ++n) {
                from->readNode(used[n], s.data);
                now.gathered[k] += s.data.count;
                walk.gather(s.data, s.records);
            }
            // A batch that fails to format keeps why, and says so when written.
            (void)formatBatch(s.records.data(), s.records.size(), *sets[set][k]);
        });
        // From here the set counts as waiting to be written. first moves only now because the
        // workers took their start from it.
        now.count = count;
        if (count > 0) {
            first = now.runEnd.back();
        }
        if (pending[previous].count > 0) {
            // Written alongside above, or now, before this set, in node order.
            if (!writing) {
                written = writeSet(previous);
            }
            if (!written) {
                return false;
            }
            account(previous);
        }
        // Without writes alongside, a set is emptied in the turn that filled it, so the next turn
        // finds nothing pending.
        if (!alongside) {
            if (!writeSet(set)) {
                return false;
            }
            account(set);
        }
        set = previous;
    }
    return true;
}

PointsWriter::PointBatch::~PointBatch() = default;

// Reached only for formats whose newBatch returns a batch; these have to override this and
// writeBatch. The result here is ignored by the caller, so a failure has to surface in writeBatch.
bool PointsWriter::formatBatch(const PointRecord*, std::size_t, PointBatch&) const {
    return false;
}

bool PointsWriter::writeBatch(PointBatch&) {
    return false;
}

// Appends the points that pass the filters, with the cheap tests on the stored byte first and the
// ones that need a transformed position after them. It changes nothing but records, so several
// threads may run it on records of their own.
void PointsWriter::NodeWalk::gather(const DenseTree::NodeData& data,
                                    std::vector<PointRecord>& records) const {
    const DenseTree::NodeCursor& cube = data.cursor;
    const PointsWriter& w = *writer;
    // The cell step of each axis, the first product of the position below, once a node.
    double step[3], minimum[3];
    for (int a = 0; a < 3; ++a) {
        step[a] = (cube.maximum[a] - cube.minimum[a]) * kCellFraction;
        minimum[a] = cube.minimum[a];
    }
    for (std::uint64_t i = 0; i < data.count; ++i) {
        const DenseTree::Point& q = data.points[i];
        if (q.isRemoved()) {
            continue;
        }
        const int pointClass = q.pointClass();
        if (!classMask.empty() && classMask[static_cast<std::size_t>(pointClass)] == 0) {
            continue;
        }
        vector3<double> stored;
        // The half puts the point in the middle of its cell: in a cube from 0 to 128 the step is
        // 0.5, and cell 10 gives 5.25.
        for (int a = 0; a < 3; ++a) {
            stored[a] = minimum[a] + step[a] * (q.position[a] + 0.5);
        }
        const vector3<double> internal = projectivePoint(cloudMatrix, stored);
        if (crop && !insideRegion(w.region, internal)) {
            continue;
        }
        const vector3<double> output = w.transform.transformPoint(internal);
        if (limit && !insideBounds(w.bounds, output)) {
            continue;
        }
        vector3<double> normal{0, 0, 0};
        // Normals are stored as signed bytes, where 127 stands for 1. Each of the two matrices may
        // change the length, so it is restored after each; a zero normal stays zero.
        if (carryNormals) {
            const float k = 1.0f / 127.0f;
            const vector3<double> rawNormal{q.normal[0] * k, q.normal[1] * k, q.normal[2] * k};
            normal = normalisedOrZero(cloudLinear * rawNormal);
            normal = normalisedOrZero(w.transform.localRotation(internal) * normal);
        }
        PointRecord& record = records.emplace_back();
        record.x = output.x;
        record.y = output.y;
        record.z = output.z;
        record.nx = static_cast<float>(normal.x);
        record.ny = static_cast<float>(normal.y);
        record.nz = static_cast<float>(normal.z);
        record.red = q.colour[0];
        record.green = q.colour[1];
        record.blue = q.colour[2];
        record.pointClass = pointClass;
    }
}

// Estimates the length one pixel covers at the points, in internal units: depth times angular
// resolution, averaged over a point's projections, then the median over the points. A depth of 50
// and a resolution of 0.0002 give 0.01. Without a frame, points or any usable projection the
// result is 1.
double PointsWriter::sparseCloudResolution(PointCloud* cloud) const {
    if (cloud == nullptr) {
        return 1;
    }
    const std::shared_ptr<Frame> frame = cloud->frame();
    const std::shared_ptr<PointCloud::Points> points = frame ? cloud->points() : nullptr;
    if (!points) {
        return 1;
    }
    const PointCloudElements<PointCloud::Point>& p = points->elements;
    // Both lists are indexed by a point's place in the element list, not by its track id.
    std::vector<double> sum(p.size(), 0.0);
    std::vector<std::uint32_t> count(p.size(), 0);
    for (const PointCloud::ProjectionKey& key : cloud->projectionKeys()) {
        const std::shared_ptr<PointCloud::Projections> projections =
            cloud->projections(key.first, key.second);
        const std::shared_ptr<Camera> camera = frame->cameraByKey(key.first);
        if (!projections || !camera || !camera->base()) {
            continue;
        }
        const CameraBase& base = *camera->base();
        const int plane = key.second;
        // A plane without a calibration or a pose can't give a depth and is left out.
        if (!base.hasPlane(plane) || !base.hasTransform(plane)) {
            continue;
        }
        const Matrix4x4 t = base.transform(plane);
        const Matrix3x3 r = rotationPart(t);
        const vector3<double> centre{t(0, 3) / t(3, 3), t(1, 3) / t(3, 3), t(2, 3) / t(3, 3)};
        const Calibration calibration = base.calibration(plane);
        const double k = calibration.angularResolution();
        // Relies on the order of the enum: types up to equisolid_fisheye measure depth along the
        // viewing axis, later ones as straight distance. A point 3 ahead and 4 to the side has
        // depth 3 in the first case and 5 in the second.
        const bool planar = calibration.type <= Calibration::equisolid_fisheye;
        // Both lists are ordered by track id: one forward walk joins them.
        std::size_t at = 0;
        for (const PointCloud::Projection& projection : projections->elements) {
            const std::uint32_t track = projection.track_id;
            while (at < p.size() && p[at].track_id < track) {
                ++at;
            }
            // The remaining projections have track ids at least as high, so none of them can match
            // either.
            if (at == p.size()) {
                break;
            }
            const PointCloud::Point& point = p[at];
            // A fourth coordinate of 0 marks a point at infinity, which has no depth. at isn't
            // advanced after a match, so a further projection of the same track counts too.
            if (point.track_id != track || !point.valid() || point.coord[3] == 0) {
                continue;
            }
            const vector3<double> d{point.coord[0] - centre.x, point.coord[1] - centre.y,
                                    point.coord[2] - centre.z};
            double depth = 0;
            if (planar) {
                depth = r(0, 2) * d.x + r(1, 2) * d.y + r(2, 2) * d.z;
            } else {
                const vector3<double> local{r(0, 0) * d.x + r(1, 0) * d.y + r(2, 0) * d.z,
                                            r(0, 1) * d.x + r(1, 1) * d.y + r(2, 1) * d.z,
                                            r(0, 2) * d.x + r(1, 2) * d.y + r(2, 2) * d.z};
                depth = local.norm();
            }
            sum[at] += depth * k;
            ++count[at];
        }
    }
    std::vector<double> means;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Points without a usable projection are left out, which also avoids dividing by zero.
        if (count[i] > 0) {
            means.push_back(sum[i] / count[i]);
        }
    }
    if (means.empty()) {
        return 1;
    }
    // Puts only the middle element in place, without a full sort. For an even count it is the
    // upper of the two: of 4 means, the third smallest. A few far-off points hardly move it.
    const auto middle = means.begin() + static_cast<std::ptrdiff_t>(means.size() / 2);
    std::nth_element(means.begin(), middle, means.end());
    return *middle;
}

// Follows the order of writeDenseCloud, but on one thread and point by point. Tracks are required
// as well as points because the colours come from them.
bool PointsWriter::writePointCloud(PointCloud* cloud, const std::string& path,
                                   const ProgressCallback& progress) {
    if (cloud == nullptr) {
        return false;
    }
    const std::shared_ptr<Frame> frame = cloud->frame();
    if (!frame) {
        return false;
    }
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    const std::shared_ptr<PointCloud::Tracks> tracks = cloud->tracks();
    if (!points || !tracks) {
        return false;
    }
    const bool crop = cropping();
    const bool limit = boundsValid();
    if (needsBounds()) {
        Box3 box = emptyBox();
        // Uses the same validity and crop tests as the writing loop below, so the box covers what
        // will be written. If one loop changes, the other has to follow, or points may fall
        // outside the quantised range.
        for (const PointCloud::Point& p : points->elements) {
            if (!p.valid() || p.coord[3] == 0) {
                continue;
            }
            const vector3<double> internal{p.coord[0], p.coord[1], p.coord[2]};
            if (crop && !insideRegion(region, internal)) {
                continue;
            }
            addToBox(box, transform.transformPoint(internal));
        }
        if (limit) {
            box = intersectBoxes(box, bounds);
        }
        computeOffsetScale(box, sparseCloudResolution(cloud) * 0.25);
    }
    // The records made below are given no class, so none above 0 is announced. The count includes
    // points that the tests below may skip.
    expectedMaxClass = 0;
    expectedPointCount = points->elements.size();
    std::vector<vector3<float>> estimated;
    // The result runs parallel to the points: entry i belongs to point i, including those skipped
    // later.
    if (normals) {
        cloud->estimateNormals(points, estimated);
    }

    if (!open(path)) {
        return false;
    }
    DiscardGuard guard(*this);
    const PointCloudElements<PointCloud::Point>& p = points->elements;
    const PointCloudElements<PointCloud::Track>& colours = tracks->elements;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (!p[i].valid() || p[i].coord[3] == 0) {
            continue;
        }
        const vector3<double> internal{p[i].coord[0], p[i].coord[1], p[i].coord[2]};
        if (crop && !insideRegion(region, internal)) {
            continue;
        }
        const vector3<double> output = transform.transformPoint(internal);
        if (limit && !insideBounds(bounds, output)) {
            continue;
        }
        PointRecord record;
        record.x = output.x;
        record.y = output.y;
        record.z = output.z;
        // A list of normals shorter than the points leaves the rest with the record's default
        // normal.
        if (normals && i < estimated.size()) {
            const vector3<double> n{estimated[i].x, estimated[i].y, estimated[i].z};
            const vector3<double> turned = normalisedOrZero(transform.localRotation(internal) * n);
            record.nx = static_cast<float>(turned.x);
            record.ny = static_cast<float>(turned.y);
            record.nz = static_cast<float>(turned.z);
        }
        // The track id serves directly as the place in the track list. A point whose id lies
        // beyond its end keeps the record's default colour.
        const std::uint32_t track = p[i].track_id;
        if (track < colours.size()) {
            record.red = colours[track].color[0];
            record.green = colours[track].color[1];
            record.blue = colours[track].color[2];
        }
        if (!writePoint(record)) {
            return false;
        }
        // Counts the place in the list, not the points written, so skipped points make the value
        // jump. For 200 points the last value is at most 99.5.
        progress.setProgress(static_cast<double>(i) * 100.0 / static_cast<double>(p.size()));
    }
    guard.release();
    return close();
}

}  // namespace orb
