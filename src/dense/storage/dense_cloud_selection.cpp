/*
 * Builds, combines and applies selections of a dense cloud, kept as octrees written in preorder,
 * one byte per cube. A zero byte is a cube selected whole; any other byte is a mask of the child
 * slots whose subtrees follow, lowest slot first; an empty tree selects nothing. select() walks
 * the cloud's nodes from the root, asks a selector how the view shape covers each box, and goes on
 * below the nodes with cells made from the points. The set operations walk two trees in step and
 * write a third, and selectPoints() turns a tree back into flags per point.
 */
#include "dense/storage/dense_cloud_selection.h"

#include <algorithm>
#include <array>
#include <bit>

#include "dense/storage/dense_cache.h"
#include "dense/storage/dense_reader.h"
#include "numeric/convex_hull.h"

namespace orb {

namespace {

using Hull = std::vector<vector2<double>>;

// Below this projected area (square pixels) a partly covered cube is taken whole.
constexpr double kMinProjectedArea = 16;
// Levels of cells below a cloud node, one per bit of a quantised coordinate.
constexpr int kCellLevels = 8;

double cross(vector2<double> a, vector2<double> b) {
    return a.x * b.y - a.y * b.x;
}

vector2<double> minus(vector2<double> a, vector2<double> b) {
    return {a.x - b.x, a.y - b.y};
}

// Every edge has the point on its inner side (or on it); an empty polygon holds every point.
bool insideConvex(const Hull& polygon, vector2<double> t) {
    // The test depends on the winding: polygons must run in the order rectangleCorners() uses,
    // where an inner point gives negative cross products. For the unit square and t = (0.5, 0.5)
    // the first edge gives cross((-0.5, -0.5), (-0.5, 0.5)) = -0.5. A polygon of the opposite
    // winding would reject its own inside.
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const auto& p = polygon[i];
        const auto& q = polygon[(i + 1) % polygon.size()];
        if (cross(minus(p, t), minus(q, t)) > 0) {
            return false;
        }
    }
    return true;
}

// The corner order sets the winding that insideConvex() and the edge test of the rectangular
// selector expect, so it cannot be changed alone.
Hull rectangleCorners(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

// 1 the rectangle lies inside the hull, 3 they overlap, 2 they are apart.
int cellRelation(const Hull& hull, double x0, double y0, double x1, double y1) {
    const Hull corners = rectangleCorners(x0, y0, x1, y1);
    // The hull is convex, so four corners inside it mean that the whole rectangle is inside.
    int inside = 0;
    for (const auto& c : corners) {
        inside += insideConvex(hull, c) ? 1 : 0;
    }
    if (inside == 4) {
        return 1;
    }
    if (inside > 0) {
        return 3;
    }
    // A hull smaller than the rectangle can lie within it and reach none of its corners; its own
    // vertices reveal that.
    for (const auto& v : hull) {
        if (insideConvex(corners, v)) {
            return 3;
        }
    }
    return 2;
}

// Bit 0 of the corner number chooses the x side, bit 1 the y side and bit 2 the z side: corner 5
// is high x, low y, high z.
std::array<vector3<double>, 8> boxCorners(const double lo[3], const double hi[3]) {
    std::array<vector3<double>, 8> c;
    for (int i = 0; i < 8; ++i) {
        c[static_cast<std::size_t>(i)] = {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1],
                                          (i & 4) ? hi[2] : lo[2]};
    }
    return c;
}

// The octant of a point k levels below its node (k = 0: the node's own children).
int pointOctant(const DenseTree::Point& p, int k) {
    // Level k reads bit 7 - k of each coordinate, so k must stay within 0 to 7. Position (200, 10,
    // 130) has top bits 1, 0, 1 and falls in octant 5 at k = 0; the next bits 1, 0, 0 give octant
    // 1 at k = 1.
    const int bit = 7 - k;
    return ((p.position[0] >> bit) & 1) | (((p.position[1] >> bit) & 1) << 1) |
           (((p.position[2] >> bit) & 1) << 2);
}

// The temporary cells under one cloud node: 8 child links each, -1 for none.
using Cells = std::vector<std::array<std::int32_t, 8>>;

// Builds a small octree over the node's live points, cell 0 being the node's cube. Each point adds
// the cells still missing on its path: the first one makes cells 0 to 8, and a second that shares
// three octants with it adds five more, 14 in all. The result is empty when the node has no live
// point, and node() then selects nothing there.
Cells pointCells(const DenseTree::NodeData& data) {
    Cells cells;
    for (std::uint64_t i = 0; i < data.count; ++i) {
        const DenseTree::Point& p = data.points[i];
        if (p.isRemoved()) {
            continue;  // a removed point must not make cells selectable
        }
        if (cells.empty()) {
            cells.push_back({-1, -1, -1, -1, -1, -1, -1, -1});
        }
        std::size_t cell = 0;
        for (int k = 0; k < kCellLevels; ++k) {
            const auto o = static_cast<std::size_t>(pointOctant(p, k));
            if (cells[cell][o] < 0) {
                // The link takes the size before the push, which is the index the new cell is
                // about to get. Cells are addressed by index because the push may move the
                // storage.
                cells[cell][o] = static_cast<std::int32_t>(cells.size());
                cells.push_back({-1, -1, -1, -1, -1, -1, -1, -1});
            }
            cell = static_cast<std::size_t>(cells[cell][o]);
        }
    }
    return cells;
}

// The recursive build of select(), over cloud nodes and the cells below them. Its depth is
// bounded whatever the tile: a box still partial at maxDepth (the level count + 8, and a node
// file's tree is never deeper than its level count) is taken whole, so no call goes deeper.
class Builder {
  public:
    // The builder only keeps references, so the selector, its reader and the selection must
    // outlive it. It appends to the selection's tree and expects reset() to have set maxDepth.
    Builder(const DenseCloudSelection::Selector& selector, DenseCloudSelection& out)
        : selector_(selector), out_(out), index_(selector.reader->index()) {}

