/*
 * Turns a camera pose and frustum into matrices and applies them to points. Both project and
 * intersectsFrustum take world points through modelview and then projection into homogeneous clip
 * coordinates. The first divides by w to reach the window, while the frustum test compares against
 * w without dividing.
 */
#include "dense/storage/render_view.h"

#include <array>

namespace orb {

namespace {

// m * (p, 1) as four homogeneous coordinates.
void transform(const Matrix4x4& m, const vector3<double>& p, double out[4]) {
    for (int r = 0; r < 4; ++r) {
        out[r] = m(r, 0) * p.x + m(r, 1) * p.y + m(r, 2) * p.z + m(r, 3);
    }
}

}  // namespace

Matrix4x4 RenderView::modelview() const {
    return inverse(pose);
}

Matrix4x4 RenderView::projection() const {
    Matrix4x4 m;  // zero
    const double w = right - left;
    const double h = top - bottom;
    const double d = farPlane - nearPlane;
    if (perspective) {
        m(0, 0) = 2 * nearPlane / w;
        m(0, 2) = (right + left) / w;
        m(1, 1) = 2 * nearPlane / h;
        m(1, 2) = (top + bottom) / h;
        m(2, 2) = -(farPlane + nearPlane) / d;
        m(2, 3) = -2 * farPlane * nearPlane / d;
        // This row makes w the distance in front of the camera, -z. With planes 1 and 10 a point
        // at z = -2 has clip z 22/9 - 20/9 = 2/9 and w 2, so its depth is (1/9 + 1) / 2 = 5/9.
        m(3, 2) = -1;
    } else {
        m(0, 0) = 2 / w;
        m(0, 3) = -(right + left) / w;
        m(1, 1) = 2 / h;
        m(1, 3) = -(top + bottom) / h;
        m(2, 2) = -2 / d;
        m(2, 3) = -(farPlane + nearPlane) / d;
        m(3, 3) = 1;
    }
    return m;
}

vector3<double> RenderView::project(const vector3<double>& world) const {
    double clip[4];
    transform(projection() * modelview(), world, clip);
    return {(clip[0] / clip[3] + 1) * width / 2, (clip[1] / clip[3] + 1) * height / 2,
            (clip[2] / clip[3] + 1) / 2};
}

bool RenderView::intersectsFrustum(const std::vector<vector3<double>>& points) const {
    if (points.empty()) {
        return false;
    }
    const Matrix4x4 m = projection() * modelview();
    std::vector<std::array<double, 4>> clips(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        transform(m, points[i], clips[i].data());
    }
    // The six planes: w + x, w - x, w + y, w - y, w + z, w - z are positive inside.
    for (int axis = 0; axis < 3; ++axis) {
        for (const double sign : {1.0, -1.0}) {
            bool anyInside = false;
            for (const auto& c : clips) {
                // Left undivided, the comparison also holds for points behind the camera, where w
                // is negative and a division would flip the signs. Different points may pass
                // different planes, so true does not prove that the shape they span meets the
                // view.
                if (c[3] + sign * c[static_cast<std::size_t>(axis)] > 0) {
                    anyInside = true;
                    break;
                }
            }
            if (!anyInside) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace orb
