#include "dense/storage/dense_points.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "foundation/log.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

// Accumulators of the coarse points: one per 8 x 8 x 8 block of a child's 256^3 grid.
constexpr int kCoarseGrid = 32;
constexpr int kCoarseCells = kCoarseGrid * kCoarseGrid * kCoarseGrid;
constexpr int kBlockCells = DenseTree::kCellsPerAxis / kCoarseGrid;

struct Cell {
    double minimum[3];
    double maximum[3];
};

struct WorkCell {
    std::int32_t node;
    Cell cube;
};

Cell childCell(const Cell& parent, int octant) {
    Cell out;
    DenseTree::childCube(parent.minimum, parent.maximum, octant, out.minimum, out.maximum);
    return out;
}

bool contains(const Cell& cell, const Box3& box) {
    for (int a = 0; a < 3; ++a) {
        if (!(cell.minimum[a] <= box[a] && cell.maximum[a] >= box[3 + a])) {
            return false;
        }
    }
    return true;
}

std::int8_t normalByte(float component) {
    const float scaled = component * 127.0f;
    if (!(scaled == scaled)) {
        return 0;  // NaN
    }
    // Clamped before the conversion: a component beyond +-1 must not overflow the byte.
    return static_cast<std::int8_t>(std::clamp(scaled, -127.0f, 127.0f));
}

// Sorts the range's permutation entries by octant code (stable within a code), counting them.
void partitionCell(const WorkCell& cell, std::uint64_t first, std::uint64_t count,
                   const std::vector<DensePoints::InputPoint>& block,
                   std::vector<std::uint64_t>& permutation, std::vector<std::uint8_t>& codes,
                   std::uint64_t* counts) {
    double centre[3];
    for (int a = 0; a < 3; ++a) {
        centre[a] = (cell.cube.minimum[a] + cell.cube.maximum[a]) * 0.5;
    }
    std::fill(counts, counts + 8, 0);
    for (std::uint64_t j = first; j < first + count; ++j) {
        const auto& p = block[permutation[j]].position;
        // A coordinate on the centre goes to the lower half.
        const int code = (double(p[0]) > centre[0] ? 1 : 0) + (double(p[1]) > centre[1] ? 2 : 0) +
                         (double(p[2]) > centre[2] ? 4 : 0);
        codes[j] = static_cast<std::uint8_t>(code);
        ++counts[code];
    }
    std::uint64_t cursor = first;
    for (int code = 0; code < 8; ++code) {
        if (counts[code] == 0) {
            continue;
        }
        for (std::uint64_t j = cursor; j < first + count; ++j) {
            if (codes[j] == code) {
                std::swap(permutation[j], permutation[cursor]);
                std::swap(codes[j], codes[cursor]);
                ++cursor;
            }
        }
    }
}

// One accumulator of the coarse points.
struct CoarseSum {
    std::int64_t normal[3];
    std::uint64_t position[3];
    std::uint64_t colour[3];
    int minClass;
    std::uint64_t count;
};

// The coarse points of one node from its children's records, grouped by child in octant order.
std::vector<DenseTree::Point> coarsePoints(const DensePoints& tree, std::int32_t node,
                                           std::vector<CoarseSum>& grid,
                                           std::vector<int>& touched) {
    std::vector<DenseTree::Point> out;
    for (int octant = 0; octant < 8; ++octant) {
        const std::int32_t child = tree.nodes[static_cast<std::size_t>(node)].child[octant];
        if (child < 0) {
            continue;
        }
        touched.clear();
        const std::uint64_t first = tree.firstPoint[static_cast<std::size_t>(child)];
        const std::uint64_t count = tree.pointCount[static_cast<std::size_t>(child)];
        for (std::uint64_t j = first; j < first + count; ++j) {
            const DenseTree::Point& p = tree.points[j];
            if (p.isRemoved()) {
                continue;
            }
            const int cell = p.position[0] / kBlockCells +
                             kCoarseGrid * (p.position[1] / kBlockCells) +
                             kCoarseGrid * kCoarseGrid * (p.position[2] / kBlockCells);
            CoarseSum& sum = grid[static_cast<std::size_t>(cell)];
            if (sum.count == 0) {
                sum = CoarseSum{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, DenseTree::kClassMask, 0};
                touched.push_back(cell);
            }
            for (int a = 0; a < 3; ++a) {
                sum.normal[a] += p.normal[a];
                sum.position[a] += p.position[a];
                sum.colour[a] += p.colour[a];
            }
            sum.minClass = std::min(sum.minClass, p.pointClass());
            ++sum.count;
        }
        std::sort(touched.begin(), touched.end());
        for (const int cell : touched) {
            CoarseSum& sum = grid[static_cast<std::size_t>(cell)];
            const auto n = static_cast<std::int64_t>(sum.count);
            DenseTree::Point point{};
            for (int a = 0; a < 3; ++a) {
                const std::uint64_t half = ((octant >> a) & 1) != 0 ? 128 : 0;
                point.position[a] =
                    static_cast<std::uint8_t>(half + sum.position[a] / (2 * sum.count));
                point.normal[a] = static_cast<std::int8_t>(sum.normal[a] / n);
                point.colour[a] = static_cast<std::uint8_t>(sum.colour[a] / sum.count);
            }
            point.classByte = static_cast<std::uint8_t>(sum.minClass);
            out.push_back(point);
            sum.count = 0;
        }
    }
    return out;
}

