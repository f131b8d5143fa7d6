/*
 * Fits similarity transforms (rotation, one scale, translation) in two settings. For a single
 * block, alignToReference estimates the transform from camera and marker references, falls back to
 * scale bars for the scale alone, and then passes the block to the optimizer. For two blocks,
 * alignGroup pairs points by track id and alignPointGroups finds the transform by random sampling,
 * followed by refits that drop outliers. The block path reports failure as a SimilarityRefusal and
 * writes into the block; the group path returns an inlier count, where 0 means there is no usable
 * transform.
 */
#include "alignment/sfm/reference_alignment.h"

#include <cmath>
#include <limits>
#include <ostream>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/sfm/point_triangulation.h"
#include "foundation/log.h"
#include "numeric/fundamental_ransac.h"
#include "numeric/rotation.h"
#include "numeric/similarity_transform.h"

namespace orb {

namespace {

// |M(source) - target|^2 over the upper three rows of M (no homogeneous division: the last row
// of a similarity is (0, 0, 0, 1)).
double squaredTransformResidual(const double* M, const double* s, const double* t) {
    double sum = 0;
    for (int r = 0; r < 3; ++r) {
        // M is stored row by row, four values per row, so row r starts at 4 * r and its
        // translation part is row[3].
        const double* row = M + 4 * r;
        const double v = row[0] * s[0] + row[1] * s[1] + row[2] * s[2] + row[3] - t[r];
        sum += v * v;
    }
    return sum;
}

// The same after the homogeneous division by the last row.
double squaredDistanceDivided(const Matrix4x4& M, const double* s, const double* t) {
    const double w = M(3, 0) * s[0] + M(3, 1) * s[1] + M(3, 2) * s[2] + M(3, 3);
    double sum = 0;
    for (int r = 0; r < 3; ++r) {
        const double v = (M(r, 0) * s[0] + M(r, 1) * s[1] + M(r, 2) * s[2] + M(r, 3)) / w - t[r];
        sum += v * v;
    }
    return sum;
}

bool usable(const BlockPoint& p) {
    return (p.flags & kPointValid) != 0;
}

}  // namespace

// Reduces a 3x3 weight matrix to one scalar, the cube root of its determinant, which is the
// geometric mean of the eigenvalues when the matrix is symmetric. A diagonal of 1, 1, 8 gives a
// determinant of 8 and a weight of 2.
double referenceWeight(const double* locationWeight) {
    const double d = determinant3x3(locationWeight);
    // Written as !(d > 0) so that NaN is caught along with zero and negative values; a weight of 0
    // takes the place of a result that could not be used.
    if (!(d > 0) || !std::isfinite(d)) {
        return 0;
    }
    return std::cbrt(d);
}

std::string referenceFitRefusalText(SimilarityRefusal refusal) {
    switch (refusal) {
        case SimilarityRefusal::TooFewPoints:
            return "fewer than three camera and marker references";
        case SimilarityRefusal::NoWeight:
            return "every camera and marker reference has an accuracy of 0";
        case SimilarityRefusal::SourceCoincident:
            return "the referenced cameras and markers are estimated at one point";
        case SimilarityRefusal::TargetCoincident:
            return "the reference locations coincide (their spread is within the rounding of "
                   "their coordinates)";
        case SimilarityRefusal::SourceCollinear:
            return "the referenced cameras and markers are estimated on one line, which leaves "
                   "the rotation about it open";
        case SimilarityRefusal::TargetCollinear:
            return "the reference locations lie on one line, which leaves the rotation about it "
                   "open";
        // Refusals with no wording specific to references use the general text.
        default:
            return similarityRefusalText(refusal);
    }
}

// The optimizer runs even when the direct fit is refused, since scale bars may still have set a
// scale. The returned refusal describes the direct fit only, not the outcome of the adjustment.
SimilarityRefusal alignToReference(CameraBlock& block) {
    const SimilarityRefusal refusal = fitReferenceTransform(block);
    adjustTransform(block);
    return refusal;
}

SimilarityRefusal fitReferenceTransform(CameraBlock& block) {
    // Only the flags are cleared. After a refused fit the translation, rotation and possibly scale
    // keep their earlier values, so readers must test the flags first.
    block.hasTranslation = false;
    block.hasRotation = false;
    block.hasScale = false;
    // Has to come before the pairs are collected, because the marker loop below reads hasPosition
    // and position.
    triangulateMarkers(block);

    std::vector<double> source, target, weights;
    auto addPair = [&](const double* s, const double* t, double w) {
        source.insert(source.end(), s, s + 3);
        target.insert(target.end(), t, t + 3);
        weights.push_back(w);
    };
    for (const BlockCamera& camera : block.cameras) {
        if (!camera.aligned || !camera.hasLocationReference ||
            camera.station >= block.stations.size()) {
            continue;
        }
        // A pair whose weight is 0 is still added, so it counts towards the number of pairs passed
        // to the estimate.
        addPair(block.stations[camera.station].position, camera.referenceLocation,
                referenceWeight(camera.locationWeight));
    }
    for (const BlockMarker& marker : block.markers) {
        if (marker.hasPosition && marker.hasReference) {
            addPair(marker.position, marker.referenceLocation,
                    referenceWeight(marker.locationWeight));
        }
    }
    Matrix4x4 T;
    SimilarityRefusal refusal = SimilarityRefusal::None;
    if (estimateSimilarity(T.data(), source.data(), target.data(), weights.size(), nullptr, true,
                           weights.data(), &refusal)) {
        for (int i = 0; i < 3; ++i) {
            block.translation[i] = T(i, 3) / T(3, 3);
        }
        double sumSquares = 0;
        for (int j = 0; j < 3; ++j) {
            // Each column of the upper 3x3 part is a rotation axis times the scale, so dividing by
            // its length leaves the pure rotation. A column of length zero is stored as zeros
            // instead of dividing by zero.
            const double length =
                std::sqrt(T(0, j) * T(0, j) + T(1, j) * T(1, j) + T(2, j) * T(2, j));
            for (int i = 0; i < 3; ++i) {
                block.rotation[3 * i + j] = length > 0 ? T(i, j) / length : 0.0;
                sumSquares += T(i, j) * T(i, j);
            }
        }
        // The squared entries of a scaled rotation add up to 3 * scale^2. For a scale of 2 the sum
        // is 12, and sqrt(12 / 3) gives back 2.
        block.scale = sumSquares > 0 ? std::sqrt(sumSquares / 3) : 0.0;
        block.hasTranslation = block.hasRotation = block.hasScale = true;
        return SimilarityRefusal::None;
    }

    // Without enough references only the scale bars can set the scale.
    auto endPosition = [&](std::int32_t index, std::uint32_t isCamera) -> const double* {
        if (index < 0) {
            return nullptr;
        }
        const auto i = static_cast<std::size_t>(index);
        if (isCamera != 0) {
            return i < block.stations.size() && block.stations[i].hasPosition
                       ? block.stations[i].position
                       : nullptr;
        }
        return i < block.markers.size() && block.markers[i].hasPosition ? block.markers[i].position
                                                                        : nullptr;
    };
    double W = 0, S = 0;
    for (const BlockScalebar& bar : block.scalebars) {
        const double* a = endPosition(bar.point0, bar.point0IsCamera);
        const double* b = endPosition(bar.point1, bar.point1IsCamera);
        // A bar counts only if both ends have a position; an index that is negative or out of
        // range also yields nullptr.
        if (a == nullptr || b == nullptr) {
            continue;
        }
        const double d = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
        // Very short bars are left out, as the ratio below divides by the estimated length d.
        if (d > kScalebarMinLength && bar.distance > kScalebarMinLength) {
            W += bar.weight;
            S += bar.weight * bar.distance / d;
        }
    }
    if (W > kScalebarMinLength) {
        // Weighted mean of reference length over estimated length. Ratios 2 (weight 1) and 4
        // (weight 3) give (2 + 12) / 4 = 3.5.
        block.scale = S / W;
        block.hasScale = true;
    }
    // The refusal is returned even if the scale bars set the scale; hasScale tells the two
    // outcomes apart.
    return refusal;
}

void adjustTransform(CameraBlock& block) {
    BundleOptions options;
    options.verbosity = 0;
    options.tolerance = 1e-6;
    options.maxIterations = 50;
    options.robustKind = RobustKind::None;
    options.robustScale = 1.0;
    options.tiepointWeight = 1.0;
    options.adaptiveFitting = false;
    options.calibrationCovariance = false;
    SFM::BlockOptimizer optimizer(block);
    // A block without references has nothing to fit; that is not an error here.
    (void)optimizer.solveLimited(options, nullptr);
}

// Samples three pairs at a time, the fewest that fix a similarity, and keeps the best supported
// model. On a return of 0 neither M nor mask has been written, because the search works on a local
// model.
std::uint64_t ransacSimilarity(Matrix4x4& M, const double* source, const double* target,
                               std::size_t n, unsigned char* mask, const double* tolerances,
                               double confidence, std::uint64_t seed) {
    if (n < 3) {
        return 0;
    }
    SampleGenerator rng(seed);
    const auto inlier = [&](const double* model, std::size_t k) {
        // Compares squares to avoid a root. The test is strict, so a pair with tolerance 0 is
        // never an inlier.
        return tolerances[k] * tolerances[k] >
               squaredTransformResidual(model, source + 3 * k, target + 3 * k);
    };
    const auto solve = [&](const std::uint64_t* sample, double* candidates) {
        double s[9], t[9];
        gatherSample(s, source, sample, 3, 3);
        gatherSample(t, target, sample, 3, 3);
        return estimateSimilarity(candidates, s, t, 3, nullptr, true, nullptr) ? 1 : 0;
    };
    Matrix4x4 model;
    const std::size_t best = runSampleConsensus(
        model.data(), 16, n, 3, 1, kReferenceSampleIterations, confidence, rng, solve, inlier);
    if (best == 0) {
        return 0;
    }
    M = model;
    if (mask != nullptr) {
        rewriteInlierMask(mask, n, [&](std::size_t k) { return inlier(model.data(), k); });
    }
    return best;
}

std::uint64_t alignPointGroups(const std::vector<BlockPoint>& source,
                               const std::vector<BlockPoint>& target,
                               const std::vector<double>& tolerances, Matrix4x4& M,
                               const AlignmentSettings& settings, std::uint64_t seed) {
    if (source.size() != target.size() || source.size() != tolerances.size()) {
        return 0;
    }
    std::vector<double> s, t, tol;
    for (std::size_t k = 0; k < source.size(); ++k) {
        // Both sides must be valid. The arrays are compacted here, so mask and tol are indexed by
        // kept pair, not by position in the input.
        if (usable(source[k]) && usable(target[k])) {
            s.insert(s.end(), source[k].position, source[k].position + 3);
            t.insert(t.end(), target[k].position, target[k].position + 3);
            tol.push_back(tolerances[k]);
        }
    }
    const std::size_t n = tol.size();
    if (n <= 2) {
        logOut() << "Not enough points to align" << std::endl;
        return 0;
    }
    logOut() << "Aligning groups by " << n << " points" << std::endl;
    std::vector<unsigned char> mask(n, 0);
    if (ransacSimilarity(M, s.data(), t.data(), n, mask.data(), tol.data(), settings.confidence,
                         seed) == 0) {
        return 0;
    }
    // Each pass fits M to the pairs still in the mask, logs their root mean square error, then
    // removes those beyond tolerance. The mask only shrinks: a dropped pair is not readmitted by a
    // later, better fit.
    for (int k = 0; k < kGroupRefits; ++k) {
        SimilarityRefusal refusal = SimilarityRefusal::None;
        if (!estimateSimilarity(M.data(), s.data(), t.data(), n, mask.data(), true, nullptr,
                                &refusal)) {
            logOut() << "Refit refused: " << similarityRefusalText(refusal) << std::endl;
            // M already holds the sampled or previous fit at this point, so callers must go by the
            // return value and not by M.
            return 0;
        }
        double sum = 0;
        std::uint64_t l = 0;
        for (std::size_t q = 0; q < n; ++q) {
            if (mask[q] != 0) {
                sum += squaredDistanceDivided(M, &s[3 * q], &t[3 * q]);
                ++l;
            }
        }
        const double e = l > 0 ? std::sqrt(sum / static_cast<double>(l)) : 0.0;
        logOut() << "iteration " << k << ": " << l << " points, " << e << " error" << std::endl;
        for (std::size_t q = 0; q < n; ++q) {
            // With a tolerance of 0.1 the limit is 0.01: a distance of 0.2 gives 0.04 and is
            // dropped, while a pair exactly at the limit stays.
            if (mask[q] != 0 && squaredDistanceDivided(M, &s[3 * q], &t[3 * q]) > tol[q] * tol[q]) {
                mask[q] = 0;
            }
        }
    }
    // Counted after the last trimming, so the result can be lower than the number of pairs the
    // final M was fitted to.
    std::uint64_t inliers = 0;
    for (const unsigned char m : mask) {
        inliers += m != 0 ? 1 : 0;
    }
    return inliers;
}

// Walks both point lists once, like a merge, which requires the points of each block to be ordered
// by ascending track id. M maps coordinates of other into those of block.
std::uint64_t alignGroup(const CameraBlock& block, const CameraBlock& other, Matrix4x4& M,
                         const AlignmentSettings& settings, std::uint64_t seed) {
    std::vector<BlockPoint> source, target;
    std::vector<double> tolerances;
    std::size_t j = 0;
    auto chunkTrack = [](const CameraBlock& b, const BlockPoint& p) -> std::uint64_t {
        // A point without a track entry gets the largest id, which is never below a, so the cursor
        // stops at it.
        return p.track < b.tracks.size() ? b.tracks[p.track]
                                         : std::numeric_limits<std::uint64_t>::max();
    };
    for (const BlockPoint& p : block.points) {
        if (!usable(p) || p.infinite || p.track >= block.tracks.size()) {
            continue;
        }
        const std::uint64_t a = block.tracks[p.track];
        // j never moves back. With ids 2, 5, 9 in block and 1, 5, 7, 9 in other, it passes 1 and
        // finds no match for 2, matches 5, then passes 5 and 7 to match 9.
        while (j < other.points.size() && chunkTrack(other, other.points[j]) < a) {
            ++j;
        }
        if (j < other.points.size()) {
            const BlockPoint& q = other.points[j];
            if (chunkTrack(other, q) == a && usable(q) && !q.infinite) {
                source.push_back(q);
                target.push_back(p);
                // The tolerance grows with the point's footprint: a threshold of 3 and a footprint
                // of 0.02 allow 0.06. It comes from block's point because residuals are measured
                // in block's coordinates.
                tolerances.push_back(settings.modelThreshold * p.footprint);
            }
        }
    }
    return alignPointGroups(source, target, tolerances, M, settings, seed);
}

}  // namespace orb
