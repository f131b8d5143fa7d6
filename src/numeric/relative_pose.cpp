/*
 * Recovers camera poses relative to the first view and refines them by minimising reprojection
 * error. Projection matrices are row-major 3x4 arrays K·[R | −R·C], and the refinements first move
 * the cameras into the frame where the first one is K1·[I | 0]. Selected correspondences are then
 * triangulated into point blocks, and a sparse Levenberg-Marquardt solver adjusts blocks and
 * camera parameters together, calling back into the residual and Jacobian functions at the end.
 * Those callbacks and the refinements share one implicit layout for parameters, blocks,
 * observations and context, so a change to it has to be made on both sides.
 */
#include "numeric/relative_pose.h"

#include "numeric/epipolar.h"
#include "numeric/internal/point_mask.h"
#include "numeric/levenberg_marquardt.h"
#include "numeric/linear_algebra.h"
#include "numeric/numeric_trace.h"
#include "numeric/projection_matrix.h"
#include "numeric/rotation.h"
#include "numeric/triangulation.h"
#include "numeric/trifocal.h"
#include "numeric/vector_kernels.h"

#include <cmath>
#include <vector>

namespace orb {

namespace {

// Problem layout of the two-view refinement.
constexpr int kPairShared = 6;
// Six parameters for each camera after the first: the second uses 0 to 5 and the third 6 to 11.
// The first camera is fixed and has none.
constexpr int kTripleShared = 12;
// A point is stored as (u, v, ρ) = (X/Z, Y/Z, W/Z), with Z held at 1. Being an inverse depth, ρ
// can reach 0 for a point at infinity without any value overflowing.
constexpr int kPointDof = 3;
// One x and one y per view, in view order.
constexpr int kPairResiduals = 4;
constexpr int kTripleResiduals = 6;

// Centre of the first camera; with it the last column −K·R·C of a projection vanishes.
const vector3<double> kOrigin{0.0, 0.0, 0.0};

// Projection into one view of the homogeneous point X by the 3x4 matrix P.
void project(const double* P, const double* X, double* q) {
    // The result stays homogeneous, and callers divide by q[2] themselves. q must not overlap X,
    // because X is read again after q[0] has been written.
    for (int r = 0; r < 3; ++r) {
        q[r] = P[4 * r] * X[0] + P[4 * r + 1] * X[1] + P[4 * r + 2] * X[2] + P[4 * r + 3] * X[3];
    }
}

// Derivative of (q0/q2, q1/q2) for a derivative dq of q (quotient rule).
void quotientDerivative(const double* q, const double* dq, double* out) {
    // For q = (2, 4, 2) and dq = (1, 0, 1), inv is 0.5 and inv2 is 0.25, giving out = (0.5 − 0.5,
    // 0 − 1) = (0, −1). q[2] must not be zero; a point in the camera's principal plane has no
    // finite image.
    const double inv = 1.0 / q[2];
    const double inv2 = inv * inv;
    out[0] = dq[0] * inv - q[0] * dq[2] * inv2;
    out[1] = dq[1] * inv - q[1] * dq[2] * inv2;
}

// One camera of a refinement: K·[R | −R·C] from its intrinsics and the shared parameters
// (rotation vector, centre), with the rotation derivative kept for the Jacobian.
struct CameraState {
    // KR is kept because the derivative by the centre is −ρ·K·R, so sharedRows can read its
    // columns directly.
    Matrix3x3 K, R, KR;
    vector3<double> C;
    double P[12];
    // Three row-major 3x3 matrices in sequence, one for each component of the rotation vector.
    double dR[27];

    // Reads 9 intrinsics and 6 shared values from the given addresses, so the caller selects the
    // camera by offset: shared + 6 is the third one.
    CameraState(const double* intrinsics, const double* shared) {
        for (int i = 0; i < 9; ++i) {
            K.m[i] = intrinsics[i];
        }
        rodriguesToMatrix(vector3<double>(shared[0], shared[1], shared[2]), R, dR);
        C = vector3<double>(shared[3], shared[4], shared[5]);
        KR = K * R;
        composeProjection(P, K, R, C);
    }

