/*
 * Repeatedly draws five correspondences, solves them for candidate essential matrices and keeps
 * the one that best explains the full set. The RANSAC entry points share one template loop, which
 * gets its solver and inlier rule from a small test type for bearings or for normalized points.
 * The least-median search reuses the bearing solver but ranks candidates by their median error.
 * The generator passed in is the state that advances between samples, so its position decides
 * which samples are seen.
 */
#include "numeric/ransac_essential.h"

#include "numeric/five_point.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace orb {

namespace {

// Sampling ratio of the least-median search's iteration count: half the pairs are assumed
// inliers.
constexpr double kLmedsInlierRatio = 0.5;

// Borrows the caller's arrays without copying them, so it must not outlive the call that built it.
struct BearingTest {
    const vector3<double>* first;
    const vector3<double>* second;
    // Squaring drops the sign of a threshold, and a zero threshold accepts nothing because the
    // tests are strict.
    double t1Squared, t2Squared;

    bool inlier(const double* E, std::uint64_t i) const {
        const vector3<double>& f = first[i];
        const vector3<double>& s = second[i];
        const double a0 = E[0] * f.x + E[1] * f.y + E[2] * f.z;
        const double a1 = E[3] * f.x + E[4] * f.y + E[5] * f.z;
        const double a2 = E[6] * f.x + E[7] * f.y + E[8] * f.z;
        const double d = s.x * a0 + s.y * a1 + s.z * a2;
        // Written as a negated less-than so that NaN counts as a miss, as does a zero E·f, where
        // both sides are 0. Example: a = (0, -1, 0), s = (0, 0.1, 1) and threshold 0.05 give 0.01
        // against 0.0025 · 1.01 = 0.002525, an outlier.
        if (!(d * d < t2Squared * (a0 * a0 + a1 * a1 + a2 * a2) * s.norm2())) {
            return false;
        }
        // Uses the columns of E, that is its transpose. Apart from rounding d2 equals d; what
        // differs in this second test is the plane normal, the vector length and the threshold.
        const double b0 = E[0] * s.x + E[3] * s.y + E[6] * s.z;
        const double b1 = E[1] * s.x + E[4] * s.y + E[7] * s.z;
        const double b2 = E[2] * s.x + E[5] * s.y + E[8] * s.z;
        const double d2 = f.x * b0 + f.y * b1 + f.z * b2;
        return d2 * d2 < t1Squared * (b0 * b0 + b1 * b1 + b2 * b2) * f.norm2();
    }

    // Packs the sampled pairs as consecutive triples for the solver. The indices are not checked
    // here, and candidates needs room for 9 · kFivePointMaxSolutions doubles.
    int solve(const std::int32_t* sample, double* candidates) const {
        double a[15], b[15];
        for (int k = 0; k < kFivePointSampleSize; ++k) {
            const vector3<double>& f = first[sample[k]];
            const vector3<double>& s = second[sample[k]];
            a[3 * k] = f.x;
            a[3 * k + 1] = f.y;
            a[3 * k + 2] = f.z;
            b[3 * k] = s.x;
            b[3 * k + 1] = s.y;
            b[3 * k + 2] = s.z;
        }
        return solveFivePointBearings(candidates, a, b);
    }
};

// Counterpart of the bearing test for points whose third coordinate is an implied 1, offering the
// same two operations so that the search loop can use either.
struct NormalizedTest {
    const vector2<double>* first;
    const vector2<double>* second;
    double t1Squared, t2Squared;

    bool inlier(const double* E, std::uint64_t i) const {
        const double x1 = first[i].x, y1 = first[i].y;
        const double x2 = second[i].x, y2 = second[i].y;
        const double l0 = E[0] * x1 + E[1] * y1 + E[2];
        const double l1 = E[3] * x1 + E[4] * y1 + E[5];
        const double l2 = E[6] * x1 + E[7] * y1 + E[8];
        const double d = x2 * l0 + y2 * l1 + l2;
        // Only l0 and l1 enter the scale, because the distance from a point to a line is |d| /
        // sqrt(l0² + l1²). With l = (0, -1, 0.2) and the point (0.5, 0.21), d = -0.01: threshold
        // 0.02 accepts it, 0.005 does not.
        if (!(d * d < t2Squared * (l0 * l0 + l1 * l1))) {
            return false;
        }
        const double m0 = E[0] * x2 + E[3] * y2 + E[6];
        const double m1 = E[1] * x2 + E[4] * y2 + E[7];
        const double m2 = E[2] * x2 + E[5] * y2 + E[8];
        const double d2 = x1 * m0 + y1 * m1 + m2;
        return d2 * d2 < t1Squared * (m0 * m0 + m1 * m1);
    }

