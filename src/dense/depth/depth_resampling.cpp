/*
 * Fills a target depth image by walking over its pixels, finding where each one looks in the
 * source image and interpolating a depth there. resampleDepth picks the route: two frame cameras
 * go through a 3x3 homography, other combinations through a viewing ray per pixel. Both routes
 * hand a source position and a lift function to triangleDepth, which answers 0 for no depth, and
 * both then convert the result to the target's kind of depth. The mapping relies on a shared
 * optical centre, because a pixel is carried across before its depth is known.
 */
#include "dense/depth/depth_resampling.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dense/building/transform_helpers.h"
#include "dense/depth/pair_depth.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

// Grazing limit on the squared cosine between a triangle's normal and the ray to its centroid.
constexpr float kGrazing = 0.0025f;
constexpr size_t kRowChunk = 10;

// The interpolated depth of the source at pixel position (x, y), or 0: the cell of the four pixel
// centres around it, the half of it that holds (x, y), and the orientation test of that triangle
// with its corners lifted into the source camera frame by lift(column, row, depth).
template <class Lift>
float triangleDepth(const DepthImage& source, double x, double y, const Lift& lift) {
    const double xs = x - 0.5;
    const double ys = y - 0.5;
    // NaN would pass each of the range comparisons below, and casting it to an integer is
    // undefined, so non-finite positions leave first.
    if (!std::isfinite(xs) || !std::isfinite(ys)) {
        return 0;
    }
    // The cell also needs the centres xi + 1 and yi + 1, so the last usable index is width - 2:
    // with width 72, x = 71.5 gives xt = 71 and is refused. An xs between -1 and 0 truncates to
    // cell 0 with a negative fx, which extrapolates from the first column.
    const double xt = std::trunc(xs);
    const double yt = std::trunc(ys);
    if (xt < 0 || yt < 0 || xt >= static_cast<double>(source.width) - 1 ||
        yt >= static_cast<double>(source.height) - 1) {
        return 0;
    }
    const auto xi = static_cast<std::uint64_t>(xt);
    const auto yi = static_cast<std::uint64_t>(yt);
    const double fx = xs - xt;
    const double fy = ys - yt;
    const double p00 = source.at(xi, yi), p10 = source.at(xi + 1, yi);
    const double p01 = source.at(xi, yi + 1), p11 = source.at(xi + 1, yi + 1);
    struct Corner {
        std::uint64_t c, r;
        double z;
    };
    Corner u[3];
    double z;
    // The cell is split along the diagonal from (xi + 1, yi) to (xi, yi + 1), and the weights in
    // either half add up to 1: fx = 0.75, fy = 0.5 falls in the lower right half with 0.5, 0.25
    // and 0.25 for p10, p01 and p11. Both halves list their corners in the winding that turns the
    // normal of a camera-facing surface back toward the camera, which the sign test on s relies
    // on.
    if (fx + fy > 1) {
        u[0] = {xi + 1, yi, p10};
        u[1] = {xi, yi + 1, p01};
        u[2] = {xi + 1, yi + 1, p11};
        z = (1 - fy) * p10 + (1 - fx) * p01 + (fx + fy - 1) * p11;
    } else {
        u[0] = {xi, yi, p00};
        u[1] = {xi, yi + 1, p01};
        u[2] = {xi + 1, yi, p10};
        z = (1 - fx - fy) * p00 + fx * p10 + fy * p01;
    }
    // Zero marks a hole. A single such corner would pull the interpolated depth toward the camera,
    // so the whole triangle is dropped.
    if (u[0].z == 0 || u[1].z == 0 || u[2].z == 0) {
        return 0;
    }
    const vector3<double> a = lift(u[0].c, u[0].r, u[0].z);
    const vector3<double> b = lift(u[1].c, u[1].r, u[1].z);
    const vector3<double> c = lift(u[2].c, u[2].r, u[2].z);
    const vector3<double> n = (b - a).cross(c - a);
    const vector3<double> m = (a + b + c) / 3.0;
    const double s = -m.dot(n);
    // s is the cosine times both vector lengths, so comparing squares needs no roots or divisions.
    // The sign is tested separately because squaring loses it.
    if (s < 0 || kGrazing * m.norm2() * n.norm2() > s * s) {
        return 0;
    }
    return static_cast<float>(z);
}

Matrix3x3 leftBlock(const Calibration& calibration, const std::array<double, 12>& e) {
    const Matrix3x3 k = pinholeMatrix(calibration);
    Matrix3x3 r;
    for (int i = 0; i < 9; ++i) {
        // e holds three rows of four values and the index skips the fourth column: i = 5 reads
        // e[6], which is row 1, column 2.
        r[i] = e[4 * (i / 3) + i % 3];
    }
    return k * r;
}

