// Exact point-to-mesh distances through the tree of face boxes, against the plain minimum over
// every face, for points on, near and far from a mesh.

#include "mesh/generation/testing/surface_distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace orb {
namespace surface_distance_test {

using surface_distance::P3;

// A bumpy open sheet of n x n cells over [0, 1]^2 and a small far triangle: faces of very
// different sizes and empty space between them.
void bumpySheet(Mesh& mesh, int n) {
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const double x = double(i) / n, y = double(j) / n;
            Mesh::Vertex v;
            v.position = {float(x), float(y), float(0.1 * std::sin(7 * x) * std::cos(5 * y))};
            mesh.vertices.push_back(v);
        }
    }
    const auto at = [n](int i, int j) { return std::uint32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            mesh.faces.push_back({{at(i, j), at(i + 1, j), at(i + 1, j + 1)}, 0});
            mesh.faces.push_back({{at(i, j), at(i + 1, j + 1), at(i, j + 1)}, 0});
        }
    }
    const auto first = std::uint32_t(mesh.vertices.size());
    for (const auto& p : {P3{3, 3, 2}, P3{3.01, 3, 2}, P3{3, 3.01, 2}}) {
        Mesh::Vertex v;
        v.position = {float(p[0]), float(p[1]), float(p[2])};
        mesh.vertices.push_back(v);
    }
    mesh.faces.push_back({{first, first + 1, first + 2}, 0});
}

double bruteForce(const Mesh& mesh, const P3& p) {
    double best = std::numeric_limits<double>::infinity();
    const auto v = [&](std::uint32_t i) {
        const auto& q = mesh.vertices[i].position;
        return P3{q.x, q.y, q.z};
    };
    for (const Mesh::Face& f : mesh.faces) {
        best = std::min(best, surface_distance::pointTriangle2(p, v(f.v[0]), v(f.v[1]), v(f.v[2])));
    }
    return std::sqrt(best);
}

TEST(MeshDistance, EqualsTheMinimumOverAllFacesNearAndFar) {
    Mesh mesh;
    bumpySheet(mesh, 40);
    const surface_distance::MeshDistance grid(mesh);
    std::mt19937_64 rng(7);
    // Spreads from on the sheet to far outside the mesh's box.
    for (const double spread : {0.01, 0.3, 3.0, 30.0}) {
        std::normal_distribution<double> g(0, spread);
        std::uniform_real_distribution<double> u(0, 1);
        for (int k = 0; k < 100; ++k) {
            const P3 p{u(rng) + g(rng), u(rng) + g(rng), g(rng)};
            ASSERT_DOUBLE_EQ(grid.distance(p), bruteForce(mesh, p))
                << spread << ": " << p[0] << " " << p[1] << " " << p[2];
        }
    }
    EXPECT_NEAR(grid.distance({3.001, 3.001, 2.5}), 0.5, 1e-6);  // above the small triangle
}

TEST(MeshDistance, AMeshWithoutFacesIsInfinitelyFar) {
    Mesh mesh;
    EXPECT_TRUE(std::isinf(surface_distance::MeshDistance(mesh).distance({0, 0, 0})));
}

}  // namespace surface_distance_test
}  // namespace orb
