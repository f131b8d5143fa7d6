/*
 * Refines a fundamental matrix by way of cameras: F becomes a projective camera pair, the selected
 * pairs become 3D points, the solver adjusts the second camera and the points in place, and F is
 * read back from the cameras. The first camera stays [I | 0], which fixes most of the projective
 * freedom and makes its prediction simply (u, v). The two callbacks and the problem setup share
 * one layout, so a change to the parameter or measurement order has to be made in all of them.
 */
#include "numeric/fundamental_refine.h"

#include "numeric/epipolar.h"
#include "numeric/internal/camera_refine_layout.h"
#include "numeric/linear_algebra.h"
#include "numeric/numeric_trace.h"
#include "numeric/triangulation.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orb {

namespace {

// Order x1, y1, x2, y2. The Jacobian also writes this 4 as a literal in its offsets, so the
// constant cannot be changed alone.
constexpr int kPairMeasurements = 4;

}  // namespace

// With F = U·W·Vᵀ, the singular vectors are the rows of uT and vT. The third row belongs to the
// smallest singular value, which is zero for a rank-2 F, so it is the null vector on that side.
void fundamentalEpipoles(const double* F, double* e1, double* e2) {
    double a[9], w[3], uT[9], vT[9];
    std::copy(F, F + 9, a);
    svd(a, 3, 3, 3, w, uT, 3, vT, 3, nullptr);
    for (int k = 0; k < 3; ++k) {
        e1[k] = vT[6 + k];
        e2[k] = uT[6 + k];
    }
}

// For unit e2 with e2ᵀ·F = 0, applying [e2]× twice gives -F, which is why this pair leads back to
// a multiple of F. With e2 = (0, 0, 1) the rows of P2 are (-r1, 0), (r0, 0) and (0, 0, 0, 1). P2
// is written while the rows of F are still being read, so the two must not overlap.
void canonicalCamerasFromFundamental(const double* F, double* P1, double* P2) {
    double e1[3], e2[3];
    fundamentalEpipoles(F, e1, e2);
    const double ex = e2[0], ey = e2[1], ez = e2[2];
    const double* r0 = F;
    const double* r1 = F + 3;
    const double* r2 = F + 6;
    for (int k = 0; k < 12; ++k) {
        P1[k] = 0;
    }
    P1[0] = P1[5] = P1[10] = 1;
    for (int j = 0; j < 3; ++j) {
        P2[j] = -ez * r1[j] + ey * r2[j];
        P2[4 + j] = ez * r0[j] - ex * r2[j];
        P2[8 + j] = -ey * r0[j] + ex * r1[j];
    }
    P2[3] = ex;
    P2[7] = ey;
    P2[11] = ez;
}

int twoViewProjection(const SparseLMProblem& problem, const double* camera, const double* points,
                      double* predictions) {
    const double* c = camera;
    for (std::uint64_t i = 0; i < problem.blockCount; ++i) {
        const double* p = points + i * problem.blockStride;
        // The homogeneous point (u, v, 1, w) is (u/w, v/w, 1/w), so w acts as an inverse depth and
        // w = 0 is a point at infinity, which needs no special case. With P2 = [I | (1, 0, 0)],
        // the block (2, 3, 0.5) gives d = 1 and the predictions (2, 3, 2.5, 3).
        const double u = p[0], v = p[1], w = p[2];
        const double d = c[8] * u + c[9] * v + c[10] + c[11] * w;
        double* out = predictions + i * kPairMeasurements;
        out[0] = u;
        out[1] = v;
        out[2] = (c[0] * u + c[1] * v + c[2] + c[3] * w) / d;
        out[3] = (c[4] * u + c[5] * v + c[6] + c[7] * w) / d;
    }
    return 0;
}

