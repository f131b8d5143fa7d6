/*
 * Computes the homographies that turn two pinhole images so that corresponding points share a row,
 * and measures what such a homography does to an image. rectifyingRotations finds the new axes of
 * each camera, and rectifyingHomographies places them between the inverse intrinsics and one
 * common rectified intrinsic matrix. The balanced and centred variants start from that result and
 * multiply a correction on the left, which must treat the rows of both images alike or the
 * alignment is lost. The other functions take a finished homography and derive local scales,
 * bounds or sampling steps from it.
 */
#include "dense/depth/rectification_geometry.h"

#include <cfloat>
#include <cmath>

#include "dense/building/transform_helpers.h"
#include "dense/depth/internal/small_geometry.h"
#include "numeric/linear_algebra.h"
#include "numeric/projection_matrix.h"
#include "numeric/relative_pose.h"

namespace orb {

using internal::unitOrZero;

namespace {

// The rows are the axes of the new frame, so multiplying by the matrix gives a vector's
// coordinates along them.
Matrix3x3 fromRows(const vector3<double>& r0, const vector3<double>& r1,
                   const vector3<double>& r2) {
    Matrix3x3 m;
    for (int c = 0; c < 3; ++c) {
        m(0, c) = r0[c];
        m(1, c) = r1[c];
        m(2, c) = r2[c];
    }
    return m;
}

Matrix3x3 intrinsicsOf(const double* P) {
    Matrix3x3 K, R;
    vector3<double> C;
    (void)decomposeProjection(P, K, R, C);  // always true
    return K;
}

// H applied to (x, y): the homogeneous product, divided by its third component.
vector2<double> apply(const Matrix3x3& H, double x, double y) {
    const vector3<double> q = H * vector3<double>(x, y, 1);
    return {q.x / q.z, q.y / q.z};
}

}  // namespace

bool rectifyingRotations(const double* PA, const double* PB, Matrix3x3& RA, Matrix3x3& RB) {
    // relativePose works in place, hence the copies; afterwards b1 describes B in A's frame, and Q
    // below is B's centre there, that is the baseline.
    double a1[12], b1[12];
    std::copy(PA, PA + 12, a1);
    std::copy(PB, PB + 12, b1);
    relativePose(a1, b1);
    Matrix3x3 K, R;
    vector3<double> Q;
    (void)decomposeProjection(b1, K, R, Q);  // always true
    // From x_B = R (x_A - Q) = R x_A + t.
    const vector3<double> t = -(R * Q);
    Matrix3x3 E;
    essentialFromPose(E, R, &t.x);

    // A's axes in A's frame.
    vector3<double> a = unitOrZero({-Q.y, Q.x, 0});
    vector3<double> b = unitOrZero({Q.x * Q.z, Q.y * Q.z, -(Q.x * Q.x + Q.y * Q.y)});
    vector3<double> c = a.cross(b);
    // The x axis has to point towards B. Negating it alone would leave a left-handed frame, so one
    // more axis is negated, chosen so that the z axis, c x a, looks forward.
    if (c.dot(Q) < 0) {
        c = -c;
        if (c.cross(a).z > 0) {
            b = -b;
        } else {
            a = -a;
        }
    }
    RA = fromRows(c, a, b);

    // B's y and z rows u, v from E = u b^T - v a^T (up to scale): the null vector of a 9 x 7
    // system in (scale, u, v).
    double M[9 * 7] = {};
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < 3; ++j) {
            double* row = M + 7 * (3 * k + j);
            // Element (k, j) of the equation: scale * E(k, j) - u[k] * b[j] + v[k] * a[j] = 0.
            row[0] = E(k, j);
            row[1 + k] = -b[j];
            row[4 + k] = a[j];
        }
    }
    double w[7], vT[49], work[14];
    svd(M, 7, 9, 7, w, nullptr, 9, vT, 7, work);
    // The last row of vT belongs to the smallest singular value. Its length and sign carry no
    // meaning and are settled below.
    const double* x = vT + 6 * 7;
    vector3<double> u(x[1], x[2], x[3]), v(x[4], x[5], x[6]);
    // One factor for both vectors makes their mean squared length 1 and keeps their ratio; for a
    // consistent pair each becomes a unit vector.
    const double scale = 1 / std::sqrt((u.norm2() + v.norm2()) / 2);
    u = u * scale;
    v = v * scale;
    const vector3<double> wAxis = unitOrZero(u.cross(v));
    // (u, v) and (-u, -v) solve the system equally well and give the same x axis. The solution
    // whose z axis, wAxis x u, points forward is taken.
    if (wAxis.cross(u).z < 0) {
        u = -u;
        v = -v;
    }
    RB = fromRows(wAxis, u, v);
    return true;
}