    // Rows of the Jacobian by this camera's 6 shared parameters, for the block (u, v, ρ): writes
    // the two derivatives of the view's (x, y) into rows[j * stride + offset] for j = 0..5.
    void sharedRows(const double* X, double* rows, int stride, int offset) const {
        // With x = (u, v, 1) the projection is q = K·R·(x − ρ·C), and d below is that bracket. Its
        // last component uses the literal 1.0 instead of X[2], so X must come in with X[2] equal
        // to 1.
        double q[3];
        project(P, X, q);
        const vector3<double> d(X[0] - X[3] * C.x, X[1] - X[3] * C.y, 1.0 - X[3] * C.z);
        for (int j = 0; j < 3; ++j) {
            Matrix3x3 dRj;
            for (int k = 0; k < 9; ++k) {
                dRj.m[k] = dR[9 * j + k];
            }
            // The rotation vector acts only through R, so replacing R by its j-th derivative gives
            // the derivative of q.
            const vector3<double> g = K * (dRj * d);
            const double dq[3] = {g.x, g.y, g.z};
            quotientDerivative(q, dq, rows + j * stride + offset);
        }
        for (int k = 0; k < 3; ++k) {
            // Moving the centre along axis k shifts q by −ρ times column k of K·R. At ρ = 0 these
            // rows are zero: a point at infinity says nothing about translation.
            const double dq[3] = {-X[3] * KR(0, k), -X[3] * KR(1, k), -X[3] * KR(2, k)};
            quotientDerivative(q, dq, rows + (3 + k) * stride + offset);
        }
    }

    // Rows by the block's own (u, v, ρ): columns 0, 1 and 3 of P.
    void pointRows(const double* X, double* rows, int stride, int offset) const {
        pointRowsOf(P, X, rows, stride, offset);
    }

