/*
 * Turns each image point and its camera into two linear equations in the homogeneous point, then
 * solves them in one of two ways. The DLT functions take a singular vector, either of the stacked
 * rows for two or three views or of a 4x4 sum of outer products for n views, which keeps the
 * working arrays here the same size whatever n is. The inverse-depth functions sum 3x3 normal
 * equations and invert them by cofactors. The conditioning measure stands apart: it takes a
 * finished point and rates how firmly the cameras fix it.
 */
#include "numeric/triangulation.h"

#include "numeric/linear_algebra.h"

#include <cmath>

namespace orb {

namespace {

// The two rows x·r2 − w·r0 and y·r2 − w·r1 of one view, written at rows[0..7].
void viewRows(const double* P, double x, double y, double w, double* rows) {
    // Cross-multiplying x/w = (r0·X)/(r2·X) removes the division and leaves a row that vanishes on
    // the true point. For the camera [I | (−1, 0, 0)] with x = −1 and w = 1, the first row is (−1,
    // 0, −1, 1), and its product with (0, 0, 1, 1) is 0.
    for (int j = 0; j < 4; ++j) {
        rows[j] = x * P[8 + j] - w * P[j];
        rows[4 + j] = y * P[8 + j] - w * P[4 + j];
    }
}

// Right singular vector of the smallest singular value of a rows x 4 matrix (destroyed).
void smallestRightSingularVector(double* a, int rows, double* point) {
    double w[4], vT[16], work[16];
    svd(a, 4, rows, 4, w, nullptr, 0, vT, 4, work);
    // Row 3 of vT, at offset 12, is the wanted one only because svd is relied on to order the
    // singular values from largest to smallest.
    for (int j = 0; j < 4; ++j) {
        point[j] = vT[12 + j];
    }
}

// Accumulates the normal equations of one row a: a0·X + a1·Y + a3·W = −a2.
void addInverseDepthRow(const double* a, double* M, double* r) {
    // With Z fixed to 1, column 2 is the constant term and moves to the right-hand side with its
    // sign changed. The row (−1, 0, −1, 1) becomes −X + W = 1. M and r are only added to, so
    // callers must zero them before the first row.
    const double v[3] = {a[0], a[1], a[3]};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            M[3 * i + j] += v[i] * v[j];
        }
        r[i] += v[i] * -a[2];
    }
}

// Solves M·s = r by the explicit cofactor inverse; a zero determinant gives s = 0.
void solveInverseDepth(const double* M, const double* r, double* point) {
    // These cofactors of the first row serve twice: they expand the determinant, and they form the
    // first column of the inverse.
    const double c00 = M[4] * M[8] - M[5] * M[7];
    const double c01 = M[5] * M[6] - M[3] * M[8];
    const double c02 = M[3] * M[7] - M[4] * M[6];
    const double det = M[0] * c00 + M[1] * c01 + M[2] * c02;
    double inv[9] = {};
    // Only an exactly zero determinant is caught. A nearly singular system still goes through and
    // can give very large values.
    if (det != 0) {
        const double d = 1.0 / det;
        inv[0] = c00 * d;
        inv[1] = (M[2] * M[7] - M[1] * M[8]) * d;
        inv[2] = (M[1] * M[5] - M[2] * M[4]) * d;
        inv[3] = c01 * d;
        inv[4] = (M[0] * M[8] - M[2] * M[6]) * d;
        inv[5] = (M[2] * M[3] - M[0] * M[5]) * d;
        inv[6] = c02 * d;
        inv[7] = (M[1] * M[6] - M[0] * M[7]) * d;
        inv[8] = (M[0] * M[4] - M[1] * M[3]) * d;
    }
    double s[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = inv[3 * i] * r[0] + inv[3 * i + 1] * r[1] + inv[3 * i + 2] * r[2];
    }
    point[0] = s[0];
    point[1] = s[1];
    point[2] = 1.0;
    // The third unknown is W, so dividing the point by it gives Z = 1/W: a point at Z = 4 has W =
    // 0.25.
    point[3] = s[2];
}

// Adds one view's share of AᵀA, where A is the matrix of all stacked rows. AᵀA has the same right
// singular vectors as A, with the singular values squared, so the smallest one still marks the
// solution, though rounding costs more digits than working on A itself.
void addOuterProducts(const double* rows, double* N) {
    for (int k = 0; k < 2; ++k) {
        const double* a = rows + 4 * k;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                N[4 * i + j] += a[i] * a[j];
            }
        }
    }
}

}  // namespace

bool triangulateTwoViews(double* point, const double* P1, const double* P2, const double* x1,
                         const double* x2) {
    double a[16];
    viewRows(P1, x1[0], x1[1], 1.0, a);
    viewRows(P2, x2[0], x2[1], 1.0, a + 8);
    smallestRightSingularVector(a, 4, point);
    return true;
}

