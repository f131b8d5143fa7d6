#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>

#include "foundation/internal/parallel_for.h"
#include "mesh/poisson/cube_tables.h"
#include "mesh/poisson/edge_roots.h"
#include "mesh/poisson/octree.h"

namespace orb {

namespace {

constexpr double kLn4 = 1.3862943611198906;

size_t at(int i) {
    return static_cast<size_t>(i);
}

bool exists(const Neighbourhood& n, int a, int b, int c) {
    return n.neighbours[9 * a + 3 * b + c] != nullptr;
}

bool isSet(const std::vector<uint8_t>& flags, int slot) {
    return std::atomic_ref<const uint8_t>(flags[at(slot)]).load(std::memory_order_acquire) != 0;
}

// Runs body(key, node) for the leaves among the depth-d nodes [first, first + count) in static
// chunks, one neighbourhood key per thread. A thread that fails skips its remaining nodes; the
// failure of the last failing chunk is rethrown after the loop, so the outcome does not depend on
// timing.
template <class Body>
void forLeaves(const Octree& tree, int depth, int first, int count, Body&& body) {
    if (count <= 0) {
        return;
    }
    const int threads = std::max(tree.threads, 1);
    std::vector<std::exception_ptr> failures(at(threads));
    internal::parallelParts(at(count), threads, [&](size_t part, size_t begin, size_t end) {
        try {
            ReadOnlyNeighbourKey key;
            key.setDepth(depth);
            for (size_t i = begin; i < end; ++i) {
                const OctNode& node = *tree.levelIndex.nodes[at(first) + i];
                if (node.children == nullptr) {
                    body(key, node);
                }
            }
        } catch (...) {
            failures[part] = std::current_exception();
        }
    });
    for (auto it = failures.rbegin(); it != failures.rend(); ++it) {
        if (*it) {
            std::rethrow_exception(*it);
        }
    }
}

// Position of the point at fraction r along cube edge `edge` of a cell.
vector3<float> edgePoint(const OctNode& node, int edge, float r) {
    float c[3];
    float w = 0;
    node.cellCenter(c, w);
    int o = 0;
    int i = 0;
    int j = 0;
    Cube::factorEdge(edge, o, i, j);
    const int bits[2] = {i, j};
    float p[3];
    int b = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const float low = c[axis] - w / 2;
        p[axis] = axis == o ? low + r * w : low + static_cast<float>(bits[b++]) * w;
    }
    return {p[0], p[1], p[2]};
}

// Serialises the creation of vertices and the writes into the tables' maps within one pass.
struct PassLocks {
    std::mutex create;
    std::mutex handUp;
};

// The edge a vertex is placed on: its set flag, key entry and the map of its table.
struct EdgeEntry {
    std::vector<uint8_t>& set;
    std::vector<uint64_t>& keys;
    int slot;
    EdgeVertexMap& vertices;
};

// Records `vertex` on the edge unless another thread got there first; the record made, or none.
bool recordVertex(EdgeEntry edge, uint64_t key, const PoissonLib::PlyValueVertex<float>& vertex,
                  int& vertexCount, Octree::Mesh& mesh, std::mutex& lock, IsoVertex& made) {
    std::lock_guard<std::mutex> guard(lock);
    if (isSet(edge.set, edge.slot)) {
        return false;
    }
    made.vertex = vertex;
    made.index = mesh.addPointLocked(vertex);
    vertexCount = made.index + 1;
    edge.keys[at(edge.slot)] = key;
    edge.vertices[key] = made;
    std::atomic_ref<uint8_t>(edge.set[at(edge.slot)]).store(1, std::memory_order_release);
    return true;
}

// Whether the three other cells of the leaf's depth around the edge exist, as neighbourhood
// entries (a, b, c).
bool othersExist(const Neighbourhood& n, const int others[3][3]) {
    for (int i = 0; i < 3; ++i) {
        if (!exists(n, others[i][0], others[i][1], others[i][2])) {
            return false;
        }
    }
    return true;
}

// Hands a new vertex up to the coarser cells that share its edge and lack a same-depth cell
// around it: through each face of the edge, every ancestor lying on that face gets the record in
// mapOf(depth, plane or slab index), until a depth where all cells around the edge exist.
template <class MapOf>
void handUp(ReadOnlyNeighbourKey& key, const OctNode& leaf, int edge, int index,
            const int others[3][3], uint64_t edgeKeyValue, const IsoVertex& made,
            std::mutex& lock, MapOf&& mapOf) {
    if (othersExist(key.collect(&leaf), others)) {
        return;
    }
    int faces[2];
    Cube::edgeFaces(edge, faces[0], faces[1]);
    for (int face : faces) {
        const OctNode* a = &leaf;
        int o = index;
        while (a->parent != nullptr && Cube::childOnFace(a->childBits(), face)) {
            a = a->parent;
            o >>= 1;
            {
                std::lock_guard<std::mutex> guard(lock);
                mapOf(a->depth(), o)[edgeKeyValue] = made;
            }
            if (othersExist(key.collect(a), others)) {
                break;
            }
        }
    }
}

}  // namespace

