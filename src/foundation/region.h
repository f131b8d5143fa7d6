#pragma once

// Axis-aligned boxes (`Box3`) and the oriented box (`Region`) that bounds a chunk's
// reconstruction: plain values copied whole; every operation is pure arithmetic on doubles and
// never fails. The coordinate transforms and the document model share them.
//
// Matrices are row-major (foundation/matrix.h): m(i, j) is row i, column j.
//
// Threads: plain values and pure functions, safe on any thread.

#include <array>

#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

// Axis-aligned box: minimum x, y, z then maximum x, y, z.
using Box3 = std::array<double, 6>;

// The empty box: minimum at the largest finite double, maximum at its negative.
Box3 emptyBox();
// True when on some axis the maximum is below the minimum.
bool isEmptyBox(const Box3& box);
// Widens the box to hold the point.
void addToBox(Box3& box, const vector3<double>& p);
// Widens the box to hold the other (non-empty) box.
void addBoxToBox(Box3& box, const Box3& other);

// An oriented box. The columns of `rot` are its local axes in chunk coordinates; `size` holds
// full edge lengths, so the box reaches size/2 on either side of `center`. A point p lies inside
// when |rot^T (p - center)|_i <= size_i / 2 on every axis. The default is the empty region:
// identity rotation, zero centre and size.
struct Region {
    Matrix3x3 rot = Matrix3x3::identity();
    vector3<double> center;
    vector3<double> size;

    bool operator==(const Region&) const = default;

    // Corner k (0..7): center + rot (+-size/2); the x term negative when bit 0 of k is set, y for
    // bit 1, z for bit 2.
    vector3<double> corner(int k) const;
    // True when p lies in the closed box: |rot^T (p - center)|_i <= size_i / 2 on every axis
    // (bounds included, so a region of zero size holds its centre alone).
    bool contains(const vector3<double>& p) const;
    // Conservative separating-axis test against an axis-aligned box (the six face normals only,
    // touching counts as intersecting).
    bool intersectsBox(const Box3& box) const;
    // The same six-axis test against another oriented box.
    bool intersects(const Region& other) const;
    // Moves the region through a 4x4 matrix: the centre as a projective point, the size scaled
    // by the root mean square of the column lengths of the 3x3 block, the rotation by the block
    // with unit columns (a zero column stays zero).
    void applyTransform(const Matrix4x4& m);
};

}  // namespace orb
