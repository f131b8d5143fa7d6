/*
 * Refines a trifocal tensor by bundle adjustment and derives calibrated cameras from one. For the
 * refinement the tensor becomes canonical cameras, usable triplets are packed into point blocks
 * with matching observations, the sparse Levenberg-Marquardt solver adjusts both through the two
 * callbacks, and a tensor is rebuilt from the result. The callbacks and the packing must agree on
 * one layout: 24 shared camera values, three values per point and six residuals per triplet. The
 * calibrated cameras take a separate, direct route through the pairwise fundamental matrices.
 */
#include "numeric/trifocal_refine.h"

#include "foundation/matrix.h"
#include "foundation/vector.h"
#include "numeric/camera_pair.h"
#include "numeric/epipolar.h"
#include "numeric/internal/camera_refine_layout.h"
#include "numeric/linear_algebra.h"
#include "numeric/numeric_trace.h"
#include "numeric/projection_matrix.h"
#include "numeric/triangulation.h"
#include "numeric/trifocal.h"
#include "numeric/vector_kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orb {

namespace {

constexpr int kSharedParameters = 2 * internal::kCameraEntries;
constexpr int kTripletMeasurements = 6;
// (24 + 3) · 6 = 162 values: one column of six derivatives for each parameter that the block's
// residuals depend on.
constexpr int kJacobianPerPoint =
    (kSharedParameters + internal::kPointParameters) * kTripletMeasurements;

// Cameras are row-major, so C, C + 4 and C + 8 passed as row select rows 0, 1 and 2.
double dot4(const double* row, const double* X) {
    return row[0] * X[0] + row[1] * X[1] + row[2] * X[2] + row[3] * X[3];
}

// out (3x4) = M (3x3) · P (3x4).
void multiply3x3By3x4(const double* M, const double* P, double* out) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            out[4 * r + c] = M[3 * r] * P[c] + M[3 * r + 1] * P[4 + c] + M[3 * r + 2] * P[8 + c];
        }
    }
}

// A fundamental matrix has no scale of its own. Unit norm gives the equations built from F13 and
// F23 comparable weight in the linear system for the third camera. A zero matrix is left as it is,
// which avoids dividing by zero.
void normaliseFrobenius(double* F) {
    double sum = 0;
    for (int i = 0; i < 9; ++i) {
        sum += F[i] * F[i];
    }
    const double norm = std::sqrt(sum);
    if (norm > 0) {
        for (int i = 0; i < 9; ++i) {
            F[i] /= norm;
        }
    }
}

}  // namespace

// Writes the predicted pixels, not differences: the measured ones reach the solver separately as
// problem.observations, in the same order of six per block.
int trifocalBundleResiduals(const SparseLMProblem& problem, const double* shared,
                            const double* blocks, double* out) {
    const double* A = shared;
    const double* B = shared + internal::kCameraEntries;
    for (std::uint64_t i = 0; i < problem.blockCount; ++i) {
        const double* p = blocks + i * problem.blockStride;
        // With the third coordinate fixed at 1, w is the inverse depth, and a point at infinity is
        // simply w = 0. The first camera [I | 0] then projects X to (x, y), which is why the first
        // two outputs are copies.
        const double X[4] = {p[0], p[1], 1, p[2]};
        const double sa = dot4(A + 8, X);
        const double sb = dot4(B + 8, X);
        double* o = out + i * kTripletMeasurements;
        o[0] = p[0];
        o[1] = p[1];
        o[2] = dot4(A, X) / sa;
        o[3] = dot4(A + 4, X) / sa;
        o[4] = dot4(B, X) / sb;
        o[5] = dot4(B + 4, X) / sb;
    }
    return 0;
}

