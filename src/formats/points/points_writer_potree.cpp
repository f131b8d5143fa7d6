/*
 * Thins points into an octree and streams it into a zip archive, node by node. Both writers gather
 * the exact box of the kept points first, because the octree's depth, spacing and root cube follow
 * from it. The dense path then fills and writes one subtree after another, choosing points through
 * the filter, while the tie point path keeps its points in memory and adds them from the root.
 * Finishing writes the remaining nodes, then the hierarchy, then the description. That order is
 * needed: the hierarchy reads the counts, and the description the tight box, that writing the
 * nodes leaves behind.
 */
#include "formats/points/points_writer_potree.h"

#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "document/components/point_cloud.h"
#include "document/photos/meta_data.h"
#include "formats/points/internal/points_file_writer.h"
#include "formats/zip/zip_writer.h"

namespace orb {

namespace {

constexpr int kGridCells = 128;
constexpr int kCellSlots = 4;
// Shared by the entry paths, the chunk split in writeHierarchy and the value in cloud.js; the
// three must agree or a reader looks for chunks under the wrong paths.
constexpr std::size_t kHierarchyStep = 5;
// Deepest octree the writer builds; a box needing more is refused.
constexpr int kMaxPotreeLevels = 41;

struct PotreePoint {
    double position[3] = {0, 0, 0};
    std::uint8_t rgba[4] = {0, 0, 0, 255};
    std::int32_t pointClass = 0;
};

// A node owns its children and points back to its parent; the null parent of the root ends the
// climbs in add and owns. Nodes live on the heap and are not moved, so the pointers gathered by
// buildSkeleton stay valid while the tree grows.
struct PotreeNode {
    int level = 0;
    Box3 box = emptyBox();
    std::string name;
    std::vector<PotreePoint> points;
    // Grid cell key to indexes into `points`, with -1 for a free slot. The indexes mean nothing
    // once the points are released, so both are dropped together.
    std::map<std::int32_t, std::array<std::int32_t, kCellSlots>> grid;
    PotreeNode* parent = nullptr;
    std::unique_ptr<PotreeNode> children[8];
    // Outlives the points: flushNode frees them, and writeHierarchy later works from this count
    // alone. Zero means not written or written without points.
    std::uint32_t writtenCount = 0;
    bool written = false;

