#include "numeric/similarity_transform.h"

#include "numeric/fundamental_ransac.h"
#include "numeric/linear_algebra.h"
#include "numeric/rotation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace orb {

namespace {

constexpr double kNoResidualYet = std::numeric_limits<double>::max();
// Inliers of the least-median fit lie below this multiple of the best median squared residual.
constexpr double kLmedsInlierFactor = 3.0;
// For an exact fit the median is rounding noise (or exactly 0), and 3 × noise would split exact
// points at random: the inlier bound is at least this fraction of the mean squared target norm,
// far above rounding (about 1e-32) and far below any real residual.
constexpr double kLmedsRoundingFloor = 1e-24;

// |s·R·p + t − q|² over the upper three rows of T.
double squaredSimilarityTransferError(const double* T, const double* p, const double* q) {
    double sum = 0;
    for (int r = 0; r < 3; ++r) {
        const double* row = T + 4 * r;
        const double e = row[0] * p[0] + row[1] * p[1] + row[2] * p[2] + row[3] - q[r];
        sum += e * e;
    }
    return sum;
}

// R = V·Uᵀ from the transposed factors (rows of uT and vT are the singular vectors).
void rotationFromFactors(const double* uT, const double* vT, double* R) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int i = 0; i < 3; ++i) {
                s += vT[3 * i + r] * uT[3 * i + c];
            }
            R[3 * r + c] = s;
        }
    }
}

// Fits a similarity to the three source/target points at the given indices.
bool fitSample(double* T, const double* source, const double* target, const std::uint64_t* idx,
               bool withScale) {
    double s[3 * kSimilaritySampleSize], d[3 * kSimilaritySampleSize];
    gatherSample(s, source, idx, kSimilaritySampleSize, 3);
    gatherSample(d, target, idx, kSimilaritySampleSize, 3);
    return estimateSimilarity(T, s, d, kSimilaritySampleSize, nullptr, withScale, nullptr);
}

}  // namespace

bool estimateSimilarity(double* T, const double* source, const double* target, std::size_t n,
                        const unsigned char* mask, bool withScale, const double* weights) {
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        m += (!mask || mask[i]) ? 1 : 0;
    }
    if (m < kSimilaritySampleSize) {
        return false;
    }

    double W = 0, cs[3] = {0, 0, 0}, cd[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        if (mask && !mask[i]) {
            continue;
        }
        const double w = weights ? weights[i] : 1.0;
        W += w;
        for (int c = 0; c < 3; ++c) {
            cs[c] += w * source[3 * i + c];
            cd[c] += w * target[3 * i + c];
        }
    }
    // A total weight of exactly 0 has no centroid: no point carries any weight, nothing is fixed.
    if (W == 0) {
        return false;
    }
    for (int c = 0; c < 3; ++c) {
        cs[c] /= W;
        cd[c] /= W;
    }

    double M[9] = {}, Ss = 0, Sd = 0, Ls = 0, Ld = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (mask && !mask[i]) {
            continue;
        }
        const double w = weights ? weights[i] : 1.0;
        double a[3], b[3];
        for (int c = 0; c < 3; ++c) {
            a[c] = w * (source[3 * i + c] - cs[c]);
            b[c] = w * (target[3 * i + c] - cd[c]);
            Ls += w * w * source[3 * i + c] * source[3 * i + c];
            Ld += w * w * target[3 * i + c] * target[3 * i + c];
        }
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                M[3 * r + c] += a[r] * b[c];
            }
            Ss += a[r] * a[r];
            Sd += b[r] * b[r];
        }
    }
    // Coincident points (zero spread, up to the rounding of the centroid) fix neither a scale nor
    // a rotation.
    if (!(Ss > kSimilarityDegenerateRatio * Ls) || !(Sd > kSimilarityDegenerateRatio * Ld)) {
        return false;
    }
    const double scale = std::sqrt(Sd / Ss);

    double w[3], uT[9], vT[9];
    svd(M, 3, 3, 3, w, uT, 3, vT, 3, nullptr);
    // Rank 1: the points of one set lie on a line, and any rotation about it fits equally well.
    if (!(w[1] > kSimilarityDegenerateRatio * w[0])) {
        return false;
    }
    double R[9];
    rotationFromFactors(uT, vT, R);
    if (determinant3x3(R) < 0) {
        for (int c = 0; c < 3; ++c) {
            vT[6 + c] = -vT[6 + c];
        }
        rotationFromFactors(uT, vT, R);
    }
    if (withScale) {
        for (double& r : R) {
            r *= scale;
        }
    }

    double out[16];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[4 * r + c] = R[3 * r + c];
        }
        out[4 * r + 3] = cd[r] - (R[3 * r] * cs[0] + R[3 * r + 1] * cs[1] + R[3 * r + 2] * cs[2]);
    }
    out[12] = out[13] = out[14] = 0;
    out[15] = 1;
    for (double v : out) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    std::copy(out, out + 16, T);
    return true;
}

