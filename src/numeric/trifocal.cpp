/*
 * Converts between camera triples and the 27-entry trifocal tensor, and scores point triplets by
 * reprojection error. The epipoles extracted from the tensor's slices fix the canonical cameras,
 * and those cameras let a triplet be triangulated and measured. Both inlier classifiers run
 * through one template that derives the cameras once, then visits the triplets in order and
 * updates the caller's mask.
 */
#include "numeric/trifocal.h"

#include "numeric/internal/row_pair_determinant.h"
#include "numeric/linear_algebra.h"
#include "numeric/triangulation.h"

#include <cmath>
#include <limits>

namespace orb {

namespace {

// Right singular vector of the smallest singular value of a 3x3 matrix (copied).
void nullVector3(const double* m, double* out) {
    double a[9], w[3], vT[9], work[8];
    for (int i = 0; i < 9; ++i) {
        a[i] = m[i];
    }
    svd(a, 3, 3, 3, w, nullptr, 0, vT, 3, work);
    for (int i = 0; i < 3; ++i) {
        out[i] = vT[6 + i];
    }
}

// Both coordinates are divided by the depth s, so X may have any non-zero scale. A zero s is not
// filtered here: it gives an infinite or NaN error, which trifocalPointError sorts out.
double squaredReprojection(const double* P, const double* X, const double* x) {
    const double s = P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11] * X[3];
    const double u = (P[0] * X[0] + P[1] * X[1] + P[2] * X[2] + P[3] * X[3]) / s - x[0];
    const double v = (P[4] * X[0] + P[5] * X[1] + P[6] * X[2] + P[7] * X[3]) / s - x[1];
    return u * u + v * v;
}

// Compares each mask byte with the new verdict before overwriting it, so the caller has to
// initialise the mask. A byte of 5 on a triplet that still fits becomes 1 without counting as a
// change.
template <class PointAt>
std::size_t reclassifyByTrifocalError(const double* T, std::size_t n, unsigned char* mask,
                                      double threshold, PointAt pointAt) {
    double P1[12], P2[12], P3[12];
    camerasFromTrifocal(T, P1, P2, P3);
    const double t2 = threshold * threshold;
    std::size_t changes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double x1[2], x2[2], x3[2];
        pointAt(i, x1, x2, x3);
        const bool inlier = t2 > trifocalPointError(P1, P2, P3, x1, x2, x3);
        if (inlier != (mask[i] != 0)) {
            ++changes;
        }
        mask[i] = inlier ? 1 : 0;
    }
    return changes;
}

}  // namespace

void trifocalFromCameras(double* T, const double* P1, const double* P2, const double* P3) {
    // The modular choice gives rows 1, 2 for i = 0, rows 2, 0 for i = 1 and rows 0, 1 for i = 2.
    // Taking 0 before 2 for i = 1 would flip the sign of the middle slice alone, which is not a
    // mere change of scale.
    for (int i = 0; i < 3; ++i) {
        const double* a0 = P1 + 4 * ((i + 1) % 3);
        const double* a1 = P1 + 4 * ((i + 2) % 3);
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                T[9 * i + 3 * j + k] =
                    internal::determinantOfRowPairs(a0, a1, P2 + 4 * j, P3 + 4 * k);
            }
        }
    }
}

// Each slice of a valid tensor has the form a·e3ᵀ − e2·bᵀ, so its left null vector is
// perpendicular to e2 and its right one to e3. Stacking the three null vectors of a side gives a
// 3x3 matrix whose own null vector is the epipole. With a noisy tensor the smallest singular value
// stands in for zero.
void trifocalEpipoles(const double* T, double* e2, double* e3) {
    double left[9], right[9];
    for (int i = 0; i < 3; ++i) {
        double a[9], w[3], uT[9], vT[9], work[8];
        for (int k = 0; k < 9; ++k) {
            a[k] = T[9 * i + k];
        }
        svd(a, 3, 3, 3, w, uT, 3, vT, 3, work);
        for (int k = 0; k < 3; ++k) {
            left[3 * i + k] = uT[6 + k];
            right[3 * i + k] = vT[6 + k];
        }
    }
    nullVector3(left, e2);
    nullVector3(right, e3);
}

void camerasFromTrifocal(const double* T, double* P1, double* P2, double* P3) {
    double e2[3], e3[3];
    trifocalEpipoles(T, e2, e3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            P1[4 * r + c] = r == c ? 1.0 : 0.0;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const double* S = T + 9 * i;
        double te[3], tte[3];
        for (int r = 0; r < 3; ++r) {
            te[r] = S[3 * r] * e3[0] + S[3 * r + 1] * e3[1] + S[3 * r + 2] * e3[2];
            tte[r] = S[r] * e2[0] + S[3 + r] * e2[1] + S[6 + r] * e2[2];
        }
        // Removing the part along e3 works without a division only because trifocalEpipoles
        // returns e3 with unit length.
        const double d = e3[0] * tte[0] + e3[1] * tte[1] + e3[2] * tte[2];
        for (int r = 0; r < 3; ++r) {
            P2[4 * r + i] = te[r];
            P3[4 * r + i] = e3[r] * d - tte[r];
        }
    }
    for (int r = 0; r < 3; ++r) {
        P2[4 * r + 3] = e2[r];
        P3[4 * r + 3] = e3[r];
    }
}