    double middle(int axis) const { return (box[axis] + box[axis + 3]) * 0.5; }
    // The child whose side of the midpoints holds the point (a midpoint itself goes up):
    // bit 4 upper x, bit 2 upper y, bit 1 upper z.
    int childIndexOf(const double p[3]) const {
        // For a cube from 0 to 8, the point (4, 1, 7) gives 1 for z, 0 for y and 4 for x, so child
        // 5.
        return (p[2] >= middle(2) ? 1 : 0) + (p[1] >= middle(1) ? 2 : 0) +
               (p[0] >= middle(0) ? 4 : 0);
    }
    // Must use the same midpoints as childIndexOf, or a point could be sent to a child whose box
    // does not hold it. Child 5 of a cube from 0 to 8 spans x 4 to 8, y 0 to 4 and z 4 to 8.
    Box3 childBox(int index) const {
        Box3 b = box;
        const int bits[3] = {4, 2, 1};
        for (int a = 0; a < 3; ++a) {
            if ((index & bits[a]) != 0) {
                b[a] = middle(a);
            } else {
                b[a + 3] = middle(a);
            }
        }
        return b;
    }
    // Creates the child on first request and returns the same node afterwards. Asking is enough to
    // make a node, so callers that just want to test a place use childBox instead.
    PotreeNode& child(int index) {
        if (!children[index]) {
            auto c = std::make_unique<PotreeNode>();
            c->level = level + 1;
            c->box = childBox(index);
            // The root's name is empty, so a name has as many digits as its node's level: child 5
            // of child 0 is "05".
            c->name = name + static_cast<char>('0' + index);
            c->parent = this;
            children[index] = std::move(c);
        }
        return *children[index];
    }
};

std::string jsonNumber(double v) {
    char buffer[64];
    // Gives the shortest text that reads back as the same double, whatever the locale. No
    // terminator is written, so the end comes from the returned pointer.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(kHex[(c >> 4) & 0xF]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

// Order of use: init, the attribute flags and projection, zip.open, then add and flushNode, and
// finish last. A node that has been flushed must get no more points, since its entry is already in
// the archive.
class PotreeOctree {
  public:
    // The levels, spacings and root cube for a box and the finest spacing.
    // Fails: false for a spacing that is not positive and finite, or a box too large for it.
    [[nodiscard]] bool init(const Box3& box, double finest) {
        // Written as a negated comparison so that NaN is refused as well.
        if (!(finest > 0) || !std::isfinite(finest) || isEmptyBox(box)) {
            return false;
        }
        const double extent = std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]});
        int k = 0;
        // Doubles the spacing until 128 cells of it cover the longest side. A finest spacing of
        // 1/64 and an extent of 299/64 try cubes of 2, 4 and 8, giving k = 2: three levels, root
        // spacing 1/16. A single point has extent 0 and gets one level.
        while (kGridCells * std::ldexp(finest, k) < extent) {
            if (++k >= kMaxPotreeLevels) {
                return false;
            }
        }
        levels = k + 1;
        spacing = std::ldexp(finest, k);
        // The largest power of ten not above a quarter of the finest spacing: 0.015625 / 4 is
        // about 0.0039, so the scale is 0.001. Stored coordinates thus stay much finer than the
        // distance between points.
        scale = std::pow(10.0, std::floor(std::log10(finest * 0.25)));
        for (int a = 0; a < 3; ++a) {
            boundingBox[a] = box[a];
            // The same side on each axis, which lets tryAdd take a node's spacing from its x side
            // alone.
            boundingBox[a + 3] = box[a] + kGridCells * spacing;
        }
        tight = emptyBox();
        root = std::make_unique<PotreeNode>();
        root->box = boundingBox;
        // A tiny spacing can underflow the scale to zero, and flushNode divides by it.
        return std::isfinite(scale) && scale > 0;
    }

    // The point at or above `at` (from the root down), else in the first descendant of `at`
    // that takes it.
    void add(PotreeNode& at, const PotreePoint& p) {
        // Ancestors are collected upwards and tried in reverse, so the coarsest level gets the
        // first pick. They are shared by several subtrees and keep filling while those are built
        // one by one.
        std::vector<PotreeNode*> chain;
        for (PotreeNode* n = &at; n != nullptr; n = n->parent) {
            chain.push_back(n);
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (tryAdd(**it, p)) {
                return;
            }
        }
        PotreeNode* node = &at;
        // No point is lost here: tryAdd never refuses on the last level, so the descent ends there
        // at the latest. If `at` is itself on that level, the chain above has already taken the
        // point.
        while (node->level < levels - 1) {
            node = &node->child(node->childIndexOf(p.position));
            if (tryAdd(*node, p)) {
                return;
            }
        }
    }

    // Writes the node and its unwritten descendants that hold points.
    [[nodiscard]] bool flushNode(PotreeNode& node) {
        // With one or two levels the single subtree is the root itself, so finish meets a root
        // that is already written.
        if (node.written) {
            return true;
        }
        std::ostream& out =
            zip.beginEntry("data/" + potreeNodePath(node.name, kHierarchyStep) + ".bin", true);
        // The records are complete and written before the children are visited, because each child
        // begins an archive entry of its own.
        std::string records;
        for (const PotreePoint& p : node.points) {
            for (int a = 0; a < 3; ++a) {
                // Whole scale steps from the node's minimum, rounded down and held within 0 to
                // 2147483647 before the cast; NaN also becomes 0. With a scale of 0.001, an offset
                // of 0.0156 is stored as 15.
                const double q = std::floor((p.position[a] - node.box[a]) / scale);
                const std::int32_t stored =
                    q > 0 ? static_cast<std::int32_t>(std::min(q, 2147483647.0)) : 0;
                internal::putLittleEndian(records, stored);
                // The tight box grows by the position a reader will restore, not by the original
                // one, so it fits the stored data.
                const double at = stored * scale + node.box[a];
                tight[a] = std::min(tight[a], at);
                tight[a + 3] = std::max(tight[a + 3], at);
            }
            if (hasColor) {
                records.append(reinterpret_cast<const char*>(p.rgba), 4);
            }
            if (hasClassification) {
                records.push_back(static_cast<char>(p.pointClass & 0xFF));
            }
        }
        out.write(records.data(), static_cast<std::streamsize>(records.size()));
        if (!out.good()) {
            return false;
        }
        node.written = true;
        node.writtenCount = static_cast<std::uint32_t>(node.points.size());
        // Swapping with an empty vector gives the memory back, where clear() would keep the
        // capacity. The count has to be taken before this.
        std::vector<PotreePoint>().swap(node.points);
        node.grid.clear();
        for (auto& c : node.children) {
            // An empty child can be skipped with its whole subtree. An empty node refuses no
            // point, so either nothing went below it or it was flushed earlier together with its
            // descendants.
            if (c && !c->points.empty() && !flushNode(*c)) {
                return false;
            }
        }
        return true;
    }

