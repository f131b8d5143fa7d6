/*
 * Turns two cameras into a rectified pair: new poses and calibrations under which a scene point
 * falls on the same row of both images, plus the range of column differences (disparities) to
 * search. rectifyCameraPair copies what it needs of each camera and hands over to a frame or a
 * spherical path. Both paths build the poses, measure disparities of the given points and markers,
 * widen that interval and let disparitySearch turn it into a start and a count. The frame path
 * then also crops and recentres the images, which shifts the start. A pair that can't be used
 * yields false with the caller's result untouched.
 */
#include "dense/depth/pair_rectification.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "dense/building/transform_helpers.h"
#include "dense/depth/disparity_range.h"
#include "dense/depth/internal/small_geometry.h"
#include "dense/depth/rectification_geometry.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "numeric/projection_matrix.h"

namespace orb {

namespace {

// What rectification reads of one camera's master plane.
struct PlaneView {
    std::int32_t key = 0;
    unsigned width = 0;
    unsigned height = 0;
    Calibration calibration;
    vector3<double> centre;
    // Camera to world: isPointInImage undoes the same matrix with its transposed rotation to reach
    // camera coordinates.
    Matrix4x4 transform;
    // 3x4, row-major; intrinsics times this gives the projection matrix from world points to
    // pixels.
    std::array<double, 12> pose{};
};

PlaneView planeView(const std::shared_ptr<Camera>& camera) {
    const CameraBase& base = *camera->base();
    const int plane = base.masterPlane();
    PlaneView v;
    v.key = camera->key;
    v.width = static_cast<unsigned>(base.width(plane));
    v.height = static_cast<unsigned>(base.height(plane));
    v.calibration = base.calibration(plane);
    v.centre = base.center(plane);
    v.transform = base.transform(plane);
    v.pose = base.pose(plane);
    return v;
}

// The result is false in every case, so that a failing step can log and leave in one statement.
bool skip(const char* reason) {
    logOut() << "skipping pair: " << reason << std::endl;
    return false;
}

// A calibration that projects without distortion.
Calibration undistorted(Calibration::Type type, std::int32_t width, std::int32_t height) {
    Calibration c;
    c.type = type;
    c.width = static_cast<std::uint64_t>(width);
    c.height = static_cast<std::uint64_t>(height);
    c.hasDistortion = true;
    c.hasResidualCorrection = false;
    c.radiusLimit = 1e9;
    return c;
}

// cx and cy are offsets from the image centre, so a width of 4000 with cx = 12 puts the principal
// point at column 2012. pinholeCalibration is the inverse of this mapping, and the two must change
// together.
Matrix3x3 intrinsics(const Calibration& c) {
    Matrix3x3 K;
    K(0, 0) = c.f + c.b1;
    K(0, 1) = c.b2;
    K(0, 2) = double(c.width) / 2 + c.cx;
    K(1, 1) = c.f;
    K(1, 2) = double(c.height) / 2 + c.cy;
    K(2, 2) = 1;
    return K;
}

// 3x3 times 3x4, row-major.
std::array<double, 12> times(const Matrix3x3& a, const double* p) {
    std::array<double, 12> r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            r[4 * i + j] = a(i, 0) * p[j] + a(i, 1) * p[4 + j] + a(i, 2) * p[8 + j];
        }
    }
    return r;
}

// P is a row-major 3x4 matrix; the division by the third homogeneous coordinate gives pixels.
vector2<double> projectP(const std::array<double, 12>& P, const vector3<double>& X) {
    double h[3];
    for (int i = 0; i < 3; ++i) {
        h[i] = P[4 * i] * X.x + P[4 * i + 1] * X.y + P[4 * i + 2] * X.z + P[4 * i + 3];
    }
    return {h[0] / h[2], h[1] / h[2]};
}

vector3<double> toFrame(const Matrix4x4& inversePose, const vector3<float>& p) {
    return toCameraFrame(inversePose, {double(p.x), double(p.y), double(p.z)});
}

double pinholeColumn(const Matrix3x3& K, const vector3<double>& X) {
    return (K(0, 0) * X.x + K(0, 1) * X.y + K(0, 2) * X.z) /
           (K(2, 0) * X.x + K(2, 1) * X.y + K(2, 2) * X.z);
}

