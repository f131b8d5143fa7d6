// Mesh clipping against CGAL's polygon mesh processing as an independent oracle: a closed sphere
// (a UV sphere built here, 24 x 12 segments) is cut by planes with both, and the remaining surface
// area must agree. CGAL keeps the negative side of a plane, this code the positive side, so the
// oracle gets each plane with its sign flipped.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/testing/cgal_oracle.h"

namespace orb {
namespace mesh_cgal_oracle_test {

constexpr int kSegments = 24;
constexpr int kRings = 12;

// Vertex (ring r, segment s) of a unit sphere; ring 0 and kRings are the poles.
vector3<double> spherePoint(int r, int s) {
    const double theta = M_PI * r / kRings;
    const double phi = 2 * M_PI * s / kSegments;
    return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

// The closed triangle mesh; the oracle gets its float positions too, so both start from the same
// surface.
void buildSphere(Mesh& ours) {
    auto add = [&](const vector3<double>& p) {
        Mesh::Vertex v;
        v.position = {float(p.x), float(p.y), float(p.z)};
        ours.vertices.push_back(v);
        return static_cast<std::uint32_t>(ours.vertices.size() - 1);
    };
    const std::uint32_t north = add(spherePoint(0, 0));
    std::vector<std::vector<std::uint32_t> > ring(kRings);
    for (int r = 1; r < kRings; ++r) {
        for (int s = 0; s < kSegments; ++s) {
            ring[r].push_back(add(spherePoint(r, s)));
        }
    }
    const std::uint32_t south = add(spherePoint(kRings, 0));
    auto face = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        Mesh::Face f;
        f.v = {a, b, c};
        ours.faces.push_back(f);
    };
    for (int s = 0; s < kSegments; ++s) {
        const int t = (s + 1) % kSegments;
        face(north, ring[1][s], ring[1][t]);
        for (int r = 1; r + 1 < kRings; ++r) {
            face(ring[r][s], ring[r + 1][s], ring[r + 1][t]);
            face(ring[r][s], ring[r + 1][t], ring[r][t]);
        }
        face(south, ring[kRings - 1][t], ring[kRings - 1][s]);
    }
}

double area(const Mesh& mesh) {
    double sum = 0;
    for (const Mesh::Face& f : mesh.faces) {
        const auto& a = mesh.vertices[f.v[0]].position;
        const auto& b = mesh.vertices[f.v[1]].position;
        const auto& c = mesh.vertices[f.v[2]].position;
        const vector3<double> u(b.x - a.x, b.y - a.y, b.z - a.z);
        const vector3<double> w(c.x - a.x, c.y - a.y, c.z - a.z);
        const vector3<double> n(u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z,
                                u.x * w.y - u.y * w.x);
        sum += 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    }
    return sum;
}

TEST(MeshClipOracle, RemainingAreaMatchesCgal) {
    if (!cgal_oracle::available()) {
        GTEST_SKIP() << "CGAL (libcgal-dev) is not installed: run scripts/setup --tests";
    }
    struct Plane {
        vector3<double> normal;
        double offset;
    };
    const std::vector<std::vector<Plane> > cases = {
        {{{0, 0, 1}, 0.3}},                       // a cap, cut between rings
        {{{0.3, 0.5, 0.81}, -0.2}},               // a tilted cut, most of the sphere
        {{{1, 0, 0}, -0.5}, {{-1, 0, 0}, -0.5}},  // a slab
        {{{1, 0, 0}, -0.6}, {{0, 1, 0}, -0.6}, {{0, 0, 1}, -0.6}},  // a corner of a box crop
    };
    for (const auto& planes : cases) {
        Mesh ours;
        buildSphere(ours);
        const double full = area(ours);
        ASSERT_NEAR(full, cgal_oracle::area(ours), 1e-7 * full);
        std::vector<cgal_oracle::KeptSide> kept;
        for (const Plane& p : planes) {
            const double length = std::sqrt(p.normal.x * p.normal.x + p.normal.y * p.normal.y +
                                            p.normal.z * p.normal.z);
            kept.push_back({p.normal / length, p.offset});
        }
        const cgal_oracle::ClipResult theirs = cgal_oracle::clip(ours, kept);
        for (const cgal_oracle::KeptSide& p : kept) {
            ours.clipByPlane(p.normal, p.offset, 1e-9);
        }
        ASSERT_TRUE(theirs.clipped);
        const double expected = theirs.area;
        ASSERT_GT(expected, 0.05 * full);
        EXPECT_NEAR(area(ours), expected, 1e-5 * full) << planes.size() << " planes";
    }
}

}  // namespace mesh_cgal_oracle_test

}  // namespace orb