    // The hierarchy files of the chunk at `top` and of the chunks below it.
    [[nodiscard]] bool writeHierarchy(PotreeNode& top) {
        // Relies on the counts set by flushNode, so the tree must be flushed first. Children
        // without written points are left out of the mask and the queue.
        std::string records;
        std::deque<PotreeNode*> queue{&top};
        std::vector<PotreeNode*> below;
        while (!queue.empty()) {
            PotreeNode* node = queue.front();
            queue.pop_front();
            std::uint8_t mask = 0;
            for (int i = 0; i < 8; ++i) {
                PotreeNode* c = node->children[i].get();
                if (c == nullptr || c->writtenCount == 0) {
                    continue;
                }
                mask = static_cast<std::uint8_t>(mask | (1 << i));
                // Depth within this chunk. A node five levels down gets a record here, whose mask
                // names children recorded in the next file, and it also heads that next file. From
                // the root, node 01234 is therefore in both r/r.hrc and r/01234/r01234.hrc.
                const std::size_t d = static_cast<std::size_t>(c->level - top.level);
                if (d <= kHierarchyStep) {
                    queue.push_back(c);
                }
                if (d == kHierarchyStep) {
                    below.push_back(c);
                }
            }
            records.push_back(static_cast<char>(mask));
            internal::putLittleEndian(records, node->writtenCount);
        }
        // This chunk's records are still in memory, so the deeper chunks can write their entries
        // before this one is begun.
        for (PotreeNode* chunk : below) {
            if (!writeHierarchy(*chunk)) {
                return false;
            }
        }
        std::ostream& out =
            zip.beginEntry("data/" + potreeNodePath(top.name, kHierarchyStep) + ".hrc", true);
        out.write(records.data(), static_cast<std::streamsize>(records.size()));
        return out.good();
    }

    std::string cloudJs() const {
        std::string j = "{\n\t\"version\": \"1.6\",\n\t\"octreeDir\": \"data\",\n";
        if (!projection.empty()) {
            j += "\t\"projection\": " + jsonString(projection) + ",\n";
        }
        const auto box = [&](const char* key, const Box3& b) {
            j += std::string("\t\"") + key + "\": {\n";
            const char* names[] = {"lx", "ly", "lz", "ux", "uy", "uz"};
            for (int i = 0; i < 6; ++i) {
                j += std::string("\t\t\"") + names[i] + "\": " + jsonNumber(b[i]) +
                     (i < 5 ? ",\n" : "\n");
            }
            j += "\t},\n";
        };
        box("boundingBox", boundingBox);
        // Without written points the tight box is still empty and the root cube takes its place.
        box("tightBoundingBox", isEmptyBox(tight) ? boundingBox : tight);
        // The order listed here is the byte order of a record in flushNode: position, colour,
        // class. Changing one requires changing the other.
        j += "\t\"pointAttributes\": [\n\t\t\"POSITION_CARTESIAN\"";
        if (hasColor) {
            j += ",\n\t\t\"COLOR_PACKED\"";
        }
        if (hasClassification) {
            j += ",\n\t\t\"CLASSIFICATION\"";
        }
        j += "\n\t],\n";
        j += "\t\"spacing\": " + jsonNumber(spacing) + ",\n";
        j += "\t\"scale\": " + jsonNumber(scale) + ",\n";
        j += "\t\"hierarchyStepSize\": " + std::to_string(kHierarchyStep) + "\n}\n";
        return j;
    }

