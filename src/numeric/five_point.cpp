#include "numeric/five_point.h"

#include <algorithm>

#include "numeric/linear_algebra.h"
#include "numeric/sturm_roots.h"
#include "numeric/vector_kernels.h"

namespace orb {

namespace {

// Sizes of the fixed working storage.
constexpr int kLinear = 4;       // (1, x, y, z)
constexpr int kQuadratic = 10;   // 1, x, y, z, x², y², z², xy, xz, yz
constexpr int kCubic = 20;       // the 20 monomials of the elimination matrix
constexpr int kPolynomial = 11;  // polynomials in z up to degree 10

// Column of each monomial in the cubic order.
enum CubicColumn {
    cX3 = 0,
    cY3,
    cX2Y,
    cXY2,
    cX2Z,
    cX2,
    cY2Z,
    cY2,
    cXYZ,
    cXY,
    cX,
    cXZ,
    cXZ2,
    cY,
    cYZ,
    cYZ2,
    c1,
    cZ,
    cZ2,
    cZ3
};

// Product of two linear forms as a quadratic form.
void multiplyLinearLinear(double* q, const double* a, const double* b) {
    q[0] = a[0] * b[0];
    q[1] = a[0] * b[1] + a[1] * b[0];
    q[2] = a[0] * b[2] + a[2] * b[0];
    q[3] = a[0] * b[3] + a[3] * b[0];
    q[4] = a[1] * b[1];
    q[5] = a[2] * b[2];
    q[6] = a[3] * b[3];
    q[7] = a[1] * b[2] + a[2] * b[1];
    q[8] = a[1] * b[3] + a[3] * b[1];
    q[9] = a[2] * b[3] + a[3] * b[2];
}

// Polynomials in z, ascending, kPolynomial coefficients each.
void polyMultiply(const double* a, int degreeA, const double* b, int degreeB, double* out) {
    for (int i = 0; i < kPolynomial; ++i) {
        out[i] = 0.0;
    }
    for (int i = 0; i <= degreeA; ++i) {
        for (int j = 0; j <= degreeB; ++j) {
            out[i + j] += a[i] * b[j];
        }
    }
}

double polyEvaluate(const double* p, double z) {
    // Powers accumulated by repeated multiplication over all coefficients.
    double sum = 0.0, power = 1.0;
    for (int i = 0; i < kPolynomial; ++i) {
        sum += p[i] * power;
        power *= z;
    }
    return sum;
}

// The nine constraints of the trace identity, L·E = 0 with L = E·Eᵀ − ½·trace(E·Eᵀ)·I, as
// cubics in rows 0..8 of A.
void traceConstraints(const double E[9][kLinear], double A[10][kCubic]) {
    // E·Eᵀ (symmetric; entries i <= j).
    double EEt[3][3][kQuadratic];
    for (int i = 0; i < 3; ++i) {
        for (int j = i; j < 3; ++j) {
            double sum[kQuadratic] = {};
            for (int k = 0; k < 3; ++k) {
                double q[kQuadratic];
                multiplyLinearLinear(q, E[3 * i + k], E[3 * j + k]);
                for (int c = 0; c < kQuadratic; ++c) {
                    sum[c] += q[c];
                }
            }
            for (int c = 0; c < kQuadratic; ++c) {
                EEt[i][j][c] = sum[c];
                EEt[j][i][c] = sum[c];
            }
        }
    }
    // L = E·Eᵀ − ½·trace·I.
    for (int c = 0; c < kQuadratic; ++c) {
        const double half = 0.5 * (EEt[0][0][c] + EEt[1][1][c] + EEt[2][2][c]);
        for (int i = 0; i < 3; ++i) {
            EEt[i][i][c] -= half;
        }
    }

    // The nine cubic constraints (L·E)_ij.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double* row = A[3 * i + j];
            for (int c = 0; c < kCubic; ++c) {
                row[c] = 0.0;
            }
            for (int k = 0; k < 3; ++k) {
                double term[kCubic];
                multiplyQuadraticLinear(term, EEt[i][k], E[3 * k + j]);
                for (int c = 0; c < kCubic; ++c) {
                    row[c] += term[c];
                }
            }
        }
    }
}