    // Static so that it also serves the first camera, which has a plain P and no CameraState.
    static void pointRowsOf(const double* P, const double* X, double* rows, int stride,
                            int offset) {
        double q[3];
        project(P, X, q);
        // Since q is linear in X, its derivative by one component is the matching column of P.
        // Column 2 is skipped because Z is fixed at 1. For the first camera column 3 is zero, so
        // its image does not react to ρ.
        const int columns[3] = {0, 1, 3};
        for (int j = 0; j < 3; ++j) {
            const int c = columns[j];
            const double dq[3] = {P[c], P[4 + c], P[8 + c]};
            quotientDerivative(q, dq, rows + j * stride + offset);
        }
    }
};

// P1 = K1·[I | 0] of the refinements.
void firstCamera(const double* K1, double* P1) {
    // With identity rotation and zero centre the result is K1 followed by a zero column. The
    // callbacks rebuild it on each call from the first 9 context values.
    Matrix3x3 K;
    for (int i = 0; i < 9; ++i) {
        K.m[i] = K1[i];
    }
    composeProjection(P1, K, Matrix3x3::identity(), kOrigin);
}

void writeProjection(const double* P, double* out) {
    for (int i = 0; i < 12; ++i) {
        out[i] = P[i];
    }
}

// Appends the point block (X/Z, Y/Z, W/Z) of the homogeneous point X; false, appending nothing,
// when it is not finite.
bool appendPointBlock(std::vector<double>& blocks, const double* X) {
    // For X = (2, 4, 2, 1) the block is (1, 2, 0.5), a point at depth 2. A zero Z gives infinity
    // or NaN, which the check rejects, whereas W = 0 is accepted as ρ = 0. On false the caller
    // must also leave out the observations, or later blocks would be paired with the wrong
    // measurements.
    const double block[3] = {X[0] / X[2], X[1] / X[2], X[3] / X[2]};
    if (!allFinite(block, 3)) {
        return false;
    }
    blocks.insert(blocks.end(), block, block + 3);
    return true;
}

// Refines the shared camera parameters together with the point blocks (residualsPerPoint
// observations each); without any point the start values stay as they are.
void refinePointBlocks(double* shared, int sharedCount, int residualsPerPoint,
                       std::vector<double>& blocks, const std::vector<double>& observations,
                       SparseLMResidualsFn residuals, SparseLMJacobianFn jacobian, double* context,
                       double threshold, int maxIterations) {
    const std::size_t m = blocks.size() / kPointDof;
    if (m == 0) {
        return;
    }
    // Value initialisation clears the fields not set below. The problem only borrows pointers:
    // shared and blocks are updated in place, and the vectors must outlive the solver call.
    SparseLMProblem problem{};
    problem.sharedCount = sharedCount;
    problem.blockDof = kPointDof;
    problem.blockStride = kPointDof;
    problem.blockResidualCount = residualsPerPoint;
    problem.blockCount = m;
    problem.shared = shared;
    problem.blocks = blocks.data();
    problem.observations = observations.data();
    problem.residuals = residuals;
    problem.jacobian = jacobian;
    problem.context = context;
    problem.verbosity = numericVerbosity();
    problem.threshold = threshold;
    problem.maxIterations = maxIterations;
    (void)levenbergMarquardtSparse(problem);  // not consulted: the values hold its best state
}

}  // namespace

// Rewrites both cameras in place for the frame x' = R1·(x − C1), which turns the second rotation
// into R2·R1ᵀ and its centre into R1·(C2 − C1). With R1 = I, C1 = (1, 0, 0) and C2 = (3, 0, 0) the
// new centre is (2, 0, 0), so the baseline keeps its length. Both inputs are decomposed before
// either is overwritten.
void relativePose(double* P1, double* P2) {
    Matrix3x3 K1, R1, K2, R2, R1t;
    vector3<double> C1, C2;
    decomposeProjection(P1, K1, R1, C1);
    decomposeProjection(P2, K2, R2, C2);
    transpose(R1, R1t);
    composeProjection(P1, K1, Matrix3x3::identity(), kOrigin);
    composeProjection(P2, K2, R2 * R1t, R1 * (C2 - C1));
}

// Applies the same change of frame to three cameras. One rotation and one shift act on both
// remaining centres, so the ratio of the baselines is preserved.
void relativePoseThreeViews(double* P1, double* P2, double* P3) {
    Matrix3x3 K1, R1, K2, R2, K3, R3, R1t;
    vector3<double> C1, C2, C3;
    decomposeProjection(P1, K1, R1, C1);
    decomposeProjection(P2, K2, R2, C2);
    decomposeProjection(P3, K3, R3, C3);
    transpose(R1, R1t);
    composeProjection(P1, K1, Matrix3x3::identity(), kOrigin);
    composeProjection(P2, K2, R2 * R1t, R1 * (C2 - C1));
    composeProjection(P3, K3, R3 * R1t, R1 * (C3 - C1));
}

void essentialFromPose(Matrix3x3& E, const Matrix3x3& R, const double* t) {
    Matrix3x3 tx;
    tx.m[1] = -t[2];
    tx.m[2] = t[1];
    tx.m[3] = t[2];
    tx.m[5] = -t[0];
    tx.m[6] = -t[1];
    tx.m[7] = t[0];
    E = tx * R;
}

// Splits E into its four possible poses and keeps the one that puts the most selected points in
// front of both cameras. It works on bearings, so P1 and P2 come out without intrinsics, and the
// translation has unit length because E does not determine its scale.
bool decomposeEssential(const Matrix3x3& E, double* P1, double* P2, const vector3<double>* first,
                        const vector3<double>* second, std::size_t n, const unsigned char* mask) {
    double a[9], w[3], uT[9], vT[9], work[8];
    for (int i = 0; i < 9; ++i) {
        a[i] = E.m[i];
    }
    svd(a, 3, 3, 3, w, uT, 3, vT, 3, work);
    // Negating all nine entries of a 3x3 matrix flips its determinant. With both factors made
    // proper rotations, Ra and Rb below get determinant +1 instead of being reflections; the sign
    // this may change in E is arbitrary anyway.
    if (determinant3x3(uT) < 0) {
        for (double& x : uT) {
            x = -x;
        }
    }
    if (determinant3x3(vT) < 0) {
        for (double& x : vT) {
            x = -x;
        }
    }

    // Rows of uT and vT are the singular vectors u1..u3 and v1..v3.
    double Ra[9], Rb[9];
    // Ra is u2·v1ᵀ − u1·v2ᵀ + u3·v3ᵀ, and Rb flips the first two terms, a half turn about the
    // baseline u3. This needs u3 and v3 to belong to the zero singular value, so the order in
    // which svd returns them matters.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const double a21 = uT[3 + r] * vT[c];
            const double a12 = uT[r] * vT[3 + c];
            const double a33 = uT[6 + r] * vT[6 + c];
            Ra[3 * r + c] = a21 - a12 + a33;
            Rb[3 * r + c] = -a21 + a12 + a33;
        }
    }
    double candidates[4][12];
    // Candidates 0 and 1 are Ra with +u3 and −u3, candidates 2 and 3 are Rb with the same two
    // signs.
    for (int k = 0; k < 4; ++k) {
        const double* R = k < 2 ? Ra : Rb;
        const double sign = (k % 2 == 0) ? 1.0 : -1.0;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                candidates[k][4 * r + c] = R[3 * r + c];
            }
            candidates[k][4 * r + 3] = sign * uT[6 + r];
        }
    }

    // The candidates are relative to a first camera [I | 0], so P1 has to be filled before the
    // triangulation below uses it.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            P1[4 * r + c] = r == c ? 1.0 : 0.0;
        }
    }

    std::size_t votes[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        if (!internal::selected(mask, i)) {
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            double X[4];
            triangulateTwoBearings(X, P1, candidates[k], first[i], second[i]);
            // X and −X are the same homogeneous point but would give opposite depth signs;
            // dividing by W settles the sign. If W is zero and the depths become NaN, both
            // comparisons fail and no vote is cast.
            for (int j = 0; j < 3; ++j) {
                X[j] /= X[3];
            }
            X[3] = 1.0;
            const double* P = candidates[k];
            // Depth is measured along the bearing and not along z, so a bearing with negative z is
            // judged correctly too.
            const double depth1 = X[0] * first[i].x + X[1] * first[i].y + X[2] * first[i].z;
            double q[3];
            project(P, X, q);
            const double depth2 = q[0] * second[i].x + q[1] * second[i].y + q[2] * second[i].z;
            if (depth1 > 0 && depth2 > 0) {
                ++votes[k];
            }
        }
    }
    // The strict comparison keeps the lowest index on a tie, so without any votes, for example
    // when n is 0, candidate 0 is returned.
    int winner = 0;
    for (int k = 1; k < 4; ++k) {
        if (votes[k] > votes[winner]) {
            winner = k;
        }
    }
    writeProjection(candidates[winner], P2);
    return true;
}

