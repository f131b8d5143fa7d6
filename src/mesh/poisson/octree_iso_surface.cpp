/*
 * Lifts the vertices on crossed edges of finer octree cells to the coarser edges they lie on, then
 * joins edge vertices into the segments where the surface cuts the cell faces. The work goes by
 * plane and by slab, and each depth has two tables of a kind picked by the low bit of the index,
 * so planes s and s + 1 can be held together while s + 2 reuses the table of s. The edges of depth
 * d + 1 must be complete before they are lifted to depth d, and the edges of a plane or slab
 * before its segments are collected. Leaf passes only build records; storeFaces then writes them
 * into the tables and up to the ancestors.
 */
#include <algorithm>
#include <stdexcept>

#include "foundation/parallel_for.h"
#include "mesh/poisson/cube_tables.h"
#include "mesh/poisson/edge_roots.h"
#include "mesh/poisson/internal/index_cast.h"
#include "mesh/poisson/internal/leaf_passes.h"
#include "mesh/poisson/octree.h"
#include "mesh/poisson/polygon_triangulator.h"

namespace orb {

namespace {

using internal::at;

// levelStart has one entry more than there are depths, the end of the deepest one, hence the minus
// one.
int levelCount(const Octree& tree) {
    return static_cast<int>(tree.levelIndex.levelStart.size()) - 1;
}

// Positions [first, first + count) of the depth-d nodes of slab s.
void slabRange(const Octree& tree, int d, int s, int& first, int& count) {
    // The slab starts count from the first node of the depth, so levelStart is added to get a
    // position in levelIndex.nodes. Reading entry s + 1 requires s to lie in [0, 2^d); callers
    // skip other slabs first.
    const std::vector<int>& starts = tree.levelIndex.sliceStart[at(d)];
    first = tree.levelIndex.levelStart[at(d)] + starts[at(s)];
    count = starts[at(s + 1)] - starts[at(s)];
}

// Neighbourhood entry across face f.
int acrossFace(int face) {
    // The 27 entries are numbered 9x + 3y + z with the cell itself at (1, 1, 1). The face number
    // holds the axis in its upper bits and the side in bit 0: face 5 gives axis 2, side 1, so (1,
    // 1, 2) and entry 14, while face 0 gives (0, 1, 1) and entry 4.
    int d[3] = {1, 1, 1};
    d[face >> 1] = 2 * (face & 1);
    return 9 * d[0] + 3 * d[1] + d[2];
}

// A missing neighbour counts as not refined, so faces on the border of the tree are handled by the
// cell that has them.
bool refinedAcross(const Neighbourhood& hood, int face) {
    const OctNode* n = hood.neighbours[acrossFace(face)];
    return n != nullptr && n->children != nullptr;
}

// Inserts the pair of half-edge keys both ways into the pair map of every cell from `node` up
// that has the edge as its own cube edge; mapOf(depth, index) names the map.
template <class MapOf>
void recordPair(const OctNode& node, int edge, int index, uint64_t k1, uint64_t k2, MapOf&& mapOf) {
    const OctNode* a = &node;
    int o = index;
    VertexPairMap* map = &mapOf(a->depth(), o);
    while (true) {
        (*map)[k1] = k2;
        (*map)[k2] = k1;
        // The climb ends at the first parent whose own edge does not contain this one. While it
        // goes on, the index halves with each depth: plane 6 of depth 4 is plane 3 of depth 3.
        if (a->parent == nullptr || !Cube::childOnEdge(a->childBits(), edge)) {
            return;
        }
        a = a->parent;
        o >>= 1;
        map = &mapOf(a->depth(), o);
    }
}

// The coarse edge `slot` of `coarse` from its halves (slots h1, h2 of the finer tables).
template <class Coarse, class Fine, class PairUp>
void liftEdge(Coarse& coarse, int slot, const Fine& fine1, int h1, const Fine& fine2, int h2,
              PairUp&& pairUp) {
    // The count of vertices on the two halves decides the coarse edge. With none it stays unset;
    // with one it takes over that vertex; with two the surface enters and leaves again, so the
    // coarse edge gets no vertex and the two keys are paired instead.
    const bool set1 = fine1.edgeSet[at(h1)] != 0;
    const bool set2 = fine2.edgeSet[at(h2)] != 0;
    if (set1 && set2) {
        pairUp(fine1.edgeKeys[at(h1)], fine2.edgeKeys[at(h2)]);
    } else if (set1 || set2) {
        // The coarse edge keeps the key of the finer edge, so both depths name the same mesh
        // vertex and no second one is made.
        const Fine& fine = set1 ? fine1 : fine2;
        const uint64_t key = fine.edgeKeys[at(set1 ? h1 : h2)];
        const auto found = fine.edgeVertices.find(key);
        // A set edge must have its vertex in the map of the same table. Throwing here stops a
        // broken table from spreading to coarser depths.
        if (found == fine.edgeVertices.end()) {
            throw std::runtime_error("Missing edge vertex");
        }
        coarse.edgeVertices[key] = found->second;
        coarse.edgeKeys[at(slot)] = key;
        coarse.edgeSet[at(slot)] = 1;
    }
}

}  // namespace

// Handles the edges of depth d that lie in plane s, looking at the refined cells below the plane
// and then at those above it.
void Octree::LiftSliceVertices(int d, int s, SliceTablePairs& slices) const {
    SliceTable& coarse = slices[at(d)][at(s & 1)];
    // Plane s of depth d is plane 2s of depth d + 1. That index is even, so the finer table is
    // number 0 whatever s is.
    const SliceTable& fine = slices[at(d + 1)][0];
    // Side 1 takes slab s - 1, which touches the plane with its top, and side 0 takes slab s,
    // which touches it with its bottom. The first plane has no slab below and the last has none
    // above, which the range test skips.
    for (int side = 1; side >= 0; --side) {
        const int slab = side == 1 ? s - 1 : s;
        if (slab < 0 || slab >= (1 << d)) {
            continue;
        }
        int first = 0;
        int count = 0;
        slabRange(*this, d, slab, first, count);
        for (int i = first; i < first + count; ++i) {
            const OctNode& node = *levelIndex.nodes[at(i)];
            if (node.children == nullptr) {
                continue;
            }
            const int local = node.index - coarse.start;
            for (int e = 0; e < 4; ++e) {
                const int slot = coarse.edgeSlots[4 * at(local) + at(e)];
                // Cells around an edge share its slot, so the edge may already be set by a leaf of
                // this depth or by a cell handled earlier. That vertex is kept.
                if (coarse.edgeSet[at(slot)] != 0) {
                    continue;
                }
                int w = 0;
                int k = 0;
                Square::factorEdge(e, w, k);
                // The two children at the ends of the edge each hold one half of it, under the
                // same edge number e. For an edge along x with k = 1 on side 0 they are the
                // children at (0, 1, 0) and (1, 1, 0).
                const int c1 =
                    w == 0 ? Cube::cornerIndex(0, k, side) : Cube::cornerIndex(k, 0, side);
                const int c2 =
                    w == 0 ? Cube::cornerIndex(1, k, side) : Cube::cornerIndex(k, 1, side);
                const int h1 = fine.edgeSlots[4 * at(node.children[c1].index - fine.start) + at(e)];
                const int h2 = fine.edgeSlots[4 * at(node.children[c2].index - fine.start) + at(e)];
                liftEdge(coarse, slot, fine, h1, fine, h2, [&](uint64_t k1, uint64_t k2) {
                    recordPair(node, Cube::edgeIndex(w, k, side), s, k1, k2,
                               [&](int depth, int o) -> VertexPairMap& {
                                   return slices[at(depth)][at(o & 1)].vertexPairs;
                               });
                });
            }
        }
    }
}

// Does for the vertical edges of slab s what LiftSliceVertices does for the edges in a plane.
void Octree::LiftSlabVertices(int d, int s, CrossSliceTablePairs& cross) const {
    if (s < 0 || s >= (1 << d)) {
        return;
    }
    CrossSliceTable& coarse = cross[at(d)][at(s & 1)];
    // Slab s splits into the slabs 2s and 2s + 1 of depth d + 1, so the lower half is in table 0
    // and the upper half in table 1. Both must be filled before this call.
    const CrossSliceTable& lower = cross[at(d + 1)][0];
    const CrossSliceTable& upper = cross[at(d + 1)][1];
    int first = 0;
    int count = 0;
    slabRange(*this, d, s, first, count);
    for (int i = first; i < first + count; ++i) {
        const OctNode& node = *levelIndex.nodes[at(i)];
        if (node.children == nullptr) {
            continue;
        }
        const int local = node.index - coarse.start;
        for (int q = 0; q < 4; ++q) {
            const int slot = coarse.edgeSlots[4 * at(local) + at(q)];
            if (coarse.edgeSet[at(slot)] != 0) {
                continue;
            }
            // Vertical edge q stands on the corner with x bit u and y bit v, so q = 3 is the edge
            // at (1, 1). Its halves belong to the lower and upper child in that corner, again as
            // their edge q.
            const int u = q & 1;
            const int v = q >> 1;
            const OctNode& below = node.children[Cube::cornerIndex(u, v, 0)];
            const OctNode& above = node.children[Cube::cornerIndex(u, v, 1)];
            const int h1 = lower.edgeSlots[4 * at(below.index - lower.start) + at(q)];
            const int h2 = upper.edgeSlots[4 * at(above.index - upper.start) + at(q)];
            liftEdge(coarse, slot, lower, h1, upper, h2, [&](uint64_t k1, uint64_t k2) {
                recordPair(node, Cube::edgeIndex(2, u, v), s, k1, k2,
                           [&](int depth, int o) -> VertexPairMap& {
                               return cross[at(depth)][at(o & 1)].vertexPairs;
                           });
            });
        }
    }
}

namespace {

// The segments of one leaf face, to be recorded in face slot `slot`.
struct FaceRecord {
    const OctNode* leaf = nullptr;
    int face = 0;
    int slot = 0;
    FaceSegments segments;
};

std::vector<EdgeSegment> segmentList(const FaceSegments& f) {
    return std::vector<EdgeSegment>(f.segments, f.segments + f.count);
}

// Stores the records (first one of each slot wins) and hands each up to the coarser faces that
// contain it: every ancestor lying on the face whose neighbour across it is not refined gets the
// segments in mapOf(depth, index) under its face key.
template <class Table, class MapOf>
void storeFaces(const Octree& tree, int depth, int index, const std::vector<FaceRecord>& records,
                Table& table, MapOf&& mapOf) {
    const int levels = levelCount(tree);
    ReadOnlyNeighbourKey key;
    key.setDepth(depth);
    // This loop writes to the shared maps and runs on the calling thread, after the records have
    // been gathered.
    for (const FaceRecord& r : records) {
        if (table.faceSet[at(r.slot)] != 0) {
            continue;  // a vertical face reached from both sides: the same segments
        }
        table.faceSet[at(r.slot)] = 1;
        table.faceRecords[at(r.slot)] = r.segments;
        const std::vector<EdgeSegment> list = segmentList(r.segments);
        const OctNode* n = r.leaf;
        int o = index;
        // An ancestor is reached only while the face lies on the border of its parent. A face
        // inside the parent is no part of any coarser face, so the climb stops there.
        while (n->parent != nullptr && Cube::childOnFace(n->childBits(), r.face)) {
            n = n->parent;
            o >>= 1;
            // If the neighbour across the ancestor's face is refined, that face is not the meeting
            // place with a coarser leaf, and neither this ancestor nor a higher one needs the
            // segments.
            if (refinedAcross(key.collect(n), r.face)) {
                break;
            }
            std::vector<EdgeSegment>& entry = mapOf(n->depth(), o)[faceKey(*n, r.face, levels)];
            // Segments are appended, since several small faces can lie in one coarse face and each
            // adds its part.
            entry.insert(entry.end(), list.begin(), list.end());
        }
    }
}

}  // namespace

// Builds the segments of the leaf faces in plane s. Side 1 is stored before side 0 is gathered, so
// a face shared by two leaves is taken from the lower one.
void Octree::CollectSliceSegments(int d, int s, SliceTablePairs& slices) const {
    SliceTable& table = slices[at(d)][at(s & 1)];
    for (int side = 1; side >= 0; --side) {
        const int slab = side == 1 ? s - 1 : s;
        if (slab < 0 || slab >= (1 << d)) {
            continue;
        }
        const int face = 4 + side;
        int first = 0;
        int count = 0;
        slabRange(*this, d, slab, first, count);
        const auto records = internal::collectLeaves<FaceRecord>(
            *this, d, first, count,
            [&](ReadOnlyNeighbourKey& key, const OctNode& leaf, std::vector<FaceRecord>& out) {
                const int local = leaf.index - table.start;
                const int slot = table.faceSlots[at(local)];
                // A leaf leaves its face alone when the cell across is refined: the finer faces
                // there carry the segments and storeFaces hands them up.
                if (table.faceSet[at(slot)] != 0 || refinedAcross(key.collect(&leaf), face)) {
                    return;
                }
                FaceRecord r{&leaf, face, slot, {}};
                int ends[2][2];
                r.segments.count = Square::segments(table.squareIndex[at(local)], ends);
                for (int k = 0; k < r.segments.count; ++k) {
                    uint64_t keys[2];
                    for (int j = 0; j < 2; ++j) {
                        const int edge = table.edgeSlots[4 * at(local) + at(ends[k][j])];
                        // The corner signs say that the surface crosses this edge, so a vertex
                        // must have been placed on it or lifted to it by now. Collecting before
                        // those steps ends in this exception.
                        if (table.edgeSet[at(edge)] == 0) {
                            throw std::runtime_error("Edge not set 1");
                        }
                        keys[j] = table.edgeKeys[at(edge)];
                    }
                    r.segments.segments[k] = {keys[0], keys[1]};
                }
                out.push_back(r);
            });
        storeFaces(*this, d, s, records, table, [&](int depth, int o) -> FaceSegmentMap& {
            return slices[at(depth)][at(o & 1)].faceSegments;
        });
    }
}

// Builds the segments of the four upright faces of each leaf in slab s. It needs the edges of the
// planes s and s + 1 as well as the vertical edges of the slab.
void Octree::CollectCrossSliceSegments(int d, int s, SliceTablePairs& slices,
                                       CrossSliceTablePairs& cross) const {
    if (s < 0 || s >= (1 << d)) {
        return;
    }
    const SliceTable& bottom = slices[at(d)][at(s & 1)];
    const SliceTable& top = slices[at(d)][at((s + 1) & 1)];
    CrossSliceTable& table = cross[at(d)][at(s & 1)];
    int first = 0;
    int count = 0;
    slabRange(*this, d, s, first, count);
    const auto records = internal::collectLeaves<FaceRecord>(
        *this, d, first, count,
        [&](ReadOnlyNeighbourKey& key, const OctNode& leaf, std::vector<FaceRecord>& out) {
            const int local = leaf.index - table.start;
            const int lb = leaf.index - bottom.start;
            const int lt = leaf.index - top.start;
            // The four corner signs of the bottom fill bits 0 to 3 and those of the top bits 4 to
            // 7: top 3 and bottom 1 give 49.
            const int cube = top.squareIndex[at(lt)] << 4 | bottom.squareIndex[at(lb)];
            const Neighbourhood& hood = key.collect(&leaf);
            for (int o = 0; o < 2; ++o) {
                for (int i = 0; i < 2; ++i) {
                    // Here o is the direction of the face's horizontal edges and i its side on the
                    // other axis. An edge along x (o = 0) with i = 1 gives face 3, the far one in
                    // y. The slot of the face is found through the number of the edge beneath it.
                    const int face = 2 * (1 - o) + i;
                    const int beneath = Square::edgeIndex(o, i);
                    const int slot = table.faceSlots[4 * at(local) + at(beneath)];
                    if (table.faceSet[at(slot)] != 0 || refinedAcross(hood, face)) {
                        continue;
                    }
                    FaceRecord r{&leaf, face, slot, {}};
                    int ends[2][2];
                    r.segments.count = Square::segments(Cube::faceSquareIndex(cube, face), ends);
                    for (int k = 0; k < r.segments.count; ++k) {
                        uint64_t keys[2];
                        for (int j = 0; j < 2; ++j) {
                            int w = 0;
                            int u = 0;
                            Square::factorEdge(ends[k][j], w, u);
                            if (w == 1) {  // along z: a vertical edge of the slab
                                // The corner number is x + 2y. On a face across x (o = 1), i is
                                // the x bit and u the y bit; on a face across y they swap. Face 3
                                // with u = 0 gives corner 2, at x = 0, y = 1.
                                const int corner = o == 1 ? i + 2 * u : u + 2 * i;
                                const int e = table.edgeSlots[4 * at(local) + at(corner)];
                                if (table.edgeSet[at(e)] == 0) {
                                    throw std::runtime_error("Edge not set 3");
                                }
                                keys[j] = table.edgeKeys[at(e)];
                            } else {
                                // The lower and upper edge of the face have the same number in
                                // their planes, so only the table differs. The node index is taken
                                // from that table's own start.
                                const SliceTable& slice = u == 0 ? bottom : top;
                                const int e =
                                    slice.edgeSlots[4 * at(leaf.index - slice.start) + at(beneath)];
                                if (slice.edgeSet[at(e)] == 0) {
                                    throw std::runtime_error("Edge not set 5");
                                }
                                keys[j] = slice.edgeKeys[at(e)];
                            }
                        }
                        r.segments.segments[k] = {keys[0], keys[1]};
                    }
                    out.push_back(r);
                }
            }
        });
    storeFaces(*this, d, s, records, table, [&](int depth, int o) -> FaceSegmentMap& {
        return cross[at(depth)][at(o & 1)].faceSegments;
    });
}

}  // namespace orb
