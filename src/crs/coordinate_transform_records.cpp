/*
 * Maps a view through a matrix inverse and derives the eye position, pixel scale and camera
 * matrices from its fields. The distance to the eye is the base: the eye lies that far from coo
 * along the third column of rot, and the clip planes are multiples of it. Nothing is cached, so a
 * changed field counts from the next call.
 */
#include "crs/coordinate_transform_records.h"

#include <cmath>
#include <numbers>

namespace orb {

void Viewpoint::inverseTransform(Viewpoint& view, const Matrix4x4& t) {
    const Matrix4x4 inv = inverse(t);
    const vector3<double>& c = view.coo;
    const double w = inv(3, 0) * c.x + inv(3, 1) * c.y + inv(3, 2) * c.z + inv(3, 3);
    const vector3<double> h = transformPoint(inv, c);
    view.coo = h / w;
    view.rot = rotationPart(inv) * view.rot;
    double sum = 0;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            sum += t(r, k) * t(r, k);
        }
    }
    // The divisor is the root mean square row length of t's 3x3 part: a uniform scale of 2 gives
    // sum 12, so mag halves.
    view.mag /= std::sqrt(sum / 3);
}

namespace {

vector3<double> viewColumn(const Matrix3x3& m, int c) {
    return {m(0, c), m(1, c), m(2, c)};
}

double viewHalfFovTangent(double fov) {
    // A tangent of 0 would put the eye infinitely far away.
    if (fov == 0) {
        return Viewpoint::kOrthographicTangent;
    }
    return std::tan(fov / 2 * std::numbers::pi / 180);
}

}  // namespace

double Viewpoint::distance() const {
    return height * mag * 0.5 / viewHalfFovTangent(fov);
}

vector3<double> Viewpoint::center() const {
    return coo + zAxis() * distance();
}

vector3<double> Viewpoint::xAxis() const {
    return viewColumn(rot, 0);
}

vector3<double> Viewpoint::yAxis() const {
    return viewColumn(rot, 1);
}

vector3<double> Viewpoint::zAxis() const {
    return viewColumn(rot, 2);
}

double Viewpoint::scaleAt(const vector3<double>& point) const {
    if (fov == 0) {
        return mag;
    }
    const vector3<double> d = point - center();
    // Points before the eye have a negative dot product, hence the minus; at coo it is
    // -distance(), which gives mag. Points behind the eye come out negative.
    return -mag * d.dot(zAxis()) / distance();
}

Matrix4x4 Viewpoint::modelview() const {
    const vector3<double> c = center();
    Matrix4x4 m;
    for (int r = 0; r < 3; ++r) {
        // Row r of rot transposed is column r of rot.
        const vector3<double> axis = viewColumn(rot, r);
        m(r, 0) = axis.x;
        m(r, 1) = axis.y;
        m(r, 2) = axis.z;
        // Rotating the negated eye position makes the eye map to the origin.
        m(r, 3) = -axis.dot(c);
    }
    m(3, 3) = 1;
    return m;
}

Matrix4x4 Viewpoint::projection() const {
    const double d = distance();
    const double n = d / 100;
    const double f = d * 100;
    Matrix4x4 m;
    if (fov != 0) {
        const double half = fov / 2 * std::numbers::pi / 180;
        const double k = std::cos(half) / std::sin(half);
        // The cast keeps the aspect ratio fractional: 640 / 480 in integers would be 1.
        m(0, 0) = k / (static_cast<double>(width) / height);
        m(1, 1) = k;
        m(2, 2) = (f + n) / (n - f);
        m(2, 3) = 2 * f * n / (n - f);
        m(3, 2) = -1;
    } else {
        // A span of width * mag world units fills the clip range -1 to 1, whatever the depth.
        m(0, 0) = 2 / (width * mag);
        m(1, 1) = 2 / (height * mag);
        m(2, 2) = -2 / (f - n);
        m(2, 3) = -(f + n) / (f - n);
        m(3, 3) = 1;
    }
    return m;
}

}  // namespace orb
