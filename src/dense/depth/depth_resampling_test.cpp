// Depth resampled between frame cameras that share an optical centre but not an orientation,
// checked against the true surface reprojected into the target camera independently.

#include "dense/depth/depth_resampling.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace orb {
namespace depth_resampling_test {

using Vec = std::array<double, 3>;
using Rot = std::array<Vec, 3>;  // rows; columns are the camera axes in the world

double dot(const Vec& a, const Vec& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec times(const Rot& r, const Vec& v) {
    return {dot(r[0], v), dot(r[1], v), dot(r[2], v)};
}

Rot product(const Rot& a, const Rot& b) {
    Rot out{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                out[i][j] += a[i][k] * b[k][j];
            }
        }
    }
    return out;
}

// Rotation by `degrees` about the unit axis `u` (Rodrigues).
Rot rotation(Vec u, double degrees) {
    const double len = std::sqrt(dot(u, u));
    for (double& c : u) {
        c /= len;
    }
    const double a = degrees * std::numbers::pi / 180;
    const double c = std::cos(a), s = std::sin(a), t = 1 - c;
    return {Vec{t * u[0] * u[0] + c, t * u[0] * u[1] - s * u[2], t * u[0] * u[2] + s * u[1]},
            Vec{t * u[0] * u[1] + s * u[2], t * u[1] * u[1] + c, t * u[1] * u[2] - s * u[0]},
            Vec{t * u[0] * u[2] - s * u[1], t * u[1] * u[2] + s * u[0], t * u[2] * u[2] + c}};
}

// The pinhole of a frame camera: pixel = (fx X/Z + skew Y/Z + px, f Y/Z + py).
struct Pinhole {
    std::uint64_t width, height;
    double f, cx, cy, b1, b2;

    double px() const { return width / 2.0 + cx; }
    double py() const { return height / 2.0 + cy; }
    // Camera-space ray (z = 1) through pixel position (u, v).
    Vec ray(double u, double v) const {
        const double y = (v - py()) / f;
        return {(u - px() - b2 * y) / (f + b1), y, 1};
    }
    std::array<double, 2> project(const Vec& p) const {
        return {(f + b1) * p[0] / p[2] + b2 * p[1] / p[2] + px(), f * p[1] / p[2] + py()};
    }
};

// The plane n.X = d, 10 units in front of the shared centre along n.
struct Plane {
    Vec n;
    double d;
};

const Vec kCentre{0.3, -0.2, 1.5};

Plane tiltedPlane() {
    Vec n{0.15, -0.25, 1};
    const double len = std::sqrt(dot(n, n));
    for (double& c : n) {
        c /= len;
    }
    return {n, dot(n, kCentre) + 10};
}

// Distance along the camera's optical axis to the plane through pixel position (u, v): the
// camera-space ray has z = 1, so the ray parameter is the depth.
double trueDepth(const Pinhole& cam, const Rot& r, const Plane& plane, double u, double v) {
    const Vec dir = times(r, cam.ray(u, v));
    return (plane.d - dot(plane.n, kCentre)) / dot(plane.n, dir);
}

void describe(DepthImage& image, const Pinhole& cam, const Rot& r) {
    image.calibration.type = Calibration::frame;
    image.calibration.width = cam.width;
    image.calibration.height = cam.height;
    image.calibration.f = cam.f;
    image.calibration.cx = cam.cx;
    image.calibration.cy = cam.cy;
    image.calibration.b1 = cam.b1;
    image.calibration.b2 = cam.b2;
    image.transform = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            image.transform(i, j) = r[std::size_t(i)][std::size_t(j)];
        }
        image.transform(i, 3) = kCentre[std::size_t(i)];
    }
}

// Tilted (about the camera's x axis), panned, rolled and combined neighbours of a source camera
// that is itself turned in the world. A tilt makes the target's depth depend on the source row,
// a pan on the source column; the roll alone leaves the depth row of the projection without
// cross terms, combined with the tilt it mixes them.
TEST(ResampleDepth, TurnedTargetAgreesWithTheReprojectedSurface) {
    struct Case {
        const char* what;
        Vec axis;
        double degrees;
        Vec secondAxis;
        double secondDegrees;
    };
    const Case cases[] = {
        {"tilted", {1, 0, 0}, 12, {0, 0, 1}, 0},
        {"panned", {0, 1, 0}, -10, {0, 0, 1}, 0},
        {"rolled", {0, 0, 1}, 25, {0, 0, 1}, 0},
        {"tilted and rolled", {1, 0, 0}, -9, {0, 0, 1}, 30},
        {"panned and rolled", {0, 1, 0}, 8, {0, 0, 1}, -40},
    };
    const Pinhole source{72, 60, 70, 1.5, -2, 0, 0};
    const Pinhole target{48, 40, 55, -1, 1.25, 0.5, 0.3};
    const Rot sourceR = rotation({1, 1, 0}, 20);
    const Plane plane = tiltedPlane();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rot relative =
            product(rotation(c.axis, c.degrees), rotation(c.secondAxis, c.secondDegrees));
        const Rot targetR = product(sourceR, relative);

        DepthImage src(source.width, source.height);
        describe(src, source, sourceR);
        for (std::uint64_t j = 0; j < source.height; ++j) {
            for (std::uint64_t i = 0; i < source.width; ++i) {
                src.at(i, j) = float(trueDepth(source, sourceR, plane, i + 0.5, j + 0.5));
            }
        }
        DepthImage out(target.width, target.height);
        describe(out, target, targetR);
        resampleDepth(src, out);

        int checked = 0;
        int wrongPixels = 0;  // only the first few are reported
        for (std::uint64_t j = 0; j < target.height; ++j) {
            for (std::uint64_t i = 0; i < target.width; ++i) {
                const double truth = trueDepth(target, targetR, plane, i + 0.5, j + 0.5);
                // Where the target pixel's surface point falls in the source image: the
                // relative rotation takes target rays into the source camera.
                const Vec inSource = times(relative, target.ray(i + 0.5, j + 0.5));
                const auto [u, v] = source.project(inSource);
                const bool well =
                    u > 1 && u < source.width - 1.0 && v > 1 && v < source.height - 1.0;
                // No depth past the outer pixel centres; the cell of the first row and column
                // reaches half a pixel further out (its index is truncated toward zero).
                const bool outside =
                    u < -0.5 || u > source.width - 0.5 || v < -0.5 || v > source.height - 0.5;
                const float got = out.at(i, j);
                const bool wrong =
                    well ? !(std::abs(got - truth) <= 1e-4 * truth) : outside && got != 0.0f;
                checked += well;
                if (wrong && ++wrongPixels <= 3) {
                    ADD_FAILURE() << "pixel " << i << ", " << j << ": " << got << " against "
                                  << (well ? truth : 0.0);
                }
            }
        }
        EXPECT_EQ(wrongPixels, 0);
        // Most of the target sees the source's part of the plane.
        EXPECT_GT(checked, int(target.width * target.height) / 2);
    }
}

}  // namespace depth_resampling_test
}  // namespace orb