// Records of this tree that merging `other` moves: the runs of the nodes both trees hold where
// the other adds records (its records come first, so the old run cannot stay in place).
std::uint64_t movedRecords(const DensePoints& tree, const DensePoints& other) {
    std::uint64_t moved = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> stack{{0, 0}};
    while (!stack.empty()) {
        const auto [mine, theirs] = stack.back();
        stack.pop_back();
        if (other.pointCount[static_cast<std::size_t>(theirs)] > 0) {
            moved += tree.pointCount[static_cast<std::size_t>(mine)];
        }
        for (int s = 0; s < 8; ++s) {
            const std::int32_t a = tree.nodes[static_cast<std::size_t>(mine)].child[s];
            const std::int32_t b = other.nodes[static_cast<std::size_t>(theirs)].child[s];
            if (a >= 0 && b >= 0) {
                stack.push_back({a, b});
            }
        }
    }
    return moved;
}

// Appends `count` records of `source` from index `first`. `source` may be `points` itself
// when the caller has reserved the room: then the records are pushed one by one, since a range
// insert may not read from the array it grows.
void appendRecords(std::vector<DenseTree::Point>& points,
                   const std::vector<DenseTree::Point>& source, std::uint64_t first,
                   std::uint64_t count) {
    if (&source != &points) {
        const DenseTree::Point* from = source.data() + first;
        points.insert(points.end(), from, from + count);
        return;
    }
    for (std::uint64_t k = first; k < first + count; ++k) {
        points.push_back(points[k]);
    }
}

// Room for `extra` more records, growing by half at least. A reallocation holds the old and
// new arrays at once and touches every page of the new one (costly: a large tree's merges spend
// most of their time in page faults), so the step is a compromise: doubling would touch fewer
// pages in all but raise the peak when a large tree is finalized after its merges.
void reserveRecords(std::vector<DenseTree::Point>& points, std::uint64_t extra) {
    const std::uint64_t needed = points.size() + extra;
    if (needed > points.capacity()) {
        points.reserve(std::max<std::uint64_t>(needed, points.capacity() + points.capacity() / 2));
    }
}

// Merges the other tree's nodes into `tree`, walking the other in pre-order: a node of the
// other's gets a new node at its path when `tree` has none there, and its records, followed by
// the node's own, at the end of the records. Only the other's nodes are visited and only the
// runs of their nodes are moved; new nodes take the numbers after the existing ones.
void mergeNodes(DensePoints& tree, const DensePoints& other) {
    std::vector<std::pair<std::int32_t, std::int32_t>> stack{{0, 0}};
    while (!stack.empty()) {
        const auto [mine, theirs] = stack.back();
        stack.pop_back();
        const auto m = static_cast<std::size_t>(mine);
        const auto t = static_cast<std::size_t>(theirs);
        if (other.pointCount[t] > 0) {
            const std::uint64_t first = tree.points.size();
            appendRecords(tree.points, other.points, other.firstPoint[t], other.pointCount[t]);
            appendRecords(tree.points, tree.points, tree.firstPoint[m], tree.pointCount[m]);
            tree.firstPoint[m] = first;
            tree.pointCount[m] += other.pointCount[t];
        }
        for (int s = 7; s >= 0; --s) {
            const std::int32_t child = other.nodes[t].child[s];
            if (child < 0) {
                continue;
            }
            std::int32_t into = tree.nodes[m].child[s];
            if (into < 0) {
                into = static_cast<std::int32_t>(tree.nodes.size());
                DensePoints::Node node;
                node.parent = mine;
                tree.nodes.push_back(node);
                tree.nodes[m].child[s] = into;
                tree.firstPoint.push_back(tree.points.size());
                tree.pointCount.push_back(0);
            }
            stack.push_back({into, child});
        }
    }
}