    [[nodiscard]] bool finish() {
        if (!root || !flushNode(*root) || !writeHierarchy(*root)) {
            return false;
        }
        const std::string text = cloudJs();
        std::ostream& out = zip.beginEntry("cloud.js", true);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // The archive is closed only when the preceding steps succeeded; on a failure the function
        // returns without reaching close().
        return out.good() && zip.close();
    }

    int levels = 0;
    // Spacing of the root; each level below halves it. `levels` counts the root, so the last level
    // is levels - 1.
    double spacing = 0;
    double scale = 0;
    Box3 boundingBox = emptyBox();
    Box3 tight = emptyBox();
    std::string projection;
    bool hasColor = true;
    bool hasClassification = false;
    ZipWriter zip;
    std::unique_ptr<PotreeNode> root;

  private:
    // Returns whether the node took the point. Distances are compared within this node alone, not
    // with neighbours or other levels. The last level skips the test and takes whatever arrives.
    bool tryAdd(PotreeNode& node, const PotreePoint& p) const {
        if (node.level < levels - 1) {
            const double side = node.box[3] - node.box[0];
            int g[3];
            for (int a = 0; a < 3; ++a) {
                const double cell =
                    (p.position[a] - node.box[a]) * kGridCells / (node.box[a + 3] - node.box[a]);
                // The finiteness test comes before the cast, which is undefined for NaN or
                // infinity. The clamp puts a point on the upper face, where the cell would be 128,
                // into cell 127.
                g[a] = std::clamp(static_cast<int>(std::isfinite(cell) ? cell : 0.0), 0,
                                  kGridCells - 1);
            }
            // Cell (1, 2, 3) has the key (3 * 128 + 2) * 128 + 1 = 49409. Keys stay below 128^3,
            // well within 32 bits.
            const std::int32_t key = (g[2] * kGridCells + g[1]) * kGridCells + g[0];
            // The squared spacing. A cell is exactly one spacing wide, so a point closer than that
            // must lie in one of the 27 cells around this one. A point at exactly the spacing is
            // accepted.
            const double limit = (side / kGridCells) * (side / kGridCells);
            for (int dz = -1; dz <= 1; ++dz) {
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        // At the grid's edge the key may run into the next row, as x 127 plus 1
                        // names x 0 there. That does no harm, because the distance test below
                        // decides and such points are far away.
                        const auto found =
                            node.grid.find(key + dx + kGridCells * (dy + kGridCells * dz));
                        if (found == node.grid.end()) {
                            continue;
                        }
                        for (std::int32_t slot : found->second) {
                            if (slot < 0) {
                                continue;
                            }
                            const PotreePoint& q = node.points[static_cast<std::size_t>(slot)];
                            double d2 = 0;
                            for (int a = 0; a < 3; ++a) {
                                const double d = q.position[a] - p.position[a];
                                d2 += d * d;
                            }
                            if (d2 < limit) {
                                return false;
                            }
                        }
                    }
                }
            }
            auto [cell, made] = node.grid.try_emplace(key);
            // A new cell starts with zeros, which would read as four references to point 0.
            if (made) {
                cell->second.fill(-1);
            }
            const auto free = std::find(cell->second.begin(), cell->second.end(), -1);
            // A full cell sends the point deeper even if it is far enough from the others.
            if (free == cell->second.end()) {
                return false;
            }
            *free = static_cast<std::int32_t>(node.points.size());
        }
        // Pushed after its slot was filled, since the slot holds the size before the push as the
        // point's index.
        node.points.push_back(p);
        return true;
    }
};

// What the export keeps, applied to dense nodes by their boxes and to points one by one.
struct PotreeFilter {
    // Held by reference: the writer must outlive the filter, and its region, bounds and transform
    // are read during the export.
    const PointsWriter& writer;
    Matrix4x4 cloudMatrix;
    bool crop = false;
    bool limit = false;
    Region limitRegion;
    std::vector<std::uint8_t> classMask;

