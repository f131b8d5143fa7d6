/*
 * Counts the sizes and defects of a model's mesh and prints the counts as text. The analysis
 * copies the faces into index triples and the vertex positions into an array, then runs one
 * counter after another over these copies, timing each. An edge ring table built from the same
 * triples serves the component count and the marking of problem faces. The counts gather in a
 * local and are stored at the end, so a step that throws leaves the earlier counts in place. The
 * report just formats the stored counts, so the analysis has to run first for it to describe the
 * mesh.
 */
#include "mesh/generation/mesh_statistics.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <locale>
#include <numeric>
#include <sstream>

#include "document/components/mesh_model.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "mesh/generation/internal/edge_ring_table.h"
#include "mesh/generation/internal/mesh_faces.h"

namespace orb {

namespace {

using Triple = std::array<std::int32_t, 3>;

// Compares indices, not positions: two different vertices at the same place do not make a repeat.
bool tripleRepeatsIndex(const Triple& f) {
    return f[0] == f[1] || f[1] == f[2] || f[0] == f[2];
}

bool inRange(std::int32_t i, std::size_t vertices) {
    return i >= 0 && static_cast<std::size_t>(i) < vertices;
}

// Counts corners rather than faces: with 3 vertices, the face (0, 9, 9) adds 2.
std::uint64_t countOutOfRange(const std::vector<Triple>& faces, std::size_t vertices) {
    std::uint64_t n = 0;
    for (const Triple& f : faces) {
        for (const std::int32_t i : f) {
            n += !inRange(i, vertices);
        }
    }
    return n;
}

// A vertex is free when no face corner names it. A face with one bad index still marks its other
// corners as used, and so does a face that repeats an index.
std::uint64_t countFreeVertices(const std::vector<Triple>& faces, std::size_t vertices) {
    std::vector<std::uint8_t> used(vertices, 0);
    for (const Triple& f : faces) {
        for (const std::int32_t i : f) {
            if (inRange(i, vertices)) {
                used[static_cast<std::size_t>(i)] = 1;
            }
        }
    }
    return static_cast<std::uint64_t>(std::count(used.begin(), used.end(), 0));
}

// Float order with NaN last (and equal to NaN), a strict weak order for sorting any positions.
bool floatLess(float a, float b) {
    if (std::isnan(a)) {
        return false;
    }
    return std::isnan(b) || a < b;
}

// Sorts indices by x, then y, then z, so that equal positions become neighbours, and leaves the
// positions themselves in place.
std::uint64_t countSimilarVertices(const std::vector<vector3<float>>& positions) {
    std::vector<std::size_t> order(positions.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const vector3<float>&p = positions[a], &q = positions[b];
        for (int k = 0; k < 3; ++k) {
            if (floatLess(p[k], q[k])) {
                return true;
            }
            if (floatLess(q[k], p[k])) {
                return false;
            }
        }
        return false;
    });
    std::uint64_t n = 0;
    for (std::size_t i = 1; i < order.size(); ++i) {
        // Each element equal to its predecessor adds one, so three vertices at one place count 2:
        // the surplus copies, not the group.
        n += positions[order[i]] == positions[order[i - 1]];
    }
    return n;
}

std::uint64_t countDuplicateFaces(const std::vector<Triple>& faces) {
    std::vector<std::array<std::uint32_t, 3>> turned;
    for (const Triple& f : faces) {
        // A face with a repeated index has no unique smallest corner to start from: (1, 1, 2) and
        // its rotation (1, 2, 1) would both stay as they are and not match.
        if (tripleRepeatsIndex(f)) {
            continue;
        }
        const std::array<std::uint32_t, 3> u{static_cast<std::uint32_t>(f[0]),
                                             static_cast<std::uint32_t>(f[1]),
                                             static_cast<std::uint32_t>(f[2])};
        // Rotating the smallest index to the front keeps the winding. (5, 2, 7) becomes (2, 7, 5)
        // and matches its other rotations, while (2, 5, 7), the same corners wound the other way,
        // stays a different face.
        const std::size_t s = std::min_element(u.begin(), u.end()) - u.begin();
        turned.push_back({u[s], u[(s + 1) % 3], u[(s + 2) % 3]});
    }
    std::sort(turned.begin(), turned.end());
    std::uint64_t n = 0;
    for (std::size_t i = 1; i < turned.size(); ++i) {
        n += turned[i] == turned[i - 1];
    }
    return n;
}

// Measures each face by its area. A face that repeats an in-range index has area 0, so it is
// counted here as well as among the zero faces.
std::uint64_t countDegenerateFaces(const std::vector<Triple>& faces,
                                   const std::vector<vector3<float>>& positions) {
    std::uint64_t n = 0;
    for (const Triple& f : faces) {
        if (!inRange(f[0], positions.size()) || !inRange(f[1], positions.size()) ||
            !inRange(f[2], positions.size())) {
            ++n;  // no triangle to measure
            continue;
        }
        // Widens to double before subtracting and multiplying: edges of length 1e20 give products
        // of 1e40, which float cannot hold.
        const auto at = [&](std::int32_t i) {
            const vector3<float>& p = positions[static_cast<std::size_t>(i)];
            return vector3<double>(p[0], p[1], p[2]);
        };
        const vector3<double> p = at(f[0]), u = at(f[1]) - p, v = at(f[2]) - p;
        const double area = u.cross(v).norm() / 2;
        // Written as a negated comparison so that a NaN area, from a NaN coordinate for example,
        // counts as degenerate; area < 1e-30 would be false for it.
        n += !(area >= 1e-30);
    }
    return n;
}

// Counts of distinct edges, not of faces. An edge adds to at most one of the three, as they stand
// for one use, more than two uses, and exactly two uses in the same direction.
struct EdgeCounts {
    std::uint64_t open = 0, multiple = 0, flipped = 0;
};

EdgeCounts countEdges(const std::vector<Triple>& faces) {
    struct Edge {
        std::int32_t lo, hi;
        // True when the face runs from the higher index to the lower. The sorted pair loses this
        // direction, and the flipped test needs it.
        bool reversed;
    };
    std::vector<Edge> edges;
    edges.reserve(static_cast<std::size_t>(internal::faceEdgeIndex(faces.size(), 0)));
    for (const Triple& f : faces) {
        for (int k = 0; k < 3; ++k) {
            const std::int32_t a = f[static_cast<std::size_t>(k)];
            const std::int32_t b = f[static_cast<std::size_t>((k + 1) % 3)];
            edges.push_back({std::min(a, b), std::max(a, b), a > b});
        }
    }
    // The direction is left out of the order, since the test below only asks whether the two flags
    // of a pair are equal.
    std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) {
        return x.lo != y.lo ? x.lo < y.lo : x.hi < y.hi;
    });
    EdgeCounts c;
    for (std::size_t begin = 0; begin < edges.size();) {
        std::size_t end = begin + 1;
        while (end < edges.size() && edges[end].lo == edges[begin].lo &&
               edges[end].hi == edges[begin].hi) {
            ++end;
        }
        const std::size_t run = end - begin;
        c.open += run == 1;
        c.multiple += run > 2;
        // Neighbouring faces with matching orientation run their shared edge in opposite
        // directions. Faces (0, 1, 2) and (1, 0, 3) give the flags false and true for edge 0-1,
        // which is consistent; (0, 1, 2) and (0, 1, 3) give false twice and count as flipped.
        // Testing run == 2 first keeps begin + 1 inside the array.
        c.flipped += run == 2 && edges[begin].reversed == edges[begin + 1].reversed;
        begin = end;
    }
    return c;
}

