/*
 * Colours mesh vertices from a dense cloud held as a tree of cubes: a vertex gets a weighted mean
 * of the point colours around it, gathered from ever wider kernels until a total weight of 1 is
 * reached. colorFromDenseCloud first builds a table of accepted point counts and mean colours per
 * node, then runs the vertex loop in parallel; the table prunes the walks through the tree and
 * supplies coarse colours where points are sparse. colorize takes the same path after packing the
 * tie points into a temporary cloud. Both passes apply the class filter, so it must be set before
 * colouring and left alone until the call returns. The node table is a member rewritten by each
 * call and only read by the threads, so one object cannot run two colouring calls at once.
 */
#include "mesh/generation/vertex_colorizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_cache_lru.h"
#include "dense/storage/dense_points.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tree.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/block_pool.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/matrix.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"
#include "mesh/generation/elevation_source.h"

namespace orb {

namespace {

// The quadratic B-spline: 3/4 - t^2 inside 1/2, (3/2 - |t|)^2 / 2 out to 3/2, else 0.
double bspline(double t) {
    // The two pieces meet at |t| = 1/2, where both give 0.5, and the second falls to 0 at 3/2.
    // Weights at unit spacing sum to 1, for example 0.125 + 0.75 + 0.125 for t = -1, 0, 1. A
    // product over three axes peaks at 0.75^3, about 0.42, so one point alone cannot fill the
    // budget at the finest radius.
    const double a = std::fabs(t);
    if (a < 0.5) {
        return 0.75 - t * t;
    }
    if (a < 1.5) {
        return 0.5 * (1.5 - a) * (1.5 - a);
    }
    return 0;
}

// A negative child index means an empty slot. Points are read from leaves only; inner nodes are
// represented by their entry in nodeColors.
bool isLeaf(const DenseTree::Node& node) {
    return std::all_of(std::begin(node.child), std::end(node.child), [](auto c) { return c < 0; });
}

// Weighted colour sums that fill a budget of weight 1.
struct Budget {
    // Stays within 0 to 1. The colour sums carry the same weights, so once the weight is 1 they
    // are the mean colour and need no division.
    double weight = 0;
    double rgb[3] = {0, 0, 0};

    // Adds a level's sums whole, or the share of them that fills the budget. True when full.
    bool spend(double w, const double sums[3]) {
        // With 0.7 spent and w = 0.6, f is 0.5: half of the level's sums are added and the weight
        // ends at exactly 1. A level without weight never enters this branch while the budget is
        // at most 1, so w is not 0 in the division.
        if (weight + w > 1) {
            const double f = (1 - weight) / w;
            for (int c = 0; c < 3; ++c) {
                rgb[c] += sums[c] * f;
            }
            weight = 1;
            return true;
        }
        for (int c = 0; c < 3; ++c) {
            rgb[c] += sums[c];
        }
        weight += w;
        // The sum may land on exactly 1 without exceeding it, which also counts as full.
        return weight == 1;
    }
};

// What every vertex of one colouring call shares (read only in the loop).
struct ColorWork {
    // The references point at objects owned by the running colorFromDenseCloud call, so this
    // struct must not outlive it.
    const VertexColorizer& colorizer;
    const DenseTree::Index& index;
    DenseCloudCacheLRU& cache;
    double step[3];  // code spacing of the deepest level
    int presentLevels;
    Matrix4x4 inverseTransform;