    // Appends the selected part of one cloud node in preorder and returns whether anything was
    // appended, which the parent needs to set its mask bit. A partial box gets a placeholder byte
    // first, then its children, and finish() writes the mask once it is known.
    bool node(std::int32_t node, int depth, const double lo[3], const double hi[3]) {
        std::size_t placeholder = 0;
        const int start = begin(depth, lo, hi, placeholder);
        if (start >= 0) {
            return start == 1;
        }
        std::uint8_t bits = 0;
        const DenseTree::Node& n = index_.nodes[static_cast<std::size_t>(node)];
        const bool hasChildren =
            std::any_of(std::begin(n.child), std::end(n.child), [](auto c) { return c >= 0; });
        const DenseCache* cache = selector_.cache;
        // With a cache, the walk goes down only where the children are loaded; elsewhere the
        // node's own points stand for everything below it. Without a cache it goes down to the
        // leaves.
        if (hasChildren && (!cache || cache->childrenLoaded(node))) {
            for (int i = 0; i < 8; ++i) {
                // Slots are visited in ascending order because readers of the tree match the
                // following subtrees to the mask bits from the lowest up.
                if (n.child[i] >= 0 && childOf(i, lo, hi, [&](auto clo, auto chi) {
                        return this->node(n.child[i], depth + 1, clo, chi);
                    })) {
                    bits = static_cast<std::uint8_t>(bits | (1u << i));
                }
            }
        } else {
            // A node that the cache does not hold is read through the reader, so the selection
            // does not fail for want of a loaded node.
            std::shared_ptr<DenseTree::NodeData> data = cache ? cache->findNode(node) : nullptr;
            if (!data) {
                data = std::make_shared<DenseTree::NodeData>();
                selector_.reader->readNode(selector_.reader->nodeCube(node), *data);
            }
            const Cells cells = pointCells(*data);
            if (!cells.empty()) {
                // Cell 0 is this node's own cube, whose placeholder is already written, so its
                // children are visited directly with the depth and box unchanged.
                bits = cellChildren(cells, 0, depth, lo, hi);
            }
        }
        return finish(placeholder, bits);
    }

  private:
    // -1 for a partial box (a placeholder appended), else 1 (appended whole) or 0 (nothing).
    int begin(int depth, const double lo[3], const double hi[3], std::size_t& placeholder) {
        auto c = selector_.classify(lo, hi);
        if (c == DenseCloudSelection::Outside) {
            return 0;
        }
        // A partial box is accepted whole at the depth limit or when it is too small on screen to
        // be worth splitting: one that projects to 3 by 5 pixels has area 15 and ends here, one of
        // 4 by 4 is split further.
        if (c == DenseCloudSelection::Partial &&
            (depth >= out_.maxDepth || selector_.projectedArea(lo, hi) < kMinProjectedArea)) {
            c = DenseCloudSelection::Inside;
        }
        if (c == DenseCloudSelection::Inside) {
            out_.tree.push_back(0);
            return 1;
        }
        // The position is remembered as an index since the tree may be reallocated while the
        // children are appended. The zero is provisional: left in place it would read as a cube
        // selected whole, so a call to finish() must follow.
        placeholder = out_.tree.size();
        out_.tree.push_back(0);
        return -1;
    }

    // Completes what begin() left open. With no child selected the placeholder is cut off again,
    // and the tree is as it was before the cube was visited.
    bool finish(std::size_t placeholder, std::uint8_t bits) {
        if (bits == 0) {
            out_.tree.resize(placeholder);
            return false;
        }
        out_.tree[placeholder] = bits;
        return true;
    }

    // The child's box lives in this call, so f may use the two pointers only while it runs.
    template <class F>
    static bool childOf(int slot, const double lo[3], const double hi[3], F&& f) {
        double clo[3];
        double chi[3];
        DenseTree::childCube(lo, hi, slot, clo, chi);
        return f(clo, chi);
    }

    // Recurses with cellNode() just as node() does over cloud nodes. The octant from pointOctant()
    // is passed to childCube() as its slot, so both must number the children alike, or points
    // would be tested against the wrong boxes.
    std::uint8_t cellChildren(const Cells& cells, std::size_t cell, int depth, const double lo[3],
                              const double hi[3]) {
        std::uint8_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            const std::int32_t c = cells[cell][static_cast<std::size_t>(i)];
            if (c >= 0 && childOf(i, lo, hi, [&](auto clo, auto chi) {
                    return this->cellNode(cells, static_cast<std::size_t>(c), depth + 1, clo, chi);
                })) {
                bits = static_cast<std::uint8_t>(bits | (1u << i));
            }
        }
        return bits;
    }

