/*
 * Each function copies plain row-major arrays into Eigen matrices, runs one Eigen decomposition,
 * solve or alignment on them, and hands the result back as plain doubles. On the way in, view
 * wraps a DenseMatrix without copying; on the way out, the fromEigen overloads copy the values
 * into containers that own them. No state is kept between calls.
 */
#include "numeric/testing/eigen_oracle.h"

#include <eigen3/Eigen/Dense>
#include <eigen3/Eigen/Geometry>

#include <cmath>
#include <stdexcept>

namespace orb {

namespace eigen_oracle {

namespace {

using RowMajorMap =
    Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;

// The map points into a.values, so a must outlive it. Assigning it to an Eigen::MatrixXd makes an
// independent copy and converts to that type's column-major storage.
RowMajorMap view(const DenseMatrix& a) {
    return RowMajorMap(a.values.data(), static_cast<Eigen::Index>(a.rows),
                       static_cast<Eigen::Index>(a.cols));
}

// Copied by index because MatrixXd stores columns first: taking its data in memory order would
// give the transpose.
DenseMatrix fromEigen(const Eigen::MatrixXd& m) {
    DenseMatrix out(m.rows(), m.cols());
    for (Eigen::Index r = 0; r < m.rows(); ++r) {
        for (Eigen::Index c = 0; c < m.cols(); ++c) {
            out(r, c) = m(r, c);
        }
    }
    return out;
}

std::vector<double> fromEigen(const Eigen::VectorXd& v) {
    return std::vector<double>(v.data(), v.data() + v.size());
}

}  // namespace

std::vector<double> singularValues(const DenseMatrix& a) {
    return fromEigen(Eigen::VectorXd(Eigen::JacobiSVD<Eigen::MatrixXd>(view(a)).singularValues()));
}

DenseMatrix leastSquares(const DenseMatrix& a, const DenseMatrix& b) {
    const Eigen::MatrixXd A = view(a);
    if (b.cols == 1) {
        // A single right-hand side as a vector, whose Householder updates are dot products.
        const Eigen::VectorXd rhs = Eigen::Map<const Eigen::VectorXd>(b.values.data(), b.rows);
        // The MatrixXd wrapper evaluates the solve and selects the matrix overload, so even a
        // single right-hand side comes back as an a.cols x 1 matrix.
        return fromEigen(Eigen::MatrixXd(A.colPivHouseholderQr().solve(rhs)));
    }
    const Eigen::MatrixXd rhs = view(b);
    return fromEigen(Eigen::MatrixXd(A.colPivHouseholderQr().solve(rhs)));
}

std::vector<double> additivelyDampedStep(const DenseMatrix& a, const std::vector<double>& r,
                                         double damping) {
    // The normal matrix is added to a fixed 3 x 3 identity below, so another column count has to
    // stop here.
    if (a.cols != 3) {
        throw std::invalid_argument("additivelyDampedStep: a must have three columns");
    }
    const Eigen::MatrixXd A = view(a);
    const Eigen::VectorXd R = Eigen::Map<const Eigen::VectorXd>(r.data(), r.size());
    const Eigen::Vector3d delta =
        (A.transpose() * A + damping * Eigen::Matrix3d::Identity()).lu().solve(A.transpose() * R);
    return {delta(0), delta(1), delta(2)};
}

std::vector<double> diagonallyDampedStep(const DenseMatrix& a, const std::vector<double>& r,
                                         double diagonalFactor) {
    const Eigen::MatrixXd full = view(a);
    const Eigen::VectorXd R = Eigen::Map<const Eigen::VectorXd>(r.data(), r.size());
    Eigen::MatrixXd normal = full.transpose() * full;
    for (Eigen::Index d = 0; d < normal.rows(); ++d) {
        // Only the diagonal is scaled, which keeps the matrix symmetric as LDLT requires. With
        // factor 1.5 a diagonal 4 becomes 6.
        normal(d, d) *= diagonalFactor;
    }
    return fromEigen(Eigen::VectorXd(normal.ldlt().solve(full.transpose() * R)));
}

DenseMatrix inverseNormalMatrix(const DenseMatrix& a) {
    const Eigen::MatrixXd full = view(a);
    // Needs linearly independent columns in a, hence at least as many rows as columns; otherwise
    // the product has no inverse.
    return fromEigen(Eigen::MatrixXd((full.transpose() * full).inverse()));
}

double algebraicResidualNorm(const DenseMatrix& rows, const double f[9]) {
    const Eigen::MatrixXd A = view(rows);
    const Eigen::Map<const Eigen::Matrix<double, 9, 1>> ours(f);
    return (A * ours).norm();
}

double constrainedAlgebraicMinimum(const DenseMatrix& rows, const double e[3]) {
    const Eigen::MatrixXd A = view(rows);
    Eigen::MatrixXd C = Eigen::MatrixXd::Zero(3, 9);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            // Row r of C holds e at the places of row r of F, so C times f equals F·e; for r = 1
            // these are columns 3 to 5.
            C(r, 3 * r + k) = e[k];
        }
    }
    Eigen::JacobiSVD<Eigen::MatrixXd> constraint(C, Eigen::ComputeFullV);
    // Full V is 9 x 9. For a nonzero e, C has rank 3, so the last six columns span its null space.
    const Eigen::MatrixXd N = constraint.matrixV().rightCols(6);
    const Eigen::MatrixXd AN = A * N;
    Eigen::JacobiSVD<Eigen::MatrixXd> fit(AN, Eigen::ComputeFullV);
    // Singular values are sorted in decreasing order, so column 5 belongs to the smallest. N has
    // orthonormal columns, so best keeps unit length.
    const Eigen::VectorXd best = N * fit.matrixV().col(5);
    return (A * best).norm();
}