    // Must stay the same test as the one in computeNodeColors: nodes whose count is 0 are skipped
    // unread, so a point accepted only here would be lost.
    bool accepted(const DenseTree::Point& p) const {
        return !p.isRemoved() &&
               (colorizer.classFilter.empty() || colorizer.classFilter[p.pointClass()] != 0);
    }
    std::uint64_t count(std::int32_t node) const {
        return colorizer.nodeColors[std::size_t(node)].count;
    }
};

// Kernel sums of the accepted points of one leaf around q at radius r: weight, then colours.
void addLeafPoints(const ColorWork& work, const DenseTree::NodeCursor& leaf, const double q[3],
                   const double r[3], double sums[4]) {
    // Holding the shared pointer keeps the points alive while they are summed, whatever the cache
    // does with its own entry in the meantime.
    const std::shared_ptr<DenseTree::NodeData> data = work.cache.get(leaf.node);
    if (!data) {
        return;  // the cache reported the read; the node contributes nothing
    }
    // Codes of this leaf are spaced by its own side / 256, whatever its depth.
    double spacing[3];
    // Exclusive lower and inclusive upper code bound per axis, used to reject points by integer
    // comparison before any kernel is evaluated.
    int lo[3];
    int hi[3];
    for (int a = 0; a < 3; ++a) {
        spacing[a] = (leaf.maximum[a] - leaf.minimum[a]) / DenseTree::kCellsPerAxis;
        // Written as a negation so that NaN is refused too; a leaf without extent on some axis
        // adds nothing.
        if (!(spacing[a] > 0)) {
            return;
        }
        // Only codes inside (lo, hi] can lie within 1.5 r of q.
        const double from = (q[a] - leaf.minimum[a] - 1.5 * r[a]) / spacing[a];
        const double to = (q[a] - leaf.minimum[a] + 1.5 * r[a]) / spacing[a];
        // With q 100 codes into the leaf and r of 8 codes, the range is 88 to 112 and codes 89 to
        // 112 pass; code 88 lies exactly 1.5 r away, where the kernel is 0. Clamping comes before
        // the conversion to int because a distant q could exceed its range. The limit -1 still
        // lets code 0 through, and 256 as lower bound lets no code of the leaf through.
        lo[a] = int(std::clamp(std::floor(from), -1.0, 256.0));
        hi[a] = int(std::clamp(std::floor(to), -1.0, 256.0));
    }
    for (std::uint64_t i = 0; i < data->count; ++i) {
        const DenseTree::Point& p = data->points[i];
        bool inside = work.accepted(p);
        for (int a = 0; a < 3 && inside; ++a) {
            inside = p.position[a] > lo[a] && p.position[a] <= hi[a];
        }
        if (!inside) {
            continue;
        }
        double w = 1;
        for (int a = 0; a < 3; ++a) {
            const double x = leaf.minimum[a] + p.position[a] * spacing[a];
            w *= bspline((x - q[a]) / r[a]);
        }
        if (w != 0) {
            sums[0] += w;
            for (int c = 0; c < 3; ++c) {
                sums[c + 1] += w * p.colour[c];
            }
        }
    }
}

// Kernel sums at radius r of every leaf whose cube, widened by 1.5 r, holds q.
void pointSums(const ColorWork& work, const double q[3], const double r[3], double sums[4],
               std::vector<DenseTree::NodeCursor>& stack) {
    // Depth-first walk from the root on a stack lent by the caller, whose capacity is reused
    // between vertices. The sums are added to, not reset, so the caller passes them zeroed.
    stack.assign(1, DenseTree::nodeCube(work.index, 0));
    while (!stack.empty()) {
        const DenseTree::NodeCursor cursor = stack.back();
        stack.pop_back();
        // A subtree without accepted points is dropped here, before its leaves are requested from
        // the cache. The box test is valid for inner nodes as well, since a child's cube lies
        // inside its parent's.
        bool near = work.count(cursor.node) != 0;
        for (int a = 0; a < 3 && near; ++a) {
            near = q[a] >= cursor.minimum[a] - 1.5 * r[a] && q[a] <= cursor.maximum[a] + 1.5 * r[a];
        }
        if (!near) {
            continue;
        }
        const DenseTree::Node& node = work.index.nodes[std::size_t(cursor.node)];
        if (isLeaf(node)) {
            addLeafPoints(work, cursor, q, r, sums);
            continue;
        }
        for (int slot = 7; slot >= 0; --slot) {  // slot 0 is visited first
            if (node.child[slot] >= 0) {
                stack.push_back(DenseTree::childCursor(work.index, cursor, slot));
            }
        }
    }
}

// Node-mean sums per depth (count-weighted colours, then the weight) around q.
void nodeSums(const ColorWork& work, const double q[3], std::vector<double>& depthSums,
              std::vector<std::pair<DenseTree::NodeCursor, int>>& stack) {
    // Four values per depth, with depth 0 for the root.
    depthSums.assign(std::size_t(4 * work.presentLevels), 0.0);
    stack.assign(1, {DenseTree::nodeCube(work.index, 0), 0});
    while (!stack.empty()) {
        const auto [cursor, depth] = stack.back();
        stack.pop_back();
        const VertexColorizer::NodeColor& nc = work.colorizer.nodeColors[std::size_t(cursor.node)];
        if (nc.count == 0 || depth >= work.presentLevels) {
            continue;
        }
        double w = 1;
        for (int a = 0; a < 3; ++a) {
            // The kernel width doubles with each level towards the root, starting from step *
            // kCellsPerAxis at the deepest depth present. It equals the node's cube side when that
            // depth is index.levels - 1.
            const double edge = work.step[a] * DenseTree::kCellsPerAxis *
                                std::ldexp(1.0, work.presentLevels - 1 - depth);
            const double centre = 0.5 * (cursor.minimum[a] + cursor.maximum[a]);
            w *= bspline((q[a] - centre) / edge);
        }
        // Skipping the children as well loses nothing where the edge is the cube side: a child's
        // centre is a quarter edge from its parent's and its kernel reaches 1.5 half edges, so it
        // ends 0.25 + 0.75 = 1 edge from the parent's centre, inside the parent's own reach of
        // 1.5.
        if (w == 0) {
            continue;
        }
        double* sums = &depthSums[std::size_t(4 * depth)];
        // Weighting by count makes a node's mean stand for all of its accepted points: 200 points
        // with q at the cube's centre give 200 * 0.42, about 84.
        const double cw = double(nc.count) * w;
        sums[0] += cw * nc.red;
        sums[1] += cw * nc.green;
        sums[2] += cw * nc.blue;
        // The weight comes last here, while pointSums puts it first; colorVertex reads the two
        // layouts accordingly.
        sums[3] += cw;
        const DenseTree::Node& node = work.index.nodes[std::size_t(cursor.node)];
        for (int slot = 7; slot >= 0; --slot) {
            if (node.child[slot] >= 0) {
                stack.push_back({DenseTree::childCursor(work.index, cursor, slot), depth + 1});
            }
        }
    }
}

// Per-thread scratch of the vertex loop.
struct VertexScratch {
    // The vectors keep their capacity from vertex to vertex, so the loop seldom allocates. One
    // instance must not be shared between threads.
    std::vector<DenseTree::NodeCursor> cursors;
    std::vector<std::pair<DenseTree::NodeCursor, int>> depthCursors;
    std::vector<double> depthSums;
};

// Spends the budget from fine to coarse: points within four radii, then node means from the
// deepest level up, then the mean of the whole cloud for what is left. A vertex far from any point
// therefore still gets a colour.
void colorVertex(const ColorWork& work, Mesh::Vertex& vertex, VertexScratch& scratch) {
    const double p[4] = {vertex.position.x, vertex.position.y, vertex.position.z, 1.0};
    double h[4] = {0, 0, 0, 0};
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            h[row] += work.inverseTransform(row, col) * p[col];
        }
    }
    // The node cubes and codes are in the cloud's own coordinates, so the vertex is carried there
    // by the inverse transform; dividing by h[3] keeps this right for a transform with a
    // projective last row.
    const double q[3] = {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
    Budget budget;
    bool full = false;
    // The radii are 8, 16, 32 and 64 steps. The loop ends as soon as the budget is full, so dense
    // places are coloured from the nearest points alone and avoid the costlier wide kernels.
    for (int k = 3; k <= 6 && !full; ++k) {
        const double r[3] = {work.step[0] * (1 << k), work.step[1] * (1 << k),
                             work.step[2] * (1 << k)};
        double sums[4] = {0, 0, 0, 0};
        pointSums(work, q, r, sums, scratch.cursors);
        // Factors 1, 1/4, 1/16 and 1/64. Points on a surface grow fourfold in number as the radius
        // doubles, so this keeps the levels comparable. On a flat axis-aligned patch through the
        // vertex with one point per 100 square steps, each radius yields about 0.75 * 64 / 100 =
        // 0.48: two radii spend 0.96 and the third supplies the last 0.04.
        const double scale = 1.0 / double(1 << (2 * (k - 3)));
        const double scaled[3] = {sums[1] * scale, sums[2] * scale, sums[3] * scale};
        full = budget.spend(sums[0] * scale, scaled);
    }
    if (!full) {
        nodeSums(work, q, scratch.depthSums, scratch.depthCursors);
        for (int j = 0; j < work.presentLevels && !full; ++j) {
            // Depths are read from the deepest up. With three levels present, j = 0 reads depth 2
            // at offset 8 with factor 1/1024, and j = 2 reads the root at offset 0 with factor
            // 1/4096, so coarser means count for less per point.
            const double* sums = &scratch.depthSums[std::size_t(4 * (work.presentLevels - 1 - j))];
            const double scale = std::ldexp(1.0, -(10 + j));
            const double scaled[3] = {sums[0] * scale, sums[1] * scale, sums[2] * scale};
            full = budget.spend(sums[3] * scale, scaled);
        }
        if (!full) {
            const VertexColorizer::NodeColor& root = work.colorizer.nodeColors[0];
            // Topping up with the root's mean brings the weight to 1; without it a partly filled
            // budget would come out too dark.
            const double rest = 1 - budget.weight;
            budget.rgb[0] += rest * root.red;
            budget.rgb[1] += rest * root.green;
            budget.rgb[2] += rest * root.blue;
        }
    }
    for (int c = 0; c < 3; ++c) {
        // Fractions are cut off, not rounded, so 199.9 becomes 199. The clamp keeps the conversion
        // to a byte in range. Only colour components 0 to 2 are written.
        vertex.color[std::size_t(c)] =
            std::uint8_t(std::clamp(std::trunc(budget.rgb[c]), 0.0, 255.0));
    }
}

// Largest depth of the node table + 1.
int presentLevelCount(const DenseTree::Index& index) {
    // The root must exist, as it is read without a check; colorFromDenseCloud calls this only
    // after computeNodeColors has refused an empty node table. A lone root gives 1.
    int deepest = 0;
    std::vector<std::pair<std::int32_t, int>> stack{{0, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (std::int32_t child : index.nodes[std::size_t(node)].child) {
            if (child >= 0 && std::size_t(child) < index.nodes.size()) {
                stack.push_back({child, depth + 1});
            }
        }
    }
    return deepest + 1;
}

// The parallel vertex loop: contiguous parts, the first exception held and rethrown after.
void colorVertices(const ColorWork& work, Mesh& mesh, const ProgressCallback& progress) {
    // Each part writes only its own vertices and shares nothing else that changes except the
    // progress total. Colours are written in place, so after an exception the vertices already
    // done keep their new colours.
    const std::size_t n = mesh.vertices.size();
    ExceptionHolder holder;
    std::mutex progressMutex;
    std::uint64_t reported = 0;
    internal::parallelParts(
        n, internal::loopThreads(), [&](std::size_t, std::size_t begin, std::size_t end) {
            VertexScratch scratch;
            std::uint64_t counter = 0;
            // A failure in any part makes the others stop before their next vertex.
            for (std::size_t i = begin; i < end && !holder.failed(); ++i) {
                runCapturing(holder, [&] {
                    colorVertex(work, mesh.vertices[i], scratch);
                    // Each part reports in batches of 100001 vertices to keep the lock rare. A
                    // remainder below that is never added, so the caller sets 100 at the end.
                    if (++counter > 100000) {
                        std::lock_guard<std::mutex> lock(progressMutex);
                        reported += counter;
                        counter = 0;
                        progress.setProgress(100.0 * double(reported) / double(n));
                    }
                });
            }
        });
    rethrowCaptured(holder);
}

// The valid tie points at a finite position (w != 0) as dense input points of class 0, coloured
// by their tracks, with unit normals towards the aligned cameras that see them (zero when none
// does). Points naming a track that does not exist are left out.
std::vector<DensePoints::InputPoint> tiePointRecords(const Frame& frame,
                                                     const PointCloud& pointCloud,
                                                     const PointCloud::Points& points,
                                                     const PointCloud::Tracks& tracks) {
    // Records keep the index of their point until the final pass, so that normals can be summed by
    // that index; unusable points are filtered out only then.
    std::vector<DensePoints::InputPoint> records(points.elements.size());
    std::vector<double> normals(3 * records.size(), 0.0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const PointCloud::Point& p = points.elements[i];
        for (int a = 0; a < 3; ++a) {
            records[i].position[a] = p.coord[a];
        }
        if (p.track_id < tracks.elements.size()) {
            for (int c = 0; c < 3; ++c) {
                records[i].colour[c] = tracks.elements[p.track_id].color[c];
            }
        }
    }
    for (const std::shared_ptr<Camera>& camera : frame.cameras()) {
        if (!camera || !camera->base()->hasTransform(0)) {
            continue;
        }
        const vector3<double> c = camera->base()->center(0);
        const float centre[3] = {float(c.x), float(c.y), float(c.z)};
        const auto projections = pointCloud.projectionsOfCamera(*camera, 0);
        if (!projections) {
            continue;
        }
        for (const PointCloud::Projection& projection : projections->elements) {
            const std::size_t i = projection.track_id;
            if (i >= records.size() || !points.elements[i].valid() ||
                points.elements[i].coord[3] == 0) {
                continue;
            }
            double d[3];
            for (int a = 0; a < 3; ++a) {
                d[a] = double(centre[a]) - double(records[i].position[a]);
            }
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (int a = 0; a < 3 && length >= 1e-20; ++a) {
                // Each camera adds a unit direction, so near and far cameras count alike. A point
                // closer than 1e-20 to the camera centre has no direction and is skipped.
                normals[3 * i + std::size_t(a)] += d[a] / length;
            }
        }
    }
    std::vector<DensePoints::InputPoint> kept;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const PointCloud::Point& p = points.elements[i];
        if (!p.valid() || p.coord[3] == 0 || p.track_id >= tracks.elements.size()) {
            continue;
        }
        const double* n = &normals[3 * i];
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int a = 0; a < 3; ++a) {
            // Directions (1, 0, 0) and (0, 0, 1) sum to length 1.41 and give (0.71, 0, 0.71). The
            // sum is also near zero when opposite directions cancel, and then the normal is zero
            // too.
            records[i].normal[a] = length < 1e-20 ? 0.0f : float(n[a] / length);
        }
        kept.push_back(records[i]);
    }
    return kept;
}

}  // namespace