    // Cells carry no coordinates of their own; the box handed down from the parent is what the
    // selector classifies.
    bool cellNode(const Cells& cells, std::size_t cell, int depth, const double lo[3],
                  const double hi[3]) {
        std::size_t placeholder = 0;
        const int start = begin(depth, lo, hi, placeholder);
        if (start >= 0) {
            return start == 1;
        }
        return finish(placeholder, cellChildren(cells, cell, depth, lo, hi));
    }

    const DenseCloudSelection::Selector& selector_;
    DenseCloudSelection& out_;
    const DenseTree::Index& index_;
};

// Copies the subtree at `pos` of `src` to `out`; returns the position past it.
std::size_t copySubtree(const DenseCloudSelection& src, std::size_t pos,
                        std::vector<std::uint8_t>& out) {
    const std::size_t end = src.subtreeEnd(pos);
    // The bytes hold no absolute positions, only masks, so a subtree can be copied to any place
    // unchanged.
    out.insert(out.end(), src.tree.begin() + static_cast<long>(pos),
               src.tree.begin() + static_cast<long>(end));
    return end;
}

// Both positions must stand for the same cube. A cube whole in either tree is whole in the result;
// otherwise the masks are joined, a child found in both is united recursively and a child found in
// one is copied.
void uniteSubtrees(const DenseCloudSelection& a, std::size_t pa, const DenseCloudSelection& b,
                   std::size_t pb, std::vector<std::uint8_t>& out) {
    const std::uint8_t ba = a.tree[pa];
    const std::uint8_t bb = b.tree[pb];
    if (ba == 0 || bb == 0) {
        out.push_back(0);
        return;
    }
    const std::size_t at = out.size();
    const auto bits = static_cast<std::uint8_t>(ba | bb);
    out.push_back(bits);
    for (int i = 0; i < 8; ++i) {
        const long ca = a.childPosition(static_cast<long>(pa), i);
        const long cb = b.childPosition(static_cast<long>(pb), i);
        if (ca >= 0 && cb >= 0) {
            uniteSubtrees(a, static_cast<std::size_t>(ca), b, static_cast<std::size_t>(cb), out);
        } else if (ca >= 0) {
            copySubtree(a, static_cast<std::size_t>(ca), out);
        } else if (cb >= 0) {
            copySubtree(b, static_cast<std::size_t>(cb), out);
        }
    }
    // Eight whole children are folded into one whole cube. Uniting 15,0,0,0,0 with 240,0,0,0,0
    // first writes 255 and eight zeros, nine bytes, and these become a single 0. The recursion has
    // folded the children already, so the folding can climb level by level.
    if (bits == 255 && out.size() == at + 9 &&
        std::all_of(out.begin() + static_cast<long>(at) + 1, out.end(),
                    [](std::uint8_t v) { return v == 0; })) {
        out.resize(at);
        out.push_back(0);
    }
}

// Writes what remains of a's node after taking b's; returns whether anything was written.
bool subtractSubtrees(const DenseCloudSelection& a, std::size_t pa, const DenseCloudSelection& b,
                      std::size_t pb, std::vector<std::uint8_t>& out);

// The complement of the subtree at pos within its cube; returns whether anything was written.
bool complementSubtree(const DenseCloudSelection& s, std::size_t pos,
                       std::vector<std::uint8_t>& out) {
    // A whole cube leaves nothing. In a partial one, absent children become whole, and present
    // ones are complemented and lose their bit when nothing remains. The tree 1,0 (child 0 whole)
    // turns into 254 followed by seven zeros.
    std::uint8_t bits = s.tree[pos];
    if (bits == 0) {
        return false;
    }
    const std::size_t at = out.size();
    out.push_back(bits);
    for (int i = 0; i < 8; ++i) {
        const long c = s.childPosition(static_cast<long>(pos), i);
        if (c >= 0) {
            if (!complementSubtree(s, static_cast<std::size_t>(c), out)) {
                bits = static_cast<std::uint8_t>(bits & ~(1u << i));
            }
        } else {
            bits = static_cast<std::uint8_t>(bits | (1u << i));
            out.push_back(0);
        }
    }
    // This happens when all eight children were present and none left a remainder; the byte pushed
    // above must go, as a zero mask would mean the opposite, a whole cube.
    if (bits == 0) {
        out.resize(at);
        return false;
    }
    out[at] = bits;
    return true;
}

// Here pa and pb stand for the same cube. If b is whole nothing remains, and if a is whole the
// remainder is b's complement: 0 minus 3,0,0 gives 252 and six zeros. Otherwise a's children are
// kept, reduced or dropped one by one.
bool subtractSubtrees(const DenseCloudSelection& a, std::size_t pa, const DenseCloudSelection& b,
                      std::size_t pb, std::vector<std::uint8_t>& out) {
    if (b.tree[pb] == 0) {
        return false;
    }
    if (a.tree[pa] == 0) {
        return complementSubtree(b, pb, out);
    }
    const std::size_t at = out.size();
    std::uint8_t bits = a.tree[pa];
    out.push_back(bits);
    for (int i = 0; i < 8; ++i) {
        const long ca = a.childPosition(static_cast<long>(pa), i);
        if (ca < 0) {
            continue;
        }
        const long cb = b.childPosition(static_cast<long>(pb), i);
        // Nothing is taken from a child that b lacks, so it is copied as it stands and its bit
        // stays set.
        if (cb < 0) {
            copySubtree(a, static_cast<std::size_t>(ca), out);
        } else if (!subtractSubtrees(a, static_cast<std::size_t>(ca), b,
                                     static_cast<std::size_t>(cb), out)) {
            bits = static_cast<std::uint8_t>(bits & ~(1u << i));
        }
    }
    if (bits == 0) {
        out.resize(at);
        return false;
    }
    out[at] = bits;
    return true;
}

}  // namespace