double rectifyingHomographies(const double* PA, const double* PB, Matrix3x3& HA, Matrix3x3& HB,
                              double width, double height, int divisor) {
    const Matrix3x3 KA = intrinsicsOf(PA), KB = intrinsicsOf(PB);
    Matrix3x3 RA, RB;
    (void)rectifyingRotations(PA, PB, RA, RB);  // always true
    const double fn = (KA(0, 0) + KA(1, 1) + KB(0, 0) + KB(1, 1)) * 0.25 / divisor;
    // Both images must use the same Kn: a different focal length or row offset in one of them
    // would pull corresponding rows apart.
    Matrix3x3 Kn = Matrix3x3::identity();
    Kn(0, 0) = Kn(1, 1) = fn;
    Kn(0, 2) = static_cast<float>(width) / 2.0f;
    Kn(1, 2) = static_cast<float>(height) / 2.0f;
    Matrix3x3 invA, invB;
    (void)inverse3x3(KA, invA);  // a singular K leaves a zero inverse
    (void)inverse3x3(KB, invB);
    // Read from the right: source pixel to viewing ray, ray into the rectified frame, ray to
    // rectified pixel. Being a pure rotation, the mapping does not depend on scene depth.
    HA = Kn * RA * invA;
    HB = Kn * RB * invB;
    return fn;
}

void localJacobianParts(const Matrix3x3& H, double x, double y, double& sx, double& sy, double& k) {
    const double w = H(2, 0) * x + H(2, 1) * y + H(2, 2);
    const double nu = H(0, 0) * x + H(0, 1) * y + H(0, 2);
    const double nv = H(1, 0) * x + H(1, 1) * y + H(1, 2);
    const double w2 = w * w;
    // Quotient rule on u = nu / w and v = nv / w.
    const double ux = (H(0, 0) * w - nu * H(2, 0)) / w2, uy = (H(0, 1) * w - nu * H(2, 1)) / w2;
    const double vx = (H(1, 0) * w - nv * H(2, 0)) / w2, vy = (H(1, 1) * w - nv * H(2, 1)) / w2;
    // The length of the Jacobian's second row is sy; sx is the determinant over sy and k the dot
    // product of the rows over sy. A quarter turn scaled by 2.5 has rows (0, -2.5) and (2.5, 0),
    // giving sx = sy = 2.5 and k = 0.
    sy = std::sqrt(vx * vx + vy * vy);
    sx = (ux * vy - uy * vx) / sy;
    k = (ux * vx + uy * vy) / sy;
}

bool balancedRectifyingHomographies(const double* PA, const double* PB, const double* pA,
                                    const double* pB, Matrix3x3& HA, Matrix3x3& HB) {
    (void)rectifyingHomographies(PA, PB, HA, HB, 0, 0, 1);
    double sxA, syA, kA, sxB, syB, kB;
    localJacobianParts(HA, pA[0], pA[1], sxA, syA, kA);
    localJacobianParts(HB, pB[0], pB[1], sxB, syB, kB);
    // With syA = 2 and syB = 4, t is 0.375 and the vertical scales become 0.75 and 1.5.
    const double t = (1 / syA + 1 / syB) * 0.5;
    // S times [[sx, k], [0, sy]] is t * sy times the identity: the first row of S stretches x to
    // the vertical scale and cancels the shear.
    const auto balance = [t](double sx, double sy, double k) {
        Matrix3x3 S = Matrix3x3::identity();
        S(0, 0) = sy * t / sx;
        S(0, 1) = -k * t / sx;
        S(1, 1) = t;
        return S;
    };
    // The second row of S is (0, t, 0) for both images, so equal rows remain equal; only the
    // columns are treated differently.
    HA = balance(sxA, syA, kA) * HA;
    HB = balance(sxB, syB, kB) * HB;
    return true;
}