VertexColorizer::VertexColorizer() = default;

// An empty set accepts all classes, as an empty filter means no filtering. Values outside 0 to 255
// are ignored: {2, 300} accepts class 2 only, while {300} leaves a filter that accepts nothing.
void VertexColorizer::setClasses(const std::set<std::int32_t>& classes) {
    classFilter.clear();
    if (classes.empty()) {
        return;
    }
    classFilter.assign(256, 0);
    for (std::int32_t c : classes) {
        if (c >= 0 && c < 256) {
            classFilter[std::size_t(c)] = 1;
        }
    }
}

// Fills nodeColors bottom-up, with leaves averaged from their points and inner nodes from their
// children. False only means there are no nodes; a cloud whose points are all rejected returns
// true with a root count of 0, which the caller tests.
bool VertexColorizer::computeNodeColors(DenseReader& reader) {
    const DenseTree::Index& index = reader.index();
    nodeColors.assign(index.nodes.size(), NodeColor{});
    if (index.nodes.empty()) {
        return false;
    }
    // Post-order from the root: a node is finished once all its children are.
    std::vector<std::pair<std::int32_t, bool>> stack{{0, false}};
    DenseTree::NodeData data;
    while (!stack.empty()) {
        // Copied, not referenced, because the pushes and the pop below would invalidate a
        // reference into the stack. The reference into nodeColors stays valid, as that vector was
        // sized beforehand.
        const auto [node, childrenDone] = stack.back();
        const DenseTree::Node& entry = index.nodes[std::size_t(node)];
        NodeColor& nc = nodeColors[std::size_t(node)];
        if (!childrenDone && !isLeaf(entry)) {
            // The inner node stays on the stack beneath its children and is met again, now marked,
            // once they are finished.
            stack.back().second = true;
            for (int slot = 7; slot >= 0; --slot) {
                if (entry.child[slot] >= 0 && std::size_t(entry.child[slot]) < index.nodes.size()) {
                    stack.push_back({entry.child[slot], false});
                }
            }
            continue;
        }
        stack.pop_back();
        double sums[3] = {0, 0, 0};
        if (isLeaf(entry)) {
            reader.readNode(reader.nodeCube(node), data);
            for (std::uint64_t i = 0; i < data.count; ++i) {
                const DenseTree::Point& p = data.points[i];
                if (p.isRemoved() || (!classFilter.empty() && classFilter[p.pointClass()] == 0)) {
                    continue;
                }
                ++nc.count;
                for (int c = 0; c < 3; ++c) {
                    sums[c] += p.colour[c];
                }
            }
        } else {
            for (std::int32_t child : entry.child) {
                if (child >= 0 && std::size_t(child) < index.nodes.size()) {
                    const NodeColor& cc = nodeColors[std::size_t(child)];
                    nc.count += cc.count;
                    // Means are weighted by count: 3 points of red 100 and 1 of red 200 give 500 /
                    // 4 = 125, the same as averaging the points directly.
                    sums[0] += double(cc.count) * cc.red;
                    sums[1] += double(cc.count) * cc.green;
                    sums[2] += double(cc.count) * cc.blue;
                }
            }
        }
        // A node without accepted points gets colour 0 and count 0, and the walks skip it by that
        // count.
        const double divisor = nc.count == 0 ? 1.0 : double(nc.count);
        nc.red = sums[0] / divisor;
        nc.green = sums[1] / divisor;
        nc.blue = sums[2] / divisor;
    }
    return true;
}