vector2<double> pinholePixel(const Matrix3x3& K, const vector3<double>& X) {
    const vector3<double> h = K * X;
    return {h.x / h.z, h.y / h.z};
}

// Ranks trunc(0.02 n) and trunc(0.98 n) of the values; reorders them.
void robustBounds(std::vector<float>& values, float& lo, float& hi) {
    lo = FLT_MAX;
    hi = -FLT_MAX;
    const auto n = static_cast<std::int64_t>(values.size());
    if (n == 0) {
        return;
    }
    lo = quickSelect(values.data(), n, static_cast<std::int64_t>(0.02 * double(n)));
    hi = quickSelect(values.data(), n, static_cast<std::int64_t>(0.98 * double(n)));
}

// Widens [lo, hi] by a quarter of its width, at least 32, on both sides; false when inverted.
bool widen(float lo, float hi, double& dmin, double& dmax) {
    if (lo > hi) {
        return false;
    }
    // For 10 to 50 a quarter is 10, so the margin is 32 and the result -22 to 82; for 0 to 200 the
    // margin is 50 and the result -50 to 250.
    const double m = std::max((double(hi) - double(lo)) / 4, 32.0);
    dmin = lo - m;
    dmax = hi + m;
    return true;
}

// A disparity truncated toward zero, held to a billion pixels as disparitySearch does, so that
// the integer stays defined.
std::int32_t truncatedDisparity(double d) {
    return static_cast<std::int32_t>(std::clamp(d, -1e9, 1e9));
}

// R turns world axes into camera axes, while a pose maps camera to world, hence the transposed
// copy. C is the camera centre in world coordinates.
Matrix4x4 poseOf(const Matrix3x3& R, const vector3<double>& C) {
    Matrix4x4 t = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t(i, j) = R(j, i);
        }
    }
    t(0, 3) = C.x;
    t(1, 3) = C.y;
    t(2, 3) = C.z;
    return t;
}

Matrix3x3 transposed(const Matrix3x3& R) {
    Matrix3x3 t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t(i, j) = R(j, i);
        }
    }
    return t;
}

// Multiplied onto K from the left, this maps column u to a*u + b*v + c and leaves row v alone.
// Changes made through it therefore can't break the row alignment of a rectified pair.
Matrix3x3 leftTerm(double a, double b, double c) {
    Matrix3x3 m = Matrix3x3::identity();
    m(0, 0) = a;
    m(0, 1) = b;
    m(0, 2) = c;
    return m;
}

// Removes the part of the points' disparity that varies linearly across the image when that
// narrows the disparity interval; otherwise leaves KA and KB as they are.
void optimiseRange(const std::vector<vector3<float>>& points, const Matrix4x4& poseA,
                   const Matrix4x4& poseB, Matrix3x3& KA, Matrix3x3& KB) {
    double d0min = 0, d0max = 0;
    if (!pinholeDisparityInterval(points, {}, poseA, poseB, KA, KB, d0min, d0max)) {
        return;
    }
    const Matrix4x4 invA = inverse(poseA), invB = inverse(poseB);
    double N[9] = {}, r[3] = {};
    for (const vector3<float>& p : points) {
        const vector2<double> a = pinholePixel(KA, toFrame(invA, p));
        const vector2<double> b = pinholePixel(KB, toFrame(invB, p));
        const double d = a.x - b.x;
        // Keeps points outside the robust interval from bending the fit; the negated form also
        // drops NaN.
        if (!(d >= d0min && d <= d0max)) {
            continue;
        }
        // Accumulates the normal equations of the least-squares fit a.x = alpha * b.x + beta * b.y
        // + gamma.
        const double row[3] = {b.x, b.y, 1};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                N[3 * i + j] += row[i] * row[j];
            }
            r[i] += a.x * row[i];
        }
    }
    Matrix3x3 normal, inv;
    std::copy(N, N + 9, normal.m);
    inverse3x3(normal, inv);  // zero when singular: no correction then
    const vector3<double> s = inv * vector3<double>{r[0], r[1], r[2]};
    const double alpha = s.x, beta = s.y, gamma = s.z;
    // Also ends the singular case, where the zero inverse makes alpha 0, and a NaN, before the
    // square root is taken.
    if (!(alpha > 0)) {
        return;
    }
    // The correction is split evenly between the images. Column a becomes k*a.x - sh*v - g and
    // column b becomes b.x/k + sh*v + g; with equal rows v, a point that fits the model exactly
    // ends with disparity 0. For alpha = 1.21, k is about 0.909, so A shrinks to 0.909 and B grows
    // by 1.1.
    const double k = 1 / std::sqrt(alpha), sh = beta * k / 2, g = gamma * k / 2;
    // Refuses strong distortion: k must lie in 0.8 to 1.2, which admits alpha from about 0.69 to
    // 1.56.
    if (!(std::abs(k - 1) <= 0.2 && std::abs(sh) <= 0.2)) {
        return;
    }
    const Matrix3x3 KA2 = leftTerm(k, -sh, -g) * KA;
    const Matrix3x3 KB2 = leftTerm(1 / k, sh, g) * KB;
    double d1min = 0, d1max = 0;
    if (pinholeDisparityInterval(points, {}, poseA, poseB, KA2, KB2, d1min, d1max) &&
        d1max - d1min < d0max - d0min) {
        KA = KA2;
        KB = KB2;
    }
}