bool refineRelativePose(double* P1, double* P2, const vector2<double>* first,
                        const vector2<double>* second, std::size_t n, const unsigned char* mask,
                        double threshold, int maxIterations) {
    // The change of frame happens on copies, so P1 and P2 keep their start values until the
    // refined result is written.
    double c1[12], c2[12];
    for (int i = 0; i < 12; ++i) {
        c1[i] = P1[i];
        c2[i] = P2[i];
    }
    relativePose(c1, c2);
    Matrix3x3 K1, R1, K2, R;
    vector3<double> C1, C;
    decomposeProjection(c1, K1, R1, C1);
    decomposeProjection(c2, K2, R, C);
    vector3<double> r;
    matrixToRodrigues(R, r);
    // Rotation vector first, then centre, the order CameraState reads. The images do not fix the
    // length of C: doubling it while halving each ρ leaves K·R·(x − ρ·C) unchanged, so the
    // resulting baseline has no absolute scale.
    double shared[kPairShared] = {r.x, r.y, r.z, C.x, C.y, C.z};
    // K1 fills entries 0 to 8 and K2 entries 9 to 17, where the callbacks expect them. Intrinsics
    // are held constant during refinement.
    double context[18];
    for (int i = 0; i < 9; ++i) {
        context[i] = K1.m[i];
        context[9 + i] = K2.m[i];
    }

    std::vector<double> blocks, observations;
    blocks.reserve(kPointDof * n);
    observations.reserve(kPairResiduals * n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!internal::selected(mask, i)) {
            continue;
        }
        const double x1[2] = {first[i].x, first[i].y};
        const double x2[2] = {second[i].x, second[i].y};
        double X[4];
        triangulateTwoViews(X, c1, c2, x1, x2);
        // A pair without a finite start point is dropped before its observations are added, which
        // keeps block i and observation group i together. The mask itself is not changed.
        if (!appendPointBlock(blocks, X)) {
            continue;
        }
        observations.insert(observations.end(), {x1[0], x1[1], x2[0], x2[1]});
    }

    refinePointBlocks(shared, kPairShared, kPairResiduals, blocks, observations,
                      relativePairResiduals, relativePairJacobian, context, threshold,
                      maxIterations);

    // If no pair was usable the shared values are still the start pose, so the cameras come out
    // merely re-expressed in the first camera's frame.
    Matrix3x3 refined;
    rodriguesToMatrix(vector3<double>(shared[0], shared[1], shared[2]), refined);
    composeProjection(P1, K1, Matrix3x3::identity(), kOrigin);
    composeProjection(P2, K2, refined, vector3<double>(shared[3], shared[4], shared[5]));
    return true;
}