// Quotient rule on x2 = a / d and y2 = b / d, with o = 1 / d: each derivative is numerator' · o -
// numerator · d' · o². Parameter k starts at offset 4k within a point, so the derivative of y2 by
// c5 is at 4 · 5 + 3 = 23.
int twoViewJacobian(const SparseLMProblem& problem, const double* camera, const double* points,
                    double* jacobian) {
    const double* c = camera;
    constexpr int perPoint =
        (internal::kCameraEntries + internal::kPointParameters) * kPairMeasurements;
    for (std::uint64_t i = 0; i < problem.blockCount; ++i) {
        const double* p = points + i * problem.blockStride;
        const double u = p[0], v = p[1], w = p[2];
        const double o = 1 / (c[8] * u + c[9] * v + c[10] + c[11] * w);
        const double a = c[0] * u + c[1] * v + c[2] + c[3] * w;
        const double b = c[4] * u + c[5] * v + c[6] + c[7] * w;
        const double s[4] = {u, v, 1, w};
        double* J = jacobian + i * perPoint;
        // c0..c3 enter only x2, c4..c7 only y2, and c8..c11 the shared denominator, hence both.
        // The first image does not depend on this camera, so its two derivatives are zero.
        for (int k = 0; k < 4; ++k) {
            double* r0 = J + 4 * k;        // c0..c3
            double* r1 = J + 4 * (4 + k);  // c4..c7
            double* r2 = J + 4 * (8 + k);  // c8..c11
            r0[0] = r0[1] = r0[3] = 0;
            r0[2] = s[k] * o;
            r1[0] = r1[1] = r1[2] = 0;
            r1[3] = s[k] * o;
            r2[0] = r2[1] = 0;
            r2[2] = -s[k] * a * o * o;
            r2[3] = -s[k] * b * o * o;
        }
        // Parameters 12 to 14 are u, v and w. c2, c6 and c10 are absent below because they
        // multiply the constant third coordinate 1.
        double* du = J + 4 * 12;
        double* dv = J + 4 * 13;
        double* dw = J + 4 * 14;
        du[0] = 1;
        du[1] = 0;
        du[2] = c[0] * o - c[8] * a * o * o;
        du[3] = c[4] * o - c[8] * b * o * o;
        dv[0] = 0;
        dv[1] = 1;
        dv[2] = c[1] * o - c[9] * a * o * o;
        dv[3] = c[5] * o - c[9] * b * o * o;
        dw[0] = 0;
        dw[1] = 0;
        dw[2] = c[3] * o - c[11] * a * o * o;
        dw[3] = c[7] * o - c[11] * b * o * o;
    }
    return 0;
}

int refineFundamental(double* F, const double* points1, const double* points2, std::size_t n,
                      const unsigned char* mask, int maxIterations, double threshold) {
    // An upper bound used only for reserving memory, since pairs may still be dropped after
    // triangulation.
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        m += (!mask || mask[i]) ? 1 : 0;
    }
    std::vector<double> params;
    std::vector<double> observations;
    params.reserve(m * internal::kPointParameters);
    observations.reserve(m * kPairMeasurements);

    double P1[12], P2[12];
    canonicalCamerasFromFundamental(F, P1, P2);
    for (std::size_t i = 0; i < n; ++i) {
        if (mask && !mask[i]) {
            continue;
        }
        const double* p1 = points1 + 2 * i;
        const double* p2 = points2 + 2 * i;
        double X[4];
        triangulateTwoViews(X, P1, P2, p1, p2);
        // (u, v, w) stands for (u, v, 1, w): a point with X2 = 0 has no such form.
        const double u = X[0] / X[2], v = X[1] / X[2], w = X[3] / X[2];
        // Division by a zero X2 gives infinity or NaN, which this test catches. It comes before
        // both inserts, so block i of params always matches block i of observations.
        if (!(std::isfinite(u) && std::isfinite(v) && std::isfinite(w))) {
            continue;
        }
        params.insert(params.end(), {u, v, w});
        observations.insert(observations.end(), {p1[0], p1[1], p2[0], p2[1]});
    }

    SparseLMProblem problem{};
    problem.sharedCount = internal::kCameraEntries;
    problem.blockDof = internal::kPointParameters;
    problem.blockStride = internal::kPointParameters;
    problem.blockResidualCount = kPairMeasurements;
    // Counted from the stored points, not from m, because of the dropped pairs. The pointers below
    // are taken after the last insert, as growth could move the arrays.
    problem.blockCount = params.size() / internal::kPointParameters;
    problem.shared = P2;
    problem.blocks = params.data();
    problem.observations = observations.data();
    problem.residuals = twoViewProjection;
    problem.jacobian = twoViewJacobian;
    problem.verbosity = optimizerTraceLevel();
    problem.threshold = threshold;
    problem.maxIterations = maxIterations;
    if (problem.blockCount > 0) {
        (void)levenbergMarquardtSparse(problem);  // the cameras hold its best values either way
    }

    // F has been only read until here. Rebuilding it from cameras brings it back to rank 2 at
    // most, whatever the adjustment did to the entries of P2, but with an arbitrary scale.
    fundamentalFromProjections(F, P1, P2);
    double norm = 0;
    for (int k = 0; k < 9; ++k) {
        norm += F[k] * F[k];
    }
    // A zero matrix (no camera pair to read back) stays zero rather than turning into NaN.
    if (norm > 0) {
        norm = std::sqrt(norm);
        for (int k = 0; k < 9; ++k) {
            F[k] /= norm;
        }
    }
    return 1;
}

}  // namespace orb