// Scales the first two rows, focal terms and principal point alike; the last row must stay as it
// is for the homogeneous division.
Matrix3x3 scaledDown(const Matrix3x3& K, int d) {
    Matrix3x3 s = Matrix3x3::identity();
    s(0, 0) = s(1, 1) = 1.0 / d;
    return s * K;
}

// The rectified box of one camera's image: its source pixels mapped to rectified ones, cut about
// the mapped centre.
RectifiedBox windowBox(const PlaneView& v, const Matrix3x3& K, const Matrix3x3& rectifiedR,
                       const Matrix3x3& Kinverse, int d) {
    // Read from right to left: source pixel to viewing ray, ray to world axes, world to rectified
    // axes, then to a rectified pixel. Translation plays no part because rectification keeps the
    // camera centre.
    const Matrix3x3 G = K * rectifiedR * rotationPart(v.transform) * Kinverse;
    RectifiedBox box = mappedImageBounds(v.width, v.height, G);
    // The limit is the longer source side over the downscale, in whole pixels: 6000 x 4000 at 4
    // gives 1500.
    limitBoxToCentre(box, v.width, v.height, G, float(std::max(v.width, v.height) / unsigned(d)));
    return box;
}

// Assumes K(2, 2) is 1. The two focal lengths may differ and the skew may be non-zero after
// optimiseRange; b1 and b2 carry that.
Calibration pinholeCalibration(const Matrix3x3& K, std::int32_t W, std::int32_t H) {
    Calibration c = undistorted(Calibration::frame, W, H);
    c.f = K(1, 1);
    c.cx = K(0, 2) - W / 2.0;
    c.cy = K(1, 2) - H / 2.0;
    c.b1 = K(0, 0) - K(1, 1);
    c.b2 = K(0, 1);
    return c;
}

// RA and RB are world to camera; the poses hold their transposes together with the centres.
struct PinholeRectified {
    Matrix4x4 poseA, poseB;
    Matrix3x3 KA, KB, RA, RB;
};

// The rectified poses and intrinsics (before the window shift) of a frame pair.
bool pinholeRectified(const PlaneView& a, const PlaneView& b,
                      const std::vector<vector3<float>>& points, const DepthMapSettings& settings,
                      PinholeRectified& out) {
    const auto PA = times(intrinsics(a.calibration), a.pose.data());
    const auto PB = times(intrinsics(b.calibration), b.pose.data());
    if (points.empty()) {
        return false;
    }
    // Mean projection of the points in each image, passed to the homography step as its reference
    // positions.
    double pA[2] = {0, 0}, pB[2] = {0, 0};
    for (const vector3<float>& p : points) {
        const vector3<double> X{p.x, p.y, p.z};
        const vector2<double> ua = projectP(PA, X), ub = projectP(PB, X);
        pA[0] += ua.x, pA[1] += ua.y, pB[0] += ub.x, pB[1] += ub.y;
    }
    for (double* q : {pA, pB}) {
        q[0] /= double(points.size());
        q[1] /= double(points.size());
    }
    Matrix3x3 HA, HB;
    // The homographies act on pixels, so HA * PA is again a projection matrix and can be split
    // into intrinsics, rotation and centre. An invertible HA leaves that centre where it was.
    balancedRectifyingHomographies(PA.data(), PB.data(), pA, pB, HA, HB);
    vector3<double> CA, CB;
    decomposeProjection(times(HA, PA.data()).data(), out.KA, out.RA, CA);
    decomposeProjection(times(HB, PB.data()).data(), out.KB, out.RB, CB);
    out.poseA = poseOf(out.RA, CA);
    out.poseB = poseOf(out.RB, CB);
    if (settings.optimizeRange) {
        optimiseRange(points, out.poseA, out.poseB, out.KA, out.KB);
    }
    // Scaling comes last, so optimiseRange compares intervals at full resolution. rectifyFramePair
    // clamps the downscale in the same way, and the two must agree.
    const int d = std::max(settings.downscale, 1);
    out.KA = scaledDown(out.KA, d);
    out.KB = scaledDown(out.KB, d);
    return true;
}