bool VertexColorizer::colorFromDenseCloud(MeshModel& model, DenseCloud* cloud,
                                          const ProgressCallback& progress) {
    if (cloud == nullptr) {
        return false;
    }
    const std::shared_ptr<Mesh> mesh = model.mesh();
    if (!mesh) {
        return false;
    }
    auto reader = std::make_shared<DenseReader>();
    reader->openFromCloud(*cloud);
    DenseCloudCacheLRU cache(reader);
    const DenseTree::Index& index = reader->index();
    // Codes along one axis of the root at the deepest level: 7 levels give 256 * 64 = 16384. The
    // max keeps a level count of 0 from halving the result.
    const double deepestCells =
        DenseTree::kCellsPerAxis * std::ldexp(1.0, std::max(0, index.levels - 1));

    internal::StageClock::time_point start = internal::StageClock::now();
    logOut() << "processing nodes... " << std::flush;
    if (!computeNodeColors(*reader)) {
        return false;
    }
    logOut() << " done in " << internal::secondsSince(start) << " sec" << std::endl;
    // Without an accepted point there is no mean to fall back on, so the mesh is left untouched.
    if (nodeColors.empty() || nodeColors[0].count == 0) {
        return false;
    }
    ColorWork work{*this, index, cache, {}, presentLevelCount(index), inverse(cloud->transform())};
    for (int a = 0; a < 3; ++a) {
        work.step[a] = index.rootSize[a] / deepestCells;
    }
    start = internal::StageClock::now();
    logOut() << "calculating colors... " << std::flush;
    colorVertices(work, *mesh, progress);
    progress.setProgress(100);
    logOut() << " done in " << internal::secondsSince(start) << " sec" << std::endl;
    return true;
}

