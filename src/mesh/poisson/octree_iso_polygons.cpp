/*
 * Sweeps the octree plane by plane and turns its leaves into mesh triangles. ExtractIsoSurface
 * keeps two slice tables and two cross-slice tables per depth, fills them from the deepest level
 * up, and hands vertices on to the next coarser level. For each finished slab,
 * AssembleSlabPolygons collects the face segments of each leaf, chains them into loops of edge
 * keys, looks up the vertices and triangulates in parallel, then appends the results serially.
 * Both share vertexCount, which must stay in step with the points in the mesh.
 */
#include <algorithm>
#include <stdexcept>

#include "foundation/parallel_for.h"
#include "mesh/poisson/cube_tables.h"
#include "mesh/poisson/edge_roots.h"
#include "mesh/poisson/internal/index_cast.h"
#include "mesh/poisson/octree.h"
#include "mesh/poisson/polygon_triangulator.h"

namespace orb {

namespace {

using internal::at;

using Vertex = PoissonLib::PlyValueVertex<float>;

// One leaf's polygons, triangulated: triangles index `ring` (the loop's mesh indices) and, for a
// fan, the centroid (index n of the ring, made when the polygon is appended).
struct CellPolygon {
    std::vector<int> ring;
    std::vector<std::array<int, 3>> triangles;
    bool fan = false;
    Vertex centroid;
};

// Two vertices that are not neighbours on the loop share a coordinate exactly: the least-area
// split could give slivers in that plane, so the loop is fanned around its centroid instead.
bool needsCentroid(const std::vector<IsoVertex>& loop) {
    const size_t n = loop.size();
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < i; ++j) {
            // Neighbours on the loop may share a coordinate without forcing a fan. In a loop of
            // four, only the pairs 0, 2 and 1, 3 are compared; a match must be exact, with no
            // tolerance.
            if ((i + 1) % n == j || (j + 1) % n == i) {
                continue;
            }
            const Vertex& a = loop[i].vertex;
            const Vertex& b = loop[j].vertex;
            if (a.x == b.x || a.y == b.y || a.z == b.z) {
                return true;
            }
        }
    }
    return false;
}

// Triangles of one loop, each turning against it.
CellPolygon triangulateLoop(const std::vector<IsoVertex>& loop, PolygonTriangulator& triangulator) {
    CellPolygon p;
    const int n = static_cast<int>(loop.size());
    for (const IsoVertex& v : loop) {
        p.ring.push_back(v.index);
    }
    if (n == 3) {
        // The reversed order makes the triangle turn against the loop, as the other two branches
        // do.
        p.triangles.push_back({2, 1, 0});
    } else if (needsCentroid(loop)) {
        p.fan = true;
        float sx = 0;
        float sy = 0;
        float sz = 0;
        float sv = 0;
        for (const IsoVertex& v : loop) {
            sx += v.vertex.x;
            sy += v.vertex.y;
            sz += v.vertex.z;
            sv += v.vertex.value;
        }
        const float inv = 1.0f / static_cast<float>(n);
        // The position is multiplied by the inverse while the value is divided by n. These can
        // round differently, so merging the two forms may change the last bits of the output.
        p.centroid = {sx * inv, sy * inv, sz * inv, sv / static_cast<float>(n)};
        for (int k = 0; k < n; ++k) {
            // The ring edge is walked from k + 1 back to k, against the loop. Index n stands for
            // the centroid, and the modulo closes the fan.
            p.triangles.push_back({k, n, (k + 1) % n});
        }
    } else {
        std::vector<vector3<float>> points;
        for (const IsoVertex& v : loop) {
            points.emplace_back(v.vertex.x, v.vertex.y, v.vertex.z);
        }
        std::vector<std::array<int, 3>> split;
        triangulator.triangulate(points, split);
        for (const auto& t : split) {
            p.triangles.push_back({t[2], t[1], t[0]});
        }
    }
    return p;
}

// The tables of one slab: bottom slice, top slice, cross-slice, searched in that order.
struct SlabTables {
    // The tables are held by reference, and the lookups return pointers into their maps, so the
    // maps must stay unchanged while either is in use.
    const SliceTable& bottom;
    const SliceTable& top;
    const CrossSliceTable& cross;

