#include "mesh/poisson/surface_clipping.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mesh/poisson/polygon_triangulator.h"

namespace orb {
namespace surface_clipping_test {

// A grid of (columns + 1) × (rows + 1) vertices in the plane z = 0 at `origin`, cells of `size`,
// two triangles per cell, vertex value value(column).
struct Mesh {
    std::vector<PoissonVertex> vertices;
    std::vector<PoissonTriangle> faces;

    void addGrid(float x0, float y0, float size, int columns, int rows, float (*value)(int)) {
        const int base = static_cast<int>(vertices.size());
        for (int r = 0; r <= rows; ++r) {
            for (int c = 0; c <= columns; ++c) {
                vertices.push_back({x0 + c * size, y0 + r * size, 0, value(c)});
            }
        }
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const int a = base + r * (columns + 1) + c;
                faces.push_back({a, a + 1, a + columns + 2});
                faces.push_back({a, a + columns + 2, a + columns + 1});
            }
        }
    }
    double area() const {
        double sum = 0;
        for (const auto& f : faces) {
            sum += triangleArea(vertices[static_cast<size_t>(f[0])],
                                vertices[static_cast<size_t>(f[1])],
                                vertices[static_cast<size_t>(f[2])]);
        }
        return sum;
    }
};

float high(int) {
    return 10.0f;
}
float low(int) {
    return -10.0f;
}
float atThreshold(int) {
    return 0.0f;
}
// A strip whose left half lies below the threshold 0 and right half above.
float step(int c) {
    return c < 10 ? -100.0f : 100.0f;
}

TEST(ClipSurface, AllAboveKeepsEveryFaceAndDropsUnusedVertices) {
    Mesh m;
    m.addGrid(0, 0, 1, 4, 3, high);
    m.vertices.push_back({9, 9, 9, 10});  // used by no face
    const std::vector<PoissonTriangle> before = m.faces;
    clipSurface(m.vertices, m.faces, 0.0f);
    EXPECT_EQ(m.faces, before);
    EXPECT_EQ(m.vertices.size(), 20u);
}

TEST(ClipSurface, AllBelowOrAtTheThresholdLeavesNothing) {
    for (auto value : {low, atThreshold}) {
        Mesh m;
        m.addGrid(0, 0, 1, 4, 3, value);
        clipSurface(m.vertices, m.faces, 0.0f);
        EXPECT_TRUE(m.faces.empty());
        EXPECT_TRUE(m.vertices.empty());
    }
}

TEST(ClipSurface, StraddlingFacesShareTheirCutVertices) {
    Mesh m;
    m.addGrid(0, 0, 1, 20, 2, step);
    clipSurface(m.vertices, m.faces, 0.0f);
    // The kept part: right of the step, which smoothing leaves half-way between columns 9 and 10.
    EXPECT_NEAR(m.area(), 21.0, 0.5);
    std::vector<PoissonVertex> cuts;
    for (const auto& v : m.vertices) {
        if (std::abs(v.value) < 1e-3f) {
            for (const auto& other : cuts) {
                EXPECT_FALSE(other.x == v.x && other.y == v.y)
                    << "cut twice at " << v.x << ", " << v.y;
            }
            cuts.push_back(v);
        }
    }
    // One per crossed edge: three along the grid lines, two on the diagonals of column 9.
    EXPECT_EQ(cuts.size(), 5u);
    // The kept triangles are connected: one component.
    EXPECT_EQ(findTriangleComponents(m.faces).size(), 1u);
}

// The kept and removed areas of the step strip clipped alone.
void stripAreas(double& kept, double& removed) {
    Mesh strip;
    strip.addGrid(100, 100, 0.1f, 20, 2, step);
    const double whole = strip.area();
    clipSurface(strip.vertices, strip.faces, 0.0f);
    kept = strip.area();
    removed = whole - kept;
}

TEST(ClipSurface, SmallPiecesTouchingTheCutFollowTheirShareOfTheKeptArea) {
    double kept = 0;
    double removed = 0;
    stripAreas(kept, removed);
    ASSERT_GT(kept, 0);
    ASSERT_GT(removed, 0);
    struct Case {
        double keptShare;  // of the strip's kept part in the total kept area
        bool keptStays;
        bool removedRestored;
    };
    // Big square area A makes the strip's kept part the given share of A + kept; the removed part
    // has a share about as large.
    for (const Case c :
         {Case{0.00005, false, true}, Case{0.0002, true, true},
          Case{0.0005 * kept / removed, true, true}, Case{0.002 * kept / removed, true, false}}) {
        const double a = kept / c.keptShare - kept;
        const float side = static_cast<float>(std::sqrt(a));
        Mesh m;
        m.addGrid(0, 0, side / 4, 4, 4, high);
        m.addGrid(100, 100, 0.1f, 20, 2, step);
        clipSurface(m.vertices, m.faces, 0.0f);
        const double expected = a + (c.keptStays ? kept : 0) + (c.removedRestored ? removed : 0);
        EXPECT_NEAR(m.area(), expected, 1e-6 * expected) << c.keptShare;
    }
}