// --- Iterator ---

DenseCloudSelection::Iterator::Iterator(const DenseCloudSelection& selection)
    : Iterator(selection.tree.data(), selection.tree.size()) {}

// The iterator borrows the bytes, so the tree must neither change nor go away while it is in use.
// With no bytes it starts out invalid.
DenseCloudSelection::Iterator::Iterator(const std::uint8_t* bytes, std::size_t count)
    : data(bytes), size(count), valid(count > 0) {}

// Expects pos just past a finished subtree. A stack entry holds the mask of children still to come
// and the slot of the current one; exhausted levels are popped, then the lowest remaining slot of
// the nearest open parent becomes current. Its byte is already at pos, since siblings are stored
// back to back.
void DenseCloudSelection::Iterator::nextSibling() {
    while (!stack.empty() && stack.back().first == 0) {
        stack.pop_back();
    }
    if (stack.empty() || pos >= size) {
        valid = false;
        return;
    }
    auto& top = stack.back();
    const int child = std::countr_zero(static_cast<unsigned>(top.first));
    top.first = static_cast<std::uint8_t>(top.first & ~(1u << child));
    top.second = child;
}

// Steps in preorder. A partial byte leads down to its lowest child: 20, slots 2 and 4, pushes the
// remaining mask 16 with slot 2. A whole byte has nothing below it, so the walk goes on to the
// next sibling.
void DenseCloudSelection::Iterator::next() {
    if (!valid) {
        return;
    }
    const std::uint8_t byte = data[pos];
    ++pos;
    if (byte != 0) {
        const int child = std::countr_zero(static_cast<unsigned>(byte));
        stack.emplace_back(static_cast<std::uint8_t>(byte & ~(1u << child)), child);
        valid = pos < size;
        return;
    }
    nextSibling();
}

void DenseCloudSelection::Iterator::skip() {
    if (!valid) {
        return;
    }
    // The subtree's length follows from its bytes: each byte adds its children, less itself.
    long open = 1;
    // For 5,0,3,0,0 the count of open subtrees runs 2, 1, 2, 1, 0, so the walk stops after five
    // bytes. The size check ends it on a tree cut short.
    while (open > 0 && pos < size) {
        open += std::popcount(static_cast<unsigned>(data[pos])) - 1;
        ++pos;
    }
    nextSibling();
}

// Moves forward to the node whose child slots from the root are given by path. True means that the
// node, or an ancestor selected whole, was reached; false that the node is not selected or was
// already passed. The iterator never goes back, so successive paths must be asked for in preorder.
bool DenseCloudSelection::Iterator::seek(const std::vector<int>& path) {
    if (!valid) {
        return false;
    }
    const std::size_t common = std::min(stack.size(), path.size());
    std::size_t level = 0;
    while (level < common && stack[level].second == path[level]) {
        ++level;
    }
    // The current position has left the requested path at this level. Subtrees are skipped until
    // the slot there is no longer below the requested one; a higher slot, or a parent that ran
    // out, means the node is absent from the tree.
    if (level < common) {
        while (valid && stack.size() > level && stack[level].second < path[level]) {
            skip();
        }
        if (!valid || stack.size() <= level || stack[level].second > path[level]) {
            return false;
        }
    }
    if (stack.size() > path.size()) {
        return false;  // below the requested node: it was passed
    }
    for (;;) {
        if (stack.size() == path.size()) {
            return true;
        }
        if (!valid) {
            return false;
        }
        // The iterator stays on this ancestor, so another seek below the same ancestor can be
        // answered from it too.
        if (data[pos] == 0) {
            return true;  // a wholly selected ancestor
        }
        next();
        const std::size_t d = stack.size() - 1;
        // next() has entered the first child at depth d; the siblings before the wanted slot are
        // skipped with all that lies below them.
        while (valid && stack.size() == d + 1 && stack[d].second < path[d]) {
            // The last sibling still lies before the wanted slot, so the node is absent; returning
            // here keeps the iterator inside this parent.
            if (stack[d].first == 0) {
                return false;
            }
            skip();
        }
        if (!valid || stack.size() != d + 1 || stack[d].second > path[d]) {
            return false;
        }
    }
}

// --- Selectors ---