    const IsoVertex* vertex(uint64_t key) const {
        for (const EdgeVertexMap* m :
             {&bottom.edgeVertices, &top.edgeVertices, &cross.edgeVertices}) {
            const auto it = m->find(key);
            if (it != m->end()) {
                return &it->second;
            }
        }
        return nullptr;
    }
    const uint64_t* partner(uint64_t key) const {
        for (const VertexPairMap* m : {&bottom.vertexPairs, &top.vertexPairs, &cross.vertexPairs}) {
            const auto it = m->find(key);
            if (it != m->end()) {
                return &it->second;
            }
        }
        return nullptr;
    }
};

// Appends the segments of face f of the leaf to `edges`: its own record, or what finer faces
// handed up under its key.
void faceSegmentsOf(const OctNode& leaf, int f, const SlabTables& t, int levels,
                    std::vector<EdgeSegment>& edges) {
    // Record table and slot per face; faces 0, 3 and 4 are read against their recorded direction.
    static constexpr int kVerticalSlot[4] = {3, 1, 0, 2};
    static constexpr bool kReversed[6] = {true, false, false, true, true, false};
    const std::vector<uint8_t>* set = nullptr;
    const std::vector<FaceSegments>* records = nullptr;
    const FaceSegmentMap* map = nullptr;
    int slot = 0;
    if (f < 4) {
        // Each node of the slab owns four consecutive slots. The node at place 5 finds its face 1
        // at 4 * 5 + 1 = 21. The leaf must belong to this slab, or the subtraction gives a wrong
        // place.
        slot = t.cross.faceSlots[4 * at(leaf.index - t.cross.start) + at(kVerticalSlot[f])];
        set = &t.cross.faceSet;
        records = &t.cross.faceRecords;
        map = &t.cross.faceSegments;
    } else {
        const SliceTable& s = f == 4 ? t.bottom : t.top;
        slot = s.faceSlots[at(leaf.index - s.start)];
        set = &s.faceSet;
        records = &s.faceRecords;
        map = &s.faceSegments;
    }
    std::vector<EdgeSegment> found;
    // A set record may hold zero segments, meaning the surface misses this face. An unset one must
    // have an entry in the map, and its absence is an error, not an empty face.
    if ((*set)[at(slot)] != 0) {
        const FaceSegments& r = (*records)[at(slot)];
        found.assign(r.segments, r.segments + r.count);
    } else {
        const auto it = map->find(faceKey(leaf, f, levels));
        if (it == map->end()) {
            throw std::runtime_error("Invalid faces");
        }
        found = it->second;
    }
    for (const EdgeSegment& e : found) {
        edges.push_back(kReversed[f] ? EdgeSegment{e.second, e.first} : e);
    }
}

// Chains the segments into closed loops of edge keys, each starting at the end of the segment
// last in the list when it is opened and following the segments' direction; a key where no
// segment starts continues at the other half of its subdivided edge.
std::vector<std::vector<uint64_t>> closeLoops(std::vector<EdgeSegment>& edges,
                                              const SlabTables& t) {
    std::vector<std::vector<uint64_t>> loops;
    // Each step removes a segment or follows a partner; more steps than both can give is a cycle
    // that never returns to its start.
    const size_t limit = 4 * edges.size() + 16;
    while (!edges.empty()) {
        // Popping this segment opens the loop. With A to B, B to C and C to A in the list, C to A
        // is taken, start is C, and the keys come out as A, B, C. The list is used up by the time
        // the function returns.
        const EdgeSegment last = edges.back();
        edges.pop_back();
        std::vector<uint64_t> loop;
        const uint64_t start = last.first;
        uint64_t current = last.second;
        for (size_t steps = 0; current != start; ++steps) {
            const auto match = std::find_if(edges.begin(), edges.end(), [&](const EdgeSegment& e) {
                return e.first == current;
            });
            loop.push_back(current);
            if (match != edges.end()) {
                // The end key is read before the slot is overwritten by the last segment. That
                // removal is cheap but reorders the list, and with it the choice of the segment
                // that opens the next loop.
                current = match->second;
                *match = edges.back();
                edges.pop_back();
            } else if (const uint64_t* p = t.partner(current); p != nullptr && steps < limit) {
                // The limit guards only this step, since following segments shrinks the list and
                // ends by itself. The key left behind is already in the loop, so both halves of
                // the edge become vertices.
                current = *p;
            } else {
                throw std::runtime_error("Failed to close loop");
            }
        }
        loop.push_back(start);
        loops.push_back(std::move(loop));
    }
    return loops;
}

}  // namespace

