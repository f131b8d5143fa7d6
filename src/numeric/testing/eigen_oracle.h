#pragma once

// Eigen as the independent oracle of numeric's tests, behind plain types: Eigen's headers cost
// seconds of every file that includes them, so they are compiled once, in eigen_oracle.cpp.

#include <cstddef>
#include <vector>

namespace orb {

namespace eigen_oracle {

// A dense row-major matrix of doubles, zero when made: element (r, c) at values[r * cols + c].
struct DenseMatrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<double> values;

    DenseMatrix(std::size_t rowCount, std::size_t colCount)
        : rows(rowCount), cols(colCount), values(rowCount * colCount, 0.0) {}
    double& operator()(std::size_t r, std::size_t c) { return values[r * cols + c]; }
    double operator()(std::size_t r, std::size_t c) const { return values[r * cols + c]; }
};

// The singular values of a, largest first (Eigen::JacobiSVD).
std::vector<double> singularValues(const DenseMatrix& a);

// The least-squares solution x (a.cols x b.cols) of a·x ≈ b by column-pivoting Householder QR,
// one column of b per right-hand side.
DenseMatrix leastSquares(const DenseMatrix& a, const DenseMatrix& b);

// The solution of (aᵀ·a + damping·I)·x = aᵀ·r by LU with partial pivoting, for a of three
// columns: the first step of a Levenberg-Marquardt fit with additive damping.
std::vector<double> additivelyDampedStep(const DenseMatrix& a, const std::vector<double>& r,
                                         double damping);

// The solution of (aᵀ·a with its diagonal multiplied by diagonalFactor)·x = aᵀ·r by LDLᵀ: the
// first step of a Levenberg-Marquardt fit that damps the diagonal (factor 1 + lambda).
std::vector<double> diagonallyDampedStep(const DenseMatrix& a, const std::vector<double>& r,
                                         double diagonalFactor);

// (aᵀ·a)⁻¹, the covariance of a least-squares fit of unit residual variance.
DenseMatrix inverseNormalMatrix(const DenseMatrix& a);

// |rows·f| for the design rows (m x 9) of a fundamental matrix f (row-major 3 x 3).
double algebraicResidualNorm(const DenseMatrix& rows, const double f[9]);

// The smallest |rows·f| over unit f whose matrix F (row-major 3 x 3) has F·e = 0: an orthonormal
// basis N of those matrices from the SVD of the constraint, then the smallest right singular
// vector of rows·N. rows is m x 9, m ≥ 1.
double constrainedAlgebraicMinimum(const DenseMatrix& rows, const double e[3]);

// Eigen::umeyama without scale for n 3-D points (x, y, z interleaved): the rigid motion
// target ≈ R·source + t as a row-major 4 x 4 matrix; and, with that rotation, the symmetric scale
// √(Σ|d − d̄|² / Σ|s − s̄|²) and the shift d̄ − scale·R·s̄ that goes with it.
struct RigidAndSymmetricScale {
    std::vector<double> transform;  // 16 values
    double scale = 0;
    double shift[3] = {0, 0, 0};
};
RigidAndSymmetricScale umeyamaRigid3D(const double* source, const double* target, int n);

// Eigen::umeyama with scale for 2-D points (x, y interleaved, as many in both): the similarity
// target ≈ s·R·source + t as a row-major 3 x 3 matrix.
std::vector<double> umeyamaSimilarity2D(const std::vector<double>& source,
                                        const std::vector<double>& target);

}  // namespace eigen_oracle

}  // namespace orb
