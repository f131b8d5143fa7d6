/*
 * Places mesh vertices where the iso surface crosses the edges of octree leaves, both the edges in
 * a plane and the vertical edges of a slab. A leaf pass collects a claim for each crossed edge
 * that has no vertex, repeated claims are dropped, the positions are fitted in parallel, and the
 * vertices are then added to the mesh one by one. Each new vertex goes into the table of its depth
 * and up to the coarser cells that touch its edge. The edgeSet flags tie the passes together: an
 * edge set by an earlier pass, or lifted from a finer depth, is not claimed again. Corner values
 * and square indices must be in the tables before either placing method runs.
 */
#include <cmath>

#include "foundation/parallel_for.h"
#include "mesh/poisson/cube_tables.h"
#include "mesh/poisson/edge_roots.h"
#include "mesh/poisson/internal/density_depth.h"
#include "mesh/poisson/internal/index_cast.h"
#include "mesh/poisson/internal/leaf_passes.h"
#include "mesh/poisson/octree.h"

namespace orb {

namespace {

using internal::at;

bool exists(const Neighbourhood& n, int a, int b, int c) {
    return n.neighbours[9 * a + 3 * b + c] != nullptr;
}

// A crossed edge still without a vertex, as seen by the first leaf (in node order) reaching it.
struct EdgeClaim {
    const OctNode* leaf = nullptr;
    int edge = 0;  // cube edge of the leaf
    int slot = 0;  // edge number in the table
    // Values at the low and high end of the edge, followed by the slopes along the edge at the
    // same two ends.
    float f0 = 0;
    float f1 = 0;
    float slopes[2] = {0, 0};
    bool gradients = false;
    PoissonLib::PlyValueVertex<float> vertex;  // filled by the fit
};

// Keeps the first claim of every edge (the claim a one-thread run would act on).
std::vector<EdgeClaim> firstClaims(std::vector<EdgeClaim> claims, int edgeCount) {
    std::vector<uint8_t> seen(at(edgeCount), 0);
    std::vector<EdgeClaim> out;
    for (const EdgeClaim& c : claims) {
        if (seen[at(c.slot)] == 0) {
            seen[at(c.slot)] = 1;
            out.push_back(c);
        }
    }
    return out;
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
    // The two bits belong to the axes other than the edge's own, in rising order. For an edge
    // along y with bits 1 and 0, in a cell centred at 0.25 with width 0.5, r = 0.5 gives the point
    // (0.5, 0.25, 0).
    const int bits[2] = {i, j};
    float p[3];
    int b = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const float low = c[axis] - w / 2;
        p[axis] = axis == o ? low + r * w : low + static_cast<float>(bits[b++]) * w;
    }
    return {p[0], p[1], p[2]};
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
            const int others[3][3], uint64_t edgeKeyValue, const IsoVertex& made, MapOf&& mapOf) {
    // When the three other cells exist at the leaf's depth, no larger leaf touches the edge and
    // nothing has to be handed up.
    if (othersExist(key.collect(&leaf), others)) {
        return;
    }
    int faces[2];
    // Two faces of the leaf meet in the edge, and a coarser cell can lie across either, so both
    // are climbed separately. An ancestor on both faces is simply written twice with the same
    // record.
    Cube::edgeFaces(edge, faces[0], faces[1]);
    for (int face : faces) {
        const OctNode* a = &leaf;
        int o = index;
        while (a->parent != nullptr && Cube::childOnFace(a->childBits(), face)) {
            a = a->parent;
            o >>= 1;
            // The key stays that of the fine edge, so the coarser cell finds the vertex under the
            // name its segments use.
            mapOf(a->depth(), o)[edgeKeyValue] = made;
            if (othersExist(key.collect(a), others)) {
                break;
            }
        }
    }
}

}  // namespace

// Turns a point of the octree's own coordinates into a mesh vertex by scaling and shifting it. The
// value is the sampling depth at the point, found before that transform, or 0 when no density is
// given.
PoissonLib::PlyValueVertex<float> Octree::IsoVertexAt(const std::vector<float>* density,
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

// Estimates the depth, with a fraction, at which a node around p would hold samplesPerNode
// samples. It starts no deeper than splatDepth and looks at coarser nodes while the density is too
// low.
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
            // Density may cover fewer nodes than the tree has, so a neighbour with an index past
            // its end adds nothing.
            if (m != nullptr && at(m->index) < density.size()) {
                sum += static_cast<float>(wx[i / 9] * wy[(i / 3) % 3] * wz[i % 3] *
                                          density[at(m->index)]);
            }
        }
        return static_cast<double>(sum);
    };
    const double s = samplesPerNode;
    const double rho = rhoAt(node);
    // If the start node is dense enough, the depth is extended from this one density: rho equal to
    // s gives exactly the node's depth, and a larger rho gives more.
    if (s <= rho || node->parent == nullptr) {
        return static_cast<float>(node->depth() + std::log(rho / s) / internal::kLn4);
    }
    double finer = rho;
    const OctNode* q = node->parent;
    double rhoQ = rhoAt(q);
    // Climbs to the first ancestor dense enough, or to the root. Each step keeps the density of
    // the depth just left, so finer and rhoQ are from neighbouring depths.
    while (s > rhoQ && q->parent != nullptr) {
        finer = rhoQ;
        q = q->parent;
        rhoQ = rhoAt(q);
    }
    // Interpolates between the two depths on a log scale. With s = 2, rhoQ = 4 at depth 6 and
    // finer = 1, log 2 / log 4 = 0.5 gives 6.5; s = rhoQ would give 6 and s = finer would give 7.
    return static_cast<float>(q->depth() + std::log(rhoQ / s) / std::log(rhoQ / finer));
}

}  // namespace orb

