#pragma once

// The ground surface of the ground classification: a Delaunay triangulation in the x-y plane of
// 3D vertices, grown one vertex at a time. Only x and y take part; z rides along.
//
// Conventions: triangle vertices are counter-clockwise in x-y; edge i of a triangle runs from v[i]
// to v[(i + 1) mod 3]; adjacent[i] names the triangle across edge i and the index of that edge
// there, or -1 on the hull. The orientation measure everywhere is
//     cross(a, b, p) = (b.x - a.x)(p.y - a.y) - (b.y - a.y)(p.x - a.x),
// in double from the float coordinates, positive when p is left of a -> b. Its tolerance of 1e-6
// decides "on an edge" and "visible from outside", so no sliver of zero area is ever made; for
// float coordinates the double products are exact and the value is rounded once, so its sign is
// right. The first triangle's orientation comes from the exact predicate; the empty-circumcircle
// test is exact too (a fast floating-point filter with an exact fallback), so co-circular
// vertices (a regular grid) never cause a flip and the result is the same on every machine.
//
// Triangle records are never removed: an index stays valid (possibly with other vertices) as a
// walk hint and as the owner of candidate points. Every split or flip clears the done flag of
// each record it rewrites; the densification sets it.
//
// Owns: its vertices and triangle records.
// Threads: insert() and the restructuring calls on one thread at a time; locate() only reads and
// may run on many threads at once while nothing is inserted. setDone() writes one record's flag.
// Fails: insert() returns false for a duplicate x-y position or a failed walk, changing nothing.
// Vertex and triangle counts are bounded by int32 indices: insert() throws std::length_error
// rather than overflow them.

#include <cstdint>
#include <vector>

#include "foundation/vector.h"

namespace orb {

struct GroundTriangle {
    struct Link {
        std::int32_t triangle = -1;  // the triangle across the edge, -1 on the hull
        std::int32_t edge = -1;      // the same edge's index in that triangle, -1 on the hull
    };
    std::int32_t v[3] = {-1, -1, -1};
    Link adjacent[3];
    // Set when the densification found no candidate; cleared when the record is rewritten.
    std::uint8_t done = 0;
};

class GroundTriangulation {
  public:
    enum class LocationKind {
        failed = 0,     // negative start or too long a walk; triangle is -1
        inside = 1,     // strictly inside the triangle
        onEdge = 2,     // on the returned edge (within the tolerance)
        duplicate = 3,  // exactly at the x-y of an endpoint of the returned edge
        outside = 4,    // beyond the returned hull edge
    };
    struct Location {
        std::int32_t triangle = -1;
        int edge = 0;
        LocationKind kind = LocationKind::failed;
    };
    // A new vertex's place for legalize(): the triangle and the corner where it sits.
    struct Corner {
        std::int32_t triangle = -1;
        int corner = 0;
    };

    // Steps a walk may take; the one that would be the 100,000th fails the location.
    static constexpr int kMaxWalkSteps = 99999;
    // Tolerance of the orientation measure.
    static constexpr double kTolerance = 1e-6;

    // Walks from triangle `start` towards p's x-y position (see LocationKind). A start out of
    // range or a non-finite x or y fails.
    Location locate(const vector3<float>& p, std::int32_t start) const;

    // Inserts p, locating it from `start`, and restores the Delaunay property around it. Before
    // the first triangle exists vertices are collected (duplicates refused); the first
    // non-collinear triple of arrivals (the last three) makes the first triangle, and the held
    // vertices are then inserted in arrival order. Returns false, changing nothing, for a
    // duplicate x-y position, a non-finite x or y, or a failed location.
    [[nodiscard]] bool insert(const vector3<float>& p, std::int32_t start);
    // insert() that tells why it failed: the kind of p's location (inside, onEdge or outside when
    // inserted; duplicate or failed when not). Before the first triangle exists a refused vertex
    // is a duplicate and an accepted one reports inside. A split that would fold a triangle over
    // (p within the tolerance of a sliver's far corner or edge) is refused as a duplicate too:
    // the triangulation never holds a triangle that is not strictly counter-clockwise.
    LocationKind tryInsert(const vector3<float>& p, std::int32_t start);

    // Restructuring steps of insert(), public for tests: each appends p as a vertex and returns
    // where it sits. splitTriangle: p strictly inside t. splitEdge: p on edge i of t.
    // addOutside: p beyond hull edge i of t.
    Corner splitTriangle(std::int32_t t, const vector3<float>& p);
    Corner splitEdge(std::int32_t t, int i, const vector3<float>& p);
    Corner addOutside(std::int32_t t, int i, const vector3<float>& p);
    // Flips edges around the new vertex at corner c of triangle t until every triangle around it
    // has an empty circumcircle.
    void legalize(std::int32_t t, int c);

    const std::vector<vector3<float>>& vertices() const { return vertices_; }
    const std::vector<GroundTriangle>& triangles() const { return triangles_; }
    void setDone(std::int32_t t) { triangles_[static_cast<std::size_t>(t)].done = 1; }

    // cross(a, b, p) as defined above.
    static double cross(const vector3<float>& a, const vector3<float>& b, const vector3<float>& p);
    // Whether p lies strictly inside the circumcircle of the counter-clockwise a, b, c (exact).
    static bool inCircumcircle(const vector3<float>& a, const vector3<float>& b,
                               const vector3<float>& c, const vector3<float>& p);

  private:
    std::int32_t appendVertex(const vector3<float>& p);
    std::int32_t appendTriangle(std::int32_t a, std::int32_t b, std::int32_t c);
    void link(std::int32_t t, int i, GroundTriangle::Link other);
    LocationKind insertFirst(const vector3<float>& p);
    // Whether splitting the located triangle or edge at p gives strictly counter-clockwise
    // triangles only (exact predicate); false where p lies within the tolerance band of a sliver.
    bool splitKeepsOrientation(const Location& loc, const vector3<float>& p) const;
    const vector3<float>& vertex(std::int32_t t, int corner) const;

    std::vector<vector3<float>> vertices_;
    std::vector<GroundTriangle> triangles_;
};

}  // namespace orb