std::size_t ransacSimilarity(double* T, const double* source, const double* target, std::size_t n,
                             unsigned char* mask, bool withScale, double threshold,
                             double confidence, SampleGenerator& rng) {
    if (n < kSimilaritySampleSize) {
        return 0;
    }
    const double t2 = threshold * threshold;
    auto inlier = [&](const double* G, std::size_t i) {
        return squaredSimilarityTransferError(G, source + 3 * i, target + 3 * i) < t2;
    };
    auto solve = [&](const std::uint64_t* sample, double* candidates) {
        return fitSample(candidates, source, target, sample, withScale) ? 1 : 0;
    };
    const std::size_t best =
        runSampleConsensus(T, 16, n, kSimilaritySampleSize, 1, kSimilaritySampleIterations,
                           confidence, rng, solve, inlier);
    if (best > 0 && mask) {
        rewriteInlierMask(mask, n, [&](std::size_t i) { return inlier(T, i); });
    }
    return best;
}

std::size_t lmedsSimilarity(double* T, const double* source, const double* target, std::size_t n,
                            unsigned char* mask, bool withScale, SampleGenerator& rng) {
    if (n < kSimilaritySampleSize) {
        return 0;
    }
    std::unique_ptr<double[]> residuals(new double[n]);
    double best = kNoResidualYet;
    double chosen[16];
    for (int iteration = 0; iteration < kSimilaritySampleIterations; ++iteration) {
        std::uint64_t sample[kSimilaritySampleSize];
        if (!drawDistinctSample(sample, kSimilaritySampleSize, n, rng)) {
            continue;
        }
        double candidate[16];
        if (!fitSample(candidate, source, target, sample, withScale)) {
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double r =
                squaredSimilarityTransferError(candidate, source + 3 * i, target + 3 * i);
            // NaN residuals (non-finite input points) would break the selection's ordering.
            residuals[i] = std::isnan(r) ? std::numeric_limits<double>::infinity() : r;
        }
        const double median = medianOfValues(residuals.get(), n);
        if (median < best) {
            best = median;
            std::copy(candidate, candidate + 16, chosen);
        }
    }
    if (best == kNoResidualYet) {
        return 0;
    }
    std::copy(chosen, chosen + 16, T);
    if (mask) {
        std::fill(mask, mask + n, 0);
    }
    double meanNorm = 0;
    for (std::size_t i = 0; i < 3 * n; ++i) {
        meanNorm += target[i] * target[i];
    }
    meanNorm /= static_cast<double>(n);
    const double bound = std::max(kLmedsInlierFactor * best, kLmedsRoundingFloor * meanNorm);
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (squaredSimilarityTransferError(T, source + 3 * i, target + 3 * i) < bound) {
            ++count;
            if (mask) {
                mask[i] = 1;
            }
        }
    }
    return count;
}

std::size_t ransacSimilarity(double* T, const double* source, const double* target, std::size_t n,
                             unsigned char* mask, bool withScale, double threshold,
                             double confidence) {
    SampleGenerator rng(kDefaultSampleSeed);
    return ransacSimilarity(T, source, target, n, mask, withScale, threshold, confidence, rng);
}

std::size_t lmedsSimilarity(double* T, const double* source, const double* target, std::size_t n,
                            unsigned char* mask, bool withScale) {
    SampleGenerator rng(kDefaultSampleSeed);
    return lmedsSimilarity(T, source, target, n, mask, withScale, rng);
}

std::size_t countSimilarityInliers(const double* T, const double* source, const double* target,
                                   std::size_t n, unsigned char* mask, double threshold) {
    const double t2 = threshold * threshold;
    return rewriteInlierMask(mask, n, [&](std::size_t i) {
        return t2 > squaredSimilarityTransferError(T, source + 3 * i, target + 3 * i);
    });
}

double medianOfValues(double* values, std::size_t n) {
    if (n == 0) {
        return 0;
    }
    const std::size_t k = (n + 1) / 2;
    // Selection (linear on average) over the first 2k − 1 values; the rank-k value is the same
    // whichever selection method finds it.
    std::nth_element(values, values + (k - 1), values + (2 * k - 1));
    return values[k - 1];
}

}  // namespace orb
