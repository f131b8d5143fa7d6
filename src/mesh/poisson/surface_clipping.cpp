/*
 * Splits a triangle mesh along the line where its smoothed vertex values cross a threshold, then
 * decides connected piece by connected piece what stays. clipSurface runs the stages in order:
 * smoothing, sorting or cutting each face into a kept and a removed list, grouping each list into
 * edge-connected pieces, and choosing pieces by area. Both lists index one vertex array, which
 * grows while faces are cut, so a restored piece meets its kept neighbour at the same vertices.
 * Unused vertices go last, because until then the lists and pieces rely on the old numbering.
 */
#include "mesh/poisson/surface_clipping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "mesh/poisson/internal/index_cast.h"
#include "mesh/poisson/polygon_triangulator.h"

namespace orb {

namespace {

using internal::at;

constexpr int kSmoothingPasses = 5;
constexpr float kRestoreShare = 0.001f;  // removed pieces below this share of the kept area
constexpr float kDropShare = 0.0001f;    // kept pieces below this share

// Packs the smaller index into the high half and the larger into the low half, so both directions
// of an edge give one key: (7, 3) and (3, 7) both become 3 << 32 | 7.
uint64_t edgeKey(int a, int b) {
    const uint32_t lo = static_cast<uint32_t>(std::min(a, b));
    const uint32_t hi = static_cast<uint32_t>(std::max(a, b));
    return uint64_t{lo} << 32 | hi;
}

// Triangles with a bit per triangle: set when it came from cutting.
struct TriangleList {
    std::vector<PoissonTriangle> triangles;
    // Same length and order as `triangles`: a push to one must be paired with a push to the other,
    // since piecesOf reads both at the same position.
    std::vector<bool> cut;
};

// Each pass gathers its sums from the old values before writing any, so no vertex sees a
// neighbour's new value within the pass. An edge counts once per face that has it: a neighbour
// across an edge of two faces weighs 2 against the vertex's own 1. A lone triangle with values 0,
// 0, 9 becomes 3, 3, 3 after one pass.
void smoothValues(std::vector<PoissonVertex>& vertices, const std::vector<PoissonTriangle>& faces) {
    std::vector<int> count(vertices.size());
    std::vector<float> sum(vertices.size());
    for (int pass = 0; pass < kSmoothingPasses; ++pass) {
        std::fill(count.begin(), count.end(), 0);
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (const PoissonTriangle& f : faces) {
            for (int e = 0; e < 3; ++e) {
                const size_t u = at(f[static_cast<size_t>(e)]);
                const size_t v = at(f[static_cast<size_t>((e + 1) % 3)]);
                ++count[u];
                sum[u] += vertices[v].value;
                ++count[v];
                sum[v] += vertices[u].value;
            }
        }
        for (size_t i = 0; i < vertices.size(); ++i) {
            // The vertex counts itself once, which also keeps the divisor above zero: a vertex in
            // no face keeps its value.
            vertices[i].value = (sum[i] + vertices[i].value) / static_cast<float>(count[i] + 1);
        }
    }
}

int triangulatePolygonInto(const std::vector<int>& polygon, const std::vector<PoissonVertex>& v,
                           TriangleList& list) {
    if (polygon.size() < 3) {
        return 0;
    }
    if (polygon.size() == 3) {
        list.triangles.push_back({polygon[0], polygon[1], polygon[2]});
        list.cut.push_back(true);
        return 1;
    }
    std::vector<vector3<float>> points;
    for (int i : polygon) {
        points.emplace_back(v[at(i)].x, v[at(i)].y, v[at(i)].z);
    }
    std::vector<std::array<int, 3>> triangles;
    PolygonTriangulator().triangulate(points, triangles);
    for (const auto& t : triangles) {
        // The triangulator numbers corners by their position in the polygon; this maps them back
        // to mesh vertex indices.
        list.triangles.push_back({polygon[at(t[0])], polygon[at(t[1])], polygon[at(t[2])]});
        list.cut.push_back(true);
    }
    return static_cast<int>(triangles.size());
}

// Cuts one face with one or two vertices above the threshold into its two sides.
void cutFace(const PoissonTriangle& face, const bool above[3], float threshold,
             std::vector<PoissonVertex>& vertices, std::unordered_map<uint64_t, int>& cuts,
             TriangleList& kept, TriangleList& removed) {
    // The first face to reach an edge makes its cut vertex and later faces reuse the index; with
    // separate copies, neighbouring cut faces would no longer share an edge and would fall into
    // different pieces. The new vertex is computed in full before push_back, which may move the
    // array.
    auto cutVertex = [&](int u, int v) {
        const auto [it, inserted] = cuts.try_emplace(edgeKey(u, v), 0);
        if (inserted) {
            const PoissonVertex made =
                interpolateEdgeVertex(vertices[at(u)], vertices[at(v)], threshold);
            it->second = static_cast<int>(vertices.size());
            vertices.push_back(made);
        }
        return it->second;
    };
    // Finds the corner where the walk round the face enters the upper side. It exists only in a
    // mixed face, which clipSurface ensures; with three equal flags the index would run past the
    // array.
    int f = 0;
    while (!(above[f] && !above[(f + 2) % 3])) {
        ++f;
    }
    const int e = (f + 2) % 3;
    std::vector<int> polygon{cutVertex(face[at(e)], face[at(f)])};
    bool side = true;
    // Four steps visit the three corners and return to f, so that the last crossing closes the
    // lower polygon. With only corner 0 above, kept gets the triangle (cut 2-0, 0, cut 0-1) and
    // removed the quadrilateral (cut 0-1, 1, 2, cut 2-0), both in the face's corner order.
    for (int j = 0; j < 4; ++j) {
        const int t = (f + j) % 3;
        const int o = (f + j + 2) % 3;
        if (above[t] == side) {
            polygon.push_back(face[at(t)]);
            continue;
        }
        const int c = cutVertex(face[at(o)], face[at(t)]);
        polygon.push_back(c);
        (void)triangulatePolygonInto(polygon, vertices, side ? kept : removed);  // count unused
        polygon = {c, face[at(t)]};
        side = !side;
    }
}

struct Piece {
    std::vector<int> triangles;
    double area = 0;
    bool touchesCut = false;
};

std::vector<Piece> piecesOf(const TriangleList& list, const std::vector<PoissonVertex>& v) {
    std::vector<Piece> pieces;
    for (auto& component : findTriangleComponents(list.triangles)) {
        Piece p;
        for (int i : component) {
            const PoissonTriangle& t = list.triangles[at(i)];
            p.area += triangleArea(v[at(t[0])], v[at(t[1])], v[at(t[2])]);
            p.touchesCut = p.touchesCut || list.cut[at(i)];
        }
        p.triangles = std::move(component);
        pieces.push_back(std::move(p));
    }
    return pieces;
}

}  // namespace

PoissonVertex interpolateEdgeVertex(const PoissonVertex& u, const PoissonVertex& v,
                                    float threshold) {
    // Equal values have no single crossing and would make the division below divide by zero.
    if (u.value == v.value) {
        return {(u.x + v.x) / 2, (u.y + v.y) / 2, (u.z + v.z) / 2, u.value};
    }
    // For values 1 and -3 with threshold 0, t = 1 / 4: the point lies a quarter of the way from u
    // to v.
    const float t = (u.value - threshold) / (u.value - v.value);
    const float s = 1 - t;
    return {u.x * s + v.x * t, u.y * s + v.y * t, u.z * s + v.z * t, u.value * s + v.value * t};
}

double triangleArea(const PoissonVertex& a, const PoissonVertex& b, const PoissonVertex& c) {
    const vector3<float> ab(b.x - a.x, b.y - a.y, b.z - a.z);
    const vector3<float> ac(c.x - a.x, c.y - a.y, c.z - a.z);
    const vector3<float> n = ab.cross(ac);
    return std::sqrt(static_cast<double>(n.x * n.x + n.y * n.y + n.z * n.z)) / 2;
}

std::vector<std::vector<int>> findTriangleComponents(
    const std::vector<PoissonTriangle>& triangles) {
    const int n = static_cast<int>(triangles.size());
    std::vector<int> parent(at(n));
    for (int i = 0; i < n; ++i) {
        parent[at(i)] = i;
    }
    std::unordered_map<uint64_t, int> firstWithEdge;
    for (int i = 0; i < n; ++i) {
        for (int e = 0; e < 3; ++e) {
            const PoissonTriangle& t = triangles[at(i)];
            const auto [it, inserted] =
                firstWithEdge.try_emplace(edgeKey(t[at(e)], t[at((e + 1) % 3)]), i);
            if (inserted) {
                continue;
            }
            // Hangs the earlier triangle's tree under i, pointing each node on the path straight
            // at i. Triangle i is still a root here and a parent never has a smaller position than
            // its child, so each root is the largest position in its component.
            int x = it->second;
            while (parent[at(x)] != x) {
                const int next = parent[at(x)];
                parent[at(x)] = i;
                x = next;
            }
            parent[at(x)] = i;
        }
    }
    std::vector<int> componentOf(at(n), -1);
    std::vector<std::vector<int>> components;
    for (int i = 0; i < n; ++i) {
        int root = i;
        while (parent[at(root)] != root) {
            root = parent[at(root)];
        }
        parent[at(i)] = root;
    }
    // Roots in increasing order name the components; triangles follow in increasing position.
    for (int i = 0; i < n; ++i) {
        if (parent[at(i)] == i) {
            componentOf[at(i)] = static_cast<int>(components.size());
            components.emplace_back();
        }
    }
    for (int i = 0; i < n; ++i) {
        components[at(componentOf[at(parent[at(i)])])].push_back(i);
    }
    return components;
}

void clipSurface(std::vector<PoissonVertex>& vertices, std::vector<PoissonTriangle>& faces,
                 float threshold) {
    smoothValues(vertices, faces);
    TriangleList kept;
    TriangleList removed;
    std::unordered_map<uint64_t, int> cuts;
    for (const PoissonTriangle& face : faces) {
        bool above[3];
        int k = 0;
        for (int i = 0; i < 3; ++i) {
            above[i] = threshold < vertices[at(face[at(i)])].value;
            k += above[i] ? 1 : 0;
        }
        if (k == 3 || k == 0) {
            TriangleList& list = k == 3 ? kept : removed;
            list.triangles.push_back(face);
            list.cut.push_back(false);
        } else {
            cutFace(face, above, threshold, vertices, cuts, kept, removed);
        }
    }
    // Grouping waits until every face is sorted, since a piece can span many faces.
    const std::vector<Piece> removedPieces = piecesOf(removed, vertices);
    const std::vector<Piece> keptPieces = piecesOf(kept, vertices);
    double total = 0;
    // Summed before anything is dropped or restored, so both limits refer to the same area. With a
    // total of 1000, a removed piece of area 0.5 at the cut returns and a kept one of 0.05 goes.
    // With nothing kept the total is 0 and the strict comparison restores nothing.
    for (const Piece& p : keptPieces) {
        total += p.area;
    }
    std::vector<PoissonTriangle> result;
    for (const Piece& p : removedPieces) {
        if (p.area < static_cast<double>(kRestoreShare) * total && p.touchesCut) {
            for (int i : p.triangles) {
                result.push_back(removed.triangles[at(i)]);
            }
        }
    }
    // A kept piece without a cut triangle is a whole component of the input and stays whatever its
    // size.
    for (const Piece& p : keptPieces) {
        if (!(p.area < static_cast<double>(kDropShare) * total && p.touchesCut)) {
            for (int i : p.triangles) {
                result.push_back(kept.triangles[at(i)]);
            }
        }
    }
    // Keep only the vertices the triangles use, numbered in their old order.
    std::vector<int> renumber(vertices.size(), -1);
    for (const PoissonTriangle& t : result) {
        for (int i : t) {
            renumber[at(i)] = 0;
        }
    }
    std::vector<PoissonVertex> used;
    // A 0 marks a used vertex until its new index replaces it. The first used vertex gets 0 again,
    // which does no harm because each entry is tested just once.
    for (size_t i = 0; i < vertices.size(); ++i) {
        if (renumber[i] == 0) {
            renumber[i] = static_cast<int>(used.size());
            used.push_back(vertices[i]);
        }
    }
    for (PoissonTriangle& t : result) {
        for (int& i : t) {
            i = renumber[at(i)];
        }
    }
    vertices = std::move(used);
    faces = std::move(result);
}

}  // namespace orb
