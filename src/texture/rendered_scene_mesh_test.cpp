// The true mesh of a rendered scene (testing/rendered_scene_mesh.h): each kind of solid closed,
// wound outwards, of the solid's volume, with edges near the asked length; the ground's top face
// within its radius.

#include "texture/testing/rendered_scene_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <utility>

namespace orb {
namespace rendered_scene_mesh_test {

using testing::renderedSceneMesh;
using testing::SceneMeshOptions;
using testing::ScenePrimitive;

constexpr double kPi = std::numbers::pi;

vector3<double> at(const Mesh& mesh, std::uint32_t v) {
    const vector3<float>& p = mesh.vertices[v].position;
    return {p.x, p.y, p.z};
}

// Signed volume enclosed by the faces (positive when they wind outwards).
double signedVolume(const Mesh& mesh) {
    double volume = 0;
    for (const Mesh::Face& f : mesh.faces) {
        const vector3<double> a = at(mesh, f.v[0]), b = at(mesh, f.v[1]), c = at(mesh, f.v[2]);
        volume += (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
                   a.z * (b.x * c.y - b.y * c.x)) /
                  6;
    }
    return volume;
}

// Every directed edge once and its reverse once: closed and consistently wound.
bool closedAndConsistent(const Mesh& mesh) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    for (const Mesh::Face& f : mesh.faces) {
        for (int k = 0; k < 3; ++k) {
            ++edges[{f.v[k], f.v[(k + 1) % 3]}];
        }
    }
    return std::all_of(edges.begin(), edges.end(), [&](const auto& e) {
        const auto back = edges.find({e.first.second, e.first.first});
        return e.second == 1 && back != edges.end() && back->second == 1;
    });
}

double longestEdge(const Mesh& mesh) {
    double longest = 0;
    for (const Mesh::Face& f : mesh.faces) {
        for (int k = 0; k < 3; ++k) {
            const vector3<double> a = at(mesh, f.v[k]), b = at(mesh, f.v[(k + 1) % 3]);
            longest = std::max(longest, std::hypot(a.x - b.x, a.y - b.y, a.z - b.z));
        }
    }
    return longest;
}

ScenePrimitive solid(ScenePrimitive::Kind kind) {
    ScenePrimitive s;
    s.kind = kind;
    s.base[0] = 1.5;
    s.base[1] = -2;
    s.base[2] = 0.25;
    s.height = 1.8;
    s.radius = 0.7;
    s.topRadius = 0.2;
    s.halfWidth = 0.6;
    s.turn = 30;
    return s;
}

TEST(RenderedSceneMesh, SolidsAreClosedOutwardAndOfTheirVolume) {
    using Kind = ScenePrimitive::Kind;
    const double r = 0.7, rt = 0.2, h = 1.8;
    const struct {
        Kind kind;
        double volume;
    } cases[] = {{Kind::box, 1.2 * 1.2 * h},
                 {Kind::cylinder, kPi * r * r * h},
                 {Kind::sphere, 4.0 / 3.0 * kPi * r * r * r},
                 {Kind::cone, kPi * h / 3 * (r * r + r * rt + rt * rt)}};
    SceneMeshOptions options;
    options.edge = 0.1;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const auto mesh = renderedSceneMesh({solid(c.kind)}, options);
        ASSERT_FALSE(mesh->faces.empty());
        EXPECT_TRUE(closedAndConsistent(*mesh));
        // Inscribed polygons lose a little volume: under 2 % at this edge length.
        EXPECT_NEAR(signedVolume(*mesh), c.volume, 0.02 * c.volume);
        // Stitched rings of at most `edge` make diagonals up to about twice the edge.
        EXPECT_LE(longestEdge(*mesh), 2 * options.edge);
    }
}

TEST(RenderedSceneMesh, BoxCornersFollowItsTurn) {
    // Turned by 30 degrees counter-clockwise seen from above: the box's own (+x, +y) corner at
    // its top lies at base + R(30) (0.6, 0.6) + (0, 0, 1.8).
    const auto mesh = renderedSceneMesh({solid(ScenePrimitive::Kind::box)}, SceneMeshOptions());
    const double a = 30 * kPi / 180;
    const double x = 1.5 + 0.6 * std::cos(a) - 0.6 * std::sin(a);
    const double y = -2 + 0.6 * std::sin(a) + 0.6 * std::cos(a);
    const bool found =
        std::any_of(mesh->vertices.begin(), mesh->vertices.end(), [&](const auto& v) {
            return std::abs(v.position.x - x) < 1e-5 && std::abs(v.position.y - y) < 1e-5 &&
                   std::abs(v.position.z - 2.05) < 1e-5;
        });
    EXPECT_TRUE(found);
}

TEST(RenderedSceneMesh, GroundKeepsItsTopFaceWithinTheRadius) {
    ScenePrimitive ground = solid(ScenePrimitive::Kind::cylinder);
    ground.ground = true;
    ground.radius = 45;
    ground.height = 0.2;
    ground.base[2] = -0.2;
    ScenePrimitive other = solid(ScenePrimitive::Kind::sphere);
    other.part = 1;  // another part: left out
    SceneMeshOptions options;
    options.groundRadius = 3;
    const auto mesh = renderedSceneMesh({ground, other}, options);
    double area = 0;
    for (const Mesh::Face& f : mesh->faces) {
        const vector3<double> a = at(*mesh, f.v[0]), b = at(*mesh, f.v[1]), c = at(*mesh, f.v[2]);
        // Upward: the z component of the cross product is the face's projected area, twice.
        const double up = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        EXPECT_GT(up, 0);
        area += up / 2;
    }
    for (const Mesh::Vertex& v : mesh->vertices) {
        EXPECT_FLOAT_EQ(v.position.z, 0.0f);
        EXPECT_LE(std::hypot(v.position.x - 1.5, v.position.y + 2), 3 + 1e-5);
    }
    EXPECT_NEAR(area, kPi * 9, 0.01 * kPi * 9);
    // A part without solids gives an empty mesh.
    options.part = 2;
    EXPECT_TRUE(renderedSceneMesh({ground, other}, options)->faces.empty());
}

}  // namespace rendered_scene_mesh_test
}  // namespace orb
