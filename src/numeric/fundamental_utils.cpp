#include "numeric/fundamental_utils.h"

#include "numeric/fundamental_ransac.h"
#include "numeric/fundamental_refine.h"
#include "numeric/linear_algebra.h"
#include "numeric/numeric_trace.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orb {

namespace {

// Dimension of the space of matrices F with F·e = 0 (three rows, each orthogonal to e).
constexpr int kEpipoleSpaceDim = 6;
// Each entry a, b, c of the normalised pattern must exceed this multiple of the disagreement of
// its equal positions. For any rank-2 matrix those positions agree up to rounding, so a smaller
// entry is rounding noise: the optical axes meet (a = 0) or an epipole lies at infinity or at
// the principal point up to rounding, and the formulas return arbitrary values there.
constexpr double kFocalPatternMinAgreement = 10.0;

}  // namespace

void epipolarLineInSecondImage(const double* F, double* line, double x, double y) {
    for (int r = 0; r < 3; ++r) {
        line[r] = F[3 * r] * x + F[3 * r + 1] * y + F[3 * r + 2];
    }
}

void epipolarLineInFirstImage(const double* F, double* line, double x, double y) {
    for (int c = 0; c < 3; ++c) {
        line[c] = F[c] * x + F[3 + c] * y + F[6 + c];
    }
}

double fundamentalAlgebraicError(const double* F, const double* points1, const double* points2,
                                 std::int32_t n, const unsigned char* mask) {
    double sum = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (mask && !mask[i]) {
            continue;
        }
        double r[9];
        fundamentalDesignRow(points1[2 * i], points1[2 * i + 1], points2[2 * i], points2[2 * i + 1],
                             r);
        double e = 0;
        for (int k = 0; k < 9; ++k) {
            e += r[k] * F[k];
        }
        sum += e * e;
    }
    return sum;
}

void fundamentalFromEpipole(const double* rows, double* scratch, std::size_t m, const double* e,
                            double* f) {
    // Block-diagonal E with three copies of [e]×: every f = E·g has F·e = 0.
    double E[81] = {};
    const double ex = e[0], ey = e[1], ez = e[2];
    for (int b = 0; b < 3; ++b) {
        double* blk = E + 30 * b;  // row 3b, column 3b
        blk[1] = -ez;
        blk[2] = ey;
        blk[9] = ez;
        blk[11] = -ex;
        blk[18] = -ey;
        blk[19] = ex;
    }
    double w[9], uT[81];
    svd(E, 9, 9, 9, w, uT, 9, nullptr, 0, nullptr);

    double x[kEpipoleSpaceDim] = {1, 0, 0, 0, 0, 0};
    if (m > 0) {
        for (std::size_t i = 0; i < m; ++i) {
            for (int j = 0; j < kEpipoleSpaceDim; ++j) {
                double s = 0;
                for (int k = 0; k < 9; ++k) {
                    s += rows[9 * i + k] * uT[9 * j + k];
                }
                scratch[kEpipoleSpaceDim * i + j] = s;
            }
        }
        double sv[kEpipoleSpaceDim], vT[kEpipoleSpaceDim * kEpipoleSpaceDim];
        svd(scratch, kEpipoleSpaceDim, static_cast<int>(m), kEpipoleSpaceDim, sv, nullptr, 0, vT,
            kEpipoleSpaceDim, nullptr);
        for (int j = 0; j < kEpipoleSpaceDim; ++j) {
            x[j] = vT[kEpipoleSpaceDim * (kEpipoleSpaceDim - 1) + j];
        }
    }
    for (int k = 0; k < 9; ++k) {
        double s = 0;
        for (int j = 0; j < kEpipoleSpaceDim; ++j) {
            s += x[j] * uT[9 * j + k];
        }
        f[k] = s;
    }
}

int algebraicResidualsForEpipole(const LMProblem& problem, const double* e, double* out) {
    const auto* data = static_cast<const AlgebraicEpipoleData*>(problem.context);
    double f[9];
    fundamentalFromEpipole(data->rows, data->scratch, data->m, e, f);
    for (std::size_t i = 0; i < data->m; ++i) {
        double s = 0;
        for (int k = 0; k < 9; ++k) {
            s += data->rows[9 * i + k] * f[k];
        }
        out[i] = s;
    }
    return 0;
}