// Faces joined through the rings of their edges, counted by union-find with 32-bit face numbers
// (the ring table holds at most 2^31 - 1 faces), so that no face count overflows the count.
std::uint64_t countComponents(const internal::EdgeRingTable& table) {
    std::vector<std::uint32_t> parent(table.size());
    std::iota(parent.begin(), parent.end(), 0u);
    const auto root = [&](std::uint32_t x) {
        while (parent[x] != x) {
            // Points x at its grandparent on the way up, which shortens the path for later lookups
            // without a second walk or recursion.
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    for (std::size_t f = 0; f < table.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            // The root of f is looked up again for each edge, because the join made for the
            // previous edge may have changed it.
            const std::uint32_t a = root(static_cast<std::uint32_t>(f));
            const std::uint32_t b = root(static_cast<std::uint32_t>(table.face(f).next[k]));
            if (a != b) {
                // The larger root goes under the smaller, so a parent never has a higher number
                // than its child and no cycle can form.
                parent[std::max(a, b)] = std::min(a, b);
            }
        }
    }
    std::uint64_t n = 0;
    for (std::size_t f = 0; f < parent.size(); ++f) {
        // Exactly one face per component is its own parent, so counting those needs no further
        // flattening of the paths.
        n += parent[f] == f;
    }
    return n;
}

// Collects one line of text from several timed steps. Each run appends its label and the elapsed
// seconds, so labels bring their own spaces and colons; a step that throws appends nothing.
class StepTimer {
  public:
    template <class Fn>
    void run(const char* label, Fn&& fn) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
        line_ << label << std::max(0.0, d.count());
    }
    std::string text() const { return line_.str(); }

  private:
    std::ostringstream line_;
};

}  // namespace