double DenseCloudSelection::Selector::projectedArea(const double lower[3],
                                                    const double upper[3]) const {
    double minX = 0, minY = 0, maxX = 0, maxY = 0, minDepth = 0, maxDepth = 0;
    bool first = true;
    for (const auto& corner : boxCorners(lower, upper)) {
        const vector3<double> w = view.project(corner);
        // The first corner sets the bounds; bounds starting from zero would stretch the rectangle
        // to the window's origin.
        if (first) {
            minX = maxX = w.x;
            minY = maxY = w.y;
            minDepth = maxDepth = w.z;
            first = false;
        }
        minX = std::min(minX, w.x);
        maxX = std::max(maxX, w.x);
        minY = std::min(minY, w.y);
        maxY = std::max(maxY, w.y);
        minDepth = std::min(minDepth, w.z);
        maxDepth = std::max(maxDepth, w.z);
    }
    // A box that reaches below depth 0, or starts beyond depth 1, reports a huge area, so the size
    // limit in begin() cannot accept it whole.
    if (minDepth < 0 || minDepth > 1) {
        return 1e10;
    }
    return (maxX - minX) * (maxY - minY);
}

// Does the part common to the selectors. A result of 0 or more is a settled Coverage; -1 means
// that hull now holds the convex outline of the box in the window and the selector must decide
// against its own shape.
int DenseCloudSelection::Selector::prepare(const double lower[3], const double upper[3],
                                           Hull& hull) const {
    if (view.perspective) {
        // The fourth column of the pose is the camera's position. With the camera inside the box,
        // the projected corners do not outline what it covers, so the box is split instead.
        const double camera[3] = {view.pose(0, 3), view.pose(1, 3), view.pose(2, 3)};
        bool inside = true;
        for (int a = 0; a < 3; ++a) {
            inside = inside && camera[a] >= lower[a] && camera[a] <= upper[a];
        }
        if (inside) {
            return Partial;
        }
    }
    const auto corners = boxCorners(lower, upper);
    if (!view.intersectsFrustum(std::vector<vector3<double>>(corners.begin(), corners.end()))) {
        return Outside;
    }
    std::vector<vector2<float>> window;
    for (const auto& corner : corners) {
        const vector3<double> w = view.project(corner);
        // One corner with negative depth is enough to give up on an outline, and the box is
        // reported as partial so that smaller boxes get tested.
        if (w.z < 0) {
            return Partial;
        }
        window.emplace_back(static_cast<float>(w.x), static_cast<float>(w.y));
    }
    std::vector<vector2<float>> convex;
    convexHull(window, convex);
    hull.clear();
    for (const auto& v : convex) {
        hull.emplace_back(v.x, v.y);
    }
    return -1;
}

DenseCloudSelection::Coverage DenseCloudSelection::CircularSelector::classify(
    const double lower[3], const double upper[3]) const {
    Hull hull;
    if (const int early = prepare(lower, upper, hull); early >= 0) {
        return static_cast<Coverage>(early);
    }
    const double r2 = radius * radius;
    std::size_t within = 0;
    for (const auto& v : hull) {
        const auto d = minus(v, centre);
        within += (d.x * d.x + d.y * d.y <= r2) ? 1 : 0;
    }
    // A disc is convex, so when it holds every vertex of the hull it holds the hull too. A vertex
    // exactly on the circle counts as inside.
    if (within == hull.size()) {
        return Inside;
    }
    if (within > 0) {
        return Partial;
    }
    // With no vertex in the disc, the circle may still cut an edge. For the edge (0,0) to (10,0),
    // centre (4,3) and radius 3.5, t is 0.4 and the squared distance 9 is below 12.25: partial. A
    // nearest point outside t = 0 to 1 would be an end vertex, which was tested above.
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const auto& p = hull[i];
        const auto e = minus(hull[(i + 1) % hull.size()], p);
        const double len2 = e.x * e.x + e.y * e.y;
        // An edge without length has no direction, and the division below would be by zero.
        if (len2 <= 0) {
            continue;
        }
        const auto m = minus(centre, p);
        const double t = (m.x * e.x + m.y * e.y) / len2;
        if (t >= 0 && t <= 1) {
            const auto d = minus(m, {t * e.x, t * e.y});
            if (d.x * d.x + d.y * d.y < r2) {
                return Partial;
            }
        }
    }
    // What remains is a circle that meets no edge: it lies either within the hull, covering part
    // of it, or clear of it.
    return insideConvex(hull, centre) ? Partial : Outside;
}

// The two points may be any opposite corners: (600, 200) and (200, 600) give min (200, 200) and
// max (600, 600). The comparisons in classify() need min not above max.
DenseCloudSelection::RectangularSelector::RectangularSelector(const RenderView& view,
                                                              DenseReader& reader,
                                                              vector2<double> a, vector2<double> b)
    : Selector(view, reader),
      min(std::min(a.x, b.x), std::min(a.y, b.y)),
      max(std::max(a.x, b.x), std::max(a.y, b.y)) {}