    PotreeFilter(const PointsWriter& w, const Matrix4x4& m) : writer(w), cloudMatrix(m) {
        // A size of zero on all three axes means no crop. Likewise, bounds with a minimum above
        // its maximum mean no limit.
        crop = w.region.size.x != 0 || w.region.size.y != 0 || w.region.size.z != 0;
        const Box3& b = w.bounds;
        limit = b[0] <= b[3] && b[1] <= b[4] && b[2] <= b[5];
        if (limit) {
            limitRegion = w.boundsRegion();
        }
        if (!w.classes.empty()) {
            // An empty mask lets each class through. If classes are given but none is in range,
            // the mask stays all zero and no point passes.
            classMask.assign(DenseTree::kClassMask + 1, 0);
            for (std::int32_t k : w.classes) {
                if (k >= 0 && k <= DenseTree::kClassMask) {
                    classMask[static_cast<std::size_t>(k)] = 1;
                }
            }
        }
    }

    // The deepest-level dense nodes whose boxes meet the filters and the output box `query`.
    std::vector<DenseTree::NodeCursor> leaves(DenseReader& reader, const Box3* query) const {
        // A coarse selection: a returned node may still hold points outside the filters, so
        // callers test each point with pass(). The same dense node can be returned for several
        // query boxes.
        std::vector<DenseTree::NodeCursor> out;
        const DenseTree::Index& index = reader.index();
        if (index.nodes.empty()) {
            return out;
        }
        Region queryRegion;
        if (query != nullptr) {
            bbox3<double> b;
            b.min = {(*query)[0], (*query)[1], (*query)[2]};
            b.max = {(*query)[3], (*query)[4], (*query)[5]};
            queryRegion = writer.transform.boxToRegion(b);
        }
        const int leafDepth = std::max(0, index.levels - 1);
        std::vector<std::pair<DenseTree::NodeCursor, int>> stack{{reader.nodeCube(0), 0}};
        while (!stack.empty()) {
            const auto [cursor, depth] = stack.back();
            stack.pop_back();
            Region box;
            for (int a = 0; a < 3; ++a) {
                box.center[a] = (cursor.minimum[a] + cursor.maximum[a]) / 2;
                box.size[a] = cursor.maximum[a] - cursor.minimum[a];
            }
            // Brings the dense node's box into the internal coordinates in which the crop region
            // is given; bounds and query, which are in output coordinates, are converted to
            // regions for the same comparison.
            box.applyTransform(cloudMatrix);
            if ((crop && !writer.region.intersects(box)) ||
                (limit && !limitRegion.intersects(box)) ||
                (query != nullptr && !queryRegion.intersects(box))) {
                continue;
            }
            if (depth >= leafDepth) {
                out.push_back(cursor);
                continue;
            }
            // Pushed in reverse so that child 0 is popped first and the nodes come out in
            // ascending depth-first order.
            for (int s = 7; s >= 0; --s) {
                if (index.nodes[static_cast<std::size_t>(cursor.node)].child[s] >= 0) {
                    stack.emplace_back(DenseTree::childCursor(index, cursor, s), depth + 1);
                }
            }
        }
        return out;
    }

    // The point in output coordinates when it passes; false otherwise.
    bool pass(const DenseTree::NodeCursor& cube, const DenseTree::Point& q,
              PotreePoint& out) const {
        // The tests that need no coordinates come first. When the result is false, `out` may
        // already be partly filled and must not be used.
        if (q.isRemoved() ||
            (!classMask.empty() && classMask[static_cast<std::size_t>(q.pointClass())] == 0)) {
            return false;
        }
        double h[4];
        const vector3<double> s = DenseTree::pointPosition(cube, q);
        for (int r = 0; r < 4; ++r) {
            h[r] = cloudMatrix(r, 0) * s[0] + cloudMatrix(r, 1) * s[1] + cloudMatrix(r, 2) * s[2] +
                   cloudMatrix(r, 3);
        }
        const vector3<double> internal{h[0] / h[3], h[1] / h[3], h[2] / h[3]};
        // The crop is tested in internal coordinates, before the transform, and the bounds
        // afterwards in output coordinates.
        if (crop && !writer.region.contains(internal)) {
            return false;
        }
        const vector3<double> o = writer.transform.transformPoint(internal);
        for (int a = 0; a < 3; ++a) {
            if (!std::isfinite(o[a]) ||
                (limit && (o[a] < writer.bounds[a] || o[a] > writer.bounds[a + 3]))) {
                return false;
            }
            out.position[a] = o[a];
            out.rgba[a] = q.colour[a];
        }
        out.rgba[3] = 255;
        out.pointClass = q.pointClass();
        return true;
    }
};

