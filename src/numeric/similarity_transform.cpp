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

const char* similarityRefusalText(SimilarityRefusal refusal) {
    switch (refusal) {
        case SimilarityRefusal::None:
            return "";
        case SimilarityRefusal::TooFewPoints:
            return "fewer than three points";
        case SimilarityRefusal::NotFinite:
            return "a point or a weight is not finite";
        case SimilarityRefusal::NoWeight:
            return "the weights sum to zero";
        case SimilarityRefusal::SourceCoincident:
            return "the source points coincide (their spread is within the rounding of their "
                   "coordinates)";
        case SimilarityRefusal::TargetCoincident:
            return "the target points coincide (their spread is within the rounding of their "
                   "coordinates)";
        case SimilarityRefusal::SourceCollinear:
            return "the source points lie on one line, which leaves the rotation about it open";
        case SimilarityRefusal::TargetCollinear:
            return "the target points lie on one line, which leaves the rotation about it open";
        case SimilarityRefusal::RotationUndefined:
            return "the pairs of points fix no rotation";
        case SimilarityRefusal::ResultNotFinite:
            return "the fitted transform is not finite";
    }
    return "unknown";
}

namespace {

// One set of selected points, centred on its first selected point before anything is summed:
// at a UTM or geocentric magnitude a sum of raw coordinates would lose the site's extent to
// rounding long before double precision itself does.
struct CentredSet {
    const double* points = nullptr;
    double origin[3] = {0, 0, 0};  // the first selected point
    double offset[3] = {0, 0, 0};  // weighted mean of (point - origin): centroid - origin
    double largest = 0;            // largest absolute coordinate of a weighted point
    double scatter[9] = {};        // sum of a·aᵀ over the weighted deviations a
    double spread = 0;             // sum of |a|²

    // The weighted deviation of point i from the centroid.
    void deviation(std::size_t i, double w, double* a) const {
        for (int c = 0; c < 3; ++c) {
            a[c] = w * ((points[3 * i + c] - origin[c]) - offset[c]);
        }
    }
    // The spread rounding alone gives points this large: each coordinate of each point off by
    // the resolution, weighted as the deviations are.
    double roundingSpread(double sumSquaredWeights) const {
        const double r =
            kSimilarityResolutionUlps * std::numeric_limits<double>::epsilon() * largest;
        return 3 * sumSquaredWeights * r * r;
    }
};

bool selected(const unsigned char* mask, std::size_t i) {
    return !mask || mask[i];
}

// The sum of the squared weighted deviations of the set from its main line (the principal axis of
// its scatter), recomputed from the points so that it is as exact as the deviations themselves.
double offLineSpread(const CentredSet& set, std::size_t n, const unsigned char* mask,
                     const double* weights) {
    double C[9], w[3], vT[9];
    std::copy(set.scatter, set.scatter + 9, C);
    svd(C, 3, 3, 3, w, nullptr, 3, vT, 3, nullptr);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!selected(mask, i)) {
            continue;
        }
        double a[3];
        set.deviation(i, weights ? weights[i] : 1.0, a);
        const double along = a[0] * vT[0] + a[1] * vT[1] + a[2] * vT[2];
        for (int c = 0; c < 3; ++c) {
            const double off = a[c] - along * vT[c];
            sum += off * off;
        }
    }
    return sum;
}

// First pass: the origins, the centroid offsets and the largest coordinates. False with the
// reason when the selection cannot be fitted at all.
bool centreSets(CentredSet& s, CentredSet& d, std::size_t n, const unsigned char* mask,
                const double* weights, double& sumSquaredWeights, SimilarityRefusal& why) {
    std::size_t m = 0;
    double W = 0;
    sumSquaredWeights = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!selected(mask, i)) {
            continue;
        }
        const double w = weights ? weights[i] : 1.0;
        bool finite = std::isfinite(w);
        for (int c = 0; c < 3; ++c) {
            finite =
                finite && std::isfinite(s.points[3 * i + c]) && std::isfinite(d.points[3 * i + c]);
        }
        if (!finite) {
            why = SimilarityRefusal::NotFinite;
            return false;
        }
        if (m++ == 0) {
            std::copy(s.points + 3 * i, s.points + 3 * i + 3, s.origin);
            std::copy(d.points + 3 * i, d.points + 3 * i + 3, d.origin);
        }
        W += w;
        sumSquaredWeights += w * w;
        for (CentredSet* set : {&s, &d}) {
            for (int c = 0; c < 3; ++c) {
                const double x = set->points[3 * i + c];
                set->offset[c] += w * (x - set->origin[c]);
                if (w != 0) {
                    set->largest = std::max(set->largest, std::fabs(x));
                }
            }
        }
    }
    if (m < kSimilaritySampleSize) {
        why = SimilarityRefusal::TooFewPoints;
        return false;
    }
    // A total weight of exactly 0 has no centroid: no point carries any weight, nothing is fixed.
    if (W == 0) {
        why = SimilarityRefusal::NoWeight;
        return false;
    }
    for (CentredSet* set : {&s, &d}) {
        for (double& o : set->offset) {
            o /= W;
        }
    }
    return true;
}

