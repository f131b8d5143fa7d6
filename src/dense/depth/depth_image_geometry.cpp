/*
 * Turns depth images into surface geometry and back: chunk points are projected to pixels, while
 * pixels and sub-pixel positions are lifted to points with normals. Lifting runs from a camera ray
 * with z = 1, scaled by the stored depth, through the image's transform. Pixels of a second camera
 * take a longer path, in which their rays are undistorted, rotated into the depth camera,
 * projected and then sampled on triangles between neighbouring depths. The functions share no
 * state beyond the image passed in, and a depth of 0 means a hole until the preview code, which
 * accepts another marker and translates it.
 */
#include "dense/depth/depth_image_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "document/components/depth_maps.h"
#include "image/core/image.h"

namespace orb {

namespace {

using V3 = vector3<double>;

// Below this length a normal has no defined direction and is given as zero.
constexpr double kMinNormalLength = 1e-20;
// Fixed-point steps that remove the lens distortion of a mapped pixel.
constexpr int kUndistortIterations = 5;

V3 sub(const V3& a, const V3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 cross(const V3& a, const V3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 directionOrZero(const V3& v) {
    const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // The negated comparison also catches a NaN length, which then gives the zero vector instead
    // of spreading NaN.
    if (!(len >= kMinNormalLength)) {
        return {0, 0, 0};
    }
    return {v.x / len, v.y / len, v.z / len};
}

bool hasCameraMatrix(const Calibration& c) {
    const int type = static_cast<int>(c.type);
    return type >= 0 && type <= 3;
}

// K^-1 (u, v, 1): the camera ray with z = 1 through a pixel position.
V3 inverseCameraMatrix(const Calibration& c, double u, double v) {
    if (!hasCameraMatrix(c)) {
        return {u, v, 1};
    }
    // y has to come first because the skew term b2 * y enters u and must be subtracted before x
    // can be solved. With width 200, f = 100 and cx, b1, b2 all 0, u = 150 gives x = (150 - 100) /
    // 100 = 0.5.
    const double y = (v - (static_cast<double>(c.height) / 2 + c.cy)) / c.f;
    const double x = (u - (static_cast<double>(c.width) / 2 + c.cx) - c.b2 * y) / (c.f + c.b1);
    return {x, y, 1};
}

// The camera axes of T (columns 0 to 2), optionally normalised to unit length.
Matrix3x3 rotationOf(const Matrix4x4& t, bool normalise) {
    // The flag decides whether a scale in the transform survives. depthImageProject and
    // depthImagePoint take the axes as stored; sampling and pixel mapping take them at unit
    // length.
    Matrix3x3 r;
    for (int col = 0; col < 3; ++col) {
        double len = 1;
        if (normalise) {
            len = std::sqrt(t(0, col) * t(0, col) + t(1, col) * t(1, col) + t(2, col) * t(2, col));
            // An all-zero column stays zero instead of being divided by zero.
            len = len > 0 ? len : 1;
        }
        for (int row = 0; row < 3; ++row) {
            r(row, col) = t(row, col) / len;
        }
    }
    return r;
}

// Multiplies by the transpose, which for unit, mutually perpendicular axes is the inverse
// rotation: it takes a chunk-space direction into camera space.
V3 transposeTimes(const Matrix3x3& r, const V3& v) {
    return {r(0, 0) * v.x + r(1, 0) * v.y + r(2, 0) * v.z,
            r(0, 1) * v.x + r(1, 1) * v.y + r(2, 1) * v.z,
            r(0, 2) * v.x + r(1, 2) * v.y + r(2, 2) * v.z};
}

// Homogeneous transform of a camera point, divided by the fourth component.
V3 applyTransform(const Matrix4x4& t, const V3& p) {
    const V3 q = transformPoint(t, p);
    // The bottom row of the transform gives the divisor. It is 1 when that row is 0, 0, 0, 1, and
    // the point is then left as it is.
    const double w = t(3, 0) * p.x + t(3, 1) * p.y + t(3, 2) * p.z + t(3, 3);
    return {q.x / w, q.y / w, q.z / w};
}

// Camera-space point of pixel (col, row) at depth d.
V3 cameraPoint(const DepthImage& image, double col, double row, double d) {
    const V3 ray = inverseCameraMatrix(image.calibration, col + 0.5, row + 0.5);
    // Depth is camera-space z, not distance along the ray, so a ray with z = 1 is simply scaled:
    // (0.5, 0, 1) at depth 4 becomes (2, 0, 4).
    return {ray.x * d, ray.y * d, ray.z * d};
}

// The other camera's normalised coordinates with its Brown distortion removed by fixed-point
// steps: estimate = (distorted - additive terms(estimate)) / radial factor(estimate).
vector2<double> removeDistortion(const Calibration& c, const vector2<double>& distorted) {
    // The distorted position is the first estimate. With k1 = 0.1 as the only coefficient, a
    // radius limit above 0.25 and the input (0.5, 0), the first step has t = 0.25 and a factor of
    // 1.025, giving x = 0.4878; the second gives about 0.4884.
    vector2<double> e = distorted;
    for (int i = 0; i < kUndistortIterations; ++i) {
        double t = e.x * e.x + e.y * e.y;
        // The squared radius is capped before the polynomial is evaluated, so far-out positions
        // use the factor at the limit.
        t = std::min(t, c.radiusLimit);
        const double radial = 1 + t * (c.k1 + t * (c.k2 + t * (c.k3 + t * c.k4)));
        const vector2<double> full = distortBrown(c, e);
        // distortBrown = e * radial + additive terms.
        const double ax = full.x - e.x * radial;
        // Subtracting the radial part leaves the additive terms only while the factor above is the
        // one distortBrown applies; a change to either must be made to both.
        const double ay = full.y - e.y * radial;
        // A zero factor cannot be divided by, so the last estimate is returned.
        if (radial == 0) {
            break;
        }
        e = {(distorted.x - ax) / radial, (distorted.y - ay) / radial};
    }
    return e;
}

}  // namespace

vector3<double> depthImageProject(const DepthImage& image, const vector3<double>& point) {
    const Matrix4x4& t = image.transform;
    const V3 d = sub(point, {t(0, 3), t(1, 3), t(2, 3)});
    const Matrix3x3 r = rotationOf(t, false);
    // Dotting the offset with the axes gives camera coordinates. A uniform scale in the axes
    // cancels in x / z and y / z.
    V3 c = transposeTimes(r, d);
    // A point at or behind the camera plane keeps its undivided x and y, so u and v are no pixel
    // position then. Callers have to check that the returned z is positive before using them.
    if (c.z > 0) {
        c.x /= c.z;
        c.y /= c.z;
    }
    const Calibration& k = image.calibration;
    const double u = static_cast<double>(k.width) / 2 + k.cx + k.f * c.x + k.b1 * c.x + k.b2 * c.y;
    const double v = static_cast<double>(k.height) / 2 + k.cy + k.f * c.y;
    return {u, v, c.z};
}

vector3<double> depthImageCentre(const DepthImage& image) {
    const Matrix4x4& t = image.transform;
    return {t(0, 3) / t(3, 3), t(1, 3) / t(3, 3), t(2, 3) / t(3, 3)};
}

void depthImageApplyTransform(DepthImage& image, const Matrix4x4& m) {
    // Multiplying from the left makes m act on chunk coordinates, after the camera-to-chunk step.
    // The stored depths stay as they are; a scale in m ends up in the axes.
    image.transform = m * image.transform;
}

bool depthImagePoint(const DepthImage& image, std::int64_t col, std::int64_t row,
                     vector3<double>& point, vector3<double>& normal) {
    const auto w = static_cast<std::int64_t>(image.width);
    const auto h = static_cast<std::int64_t>(image.height);
    if (image.data == nullptr || col < 0 || row < 0 || col >= w || row >= h) {
        return false;
    }
    const auto depthAt = [&](std::int64_t x, std::int64_t y) {
        return image.at(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y));
    };
    const float d = depthAt(col, row);
    // Only an exact 0 counts as a hole here, whereas the neighbours below must be greater than 0
    // to contribute to a normal.
    if (d == 0.0f) {
        return false;
    }
    point = applyTransform(image.transform, cameraPoint(image, col, row, d));
    normal = {0, 0, 0};
    // Central differences need a neighbour on both sides. Without them the point is still valid,
    // so the result is true with a zero normal.
    if (col + 1 >= w || col < 1 || row + 1 >= h || row < 1) {
        return true;
    }
    const float right = depthAt(col + 1, row), left = depthAt(col - 1, row);
    const float down = depthAt(col, row + 1), up = depthAt(col, row - 1);
    if (!(right > 0 && left > 0 && up > 0 && down > 0)) {
        return true;
    }
    const V3 horizontal =
        sub(cameraPoint(image, col + 1, row, right), cameraPoint(image, col - 1, row, left));
    // Taken as up minus down, against the image's row direction, so that the normal faces the
    // camera. On a flat wall seen head-on, horizontal is (a, 0, 0) and vertical (0, -b, 0), whose
    // cross product is (0, 0, -ab), towards the camera.
    const V3 vertical =
        sub(cameraPoint(image, col, row - 1, up), cameraPoint(image, col, row + 1, down));
    const V3 n = directionOrZero(cross(horizontal, vertical));
    // The axes keep their scale here, so the normal has unit length only if they do.
    normal = rotationOf(image.transform, false) * n;
    return true;
}

bool depthImageSample(const DepthImage& image, double x, double y, float point[3],
                      float normal[3]) {
    // Written as negated comparisons so that NaN positions are rejected too, before anything is
    // cast to an unsigned index.
    if (image.data == nullptr || !(x >= 0) || !(y >= 0)) {
        return false;
    }
    const double fi = std::trunc(x), fj = std::trunc(y);
    // The cell needs a right and a lower neighbour, so x = width - 1 is already outside.
    // Converting to double before subtracting keeps a zero width from wrapping around.
    if (fi >= static_cast<double>(image.width) - 1 || fj >= static_cast<double>(image.height) - 1) {
        return false;
    }
    const auto i = static_cast<std::uint64_t>(fi), j = static_cast<std::uint64_t>(fj);
    // Corners a, b, c, e as (dx, dy, depth).
    const double corner[4][3] = {{0, 0, image.at(i, j)},
                                 {1, 0, image.at(i + 1, j)},
                                 {0, 1, image.at(i, j + 1)},
                                 {1, 1, image.at(i + 1, j + 1)}};
    enum { A, B, C, E };
    const bool valid[4] = {corner[A][2] != 0, corner[B][2] != 0, corner[C][2] != 0,
                           corner[E][2] != 0};
    const int validCount = valid[A] + valid[B] + valid[C] + valid[E];
    const double fx = x - fi, fy = y - fj;
    int tri[3] = {-1, -1, -1};
    if (validCount == 4) {
        // The cell is split along the diagonal whose ends differ less in depth, so that triangles
        // bridge a depth step as little as possible. With A = 5, B = 2, C = 2.1 and E = 2, A to E
        // differs by 3 and B to C by 0.1, so B-C is the split and (0.2, 0.3) falls in A, B, C. A
        // tie splits along A-E.
        if (std::abs(corner[A][2] - corner[E][2]) > std::abs(corner[B][2] - corner[C][2])) {
            const int abc[3] = {A, B, C}, bce[3] = {B, C, E};
            std::copy_n(fx + fy < 1 ? abc : bce, 3, tri);
        } else {
            const int abe[3] = {A, B, E}, ace[3] = {A, C, E};
            std::copy_n(fx > fy ? abe : ace, 3, tri);
        }
    } else if (validCount == 3) {
        // Three valid corners form one triangle covering half the cell. The tests match the
        // four-corner split, so a position in the half next to the missing corner fails instead of
        // being extrapolated.
        const bool serves = !valid[E]   ? fx + fy < 1
                            : !valid[A] ? fx + fy >= 1
                            : !valid[C] ? fx > fy
                                        : fx <= fy;
        if (!serves) {
            return false;
        }
        int n = 0;
        for (int k = 0; k < 4; ++k) {
            if (valid[k]) {
                tri[n++] = k;
            }
        }
    } else {
        return false;
    }
    // Unproject with unit camera axes and the centre divided by the homogeneous element.
    const Matrix3x3 r = rotationOf(image.transform, true);
    const V3 centre = depthImageCentre(image);
    V3 world[3];
    for (int k = 0; k < 3; ++k) {
        const double* q = corner[tri[k]];
        const V3 cam = cameraPoint(image, fi + q[0], fj + q[1], q[2]);
        const V3 rc = r * cam;
        world[k] = {rc.x + centre.x, rc.y + centre.y, rc.z + centre.z};
    }
    // Linear interpolation on the triangle: solve (fx, fy) = p0 + s (p1 - p0) + t (p2 - p0).
    const double* q0 = corner[tri[0]];
    const double* q1 = corner[tri[1]];
    const double* q2 = corner[tri[2]];
    const double e1x = q1[0] - q0[0], e1y = q1[1] - q0[1];
    const double e2x = q2[0] - q0[0], e2y = q2[1] - q0[1];
    // The corners are three different corners of a unit square, so det is 1 or -1 and never zero.
    // For B, C, E and (0.75, 0.5), det is -1 and s = t = 0.25, which leads back to (1, 0) + 0.25
    // (-1, 1) + 0.25 (0, 1) = (0.75, 0.5).
    const double det = e1x * e2y - e2x * e1y;
    const double px = fx - q0[0], py = fy - q0[1];
    const double s = (px * e2y - e2x * py) / det;
    const double t = (e1x * py - px * e1y) / det;
    const V3 d1 = sub(world[1], world[0]), d2 = sub(world[2], world[0]);
    point[0] = static_cast<float>(world[0].x + s * d1.x + t * d2.x);
    point[1] = static_cast<float>(world[0].y + s * d1.y + t * d2.y);
    point[2] = static_cast<float>(world[0].z + s * d1.z + t * d2.z);
    const V3 n = directionOrZero(cross(d1, d2));
    normal[0] = static_cast<float>(n.x);
    normal[1] = static_cast<float>(n.y);
    normal[2] = static_cast<float>(n.z);
    return true;
}

void depthImageSamples(const DepthImage& image, const std::vector<vector2<double>>& positions,
                       std::vector<std::array<float, 6>>& out) {
    out.resize(positions.size());
    for (std::size_t k = 0; k < positions.size(); ++k) {
        std::array<float, 6>& s = out[k];
        if (!depthImageSample(image, positions[k].x, positions[k].y, s.data(), s.data() + 3)) {
            // A failed sample writes nothing, and resize keeps old elements, so a reused vector
            // would otherwise show values from an earlier call.
            s.fill(0.0f);
        }
    }
}

void mapPixelsToDepthImage(const DepthImage& image, const std::vector<vector2<double>>& pixels,
                           const Matrix4x4& otherTransform, const Calibration& otherCalibration,
                           std::vector<vector2<double>>& out) {
    const Matrix3x3 otherRotation = rotationOf(otherTransform, true);
    const Matrix3x3 depthRotation = rotationOf(image.transform, true);
    const Calibration& k = image.calibration;
    const int otherType = static_cast<int>(otherCalibration.type);
    out.resize(pixels.size());
    for (std::size_t n = 0; n < pixels.size(); ++n) {
        V3 ray = inverseCameraMatrix(otherCalibration, pixels[n].x, pixels[n].y);
        // Type 0 has a camera matrix but skips the distortion step; for types outside 0 to 3 the
        // pixel position itself serves as the ray's x and y.
        if (otherType >= 1 && otherType <= 3) {
            const vector2<double> u = removeDistortion(otherCalibration, {ray.x, ray.y});
            ray = {u.x, u.y, 1};
        }
        const V3 cam = transposeTimes(depthRotation, otherRotation * ray);
        double u = cam.x, v = cam.y;
        if (hasCameraMatrix(k)) {
            // K is applied to the undivided ray, so the principal point is multiplied by cam.z
            // here and the division follows when the result is stored.
            u = (k.f + k.b1) * cam.x + k.b2 * cam.y +
                (static_cast<double>(k.width) / 2 + k.cx) * cam.z;
            v = k.f * cam.y + (static_cast<double>(k.height) / 2 + k.cy) * cam.z;
        }
        out[n] = {u / cam.z, v / cam.z};
    }
}

void depthImageSurfacePoints(const DepthImage& image, const std::vector<vector2<double>>& pixels,
                             const Matrix4x4& otherTransform, const Calibration& otherCalibration,
                             std::vector<std::array<float, 6>>& out) {
    // Both steps keep the input order, so out[k] belongs to pixels[k], and a position that cannot
    // be sampled leaves six zeros there.
    std::vector<vector2<double>> mapped;
    mapPixelsToDepthImage(image, pixels, otherTransform, otherCalibration, mapped);
    depthImageSamples(image, mapped, out);
}

typed_image<unsigned char> depthPreviewImage(const float* depths, std::uint64_t width,
                                             std::uint64_t height, int kind, float invalid) {
    // Letting only 1 and 3 through matters further down, where the layout choice treats anything
    // but 1 as RGB.
    if (depths == nullptr || width == 0 || height == 0 || (kind != 1 && kind != 3)) {
        return {};
    }
    // The document's renderer marks holes with 0; carry the caller's invalid value over to it and
    // keep a valid 0 as the nearest possible depth (its inverse saturates the same way).
    typed_image<float> copy(static_cast<std::size_t>(width), static_cast<std::size_t>(height), 1);
    for (std::uint64_t y = 0; y < height; ++y) {
        const float* in = depths + y * width;
        float* out = copy.row(static_cast<std::size_t>(y));
        for (std::uint64_t x = 0; x < width; ++x) {
            const float v = in[x];
            // The test for `invalid` comes first, so when `invalid` is 0, zeros remain holes. With
            // `invalid` = -1, a -1 becomes 0 and a 0 becomes the smallest normal float. The
            // comparison is exact, and a NaN `invalid` matches no pixel.
            out[x] = v == invalid ? 0.0f : (v == 0.0f ? std::numeric_limits<float>::min() : v);
        }
    }
    return renderDepthImage(copy,
                            ChannelLayout(kind == 1 ? ChannelLayout::kGray : ChannelLayout::kRGB));
}

typed_image<unsigned char> depthPreviewImage(const DepthImage& image, int kind, float invalid) {
    return depthPreviewImage(image.data, image.width, image.height, kind, invalid);
}

}  // namespace orb