bool rectifyFramePair(const DepthMapSettings& settings, const Camera& camA, const Camera& camB,
                      const PlaneView& a, const PlaneView& b,
                      const std::vector<vector3<float>>& points,
                      const std::vector<vector3<float>>& markers, RectifiedPair& pair) {
    // If one camera sees the other's centre, the epipole lies inside its image. Rectification
    // sends the epipole to infinity, which would tear such an image apart.
    if (isPointInImage(camA, b.centre) || isPointInImage(camB, a.centre)) {
        return skip("camera visibility test");
    }
    PinholeRectified r;
    double dmin = 0, dmax = 0;
    if (!pinholeRectified(a, b, points, settings, r) ||
        !pinholeDisparityInterval(points, markers, r.poseA, r.poseB, r.KA, r.KB, dmin, dmax)) {
        return skip("unable to estimate disparity range");
    }
    const int d = std::max(settings.downscale, 1);
    Matrix3x3 invA, invB;
    inverse3x3(intrinsics(a.calibration), invA);
    inverse3x3(intrinsics(b.calibration), invB);
    RectifiedBox A = windowBox(a, r.KA, r.RA, invA, d);
    RectifiedBox B = windowBox(b, r.KB, r.RB, invB, d);

    const auto D = truncatedDisparity(dmax);
    std::int32_t s0 = 0, count = 0;
    disparitySearch(dmin, dmax, s0, count);
    // Keeps the columns that can have a partner, given a.x - b.x between s0 and D. Each line uses
    // bounds already tightened above it, so the order matters. With both boxes 0 to 1000, s0 = 100
    // and D = 300, A becomes 100 to 1000 and B 0 to 900.
    A[0] = std::max(B[0] + float(s0), A[0]);
    B[0] = std::max(A[0] - float(D), B[0]);
    A[2] = std::min(B[2] + float(D), A[2]);
    B[2] = std::min(A[2] - float(s0), B[2]);
    if (A[0] > A[2] || A[1] > A[3] || B[0] > B[2] || B[1] > B[3]) {
        return skip("empty intersection");
    }
    const float ymin = std::max(A[1], B[1]), ymax = std::min(A[3], B[3]);
    const auto W = static_cast<std::int32_t>(std::max(A[2] - A[0], B[2] - B[0]));
    const auto H = static_cast<std::int32_t>(ymax - ymin);
    // Moves the middle of each box to the middle of the output. The columns may shift by different
    // amounts, but shiftY is shared, since rows must stay aligned.
    const float shiftA = float(W) / 2 - (A[0] + A[2]) / 2;
    const float shiftB = float(W) / 2 - (B[0] + B[2]) / 2;
    const float shiftY = float(H) / 2 - (ymin + ymax) / 2;
    // Catches boxes without common rows, which the test above doesn't compare, and overlaps
    // thinner than one pixel.
    if (W <= 0 || H <= 0) {
        return skip("empty intersection");
    }
    const Matrix3x3 KA = leftTerm(1, 0, shiftA) * r.KA;
    Matrix3x3 shiftRows = Matrix3x3::identity();
    shiftRows(1, 2) = shiftY;
    pair.referenceKey = a.key;
    pair.neighbourKey = b.key;
    pair.poseA = r.poseA;
    pair.poseB = r.poseB;
    pair.calibA = {pinholeCalibration(shiftRows * KA, W, H), {}};
    pair.calibB = {pinholeCalibration(shiftRows * (leftTerm(1, 0, shiftB) * r.KB), W, H), {}};
    pair.width = W;
    pair.height = H;
    // Shifting the images by different amounts changes every disparity by shiftA - shiftB. In the
    // example above W is 900, shiftA -100 and shiftB 0, so a start of 100 becomes 0.
    pair.disparityStart = s0 - static_cast<std::int32_t>(shiftB - shiftA);
    pair.disparityCount = count;
    return true;
}

