/*
 * Recovers a trifocal tensor from matched points in three views by two independent routes. The
 * linear route normalises each view, folds the trilinear equations into a 27 x 27 normal matrix,
 * takes its null vector, refits it within the valid tensors and undoes the normalisation. The
 * sampling route repeatedly draws six triplets, turns them into up to three candidate tensors
 * through a shared projective frame and a cubic, and scores each candidate by reprojection error
 * over all triplets.
 */
#include "numeric/trifocal_estimation.h"

#include "numeric/fundamental_ransac.h"
#include "numeric/linear_algebra.h"
#include "numeric/polynomial_roots.h"
#include "numeric/rotation.h"
#include "numeric/trifocal.h"
#include "numeric/vector_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace orb {

namespace {

constexpr int kTensorSize = 27;
// Parameters (a, b) of a geometrically valid tensor given its epipoles.
constexpr int kValidParameters = 18;
// A view whose points spread less than this (mean squared distance) is degenerate.
constexpr double kMinimumSpread = 1.1920928955078125e-7;  // 2⁻²³
// Singular values of the parametrisation below this fraction of their sum count as zero.
constexpr double kRankTolerance = 4.440892098500626e-16;  // 2⁻⁵¹
constexpr int kRansacSampleCap = 500;
// Fewest inliers a random-sampling candidate must explain to be kept.
constexpr std::size_t kRansacMinimumInliers = 8;

// det of `base` with column `col` taken from `other`.
double det3WithColumn(const double* base, const double* other, int col) {
    double m[9];
    std::copy(base, base + 9, m);
    for (int r = 0; r < 3; ++r) {
        m[3 * r + col] = other[3 * r + col];
    }
    return determinant3x3(m);
}

// Right singular vector of the smallest singular value of the rows x cols matrix a (copied), for
// rows <= cols or square problems.
void nullVector(const double* a, int rows, int cols, double* out) {
    // The full cols x cols vT matters when rows < cols: an 8 x 9 system has only eight singular
    // values, and the ninth row of vT is the kernel vector.
    std::vector<double> copy(a, a + rows * cols), w(std::min(rows, cols)), vT(cols * cols);
    svd(copy.data(), cols, rows, cols, w.data(), nullptr, 0, vT.data(), cols, nullptr);
    std::copy(vT.begin() + (cols - 1) * cols, vT.end(), out);
}

// The four trilinearity rows of a normalised triplet, accumulated into the 27 x 27 normal matrix.
void accumulateTriplet(double* N, const double* a, const double* b, const double* c) {
    const double x2 = b[0], y2 = b[1], x3 = c[0], y3 = c[1];
    // Slice rows r for (j, k) = (0, 0), (0, 1), (1, 0), (1, 1), as (entry, value) pairs.
    const int entries[4][4] = {{0, 2, 6, 8}, {1, 2, 7, 8}, {3, 5, 6, 8}, {4, 5, 7, 8}};
    const double values[4][4] = {{1, -x3, -x2, x2 * x3},
                                 {1, -y3, -x2, x2 * y3},
                                 {1, -x3, -y2, y2 * x3},
                                 {1, -y3, -y2, y2 * y3}};
    const double first[3] = {a[0], a[1], 1};
    // Each row is one equation linear in the tensor. For (j, k) = (0, 0) it reads Σ_i
    // first[i]·(T[i][0][0] − x3·T[i][0][2] − x2·T[i][2][0] + x2·x3·T[i][2][2]) = 0.
    for (int row = 0; row < 4; ++row) {
        double r[kTensorSize] = {};
        for (int i = 0; i < 3; ++i) {
            for (int e = 0; e < 4; ++e) {
                r[9 * i + entries[row][e]] = first[i] * values[row][e];
            }
        }
        // Adding r·rᵀ for every row builds AᵀA without storing A, so memory does not grow with the
        // number of triplets. At most 12 of the 27 entries are non-zero, hence the skip.
        for (int p = 0; p < kTensorSize; ++p) {
            if (r[p] == 0) {
                continue;
            }
            for (int q = 0; q < kTensorSize; ++q) {
                N[kTensorSize * p + q] += r[p] * r[q];
            }
        }
    }
}

// Among the tensors T[i][j][k] = a_ij·e''_k − e'_j·b_ik of the epipoles of T, the unit one that
// minimises tᵀ·N·t; written to T. False when the parametrisation has rank 0.
bool minimiseAlgebraicError(double* T, const double* N) {
    double e2[3], e3[3];
    trifocalEpipoles(T, e2, e3);
    // E maps the 18 parameters to the 27 entries: columns 0 to 8 belong to a_ij, columns 9 to 17
    // to b_ik. T[1][2][0] is row 15, with e''_0 in column 5 and −e'_2 in column 12.
    double E[kTensorSize * kValidParameters] = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                double* row = E + kValidParameters * (9 * i + 3 * j + k);
                row[3 * i + j] = e3[k];
                row[9 + 3 * i + k] = -e2[j];
            }
        }
    }
    double w[kValidParameters], uT[kTensorSize * kTensorSize];
    svd(E, kValidParameters, kTensorSize, kValidParameters, w, uT, kTensorSize, nullptr, 0,
        nullptr);
    double sum = 0;
    for (double v : w) {
        sum += v;
    }
    // Adding s·e' to a_i and s·e'' to b_i leaves slice i unchanged, so with non-zero epipoles the
    // exact rank is 15, not 18. The redundant directions have to be cut: their left singular
    // vectors lie outside the valid tensors and would let the minimiser leave them.
    int rank = kValidParameters;
    for (int i = 0; i < kValidParameters; ++i) {
        if (w[i] < sum * kRankTolerance) {
            rank = i;
            break;
        }
    }
    if (rank == 0) {
        return false;
    }

    // M = U'ᵀ·N·U' over the first `rank` left singular vectors (rows of uT).
    std::vector<double> NU(kTensorSize * rank), M(rank * rank), x(rank);
    for (int p = 0; p < kTensorSize; ++p) {
        for (int b = 0; b < rank; ++b) {
            double s = 0;
            for (int q = 0; q < kTensorSize; ++q) {
                s += N[kTensorSize * p + q] * uT[kTensorSize * b + q];
            }
            NU[rank * p + b] = s;
        }
    }
    for (int a = 0; a < rank; ++a) {
        for (int b = 0; b < rank; ++b) {
            double s = 0;
            for (int p = 0; p < kTensorSize; ++p) {
                s += uT[kTensorSize * a + p] * NU[rank * p + b];
            }
            M[rank * a + b] = s;
        }
    }
    nullVector(M.data(), rank, rank, x.data());
    for (int p = 0; p < kTensorSize; ++p) {
        double s = 0;
        for (int a = 0; a < rank; ++a) {
            s += uT[kTensorSize * a + p] * x[a];
        }
        T[p] = s;
    }
    return true;
}

