/*
 * Fits a fundamental matrix to point pairs in two ways that feed each other. The sampling
 * estimator draws seven-pair samples, scores each candidate by its median error over all n pairs,
 * and keeps the best one in F. It then alternates between classifying the pairs against a matrix
 * and refitting by least squares on the pairs that passed, with one byte mask carrying the
 * selection between the two steps. The least-squares fit writes its output only at its very end,
 * and the refit loop relies on this when a fit is refused.
 */
#include "numeric/fundamental_eight_point.h"

#include "numeric/epipolar.h"
#include "numeric/fundamental_ransac.h"
#include "numeric/linear_algebra.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace orb {

namespace {

// Mean distance from the centroid that both point sets are scaled to before the least-squares fit.
constexpr double kSqrt2 = 1.4142135623730951;
// Finite on purpose: an infinite median does not compare below it, so a candidate with infinite
// errors for half of the pairs is never accepted.
constexpr double kNoMedianYet = std::numeric_limits<double>::max();

// Rewrites the whole mask with the inliers of F and returns their number.
std::size_t markInliers(const double* F, const double* points1, const double* points2,
                        std::size_t n, unsigned char* mask, double t2) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool in = passesEpipolarTest(F, points1[2 * i], points1[2 * i + 1], points2[2 * i],
                                           points2[2 * i + 1], t2);
        mask[i] = in ? 1 : 0;
        count += in ? 1 : 0;
    }
    return count;
}

}  // namespace

std::size_t fundamentalEightPoint(double* F, const double* points1, const double* points2,
                                  std::size_t n, const unsigned char* mask) {
    // F is not checked; it must have room for 9 doubles whenever a fit can succeed.
    if (!points1 || !points2 || n == 0) {
        return 0;
    }
    std::size_t m = 0;
    double c1[2] = {0, 0}, c2[2] = {0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        if (mask && !mask[i]) {
            continue;
        }
        ++m;
        c1[0] += points1[2 * i];
        c1[1] += points1[2 * i + 1];
        c2[0] += points2[2 * i];
        c2[1] += points2[2 * i + 1];
    }
    // Eight equations are needed to fix nine entries up to scale. The count is taken after the
    // mask, so n = 10 with seven selected pairs is refused here.
    if (m < 8) {
        return 0;
    }
    for (int k = 0; k < 2; ++k) {
        c1[k] /= static_cast<double>(m);
        c2[k] /= static_cast<double>(m);
    }
    double d1 = 0, d2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (mask && !mask[i]) {
            continue;
        }
        d1 += std::hypot(points1[2 * i] - c1[0], points1[2 * i + 1] - c1[1]);
        d2 += std::hypot(points2[2 * i] - c2[0], points2[2 * i + 1] - c2[1]);
    }
    d1 /= static_cast<double>(m);
    d2 /= static_cast<double>(m);
    // The negated form also rejects NaN spreads.
    if (!(d1 >= kEightPointMinSpread) || !(d2 >= kEightPointMinSpread)) {
        return 0;
    }
    // With a mean distance of 100 the scale is about 0.0141, so a point 50 units from the centroid
    // lands at about 0.71. Without this the products x2·x1 would dwarf the constant 1 in each
    // design row and the 9x9 problem would be badly conditioned.
    const double s1 = kSqrt2 / d1, s2 = kSqrt2 / d2;

    // Sum of rᵀ·r over the design rows, which keeps the work in a fixed 81 doubles whatever n is.
    // Only the upper triangle is summed; the loop further down mirrors it, because svd is given
    // the full matrix.
    double M[81] = {};
    for (std::size_t i = 0; i < n; ++i) {
        if (mask && !mask[i]) {
            continue;
        }
        const double x1 = (points1[2 * i] - c1[0]) * s1, y1 = (points1[2 * i + 1] - c1[1]) * s1;
        const double x2 = (points2[2 * i] - c2[0]) * s2, y2 = (points2[2 * i + 1] - c2[1]) * s2;
        double r[9];
        fundamentalDesignRow(x1, y1, x2, y2, r);
        for (int a = 0; a < 9; ++a) {
            for (int b = a; b < 9; ++b) {
                M[9 * a + b] += r[a] * r[b];
            }
        }
    }
    for (int a = 0; a < 9; ++a) {
        for (int b = 0; b < a; ++b) {
            M[9 * a + b] = M[9 * b + a];
        }
    }
    double w9[9], vT9[81];
    svd(M, 9, 9, 9, w9, nullptr, 0, vT9, 9, nullptr);

    // Rank 2: drop the smallest singular value of the normalised solution.
    double Fn[9], w[3], uT[9], vT[9];
    // Row 8 of vT9 belongs to the smallest singular value, so it is the unit vector with the least
    // squared residual over the design rows. Its sign is arbitrary, and so is the sign of the
    // final F.
    std::copy(vT9 + 72, vT9 + 81, Fn);
    svd(Fn, 3, 3, 3, w, uT, 3, vT, 3, nullptr);
    double G[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Sum of the two leading terms w·u·vᵀ; uT and vT hold the singular vectors as rows,
            // hence the index 3 + r for the second u.
            G[3 * r + c] = w[0] * uT[r] * vT[c] + w[1] * uT[3 + r] * vT[3 + c];
        }
    }

    // F = T2ᵀ · G · T1 with Tk = ((sk, 0, −sk·ck.x), (0, sk, −sk·ck.y), (0, 0, 1)).
    const double T1[9] = {s1, 0, -s1 * c1[0], 0, s1, -s1 * c1[1], 0, 0, 1};
    const double T2[9] = {s2, 0, -s2 * c2[0], 0, s2, -s2 * c2[1], 0, 0, 1};
    double GT1[9], out[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            GT1[3 * r + c] = G[3 * r] * T1[c] + G[3 * r + 1] * T1[3 + c] + G[3 * r + 2] * T1[6 + c];
        }
    }
    double norm = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const double v = T2[r] * GT1[c] + T2[3 + r] * GT1[3 + c] + T2[6 + r] * GT1[6 + c];
            out[3 * r + c] = v;
            norm += v * v;
        }
    }
    norm = std::sqrt(norm);
    for (int k = 0; k < 9; ++k) {
        // First write to F: each refusal above returns before it, which leaves the caller's matrix
        // intact.
        F[k] = out[k] / norm;
    }
    return m;
}

