#pragma once

// A planar Delaunay triangulation of scattered points built one point at a time, and Sibson's
// natural-neighbour weights of query points on it: the height-field hole interpolation
// triangulates the border cells of its data and fills every empty cell from the cells around it.
//
// Conventions: coordinates are floats (the caller scales them so that one unit is about one grid
// cell; the orientation tolerance kTolerance acts at that scale); every predicate is evaluated in
// double from the floats. Triangles are counter-clockwise; edge k of a triangle runs from corner k
// to corner (k + 1) mod 3, and across it lies `neighbour[k]` (-1 on the hull), whose edge
// `neighbourEdge[k]` is the same edge run the other way. A vertex is known by its index; its tag
// is the caller's (the hole interpolation stores a grid cell index, and -1 to -4 for its frame
// corners). The triangulation only grows: splits and flips rewrite triangles in place and
// append new ones; nothing is removed.
//
// Threads: building runs on one thread; a finished triangulation may be read by any number of
// threads at once, each with its own NaturalNeighbourInterpolator.
// Fails: nothing is thrown except std::bad_alloc; refused points and failed queries are reported
// by results.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace orb {

class HoleTriangulation {
  public:
    // Orientation results within this distance of 0 count as "on the line".
    static constexpr double kTolerance = 1e-6;
    // A walk that takes more steps than this fails.
    static constexpr int kMaxWalkSteps = 100000;

    struct Vertex {
        float x = 0;
        float y = 0;
        std::int64_t tag = 0;
    };
    struct Triangle {
        std::array<std::int32_t, 3> corner{};
        std::array<std::int32_t, 3> neighbour{-1, -1, -1};
        std::array<std::int32_t, 3> neighbourEdge{-1, -1, -1};
        std::uint8_t flags = 0;  // cleared whenever the triangle is made or changed
    };
    // Where a walk ended: the triangle, the edge of the smallest orientation and the class.
    enum class Place { Inside = 1, OnEdge = 2, OnVertex = 3, Outside = 4 };
    struct Location {
        std::int32_t triangle = 0;
        int edge = 0;
        Place place = Place::Inside;
    };

    // Walks from triangle `start` towards (x, y): at each triangle the edge with the smallest
    // orientation (ties to the lower edge) is crossed while that is below -kTolerance and has a
    // neighbour. Empty when there is no triangle, `start` is out of range or the walk takes more
    // than kMaxWalkSteps steps.
    [[nodiscard]] std::optional<Location> locate(float x, float y, std::int32_t start) const;

    // Adds p, walking from triangle `start` (taken as 0 when out of range). Until the first
    // triangle exists, points are collected (exact duplicates refused); the first three that are
    // not collinear, taken as the last three collected, become vertices 0 to 2 and the first
    // triangle, and the points collected before them are added again from triangle 0. Afterwards a
    // point inside a triangle splits it, one on an edge splits the edge, one outside the hull
    // extends the hull, and Lawson flips restore the Delaunay property. Returns false, changing
    // nothing, for an exact duplicate in the start-up phase, a failed walk, a point on an existing
    // vertex, a point that adds no triangle, or when the triangle count would pass the 32-bit
    // index range.
    [[nodiscard]] bool insert(const Vertex& p, std::int32_t start);

    const std::vector<Vertex>& vertices() const { return vertices_; }
    const std::vector<Triangle>& triangles() const { return triangles_; }

    // orient(a, b, p) > 0 when p lies left of a -> b; incircle(a, b, c, p) > 0 when p lies inside
    // the circumcircle of the counter-clockwise (a, b, c); circumcentre of (a, b, c) (unguarded:
    // collinear input gives infinities).
    static double orient(double ax, double ay, double bx, double by, double px, double py);
    static double incircle(const Vertex& a, const Vertex& b, const Vertex& c, double px, double py);
    static std::array<double, 2> circumcentre(double ax, double ay, double bx, double by, double cx,
                                              double cy);

  private:
    bool insertStartUp(const Vertex& p);
    // The three adders: each returns the triangle and p's corner in it where legalize starts.
    std::pair<std::int32_t, int> splitTriangle(const Vertex& p, std::int32_t t);
    std::pair<std::int32_t, int> splitEdge(const Vertex& p, std::int32_t t, int e);
    std::optional<std::pair<std::int32_t, int>> extendHull(const Vertex& p, std::int32_t t, int e);
    void legalize(std::int32_t t, int k);
    void link(std::int32_t t, int e, std::int32_t u, int f);
    std::int32_t appendTriangle(std::int32_t a, std::int32_t b, std::int32_t c);
    std::int32_t appendVertex(const Vertex& p);

    std::vector<Vertex> vertices_;
    std::vector<Triangle> triangles_;
};

// Sibson natural-neighbour weights on a finished HoleTriangulation (Watson's circumcentre
// decomposition of the areas the query would take from its natural neighbours).
// Borrows: the triangulation, which must outlive the interpolator and must not change while it
// is used. Owns: per-triangle and per-vertex scratch sized to the triangulation.
// Threads: one thread at a time; give every thread its own.
class NaturalNeighbourInterpolator {
  public:
    struct Weight {
        std::int32_t vertex = 0;
        double weight = 0;
    };

    explicit NaturalNeighbourInterpolator(const HoleTriangulation& triangulation);

    // The natural neighbours of (x, y) with their Sibson areas (negative areas as 0; not
    // normalised), in the order the cavity search met them, locating the query by a walk from
    // triangle `start` (0 when out of range; a nearby triangle, such as the last query's, keeps
    // walks short; the weights do not depend on it beyond rounding on edges). A query on a vertex
    // gives that vertex alone with weight 1. Fails: false when the walk fails, the query lies
    // outside the hull or on a hull edge, or an area comes out non-finite (degenerate geometry).
    [[nodiscard]] bool weights(float x, float y, std::int32_t start = 0);
    const std::vector<Weight>& result() const { return result_; }
    // The triangle the last query's walk ended in (0 before any query).
    std::int32_t lastTriangle() const { return lastTriangle_; }

  private:
    void advanceGenerations();
    void searchCavity(std::int32_t first, double x, double y);
    void addEdgeCase(const HoleTriangulation::Location& at, double x, double y, bool& ok);
    void addTriangle(std::int32_t t, double x, double y);

    const HoleTriangulation& tri_;
    std::vector<std::uint32_t> triangleStamp_;
    std::vector<std::uint32_t> vertexStamp_;
    std::uint32_t triangleGeneration_ = 1;
    std::uint32_t vertexGeneration_ = 1;
    std::vector<double> weight_;
    std::vector<std::int32_t> stack_;
    std::vector<std::int32_t> cavity_;
    std::vector<std::int32_t> cavityVertices_;
    std::vector<Weight> result_;
    std::int32_t lastTriangle_ = 0;
};

}  // namespace orb