namespace orb {

namespace {

// Fits the vertex of every claim (in parallel), then in claim order appends it to the mesh,
// records it in its table through record(claim, key, made) and hands it up through
// handUpOne(key, claim, edgeKey, made).
template <class Record, class HandUpOne>
void makeVertices(const Octree& tree, const std::vector<float>* density, int depth,
                  std::vector<EdgeClaim>& claims, float isoValue, int& vertexCount,
                  Octree::Mesh& mesh, Record&& record, HandUpOne&& handUpOne) {
    const int threads = std::max(tree.threads, 1);
    // Each claim is fitted by one thread, which writes only that claim's vertex. Every part has
    // its own neighbour key because collecting changes the key.
    internal::parallelParts(claims.size(), threads, [&](size_t, size_t begin, size_t end) {
        ReadOnlyNeighbourKey key;
        key.setDepth(depth);
        for (size_t i = begin; i < end; ++i) {
            EdgeClaim& c = claims[i];
            float centre[3];
            float width = 0;
            c.leaf->cellCenter(centre, width);
            // The slopes are passed only when the tables had gradients; otherwise a null pointer
            // leaves the root finder with the two end values.
            const float r = edgeRoot(c.f0, c.f1, c.gradients ? c.slopes : nullptr, width, isoValue);
            c.vertex = tree.IsoVertexAt(density, key, *c.leaf, edgePoint(*c.leaf, c.edge, r));
        }
    });
    const int levels = static_cast<int>(tree.levelIndex.levelStart.size()) - 1;
    ReadOnlyNeighbourKey key;
    key.setDepth(depth);
    // This part stays serial and follows the claim order, so vertex numbers do not depend on how
    // the fits were shared out.
    for (const EdgeClaim& c : claims) {
        IsoVertex made;
        made.vertex = c.vertex;
        // The index is the count before the point is added, so vertexCount must equal the number
        // of points in the mesh on entry.
        made.index = vertexCount;
        (void)mesh.addPointLocked(c.vertex);
        ++vertexCount;
        const uint64_t id = edgeKey(*c.leaf, c.edge, levels);
        record(c, id, made);
        handUpOne(key, c, id, made);
    }
}

}  // namespace

// Places the vertices on the edges in plane s, first from the leaves below it and then from those
// above. The claims of side 1 are recorded before side 0 is scanned, so an edge shared by both is
// made once, from the lower leaf.
void Octree::PlaceSliceVertices(const std::vector<float>* density, int d, int s,
                                SliceTablePairs& slices, int& vertexCount, Mesh& mesh,
                                float isoValue) const {
    SliceTable& table = slices[at(d)][at(s & 1)];
    const std::vector<int>& starts = levelIndex.sliceStart[at(d)];
    const bool gradients = !table.cornerGradients.empty();
    for (int side = 1; side >= 0; --side) {
        const int slab = side == 1 ? s - 1 : s;
        if (slab < 0 || slab >= (1 << d)) {
            continue;
        }
        const int first = levelIndex.levelStart[at(d)] + starts[at(slab)];
        const int count = starts[at(slab + 1)] - starts[at(slab)];
        auto claims = internal::collectLeaves<EdgeClaim>(
            *this, d, first, count,
            [&](ReadOnlyNeighbourKey&, const OctNode& leaf, std::vector<EdgeClaim>& out) {
                const int local = leaf.index - table.start;
                const int square = table.squareIndex[at(local)];
                // The test on the square ends the loop at once for a leaf whose four corners lie
                // on the same side of the surface.
                for (int e = 0; e < 4 && Square::crossed(square); ++e) {
                    const int slot = table.edgeSlots[4 * at(local) + at(e)];
                    if (!Square::edgeCrossed(square, e) || table.edgeSet[at(slot)] != 0) {
                        continue;
                    }
                    int w = 0;  // orientation: 0 along x, 1 along y
                    int k = 0;
                    Square::factorEdge(e, w, k);
                    int q0 = 0;
                    int q1 = 0;
                    Square::edgeCorners(e, q0, q1);
                    const int c0 = table.cornerSlots[4 * at(local) + at(q0)];
                    const int c1 = table.cornerSlots[4 * at(local) + at(q1)];
                    EdgeClaim c;
                    c.leaf = &leaf;
                    // In the plane an edge has only a direction and a side; side adds whether it
                    // is on the top or the bottom of this leaf's cube.
                    c.edge = Cube::edgeIndex(w, k, side);
                    c.slot = slot;
                    c.f0 = table.cornerValues[at(c0)];
                    c.f1 = table.cornerValues[at(c1)];
                    c.gradients = gradients;
                    if (gradients) {
                        // Only the slope along the edge counts, so its direction w picks the x or
                        // y part of the gradient.
                        c.slopes[0] = table.cornerGradients[at(c0)][w];
                        c.slopes[1] = table.cornerGradients[at(c1)][w];
                    }
                    out.push_back(c);
                }
            });
        claims = firstClaims(std::move(claims), table.edgeCount);
        makeVertices(
            *this, density, d, claims, isoValue, vertexCount, mesh,
            [&](const EdgeClaim& c, uint64_t id, const IsoVertex& made) {
                table.edgeSet[at(c.slot)] = 1;
                table.edgeKeys[at(c.slot)] = id;
                table.edgeVertices[id] = made;
            },
            [&](ReadOnlyNeighbourKey& key, const EdgeClaim& c, uint64_t id, const IsoVertex& made) {
                int w = 0;
                int k = 0;
                int z = 0;
                Cube::factorEdge(c.edge, w, k, z);
                // These are the cell beside the leaf, the one diagonally across the edge and the
                // one above or below it. An edge along x with k = 1 on side 0 gives (1, 2, 1), (1,
                // 2, 0) and (1, 1, 0).
                const int others[3][3] = {{w == 0 ? 1 : 2 * k, w == 0 ? 2 * k : 1, 1},
                                          {w == 0 ? 1 : 2 * k, w == 0 ? 2 * k : 1, 2 * side},
                                          {1, 1, 2 * side}};
                handUp(key, *c.leaf, c.edge, s, others, id, made,
                       [&](int depth, int o) -> EdgeVertexMap& {
                           return slices[at(depth)][at(o & 1)].edgeVertices;
                       });
            });
    }
}

// Places the vertices on the vertical edges of slab s. Each edge runs from a corner in plane s to
// the same corner in plane s + 1, so both slice tables must be filled and still hold those planes.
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
    const int first = levelIndex.levelStart[at(d)] + starts[at(s)];
    const int count = starts[at(s + 1)] - starts[at(s)];
    // A slope is needed at both ends, so gradients are used only if both planes have them.
    const bool gradients = !bottom.cornerGradients.empty() && !top.cornerGradients.empty();
    auto claims = internal::collectLeaves<EdgeClaim>(
        *this, d, first, count,
        [&](ReadOnlyNeighbourKey&, const OctNode& leaf, std::vector<EdgeClaim>& out) {
            const int lb = leaf.index - bottom.start;
            const int lt = leaf.index - top.start;
            const int cube = top.squareIndex[at(lt)] << 4 | bottom.squareIndex[at(lb)];
            for (int q = 0; q < 4 && Cube::crossed(cube); ++q) {
                const int edge = Cube::edgeIndex(2, q & 1, q >> 1);
                const int slot = table.edgeSlots[4 * at(leaf.index - table.start) + at(q)];
                if (!Cube::edgeCrossed(cube, edge) || table.edgeSet[at(slot)] != 0) {
                    continue;
                }
                // The corner number q is the same in both planes, but the slots differ because
                // each table numbers its corners itself.
                const int c0 = bottom.cornerSlots[4 * at(lb) + at(q)];
                const int c1 = top.cornerSlots[4 * at(lt) + at(q)];
                EdgeClaim c;
                c.leaf = &leaf;
                c.edge = edge;
                c.slot = slot;
                c.f0 = bottom.cornerValues[at(c0)];
                c.f1 = top.cornerValues[at(c1)];
                c.gradients = gradients;
                if (gradients) {
                    c.slopes[0] = bottom.cornerGradients[at(c0)].z;
                    c.slopes[1] = top.cornerGradients[at(c1)].z;
                }
                out.push_back(c);
            }
        });
    claims = firstClaims(std::move(claims), table.edgeCount);
    makeVertices(
        *this, density, d, claims, isoValue, vertexCount, mesh,
        [&](const EdgeClaim& c, uint64_t id, const IsoVertex& made) {
            table.edgeSet[at(c.slot)] = 1;
            table.edgeKeys[at(c.slot)] = id;
            table.edgeVertices[id] = made;
        },
        [&](ReadOnlyNeighbourKey& key, const EdgeClaim& c, uint64_t id, const IsoVertex& made) {
            // The two low bits of a vertical edge's number are its x and y side. The other cells
            // around it are in the same slab, so their last entry stays 1: u = 1, v = 0 gives (2,
            // 1, 1), (2, 0, 1) and (1, 0, 1).
            const int u = c.edge & 1;
            const int v = (c.edge >> 1) & 1;
            const int others[3][3] = {{2 * u, 1, 1}, {2 * u, 2 * v, 1}, {1, 2 * v, 1}};
            handUp(key, *c.leaf, c.edge, s, others, id, made,
                   [&](int depth, int o) -> EdgeVertexMap& {
                       return cross[at(depth)][at(o & 1)].edgeVertices;
                   });
        });
}

}  // namespace orb