int refineFundamentalAlgebraic(double* F, const double* points1, const double* points2,
                               std::size_t n, const unsigned char* mask, int maxIterations,
                               double threshold) {
    std::vector<double> rows;
    for (std::size_t i = 0; i < n; ++i) {
        if (mask && !mask[i]) {
            continue;
        }
        double r[9];
        fundamentalDesignRow(points1[2 * i], points1[2 * i + 1], points2[2 * i], points2[2 * i + 1],
                             r);
        rows.insert(rows.end(), r, r + 9);
    }
    const std::size_t m = rows.size() / 9;
    // Without data every matrix with the epipole fits equally well; keep the caller's.
    if (m == 0) {
        return 1;
    }
    std::vector<double> scratch(m * kEpipoleSpaceDim);

    double e[3], e2[3];
    fundamentalEpipoles(F, e, e2);
    AlgebraicEpipoleData data;
    data.rows = rows.data();
    data.scratch = scratch.data();
    data.m = m;

    LMProblem problem{};
    problem.parameterCount = 3;
    problem.residualCount = m;
    problem.parameters = e;
    problem.residuals = algebraicResidualsForEpipole;
    problem.context = &data;
    problem.verbosity = optimizerTraceLevel();
    problem.threshold = threshold;
    problem.maxIterations = maxIterations;
    (void)levenbergMarquardt(problem);  // e holds its best value either way

    fundamentalFromEpipole(rows.data(), scratch.data(), m, e, F);
    return 1;
}

bool focalLengthsFromFundamental(const double* F, double& f1, double& f2) {
    double e1[3], e2[3];
    fundamentalEpipoles(F, e1, e2);
    const double rho1 = std::hypot(e1[0], e1[1]), h1 = e1[2];
    const double rho2 = std::hypot(e2[0], e2[1]), h2 = e2[2];
    // An epipole at infinity (h = 0) or at the principal point (ρ = 0) leaves the rescaling
    // below undefined.
    if (h1 == 0 || h2 == 0 || rho1 == 0 || rho2 == 0) {
        return false;
    }
    const double t1 = std::atan2(e1[1], e1[0]), t2 = std::atan2(e2[1], e2[0]);
    const double R1[9] = {std::cos(t1), std::sin(t1), 0, -std::sin(t1), std::cos(t1), 0, 0, 0, 1};
    const double R2[9] = {std::cos(t2), std::sin(t2), 0, -std::sin(t2), std::cos(t2), 0, 0, 0, 1};

    // F' = R2·F·R1ᵀ.
    double FR[9], Fp[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            FR[3 * r + c] =
                F[3 * r] * R1[3 * c] + F[3 * r + 1] * R1[3 * c + 1] + F[3 * r + 2] * R1[3 * c + 2];
        }
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            Fp[3 * r + c] =
                R2[3 * r] * FR[c] + R2[3 * r + 1] * FR[3 + c] + R2[3 * r + 2] * FR[6 + c];
        }
    }

    const double D1[3] = {h1, 1, -rho1};
    const double D2[3] = {h2, 1, -rho2};
    double G[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            G[3 * r + c] = Fp[3 * r + c] / (D2[r] * D1[c]);
        }
    }
    const double a = (G[0] + G[2] + G[6] + G[8]) / 4;
    const double b = (G[1] + G[7]) / 2;
    const double c = (G[3] + G[5]) / 2;
    const double d = G[4];
    const double spreadA = std::max(
        {std::fabs(G[0] - a), std::fabs(G[2] - a), std::fabs(G[6] - a), std::fabs(G[8] - a)});
    const double spreadB = std::fabs(G[1] - b);
    const double spreadC = std::fabs(G[3] - c);
    if (!(std::fabs(a) > kFocalPatternMinAgreement * spreadA) ||
        !(std::fabs(b) > kFocalPatternMinAgreement * spreadB) ||
        !(std::fabs(c) > kFocalPatternMinAgreement * spreadC)) {
        return false;
    }

    const double f1sq = -a * c * rho1 * rho1 / (a * c * h1 * h1 + b * d);
    const double f2sq = -a * b * rho2 * rho2 / (a * b * h2 * h2 + c * d);
    // The negated tests also turn away NaN and a zero focal length.
    if (!(f1sq > 0) || !(f2sq > 0) || !std::isfinite(f1sq) || !std::isfinite(f2sq)) {
        return false;
    }
    f1 = std::sqrt(f1sq);
    f2 = std::sqrt(f2sq);
    return true;
}

}  // namespace orb