DenseCloudSelection::Coverage DenseCloudSelection::RectangularSelector::classify(
    const double lower[3], const double upper[3]) const {
    Hull hull;
    if (const int early = prepare(lower, upper, hull); early >= 0) {
        return static_cast<Coverage>(early);
    }
    if (hull.empty()) {
        return Outside;
    }
    double minX = hull[0].x, maxX = hull[0].x, minY = hull[0].y, maxY = hull[0].y;
    for (const auto& v : hull) {
        minX = std::min(minX, v.x);
        maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y);
        maxY = std::max(maxY, v.y);
    }
    // The hull's bounding box decides the simple cases; for an upright rectangle, holding the
    // bounding box is the same as holding the hull.
    if (min.x <= minX && min.y <= minY && maxX <= max.x && maxY <= max.y) {
        return Inside;
    }
    if (min.x > maxX || minX > max.x || min.y > maxY || minY > max.y) {
        return Outside;
    }
    // Bounding boxes can overlap where a slanted hull misses the rectangle. The shapes are apart
    // if all four corners lie on the outer side of one hull edge; the sign is the reverse of the
    // one insideConvex() accepts.
    const Hull corners = rectangleCorners(min.x, min.y, max.x, max.y);
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const auto& p = hull[i];
        const auto& q = hull[(i + 1) % hull.size()];
        const bool separates = std::all_of(corners.begin(), corners.end(), [&](const auto& t) {
            return cross(minus(p, t), minus(q, t)) >= 0;
        });
        if (separates) {
            return Outside;  // touching along an edge line counts as apart
        }
    }
    return Partial;
}

// Prepares a pyramid over the mask. A pixel is 2 when set and 1 when not, and a coarser cell is
// the bitwise or of its four finer ones, so 3 marks a mixed cell. Sizes are halved rounding up,
// down to one cell: a 5 by 3 mask gives levels of 5x3, 3x2, 2x1 and 1x1.
DenseCloudSelection::MaskSelector::MaskSelector(const RenderView& view, DenseReader& reader,
                                                const typed_image<unsigned char>& mask)
    : Selector(view, reader) {
    std::size_t w = mask.width;
    std::size_t h = mask.height;
    std::vector<std::uint8_t> level(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            level[y * w + x] = mask.at(x, y, 0) != 0 ? 2 : 1;
        }
    }
    levels.push_back(std::move(level));
    sizes.emplace_back(w, h);
    while (w > 1 || h > 1) {
        const std::size_t nw = (w + 1) / 2;
        const std::size_t nh = (h + 1) / 2;
        // This reference is used only until the push below, which may move the level it refers to.
        const auto& fine = levels.back();
        std::vector<std::uint8_t> coarse(nw * nh, 0);
        for (std::size_t y = 0; y < nh; ++y) {
            for (std::size_t x = 0; x < nw; ++x) {
                std::uint8_t v = 0;
                for (std::size_t k = 0; k < 4; ++k) {
                    const std::size_t fx = 2 * x + (k & 1);
                    const std::size_t fy = 2 * y + (k >> 1);
                    // Cells past the edge of an odd-sized level count as not set, so a set border
                    // cell beside them becomes mixed in the coarser level.
                    v = static_cast<std::uint8_t>(v | ((fx < w && fy < h) ? fine[fy * w + fx] : 1));
                }
                coarse[y * nw + x] = v;
            }
        }
        levels.push_back(std::move(coarse));
        sizes.emplace_back(nw, nh);
        w = nw;
        h = nh;
    }
}

DenseCloudSelection::Coverage DenseCloudSelection::MaskSelector::classify(
    const double lower[3], const double upper[3]) const {
    Hull hull;
    if (const int early = prepare(lower, upper, hull); early >= 0) {
        return static_cast<Coverage>(early);
    }
    if (levels.empty() || sizes[0].first == 0 || sizes[0].second == 0) {
        return Outside;
    }
    int flags = 0;
    // Entries are cells of the level above the one being read. The top level has a single cell, so
    // (0, 0) acts as its parent and the bounds check drops the other three children.
    std::vector<std::pair<std::size_t, std::size_t>> work{{0, 0}};
    for (std::size_t L = levels.size() - 1;; --L) {
        std::vector<std::pair<std::size_t, std::size_t>> nextList;
        const auto [w, h] = sizes[L];
        // A cell of level L covers 2^L pixels a side: cell (1, 0) of level 2 spans x 4 to 8 and y
        // 0 to 4.
        const double side = static_cast<double>(std::size_t{1} << L);
        for (const auto& [x, y] : work) {
            for (std::size_t k = 0; k < 4; ++k) {
                const std::size_t u = 2 * x + (k & 1);
                const std::size_t v = 2 * y + (k >> 1);
                if (u >= w || v >= h) {
                    continue;
                }
                const int rel = cellRelation(
                    hull, static_cast<double>(u) * side, static_cast<double>(v) * side,
                    static_cast<double>(u + 1) * side, static_cast<double>(v + 1) * side);
                if (rel == 2) {
                    continue;
                }
                const std::uint8_t p = levels[L][v * w + u];
                // A cell within the hull counts with its whole content, and a uniform cell has one
                // value wherever the hull crosses it. Only a mixed cell that is partly covered
                // needs the finer level.
                if (rel == 1 || p == 1 || p == 2) {
                    flags |= p;
                } else {
                    nextList.emplace_back(u, v);
                }
            }
        }
        // Both set and unset pixels were met, and finer levels could not change that.
        if (flags == 3) {
            return Partial;
        }
        // Leaving at level 0 also keeps the unsigned L from wrapping. Pixels are never mixed, so
        // no cell is left to refine there.
        if (L == 0 || nextList.empty()) {
            break;
        }
        work = std::move(nextList);
    }
    return flags == 2 ? Inside : flags == 1 ? Outside : Partial;
}

// --- Selection ---

