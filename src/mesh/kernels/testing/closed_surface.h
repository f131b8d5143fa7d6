#pragma once

// Checks of extracted surfaces for the iso-surface and MLS tests: whether a triangle list closes
// into a consistently oriented surface, and the volume it encloses.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "document/components/mesh.h"
#include "foundation/vector.h"

namespace orb::iso_test {

using Face = std::array<std::uint32_t, 3>;

// Closed and consistently oriented: every directed edge of a face is met exactly once, in the
// opposite direction, by another face, so every edge lies on exactly two faces.
inline ::testing::AssertionResult closedAndOriented(const std::vector<Mesh::Vertex>& vertices,
                                                    const std::vector<Face>& faces) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    for (const Face& f : faces) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = f[k];
            const std::uint32_t b = f[(k + 1) % 3];
            if (a == b || a >= vertices.size()) {
                return ::testing::AssertionFailure() << "degenerate or dangling face index";
            }
            ++directed[{a, b}];
        }
    }
    for (const auto& [edge, count] : directed) {
        const auto back = directed.find({edge.second, edge.first});
        if (count != 1 || back == directed.end() || back->second != 1) {
            return ::testing::AssertionFailure()
                   << "edge " << edge.first << "-" << edge.second << " used " << count
                   << " times, back " << (back == directed.end() ? 0 : back->second);
        }
    }
    return ::testing::AssertionSuccess();
}

// The volume the faces enclose, positive when they face outward (divergence theorem, in double).
inline double enclosedVolume(const std::vector<Mesh::Vertex>& vertices,
                             const std::vector<Face>& faces) {
    double volume = 0;
    for (const Face& f : faces) {
        const vector3<double> a(vertices[f[0]].position);
        const vector3<double> b(vertices[f[1]].position);
        const vector3<double> c(vertices[f[2]].position);
        volume += a.dot(b.cross(c)) / 6.0;
    }
    return volume;
}

}  // namespace orb::iso_test