bool refineRelativePoseThreeViews(double* P1, double* P2, double* P3, const vector2<double>* first,
                                  const vector2<double>* second, const vector2<double>* third,
                                  double threshold, std::size_t n, const unsigned char* mask,
                                  int maxIterations) {
    double c1[12], c2[12], c3[12];
    for (int i = 0; i < 12; ++i) {
        c1[i] = P1[i];
        c2[i] = P2[i];
        c3[i] = P3[i];
    }
    relativePoseThreeViews(c1, c2, c3);
    Matrix3x3 K1, R1, K2, R2, K3, R3;
    vector3<double> C1, C2, C3, r2, r3;
    decomposeProjection(c1, K1, R1, C1);
    decomposeProjection(c2, K2, R2, C2);
    decomposeProjection(c3, K3, R3, C3);
    matrixToRodrigues(R2, r2);
    matrixToRodrigues(R3, r3);
    // The second camera fills 0 to 5 and the third 6 to 11, matching the shared + 6 in the
    // callbacks. Only a common scale of C2 and C3 is left open by the images; the ratio of the two
    // baselines is constrained.
    double shared[kTripleShared] = {r2.x, r2.y, r2.z, C2.x, C2.y, C2.z,
                                    r3.x, r3.y, r3.z, C3.x, C3.y, C3.z};
    // Nine intrinsics per camera, in view order, at offsets 0, 9 and 18.
    double context[27];
    for (int i = 0; i < 9; ++i) {
        context[i] = K1.m[i];
        context[9 + i] = K2.m[i];
        context[18 + i] = K3.m[i];
    }

    std::vector<double> blocks, observations;
    blocks.reserve(kPointDof * n);
    observations.reserve(kTripleResiduals * n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!internal::selected(mask, i)) {
            continue;
        }
        const double x1[2] = {first[i].x, first[i].y};
        const double x2[2] = {second[i].x, second[i].y};
        const double x3[2] = {third[i].x, third[i].y};
        double X[4];
        triangulateThreeViewsInverseDepth(X, c1, c2, c3, x1, x2, x3);
        if (!appendPointBlock(blocks, X)) {
            continue;
        }
        // Six values per point in the order of o[0] to o[5] in relativeTripleResiduals; changing
        // one side alone would compare coordinates of different views.
        observations.insert(observations.end(), {x1[0], x1[1], x2[0], x2[1], x3[0], x3[1]});
    }

    refinePointBlocks(shared, kTripleShared, kTripleResiduals, blocks, observations,
                      relativeTripleResiduals, relativeTripleJacobian, context, threshold,
                      maxIterations);

    Matrix3x3 refined2, refined3;
    rodriguesToMatrix(vector3<double>(shared[0], shared[1], shared[2]), refined2);
    rodriguesToMatrix(vector3<double>(shared[6], shared[7], shared[8]), refined3);
    composeProjection(P1, K1, Matrix3x3::identity(), kOrigin);
    composeProjection(P2, K2, refined2, vector3<double>(shared[3], shared[4], shared[5]));
    composeProjection(P3, K3, refined3, vector3<double>(shared[9], shared[10], shared[11]));
    return true;
}