void DenseCloudSelection::reset(const DenseReader& reader) {
    const DenseTree::Index& index = reader.index();
    for (int a = 0; a < 3; ++a) {
        origin[a] = index.rootOrigin[a];
        size[a] = index.rootSize[a];
    }
    // The depth limit leaves room for the cells below the deepest node and must be set before a
    // Builder runs, as begin() reads it.
    maxDepth = index.levels + kCellLevels;
    tree.clear();
}

// Replaces the tree and returns whether anything was selected; on false the tree is left empty.
bool DenseCloudSelection::select(const Selector& selector) {
    reset(*selector.reader);
    // Without nodes there is no root for the builder to start at.
    if (selector.reader->index().nodes.empty()) {
        return false;
    }
    const double upper[3] = {origin[0] + size[0], origin[1] + size[1], origin[2] + size[2]};
    return Builder(selector, *this).node(0, 0, origin, upper);
}

bool DenseCloudSelection::selectCircle(DenseReader& reader, const RenderView& view,
                                       vector2<double> centre, double radius) {
    return select(CircularSelector(view, reader, centre, radius));
}

bool DenseCloudSelection::selectRectangle(DenseReader& reader, const RenderView& view,
                                          vector2<double> a, vector2<double> b) {
    return select(RectangularSelector(view, reader, a, b));
}

bool DenseCloudSelection::selectMask(DenseReader& reader, const RenderView& view,
                                     const typed_image<unsigned char>& mask) {
    return select(MaskSelector(view, reader, mask));
}

bool DenseCloudSelection::selectCircle(DenseCache& cache, const RenderView& view,
                                       vector2<double> centre, double radius) {
    // Without a reader the call stops before reset(), so the earlier tree is kept.
    if (!cache.reader()) {
        return false;
    }
    CircularSelector selector(view, *cache.reader(), centre, radius);
    // The cache has to be attached before select() runs, because the builder reads it at every
    // node to decide how far down to go.
    selector.cache = &cache;
    return select(selector);
}

bool DenseCloudSelection::selectRectangle(DenseCache& cache, const RenderView& view,
                                          vector2<double> a, vector2<double> b) {
    if (!cache.reader()) {
        return false;
    }
    RectangularSelector selector(view, *cache.reader(), a, b);
    selector.cache = &cache;
    return select(selector);
}

bool DenseCloudSelection::selectMask(DenseCache& cache, const RenderView& view,
                                     const typed_image<unsigned char>& mask) {
    if (!cache.reader()) {
        return false;
    }
    MaskSelector selector(view, *cache.reader(), mask);
    selector.cache = &cache;
    return select(selector);
}

namespace {

// The tree of a later tile as a selection of its own, to combine it with the helpers above
// (which read only `tree`).
DenseCloudSelection laterTileAlone(const std::vector<std::vector<std::uint8_t>>& trees,
                                   std::size_t i) {
    // The result is a copy whose own laterTiles is empty, so add(), subtract() and invert() can
    // call themselves on it and handle a single tree. An index past the end gives an empty
    // selection.
    DenseCloudSelection alone;
    if (i < trees.size()) {
        alone.tree = trees[i];
    }
    return alone;
}

}  // namespace

bool DenseCloudSelection::empty() const {
    // A tree holding one zero byte is not empty: it selects the whole root cube.
    return tree.empty() &&
           std::all_of(laterTiles.begin(), laterTiles.end(),
                       [](const std::vector<std::uint8_t>& t) { return t.empty(); });
}

// The trees are matched slot by slot without comparing origin or size, so both selections must be
// made over the same root cubes. The tile list grows to the longer of the two.
void DenseCloudSelection::add(const DenseCloudSelection& other) {
    laterTiles.resize(std::max(laterTiles.size(), other.laterTiles.size()));
    for (std::size_t i = 0; i < other.laterTiles.size(); ++i) {
        DenseCloudSelection mine = laterTileAlone(laterTiles, i);
        mine.add(laterTileAlone(other.laterTiles, i));
        laterTiles[i] = std::move(mine.tree);
    }
    if (other.tree.empty()) {
        return;
    }
    if (tree.empty()) {
        tree = other.tree;
        return;
    }
    // The result goes to a separate buffer, since both operands are read until the walk ends.
    std::vector<std::uint8_t> out;
    uniteSubtrees(*this, 0, other, 0, out);
    tree = std::move(out);
}

void DenseCloudSelection::subtract(const DenseCloudSelection& other) {
    // Tiles missing from either list need no work: there is nothing to take away, or nothing to
    // take it from.
    for (std::size_t i = 0; i < laterTiles.size() && i < other.laterTiles.size(); ++i) {
        DenseCloudSelection mine = laterTileAlone(laterTiles, i);
        mine.subtract(laterTileAlone(other.laterTiles, i));
        laterTiles[i] = std::move(mine.tree);
    }
    if (tree.empty() || other.tree.empty()) {
        return;
    }
    std::vector<std::uint8_t> out;
    subtractSubtrees(*this, 0, other, 0, out);
    // When nothing remained, out was never kept a byte and the tree becomes empty, meaning nothing
    // selected.
    tree = std::move(out);
}