bool triangulateTwoViewsHomogeneous(double* point, const double* P1, const double* P2,
                                    const double* x1, const double* x2) {
    double a[16];
    // Scaling (x, y, w) scales both rows of that view by the same factor. Exact data gives the
    // same point, but with noisy data the view with the larger scale weighs more in the fit.
    viewRows(P1, x1[0], x1[1], x1[2], a);
    viewRows(P2, x2[0], x2[1], x2[2], a + 8);
    smallestRightSingularVector(a, 4, point);
    return true;
}

bool triangulateThreeViews(double* point, const double* P1, const double* P2, const double* P3,
                           const double* x1, const double* x2, const double* x3) {
    double a[24];
    viewRows(P1, x1[0], x1[1], 1.0, a);
    viewRows(P2, x2[0], x2[1], 1.0, a + 8);
    viewRows(P3, x3[0], x3[1], 1.0, a + 16);
    smallestRightSingularVector(a, 6, point);
    return true;
}

bool triangulateMultiViewInhomogeneous(double* point, const double* cameras, const double* points,
                                       std::size_t n) {
    double N[16] = {};
    // Each view adds at most rank 2, so a single view leaves at least a two-dimensional null space
    // and the result is then just one vector from it.
    for (std::size_t i = 0; i < n; ++i) {
        double rows[8];
        viewRows(cameras + 12 * i, points[2 * i], points[2 * i + 1], 1.0, rows);
        addOuterProducts(rows, N);
    }
    smallestRightSingularVector(N, 4, point);
    return true;
}

bool triangulateMultiView(double* point, const double* cameras, const double* points,
                          std::size_t n) {
    double N[16] = {};
    for (std::size_t i = 0; i < n; ++i) {
        double rows[8];
        viewRows(cameras + 12 * i, points[3 * i], points[3 * i + 1], points[3 * i + 2], rows);
        addOuterProducts(rows, N);
    }
    smallestRightSingularVector(N, 4, point);
    return true;
}

bool triangulateTwoViewsInverseDepth(double* point, const double* P1, const double* P2,
                                     const double* x1, const double* x2) {
    double rows[16];
    viewRows(P1, x1[0], x1[1], 1.0, rows);
    viewRows(P2, x2[0], x2[1], 1.0, rows + 8);
    double M[9] = {}, r[3] = {};
    for (int k = 0; k < 4; ++k) {
        addInverseDepthRow(rows + 4 * k, M, r);
    }
    solveInverseDepth(M, r, point);
    return true;
}

bool triangulateThreeViewsInverseDepth(double* point, const double* P1, const double* P2,
                                       const double* P3, const double* x1, const double* x2,
                                       const double* x3) {
    double rows[24];
    viewRows(P1, x1[0], x1[1], 1.0, rows);
    viewRows(P2, x2[0], x2[1], 1.0, rows + 8);
    viewRows(P3, x3[0], x3[1], 1.0, rows + 16);
    double M[9] = {}, r[3] = {};
    for (int k = 0; k < 6; ++k) {
        addInverseDepthRow(rows + 4 * k, M, r);
    }
    solveInverseDepth(M, r, point);
    return true;
}

double triangulationConditioning(const double* point, const double* cameras, std::size_t n) {
    // Below which the derivative matrix counts as zero.
    constexpr double kNegligibleNorm = 1e-20;
    // This test has to stay ahead of the division below, because callers may pass a null point
    // with fewer than two views.
    if (n < 2) {
        return 0.0;
    }
    const double p[4] = {point[0] / point[3], point[1] / point[3], point[2] / point[3], 1.0};
    double G[9] = {};
    for (std::size_t c = 0; c < n; ++c) {
        const double* r0 = cameras + 12 * c;
        const double* r1 = r0 + 4;
        const double* r2 = r0 + 8;
        double u = 0, v = 0, s = 0;
        for (int j = 0; j < 4; ++j) {
            u += r0[j] * p[j];
            v += r1[j] * p[j];
            s += r2[j] * p[j];
        }
        // A point in the camera's principal plane has s = 0 and no finite image; k = 0 makes both
        // derivatives zero, so that view adds nothing to G.
        const double k = s != 0 ? 1.0 / s : 0.0;
        double du[3], dv[3];
        for (int j = 0; j < 3; ++j) {
            // Quotient rule for u/s and v/s with respect to X, Y and Z. For [I | 0] and the point
            // (0, 0, 5), k = 0.2, du = (0.2, 0, 0) and dv = (0, 0.2, 0): one view says nothing
            // about movement along its own ray.
            du[j] = r0[j] * k - r2[j] * u * k * k;
            dv[j] = r1[j] * k - r2[j] * v * k * k;
        }
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                G[3 * i + j] += du[i] * du[j] + dv[i] * dv[j];
            }
        }
    }
    double w[3], work[8];
    svd(G, 3, 3, 3, w, nullptr, 0, nullptr, 0, work);
    const double length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    // Avoids 0/0 when no view contributed a derivative.
    if (length < kNegligibleNorm) {
        return 0.0;
    }
    double smallest = w[0];
    for (double x : w) {
        smallest = x < smallest ? x : smallest;
    }
    return smallest / length;
}

}  // namespace orb