// The shared orientation of a spherical pair: columns b (the baseline), p and b x p.
Matrix4x4 baselinePose(const vector3<double>& b, const vector3<double>& centre) {
    vector3<double> e{1, 0, 0};
    if (b.y <= b.x && b.y <= b.z) {
        e = {0, 1, 0};
    }
    if (b.z <= b.x && b.z <= b.y) {
        e = {0, 0, 1};
    }
    const vector3<double> p = internal::unitOrZero(b.cross(e));
    const vector3<double> q = b.cross(p);
    Matrix4x4 t = Matrix4x4::identity();
    const vector3<double> cols[3] = {b, p, q};
    for (int j = 0; j < 3; ++j) {
        t(0, j) = cols[j].x;
        t(1, j) = cols[j].y;
        t(2, j) = cols[j].z;
    }
    t(0, 3) = centre.x;
    t(1, 3) = centre.y;
    t(2, 3) = centre.z;
    return t;
}

bool rectifySphericalPair(const DepthMapSettings& settings, const PlaneView& a, const PlaneView& b,
                          const std::vector<vector3<float>>& points,
                          const std::vector<vector3<float>>& markers, RectifiedPair& pair) {
    const vector3<double> base = internal::unitOrZero(b.centre - a.centre);
    const Matrix4x4 poseA = baselinePose(base, a.centre), poseB = baselinePose(base, b.centre);
    const int d = std::max(settings.downscale, 1);
    // Both images share one size and calibration, taken from the width of a. A width of 8000 at
    // downscale 2 gives 2000 x 4000.
    const auto W = static_cast<std::int32_t>(a.width / unsigned(2 * d));
    const auto H = static_cast<std::int32_t>(a.width / unsigned(d));
    Calibration calib = undistorted(Calibration::transverse_cylindrical, W, H);
    // f is in pixels per radian, so H rows cover one full turn.
    calib.f = H / (2 * std::numbers::pi);
    // Markers alone are enough here, whereas the frame path needs points.
    if (points.empty() && markers.empty()) {
        return skip("unable to estimate disparity range");
    }
    const Matrix4x4 invA = inverse(poseA), invB = inverse(poseB);
    const auto inside = [&](const vector2<double>& u) {
        return u.x >= 0 && u.x <= W && u.y >= 0 && u.y <= H;
    };
    const auto disparity = [&](const vector3<float>& p, float& out) {
        const vector2<double> ua = calib.project(toFrame(invA, p));
        const vector2<double> ub = calib.project(toFrame(invB, p));
        out = float(ua.x - ub.x);
        return inside(ua) && inside(ub);
    };
    std::vector<float> kept;
    float value = 0;
    for (const vector3<float>& p : points) {
        if (disparity(p, value)) {
            kept.push_back(value);
        }
    }
    float lo = 0, hi = 0;
    robustBounds(kept, lo, hi);
    // Markers extend the interval after the trimming, so none of them is discarded as an outlier.
    for (const vector3<float>& p : markers) {
        if (disparity(p, value)) {
            lo = std::min(lo, value);
            hi = std::max(hi, value);
        }
    }
    double dmin = 0, dmax = 0;
    if (!widen(lo, hi, dmin, dmax)) {
        return skip("unable to estimate disparity range");
    }
    const auto D = truncatedDisparity(dmax);
    std::int32_t start = 0, count = 0;
    // Camera b lies along +x from camera a, so the search is held to disparities from 0 upwards,
    // although the margin added by widen often takes dmin below that.
    disparitySearch(dmin < 0 ? 0.0 : dmin, dmax, start, count);
    start = std::max(0, start);
    // These bounds serve just to detect that no columns can match, such as a start beyond W; the
    // images keep their full size.
    const float lo1 = float(std::max(0, start)), hi1 = std::min(float(W + D), float(W));
    const float lo2 = std::max(0.0f, lo1 - float(D)), hi2 = std::min(hi1 - float(start), float(W));
    if (lo1 > hi1 || lo2 > hi2) {
        return skip("empty intersection");
    }
    pair.referenceKey = a.key;
    pair.neighbourKey = b.key;
    pair.poseA = poseA;
    pair.poseB = poseB;
    pair.calibA = {calib, {}};
    pair.calibB = {calib, {}};
    pair.width = W;
    pair.height = H;
    pair.disparityStart = start;
    pair.disparityCount = count;
    return true;
}

}  // namespace

