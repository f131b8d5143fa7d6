#pragma once

// The view records that CoordinateTransform (coordinate_transform.h) reads and writes: the state
// of a 3D view (Viewpoint) and an axis-aligned box (bbox3). Public because the headers of
// CoordinateTransform's users (the mesh writers among them) name these types.
// Threads: plain values; Viewpoint::inverseTransform works on the view it is given only.
// Fails: nothing here raises.

#include "foundation/matrix.h"
#include "foundation/region.h"
#include "foundation/vector.h"

namespace orb {

// Records that CoordinateTransform exchanges with the 3D view. Their owner (the 3D renderer) does
// not exist yet; these minimal definitions hold the fields CoordinateTransform reads and writes,
// in the owner's order, and are meant to move to its headers unchanged. The chunk's oriented box
// is foundation/region.h's Region.

// The state of a 3D view.
struct Viewpoint {
    int width = 0;
    int height = 0;
    vector3<double> coo;                    // centre of orbit
    Matrix3x3 rot = Matrix3x3::identity();  // row-major; columns are the view axes in world
    double mag = 1;                         // magnification
    double fov = 30;                        // vertical field of view, degrees

    // Maps the view through the inverse of `t` (row-major 4x4): coo becomes the homogeneous
    // application of inverse(t) to coo; rot becomes (the 3x3 part of inverse(t) with columns
    // normalised, a zero column staying zero)·rot; mag becomes mag / s with s = sqrt(sum of the
    // squares of the nine entries of the 3x3 part of t / 3). width, height and fov stay. The
    // inverse of a singular t is the zero matrix. Raises nothing.
    static void inverseTransform(Viewpoint& view, const Matrix4x4& t);
};

// An axis-aligned box by its minimum and maximum corners.
template <class T>
struct bbox3 {
    vector3<T> min;
    vector3<T> max;
};

}  // namespace orb
