/*
 * Converts packed corner, edge and face numbers to coordinates and back, and answers questions
 * about sign patterns with them. Square::index() packs four comparisons into a pattern, the
 * edgeCrossed() functions compare the bits of an edge's two corners, and segments() turns a
 * square's pattern into directed pieces of the iso-curve. Corner numbers and bit positions differ,
 * so a pattern has to be read through cornerBit(). Callers must keep numbers in range, since
 * several of them index tables directly.
 */
#include "mesh/poisson/cube_tables.h"

#include <cmath>

namespace orb {

void Cube::factorCorner(int corner, int& x, int& y, int& z) {
    x = corner & 1;
    y = (corner >> 1) & 1;
    z = (corner >> 2) & 1;
}

void Cube::factorEdge(int edge, int& orientation, int& i, int& j) {
    orientation = edge >> 2;
    i = edge & 1;
    j = (edge >> 1) & 1;
}

// The two fixed coordinates give the lower corner, and adding the weight of the free axis (1, 2 or
// 4) gives the other. Edge 6 has o = 1, i = 0, j = 1, so its corners are 4 and 6.
void Cube::edgeCorners(int edge, int& c1, int& c2) {
    int o = 0;
    int i = 0;
    int j = 0;
    factorEdge(edge, o, i, j);
    switch (o) {
        case 0:
            c1 = 2 * i + 4 * j;
            c2 = c1 + 1;
            break;
        case 1:
            c1 = i + 4 * j;
            c2 = c1 + 2;
            break;
        default:
            c1 = i + 2 * j;
            c2 = c1 + 4;
            break;
    }
}

// Each fixed coordinate of the edge names one face. Edge 6 has x = 0 and z = 1 and lies on faces 0
// and 5.
void Cube::edgeFaces(int edge, int& f1, int& f2) {
    int o = 0;
    int i = 0;
    int j = 0;
    factorEdge(edge, o, i, j);
    switch (o) {
        case 0:
            f1 = 2 + i;
            f2 = 4 + j;
            break;
        case 1:
            f1 = i;
            f2 = 4 + j;
            break;
        default:
            f1 = i;
            f2 = 2 + j;
            break;
    }
}

void Cube::factorFace(int face, int& axis, int& side) {
    axis = face >> 1;
    side = face & 1;
}

int Cube::faceFromDirection(int dx, int dy, int dz) {
    const int d[3] = {dx, dy, dz};
    for (int axis = 0; axis < 3; ++axis) {
        // Later components are ignored once one is non-zero: (0, -2, 5) gives face 2.
        if (d[axis] != 0) {
            return faceIndex(axis, d[axis] > 0 ? 1 : 0);
        }
    }
    return -1;
}

void Cube::directionFromFace(int face, int& dx, int& dy, int& dz) {
    int d[3] = {0, 0, 0};
    d[face >> 1] = (face & 1) ? 1 : -1;
    dx = d[0];
    dy = d[1];
    dz = d[2];
}

// Children are numbered like corners, so the face's axis selects the bit to compare. Child 5 (x =
// 1, y = 0, z = 1) is on faces 1, 2 and 5.
bool Cube::childOnFace(int child, int face) {
    return ((child >> (face >> 1)) & 1) == (face & 1);
}

bool Cube::childOnEdge(int child, int edge) {
    int o = 0;
    int i = 0;
    int j = 0;
    factorEdge(edge, o, i, j);
    const int x = child & 1;
    const int y = (child >> 1) & 1;
    const int z = (child >> 2) & 1;
    switch (o) {
        case 0:
            return y == i && z == j;
        case 1:
            return x == i && z == j;
        default:
            return x == i && y == j;
    }
}

int Cube::cornerBit(int corner) {
    // Swapping 2 with 3 and 6 with 7 makes consecutive bits go round each square. The map is its
    // own inverse.
    static constexpr int kBits[8] = {0, 1, 3, 2, 4, 5, 7, 6};
    return kBits[corner];
}

bool Cube::edgeCrossed(int cubeIndex, int edge) {
    int c1 = 0;
    int c2 = 0;
    edgeCorners(edge, c1, c2);
    return ((cubeIndex >> cornerBit(c1)) & 1) != ((cubeIndex >> cornerBit(c2)) & 1);
}

int Cube::faceSquareIndex(int cubeIndex, int face) {
    // Each row lists the face's cube corners in the square's bit order, so b is already the bit to
    // set. There are rows for the vertical faces only. With just corner 6 set, face 0 gives 4 and
    // face 3 gives 8.
    static constexpr int kCorners[4][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}};
    int index = 0;
    for (int b = 0; b < 4; ++b) {
        if ((cubeIndex >> cornerBit(kCorners[face][b])) & 1) {
            index |= 1 << b;
        }
    }
    return index;
}