// Numbers the nodes in pre-order (children in octant order), as every tree leaves a merge.
void renumberPreOrder(DensePoints& tree) {
    std::vector<std::int32_t> order;  // old numbers in pre-order
    order.reserve(tree.nodes.size());
    std::vector<std::int32_t> stack{0};
    while (!stack.empty()) {
        const std::int32_t node = stack.back();
        stack.pop_back();
        order.push_back(node);
        for (int s = 7; s >= 0; --s) {
            const std::int32_t child = tree.nodes[static_cast<std::size_t>(node)].child[s];
            if (child >= 0) {
                stack.push_back(child);
            }
        }
    }
    std::vector<std::int32_t> number(tree.nodes.size(), -1);
    for (std::size_t i = 0; i < order.size(); ++i) {
        number[static_cast<std::size_t>(order[i])] = static_cast<std::int32_t>(i);
    }
    const auto renumbered = [&](std::int32_t old) {
        return old < 0 ? old : number[static_cast<std::size_t>(old)];
    };
    std::vector<DensePoints::Node> nodes(order.size());
    std::vector<std::uint64_t> firstPoint(order.size());
    std::vector<std::uint64_t> pointCount(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto old = static_cast<std::size_t>(order[i]);
        for (int s = 0; s < 8; ++s) {
            nodes[i].child[s] = renumbered(tree.nodes[old].child[s]);
        }
        nodes[i].parent = renumbered(tree.nodes[old].parent);
        firstPoint[i] = tree.firstPoint[old];
        pointCount[i] = tree.pointCount[old];
    }
    tree.nodes = std::move(nodes);
    tree.firstPoint = std::move(firstPoint);
    tree.pointCount = std::move(pointCount);
}

// Rewrites the records without the runs merges left behind, node after node in number order
// (so in pre-order after a merge), when those dead runs outgrow a quarter of the live records:
// the dead space stays bounded and each record is copied a bounded number of times on average.
void dropDeadRecords(DensePoints& tree) {
    const std::uint64_t live =
        std::accumulate(tree.pointCount.begin(), tree.pointCount.end(), std::uint64_t{0});
    if ((tree.points.size() - live) * 4 <= live) {
        return;
    }
    std::vector<DenseTree::Point> points;
    points.reserve(live);
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const std::uint64_t first = points.size();
        appendRecords(points, tree.points, tree.firstPoint[i], tree.pointCount[i]);
        tree.firstPoint[i] = first;
    }
    tree.points = std::move(points);
}

}  // namespace

DenseTree::Point quantiseDensePoint(const DensePoints::InputPoint& input, const double minimum[3],
                                    const double maximum[3]) {
    DenseTree::Point out{};
    bool outside = false;
    for (int a = 0; a < 3; ++a) {
        const double p = input.position[a];
        const double edge = maximum[a] - minimum[a];
        const double q = std::trunc((p - minimum[a]) * (DenseTree::kCellsPerAxis / edge));
        // Only a point outside its cube is removed: one on its upper face (a split plane)
        // computes q = 256 and belongs in the last cell.
        if (!(p >= minimum[a] && p <= maximum[a])) {
            outside = true;
        }
        const double clamped = q >= 0 ? std::min(q, 255.0) : 0.0;  // NaN goes to 0
        out.position[a] = static_cast<std::uint8_t>(clamped);
        out.normal[a] = normalByte(input.normal[a]);
        out.colour[a] = input.colour[a];
    }
    out.classByte = input.classByte;
    if (outside) {
        out.classByte = static_cast<std::uint8_t>(out.classByte | DenseTree::kRemovedBit);
    }
    return out;
}

DenseTree::Index octreeIndex(const DensePoints& points) {
    DenseTree::Index index;
    index.nodes = points.nodes;
    std::copy(points.origin, points.origin + 3, index.rootOrigin);
    std::copy(points.size, points.size + 3, index.rootSize);
    index.bounds = points.bounds;
    index.levels = points.levels;
    return index;
}