    int solve(const std::int32_t* sample, double* candidates) const {
        double a[10], b[10];
        for (int k = 0; k < kFivePointSampleSize; ++k) {
            a[2 * k] = first[sample[k]].x;
            a[2 * k + 1] = first[sample[k]].y;
            b[2 * k] = second[sample[k]].x;
            b[2 * k + 1] = second[sample[k]].y;
        }
        return solveFivePointNormalized(candidates, a, b);
    }
};

// Keeps E and best in step: E is overwritten only when a candidate beats best, so a return of 0
// leaves it as the caller passed it.
template <class Test>
std::uint64_t ransac(Matrix3x3& E, const Test& test, std::uint64_t n, unsigned char* mask,
                     double confidence, SampleGenerator& rng) {
    if (n < kFivePointSampleSize + 1) {
        return 0;
    }
    double candidates[9 * kFivePointMaxSolutions] = {};
    std::int32_t sample[kFivePointSampleSize];
    int limit = kRansacMaxIterations;
    std::uint64_t best = 0;
    bool done = false;
    // The limit is read again before each sample and may shrink below the current iteration, which
    // ends the search. Failed draws and failed solves also use up an iteration, so the loop
    // terminates.
    for (int iteration = 0; iteration < limit && !done; ++iteration) {
        if (!drawFivePointSample(sample, n, rng)) {
            continue;
        }
        const int count = test.solve(sample, candidates);
        // A count outside this range must be skipped, since the scoring below would otherwise read
        // past the candidate buffer.
        if (count < 1 || count > kFivePointMaxSolutions) {
            continue;
        }
        for (int c = 0; c < count; ++c) {
            const double* candidate = candidates + 9 * c;
            std::uint64_t k = 0;
            for (std::uint64_t i = 0; i < n; ++i) {
                k += test.inlier(candidate, i) ? 1 : 0;
            }
            // Ties keep the earlier candidate. As best starts at 0, a candidate without inliers is
            // never stored and the ratio passed on below is above zero.
            if (k <= best) {
                continue;
            }
            std::copy(candidate, candidate + 9, E.m);
            // No later candidate can beat a full count, so both loops stop here.
            if (k == n) {
                best = n;
                done = true;
                break;
            }
            // The remaining candidates of this sample are still scored. With 60 of 100 pairs and
            // confidence 0.99 the limit falls to 56.
            limit = adaptiveIterationCount(limit, double(k) / double(n), confidence);
            best = k;
        }
    }
    if (best == 0) {
        return 0;
    }
    if (mask) {
        for (std::uint64_t i = 0; i < n; ++i) {
            // Masks are not kept per candidate, so the winner is tested again; the same rule on
            // the same data marks exactly best pairs.
            mask[i] = test.inlier(E.m, i) ? 1 : 0;
        }
    }
    return best;
}

// max(e1, e2) of one pair: squared sines to the epipolar planes over the squared thresholds.
double lmedsError(const double* E, const vector3<double>& f, const vector3<double>& s,
                  double t1Squared, double t2Squared) {
    const double a0 = E[0] * f.x + E[1] * f.y + E[2] * f.z;
    const double a1 = E[3] * f.x + E[4] * f.y + E[5] * f.z;
    const double a2 = E[6] * f.x + E[7] * f.y + E[8] * f.z;
    const double d = s.x * a0 + s.y * a1 + s.z * a2;
    // The squared sine is divided by the squared threshold, so 1 means exactly at the threshold. A
    // squared sine of 0.0099 with threshold 0.05 gives about 3.96.
    const double e2 = d * d / ((a0 * a0 + a1 * a1 + a2 * a2) * s.norm2()) / t2Squared;
    const double b0 = E[0] * s.x + E[3] * s.y + E[6] * s.z;
    const double b1 = E[1] * s.x + E[4] * s.y + E[7] * s.z;
    const double b2 = E[2] * s.x + E[5] * s.y + E[8] * s.z;
    const double d2 = f.x * b0 + f.y * b1 + f.z * b2;
    const double e1 = d2 * d2 / ((b0 * b0 + b1 * b1 + b2 * b2) * f.norm2()) / t1Squared;
    return std::max(e1, e2);
}

}  // namespace

bool drawFivePointSample(std::int32_t* indices, std::uint64_t n, SampleGenerator& rng) {
    return internal::drawDistinct(indices, kFivePointSampleSize, n, rng);
}

int adaptiveIterationCount(int current, double inlierRatio, double confidence) {
    // The negated form also catches a NaN confidence.
    if (!(confidence > 0.0 && confidence < 1.0)) {
        return current;
    }
    // This is the chance that five independent draws are all inliers: 0.5 gives 0.03125, and
    // confidence 0.99 then needs 145.05 samples.
    const double w5 = std::pow(inlierRatio, kFivePointSampleSize);
    const double N = std::log(1.0 - confidence) / std::log(1.0 - w5);
    // Comparing as double keeps a huge N away from the int conversion: a ratio of 0.01 gives about
    // 4.6e10. A high ratio can truncate to 0, which ends the search after the current sample.
    if (static_cast<double>(current) > N) {
        return static_cast<int>(N);
    }
    return current;
}