void Square::factorCorner(int corner, int& u, int& v) {
    u = corner & 1;
    v = (corner >> 1) & 1;
}

int Square::edgeIndex(int orientation, int offset) {
    if (orientation == 0) {
        return offset == 0 ? 0 : 2;
    }
    if (orientation == 1) {
        return offset == 0 ? 3 : 1;
    }
    return -1;
}

void Square::factorEdge(int edge, int& orientation, int& offset) {
    static constexpr int kOrientation[4] = {0, 1, 0, 1};
    static constexpr int kOffset[4] = {0, 1, 1, 0};
    orientation = kOrientation[edge];
    offset = kOffset[edge];
}

void Square::edgeCorners(int edge, int& c1, int& c2) {
    // The lower corner comes first, so edges 2 and 3 run against the counter-clockwise order of
    // the edge numbers.
    static constexpr int kCorners[4][2] = {{0, 1}, {1, 3}, {2, 3}, {0, 2}};
    c1 = kCorners[edge][0];
    c2 = kCorners[edge][1];
}

int Square::cornerBit(int corner) {
    static constexpr int kBits[4] = {0, 1, 3, 2};
    return kBits[corner];
}

int Square::index(const float values[4], float isoValue) {
    int index = 0;
    for (int q = 0; q < 4; ++q) {
        // values is ordered by corner number, not by bit: corner 3 alone below the iso-value gives
        // index 4.
        if (values[q] < isoValue) {
            index |= 1 << cornerBit(q);
        }
    }
    return index;
}

bool Square::edgeCrossed(int squareIndex, int edge) {
    int c1 = 0;
    int c2 = 0;
    edgeCorners(edge, c1, c2);
    return ((squareIndex >> cornerBit(c1)) & 1) != ((squareIndex >> cornerBit(c2)) & 1);
}

int Square::segments(int squareIndex, int out[2][2]) {
    // Per index up to two (entry, exit) pairs; -1 ends the list.
    static constexpr int kSegments[16][4] = {
        {-1, -1, -1, -1}, {3, 0, -1, -1}, {0, 1, -1, -1}, {3, 1, -1, -1},
        {1, 2, -1, -1},   {3, 2, 1, 0},   {0, 2, -1, -1}, {3, 2, -1, -1},
        {2, 3, -1, -1},   {2, 0, -1, -1}, {2, 3, 0, 1},   {2, 1, -1, -1},
        {1, 3, -1, -1},   {1, 0, -1, -1}, {0, 3, -1, -1}, {-1, -1, -1, -1}};
    const int* s = kSegments[squareIndex & 15];
    int count = 0;
    // Only the returned number of rows in out is written; the rest keep their old contents.
    for (int k = 0; k < 2 && s[2 * k] >= 0; ++k) {
        out[k][0] = s[2 * k];
        out[k][1] = s[2 * k + 1];
        ++count;
    }
    return count;
}

int quadraticRoots(double a, double b, double c, double eps, std::complex<double> roots[2]) {
    if (std::abs(a) <= eps) {
        // Without a usable linear term there is no root to report, whatever c is, and roots is
        // left untouched.
        if (std::abs(b) <= eps) {
            return 0;
        }
        roots[0] = {-c / b, 0.0};
        return 1;
    }
    const double d = b * b - 4 * a * c;
    const double m = a + a;
    if (d < 0) {
        const double s = std::sqrt(-d);
        roots[0] = {-(b / m), -s / m};
        roots[1] = {-(b / m), s / m};
    } else {
        // A double root (d = 0) is still returned twice. For a = 1, b = -3, c = 2 the roots are 1
        // and 2; a negative a makes m negative and puts the larger root first.
        const double s = std::sqrt(d);
        roots[0] = {-(b / m) - s / m, 0.0};
        roots[1] = {s / m - b / m, 0.0};
    }
    return 2;
}

}  // namespace orb