void resampleHomography(const DepthImage& source, DepthImage& target) {
    const Matrix3x3 as = leftBlock(source.calibration, depthImageExtrinsics(source));
    const Matrix3x3 at = leftBlock(target.calibration, depthImageExtrinsics(target));
    Matrix3x3 l, asInv, atInv;
    inverse3x3(pinholeMatrix(source.calibration), l);
    inverse3x3(as, asInv);
    inverse3x3(at, atInv);
    // h leads from a target pixel to the source pixel on the same ray. q leads back, and its third
    // row, applied to the source pixel, gives the target z depth per unit of source z depth.
    const Matrix3x3 h = as * atInv;
    const Matrix3x3 q = at * asInv;
    const auto lift = [&](std::uint64_t c, std::uint64_t r, double z) {
        return l * vector3<double>(c + 0.5, r + 0.5, 1) * z;
    };
    const int threads = internal::loopThreads();
    internal::parallelFor(target.height, kRowChunk, threads, [&](size_t j) {
        for (std::uint64_t i = 0; i < target.width; ++i) {
            target.at(i, j) = 0;
            vector3<double> p = h * vector3<double>(i + 0.5, j + 0.5, 1);
            if (p.z != 0) {
                p.x /= p.z;
                p.y /= p.z;
            }
            const float z = triangleDepth(source, p.x, p.y, lift);
            if (z != 0) {
                target.at(i, j) = static_cast<float>(z * (q(2, 0) * p.x + q(2, 1) * p.y + q(2, 2)));
            }
        }
    });
}

vector2<double> projectInto(const RectifiedCamera& camera, const vector3<double>& x) {
    if (camera.calibration.type == Calibration::transverse_spherical) {
        return projectRectified(camera, x);
    }
    return camera.calibration.project(x);
}

void resampleGeneral(const DepthImage& source, DepthImage& target) {
    // Takes points from the target camera's frame into the source camera's frame.
    const Matrix4x4 m = inverse(source.transform) * target.transform;
    const bool sourceZ = source.calibration.type <= 3;
    const bool targetZ = target.calibration.type <= 3;
    const RectifiedCamera sourceCamera{source.calibration, source.extraCoefficients};
    // The triangles' corners are lifted several times each (by every target pixel whose cell
    // they span): a rectified source's row terms are computed once per row, not per corner.
    const bool rectifiedSource = source.calibration.type == Calibration::transverse_spherical;
    // Stays empty for other source types; lift then takes the branch that does not index it.
    std::vector<RectifiedRow> sourceRows(rectifiedSource ? source.height : 0);
    for (std::uint64_t r = 0; r < sourceRows.size(); ++r) {
        sourceRows[r] = rectifiedRow(source.calibration, source.extraCoefficients, r + 0.5);
    }
    const auto lift = [&](std::uint64_t c, std::uint64_t r, double z) {
        if (rectifiedSource) {
            return unprojectRectified(source.calibration, sourceRows[r], c + 0.5) * z;
        }
        return pixelDirection(source.calibration, source.extraCoefficients, {c + 0.5, r + 0.5}) * z;
    };
    const int threads = internal::loopThreads();
    internal::parallelFor(target.height, kRowChunk, threads, [&](size_t j) {
        for (std::uint64_t i = 0; i < target.width; ++i) {
            target.at(i, j) = 0;
            const vector3<double> r =
                pixelDirection(target.calibration, target.extraCoefficients, {i + 0.5, j + 0.5});
            const double w = m(3, 0) * r.x + m(3, 1) * r.y + m(3, 2) * r.z + m(3, 3);
            const vector3<double> x = transformPoint(m, r) / w;
            const vector2<double> uv = projectInto(sourceCamera, x);
            double z = triangleDepth(source, uv.x, uv.y, lift);
            if (z == 0) {
                continue;
            }
            // Distance from the shared centre is the same in both frames, so a z depth is first
            // turned into a range along the source ray and then, if the target stores z, divided
            // by the target ray's length at z = 1. For a ray (0.75, 0, 1) that length is 1.25, so
            // z depth 4 is range 5.
            if (sourceZ) {
                z *= vector3<double>(x.x / x.z, x.y / x.z, 1).norm();
            }
            if (targetZ) {
                z /= vector3<double>(r.x / r.z, r.y / r.z, 1).norm();
            }
            target.at(i, j) = static_cast<float>(z);
        }
    });
}

}  // namespace

void resampleDepth(const DepthImage& source, DepthImage& target) {
    if (target.data == nullptr) {
        return;
    }
    if (source.data == nullptr) {
        std::fill(target.data, target.data + target.pixelCount(), 0.0f);
        return;
    }
    if (source.calibration.type == Calibration::frame &&
        target.calibration.type == Calibration::frame) {
        resampleHomography(source, target);
    } else {
        resampleGeneral(source, target);
    }
}

}  // namespace orb