RigidAndSymmetricScale umeyamaRigid3D(const double* source, const double* target, int n) {
    Eigen::Matrix<double, 3, Eigen::Dynamic> src(3, n), dst(3, n);
    for (int i = 0; i < n; ++i) {
        for (int r = 0; r < 3; ++r) {
            src(r, i) = source[3 * i + r];
            dst(r, i) = target[3 * i + r];
        }
    }
    const Eigen::Matrix4d oracle = Eigen::umeyama(src, dst, false);
    RigidAndSymmetricScale out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out.transform.push_back(oracle(r, c));
        }
    }
    const Eigen::Vector3d cs = src.rowwise().mean(), cd = dst.rowwise().mean();
    out.scale = std::sqrt((dst.colwise() - cd).squaredNorm() / (src.colwise() - cs).squaredNorm());
    // Computed anew because the translation inside oracle belongs to a scale of 1.
    const Eigen::Vector3d t = cd - out.scale * oracle.topLeftCorner<3, 3>() * cs;
    for (int r = 0; r < 3; ++r) {
        out.shift[r] = t[r];
    }
    return out;
}

std::vector<double> umeyamaSimilarity2D(const std::vector<double>& source,
                                        const std::vector<double>& target) {
    const Eigen::Index n = static_cast<Eigen::Index>(source.size() / 2);
    Eigen::MatrixXd src(2, n), dst(2, n);
    for (Eigen::Index j = 0; j < n; ++j) {
        src.col(j) << source[2 * j], source[2 * j + 1];
        dst.col(j) << target[2 * j], target[2 * j + 1];
    }
    const Eigen::MatrixXd oracle = Eigen::umeyama(src, dst, true);
    std::vector<double> out;
    for (int k = 0; k < 9; ++k) {
        // Walks the 3 x 3 result row by row: k = 5 reads row 1, column 2.
        out.push_back(oracle(k / 3, k % 3));
    }
    return out;
}

}  // namespace eigen_oracle

}  // namespace orb