// Walked with a stack; a node met twice keeps its first number.
std::vector<std::int32_t> octreeFileNumbers(const DensePoints& points) {
    std::vector<std::int32_t> numbers(points.nodes.size(), -1);
    std::vector<std::int32_t> stack;
    if (!points.nodes.empty()) {
        stack.push_back(0);
    }
    std::int32_t next = 0;
    while (!stack.empty()) {
        const std::int32_t n = stack.back();
        stack.pop_back();
        if (n < 0 || static_cast<std::size_t>(n) >= numbers.size() ||
            numbers[static_cast<std::size_t>(n)] >= 0) {
            continue;
        }
        numbers[static_cast<std::size_t>(n)] = next++;
        for (int s = 7; s >= 0; --s) {
            stack.push_back(points.nodes[static_cast<std::size_t>(n)].child[s]);
        }
    }
    return numbers;
}

DenseTree::Index octreeFileIndex(const DensePoints& points,
                                 std::vector<std::int32_t>& octreeNodes) {
    DenseTree::Index index = octreeIndex(points);
    const std::vector<std::int32_t> numbers = octreeFileNumbers(points);
    const auto renumbered = [&](std::int32_t n) {
        return n >= 0 && static_cast<std::size_t>(n) < numbers.size()
                   ? numbers[static_cast<std::size_t>(n)]
                   : std::int32_t(-1);
    };
    std::size_t reached = 0;
    for (const std::int32_t number : numbers) {
        reached += number >= 0 ? 1 : 0;
    }
    index.nodes.assign(reached, DenseTree::Node());
    octreeNodes.assign(reached, -1);
    for (std::size_t old = 0; old < numbers.size(); ++old) {
        const std::int32_t number = numbers[old];
        if (number < 0) {
            continue;
        }
        DenseTree::Node& node = index.nodes[static_cast<std::size_t>(number)];
        for (int s = 0; s < 8; ++s) {
            node.child[s] = renumbered(points.nodes[old].child[s]);
        }
        node.parent = renumbered(points.nodes[old].parent);
        octreeNodes[static_cast<std::size_t>(number)] = static_cast<std::int32_t>(old);
    }
    return index;
}

void copyOctreeNode(const DensePoints& points, std::size_t node, DenseTree::NodeData& out) {
    const auto first = static_cast<std::ptrdiff_t>(points.firstPoint[node]);
    out.storage.assign(
        points.points.begin() + first,
        points.points.begin() + first + static_cast<std::ptrdiff_t>(points.pointCount[node]));
    out.adoptStorage();
}

DensePoints::DensePoints() : origin{0, 0, 0}, size{0, 0, 0}, bounds(emptyBox()) {}

void DensePoints::init(const Box3& box, double step) {
    double extent = 0;
    for (int a = 0; a < 3; ++a) {
        extent = std::max(extent, box[3 + a] - box[a]);
    }
    double side = step * DenseTree::kCellsPerAxis;
    int count = 1;
    // Bounded: a zero or NaN step would never cover the box.
    while (extent > side && count <= DenseTree::kMaxDenseLevels) {
        side *= 2;
        ++count;
    }
    if (!(step > 0) || !std::isfinite(side) || count > DenseTree::kMaxDenseLevels) {
        throw std::invalid_argument("Invalid dense point step");
    }
    levels = count;
    for (int a = 0; a < 3; ++a) {
        origin[a] = box[a];
        size[a] = side;
    }
    clear();
}

void DensePoints::clear() {
    nodes.clear();
    points.clear();
    firstPoint.clear();
    pointCount.clear();
}

bool DensePoints::addPoints(const std::vector<InputPoint>& block) {
    if (points.empty()) {
        return build(block, true);
    }
    DensePoints part;
    std::copy(origin, origin + 3, part.origin);
    std::copy(size, size + 3, part.size);
    part.levels = levels;
    part.build(block, true);
    return insertBlock(part);
}