// The nodes of one level below `node`, in depth-first order, made where dense data meets them.
void buildSkeleton(PotreeNode& node, int level, DenseReader& reader, const PotreeFilter& filter,
                   std::vector<PotreeNode*>& atLevel) {
    if (node.level == level) {
        atLevel.push_back(&node);
        return;
    }
    for (int i = 0; i < 8; ++i) {
        // Tests the box before calling child(), so places without dense data get no node. `level`
        // must not be above the node's own, or the recursion would miss its end.
        const Box3 box = node.childBox(i);
        if (!filter.leaves(reader, &box).empty()) {
            buildSkeleton(node.child(i), level, reader, filter, atLevel);
        }
    }
}

// Whether the descent by midpoints from the root reaches `node`: each point has one owner.
bool owns(const PotreeNode& node, const double p[3]) {
    std::vector<const PotreeNode*> chain;
    for (const PotreeNode* n = &node; n->parent != nullptr; n = n->parent) {
        chain.push_back(n);
    }
    // For the root the chain is empty and the answer is true. Otherwise the walk starts at the
    // root and must pass through each link down to `node`.
    const PotreeNode* at = chain.empty() ? &node : chain.back()->parent;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (at->children[at->childIndexOf(p)].get() != *it) {
            return false;
        }
        at = *it;
    }
    return true;
}

// Output units per internal unit at the box: the root mean square of the local linearisation's
// column lengths.
double localScale(const CoordinateTransform& transform, const Box3& box) {
    const vector3<double> c{(box[0] + box[3]) / 2, (box[1] + box[4]) / 2, (box[2] + box[5]) / 2};
    // The matrix is taken at the box centre, carried back to internal coordinates. A uniform scale
    // of 2 gives a sum of 12, and sqrt(12 / 3) = 2. A zero or NaN sum gives 0, which init refuses.
    const Matrix4x4 m = transform.localMatrix(transform.inverseTransformPoint(c));
    double sum = 0;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            sum += m(r, k) * m(r, k);
        }
    }
    return sum > 0 ? std::sqrt(sum / 3) : 0;
}

}  // namespace

std::string potreeNodePath(const std::string& name, std::size_t step) {
    std::string path = "r/";
    // One folder for each full group of `step` digits, while the file keeps the whole name:
    // "0123456" with step 5 becomes "r/01234/r0123456". `step` must not be zero.
    for (std::size_t k = 0; k + 1 <= name.size() / step; ++k) {
        path += name.substr(k * step, step) + "/";
    }
    return path + "r" + name;
}

PointsWriterPotree::PointsWriterPotree() {
    colors = true;
}