PoissonLib::PlyValueVertex<float> Octree::isoVertex(const std::vector<float>* density,
                                                    ReadOnlyNeighbourKey& key,
                                                    const OctNode& leaf,
                                                    const vector3<float>& p) const {
    PoissonLib::PlyValueVertex<float> v;
    v.x = p.x * scale + center.x;
    v.y = p.y * scale + center.y;
    v.z = p.z * scale + center.z;
    v.value = density != nullptr ? VertexSampleDepth(*density, leaf, p, key) : 0.0f;
    return v;
}

float Octree::VertexSampleDepth(const std::vector<float>& density, const OctNode& leaf,
                                const vector3<float>& p, ReadOnlyNeighbourKey& key) const {
    const OctNode* node = &leaf;
    while (node->depth() > splatDepth && node->parent != nullptr) {
        node = node->parent;
    }
    // Kernel-weighted density of the existing nodes around `n` at p.
    auto rhoAt = [&](const OctNode* n) {
        const Neighbourhood& hood = key.collect(n);
        float c[3];
        float w = 0;
        n->cellCenter(c, w);
        double wx[3];
        double wy[3];
        double wz[3];
        splineWeights(c[0], w, p.x, wx);
        splineWeights(c[1], w, p.y, wy);
        splineWeights(c[2], w, p.z, wz);
        float sum = 0;
        for (int i = 0; i < 27; ++i) {
            const OctNode* m = hood.neighbours[i];
            if (m != nullptr && at(m->index) < density.size()) {
                sum += static_cast<float>(wx[i / 9] * wy[(i / 3) % 3] * wz[i % 3] *
                                          density[at(m->index)]);
            }
        }
        return static_cast<double>(sum);
    };
    const double s = samplesPerNode;
    const double rho = rhoAt(node);
    if (s <= rho || node->parent == nullptr) {
        return static_cast<float>(node->depth() + std::log(rho / s) / kLn4);
    }
    double finer = rho;
    const OctNode* q = node->parent;
    double rhoQ = rhoAt(q);
    while (s > rhoQ && q->parent != nullptr) {
        finer = rhoQ;
        q = q->parent;
        rhoQ = rhoAt(q);
    }
    return static_cast<float>(q->depth() + std::log(rhoQ / s) / std::log(rhoQ / finer));
}

void Octree::PlaceSliceVertices(const std::vector<float>* density, int d, int s,
                                SliceTablePairs& slices, int& vertexCount, Mesh& mesh,
                                float isoValue) const {
    SliceTable& table = slices[at(d)][at(s & 1)];
    const std::vector<int>& starts = levelIndex.sliceStart[at(d)];
    const int levels = static_cast<int>(levelIndex.levelStart.size()) - 1;
    PassLocks locks;
    for (int side = 1; side >= 0; --side) {
        const int slab = side == 1 ? s - 1 : s;
        if (slab < 0 || slab >= (1 << d)) {
            continue;
        }
        const int first = levelIndex.levelStart[at(d)] + starts[at(slab)];
        const int count = starts[at(slab + 1)] - starts[at(slab)];
        forLeaves(*this, d, first, count, [&](ReadOnlyNeighbourKey& key, const OctNode& leaf) {
            const int local = leaf.index - table.start;
            const int square = table.squareIndex[at(local)];
            if (!Square::crossed(square)) {
                return;
            }
            for (int e = 0; e < 4; ++e) {
                const int slot = table.edgeSlots[4 * at(local) + at(e)];
                if (!Square::edgeCrossed(square, e) || isSet(table.edgeSet, slot)) {
                    continue;
                }
                int w = 0;  // orientation: 0 along x, 1 along y
                int k = 0;
                Square::factorEdge(e, w, k);
                const int edge = Cube::edgeIndex(w, k, side);
                int q0 = 0;
                int q1 = 0;
                Square::edgeCorners(e, q0, q1);
                const int c0 = table.cornerSlots[4 * at(local) + at(q0)];
                const int c1 = table.cornerSlots[4 * at(local) + at(q1)];
                float width = 0;
                float centre[3];
                leaf.cellCenter(centre, width);
                const bool gradients = !table.cornerGradients.empty();
                const float slopes[2] = {gradients ? table.cornerGradients[at(c0)][w] : 0.0f,
                                         gradients ? table.cornerGradients[at(c1)][w] : 0.0f};
                const float r = edgeRoot(table.cornerValues[at(c0)], table.cornerValues[at(c1)],
                                         gradients ? slopes : nullptr, width, isoValue);
                const PoissonLib::PlyValueVertex<float> vertex =
                    isoVertex(density, key, leaf, edgePoint(leaf, edge, r));
                const uint64_t id = edgeKey(leaf, edge, levels);
                IsoVertex made;
                if (!recordVertex({table.edgeSet, table.edgeKeys, slot, table.edgeVertices}, id,
                                  vertex, vertexCount, mesh, locks.create, made)) {
                    continue;
                }
                const int others[3][3] = {{w == 0 ? 1 : 2 * k, w == 0 ? 2 * k : 1, 1},
                                          {w == 0 ? 1 : 2 * k, w == 0 ? 2 * k : 1, 2 * side},
                                          {1, 1, 2 * side}};
                handUp(key, leaf, edge, s, others, id, made, locks.handUp,
                       [&](int depth, int o) -> EdgeVertexMap& {
                           return slices[at(depth)][at(o & 1)].edgeVertices;
                       });
            }
        });
    }
}

}  // namespace orb