std::size_t lmedsFundamental(double* F, const double* points1, const double* points2, std::size_t n,
                             unsigned char* mask, double threshold, double confidence,
                             SampleGenerator& rng) {
    const double t2 = threshold * threshold;
    if (n < kSevenPointSampleSize + 1) {
        return 0;
    }
    std::unique_ptr<float[]> errors(new (std::nothrow) float[n]);
    if (!errors) {
        return 0;
    }

    double bestMedian = kNoMedianYet;
    std::size_t bestCount = 0;
    int cap = kFundamentalLmedsMaxIterations;
    bool done = false;
    for (int iteration = 0; iteration < cap && !done; ++iteration) {
        std::uint64_t sample[kSevenPointSampleSize];
        // A failed draw, like a sample without a usable solution below, still uses up an
        // iteration, so the loop ends even if no sample can be drawn.
        if (!drawDistinctSample(sample, kSevenPointSampleSize, n, rng)) {
            continue;
        }
        double s1[2 * kSevenPointSampleSize], s2[2 * kSevenPointSampleSize];
        gatherSample(s1, points1, sample, kSevenPointSampleSize, 2);
        gatherSample(s2, points2, sample, kSevenPointSampleSize, 2);
        double candidates[9 * kSevenPointMaxSolutions];
        const int count = fundamentalSevenPoint(candidates, s1, s2);
        if (count < 1 || count > kSevenPointMaxSolutions) {
            continue;
        }
        for (int c = 0; c < count && !done; ++c) {
            const double* G = candidates + 9 * c;
            std::size_t inliers = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const double x1 = points1[2 * i], y1 = points1[2 * i + 1];
                const double x2 = points2[2 * i], y2 = points2[2 * i + 1];
                const double a = G[0] * x1 + G[1] * y1 + G[2];
                const double b = G[3] * x1 + G[4] * y1 + G[5];
                const double cc = G[6] * x1 + G[7] * y1 + G[8];
                const double D = x2 * a + y2 * b + cc;
                // Squared distance of point 2 from the line (a, b, cc) = G·p1. For the line (3, 4,
                // -10) and the point (2, 3), D is 8 and e2 is 64 / 25 = 2.56, a distance of 1.6.
                const double e2 = D * D / (a * a + b * b);
                const double a1 = G[0] * x2 + G[3] * y2 + G[6];
                const double b1 = G[1] * x2 + G[4] * y2 + G[7];
                const double c1 = G[2] * x2 + G[5] * y2 + G[8];
                const double D1 = x1 * a1 + y1 * b1 + c1;
                const double e1 = D1 * D1 / (a1 * a1 + b1 * b1);
                // Strict on both sides, and false for NaN, so a pair with a vanishing line does
                // not count as an inlier.
                if (t2 > e2 && t2 > e1) {
                    ++inliers;
                }
                // A vanishing line gives 0/0: that pair fits infinitely badly. NaN must not reach
                // the selection, whose ordering it would break.
                const double e = e1 + e2;
                errors[i] =
                    std::isnan(e) ? std::numeric_limits<float>::infinity() : static_cast<float>(e);
            }
            // Reorders errors, which is harmless because the next candidate refills the whole
            // array. For n = 8 the value at index 4, the fifth smallest, is the median.
            std::nth_element(errors.get(), errors.get() + n / 2, errors.get() + n);
            const double median = errors[n / 2];
            if (bestMedian > median) {
                std::copy(G, G + 9, F);
                if (inliers == n) {
                    bestCount = n;
                    done = true;
                    break;
                }
                // The cap can drop below the current iteration, which ends the outer loop; the
                // remaining candidates of this sample are still scored.
                cap = lowerSampleCap(cap, inliers, n, kSevenPointSampleSize, confidence);
                bestMedian = median;
                bestCount = inliers;
            }
        }
    }
    errors.reset();
    // Reached with F untouched if no candidate was accepted, or with F holding the best-median
    // model if that model has no inlier.
    if (bestCount == 0) {
        return 0;
    }

    std::unique_ptr<unsigned char[]> temporary;
    unsigned char* work = mask;
    if (!work) {
        temporary.reset(new (std::nothrow) unsigned char[n]);
        // Without room for the refits, the best-median model stands as it is.
        if (!temporary) {
            return bestCount;
        }
        work = temporary.get();
    }
    std::size_t prev = 0;
    double R[9];
    std::copy(F, F + 9, R);
    for (;;) {
        const std::size_t j = markInliers(R, points1, points2, n, work, t2);
        // Stops at the first model that gains nothing. With counts 90, 100, 98, F is the model
        // with 100 and 100 is returned. The count must rise on every round and cannot pass n, so
        // the loop ends.
        if (prev >= j) {
            break;
        }
        std::copy(R, R + 9, F);
        // A refit that fails leaves R as it was, which gains no inliers and ends the loop.
        (void)fundamentalEightPoint(R, points1, points2, n, work);
        prev = j;
    }
    if (mask) {
        // The loop leaves work describing the last R, which was rejected; in the example above
        // that is the mask of 98, so it is redone for F.
        markInliers(F, points1, points2, n, mask, t2);
    }
    return prev;
}

std::size_t lmedsFundamental(double* F, const double* points1, const double* points2, std::size_t n,
                             unsigned char* mask, double threshold, double confidence) {
    SampleGenerator rng(kDefaultSampleSeed);
    return lmedsFundamental(F, points1, points2, n, mask, threshold, confidence, rng);
}

}  // namespace orb
