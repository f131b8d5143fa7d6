#pragma once

// Viewpoint: the navigation state of the 3D view in the terms the user moves it by: a centre of
// orbit, a rotation, a magnification and a field of view, with the window size. The model view
// keeps one, turns it into the RenderView of every frame (near plane at distance() / 100, far
// plane at distance() * 100), the scripting module reads and writes it, and the model and point
// exports carry one as the default view of their 3D PDF output.
//
// Conventions: world coordinates are those of the drawn scene; `rot` is row-major and its
// columns are the camera's x axis (screen right), y axis (screen up) and z axis (from the scene
// towards the eye) in world coordinates. Angles are in degrees. Matrices are row-major 4 x 4
// acting on column vectors (foundation/matrix.h).
//
// A plain value: no GL and no Qt, so every library above may include it.
// Threads: a value; pure functions, safe on any thread. Fails: never (a singular transform given
// to inverseTransform acts as the zero matrix).

#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

struct Viewpoint {
    // tan 15°: stands in for tan(fov / 2) when fov is 0, so that switching to the orthographic
    // view keeps the eye where it was.
    static constexpr double kOrthographicTangent = 0.2679491924311227;

    int width = 100;                                 // window width, pixels
    int height = 100;                                // window height, pixels
    vector3<double> coo{0, 0, 0};                    // centre of orbit, world coordinates
    Matrix3x3 rot = Matrix3x3::identity();           // camera rotation (see above)
    double mag = 1.0;                                // world length per pixel at the centre of orbit
    double fov = 30.0;                               // vertical field of view, degrees; 0: orthographic

    // Distance from the eye to the centre of orbit: height * mag / 2 / tan(fov / 2).
    double distance() const;
    // The eye position: coo + distance() * (third column of rot).
    vector3<double> center() const;
    // The first and second columns of rot (screen right and screen up).
    vector3<double> xAxis() const;
    vector3<double> yAxis() const;
    vector3<double> zAxis() const;
    // World length per pixel at a world point: mag at the centre of orbit, growing linearly with
    // depth; mag everywhere in an orthographic view.
    double scaleAt(const vector3<double>& point) const;
    // World to camera: the transposed rotation with the eye moved to the origin, no scale.
    Matrix4x4 modelview() const;
    // The projection with near = distance / 100 and far = distance * 100.
    Matrix4x4 projection() const;
    // Carries the viewpoint through the inverse of the similarity `transform` (rotation, uniform
    // scale, translation): rot, coo and mag change, width, height and fov stay.
    void inverseTransform(const Matrix4x4& transform);

    bool operator==(const Viewpoint&) const = default;
};

}  // namespace orb