// Disparity is column in A minus column in B, in the pixels of the given KA and KB. Trimmed bounds
// of the points are extended by the markers and then widened. Without points it fails even if
// there are markers; dmin and dmax are written on success only.
bool pinholeDisparityInterval(const std::vector<vector3<float>>& points,
                              const std::vector<vector3<float>>& markers, const Matrix4x4& poseA,
                              const Matrix4x4& poseB, const Matrix3x3& KA, const Matrix3x3& KB,
                              double& dmin, double& dmax) {
    if (points.empty()) {
        return false;
    }
    const Matrix4x4 invA = inverse(poseA), invB = inverse(poseB);
    const auto disparity = [&](const vector3<float>& p) {
        return float(pinholeColumn(KA, toFrame(invA, p)) - pinholeColumn(KB, toFrame(invB, p)));
    };
    std::vector<float> values;
    values.reserve(points.size());
    // A point in a camera's focal plane has no disparity; a NaN would also break the ranking.
    for (const vector3<float>& p : points) {
        if (const float d = disparity(p); std::isfinite(d)) {
            values.push_back(d);
        }
    }
    float lo = 0, hi = 0;
    robustBounds(values, lo, hi);
    for (const vector3<float>& p : markers) {
        if (const float d = disparity(p); std::isfinite(d)) {
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
    }
    return widen(lo, hi, dmin, dmax);
}

bool isPointInImage(const Camera& camera, const vector3<double>& X) {
    const CameraBase& base = *camera.base();
    const int plane = base.masterPlane();
    const Matrix4x4 T = base.transform(plane);
    const Matrix3x3 R = rotationPart(T);
    const vector3<double> O{T(0, 3) / T(3, 3), T(1, 3) / T(3, 3), T(2, 3) / T(3, 3)};
    const vector3<double> Xc = transposed(R) * (X - O);
    // Rejects points behind the camera or in its focal plane before project is asked for a pixel.
    if (Xc.z < 2.220446049250313e-16) {
        return false;
    }
    const vector2<double> uv = base.calibration(plane).project(Xc);
    // Both ends are exclusive: for a width of 4000, uv.x must lie strictly between 0.5 and 4000.5.
    const double u = uv.x - 0.5, v = uv.y - 0.5;
    return 0 < u && u < double(base.width(plane)) && 0 < v && v < double(base.height(plane));
}

bool rectifyCameraPair(const DepthMapSettings& settings, const std::shared_ptr<Camera>& a,
                       const std::shared_ptr<Camera>& b, const std::vector<vector3<float>>& points,
                       const std::vector<vector3<float>>& markers, RectifiedPair& pair) {
    if (!a || !b) {
        throw null_camera();
    }
    const PlaneView va = planeView(a), vb = planeView(b);
    // Centres closer than 1e-10 give no usable baseline direction. This case returns without a log
    // line.
    if ((vb.centre - va.centre).norm2() < 1e-20) {
        return false;
    }
    // Depends on the numeric order of Calibration::Type: values above 3 take the spherical path.
    const bool sphericalA = va.calibration.type > 3, sphericalB = vb.calibration.type > 3;
    if (sphericalA != sphericalB) {
        return skip("camera model mismatch");
    }
    // Working on a copy leaves the caller's pair unchanged on failure and keeps fields that
    // neither path sets.
    RectifiedPair result = pair;
    const bool ok = sphericalA
                        ? rectifySphericalPair(settings, va, vb, points, markers, result)
                        : rectifyFramePair(settings, *a, *b, va, vb, points, markers, result);
    if (ok) {
        pair = result;
    }
    return ok;
}

}  // namespace orb