vector3<double> DensePoints::storedPosition(const InputPoint& point) const {
    Cell cube;
    for (int a = 0; a < 3; ++a) {
        cube.minimum[a] = origin[a];
        cube.maximum[a] = origin[a] + size[a];
    }
    // The descent of build: a coordinate on a cube's centre goes to the lower half.
    for (int step = 1; step < levels; ++step) {
        int code = 0;
        for (int a = 0; a < 3; ++a) {
            const double centre = (cube.minimum[a] + cube.maximum[a]) * 0.5;
            code += double(point.position[a]) > centre ? (1 << a) : 0;
        }
        cube = childCell(cube, code);
    }
    DenseTree::NodeCursor leaf;
    std::copy(cube.minimum, cube.minimum + 3, leaf.minimum);
    std::copy(cube.maximum, cube.maximum + 3, leaf.maximum);
    const vector3<double> stored =
        DenseTree::pointPosition(leaf, quantiseDensePoint(point, cube.minimum, cube.maximum));
    const bool finite = std::isfinite(point.position[0]) && std::isfinite(point.position[1]) &&
                        std::isfinite(point.position[2]);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return finite ? stored : vector3<double>{nan, nan, nan};
}

bool DensePoints::build(const std::vector<InputPoint>& block, bool finalizeAfter) {
    const std::uint64_t n = block.size();
    std::vector<std::uint64_t> permutation(n);
    std::iota(permutation.begin(), permutation.end(), std::uint64_t{0});
    Box3 box = emptyBox();
    for (const InputPoint& p : block) {
        addToBox(box, {double(p.position[0]), double(p.position[1]), double(p.position[2])});
    }
    nodes.assign(1, Node{});
    firstPoint.assign(1, 0);
    pointCount.assign(1, n);
    points.clear();
    points.reserve(n + n / 3 + n / 10);
    points.resize(n);

    Cell root;
    for (int a = 0; a < 3; ++a) {
        root.minimum[a] = origin[a];
        root.maximum[a] = origin[a] + size[a];
    }
    std::vector<WorkCell> work{{0, root}};
    std::vector<std::uint8_t> codes(n);
    for (int step = 1; step < levels; ++step) {
        if (work.size() == 1) {
            // The whole block in one octant: descend without touching the points.
            const WorkCell cell = work.front();
            int octant = 0;
            while (octant < 8 && !contains(childCell(cell.cube, octant), box)) {
                ++octant;
            }
            if (octant < 8) {
                const auto child = static_cast<std::int32_t>(nodes.size());
                Node node;
                node.parent = cell.node;
                nodes.push_back(node);
                nodes[static_cast<std::size_t>(cell.node)].child[octant] = child;
                firstPoint.push_back(firstPoint[static_cast<std::size_t>(cell.node)]);
                pointCount.push_back(pointCount[static_cast<std::size_t>(cell.node)]);
                firstPoint[static_cast<std::size_t>(cell.node)] = 0;
                pointCount[static_cast<std::size_t>(cell.node)] = 0;
                work = {{child, childCell(cell.cube, octant)}};
                continue;
            }
        }
        std::vector<std::array<std::uint64_t, 8>> counts(work.size());
        internal::parallelFor(work.size(), 1, internal::loopThreads(), [&](std::size_t c) {
            const auto node = static_cast<std::size_t>(work[c].node);
            partitionCell(work[c], firstPoint[node], pointCount[node], block, permutation, codes,
                          counts[c].data());
        });
        std::vector<WorkCell> next;
        for (std::size_t c = 0; c < work.size(); ++c) {
            const auto parent = static_cast<std::size_t>(work[c].node);
            std::uint64_t offset = firstPoint[parent];
            for (int octant = 0; octant < 8; ++octant) {
                if (counts[c][static_cast<std::size_t>(octant)] == 0) {
                    continue;
                }
                const auto child = static_cast<std::int32_t>(nodes.size());
                Node node;
                node.parent = work[c].node;
                nodes.push_back(node);
                nodes[parent].child[octant] = child;
                firstPoint.push_back(offset);
                pointCount.push_back(counts[c][static_cast<std::size_t>(octant)]);
                offset += counts[c][static_cast<std::size_t>(octant)];
                next.push_back({child, childCell(work[c].cube, octant)});
            }
            // Inner nodes hold no records until finalize.
            firstPoint[parent] = 0;
            pointCount[parent] = 0;
        }
        work = std::move(next);
    }
    internal::parallelFor(work.size(), 1, internal::loopThreads(), [&](std::size_t c) {
        const auto node = static_cast<std::size_t>(work[c].node);
        for (std::uint64_t j = firstPoint[node]; j < firstPoint[node] + pointCount[node]; ++j) {
            points[j] = quantiseDensePoint(block[permutation[j]], work[c].cube.minimum,
                                           work[c].cube.maximum);
        }
    });
    if (finalizeAfter) {
        finalize();
    }
    return true;
}