// The determinant constraint det(E) = 0 as a cubic in A9.
void determinantConstraint(const double E[9][kLinear], double* A9) {
    // det(E) along the third row, with the signed cofactors of the first two rows.
    double cof[3][kQuadratic], a[kQuadratic], b[kQuadratic];
    multiplyLinearLinear(a, E[1], E[5]);
    multiplyLinearLinear(b, E[2], E[4]);
    for (int c = 0; c < kQuadratic; ++c) {
        cof[0][c] = a[c] - b[c];
    }
    multiplyLinearLinear(a, E[2], E[3]);
    multiplyLinearLinear(b, E[0], E[5]);
    for (int c = 0; c < kQuadratic; ++c) {
        cof[1][c] = a[c] - b[c];
    }
    multiplyLinearLinear(a, E[0], E[4]);
    multiplyLinearLinear(b, E[1], E[3]);
    for (int c = 0; c < kQuadratic; ++c) {
        cof[2][c] = a[c] - b[c];
    }
    double* row = A9;
    for (int c = 0; c < kCubic; ++c) {
        row[c] = 0.0;
    }
    for (int j = 0; j < 3; ++j) {
        double term[kCubic];
        multiplyQuadraticLinear(term, cof[j], E[6 + j]);
        for (int c = 0; c < kCubic; ++c) {
            row[c] += term[c];
        }
    }
}

// Reduces the ten cubic constraints in place so that rows 4..9 hold the combinations the
// hidden-variable matrix is read from.
void eliminateConstraints(double A[10][kCubic]) {
    // Gauss-Jordan elimination without pivoting.
    for (int i = 0; i < 10; ++i) {
        scaleVector(kCubic, A[i], 1, 1.0 / A[i][i]);
        for (int r = i + 1; r < 10; ++r) {
            addScaled(kCubic, A[i], 1, A[r], 1, -A[r][i]);
        }
    }
    for (int i = 9; i >= 4; --i) {
        for (int r = 0; r < i; ++r) {
            addScaled(kCubic, A[i], 1, A[r], 1, -A[r][i]);
        }
    }
}

// The 3x3 hidden-variable matrix B(z) of the reduced constraints, polynomials in z of degree 3
// (x and y columns) and 4 (constant column).
void hiddenVariableMatrix(const double A[10][kCubic], double B[3][3][kPolynomial]) {
    // B(z): rows k = e − z·f, l = g − z·h, m = i − z·j over the columns (x, y, 1).
    for (int row = 0; row < 3; ++row) {
        const double* r = A[4 + 2 * row];
        const double* s = A[5 + 2 * row];
        double* bx = B[row][0];
        bx[0] = r[cX];
        bx[1] = r[cXZ] - s[cX];
        bx[2] = r[cXZ2] - s[cXZ];
        bx[3] = -s[cXZ2];
        double* by = B[row][1];
        by[0] = r[cY];
        by[1] = r[cYZ] - s[cY];
        by[2] = r[cYZ2] - s[cYZ];
        by[3] = -s[cYZ2];
        double* b1 = B[row][2];
        b1[0] = r[c1];
        b1[1] = r[cZ] - s[c1];
        b1[2] = r[cZ2] - s[cZ];
        b1[3] = r[cZ3] - s[cZ2];
        b1[4] = -s[cZ3];
    }
}

// det B(z) = n(z) (degree 10) from the cofactors p1, p2, p3 of B's third row, which also give
// x = p1(z) / p3(z) and y = p2(z) / p3(z) at a root.
void determinantPolynomial(const double B[3][3][kPolynomial], double* p1, double* p2, double* p3,
                           double* n) {
    // Cofactors of the third row and the degree-10 determinant.
    const double* kx = B[0][0];
    const double* ky = B[0][1];
    const double* k1 = B[0][2];
    const double* lx = B[1][0];
    const double* ly = B[1][1];
    const double* l1 = B[1][2];
    double t0[kPolynomial], t1[kPolynomial];
    polyMultiply(ky, 3, l1, 4, t0);
    polyMultiply(k1, 4, ly, 3, t1);
    for (int c = 0; c < kPolynomial; ++c) {
        p1[c] = t0[c] - t1[c];
    }
    polyMultiply(k1, 4, lx, 3, t0);
    polyMultiply(kx, 3, l1, 4, t1);
    for (int c = 0; c < kPolynomial; ++c) {
        p2[c] = t0[c] - t1[c];
    }
    polyMultiply(kx, 3, ly, 3, t0);
    polyMultiply(ky, 3, lx, 3, t1);
    for (int c = 0; c < kPolynomial; ++c) {
        p3[c] = t0[c] - t1[c];
    }

    std::fill(n, n + kPolynomial, 0.0);
    polyMultiply(p1, 7, B[2][0], 3, t0);
    for (int c = 0; c < kPolynomial; ++c) {
        n[c] += t0[c];
    }
    polyMultiply(p2, 7, B[2][1], 3, t0);
    for (int c = 0; c < kPolynomial; ++c) {
        n[c] += t0[c];
    }
    polyMultiply(p3, 6, B[2][2], 4, t0);
    for (int c = 0; c < kPolynomial; ++c) {
        n[c] += t0[c];
    }
}