void transformTrifocal(double* T, const double* H1, const double* H2, const double* H3) {
    // Inverse of H1 from its cofactors; exactly singular gives the zero matrix (no tolerance).
    const double* h = H1;
    double inv[9] = {
        h[4] * h[8] - h[5] * h[7], h[2] * h[7] - h[1] * h[8], h[1] * h[5] - h[2] * h[4],
        h[5] * h[6] - h[3] * h[8], h[0] * h[8] - h[2] * h[6], h[2] * h[3] - h[0] * h[5],
        h[3] * h[7] - h[4] * h[6], h[1] * h[6] - h[0] * h[7], h[0] * h[4] - h[1] * h[3]};
    const double det = h[0] * inv[0] + h[1] * inv[3] + h[2] * inv[6];
    for (double& v : inv) {
        v = det != 0.0 ? v / det : 0.0;
    }

    // All three slices go into this buffer first, because every new slice mixes all three old ones
    // and writing to T earlier would feed changed values into the sum.
    double slices[27];
    for (int r = 0; r < 3; ++r) {
        const double* S = T + 9 * r;
        double SH[9];  // T_r · H3ᵀ
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                SH[3 * a + b] = S[3 * a] * H3[3 * b] + S[3 * a + 1] * H3[3 * b + 1] +
                                S[3 * a + 2] * H3[3 * b + 2];
            }
        }
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                slices[9 * r + 3 * a + b] =
                    H2[3 * a] * SH[b] + H2[3 * a + 1] * SH[3 + b] + H2[3 * a + 2] * SH[6 + b];
            }
        }
    }
    // inv[i], inv[3 + i] and inv[6 + i] form column i of the inverse, so the first index
    // transforms with the inverse transpose, unlike the other two.
    for (int i = 0; i < 3; ++i) {
        for (int e = 0; e < 9; ++e) {
            T[9 * i + e] =
                inv[i] * slices[e] + inv[3 + i] * slices[9 + e] + inv[6 + i] * slices[18 + e];
        }
    }
}

double trifocalPointError(const double* P1, const double* P2, const double* P3, const double* x1,
                          const double* x2, const double* x3) {
    double X[4];
    triangulateThreeViewsInverseDepth(X, P1, P2, P3, x1, x2, x3);
    const double errors[3] = {squaredReprojection(P1, X, x1), squaredReprojection(P2, X, x2),
                              squaredReprojection(P3, X, x3)};
    // A NaN fails every comparison, so without the flag three NaN errors would leave largest at 0
    // and look like an exact fit. Errors of NaN, 4 and 1 give 4.
    double largest = 0.0;
    bool measured = false;
    for (double e : errors) {
        if (std::isnan(e)) {
            continue;
        }
        measured = true;
        if (e > largest) {
            largest = e;
        }
    }
    // Nothing measured is not a perfect fit.
    return measured ? largest : std::numeric_limits<double>::infinity();
}

// The result is the change count, not the number of inliers: a mask of 1, 0, 1 that becomes 1, 1,
// 1 returns 1.
std::size_t countTrifocalInliers(const double* T, const double* points1, const double* points2,
                                 const double* points3, std::size_t n, unsigned char* mask,
                                 double threshold) {
    return reclassifyByTrifocalError(T, n, mask, threshold,
                                     [&](std::size_t i, double* a, double* b, double* c) {
                                         a[0] = points1[2 * i];
                                         a[1] = points1[2 * i + 1];
                                         b[0] = points2[2 * i];
                                         b[1] = points2[2 * i + 1];
                                         c[0] = points3[2 * i];
                                         c[1] = points3[2 * i + 1];
                                     });
}

std::size_t countTrifocalInliers(const double* T, const vector2<double>* points1,
                                 const vector2<double>* points2, const vector2<double>* points3,
                                 std::size_t n, unsigned char* mask, double threshold) {
    return reclassifyByTrifocalError(T, n, mask, threshold,
                                     [&](std::size_t i, double* a, double* b, double* c) {
                                         a[0] = points1[i].x;
                                         a[1] = points1[i].y;
                                         b[0] = points2[i].x;
                                         b[1] = points2[i].y;
                                         c[0] = points3[i].x;
                                         c[1] = points3[i].y;
                                     });
}

}  // namespace orb