// The fit itself once the sets are known to fix it.
bool solveSimilarity(double* out, const CentredSet& s, const CentredSet& d, const double* M,
                     bool withScale, SimilarityRefusal& why) {
    double Mc[9], w[3], uT[9], vT[9];
    std::copy(M, M + 9, Mc);
    svd(Mc, 3, 3, 3, w, uT, 3, vT, 3, nullptr);
    // Rank 1 although neither set is collinear: the pairing leaves a rotation free.
    if (!(w[1] > kSimilarityDegenerateRatio * w[0])) {
        why = SimilarityRefusal::RotationUndefined;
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
        const double scale = std::sqrt(d.spread / s.spread);
        for (double& r : R) {
            r *= scale;
        }
    }
    for (int r = 0; r < 3; ++r) {
        double moved = 0;
        for (int c = 0; c < 3; ++c) {
            out[4 * r + c] = R[3 * r + c];
            moved += R[3 * r + c] * (s.origin[c] + s.offset[c]);
        }
        out[4 * r + 3] = (d.origin[r] + d.offset[r]) - moved;
    }
    out[12] = out[13] = out[14] = 0;
    out[15] = 1;
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(out[i])) {
            why = SimilarityRefusal::ResultNotFinite;
            return false;
        }
    }
    return true;
}

bool fitSimilarity(double* T, const double* source, const double* target, std::size_t n,
                   const unsigned char* mask, bool withScale, const double* weights,
                   SimilarityRefusal& why) {
    CentredSet s, d;
    s.points = source;
    d.points = target;
    double sumSquaredWeights = 0;
    if (!centreSets(s, d, n, mask, weights, sumSquaredWeights, why)) {
        return false;
    }
    double M[9] = {};
    for (std::size_t i = 0; i < n; ++i) {
        if (!selected(mask, i)) {
            continue;
        }
        const double w = weights ? weights[i] : 1.0;
        double a[3], b[3];
        s.deviation(i, w, a);
        d.deviation(i, w, b);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                M[3 * r + c] += a[r] * b[c];
                s.scatter[3 * r + c] += a[r] * a[c];
                d.scatter[3 * r + c] += b[r] * b[c];
            }
            s.spread += a[r] * a[r];
            d.spread += b[r] * b[r];
        }
    }
    // Coincident points fix neither a scale nor a rotation; points on one line fix no rotation
    // about it. Both are judged against what rounding of the coordinates can produce.
    const double sourceFloor = s.roundingSpread(sumSquaredWeights);
    const double targetFloor = d.roundingSpread(sumSquaredWeights);
    if (!(s.spread > sourceFloor)) {
        why = SimilarityRefusal::SourceCoincident;
        return false;
    }
    if (!(d.spread > targetFloor)) {
        why = SimilarityRefusal::TargetCoincident;
        return false;
    }
    if (!(offLineSpread(s, n, mask, weights) > sourceFloor)) {
        why = SimilarityRefusal::SourceCollinear;
        return false;
    }
    if (!(offLineSpread(d, n, mask, weights) > targetFloor)) {
        why = SimilarityRefusal::TargetCollinear;
        return false;
    }
    double out[16];
    if (!solveSimilarity(out, s, d, M, withScale, why)) {
        return false;
    }
    std::copy(out, out + 16, T);
    return true;
}

}  // namespace

bool estimateSimilarity(double* T, const double* source, const double* target, std::size_t n,
                        const unsigned char* mask, bool withScale, const double* weights,
                        SimilarityRefusal* refusal) {
    SimilarityRefusal why = SimilarityRefusal::None;
    const bool fitted = fitSimilarity(T, source, target, n, mask, withScale, weights, why);
    if (refusal) {
        *refusal = why;
    }
    return fitted;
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