// Here the mask is handed on to the counting function as writable, unlike in the refinements,
// where it only selects pairs.
std::size_t countEpipolarInliersFromCameras(const double* P1, const double* P2,
                                            const vector2<double>* first,
                                            const vector2<double>* second, std::size_t n,
                                            unsigned char* mask, double threshold) {
    double F[9];
    fundamentalFromCameras(F, P1, P2);
    return countEpipolarInliers(F, first, second, n, mask, threshold);
}

// The threshold comes before n and mask here but after them in countTrifocalInliers. Numbers
// convert implicitly, so swapping threshold and n in a call would still compile.
std::size_t countTrifocalInliersFromCameras(const double* P1, const double* P2, const double* P3,
                                            const vector2<double>* first,
                                            const vector2<double>* second,
                                            const vector2<double>* third, double threshold,
                                            std::size_t n, unsigned char* mask) {
    double T[kTrifocalTensorSize + 1];
    trifocalFromCameras(T, P1, P2, P3);
    return countTrifocalInliers(T, first, second, third, n, mask, threshold);
}

// Computes M·P for a 3x3 M, a change of image coordinates. The product goes through a temporary
// because each output row needs all three rows of P, so out may be null, meaning in place, or
// equal to P.
void premultiplyProjection(double* P, const double* M, double* out) {
    double result[12];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            result[4 * i + j] = M[3 * i] * P[j] + M[3 * i + 1] * P[4 + j] + M[3 * i + 2] * P[8 + j];
        }
    }
    double* target = out ? out : P;
    for (int i = 0; i < 12; ++i) {
        target[i] = result[i];
    }
}

// Computes P·T for a 4x4 T, a change of the world frame. For a pure translation the first three
// columns stay as they are and the last gains P's left 3x3 part times the shift. The temporary
// again permits a null out, which overwrites P.
void postmultiplyProjection(double* P, const double* T, double* out) {
    double result[12];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            result[4 * i + j] = P[4 * i] * T[j] + P[4 * i + 1] * T[4 + j] +
                                P[4 * i + 2] * T[8 + j] + P[4 * i + 3] * T[12 + j];
        }
    }
    double* target = out ? out : P;
    for (int i = 0; i < 12; ++i) {
        target[i] = result[i];
    }
}

// Writes the predicted image coordinates, not their difference from the measurements;
// problem.observations is not read. It evaluates the shared and blocks arguments, not the pointers
// inside problem, so the solver can pass trial states.
int relativePairResiduals(const SparseLMProblem& problem, const double* shared,
                          const double* blocks, double* out) {
    const auto* K = static_cast<const double*>(problem.context);
    double P1[12];
    firstCamera(K, P1);
    const CameraState second(K + 9, shared);
    for (std::size_t i = 0; i < problem.blockCount; ++i) {
        const double* b = blocks + kPointDof * i;
        // Expands (u, v, ρ) to homogeneous form with Z = 1, the inverse of appendPointBlock.
        const double X[4] = {b[0], b[1], 1.0, b[2]};
        double q1[3], q2[3];
        project(P1, X, q1);
        project(second.P, X, q2);
        double* o = out + kPairResiduals * i;
        o[0] = q1[0] / q1[2];
        o[1] = q1[1] / q1[2];
        o[2] = q2[0] / q2[2];
        o[3] = q2[1] / q2[2];
    }
    return 0;
}