namespace orb {

void Octree::PlaceSlabVertices(const std::vector<float>* density, int d, int s,
                               SliceTablePairs& slices, CrossSliceTablePairs& cross,
                               int& vertexCount, Mesh& mesh, float isoValue) const {
    if (s < 0 || s >= (1 << d)) {
        return;
    }
    const SliceTable& bottom = slices[at(d)][at(s & 1)];
    const SliceTable& top = slices[at(d)][at((s + 1) & 1)];
    CrossSliceTable& table = cross[at(d)][at(s & 1)];
    const std::vector<int>& starts = levelIndex.sliceStart[at(d)];
    const int levels = static_cast<int>(levelIndex.levelStart.size()) - 1;
    const int first = levelIndex.levelStart[at(d)] + starts[at(s)];
    const int count = starts[at(s + 1)] - starts[at(s)];
    const bool gradients = !bottom.cornerGradients.empty() && !top.cornerGradients.empty();
    PassLocks locks;
    forLeaves(*this, d, first, count, [&](ReadOnlyNeighbourKey& key, const OctNode& leaf) {
        const int lb = leaf.index - bottom.start;
        const int lt = leaf.index - top.start;
        const int cube = top.squareIndex[at(lt)] << 4 | bottom.squareIndex[at(lb)];
        if (!Cube::crossed(cube)) {
            return;
        }
        for (int u = 0; u < 2; ++u) {
            for (int v = 0; v < 2; ++v) {
                const int q = Square::cornerIndex(u, v);
                const int edge = Cube::edgeIndex(2, u, v);
                const int slot = table.edgeSlots[4 * at(leaf.index - table.start) + at(q)];
                if (!Cube::edgeCrossed(cube, edge) || isSet(table.edgeSet, slot)) {
                    continue;
                }
                const int c0 = bottom.cornerSlots[4 * at(lb) + at(q)];
                const int c1 = top.cornerSlots[4 * at(lt) + at(q)];
                float width = 0;
                float centre[3];
                leaf.cellCenter(centre, width);
                const float slopes[2] = {gradients ? bottom.cornerGradients[at(c0)].z : 0.0f,
                                         gradients ? top.cornerGradients[at(c1)].z : 0.0f};
                const float r = edgeRoot(bottom.cornerValues[at(c0)], top.cornerValues[at(c1)],
                                         gradients ? slopes : nullptr, width, isoValue);
                const PoissonLib::PlyValueVertex<float> vertex =
                    isoVertex(density, key, leaf, edgePoint(leaf, edge, r));
                const uint64_t id = edgeKey(leaf, edge, levels);
                IsoVertex made;
                if (!recordVertex({table.edgeSet, table.edgeKeys, slot, table.edgeVertices}, id,
                                  vertex, vertexCount, mesh, locks.create, made)) {
                    continue;
                }
                const int others[3][3] = {{2 * u, 1, 1}, {2 * u, 2 * v, 1}, {1, 2 * v, 1}};
                handUp(key, leaf, edge, s, others, id, made, locks.handUp,
                       [&](int depth, int o) -> EdgeVertexMap& {
                           return cross[at(depth)][at(o & 1)].edgeVertices;
                       });
            }
        }
    });
}

}  // namespace orb