// Number of triplets whose trifocalPointError under the cameras is below t2 (strict); with a
// mask, also marks them 1 and the others 0.
std::size_t countInliers(const double* P1, const double* P2, const double* P3,
                         const double* points1, const double* points2, const double* points3,
                         std::size_t n, double t2, unsigned char* mask) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool inlier =
            trifocalPointError(P1, P2, P3, points1 + 2 * i, points2 + 2 * i, points3 + 2 * i) < t2;
        count += inlier ? 1 : 0;
        if (mask) {
            mask[i] = inlier ? 1 : 0;
        }
    }
    return count;
}

}  // namespace

bool estimateTrifocalLinear(double* T, const double* points1, const double* points2,
                            const double* points3, std::size_t n, const unsigned char* mask) {
    const double* views[3] = {points1, points2, points3};
    auto used = [&](std::size_t i) { return !mask || mask[i] != 0; };

    std::size_t m = 0;
    double centroid[3][2] = {};
    for (std::size_t i = 0; i < n; ++i) {
        if (!used(i)) {
            continue;
        }
        ++m;
        for (int v = 0; v < 3; ++v) {
            centroid[v][0] += views[v][2 * i];
            centroid[v][1] += views[v][2 * i + 1];
        }
    }
    // Each triplet gives four equations, and the 27 entries have 26 free ratios: six triplets give
    // only 24 equations, seven give 28. Leaving here also keeps m = 0 away from the divisions
    // below.
    if (m < kTrifocalLinearMinimum) {
        return false;
    }
    double scale[3];
    // At pixel-sized coordinates the products such as x2·x3 would dwarf the constant 1 in the
    // equations and leave the normal matrix badly conditioned. A mean squared distance of 50 gives
    // a scale of sqrt(2 / 50) = 0.2.
    for (int v = 0; v < 3; ++v) {
        centroid[v][0] /= static_cast<double>(m);
        centroid[v][1] /= static_cast<double>(m);
        double spread = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!used(i)) {
                continue;
            }
            const double dx = views[v][2 * i] - centroid[v][0];
            const double dy = views[v][2 * i + 1] - centroid[v][1];
            spread += dx * dx + dy * dy;
        }
        spread /= static_cast<double>(m);
        // A NaN spread fails this comparison and goes on. The NaN scale then reaches the tensor
        // entries, and the last allFinite check rejects them at the latest.
        if (spread < kMinimumSpread) {
            return false;
        }
        scale[v] = std::sqrt(2 / spread);
    }

    std::vector<double> N(kTensorSize * kTensorSize, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!used(i)) {
            continue;
        }
        double x[3][2];
        for (int v = 0; v < 3; ++v) {
            x[v][0] = scale[v] * (views[v][2 * i] - centroid[v][0]);
            x[v][1] = scale[v] * (views[v][2 * i + 1] - centroid[v][1]);
        }
        accumulateTriplet(N.data(), x[0], x[1], x[2]);
    }

    double t[kTensorSize];
    nullVector(N.data(), kTensorSize, kTensorSize, t);
    if (!allFinite(t, kTensorSize) || !minimiseAlgebraicError(t, N.data())) {
        return false;
    }

    // Back to pixel coordinates: the tensor for x ↦ N_v⁻¹·x, N_v the normalising transforms.
    const double s1 = scale[0], s2 = scale[1], s3 = scale[2];
    // This is the rule of transformTrifocal done in place. The step leaves the last column alone,
    // so the first two can be updated from it directly; the same holds for the last row in the
    // next loop.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double* row = t + 9 * i + 3 * j;
            row[0] = row[0] / s3 + row[2] * centroid[2][0];
            row[1] = row[1] / s3 + row[2] * centroid[2][1];
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            double* slice = t + 9 * i;
            slice[k] = slice[k] / s2 + slice[6 + k] * centroid[1][0];
            slice[3 + k] = slice[3 + k] / s2 + slice[6 + k] * centroid[1][1];
        }
    }
    // The first index takes N_v itself, the inverse of the transform applied to the other two.
    // Slice 2 needs slices 0 and 1 as they were before scaling, hence the copies.
    for (int e = 0; e < 9; ++e) {
        const double t0 = t[e], t1 = t[9 + e];
        t[e] = s1 * t0;
        t[9 + e] = s1 * t1;
        t[18 + e] -= centroid[0][0] * s1 * t0 + centroid[0][1] * s1 * t1;
    }
    if (!allFinite(t, kTensorSize)) {
        return false;
    }
    std::copy(t, t + kTensorSize, T);
    return true;
}