void Octree::AssembleSlabPolygons(int d, int s, const SliceTable& bottom, const SliceTable& top,
                                  const CrossSliceTable& cross, Mesh& mesh,
                                  int& vertexCount) const {
    const std::vector<int>& starts = levelIndex.sliceStart[at(d)];
    // The slice starts count from the beginning of their level, so the level's own start is added
    // to get an index into nodes.
    const int first = levelIndex.levelStart[at(d)] + starts[at(s)];
    const int count = starts[at(s + 1)] - starts[at(s)];
    const int levels = static_cast<int>(levelIndex.levelStart.size()) - 1;
    const SlabTables tables{bottom, top, cross};
    const int threads = std::max(this->threads, 1);
    // Each part writes only to its own list, so the workers need no lock. They also leave mesh and
    // vertexCount alone.
    std::vector<std::vector<CellPolygon>> parts(at(threads));
    internal::parallelParts(
        at(std::max(count, 0)), threads, [&](size_t part, size_t begin, size_t end) {
            std::vector<EdgeSegment> edges;
            PolygonTriangulator triangulator;
            for (size_t i = begin; i < end; ++i) {
                const OctNode& leaf = *levelIndex.nodes[at(first) + i];
                // A node with children is skipped: its surface comes from the leaves below it.
                if (leaf.children != nullptr) {
                    continue;
                }
                edges.clear();
                for (int f = 0; f < 6; ++f) {
                    faceSegmentsOf(leaf, f, tables, levels, edges);
                }
                for (const std::vector<uint64_t>& keys : closeLoops(edges, tables)) {
                    std::vector<IsoVertex> loop;
                    for (uint64_t k : keys) {
                        const IsoVertex* v = tables.vertex(k);
                        if (v == nullptr) {
                            throw std::runtime_error("Couldn't find vertex in edge map");
                        }
                        loop.push_back(*v);
                    }
                    // A loop of one or two keys encloses no area and is dropped.
                    if (loop.size() >= 3) {
                        parts[part].push_back(triangulateLoop(loop, triangulator));
                    }
                }
            }
        });
    // Appended in node order, so the mesh is the same at every thread count.
    for (const auto& list : parts) {
        for (const CellPolygon& p : list) {
            int centroid = -1;
            if (p.fan) {
                // The index is taken just before the point is added, which matches the mesh only
                // as long as vertexCount equals its point count.
                centroid = vertexCount++;
                (void)mesh.addPointLocked(p.centroid);
            }
            const int n = static_cast<int>(p.ring.size());
            for (const auto& t : p.triangles) {
                std::vector<int> triangle(3);
                for (int k = 0; k < 3; ++k) {
                    // An index equal to the ring size refers to the centroid; smaller ones go
                    // through the ring to mesh indices.
                    triangle[at(k)] = t[at(k)] == n ? centroid : p.ring[at(t[at(k)])];
                }
                mesh.addPolygonLocked(triangle);
            }
        }
    }
}