RectifiedBox mappedImageBounds(unsigned width, unsigned height, const Matrix3x3& H) {
    // Starts inverted, and stays so when no corner lies in front of the horizon and no border is
    // crossed.
    RectifiedBox box = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
    const auto widen = [&](float u, float v) {
        box[0] = std::min(box[0], u);
        box[1] = std::min(box[1], v);
        box[2] = std::max(box[2], u);
        box[3] = std::max(box[3], v);
    };
    const double w = width, h = height;
    const double corners[4][2] = {{w, h}, {0, h}, {w, 0}, {0, 0}};
    for (const auto& p : corners) {
        const double den = H(2, 0) * p[0] + H(2, 1) * p[1] + H(2, 2);
        if (den > 0) {
            widen(static_cast<float>((H(0, 0) * p[0] + H(0, 1) * p[1] + H(0, 2)) / den),
                  static_cast<float>((H(1, 0) * p[0] + H(1, 1) * p[1] + H(1, 2)) / den));
        }
    }
    // Where the horizon (den = 0) crosses the border the image runs off to infinity.
    const auto horizon = [&](double x, double y) {
        // On the horizon the denominator is 0, so the signs of the numerators alone tell towards
        // which side the image runs off; a zero numerator counts as negative.
        const float nu = static_cast<float>(H(0, 0) * x + H(0, 1) * y + H(0, 2));
        const float nv = static_cast<float>(H(1, 0) * x + H(1, 1) * y + H(1, 2));
        widen(nu > 0 ? FLT_MAX : -FLT_MAX, nv > 0 ? FLT_MAX : -FLT_MAX);
    };
    // For an affine H the divisors are 0 and the quotients infinite or NaN; these fail the range
    // tests, so no crossing is recorded.
    const double yLeft = -H(2, 2) / H(2, 1), yRight = -(w * H(2, 0) + H(2, 2)) / H(2, 1);
    if (yLeft > 0 && yLeft < h) {
        horizon(0, yLeft);
    }
    if (yRight > 0 && yRight < h) {
        horizon(w, yRight);
    }
    const double xTop = -H(2, 2) / H(2, 0), xBottom = -(h * H(2, 1) + H(2, 2)) / H(2, 0);
    if (xTop > 0 && xTop < w) {
        horizon(xTop, 0);
    }
    if (xBottom > 0 && xBottom < w) {
        horizon(xBottom, h);
    }
    return box;
}

void limitBoxToCentre(RectifiedBox& box, unsigned width, unsigned height, const Matrix3x3& H,
                      float r) {
    const vector2<double> c = apply(H, double(width) / 2, double(height) / 2);
    const float cx = static_cast<float>(c.x), cy = static_cast<float>(c.y);
    // Sides only move inwards, and unbounded ones become finite. A box entirely outside the square
    // ends up inverted: 0..300 cut about 500 with r = 100 gives 400..300.
    box[0] = std::max(cx - r, box[0]);
    box[2] = std::min(cx + r, box[2]);
    box[1] = std::max(cy - r, box[1]);
    box[3] = std::min(cy + r, box[3]);
}

bool centredRectifyingHomographies(const double* PA, const double* PB, Matrix3x3& HA, Matrix3x3& HB,
                                   double width, double height) {
    (void)rectifyingHomographies(PA, PB, HA, HB, width, height, 1);
    for (Matrix3x3* H : {&HA, &HB}) {
        const vector3<double> q = *H * vector3<double>(width / 2, height / 2, 1);
        const double xc = q.z == 0 ? q.x : q.x / q.z;
        Matrix3x3 shift = Matrix3x3::identity();
        // The shift is purely horizontal, so rows stay aligned, but it differs between A and B and
        // therefore changes all disparities by one constant.
        shift(0, 2) = width / 2 - xc;
        *H = shift * *H;
    }
    return true;
}

bool rectifiedSamplingSteps(const Matrix3x3& H, const double* p, double& sx, double& sy) {
    const vector2<double> q = apply(H, p[0], p[1]);
    // Moving the rectified position of p to the origin lets the derivative of the inverse mapping
    // be read at (0, 0), where its denominator is just N(2, 2).
    Matrix3x3 shift = Matrix3x3::identity();
    shift(0, 2) = -q.x;
    shift(1, 2) = -q.y;
    Matrix3x3 N;
    (void)inverse3x3(shift * H, N);  // zero when singular
    const double n22 = N(2, 2) * N(2, 2);
    // Length of the derivative along the rectified x axis, by the quotient rule. H = diag(2, 0.5,
    // 1) has N = diag(0.5, 2, 1), so sx = 0.5 and sy = 2.
    sx = std::hypot(N(0, 0) * N(2, 2) - N(0, 2) * N(2, 0), N(1, 0) * N(2, 2) - N(1, 2) * N(2, 0)) /
         n22;
    sy = std::hypot(N(0, 1) * N(2, 2) - N(0, 2) * N(2, 1), N(1, 1) * N(2, 2) - N(1, 2) * N(2, 1)) /
         n22;
    return true;
}

}  // namespace orb