int relativePairJacobian(const SparseLMProblem& problem, const double* shared, const double* blocks,
                         double* out) {
    const auto* K = static_cast<const double*>(problem.context);
    double P1[12];
    firstCamera(K, P1);
    const CameraState second(K + 9, shared);
    // Each block takes 9 parameters times 4 residuals = 36 values, stored parameter by parameter.
    // The derivative of the second view's x by C.x is therefore at 3 * 4 + 2 = 14 within the
    // block.
    constexpr int rowsPerBlock = kPairShared + kPointDof;
    for (std::size_t i = 0; i < problem.blockCount; ++i) {
        const double* b = blocks + kPointDof * i;
        const double X[4] = {b[0], b[1], 1.0, b[2]};
        double* rows = out + rowsPerBlock * kPairResiduals * i;
        // The first camera is fixed, so its residuals have zero derivatives by the shared
        // parameters. Nothing below writes those entries, and stale values would remain without
        // this loop.
        for (int k = 0; k < rowsPerBlock * kPairResiduals; ++k) {
            rows[k] = 0.0;
        }
        second.sharedRows(X, rows, kPairResiduals, 2);
        double* pointRows = rows + kPairShared * kPairResiduals;
        CameraState::pointRowsOf(P1, X, pointRows, kPairResiduals, 0);
        second.pointRows(X, pointRows, kPairResiduals, 2);
    }
    return 0;
}

// Same scheme as the pair version with a third camera: six predicted coordinates per point, and
// the third view's parameters taken from the second half of shared.
int relativeTripleResiduals(const SparseLMProblem& problem, const double* shared,
                            const double* blocks, double* out) {
    const auto* K = static_cast<const double*>(problem.context);
    double P1[12];
    firstCamera(K, P1);
    const CameraState second(K + 9, shared);
    const CameraState third(K + 18, shared + 6);
    for (std::size_t i = 0; i < problem.blockCount; ++i) {
        const double* b = blocks + kPointDof * i;
        const double X[4] = {b[0], b[1], 1.0, b[2]};
        double q1[3], q2[3], q3[3];
        project(P1, X, q1);
        project(second.P, X, q2);
        project(third.P, X, q3);
        double* o = out + kTripleResiduals * i;
        o[0] = q1[0] / q1[2];
        o[1] = q1[1] / q1[2];
        o[2] = q2[0] / q2[2];
        o[3] = q2[1] / q2[2];
        o[4] = q3[0] / q3[2];
        o[5] = q3[1] / q3[2];
    }
    return 0;
}

int relativeTripleJacobian(const SparseLMProblem& problem, const double* shared,
                           const double* blocks, double* out) {
    const auto* K = static_cast<const double*>(problem.context);
    double P1[12];
    firstCamera(K, P1);
    const CameraState second(K + 9, shared);
    const CameraState third(K + 18, shared + 6);
    // 15 parameters times 6 residuals make 90 values per block: the second camera starts at 0, the
    // third at 36 and the point at 72. The third view's y by its own C.z is at 11 * 6 + 5 = 71.
    constexpr int rowsPerBlock = kTripleShared + kPointDof;
    for (std::size_t i = 0; i < problem.blockCount; ++i) {
        const double* b = blocks + kPointDof * i;
        const double X[4] = {b[0], b[1], 1.0, b[2]};
        double* rows = out + rowsPerBlock * kTripleResiduals * i;
        // A camera's parameters affect only its own view, so many entries, such as the third
        // view's derivatives by the second camera, are zero and get their value here.
        for (int k = 0; k < rowsPerBlock * kTripleResiduals; ++k) {
            rows[k] = 0.0;
        }
        second.sharedRows(X, rows, kTripleResiduals, 2);
        third.sharedRows(X, rows + kPairShared * kTripleResiduals, kTripleResiduals, 4);
        double* pointRows = rows + kTripleShared * kTripleResiduals;
        // The offsets 0, 2 and 4 select the residual pair of each view. All three views depend on
        // the point, so together these calls fill its rows completely.
        CameraState::pointRowsOf(P1, X, pointRows, kTripleResiduals, 0);
        second.pointRows(X, pointRows, kTripleResiduals, 2);
        third.pointRows(X, pointRows, kTripleResiduals, 4);
    }
    return 0;
}

}  // namespace orb
