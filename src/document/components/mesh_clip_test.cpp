// Clipping and cropping a mesh: the colour of a crossing vertex is interpolated towards the right
// end of its edge, and every face a cut makes faces the way its parent did.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/testing/mesh_fixtures.h"

namespace orb {
namespace mesh_clip_test {

using Color = std::array<std::uint8_t, 3>;

// z of the (unnormalised) face normal (p1 - p0) x (p2 - p0).
double normalZ(const Mesh& mesh, const Mesh::Face& f) {
    const vector3<double> p0(mesh.vertices[f.v[0]].position);
    const vector3<double> p1(mesh.vertices[f.v[1]].position);
    const vector3<double> p2(mesh.vertices[f.v[2]].position);
    return (p1 - p0).cross(p2 - p0).z;
}

// The triangle (0,0,0) A, (4,0,0) B, (4,4,0) B, counter-clockwise seen from +z, with flags 6.
std::shared_ptr<Mesh> twoColourTriangle(const Color& a, const Color& b) {
    auto mesh = mesh_test::makeMesh({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, {{0, 1, 2}});
    mesh->vertices[0].color = a;
    mesh->vertices[1].color = b;
    mesh->vertices[2].color = b;
    mesh->faces[0].flags = 6;
    mesh->hasVertexColors = true;
    return mesh;
}

// The plane x = 1 meets the edge from (0,0,0) to (4,0,0) a quarter of the way along, and the
// edge from (4,4,0) back to (0,0,0) three quarters of the way: both crossings lie a quarter of
// the way from A to B, so their colour is 3/4 A + 1/4 B, each channel truncated. With A = (200,
// 0, 40) and B = (0, 102, 201) that is (150, 25.5 -> 25, 80.25 -> 80); weighting the ends the
// other way round would give (50, 76, 160).
TEST(MeshClipColour, ACrossingAtAQuarterTakesAQuarterOfTheFarEndsColour) {
    const Color a = {200, 0, 40};
    const Color b = {0, 102, 201};
    const Color quarter = {150, 25, 80};
    struct Case {
        const char* name;
        vector3<double> normal;
        double offset;
        std::size_t faces;
    };
    const Case kCases[] = {
        {"keep x >= 1: two corners inside, two triangles", {1, 0, 0}, 1, 2},
        {"keep x <= 1: one corner inside, one triangle", {-1, 0, 0}, -1, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto mesh = twoColourTriangle(a, b);
        mesh->clipByPlane(c.normal, c.offset, 1e-6);
        ASSERT_EQ(mesh->faces.size(), c.faces);
        int crossings = 0;
        for (const Mesh::Vertex& v : mesh->vertices) {
            if (v.position.x == 1.0f) {
                ++crossings;
                EXPECT_EQ(v.color, quarter) << v.position.x << ", " << v.position.y;
            }
        }
        EXPECT_EQ(crossings, 2);
    }
}

// Every face made by a cut, whether it replaces its parent or is added beside it, keeps the
// parent's winding, so its normal points the same way.
TEST(MeshClipOrientation, FacesMadeByAClipKeepTheirParentsWinding) {
    struct Case {
        const char* name;
        vector3<double> normal;
        double offset;
        std::size_t faces;
    };
    const Case kCases[] = {
        {"two corners inside", {1, 0, 0}, 1, 2},
        {"one corner inside", {-1, 0, 0}, -1, 1},
        {"a corner on the plane", {1, 1, 0}, 4, 1},  // through (4,0,0), crossing at (2,2,0)
        {"the other side of it", {-1, -1, 0}, -4, 1},
    };
    for (const Case& c : kCases) {
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", clockwise" : ", counter-clockwise"));
            auto mesh = twoColourTriangle({0, 0, 0}, {0, 0, 0});
            if (reversed) {
                std::swap(mesh->faces[0].v[1], mesh->faces[0].v[2]);
            }
            const double sign = reversed ? -1 : 1;
            mesh->clipByPlane(c.normal, c.offset, 1e-6);
            ASSERT_EQ(mesh->faces.size(), c.faces);
            for (const Mesh::Face& f : mesh->faces) {
                EXPECT_GT(sign * normalZ(*mesh, f), 0);
            }
            EXPECT_EQ(mesh->faces[0].flags, 6u);
            if (c.faces == 2) {
                EXPECT_EQ(mesh->faces[1].flags, 0u);
            }
        }
    }
}

// A box turned about z, centred at (c, c, z0) with sizes (2, 2, 2).
Region turnedBox(double c, double z0, double angle) {
    Region r;
    r.center = {c, c, z0};
    r.size = {2, 2, 2};
    r.rot = Matrix3x3::identity();
    r.rot(0, 0) = std::cos(angle);
    r.rot(0, 1) = -std::sin(angle);
    r.rot(1, 0) = std::sin(angle);
    r.rot(1, 1) = std::cos(angle);
    return r;
}

// Two 4 x 4 grids, one at z = 0 facing up and one at z = 0.5 facing down (its faces wound the
// other way), cropped by a box that cuts both: the faces left at each height face as before.
TEST(MeshClipOrientation, FacesMadeByACropKeepTheirParentsWinding) {
    auto up = mesh_test::gridMesh(4, 0);
    auto down = mesh_test::gridMesh(4, 0.5f);
    const auto offset = static_cast<std::uint32_t>(up->vertices.size());
    up->vertices.insert(up->vertices.end(), down->vertices.begin(), down->vertices.end());
    for (Mesh::Face f : down->faces) {
        f.v = {f.v[0] + offset, f.v[2] + offset, f.v[1] + offset};
        up->faces.push_back(f);
    }
    const Region box = turnedBox(2, 0.25, std::numbers::pi / 6);
    auto derived = up->cropped(box, 1e-6);
    up->cropToRegion(box, 1e-6);
    for (const Mesh* mesh : {up.get(), derived.get()}) {
        int upward = 0;
        int downward = 0;
        for (const Mesh::Face& f : mesh->faces) {
            const bool low = mesh->vertices[f.v[0]].position.z == 0.0f;
            const double z = normalZ(*mesh, f);
            EXPECT_GT(low ? z : -z, 0) << "face at z " << (low ? 0 : 0.5);
            (low ? upward : downward) += 1;
        }
        // The turned square cuts through faces at both heights.
        EXPECT_GT(upward, 8);
        EXPECT_GT(downward, 8);
        EXPECT_NEAR(mesh_test::area(*mesh), 8, 1e-5);  // a 2 x 2 square at each height
    }
}

}  // namespace mesh_clip_test

}  // namespace orb
