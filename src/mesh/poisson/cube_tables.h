#pragma once

// Numberings of the corners, edges and faces of octree cells and of the squares their faces form,
// the sign patterns that say where the iso-surface crosses a cell, the square segment table and the
// quadratic solver of the edge-root fit.
//
// Cube corner c: x = bit 0, y = bit 1, z = bit 2. Cube edge e = 4o + i + 2j, o the orientation (0
// x, 1 y, 2 z), (i, j) its position on the two other axes in increasing axis order. Face f lies on
// axis f >> 1, side f & 1. Square corner q: u = bit 0, v = bit 1; square edges counter-clockwise
// from the bottom: 0 (v = 0), 1 (u = 1), 2 (v = 1), 3 (u = 0).
//
// Threads: constant tables and pure functions, safe on any thread.

#include <complex>

namespace orb {

struct Cube {
    static int cornerIndex(int x, int y, int z) { return x | y << 1 | z << 2; }
    static void factorCorner(int corner, int& x, int& y, int& z);
    static int antipodalCorner(int corner) { return 7 - corner; }

    static int edgeIndex(int orientation, int i, int j) { return 4 * orientation + i + 2 * j; }
    static void factorEdge(int edge, int& orientation, int& i, int& j);
    // The two corners of an edge, lower first.
    static void edgeCorners(int edge, int& c1, int& c2);
    // The two faces that meet at an edge.
    static void edgeFaces(int edge, int& f1, int& f2);

    static int faceIndex(int axis, int side) { return 2 * axis + side; }
    static void factorFace(int face, int& axis, int& side);
    // The face of a direction (first non-zero component in the order x, y, z); -1 for zero.
    static int faceFromDirection(int dx, int dy, int dz);
    static void directionFromFace(int face, int& dx, int& dy, int& dz);

    static bool childOnFace(int child, int face);
    static bool childOnEdge(int child, int edge);

    // (top face square index) << 4 | (bottom face square index); corner c owns bit
    // (0, 1, 3, 2, 4, 5, 7, 6)[c].
    static int cornerBit(int corner);
    static bool crossed(int cubeIndex) { return cubeIndex != 0 && cubeIndex != 255; }
    static bool edgeCrossed(int cubeIndex, int edge);
    // Square index of vertical face 0..3 taken from a cube index (u the face's horizontal axis,
    // v = z).
    static int faceSquareIndex(int cubeIndex, int face);
};

struct Square {
    static int cornerIndex(int u, int v) { return u | v << 1; }
    static void factorCorner(int corner, int& u, int& v);
    static int antipodalCorner(int corner) { return 3 - corner; }
    // (0, 0) → 0, (1, 1) → 1, (0, 1) → 2, (1, 0) → 3; -1 for any other orientation.
    static int edgeIndex(int orientation, int offset);
    static void factorEdge(int edge, int& orientation, int& offset);
    static void edgeCorners(int edge, int& c1, int& c2);
    // Bit b set when corner (0, 1, 3, 2)[b] is strictly below the iso-value (NaN: not below).
    static int index(const float values[4], float isoValue);
    static int cornerBit(int corner);
    static bool crossed(int squareIndex) { return squareIndex != 0 && squareIndex != 15; }
    static bool edgeCrossed(int squareIndex, int edge);
    // Segments (entry edge, exit edge) of the iso-curve in a square; returns 0, 1 or 2.
    static int segments(int squareIndex, int out[2][2]);
};

// Roots of a x² + b x + c: returns 0, 1 or 2, written to roots; |a| ≤ eps makes it linear.
int quadraticRoots(double a, double b, double c, double eps, std::complex<double> roots[2]);

}  // namespace orb