// Steps after the constraint matrix are shared by both solvers.
int solveFromConstraints(double* Q, double* out) {
    // Null space of the 5x9 constraint matrix: rows 5..8 of vT.
    double w[5], uT[25], vT[81], work[18];
    svd(Q, 9, 5, 9, w, uT, 5, vT, 9, work);
    const double* X = vT + 45;
    const double* Y = vT + 54;
    const double* Z = vT + 63;
    const double* W = vT + 72;

    double E[9][kLinear];
    for (int k = 0; k < 9; ++k) {
        E[k][0] = W[k];
        E[k][1] = X[k];
        E[k][2] = Y[k];
        E[k][3] = Z[k];
    }

    double A[10][kCubic];
    traceConstraints(E, A);
    determinantConstraint(E, A[9]);
    eliminateConstraints(A);
    double B[3][3][kPolynomial] = {};
    hiddenVariableMatrix(A, B);
    double p1[kPolynomial], p2[kPolynomial], p3[kPolynomial], n[kPolynomial];
    determinantPolynomial(B, p1, p2, p3, n);

    double roots[kFivePointMaxSolutions];
    const int count = solvePolynomialSturm(n, kPolynomial, roots);
    for (int s = 0; s < count; ++s) {
        const double z = roots[s];
        const double d = polyEvaluate(p3, z);
        const double x = polyEvaluate(p1, z) / d;
        const double y = polyEvaluate(p2, z) / d;
        double* e = out + 9 * s;
        for (int k = 0; k < 9; ++k) {
            e[k] = x * X[k] + y * Y[k] + z * Z[k] + W[k];
        }
    }
    return count;
}

}  // namespace

void multiplyQuadraticLinear(double* out, const double* q, const double* l) {
    for (int c = 0; c < kCubic; ++c) {
        out[c] = 0.0;
    }
    // 1 ×
    out[c1] += q[0] * l[0];
    out[cX] += q[0] * l[1];
    out[cY] += q[0] * l[2];
    out[cZ] += q[0] * l[3];
    // x ×
    out[cX] += q[1] * l[0];
    out[cX2] += q[1] * l[1];
    out[cXY] += q[1] * l[2];
    out[cXZ] += q[1] * l[3];
    // y ×
    out[cY] += q[2] * l[0];
    out[cXY] += q[2] * l[1];
    out[cY2] += q[2] * l[2];
    out[cYZ] += q[2] * l[3];
    // z ×
    out[cZ] += q[3] * l[0];
    out[cXZ] += q[3] * l[1];
    out[cYZ] += q[3] * l[2];
    out[cZ2] += q[3] * l[3];
    // x² ×
    out[cX2] += q[4] * l[0];
    out[cX3] += q[4] * l[1];
    out[cX2Y] += q[4] * l[2];
    out[cX2Z] += q[4] * l[3];
    // y² ×
    out[cY2] += q[5] * l[0];
    out[cXY2] += q[5] * l[1];
    out[cY3] += q[5] * l[2];
    out[cY2Z] += q[5] * l[3];
    // z² ×
    out[cZ2] += q[6] * l[0];
    out[cXZ2] += q[6] * l[1];
    out[cYZ2] += q[6] * l[2];
    out[cZ3] += q[6] * l[3];
    // xy ×
    out[cXY] += q[7] * l[0];
    out[cX2Y] += q[7] * l[1];
    out[cXY2] += q[7] * l[2];
    out[cXYZ] += q[7] * l[3];
    // xz ×
    out[cXZ] += q[8] * l[0];
    out[cX2Z] += q[8] * l[1];
    out[cXYZ] += q[8] * l[2];
    out[cXZ2] += q[8] * l[3];
    // yz ×
    out[cYZ] += q[9] * l[0];
    out[cXYZ] += q[9] * l[1];
    out[cY2Z] += q[9] * l[2];
    out[cYZ2] += q[9] * l[3];
}

int solveFivePointBearings(double* out, const double* first, const double* second) {
    double Q[45];
    for (int k = 0; k < 5; ++k) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                Q[9 * k + 3 * i + j] = second[3 * k + i] * first[3 * k + j];
            }
        }
    }
    return solveFromConstraints(Q, out);
}

int solveFivePointNormalized(double* out, const double* first, const double* second) {
    double Q[45];
    for (int k = 0; k < 5; ++k) {
        const double a[3] = {first[2 * k], first[2 * k + 1], 1.0};
        const double b[3] = {second[2 * k], second[2 * k + 1], 1.0};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                Q[9 * k + 3 * i + j] = b[i] * a[j];
            }
        }
    }
    return solveFromConstraints(Q, out);
}

}  // namespace orb