bool homographyToCanonicalBasis(const double* points, double* H) {
    // Two equations per point make eight for the nine entries of H, leaving just the free scale
    // when no three points are collinear. A point lands on a basis vector when its other two
    // coordinates vanish.
    double A[8 * 9] = {};
    auto put = [&](int row, int hRow, const double* p, double sign) {
        A[9 * row + 3 * hRow] += sign * p[0];
        A[9 * row + 3 * hRow + 1] += sign * p[1];
        A[9 * row + 3 * hRow + 2] += sign;
    };
    const double* p0 = points;
    const double* p1 = points + 2;
    const double* p2 = points + 4;
    const double* p3 = points + 6;
    put(0, 2, p0, 1);  // h2·p0 = 0
    put(1, 1, p0, 1);  // h1·p0 = 0
    put(2, 2, p1, 1);  // h2·p1 = 0
    put(3, 0, p1, 1);  // h0·p1 = 0
    put(4, 1, p2, 1);  // h1·p2 = 0
    put(5, 0, p2, 1);  // h0·p2 = 0
    put(6, 2, p3, 1);  // (h2 − h1)·p3 = 0
    put(6, 1, p3, -1);
    put(7, 0, p3, 1);  // (h0 − h2)·p3 = 0
    put(7, 2, p3, -1);
    nullVector(A, 8, 9, H);
    return true;
}