int trifocalBundleJacobian(const SparseLMProblem& problem, const double* shared,
                           const double* blocks, double* out) {
    const double* cameras[2] = {shared, shared + internal::kCameraEntries};
    for (std::uint64_t i = 0; i < problem.blockCount; ++i) {
        const double* p = blocks + i * problem.blockStride;
        const double X[4] = {p[0], p[1], 1, p[2]};
        double* J = out + i * kJacobianPerPoint;
        // Only the non-zero derivatives are written below. A camera does not affect the other
        // views, so the columns of A keep zeros in rows 0, 1, 4 and 5.
        std::fill(J, J + kJacobianPerPoint, 0.0);
        // The point columns follow the 24 camera columns, from offset 144. The two ones below
        // therefore land at 144 and 151.
        double* point = J + kSharedParameters * kTripletMeasurements;
        point[0 * kTripletMeasurements + 0] = 1;  // ∂x/∂x
        point[1 * kTripletMeasurements + 1] = 1;  // ∂y/∂y
        for (int v = 0; v < 2; ++v) {
            const double* C = cameras[v];
            // Each residual is a quotient u · s or w · s, with s the inverse of the depth. Entries
            // of the first two rows enter linearly and give X[c] · s; entries of the third row act
            // through s and give the terms in -s².
            const double s = 1 / dot4(C + 8, X);
            const double u = dot4(C, X);
            const double w = dot4(C + 4, X);
            const int ru = 2 + 2 * v;  // residual index of this view's x; ru + 1 its y
            double* g = J + v * internal::kCameraEntries * kTripletMeasurements;
            for (int c = 0; c < 4; ++c) {
                g[c * kTripletMeasurements + ru] = X[c] * s;
                g[(4 + c) * kTripletMeasurements + ru + 1] = X[c] * s;
                g[(8 + c) * kTripletMeasurements + ru] = -u * X[c] * s * s;
                g[(8 + c) * kTripletMeasurements + ru + 1] = -w * X[c] * s * s;
            }
            // Point coordinates x, y, w are entries 0, 1, 3 of X.
            const int entry[internal::kPointParameters] = {0, 1, 3};
            // Entry 2 of X is the constant 1 and has no column. The camera entry e appears in both
            // numerator and depth, hence the two terms of the quotient rule.
            for (int k = 0; k < internal::kPointParameters; ++k) {
                const int e = entry[k];
                point[k * kTripletMeasurements + ru] = C[e] * s - C[8 + e] * u * s * s;
                point[k * kTripletMeasurements + ru + 1] = C[4 + e] * s - C[8 + e] * w * s * s;
            }
        }
    }
    return 0;
}

bool refineTrifocal(double* T, const double* points1, const double* points2, const double* points3,
                    std::size_t n, const unsigned char* mask, double tolerance, int maxIterations) {
    double P1[internal::kCameraEntries], cameras[kSharedParameters];
    camerasFromTrifocal(T, P1, cameras, cameras + internal::kCameraEntries);
    // P2 and P3 point into cameras, which the solver updates in place, so after the solve they
    // name the refined cameras. P1 is not among the parameters and stays fixed.
    const double* P2 = cameras;
    const double* P3 = cameras + internal::kCameraEntries;

    std::vector<double> blocks, observations;
    blocks.reserve(internal::kPointParameters * n);
    observations.reserve(kTripletMeasurements * n);
    for (std::size_t i = 0; i < n; ++i) {
        if (mask && !mask[i]) {
            continue;
        }
        const double* x1 = points1 + 2 * i;
        const double* x2 = points2 + 2 * i;
        const double* x3 = points3 + 2 * i;
        const double measured[kTripletMeasurements] = {x1[0], x1[1], x2[0], x2[1], x3[0], x3[1]};
        double X[4];
        triangulateThreeViewsInverseDepth(X, P1, P2, P3, x1, x2, x3);
        // Division by the third coordinate brings X to the form (x, y, 1, w): (2, 4, 8, 2), at
        // depth 4, becomes (0.25, 0.5, 0.25). A zero third coordinate gives a non-finite start,
        // which the next check drops.
        const double start[internal::kPointParameters] = {X[0] / X[2], X[1] / X[2], X[3] / X[2]};
        if (!allFinite(measured, kTripletMeasurements) ||
            !allFinite(start, internal::kPointParameters)) {
            continue;
        }
        // Both arrays grow together, so observation group i keeps belonging to block i whatever
        // was skipped.
        observations.insert(observations.end(), measured, measured + kTripletMeasurements);
        blocks.insert(blocks.end(), start, start + internal::kPointParameters);
    }

    SparseLMProblem problem{};
    problem.sharedCount = kSharedParameters;
    problem.blockDof = internal::kPointParameters;
    problem.blockStride = internal::kPointParameters;
    problem.blockResidualCount = kTripletMeasurements;
    // Counted from what was packed, since masked or non-finite triplets make this smaller than n.
    problem.blockCount = blocks.size() / internal::kPointParameters;
    problem.shared = cameras;
    problem.blocks = blocks.data();
    problem.observations = observations.data();
    problem.residuals = trifocalBundleResiduals;
    problem.jacobian = trifocalBundleJacobian;
    problem.verbosity = optimizerTraceLevel();
    problem.threshold = tolerance;
    problem.maxIterations = maxIterations;
    (void)levenbergMarquardtSparse(problem);  // the cameras hold its best values either way

    // Built in a temporary so that T is still intact if the result turns out not to be finite.
    double refined[27];
    trifocalFromCameras(refined, P1, P2, P3);
    if (!allFinite(refined, 27)) {
        return false;
    }
    std::copy(refined, refined + 27, T);
    return true;
}

