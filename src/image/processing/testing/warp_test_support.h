#pragma once

// Test support for the image warps: calibrations of every sensor type, camera transforms, a
// smooth analytic texture and synthetic photos rendered from it.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"
#include "image/processing/camera_projection.h"
#include "image/processing/internal/warp_sampling.h"

namespace orb {

namespace warp_test {

constexpr double kPi = 3.14159265358979323846;

// A calibration of the given type, 160 x 120 pixels, with an off-centre principal point, affinity
// and skew; the lens types get a noticeable Brown block. The field of view of the fisheye types
// stays inside their image circle.
inline Calibration testCalibration(Calibration::Type type) {
    Calibration c;
    c.type = type;
    c.width = 160;
    c.height = 120;
    c.f = type >= Calibration::spherical ? 160 / (2 * kPi) * 4 : 150;
    c.cx = 3.25;
    c.cy = -2.5;
    c.b1 = 1.5;
    c.b2 = 0.75;
    if (type >= Calibration::frame && type <= Calibration::equisolid_fisheye) {
        c.k1 = -0.12;
        c.k2 = 0.03;
        c.p1 = 1e-3;
        c.p2 = -5e-4;
        c.s1 = 2e-4;
    }
    return c;
}

// Rotation about the x, y and z axes (radians), applied in that order (R = Rz Ry Rx), as the
// upper-left block of a 4x4 transform with the given translation.
inline Matrix4x4 transform(double rx, double ry, double rz, vector3<double> t = {0, 0, 0}) {
    const double cx = std::cos(rx), sx = std::sin(rx);
    const double cy = std::cos(ry), sy = std::sin(ry);
    const double cz = std::cos(rz), sz = std::sin(rz);
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 0) = cz * cy;
    m(0, 1) = cz * sy * sx - sz * cx;
    m(0, 2) = cz * sy * cx + sz * sx;
    m(1, 0) = sz * cy;
    m(1, 1) = sz * sy * sx + cz * cx;
    m(1, 2) = sz * sy * cx - cz * sx;
    m(2, 0) = -sy;
    m(2, 1) = cy * sx;
    m(2, 2) = cy * cx;
    m(0, 3) = t.x;
    m(1, 3) = t.y;
    m(2, 3) = t.z;
    return m;
}

// The upper-left 3x3 block of a transform applied to a direction.
inline vector3<double> rotate(const Matrix4x4& m, const vector3<double>& d) {
    return {m(0, 0) * d.x + m(0, 1) * d.y + m(0, 2) * d.z,
            m(1, 0) * d.x + m(1, 1) * d.y + m(1, 2) * d.z,
            m(2, 0) * d.x + m(2, 1) * d.y + m(2, 2) * d.z};
}

// A smooth texture on the world plane Z = kPlaneDepth: slow enough that bilinear interpolation
// of its photos is accurate to about 1e-3.
constexpr double kPlaneDepth = 10;
inline double planeTexture(double X, double Y) {
    return 100 + 50 * std::sin(0.3 * X + 0.1) * std::cos(0.2 * Y - 0.4) + 2 * X;
}

// The texture seen along a world direction from the origin; NaN when the ray misses the plane.
inline double textureAlong(const vector3<double>& worldDirection) {
    if (!(worldDirection.z > 0)) {
        return std::nan("");
    }
    const double s = kPlaneDepth / worldDirection.z;
    return planeTexture(worldDirection.x * s, worldDirection.y * s);
}

// A one-channel float photo of the plane taken from the origin by a camera with the given
// calibration and camera-to-world transform; pixels whose ray misses the plane are NaN.
inline typed_image<float> renderPlane(const Calibration& c, const Matrix4x4& cameraToWorld) {
    typed_image<float> image(c.width, c.height, 1);
    for (size_t i = 0; i < image.height; ++i) {
        for (size_t j = 0; j < image.width; ++j) {
            const vector3<double> ray = c.unproject({j + 0.5, i + 0.5});
            image.at(j, i, 0) = static_cast<float>(textureAlong(rotate(cameraToWorld, ray)));
        }
    }
    return image;
}

// An image of random values over the element type's range (a fixed seed per call site).
template <class T>
typed_image<T> randomImage(size_t width, size_t height, int channels, unsigned seed) {
    typed_image<T> image(width, height, channels);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 255);
    for (size_t i = 0; i < height; ++i) {
        for (size_t k = 0; k < width * static_cast<size_t>(channels); ++k) {
            image.row(i)[k] = static_cast<T>(value(random));
        }
    }
    return image;
}

// Number of elements where the two images differ (same sizes assumed); NaN equals NaN.
template <class T>
size_t countDifferences(const typed_image<T>& a, const typed_image<T>& b) {
    size_t count = 0;
    for (size_t i = 0; i < a.height; ++i) {
        for (size_t k = 0; k < a.width * static_cast<size_t>(a.channels); ++k) {
            const T x = a.row(i)[k], y = b.row(i)[k];
            if (!(x == y) && !(x != x && y != y)) {
                ++count;
            }
        }
    }
    return count;
}

// True when the two images have the same sizes and the same bytes in every pixel (so NaN payloads
// and the sign of zero count too).
template <class T>
bool sameBits(const typed_image<T>& a, const typed_image<T>& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
        return false;
    }
    const size_t rowBytes = a.width * static_cast<size_t>(a.channels) * sizeof(T);
    for (size_t i = 0; i < a.height; ++i) {
        if (std::memcmp(a.row(i), b.row(i), rowBytes) != 0) {
            return false;
        }
    }
    return true;
}

// The warp of warp.h in its plainest form, one pixel at a time through the general camera
// functions and sampleBilinear: the reference its faster row loops must reproduce bit for bit.
template <class T>
typed_image<T> plainWarp(const typed_image<T>& source, const Matrix4x4& trans0,
                         const Matrix4x4& trans1, const Calibration& calib0,
                         const Calibration& calib1) {
    typed_image<T> output(calib1.width, calib1.height, source.channels);
    const Matrix3x3 rotation = rotationPart(inverse(trans0) * trans1);
    for (size_t i = 0; i < output.height; ++i) {
        for (size_t j = 0; j < output.width; ++j) {
            T* pixel = output.row(i) + j * static_cast<size_t>(source.channels);
            vector3<double> ray;
            vector2<double> sensor;
            if (unprojectVisiblePixel(calib1, {j + 0.5, i + 0.5}, ray) &&
                projectVisibleRay(calib0, rotation * ray, sensor)) {
                internal::sampleBilinear(source, sensor, pixel);
            } else {
                internal::fillZero(pixel, source.channels);
            }
        }
    }
    return output;
}

}  // namespace warp_test

}  // namespace orb