bool resectCameraSixPoints(double* P, const double* X, const double* x) {
    // Each point contributes P_0·X − x·(P_2·X) = 0 and P_1·X − y·(P_2·X) = 0, the projection
    // equations multiplied by the depth to make them linear. Twelve equations meet 11 free ratios,
    // so inexact data gets a least-squares answer.
    double A[12 * 12] = {};
    for (int i = 0; i < kTrifocalSampleSize; ++i) {
        double* rx = A + 12 * (2 * i);
        double* ry = rx + 12;
        for (int c = 0; c < 4; ++c) {
            const double Xc = X[4 * i + c];
            rx[c] = Xc;
            rx[8 + c] = -x[2 * i] * Xc;
            ry[4 + c] = Xc;
            ry[8 + c] = -x[2 * i + 1] * Xc;
        }
    }
    nullVector(A, 12, 12, P);
    return true;
}

int solveTrifocalSixPoint(double* tensors, const double* six1, const double* six2,
                          const double* six3) {
    const double* views[3] = {six1, six2, six3};
    // One row per view from the images of points 0 and 1 in its canonical basis.
    double rows[3 * 5];
    for (int v = 0; v < 3; ++v) {
        double H[9];
        // The offset of 4 doubles skips points 0 and 1, so points 2 to 5 become the basis and only
        // the first two carry information that differs between views.
        homographyToCanonicalBasis(views[v] + 4, H);
        double q[2][3];
        for (int p = 0; p < 2; ++p) {
            for (int r = 0; r < 3; ++r) {
                q[p][r] =
                    H[3 * r] * views[v][2 * p] + H[3 * r + 1] * views[v][2 * p + 1] + H[3 * r + 2];
            }
        }
        const double X0 = q[0][0], Y0 = q[0][1], W0 = q[0][2];
        const double X1 = q[1][0], Y1 = q[1][1], W1 = q[1][2];
        const double common = Y0 * W1;
        // The five numbers are the coefficients of q1ᵀ·M·q0 = 0 for a 3x3 matrix M with zero
        // diagonal and entries summing to zero. M[2][1] is minus the sum of the other five, so its
        // product Y0·W1 is subtracted from each of theirs.
        double* row = rows + 5 * v;
        row[0] = Y0 * X1 - common;
        row[1] = X1 * W0 - common;
        row[2] = X0 * Y1 - common;
        row[3] = Y1 * W0 - common;
        row[4] = X0 * W1 - common;
    }
    // Three equations in five unknowns leave a two-dimensional null space, spanned by the last two
    // rows of vT (offsets 15 and 20). Requiring M to be singular then picks single members of it.
    double w[3], vT[25];
    svd(rows, 5, 3, 5, w, nullptr, 0, vT, 5, nullptr);
    auto toMatrix = [](const double* m, double* out) {
        const double s = m[0] + m[1] + m[2] + m[3] + m[4];
        const double values[9] = {0, m[0], m[1], m[2], 0, m[3], m[4], -s, 0};
        std::copy(values, values + 9, out);
    };
    double N1[9], N2[9], A[9], B[9];
    toMatrix(vT + 15, N1);
    toMatrix(vT + 20, N2);
    for (int e = 0; e < 9; ++e) {
        A[e] = N1[e] - N2[e];
        B[e] = N2[e];
    }

    // det(α·A + B), expanded by columns: coefficients of α⁰ .. α³.
    double cubic[4] = {determinant3x3(B), 0, 0, determinant3x3(A)};
    // A term with one column from A carries α and a term with two carries α², which is why the
    // base matrix swaps between the two calls.
    for (int col = 0; col < 3; ++col) {
        cubic[1] += det3WithColumn(B, A, col);
        cubic[2] += det3WithColumn(A, B, col);
    }
    double roots[3];
    const int count = solveCubic(cubic, 4, roots);
    if (count < 1 || count > kTrifocalMaxSolutions) {
        return count;
    }

    for (int s = 0; s < count; ++s) {
        double M[9];
        for (int e = 0; e < 9; ++e) {
            M[e] = roots[s] * A[e] + B[e];
        }
        // K stacks one equation per pair of opposite entries of M, such as M[0][1]·p + M[1][0]·q =
        // 0. Its null vector is proportional to the first three coordinates of point 1.
        const double K[9] = {M[1], M[3], 0, M[2], 0, M[6], 0, M[5], M[7]};
        double pqr[3];
        nullVector(K, 3, 3, pqr);
        double copy[9], mw[3], uT[9];
        std::copy(M, M + 9, copy);
        svd(copy, 3, 3, 3, mw, uT, 3, nullptr, 0, nullptr);
        const double p = pqr[0], q = pqr[1], r = pqr[2];
        // The left null vector of M is proportional to (x − w, y − w, z − w) of point 1, while (p,
        // q, r) is proportional to (x, y, z). The rows of L state both proportionalities, which
        // fixes the point up to scale.
        const double su = uT[6], u = uT[7], v = uT[8];
        const double L[16] = {q, -p, 0, 0, r, 0, -p, 0, -u, su, 0, u - su, -v, 0, su, v - su};
        // Point 0 is (1, 1, 1, 1) and points 2 to 5 are the unit vectors, in the order of the
        // image points because resectCameraSixPoints pairs them by index. Only point 1, zero here,
        // remains to be solved.
        double X[24] = {1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        nullVector(L, 4, 4, X + 4);
        double P[3][12];
        for (int view = 0; view < 3; ++view) {
            resectCameraSixPoints(P[view], X, views[view]);
        }
        trifocalFromCameras(tensors + kTensorSize * s, P[0], P[1], P[2]);
    }
    return count;
}

std::size_t ransacTrifocal(double* T, const double* points1, const double* points2,
                           const double* points3, std::size_t n, unsigned char* mask,
                           double threshold, double confidence, SampleGenerator& rng) {
    const double t2 = threshold * threshold;
    if (n <= static_cast<std::size_t>(kTrifocalSampleSize)) {
        return 0;
    }
    std::size_t best = 0;
    std::int32_t cap = kRansacSampleCap;
    const double* views[3] = {points1, points2, points3};
    for (std::int32_t iteration = 0; iteration < cap; ++iteration) {
        std::uint64_t sample[kTrifocalSampleSize];
        // A failed draw still uses up an iteration, as does a sample without solutions, so the
        // loop cannot run past cap.
        if (!drawDistinctSample(sample, kTrifocalSampleSize, n, rng)) {
            continue;
        }
        double six[3][2 * kTrifocalSampleSize];
        for (int v = 0; v < 3; ++v) {
            gatherSample(six[v], views[v], sample, kTrifocalSampleSize, 2);
        }
        double solutions[kTrifocalMaxSolutions * kTensorSize];
        const int count = solveTrifocalSixPoint(solutions, six[0], six[1], six[2]);
        if (count < 1 || count > kTrifocalMaxSolutions) {
            continue;
        }
        bool complete = false;
        for (int s = 0; s < count && !complete; ++s) {
            const double* candidate = solutions + kTensorSize * s;
            double P1[12], P2[12], P3[12];
            camerasFromTrifocal(candidate, P1, P2, P3);
            const std::size_t inliers =
                countInliers(P1, P2, P3, points1, points2, points3, n, t2, nullptr);
            // The first candidate has to reach 8 and later ones have to beat the best strictly, so
            // a tie keeps the earlier tensor. With n = 7 no candidate can qualify.
            if (inliers <= std::max(best, kRansacMinimumInliers - 1)) {
                continue;
            }
            std::copy(candidate, candidate + kTensorSize, T);
            best = inliers;
            if (inliers == n) {
                complete = true;
                break;
            }
            // With half the triplets as inliers and a confidence of 0.99, ln(0.01) / ln(1 − 0.5⁶)
            // is about 292.4, and the cap falls from 500 to 292. The remaining solutions of the
            // current sample are still tried before the loop tests it.
            if (confidence > 0 && confidence < 1) {
                const double ratio = static_cast<double>(inliers) / static_cast<double>(n);
                const double limit =
                    std::log(1 - confidence) / std::log(1 - std::pow(ratio, kTrifocalSampleSize));
                if (static_cast<double>(cap) > limit) {
                    cap = static_cast<std::int32_t>(limit);
                }
            }
        }
        if (complete) {
            break;
        }
    }
    // The search counts without a mask, so losing candidates never disturb the caller's bytes. The
    // cameras derived again from T reproduce the classification behind best.
    if (mask && best > 0) {
        double P1[12], P2[12], P3[12];
        camerasFromTrifocal(T, P1, P2, P3);
        countInliers(P1, P2, P3, points1, points2, points3, n, t2, mask);
    }
    return best;
}

std::size_t ransacTrifocal(double* T, const double* points1, const double* points2,
                           const double* points3, std::size_t n, unsigned char* mask,
                           double threshold, double confidence) {
    SampleGenerator rng(kDefaultSampleSeed);
    return ransacTrifocal(T, points1, points2, points3, n, mask, threshold, confidence, rng);
}

}  // namespace orb