bool metricCamerasFromTrifocal(const double* T, double* P1, double* P2, double* P3,
                               const double* K1, const double* K2, const double* K3,
                               const double* points1, const double* points2, std::size_t n,
                               const unsigned char* mask) {
    double Q1[12], Q2[12], Q3[12];
    camerasFromTrifocal(T, Q1, Q2, Q3);
    // Fundamental matrices do not change with the projective frame, so those taken from the
    // canonical cameras also hold for the metric cameras found next.
    double F12[9], F13[9], F23[9];
    fundamentalFromProjections(F12, Q1, Q2);
    fundamentalFromProjections(F13, Q1, Q3);
    fundamentalFromProjections(F23, Q2, Q3);
    normaliseFrobenius(F12);
    normaliseFrobenius(F13);
    normaliseFrobenius(F23);

    // Has to come before the third camera, whose equations use the metric P1 and P2 and so place
    // it in their frame and scale.
    calibratedCamerasFromFundamental(F12, P1, P2, K1, K2, points1, points2, n, mask);

    // The third camera X makes Xᵀ·A1 and Xᵀ·A2 skew-symmetric: for c ≤ d the (c, d) and (d, c)
    // entries of each product sum to zero, one equation per pair and product.
    double A[2][12];
    multiply3x3By3x4(F13, P1, A[0]);
    multiply3x3By3x4(F23, P2, A[1]);
    // Ten pairs c ≤ d for each of the two products give 20 equations in the 12 entries of X.
    double system[20 * 12] = {};
    int row = 0;
    for (int c = 0; c < 4; ++c) {
        for (int d = c; d < 4; ++d) {
            for (const auto& a : A) {
                double* eq = system + 12 * row++;
                for (int r = 0; r < 3; ++r) {
                    // On the diagonal the entry itself must vanish. Off it, the sum of X(r, c) ·
                    // a(r, d) and X(r, d) · a(r, c) over r must vanish, so for c = 0, d = 1, r = 0
                    // the coefficient of X(0, 0) is a[1] and that of X(0, 1) is a[0].
                    if (c == d) {
                        eq[4 * r + c] = a[4 * r + c];
                    } else {
                        eq[4 * r + d] = a[4 * r + c];
                        eq[4 * r + c] = a[4 * r + d];
                    }
                }
            }
        }
    }
    double w[12], vT[144];
    svd(system, 12, 20, 12, w, nullptr, 0, vT, 12, nullptr);
    // The last right singular vector belongs to the smallest singular value: the unit vector that
    // comes closest to satisfying all equations. Its scale and sign are arbitrary.
    const double* X = vT + 11 * 12;

    Matrix3x3 K, R, calibration;
    vector3<double> centre;
    decomposeProjection(X, K, R, centre);
    // The K found by the decomposition is dropped in favour of the given K3. Composing afresh from
    // K3, rotation and centre also removes the arbitrary scale of X.
    std::copy(K3, K3 + 9, calibration.m);
    composeProjection(P3, calibration, R, centre);
    return true;
}

}  // namespace orb