void Octree::ExtractIsoSurface(const std::vector<float>* density,
                               const std::vector<float>& solution, Mesh& mesh, float isoValue,
                               PoissonLib::Progress* progress) const {
    CornerValueTables cornerTables;
    BuildCornerValueTables(cornerTables);
    const int deepest = OctNode::subtreeDepth(&root);
    const std::vector<float> accumulated = AccumulateCoarserSolution(solution);
    // Indexed by depth directly, so entries below minDepth exist but are not filled.
    std::vector<CornerStencils> stencils(at(deepest + 1));
    for (int d = minDepth; d <= deepest; ++d) {
        FillCornerStencils(d, cornerTables, stencils[at(d)]);
    }
    SliceTablePairs slices(at(deepest + 1));
    CrossSliceTablePairs cross(at(deepest + 1));
    // The mesh may already contain points; new vertices are numbered after them.
    int vertexCount = mesh.pointCount();
    auto prepareSlice = [&](int d, int plane) {
        // Parity picks the table, so planes p and p + 1 coexist while preparing p + 2 overwrites
        // p.
        SliceTable& t = slices[at(d)][at(plane & 1)];
        BuildSliceTable(d, plane, t);
        ResetSliceTable(t, true);
    };
    auto prepareSlab = [&](int d, int slab) {
        // Slabs alternate in the same way, which keeps the two child slabs 2s and 2s + 1 of a
        // coarser slab s available together.
        CrossSliceTable& t = cross[at(d)][at(slab & 1)];
        BuildCrossSliceTable(d, slab, t);
        ResetCrossSliceTable(t);
    };
    auto slice = [&](int d, int plane) {
        SetSliceCornerValues(solution, accumulated, d, plane, slices, isoValue, cornerTables,
                             stencils[at(d)]);
        PlaceSliceVertices(density, d, plane, slices, vertexCount, mesh, isoValue);
        CollectSliceSegments(d, plane, slices);
    };
    // Every depth is prepared before any plane is processed, because lifting writes to the table
    // of the next coarser depth.
    for (int d = deepest; d >= minDepth; --d) {
        prepareSlice(d, 0);
        prepareSlice(d, 1);
        prepareSlab(d, 0);
    }
    // Plane 0 exists at every depth. Going from fine to coarse lets each lift reach depth d - 1
    // before that depth places its own vertices.
    for (int d = deepest; d >= minDepth; --d) {
        slice(d, 0);
        if (d - 1 >= minDepth) {
            LiftSliceVertices(d - 1, 0, slices);
        }
    }
    const int planes = 1 << deepest;
    for (int u = 1; u <= planes; ++u) {
        // Plane u of the deepest level is also plane u / 2 one level up as long as the number is
        // even. With deepest = 3, u = 4 is handled as plane 4, then 2, then 1, while u = 6 stops
        // at plane 3 of depth 2. The slab that ends at each of these planes is then complete and
        // can be assembled.
        for (int j = deepest, s = u;;) {
            slice(j, s);
            PlaceSlabVertices(density, j, s - 1, slices, cross, vertexCount, mesh, isoValue);
            CollectCrossSliceSegments(j, s - 1, slices, cross);
            AssembleSlabPolygons(j, s - 1, slices[at(j)][at((s - 1) & 1)], slices[at(j)][at(s & 1)],
                                 cross[at(j)][at((s - 1) & 1)], mesh, vertexCount);
            // The decrement runs only for an even s, so an odd plane leaves at its own depth. Both
            // lifts below use the already reduced j and s.
            if ((s & 1) != 0 || --j < minDepth) {
                break;
            }
            s /= 2;
            LiftSliceVertices(j, s, slices);
            LiftSlabVertices(j, s - 1, cross);
        }
        // Walks the same depths and planes again to prepare what comes next. This waits for the
        // loop above because plane c + 1 reuses the table of plane c - 1, which the assembly has
        // just read, and slab c that of slab c - 2, which must last until the lifts are done.
        for (int k = deepest, c = u; k >= minDepth; --k) {
            // The last plane of a depth has no slab after it. At depth 3, plane 8 prepares
            // nothing.
            if (c < (1 << k)) {
                prepareSlice(k, c + 1);
                prepareSlab(k, c);
            }
            if ((c & 1) != 0) {
                break;
            }
            c /= 2;
        }
        // Progress and the abort check come once per finest plane, after the tables are ready for
        // the next one. With deepest = 3, each plane adds 12.5 percent.
        if (progress != nullptr) {
            progress->setProgress(u * 100.0 / planes);
            progress->checkAborted();
        }
    }
}

}  // namespace orb
