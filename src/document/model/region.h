#pragma once

// The chunk's reconstruction volume (`Region`, an oriented box, in foundation/region.h) and the
// chunk transform (`ChunkTransform`, a similarity from chunk coordinates to geocentric world
// coordinates). Plain values copied whole; every operation is pure arithmetic on doubles and
// never fails.
//
// Matrices are row-major (foundation/matrix.h): m(i, j) is row i, column j.
//
// Threads: plain values and pure functions, safe on any thread.

#include "foundation/matrix.h"
#include "foundation/region.h"
#include "foundation/vector.h"

namespace orb {

// The similarity world = scale * rotation * internal + translation. Each part counts only while
// its flag is set; an absent part acts as the identity (zero translation, identity rotation,
// scale 1). The chunk counts as georeferenced when all three flags are set.
struct ChunkTransform {
    vector3<double> translation_;
    Matrix3x3 rotation_ = Matrix3x3::identity();
    double scale_ = 1;
    bool hasTranslation = false;
    bool hasRotation = false;
    bool hasScale = false;

    bool operator==(const ChunkTransform&) const = default;

    // All three parts present.
    bool isComplete() const { return hasTranslation && hasRotation && hasScale; }
    // The parts with absent ones replaced by the identity.
    vector3<double> translation() const;
    Matrix3x3 rotation() const;
    double scale() const;
    // [scale * rotation | translation] over (0, 0, 0, 1).
    Matrix4x4 matrix() const;
    // Splits m into translation (divided by m(3,3)), unit-column rotation (zero columns stay) and
    // the root mean square column length as scale; sets all three flags.
    void setMatrix(const Matrix4x4& m);
};

}  // namespace orb