// A missing point cloud, chunk or frame throws; having nothing to colour from, or nothing to
// colour, returns false and leaves the mesh as it was.
bool VertexColorizer::colorize(MeshModel& model, const std::shared_ptr<PointCloud>& pointCloud,
                               const ProgressCallback& progress) {
    if (!pointCloud) {
        throw null_point_cloud();
    }
    if (!pointCloud->chunk()) {
        throw null_chunk();
    }
    const std::shared_ptr<Frame> frame = pointCloud->frame();
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<PointCloud::Tracks> tracks = pointCloud->tracks();
    const std::shared_ptr<PointCloud::Points> points = pointCloud->points();
    if (!tracks || !points) {
        return false;
    }
    const std::vector<DensePoints::InputPoint> kept =
        tiePointRecords(*frame, *pointCloud, *points, *tracks);
    if (kept.empty()) {
        return false;
    }
    const std::shared_ptr<Mesh> mesh = model.mesh();
    if (!mesh || mesh->vertices.empty()) {
        return false;  // no extent to size the temporary cloud by, and nothing to colour
    }
    Box3 box = emptyBox();
    for (const Mesh::Vertex& v : mesh->vertices) {
        addToBox(box, vector3<double>(v.position));
    }
    double extent = std::max(box[3] - box[0], box[4] - box[1]);
    if (!(extent > 0)) {
        extent = box[5] - box[2];  // a mesh standing upright on one spot: size by its height
    }
    if (!(extent > 0)) {
        return false;
    }
    // The code step follows the tie points' spacing where that is the coarser: the kernels reach
    // 8 to 64 steps, and tie points lie hundreds of the mesh's extent / 16384 apart, which would
    // leave every vertex little more than the mean colour of all the points. At a quarter of the
    // spacing, as a dense cloud stores its points, the finest kernel holds a few of them.
    std::vector<vector3<float>> positions(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        positions[i] = {kept[i].position[0], kept[i].position[1], kept[i].position[2]};
    }
    // With an extent of 100 and tie points 2 apart, the candidates are 0.006 and 0.5, so the step
    // is 0.5 and a radius of 8 steps spans two spacings.
    const double step =
        std::max(extent / 16384, PointElevationSource::estimateSpacing(positions) / 4);
    auto container = std::make_shared<DensePoints>();
    container->init(box, step);
    if (!container->addPoints(kept)) {
        return false;
    }
    container->hasColours = true;
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = container;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    return colorFromDenseCloud(model, cloud.get(), progress);
}

}  // namespace orb
