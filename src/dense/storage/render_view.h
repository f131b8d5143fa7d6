#pragma once

// RenderView: the state of a 3D view that the dense cloud's view cache and point selectors take
// from the renderer: window size, camera pose and frustum, as OpenGL defines them (camera looking
// down its -z axis, window y upwards from the bottom row). The least of the renderer's view that
// they need; the renderer fills it.
// Threads: a value; copied whole by its users.

#include <vector>

#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

struct RenderView {
    int width = 0;   // pixels
    int height = 0;  // pixels
    // Camera to world (row-major); its translation is the camera position.
    Matrix4x4 pose = Matrix4x4::identity();
    // The frustum: left, right, bottom and top at the near plane, near and far distances.
    double left = -1;
    double right = 1;
    double bottom = -1;
    double top = 1;
    double nearPlane = 1;
    double farPlane = 100;
    bool perspective = true;

    // World to camera: the inverse of the pose.
    Matrix4x4 modelview() const;
    // A perspective frustum (glFrustum) when `perspective`, else an orthographic box (glOrtho).
    Matrix4x4 projection() const;
    // The window point of a world point: x and y in pixels, depth 0 at the near plane and 1 at
    // the far plane (outside [0, 1] outside the frustum).
    vector3<double> project(const vector3<double>& world) const;
    // False when some plane of the frustum has none of the points strictly on its inner side
    // (they cannot meet the view); true otherwise; false for no points.
    bool intersectsFrustum(const std::vector<vector3<double>>& points) const;
};

}  // namespace orb
