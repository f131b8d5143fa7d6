/*
 * Checks the two passes that put mesh vertices on crossed cell edges: one for the edges lying in a
 * plane, one for the vertical edges between two planes. Each test works out the crossed edges
 * itself from the leaves' corner signs, names them with edgeKey, and compares that set with the
 * vertex map, the mesh and the running count. Runs with one and four threads must then agree
 * exactly, since positions are compared as floats without a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "mesh/poisson/cube_tables.h"
#include "mesh/poisson/edge_roots.h"
#include "mesh/poisson/octree.h"
#include "mesh/poisson/testing/solved_sphere.h"

namespace orb {
namespace iso_vertices_test {

using Vertex = PoissonLib::PlyValueVertex<float>;
using Mesh = PoissonLib::CoredVectorMeshData<Vertex>;

// Key -> position of every vertex a pass recorded in one table's map.
std::map<uint64_t, std::array<float, 3>> positions(const EdgeVertexMap& map) {
    // The ordered map makes two runs comparable whatever order the source map iterates in. The
    // vertex index is left out, so this compares positions only.
    std::map<uint64_t, std::array<float, 3>> out;
    for (const auto& [key, record] : map) {
        out[key] = {record.vertex.x, record.vertex.y, record.vertex.z};
    }
    return out;
}

// The mesh's points in order.
std::vector<std::array<float, 4>> points(Mesh& mesh) {
    std::vector<std::array<float, 4>> out;
    Vertex v;
    // Reading moves a cursor in the mesh, so it is reset before the points are walked.
    mesh.rewind();
    while (mesh.nextPoint(v)) {
        out.push_back({v.x, v.y, v.z, v.value});
    }
    return out;
}

// The end points of cube edge `edge` of a cell.
void edgeEnds(const OctNode& n, int edge, float low[3], float high[3]) {
    float c[3];
    float w = 0;
    n.cellCenter(c, w);
    int c0 = 0;
    int c1 = 0;
    Cube::edgeCorners(edge, c0, c1);
    for (int a = 0; a < 3; ++a) {
        // Bit a of a corner number picks the side on axis a: 0 gives the centre minus half a
        // width, 1 the centre plus half. Because edgeCorners returns the smaller corner first, low
        // never exceeds high on any axis.
        low[a] = c[a] + (((c0 >> a) & 1) - 0.5f) * w;
        high[a] = c[a] + (((c1 >> a) & 1) - 0.5f) * w;
    }
}

// Every crossed edge of the leaves got exactly one vertex: the map holds one entry per distinct
// key, the mesh one point per key, and every vertex lies on its edge.
void expectOneVertexPerCrossedEdge(const std::set<uint64_t>& crossed,
                                   const std::map<uint64_t, std::pair<const OctNode*, int>>& owner,
                                   const EdgeVertexMap& map, const Mesh& mesh, int vertexCount) {
    // The key set counts an edge shared by several leaves once, so a pass that placed a vertex per
    // leaf would exceed this number.
    EXPECT_EQ(static_cast<int>(crossed.size()), vertexCount);
    EXPECT_EQ(mesh.pointCount(), vertexCount);
    std::set<int> indices;
    for (uint64_t key : crossed) {
        const auto it = map.find(key);
        // Stops this helper before the missing entry is dereferenced; the calling test carries on.
        ASSERT_NE(it, map.end());
        indices.insert(it->second.index);
        float lo[3];
        float hi[3];
        edgeEnds(*owner.at(key).first, owner.at(key).second, lo, hi);
        const float p[3] = {it->second.vertex.x, it->second.vertex.y, it->second.vertex.z};
        for (int a = 0; a < 3; ++a) {
            // On the two axes across the edge, lo equals hi, so this pair of checks demands the
            // exact coordinate there. Only along the edge is there room to move.
            EXPECT_GE(p[a], lo[a]);
            EXPECT_LE(p[a], hi[a]);
        }
    }
    EXPECT_EQ(static_cast<int>(indices.size()), vertexCount);  // no two edges share a vertex
}

// Tables, mesh and vertex counter of one run belong together: the counter starts at zero with an
// empty mesh, and the checks expect it to equal the mesh's point count afterwards.
struct SliceRun {
    SliceTablePairs tables;
    Mesh mesh;
    int vertexCount = 0;
};

// The tables are prepared first, then the corners are set for the threshold, and only then are
// vertices placed, because placement works from the corner signs.
void placeSlice(const testing::SolvedSphere& t, int d, int s, SliceRun& run) {
    t.prepare(d, s, run.tables);
    t.setCorners(d, s, run.tables, t.iso);
    t.tree.PlaceSliceVertices(&t.density, d, s, run.tables, run.vertexCount, run.mesh, t.iso);
}

TEST(PlaceSliceVertices, EveryCrossedEdgeGetsOneVertexAtEveryThreadCount) {
    const testing::SolvedSphere one(1);
    const testing::SolvedSphere four(4);
    const int d = 5;
    // The keys recorded by the pass can match only if edgeKey gets the same level count here,
    // since it sets the unit of the coordinates.
    const int levels = static_cast<int>(one.tree.levelIndex.levelStart.size()) - 1;
    for (int s : {10, 16, 21}) {
        SliceRun a;
        SliceRun b;
        placeSlice(one, d, s, a);
        placeSlice(four, d, s, b);
        // Each depth keeps two slice tables, and the plane's parity picks one: 10 and 16 use entry
        // 0, 21 uses entry 1.
        const SliceTable& t = a.tables[d][s & 1];
        std::set<uint64_t> crossed;
        std::map<uint64_t, std::pair<const OctNode*, int>> owner;
        for (int i = 0; i < t.nodeCount; ++i) {
            const OctNode& n = *one.tree.levelIndex.nodes[static_cast<size_t>(t.start + i)];
            if (n.children != nullptr) {
                continue;
            }
            int x = 0;
            int y = 0;
            int z = 0;
            n.offsets(x, y, z);
            // A plane touches cells on both sides. A cell whose z offset is s has it as its
            // bottom, the others as their top, so the same square edge maps to a different cube
            // edge.
            const int side = z == s ? 0 : 1;
            const int square = t.squareIndex[static_cast<size_t>(i)];
            for (int e = 0; e < 4; ++e) {
                if (!Square::edgeCrossed(square, e)) {
                    continue;
                }
                int w = 0;
                int k = 0;
                Square::factorEdge(e, w, k);
                const int edge = Cube::edgeIndex(w, k, side);
                const uint64_t key = edgeKey(n, edge, levels);
                crossed.insert(key);
                // Leaves sharing the edge overwrite each other here, which does no harm: the same
                // key means the same end points.
                owner[key] = {&n, edge};
                // Each node has four consecutive entries in edgeSlots, one per square edge, which
                // lead to the slot holding the edge's flag and key.
                const int slot = t.edgeSlots[static_cast<size_t>(4 * i + e)];
                EXPECT_EQ(t.edgeSet[static_cast<size_t>(slot)], 1);
                EXPECT_EQ(t.edgeKeys[static_cast<size_t>(slot)], key);
            }
        }
        EXPECT_GT(crossed.size(), 20u) << s;  // the sphere cuts these planes
        expectOneVertexPerCrossedEdge(crossed, owner, t.edgeVertices, a.mesh, a.vertexCount);
        EXPECT_EQ(b.vertexCount, a.vertexCount);
        EXPECT_EQ(positions(b.tables[d][s & 1].edgeVertices), positions(t.edgeVertices));
        EXPECT_EQ(points(b.mesh), points(a.mesh));  // same vertices in the same order
    }
}

TEST(PlaceSliceVertices, VerticesLieNearTheSphereAndCarryTheSampleDepth) {
    const testing::SolvedSphere t(1);
    SliceRun run;
    placeSlice(t, 5, 16, run);
    ASSERT_GT(run.vertexCount, 0);
    Vertex v;
    run.mesh.rewind();
    while (run.mesh.nextPoint(v)) {
        const float r = std::sqrt((v.x - 0.45f) * (v.x - 0.45f) + (v.y - 0.5f) * (v.y - 0.5f) +
                                  (v.z - 0.55f) * (v.z - 0.55f));
        EXPECT_NEAR(r, 0.3f, 1.0f / 32);  // within one finest cell
        // The vertex value comes from the density passed to the placement, and must be a finite,
        // positive number.
        EXPECT_TRUE(std::isfinite(v.value));
        EXPECT_GT(v.value, 0.0f);
    }
}

TEST(PlaceSlabVertices, EveryCrossedVerticalEdgeGetsOneVertexAtEveryThreadCount) {
    const int d = 5;
    const int s = 14;
    std::map<uint64_t, std::array<float, 3>> reference;
    // The one-thread run has to come first, as it fills the reference the four-thread run is
    // compared with.
    for (int threads : {1, 4}) {
        const testing::SolvedSphere t(threads);
        const int levels = static_cast<int>(t.tree.levelIndex.levelStart.size()) - 1;
        SliceTablePairs slices;
        t.prepare(d, s, slices);
        // Slab 14 lies between planes 14 and 15. Their parities differ, so the two slices occupy
        // different entries of the pair and can be held together.
        t.prepare(d, s + 1, slices);
        t.setCorners(d, s, slices, t.iso);
        t.setCorners(d, s + 1, slices, t.iso);
        CrossSliceTablePairs cross(d + 1);
        // Coarser depths need their table too. Halving the slab number per level gives slabs 14,
        // 7, 3, 1, 0, 0 for depths 5 down to 0, each stored under its own parity.
        for (int k = 0; k <= d; ++k) {
            CrossSliceTable& c =
                cross[static_cast<size_t>(k)][static_cast<size_t>((s >> (d - k)) & 1)];
            t.tree.BuildCrossSliceTable(k, s >> (d - k), c);
            Octree::ResetCrossSliceTable(c);
        }
        Mesh mesh;
        int count = 0;
        // No slice vertices were placed beforehand, so the mesh and the counter hold vertices of
        // vertical edges alone.
        t.tree.PlaceSlabVertices(&t.density, d, s, slices, cross, count, mesh, t.iso);
        const SliceTable& bottom = slices[d][s & 1];
        const SliceTable& top = slices[d][(s + 1) & 1];
        const CrossSliceTable& table = cross[d][s & 1];
        std::set<uint64_t> crossed;
        std::map<uint64_t, std::pair<const OctNode*, int>> owner;
        for (int i = 0; i < table.nodeCount; ++i) {
            const OctNode& n = *t.tree.levelIndex.nodes[static_cast<size_t>(table.start + i)];
            if (n.children != nullptr) {
                continue;
            }
            // Bits 0 to 3 are the bottom corners, bits 4 to 7 the top ones. Each table starts at
            // its own node, so the node's index is made relative to each separately. Bottom 9 with
            // top 0 gives 9: the vertical edges above corners 0 and 2 are crossed.
            const int cube = top.squareIndex[static_cast<size_t>(n.index - top.start)] << 4 |
                             bottom.squareIndex[static_cast<size_t>(n.index - bottom.start)];
            for (int q = 0; q < 4; ++q) {
                // Orientation 2 is the z axis; the low bit of q picks the x side and the high bit
                // the y side.
                const int edge = Cube::edgeIndex(2, q & 1, q >> 1);
                if (Cube::edgeCrossed(cube, edge)) {
                    crossed.insert(edgeKey(n, edge, levels));
                    owner[edgeKey(n, edge, levels)] = {&n, edge};
                }
            }
        }
        EXPECT_GT(crossed.size(), 20u);
        expectOneVertexPerCrossedEdge(crossed, owner, table.edgeVertices, mesh, count);
        if (threads == 1) {
            reference = positions(table.edgeVertices);
        } else {
            // Every pass of the loop builds a new tree, so the runs are matched by edge key and
            // not by node.
            EXPECT_EQ(positions(table.edgeVertices), reference);
        }
    }
}

}  // namespace iso_vertices_test
}  // namespace orb
