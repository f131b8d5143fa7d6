#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "mesh/poisson/octree.h"
#include "mesh/poisson/testing/solved_sphere.h"

namespace orb {
namespace iso_surface_test {

using Vertex = PoissonLib::PlyValueVertex<float>;
using Mesh = PoissonLib::CoredVectorMeshData<Vertex>;

struct Extracted {
    std::vector<Vertex> points;
    std::vector<std::vector<int>> polygons;
};

Extracted extract(const testing::SolvedSphere& t) {
    Mesh mesh;
    t.tree.ExtractIsoSurface(&t.density, t.solution, mesh, t.iso, nullptr);
    Extracted out;
    mesh.rewind();
    Vertex v;
    while (mesh.nextPoint(v)) {
        out.points.push_back(v);
    }
    std::vector<int> p;
    while (mesh.nextPolygon(p)) {
        out.polygons.push_back(p);
    }
    return out;
}

class Progress final : public PoissonLib::Progress {
  public:
    void setProgress(double percent) override { reported.push_back(percent); }
    void checkAborted() override {}
    std::vector<double> reported;
};

// Closed, consistently turned, outward, a sphere's topology, within `tolerance` of the sphere.
void expectClosedSphere(const Extracted& m, float tolerance, double volumeShare = 0.02) {
    ASSERT_GT(m.polygons.size(), 500u);
    // Every directed edge once and its reverse once: closed, manifold along edges, one turning.
    std::map<std::pair<int, int>, int> directed;
    for (const auto& p : m.polygons) {
        ASSERT_EQ(p.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            const int a = p[static_cast<size_t>(k)];
            const int b = p[static_cast<size_t>((k + 1) % 3)];
            ASSERT_GE(a, 0);
            ASSERT_LT(a, static_cast<int>(m.points.size()));
            ++directed[{a, b}];
        }
    }
    int open = 0;
    for (const auto& [edge, count] : directed) {
        if (count != 1 || directed.count({edge.second, edge.first}) == 0 ||
            directed.at({edge.second, edge.first}) != 1) {
            ++open;
        }
    }
    EXPECT_EQ(open, 0);
    // Euler characteristic of a sphere.
    std::map<std::pair<int, int>, int> undirected;
    for (const auto& [edge, count] : directed) {
        undirected[{std::min(edge.first, edge.second), std::max(edge.first, edge.second)}] += count;
    }
    EXPECT_EQ(static_cast<int>(m.points.size()) - static_cast<int>(undirected.size()) +
                  static_cast<int>(m.polygons.size()),
              2);
    float worst = 0;
    for (const Vertex& v : m.points) {
        const float r = std::sqrt((v.x - 0.45f) * (v.x - 0.45f) + (v.y - 0.5f) * (v.y - 0.5f) +
                                  (v.z - 0.55f) * (v.z - 0.55f));
        worst = std::max(worst, std::abs(r - 0.3f));
    }
    EXPECT_LT(worst, tolerance);
    // Triangles turn outwards: the signed volume is the ball's.
    double volume = 0;
    for (const auto& p : m.polygons) {
        const Vertex& a = m.points[static_cast<size_t>(p[0])];
        const Vertex& b = m.points[static_cast<size_t>(p[1])];
        const Vertex& c = m.points[static_cast<size_t>(p[2])];
        volume += (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
                   a.z * (b.x * c.y - b.y * c.x)) /
                  6.0;
    }
    EXPECT_NEAR(std::abs(volume), 4.0 / 3.0 * M_PI * 0.027, volumeShare * 4.0 / 3.0 * M_PI * 0.027);
}

TEST(ExtractIsoSurface, UniformTreeGivesAClosedSphere) {
    const testing::SolvedSphere t(1);
    expectClosedSphere(extract(t), 0.1f / 32);  // a tenth of the finest cell
}

// The sphere's points are denser on its top cap, so the cells the surface crosses are finer there
// than elsewhere: coarse cells beside fine ones take their edge vertices (whole, or as the pair of
// their halves) and face segments from the finer tables, and the mesh must still close. Few base
// points leave coarse leaves on the surface beside fine ones, so vertical edges are lifted too.
TEST(ExtractIsoSurface, AdaptiveTreeGivesAClosedSphere) {
    struct Case {
        int basePoints;
        float samplesPerNode;
        float tolerance;
        double volumeShare;
    };
    for (const Case& c : {Case{2500, 4.0f, 0.2f / 64, 0.02}, Case{100, 1.0f, 1.5f / 64, 0.1}}) {
        std::vector<testing::OrientedPoint> points =
            testing::spherePoints(c.basePoints, 0.45f, 0.5f, 0.55f, 0.3f);
        for (const auto& p : testing::spherePoints(40000, 0.45f, 0.5f, 0.55f, 0.3f)) {
            if (p.normal[2] > 0.5f) {
                points.push_back(p);
            }
        }
        const testing::SolvedSphere t(1, 6, 2, c.samplesPerNode, points);
        int leaves[7] = {};
        for (const OctNode* n : t.tree.levelIndex.nodes) {
            leaves[n->depth()] += n->children == nullptr ? 1 : 0;
        }
        ASSERT_GT(leaves[5], 0);  // coarse leaves exist beside the fine ones
        ASSERT_GT(leaves[6], 0);
        SCOPED_TRACE(c.basePoints);
        expectClosedSphere(extract(t), c.tolerance, c.volumeShare);
    }
}

TEST(ExtractIsoSurface, SameMeshAtOneAndFourThreads) {
    const testing::SolvedSphere one(1);
    const testing::SolvedSphere four(4);
    const Extracted a = extract(one);
    const Extracted b = extract(four);
    ASSERT_EQ(a.points.size(), b.points.size());
    for (size_t i = 0; i < a.points.size(); ++i) {
        EXPECT_EQ(a.points[i].x, b.points[i].x);
        EXPECT_EQ(a.points[i].y, b.points[i].y);
        EXPECT_EQ(a.points[i].z, b.points[i].z);
        EXPECT_EQ(a.points[i].value, b.points[i].value);
    }
    EXPECT_EQ(a.polygons, b.polygons);
}

// Everything the polygon pass of one slab of a uniform tree reads.
struct Slab {
    static constexpr int d = 5;
    static constexpr int s = 16;
    SliceTablePairs slices;
    CrossSliceTablePairs cross;