void DensePoints::finalize() {
    if (nodes.empty() || levels < 2) {
        return;
    }
    // Nodes of each level in pre-order.
    std::vector<std::vector<std::int32_t>> byLevel(static_cast<std::size_t>(levels));
    std::vector<std::pair<std::int32_t, int>> stack{{0, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth < levels) {
            byLevel[static_cast<std::size_t>(depth)].push_back(node);
        }
        for (int s = 7; s >= 0; --s) {
            const std::int32_t child = nodes[static_cast<std::size_t>(node)].child[s];
            if (child >= 0) {
                stack.push_back({child, depth + 1});
            }
        }
    }
    const int threads = std::max(1, internal::loopThreads());
    std::vector<std::vector<CoarseSum>> grids(static_cast<std::size_t>(threads));
    std::vector<std::vector<int>> touched(static_cast<std::size_t>(threads));
    for (int level = levels - 2; level >= 0; --level) {
        const auto& list = byLevel[static_cast<std::size_t>(level)];
        std::vector<std::vector<DenseTree::Point>> coarse(list.size());
        internal::parallelForSlots(list.size(), 1, threads, [&](std::size_t i, int slot) {
            auto& grid = grids[static_cast<std::size_t>(slot)];
            if (grid.empty()) {
                grid.assign(kCoarseCells, CoarseSum{});
            }
            coarse[i] = coarsePoints(*this, list[i], grid, touched[static_cast<std::size_t>(slot)]);
        });
        std::uint64_t total = 0;
        for (const auto& part : coarse) {
            total += part.size();
        }
        reserveRecords(points, total);
        // Appended in walk order, so the records do not depend on the thread count.
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto node = static_cast<std::size_t>(list[i]);
            firstPoint[node] = points.size();
            pointCount[node] = coarse[i].size();
            points.insert(points.end(), coarse[i].begin(), coarse[i].end());
        }
    }
}

bool DensePoints::insertBlock(const DensePoints& other) {
    if (other.points.empty()) {
        return true;
    }
    for (int a = 0; a < 3; ++a) {
        if (!(origin[a] == other.origin[a]) || !(size[a] == other.size[a])) {
            return false;
        }
    }
    if (levels != other.levels) {
        return false;
    }
    // Merged in place: only the other's nodes are walked and only its records and the runs of
    // the nodes it shares are copied, so a merge costs the block, not the tree. The result is
    // the same as merging the two pre-order walks: every node numbered in pre-order, a node of
    // both trees holding the other's records and then its own.
    const std::uint64_t moved = nodes.empty() ? 0 : movedRecords(*this, other);
    // Room for the whole merge at once: our own runs are copied from within the array.
    reserveRecords(points, other.points.size() + moved);
    if (nodes.empty()) {
        (void)appendNode(std::string(), points.size(), 0);
    }
    mergeNodes(*this, other);
    renumberPreOrder(*this);
    dropDeadRecords(*this);
    return true;
}

bool DensePoints::appendNode(const std::string& path, std::uint64_t first, std::uint64_t count) {
    const auto index = static_cast<std::int32_t>(nodes.size());
    Node node;
    if (!path.empty()) {
        std::int32_t current = nodes.empty() ? -1 : 0;
        for (std::size_t k = 0; k + 1 < path.size() && current >= 0; ++k) {
            current = nodes[static_cast<std::size_t>(current)].child[static_cast<int>(path[k])];
        }
        const int slot = static_cast<int>(path.back());
        if (current < 0 || slot < 0 || slot > 7 ||
            nodes[static_cast<std::size_t>(current)].child[slot] >= 0) {
            logOut() << "missing leaf node" << std::endl;
            return false;
        }
        nodes[static_cast<std::size_t>(current)].child[slot] = index;
        node.parent = current;
    } else if (!nodes.empty()) {
        logOut() << "missing leaf node" << std::endl;
        return false;
    }
    nodes.push_back(node);
    firstPoint.push_back(first);
    pointCount.push_back(count);
    return true;
}

}  // namespace orb
