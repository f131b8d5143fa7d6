/*
 * Estimates a fundamental matrix by solving random seven-pair samples and keeping the candidate
 * that most pairs agree with. The minimal solver turns a sample into one to three matrices through
 * a cubic in one unknown. The estimator hands that solver and a per-pair test to the shared
 * sampling loop, which lowers its iteration cap as better models appear, and then writes the mask
 * with the same test.
 */
#include "numeric/fundamental_ransac.h"

#include "numeric/epipolar.h"
#include "numeric/linear_algebra.h"
#include "numeric/polynomial_roots.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// Cofactor matrix of a 3x3 matrix, entry by entry (signs included).
void cofactors3x3(const double* m, double* c) {
    // c[k] is the derivative of the determinant with respect to m[k], which is what the solver
    // needs for the mixed terms of its cubic. c must not overlap m, since m is still read after
    // the first writes.
    c[0] = m[4] * m[8] - m[5] * m[7];
    c[1] = m[5] * m[6] - m[3] * m[8];
    c[2] = m[3] * m[7] - m[4] * m[6];
    c[3] = m[2] * m[7] - m[1] * m[8];
    c[4] = m[0] * m[8] - m[2] * m[6];
    c[5] = m[1] * m[6] - m[0] * m[7];
    c[6] = m[1] * m[5] - m[2] * m[4];
    c[7] = m[2] * m[3] - m[0] * m[5];
    c[8] = m[0] * m[4] - m[1] * m[3];
}

}  // namespace

int fundamentalSevenPoint(double* solutions, const double* points1, const double* points2) {
    if (!solutions || !points1 || !points2) {
        return 0;
    }
    double A[kSevenPointSampleSize * 9];
    for (int i = 0; i < kSevenPointSampleSize; ++i) {
        fundamentalDesignRow(points1[2 * i], points1[2 * i + 1], points2[2 * i], points2[2 * i + 1],
                             A + 9 * i);
    }
    // Seven equations in nine unknowns leave a null space of at least two dimensions, so the full
    // 9x9 vT is requested: its last two rows span the solutions.
    double w[kSevenPointSampleSize], vT[81];
    svd(A, 9, kSevenPointSampleSize, 9, w, nullptr, 0, vT, 9, nullptr);
    double f1[9], f2[9];
    for (int k = 0; k < 9; ++k) {
        f2[k] = vT[72 + k];
        // With this difference λ·f1 + f2 is a blend of the two rows: λ = 0 gives the last row and
        // λ = 1 the one before it.
        f1[k] = vT[63 + k] - f2[k];
    }

    // det(λ·f1 + f2) = c0 + c1·λ + c2·λ² + c3·λ³.
    double cof1[9], cof2[9];
    cofactors3x3(f1, cof1);
    cofactors3x3(f2, cof2);
    double c[4] = {determinant3x3(f2), 0, 0, determinant3x3(f1)};
    for (int k = 0; k < 9; ++k) {
        c[1] += f1[k] * cof2[k];
        c[2] += f2[k] * cof1[k];
    }
    double roots[3];
    const int count = solveCubic(c, 4, roots);
    if (count < 1 || count > kSevenPointMaxSolutions) {
        return count;
    }
    for (int r = 0; r < count; ++r) {
        double lambda = roots[r];
        double mu = 1;
        double* F = solutions + 9 * r;
        // The last entry of the candidate before scaling. With f1[8] = 0.5, f2[8] = 0.25 and λ = 3
        // it is 1.75; dividing both weights by it makes that entry 1 and keeps the determinant at
        // zero.
        const double s = f1[8] * lambda + f2[8];
        if (std::fabs(s) > kSevenPointUnitThreshold) {
            mu = 1 / s;
            lambda *= mu;
            F[8] = 1;
        } else {
            F[8] = 0;
        }
        for (int k = 0; k < 8; ++k) {
            F[k] = f1[k] * lambda + f2[k] * mu;
        }
    }
    return count;
}

bool drawDistinctSample(std::uint64_t* indices, int count, std::uint64_t n, SampleGenerator& rng) {
    return internal::drawDistinct(indices, count, n, rng);
}

int lowerSampleCap(int cap, std::size_t inliers, std::size_t n, int sampleSize, double confidence) {
    // Written as a negation so that a NaN confidence also keeps the cap.
    if (!(confidence > 0.0 && confidence < 1.0) || inliers == 0 || n == 0) {
        return cap;
    }
    const double ratio = static_cast<double>(inliers) / static_cast<double>(n);
    const double power = sampleSize == 2 ? ratio * ratio : std::pow(ratio, sampleSize);
    // For 105 inliers of 150, samples of seven and confidence 0.99, the ratio is 0.7, the power
    // about 0.082 and r about 53.6, so a cap of 500 becomes 53.
    const double r = std::log(1.0 - confidence) / std::log(1.0 - power);
    if (static_cast<double>(cap) > r) {
        return static_cast<int>(r);
    }
    return cap;
}

std::size_t ransacFundamental(double* F, const double* points1, const double* points2,
                              std::size_t n, unsigned char* mask, double threshold,
                              double confidence, SampleGenerator& rng) {
    const double t2 = threshold * threshold;
    if (n < kSevenPointSampleSize + 1) {
        return 0;
    }
    // Used for both scoring and the mask, so the number of ones written equals the returned count.
    auto passes = [&](const double* G, std::size_t i) {
        return passesEpipolarTest(G, points1[2 * i], points1[2 * i + 1], points2[2 * i],
                                  points2[2 * i + 1], t2);
    };
    auto solve = [&](const std::uint64_t* sample, double* candidates) {
        double s1[2 * kSevenPointSampleSize], s2[2 * kSevenPointSampleSize];
        gatherSample(s1, points1, sample, kSevenPointSampleSize, 2);
        gatherSample(s2, points2, sample, kSevenPointSampleSize, 2);
        return fundamentalSevenPoint(candidates, s1, s2);
    };
    const std::size_t best =
        runSampleConsensus(F, 9, n, kSevenPointSampleSize, kSevenPointMaxSolutions,
                           kFundamentalRansacMaxIterations, confidence, rng, solve, passes);
    if (best > 0 && mask) {
        rewriteInlierMask(mask, n, [&](std::size_t i) { return passes(F, i); });
    }
    return best;
}

std::size_t ransacFundamental(double* F, const double* points1, const double* points2,
                              std::size_t n, unsigned char* mask, double threshold,
                              double confidence) {
    SampleGenerator rng(kDefaultSampleSeed);
    return ransacFundamental(F, points1, points2, n, mask, threshold, confidence, rng);
}

}  // namespace orb