void CmdMeshStatistics::analyze(const ProgressCallback& progress) {
    if (model_ == nullptr) {
        throw null_model();
    }
    const std::shared_ptr<Mesh> mesh = model_->mesh();
    if (!mesh) {
        throw null_mesh();
    }
    progress.setStatus("Analyzing mesh...");
    const std::vector<Triple> faces = internal::faceIndexTriples(*mesh);
    std::vector<vector3<float>> positions(mesh->vertices.size());
    for (std::size_t v = 0; v < positions.size(); ++v) {
        positions[v] = mesh->vertices[v].position;
    }
    // Built before the timer exists, so its cost does not show in the timings line, not even under
    // the components step that uses it.
    const internal::EdgeRingTable table(faces);
    progress.setProgress(0);
    Counts c;
    c.totalFaces = faces.size();
    c.totalVertices = positions.size();
    StepTimer timer;
    timer.run(" out_of_range: ",
              [&] { c.outOfRangeIndices = countOutOfRange(faces, positions.size()); });
    timer.run(" vertices_free: ",
              [&] { c.freeVertices = countFreeVertices(faces, positions.size()); });
    timer.run(" vertices_similar: ", [&] { c.similarVertices = countSimilarVertices(positions); });
    progress.setProgress(5);
    timer.run(" faces_duplicate: ", [&] { c.duplicateFaces = countDuplicateFaces(faces); });
    progress.setProgress(10);
    timer.run(" faces_zero: ", [&] {
        c.zeroFaces = static_cast<std::uint64_t>(
            std::count_if(faces.begin(), faces.end(), tripleRepeatsIndex));
    });
    timer.run(" faces_degenerate: ",
              [&] { c.degenerateFaces = countDegenerateFaces(faces, positions); });
    timer.run(" edge_statistics: ", [&] {
        const EdgeCounts e = countEdges(faces);
        c.openEdges = e.open;
        c.multipleEdges = e.multiple;
        // This is a number of edges whose two faces disagree, not of faces: one triangle turned
        // over inside a closed, consistent surface adds 3.
        c.flippedNormals = e.flipped;
    });
    progress.setProgress(40);
    timer.run(" components: ", [&] { c.connectedComponents = countComponents(table); });
    progress.setProgress(100);
    logOut() << "timings:" << timer.text() << std::endl;
    (void)internal::markTopologyDefects(table, problemFaces_);  // the kinds are not reported here
    counts_ = c;
}

std::string CmdMeshStatistics::report() const {
    std::ostringstream out;
    // The classic locale keeps the digits ungrouped, 1234567 rather than 1,234,567, whatever
    // global locale the program has set.
    out.imbue(std::locale::classic());
    const Counts& c = counts_;
    out << "total faces:\t\t" << c.totalFaces << "\n"
        << "total vertices:\t\t" << c.totalVertices << "\n"
        << "\n"
        << "out of range indices:\t" << c.outOfRangeIndices << "\n"
        << "free vertices:\t\t" << c.freeVertices << "\n"
        << "similar vertices:\t" << c.similarVertices << "\n"
        << "duplicate faces:\t\t" << c.duplicateFaces << "\n"
        << "zero faces:\t\t" << c.zeroFaces << "\n"
        << "degenerated faces:\t\t" << c.degenerateFaces << "\n"
        << "open edges:\t\t" << c.openEdges << "\n"
        << "multiple edges:\t\t" << c.multipleEdges << "\n"
        << "flipped normals:\t\t" << c.flippedNormals << "\n"
        << "\n"
        << "connected components:\t" << c.connectedComponents << "\n";
    return out.str();
}

}  // namespace orb
