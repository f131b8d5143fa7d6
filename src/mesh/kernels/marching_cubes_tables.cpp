#include "mesh/kernels/internal/marching_cubes_tables.h"

namespace orb::internal {

namespace {

constexpr int kCubeEdges = 12;

// The six faces of the cube, each as its four corners in counter-clockwise order seen from
// outside the cube.
constexpr int kFaceCorners[6][4] = {{4, 6, 2, 0}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                    {6, 7, 3, 2}, {2, 3, 1, 0}, {4, 5, 7, 6}};

constexpr int edgeBetween(int a, int b) {
    for (int e = 0; e < kCubeEdges; ++e) {
        const CubeEdgeCorners c = cubeEdgeCorners(e);
        if ((c.start == a && c.end == b) || (c.start == b && c.end == a)) {
            return e;
        }
    }
    return -1;
}

struct Tables {
    std::array<std::uint16_t, kCubeCases> cutEdges{};
    std::array<std::array<std::int8_t, kTriangleRowLength>, kCubeCases> triangles{};
};

// For one case: next[e] is the cut edge that follows cut edge e round its contour loop, in the
// direction that keeps the corners below on the right seen from outside the cube: the winding
// that faces the non-negative side. −1 for uncut edges.
constexpr std::array<int, kCubeEdges> contourSuccessors(int cubeCase) {
    std::array<int, kCubeEdges> next{};
    for (int& f : next) {
        f = -1;
    }
    for (const auto& face : kFaceCorners) {
        // The face's cut edges in counter-clockwise order, each marked as where the walk along the
        // face's border leaves the corners below (exit) or enters them.
        int edges[4] = {};
        bool exits[4] = {};
        int n = 0;
        for (int i = 0; i < 4; ++i) {
            const int a = face[i];
            const int b = face[(i + 1) % 4];
            const bool belowA = (cubeCase >> a) & 1;
            const bool belowB = (cubeCase >> b) & 1;
            if (belowA != belowB) {
                edges[n] = edgeBetween(a, b);
                exits[n] = belowA;
                ++n;
            }
        }
        // Each segment joins an exit with the entry that opens its own run of corners below, the
        // one before it (on a face with two such runs they stay apart), walked entry to exit.
        for (int i = 0; i < n; ++i) {
            if (exits[i]) {
                next[edges[(i + n - 1) % n]] = edges[i];
            }
        }
    }
    return next;
}

// The cube faces an edge lies on, one bit per face: bit 2 × axis + side.
constexpr int edgeFaces(int edge) {
    const CubeEdgeCorners c = cubeEdgeCorners(edge);
    int faces = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const int side = (c.start >> axis) & 1;
        if (side == ((c.end >> axis) & 1)) {
            faces |= 1 << (2 * axis + side);
        }
    }
    return faces;
}

// Whether a fan from loop[apex] draws no diagonal between two vertices of one cube face. Such a
// pair lies on a face with four cut edges; the cell across that face may draw the same diagonal,
// and the edge would then belong to four triangles instead of two.
constexpr bool fanStaysOffFaces(const int* loop, int size, int apex) {
    for (int i = 2; i + 1 < size; ++i) {
        if (edgeFaces(loop[apex]) & edgeFaces(loop[(apex + i) % size])) {
            return false;
        }
    }
    return true;
}

// Appends the fan of one contour loop to a row from the first apex, in kApexOrder, whose fan stays
// off the faces (every loop has one).
constexpr int appendFan(const int* loop, int size, std::array<std::int8_t, kTriangleRowLength>& row,
                        int k) {
    constexpr int kApexOrder[kCubeEdges] = {8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3};
    int apex = -1;
    for (int candidate : kApexOrder) {
        for (int i = 0; i < size && apex < 0; ++i) {
            if (loop[i] == candidate && fanStaysOffFaces(loop, size, i)) {
                apex = i;
            }
        }
        if (apex >= 0) {
            break;
        }
    }
    for (int i = 1; i + 1 < size; ++i) {
        row[k++] = static_cast<std::int8_t>(loop[apex]);
        row[k++] = static_cast<std::int8_t>(loop[(apex + i) % size]);
        row[k++] = static_cast<std::int8_t>(loop[(apex + i + 1) % size]);
    }
    return k;
}

constexpr Tables makeTables() {
    Tables t;
    for (int c = 0; c < kCubeCases; ++c) {
        std::uint16_t cut = 0;
        for (int e = 0; e < kCubeEdges; ++e) {
            const CubeEdgeCorners ends = cubeEdgeCorners(e);
            if (((c >> ends.start) & 1) != ((c >> ends.end) & 1)) {
                cut = static_cast<std::uint16_t>(cut | (1u << e));
            }
        }
        t.cutEdges[c] = cut;

        const std::array<int, kCubeEdges> next = contourSuccessors(c);
        bool used[kCubeEdges] = {};
        auto& row = t.triangles[c];
        for (auto& v : row) {
            v = -1;
        }
        int k = 0;
        for (int seed = kCubeEdges - 1; seed >= 0; --seed) {
            if (next[seed] < 0 || used[seed]) {
                continue;
            }
            int loop[kCubeEdges] = {};
            int size = 0;
            for (int e = seed; !used[e]; e = next[e]) {
                used[e] = true;
                loop[size++] = e;
            }
            k = appendFan(loop, size, row, k);
        }
    }
    return t;
}

constexpr Tables kTables = makeTables();

}  // namespace

const std::array<std::uint16_t, kCubeCases>& marchingCubesCutEdges() {
    return kTables.cutEdges;
}

const std::array<std::array<std::int8_t, kTriangleRowLength>, kCubeCases>&
marchingCubesTriangles() {
    return kTables.triangles;
}

}  // namespace orb::internal