bool PointsWriterPotree::writeDenseCloud(DenseCloud* cloud, const std::string& path,
                                         const ProgressCallback& progress) {
    if (cloud == nullptr) {
        return false;
    }
    DenseReader reader;
    reader.openFromCloud(*cloud);
    const std::shared_ptr<MetaData> meta = cloud->meta();
    const double resolution =
        meta ? stringToDouble(meta->value("dense_cloud/resolution", std::string())) : 0.0;
    const PotreeFilter filter(*this, cloud->transform());

    // The exact box of what is written: a box from a coarse level could leave points outside
    // the root cube, which no node would own.
    Box3 box = emptyBox();
    DenseTree::NodeData data;
    for (const DenseTree::NodeCursor& leaf : filter.leaves(reader, nullptr)) {
        reader.readNode(leaf, data);
        for (std::uint64_t i = 0; i < data.count; ++i) {
            PotreePoint p;
            if (filter.pass(data.cursor, data.points[i], p)) {
                addToBox(box, {p.position[0], p.position[1], p.position[2]});
            }
        }
    }
    if (isEmptyBox(box)) {
        // init refuses an empty box, so an export that keeps no point continues with a zero-sized
        // box at the origin.
        box = {0, 0, 0, 0, 0, 0};
    }
    PotreeOctree octree;
    // The scale turns the metadata's resolution into output units, which the box already uses.
    if (!octree.init(box, resolution * localScale(transform, box))) {
        return false;
    }
    octree.hasColor = true;
    octree.hasClassification = true;
    if (transform.isGeoreferenced()) {
        octree.projection = transform.crs().proj4();
    }
    // Opened after init, so a refused spacing creates no archive.
    if (!octree.zip.open(path)) {
        return false;
    }
    std::vector<PotreeNode*> atLevel;
    // Three levels give subtrees at level 1; one or two levels give the root alone.
    buildSkeleton(*octree.root, std::max(octree.levels - 2, 0), reader, filter, atLevel);
    for (std::size_t k = 0; k < atLevel.size(); ++k) {
        PotreeNode& node = *atLevel[k];
        for (const DenseTree::NodeCursor& leaf : filter.leaves(reader, &node.box)) {
            reader.readNode(leaf, data);
            for (std::uint64_t i = 0; i < data.count; ++i) {
                PotreePoint p;
                // pass() has to run first because it fills the position that owns() examines.
                if (filter.pass(data.cursor, data.points[i], p) && owns(node, p.position)) {
                    octree.add(node, p);
                }
            }
        }
        // Nothing later reaches this subtree: the following nodes add to their own subtrees or to
        // shared ancestors, which stay unwritten until finish.
        if (!octree.flushNode(node)) {
            return false;
        }
        progress.setProgress(static_cast<double>(k + 1) * 100.0 /
                             static_cast<double>(atLevel.size()));
    }
    return octree.finish();
}

bool PointsWriterPotree::writePointCloud(PointCloud* cloud, const std::string& path,
                                         const ProgressCallback& progress) {
    if (cloud == nullptr || !cloud->frame()) {
        return false;
    }
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    const std::shared_ptr<PointCloud::Tracks> tracks = cloud->tracks();
    if (!points || !tracks) {
        return false;
    }
    const bool crop = region.size.x != 0 || region.size.y != 0 || region.size.z != 0;
    const bool limit = bounds[0] <= bounds[3] && bounds[1] <= bounds[4] && bounds[2] <= bounds[5];
    // Kept in memory because the octree can be set up only once the box of the chosen points is
    // known.
    std::vector<PotreePoint> kept;
    Box3 box = emptyBox();
    for (const PointCloud::Point& q : points->elements) {
        if (!q.valid() || q.coord[3] == 0) {
            continue;
        }
        const vector3<double> internal{q.coord[0], q.coord[1], q.coord[2]};
        if (crop && !region.contains(internal)) {
            continue;
        }
        const vector3<double> o = transform.transformPoint(internal);
        bool inside = std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z);
        for (int a = 0; a < 3 && limit; ++a) {
            inside = inside && o[a] >= bounds[a] && o[a] <= bounds[a + 3];
        }
        if (!inside) {
            continue;
        }
        PotreePoint p;
        for (int a = 0; a < 3; ++a) {
            p.position[a] = o[a];
            // A track index past the end gives black; alpha and class keep their defaults.
            p.rgba[a] =
                q.track_id < tracks->elements.size() ? tracks->elements[q.track_id].color[a] : 0;
        }
        addToBox(box, o);
        kept.push_back(p);
    }
    if (isEmptyBox(box)) {
        box = {0, 0, 0, 0, 0, 0};
    }
    PotreeOctree octree;
    if (!octree.init(box, 8 * sparseCloudResolution(cloud) * localScale(transform, box))) {
        return false;
    }
    octree.hasColor = true;
    octree.hasClassification = false;
    if (transform.isGeoreferenced()) {
        octree.projection = transform.crs().proj4();
    }
    if (!octree.zip.open(path)) {
        return false;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // The tree is held whole here, so each point starts at the root and nothing is written
        // before finish.
        octree.add(*octree.root, kept[i]);
        progress.setProgress(static_cast<double>(i + 1) * 100.0 / static_cast<double>(kept.size()));
    }
    return octree.finish();
}

}  // namespace orb