TEST(ClipSurface, IslandsWithoutCutsStayAsTheyAre) {
    Mesh m;
    m.addGrid(0, 0, 10, 4, 4, high);
    m.addGrid(100, 0, 0.001f, 1, 1, high);  // a tiny island above: stays
    m.addGrid(200, 0, 0.001f, 1, 1, low);   // a tiny hole below: stays removed
    clipSurface(m.vertices, m.faces, 0.0f);
    EXPECT_EQ(m.faces.size(), 32u + 2u);
}

TEST(InterpolateEdgeVertex, CrossesAtTheThreshold) {
    const PoissonVertex u{0, 0, 0, 1};
    const PoissonVertex v{4, 0, 0, -3};
    const PoissonVertex c = interpolateEdgeVertex(u, v, 0);
    EXPECT_FLOAT_EQ(c.x, 1);
    EXPECT_FLOAT_EQ(c.value, 0);
    const PoissonVertex same = interpolateEdgeVertex(u, PoissonVertex{2, 2, 0, 1}, 0);
    EXPECT_FLOAT_EQ(same.x, 1);
    EXPECT_FLOAT_EQ(same.y, 1);
    EXPECT_FLOAT_EQ(same.value, 1);
}

TEST(FindTriangleComponents, OrderedByLargestPosition) {
    // Triangles 0 and 2 share an edge; 1 and 3 share one.
    const std::vector<PoissonTriangle> t{{0, 1, 2}, {5, 6, 7}, {2, 1, 3}, {7, 6, 8}};
    const auto c = findTriangleComponents(t);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], (std::vector<int>{0, 2}));
    EXPECT_EQ(c[1], (std::vector<int>{1, 3}));
    const auto three = findTriangleComponents({{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {9, 8, 7}});
    ASSERT_EQ(three.size(), 2u);
    EXPECT_EQ(three[0], (std::vector<int>{0, 1, 2}));  // an edge of three triangles joins all
}

TEST(PolygonTriangulator, LeastAreaAndTies) {
    PolygonTriangulator t;
    std::vector<std::array<int, 3>> tri;
    // A quadrilateral folded along one diagonal: the flat split (0, 2) costs less.
    std::vector<vector3<float>> quad{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}};
    t.triangulate(quad, tri);
    ASSERT_EQ(tri.size(), 2u);
    // Collinear points cost nothing: the fan of ties.
    std::vector<vector3<float>> line;
    for (int i = 0; i < 6; ++i) {
        line.emplace_back(static_cast<float>(i), 0, 0);
    }
    t.triangulate(line, tri);
    ASSERT_EQ(tri.size(), 4u);
    // A convex hexagon gets n - 2 triangles covering its area exactly.
    std::vector<vector3<float>> hexagon;
    for (int i = 0; i < 6; ++i) {
        hexagon.emplace_back(std::cos(i * M_PI / 3), std::sin(i * M_PI / 3), 0);
    }
    t.triangulate(hexagon, tri);
    ASSERT_EQ(tri.size(), 4u);
    double area = 0;
    for (const auto& k : tri) {
        area += crossLength(hexagon[k[0]], hexagon[k[1]], hexagon[k[2]]) / 2;
    }
    EXPECT_NEAR(area, 3 * std::sqrt(3.0) / 2, 1e-5);
    // A non-convex pentagon (a notch at vertex 3): the least-area split avoids the outside.
    std::vector<vector3<float>> notch{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 1, 0}, {0, 4, 0}};
    t.triangulate(notch, tri);
    ASSERT_EQ(tri.size(), 3u);
    area = 0;
    for (const auto& k : tri) {
        area += crossLength(notch[k[0]], notch[k[1]], notch[k[2]]) / 2;
    }
    EXPECT_NEAR(area, 16 - 6, 1e-5);  // the square less the notch
}

}  // namespace surface_clipping_test
}  // namespace orb
