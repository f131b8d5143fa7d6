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

// The state of a 3D view: the navigation state of the 3D model view (which turns it into the
// RenderView of every frame: near plane at distance() / 100, far plane at distance() * 100), the
// viewpoint the scripting module reads and writes, the default view of the 3D PDF exports; one
// definition here, beside the transforms that carry it between frames. Conventions: `rot` is
// row-major, its columns the camera's x axis (screen right), y axis (screen up) and z axis (from
// the scene towards the eye) in world coordinates; angles in degrees; matrices row-major on
// column vectors. A default-made viewpoint has a 0 x 0 window, which the exports read as "no
// view given"; the 3D view sets its window size before using one.
struct Viewpoint {
    // tan 15°: stands in for tan(fov / 2) when fov is 0, so that switching to the orthographic
    // view keeps the eye where it was.
    static constexpr double kOrthographicTangent = 0.2679491924311227;

    int width = 0;                          // window width, pixels
    int height = 0;                         // window height, pixels
    vector3<double> coo;                    // centre of orbit, world coordinates
    Matrix3x3 rot = Matrix3x3::identity();  // row-major; columns are the view axes in world
    double mag = 1;                         // magnification: world length per pixel at coo
    double fov = 30;                        // vertical field of view, degrees; 0: orthographic

    // Maps the view through the inverse of `t` (row-major 4x4): coo becomes the homogeneous
    // application of inverse(t) to coo; rot becomes (the 3x3 part of inverse(t) with columns
    // normalised, a zero column staying zero)·rot; mag becomes mag / s with s = sqrt(sum of the
    // squares of the nine entries of the 3x3 part of t / 3). width, height and fov stay. The
    // inverse of a singular t is the zero matrix. Raises nothing.
    static void inverseTransform(Viewpoint& view, const Matrix4x4& t);
    void inverseTransform(const Matrix4x4& t) { inverseTransform(*this, t); }

    // Distance from the eye to the centre of orbit: height * mag / 2 / tan(fov / 2), so that a
    // perspective view shows height * mag world units across the window at coo, as the
    // orthographic view does.
    double distance() const;
    // The eye position: coo + distance() * (third column of rot).
    vector3<double> center() const;
    // The columns of rot: screen right, screen up, towards the eye.
    vector3<double> xAxis() const;
    vector3<double> yAxis() const;
    vector3<double> zAxis() const;
    // World length per pixel at a world point: mag at coo, growing linearly with depth; mag
    // everywhere in an orthographic view.
    double scaleAt(const vector3<double>& point) const;
    // World to camera: the transposed rotation with the eye moved to the origin, no scale.
    Matrix4x4 modelview() const;
    // The projection with near = distance / 100 and far = distance * 100.
    Matrix4x4 projection() const;

    bool operator==(const Viewpoint&) const = default;
};

// An axis-aligned box by its minimum and maximum corners.
template <class T>
struct bbox3 {
    vector3<T> min;
    vector3<T> max;
};

}  // namespace orb