void DenseCloudSelection::invert(std::size_t tiles) {
    // The count includes the first tile, so three tiles need two entries here; a tile without a
    // tree gets an empty one, which the loop turns into a whole selection. The test for zero keeps
    // the subtraction from wrapping.
    laterTiles.resize(std::max(laterTiles.size(), tiles > 0 ? tiles - 1 : 0));
    for (std::size_t i = 0; i < laterTiles.size(); ++i) {
        DenseCloudSelection mine = laterTileAlone(laterTiles, i);
        mine.invert();
        laterTiles[i] = std::move(mine.tree);
    }
    if (tree.empty()) {
        tree.push_back(0);
        return;
    }
    std::vector<std::uint8_t> out;
    // A whole tree, the single byte 0, writes nothing, so inverting it gives the empty tree; the
    // branch above does the reverse.
    complementSubtree(*this, 0, out);
    tree = std::move(out);
}

// Counts open subtrees as Iterator::skip() does, but from any position and without a stack. On a
// tree cut short it returns the tree's size.
std::size_t DenseCloudSelection::subtreeEnd(std::size_t pos) const {
    long open = 1;
    while (open > 0 && pos < tree.size()) {
        open += std::popcount(static_cast<unsigned>(tree[pos])) - 1;
        ++pos;
    }
    return pos;
}

long DenseCloudSelection::childPosition(long pos, int i) const {
    if (pos < 0 || static_cast<std::size_t>(pos) >= tree.size() || i < 0 || i > 7) {
        return -1;
    }
    const std::uint8_t bits = tree[static_cast<std::size_t>(pos)];
    if ((bits & (1u << i)) == 0) {
        return -1;
    }
    std::size_t at = static_cast<std::size_t>(pos) + 1;
    // Subtrees differ in length, so the siblings before slot i must be walked over. In 5,3,0,0,0
    // child 2 of the root comes after child 0, whose subtree fills positions 1 to 3, so the result
    // is 4.
    for (int c = 0; c < i; ++c) {
        if (bits & (1u << c)) {
            at = subtreeEnd(at);
        }
    }
    return at < tree.size() ? static_cast<long>(at) : -1;
}

// Gives 0 for not selected, 1 for selected whole and 2 for partly selected. The -1 that
// childPosition() returns for an absent child gives 0, so the two can be chained.
int DenseCloudSelection::nodeState(long pos) const {
    if (pos < 0 || static_cast<std::size_t>(pos) >= tree.size()) {
        return 0;
    }
    return tree[static_cast<std::size_t>(pos)] != 0 ? 2 : 1;
}

// Flags the node's points by position alone, removed ones included, and moves the iterator past
// the subtree it reads. Inner nodes work like leaves: a point's first octant is the child slot it
// falls in, so a selection made deeper down also splits the coarser points.
void DenseCloudSelection::selectPoints(const DenseTree::NodeData& node, Iterator& it,
                                       std::vector<std::uint8_t>& flags) const {
    // The node's subtree, cut 8 levels down, where a partial cell counts as whole.
    std::vector<std::uint8_t> list;
    const std::size_t base = it.depth();
    // An iterator at its end gives a list that selects every point, so the caller must already
    // know that the node is selected.
    if (!it.valid) {
        list.push_back(0);
    } else {
        do {
            if (it.depth() - base >= static_cast<std::size_t>(kCellLevels)) {
                // One zero replaces the skipped subtree, which keeps the list a well-formed tree
                // for the links built below.
                list.push_back(0);
                it.skip();
            } else {
                list.push_back(it.data[it.pos]);
                it.next();
            }
        } while (it.valid && it.depth() > base);
    }
    // Child links of every byte, found from the back by subtree sizes.
    const std::size_t n = list.size();
    std::vector<std::size_t> extent(n, 1);
    std::vector<std::array<long, 8>> child(n);
    // Children come after their parent, so going backwards finds their sizes ready. In 5,0,3,0,0
    // entry 2 gets extent 3, and entry 0 then links slot 0 to entry 1 and slot 2 to entry 2, with
    // extent 5.
    for (std::size_t i = n; i-- > 0;) {
        child[i].fill(-1);
        std::size_t at = i + 1;
        for (int c = 0; c < 8; ++c) {
            if ((list[i] & (1u << c)) && at < n) {
                child[i][static_cast<std::size_t>(c)] = static_cast<long>(at);
                at += extent[at];
            }
        }
        extent[i] = at - i;
    }
    flags.assign(node.count, 0);
    for (std::uint64_t k = 0; k < node.count; ++k) {
        std::size_t cell = 0;
        bool selected = true;  // a cell still partial after 8 levels counts as selected
        // The point follows its octants from the node's cube until it meets a whole cell, which
        // selects it, or a slot without a child, which does not.
        for (int level = 0; level < kCellLevels && list[cell] != 0; ++level) {
            const long c =
                child[cell][static_cast<std::size_t>(pointOctant(node.points[k], level))];
            if (c < 0) {
                selected = false;
                break;
            }
            cell = static_cast<std::size_t>(c);
        }
        flags[k] = selected ? 1 : 0;
    }
}

void DenseCloudSelection::selectPoints(DenseReader& reader, std::int32_t node, Iterator& it,
                                       std::vector<std::uint8_t>& flags) const {
    DenseTree::NodeData data;
    // The node is read again on each call; a caller that already holds its data can use the
    // overload above.
    reader.readNode(reader.nodeCube(node), data);
    selectPoints(data, it, flags);
}

}  // namespace orb