std::uint64_t ransacEssential(Matrix3x3& E, const vector3<double>* first,
                              const vector3<double>* second, std::uint64_t n, unsigned char* mask,
                              double threshold1, double threshold2, double confidence,
                              SampleGenerator& rng) {
    const BearingTest test{first, second, threshold1 * threshold1, threshold2 * threshold2};
    return ransac(E, test, n, mask, confidence, rng);
}

std::uint64_t ransacEssential(Matrix3x3& E, const vector3<double>* first,
                              const vector3<double>* second, std::uint64_t n, unsigned char* mask,
                              double threshold1, double threshold2, double confidence) {
    // A fresh generator with a fixed seed makes repeated calls on the same input draw the same
    // samples.
    SampleGenerator rng(kDefaultSampleSeed);
    return ransacEssential(E, first, second, n, mask, threshold1, threshold2, confidence, rng);
}

std::uint64_t ransacEssentialNormalized(Matrix3x3& E, const vector2<double>* first,
                                        const vector2<double>* second, std::uint64_t n,
                                        unsigned char* mask, double threshold1, double threshold2,
                                        double confidence, SampleGenerator& rng) {
    const NormalizedTest test{first, second, threshold1 * threshold1, threshold2 * threshold2};
    return ransac(E, test, n, mask, confidence, rng);
}

std::uint64_t ransacEssentialNormalized(Matrix3x3& E, const vector2<double>* first,
                                        const vector2<double>* second, std::uint64_t n,
                                        unsigned char* mask, double threshold1, double threshold2,
                                        double confidence) {
    SampleGenerator rng(kDefaultSampleSeed);
    return ransacEssentialNormalized(E, first, second, n, mask, threshold1, threshold2, confidence,
                                     rng);
}

int lmedsEssential(Matrix3x3& E, const vector3<double>* first, const vector3<double>* second,
                   std::uint64_t n, unsigned char* mask, double threshold1, double threshold2,
                   double confidence, SampleGenerator& rng) {
    if (n < kFivePointSampleSize + 1) {
        return 0;
    }
    const double t1Squared = threshold1 * threshold1;
    const double t2Squared = threshold2 * threshold2;
    const BearingTest solver{first, second, t1Squared, t2Squared};
    std::vector<float> errors(n);
    // For an even n this is the upper median: n = 6 and n = 7 both select index 3, the fourth
    // smallest error.
    const std::uint64_t medianRank = n / 2;
    // Fixed before the loop, because a median score gives no inlier ratio from which to tighten
    // it.
    const int iterations =
        adaptiveIterationCount(kRansacMaxIterations, kLmedsInlierRatio, confidence);
    // Doubles as the marker for no accepted candidate. An infinite median never compares below it,
    // so such a candidate leaves E alone.
    double bestMedian = DBL_MAX;
    double candidates[9 * kFivePointMaxSolutions] = {};
    std::int32_t sample[kFivePointSampleSize];
    for (int iteration = 0; iteration < iterations; ++iteration) {
        if (!drawFivePointSample(sample, n, rng)) {
            continue;
        }
        const int count = solver.solve(sample, candidates);
        if (count < 1 || count > kFivePointMaxSolutions) {
            continue;
        }
        for (int c = 0; c < count; ++c) {
            const double* candidate = candidates + 9 * c;
            for (std::uint64_t i = 0; i < n; ++i) {
                const double e = lmedsError(candidate, first[i], second[i], t1Squared, t2Squared);
                // A pair that the candidate cannot score ranks last; NaN has no place in the
                // ordering that the selection relies on.
                errors[i] = std::isnan(e) ? HUGE_VALF : static_cast<float>(e);
            }
            // Only the element at medianRank ends up in its sorted place. The others are shuffled,
            // so errors no longer lines up with the pairs and the mask has to be computed afresh
            // at the end.
            std::nth_element(errors.begin(), errors.begin() + medianRank, errors.end());
            const double median = errors[medianRank];
            if (bestMedian > median) {
                std::copy(candidate, candidate + 9, E.m);
                bestMedian = median;
            }
        }
    }
    // No candidate was ever accepted: E still holds whatever the caller passed, so reporting
    // pairs as inliers of it would be a success that never happened.
    if (bestMedian == DBL_MAX) {
        return 0;
    }
    if (!mask) {
        return static_cast<int>(medianRank);
    }
    int inliers = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        // The cut is the best median, not 1. Scaling both thresholds by one factor scales the
        // errors and the median alike, so apart from rounding the thresholds matter only through
        // their ratio.
        const bool inlier = lmedsError(E.m, first[i], second[i], t1Squared, t2Squared) < bestMedian;
        mask[i] = inlier ? 1 : 0;
        inliers += inlier ? 1 : 0;
    }
    return inliers;
}

int lmedsEssential(Matrix3x3& E, const vector3<double>* first, const vector3<double>* second,
                   std::uint64_t n, unsigned char* mask, double threshold1, double threshold2,
                   double confidence) {
    SampleGenerator rng(kDefaultSampleSeed);
    return lmedsEssential(E, first, second, n, mask, threshold1, threshold2, confidence, rng);
}

}  // namespace orb