    explicit Slab(const testing::SolvedSphere& t) {
        Mesh mesh;
        int count = 0;
        t.prepare(d, s, slices);
        t.prepare(d, s + 1, slices);
        cross.resize(d + 1);
        for (int k = 0; k <= d; ++k) {
            CrossSliceTable& c =
                cross[static_cast<size_t>(k)][static_cast<size_t>((s >> (d - k)) & 1)];
            t.tree.BuildCrossSliceTable(k, s >> (d - k), c);
            Octree::ResetCrossSliceTable(c);
        }
        for (int plane : {s, s + 1}) {
            t.setCorners(d, plane, slices, t.iso);
            t.tree.PlaceSliceVertices(nullptr, d, plane, slices, count, mesh, t.iso);
            t.tree.CollectSliceSegments(d, plane, slices);
        }
        t.tree.PlaceSlabVertices(nullptr, d, s, slices, cross, count, mesh, t.iso);
        t.tree.CollectCrossSliceSegments(d, s, slices, cross);
    }
    SliceTable& bottom() { return slices[d][s & 1]; }
    SliceTable& top() { return slices[d][(s + 1) & 1]; }
    CrossSliceTable& slab() { return cross[d][s & 1]; }
};

// The message of the failure of assembling the slab, or "" when it succeeds with polygons.
std::string assemble(const testing::SolvedSphere& t, Slab& slab) {
    Mesh mesh;
    int count = 0;
    try {
        t.tree.AssembleSlabPolygons(Slab::d, Slab::s, slab.bottom(), slab.top(), slab.slab(), mesh,
                                    count);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return mesh.polygonCount() > 0 ? "" : "no polygons";
}

// Each missing piece is reported by name; a chain of half-edge partners that never returns to its
// start ends with an error instead of running forever.
TEST(AssembleSlabPolygons, MissingPiecesFailByName) {
    const testing::SolvedSphere t(1);
    {
        Slab slab(t);
        EXPECT_EQ(assemble(t, slab), "");
    }
    {
        Slab slab(t);
        slab.top().edgeVertices.clear();
        slab.bottom().edgeVertices.clear();
        slab.slab().edgeVertices.clear();
        EXPECT_EQ(assemble(t, slab), "Couldn't find vertex in edge map");
    }
    {
        Slab slab(t);
        std::fill(slab.top().faceSet.begin(), slab.top().faceSet.end(), 0);
        EXPECT_EQ(assemble(t, slab), "Invalid faces");
    }
    {
        // One recorded segment now ends at a key no segment leaves, whose partners only point
        // at each other.
        Slab slab(t);
        SliceTable& top = slab.top();
        bool changed = false;
        for (size_t f = 0; f < top.faceRecords.size() && !changed; ++f) {
            if (top.faceSet[f] != 0 && top.faceRecords[f].count > 0) {
                top.faceRecords[f].segments[0].second = 1;
                changed = true;
            }
        }
        ASSERT_TRUE(changed);
        slab.slab().vertexPairs[1] = 2;
        slab.slab().vertexPairs[2] = 1;
        EXPECT_EQ(assemble(t, slab), "Failed to close loop");
    }
}

TEST(ExtractIsoSurface, ReportsEveryPlaneUpToOneHundred) {
    const testing::SolvedSphere t(1);
    Mesh mesh;
    Progress progress;
    t.tree.ExtractIsoSurface(nullptr, t.solution, mesh, t.iso, &progress);
    ASSERT_EQ(progress.reported.size(), 32u);
    EXPECT_TRUE(std::is_sorted(progress.reported.begin(), progress.reported.end()));
    EXPECT_EQ(progress.reported.back(), 100.0);
}

}  // namespace iso_surface_test
}  // namespace orb
